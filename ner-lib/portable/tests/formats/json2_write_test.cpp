#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/json2_test_util.h"
#include "portable/formats/ner-json2.h"

using namespace NER;
using namespace json2_test;

namespace {

// The output of one writer call, or "ERR: text" with the failure.
template <class F>
std::string Out(F call) {
    stream_test::Writer w;
    colltest::ReportCatcher quiet;
    if (!call(*w.stream, w.err, w.errText))
        return "ERR: " + T(w.errText);
    return w.Text();
}

std::string Name(const char* name, uint32_t flags) {
    return Out([&](CNerStream& s, DWORD& e, CStringW& t) { return s.JsonWriteName(name, flags, e, t); });
}

std::string StringA(const std::string& text, uint32_t flags) {
    return Out([&](CNerStream& s, DWORD& e, CStringW& t) {
        return s.JsonWriteStringA(text.data(), static_cast<int>(text.size()), '"', flags, e, t);
    });
}

std::string StringW(const std::u16string& text, uint32_t flags) {
    return Out([&](CNerStream& s, DWORD& e, CStringW& t) {
        return s.JsonWriteStringW(text.data(), static_cast<int>(text.size()), '"', flags, e, t);
    });
}

std::string Double(double v) {
    return Out([&](CNerStream& s, DWORD& e, CStringW& t) { return s.JsonWriteDouble(v, e, t); });
}

} // namespace

