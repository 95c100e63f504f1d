/*
 * Puts an encrypting and decrypting layer over an inner stream. Open writes or reads a plain
 * header, StartCipher derives key and IV from password and salt, and a check sequence then passes
 * through the cipher before any data does. Reading runs from GetChar to Fill, which decrypts a
 * piece of the inner stream into the read window; writing runs from PutChar to PutBytes, which
 * encrypts and passes the result down at once. Both directions share m_pCipher and the buffer
 * m_pIn. A written stream is complete only after Close has flushed the cipher and, for GCM, added
 * the tag.
 */
#include "portable/formats/ner-stream-krenc.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "portable/base/ner-base.h"

namespace NER {

namespace {

// Eight characters without a terminating zero, so it is compared and copied by an explicit length
// of 8.
constexpr char kMagic[8] = {'k', 'r', 'e', 'n', 'c', 's', 't', '1'};
// The most plaintext or ciphertext body handled in one cipher call; the buffers made in
// StartCipher are sized from it, with room for block carry-over and a tag.
constexpr int kChunk = 65536;
constexpr int kTagBytes = 16;
// Far above what OpenWrite produces, which is at most 256 random bytes and the closing one.
constexpr uint32_t kMaxCheckBytes = 0x100000;
// Where the running value of the check sequence starts, for writer and reader alike.
constexpr BYTE kCheckStart = 0x5a;
constexpr uint32_t kLastMethod = 4;

// Returns false in every case, so a caller can set the error and leave in one return statement.
bool Fail(DWORD kind, const char16_t* text, DWORD& err, CStringW& errText) {
    err = kind;
    errText = text;
    return false;
}

const EVP_MD* DigestOf(uint32_t method) {
    switch (method) {
    case 0:
    case 1:
        return EVP_sha1();
    case 2:
        return EVP_sha256();
    default:
        return EVP_sha512();
    }
}

const EVP_CIPHER* CipherOf(uint32_t method) { return method == 4 ? EVP_aes_256_gcm() : EVP_aes_256_cbc(); }

// A count of zero succeeds without calling RAND_bytes, which lets an empty salt, check sequence or
// tail take the normal path.
bool RandomBytes(BYTE* p, size_t n) { return n == 0 || RAND_bytes(p, static_cast<int>(n)) == 1; }

// The 64 bytes of key material: the key first, the IV from byte 32.
const char16_t* DeriveKey(uint32_t method, const CStringA& password, const BYTE* salt, int saltLength,
                          uint32_t iterations, BYTE material[64]) {
    // Method 0 fills only 48 bytes, a 32-byte key and a 16-byte IV; clearing first keeps the last
    // 16 from being indeterminate.
    std::memset(material, 0, 64);
    const auto* pw = password.GetString();
    // EVP_BytesToKey takes no salt length and reads exactly 8 bytes, so saltLength plays no part
    // here. Both callers pass a zero-filled 256-byte array, which keeps that read in bounds for a
    // shorter salt.
    if (method == 0) {
        const int n = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt, reinterpret_cast<const BYTE*>(pw),
                                     password.GetLength(), static_cast<int>(iterations), material, material + 32);
        return n == 32 ? nullptr : u"EVP_BytesToKey error";
    }
    // For method 4 the first 44 of the 64 bytes are used, for the CBC methods the first 48.
    return PKCS5_PBKDF2_HMAC(pw, password.GetLength(), salt, saltLength, static_cast<int>(iterations),
                             DigestOf(method), 64, material) == 1
               ? nullptr
               : u"PKCS5_PBKDF2_HMAC error";
}

} // namespace

CNerEncryptedStreamEx::CNerEncryptedStreamEx(const CStringA& password) : CNerEncryptedStream(password) {}

// Closing here also finishes a written stream that is still open, but the error is dropped. A
// caller that must know whether the last bytes got out calls Close itself first.
CNerEncryptedStreamEx::~CNerEncryptedStreamEx() {
    // The base's destructor would only reach its own Close.
    DWORD err = 0;
    CStringW text;
    Close(err, text);
}

