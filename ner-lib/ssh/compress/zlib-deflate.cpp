// The compressor: match finding over hash chains, one step of lazy evaluation, the fixed
// Huffman codes of RFC 1951 section 3.2.6, stored blocks when compression is off for a packet.
#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/compress/zlib-stream.h"

namespace {

constexpr int kWindow = 32768;
// Chains hold the positions of one hash value; the candidates of a walk are those whose
// three bytes agree, in order of recency, so the number of heads changes only how many other
// positions a walk passes over. 32768 heads of a multiplicative hash make those rare.
constexpr int kHashBits = 15;
constexpr int kHashes = 1 << kHashBits;
constexpr int kMaxCandidates = 32;
// A chain walk also stops after this many links, so data built to collide in the hash costs
// no more than ordinary data.
constexpr int kMaxChainLinks = 512;

// One window position in 8 bytes: its chain links and the three bytes from it on (whose hash
// is its chain), so that a link of a walk is one load of one small record.
struct lz_slot {
    uint32_t three; // the bytes, first in the low byte; kUnused while the slot holds no byte
    int16_t next;   // older position in the chain, -1 none
    int16_t prev;   // newer position in the chain, -1 none
};
constexpr uint32_t kUnused = 0xFFFFFFFFu;

struct lz_window {
    unsigned char data[kWindow];
    lz_slot slot[kWindow];
    int16_t heads[kHashes];
    int pos;
    unsigned char pending[2];
    int npending;
};

} // namespace

struct sshz_compress_state {
    lz_window* lz;
    unsigned char* out;
    int outlen, outcap;
    uint64_t outbits;
    int noutbits;
    int firstblock; // the stream header is not yet written
    int comp_disabled;
};

