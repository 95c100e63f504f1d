// Closing the main window over real jobs of the process's job list and a stand-in frame on a
// real headless window: the close button into the tray or to Exit by the tray options and the
// jobs' triggers (with the one-time switch-on of the tray option, its save and its balloon),
// Exit and WM_CLOSE with the short wait for running jobs (stepped by the test), the question
// answered by a scripted responder, a forced close, the swallowed closes, and the release and
// save order; then the debug entries (the end of the session, sleep, resume and the crash that
// reaches the crash handling), and the real main frame taking the platform's power events.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/command_test.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "platform-gui/shell/session-events.h"
#include "portable/tests/support/crash_test_util.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/sink_test_util.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using korvelantest::AnswerBoxes;
using NER::gui::test::Handlers;
using testutil::CountOf;

constexpr WORD kTrayIcon = 32810;
constexpr WORD kExit = 57665;

// The frame's side as the close sees it: what it releases and saves, whether start-up left it
// the full window, and the program's hooks of the end of session and power.
class CCloseFrame : public korvelantest::CMainFrmStandIn {
public:
    void SaveState() override { m_events.push_back("save"); }
    void ReleaseResources() override {
        m_events.push_back("release");
        // What the waits of the close dispatch: a second Exit, the timer's shutdown signal.
        if (m_bCloseWhileReleasing && ++m_nNested == 1)
            ::SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
    }
    // The wait for the jobs tells the frame of each job it waited for.
    void OnJobSettingsChanged(CSyncJobFromList* pJob, const CStringW& sReason) override {
        if (sReason == u"Wait for Jobs to Stop")
            m_events.push_back("waited " + Utf8(pJob->m_options.Name));
        else
            CMainFrmStandIn::OnJobSettingsChanged(pJob, sReason);
    }
    void OnLogoffHook() override { m_events.push_back(std::string("logoff") + (NER::g_bKrSessionQuerySeen ? " query" : "")); }
    void OnSleepHook() override { m_events.push_back("sleep"); }
    void OnWakeHook() override { m_events.push_back("wake"); }

    bool m_bCloseWhileReleasing = false;
    int m_nNested = 0;
};

// The sink of a busy job's view: its wait for the job's worker returns when the worker has ended,
// which ends the job's run.
class CEndingSink : public synctest::RecordingSink {
public:
    explicit CEndingSink(CSyncJobFromList* pJob) : m_pJob(pJob) {}
    void WaitJobThread() override { m_pJob->m_run_state = NER::RUN_state_analyze_done; }
    CSyncJobFromList* m_pJob;
};

class Closing : public korvelantest::CommandTest<CCloseFrame> {
protected:
    Closing() : CommandTest("kr-close") {}

    void SetUp() override {
        CommandTest::SetUp();
        s_pTest = this;
        m_oldStep = KrMainFrmCommon::SetCloseWaitStepForTesting(&Step);
        m_oldOptions = KrSettings().m_ProgOptions;
        NER::g_bKrSessionQuerySeen = false;
        // What reaches the main window: the commands the close posts, and the WM_CLOSE they lead
        // to, which goes to the close as the message map routes it; its default processing
        // (the window's destruction) is recorded, not done.
        Handlers()[WM_COMMAND] = [this](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            if (h != m_frame.m_hWnd)
                return false;
            r = 0;
            if (LOWORD(wp) == kTrayIcon) {
                m_frame.m_events.push_back(std::string("Tray Icon") +
                                           (reinterpret_cast<HWND>(lp) == m_frame.m_hWnd ? " from the window" : ""));
            } else if (LOWORD(wp) == kExit) {
                m_frame.m_events.push_back("Exit");
                BOOL b = TRUE;
                m_frame.OnAppExit(0, kExit, nullptr, b);
            } else {
                m_frame.m_events.push_back("command " + std::to_string(LOWORD(wp)));
            }
            return true;
        };
        Handlers()[WM_CLOSE] = [this](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            if (h != m_frame.m_hWnd)
                return false;
            m_frame.m_events.push_back("WM_CLOSE " + std::to_string(wp));
            BOOL b = TRUE;
            r = m_frame.OnCloseApp(WM_CLOSE, wp, lp, b);
            if (!b)
                m_frame.m_events.push_back("destroy");
            return true;
        };
    }
    void TearDown() override {
        KrMainFrmCommon::SetCloseWaitStepForTesting(m_oldStep);
        KrSettings().m_ProgOptions = m_oldOptions;
        NER::g_bKrSessionQuerySeen = false;
        NER::g_bShuttingDown = false;
        s_pTest = nullptr;
        CommandTest::TearDown();
    }

