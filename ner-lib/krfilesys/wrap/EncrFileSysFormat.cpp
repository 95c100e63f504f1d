// The encrypted body and name formats: header, names and paths, and the body's writer and
// reader over a target's streaming transfers.
#include "krfilesys/wrap/EncrFileSysFormat.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Part of the stored format: another count gives other keys, and bodies stored before could not be
// read with the same password.
constexpr int kRounds = 1024;
// Lower bound of the bytes moved per step; both the writer and the reader take the larger of this
// and the target's buffer size, so a target that reports a tiny buffer does not cause a flood of
// small calls.
constexpr DWORD kMinChunk = 32768;

// Fills both error outputs and returns false, so a failing branch is a single return statement.
bool Fail(DWORD code, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

// Key and IV of one salt and password; wiped when they go.
struct KeyIv {
    unsigned char key[32];
    unsigned char iv[16];
    // The destructor runs on every way out of Start, failures included, so the key does not stay
    // on the stack. OPENSSL_cleanse is used because a plain memset just before the end of an
    // object's life may be optimised away.
    ~KeyIv() { OPENSSL_cleanse(this, sizeof *this); }
};

// Fills k from the salt and the password's bytes. EVP_BytesToKey returns the key length, 32 here,
// or 0 on failure, hence the test against 0.
bool Derive(const BYTE salt[8], const CStringA& sPassword, KeyIv& k) {
    static const unsigned char kNone = 0;
    // An empty password still needs a pointer that is not null: with null data EVP_BytesToKey
    // derives nothing and just returns the key length, which would pass for success and leave k
    // unset.
    const auto* pw =
        sPassword.IsEmpty() ? &kNone : reinterpret_cast<const unsigned char*>(sPassword.GetString());
    return EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt, pw, sPassword.GetLength(), kRounds, k.key,
                          k.iv) > 0;
}

} // namespace

// --- header -------------------------------------------------------------------------------------

void KrEncrMakeHeader(const BYTE salt[8], ULONGLONG nPlainLength, BYTE header[kKrEncrHeaderSize]) {
    std::memcpy(header, salt, 8);
    // Most significant byte first: a length of 1000 (0x3E8) gives 0x03 in header[14] and 0xE8 in
    // header[15], with zeros before them.
    for (int i = 0; i < 8; ++i)
        header[8 + i] = static_cast<BYTE>(nPlainLength >> (8 * (7 - i)));
    // The top byte of the length gives its place to the check byte, so a length must stay below
    // 2^56; the writer's Open refuses longer ones before it gets here. The byte has to be 0 while
    // the check is computed, because the reader recomputes it that way.
    header[8] = 0;
    BYTE check = 0;
    NerCheckByte(header, kKrEncrHeaderSize, check);
    header[8] = check;
}

// The outputs are written only after the check byte matches, so a refused header leaves the
// caller's salt and length as they were.
bool KrEncrReadHeader(const BYTE header[kKrEncrHeaderSize], BYTE salt[8], ULONGLONG& nPlainLength) {
    BYTE copy[kKrEncrHeaderSize];
    std::memcpy(copy, header, sizeof copy);
    const BYTE kept = copy[8];
    // Zeroing this byte serves twice: the check is computed over the same bytes as in
    // KrEncrMakeHeader, and the loop below then reads it as the top byte of the length, which so
    // stays under 2^56.
    copy[8] = 0;
    BYTE check = 0;
    NerCheckByte(copy, kKrEncrHeaderSize, check);
    if (check != kept)
        return false;
    std::memcpy(salt, copy, 8);
    nPlainLength = 0;
    for (int i = 8; i < 16; ++i)
        nPlainLength = (nPlainLength << 8) | copy[i];
    return true;
}

// The division rounds down and one more block follows, because the padding adds a whole block when
// the length is already a multiple of 16. L = 100 gives 16 + 96 + 16 = 128, L = 32 gives 64, and
// an empty body gives 32.
ULONGLONG KrEncrDataEnd(ULONGLONG nPlainLength) {
    return kKrEncrHeaderSize + 16 * (nPlainLength / 16) + 16;
}

