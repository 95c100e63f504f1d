// Sleep and wake of the window programs over real jobs of the process's job list and the common
// frame part on a real headless window: the power broadcasts reach the sleep and wake handling
// through the shared handler; the stop of the jobs waits, dispatching messages, so a second
// announcement (or the wake-up) that arrives meanwhile is handled inside the wait; the wake-up
// notes its time, and the job list's automatic runs wait a minute after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-sleep-watch.h"
#include "krfilesys-gui/tests/support/frame_stand_in.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/auto-runs.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace NER::gui::test {
namespace {

using jobstest::Utf8;

// The test's own message to the window: the busy job's run ends (as its view's answer would).
constexpr UINT kEndRun = WM_APP + 40;

constexpr int64_t kWakeAt = 1'800'000'000;
int64_t g_now = kWakeAt;
int64_t TestClock() {
    return g_now;
}

// The frame's side: which jobs it was told changed.
class SleepFrame : public FrameStandIn {
public:
    explicit SleepFrame(HWND hWnd) : FrameStandIn(hWnd) {}
    void OnJobSettingsChanged(CSyncJobFromList* pJob, const CStringW& sReason) override {
        m_changed.push_back(Utf8(pJob->m_options.Name) + ": " + Utf8(sReason));
    }
    std::vector<std::string> m_changed;
};

class SleepWatch : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        KrRegisterBuiltInStrings();
        KrSettings().m_sJobListFile.Empty();
        g_tLastWakeUp = 0;
        g_now = kWakeAt;
        KrSetJobsClockForTesting(&TestClock);
        m_hWnd = MakeTop("main");
        m_frame = std::make_unique<SleepFrame>(m_hWnd);
        Handlers()[WM_POWERBROADCAST] = [this](HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) {
            BOOL b = TRUE;
            r = m_frame->OnPowerSleep(msg, wp, lp, b);
            return h == m_hWnd;
        };
        Handlers()[kEndRun] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            reinterpret_cast<CSyncJobFromList*>(lp)->m_run_state = RUN_state_analyze_done;
            r = 0;
            return true;
        };
    }
    void TearDown() override {
        m_frame.reset();
        KrSettings().DeleteAllJobs();
        g_tLastWakeUp = 0;
        KrFileSysDone();
        GuiTest::TearDown();
    }

    CSyncJobFromList* Job(const std::string& name) {
        return jobstest::AddJob(KrSettings(), jobstest::W(name), 0, m_profile.Url(name + "/l"),
                                m_profile.Url(name + "/r"));
    }
    void Announce(WPARAM code) { ::PostMessageW(m_hWnd, WM_POWERBROADCAST, code, 0); }
    std::string NewLog() { return m_log.NewText(); }
    // The lines appear in the text in this order.
    static void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
        EXPECT_EQ("", testutil::FirstNotInOrder(text, lines)) << "in order in:\n" << text;
    }

    testutil::MainLogFile m_log;
    jobstest::Profile m_profile{"kr-sleep"};
    HWND m_hWnd = nullptr;
    std::unique_ptr<SleepFrame> m_frame;
};

TEST_F(SleepWatch, ASecondSleepIsSkippedWhileTheFirstStopsTheJobsAndWhileAsleep) {
    CSyncJobFromList* a = Job("A");
    Job("B");
    a->m_run_state = RUN_state_analyze_running;
    // What the wait for A dispatches: the second announcement, then the end of A's run.
    Announce(PBT_APMSUSPEND);
    ::PostMessageW(m_hWnd, kEndRun, 0, reinterpret_cast<LPARAM>(a));
    BOOL b = TRUE;
    m_frame->OnPowerSleep(WM_POWERBROADCAST, PBT_APMSUSPEND, 0, b);
    ExpectInOrder(NewLog(), {
                                "=== OnPowerSleep: SUSPEND translate: got code 4 ===\n",
                                "=== SleepWatcher: KrOnSleep received: Stopping ALL jobs ===\n\n",
                                "+++ Stop All Monitoring: Going to Sleep\n",
                                "+++ Stop All Jobs: Going to Sleep\n",
                                "+++ Wait Jobs\n",
                                "Waiting for job A\n",
                                "=== OnPowerSleep: SUSPEND translate: got code 4 ===\n",
                                "=== SleepWatcher: KrOnSleep received: we are shutting down or going to sleep "
                                "already, SKIP ===\n",
                                "--- Wait Jobs\n",
                                "=== SleepWatcher: KrOnSleep: WENT TO SLEEP ===\n\n",
                            });
    EXPECT_FALSE(a->IsBusy());
    EXPECT_EQ(m_frame->m_changed,
              (std::vector<std::string>{"A: Wait for Jobs to Stop", "B: Wait for Jobs to Stop"}));
    EXPECT_TRUE(g_bSleeping.load());
    EXPECT_FALSE(g_bShuttingDown.load()) << "shutting down only while the jobs stop";

    // Asleep: the third announcement is skipped as a repeat, and nothing is stopped again.
    Announce(PBT_APMSUSPEND);
    Pump();
    const std::string asleep = NewLog();
    EXPECT_NE(std::string::npos,
              asleep.find("=== SleepWatcher: KrOnSleep received: we are in Sleep mode already, SKIP ===\n"))
        << asleep;
    EXPECT_EQ(std::string::npos, asleep.find("Stop All Jobs")) << asleep;
    EXPECT_EQ(2u, m_frame->m_changed.size());
}

