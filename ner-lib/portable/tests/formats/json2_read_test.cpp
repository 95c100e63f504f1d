#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/json2_test_util.h"
#include "portable/formats/ner-json2.h"

using namespace NER;
using namespace json2_test;

namespace {

struct Case {
    std::string input;
    std::string expected; // the tree written back compactly, or "ERR: " and the error text
};

// A failure text starts with this prefix; the position part is checked where it matters.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::string got = RoundTrip(c.input);
        if (StartsWith(c.expected, "ERR: "))
            EXPECT_TRUE(StartsWith(got, c.expected)) << "input: " << c.input << "\n got: " << got;
        else
            EXPECT_EQ(got, c.expected) << "input: " << c.input;
    }
}

const std::string kSyntax = "ERR: JSON syntax error: unexpected char ";

} // namespace

TEST(Json2Read, ContainersWhitespaceAndComments) {
    RunTable({
        {"{}", "{}"},
        {"[]", "[]"},
        {" { \r\n\t} ", "{}"},
        {"[ // nothing here\n ]", "[]"},
        {"{a:1}", "{\"a\":1}"},
        {"{'a':'b'}", "{\"a\":\"b\"}"},
        {"{_x9 : [ 1 , 2 ] }", "{\"_x9\":[1,2]}"},
        {"// lead\n{\"a\" // after the name\n : // before the value\n 1 // end\r}", "{\"a\":1}"},
        {"[[],{},[[]]]", "[[],{},[[]]]"},
        {"{\"x\":null,\"t\":true,\"w\":Infinity}", "{\"x\":null,\"t\":true,\"w\":Infinity}"},
        {"{1a:1}", kSyntax + "'1'(31) at position 1"},
        {"{\"a\" 1}", kSyntax + "'1'(31) at position 5"},
        {"/x", kSyntax + "'x'(78) at position 1"},
        {"[1,]", kSyntax + "']'(5d) at position 3"},
        {"[,1]", kSyntax + "','(2c) at position 1"},
        {"[1 2]", kSyntax + "'2'(32) at position 3"},
        {"{\"a\":1,}", kSyntax + "'}'(7d) at position 7"},
        {"{\"a\":}", kSyntax + "'}'(7d) at position 5"},
        {"{\"a\":1]", kSyntax + "']'(5d) at position 6"},
        {"#", kSyntax + "'#'(23) at position 0, line 0"},
    });
}

