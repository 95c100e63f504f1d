// Products, quotients and the modular operations of the numbers, over the limb kernel.
#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/bignum/bignum-limbs.h"
#include "ssh/bignum/bignum.h"

using namespace sshbn;

namespace {

// A number keeps its length in 16-bit words in a[0] and its value from a[1] on, least significant
// word first.
int Len(bignum_t a) {
    return a[0];
}

// The modulus as limbs without leading zero limbs; false (reported) for zero.
bool ModulusLimbs(bignum_t m, LimbBuf& out, int& n) {
    const int limbs = LimbsFor(m);
    out = ToLimbs(m, limbs > 0 ? limbs : 1);
    n = SignificantLimbs(out.data(), limbs);
    if (n == 0) {
        NerAssertReport("SSHBN", __LINE__, 0, u"modulus != 0", 1);
        return false;
    }
    return true;
}

// x mod m into r (nm limbs), x of nx limbs.
void Reduce(const Limb* x, int nx, const Limb* m, int nm, Limb* r) {
    nx = SignificantLimbs(x, nx);
    if (nx < nm) {
        std::memset(r, 0, sizeof(Limb) * static_cast<size_t>(nm));
        std::memcpy(r, x, sizeof(Limb) * static_cast<size_t>(nx));
        return;
    }
    DivMod(x, nx, m, nm, nullptr, r);
}

// A number of m's length holding the nm-limb value, normalized.
bignum_t ResultOfModulus(const Limb* r, int nm, bignum_t m) {
    bignum_t out = FromLimbs(r, nm, Len(m));
    if (out)
        bignum_normalize(out);
    return out;
}

// The reports of a modulus whose top word is zero: the callers only pass normalized ones.
bool CheckModulus(bignum_t m) {
    if (Len(m) == 0 || m[Len(m)] == 0) {
        NerAssertReport("SSHBN", __LINE__, 0, u"mod[mod[0]] != 0", 1);
        return false;
    }
    return true;
}

} // namespace

// Computes a·b + c, where c may be null. The product fits in the two lengths together and the sum
// needs at most one word more: 2 and 3 words give 6. If c itself has 6 words, the result gets 7.
bignum_t bignum_mul_add(bignum_t a, bignum_t b, bignum_t c) {
    int words = Len(a) + Len(b) + 1;
    if (c && Len(c) >= words)
        words = Len(c) + 1;
    if (words > kBignumMaxWords) {
        NerAssertReport("SSHBN", __LINE__, 0, u"nwords <= 65535", 1);
        return nullptr;
    }
    const int na = LimbsFor(a) > 0 ? LimbsFor(a) : 1, nb = LimbsFor(b) > 0 ? LimbsFor(b) : 1;
    // Mul writes na + nb limbs whatever the values are, so the buffer is never smaller than that.
    const int nr = (words + 3) / 4 + 1 > na + nb ? (words + 3) / 4 + 1 : na + nb;
    LimbBuf la = ToLimbs(a, na), lb = ToLimbs(b, nb), r(nr + 1);
    Mul(r.data(), la.data(), na, lb.data(), nb);
    if (c) {
        LimbBuf lc = ToLimbs(c, LimbsFor(c) > 0 ? LimbsFor(c) : 1);
        Limb carry = 0;
        for (int i = 0; i < nr + 1; ++i) {
            const Wide s = static_cast<Wide>(r[i]) + (i < lc.size() ? lc[i] : 0) + carry;
            r[i] = static_cast<Limb>(s);
            carry = static_cast<Limb>(s >> 64);
        }
    }
    bignum_t out = FromLimbs(r.data(), nr + 1, words);
    // Cuts the length to the words in use. A zero result gets length 0 here, whereas the inverse
    // and the gcd keep one word.
    out[0] = static_cast<BignumWord>(SignificantWords(r.data(), nr + 1));
    return out;
}

bignum_t bignum_mul(bignum_t a, bignum_t b) {
    return bignum_mul_add(a, b, nullptr);
}

