#include "ssh/bignum/bignum-limbs.h"

#include <cstring>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "ssh/base/ssh-memory.h"

namespace sshbn {

LimbBuf::LimbBuf(int n) : m_p(ssh_alloc_array<Limb>(static_cast<size_t>(n > 0 ? n : 1))), m_n(n) {}

LimbBuf::~LimbBuf() {
    ssh_free(m_p);
}

LimbBuf& LimbBuf::operator=(LimbBuf&& o) noexcept {
    if (this != &o) {
        ssh_free(m_p);
        m_p = o.m_p;
        m_n = o.m_n;
        o.m_p = nullptr;
        o.m_n = 0;
    }
    return *this;
}

void ToLimbs(bignum_t a, Limb* out, int n) {
    std::memset(out, 0, sizeof(Limb) * static_cast<size_t>(n));
    const int words = a[0];
    for (int i = 0; i < words && i / 4 < n; ++i)
        out[i / 4] |= static_cast<Limb>(a[i + 1]) << (16 * (i % 4));
}

LimbBuf ToLimbs(bignum_t a, int n) {
    LimbBuf l(n);
    ToLimbs(a, l.data(), n);
    return l;
}

bignum_t FromLimbs(const Limb* l, int n, int nwords) {
    bignum_t r = bignum_new(nwords);
    if (!r)
        return nullptr;
    for (int i = 0; i < nwords && i / 4 < n; ++i)
        r[i + 1] = static_cast<BignumWord>(l[i / 4] >> (16 * (i % 4)));
    return r;
}

int SignificantLimbs(const Limb* a, int n) {
    while (n > 0 && a[n - 1] == 0)
        --n;
    return n;
}

int SignificantWords(const Limb* a, int n) {
    n = SignificantLimbs(a, n);
    if (n == 0)
        return 0;
    const int bits = 64 - __builtin_clzll(a[n - 1]);
    return (n - 1) * 4 + (bits + 15) / 16;
}

int Compare(const Limb* a, const Limb* b, int n) {
    for (int i = n - 1; i >= 0; --i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

Limb Add(Limb* r, const Limb* a, const Limb* b, int n) {
    Limb carry = 0;
    for (int i = 0; i < n; ++i) {
        const Wide s = static_cast<Wide>(a[i]) + b[i] + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
    return carry;
}

Limb Sub(Limb* r, const Limb* a, const Limb* b, int n) {
    Limb borrow = 0;
    for (int i = 0; i < n; ++i) {
        const Limb x = a[i], y = b[i];
        const Limb d = x - y - borrow;
        borrow = (x < y) || (x == y && borrow) ? 1 : 0;
        r[i] = d;
    }
    return borrow;
}

Limb MulAddRowPortable(Limb* r, const Limb* a, int n, Limb u) {
    Limb carry = 0;
    for (int j = 0; j < n; ++j) {
        const Wide t = static_cast<Wide>(u) * a[j] + r[j] + carry;
        r[j] = static_cast<Limb>(t);
        carry = static_cast<Limb>(t >> 64);
    }
    return carry;
}

namespace {

#if defined(__x86_64__)
// The same with two carry chains at once: mulx leaves the flags alone, adcx carries the high
// halves through CF and adox the row through OF, so the additions of one limb do not wait for
// each other. The loop's bookkeeping (lea, jrcxz) touches no flag.
__attribute__((target("bmi2,adx"))) Limb MulAddRowAdx(Limb* r, const Limb* a, int n, Limb u) {
    if (n <= 0)
        return 0;
    uint64_t quads = static_cast<uint64_t>(n) / 4, rest = static_cast<uint64_t>(n) % 4;
    Limb carry;
    asm volatile("xor %%r8d, %%r8d\n\t" // the high half carried in; clears CF and OF
                 "jrcxz 3f\n\t"
                 "1:\n\t" // four limbs a turn
                 "mulx (%[a]), %%r9, %%r10\n\t"
                 "adcx %%r8, %%r9\n\t"
                 "adox (%[r]), %%r9\n\t"
                 "mov %%r9, (%[r])\n\t"
                 "mulx 8(%[a]), %%r9, %%r8\n\t"
                 "adcx %%r10, %%r9\n\t"
                 "adox 8(%[r]), %%r9\n\t"
                 "mov %%r9, 8(%[r])\n\t"
                 "mulx 16(%[a]), %%r9, %%r10\n\t"
                 "adcx %%r8, %%r9\n\t"
                 "adox 16(%[r]), %%r9\n\t"
                 "mov %%r9, 16(%[r])\n\t"
                 "mulx 24(%[a]), %%r9, %%r8\n\t"
                 "adcx %%r10, %%r9\n\t"
                 "adox 24(%[r]), %%r9\n\t"
                 "mov %%r9, 24(%[r])\n\t"
                 "lea 32(%[a]), %[a]\n\t"
                 "lea 32(%[r]), %[r]\n\t"
                 "lea -1(%%rcx), %%rcx\n\t"
                 "jrcxz 3f\n\t"
                 "jmp 1b\n\t"
                 "3:\n\t" // the limbs left over, one a turn
                 "mov %[rest], %%rcx\n\t"
                 "jrcxz 5f\n\t"
                 "4:\n\t"
                 "mulx (%[a]), %%r9, %%r10\n\t"
                 "adcx %%r8, %%r9\n\t"
                 "adox (%[r]), %%r9\n\t"
                 "mov %%r9, (%[r])\n\t"
                 "mov %%r10, %%r8\n\t"
                 "lea 8(%[a]), %[a]\n\t"
                 "lea 8(%[r]), %[r]\n\t"
                 "lea -1(%%rcx), %%rcx\n\t"
                 "jrcxz 5f\n\t"
                 "jmp 4b\n\t"
                 "5:\n\t"
                 "mov $0, %%r9d\n\t"
                 "adcx %%r9, %%r8\n\t"
                 "adox %%r9, %%r8\n\t"
                 "mov %%r8, %[carry]\n\t"
                 : [a] "+r"(a), [r] "+r"(r), "+c"(quads), [carry] "=r"(carry)
                 : "d"(u), [rest] "r"(rest)
                 : "r8", "r9", "r10", "cc", "memory");
    return carry;
}

// Asked of the processor itself (leaf 7: EBX bit 8 is BMI2, bit 19 ADX): clang's builtin check
// knows no "adx".
bool CpuHasAdx() {
    static const bool s_has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
            return false;
        return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;
    }();
    return s_has;
}
#endif

} // namespace

Limb MulAddRow(Limb* r, const Limb* a, int n, Limb u) {
#if defined(__x86_64__)
    if (CpuHasAdx())
        return MulAddRowAdx(r, a, n, u);
#endif
    return MulAddRowPortable(r, a, n, u);
}

namespace {

// r[0..na+nb) = a·b, schoolbook.
void MulSchool(Limb* r, const Limb* a, int na, const Limb* b, int nb) {
    std::memset(r, 0, sizeof(Limb) * static_cast<size_t>(na + nb));
    for (int i = 0; i < na; ++i) {
        const Limb ai = a[i];
        if (ai == 0)
            continue;
        r[i + nb] = MulAddRow(r + i, b, nb, ai);
    }
}

// r[0..2n) = a·a, schoolbook: the cross products once, doubled, then the squares.
void SqrSchool(Limb* r, const Limb* a, int n) {
    std::memset(r, 0, sizeof(Limb) * static_cast<size_t>(2 * n));
    for (int i = 0; i < n; ++i) {
        r[i + n] = MulAddRow(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    }
    Limb top = 0;
    for (int i = 0; i < 2 * n; ++i) {
        const Limb v = r[i];
        r[i] = (v << 1) | top;
        top = v >> 63;
    }
    Limb carry = 0;
    for (int i = 0; i < n; ++i) {
        const Wide sq = static_cast<Wide>(a[i]) * a[i];
        Wide s = static_cast<Wide>(r[2 * i]) + static_cast<Limb>(sq) + carry;
        r[2 * i] = static_cast<Limb>(s);
        s = static_cast<Wide>(r[2 * i + 1]) + static_cast<Limb>(sq >> 64) + static_cast<Limb>(s >> 64);
        r[2 * i + 1] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
}

// Adds x (nx limbs) into r at its start, carrying up to rn limbs.
void AddInto(Limb* r, int rn, const Limb* x, int nx) {
    Limb carry = 0;
    int i = 0;
    for (; i < nx; ++i) {
        const Wide s = static_cast<Wide>(r[i]) + x[i] + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
    for (; carry && i < rn; ++i) {
        r[i] += 1;
        carry = r[i] == 0;
    }
}

// Subtracts x (nx limbs) from r (rn limbs), borrowing upward.
void SubFrom(Limb* r, int rn, const Limb* x, int nx) {
    Limb borrow = 0;
    int i = 0;
    for (; i < nx; ++i) {
        const Limb a = r[i], b = x[i];
        r[i] = a - b - borrow;
        borrow = (a < b) || (a == b && borrow) ? 1 : 0;
    }
    for (; borrow && i < rn; ++i) {
        borrow = r[i] == 0;
        r[i] -= 1;
    }
}

// The split: a = a1·B^lo + a0 with lo = n - n/2 low limbs; the middle product of the two
// part sums (lo + 1 limbs each, carry included) less the outer products goes in at lo.
void Karatsuba(Limb* r, const Limb* a, const Limb* b, int n, Limb* scratch, bool square) {
    if (n <= kKaratsubaLimbs) {
        if (square)
            SqrSchool(r, a, n);
        else
            MulSchool(r, a, n, b, n);
        return;
    }
    const int hi = n / 2, lo = n - hi, m = lo + 1;
    Limb* sa = scratch;
    Limb* sb = scratch + m;
    Limb* mid = scratch + 2 * m;
    Limb* deeper = scratch + 4 * m;
    // Outer products into the two halves of r.
    Karatsuba(r, a, b, lo, deeper, square);
    if (hi == lo) {
        Karatsuba(r + 2 * lo, a + lo, b + lo, hi, deeper, square);
    } else {
        // The top parts are one limb shorter: pad them to lo limbs in the sums' space.
        std::memcpy(sa, a + lo, sizeof(Limb) * static_cast<size_t>(hi));
        sa[hi] = 0;
        std::memcpy(sb, b + lo, sizeof(Limb) * static_cast<size_t>(hi));
        sb[hi] = 0;
        Karatsuba(mid, sa, sb, lo, deeper, square);
        std::memcpy(r + 2 * lo, mid, sizeof(Limb) * static_cast<size_t>(2 * hi));
    }
    // Part sums, lo + 1 limbs each.
    std::memcpy(sa, a, sizeof(Limb) * static_cast<size_t>(lo));
    sa[lo] = 0;
    AddInto(sa, m, a + lo, hi);
    if (!square) {
        std::memcpy(sb, b, sizeof(Limb) * static_cast<size_t>(lo));
        sb[lo] = 0;
        AddInto(sb, m, b + lo, hi);
    }
    Karatsuba(mid, sa, square ? sa : sb, m, deeper, square);
    SubFrom(mid, 2 * m, r, 2 * lo);
    SubFrom(mid, 2 * m, r + 2 * lo, 2 * hi);
    AddInto(r + lo, 2 * n - lo, mid, SignificantLimbs(mid, 2 * m));
}

} // namespace

int MulScratchSize(int n) {
    int total = 0;
    while (n > kKaratsubaLimbs) {
        n = n - n / 2 + 1;
        total += 4 * n;
    }
    return total;
}

void MulEqual(Limb* r, const Limb* a, const Limb* b, int n, Limb* scratch) {
    Karatsuba(r, a, b, n, scratch, false);
}

void SqrEqual(Limb* r, const Limb* a, int n, Limb* scratch) {
    Karatsuba(r, a, a, n, scratch, true);
}

void Mul(Limb* r, const Limb* a, int na, const Limb* b, int nb) {
    if (na <= kKaratsubaLimbs || nb <= kKaratsubaLimbs) {
        MulSchool(r, a, na, b, nb);
        return;
    }
    // Both long: pad to a common size so the split applies.
    const int n = na > nb ? na : nb;
    LimbBuf pa(n), pb(n), pr(2 * n), scratch(MulScratchSize(n));
    std::memcpy(pa.data(), a, sizeof(Limb) * static_cast<size_t>(na));
    std::memcpy(pb.data(), b, sizeof(Limb) * static_cast<size_t>(nb));
    MulEqual(pr.data(), pa.data(), pb.data(), n, scratch.data());
    std::memcpy(r, pr.data(), sizeof(Limb) * static_cast<size_t>(na + nb));
}

void Sqr(Limb* r, const Limb* a, int n) {
    LimbBuf scratch(MulScratchSize(n));
    SqrEqual(r, a, n, scratch.data());
}

void DivMod(const Limb* a, int na, const Limb* m, int nm, Limb* q, Limb* r) {
    if (nm == 1) {
        // One-limb divisor: 128-by-64 steps from the top.
        Limb rem = 0;
        for (int i = na - 1; i >= 0; --i) {
            const Wide num = (static_cast<Wide>(rem) << 64) | a[i];
            const Limb digit = static_cast<Limb>(num / m[0]);
            rem = static_cast<Limb>(num % m[0]);
            if (q)
                q[i] = digit;
        }
        if (q)
            for (int i = na; i < na - nm + 1; ++i)
                q[i] = 0;
        if (r)
            r[0] = rem;
        return;
    }
    // Knuth's algorithm D: the divisor shifted so its top bit is set, digits estimated from
    // the top two limbs of the remainder and the divisor, at most two corrections each.
    const int s = __builtin_clzll(m[nm - 1]);
    LimbBuf v(nm), u(na + 1);
    for (int i = nm - 1; i >= 0; --i)
        v[i] = (m[i] << s) | (s && i > 0 ? m[i - 1] >> (64 - s) : 0);
    u[na] = s ? a[na - 1] >> (64 - s) : 0;
    for (int i = na - 1; i >= 0; --i)
        u[i] = (a[i] << s) | (s && i > 0 ? a[i - 1] >> (64 - s) : 0);
    const Limb v1 = v[nm - 1], v2 = v[nm - 2];
    for (int j = na - nm; j >= 0; --j) {
        const Wide num = (static_cast<Wide>(u[j + nm]) << 64) | u[j + nm - 1];
        Wide qhat = num / v1;
        Wide rhat = num % v1;
        while (qhat >> 64 || qhat * v2 > ((rhat << 64) | u[j + nm - 2])) {
            --qhat;
            rhat += v1;
            if (rhat >> 64)
                break;
        }
        // u[j .. j + nm] -= qhat · v
        Limb borrow = 0, carry = 0;
        for (int i = 0; i < nm; ++i) {
            const Wide p = static_cast<Wide>(static_cast<Limb>(qhat)) * v[i] + carry;
            carry = static_cast<Limb>(p >> 64);
            const Limb pl = static_cast<Limb>(p);
            const Limb x = u[i + j];
            u[i + j] = x - pl - borrow;
            borrow = (x < pl) || (x == pl && borrow) ? 1 : 0;
        }
        const Limb x = u[j + nm];
        u[j + nm] = x - carry - borrow;
        const bool negative = (x < carry) || (x == carry && borrow);
        Limb digit = static_cast<Limb>(qhat);
        if (negative) {
            // The estimate was one too large: add the divisor back once.
            --digit;
            const Limb c = Add(u.data() + j, u.data() + j, v.data(), nm);
            u[j + nm] += c;
        }
        if (q)
            q[j] = digit;
    }
    if (r) {
        for (int i = 0; i < nm; ++i)
            r[i] = (u[i] >> s) | (s ? u[i + 1] << (64 - s) : 0);
    }
}

Montgomery::Montgomery(const Limb* m, int n)
    : m_m(n), m_n(n), m_inv(0), m_r2(n), m_one(n), m_t(2 * n + 1), m_scratch(MulScratchSize(n)) {
    std::memcpy(m_m.data(), m, sizeof(Limb) * static_cast<size_t>(n));
    // Newton's iteration doubles the correct low bits of the inverse of the odd m[0] each step.
    Limb x = m[0];
    for (int i = 0; i < 6; ++i)
        x *= 2 - m[0] * x;
    m_inv = 0 - x;
    // R^2 mod m and R mod m by long division of 2^(128n) and 2^(64n).
    LimbBuf big(2 * n + 1);
    big[2 * n] = 1;
    DivMod(big.data(), 2 * n + 1, m, n, nullptr, m_r2.data());
    LimbBuf r(n + 1);
    r[n] = 1;
    DivMod(r.data(), n + 1, m, n, nullptr, m_one.data());
}

void Montgomery::Reduce(Limb* r, Limb* t) {
    const int n = m_n;
    const Limb* m = m_m.data();
    Limb top = 0;
    for (int i = 0; i < n; ++i) {
        const Limb u = t[i] * m_inv;
        const Limb carry = MulAddRow(t + i, m, n, u);
        const Wide s = static_cast<Wide>(t[i + n]) + carry + top;
        t[i + n] = static_cast<Limb>(s);
        top = static_cast<Limb>(s >> 64);
    }
    // t / R is below 2m: one subtraction at most.
    if (top || Compare(t + n, m, n) >= 0)
        Sub(r, t + n, m, n);
    else
        std::memcpy(r, t + n, sizeof(Limb) * static_cast<size_t>(n));
}

void Montgomery::Mul(Limb* r, const Limb* a, const Limb* b) {
    if (a == b) {
        Sqr(r, a);
        return;
    }
    MulEqual(m_t.data(), a, b, m_n, m_scratch.data());
    m_t[2 * m_n] = 0;
    Reduce(r, m_t.data());
}

void Montgomery::Sqr(Limb* r, const Limb* a) {
    SqrEqual(m_t.data(), a, m_n, m_scratch.data());
    m_t[2 * m_n] = 0;
    Reduce(r, m_t.data());
}

void Montgomery::ToForm(Limb* r, const Limb* x) {
    Mul(r, x, m_r2.data());
}

void Montgomery::FromForm(Limb* r, const Limb* x) {
    std::memset(m_t.data(), 0, sizeof(Limb) * static_cast<size_t>(2 * m_n + 1));
    std::memcpy(m_t.data(), x, sizeof(Limb) * static_cast<size_t>(m_n));
    Reduce(r, m_t.data());
}

void Montgomery::One(Limb* r) const {
    std::memcpy(r, m_one.data(), sizeof(Limb) * static_cast<size_t>(m_n));
}

} // namespace sshbn
