// The end of the session and the computer's sleep through a private system bus with a fake
// logind, delivered as the program delivers them: the session watch of the program's start-up
// (logind's signals through the platform's power events and the desktop layer, the end signals)
// into a real main frame over the process's job list with real jobs and their real views. The
// shutdown runs the log-off jobs one after the other while the program holds logind's shutdown
// delay lock with its reason, then closes the window; SIGTERM or SIGHUP is the end without the
// query; sleep twice and the wake-up, after which the automatic runs wait a minute.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvelan/main-program/logoff.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "platform-gui/shell/session-signals.h"
#include "platform/sdbus.h"
#include "platform/tests/fake_logind.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/auto-runs.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/engine-steps.h"

namespace {

using jobstest::Utf8;

constexpr int64_t kWakeAt = 1'900'000'000;
int64_t g_now = kWakeAt;
int64_t TestClock() {
    return g_now;
}

// Looks at every change of a job's state or progress as the job list announces it, on the UI
// thread, inside whatever loop is waiting then.
class CWatchingListener : public jobstest::RecordingListener {
public:
    explicit CWatchingListener(std::function<void()> look) : m_look(std::move(look)) {}
    void OnJobStateChanged(CSyncJobFromList*) override { m_look(); }
    void OnJobProgressChanged(CSyncJobFromList*, int32_t, const CStringW&) override { m_look(); }
    std::function<void()> m_look;
};

class LogoffThroughLogind : public korvelantest::FrameTest {
protected:
    LogoffThroughLogind() : FrameTest(NER::KrSettings()) {}

    void SetUp() override {
        FrameTest::SetUp();
        NER::KrInstallEngineSteps();
        if (NER::NerSdBus() == nullptr)
            GTEST_SKIP() << "libsystemd.so.0 is not installed: logind cannot be faked";
        std::string err;
        ASSERT_TRUE(m_bus.Start(m_folder.Path(), err)) << err;
        m_address = std::make_unique<fakelogind::SystemBusAddress>(m_bus.Address());
        ASSERT_TRUE(m_logind.Start(m_bus.Address(), err)) << err;
        m_settings.m_ProgOptions.m_nParallelAutoJobs = 1;
        NER::g_tLastWakeUp = 0;
    }
    void TearDown() override {
        NER::KrStopSessionWatch();
        FrameTest::TearDown();
        ResetProcessList();
        m_logind.Stop();
        m_address.reset();
        m_bus.Stop();
        NER::g_bKrSessionQuerySeen = false;
        NER::g_bShuttingDown = false;
        NER::g_bSleeping = false;
        NER::g_tLastWakeUp = 0;
        NER::KrSetJobsClockForTesting(nullptr);
    }

    // The frame started as start-up starts it, with the session watch, once logind's sleep delay
    // lock is held (the watcher is then listening).
    void StartWatched() {
        Start();
        NER::KrStartSessionWatch();
        ASSERT_TRUE(PumpUntil([this] { return m_logind.Count("INHIBIT sleep delay") >= 1; }));
    }
    // Dispatches (the watcher's sends included) until the condition holds; the guard only keeps a
    // broken test from hanging.
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 6000; ++i) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    m_sawQuit = true;
                    m_nQuitCode = static_cast<int>(msg.wParam);
                    continue;
                }
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    CSyncJobFromList* LogoffJob(const std::string& name, int32_t action) {
        CSyncJobFromList* job = AddJob(name);
        job->m_options.OnLogoutAction = action;
        return job;
    }
    std::string NewLog() { return m_mainLog.NewText(); }
    // The lines appear in the text in this order.
    static void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
        EXPECT_EQ("", testutil::FirstNotInOrder(text, lines)) << "in order in:\n" << text;
    }

    testutil::MainLogFile m_mainLog;
    testutil::TempFolder m_folder{"kr-logind"};
    fakelogind::PrivateBus m_bus;
    std::unique_ptr<fakelogind::SystemBusAddress> m_address;
    fakelogind::FakeLogind m_logind;
    int m_nQuitCode = -1;
};

