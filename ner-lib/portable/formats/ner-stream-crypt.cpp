/*
 * Encrypts what is written to, and decrypts what is read from, the stream below it with AES-256 in
 * CBC mode. The data below is an 8-byte salt followed by the ciphertext; key and IV are derived
 * from the password and that salt. Open needs the lower stream already open in the same direction
 * and leaves a cipher context that GetChar or PutChar feeds one byte at a time. Close writes the
 * padded last block and closes the lower stream too, so written data is incomplete without it.
 */
#include "portable/formats/ner-stream-layers.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"

namespace NER {

namespace {

constexpr int kSaltBytes = 8;
// The salt size, the round count and the digest passed to EVP_BytesToKey all shape the stored data
// or its key: changing one makes existing data unreadable.
constexpr int kKeyRounds = 1024;

bool Fail(DWORD kind, const char16_t* text, DWORD& err, CStringW& errText) {
    err = kind;
    errText = text;
    return false;
}

} // namespace

CNerEncryptedStream::CNerEncryptedStream(const CStringA& password) : m_sPassword(password) {}

// Errors from this Close are lost, so a writer that must know whether the last block was written
// has to call Close itself.
CNerEncryptedStream::~CNerEncryptedStream() {
    DWORD err = 0;
    CStringW text;
    Close(err, text);
    FreeCipher();
    WipePassword();
}

// May be called repeatedly. The buffer is wiped as well, because it holds decrypted bytes when
// reading.
void CNerEncryptedStream::FreeCipher() {
    if (m_pCipher != nullptr) {
        EVP_CIPHER_CTX_free(m_pCipher);
        m_pCipher = nullptr;
    }
    OPENSSL_cleanse(m_out, sizeof(m_out));
}

// Only the destructor calls this; Close keeps the password.
void CNerEncryptedStream::WipePassword() {
    const int n = m_sPassword.GetLength();
    if (n > 0) {
        OPENSSL_cleanse(m_sPassword.GetBuffer(n), static_cast<size_t>(n));
        m_sPassword.ReleaseBuffer(n);
    }
    m_sPassword.Empty();
}

bool CNerEncryptedStream::Open(bool bRead, DWORD& err, CStringW& errText) {
    if (m_bOpen)
        return Fail(kNerStreamErr, u"Stream already open", err, errText);
    CNerStream::Open(bRead, err, errText);
    if (!m_pInner || !m_pInner->IsOpen() || m_pInner->IsReadMode() != bRead)
        return Fail(kNerStreamErr, u"the stream below the encryption is not open in the same direction", err,
                    errText);

    BYTE salt[kSaltBytes];
    if (bRead) {
        if (!m_pInner->ReadBytes(salt, kSaltBytes, err, errText))
            return false;
    } else if (!NerMakeSalt(salt)) {
        // A salt that is not random would make equal files under one password look equal.
        return Fail(kNerStreamErr, u"cannot make a random salt", err, errText);
    }

    const EVP_CIPHER* cipher = EVP_aes_256_cbc();
    BYTE key[EVP_MAX_KEY_LENGTH];
    BYTE iv[EVP_MAX_IV_LENGTH];
    const int keyBytes =
        EVP_BytesToKey(cipher, EVP_sha1(), salt, reinterpret_cast<const BYTE*>(m_sPassword.GetString()),
                       m_sPassword.GetLength(), kKeyRounds, key, iv);
    // 32 bytes is the AES-256 key length; any other result means that the derivation failed.
    if (keyBytes != 32) {
        OPENSSL_cleanse(key, sizeof(key));
        OPENSSL_cleanse(iv, sizeof(iv));
        return Fail(kNerStreamErr, u"EVP_BytesToKey error", err, errText);
    }

    FreeCipher();
    m_pCipher = EVP_CIPHER_CTX_new();
    bool started = m_pCipher != nullptr;
    if (started) {
        started = bRead ? EVP_DecryptInit_ex(m_pCipher, cipher, nullptr, key, iv) == 1
                        : EVP_EncryptInit_ex(m_pCipher, cipher, nullptr, key, iv) == 1;
    }
    // The context has its own copy of key and IV by now, so these are wiped whether or not it
    // started.
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
    if (!started) {
        FreeCipher();
        return Fail(kNerStreamErr, bRead ? u"EVP_DecryptInit_ex error" : u"EVP_EncryptInit_ex error", err,
                    errText);
    }

    // The salt is written only once the cipher has started, so an earlier failure puts nothing
    // into the lower stream.
    if (!bRead) {
        for (BYTE b : salt) {
            if (!m_pInner->PutChar(b, err, errText)) {
                FreeCipher();
                return false;
            }
        }
    }
    m_nOutCount = 0;
    m_nOutIndex = 0;
    m_bFinalDone = false;
    m_bOpen = true;
    return true;
}

bool CNerEncryptedStream::GetChar(BYTE& ch, DWORD& err, CStringW& errText) {
    if (TakePushedBack(ch))
        return true;
    if (m_bEof)
        return Fail(kNerStreamEnd, u"Unexpected EOF in GetChar", err, errText);
    if (!m_bOpen || !m_bRead || m_pCipher == nullptr)
        return Fail(kNerStreamErr, u"not in read mode", err, errText);
    // One ciphertext byte often yields nothing, so the loop feeds more until plaintext appears.
    // The cipher holds back the latest full block, which may be padding: the first 16 bytes give
    // nothing, and the 17th releases 16 plaintext bytes to be handed out one by one.
    for (;;) {
        if (m_nOutIndex < m_nOutCount) {
            ch = m_out[m_nOutIndex++];
            ++m_nPos;
            return true;
        }
        if (m_bFinalDone) {
            m_bEof = true;
            return Fail(kNerStreamEnd, u"EVP EndOfFile", err, errText);
        }
        BYTE in;
        if (!m_pInner->GetChar(in, err, errText)) {
            // The end of the lower stream is the signal to finish the cipher; any other error goes
            // straight to the caller.
            if (err != kNerStreamEnd)
                return false;
            // The final block holds at most one block of plaintext, which the buffer takes.
            int produced = 0;
            // Ciphertext that is empty or not a multiple of 16 bytes fails here, and a wrong
            // password usually does too. Earlier blocks have been delivered by then.
            if (EVP_DecryptFinal_ex(m_pCipher, m_out, &produced) != 1 || produced < 0 || produced > 16)
                return Fail(kNerStreamErr, u"EVP_DecryptFinal error on last block", err, errText);
            m_nOutCount = produced;
            m_nOutIndex = 0;
            // If the last block was padding alone, nothing was produced and the next round reports
            // the end.
            m_bFinalDone = true;
            continue;
        }
        int produced = 0;
        if (EVP_DecryptUpdate(m_pCipher, m_out, &produced, &in, 1) != 1 || produced < 0 ||
            produced > static_cast<int>(sizeof(m_out)))
            return Fail(kNerStreamErr, u"EVP_DecryptUpdate error", err, errText);
        m_nOutCount = produced;
        m_nOutIndex = 0;
    }
}

bool CNerEncryptedStream::PutChar(BYTE ch, DWORD& err, CStringW& errText) {
    if (!m_bOpen || m_bRead || m_pCipher == nullptr)
        return Fail(kNerStreamErr, u"not in write mode", err, errText);
    BYTE out[32 + EVP_MAX_BLOCK_LENGTH];
    int produced = 0;
    // One input byte completes at most one block, so 0 or 16 bytes come out: the 16th byte written
    // releases the first block.
    if (EVP_EncryptUpdate(m_pCipher, out, &produced, &ch, 1) != 1 || produced < 0 || produced >= 32) {
        NerAssertReport("ner-stream", __LINE__, 0, u"false", 1);
        return Fail(kNerStreamErr, u"PutChar encryption error", err, errText);
    }
    for (int i = 0; i < produced; ++i) {
        if (!m_pInner->PutChar(out[i], err, errText))
            return false;
    }
    // The position counts plaintext bytes, without salt or padding.
    ++m_nPos;
    return true;
}

bool CNerEncryptedStream::Close(DWORD& err, CStringW& errText) {
    if (!m_bOpen)
        return true;
    if (!m_bRead) {
        // Padding is always added: 20 plaintext bytes become 32 of ciphertext, 32 become 48, and
        // none become 16.
        BYTE out[32 + EVP_MAX_BLOCK_LENGTH];
        int produced = 0;
        if (m_pCipher == nullptr || EVP_EncryptFinal_ex(m_pCipher, out, &produced) != 1 || produced < 0 ||
            produced > 16) {
            NerAssertReport("ner-stream", __LINE__, 0, u"false", 1);
            FreeCipher();
            ResetState();
            return Fail(kNerStreamErr, u"flush encryption error", err, errText);
        }
        for (int i = 0; i < produced; ++i) {
            if (!m_pInner->PutChar(out[i], err, errText)) {
                // The cipher is finished and cannot take a second close: the stack is given up
                // here and the write failure goes to the caller.
                DWORD eIgnored = 0;
                CStringW sIgnored;
                FreeCipher();
                if (m_pInner)
                    m_pInner->Close(eIgnored, sIgnored);
                ResetState();
                return false;
            }
        }
    }
    FreeCipher();
    // The result is kept across the reset, so a failure to close the lower stream still reaches
    // the caller.
    const bool ok = m_pInner ? m_pInner->Close(err, errText) : true;
    ResetState();
    return ok;
}

} // namespace NER
