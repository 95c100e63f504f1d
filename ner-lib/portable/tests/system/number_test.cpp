#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-time.h"
#include "platform/clock.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using testutil::U;

namespace {

NerNumberLocale English() {
    NerNumberLocale loc;
    loc.m_sThousandsSep = u",";
    loc.m_grouping = "\3";
    loc.m_sDecimalSep = u".";
    loc.m_nFractionDigits = 2;
    return loc;
}

// Pins a locale for one test and puts the program-wide number state back afterwards.
class PinnedLocale {
public:
    explicit PinnedLocale(const NerNumberLocale& loc) : m_saved(g_nDecimalDigits) {
        NerSetNumberLocale(&loc);
        KrGetDecimalDigitsLen();
    }
    ~PinnedLocale() {
        NerSetNumberLocale(nullptr);
        g_nDecimalDigits = m_saved;
    }

private:
    int32_t m_saved;
};

TEST(NumberText, EnglishGrouping) {
    PinnedLocale pin(English());
    EXPECT_EQ(g_nDecimalDigits, 3) << "two decimals and a one-character separator";
    EXPECT_EQ(U(NerFormatInt64(-1234)), u"-1,234");
    EXPECT_EQ(U(NerFormatInt64(1234567)), u"1,234,567");
    EXPECT_EQ(U(NerFormatInt64(INT64_MIN)), u"-9,223,372,036,854,775,808");
    EXPECT_EQ(U(NerFormatInt64(999)), u"999");
    EXPECT_EQ(U(NerFormatUInt32(4294967295u)), u"4,294,967,295");
    EXPECT_EQ(U(NerFormatUInt32(0)), u"0");

    struct Case {
        int64_t value;
        const char16_t* text;
    };
    const Case shortCases[] = {
        {9999, u"9,999"},   {10000, u"10K"},      {12999, u"12K"}, {9999999, u"9,999K"},
        {10000000, u"10M"}, {-50000, u"-50,000"}, {0, u"0"},       {2500000000, u"2,500M"}};
    for (const Case& c : shortCases)
        EXPECT_EQ(U(NerFormatCountShort(c.value)), c.text) << c.value;
}

TEST(NumberText, OtherGroupingsAndLocalesWithoutDecimals) {
    NerNumberLocale indian = English();
    indian.m_grouping = "\3\2";
    indian.m_nFractionDigits = 0;
    PinnedLocale pin(indian);
    EXPECT_EQ(g_nDecimalDigits, 0) << "nothing to cut";
    EXPECT_EQ(U(NerFormatInt64(1234567890)), u"1,23,45,67,890");

    NerNumberLocale twoSpaces = English();
    twoSpaces.m_sThousandsSep = u"\u202f";
    twoSpaces.m_sDecimalSep = u",";
    twoSpaces.m_grouping = "\3\177"; // one group, then no more
    NerSetNumberLocale(&twoSpaces);
    KrGetDecimalDigitsLen();
    EXPECT_EQ(U(NerFormatInt64(1234567)), u"1234\u202f567");
    EXPECT_EQ(U(NerFormatByteSize(1536)), u"1,50 KB");
}

// Each outcome of reading the locale's decimals, with the line it leaves in the main log.
TEST(NumberText, DecimalDigitsStatesAreLogged) {
    testutil::TempFolder tmp("kr-number-log");
    const int32_t savedLevel = g_nLogLevel.load();
    g_nLogLevel.store(2);
    NerMainLog().SetFolder(tmp.W());
    NerMainLog().SetFileName(u"main.log");

    NerNumberLocale tooMany = English();
    tooMany.m_nFractionDigits = 10;
    NerNumberLocale noSeparator = English();
    noSeparator.m_sDecimalSep.Empty();
    NerNumberLocale wideSeparator = English();
    wideSeparator.m_sDecimalSep = u"::";
    struct Case {
        NerNumberLocale locale;
        int32_t state;
        const char* line;
    };
    const Case cases[] = {
        {English(), 3, "KrGetDecimalDigitsLen: g_nDecimalDigits=3\r\n"},
        {wideSeparator, 4, "KrGetDecimalDigitsLen: g_nDecimalDigits=4\r\n"},
        {tooMany, -2, "KrGetDecimalDigitsLen: wrong g_nDecimalDigits=10\r\n"},
        {noSeparator, -3, "KrGetDecimalDigitsLen: cannot GetLocaleInfo LOCALE_SDECIMAL: "},
    };
    for (const Case& c : cases) {
        PinnedLocale pin(c.locale);
        EXPECT_EQ(g_nDecimalDigits, c.state) << c.line;
        if (c.state < 0) {
            EXPECT_EQ(U(NerFormatInt64(1234567)), u"1234567") << "plain digits without a length";
        }
        const std::string log = testutil::ReadAll(tmp.Path("main.log"));
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }

    NerMainLog().SetFileName(CStringW());
    g_nLogLevel.store(savedLevel);
}

TEST(NumberText, NoLocaleYetGivesPlainDigits) {
    const int32_t saved = g_nDecimalDigits;
    for (int32_t state : {-9, -1, -2, -3}) {
        g_nDecimalDigits = state;
        EXPECT_EQ(U(NerFormatInt64(1234567)), u"1234567") << state;
    }
    g_nDecimalDigits = saved;
}

TEST(NumberText, LocalesFromTheCLibrary) {
    NerNumberLocale loc;
    CStringW sErr;
    ASSERT_TRUE(NerLoadNumberLocale("C", loc, sErr)) << testutil::A(NerWideToUtf8(sErr));
    EXPECT_EQ(U(loc.m_sDecimalSep), u".");
    EXPECT_TRUE(loc.m_sThousandsSep.IsEmpty());
    {
        PinnedLocale pin(loc);
        EXPECT_EQ(U(NerFormatInt64(1234567)), u"1234567") << "the C locale does not group";
    }
    EXPECT_FALSE(NerLoadNumberLocale("xx_NO.SUCH-LOCALE", loc, sErr));
    EXPECT_EQ(
        testutil::A(NerWideToUtf8(sErr)).rfind("cannot load the number locale 'xx_NO.SUCH-LOCALE': ", 0), 0u);
}

TEST(NumberText, PlainDigitsAndByteSizes) {
    EXPECT_EQ(U(NerUInt32ToText(4294967295u)), u"4294967295");
    EXPECT_EQ(testutil::A(NerUInt32ToTextA(1234567)), "1234567");
    PinnedLocale pin(English());
    struct Case {
        uint64_t bytes;
        const char16_t* text;
    };
    const Case cases[] = {
        {0, u"0 bytes"},          {1023, u"1023 bytes"}, {1024, u"1.00 KB"},
        {2047, u"1.99 KB"}, // cut, not rounded
        {10240, u"10.0 KB"},      {102400, u"100 KB"},   {1023999, u"999 KB"},
        {1024000, u"0.97 MB"},    {1048576, u"1.00 MB"}, {5ull << 30, u"5.00 GB"},
        {UINT64_MAX, u"15.9 EB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(NerFormatByteSize(c.bytes)), c.text) << c.bytes;
}

TEST(NumberText, Doubles) {
    struct Case {
        double value;
        int limit;
        const char16_t* text;
    };
    const Case cases[] = {
        {1.5, 14, u"1.5"},
        {100, 14, u"100.0"},
        {0.1, 14, u"0.1"},
        {1e20, 14, u"1.0e+20"},
        {1.0 / 3, 14, u"0.33333333333333"},
        {-2.25, 1, u"-2.2"},
        {0, 14, u"0.0"},
        {1.25e-7, 14, u"1.25e-07"},
        // The digit behind the limit rounds the last one kept (to the nearest), in either form:
        // cut, 1e75 (stored as 9.9999999999999993e74) would lose a unit on every write.
        {1e75, 14, u"1.0e+75"},
        {2.0 / 3, 14, u"0.66666666666667"},
        {-2.0 / 3, 14, u"-0.66666666666667"},
        {9.999999999999999, 14, u"10.0"},
        {0.2 - 1e-16, 14, u"0.2"},
        {1.2345678901234567e-20, 14, u"1.23456789012346e-20"},
        {2.75, 1, u"2.8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(NerDoubleToText(c.value, c.limit)), c.text) << c.value;
}

// A value written and read back, over and over, keeps its text: the digits do not creep.
TEST(NumberText, DoublesKeepTheirTextOverWritesAndReads) {
    for (double start : {1e75, 2.0 / 3, 0.1 * 3, 1.0 / 7 * 1e-200, 4.35, 1e23, -5e-324, 0.3 - 1e-16}) {
        CStringW first = NerDoubleToText(start, 14), text = first;
        for (int round = 0; round < 10; ++round) {
            const std::string bytes = testutil::A(NerWideToUtf8(text));
            text = NerDoubleToText(std::strtod(bytes.c_str(), nullptr), 14);
        }
        EXPECT_EQ(U(text), U(first)) << start << " written first as " << testutil::A(NerWideToUtf8(first));
    }
}

TEST(NumberParse, SignedAndUnsigned) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    };
    // The character after the digits must be the end, a line feed or a blank.
    const Case int32Cases[] = {
        {"", true, 0},
        {"-", true, 0},
        {"+5", false, 0},
        {"12 abc", true, 12},
        {"12\t", false, 0},
        {"7\nrest", true, 7},
        {"-42", true, -42},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, // beyond the width: refused, not wrapped
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"1x", false, 0},
        {"--1", false, 0},
    };
    for (const Case& c : int32Cases) {
        int32_t a = 77, w = 77;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(KrParseInt32(CStringA(c.text), "ctx", a, eErr, sErr), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.value) << c.text;
        } else {
            EXPECT_EQ(eErr, kNerErrKindGeneral);
            EXPECT_EQ(U(sErr), u"bad Int32(A) number in ctx: " + U(CStringW(c.text)));
        }
        EXPECT_EQ(KrParseInt32(CStringW(c.text), "ctx", w, eErr, sErr), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w, c.value) << c.text;
        } else {
            EXPECT_EQ(U(sErr), u"bad Int32(W) number in ctx: " + U(CStringW(c.text)));
        }
    }

