/*
 * Checks wildcard matching in three forms: the flag-driven matcher that takes the pattern first,
 * the filter form that takes the text first, and a mask object built once and then asked about a
 * text and its length. Tables of pattern, text and expected answer drive most of the tests, and
 * one loop sends the same rows through both the mask and the filter form so that the two cannot
 * drift apart. Long inputs full of stars guard the cost of backtracking. The last test covers path
 * filters, where a match on a directory also takes in what lies below it.
 */
#include <gtest/gtest.h>

#include <string>

#include "portable/system/ner-wildcard.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

// Turns UTF-16 into UTF-8 so that a failed row can name its pattern and text in gtest's narrow
// message stream.
std::string Show(const char16_t* s) {
    return testutil::A(NerWideToUtf8(s));
}

// Rows are brace-initialised in this field order. Swapping pattern and text would still compile,
// as both have the same type, and would quietly reverse what each row asks.
struct Case {
    const char16_t* pattern;
    const char16_t* text;
    int flags;
    bool match;
};

TEST(Wildcard, Matches) {
    // Short aliases for the flag bits, which rows combine with "|". "*" against "a/b" shows the
    // effect: it fails under P, because a star then stops at "/", and matches under P | L, because
    // the star takes "a" and the rest may follow as a path below it.
    const int P = kNerFnmPathname, D = kNerFnmPeriod, L = kNerFnmLeadingDir, F = kNerFnmCaseFold,
              E = kNerFnmNoEscape, S = kNerFnmTrailingSlash;
    const Case cases[] = {
        // literals, "?" and "*"
        {u"abc", u"abc", 0, true},
        {u"abc", u"abd", 0, false},
        {u"abc", u"ab", 0, false},
        {u"ab", u"abc", 0, false},
        {u"", u"", 0, true},
        {u"", u"a", 0, false},
        {u"a?c", u"abc", 0, true},
        {u"a?c", u"ac", 0, false},
        {u"*", u"", 0, true},
        {u"a***c", u"abbbc", 0, true},
        {u"*.tmp", u"a/b.tmp", 0, true},
        {u"*.tmp", u"a/b.TMP", 0, false},
        {u"*.tmp", u"a/b.TMP", F, true},
        {u"*a", u"bab", 0, false},
        {u"*a*b", u"xaxxb", 0, true},
        // "/" and the path flag
        {u"*", u"a/b", P, false},
        {u"*", u"a/b", P | L, true},
        {u"a?b", u"a/b", P, false},
        {u"a[/]b", u"a/b", P, false},
        {u"a[/]b", u"a/b", 0, true},
        {u"*/b", u"a/b", P, true},
        {u"*/b", u"ab", P, false},
        {u"*b", u"a/b", P, false},
        {u"*b", u"a/b", 0, true},
        {u"a", u"a/b/c", L, true},
        {u"a", u"ab", L, false},
        // leading periods
        {u"*", u".x", D, false},
        {u"?x", u".x", D, false},
        {u".*", u".x", D, true},
        {u"*", u".x", 0, true},
        {u"a/*", u"a/.x", P | D, false},
        {u"a*", u"a.x", D, true},   // a period inside is no leading period
        {u"*/*", u"a/.x", D, true}, // without the path flag only the text's start counts
        // bracket sets
        {u"a[!b]c", u"abc", 0, false},
        {u"a[!b]c", u"axc", 0, true},
        {u"a[^b]c", u"abc", 0, false},
        {u"a[a-c]c", u"abc", 0, true},
        {u"a[c-e]c", u"abc", 0, false},
        // both ends belong to a range, their neighbours do not
        {u"[a-c]", u"a", 0, true},
        {u"[a-c]", u"c", 0, true},
        {u"[a-c]", u"`", 0, false},
        {u"[a-c]", u"d", 0, false},
        {u"[!a-c]", u"a", 0, false},
        {u"[!a-c]", u"c", 0, false},
        {u"[A-C]", u"c", F, true},
        {u"[x-xy]", u"x", 0, true},
        {u"a[b", u"abc", 0, false},
        {u"a[]b", u"a]b", 0, false}, // "]" first ends an empty set
        {u"a[!]b", u"axb", 0, true},
        {u"a[x-]b", u"a-b", 0, true},
        {u"a[\\]]b", u"a]b", 0, true},
        {u"a[\\]]b", u"a]b", E, false},
        {u"[A-Z]", u"q", F, true},
        {u"[a-z]", u"Q", F, true},
        {u"[a-z]", u"Q", 0, false},
        {u"[\u00e0-\u00ff]", u"\u00e9", 0, true}, // ranges by UTF-16 value
        {u"[a-c", u"", 0, false},
        // escapes
        {u"a\\*b", u"a*b", 0, true},
        {u"a\\*b", u"axb", 0, false},
        {u"a\\*b", u"a\\xb", E, true},
        {u"a\\", u"a\\", 0, true},
        // case folding touches ASCII only
        {u"\u00c9", u"\u00e9", F, false},
        {u"ABC", u"abc", F, true},
        // the trailing-slash flag
        {u"abc/", u"abc", S, true},
        {u"abc/", u"abc", 0, false},
        {u"/x", u"", S, false},
        {u"/x", u"/", S, true},
        {u"abcd", u"abc", S, false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure. The message prints
    // the flags as one combined number.
    for (const Case& c : cases)
        EXPECT_EQ(NerWildcardMatch(c.pattern, c.text, c.flags), c.match)
            << "pattern '" << Show(c.pattern) << "' text '" << Show(c.text) << "' flags " << c.flags;
}

// The order of arguments is the reverse of NerWildcardMatch: text first, then mask. No flags are
// passed, so these rows pin the built-in choices.
TEST(Wildcard, FilterForm) {
    // Holds only if ASCII case is folded and a star may run across "/": the star has to take "a/b"
    // and ".TMP" has to equal ".tmp".
    EXPECT_TRUE(NerMatchesWildcard(u"a/b.TMP", u"*.tmp"));
    // CStringW arguments work as well as the literals used above.
    EXPECT_TRUE(NerMatchesWildcard(CStringW(u"abc"), CStringW(u"a?c")));
    EXPECT_FALSE(NerMatchesWildcard(CStringW(u"abc"), CStringW(u"a[!b]c")));
    EXPECT_TRUE(NerMatchesWildcard(CStringW(u"abc"), CStringW(u"a[a-c]c")));
    // A bracket set that is not closed matches nothing here, not even when read as plain
    // characters.
    EXPECT_FALSE(NerMatchesWildcard(CStringW(u"abc"), CStringW(u"a[b")));
    // The two letters differ only in case but lie outside ASCII, so the filter form keeps them
    // apart.
    EXPECT_FALSE(NerMatchesWildcard(u"\u00e9", u"\u00c9"));
}

// A mask read once answers every name as the filters' matcher does, in each of its forms: a
// plain name, leading stars before a plain ending, and any other wildcard.
TEST(Wildcard, AMaskReadOnceAnswersAsTheMatcher) {
    // The mask comes first in a row, while the filter form called in the loop wants the text
    // first.
    const struct {
        const char16_t* mask;
        const char16_t* text;
        bool match;
    } cases[] = {
        {u"Thumbs.db", u"thumbs.DB", true},
        {u"Thumbs.db", u"Thumbs.db2", false},
        {u"Thumbs.db", u"xThumbs.db", false},
        {u"Thumbs.db", u"Thumbs.d", false},
        {u".DS_Store", u".ds_store", true},
        {u"\u00c9t\u00e9", u"\u00e9t\u00e9", false}, // ASCII letters alone are folded
        {u"", u"", true},
        {u"", u"a", false},
        {u"*._krtmp", u"a._KRTMP", true},
        {u"*._krtmp", u"._krtmp", true},
        {u"*._krtmp", u"._krtm", false},
        {u"*._krtmp", u"a._krtmp.x", false},
        {u"*._krtmp", u"a/b._krtmp", true},
        {u"***.tmp", u"x.tmp", true},
        {u"*", u"", true},
        {u"*", u"anything", true},
        {u"*a*", u"bab", true},
        {u"*a*", u"bbb", false},
        {u"a*", u"abc", true},
        {u"a*", u"bac", false},
        {u"a?c", u"aXc", true},
        {u"*.[ch]", u"x.H", true},
        {u"*.[ch]", u"x.o", false},
        {u"\\*x", u"*x", true},
        {u"\\*x", u"ax", false},
        {u"*\\]", u"a]", true},
        {u"*]", u"a]", true},
    };
    for (const auto& c : cases) {
        // The mask is read in the constructor, and the match below gets only the text.
        const NerNameMask mask(c.mask);
        // The mask takes an explicit length in UTF-16 units without the terminator, so the row
        // with the empty text passes 0.
        const int length = static_cast<int>(std::u16string(c.text).size());
        EXPECT_EQ(mask.Matches(c.text, length), c.match) << "mask '" << Show(c.mask) << "' text '" << Show(c.text) << "'";
        // The same expectation is put to the filter form. A row that passes above and fails here
        // means that the two disagree.
        EXPECT_EQ(NerMatchesWildcard(c.text, c.mask), c.match) << "matcher: mask '" << Show(c.mask) << "'";
    }
    // A null mask, a null text and a default-built mask give no match. That differs from the mask
    // u"" in the table, which does match the empty text.
    EXPECT_FALSE(NerNameMask(nullptr).Matches(u"a", 1));
    EXPECT_FALSE(NerNameMask(u"a").Matches(nullptr, 0));
    EXPECT_FALSE(NerNameMask().Matches(u"", 0));
}

TEST(Wildcard, ManyStarsStayCheap) {
    // Without memory of tried positions this walk would take about 200^12 steps.
    const std::u16string text(200, u'a');
    // The text holds no "b", so the match can fail only after the ways of placing the stars are
    // used up. This is the costly direction, in which a plain backtracking walk would not end in
    // reasonable time.
    EXPECT_FALSE(NerWildcardMatch(u"*a*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str(), 0));
    // With a closing star in place of "b" the same text matches.
    EXPECT_TRUE(NerWildcardMatch(u"*a*a*a*a*a*a*a*a*a*a*a*a*", text.c_str(), 0));
    // 300 letters followed by "/y". The path flag is not passed below, so the stars may also cross
    // the "/".
    const std::u16string path = std::u16string(300, u'x') + u"/y";
    EXPECT_FALSE(NerWildcardMatch(u"*x*x*x*x*x*x*x*x*x*x*z", path.c_str(), kNerFnmCaseFold));
    // The tail "/?" takes exactly the last two characters, "/y", and the stars share out the
    // letters before them.
    EXPECT_TRUE(NerWildcardMatch(u"*x*x*x*x*x*x*x*x*x*x*/?", path.c_str(), kNerFnmCaseFold));
}

// Path filters compare more than the whole string: "docs" takes "docs/a.txt" but not "docsx", and
// "*.tmp" takes "x.tmp/y" although that path does not end in ".tmp".
TEST(Wildcard, PathFilters) {
    struct FilterCase {
        const char16_t* path;
        const char16_t* pattern;
        bool match;
    };
    const FilterCase cases[] = {
        {u"Docs", u"docs", true},
        {u"docs/a.txt", u"docs", true},
        {u"DOCS/sub/b", u"docs", true},
        {u"docsx", u"docs", false},
        {u"doc", u"docs", false},
        {u"docs/a.txt", u"docs/", true},
        {u"\u00c9t\u00e9/x", u"\u00e9T\u00c9", true}, // plain names fold beyond ASCII
        {u"photos/2019/a.jpg", u"photos/*", true},
        {u"photos", u"photos/*", true},
        {u"photosX", u"photos/*", false},
        {u"x.tmp/y", u"*.tmp", true},
        {u"a/b.tmp", u"*.tmp", true},
        {u"a/b.tmpx", u"*.tmp", false},
        {u"Backup2019/f", u"backup*", true},
        {u"anything", u"", true},
        {u"", u"", true},
        {u"/abs/x", u"/", true},
        {u"rel/x", u"/", false},
    };
    // The path goes first and the filter second, as in the filter form of the matcher.
    for (const FilterCase& c : cases)
        EXPECT_EQ(NerPathMatchesFilter(c.path, c.pattern), c.match)
            << "path '" << Show(c.path) << "' pattern '" << Show(c.pattern) << "'";
}

} // namespace
