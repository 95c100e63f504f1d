// The arithmetic of the SSH-2 Diffie-Hellman exchanges (RFC 4253 section 8 with the fixed
// groups, RFC 4419 group exchange): the group, the client's secret exponent x and public value
// e = g^x mod p, and the shared secret K = f^x mod p from the server's f, which must lie
// strictly between 1 and p - 1: a server's 0, 1 or p - 1 would pin K to a value anyone knows,
// so such an f gives no secret and the exchange fails.
//
// The state owns its numbers; freeing it clears them. Threads: a state belongs to one
// connection's thread for one exchange.
#pragma once

#include "ssh/bignum/bignum.h"
#include "ssh/kex/kex-alg.h"
#include "ssh/timing/random-pool.h"

struct dh_state {
    bignum_t p;
    bignum_t g;
    bignum_t q;     // p >> 1: the bound of the secret exponent
    bignum_t qmask; // all ones with q's bit length
    bignum_t x;     // null until made
    bignum_t e;     // null until made; owned by the state
};

dh_state* dh_group_from_kex(const kex_alg* kex);
// Copies of p and g (the group a server sent).
dh_state* dh_group_from_values(bignum_t p, bignum_t g);
void dh_group_init(dh_state* dh);
// Makes x (nbits + 1 bits when nbits is non-zero and every such number lies below q, else a
// random value below qmask, until 1 < x < q) and returns e, which stays the state's; null for
// a group too small to hold such an x (q below 3).
bignum_t dh_make_public(dh_state* dh, int nbits, ssh_random_pool* pool);
// K = f^x mod p, the caller's; null when f is not within 1 < f < p - 1.
bignum_t dh_shared_secret(dh_state* dh, bignum_t f);
void dh_free(dh_state* dh);
