// The Diffie-Hellman group state: the fixed groups are RFC 2409's and RFC 3526's primes (OpenSSL
// has them too), the secret exponents have the sizes asked for, e and K agree with OpenSSL's
// own DH derivation over the same keys, and a server's f outside 1 < f < p - 1 gives no secret.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>

#include "ssh/kex/dh.h"
#include "ssh/tests/support/ssh_test_util.h"

using sshtest::Bn;
using sshtest::BnHex;
using sshtest::Num;
using sshtest::ToBN;
using sshtest::ToHex;

namespace {

// Frees the state when the scope ends, also when a failed ASSERT leaves the test early. It must
// not be copied, because both copies would free the same state.
struct DhPtr {
    dh_state* s;
    ~DhPtr() { dh_free(s); }
    dh_state* operator->() const { return s; }
};

TEST(SshDh, FixedGroupsAreThePublishedOnes) {
    const struct {
        const kex_alg* kex;
        BIGNUM* (*prime)(BIGNUM*);
        int bits;
        const char* group;
        const hash_alg* hash;
    } groups[] = {
        {&ssh_diffiehellman_group1_sha1, BN_get_rfc2409_prime_1024, 1024, "group1", &hash_alg_sha1},
        {&ssh_diffiehellman_group14_sha1, BN_get_rfc3526_prime_2048, 2048, "group14", &hash_alg_sha1},
        {&ssh_diffiehellman_group14_sha256, BN_get_rfc3526_prime_2048, 2048, "group14", &hash_alg_sha256},
        {&ssh_diffiehellman_group16_sha512, BN_get_rfc3526_prime_4096, 4096, "group16", &hash_alg_sha512},
        {&ssh_diffiehellman_group18_sha512, BN_get_rfc3526_prime_8192, 8192, "group18", &hash_alg_sha512},
    };
    for (const auto& g : groups) {
        DhPtr dh{dh_group_from_kex(g.kex)};
        // Given a null argument, OpenSSL's function allocates a new number, which the Bn then
        // holds.
        Bn p(g.prime(nullptr));
        EXPECT_EQ(ToHex(dh->p), BnHex(p.get())) << g.kex->name;
        EXPECT_EQ(ToHex(dh->g), "2");
        EXPECT_EQ(bignum_bit_length(dh->p), g.bits);
        // q is one bit shorter than p, as (p - 1) / 2 is: 2047 bits for the 2048-bit group. The
        // mask must have the same length as q.
        EXPECT_EQ(bignum_bit_length(dh->q), g.bits - 1);
        EXPECT_EQ(bignum_bit_length(dh->qmask), g.bits - 1);
        EXPECT_STREQ(g.kex->group_name, g.group);
        EXPECT_EQ(g.kex->hash, g.hash);
    }
    // The group exchange methods have no fixed group to point to, since their p and g come from
    // the server during the exchange.
    EXPECT_EQ(ssh_diffiehellman_gex_sha256.pdata, nullptr);
    EXPECT_EQ(ssh_diffiehellman_gex_sha1.hash, &hash_alg_sha1);
}

TEST(SshDh, SecretExponentSizes) {
    ssh_random_pool pool;
    DhPtr dh{dh_group_from_kex(&ssh_diffiehellman_group14_sha256)};
    for (int trial = 0; trial < 4; ++trial) {
        // Each call on the same state draws a new x. A generator that left the top bit to chance
        // would set it in all four trials only about once in 16 runs.
        dh_make_public(dh.s, 256, &pool);
        EXPECT_EQ(bignum_bit_length(dh->x), 257) << "nbits + 1 bits, the top one set";
    }
    DhPtr small{dh_group_from_kex(&ssh_diffiehellman_group1_sha1)};
    // This group's q has 1023 bits, so 2000 is more than it can satisfy, while 0 asks for no
    // particular size.
    for (int nbits : {0, 2000}) {
        // Without nbits, and with more than q has: a random value below q.
        dh_make_public(small.s, nbits, &pool);
        EXPECT_GT(bignum_compare(small->x, bignum_one), 0);
        EXPECT_LT(bignum_compare(small->x, small->q), 0);
        EXPECT_LE(bignum_bit_length(small->x), bignum_bit_length(small->q));
        // With a q of 1023 bits, a random x of 900 bits or fewer turns up about once in 2^123
        // draws.
        EXPECT_GT(bignum_bit_length(small->x), 900) << "random below q, so almost always near its size";
    }
}

// OpenSSL's DH derivation of our private x with the peer's public value.
std::string OpensslDerive(bignum_t p, bignum_t g, bignum_t x, bignum_t peer) {
    // The parameter builder keeps pointers to these numbers until it is turned into parameters, so
    // they must stay alive until both sets are built.
    Bn P = ToBN(p), G = ToBN(g), X = ToBN(x), Y = ToBN(peer);
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_P, P.get());
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_G, G.get());
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PRIV_KEY, X.get());
    OSSL_PARAM* mine = OSSL_PARAM_BLD_to_param(b);
    OSSL_PARAM_BLD_free(b);
    // The second set has the same p and g but the peer's public value in place of our private one,
    // because the two become separate keys.
    b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_P, P.get());
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_G, G.get());
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PUB_KEY, Y.get());
    OSSL_PARAM* theirs = OSSL_PARAM_BLD_to_param(b);
    OSSL_PARAM_BLD_free(b);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY *k1 = nullptr, *k2 = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &k1, EVP_PKEY_KEYPAIR, mine);
    EVP_PKEY_fromdata(ctx, &k2, EVP_PKEY_PUBLIC_KEY, theirs);
    EVP_PKEY_CTX_free(ctx);
    std::string out;
    EVP_PKEY_CTX* d = EVP_PKEY_CTX_new_from_pkey(nullptr, k1, nullptr);
    // The first derive call, with no buffer, only tells the room needed. The second writes the
    // secret and sets n to the length really used, which can be smaller, hence the second resize.
    size_t n = 0;
    if (k1 && k2 && EVP_PKEY_derive_init(d) == 1 && EVP_PKEY_derive_set_peer(d, k2) == 1 &&
        EVP_PKEY_derive(d, nullptr, &n) == 1) {
        out.resize(n);
        EVP_PKEY_derive(d, reinterpret_cast<unsigned char*>(out.data()), &n);
        out.resize(n);
    }
    EVP_PKEY_CTX_free(d);
    EVP_PKEY_free(k1);
    EVP_PKEY_free(k2);
    OSSL_PARAM_free(mine);
    OSSL_PARAM_free(theirs);
    // A refusal in the steps above leaves the string empty. Reporting it here keeps it apart from
    // a secret that was derived but differs.
    EXPECT_FALSE(out.empty()) << "OpenSSL refused the keys";
    return out;
}

