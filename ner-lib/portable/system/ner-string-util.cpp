/*
 * Searches, compares, replaces, splits and joins strings, all on top of two templates: SameAt
 * compares one position and FindIn moves it over the text in either direction. The public
 * functions pass wide or narrow text to them and add their own rules for null and empty input.
 * Functions that change a string build the result aside and assign it only after its length proves
 * right, so a shortage of memory leaves the caller's text whole. Splitting has one loop for both
 * containers, with a callback that stores the part.
 */
#include "portable/system/ner-string-util.h"

#include <cstring>

#include "portable/base/ner-chartraits.h"

namespace NER {

namespace {

inline char16_t Fold(char16_t c) {
    return NerCharLower(c);
}
// Only A to Z: the bytes of UTF-8 sequences and of other code pages must compare as they are.
inline char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Both pointers must have n characters to read; the callers check the lengths first. With n = 0
// the result is true.
template <class T>
bool SameAt(const T* a, const T* b, int n, bool matchCase) {
    if (matchCase)
        return std::memcmp(a, b, static_cast<size_t>(n) * sizeof(T)) == 0;
    for (int i = 0; i < n; ++i) {
        // Equal characters are accepted before any folding, so Fold runs only where the two
        // differ.
        if (a[i] != b[i] && Fold(a[i]) != Fold(b[i]))
            return false;
    }
    return true;
}

// The last candidate is length - n, so SameAt never reads beyond the text. For "ab" in "abcab" it
// is 5 - 2 = 3: backward from 4 the search is lowered to 3 and matches there, forward from 4 it
// finds nothing. A negative start gives -1, which the backward loop of NerReplaceEx uses to stop
// after a match at 0.
template <class T>
int FindIn(const T* text, int length, const T* needle, int n, int start, bool matchCase, bool backward) {
    if (start < 0 || n > length)
        return -1;
    const int last = length - n;
    if (backward) {
        for (int i = start > last ? last : start; i >= 0; --i) {
            if (SameAt(text + i, needle, n, matchCase))
                return i;
        }
    } else {
        for (int i = start; i <= last; ++i) {
            if (SameAt(text + i, needle, n, matchCase))
                return i;
        }
    }
    return -1;
}

template <class T, class Tr>
int FindInString(const CStringT<T, Tr>& text, const T* needle, int start, bool matchCase, bool backward) {
    // Stands in for a null needle, so the comparison gets a real pointer and a length of 0.
    static const T kEmpty[1] = {};
    if (needle == nullptr)
        needle = kEmpty;
    return FindIn(text.GetString(), text.GetLength(), needle, NerSafeStringLength(needle), start, matchCase,
                  backward);
}

// Every part of the split goes through add, which says whether the part was stored.
template <class AddPart>
int SplitWith(const CStringW& text, int start, char16_t separator, bool trim, AddPart add) {
    // The caller's text may be an element of the very container that grows below.
    const CStringW source(text);
    const char16_t* p = source.GetString();
    const int length = source.GetLength();
    int added = 0;
    // The condition is <=, not <, so that a separator at the very end still yields its empty last
    // part. "a,b," has length 4 and gives "a" from 0, "b" from 2 and "" from 4; then i is 5 and
    // the loop ends.
    for (int i = start < 0 ? 0 : start; i <= length;) {
        int end = i;
        while (end < length && p[end] != separator)
            ++end;
        CStringW part(p + i, end - i);
        if (trim)
            part.Trim();
        if (add(part))
            ++added;
        // Steps over the separator, so i grows on every round, also for empty parts.
        i = end + 1;
    }
    return added;
}

} // namespace

int NerFindEx(const CStringW& text, const char16_t* needle, int start, bool matchCase, bool backward) {
    return FindInString(text, needle, start, matchCase, backward);
}

int NerFindExA(const CStringA& text, const char* needle, int start, bool matchCase, bool backward) {
    return FindInString(text, needle, start, matchCase, backward);
}

// The direction can change the result. Replacing "ab" by "b" in "aab" forward gives "ab" with one
// replacement; backward from 2 it gives "b" with two, because the first replacement makes a new
// "ab" at 0 that the next search meets.
int NerReplaceEx(CStringW& text, const char16_t* oldText, const char16_t* newText, int start, bool matchCase,
                 bool backward) {
    // Own copies: the caller may pass texts that point into the string being changed.
    const CStringW oldCopy(oldText);
    const CStringW newCopy(newText);
    const int n = oldCopy.GetLength();
    if (n == 0)
        return 0; // it would match everywhere, for ever
    int pos = FindIn(text.GetString(), text.GetLength(), oldCopy.GetString(), n, start, matchCase, backward);
    if (pos < 0)
        return 0;
    int count = 0;
    if (!backward) {
        // The search goes on after the inserted text, so what is searched is always the
        // original text behind the last match: one pass over it builds the result.
        const char16_t* src = text.GetString();
        const int length = text.GetLength();
        CStringW result;
        int cursor = 0;
        while (pos >= 0) {
            // Copies the untouched stretch between the previous match and this one; cursor is
            // where the original text goes on.
            result.Append(src + cursor, pos - cursor);
            result += newCopy;
            ++count;
            cursor = pos + n;
            pos = FindIn(src, length, oldCopy.GetString(), n, cursor, matchCase, backward);
        }
        result.Append(src + cursor, length - cursor);
        // Counted in 64 bits, as many replacements by a longer text could pass the range of int.
        const int64_t expected =
            static_cast<int64_t>(length) + static_cast<int64_t>(count) * (newCopy.GetLength() - n);
        if (result.GetLength() != expected)
            return 0; // memory ran out (the string reported it); the text stays whole
        // Only here does the caller's text change; src points into it and must stay valid during
        // the whole loop.
        text = result;
        return count;
    }
    // Backward, the next search starts just before the replaced text and may reach into the
    // inserted text, so each replacement is made before searching again.
    CStringW work(text);
    // Ends for certain: each search starts below the last match, so pos falls every round, and
    // after a match at 0 the start is -1.
    for (;;) {
        const int before = work.GetLength();
        work.Delete(pos, n);
        work.Insert(pos, newCopy.GetString());
        if (work.GetLength() != before - n + newCopy.GetLength())
            return 0; // memory ran out (the string reported it); the text stays whole
        ++count;
        pos =
            FindIn(work.GetString(), work.GetLength(), oldCopy.GetString(), n, pos - 1, matchCase, backward);
        if (pos < 0)
            break;
    }
    text = work;
    return count;
}

// Only the first pair is replaced, and the start marker always goes. In "x<a>old</a>y" with the
// markers "<a>" and "</a>" and the replacement "N", from is 1 and endAt is 7: the result is "xNy"
// with includeEnd and "xN</a>y" without.
bool NerReplaceBetweenA(CStringA& text, const CStringA& startMarker, const CStringA& endMarker,
                        const CStringA& replacement, bool includeEnd) {
    const char* p = text.GetString();
    const int length = text.GetLength();
    const int from = FindIn(p, length, startMarker.GetString(), startMarker.GetLength(), 0, false, false);
    if (from < 0)
        return false;
    const int endAt = FindIn(p, length, endMarker.GetString(), endMarker.GetLength(),
                             from + startMarker.GetLength(), false, false);
    if (endAt < 0)
        return false;
    const int to = includeEnd ? endAt + endMarker.GetLength() : endAt;
    CStringA result(p, from);
    result += replacement;
    result.Append(p + to, length - to);
    if (result.GetLength() != from + replacement.GetLength() + (length - to))
        return false; // memory ran out (the string reported it); the text stays whole
    text = result;
    return true;
}

// The set ends at its first zero character and is compared by exact code unit, without case
// folding. A character outside the 16-bit range counts as its two halves, each matching alone.
int NerFindOneOf(const CStringW& text, const char16_t* set, int start, bool backward) {
    if (set == nullptr || *set == 0 || start < 0)
        return -1;
    const char16_t* p = text.GetString();
    const int length = text.GetLength();
    auto inSet = [set](char16_t c) {
        for (const char16_t* s = set; *s != 0; ++s) {
            if (*s == c)
                return true;
        }
        return false;
    };
    if (backward) {
        // For an empty text this starts at -1, so the loop does not run.
        for (int i = start >= length ? length - 1 : start; i >= 0; --i) {
            if (inSet(p[i]))
                return i;
        }
    } else {
        for (int i = start; i < length; ++i) {
            if (inSet(p[i]))
                return i;
        }
    }
    return -1;
}

bool NerEndsWith(const CStringW& text, const CStringW& suffix, bool matchCase) {
    const int n = suffix.GetLength();
    const int length = text.GetLength();
    if (n > length)
        return false;
    return SameAt(text.GetString() + (length - n), suffix.GetString(), n, matchCase);
}

bool NerEqualNoCaseA(const CStringA& a, const CStringA& b) {
    // The lengths are compared first; SameAt would otherwise read past the shorter string.
    return a.GetLength() == b.GetLength() && SameAt(a.GetString(), b.GetString(), a.GetLength(), false);
}

bool NerStartsWithNoCaseA(const CStringA& text, const CStringA& prefix) {
    return prefix.GetLength() <= text.GetLength() &&
           SameAt(text.GetString(), prefix.GetString(), prefix.GetLength(), false);
}

bool NerStripPrefixA(const CStringA& text, const char* prefix, CStringA& rest) {
    const int n = NerSafeStringLength(prefix);
    // With n = 0 the comparison is skipped, so a null prefix never reaches memcmp.
    if (n > text.GetLength() || (n > 0 && !SameAt(text.GetString(), prefix, n, true)))
        return false;
    // Mid makes a new string before the assignment, which is why rest may be the text itself.
    rest = text.Mid(n);
    return true;
}

CStringW NerEnclose(const CStringW& text, char16_t ch) {
    CStringW result(ch, 1);
    result += text;
    result += ch;
    return result;
}

int NerSplitString(const CStringW& text, int start, CNerList<CStringW>& parts, char16_t separator,
                   bool trim) {
    // AddTail returns null when the part could not be stored, so that part is not counted.
    return SplitWith(text, start, separator, trim,
                     [&parts](const CStringW& part) { return parts.AddTail(part) != nullptr; });
}

int NerSplitToArray(const CStringW& text, int start, CNerArray<CStringW>& parts, char16_t separator,
                    bool trim) {
    return SplitWith(text, start, separator, trim, [&parts](const CStringW& part) {
        // Success is read from the count: it grows by one only when the part was stored.
        const size_t before = parts.GetCount();
        parts.Add(part);
        return parts.GetCount() == before + 1;
    });
}

// Not an exact reverse of splitting: "", "a", "", "b" joined with a comma give "a,,b", without a
// trace of the leading empty element.
CStringW NerJoinStrings(const CNerArray<CStringW>& parts, char16_t separator) {
    CStringW result;
    for (size_t i = 0; i < parts.GetCount(); ++i) {
        if (!result.IsEmpty())
            result += separator;
        result += parts[i];
    }
    return result;
}

bool KrIsSortedOrdinal(const CNerArray<CStringW>& texts) {
    // Starts at 1 and looks back, so an empty array needs no test of its own; GetCount() - 1 would
    // wrap around there. Equal neighbours count as sorted.
    for (size_t i = 1; i < texts.GetCount(); ++i) {
        if (texts[i - 1].Compare(texts[i].GetString()) > 0)
            return false;
    }
    return true;
}

} // namespace NER
