// SHA-384 and SHA-512 (FIPS 180-4) through OpenSSL's EVP digests, for the SHA-384 and SHA-512
// key exchanges, the "rsa-sha2-512" signatures and the deterministic blinding values and DSA
// nonces. The state holds the digest context: begin makes it, finish writes the digest and
// releases it (cleansed), discard releases it unfinished. States are not copied.
//
// An EVP failure (memory) throws SftpException with code 11. Threads: no shared state.
#pragma once

#include <cstddef>

struct sha512_state {
    void* ctx = nullptr; // the EVP digest context
};

void sha512_begin(sha512_state* s);
void sha512_add(sha512_state* s, const void* bytes, size_t count);
void sha512_finish(sha512_state* s, unsigned char out[64]);
void sha512_digest(const void* bytes, size_t count, unsigned char out[64]);

void sha384_begin(sha512_state* s);
void sha384_add(sha512_state* s, const void* bytes, size_t count);
void sha384_finish(sha512_state* s, unsigned char out[48]);

// Releases an unfinished state; a finished or empty one is left alone.
void sha512_discard(sha512_state* s);
