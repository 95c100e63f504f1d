// The public-key login against OpenSSH's sshd started by the test (its own configuration, host
// key and authorized keys, the test's own account) and ssh-agent started by the test: key files
// in every form, RSA with SHA-2 and, where the server takes only that, SHA-1, DSA, agent keys in
// the login's order (ed25519 passed over), a key accepted but never signed, a second key after
// partial success, banners, and refusals that end the attempt after one try.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ssh/auth/userauth.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/login/credentials.h"
#include "ssh/tests/support/agent_fixture.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

using sshtest::TestConnection;

constexpr ssh_session_layer kAuthLayer = {&ssh2_userauth_protocol, nullptr, nullptr};
constexpr const char* kPass = "Pk-Pass-2291";

std::string Me() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
}

// A key made by ssh-keygen in the folder (extra options: form, rounds).
keytest::KeyFiles UserKey(const std::string& folder, const std::string& name, const std::string& type,
                          const std::string& pass, const std::vector<std::string>& extra = {}) {
    keytest::KeyFiles k;
    k.openssh = folder + "/" + name;
    k.pub = k.openssh + ".pub";
    ::unlink(k.openssh.c_str());
    ::unlink(k.pub.c_str());
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", pass, "-C", name, "-f", k.openssh};
    if (type == "dsa")
        argv.insert(argv.begin() + 4, {"-b", "1024"});
    else if (type == "rsa")
        argv.insert(argv.begin() + 4, {"-b", "2048"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    keytest::Run(argv);
    return k;
}

std::string Fingerprint(const keytest::KeyFiles& k) {
    return sshtest::HostKey{"rsa", k.openssh}.Fingerprint();
}

class PubkeyLogin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(Folder().empty()); }
    const std::string& Folder() { return m_sshd.Folder(); }

    void Authorize(const std::vector<const keytest::KeyFiles*>& keys) {
        std::string all;
        for (const keytest::KeyFiles* k : keys)
            all += testutil::ReadAll(k->pub);
        testutil::WriteAll(m_sshd.Path("authorized_keys"), all);
    }

    // Logs in with the key file (empty: none) and the stored password; true once in.
    bool Login(const std::string& keyFile, const char* stored = nullptr) {
        m_conn = std::make_unique<TestConnection>();
        c().link.layer = &kAuthLayer;
        std::snprintf(c().cfg.user_name, sizeof c().cfg.user_name, "%s", Me().c_str());
        c().cfg.key_file = ssh_key_path_from_text(keyFile.c_str());
        if (stored)
            sftp_ssh_link_set_password(&c().link, stored);
        std::snprintf(c().link.pinned_fingerprint, sizeof c().link.pinned_fingerprint, "%s", m_pin.c_str());
        if (m_onEvent) {
            c().link.on_event = &PubkeyLogin::OnEvent;
            c().link.on_event_ctx = this;
        }
        if (!c().Connect(m_sshd.Port()))
            return false;
        return c().RunUntil([&] { return c().ssh() && ssh2_userauth_done(c().ssh()); }, 20000);
    }
    TestConnection& c() { return *m_conn; }

    // Lines of sshd's log that show which keys it accepted.
    std::vector<std::string> Accepted() {
        std::vector<std::string> out;
        const std::string log = m_sshd.Log();
        for (size_t at = log.find("Accepted publickey"); at != std::string::npos;
             at = log.find("Accepted publickey", at + 1))
            out.push_back(log.substr(at, log.find('\n', at) - at));
        return out;
    }

    static void OnEvent(void* ctx, const char* text) {
        auto* t = static_cast<PubkeyLogin*>(ctx);
        t->c().events.push_back(text);
        t->m_onEvent(text);
    }

    sshtest::HostKeyStoreRoot m_store;
    sshtest::PrivateSshd m_sshd;
    std::unique_ptr<TestConnection> m_conn;
    std::function<void(const std::string&)> m_onEvent;
    std::string m_pin;
};

