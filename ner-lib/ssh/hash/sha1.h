// The SSH client's own SHA-1 (FIPS 180-4), for the SHA-1 key exchanges, the HMAC-SHA1 packet
// MACs, "ssh-rsa" and "ssh-dss" signatures. A state is a plain record: it may be copied, and the
// copy continues on its own. On processors with the SHA extensions the compression runs on
// them, else in portable code; both give the same chaining values.
//
// Threads: no shared state (the processor test runs once, on first use).
#pragma once

#include <cstddef>
#include <cstdint>

struct sha1_state {
    uint32_t h[5];
    unsigned char block[64];
    int blkused;
    uint32_t lenhi, lenlo; // the message length in bytes, high and low halves
};

void sha1_init_state(uint32_t h[5]);
// Compresses blocks of 64 bytes (big-endian words) into the chaining values.
void sha1_compress(uint32_t h[5], const unsigned char* blocks, size_t nblocks);
void sha1_begin(sha1_state* s);
void sha1_add(sha1_state* s, const void* bytes, size_t count);
// Pads and writes the 20-byte digest; the state is not reset.
void sha1_finish(sha1_state* s, unsigned char out[20]);
void sha1_digest(const void* bytes, size_t count, unsigned char out[20]);
