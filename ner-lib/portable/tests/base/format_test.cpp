#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/base/ner-format.h"

using namespace NER;

namespace {

using Slots = std::vector<NerFormatArg>;

template <class... A>
Slots Args(const A&... a) {
    return Slots{NerMakeFormatArg(a)...};
}

NerArgList List(const Slots& s) {
    return NerArgList{s.data(), static_cast<int>(s.size())};
}

// Bytes widen by zero extension, so one expected text serves both widths.
std::u16string Widen(const std::string& s) {
    std::u16string w;
    for (char c : s)
        w += static_cast<char16_t>(static_cast<unsigned char>(c));
    return w;
}

struct Report {
    std::string file;
    int line, err, level;
    std::u16string expr;
};
std::vector<Report> g_reports;

int RecordingHook(const char* file, int line, int err, const char16_t* expr, int level) {
    g_reports.push_back({file ? file : "", line, err, level, expr ? expr : u""});
    return 1;
}

class FormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        NerSetAssertHook(RecordingHook);
    }
    void TearDown() override {
        NerSetAssertHook(nullptr);
        g_reports.clear();
    }
};

struct Outcome {
    int result;
    std::u16string text; // what the buffer holds up to its terminator
    long stop;           // offset of the stop position in the format, -1 for none
};

constexpr int kSentinel = 0x7E;

// Formats into a buffer of capacity cap that is followed by guard cells, and checks that nothing
// is written at or after cap and that a terminator always lies inside the capacity.
template <class T>
Outcome Run(const std::basic_string<T>& fmt, const Slots& args, int cap) {
    std::vector<T> buf(static_cast<size_t>(cap) + 16, T(kSentinel));
    const T* stop = reinterpret_cast<const T*>(&buf); // any non-null value: must be reset
    int r;
    if constexpr (std::is_same_v<T, char16_t>)
        r = NerVsnprintfW(buf.data(), cap, fmt.c_str(), List(args), &stop);
    else
        r = NerVsnprintfA(buf.data(), cap, fmt.c_str(), List(args), &stop);
    for (size_t i = static_cast<size_t>(cap); i < buf.size(); ++i)
        EXPECT_EQ(buf[i], T(kSentinel)) << "written past the capacity at " << i;
    Outcome o{r, {}, stop ? static_cast<long>(stop - fmt.c_str()) : -1};
    size_t end = 0;
    while (end < static_cast<size_t>(cap) && buf[end] != 0)
        ++end;
    EXPECT_LT(end, static_cast<size_t>(cap)) << "no terminator inside the capacity";
    for (size_t i = 0; i < end; ++i)
        o.text += static_cast<char16_t>(static_cast<std::make_unsigned_t<T>>(buf[i]));
    if (r >= 0) {
        EXPECT_EQ(static_cast<size_t>(r), end);
    }
    return o;
}

Outcome RunA(const std::string& fmt, const Slots& args, int cap = 512) {
    return Run<char>(fmt, args, cap);
}
Outcome RunW(const std::u16string& fmt, const Slots& args, int cap = 512) {
    return Run<char16_t>(fmt, args, cap);
}

int MeasureA(const std::string& fmt, const Slots& args) {
    return NerFormatLengthA(fmt.c_str(), List(args));
}
int MeasureW(const std::u16string& fmt, const Slots& args) {
    return NerFormatLengthW(fmt.c_str(), List(args));
}

struct Row {
    const char* fmt;
    Slots args;
    std::string expected;
};

// Rows whose arguments mean the same in both widths: each runs as a byte format and as a UTF-16
// format, must give the same text, must be bounded by the measured length, and reports nothing.
void ExpectBothWidths(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fmt);
        Outcome a = RunA(row.fmt, row.args);
        Outcome w = RunW(Widen(row.fmt), row.args);
        EXPECT_EQ(a.result, static_cast<int>(row.expected.size()));
        EXPECT_EQ(a.text, Widen(row.expected));
        EXPECT_EQ(a.stop, -1);
        EXPECT_EQ(w.result, static_cast<int>(row.expected.size()));
        EXPECT_EQ(w.text, Widen(row.expected));
        EXPECT_EQ(w.stop, -1);
        EXPECT_GE(MeasureA(row.fmt, row.args), a.result);
        EXPECT_GE(MeasureW(Widen(row.fmt), row.args), w.result);
    }
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(FormatTest, LiteralsAndPercentSigns) {
    ExpectBothWidths({
        {"", {}, ""},
        {"plain text", {}, "plain text"},
        {"%d%%", Args(50), "50%"},
        {"100%%", {}, "100%"},
        {"a%%b%%c", {}, "a%b%c"},
        {"ends in %", {}, "ends in "},
        {"%", {}, ""},
        {"%d", Args(1, 2, 3), "1"}, // arguments left over are not an error
    });
}