TEST(SshDh, SharedSecretsAgreeWithOpenSsl) {
    ssh_random_pool pool;
    sshtest::Rng rng(4419);
    BN_CTX* bctx = BN_CTX_new();
    for (const kex_alg* kex : {&ssh_diffiehellman_group1_sha1, &ssh_diffiehellman_group14_sha256,
                               &ssh_diffiehellman_group16_sha512}) {
        // Both ways of choosing x are covered: 0 leaves the size to the group, and 320 gives an x
        // of 321 bits.
        for (int nbits : {0, 320}) {
            DhPtr dh{dh_group_from_kex(kex)};
            bignum_t e = dh_make_public(dh.s, nbits, &pool);
            Bn E(BN_new());
            // OpenSSL computes g^x mod p again from the state's own numbers, which checks e
            // without using the bignum code under test.
            BN_mod_exp(E.get(), ToBN(dh->g).get(), ToBN(dh->x).get(), ToBN(dh->p).get(), bctx);
            EXPECT_EQ(ToHex(e), BnHex(E.get())) << kex->name;
            // The server's side: y and f = g^y mod p.
            Num y = rng.Number(400);
            Bn F(BN_new());
            BN_mod_exp(F.get(), ToBN(dh->g).get(), ToBN(y).get(), ToBN(dh->p).get(), bctx);
            Num f = sshtest::FromBN(F.get());
            Num k(dh_shared_secret(dh.s, f));
            ASSERT_TRUE(k);
            EXPECT_EQ(ToHex(k), ToHex(sshtest::FromBytes(OpensslDerive(dh->p, dh->g, dh->x, f))))
                << kex->name;
            Bn K(BN_new());
            // The third route to the secret: (g^x)^y must equal (g^y)^x. It starts from OpenSSL's
            // E, so an error in the client's exponentiation cannot cancel itself out.
            BN_mod_exp(K.get(), E.get(), ToBN(y).get(), ToBN(dh->p).get(), bctx);
            EXPECT_EQ(ToHex(k), BnHex(K.get())) << "g^(xy) from the server's side";
        }
    }
    BN_CTX_free(bctx);
}

