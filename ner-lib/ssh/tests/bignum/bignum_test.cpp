// The numbers' representation, conversions, wire forms and simple operations: the fixed cases
// that pin the lengths and forms the key and packet code relies on, then the simple operations
// against OpenSSL's BN on random numbers of many sizes.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "ssh/tests/support/ssh_test_util.h"

using sshtest::FromBytes;
using sshtest::FromHex;
using sshtest::Num;
using sshtest::ToHex;

namespace {

// Shows the stored form, not the value: the count in a[0], then the 16-bit words from the lowest
// up. Two numbers of equal value but different word counts thus give different text, which a hex
// comparison would not reveal.
std::string Words(bignum_t a) {
    std::string s = std::to_string(a[0]) + ":";
    for (int i = 1; i <= a[0]; ++i)
        s += " " + std::to_string(a[i]);
    return s;
}

// The buffer has exactly the length bignum_ssh1_size gives, and the writer must report the same
// length. A mismatch fails the test but still returns the hex, so the caller's comparison shows
// the bytes too.
std::string Ssh1(bignum_t a) {
    std::vector<unsigned char> buf(static_cast<size_t>(bignum_ssh1_size(a)));
    const int n = bignum_write_ssh1(buf.data(), a);
    EXPECT_EQ(n, bignum_ssh1_size(a));
    return sshtest::Hex(std::string(buf.begin(), buf.end()));
}

std::string Ssh2(bignum_t a) {
    std::vector<unsigned char> buf(static_cast<size_t>(bignum_ssh2_size(a)));
    const int n = bignum_write_ssh2(buf.data(), a);
    EXPECT_EQ(n, bignum_ssh2_size(a));
    return sshtest::Hex(std::string(buf.begin(), buf.end()));
}

// Counts the reports of broken preconditions while it lives.
class AssertCounter {
public:
    AssertCounter() {
        // The hook is a lambda without captures, so it can't reach the object and counts in a
        // static instead. The constructor resets that count; two counters alive together would
        // share it.
        Count() = 0;
        NER::NerSetAssertHook([](const char*, int, int, const char16_t*, int) {
            ++Count();
            return 1;
        });
    }
    // Clears the hook; one that was set before the constructor ran is not put back.
    ~AssertCounter() { NER::NerSetAssertHook(nullptr); }
    static int& Count() {
        static int s_count = 0;
        return s_count;
    }
};

TEST(BignumForm, ConversionsGiveTheLengthsTheWireFormsNeed) {
    // Zero has two stored forms: no bytes give no words, while zero bytes give one word of 0. Code
    // that reads a[1] of a zero must know which it has.
    EXPECT_EQ(Words(FromBytes("")), "0:");
    // Leading zero bytes don't add words: three bytes would need two, yet one remains.
    EXPECT_EQ(Words(FromHex("000001")), "1: 1");
    EXPECT_EQ(Words(FromHex("0000")), "1: 0");
    // The lowest word comes first: 0x0405 is 1029, 0x0203 is 515, and the odd byte 0x01 fills the
    // top word alone.
    EXPECT_EQ(Words(FromHex("0102030405")), "3: 1029 515 1");
    EXPECT_EQ(Words(Num(bignum_from_uint32(65535))), "1: 65535");
    EXPECT_EQ(Words(Num(bignum_from_uint32(65536))), "2: 0 1");
    EXPECT_EQ(Words(Num(bignum_power_of_two(17))), "2: 0 2");
    const unsigned char le[] = {0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(ToHex(Num(bignum_from_le_bytes(le, 5))), "102030405");
    // The two forms of zero compare equal although their word counts differ.
    EXPECT_EQ(bignum_compare(FromBytes(""), FromHex("00")), 0);
    EXPECT_EQ(bignum_bit_length(FromBytes("")), 0);
    EXPECT_EQ(bignum_bit_length(FromHex("00")), 0);
}

// The first form starts with a 16-bit count of bits, the second with a 32-bit count of bytes. In
// the second a set top bit gets a 00 byte before it, so 80 becomes 00 80 with length 2, and zero
// is written as one 00 byte.
TEST(BignumForm, WireFormsOfSmallValues) {
    struct Case {
        const char* hex;
        const char* ssh1;
        const char* ssh2;
    } cases[] = {
        {"", "0000", "0000000100"},
        {"7f", "00077f", "000000017f"},
        {"80", "000880", "000000020080"},
        {"0100", "00090100", "000000020100"},
        {"ff00", "0010ff00", "0000000300ff00"},
    };
    for (const Case& c : cases) {
        Num n = FromHex(c.hex);
        EXPECT_EQ(Ssh1(n), c.ssh1) << c.hex;
        EXPECT_EQ(Ssh2(n), c.ssh2) << c.hex;
    }
    EXPECT_EQ(bignum_ssh2_size(FromHex("7f")), 5);
    EXPECT_EQ(bignum_ssh2_size(FromHex("80")), 6);
    EXPECT_EQ(bignum_ssh2_size(FromBytes("")), 5);
}

TEST(BignumForm, Ssh1ReaderCountsOnlyWhatIsThere) {
    // Nine bits take two bytes, so the number ends after four bytes and the trailing EE must stay
    // unread.
    const unsigned char nine[] = {0x00, 0x09, 0x01, 0xFF, 0xEE};
    bignum_t out = nullptr;
    EXPECT_EQ(bignum_read_ssh1(nine, 4, &out), 4);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ToHex(out), "1ff");
    bignum_free(out);
    // Reset so that the null check below proves a failed read stored nothing.
    out = nullptr;
    EXPECT_EQ(bignum_read_ssh1(nine, 3, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(bignum_read_ssh1(nine, 1, &out), -1);
    EXPECT_EQ(bignum_read_ssh1(nine, 4, nullptr), 4); // measures without a number
    const unsigned char zero[] = {0x00, 0x00};
    EXPECT_EQ(bignum_read_ssh1(zero, 2, &out), 2);
    EXPECT_EQ(bignum_bit_length(out), 0);
    bignum_free(out);
}

TEST(BignumForm, SimpleOperationsKeepTheirLengths) {
    EXPECT_EQ(Words(Num(bignum_sub(FromHex("1234"), FromHex("1234")))), "0:");
    EXPECT_FALSE(Num(bignum_sub(FromHex("1233"), FromHex("1234"))));
    Num d = FromHex("010000");
    bignum_decrement(d);
    // The decrement works in place and keeps the word count: 0x10000 less 1 leaves 65535 under a
    // top word of 0.
    EXPECT_EQ(Words(d), "2: 65535 0");
    // 0x12345678 has 29 significant bits, so the mask is 2^29 - 1.
    EXPECT_EQ(ToHex(Num(bignum_bitmask(FromHex("12345678")))), "1fffffff");
    EXPECT_EQ(Words(Num(bignum_bitmask(FromHex("0000")))), "1: 0");
    Num two = FromHex("12345678");
    EXPECT_EQ(bignum_get_byte(two, 3), 0x12);
    EXPECT_EQ(bignum_get_byte(two, 4), 0);
    EXPECT_EQ(bignum_get_byte(two, 100), 0);
    EXPECT_EQ(Words(Num(bignum_add_uint(FromBytes(""), 0x12345678))), "2: 22136 4660");
    Num sum = Num(bignum_add(FromHex("ffff"), FromHex("01")));
    EXPECT_EQ(Words(sum), "2: 0 1");
}

TEST(BignumForm, DecimalText) {
    // The returned text belongs to the caller, so it is copied into a string before ssh_free
    // releases it.
    auto Dec = [](bignum_t a) {
        char* t = bignum_to_decimal(a);
        std::string s(t);
        ssh_free(t);
        return s;
    };
    EXPECT_EQ(Dec(Num(bignum_power_of_two(64))), "18446744073709551616");
    EXPECT_EQ(Dec(FromBytes("")), "0");
    EXPECT_EQ(Dec(FromHex("0000")), "0");
    EXPECT_EQ(Dec(FromHex("09")), "9");
    EXPECT_EQ(Dec(FromHex("0a")), "10");
}

TEST(BignumForm, BrokenPreconditionsAreReportedAndChangeNothing) {
    AssertCounter reports;
    Num a = FromHex("8001");
    bignum_put_bit(a, 16, 1); // one bit past the only word
    EXPECT_EQ(AssertCounter::Count(), 1);
    EXPECT_EQ(Words(a), "1: 32769");
    bignum_put_bit(a, -1, 1);
    EXPECT_EQ(AssertCounter::Count(), 2);
    EXPECT_EQ(Words(a), "1: 32769");
    EXPECT_FALSE(Num(bignum_shift_left(a, -1)));
    EXPECT_FALSE(Num(bignum_shift_right(a, -3)));
    EXPECT_EQ(AssertCounter::Count(), 4);
    // 131072 bytes make 65536 words, one more than the 16-bit count in a[0] can hold. The bytes
    // are nonzero, so no leading zeros can be dropped to make it fit.
    std::vector<unsigned char> huge(2 * 65535 + 2, 1);
    EXPECT_FALSE(Num(bignum_from_be_bytes(huge.data(), static_cast<int>(huge.size()))));
    EXPECT_EQ(AssertCounter::Count(), 5);
    // Within the words a bit is set and cleared.
    bignum_put_bit(a, 15, 0);
    // Bit 15 off turns 0x8001 into 1, and bit 4 adds 16, giving 17.
    bignum_put_bit(a, 4, 1);
    EXPECT_EQ(Words(a), "1: 17");
}

TEST(BignumForm, SharedConstantsSurviveFree) {
    bignum_free(bignum_zero);
    bignum_free(bignum_one);
    // Reading the words after the free shows that bignum_free left the constants' storage alone.
    EXPECT_EQ(bignum_zero[0], 0);
    EXPECT_EQ(bignum_one[0], 1);
    EXPECT_EQ(bignum_one[1], 1);
}

// The simple operations against OpenSSL on random numbers of many sizes.
TEST(BignumOracle, SimpleOperationsAgreeWithOpenSsl) {
    sshtest::Rng rng(101);
    BN_CTX* ctx = BN_CTX_new();
    // Many sizes sit at or beside multiples of 16, where a word fills up or a carry needs a new
    // one.
    const int sizes[] = {1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 1023, 2048, 4097, 16384};
    for (int bitsA : sizes) {
        for (int trial = 0; trial < 6; ++trial) {
            const int bitsB = sizes[rng.Below(static_cast<int>(std::size(sizes)))];
            Num a = rng.Number(bitsA), b = rng.Number(bitsB);
            sshtest::Bn A = sshtest::ToBN(a), B = sshtest::ToBN(b), R(BN_new());
            SCOPED_TRACE(std::to_string(bitsA) + "/" + std::to_string(bitsB));
            EXPECT_EQ(bignum_bit_length(a), BN_num_bits(A.get()));
            EXPECT_EQ(bignum_compare(a, b), BN_cmp(A.get(), B.get()));
            BN_add(R.get(), A.get(), B.get());
            EXPECT_EQ(ToHex(Num(bignum_add(a, b))), sshtest::BnHex(R.get()));
            if (BN_cmp(A.get(), B.get()) >= 0) {
                BN_sub(R.get(), A.get(), B.get());
                EXPECT_EQ(ToHex(Num(bignum_sub(a, b))), sshtest::BnHex(R.get()));
            } else {
                // OpenSSL would give a negative difference here; these numbers have no sign, so
                // the result is null.
                EXPECT_FALSE(Num(bignum_sub(a, b)));
            }
            const int k = rng.Below(200);
            BN_lshift(R.get(), A.get(), k);
            EXPECT_EQ(ToHex(Num(bignum_shift_left(a, k))), sshtest::BnHex(R.get()));
            BN_rshift(R.get(), A.get(), k);
            EXPECT_EQ(ToHex(Num(bignum_shift_right(a, k))), sshtest::BnHex(R.get()));
            const uint32_t v = static_cast<uint32_t>(rng.Next());
            // BN_add_word changes its argument, so it works on a copy and A stays intact for the
            // checks below.
            BN_copy(R.get(), A.get());
            BN_add_word(R.get(), v);
            EXPECT_EQ(ToHex(Num(bignum_add_uint(a, v))), sshtest::BnHex(R.get()));
            // Starting at 1 keeps the divisor from being zero, and the top value still fits 16
            // bits.
            const unsigned m = 1 + static_cast<unsigned>(rng.Below(65535));
            EXPECT_EQ(bignum_mod_u16(a, m), BN_mod_word(A.get(), m));
            char* dec = bignum_to_decimal(a);
            char* bdec = BN_bn2dec(A.get());
            EXPECT_STREQ(dec, bdec);
            ssh_free(dec);
            OPENSSL_free(bdec);
            for (int probe = 0; probe < 8; ++probe) {
                // Reaches up to 19 bits past the number's length, possibly beyond its last word,
                // where both sides must read 0.
                const int bit = rng.Below(bitsA + 20);
                EXPECT_EQ(bignum_get_bit(a, bit), BN_is_bit_set(A.get(), bit) ? 1 : 0);
            }
        }
    }
    BN_CTX_free(ctx);
}

} // namespace