// The two outputs behave differently: rem is overwritten, while the quotient is added to what quot
// already holds. Either may be null. A zero modulus is reported and leaves both untouched.
void bignum_divmod(bignum_t a, bignum_t m, bignum_t rem, bignum_t quot) {
    LimbBuf lm;
    int nm = 0;
    if (!ModulusLimbs(m, lm, nm))
        return;
    // A dividend shorter than the modulus is padded with zero limbs up to nm, which DivMod
    // requires. The quotient then comes out as 0 and the remainder as a.
    const int na = LimbsFor(a) > nm ? LimbsFor(a) : nm;
    LimbBuf la = ToLimbs(a, na);
    LimbBuf q(na - nm + 1), r(nm);
    DivMod(la.data(), na, lm.data(), nm, q.data(), r.data());
    if (rem) {
        // The length of rem decides how many words are stored: missing high words become 0, and
        // words beyond its length are dropped. Word i = 5 is bits 16 to 31 of limb 1.
        for (int i = 0; i < Len(rem); ++i)
            rem[i + 1] = i / 4 < nm ? static_cast<BignumWord>(r[i / 4] >> (16 * (i % 4))) : 0;
    }
    if (quot) {
        // Added in, word by word with the carry, up to the quotient number's own length.
        uint32_t carry = 0;
        for (int i = 0; i < Len(quot); ++i) {
            const BignumWord qw = i / 4 < q.size() ? static_cast<BignumWord>(q[i / 4] >> (16 * (i % 4))) : 0;
            // A stored 0xFFFF plus a quotient word of 2 makes 0x10001: 1 is kept and 1 carried. A
            // carry out of the last word is dropped.
            carry += static_cast<uint32_t>(quot[i + 1]) + qw;
            quot[i + 1] = static_cast<BignumWord>(carry);
            carry >>= 16;
        }
    }
}

// The remainder keeps the full length of m, leading zero words included, unlike the result of
// bignum_modmul.
bignum_t bignum_mod(bignum_t a, bignum_t m) {
    if (!CheckModulus(m))
        return nullptr;
    bignum_t r = bignum_new(Len(m));
    bignum_divmod(a, m, r, nullptr);
    return r;
}

bignum_t bignum_div(bignum_t a, bignum_t m) {
    if (!CheckModulus(m))
        return nullptr;
    // A quotient is never larger than the dividend, so the length of a is enough.
    bignum_t q = bignum_new(Len(a));
    bignum_divmod(a, m, nullptr, q);
    return q;
}

// The factors need not be reduced first: the full product is formed and divided once.
bignum_t bignum_modmul(bignum_t a, bignum_t b, bignum_t m) {
    LimbBuf lm;
    int nm = 0;
    if (!CheckModulus(m) || !ModulusLimbs(m, lm, nm))
        return nullptr;
    const int na = LimbsFor(a) > 0 ? LimbsFor(a) : 1, nb = LimbsFor(b) > 0 ? LimbsFor(b) : 1;
    LimbBuf la = ToLimbs(a, na), lb = ToLimbs(b, nb), p(na + nb), r(nm);
    Mul(p.data(), la.data(), na, lb.data(), nb);
    Reduce(p.data(), na + nb, lm.data(), nm, r.data());
    return ResultOfModulus(r.data(), nm, m);
}

namespace {

// The exponent's bits from the most significant set one down; false at the end.
class ExponentBits {
public:
    explicit ExponentBits(bignum_t e) : m_e(e), m_i(bignum_bit_length(e) - 1) {}
    bool Next(int& bit) {
        if (m_i < 0)
            return false;
        bit = bignum_get_bit(m_e, m_i--);
        return true;
    }

private:
    bignum_t m_e;
    int m_i;
};

// Needs an odd modulus, since Montgomery's setup inverts its lowest limb modulo 2^64. The base is
// reduced first because the form works on values of nm limbs below m.
bignum_t ModPowMontgomery(bignum_t base, bignum_t exponent, bignum_t m, const Limb* lm, int nm) {
    Montgomery mont(lm, nm);
    const int nb = LimbsFor(base) > 0 ? LimbsFor(base) : 1;
    LimbBuf lb = ToLimbs(base, nb), b(nm), acc(nm), x(nm);
    Reduce(lb.data(), nb, lm, nm, b.data());
    mont.ToForm(x.data(), b.data());
    mont.One(acc.data());
    // Left to right over the exponent's bits: a square for each, a product for each set one.
    ExponentBits bits(exponent);
    // For exponent 5, bits 1, 0, 1, the accumulator goes from 1 to x, then x², then x⁴·x = x⁵.
    for (int bit; bits.Next(bit);) {
        // Passing acc as both input and output works because Montgomery builds the product in its
        // own buffer and writes the result last.
        mont.Sqr(acc.data(), acc.data());
        if (bit)
            mont.Mul(acc.data(), acc.data(), x.data());
    }
    mont.FromForm(acc.data(), acc.data());
    return ResultOfModulus(acc.data(), nm, m);
}

} // namespace

