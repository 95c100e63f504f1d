// The runner's hidden main frame on the headless display and its virtual clock: the tray
// icon's tooltip as job states come from worker threads, the 30-second stay of finished jobs,
// the tray menu as the icon's right click opens it, the close sequence's rows (the user's close
// allowed or refused, the runner's own close always), the no-tray-host log line, and the runner
// step on the frame's own timer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvelan/tests/support/menu_dump.h"
#include "kr-runner/runner/job-runners.h"
#include "kr-runner/runner/main-frame.h"
#include "kr-runner/runner/progress-popup.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/crash_test_util.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/shared-run-state.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace {

using jobstest::Utf8;
using jobstest::W;

// Drives the runner's main frame by the messages that a user, a worker thread or the session would
// cause, then compares the docked icon's title, the recorded message boxes, the job list and the
// log. Posted messages wait until the test pumps and time stands until it advances the clock, so
// the order of these calls is part of what is tested. The job list and the mode and shutdown flags
// are process-wide: SetUp resets them, and tests that loop over cases clear what the previous case
// left. The frame's boxes go to recording callbacks, so no test blocks on an answer.
constexpr const char16_t* kUserKey = u"Software\\Nerin Systems\\Korvelan";

// One message box as a callback of MakeFrame received it; timed tells which of the two callbacks
// that was.
struct BoxSeen {
    std::string text;
    UINT type;
    bool timed;
};

