// Random passwords for new accounts: characters of the classes asked for, at least one of each
// class and at least the asked number of digits, drawn from the cryptographic generator.
// Stateless; any thread may call.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"

namespace NER {

struct NerPasswordOptions {
    bool m_bHexOnly = false; // only hexadecimal digits; the other fields but m_bAvoidLookAlikes are ignored
    bool m_bLowerCase = true;
    bool m_bUpperCase = true;
    bool m_bDigits = true;
    int32_t m_nMinDigits = 1;
    CStringA m_sSpecialChars;        // further characters to use, empty for none
    bool m_bAvoidLookAlikes = false; // leaves out 0, 1, I, O and l
};

// Replaces the password with one of exactly nLength characters. When the options allow no
// character at all, or the random generator fails, the password stays empty and the failure
// is reported (NerAssertReport).
void NerGeneratePassword(const NerPasswordOptions& options, int nLength, CStringA& password);

} // namespace NER

using NER::NerGeneratePassword;
using NER::NerPasswordOptions;