TEST(Json2Read, DuplicateNamesKeepTheFirstPlaceAndTheLastValue) {
    RunTable({
        {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
        {"{\"a\":1,\"b\":2,\"a\":[3]}", "{\"a\":[3],\"b\":2}"},
        // Names lose their backslashes, so these two are one member.
        {"{\"a\\\\b\":1,\"ab\":2}", "{\"ab\":2}"},
    });
}

TEST(Json2Read, TrailingDataStaysInTheStream) {
    stream_test::Reader r("{\"a\":1} , x");
    CNerAutoPtr<CNerJson2Value> tree;
    ASSERT_TRUE(JsonParse(tree, *r, 0, false, r.err, r.errText)) << T(r.errText);
    EXPECT_EQ(Write(tree), "{\"a\":1}");
    BYTE ch = 0;
    ASSERT_TRUE(r->JsonSkipWhitespace(ch, false, r.err, r.errText));
    EXPECT_EQ(ch, ',');

    // A number ends where its terminator starts, which is left for the caller.
    stream_test::Reader n("12]");
    ASSERT_TRUE(JsonParse(tree, *n, 0, false, n.err, n.errText));
    EXPECT_EQ(Write(tree), "12");
    ASSERT_TRUE(n->GetChar(ch, n.err, n.errText));
    EXPECT_EQ(ch, ']');
}

TEST(Json2Read, StringsEscapesAndSurrogates) {
    RunTable({
        {"\"\\u00e9\"", "\"\\u00e9\""},
        {"\"\\u41\"", "\"A\""},
        {"\"\\U41x\"", "\"Ax\""},
        {"\"\\uD83D\\uDE00\"", "\"\\ud83d\\ude00\""},
        {"'say \"hi\"'", "\"say \\\"hi\\\"\""},
        {"\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "\"\\\"\\/\\\\\\b\\f\\n\\r\\t\""},
        {"\"\\uD83Dx\"", kSyntax + "'x'(78) at position 7"},
        {"\"\\uD83D\\n\"",
         "ERR: JSON read error: wrong format: expecting second part of UTF16 surrogate pair"},
        {"\"\\uD83D\\uD83D\"",
         "ERR: JSON read error: wrong format: expecting second part of UTF16 surrogate pair"},
        {"\"\\uDE00\"", "ERR: JSON read error: wrong format: wrong UTF16 encoding"},
        {"\"\\x\"", kSyntax + "'x'(78) at position 2"},
        {"\"\\'\"", kSyntax + "'''(27) at position 2"},
        {"\"\\ug\"", kSyntax + "'g'(67) at position 3"},
    });

    // The narrow reader keeps bytes as they came and turns escapes into UTF-8.
    stream_test::Reader a("\"\\u00e9\xff\"");
    CStringA text;
    ASSERT_TRUE(a->JsonReadStringA(false, text, a.err, a.errText));
    EXPECT_EQ(A(text), "\xc3\xa9\xff");
    stream_test::Reader p("\"\\uD83D\\uDE00\"");
    ASSERT_TRUE(p->JsonReadStringA(false, text, p.err, p.errText));
    EXPECT_EQ(A(text), "\xf0\x9f\x98\x80");
}

TEST(Json2Read, WideStrings) {
    struct WideCase {
        std::string input;
        std::u16string expected;
        std::string error; // prefix of the error text, empty for success
    };
    const std::vector<WideCase> cases = {
        {"\"\\u00e9\"", u"\u00e9", ""},
        {"\"\xc3\xa9-\xe2\x82\xac\"", u"\u00e9-\u20ac", ""},
        {"\"\xf0\x9f\x98\x80\"", u"\U0001F600", ""},
        {"\"\\uD83D\\uDE00\"", u"\U0001F600", ""},
        {"\"\\uDE00\"", std::u16string(1, char16_t(0xDE00)), ""},
        {"\"\xff\"", u"", "JSON syntax error: unexpected char"},
        {"\"\xc0\x80\"", u"", "JSON syntax error: unexpected char"},
        {"\"\xc3(\"", u"", "Bad UTF8 encoding in input value"},
        {"\"\xed\xa0\x80\"", u"", "Bad UTF8 encoding in input value"},
    };
    for (const WideCase& c : cases) {
        colltest::ReportCatcher reports;
        stream_test::Reader r(c.input);
        CStringW text;
        const bool ok = r->JsonReadStringW(false, text, r.err, r.errText);
        if (c.error.empty()) {
            ASSERT_TRUE(ok) << c.input << ": " << T(r.errText);
            EXPECT_TRUE(std::u16string(text.GetString(), text.GetLength()) == c.expected) << c.input;
        } else {
            EXPECT_FALSE(ok) << c.input;
            EXPECT_EQ(r.err, 6u);
            EXPECT_TRUE(StartsWith(T(r.errText), c.error)) << c.input << ": " << T(r.errText);
        }
        // A reply's bytes are outside input: a refusal, never an internal check.
        EXPECT_EQ(reports.Count(), 0u) << c.input;
    }
}

TEST(Json2Read, NumbersInTrees) {
    RunTable({
        {"-5", "-5"},
        {"+5", "5"},
        {".5", "0.5"},
        {"5.", "5.0"},
        {"1e3", "1000.0"},
        {"1.5e-3", "0.0015"},
        {"-.25", "-0.25"},
        {"[1e]", "[1]"},
        {"-0", "0"},
        {"007", "7"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"12345678901234567890.5", "1.23456789012346e+19"}, // rounded at the 14th fraction digit
        {"1e-400", "0.0"},
        {"0.1234567890123456789012345", "0.12345678901235"},
        {"-,", "ERR: JSON read error: Wrong format: expected decimal number"},
        {".]", "ERR: JSON read error: Wrong format: expected decimal number"},
        {"[+", "ERR: end of string"},
        {"--5", kSyntax + "'-'(2d) at position 1"},
        {"1.-5", kSyntax + "'-'(2d) at position 2"},
        {"9223372036854775808", "ERR: JSON read error: Integer value out of range"},
        {"-9223372036854775809", "ERR: JSON read error: Integer value out of range"},
        {"[99999999999999999999999]", "ERR: JSON read error: Integer value out of range"},
        {"1e400", "ERR: JSON read error: Decimal value out of range"},
        {"-1e99999999999999999999", "ERR: JSON read error: Decimal value out of range"},
    });

    Parsed p = Parse("[15, 1.5, 4294967297]");
    ASSERT_TRUE(p.ok);
    int64_t i64 = 0;
    double d = 0;
    EXPECT_TRUE(p.tree->GetAt(0)->GetInt64(i64));
    EXPECT_EQ(i64, 15);
    EXPECT_FALSE(p.tree->GetAt(0)->GetDouble(d));
    EXPECT_FALSE(p.tree->GetAt(1)->GetInt64(i64));
    EXPECT_TRUE(p.tree->GetAt(1)->GetDouble(d));
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(p.tree->GetAt(1)->IsDouble());
    EXPECT_FALSE(p.tree->GetAt(0)->IsDouble());
    EXPECT_TRUE(p.tree->GetAt(2)->GetInt64(i64));
    EXPECT_EQ(i64, 4294967297);
}

TEST(Json2Read, TypedNumberReaders) {
    struct NumberCase {
        std::string input;
        bool ok;
        int64_t value;
    };
    const std::vector<NumberCase> int32Cases = {
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"1.9", true, 1},
        {"-1e5", true, -1},
        {"4294967297", false, 0},
        {"99999999999999999999.5", false, 0},
    };
    for (const NumberCase& c : int32Cases) {
        stream_test::Reader r(c.input);
        int32_t v = 12345;
        const bool ok = r->JsonReadInt32(false, v, r.err, r.errText);
        EXPECT_EQ(ok, c.ok) << c.input << ": " << T(r.errText);
        if (c.ok)
            EXPECT_EQ(v, c.value) << c.input;
        else
            EXPECT_TRUE(StartsWith(T(r.errText), "JSON read error: Integer value out of range")) << c.input;
    }
    const std::vector<NumberCase> int64Cases = {
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775807.9", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"18446744073709551617.0", false, 0},
    };
    for (const NumberCase& c : int64Cases) {
        stream_test::Reader r(c.input);
        int64_t v = 12345;
        EXPECT_EQ(r->JsonReadInt64(false, v, r.err, r.errText), c.ok) << c.input << ": " << T(r.errText);
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.input;
        }
    }

    stream_test::Reader d("[7, 2.5e1]");
    BYTE ch = 0;
    double v = 0;
    ASSERT_TRUE(d->GetChar(ch, d.err, d.errText));
    ASSERT_TRUE(d->JsonReadDouble(false, v, d.err, d.errText));
    EXPECT_EQ(v, 7.0);
    ASSERT_TRUE(d->JsonExpectChar(',', ch, d.err, d.errText));
    ASSERT_TRUE(d->JsonReadDouble(false, v, d.err, d.errText));
    EXPECT_EQ(v, 25.0);
}