namespace {

int HashOfThree(uint32_t three) {
    return static_cast<int>((three * 0x9E3779B1u) >> (32 - kHashBits));
}

uint32_t Three(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

int lz_hash3(const unsigned char* p) {
    return HashOfThree(Three(p));
}

lz_window* lz_window_new() {
    auto* w = ssh_alloc_array<lz_window>(1);
    for (lz_slot& slot : w->slot) {
        slot.three = kUnused;
        slot.next = slot.prev = -1;
    }
    for (int i = 0; i < kHashes; ++i)
        w->heads[i] = -1;
    return w;
}

void lz_window_add(lz_window* w, int hash, const unsigned char* bytes) {
    const int at = w->pos;
    lz_slot& slot = w->slot[at];
    if (slot.three != kUnused) {
        // The oldest slot is the tail of its chain.
        if (slot.prev >= 0)
            w->slot[slot.prev].next = -1;
        else
            w->heads[HashOfThree(slot.three)] = -1;
    }
    slot.next = w->heads[hash];
    slot.prev = -1;
    if (w->heads[hash] >= 0)
        w->slot[w->heads[hash]].prev = static_cast<int16_t>(at);
    w->heads[hash] = static_cast<int16_t>(at);
    slot.three = Three(bytes);
    w->data[at] = bytes[0];
    w->pos = (at + 1) % kWindow;
}

// --- output -----------------------------------------------------------------------------------

void Reserve(sshz_compress_state* s, int more) {
    if (s->outlen + more <= s->outcap)
        return;
    const int cap = (s->outlen + more) * 2 + 64;
    s->out = static_cast<unsigned char*>(ssh_realloc(s->out, static_cast<size_t>(cap), 1));
    s->outcap = cap;
}

// Bits go out least significant first. They gather in a 64-bit word and leave it four bytes
// at a time; Flush writes the whole bytes of what is left.
inline void bits_put(sshz_compress_state* s, uint32_t value, int nbits) {
    s->outbits |= static_cast<uint64_t>(value) << s->noutbits;
    s->noutbits += nbits;
    if (s->noutbits >= 32) {
        Reserve(s, 4);
        unsigned char* o = s->out + s->outlen;
        o[0] = static_cast<unsigned char>(s->outbits);
        o[1] = static_cast<unsigned char>(s->outbits >> 8);
        o[2] = static_cast<unsigned char>(s->outbits >> 16);
        o[3] = static_cast<unsigned char>(s->outbits >> 24);
        s->outlen += 4;
        s->outbits >>= 32;
        s->noutbits -= 32;
    }
}

void Flush(sshz_compress_state* s) {
    while (s->noutbits >= 8) {
        Reserve(s, 1);
        s->out[s->outlen++] = static_cast<unsigned char>(s->outbits);
        s->outbits >>= 8;
        s->noutbits -= 8;
    }
}

constexpr uint32_t Reverse(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i)
        r |= ((code >> i) & 1) << (len - 1 - i);
    return r;
}

struct Code {
    uint32_t bits = 0; // the code reversed for the bit stream, with extra bits above it
    int len = 0;
};

// The fixed literal codes of RFC 1951 section 3.2.6, most significant code bit first.
struct LiteralCodes {
    Code c[256];
    constexpr LiteralCodes() : c() {
        for (int v = 0; v < 256; ++v)
            c[v] = v <= 143 ? Code{Reverse(0x30 + v, 8), 8} : Code{Reverse(0x190 + (v - 144), 9), 9};
    }
};
constexpr LiteralCodes kLiteralCodes;

void emit_literal(sshz_compress_state* s, unsigned char c) {
    if (s->comp_disabled) {
        bits_put(s, c, 8);
        return;
    }
    bits_put(s, kLiteralCodes.c[c].bits, kLiteralCodes.c[c].len);
}

struct CodeRange {
    int code, extra, low, high;
};

constexpr CodeRange kLengths[29] = {
    {257, 0, 3, 3},     {258, 0, 4, 4},     {259, 0, 5, 5},     {260, 0, 6, 6},     {261, 0, 7, 7},
    {262, 0, 8, 8},     {263, 0, 9, 9},     {264, 0, 10, 10},   {265, 1, 11, 12},   {266, 1, 13, 14},
    {267, 1, 15, 16},   {268, 1, 17, 18},   {269, 2, 19, 22},   {270, 2, 23, 26},   {271, 2, 27, 30},
    {272, 2, 31, 34},   {273, 3, 35, 42},   {274, 3, 43, 50},   {275, 3, 51, 58},   {276, 3, 59, 66},
    {277, 4, 67, 82},   {278, 4, 83, 98},   {279, 4, 99, 114},  {280, 4, 115, 130}, {281, 5, 131, 162},
    {282, 5, 163, 194}, {283, 5, 195, 226}, {284, 5, 227, 257}, {285, 0, 258, 258},
};

constexpr CodeRange kDistances[30] = {
    {0, 0, 1, 1},           {1, 0, 2, 2},           {2, 0, 3, 3},          {3, 0, 4, 4},
    {4, 1, 5, 6},           {5, 1, 7, 8},           {6, 2, 9, 12},         {7, 2, 13, 16},
    {8, 3, 17, 24},         {9, 3, 25, 32},         {10, 4, 33, 48},       {11, 4, 49, 64},
    {12, 5, 65, 96},        {13, 5, 97, 128},       {14, 6, 129, 192},     {15, 6, 193, 256},
    {16, 7, 257, 384},      {17, 7, 385, 512},      {18, 8, 513, 768},     {19, 8, 769, 1024},
    {20, 9, 1025, 1536},    {21, 9, 1537, 2048},    {22, 10, 2049, 3072},  {23, 10, 3073, 4096},
    {24, 11, 4097, 6144},   {25, 11, 6145, 8192},   {26, 12, 8193, 12288}, {27, 12, 12289, 16384},
    {28, 13, 16385, 24576}, {29, 13, 24577, 32768},
};

// The range holding v, by binary search.
template <size_t N>
constexpr const CodeRange& Find(const CodeRange (&table)[N], int v) {
    size_t i = 0, j = N;
    while (j - i >= 2) {
        const size_t k = (i + j) / 2;
        if (v < table[k].low)
            j = k;
        else
            i = k;
    }
    return table[i];
}

// Every match length's code and extra bits as one value to put.
struct LengthCodes {
    Code c[259];
    constexpr LengthCodes() : c() {
        for (int len = 3; len <= 258; ++len) {
            const CodeRange& l = Find(kLengths, len);
            const Code code = l.code <= 279
                                  ? Code{Reverse(static_cast<uint32_t>(l.code - 256), 7), 7}
                                  : Code{Reverse(static_cast<uint32_t>(0xC0 + (l.code - 280)), 8), 8};
            c[len] = {code.bits | (static_cast<uint32_t>(len - l.low) << code.len), code.len + l.extra};
        }
    }
};
constexpr LengthCodes kLengthCodes;

void emit_match(sshz_compress_state* s, int distance, int len) {
    if (s->comp_disabled) {
        NerAssertReport("SSHZLIB", __LINE__, 0, u"!out->comp_disabled", 1);
        return;
    }
    const CodeRange& d = Find(kDistances, distance);
    const uint32_t dist =
        Reverse(static_cast<uint32_t>(d.code), 5) | (static_cast<uint32_t>(distance - d.low) << 5);
    const int distBits = 5 + d.extra;
    while (len > 0) {
        // No piece shorter than 3: 259 and 260 leave a last piece of 3.
        const int piece = len >= 261 ? 258 : len > 258 ? len - 3 : len;
        len -= piece;
        bits_put(s, kLengthCodes.c[piece].bits, kLengthCodes.c[piece].len);
        bits_put(s, dist, distBits);
    }
}

// --- match finding ----------------------------------------------------------------------------

// The count of equal bytes at the start of a and b, at most n; either may overlap the other.
inline int CommonPrefix(const unsigned char* a, const unsigned char* b, int n) {
    int k = 0;
    while (k + 8 <= n) {
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y)
            return k + __builtin_ctzll(x ^ y) / 8;
        k += 8;
    }
    while (k < n && a[k] == b[k])
        ++k;
    return k;
}

