/*
 * Builds HMAC over MD5, SHA-1 and SHA-256 and wraps it in mac_alg descriptors for packets. Setting
 * a key runs one padded key block through an inner and an outer hash state; each message then
 * continues from copies of these, so the key is processed once and the context serves any number
 * of messages. The packet functions hash a four-byte sequence number ahead of the data, and the
 * append and check functions place the MAC directly behind the data or compare it there. A context
 * must be keyed before it is used.
 */
#include "ssh/hash/hmac.h"

#include <cstring>

#include "ssh/base/ssh-memory.h"

namespace {

// Keys the inner and outer states of one hash: the key (hashed first when longer than a
// block) XOR 0x36 and XOR 0x5C, each fed as one block.
template <class State, int DigestLen>
void SetKey(State* inner, State* outer, const unsigned char* key, size_t len, void (*begin)(State*),
            void (*add)(State*, const void*, size_t), void (*finish)(State*, unsigned char*)) {
    // Declared outside the branch because key may point into it until the pads are built.
    unsigned char digest[DigestLen];
    // 64 is the block size of all three hashes. A key of exactly 64 bytes is used as it is; one of
    // 100 bytes under SHA-1 shrinks to its 20-byte digest, and the other 44 bytes of the block
    // stay bare padding.
    if (len > 64) {
        State s;
        begin(&s);
        add(&s, key, len);
        finish(&s, digest);
        ssh_wipe(&s, sizeof s);
        key = digest;
        len = DigestLen;
    }
    unsigned char block[64];
    // The block is rebuilt from the key in each pass: a key byte 0x0B becomes 0x3D for the inner
    // state and 0x57 for the outer.
    for (int pass = 0; pass < 2; ++pass) {
        const unsigned char pad = pass == 0 ? 0x36 : 0x5C;
        std::memset(block, pad, sizeof block);
        for (size_t i = 0; i < len; ++i)
            block[i] ^= key[i];
        State* s = pass == 0 ? inner : outer;
        begin(s);
        add(s, block, sizeof block);
    }
    // The block gives the key back by XOR with the pad, and the digest can stand in for a long
    // key, so neither is left on the stack.
    ssh_wipe(block, sizeof block);
    ssh_wipe(digest, sizeof digest);
}

// Most significant byte first: 258 becomes 00 00 01 02.
void PutSeq(unsigned char out[4], uint32_t seq) {
    out[0] = static_cast<unsigned char>(seq >> 24);
    out[1] = static_cast<unsigned char>(seq >> 16);
    out[2] = static_cast<unsigned char>(seq >> 8);
    out[3] = static_cast<unsigned char>(seq);
}

// Second half of HMAC: hashes the inner digest behind the outer key block. It finishes a copy,
// because finishing the keyed state itself would spoil it for the next message.
template <class State>
void Outer(const State& outerKeyed, const unsigned char* innerDigest, size_t n, unsigned char* out,
           void (*add)(State*, const void*, size_t), void (*finish)(State*, unsigned char*)) {
    State s = outerKeyed;
    add(&s, innerDigest, n);
    finish(&s, out);
    ssh_wipe(&s, sizeof s);
}

// 1 when the n bytes agree, examined whole whatever differs first.
int SameBytes(const unsigned char* a, const unsigned char* b, int n) {
    // Collects every differing bit, with no early exit, so the running time does not show how many
    // leading bytes matched.
    unsigned char diff = 0;
    for (int i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0 ? 1 : 0;
}

} // namespace

// The number given to SetKey sizes its digest buffer and must equal what the finish function
// writes: 16 here, 20 for SHA-1, 32 for SHA-256.
void hmac_md5_set_key(hmac_md5_ctx* c, const unsigned char* key, size_t len) {
    SetKey<md5_state, 16>(&c->inner, &c->outer, key, len, md5_begin, md5_add, md5_finish);
}
void hmac_sha1_set_key(hmac_sha1_ctx* c, const unsigned char* key, size_t len) {
    SetKey<sha1_state, 20>(&c->inner, &c->outer, key, len, sha1_begin, sha1_add, sha1_finish);
}
void hmac_sha256_set_key(hmac_sha256_ctx* c, const unsigned char* key, size_t len) {
    SetKey<sha256_state, 32>(&c->inner, &c->outer, key, len, sha256_begin, sha256_add, sha256_finish);
}

// MACs a followed by b as one message, which spares the caller joining them in a buffer. A null b
// is skipped and blen ignored.
void hmac_md5_two_parts(hmac_md5_ctx* c, const unsigned char* a, size_t alen, const unsigned char* b,
                        size_t blen, unsigned char out[16]) {
    md5_state s = c->inner;
    md5_add(&s, a, alen);
    if (b)
        md5_add(&s, b, blen);
    unsigned char inner[16];
    md5_finish(&s, inner);
    Outer(c->outer, inner, sizeof inner, out, md5_add, md5_finish);
    ssh_wipe(&s, sizeof s);
    ssh_wipe(inner, sizeof inner);
}

void hmac_md5_compute(hmac_md5_ctx* c, const unsigned char* data, size_t len, unsigned char out[16]) {
    hmac_md5_two_parts(c, data, len, nullptr, 0, out);
}

void hmac_md5_with_seq(hmac_md5_ctx* c, uint32_t seq, const unsigned char* data, size_t len,
                       unsigned char out[16]) {
    unsigned char s[4];
    PutSeq(s, seq);
    hmac_md5_two_parts(c, s, 4, data, len, out);
}

// Works on a local copy of the inner state and leaves the context unchanged.
void hmac_sha1_with_seq(hmac_sha1_ctx* c, uint32_t seq, const unsigned char* data, size_t len,
                        unsigned char out[20]) {
    sha1_state s = c->inner;
    unsigned char sq[4];
    PutSeq(sq, seq);
    sha1_add(&s, sq, 4);
    sha1_add(&s, data, len);
    unsigned char inner[20];
    sha1_finish(&s, inner);
    Outer(c->outer, inner, sizeof inner, out, sha1_add, sha1_finish);
    ssh_wipe(&s, sizeof s);
    ssh_wipe(inner, sizeof inner);
}

// Loads the keyed inner state into work. It must precede the first hmac_sha256_add of each
// message, or the bytes would continue whatever work held before.
void hmac_sha256_start(hmac_sha256_ctx* c) {
    c->work = c->inner;
}

void hmac_sha256_add(hmac_sha256_ctx* c, const void* data, size_t len) {
    sha256_add(&c->work, data, len);
}

// Uses up work, which is finished and then wiped, so the next message needs hmac_sha256_start
// again. The keyed states remain.
void hmac_sha256_result(hmac_sha256_ctx* c, unsigned char out[32]) {
    unsigned char inner[32];
    sha256_finish(&c->work, inner);
    Outer(c->outer, inner, sizeof inner, out, sha256_add, sha256_finish);
    ssh_wipe(&c->work, sizeof c->work);
    ssh_wipe(inner, sizeof inner);
}

// Runs through the context's work state, so it destroys a message begun with hmac_sha256_start and
// not yet finished.
void hmac_sha256_with_seq(hmac_sha256_ctx* c, uint32_t seq, const unsigned char* data, size_t len,
                          unsigned char out[32]) {
    unsigned char sq[4];
    PutSeq(sq, seq);
    hmac_sha256_start(c);
    hmac_sha256_add(c, sq, 4);
    hmac_sha256_add(c, data, len);
    hmac_sha256_result(c, out);
}

// One-shot form without a sequence number: the context lives on the stack and is wiped with the
// other intermediates before returning.
void hmac_sha1_digest(const unsigned char* key, size_t keylen, const unsigned char* data, size_t len,
                      unsigned char out[20]) {
    hmac_sha1_ctx c;
    hmac_sha1_set_key(&c, key, keylen);
    sha1_state s = c.inner;
    sha1_add(&s, data, len);
    unsigned char inner[20];
    sha1_finish(&s, inner);
    Outer(c.outer, inner, sizeof inner, out, sha1_add, sha1_finish);
    ssh_wipe(&c, sizeof c);
    ssh_wipe(&s, sizeof s);
    ssh_wipe(inner, sizeof inner);
}

void ssh_context_free(void* ctx) {
    ssh_free(ctx);
}

namespace {

// The context comes back without a key; one of the key functions below has to fill its inner and
// outer states before a MAC is computed.
template <class Ctx>
void* NewCtx() {
    return ssh_alloc_array<Ctx>(1);
}

// No length is passed, so key must hold as many bytes as the function's name says, here 16.
void md5_key16(void* c, const unsigned char* key) {
    hmac_md5_set_key(static_cast<hmac_md5_ctx*>(c), key, 16);
}
void sha1_key20(void* c, const unsigned char* key) {
    hmac_sha1_set_key(static_cast<hmac_sha1_ctx*>(c), key, 20);
}
// Reads only the first 16 bytes of the key; this is the sole difference between the bug-compatible
// descriptors' MACs and the regular ones.
void sha1_key16(void* c, const unsigned char* key) {
    hmac_sha1_set_key(static_cast<hmac_sha1_ctx*>(c), key, 16);
}
void sha256_key32(void* c, const unsigned char* key) {
    hmac_sha256_set_key(static_cast<hmac_sha256_ctx*>(c), key, 32);
}

// The buffer needs 16 writable bytes beyond len, which the MAC fills; len itself does not count
// them.
void hmac_md5_append(void* c, unsigned char* p, int len, uint32_t seq) {
    hmac_md5_with_seq(static_cast<hmac_md5_ctx*>(c), seq, p, static_cast<size_t>(len), p + len);
}
// Expects the received MAC at p + len, outside len, and returns 1 on a match, 0 otherwise.
int hmac_md5_check(void* c, const unsigned char* p, int len, uint32_t seq) {
    unsigned char mac[16];
    hmac_md5_with_seq(static_cast<hmac_md5_ctx*>(c), seq, p, static_cast<size_t>(len), mac);
    return SameBytes(mac, p + len, 16);
}
void hmac_sha1_append(void* c, unsigned char* p, int len, uint32_t seq) {
    hmac_sha1_with_seq(static_cast<hmac_sha1_ctx*>(c), seq, p, static_cast<size_t>(len), p + len);
}
int hmac_sha1_check(void* c, const unsigned char* p, int len, uint32_t seq) {
    unsigned char mac[20];
    hmac_sha1_with_seq(static_cast<hmac_sha1_ctx*>(c), seq, p, static_cast<size_t>(len), mac);
    return SameBytes(mac, p + len, 20);
}
// The full 20 bytes go to a local array first, because the packet has to provide room for only 12
// behind the data.
void hmac_sha1_96_append(void* c, unsigned char* p, int len, uint32_t seq) {
    unsigned char mac[20];
    hmac_sha1_with_seq(static_cast<hmac_sha1_ctx*>(c), seq, p, static_cast<size_t>(len), mac);
    std::memcpy(p + len, mac, 12);
}
// Only the first 12 bytes were sent, so only those are compared.
int hmac_sha1_96_check(void* c, const unsigned char* p, int len, uint32_t seq) {
    unsigned char mac[20];
    hmac_sha1_with_seq(static_cast<hmac_sha1_ctx*>(c), seq, p, static_cast<size_t>(len), mac);
    return SameBytes(mac, p + len, 12);
}
// Like the check below it, this uses the context's work state, so two such calls on one context
// must not overlap.
void hmac_sha256_append(void* c, unsigned char* p, int len, uint32_t seq) {
    hmac_sha256_with_seq(static_cast<hmac_sha256_ctx*>(c), seq, p, static_cast<size_t>(len), p + len);
}
int hmac_sha256_check(void* c, const unsigned char* p, int len, uint32_t seq) {
    unsigned char mac[32];
    hmac_sha256_with_seq(static_cast<hmac_sha256_ctx*>(c), seq, p, static_cast<size_t>(len), mac);
    return SameBytes(mac, p + len, 32);
}

} // namespace

// The first number is the MAC length that append writes and check reads, the last the key bytes
// that the key function takes. Both must follow any change of those functions.
const mac_alg mac_hmac_sha2_256 = {NewCtx<hmac_sha256_ctx>,
                                   ssh_context_free,
                                   sha256_key32,
                                   hmac_sha256_append,
                                   hmac_sha256_check,
                                   "hmac-sha2-256",
                                   32,
                                   "HMAC-SHA-256",
                                   32};
const mac_alg mac_hmac_sha1 = {NewCtx<hmac_sha1_ctx>,
                               ssh_context_free,
                               sha1_key20,
                               hmac_sha1_append,
                               hmac_sha1_check,
                               "hmac-sha1",
                               20,
                               "HMAC-SHA1",
                               20};
// The two numbers differ here: 12 bytes go on the wire, while the key is still the full 20.
const mac_alg mac_hmac_sha1_96 = {NewCtx<hmac_sha1_ctx>,
                                  ssh_context_free,
                                  sha1_key20,
                                  hmac_sha1_96_append,
                                  hmac_sha1_96_check,
                                  "hmac-sha1-96",
                                  12,
                                  "HMAC-SHA1-96",
                                  20};
const mac_alg mac_hmac_md5 = {NewCtx<hmac_md5_ctx>,
                              ssh_context_free,
                              md5_key16,
                              hmac_md5_append,
                              hmac_md5_check,
                              "hmac-md5",
                              16,
                              "HMAC-MD5",
                              16};
// Carries the same wire name as mac_hmac_sha1, so the name alone cannot tell the two apart.
const mac_alg mac_hmac_sha1_bugcompat = {NewCtx<hmac_sha1_ctx>,
                                         ssh_context_free,
                                         sha1_key16,
                                         hmac_sha1_append,
                                         hmac_sha1_check,
                                         "hmac-sha1",
                                         20,
                                         "bug-compatible HMAC-SHA1",
                                         16};
const mac_alg mac_hmac_sha1_96_bugcompat = {NewCtx<hmac_sha1_ctx>,
                                            ssh_context_free,
                                            sha1_key16,
                                            hmac_sha1_96_append,
                                            hmac_sha1_96_check,
                                            "hmac-sha1-96",
                                            12,
                                            "bug-compatible HMAC-SHA1-96",
                                            16};