class RunnerMainFrame : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        NER::gui::test::GuiTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        KrRegisterBuiltInStrings();
        NER::KrRegMsgs();
        NER::KrSettings().DeleteAllJobs();
        NER::KrResetRunnerSteps();
        NER::g_bShowProgressMiniWindow = false;
        NER::g_bAllowUserToExit = true;
        NER::g_bRunnerCentralServerMode = false;
        NER::g_bShuttingDown = false;
        // Deleted here and again in TearDown, so a test that stops halfway cannot leave the debug
        // menu on for the next one.
        NER::NerRegDeleteValue(HKEY_CURRENT_USER, kUserKey, u"EnableDebugMenu");
    }
    void TearDown() override {
        // The frame goes first, while the jobs and file systems it works with still exist; the
        // pump then delivers what its destruction left in the queue.
        m_frame.reset();
        Pump();
        NER::KrSettings().DeleteAllJobs();
        // A completed close leaves this flag set, as the close tests check, so it is cleared for
        // the next test.
        NER::g_bShuttingDown = false;
        NER::g_bKrMainFrameClosing.store(false);
        NER::NerRegDeleteValue(HKEY_CURRENT_USER, kUserKey, u"EnableDebugMenu");
        NER::KrFileSysDone();
        NER::gui::test::GuiTest::TearDown();
    }

    // The frame as the program makes it, its boxes recorded (and its popup made by maker).
    void MakeFrame(NER::CKrRunnerMainFrame::PopupMaker maker = nullptr) {
        NER::KrRunnerFrameBoxes boxes;
        // The answer is read when the box opens, not when the frame is made, so a test may change
        // m_answer at any point before the message that asks.
        boxes.plain = [this](HWND, const CStringW& s, UINT t) {
            m_boxes.push_back({Utf8(s), t, false});
            return m_answer;
        };
        boxes.timed = [this](HWND, const CStringW& s, UINT t) {
            m_boxes.push_back({Utf8(s), t, true});
            return IDOK;
        };
        // The new frame is built before the assignment destroys an old one. Tests that make
        // several frames therefore reset m_frame between them, so that two never share the tray.
        m_frame = std::make_unique<NER::CKrRunnerMainFrame>(boxes);
        if (maker)
            m_frame->SetPopupMaker(maker);
        // The maker has to be in place before this point: the popup already exists when MakeFrame
        // returns.
        CStringW sErr;
        ASSERT_TRUE(m_frame->CreateFrame(sErr)) << Utf8(sErr);
        // Kept apart from the frame object so that tests can still ask IsWindow about the handle
        // after the window has closed.
        m_hWnd = m_frame->m_hWnd;
        Pump();
    }
    // The tip the tray shows: the docked icon's title.
    std::string DockedTip() {
        std::vector<NER::gui::NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
        // Anything but exactly one icon gives a text such as "<0 icons>", which fails a comparison
        // with a readable message instead of indexing an empty list.
        if (docked.size() != 1)
            return "<" + std::to_string(docked.size()) + " icons>";
        NER::gui::CNerHeadlessBackend::Surface s;
        m_backend.GetSurface(docked[0], s);
        return Utf8(CStringW(s.title.c_str()));
    }
    void Advance(uint64_t ms) {
        // Moving the clock makes timers due; the pump lets their messages reach the frame.
        m_backend.AdvanceClock(ms);
        Pump();
    }
    // The job's state set on a thread of its own, as a job's worker sets it.
    void SetStateFromWorker(CSyncJobFromList* pJob, int32_t state) {
        // The join makes sure the state is set before the pump, so the notices that the worker
        // thread caused are handled here, on the frame's thread, before the caller looks at the
        // tooltip.
        std::thread worker([pJob, state] { NER::KrSettings().SetJobRunState(pJob, state, 0); });
        worker.join();
        Pump();
    }
    // Dispatches until nothing waits; whether the thread's loop was told to end on the way.
    bool PumpSeeingQuit() {
        bool bQuit = false;
        MSG msg;
        // The count bounds the loop, so a message that keeps posting itself cannot hang the test.
        for (int n = 0; n < 10000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            if (msg.message == WM_QUIT) {
                // WM_QUIT is noted and not dispatched, and the loop goes on, so messages behind it
                // are still delivered and no quit is left for the next case.
                bQuit = true;
                continue;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        return bQuit;
    }
    std::string Line(CSyncJobFromList* pJob, int32_t state) {
        // Asks the job itself for the state's wording, so the expected tooltip follows the
        // language strings rather than a copy of them. The state is passed in, and need not be the
        // job's current one.
        return Utf8(pJob->m_options.Name) + " " + Utf8(pJob->GetRunStateText(state));
    }
    // What the tray icon's right click opens, read as the popup opens; the popup is ended at once.
    std::vector<std::string> TrayMenu() {
        korvelantest::PopupSeen seen;
        seen.owner = m_hWnd;
        // The hook procedure is a plain function without a context argument, so it finds its
        // record through this pointer, which is set before the hook is installed.
        korvelantest::CurrentPopup() = &seen;
        HHOOK hook =
            ::SetWindowsHookExW(WH_CALLWNDPROC, &korvelantest::SeePopup, nullptr, ::NerPlatformThreadId());
        EXPECT_NE(nullptr, hook);
        ::SendMessageW(m_hWnd, NER::KrRegMsgs().m_uTray, NER::kKrRunnerTrayIconId, WM_RBUTTONUP);
        ::UnhookWindowsHookEx(hook);
        // The record lives on this function's stack, so the pointer is cleared, after the hook is
        // gone, before the record is.
        korvelantest::CurrentPopup() = nullptr;
        EXPECT_EQ(1, seen.shown) << "one popup opened";
        return seen.dump;
    }

    // Declared ahead of the log and the frame, hence built before them and destroyed after them.
    jobstest::Profile m_profile{"kr-runner-frame"};
    testutil::MainLogFile m_log;
    std::unique_ptr<NER::CKrRunnerMainFrame> m_frame;
    HWND m_hWnd = nullptr;
    std::vector<BoxSeen> m_boxes;
    // What a plain box answers.
    int m_answer = IDOK;
};

TEST_F(RunnerMainFrame, TheHiddenFrameDocksItsIconWithTheRunnersTitleInEachMode) {
    struct Case {
        bool bCentral;
        const char* tip;
    } cases[] = {{false, "(Korvelan Runner)"}, {true, "(Korvelan CC Runner)"}};
    for (const Case& c : cases) {
        // Set before the frame is made, so that the frame starts in the mode whose title is
        // expected.
        NER::g_bRunnerCentralServerMode = c.bCentral;
        m_backend.SetSystemTray(true);
        MakeFrame();
        EXPECT_FALSE(::IsWindowVisible(m_hWnd)) << "the frame is never shown";
        EXPECT_TRUE(m_frame->HasTrayIcon());
        EXPECT_EQ(c.tip, DockedTip());
        // The runner's own icon, green, told apart in the tray from the main program's blue one.
        std::vector<NER::gui::NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
        ASSERT_EQ(1u, docked.size());
        Pump();
        NER::gui::NerSurfacePixels px;
        ASSERT_TRUE(NER::gui::NerGuiGetSurfacePixels(docked[0], px));
        int green = 0, blue = 0;
        {
            // Held for the whole scan, because the loop reads the surface's pixel memory directly.
            NER::gui::NerSurfacePixelsLock hold;
            for (int y = 0; y < px.height; ++y)
                for (int x = 0; x < px.width; ++x) {
                    // Four bytes a pixel in the order blue, green, red. Rows are stride bytes
                    // apart, which may be more than four times the width.
                    const uint8_t* p = px.data + static_cast<size_t>(y) * px.stride + x * 4;
                    const int b = p[0], g = p[1], r = p[2];
                    // Adds 1 when green leads both other channels by more than 40. Red 20, green
                    // 160, blue 60 counts, as 160 exceeds 60 and 100; greys and white count for
                    // neither colour.
                    green += g > r + 40 && g > b + 40;
                    blue += b > r + 40 && b > g + 40;
                }
        }
        // The added 10 makes an empty icon fail: without blue pixels at least 11 green ones are
        // needed, with 5 blue ones at least 31.
        EXPECT_GT(green, 4 * blue + 10) << green << " green, " << blue << " blue";
        m_frame.reset();
        Pump();
        EXPECT_EQ(0u, m_backend.GetDockedTrayIcons().size()) << "the icon goes with the frame";
    }
}

TEST_F(RunnerMainFrame, TooltipLinesFollowStatesFromWorkerThreadsAndFinishedJobsStayThirtySeconds) {
    m_backend.SetSystemTray(true);
    MakeFrame();
    CSyncJobFromList* pDocs = jobstest::AddJob(NER::KrSettings(), u"Docs");
    CSyncJobFromList* pMusic = jobstest::AddJob(NER::KrSettings(), u"Music");

    // Not busy and not listed: no line.
    SetStateFromWorker(pMusic, RUN_state_not_analyzed);
    EXPECT_EQ("(Korvelan Runner)", DockedTip());

    SetStateFromWorker(pDocs, RUN_state_analyze_running);
    EXPECT_EQ("(Korvelan Runner)\n" + Line(pDocs, RUN_state_analyze_running), DockedTip());
    SetStateFromWorker(pMusic, RUN_state_sync_running);
    // Both jobs are busy now, so each has a line below the title, Docs before Music.
    EXPECT_EQ("(Korvelan Runner)\n" + Line(pDocs, RUN_state_analyze_running) + "\n" +
                  Line(pMusic, RUN_state_sync_running),
              DockedTip());

    // The analysis ends: the line shows it, and stays 30 seconds of the clock; the step removes it.
    SetStateFromWorker(pDocs, RUN_state_analyze_done);
    const std::string sDocsDone = Line(pDocs, RUN_state_analyze_done);
    const std::string sMusicLine = Line(pMusic, RUN_state_sync_running);
    // The advances add up to 29000, 30000 and 30001 ms: the line is still there at exactly thirty
    // seconds and gone one millisecond later. Music is still running, so its line stays
    // throughout.
    struct Step {
        uint64_t advance;
        bool docsStays;
    } steps[] = {{29000, true}, {1000, true}, {1, false}};
    for (const Step& s : steps) {
        // Moved without the pumping helper: the expiry is called by hand on the next line, which
        // ties each check to an exact time rather than to the frame's own step.
        m_backend.AdvanceClock(s.advance);
        m_frame->ExpireTooltipJobs(0);
        const std::string want = s.docsStays ? "(Korvelan Runner)\n" + sDocsDone + "\n" + sMusicLine
                                             : "(Korvelan Runner)\n" + sMusicLine;
        EXPECT_EQ(want, DockedTip()) << "after " << s.advance << " ms more";
    }
}

TEST_F(RunnerMainFrame, TheIconAnimatesWhileTheStepSeesABusyJobAndIdlesAfter) {
    m_backend.SetSystemTray(true);
    MakeFrame();
    // The step and the job notices both report the busy state: the count stays 0 or 1.
    m_frame->SetBusy(true);
    m_frame->SetBusy(true);
    CSyncJobFromList* pDocs = jobstest::AddJob(NER::KrSettings(), u"Docs");
    SetStateFromWorker(pDocs, RUN_state_analyze_running);
    // Three reports of busy, two direct and one from the job's notice, still make 1.
    EXPECT_EQ(1, m_frame->m_nBusy);
    EXPECT_TRUE(m_frame->IsTrayAnimating());
    // One idle report is enough to undo them all, though the job's own state is still running:
    // SetBusy sets a state and does not count calls.
    m_frame->SetBusy(false);
    EXPECT_EQ(0, m_frame->m_nBusy);
    EXPECT_FALSE(m_frame->IsTrayAnimating());
}

TEST_F(RunnerMainFrame, TheTrayMenuHoldsAboutAndExitAndTheSimulationsOnlyWithTheDebugValue) {
    const std::vector<std::string> plain = {"32301|About...||220|", "-", "57665|Exit|Alt+X||"};
    const std::vector<std::string> debug = {
        "32301|About...||220|", "-", "32304|Crash Sim|||", "32309|Shuwdown Sim|||", "32310|Sleep Sim|||",
        "32308|Resume Sim|||",  "-", "57665|Exit|Alt+X||"};
    // A stored 0 acts like an absent value and 7 acts like 1, so the test is for nonzero, not for
    // one particular number.
    struct Case {
        int value; // -1: absent
        const std::vector<std::string>* menu;
    } cases[] = {{-1, &plain}, {0, &plain}, {1, &debug}, {7, &debug}};
    m_backend.SetSystemTray(true);
    MakeFrame();
    // The frame is older than each of these changes, so the value has to be read when the menu
    // opens and not once at creation.
    for (const Case& c : cases) {
        if (c.value < 0)
            NER::NerRegDeleteValue(HKEY_CURRENT_USER, kUserKey, u"EnableDebugMenu");
        else
            NER::NerRegWriteDword(static_cast<DWORD>(c.value), HKEY_CURRENT_USER, kUserKey,
                                  u"EnableDebugMenu");
        // Opened twice: each opening builds the entries anew, none doubled.
        EXPECT_EQ(*c.menu, TrayMenu()) << "EnableDebugMenu " << c.value;
        EXPECT_EQ(*c.menu, TrayMenu()) << "EnableDebugMenu " << c.value << ", again";
    }
}

TEST_F(RunnerMainFrame, TheCloseSequenceRefusesTheUserOnlyWhenNotAllowed) {
    // WM_CLOSE carries its reason in wParam: 0 is the user's close and obeys the permission, while
    // the shutdown signal's reason passes even where the user may not exit. The row with SC_CLOSE
    // | 3 is there because Windows uses the low four bits of a WM_SYSCOMMAND wParam itself: 0xF063
    // has to be masked with 0xFFF0 to be recognised as 0xF060.
    struct Row {
        const char* what;
        bool bUserMayExit;
        UINT msg;
        WPARAM wParam;
        bool bCloses;
    } rows[] = {
        {"Exit, allowed", true, WM_COMMAND, NER::KR_RUNNER_CMD_EXIT, true},
        {"system close, allowed", true, WM_SYSCOMMAND, SC_CLOSE, true},
        {"Exit, refused", false, WM_COMMAND, NER::KR_RUNNER_CMD_EXIT, false},
        {"system close, refused", false, WM_SYSCOMMAND, SC_CLOSE | 3, false},
        {"a close by the user's means, refused", false, WM_CLOSE, 0, false},
        {"the runner's own close", false, WM_CLOSE, NER::kKrCloseByShutdownSignal, true},
    };
    m_backend.SetSystemTray(true);
    for (const Row& r : rows) {
        NER::g_bAllowUserToExit = r.bUserMayExit;
        NER::g_bShuttingDown = false;
        m_boxes.clear();
        CSyncJobFromList* pJob = jobstest::AddJob(NER::KrSettings(), u"Docs");
        ASSERT_NE(nullptr, pJob);
        MakeFrame();
        // The log goes on across the rows, so a row is judged by how many lines it adds.
        const size_t closesBefore = testutil::CountOf(m_log.Text(), "=== Close App received ===");
        ::PostMessageW(m_hWnd, r.msg, r.wParam, 0);
        const bool bQuit = PumpSeeingQuit();
        const std::string log = m_log.Text();
        // The line is written on receipt of the request, so a refused close adds one as well.
        EXPECT_EQ(closesBefore + 1, testutil::CountOf(log, "=== Close App received ===")) << r.what;
        EXPECT_EQ(!r.bCloses, ::IsWindow(m_hWnd) != FALSE) << r.what;
        if (r.bCloses) {
            EXPECT_TRUE(m_boxes.empty()) << r.what;
            EXPECT_TRUE(NER::g_bShuttingDown.load()) << r.what;
            EXPECT_EQ(0, NER::KrSettings().GetJobCount()) << r.what << ": the jobs are dropped";
            EXPECT_EQ(0u, m_backend.GetDockedTrayIcons().size()) << r.what << ": the icon is removed";
            // Cut at the last close, because earlier rows logged the same lines. The helper's
            // empty result means that all of them were found in this order.
            EXPECT_EQ("", testutil::FirstNotInOrder(
                              log.substr(log.rfind("=== Close App received ===")),
                              {"=== Close App received ===", "+++ Wait Jobs", "--- Wait Jobs"}))
                << r.what;
            EXPECT_TRUE(bQuit) << r.what << ": the loop ends";
        } else {
            EXPECT_FALSE(bQuit) << r.what;
            ASSERT_EQ(1u, m_boxes.size()) << r.what;
            EXPECT_EQ("You cannot Close Korvelan Runner, not allowed by Administrator", m_boxes[0].text);
            EXPECT_EQ(static_cast<UINT>(MB_ICONWARNING), m_boxes[0].type);
            EXPECT_FALSE(m_boxes[0].timed);
            EXPECT_FALSE(m_frame->IsClosing()) << r.what;
            EXPECT_EQ(1, NER::KrSettings().GetJobCount()) << r.what << ": everything goes on";
        }
        m_frame.reset();
        // Takes out a quit message that destroying the frame may have left, which the next row
        // would otherwise count as its own.
        PumpSeeingQuit();
        // A refused row still has its job; without this the next row would start with two and its
        // count of 1 would fail.
        NER::KrSettings().DeleteAllJobs();
    }
}

// A listener that closes the frame again while the close sequence drops the jobs.
class CloseAgainOnRemoval : public IJobStorageListener {
public:
    explicit CloseAgainOnRemoval(HWND hWnd) : m_hWnd(hWnd) {}
    void OnJobCreated(CSyncJobFromList*) override {}
    void OnJobStateChanged(CSyncJobFromList*) override {}
    void OnJobProgressChanged(CSyncJobFromList*, int32_t, const CStringW&) override {}
    void OnJobChanged(CSyncJobFromList*, const CSyncJob&) override {}
    void OnJobRemoved(CSyncJobFromList*) override {
        ::SendMessageW(m_hWnd, WM_CLOSE, NER::kKrCloseByShutdownSignal, 0);
        // Reached after SendMessageW has returned. That call runs the window procedure directly,
        // so the second close is handled inside the first one's removal of the job, and a count of
        // 1 shows that it came back without removing jobs again.
        ++m_nSent;
    }
    void OnJobRenamed(const CStringW&, const CStringW&) override {}
    void OnJobMoved(int32_t, int32_t) override {}
    HWND m_hWnd;
    int m_nSent = 0;
};

TEST_F(RunnerMainFrame, ASecondCloseDuringTheCloseSequenceDoesNothing) {
    m_backend.SetSystemTray(true);
    // One job is enough: its removal during the close is what triggers the second close.
    ASSERT_NE(nullptr, jobstest::AddJob(NER::KrSettings(), u"Docs"));
    MakeFrame();
    CloseAgainOnRemoval again(m_hWnd);
    NER::KrSettings().AddListener(&again);
    ::PostMessageW(m_hWnd, WM_CLOSE, NER::kKrCloseByShutdownSignal, 0);
    Pump();
    // The listener is a local object, so it is taken off the list before it goes out of scope;
    // TearDown deletes jobs later and would notify it.
    NER::KrSettings().RemoveListener(&again);
    const std::string log = m_log.Text();
    EXPECT_EQ(1, again.m_nSent);
    // Both requests are logged on arrival, though just the first goes on to wait for the jobs and
    // drop them.
    EXPECT_EQ(2u, testutil::CountOf(log, "=== Close App received ==="))
        << "the second close came in the sequence";
    EXPECT_EQ(1u, testutil::CountOf(log, "+++ Wait Jobs")) << "the jobs are waited for once";
    EXPECT_FALSE(::IsWindow(m_hWnd));
}

TEST_F(RunnerMainFrame, WithoutATrayHostTheRunnerLogsOnceAndRunsOnUntilOneComes) {
    // No tray was switched on before this, so the frame has to come up without a host.
    MakeFrame();
    EXPECT_FALSE(m_frame->HasTrayIcon());
    const char* kNoTray = "no tray host runs, so the runner has no tray icon and runs on hidden";
    EXPECT_EQ(1u, testutil::CountOf(m_log.Text(), kNoTray));
    // Another tray notice without a host: nothing docks and nothing more is logged.
    ::SendMessageW(m_hWnd, NER::KrRegMsgs().m_uTaskbarCreated, 0, 0);
    EXPECT_FALSE(m_frame->HasTrayIcon());
    EXPECT_EQ(1u, testutil::CountOf(m_log.Text(), kNoTray));
    // A tray host comes: the icon docks with the runner's tip.
    m_backend.SetSystemTray(true);
    // The test sends no taskbar message this time: the frame learns of the new host from what the
    // pump delivers.
    Pump();
    EXPECT_TRUE(m_frame->HasTrayIcon());
    EXPECT_EQ("(Korvelan Runner)", DockedTip());
    EXPECT_EQ(1u, testutil::CountOf(m_log.Text(), kNoTray));
}

TEST_F(RunnerMainFrame, TheStepRunsOnTheFramesTimerAndTheShutdownSignalClosesIt) {
    m_backend.SetSystemTray(true);
    MakeFrame();
    CSyncJobFromList* pJob = jobstest::AddJob(NER::KrSettings(), u"Docs");
    ASSERT_NE(nullptr, pJob);
    // A busy job seen by the first step, 3 seconds after the frame was made, animates the icon.
    pJob->m_run_state = RUN_state_analyze_running;
    // The state above was written straight to the field, without SetJobRunState, so no notice went
    // out and the timer's step is the one way the frame can learn of the busy job.
    Advance(2999);
    EXPECT_FALSE(m_frame->IsTrayAnimating()) << "no step before 3 s";
    Advance(1);
    EXPECT_TRUE(m_frame->IsTrayAnimating());
    pJob->m_run_state = RUN_state_analyze_done;
    // The next step comes after AutoJobQuantSec, at least one second.
    const uint32_t period = NER::KrRunnerStepPeriodMs(NER::KrSettings());
    Advance(period);
    EXPECT_FALSE(m_frame->IsTrayAnimating());

    // The shutdown signal: the next step closes the frame, also where the user may not.
    NER::g_bAllowUserToExit = false;
    NER::KrSharedCounter signal(NER::KrShutDownSignalName());
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(NER::KrRaiseShutDownSignal(signal, e, t)) << Utf8(t);
    // Raising the signal closes nothing by itself; the close comes from the step that this advance
    // makes due.
    Advance(period);
    EXPECT_FALSE(::IsWindow(m_hWnd));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_NE(std::string::npos, m_log.Text().find("=== Kr-Runner MainFrame got ShutDown signal via mutex"));
}

} // namespace