// Square and multiply with a long division after each product. It works for any nonzero modulus,
// including the even ones that Montgomery cannot take.
bignum_t bignum_modpow_plain(bignum_t base, bignum_t exponent, bignum_t m) {
    LimbBuf lm;
    int nm = 0;
    if (!CheckModulus(m) || !ModulusLimbs(m, lm, nm))
        return nullptr;
    const int nb = LimbsFor(base) > 0 ? LimbsFor(base) : 1;
    LimbBuf lb = ToLimbs(base, nb), b(nm), acc(nm), p(2 * nm);
    Reduce(lb.data(), nb, lm.data(), nm, b.data());
    // 1 mod m: zero for a modulus of one.
    LimbBuf one(nm);
    one[0] = 1;
    Reduce(one.data(), nm, lm.data(), nm, acc.data());
    ExponentBits bits(exponent);
    for (int bit; bits.Next(bit);) {
        // The square goes to p because Sqr clears its output before reading its input. Reducing
        // back into acc keeps it below m, so the next product again fits 2·nm limbs.
        Sqr(p.data(), acc.data(), nm);
        Reduce(p.data(), 2 * nm, lm.data(), nm, acc.data());
        if (bit) {
            Mul(p.data(), acc.data(), nm, b.data(), nm);
            Reduce(p.data(), 2 * nm, lm.data(), nm, acc.data());
        }
    }
    return ResultOfModulus(acc.data(), nm, m);
}

bignum_t bignum_modpow(bignum_t base, bignum_t exponent, bignum_t m) {
    LimbBuf lm;
    int nm = 0;
    if (!CheckModulus(m) || !ModulusLimbs(m, lm, nm))
        return nullptr;
    // m[1] is the lowest word, so its low bit tells odd from even.
    if ((m[1] & 1) == 0)
        return bignum_modpow_plain(base, exponent, m);
    return ModPowMontgomery(base, exponent, m, lm.data(), nm);
}

bignum_t bignum_modsub(bignum_t a, bignum_t b, bignum_t m) {
    if (!CheckModulus(m))
        return nullptr;
    // Both branches give a number owned here, a copy or a remainder, so ra and rb can be freed at
    // the end whichever was taken.
    bignum_t ra = bignum_compare(a, m) < 0 ? bignum_copy(a) : bignum_mod(a, m);
    bignum_t rb = bignum_compare(b, m) < 0 ? bignum_copy(b) : bignum_mod(b, m);
    bignum_t r;
    if (bignum_compare(ra, rb) < 0) {
        // Taking m - rb first avoids a negative difference. With m = 7, ra = 2 and rb = 5, it is
        // 2, and adding ra gives 4, which is -3 mod 7. Since ra < rb, the sum stays below m.
        bignum_t tmp = bignum_sub(m, rb);
        if (!tmp) {
            NerAssertReport("SSHBN", __LINE__, 0, u"tmp", 1);
            r = nullptr;
        } else {
            r = bignum_add(tmp, ra);
            bignum_free(tmp);
        }
    } else {
        r = bignum_sub(ra, rb);
    }
    bignum_free(ra);
    bignum_free(rb);
    return r;
}

namespace {

bool IsZero(const Limb* a, int n) {
    return SignificantLimbs(a, n) == 0;
}

bool IsOne(const Limb* a, int n) {
    return SignificantLimbs(a, n) == 1 && a[0] == 1;
}

} // namespace

