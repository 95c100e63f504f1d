// The elliptic-curve key agreements of the SSH-2 exchanges through OpenSSL's EVP_PKEY:
// X25519 (curve25519-sha256, RFC 8731) and ECDH over NIST P-256, P-384 and P-521 (RFC 5656).
// The public value is 32 raw bytes for X25519 and an uncompressed SEC1 point for the NIST
// curves; the shared secret is the X25519 output or the x coordinate, read as a big-endian
// number. A peer value that is not a valid point of the curve, and an X25519 result of all
// zeros, give no secret.
//
// Threads: a key belongs to one connection's thread.
#pragma once

#include "ssh/bignum/bignum.h"
#include "ssh/kex/kex-alg.h"

struct ecdh_key;

// A random key pair for the curve of the record; null when it cannot be made.
ecdh_key* ecdh_new_key(const kex_alg* kex);
// The public value (from ssh_alloc), or null.
unsigned char* ecdh_public_bytes(ecdh_key* key, int* len);
bignum_t ecdh_shared_secret(ecdh_key* key, const unsigned char* peer, int len);
// Clears and frees the key; null is ignored.
void ecdh_free_key(ecdh_key* key);
