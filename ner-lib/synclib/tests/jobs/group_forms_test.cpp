// Job groups: the Tix form to the exact bytes and back, the older group-list form, the Tic form
// and the type it takes from a name.

#include <gtest/gtest.h>

#include <string>

#include "portable/tests/support/stream_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/jobs/group-forms.h"

using namespace NER;
using stream_test::Reader;
using stream_test::T;
using stream_test::Writer;
using testutil::U;

namespace {

// Uses EXPECT since ASSERT cannot be used in a function that returns a value; after a failure the
// text written so far is still returned and compared. Level 1 gives the two-space indent seen in
// the expected texts.
std::string TixOf(const CJobGroup& g, bool all = false, int level = 1) {
    Writer w;
    EXPECT_TRUE(KrJobGroupPutTix(g, *w.stream, all, level, w.err, w.errText)) << T(w.errText);
    return w.Text();
}

std::string TicOf(const CJobGroup& g) {
    Writer w;
    EXPECT_TRUE(KrJobGroupPutTic(g, *w.stream, w.err, w.errText)) << T(w.errText);
    return w.Text();
}

struct Read {
    bool ok;
    DWORD err;
    std::string text;
};

// Runs one reader over the text and copies out its result, error number and error text, so that
// the three forms can be checked alike. The callable receives the stream and error fields of the
// local Reader and must not keep them.
template <class F>
Read ReadWith(const std::string& text, F read) {
    Reader r(text);
    const bool ok = read(*r.stream, r.err, r.errText);
    return {ok, r.err, T(r.errText)};
}

Read FromTix(CJobGroup& g, const std::string& text) {
    return ReadWith(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return KrJobGroupGetTix(g, s, e, t); });
}
Read FromGroupList(CJobGroup& g, const std::string& text) {
    return ReadWith(text, [&](CNerStream& s, DWORD& e, CStringW& t) {
        return KrJobGroupGetTixFromGroupList(g, s, e, t);
    });
}
Read FromTic(CJobGroup& g, const std::string& text) {
    return ReadWith(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return KrJobGroupGetTic(g, s, e, t); });
}

} // namespace

TEST(GroupForms, TixAtDefaultsAndEveryMember) {
    CJobGroup g;
    g.Name = u"Work";
    // Members at their defaults are left out, but the type, which starts as 4, and the collection
    // are written, the latter even when empty.
    EXPECT_EQ(TixOf(g), "<Group>\n  Name = \"Work\"\n  Type = 4\nJobsInGroup = { } </Group>\n");

    g.JobsInGroup.Add(u"Docs");
    g.OnStartAction = 1;
    g.OnStartDelay = 30;
    g.OnTimerAction = 2;
    // Zero hours is a real setting here, since the default is 2; it has to be written or it would
    // come back as 2.
    g.TimerIntervalHours = 0;
    g.TimerIntervalMinutes = 30;
    g.OnLogoutAction = 2;
    g.OnScheduleAction = 1;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(g.Schedule.Hour.FromString(u"8", e, t));
    g.Schedule.Normalize(); // as the reader leaves a schedule
    const std::string tix = TixOf(g);
    // The offset 11 is the length of "Schedule = ". The search does not stop at OnScheduleAction,
    // where "Action" follows instead. The schedule is cut from the output itself, so the
    // comparison below fixes only what precedes it, and the round trip covers the rest.
    const std::string schedule = tix.substr(tix.find("Schedule = ") + 11);
    EXPECT_EQ(
        tix,
        "<Group>\n  Name = \"Work\"\n  Type = 4\nJobsInGroup = { |   \"Docs\"\n }   OnStartAction = 1\n"
        "  OnStartDelay = 30\n  OnTimerAction = 2\n  TimerIntervalHours = 0\n  TimerIntervalMinutes = 30\n"
        "  OnLogoutAction = 2\n  OnScheduleAction = 1\nSchedule = " +
            schedule);
    EXPECT_EQ(schedule.rfind("<TimeSchedule>", 0), 0u);
    CJobGroup back;
    ASSERT_TRUE(FromTix(back, tix).ok);
    EXPECT_EQ(U(back.Name), u"Work");
    EXPECT_TRUE(back.JobsInGroup.Contains(u"Docs"));
    EXPECT_EQ(back.TimerIntervalHours, 0);
    EXPECT_EQ(back.TimerIntervalMinutes, 30);
    EXPECT_EQ(back.OnStartDelay, 30);
    EXPECT_TRUE(back.Schedule == g.Schedule);
    // Writing the group that was read back must give the same bytes, which also covers members not
    // compared one by one.
    EXPECT_EQ(TixOf(back), tix);
}

TEST(GroupForms, WriteAllAndEmptySchedule) {
    CJobGroup g;
    const std::string all = TixOf(g, true, 0);
    EXPECT_EQ(all, "<Group>\nName = \"\"\nType = 4\nJobsInGroup = { } OnStartAction = 0\nOnStartDelay = 0\n"
                   "OnTimerAction = 0\nTimerIntervalHours = 2\nTimerIntervalMinutes = 0\nOnLogoutAction = 0\n"
                   "OnScheduleAction = 0\n</Group>\n")
        << "an empty schedule is not written, also with every key asked for";
    // The type is left out at 0, not at its starting value of 4, and the empty name is left out
    // too.
    g.Type = 0;
    EXPECT_EQ(TixOf(g), "<Group>\nJobsInGroup = { } </Group>\n");
}

