// The string encryption of stored passwords: AES-256-CBC of the UTF-8 text and its CRC-32 tag,
// under a key derived from the caller's password, as Base64. The format is fixed by every
// settings and job file written so far.
#include <cstdio>
#include <cstring>

#include "portable/formats/ner-crypt-internal.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int kStringRounds = 10;
constexpr int kTagChars = 8;

bool Fail(CStringW& sErr, const char16_t* text, bool report, int line) {
    sErr = text;
    if (report)
        NerAssertReport("ner-crypt", line, 0, text, 1);
    return false;
}

} // namespace

bool KrEncryptString(const CStringW& plain, const CStringW& password, CStringA& text, CStringW& sErr) {
    text.Empty();
    if (plain.IsEmpty())
        return true;
    // The text and its tag are put together in a block that has room for both, so no growing
    // leaves a copy of the text behind in freed memory.
    const NerWipedStringA utf8(NerWideToUtf8(plain));
    NerWipedStringA tagged;
    CStringA& buffer = tagged.s;
    char* b = buffer.GetBuffer(utf8.s.GetLength() + kTagChars);
    if (!b)
        return Fail(sErr, u"KrEncryptString: Failed to init context", true, __LINE__);
    std::memcpy(b, utf8.s.GetString(), static_cast<size_t>(utf8.s.GetLength()));
    char tag[kTagChars + 1];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(NerCrc32(utf8.s)));
    std::memcpy(b + utf8.s.GetLength(), tag, kTagChars);
    buffer.ReleaseBuffer(utf8.s.GetLength() + kTagChars);
    const NerWipedStringA passHolder(NerWideToUtf8(password));
    const CStringA& pass = passHolder.s;

    NerCryptKeyIv keyIv;
    if (!NerCryptDeriveKey(kNerCryptFixedSalt, pass.GetString(), pass.GetLength(), kStringRounds, keyIv))
        return Fail(sErr, u"KrEncryptString: Failed to init context", true, __LINE__);
    CNerTempBuffer<unsigned char, 256> cipher;
    unsigned char* out = cipher.Allocate(static_cast<size_t>(buffer.GetLength()) + 16);
    if (!out)
        return Fail(sErr, u"KrEncryptString: Failed to init context", true, __LINE__);
    int n = 0;
    switch (NerCryptAesCbc(true, keyIv, reinterpret_cast<const unsigned char*>(buffer.GetString()),
                           buffer.GetLength(), out, n)) {
    case NerCbcStep::Done:
        break;
    case NerCbcStep::Context:
        return Fail(sErr, u"KrEncryptString: Failed to init context", true, __LINE__);
    case NerCbcStep::Init:
        return Fail(sErr, u"KrEncryptString: Failed to init encryption", true, __LINE__);
    case NerCbcStep::Update:
        return Fail(sErr, u"KrEncryptString: Failed to encrypt", true, __LINE__);
    case NerCbcStep::Final:
        return Fail(sErr, u"KrEncryptString: Failed to complete encryption", true, __LINE__);
    }
    text = NerBase64Encode(out, n, false);
    return true;
}

bool KrDecryptString(const CStringA& text, const CStringW& password, CStringA& plainUtf8, CStringW& sErr) {
    plainUtf8.Empty();
    if (text.IsEmpty())
        return true;
    CStringA cipher;
    if (!NerBase64Decode(text, cipher))
        return Fail(sErr, u"KrDecryptString: cannot decode input string", true, __LINE__);
    if (cipher.IsEmpty())
        NerAssertReport("ner-crypt", __LINE__, 0, u"cbDest != 0", 1);
    if (cipher.GetLength() < 9)
        return Fail(sErr, u"KrDecryptString: input too short", false, __LINE__);
    const NerWipedStringA passHolder(NerWideToUtf8(password));
    const CStringA& pass = passHolder.s;

    NerCryptKeyIv keyIv;
    if (!NerCryptDeriveKey(kNerCryptFixedSalt, pass.GetString(), pass.GetLength(), kStringRounds, keyIv))
        return Fail(sErr, u"KrDecryptString: Failed to init decryption", true, __LINE__);
    // Wiped when it goes, unless it became the caller's text.
    NerWipedStringA holder;
    CStringA& plain = holder.s;
    char* out = plain.GetBuffer(cipher.GetLength() + 16);
    if (!out)
        return Fail(sErr, u"KrDecryptString: Failed to init decryption", true, __LINE__);
    int n = 0;
    const NerCbcStep step =
        NerCryptAesCbc(false, keyIv, reinterpret_cast<const unsigned char*>(cipher.GetString()),
                       cipher.GetLength(), reinterpret_cast<unsigned char*>(out), n);
    // The decryption steps keep the texts that stored data and callers already know.
    switch (step) {
    case NerCbcStep::Done:
        break;
    case NerCbcStep::Context:
        plain.ReleaseBuffer(0);
        return Fail(sErr, u"KrDecryptString: Failed to init decryption", true, __LINE__);
    case NerCbcStep::Init:
        plain.ReleaseBuffer(0);
        return Fail(sErr, u"KrEncryptString: Failed to init encryption", true, __LINE__);
    case NerCbcStep::Update:
        plain.ReleaseBuffer(0);
        return Fail(sErr, u"KrEncryptString: Failed to decrypt", true, __LINE__);
    case NerCbcStep::Final:
        plain.ReleaseBuffer(0);
        return Fail(sErr, u"KrEncryptString: Failed to complete decryption", true, __LINE__);
    }
    plain.ReleaseBuffer(n);

    uint32_t tag = 0;
    if (n < kTagChars || !NerCryptParseHex32(plain.GetString() + n - kTagChars, kTagChars, tag))
        return Fail(sErr, u"KrDecryptString: Bad CRC", false, __LINE__);
    plain.Truncate(n - kTagChars);
    if (NerCrc32(plain) != tag)
        return Fail(sErr, u"KrDecryptString: Bad CRC", false, __LINE__);
    plainUtf8 = plain;
    return true;
}

bool KrDecryptString(const CStringA& text, const CStringW& password, CStringW& plain, CStringW& sErr) {
    NerWipedStringA utf8;
    if (!KrDecryptString(text, password, utf8.s, sErr)) {
        plain.Empty();
        return false;
    }
    plain = NerUtf8ToWide(utf8.s);
    return true;
}

} // namespace NER