// A null text means that err and errText already hold the cause, usually from the inner stream,
// and must reach the caller unchanged; kind is then ignored.
bool CNerEncryptedStreamEx::FailOpen(DWORD kind, const char16_t* text, DWORD& err, CStringW& errText) {
    FreeCipher();
    ResetState();
    if (text != nullptr)
        Fail(kind, text, err, errText);
    return false;
}

// Gives 0 for a maximum of 0, 0 to max - 1 for a maximum up to 32, and 32 to max - 1 above that.
// With 256, r = 1000 gives 32 + 1000 % 224 = 136. The maximum itself is never reached.
bool CNerEncryptedStreamEx::RandomLength(uint32_t& n) {
    n = 0;
    if (m_nRandomMax == 0)
        return true;
    uint32_t r = 0;
    if (!RandomBytes(reinterpret_cast<BYTE*>(&r), sizeof r))
        return false;
    n = m_nRandomMax > 32 ? 32 + r % (m_nRandomMax - 32) : r % m_nRandomMax;
    return true;
}

// Relies on the salt length, and when reading also the flags, being stored in the members
// beforehand. On failure it has already gone through FailOpen, so callers just return false.
bool CNerEncryptedStreamEx::StartCipher(uint32_t method, const BYTE* salt, uint32_t iterations, DWORD& err,
                                        CStringW& errText) {
    BYTE material[64];
    const char16_t* failure = DeriveKey(method, m_sPassword, salt, m_bRead ? m_nSaltLengthRead : m_nSaltLength,
                                        iterations, material);
    if (failure != nullptr) {
        OPENSSL_cleanse(material, sizeof material);
        return FailOpen(kNerStreamErr, failure, err, errText);
    }
    FreeCipher();
    m_pCipher = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* cipher = CipherOf(method);
    bool started = m_pCipher != nullptr;
    if (started) {
        // GCM takes its default 12-byte IV, CBC its 16 bytes, both from byte 32 on.
        started = m_bRead ? EVP_DecryptInit_ex(m_pCipher, cipher, nullptr, material, material + 32) == 1
                          : EVP_EncryptInit_ex(m_pCipher, cipher, nullptr, material, material + 32) == 1;
    }
    // Wiped before the result is looked at, so success and failure both leave no key on the stack;
    // the context keeps its own copy.
    OPENSSL_cleanse(material, sizeof material);
    if (!started)
        return FailOpen(kNerStreamErr, m_bRead ? u"EVP_DecryptInit_ex error" : u"EVP_EncryptInit_ex error", err,
                        errText);
    // A reader follows the flag in the file, not SetNoPadding; the setter matters only for
    // writing.
    const bool noPadding = m_bRead ? (m_nFlagsRead & 1) != 0 : m_bNoPadding;
    if (noPadding)
        EVP_CIPHER_CTX_set_padding(m_pCipher, 0);
    // IsGcm looks at this copy, so a SetMethod call on an open stream does not change how Fill and
    // Close treat the tag.
    m_nMethodInUse = method;
    // Allocated on the first start and reused if the same object is opened again.
    if (!m_pIn) {
        m_pIn.reset(new BYTE[kChunk + 2 * EVP_MAX_BLOCK_LENGTH + kTagBytes]);
        m_pPlain.reset(new BYTE[kChunk + 2 * EVP_MAX_BLOCK_LENGTH + kTagBytes]);
    }
    m_nHeld = 0;
    m_bDone = false;
    m_nWritten = 0;
    // Must be set before returning: the check sequence goes through GetChar or PutBytes next, and
    // both refuse to work while this is false.
    m_bOpen = true;
    return true;
}

bool CNerEncryptedStreamEx::Open(bool bRead, DWORD& err, CStringW& errText) {
    // Plain Fail rather than FailOpen, so the cipher and state of the stream in progress stay as
    // they are.
    if (m_bOpen)
        return Fail(kNerStreamErr, u"Stream already open", err, errText);
    CNerStream::Open(bRead, err, errText);
    if (!m_pInner || !m_pInner->IsOpen() || m_pInner->IsReadMode() != bRead)
        return Fail(kNerStreamErr, u"the stream below the encryption is not open in the same direction", err,
                    errText);
    return bRead ? OpenRead(err, errText) : OpenWrite(err, errText);
}

