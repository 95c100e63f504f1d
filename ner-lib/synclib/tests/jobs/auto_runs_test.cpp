// The automatic-run decision: which jobs a program handles, the start, periodic and schedule
// triggers with their reasons, the wake-up timer, schedules across daylight-saving changes, the
// run-time limit, the folder-lock wait and the wait for the user. The start, periodic and
// schedule triggers once more on the real clock, in a child under faketime.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "portable/system/ner-time.h"
#include "portable/tests/support/fileops_test_util.h"
#include "synclib/engine/job-guards.h"
#include "synclib/jobs/auto-runs.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/tests/support/faketime_test_util.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::AddJob;
using jobstest::Utf8;

int64_t g_now = 0;
int64_t Now() {
    return g_now;
}

// Local time in the zone the test set: y-m-d h:m:s.
int64_t Local(int y, int mo, int d, int h, int mi, int s = 0, int isdst = -1) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = isdst;
    return static_cast<int64_t>(::mktime(&t));
}

class AutoRuns : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_bHadTz = tz != nullptr;
        if (m_bHadTz)
            m_sOldTz = tz;
        SetZone("Europe/Berlin");
        g_now = Local(2026, 6, 15, 9, 0);
        NER::KrSetJobsClockForTesting(&Now);
        NER::g_tProgramStart = g_now;
        NER::g_tLastWakeUp = 0;
    }
    void TearDown() override {
        NER::g_tProgramStart = 0;
        NER::g_tLastWakeUp = 0;
        if (m_bHadTz)
            ::setenv("TZ", m_sOldTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static void SetZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

    CSyncJobFromList* Job(const char* name) {
        CSyncJobFromList* p = AddJob(m_settings, jobstest::W(name));
        // A job entering the list counts as edited; the start trigger looks at a fresh job.
        p->m_bAutoRunRequested = false;
        return p;
    }
    bool Tick() {
        bool queued = false;
        KrAutoRunJobs(m_settings, queued);
        return queued;
    }
    // The queued run is taken and has ended: the job is idle again.
    static void RunEnded(CSyncJobFromList* p) {
        p->m_nRunRequest = KR_REQUEST_NONE;
        p->m_run_state = RUN_state_sync_done;
        p->m_nCurRunKind = KR_REQUEST_NONE;
    }
    static std::string Queued(CSyncJobFromList* p) {
        if (p->GetRunState() != RUN_state_requested)
            return "";
        return std::to_string(p->m_nRunRequest.load()) + " " + Utf8(p->m_sRunReason);
    }

    jobstest::Profile m_profile;
    CKorvelanSettings m_settings;
    bool m_bHadTz = false;
    std::string m_sOldTz;
};

TEST_F(AutoRuns, ProgramStateHoldsBackEveryTrigger) {
    CSyncJobFromList* p = Job("Start");
    p->m_options.OnStartAction = KR_REQUEST_ANALYZE_SYNC;
    NER::g_bSleeping = true;
    EXPECT_FALSE(Tick());
    NER::g_bSleeping = false;
    NER::g_bAutoSuspended = true;
    EXPECT_FALSE(Tick());
    NER::g_bAutoSuspended = false;
    // Woken 20 seconds ago: nothing for the first minute.
    NER::g_tLastWakeUp = g_now - 20;
    EXPECT_FALSE(Tick());
    EXPECT_EQ(Queued(p), "");
    NER::g_tLastWakeUp = g_now - 60;
    // A runner handles only the unattended jobs, the window program only the others.
    NER::g_bUnattendedRunner = true;
    EXPECT_FALSE(Tick());
    p->m_options.AutoUnattended = true;
    p->m_bUnderRunner = true;
    EXPECT_TRUE(Tick());
    EXPECT_EQ(Queued(p), "2 Korvelan Start");
}

TEST_F(AutoRuns, TheWakePauseIsAMinuteUnlessATestAsksForAShorterOne) {
    const struct {
        const char* setting;  // nullptr: not set
        int64_t pause;
        const char* line;
    } cases[] = {
        {nullptr, 60, "wait for 1 min: now at 59 sec"},
        {"5", 5, "wait for 5 sec: now at 4 sec"},
        {"60", 60, "wait for 1 min: now at 59 sec"},
        {"1", 1, "wait for 1 sec: now at 0 sec"},
        {"", 60, "wait for 1 min: now at 59 sec"},
        {"0", 60, "wait for 1 min: now at 59 sec"},
        {"61", 60, "wait for 1 min: now at 59 sec"},
        {"-5", 60, "wait for 1 min: now at 59 sec"},
        {"5s", 60, "wait for 1 min: now at 59 sec"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? std::string("\"") + c.setting + "\"" : std::string("not set"));
        if (c.setting != nullptr)
            ::setenv("KR_WAKE_PAUSE_SEC", c.setting, 1);
        else
            ::unsetenv("KR_WAKE_PAUSE_SEC");
        CSyncJobFromList* p = Job(("Woken" + std::to_string(++n)).c_str());
        p->m_options.OnStartAction = KR_REQUEST_ANALYZE_SYNC;
        fileopstest::MainLogCatcher log;
        NER::g_tLastWakeUp = g_now - (c.pause - 1);
        EXPECT_FALSE(Tick());
        EXPECT_EQ(Queued(p), "");
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
        NER::g_tLastWakeUp = g_now - c.pause;
        EXPECT_TRUE(Tick());
        EXPECT_EQ(Queued(p), "2 Korvelan Start");
        RunEnded(p);
    }
    ::unsetenv("KR_WAKE_PAUSE_SEC");
}

TEST_F(AutoRuns, StartDelayHoldsTheTimerTooAndTheStartFiresOnce) {
    CSyncJobFromList* p = Job("StartAndTimer");
    p->m_options.OnStartAction = KR_REQUEST_ANALYZE;
    p->m_options.AutoStartDelay = 60;
    p->m_options.OnTimerAction = KR_REQUEST_ANALYZE_SYNC;
    p->m_options.TimerIntervalHours = 0;
    p->m_options.TimerIntervalMinutes = 30;
    for (int s = 0; s < 60; s += 10) {
        g_now = NER::g_tProgramStart.load() + s;
        EXPECT_FALSE(Tick()) << s;
    }
    g_now = NER::g_tProgramStart.load() + 60;
    EXPECT_TRUE(Tick());
    EXPECT_EQ(Queued(p), "1 Korvelan Start");
    // Queued: the timer waits; after the run it fires (the job never ran before).
    EXPECT_FALSE(Tick());
    RunEnded(p);
    EXPECT_TRUE(Tick());
    EXPECT_EQ(Queued(p), "2 Periodic Timer");
    // The start trigger never fires again in the program's life.
    RunEnded(p);
    p->SaveLastRunTime();
    EXPECT_FALSE(Tick());
}

TEST_F(AutoRuns, PeriodicTimerCountsFromTheLastRun) {
    CSyncJobFromList* p = Job("Timer");
    p->m_options.OnTimerAction = KR_REQUEST_ANALYZE;
    p->m_options.TimerIntervalHours = 0;
    p->m_options.TimerIntervalMinutes = 30;
    p->m_tLastRunTime = g_now - 29 * 60;
    EXPECT_FALSE(Tick());
    g_now += 60;
    EXPECT_TRUE(Tick());
    EXPECT_EQ(Queued(p), "1 Periodic Timer");
}

// An interval of an hour and two minutes: 62 of the minutes, each as long as the setting says.
TEST_F(AutoRuns, ThePeriodicTimersMinuteIsSixtySecondsUnlessATestAsksForAShorterOne) {
    const struct {
        const char* setting; // nullptr: not set
        int64_t minute;
    } cases[] = {
        {nullptr, 60}, {"5", 5},   {"60", 60}, {"1", 1},   {"", 60},
        {"0", 60},     {"61", 60}, {"-5", 60}, {"5s", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? std::string("\"") + c.setting + "\"" : std::string("not set"));
        if (c.setting != nullptr)
            ::setenv("KR_TIMER_MINUTE_SEC", c.setting, 1);
        else
            ::unsetenv("KR_TIMER_MINUTE_SEC");
        m_settings.DeleteAllJobs();
        CSyncJobFromList* p = Job("Timer");
        p->m_options.OnTimerAction = KR_REQUEST_ANALYZE;
        p->m_options.TimerIntervalHours = 1;
        p->m_options.TimerIntervalMinutes = 2;
        p->m_tLastRunTime = g_now - (62 * c.minute - 1);
        EXPECT_FALSE(Tick());
        EXPECT_EQ(Queued(p), "");
        p->m_tLastRunTime = g_now - 62 * c.minute;
        EXPECT_TRUE(Tick());
        EXPECT_EQ(Queued(p), "1 Periodic Timer");
        RunEnded(p);
    }
    ::unsetenv("KR_TIMER_MINUTE_SEC");
}

TEST_F(AutoRuns, ScheduleSetsTheWakeTimerAMinuteAheadAndRunsOncePerMinute) {
    CSyncJobFromList* p = Job("Daily");
    p->m_options.OnScheduleAction = KR_REQUEST_ANALYZE_SYNC;
    p->m_options.Schedule.Minute.AddTail(CIntRange(0, 0, 1));
    p->m_options.Schedule.Hour.AddTail(CIntRange(10, 10, 1));
    const int64_t today959 = Local(2026, 6, 15, 9, 59);
    g_now = Local(2026, 6, 15, 9, 58);
    EXPECT_FALSE(Tick());
    EXPECT_EQ(p->m_tWakeUpTime, today959);
    ASSERT_TRUE(p->m_wakeTimer.IsOpen());
    EXPECT_EQ(p->m_wakeTimer.ArmedFor(), today959);
    for (int64_t t = today959; t < today959 + 60; t += 7) {
        g_now = t;
        EXPECT_FALSE(Tick());
        EXPECT_EQ(p->m_tWakeUpTime, today959);
    }
    g_now = Local(2026, 6, 15, 10, 0, 3);
    EXPECT_TRUE(Tick());
    EXPECT_EQ(Queued(p), "2 On Schedule Min=0 Hour=10 ");
    EXPECT_EQ(p->m_tWakeUpTime, Local(2026, 6, 16, 9, 59));
    EXPECT_EQ(p->m_wakeTimer.ArmedFor(), Local(2026, 6, 16, 9, 59));
    RunEnded(p);
    for (int s = 10; s < 60; s += 10) {
        g_now = Local(2026, 6, 15, 10, 0, s);
        EXPECT_FALSE(Tick()) << s;
    }
    EXPECT_EQ(Queued(p), "");
}

TEST_F(AutoRuns, NextRunTimeSearchesWholeMinutesUpToAYear) {
    KrTimeSchedule s;
    int64_t due = 0;
    EXPECT_FALSE(s.GetNextRunTime(g_now, due));
    s.Minute.AddTail(CIntRange(30, 30, 1));
    s.Hour.AddTail(CIntRange(2, 2, 1));
    s.DayOfMonth.AddTail(CIntRange(29, 29, 1));
    s.Month.AddTail(CIntRange(2, 2, 1));
    // 29 February: none within 364 days of 2026-06-15 (the next is in 2028).
    EXPECT_FALSE(s.GetNextRunTime(g_now, due));
    EXPECT_EQ(due, 0);
    s.DayOfMonth.RemoveAll();
    s.Month.RemoveAll();
    // Exactly at a due time the search begins with the next minute.
    const int64_t at = Local(2026, 6, 15, 2, 30);
    ASSERT_TRUE(s.GetNextRunTime(at, due));
    EXPECT_EQ(due, Local(2026, 6, 16, 2, 30));
    ASSERT_TRUE(s.GetNextRunTime(at - 1, due));
    EXPECT_EQ(due, at);
}

// 29 March 2026, Europe/Berlin: 02:00 becomes 03:00, there is no 02:30.
TEST_F(AutoRuns, AMinuteTheClockSkipsDoesNotRun) {
    CSyncJobFromList* p = Job("Skipped");
    p->m_options.OnScheduleAction = KR_REQUEST_ANALYZE;
    p->m_options.Schedule.Minute.AddTail(CIntRange(30, 30, 1));
    p->m_options.Schedule.Hour.AddTail(CIntRange(2, 2, 1));
    int runs = 0;
    const int64_t from = Local(2026, 3, 29, 0, 0);
    for (int64_t t = from; t < from + 6 * 3600; t += 60) {
        g_now = t;
        if (Tick()) {
            ++runs;
            RunEnded(p);
        }
    }
    EXPECT_EQ(runs, 0);
    // The wake-up timer points at the next real 02:30.
    EXPECT_EQ(p->m_tWakeUpTime, Local(2026, 3, 30, 2, 29));
}

// 25 October 2026, Europe/Berlin: 03:00 summer time becomes 02:00 winter time, so 02:00 to
// 02:59 come twice.
TEST_F(AutoRuns, AMinuteTheClockRepeatsRunsOnce) {
    CSyncJobFromList* p = Job("Repeated");
    p->m_options.OnScheduleAction = KR_REQUEST_ANALYZE;
    p->m_options.Schedule.Minute.AddTail(CIntRange(0, 45, 15));
    p->m_options.Schedule.Hour.AddTail(CIntRange(2, 2, 1));
    std::vector<std::string> fired;
    const int64_t from = Local(2026, 10, 25, 1, 0);
    for (int64_t t = from; t < from + 4 * 3600; t += 30) {
        g_now = t;
        if (Tick()) {
            CStringW s;
            NER::NerFormatTime(t, s, u"%H:%M %Z");
            fired.push_back(Utf8(s));
            RunEnded(p);
        }
    }
    EXPECT_EQ(fired, (std::vector<std::string>{"02:00 CEST", "02:15 CEST", "02:30 CEST", "02:45 CEST"}));
    // The next day both halves are back to one.
    fired.clear();
    const int64_t next = Local(2026, 10, 26, 1, 59);
    for (int64_t t = next; t < next + 3600; t += 60) {
        g_now = t;
        if (Tick()) {
            fired.push_back(std::to_string((t - next) / 60));
            RunEnded(p);
        }
    }
    EXPECT_EQ(fired, (std::vector<std::string>{"1", "16", "31", "46"}));
}

TEST_F(AutoRuns, RunTimeLimitAsksOneStop) {
    CSyncJobFromList* p = Job("Long");
    p->m_options.LimitRunTime = true;
    p->m_options.MaxTimeToRun = 30;
    synctest::RecordingSink sink;
    p->SetProgress(&sink);
    p->m_run_state = RUN_state_sync_running;
    p->m_tRunStart = g_now;
    g_now += 29 * 60 + 59;
    EXPECT_FALSE(Tick());
    EXPECT_EQ(p->m_nStopClicks.load(), 0);
    g_now += 1;
    EXPECT_FALSE(Tick());
    EXPECT_EQ(p->m_nStopClicks.load(), 1);
    EXPECT_EQ(std::string(sink.GetStopBy().GetString()), "MaxTimeToRun 30");
    EXPECT_TRUE(sink.Logged("Stop requested by MaxTimeToRun 30: #1"));
    g_now += 600;
    EXPECT_FALSE(Tick());
    EXPECT_EQ(p->m_nStopClicks.load(), 1);
    p->m_run_state = RUN_state_sync_done;
    p->SetProgress(nullptr);
}

TEST_F(AutoRuns, FolderLockWaitRetriesOncePerMinuteUntilItsLimit) {
    const struct {
        int32_t option;
        int32_t lastRetry;
        int32_t expiresAt;
    } cases[] = {{0, 19, 20}, {90, 89, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        CSyncJobFromList* p = Job(("Locked" + std::to_string(c.option)).c_str());
        p->m_options.WaitForLocks = true;
        p->m_options.WaitForLocksMinutes = c.option;
        NER::KrJobGuards& guards = NER::KrGuardsOf(*p);
        guards.m_bBlocked = true;
        guards.m_nBlockedRunMode = 2;
        const int64_t start = g_now;
        std::vector<int> retries;
        for (int64_t t = start; t < start + (c.expiresAt + 2) * 60; t += 20) {
            g_now = t;
            Tick();
            if (Queued(p) == "2 Trying Locks Again") {
                retries.push_back(static_cast<int>((t - start) / 60));
                RunEnded(p);
            }
        }
        ASSERT_EQ(retries.size(), static_cast<size_t>(c.lastRetry));
        EXPECT_EQ(retries.front(), 1);
        EXPECT_EQ(retries.back(), c.lastRetry);
        EXPECT_TRUE(p->m_bFolderLockWaitExpired);
        g_now = start;
    }
}

TEST_F(AutoRuns, ALockMetAfterARetriedRunWaitsAfresh) {
    CSyncJobFromList* p = Job("LockedTwice");
    NER::KrJobGuards& guards = NER::KrGuardsOf(*p);
    guards.m_bBlocked = true;
    guards.m_nBlockedRunMode = 2;
    const int64_t start = g_now;
    Tick();
    g_now = start + 60;
    Tick();
    ASSERT_EQ(Queued(p), "2 Trying Locks Again");
    RunEnded(p);
    // The retry got its locks; an hour later another job holds the folder again.
    guards.m_nBlockedRunMode = 0;
    g_now = start + 120;
    Tick();
    guards.m_nBlockedRunMode = 2;
    g_now = start + 3600;
    Tick();
    EXPECT_EQ(Queued(p), "");
    EXPECT_FALSE(p->m_bFolderLockWaitExpired);
    g_now = start + 3660;
    Tick();
    EXPECT_EQ(Queued(p), "2 Trying Locks Again");
}

TEST_F(AutoRuns, UserWaitContinuesTheSyncAfterThirtySeconds) {
    CSyncJobFromList* p = Job("Conflicts");
    p->m_options.OnTimerAction = KR_REQUEST_ANALYZE_SYNC;
    p->m_tLastRunTime = g_now;
    p->m_bWaitingForResolution = true;
    p->m_bSync = true;
    EXPECT_FALSE(Tick());
    g_now += 29;
    EXPECT_FALSE(Tick());
    EXPECT_TRUE(p->m_bWaitingForResolution.load());
    g_now += 1;
    Tick();
    EXPECT_EQ(Queued(p), "3 Continue After User Wait");
    EXPECT_FALSE(p->m_bWaitingForResolution.load());
    // A job without any trigger never waits for the user.
    CSyncJobFromList* q = Job("Manual");
    q->m_bWaitingForResolution = true;
    Tick();
    EXPECT_FALSE(q->m_bWaitingForResolution.load());
    EXPECT_EQ(Queued(q), "");
}

TEST_F(AutoRuns, FileChangeResetsTheStartAndConnectOptions) {
    CSyncJobFromList* p = Job("Watched");
    p->m_options.OnFileChangeAction = KR_REQUEST_ANALYZE_SYNC;
    p->m_options.OnStartAction = KR_REQUEST_ANALYZE;
    p->m_options.OnFolderConnectAction = KR_REQUEST_ANALYZE;
    Tick();
    EXPECT_EQ(p->m_options.OnStartAction, 0);
    EXPECT_EQ(p->m_options.OnFolderConnectAction, 0);
    // Only the monitors' start queues a run: the first full analysis.
    EXPECT_EQ(Queued(p), "2 On File Change First Full Analyze Upon File Monitoring Start");
}

// The same triggers on the real clock: no clock hook, the decision reads time() as the programs
// do, and faketime freezes it at an absolute instant. The instants are given in UTC (the child's
// faketime reads them with TZ=UTC, so an hour that comes twice is not ambiguous); the decision
// itself then runs in Europe/Berlin.
enum class Trigger { Start, Periodic, Schedule };

struct RealClockCase {
    const char* name;
    const char* utc; // the frozen clock
    Trigger trigger;
    int value;           // start delay in seconds, interval in minutes, or the schedule's time as hhmm
    const char* earlier; // the program's start, the last run, or a schedule run before (UTC)
    const char* queued;  // the queued run as Queued() shows it, or "" for none
    const char* wake;    // the wake-up timer afterwards (UTC), or null when not checked
};

const RealClockCase kRealClockCases[] = {
    {"StartAtOnce", "2027-06-15 07:00:00", Trigger::Start, 0, nullptr, "2 Korvelan Start", nullptr},
    {"StartDelayOver", "2027-06-15 07:00:00", Trigger::Start, 60, "2027-06-15 06:59:00", "2 Korvelan Start",
     nullptr},
    {"StartDelayNotOver", "2027-06-15 07:00:00", Trigger::Start, 60, "2027-06-15 06:59:01", "", nullptr},
    {"PeriodicDue", "2027-06-15 07:00:00", Trigger::Periodic, 30, "2027-06-15 06:30:00", "2 Periodic Timer",
     nullptr},
    {"PeriodicNotDue", "2027-06-15 07:00:00", Trigger::Periodic, 30, "2027-06-15 06:30:01", "", nullptr},
    // 10:00:20 CEST.
    {"ScheduledMinute", "2027-06-15 08:00:20", Trigger::Schedule, 1000, nullptr,
     "2 On Schedule Min=0 Hour=10 ", "2027-06-16 07:59:00"},
    // 28 March 2027: 02:00 CET becomes 03:00 CEST. At 01:30 CET and at 03:30 CEST (where a
    // carried-over 02:30 would land) nothing runs, and the timer points at the next real 02:30.
    {"SpringBefore", "2027-03-28 00:30:20", Trigger::Schedule, 230, nullptr, "", "2027-03-29 00:29:00"},
    {"SpringAfter", "2027-03-28 01:30:20", Trigger::Schedule, 230, nullptr, "", "2027-03-29 00:29:00"},
    {"SpringNextDay", "2027-03-29 00:30:20", Trigger::Schedule, 230, nullptr, "2 On Schedule Min=30 Hour=2 ",
     "2027-03-30 00:29:00"},
    // 31 October 2027: 03:00 CEST becomes 02:00 CET, 02:30 comes twice (00:30 and 01:30 UTC).
    {"AutumnFirst", "2027-10-31 00:30:20", Trigger::Schedule, 230, nullptr, "2 On Schedule Min=30 Hour=2 ",
     nullptr},
    {"AutumnSecondAfterFirst", "2027-10-31 01:30:20", Trigger::Schedule, 230, "2027-10-31 00:30:20", "",
     "2027-11-01 01:29:00"},
    // A program that did not run the first 02:30 runs the second one.
    {"AutumnSecondOnly", "2027-10-31 01:30:20", Trigger::Schedule, 230, nullptr,
     "2 On Schedule Min=30 Hour=2 ", "2027-11-01 01:29:00"},
};

int64_t Utc(const char* text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return -1;
    int64_t t = -1;
    NER::NerMakeTime(t, true, y, mo, d, h, mi, s, 0);
    return t;
}

// Runs only as the child of RealClockAutoRuns: one case of the table, named by KR_AUTO_CASE.
class RealClockAutoRunsChild : public AutoRuns {
protected:
    void SetUp() override {
        AutoRuns::SetUp();
        NER::KrSetJobsClockForTesting(nullptr);
        m_pCase = std::getenv("KR_AUTO_CASE");
        if (m_pCase == nullptr)
            GTEST_SKIP() << "runs only under faketime, started by RealClockAutoRuns.TriggersOnTheFakedClock";
    }
    const char* m_pCase = nullptr;
};

TEST_F(RealClockAutoRunsChild, DecideOnTheRealClock) {
    const RealClockCase* c = nullptr;
    for (const auto& k : kRealClockCases)
        if (std::string(k.name) == m_pCase)
            c = &k;
    ASSERT_NE(c, nullptr) << "no case " << m_pCase;
    const int64_t now = Utc(c->utc);
    ASSERT_GT(now, 0);
    // faketime holds both the clocks the C library offers for the wall time, and the jobs'
    // clock without a hook is the same.
    ASSERT_EQ(static_cast<int64_t>(::time(nullptr)), now);
    struct timespec ts {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &ts), 0);
    ASSERT_EQ(static_cast<int64_t>(ts.tv_sec), now);
    ASSERT_EQ(NER::KrJobsNow(), now);

    CSyncJobFromList* p = Job(c->name);
    CJobOptions& o = p->m_options;
    switch (c->trigger) {
    case Trigger::Start:
        o.OnStartAction = KR_REQUEST_ANALYZE_SYNC;
        o.AutoStartDelay = c->value;
        // As the runner does at its start, unless the case started the program earlier.
        NER::g_tProgramStart = c->earlier != nullptr ? Utc(c->earlier) : NER::KrJobsNow();
        break;
    case Trigger::Periodic:
        o.OnTimerAction = KR_REQUEST_ANALYZE_SYNC;
        o.TimerIntervalHours = 0;
        o.TimerIntervalMinutes = c->value;
        p->m_tLastRunTime = Utc(c->earlier);
        break;
    case Trigger::Schedule:
        o.OnScheduleAction = KR_REQUEST_ANALYZE_SYNC;
        o.Schedule.Minute.AddTail(CIntRange(c->value % 100, c->value % 100, 1));
        o.Schedule.Hour.AddTail(CIntRange(c->value / 100, c->value / 100, 1));
        if (c->earlier != nullptr) {
            // The frozen clock shows one instant; the earlier run goes through the hook, and
            // the decision keeps what it keeps of it.
            g_now = Utc(c->earlier);
            NER::KrSetJobsClockForTesting(&Now);
            ASSERT_TRUE(Tick());
            ASSERT_NE(Queued(p), "");
            RunEnded(p);
            NER::KrSetJobsClockForTesting(nullptr);
            ASSERT_EQ(NER::KrJobsNow(), now);
        }
        break;
    }
    EXPECT_EQ(Tick(), *c->queued != 0);
    EXPECT_EQ(Queued(p), c->queued);
    if (c->wake != nullptr) {
        EXPECT_EQ(p->m_tWakeUpTime, Utc(c->wake));
        EXPECT_EQ(p->m_wakeTimer.ArmedFor(), Utc(c->wake));
    }
    // Frozen: the decision saw exactly the instant of the case.
    EXPECT_EQ(static_cast<int64_t>(::time(nullptr)), now);
}

TEST(RealClockAutoRuns, TriggersOnTheFakedClock) {
    if (!synctest::HaveFaketime())
        GTEST_SKIP() << "faketime is not installed (tools/install-deps installs it)";
    for (const auto& c : kRealClockCases) {
        SCOPED_TRACE(c.name);
        const synctest::FaketimeRun run = synctest::RunTestUnderFaketime(
            c.utc, "RealClockAutoRunsChild.DecideOnTheRealClock", {{"KR_AUTO_CASE", c.name}, {"TZ", "UTC"}});
        EXPECT_TRUE(run.Passed()) << run.output;
    }
}

} // namespace
