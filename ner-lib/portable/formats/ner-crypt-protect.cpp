// Protected data: secrets that are saved without a password the user gives are sealed by the
// platform's per-user or per-machine key (platform/protect.h) and stored as Base64 text, with
// or without the "encrd:" mark of values saved locally.
#include <openssl/crypto.h>

#include <string>

#include "portable/formats/ner-crypt-internal.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "platform/protect.h"

namespace NER {

namespace {

constexpr const char kLocalSavedMark[] = "encrd:";
constexpr int kLocalSavedMarkLength = 6;

// Wipes a plaintext copy whatever way the function leaves.
struct Wiped {
    std::string bytes;
    ~Wiped() { NerCryptWipe(bytes.data(), bytes.size()); }
};

bool PlatformFailure(DWORD code, const std::string& text, DWORD& eErr, CStringW& sErr) {
    eErr = NerWin32ErrorKind(code);
    sErr = NerUtf8ToWide(text.c_str());
    return false;
}

} // namespace

bool NerProtectData(const CStringA& utf8, bool machine, CStringA& output, DWORD& eErr, CStringW& sErr) {
    if (utf8.IsEmpty()) {
        output.Empty();
        return true;
    }
    // The terminating zero is sealed too: stored texts have always carried it.
    const void* plain = utf8.GetString();
    const size_t length = static_cast<size_t>(utf8.GetLength()) + 1;
    std::string blob;
    DWORD code = 0;
    std::string text;
    if (!NerPlatformProtect(plain, length, machine ? NerProtectScope::Machine : NerProtectScope::User, blob,
                            code, text))
        return PlatformFailure(code, text, eErr, sErr);
    output = NerBase64Encode(blob.data(), static_cast<int>(blob.size()), false);
    return true;
}

bool NerProtectData(const CStringW& text, bool machine, CStringA& output, DWORD& eErr, CStringW& sErr) {
    const NerWipedStringA utf8(NerWideToUtf8(text));
    return NerProtectData(utf8.s, machine, output, eErr, sErr);
}

bool NerUnprotectData(const CStringA& text, CStringA& utf8, DWORD& eErr, CStringW& sErr) {
    if (text.IsEmpty()) {
        utf8.Empty();
        return true;
    }
    CStringA blob;
    if (!NerBase64Decode(text, blob) || blob.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"cannot decode base64";
        return false;
    }
    Wiped plain;
    DWORD code = 0;
    std::string error;
    if (!NerPlatformUnprotect(blob.GetString(), static_cast<size_t>(blob.GetLength()), plain.bytes, code,
                              error))
        return PlatformFailure(code, error, eErr, sErr);
    // The zero that protection sealed with the text is not part of it.
    const size_t length = plain.bytes.empty() ? 0 : plain.bytes.size() - 1;
    utf8 = length == 0 ? CStringA() : CStringA(plain.bytes.data(), static_cast<int>(length));
    return true;
}

bool NerUnprotectData(const CStringA& text, CStringW& output, DWORD& eErr, CStringW& sErr) {
    NerWipedStringA utf8;
    if (!NerUnprotectData(text, utf8.s, eErr, sErr))
        return false;
    output = NerUtf8ToWide(utf8.s);
    return true;
}

bool NerDecryptLocalSaved(const CStringA& stored, CStringA& output, DWORD& eErr, CStringW& sErr) {
    if (!stored.StartsWithNoCase(kLocalSavedMark)) {
        output = stored;
        return true;
    }
    if (!NerUnprotectData(stored.Mid(kLocalSavedMarkLength), output, eErr, sErr)) {
        output.Empty();
        sErr = u"Cannot decrypt Local-Saved Password";
        return false;
    }
    return true;
}

bool NerEncryptLocalSaved(const CStringA& plainUtf8, bool machine, CStringA& stored, DWORD& eErr,
                          CStringW& sErr) {
    if (plainUtf8.IsEmpty()) {
        stored.Empty();
        return true;
    }
    CStringA text;
    if (!NerProtectData(plainUtf8, machine, text, eErr, sErr))
        return false;
    stored = kLocalSavedMark;
    stored += text;
    return true;
}

} // namespace NER
