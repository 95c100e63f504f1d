// The decompressor: a state machine over the parts of RFC 1951 that resumes wherever the input
// of a call ran out, with table-driven decoding of the Huffman codes (a first level of up to
// nine bits and sub-tables for longer codes).
#include <cstring>

#include "ssh/base/ssh-memory.h"
#include "ssh/compress/zlib-stream.h"

namespace {

// Must stay a power of two, as positions wrap by masking with kWindow - 1. It equals the longest
// distance the tables can give: 24577 plus 13 extra bits of ones is 32768.
constexpr int kWindow = 32768;

struct huff_table;

struct huff_entry {
    int16_t symbol; // -1: none
    // For an entry that leads to a sub-table this is the width of the first level; within a
    // sub-table it counts only the bits after those.
    uint8_t bits;   // bits this entry consumes
    huff_table* sub;
};

// Owns its 1 << width entries and, through them, the sub-tables.
struct huff_table {
    int width;
    huff_entry* entries;
};

// Each state names what is read next. A state takes its bits whole or not at all, so after running
// short it can simply be entered again.
enum State {
    kStreamHeader = 0,
    kBlockHeader = 1,
    kDynamicHeader = 2,
    kCodeLengthLengths = 3,
    kCodeLengths = 4,
    kRepeat = 5,
    kLiteral = 6,
    kLengthExtra = 7,
    kDistance = 8,
    kDistanceExtra = 9,
    kStoredLength = 10,
    kStoredComplement = 11,
    kStoredBytes = 12,
};

// Indexed by symbol minus 257. Symbol 266 is index 9: base 13 and one extra bit, so length 13 or
// 14.
constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol: symbol 10 has base 33 and four extra bits, so distances 33 to 48.
constexpr int kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which code length lengths arrive. With the minimum of 4, only symbols 16, 17, 18
// and 0 are sent and the others keep length zero.
constexpr int kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void huff_free_table(huff_table* t) {
    if (!t)
        return;
    for (int i = 0; i < (1 << t->width); ++i)
        huff_free_table(t->entries[i].sub);
    ssh_free(t->entries);
    ssh_free(t);
}

// Huffman codes arrive with their top bit first, while the bit buffer hands out its low bit first.
// Reversing lets the low bits index a table directly: 110 becomes 011.
uint32_t Reverse(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i)
        r |= ((code >> i) & 1) << (len - 1 - i);
    return r;
}

huff_table* NewTable(int width) {
    auto* t = ssh_alloc_array<huff_table>(1);
    t->width = width;
    // Only symbol is set below; bits and sub rely on ssh_alloc_array returning zeroed memory.
    t->entries = ssh_alloc_array<huff_entry>(static_cast<size_t>(1) << width);
    for (int i = 0; i < (1 << width); ++i)
        t->entries[i].symbol = -1;
    return t;
}

// Fills every entry of the table whose low len bits are the reversed code; false when one is
// taken already (lengths that over-subscribe the code).
bool huff_build_level(huff_table* t, uint32_t rcode, int len, int symbol) {
    // The higher index bits belong to whatever follows the code, so each of their values needs a
    // copy. With width 3, a 2-bit code reversed to 01 fills entries 1 and 5.
    for (uint32_t i = rcode; i < (1u << t->width); i += 1u << len) {
        if (t->entries[i].symbol >= 0 || t->entries[i].sub)
            return false;
        t->entries[i].symbol = static_cast<int16_t>(symbol);
        t->entries[i].bits = static_cast<uint8_t>(len);
    }
    return true;
}

