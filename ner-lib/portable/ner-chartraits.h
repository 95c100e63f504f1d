// The library's own character tables (classification and case mapping of UTF-16 code units,
// without any C-library locale), the character traits over zero-terminated text that the
// strings build on, and the integer parsers and writers.
//
// Pure functions over constant tables: safe on any thread; the parsers write only the
// calling thread's errno.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace NER {

bool NerIsSpace(char16_t c);
bool NerIsDigit(char16_t c);
bool NerIsAlpha(char16_t c);
bool NerIsAlnum(char16_t c);
char16_t NerCharLower(char16_t c);
char16_t NerCharUpper(char16_t c);

// Traits over zero-terminated text of one width. Results of comparisons are differences of
// code units (a's minus b's), 0 for equal.
template <class T>
struct ChTraitsSingle;

template <>
struct ChTraitsSingle<char16_t> {
    static int StringCompare(const char16_t* a, const char16_t* b);
    static int StringCompareIgnore(const char16_t* a, const char16_t* b);
    static int StringCompareN(const char16_t* a, const char16_t* b, size_t n);
    static int StringCompareIgnoreN(const char16_t* a, const char16_t* b, size_t n);
    static const char16_t* FindChar(const char16_t* s, char16_t c);
    static const char16_t* FindCharReverse(const char16_t* s, char16_t c);
    static const char16_t* FindOneOf(const char16_t* s, const char16_t* set);
    static int SpanExcluding(const char16_t* s, const char16_t* set);
    static int SpanIncluding(const char16_t* s, const char16_t* set);
    static const char16_t* FindString(const char16_t* s, const char16_t* pattern);
    static char16_t* CopyBounded(char16_t* dst, size_t capacity, const char16_t* src, size_t count);
    static int GetLength(const char16_t* s); // 0 for null
};

template <>
struct ChTraitsSingle<char> {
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

// strtol contract with the library's own white space; radix 0 or 2..36.
int32_t NerWcsToLong(const char16_t* text, const char16_t** end, int radix);
int64_t NerWcsToInt64(const char16_t* text, const char16_t** end, int radix);
char* NerIntToStrA(int32_t value, char* dst, int capacity, int radix);
char16_t* NerIntToStrW(int32_t value, char16_t* dst, int capacity, int radix);

} // namespace NER