TEST(Json2Write, Names) {
    const uint32_t bare = JsonFlagBareNames;
    struct Case {
        const char* name;
        uint32_t flags;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"id", bare, "id"},
        {"_x1", bare, "_x1"},
        {"a-b", bare, "\"a-b\""},
        {"1a", bare, "\"1a\""},
        {"", bare, "\"\""},
        {"a/b", bare, "\"a\\/b\""},
        {"class", bare, "class"},
        {"class", bare | JsonFlagQuoteReserved, "\"class\""},
        {"yield", bare | JsonFlagQuoteReserved, "\"yield\""},
        {"classes", bare | JsonFlagQuoteReserved, "classes"},
        {"id", 0, "\"id\""},
        {"id", JsonFlagQuoteReserved, "\"id\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Name(c.name, c.flags), c.expected) << c.name << " / " << c.flags;

    EXPECT_TRUE(JsonIsReservedWord("null"));
    EXPECT_TRUE(JsonIsReservedWord("synchronized"));
    EXPECT_FALSE(JsonIsReservedWord("Null"));
    EXPECT_FALSE(JsonNameNeedsQuotes("abc", true));
    EXPECT_TRUE(JsonNameNeedsQuotes("a\tb", false));
    EXPECT_TRUE(JsonNameNeedsQuotes(nullptr, false));
}

TEST(Json2Write, Identifiers) {
    auto ident = [](const char* name) {
        return Out([&](CNerStream& s, DWORD& e, CStringW& t) { return s.JsonWriteIdentifier(name, e, t); });
    };
    EXPECT_EQ(ident("ok_1"), "ok_1");
    EXPECT_EQ(ident(""), "ERR: JSON property name or identifier can not be empty");
    EXPECT_EQ(ident("9x"), "ERR: JSON property name or identifier can not start with a digit");
    EXPECT_EQ(ident("ab-c"), "ERR: JSON property name or identifier can not start with char '-' (2d)");

    colltest::ReportCatcher reports;
    stream_test::Writer w;
    EXPECT_FALSE(w->JsonWriteIdentifier("ab-c", w.err, w.errText));
    EXPECT_EQ(w.err, 6u);
    EXPECT_EQ(w.Text(), "ab") << "what came before the bad character stays written";
    EXPECT_EQ(reports.Count(), 1u);
}

TEST(Json2Write, NarrowStrings) {
    struct Case {
        std::string text;
        uint32_t flags;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a/b", 0, "\"a\\/b\""},
        {"a/b", JsonFlagKeepSlash, "\"a/b\""},
        {"\t\"\\\b\f\n\r", 0, "\"\\t\\\"\\\\\\b\\f\\n\\r\""},
        {std::string("\x01\x00z", 3), 0, "\"\\u0001\\u0000z\""},
        {"<a>", 0, "\"\\u003ca\\u003e\""},
        {"\x7f", 0, "\"\x7f\""},
        {"'", 0, "\"'\""},
        {"\xc3\xa9", 0, "\"\\u00e9\""},
        {"\xc3\xa9", JsonFlagUtf8, "\"\xc3\xa9\""},
        {"\xf0\x9f\x98\x80", 0, "\"\\ud83d\\ude00\""},
        {"\xe2\x82\xac!", 0, "\"\\u20ac!\""},
        {"\xff", 0, "\"\\u00ff\""},
        {"\x80", 0, "\"\\u0080\""},
        {"\xc3", 0, "ERR: Bad UTF8 encoding in input value"},
        {"\xc3(", 0, "ERR: Bad UTF8 encoding in input value"},
        {"\xed\xa0\x80", 0, "ERR: Bad UTF8 encoding in input value"},
        {"\x01<\xff/", JsonFlagRaw, "\"\x01<\xff\\/\""},
        {"", 0, "\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringA(c.text, c.flags), c.expected) << c.text << " / " << c.flags;

    // Length -1 runs to the zero byte; a null text is empty.
    EXPECT_EQ(
        Out([](CNerStream& s, DWORD& e, CStringW& t) { return s.JsonWriteStringA("ab", -1, '\'', 0, e, t); }),
        "'ab'");
    EXPECT_EQ(Out([](CNerStream& s, DWORD& e, CStringW& t) {
                  return s.JsonWriteStringA(nullptr, -1, '"', 0, e, t);
              }),
              "\"\"");
}

TEST(Json2Write, WideStrings) {
    struct Case {
        std::u16string text;
        uint32_t flags;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {u"a/b<", 0, "\"a\\/b\\u003c\""},
        {u"a/b", JsonFlagKeepSlash, "\"a/b\""},
        {u"\u00e9", 0, "\"\\u00e9\""},
        {u"\u00e9", JsonFlagUtf8, "\"\xc3\xa9\""},
        {u"\U0001F600", 0, "\"\\ud83d\\ude00\""},
        {u"\U0001F600", JsonFlagUtf8, "\"\xf0\x9f\x98\x80\""},
        {std::u16string(1, char16_t(0xD83D)) + u"x", JsonFlagUtf8, "\"\\ud83dx\""},
        {std::u16string(1, char16_t(0xDE00)), JsonFlagUtf8, "\"\\ude00\""},
        {u"\x7f\x1f", 0, "\"\x7f\\u001f\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringW(c.text, c.flags), c.expected) << c.expected;
}

TEST(Json2Write, Numbers) {
    struct Case {
        double v;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0.1, "0.1"},
        {100.0, "100.0"},
        {1e20, "1.0e+20"},
        {2.5, "2.5"},
        {1.0 / 3, "0.33333333333333"},
        {-0.0, "-0.0"},
        {1e-7, "1.0e-07"},
        {123456.789, "123456.789"},
        {1e75, "1.0e+75"}, // rounded at the 14th fraction digit, not cut
        {2.0 / 3, "0.66666666666667"},
        {std::numeric_limits<double>::infinity(), "ERR: cannot write a number that is not finite"},
        {std::nan(""), "ERR: cannot write a number that is not finite"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Double(c.v), c.expected) << c.v;

    EXPECT_EQ(Out([](CNerStream& s, DWORD& e, CStringW& t) { return s.JsonWriteInt32(INT32_MIN, e, t); }),
              "-2147483648");
    EXPECT_EQ(Out([](CNerStream& s, DWORD& e, CStringW& t) { return s.JsonWriteInt64(INT64_MIN, e, t); }),
              "-9223372036854775808");
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"7", "7"}, {"-0", "0"}, {"2.50", "2.5"}, {"3.", "3.0"}, {"0", "0"}, {"-12", "-12"}})
        EXPECT_EQ(RoundTrip(text), expected) << text;
}

TEST(Json2Write, TreesCompactAndPretty) {
    EXPECT_EQ(RoundTrip("{\"a\":1,\"b\":[true,\"x\"]}"), "{\"a\":1,\"b\":[true,\"x\"]}");
    EXPECT_EQ(RoundTrip("{\"a\":1,\"b\":[true,\"x\"]}", JsonFlagPretty),
              "{\r\n    \"a\": 1,\r\n    \"b\": [\r\n        true,\r\n        \"x\"\r\n    ]\r\n}");
    EXPECT_EQ(RoundTrip("{}", JsonFlagPretty), "{\r\n}");
    EXPECT_EQ(RoundTrip("[]", JsonFlagPretty), "[\r\n]");
    EXPECT_EQ(RoundTrip("[]"), "[]");
    EXPECT_EQ(RoundTrip("{\"x\":null}"), "{\"x\":null}");
    EXPECT_EQ(RoundTrip("{'a':TRUE}"), "{\"a\":TRUE}");
    EXPECT_EQ(RoundTrip("{\"id\":1,\"class\":2}", JsonFlagBareNames | JsonFlagQuoteReserved),
              "{id:1,\"class\":2}");

    CNerJson2Undefined undefined;
    EXPECT_EQ(Write(&undefined), "null");
    CNerJson2String neither("x", 0);
    EXPECT_EQ(Write(&neither), "ERR: cannot write a string with unknown set of flags");
}

// What the writer emits the reader reads back into the same tree, whatever the flags.
TEST(Json2Write, RoundTrips) {
    const std::vector<std::string> docs = {
        "{\"a\":[1,-2,3.25,{\"b\":\"caf\\u00e9 \\ud83d\\ude00 <tag> a/b \\\"q\\\" "
        "\\\\\"}],\"e\":{},\"f\":[]}",
        "[[[]],{\"\":\"\"},\"\\u0000\\u001f\\t\",9223372036854775807,-9223372036854775808,1.0e+300]",
        "{\"x.y\":{\"class\":null,\"_1\":false}}",
    };
    const std::vector<uint32_t> flagSets = {0, JsonFlagUtf8, JsonFlagKeepSlash | JsonFlagPretty,
                                            JsonFlagBareNames | JsonFlagQuoteReserved | JsonFlagPretty,
                                            JsonFlagBareNames | JsonFlagUtf8};
    for (const std::string& doc : docs) {
        const std::string canonical = RoundTrip(doc);
        ASSERT_EQ(canonical.rfind("ERR: ", 0), std::string::npos) << doc << ": " << canonical;
        for (uint32_t flags : flagSets) {
            const std::string written = RoundTrip(doc, flags);
            EXPECT_EQ(RoundTrip(written), canonical) << "flags " << flags << ": " << written;
        }
    }
}

// A stream whose writes fail after a given number of bytes.
class FullStream : public CNerStream {
public:
    explicit FullStream(int room) : m_room(room) {}
    bool GetChar(BYTE& /*ch*/, DWORD& err, CStringW& errText) override {
        err = 6;
        errText = u"not in read mode";
        return false;
    }
    bool PutChar(BYTE ch, DWORD& err, CStringW& errText) override {
        if (m_room-- <= 0) {
            err = 6;
            errText = u"disk full";
            return false;
        }
        m_written += static_cast<char>(ch);
        return true;
    }
    bool Close(DWORD& /*err*/, CStringW& /*errText*/) override { return true; }
    std::string m_written;

private:
    int m_room;
};

// A failing stream stops the writer at once with the stream's error, wherever it fails.
TEST(Json2Write, StreamFailureStopsTheWrite) {
    CNerAutoPtr<CNerJson2Value> tree = std::move(Parse("{\"a\":[1,-2.5,\"\\u00e9\"],b:x}").tree);
    ASSERT_TRUE(tree);
    const uint32_t flags = JsonFlagPretty | JsonFlagBareNames;
    const std::string whole = Write(tree, flags);
    for (int room = 0; room < static_cast<int>(whole.size()); ++room) {
        FullStream s(room);
        DWORD err = 0;
        CStringW errText;
        EXPECT_FALSE(tree->Write(s, flags, 0, err, errText)) << room;
        EXPECT_EQ(T(errText), "disk full") << room;
        EXPECT_EQ(s.m_written, whole.substr(0, static_cast<size_t>(room)));
    }
    FullStream enough(static_cast<int>(whole.size()));
    DWORD err = 0;
    CStringW errText;
    EXPECT_TRUE(tree->Write(enough, flags, 0, err, errText));
    EXPECT_EQ(enough.m_written, whole);
}
