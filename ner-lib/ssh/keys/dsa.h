// The "ssh-dss" algorithm of SSH-2 (DSA of FIPS 186 with SHA-1 and a 160-bit q): key blobs,
// the key's text and fingerprint, verification of host-key signatures and signing for the
// login. Signing draws no random numbers: the per-signature secret k is SHA-512 of the private
// key and the message, so the same key and data always give the same 55-byte signature.
//
// Readers take outside input and return null for a wrong type, a missing, truncated or
// negative number, a private blob whose check string does not match, or an x that does not
// give y; nothing is left allocated. Freeing a key clears its numbers.
//
// Threads: keys belong to one connection's thread.
#pragma once

#include "ssh/bignum/bignum.h"
#include "ssh/hash/sha1.h"
#include "ssh/hash/sha512.h"
#include "ssh/keys/hostkey-alg.h"

struct dsa_key {
    bignum_t p, q, g, y;
    bignum_t x; // null in public keys
};

dsa_key* dss_read_public(const unsigned char* blob, int len);
void dss_free_key(dsa_key* key);
char* dss_key_text(dsa_key* key);
unsigned char* dss_write_public(dsa_key* key, int* len);
unsigned char* dss_write_private(dsa_key* key, int* len);
dsa_key* dss_read_private(const unsigned char* pub, int publen, const unsigned char* priv, int privlen);
dsa_key* dss_read_openssh(const unsigned char** blob, int* len);
int dss_write_openssh(dsa_key* key, unsigned char* buffer, int size);
int dss_public_bits(const unsigned char* blob, int len);
char* dss_key_fingerprint(dsa_key* key);
int dss_verify_signature(dsa_key* key, const unsigned char* sig, int siglen, const unsigned char* data,
                         int datalen);
unsigned char* dss_sign_deterministic(dsa_key* key, const unsigned char* data, int datalen, int* siglen);

// Feed a number as an SSH-2 mpint into a hash state.
void sha1_add_mpint(sha1_state* s, bignum_t a);
void sha512_add_mpint(sha512_state* s, bignum_t a);
