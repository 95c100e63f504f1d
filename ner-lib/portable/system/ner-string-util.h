// Small text operations that the string class does not offer: searches with a case switch and
// a direction switch, replacement of every occurrence, replacement of a marked span, finding
// one of a set of characters, prefix and suffix tests, splitting at a separator into a list or
// an array, and joining.
//
// Indexes are character positions from 0; -1 means not found. Without case, wide text is
// compared after NerCharLower on both sides, narrow text after lowering only the ASCII letters
// A to Z (every other byte, including those of UTF-8 sequences, compares as it is).
//
// Pure functions over the caller's objects: safe on any thread as long as no other thread
// changes the strings and containers passed in while a call runs.
#pragma once

#include "portable/collections/ner-array.h"
#include "portable/collections/ner-list.h"
#include "portable/base/ner-string.h"

namespace NER {

// The first match of the needle (null counts as empty) at a candidate position: forward from
// start up to length - needle length, backward from start (lowered to length - needle length
// when beyond it) down to 0. -1 when nothing matches, when the needle is longer than the text,
// when start is negative, and forward when start is beyond the last candidate. An empty needle
// matches at the first candidate.
int NerFindEx(const CStringW& text, const char16_t* needle, int start, bool matchCase, bool backward);
int NerFindExA(const CStringA& text, const char* needle, int start, bool matchCase, bool backward);

// Replaces every occurrence of oldText by newText (null counts as empty), the first found from
// start as NerFindEx finds it. Forward, the search goes on just after the inserted text, so
// inserted text is never searched again; backward, it goes on just before the position of the
// replaced text. Returns the number of replacements. An empty old text replaces nothing and
// returns 0.
int NerReplaceEx(CStringW& text, const char16_t* oldText, const char16_t* newText, int start, bool matchCase,
                 bool backward);

// Finds startMarker from the beginning and then endMarker after it, both without case, and
// replaces the span from the start marker's first character up to the end marker (through the
// end marker with includeEnd) by the replacement. False, with the text untouched, when either
// marker is missing.
bool NerReplaceBetweenA(CStringA& text, const CStringA& startMarker, const CStringA& endMarker,
                        const CStringA& replacement, bool includeEnd);

// The position of the first character that is in the set, looking forward from start to the
// end or backward from start to 0. -1 for a null or empty set. A start beyond the text is
// lowered to its last character when looking backward and finds nothing forward; a negative
// start finds nothing.
int NerFindOneOf(const CStringW& text, const char16_t* set, int start, bool backward);

// True when the text ends with the suffix (an empty suffix always does).
bool NerEndsWith(const CStringW& text, const CStringW& suffix, bool matchCase);

// Equality and prefix test ignoring the case of the ASCII letters.
bool NerEqualNoCaseA(const CStringA& a, const CStringA& b);
bool NerStartsWithNoCaseA(const CStringA& text, const CStringA& prefix);

// When the text begins with the prefix (exact case; null counts as empty), the rest after it
// goes to rest and the result is true; otherwise rest is untouched. rest may be text itself.
bool NerStripPrefixA(const CStringA& text, const char* prefix, CStringA& rest);

// ch, the text, ch.
CStringW NerEnclose(const CStringW& text, char16_t ch);

// Splits the text from start at every separator and appends each part, white space trimmed
// from both ends with trim, to the caller's container (not cleared first). Every part is added,
// empty ones too: an empty text gives one empty part, a text ending with the separator an empty
// last part, a start beyond the text nothing (a negative start counts as 0). Returns the number
// of parts added; a part that cannot be stored for lack of memory is reported and not counted.
int NerSplitString(const CStringW& text, int start, CNerList<CStringW>& parts, char16_t separator, bool trim);
int NerSplitToArray(const CStringW& text, int start, CNerArray<CStringW>& parts, char16_t separator,
                    bool trim);

// The elements in order, each after a separator unless the result so far is empty: empty
// leading elements leave no separator behind, later empty ones do.
CStringW NerJoinStrings(const CNerArray<CStringW>& parts, char16_t separator);

// No element is greater than the one after it, code unit by code unit ("B" before "a"); an
// empty or one-element array is sorted. Lets a caller skip a sort that would change nothing.
bool KrIsSortedOrdinal(const CNerArray<CStringW>& texts);

} // namespace NER

using NER::KrIsSortedOrdinal;
using NER::NerEnclose;
using NER::NerEndsWith;
using NER::NerEqualNoCaseA;
using NER::NerFindEx;
using NER::NerFindExA;
using NER::NerFindOneOf;
using NER::NerJoinStrings;
using NER::NerReplaceBetweenA;
using NER::NerReplaceEx;
using NER::NerSplitString;
using NER::NerSplitToArray;
using NER::NerStartsWithNoCaseA;
using NER::NerStripPrefixA;
