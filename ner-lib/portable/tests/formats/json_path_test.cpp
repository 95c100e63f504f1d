// Access to a JSON tree by path: lookup, the typed getters, creating and storing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/json_test_util.h"
#include "portable/formats/ner-json.h"

using jsontest::Describe;
using jsontest::Parse;
using jsontest::Parsed;
using jsontest::Take;

namespace {

// Parsed afresh by each test that uses it, so a test may change its tree freely. The odd names are
// deliberate: "x.y" needs an escaped dot, "0" looks like an index, and the empty name must not be
// confused with an empty path. Results such as i:20 and w:false in the tables are taken from this
// text, so an edit here changes them.
const char* const kDoc =
    "{\"file\":{\"title\":\"x\",\"labels\":{\"trashed\":false}},"
    "\"items\":[{\"id\":\"a\"},{\"id\":\"b\"}],"
    "\"x.y\":1,\"0\":\"zero\",\"d\":new Date(3),\"arr\":[10,20,30],\"s\":\"str\",\"\":\"empty\"}";

// Keeps the reports in the order All() gives them. Comparing the result with a one-element vector
// therefore checks both the text and that there was exactly one report.
std::vector<std::u16string> ReportExprs(const colltest::ReportCatcher& c) {
    std::vector<std::u16string> out;
    for (const colltest::Report& r : c.All())
        out.push_back(r.expr);
    return out;
}

struct LookupCase {
    const char* name;
    // Kept as a UTF-16 string and converted by testutil::W just before the call.
    std::u16string path;
    std::string found;     // Describe of the result, "(none)" for none
    std::u16string report; // the one expected report, empty for none
};

class JsonPathLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(JsonPathLookup, FindsTheValue) {
    const LookupCase& c = GetParam();
    Parsed p = Parse(kDoc);
    ASSERT_TRUE(p.ok) << p.Error();
    // Created after the parse, so that the counts below cover the lookup alone.
    colltest::ReportCatcher reports;
    CNerJsonValue* v = p.root->GetByPath(testutil::W(c.path));
    // A null result is turned into "(none)", so hits and misses share one column of the table.
    EXPECT_EQ(v != nullptr ? Describe(v) : "(none)", c.found);
    if (c.report.empty())
        EXPECT_EQ(reports.Count(), 0u);
    else
        EXPECT_EQ(ReportExprs(reports), std::vector<std::u16string>{c.report});
}

// A well-formed path that finds nothing gives null silently, while a malformed one gives null and
// one report. In arr[1x] the digits end at x, so index 1 yields 20. 4294967296 is 2^32 and would
// become 0 in 32 bits, yielding 10; "(none)" shows that it does not wrap. A quoted name is still
// split at its dots, so ['file.title'] yields "x". The report column holds the exact text of the
// library's checked expression, spaces included, so rewording a check there breaks its row.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonPathLookup,
    ::testing::Values(
        LookupCase{"member_of_member", u"file.title", "\"x\"", u""},
        LookupCase{"three_levels", u"file.labels.trashed", "w:false", u""},
        LookupCase{"missing_member", u"file.missing", "(none)", u""},
        LookupCase{"missing_head", u"nothing.title", "(none)", u""},
        LookupCase{"element_member", u"items[1].id", "\"b\"", u""},
        LookupCase{"dot_does_not_enter_arrays", u"items.id", "(none)", u""},
        LookupCase{"index_beyond_end", u"items[2]", "(none)", u""},
        LookupCase{"index_with_trailing_text", u"arr[1x]", "i:20", u""},
        LookupCase{"index_chain_ends_on_number", u"arr[1][0]", "(none)", u""},
        LookupCase{"escaped_dot", u"x\\.y", "i:1", u""}, LookupCase{"unescaped_dot", u"x.y", "(none)", u""},
        LookupCase{"quoted_name_is_a_path", u"['file.title']", "\"x\"", u""},
        LookupCase{"double_quoted_name", u"[\"0\"]", "\"zero\"", u""},
        LookupCase{"index_on_object", u"[0]", "(none)", u""},
        LookupCase{"new_expression_itself", u"d", "new b:Date(i:3)", u""},
        LookupCase{"new_expression_type", u"d.type", "b:Date", u""},
        LookupCase{"new_expression_other_name", u"d.args", "(none)", u""},
        LookupCase{"index_into_new_expression", u"d[0]", "(none)", u""},
        LookupCase{"string_member", u"s", "\"str\"", u""}, LookupCase{"into_a_string", u"s.x", "(none)", u""},
        LookupCase{"nothing_after_dot", u"file.", "{\"title\":\"x\",\"labels\":{\"trashed\":w:false}}", u""},
        LookupCase{"index_beyond_32_bits_finds_nothing", u"arr[4294967296]", "(none)", u""},
        LookupCase{"slash", u"a/b", "(none)", u"FALSE"},
        LookupCase{"unclosed_bracket", u"[", "(none)", u"nCloseBrPos>0"},
        LookupCase{"unclosed_bracket_after_name", u"arr[1", "(none)", u"nCloseBrPos>0"},
        LookupCase{"empty_bracket", u"arr[]", "(none)", u"nCloseBrPos > nSepPos+1"},
        LookupCase{"short_bracket", u"[x]", "(none)", u"(nCloseBrPos-(nSepPos+1)) > 2"},
        LookupCase{"empty_quotes", u"['']", "(none)", u"(nCloseBrPos-(nSepPos+1)) > 2"},
        LookupCase{"unquoted_bracket", u"[abc]", "(none)", u"FALSE"},
        LookupCase{"mismatched_quotes", u"['abc\"]", "(none)", u"FALSE"},
        LookupCase{"text_after_bracket", u"arr[1]x", "(none)", u"FALSE"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonPath, EmptyPathAndScalars) {
    Parsed p = Parse(kDoc);
    ASSERT_TRUE(p.ok);
    // The empty path means the value itself, even though this object also has a member whose name
    // is empty.
    EXPECT_EQ(p.root->GetByPath(u""), p.root.Get());
    CNerJsonValue* s = p.root->GetByPath(u"s");
    ASSERT_TRUE(s != nullptr);
    EXPECT_EQ(s->GetByPath(u""), s);
    // A string has no members, so a path that is not empty finds nothing in it, with or without a
    // dot.
    EXPECT_EQ(s->GetByPath(u"a"), nullptr);
    EXPECT_EQ(s->GetByPath(u"a.b"), nullptr);
}

// On an array a plain name is a silent miss, but a dotted path is reported.
TEST(JsonPath, OnAnArray) {
    Parsed p = Parse(kDoc);
    ASSERT_TRUE(p.ok);
    CNerJsonValue* items = p.root->GetByPath(u"items");
    ASSERT_TRUE(items != nullptr && items->IsArray());
    colltest::ReportCatcher reports;
    EXPECT_EQ(Describe(items->GetByPath(u"[0].id")), "\"a\"");
    EXPECT_EQ(items->GetByPath(u"x"), nullptr);
    // Checked halfway, so that the single report expected at the end can only come from the x.y
    // lookup.
    EXPECT_EQ(reports.Count(), 0u);
    EXPECT_EQ(items->GetByPath(u"x.y"), nullptr);
    EXPECT_EQ(ReportExprs(reports), std::vector<std::u16string>{u"FALSE"});
}

TEST(JsonPath, TypedGetters) {
    Parsed p = Parse(kDoc);
    ASSERT_TRUE(p.ok);
    CStringW text;
    // Starts as true because the stored value is false; the check after the call then proves that
    // the getter wrote it.
    bool flag = true;
    EXPECT_TRUE(p.root->GetStringByPath(u"file.title", text));
    EXPECT_TRUE(text == u"x");
    EXPECT_FALSE(p.root->GetStringByPath(u"file.nothing", text));
    // The element is the number 10, and the getter does not turn numbers into text.
    EXPECT_FALSE(p.root->GetStringByPath(u"arr[0]", text));
    EXPECT_TRUE(p.root->GetBoolByPath(u"file.labels.trashed", flag));
    EXPECT_FALSE(flag);
    // Here the path does lead to a value, but a quoted string is no boolean; in the next check
    // nothing is found at all. The return value is the same for both.
    EXPECT_FALSE(p.root->GetBoolByPath(u"s", flag));
    EXPECT_FALSE(p.root->GetBoolByPath(u"nothing", flag));

    CNerJsonValueList* list = nullptr;
    // With false as the last argument the getter only looks: a missing value or one of another
    // kind makes it fail.
    ASSERT_TRUE(p.root->GetArrayList(u"items", list, false));
    EXPECT_EQ(list->GetCount(), 2u);
    EXPECT_FALSE(p.root->GetArrayList(u"file", list, false));
    CNerJsonValue* obj = nullptr;
    ASSERT_TRUE(p.root->GetObj(u"file.labels", obj, false));
    // The getter hands out the node inside the tree, not a copy, so the pointer is good only while
    // the tree keeps that node.
    EXPECT_EQ(obj, p.root->GetByPath(u"file.labels"));
    CNerJsonValue* arr = nullptr;
    EXPECT_FALSE(p.root->GetArr(u"file", arr, false));
}

// The last argument decides what happens to a value of the wrong kind: false leaves the string
// alone, true puts an empty object in its place.
TEST(JsonPath, GetterCreatesInPlaceOfAString) {
    Parsed p = Parse(kDoc);
    ASSERT_TRUE(p.ok);
    CNerJsonValue* obj = nullptr;
    EXPECT_FALSE(p.root->GetObj(u"s", obj, false));
    EXPECT_EQ(Describe(p.root->GetByPath(u"s")), "\"str\"");
    ASSERT_TRUE(p.root->GetObj(u"s", obj, true));
    // The new object must already be stored in the tree, since a caller fills it through this
    // pointer.
    EXPECT_EQ(obj, p.root->GetByPath(u"s"));
    EXPECT_EQ(Describe(obj), "{}");

    CNerJsonValueList* list = nullptr;
    // Neither part of the path exists yet, so an object is made for "new" and an empty array for
    // "list" inside it.
    ASSERT_TRUE(p.root->GetArrayList(u"new.list", list, true));
    EXPECT_TRUE(list->IsEmpty());
    CNerJsonValue* arr = p.root->GetByPath(u"new.list");
    ASSERT_TRUE(arr != nullptr && arr->IsArray());
    // The IsArray check above makes this cast valid. An array made by the getter is of the
    // square-bracket kind, not the parenthesised one that the reader also knows.
    EXPECT_FALSE(static_cast<CNerJsonArray*>(arr)->IsParenthesizedList());
}

// Where the path cannot hold a value the getter fails instead of handing out a deleted object.
TEST(JsonPath, GetterCannotCreateOnAnArrayMember) {
    Parsed p = Parse("[[1]]");
    ASSERT_TRUE(p.ok);
    colltest::ReportCatcher reports;
    CNerJsonValue* obj = nullptr;
    EXPECT_FALSE(p.root->GetObj(u"a", obj, true));
    // The pointer started as null and must still be null, so a caller cannot pick up an object
    // that was made but never stored.
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(p.Tree(), "[[i:1]]");
}

struct StoreCase {
    const char* name;
    std::string start;
    std::u16string path;
    bool stored;
    // The whole tree after the call, so a row with stored false also proves that the refused path
    // left nothing half built.
    std::string tree;
    std::u16string report;
};

class JsonPathStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(JsonPathStore, StoresTheValue) {
    const StoreCase& c = GetParam();
    Parsed p = Parse(c.start);
    ASSERT_TRUE(p.ok) << p.Error();
    colltest::ReportCatcher reports;
    // The test never frees the new string, not even when false comes back, so SetByPath takes
    // ownership whatever the outcome.
    EXPECT_EQ(p.root->SetByPath(testutil::W(c.path), new CNerJsonString(u"v")), c.stored);
    EXPECT_EQ(p.Tree(), c.tree);
    if (c.report.empty())
        EXPECT_EQ(reports.Count(), 0u);
    else
        EXPECT_EQ(ReportExprs(reports), std::vector<std::u16string>{c.report});
}

// Missing steps are created, and a value of the wrong kind on the way is replaced: a[2] on {}
// makes an array with two empty slots, shown as _, before "v". The object or array the call starts
// from is never replaced, so [0] on {} fails. In the trees b: marks a name read without quotes,
// while names made by the store appear in double quotes. An index of 2^32 is refused with a
// report, where the lookup of such an index is a silent miss.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonPathStore,
    ::testing::Values(
        StoreCase{"name", "{}", u"a", true, "{\"a\":\"v\"}", u""},
        StoreCase{"replaces_first_of_repeated", "{a:1,a:2}", u"a", true, "{b:a:\"v\",b:a:i:2}", u""},
        StoreCase{"objects_on_the_way", "{}", u"a.b.c", true, "{\"a\":{\"b\":{\"c\":\"v\"}}}", u""},
        StoreCase{"into_existing_object", "{a:{x:1}}", u"a.b", true, "{b:a:{b:x:i:1,\"b\":\"v\"}}", u""},
        StoreCase{"object_replaces_string", "{a:'s'}", u"a.b", true, "{b:a:{\"b\":\"v\"}}", u""},
        StoreCase{"array_with_empty_slots", "{}", u"a[2]", true, "{\"a\":[_,_,\"v\"]}", u""},
        StoreCase{"array_of_arrays", "{}", u"a[1][0]", true, "{\"a\":[_,[\"v\"]]}", u""},
        StoreCase{"array_replaces_object", "{a:{}}", u"a[0]", true, "{b:a:[\"v\"]}", u""},
        StoreCase{"object_in_slot", "[]", u"[1].x", true, "[_,{\"x\":\"v\"}]", u""},
        StoreCase{"into_existing_element", "[{y:1}]", u"[0].x", true, "[{b:y:i:1,\"x\":\"v\"}]", u""},
        StoreCase{"escaped_dot", "{}", u"a\\.b", true, "{\"a.b\":\"v\"}", u""},
        StoreCase{"leading_dot_names_the_empty_name", "{}", u".a", true, "{\"\":{\"a\":\"v\"}}", u""},
        StoreCase{"replace_element", "[1,2]", u"[1]", true, "[i:1,\"v\"]", u""},
        StoreCase{"name_on_array", "[]", u"x", false, "[]", u"FALSE"},
        StoreCase{"member_path_on_array", "[]", u"x.y", false, "[]", u"FALSE"},
        StoreCase{"index_on_object", "{}", u"[0]", false, "{}", u"FALSE"},
        StoreCase{"slash", "{}", u"a/b", false, "{}", u"FALSE"},
        StoreCase{"bracket_without_digits", "[]", u"[x]", false, "[]",
                  u"GetDecNumber(((LPCTSTR)sPath)+nSepPos+1, nCloseBrPos-(nSepPos+1), dwIndex, 0)"},
        StoreCase{"unclosed_bracket", "[]", u"[1", false, "[]", u"nCloseBrPos>0"},
        StoreCase{"index_beyond_32_bits", "[]", u"[4294967296]", false, "[]", u"FALSE"},
        StoreCase{"text_after_bracket", "[]", u"[0]x", false, "[]", u"FALSE"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonPath, TwoMembersIntoOneElement) {
    CNerJsonObject obj;
    EXPECT_TRUE(obj.SetByPath(u"a[0].x", Take("1")));
    // The second store must find the element made by the first and add to it; replacing the
    // element would lose x.
    EXPECT_TRUE(obj.SetByPath(u"a[0].y", Take("2")));
    EXPECT_EQ(Describe(&obj), "{\"a\":[{\"x\":i:1,\"y\":i:2}]}");
    CNerJsonValue* element = obj.GetByPath(u"a[0]");
    ASSERT_TRUE(element != nullptr);
    // The parent is the array that holds the element, not the object the path started from.
    EXPECT_EQ(element->GetParent(), obj.GetByPath(u"a"));
}

TEST(JsonPath, StoreNeedsAContainer) {
    // This value belongs to no tree, so the auto pointer has to delete it.
    CNerAutoPtr<CNerJsonValue> s(Take("'s'"));
    colltest::ReportCatcher reports;
    EXPECT_FALSE(s->SetByPath(u"a", Take("1")));
    EXPECT_EQ(ReportExprs(reports), std::vector<std::u16string>{u"IsObject() || IsArray()"});
}

} // namespace
