// CNerEncryptedStreamEx: the encrypted layer with a self-describing "krencst1" header. The file
// names its key derivation and cipher (the method), the iteration count, a salt of stored length
// and optional flags; the encrypted body starts with a check sequence that tells a wrong
// password at open time.
//
// Layout, integers little-endian: "krencst1", the extra header length E (0, or 1 with a flags
// byte), the method, the 4-byte iteration count (1 to 524288), the salt length S, S salt bytes,
// when E >= 1 the flags byte (bit 0: no padding) and E - 1 bytes a reader skips, then the
// ciphertext.
//
// Methods: 0 EVP_BytesToKey over SHA-1 (first 8 salt bytes) with AES-256-CBC; 1, 2, 3
// PBKDF2-HMAC over SHA-1, SHA-256, SHA-512 with AES-256-CBC; 4 PBKDF2-HMAC over SHA-512 with
// AES-256-GCM. Key bytes 0 to 31 of the derived material, the IV after them (16 bytes for CBC,
// 12 for GCM).
//
// The plaintext is the check sequence (random bytes, each unlike the running XOR of those
// before it, then that running value), the data, and in no-padding mode a random tail of at
// least 32 bytes that the reader gets as data: content written that way carries its own end.
// The CBC methods are not authenticated; method 4 appends the 16-byte GCM tag after the
// ciphertext and a reader fails at the end of the data when it does not match. Bytes already
// handed out before that end are not yet verified: a caller that needs verified content reads
// to the end before it trusts what it read.
//
// All randomness (salt, check bytes, their counts, the tail) comes from OpenSSL's RAND_bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "portable/formats/ner-stream-layers.h"

namespace NER {

// A wrong password (or, for method 4, content that fails its tag); the stream's other failures
// are kind 6 and the end of the data kind 19.
constexpr DWORD kNerWrongPassword = 2;
constexpr uint32_t kNerKrencMaxIterations = 0x80000;

class CNerEncryptedStreamEx : public CNerEncryptedStream {
public:
    explicit CNerEncryptedStreamEx(const CStringA& password);
    ~CNerEncryptedStreamEx() override;

    bool Open(bool bRead, DWORD& err, CStringW& errText) override;
    bool GetChar(BYTE& ch, DWORD& err, CStringW& errText) override;
    bool PutChar(BYTE ch, DWORD& err, CStringW& errText) override;
    bool PutBytes(const char* p, int n, DWORD& err, CStringW& errText) override;
    bool Close(DWORD& err, CStringW& errText) override;

    // What a write uses; kept across Open.
    void SetMethod(uint32_t method) { m_nMethod = method; }
    void SetNoPadding(bool noPadding) { m_bNoPadding = noPadding; }
    void SetIterations(uint32_t count) { m_nIterations = count; }
    void SetSaltLength(BYTE length) { m_nSaltLength = length; }
    // Bounds the count of check bytes and the tail's minimum: 0 gives none.
    void SetRandomMax(uint32_t max) { m_nRandomMax = max; }

    // What the last header read held.
    BYTE GetMethodRead() const { return m_nMethodRead; }
    BYTE GetFlagsRead() const { return m_nFlagsRead; }
    uint32_t GetIterationsRead() const { return m_nIterationsRead; }
    BYTE GetSaltLengthRead() const { return m_nSaltLengthRead; }

private:
    bool OpenRead(DWORD& err, CStringW& errText);
    bool OpenWrite(DWORD& err, CStringW& errText);
    // Key, IV and the cipher context for method, started in the stream's direction.
    bool StartCipher(uint32_t method, const BYTE* salt, uint32_t iterations, DWORD& err, CStringW& errText);
    // Reading: decrypts the next piece of the inner stream into the read window.
    bool Fill(DWORD& err, CStringW& errText);
    bool RandomLength(uint32_t& n);
    bool FailOpen(DWORD kind, const char16_t* text, DWORD& err, CStringW& errText);
    bool IsGcm() const { return m_nMethodInUse == 4; }

    uint32_t m_nMethod = 2;
    bool m_bNoPadding = false;
    uint32_t m_nIterations = 1024;
    BYTE m_nSaltLength = 16;
    uint32_t m_nRandomMax = 256;

    BYTE m_nMethodRead = 0;
    BYTE m_nFlagsRead = 0;
    uint32_t m_nIterationsRead = 0;
    BYTE m_nSaltLengthRead = 0;

    uint32_t m_nMethodInUse = 0;
    uint64_t m_nWritten = 0;             // plaintext bytes written since Open, check sequence included
    std::unique_ptr<BYTE[]> m_pIn;       // reading: ciphertext gathered; writing: cipher output
    std::unique_ptr<BYTE[]> m_pPlain;    // reading: the read window's bytes
    uint32_t m_nHeld = 0;                // reading: bytes kept back at the front of m_pIn (the tag)
    bool m_bDone = false;                // reading: the cipher is finished
};

// Opens the stream with the defaults over inner (already open for reading; ownership passes
// in every case) and reads its header and check sequence; gives the header's method and
// iteration count. On failure out is left as it was and the stack is destroyed.
bool NerOpenEncryptedReadStreamEx(CNerStream* inner, const CStringA& password, CNerStreamPtr& out,
                                  uint32_t& method, uint32_t& iterations, DWORD& err, CStringW& errText);
// Opens the stream over inner (already open for writing; ownership passes) with a 16-byte salt
// and the default random bound, and writes header and check sequence. On success out holds
// the stream.
bool NerOpenEncryptedWriteStreamEx(CNerStream* inner, const CStringA& password, uint32_t method,
                                   uint32_t iterations, bool noPadding, CNerStreamPtr& out, DWORD& err,
                                   CStringW& errText);

} // namespace NER

using NER::CNerEncryptedStreamEx;
using NER::NerOpenEncryptedReadStreamEx;
using NER::NerOpenEncryptedWriteStreamEx;
