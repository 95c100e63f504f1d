// Buffer-to-buffer conversions between UTF-8 and UTF-16, and a cleaning copy of UTF-16 that
// replaces broken surrogates. Every change of text encoding in the system ends up here; the
// string-level conversions (ner-textconv) wrap these.
//
// Well-formed means RFC 3629 for UTF-8 (no overlong forms, no encoded surrogates, nothing
// above U+10FFFF) and paired surrogates for UTF-16. The functions never fail: they report a
// status and the position of the first problem (strict mode, chosen by passing an error
// position), or replace each problem by U+FFFD and go on (lenient mode).
//
// Common parameters:
// - source length: a negative value means "up to the first zero unit"; a zero unit always
//   ends the input, also inside the given length.
// - destination, capacity: the capacity counts output units including one for the
//   terminating zero, which always follows the output when anything is written; a null
//   destination or a capacity of zero or less only counts: the result is then the number of
//   units the whole conversion needs, without the terminator.
// - status (optional out): one of the NerUtfStatus values.
// - error position (optional in/out): set to -1 at the start, and after a nonzero status to
//   the index of the input unit where the unconverted input begins.
// Result: the number of output units written (or needed), without the terminator.
//
// Pure functions over the caller's buffers: safe on any thread.
#pragma once

#include <cstdint>

namespace NER {

enum NerUtfStatus : int {
    kNerUtfDone = 0,
    kNerUtfInvalid = 1, // an invalid sequence (strict mode)
    kNerUtfCut = 2,     // a sequence cut short by the end of the input (strict mode)
    kNerUtfNoRoom = 3,  // the destination is too small; what fitted stays written
};

// Flag of NerUtf8ToUtf16: accept the three-byte forms of surrogate code points and give each
// its surrogate unit unchanged, so a pair written as two three-byte sequences becomes that pair.
constexpr unsigned kNerUtf8SurrogateHalves = 1u;

int NerUtf8ToUtf16(const char* source, int sourceLength, char16_t* destination, int capacity, int* status,
                   int* errorPosition, unsigned flags);

int NerUtf16ToUtf8(const char16_t* source, int sourceLength, char* destination, int capacity, int* status,
                   int* errorPosition);

// Copies UTF-16, replacing (lenient) or reporting (strict) lone and cut surrogates.
int NerUtf16Sanitize(const char16_t* source, int sourceLength, char16_t* destination, int capacity,
                     int* status, int* errorPosition);

} // namespace NER

using NER::NerUtf16Sanitize;
using NER::NerUtf16ToUtf8;
using NER::NerUtf8ToUtf16;
