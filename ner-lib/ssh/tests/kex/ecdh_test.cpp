// The curve agreements: for each curve, the secret from a key here and a key of OpenSSL's
// equals OpenSSL's own derivation from the other side; public values have their encodings;
// peer values that are no point of the curve, or of small order, give no secret.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>

#include "ssh/base/ssh-memory.h"
#include "ssh/kex/ecdh.h"
#include "ssh/tests/support/ssh_test_util.h"

using sshtest::Num;

namespace {

// A null group is the sign by which the helpers and tests below tell X25519 from the NIST curves,
// so a new row must keep to it.
struct Curve {
    const kex_alg* kex;
    const char* type;  // for OpenSSL's key generation
    const char* group; // null for X25519
    int publicLen;
};

// An X25519 value is 32 bare bytes. A NIST point is one format byte and two coordinates: 1 + 2 *
// 32 = 65 for P-256, and 1 + 2 * 66 = 133 for P-521, whose 521 bits round up to 66 bytes.
const Curve kCurves[] = {
    {&ssh_ec_kex_curve25519, "X25519", nullptr, 32},
    {&ssh_ec_kex_nistp256, "EC", "P-256", 65},
    {&ssh_ec_kex_nistp384, "EC", "P-384", 97},
    {&ssh_ec_kex_nistp521, "EC", "P-521", 133},
};

// The caller owns the new key and must free it.
EVP_PKEY* OpensslKey(const Curve& c) {
    return c.group ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.group)
                   : EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
}

// Either branch asks twice, first without a buffer to learn the size and then to fill a string of
// that size. The flag must fit the key: true for X25519, false for the NIST curves.
std::string PublicOf(EVP_PKEY* k, bool raw) {
    size_t n = 0;
    std::string out;
    if (raw) {
        EVP_PKEY_get_raw_public_key(k, nullptr, &n);
        out.resize(n);
        EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(out.data()), &n);
    } else {
        EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &n);
        out.resize(n);
        EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                        reinterpret_cast<unsigned char*>(out.data()), n, &n);
    }
    return out;
}

// OpenSSL's derivation with its key and our public value.
std::string OpensslDerive(const Curve& c, EVP_PKEY* mine, const std::string& peerPublic) {
    EVP_PKEY* peer = nullptr;
    if (!c.group) {
        peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(peerPublic.data()),
                                           peerPublic.size());
    } else {
        peer = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC",
                                 c.group); // a key of the right group to put the point in
        // This replaces the generated public point with the one from our side, while the key keeps
        // its group.
        EVP_PKEY_set1_encoded_public_key(peer, reinterpret_cast<const unsigned char*>(peerPublic.data()),
                                         peerPublic.size());
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, mine, nullptr);
    // 80 bytes are room enough for the longest secret here, the 66 bytes of P-521. n goes in as
    // the room and comes back as the length written.
    std::string out(80, '\0');
    size_t n = out.size();
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer);
    EXPECT_EQ(EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), &n), 1);
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    return out;
}

TEST(SshEcdh, SecretsAgreeWithOpenSsl) {
    for (const Curve& c : kCurves) {
        // Both sides get new keys in every trial, so agreement does not rest on one lucky pair.
        for (int trial = 0; trial < 5; ++trial) {
            ecdh_key* mine = ecdh_new_key(c.kex);
            ASSERT_NE(mine, nullptr) << c.kex->name;
            int len = 0;
            const std::string pub = sshtest::Take(ecdh_public_bytes(mine, &len), len);
            ASSERT_EQ(static_cast<int>(pub.size()), c.publicLen) << c.kex->name;
            if (c.group) {
                // The byte 04 announces an uncompressed point, with both coordinates following in
                // full.
                EXPECT_EQ(pub[0], '\x04');
            }
            EVP_PKEY* theirs = OpensslKey(c);
            const std::string theirPub = PublicOf(theirs, c.group == nullptr);
            Num k(ecdh_shared_secret(mine, reinterpret_cast<const unsigned char*>(theirPub.data()),
                                     static_cast<int>(theirPub.size())));
            ASSERT_TRUE(k) << c.kex->name;
            // Each side uses its own private key and the other's public value. The results are
            // compared as numbers, so leading zero bytes in OpenSSL's fixed-length output make no
            // difference.
            EXPECT_EQ(sshtest::ToHex(k), sshtest::ToHex(sshtest::FromBytes(OpensslDerive(c, theirs, pub))))
                << c.kex->name;
            EVP_PKEY_free(theirs);
            ecdh_free_key(mine);
        }
    }
}

