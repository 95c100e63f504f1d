// The SSH-2 cipher records: EVP's own CTR and CBC, SDCTR over ECB, and arcfour.
#include <cstring>

#include "ssh/base/ssh-memory.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/cipher/evp-cipher.h"

using sshcipher::Evp;
using sshcipher::EvpRunner;

namespace {

// Both directions' EVP state; a context is used for one of them, but the records let either
// operation run on it.
struct CipherCtx {
    // Both hold the same key and IV, but each chains on its own, so running one does not move the
    // other's position.
    EvpRunner enc, dec;
};

// --- CBC and CTR as EVP has them ------------------------------------------------------------

template <Evp E>
void* MakeEvp() {
    // The cipher is a template argument because the record holds a plain function pointer without
    // parameters. If either Init throws, the context is deleted before the exception goes on.
    auto* c = sshcipher::NewContext<CipherCtx>();
    try {
        c->enc.Init(E, true);
        c->dec.Init(E, false);
    } catch (...) {
        sshcipher::DeleteContext<CipherCtx>(c);
        throw;
    }
    return c;
}
void FreeEvp(void* c) {
    sshcipher::DeleteContext<CipherCtx>(c);
}
// Sets the key in both directions, because nothing here knows which one the context will serve.
void EvpSetKey(void* c, const unsigned char* key) {
    static_cast<CipherCtx*>(c)->enc.SetKey(key);
    static_cast<CipherCtx*>(c)->dec.SetKey(key);
}
void EvpSetIv(void* c, const unsigned char* iv) {
    static_cast<CipherCtx*>(c)->enc.SetIv(iv);
    static_cast<CipherCtx*>(c)->dec.SetIv(iv);
}
void EvpEncrypt(void* c, unsigned char* blk, int len) {
    static_cast<CipherCtx*>(c)->enc.Run(blk, len);
}
void EvpDecrypt(void* c, unsigned char* blk, int len) {
    static_cast<CipherCtx*>(c)->dec.Run(blk, len);
}

// --- SDCTR over ECB -------------------------------------------------------------------------

// The counter is the IV as a big-endian number of one block, raised by one per block; the
// key stream is the counter run through the cipher's ECB, made for many blocks at once.
struct SdctrCtx {
    EvpRunner ecb;
    // Bytes per cipher block. It must not exceed the 16 of counter, and must divide the 1024 of
    // stream so that a full chunk never rounds up past the buffer: 8 gives 128 blocks.
    int block;
    unsigned char counter[16];
    unsigned char stream[1024];
};

template <Evp E, int Block, int KeyBytes>
void* MakeSdctr() {
    auto* c = sshcipher::NewContext<SdctrCtx>();
    c->block = Block;
    try {
        // Opened for encryption only, since counter mode never runs the cipher's inverse. KeyBytes
        // is passed because Blowfish keys vary in length and EVP's default of 16 bytes is not the
        // 32 used here.
        c->ecb.Init(E, true, KeyBytes);
    } catch (...) {
        sshcipher::DeleteContext<SdctrCtx>(c);
        throw;
    }
    return c;
}
void FreeSdctr(void* c) {
    sshcipher::DeleteContext<SdctrCtx>(c);
}
void SdctrSetKey(void* c, const unsigned char* key) {
    static_cast<SdctrCtx*>(c)->ecb.SetKey(key);
}
void SdctrSetIv(void* c, const unsigned char* iv) {
    auto* s = static_cast<SdctrCtx*>(c);
    std::memcpy(s->counter, iv, static_cast<size_t>(s->block));
}
// Serves as both encrypt and decrypt, since XOR with the same key stream undoes itself. Key stream
// left from a partial last block is dropped: with 8-byte blocks, 20 bytes use 3 counter values and
// the next call starts on the fourth. A message spread over several calls must therefore be split
// on block boundaries.
void SdctrCrypt(void* c, unsigned char* blk, int len) {
    auto* s = static_cast<SdctrCtx*>(c);
    const int b = s->block;
    while (len > 0) {
        const int chunk = len < static_cast<int>(sizeof s->stream) ? len : static_cast<int>(sizeof s->stream);
        const int blocks = (chunk + b - 1) / b;
        for (int i = 0; i < blocks; ++i) {
            std::memcpy(s->stream + i * b, s->counter, static_cast<size_t>(b));
            // Adds one at the last byte and carries leftwards only while a byte wraps to zero, so
            // 00 FF becomes 01 00. The condition does all the work, hence the empty body.
            for (int k = b - 1; k >= 0 && ++s->counter[k] == 0; --k) {
            }
        }
        s->ecb.Run(s->stream, blocks * b);
        for (int i = 0; i < chunk; ++i)
            blk[i] ^= s->stream[i];
        blk += chunk;
        len -= chunk;
    }
}

// --- arcfour ----------------------------------------------------------------------------------

struct Rc4Ctx {
    EvpRunner rc4;
};

template <int KeyBytes>
void* MakeRc4() {
    auto* c = sshcipher::NewContext<Rc4Ctx>();
    try {
        c->rc4.Init(Evp::Rc4, true, KeyBytes);
    } catch (...) {
        sshcipher::DeleteContext<Rc4Ctx>(c);
        throw;
    }
    return c;
}
void FreeRc4(void* c) {
    sshcipher::DeleteContext<Rc4Ctx>(c);
}
void Rc4SetKey(void* c, const unsigned char* key) {
    auto* r = static_cast<Rc4Ctx*>(c);
    r->rc4.SetKey(key);
    // The first 1536 bytes of the key stream are weak: thrown away.
    unsigned char discard[1536] = {};
    // Encrypting zeros leaves the key stream itself in the buffer, hence the wipe. This has to
    // follow every SetKey, as a new key starts a new stream.
    r->rc4.Run(discard, sizeof discard);
    ssh_wipe(discard, sizeof discard);
}
// Arcfour takes no IV; this fills the slot so that a caller can treat all records alike.
void Rc4SetIv(void*, const unsigned char*) {}
void Rc4Crypt(void* c, unsigned char* blk, int len) {
    static_cast<Rc4Ctx*>(c)->rc4.Run(blk, len);
}

constexpr int kCbc = SSH_CIPHER_IS_CBC;

} // namespace

