// The arithmetic kernel under the numbers: plain arrays of 64-bit limbs, least significant
// first, whose word products and carries are computed in 128 bits. The numbers keep their
// 16-bit words outside; each operation converts its inputs once, works here and converts the
// result back, which makes a 2048-bit exponentiation a few dozen times cheaper than 16-bit
// digits would.
//
// Every array is a LimbBuf from the client's wiping allocator, so intermediate values of key
// operations are cleared when released. Threads: no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssh/bignum/bignum.h"

namespace sshbn {

using Limb = uint64_t;
using Wide = unsigned __int128;

// Above this many limbs products and squares are split (Karatsuba).
constexpr int kKaratsubaLimbs = 32;

class LimbBuf {
public:
    LimbBuf() = default;
    explicit LimbBuf(int n);
    ~LimbBuf();
    LimbBuf(const LimbBuf&) = delete;
    LimbBuf& operator=(const LimbBuf&) = delete;
    LimbBuf(LimbBuf&& o) noexcept : m_p(o.m_p), m_n(o.m_n) {
        o.m_p = nullptr;
        o.m_n = 0;
    }
    LimbBuf& operator=(LimbBuf&& o) noexcept;

    Limb* data() { return m_p; }
    const Limb* data() const { return m_p; }
    int size() const { return m_n; }
    Limb& operator[](int i) { return m_p[i]; }
    Limb operator[](int i) const { return m_p[i]; }

private:
    Limb* m_p = nullptr;
    int m_n = 0;
};

// Limbs needed for a number's words.
inline int LimbsFor(const bignum_t a) {
    return (static_cast<int>(a[0]) + 3) / 4;
}
// The number's value into n limbs (words beyond its length are zero; higher words dropped).
void ToLimbs(bignum_t a, Limb* out, int n);
LimbBuf ToLimbs(bignum_t a, int n);
// A new number of nwords words from n limbs (higher limbs dropped), length word nwords.
bignum_t FromLimbs(const Limb* l, int n, int nwords);
// Limbs up to the highest non-zero one (0 for zero).
int SignificantLimbs(const Limb* a, int n);
// The index of the highest non-zero 16-bit word plus 1, from limbs (0 for zero).
int SignificantWords(const Limb* a, int n);

// r[0..n) += a[0..n)·u; returns the limb carried out of the top. On processors with ADX and
// BMI2 the row runs with two carry chains at once; the portable form is there for the others
// (and for the tests that hold one against the other).
Limb MulAddRow(Limb* r, const Limb* a, int n, Limb u);
Limb MulAddRowPortable(Limb* r, const Limb* a, int n, Limb u);

int Compare(const Limb* a, const Limb* b, int n);
Limb Add(Limb* r, const Limb* a, const Limb* b, int n);
Limb Sub(Limb* r, const Limb* a, const Limb* b, int n);
// r[0..na+nb) = a·b; r must not overlap the inputs.
void Mul(Limb* r, const Limb* a, int na, const Limb* b, int nb);
// r[0..2n) = a·a.
void Sqr(Limb* r, const Limb* a, int n);
// Scratch limbs the split product of two n-limb arrays needs.
int MulScratchSize(int n);
// The split products with a caller's scratch of MulScratchSize(n) limbs.
void MulEqual(Limb* r, const Limb* a, const Limb* b, int n, Limb* scratch);
void SqrEqual(Limb* r, const Limb* a, int n, Limb* scratch);

// Long division: q (na - nm + 1 limbs, or null) and r (nm limbs, or null) of a by m, whose top
// limb m[nm - 1] must be non-zero; na >= nm.
void DivMod(const Limb* a, int na, const Limb* m, int nm, Limb* q, Limb* r);

// Montgomery arithmetic modulo an odd m of n limbs, R = 2^(64n).
class Montgomery {
public:
    Montgomery(const Limb* m, int n);
    int size() const { return m_n; }
    // r = a·b·R^-1 mod m for a, b below m; r may be a or b.
    void Mul(Limb* r, const Limb* a, const Limb* b);
    void Sqr(Limb* r, const Limb* a);
    // Brings x (below m) into Montgomery form x·R mod m.
    void ToForm(Limb* r, const Limb* x);
    // x·R^-1 mod m.
    void FromForm(Limb* r, const Limb* x);
    // R mod m: one in Montgomery form.
    void One(Limb* r) const;

private:
    // t (2n + 1 limbs, the top one zero) reduced: r = t·R^-1 mod m.
    void Reduce(Limb* r, Limb* t);

    LimbBuf m_m;
    int m_n;
    Limb m_inv;    // -m^-1 mod 2^64
    LimbBuf m_r2;  // R^2 mod m
    LimbBuf m_one; // R mod m
    LimbBuf m_t;   // the product of the step under way
    LimbBuf m_scratch;
};

} // namespace sshbn