TEST_F(FormatTest, IntegerDirectives) {
    ExpectBothWidths({
        {"%d", Args(-5), "-5"},
        {"%i", Args(123), "123"},
        {"%u", Args(-1), "4294967295"},
        {"%x|%X|%#x|%o", Args(255, 255, 255, 8), "ff|FF|0xff|10"},
        {"[%5d][%-5d][%05d]", Args(42, 42, 42), "[   42][42   ][00042]"},
        {"[%+d][% d][%.3d][%8.3d]", Args(42, 42, 7, -7), "[+42][ 42][007][    -007]"},
        {"%-+6d|", Args(3), "+3    |"},
        // "l" keeps an integer at 32 bits; "ll" and "I64" take the whole slot.
        {"%ld", Args(int64_t{0x100000005}), "5"},
        {"%lu %lx", Args(-1, -1), "4294967295 ffffffff"},
        {"%lld", Args(int64_t{0x100000005}), "4294967301"},
        {"%I64d %I64X", Args(int64_t{-2}, uint64_t{0xABCDEF0123}), "-2 ABCDEF0123"},
        {"%I32d", Args(7), "7"},
        {"%d", Args(int64_t{-1}), "-1"},
        {"%d", Args(uint64_t{0xFFFFFFFF00000007}), "7"},
        {"%lld|%llu", Args(-2, 0xFFFFFFFFu), "-2|4294967295"},
        {"%llu", Args(uint64_t{18446744073709551615u}), "18446744073709551615"},
        {"%hd", Args(70000), "4464"},
        {"%hhu", Args(257), "1"},
        // Characters and integers are interchangeable for integer directives.
        {"%d %d %x", Args('A', u'\u00E9', u'\u4E2D'), "65 233 4e2d"},
        {"%d", Args(true), "1"},
        {"%Ld %Fd %Nd %wd", Args(1, 2, 3, 4), "1 2 3 4"},
        {"%.0d|", Args(0), "|"},
    });
}

TEST_F(FormatTest, FloatingDirectivesHaveThreeExponentDigits) {
    ExpectBothWidths({
        {"%f", Args(1.5), "1.500000"},
        {"%.2f|%Lf|%lf", Args(3.14159, 0.25, 2.0), "3.14|0.250000|2.000000"},
        {"%e", Args(1.5), "1.500000e+000"},
        {"%E", Args(-1.5e-7), "-1.500000E-007"},
        {"%.1e", Args(2.5e300), "2.5e+300"},
        {"%g|%G|%g", Args(1.5e10, 1e-5, 0.5), "1.5e+010|1E-005|0.5"},
        {"%g", Args(1e100), "1e+100"},
        {"%g", Args(123456.0), "123456"},
        {"%#.3g", Args(1.0), "1.00"},
        // The width applies to the whole field, with the widened exponent inside it.
        {"[%15e]", Args(1.5), "[  1.500000e+000]"},
        {"[%-15e]", Args(1.5), "[1.500000e+000  ]"},
        {"[%015e]", Args(1.5), "[001.500000e+000]"},
        {"[%+015e]", Args(1.5), "[+01.500000e+000]"},
        {"[%010.1e]", Args(-2.5), "[-02.5e+000]"},
        {"[% 10.1E]", Args(2.5), "[  2.5E+000]"},
        {"[%10g]", Args(1e-5), "[    1e-005]"},
        {"[%6e]", Args(1.5), "[1.500000e+000]"},
        {"[%08.2f]", Args(-3.14159), "[-0003.14]"},
        // Zero fill never goes into infinities.
        {"[%08e]", Args(INFINITY), "[     inf]"},
        {"%f", Args(2.5f), "2.500000"},
    });
}

