// MD4 and single-block DES, written from their published definitions (RFC 1320, FIPS 46-3).
// Clarity over speed: an NTLM exchange runs them a handful of times.
#include "portable/net/ner-md4-des.h"

#include <cstring>

namespace NER {

namespace {

// --- MD4 ---------------------------------------------------------------------------------------

inline uint32_t Rotl(uint32_t x, int s) {
    // The count must stay between 1 and 31: with 0 the right shift would be by 32, which is
    // undefined for a 32-bit value. The shifts used here run from 3 to 19.
    return (x << s) | (x >> (32 - s));
}

// Mixes one 64-byte block into the running state, in three rounds of 16 steps. The block is read
// as sixteen little-endian words byte by byte, so neither the host's byte order nor the alignment
// of the input matters.
void Md4Block(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Bit by bit, f takes y where x1 is set and z where it is not, g is the majority of the three,
    // and h is their parity.
    auto f = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (~x1 & z); };
    auto g = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
    auto h = [](uint32_t x1, uint32_t y, uint32_t z) { return x1 ^ y ^ z; };

    static const int kShift1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rotl(a + f(b, c, d) + x[i], kShift1[i % 4]);
        // The four variables trade roles instead of the code naming them in turn: the new value
        // lands in b and the others move on by one. After 16 steps, a multiple of four, each is
        // back in its own place, which the next round and the final additions rely on.
        a = d;
        d = c;
        c = b;
        b = t;
    }
    // Round two reads the words down the columns of a 4 by 4 grid: 0, 4, 8, 12, then 1, 5, 9, 13.
    static const int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int kShift2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rotl(a + g(b, c, d) + x[kOrder2[i]] + 0x5A827999u, kShift2[i % 4]);
        a = d;
        d = c;
        c = b;
        b = t;
    }
    // Round three takes the step number with its four bits reversed: step 1 (0001) reads word 8
    // (1000), step 3 (0011) reads word 12 (1100).
    static const int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static const int kShift3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rotl(a + h(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1u, kShift3[i % 4]);
        a = d;
        d = c;
        c = b;
        b = t;
    }
    // Adding to the old state, not replacing it, chains the blocks. The sums wrap modulo 2^32, as
    // MD4 wants.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// --- DES ---------------------------------------------------------------------------------------

