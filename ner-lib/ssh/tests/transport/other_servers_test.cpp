// The transport against two other real servers: python3-asyncssh for what sshd does not offer
// ("zlib" from the first exchange on, blowfish-cbc and arcfour where this build has them, any
// software version), and dropbear for the key exchanges it shares with this client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ssh/cipher/cipher-alg.h"
#include "ssh/compress/zlib-stream.h"
#include "ssh/hash/hmac.h"
#include "ssh/kex/kex-alg.h"
#include "ssh/settings/ssh-settings.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

using sshtest::TestConnection;

class AsyncsshPeer : public ::testing::Test {
protected:
    bool Start(std::vector<std::string> args, const std::function<void(TestConnection&)>& setup = {}) {
        m_peer = std::make_unique<sshtest::PythonPeer>();
        args.insert(args.begin(), {"--host-key", keytest::Key("rsa", 2048).pem});
        std::string error;
        if (!m_peer->Start("asyncssh-server.py", args, &error)) {
            ADD_FAILURE() << error << " (tools/install-deps installs python3-asyncssh)";
            return false;
        }
        m_conn = std::make_unique<TestConnection>();
        if (setup)
            setup(*m_conn);
        return m_conn->Connect(m_peer->Port());
    }
    // The names the peer listed on its line starting with the prefix.
    std::vector<std::string> Listed(const std::string& prefix) {
        std::vector<std::string> out;
        std::istringstream lines(m_peer->Output());
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::istringstream words(line.substr(prefix.size()));
            for (std::string w; words >> w;)
                out.push_back(w);
        }
        return out;
    }
    // A request and its answer: the service request the first time, then a login with the
    // method "none", which the server refuses each time it is asked.
    bool RoundTrip() {
        if (c().CountReceived(SSH2_MSG_SERVICE_ACCEPT) == 0)
            return c().Send(sshtest::ServiceRequestPacket()) &&
                   c().RunUntil([&] { return c().CountReceived(SSH2_MSG_SERVICE_ACCEPT) > 0; });
        const int before = c().CountReceived(SSH2_MSG_USERAUTH_FAILURE);
        ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_USERAUTH_REQUEST);
        ssh_pkt_add_string(pkt, "nobody");
        ssh_pkt_add_string(pkt, "ssh-connection");
        ssh_pkt_add_string(pkt, "none");
        return c().Send(pkt) &&
               c().RunUntil([&] { return c().CountReceived(SSH2_MSG_USERAUTH_FAILURE) > before; });
    }
    TestConnection& c() { return *m_conn; }

    sshtest::HostKeyStoreRoot m_store;
    std::unique_ptr<sshtest::PythonPeer> m_peer;
    std::unique_ptr<TestConnection> m_conn;
};

TEST_F(AsyncsshPeer, ZlibCompressesFromTheFirstExchangeOn) {
    ASSERT_TRUE(Start({"--compression", "zlib"}, [](TestConnection& t) { t.cfg.compress = 1; }));
    ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
    EXPECT_EQ(c().ssh()->cscomp, &comp_alg_zlib);
    EXPECT_EQ(c().ssh()->sccomp, &comp_alg_zlib);
    EXPECT_TRUE(c().HasEvent("Initialised zlib (RFC1950) compression"));
    EXPECT_TRUE(c().HasEvent("Initialised zlib (RFC1950) decompression"));
    ASSERT_TRUE(RoundTrip()) << c().errorText;
    // Large and repeated payloads go through the same streams.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(c().Send(sshtest::IgnorePacket(20000)));
    EXPECT_TRUE(RoundTrip()) << c().errorText;
}

TEST_F(AsyncsshPeer, WithoutCompressionAskedForNoneIsPreferred) {
    ASSERT_TRUE(Start({"--compression", "zlib,none"}));
    ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
    EXPECT_EQ(c().ssh()->cscomp, nullptr);
    EXPECT_TRUE(RoundTrip());
}

// The ciphers sshd no longer has, where this build of asyncssh (and of OpenSSL's legacy
// provider) still offers them; the test says which it ran.
TEST_F(AsyncsshPeer, OldCiphersWhereTheyAreOffered) {
    ASSERT_TRUE(Start({}));
    const std::vector<std::string> offered = Listed("CIPHERS ");
    ASSERT_FALSE(offered.empty()) << m_peer->Output();
    m_peer.reset();
    const cipher_alg* wanted[] = {&ssh_blowfish_cbc, &ssh_arcfour256, &ssh_arcfour128, &ssh_3des_cbc};
    std::string ran;
    for (const cipher_alg* alg : wanted) {
        if (std::find(offered.begin(), offered.end(), alg->name) == offered.end() ||
            !ssh_cipher_available(alg)) {
            std::cout << "asyncssh or OpenSSL here lacks " << alg->name << ": not run\n";
            continue;
        }
        SCOPED_TRACE(alg->name);
        ASSERT_TRUE(Start({"--cipher", alg->name}));
        ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
        EXPECT_EQ(c().ssh()->cscipher, alg);
        EXPECT_EQ(c().ssh()->sccipher, alg);
        EXPECT_TRUE(RoundTrip()) << c().errorText;
        ran += std::string(" ") + alg->name;
    }
    std::cout << "ran against asyncssh:" << ran << "\n";
    RecordProperty("ciphers", ran);
    EXPECT_NE(ran.find("blowfish-cbc"), std::string::npos)
        << "Debian's asyncssh and OpenSSL offer blowfish-cbc";
}