TEST_F(FormatTest, PointersAreSixteenUpperCaseDigits) {
    ExpectBothWidths({
        {"%p", Args(reinterpret_cast<void*>(uintptr_t{0x1234ABCD})), "000000001234ABCD"},
        {"%p", Args(nullptr), "0000000000000000"},
        {"[%20p]", Args(reinterpret_cast<void*>(uintptr_t{0xFF})), "[    00000000000000FF]"},
        {"[%-20p]", Args(reinterpret_cast<void*>(uintptr_t{0xFF})), "[00000000000000FF    ]"},
        {"[%#+p]", Args(reinterpret_cast<void*>(uintptr_t{0xab})), "[00000000000000AB]"},
        {"%p", Args(reinterpret_cast<const char*>(uintptr_t{0x10})), "0000000000000010"},
        {"%p", Args(reinterpret_cast<const char16_t*>(uintptr_t{0x20})), "0000000000000020"},
    });
}

TEST_F(FormatTest, CharacterDirectives) {
    ExpectBothWidths({
        {"%c", Args('x'), "x"},
        {"[%3c][%-3c][%03c]", Args('x', 'y', 'z'), "[  x][y  ][00z]"},
        {"%c%c", Args(65, u'B'), "AB"},
        {"%C|%hc|%lc|%wc", Args(u'y', 'a', u'b', u'c'), "y|a|b|c"},
        // The precision cuts the field, but a character directive still stores its character.
        {"[%.0c][%5.2c]", Args('x', 'y'), "[x][ y]"},
    });
}

TEST_F(FormatTest, CharactersOfTheOtherWidthConvertValueForValue) {
    // A byte-width character takes the low 8 bits, a UTF-16 one the low 16; bytes widen by zero
    // extension, units narrow to their low 8 bits.
    EXPECT_EQ(RunA("%c|%C|%C", Args(u'\u4E2D', u'\u4E2D', 'A')).text, Widen("-|-|A"));
    EXPECT_EQ(RunA("%c", Args('\xE9')).text, Widen("\xE9"));
    EXPECT_EQ(RunW(u"%c|%C|%C|%hc", Args(u'\u4E2D', '\xE9', u'\u4E2D', 0x141)).text, u"\u4E2D|\u00E9|-|A");
    EXPECT_EQ(RunW(u"%c", Args(0x10041)).text, u"A");
    EXPECT_TRUE(g_reports.empty());
}

struct TextRowA {
    const char* fmt;
    Slots args;
    std::string expected;
};