// Canonical codes from the code lengths (RFC 1951 section 3.2.2): a first level as wide as the
// longest code up to 8 bits, else 9, and for longer codes a sub-table under their first nine
// bits as wide as the longest code sharing them. None for lengths that over-subscribe the
// code; all-zero lengths give a table in which every code is invalid.
huff_table* huff_build_table(const unsigned char* lengths, int n) {
    int count[16] = {};
    int longest = 0;
    for (int i = 0; i < n; ++i) {
        count[lengths[i]]++;
        if (lengths[i] > longest)
            longest = lengths[i];
    }
    // Length zero marks an unused symbol; counted as a code, it would shift the first code of
    // every length.
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        // left is the number of codes still free at this length. Two codes of length 1 leave 0, so
        // one more of length 2 gives -1 and the set is refused. Unused codes at the end are
        // accepted and stay invalid entries.
        left = left * 2 - count[len];
        if (left < 0)
            return nullptr;
    }
    uint32_t first[16] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 15; ++len) {
        // For lengths 2, 1, 3, 3 the first codes are 0 for length 1, 10 for length 2 and 110 for
        // length 3.
        code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
        first[len] = code;
    }
    const int width = longest == 0 ? 1 : longest <= 8 ? longest : 9;
    const uint32_t mask = (1u << width) - 1;
    huff_table* t = NewTable(width);
    // The longest code under each first-level entry sizes its sub-table.
    int maxLen[512] = {};
    uint32_t next[16];
    std::memcpy(next, first, sizeof next);
    for (int i = 0; i < n; ++i) {
        const int len = lengths[i];
        // A dry run over the long codes alone. It can skip the short ones because next counts
        // separately for each length, and next is reset before the real pass hands out the same
        // codes again.
        if (len > width) {
            const uint32_t r = Reverse(next[len]++, len) & mask;
            if (maxLen[r] < len)
                maxLen[r] = len;
        }
    }
    std::memcpy(next, first, sizeof next);
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        const int len = lengths[i];
        if (len == 0)
            continue;
        const uint32_t r = Reverse(next[len]++, len);
        if (len <= width) {
            ok = huff_build_level(t, r, len, i);
            continue;
        }
        huff_entry& e = t->entries[r & mask];
        if (e.symbol >= 0) {
            ok = false;
            break;
        }
        if (!e.sub) {
            // If the longest code here has 12 bits, the sub-table has width 3 and 8 entries; a
            // 10-bit code then fills 4 of them, as a code of length 1.
            e.sub = NewTable(maxLen[r & mask] - width);
            e.bits = static_cast<uint8_t>(width);
        }
        ok = huff_build_level(e.sub, r >> width, len - width, i);
    }
    if (!ok) {
        huff_free_table(t);
        return nullptr;
    }
    return t;
}

} // namespace

struct sshz_decompress_state {
    int state;
    // The fixed tables live as long as the state. cur_lit and cur_dist either point at them or own
    // the tables of a dynamic block, so they are released through FreeDynamic only.
    huff_table* fixed_lit;
    huff_table* fixed_dist;
    huff_table* cur_lit;
    huff_table* cur_dist;
    huff_table* lenlen_table;
    int nlit, ndist, nlenlen;
    int lenptr;
    unsigned char lenlen[19];
    // Literal and distance lengths in one run. The header fields allow at most 288 and 32, which
    // fills the array exactly.
    unsigned char lengths[320];
    int lenrep_sym, lenrep_base, lenrep_extra;
    // match_sym holds the length symbol minus 257 up to kLengthExtra, then the distance symbol for
    // kDistanceExtra.
    int match_len, match_sym;
    int stored_len;
    // The next unread bit is bit 0, and everything above nbits is zero, which Refill needs because
    // it ORs new bytes in.
    uint64_t bits;
    int nbits;
    const unsigned char* in; // the input of the call under way and what is left of it
    int inleft;
    unsigned char* out;
    int outlen, outcap, outlimit;
    bool overflow;
    // Kept between calls, so a match in one packet can reach back into the output of earlier ones.
    unsigned char window[kWindow];
    int winpos;
};

