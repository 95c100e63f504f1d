// The four-number version record of programs and peers ("5.2.0.17 beta"): what a client's user
// agent announces, kept by the server request record, and read from version texts.
//
// Threads: a plain value; nothing is shared.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"

namespace NER {

struct NerVersion4 {
    uint8_t m_nMajor = 0;
    uint8_t m_nMinor = 0;
    uint8_t m_nRelease = 0;
    uint8_t m_nBuild = 0;
    CStringA m_sText; // what follows the numbers, after the first blank

    bool IsZero() const { return m_nMajor == 0 && m_nMinor == 0 && m_nRelease == 0 && m_nBuild == 0; }
};

// The same record under the name the server and protocol code use.
using NerVersionInfo = NerVersion4;

// The part before the first blank read as four dotted decimal numbers, each kept in a byte
// (only when all four are there; otherwise the numbers stay 0); the part after the first blank
// becomes the text.
NerVersion4 NerParseVersionText(const CStringA& sText);

} // namespace NER

using NER::NerParseVersionText;
using NER::NerVersion4;
using NER::NerVersionInfo;
