// The JSON reader: grammar, escapes, numbers, error texts and positions, truncated and deeply
// nested input.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/json_test_util.h"
#include "portable/formats/ner-json.h"

using jsontest::Parse;
using jsontest::Parsed;

namespace {

struct TreeCase {
    const char* name;
    std::string text;
    std::string tree;
};

class JsonParseTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(JsonParseTree, GivesTheTree) {
    const TreeCase& c = GetParam();
    Parsed p = Parse(c.text);
    ASSERT_TRUE(p.ok) << p.Error();
    EXPECT_EQ(p.Tree(), c.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonParseTree,
    ::testing::Values(
        TreeCase{"bare_names_no_commas", "{a:1 b:2}", "{b:a:i:1,b:b:i:2}"},
        TreeCase{"repeated_and_trailing_commas", "{\"a\":1,,\"b\":2,}", "{\"a\":i:1,\"b\":i:2}"},
        TreeCase{"leading_comma_in_object", "{,a:1}", "{b:a:i:1}"},
        TreeCase{"repeated_names_kept", "{\"a\":1,\"a\":2}", "{\"a\":i:1,\"a\":i:2}"},
        TreeCase{"elided_middle", "[1,,2]", "[i:1,U,i:2]"},
        TreeCase{"two_elided", "[1,,,2]", "[i:1,U,U,i:2]"}, TreeCase{"only_comma", "[,]", "[U]"},
        TreeCase{"empty_array", "[]", "[]"}, TreeCase{"leading_comma", "[,1]", "[U,i:1]"},
        TreeCase{"trailing_comma", "[1,]", "[i:1]"}, TreeCase{"no_comma", "[1 2]", "[i:1,i:2]"},
        TreeCase{"empty_object", "{}", "{}"}, TreeCase{"nested_empties", "{a:[],b:{}}", "{b:a:[],b:b:{}}"},
        TreeCase{"parenthesised_object", "({\"a\":1})", "P{\"a\":i:1}"},
        TreeCase{"parenthesised_number", "[(1)]", "[Pi:1]"},
        TreeCase{"single_quotes", "{'x':'y'}", "{'x':'y'}"},
        TreeCase{"bare_word_true", "{x:true}", "{b:x:w:true}"},
        TreeCase{"bare_name_yes", "{x:yes}", "{b:x:b:yes}"},
        TreeCase{"words", "[true,false,null]", "[w:true,w:false,w:null]"},
        TreeCase{"quoted_word_is_not_a_word", "[\"true\"]", "[\"true\"]"},
        TreeCase{"underscore_names", "{_a1:x_2}", "{b:_a1:b:x_2}"},
        TreeCase{"new_expression", "[new Date(1, 2)]", "[new b:Date(i:1,i:2)]"},
        TreeCase{"new_without_arguments", "[new Date()]", "[new b:Date()]"},
        TreeCase{"new_with_quoted_type", "[new 'D'(x)]", "[new 'D'(b:x)]"},
        TreeCase{"nested_new", "{d:new A(new B(1))}", "{b:d:new b:A(new b:B(i:1))}"},
        TreeCase{"bare_new_before_comma", "[new, 1]", "[b:new,i:1]"},
        TreeCase{"bare_new_before_number", "[new 5]", "[b:new,i:5]"},
        TreeCase{"white_space_everywhere", " \r\n\t{ a : [ 1 , 2 ] }", "{b:a:[i:1,i:2]}"},
        TreeCase{"text_after_root_ignored", "{} trailing } garbage", "{}"}),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
    const char* name;
    std::string text;
    std::string error;
};

class JsonParseError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JsonParseError, FailsWithTheText) {
    const ErrorCase& c = GetParam();
    Parsed p = Parse(c.text);
    EXPECT_FALSE(p.ok) << p.Tree();
    EXPECT_EQ(p.err, 6u);
    EXPECT_EQ(p.Error(), c.error);
    EXPECT_FALSE(p.root);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonParseError,
    ::testing::Values(
        ErrorCase{"empty_text", "", "Premature end of data"},
        ErrorCase{"only_space", "  \n", "Premature end of data"},
        ErrorCase{"leading_dot", ".5", "at pos 0: wrong format: expected value"},
        ErrorCase{"no_value_start", "[1,}]", "at pos 3: wrong format: expected value"},
        ErrorCase{"space_inside_parentheses", "( 1)", "at pos 1: wrong format: expected value"},
        ErrorCase{"dot_without_fraction", "[1.]",
                  "at pos 3: wrong format: expected fraction part of a floating point number"},
        ErrorCase{"e_without_exponent", "[1e]", "at pos 3: wrong format: expected exponent"},
        ErrorCase{"e_sign_without_exponent", "[1e+]", "at pos 4: wrong format: expected exponent"},
        ErrorCase{"sign_without_digits", "[-]", "at pos 2: wrong format: expected number"},
        ErrorCase{"number_as_name", "{1:2}", "at pos 1: wrong format: expected property name"},
        ErrorCase{"missing_colon", "{\"a\" 1}", "at pos 6: wrong format: expected ':' got '1'"},
        ErrorCase{"high_surrogate_alone", "[\"\\ud800x\"]", "at pos 9: wrong format: expecting '\\'"},
        ErrorCase{"high_surrogate_then_other_escape", "[\"\\ud800\\n\"]",
                  "at pos 10: wrong format: expecting second part of UTF16 surrogate pair"},
        ErrorCase{"high_surrogate_then_high", "[\"\\uD800\\uD800\"]",
                  "at pos 14: wrong format: expecting second part of UTF16 surrogate pair"},
        ErrorCase{"unknown_escape", "[\"\\x\"]", "at pos 4: wrong format: wrong escape sequence"},
        ErrorCase{"single_quote_escape", "['\\'']", "at pos 4: wrong format: wrong escape sequence"},
        ErrorCase{"u_without_hex", "[\"\\u\"]", "at pos 4: wrong format: expected hex char code"},
        ErrorCase{"integer_beyond_64_bits", "[9223372036854775808]",
                  "at pos 20: wrong format: number out of range"},
        ErrorCase{"negative_beyond_64_bits", "[-9223372036854775809]",
                  "at pos 21: wrong format: number out of range"},
        ErrorCase{"many_digits", "[123456789012345678901234567890]",
                  "at pos 31: wrong format: number out of range"},
        ErrorCase{"decimal_beyond_double", "[1e400]", "at pos 6: wrong format: number out of range"},
        ErrorCase{"decimal_below_double", "[1e-400]", "at pos 7: wrong format: number out of range"},
        ErrorCase{"bare_word_at_end", "true", "Premature end of data"},
        ErrorCase{"number_at_end", "123", "Premature end of data"},
        ErrorCase{"unclosed_parenthesis_at_end", "({\"a\":1}", "Premature end of data"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonParse, BareNamesOfOtherScripts) {
    Parsed p = jsontest::ParseW(u"{\u03B1\u0661:\u00E9 }");
    ASSERT_TRUE(p.ok) << p.Error();
    EXPECT_EQ(p.Tree(), "{b:<03B1><0661>:b:<00E9>}");
    // A digit of another script starts a number but is no ASCII digit.
    Parsed digit = jsontest::ParseW(u"[\u0661]");
    EXPECT_EQ(digit.Error(), "at pos 1: wrong format: expected number");
}

// A parenthesis closed by anything else fails without a text of its own.
TEST(JsonParse, WrongCloserAfterParenthesisFailsWithoutText) {
    Parsed p = Parse("({\"a\":1}]");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, 6u);
    EXPECT_EQ(p.Error(), "");
    EXPECT_FALSE(p.root);
}

struct EscapeCase {
    const char* name;
    std::string text; // between the brackets of an array
    std::u16string value;
};

class JsonParseEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonParseEscape, StoresTheUnits) {
    const EscapeCase& c = GetParam();
    Parsed p = Parse("[" + c.text + "]");
    ASSERT_TRUE(p.ok) << p.Error();
    CStringW text;
    ASSERT_TRUE(p.root->GetAt(0)->GetString(text));
    EXPECT_TRUE(testutil::U(text) == c.value) << jsontest::Narrow(text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonParseEscape,
    ::testing::Values(EscapeCase{"table", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", u"\"\\/\b\f\n\r\t"},
                      EscapeCase{"four_hex", "\"\\u0041\"", u"A"},
                      EscapeCase{"upper_u", "\"\\U00e9\"", u"\u00e9"},
                      EscapeCase{"short_hex", "\"\\u41\"", u"A"},
                      EscapeCase{"fifth_digit_is_text", "\"\\u12345\"", u"\u12345"},
                      EscapeCase{"pair", "\"\\ud83d\\ude00\"", u"\U0001F600"},
                      EscapeCase{"lone_low_surrogate_kept", "\"\\udc00\"",
                                 std::u16string(1, char16_t{0xDC00})},
                      EscapeCase{"other_quote_inside", "'it\"s'", u"it\"s"},
                      EscapeCase{"crlf_is_one_lf", "\"a\r\nb\"", u"a\nb"},
                      EscapeCase{"lone_cr_kept", "\"a\rb\"", u"a\rb"}, EscapeCase{"empty", "''", u""}),
    [](const auto& info) { return info.param.name; });

struct NumberCase {
    const char* name;
    std::string text;
    bool isDouble;
    int64_t integer;
    double decimal;
    bool fits32;
};

class JsonParseNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonParseNumber, GivesTheValue) {
    const NumberCase& c = GetParam();
    Parsed p = Parse("[" + c.text + "]");
    ASSERT_TRUE(p.ok) << p.Error();
    CNerJsonValue* v = p.root->GetAt(0);
    ASSERT_TRUE(v != nullptr && v->IsNumber());
    EXPECT_EQ(v->IsDouble(), c.isDouble);
    int64_t n64 = 0;
    int32_t n32 = 0;
    double d = 0;
    if (c.isDouble) {
        EXPECT_FALSE(v->GetInt64(n64));
        EXPECT_FALSE(v->GetInt32(n32));
        ASSERT_TRUE(v->GetDouble(d));
        EXPECT_EQ(d, c.decimal);
        return;
    }
    EXPECT_FALSE(v->GetDouble(d));
    ASSERT_TRUE(v->GetInt64(n64));
    EXPECT_EQ(n64, c.integer);
    EXPECT_EQ(v->GetInt32(n32), c.fits32);
    if (c.fits32) {
        EXPECT_EQ(n32, c.integer);
    }
}

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Table, JsonParseNumber,
    ::testing::Values(
        NumberCase{"zero", "0", false, 0, 0, true}, NumberCase{"minus_zero", "-0", false, 0, 0, true},
        NumberCase{"plus_sign", "+7", false, 7, 0, true},
        NumberCase{"leading_zeros", "007", false, 7, 0, true},
        NumberCase{"max32", "2147483647", false, 2147483647, 0, true},
        NumberCase{"min32", "-2147483648", false, -2147483648LL, 0, true},
        NumberCase{"above32", "2147483648", false, 2147483648LL, 0, false},
        NumberCase{"below32", "-2147483649", false, -2147483649LL, 0, false},
        NumberCase{"low_bits_one", "4294967297", false, 4294967297LL, 0, false},
        NumberCase{"max64", "9223372036854775807", false, kMax64, 0, false},
        NumberCase{"min64", "-9223372036854775808", false, kMin64, 0, false},
        NumberCase{"fraction", "1.5", true, 0, 1.5, false},
        NumberCase{"no_integer_digits", "-.5", true, 0, -0.5, false},
        NumberCase{"exponent_plus", "2e+3", true, 0, 2000.0, false},
        NumberCase{"exponent_minus", "2E-3", true, 0, 0.002, false},
        NumberCase{"fraction_and_exponent", "1.25e2", true, 0, 125.0, false},
        NumberCase{"fourteen_fraction_digits", "0.123456789012345678", true, 0, 0.12345678901234, false},
        NumberCase{"large_integer_part", "12345678901234567890.5", true, 0, 12345678901234567890.5, false},
        NumberCase{"near_double_max", "1.0e308", true, 0, 1.0e308, false},
        NumberCase{"exponent_beyond_18", "1e22", true, 0, 1e22, false}),
    [](const auto& info) { return info.param.name; });