// The tables count bits from 1, the most significant bit of the input first.
const uint8_t kInitialPermutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of the initial permutation: that one moves input bit 1 to place 40, and the first
// entry here fetches it from 40 again.
const uint8_t kFinalPermutation[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                       38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                       36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                       34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Widens 32 bits to 48: each group of six is four bits of the half with the neighbour on either
// side, wrapping around at 32 and 1.
const uint8_t kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const uint8_t kRoundPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Leaves out bits 8, 16, up to 64, the lowest of each key byte, so parity has no effect on the
// cipher.
const uint8_t kKeyChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                 35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries draw on bits 1 to 28 (the c half), the last 24 on bits 29 to 56 (the d
// half).
const uint8_t kKeyChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                 26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so both key halves are back at their start after the last round.
const uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 laid end to end, indexed as row * 16 + column.
const uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Picks the bits the table names out of an input of nInBits bits.
uint64_t Permute(uint64_t in, int nInBits, const uint8_t* table, int nOutBits) {
    // The result sits in the low nOutBits, the table's first entry highest. For a 64-bit input,
    // entry 58 means a right shift by 6. Entries must lie between 1 and nInBits, or the shift
    // count goes out of range.
    uint64_t out = 0;
    for (int i = 0; i < nOutBits; ++i)
        out = (out << 1) | ((in >> (nInBits - table[i])) & 1u);
    return out;
}

// The DES round function: expand the half to 48 bits, mix in the subkey, squeeze each six bits to
// four through its box, then permute the 32 bits that result.
uint32_t RoundFunction(uint32_t right, uint64_t subkey) {
    const uint64_t mixed = Permute(right, 32, kExpansion, 48) ^ subkey;
    uint32_t substituted = 0;
    for (int box = 0; box < 8; ++box) {
        // Box 0 takes the top six bits (shift 42), box 7 the lowest (shift 0).
        const unsigned six = static_cast<unsigned>((mixed >> (42 - 6 * box)) & 0x3F);
        // The outer two bits choose the row, the inner four the column. For 101101 the row is 3
        // and the column 6, so box 0 is read at index 54 and gives 1.
        const unsigned row = ((six >> 4) & 2u) | (six & 1u);
        const unsigned column = (six >> 1) & 0xFu;
        substituted = (substituted << 4) | kSBoxes[box][row * 16 + column];
    }
    return static_cast<uint32_t>(Permute(substituted, 32, kRoundPermutation, 32));
}

// Puts the first byte highest, so that bit 1 of the tables is the top bit of byte 0.
uint64_t LoadBig(const uint8_t bytes[8]) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

} // namespace

void NerMd4(const void* pData, size_t length, uint8_t digest[16]) {
    uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    size_t left = length;
    // Leaves 0 to 63 bytes for the tail. An input of exactly 64 bytes still gets a further block
    // that holds padding alone.
    while (left >= 64) {
        Md4Block(state, p);
        p += 64;
        left -= 64;
    }
    // The tail, a one bit, zeros up to 56 bytes of the last block, the bit count little-endian.
    uint8_t tail[128] = {};
    // With a length of 0 pData may be null, and memcpy must not be given a null pointer even for
    // no bytes.
    if (left > 0)
        std::memcpy(tail, p, left);
    tail[left] = 0x80;
    // The tail needs one byte for the mark and eight for the count: 55 bytes left make 64 and fit
    // one block, 56 make 65 and take two.
    const size_t tailLength = left < 56 ? 64 : 128;
    // Counts the whole message, not the tail: for 3 bytes it is 24, and that lands in byte 56 of
    // the block.
    const uint64_t bits = static_cast<uint64_t>(length) * 8u;
    for (int i = 0; i < 8; ++i)
        tail[tailLength - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    Md4Block(state, tail);
    if (tailLength == 128)
        Md4Block(state, tail + 64);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (8 * j));
}

// Cuts the 56 bits into eight groups of seven, the first from the top (shift 49), the last from
// the bottom (shift 0). A group of zeros becomes 0x01; a group of seven ones becomes 0xFE, whose
// count is odd already.
void NerDesKeyFrom7(const uint8_t key7[7], uint8_t key8[8]) {
    uint64_t bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | key7[i];
    for (int i = 0; i < 8; ++i) {
        uint8_t b = static_cast<uint8_t>(((bits >> (49 - 7 * i)) & 0x7F) << 1);
        // Odd parity: the low bit makes the count of one bits odd.
        if ((__builtin_popcount(b) & 1) == 0)
            b |= 1;
        key8[i] = b;
    }
}

// Sixteen Feistel rounds, with each subkey made just before its use. The input is fully loaded
// before the output is written, so in and out may be the same buffer.
void NerDesEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
    const uint64_t chosen = Permute(LoadBig(key), 64, kKeyChoice1, 56);
    uint32_t c = static_cast<uint32_t>(chosen >> 28) & 0x0FFFFFFFu;
    uint32_t d = static_cast<uint32_t>(chosen) & 0x0FFFFFFFu;
    const uint64_t block = Permute(LoadBig(in), 64, kInitialPermutation, 64);
    uint32_t left = static_cast<uint32_t>(block >> 32), right = static_cast<uint32_t>(block);
    for (int round = 0; round < 16; ++round) {
        const int s = kKeyShifts[round];
        // The halves are 28 bits wide in 32-bit variables: the mask drops what the left shift
        // pushes past bit 27, which the right shift has already brought back at the bottom.
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
        const uint64_t subkey = Permute((uint64_t(c) << 28) | d, 56, kKeyChoice2, 48);
        const uint32_t next = left ^ RoundFunction(right, subkey);
        left = right;
        right = next;
    }
    // The halves change places once more after the last round.
    const uint64_t result = Permute((uint64_t(right) << 32) | left, 64, kFinalPermutation, 64);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(result >> (56 - 8 * i));
}

} // namespace NER
