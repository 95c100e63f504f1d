// The layers that wrap another stream, and the functions that open a local file as a stack of
// them: CNerEncryptedStream (an 8-byte salt followed by AES-256-CBC with PKCS #7 padding, key
// and vector from EVP_BytesToKey with SHA-1 and 1024 rounds) and CNerGzipStream (a gzip
// container, RFC 1952, single member).
//
// A layer owns the stream below it: closing a layer closes the one below, deleting the
// outermost stream deletes the stack. The creator attaches the inner stream, opens it, then
// opens the layer in the same direction.
//
// Like every stream, a layer takes no locks and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "portable/formats/ner-stream.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace NER {

class CNerEncryptedStream : public CNerStream {
public:
    explicit CNerEncryptedStream(const CStringA& password);
    ~CNerEncryptedStream() override;

    // Takes ownership of the stream below.
    void SetInner(CNerStream* inner) { m_pInner.Reset(inner); }

    bool Open(bool bRead, DWORD& err, CStringW& errText) override;
    bool GetChar(BYTE& ch, DWORD& err, CStringW& errText) override;
    bool PutChar(BYTE ch, DWORD& err, CStringW& errText) override;
    bool Close(DWORD& err, CStringW& errText) override;

protected:
    // The krencst1 form (ner-stream-krenc.h) keeps the password and the cipher the same way.
    void FreeCipher();
    // Overwrites the password's bytes before they go back to the allocator.
    void WipePassword();

    CStringA m_sPassword;
    EVP_CIPHER_CTX* m_pCipher = nullptr;
    BYTE m_out[32] = {};
    int32_t m_nOutCount = 0;
    int32_t m_nOutIndex = 0;
    bool m_bFinalDone = false;
};

class CNerGzipStream : public CNerStream {
public:
    CNerGzipStream();
    ~CNerGzipStream() override;

    // Takes ownership of the stream below.
    void SetInner(CNerStream* inner) { m_pInner.Reset(inner); }

    bool Open(bool bRead, DWORD& err, CStringW& errText) override;
    bool GetChar(BYTE& ch, DWORD& err, CStringW& errText) override;
    bool IsEof() override;
    bool PutChar(BYTE ch, DWORD& err, CStringW& errText) override;
    bool PutBytes(const char* p, int n, DWORD& err, CStringW& errText) override;
    bool Close(DWORD& err, CStringW& errText) override;
    // What a read may still deliver: the decoded bytes left below the read limit, at most the
    // base's bound.
    uint64_t GetReadLimit() const override;

    // Reading delivers at most nBytes decoded bytes; a container that decodes to more fails
    // (kind 6) before the bytes beyond the limit are handed out. A few kilobytes of a gzip
    // container can decode to gigabytes: a reader of outside files sets a limit from the size of
    // the file. Unlimited by default; kept across Open.
    void SetReadLimit(uint64_t nBytes) { m_nReadLimit = nBytes; }

private:
    struct StateDeleter {
        void operator()(NerGzState* state) const;
    };

    std::unique_ptr<NerGzState, StateDeleter> m_pState;
    std::unique_ptr<BYTE[]> m_pBuffer; // 32768 bytes, allocated on first use; reading: the window
    uint32_t m_nNext = 0;              // writing: bytes waiting
    uint64_t m_nReadLimit = UINT64_MAX;
    uint64_t m_nDecoded = 0; // reading: bytes decoded into the buffer since Open
};

// A local file as a ready stack, open in the direction asked: the file alone; with gzip, a
// gzip layer over it; with gzip and a password, gzip over encryption over the file. A password
// without gzip is refused (kind 6): the file would be written, or expected, in the clear. On
// failure out is empty and the error is that of the layer that failed.
bool NerOpenReadStream(const CStringW& path, bool gzip, const CStringA& password, CNerStreamPtr& out,
                       DWORD& err, CStringW& errText);
bool NerOpenWriteStream(const CStringW& path, bool gzip, const CStringA& password, CNerStreamPtr& out,
                        DWORD& err, CStringW& errText);

} // namespace NER

using NER::CNerEncryptedStream;
using NER::CNerGzipStream;
using NER::NerOpenReadStream;
using NER::NerOpenWriteStream;