TEST(SshDh, GroupSentByTheServer) {
    ssh_random_pool pool;
    DhPtr fixed{dh_group_from_kex(&ssh_diffiehellman_group14_sha1)};
    // A generator of 5 differs from the 2 of the fixed groups, so a state that ignored the g it
    // was given would yield another e.
    Num g(bignum_from_uint32(5));
    DhPtr dh{dh_group_from_values(fixed->p, g)};
    EXPECT_NE(dh->p, fixed->p) << "copies, not the caller's numbers";
    bignum_t e = dh_make_public(dh.s, 256, &pool);
    Num expected(bignum_modpow(g, dh->x, dh->p));
    EXPECT_EQ(bignum_compare(e, expected), 0);
}

// A group a server sent whose q has just nbits or nbits + 1 bits would leave no number of
// nbits + 1 bits below q, and one of four or fewer none at all: the exchange must not search
// for ever.
TEST(SshDh, SmallGroupsEndTheSearch) {
    ssh_random_pool pool;
    sshtest::Rng rng(7);
    // Asking for 256 bits means an x of 257. A q of 256 bits has no such number below it, one of
    // 257 bits has some at best, and one of 258 bits has them all.
    for (int extra : {0, 1, 2}) {
        Num p = rng.Number(257 + extra); // q then has 256 + extra bits
        // Makes p odd. The number's lowest word is at index 1, not 0.
        p.get()[1] |= 1;
        Num g(bignum_from_uint32(2));
        DhPtr dh{dh_group_from_values(p, g)};
        ASSERT_NE(dh_make_public(dh.s, 256, &pool), nullptr);
        EXPECT_GT(bignum_compare(dh->x, bignum_one), 0);
        EXPECT_LT(bignum_compare(dh->x, dh->q), 0);
    }
    // x must satisfy 1 < x < q. For p = 5, q is 2 and nothing lies between; for p = 3, q is 1. The
    // call has to return null instead of drawing again and again.
    for (uint32_t tiny : {2u, 3u, 5u}) {
        Num p(bignum_from_uint32(tiny)), g(bignum_from_uint32(2));
        DhPtr dh{dh_group_from_values(p, g)};
        EXPECT_EQ(dh_make_public(dh.s, 0, &pool), nullptr) << tiny;
    }
    Num p(bignum_from_uint32(7)), g(bignum_from_uint32(3));
    DhPtr dh{dh_group_from_values(p, g)};
    ASSERT_NE(dh_make_public(dh.s, 0, &pool), nullptr) << "q = 3 leaves x = 2";
    // The draw is random, but 2 is the only number between 1 and 3, so the result is fixed.
    EXPECT_EQ(ToHex(dh->x), "2");
}

TEST(SshDh, ServerValueOutsideTheRangeGivesNoSecret) {
    ssh_random_pool pool;
    DhPtr dh{dh_group_from_kex(&ssh_diffiehellman_group14_sha256)};
    // The secret is f raised to x, so x has to be drawn before any value is tried.
    dh_make_public(dh.s, 256, &pool);
    // The decrement changes its operand in place. Working on copies leaves the state's p intact
    // for the cases below.
    Num pm1(bignum_copy(dh->p));
    bignum_decrement(pm1);
    Num pm2(bignum_copy(pm1));
    bignum_decrement(pm2);
    Num pp1(bignum_add_uint(dh->p, 1));
    Num two(bignum_from_uint32(2));
    // The rows only borrow their numbers, so the holders above must outlive the loop.
    struct {
        const char* what;
        bignum_t f;
        bool ok;
    } cases[] = {
        {"0", bignum_zero, false}, {"1", bignum_one, false}, {"p - 1", pm1, false}, {"p", dh->p, false},
        {"p + 1", pp1, false},     {"2", two, true},         {"p - 2", pm2, true},
    };
    // The rows sit on both sides of each border: 1 and p - 1 are refused, 2 and p - 2 accepted. An
    // f of 0 or 1 would fix the secret at that same value, and p - 1 could give only 1 or p - 1,
    // whatever x is.
    for (const auto& c : cases) {
        Num k(dh_shared_secret(dh.s, c.f));
        EXPECT_EQ(static_cast<bool>(k), c.ok) << c.what;
        if (k) {
            EXPECT_LT(bignum_compare(k, dh->p), 0);
        }
    }
}

} // namespace
