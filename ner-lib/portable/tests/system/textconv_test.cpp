/*
 * Fixes how UTF-8 and UTF-16 are converted into each other and how bytes are made printable for
 * messages and logs. The strict decoder either returns the whole text or an empty one plus an
 * error that quotes the input through the printable escape, so its expected messages depend on
 * that escape's format and limit. The lenient decoders replace what they cannot read and report
 * nothing. They differ on encoded surrogate halves, which NerUtf8ToWide keeps and NerUtf8BufToWide
 * replaces.
 */
#include <gtest/gtest.h>

#include <string>

#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

using testutil::A;
using testutil::Bytes;
using testutil::U;

struct CheckedCase {
    const char* name;
    std::string in;
    bool ok;
    std::u16string text; // the result on success
    std::u16string err;  // the error text on failure
};

void PrintTo(const CheckedCase& c, std::ostream* os) {
    *os << c.name;
}

// The position is the offset of the byte that starts the bad sequence, not of the byte that breaks
// it: in 41 C3 28 the byte C3 at pos 1 announces a second byte, which 28 is not. It counts input
// bytes, not characters of the escaped quotation, where C3 appears as the six characters of
// "&#195;".
const CheckedCase kCheckedCases[] = {
    {"empty", "", true, u"", u""},
    {"ascii", "plain", true, u"plain", u""},
    {"two bytes and four bytes", "\xC3\xA9\xF0\x9F\x98\x80", true, u"\u00e9\xd83d\xde00", u""},
    {"bad continuation", "\x41\xC3\x28", false, u"", u"bad UTF-8 sequence at pos 1 in string A&#195;("},
    {"cut at the end", "ab\xE2\x82", false, u"", u"bad UTF-8 sequence at pos 2 in string ab&#226;&#130;"},
    {"surrogate halves are refused", "\xED\xA0\x80\xED\xB0\x80", false, u"",
     u"bad UTF-8 sequence at pos 0 in string &#237;&#160;&#128;&#237;&#176;&#128;"},
    {"control bytes shown as entities", "\t\x01\xFF", false, u"",
     u"bad UTF-8 sequence at pos 2 in string \\t&#1;&#255;"},
};

class TextConvChecked : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(TextConvChecked, DecodesOrNamesTheBadByte) {
    const CheckedCase& c = GetParam();
    // Filled beforehand, so an empty result after a failure shows that the decoder cleared it.
    CStringW result(u"left over"), err;
    EXPECT_EQ(NerUtf8ToWideChecked(Bytes(c.in), result, err), c.ok);
    if (c.ok) {
        EXPECT_EQ(U(result), c.text);
        EXPECT_TRUE(err.IsEmpty());
    } else {
        EXPECT_TRUE(result.IsEmpty()) << "a failed decode leaves no partial text";
        EXPECT_EQ(U(err), c.err);
    }
    // The pointer form with a length of -1 runs to the zero byte.
    CStringW viaPointer, err2;
    // Works for every row because none contains a zero byte; both forms must then agree, on
    // failure too.
    EXPECT_EQ(NerUtf8ToWideChecked(c.in.c_str(), -1, viaPointer, err2), c.ok);
    EXPECT_EQ(U(viaPointer), U(result));
}

