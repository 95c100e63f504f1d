// The JSON writer: layout, strings and their quoting, numbers, failing outputs, and text that
// reads back to the same tree.
#include <gtest/gtest.h>

#include <string>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/json_test_util.h"
#include "portable/formats/ner-json.h"

using jsontest::Describe;
using jsontest::Parse;
using jsontest::Parsed;
using jsontest::StringOutput;
using jsontest::WriteOf;

namespace {

// Members go on lines of their own, indented by three spaces, while arrays and the arguments of
// new stay on one line with a blank inside the brackets.
TEST(JsonWrite, ObjectLayout) {
    Parsed p = Parse("{\"a\":[1,2],\"b\":new Date(3)}");
    ASSERT_TRUE(p.ok);
    StringOutput out;
    CStringW errText;
    ASSERT_TRUE(p.root->Write(out, 0, errText));
    EXPECT_EQ(out.Text(), "{\n   \"a\": [ 1, 2 ],\n   \"b\": new Date( 3 )\n}");
}

struct WriteCase {
    const char* name;
    std::string text;    // read with the reader
    std::string written; // what the writer gives
};

class JsonWriteCases : public ::testing::TestWithParam<WriteCase> {};

TEST_P(JsonWriteCases, WritesTheText) {
    const WriteCase& c = GetParam();
    Parsed p = Parse(c.text);
    ASSERT_TRUE(p.ok) << p.Error();
    EXPECT_EQ(WriteOf(*p.root), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonWriteCases,
    ::testing::Values(
        WriteCase{"single_quotes_kept", "['it']", "[ 'it' ]"}, WriteCase{"bare_name", "[abc]", "[ abc ]"},
        WriteCase{"bare_name_with_underscore", "[a_b]", "[ \"a_b\" ]"},
        WriteCase{"bare_name_with_digit", "[a1]", "[ a1 ]"},
        WriteCase{"bare_name_from_underscore", "[_a]", "[ \"_a\" ]"}, WriteCase{"word", "[true]", "[ true ]"},
        WriteCase{"non_ascii", "['\\u00e9']", "[ '\\u00E9' ]"},
        WriteCase{"bare_non_ascii_gets_quotes", "[\xE9]", "[ \"\\u00E9\" ]"},
        WriteCase{"slash", "[\"/\"]", "[ \"\\/\" ]"},
        WriteCase{"escape_table", "[\"\\\"\\\\\\b\\f\\n\\r\\t\"]", "[ \"\\\"\\\\\\b\\f\\n\\r\\t\" ]"},
        WriteCase{"angle_brackets_and_controls", "[\"<a>\\u0001\\u001f\"]",
                  "[ \"\\u003Ca\\u003E\\u0001\\u001F\" ]"},
        WriteCase{"surrogate_pair", "[\"\\ud83d\\ude00\"]", "[ \"\\uD83D\\uDE00\" ]"},
        WriteCase{"double_quote_in_single", "['a\"b']", "[ 'a\\\"b' ]"},
        WriteCase{"single_quote_in_single", "['it\\u0027s']", "[ 'it\\u0027s' ]"},
        WriteCase{"empty_string", "['']", "[ '' ]"}, WriteCase{"decimal", "[1.5]", "[ 1.5 ]"},
        WriteCase{"whole_decimal", "[100.0]", "[ 100.0 ]"}, WriteCase{"exponent", "[2e+3]", "[ 2000.0 ]"},
        WriteCase{"large_exponent", "[1e20]", "[ 1.0e+20 ]"}, WriteCase{"small", "[1e-7]", "[ 1.0e-07 ]"},
        WriteCase{"rounded_not_cut", "[1e75]", "[ 1.0e+75 ]"},
        WriteCase{"third", "[0.333333333333333333]", "[ 0.33333333333333 ]"},
        WriteCase{"negative_decimal", "[-.5]", "[ -0.5 ]"}, WriteCase{"zero", "[0]", "[ 0 ]"},
        WriteCase{"leading_zeros_dropped", "[007]", "[ 7 ]"}, WriteCase{"negative", "[-7]", "[ -7 ]"},
        WriteCase{"beyond_32_bits", "[4294967297]", "[ 4294967297 ]"},
        WriteCase{"min64", "[-9223372036854775808]", "[ -9223372036854775808 ]"},
        WriteCase{"empty_array", "[]", "[  ]"}, WriteCase{"empty_object", "{}", "{\n}"},
        WriteCase{"elided_elements", "[1,,2]", "[ 1, , 2 ]"},
        WriteCase{"parenthesised", "[(1),({})]", "[ (1), ({\n}) ]"},
        WriteCase{"nested_indentation", "{a:{b:{}},c:[{d:1}]}",
                  "{\n   a: {\n      b: {\n      }\n   },\n   c: [ {\n      d: 1\n   } ]\n}"},
        WriteCase{"new_with_quoted_type", "[new 'D'()]", "[ new 'D'(  ) ]"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonWrite, LibraryMadeValues) {
    CNerJsonObject obj;
    obj.SetProperty(u"x", new CNerJsonString(u"caf\u00e9"));
    // An undefined value is written as nothing after the colon, as the empty slot 0 of a is
    // written as nothing before its comma.
    obj.SetProperty(u"u", nullptr);
    obj.SetByPath(u"a[1]", new CNerJsonString(u"v"));
    EXPECT_EQ(WriteOf(obj), "{\n   \"x\": \"caf\\u00E9\",\n   \"u\": ,\n   \"a\": [ , \"v\" ]\n}");

    CNerJsonString plain(u"caf\u00e9");
    plain.SetEscapeNonAscii(false);
    StringOutput out;
    CStringW errText;
    ASSERT_TRUE(plain.Write(out, 0, errText));
    EXPECT_EQ(out.Text(), "\"caf<00E9>\"");
}

TEST(JsonWrite, NeverParsedValuesAreReported) {
    colltest::ReportCatcher reports;
    CNerJsonNumber n;
    CNerJsonString s;
    EXPECT_EQ(WriteOf(n), "");
    EXPECT_EQ(WriteOf(s), "");
    // Has to stop the test on a mismatch, because the next lines index into the list.
    ASSERT_EQ(reports.Count(), 2u);
    EXPECT_TRUE(reports.All()[0].expr == u"!IsUndefined()");
    EXPECT_TRUE(reports.All()[1].expr == u"!IsUndefined()");
}

// The writer stops at the first output operation that fails and hands its text on.
TEST(JsonWrite, StopsAtTheFailingOutput) {
    // The text mixes an array, a parenthesised value, nested objects, a new expression and an
    // empty string, so that the failure hits many different places in the writer.
    Parsed p = Parse("{a:[1,(2)],b:{c:new D('x')},e:''}");
    ASSERT_TRUE(p.ok);
    StringOutput all;
    CStringW errText;
    ASSERT_TRUE(p.root->Write(all, 0, errText));
    // A complete run first counts the output operations; the loop then lets each of them fail in
    // turn.
    const int calls = all.Calls();
    for (int n = 0; n < calls; ++n) {
        StringOutput out(n);
        // Emptied each round, so the message of the round before cannot satisfy the check below.
        errText.Empty();
        EXPECT_FALSE(p.root->Write(out, 0, errText)) << "failing at " << n;
        // The n operations before the failure are counted and none after it, so the writer did not
        // go on.
        EXPECT_EQ(out.Calls(), n);
        EXPECT_EQ(jsontest::Narrow(errText), "disk full");
    }
}

// What the writer gives reads back to the same tree.
TEST(JsonWrite, ReadsBack) {
    // Chosen for what is easily lost: empty slots, both kinds of quotes, bare names, words,
    // parentheses, surrogate pairs, the largest 64-bit integer and one just beyond 32 bits.
    const std::string texts[] = {
        "{\"a\":[1,,2,[]],'b':new Date(3, "
        "'x'),c:{d:true,e:null,f:-1.25e-3,g:\"\\u00e9</\\\"\\ud83d\\ude00\"}}",
        "[({}), [1,,2], 'it\\u0027s', abc, 'a\\tb', 9223372036854775807, 4294967297]",
    };
    for (const std::string& text : texts) {
        Parsed first = Parse(text);
        ASSERT_TRUE(first.ok) << first.Error();
        const std::string written = WriteOf(*first.root);
        Parsed second = Parse(written + " ");
        ASSERT_TRUE(second.ok) << second.Error() << "\n" << written;
        EXPECT_EQ(second.Tree(), first.Tree()) << written;
    }
}

} // namespace
