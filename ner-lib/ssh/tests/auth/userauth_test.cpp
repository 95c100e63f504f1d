// The SSH-2 login against a real server (python3-asyncssh with the test's own password check):
// "none" first, then keyboard-interactive and password answered at most once from the stored
// password, failures that end the attempt with the server asked once, and no secret in any
// event or error text.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ssh/auth/userauth.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

using sshtest::TestConnection;

constexpr const char* kPassword = "Right-Pw-7731";
constexpr ssh_session_layer kAuthLayer = {&ssh2_userauth_protocol, nullptr, nullptr};

class PasswordLogin : public ::testing::Test {
protected:
    // Starts the peer with the arguments and logs in as "alice" with the stored password;
    // true once the login succeeded, false when the attempt ended.
    bool Login(const std::vector<std::string>& args, const char* stored, const char* user = "alice") {
        m_peer = std::make_unique<sshtest::PythonPeer>();
        std::vector<std::string> all = {"--host-key", keytest::Key("rsa", 2048).pem, "--password", kPassword};
        all.insert(all.end(), args.begin(), args.end());
        std::string error;
        if (!m_peer->Start("asyncssh-server.py", all, &error)) {
            ADD_FAILURE() << error << " (tools/install-deps installs python3-asyncssh)";
            return false;
        }
        m_conn = std::make_unique<TestConnection>();
        c().link.layer = &kAuthLayer;
        std::snprintf(c().cfg.user_name, sizeof c().cfg.user_name, "%s", user);
        if (stored)
            sftp_ssh_link_set_password(&c().link, stored);
        if (!c().Connect(m_peer->Port()))
            return false;
        return c().RunUntil([&] { return c().ssh() && ssh2_userauth_done(c().ssh()); });
    }
    // The peer's "AUTH ..." and "CHANGE ..." lines, as far as they have come.
    std::vector<std::string> Attempts() {
        // The peer prints as it answers: read what it printed within a moment after the end.
        for (std::string line; m_peer->ReadLine(line, 300);) {
        }
        std::vector<std::string> out;
        std::istringstream lines(m_peer->Output());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("AUTH ", 0) == 0 || line.rfind("CHANGE ", 0) == 0)
                out.push_back(line);
        return out;
    }
    // No event and no error text holds the password or the right one.
    void ExpectNoSecret(const char* stored) {
        std::vector<std::string> texts = c().events;
        texts.push_back(c().errorText);
        for (const std::string& t : texts) {
            EXPECT_EQ(t.find(kPassword), std::string::npos) << t;
            if (stored && *stored) {
                EXPECT_EQ(t.find(stored), std::string::npos) << t;
            }
        }
    }
    TestConnection& c() { return *m_conn; }

    sshtest::HostKeyStoreRoot m_store;
    std::unique_ptr<sshtest::PythonPeer> m_peer;
    std::unique_ptr<TestConnection> m_conn;
};

TEST_F(PasswordLogin, TheStoredPasswordLogsInByEitherMethod) {
    struct Case {
        const char* methods;
        const char* attempt;
    };
    for (const Case& k : {Case{"password", "AUTH password alice ok"},
                          Case{"keyboard-interactive", "AUTH keyboard-interactive alice ok"},
                          // With both offered, keyboard-interactive goes first.
                          Case{"password,keyboard-interactive", "AUTH keyboard-interactive alice ok"}}) {
        SCOPED_TRACE(k.methods);
        ASSERT_TRUE(Login({"--methods", k.methods}, kPassword)) << c().errorText;
        EXPECT_TRUE(c().HasEvent("Access granted"));
        EXPECT_EQ(Attempts(), std::vector<std::string>{k.attempt});
        ExpectNoSecret(kPassword);
    }
}