    const Case int64Cases[] = {
        {"-42", true, -42},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
    };
    for (const Case& c : int64Cases) {
        int64_t v = 0;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(KrParseInt64(CStringA(c.text), "h", v, eErr, sErr), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_EQ(U(sErr), u"bad Int64(A) number in h: " + U(CStringW(c.text)));
        }
    }

    DWORD eErr = 0;
    CStringW sErr;
    uint32_t u32 = 0;
    EXPECT_TRUE(KrParseUInt32(CStringA("4294967295"), "x", u32, eErr, sErr));
    EXPECT_EQ(u32, 4294967295u);
    EXPECT_FALSE(KrParseUInt32(CStringA("4294967296"), "x", u32, eErr, sErr)) << "wrapped to 0 before";
    EXPECT_EQ(U(sErr), u"bad UInt32(A) number in x: 4294967296");
    EXPECT_FALSE(KrParseUInt32(CStringA("-1"), "x", u32, eErr, sErr));

    uint64_t u64 = 0;
    EXPECT_TRUE(KrParseUInt64(CStringA("18446744073709551615"), "json-num", u64, eErr, sErr));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_FALSE(KrParseUInt64(CStringA("18446744073709551616"), "json-num", u64, eErr, sErr));
    EXPECT_FALSE(KrParseUInt64(CStringA("-42"), "json-num", u64, eErr, sErr));
    EXPECT_FALSE(KrParseUInt64(CStringA("12x"), "json-num", u64, eErr, sErr));
    EXPECT_EQ(U(sErr), u"bad UInt64(A) number in json-num: 12x");
    // A byte above 0x7f shows as the unit of the same value.
    EXPECT_FALSE(KrParseUInt64(CStringA("1\xe9"), "c", u64, eErr, sErr));
    EXPECT_EQ(U(sErr), u"bad UInt64(A) number in c: 1\u00e9");
}