TEST_F(FormatTest, StringDirectivesInByteFormats) {
    const std::vector<TextRowA> rows = {
        {"%s", Args("abc"), "abc"},
        {"[%5s][%-5s][%05s][%-05s]", Args("ab", "ab", "ab", "ab"), "[   ab][ab   ][000ab][ab   ]"},
        {"[%*s][%*s]", Args(-5, "ab", 5, "ab"), "[ab   ][   ab]"},
        {"[%.*s][%*.*s]", Args(2, "abcdef", 6, 2, "abcdef"), "[ab][ab]"},
        // The precision limits the whole field, padding included.
        {"[%10.3s][%.0s][%2.5s]", Args("abcdef", "abc", "abcdef"), "[abc][][abcde]"},
        {"[%s][%.3s]", Args(nullptr, nullptr), "[(null)][(nu]"},
        {"[%s][%S]", Args(static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
         "[(null)][(null)]"},
        {"%S", Args(u"wide"), "wide"},
        {"%S", Args(u"\u0041\u4E2D"), "A-"}, // units narrow to their low 8 bits
        {"%ls|%ws|%hs|%hS|%lS", Args(u"l", u"w", "h", "hS", u"lS"), "l|w|h|hS|lS"},
        {"%s", Args("\xE9\xFF"), "\xE9\xFF"},
    };
    for (const TextRowA& row : rows) {
        SCOPED_TRACE(row.fmt);
        Outcome o = RunA(row.fmt, row.args);
        EXPECT_EQ(o.result, static_cast<int>(row.expected.size()));
        EXPECT_EQ(o.text, Widen(row.expected));
        EXPECT_EQ(MeasureA(row.fmt, row.args), o.result) << "text directives are measured exactly";
    }
    EXPECT_TRUE(g_reports.empty());
}

struct TextRowW {
    const char16_t* fmt;
    Slots args;
    std::u16string expected;
};

TEST_F(FormatTest, StringDirectivesInUtf16Formats) {
    const std::vector<TextRowW> rows = {
        {u"%s", Args(u"\u4E2D\u6587"), u"\u4E2D\u6587"},
        {u"[%5s][%-5s][%05s]", Args(u"ab", u"ab", u"ab"), u"[   ab][ab   ][000ab]"},
        {u"[%*s]", Args(-5, u"ab"), u"[ab   ]"},
        {u"[%10.3s][%.3s]", Args(u"abcdef", nullptr), u"[abc][(nu]"},
        {u"%S", Args("\xE9t\xE9"), u"\u00E9t\u00E9"}, // bytes widen by zero extension
        {u"[%S][%s]", Args(static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
         u"[(null)][(null)]"},
        {u"%hs|%ls|%hS|%wS", Args("h", u"l", "hS", u"wS"), u"h|l|hS|wS"},
    };
    for (const TextRowW& row : rows) {
        Outcome o = RunW(row.fmt, row.args);
        EXPECT_EQ(o.result, static_cast<int>(row.expected.size()));
        EXPECT_EQ(o.text, row.expected);
        EXPECT_EQ(MeasureW(row.fmt, row.args), o.result);
    }
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(FormatTest, MeasuringGivesTheTableEstimates) {
    const std::vector<std::pair<Row, int>> rows = {
        {{"", {}, ""}, 0},
        {{"%d", Args(1), ""}, 65},
        {{"%x", Args(1), ""}, 65},
        {{"%ld", Args(1), ""}, 129},
        {{"%I64d", Args(int64_t{1}), ""}, 129},
        {{"%lld", Args(int64_t{1}), ""}, 129},
        {{"%f", Args(1.0), ""}, 318},
        {{"%.2f", Args(1.0), ""}, 320},
        {{"%100e", Args(1.0), ""}, 318},
        {{"%400.2g", Args(1.0), ""}, 402},
        {{"%p", Args(nullptr), ""}, 32},
        {{"%40p", Args(nullptr), ""}, 40},
        {{"%100d", Args(1), ""}, 100},
        {{"%50.50d", Args(1), ""}, 100},
        {{"%5s", Args("ab"), ""}, 5},
        {{"ab%-5s%%", Args("xy"), ""}, 8},
        {{"%c|%5c|%.0c", Args('x', 'y', 'z'), ""}, 9},
        {{"%10.3s", Args("abcdef"), ""}, 3},
        {{"%", {}, ""}, 0},
    };
    for (const auto& [row, expected] : rows) {
        SCOPED_TRACE(row.fmt);
        EXPECT_EQ(MeasureA(row.fmt, row.args), expected);
        EXPECT_EQ(MeasureW(Widen(row.fmt), row.args), expected);
    }
}

// A sign or a "0x" comes on top of the precision's digits, so an estimate of width + precision
// alone would be one or two short, and the string classes would lose the text.
TEST_F(FormatTest, MeasuringCoversSignsAndPrefixesBeyondTheIntegerPrecision) {
    const std::vector<Row> rows = {
        {"%.70d", Args(-5), ""},
        {"%+.70d", Args(5), ""},
        {"%#.100x", Args(255), ""},
        {"%1.200lld", Args(int64_t{-1}), ""},
        {"%.400f", Args(-1.7976931348623157e308), ""},
        {"%+#.0f", Args(-1.7976931348623157e308), ""},
        {"%#.500g", Args(1e-300), ""},
        {"%.30p", Args(nullptr), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fmt);
        int n = MeasureA(row.fmt, row.args);
        ASSERT_GT(n, 0);
        // Exactly the measured room, as the string classes give it.
        Outcome o = RunA(row.fmt, row.args, n + 1);
        EXPECT_GE(o.result, 0);
        EXPECT_LE(o.result, n);
        EXPECT_EQ(o.stop, -1);
        Outcome w = RunW(Widen(row.fmt), row.args, MeasureW(Widen(row.fmt), row.args) + 1);
        EXPECT_EQ(w.result, o.result);
        EXPECT_EQ(w.text, o.text);
    }
    EXPECT_EQ(RunA("%.70d", Args(-5)).result, 71);
}

struct BadRow {
    const char* fmt;
    Slots args;
    long stop; // offset of the position where the error was found
};

TEST_F(FormatTest, BadFormatsFailWithTheirStopPosition) {
    const std::vector<BadRow> rows = {
        {"%*d", Args(5, 6), 2},
        {"%.*d", Args(5, 6), 3},
        {"%*.*f", Args(5, 6, 1.0), 4},
        {"%*p", Args(5, nullptr), 2},
        {"%Id", Args(1), 1},
        {"%I6d", Args(1), 1},
        {"%zu", Args(1), 1},
        {"%jd", Args(1), 1},
        {"%td", Args(1), 1},
        {"%qd", Args(1), 1},
        {"%n", Args(1), 1},
        {"%a", Args(1.0), 1},
        {"%A", Args(1.0), 1},
        {"%Z", Args(1), 1},
        {"%5%", {}, 2},
        {"%F", {}, 2},
        {"ab%-", {}, 4},
        {"%5", {}, 2},
        {"%.", {}, 2},
        {"%ll", {}, 3},
        {"%*5s", Args(1, "x"), 2},
        {"x%.*s", Args(-1, "abc"), 3}, // a negative precision
    };
    for (const BadRow& row : rows) {
        SCOPED_TRACE(row.fmt);
        Outcome a = RunA(row.fmt, row.args);
        EXPECT_EQ(a.result, -1);
        EXPECT_EQ(a.stop, row.stop);
        Outcome w = RunW(Widen(row.fmt), row.args);
        EXPECT_EQ(w.result, -1);
        EXPECT_EQ(w.stop, row.stop);
        EXPECT_EQ(MeasureA(row.fmt, row.args), -1);
        EXPECT_EQ(MeasureW(Widen(row.fmt), row.args), -1);
    }
    // Output made before the error stays, terminated.
    Outcome o = RunA("abc%zu", Args(1));
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.text, u"abc");
    EXPECT_TRUE(g_reports.empty());
}

struct CutRow {
    const char* fmt;
    Slots args;
    int cap;
    int result;
    std::string text;
    long stop;
};

TEST_F(FormatTest, TruncationStoresWhatFitsAndStopsAtTheFormatCharacter) {
    const std::vector<CutRow> rows = {
        {"abcdef", {}, 4, 3, "abc", 3},
        {"abc", {}, 4, 3, "abc", -1},
        {"a", {}, 1, 0, "", 0},
        {"abc%%", {}, 4, 3, "abc", 4},
        {"ab%c", Args('x'), 4, 3, "abx", -1},
        {"abc%c", Args('x'), 4, 3, "abc", 4},
        // "hs" takes bytes in both widths, so one row serves both.
        {"ab%5hs", Args("xy"), 4, 3, "ab ", 5},
        {"%hs", Args("abcdef"), 4, 3, "abc", 2},
        {"%-5hs", Args("ab"), 4, 3, "ab ", 4},
        {"%99999999999hs", Args("ab"), 8, 7, "       ", 13},
        {"a%db", Args(12), 4, 3, "a12", 3},
        {"%d", Args(123), 4, 3, "123", -1},
        {"%.0e", Args(1.0), 7, 6, "1e+000", -1},
        // A number that does not fit is an error, not a truncation: nothing of it is stored.
        {"%d", Args(123456), 4, -1, "", 0},
        {"a%dbc", Args(123), 4, -1, "a", 1},
        {"%8d", Args(1), 8, -1, "", 0},
        {"xy%.0e", Args(1.0), 8, -1, "xy", 2}, // fits glibc's two exponent digits, not three
        {"%p", Args(nullptr), 16, -1, "", 0},
        {"%99999999999d", Args(1), 64, -1, "", 0},
    };
    for (const CutRow& row : rows) {
        SCOPED_TRACE(row.fmt);
        Outcome a = RunA(row.fmt, row.args, row.cap);
        EXPECT_EQ(a.result, row.result);
        EXPECT_EQ(a.text, Widen(row.text));
        EXPECT_EQ(a.stop, row.stop);
        Outcome w = RunW(Widen(row.fmt), row.args, row.cap);
        EXPECT_EQ(w.result, row.result);
        EXPECT_EQ(w.text, Widen(row.text));
        EXPECT_EQ(w.stop, row.stop);
    }
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(FormatTest, MeasuringSetsNoStopAndFailsBeyondTheResultRange) {
    const void* stop = &stop;
    EXPECT_EQ(NerFormatCore(nullptr, 0, false, "abcdef", &stop, {}), 6);
    EXPECT_EQ(stop, nullptr);
    EXPECT_EQ(MeasureA("%2147483647s", Args("ab")), INT32_MAX);
    const char* f = "%2147483647s%s";
    EXPECT_EQ(NerFormatCore(nullptr, 0, false, f, &stop, List(Args("ab", "c"))), -1);
    EXPECT_EQ(stop, f + 12);
    EXPECT_EQ(MeasureA("%99999999999d", Args(1)), -1);
}

// Directives are copied into a buffer of 1,024 characters before rendering; a longer one is an
// error when writing, though measuring does not look at the length.
TEST_F(FormatTest, OverlongNumericDirectiveFailsOnlyWhenWriting) {
    std::string fits = "%" + std::string(1020, '-') + "d";
    std::string tooLong = "%" + std::string(1021, '-') + "d";
    ASSERT_EQ(fits.size(), 1022u);
    EXPECT_EQ(RunA(fits, Args(7)).text, u"7");
    EXPECT_EQ(RunW(Widen(fits), Args(7)).text, u"7");
    Outcome a = RunA("x" + tooLong, Args(7));
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.stop, 1);
    EXPECT_EQ(RunW(Widen(tooLong), Args(7)).result, -1);
    EXPECT_EQ(MeasureA(tooLong, Args(7)), 65);
    // Text directives are never copied, so their length does not matter.
    std::string longText = "%" + std::string(1100, '-') + "hs";
    EXPECT_EQ(RunA(longText, Args("ab")).text, u"ab");
    EXPECT_EQ(RunW(Widen(longText), Args("ab")).text, u"ab");
}

struct MismatchRow {
    const char* fmt;
    Slots args;
    std::string expected;
    const char* expr;
};

void ExpectMismatches(const std::vector<MismatchRow>& rows, bool wide) {
    for (const MismatchRow& row : rows) {
        SCOPED_TRACE(row.fmt);
        g_reports.clear();
        int measured = wide ? MeasureW(Widen(row.fmt), row.args) : MeasureA(row.fmt, row.args);
        EXPECT_TRUE(g_reports.empty()) << "measuring leaves the report to the writing pass";
        Outcome o = wide ? RunW(Widen(row.fmt), row.args) : RunA(row.fmt, row.args);
        EXPECT_EQ(o.result, static_cast<int>(row.expected.size()));
        EXPECT_EQ(o.text, Widen(row.expected));
        EXPECT_GE(measured, o.result) << "the measure bounds the fallback rendering";
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].file, "ner-format");
        EXPECT_EQ(g_reports[0].line, kNerFormatReportMismatchLine);
        EXPECT_EQ(g_reports[0].err, 0);
        EXPECT_EQ(g_reports[0].level, 1);
        EXPECT_EQ(g_reports[0].expr, Widen(row.expr));
    }
}

