/*
 * Checks the table that turns a kind number into a pair of OpenSSL digests with their sizes, and
 * that Init replaces whatever the pair held before. Kinds 1 to 5 must fill both slots; kind 0
 * leaves null digests and sizes of 0.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "portable/http/ner-hash-pair.h"

namespace {

// The SCRAM kinds take the exchange's digest from the main slot and the key derivation's from the
// second: kind 5 runs the exchange with SHA-256 over a SHA-512 key derivation.
TEST(HashPair, KindsNameTheExchangeDigestFirstAndTheKeyDerivationSecond) {
    struct Case {
        int kind;
        int main;
        int mainSize;
        int second;
        int secondSize;
    };
    const Case cases[] = {
        {0, NID_undef, 0, NID_undef, 0},         {1, NID_sha1, 20, NID_sha1, 20},
        {2, NID_sha224, 28, NID_sha224, 28},     {3, NID_sha256, 32, NID_sha256, 32},
        {4, NID_sha256, 32, NID_sha256, 32},     {5, NID_sha256, 32, NID_sha512, 64},
    };
    for (const Case& c : cases) {
        NerHashPair pair;
        pair.Init(c.kind);
        EXPECT_EQ(pair.m_nKind, c.kind);
        EXPECT_EQ(pair.m_nMainSize, c.mainSize) << c.kind;
        EXPECT_EQ(pair.m_nMainSize2, c.mainSize) << c.kind;
        EXPECT_EQ(pair.m_nSecondSize, c.secondSize) << c.kind;
        if (c.main == NID_undef) {
            EXPECT_EQ(pair.m_pMain, nullptr);
            EXPECT_EQ(pair.m_pSecond, nullptr);
            continue;
        }
        // Asserted, not expected, because the type lookups below need a real digest.
        ASSERT_NE(pair.m_pMain, nullptr);
        ASSERT_NE(pair.m_pSecond, nullptr);
        EXPECT_EQ(EVP_MD_get_type(pair.m_pMain), c.main) << c.kind;
        EXPECT_EQ(EVP_MD_get_type(pair.m_pSecond), c.second) << c.kind;
    }
}

// Kind 5 fills both slots first, so the refused kind 6 has to clear them; starting from a fresh
// pair would not show leftovers. The kind kept is 0, not the 6 asked for.
TEST(HashPair, AnUnknownKindLeavesThePairEmpty) {
    NerHashPair pair;
    pair.Init(5);
    pair.Init(6);
    EXPECT_EQ(pair.m_nKind, 0);
    EXPECT_EQ(pair.m_pMain, nullptr);
    EXPECT_EQ(pair.m_nSecondSize, 0);
}

} // namespace
