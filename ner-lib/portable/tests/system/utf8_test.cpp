#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/system/ner-utf8.h"

using namespace NER;

namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b)
        s += static_cast<char>(v);
    return s;
}

struct Converted {
    std::u16string text;
    int result = 0;
    int status = -1;
    int position = -2;
};

// Converts into a generous buffer; strict mode when asked (an error position is passed).
Converted Decode(const std::string& in, bool strict, unsigned flags = 0, int capacity = 64) {
    std::vector<char16_t> buf(capacity > 0 ? capacity : 1, u'#');
    Converted c;
    c.result = NerUtf8ToUtf16(in.data(), static_cast<int>(in.size()), buf.data(), capacity, &c.status,
                              strict ? &c.position : nullptr, flags);
    if (capacity > 0) {
        EXPECT_EQ(buf[c.result], 0) << "the output is terminated";
        c.text.assign(buf.data(), c.result);
    }
    return c;
}

struct EncodedBytes {
    std::string bytes;
    int result = 0;
    int status = -1;
    int position = -2;
};

EncodedBytes Encode(const std::u16string& in, bool strict, int capacity = 64) {
    std::vector<char> buf(capacity > 0 ? capacity : 1, '#');
    EncodedBytes e;
    e.result = NerUtf16ToUtf8(in.data(), static_cast<int>(in.size()), buf.data(), capacity, &e.status,
                              strict ? &e.position : nullptr);
    if (capacity > 0) {
        EXPECT_EQ(buf[e.result], 0) << "the output is terminated";
        e.bytes.assign(buf.data(), e.result);
    }
    return e;
}

struct DecodeCase {
    const char* name;
    std::string in;
    unsigned flags;
    std::u16string lenient;
    int strictStatus;
    int strictPosition;
    std::u16string strictText; // what strict mode wrote before it stopped
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

const DecodeCase kDecodeCases[] = {
    {"ascii", "Ab~", 0, u"Ab~", kNerUtfDone, -1, u"Ab~"},
    {"two bytes", Bytes({195, 169}), 0, u"\u00e9", kNerUtfDone, -1, u"\u00e9"},
    {"smallest three bytes", Bytes({0xE0, 0xA0, 0x80}), 0, u"\u0800", kNerUtfDone, -1, u"\u0800"},
    {"byte-order mark", Bytes({0xEF, 0xBB, 0xBF}), 0, u"\ufeff", kNerUtfDone, -1, u"\ufeff"},
    {"four bytes", Bytes({240, 159, 152, 128}), 0, u"\xd83d\xde00", kNerUtfDone, -1, u"\xd83d\xde00"},
    {"largest code point", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), 0, u"\xdbff\xdfff", kNerUtfDone, -1,
     u"\xdbff\xdfff"},
    {"overlong three bytes", Bytes({224, 128, 128}), 0, u"\xfffd\xfffd\xfffd", kNerUtfInvalid, 0, u""},
    {"overlong two bytes", Bytes({0xC1, 0xBF}), 0, u"\xfffd\xfffd", kNerUtfInvalid, 0, u""},
    {"encoded surrogate", Bytes({237, 160, 128}), 0, u"\xfffd\xfffd\xfffd", kNerUtfInvalid, 0, u""},
    {"encoded surrogate, halves allowed", Bytes({237, 160, 128}), kNerUtf8SurrogateHalves, u"\xd800",
     kNerUtfDone, -1, u"\xd800"},
    {"surrogate pair as halves", Bytes({237, 160, 189, 237, 184, 128}), kNerUtf8SurrogateHalves,
     u"\xd83d\xde00", kNerUtfDone, -1, u"\xd83d\xde00"},
    {"above U+10FFFF", Bytes({244, 144, 128, 128}), 0, u"\xfffd\xfffd\xfffd\xfffd", kNerUtfInvalid, 0, u""},
    {"lead bytes that never start a sequence", Bytes({0x80, 0xC0, 0xF5, 0xFF}), 0,
     u"\xfffd\xfffd\xfffd\xfffd", kNerUtfInvalid, 0, u""},
    {"bad continuation is read again", Bytes({195, 65}), 0,
     u"\xfffd"
     u"A",
     kNerUtfInvalid, 0, u""},
    {"bad sequence after text", Bytes({0x41, 0xC3, 0x28}), 0, u"A\xfffd(", kNerUtfInvalid, 1, u"A"},
    // The lead byte and the continuation bytes that passed form one bad part.
    {"bad fourth byte", Bytes({0xF0, 0x9F, 0x98, 0x41}), 0,
     u"\xfffd"
     u"A",
     kNerUtfInvalid, 0, u""},
    {"lone lead at the end", Bytes({226}), 0, u"\xfffd", kNerUtfCut, 0, u""},
    // A cut sequence replaces the lead alone; its continuation bytes follow one by one.
    {"cut three bytes", Bytes({0x41, 0xE2, 0x82}), 0, u"A\xfffd\xfffd", kNerUtfCut, 1, u"A"},
    {"cut four bytes", Bytes({0xF0, 0x9F, 0x41}), 0,
     u"\xfffd\xfffd"
     u"A",
     kNerUtfCut, 0, u""},
};