#define SSH_EVP_CIPHER(id, evp, name, blk, bits, flags, text, bytes)                                         \
    const cipher_alg id = {MakeEvp<evp>, FreeEvp, EvpSetIv, EvpSetKey, EvpEncrypt, EvpDecrypt,               \
                           name,         blk,     bits,     flags,     text,       bytes}

// For DES the key bits are fewer than the key bytes suggest, because one bit in each byte is
// parity: 24 bytes are 192 bits, of which 168 count.
SSH_EVP_CIPHER(ssh_3des_cbc, Evp::DesEde3Cbc, "3des-cbc", 8, 168, kCbc, "triple-DES CBC", 24);
SSH_EVP_CIPHER(ssh_blowfish_cbc, Evp::BfCbc, "blowfish-cbc", 8, 128, kCbc, "Blowfish-128 CBC", 16);
SSH_EVP_CIPHER(ssh_aes256_ctr, Evp::Aes256Ctr, "aes256-ctr", 16, 256, 0, "AES-256 SDCTR", 32);
SSH_EVP_CIPHER(ssh_aes256_cbc, Evp::Aes256Cbc, "aes256-cbc", 16, 256, kCbc, "AES-256 CBC", 32);
SSH_EVP_CIPHER(ssh_rijndael_lysator, Evp::Aes256Cbc, "rijndael-cbc@lysator.liu.se", 16, 256, kCbc,
               "AES-256 CBC", 32);
SSH_EVP_CIPHER(ssh_aes192_ctr, Evp::Aes192Ctr, "aes192-ctr", 16, 192, 0, "AES-192 SDCTR", 24);
SSH_EVP_CIPHER(ssh_aes192_cbc, Evp::Aes192Cbc, "aes192-cbc", 16, 192, kCbc, "AES-192 CBC", 24);
SSH_EVP_CIPHER(ssh_aes128_ctr, Evp::Aes128Ctr, "aes128-ctr", 16, 128, 0, "AES-128 SDCTR", 16);
SSH_EVP_CIPHER(ssh_aes128_cbc, Evp::Aes128Cbc, "aes128-cbc", 16, 128, kCbc, "AES-128 CBC", 16);
SSH_EVP_CIPHER(ssh_des_cbc, Evp::DesCbc, "des-cbc", 8, 56, kCbc, "single-DES CBC", 8);
SSH_EVP_CIPHER(ssh_des_sshcom, Evp::DesCbc, "user@example.com", 8, 56, kCbc, "single-DES CBC", 8);

const cipher_alg ssh_3des_ctr = {MakeSdctr<Evp::DesEde3Ecb, 8, 24>,
                                 FreeSdctr,
                                 SdctrSetIv,
                                 SdctrSetKey,
                                 SdctrCrypt,
                                 SdctrCrypt,
                                 "3des-ctr",
                                 8,
                                 168,
                                 0,
                                 "triple-DES SDCTR",
                                 24};
const cipher_alg ssh_blowfish_ctr = {MakeSdctr<Evp::BfEcb, 8, 32>,
                                     FreeSdctr,
                                     SdctrSetIv,
                                     SdctrSetKey,
                                     SdctrCrypt,
                                     SdctrCrypt,
                                     "blowfish-ctr",
                                     8,
                                     256,
                                     0,
                                     "Blowfish-256 SDCTR",
                                     32};
// The block size is 1 because a stream cipher takes data of any length.
const cipher_alg ssh_arcfour256 = {MakeRc4<32>,  FreeRc4, Rc4SetIv, Rc4SetKey, Rc4Crypt,      Rc4Crypt,
                                   "arcfour256", 1,       256,      0,         "Arcfour-256", 32};
const cipher_alg ssh_arcfour128 = {MakeRc4<16>,  FreeRc4, Rc4SetIv, Rc4SetKey, Rc4Crypt,      Rc4Crypt,
                                   "arcfour128", 1,       128,      0,         "Arcfour-128", 16};

// Tells records apart by address, so a copy of one would fall through to true. Each test fetches
// the Evp value that the record's own Make function uses; a new record on a cipher that OpenSSL
// may lack needs its own test here.
bool ssh_cipher_available(const cipher_alg* alg) {
    if (alg == &ssh_3des_ctr)
        return sshcipher::Fetch(Evp::DesEde3Ecb) != nullptr;
    if (alg == &ssh_blowfish_ctr)
        return sshcipher::Fetch(Evp::BfEcb) != nullptr;
    if (alg == &ssh_blowfish_cbc)
        return sshcipher::Fetch(Evp::BfCbc) != nullptr;
    if (alg == &ssh_des_cbc || alg == &ssh_des_sshcom)
        return sshcipher::Fetch(Evp::DesCbc) != nullptr;
    if (alg == &ssh_arcfour128 || alg == &ssh_arcfour256)
        return sshcipher::Fetch(Evp::Rc4) != nullptr;
    return true; // AES and triple DES come with OpenSSL's default provider
}
