/*
 * Tests the time functions against fixed moments whose results are known: conversion, text output,
 * date parsing, sleeps and timers. Most tests first pin TZ with a scoped object, since local time
 * depends on process-wide state. Tests built on the fixture also install an assert hook that
 * collects internal reports in a global list, so they can check both the returned value and
 * whether a report was raised. Tests of sleeps and timers run against the real clock and mostly
 * check lower bounds. Expected values cluster around two edges: time 0 and the latest accepted
 * time, 2037-12-31 00:00:00 UTC.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-time.h"
#include "platform/clock.h"

#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

using testutil::A;
using testutil::U;
using testutil::W;

constexpr int64_t kRfcExample = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
// POSIX zone rule, independent of the installed zone database. The sign is reversed: CET-1 means
// one hour ahead of UTC. Summer time runs from the last Sunday of March to the last Sunday of
// October, 03:00 local time, so kWinter2020 reads 13:00 and kSummer2020 reads 14:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr int64_t kWinter2020 = 1579089600; // 2020-01-15 12:00:00 UTC
constexpr int64_t kSummer2020 = 1594814400; // 2020-07-15 12:00:00 UTC

// One call of the assert hook. The file name is copied into a string, so the record doesn't depend
// on how long the caller's pointer lives.
struct Report {
    std::string file;
    int line;
    int err;
};
// Global because the hook is a plain function pointer and can carry no test object. It keeps its
// content between tests until the fixture's SetUp clears it.
std::vector<Report> g_reports;

int CatchReport(const char* file, int line, int err, const char16_t*, int) {
    g_reports.push_back({file, line, err});
    return 1;
}

// Sets the time zone for one test and puts the old one back.
class ScopedTimeZone {
public:
    // Copies the old value before setenv, which may invalidate the pointer getenv returned. The
    // tzset call makes the C library pick up the new rule, as localtime_r need not do so by
    // itself.
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (m_hadOld)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells an unset TZ from one set to an empty string; the destructor has to restore these two
    // states differently.
    bool m_hadOld = false;
    std::string m_old;
};

// Fixture for tests that count reports. The hook is process-wide, so TearDown removes it, or later
// tests without the fixture would go on filling the list.
class TimeReports : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        NerSetAssertHook(&CatchReport);
    }
    void TearDown() override { NerSetAssertHook(nullptr); }
};

// --- conversions ------------------------------------------------------------------------------

TEST_F(TimeReports, MakeTimeInUtcAndLocalTime) {
    // With daylight flag -1 the zone rule decides: 09:49:37 in November is CET and gives 08:49:37
    // UTC, while 14:00 in July is CEST and gives 12:00 UTC.
    ScopedTimeZone tz(kCentralEurope);
    int64_t t = 0;
    EXPECT_EQ(NerMakeTime(t, true, 1994, 11, 6, 8, 49, 37, -1), kRfcExample);
    EXPECT_EQ(t, kRfcExample);
    EXPECT_EQ(NerMakeTime(t, false, 1994, 11, 6, 9, 49, 37, -1), kRfcExample);
    EXPECT_EQ(NerMakeTime(t, false, 2020, 7, 15, 14, 0, 0, -1), kSummer2020);
    EXPECT_EQ(NerMakeTime(t, true, 2037, 12, 31, 0, 0, 0, 0), kNerLatestTime);
    EXPECT_TRUE(g_reports.empty());

    // Out of range: reported with E_FAIL, and the C library carries the field over.
    EXPECT_EQ(NerMakeTime(t, true, 1994, 11, 6, 8, 49, 60, 0), kRfcExample + 23);
    // Month 13 of 1994 carries over into January 1995. Just the first of the two calls is out of
    // range, so this line adds one report. With second 60 above (08:50:00, 23 seconds after
    // 08:49:37) and the year 1899 below, that makes three.
    EXPECT_EQ(NerMakeTime(t, true, 1994, 13, 1, 0, 0, 0, 0), NerMakeTime(t, true, 1995, 1, 1, 0, 0, 0, 0));
    NerMakeTime(t, true, 1899, 1, 1, 0, 0, 0, 0);
    ASSERT_EQ(g_reports.size(), 3u);
    for (const Report& r : g_reports) {
        EXPECT_EQ(r.file, "ner-time");
        EXPECT_EQ(r.err, E_FAIL);
    }
}

TEST_F(TimeReports, FixedTimeStamps) {
    ScopedTimeZone tz(kCentralEurope);
    int64_t t = 0;
    NerMakeTime(t, false, 2017, 2, 3, 14, 5, 9, -1);
    EXPECT_EQ(U(NerTimeToTextStamp(t)), u"170203-140509");
    EXPECT_EQ(U(NerTimeToTextHMS(t)), u"140509");
    // Time 0 stands for "no time" in these text forms and gives a marker instead of a 1970 date.
    EXPECT_EQ(U(NerTimeToTextStamp(0)), u"(null-time)");
    EXPECT_EQ(U(NerTimeToTextHMS(0)), u"(null-time)");
    EXPECT_EQ(U(NerTimeToTextStamp(kNerLatestTime + 86400)), u"(bad-time-1)");
}

TEST_F(TimeReports, BrokenDownTimeStopsAtTheLatestAcceptedTime) {
    ScopedTimeZone tz("UTC0");
    struct tm tm;
    ASSERT_NE(NerTimeToTmUtc(kNerLatestTime, &tm), nullptr);
    // struct tm counts years from 1900 and months from 0, so 137 and 11 mean December 2037.
    EXPECT_EQ(tm.tm_year, 137);
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_mday, 31);
    ASSERT_NE(NerTimeToTm(kNerLatestTime, &tm), nullptr);
    // A time past the limit is an ordinary failure: null result, no report. A null buffer, below,
    // also gives null but is reported as a caller's mistake.
    EXPECT_EQ(NerTimeToTm(kNerLatestTime + 1, &tm), nullptr);
    EXPECT_EQ(NerTimeToTmUtc(kNerLatestTime + 1, &tm), nullptr);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(NerTimeToTm(0, nullptr), nullptr);
    EXPECT_EQ(NerTimeToTmUtc(0, nullptr), nullptr);
    EXPECT_EQ(g_reports.size(), 2u);
}

TEST_F(TimeReports, FileTimes) {
    // File times count units of 100 nanoseconds, so one second is ten million of them.
    constexpr uint64_t kSecond = 10000000;
    struct Case {
        uint64_t fileTime;
        uint32_t plain, ex;
        bool plainReported, exReported;
    };
    // Zero maps to zero silently, as "no time". Nonzero values before 1970 become 0 and are
    // reported. Fractions are cut off, not rounded: 9999999 extra units still give the same
    // second. Too large values stop at 4294967295. The two functions differ at exactly that
    // second: the plain one reports it, the Ex one accepts it.
    const Case cases[] = {
        {0, 0, 0, false, false},
        {kNerFileTimeEpoch - 1, 0, 0, true, true},
        {1, 0, 0, true, true},
        {kNerFileTimeEpoch + kRfcExample * kSecond + 9999999, kRfcExample, kRfcExample, false, false},
        {kNerFileTimeEpoch + 4294967294ull * kSecond, 4294967294u, 4294967294u, false, false},
        {kNerFileTimeEpoch + 4294967295ull * kSecond, 4294967295u, 4294967295u, true, false},
        {kNerFileTimeEpoch + 4294967296ull * kSecond, 4294967295u, 4294967295u, true, true},
        {~0ull, 4294967295u, 4294967295u, true, true},
    };
    for (const Case& c : cases) {
        g_reports.clear();
        EXPECT_EQ(NerFileTimeToTime32(c.fileTime), c.plain) << c.fileTime;
        EXPECT_EQ(g_reports.size(), c.plainReported ? 1u : 0u) << c.fileTime;
        g_reports.clear();
        EXPECT_EQ(NerFileTimeToTime32Ex(c.fileTime, false), c.ex) << c.fileTime;
        EXPECT_EQ(g_reports.size(), c.exReported ? 1u : 0u) << c.fileTime;
    }
    // Time 0 becomes file time 0, not kNerFileTimeEpoch, so "no time" survives the conversion in
    // both directions.
    EXPECT_EQ(NerTime32ToFileTime(0), 0u);
    EXPECT_EQ(NerTime32ToFileTimeEx(0, true), 0u);
    EXPECT_EQ(NerTime32ToFileTime(1), kNerFileTimeEpoch + kSecond);
    // The largest value here is 4294967294, the last one the plain conversion back takes without a
    // report.
    for (uint32_t t : {1u, static_cast<uint32_t>(kRfcExample), 4294967294u}) {
        EXPECT_EQ(NerFileTimeToTime32(NerTime32ToFileTime(t)), t);
        EXPECT_EQ(NerTime32ToFileTimeEx(t, false), NerTime32ToFileTime(t));
    }
}

TEST_F(TimeReports, DaylightSavingFixFollowsTheStateNowAndThen) {
    ScopedTimeZone tz(kCentralEurope);
    struct Case {
        int64_t t, now, fromFileTime;
    };
    // The result is t plus one hour if daylight saving holds at now, minus one hour if it holds at
    // t. Summer t seen in winter: 0 - 3600. Winter t seen in summer: +3600 - 0. In the same season
    // the two cancel out. The opposite function must undo this exactly.
    const Case cases[] = {
        {kWinter2020, kWinter2020, kWinter2020},
        {kSummer2020, kWinter2020, kSummer2020 - 3600},
        {kWinter2020, kSummer2020, kWinter2020 + 3600},
        {kSummer2020, kSummer2020, kSummer2020},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NerDstFixFromFileTimeAt(c.t, c.now), c.fromFileTime) << c.t << " at " << c.now;
        EXPECT_EQ(NerDstFixToFileTimeAt(c.fromFileTime, c.now), c.t) << c.t << " at " << c.now;
    }
    EXPECT_TRUE(g_reports.empty());

    // Beyond the latest accepted time the second conversion fails: reported, adjustments so
    // far kept.
    const int64_t late = kNerLatestTime + 86400;
    // The hour for now is applied before t is converted. When t then fails, that hour stays: +3600
    // here, -3600 in the opposite direction, and nothing when now is in winter.
    EXPECT_EQ(NerDstFixFromFileTimeAt(late, kSummer2020), late + 3600);
    EXPECT_EQ(NerDstFixToFileTimeAt(late, kSummer2020), late - 3600);
    EXPECT_EQ(NerDstFixFromFileTimeAt(late, kWinter2020), late);
    ASSERT_EQ(g_reports.size(), 3u);
    // The line number handed to the hook tells which conversion failed: 605 and 483 stand for the
    // given time, 594 and 472 for now. These expectations are tied to the numbers in the report
    // calls.
    EXPECT_EQ(g_reports[0].line, 605);
    EXPECT_EQ(g_reports[1].line, 483);
    EXPECT_EQ(g_reports[2].line, 605);
    g_reports.clear();
    // If now itself can't be converted, the function gives up at once and returns t unchanged.
    // There is one report per call, so the conversion of t isn't tried.
    EXPECT_EQ(NerDstFixFromFileTimeAt(kSummer2020, late), kSummer2020);
    EXPECT_EQ(NerDstFixToFileTimeAt(kSummer2020, late), kSummer2020);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].line, 594);
    EXPECT_EQ(g_reports[1].line, 472);
}

TEST_F(TimeReports, DaylightSavingFixIsNeutralWithoutDaylightSaving) {
    // The calls below take no value for now. A zone without daylight saving makes their results
    // the same at whatever season the test runs.
    ScopedTimeZone tz("UTC0");
    const uint64_t ft = NerTime32ToFileTime(static_cast<uint32_t>(kSummer2020));
    EXPECT_EQ(NerFileTimeToTime32Ex(ft, true), kSummer2020);
    EXPECT_EQ(NerTime32ToFileTimeEx(static_cast<uint32_t>(kSummer2020), true), ft);
    EXPECT_EQ(NerDstFixFromFileTime(kWinter2020), kWinter2020);
    EXPECT_TRUE(g_reports.empty());
}

// --- texts -------------------------------------------------------------------------------------

TEST(Time, TextForms) {
    ScopedTimeZone tz(kCentralEurope);
    CStringW s;
    NerTimeToText(s, 0);
    EXPECT_EQ(U(s), u"(null-time)");
    // The two markers separate the causes: bad-time-1 means the time can't be converted,
    // bad-time-2 means the pattern is missing, empty or too long.
    NerTimeToText(s, 2208988800); // 2040-01-01
    EXPECT_EQ(U(s), u"(bad-time-1)");
    NerTimeToText(s, kRfcExample);
    EXPECT_EQ(U(s), u"1994-11-06 09:49:37");
    NerTimeToText(s, kSummer2020);
    EXPECT_EQ(U(s), u"2020-07-15 14:00:00");
    // The last argument chooses local time; false gives UTC, hence 12:00 here against 14:00 above.
    NerTimeToString(s, kSummer2020, u"%a %d %b %Y %H:%M", false);
    EXPECT_EQ(U(s), u"Wed 15 Jul 2020 12:00");
    NerTimeToString(s, kSummer2020, u"", true);
    EXPECT_EQ(U(s), u"(bad-time-2)");
    NerTimeToString(s, kSummer2020, nullptr, true);
    EXPECT_EQ(U(s), u"(bad-time-2)");
    // Text without a percent sign is copied as it is, so pattern and result have equal length. 127
    // characters go through, 128 fail.
    const std::u16string fits(127, u'x');
    const std::u16string tooLong(128, u'x');
    NerTimeToString(s, kSummer2020, fits.c_str(), true);
    EXPECT_EQ(U(s), fits);
    NerTimeToString(s, kSummer2020, tooLong.c_str(), true);
    EXPECT_EQ(U(s), u"(bad-time-2)");
    // Literal characters outside ASCII have to come through the formatting unchanged.
    NerTimeToString(s, kSummer2020, u"\u00e9t\u00e9 %Y", true);
    EXPECT_EQ(U(s), u"\u00e9t\u00e9 2020");

    // Unlike NerTimeToText, these two treat 0 as a real moment. In Central Europe it is one
    // o'clock in the morning.
    NerFormatTime(0, s, u"%Y-%m-%d %H:%M");
    EXPECT_EQ(U(s), u"1970-01-01 01:00");
    NerFormatTimeUtc(0, s, u"%Y-%m-%d %H:%M");
    EXPECT_EQ(U(s), u"1970-01-01 00:00");
    // Failure here leaves an empty string instead of a marker. The junk put in beforehand shows
    // that the old content is really cleared. The cast gives both list elements the same type,
    // without which the loop wouldn't compile.
    for (const char16_t* pattern : {static_cast<const char16_t*>(nullptr), tooLong.c_str()}) {
        s = u"junk";
        NerFormatTime(kSummer2020, s, pattern);
        EXPECT_TRUE(s.IsEmpty());
        s = u"junk";
        NerFormatTimeUtc(kSummer2020, s, pattern);
        EXPECT_TRUE(s.IsEmpty());
    }
    s = u"junk";
    NerFormatTimeUtc(kNerLatestTime + 1, s, u"%Y");
    EXPECT_TRUE(s.IsEmpty());
}

TEST(Time, LocaleDateAndTime) {
    ScopedTimeZone tz("UTC0");
    CStringW s(u"junk");
    NerFormatDateTime(s, 0);
    EXPECT_TRUE(s.IsEmpty());
    s = u"junk";
    NerFormatDateTime(s, kNerLatestTime + 1);
    EXPECT_TRUE(s.IsEmpty());
    CStringW morning, evening;
    // 08:00 and 20:00 of the same day. On a twelve-hour clock they differ just by the AM/PM part,
    // so the comparison below catches a format that loses it. The exact text depends on the locale
    // and isn't checked.
    NerFormatDateTime(morning, kSummer2020 - 4 * 3600);
    NerFormatDateTime(evening, kSummer2020 + 8 * 3600);
    EXPECT_GE(morning.FindChar(u' '), 1);
    EXPECT_NE(U(morning), U(evening));
    EXPECT_NE(morning.Find(u"20"), -1); // the year or the hour
}

TEST(Time, ProtocolDatesAtTheBoundary) {
    struct Case {
        uint32_t t;
        bool ok;
        const char* http;
        const char* iso;
    };
    // In protocol dates 0 is the valid start of 1970, not a missing time. The limit is inclusive:
    // kNerLatestTime is written, one second more is refused with an error text.
    const Case cases[] = {
        {static_cast<uint32_t>(kRfcExample), true, "Sun, 06 Nov 1994 08:49:37 GMT",
         "1994-11-06T08:49:37.000Z"},
        {0, true, "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00.000Z"},
        {static_cast<uint32_t>(kNerLatestTime), true, "Thu, 31 Dec 2037 00:00:00 GMT",
         "2037-12-31T00:00:00.000Z"},
        {static_cast<uint32_t>(kNerLatestTime + 1), false, "", ""},
        {4294967295u, false, "", ""},
    };
    for (const Case& c : cases) {
        CStringA http, iso;
        CStringW errHttp, errIso;
        ASSERT_EQ(NerFormatHttpDate(c.t, http, errHttp), c.ok) << c.t;
        ASSERT_EQ(NerFormatIsoTime(c.t, iso, errIso), c.ok) << c.t;
        if (c.ok) {
            EXPECT_EQ(A(http), c.http);
            EXPECT_EQ(A(iso), c.iso);
        } else {
            EXPECT_EQ(U(errHttp), u"time out of range");
            EXPECT_EQ(U(errIso), u"time out of range");
        }
    }
    CStringW sErr;
    EXPECT_TRUE(NerCheckTimeRange(0, sErr));
    EXPECT_TRUE(NerCheckTimeRange(static_cast<uint32_t>(kNerLatestTime), sErr));
    // Successful checks leave the error text untouched.
    EXPECT_TRUE(sErr.IsEmpty());
    EXPECT_FALSE(NerCheckTimeRange(static_cast<uint32_t>(kNerLatestTime + 1), sErr));
    // The time itself cannot be shown: its text form fails beyond the boundary as well.
    EXPECT_EQ(U(sErr), u"time is out of range [1980-2037]: (bad-time-1)");
}

// One input of the date parser with its expected outcome; t matters for accepted texts, err for
// refused ones.
struct ParseCase {
    const char* text;
    bool ok;
    int64_t t;
    const char16_t* err;
    bool reported;
};

TEST_F(TimeReports, ParseHttpAndIsoDates) {
    // Zone offsets are subtracted: 09:49:37 +0100 and 03:49:37 -0500 are both 08:49:37 UTC. The
    // weekday isn't compared with the date or even recognised (Xyz passes), and fractions of a
    // second are dropped. An ISO time without Z counts as UTC, while the HTTP form needs a zone.
    // Unlike NerMakeTime, impossible fields such as 24:00:00 or 29 Feb 1995 are refused, not
    // carried over. The error text tells the stage that failed: form, month, zone or conversion.
    const ParseCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, kRfcExample, u"", false},
        {"sun, 06 nov 1994 08:49:37 utc", true, kRfcExample, u"", false},
        {"Sun, 06 Nov 1994 09:49:37 +0100", true, kRfcExample, u"", false},
        {"Sun, 06 Nov 1994 03:49:37 -0500", true, kRfcExample, u"", false},
        // A zone that cannot be read makes no date: a peer's header never reaches a report.
        {"Sun, 06 Nov 1994 08:49:37 +0130", false, 0,
         u"bad time zone in date: Sun, 06 Nov 1994 08:49:37 +0130", false},
        {"Sun, 06 Nov 1994 08:49:37 EST", false, 0, u"bad time zone in date: Sun, 06 Nov 1994 08:49:37 EST",
         false},
        {"Sun, 06 Nov 1994 08:49:37 +01000", false, 0,
         u"bad time zone in date: Sun, 06 Nov 1994 08:49:37 +01000", false},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", true, kRfcExample, u"", false},
        {"Sun, 06 Foo 1994 08:49:37 GMT", false, 0, u"bad month in date: Sun, 06 Foo 1994 08:49:37 GMT",
         false},
        {"1994-11-06T08:49:37.120Z", true, kRfcExample, u"", false},
        {"1994-11-06T08:49:37Z", true, kRfcExample, u"", false},
        {"1994-11-06T08:49:37", true, kRfcExample, u"", false},
        {"2037-12-31T00:00:00Z", true, kNerLatestTime, u"", false},
        {"Sunday, 06-Nov-94 08:49:37 GMT", false, 0,
         u"cannot parse inet time: Sunday, 06-Nov-94 08:49:37 GMT", false},
        {"Sun Nov  6 08:49:37 1994", false, 0, u"cannot parse inet time: Sun Nov  6 08:49:37 1994", false},
        {"1994-11-06", false, 0, u"cannot parse inet time: 1994-11-06", false},
        {"", false, 0, u"cannot parse inet time: ", false},
        {"Sun, 06 Nov 1994 08:49:37", false, 0, u"cannot parse inet time: Sun, 06 Nov 1994 08:49:37", false},
        {"Sun, 32 Nov 1994 08:49:37 GMT", false, 0,
         u"cannot convert inet time: Sun, 32 Nov 1994 08:49:37 GMT", false},
        {"1994-11-06T24:00:00Z", false, 0, u"cannot convert inet time: 1994-11-06T24:00:00Z", false},
        {"1994-13-06T08:49:37Z", false, 0, u"cannot convert inet time: 1994-13-06T08:49:37Z", false},
        {"0001-11-06T08:49:37Z", false, 0, u"cannot convert inet time: 0001-11-06T08:49:37Z", false},
        {"caf\xE9", false, 0, u"cannot parse inet time: caf\u00e9", false},
        // Dates before 1970 are moments like any other: the last second of 1969 is -1, not a
        // failure and not an internal check.
        {"1969-12-31T23:59:59Z", true, -1, u"", false},
        {"1960-01-01T00:00:00Z", true, -315619200, u"", false},
        {"Mon, 01 Jan 1900 00:00:00 GMT", true, -2208988800LL, u"", false},
        {"Thu, 29 Feb 1996 00:00:00 GMT", true, 825552000, u"", false},
        {"Wed, 29 Feb 1995 00:00:00 GMT", false, 0,
         u"cannot convert inet time: Wed, 29 Feb 1995 00:00:00 GMT", false},
        {"1994-04-31T08:49:37Z", false, 0, u"cannot convert inet time: 1994-04-31T08:49:37Z", false},
    };
    for (const ParseCase& c : cases) {
        g_reports.clear();
        // A marker that must survive a failed parse, as the output is written on success alone. It
        // can't be -1, which is a valid result for the last second of 1969.
        int64_t t = -7;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_EQ(NerParseHttpDate(c.text, t, eErr, sErr), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t, c.t) << c.text;
        } else {
            EXPECT_EQ(t, -7) << c.text;
            // The error code is the same for the different kinds of failure; the text alone tells
            // them apart.
            EXPECT_EQ(eErr, 9u) << c.text;
            EXPECT_EQ(U(sErr), c.err) << c.text;
        }
        ASSERT_EQ(g_reports.size(), c.reported ? 1u : 0u) << c.text;
        if (c.reported) {
            EXPECT_EQ(g_reports[0].file, "ner-time");
            EXPECT_EQ(g_reports[0].line, 915);
        }
    }
    // Written and read back.
    for (uint32_t t : {1u, static_cast<uint32_t>(kRfcExample), static_cast<uint32_t>(kNerLatestTime)}) {
        CStringA http, iso;
        CStringW sErr;
        ASSERT_TRUE(NerFormatHttpDate(t, http, sErr));
        ASSERT_TRUE(NerFormatIsoTime(t, iso, sErr));
        int64_t back = 0;
        DWORD eErr = 0;
        ASSERT_TRUE(NerParseHttpDate(http.GetString(), back, eErr, sErr));
        EXPECT_EQ(back, t);
        ASSERT_TRUE(NerParseHttpDate(iso.GetString(), back, eErr, sErr));
        EXPECT_EQ(back, t);
    }
}

// --- waits and timers ----------------------------------------------------------------------

class StopAfter : public ICopyProgress {
public:
    explicit StopAfter(int calls) : m_stopAt(calls) {}
    bool CheckStop(DWORD& eErr, CStringW& sErr) override {
        if (++m_calls < m_stopAt)
            return false;
        eErr = 13;
        sErr = u"stopped by test";
        return true;
    }
    int m_calls = 0;

private:
    int m_stopAt;
};

TEST(Time, SleepWithStopCheckAsksAfterEverySecond) {
    struct Case {
        int seconds;
        int stopAt; // 0: never
        bool result;
        int calls;
    };
    // Zero and negative durations still sleep one second and ask once. In {3, 1} the stop ends the
    // sleep after the first of three seconds. In {2, 2} it comes with the last second and still
    // makes the result false, although the full time has passed.
    const Case cases[] = {{0, 0, true, 1}, {-5, 0, true, 1}, {3, 1, false, 1}, {2, 2, false, 2}};
    for (const Case& c : cases) {
        // 1000 lies far above the number of calls in these rows, so it acts as "never".
        StopAfter sink(c.stopAt == 0 ? 1000 : c.stopAt);
        DWORD eErr = 0;
        CStringW sErr;
        const uint32_t before = NerClock();
        EXPECT_EQ(NerSleepWithStopCheck(c.seconds, &sink, eErr, sErr), c.result);
        // Unsigned subtraction gives the right difference even if the 32-bit clock wraps in
        // between. Each check follows a full second, so two calls mean at least 2000 ms.
        EXPECT_GE(NerClock() - before, 1000u * static_cast<uint32_t>(c.calls));
        EXPECT_EQ(sink.m_calls, c.calls);
        if (!c.result) {
            EXPECT_EQ(eErr, 13u);
            EXPECT_EQ(U(sErr), u"stopped by test");
        }
    }
    DWORD eErr = 0;
    CStringW sErr;
    // The sink is optional; without one the sleep just runs to its end.
    EXPECT_TRUE(NerSleepWithStopCheck(1, nullptr, eErr, sErr));
}

TEST(Time, ClockAndSleeps) {
    const uint32_t a = NerClock();
    NerSleepMs(30);
    const uint32_t b = NerClock();
    EXPECT_GE(b - a, 30u);
    NerSleepSeconds(0);
    // 0 means the sleep ran its full time, in contrast to WAIT_IO_COMPLETION after a signal.
    EXPECT_EQ(NerSleepSecondsAlertable(0), 0u);

    int64_t t = 0;
    const int64_t before = NerPlatformNow();
    NerTimeAfter(t, 90);
    // The current time is read before and after the call, so the result must lie between the two
    // readings plus 90, even if a second ticks over meanwhile.
    EXPECT_GE(t, before + 90);
    EXPECT_LE(t, NerPlatformNow() + 90);
}

// An empty handler is needed: the default action of SIGUSR2 ends the process, and an ignored
// signal wouldn't interrupt a sleep.
void IgnoreSignal(int) {}

TEST(Time, AlertableSleepEndsEarlyOnASignal) {
    struct sigaction action {
    }, old{};
    action.sa_handler = &IgnoreSignal; // no SA_RESTART: the sleep sees the interruption
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &old), 0);
    std::atomic<bool> done{false};
    DWORD result = 0;
    // result needs no atomic, since it is read after join, which orders the two threads. done is
    // polled while the thread runs and therefore has to be atomic.
    std::thread sleeper([&] {
        result = NerSleepSecondsAlertable(30);
        done = true;
    });
    const pthread_t target = sleeper.native_handle();
    // A signal that arrives before the sleep has begun is used up without effect, so it is sent
    // again every 10 ms until the thread is finished. The thread isn't joined yet, which keeps its
    // handle valid for pthread_kill.
    while (!done) {
        ::pthread_kill(target, SIGUSR2);
        NerSleepMs(10);
    }
    // Join comes before the old handler is restored. A last signal still on its way to the thread
    // could otherwise meet the default action and end the whole test program.
    sleeper.join();
    ::sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(result, WAIT_IO_COMPLETION);
}

TEST(Time, WaitableTimer) {
    HANDLE timer = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    // Setting needs an existing timer; a null handle is refused with code 6.
    EXPECT_FALSE(NerSetWaitableTimer(timer, NerPlatformNow(), eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(U(sErr), u"no timer created");

    ASSERT_TRUE(NerCreateWaitableTimer(timer, eErr, sErr)) << std::string(CStringA(sErr).GetString());
    ASSERT_NE(timer, nullptr);
    HANDLE same = timer;
    eErr = 0;
    // Creating over a live handle is refused and the handle is kept, so the existing timer isn't
    // lost and can still be closed.
    EXPECT_FALSE(NerCreateWaitableTimer(timer, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(U(sErr), u"remove old timer first");
    EXPECT_EQ(timer, same);
    EXPECT_GE(NerPlatformTimerFd(timer), 0);

    EXPECT_EQ(NerPlatformWaitTimer(timer, 0), 0); // created unarmed
    // A moment in the past fires at once. The infinite wait below would hang if it didn't.
    ASSERT_TRUE(NerSetWaitableTimer(timer, NerPlatformNow() - 10, eErr, sErr));
    EXPECT_EQ(NerPlatformWaitTimer(timer, INFINITE), 1);
    EXPECT_EQ(NerPlatformWaitTimer(timer, 0), 1); // manual reset: stays fired
    ASSERT_TRUE(NerSetWaitableTimer(timer, NerPlatformNow() + 3600, eErr, sErr));
    EXPECT_EQ(NerPlatformWaitTimer(timer, 20), 0); // setting it again cleared the firing
    // Time 0 counts as a past moment here: it fires the timer and doesn't switch it off.
    ASSERT_TRUE(NerSetWaitableTimer(timer, 0, eErr, sErr));
    EXPECT_EQ(NerPlatformWaitTimer(timer, INFINITE), 1);
    ASSERT_TRUE(NerSetWaitableTimer(timer, NerPlatformNow() + 1, eErr, sErr));
    EXPECT_EQ(NerPlatformWaitTimer(timer, INFINITE), 1);

    // Closing sets the caller's handle to null. That makes a second close harmless and lets the
    // same variable be used for a new timer, which NerCreateWaitableTimer would refuse for a
    // handle still in use.
    NerCloseWaitableTimer(timer);
    EXPECT_EQ(timer, nullptr);
    NerCloseWaitableTimer(timer);
    EXPECT_EQ(timer, nullptr);
    ASSERT_TRUE(NerCreateWaitableTimer(timer, eErr, sErr));
    NerCloseWaitableTimer(timer);
}

} // namespace