// --- names and paths ----------------------------------------------------------------------------

bool KrEncrEncryptName(const CStringW& sName, const CStringA& sPassword, CStringW& sStored, DWORD& eErr,
                       CStringW& sErr) {
    CStringA blob;
    CStringW why;
    if (!NerEncryptAesRepeatable(NerPathToNative(sName), sPassword, blob, why))
        return Fail(6, why, eErr, sErr);
    // The URL alphabet is asked for because "/" from ordinary Base64 would split the stored name
    // into two path components.
    sStored = NerUtf8ToWide(NerBase64Encode(blob, true));
    return true;
}

bool KrEncrDecryptName(const CStringW& sStored, const CStringA& sPassword, CStringW& sName, CStringW& sErr) {
    CStringA blob;
    if (!NerBase64Decode(NerWideToUtf8(sStored), blob)) {
        sErr = u"cannot decode the stored name";
        return false;
    }
    CStringA plain;
    if (!NerDecryptAes(blob, sPassword, plain, sErr))
        return false;
    // The decrypted bytes go back through the file-name codec that KrEncrEncryptName applied, with
    // their length given, so the two functions mirror each other.
    sName = NerPathFromNative(plain.GetString(), plain.GetLength());
    return true;
}

// Encrypts component by component with KrEncrEncryptName. For "/a//b/" the loop takes "a" at 1, an
// empty piece at 3, "b" at 4 and an empty piece at 6, and the result holds two components.
bool KrEncrEncryptPath(const CStringW& sPath, const CStringA& sPassword, CStringW& sStored, DWORD& eErr,
                       CStringW& sErr) {
    CStringW out;
    const int n = sPath.GetLength();
    int start = 1; // the first character stands for a separator, whatever it is
    // start may equal n, which is the empty piece after a trailing separator. The last piece sets
    // end to n, so start becomes n + 1 and the loop ends.
    while (start <= n) {
        int end = sPath.FindChar(u'/', start);
        if (end < 0)
            end = n;
        if (end > start) {
            CStringW stored;
            if (!KrEncrEncryptName(sPath.Mid(start, end - start), sPassword, stored, eErr, sErr))
                return false;
            out += u"/";
            out += stored;
        }
        start = end + 1;
    }
    // Assigned at the end, so a component that fails leaves sStored unchanged instead of holding
    // half a path.
    sStored = out;
    return true;
}

// --- the cipher ---------------------------------------------------------------------------------------

// The context is made by the first Start: a file system that never moves a body (a list's
// prototype among them) asks nothing of the cipher library.
CKrEncrCipher::CKrEncrCipher() : m_pCtx(nullptr) {}

CKrEncrCipher::~CKrEncrCipher() {
    if (m_pCtx)
        EVP_CIPHER_CTX_free(m_pCtx);
}

// Clears the key and any buffered block but keeps the context allocated for the next Start.
void CKrEncrCipher::Reset() {
    if (m_pCtx)
        EVP_CIPHER_CTX_reset(m_pCtx);
}

bool CKrEncrCipher::Start(bool bEncrypt, const BYTE salt[8], const CStringA& sPassword, DWORD& eErr,
                          CStringW& sErr) {
    // The state of an earlier transfer goes first, so if a later step here fails, the context does
    // not go on with the old key.
    Reset();
    KeyIv k;
    if (!Derive(salt, sPassword, k))
        return Fail(6, u"EVP_BytesToKey error", eErr, sErr);
    if (!m_pCtx)
        m_pCtx = EVP_CIPHER_CTX_new();
    if (!m_pCtx)
        return Fail(6, bEncrypt ? u"EVP_EncryptInit_ex error" : u"EVP_DecryptInit_ex error", eErr, sErr);
    if (bEncrypt ? EVP_EncryptInit_ex(m_pCtx, EVP_aes_256_cbc(), nullptr, k.key, k.iv) != 1
                 : EVP_DecryptInit_ex(m_pCtx, EVP_aes_256_cbc(), nullptr, k.key, k.iv) != 1)
        return Fail(6, bEncrypt ? u"EVP_EncryptInit_ex error" : u"EVP_DecryptInit_ex error", eErr, sErr);
    return true;
}

