// The library's own character tables (classification and case mapping of UTF-16 code units,
// without any C-library locale), the character traits over zero-terminated text that the
// strings build on, and the integer parsers and writers.
//
// Every function takes one 16-bit code unit at a time: a surrogate is an ordinary code unit
// that belongs to no class and has no case. The tables are sorted, disjoint ranges (or case
// rows) searched by binary search; Latin-1 is answered before any search.
//
// Pure functions over constant tables: safe on any thread; the parsers write only the
// calling thread's errno.
#pragma once

#include "platform/hexdigit.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/types.h"

namespace NER {

bool NerIsSpace(char16_t c);
bool NerIsDigit(char16_t c);
bool NerIsAlpha(char16_t c);
bool NerIsAlnum(char16_t c);
// Code units that no row covers come back unchanged, so both are total functions and
// NerCharUpper(NerCharLower(c)) == c for every c that NerCharLower changes (and the reverse).
char16_t NerCharLower(char16_t c);
char16_t NerCharUpper(char16_t c);

// The value of one hexadecimal digit of either case, or -1 for any other unit. A template, so
// that signed bytes, unsigned bytes and UTF-16 units are each taken as they stand: a byte at or
// above 0x80 is never a digit, whatever the signedness of its type.

// The hex digit value lives below every library (platform/hexdigit.h).
using ::NerHexDigitValue;

// One inclusive range of a class table.
struct NerCharRange {
    char16_t first;
    char16_t last;
};

// One row of a case table: every code unit from first to last maps to itself plus delta
// (modulo 2^16).
struct NerCaseRow {
    int16_t delta;
    char16_t first;
    char16_t last;
};

// The tables themselves, for code that walks a class and for the checks of their contents.
std::span<const NerCharRange> NerSpaceRanges();
std::span<const NerCharRange> NerDigitRanges();
std::span<const NerCharRange> NerAlphaRanges();
std::span<const NerCharRange> NerAlnumRanges();
std::span<const NerCaseRow> NerLowerCaseRows();
std::span<const NerCaseRow> NerUpperCaseRows();

// Traits over zero-terminated text of one width. Results of comparisons are differences of
// code units (a's minus b's), 0 for equal. A null text counts as empty; finds in a null text
// give null.
template <class T>
struct ChTraitsSingle;

template <>
struct ChTraitsSingle<char16_t> {
    static int StringCompare(const char16_t* a, const char16_t* b);
    // Folds both sides with NerCharLower.
    static int StringCompareIgnore(const char16_t* a, const char16_t* b);
    static int StringCompareN(const char16_t* a, const char16_t* b, size_t n);
    static int StringCompareIgnoreN(const char16_t* a, const char16_t* b, size_t n);
    // Searching for 0 finds the terminator.
    static const char16_t* FindChar(const char16_t* s, char16_t c);
    // The terminator is never found.
    static const char16_t* FindCharReverse(const char16_t* s, char16_t c);
    static const char16_t* FindOneOf(const char16_t* s, const char16_t* set);
    static int SpanExcluding(const char16_t* s, const char16_t* set);
    static int SpanIncluding(const char16_t* s, const char16_t* set);
    // An empty pattern is found at the start of the text.
    static const char16_t* FindString(const char16_t* s, const char16_t* pattern);
    // Copies at most min(capacity - 1, count) units, stops after a copied terminator and
    // always terminates the destination (nothing is written when capacity is 0).
    static char16_t* CopyBounded(char16_t* dst, size_t capacity, const char16_t* src, size_t count);
    static int GetLength(const char16_t* s); // 0 for null
};

// Bytes. The case-folding comparisons fold each byte through NerCharLower of its value, the
// bytes 0x00-0xFF taken as U+0000-U+00FF, so they fold Latin-1 letters too.
template <>
struct ChTraitsSingle<char> {
    // Bytes compared as unsigned values.
    static int StringCompare(const char* a, const char* b);
    static int StringCompareIgnore(const char* a, const char* b);
    // Bytes compared as signed 8-bit values: 0x80-0xFF sort before 0x00-0x7F.
    static int StringCompareN(const char* a, const char* b, size_t n);
    static int StringCompareIgnoreN(const char* a, const char* b, size_t n);
    static const char* FindChar(const char* s, char c);
    static const char* FindCharReverse(const char* s, char c);
    static const char* FindOneOf(const char* s, const char* set);
    static int SpanExcluding(const char* s, const char* set);
    static int SpanIncluding(const char* s, const char* set);
    static const char* FindString(const char* s, const char* pattern);
    static char* CopyBounded(char* dst, size_t capacity, const char* src, size_t count);
    static int GetLength(const char* s); // 0 for null
};

// strtol contract with the library's own white space; radix 0 or 2..36. A bad radix sets
// errno to EINVAL and leaves end alone; overflow saturates at the bound and sets ERANGE; end
// is set behind the last digit, or to the start of the text when there was none.
int32_t NerWcsToLong(const char16_t* text, const char16_t** end, int radix);
int64_t NerWcsToInt64(const char16_t* text, const char16_t** end, int radix);

// Writes value in radix (0 means 10; letters for digits above 9 are lower case) with a
// leading "-" when negative, and the terminator. Nothing is written beyond capacity: when the
// text does not fit, or the radix is not 0 or 2..36, the destination gets the empty text.
// 34 units always suffice for a 32-bit value.
char* NerIntToStrA(int32_t value, char* dst, int capacity, int radix);
char16_t* NerIntToStrW(int32_t value, char16_t* dst, int capacity, int radix);

} // namespace NER
