#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/system/ner-string-util.h"

#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

using testutil::Bytes;

using testutil::A;
using testutil::U;
using testutil::W;

// ---- search ---------------------------------------------------------------------------------

struct FindCase {
    std::u16string text;
    const char16_t* needle;
    int start;
    bool matchCase;
    bool backward;
    int expected;
};

const FindCase kFindCases[] = {
    {u"abcb", u"b", 10, true, true, 3},
    {u"abcb", u"b", 2, true, false, 3},
    {u"abcb", u"b", 4, true, false, -1},
    {u"abcb", u"b", 2, true, true, 1},
    {u"abcb", u"b", 0, true, true, -1},
    {u"abcb", u"b", -1, true, false, -1},
    {u"abcb", u"b", -1, true, true, -1},
    {u"aBcB", u"b", 0, false, false, 1},
    {u"aBcB", u"b", 0, true, false, -1},
    {u"aBcB", u"b", 9, false, true, 3},
    // The needle fits only where it ends at the end of the text.
    {u"abcabc", u"abc", 1, true, false, 3},
    {u"abcabc", u"abc", 3, true, false, 3},
    {u"abcabc", u"abc", 4, true, false, -1},
    {u"abcabc", u"abc", 2, true, true, 0},
    {u"abcabc", u"abc", 100, true, true, 3},
    {u"ab", u"abc", 0, true, false, -1},
    {u"ab", u"abc", 5, true, true, -1},
    // Empty and null needles match at the first candidate.
    {u"abc", u"", 1, true, false, 1},
    {u"abc", u"", 3, true, false, 3},
    {u"abc", u"", 4, true, false, -1},
    {u"abc", u"", 10, true, true, 3},
    {u"abc", nullptr, 0, true, false, 0},
    {u"", u"", 0, true, false, 0},
    {u"", u"a", 0, false, true, -1},
    // Wide text folds beyond ASCII.
    {u"x\u00C4BC", u"\u00E4bc", 0, false, false, 1},
    {u"x\u00C4BC", u"\u00E4bc", 0, true, false, -1},
    {u"\u0414\u041E\u041C", u"\u0434\u043E\u043C", 2, false, true, 0},
};

class StringUtilFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(StringUtilFind, FindsTheFirstCandidateInItsDirection) {
    const FindCase& c = GetParam();
    EXPECT_EQ(NerFindEx(W(c.text), c.needle, c.start, c.matchCase, c.backward), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringUtilFind, ::testing::ValuesIn(kFindCases));

TEST(StringUtilFindA, FoldsOnlyAsciiLetters) {
    const CStringA header("Content-Type: text/plain");
    EXPECT_EQ(NerFindExA(header, "content-type", 0, false, false), 0);
    EXPECT_EQ(NerFindExA(header, "content-type", 0, true, false), -1);
    EXPECT_EQ(NerFindExA(header, "TEXT", 100, false, true), 14);
    EXPECT_EQ(NerFindExA(header, "t", 23, true, true), 17);
    EXPECT_EQ(NerFindExA(header, "t", 16, true, true), 14);
    EXPECT_EQ(NerFindExA(header, "T", 16, true, true), 8);
    EXPECT_EQ(NerFindExA(header, nullptr, 5, true, false), 5);
    // Latin-1 and UTF-8 bytes compare as they are.
    EXPECT_EQ(NerFindExA(Bytes("x\xC4y"), "\xE4", 0, false, false), -1);
    EXPECT_EQ(NerFindExA(Bytes("x\xC3\x84y"), "\xC3\xA4", 0, false, false), -1);
    EXPECT_EQ(NerFindExA(Bytes("x\xC3\x84y"), "\xC3\x84Y", 0, false, false), 1);
    // "@" (64) and "[" (91) sit next to the letters and must not fold onto "`" or "{".
    EXPECT_EQ(NerFindExA(CStringA("a@b[c"), "`", 0, false, false), -1);
    EXPECT_EQ(NerFindExA(CStringA("a@b[c"), "{", 0, false, false), -1);
}

// ---- replace all ----------------------------------------------------------------------------

struct ReplaceCase {
    const char* name;
    std::u16string text;
    const char16_t* oldText;
    const char16_t* newText;
    int start;
    bool matchCase;
    bool backward;
    std::u16string result;
    int count;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

const ReplaceCase kReplaceCases[] = {
    {"one pass of the doubled separator", u"a///b", u"//", u"/", 1, true, false, u"a//b", 1},
    {"every occurrence without case", u"aXbxc", u"x", u"--", 0, false, false, u"a--b--c", 2},
    {"with case", u"aXbxc", u"x", u"--", 0, true, false, u"aXb--c", 1},
    {"inserted text is not searched again", u"aaa", u"a", u"aa", 0, true, false, u"aaaaaa", 3},
    {"start skips what lies before", u"xax", u"x", u"y", 1, true, false, u"xay", 1},
    {"null new text deletes", u"a-b-c", u"-", nullptr, 0, true, false, u"abc", 2},
    {"whole text", u"abc", u"abc", u"", 0, true, false, u"", 1},
    {"nothing found", u"abc", u"d", u"e", 0, true, false, u"abc", 0},
    {"start beyond the candidates", u"abc", u"c", u"e", 3, true, false, u"abc", 0},
    {"empty old text replaces nothing", u"abc", u"", u"x", 0, true, false, u"abc", 0},
    {"null old text replaces nothing", u"abc", nullptr, u"x", 0, true, true, u"abc", 0},
    // Backward the search goes on just before the replaced text, reaching into what was put in.
    {"backward collapses in one call", u"a///b", u"//", u"/", 10, true, true, u"a/b", 2},
    {"backward from the start index down", u"x.x.x", u".", u"", 2, true, true, u"xx.x", 1},
    {"backward every occurrence", u"a.b.c", u".", u"::", 100, true, true, u"a::b::c", 2},
    {"backward without case", u"AaXa", u"a", u"b", 3, false, true, u"bbXb", 3},
};

class StringUtilReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(StringUtilReplace, ReplacesAndCounts) {
    const ReplaceCase& c = GetParam();
    CStringW text = W(c.text);
    CStringW shared(text); // the change must not reach another holder of the same block
    EXPECT_EQ(NerReplaceEx(text, c.oldText, c.newText, c.start, c.matchCase, c.backward), c.count);
    EXPECT_EQ(U(text), c.result);
    EXPECT_EQ(U(shared), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringUtilReplace, ::testing::ValuesIn(kReplaceCases));

TEST(StringUtilReplaceLoop, DoubledSeparatorsCollapseWhenRepeatedUntilZero) {
    CStringW path(u"a///b////c//");
    int calls = 0;
    while (NerReplaceEx(path, u"//", u"/", 1, true, false) > 0)
        ASSERT_LT(++calls, 10);
    EXPECT_EQ(U(path), u"a/b/c/");
    CStringW unc(u"//server//share");
    while (NerReplaceEx(unc, u"//", u"/", 1, true, false) > 0) {
    }
    EXPECT_EQ(U(unc), u"//server/share") << "index 1 keeps a leading pair";
}

TEST(StringUtilReplaceAlias, TextsPointingIntoTheChangedStringStayValid) {
    CStringW text(u"abab-ab");
    // Both texts live in the block that the replacement rewrites.
    const char16_t* oldText = text.GetString() + 5; // "ab"
    const char16_t* newText = text.GetString() + 4; // "-ab"
    EXPECT_EQ(NerReplaceEx(text, oldText, newText, 0, true, false), 3);
    EXPECT_EQ(U(text), u"-ab-ab--ab");
    CStringW back(u"xyxy");
    EXPECT_EQ(NerReplaceEx(back, back.GetString() + 2, back.GetString(), 9, true, true), 2);
    EXPECT_EQ(U(back), u"xyxyxyxy");
}

// ---- replace a span -------------------------------------------------------------------------

struct BetweenCase {
    const char* name;
    std::string text, startMarker, endMarker, replacement;
    bool includeEnd;
    bool ok;
    std::string result;
};

void PrintTo(const BetweenCase& c, std::ostream* os) {
    *os << c.name;
}

const BetweenCase kBetweenCases[] = {
    {"through the end marker", "x<A>1</a>y", "<a>", "</a>", "Z", true, true, "xZy"},
    {"up to the end marker", "x<A>1</a>y", "<a>", "</a>", "Z", false, true, "xZ</a>y"},
    {"first markers only", "<a>1</a><a>2</a>", "<A>", "</A>", "", true, true, "<a>2</a>"},
    {"end marker is looked for after the start marker", "<a>b", "<a>", "a>", "Z", true, false, "<a>b"},
    {"end marker before the start marker", "</a>x<a>", "<a>", "</a>", "Z", true, false, "</a>x<a>"},
    {"no start marker", "x</a>", "<a>", "</a>", "Z", true, false, "x</a>"},
    {"no end marker", "x<a>y", "<a>", "</a>", "Z", true, false, "x<a>y"},
    {"adjacent markers", "[<a></a>]", "<a>", "</a>", "--", true, true, "[--]"},
    {"bytes beyond ASCII compare as they are", "\xC4<a>\xE4</a>", "\xE4", "</a>", "Z", true, true,
     "\xC4<a>Z"},
};

class StringUtilBetween : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(StringUtilBetween, ReplacesTheMarkedSpan) {
    const BetweenCase& c = GetParam();
    CStringA text = Bytes(c.text);
    EXPECT_EQ(NerReplaceBetweenA(text, Bytes(c.startMarker), Bytes(c.endMarker), Bytes(c.replacement),
                                 c.includeEnd),
              c.ok);
    EXPECT_EQ(A(text), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringUtilBetween, ::testing::ValuesIn(kBetweenCases));

TEST(StringUtilBetweenAlias, ReplacementMayBeTheTextItself) {
    CStringA text("a[x]b");
    EXPECT_TRUE(NerReplaceBetweenA(text, CStringA("["), CStringA("]"), text, true));
    EXPECT_EQ(A(text), "aa[x]bb");
}

// ---- find one of ----------------------------------------------------------------------------

TEST(StringUtilFindOneOf, LooksInItsDirectionFromTheStart) {
    struct Case {
        const char16_t* set;
        int start;
        bool backward;
        int expected;
    } const cases[] = {
        {u"/\\", 0, false, 1},    {u"/\\", 2, false, 3},   {u"/\\", 4, false, -1}, {u"/\\", 4, true, 3},
        {u"/\\", 2, true, 1},     {u"/\\", 0, true, -1},   {u"\\/", 1, true, 1},   {u"/\\", 100, true, 3},
        {u"/\\", 100, false, -1}, {u"/\\", -1, false, -1}, {u"/\\", -1, true, -1}, {u"", 0, false, -1},
        {nullptr, 0, false, -1},  {u"xyz", 0, false, -1},
    };
    const CStringW text(u"a/b\\c");
    for (const Case& c : cases) {
        EXPECT_EQ(NerFindOneOf(text, c.set, c.start, c.backward), c.expected)
            << "start " << c.start << (c.backward ? " backward" : " forward");
    }
    EXPECT_EQ(NerFindOneOf(CStringW(), u"/", 0, true), -1);
    EXPECT_EQ(NerFindOneOf(CStringW(), u"/", 0, false), -1);
}

// ---- prefix, suffix, equality ---------------------------------------------------------------

TEST(StringUtilEndsWith, ComparesTheTailWithOrWithoutCase) {
    struct Case {
        std::u16string text, suffix;
        bool matchCase, expected;
    } const cases[] = {
        {u"File.TXT", u".txt", false, true},
        {u"File.TXT", u".txt", true, false},
        {u"File.TXT", u".TXT", true, true},
        {u"File.TXT", u"", true, true},
        {u"", u"", false, true},
        {u"TXT", u"a.TXT", false, false},
        {u"a.TXT", u"a.txt", false, true},
        {u"\u00C9T\u00C9", u"t\u00E9", false, true},
        {u"\u00C9T\u00C9", u"t\u00E9", true, false},
        {u"x.txt", u"x.tx", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NerEndsWith(W(c.text), W(c.suffix), c.matchCase), c.expected);
}

TEST(StringUtilNarrowCase, EqualAndPrefixIgnoreOnlyAsciiCase) {
    EXPECT_TRUE(NerEqualNoCaseA(CStringA("Content-Length"), CStringA("content-LENGTH")));
    EXPECT_TRUE(NerEqualNoCaseA(CStringA(), CStringA()));
    EXPECT_FALSE(NerEqualNoCaseA(CStringA("Content"), CStringA("Content-Length")));
    EXPECT_FALSE(NerEqualNoCaseA(Bytes("\xC4"), Bytes("\xE4")));
    EXPECT_FALSE(NerEqualNoCaseA(CStringA("@"), CStringA("`")));
    EXPECT_FALSE(NerEqualNoCaseA(Bytes(std::string("a\0b", 3)), Bytes(std::string("a\0c", 3))))
        << "the whole length counts, not the text up to a zero byte";

    EXPECT_TRUE(NerStartsWithNoCaseA(CStringA("HTTP/1.1 200 OK"), CStringA("http/")));
    EXPECT_TRUE(NerStartsWithNoCaseA(CStringA("abc"), CStringA("")));
    EXPECT_TRUE(NerStartsWithNoCaseA(CStringA("abc"), CStringA("ABC")));
    EXPECT_FALSE(NerStartsWithNoCaseA(CStringA("ab"), CStringA("abc")));
    EXPECT_FALSE(NerStartsWithNoCaseA(CStringA("xabc"), CStringA("abc")));
}

TEST(StringUtilStripPrefix, TakesTheRestOnlyOnAnExactPrefix) {
    CStringA rest("untouched");
    EXPECT_FALSE(NerStripPrefixA(CStringA("abc"), "ABC", rest));
    EXPECT_EQ(A(rest), "untouched");
    EXPECT_FALSE(NerStripPrefixA(CStringA("ab"), "abc", rest));
    EXPECT_EQ(A(rest), "untouched");
    EXPECT_TRUE(NerStripPrefixA(CStringA("abc"), "ab", rest));
    EXPECT_EQ(A(rest), "c");
    EXPECT_TRUE(NerStripPrefixA(CStringA("abc"), "abc", rest));
    EXPECT_EQ(A(rest), "");
    EXPECT_TRUE(NerStripPrefixA(CStringA("abc"), nullptr, rest));
    EXPECT_EQ(A(rest), "abc");
    CStringA self("Bearer token");
    EXPECT_TRUE(NerStripPrefixA(self, "Bearer ", self));
    EXPECT_EQ(A(self), "token");
}

TEST(StringUtilEnclose, PutsTheCharacterOnBothSides) {
    EXPECT_EQ(U(NerEnclose(CStringW(u"a b"), u'"')), u"\"a b\"");
    EXPECT_EQ(U(NerEnclose(CStringW(), u'\'')), u"''");
}

// ---- split and join -------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    std::u16string text;
    int start;
    char16_t separator;
    bool trim;
    std::vector<std::u16string> parts;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

const SplitCase kSplitCases[] = {
    {"trailing separator gives an empty last part", u"a,b,", 0, u',', false, {u"a", u"b", u""}},
    {"empty text gives one empty part", u"", 0, u',', false, {u""}},
    {"start beyond the text gives nothing", u"abcd", 5, u',', false, {}},
    {"start at the end gives one empty part", u"abcd", 4, u',', false, {u""}},
    {"trimmed parts", u" a , b ", 0, u',', true, {u"a", u"b"}},
    {"untrimmed parts", u" a , b ", 0, u',', false, {u" a ", u" b "}},
    {"only separators", u",,", 0, u',', false, {u"", u"", u""}},
    {"from a start index", u"a,b,c", 2, u',', false, {u"b", u"c"}},
    {"start inside a part", u"ab,c", 1, u',', false, {u"b", u"c"}},
    {"negative start counts as 0", u"a|b", -3, u'|', false, {u"a", u"b"}},
    {"no separator", u"abc", 0, u',', true, {u"abc"}},
    {"trim of wide white space", u"\u00A0x\u3000/\t y\uFEFF", 0, u'/', true, {u"x", u"y"}},
    {"trim to empty", u"  ,a", 0, u',', true, {u"", u"a"}},
};

class StringUtilSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(StringUtilSplit, ListAndArrayGetTheSamePartsAfterWhatTheyHeld) {
    const SplitCase& c = GetParam();
    CNerList<CStringW> list;
    list.AddTail(CStringW(u"kept"));
    EXPECT_EQ(NerSplitString(W(c.text), c.start, list, c.separator, c.trim),
              static_cast<int>(c.parts.size()));
    ASSERT_EQ(list.GetCount(), c.parts.size() + 1);
    POSITION pos = list.GetHeadPosition();
    EXPECT_EQ(U(list.GetNext(pos)), u"kept") << "the container is not cleared";
    for (const std::u16string& part : c.parts)
        EXPECT_EQ(U(list.GetNext(pos)), part);

    CNerArray<CStringW> array;
    array.Add(CStringW(u"kept"));
    EXPECT_EQ(NerSplitToArray(W(c.text), c.start, array, c.separator, c.trim),
              static_cast<int>(c.parts.size()));
    ASSERT_EQ(array.GetCount(), c.parts.size() + 1);
    EXPECT_EQ(U(array[0]), u"kept");
    for (size_t i = 0; i < c.parts.size(); ++i)
        EXPECT_EQ(U(array[i + 1]), c.parts[i]);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringUtilSplit, ::testing::ValuesIn(kSplitCases));

TEST(StringUtilSplitAlias, TextMayBeAnElementOfTheGrowingArray) {
    CNerArray<CStringW> array;
    array.Add(CStringW(u"a,b,c,d,e,f,g,h"));
    // Growing the array moves its elements: the text passed in must not be read from there.
    EXPECT_EQ(NerSplitToArray(array[0], 0, array, u',', false), 8);
    ASSERT_EQ(array.GetCount(), 9u);
    EXPECT_EQ(U(array[0]), u"a,b,c,d,e,f,g,h");
    EXPECT_EQ(U(array[1]), u"a");
    EXPECT_EQ(U(array[8]), u"h");
}

TEST(StringUtilJoin, SeparatorOnlyAfterANonEmptyResult) {
    struct Case {
        std::vector<std::u16string> parts;
        std::u16string joined;
    } const cases[] = {
        {{u"", u"b"}, u"b"},
        {{u"a", u"", u"c"}, u"a//c"},
        {{}, u""},
        {{u"", u"", u"b"}, u"b"},
        {{u"a", u""}, u"a/"},
        {{u"a"}, u"a"},
        {{u"a", u"b", u"c"}, u"a/b/c"},
    };
    for (const Case& c : cases) {
        CNerArray<CStringW> array;
        for (const std::u16string& p : c.parts)
            array.Add(W(p));
        EXPECT_EQ(U(NerJoinStrings(array, u'/')), c.joined);
    }
}

TEST(StringUtilJoin, SplitThenJoinGivesTheTextBack) {
    const char16_t* texts[] = {u"a/b/c", u"a//c", u"/x", u"x/", u""};
    for (const char16_t* t : texts) {
        CNerArray<CStringW> array;
        NerSplitToArray(CStringW(t), 0, array, u'/', false);
        const std::u16string joined = U(NerJoinStrings(array, u'/'));
        // A leading empty part leaves no separator behind it, so only texts that do not begin
        // with the separator come back unchanged.
        if (t[0] == u'/')
            EXPECT_EQ(joined, std::u16string(t + 1));
        else
            EXPECT_EQ(joined, std::u16string(t));
    }
}

// Ordinal order compares code units: upper case before lower case, a high unit after both.
TEST(StringUtilOrder, SortedOrdinal) {
    struct Case {
        std::vector<std::u16string> texts;
        bool sorted;
    };
    const Case cases[] = {
        {{}, true},
        {{u"a"}, true},
        {{u"a", u"B"}, false},
        {{u"B", u"B", u"a"}, true},
        {{u"ab", u"a"}, false},
        {{u"a", u"ab", u"b"}, true},
        {{u"z", u"\u00e9"}, true},
        {{u"\u00e9", u"z"}, false},
        {{u"a", u"c", u"b"}, false},
    };
    for (const Case& c : cases) {
        CNerArray<CStringW> array;
        for (const std::u16string& t : c.texts)
            array.Add(W(t));
        EXPECT_EQ(c.sorted, KrIsSortedOrdinal(array)) << c.texts.size() << " texts";
    }
}

} // namespace
