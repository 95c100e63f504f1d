// The two stored formats of the encrypting file system (EncrFileSys.h): the body of an encrypted
// file and the stored form of an encrypted file or folder name. Stored files are read back by
// later runs, other computers and other programs with the same password, so every byte below is
// fixed and must never change.
//
// Common parameters. AES-256 in CBC mode with PKCS #7 padding (never switched off). Key and IV
// from EVP_BytesToKey with EVP_aes_256_cbc, EVP_sha1, an 8-byte salt, the password's bytes (no
// terminator; the folder's clear password) and 1024 rounds. The check byte of a byte run starts
// at 0 and, for each byte, rotates right by one bit and adds the byte modulo 256 (NerCheckByte;
// "abc" gives 0x6C).
//
// Body, as stored on the target, for a plain length L (below 2^56):
//   offset 0     8 bytes   salt, fresh for every file (the system's random generator)
//   offset 8     1 byte    check byte of the 16 header bytes, computed with this byte at 0
//   offset 9     7 bytes   L as the low 7 bytes of a 64-bit big-endian number
//   offset 16    C bytes   the plain bytes encrypted; C = 16 * floor(L / 16) + 16
//   offset 16+C  L mod 16  zero bytes, so the stored file is always exactly L + 32 bytes
// A listing shows an encrypted file's size as its stored size less 32. Anything after the
// ciphertext is never decrypted.
//
// There is no MAC. The header carries no password check, so a wrong password shows only when
// the last block's padding does not check, and CBC without a MAC lets anyone who can write the
// stored file change blocks of the plain text undetected (garbling the block before). The
// reader refuses what it can see: a header whose check byte fails, a file cut short before the
// end of its ciphertext, a padding that does not check and a decrypted length other than L. A
// side that must notice tampering compares checksums (CompareCheckSums): the writer then reads
// every file it stored back through the reader and compares the MD5 of what it was given.
//
// Name (one path component): its bytes P are the name through the file-name codec (UTF-8 for
// every valid text; a name that is not valid UTF-8 on its disk keeps its own bytes). The seed s
// is the check byte of P; the salt is the 8 bytes (s + 7 * i) mod 256 for i = 0..7, the step 7
// being fixed for every name, job and installation (NerEncryptAesRepeatable); the blob is P
// encrypted with the key and IV of that salt, followed by s; the stored name is the blob in
// Base64 with "-" for 62 and "_" for 63, without "=" and without line breaks. The same name and
// password always give the same stored name, which is what lets a path be found without a
// listing. Reading decodes Base64 leniently ("+" and "-" are 62, "/" and "_" 63, other
// characters skipped), decrypts, and refuses a bad padding or a check byte other than the seed.
// The name ".DS_Store" is never a stored form: it is listed as it is.
//
// Check file of the folder's password: at the folder's top, under the plain name
// ".korvelan-encryption-check" (a dot begins no stored name), a body as above of the 32 bytes
// "Korvelan encrypted folder check" and a line feed, written under the folder's password whether
// bodies are encrypted or not. It is no item of the folder's tree.
//
// Path: each non-empty component between "/" separators becomes "/" and its stored form; empty
// components (a doubled or a trailing "/") are dropped; the empty path, and one of separators
// only, stay empty. The number of levels is not hidden.
//
// Threads: a body writer or reader belongs to one transfer of one file system and is used by
// its thread; the name functions keep no state.
#pragma once

#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "portable/formats/ner-crypt.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace NER {

constexpr int kKrEncrHeaderSize = 16;
// Stored bytes beyond the plain length: the header and at most one block of padding, with the
// zero fill making up the rest.
constexpr int kKrEncrOverhead = 32;
constexpr ULONGLONG kKrEncrMaxPlain = (1ull << 56) - 1;

// The header of a body; the reader's check gives back the salt and L, or false when the check
// byte does not match.
void KrEncrMakeHeader(const BYTE salt[8], ULONGLONG nPlainLength, BYTE header[kKrEncrHeaderSize]);
bool KrEncrReadHeader(const BYTE header[kKrEncrHeaderSize], BYTE salt[8], ULONGLONG& nPlainLength);
// The stored bytes that carry the ciphertext of a body of L plain bytes, the header included.
ULONGLONG KrEncrDataEnd(ULONGLONG nPlainLength);

// The stored form of one name; code 6 and the cipher routine's text on failure.
bool KrEncrEncryptName(const CStringW& sName, const CStringA& sPassword, CStringW& sStored, DWORD& eErr,
                       CStringW& sErr);
// The name of a stored form; false with the cipher routine's text. The caller decides what a
// failure means (".DS_Store" is the caller's to keep).
bool KrEncrDecryptName(const CStringW& sStored, const CStringA& sPassword, CStringW& sName, CStringW& sErr);
// The stored form of a path (see above).
bool KrEncrEncryptPath(const CStringW& sPath, const CStringA& sPassword, CStringW& sStored, DWORD& eErr,
                       CStringW& sErr);

