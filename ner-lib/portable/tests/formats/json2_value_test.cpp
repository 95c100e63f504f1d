#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/json2_test_util.h"
#include "portable/formats/ner-json2.h"

using namespace NER;
using namespace json2_test;

namespace {

// The value at a path written compactly, "<none>" when there is none, and the number of
// assertion reports the lookup made.
struct PathResult {
    std::string value;
    size_t reports;
};

PathResult Lookup(CNerJson2Value* root, const std::string& path) {
    colltest::ReportCatcher reports;
    CNerJson2Value* v = root->GetByPath(Bytes(path));
    return {Write(v), reports.Count()};
}

CNerAutoPtr<CNerJson2Value> Tree(const std::string& text) {
    Parsed p = Parse(text);
    EXPECT_TRUE(p.ok) << text << ": " << p.errText;
    return std::move(p.tree);
}

} // namespace

TEST(Json2Value, Paths) {
    struct Case {
        std::string doc;
        std::string path;
        std::string expected;
        size_t reports;
    };
    const std::vector<Case> cases = {
        {"{\"a\":{\"b\":1}}", "", "{\"a\":{\"b\":1}}", 0},
        {"{\"a\":{\"b\":1}}", "a.b", "1", 0},
        {"{\"a\":{\"b\":1}}", "a", "{\"b\":1}", 0},
        {"{\"a\":{\"b\":1}}", "a.c", "<none>", 0},
        {"{\"a\":{\"b\":1}}", "a.b.c", "<none>", 0},
        {"{\"a\":[{\"b\":1}]}", "a.b", "<none>", 0},
        {"{\"a\":[{\"b\":1}]}", "a[0].b", "1", 0},
        {"{\"a\":[{\"b\":1}]}", "a[0]", "{\"b\":1}", 0},
        {"{\"a\":[{\"b\":[5,6]}]}", "a[0].b[1]", "6", 0},
        {"{\"x.y\":7,\"x\":{\"y\":8}}", "x\\.y", "7", 0},
        {"{\"x.y\":7}", "x.y", "<none>", 0},
        {"{\"x[y\":7}", "x\\[y", "7", 0},
        {"[10,20,30]", "[1]", "20", 0},
        {"[10,20,30]", "[3]", "<none>", 0},
        {"[10,20,30]", "[1x]", "20", 0},
        {"[10,20,30]", "[4294967297]", "<none>", 0},
        {"[10,[20,21],30]", "[1][1]", "21", 0},
        {"{\"0\":5}", "[0]", "<none>", 0},
        {"{\"0\":5}", "['0']", "5", 0},
        {"{\"a b\":5}", "[\"a b\"]", "5", 0},
        {"{\"a\":{\"b\":2}}", "['a.b']", "2", 0},
        {"{\"a\":{\"b\":2}}", "['a'].b", "2", 0},
        {"{\"a\":{\"b\":2}}", "a/b", "<none>", 1},
        {"[1]", "x.y", "<none>", 1},
        {"[1]", "x", "<none>", 0},
        {"{\"a\":1}", "[", "<none>", 1},
        {"{\"a\":1}", "[]", "<none>", 1},
        {"{\"a\":1}", "['']", "<none>", 1},
        {"{\"a\":1}", "['a\"]", "<none>", 1},
        {"{\"a\":[1]}", "a[0]x", "<none>", 1},
        {"\"text\"", "a", "<none>", 0},
        {"12", "[0]", "<none>", 0},
    };
    for (const Case& c : cases) {
        CNerAutoPtr<CNerJson2Value> root = Tree(c.doc);
        ASSERT_TRUE(root);
        const PathResult r = Lookup(root, c.path);
        EXPECT_EQ(r.value, c.expected) << c.doc << " @ " << c.path;
        EXPECT_EQ(r.reports, c.reports) << c.doc << " @ " << c.path;
    }

    // The lookup the Graph replies need: a text member of an element of an array.
    CNerAutoPtr<CNerJson2Value> root = Tree("{\"value\":[{\"webUrl\":\"https://x/\\u00e9\"}]}");
    CStringW url;
    ASSERT_TRUE(root->GetStringWByPath("value[0].webUrl", url));
    EXPECT_TRUE(url == u"https://x/\u00e9");
    EXPECT_FALSE(root->GetStringWByPath("value[1].webUrl", url));
}

TEST(Json2Value, MembersAndDuplicates) {
    CNerJson2Object object;
    object.SetProperty("a", new CNerJson2Number(1));
    object.SetProperty("b", new CNerJson2Number(2));
    object.SetProperty("a", new CNerJson2Number(3));
    object.SetProperty("c\\.d", nullptr);
    EXPECT_EQ(Write(&object), "{\"a\":3,\"b\":2,\"c.d\":null}");

    CNerJson2Member* m = object.FindMember("c\\.d");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->GetValue()->IsUndefined());
    EXPECT_EQ(m->GetValue()->GetParent(), &object);
    EXPECT_NE(object.FindMember("c.d"), nullptr);
    EXPECT_EQ(object.FindMember("A"), nullptr) << "names compare case-sensitively";

    CNerJson2Value::MemberList* members = nullptr;
    ASSERT_TRUE(object.GetPropList(members));
    EXPECT_EQ(members->GetCount(), 3u);
    CNerJson2Value::ElementList* elements = nullptr;
    EXPECT_FALSE(object.GetArray(elements));

    // Names are bytes: a zero byte inside one neither cuts it nor matches a shorter name.
    CNerAutoPtr<CNerJson2Value> zero = Tree("{\"a\\u0000b\":1,\"a\":2}");
    EXPECT_EQ(Write(zero), "{\"a\\u0000b\":1,\"a\":2}");
}

