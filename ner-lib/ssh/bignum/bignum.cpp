// Representation, conversions, wire forms and the simple operations of the numbers.
#include "ssh/bignum/bignum.h"

#include <climits>
#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"

namespace {

// This array holds the length word and nothing else, so bignum_zero has no element 1; code reading
// a value word must check the length or go through Word.
BignumWord g_zeroWords[1] = {0};
BignumWord g_oneWords[2] = {1, 1};

int Len(bignum_t a) {
    return a[0];
}

// Counts i from 0, while the value words start at element 1. Answering 0 past the end lets the
// loops below walk two numbers of different lengths without padding either.
BignumWord Word(bignum_t a, int i) {
    return i < Len(a) ? a[i + 1] : 0;
}

// The index of the highest non-zero word plus 1 among the first n words.
int HighestWord(bignum_t r, int n) {
    while (n > 0 && r[n] == 0)
        --n;
    return n;
}

} // namespace

const bignum_t bignum_zero = g_zeroWords;
const bignum_t bignum_one = g_oneWords;

bignum_t bignum_new(int nwords) {
    if (nwords < 0 || nwords > kBignumMaxWords) {
        NerAssertReport("SSHBN", __LINE__, 0, u"nwords <= 65535", 1);
        return nullptr;
    }
    // The value words are expected to start at zero: the byte readers and bignum_shift_left OR
    // into them, and bignum_bitmask leaves its upper words untouched.
    bignum_t b = ssh_alloc_array<BignumWord>(static_cast<size_t>(nwords) + 1);
    b[0] = static_cast<BignumWord>(nwords);
    return b;
}

bignum_t bignum_copy(bignum_t a) {
    bignum_t b = bignum_new(Len(a));
    std::memcpy(b + 1, a + 1, sizeof(BignumWord) * static_cast<size_t>(Len(a)));
    return b;
}

void bignum_free(bignum_t a) {
    // The constants are recognized by address, not by value: a separately allocated zero or one is
    // released like any other number.
    if (!a || a == bignum_zero || a == bignum_one)
        return;
    ssh_free(a); // the allocator wipes the length word and every value word
}

void bignum_normalize(bignum_t a) {
    while (a[0] > 1 && a[a[0]] == 0)
        a[0]--;
}

bignum_t bignum_from_uint32(uint32_t v) {
    bignum_t b = bignum_new(v < 65536 ? 1 : 2);
    b[1] = static_cast<BignumWord>(v);
    if (v >= 65536)
        b[2] = static_cast<BignumWord>(v >> 16);
    return b;
}

bignum_t bignum_power_of_two(int k) {
    if (k < 0) {
        NerAssertReport("SSHBN", __LINE__, 0, u"shift >= 0", 1);
        return nullptr;
    }
    // Bit k lies in word k / 16: k = 20 needs two words, the upper one 1 << 4 = 16. From k =
    // 1048560 on the count passes 65535 and bignum_new returns null, hence the test.
    bignum_t b = bignum_new(k / 16 + 1);
    if (b)
        b[k / 16 + 1] = static_cast<BignumWord>(1u << (k % 16));
    return b;
}

bignum_t bignum_from_be_bytes(const unsigned char* bytes, int count) {
    if (count < 0 || count > 2 * kBignumMaxWords) {
        NerAssertReport("SSHBN", __LINE__, 0, u"nbytes >= 0 && nbytes < INT_MAX/8", 1);
        return nullptr;
    }
    bignum_t b = bignum_new((count + 1) / 2);
    for (int i = 0; i < count; ++i) {
        // The bit position where byte i belongs: for 01 02 03 these are 16, 8 and 0, which gives
        // the words 0x0203 and 0x0001.
        const int bit = 8 * (count - 1 - i);
        b[bit / 16 + 1] |= static_cast<BignumWord>(bytes[i] << (bit % 16));
    }
    bignum_normalize(b);
    return b;
}

