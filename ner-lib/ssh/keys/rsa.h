// RSA for both SSH versions. SSH-2: the "ssh-rsa" key blobs, the key's text and fingerprint,
// PKCS#1 v1.5 signatures with SHA-1 ("ssh-rsa") and, for current servers, with SHA-256 and
// SHA-512 ("rsa-sha2-256", "rsa-sha2-512", RFC 8332). SSH-1: the public key forms, session-key
// encryption with PKCS#1 v1.5 padding, the private operation of the RSA challenge, the
// fingerprint and the text.
//
// Every private operation is blinded with a value derived deterministically (SHA-512) from the
// private exponent and the input: the same key and input always give the same result, and no
// random source is involved. Verification checks every byte of the encoded message, so it
// accepts exactly the PKCS#1 v1.5 signatures for the key.
//
// Readers take outside input and return null (or -1) for a wrong type, a missing or truncated
// number, a zero SSH-1 modulus or a private key that fails rsa_check_private; nothing is left
// allocated. Freeing a key clears its numbers.
//
// Threads: keys belong to one connection's thread.
#pragma once

#include "ssh/bignum/bignum.h"
#include "ssh/keys/hostkey-alg.h"
#include "ssh/timing/random-pool.h"

struct rsa_key {
    int bits;  // SSH-1: the bit count announced in front of the key
    int bytes; // SSH-1: the modulus's byte count as encoded, the size of an encryption block
    bignum_t modulus;
    bignum_t public_exponent;
    bignum_t private_exponent; // null in public keys
    bignum_t p;                // the larger prime; null in public keys
    bignum_t q;
    bignum_t q_inv; // q^-1 mod p
    char* comment;  // null unless the key-file code sets it
};

// The digest a PKCS#1 v1.5 signature is made over.
enum class RsaHash { Sha1, Sha256, Sha512 };

rsa_key* rsa_read_public(const unsigned char* blob, int len);
void rsa_free_key(rsa_key* key);
// Releases the numbers and the comment, keeps the record.
void rsa_key_clear(rsa_key* key);
// "0x" and e's hexadecimal digits, ",0x" and n's.
char* rsa_key_text(rsa_key* key);
unsigned char* rsa_write_public(rsa_key* key, int* len);
unsigned char* rsa_write_private(rsa_key* key, int* len);
rsa_key* rsa_read_private(const unsigned char* pub, int publen, const unsigned char* priv, int privlen);
rsa_key* rsa_read_openssh(const unsigned char** blob, int* len);
int rsa_write_openssh(rsa_key* key, unsigned char* buffer, int size);
int rsa_public_bits(const unsigned char* blob, int len);
// "ssh-rsa <bits> " and the MD5 of the public blob as colon-separated hexadecimal pairs.
char* rsa_key_fingerprint(rsa_key* key);
int rsa_verify_signature(rsa_key* key, RsaHash hash, const unsigned char* sig, int siglen,
                         const unsigned char* data, int datalen);
unsigned char* rsa_sign_pkcs1(rsa_key* key, RsaHash hash, const unsigned char* data, int datalen,
                              int* siglen);
// 1 when p·q = n, e·d ≡ 1 modulo p - 1 and q - 1, p > q and q_inv·q ≡ 1 (mod p).
int rsa_check_private(rsa_key* key);
// ((x·r^e)^d)·r^-1 mod n with the deterministic blinding value r; null when r has no inverse.
bignum_t rsa_blinded_decrypt(bignum_t x, rsa_key* key);

// --- SSH-1 ---------------------------------------------------------------------------------

// A 32-bit bit count, then exponent and modulus (order 0) or modulus and exponent (order 1)
// in the SSH-1 form. Fills the key when given (and points modulus_bytes at the modulus's value
// bytes); returns the bytes used, or -1.
int rsa1_read_public(const unsigned char* bytes, int len, rsa_key* key, const unsigned char** modulus_bytes,
                     int order);
int rsa1_read_private_exponent(const unsigned char* bytes, int len, rsa_key* key);
unsigned char* rsa1_write_public(rsa_key* key, int* len);
int rsa1_public_blob_len(const unsigned char* blob, int len);
// Pads the len-byte message at the start of buffer (of at least key->bytes bytes) with PKCS#1
// v1.5 type 2 and encrypts it in place; 0 when the key is too small for it.
int rsa1_encrypt(unsigned char* buffer, int len, rsa_key* key, ssh_random_pool* pool);
bignum_t rsa1_private_op(bignum_t input, rsa_key* key);
int rsa1_key_text_len(rsa_key* key);
void rsa1_key_text(char* buffer, rsa_key* key);
void rsa1_key_fingerprint(char* buffer, int size, rsa_key* key);
