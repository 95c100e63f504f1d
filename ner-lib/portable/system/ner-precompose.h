// Canonical composition of decomposed text: a base letter followed by separate combining marks
// (U+0041 U+030A) becomes its precomposed character (U+00C5), so names that one side stores
// decomposed compare and show like the other side's. Over UTF-16 code units of the Basic
// Multilingual Plane, with the compositions of Unicode 3.2; marks are never reordered and
// nothing is decomposed first.
//
// Pure functions over constant tables: safe on any thread.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// The composed copy: each mark composes with the character written just before it, repeatedly
// (U+0065 U+0302 U+0301 gives U+1EBF); a mark that does not compose stays as it is.
CStringW NerPrecomposeText(const CStringW& text);

// True for the characters after which composition is tried: the combining marks from U+0300 up,
// U+06DD, and the Hangul vowels and final consonants.
bool NerIsCombiningMark(char16_t c);

// The composite of the two characters, or 0 when they do not compose.
char16_t NerComposePair(char16_t first, char16_t second);

} // namespace NER
