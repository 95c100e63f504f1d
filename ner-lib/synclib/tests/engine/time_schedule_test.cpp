// Ranges, range lists and schedules: text forms, containment, emptiness, normalisation and the
// match against local time (in a fixed time zone, so that the broken-down fields are known).

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "portable/system/ner-time.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/time-schedule.h"

namespace {

using testutil::U;

// Takes the ranges as they stand, without the parser, so a test can compare a parsed list with
// known bounds and can build odd ranges, such as one with step 0.
CIntRangeList ListOf(std::initializer_list<CIntRange> ranges) {
    CIntRangeList list;
    for (const auto& r : ranges)
        list.AddTail(r);
    return list;
}

// A step of 1 is left out and equal bounds shrink to one number. {0, 0, 0} has a text of its own,
// while {3, 7, 0} reads as invalid. Bounds print unsigned, so -1 comes out as 4294967295.
TEST(IntRange, TextForms) {
    struct Case {
        CIntRange range;
        const char16_t* text;
    } cases[] = {
        {{5, 5, 1}, u"5"},
        {{1, 10, 1}, u"1-10"},
        {{0, 59, 15}, u"0-59/15"},
        {{0, 0, 0}, u"(null)"},
        {{3, 7, 0}, u"invalid CIntRange"},
        {{-1, -1, 1}, u"4294967295"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U(c.range.ToText()), c.text);
}

// A tail that does not parse is dropped instead of failing the text: "1-5/x" falls back to the
// plain range with step 1, and "5-" to the single number 5.
TEST(IntRange, Parse) {
    struct Case {
        const char16_t* text;
        CIntRange expected;
    } cases[] = {
        {u"7", {7, 7, 1}},
        {u"1-5", {1, 5, 1}},
        {u"0-59/15", {0, 59, 15}},
        // Each form is matched from the start, as the original number reader does.
        {u"1-5/x", {1, 5, 1}},
        {u"5-", {5, 5, 1}},
    };
    for (const auto& c : cases) {
        CIntRange r;
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(r.Parse(c.text, e, t)) << testutil::A(NER::NerWideToUtf8(CStringW(c.text)));
        EXPECT_EQ(r, c.expected);
    }
    // These fail because no number can be read at the very start: a leading blank or minus sign is
    // not skipped, and 99999999999 does not fit in 32 bits.
    for (const char16_t* bad : {u"x", u"", u"-5", u" 5", u"99999999999"}) {
        // The unusual start values show that a failed parse leaves the range untouched rather than
        // half filled.
        CIntRange r(1, 2, 3);
        DWORD e = 0;
        CStringW t;
        EXPECT_FALSE(r.Parse(bad, e, t));
        EXPECT_EQ(e, 6u);
        EXPECT_EQ(U(t), std::u16string(u"Bad int range: ") + bad);
        EXPECT_EQ(r, CIntRange(1, 2, 3));
    }
}

TEST(IntRangeList, Contains) {
    // An empty list sets no limit, so it holds even -1, the value a field has when the time could
    // not be converted.
    EXPECT_TRUE(CIntRangeList().Contains(-1));
    EXPECT_TRUE(CIntRangeList().Contains(42));
    const CIntRangeList only5 = ListOf({{5, 5, 1}});
    EXPECT_TRUE(only5.Contains(5));
    EXPECT_FALSE(only5.Contains(4));
    EXPECT_FALSE(only5.Contains(6));
    const CIntRangeList quarters = ListOf({{0, 59, 15}});
    // The loop goes one past each end: 60 is a multiple of 15 but lies beyond the end 59, so it
    // must be refused.
    for (int v = -1; v <= 60; ++v)
        EXPECT_EQ(quarters.Contains(v), v == 0 || v == 15 || v == 30 || v == 45) << v;
    // Bounds in the wrong order are not swapped; the range is simply empty.
    const CIntRangeList backwards = ListOf({{10, 5, 1}});
    for (int v = 0; v <= 12; ++v)
        EXPECT_FALSE(backwards.Contains(v)) << v;
    // With step 0 not even the bounds themselves count. A test by remainder would divide by zero
    // here, so such a range has to be sorted out first.
    const CIntRangeList noStep = ListOf({{3, 9, 0}});
    EXPECT_FALSE(noStep.Contains(3));
    EXPECT_FALSE(noStep.Contains(9));
    // A range of step 0 is passed over, the next one still counts.
    EXPECT_TRUE(ListOf({{3, 9, 0}, {3, 3, 1}}).Contains(3));
}

// The numbers of a range are unsigned as typed; a step that reads back below 1 takes nothing.
TEST(IntRangeList, BoundsAsTypedAndStepsBelowOne) {
    struct Case {
        const char16_t* text;
        bool (*expected)(int);
    } cases[] = {
        // 4294967294 and 4294967295 as steps read back as -2 and -1.
        {u"0-59/4294967294", [](int) { return false; }},
        {u"0-59/4294967295", [](int) { return false; }},
        {u"10-20/0", [](int) { return false; }},
        // A start above its end holds nothing, however the start reads back.
        {u"4294967295-5", [](int) { return false; }},
        // Up to the largest number: every value from the start on.
        {u"7-4294967295", [](int v) { return v >= 7; }},
        {u"4294967295", [](int) { return false; }},
        {u"0-59/20", [](int v) { return v == 0 || v == 20 || v == 40; }},
    };
    // As an unsigned number -1 equals 4294967295, so a plain unsigned comparison would find it in
    // "4294967295" and in "7-4294967295". The last check of the loop needs -1 to be refused
    // separately.
    for (const auto& c : cases) {
        CIntRangeList list;
        DWORD e = 0;
        CStringW t;
        // Odd steps and reversed bounds are no parse errors. The text is accepted, and the range
        // then matches nothing when it is asked.
        ASSERT_TRUE(list.FromString(c.text, e, t));
        for (int v = 0; v <= 60; ++v)
            EXPECT_EQ(list.Contains(v), c.expected(v)) << testutil::A(NER::NerWideToUtf8(CStringW(c.text))) << " " << v;
        // A time that could not be converted is in no list that is not empty.
        EXPECT_FALSE(list.Contains(-1));
    }
}

// One list is reused throughout, so each parse also shows that the ranges of the one before are
// gone.
TEST(IntRangeList, FromStringAndToString) {
    DWORD e = 0;
    CStringW t;
    CIntRangeList list = ListOf({{9, 9, 1}});
    // Empty text is a success and clears the list, here of the 9 it started with.
    ASSERT_TRUE(list.FromString(u"", e, t));
    EXPECT_TRUE(list.IsEmpty());

    ASSERT_TRUE(list.FromString(u"1-5,7,10-20/5", e, t));
    EXPECT_TRUE(list == ListOf({{1, 5, 1}, {7, 7, 1}, {10, 20, 5}}));
    EXPECT_EQ(U(list.ToString()), u"1-5,7,10-20/5");

    // An empty element ends the list without an error: the 1 is kept and the 5 behind it is not
    // read.
    ASSERT_TRUE(list.FromString(u"1,,5", e, t));
    EXPECT_TRUE(list == ListOf({{1, 1, 1}}));

    // On a bad element the call fails, but the ranges read before it stay in the list. The message
    // names just the element, not the whole text.
    EXPECT_FALSE(list.FromString(u"5,x", e, t));
    EXPECT_EQ(e, 6u);
    EXPECT_EQ(U(t), u"Bad int range: x");
    EXPECT_TRUE(list == ListOf({{5, 5, 1}}));

    EXPECT_EQ(U(ListOf({{0, 0, 0}}).ToString()), u"(null)");
    EXPECT_EQ(U(CIntRangeList().ToString()), u"");
}

// The order is minute, hour, day of week, day of month, month, and empty text leaves a list
// without a limit. The checks are EXPECT because gtest's ASSERT macros need a function that
// returns void.
KrTimeSchedule ScheduleOf(const char16_t* minute, const char16_t* hour, const char16_t* dow,
                          const char16_t* dom, const char16_t* month) {
    KrTimeSchedule s;
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(s.Minute.FromString(minute, e, t));
    EXPECT_TRUE(s.Hour.FromString(hour, e, t));
    EXPECT_TRUE(s.DayOfWeek.FromString(dow, e, t));
    EXPECT_TRUE(s.DayOfMonth.FromString(dom, e, t));
    EXPECT_TRUE(s.Month.FromString(month, e, t));
    return s;
}

// Joins the five lists in the argument order of ScheduleOf. Empty lists keep their place between
// the bars, so "0|9|||" is minute 0, hour 9 and three empty lists.
std::u16string Lists(const KrTimeSchedule& s) {
    return U(s.Minute.ToString()) + u"|" + U(s.Hour.ToString()) + u"|" + U(s.DayOfWeek.ToString()) + u"|" +
           U(s.DayOfMonth.ToString()) + u"|" + U(s.Month.ToString());
}

// Normalising fills finer lists left empty below a coarser one that is set: month 3 alone gains
// day 1, hour 0 and minute 0. Minute 15 alone has nothing coarser above it and stays hourly.
TEST(TimeSchedule, Normalize) {
    struct Case {
        KrTimeSchedule in;
        const char16_t* out;
    } cases[] = {
        // Daily at 9:00.
        {ScheduleOf(u"", u"9", u"", u"", u""), u"0|9|||"},
        // 1 March at 0:00.
        {ScheduleOf(u"", u"", u"", u"", u"3"), u"0|0||1|3"},
        // Every minute from 0:00 to 0:59 on 5 March: the minute rule tests day and month for
        // being empty.
        {ScheduleOf(u"", u"", u"", u"5", u"3"), u"|0||5|3"},
        {ScheduleOf(u"", u"", u"1-5", u"", u""), u"0|0|1-5||"},
        {ScheduleOf(u"15", u"", u"", u"", u""), u"15||||"},
        // No schedule stays no schedule.
        {ScheduleOf(u"", u"", u"", u"", u""), u"||||"},
        // Set lists keep their ranges; the rules only add.
        {ScheduleOf(u"5", u"6", u"0", u"7", u"8"), u"5|6|0|7|8"},
    };
    // The cases are taken by non-const reference because Normalize changes the schedule in place.
    for (auto& c : cases) {
        c.in.Normalize();
        EXPECT_EQ(Lists(c.in), c.out);
    }
}

// One range in one list is enough to make the schedule count as set. In the text, empty lists are
// left out and each part ends with a blank, the last one too.
TEST(TimeSchedule, EmptinessAndText) {
    KrTimeSchedule s;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(U(s.ToText()), u"");
    s.Minute.AddTail(CIntRange(0, 0, 1));
    s.Minute.AddTail(CIntRange(30, 30, 1));
    EXPECT_FALSE(s.IsEmpty());
    EXPECT_EQ(U(s.ToText()), u"Min=0,30 ");
    s.Hour.AddTail(CIntRange(8, 17, 1));
    EXPECT_EQ(U(s.ToText()), u"Min=0,30 Hour=8-17 ");
    s.DayOfWeek.AddTail(CIntRange(1, 5, 1));
    s.DayOfMonth.AddTail(CIntRange(1, 31, 10));
    s.Month.AddTail(CIntRange(12, 12, 1));
    EXPECT_EQ(U(s.ToText()), u"Min=0,30 Hour=8-17 DayWeek=1-5 DayMon=1-31/10 Month=12 ");
}

TEST(TimeSchedule, AssignmentReplacesEveryList) {
    KrTimeSchedule source = ScheduleOf(u"1", u"2", u"3", u"4", u"5");
    // The target starts with two minute ranges and a month range, so an assignment that appended,
    // or skipped lists, would show in the result.
    KrTimeSchedule target = ScheduleOf(u"10,11", u"", u"6", u"", u"7-9");
    target = source;
    EXPECT_EQ(Lists(target), u"1|2|3|4|5");
    EXPECT_EQ(Lists(source), u"1|2|3|4|5");
    EXPECT_TRUE(target == source);
    // Emptying the target's month must not reach the source. If the two shared one list, they
    // would still compare equal here.
    target.Month.RemoveAll();
    EXPECT_FALSE(target == source);
}

// Local time in a fixed zone; the zone and the old value are restored afterwards.
class ScheduleMatch : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string below because the pointer from getenv may no longer be
        // valid once setenv has run.
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        if (m_hadTz)
            m_oldTz = tz;
        setenv("TZ", "UTC", 1);
        // Makes the C library read TZ again; setting the variable alone need not change the zone
        // in use.
        tzset();
    }
    void TearDown() override {
        // A variable that was not set is removed again rather than set to empty text, which is a
        // different setting.
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // The result counts seconds, so callers may add to it: monday + 59 is 59 seconds later.
    static int64_t At(int year, int month, int day, int hour, int minute, int second = 0) {
        int64_t t = 0;
        NER::NerMakeTime(t, true, year, month, day, hour, minute, second, 0);
        return t;
    }
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_F(ScheduleMatch, AcrossHoursDaysAndMonths) {
    // Normalising gives hour 0 with any minute, so 0:59:59 still matches and 1:00 does not.
    KrTimeSchedule march5 = ScheduleOf(u"", u"", u"", u"5", u"3");
    march5.Normalize();
    EXPECT_TRUE(march5.Matches(At(2024, 3, 5, 0, 30)));
    EXPECT_TRUE(march5.Matches(At(2024, 3, 5, 0, 59, 59)));
    EXPECT_FALSE(march5.Matches(At(2024, 3, 5, 1, 0)));
    EXPECT_FALSE(march5.Matches(At(2024, 3, 4, 0, 30)));
    EXPECT_FALSE(march5.Matches(At(2024, 4, 5, 0, 30)));

    // Weekdays at 8:00 to 17:00 on the quarter hour.
    KrTimeSchedule office = ScheduleOf(u"0-59/15", u"8-17", u"1-5", u"", u"");
    office.Normalize();
    EXPECT_TRUE(office.Matches(At(2024, 3, 4, 8, 45)));     // a Monday
    EXPECT_TRUE(office.Matches(At(2024, 3, 8, 17, 0, 30))); // a Friday; seconds play no part
    // The end hour 17 is part of the range, as 17:00:30 shows; 17:10 fails on the minute list
    // alone.
    EXPECT_FALSE(office.Matches(At(2024, 3, 8, 17, 10)));
    EXPECT_FALSE(office.Matches(At(2024, 3, 9, 9, 0))); // a Saturday
    EXPECT_FALSE(office.Matches(At(2024, 3, 4, 7, 45)));

    // New Year's Eve at 23:59, across the end of the year.
    KrTimeSchedule eve = ScheduleOf(u"59", u"23", u"", u"31", u"12");
    EXPECT_TRUE(eve.Matches(At(2023, 12, 31, 23, 59)));
    EXPECT_FALSE(eve.Matches(At(2024, 1, 1, 0, 0)));
    EXPECT_FALSE(eve.Matches(At(2024, 1, 31, 23, 59)));
}

// Expected tables go through the same formatter as the real ones, so the tests fix the times and
// the line breaks but not the form of a date.
std::u16string Runs(std::initializer_list<int64_t> times) {
    std::u16string s;
    for (int64_t t : times) {
        CStringW when;
        NER::NerFormatDateTime(when, t);
        s += U(when) + u"\n";
    }
    return s;
}

// The search looks at whole minutes after the start and gives up within a year, which is why a
// schedule that can never match still ends with an empty table. From 2 March 2023 the leap day is
// 364 days ahead and is found. The months 3-10/3 are 3, 6 and 9.
TEST_F(ScheduleMatch, ListNextRuns) {
    const int64_t monday = At(2024, 3, 4, 8, 0); // a Monday, on a whole minute
    struct Case {
        const char* what;
        KrTimeSchedule schedule;
        int64_t now;
        int count;
        std::u16string table;
    } cases[] = {
        {"a start on a whole minute is skipped", ScheduleOf(u"0", u"", u"", u"", u""), monday, 3,
         Runs({At(2024, 3, 4, 9, 0), At(2024, 3, 4, 10, 0), At(2024, 3, 4, 11, 0)})},
        {"seconds into a minute start at the next one", ScheduleOf(u"1", u"", u"", u"", u""), monday + 59, 1,
         Runs({At(2024, 3, 4, 8, 1)})},
        {"03:15 on Mondays, Wednesdays and Fridays of March, June and September",
         ScheduleOf(u"15", u"03", u"1,3,5", u"", u"3-10/3"), At(2024, 3, 25, 12, 0), 4,
         Runs({At(2024, 3, 27, 3, 15), At(2024, 3, 29, 3, 15), At(2024, 6, 3, 3, 15), At(2024, 6, 5, 3, 15)})},
        {"the 31st of February never comes", ScheduleOf(u"0", u"0", u"", u"31", u"2"), monday, 10, u""},
        {"an hour past the day never comes", ScheduleOf(u"0", u"25", u"", u"", u""), monday, 10, u""},
        {"a step read back as negative matches nothing", ScheduleOf(u"0-59/4294967295", u"", u"", u"", u""),
         monday, 10, u""},
        {"a leap day within the year", ScheduleOf(u"0", u"0", u"", u"29", u"2"), At(2023, 3, 2, 0, 0), 10,
         Runs({At(2024, 2, 29, 0, 0)})},
        // 365 days ahead is one day too far.
        {"a leap day a year ahead", ScheduleOf(u"0", u"0", u"", u"29", u"2"), At(2023, 3, 1, 0, 0), 10, u""},
        {"the next leap day is beyond the year", ScheduleOf(u"0", u"0", u"", u"29", u"2"),
         At(2024, 3, 1, 0, 0), 10, u""},
        {"no schedule lists nothing", KrTimeSchedule(), monday, 10, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old text must be gone afterwards, also when no run is found and the table has to end
        // up empty.
        CStringW table(u"left over");
        c.schedule.ListNextRuns(c.count, c.now, table);
        EXPECT_EQ(U(table), c.table);
    }
}

TEST_F(ScheduleMatch, ListNextRunsStopsAtTheCount) {
    const KrTimeSchedule everyMinute = ScheduleOf(u"0-59", u"", u"", u"", u"");
    CStringW table;
    everyMinute.ListNextRuns(10, At(2024, 3, 4, 8, 0, 30), table);
    std::u16string want;
    // From 8:00:30 the first run is 8:01 and the tenth 8:10, though the schedule would go on
    // matching each minute.
    for (int i = 1; i <= 10; ++i)
        want += Runs({At(2024, 3, 4, 8, i)});
    EXPECT_EQ(U(table), want);
}

TEST_F(ScheduleMatch, TimeThatCannotBeConverted) {
    // Past the latest convertible time the fields read -1 and 0: only empty lists hold them.
    const int64_t tooLate = NER::kNerLatestTime + 86400;
    EXPECT_TRUE(KrTimeSchedule().Matches(tooLate));
    // Minute and hour must both read -1 for these two refusals, since a 0 would lie in "0" and in
    // "0-23".
    KrTimeSchedule hourly = ScheduleOf(u"0", u"", u"", u"", u"");
    EXPECT_FALSE(hourly.Matches(tooLate));
    KrTimeSchedule anyMinute = ScheduleOf(u"", u"0-23", u"", u"", u"");
    EXPECT_FALSE(anyMinute.Matches(tooLate));
}

} // namespace
