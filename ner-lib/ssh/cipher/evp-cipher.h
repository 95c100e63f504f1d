// The EVP plumbing under the cipher records: the ciphers fetched once (the legacy ones from
// the module's own library context), and a context that runs one EVP cipher in place with
// padding off, re-initialised whenever its key or IV changes.
#pragma once

#include <openssl/evp.h>

#include <new>

#include "ssh/base/ssh-memory.h"

namespace sshcipher {

// A context object in the wiping allocator's memory, and its end.
template <class T>
T* NewContext() {
    return new (ssh_alloc(1, sizeof(T))) T();
}

template <class T>
void DeleteContext(void* p) {
    if (!p)
        return;
    static_cast<T*>(p)->~T();
    ssh_free(p);
}

enum class Evp {
    Aes128Ctr,
    Aes192Ctr,
    Aes256Ctr,
    Aes128Cbc,
    Aes192Cbc,
    Aes256Cbc,
    Aes128Ecb,
    DesEde3Cbc,
    DesEde3Ecb,
    DesCbc,
    BfCbc,
    BfEcb,
    Rc4,
    Count
};

// The cipher, or null when its provider cannot be had.
const EVP_CIPHER* Fetch(Evp which);

// One EVP cipher run in one direction.
class EvpRunner {
public:
    EvpRunner() = default;
    ~EvpRunner();
    EvpRunner(const EvpRunner&) = delete;
    EvpRunner& operator=(const EvpRunner&) = delete;

    // Throws SftpException code 9 when the cipher is not available.
    void Init(Evp which, bool encrypt, int keyBytes = 0);
    void SetKey(const unsigned char* key);
    void SetIv(const unsigned char* iv);
    void Run(unsigned char* data, int len);

private:
    void Restart();

    EVP_CIPHER_CTX* m_ctx = nullptr;
    int m_keyBytes = 0;
    int m_ivBytes = 0;
    unsigned char m_key[32] = {};
    unsigned char m_iv[16] = {};
    bool m_haveKey = false;
    bool m_haveIv = false;
};

} // namespace sshcipher