namespace {

void FreeDynamic(sshz_decompress_state* s) {
    if (s->cur_lit != s->fixed_lit)
        huff_free_table(s->cur_lit);
    if (s->cur_dist != s->fixed_dist)
        huff_free_table(s->cur_dist);
    s->cur_lit = s->fixed_lit;
    s->cur_dist = s->fixed_dist;
}

// -1: more input needed (nothing consumed); -2: no code has these bits.
int huff_decode(sshz_decompress_state* s, const huff_table* t) {
    // Works on copies and commits only once a symbol is found, so a code cut off by the end of the
    // input can be tried again from its start. A 12-bit code uses 9 bits on the first level and 3
    // in the sub-table.
    uint64_t bits = s->bits;
    int have = s->nbits;
    int used = 0;
    for (;;) {
        const huff_entry& e = t->entries[bits & ((1u << t->width) - 1)];
        if (e.bits > have)
            return -1;
        if (e.sub) {
            bits >>= e.bits;
            have -= e.bits;
            used += e.bits;
            t = e.sub;
            continue;
        }
        if (e.symbol < 0)
            return -2;
        s->bits >>= used + e.bits;
        s->nbits -= used + e.bits;
        return e.symbol;
    }
}

// All or nothing: on false neither the buffer nor value changes. With n of 0 it succeeds and gives
// 0, which serves symbols without extra bits.
bool Take(sshz_decompress_state* s, int n, int& value) {
    if (s->nbits < n)
        return false;
    value = static_cast<int>(s->bits & ((uint64_t{1} << n) - 1));
    s->bits >>= n;
    s->nbits -= n;
    return true;
}

void out_put_byte(sshz_decompress_state* s, unsigned char c) {
    s->window[s->winpos] = c;
    s->winpos = (s->winpos + 1) & (kWindow - 1);
    if (s->outlen >= s->outlimit) {
        s->overflow = true;
        return;
    }
    if (s->outlen == s->outcap) {
        // Doubles the buffer but lands on the limit exactly: with a limit of 1000 the sizes are
        // 256, 512, 1000.
        const int cap = s->outcap < s->outlimit / 2 ? s->outcap * 2 : s->outlimit;
        s->out = static_cast<unsigned char*>(ssh_realloc(s->out, static_cast<size_t>(cap), 1));
        s->outcap = cap;
    }
    s->out[s->outlen++] = c;
}

// Moves input bytes into the bit buffer while it has room for a whole byte.
inline void Refill(sshz_decompress_state* s) {
    // Above 56 bits another byte would not fit into the 64-bit word.
    while (s->nbits <= 56 && s->inleft > 0) {
        s->bits |= static_cast<uint64_t>(*s->in++) << s->nbits;
        s->nbits += 8;
        --s->inleft;
    }
}

// Bytes of a stored block straight from the input, once the bit buffer is empty.
void out_put_bytes(sshz_decompress_state* s, const unsigned char* p, int n) {
    // Comparing with the room left avoids adding n first. It also guarantees that the growth loop
    // below ends, since its cap can reach outlimit.
    if (n > s->outlimit - s->outlen) {
        s->overflow = true;
        return;
    }
    if (s->outlen + n > s->outcap) {
        int cap = s->outcap;
        while (cap < s->outlen + n)
            cap = cap < s->outlimit / 2 ? cap * 2 : s->outlimit;
        s->out = static_cast<unsigned char*>(ssh_realloc(s->out, static_cast<size_t>(cap), 1));
        s->outcap = cap;
    }
    std::memcpy(s->out + s->outlen, p, static_cast<size_t>(n));
    s->outlen += n;
    // The window keeps the last 32768 bytes.
    const int keep = n < kWindow ? n : kWindow;
    // For n of 40000 the first 7232 bytes are passed over, but winpos moves on as if they had been
    // written. The rest is copied in up to two parts, around the window's end.
    const unsigned char* from = p + n - keep;
    s->winpos = (s->winpos + (n - keep)) & (kWindow - 1);
    const int first = keep < kWindow - s->winpos ? keep : kWindow - s->winpos;
    std::memcpy(s->window + s->winpos, from, static_cast<size_t>(first));
    std::memcpy(s->window, from + first, static_cast<size_t>(keep - first));
    s->winpos = (s->winpos + keep) & (kWindow - 1);
}

// Go is also returned when the output limit was hit, so the caller has to look at overflow as
// well.
enum class Step { Go, NeedInput, Invalid };

// One move of the state machine.
Step Advance(sshz_decompress_state* s) {
    int v = 0;
    switch (s->state) {
    case kStreamHeader: {
        if (!Take(s, 16, v))
            return Step::NeedInput;
        const int cmf = v & 0xFF, flg = v >> 8;
        // Requires method 8 (deflate), a window of at most 32K, no preset dictionary and a header
        // divisible by 31. The compressor's 78 9C passes: 0x789C is 30876, or 31 times 996.
        if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20) || ((cmf << 8) | flg) % 31 != 0)
            return Step::Invalid;
        s->state = kBlockHeader;
        return Step::Go;
    }
    case kBlockHeader:
        if (!Take(s, 3, v))
            return Step::NeedInput;
        switch (v >> 1) { // the final-block bit is ignored: the stream lasts the connection
        case 0:
            // Input enters in whole bytes, so nbits % 8 is what remains of the current byte; with
            // 61 bits held, 5 are dropped to reach the boundary.
            Take(s, s->nbits % 8, v);
            s->state = kStoredLength;
            break;
        case 1:
            s->cur_lit = s->fixed_lit;
            s->cur_dist = s->fixed_dist;
            s->state = kLiteral;
            break;
        case 2:
            s->state = kDynamicHeader;
            break;
        default:
            return Step::Invalid;
        }
        return Step::Go;
    case kDynamicHeader:
        if (!Take(s, 14, v))
            return Step::NeedInput;
        s->nlit = 257 + (v & 31);
        s->ndist = 1 + ((v >> 5) & 31);
        s->nlenlen = 4 + ((v >> 10) & 15);
        std::memset(s->lenlen, 0, sizeof s->lenlen);
        s->lenptr = 0;
        s->state = kCodeLengthLengths;
        return Step::Go;
    case kCodeLengthLengths:
        while (s->lenptr < s->nlenlen) {
            if (!Take(s, 3, v))
                return Step::NeedInput;
            // lenptr lives in the state, so running short halfway resumes at the next length
            // instead of the first.
            s->lenlen[kCodeLengthOrder[s->lenptr++]] = static_cast<unsigned char>(v);
        }
        s->lenlen_table = huff_build_table(s->lenlen, 19);
        if (!s->lenlen_table)
            return Step::Invalid;
        s->lenptr = 0;
        s->state = kCodeLengths;
        return Step::Go;
    case kCodeLengths: {
        // Both sets of lengths form one sequence, and a repeat may run from the first into the
        // second, so they are split only when all are in.
        if (s->lenptr >= s->nlit + s->ndist) {
            huff_free_table(s->lenlen_table);
            // Cleared because a failed build below leaves the state to sshz_decompress_free, which
            // would free the table a second time.
            s->lenlen_table = nullptr;
            huff_table* lit = huff_build_table(s->lengths, s->nlit);
            huff_table* dist = huff_build_table(s->lengths + s->nlit, s->ndist);
            if (!lit || !dist) {
                huff_free_table(lit);
                huff_free_table(dist);
                return Step::Invalid;
            }
            // Nothing is lost by overwriting these: the end of the previous block already put them
            // back to the fixed tables.
            s->cur_lit = lit;
            s->cur_dist = dist;
            s->state = kLiteral;
            return Step::Go;
        }
        const int sym = huff_decode(s, s->lenlen_table);
        if (sym == -1)
            return Step::NeedInput;
        if (sym < 0)
            return Step::Invalid;
        if (sym < 16) {
            s->lengths[s->lenptr++] = static_cast<unsigned char>(sym);
            return Step::Go;
        }
        s->lenrep_sym = sym;
        if (sym == 16) {
            s->lenrep_base = 3;
            s->lenrep_extra = 2;
        } else if (sym == 17) {
            s->lenrep_base = 3;
            s->lenrep_extra = 3;
        } else {
            s->lenrep_base = 11;
            s->lenrep_extra = 7;
        }
        // The repeat count gets its own state because the symbol is already consumed and its extra
        // bits may not have arrived.
        s->state = kRepeat;
        return Step::Go;
    }
    case kRepeat: {
        if (!Take(s, s->lenrep_extra, v))
            return Step::NeedInput;
        const unsigned char value = s->lenrep_sym == 16 ? (s->lenptr > 0 ? s->lengths[s->lenptr - 1] : 0)
                                                        : static_cast<unsigned char>(0);
        for (int n = s->lenrep_base + v; n > 0 && s->lenptr < s->nlit + s->ndist; --n)
            s->lengths[s->lenptr++] = value;
        s->state = kCodeLengths;
        return Step::Go;
    }
    case kLiteral: {
        // Literals and whole matches in one go while the buffer holds the longest of them
        // (a 15-bit code, 5 extra bits, a 15-bit distance code and 13 extra bits).
        for (;;) {
            Refill(s);
            // Measured before the literal code is decoded. With 48 bits at hand the Take calls
            // further down cannot run short, which is why their results are not checked.
            const bool whole = s->nbits >= 48;
            const int sym = huff_decode(s, s->cur_lit);
            if (sym == -1)
                return Step::NeedInput;
            // The fixed code also has codes for 286 and 287, which would index past the 29 entries
            // of the length tables.
            if (sym < 0 || sym >= 286)
                return Step::Invalid;
            if (sym < 256) {
                out_put_byte(s, static_cast<unsigned char>(sym));
                if (s->overflow)
                    return Step::Go;
                continue;
            }
            if (sym == 256) {
                FreeDynamic(s);
                s->state = kBlockHeader;
                return Step::Go;
            }
            s->match_sym = sym - 257;
            // Set before testing whole, so that leaving here resumes with this match's extra bits;
            // the fast path sets kLiteral again once the copy is done.
            s->state = kLengthExtra;
            if (!whole)
                return Step::Go; // the rest of the match through the states, as bits come
            Take(s, kLengthExtraBits[s->match_sym], v);
            s->match_len = kLengthBase[s->match_sym] + v;
            const int dsym = huff_decode(s, s->cur_dist);
            if (dsym < 0 || dsym >= 30)
                return Step::Invalid;
            Take(s, kDistExtra[dsym], v);
            const int dist = kDistBase[dsym] + v;
            for (int n = 0; n < s->match_len && !s->overflow; ++n)
                out_put_byte(s, s->window[(s->winpos - dist) & (kWindow - 1)]);
            s->state = kLiteral;
            if (s->overflow)
                return Step::Go;
        }
    }
    case kLengthExtra:
        if (!Take(s, kLengthExtraBits[s->match_sym], v))
            return Step::NeedInput;
        s->match_len = kLengthBase[s->match_sym] + v;
        s->state = kDistance;
        return Step::Go;
    case kDistance: {
        const int sym = huff_decode(s, s->cur_dist);
        if (sym == -1)
            return Step::NeedInput;
        if (sym < 0 || sym >= 30)
            return Step::Invalid;
        s->match_sym = sym;
        s->state = kDistanceExtra;
        return Step::Go;
    }
    case kDistanceExtra: {
        if (!Take(s, kDistExtra[s->match_sym], v))
            return Step::NeedInput;
        const int dist = kDistBase[s->match_sym] + v;
        // Byte by byte from the window, so a copy that overlaps itself repeats bytes.
        for (int n = 0; n < s->match_len && !s->overflow; ++n)
            out_put_byte(s, s->window[(s->winpos - dist) & (kWindow - 1)]);
        s->state = kLiteral;
        return Step::Go;
    }
    case kStoredLength:
        if (!Take(s, 16, v))
            return Step::NeedInput;
        s->stored_len = v;
        s->state = kStoredComplement;
        return Step::Go;
    case kStoredComplement:
        if (!Take(s, 16, v))
            return Step::NeedInput;
        // An empty block has to skip kStoredBytes, whose path through the bit buffer takes a byte
        // before it looks at the count.
        s->state = s->stored_len > 0 ? kStoredBytes : kBlockHeader; // NLEN is not compared
        return Step::Go;
    case kStoredBytes: {
        // Bytes already in the bit buffer come earlier in the stream, so they must go out first.
        // Only whole bytes are held at this point, so nbits does reach zero.
        if (s->nbits == 0 && s->inleft > 0) {
            const int n = s->stored_len < s->inleft ? s->stored_len : s->inleft;
            out_put_bytes(s, s->in, n);
            s->in += n;
            s->inleft -= n;
            s->stored_len -= n;
        } else {
            if (!Take(s, 8, v))
                return Step::NeedInput;
            out_put_byte(s, static_cast<unsigned char>(v));
            --s->stored_len;
        }
        if (s->stored_len == 0)
            s->state = kBlockHeader;
        return Step::Go;
    }
    default:
        return Step::Invalid;
    }
}

} // namespace