TEST(Json2Read, Booleans) {
    struct BoolCase {
        std::string input;
        bool ok;
        bool value;
        std::string error;
    };
    const std::vector<BoolCase> cases = {
        {"true", true, true, ""},
        {"false,", true, false, ""},
        {"True", false, false, "JSON read error: Expecting 'true' or 'false', got 'True', at position 4"},
        {"\"true\"", false, false, "JSON syntax error: unexpected char '\"'(22) at position 0"},
    };
    for (const BoolCase& c : cases) {
        stream_test::Reader r(c.input);
        bool v = !c.value;
        EXPECT_EQ(r->JsonReadBool(false, v, r.err, r.errText), c.ok) << c.input;
        if (c.ok)
            EXPECT_EQ(v, c.value) << c.input;
        else
            EXPECT_TRUE(StartsWith(T(r.errText), c.error)) << c.input << ": " << T(r.errText);
    }
    // Skipping validates the same way and leaves the result alone.
    stream_test::Reader s("maybe");
    bool v = true;
    EXPECT_FALSE(s->JsonReadBool(true, v, s.err, s.errText));
    EXPECT_TRUE(v);
}

// Every cut of a document before its end must fail with the stream's end of data: a listing
// that lost its tail must never read as a shorter complete one.
TEST(Json2Read, EveryTruncationFailsWithEndOfData) {
    const std::string doc = "{\"a\" : [1, -2.5e3, {\"b\":\"x\\u00e9\"}], 'c':true, d:[], e:{}}";
    ASSERT_EQ(RoundTrip(doc), "{\"a\":[1,-2500.0,{\"b\":\"x\\u00e9\"}],\"c\":true,\"d\":[],\"e\":{}}");
    for (size_t n = 0; n < doc.size(); ++n) {
        const std::string cut = doc.substr(0, n);
        Parsed p = Parse(cut);
        EXPECT_FALSE(p.ok) << "cut: " << cut;
        EXPECT_FALSE(p.tree) << "cut: " << cut;
        EXPECT_EQ(p.err, 19u) << "cut: " << cut << " -> " << p.errText;
        EXPECT_EQ(p.errText, "end of string") << "cut: " << cut;

        stream_test::Reader r(cut);
        EXPECT_FALSE(r->JsonSkipValue(0, r.err, r.errText)) << "skip, cut: " << cut;
        EXPECT_EQ(r.err, 19u) << "skip, cut: " << cut << " -> " << T(r.errText);
    }
}

