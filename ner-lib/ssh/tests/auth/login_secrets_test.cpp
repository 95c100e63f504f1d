// No secret leaves the login in any text: after password, keyboard-interactive and key-file
// logins, right and wrong, every event line, every debug line, everything written for a
// terminal (standard error) and the error text are searched for the password, the passphrase,
// the wrong answers and pieces of the private key file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ssh/auth/userauth.h"
#include "ssh/base/ssh-text.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

using sshtest::TestConnection;

constexpr ssh_session_layer kAuthLayer = {&ssh2_userauth_protocol, nullptr, nullptr};
constexpr const char* kPassword = "Secret-Pw-5581";
constexpr const char* kPassphrase = "Secret-Phrase-9043";

std::mutex g_debugMutex;
std::string g_debug;

void DebugSink(const char* text) {
    std::lock_guard<std::mutex> lock(g_debugMutex);
    g_debug += text;
    g_debug += "\n";
}

// Standard error goes to a file while the object lives.
class CaptureStderr {
public:
    explicit CaptureStderr(const std::string& path) : m_path(path) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CaptureStderr() { Restore(); }
    std::string Text() {
        Restore();
        return testutil::ReadAll(m_path);
    }

private:
    void Restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    std::string m_path;
    int m_saved = -1;
};

struct Collected {
    std::string texts; // everything the login wrote or said
    bool in = false;
};

// One login with the settings; the texts it left.
Collected LoginAndCollect(int port, const std::string& user, const std::string& keyFile, const char* stored,
                          const std::string& folder) {
    Collected r;
    g_debug.clear();
    ssh_set_debug_sink_for_testing(&DebugSink);
    {
        CaptureStderr err(folder + "/stderr.txt");
        TestConnection c;
        c.link.layer = &kAuthLayer;
        std::snprintf(c.cfg.user_name, sizeof c.cfg.user_name, "%s", user.c_str());
        c.cfg.key_file = ssh_key_path_from_text(keyFile.c_str());
        sftp_ssh_link_set_password(&c.link, stored);
        if (c.Connect(port))
            r.in = c.RunUntil([&] { return ssh2_userauth_done(c.ssh()); }, 20000);
        r.texts = c.Events() + "\n" + c.errorText + "\n";
        r.texts += err.Text();
    }
    ssh_set_debug_sink_for_testing(nullptr);
    r.texts += g_debug;
    return r;
}

void ExpectNone(const std::string& texts, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets)
        EXPECT_EQ(texts.find(s), std::string::npos) << "\"" << s << "\" in:\n" << texts;
}

TEST(LoginSecrets, PasswordAndKeyboardInteractive) {
    sshtest::HostKeyStoreRoot store;
    testutil::TempFolder folder("kr-secrets");
    struct Case {
        const char* methods;
        const char* stored;
        bool in;
    };
    for (const Case& k :
         {Case{"password", kPassword, true}, Case{"keyboard-interactive", kPassword, true},
          Case{"password", "Wrong-Secret-1", false}, Case{"keyboard-interactive", "Wrong-Secret-2", false}}) {
        SCOPED_TRACE(std::string(k.methods) + " " + k.stored);
        sshtest::PythonPeer peer;
        std::string error;
        ASSERT_TRUE(peer.Start(
            "asyncssh-server.py",
            {"--host-key", keytest::Key("rsa", 2048).pem, "--password", kPassword, "--methods", k.methods},
            &error))
            << error;
        const Collected r = LoginAndCollect(peer.Port(), "alice", "", k.stored, folder.Path());
        EXPECT_EQ(r.in, k.in) << r.texts;
        // The collection works: the events and the terminal text are in it.
        EXPECT_NE(r.texts.find(k.in ? "Access granted" : "Access denied"), std::string::npos) << r.texts;
        ExpectNone(r.texts, {kPassword, k.stored});
    }
}

TEST(LoginSecrets, KeyFiles) {
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd sshd;
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    // An encrypted key and a plain one whose text must not show anywhere either.
    const std::string enc = sshd.Path("enc"), plain = sshd.Path("plain");
    ASSERT_TRUE(keytest::Run(
        {"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", kPassphrase, "-a", "2", "-f", enc}));
    ASSERT_TRUE(keytest::Run({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", plain}));
    testutil::WriteAll(sshd.Path("authorized_keys"),
                       testutil::ReadAll(enc + ".pub") + testutil::ReadAll(plain + ".pub"));
    ASSERT_TRUE(sshd.Start());
    // Pieces of the key files' Base64: any of them in a text would be part of a key.
    std::vector<std::string> pieces;
    for (const std::string& f : {enc, plain}) {
        const std::string text = testutil::ReadAll(f);
        for (size_t at = text.find('\n') + 1; at + 40 < text.size(); at += 200)
            pieces.push_back(text.substr(at, 40));
    }
    struct Case {
        std::string file;
        const char* stored;
        bool in;
    };
    for (const Case& k :
         {Case{enc, kPassphrase, true}, Case{enc, "Wrong-Phrase-3", false}, Case{plain, "", true}}) {
        SCOPED_TRACE(k.file + " " + k.stored);
        const Collected r = LoginAndCollect(sshd.Port(), me->pw_name, k.file, k.stored, sshd.Folder());
        EXPECT_EQ(r.in, k.in) << r.texts;
        EXPECT_NE(r.texts.find(k.in ? "Access granted" : "Unable to load private key file"),
                  std::string::npos)
            << r.texts;
        std::vector<std::string> secrets = pieces;
        secrets.push_back(kPassphrase);
        if (*k.stored)
            secrets.push_back(k.stored);
        ExpectNone(r.texts, secrets);
    }
    // The server's own log holds no secret either (it is the other end of what was sent).
    ExpectNone(sshd.Log(), {kPassphrase, "Wrong-Phrase-3"});
}

} // namespace
