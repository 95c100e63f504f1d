// Eight MD5 states in the lanes of AVX2 vectors: the four words of each lane's state, the
// message words of each lane's current block gathered by an 8x8 transpose, the 64 steps of the
// block unrolled with their constants, in AVX-512VL's shorter instructions where it is there.
#include "portable/formats/ner-md5-lanes.h"
#include "portable/formats/ner-md5-constants.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace NER {

namespace {

#define NER_MD5_AVX2 __attribute__((target("avx2")))

NER_MD5_AVX2 inline __m256i Rotl(__m256i x, int s) {
    return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
}

// The 16 message words of one 64-byte block of each lane, word w of every lane in m[w].
NER_MD5_AVX2 void LoadBlock(const BYTE* const* p, size_t offset, __m256i m[16]) {
    for (int half = 0; half < 2; ++half) {
        __m256i r[8];
        for (int lane = 0; lane < 8; ++lane)
            r[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[lane] + offset + 32 * half));
        const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
        const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
        const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
        const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
        const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
        const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
        const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
        const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
        const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
        const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
        const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
        const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
        const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
        const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
        const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
        __m256i* w = m + 8 * half;
        w[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
        w[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
        w[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
        w[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
        w[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
        w[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
        w[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
        w[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
    }
}

constexpr const uint32_t (&kK)[64] = kNerMd5Sine;

constexpr int Shift(int i) {
    return kNerMd5Shift[i / 16][i % 4];
}

// One block of every lane: the 64 steps, then the state words added to the block's start.
NER_MD5_AVX2 void Block(__m256i state[4], const __m256i m[16]) {
    __m256i a = state[0], b = state[1], c = state[2], d = state[3];
    const __m256i ones = _mm256_set1_epi32(-1);
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
        __m256i f;
        int g;
        if (i < 16) {
            f = _mm256_or_si256(_mm256_and_si256(b, c), _mm256_andnot_si256(b, d));
            g = i;
        } else if (i < 32) {
            f = _mm256_or_si256(_mm256_and_si256(d, b), _mm256_andnot_si256(d, c));
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = _mm256_xor_si256(_mm256_xor_si256(b, c), d);
            g = (3 * i + 5) % 16;
        } else {
            f = _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, ones)));
            g = (7 * i) % 16;
        }
        f = _mm256_add_epi32(_mm256_add_epi32(f, a),
                             _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(kK[i])), m[g]));
        a = d;
        d = c;
        c = b;
        b = _mm256_add_epi32(b, Rotl(f, Shift(i)));
    }
    state[0] = _mm256_add_epi32(state[0], a);
    state[1] = _mm256_add_epi32(state[1], b);
    state[2] = _mm256_add_epi32(state[2], c);
    state[3] = _mm256_add_epi32(state[3], d);
}

// The same block where the processor has AVX-512VL: each step's choice function is one
// three-input logic instruction and its rotation one instruction, where AVX2 takes three of each.
#define NER_MD5_AVX512 __attribute__((target("avx2,avx512f,avx512vl")))

NER_MD5_AVX512 void BlockAvx512(__m256i state[4], const __m256i m[16]) {
    __m256i a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
        __m256i f;
        int g;
        // The immediates are the truth tables of b ? c : d, d ? b : c, b ^ c ^ d and c ^ (b | ~d).
        if (i < 16) {
            f = _mm256_ternarylogic_epi32(b, c, d, 0xCA);
            g = i;
        } else if (i < 32) {
            f = _mm256_ternarylogic_epi32(d, b, c, 0xCA);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = _mm256_ternarylogic_epi32(b, c, d, 0x96);
            g = (3 * i + 5) % 16;
        } else {
            f = _mm256_ternarylogic_epi32(b, c, d, 0x39);
            g = (7 * i) % 16;
        }
        f = _mm256_add_epi32(_mm256_add_epi32(f, a),
                             _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(kK[i])), m[g]));
        a = d;
        d = c;
        c = b;
        b = _mm256_add_epi32(b, _mm256_rolv_epi32(f, _mm256_set1_epi32(Shift(i))));
    }
    state[0] = _mm256_add_epi32(state[0], a);
    state[1] = _mm256_add_epi32(state[1], b);
    state[2] = _mm256_add_epi32(state[2], c);
    state[3] = _mm256_add_epi32(state[3], d);
}

#undef NER_MD5_AVX512

using BlockFunction = void (*)(__m256i state[4], const __m256i m[16]);

