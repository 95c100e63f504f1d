#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/pathcodec.h"

namespace {

struct CodecCase {
    const char* name;
    std::string bytes;
    std::u16string text;
};

void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

// Each pair is exact in both directions.
const CodecCase kCodecCases[] = {
    {"empty", "", u""},
    {"ascii", "dir/file.txt", u"dir/file.txt"},
    {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00e9\u20ac\xd83d\xde00"},
    {"latin-1 byte", "caf\xE9.txt", u"caf\xdce9.txt"},
    {"lone continuation", "\x80x\xBF", u"\xdc80x\xdcbf"},
    {"cut sequence", "a\xE2\x82", u"a\xdce2\xdc82"},
    {"overlong slash", "\xC0\xAF", u"\xdcc0\xdcaf"},
    {"overlong three bytes", "\xE0\x80\xAF", u"\xdce0\xdc80\xdcaf"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
    {"bytes F5 to FF", "\xF5\xFF", u"\xdcf5\xdcff"},
    {"lone high surrogate form", "\xED\xA0\x80z", u"\xd800z"},
    {"lone high form at the end", "a\xED\xAF\xBF", u"a\xdbff"},
    {"lone low surrogate form", "\xED\xB0\x80", u"\xdc00"},
    {"low form above the escapes", "\xED\xB4\x80", u"\xdd00"},
    // The three-byte form of an escape unit stays bytes: as a unit it would encode to one byte.
    {"three-byte form of an escape unit", "\xED\xB2\x80", u"\xdced\xdcb2\xdc80"},
    // The top of the escape range: U+DCFF stands for the byte FF, and its own three-byte form
    // stays three escaped bytes, so neither can be taken for the other.
    {"top escape unit", "\xFF", u"\xdcff"},
    {"three-byte form of the top escape unit", "\xED\xB3\xBF", u"\xdced\xdcb3\xdcbf"},
    // A high form before a low one stays bytes: as units the two would pair up.
    {"high form before low form", "\xED\xA0\x80\xED\xB0\x80", u"\xdced\xdca0\xdc80\xdc00"},
    {"high form before a bad byte", "\xED\xA0\x80\xFF", u"\xdced\xdca0\xdc80\xdcff"},
    {"run of high forms before a bad byte", "\xED\xA0\x80\xED\xA0\x81\x80",
     u"\xdced\xdca0\xdc80\xdced\xdca0\xdc81\xdc80"},
    {"run of high forms before a letter", "\xED\xA0\x80\xED\xA0\x81x", u"\xd800\xd801x"},
};

class PathCodecCases : public ::testing::TestWithParam<CodecCase> {};

TEST_P(PathCodecCases, DecodesAndEncodesExactly) {
    const CodecCase& c = GetParam();
    EXPECT_EQ(NerPathFromBytes(c.bytes), c.text);
    EXPECT_EQ(NerPathToBytes(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(PathCodec, PathCodecCases, ::testing::ValuesIn(kCodecCases));

TEST(PathCodec, ZeroUnitsAreCopied) {
    const std::string bytes("a\0b", 3);
    const std::u16string text(u"a\0b", 3);
    EXPECT_EQ(NerPathFromBytes(bytes), text);
    EXPECT_EQ(NerPathToBytes(text), bytes);
}

// The kernel reads a path up to its first zero byte: a path with a zero unit has no kernel form.
TEST(PathCodec, TheKernelFormRefusesAZeroUnit) {
    const struct {
        std::u16string path;
        bool ok;
        std::string bytes;
    } cases[] = {
        {std::u16string(u"/tmp/keep\0.tmp", 15), false, ""},
        {std::u16string(u"\0", 1), false, ""},
        {std::u16string(u"/data\0", 6), false, ""},
        {u"/tmp/caf\u00e9", true, "/tmp/caf\xC3\xA9"},
        {u"", true, ""},
    };
    for (const auto& c : cases) {
        std::string bytes = "left over";
        EXPECT_EQ(NerPathToKernel(c.path, bytes), c.ok) << c.bytes;
        EXPECT_EQ(bytes, c.bytes);
    }
}

// Random byte names, biased towards the bytes that make UTF-8 interesting, always come back.
TEST(PathCodec, EveryByteNameRoundTrips) {
    std::mt19937 rng(20261218);
    const unsigned char kInteresting[] = {0x00, 0x2F, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                          0xA0, 0xAF, 0xB0, 0xB2, 0xBF, 0xC0, 0xC2, 0xDF,
                                          0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        int length = static_cast<int>(rng() % 12);
        for (int i = 0; i < length; ++i) {
            if (rng() % 3 == 0)
                bytes += static_cast<char>(rng() & 0xFF);
            else
                bytes += static_cast<char>(kInteresting[rng() % sizeof kInteresting]);
        }
        std::u16string text = NerPathFromBytes(bytes);
        ASSERT_EQ(NerPathToBytes(text), bytes) << "round " << round;
        ASSERT_EQ(NerPathFromBytes(NerPathToBytes(text)), text) << "round " << round;
    }
}

// Random UTF-16 with lone surrogates outside the escape range comes back unchanged.
TEST(PathCodec, TextWithLoneSurrogatesRoundTrips) {
    std::mt19937 rng(7);
    const char16_t kUnits[] = {u'a',   u'/',   0x7F,   0x80,   0x7FF,  0x800,  0xFFFD, 0xFFFF,
                               0xD800, 0xDBFF, 0xDC00, 0xDC7F, 0xDD00, 0xDFFF, 0xD83D, 0xDE00};
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        int length = static_cast<int>(rng() % 10);
        for (int i = 0; i < length; ++i)
            text += kUnits[rng() % (sizeof kUnits / sizeof kUnits[0])];
        ASSERT_EQ(NerPathFromBytes(NerPathToBytes(text)), text) << "round " << round;
    }
}

TEST(PathCodec, HandWrittenEscapesThatSpellUtf8ComeBackAsUtf8) {
    // No byte string can stand both for "é" and for its two escaped bytes.
    EXPECT_EQ(NerPathToBytes(u"\xdcc3\xdca9"), "\xC3\xA9");
    EXPECT_EQ(NerPathFromBytes("\xC3\xA9"), u"\u00e9");
}

} // namespace