TEST(NumberParse, DigitScanners) {
    uint32_t v = 0;
    const char* end = nullptr;
    EXPECT_TRUE(GetDecNumber("1234x", -1, v, &end));
    EXPECT_EQ(v, 1234u);
    EXPECT_EQ(*end, 'x');
    EXPECT_TRUE(GetDecNumber("98765", 2, v, &end));
    EXPECT_EQ(v, 98u);
    EXPECT_EQ(*end, '7');
    EXPECT_FALSE(GetDecNumber("-1", -1, v));
    EXPECT_FALSE(GetDecNumber(" 1", -1, v));
    const char16_t* wend = nullptr;
    EXPECT_TRUE(GetDecNumber(u"42;", -1, v, &wend));
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(*wend, u';');

    EXPECT_TRUE(NerGetHexNumber("fF09g", -1, v, &end));
    EXPECT_EQ(v, 0xff09u);
    EXPECT_EQ(*end, 'g');
    EXPECT_FALSE(NerGetHexNumber("xyz", -1, v));
    int index = -1;
    EXPECT_TRUE(NerGetHexNumber(CStringW(u"%2Fab"), 1, 2, v, &index));
    EXPECT_EQ(v, 0x2fu);
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(NerGetHexNumber(CStringW(u"ab"), 2, -1, v, &index));
    EXPECT_EQ(index, 2);
}

TEST(NumberParse, Sizes) {
    struct Case {
        const char16_t* text;
        int64_t value;
    };
    const Case cases[] = {
        {u"10k", 10240},
        {u"10K", 10240},
        {u"3M", 3145728},
        {u"2m", 2097152},
        {u"", 0},
        {u"K", 0},
        {u"123", 123},
        {u"10KB", kNerBadSize},
        {u"K1", kNerBadSize},
        {u"1 K", kNerBadSize},
        {u"-1", kNerBadSize},
        {u"1G", kNerBadSize},
        {u"9223372036854775807", INT64_MAX}, // the largest size reads as the failure value itself
        {u"9223372036854775808", kNerBadSize},
        {u"9007199254740992M", kNerBadSize},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NerParseSizeKM(c.text), c.value) << testutil::A(NerWideToUtf8(c.text));

    int64_t a = 0, b = 0;
    CStringW sErr;
    EXPECT_TRUE(NerParseSizeRange(u"1M,2M", a, b, sErr));
    EXPECT_EQ(a, 1048576);
    EXPECT_EQ(b, 2097152);
    struct Bad {
        const char16_t* text;
        const char16_t* error;
    };
    const Bad bad[] = {
        {u"1M, 2M", u"second size bad in range:  2M"},
        {u"1M", u"no comma in size range: 1M"},
        {u"1,2,3", u"more than one comma in size range: 1,2,3"},
        {u"x,2", u"first size bad in range: x"},
    };
    for (const Bad& c : bad) {
        EXPECT_FALSE(NerParseSizeRange(c.text, a, b, sErr));
        EXPECT_EQ(U(sErr), c.error);
    }
}

