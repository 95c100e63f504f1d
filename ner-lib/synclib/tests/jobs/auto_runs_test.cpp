// The automatic-run decision: which jobs a program handles, the start, periodic and schedule
// triggers with their reasons, the wake-up timer, schedules across daylight-saving changes, the
// run-time limit, the folder-lock wait and the wait for the user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "portable/system/ner-time.h"
#include "synclib/engine/job-guards.h"
#include "synclib/jobs/auto-runs.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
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
        NER::KrForgetJobGuards(*p);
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
    NER::KrForgetJobGuards(*p);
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

} // namespace
