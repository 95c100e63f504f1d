// The key-exchange hashes as descriptors: the exchange picks one by its method and feeds the
// exchange hash through it. new_hash gives a started state, finish_hash writes the digest and
// releases the state, free_hash releases one that is abandoned (a connection that ends in the
// middle of an exchange).
//
// Threads: the descriptors are constant; each state belongs to one connection.
#pragma once

struct hash_alg {
    void* (*new_hash)();
    void (*add_bytes)(void* state, const void* bytes, int count);
    void (*finish_hash)(void* state, unsigned char* out);
    int digest_len;
    const char* display_name;
    void (*free_hash)(void* state);
};

extern const hash_alg hash_alg_sha1;   // 20, "SHA-1"
extern const hash_alg hash_alg_sha256; // 32, "SHA-256"
extern const hash_alg hash_alg_sha384; // 48, "SHA-384"
extern const hash_alg hash_alg_sha512; // 64, "SHA-512"