// The arguments of these rows are of no text width, so the rows hold for both widths.
const std::vector<MismatchRow>& WidthFreeMismatches() {
    static const std::vector<MismatchRow> rows = {
        {"%s", Args(42), "42", "directive %s given a 32-bit integer"},
        {"[%5s]", Args(-42), "[  -42]", "directive %5s given a 32-bit integer"},
        {"%S", Args(4000000000u), "4000000000", "directive %S given an unsigned 32-bit integer"},
        {"%s", Args(int64_t{-3000000000}), "-3000000000", "directive %s given a 64-bit integer"},
        {"%c", Args(reinterpret_cast<void*>(uintptr_t{0x10})), "0000000000000010",
         "directive %c given a pointer"},
        {"%x", Args(1.5), "1.5", "directive %x given a double"},
        {"[%+8.3ld]", Args(3.14159), "[   +3.14]", "directive %+8.3ld given a double"},
        {"%c", Args(1.5e-10), "1.5e-010", "directive %c given a double"},
        {"%d", Args(reinterpret_cast<void*>(uintptr_t{0x10})), "0000000000000010",
         "directive %d given a pointer"},
        {"%I64u", Args(nullptr), "0000000000000000", "directive %I64u given a pointer"},
        {"%s", Args(reinterpret_cast<void*>(uintptr_t{0xAB})), "00000000000000AB",
         "directive %s given a pointer"},
        {"%f", Args(3), "3", "directive %f given a 32-bit integer"},
        {"%.2f", Args(3), "03", "directive %.2f given a 32-bit integer"},
        {"%e", Args(uint64_t{7}), "7", "directive %e given an unsigned 64-bit integer"},
        {"%p", Args(5), "5", "directive %p given a 32-bit integer"},
        {"[%-3p]", Args('x'), "[x  ]", "directive %-3p given a byte character"},
        {"%g", Args(u'y'), "y", "directive %g given a UTF-16 character"},
        {"%s", Args('x'), "x", "directive %s given a byte character"},
        {"%S", Args(u'z'), "z", "directive %S given a UTF-16 character"},
    };
    return rows;
}

