// Private key files: Blowfish and bcrypt_pbkdf against their published values and OpenSSL's
// Blowfish, the kind of a file from its first bytes, and the reader over keys that ssh-keygen
// made in the test's folder in every form it writes (PEM, PKCS#8, openssh-key-v1; plain and
// encrypted with several ciphers): the key read is the one of the .pub file and signs, a
// wrong or missing passphrase is told apart from a damaged file, and keys of other types are
// refused naming the supported ones.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/keys/bcrypt-pbkdf.h"
#include "ssh/keys/key-file.h"
#include "ssh/tests/support/key_util.h"

namespace {

std::string Hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Standard Blowfish: the initial state and the ordinary key schedule.
void BlowfishEcb(const std::string& key, unsigned char block[8]) {
    blowfish_state s;
    blowfish_init_state(&s);
    blowfish_expand0(&s, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    uint32_t l = static_cast<uint32_t>(block[0]) << 24 | block[1] << 16 | block[2] << 8 | block[3];
    uint32_t r = static_cast<uint32_t>(block[4]) << 24 | block[5] << 16 | block[6] << 8 | block[7];
    blowfish_encipher(&s, &l, &r);
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<unsigned char>(l >> (24 - 8 * i));
        block[4 + i] = static_cast<unsigned char>(r >> (24 - 8 * i));
    }
}

TEST(Blowfish, PublishedVectors) {
    struct Case {
        std::string key, plain, cipher;
    };
    const Case cases[] = {
        {std::string(8, '\0'), std::string(8, '\0'), "4ef997456198dd78"},
        {std::string(8, '\xff'), std::string(8, '\xff'), "51866fd5b85ecb8a"},
    };
    for (const Case& c : cases) {
        unsigned char b[8];
        std::memcpy(b, c.plain.data(), 8);
        BlowfishEcb(c.key, b);
        EXPECT_EQ(Hex(b, 8), c.cipher);
    }
}

// Every word of the tables takes part: OpenSSL's Blowfish (one CBC block from a zero IV is
// one ECB block) agrees over many keys and blocks.
TEST(Blowfish, AgreesWithOpenSsl) {
    if (!ssh_cipher_available(&ssh_blowfish_cbc))
        GTEST_SKIP() << "OpenSSL's legacy provider is not there";
    for (int i = 0; i < 64; ++i) {
        std::string key(16, '\0');
        unsigned char block[8], theirs[8];
        for (int j = 0; j < 16; ++j)
            key[j] = static_cast<char>(i * 37 + j * 11 + 1);
        for (int j = 0; j < 8; ++j)
            block[j] = theirs[j] = static_cast<unsigned char>(i * 13 + j * 7);
        BlowfishEcb(key, block);
        void* ctx = ssh_blowfish_cbc.make_context();
        const unsigned char iv[8] = {};
        ssh_blowfish_cbc.set_key(ctx, reinterpret_cast<const unsigned char*>(key.data()));
        ssh_blowfish_cbc.set_iv(ctx, iv);
        ssh_blowfish_cbc.encrypt(ctx, theirs, 8);
        ssh_blowfish_cbc.free_context(ctx);
        ASSERT_EQ(Hex(block, 8), Hex(theirs, 8)) << i;
    }
}

TEST(BcryptPbkdf, PublishedVector) {
    unsigned char key[32];
    ASSERT_TRUE(bcrypt_pbkdf("password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, key, 32, 4));
    EXPECT_EQ(Hex(key, 32), "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9");
}

// The key is spread over the blocks, so a longer output is not the shorter one extended.
TEST(BcryptPbkdf, LengthsAndRefusals) {
    unsigned char a[48], b[32];
    const auto* salt = reinterpret_cast<const unsigned char*>("NaCl-salt");
    ASSERT_TRUE(bcrypt_pbkdf("pw", 2, salt, 9, a, sizeof a, 2));
    ASSERT_TRUE(bcrypt_pbkdf("pw", 2, salt, 9, b, sizeof b, 2));
    EXPECT_NE(Hex(a, 32), Hex(b, 32));
    EXPECT_EQ(a[0], b[0]); // byte 0 of block 1 starts both
    EXPECT_FALSE(bcrypt_pbkdf("pw", 2, salt, 9, b, sizeof b, 0));
    EXPECT_FALSE(bcrypt_pbkdf("pw", 2, salt, 0, b, sizeof b, 2));
    EXPECT_FALSE(bcrypt_pbkdf("pw", 2, salt, 9, b, 0, 2));
}

testutil::TempFolder& Folder() {
    static testutil::TempFolder f("kr-key-files");
    return f;
}

ssh_key_path PathOf(const std::string& p) {
    return ssh_key_path_from_text(p.c_str());
}

TEST(KeyFileKind, FromTheFirstBytes) {
    struct Case {
        const char* name;
        std::string content; // empty: no such file
        int kind;
    };
    const std::string pad(40, 'x');
    const Case cases[] = {
        {"missing", "", KEYFILE_UNREADABLE},
        {"short", "-----BEGIN RSA", KEYFILE_NOT_A_KEY},
        {"ssh1", "SSH PRIVATE KEY FILE FORMAT 1.1\n" + pad, KEYFILE_SSH1},
        {"pem", "-----BEGIN RSA PRIVATE KEY-----\n" + pad, KEYFILE_OPENSSH},
        {"openssh", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + pad, KEYFILE_OPENSSH},
        {"sshcom", "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n" + pad, KEYFILE_OTHER_SSH2},
        {"text", "just some words that are no key at all\n", KEYFILE_NOT_A_KEY},
    };
    for (const Case& c : cases) {
        const std::string path = Folder().Path(std::string("kind-") + c.name);
        if (!c.content.empty())
            testutil::WriteAll(path, c.content);
        const ssh_key_path p = PathOf(path);
        EXPECT_EQ(keyfile_detect_type(&p), c.kind) << c.name;
    }
    EXPECT_STREQ(keyfile_type_text(KEYFILE_UNREADABLE), "unable to open file");
    EXPECT_STREQ(keyfile_type_text(KEYFILE_NOT_A_KEY), "not a private key");
    EXPECT_STREQ(keyfile_type_text(KEYFILE_SSH1), "SSH-1 private key");
    EXPECT_STREQ(keyfile_type_text(KEYFILE_OPENSSH), "OpenSSH SSH-2 private key");
    EXPECT_STREQ(keyfile_type_text(17), "INTERNAL ERROR");
}

struct Made {
    std::string path, pub;
};

// A key by ssh-keygen with the extra options (form, cipher, rounds) and passphrase.
Made MakeKey(const std::string& name, const std::string& type, int bits, const std::string& pass,
             const std::vector<std::string>& extra) {
    Made m{Folder().Path(name), Folder().Path(name) + ".pub"};
    ::unlink(m.path.c_str());
    ::unlink(m.pub.c_str());
    std::vector<std::string> argv = {"ssh-keygen",      "-q", "-t",  type, "-N", pass, "-C",
                                     "comment-" + name, "-f", m.path};
    if (bits)
        argv.insert(argv.begin() + 4, {"-b", std::to_string(bits)});
    argv.insert(argv.end(), extra.begin(), extra.end());
    keytest::Run(argv);
    return m;
}

const char* kPass = "Key-Pass-4417";

TEST(KeyFileRead, EveryFormSshKeygenWrites) {
    struct Case {
        const char* name;
        const char* type;
        int bits;
        const char* pass;
        std::vector<std::string> extra;
        const char* comment; // the openssh-key-v1 form keeps it
    };
    const Case cases[] = {
        {"rsa-pem", "rsa", 2048, "", {"-m", "PEM"}, ""},
        {"rsa-pem-enc", "rsa", 2048, kPass, {"-m", "PEM"}, ""},
        {"rsa-pkcs8-enc", "rsa", 2048, kPass, {"-m", "PKCS8"}, ""},
        {"rsa-v1", "rsa", 3072, "", {}, "comment-rsa-v1"},
        {"rsa-v1-enc", "rsa", 2048, kPass, {"-a", "4"}, "comment-rsa-v1-enc"},
        {"rsa-v1-cbc", "rsa", 2048, kPass, {"-a", "2", "-Z", "aes128-cbc"}, "comment-rsa-v1-cbc"},
        {"dsa-pem-enc", "dsa", 1024, kPass, {"-m", "PEM"}, ""},
        {"dsa-v1", "dsa", 1024, "", {}, "comment-dsa-v1"},
        {"dsa-v1-enc", "dsa", 1024, kPass, {"-a", "3", "-Z", "aes192-ctr"}, "comment-dsa-v1-enc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Made m = MakeKey(c.name, c.type, c.bits, c.pass, c.extra);
        const ssh_key_path p = PathOf(m.path);
        EXPECT_EQ(keyfile_detect_type(&p), KEYFILE_OPENSSH);
        keyfile_error e{};
        ssh2_userkey* k = import_foreign_key(&p, c.pass, &e);
        ASSERT_NE(k, nullptr) << e.text;
        EXPECT_STREQ(k->alg->wire_name, std::string(c.type) == "rsa" ? "ssh-rsa" : "ssh-dss");
        EXPECT_STREQ(k->comment, c.comment);
        int len = 0;
        unsigned char* blob = k->alg->write_public(k->data, &len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(blob), static_cast<size_t>(len)),
                  keytest::PublicBlob(m.pub));
        // The key signs, and the public key of the .pub file verifies it.
        const unsigned char data[] = "data to sign";
        int siglen = 0;
        unsigned char* sig = k->alg->make_signature(k->data, data, sizeof data, &siglen);
        ASSERT_NE(sig, nullptr);
        void* pub = k->alg->read_public(blob, len);
        EXPECT_EQ(k->alg->verify(pub, sig, siglen, data, sizeof data), 1);
        k->alg->free_key(pub);
        ssh_free(sig);
        ssh_free(blob);
        ssh2_userkey_free(k);
        if (*c.pass) {
            for (const char* wrong : {"Wrong-Pass", "", static_cast<const char*>(nullptr)}) {
                keyfile_error w{};
                EXPECT_EQ(import_foreign_key(&p, wrong, &w), nullptr);
                EXPECT_EQ(w.reason, KEYFILE_WRONG_PASSPHRASE) << w.text;
                EXPECT_EQ(std::string(w.text).find(kPass), std::string::npos);
            }
        }
    }
}

TEST(KeyFileRead, OtherKeyTypesNameTheSupportedOnes) {
    struct Case {
        const char* name;
        const char* type;
        std::vector<std::string> extra;
        const char* shown;
    };
    const Case cases[] = {
        {"ed25519", "ed25519", {}, "ssh-ed25519"},
        {"ecdsa", "ecdsa", {}, "ecdsa-sha2-nistp256"},
        {"ecdsa-pem", "ecdsa", {"-m", "PEM"}, "ECDSA"},
        {"ed25519-enc", "ed25519", {"-a", "2"}, "ssh-ed25519"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Made m = MakeKey(c.name, c.type, 0,
                               std::string(c.name).find("enc") == std::string::npos ? "" : kPass, c.extra);
        const ssh_key_path p = PathOf(m.path);
        keyfile_error e{};
        EXPECT_EQ(import_foreign_key(&p, kPass, &e), nullptr);
        EXPECT_EQ(e.reason, KEYFILE_UNSUPPORTED_TYPE) << e.text;
        EXPECT_NE(std::string(e.text).find(c.shown), std::string::npos) << e.text;
        EXPECT_NE(std::string(e.text).find("RSA and DSA"), std::string::npos) << e.text;
    }
}

// A damaged file is an error of its own, never a key and never a read past the bytes.
TEST(KeyFileRead, DamagedFilesFail) {
    const Made m = MakeKey("damage-src", "rsa", 2048, "", {});
    const std::string good = testutil::ReadAll(m.path);
    const size_t body = good.find('\n') + 1;
    struct Case {
        const char* what;
        std::string text;
    };
    std::string flipped = good;
    flipped[body + 300] = flipped[body + 300] == 'A' ? 'B' : 'A'; // inside the private numbers
    std::string cut = good.substr(0, body + 200) + "\n-----END OPENSSH PRIVATE KEY-----\n";
    std::string nonsense = "-----BEGIN OPENSSH PRIVATE KEY-----\n!!!!\n-----END OPENSSH PRIVATE KEY-----\n";
    std::string noend = good.substr(0, good.find("-----END"));
    const Case cases[] = {
        {"flipped", flipped},
        {"cut", cut},
        {"nonsense", nonsense},
        {"no end line", noend},
        {"pem garbage", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keyfile_error e{};
        EXPECT_EQ(import_openssh_key_text(reinterpret_cast<const unsigned char*>(c.text.data()),
                                          static_cast<int>(c.text.size()), "", &e),
                  nullptr);
        EXPECT_EQ(e.reason, KEYFILE_LOAD_FAILED) << e.text;
    }
}

} // namespace
