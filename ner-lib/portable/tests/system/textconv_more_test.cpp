/*
 * Pins down text conversion with literal inputs and results: code pages, fixed wide buffers,
 * hexadecimal, HTML stripping, text detection, GUID text and byte scrambling. Several tests walk a
 * table of cases, and the code page decoder runs as a parameterized suite in which every row is a
 * test with its own name. Some outputs start out filled, so that a call which clears, appends to
 * or leaves its output alone shows which of these it did. The assertion hook is global, so it is
 * installed just before the call whose report is counted.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

using testutil::A;
using testutil::Bytes;
using testutil::U;
using testutil::W;

// googletest takes only letters, digits and underscores in a test name, so every other character
// becomes an underscore: "1252 lenient replaces it" turns into 1252_lenient_replaces_it. Two rows
// whose names differ only in punctuation would collide.
std::string Name(const char* name) {
    std::string n;
    for (const char* p = name; *p; ++p)
        n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

// Counts the assertion reports made while it lives.
class AssertCounter {
public:
    // The count is static because the hook is a plain function without an object; it is therefore
    // reset here, and two counters alive at once would share it.
    AssertCounter() {
        s_count = 0;
        NerSetAssertHook(&Hook);
    }
    // Clears the hook rather than restoring an earlier one.
    ~AssertCounter() { NerSetAssertHook(nullptr); }
    int Count() const { return s_count; }

private:
    static int Hook(const char*, int, int, const char16_t*, int) {
        ++s_count;
        return 0;
    }
    static inline int s_count = 0;
};

// ---- code pages -------------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    std::string in;
    int length; // -2: the size of in
    UINT codePage;
    // Lets a 1252 byte without a character become U+FFFD. Bad UTF-8 and unknown code pages fail
    // with or without it.
    bool lenient;
    bool ok;
    // Compared on failure too, where it has to be empty.
    std::u16string text;
    std::u16string err;
};

// googletest prints a failing parameter through this function; without it the struct would show as
// raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

// Positions in the error texts count bytes from zero: in "a\x81" the byte 0x81 is 129 at pos 1.
// Empty input, or input whose first byte is zero, succeeds even for the unknown code page 437, so
// emptiness has to be settled before the code page is judged. The literal "a\x81" "b" is split
// because \x81b would be read as one hexadecimal escape.
const DecodeCase kDecodeCases[] = {
    {"latin1 keeps every byte", "\xE9\x80\x81z", -2, 28591, false, true, u"\u00e9\u0080\u0081z", u""},
    {"1252 has its own high bytes", "\x80\x9F\xE9\x8A", -2, 1252, false, true, u"\u20ac\u0178\u00e9\u0160",
     u""},
    {"1252 byte without a character", "a\x81", -2, 1252, false, false, u"",
     u"byte 129 at pos 1 has no character in code page 1252"},
    {"1252 lenient replaces it",
     "a\x81"
     "b",
     -2, 1252, true, true,
     u"a\ufffd"
     u"b",
     u""},
    {"utf8 is strict even when lenient", "A\xC3(", -2, 65001, true, false, u"",
     u"bad UTF-8 sequence at pos 1 in string A&#195;("},
    {"utf8 decodes", "\xC3\xA9", -2, 65001, false, true, u"\u00e9", u""},
    {"unknown code page", "abc", -2, 437, true, false, u"",
     u"cannot convert text from code page 437: only the code pages 65001 (UTF-8), 28591 (Latin-1) and 1252 "
     u"are "
     u"known here"},
    {"empty", "", -2, 437, false, true, u"", u""},
    {"first byte zero", std::string("\0a", 2), -2, 437, false, true, u"", u""},
    {"a zero byte ends the text", std::string("ab\0c", 4), -2, 28591, false, true, u"ab", u""},
    {"negative length runs to the zero", "xyz", -1, 1252, false, true, u"xyz", u""},
    {"the length cuts", "xyz", 2, 1252, false, true, u"xy", u""},
};

class CodePageDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CodePageDecode, DecodesOrSaysWhy) {
    const DecodeCase& c = GetParam();
    // The old content must vanish on failure as well, since the expected text is then empty.
    CStringW result(u"left over"), err;
    // -1 is a real argument meaning "up to the zero byte", so the table needs the other value, -2,
    // to ask for the full size.
    const int length = c.length == -2 ? static_cast<int>(c.in.size()) : c.length;
    EXPECT_EQ(NerMultiByteToWide(c.in.data(), length, c.codePage, c.lenient, result, err), c.ok);
    EXPECT_EQ(U(result), c.text);
    if (!c.ok) {
        EXPECT_EQ(U(err), c.err);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CodePageDecode, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             return Name(info.param.name);
                         });

// A character the code page lacks becomes a question mark, and a zero ends the text: "ab\0c" gives
// "ab" in Latin-1 and in UTF-8.
TEST(CodePage, Encode) {
    struct Case {
        std::u16string in;
        UINT codePage;
        std::string out;
    } cases[] = {
        {u"\u20ac\u00e9\u0178", 1252, "\x80\xE9\x9F"},
        {u"\u0081\u0100x", 1252, "??x"}, // no character at 0x81 in 1252, and none for U+0100
        {u"\u0081\u00ff\u20ac", 28591, "\x81\xFF?"},
        {u"\u00e9", 65001, "\xC3\xA9"},
        {std::u16string(u"ab\0c", 4), 28591, "ab"},
        {std::u16string(u"ab\0c", 4), 65001, "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(A(NerWideToCodePage(W(c.in), c.codePage)), c.out) << c.codePage;

    // Created after the table, so the count of one belongs to the call below alone.
    AssertCounter asserts;
    EXPECT_TRUE(NerWideToCodePage(CStringW(u"abc"), 437).IsEmpty());
    EXPECT_EQ(asserts.Count(), 1) << "an unknown code page is reported, not guessed";
}

// Every byte 1252 gives a character for encodes back to the same byte.
TEST(CodePage, Windows1252RoundTrip) {
    // Starts at 1 because a zero byte ends the text and would decode to nothing.
    for (int b = 1; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        CStringW wide, err;
        // Strict decoding is needed here: the lenient form would turn the undefined bytes into
        // U+FFFD and hide which ones they are.
        if (!NerMultiByteToWide(&byte, 1, 1252, false, wide, err)) {
            EXPECT_TRUE(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) << b;
            continue;
        }
        EXPECT_EQ(A(NerWideToCodePage(wide, 1252)), std::string(1, byte)) << b;
    }
}

// ---- wide buffers -------------------------------------------------------------------------------

TEST(WideBuf, CopyCleansAndTerminates) {
    // Five units: a, a lone high half, b and a surrogate pair. The literal is split because the
    // letter b is itself a hexadecimal digit.
    const CStringW text = W(u"a\xd800"
                            u"b\xd83d\xde00");
    // The filler makes units the call did not write recognizable.
    std::vector<char16_t> buf(16, u'#');
    // The result counts units without the terminator; U+FFFD replaces the lone half one for one,
    // so the length stays 5.
    EXPECT_EQ(NerCopyWideToBuf(text, buf.data(), 16), 5);
    EXPECT_EQ(std::u16string(buf.data(), 6), std::u16string(u"a\ufffd"
                                                            u"b\xd83d\xde00\0",
                                                            6));

    // Only what fits with the terminator is copied, and a pair is never split.
    std::fill(buf.begin(), buf.end(), u'#');
    // Size 5 leaves room for four units, but the fourth would be the first half of the pair. Three
    // are copied, and the terminator lands at index 3.
    EXPECT_EQ(NerCopyWideToBuf(text, buf.data(), 5), 3);
    EXPECT_EQ(std::u16string(buf.data(), 4), std::u16string(u"a\ufffd"
                                                            u"b\0",
                                                            4));
    // The buffer behind the terminator is not cleared.
    EXPECT_EQ(buf[4], u'#');
    EXPECT_EQ(NerCopyWideToBuf(text, buf.data(), 0), 0);
}

TEST(WideBuf, StringFromBufferAndLatin1) {
    // The zero in the middle ends the text early, and none follows the last unit, so the tail "cd"
    // may only be read with an explicit length.
    const char16_t buf[] = {u'a', u'b', 0, u'c', u'd'};
    EXPECT_EQ(U(NerStringFromWideBuf(buf, -1)), u"ab");
    EXPECT_EQ(U(NerStringFromWideBuf(buf, 5)), u"ab");
    EXPECT_EQ(U(NerStringFromWideBuf(buf, 1)), u"a");
    EXPECT_EQ(U(NerStringFromWideBuf(buf + 3, 2)), u"cd");
    EXPECT_TRUE(NerStringFromWideBuf(nullptr, 4).IsEmpty());

    EXPECT_TRUE(NerIsLatin1(CStringW()));
    // U+00FF is the last Latin-1 character and U+0100 the first one outside.
    EXPECT_TRUE(NerIsLatin1(W(u"abc\u00ff")));
    EXPECT_FALSE(NerIsLatin1(W(u"abc\u0100")));
}

// ---- hexadecimal --------------------------------------------------------------------------------

TEST(Hex, BytesToHex) {
    // 0x00 and 0x0A show that leading zeros are kept, two digits for each byte.
    const unsigned char b[] = {0x00, 0x0A, 0xFF, 0x5c};
    EXPECT_EQ(A(NerBytesToHexA(b, 4, true)), "000aff5c");
    EXPECT_EQ(A(NerBytesToHexA(b, 4, false)), "000AFF5C");
    EXPECT_EQ(U(NerBytesToHexW(b, 4, true)), u"000aff5c");
    EXPECT_TRUE(NerBytesToHexA(b, 0, true).IsEmpty());
}

TEST(Hex, HexToBytes) {
    struct Case {
        std::u16string in;
        bool ok;
        std::vector<int> bytes; // the filled ones; the array always has length/2
    } cases[] = {
        {u"0aFF1", true, {0x0A, 0xFF}},
        {u"0g", false, {}},
        {u"12zz34", false, {0x12}},
        {u"", true, {}},
        // One byte from each pair of digits: a long run never carries into a wider value.
        {u"4294967296", true, {0x42, 0x94, 0x96, 0x72, 0x96}},
        {u"ffffffffff", true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        CNerArray<BYTE> bytes;
        EXPECT_EQ(NerHexToBytes(W(c.in), bytes), c.ok) << std::string(c.in.begin(), c.in.end());
        // An assertion rather than an expectation, because the loop below indexes the array. For
        // "12zz34" it has three elements, of which only the first, 0x12, is defined by the test.
        ASSERT_EQ(bytes.GetCount(), c.in.size() / 2);
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(bytes[i], c.bytes[i]) << i;
    }
}

TEST(Hex, IsHexString) {
    EXPECT_TRUE(NerIsHexString(u"", 0));
    EXPECT_TRUE(NerIsHexString(u"09afAF", 6));
    EXPECT_FALSE(NerIsHexString(u"09g", 3));
    EXPECT_TRUE(NerIsHexString(u"09g", 2)) << "only count units are looked at";
}

// ---- HTML, plain text, GUID, scramble -----------------------------------------------------------

TEST(HtmlToText, Table) {
    // The text column is the whole output including the "kept" it started with: pieces are
    // appended with a blank between them. The opening html tag must be lower case, whereas script
    // and style match in either case. Only a bare script tag hides its content; with attributes it
    // is an ordinary tag, while style hides its content even with them. Text after the last tag,
    // such as "tail", is dropped.
    struct Case {
        const char* name;
        std::string html;
        bool lfToBlank;
        bool ok;
        std::string text;
    } cases[] = {
        {"no html tag", "<HTML><body>x</body></HTML>", false, false, "kept"},
        {"pieces trimmed", "<html><body>\n  Hello \n<b>big</b> world</body></html>tail", false, true,
         "kept Hello big world"},
        {"line feeds", "<html><p>a\nb</p></html>", true, true, "kept a b"},
        {"line feeds kept", "<html><p>a\nb</p></html>", false, true, "kept a\nb"},
        {"script block", "<html>before<SCRIPT>x<y>z</script>after<br></html>", false, true,
         "kept before after"},
        {"script with attributes is a tag", "<html><script src=x>in</script></html>", false, true, "kept in"},
        {"style block", "<html><Style type=a>p{}</style>text<i></html>", false, true, "kept text"},
        {"unterminated script", "<html>a<script>never closed", false, true, "kept a"},
        {"unterminated tag", "<html>a<b", false, true, "kept a"},
        {"entities stay", "<html>&amp;<br></html>", false, true, "kept &amp;"},
        // 0xA0 ends the UTF-8 of U+00E0 and is no white space here.
        {"utf8 not trimmed", "<html>\xC3\xA0<br></html>", false, true, "kept \xC3\xA0"},
    };
    for (const Case& c : cases) {
        CStringA out("kept");
        EXPECT_EQ(NerHtmlToText(Bytes(c.html), out, c.lfToBlank), c.ok) << c.name;
        EXPECT_EQ(A(out), c.text) << c.name;
    }
}

TEST(LooksLikeText, Table) {
    // Fewer than one odd byte in twenty is tolerated: 1 of 21 is 4.8 percent and passes, 1 of 20
    // is 5 percent and fails. A blank line ends the part looked at, so forty control bytes behind
    // a header do no harm.
    struct Case {
        const char* name;
        std::string bytes;
        bool text;
    } cases[] = {
        {"empty", "", false},
        {"plain", "Hello, world\r\n\tok", true},
        {"binary", std::string("\x00\x01\x02\x03\xFF", 5), false},
        {"two-byte utf8 is text", "\xC3\xA9\xC3\xA9\xC3\xA9", true},
        {"three-byte utf8 counts", "\xE2\x82\xAC", false},
        {"one in twenty-one", std::string(20, 'a') + "\x01", true},
        {"one in twenty", std::string(19, 'a') + "\x01", false},
        {"body after the blank line is not looked at", "Content-Type: x\r\n\r\n" + std::string(40, '\x01'),
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NerLooksLikeText(c.bytes.data(), static_cast<int>(c.bytes.size())), c.text) << c.name;
}

TEST(Guid, RegistryFormAndNew) {
    // The fixed 4 is the GUID version for random values, and 8, 9, A or B its variant. With 32
    // digits, four hyphens and two braces the length is 38.
    const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const CStringW g = NerNewGuidText();
        ASSERT_EQ(g.GetLength(), 38);
        const std::string s = A(CStringA(g));
        EXPECT_TRUE(std::regex_match(s, form)) << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Scramble, IsItsOwnInverseAndAPermutation) {
    std::vector<unsigned char> all(256);
    // Each byte sits at its own index, so after scrambling once[i] is the image of i.
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> once = all;
    NerScrambleBytes(once.data(), 256);
    std::set<int> values(once.begin(), once.end());
    EXPECT_EQ(values.size(), 256u) << "no two bytes scramble alike";
    // With the equal bit counts checked below, this means that every single bit lands on another
    // position within the byte.
    for (int b = 0; b < 8; ++b)
        EXPECT_NE(once[1u << b], 1u << b) << "bit " << b << " moves";
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(std::bitset<8>(once[i]).count(), std::bitset<8>(i).count());
    std::vector<unsigned char> twice = once;
    NerScrambleBytes(twice.data(), 256);
    EXPECT_EQ(twice, all);
}

} // namespace