// How far the bytes at distance d back from position i agree with those at i, up to cap: the
// part before position i is in the window, the rest is the buffer itself.
int MatchLength(const lz_window* w, const unsigned char* buf, int i, int d, int cap) {
    int k = 0;
    const int fromWindow = d < cap ? d : cap;
    int slot = (w->pos - d + kWindow) % kWindow;
    while (k < fromWindow) {
        const int run = fromWindow - k < kWindow - slot ? fromWindow - k : kWindow - slot;
        const int same = CommonPrefix(w->data + slot, buf + i + k, run);
        k += same;
        if (same < run)
            return k;
        slot = (slot + run) % kWindow;
    }
    if (k < cap)
        k += CommonPrefix(buf + i + k - d, buf + i + k, cap - k);
    return k;
}

// The byte k of the candidate at distance d back from position i.
inline unsigned char MatchByte(const lz_window* w, const unsigned char* buf, int i, int d, int k) {
    return k < d ? w->data[(w->pos - d + k + kWindow) % kWindow] : buf[i + k - d];
}

// The longest match at position i of the buffer with left bytes remaining among the first
// candidates of the hash chain (positions whose first three bytes agree), and the distance of
// the nearest candidate of that length. Only a match of at least least bytes is of use to the
// caller; 0 when there is none. Matches are not cut at 258 here.
int FindMatch(const lz_window* w, const unsigned char* buf, int i, int left, int least, int* distance) {
    const uint32_t three = Three(buf + i);
    int best = least > 3 ? least - 1 : 2, bestDist = 0, ncand = 0, links = 0;
    for (int p = w->heads[lz_hash3(buf + i)]; p >= 0 && ncand < kMaxCandidates && links < kMaxChainLinks;
         p = w->slot[p].next, ++links) {
        if (w->slot[p].three != three)
            continue;
        ++ncand;
        const int d = kWindow - ((p - w->pos + kWindow) % kWindow);
        // A candidate that differs at the best length so far cannot beat it.
        if (best >= left || MatchByte(w, buf, i, d, best) != buf[i + best])
            continue;
        const int len = MatchLength(w, buf, i, d, left);
        if (len > best) {
            best = len;
            bestDist = d;
            if (best == left)
                break; // nothing can be longer, and the nearer one wins a tie
        }
    }
    if (bestDist == 0)
        return 0;
    *distance = bestDist;
    return best;
}

// Enters the byte at position i into the window, with the hash of the three bytes there.
void Enter(lz_window* w, const unsigned char* buf, int i) {
    lz_window_add(w, lz_hash3(buf + i), buf + i);
}

