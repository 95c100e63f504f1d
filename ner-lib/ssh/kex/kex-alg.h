// The key-exchange methods as records: the fixed Diffie-Hellman groups with their primes and
// generators (Oakley group 2 of RFC 2409, groups 14, 16 and 18 of RFC 3526), the group
// exchange of RFC 4419 (its group comes from the server), and the curve agreements of RFC 5656
// and Curve25519, each with its SSH name and the hash of its exchange.
//
// Threads: the records are constant.
#pragma once

#include "ssh/hash/hash-alg.h"

// A curve of the elliptic-curve exchanges: OpenSSL's name for it and the size of its field.
struct ssh_curve {
    const char* openssl_name; // "X25519", "P-256", "P-384", "P-521"
    bool montgomery;          // Curve25519: raw 32-byte keys; else points in SEC1 form
    int field_bytes;
};

struct kex_alg {
    const char* name;
    const char* group_name;     // "group1", "group14", ...; null for the others
    const unsigned char* pdata; // the fixed prime, big-endian; null for group exchange and curves
    int plen;
    const unsigned char* gdata; // the generator
    int glen;
    const hash_alg* hash;
    const ssh_curve* curve; // null for Diffie-Hellman
};

extern const kex_alg ssh_diffiehellman_group1_sha1;
extern const kex_alg ssh_diffiehellman_group14_sha1;
extern const kex_alg ssh_diffiehellman_group14_sha256;
extern const kex_alg ssh_diffiehellman_group16_sha512;
extern const kex_alg ssh_diffiehellman_group18_sha512;
extern const kex_alg ssh_diffiehellman_gex_sha256;
extern const kex_alg ssh_diffiehellman_gex_sha1;
extern const kex_alg ssh_ec_kex_curve25519;
extern const kex_alg ssh_ec_kex_nistp256;
extern const kex_alg ssh_ec_kex_nistp384;
extern const kex_alg ssh_ec_kex_nistp521;