// In CBC mode the bytes that do not fill a block wait inside the context, so nOut can be 0 for a
// short input. When decrypting with padding, the last full block is held back as well, until more
// input or Final shows whether it is the padded one.
bool CKrEncrCipher::Update(const BYTE* in, int n, BYTE* out, int& nOut) {
    nOut = 0;
    return m_pCtx && EVP_CipherUpdate(m_pCtx, out, &nOut, in, n) == 1;
}

// Ends the stream: encrypting, it gives out the padded last block; decrypting, it checks the
// padding and gives out what remains. Another body needs a new Start.
bool CKrEncrCipher::Final(BYTE* out, int& nOut) {
    nOut = 0;
    return m_pCtx && EVP_CipherFinal_ex(m_pCtx, out, &nOut) == 1;
}

// --- the body writer ----------------------------------------------------------------------------------

bool CKrEncrBodyWriter::Open(KrFileSys* pTarget, CKrEncrCipher& cipher, const CStringW& sStoredPath,
                             ULONGLONG nPlainLength, const CStringA& sPassword, DWORD& eErr, CStringW& sErr) {
    // Cleared first and set at the very end, so the writer counts as open only after the header
    // has been uploaded.
    m_pTarget = nullptr;
    m_nPlainLength = nPlainLength;
    m_nPlainWritten = 0;
    m_nStoredWritten = 0;
    m_md5.Reset();
    if (nPlainLength > kKrEncrMaxPlain)
        return Fail(6, u"File is too long to be encrypted", eErr, sErr);
    BYTE salt[8];
    if (!NerMakeSalt(salt))
        return Fail(6, u"Cannot make a salt: the random generator failed", eErr, sErr);
    // Salt and key come before OpenUpload: a failure in either returns without the target having
    // been asked to create anything.
    if (!cipher.Start(true, salt, sPassword, eErr, sErr))
        return false;
    BYTE header[kKrEncrHeaderSize];
    KrEncrMakeHeader(salt, nPlainLength, header);
    // The target is told the final stored size, which is known now because the zero fill in Close
    // makes it the same for every length: 100 plain bytes are announced as 132.
    if (!pTarget->OpenUpload(sStoredPath, nPlainLength + kKrEncrOverhead, eErr, sErr))
        return false;
    if (!pTarget->UploadBuf(header, kKrEncrHeaderSize, eErr, sErr)) {
        // A failed open leaves nothing open behind it.
        DWORD eIgnored = 0;
        CStringW sIgnored;
        pTarget->CloseUpload(false, eIgnored, sIgnored);
        cipher.Reset();
        return false;
    }
    m_pTarget = pTarget;
    m_pCipher = &cipher;
    m_nStoredWritten = kKrEncrHeaderSize;
    return true;
}

