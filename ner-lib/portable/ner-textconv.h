// Conversions between the program's two text forms: wide strings (CStringW, UTF-16) for
// everything shown or compared, and narrow strings (CStringA) for files and the wire, which
// hold UTF-8 unless a code page is named. Also the printable escape that is used whenever raw
// bytes are put into a log line or an error text.
//
// The inputs are never changed; every function returns a new string. Pure functions: safe on
// any thread for strings that the calling thread does not share while they change.
#pragma once

#include "ner-string.h"

namespace NER {

// UTF-16 to UTF-8; a broken surrogate becomes U+FFFD.
CStringA NerWideToUtf8(const CStringW& text);
CStringA NerWideToUtf8(const char16_t* text);

// UTF-8 to UTF-16; never fails: every bad sequence becomes U+FFFD. A surrogate pair written as
// two three-byte sequences becomes the pair.
CStringW NerUtf8ToWide(const CStringA& text);
CStringW NerUtf8ToWide(const char* text);
// Decodes a buffer cut at its first zero byte within maxLength, like NerUtf8ToWide but taking
// encoded surrogates as bad sequences.
void NerUtf8BufToWide(const char* buffer, int maxLength, CStringW& text);

// Strict UTF-8 to UTF-16. On an invalid or cut sequence the result is emptied, sErr becomes
// "bad UTF-8 sequence at pos N in string ..." (the index of the bad sequence's lead byte and
// the printable form of the input) and the result is false. A negative length means the text
// runs to its zero byte. No error kind is set; callers use 6.
bool NerUtf8ToWideChecked(const CStringA& text, CStringW& result, CStringW& sErr);
bool NerUtf8ToWideChecked(const char* text, int length, CStringW& result, CStringW& sErr);

// UTF-8 when the bytes are valid UTF-8, else every byte as the unit of the same value.
CStringW NerUtf8OrLatin1ToWide(const CStringA& text);

// The printable escape: LF and the values 32 to 127 are copied, TAB becomes "\t", CR "\r" and
// every other value "&#N;" with its decimal value. The narrow forms take at most 42,000 input
// bytes and then append "..."; the wide form has no limit.
constexpr int kNerPrintableLimit = 42000;
CStringW NerEscapeNonPrintable(const CStringW& text);
CStringA NerEscapeNonPrintableA(const CStringA& bytes);
CStringA NerEscapeNonPrintableBuf(const void* bytes, int length);
CStringW NerEscapeNonPrintableAW(const CStringA& bytes);
// The printable form of raw bytes for a wide message (the same as NerEscapeNonPrintableAW).
inline CStringW NerBytesToPrintable(const CStringA& bytes) {
    return NerEscapeNonPrintableAW(bytes);
}

} // namespace NER

using NER::NerBytesToPrintable;
using NER::NerEscapeNonPrintable;
using NER::NerEscapeNonPrintableA;
using NER::NerEscapeNonPrintableAW;
using NER::NerEscapeNonPrintableBuf;
using NER::NerUtf8BufToWide;
using NER::NerUtf8OrLatin1ToWide;
using NER::NerUtf8ToWide;
using NER::NerUtf8ToWideChecked;
using NER::NerWideToUtf8;
