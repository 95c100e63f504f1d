// The SSH client's own SHA-256 (FIPS 180-4), for the SHA-256 key exchanges, the
// "hmac-sha2-256" packet MAC and "rsa-sha2-256" signatures. A state is a plain record: it may
// be copied, and the copy continues on its own. On processors with the SHA extensions the
// compression runs on them, else in portable code; both give the same chaining values.
//
// Threads: no shared state (the processor test runs once, on first use).
#pragma once

#include <cstddef>
#include <cstdint>

struct sha256_state {
    uint32_t h[8];
    unsigned char block[64];
    int blkused;
    uint32_t lenhi, lenlo; // the message length in bytes, high and low halves
};

void sha256_init_state(uint32_t h[8]);
// Compresses blocks of 64 bytes (big-endian words) into the chaining values.
void sha256_compress(uint32_t h[8], const unsigned char* blocks, size_t nblocks);
void sha256_begin(sha256_state* s);
void sha256_add(sha256_state* s, const void* bytes, size_t count);
// Pads and writes the 32-byte digest; the state is not reset.
void sha256_finish(sha256_state* s, unsigned char out[32]);
void sha256_digest(const void* bytes, size_t count, unsigned char out[32]);