bool CKrEncrBodyWriter::Write(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!m_pTarget)
        return Fail(6, u"UploadBuf: no upload open", eErr, sErr);
    if (nCount == 0)
        return true;
    // Written as a subtraction so that it cannot overflow; m_nPlainWritten never exceeds
    // m_nPlainLength because of this very test. A call that would go past the length is refused
    // whole, before any of it is encrypted.
    if (nCount > m_nPlainLength - m_nPlainWritten)
        return Fail(6, u"UploadBuf: more bytes written than the upload announced", eErr, sErr);
    // Slices of one chunk keep the scratch buffer small whatever the caller writes at once.
    const DWORD slice = std::max<DWORD>(kMinChunk, KrFsBufferSize(m_pTarget));
    const BYTE* src = static_cast<const BYTE*>(pData);
    while (nCount > 0) {
        const DWORD n = std::min(nCount, slice);
        // Room for what Update may give out, up to n + 15 bytes when an earlier piece left an
        // unfinished block behind.
        m_scratch.resize(static_cast<size_t>(n) + 32);
        int out = 0;
        if (!m_pCipher->Update(src, static_cast<int>(n), m_scratch.data(), out) ||
            static_cast<DWORD>(out) > n + 15)
            return Fail(6, u"UploadBuf encryption error", eErr, sErr);
        // Nothing is sent while the cipher is still filling a block: two writes of 10 bytes give 0
        // bytes and then 16, with 4 left waiting.
        if (out > 0 && !m_pTarget->UploadBuf(m_scratch.data(), static_cast<DWORD>(out), eErr, sErr))
            return false;
        m_md5.Update(src, static_cast<int>(n));
        m_nStoredWritten += static_cast<ULONGLONG>(out);
        // Counted after the upload has taken the slice. After a failed slice the count stays short
        // of the announced length, so a Close with commit abandons the upload.
        m_nPlainWritten += n;
        src += n;
        nCount -= n;
    }
    return true;
}

// Every path ends the target's upload one way or the other. Where a failure is found here, the
// target is closed with throwaway outputs, so the caller sees the first error and not a later one
// from the clean-up.
bool CKrEncrBodyWriter::Close(bool bCommit, DWORD& eErr, CStringW& sErr) {
    KrFileSys* target = m_pTarget;
    // Cleared before anything can fail, so the writer is closed whatever the result, and a second
    // Close reports that no upload is open.
    m_pTarget = nullptr;
    if (!target)
        return Fail(6, u"CloseUpload: no upload open", eErr, sErr);
    DWORD eIgnored = 0;
    CStringW sIgnored;
    if (bCommit && m_nPlainWritten != m_nPlainLength) {
        target->CloseUpload(false, eIgnored, sIgnored);
        m_pCipher->Reset();
        CStringW text;
        text.Format(u"CloseUpload: %llu bytes written of the %llu the upload announced", m_nPlainWritten,
                    m_nPlainLength);
        return Fail(6, text, eErr, sErr);
    }
    if (!bCommit) {
        m_pCipher->Reset();
        return target->CloseUpload(false, eErr, sErr);
    }
    // The zeros behind the last cipher block are the fill itself: the final upload sends both from
    // this one array.
    BYTE tail[64] = {};
    int last = 0;
    if (!m_pCipher->Final(tail, last) || last > 16) {
        target->CloseUpload(false, eIgnored, sIgnored);
        m_pCipher->Reset();
        return Fail(6, u"CloseUpload encryption error", eErr, sErr);
    }
    m_pCipher->Reset();
    // The zero fill: what brings the stored file to exactly L + 32 bytes.
    const ULONGLONG stored = m_nStoredWritten + static_cast<ULONGLONG>(last);
    // For L = 100 the writer has sent 16 + 96 = 112 bytes, the last block makes 128, and the fill
    // is 132 - 128 = 4. It equals L mod 16, so more than 15 means the counts disagree; too many
    // stored bytes would wrap the unsigned result to a huge number, which the same test catches.
    const ULONGLONG fill = m_nPlainLength + kKrEncrOverhead - stored;
    if (fill > 15) {
        target->CloseUpload(false, eIgnored, sIgnored);
        return Fail(6, u"CloseUpload encryption error", eErr, sErr);
    }
    const DWORD tailCount = static_cast<DWORD>(last + static_cast<int>(fill));
    if (!target->UploadBuf(tail, tailCount, eErr, sErr)) {
        target->CloseUpload(false, eIgnored, sIgnored);
        return false;
    }
    m_nStoredWritten += tailCount;
    return target->CloseUpload(true, eErr, sErr);
}

void CKrEncrBodyWriter::Abandon() {
    if (!m_pTarget)
        return;
    DWORD eIgnored = 0;
    CStringW sIgnored;
    Close(false, eIgnored, sIgnored);
}