bool CNerEncryptedStreamEx::OpenRead(DWORD& err, CStringW& errText) {
    m_nMethodRead = m_nFlagsRead = m_nSaltLengthRead = 0;
    m_nIterationsRead = 0;
    BYTE head[15];
    // Fifteen bytes are the fixed part: 8 of magic, then extra length, method, 4 of iteration
    // count and salt length.
    if (!m_pInner->ReadBytes(head, sizeof head, err, errText))
        return FailOpen(0, nullptr, err, errText);
    if (std::memcmp(head, kMagic, 8) != 0)
        return FailOpen(kNerStreamErr, u"Wrong file format", err, errText);
    const BYTE extra = head[8];
    const BYTE method = head[9];
    if (method > kLastMethod)
        return FailOpen(kNerStreamErr, u"Unknown ecryption method", err, errText);
    // Bytes 00 04 00 00 give 4 << 8 = 1024. The cast on the top byte avoids shifting into the sign
    // bit of an int.
    const uint32_t iterations = head[10] | head[11] << 8 | head[12] << 16 | static_cast<uint32_t>(head[13]) << 24;
    // The upper bound limits the derivation work a header can demand and keeps the count within
    // the int that OpenSSL takes.
    if (iterations < 1 || iterations > kNerKrencMaxIterations)
        return FailOpen(kNerStreamErr, u"Wrong encryption parameters", err, errText);
    BYTE salt[256] = {};
    const BYTE saltLength = head[14];
    BYTE flags = 0;
    if (!m_pInner->ReadBytes(salt, saltLength, err, errText))
        return FailOpen(0, nullptr, err, errText);
    // With extra = 3, one flags byte is read and two are skipped. At the largest value, 255, the
    // 254 skipped bytes still fit the buffer.
    if (extra >= 1) {
        BYTE skipped[256];
        if (!m_pInner->ReadBytes(&flags, 1, err, errText) || !m_pInner->ReadBytes(skipped, extra - 1u, err, errText))
            return FailOpen(0, nullptr, err, errText);
    }
    // Stored before StartCipher, which takes the salt length and the padding flag from these
    // members.
    m_nMethodRead = method;
    m_nFlagsRead = flags;
    m_nIterationsRead = iterations;
    m_nSaltLengthRead = saltLength;
    if (!StartCipher(method, salt, iterations, err, errText))
        return false;

    // The check sequence: a byte equal to the running value ends it. Garbage from a wrong key
    // does so only by chance; the bound keeps a wrong password from reading a whole file.
    BYTE running = kCheckStart;
    for (uint32_t i = 0;; ++i) {
        if (i == kMaxCheckBytes)
            return FailOpen(kNerWrongPassword, u"Wrong password", err, errText);
        BYTE ch;
        if (!GetChar(ch, err, errText)) {
            // A wrong key can show up as bad padding, a failed tag or data that runs out before
            // the sequence closes; all become one answer. Other errors, such as a failed read
            // below, pass through unchanged.
            if (err == kNerStreamEnd || err == kNerWrongPassword)
                return FailOpen(kNerWrongPassword, u"Wrong password", err, errText);
            return FailOpen(0, nullptr, err, errText);
        }
        // With the single check byte 0x11, the running value goes from 0x5a to 0x4b, and the next
        // byte, 0x4b, ends the sequence. With no check bytes, the first byte is 0x5a itself.
        if (ch == running)
            break;
        running ^= ch;
    }
    // The position counts the data only.
    m_nPos = 0;
    return true;
}

