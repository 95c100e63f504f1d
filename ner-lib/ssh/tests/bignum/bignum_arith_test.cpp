// Products, quotients and modular arithmetic: the fixed cases of the boundaries (the split
// products, exponent zero, a modulus of one, an inverse that does not exist), then every
// operation against OpenSSL's BN on random numbers up to 16,384 bits.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "ssh/bignum/bignum-limbs.h"
#include "ssh/tests/support/ssh_test_util.h"

using sshtest::Bn;
using sshtest::BnHex;
using sshtest::FromHex;
using sshtest::Num;
using sshtest::ToBN;
using sshtest::ToHex;

namespace {

TEST(BignumArith, FixedCases) {
    EXPECT_EQ(ToHex(Num(bignum_modpow(FromHex("1234"), FromHex(""), FromHex("65")))), "1");
    // Everything is 0 modulo one, even the power with exponent zero; a result that starts at 1 and
    // is never reduced would fail here.
    EXPECT_EQ(ToHex(Num(bignum_modpow(FromHex("1234"), FromHex("05"), FromHex("01")))), "0");
    EXPECT_EQ(ToHex(Num(bignum_modpow(FromHex("1234"), FromHex(""), FromHex("01")))), "0");
    EXPECT_EQ(ToHex(Num(bignum_modpow_plain(FromHex("1234"), FromHex(""), FromHex("10")))), "1");
    Num q(bignum_new(3)), r(bignum_new(2));
    Num a = FromHex("0100000005"), m = FromHex("010001");
    // Word 0 of a number is its length in 16-bit words, so this gives the quotient as many words
    // as a has. The caller supplies the room for both results: r has the two words that the 17-bit
    // m needs.
    q = Num(bignum_new(a.get()[0]));
    bignum_divmod(a, m, r, q);
    // 0x100000005 is 65537 * 65535 + 6.
    EXPECT_EQ(ToHex(q), "ffff");
    EXPECT_EQ(ToHex(r), "6");
    Num small = Num(bignum_mod(FromHex("1234"), FromHex("12345678")));
    // The value 0x1234 fits one word, but the remainder keeps both words of m. Code that reads the
    // length must therefore expect leading zero words.
    EXPECT_EQ(small.get()[0], 2); // m's length
    EXPECT_EQ(ToHex(small), "1234");
    // 3 * 5 = 15 = 2 * 7 + 1.
    EXPECT_EQ(ToHex(Num(bignum_modinv(FromHex("03"), FromHex("07")))), "5");
    EXPECT_EQ(ToHex(Num(bignum_modinv(FromHex("01"), FromHex("0b")))), "1");
    // 2 - 5 is -3, which wraps to 4 modulo 7. In the next case 9 is larger than the modulus and 9
    // - 2 = 7 must still come out as 0, so the operands need not be reduced beforehand.
    EXPECT_EQ(ToHex(Num(bignum_modsub(FromHex("02"), FromHex("05"), FromHex("07")))), "4");
    EXPECT_EQ(ToHex(Num(bignum_modsub(FromHex("09"), FromHex("02"), FromHex("07")))), "0");
    EXPECT_EQ(ToHex(Num(bignum_gcd(FromHex("0c"), FromHex("12")))), "6");
    // Both factors exceed the modulus; the combined routine must agree with a full product that is
    // reduced afterwards.
    EXPECT_EQ(
        ToHex(Num(bignum_modmul(FromHex("ffffffff"), FromHex("fffffffe"), FromHex("0b")))),
        ToHex(Num(bignum_mod(Num(bignum_mul(FromHex("ffffffff"), FromHex("fffffffe"))), FromHex("0b")))));
}

TEST(BignumArith, InverseThatDoesNotExistIsNone) {
    // An inverse exists only where the greatest common divisor with the modulus is 1; 6 and 9
    // share 3. A missing inverse is a null number, which makes the Num false.
    EXPECT_FALSE(Num(bignum_modinv(FromHex("06"), FromHex("09"))));
    EXPECT_FALSE(Num(bignum_modinv(FromHex(""), FromHex("07"))));
    EXPECT_FALSE(Num(bignum_modinv(FromHex("0e"), FromHex("07")))); // zero modulo m
    sshtest::Rng rng(7);
    // A large modulus and a value sharing a 200-bit factor with it.
    Num f = rng.Number(200), g = rng.Number(1800), h = rng.Number(600);
    // Both products contain f, so their common divisor is at least f and no inverse can exist.
    Num mod = Num(bignum_mul(f, g)), x = Num(bignum_mul(f, h));
    EXPECT_FALSE(Num(bignum_modinv(x, mod)));
}

// Every operation on random inputs; the sizes cross the limb boundaries and the levels of the
// split product (32, 33, 64, 65 and 256 limbs).
TEST(BignumOracle, ArithmeticAgreesWithOpenSsl) {
    // The fixed seed makes a failing case come back on the next run; the trace below names its
    // sizes.
    sshtest::Rng rng(2024);
    BN_CTX* ctx = BN_CTX_new();
    const int sizes[] = {1,    16,   17,   64,   65,   127,  512,  1024, 2047,
                         2048, 2049, 2112, 2113, 3000, 4096, 4160, 8192, 16384};
    for (int bits : sizes) {
        for (int trial = 0; trial < 4; ++trial) {
            // The second operand's size comes from the same table, so products of very uneven
            // lengths occur too. The modulus is asked for with 1 to bits + 64 bits, which makes it
            // sometimes shorter and sometimes longer than a.
            const int other = sizes[rng.Below(static_cast<int>(std::size(sizes)))];
            Num a = rng.Number(bits), b = rng.Number(other), m = rng.Number(1 + rng.Below(bits + 64));
            Bn A = ToBN(a), B = ToBN(b), M = ToBN(m), R(BN_new()), Q(BN_new());
            SCOPED_TRACE(std::to_string(bits) + "/" + std::to_string(other) + " m " +
                         std::to_string(bignum_bit_length(m)));
            BN_mul(R.get(), A.get(), B.get(), ctx);
            EXPECT_EQ(ToHex(Num(bignum_mul(a, b))), BnHex(R.get()));
            // R still holds a * b from the multiplication above, so adding m gives the value
            // expected of bignum_mul_add. Keep these steps in this order.
            BN_add(R.get(), R.get(), M.get());
            EXPECT_EQ(ToHex(Num(bignum_mul_add(a, b, m))), BnHex(R.get()));
            // One division yields both expected values, the quotient in Q and the remainder in R.
            BN_div(Q.get(), R.get(), A.get(), M.get(), ctx);
            EXPECT_EQ(ToHex(Num(bignum_mod(a, m))), BnHex(R.get()));
            EXPECT_EQ(ToHex(Num(bignum_div(a, m))), BnHex(Q.get()));
            BN_mod_mul(R.get(), A.get(), B.get(), M.get(), ctx);
            EXPECT_EQ(ToHex(Num(bignum_modmul(a, b, m))), BnHex(R.get()));
            BN_mod_sub(R.get(), A.get(), B.get(), M.get(), ctx);
            EXPECT_EQ(ToHex(Num(bignum_modsub(a, b, m))), BnHex(R.get()));
            BN_gcd(R.get(), A.get(), B.get(), ctx);
            EXPECT_EQ(ToHex(Num(bignum_gcd(a, b))), BnHex(R.get()));
            // OpenSSL returns null when a and m share a factor; the code under test must then
            // report no inverse as well.
            if (BN_mod_inverse(R.get(), A.get(), M.get(), ctx))
                EXPECT_EQ(ToHex(Num(bignum_modinv(a, m))), BnHex(R.get()));
            else
                EXPECT_FALSE(Num(bignum_modinv(a, m)));
            // A failed inverse leaves an entry in OpenSSL's error queue, which would otherwise
            // stay there for later calls.
            ERR_clear_error();
            // Exponentiation costs far more than the other operations, so both the base and the
            // modulus are limited. The modulus needs its own check, as it can be up to 64 bits
            // wider than a.
            if (bits <= 4160 && bignum_bit_length(m) <= 4160) {
                // Short exponents at every size, full ones up to 4096 bits; odd and even moduli.
                Num e = rng.Number(bits <= 2048 ? bignum_bit_length(m) : 64);
                Bn E = ToBN(e);
                BN_mod_exp(R.get(), A.get(), E.get(), M.get(), ctx);
                EXPECT_EQ(ToHex(Num(bignum_modpow(a, e, m))), BnHex(R.get()));
                EXPECT_EQ(ToHex(Num(bignum_modpow_plain(a, e, m))), BnHex(R.get()));
            }
        }
    }
    BN_CTX_free(ctx);
}

TEST(BignumOracle, ExponentiationOfTheLargestNumbers) {
    sshtest::Rng rng(16384);
    BN_CTX* ctx = BN_CTX_new();
    Num a = rng.Number(16384), e = rng.Number(160), m = rng.Number(16384);
    // Word 1 holds the lowest 16 bits, so its bit 0 decides the parity. Montgomery reduction works
    // with a power of two that must have no factor in common with the modulus, hence only odd ones
    // qualify.
    m.get()[1] |= 1; // odd: Montgomery
    Bn A = ToBN(a), E = ToBN(e), M = ToBN(m), R(BN_new());
    BN_mod_exp(R.get(), A.get(), E.get(), M.get(), ctx);
    EXPECT_EQ(ToHex(Num(bignum_modpow(a, e, m))), BnHex(R.get()));
    m.get()[1] &= 0xFFFE; // even: division
    // M still holds the odd modulus and has to be converted again after the change.
    M = ToBN(m);
    BN_mod_exp(R.get(), A.get(), E.get(), M.get(), ctx);
    EXPECT_EQ(ToHex(Num(bignum_modpow(a, e, m))), BnHex(R.get()));
    BN_CTX_free(ctx);
}

TEST(BignumArith, SplitProductEqualsSchoolbookAtItsBoundary) {
    // Products of exactly the threshold and one limb more, of uneven sizes padded to a common
    // one, and of squares, all against OpenSSL.
    sshtest::Rng rng(55);
    BN_CTX* ctx = BN_CTX_new();
    // Splitting 2k + 1 limbs leaves a part of at least k + 1, still above the threshold k, so the
    // split has to repeat. The two loops take each pair in both orders.
    const int limbs[] = {sshbn::kKaratsubaLimbs, sshbn::kKaratsubaLimbs + 1, 2 * sshbn::kKaratsubaLimbs + 1,
                         97};
    for (int la : limbs) {
        for (int lb : limbs) {
            Num a = rng.Number(64 * la), b = rng.Number(64 * lb);
            Bn A = ToBN(a), B = ToBN(b), R(BN_new());
            BN_mul(R.get(), A.get(), B.get(), ctx);
            EXPECT_EQ(ToHex(Num(bignum_mul(a, b))), BnHex(R.get())) << la << "x" << lb;
            BN_sqr(R.get(), A.get(), ctx);
            // The same object is passed as both factors, so this also covers operands that share
            // their memory.
            EXPECT_EQ(ToHex(Num(bignum_mul(a, a))), BnHex(R.get())) << la;
        }
    }
    BN_CTX_free(ctx);
}

TEST(BignumArith, ProcessorRowEqualsThePortableOne) {
    // Rows of every length up to past the four-limb unrolling, with extreme and random limbs.
    sshtest::Rng rng(64);
    // Lengths up to 41 leave every remainder of 0 to 3 limbs after the groups of four; length 0
    // must work as well.
    for (int n = 0; n <= 41; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            // The extra limb stays zero and keeps data() usable for n = 0. It is compared along
            // with the rest, so a row that writes a nonzero limb past its end shows up as a
            // difference.
            std::vector<sshbn::Limb> a(static_cast<size_t>(n) + 1), r(static_cast<size_t>(n) + 1);
            for (int i = 0; i < n; ++i) {
                // All ones give the largest carry: with B = 2^64, (B-1)*(B-1) + (B-1) + (B-1) =
                // B*B - 1, which just fits two limbs.
                a[static_cast<size_t>(i)] = trial == 0 ? ~sshbn::Limb{0} : rng.Next();
                r[static_cast<size_t>(i)] = trial == 0 ? ~sshbn::Limb{0} : rng.Next();
            }
            const sshbn::Limb u = trial == 0 ? ~sshbn::Limb{0} : rng.Next();
            // The row is updated in place, so the second routine needs its own copy, taken before
            // the first call.
            std::vector<sshbn::Limb> r2 = r;
            const sshbn::Limb c1 = sshbn::MulAddRow(r.data(), a.data(), n, u);
            const sshbn::Limb c2 = sshbn::MulAddRowPortable(r2.data(), a.data(), n, u);
            // The carry out of the last limb is returned, not stored in the row, so comparing the
            // rows alone would miss it.
            EXPECT_EQ(c1, c2) << n;
            EXPECT_EQ(r, r2) << n;
        }
    }
}

} // namespace