    // One step of the close's wait: the jobs due to end at this step end.
    static void Step(DWORD ms) {
        EXPECT_EQ(100u, ms);
        Closing* t = s_pTest;
        ++t->m_nSteps;
        for (auto& [pJob, nAt] : t->m_endAt)
            if (nAt == t->m_nSteps)
                pJob->m_run_state = NER::RUN_state_analyze_done;
    }

    // A job from "<name>[:<mark>+...]": "busy" (analysing), "ends<N>" (busy until the close's
    // N-th wait step), "file", "timer", "start" (its trigger on), "unattended", "runner" (run by
    // another process).
    CSyncJobFromList* Job(const std::string& spec) {
        const std::string name = spec.substr(0, spec.find(':'));
        auto has = [&spec](const char* mark) { return spec.find(mark) != std::string::npos; };
        CSyncJobFromList* job = jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url(name + "/l"),
                                                 m_profile.Url(name + "/r"));
        if (has("busy") || has("ends")) {
            job->m_run_state = NER::RUN_state_analyze_running;
            m_sinks.push_back(std::make_unique<CEndingSink>(job));
            job->SetProgress(m_sinks.back().get());
        }
        if (const size_t at = spec.find("ends"); at != std::string::npos)
            m_endAt[job] = std::stoi(spec.substr(at + 4));
        if (has("file"))
            job->m_options.OnFileChangeAction = NER::KR_AUTO_ANALYZE;
        if (has("timer"))
            job->m_options.OnTimerAction = NER::KR_AUTO_SYNC;
        if (has("start"))
            job->m_options.OnStartAction = NER::KR_AUTO_ANALYZE;
        job->m_options.AutoUnattended = has("unattended");
        job->m_bUnderRunner = has("runner");
        return job;
    }

    static Closing* s_pTest;
    std::map<CSyncJobFromList*, int> m_endAt;
    std::vector<std::unique_ptr<CEndingSink>> m_sinks;
    int m_nSteps = 0;
    KrMainFrmCommon::CloseWaitStep m_oldStep = nullptr;
    NER::ProgramOptions m_oldOptions;
};

Closing* Closing::s_pTest = nullptr;

enum Trigger { kCloseButton, kExitCommand, kCloseMessage, kForcedClose };