bool CNerEncryptedStreamEx::OpenWrite(DWORD& err, CStringW& errText) {
    if (m_nMethod > kLastMethod) {
        NerAssertReport("ner-stream-krenc", __LINE__, 0, u"method <= 4", 1);
        return FailOpen(kNerStreamErr, u"Unknown ecryption method", err, errText);
    }
    // A count outside what a reader accepts would make a file that nothing opens.
    if (m_nIterations < 1 || m_nIterations > kNerKrencMaxIterations)
        return FailOpen(kNerStreamErr, u"Wrong encryption parameters", err, errText);
    BYTE salt[256] = {};
    if (!RandomBytes(salt, m_nSaltLength))
        return FailOpen(kNerStreamErr, u"cannot make a random salt", err, errText);

    BYTE head[15 + 256 + 1];
    std::memcpy(head, kMagic, 8);
    // Must agree with the flags byte appended below: the reader uses this length to find where the
    // ciphertext begins.
    head[8] = m_bNoPadding ? 1 : 0;
    head[9] = static_cast<BYTE>(m_nMethod);
    for (int i = 0; i < 4; ++i)
        head[10 + i] = static_cast<BYTE>(m_nIterations >> (8 * i));
    head[14] = m_nSaltLength;
    std::memcpy(head + 15, salt, m_nSaltLength);
    int headLength = 15 + m_nSaltLength;
    if (m_bNoPadding)
        head[headLength++] = 1;
    // Started before the header goes out, so a failed derivation writes nothing to the inner
    // stream.
    if (!StartCipher(m_nMethod, salt, m_nIterations, err, errText))
        return false;
    // Goes straight to the inner stream because the header stays unencrypted; this object's own
    // PutBytes would encrypt it.
    if (!m_pInner->PutBytes(reinterpret_cast<const char*>(head), headLength, err, errText))
        return FailOpen(0, nullptr, err, errText);

    uint32_t n = 0;
    BYTE check[256 + 1];
    // SetRandomMax accepts any value, so the length is checked against the array, whose last place
    // is kept for the closing byte.
    if (!RandomLength(n) || n > 256 || !RandomBytes(check, n))
        return FailOpen(kNerStreamErr, u"cannot make the check sequence", err, errText);
    BYTE running = kCheckStart;
    for (uint32_t i = 0; i < n; ++i) {
        // A byte equal to the running value would end the reader's check early.
        if (check[i] == running && !RandomBytes(check + i, 1))
            return FailOpen(kNerStreamErr, u"cannot make the check sequence", err, errText);
        // The redraw can hit the same value again. Adding one, with 255 wrapping to 0, is then
        // certain to differ.
        if (check[i] == running)
            ++check[i];
        running ^= check[i];
    }
    check[n] = running;
    if (!PutBytes(reinterpret_cast<const char*>(check), static_cast<int>(n + 1), err, errText))
        return FailOpen(0, nullptr, err, errText);
    // Only the position restarts. m_nWritten keeps counting the check sequence, because Close
    // needs the full plaintext length to reach a block boundary.
    m_nPos = 0;
    return true;
}