enum Outcome { kWorks, kMacsFail, kKeysDiffer };

struct VersionCase {
    const char* software;
    int bits;
    Outcome outcome; // against a server that has none of the faults
};

// Each work-around bit from a software version the server announces. The HMAC one must then
// fail against a server without the fault, which shows it acts; the key-derivation one changes
// the keys (its effect on them is the derivation test's).
TEST_F(AsyncsshPeer, SoftwareVersionsSetTheirWorkarounds) {
    const VersionCase cases[] = {
        {"1.2.22", BUG_CHOKES_ON_SSH1_IGNORE, kWorks},
        {"Cisco-1.25", BUG_CHOKES_ON_SSH1_IGNORE | BUG_NEEDS_SSH1_PLAIN_PASSWORD | BUG_CHOKES_ON_RSA, kWorks},
        {"OpenSSH_3.1p1", BUG_SSH2_RSA_PADDING, kWorks},
        {"OpenSSH_2.1.1", BUG_SSH2_PK_SESSIONID | BUG_SSH2_REKEY, kWorks},
        {"WeOnlyDo-2.4", BUG_SSH2_REKEY, kWorks},
        {"2.0.13 F-SECURE", BUG_SSH2_HMAC, kMacsFail},
        {"2.0.10 F-SECURE", BUG_SSH2_HMAC | BUG_SSH2_DERIVEKEY, kKeysDiffer},
    };
    for (const VersionCase& vc : cases) {
        SCOPED_TRACE(vc.software);
        ASSERT_TRUE(Start({"--version", vc.software, "--mac", "hmac-sha2-256,hmac-sha1"}));
        c().socket.SetRecvTimeout(3); // a server that cannot read this side may just wait
        const bool newKeys = c().RunToNewKeys(15000);
        EXPECT_EQ(c().ssh()->server_workarounds, vc.bits);
        if (vc.outcome == kWorks) {
            ASSERT_TRUE(newKeys) << c().errorText;
            EXPECT_TRUE(RoundTrip()) << c().errorText;
            continue;
        }
        // The HMAC bug: only the bug-compatible SHA-1 MAC is offered, keyed with 16 bytes.
        EXPECT_EQ(c().ssh()->csmac, &mac_hmac_sha1_bugcompat);
        if (vc.outcome == kKeysDiffer)
            continue;
        const bool round = newKeys && RoundTrip();
        EXPECT_FALSE(round) << "a server without the bug cannot read this side's packets";
        EXPECT_TRUE(c().failed);
    }
}

// dropbear has the curve exchanges and group 14 (of which the client names the SHA-1 form
// first, so that is the one agreed); the client's preference list picks each in turn.
TEST(Dropbear, KeyExchangesBothOffer) {
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd keys; // only for its host key
    const sshtest::HostKey& key = keys.AddHostKey("rsa", 2048);
    sshtest::PrivateDropbear dropbear;
    ASSERT_TRUE(dropbear.Start(key));
    struct Case {
        const char* setting;
        const char* agreed;
    };
    const Case cases[] = {
        {"curve25519-sha256@libssh.org", "curve25519-sha256@libssh.org"},
        {"ecdh-sha2-nistp256", "ecdh-sha2-nistp256"},
        {"ecdh-sha2-nistp384", "ecdh-sha2-nistp384"},
        {"ecdh-sha2-nistp521", "ecdh-sha2-nistp521"},
        {"dh-group14-sha1", "diffie-hellman-group14-sha1"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.setting);
        TestConnection c;
        ssh_settings_parse_prefs(cs.setting, ssh_kex_names, kSshKexMax, c.cfg.kex_order);
        ASSERT_TRUE(c.Connect(dropbear.Port()));
        ASSERT_TRUE(c.RunToNewKeys()) << c.errorText;
        EXPECT_STREQ(c.ssh()->kex->name, cs.agreed);
        const int before = c.CountReceived(SSH2_MSG_SERVICE_ACCEPT);
        ASSERT_TRUE(c.Send(sshtest::ServiceRequestPacket()));
        EXPECT_TRUE(c.RunUntil([&] { return c.CountReceived(SSH2_MSG_SERVICE_ACCEPT) > before; }))
            << c.errorText;
    }
}

} // namespace
