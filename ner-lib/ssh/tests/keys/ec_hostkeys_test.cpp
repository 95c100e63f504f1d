// The host keys of the curves, with OpenSSL as the oracle: keys it makes, read from the blobs a
// server sends; signatures it makes over an exchange hash verify, and one over other bytes, of
// another key or of another kind does not; blobs that lie (truncated, a point off its curve, a
// compressed point, another curve's name) give no key; the stored text reads back to the blob.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/keys/hostkey-alg.h"
#include "ssh/tests/support/key_util.h"

using keytest::Pkey;
using keytest::Ssh2Mpint;
using keytest::Ssh2String;

namespace {

struct Kind {
    const hostkey_alg* alg;
    const char* curve; // ECDSA: the blob's curve name and OpenSSL's group; null: Ed25519
    const char* group;
    const EVP_MD* (*digest)();
};

const Kind kKinds[] = {
    {&hostkey_alg_ed25519, nullptr, nullptr, nullptr},
    {&hostkey_alg_ecdsa_nistp256, "nistp256", "P-256", &EVP_sha256},
    {&hostkey_alg_ecdsa_nistp384, "nistp384", "P-384", &EVP_sha384},
    {&hostkey_alg_ecdsa_nistp521, "nistp521", "P-521", &EVP_sha512},
};

Pkey NewKey(const Kind& k) {
    EVP_PKEY* key = k.curve == nullptr ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                       : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", k.group);
    return Pkey(key);
}

// The point as the server sends it: Ed25519's 32 bytes, ECDSA's uncompressed point.
std::string Point(const Kind& k, EVP_PKEY* key) {
    std::string point(200, '\0');
    size_t n = point.size();
    if (k.curve == nullptr)
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(point.data()), &n), 1);
    else
        EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY,
                                                  reinterpret_cast<unsigned char*>(point.data()), n, &n),
                  1);
    point.resize(n);
    return point;
}

std::string PublicBlob(const Kind& k, const std::string& point) {
    std::string blob = Ssh2String(k.alg->wire_name);
    if (k.curve != nullptr)
        blob += Ssh2String(k.curve);
    return blob + Ssh2String(point);
}

// The server's signature blob over the data.
std::string Signature(const Kind& k, EVP_PKEY* key, const std::string& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, k.digest != nullptr ? k.digest() : nullptr, nullptr, key), 1);
    EXPECT_EQ(
        EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()),
        1);
    std::string sig(n, '\0');
    EXPECT_EQ(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1);
    sig.resize(n);
    EVP_MD_CTX_free(ctx);
    if (k.curve == nullptr)
        return Ssh2String(k.alg->wire_name) + Ssh2String(sig);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
    ECDSA_SIG* pair = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    const std::string numbers = Ssh2Mpint(ECDSA_SIG_get0_r(pair)) + Ssh2Mpint(ECDSA_SIG_get0_s(pair));
    ECDSA_SIG_free(pair);
    return Ssh2String(k.alg->wire_name) + Ssh2String(numbers);
}

const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

int Verify(const Kind& k, const std::string& blob, const std::string& sig, const std::string& data) {
    void* key = k.alg->read_public(U(blob), static_cast<int>(blob.size()));
    if (key == nullptr)
        return -1;
    const int ok =
        k.alg->verify(key, U(sig), static_cast<int>(sig.size()), U(data), static_cast<int>(data.size()));
    k.alg->free_key(key);
    return ok;
}

} // namespace