bignum_t bignum_from_le_bytes(const unsigned char* bytes, int count) {
    if (count < 0 || count >= INT_MAX / 8 || count > 2 * kBignumMaxWords) {
        NerAssertReport("SSHBN", __LINE__, 0, u"nbytes >= 0 && nbytes < INT_MAX/8", 1);
        return nullptr;
    }
    bignum_t b = bignum_new((count + 1) / 2);
    for (int i = 0; i < count; ++i)
        b[i / 2 + 1] |= static_cast<BignumWord>(bytes[i] << (8 * (i % 2)));
    bignum_normalize(b);
    return b;
}

int bignum_bit_length(bignum_t a) {
    // Zero words are skipped because __builtin_clz is undefined for 0. It counts within 32 bits: a
    // lone word 0x0100 has 23 leading zeros, so the answer is 9.
    for (int i = Len(a); i > 0; --i)
        if (a[i])
            return 16 * (i - 1) + 32 - __builtin_clz(static_cast<unsigned>(a[i]));
    return 0;
}

int bignum_get_byte(bignum_t a, int i) {
    if (i < 0 || i >= 2 * Len(a))
        return 0;
    return (a[i / 2 + 1] >> (8 * (i % 2))) & 0xFF;
}

int bignum_get_bit(bignum_t a, int i) {
    if (i < 0 || i >= 16 * Len(a))
        return 0;
    return (a[i / 16 + 1] >> (i % 16)) & 1;
}

void bignum_put_bit(bignum_t a, int i, int value) {
    if (i < 0 || i >= 16 * Len(a)) {
        // Every caller sizes the number from a bit length it controls: a programming fault.
        NerAssertReport("SSHBN", __LINE__, 0, u"i < 16 * length", 1);
        return;
    }
    const BignumWord mask = static_cast<BignumWord>(1u << (i % 16));
    if (value)
        a[i / 16 + 1] |= mask;
    else
        a[i / 16 + 1] &= static_cast<BignumWord>(~mask);
}

