// What the crypto module's files share among themselves: the key derivation and the whole-
// buffer AES-256-CBC of the stored formats, and the random draw behind the test seam. Not for
// use outside the module. Safe from any thread: each call has its own cipher context.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>

#include "portable/base/ner-string.h"

namespace NER {

// The salt of the string encryption and of repeatable blocks. Every text and block made with
// it was stored this way, so it stays as it is; the secret of those formats is the password
// the user gives, never this salt.
constexpr unsigned char kNerCryptFixedSalt[8] = {'R', 'w', '8', 'k', 'e', 'p', 'H', 'Z'};

// True, with the value, when all count characters are hex digits (either case).
bool NerCryptParseHex32(const char* text, int count, uint32_t& value);

// Key and IV of AES-256-CBC from EVP_BytesToKey with SHA-1; wiped when it goes.
struct NerCryptKeyIv {
    unsigned char key[32];
    unsigned char iv[16];
    NerCryptKeyIv() = default;
    NerCryptKeyIv(const NerCryptKeyIv&) = delete;
    NerCryptKeyIv& operator=(const NerCryptKeyIv&) = delete;
    ~NerCryptKeyIv() { OPENSSL_cleanse(this, sizeof *this); }
};

bool NerCryptDeriveKey(const unsigned char salt[8], const void* password, int passwordLength, int iterations,
                       NerCryptKeyIv& keyIv);

// The step at which a whole-buffer AES-256-CBC run stopped.
enum class NerCbcStep { Done, Context, Init, Update, Final };

// Encrypts or decrypts n bytes (PKCS#7 padding) into out, which has room for n + 16 bytes;
// outLength is what was written. Decryption stops at Final on bad padding, the usual sign of a
// wrong password.
NerCbcStep NerCryptAesCbc(bool encrypt, const NerCryptKeyIv& keyIv, const unsigned char* in, int n,
                          unsigned char* out, int& outLength);

// A draw from OpenSSL's generator, or from the test source while one is set.
bool NerCryptDraw(void* buffer, int count);

// Every copy of a secret (plain text, a password) that the module makes on the way is wiped
// before its memory goes back, so no freed block keeps it. NerCryptWipe overwrites size bytes
// (OPENSSL_cleanse); a test observer, while one is set, first sees the bytes it wipes.
void NerCryptWipe(void* data, size_t size);
using NerCryptWipeObserver = void (*)(const void* data, size_t size);
void NerSetCryptWipeObserverForTesting(NerCryptWipeObserver observer);

// A string that holds a secret copy: its block is wiped whole when the holder ends, unless the
// block is shared with another string by then (a result handed to the caller, whose it is now).
struct NerWipedStringA {
    CStringA s;
    NerWipedStringA() = default;
    explicit NerWipedStringA(CStringA text) : s(std::move(text)) {}
    NerWipedStringA(const NerWipedStringA&) = delete;
    NerWipedStringA& operator=(const NerWipedStringA&) = delete;
    ~NerWipedStringA() {
        const int32_t refs = s.GetHeader()->m_nRefs.load(std::memory_order_acquire);
        if (refs == 1 || refs < 0) {
            // The whole block: a failed step may have left bytes past the text's length.
            const int room = s.GetAllocLength();
            char* p = s.GetBuffer(room);
            if (p != nullptr)
                NerCryptWipe(p, static_cast<size_t>(room));
            s.ReleaseBuffer(0);
        }
    }
};

} // namespace NER