namespace {

// A popup that counts what it is told and says when it goes.
class CountingPopup : public IKrRunnerPopup {
public:
    explicit CountingPopup(bool& gone) : m_gone(gone) {}
    ~CountingPopup() override { m_gone = true; }
    void OnJobChanged(CSyncJobFromList*) override { ++m_nChanged; }
    void OnJobProgress(CSyncJobFromList*, int, const CStringW&) override {}
    // Refers to a variable of the test, which is still readable after the popup has been deleted.
    bool& m_gone;
    int m_nChanged = 0;
};

TEST_F(RunnerMainFrame, ThePopupIsMadeOverTheFrameOnlyWhenItIsShownAndGoesWithTheClose) {
    for (const bool bShown : {false, true}) {
        NER::g_bShowProgressMiniWindow = bShown;
        bool gone = false;
        HWND owner = nullptr;
        int made = 0;
        MakeFrame([&](HWND hFrame) -> IKrRunnerPopup* {
            ++made;
            owner = hFrame;
            // The frame takes over this pointer. The test deletes nothing itself, so gone turns
            // true just when the frame lets the popup go.
            return new CountingPopup(gone);
        });
        EXPECT_EQ(bShown ? 1 : 0, made) << "shown " << bShown;
        if (bShown) {
            EXPECT_EQ(m_hWnd, owner) << "the frame owns the popup";
            ASSERT_NE(nullptr, m_frame->Popup());
        } else {
            EXPECT_EQ(nullptr, m_frame->Popup());
        }
        ::SendMessageW(m_hWnd, WM_CLOSE, NER::kKrCloseByShutdownSignal, 0);
        EXPECT_FALSE(::IsWindow(m_hWnd));
        // In the pass without a popup nothing was made, so gone has to stay false there.
        EXPECT_EQ(bShown, gone) << "the close lets the popup go";
        EXPECT_EQ(nullptr, m_frame->Popup());
        // The maker refers to this pass's local variables, so the frame that was given it goes
        // before they do.
        m_frame.reset();
        Pump();
    }
}

TEST_F(RunnerMainFrame, TheDebugEntriesRunTheCommonSleepWakeAndLogoffHandlers) {
    m_backend.SetSystemTray(true);
    // Exit is forbidden throughout, so the last row also shows that the session's end does not
    // need the user's permission.
    NER::g_bAllowUserToExit = false;
    ASSERT_NE(nullptr, jobstest::AddJob(NER::KrSettings(), u"Docs"));
    MakeFrame();
    // The rows share one frame and depend on their order: the first puts the runner to sleep, the
    // second wakes it, and the last destroys the window.
    struct Row {
        WORD command;
        std::vector<std::string> lines;
        bool bSleeping;
        bool bWindowAfter;
    } rows[] = {
        {NER::KR_RUNNER_CMD_SLEEP_SIM,
         {"Command: Help -> Sleep Sim", "=== OnPowerSleep: SUSPEND translate: got code 4 ===",
          "=== SleepWatcher: KrOnSleep received: Stopping ALL jobs ===", "+++ Wait Jobs", "--- Wait Jobs",
          "=== SleepWatcher: KrOnSleep: WENT TO SLEEP ==="},
         true,
         true},
        {NER::KR_RUNNER_CMD_RESUME_SIM,
         {"Command: Help -> Resume Sim", "=== OnPowerSleep: RESUME: got code 7 ===",
          "=== SleepWatcher: Received KrOnWakeup: Reset Sleep Mode, as we are AWAKE now"},
         false,
         true},
        // The session ends: the jobs stop and the runner closes, also where the user may not.
        {NER::KR_RUNNER_CMD_SHUTDOWN_SIM,
         {"Command: Help -> Shuwdown Sim", "CMainFrame::OnQueryEndSession",
          "=== Kr-Runner: the session ends: stopping the jobs ===", "+++ Wait Jobs", "--- Wait Jobs",
          "=== Close App received ==="},
         false,
         false},
    };
    for (const Row& r : rows) {
        // Each row looks at the log from this offset on, since the wait lines of the sleep row
        // appear again in the shutdown row.
        const size_t from = m_log.Text().size();
        ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(r.command, 0), 0);
        Pump();
        const std::string log = m_log.Text().substr(from);
        EXPECT_EQ("", testutil::FirstNotInOrder(log, r.lines)) << r.command << "\n" << log;
        EXPECT_EQ(r.bSleeping, NER::g_bSleeping.load()) << r.command;
        EXPECT_EQ(r.bWindowAfter, ::IsWindow(m_hWnd) != FALSE) << r.command;
    }
    EXPECT_TRUE(m_boxes.empty()) << "no refusal: the session's end is the runner's own close";
    // SetUp does not reset this flag, so it is cleared here in case the resume row did not.
    NER::g_bSleeping = false;
}