TEST_F(FormatTest, MismatchedArgumentsAreReportedAndRenderedByTheirOwnType) {
    ExpectMismatches(WidthFreeMismatches(), false);
    ExpectMismatches(WidthFreeMismatches(), true);
}

TEST_F(FormatTest, StringsOfTheWrongWidthOrCategoryAreReportedAndShownAsText) {
    ExpectMismatches(
        {
            {"%d", Args("abc"), "abc", "directive %d given a byte string"},
            {"[%5d]", Args("ab"), "[   ab]", "directive %5d given a byte string"},
            {"%8.3f", Args("abcdef"), "abc", "directive %8.3f given a byte string"},
            {"%c", Args("abc"), "abc", "directive %c given a byte string"},
            {"%s", Args(u"wide"), "wide", "directive %s given a UTF-16 string"},
            {"%S", Args("narrow"), "narrow", "directive %S given a byte string"},
            {"%ls", Args("narrow"), "narrow", "directive %ls given a byte string"},
            {"%hS", Args(u"w\u4E2D"), "w-", "directive %hS given a UTF-16 string"},
            {"%d", Args(static_cast<const char16_t*>(nullptr)), "(null)",
             "directive %d given a UTF-16 string"},
        },
        false);
    ExpectMismatches(
        {
            {"%d", Args(u"abc"), "abc", "directive %d given a UTF-16 string"},
            {"%s", Args("narrow"), "narrow", "directive %s given a byte string"},
            {"%S", Args(u"wide"), "wide", "directive %S given a UTF-16 string"},
            {"%hs", Args(u"wide"), "wide", "directive %hs given a UTF-16 string"},
        },
        true);
}