sshz_decompress_state* sshz_decompress_new() {
    auto* s = ssh_alloc_array<sshz_decompress_state>(1);
    unsigned char lengths[288];
    // Symbols 286 and 287 never stand for anything, but they need lengths here because the other
    // codes are numbered with them counted in.
    for (int i = 0; i < 288; ++i)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    s->fixed_lit = huff_build_table(lengths, 288);
    for (int i = 0; i < 32; ++i)
        lengths[i] = 5;
    s->fixed_dist = huff_build_table(lengths, 32);
    s->cur_lit = s->fixed_lit;
    s->cur_dist = s->fixed_dist;
    s->state = kStreamHeader;
    return s;
}

void sshz_decompress_free(sshz_decompress_state* s) {
    if (!s)
        return;
    // Must run while the fixed tables still exist: it compares against them and leaves cur_lit and
    // cur_dist pointing at them, so each table is freed once.
    FreeDynamic(s);
    huff_free_table(s->lenlen_table);
    huff_free_table(s->fixed_lit);
    huff_free_table(s->fixed_dist);
    ssh_free(s->out);
    ssh_free(s);
}

// Returns 1 and hands the caller a buffer of outlen bytes, or 0 with a null pointer on invalid
// data or output beyond limit. The state carries over, so packets must come in stream order.
int sshz_decompress(sshz_decompress_state* s, const unsigned char* bytes, int len, unsigned char** out,
                    int* outlen, int limit) {
    s->outlimit = limit < 0 ? 0 : limit;
    // A limit of zero still allocates one byte, but outlimit stays 0 and the first output byte
    // counts as overflow.
    s->outcap = s->outlimit < 256 ? (s->outlimit > 0 ? s->outlimit : 1) : 256;
    s->out = ssh_alloc_array<unsigned char>(static_cast<size_t>(s->outcap));
    s->outlen = 0;
    s->overflow = false;
    s->in = bytes;
    s->inleft = len;
    Step step = Step::Go;
    for (;;) {
        // Stored bytes are taken straight from the input once the buffer has given its own:
        // it is not filled again for them.
        if (s->state != kStoredBytes)
            Refill(s);
        step = Advance(s);
        if (step == Step::Invalid || s->overflow)
            break;
        // With input left, NeedInput only means that the bit buffer wants refilling. Without any,
        // the packet is done, and bits of an unfinished code wait in the state for the next call.
        if (step == Step::NeedInput && s->inleft == 0)
            break;
    }
    s->in = nullptr;
    s->inleft = 0;
    if (step == Step::Invalid || s->overflow) {
        ssh_free(s->out);
        s->out = nullptr;
        *out = nullptr;
        *outlen = 0;
        return 0;
    }
    *out = s->out;
    *outlen = s->outlen;
    s->out = nullptr;
    return 1;
}
