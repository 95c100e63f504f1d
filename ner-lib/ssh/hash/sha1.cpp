/*
 * Computes SHA-1 digests: begin, add and finish run the shared buffering in md-buffer.h, which
 * hands whole 64-byte blocks to sha1_compress. That function picks between a portable loop and one
 * built on the processor's SHA instructions at each call. Both take and leave the chaining values
 * as five ordinary words in h, so a message may pass through either without conversion.
 */
#include "ssh/hash/sha1.h"

#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ssh/hash/cpu-features.h"
#include "ssh/hash/md-buffer.h"

namespace {

// n must lie between 1 and 31, since n = 0 would shift by 32, which is undefined for a 32-bit
// value.
inline uint32_t Rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t Be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void CompressPortable(uint32_t h[5], const unsigned char* blocks, size_t nblocks) {
    for (; nblocks > 0; --nblocks, blocks += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t)
            w[t] = Be32(blocks + 4 * t);
        // Each word needs the ones 3, 8, 14 and 16 places back, so the first 16 must be loaded
        // before this loop and the order must be ascending.
        for (int t = 16; t < 80; ++t)
            w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5a827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8f1bbcdc;
            } else {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            const uint32_t tmp = Rol(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = Rol(b, 30);
            b = a;
            a = tmp;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

#if defined(__x86_64__)
// Four rounds per instruction: ABCD with A in the top lane, E beside it; each group's message
// words come from the previous four groups by the two schedule instructions. The round
// function's selector must be a constant, so the twenty groups are spelled out by a template.
template <int G>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void
ShaNiGroup(__m128i (&m)[4], __m128i& abcd, __m128i& prev, __m128i& e0, const unsigned char* block,
           __m128i bswap) {
    __m128i w;
    if constexpr (G < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)), bswap);
    } else {
        // m is a ring of the last four groups: for G = 4, m[0] holds words 0 to 3 and m[3] words
        // 12 to 15. The three steps bring in the words 16 and 14 back, then 8 back, then 3 back
        // with the rotation. The slot of the oldest group is overwritten only afterwards.
        w = _mm_sha1msg1_epu32(m[G % 4], m[(G + 1) % 4]);
        w = _mm_xor_si128(w, m[(G + 2) % 4]);
        w = _mm_sha1msg2_epu32(w, m[(G + 3) % 4]);
    }
    m[G % 4] = w;
    // E equals the A of four rounds earlier rotated by 30, which sha1nexte derives from prev and
    // adds to the message words. Group 0 has no earlier group, so it adds the real E unrotated.
    const __m128i e = G == 0 ? _mm_add_epi32(e0, w) : _mm_sha1nexte_epu32(prev, w);
    prev = abcd;
    // The selector changes every 20 rounds, which is five groups: groups 0 to 4 give 0 and groups
    // 15 to 19 give 3.
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
}

// The comma fold runs the groups strictly in ascending order, which matters because each one uses
// the m, abcd and prev left by those before it.
template <int... G>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void
ShaNiGroups(std::integer_sequence<int, G...>, __m128i (&m)[4], __m128i& abcd, __m128i& prev, __m128i& e0,
            const unsigned char* block, __m128i bswap) {
    (ShaNiGroup<G>(m, abcd, prev, e0, block, bswap), ...);
}

// Compiled for instructions the processor may lack, so it may be called only after
// CpuHasShaExtensions has said yes.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaNi(uint32_t h[5], const unsigned char* blocks,
                                                               size_t nblocks) {
    // Reverses all 16 bytes, which both turns the big-endian words round and puts the first word
    // in the top lane, beside A.
    const __m128i bswap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; nblocks > 0; --nblocks, blocks += 64) {
        const __m128i abcdSave = abcd, eSave = e0;
        __m128i m[4];
        __m128i prev = abcd;
        ShaNiGroups(std::make_integer_sequence<int, 20>{}, m, abcd, prev, e0, blocks, bswap);
        // prev still holds the state before the last four rounds, so this one instruction rotates
        // its A into the final E and adds the E saved at the start of the block.
        e0 = _mm_sha1nexte_epu32(prev, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#endif

} // namespace

void sha1_init_state(uint32_t h[5]) {
    h[0] = 0x67452301;
    h[1] = 0xefcdab89;
    h[2] = 0x98badcfe;
    h[3] = 0x10325476;
    h[4] = 0xc3d2e1f0;
}

void sha1_compress(uint32_t h[5], const unsigned char* blocks, size_t nblocks) {
#if defined(__x86_64__)
    if (sshhash::CpuHasShaExtensions()) {
        CompressShaNi(h, blocks, nblocks);
        return;
    }
#endif
    CompressPortable(h, blocks, nblocks);
}

void sha1_begin(sha1_state* s) {
    sshhash::Begin(s, sha1_init_state);
}

void sha1_add(sha1_state* s, const void* bytes, size_t count) {
    sshhash::Feed(s, bytes, count, sha1_compress);
}

// The padding goes through the compression and changes h, so the state needs sha1_begin before it
// can take another message.
void sha1_finish(sha1_state* s, unsigned char out[20]) {
    sshhash::Finish(s, true, sha1_compress, out);
}

void sha1_digest(const void* bytes, size_t count, unsigned char out[20]) {
    sha1_state s;
    sha1_begin(&s);
    sha1_add(&s, bytes, count);
    sha1_finish(&s, out);
}

namespace sshhash {
// The portable compression, for the tests that hold it against the processor's.
void Sha1CompressPortable(uint32_t h[5], const unsigned char* blocks, size_t nblocks) {
    CompressPortable(h, blocks, nblocks);
}
} // namespace sshhash
