// Operations on existing text: search, substrings, comparison, changes in place, and the
// library's string utilities.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "portable/tests/support/string_test_util.h"

using namespace kr_string_test;

namespace {

template <class S>
class StringOps : public ::testing::Test {
public:
    using T = typename S::XCHAR;
    // Pass n for a text with a zero inside, such as "a \0b" with 4; without it the literal's
    // terminator decides the length.
    static std::basic_string<T> L(const char* s, size_t n = std::string::npos) { return Txt<T>(s, n); }
    // Going through unsigned char keeps the value of a high byte: '\xE9' becomes 0x00E9 as a wide
    // character. A direct cast from a signed char would give 0xFFE9.
    static T C(char c) { return static_cast<T>(static_cast<unsigned char>(c)); }
};
TYPED_TEST_SUITE(StringOps, StringTypes, StringTypeNames);

// ---- search --------------------------------------------------------------------------------

TYPED_TEST(StringOps, Find) {
    struct Case {
        const char* text;
        const char* sub; // null: a null pointer
        int start;
        int result;
    };
    // An empty search text is found at the start position itself, up to and including the end: in
    // "abc" start 3 gives 3 and start 4 gives -1. A null pointer gives -1, and so does a negative
    // start, which is not clamped to 0.
    const Case cases[] = {
        {"abc", "", 3, 3},    {"abc", "", 4, -1},     {"abc", "", 0, 0},      {"abc", "c", 3, -1},
        {"abc", "c", 2, 2},   {"abcabc", "bc", 2, 4}, {"abc", "abcd", 0, -1}, {"abc", nullptr, 0, -1},
        {"abc", "a", -1, -1}, {"", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << " / " << (c.sub ? c.sub : "null") << " @" << c.start);
        TypeParam s = Str<TypeParam>(c.text);
        auto sub = TestFixture::L(c.sub ? c.sub : "");
        EXPECT_EQ(s.Find(c.sub ? sub.c_str() : nullptr, c.start), c.result);
    }
}

TYPED_TEST(StringOps, FindCharReverseFindAndFindOneOf) {
    TypeParam s = Str<TypeParam>("abc");
    struct Case {
        char ch;
        int start;
        int result;
    };
    for (Case c : {Case{'c', 3, -1}, Case{'c', 0, 2}, Case{'c', 2, 2}, Case{'a', 1, -1}, Case{'a', -1, -1},
                   Case{'q', 0, -1}})
        EXPECT_EQ(s.FindChar(TestFixture::C(c.ch), c.start), c.result) << c.ch << c.start;

    TypeParam z = Str<TypeParam>("a\0b\0b", 5); // characters behind an embedded zero are found
    // The five characters are a, zero, b, zero, b. The search goes by length and not by
    // terminator, so the first b is at 2, the next zero from there at 3 and the last b at 4.
    EXPECT_EQ(z.FindChar(TestFixture::C('b')), 2);
    EXPECT_EQ(z.FindChar(0, 2), 3);
    EXPECT_EQ(z.ReverseFind(TestFixture::C('b')), 4);
    EXPECT_EQ(z.ReverseFind(TestFixture::C('a')), 0);
    EXPECT_EQ(z.ReverseFind(TestFixture::C('q')), -1);
    // The terminator is not part of the text, so looking for a zero in an empty string finds
    // nothing.
    EXPECT_EQ(TypeParam().ReverseFind(0), -1);

    TypeParam p = Str<TypeParam>("a/b.c[d");
    struct SetCase {
        const char* set;
        int start;
        int result;
    };
    // The text has 7 characters, so start 7 is its end and 8 lies beyond; both give -1, as does a
    // negative start. From 2 the nearest member of "./[" is the dot at 3.
    for (SetCase c : {SetCase{"./[", 0, 1}, SetCase{"./[", 2, 3}, SetCase{"[", 0, 5}, SetCase{"xyz", 0, -1},
                      SetCase{"", 0, -1}, SetCase{"/", 7, -1}, SetCase{"/", 8, -1}, SetCase{"/", -1, -1}})
        EXPECT_EQ(p.FindOneOf(TestFixture::L(c.set).c_str(), c.start), c.result) << c.set << c.start;
    EXPECT_EQ(p.FindOneOf(nullptr), -1);
}

// ---- substrings ----------------------------------------------------------------------------

TYPED_TEST(StringOps, MidLeftRightClampAndShareWholeResults) {
    TypeParam s = Str<TypeParam>("abc");
    struct Case {
        const char* what;
        TypeParam result;
        const char* text;
        // True where the result must use the very block of s. That holds for the rows that select
        // the whole text; a shorter part cannot share, since its length and terminator differ.
        bool shares;
    };
    // A negative index becomes 0 without shortening the count, so Mid(-2,2) is "ab". For
    // Mid(1,INT_MAX) the count has to be limited before it is added to the index, as 1 + INT_MAX
    // overflows an int.
    const Case cases[] = {
        {"Mid(1,5)", s.Mid(1, 5), "bc", false}, {"Mid(5,1)", s.Mid(5, 1), "", false},
        {"Mid(0,3)", s.Mid(0, 3), "abc", true}, {"Mid(-2,2)", s.Mid(-2, 2), "ab", false},
        {"Mid(1,-1)", s.Mid(1, -1), "", false}, {"Mid(1,INT_MAX)", s.Mid(1, INT_MAX), "bc", false},
        {"Mid(1)", s.Mid(1), "bc", false},      {"Mid(-1)", s.Mid(-1), "abc", true},
        {"Mid(9)", s.Mid(9), "", false},        {"Left(-1)", s.Left(-1), "", false},
        {"Left(2)", s.Left(2), "ab", false},    {"Left(3)", s.Left(3), "abc", true},
        {"Left(10)", s.Left(10), "abc", true},  {"Right(-1)", s.Right(-1), "", false},
        {"Right(2)", s.Right(2), "bc", false},  {"Right(3)", s.Right(3), "abc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Text(c.result), TestFixture::L(c.text));
        EXPECT_EQ(c.result.GetHeader() == s.GetHeader(), c.shares);
        EXPECT_EQ(c.result.GetString()[c.result.GetLength()], 0);
    }
}

TYPED_TEST(StringOps, Spans) {
    TypeParam s = Str<TypeParam>("aabxa");
    // A span ends at the first character outside the set: x stops the run after "aab", and the a
    // behind it is not picked up.
    EXPECT_EQ(Text(s.SpanIncluding(TestFixture::L("ab").c_str())), TestFixture::L("aab"));
    EXPECT_EQ(Text(s.SpanIncluding(TestFixture::L("x").c_str())), TestFixture::L(""));
    EXPECT_EQ(Text(s.SpanExcluding(TestFixture::L("x").c_str())), TestFixture::L("aab"));
    EXPECT_EQ(Text(s.SpanExcluding(TestFixture::L("q").c_str())), TestFixture::L("aabxa"));
    struct Case {
        bool including;
        int line;
    };
    for (Case c : {Case{true, 2954}, Case{false, 2964}}) {
        ReportRecorder rec;
        TypeParam r = c.including ? s.SpanIncluding(nullptr) : s.SpanExcluding(nullptr);
        EXPECT_TRUE(rec.Single(c.line, E_INVALIDARG, 0));
        EXPECT_TRUE(r.IsEmpty());
    }
}

TYPED_TEST(StringOps, TokenizeWalksTokensAndEndsWithMinusOne) {
    struct Step {
        const char* token;
        int start;
    };
    struct Case {
        const char* text;
        const char* set; // null: a null pointer
        int start;
        std::vector<Step> steps;
    };
    // In "a,,b" the first call returns "a" and sets start to 2, one past the comma that ended the
    // token. The second skips the comma at 2, returns "b" and sets 5, one past the length of 4.
    // The third finds no text there, returns an empty token and sets -1.
    const Case cases[] = {
        {"a,,b", ",", 0, {{"a", 2}, {"b", 5}, {"", -1}}},
        {",,a,", ",", 0, {{"a", 4}, {"", -1}}},
        {"a b;c", " ;", 0, {{"a", 2}, {"b", 4}, {"c", 6}, {"", -1}}},
        {",,,", ",", 0, {{"", -1}}},
        {"abc", ",", 3, {{"", -1}}},
        {"abc", ",", 7, {{"", -1}}},
        // Without delimiters the rest is returned and the start stays.
        {"abc", "", 1, {{"bc", 1}, {"bc", 1}}},
        {"abc", nullptr, 0, {{"abc", 0}}},
        {"abc", "", 3, {{"", -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << " / " << (c.set ? c.set : "null"));
        TypeParam s = Str<TypeParam>(c.text);
        auto set = TestFixture::L(c.set ? c.set : "");
        int start = c.start;
        for (const auto& step : c.steps) {
            // start goes in by reference and carries the position to the next call. With an empty
            // or null set it does not move while text is left, so a loop that waits for -1 would
            // not end.
            TypeParam token = s.Tokenize(c.set ? set.c_str() : nullptr, start);
            EXPECT_EQ(Text(token), TestFixture::L(step.token));
            EXPECT_EQ(start, step.start);
        }
    }
}

TYPED_TEST(StringOps, TokenizeReportsANegativeStart) {
    TypeParam s = Str<TypeParam>("a,b");
    int start = -3;
    ReportRecorder rec;
    TypeParam token = s.Tokenize(TestFixture::L(",").c_str(), start);
    EXPECT_TRUE(rec.Single(2520, E_INVALIDARG, 0));
    // Any negative start is turned into -1 and reported, even the -1 that a finished walk leaves
    // behind. A caller therefore has to test start before calling again.
    EXPECT_EQ(start, -1);
    EXPECT_TRUE(token.IsEmpty());
    rec.Clear();
    s.Tokenize(TestFixture::L(",").c_str(), start); // -1 ends tokenising, and is reported again
    EXPECT_TRUE(rec.Single(2520, E_INVALIDARG, 0));
}

// ---- comparison ----------------------------------------------------------------------------

TYPED_TEST(StringOps, EqualityAndOrder) {
    TypeParam abc = Str<TypeParam>("abc");
    EXPECT_TRUE(abc == TestFixture::L("abc").c_str());
    EXPECT_TRUE(TestFixture::L("abc").c_str() == abc);
    EXPECT_TRUE(abc != TestFixture::L("abd").c_str());
    EXPECT_TRUE(abc != TestFixture::L("ab").c_str());
    EXPECT_TRUE(abc == Str<TypeParam>("abc"));
    EXPECT_TRUE(abc != Str<TypeParam>("abcd"));
    // A null pointer compares like an empty text.
    EXPECT_TRUE(TypeParam() == nullptr);
    // Strings compare every character, also behind an embedded zero.
    EXPECT_TRUE(Str<TypeParam>("a\0b", 3) != Str<TypeParam>("a\0c", 3));
    EXPECT_TRUE(Str<TypeParam>("a\0b", 3) == Str<TypeParam>("a\0b", 3));

    EXPECT_EQ(Str<TypeParam>("ABC").CompareNoCase(TestFixture::L("abc").c_str()), 0);
    EXPECT_LT(Str<TypeParam>("a").CompareNoCase(TestFixture::L("B").c_str()), 0);
    EXPECT_GT(Str<TypeParam>("b").CompareNoCase(TestFixture::L("A").c_str()), 0);
    // Compare goes by character value, so "a" (0x61) is above "B" (0x42). CompareNoCase folds the
    // case first and gives the opposite order for the same pair.
    EXPECT_GT(Str<TypeParam>("a").Compare(TestFixture::L("B").c_str()), 0);
}

TYPED_TEST(StringOps, PrefixAndSuffixTests) {
    TypeParam s = Str<TypeParam>("Service-Name");
    struct Case {
        const char* affix;
        bool starts, startsNoCase, ends, endsNoCase;
    };
    const Case cases[] = {
        {"", true, true, true, true},
        {"Service", true, true, false, false},
        {"service", false, true, false, false},
        {"Name", false, false, true, true},
        {"NAME", false, false, false, true},
        {"Service-Name", true, true, true, true},
        {"Service-Name-Long", false, false, false, false},
        {"x", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.affix);
        auto cstr = TestFixture::L(c.affix);
        // The same affix is passed as a string object and as a pointer, so overloads that disagree
        // fail in the same row.
        TypeParam str = Str<TypeParam>(c.affix);
        EXPECT_EQ(s.StartsWith(cstr.c_str()), c.starts);
        EXPECT_EQ(s.StartsWith(str), c.starts);
        EXPECT_EQ(s.StartsWithNoCase(str), c.startsNoCase);
        EXPECT_EQ(s.StartsWithNoCase(cstr.c_str()), c.startsNoCase);
        EXPECT_EQ(s.EndsWith(str), c.ends);
        EXPECT_EQ(s.EndsWith(cstr.c_str()), c.ends);
        EXPECT_EQ(s.EndsWithNoCase(str), c.endsNoCase);
        EXPECT_EQ(s.EndsWithNoCase(cstr.c_str()), c.endsNoCase);
    }
    // The cast selects the pointer overload, as a bare nullptr could also convert to a string
    // object. Null counts as the empty prefix, which any text starts with.
    EXPECT_TRUE(s.StartsWith(static_cast<const typename TestFixture::T*>(nullptr)));
    EXPECT_FALSE(TypeParam().StartsWith(TestFixture::L("a").c_str()));
}

TEST(StringCompareWide, StartsWithNoCaseFoldsOnlyAsciiWhileEndsWithNoCaseUsesTheCaseTable) {
    CStringW text(u"\u00E9cole");
    CStringW prefix(u"\u00C9COLE");
    // StartsWithNoCase folds A to Z only, so U+00E9 and U+00C9 count as different letters.
    // EndsWithNoCase finds the pair in the case table, and here its suffix is the whole text.
    // Exchanging one way of folding for the other changes results outside ASCII.
    EXPECT_FALSE(text.StartsWithNoCase(prefix));
    EXPECT_TRUE(text.EndsWithNoCase(prefix));
    EXPECT_TRUE(text.StartsWithNoCase(CStringW(u"\u00E9COLE")));
    EXPECT_EQ(text.CompareNoCase(prefix), 0);
}

// ---- changes in place ----------------------------------------------------------------------

TYPED_TEST(StringOps, SetAtReportsIndexesOutsideTheText) {
    TypeParam s = Str<TypeParam>("abc");
    // Index 3 is the terminator slot of "abc" and already out of range. Unlike Insert and Delete,
    // SetAt does not clamp: it reports the index and leaves the text alone.
    for (int bad : {-1, 3, 100}) {
        ReportRecorder rec;
        s.SetAt(bad, TestFixture::C('x'));
        EXPECT_TRUE(rec.Single(897, E_INVALIDARG, 0)) << bad;
        EXPECT_EQ(Text(s), TestFixture::L("abc"));
    }
    s.SetAt(2, TestFixture::C('x'));
    EXPECT_EQ(Text(s), TestFixture::L("abx"));
}

TYPED_TEST(StringOps, InsertClampsTheIndex) {
    struct Case {
        int index;
        const char* insert; // one character when it has length 1
        const char* result;
        int returned;
    };
    const Case cases[] = {
        {-5, "x", "xabc", 4},   {100, "x", "abcx", 4}, {1, "x", "axbc", 4},     {3, "x", "abcx", 4},
        {-5, "xy", "xyabc", 5}, {2, "xy", "abxyc", 5}, {100, "xy", "abcxy", 5}, {1, "", "abc", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.index << " " << c.insert);
        // Each row runs on a private block and then on a shared one, where the insert has to copy
        // before it moves characters.
        for (bool shared : {false, true}) {
            TypeParam s = Str<TypeParam>("abc");
            TypeParam other = shared ? s : TypeParam();
            int n = std::string(c.insert).size() == 1 ? s.Insert(c.index, TestFixture::C(c.insert[0]))
                                                      : s.Insert(c.index, TestFixture::L(c.insert).c_str());
            EXPECT_EQ(n, c.returned);
            EXPECT_EQ(Text(s), TestFixture::L(c.result));
            if (shared) {
                EXPECT_EQ(Text(other), TestFixture::L("abc"));
            }
        }
    }
    TypeParam s = Str<TypeParam>("abc");
    EXPECT_EQ(s.Insert(1, nullptr), 3);
    // The argument points into the block that is about to change. Growing the block or opening the
    // gap could spoil the source, so it has to be read as it was before: a, then abc, then bc.
    EXPECT_EQ(s.Insert(1, s.GetString()), 6); // its own text
    EXPECT_EQ(Text(s), TestFixture::L("aabcbc"));
}

TYPED_TEST(StringOps, DeleteClampsIndexAndCount) {
    struct Case {
        const char* text;
        int index, count;
        const char* result;
        int returned;
    };
    // A negative index counts as 0 with the count unchanged, so -1 and 2 remove "ab". An index
    // behind the text or a count below 1 removes nothing. 1 + INT_MAX would overflow, so the count
    // has to be cut to the 3 characters left before the two are added.
    const Case cases[] = {
        {"abcd", 1, 100, "a", 1},  {"abcd", 9, 1, "abcd", 4},    {"abcd", -1, 2, "cd", 2},
        {"abcd", 1, 0, "abcd", 4}, {"abcd", 1, -3, "abcd", 4},   {"abcd", 3, 1, "abc", 3},
        {"abcd", 0, 4, "", 0},     {"abcd", 1, INT_MAX, "a", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.index << "," << c.count);
        TypeParam s = Str<TypeParam>(c.text);
        EXPECT_EQ(s.Delete(c.index, c.count), c.returned);
        EXPECT_EQ(Text(s), TestFixture::L(c.result));
    }
    TypeParam s = Str<TypeParam>("abc");
    EXPECT_EQ(s.Delete(1), 2);
    EXPECT_EQ(Text(s), TestFixture::L("ac"));
}

TYPED_TEST(StringOps, ReplaceEveryOccurrenceWithoutRescanning) {
    struct Case {
        const char* text;
        size_t textLen;
        const char* from; // null: a null pointer
        const char* to;   // null: a null pointer
        int count;
        const char* result;
        size_t resultLen;
    };
    // Inserted text is not searched again: in "aba", a replaced by ba gives ba, b, ba, and "aaaa"
    // with aa replaced by a stops at "aa". A null replacement deletes the match; a null or empty
    // search text matches nothing. Matches are found behind an embedded zero but not across it, so
    // "xa\0ax" holds "ax" once.
    const Case cases[] = {
        {"aaa", 3, "a", "aa", 3, "aaaaaa", 6},
        {"aaa", 3, "", "x", 0, "aaa", 3},
        {"aaa", 3, nullptr, "x", 0, "aaa", 3},
        {"abcabc", 6, "b", nullptr, 2, "acac", 4},
        {"abcabc", 6, "bc", "", 2, "aa", 2},
        {"aba", 3, "a", "ba", 2, "babba", 5},
        {"aaaa", 4, "aa", "a", 2, "aa", 2},
        {"abc", 3, "x", "y", 0, "abc", 3},
        {"a\0a\0aa", 6, "a", "bb", 4, "bb\0bb\0bbbb", 10},
        {"xa\0ax", 5, "ax", "-", 1, "xa\0-", 4},
        {"abab", 4, "ab", "abab", 2, "abababab", 8},
        {"path/%1/%1", 10, "%1", "value", 2, "path/value/value", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << Show(Str<TypeParam>(c.text, c.textLen)));
        TypeParam s = Str<TypeParam>(c.text, c.textLen);
        TypeParam before = s;
        auto from = TestFixture::L(c.from ? c.from : "");
        auto to = TestFixture::L(c.to ? c.to : "");
        EXPECT_EQ(s.Replace(c.from ? from.c_str() : nullptr, c.to ? to.c_str() : nullptr), c.count);
        EXPECT_EQ(Text(s), TestFixture::L(c.result, c.resultLen));
        EXPECT_EQ(Text(before), TestFixture::L(c.text, c.textLen)); // the shared copy is untouched
    }
}

TYPED_TEST(StringOps, ReplaceAllocatesOnceAndAcceptsItsOwnText) {
    using T = typename TestFixture::T;
    std::basic_string<T> text;
    for (int i = 0; i < 3000; ++i)
        text += TestFixture::L("x\"");
    TypeParam s(text.c_str());
    // Lets one allocation through and fails the next. The 3000 quotes turn 6000 characters into
    // 9000, so Replace has to know the final length before it asks for a block; growing in steps
    // would run into the failure.
    NER::NerStringFailAllocationsForTest(1, 1); // a second allocation would fail the call
    EXPECT_EQ(s.Replace(TestFixture::L("\"").c_str(), TestFixture::L("\\\"").c_str()), 3000);
    // The armed failure was not used up, so it has to be switched off here or it would strike a
    // later allocation.
    NER::NerStringFailAllocationsForTest(0);
    EXPECT_EQ(s.GetLength(), 9000);
    EXPECT_EQ(Text(s.Left(6)), TestFixture::L("x\\\"x\\\""));

    TypeParam t = Str<TypeParam>("abcabc");
    // Both arguments point into t's own block: the search text is its last three characters, the
    // replacement is all six. Two matches make 12 characters, and both arguments have to be read
    // before that memory is overwritten or freed.
    EXPECT_EQ(t.Replace(t.GetString() + 3, t.GetString()), 2); // "abc" by "abcabc"
    EXPECT_EQ(Text(t), TestFixture::L("abcabcabcabc"));
    TypeParam u = Str<TypeParam>("ab-ab");
    EXPECT_EQ(u.Replace(TestFixture::L("ab").c_str(), u.GetString()), 2);
    EXPECT_EQ(Text(u), TestFixture::L("ab-ab-ab-ab"));
}

TYPED_TEST(StringOps, ReplaceCharAndRemove) {
    TypeParam s = Str<TypeParam>("a.b.c");
    TypeParam shared = s;
    EXPECT_EQ(s.ReplaceChar(TestFixture::C('.'), TestFixture::C('/')), 2);
    EXPECT_EQ(Text(s), TestFixture::L("a/b/c"));
    EXPECT_EQ(Text(shared), TestFixture::L("a.b.c"));
    // The character occurs twice, but replacing it by itself changes nothing and counts as 0.
    EXPECT_EQ(s.ReplaceChar(TestFixture::C('/'), TestFixture::C('/')), 0);
    EXPECT_EQ(s.ReplaceChar(TestFixture::C('q'), TestFixture::C('/')), 0);
    EXPECT_EQ(TypeParam().ReplaceChar(TestFixture::C('a'), TestFixture::C('b')), 0);

    TypeParam r = Str<TypeParam>("\\a\\b\\");
    TypeParam r2 = r;
    EXPECT_EQ(r.Remove(TestFixture::C('\\')), 3);
    EXPECT_EQ(Text(r), TestFixture::L("ab"));
    EXPECT_EQ(Text(r2), TestFixture::L("\\a\\b\\"));
    EXPECT_EQ(r.Remove(TestFixture::C('\\')), 0);
    // Shares the block of r, so equal headers below show that Remove without a match made no copy.
    TypeParam untouched = r;
    r.Remove(TestFixture::C('q'));
    EXPECT_EQ(r.GetHeader(), untouched.GetHeader());
}

TYPED_TEST(StringOps, TrimmingWhiteSpaceAndCharacters) {
    struct Case {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    };
    const Case cases[] = {
        {"  ab c \t\r\n", "ab c \t\r\n", "  ab c", "ab c"},
        {"abc", "abc", "abc", "abc"},
        {" \v\f ", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The three strings start on one block, so a trim that worked on shared memory would also
        // spoil the results of the other two.
        TypeParam l = Str<TypeParam>(c.text), r = l, b = l;
        EXPECT_EQ(Text(l.TrimLeft()), TestFixture::L(c.left));
        EXPECT_EQ(Text(r.TrimRight()), TestFixture::L(c.right));
        EXPECT_EQ(Text(b.Trim()), TestFixture::L(c.both));
    }
    // Nothing to trim: not even unshared.
    TypeParam s = Str<TypeParam>("abc");
    TypeParam other = s;
    s.TrimLeft();
    s.TrimRight();
    EXPECT_EQ(s.GetHeader(), other.GetHeader());
    // A zero inside the text is no white space: the run behind it is trimmed, the text before it kept.
    TypeParam z = Str<TypeParam>("a \0b  ", 6);
    z.TrimRight();
    EXPECT_EQ(Text(z), TestFixture::L("a \0b", 4));

    TypeParam zeros = Str<TypeParam>("000120");
    // The trims change zeros itself and return it, so these lines build on each other: 120, 12, 1
    // and then the empty text.
    EXPECT_EQ(Text(zeros.TrimLeft(TestFixture::C('0'))), TestFixture::L("120"));
    EXPECT_EQ(Text(zeros.TrimRight(TestFixture::C('0'))), TestFixture::L("12"));
    EXPECT_EQ(Text(zeros.TrimRight(TestFixture::C('2')).TrimRight(TestFixture::C('1'))), TestFixture::L(""));
}

TEST(StringTrimWidths, NarrowKeepsHighBytesWideRemovesUnicodeSpaces) {
    CStringA a(" \xA0text\xA0");
    a.Trim();
    EXPECT_EQ(Text(a), "\xA0text\xA0");
    // C2 A0 is the no-break space in UTF-8. Trimming 0xA0 as a single byte would leave a lone C2,
    // an incomplete sequence, so the byte stays even at the edge of the text.
    CStringA utf8("x\xC2\xA0");
    utf8.TrimRight();
    EXPECT_EQ(Text(utf8), "x\xC2\xA0"); // a multi-byte sequence is never cut

    // The wide set is the library's own. It contains U+FEFF and U+200B, which Unicode does not
    // class as white space, and leaves out U+0085 and U+2028, which it does. A general white-space
    // test is therefore no replacement for it.
    CStringW w(u"\u3000\uFEFFtext\u00A0\u3000\u200B");
    w.Trim();
    EXPECT_EQ(Text(w), u"text");
    CStringW keep(u"text\u0085\u2028");
    keep.TrimRight();
    EXPECT_EQ(Text(keep), u"text\u0085\u2028");
}

TEST(StringCaseWidths, WideUsesTheCaseTablesNarrowFoldsAsciiOnly) {
    // These results pin the contents of the case tables: U+0130 stays as it is both ways, U+10A0
    // becomes U+10D0 in lower case, and U+00B5 below has no upper case, although Unicode maps it
    // to U+039C. Folding by another table would fail here.
    CStringW w(u"Ab\u00C9\u0130\u0391\u10A0z");
    CStringW lower = w, upper = w;
    lower.MakeLower();
    upper.MakeUpper();
    EXPECT_EQ(Text(lower), u"ab\u00E9\u0130\u03B1\u10D0z");
    EXPECT_EQ(Text(upper), u"AB\u00C9\u0130\u0391\u10A0Z");
    EXPECT_EQ(Text(CStringW(u"\u00FF\u00B5").MakeUpper()), u"\u0178\u00B5");

    CStringA a("Ab\xC9\xE9z");
    CStringA al = a, au = a;
    al.MakeLower();
    au.MakeUpper();
    EXPECT_EQ(Text(al), "ab\xC9\xE9z");
    EXPECT_EQ(Text(au), "AB\xC9\xE9Z");
    // Nothing to change: the block stays shared.
    CStringA done("abc");
    CStringA copy = done;
    done.MakeLower();
    EXPECT_EQ(done.GetHeader(), copy.GetHeader());
}

// ---- utilities -----------------------------------------------------------------------------

TYPED_TEST(StringOps, SplitPrefixAndSuffix) {
    struct Case {
        const char* text;
        char ch;
        bool found;
        const char* before;
        const char* after;
        const char* suffix;
    };
    // The split and the prefix cut at the first occurrence, the suffix at the last: "a=b=c" gives
    // a, b=c and c. Without the character, before, prefix and suffix are the whole text, after is
    // empty and the split returns false.
    const Case cases[] = {
        {"key", '=', false, "key", "", "key"}, {"key=value", '=', true, "key", "value", "value"},
        {"a=b=c", '=', true, "a", "b=c", "c"}, {"=x", '=', true, "", "x", "x"},
        {"x=", '=', true, "x", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TypeParam s = Str<TypeParam>(c.text);
        // The old contents show whether both outputs are overwritten, also when the character is
        // not found and after has to become empty.
        TypeParam before = Str<TypeParam>("junk"), after = Str<TypeParam>("junk");
        EXPECT_EQ(NER::NerSplitAtChar(s, before, after, TestFixture::C(c.ch)), c.found);
        EXPECT_EQ(Text(before), TestFixture::L(c.before));
        EXPECT_EQ(Text(after), TestFixture::L(c.after));
        if (!c.found) {
            EXPECT_EQ(before.GetHeader(), s.GetHeader());
        }
        TypeParam prefix = NER::NerPrefixBeforeChar(s, TestFixture::C(c.ch));
        EXPECT_EQ(Text(prefix), TestFixture::L(c.before));
        TypeParam suffix = NER::NerSuffixAfterLastChar(s, TestFixture::C(c.ch));
        EXPECT_EQ(Text(suffix), TestFixture::L(c.suffix));
        if (!c.found) {
            EXPECT_EQ(prefix.GetHeader(), s.GetHeader());
            EXPECT_EQ(suffix.GetHeader(), s.GetHeader());
        }
    }
    // The text itself may receive a part.
    TypeParam s = Str<TypeParam>("head,tail");
    TypeParam rest;
    // s is the source and the first output at once. Storing "head" in it before the tail has been
    // taken would lose the tail; the split of t below has the same overlap with the last output.
    EXPECT_TRUE(NER::NerSplitAtChar(s, s, rest, TestFixture::C(',')));
    EXPECT_EQ(Text(s), TestFixture::L("head"));
    EXPECT_EQ(Text(rest), TestFixture::L("tail"));
    TypeParam t = Str<TypeParam>("head,tail");
    TypeParam first;
    EXPECT_TRUE(NER::NerSplitAtChar(t, first, t, TestFixture::C(',')));
    EXPECT_EQ(Text(first), TestFixture::L("head"));
    EXPECT_EQ(Text(t), TestFixture::L("tail"));
}

TYPED_TEST(StringOps, SplitAtString) {
    struct Case {
        const char* text;
        const char* sep;
        bool found;
        const char* before;
        const char* after;
    };
    // The cut is at the first separator and skips its full length, so "a::b::c" leaves "b::c". A
    // single colon does not match "::", and the text then goes to before as a whole.
    const Case cases[] = {
        {"a::b::c", "::", true, "a", "b::c"},
        {"a:b", "::", false, "a:b", ""},
        {"::", "::", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TypeParam s = Str<TypeParam>(c.text), before, after = Str<TypeParam>("junk");
        EXPECT_EQ(NER::NerSplitAtString(s, before, after, TestFixture::L(c.sep).c_str()), c.found);
        EXPECT_EQ(Text(before), TestFixture::L(c.before));
        EXPECT_EQ(Text(after), TestFixture::L(c.after));
    }
}

TYPED_TEST(StringOps, StripPrefixNoCase) {
    struct Case {
        const char* text;
        const char* prefix;
        bool stripped;
        const char* rest;
    };
    // The output is written only on a match, so "unchanged" survives a failure, also when the text
    // is merely too short, as "http" is for "https". An empty prefix matches and hands back the
    // whole text.
    const Case cases[] = {
        {"HTTPS://host/path", "https://host", true, "/path"},
        {"https://host", "https://host", true, ""},
        {"http", "https", false, "unchanged"},
        {"ftp://x", "https", false, "unchanged"},
        {"abc", "", true, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TypeParam rest = Str<TypeParam>("unchanged");
        EXPECT_EQ(NER::NerStripPrefixNoCase(Str<TypeParam>(c.text), Str<TypeParam>(c.prefix), rest),
                  c.stripped);
        EXPECT_EQ(Text(rest), TestFixture::L(c.rest));
    }
}

TYPED_TEST(StringOps, EscapeAndUnescape) {
    struct Escape {
        const char* text;
        const char* escaped;
    };
    const Escape escapes[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"l1\r\nl2\tx", "l1\\r\\nl2\\tx"},
        {"\\\"", "\\\\\\\""},
    };
    for (const auto& c : escapes) {
        SCOPED_TRACE(c.text);
        TypeParam s = Str<TypeParam>(c.text);
        TypeParam e = NER::NerEscapeString(s);
        EXPECT_EQ(Text(e), TestFixture::L(c.escaped));
        // The way back works only because the backslash is escaped too: a backslash and a quote
        // become four characters. Left single, that backslash would be read as the start of an
        // escape.
        NER::NerUnescapeString(e);
        EXPECT_EQ(Text(e), TestFixture::L(c.text)); // the way back
    }
    TypeParam plain = Str<TypeParam>("plain");
    EXPECT_EQ(NER::NerEscapeString(plain).GetHeader(), plain.GetHeader());

    struct Unescape {
        const char* text;
        const char* result;
    };
    // A backslash before a character that names no escape is dropped and the character kept, so \q
    // gives q.
    const Unescape unescapes[] = {
        {"\\nx\\q", "\nxq"},  {"\\b\\r\\t", "\b\r\t"},
        {"a\\\\b", "a\\b"},   {"\\n\\", "\n"}, // a last backslash after an escape is dropped
        {"tail\\", "tail\\"},                  // and kept when no escape came before it
        {"\\", "\\"},         {"none", "none"},
    };
    for (const auto& c : unescapes) {
        SCOPED_TRACE(c.text);
        TypeParam s = Str<TypeParam>(c.text);
        NER::NerUnescapeString(s);
        EXPECT_EQ(Text(s), TestFixture::L(c.result));
    }
    // A single backslash at the end is no escape, so nothing changes and the block stays shared
    // with copy.
    TypeParam none = Str<TypeParam>("no escapes\\");
    TypeParam copy = none;
    NER::NerUnescapeString(none);
    EXPECT_EQ(none.GetHeader(), copy.GetHeader());
}

TEST(StringUrlUnescape, PercentAndBackslashUEscapes) {
    struct Case {
        const char* text;
        const char* result;
        // Needed because "%00x" decodes to a text that begins with a zero, which would read as
        // empty up to its terminator.
        size_t resultLen;
    };
    const Case cases[] = {
        {"a%41%zz", "aAzz", 4}, {"%4a%4A%4", "JJ\x04", 3}, {"%e9", "\xE9", 1},
        {"%", "", 0},           {"%%41", "%A", 2},         {"%%", "%", 1},
        {"%%%", "%%", 2},       {"\\u", "?", 1},           {"\\u0041\\u00e9", "A\xE9", 2},
        {"\\u20AC!", "?!", 2},  {"\\u41z", "Az", 2},       {"\\uzz", "?zz", 3},
        {"a\\b", "a\\b", 3},    {"%00x", "\0x", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text(NER::NerUrlUnescapeA(CStringA(c.text))), std::string(c.result, c.resultLen));
    }
    CStringA plain("no escapes\\x");
    // \x is not among the escapes decoded here, so the text comes back unchanged and on the same
    // block.
    EXPECT_EQ(NER::NerUrlUnescapeA(plain).GetHeader(), plain.GetHeader());
}

} // namespace
