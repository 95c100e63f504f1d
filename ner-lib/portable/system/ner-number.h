// Number texts: counts and sizes for the user with the locale's digit grouping, short counts
// with K and M, byte sizes, doubles for the JSON writers, and the parsers that read numbers,
// sizes, filter times and IPv4 addresses back with the library's error kind and a sentence
// that names where the bad number came from.
//
// The number locale is the user's: the LC_NUMERIC locale of the environment, read once, unless
// the program pins another with NerSetNumberLocale. g_nDecimalDigits and the pinned locale are
// set during start-up, before other threads run, and only read afterwards; everything else is
// free functions without shared state.
#pragma once

#include <cstdint>
#include <string>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// How the user's locale writes a number: the separator between groups of integer digits and
// the group sizes (the C library's form: one byte per group from the right, the last size
// repeating, CHAR_MAX ending the grouping), the decimal separator, and the count of fraction
// digits the locale's number form appends to an integer. The environment's LC_NUMERIC has no
// such count, so a locale read from it appends none.
struct NerNumberLocale {
    CStringW m_sThousandsSep;
    std::string m_grouping;
    CStringW m_sDecimalSep;
    int m_nFractionDigits = 0;
};

// Reads the number form of a locale name ("" = the environment's LC_NUMERIC); false with a
// text when the C library has no such locale.
bool NerLoadNumberLocale(const char* name, NerNumberLocale& out, CStringW& sErr);
// Pins the locale the formatters use (copied); null goes back to the environment's.
void NerSetNumberLocale(const NerNumberLocale* locale);

// The count of characters the locale's number form appends to an integer (separator and
// fraction digits), or negative when unknown: -9 not read yet, -1 the digit count could not be
// read, -2 it was above 9, -3 the separator could not be read. Negative values make the
// grouped forms write plain digits.
extern int32_t g_nDecimalDigits;
// Reads the locale's decimals into g_nDecimalDigits and logs the result to the main log.
void KrGetDecimalDigitsLen();

// Grouped by the locale ("1,234,567" in English).
CStringW NerFormatUInt32(uint32_t value);
CStringW NerFormatInt64(int64_t value);
// Up to 9999 grouped, then thousands with "K", from 10,000,000 millions with "M".
CStringW NerFormatCountShort(int64_t value);
CStringW NerUInt32ToText(uint32_t value);
CStringA NerUInt32ToTextA(uint32_t value);
// "123 bytes", "1.50 KB", "10.0 MB", "100 GB": three significant digits, truncated.
CStringW NerFormatByteSize(uint64_t bytes);
// "%#.16g" with at most maxFraction fraction digits (rounded to the nearest at the limit, in the
// form "%#.16g" chose) and no trailing zeros, at least one.
CStringW NerDoubleToText(double value, int maxFraction);

// Decimal parsers for settings, headers and JSON. The digits may be followed by the end, a
// line feed or a blank (what follows that is not read). A value beyond the target's range and
// any other character fail with kind 6 and "bad <type> number in <context>: <text>".
bool KrParseInt32(const CStringA& text, const char* context, int32_t& value, DWORD& eErr, CStringW& sErr);
bool KrParseInt32(const CStringW& text, const char* context, int32_t& value, DWORD& eErr, CStringW& sErr);
bool KrParseInt64(const CStringA& text, const char* context, int64_t& value, DWORD& eErr, CStringW& sErr);
bool KrParseUInt32(const CStringA& text, const char* context, uint32_t& value, DWORD& eErr, CStringW& sErr);
bool KrParseUInt64(const CStringA& text, const char* context, uint64_t& value, DWORD& eErr, CStringW& sErr);

// Digit scanners: at most maxCount digits (negative: no limit), 32-bit values that wrap; true
// when at least one digit was read; *end (when given) is where the scan stopped.
bool GetDecNumber(const char* text, int maxCount, uint32_t& value, const char** end = nullptr);
bool GetDecNumber(const char16_t* text, int maxCount, uint32_t& value, const char16_t** end = nullptr);
bool NerGetHexNumber(const char* text, int maxCount, uint32_t& value, const char** end = nullptr);
// From index start of text; index (when given) receives the index of the first character not read.
bool NerGetHexNumber(const CStringW& text, int start, int maxCount, uint32_t& value, int* index = nullptr);

// The failure value of NerParseSizeKM.
constexpr int64_t kNerBadSize = INT64_MAX;
// Digits with an optional last "K"/"k" (x1024) or "M"/"m" (x1048576); "" is 0.
int64_t NerParseSizeKM(const CStringW& text);
// "first,second" sizes.
bool NerParseSizeRange(const CStringW& text, int64_t& first, int64_t& second, CStringW& sErr);

// A job filter's time: "-3d", "+12h", "-30m" from now, or a local date "2015/3/7".
bool KrFilterTimeFromString(const CStringW& text, int64_t& time);
// Two filter times joined by one comma.
bool NerParseTimeRange(const CStringW& text, int64_t& first, int64_t& second, CStringW& sErr);

// A dotted IPv4 address into four bytes, the first number first.
bool NerParseIPv4(const CStringA& text, BYTE bytes[4], DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::g_nDecimalDigits;
using NER::GetDecNumber;
using NER::kNerBadSize;
using NER::KrFilterTimeFromString;
using NER::KrGetDecimalDigitsLen;
using NER::KrParseInt32;
using NER::KrParseInt64;
using NER::KrParseUInt32;
using NER::KrParseUInt64;
using NER::NerDoubleToText;
using NER::NerFormatByteSize;
using NER::NerFormatCountShort;
using NER::NerFormatInt64;
using NER::NerFormatUInt32;
using NER::NerGetHexNumber;
using NER::NerLoadNumberLocale;
using NER::NerNumberLocale;
using NER::NerParseIPv4;
using NER::NerParseSizeKM;
using NER::NerParseSizeRange;
using NER::NerParseTimeRange;
using NER::NerSetNumberLocale;
using NER::NerUInt32ToText;
using NER::NerUInt32ToTextA;