void lz_feed(sshz_compress_state* s, const unsigned char* buf, int len, bool matching) {
    lz_window* w = s->lz;
    // Bytes kept from the previous call enter the window once two more bytes are known.
    if (w->npending > 0) {
        unsigned char joined[4];
        int n = 0;
        for (int i = 0; i < w->npending; ++i)
            joined[n++] = w->pending[i];
        for (int i = 0; i < len && n < 4; ++i)
            joined[n++] = buf[i];
        int entered = 0;
        while (entered < w->npending && entered + 3 <= n) {
            Enter(w, joined, entered);
            ++entered;
        }
        if (entered > 0) {
            for (int i = entered; i < w->npending; ++i)
                w->pending[i - entered] = w->pending[i];
            w->npending -= entered;
        }
    }
    // Consumed bytes with three bytes from them go into the window; the last one or two wait.
    auto consume = [&](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            if (len - i >= 3) {
                Enter(w, buf, i);
            } else {
                if (w->npending == 2) {
                    // Only when the previous call left two and this one brings one: the older
                    // of them can never get its two following bytes from this call now.
                    w->pending[0] = w->pending[1];
                    w->npending = 1;
                }
                w->pending[w->npending++] = buf[i];
            }
        }
    };
    bool deferred = false;
    int dlen = 0, ddist = 0;
    unsigned char dbyte = 0;
    int i = 0;
    while (i < len) {
        const int left = len - i;
        int mlen = 0, mdist = 0;
        // A match of use: any, or one that beats the deferred one by two.
        if (matching && left >= 3)
            mlen = FindMatch(w, buf, i, left, deferred ? dlen + 2 : 3, &mdist);
        if (!deferred) {
            if (mlen > 0) {
                deferred = true;
                dlen = mlen;
                ddist = mdist;
                dbyte = buf[i];
            } else {
                emit_literal(s, buf[i]);
            }
            consume(i, 1);
            i += 1;
        } else if (mlen >= dlen + 2) {
            emit_literal(s, dbyte);
            dlen = mlen;
            ddist = mdist;
            dbyte = buf[i];
            consume(i, 1);
            i += 1;
        } else {
            emit_match(s, ddist, dlen);
            deferred = false;
            consume(i, dlen - 1);
            i += dlen - 1;
        }
    }
}

} // namespace

sshz_compress_state* sshz_compress_new() {
    auto* s = ssh_alloc_array<sshz_compress_state>(1);
    s->lz = lz_window_new();
    s->firstblock = 1;
    return s;
}

void sshz_compress_free(sshz_compress_state* s) {
    if (!s)
        return;
    ssh_free(s->lz);
    ssh_free(s->out);
    ssh_free(s);
}

int sshz_compress(sshz_compress_state* s, const unsigned char* payload, int len, unsigned char** out,
                  int* outlen) {
    // Room for the worst case up front: 9 bits a byte, and per stored block its 5 bytes.
    s->out = nullptr;
    s->outlen = 0;
    s->outcap = len + len / 8 + 6 * (len / 65535 + 1) + 16;
    s->out = ssh_alloc_array<unsigned char>(static_cast<size_t>(s->outcap));
    bool inBlock = !s->firstblock;
    if (s->firstblock) {
        bits_put(s, 0x9C78, 16);
        s->firstblock = 0;
    }
    if (!s->comp_disabled) {
        if (!inBlock)
            bits_put(s, 2, 3); // a fixed-Huffman block, not the last
        lz_feed(s, payload, len, true);
        bits_put(s, 0, 7);  // its end
        bits_put(s, 2, 10); // an empty fixed block, which pushes the end into whole bytes
        bits_put(s, 2, 3);  // the next block, open for the next payload
        Flush(s);
    } else {
        if (inBlock)
            bits_put(s, 0, 7);
        for (int at = 0; at < len || (at == 0 && len == 0); at += 65535) {
            const int n = len - at < 65535 ? len - at : 65535;
            bits_put(s, 0, 3);
            if (s->noutbits % 8)
                bits_put(s, 0, 8 - s->noutbits % 8);
            bits_put(s, static_cast<uint32_t>(n), 16);
            bits_put(s, static_cast<uint32_t>(n) ^ 0xFFFF, 16);
            lz_feed(s, payload + at, n, false);
            if (len == 0)
                break;
        }
        bits_put(s, 2, 3);
        Flush(s);
        s->comp_disabled = 0;
    }
    *out = s->out;
    *outlen = s->outlen;
    s->out = nullptr;
    s->outlen = s->outcap = 0;
    return 1;
}

int sshz_disable_compression(sshz_compress_state* s) {
    s->comp_disabled = 1;
    if (s->firstblock)
        return 7; // the stream header, the stored block's header byte, LEN and NLEN
    // The open block's end (7 bits) and the stored block's header (3), up to a whole byte,
    // then LEN and NLEN.
    return (s->noutbits + 10 + 7) / 8 + 4;
}