TEST(Json2Read, EndOfDataAfterACommaInAnObject) {
    for (const char* cut : {"{\"a\":1,", "{\"a\":1, ", "{\"a\":{\"b\":1,", "[{\"a\":1,"}) {
        Parsed p = Parse(cut);
        EXPECT_FALSE(p.ok) << cut;
        EXPECT_EQ(p.err, 19u) << cut;
        EXPECT_FALSE(p.tree) << cut;
    }
}

TEST(Json2Read, NestingIsLimited) {
    struct DepthCase {
        std::string open, inner, close;
    };
    const std::vector<DepthCase> shapes = {{"[", "1", "]"}, {"{\"a\":", "1", "}"}, {"[{\"k\":", "0", "}]"}};
    for (const DepthCase& shape : shapes) {
        // Levels are counted per container: the last shape adds two per step.
        const int perStep = shape.open == "[{\"k\":" ? 2 : 1;
        const std::string deepest = Nested(kNerJson2MaxDepth / perStep, shape.open, shape.inner, shape.close);
        Parsed ok = Parse(deepest);
        EXPECT_TRUE(ok.ok) << shape.open << ": " << ok.errText;

        const std::string tooDeep =
            Nested(kNerJson2MaxDepth / perStep + 1, shape.open, shape.inner, shape.close);
        Parsed bad = Parse(tooDeep);
        EXPECT_FALSE(bad.ok) << shape.open;
        EXPECT_EQ(bad.err, 6u);
        EXPECT_TRUE(StartsWith(bad.errText, "JSON read error: nesting deeper than 512 levels"))
            << bad.errText;

        stream_test::Reader s1(deepest);
        EXPECT_TRUE(s1->JsonSkipValue(0, s1.err, s1.errText)) << T(s1.errText);
        EXPECT_TRUE(s1->IsEof());
        stream_test::Reader s2(tooDeep);
        EXPECT_FALSE(s2->JsonSkipValue(0, s2.err, s2.errText));
        EXPECT_EQ(s2.err, 6u);
    }
    // Far deeper input stops at the limit instead of running out of stack.
    Parsed huge = Parse(std::string(200000, '['));
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.err, 6u);
    EXPECT_EQ(huge.position, static_cast<uint32_t>(kNerJson2MaxDepth));
}

TEST(Json2Read, PullReadingOfAnObject) {
    stream_test::Reader r(
        "{\"id\": 42, \"skip\": {\"deep\": [1, [2, \"]\"], {}], 'n': -1.5e2}, \"name\": \"x\", "
        "\"more\": [], \"ok\": false}");
    BYTE c = 0;
    ASSERT_TRUE(r->JsonExpectChar('{', c, r.err, r.errText));
    int32_t id = 0;
    CStringW name;
    bool okFlag = true;
    std::vector<std::string> seen;
    for (;;) {
        CStringA member;
        ASSERT_TRUE(r->JsonReadName(false, member, r.err, r.errText)) << T(r.errText);
        ASSERT_TRUE(r->JsonExpectChar(':', c, r.err, r.errText));
        seen.push_back(A(member));
        bool read = false;
        if (A(member) == "id")
            read = r->JsonReadInt32(false, id, r.err, r.errText);
        else if (A(member) == "name" && c == '"')
            read = r->JsonReadStringW(false, name, r.err, r.errText);
        else if (A(member) == "ok")
            read = r->JsonReadBool(false, okFlag, r.err, r.errText);
        else
            read = r->JsonSkipValue(0, r.err, r.errText);
        ASSERT_TRUE(read) << A(member) << ": " << T(r.errText);
        ASSERT_TRUE(r->JsonSkipWhitespace(c, false, r.err, r.errText));
        if (c == '}')
            break;
        ASSERT_EQ(c, ',');
        ASSERT_TRUE(r->JsonSkipWhitespace(c, true, r.err, r.errText));
    }
    EXPECT_EQ(id, 42);
    EXPECT_TRUE(name == u"x");
    EXPECT_FALSE(okFlag);
    EXPECT_EQ(seen, (std::vector<std::string>{"id", "skip", "name", "more", "ok"}));
    EXPECT_TRUE(r->IsEof());
}

