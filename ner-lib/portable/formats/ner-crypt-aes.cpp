// The key derivation and AES-256-CBC shared by the stored formats, the repeatable AES of
// encrypted names, and the versioned encrypted block.
#include <atomic>
#include <climits>
#include <cstring>

#include "portable/formats/ner-crypt-internal.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int kRepeatableRounds = 1024;
constexpr BYTE kRepeatableSaltStep = 7;
constexpr int kBlockHeader = 14;  // version, rounds, padding field, salt
constexpr int kBlockTrailer = 4;  // CRC-32
constexpr int kRecordHeader = 12; // SHA-1 prefix, data length
constexpr WORD kBlockVersion = 1;

struct CipherCtx {
    EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
    CipherCtx() = default;
    CipherCtx(const CipherCtx&) = delete;
    CipherCtx& operator=(const CipherCtx&) = delete;
    ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

void PutLe16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void PutLe32(BYTE* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}
WORD GetLe16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
uint32_t GetLe32(const BYTE* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void RepeatableSalt(BYTE check, unsigned char salt[8]) {
    for (int i = 0; i < 8; ++i)
        salt[i] = static_cast<unsigned char>(check + kRepeatableSaltStep * i);
}

bool Sha1Prefix(const void* data, int length, BYTE prefix[8]) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    static const unsigned char kNone = 0;
    if (EVP_Digest(length > 0 ? data : &kNone, static_cast<size_t>(length), digest, &n, EVP_sha1(),
                   nullptr) != 1 ||
        n < 8)
        return false;
    std::memcpy(prefix, digest, 8);
    return true;
}

std::atomic<NerCryptWipeObserver> g_wipeObserver{nullptr};

} // namespace

void NerCryptWipe(void* data, size_t size) {
    if (data == nullptr || size == 0)
        return;
    if (NerCryptWipeObserver observer = g_wipeObserver.load(std::memory_order_acquire))
        observer(data, size);
    OPENSSL_cleanse(data, size);
}

void NerSetCryptWipeObserverForTesting(NerCryptWipeObserver observer) {
    g_wipeObserver.store(observer, std::memory_order_release);
}

bool NerCryptDeriveKey(const unsigned char salt[8], const void* password, int passwordLength, int iterations,
                       NerCryptKeyIv& keyIv) {
    static const unsigned char kNone = 0;
    const auto* data = passwordLength > 0 ? static_cast<const unsigned char*>(password) : &kNone;
    return EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt, data, passwordLength, iterations, keyIv.key,
                          keyIv.iv) == 32;
}

NerCbcStep NerCryptAesCbc(bool encrypt, const NerCryptKeyIv& keyIv, const unsigned char* in, int n,
                          unsigned char* out, int& outLength) {
    outLength = 0;
    CipherCtx ctx;
    if (!ctx.p)
        return NerCbcStep::Context;
    if (EVP_CipherInit_ex(ctx.p, EVP_aes_256_cbc(), nullptr, keyIv.key, keyIv.iv, encrypt ? 1 : 0) != 1)
        return NerCbcStep::Init;
    int done = 0;
    if (n > 0 && EVP_CipherUpdate(ctx.p, out, &done, in, n) != 1)
        return NerCbcStep::Update;
    int last = 0;
    if (EVP_CipherFinal_ex(ctx.p, out + done, &last) != 1)
        return NerCbcStep::Final;
    outLength = done + last;
    return NerCbcStep::Done;
}

// ---- repeatable AES ----------------------------------------------------------------------------

bool NerEncryptAesRepeatable(const CStringA& input, const CStringA& password, CStringA& output,
                             CStringW& sErr) {
    output.Empty();
    BYTE check = 0;
    NerCheckByte(input, check);
    unsigned char salt[8];
    RepeatableSalt(check, salt);
    NerCryptKeyIv keyIv;
    if (!NerCryptDeriveKey(salt, password.GetString(), password.GetLength(), kRepeatableRounds, keyIv)) {
        sErr = u"NerEncryptAesRepeatable: EVP_BytesToKey error";
        return false;
    }
    if (input.GetLength() > INT_MAX - 64) {
        sErr = u"NerEncryptAesRepeatable: input too long";
        return false;
    }
    CStringA out;
    char* o = out.GetBuffer(input.GetLength() + 17);
    if (!o) {
        sErr = u"NerEncryptAesRepeatable: out of memory";
        return false;
    }
    int n = 0;
    const NerCbcStep step =
        NerCryptAesCbc(true, keyIv, reinterpret_cast<const unsigned char*>(input.GetString()),
                       input.GetLength(), reinterpret_cast<unsigned char*>(o), n);
    if (step != NerCbcStep::Done) {
        out.ReleaseBuffer(0);
        sErr = step == NerCbcStep::Context || step == NerCbcStep::Init
                   ? u"NerEncryptAesRepeatable: EVP_EncryptInit_ex error"
                   : u"NerEncryptAesRepeatable: EVP_EncryptUpdate error";
        return false;
    }
    o[n] = static_cast<char>(check);
    out.ReleaseBuffer(n + 1);
    output = out;
    return true;
}