TEST_F(FormatTest, MismatchedStarArgumentIsReportedAndLeavesNoWidth) {
    Outcome o = RunA("[%*s]", Args("abc", "xy"));
    EXPECT_EQ(o.text, u"[xy]");
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].line, kNerFormatReportMismatchLine);
    EXPECT_EQ(g_reports[0].expr, u"directive %*s given a byte string for its '*'");
    g_reports.clear();
    o = RunW(u"[%.*s]", Args(1.5, u"xy"));
    EXPECT_EQ(o.text, u"[xy]");
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].expr, u"directive %.*s given a double for its '*'");
    // Characters and 64-bit integers are integers too: the low 32 bits count.
    g_reports.clear();
    EXPECT_EQ(RunA("[%*s]", Args(int64_t{0x100000004}, "ab")).text, u"[  ab]");
    EXPECT_EQ(RunA("[%*s]", Args('\x03', "ab")).text, u"[ ab]");
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(FormatTest, DirectiveWithoutArgumentIsReportedAndFails) {
    struct MissingRow {
        const char* fmt;
        Slots args;
        std::string text; // what was produced before the failure
        long stop;
        const char* expr;
    };
    const std::vector<MissingRow> rows = {
        {"%d", {}, "", 1, "directive %d has no argument left"},
        {"%d %d", Args(1), "1 ", 4, "directive %d has no argument left"},
        {"ab%*s", {}, "ab", 3, "directive %*s has no argument left"},
        {"%-*.*s", Args(3), "", 4, "directive %-*.*s has no argument left"},
        {"%.*c", Args(1), "", 3, "directive %.*c has no argument left"},
    };
    for (const MissingRow& row : rows) {
        SCOPED_TRACE(row.fmt);
        for (bool wide : {false, true}) {
            g_reports.clear();
            Outcome o = wide ? RunW(Widen(row.fmt), row.args) : RunA(row.fmt, row.args);
            EXPECT_EQ(o.result, -1);
            EXPECT_EQ(o.text, Widen(row.text));
            EXPECT_EQ(o.stop, row.stop);
            ASSERT_EQ(g_reports.size(), 1u);
            EXPECT_EQ(g_reports[0].file, "ner-format");
            EXPECT_EQ(g_reports[0].line, kNerFormatReportNoArgumentLine);
            EXPECT_EQ(g_reports[0].err, 0);
            EXPECT_EQ(g_reports[0].level, 1);
            EXPECT_EQ(g_reports[0].expr, Widen(row.expr));
            // Measuring fails the same way and, being the only pass the strings then make,
            // reports it too.
            g_reports.clear();
            EXPECT_EQ(wide ? MeasureW(Widen(row.fmt), row.args) : MeasureA(row.fmt, row.args), -1);
            EXPECT_EQ(g_reports.size(), 1u);
        }
    }
}

