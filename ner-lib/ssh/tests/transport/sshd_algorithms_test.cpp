// The transport against OpenSSH's sshd on 127.0.0.1, one algorithm forced a case: every key
// exchange, cipher, MAC and host-key type the client offers that sshd has. Each case reaches
// NEWKEYS, logs in (sshd takes no re-exchange before), floods IGNORE packets until sshd's
// RekeyLimit and the client's own data limit have started re-exchanges from both ends, and then
// checks that a request still gets its answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssh/cipher/cipher-alg.h"
#include "ssh/hash/hmac.h"
#include "ssh/keys/hostkey-alg.h"
#include "ssh/kex/kex-alg.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

struct AlgorithmCase {
    const char* label;
    std::vector<std::string> config; // what sshd is limited to
    const char* hostKeyType;         // the host key sshd has
    const char* kex;                 // what must have been agreed (null: not looked at)
    const char* cipher;
    const char* mac;
    const char* hostKeyAlg;
};

std::ostream& operator<<(std::ostream& os, const AlgorithmCase& c) {
    return os << c.label;
}

class SshdAlgorithms : public ::testing::TestWithParam<AlgorithmCase> {};

TEST_P(SshdAlgorithms, ExchangesKeysLogsInAndRekeysFromBothEnds) {
    const AlgorithmCase& tc = GetParam();
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd sshd;
    const keytest::KeyFiles& user = keytest::Key("rsa", 2048);
    sshd.AuthorizeKey(user);
    sshd.AddHostKey(tc.hostKeyType, std::strcmp(tc.hostKeyType, "rsa") == 0 ? 2048 : 0);
    std::vector<std::string> config = tc.config;
    config.push_back("RekeyLimit 1M");
    ASSERT_TRUE(sshd.Start(config));

    sshtest::TestConnection c;
    std::strcpy(c.cfg.rekey_data, "400K");
    ASSERT_TRUE(c.Connect(sshd.Port()));
    ASSERT_TRUE(c.RunToNewKeys()) << c.errorText << "\n" << c.Events() << sshd.Log();
    ssh_conn* ssh = c.ssh();
    if (tc.kex) {
        EXPECT_STREQ(ssh->kex->name, tc.kex);
    }
    if (tc.cipher) {
        EXPECT_STREQ(ssh->cscipher->name, tc.cipher);
        EXPECT_STREQ(ssh->sccipher->name, tc.cipher);
    }
    if (tc.mac) {
        EXPECT_STREQ(ssh->csmac->wire_name, tc.mac);
        EXPECT_STREQ(ssh->scmac->wire_name, tc.mac);
    }
    if (tc.hostKeyAlg) {
        EXPECT_STREQ(ssh->hostkey->wire_name, tc.hostKeyAlg);
    }
    EXPECT_EQ(c.link.login_status, SSH_LOGIN_HOSTKEY_STORED);

    ASSERT_TRUE(c.Login(user)) << c.errorText << "\n" << c.Events() << sshd.Log();
    // The client's limit (400 KiB) comes first; once it has started a re-exchange, it is raised
    // above sshd's 1 MiB, which then starts one of its own.
    const bool ours = c.FloodUntil(
        [&] {
            return c.HasEvent("Initiating key re-exchange (too much data sent)") && !ssh->kex_in_progress;
        },
        8LL << 20);
    EXPECT_TRUE(ours) << c.errorText << "\n" << c.Events() << sshd.Log();
    ssh->max_data_size = 16u << 20;
    const bool theirs = c.FloodUntil(
        [&] { return c.HasEvent("Server initiated key re-exchange") && !ssh->kex_in_progress; }, 8LL << 20);
    EXPECT_TRUE(theirs) << c.errorText << "\n" << c.Events() << sshd.Log();
    EXPECT_EQ(c.CountEvents("Host key fingerprint is:"), 1)
        << "the host key is shown at the first exchange only";

    const size_t before = c.received.size();
    ASSERT_TRUE(c.Send(sshtest::GlobalRequestPacket()));
    EXPECT_TRUE(c.RunUntil([&] {
        for (size_t i = before; i < c.received.size(); ++i)
            if (c.received[i] == 81 || c.received[i] == 82)
                return true;
        return false;
    })) << c.errorText;
}