TEST_F(Closing, TheCloseLogicByOptionsTriggersJobsAndAnswers) {
    const struct {
        const char* what;
        std::vector<std::string> jobs;
        bool trayOnClose;
        bool warned; // WarnAboutTrayOnClose before
        Trigger trigger;
        bool full;         // start-up left the window full (not forced into the tray or mini window)
        bool disabled;     // a modal dialog is open
        int answer;        // the scripted answer to the question (0: none expected)
        std::vector<std::string> events;
        int steps;         // the wait steps taken
        std::vector<std::string> boxes; // a text each box holds
        bool trayAfter, warnedAfter;
        std::vector<std::string> stops; // "<job> <stop clicks>" of every job after
        std::vector<std::string> logLines;
        std::vector<std::string> noLogLines;
    } cases[] = {
        {"the close button with a job on file change: the tray option switched on, saved, announced",
         {"A:file"}, false, false, kCloseButton, true, false, 0,
         {"Tray Icon from the window"}, 0, {}, true, true, {"A 0"},
         {"Save changed: Tray On Close\n",
          "Tray balloon: Korvelan: Automated jobs cannot run if Korvelan is not running, so Korvelan hides into "
          "System Tray icon when you close it.\nTo change this, uncheck option 'Hide to System Tray when Main "
          "Window is closed.' in Tools -> Programs Options\n"},
         {}},
        {"the close button once announced: into the tray without a balloon",
         {"A:file"}, true, true, kCloseButton, true, false, 0,
         {"Tray Icon from the window"}, 0, {}, true, true, {"A 0"}, {}, {"Tray balloon", "Tray On Close"}},
        {"the close button with the option off but announced before: Exit, no switch-on",
         {"A:timer"}, false, true, kCloseButton, true, false, 0,
         {"Exit", "WM_CLOSE 0", "release", "waited A", "save", "destroy"}, 0, {}, false, true, {"A 0"}, {},
         {"Tray balloon"}},
        {"only unattended, runner-run, start-only or plain jobs: the close button quits",
         {"A:file+unattended", "B:timer+runner", "C:start", "D"}, false, false, kCloseButton, true, false, 0,
         {"Exit", "WM_CLOSE 0", "release", "waited A", "waited B", "waited C", "waited D", "save", "destroy"}, 0,
         {}, false, false, {"A 0", "B 0", "C 0", "D 0"}, {"=== Close App received ===\n", "+++ Stop All Monitoring: Quitting Korvelan\n"},
         {"Tray balloon", "Stop All Jobs"}},
        {"Exit with a job that ends within the wait: no question, the close goes on",
         {"A:ends10"}, false, false, kExitCommand, true, false, 0,
         {"WM_CLOSE 0", "release", "waited A", "save", "destroy"}, 10, {}, false, false, {"A 0"}, {},
         {"Stop All Jobs"}},
        {"Exit with a job that keeps running: the question after 30 waits names it; Cancel keeps it",
         {"A:busy", "B"}, false, false, kExitCommand, true, false, IDCANCEL,
         {"WM_CLOSE 0"}, 30, {"One or more jobs are running now: A.\nDo you want to stop all these jobs?"},
         false, false, {"A 0", "B 0"}, {}, {"Stop All Jobs", "Stop All Monitoring"}},
        {"the question answered OK: every job stopped, then released, saved and closed",
         {"A:busy", "B:ends50", "C"}, false, false, kCloseMessage, true, false, IDOK,
         {"WM_CLOSE 0", "release", "waited A", "waited B", "waited C", "save", "destroy"}, 30,
         {"One or more jobs are running now: A B.\n"}, false, false, {"A 1", "B 1", "C 0"},
         {"+++ Stop All Jobs: Quitting Korvelan\n", "+++ Stop All Monitoring: Quitting Korvelan\n"}, {}},
        {"a job run by another process is not waited for",
         {"A:busy+runner"}, false, false, kCloseMessage, true, false, 0,
         {"WM_CLOSE 0", "release", "waited A", "save", "destroy"}, 0, {}, false, false, {"A 0"}, {}, {}},
        {"a forced close stops every job without waiting or asking",
         {"A:busy", "B"}, false, false, kForcedClose, true, false, 0,
         {"WM_CLOSE 16", "release", "waited A", "waited B", "save", "destroy"}, 0, {}, false, false, {"A 1", "B 0"},
         {"+++ Stop All Jobs: Forced Stop\n"}, {"+++ Stop All Jobs: Quitting Korvelan"}},
        {"a close while a modal dialog is open is swallowed",
         {"A:busy"}, false, false, kExitCommand, true, true, 0,
         {"WM_CLOSE 0"}, 0, {}, false, false, {"A 0"}, {"=== Close App received ===\n"}, {"Stop All"}},
        {"a close when start-up forced the tray or the mini window is swallowed",
         {"A"}, false, false, kCloseMessage, false, false, 0,
         {"WM_CLOSE 0"}, 0, {}, false, false, {"A 0"}, {}, {"Stop All"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KrSettings().DeleteAllJobs();
        m_endAt.clear();
        m_sinks.clear();
        m_nSteps = 0;
        m_frame.m_events.clear();
        m_frame.m_bQuitting = false;
        m_frame.m_bFullWindow = c.full;
        NER::g_bShuttingDown = false;
        for (const std::string& spec : c.jobs)
            Job(spec);
        KrSettings().m_ProgOptions.m_bTrayOnClose = c.trayOnClose;
        KrSettings().m_ProgOptions.m_bWarnAboutTrayOnClose = c.warned;
        std::vector<std::string> boxes;
        AnswerBoxes(boxes, c.answer != 0 ? c.answer : IDCANCEL);
        ::EnableWindow(m_frame.m_hWnd, c.disabled ? FALSE : TRUE);
        m_frame.m_nExitCode = 7;
        const std::string before = m_log.Text();

        BOOL bHandled = TRUE;
        switch (c.trigger) {
        case kCloseButton:
            EXPECT_EQ(0, m_frame.OnTrayClose(WM_SYSCOMMAND, SC_CLOSE | 0x3, 0, bHandled));
            EXPECT_TRUE(bHandled) << "the window is not closed by the system command itself";
            break;
        case kExitCommand:
            m_frame.OnAppExit(0, kExit, nullptr, bHandled);
            break;
        case kCloseMessage:
            ::PostMessageW(m_frame.m_hWnd, WM_CLOSE, 0, 0);
            break;
        case kForcedClose:
            ::PostMessageW(m_frame.m_hWnd, WM_CLOSE, 16, 0);
            break;
        }
        Pump();
        ::EnableWindow(m_frame.m_hWnd, TRUE);

        EXPECT_EQ(c.events, m_frame.m_events);
        EXPECT_EQ(c.steps, m_nSteps);
        ASSERT_EQ(c.boxes.size(), boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            EXPECT_NE(std::string::npos, boxes[i].find(c.boxes[i])) << boxes[i];
        EXPECT_EQ(c.trayAfter, KrSettings().m_ProgOptions.m_bTrayOnClose);
        EXPECT_EQ(c.warnedAfter, KrSettings().m_ProgOptions.m_bWarnAboutTrayOnClose);
        std::vector<std::string> stops;
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i) {
            const CSyncJobFromList* pJob = KrSettings().GetJobAt(i);
            stops.push_back(Utf8(pJob->m_options.Name) + " " + std::to_string(pJob->m_nStopClicks.load()));
        }
        EXPECT_EQ(c.stops, stops);
        const bool bClosed = !c.events.empty() && c.events.back() == "destroy";
        EXPECT_EQ(bClosed, NER::g_bShuttingDown.load()) << "shutting down exactly when the close goes ahead";
        EXPECT_EQ(c.trigger == kCloseButton ? 0 : 7, m_frame.m_nExitCode) << "the close button's exit code";
        const std::string log = m_log.Text().substr(before.size());
        for (const std::string& line : c.logLines)
            EXPECT_EQ(1u, CountOf(log, line)) << line << " in:\n" << log;
        for (const std::string& text : c.noLogLines)
            EXPECT_EQ(std::string::npos, log.find(text)) << text << " in:\n" << log;
        for (auto& [pJob, nAt] : m_endAt)
            pJob->m_run_state = NER::RUN_state_analyze_done;
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            KrSettings().GetJobAt(i)->m_run_state = NER::RUN_state_not_analyzed;
    }
}

TEST_F(Closing, OtherSystemCommandsAreLeftToTheWindow) {
    Job("A:file");
    for (WPARAM cmd : {WPARAM(0xF020) /* minimise */, WPARAM(0xF010) /* move */, WPARAM(0xF100) /* key menu */}) {
        BOOL bHandled = TRUE;
        EXPECT_EQ(0, m_frame.OnTrayClose(WM_SYSCOMMAND, cmd, 0, bHandled));
        EXPECT_FALSE(bHandled) << cmd;
    }
    Pump();
    EXPECT_EQ(std::vector<std::string>{}, m_frame.m_events);
    EXPECT_FALSE(KrSettings().m_ProgOptions.m_bTrayOnClose);
}

TEST_F(Closing, TheCloseButtonWhileShuttingDownSwitchesNothingOn) {
    Job("A:file");
    NER::g_bShuttingDown = true;
    BOOL bHandled = TRUE;
    m_frame.OnTrayClose(WM_SYSCOMMAND, SC_CLOSE, 0, bHandled);
    NER::g_bShuttingDown = false;
    m_frame.m_bQuitting = true; // the Exit it posts goes no further here
    Pump();
    EXPECT_EQ((std::vector<std::string>{"Exit", "WM_CLOSE 0"}), m_frame.m_events);
    EXPECT_FALSE(KrSettings().m_ProgOptions.m_bTrayOnClose);
    EXPECT_FALSE(KrSettings().m_ProgOptions.m_bWarnAboutTrayOnClose);
}

TEST_F(Closing, ACloseThatArrivesWhileTheCloseReleasesAndWaitsIsSwallowed) {
    // Without running jobs and in a forced close nobody answers the question, yet the close goes
    // ahead all the same; a WM_CLOSE dispatched meanwhile must not run the release, the wait and
    // the save again and destroy the window under the close in progress.
    for (WPARAM wp : {WPARAM(0), WPARAM(16)}) {
        SCOPED_TRACE(wp);
        m_frame.m_events.clear();
        m_frame.m_bQuitting = false;
        m_frame.m_nNested = 0;
        m_frame.m_bCloseWhileReleasing = true;
        ::PostMessageW(m_frame.m_hWnd, WM_CLOSE, wp, 0);
        Pump();
        EXPECT_EQ((std::vector<std::string>{"WM_CLOSE " + std::to_string(wp), "release", "WM_CLOSE 0", "save",
                                            "destroy"}),
                  m_frame.m_events);
    }
}

TEST_F(Closing, TheDebugEntriesImitateTheEndOfTheSessionSleepAndResume) {
    const struct {
        WORD id;
        std::vector<std::string> events;
        std::vector<std::string> logLines;
    } cases[] = {
        {32309, {"save", "logoff query"},
         {"Command: Help -> Shuwdown Sim\n", "CMainFrame::OnQueryEndSession\n"}},
        {32310, {"sleep"}, {"Command: Help -> Sleep Sim\n", "=== OnPowerSleep: SUSPEND translate: got code 4 ===\n"}},
        {32308, {"wake"}, {"Command: Help -> Resume Sim\n", "=== OnPowerSleep: RESUME: got code 7 ===\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        m_frame.m_events.clear();
        const std::string before = m_log.Text();
        BOOL bHandled = TRUE;
        switch (c.id) {
        case 32309:
            EXPECT_EQ(0, m_frame.OnShutdownSim(0, c.id, nullptr, bHandled));
            break;
        case 32310:
            EXPECT_EQ(0, m_frame.OnSleepSim(0, c.id, nullptr, bHandled));
            break;
        default:
            EXPECT_EQ(0, m_frame.OnResumeSim(0, c.id, nullptr, bHandled));
            break;
        }
        EXPECT_EQ(c.events, m_frame.m_events);
        EXPECT_FALSE(NER::g_bKrSessionQuerySeen) << "the end of the session handled";
        const std::string log = m_log.Text().substr(before.size());
        for (const std::string& line : c.logLines)
            EXPECT_EQ(1u, CountOf(log, line)) << line << " in:\n" << log;
    }
}

TEST(ClosingCrash, CrashSimReachesTheCrashHandling) {
    crashtest::ExpectCrashHandled([] {
        korvelantest::CMainFrmStandIn frame;
        BOOL bHandled = TRUE;
        frame.OnCrashSim(0, 32304, nullptr, bHandled);
    });
}

// The real main frame under the platform's power events, delivered from a thread of their own
// as the watcher does while the frame's thread runs its loop: its message map hands each to
// the shared handlers, the shutdown's query is answered yes, and the hooks the program has not
// filled yet are noted.
class ClosingFrame : public korvelantest::FrameTest {
protected:
    void TearDown() override {
        FrameTest::TearDown();
        NER::g_bKrSessionQuerySeen = false;
        NER::g_bShuttingDown = false;
    }
    bool Deliver(NER::NerPowerEvent event) {
        std::atomic<bool> done{false};
        bool result = false;
        std::thread t([&] {
            result = NER::gui::NerGuiDeliverPowerEvent(event);
            done = true;
        });
        while (!done) {
            Pump();
            std::this_thread::yield();
        }
        t.join();
        return result;
    }
    testutil::MainLogFile m_mainLog;
};

TEST_F(ClosingFrame, ThePlatformsPowerEventsReachTheSharedHandlers) {
    AddJob("A");
    Start();
    const struct {
        NER::NerPowerEvent event;
        std::vector<std::string> lines;
    } cases[] = {
        {NER::NerPowerEvent::GoingToSleep,
         {"=== OnPowerSleep: SUSPEND translate: got code 4 ===\n",
          "=== SleepWatcher: KrOnSleep received: Stopping ALL jobs ===\n", "+++ Wait Jobs\n",
          "=== SleepWatcher: KrOnSleep: WENT TO SLEEP ===\n"}},
        {NER::NerPowerEvent::Resumed,
         {"=== OnPowerSleep: RESUME: got code 18 ===\n",
          "=== SleepWatcher: Received KrOnWakeup: Reset Sleep Mode, as we are AWAKE now\n",
          "=== OnPowerSleep: RESUME: got code 7 ===\n",
          "=== SleepWatcher: Received KrOnWakeup: we are not in Sleep Mode already, SKIP\n"}},
        {NER::NerPowerEvent::ShuttingDown,
         {"CMainFrame::OnQueryEndSession\n", "=== KrOnLogoff: running On Logoff seqeunce ===\n",
          "=== OnEndSession: SHUTDOWN COMPLETE ===\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event));
        const std::string before = m_mainLog.Text();
        EXPECT_TRUE(Deliver(c.event)) << "nothing refuses the end of the session";
        const std::string log = m_mainLog.Text().substr(before.size());
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = log.find(line, at);
            EXPECT_NE(std::string::npos, found) << line << " in order in:\n" << log;
            at = found == std::string::npos ? at : found;
        }
    }
    EXPECT_FALSE(NER::g_bKrSessionQuerySeen);
    EXPECT_TRUE(NER::g_bShuttingDown.load()) << "the end of the session ends the program";
}

} // namespace