// --- the body reader ----------------------------------------------------------------------------------

bool CKrEncrBodyReader::Open(KrFileSys* pTarget, CKrEncrCipher& cipher, const CStringW& sStoredPath,
                             ULONGLONG nExpectedPlain, const CStringA& sPassword, DWORD& eErr,
                             CStringW& sErr) {
    m_pTarget = nullptr;
    m_nConsumed = 0;
    m_nDecrypted = 0;
    m_bFinalDone = false;
    m_nFailCode = 0;
    m_sFailText.Empty();
    m_plain.clear();
    m_nPlainNext = 0;
    // A length above the limit is passed on as it is, since adding 32 to a number near 2^64 would
    // wrap to a tiny one.
    const ULONGLONG announced =
        nExpectedPlain > kKrEncrMaxPlain ? nExpectedPlain : nExpectedPlain + kKrEncrOverhead;
    if (!pTarget->OpenDownload(sStoredPath, announced, eErr, sErr))
        return false;
    if (!ReadHeader(pTarget, cipher, sPassword, eErr, sErr)) {
        // A failed open leaves nothing open behind it.
        DWORD eIgnored = 0;
        CStringW sIgnored;
        pTarget->CloseDownload(false, eIgnored, sIgnored);
        cipher.Reset();
        return false;
    }
    // Set once the header has been accepted; until then ReadHeader works on the target passed to
    // it, and Read would answer that no download is open.
    m_pTarget = pTarget;
    m_pCipher = &cipher;
    return true;
}

bool CKrEncrBodyReader::ReadHeader(KrFileSys* pTarget, CKrEncrCipher& cipher, const CStringA& sPassword,
                                   DWORD& eErr, CStringW& sErr) {
    // The header may come in pieces from a store that hands out less than was asked.
    BYTE header[kKrEncrHeaderSize];
    DWORD have = 0;
    while (have < kKrEncrHeaderSize) {
        DWORD got = 0;
        if (!pTarget->DownloadBuf(header + have, kKrEncrHeaderSize - have, got, eErr, sErr))
            return false;
        if (got == 0)
            break;
        // Clamped to what was asked for, so have cannot run past the 16 bytes of the header array.
        have += std::min<DWORD>(got, kKrEncrHeaderSize - have);
    }
    if (have < kKrEncrHeaderSize)
        return Fail(6, u"File is too short to be encrypted", eErr, sErr);
    m_nConsumed = kKrEncrHeaderSize;
    BYTE salt[8];
    if (!KrEncrReadHeader(header, salt, m_nPlainLength) || m_nPlainLength > kKrEncrMaxPlain)
        return Fail(6, u"File is not encrypted by Korvelan", eErr, sErr);
    // Fixes where the ciphertext ends. Refill never asks beyond it, so the zero fill is left
    // unread.
    m_nDataEnd = KrEncrDataEnd(m_nPlainLength);
    return cipher.Start(false, salt, sPassword, eErr, sErr);
}

