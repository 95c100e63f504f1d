#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "portable/system/ner-precompose.h"
#include "portable/tests/support/python_oracle.h"

using namespace NER;

namespace {

CStringW Text(std::u16string s) {
    return CStringW(s.c_str());
}

std::u16string Plain(const CStringW& s) {
    return std::u16string(s.GetString(), s.GetLength());
}

struct PrecomposeCase {
    const char* name;
    std::u16string in;
    std::u16string out;
};

const PrecomposeCase kCases[] = {
    {"ring above", u"\u0041\u030A", u"\u00C5"},
    {"diaeresis", u"\u0061\u0308", u"\u00E4"},
    {"Hangul lead and vowel", u"\u1100\u1161", u"\uAC00"},
    {"Hangul syllable and final", u"\uAC00\u11A8", u"\uAC01"},
    {"Hangul syllable with a final takes no second", u"\uAC01\u11A8", u"\uAC01\u11A8"},
    {"leading mark kept", u"\u0301abc", u"\u0301abc"},
    {"no marks", u"plain name.txt", u"plain name.txt"},
    {"empty", u"", u""},
    {"repeated against the growing character", u"\u0065\u0302\u0301", u"\u1EBF"},
    {"marks not reordered", u"\u0065\u0301\u0302", u"\u00E9\u0302"},
    {"inside a name", u"Re\u0301sume\u0301.doc", u"R\u00E9sum\u00E9.doc"},
};

TEST(PrecomposeTest, ComposesAsSpecifiedCases) {
    for (const auto& c : kCases) {
        const CStringW out = NerPrecomposeText(Text(c.in));
        EXPECT_EQ(Plain(out), c.out) << c.name;
        EXPECT_EQ(out.GetLength(), static_cast<int>(c.out.size())) << c.name;
    }
}

TEST(PrecomposeTest, NothingBelowU0300IsAMark) {
    for (char32_t c = 0; c < 0x300; ++c)
        EXPECT_FALSE(NerIsCombiningMark(static_cast<char16_t>(c))) << std::hex << static_cast<unsigned>(c);
    EXPECT_TRUE(NerIsCombiningMark(0x0300));
    EXPECT_TRUE(NerIsCombiningMark(0x06DD));
    EXPECT_TRUE(NerIsCombiningMark(0x1161));
    EXPECT_TRUE(NerIsCombiningMark(0x11C2));
    EXPECT_FALSE(NerIsCombiningMark(0x11C3));
}

// Python's own Unicode 3.2 normalizer as the oracle, independent of the tables. One line per
// BMP character b: whether it is in the mark set by its category, then every "a:composite" for
// which NFC turns a, b into one character (a canonical decomposition, a Hangul lead with a
// vowel, or a syllable without final with a final).
const char kOracle[] = R"(
import sys, unicodedata
u = unicodedata.ucd_3_2_0
extra = set([0x06DD] + list(range(0x1161, 0x1176)) + list(range(0x11A8, 0x11C3)))
cands = []
for c in range(0x10000):
    d = u.decomposition(chr(c))
    if d and not d.startswith('<'):
        p = [int(x, 16) for x in d.split()]
        if len(p) == 2 and max(p) <= 0xFFFF:
            cands.append(p)
cands += [[l, v] for l in range(0x1100, 0x1113) for v in range(0x1161, 0x1176)]
cands += [[s, t] for s in range(0xAC00, 0xD7A4, 28) for t in range(0x11A8, 0x11C3)]
by_second = {}
for a, b in cands:
    n = u.normalize('NFC', chr(a) + chr(b))
    if len(n) == 1:
        by_second.setdefault(b, []).append('%x:%x' % (a, ord(n)))
for line in open(sys.argv[1]):
    b = int(line, 16)
    mark = b >= 0x300 and (u.category(chr(b)) in ('Mn', 'Mc', 'Me') or b in extra)
    print(' '.join(['1' if mark else '0'] + by_second.get(b, [])))
)";

TEST(PrecomposeTest, TablesAgreeWithPythonsUnicode32Normalizer) {
    std::vector<std::string> lines;
    for (unsigned c = 0; c < 0x10000; ++c) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", c);
        lines.push_back(hex);
    }
    const std::vector<std::string> answers = oracle::Run(kOracle, lines);
    ASSERT_EQ(answers.size(), lines.size());

    size_t marks = 0, expectedPairs = 0, composed = 0;
    std::set<char16_t> firsts;
    std::vector<char16_t> others;
    std::vector<char16_t> want(0x10000, 0); // by first character, for the second one at hand
    for (unsigned b = 0; b < 0x10000; ++b) {
        const auto second = static_cast<char16_t>(b);
        const std::vector<std::string> fields = oracle::Fields(answers[b]);
        const bool mark = fields[0] == "1";
        marks += mark;
        ASSERT_EQ(NerIsCombiningMark(second), mark) << std::hex << b;
        std::vector<char16_t> expected;
        for (size_t i = 1; i < fields.size(); ++i) {
            unsigned a = 0, c = 0;
            ASSERT_EQ(std::sscanf(fields[i].c_str(), "%x:%x", &a, &c), 2) << fields[i];
            ASSERT_LT(a, 0x10000u);
            want[a] = static_cast<char16_t>(c);
            expected.push_back(static_cast<char16_t>(a));
            if (a < 0x1100 || a > 0xD7A3)
                firsts.insert(static_cast<char16_t>(a));
        }
        expectedPairs += expected.size();
        if (!mark && expected.empty()) {
            others.push_back(second);
            continue;
        }
        // Every first character against this second one: exactly what NFC composes.
        for (unsigned a = 0; a < 0x10000; ++a) {
            const char16_t got = NerComposePair(static_cast<char16_t>(a), second);
            ASSERT_EQ(got, want[a]) << std::hex << a << " + " << b;
            composed += got != 0;
        }
        for (char16_t a : expected)
            want[a] = 0;
    }
    EXPECT_EQ(marks, 672u);
    EXPECT_EQ(composed, expectedPairs);
    // A character that is neither a mark nor a second character composes with nothing.
    for (char16_t b : others)
        for (char16_t a : firsts)
            ASSERT_EQ(NerComposePair(a, b), 0)
                << std::hex << static_cast<unsigned>(a) << " + " << static_cast<unsigned>(b);
}

} // namespace