bool NerDecryptAes(const CStringA& input, const CStringA& password, CStringA& output, CStringW& sErr) {
    output.Empty();
    const int length = input.GetLength();
    if (length <= 9) {
        sErr = u"NerDecryptAes: string to decrypt too short, likely caused by wrong encryption password or "
               u"options";
        return false;
    }
    const BYTE stored = static_cast<BYTE>(input[length - 1]);
    unsigned char salt[8];
    RepeatableSalt(stored, salt);
    NerCryptKeyIv keyIv;
    if (!NerCryptDeriveKey(salt, password.GetString(), password.GetLength(), kRepeatableRounds, keyIv)) {
        sErr = u"NerDecryptAesRepeatable: EVP_BytesToKey error";
        return false;
    }
    // Wiped when it goes, unless it became the output.
    NerWipedStringA holder;
    CStringA& plain = holder.s;
    char* o = plain.GetBuffer(length + 16);
    if (!o) {
        sErr = u"NerDecryptAes: out of memory";
        return false;
    }
    int n = 0;
    const NerCbcStep step =
        NerCryptAesCbc(false, keyIv, reinterpret_cast<const unsigned char*>(input.GetString()), length - 1,
                       reinterpret_cast<unsigned char*>(o), n);
    if (step == NerCbcStep::Context || step == NerCbcStep::Init) {
        plain.ReleaseBuffer(0);
        sErr = u"NerDecryptAesRepeatable: EVP_EncryptInit_ex error";
        return false;
    }
    // Bad padding is checked as well as the check byte: with the check byte alone, one wrong
    // password in 256 would hand back garbage as the name.
    plain.ReleaseBuffer(step == NerCbcStep::Done ? n : 0);
    BYTE check = 0;
    NerCheckByte(plain, check);
    if (step != NerCbcStep::Done || check != stored) {
        sErr = u"NerDecryptAes: bad decryption password or options";
        return false;
    }
    output = plain;
    return true;
}

// ---- versioned block ---------------------------------------------------------------------------

bool NerEncryptBlob(const void* data, int length, const CStringA& password, bool repeatable, WORD iterations,
                    WORD padding, CNerArray<BYTE>& output) {
    output.SetCount(0);
    if ((!data && length > 0) || length < 0 || length > INT_MAX - 128) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerEncryptBlob: no data", 1);
        return false;
    }
    unsigned char salt[8];
    if (repeatable)
        std::memcpy(salt, kNerCryptFixedSalt, sizeof salt);
    else if (!NerMakeSalt(salt))
        return false;
    NerCryptKeyIv keyIv;
    if (!NerCryptDeriveKey(salt, password.GetString(), password.GetLength(), iterations, keyIv)) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerEncryptBlob: EVP_BytesToKey", 1);
        return false;
    }

    CNerArray<BYTE> record;
    if (!record.SetCount(static_cast<size_t>(kRecordHeader) + static_cast<size_t>(length)) ||
        !output.SetCount(static_cast<size_t>(kBlockHeader) + record.GetCount() + 16 + kBlockTrailer)) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerEncryptBlob: out of memory", 1);
        output.SetCount(0);
        return false;
    }
    BYTE* r = record.GetData();
    if (!Sha1Prefix(data, length, r)) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerEncryptBlob: SHA-1", 1);
        output.SetCount(0);
        return false;
    }
    PutLe32(r + 8, static_cast<uint32_t>(length));
    if (length > 0)
        std::memcpy(r + kRecordHeader, data, static_cast<size_t>(length));

    BYTE* o = output.GetData();
    PutLe16(o, kBlockVersion);
    PutLe16(o + 2, iterations);
    PutLe16(o + 4, padding);
    std::memcpy(o + 6, salt, sizeof salt);
    int n = 0;
    const NerCbcStep step =
        NerCryptAesCbc(true, keyIv, r, static_cast<int>(record.GetCount()), o + kBlockHeader, n);
    NerCryptWipe(r, record.GetCount());
    if (step != NerCbcStep::Done) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerEncryptBlob: AES", 1);
        output.SetCount(0);
        return false;
    }
    const int body = kBlockHeader + n;
    PutLe32(o + body, NerCrc32(o, body));
    output.SetCount(static_cast<size_t>(body + kBlockTrailer));
    return true;
}