class Utf8DecodeCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeCases, LenientAndStrict) {
    const DecodeCase& c = GetParam();
    Converted lenient = Decode(c.in, false, c.flags);
    EXPECT_EQ(lenient.text, c.lenient);
    EXPECT_EQ(lenient.status, kNerUtfDone);
    EXPECT_EQ(lenient.result, static_cast<int>(c.lenient.size()));

    Converted strict = Decode(c.in, true, c.flags);
    EXPECT_EQ(strict.status, c.strictStatus);
    EXPECT_EQ(strict.position, c.strictPosition);
    EXPECT_EQ(strict.text, c.strictText);

    // Counting gives the length that the conversion writes.
    int counted =
        NerUtf8ToUtf16(c.in.data(), static_cast<int>(c.in.size()), nullptr, 0, nullptr, nullptr, c.flags);
    EXPECT_EQ(counted, lenient.result);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8DecodeCases, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(Utf8Decode, ZeroEndsTheInput) {
    const char text[] = "ab\0cd";
    char16_t buf[8];
    EXPECT_EQ(NerUtf8ToUtf16(text, -1, buf, 8, nullptr, nullptr, 0), 2);
    EXPECT_EQ(NerUtf8ToUtf16(text, 5, buf, 8, nullptr, nullptr, 0), 2);
    EXPECT_EQ(std::u16string(buf), u"ab");
    // A sequence cut by a zero inside the given length is cut.
    const char cut[] = "\xE2\x82\0x";
    int status = -1, pos = -2;
    NerUtf8ToUtf16(cut, 4, buf, 8, &status, &pos, 0);
    EXPECT_EQ(status, kNerUtfCut);
    EXPECT_EQ(pos, 0);
}

TEST(Utf8Decode, CapacityKeepsRoomForTheTerminator) {
    struct Case {
        std::string in;
        int capacity;
        std::u16string written;
        int status, position;
    };
    const Case cases[] = {
        {"A", 1, u"", kNerUtfNoRoom, 0},
        {"AB", 2, u"A", kNerUtfNoRoom, 1},
        {"AB", 3, u"AB", kNerUtfDone, -1},
        {Bytes({240, 159, 152, 128}), 2, u"", kNerUtfNoRoom, 0},
        {Bytes({240, 159, 152, 128}), 3, u"\xd83d\xde00", kNerUtfDone, -1},
        {Bytes({'x', 0xC3, 0xA9}), 2, u"x", kNerUtfNoRoom, 1},
    };
    for (const Case& c : cases) {
        Converted r = Decode(c.in, true, 0, c.capacity);
        EXPECT_EQ(r.text, c.written) << c.in << " cap " << c.capacity;
        EXPECT_EQ(r.status, c.status) << c.in << " cap " << c.capacity;
        EXPECT_EQ(r.position, c.position) << c.in << " cap " << c.capacity;
    }
    // Lenient mode reports a full buffer too.
    Converted r = Decode("abc", false, 0, 2);
    EXPECT_EQ(r.text, u"a");
    EXPECT_EQ(r.status, kNerUtfNoRoom);
}

TEST(Utf8Decode, CountingWritesNothing) {
    char16_t sentinel = u'#';
    std::string in = Bytes({0x41, 0xF0, 0x9F, 0x98, 0x80});
    EXPECT_EQ(NerUtf8ToUtf16(in.data(), 5, &sentinel, 0, nullptr, nullptr, 0), 3);
    EXPECT_EQ(NerUtf8ToUtf16(in.data(), 5, &sentinel, -4, nullptr, nullptr, 0), 3);
    EXPECT_EQ(sentinel, u'#');
    EXPECT_EQ(NerUtf8ToUtf16(in.data(), 5, nullptr, 10, nullptr, nullptr, 0), 3);
    EXPECT_EQ(NerUtf8ToUtf16(nullptr, 5, nullptr, 0, nullptr, nullptr, 0), 0);
}

struct EncodeCase {
    const char* name;
    std::u16string in;
    std::string lenient;
    int strictStatus;
    int strictPosition;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

const EncodeCase kEncodeCases[] = {
    {"ascii", u"Az", "Az", kNerUtfDone, -1},
    {"two bytes", u"\u00e9\u07ff", Bytes({0xC3, 0xA9, 0xDF, 0xBF}), kNerUtfDone, -1},
    {"three bytes", u"\u0800\uffff", Bytes({0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}), kNerUtfDone, -1},
    {"pair", u"\xd83d\xde00", Bytes({240, 159, 152, 128}), kNerUtfDone, -1},
    {"lone low surrogate", u"\xde00", Bytes({239, 191, 189}), kNerUtfInvalid, 0},
    {"high surrogate at the end", u"a\xd800", Bytes({'a', 239, 191, 189}), kNerUtfCut, 1},
    {"high surrogate before a letter", u"\xd800x", Bytes({239, 191, 189, 'x'}), kNerUtfInvalid, 0},
};

class Utf8EncodeCases : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8EncodeCases, LenientAndStrict) {
    const EncodeCase& c = GetParam();
    EncodedBytes lenient = Encode(c.in, false);
    EXPECT_EQ(lenient.bytes, c.lenient);
    EXPECT_EQ(lenient.status, kNerUtfDone);
    EncodedBytes strict = Encode(c.in, true);
    EXPECT_EQ(strict.status, c.strictStatus);
    EXPECT_EQ(strict.position, c.strictPosition);
    EXPECT_EQ(NerUtf16ToUtf8(c.in.data(), static_cast<int>(c.in.size()), nullptr, 0, nullptr, nullptr),
              static_cast<int>(c.lenient.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8EncodeCases, ::testing::ValuesIn(kEncodeCases),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(Utf8Encode, NoRoomNamesTheFirstUnitOfTheCharacter) {
    // "ab" and a pair: the pair needs four bytes and the terminator.
    std::u16string in = u"ab\xd83d\xde00";
    EncodedBytes short1 = Encode(in, true, 6);
    EXPECT_EQ(short1.bytes, "ab");
    EXPECT_EQ(short1.status, kNerUtfNoRoom);
    EXPECT_EQ(short1.position, 2);
    EncodedBytes fits = Encode(in, true, 7);
    EXPECT_EQ(fits.status, kNerUtfDone);
    EXPECT_EQ(fits.bytes, "ab" + Bytes({240, 159, 152, 128}));
    EXPECT_EQ(Encode(u"x", true, 1).status, kNerUtfNoRoom);
}

TEST(Utf8RoundTrip, EveryCodePoint) {
    // Every scalar value encodes to the form that decodes back to it, and nothing else.
    char bytes[8];
    char16_t units[4];
    for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        char16_t in[3] = {};
        int n = 1;
        if (cp >= 0x10000) {
            in[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            in[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            n = 2;
        } else {
            in[0] = static_cast<char16_t>(cp);
        }
        int status = -1, pos = 0;
        int len = NerUtf16ToUtf8(in, n, bytes, sizeof bytes, &status, &pos);
        int expectLen = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        ASSERT_EQ(len, expectLen) << std::hex << cp;
        ASSERT_EQ(status, kNerUtfDone) << std::hex << cp;
        int back = NerUtf8ToUtf16(bytes, len, units, 4, &status, &pos, 0);
        ASSERT_EQ(status, kNerUtfDone) << std::hex << cp;
        ASSERT_EQ(back, n) << std::hex << cp;
        ASSERT_EQ(units[0], in[0]) << std::hex << cp;
        if (n == 2) {
            ASSERT_EQ(units[1], in[1]) << std::hex << cp;
        }
    }
}

TEST(Utf16Sanitize, ReplacesOrReportsBrokenSurrogates) {
    struct Case {
        std::u16string in;
        std::u16string lenient;
        int strictStatus, strictPosition;
    };
    const Case cases[] = {
        {u"ab\xd83d\xde00", u"ab\xd83d\xde00", kNerUtfDone, -1},
        {u"a\xdc00"
         u"b",
         u"a\xfffd"
         u"b",
         kNerUtfInvalid, 1},
        {u"ab\xd800", u"ab\xfffd", kNerUtfCut, 2},
        {u"\xd800\xd800\xdc00", u"\xfffd\xd800\xdc00", kNerUtfInvalid, 0},
    };
    for (const Case& c : cases) {
        char16_t buf[16];
        int status = -1;
        int n = NerUtf16Sanitize(c.in.data(), static_cast<int>(c.in.size()), buf, 16, &status, nullptr);
        EXPECT_EQ(std::u16string(buf, n), c.lenient);
        EXPECT_EQ(buf[n], 0);
        int pos = -2;
        NerUtf16Sanitize(c.in.data(), static_cast<int>(c.in.size()), buf, 16, &status, &pos);
        EXPECT_EQ(status, c.strictStatus);
        EXPECT_EQ(pos, c.strictPosition);
    }
    // A pair needs two units and the terminator.
    char16_t buf[4];
    int status = -1, pos = -2;
    EXPECT_EQ(NerUtf16Sanitize(u"\xd83d\xde00", -1, buf, 2, &status, &pos), 0);
    EXPECT_EQ(status, kNerUtfNoRoom);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(NerUtf16Sanitize(u"\xd83d\xde00", -1, buf, 3, &status, &pos), 2);
    EXPECT_EQ(status, kNerUtfDone);
}

} // namespace
