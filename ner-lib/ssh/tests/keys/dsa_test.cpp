// DSA: a key made by ssh-keygen; the deterministic signatures made here verify with OpenSSL and
// repeat, OpenSSL's verify here in both blob forms; blobs, fingerprint (ssh-keygen's as the
// oracle), the private key checks and the OpenSSH order.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/keys/dsa.h"
#include "ssh/keys/key-blob.h"
#include "ssh/tests/support/key_util.h"

using keytest::Param;
using keytest::Ssh2Mpint;
using keytest::Ssh2String;
using sshtest::Num;
using sshtest::Take;
using sshtest::TakeText;

namespace {

using sshtest::U;

struct KeyPtr {
    dsa_key* k;
    ~KeyPtr() { dss_free_key(k); }
    dsa_key* operator->() const { return k; }
    operator dsa_key*() const { return k; }
};

struct Material {
    keytest::Pkey pk;
    std::string pub, priv; // the public blob and mpint x
};

Material Load() {
    Material m;
    m.pk = keytest::LoadPem(keytest::Key("dsa", 1024).pem);
    EVP_PKEY* k = m.pk.get();
    m.pub = Ssh2String("ssh-dss") + Ssh2Mpint(Param(k, OSSL_PKEY_PARAM_FFC_P).get()) +
            Ssh2Mpint(Param(k, OSSL_PKEY_PARAM_FFC_Q).get()) +
            Ssh2Mpint(Param(k, OSSL_PKEY_PARAM_FFC_G).get()) +
            Ssh2Mpint(Param(k, OSSL_PKEY_PARAM_PUB_KEY).get());
    m.priv = Ssh2Mpint(Param(k, OSSL_PKEY_PARAM_PRIV_KEY).get());
    return m;
}

// r and s of a blob (either form) as OpenSSL's DER signature.
std::string Der(const std::string& blob) {
    const std::string rs = blob.size() == 40 ? blob : blob.substr(blob.size() - 40);
    DSA_SIG* sig = DSA_SIG_new();
    DSA_SIG_set0(sig, BN_bin2bn(U(rs), 20, nullptr), BN_bin2bn(U(rs) + 20, 20, nullptr));
    unsigned char* der = nullptr;
    const int n = i2d_DSA_SIG(sig, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    DSA_SIG_free(sig);
    return out;
}

// OpenSSL's DER signature as the 40 bytes of r and s.
std::string Raw(const std::string& der) {
    const unsigned char* p = U(der);
    DSA_SIG* sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    const BIGNUM *r = nullptr, *s = nullptr;
    DSA_SIG_get0(sig, &r, &s);
    std::string out(40, '\0');
    BN_bn2binpad(r, reinterpret_cast<unsigned char*>(out.data()), 20);
    BN_bn2binpad(s, reinterpret_cast<unsigned char*>(out.data()) + 20, 20);
    DSA_SIG_free(sig);
    return out;
}

int Verify(dsa_key* key, const std::string& sig, const std::string& data) {
    return hostkey_alg_dss.verify(key, U(sig), static_cast<int>(sig.size()), U(data),
                                  static_cast<int>(data.size()));
}

TEST(SshDss, DeterministicSignaturesAgreeWithOpenSsl) {
    Material m = Load();
    KeyPtr key{dss_read_private(U(m.pub), static_cast<int>(m.pub.size()), U(m.priv),
                                static_cast<int>(m.priv.size()))};
    ASSERT_NE(key.k, nullptr);
    sshtest::Rng rng(186);
    bool paddedSeen = false;
    // The key is made anew for each run, so which signature comes out short is left to chance
    // (about one in 128): the signing goes on past 400 until one has, within a bound that a
    // working signer misses about once in e^39 runs.
    for (int trial = 0; trial < 400 || (!paddedSeen && trial < 5000); ++trial) {
        const std::string data = rng.Bytes(static_cast<size_t>(rng.Below(300)));
        int n = 0;
        const std::string sig =
            Take(hostkey_alg_dss.make_signature(key, U(data), static_cast<int>(data.size()), &n), n);
        ASSERT_EQ(sig.size(), 55u);
        EXPECT_EQ(sig.substr(0, 15), Ssh2String("ssh-dss") + std::string("\0\0\0\x28", 4));
        if (trial < 40 || sig[15] == 0 || sig[35] == 0) {
            // r or s below 2^152 is written with its leading zero byte; OpenSSL checks it.
            paddedSeen |= sig[15] == 0 || sig[35] == 0;
            EXPECT_TRUE(keytest::OpensslVerify(m.pk.get(), EVP_sha1(), data, Der(sig)));
            EXPECT_EQ(Verify(key, sig, data), 1);
        }
        if (trial < 5) {
            EXPECT_EQ(
                Take(hostkey_alg_dss.make_signature(key, U(data), static_cast<int>(data.size()), &n), n), sig)
                << "the same key and data give the same signature";
        }
    }
    EXPECT_TRUE(paddedSeen) << "about one signature in 128 has a short r or s";
}

TEST(SshDss, OpenSslSignaturesVerifyInBothForms) {
    Material m = Load();
    KeyPtr key{dss_read_public(U(m.pub), static_cast<int>(m.pub.size()))};
    ASSERT_NE(key.k, nullptr);
    sshtest::Rng rng(40);
    for (int trial = 0; trial < 20; ++trial) {
        const std::string data = rng.Bytes(static_cast<size_t>(rng.Below(500)));
        const std::string raw = Raw(keytest::OpensslSign(m.pk.get(), EVP_sha1(), data));
        EXPECT_EQ(Verify(key, raw, data), 1);
        EXPECT_EQ(Verify(key, Ssh2String("ssh-dss") + Ssh2String(raw), data), 1);
        // The length inside the wrapped form is not examined.
        EXPECT_EQ(Verify(key, Ssh2String("ssh-dss") + std::string("\0\0\0\x07", 4) + raw, data), 1);
        EXPECT_EQ(Verify(key, raw, data + "!"), 0);
        std::string bad = raw;
        bad[10] ^= 1;
        EXPECT_EQ(Verify(key, bad, data), 0);
    }
    const std::string data = "data";
    const std::string raw = Raw(keytest::OpensslSign(m.pk.get(), EVP_sha1(), data));
    EXPECT_EQ(Verify(key, raw.substr(0, 20) + std::string(20, '\0'), data), 0) << "s of zero";
    EXPECT_EQ(Verify(key, Ssh2String("ssh-dss") + std::string(4, '\0') + raw.substr(0, 39), data), 0);
    EXPECT_EQ(Verify(key, Ssh2String("ssh-rsa") + Ssh2String(raw), data), 0);
    EXPECT_EQ(Verify(key, raw.substr(0, 39), data), 0);
}

TEST(SshDss, BlobsTextAndFingerprint) {
    const keytest::KeyFiles& files = keytest::Key("dsa", 1024);
    const std::string pub = keytest::PublicBlob(files.pub);
    KeyPtr key{dss_read_public(U(pub), static_cast<int>(pub.size()))};
    ASSERT_NE(key.k, nullptr);
    int n = 0;
    EXPECT_EQ(Take(dss_write_public(key, &n), n), pub);
    EXPECT_EQ(dss_public_bits(U(pub), static_cast<int>(pub.size())), 1024);
    EXPECT_EQ(bignum_bit_length(key->q), 160);
    const std::string fp = TakeText(dss_key_fingerprint(key));
    EXPECT_EQ(fp, "ssh-dss 1024 " + keytest::KeygenMd5(files.pub));
    EXPECT_EQ(TakeText(dss_key_text(key)), "0x" + sshtest::ToHex(key->p) + ",0x" + sshtest::ToHex(key->q) +
                                               ",0x" + sshtest::ToHex(key->g) + ",0x" +
                                               sshtest::ToHex(key->y));
    for (size_t cut = 0; cut < pub.size(); ++cut) {
        std::vector<unsigned char> exact(pub.begin(), pub.begin() + static_cast<long>(cut));
        EXPECT_EQ(dss_read_public(exact.data(), static_cast<int>(cut)), nullptr) << cut;
        EXPECT_EQ(dss_public_bits(exact.data(), static_cast<int>(cut)), -1);
    }
    EXPECT_EQ(dss_read_public(U(Ssh2String("ssh-dssX") + pub.substr(11)), static_cast<int>(pub.size()) + 1),
              nullptr);
    // A g whose first byte has its top bit set is a negative number: refused.
    const Material m = Load();
    const std::string negative =
        Ssh2String("ssh-dss") + Ssh2Mpint(Param(m.pk.get(), OSSL_PKEY_PARAM_FFC_P).get()) +
        Ssh2Mpint(Param(m.pk.get(), OSSL_PKEY_PARAM_FFC_Q).get()) + Ssh2String(std::string("\x80\x01", 2)) +
        Ssh2Mpint(Param(m.pk.get(), OSSL_PKEY_PARAM_PUB_KEY).get());
    EXPECT_EQ(dss_read_public(U(negative), static_cast<int>(negative.size())), nullptr);
}

TEST(SshDss, PrivateBlobChecks) {
    Material m = Load();
    auto Read = [&](const std::string& priv) {
        return KeyPtr{dss_read_private(U(m.pub), static_cast<int>(m.pub.size()), U(priv),
                                       static_cast<int>(priv.size()))};
    };
    KeyPtr plain = Read(m.priv);
    ASSERT_NE(plain.k, nullptr);
    int n = 0;
    EXPECT_EQ(Take(dss_write_private(plain, &n), n), m.priv);
    // The 20-byte check string: the SHA-1 of p, q and g as mpints.
    sha1_state s;
    sha1_begin(&s);
    sha1_add_mpint(&s, plain->p);
    sha1_add_mpint(&s, plain->q);
    sha1_add_mpint(&s, plain->g);
    unsigned char digest[20];
    sha1_finish(&s, digest);
    const std::string check(reinterpret_cast<char*>(digest), 20);
    EXPECT_NE(Read(m.priv + Ssh2String(check)).k, nullptr);
    std::string wrong = check;
    wrong[0] ^= 1;
    EXPECT_EQ(Read(m.priv + Ssh2String(wrong)).k, nullptr);
    // An x that does not give y.
    Num x2(bignum_add_uint(plain->x, 1));
    std::string other(static_cast<size_t>(bignum_ssh2_size(x2)), '\0');
    bignum_write_ssh2(reinterpret_cast<unsigned char*>(other.data()), x2);
    EXPECT_EQ(Read(other).k, nullptr);
    EXPECT_EQ(Read("").k, nullptr);
}

TEST(SshDss, OpensshOrderOfTheKeygenFile) {
    const keytest::KeyFiles& files = keytest::Key("dsa", 1024);
    keytest::Pkey pk = keytest::LoadPem(files.pem);
    const std::string numbers = keytest::OpensshPrivateNumbers(files.openssh);
    const unsigned char* at = U(numbers);
    int left = static_cast<int>(numbers.size());
    KeyPtr key{static_cast<dsa_key*>(hostkey_alg_dss.read_openssh(&at, &left))};
    ASSERT_NE(key.k, nullptr);
    EXPECT_EQ(sshtest::ToHex(key->x), sshtest::BnHex(Param(pk.get(), OSSL_PKEY_PARAM_PRIV_KEY).get()));
    const int used = static_cast<int>(numbers.size()) - left;
    std::vector<unsigned char> out(static_cast<size_t>(used));
    EXPECT_EQ(hostkey_alg_dss.write_openssh(key, out.data(), used), used);
    EXPECT_EQ(std::string(out.begin(), out.end()), numbers.substr(0, static_cast<size_t>(used)));
    const std::string data = "signed by the file's key";
    int n = 0;
    const std::string sig =
        Take(hostkey_alg_dss.make_signature(key, U(data), static_cast<int>(data.size()), &n), n);
    EXPECT_TRUE(keytest::OpensslVerify(pk.get(), EVP_sha1(), data, Der(sig)));
}

} // namespace

namespace {

// A nonce that is zero modulo q has no inverse: no signature is made rather than a wrong one.
// A toy q of 2 makes that happen for about half the messages.
TEST(SshDss, NonceWithoutAnInverseGivesNoSignature) {
    dsa_key key{};
    key.p = bignum_from_uint32(7);
    key.q = bignum_from_uint32(2);
    key.g = bignum_from_uint32(6);
    key.x = bignum_from_uint32(1);
    key.y = bignum_from_uint32(6);
    int none = 0, made = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string data = "message " + std::to_string(i);
        int n = 0;
        unsigned char* sig = dss_sign_deterministic(&key, U(data), static_cast<int>(data.size()), &n);
        if (sig) {
            ++made;
        } else {
            ++none;
        }
        ssh_free(sig);
    }
    EXPECT_GT(none, 0);
    EXPECT_GT(made, 0);
    for (bignum_t* b : {&key.p, &key.q, &key.g, &key.x, &key.y})
        bignum_free(*b);
}

} // namespace
