// Conversions between the program's two text forms: wide strings (CStringW, UTF-16) for
// everything shown or compared, and narrow strings (CStringA) for files and the wire, which
// hold UTF-8 unless a code page is named. Also the printable escape that is used whenever raw
// bytes are put into a log line or an error text, code pages, hexadecimal text, and a few
// small text tools (HTML to text, a plain-text test, GUID text, a byte scramble).
//
// The inputs are never changed; every function returns a new string. Pure functions: safe on
// any thread for strings that the calling thread does not share while they change.
#pragma once

#include "portable/collections/ner-array.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// UTF-16 to UTF-8; a broken surrogate becomes U+FFFD.
CStringA NerWideToUtf8(const CStringW& text);
CStringA NerWideToUtf8(const char16_t* text);

// UTF-16 to UTF-8 for a log line or the console: a lone surrogate that stands for a byte of a
// name that is not UTF-8 (U+DC80 to U+DCFF, as the path codec decodes such a byte) becomes "\xNN"
// with that byte in upper-case hexadecimal, so that two such names never read alike; any other
// broken surrogate becomes U+FFFD.
CStringA NerWideToUtf8ForLog(const CStringW& text);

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

// --- code pages ------------------------------------------------------------------------------
// Code pages known here: UTF-8 (65001), ISO-8859-1 (28591) and Windows-1252 (1252: Latin-1
// except for its own characters at 0x80-0x9F). Every other code page fails with a text that
// names it, never a guessed conversion.
constexpr UINT kNerCodePageUtf8 = 65001;
constexpr UINT kNerCodePageLatin1 = 28591;
constexpr UINT kNerCodePageWindows1252 = 1252;

// Decodes length bytes (negative: up to the zero byte; a zero byte always ends the text). UTF-8
// is decoded strictly whatever the lenient flag says. For the other code pages a byte without
// a character fails (sErr names it and its position) unless lenient is set, which puts U+FFFD
// in its place. On failure the result is emptied.
bool NerMultiByteToWide(const char* text, int length, UINT codePage, bool lenient, CStringW& result,
                        CStringW& sErr);
// Encodes up to the first zero unit; a character the code page lacks becomes "?". An unknown
// code page is reported through NerAssertReport and gives an empty result.
CStringA NerWideToCodePage(const CStringW& text, UINT codePage);

// --- wide buffers ----------------------------------------------------------------------------

// Copies text into a buffer of capacity 16-bit units with broken surrogates made U+FFFD, and
// terminates it; returns the units written without the terminator. Stops at a zero unit, and
// at the last character that fits.
int NerCopyWideToBuf(const CStringW& text, char16_t* buffer, int capacity);
// At most count units (negative: no limit), up to the first zero unit.
CStringW NerStringFromWideBuf(const char16_t* buffer, int count);
// True when no unit is above 255.
bool NerIsLatin1(const CStringW& text);

// --- hexadecimal -----------------------------------------------------------------------------

// Two digits per byte, high half first.
CStringA NerBytesToHexA(const void* bytes, int count, bool lowerCase);
CStringW NerBytesToHexW(const void* bytes, int count, bool lowerCase);
// length/2 bytes from pairs of digits of either case (an odd last digit is ignored). At the first
// character that is no hex digit the result is false; the bytes before it are filled and the
// array keeps its full size.
bool NerHexToBytes(const CStringW& hex, CNerArray<BYTE>& bytes);
// True when each of the count units is a hex digit (count 0: true).
bool NerIsHexString(const char16_t* text, int count);

// --- other texts -----------------------------------------------------------------------------

// A crude reduction of an HTML page to its text: false, with the output untouched, when the
// text has no "<html>" (exact case). Otherwise the text between tags is trimmed and appended to
// the output, each piece after one blank; script and style blocks are dropped; text after the
// last tag is not taken and entities stay as they are. With lfToBlank, line feeds inside a piece
// become blanks.
bool NerHtmlToText(const CStringA& html, CStringA& text, bool lfToBlank);
// True when at most one byte in twenty before the first blank line (CR LF CR LF) is a control
// byte or a byte that cannot be text; an empty buffer is not text.
bool NerLooksLikeText(const void* bytes, int length);
// A new random GUID in registry form: braces and upper-case digits, 38 characters.
CStringW NerNewGuidText();
// Swaps the bit positions of every byte in place by one fixed permutation that is its own
// inverse: scrambling twice gives the bytes back.
void NerScrambleBytes(void* bytes, int length);

} // namespace NER

using NER::NerBytesToHexA;
using NER::NerBytesToHexW;
using NER::NerBytesToPrintable;
using NER::NerCopyWideToBuf;
using NER::NerEscapeNonPrintable;
using NER::NerEscapeNonPrintableA;
using NER::NerEscapeNonPrintableAW;
using NER::NerEscapeNonPrintableBuf;
using NER::NerHexToBytes;
using NER::NerHtmlToText;
using NER::NerIsHexString;
using NER::NerIsLatin1;
using NER::NerLooksLikeText;
using NER::NerMultiByteToWide;
using NER::NerNewGuidText;
using NER::NerScrambleBytes;
using NER::NerStringFromWideBuf;
using NER::NerUtf8BufToWide;
using NER::NerUtf8OrLatin1ToWide;
using NER::NerUtf8ToWide;
using NER::NerUtf8ToWideChecked;
using NER::NerWideToCodePage;
using NER::NerWideToUtf8;
using NER::NerWideToUtf8ForLog;