bool NerEncryptBlobText(const CStringA& data, const CStringA& password, bool repeatable, WORD iterations,
                        WORD padding, bool fileNameSafe, CStringA& text) {
    CNerArray<BYTE> block;
    if (!NerEncryptBlob(data.GetString(), data.GetLength(), password, repeatable, iterations, padding,
                        block)) {
        text.Empty();
        return false;
    }
    text = NerBase64Encode(block.GetData(), static_cast<int>(block.GetCount()), fileNameSafe);
    return true;
}

bool NerDecryptBlob(const void* block, int length, const CStringA& password, bool& wrongPassword,
                    CNerArray<BYTE>& output, CStringW& sErr) {
    wrongPassword = false;
    const auto* b = static_cast<const BYTE*>(block);
    if (!b || length <= kBlockHeader + kBlockTrailer) {
        sErr = u"String to decrypt too short: ";
        if (b && length > 0)
            sErr += NerBytesToPrintable(CStringA(reinterpret_cast<const char*>(b), length));
        return false;
    }
    if (NerCrc32(b, length - kBlockTrailer) != GetLe32(b + length - kBlockTrailer)) {
        sErr = u"Wrong CRC";
        return false;
    }
    if (GetLe16(b) != kBlockVersion) {
        sErr = u"Unknown data format";
        return false;
    }
    const WORD iterations = GetLe16(b + 2);
    NerCryptKeyIv keyIv;
    if (!NerCryptDeriveKey(b + 6, password.GetString(), password.GetLength(), iterations, keyIv)) {
        sErr = u"Cannot decrypt: EVP_BytesToKey error";
        return false;
    }
    const int n = length - kBlockHeader - kBlockTrailer;
    CNerArray<BYTE> record;
    if (!record.SetCount(static_cast<size_t>(n) + 16)) {
        sErr = u"Cannot decrypt: out of memory";
        return false;
    }
    int m = 0;
    const NerCbcStep step = NerCryptAesCbc(false, keyIv, b + kBlockHeader, n, record.GetData(), m);
    if (step == NerCbcStep::Context || step == NerCbcStep::Init) {
        sErr = u"Cannot decrypt: EVP_DecryptInit_ex error";
        return false;
    }
    const BYTE* r = record.GetData();
    BYTE prefix[8];
    const uint32_t dataLength = m >= kRecordHeader ? GetLe32(r + 8) : 0;
    const bool intact = step == NerCbcStep::Done && m >= kRecordHeader &&
                        uint64_t{dataLength} + kRecordHeader <= static_cast<uint64_t>(m) &&
                        Sha1Prefix(r + kRecordHeader, static_cast<int>(dataLength), prefix) &&
                        std::memcmp(prefix, r, 8) == 0;
    if (!intact) {
        NerCryptWipe(record.GetData(), record.GetCount());
        wrongPassword = true;
        output.SetCount(0);
        return true;
    }
    if (!output.SetCount(dataLength)) {
        NerCryptWipe(record.GetData(), record.GetCount());
        sErr = u"Cannot decrypt: out of memory";
        return false;
    }
    if (dataLength > 0)
        std::memcpy(output.GetData(), r + kRecordHeader, dataLength);
    NerCryptWipe(record.GetData(), record.GetCount());
    return true;
}

bool NerDecryptBlobText(const CStringA& text, const CStringA& password, CStringA& output, DWORD& eErr,
                        CStringW& sErr) {
    CNerArray<BYTE> block;
    if (!NerBase64Decode(text, block)) {
        eErr = kNerErrKindGeneral;
        sErr = u"Bad base54 data for decryption";
        return false;
    }
    bool wrong = false;
    CNerArray<BYTE> data;
    if (!NerDecryptBlob(block.GetData(), static_cast<int>(block.GetCount()), password, wrong, data, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    // A wrong password must stop the caller: going on with the output as it was would take an
    // old or empty value for the decrypted one.
    if (wrong) {
        eErr = kNerErrKindGeneral;
        sErr = u"wrong decryption password";
        return false;
    }
    output = data.IsEmpty()
                 ? CStringA()
                 : CStringA(reinterpret_cast<const char*>(data.GetData()), static_cast<int>(data.GetCount()));
    NerCryptWipe(data.GetData(), data.GetCount());
    return true;
}

bool NerDecryptBlobText(const CStringA& text, const CStringA& password, CStringA& output, CStringW& sErr) {
    DWORD eErr = 0;
    return NerDecryptBlobText(text, password, output, eErr, sErr);
}

} // namespace NER