// Every text cut short anywhere inside its root fails with the reader's end-of-data text; none
// yields the shorter tree.
TEST(JsonParse, TruncatedTextNeverParses) {
    const std::string texts[] = {
        "{\"a\":[1,2],\"b\":new Date(3),'c':{x:-1.5e+2, y:[,true]}, \"d\":\"\\u00e9\\ud83d\\ude00\"}",
        "[({\"k\":null}), 'v', [[]], {}]",
    };
    for (const std::string& text : texts) {
        ASSERT_TRUE(Parse(text).ok) << text;
        for (size_t n = 0; n < text.size(); ++n) {
            Parsed p = Parse(text.substr(0, n));
            EXPECT_FALSE(p.ok) << "prefix of " << n << ": " << p.Tree();
            EXPECT_EQ(p.err, 6u);
            EXPECT_EQ(p.Error(), "Premature end of data") << "prefix of " << n;
        }
    }
}

std::string Nested(int levels, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

struct DepthCase {
    const char* name;
    std::string open;
    std::string inner;
    std::string close;
    int errorPosPerLevel; // characters of one opening
    int errorPosExtra;    // where in the last opening the limit is found
};

class JsonParseDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(JsonParseDepth, StopsBeyond512Levels) {
    const DepthCase& c = GetParam();
    Parsed ok = Parse(Nested(NER::kNerJsonMaxDepth, c.open, c.inner, c.close));
    EXPECT_TRUE(ok.ok) << ok.Error();

    Parsed deep = Parse(Nested(NER::kNerJsonMaxDepth + 1, c.open, c.inner, c.close));
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(deep.err, 6u);
    const int pos = NER::kNerJsonMaxDepth * c.errorPosPerLevel + c.errorPosExtra;
    EXPECT_EQ(deep.Error(),
              "at pos " + std::to_string(pos) + ": wrong format: nesting deeper than 512 levels");

    // Far deeper than any stack would take: still a clean failure.
    Parsed hostile = Parse(Nested(200000, c.open, c.inner, c.close));
    EXPECT_FALSE(hostile.ok);
    EXPECT_EQ(hostile.Error(), deep.Error());
}

INSTANTIATE_TEST_SUITE_P(Table, JsonParseDepth,
                         ::testing::Values(DepthCase{"arrays", "[", "1", "]", 1, 0},
                                           DepthCase{"objects", "{a:", "1", "}", 3, 0},
                                           DepthCase{"new_expressions", "new A(", "1", ")", 6, 4},
                                           DepthCase{"parenthesised_arrays", "[(", "1", ")]", 2, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(JsonParse, WithoutStoreValidatesAndKeepsContainersEmpty) {
    const CStringW text = jsontest::W("{a:[1,2,{b:3}],c:new D(4)}");
    CNerTextReader r(text.GetString(), text.GetLength());
    CNerAutoPtr<CNerJsonValue> v;
    CStringW errText;
    ASSERT_TRUE(r.JsonReadValue(v, false, 0, errText)) << jsontest::Narrow(errText);
    EXPECT_EQ(jsontest::Describe(v.Get()), "{}");

    const CStringW bad = jsontest::W("{a:[1,2,{b:.3}]}");
    CNerTextReader rb(bad.GetString(), bad.GetLength());
    CNerAutoPtr<CNerJsonValue> vb;
    EXPECT_FALSE(rb.JsonReadValue(vb, false, 0, errText));
    EXPECT_EQ(jsontest::Narrow(errText), "at pos 11: wrong format: expected value");
}

TEST(JsonParse, FailedParseKeepsTheOldRoot) {
    Parsed p = Parse("[1]");
    ASSERT_TRUE(p.ok);
    CNerJsonValue* old = p.root.Get();
    EXPECT_FALSE(NerJsonParseW(jsontest::W("[1,"), p.root, p.err, p.errText));
    EXPECT_EQ(p.root.Get(), old);
    EXPECT_TRUE(NerJsonParseW(jsontest::W("{}"), p.root, p.err, p.errText));
    EXPECT_TRUE(p.root->IsObject());
}

TEST(JsonParse, Utf8EntryPoint) {
    CNerAutoPtr<CNerJsonValue> root;
    unsigned err = 0;
    CStringW errText;
    ASSERT_TRUE(NerJsonParseA(CStringA("{\"n\":\"\xC3\xA9\xF0\x9F\x98\x80\"}"), root, err, errText));
    CStringW value;
    ASSERT_TRUE(root->GetStringByPath(u"n", value));
    EXPECT_TRUE(testutil::U(value) == u"\u00e9\U0001F600");

    EXPECT_FALSE(NerJsonParseA(CStringA("{\"n\":\"\xFF\"}"), root, err, errText));
    EXPECT_EQ(err, 6u);
    EXPECT_EQ(jsontest::Narrow(errText).rfind("bad UTF-8 sequence at pos 6", 0), 0u)
        << jsontest::Narrow(errText);
}

TEST(JsonTextReader, CrLfIsOneLineAndOneLf) {
    const CStringW text = jsontest::W("a\r\nb\nc\r");
    CNerTextReader r(text.GetString(), -1);
    CStringW errText;
    char16_t ch = 0;
    ASSERT_TRUE(r.GetChar(ch, errText));
    EXPECT_EQ(ch, u'a');
    ASSERT_TRUE(r.GetChar(ch, errText));
    EXPECT_EQ(ch, u'\n');
    EXPECT_EQ(r.GetLine(), 1);
    EXPECT_EQ(r.GetPos(), 3u);
    // Reading the LF again does not count its line twice.
    r.UngetChar();
    ASSERT_TRUE(r.GetChar(ch, errText));
    EXPECT_EQ(ch, u'\n');
    EXPECT_EQ(r.GetLine(), 1);
    ASSERT_TRUE(r.GetChar(ch, errText)); // b
    ASSERT_TRUE(r.GetChar(ch, errText)); // LF
    EXPECT_EQ(r.GetLine(), 2);
    ASSERT_TRUE(r.GetChar(ch, errText)); // c
    ASSERT_TRUE(r.GetChar(ch, errText)); // a lone CR stays a CR
    EXPECT_EQ(ch, u'\r');
    EXPECT_FALSE(r.GetChar(ch, errText));
    EXPECT_EQ(jsontest::Narrow(errText), "Premature end of data");
}

TEST(JsonTextReader, UngetAtTheStartIsReported) {
    colltest::ReportCatcher reports;
    CNerTextReader r(u"x", 1);
    r.UngetChar();
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.All()[0].file, "ner-json");
    EXPECT_TRUE(reports.All()[0].expr == u"m_nReadPos>0");
    EXPECT_EQ(r.GetPos(), 0u);
}

// A reader with a source name places its messages by line.
class NamedReader : public CNerTextReader {
public:
    using CNerTextReader::CNerTextReader;
    void GetSourceName(CStringW& out) const override { out = u"reply.json"; }
};

TEST(JsonTextReader, NamedSourcePlacesByLine) {
    const CStringW text = jsontest::W("{\r\n\n 1}");
    NamedReader r(text.GetString(), text.GetLength());
    CNerAutoPtr<CNerJsonValue> root;
    unsigned err = 0;
    CStringW errText;
    EXPECT_FALSE(NerJsonParse(r, root, err, errText));
    EXPECT_EQ(jsontest::Narrow(errText), "reply.json(2): wrong format: expected property name");
}

TEST(JsonParse, NewWithoutTypeName) {
    CNerTextReader r(u"5(1)", -1);
    CNerJsonNew value;
    CStringW errText;
    EXPECT_FALSE(value.Parse(r, true, 0, errText));
    EXPECT_EQ(jsontest::Narrow(errText), "at pos 0: wrong format: expected object name");
}

} // namespace