NER_MD5_AVX2 void LanesAvx2(const BYTE* const* messages, size_t nLength, int nCount, NerMd5Digest* digests,
                            BlockFunction block) {
    // Lanes without a message of their own hash the first one again; their digests are not kept.
    const BYTE* p[8];
    for (int lane = 0; lane < 8; ++lane)
        p[lane] = messages[lane < nCount ? lane : 0];
    __m256i state[4] = {_mm256_set1_epi32(0x67452301), _mm256_set1_epi32(static_cast<int>(0xefcdab89)),
                        _mm256_set1_epi32(static_cast<int>(0x98badcfe)), _mm256_set1_epi32(0x10325476)};
    __m256i m[16];
    const size_t whole = nLength / 64 * 64;
    for (size_t offset = 0; offset < whole; offset += 64) {
        LoadBlock(p, offset, m);
        block(state, m);
    }
    // The tail of each lane with the padding and the length in bits: one or two blocks more.
    const size_t rest = nLength - whole;
    const size_t tailBlocks = rest < 56 ? 1 : 2;
    BYTE tails[8][128];
    const uint64_t bits = static_cast<uint64_t>(nLength) * 8;
    for (int lane = 0; lane < 8; ++lane) {
        std::memset(tails[lane], 0, sizeof tails[lane]);
        if (rest > 0)
            std::memcpy(tails[lane], p[lane] + whole, rest);
        tails[lane][rest] = 0x80;
        for (int i = 0; i < 8; ++i)
            tails[lane][tailBlocks * 64 - 8 + i] = static_cast<BYTE>(bits >> (8 * i));
    }
    const BYTE* t[8];
    for (int lane = 0; lane < 8; ++lane)
        t[lane] = tails[lane];
    for (size_t one = 0; one < tailBlocks; ++one) {
        LoadBlock(t, one * 64, m);
        block(state, m);
    }
    alignas(32) uint32_t words[4][8];
    for (int i = 0; i < 4; ++i)
        _mm256_store_si256(reinterpret_cast<__m256i*>(words[i]), state[i]);
    for (int lane = 0; lane < nCount; ++lane)
        for (int i = 0; i < 4; ++i)
            for (int byte = 0; byte < 4; ++byte)
                digests[lane].bytes[4 * i + byte] = static_cast<BYTE>(words[i][lane] >> (8 * byte));
}

#undef NER_MD5_AVX2

inline uint32_t Rotl32(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// One block of one message, the same 64 steps in plain words.
void BlockScalar(uint32_t state[4], const BYTE* block) {
    uint32_t m[16];
    for (int w = 0; w < 16; ++w)
        m[w] = static_cast<uint32_t>(block[4 * w]) | static_cast<uint32_t>(block[4 * w + 1]) << 8 |
               static_cast<uint32_t>(block[4 * w + 2]) << 16 | static_cast<uint32_t>(block[4 * w + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        f += a + kK[i] + m[g];
        a = d;
        d = c;
        c = b;
        b += Rotl32(f, Shift(i));
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void OneMessage(const BYTE* message, size_t nLength, NerMd5Digest& digest) {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const size_t whole = nLength / 64 * 64;
    for (size_t offset = 0; offset < whole; offset += 64)
        BlockScalar(state, message + offset);
    const size_t rest = nLength - whole;
    const size_t tailBlocks = rest < 56 ? 1 : 2;
    BYTE tail[128] = {};
    if (rest > 0)
        std::memcpy(tail, message + whole, rest);
    tail[rest] = 0x80;
    const uint64_t bits = static_cast<uint64_t>(nLength) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailBlocks * 64 - 8 + i] = static_cast<BYTE>(bits >> (8 * i));
    for (size_t block = 0; block < tailBlocks; ++block)
        BlockScalar(state, tail + 64 * block);
    for (int i = 0; i < 4; ++i)
        for (int byte = 0; byte < 4; ++byte)
            digest.bytes[4 * i + byte] = static_cast<BYTE>(state[i] >> (8 * byte));
}

std::atomic<int> g_widestForTesting{2};

bool HasAvx512() {
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return avx512;
}

} // namespace

bool NerMd5LanesSideBySide() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

int NerMd5LanesWidest() {
    if (!NerMd5LanesSideBySide())
        return 0;
    return HasAvx512() ? 2 : 1;
}

void NerMd5LanesLimitForTesting(int nWidest) {
    g_widestForTesting = nWidest;
}

void NerMd5Lanes(const BYTE* const* messages, size_t nLength, int nCount, NerMd5Digest* digests) {
    if (nCount <= 0)
        return;
    const int widest = std::min(NerMd5LanesWidest(), g_widestForTesting.load(std::memory_order_relaxed));
    if (nCount > 1 && widest > 0) {
        LanesAvx2(messages, nLength, nCount > kNerMd5Lanes ? kNerMd5Lanes : nCount, digests,
                  widest == 2 ? BlockAvx512 : Block);
        return;
    }
    for (int i = 0; i < nCount && i < kNerMd5Lanes; ++i)
        OneMessage(messages[i], nLength, digests[i]);
}

} // namespace NER
