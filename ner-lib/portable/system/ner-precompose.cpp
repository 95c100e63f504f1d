/*
 * Folds a character and the mark after it into the one character that stands for both, in a single
 * pass from left to right. The mark set decides whether a character is tried at all; the pair
 * lookup then computes Hangul syllables by arithmetic and finds other pairs in the generated
 * tables. A result of 0 means that the two do not compose.
 */
#include "portable/system/ner-precompose.h"

#include <algorithm>

#include "portable/system/ner-precompose-tables.h"

namespace NER {

namespace {

constexpr char16_t kHangulBase = 0xAC00;
constexpr char16_t kHangulLast = 0xD7A3;
constexpr char16_t kLeadFirst = 0x1100;
constexpr char16_t kLeadLast = 0x1112;
constexpr char16_t kVowelFirst = 0x1161;
constexpr char16_t kVowelLast = 0x1175;
constexpr char16_t kTrailBefore = 0x11A7; // the final consonants start one after it
constexpr char16_t kTrailLast = 0x11C2;
constexpr int kVowelCount = 21;
constexpr int kTrailCount = 28;

// Expects b between kVowelFirst and kTrailLast. Lead 0x1112 and vowel 0x1161 give 0xAC00 + (18 *
// 21 + 0) * 28 = 0xD558; 0x11AB then adds 4 for 0xD55C. An offset that is no multiple of 28
// already holds a final consonant and takes no second one.
char16_t ComposeHangul(char16_t a, char16_t b) {
    if (b <= kVowelLast)
        return a >= kLeadFirst && a <= kLeadLast
                   ? static_cast<char16_t>(kHangulBase +
                                           ((a - kLeadFirst) * kVowelCount + (b - kVowelFirst)) * kTrailCount)
                   : 0;
    if (b > kTrailBefore && a >= kHangulBase && a <= kHangulLast)
        return (a - kHangulBase) % kTrailCount == 0 ? static_cast<char16_t>(a + (b - kTrailBefore)) : 0;
    return 0;
}

} // namespace

bool NerIsCombiningMark(char16_t c) {
    const unsigned block = precompose::kMarkSet[c >> 8];
    if (block == 0 || block == 255)
        return block == 255;
    const unsigned char* bitmap = precompose::kMarkSet + 256 + (block - 1) * 32;
    return (bitmap[(c & 0xFF) / 8] >> (c & 7)) & 1;
}

char16_t NerComposePair(char16_t first, char16_t second) {
    if (second >= kVowelFirst && second <= kTrailLast)
        return ComposeHangul(first, second);
    // Both binary searches rely on the tables' order: kSecondChars ascending by second, and each
    // run of kPairs ascending by first.
    const auto* seconds = std::begin(precompose::kSecondChars);
    const auto* secondsEnd = std::end(precompose::kSecondChars);
    const auto* run =
        std::lower_bound(seconds, secondsEnd, second,
                         [](const precompose::SecondChar& s, char16_t c) { return s.second < c; });
    if (run == secondsEnd || run->second != second)
        return 0;
    const auto* pairs = precompose::kPairs + run->start;
    const auto* pairsEnd = pairs + run->count;
    const auto* pair = std::lower_bound(
        pairs, pairsEnd, first, [](const precompose::ComposedPair& p, char16_t c) { return p.first < c; });
    return pair != pairsEnd && pair->first == first ? pair->composite : 0;
}

CStringW NerPrecomposeText(const CStringW& text) {
    const int length = text.GetLength();
    CStringW result;
    if (length == 0)
        return result;
    char16_t* out = result.GetBuffer(length + 1);
    int written = 0;
    out[written++] = text[0];
    for (int i = 1; i < length; ++i) {
        const char16_t c = text[i];
        const char16_t composite = NerIsCombiningMark(c) ? NerComposePair(out[written - 1], c) : 0;
        // Overwriting the last character lets the next mark compose with the result, so several
        // marks can fold into one.
        if (composite != 0)
            out[written - 1] = composite;
        else
            out[written++] = c;
    }
    result.ReleaseBuffer(written);
    return result;
}

} // namespace NER
