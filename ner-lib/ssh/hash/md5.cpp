/*
 * Computes MD5 digests by lending its initial values and its compression to the shared buffering
 * in md-buffer.h. md5_begin must come first, md5_add may then take the message in pieces of any
 * size, and md5_finish pads what is left and ends the message. All running state sits in the
 * caller's md5_state.
 */
#include "ssh/hash/md5.h"

#include <cstring>

#include "portable/formats/ner-md5-constants.h"
#include "ssh/hash/md-buffer.h"

namespace {

inline uint32_t Rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t Le32(const unsigned char* p) {
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
    // left by 24, would overflow it.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

using NER::kNerMd5Shift;
constexpr const uint32_t (&kT)[64] = NER::kNerMd5Sine;

} // namespace

void md5_init_state(uint32_t h[4]) {
    h[0] = 0x67452301;
    h[1] = 0xefcdab89;
    h[2] = 0x98badcfe;
    h[3] = 0x10325476;
}

void md5_compress(uint32_t h[4], const unsigned char* blocks, size_t nblocks) {
    for (; nblocks > 0; --nblocks, blocks += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = Le32(blocks + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            const int round = i / 16;
            switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                // Rounds after the first visit the same 16 words in another order: here i = 16
                // takes word 1 and i = 17 takes word 6.
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
            }
            const uint32_t t = d;
            d = c;
            c = b;
            b = b + Rol(a + f + kT[i] + x[g], kNerMd5Shift[round][i % 4]);
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
}

void md5_begin(md5_state* s) {
    sshhash::Begin(s, md5_init_state);
}

void md5_add(md5_state* s, const void* bytes, size_t count) {
    sshhash::Feed(s, bytes, count, md5_compress);
}

// The false selects little-endian order for both the length field and the digest words, as MD5
// requires.
void md5_finish(md5_state* s, unsigned char out[16]) {
    sshhash::Finish(s, false, md5_compress, out);
}

void md5_digest(const void* bytes, size_t count, unsigned char out[16]) {
    md5_state s;
    md5_begin(&s);
    md5_add(&s, bytes, count);
    md5_finish(&s, out);
}