// Returns null when x and m share a factor or when m is zero. For m = 7 and x = 3, the first step
// has quotient 2 and remainder 1, so t1 becomes 2 with a negative sign. The result is 7 - 2 = 5,
// and 3·5 = 15 is 1 mod 7.
bignum_t bignum_modinv(bignum_t x, bignum_t m) {
    LimbBuf lm;
    int n = 0;
    if (!ModulusLimbs(m, lm, n))
        return nullptr;
    if (IsOne(lm.data(), n))
        return bignum_new(1); // everything is the inverse of everything modulo 1
    // The extended Euclidean algorithm with unsigned coefficients: the remainders r0 > r1
    // run down from (m, x mod m), each coefficient t satisfies t·x ≡ ±r (mod m) with a sign
    // that flips every step, and t never exceeds m.
    const int nx = LimbsFor(x) > 0 ? LimbsFor(x) : 1;
    LimbBuf lx = ToLimbs(x, nx);
    LimbBuf r0(n), r1(n), t0(n + 1), t1(n + 1), q(n + 1), rem(n), prod(2 * n + 2), next(n + 1);
    std::memcpy(r0.data(), lm.data(), sizeof(Limb) * static_cast<size_t>(n));
    Reduce(lx.data(), nx, lm.data(), n, r1.data());
    t1[0] = 1;
    bool negative = false; // the sign of t1
    for (;;) {
        if (IsZero(r1.data(), n))
            return nullptr; // the remainders reached zero before one: no inverse
        if (IsOne(r1.data(), n))
            break;
        const int n1 = SignificantLimbs(r1.data(), n);
        const int n0 = SignificantLimbs(r0.data(), n);
        // DivMod writes only n0 - n1 + 1 quotient limbs and n1 remainder limbs. Without the
        // clearing, higher limbs from an earlier, longer step would be read as part of the new
        // values.
        std::memset(q.data(), 0, sizeof(Limb) * static_cast<size_t>(n + 1));
        std::memset(rem.data(), 0, sizeof(Limb) * static_cast<size_t>(n));
        DivMod(r0.data(), n0, r1.data(), n1, q.data(), rem.data());
        // next = q·t1 + t0; both terms stay below m in magnitude.
        const int nq = SignificantLimbs(q.data(), n0 - n1 + 1);
        const int nt = SignificantLimbs(t1.data(), n + 1);
        std::memset(prod.data(), 0, sizeof(Limb) * static_cast<size_t>(2 * n + 2));
        if (nq > 0 && nt > 0)
            Mul(prod.data(), q.data(), nq, t1.data(), nt);
        Add(next.data(), prod.data(), t0.data(), n + 1);
        // The order matters: each older value is replaced by its successor before that successor
        // is itself overwritten.
        std::memcpy(t0.data(), t1.data(), sizeof(Limb) * static_cast<size_t>(n + 1));
        std::memcpy(t1.data(), next.data(), sizeof(Limb) * static_cast<size_t>(n + 1));
        std::memcpy(r0.data(), r1.data(), sizeof(Limb) * static_cast<size_t>(n));
        std::memcpy(r1.data(), rem.data(), sizeof(Limb) * static_cast<size_t>(n));
        negative = !negative;
    }
    // A negative coefficient -t becomes m - t. Sub reads both limbs before writing one, so t1 can
    // be input and output.
    if (negative)
        Sub(t1.data(), lm.data(), t1.data(), n);
    bignum_t out = FromLimbs(t1.data(), n, Len(m));
    out[0] = static_cast<BignumWord>(SignificantWords(t1.data(), n) > 0 ? SignificantWords(t1.data(), n) : 1);
    return out;
}

// Euclid's algorithm, with no need for a ≥ b: for 12 and 18 the first step only swaps them, then
// 18 mod 12 = 6 and 12 mod 6 = 0 leave 6. If b is zero the loop does not run and the result is a.
bignum_t bignum_gcd(bignum_t a, bignum_t b) {
    const int n = (LimbsFor(a) > LimbsFor(b) ? LimbsFor(a) : LimbsFor(b)) + 1;
    LimbBuf x = ToLimbs(a, n), y = ToLimbs(b, n), r(n);
    while (!IsZero(y.data(), n)) {
        const int nx = SignificantLimbs(x.data(), n), ny = SignificantLimbs(y.data(), n);
        // DivMod fills only ny limbs, but all n are copied into y below, so the rest must be zero.
        std::memset(r.data(), 0, sizeof(Limb) * static_cast<size_t>(n));
        if (nx >= ny)
            DivMod(x.data(), nx, y.data(), ny, nullptr, r.data());
        else
            std::memcpy(r.data(), x.data(), sizeof(Limb) * static_cast<size_t>(n));
        std::memcpy(x.data(), y.data(), sizeof(Limb) * static_cast<size_t>(n));
        std::memcpy(y.data(), r.data(), sizeof(Limb) * static_cast<size_t>(n));
    }
    // The gcd of two zeros is returned as zero in one word, not as a number of length 0.
    const int words = SignificantWords(x.data(), n);
    bignum_t out = FromLimbs(x.data(), n, words > 0 ? words : 1);
    return out;
}