// One AES-256-CBC context for the bodies of one file system, reset for every transfer.
class CKrEncrCipher {
public:
    CKrEncrCipher();
    ~CKrEncrCipher();
    CKrEncrCipher(const CKrEncrCipher&) = delete;
    CKrEncrCipher& operator=(const CKrEncrCipher&) = delete;

    // Resets the context and starts it with the key and IV of the salt and password. Code 6
    // "EVP_BytesToKey error", "EVP_EncryptInit_ex error" or "EVP_DecryptInit_ex error".
    bool Start(bool bEncrypt, const BYTE salt[8], const CStringA& sPassword, DWORD& eErr, CStringW& sErr);
    // Up to n + 15 bytes into out; false when the cipher refuses.
    bool Update(const BYTE* in, int n, BYTE* out, int& nOut);
    // Up to 16 bytes; false on a bad padding (decrypting) or a cipher failure.
    bool Final(BYTE* out, int& nOut);
    void Reset();

private:
    EVP_CIPHER_CTX* m_pCtx;
};

// Writes one body through the target's upload: Open sends the header (a failed open closes what
// it opened), Write encrypts any number of plain bytes in any pieces (the cipher keeps what does
// not fill a block), Close with commit sends the last block and the zero fill and commits, only
// when exactly L plain bytes were written. The MD5 of the plain bytes is kept for the read-back
// check.
class CKrEncrBodyWriter {
public:
    bool Open(KrFileSys* pTarget, CKrEncrCipher& cipher, const CStringW& sStoredPath, ULONGLONG nPlainLength,
              const CStringA& sPassword, DWORD& eErr, CStringW& sErr);
    bool Write(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr);
    // Without commit the target's upload is abandoned; with commit a length other than the one
    // announced abandons it too and fails (code 6).
    bool Close(bool bCommit, DWORD& eErr, CStringW& sErr);
    // Closes an open upload without commit and without a report.
    void Abandon();
    bool IsOpen() const { return m_pTarget != nullptr; }
    bool PlainDigest(NerMd5Digest& digest) { return m_md5.Final(digest); }
    ULONGLONG PlainLength() const { return m_nPlainLength; }

private:
    KrFileSys* m_pTarget = nullptr;
    CKrEncrCipher* m_pCipher = nullptr;
    ULONGLONG m_nPlainLength = 0;
    ULONGLONG m_nPlainWritten = 0;
    ULONGLONG m_nStoredWritten = 0;
    std::vector<BYTE> m_scratch;
    CNerMd5Stream m_md5;
};

// Reads one body through the target's download. Read delivers any number of plain bytes the
// caller asks for, never more than its buffer holds, keeping the decrypted bytes it could not
// hand out yet for the next call; 0 bytes is the end.
class CKrEncrBodyReader {
public:
    // Opens the target's download and checks the header ("File is too short to be encrypted",
    // "File is not encrypted by Korvelan", code 6). A failed open closes what it opened.
    bool Open(KrFileSys* pTarget, CKrEncrCipher& cipher, const CStringW& sStoredPath,
              ULONGLONG nExpectedPlain, const CStringA& sPassword, DWORD& eErr, CStringW& sErr);
    bool Read(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr);
    // The target's CloseDownload with the caller's flag.
    bool Close(bool bCommit, DWORD& eErr, CStringW& sErr);
    // Closes an open download without a report.
    void Abandon();
    bool IsOpen() const { return m_pTarget != nullptr; }

private:
    bool ReadHeader(KrFileSys* pTarget, CKrEncrCipher& cipher, const CStringA& sPassword, DWORD& eErr,
                    CStringW& sErr);
    bool Refill(DWORD& eErr, CStringW& sErr);

    KrFileSys* m_pTarget = nullptr;
    CKrEncrCipher* m_pCipher = nullptr;
    ULONGLONG m_nPlainLength = 0;
    ULONGLONG m_nDataEnd = 0;
    ULONGLONG m_nConsumed = 0;
    ULONGLONG m_nDecrypted = 0;
    bool m_bFinalDone = false;
    DWORD m_nFailCode = 0; // a failure stays the answer until the download is closed
    CStringW m_sFailText;
    std::vector<BYTE> m_stored;
    std::vector<BYTE> m_plain; // decrypted, not yet delivered from m_nPlainNext on
    size_t m_nPlainNext = 0;
};

} // namespace NER

using NER::CKrEncrBodyReader;
using NER::CKrEncrBodyWriter;
using NER::CKrEncrCipher;
using NER::KrEncrDataEnd;
using NER::KrEncrDecryptName;
using NER::KrEncrEncryptName;
using NER::KrEncrEncryptPath;
using NER::KrEncrMakeHeader;
using NER::KrEncrReadHeader;