TEST(Json2Read, SkippingRejectsWhatTreesReject) {
    for (const char* text : {"[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "[1 2]", "}", "{\"a\":[}"}) {
        stream_test::Reader r(text);
        EXPECT_FALSE(r->JsonSkipValue(0, r.err, r.errText)) << text;
        EXPECT_EQ(r.err, 6u) << text;
        EXPECT_TRUE(StartsWith(RoundTrip(text), "ERR: ")) << text;
    }
    // A skipped number is passed over up to its terminator, never past a closing bracket.
    stream_test::Reader r("[12x, 3]");
    ASSERT_TRUE(r->JsonSkipValue(0, r.err, r.errText)) << T(r.errText);
    EXPECT_TRUE(r->IsEof());
}

TEST(Json2Read, ParseInSkipModeStoresNothing) {
    stream_test::Reader r("{\"a\": [1, {\"b\": 2}], \"c\": \"d\"} tail");
    CNerAutoPtr<CNerJson2Value> tree(new CNerJson2Array());
    ASSERT_TRUE(JsonParse(tree, *r, 0, true, r.err, r.errText)) << T(r.errText);
    EXPECT_FALSE(tree);
    BYTE c = 0;
    ASSERT_TRUE(r->JsonSkipWhitespace(c, false, r.err, r.errText));
    EXPECT_EQ(c, 't');
}

TEST(Json2Read, FailuresLeaveNoTree) {
    Parsed p = Parse("[1, 2, {\"a\": x y}]");
    EXPECT_FALSE(p.ok);
    EXPECT_FALSE(p.tree);
    EXPECT_EQ(p.errText, "JSON syntax error: unexpected char 'y'(79) at position 15, line 0");

    CNerAutoPtr<CNerJson2Value> tree(new CNerJson2Array());
    stream_test::Reader bad("");
    EXPECT_FALSE(JsonParse(tree, *bad, 0, false, bad.err, bad.errText));
    EXPECT_FALSE(tree) << "the old tree goes even when the read fails";
    EXPECT_EQ(bad.err, 19u);
}

TEST(Json2Read, UnsupportedTypeCode) {
    stream_test::Reader r("1");
    CNerAutoPtr<CNerJson2Value> out;
    EXPECT_FALSE(JsonParseValue(9, *r, 1, false, out, r.err, r.errText));
    EXPECT_TRUE(StartsWith(T(r.errText), "JSON read error: Unsupported value type")) << T(r.errText);
    stream_test::Reader b("false");
    ASSERT_TRUE(JsonParseValue(kJson2TypeBool, *b, 1, false, out, b.err, b.errText));
    EXPECT_TRUE(out->IsWord("false"));
}

TEST(Json2Read, FileStreamsReportTheLine) {
    testutil::TempFolder folder("kr-json2");
    testutil::WriteAll(folder.Path("reply.json"), "{\n\"a\":\n!}");
    CNerFileStream file(folder.W("reply.json"));
    DWORD err = 0;
    CStringW errText;
    ASSERT_TRUE(file.Open(true, err, errText)) << T(errText);
    CNerAutoPtr<CNerJson2Value> tree;
    EXPECT_FALSE(JsonParse(tree, file, 0, false, err, errText));
    EXPECT_EQ(T(errText), "JSON syntax error: unexpected char '!'(21) at position 7, line 2");

    // The end of a file inside a value is the file's end of data.
    testutil::WriteAll(folder.Path("cut.json"), "{\"a\":[1,");
    CNerFileStream cut(folder.W("cut.json"));
    ASSERT_TRUE(cut.Open(true, err, errText));
    EXPECT_FALSE(JsonParse(tree, cut, 0, false, err, errText));
    EXPECT_EQ(err, 19u);
    EXPECT_FALSE(tree);
}

// A syntax error must point at its character by pushing it back; when the one push-back slot is
// already taken, the error says so instead of naming a position it could not restore.
TEST(Json2Read, SyntaxErrorWithTheSlotTaken) {
    stream_test::Reader r("ab");
    BYTE ch = 0;
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    ASSERT_TRUE(r->UngetChar(ch, r.err, r.errText));
    colltest::ReportCatcher reports;
    EXPECT_FALSE(r->JsonUnexpectedChar('x', r.err, r.errText));
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(T(r.errText), "cannot unget char");
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.All()[0].file, "ner-json2");
    EXPECT_TRUE(reports.All()[0].expr == u"FALSE");
}
