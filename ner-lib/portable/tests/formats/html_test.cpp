// The markup tokenizer: items, attributes with and without quotes, texts, CDATA sections,
// comments, malformed and truncated input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/formats/ner-html.h"
#include "portable/tests/support/stream_test_util.h"

using stream_test::A;
using stream_test::Reader;
using stream_test::T;

namespace {

// Walks the whole input in the documented calling order and names every piece:
//   <name or </name for a tag, attr:n / attr:n=v / attr:n="v" for an attribute (quoted or
//   not), > or /> for a tag's end, text[...], cdata[...], comment, eof; a failing call ends
//   the walk with err<kind>:<text> (and what a failing text read collected so far).
std::string Walk(const std::string& input, bool endIsItem = true) {
    Reader r(input);
    std::vector<std::string> items;
    auto fail = [&](const std::string& before) {
        items.push_back(before + "err" + std::to_string(r.err) + ":" + T(r.errText));
    };
    for (int guard = 0; guard < 1000; ++guard) {
        int kind = -1;
        CStringA name;
        bool closing = false;
        if (!r->HtmlNextItem(false, endIsItem, kind, name, closing, r.err, r.errText)) {
            fail("");
            break;
        }
        if (kind == NER::kNerHtmlEnd) {
            items.push_back("eof");
            break;
        }
        bool ok = true;
        CStringA text;
        switch (kind) {
        case NER::kNerHtmlTag: {
            items.push_back((closing ? "</" : "<") + A(name));
            for (;;) {
                CStringA attr;
                CStringA value;
                bool hasValue = false;
                bool quoted = false;
                bool selfClosing = false;
                if (!r->HtmlReadAttribute(false, kind, attr, hasValue, quoted, selfClosing, r.err,
                                          r.errText)) {
                    ok = false;
                    break;
                }
                if (kind == NER::kNerHtmlTagEnd) {
                    items.push_back(selfClosing ? "/>" : ">");
                    break;
                }
                if (!r->HtmlReadAttributeValue(false, hasValue, quoted, value, r.err, r.errText)) {
                    ok = false;
                    break;
                }
                std::string shown = "attr:" + A(attr);
                if (hasValue)
                    shown += quoted ? "=\"" + A(value) + "\"" : "=" + A(value);
                items.push_back(shown);
            }
            if (!ok)
                fail("");
            break;
        }
        case NER::kNerHtmlText:
            if (r->HtmlReadText(false, text, r.err, r.errText))
                items.push_back("text[" + A(text) + "]");
            else
                fail("text[" + A(text) + "] "), ok = false;
            break;
        case NER::kNerHtmlCData:
            if (r->HtmlReadCData(false, text, r.err, r.errText))
                items.push_back("cdata[" + A(text) + "]");
            else
                fail(""), ok = false;
            break;
        case NER::kNerHtmlComment:
            if (r->HtmlSkipComment(r.err, r.errText))
                items.push_back("comment");
            else
                fail(""), ok = false;
            break;
        default:
            items.push_back("kind" + std::to_string(kind));
            ok = false;
        }
        if (!ok)
            break;
    }
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : " | ") + item;
    return out;
}

struct WalkCase {
    const char* name;
    std::string input;
    std::string items;
};

class HtmlWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(HtmlWalk, GivesTheItems) {
    const WalkCase& c = GetParam();
    EXPECT_EQ(Walk(c.input), c.items);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HtmlWalk,
    ::testing::Values(
        WalkCase{"link", "<a href=\"x y\">t</a>", "<a | attr:href=\"x y\" | > | text[t] | </a | > | eof"},
        WalkCase{"empty_input", "", "eof"},
        WalkCase{"value_less_self_closing", "<input disabled/>", "<input | attr:disabled | /> | eof"},
        WalkCase{"self_closing_without_attributes", "<br/>", "<br | /> | eof"},
        WalkCase{"single_quotes", "<a b='c d'>", "<a | attr:b=\"c d\" | > | eof"},
        WalkCase{"unquoted_values", "<a w=1 h=2>", "<a | attr:w=1 | attr:h=2 | > | eof"},
        WalkCase{"unquoted_value_stops_at_slash", "<a d=e/>", "<a | attr:d=e | /> | eof"},
        WalkCase{"spaces_around_equals", "<a x = \"1\" >", "<a | attr:x=\"1\" | > | eof"},
        WalkCase{"name_then_value_less", "<a x y>", "<a | attr:x | attr:y | > | eof"},
        WalkCase{"no_space_after_quote", "<a x=\"1\"y>", "<a | attr:x=\"1\" | attr:y | > | eof"},
        WalkCase{"case_kept", "<DIV CLASS=Big>", "<DIV | attr:CLASS=Big | > | eof"},
        WalkCase{"entities_not_decoded", "<a t=\"&amp;\">&lt;</a>",
                 "<a | attr:t=\"&amp;\" | > | text[&lt;] | </a | > | eof"},
        WalkCase{"quote_of_other_kind_inside", "<a t='say \"hi\"'>", "<a | attr:t=\"say \"hi\"\" | > | eof"},
        WalkCase{"comment_with_double_dash", "<!-- a -- b -->", "comment | eof"},
        WalkCase{"dash_then_gt_inside_comment", "<!--x->y-->", "comment | eof"},
        WalkCase{"empty_comment", "<!---->", "comment | eof"},
        WalkCase{"cdata_with_bracket", "<![CDATA[x]y]]>", "cdata[x]y] | eof"},
        WalkCase{"cdata_space_before_gt", "<![CDATA[a]] >", "cdata[a] | eof"},
        WalkCase{"cdata_without_gt", "<![CDATA[a]]b<x>", "cdata[a] | text[b] | <x | > | eof"},
        WalkCase{"cdata_markup_inside", "<![CDATA[<a>&]]>", "cdata[<a>&] | eof"},
        WalkCase{"stray_lt", "a < b<i>", "text[a ] | text[ b] | <i | > | eof"},
        WalkCase{"stray_lt_slash", "</ a><b>", "text[ a>] | <b | > | eof"},
        WalkCase{"xml_declaration", "<?xml version=\"1.0\"?><r/>",
                 "<?xml | attr:version=\"1.0\" | attr:? | > | <r | /> | eof"},
        WalkCase{"doctype", "<!DOCTYPE html><p>", "<!DOCTYPE | attr:html | > | <p | > | eof"},
        WalkCase{"closing_bang_is_text", "</!x><b>", "text[!x>] | <b | > | eof"},
        WalkCase{
            "xml_listing",
            "<EnumerationResults><Entries><File><Name>a.txt</Name></File></Entries></EnumerationResults>",
            "<EnumerationResults | > | <Entries | > | <File | > | <Name | > | text[a.txt] | </Name | > | "
            "</File | > | </Entries | > | </EnumerationResults | > | eof"},
        WalkCase{"text_to_the_end", "<p>tail", "<p | > | text[tail] err19:end of string"},
        WalkCase{"end_in_tag_name", "<abc", "err19:end of string"},
        WalkCase{"end_after_lt", "<", "err19:end of string"},
        WalkCase{"end_after_lt_slash", "</", "err19:end of string"},
        WalkCase{"end_in_attribute_name", "<a bc", "<a | err19:end of string"},
        WalkCase{"end_after_equals", "<a b=", "<a | err19:end of string"},
        WalkCase{"end_in_quoted_value", "<a b=\"c", "<a | err19:end of string"},
        WalkCase{"end_in_unquoted_value", "<a b=c", "<a | err19:end of string"},
        WalkCase{"end_after_value", "<a b=\"c\"", "<a | err19:end of string"},
        WalkCase{"end_in_comment", "<!-- x --", "err19:end of string"},
        WalkCase{"end_in_cdata", "<![CDATA[x]", "err19:end of string"}),
    [](const auto& info) { return info.param.name; });

TEST(Html, EndIsAnItemOnlyWhenAsked) {
    EXPECT_EQ(Walk("", false), "err19:end of string");
    EXPECT_EQ(Walk("<a>", false), "<a | > | err19:end of string");
}

TEST(Html, QuotedValueMustStartWithAQuote) {
    colltest::ReportCatcher reports;
    Reader r("x\"");
    CStringA value;
    EXPECT_FALSE(r->HtmlReadAttributeValue(false, true, true, value, r.err, r.errText));
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(T(r.errText), "HTML: unexpected char 'x'(78) at pos 1");
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.All()[0].file, "ner-html");
}

