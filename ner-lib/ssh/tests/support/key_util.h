// Keys for the key tests, made by the tests themselves in a temporary folder: RSA and DSA keys
// by ssh-keygen (in PEM form for OpenSSL and in OpenSSH's own form), odd sizes and exponents by
// openssl, each made once per test program. OpenSSL reads the PEM files and is the oracle of
// the signatures; ssh-keygen's own fingerprint is the oracle of the fingerprints.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "portable/tests/support/test_util.h"
#include "ssh/tests/support/ssh_test_util.h"

namespace keytest {

// Runs a program; its standard output goes to the file named by outPath when given.
inline bool Run(const std::vector<std::string>& argv, const std::string& outPath = "") {
    std::string program;
    if (!NerFindProgram(argv[0], program)) {
        ADD_FAILURE() << argv[0] << " is needed to make the test keys (tools/install-deps installs it)";
        return false;
    }
    std::vector<std::string> args = argv;
    args[0] = program;
    NerChildStdio stdio;
    stdio.nullStdin = true;
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    stdio.stderrFd = devnull;
    int out = -1;
    if (!outPath.empty())
        out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    stdio.stdoutFd = out >= 0 ? out : devnull;
    pid_t pid = -1;
    int status = 0;
    const int rc = NerSpawnProgram(args, stdio, false, pid);
    const bool ok = rc == 0 && NerWaitForChild(pid, status) == 0 && NerChildExitCode(status) == 0;
    ::close(devnull);
    if (out >= 0)
        ::close(out);
    EXPECT_TRUE(ok) << "failed: " << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
    return ok;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct KeyFiles {
    std::string pem;     // the private key for OpenSSL
    std::string pub;     // the public key line, when ssh-keygen made it
    std::string openssh; // the private key in OpenSSH's form, when ssh-keygen made it
};

inline testutil::TempFolder& Folder() {
    static testutil::TempFolder s_folder("kr-ssh-keys");
    return s_folder;
}

// type "rsa" or "dsa" from ssh-keygen; "rsa-openssl" from openssl genpkey with the exponent.
inline const KeyFiles& Key(const std::string& type, int bits, int exponent = 65537) {
    static std::map<std::string, KeyFiles> s_keys;
    const std::string tag = type + "-" + std::to_string(bits) + "-" + std::to_string(exponent);
    auto it = s_keys.find(tag);
    if (it != s_keys.end())
        return it->second;
    KeyFiles k;
    const std::string base = Folder().Path(tag);
    if (type == "rsa-openssl") {
        k.pem = base + ".pem";
        Run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits),
             "-pkeyopt", "rsa_keygen_pubexp:" + std::to_string(exponent), "-out", k.pem});
    } else {
        k.pem = base;
        Run({"ssh-keygen", "-q", "-t", type, "-b", std::to_string(bits), "-N", "", "-m", "PEM", "-C",
             "test-key", "-f", k.pem});
        k.pub = base + ".pub";
        k.openssh = base + "-openssh";
        // The same key in OpenSSH's own form: a copy converted in place.
        testutil::WriteAll(k.openssh, testutil::ReadAll(k.pem));
        ::chmod(k.openssh.c_str(), 0600);
        Run({"ssh-keygen", "-q", "-p", "-N", "", "-P", "", "-f", k.openssh});
    }
    return s_keys[tag] = k;
}

inline Pkey LoadPem(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path;
        return Pkey();
    }
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EXPECT_NE(k, nullptr) << path;
    return Pkey(k);
}

inline sshtest::Bn Param(EVP_PKEY* k, const char* name) {
    BIGNUM* b = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(k, name, &b), 1) << name;
    return sshtest::Bn(b);
}

inline std::string Base64Decode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return "";
    size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=')
        ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// The public blob of a key line "type base64 comment".
inline std::string PublicBlob(const std::string& pubPath) {
    const std::string line = testutil::ReadAll(pubPath);
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a + 1);
    return Base64Decode(line.substr(a + 1, b - a - 1));
}

// The private section of an unencrypted OpenSSH key file, from behind its key type string:
// the numbers in OpenSSH's order, then the comment and the padding.
inline std::string OpensshPrivateNumbers(const std::string& path) {
    std::string text = testutil::ReadAll(path);
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----",
                      end = "-----END OPENSSH PRIVATE KEY-----";
    const size_t a = text.find(begin), b = text.find(end);
    if (a == std::string::npos || b == std::string::npos) {
        ADD_FAILURE() << path << " is not an OpenSSH key file";
        return "";
    }
    std::string b64;
    for (char c : text.substr(a + begin.size(), b - a - begin.size()))
        if (c != '\n' && c != '\r')
            b64 += c;
    const std::string raw = Base64Decode(b64);
    size_t at = std::string("openssh-key-v1").size() + 1;
    auto u32 = [&](size_t pos) {
        return static_cast<uint32_t>(static_cast<unsigned char>(raw[pos])) << 24 |
               static_cast<uint32_t>(static_cast<unsigned char>(raw[pos + 1])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(raw[pos + 2])) << 8 |
               static_cast<unsigned char>(raw[pos + 3]);
    };
    auto skipString = [&]() { at += 4 + u32(at); };
    skipString(); // cipher "none"
    skipString(); // kdf "none"
    skipString(); // kdf options
    at += 4;      // one key
    skipString(); // the public blob
    const uint32_t privLen = u32(at);
    std::string priv = raw.substr(at + 4, privLen);
    size_t p = 8; // the two check numbers
    const uint32_t typeLen = static_cast<uint32_t>(static_cast<unsigned char>(priv[p])) << 24 |
                             static_cast<uint32_t>(static_cast<unsigned char>(priv[p + 1])) << 16 |
                             static_cast<uint32_t>(static_cast<unsigned char>(priv[p + 2])) << 8 |
                             static_cast<unsigned char>(priv[p + 3]);
    p += 4 + typeLen;
    return priv.substr(p);
}

// ssh-keygen's MD5 fingerprint of the public key file, as colon-separated hexadecimal pairs.
inline std::string KeygenMd5(const std::string& pubPath) {
    const std::string out = Folder().Path("fingerprint.txt");
    Run({"ssh-keygen", "-l", "-E", "md5", "-f", pubPath}, out);
    const std::string line = testutil::ReadAll(out);
    const size_t a = line.find("MD5:");
    return a == std::string::npos ? "" : line.substr(a + 4, 47);
}

// OpenSSL's signature of the data with the key under the digest (DER for DSA).
inline std::string OpensslSign(EVP_PKEY* k, const EVP_MD* md, const std::string& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    std::string sig;
    if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, k) == 1 &&
        EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()) ==
            1) {
        sig.resize(n);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        sig.resize(n);
    }
    EVP_MD_CTX_free(ctx);
    EXPECT_FALSE(sig.empty());
    return sig;
}

inline bool OpensslVerify(EVP_PKEY* k, const EVP_MD* md, const std::string& data, const std::string& sig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, k) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

inline std::string Ssh2String(const std::string& s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           s;
}

inline std::string Ssh2Mpint(const BIGNUM* b) {
    std::string bytes(static_cast<size_t>(BN_num_bytes(b)), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(bytes.data()));
    if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80))
        bytes.insert(bytes.begin(), '\0');
    return Ssh2String(bytes);
}

} // namespace keytest
