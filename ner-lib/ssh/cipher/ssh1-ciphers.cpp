// The SSH-1 session ciphers: triple DES as three separate CBC stages (encrypt, decrypt,
// encrypt with the session key's first three 8-byte keys, each stage with its own chaining),
// single DES, and Blowfish over the whole 32-byte key with each 32-bit word of a block in
// little-endian order. Every IV starts at zero.
#include <cstring>
#include <utility>

#include "ssh/base/ssh-memory.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/cipher/evp-cipher.h"

using sshcipher::Evp;
using sshcipher::EvpRunner;

namespace {

const unsigned char kZeroIv[8] = {};

struct TripleDes {
    // Encryption runs e1, d2, e3; decryption undoes them in the other order.
    EvpRunner e1, d2, e3;
    EvpRunner d3, e2, d1;
};

void* Make3des() {
    auto* c = sshcipher::NewContext<TripleDes>();
    try {
        c->e1.Init(Evp::DesCbc, true);
        c->d2.Init(Evp::DesCbc, false);
        c->e3.Init(Evp::DesCbc, true);
        c->d3.Init(Evp::DesCbc, false);
        c->e2.Init(Evp::DesCbc, true);
        c->d1.Init(Evp::DesCbc, false);
    } catch (...) {
        sshcipher::DeleteContext<TripleDes>(c);
        throw;
    }
    return c;
}
void Key3des(void* ctx, const unsigned char* key) {
    auto* c = static_cast<TripleDes*>(ctx);
    const struct {
        EvpRunner* r;
        int key;
    } stages[] = {{&c->e1, 0}, {&c->d2, 8}, {&c->e3, 16}, {&c->d3, 16}, {&c->e2, 8}, {&c->d1, 0}};
    for (const auto& s : stages) {
        s.r->SetKey(key + s.key);
        s.r->SetIv(kZeroIv);
    }
}
void Encrypt3des(void* ctx, unsigned char* blk, int len) {
    auto* c = static_cast<TripleDes*>(ctx);
    c->e1.Run(blk, len);
    c->d2.Run(blk, len);
    c->e3.Run(blk, len);
}
void Decrypt3des(void* ctx, unsigned char* blk, int len) {
    auto* c = static_cast<TripleDes*>(ctx);
    c->d3.Run(blk, len);
    c->e2.Run(blk, len);
    c->d1.Run(blk, len);
}
void Free3des(void* ctx) {
    sshcipher::DeleteContext<TripleDes>(ctx);
}

struct Single {
    EvpRunner enc, dec;
};

template <Evp E, int KeyBytes>
void* MakeSingle() {
    auto* c = sshcipher::NewContext<Single>();
    try {
        c->enc.Init(E, true, KeyBytes);
        c->dec.Init(E, false, KeyBytes);
    } catch (...) {
        sshcipher::DeleteContext<Single>(c);
        throw;
    }
    return c;
}
void KeySingle(void* ctx, const unsigned char* key) {
    auto* c = static_cast<Single*>(ctx);
    c->enc.SetKey(key);
    c->enc.SetIv(kZeroIv);
    c->dec.SetKey(key);
    c->dec.SetIv(kZeroIv);
}
void EncryptSingle(void* ctx, unsigned char* blk, int len) {
    static_cast<Single*>(ctx)->enc.Run(blk, len);
}
void DecryptSingle(void* ctx, unsigned char* blk, int len) {
    static_cast<Single*>(ctx)->dec.Run(blk, len);
}
void FreeSingle(void* ctx) {
    sshcipher::DeleteContext<Single>(ctx);
}

void SwapWords(unsigned char* blk, int len) {
    for (int i = 0; i + 4 <= len; i += 4) {
        std::swap(blk[i], blk[i + 3]);
        std::swap(blk[i + 1], blk[i + 2]);
    }
}
void EncryptBlowfish(void* ctx, unsigned char* blk, int len) {
    SwapWords(blk, len);
    EncryptSingle(ctx, blk, len);
    SwapWords(blk, len);
}
void DecryptBlowfish(void* ctx, unsigned char* blk, int len) {
    SwapWords(blk, len);
    DecryptSingle(ctx, blk, len);
    SwapWords(blk, len);
}

} // namespace

const ssh1_cipher_alg ssh1_3des = {Make3des, Key3des, Encrypt3des, Decrypt3des, Free3des, "triple-DES"};
const ssh1_cipher_alg ssh1_des = {
    MakeSingle<Evp::DesCbc, 0>, KeySingle, EncryptSingle, DecryptSingle, FreeSingle, "single-DES"};
const ssh1_cipher_alg ssh1_blowfish = {
    MakeSingle<Evp::BfCbc, 32>, KeySingle, EncryptBlowfish, DecryptBlowfish, FreeSingle, "Blowfish"};