// A set skip flag clears the output and collects nothing, except in a CDATA section.
TEST(Html, SkipCollectsNothingButCData) {
    Reader r("<abc x=\"1\">text<![CDATA[kept]]>");
    int kind = -1;
    bool closing = false;
    CStringA out("stale");
    ASSERT_TRUE(r->HtmlNextItem(true, true, kind, out, closing, r.err, r.errText));
    EXPECT_EQ(kind, NER::kNerHtmlTag);
    EXPECT_EQ(A(out), "");
    bool hasValue = false, quoted = false, selfClosing = false;
    out = "stale";
    ASSERT_TRUE(r->HtmlReadAttribute(true, kind, out, hasValue, quoted, selfClosing, r.err, r.errText));
    EXPECT_EQ(kind, NER::kNerHtmlAttr);
    EXPECT_TRUE(hasValue && quoted);
    EXPECT_EQ(A(out), "");
    out = "stale";
    ASSERT_TRUE(r->HtmlReadAttributeValue(true, hasValue, quoted, out, r.err, r.errText));
    EXPECT_EQ(A(out), "");
    ASSERT_TRUE(r->HtmlReadAttribute(true, kind, out, hasValue, quoted, selfClosing, r.err, r.errText));
    EXPECT_EQ(kind, NER::kNerHtmlTagEnd);
    ASSERT_TRUE(r->HtmlNextItem(true, true, kind, out, closing, r.err, r.errText));
    EXPECT_EQ(kind, NER::kNerHtmlText);
    out = "stale";
    ASSERT_TRUE(r->HtmlReadText(true, out, r.err, r.errText));
    EXPECT_EQ(A(out), "");
    ASSERT_TRUE(r->HtmlNextItem(true, true, kind, out, closing, r.err, r.errText));
    EXPECT_EQ(kind, NER::kNerHtmlCData);
    ASSERT_TRUE(r->HtmlReadCData(true, out, r.err, r.errText));
    EXPECT_EQ(A(out), "kept");
}

// HtmlFinishItem passes over whatever is left of each kind of item.
TEST(Html, FinishItemPassesOverEveryKind) {
    Reader r("<a x=\"1\" y z=2>text<![CDATA[c]]><!-- c --></a>");
    std::vector<int> kinds;
    for (;;) {
        int kind = -1;
        bool closing = false;
        CStringA name;
        ASSERT_TRUE(r->HtmlNextItem(false, true, kind, name, closing, r.err, r.errText)) << T(r.errText);
        if (kind == NER::kNerHtmlEnd)
            break;
        kinds.push_back(kind);
        ASSERT_TRUE(r->HtmlFinishItem(kind, r.err, r.errText)) << T(r.errText);
        EXPECT_EQ(kind, NER::kNerHtmlTagEnd);
        ASSERT_LT(kinds.size(), 10u);
    }
    EXPECT_EQ(kinds, (std::vector<int>{NER::kNerHtmlTag, NER::kNerHtmlText, NER::kNerHtmlCData,
                                       NER::kNerHtmlComment, NER::kNerHtmlTag}));
    // Kinds without anything left succeed at once.
    int kind = NER::kNerHtmlTagEnd;
    EXPECT_TRUE(r->HtmlFinishItem(kind, r.err, r.errText));
    kind = NER::kNerHtmlEnd;
    EXPECT_TRUE(r->HtmlFinishItem(kind, r.err, r.errText));
    EXPECT_EQ(kind, NER::kNerHtmlEnd);
}

TEST(Html, SkipToTagEnd) {
    Reader r("<a x=\"1\" y>t<");
    int kind = -1;
    bool closing = false;
    CStringA name;
    ASSERT_TRUE(r->HtmlNextItem(false, true, kind, name, closing, r.err, r.errText));
    ASSERT_TRUE(r->HtmlSkipToTagEnd(kind, r.err, r.errText));
    EXPECT_EQ(kind, NER::kNerHtmlTagEnd);
    ASSERT_TRUE(r->HtmlNextItem(false, true, kind, name, closing, r.err, r.errText));
    CStringA text;
    ASSERT_TRUE(r->HtmlReadText(false, text, r.err, r.errText));
    EXPECT_EQ(A(text), "t");
    Reader open("<a x");
    ASSERT_TRUE(open->HtmlNextItem(false, true, kind, name, closing, open.err, open.errText));
    EXPECT_FALSE(open->HtmlSkipToTagEnd(kind, open.err, open.errText));
    EXPECT_EQ(open.err, 19u);
}

TEST(Html, SkipSpaceReturnsTheFirstOtherCharacter) {
    Reader r(" \r\n\tx");
    BYTE ch = 0;
    ASSERT_TRUE(r->HtmlSkipSpace(ch, r.err, r.errText));
    EXPECT_EQ(ch, 'x');
    EXPECT_FALSE(r->HtmlSkipSpace(ch, r.err, r.errText));
    EXPECT_EQ(r.err, 19u);
}

// Both widths escape the same five characters and nothing else.
TEST(Html, EscapeBothWidths) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a&b", "a&amp;b"},
        {"<td>", "&lt;td&gt;"},
        {"say \"hi\" it's", "say &quot;hi&quot; it&#39;s"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_STREQ(NerHtmlEscapeA(CStringA(in)).GetString(), out) << in;
        CStringW wide(in);
        const CStringW escaped = NerHtmlEscapeW(wide);
        EXPECT_TRUE(escaped == CStringW(out)) << in;
    }
    EXPECT_TRUE(NerHtmlEscapeW(CStringW(u"\u00e9<")) == CStringW(u"\u00e9&lt;"));
}

} // namespace
