// HMAC (RFC 2104) over the own MD5, SHA-1 and SHA-256, and the packet MACs of SSH-2 (RFC 4253
// section 6.4: the MAC of the 32-bit big-endian sequence number followed by the packet).
//
// A context keeps the keyed inner and outer states, so a MAC costs the packet's blocks and two
// short finishing blocks without hashing the key again. A key longer than the 64-byte block is
// hashed first, as RFC 2104 has it (the packet MAC keys are never that long). The key block is
// wiped after set-up, and contexts come from the wiping allocator.
//
// The mac_alg descriptors are what the transport picks by name: the normal four, and for a
// server with the HMAC key bug the bug-compatible SHA-1 MACs keyed with only the first 16
// bytes of the derived key. check_mac compares in time independent of where the bytes differ
// and never changes the packet.
//
// Threads: the descriptors are constant; each context belongs to one direction of one
// connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssh/hash/md5.h"
#include "ssh/hash/sha1.h"
#include "ssh/hash/sha256.h"

struct hmac_md5_ctx {
    md5_state inner, outer;
};
struct hmac_sha1_ctx {
    sha1_state inner, outer;
};
struct hmac_sha256_ctx {
    sha256_state inner, outer, work;
};

void hmac_md5_set_key(hmac_md5_ctx* c, const unsigned char* key, size_t len);
void hmac_sha1_set_key(hmac_sha1_ctx* c, const unsigned char* key, size_t len);
void hmac_sha256_set_key(hmac_sha256_ctx* c, const unsigned char* key, size_t len);

// The MAC of the sequence number and the packet.
void hmac_md5_with_seq(hmac_md5_ctx* c, uint32_t seq, const unsigned char* data, size_t len,
                       unsigned char out[16]);
void hmac_sha1_with_seq(hmac_sha1_ctx* c, uint32_t seq, const unsigned char* data, size_t len,
                        unsigned char out[20]);
void hmac_sha256_with_seq(hmac_sha256_ctx* c, uint32_t seq, const unsigned char* data, size_t len,
                          unsigned char out[32]);
// The MAC of two buffers one after the other (the second may be null) or of one.
void hmac_md5_two_parts(hmac_md5_ctx* c, const unsigned char* a, size_t alen, const unsigned char* b,
                        size_t blen, unsigned char out[16]);
void hmac_md5_compute(hmac_md5_ctx* c, const unsigned char* data, size_t len, unsigned char out[16]);
// HMAC-SHA-256 piece by piece, in the context's working state.
void hmac_sha256_start(hmac_sha256_ctx* c);
void hmac_sha256_add(hmac_sha256_ctx* c, const void* data, size_t len);
void hmac_sha256_result(hmac_sha256_ctx* c, unsigned char out[32]);
// One-shot HMAC-SHA1, for the key files.
void hmac_sha1_digest(const unsigned char* key, size_t keylen, const unsigned char* data, size_t len,
                      unsigned char out[20]);

struct mac_alg {
    void* (*new_ctx)();
    void (*free_ctx)(void* ctx);
    // Takes key_len bytes from the start of the key given.
    void (*set_key)(void* ctx, const unsigned char* key);
    // Writes the MAC into the mac_len bytes right behind the packet.
    void (*append_mac)(void* ctx, unsigned char* packet, int len, uint32_t seq);
    // 1 when the mac_len bytes behind the packet are its MAC, else 0.
    int (*check_mac)(void* ctx, const unsigned char* packet, int len, uint32_t seq);
    const char* wire_name;
    int mac_len;
    const char* display_name;
    int key_len; // bytes of the derived key that set_key uses
};

extern const mac_alg mac_hmac_sha2_256;          // "hmac-sha2-256", 32, key 32
extern const mac_alg mac_hmac_sha1;              // "hmac-sha1", 20, key 20
extern const mac_alg mac_hmac_sha1_96;           // "hmac-sha1-96", 12, key 20
extern const mac_alg mac_hmac_md5;               // "hmac-md5", 16, key 16
extern const mac_alg mac_hmac_sha1_bugcompat;    // "hmac-sha1", 20, key 16
extern const mac_alg mac_hmac_sha1_96_bugcompat; // "hmac-sha1-96", 12, key 16

// Releases a context of any of the descriptors (wiped).
void ssh_context_free(void* ctx);
