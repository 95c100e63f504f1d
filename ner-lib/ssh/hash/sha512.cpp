/*
 * Runs SHA-384 and SHA-512 through one set of helpers around an OpenSSL digest context held in
 * sha512_state. The begin call alone decides the algorithm; add and finish work on whatever
 * context is there, and finish empties the state again.
 */
#include "ssh/hash/sha512.h"

#include <openssl/evp.h>

#include "ssh/base/ssh-error.h"

namespace {

void Begin(sha512_state* s, const EVP_MD* md) {
    // Frees a context left from an unfinished message, so beginning again does not leak it. The
    // pointer must therefore be null or valid on entry.
    sha512_discard(s);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        sftp_throw(kSshOutOfMemoryCode, kSshOutOfMemoryText);
    }
    s->ctx = ctx;
}

void Add(sha512_state* s, const void* bytes, size_t count) {
    // An empty piece is skipped, so bytes may be null when count is 0.
    if (count && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(s->ctx), bytes, count) != 1)
        sftp_throw(kSshOutOfMemoryCode, kSshOutOfMemoryText);
}

void Finish(sha512_state* s, unsigned char* out) {
    unsigned int n = 0;
    const int ok = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(s->ctx), out, &n);
    // Releasing before the result is tested leaves the state empty on success and failure alike.
    sha512_discard(s);
    if (ok != 1)
        sftp_throw(kSshOutOfMemoryCode, kSshOutOfMemoryText);
}

} // namespace

void sha512_begin(sha512_state* s) {
    Begin(s, EVP_sha512());
}
void sha512_add(sha512_state* s, const void* bytes, size_t count) {
    Add(s, bytes, count);
}
void sha512_finish(sha512_state* s, unsigned char out[64]) {
    Finish(s, out);
}
void sha384_begin(sha512_state* s) {
    Begin(s, EVP_sha384());
}
void sha384_add(sha512_state* s, const void* bytes, size_t count) {
    Add(s, bytes, count);
}
// The digest's size follows from the begin call, so a state begun with sha512_begin would write 64
// bytes into these 48.
void sha384_finish(sha512_state* s, unsigned char out[48]) {
    Finish(s, out);
}

void sha512_digest(const void* bytes, size_t count, unsigned char out[64]) {
    sha512_state s;
    sha512_begin(&s);
    sha512_add(&s, bytes, count);
    sha512_finish(&s, out);
}

void sha512_discard(sha512_state* s) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(s->ctx)); // cleanses the context
    s->ctx = nullptr;
}