// For GCM with 70000 bytes of ciphertext and a tag, the first call gathers 65552 bytes, decrypts
// 65536 and holds 16. The second adds the remaining 4464, decrypts 4464 and is left with exactly
// the tag.
bool CNerEncryptedStreamEx::Fill(DWORD& err, CStringW& errText) {
    if (m_bDone) {
        m_bEof = true;
        return Fail(kNerStreamEnd, u"EVP EndOfFile", err, errText);
    }
    // Gather up to a chunk beyond what is held back; for GCM the last 16 bytes seen may be the
    // tag, so they stay back until more comes or the inner stream ends.
    const uint32_t keep = IsGcm() ? kTagBytes : 0;
    uint32_t have = m_nHeld;
    bool end = false;
    CNerStream& inner = *m_pInner;
    if (have < kChunk + keep) {
        uint32_t got = 0;
        const bool ok = inner.GetBlock(m_pIn.get() + have, kChunk + keep - have, got, err, errText);
        // Counted before the result is tested, since a read that hits the end can still have
        // delivered bytes.
        have += got;
        if (!ok) {
            if (err != kNerStreamEnd)
                return false;
            end = true;
        }
    }
    if (have < keep) // too short to hold a tag
        return Fail(kNerWrongPassword, u"Wrong password", err, errText);
    const uint32_t body = have - keep;
    int produced = 0;
    if (EVP_DecryptUpdate(m_pCipher, m_pPlain.get(), &produced, m_pIn.get(), static_cast<int>(body)) != 1)
        return Fail(kNerWrongPassword, u"Wrong password", err, errText);
    // memmove because the ranges overlap when fewer than 16 bytes were decrypted. The next call
    // appends behind these bytes, or they are used as the tag just below.
    std::memmove(m_pIn.get(), m_pIn.get() + body, keep);
    m_nHeld = keep;
    if (end) {
        // OpenSSL needs the expected tag before EVP_DecryptFinal_ex, which does the comparison.
        if (IsGcm() && EVP_CIPHER_CTX_ctrl(m_pCipher, EVP_CTRL_GCM_SET_TAG, kTagBytes, m_pIn.get()) != 1)
            return Fail(kNerWrongPassword, u"Wrong password", err, errText);
        int last = 0;
        // A bad padding (CBC) or a tag that does not match (GCM).
        if (EVP_DecryptFinal_ex(m_pCipher, m_pPlain.get() + produced, &last) != 1)
            return Fail(kNerWrongPassword, u"Wrong password", err, errText);
        produced += last;
        // The context cannot be finalized twice; the next call reports the end of the data
        // instead.
        m_bDone = true;
    }
    m_pWindow = m_pPlain.get();
    m_pWindowEnd = m_pWindow + produced;
    return true;
}

bool CNerEncryptedStreamEx::GetChar(BYTE& ch, DWORD& err, CStringW& errText) {
    // A pushed-back byte is handed out first, even when the end has already been reached.
    if (TakePushedBack(ch))
        return true;
    if (m_bEof)
        return Fail(kNerStreamEnd, u"Unexpected EOF in GetChar", err, errText);
    if (!m_bOpen || !m_bRead || m_pCipher == nullptr)
        return Fail(kNerStreamErr, u"not in read mode", err, errText);
    // A loop because Fill can succeed with nothing to show, for instance when the last CBC block
    // is all padding. The following call then reports the end.
    while (m_pWindow == m_pWindowEnd) {
        if (!Fill(err, errText))
            return false;
    }
    ch = *m_pWindow++;
    ++m_nPos;
    return true;
}

bool CNerEncryptedStreamEx::PutChar(BYTE ch, DWORD& err, CStringW& errText) {
    return PutBytes(reinterpret_cast<const char*>(&ch), 1, err, errText);
}

bool CNerEncryptedStreamEx::PutBytes(const char* p, int n, DWORD& err, CStringW& errText) {
    if (!m_bOpen || m_bRead || m_pCipher == nullptr)
        return Fail(kNerStreamErr, u"not in write mode", err, errText);
    for (int done = 0; done < n;) {
        const int take = n - done < kChunk ? n - done : kChunk;
        int produced = 0;
        // The output can be shorter or longer than the input, as CBC holds back partial blocks: 10
        // bytes produce none, and 10 more produce 16.
        if (EVP_EncryptUpdate(m_pCipher, m_pIn.get(), &produced, reinterpret_cast<const BYTE*>(p + done), take) != 1 ||
            produced < 0 || produced > take + EVP_MAX_BLOCK_LENGTH) {
            NerAssertReport("ner-stream-krenc", __LINE__, 0, u"false", 1);
            return Fail(kNerStreamErr, u"PutChar encryption error", err, errText);
        }
        if (!m_pInner->PutBytes(reinterpret_cast<const char*>(m_pIn.get()), produced, err, errText))
            return false;
        done += take;
    }
    m_nWritten += static_cast<uint64_t>(n);
    m_nPos += static_cast<uint32_t>(n);
    return true;
}

