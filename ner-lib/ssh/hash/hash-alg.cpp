/*
 * Adapts the SHA-1, SHA-256, SHA-384 and SHA-512 functions to the untyped calls of hash_alg. Each
 * new function allocates and starts a state, which ends through exactly one of finish or free,
 * since both release the memory. SHA-384 runs on sha512_state and shares the SHA-512 add function,
 * differing in its start and finish.
 */
#include "ssh/hash/hash-alg.h"

#include "ssh/base/ssh-memory.h"
#include "ssh/hash/sha1.h"
#include "ssh/hash/sha256.h"
#include "ssh/hash/sha512.h"

namespace {

void* sha1_hash_new() {
    auto* s = ssh_alloc_array<sha1_state>(1);
    sha1_begin(s);
    return s;
}
// n must not be negative: the cast would turn -1 into the largest size_t.
void sha1_hash_add(void* s, const void* p, int n) {
    sha1_add(static_cast<sha1_state*>(s), p, static_cast<size_t>(n));
}
void sha1_hash_finish(void* s, unsigned char* out) {
    sha1_finish(static_cast<sha1_state*>(s), out);
    ssh_free(s);
}

void* sha256_hash_new() {
    auto* s = ssh_alloc_array<sha256_state>(1);
    sha256_begin(s);
    return s;
}
void sha256_hash_add(void* s, const void* p, int n) {
    sha256_add(static_cast<sha256_state*>(s), p, static_cast<size_t>(n));
}
void sha256_hash_finish(void* s, unsigned char* out) {
    sha256_finish(static_cast<sha256_state*>(s), out);
    ssh_free(s);
}

void* sha384_hash_new() {
    auto* s = ssh_alloc_array<sha512_state>(1);
    sha384_begin(s);
    return s;
}
void* sha512_hash_new() {
    auto* s = ssh_alloc_array<sha512_state>(1);
    sha512_begin(s);
    return s;
}
void sha512_hash_add(void* s, const void* p, int n) {
    sha512_add(static_cast<sha512_state*>(s), p, static_cast<size_t>(n));
}
// Must be paired with sha384_hash_new: the state type is the same as for SHA-512, so the compiler
// would not notice a mix-up.
void sha384_hash_finish(void* s, unsigned char* out) {
    sha384_finish(static_cast<sha512_state*>(s), out);
    ssh_free(s);
}
void sha512_hash_finish(void* s, unsigned char* out) {
    sha512_finish(static_cast<sha512_state*>(s), out);
    ssh_free(s);
}

void plain_hash_free(void* s) {
    ssh_free(s);
}
// The discard takes the state itself, so it has to run before the memory is released.
void evp_hash_free(void* s) {
    sha512_discard(static_cast<sha512_state*>(s));
    ssh_free(s);
}

} // namespace

const hash_alg hash_alg_sha1 = {sha1_hash_new, sha1_hash_add, sha1_hash_finish, 20, "SHA-1", plain_hash_free};
const hash_alg hash_alg_sha256 = {sha256_hash_new, sha256_hash_add, sha256_hash_finish, 32,
                                  "SHA-256",       plain_hash_free};
const hash_alg hash_alg_sha384 = {sha384_hash_new, sha512_hash_add, sha384_hash_finish, 48,
                                  "SHA-384",       evp_hash_free};
const hash_alg hash_alg_sha512 = {sha512_hash_new, sha512_hash_add, sha512_hash_finish, 64,
                                  "SHA-512",       evp_hash_free};