TEST(CurveHostKeys, SignaturesOfTheServersKeyVerify) {
    const std::string hash(32, '\x5a'), other(32, '\x5b');
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.alg->wire_name);
        Pkey key = NewKey(k), stranger = NewKey(k);
        ASSERT_TRUE(key && stranger);
        const std::string blob = PublicBlob(k, Point(k, key.get()));
        const std::string sig = Signature(k, key.get(), hash);
        EXPECT_EQ(Verify(k, blob, sig, hash), 1);
        EXPECT_EQ(Verify(k, blob, sig, other), 0) << "the signature of other bytes";
        EXPECT_EQ(Verify(k, blob, Signature(k, stranger.get(), hash), hash), 0) << "another key's signature";
        std::string flipped = sig;
        flipped[flipped.size() - 3] ^= 0x01;
        EXPECT_EQ(Verify(k, blob, flipped, hash), 0);
        EXPECT_EQ(Verify(k, blob, sig.substr(0, sig.size() - 1), hash), 0) << "a cut signature";
        // The signature of another kind's name is not this kind's.
        const std::string renamed = Ssh2String("ssh-rsa") + sig.substr(4 + std::strlen(k.alg->wire_name));
        EXPECT_EQ(Verify(k, blob, renamed, hash), 0);
        EXPECT_EQ(k.alg->public_bits(U(blob), static_cast<int>(blob.size())),
                  k.curve == nullptr ? 256 : std::stoi(std::string(k.curve).substr(5)));
    }
}

TEST(CurveHostKeys, BlobsThatLieGiveNoKey) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.alg->wire_name);
        Pkey key = NewKey(k);
        const std::string point = Point(k, key.get());
        const std::string blob = PublicBlob(k, point);
        std::vector<std::string> lies = {
            blob.substr(0, blob.size() - 1), // cut short
            blob + "x",                      // bytes after the point
            PublicBlob(k, point.substr(1)),  // a point of the wrong length
            Ssh2String("ssh-rsa") + blob.substr(4 + std::strlen(k.alg->wire_name)), // another kind's name
            std::string(),
        };
        if (k.curve != nullptr) {
            std::string off = point;
            off[off.size() - 1] ^= 0x01; // y no longer matches x: off the curve
            lies.push_back(PublicBlob(k, off));
            std::string compressed = point;
            compressed[0] = 0x02;
            lies.push_back(PublicBlob(k, compressed));
            const Kind& other = &k == &kKinds[1] ? kKinds[2] : kKinds[1];
            lies.push_back(Ssh2String(k.alg->wire_name) + Ssh2String(other.curve) + Ssh2String(point));
        }
        for (size_t i = 0; i < lies.size(); ++i) {
            void* got = k.alg->read_public(U(lies[i]), static_cast<int>(lies[i].size()));
            EXPECT_EQ(got, nullptr) << "lie " << i;
            if (got != nullptr)
                k.alg->free_key(got);
        }
    }
}

// The text the host-key store keeps reads back to the server's blob; one of another kind or
// that names no key of the kind does not.
TEST(CurveHostKeys, TheStoredTextNamesTheBlob) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.alg->wire_name);
        Pkey key = NewKey(k);
        const std::string blob = PublicBlob(k, Point(k, key.get()));
        void* parsed = k.alg->read_public(U(blob), static_cast<int>(blob.size()));
        ASSERT_NE(parsed, nullptr);
        char* text = k.alg->key_text(parsed);
        int len = 0;
        unsigned char* back = k.alg->write_public(parsed, &len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<size_t>(len)), blob);
        ssh_free(back);
        unsigned char* stored = nullptr;
        ASSERT_TRUE(hostkey_curve_blob_from_text(k.alg->short_name, text, &stored, &len));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), static_cast<size_t>(len)), blob);
        ssh_free(stored);
        EXPECT_FALSE(hostkey_curve_blob_from_text("rsa2", text, &stored, &len));
        const Kind& other = &k == &kKinds[0] ? kKinds[1] : kKinds[0];
        EXPECT_FALSE(hostkey_curve_blob_from_text(other.alg->short_name, text, &stored, &len));
        EXPECT_FALSE(hostkey_curve_blob_from_text(k.alg->short_name, "not base64!", &stored, &len));
        char* fingerprint = k.alg->fingerprint_text(parsed);
        EXPECT_EQ(std::string(fingerprint).rfind(std::string(k.alg->wire_name) + " ", 0), 0u) << fingerprint;
        ssh_free(fingerprint);
        ssh_free(text);
        k.alg->free_key(parsed);
    }
}