bool CNerEncryptedStreamEx::Close(DWORD& err, CStringW& errText) {
    // Makes a second Close harmless, including the one from the destructor.
    if (!m_bOpen)
        return true;
    bool ok = true;
    if (!m_bRead) {
        const int block = m_pCipher != nullptr ? EVP_CIPHER_CTX_block_size(m_pCipher) : 0;
        if (m_bNoPadding && block > 0) {
            // The plaintext ends on a block boundary, the tail at least c bytes long.
            uint32_t c = 0;
            ok = RandomLength(c);
            const uint64_t b = static_cast<uint64_t>(block);
            // Rounds the total up to a full block after adding the minimum. With 100 bytes
            // written, c = 40 and blocks of 16, the total becomes 144 and the tail 44. For GCM the
            // block size is 1, so the tail is exactly c.
            const uint64_t tail = (m_nWritten + c + b - 1) / b * b - m_nWritten;
            BYTE random[512];
            ok = ok && tail <= sizeof random && RandomBytes(random, tail);
            if (!ok)
                Fail(kNerStreamErr, u"flush encryption error", err, errText);
            // Has to run before the final call below, as the context takes no more plaintext
            // afterwards.
            ok = ok && PutBytes(reinterpret_cast<const char*>(random), static_cast<int>(tail), err, errText);
        }
        BYTE out[EVP_MAX_BLOCK_LENGTH + kTagBytes];
        int produced = 0;
        // The tag can be fetched only after EVP_EncryptFinal_ex, and it is placed directly behind
        // whatever that call produced.
        if (ok && (m_pCipher == nullptr || EVP_EncryptFinal_ex(m_pCipher, out, &produced) != 1 || produced < 0 ||
                   produced > 16 ||
                   (IsGcm() && EVP_CIPHER_CTX_ctrl(m_pCipher, EVP_CTRL_GCM_GET_TAG, kTagBytes, out + produced) != 1))) {
            NerAssertReport("ner-stream-krenc", __LINE__, 0, u"false", 1);
            ok = Fail(kNerStreamErr, u"flush encryption error", err, errText);
        }
        if (ok && IsGcm())
            produced += kTagBytes;
        // Already ciphertext and tag, so it bypasses this object's PutBytes.
        ok = ok && m_pInner->PutBytes(reinterpret_cast<const char*>(out), produced, err, errText);
        if (!ok) {
            // The cipher is finished: the stack is given up and the first failure goes back.
            FreeCipher();
            if (m_pInner)
                m_pInner->Abandon();
            ResetState();
            return false;
        }
    }
    FreeCipher();
    // The inner stream is closed last, once the final block and tag have been handed to it.
    ok = m_pInner ? m_pInner->Close(err, errText) : true;
    ResetState();
    return ok;
}

bool NerOpenEncryptedReadStreamEx(CNerStream* inner, const CStringA& password, CNerStreamPtr& out,
                                  uint32_t& method, uint32_t& iterations, DWORD& err, CStringW& errText) {
    auto* stream = new CNerEncryptedStreamEx(password);
    // Owns the stream from here on, so a failed Open destroys it on return without touching out.
    CNerStreamPtr hold(stream);
    stream->SetInner(inner);
    if (!stream->Open(true, err, errText))
        return false;
    method = stream->GetMethodRead();
    iterations = stream->GetIterationsRead();
    out = std::move(hold);
    return true;
}

bool NerOpenEncryptedWriteStreamEx(CNerStream* inner, const CStringA& password, uint32_t method,
                                   uint32_t iterations, bool noPadding, CNerStreamPtr& out, DWORD& err,
                                   CStringW& errText) {
    auto* stream = new CNerEncryptedStreamEx(password);
    CNerStreamPtr hold(stream);
    stream->SetInner(inner);
    // All settings come before Open, because OpenWrite puts them into the header and the cipher
    // during that call.
    stream->SetMethod(method);
    stream->SetIterations(iterations);
    stream->SetNoPadding(noPadding);
    stream->SetSaltLength(16);
    stream->SetRandomMax(256);
    if (!stream->Open(false, err, errText))
        return false;
    out = std::move(hold);
    return true;
}

} // namespace NER
