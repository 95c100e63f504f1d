// The SSH-1 login against the scripted SSH-1 peer: the session key and cipher, then the password
// hidden among IGNORE packets, an RSA challenge answered by an SSH agent that holds an SSH-1 key
// (a scripted one: OpenSSH's agent has none, which counts as no keys), a refused password
// that ends the attempt after one try, and TIS and CryptoCard challenges.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ssh/auth/ssh1-login.h"
#include "ssh/tests/support/agent_fixture.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

using sshtest::TestConnection;

constexpr ssh_session_layer kSsh1AuthLayer = {nullptr, &ssh1_login_protocol, nullptr};
constexpr const char* kPassword = "Ssh1-Pw-12";

class Ssh1Login : public ::testing::Test {
protected:
    bool Login(const std::vector<std::string>& args, const char* stored, bool challenges = false) {
        m_peer = std::make_unique<sshtest::PythonPeer>();
        std::string error;
        if (!m_peer->Start("ssh1-script.py", args, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        m_conn = std::make_unique<TestConnection>();
        c().link.layer = &kSsh1AuthLayer;
        c().cfg.protocol_preference = 1;
        c().cfg.allow_ssh1_tis_cryptocard = challenges ? 1 : 0;
        std::snprintf(c().cfg.user_name, sizeof c().cfg.user_name, "%s", "carol");
        if (stored)
            sftp_ssh_link_set_password(&c().link, stored);
        if (!c().Connect(m_peer->Port()))
            return false;
        return c().RunUntil([&] { return ssh1_login_done(c().ssh()); }, 20000);
    }
    // The peer's lines of one kind ("AUTH", "IGNORED", "USER"), as far as they have come.
    std::vector<std::string> Lines(const std::string& prefix) { return m_peer->Lines(prefix); }
    TestConnection& c() { return *m_conn; }

    sshtest::HostKeyStoreRoot m_store;
    envtest::ScopedEnv m_noAgent{"SSH_AUTH_SOCK", nullptr};
    std::unique_ptr<sshtest::PythonPeer> m_peer;
    std::unique_ptr<TestConnection> m_conn;
};

// A password of 10 bytes goes out among IGNORE packets of 0 to 15 bytes but its own length.
TEST_F(Ssh1Login, PasswordAmongIgnorePackets) {
    ASSERT_TRUE(Login({"--password", kPassword}, kPassword)) << c().errorText << c().Events();
    EXPECT_EQ(Lines("USER "), std::vector<std::string>{"USER carol"});
    EXPECT_EQ(Lines("AUTH "), std::vector<std::string>{"AUTH password carol ok"});
    std::vector<std::string> ignored;
    for (int i = 0; i <= 15; ++i)
        if (i != 10)
            ignored.push_back("IGNORED " + std::to_string(i));
    EXPECT_EQ(Lines("IGNORED "), ignored);
    EXPECT_TRUE(c().HasEvent("Sending password with camouflage packets"));
    EXPECT_TRUE(c().HasEvent("Authentication successful"));
    for (const std::string& e : c().events)
        EXPECT_EQ(e.find(kPassword), std::string::npos) << e;
}

// Servers that choke on IGNORE get the password padded to 64 bytes after a zero byte, or, when
// they also need it plain, as it is; neither gets IGNORE packets.
TEST_F(Ssh1Login, ServersWithoutIgnoreGetThePasswordPaddedOrPlain) {
    struct Case {
        const char* version;
        const char* event;
        const char* sent;
    };
    for (const Case& k : {Case{"1.5-1.2.20", "Sending length-padded password", "PASSWORD 64 zero-ended"},
                          Case{"1.5-Cisco-1.25", "Sending unpadded password", "PASSWORD 10 plain"}}) {
        SCOPED_TRACE(k.version);
        ASSERT_TRUE(Login({"--version", k.version, "--password", kPassword}, kPassword))
            << c().errorText << c().Events();
        EXPECT_TRUE(c().HasEvent(k.event)) << c().Events();
        EXPECT_EQ(Lines("PASSWORD "), std::vector<std::string>{k.sent});
        EXPECT_TRUE(Lines("IGNORED ").empty());
        EXPECT_EQ(Lines("AUTH "), std::vector<std::string>{"AUTH password carol ok"});
    }
}

// A refused password is not given again: the second question is declined and the attempt ends
// with status 4, the server asked once.
TEST_F(Ssh1Login, ARefusedPasswordEndsTheAttempt) {
    EXPECT_FALSE(Login({"--password", kPassword}, "Wrong-Ssh1-Pw"));
    EXPECT_EQ(c().errorCode, 2);
    EXPECT_EQ(c().errorText, "Disconnected: Unable to authenticate");
    EXPECT_EQ(c().link.login_status, SSH_LOGIN_PASSWORD_REFUSED);
    EXPECT_EQ(Lines("AUTH "), std::vector<std::string>{"AUTH password carol bad"});
    EXPECT_TRUE(c().HasEvent("Authentication refused"));
}

// The agent's SSH-1 key answers the server's RSA challenge; the password is never asked.
TEST_F(Ssh1Login, RsaChallengeThroughTheAgent) {
    const keytest::KeyFiles& key = keytest::Key("rsa", 2048);
    testutil::TempFolder folder("kr-ssh1-agent");
    envtest::ScopedEnv sock("SSH_AUTH_SOCK", folder.Path("agent.sock"));
    testpeer::TestProgram agent;
    std::string error;
    ASSERT_TRUE(agent.Start({sshtest::SystemPython(), testpeer::PeersFolder() + "/ssh1-agent.py", "--socket",
                             folder.Path("agent.sock"), "--key", key.pem},
                            &error))
        << error;
    ASSERT_TRUE(agent.WaitForLine("READY"));
    ASSERT_TRUE(Login({"--password", kPassword, "--rsa-user", key.pub}, kPassword))
        << c().errorText << c().Events();
    EXPECT_TRUE(c().HasEvent("SSH agent has 1 SSH-1 keys"));
    EXPECT_TRUE(c().HasEvent("Received RSA challenge"));
    EXPECT_TRUE(c().HasEvent("the agent's response accepted"));
    EXPECT_EQ(Lines("AUTH "), std::vector<std::string>{"AUTH rsa carol ok"});
    EXPECT_FALSE(c().HasEvent("Sent password"));
}

// OpenSSH's agent holds no SSH-1 keys: the login goes on with the password.
TEST_F(Ssh1Login, AnAgentWithoutSsh1KeysCountsAsNoKeys) {
    sshtest::TestAgent agent;
    ASSERT_TRUE(agent.Start());
    ASSERT_TRUE(agent.Add(keytest::Key("rsa", 2048).openssh));
    ASSERT_TRUE(Login({"--password", kPassword}, kPassword)) << c().errorText << c().Events();
    EXPECT_TRUE(c().HasEvent("SSH agent is running. Requesting keys."));
    EXPECT_TRUE(c().HasEvent("SSH agent has no SSH-1 keys"));
    EXPECT_EQ(Lines("AUTH "), std::vector<std::string>{"AUTH password carol ok"});
}

// TIS and CryptoCard, where the settings allow them and the server offers them, come before
// the password; their challenge is answered with the stored password, once: a method the
// server refuses is not asked for again, and a refused answer is not given a second time.
TEST_F(Ssh1Login, TisAndCryptoCardChallengesAreAnsweredOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* stored;
        bool allowed;
        bool in;
        std::vector<std::string> auth;
        std::vector<std::string> events;
    };
    const std::string pw = kPassword;
    const Case cases[] = {
        {"tis",
         {"--tis", pw, "--password", "other"},
         kPassword,
         true,
         true,
         {"AUTH tis carol ok"},
         {"Requested TIS authentication", "Received TIS challenge"}},
        {"cryptocard",
         {"--ccard", pw, "--password", "other"},
         kPassword,
         true,
         true,
         {"AUTH ccard carol ok"},
         {"Requested CryptoCard authentication", "Received CryptoCard challenge"}},
        {"tis refused, then cryptocard",
         {"--tis", "-", "--ccard", pw},
         kPassword,
         true,
         true,
         {"AUTH tis carol refused", "AUTH ccard carol ok"},
         {"TIS authentication declined"}},
        {"both refused, then the password",
         {"--tis", "-", "--ccard", "-", "--password", pw},
         kPassword,
         true,
         true,
         {"AUTH tis carol refused", "AUTH ccard carol refused", "AUTH password carol ok"},
         {"TIS authentication declined", "CryptoCard authentication declined"}},
        {"not allowed: the password only",
         {"--tis", pw, "--ccard", pw, "--password", pw},
         kPassword,
         false,
         true,
         {"AUTH password carol ok"},
         {}},
        {"a wrong answer is given once",
         {"--tis", pw, "--password", pw},
         "Wrong-Ssh1-Pw",
         true,
         false,
         {"AUTH tis carol bad"},
         {"Authentication refused"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(Login(k.args, k.stored, k.allowed), k.in) << c().errorText << c().Events();
        EXPECT_EQ(Lines("AUTH "), k.auth) << c().Events();
        for (const std::string& e : k.events)
            EXPECT_TRUE(c().HasEvent(e)) << e << c().Events();
        if (!k.in) {
            EXPECT_EQ(c().errorText, "Disconnected: Unable to authenticate");
            EXPECT_EQ(c().link.login_status, SSH_LOGIN_PASSWORD_REFUSED);
        }
        if (!k.allowed) {
            EXPECT_FALSE(c().HasEvent("Requested TIS authentication"));
        }
        for (const std::string& e : c().events)
            EXPECT_EQ(e.find(k.stored), std::string::npos) << e;
    }
}

} // namespace
