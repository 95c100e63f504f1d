// The JSON value tree: accessors, member and slot storage, unsupported operations.
#include <gtest/gtest.h>

#include <string>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/json_test_util.h"
#include "portable/formats/ner-json.h"

using jsontest::Describe;
using jsontest::Parse;
using jsontest::Parsed;
using jsontest::Take;

namespace {

// The expression texts of the reports made while it lives, all from the JSON library.
class JsonReports {
public:
    // Returns the expression texts in order and checks the source of each report on the way, so
    // comparing the result is enough for a test.
    std::vector<std::u16string> Exprs() const {
        std::vector<std::u16string> out;
        for (const colltest::Report& r : m_catcher.All()) {
            // A report from elsewhere fails the test but is still collected, so the comparison in
            // the caller shows it as well.
            EXPECT_EQ(r.file, "ner-json");
            out.push_back(r.expr);
        }
        return out;
    }
    // Counts reports from any source; only Exprs looks at the file name.
    size_t Count() const { return m_catcher.Count(); }

private:
    // Catching starts with construction, so the tests create this object after their setup and
    // just before the calls they judge.
    colltest::ReportCatcher m_catcher;
};

TEST(JsonTree, RepeatedNamesFirstWins) {
    Parsed p = Parse("{\"a\":1,\"a\":2}");
    ASSERT_TRUE(p.ok);
    CNerJsonMember* m = p.root->FindMember(u"a");
    ASSERT_TRUE(m != nullptr);
    int64_t n = 0;
    ASSERT_TRUE(m->GetValue()->GetInt64(n));
    EXPECT_EQ(n, 1);
    // Replaces the value inside the first member called a. The member object itself stays, which
    // is why m can still be used below, and the second a keeps its 2.
    p.root->SetProperty(u"a", Take("3"));
    EXPECT_EQ(Describe(p.root), "{\"a\":i:3,\"a\":i:2}");
    EXPECT_EQ(m->GetValue()->GetParent(), p.root.Get());
}

// Backslashes are dropped when storing and when searching, so a\.b and a.b reach the same member.
// Case does count: A.b is not found.
TEST(JsonTree, SetPropertyDropsBackslashesAndAppends) {
    CNerJsonObject obj;
    obj.SetProperty(u"a\\.b", Take("1"));
    // A null value still creates the member; it then holds an undefined value, shown as U.
    obj.SetProperty(u"c", nullptr);
    EXPECT_EQ(Describe(&obj), "{\"a.b\":i:1,\"c\":U}");
    EXPECT_TRUE(obj.FindMember(u"a\\.b") != nullptr);
    EXPECT_TRUE(obj.FindMember(u"a.b") != nullptr);
    EXPECT_TRUE(obj.FindMember(u"A.b") == nullptr);
    // Storing the value a member already holds keeps it.
    CNerJsonValue* held = obj.FindMember(u"c")->GetValue();
    // Deleting the old value before storing the new one would leave this pointer dangling, so the
    // same pointer has to be recognised.
    obj.SetProperty(u"c", held);
    EXPECT_EQ(obj.FindMember(u"c")->GetValue(), held);
}

struct BoolCase {
    const char* name;
    std::string text;
    bool ok;
    bool value;
};

class JsonTreeBool : public ::testing::TestWithParam<BoolCase> {};

TEST_P(JsonTreeBool, OnlyBareWords) {
    const BoolCase& c = GetParam();
    CNerAutoPtr<CNerJsonValue> v(Take(c.text));
    ASSERT_TRUE(v);
    // Starts as the opposite of the expected value, so a getter that returns true without writing
    // is caught.
    bool out = !c.value;
    EXPECT_EQ(v->GetBool(out), c.ok);
    if (c.ok) {
        EXPECT_EQ(out, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonTreeBool,
    ::testing::Values(BoolCase{"bare_true", "true", true, true}, BoolCase{"bare_false", "false", true, false},
                      BoolCase{"quoted_true", "\"true\"", false, false},
                      BoolCase{"bare_yes", "yes", false, false}, BoolCase{"null", "null", false, false},
                      BoolCase{"number", "1", false, false}, BoolCase{"object", "{}", false, false}),
    [](const auto& info) { return info.param.name; });

// The three questions are separate: null is a word and not quoted, abc is neither quoted nor that
// word, and GetString gives the text in all four cases.
TEST(JsonTree, StringFlags) {
    struct Case {
        std::string text;
        bool quoted;
        bool word;
        bool quotedString;
    } cases[] = {{"'x'", true, false, true},
                 {"\"x\"", true, false, true},
                 {"abc", false, false, false},
                 {"null", false, true, false}};
    for (const Case& c : cases) {
        CNerAutoPtr<CNerJsonValue> v(Take(c.text));
        ASSERT_TRUE(v);
        CStringW text;
        EXPECT_EQ(v->IsQuoted(), c.quoted) << c.text;
        EXPECT_EQ(v->IsWord(u"null"), c.word) << c.text;
        EXPECT_EQ(v->GetQuotedString(text), c.quotedString) << c.text;
        EXPECT_TRUE(v->GetString(text)) << c.text;
    }
    // A string made without text is undefined, and GetString fails instead of giving an empty
    // text.
    CNerJsonString never;
    CStringW text;
    EXPECT_FALSE(never.GetString(text));
    EXPECT_TRUE(never.IsUndefined());
    // A string built from text in code counts as quoted, like one read with quotes.
    CNerJsonString made(u"x");
    EXPECT_TRUE(made.IsString() && made.IsQuoted());
}

// GetAt and SetAt reach the arguments of the expression, but GetCount does not. Code that walks
// the arguments needs the list from GetNewArgs for the count.
TEST(JsonTree, NewExpressionForwardsElementsButNotCount) {
    Parsed p = Parse("[new Date(7, 'x')]");
    ASSERT_TRUE(p.ok);
    CNerJsonValue* n = p.root->GetAt(0);
    ASSERT_TRUE(n != nullptr && n->IsNew());
    CStringW type;
    ASSERT_TRUE(n->GetNewType(type));
    EXPECT_TRUE(type == u"Date");
    EXPECT_EQ(Describe(n->GetAt(1)), "'x'");
    EXPECT_TRUE(n->GetAt(2) == nullptr);
    CNerJsonValueList* args = nullptr;
    ASSERT_TRUE(n->GetNewArgs(args));
    EXPECT_EQ(args->GetCount(), 2u);
    // Index 2 is one past the last argument, so this appends.
    n->SetAt(2, Take("true"));
    EXPECT_EQ(Describe(n), "new b:Date(i:7,'x',w:true)");

    JsonReports reports;
    // The expression has three arguments by now, yet the answer is 0 together with a report.
    EXPECT_EQ(n->GetCount(), 0);
    EXPECT_EQ(reports.Exprs(), std::vector<std::u16string>{u"FALSE"});
}

TEST(JsonTree, Int32RefusesWhatItCannotHold) {
    // This is 2^32 + 1, which cut to 32 bits would be 1. The getter must fail and leave the 5 in
    // n32 untouched.
    CNerAutoPtr<CNerJsonValue> v(Take("4294967297"));
    int32_t n32 = 5;
    int64_t n64 = 0;
    EXPECT_FALSE(v->GetInt32(n32));
    EXPECT_EQ(n32, 5);
    ASSERT_TRUE(v->GetInt64(n64));
    EXPECT_EQ(n64, 4294967297LL);
}

TEST(JsonTree, SetAtAppendsEmptySlotsAndReplaces) {
    CNerJsonArray arr;
    arr.SetAt(2, Take("1"));
    EXPECT_EQ(Describe(&arr), "[_,_,i:1]");
    EXPECT_EQ(arr.GetCount(), 3);
    // An empty slot and an index out of range both give null; only GetCount tells them apart.
    EXPECT_TRUE(arr.GetAt(0) == nullptr);
    EXPECT_TRUE(arr.GetAt(-1) == nullptr);
    EXPECT_TRUE(arr.GetAt(3) == nullptr);
    arr.SetAt(0, Take("'a'"));
    arr.SetAt(2, Take("2")); // the old value goes (the leak check sees it otherwise)
    EXPECT_EQ(Describe(&arr), "['a',_,i:2]");
    CNerJsonValue* same = arr.GetAt(2);
    // Storing the value a slot already holds must neither delete it nor detach it from the array.
    arr.SetAt(2, same);
    EXPECT_EQ(arr.GetAt(2), same);
    EXPECT_EQ(same->GetParent(), &arr);
    // Null empties the slot but does not shorten the array.
    arr.SetAt(1, nullptr);
    EXPECT_EQ(arr.GetCount(), 3);

    JsonReports reports;
    // A negative index is reported and the array stays as it was; the value passed in is not freed
    // here, as SetAt takes it over.
    arr.SetAt(-1, Take("9"));
    EXPECT_EQ(reports.Exprs(), std::vector<std::u16string>{u"index >= 0"});
    EXPECT_EQ(arr.GetCount(), 3);
}

// Operations a class does not have are reported and change nothing; a value handed to them is
// deleted, which the leak check of the test build confirms.
TEST(JsonTree, UnsupportedOperationsReport) {
    struct Case {
        const char* name;
        std::string text;
        // Lambdas without captures convert to this plain function pointer, so such different calls
        // fit one table.
        void (*op)(CNerJsonValue& v);
        std::u16string expr;
    } cases[] = {
        {"SetProperty on array", "[]", [](CNerJsonValue& v) { v.SetProperty(u"a", Take("1")); }, u"FALSE"},
        {"FindMember on string", "'s'", [](CNerJsonValue& v) { EXPECT_EQ(v.FindMember(u"a"), nullptr); },
         u"FALSE"},
        {"GetAt on object", "{}", [](CNerJsonValue& v) { EXPECT_EQ(v.GetAt(0), nullptr); }, u"FALSE"},
        {"GetCount on object", "{}", [](CNerJsonValue& v) { EXPECT_EQ(v.GetCount(), 0); }, u"FALSE"},
        {"SetAt on object", "{}", [](CNerJsonValue& v) { v.SetAt(0, Take("1")); }, u"FALSE"},
        {"GetTypeValue on array", "[]", [](CNerJsonValue& v) { EXPECT_EQ(v.GetTypeValue(), nullptr); },
         u"FALSE"},
        {"GetNewResult on object", "{}", [](CNerJsonValue& v) { EXPECT_EQ(v.GetNewResult(), nullptr); },
         u"FALSE"},
    };
    for (const Case& c : cases) {
        CNerAutoPtr<CNerJsonValue> v(Take(c.text));
        ASSERT_TRUE(v) << c.name;
        // Taken before the call, to prove afterwards that the refused operation left the value as
        // it was.
        const std::string before = Describe(v);
        JsonReports reports;
        c.op(*v);
        EXPECT_EQ(reports.Exprs(), std::vector<std::u16string>{c.expr}) << c.name;
        EXPECT_EQ(Describe(v), before) << c.name;
    }
}

// Asking a value for a kind it is not is an ordinary question, answered with false and no report.
// That differs from the operations in the test above, which do report.
TEST(JsonTree, AccessorsOfWrongKindsFailQuietly) {
    CNerAutoPtr<CNerJsonValue> s(Take("'s'"));
    JsonReports reports;
    int64_t n = 0;
    double d = 0;
    CNerJsonValueList* list = nullptr;
    CNerJsonMemberList* members = nullptr;
    CStringW text;
    EXPECT_FALSE(s->GetInt64(n));
    EXPECT_FALSE(s->GetDouble(d));
    EXPECT_FALSE(s->GetArray(list));
    EXPECT_FALSE(s->GetPropList(members));
    EXPECT_FALSE(s->GetNewArgs(list));
    EXPECT_FALSE(s->GetNewType(text));
    EXPECT_FALSE(s->IsDouble());
    EXPECT_EQ(reports.Count(), 0u);
}

TEST(JsonTree, NumberNeverParsedIsReported) {
    CNerJsonNumber n;
    JsonReports reports;
    int64_t v = 0;
    EXPECT_TRUE(n.GetInt64(v));
    // The report, not the return value, is what marks a number that no parse has filled.
    EXPECT_EQ(reports.Exprs(), std::vector<std::u16string>{u"!IsUndefined()"});
}

} // namespace