TEST_F(LogoffThroughLogind, TheShutdownRunsTheLogoffJobsUnderTheDelayLockThenCloses) {
    CSyncJobFromList* a = LogoffJob("L1", NER::KR_AUTO_ANALYZE);
    CSyncJobFromList* b = LogoffJob("L2", NER::KR_AUTO_SYNC);
    LogoffJob("N", NER::KR_AUTO_NONE);
    std::filesystem::create_directories(m_profile.Path("sides/L2-l"));
    std::ofstream(m_profile.Path("sides/L2-l/a.txt")) << "one";
    StartWatched();
    const HWND hWnd = m_frame->m_hWnd;
    m_frame->m_nExitCode = 9;

    int nMostBusy = 0;
    bool bReleasedWhileBusy = false;
    CWatchingListener watch([&] {
        const int nBusy = (a->IsBusy() ? 1 : 0) + (b->IsBusy() ? 1 : 0);
        nMostBusy = std::max(nMostBusy, nBusy);
        if (nBusy > 0)
            bReleasedWhileBusy = bReleasedWhileBusy || m_logind.Count("RELEASED 2") > 0;
    });
    m_settings.AddListener(&watch);
    m_logind.EmitShutdown(true);
    const bool bEnded = PumpUntil([&] { return !::IsWindow(hWnd) && m_sawQuit; });
    m_settings.RemoveListener(&watch);
    ASSERT_TRUE(bEnded) << m_mainLog.Text();

    const std::string log = NewLog();
    ExpectInOrder(log, {"CMainFrame::OnQueryEndSession\n", "=== KrOnLogoff: running On Logoff seqeunce ===\n",
                        "+++ Stop All Jobs: Windows Logoff\n", "-- L1: Scheduled to run by Logoff",
                        "-- L2: Scheduled to run by Logoff", "=== KrOnLogoff: Starting On Logoff jobs ===\n",
                        "=== KrOnLogoff: logind waits for the On Logoff jobs at most 5 s (InhibitDelayMaxSec) ===\n",
                        "=== KrOnLogoff: On Logoff jobs finished, shut down Korvelan ===\n",
                        "=== OnEndSession: SHUTDOWN COMPLETE ===\n\n", "=== Close App received ===\n"});
    EXPECT_EQ(std::string::npos, log.find("-- N: Scheduled")) << log;
    // Both ran to their end, one after the other, with the lock held.
    ExpectInOrder(log, {"=== KrOnLogoff: Starting On Logoff jobs ===\n",
                        "=== KrOnLogoff: logind waits for the On Logoff jobs at most 5 s (InhibitDelayMaxSec) ===\n",
                        "Job 'L1': ANALYZE thread started by Logoff\n",
                        "++++ Job 'L1': ANALYZE done\n", "Job 'L2': ANALYZE + SYNC thread started by Logoff\n",
                        "=== KrOnLogoff: On Logoff jobs finished, shut down Korvelan ===\n"});
    EXPECT_EQ(std::string::npos, log.find("Job 'N': ")) << log;
    EXPECT_EQ(1, nMostBusy);
    EXPECT_EQ(1, m_logind.Count("INHIBIT shutdown delay Korvelan"));
    EXPECT_FALSE(bReleasedWhileBusy);
    EXPECT_TRUE(std::filesystem::exists(m_profile.Path("sides/L2-r/a.txt"))) << "L2's sync ran";
    // The lock: asked with the reason, let go after the runs.
    EXPECT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return m_logind.Count("RELEASED 2") == 1; }));
    const std::vector<std::string> reasons = m_logind.Reasons();
    ASSERT_EQ(2u, reasons.size());
    EXPECT_EQ("Synchronizing on logoff", reasons[1]);
    EXPECT_EQ(1, m_logind.Count("GET InhibitDelayMaxUSec"));
    EXPECT_EQ(0, m_frame->m_nExitCode);
    EXPECT_EQ(0, m_nQuitCode);
}