TEST_F(SleepWatch, TheWakeUpEndsSleepModeAndHoldsTheAutomaticRunsForAMinute) {
    CSyncJobFromList* t = Job("T");
    t->m_options.OnTimerAction = KR_AUTO_ANALYZE;
    t->m_options.TimerIntervalMinutes = 1;

    // A wake-up without a sleep changes nothing.
    Announce(PBT_APMRESUMESUSPEND);
    Pump();
    ExpectInOrder(NewLog(), {"=== OnPowerSleep: RESUME: got code 7 ===\n",
                             "=== SleepWatcher: Received KrOnWakeup: we are not in Sleep Mode already, SKIP\n\n"});
    EXPECT_EQ(0, g_tLastWakeUp.load());

    BOOL b = TRUE;
    m_frame->OnPowerSleep(WM_POWERBROADCAST, PBT_APMSUSPEND, 0, b);
    bool bQueued = true;
    KrAutoRunJobs(KrSettings(), bQueued);
    EXPECT_FALSE(bQueued);
    EXPECT_NE(std::string::npos, NewLog().find("=== Do not run Auto jobs in Sleep mode\n"));

    // The resume as the desktop layer delivers it: the automatic resume, then the user's.
    g_now = kWakeAt;
    Announce(PBT_APMRESUMEAUTOMATIC);
    Announce(PBT_APMRESUMESUSPEND);
    Pump();
    const std::string woke = NewLog();
    ExpectInOrder(woke, {"=== OnPowerSleep: RESUME: got code 18 ===\n",
                         "=== SleepWatcher: Received KrOnWakeup: Reset Sleep Mode, as we are AWAKE now\n\n",
                         "=== OnPowerSleep: RESUME: got code 7 ===\n",
                         "=== SleepWatcher: Received KrOnWakeup: we are not in Sleep Mode already, SKIP\n\n"});
    EXPECT_EQ(std::string::npos, woke.find("still shutting down")) << woke;
    EXPECT_FALSE(g_bSleeping.load());
    EXPECT_EQ(kWakeAt, g_tLastWakeUp.load());

    // The timer job is due, but not within the minute after the wake-up.
    const struct {
        int64_t after;
        bool queued;
        const char* line;
    } ticks[] = {
        {1, false, "=== Too little time passed since last wakeup, wait for 1 min: now at 1 sec\n"},
        {59, false, "=== Too little time passed since last wakeup, wait for 1 min: now at 59 sec\n"},
        {60, true, "Periodic Timer"},
    };
    for (const auto& tick : ticks) {
        SCOPED_TRACE(tick.after);
        g_now = kWakeAt + tick.after;
        KrAutoRunJobs(KrSettings(), bQueued);
        EXPECT_EQ(tick.queued, bQueued);
        EXPECT_EQ(tick.queued ? RUN_state_requested : RUN_state_not_analyzed, t->GetRunState());
        const std::string log = NewLog();
        EXPECT_NE(std::string::npos, log.find(tick.line)) << log;
    }
}

TEST_F(SleepWatch, AWakeUpWhileTheSleepStillStopsTheJobsIsNoted) {
    CSyncJobFromList* a = Job("A");
    a->m_run_state = RUN_state_sync_running;
    Announce(PBT_APMRESUMESUSPEND);
    ::PostMessageW(m_hWnd, kEndRun, 0, reinterpret_cast<LPARAM>(a));
    BOOL b = TRUE;
    m_frame->OnPowerSleep(WM_POWERBROADCAST, PBT_APMSUSPEND, 0, b);
    ExpectInOrder(NewLog(), {"Waiting for job A\n",
                             "=== SleepWatcher: Received KrOnWakeup: Reset Sleep Mode, as we are AWAKE now\n\n",
                             "=== SleepWatcher: KrOnWakeup: still shutting down for the previous PowerSleep!\n",
                             "=== SleepWatcher: KrOnSleep: WENT TO SLEEP ===\n\n"});
    EXPECT_FALSE(g_bSleeping.load());
    EXPECT_FALSE(g_bShuttingDown.load());
}

TEST_F(SleepWatch, TheWaitForJobsLeavesAJobThatAnotherProcessRunsAndPassesTheQuitOn) {
    CSyncJobFromList* r = Job("R");
    CSyncJobFromList* q = Job("Q");
    r->m_run_state = RUN_state_analyze_running;
    r->m_bUnderRunner = true;
    q->m_run_state = RUN_state_analyze_running;
    ::PostQuitMessage(7);
    m_frame->WaitJobs();
    ExpectInOrder(NewLog(), {"+++ Wait Jobs\n", "Waiting for job R\n", "Waiting for job Q\n", "--- Wait Jobs\n"});
    EXPECT_EQ(m_frame->m_changed,
              (std::vector<std::string>{"R: Wait for Jobs to Stop", "Q: Wait for Jobs to Stop"}));
    // The quit that ended the wait for Q is still there for the loop that waits for it.
    MSG msg;
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), msg.message);
    EXPECT_EQ(7u, msg.wParam);
    r->m_run_state = RUN_state_analyze_done;
    q->m_run_state = RUN_state_analyze_done;
}

} // namespace
} // namespace NER::gui::test
