#include "portable/system/ner-password-gen.h"

#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"

namespace NER {

namespace {

const char* const kHex = "0123456789ABCDEF";
const char* const kHexClear = "23456789ABCDEF";
const char* const kDigits = "0123456789";
const char* const kDigitsClear = "23456789";
const char* const kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char* const kUpperClear = "ABCDEFGHJKLMNPQRSTUVWXYZ";
const char* const kLower = "abcdefghijklmnopqrstuvwxyz";
const char* const kLowerClear = "abcdefghijkmnopqrstuvwxyz";

void ReportFailure(const char16_t* expr) {
    NerAssertReport("ner-password-gen", __LINE__, 0, expr, 1);
}

// A random character of the alphabet; false when the generator fails.
bool Pick(const CStringA& alphabet, char& c) {
    uint32_t index = 0;
    if (alphabet.IsEmpty() || !NerRandomInRange(static_cast<uint32_t>(alphabet.GetLength()), index))
        return false;
    c = alphabet[static_cast<int>(index)];
    return true;
}

} // namespace

void NerGeneratePassword(const NerPasswordOptions& options, int nLength, CStringA& password) {
    password.Empty();
    uint32_t probe = 0;
    if (!NerRandomInRange(2, probe)) {
        ReportFailure(u"FALSE");
        return;
    }
    const bool clear = options.m_bAvoidLookAlikes;
    CStringA pool;
    CStringA required;
    bool ok = true;
    auto require = [&](const CStringA& alphabet) {
        char c = 0;
        ok = ok && Pick(alphabet, c);
        if (ok)
            required += c;
    };

    if (options.m_bHexOnly) {
        pool = clear ? kHexClear : kHex;
    } else {
        if (options.m_bDigits) {
            const CStringA digits(clear ? kDigitsClear : kDigits);
            pool += digits;
            int count = options.m_nMinDigits;
            if (count <= 0)
                count = 1;
            else if (count > nLength)
                count = nLength;
            for (int i = 0; i < count; ++i)
                require(digits);
        }
        if (options.m_bUpperCase) {
            const CStringA upper(clear ? kUpperClear : kUpper);
            pool += upper;
            require(upper);
        }
        if (options.m_bLowerCase) {
            const CStringA lower(clear ? kLowerClear : kLower);
            pool += lower;
            require(lower);
        }
        if (!options.m_sSpecialChars.IsEmpty()) {
            pool += options.m_sSpecialChars;
            require(options.m_sSpecialChars);
        }
    }
    if (pool.IsEmpty()) {
        ReportFailure(u"FALSE");
        return;
    }
    for (int i = 0; ok && i < nLength - required.GetLength(); ++i) {
        char c = 0;
        ok = Pick(pool, c);
        if (ok)
            password += c;
    }
    for (int i = 0; ok && i < required.GetLength() && password.GetLength() < nLength; ++i) {
        uint32_t at = 0;
        ok = NerRandomInRange(static_cast<uint32_t>(password.GetLength()) + 1, at);
        if (ok)
            password.Insert(static_cast<int>(at), required[i]);
    }
    if (!ok) {
        // A password with a gap in its randomness is no password: hand out none.
        password.Empty();
        ReportFailure(u"FALSE");
        return;
    }
    if (password.GetLength() != nLength)
        ReportFailure(u"password.GetLength()==password_length");
}

} // namespace NER