TEST_F(LogoffThroughLogind, AnEndSignalIsTheEndWithoutTheQuery) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        LogoffJob("E", NER::KR_AUTO_SYNC);
        StartWatched();
        m_sawQuit = false;
        ::raise(sig);
        ASSERT_TRUE(PumpUntil([this] { return m_sawQuit; })) << m_mainLog.Text();
        EXPECT_EQ(sig, NER::gui::NerGuiSessionSignalSeen());
        const std::string log = NewLog();
        ExpectInOrder(log, {"=== KrOnLogoff: running On Logoff seqeunce ===\n", "-- E: Scheduled to run by Logoff",
                            "Cannot Sync on Logoff, as this is Emergency Shutdown\n",
                            "=== OnEndSession: SHUTDOWN COMPLETE ===\n\n"});
        EXPECT_EQ(std::string::npos, log.find("OnQueryEndSession")) << log;
        EXPECT_EQ(std::string::npos, log.find("Starting On Logoff jobs")) << log;
        EXPECT_EQ(std::string::npos, log.find("thread started")) << "requested, not run:\n" << log;
        EXPECT_EQ(0, m_logind.Count("INHIBIT shutdown")) << "no lock without time for the jobs";
        // The rest of the program's teardown, as start-up does it.
        NER::KrStopSessionWatch();
        Stop();
        m_settings.DeleteAllJobs();
        NER::g_bShuttingDown = false;
    }
}

TEST_F(LogoffThroughLogind, SleepTwiceAndWakeStopTheJobsAndHoldTheAutomaticRunsForAMinute) {
    CSyncJobFromList* t = AddJob("T");
    t->m_options.OnTimerAction = NER::KR_AUTO_ANALYZE;
    t->m_options.TimerIntervalMinutes = 1;
    NER::KrSetJobsClockForTesting(&TestClock);
    g_now = kWakeAt;
    StartWatched();
    NewLog();

    m_logind.EmitSleep(true);
    ASSERT_TRUE(PumpUntil([this] { return m_logind.Count("RELEASED 1") == 1; })) << m_mainLog.Text();
    ExpectInOrder(NewLog(), {"=== OnPowerSleep: SUSPEND translate: got code 4 ===\n",
                             "=== SleepWatcher: KrOnSleep received: Stopping ALL jobs ===\n\n",
                             "+++ Stop All Jobs: Going to Sleep\n", "+++ Wait Jobs\n", "--- Wait Jobs\n",
                             "=== SleepWatcher: KrOnSleep: WENT TO SLEEP ===\n\n"});
    EXPECT_TRUE(NER::g_bSleeping.load());

    m_logind.EmitSleep(true);
    ASSERT_TRUE(PumpUntil([this] { return m_logind.Count("EMIT PrepareForSleep true") == 2; }));
    ASSERT_TRUE(PumpUntil([this] { return m_mainLog.Text().find("in Sleep mode already") != std::string::npos; }));
    const std::string second = NewLog();
    EXPECT_NE(std::string::npos,
              second.find("=== SleepWatcher: KrOnSleep received: we are in Sleep mode already, SKIP ===\n"))
        << second;
    EXPECT_EQ(std::string::npos, second.find("Stop All Jobs")) << second;

    m_logind.EmitSleep(false);
    ASSERT_TRUE(PumpUntil([this] { return m_mainLog.Text().find("RESUME: got code 7") != std::string::npos; }));
    ExpectInOrder(NewLog(), {"=== OnPowerSleep: RESUME: got code 18 ===\n",
                             "=== SleepWatcher: Received KrOnWakeup: Reset Sleep Mode, as we are AWAKE now\n\n",
                             "=== OnPowerSleep: RESUME: got code 7 ===\n",
                             "=== SleepWatcher: Received KrOnWakeup: we are not in Sleep Mode already, SKIP\n\n"});
    EXPECT_FALSE(NER::g_bSleeping.load());
    EXPECT_EQ(kWakeAt, NER::g_tLastWakeUp.load());
    EXPECT_TRUE(PumpUntil([this] { return m_logind.Held() == 1; })) << "the sleep lock is taken again";

    bool bQueued = true;
    g_now = kWakeAt + 30;
    NER::KrAutoRunJobs(NER::KrSettings(), bQueued);
    EXPECT_FALSE(bQueued);
    EXPECT_NE(std::string::npos,
              NewLog().find("=== Too little time passed since last wakeup, wait for 1 min: now at 30 sec\n"));
    g_now = kWakeAt + 60;
    NER::KrAutoRunJobs(NER::KrSettings(), bQueued);
    EXPECT_TRUE(bQueued);
    EXPECT_EQ(NER::RUN_state_requested, t->GetRunState());
    t->SetRunRequest(NER::KR_REQUEST_NONE);
}

} // namespace
