// MD4 (RFC 1320) and single DES in ECB mode, one 8-byte block at a time: the two old ciphers the
// NTLM messages are made of. They are small routines of our own because OpenSSL 3 keeps both in
// its legacy provider, which a system may not have or may not load; nothing else should use
// them.
//
// Free functions without shared state: any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace NER {

// The 16-byte MD4 digest of length bytes.
void NerMd4(const void* pData, size_t length, uint8_t digest[16]);

// Spreads 56 key bits over 8 bytes, 7 in the high bits of each, and sets odd parity in the low
// bit: the key expansion of the NTLM responses.
void NerDesKeyFrom7(const uint8_t key7[7], uint8_t key8[8]);

// Encrypts one block with an 8-byte key; the parity bits of the key are ignored.
void NerDesEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);

} // namespace NER

using NER::NerDesEncryptBlock;
using NER::NerDesKeyFrom7;
using NER::NerMd4;
