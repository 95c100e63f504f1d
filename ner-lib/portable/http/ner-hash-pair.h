// The pair of digests a SCRAM exchange works with: the main digest is H and HMAC of the
// exchange, the second the digest of the key derivation (PBKDF2) that turns a password into the
// salted password. Kinds:
//
//   0  none            none
//   1  SHA-1           SHA-1
//   2  SHA-224         SHA-224
//   3  SHA-256         SHA-256
//   4  SHA-256         SHA-256   (the key derivation runs over the MD5 of the password)
//   5  SHA-256         SHA-512
//
// Kinds 3 to 5 are the server's SCRAM methods of the same numbers, so client and server choose
// their digests from this one table.
//
// Threads: a pair belongs to its owner; the digests are the library's static ones.
#pragma once

#include <cstdint>

#include <openssl/evp.h>

namespace NER {

struct NerHashPair {
    int32_t m_nKind = 0;
    const EVP_MD* m_pMain = nullptr;
    int32_t m_nMainSize = 0;
    int32_t m_nMainSize2 = 0;
    const EVP_MD* m_pSecond = nullptr;
    int32_t m_nSecondSize = 0;

    // An unknown kind leaves the pair empty (kind 0) and is reported.
    void Init(int32_t kind);
};

} // namespace NER

using NER::NerHashPair;