// Called by Read when m_plain is used up; replaces it with the next decrypted piece. It may
// succeed with nothing in m_plain, since the cipher holds a block back. For L = 100 the 112 cipher
// bytes give 96 from Update and the last 4 from Final.
bool CKrEncrBodyReader::Refill(DWORD& eErr, CStringW& sErr) {
    m_plain.clear();
    m_nPlainNext = 0;
    // Final may run only after all the ciphertext has gone through Update. Earlier pieces are with
    // the caller by then, so a body counts as complete only when a Read of non-zero size returns
    // true with no bytes.
    if (m_nConsumed == m_nDataEnd) {
        m_plain.resize(32);
        int last = 0;
        const bool ok = m_pCipher->Final(m_plain.data(), last);
        m_bFinalDone = true;
        m_nDecrypted += static_cast<ULONGLONG>(ok ? last : 0);
        // A padding that checks by chance under a wrong password still gives the wrong length.
        if (!ok || last > 16 || m_nDecrypted != m_nPlainLength) {
            m_plain.clear();
            return Fail(6, u"Decryption error on last block, likely caused by wrong decryption password",
                        eErr, sErr);
        }
        m_plain.resize(static_cast<size_t>(last));
        return true;
    }
    const DWORD chunk = std::max<DWORD>(kMinChunk, KrFsBufferSize(m_pTarget));
    const DWORD ask = static_cast<DWORD>(std::min<ULONGLONG>(chunk, m_nDataEnd - m_nConsumed));
    m_stored.resize(ask);
    DWORD got = 0;
    if (!m_pTarget->DownloadBuf(m_stored.data(), ask, got, eErr, sErr))
        return false;
    // No bytes before m_nDataEnd means the stored file ended early. Reporting it here keeps a
    // shortened file from being taken for a complete one.
    if (got == 0) {
        CStringW text;
        text.Format(u"Encrypted file is cut short: %llu of its %llu bytes", m_nConsumed, m_nDataEnd);
        return Fail(6, text, eErr, sErr);
    }
    got = std::min(got, ask);
    m_nConsumed += got;
    // One block more than came in, for a block held back by the call before.
    m_plain.resize(static_cast<size_t>(got) + 16);
    int out = 0;
    if (!m_pCipher->Update(m_stored.data(), static_cast<int>(got), m_plain.data(), out) ||
        static_cast<DWORD>(out) > got + 15) {
        m_plain.clear();
        return Fail(8, u"EVP_DecryptUpdate error", eErr, sErr);
    }
    m_plain.resize(static_cast<size_t>(out));
    m_nDecrypted += static_cast<ULONGLONG>(out);
    return true;
}

// Hands out what is left of one decrypted piece at most, so fewer bytes than asked for is normal
// and is not the end.
bool CKrEncrBodyReader::Read(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    if (!m_pTarget)
        return Fail(6, u"DownloadBuf: no download open", eErr, sErr);
    // A body that failed once never reads as ended: the caller must not take what it got so
    // far for the whole file.
    if (m_nFailCode != 0)
        return Fail(m_nFailCode, m_sFailText, eErr, sErr);
    if (nSize == 0)
        return true;
    // A loop because a refill can yield nothing: after 16 cipher bytes the block is still held
    // back, and Final gives 0 bytes when L is a multiple of 16.
    while (m_nPlainNext >= m_plain.size()) {
        if (m_bFinalDone)
            return true; // the end
        if (!Refill(eErr, sErr)) {
            // Kept for later calls; without it the next Read could ask the target again and go on
            // past the failure.
            m_nFailCode = eErr;
            m_sFailText = sErr;
            return false;
        }
    }
    const size_t n = std::min<size_t>(nSize, m_plain.size() - m_nPlainNext);
    std::memcpy(pBuffer, m_plain.data() + m_nPlainNext, n);
    m_nPlainNext += n;
    nGot = static_cast<DWORD>(n);
    return true;
}

// The decrypted rest and the cipher's key are cleared before the target is looked at, so that also
// happens when no download is open. m_pCipher is null if no Open has succeeded yet.
bool CKrEncrBodyReader::Close(bool bCommit, DWORD& eErr, CStringW& sErr) {
    KrFileSys* target = m_pTarget;
    m_pTarget = nullptr;
    if (m_pCipher)
        m_pCipher->Reset();
    OPENSSL_cleanse(m_plain.data(), m_plain.size());
    m_plain.clear();
    m_nPlainNext = 0;
    if (!target)
        return Fail(6, u"CloseDownload: no download open", eErr, sErr);
    return target->CloseDownload(bCommit, eErr, sErr);
}

void CKrEncrBodyReader::Abandon() {
    if (!m_pTarget)
        return;
    DWORD eIgnored = 0;
    CStringW sIgnored;
    Close(false, eIgnored, sIgnored);
}

} // namespace NER