TEST(NumberParse, FilterTimes) {
    struct Case {
        const char16_t* text;
        int64_t offset;
    };
    const Case offsets[] = {{u"-3d", -3 * 86400}, {u"+12h", 12 * 3600}, {u"-30m", -30 * 60}, {u"+0d", 0}};
    for (const Case& c : offsets) {
        const int64_t before = NerPlatformNow();
        int64_t t = 0;
        ASSERT_TRUE(KrFilterTimeFromString(c.text, t)) << testutil::A(NerWideToUtf8(c.text));
        const int64_t after = NerPlatformNow();
        EXPECT_GE(t, before + c.offset);
        EXPECT_LE(t, after + c.offset);
    }
    int64_t t = 0;
    ASSERT_TRUE(KrFilterTimeFromString(u"2015/3/7", t));
    struct tm tm;
    ASSERT_NE(NerTimeToTm(t, &tm), nullptr);
    EXPECT_EQ(tm.tm_year, 115);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 7);
    EXPECT_EQ(tm.tm_hour, 0);
    EXPECT_EQ(tm.tm_min, 0);
    EXPECT_EQ(tm.tm_sec, 0);
    for (const char16_t* bad : {u"-3w", u"3d", u"-d", u"-xd", u"1969/1/1", u"3001/1/1", u"2015/13/1",
                                u"2015/0/1", u"2015/1/32", u"2015/1", u"ab", u"99999999999/1/1"})
        EXPECT_FALSE(KrFilterTimeFromString(bad, t)) << testutil::A(NerWideToUtf8(bad));

    int64_t a = 0, b = 0;
    CStringW sErr;
    ASSERT_TRUE(NerParseTimeRange(u"2015/3/7,-1d", a, b, sErr)) << testutil::A(NerWideToUtf8(sErr));
    int64_t date = 0;
    KrFilterTimeFromString(u"2015/3/7", date);
    EXPECT_EQ(a, date);
    EXPECT_NEAR(static_cast<double>(b), static_cast<double>(NerPlatformNow() - 86400), 5);
    struct Bad {
        const char16_t* text;
        const char16_t* error;
    };
    const Bad bad[] = {
        {u"-1d", u"no comma in time range: -1d"},
        {u"-1d,-2d,-3d", u"more than one comma in time range: -1d,-2d,-3d"},
        {u"x,-2d", u"first time bad in range: x"},
        {u"-2d,1969/1/1", u"second time bad in range: 1969/1/1"},
    };
    for (const Bad& c : bad) {
        EXPECT_FALSE(NerParseTimeRange(c.text, a, b, sErr));
        EXPECT_EQ(U(sErr), c.error);
    }
}

TEST(NumberParse, IPv4) {
    BYTE bytes[4] = {9, 9, 9, 9};
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerParseIPv4(CStringA("10.0.0.1"), bytes, eErr, sErr));
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 1);
    ASSERT_TRUE(NerParseIPv4(CStringA("255.254.253.252"), bytes, eErr, sErr));
    EXPECT_EQ(bytes[3], 252);
    struct Bad {
        const char* text;
        const char* what;
    };
    const Bad bad[] = {
        {"1.2.3", "missing last octet(s)"},         {"1.2.3.4.", "extra octet"},
        {"256.1.1.1", "octet out of range"},        {"1..2.3", "unexpected end of octet"},
        {"1.2.3.", "unexpected end of last octet"}, {"", "unexpected end of last octet"},
        {"1.2.3.x", "expected digit or dot"},       {"1.2.3.99999999999", "octet out of range"},
    };
    for (const Bad& c : bad) {
        EXPECT_FALSE(NerParseIPv4(CStringA(c.text), bytes, eErr, sErr)) << c.text;
        EXPECT_EQ(eErr, kNerErrKindGeneral);
        EXPECT_EQ(testutil::A(NerWideToUtf8(sErr)),
                  std::string("bad IPv4 address '") + c.text + "': " + c.what);
    }
}

} // namespace
