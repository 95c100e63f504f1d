// The block buffering and padding that MD5, SHA-1 and SHA-256 share: bytes gather in a 64-byte
// block, whole blocks go straight from the input to the compression, and the finish appends
// 0x80, zeros up to 56 modulo 64 and the bit length in 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sshhash {

template <class State, class Compress>
void Feed(State* s, const void* bytes, size_t count, Compress compress) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    const uint32_t lo = s->lenlo;
    s->lenlo += static_cast<uint32_t>(count);
    s->lenhi += static_cast<uint32_t>(static_cast<uint64_t>(count) >> 32) + (s->lenlo < lo ? 1 : 0);
    if (s->blkused > 0) {
        const size_t room = static_cast<size_t>(64 - s->blkused);
        const size_t take = count < room ? count : room;
        std::memcpy(s->block + s->blkused, p, take);
        s->blkused += static_cast<int>(take);
        p += take;
        count -= take;
        if (s->blkused < 64)
            return;
        compress(s->h, s->block, 1);
        s->blkused = 0;
    }
    if (count >= 64) {
        compress(s->h, p, count / 64);
        p += count & ~static_cast<size_t>(63);
        count &= 63;
    }
    std::memcpy(s->block, p, count);
    s->blkused = static_cast<int>(count);
}

// Padding and length; bigEndian selects the length's byte order.
template <class State, class Compress>
void Pad(State* s, bool bigEndian, Compress compress) {
    const uint64_t bits = ((static_cast<uint64_t>(s->lenhi) << 32) | s->lenlo) << 3;
    unsigned char tail[128] = {0x80};
    const int padlen = s->blkused < 56 ? 56 - s->blkused : 120 - s->blkused;
    for (int i = 0; i < 8; ++i)
        tail[padlen + i] = static_cast<unsigned char>(bits >> (bigEndian ? 8 * (7 - i) : 8 * i));
    const uint32_t hi = s->lenhi, lo = s->lenlo;
    Feed(s, tail, static_cast<size_t>(padlen + 8), compress);
    s->lenhi = hi; // the padding is not part of the message
    s->lenlo = lo;
}

// Pads and writes the chaining values as the digest, big- or little-endian words.
template <class State, class Compress>
void Finish(State* s, bool bigEndian, Compress compress, unsigned char* out) {
    Pad(s, bigEndian, compress);
    constexpr int kWords = static_cast<int>(sizeof(s->h) / sizeof(s->h[0]));
    for (int i = 0; i < kWords; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<unsigned char>(s->h[i] >> (bigEndian ? 24 - 8 * j : 8 * j));
}

// Starts a state: the chaining values and zero counts.
template <class State, class Init>
void Begin(State* s, Init init) {
    init(s->h);
    s->blkused = 0;
    s->lenhi = s->lenlo = 0;
}

} // namespace sshhash