int bignum_compare(bignum_t a, bignum_t b) {
    const int n = Len(a) > Len(b) ? Len(a) : Len(b);
    for (int i = n - 1; i >= 0; --i) {
        const BignumWord x = Word(a, i), y = Word(b, i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bignum_t bignum_add(bignum_t a, bignum_t b) {
    const int n = (Len(a) > Len(b) ? Len(a) : Len(b)) + 1;
    bignum_t r = bignum_new(n > kBignumMaxWords ? kBignumMaxWords : n);
    // Holds the running sum as well as the carry: at most 65535 + 65535 + 1, so the carry passed
    // on is 0 or 1.
    uint32_t carry = 0;
    for (int i = 0; i < r[0]; ++i) {
        carry += static_cast<uint32_t>(Word(a, i)) + Word(b, i);
        r[i + 1] = static_cast<BignumWord>(carry);
        carry >>= 16;
    }
    r[0] = static_cast<BignumWord>(HighestWord(r, r[0]));
    return r;
}

bignum_t bignum_sub(bignum_t a, bignum_t b) {
    if (bignum_compare(a, b) < 0)
        return nullptr;
    const int n = Len(a) > Len(b) ? Len(a) : Len(b);
    bignum_t r = bignum_new(n);
    int32_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        // d lies between -65536 and 65535; storing its low 16 bits adds 65536 to a negative one,
        // which the borrow takes back from the next word. 0x10000 - 1 stores 0xFFFF for -1, then 1
        // - 0 - 1 = 0, and the length drops to 1.
        int32_t d = static_cast<int32_t>(Word(a, i)) - Word(b, i) - borrow;
        borrow = d < 0 ? 1 : 0;
        r[i + 1] = static_cast<BignumWord>(d);
    }
    r[0] = static_cast<BignumWord>(HighestWord(r, n));
    return r;
}

bignum_t bignum_add_uint(bignum_t a, uint32_t v) {
    // Room for the two words a 32-bit value may need, and the carry.
    const int n = (Len(a) > 2 ? Len(a) : 2) + 1;
    bignum_t r = bignum_new(n > kBignumMaxWords ? kBignumMaxWords : n);
    // The whole of v enters as the first carry and is used up 16 bits per word: 0xFFFF + 0x1FFFF
    // stores 0xFFFE, passes on 2 and ends as 0x2FFFE.
    uint64_t carry = v;
    for (int i = 0; i < r[0]; ++i) {
        carry += Word(a, i);
        r[i + 1] = static_cast<BignumWord>(carry);
        carry >>= 16;
    }
    r[0] = static_cast<BignumWord>(HighestWord(r, r[0]));
    return r;
}

void bignum_decrement(bignum_t a) {
    for (int i = 1; i <= Len(a); ++i) {
        if (a[i] != 0) {
            a[i]--;
            return;
        }
        a[i] = 0xFFFF;
    }
}

bignum_t bignum_shift_left(bignum_t a, int k) {
    if (k < 0) {
        NerAssertReport("SSHBN", __LINE__, 0, u"shift >= 0", 1);
        return nullptr;
    }
    const int bits = bignum_bit_length(a);
    // Sized by the bits in use, not by a's length, and in 64 bits because a k near INT_MAX would
    // overflow an int. 0x8001 shifted by 4 has 20 bits, so it takes two words, 0x0010 and 0x0008.
    const int64_t n = (static_cast<int64_t>(k) + bits + 15) / 16;
    if (n > kBignumMaxWords) {
        NerAssertReport("SSHBN", __LINE__, 0, u"nwords <= 65535", 1);
        return nullptr;
    }
    bignum_t r = bignum_new(static_cast<int>(n));
    const int words = k / 16, shift = k % 16;
    const int used = (bits + 15) / 16;
    for (int i = 0; i < used; ++i) {
        const uint32_t w = static_cast<uint32_t>(a[i + 1]) << shift;
        if (i + words < r[0])
            r[i + words + 1] |= static_cast<BignumWord>(w);
        if (shift && i + words + 1 < r[0])
            r[i + words + 2] |= static_cast<BignumWord>(w >> 16);
    }
    return r;
}

bignum_t bignum_shift_right(bignum_t a, int k) {
    if (k < 0) {
        NerAssertReport("SSHBN", __LINE__, 0, u"shift >= 0", 1);
        return nullptr;
    }
    const int bits = bignum_bit_length(a);
    if (k >= bits)
        return bignum_new(0);
    const int n = (bits - k + 15) / 16;
    bignum_t r = bignum_new(n);
    const int words = k / 16, shift = k % 16;
    for (int i = 0; i < n; ++i) {
        // Joins the upper part of one source word with the lower part of the next; Word supplies 0
        // past the top. For 0x80010 shifted by 4, 0x0010 >> 4 is 1 and 0x0008 << 12 is 0x8000,
        // together 0x8001.
        uint32_t w = Word(a, i + words) >> shift;
        if (shift)
            w |= static_cast<uint32_t>(Word(a, i + words + 1)) << (16 - shift);
        r[i + 1] = static_cast<BignumWord>(w);
    }
    return r;
}

bignum_t bignum_bitmask(bignum_t a) {
    bignum_t r = bignum_new(Len(a));
    int top = Len(a);
    while (top > 0 && a[top] == 0)
        --top;
    if (top == 0)
        return r;
    BignumWord w = a[top], m = 1;
    // Grows m as a run of ones until it covers w: for 0x0A it goes 1, 3, 7, 15. No word exceeds
    // 0xFFFF, so the loop ends there at the latest.
    while (m < w)
        m = static_cast<BignumWord>((m << 1) | 1);
    r[top] = m;
    for (int i = 1; i < top; ++i)
        r[i] = 0xFFFF;
    return r;
}

unsigned bignum_mod_u16(bignum_t a, unsigned m) {
    uint32_t r = 0;
    // The remainder stays below m, hence below 65536, so r << 16 fits in 32 bits. 0x10002 mod 7
    // keeps 1 from the upper word, then 65538 % 7 gives 4.
    for (int i = Len(a); i > 0; --i)
        r = ((r << 16) | a[i]) % m;
    return r;
}

char* bignum_to_decimal(bignum_t a) {
    const int bits = bignum_bit_length(a);
    // 28/93 is slightly above log10(2), so the estimate is never too small but may be too large:
    // 65536 has 17 bits, which gives 6 places for 5 digits. The move at the end closes the gap.
    const int ndigits = bits == 0 ? 1 : (bits * 28 + 92) / 93;
    char* text = ssh_alloc_array<char>(static_cast<size_t>(ndigits) + 1);
    // Most significant word first, divided by 10 until nothing is left.
    const int n = Len(a);
    BignumWord* work = ssh_alloc_array<BignumWord>(static_cast<size_t>(n > 0 ? n : 1));
    for (int i = 0; i < n; ++i)
        work[i] = a[n - i];
    int pos = ndigits;
    bool nonzero;
    // Each pass divides the whole number by 10 and yields its lowest digit, so text fills from the
    // right. A number of length 0 still gets one pass and gives "0".
    do {
        uint32_t rem = 0;
        nonzero = false;
        for (int i = 0; i < n; ++i) {
            const uint32_t cur = (rem << 16) | work[i];
            work[i] = static_cast<BignumWord>(cur / 10);
            rem = cur % 10;
            nonzero |= work[i] != 0;
        }
        text[--pos] = static_cast<char>('0' + rem);
    } while (nonzero && pos > 0);
    ssh_free(work);
    if (pos > 0) {
        std::memmove(text, text + pos, static_cast<size_t>(ndigits - pos));
        text[ndigits - pos] = 0;
    }
    return text;
}

char* bignum_to_hex(bignum_t a) {
    static const char kDigits[] = "0123456789abcdef";
    const int bits = bignum_bit_length(a);
    const int n = bits == 0 ? 1 : (bits + 3) / 4;
    char* text = ssh_alloc_array<char>(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) {
        const int nibble = n - 1 - i;
        text[i] = kDigits[(Word(a, nibble / 4) >> (4 * (nibble % 4))) & 15];
    }
    return text;
}

int bignum_read_ssh1(const unsigned char* bytes, int available, bignum_t* out) {
    if (available < 2)
        return -1;
    // The announced bit count only sets how many bytes to take: 9 bits take 2. At most 8192 bytes
    // follow, well within what a number holds. With out null the form is just measured.
    const int b = (bytes[0] << 8) | bytes[1];
    const int w = (b + 7) / 8;
    if (available - 2 < w)
        return -1;
    if (out)
        *out = bignum_from_be_bytes(bytes + 2, w);
    return w + 2;
}

int bignum_ssh1_size(bignum_t a) {
    return (bignum_bit_length(a) + 7) / 8 + 2;
}

int bignum_write_ssh1(unsigned char* buffer, bignum_t a) {
    const int bits = bignum_bit_length(a);
    if (bits > 65535)
        NerAssertReport("SSHBN", __LINE__, 0, u"bits <= 65535", 1);
    buffer[0] = static_cast<unsigned char>(bits >> 8);
    buffer[1] = static_cast<unsigned char>(bits);
    const int n = (bits + 7) / 8;
    bignum_to_be_bytes(a, buffer + 2, n);
    return n + 2;
}

int bignum_ssh2_size(bignum_t a) {
    return (bignum_bit_length(a) + 8) / 8 + 4;
}

int bignum_write_ssh2(unsigned char* buffer, bignum_t a) {
    // A bit length that is a multiple of 8 gets an extra zero byte in front: 0x80 is written 00 00
    // 00 02 00 80. The total of 6 must agree with bignum_ssh2_size, which computes it separately.
    const int len = bignum_bit_length(a) / 8 + 1;
    buffer[0] = static_cast<unsigned char>(len >> 24);
    buffer[1] = static_cast<unsigned char>(len >> 16);
    buffer[2] = static_cast<unsigned char>(len >> 8);
    buffer[3] = static_cast<unsigned char>(len);
    bignum_to_be_bytes(a, buffer + 4, len);
    return len + 4;
}

void bignum_to_be_bytes(bignum_t a, unsigned char* out, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(bignum_get_byte(a, count - 1 - i));
}