// Every refusal ends the attempt with a failure that is not retried, after one question to the
// server at most: a wrong password asked again would lock the account.
TEST_F(PasswordLogin, RefusalsEndTheAttemptAfterOneTry) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* stored;
        std::vector<std::string> attempts;
        const char* text;
        int status; // -1: no question was declined
    };
    const Case cases[] = {
        {"wrong password",
         {"--methods", "password"},
         "Wrong-Pw-1",
         {"AUTH password alice bad"},
         "Disconnected: Unable to authenticate",
         4},
        {"wrong keyboard-interactive answer",
         {"--methods", "keyboard-interactive"},
         "Wrong-Pw-2",
         {"AUTH keyboard-interactive alice bad"},
         "Disconnected: Unable to authenticate",
         4},
        // The stored password is answered once in a row: after a failed keyboard-interactive
        // round the password question is declined.
        {"wrong answer, both offered",
         {"--methods", "password,keyboard-interactive"},
         "Wrong-Pw-3",
         {"AUTH keyboard-interactive alice bad"},
         "Disconnected: Unable to authenticate",
         4},
        // A password change is never made.
        {"password change asked",
         {"--methods", "password", "--change-password"},
         kPassword,
         {"AUTH password alice ok"},
         "Disconnected: Unable to authenticate",
         4},
        {"no method this client has",
         {"--methods", ""},
         kPassword,
         {},
         "Disconnected: No supported authentication methods available",
         -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_FALSE(Login(k.args, k.stored));
        EXPECT_TRUE(c().failed);
        EXPECT_EQ(c().errorCode, 2);
        EXPECT_EQ(c().errorText, k.text);
        if (k.status >= 0)
            EXPECT_EQ(c().link.login_status, k.status);
        else // no question was declined: the status is not a credential's
            EXPECT_TRUE(c().link.login_status != 4 && c().link.login_status != 5) << c().link.login_status;
        EXPECT_EQ(Attempts(), k.attempts);
        ExpectNoSecret(k.stored);
    }
}

// Keyboard-interactive refused before any question uses up nothing: the password that follows
// is still answered.
TEST_F(PasswordLogin, KeyboardInteractiveRefusedAtOnceLeavesThePassword) {
    ASSERT_TRUE(Login({"--methods", "keyboard-interactive,password", "--refuse-kbd"}, kPassword))
        << c().errorText;
    EXPECT_TRUE(c().HasEvent("Keyboard-interactive authentication refused"));
    EXPECT_TRUE(c().HasEvent("Access granted"));
    EXPECT_EQ(Attempts(), (std::vector<std::string>{"AUTH keyboard-interactive alice refused",
                                                    "AUTH password alice ok"}));
    ExpectNoSecret(kPassword);
}

TEST_F(PasswordLogin, AServerThatAcceptsNoneAsksNothing) {
    ASSERT_TRUE(Login({"--no-auth"}, kPassword)) << c().errorText;
    EXPECT_TRUE(c().HasEvent("Access granted"));
    EXPECT_FALSE(c().HasEvent("Sent password"));
    EXPECT_TRUE(Attempts().empty());
}

// OpenSSH's sshd of the tests offers only keys; with none loaded nothing is left to try.
TEST(SshdLogin, OnlyKeysOfferedAndNoneLoadedEndsAtOnce) {
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd sshd;
    ASSERT_TRUE(sshd.Start());
    TestConnection c;
    c.link.layer = &kAuthLayer;
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    std::snprintf(c.cfg.user_name, sizeof c.cfg.user_name, "%s", me->pw_name);
    sftp_ssh_link_set_password(&c.link, kPassword);
    ASSERT_TRUE(c.Connect(sshd.Port()));
    EXPECT_FALSE(c.RunUntil([&] { return ssh2_userauth_done(c.ssh()); }));
    EXPECT_EQ(c.errorCode, 2);
    EXPECT_EQ(c.errorText, "Disconnected: No supported authentication methods available");
    EXPECT_FALSE(c.HasEvent("Sent password"));
}

TEST_F(PasswordLogin, WithoutAUserNameNothingIsSent) {
    EXPECT_FALSE(Login({"--methods", "password"}, kPassword, ""));
    EXPECT_EQ(c().errorCode, 2);
    EXPECT_TRUE(Attempts().empty());
}

} // namespace