// Each row becomes a separate test, so one failing row does not stop the others.
INSTANTIATE_TEST_SUITE_P(Table, TextConvChecked, ::testing::ValuesIn(kCheckedCases),
                         [](const ::testing::TestParamInfo<CheckedCase>& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(TextConv, CheckedErrorShowsAtMostTheLimitOfTheInput) {
    std::string in(kNerPrintableLimit + 10, 'x');
    // A continuation byte with no lead byte before it, so decoding fails at pos 5.
    in[5] = '\x80';
    CStringW result, err;
    ASSERT_FALSE(NerUtf8ToWideChecked(Bytes(in), result, err));
    std::u16string e = U(err);
    const std::u16string head = u"bad UTF-8 sequence at pos 5 in string xxxxx&#128;xxx";
    EXPECT_EQ(e.substr(0, head.size()), head);
    EXPECT_EQ(e.substr(e.size() - 4), u"x...");
    // The shown input: 42,000 bytes, the one entity counting five more characters, then "...".
    EXPECT_EQ(e.size(),
              std::u16string(u"bad UTF-8 sequence at pos 5 in string ").size() + kNerPrintableLimit + 5 + 3);
}

TEST(TextConv, LenientDecodingNeverFails) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    // After the replacement, decoding goes on with the next byte: C3 becomes U+FFFD and the 28
    // behind it is still read as a parenthesis.
    const Case cases[] = {
        {"\x41\xC3\x28", u"A\xfffd("},
        // Surrogate halves written as two three-byte sequences make the pair.
        {"\xED\xA0\x80\xED\xB0\x80", u"\xd800\xdc00"},
        {"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(U(NerUtf8ToWide(Bytes(c.in))), c.out);
        EXPECT_EQ(U(NerUtf8ToWide(c.in.c_str())), c.out);
    }
}

// The length is an upper bound, and a zero byte ends the text before it. The shared output is
// replaced by each call, not extended.
TEST(TextConv, BufferDecodingStopsAtZeroAndRefusesHalves) {
    CStringW out;
    NerUtf8BufToWide("abc\0def", 7, out);
    EXPECT_EQ(U(out), u"abc");
    NerUtf8BufToWide("abcdef", 2, out);
    EXPECT_EQ(U(out), u"ab");
    // Each refused byte gets its own U+FFFD, three in all.
    NerUtf8BufToWide("\xED\xA0\x80", 3, out);
    EXPECT_EQ(U(out), u"\xfffd\xfffd\xfffd");
}

// The choice is made for the whole text: E9 followed by t is no valid UTF-8, so all three bytes
// are read as Latin-1, whereas C3 A9 is valid and gives one character.
TEST(TextConv, Utf8OrLatin1) {
    EXPECT_EQ(U(NerUtf8OrLatin1ToWide(Bytes("\xE9t\xE9"))), u"\u00e9t\u00e9");
    EXPECT_EQ(U(NerUtf8OrLatin1ToWide(Bytes("\xC3\xA9t"))), u"\u00e9t");
}

TEST(TextConv, WideToUtf8) {
    EXPECT_EQ(A(NerWideToUtf8(CStringW(u"\u00e9\xd83d\xde00z"))), "\xC3\xA9\xF0\x9F\x98\x80z");
    // A lone surrogate becomes U+FFFD.
    EXPECT_EQ(A(NerWideToUtf8(u"a\xdc00")), "a\xEF\xBF\xBD");
    EXPECT_TRUE(NerWideToUtf8(CStringW()).IsEmpty());
    // The cast gives the null a character pointer type, so the pointer form is the one tested.
    EXPECT_TRUE(NerWideToUtf8(static_cast<const char16_t*>(nullptr)).IsEmpty());
}

// For a log: the bytes of a name that is not UTF-8 (lone surrogates U+DC80 to U+DCFF, as the path
// codec decodes them) show as "\xNN", so that two such names never read alike; everything else
// is UTF-8 as NerWideToUtf8 gives it.
TEST(TextConv, WideToUtf8ForLog) {
    struct Case {
        const char16_t* in;
        std::string out;
    };
    // U+DCFF minus U+DC00 gives the byte FF. In the pair DBFF DCFF the second unit lies in the
    // same range but completes a character, U+10FCFF, and must not be shown as a byte. D800 and
    // DC00 lie outside the range and become U+FFFD.
    const Case cases[] = {
        {u"plain \u00e9", "plain \xC3\xA9"},
        {u"bad\xdcff.txt", "bad\\xFF.txt"},
        {u"bad\xdcfe.txt", "bad\\xFE.txt"},
        {u"\xdc80\xdc81", "\\x80\\x81"},
        {u"pair \xd83d\xde00 \xdbff\xdcff", "pair \xF0\x9F\x98\x80 \xF4\x8F\xB3\xBF"},
        {u"lone \xd800 and \xdc00", "lone \xEF\xBF\xBD and \xEF\xBF\xBD"},
        {u"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(A(NerWideToUtf8ForLog(CStringW(c.in))), c.out) << A(NerWideToUtf8(c.in));
}

TEST(TextConv, PrintableEscapeOfBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Carriage return and tab turn into a backslash form while the line feed stays as it is. Other
    // bytes below 0x20 and those from 0x80 up become decimal entities, and 0x7F is left alone. A
    // zero byte is escaped too and does not end the text, hence the string with an explicit
    // length.
    const Case cases[] = {
        {"a\r\n\tb", "a\\r\n\\tb"},
        {std::string("\x07\x00\x1F", 3), "&#7;&#0;&#31;"},
        {" ~\x7F\x80\xC8", " ~\x7F&#128;&#200;"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(A(NerEscapeNonPrintableA(Bytes(c.in))), c.out);
        EXPECT_EQ(A(NerEscapeNonPrintableBuf(c.in.data(), static_cast<int>(c.in.size()))), c.out);
        // The escaped form is pure ASCII, so widening it character by character gives the exact
        // UTF-16 text.
        std::u16string wide(c.out.begin(), c.out.end());
        EXPECT_EQ(U(NerEscapeNonPrintableAW(Bytes(c.in))), wide);
        EXPECT_EQ(U(NerBytesToPrintable(Bytes(c.in))), wide);
    }
}

TEST(TextConv, PrintableEscapeLimit) {
    const std::string exact(kNerPrintableLimit, 'q');
    EXPECT_EQ(A(NerEscapeNonPrintableA(Bytes(exact))), exact);
    // Two bytes over the limit: neither the control byte nor the z is shown, only the dots.
    const std::string longer = exact + "\x01z";
    EXPECT_EQ(A(NerEscapeNonPrintableA(Bytes(longer))), exact + "...");
    EXPECT_EQ(NerBytesToPrintable(Bytes(longer)).GetLength(), kNerPrintableLimit + 3);
    // The wide form has no limit and escapes code units.
    std::u16string wide(kNerPrintableLimit + 5, u'w');
    wide += u"\u00e9\t";
    EXPECT_EQ(U(NerEscapeNonPrintable(CStringW(wide.data(), static_cast<int>(wide.size())))),
              std::u16string(kNerPrintableLimit + 5, u'w') + u"&#233;\\t");
}

} // namespace