TEST(Json2Value, ArraySlots) {
    CNerJson2Array array;
    CNerJson2Value* three = new CNerJson2Number(3);
    array.SetAt(3, three);
    EXPECT_EQ(array.GetCount(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(array.GetAt(i), nullptr) << i;
    EXPECT_EQ(array.GetAt(3), three);
    EXPECT_EQ(array.GetAt(4), nullptr);
    EXPECT_EQ(array.GetAt(-1), nullptr);
    array.SetAt(3, three); // the same value: nothing changes, nothing is freed
    EXPECT_EQ(array.GetAt(3), three);
    array.SetAt(1, new CNerJson2String("x", kJson2Quoted));
    array.SetAt(1, new CNerJson2String("y", kJson2Quoted));
    EXPECT_EQ(array.GetCount(), 4);
    EXPECT_EQ(Write(&array), "[null,\"y\",null,3]");
    EXPECT_EQ(Write(&array, JsonFlagPretty), "[\r\n    null,\r\n    \"y\",\r\n    null,\r\n    3\r\n]");
}

TEST(Json2Value, TypedAccess) {
    CNerAutoPtr<CNerJson2Value> root = Tree("[true, \"true\", false, null, 15, 1.5, \"caf\\u00e9\", word]");
    std::vector<CNerJson2Value*> v;
    for (int i = 0; i < 8; ++i)
        v.push_back(root->GetAt(i));

    bool b = false;
    EXPECT_TRUE(v[0]->GetBool(b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(v[1]->GetBool(b)) << "a quoted \"true\" is text, not a boolean";
    EXPECT_TRUE(v[2]->GetBool(b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(v[3]->GetBool(b));
    EXPECT_TRUE(v[3]->IsWord("null"));
    EXPECT_FALSE(v[1]->IsWord("true"));
    EXPECT_FALSE(v[4]->GetBool(b));

    CStringW w;
    CStringA a;
    EXPECT_TRUE(v[6]->GetQuotedStringW(w));
    EXPECT_TRUE(w == u"caf\u00e9");
    EXPECT_TRUE(v[6]->GetQuotedStringA(a));
    EXPECT_EQ(A(a), "caf\xc3\xa9");
    EXPECT_TRUE(v[6]->IsQuoted());
    EXPECT_FALSE(v[7]->IsQuoted());
    EXPECT_FALSE(v[7]->GetQuotedStringA(a));
    EXPECT_TRUE(v[7]->GetStringA(a)) << "a word is a string too";
    EXPECT_EQ(A(a), "word");
    EXPECT_FALSE(v[4]->GetStringW(w));

    int32_t i32 = 0;
    EXPECT_FALSE(v[5]->GetInt32(i32));
    EXPECT_FALSE(v[6]->GetInt32(i32));
    double d = 0;
    EXPECT_FALSE(v[4]->GetDouble(d));

    CNerJson2Number wide(int64_t{4294967297});
    i32 = 77;
    EXPECT_FALSE(wide.GetInt32(i32)) << "no wrap to the low 32 bits";
    EXPECT_EQ(i32, 77);
    CNerJson2Number lowest(int64_t{INT32_MIN}), highest(int64_t{INT32_MAX}), below(int64_t{INT32_MIN} - 1);
    EXPECT_TRUE(lowest.GetInt32(i32));
    EXPECT_EQ(i32, INT32_MIN);
    EXPECT_TRUE(highest.GetInt32(i32));
    EXPECT_EQ(i32, INT32_MAX);
    EXPECT_FALSE(below.GetInt32(i32));
    int64_t i64 = 0;
    EXPECT_TRUE(wide.GetInt64(i64));
    EXPECT_EQ(i64, 4294967297);
}

TEST(Json2Value, UnsupportedCallsReportAndTakeOwnership) {
    CNerJson2String text("x", kJson2Quoted);
    CNerJson2Number number(1);
    CNerJson2Array array;
    colltest::ReportCatcher reports;

    // The handed-over values are freed (the leak checker of the test build would see them).
    text.SetProperty("a", new CNerJson2Number(2));
    number.SetAt(0, new CNerJson2Number(2));
    array.SetProperty("a", new CNerJson2Object());
    EXPECT_EQ(text.FindMember("a"), nullptr);
    EXPECT_EQ(text.GetAt(0), nullptr);
    EXPECT_EQ(number.GetCount(), 0);
    EXPECT_EQ(array.FindMember("a"), nullptr);
    EXPECT_EQ(reports.Count(), 7u);
    for (const colltest::Report& r : reports.All()) {
        EXPECT_EQ(r.file, "ner-json2");
        EXPECT_TRUE(r.expr == u"FALSE");
    }
    EXPECT_EQ(array.GetCount(), 0);
}