// Every form of key file logs in, with the algorithm the server takes: a server that takes
// only one RSA signature algorithm lets in only a client that signed with it.
TEST_F(PubkeyLogin, KeyFilesLogInWithTheServersAlgorithm) {
    struct Case {
        const char* name;
        const char* type;
        const char* pass;
        std::vector<std::string> extra;
        std::vector<std::string> sshd;
    };
    const Case cases[] = {
        {"rsa-v1", "rsa", "", {}, {}},
        {"rsa-v1-enc", "rsa", kPass, {"-a", "4"}, {}},
        {"rsa-pem-enc", "rsa", kPass, {"-m", "PEM"}, {}},
        {"rsa-sha512", "rsa", "", {}, {"PubkeyAcceptedAlgorithms rsa-sha2-512"}},
        {"rsa-sha1-added", "rsa", "", {}, {"PubkeyAcceptedAlgorithms +ssh-rsa"}},
        {"dsa-v1-enc", "dsa", kPass, {"-a", "2"}, {"PubkeyAcceptedAlgorithms +ssh-dss"}},
        {"dsa-pem", "dsa", "", {"-m", "PEM"}, {"PubkeyAcceptedAlgorithms +ssh-dss"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const keytest::KeyFiles key = UserKey(Folder(), k.name, k.type, k.pass, k.extra);
        Authorize({&key});
        ASSERT_TRUE(m_sshd.Start(k.sshd));
        const size_t before = Accepted().size();
        ASSERT_TRUE(Login(key.openssh, *k.pass ? k.pass : nullptr)) << c().errorText << c().Events();
        EXPECT_TRUE(c().HasEvent("Offer of public key accepted")) << c().Events();
        EXPECT_TRUE(c().HasEvent("Access granted"));
        const std::vector<std::string> accepted = Accepted();
        ASSERT_EQ(accepted.size(), before + 1) << m_sshd.Log();
        EXPECT_NE(
            accepted.back().find(std::string("ssh2: ") + (std::string(k.type) == "rsa" ? "RSA" : "DSA")),
            std::string::npos)
            << accepted.back();
        m_sshd.Stop();
    }
}

// The RSA signature follows what the server says it takes (RFC 8332 and 8308): the asyncssh
// peer lists its signature algorithms as told and prints the one each signed request used.
TEST(PubkeyLoginAlgorithms, RsaSignsWithWhatTheServerLists) {
    sshtest::HostKeyStoreRoot store;
    testutil::TempFolder folder("kr-pk-algs");
    const keytest::KeyFiles key = UserKey(folder.Path(), "user-rsa", "rsa", "");
    struct Case {
        const char* listed; // empty: the peer's defaults
        const char* used;
    };
    for (const Case& k :
         {Case{"", "SIGNED rsa-sha2-512"}, Case{"rsa-sha2-256,ssh-rsa", "SIGNED rsa-sha2-256"},
          Case{"ssh-rsa", "SIGNED ssh-rsa"}}) {
        SCOPED_TRACE(k.listed);
        sshtest::PythonPeer peer;
        std::vector<std::string> args = {"--host-key", keytest::Key("rsa", 2048).pem, "--authorized-keys",
                                         key.pub};
        if (*k.listed)
            args.insert(args.end(), {"--signature-algs", k.listed});
        std::string error;
        ASSERT_TRUE(peer.Start("asyncssh-server.py", args, &error)) << error;
        TestConnection c;
        c.link.layer = &kAuthLayer;
        std::snprintf(c.cfg.user_name, sizeof c.cfg.user_name, "%s", "alice");
        c.cfg.key_file = ssh_key_path_from_text(key.openssh.c_str());
        ASSERT_TRUE(c.Connect(peer.Port()));
        const bool done = c.RunUntil([&] { return ssh2_userauth_done(c.ssh()); }, 20000);
        for (std::string line; peer.ReadLine(line, 300);) {
        }
        ASSERT_TRUE(done) << c.errorText << c.Events() << "\npeer: " << peer.Output();
        EXPECT_NE(peer.Output().find(k.used), std::string::npos) << peer.Output();
    }
}

// A key file the login cannot use is told and left out; with sshd taking only keys nothing is
// left, and the attempt ends at once with a failure that is not retried. A passphrase that does
// not open the key leaves status 5 for the owner's text.
TEST_F(PubkeyLogin, UnusableKeyFilesEndTheAttempt) {
    const keytest::KeyFiles enc = UserKey(Folder(), "enc", "rsa", kPass);
    const keytest::KeyFiles other = UserKey(Folder(), "other", "rsa", "");
    const keytest::KeyFiles authorized = UserKey(Folder(), "authorized", "rsa", "");
    const keytest::KeyFiles ed = UserKey(Folder(), "ed", "ed25519", "");
    Authorize({&authorized, &ed});
    testutil::WriteAll(Folder() + "/not-a-key", "this is a shopping list and no private key\n");
    ASSERT_TRUE(m_sshd.Start());
    struct Case {
        const char* what;
        std::string file;
        const char* stored;
        int status; // -1: any but 5
        bool offered;
    };
    const Case cases[] = {
        {"wrong passphrase", enc.openssh, "Wrong-Pass", SSH_LOGIN_PASSPHRASE_REFUSED, false},
        {"no passphrase stored", enc.openssh, nullptr, SSH_LOGIN_PASSPHRASE_REFUSED, false},
        {"key not authorized", other.openssh, nullptr, -1, true},
        {"ed25519", ed.openssh, nullptr, -1, false},
        {"not a key", Folder() + "/not-a-key", nullptr, -1, false},
        {"no such file", Folder() + "/missing", nullptr, -1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_FALSE(Login(k.file, k.stored));
        EXPECT_TRUE(c().failed);
        EXPECT_EQ(c().errorCode, 2);
        EXPECT_EQ(c().errorText, "Disconnected: No supported authentication methods available");
        if (k.status >= 0)
            EXPECT_EQ(c().link.login_status, k.status);
        else
            EXPECT_NE(c().link.login_status, SSH_LOGIN_PASSPHRASE_REFUSED);
        EXPECT_EQ(c().HasEvent("Offered public key"), k.offered) << c().Events();
        EXPECT_TRUE(Accepted().empty());
    }
    EXPECT_EQ(m_sshd.Log().find("Accepted"), std::string::npos);
}

TEST_F(PubkeyLogin, UnsupportedKeyTypesAreNamedInTheEvent) {
    const keytest::KeyFiles ed = UserKey(Folder(), "ed", "ed25519", "");
    ASSERT_TRUE(m_sshd.Start());
    EXPECT_FALSE(Login(ed.openssh));
    bool named = false;
    for (const std::string& e : c().events)
        named = named ||
                (e.rfind("Unable to use this key file (", 0) == 0 &&
                 e.find("ssh-ed25519") != std::string::npos && e.find("RSA and DSA") != std::string::npos);
    EXPECT_TRUE(named) << c().Events();
}

// The agent's keys go first, each once, in its order; an ed25519 key is passed over.
TEST_F(PubkeyLogin, AgentKeysInTheirOrder) {
    sshtest::TestAgent agent;
    ASSERT_TRUE(agent.Start());
    const keytest::KeyFiles ed = UserKey(Folder(), "ed", "ed25519", "");
    const keytest::KeyFiles stranger = UserKey(Folder(), "stranger", "rsa", "");
    const keytest::KeyFiles good = UserKey(Folder(), "good", "rsa", "");
    ASSERT_TRUE(agent.Add(ed.openssh));
    ASSERT_TRUE(agent.Add(stranger.openssh));
    ASSERT_TRUE(agent.Add(good.openssh));
    Authorize({&good, &ed});
    ASSERT_TRUE(m_sshd.Start());
    ASSERT_TRUE(Login("")) << c().errorText << c().Events();
    EXPECT_TRUE(c().HasEvent("SSH agent has 3 SSH-2 keys"));
    EXPECT_TRUE(c().HasEvent("Agent key #0 is of an unsupported type: ssh-ed25519"));
    EXPECT_FALSE(c().HasEvent("Trying agent key #0"));
    EXPECT_TRUE(c().HasEvent("Trying agent key #1"));
    EXPECT_TRUE(c().HasEvent("Trying agent key #2"));
    EXPECT_TRUE(c().HasEvent("Sending the agent's response"));
    EXPECT_EQ(c().CountEvents("Server refused public key"), 1);
    const std::vector<std::string> accepted = Accepted();
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_NE(accepted[0].find(Fingerprint(good)), std::string::npos) << accepted[0];
}

// With a key file the agent's copy of it is the only agent key offered and the file is not
// read again; a key file the agent lacks means no agent key at all.
TEST_F(PubkeyLogin, TheKeyFileAndTheAgent) {
    sshtest::TestAgent agent;
    ASSERT_TRUE(agent.Start());
    const keytest::KeyFiles first = UserKey(Folder(), "first", "rsa", "");
    const keytest::KeyFiles file = UserKey(Folder(), "file", "rsa", kPass);
    const keytest::KeyFiles plainCopy = UserKey(Folder(), "plain-copy", "rsa", "");
    // The agent holds an unencrypted copy of the encrypted key file's key.
    testutil::WriteAll(plainCopy.openssh, testutil::ReadAll(file.openssh));
    ASSERT_TRUE(keytest::Run({"ssh-keygen", "-q", "-p", "-P", kPass, "-N", "", "-f", plainCopy.openssh}));
    ASSERT_TRUE(agent.Add(first.openssh));
    ASSERT_TRUE(agent.Add(plainCopy.openssh));
    Authorize({&file, &first});
    ASSERT_TRUE(m_sshd.Start());

    ASSERT_TRUE(Login(file.openssh, kPass)) << c().errorText << c().Events();
    EXPECT_TRUE(c().HasEvent("Agent key #1 matches configured key file"));
    EXPECT_FALSE(c().HasEvent("Trying agent key #0"));
    EXPECT_TRUE(c().HasEvent("Trying agent key #1"));
    EXPECT_FALSE(c().HasEvent("Offered public key"));

    const keytest::KeyFiles alone = UserKey(Folder(), "alone", "rsa", "");
    Authorize({&alone, &first});
    m_sshd.Stop();
    ASSERT_TRUE(m_sshd.Start());
    ASSERT_TRUE(Login(alone.openssh)) << c().errorText << c().Events();
    EXPECT_TRUE(c().HasEvent("Configured key file not in SSH agent"));
    EXPECT_FALSE(c().HasEvent("Trying agent key"));
    EXPECT_TRUE(c().HasEvent("Offered public key"));
}

// A key the server accepted but that is never signed (the agent refuses: the key needs a
// confirmation nobody can give; the key file is gone when the server accepts it) counts as a
// refused key and the login goes on, instead of waiting for a reply that never comes.
TEST_F(PubkeyLogin, AnAcceptedKeyWithoutSignatureIsRefused) {
    sshtest::TestAgent agent;
    ASSERT_TRUE(agent.Start());
    const keytest::KeyFiles confirm = UserKey(Folder(), "confirm", "rsa", "");
    const keytest::KeyFiles good = UserKey(Folder(), "good", "rsa", "");
    {
        envtest::ScopedEnv noAskpass("SSH_ASKPASS", Folder() + "/no-such-askpass");
        envtest::ScopedEnv noDisplay("DISPLAY", nullptr);
        ASSERT_TRUE(keytest::Run({"ssh-add", "-c", confirm.openssh}));
    }
    ASSERT_TRUE(agent.Add(good.openssh));
    Authorize({&confirm, &good});
    ASSERT_TRUE(m_sshd.Start());
    ASSERT_TRUE(Login("")) << c().errorText << c().Events();
    EXPECT_TRUE(c().HasEvent("SSH agent gave no signature: key refused")) << c().Events();
    EXPECT_TRUE(c().HasEvent("Trying agent key #1"));
    ASSERT_EQ(Accepted().size(), 1u);
    EXPECT_NE(Accepted()[0].find(Fingerprint(good)), std::string::npos) << Accepted()[0];

    // The agent's copy of the key file's key will not sign: the key file itself signs.
    Authorize({&confirm});
    ASSERT_TRUE(Login(confirm.openssh)) << c().errorText << c().Events();
    EXPECT_TRUE(c().HasEvent("Agent key #0 matches configured key file"));
    EXPECT_TRUE(c().HasEvent("SSH agent gave no signature: key refused"));
    EXPECT_TRUE(c().HasEvent("Offer of public key accepted")) << c().Events();

    // The key file is replaced by a damaged one the moment it has been offered.
    const keytest::KeyFiles gone = UserKey(Folder(), "gone", "rsa", "");
    Authorize({&gone});
    const std::string path = gone.openssh;
    m_onEvent = [path](const std::string& e) {
        if (e == "Offered public key")
            testutil::WriteAll(
                path, "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
    };
    envtest::ScopedEnv noAgent("SSH_AUTH_SOCK", nullptr);
    EXPECT_FALSE(Login(path));
    EXPECT_TRUE(c().HasEvent("Offer of public key accepted")) << c().Events();
    EXPECT_EQ(c().errorCode, 2);
    EXPECT_EQ(c().errorText, "Disconnected: No supported authentication methods available");
}

// A server that wants two keys says so with partial success; the next key follows.
TEST_F(PubkeyLogin, FurtherAuthenticationRequired) {
    sshtest::TestAgent agent;
    ASSERT_TRUE(agent.Start());
    const keytest::KeyFiles one = UserKey(Folder(), "one", "rsa", "");
    const keytest::KeyFiles two = UserKey(Folder(), "two", "rsa", "");
    ASSERT_TRUE(agent.Add(one.openssh));
    ASSERT_TRUE(agent.Add(two.openssh));
    Authorize({&one, &two});
    ASSERT_TRUE(m_sshd.Start({"AuthenticationMethods publickey,publickey"}));
    ASSERT_TRUE(Login("")) << c().errorText << c().Events();
    EXPECT_EQ(c().CountEvents("Further authentication required"), 1);
    EXPECT_NE(m_sshd.Log().find("Partial publickey for " + Me()), std::string::npos) << m_sshd.Log();
    EXPECT_EQ(Accepted().size(), 1u) << m_sshd.Log();
}

// With the host key pinned the login goes on to the key; another pin ends the connection before
// any login request, with status 8 and a text that gives both fingerprints and the switch.
TEST_F(PubkeyLogin, APinnedHostKey) {
    const keytest::KeyFiles key = UserKey(Folder(), "key", "rsa", "");
    Authorize({&key});
    const std::string right = m_sshd.AddHostKey("rsa", 2048).Fingerprint();
    ASSERT_TRUE(m_sshd.Start());
    m_pin = right;
    ASSERT_TRUE(Login(key.openssh)) << c().errorText << c().Events();
    EXPECT_EQ(Accepted().size(), 1u);

    const std::string wrong = "SHA256:" + std::string(43, 'Q');
    m_pin = wrong;
    EXPECT_FALSE(Login(key.openssh));
    EXPECT_EQ(c().link.login_status, SSH_LOGIN_HOSTKEY_NOT_PINNED);
    EXPECT_FALSE(c().HasEvent("Offered public key"));
    char* text = ssh_pin_refusal_text(&c().link);
    const std::string t = text;
    ssh_free(text);
    EXPECT_EQ(t, "the SSH server's host key " + right + " is not the pinned " + wrong +
                     "; if the server's key was changed on purpose, give its new fingerprint with the side "
                     "switch /hostkey1= or /hostkey2= (krfstool: /hostkey=)");
    EXPECT_EQ(Accepted().size(), 1u);
}

// A banner is taken and never shown or logged.
TEST_F(PubkeyLogin, BannersAreTakenAndNeverShown) {
    std::string banner;
    // One banner is one packet: as large as a packet may be.
    while (banner.size() < 30000)
        banner += "WELCOME-BANNER-LINE authorised users only\n";
    testutil::WriteAll(Folder() + "/banner", banner);
    const keytest::KeyFiles key = UserKey(Folder(), "key", "rsa", "");
    Authorize({&key});
    ASSERT_TRUE(m_sshd.Start({"Banner " + Folder() + "/banner"}));
    ASSERT_TRUE(Login(key.openssh)) << c().errorText;
    for (const std::string& e : c().events)
        EXPECT_EQ(e.find("WELCOME-BANNER-LINE"), std::string::npos) << e;
    EXPECT_EQ(byte_chain_size(&c().ssh()->banner), 0u);
}

} // namespace
