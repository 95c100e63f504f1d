// Pieces of the key exchange: name-list matching, the key derivation with and without the
// shared secret, and the group sizes asked for in a group exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ssh/hash/sha256.h"
#include "ssh/kex/kex-alg.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/ssh_wire.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

TEST(SshKex, NameListsMatchWholeEntriesOnly) {
    const std::string list = "aes128-ctr,aes256-ctr,hmac-sha1";
    const int n = static_cast<int>(list.size());
    EXPECT_TRUE(name_list_contains("aes256-ctr", list.data(), n));
    EXPECT_TRUE(name_list_contains("hmac-sha1", list.data(), n));
    EXPECT_FALSE(name_list_contains("aes256", list.data(), n));
    EXPECT_FALSE(name_list_contains("hmac-sha1-96", list.data(), n));
    EXPECT_FALSE(name_list_contains("ctr,aes256-ctr", list.data(), n));
    EXPECT_FALSE(name_list_contains("x", "", 0));
    EXPECT_TRUE(name_list_first_is("aes128-ctr", list.data(), n));
    EXPECT_FALSE(name_list_first_is("aes128", list.data(), n));
    EXPECT_FALSE(name_list_first_is("aes256-ctr", list.data(), n));
}

std::string Sha256(const std::string& data) {
    unsigned char out[32];
    sha256_digest(data.data(), data.size(), out);
    return std::string(reinterpret_cast<char*>(out), 32);
}

// RFC 4253 section 7.2: HASH(K || H || letter || session_id), then HASH(K || H || K1); a server
// with the derivation bug leaves K out.
TEST(SshKex, KeysAreDerivedAsTheRfcSaysAndWithoutKForTheBuggyServer) {
    sshtest::Wire w;
    ssh_conn* ssh = w.Start();
    ssh->kex = &ssh_diffiehellman_group14_sha256;
    const std::string H(32, '\x11');
    std::memset(ssh->v2_session_id, 0x22, 32);
    ssh->v2_session_id_len = 32;
    bignum_t K = bignum_from_uint32(0x80000001u); // mpint 00 80 00 00 01
    const std::string k = sshtest::Str(std::string("\x00\x80\x00\x00\x01", 5));
    const std::string sid(32, '\x22');
    unsigned char out[64];
    for (int bug : {0, static_cast<int>(BUG_SSH2_DERIVEKEY)}) {
        ssh->server_workarounds = bug;
        ssh2_derive_key(ssh, K, reinterpret_cast<const unsigned char*>(H.data()), 'C', out);
        const std::string prefix = bug ? std::string() : k;
        const std::string k1 = Sha256(prefix + H + "C" + sid);
        const std::string k2 = Sha256(prefix + H + k1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 64), k1 + k2) << bug;
    }
    bignum_free(K);
}

// The preferred size of a group exchange grows with the ciphers' key length and is capped by the
// hash: 4096 bits for AES-256 with SHA-256, 1024 for AES-128, 2048 for AES-256 under SHA-1.
TEST(SshKex, GroupExchangeAsksForASizeThatFitsTheCiphers) {
    struct Case {
        const char* kex;
        const char* cipher;
        const char* want;
    };
    const Case cases[] = {
        {"diffie-hellman-group-exchange-sha256", "aes256-ctr", "GEX 1024 4096 8192"},
        {"diffie-hellman-group-exchange-sha256", "aes128-ctr", "GEX 1024 1024 8192"},
        {"diffie-hellman-group-exchange-sha1", "aes256-ctr", "GEX 1024 2048 8192"},
    };
    sshtest::HostKeyStoreRoot store;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kex) + " " + c.cipher);
        sshtest::PythonPeer peer;
        ASSERT_TRUE(peer.Start("ssh2-script.py", {"--kex", c.kex, "--cipher", c.cipher}));
        sshtest::TestConnection conn;
        ASSERT_TRUE(conn.Connect(peer.Port()));
        EXPECT_TRUE(conn.RunToNewKeys()) << conn.errorText;
        std::string line;
        ASSERT_TRUE(peer.WaitForLine("GEX ", &line));
        EXPECT_EQ(line, c.want);
    }
}

} // namespace