const std::vector<AlgorithmCase> kCases = {
    // Key exchanges (the SHA-1 ones are compiled into this sshd and only need naming).
    {"group1_sha1",
     {"KexAlgorithms diffie-hellman-group1-sha1"},
     "rsa",
     "diffie-hellman-group1-sha1",
     nullptr,
     nullptr,
     nullptr},
    {"group14_sha1",
     {"KexAlgorithms diffie-hellman-group14-sha1"},
     "rsa",
     "diffie-hellman-group14-sha1",
     nullptr,
     nullptr,
     nullptr},
    {"group14_sha256",
     {"KexAlgorithms diffie-hellman-group14-sha256"},
     "rsa",
     "diffie-hellman-group14-sha256",
     nullptr,
     nullptr,
     nullptr},
    {"group16_sha512",
     {"KexAlgorithms diffie-hellman-group16-sha512"},
     "rsa",
     "diffie-hellman-group16-sha512",
     nullptr,
     nullptr,
     nullptr},
    {"group18_sha512",
     {"KexAlgorithms diffie-hellman-group18-sha512"},
     "rsa",
     "diffie-hellman-group18-sha512",
     nullptr,
     nullptr,
     nullptr},
    {"gex_sha1",
     {"KexAlgorithms diffie-hellman-group-exchange-sha1"},
     "rsa",
     "diffie-hellman-group-exchange-sha1",
     nullptr,
     nullptr,
     nullptr},
    {"gex_sha256",
     {"KexAlgorithms diffie-hellman-group-exchange-sha256"},
     "rsa",
     "diffie-hellman-group-exchange-sha256",
     nullptr,
     nullptr,
     nullptr},
    {"curve25519",
     {"KexAlgorithms curve25519-sha256@libssh.org"},
     "rsa",
     "curve25519-sha256@libssh.org",
     nullptr,
     nullptr,
     nullptr},
    {"nistp256",
     {"KexAlgorithms ecdh-sha2-nistp256"},
     "rsa",
     "ecdh-sha2-nistp256",
     nullptr,
     nullptr,
     nullptr},
    {"nistp384",
     {"KexAlgorithms ecdh-sha2-nistp384"},
     "rsa",
     "ecdh-sha2-nistp384",
     nullptr,
     nullptr,
     nullptr},
    {"nistp521",
     {"KexAlgorithms ecdh-sha2-nistp521"},
     "rsa",
     "ecdh-sha2-nistp521",
     nullptr,
     nullptr,
     nullptr},
    // Ciphers (the CBC and 3DES forms added to what sshd offers).
    {"aes256_ctr", {"Ciphers aes256-ctr"}, "rsa", nullptr, "aes256-ctr", nullptr, nullptr},
    {"aes192_ctr", {"Ciphers aes192-ctr"}, "rsa", nullptr, "aes192-ctr", nullptr, nullptr},
    {"aes128_ctr", {"Ciphers aes128-ctr"}, "rsa", nullptr, "aes128-ctr", nullptr, nullptr},
    {"aes256_cbc", {"Ciphers aes256-cbc"}, "rsa", nullptr, "aes256-cbc", nullptr, nullptr},
    {"aes192_cbc", {"Ciphers aes192-cbc"}, "rsa", nullptr, "aes192-cbc", nullptr, nullptr},
    {"aes128_cbc", {"Ciphers aes128-cbc"}, "rsa", nullptr, "aes128-cbc", nullptr, nullptr},
    {"3des_cbc", {"Ciphers 3des-cbc"}, "rsa", nullptr, "3des-cbc", nullptr, nullptr},
    // MACs.
    {"hmac_sha2_256", {"MACs hmac-sha2-256"}, "rsa", nullptr, nullptr, "hmac-sha2-256", nullptr},
    {"hmac_sha1", {"MACs hmac-sha1"}, "rsa", nullptr, nullptr, "hmac-sha1", nullptr},
    {"hmac_sha1_96", {"MACs hmac-sha1-96"}, "rsa", nullptr, nullptr, "hmac-sha1-96", nullptr},
    {"hmac_md5", {"MACs hmac-md5"}, "rsa", nullptr, nullptr, "hmac-md5", nullptr},
    // Host keys: the SHA-2 signatures are picked over ssh-rsa where sshd offers it beside them,
    // so ssh-rsa is only agreed with a server that offers nothing else; DSA only where it is
    // added back.
    {"rsa_sha2_512", {"HostKeyAlgorithms +ssh-rsa"}, "rsa", nullptr, nullptr, nullptr, "rsa-sha2-512"},
    {"rsa_sha2_256",
     {"HostKeyAlgorithms rsa-sha2-256,ssh-rsa"},
     "rsa",
     nullptr,
     nullptr,
     nullptr,
     "rsa-sha2-256"},
    {"ssh_rsa", {"HostKeyAlgorithms ssh-rsa"}, "rsa", nullptr, nullptr, nullptr, "ssh-rsa"},
    {"ssh_dss", {"HostKeyAlgorithms +ssh-dss"}, "dsa", nullptr, nullptr, nullptr, "ssh-dss"},
};

INSTANTIATE_TEST_SUITE_P(OneAlgorithmEach, SshdAlgorithms, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AlgorithmCase>& info) {
                             return std::string(info.param.label);
                         });

} // namespace
