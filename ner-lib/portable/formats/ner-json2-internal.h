// Pieces shared by the files of the JSON value tree, its reader and its writer; not for other
// users. Stateless: safe on any thread.
#pragma once

#include "portable/base/ner-base.h"
#include "portable/formats/ner-stream.h"
#include "portable/base/ner-string.h"

namespace NER::json2 {

// Fills a stream failure with this text; returns false for the caller to pass on.
inline bool Fail(const char16_t* text, DWORD& err, CStringW& errText) {
    err = kNerStreamErr;
    errText = text;
    return false;
}

// A broken precondition of a caller, reported under the library's source name.
inline void ReportFalse(int line, const char16_t* expr = u"FALSE") {
    NerAssertReport("ner-json2", line, 0, expr, 1);
}

// The length of the UTF-8 sequence this byte leads (2 to 4), or 0 for a byte that leads none:
// ASCII, a continuation byte, an overlong lead (C0, C1) or one beyond U+10FFFF (F5 and up).
inline int Utf8SequenceLength(BYTE lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

} // namespace NER::json2