TEST(SshEcdh, InvalidPeerValuesGiveNoSecret) {
    for (const Curve& c : kCurves) {
        ecdh_key* mine = ecdh_new_key(c.kex);
        EVP_PKEY* theirs = OpensslKey(c);
        const std::string good = PublicOf(theirs, c.group == nullptr);
        // One byte short, one byte too long, and nothing at all: these fail on length for every
        // curve. For the NIST curves the first also loses its format byte.
        std::vector<std::string> bad = {good.substr(1), good + "x", ""};
        if (c.group) {
            std::string offCurve = good;
            // The last byte is the low end of y. An x on the curve has only the two values y and p
            // - y, so moving y by one leaves the curve, but for a negligible chance.
            offCurve.back() = static_cast<char>(offCurve.back() ^ 1);
            bad.push_back(offCurve);
            std::string compressed = good;
            // The byte 02 announces a point given by x alone, which would be 33 bytes for P-256,
            // yet the value keeps its full 65.
            compressed[0] = '\x02';
            bad.push_back(compressed);
            // Right length and format byte, but the point (0, 0), which does not satisfy the
            // equation of any of these curves.
            bad.push_back("\x04" + std::string(good.size() - 1, '\0'));
        } else {
            // Points of small order make the X25519 result all zeros.
            bad.push_back(std::string(32, '\0'));
            // X25519 numbers are little-endian, so a leading 01 is the coordinate 1, and the entry
            // before it is 0.
            bad.push_back(std::string("\x01") + std::string(31, '\0'));
        }
        for (const std::string& b : bad) {
            // A heap copy of exactly this length lets a memory checker notice a read past the end,
            // which spare room in a string could hide.
            std::vector<unsigned char> exact(b.begin(), b.end());
            EXPECT_FALSE(Num(ecdh_shared_secret(mine, exact.data(), static_cast<int>(exact.size()))))
                << c.kex->name;
        }
        EVP_PKEY_free(theirs);
        ecdh_free_key(mine);
    }
    // The record is a valid key exchange method, but of the classic Diffie-Hellman kind, and must
    // give null rather than a key.
    EXPECT_EQ(ecdh_new_key(&ssh_diffiehellman_group14_sha256), nullptr) << "not a curve";
}

// The names are compared as text when the two sides negotiate, so one changed letter would stop a
// method from being chosen. The hash is tied to the curve too: both sides must use the same one to
// reach the same exchange hash.
TEST(SshEcdh, CurveRecords) {
    EXPECT_STREQ(ssh_ec_kex_curve25519.name, "curve25519-sha256@libssh.org");
    EXPECT_EQ(ssh_ec_kex_curve25519.hash, &hash_alg_sha256);
    EXPECT_STREQ(ssh_ec_kex_nistp256.name, "ecdh-sha2-nistp256");
    EXPECT_EQ(ssh_ec_kex_nistp256.hash, &hash_alg_sha256);
    EXPECT_STREQ(ssh_ec_kex_nistp384.name, "ecdh-sha2-nistp384");
    EXPECT_EQ(ssh_ec_kex_nistp384.hash, &hash_alg_sha384);
    EXPECT_STREQ(ssh_ec_kex_nistp521.name, "ecdh-sha2-nistp521");
    EXPECT_EQ(ssh_ec_kex_nistp521.hash, &hash_alg_sha512);
}

} // namespace