// The menu's Crash Sim takes a real crash's path: on the frame's guarded thread the handlers
// write the crash text and the signal ends the runner.
TEST_F(RunnerMainFrame, CrashSimReachesTheCrashHandling) {
    m_backend.SetSystemTray(true);
    // The frame is made inside the callable, so its creation, the posted command and the pump that
    // dispatches it all run under the crash helper.
    crashtest::ExpectCrashHandled([this] {
        MakeFrame();
        ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(NER::KR_RUNNER_CMD_CRASH_SIM, 0), 0);
        Pump();
    });
}

// A user's close while a job runs asks first: no keeps the runner and the job going, yes stops
// it and quits. The runner's own close never asks.
TEST_F(RunnerMainFrame, QuittingWhileAJobRunsAsksFirst) {
    // A wParam of 0 selects the runner's own close by WM_CLOSE; other values are sent as a menu
    // command. That last row has IDNO as its answer, so a question asked there by mistake would
    // keep the runner open and fail the row.
    struct Row {
        const char* what;
        WPARAM wParam;
        int answer;
        bool bAsks, bCloses;
    } rows[] = {
        {"Exit answered no", NER::KR_RUNNER_CMD_EXIT, IDNO, true, false},
        {"Exit answered yes", NER::KR_RUNNER_CMD_EXIT, IDYES, true, true},
        {"the runner's own close", 0, IDNO, false, true},
    };
    m_backend.SetSystemTray(true);
    NER::g_bAllowUserToExit = true;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        NER::g_bShuttingDown = false;
        m_boxes.clear();
        m_answer = r.answer;
        CSyncJobFromList* pJob = jobstest::AddJob(NER::KrSettings(), u"Docs");
        ASSERT_NE(nullptr, pJob);
        // Just the state is set, with no worker behind it, which is enough for IsBusy and so for
        // the question.
        NER::KrSettings().SetJobRunState(pJob, RUN_state_sync_running, RUN_result_null);
        ASSERT_TRUE(pJob->IsBusy());
        MakeFrame();
        if (r.wParam != 0)
            ::PostMessageW(m_hWnd, WM_COMMAND, r.wParam, 0);
        else
            ::PostMessageW(m_hWnd, WM_CLOSE, NER::kKrCloseByShutdownSignal, 0);
        const bool bQuit = PumpSeeingQuit();
        if (r.bAsks) {
            ASSERT_EQ(1u, m_boxes.size());
            EXPECT_EQ("1 jobs are running. Quitting Korvelan Runner stops them.\nStop them and quit?",
                      m_boxes[0].text);
            // MB_DEFBUTTON2 makes No the default button, so a stray Enter keeps the jobs running.
            EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), m_boxes[0].type);
        } else {
            EXPECT_TRUE(m_boxes.empty());
        }
        EXPECT_EQ(bQuit, r.bCloses);
        // The frame object outlives its window, so it can still be asked after the close.
        EXPECT_EQ(m_frame->IsClosing(), r.bCloses);
        EXPECT_EQ(NER::KrSettings().GetJobCount(), r.bCloses ? 0 : 1) << "a kept runner keeps its job";
        // A kept job is given a finished state, so that dropping the frame and the jobs below does
        // not meet a busy one. After a close the job has been deleted and pJob must not be used,
        // hence the condition.
        if (!r.bCloses)
            NER::KrSettings().SetJobRunState(pJob, RUN_state_sync_done, RUN_result_ok);
        m_frame.reset();
        PumpSeeingQuit();
        NER::KrSettings().DeleteAllJobs();
    }
}

} // namespace
