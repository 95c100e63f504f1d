/*
 * Computes SHA-256 digests: the shared buffering in md-buffer.h collects the message and passes
 * whole 64-byte blocks to sha256_compress, which chooses the processor's SHA instructions or the
 * portable loop. Both routes read the same kK table and keep h in plain word order between calls.
 * A caller runs begin, any number of adds and then finish on one state, or sha256_digest for a
 * message held in one piece.
 */
#include "ssh/hash/sha256.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ssh/hash/cpu-features.h"
#include "ssh/hash/md-buffer.h"

namespace {

// Entry t belongs to round t. The instruction route loads four neighbours at a time from kK + 4 *
// g, so the order and the count of 64 must hold for both routes.
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t Ror(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline uint32_t Be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void CompressPortable(uint32_t h[8], const unsigned char* blocks, size_t nblocks) {
    for (; nblocks > 0; --nblocks, blocks += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t)
            w[t] = Be32(blocks + 4 * t);
        // The first 16 words are the block itself; each later one draws on the words 2, 7, 15 and
        // 16 places back, so w[16] uses w[14], w[9], w[1] and w[0].
        for (int t = 16; t < 64; ++t) {
            const uint32_t s0 = Ror(w[t - 15], 7) ^ Ror(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = Ror(w[t - 2], 17) ^ Ror(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int t = 0; t < 64; ++t) {
            const uint32_t S1 = Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25);
            const uint32_t ch = (e & f) ^ (~e & g);
            const uint32_t t1 = hh + S1 + ch + kK[t] + w[t];
            const uint32_t S0 = Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22);
            const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const uint32_t t2 = S0 + maj;
            // The variables shift down from the last to the first, so each is copied before it is
            // overwritten; e and a come from t1 and t2, which were computed from the old values.
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the block's result to the previous values, instead of replacing them, is what
        // chains one block to the next.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

#if defined(__x86_64__)
// Two rounds per instruction over the state split as ABEF and CDGH; each group of four message
// words comes from the previous four groups by the two schedule instructions.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaNi(uint32_t h[8], const unsigned char* blocks,
                                                               size_t nblocks) {
    // Reverses the bytes inside each 32-bit word but leaves the words in place, so the first
    // message word stays in the lowest lane, where the round instruction looks first.
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The round instruction wants A, B, E, F in one register and C, D, G, H in the other, with A
    // and C on top. These shuffles regroup h that way, and the ones after the loop undo them
    // exactly.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i s0 = _mm_alignr_epi8(tmp, s1, 8); // ABEF
    s1 = _mm_blend_epi16(s1, tmp, 0xF0);      // CDGH
    for (; nblocks > 0; --nblocks, blocks += 64) {
        const __m128i save0 = s0, save1 = s1;
        __m128i m[4];
        for (int g = 0; g < 16; ++g) {
            __m128i w;
            if (g < 4) {
                w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)),
                                     bswap);
            } else {
                w = _mm_sha256msg1_epu32(m[g % 4], m[(g + 1) % 4]);
                // The word 7 places back straddles two groups: shifting the pair by one word gives
                // words t-7 to t-4, for g = 4 the words 9 to 12. It must be added before the msg2
                // step, which completes the sum.
                w = _mm_add_epi32(w, _mm_alignr_epi8(m[(g + 3) % 4], m[(g + 2) % 4], 4));
                w = _mm_sha256msg2_epu32(w, m[(g + 3) % 4]);
            }
            m[g % 4] = w;
            __m128i wk = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK + 4 * g)));
            // Two rounds turn the old ABEF into the new CDGH, so only one register is computed and
            // the two swap roles. The second call swaps them back, which is why the names are
            // right again after each group.
            s1 = _mm_sha256rnds2_epu32(s1, s0, wk);
            // The instruction reads only the two low lanes, so the sums for the next two rounds
            // are moved down from the upper half.
            wk = _mm_shuffle_epi32(wk, 0x0E);
            s0 = _mm_sha256rnds2_epu32(s0, s1, wk);
        }
        s0 = _mm_add_epi32(s0, save0);
        s1 = _mm_add_epi32(s1, save1);
    }
    tmp = _mm_shuffle_epi32(s0, 0x1B);
    s1 = _mm_shuffle_epi32(s1, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(tmp, s1, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(s1, tmp, 8));
}
#endif

} // namespace

void sha256_init_state(uint32_t h[8]) {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (int i = 0; i < 8; ++i)
        h[i] = kInit[i];
}

void sha256_compress(uint32_t h[8], const unsigned char* blocks, size_t nblocks) {
#if defined(__x86_64__)
    if (sshhash::CpuHasShaExtensions()) {
        CompressShaNi(h, blocks, nblocks);
        return;
    }
#endif
    CompressPortable(h, blocks, nblocks);
}

void sha256_begin(sha256_state* s) {
    sshhash::Begin(s, sha256_init_state);
}

void sha256_add(sha256_state* s, const void* bytes, size_t count) {
    sshhash::Feed(s, bytes, count, sha256_compress);
}

// The true selects big-endian order for the length field and the digest words. The state must be
// begun again before another message.
void sha256_finish(sha256_state* s, unsigned char out[32]) {
    sshhash::Finish(s, true, sha256_compress, out);
}

void sha256_digest(const void* bytes, size_t count, unsigned char out[32]) {
    sha256_state s;
    sha256_begin(&s);
    sha256_add(&s, bytes, count);
    sha256_finish(&s, out);
}

namespace sshhash {
// Gives code outside this unit a way to the portable route even on a processor where
// sha256_compress would not take it.
void Sha256CompressPortable(uint32_t h[8], const unsigned char* blocks, size_t nblocks) {
    CompressPortable(h, blocks, nblocks);
}
} // namespace sshhash