TEST(GroupForms, TixReaderRules) {
    CJobGroup g;
    // The leading equals sign is accepted, the older OnTimer keys fill the interval members, and
    // an unknown key is skipped together with its whole nested object, so y does not end up in the
    // group.
    ASSERT_TRUE(FromTix(g, "= <Group> OnTimer_Hour = 5 OnTimer_Min = 10 Unknown = <X> y = 1 </X> "
                           "JobsInGroup = { | \"a\" | \"b\" } JobsInGroup = { | \"c\" } </Group>")
                    .ok);
    EXPECT_EQ(g.TimerIntervalHours, 5);
    EXPECT_EQ(g.TimerIntervalMinutes, 10);
    EXPECT_EQ(g.JobsInGroup.GetCount(), 1u) << "the later collection replaces the first";
    EXPECT_TRUE(g.JobsInGroup.Contains(u"c"));

    struct Bad {
        std::string text;
        std::string error;
    };
    // Each text breaks one rule and must give error 6 with the exact message: a name given twice,
    // a missing equals sign, the wrong bracket, a member without its bar, a quoted key, and a
    // number that is none.
    const Bad cases[] = {
        {"<Group> JobsInGroup = { | \"a\" | \"a\" } </Group>", "key already in Set CString: a"},
        {"<Group> JobsInGroup { } </Group>", "TIX_GET_OBJ_SET expecting = getting {"},
        {"<Group> JobsInGroup = ( ) </Group>", "TIX_GET_OBJ_SET expecting { getting ("},
        {"<Group> JobsInGroup = { \"a\" } </Group>", "TIX_GET_OBJ_SET expecting | getting a"},
        {"<Group> \"Name\" = \"x\" </Group>", "string where token expected"},
        {"<Group> Type = x </Group>", "bad Tix Int32 number: x"},
    };
    for (const Bad& c : cases) {
        CJobGroup x;
        const Read r = FromTix(x, c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.err, 6u) << c.text;
        EXPECT_EQ(r.text, c.error);
    }
    // A failed read does not roll back, so a caller must not take the group as unchanged after an
    // error.
    CJobGroup partial;
    FromTix(partial, "<Group> JobsInGroup = { | \"a\" | \"a\" } </Group>");
    EXPECT_TRUE(partial.JobsInGroup.Contains(u"a")) << "the members before the failure stay";
    // Text that ends before the closing tag gives error 19, which sets it apart from the malformed
    // texts above with error 6.
    EXPECT_EQ(FromTix(partial, "<Group> Name = \"x\"").err, 19u);
}

TEST(GroupForms, OlderGroupList) {
    CJobGroup g;
    // This form lists the names in parentheses, one to a line and without bars. A repeated name is
    // accepted here, while the newer form refuses it.
    ASSERT_TRUE(
        FromGroupList(g, "<Group> Name = \"Old\" JobsInGroup = (\n\"a\"\n\"b\"\n\"a\"\n) OnTimer_Hour = 3 "
                         "</Group>")
            .ok);
    EXPECT_EQ(U(g.Name), u"Old");
    EXPECT_EQ(g.JobsInGroup.GetCount(), 2u) << "a name given twice is kept once";
    EXPECT_EQ(g.TimerIntervalHours, 3);
    CJobGroup bad;
    // The two collection forms are not interchangeable: braces are refused by this reader.
    const Read r = FromGroupList(bad, "<Group> JobsInGroup = { } </Group>");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Bad start of string list, expecting '(': {");
}

TEST(GroupForms, TicForm) {
    CJobGroup g;
    g.Name = u"W\u00f6rk";
    g.JobsInGroup.Add(u"Docs");
    g.OnStartAction = 2;
    g.TimerIntervalHours = 7;
    const std::string tic = TicOf(g);
    EXPECT_EQ(tic, "[n:5:W\xc3\xb6rk|t=4|j(:4:Docs|)]");
    CJobGroup back;
    ASSERT_TRUE(FromTic(back, tic).ok);
    EXPECT_EQ(U(back.Name), u"W\u00f6rk");
    EXPECT_TRUE(back.JobsInGroup.Contains(u"Docs"));
    EXPECT_EQ(back.OnStartAction, 0) << "the Tic form holds no actions";
    // The 7 set above is not written, so the group read back keeps its default of 2.
    EXPECT_EQ(back.TimerIntervalHours, 2);

    // Line feeds before the members, unknown letters, and the type taken from the name.
    struct Case {
        std::string text;
        int32_t type;
    };
    // The type comes from the name only when the text says t=0 and the name matches exactly,
    // including case: "sync jobs" stays at 0. With no t at all the default of 4 stays, even for
    // "Sync Jobs". The unknown z is passed over by its counted length.
    const Case cases[] = {
        {"[n:9:Sync Jobs|t=0|]", 2}, {"[n:8:All Jobs|t=0|]", 1}, {"[n:11:Backup Jobs|t=0|]", 3},
        {"[n:9:sync jobs|t=0|]", 0}, {"[n:9:Sync Jobs|]", 4},    {"[n:1:x|z:2:ab|j(\n:1:a|\n:1:b|)]", 4},
    };
    for (const Case& c : cases) {
        CJobGroup x;
        ASSERT_TRUE(FromTic(x, c.text).ok) << c.text;
        EXPECT_EQ(x.Type, c.type) << c.text;
    }
    // A repeated name is refused as in the Tix form, with the same error number but a message of
    // its own.
    CJobGroup dup;
    const Read r = FromTic(dup, "[j(:1:a|:1:a|)]");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(r.text, "key already in set: a");
    // The collection must open with a parenthesis; a counted text straight after j fails the read.
    EXPECT_FALSE(FromTic(dup, "[j:1:a|]").ok);
}
