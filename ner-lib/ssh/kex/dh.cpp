#include "ssh/kex/dh.h"

#include "ssh/base/ssh-memory.h"

namespace {

// A number released at the end of its scope.
struct Num {
    bignum_t b;
    explicit Num(bignum_t v) : b(v) {}
    ~Num() { bignum_free(b); }
    operator bignum_t() const { return b; }
};

} // namespace

dh_state* dh_group_from_kex(const kex_alg* kex) {
    auto* dh = ssh_alloc_array<dh_state>(1);
    dh->p = bignum_from_be_bytes(kex->pdata, kex->plen);
    dh->g = bignum_from_be_bytes(kex->gdata, kex->glen);
    dh_group_init(dh);
    return dh;
}

dh_state* dh_group_from_values(bignum_t p, bignum_t g) {
    auto* dh = ssh_alloc_array<dh_state>(1);
    dh->p = bignum_copy(p);
    dh->g = bignum_copy(g);
    dh_group_init(dh);
    return dh;
}

void dh_group_init(dh_state* dh) {
    dh->q = bignum_shift_right(dh->p, 1);
    dh->qmask = bignum_bitmask(dh->q);
    dh->x = dh->e = nullptr;
}

bignum_t dh_make_public(dh_state* dh, int nbits, ssh_random_pool* pool) {
    // A group a server sent may be too small to hold any 1 < x < q: no exponent, rather than a
    // search without end.
    Num three(bignum_from_uint32(3));
    if (bignum_compare(dh->q, three) < 0)
        return nullptr;
    // nbits + 1 bits only where every such x lies below q; else the draw below qmask, of which
    // more than half lie below q.
    const bool sized = nbits != 0 && bignum_bit_length(dh->q) > nbits + 1;
    for (;;) {
        bignum_free(dh->x);
        dh->x = nullptr;
        if (sized) {
            // Exactly nbits + 1 bits: 2^nbits with the bits below it random.
            dh->x = bignum_power_of_two(nbits);
            int byte = 0;
            for (int i = 0; i < nbits; ++i) {
                if (i % 8 == 0)
                    byte = ssh_rand_byte(pool);
                bignum_put_bit(dh->x, i, byte & 1);
                byte >>= 1;
            }
        } else {
            // A random number no larger than qmask: its SSH-1 form with each value byte masked.
            const int size = bignum_ssh1_size(dh->qmask);
            auto* buf = ssh_alloc_array<unsigned char>(static_cast<size_t>(size));
            bignum_write_ssh1(buf, dh->qmask);
            for (int i = 2; i < size; ++i)
                buf[i] &= static_cast<unsigned char>(ssh_rand_byte(pool));
            bignum_read_ssh1(buf, size, &dh->x);
            ssh_free(buf);
        }
        if (bignum_compare(dh->x, bignum_one) > 0 && bignum_compare(dh->x, dh->q) < 0)
            break;
    }
    bignum_free(dh->e);
    dh->e = bignum_modpow(dh->g, dh->x, dh->p);
    return dh->e;
}

bignum_t dh_shared_secret(dh_state* dh, bignum_t f) {
    // RFC 4253 section 8: 1 < f < p - 1.
    bignum_t pm1 = bignum_copy(dh->p);
    bignum_decrement(pm1);
    const bool inRange = bignum_compare(f, bignum_one) > 0 && bignum_compare(f, pm1) < 0;
    bignum_free(pm1);
    if (!inRange || !dh->x)
        return nullptr;
    return bignum_modpow(f, dh->x, dh->p);
}

void dh_free(dh_state* dh) {
    if (!dh)
        return;
    bignum_free(dh->x);
    bignum_free(dh->e);
    bignum_free(dh->p);
    bignum_free(dh->g);
    bignum_free(dh->q);
    bignum_free(dh->qmask);
    ssh_free(dh);
}
