// The SSH client's own MD5 (RFC 1321), for the HMAC-MD5 packet MAC and the key fingerprints.
// A state is a plain record: it may be copied, and the copy continues on its own.
//
// Threads: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

struct md5_state {
    uint32_t h[4];
    unsigned char block[64];
    int blkused;
    uint32_t lenhi, lenlo; // the message length in bytes, high and low halves
};

void md5_init_state(uint32_t h[4]);
// Compresses blocks of 64 bytes (little-endian words) into the chaining values.
void md5_compress(uint32_t h[4], const unsigned char* blocks, size_t nblocks);
void md5_begin(md5_state* s);
void md5_add(md5_state* s, const void* bytes, size_t count);
// Pads and writes the 16-byte digest; the state is not reset.
void md5_finish(md5_state* s, unsigned char out[16]);
void md5_digest(const void* bytes, size_t count, unsigned char out[16]);