TEST_F(FormatTest, ReportTextShowsLongDirectivesShortened) {
    std::string fmt = "%" + std::string(100, '0') + "d";
    RunA(fmt, Args("x"));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].expr, Widen("directive %" + std::string(47, '0') + "... given a byte string"));
}

// A hook that formats a mismatch itself must not report again without end.
int FormattingHook(const char* file, int line, int err, const char16_t* expr, int level) {
    g_reports.push_back({file, line, err, level, expr ? expr : u""});
    char buf[16];
    NerSnprintfA(buf, sizeof buf, "%d", "nested");
    return 1;
}

TEST_F(FormatTest, ReportFromInsideAReportIsNotRepeated) {
    NerSetAssertHook(FormattingHook);
    EXPECT_EQ(RunA("%d", Args("x")).text, u"x");
    EXPECT_EQ(g_reports.size(), 1u);
    // Once the first report is done, the next call reports again.
    RunA("%d", Args("y"));
    EXPECT_EQ(g_reports.size(), 2u);
}

TEST_F(FormatTest, WrappersAndDegenerateArguments) {
    char buf[8];
    std::memset(buf, 'q', sizeof buf);
    const char* stop = buf;
    EXPECT_EQ(NerVsnprintfA(buf, -1, "abc", {}, &stop), -1);
    EXPECT_EQ(buf[0], 'q') << "a negative capacity leaves the buffer alone";
    EXPECT_EQ(stop, nullptr);
    char16_t wbuf[8];
    wbuf[0] = u'q';
    EXPECT_EQ(NerVsnprintfW(wbuf, -5, u"abc", {}), -1);
    EXPECT_EQ(wbuf[0], u'q');
    // Capacity 0 with a buffer: not even the terminator fits, so nothing is written.
    EXPECT_EQ(NerFormatCore(buf, 0, false, "abc", nullptr, {}), -1);
    EXPECT_EQ(buf[0], 'q');
    EXPECT_EQ(NerVsnprintfA(buf, sizeof buf, nullptr, {}), -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(NerFormatLengthW(nullptr, {}), -1);

    EXPECT_EQ(NerSnprintfA(buf, sizeof buf, "%s-%d", "ab", 7), 4);
    EXPECT_STREQ(buf, "ab-7");
    EXPECT_EQ(NerSnprintfW(wbuf, 8, u"%s%c", u"xy", u'z'), 3);
    EXPECT_EQ(std::u16string(wbuf), u"xyz");
    EXPECT_EQ(NerSnprintfA(buf, sizeof buf, "none"), 4);
    EXPECT_EQ(NerFormatLengthA("%d|%s", List(Args(1, "abc"))), 65 + 1 + 3);
    EXPECT_EQ(NerFormatLengthW(u"%S", List(Args("abcd"))), 4);
    // An empty format stores a lone terminator.
    buf[0] = 'q';
    EXPECT_EQ(NerSnprintfA(buf, sizeof buf, ""), 0);
    EXPECT_EQ(buf[0], 0);
    // A null slot array is an empty list whatever its count says.
    EXPECT_EQ(NerVsnprintfA(buf, sizeof buf, "%d", NerArgList{nullptr, 3}), -1);
}

} // namespace
