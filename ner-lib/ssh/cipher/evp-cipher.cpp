/*
 * Fetches the module's OpenSSL ciphers once per process and runs one of them in place through
 * EvpRunner. LoadAll fills g_ciphers on the first Fetch, the legacy ones from a private library
 * context. A runner needs Init, then its key and, where the cipher has one, its IV before Run; its
 * EVP context carries the chaining from one Run to the next.
 */
#include "ssh/cipher/evp-cipher.h"

#include <openssl/provider.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"

namespace sshcipher {

namespace {

struct Entry {
    const char* name;
    bool legacy;
};

// Indexed by Evp, so the order must match the enumerators; the assertion below checks just the
// count.
constexpr Entry kEntries[] = {
    {"AES-128-CTR", false},  {"AES-192-CTR", false}, {"AES-256-CTR", false}, {"AES-128-CBC", false},
    {"AES-192-CBC", false},  {"AES-256-CBC", false}, {"AES-128-ECB", false}, {"DES-EDE3-CBC", false},
    {"DES-EDE3-ECB", false}, {"DES-CBC", true},      {"BF-CBC", true},       {"BF-ECB", true},
    {"RC4", true},
};
static_assert(sizeof kEntries / sizeof kEntries[0] == static_cast<size_t>(Evp::Count));

// A null entry means the cipher could not be had. Filled inside call_once, then only read.
EVP_CIPHER* g_ciphers[static_cast<size_t>(Evp::Count)];
std::once_flag g_once;

void LoadAll() {
    // The legacy ciphers in a library context of their own: loading the legacy provider into
    // the default context would change what every other user of OpenSSL in the process gets.
    OSSL_LIB_CTX* legacy = OSSL_LIB_CTX_new();
    // Loading a provider by hand turns off the automatic default one in that context, so both are
    // loaded. If either fails, the legacy entries stay null and the others are still fetched.
    if (legacy && (!OSSL_PROVIDER_load(legacy, "legacy") || !OSSL_PROVIDER_load(legacy, "default"))) {
        OSSL_LIB_CTX_free(legacy);
        legacy = nullptr;
    }
    for (size_t i = 0; i < static_cast<size_t>(Evp::Count); ++i) {
        if (kEntries[i].legacy && !legacy)
            continue;
        g_ciphers[i] = EVP_CIPHER_fetch(kEntries[i].legacy ? legacy : nullptr, kEntries[i].name, nullptr);
    }
    // The fetched ciphers hold the context for the life of the process.
}

} // namespace

const EVP_CIPHER* Fetch(Evp which) {
    std::call_once(g_once, LoadAll);
    return g_ciphers[static_cast<size_t>(which)];
}

EvpRunner::~EvpRunner() {
    EVP_CIPHER_CTX_free(m_ctx);
    ssh_wipe(m_key, sizeof m_key);
    ssh_wipe(m_iv, sizeof m_iv);
}

void EvpRunner::Init(Evp which, bool encrypt, int keyBytes) {
    const EVP_CIPHER* c = Fetch(which);
    if (!c)
        sftp_throw(9, "Cipher %s is not available in this OpenSSL",
                   kEntries[static_cast<size_t>(which)].name);
    m_ctx = EVP_CIPHER_CTX_new();
    if (!m_ctx || EVP_CipherInit_ex(m_ctx, c, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1)
        sftp_throw(kSshOutOfMemoryCode, kSshOutOfMemoryText);
    // Matters for ciphers with a variable key length: Blowfish takes 16 bytes by default, and the
    // SSH-1 record asks for 32.
    if (keyBytes > 0 && keyBytes != EVP_CIPHER_CTX_get_key_length(m_ctx))
        EVP_CIPHER_CTX_set_key_length(m_ctx, keyBytes);
    // With padding off, whole blocks come out as long as they went in, which running in place
    // relies on.
    EVP_CIPHER_CTX_set_padding(m_ctx, 0);
    m_keyBytes = EVP_CIPHER_CTX_get_key_length(m_ctx);
    m_ivBytes = EVP_CIPHER_CTX_get_iv_length(m_ctx);
}

void EvpRunner::Restart() {
    // Passing -1 keeps the direction chosen in Init.
    if (EVP_CipherInit_ex(m_ctx, nullptr, nullptr, m_haveKey ? m_key : nullptr,
                          m_haveIv && m_ivBytes > 0 ? m_iv : nullptr, -1) != 1)
        sftp_throw(9, "cipher key set-up failed");
}

void EvpRunner::SetKey(const unsigned char* key) {
    std::memcpy(m_key, key, static_cast<size_t>(m_keyBytes));
    m_haveKey = true;
    Restart();
}

void EvpRunner::SetIv(const unsigned char* iv) {
    // ECB and RC4 have no IV, so there is nothing to store or restart.
    if (m_ivBytes == 0)
        return;
    std::memcpy(m_iv, iv, static_cast<size_t>(m_ivBytes));
    m_haveIv = true;
    if (m_haveKey)
        Restart();
}

void EvpRunner::Run(unsigned char* data, int len) {
    int out = 0;
    if (len > 0 && EVP_CipherUpdate(m_ctx, data, &out, data, len) != 1)
        sftp_throw(9, "cipher failed");
}

} // namespace sshcipher
