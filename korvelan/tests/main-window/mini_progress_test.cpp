// The mini progress window, headless, on the virtual clock, over the process's job list and a
// stand-in frame whose main window records the commands it is given: the refresh rules as a
// table of steps (the placeholder, busy jobs, finished rows and their expiry, auto-hide, the
// forced mode, an emptied list), the rows' texts and icons, the height cap and the placement at
// the work area's bottom right, the commands of the caption, the rows, the close button and the
// context menu, the element dump against a tree built from the window's description, and the
// window's pixels against a golden PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "korvelan/main-window/mini-progress.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/assert_texts.h"
#include "korvelan/tests/support/command_test.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-app-icon-list.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/golden.h"
#include "portable/ui-dump/ner-ui-dump.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/run-flags.h"
#include "windows-gui/atl/atl-app.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using korvelantest::AssertTexts;

// The frame's side with the program's own mini window.
class CMiniFrame : public korvelantest::CMainFrmStandIn {
public:
    bool MiniWindowExists() override { return m_mini.Exists(); }
    // The holder gets this frame and the settings on each Show; the tests below reach the dialog
    // through m_mini, while the program's side goes through the four overrides.
    bool ShowMiniWindow() override { return m_mini.Show(*this, KrSettings()); }
    void CloseMiniWindow() override { m_mini.Close(); }
    HWND GetMiniWindowHandle() override { return m_mini.GetHandle(); }
    CMiniWindowHolder m_mini;
};

// A command the main window was given: its id and lParam.
struct Command {
    WORD id;
    // Tells how a command came: the commands the window posts carry its handle here, the one a
    // row's double click sends carries 0.
    LPARAM lParam;
    bool operator==(const Command& o) const { return id == o.id && lParam == o.lParam; }
};
// Lets gtest print a failed comparison of command lists as ids and lParams instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Command& c) {
    return os << "{" << c.id << ", " << c.lParam << "}";
}

// Holds the process-wide state the mini window depends on: the start mode, the program options,
// the kept screen corner, the assert hook and the message loop. SetUp gives them known values and
// TearDown puts them back, so a test that changes one of them in its body leaves nothing to the
// next.
class MiniProgress : public korvelantest::CommandTest<CMiniFrame> {
protected:
    MiniProgress() : CommandTest("kr-mini") {}

    void SetUp() override {
        CommandTest::SetUp();
        NER::g_nStartWindowMode = NER::KR_START_MINI_WINDOW;
        CMiniProgressDlg::ResetTaskbarEdgeForTesting();
        // Emptied before the hook is set, so that texts recorded by an earlier test do not count
        // against this one.
        AssertTexts().clear();
        NER::NerSetAssertHook(&korvelantest::RecordAssert);
        ASSERT_TRUE(NER::KrGuiAppModule().AddMessageLoop(&m_loop));
        KrSettings().m_ProgOptions = NER::ProgramOptions{};
        // Commands are recorded, not carried out. Those for other windows are answered the same
        // way but left out of m_commands. Because the frame does not act on a command here, a
        // window stays shown even after it has asked for the full mode.
        NER::gui::test::Handlers()[WM_COMMAND] = [this](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            if (h == m_frame.m_hWnd)
                m_commands.push_back({LOWORD(wp), lp});
            r = 0;
            return true;
        };
    }
    void TearDown() override {
        // The window goes first, while the jobs its rows name still exist and the hook still
        // records; the settings and the module's loop follow, the base class comes last.
        m_frame.CloseMiniWindow();
        // The field is written directly, not through SetJobRunState, which is the call the
        // window's rows follow.
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            KrSettings().GetJobAt(i)->m_run_state = RUN_state_not_analyzed;
        KrSettings().m_ProgOptions = NER::ProgramOptions{};
        NER::NerSetAssertHook(nullptr);
        NER::g_nStartWindowMode = NER::KR_START_NORMAL;
        CMiniProgressDlg::ResetTaskbarEdgeForTesting();
        NER::KrGuiAppModule().RemoveMessageLoop();
        CommandTest::TearDown();
    }

    void Drain() { Pump(); }

    // Adds a job whose two sides are the folders l and r below its own name in the test's profile,
    // so jobs of different names share no folder. The pointer belongs to the settings' list.
    CSyncJobFromList* Job(const std::string& name) {
        return jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url(name + "/l"),
                                m_profile.Url(name + "/r"));
    }
    CSyncJobFromList* Find(const std::string& name) { return KrSettings().FindJobByName(W(name)); }

    // Shows the window and handles what that queued. A failed show is reported but does not stop
    // the test, so the result is whatever the holder has then.
    CMiniProgressDlg* Open() {
        EXPECT_TRUE(m_frame.ShowMiniWindow());
        Drain();
        return m_frame.m_mini.Get();
    }
    CMiniProgressDlg* Dlg() { return m_frame.m_mini.Get(); }
    // Null once the window is gone; Rows and WindowState rely on that to tell a closed window from
    // an empty or hidden one.
    HWND Mini() { return m_frame.GetMiniWindowHandle(); }

    // The clock moved on second by second, so that each of the window's ticks comes.
    void Wait(int ms) {
        // Wait(2500) moves the clock by 1000, 1000 and 500 and handles the messages after each
        // move. One jump of the whole time would let the window see just the end of it, and expiry
        // and hiding, which follow each other, could not be told apart.
        for (; ms > 0; ms -= 1000) {
            m_backend.AdvanceClock(static_cast<uint64_t>(std::min(ms, 1000)));
            Drain();
        }
    }

    // The texts of the first column, top to bottom. A closed window and an empty list both give an
    // empty vector, so a step checks WindowState as well.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        if (Mini() == nullptr)
            return rows;
        CMiniListCtrl& list = Dlg()->GetList();
        for (int i = 0; i < list.GetItemCount(); ++i)
            rows.push_back(Utf8(CStringW(list.GetCellText(i, 0).c_str())));
        return rows;
    }
    std::string WindowState() {
        // Asked first, because a null handle is not visible either and would be taken for a hidden
        // window.
        if (Mini() == nullptr)
            return "gone";
        return IsWindowVisible(Mini()) ? "shown" : "hidden";
    }

    // Carries out one step of the table. The verb ends at the first space and the rest is its
    // argument: "wait 9000" gives "wait" and "9000", "open" gives an empty argument. A fatal
    // assertion in here leaves this function but not the loop that called it.
    void Act(const std::string& act) {
        const std::string verb = act.substr(0, act.find(' '));
        const std::string arg = act.find(' ') == std::string::npos ? "" : act.substr(act.find(' ') + 1);
        if (verb == "open") {
            Open();
        } else if (verb == "busy") {
            // No Drain follows, here or for "done" and "changes": the table reads the rows
            // straight after, so the window must have updated them by the time SetJobRunState
            // returns.
            KrSettings().SetJobRunState(Find(arg), RUN_state_analyze_running, RUN_result_null);
        } else if (verb == "done" || verb == "changes") {
            // Set before the state changes, because the window is told during SetJobRunState and
            // the row's lifetime, 10 or 30 seconds, depends on this flag.
            Find(arg)->m_bHasChanges = verb == "changes";
            KrSettings().SetJobRunState(Find(arg), RUN_state_analyze_done, RUN_result_ok);
        } else if (verb == "wait") {
            Wait(std::stoi(arg));
        } else if (verb == "delete") {
            CSyncJobFromList* pJob = Find(arg);
            // Written directly, so the window hears nothing of it. The steps after "delete A"
            // count on this: the row of A is still expected there and goes at the following
            // refresh.
            pJob->m_run_state = RUN_state_not_analyzed;
            ASSERT_TRUE(KrSettings().RemoveJob(pJob));
        } else if (verb == "refresh") {
            // A plain "refresh" passes true and lets an empty list get its placeholder; "refresh
            // without-placeholder" passes false and leaves it empty.
            Dlg()->Refresh(arg != "without-placeholder");
            Drain();
        } else {
            FAIL() << "unknown step " << act;
        }
    }

    std::vector<Command> m_commands;
    WTL::CMessageLoop m_loop;
};

const std::string kNone = "<No active jobs>";

// The waits bracket each deadline. With A done at 0 s, the row is there at 9 s and gone at 11 s;
// the window is still shown at 15 s and hidden at 17 s. For two jobs, A is done at 0 s and B at 5
// s: at 12 s A is past its 10 seconds but stays because B is not, and at 16 s both are gone.
TEST_F(MiniProgress, RowsComeGoExpireAndHideAsTheRulesSay) {
    struct Step {
        std::string act;
        // What must be true right after the act: the first column's texts and the window's state,
        // "shown", "hidden" or "gone".
        std::vector<std::string> rows;
        std::string window;
    };
    const struct Case {
        const char* what;
        // The value for g_nStartWindowMode. The two cases that empty the list without a
        // placeholder differ in it: 1 closes the window, 3 keeps it.
        int32_t mode;
        bool autoHide;
        std::vector<std::string> jobs;
        std::vector<Step> steps;
    } cases[] = {
        {"without a running job the placeholder stands alone and stays",
         1,
         true,
         {"A"},
         {{"open", {kNone}, "shown"}, {"wait 60000", {kNone}, "shown"}}},
        {"the first busy job replaces the placeholder",
         1,
         true,
         {"A", "B"},
         {{"open", {kNone}, "shown"}, {"busy A", {"A"}, "shown"}, {"busy B", {"A", "B"}, "shown"}}},
        {"a job busy at the start has its row at once",
         1,
         true,
         {"A", "B"},
         {{"busy B", {}, "gone"}, {"open", {"B"}, "shown"}}},
        {"a finished row stays 10 seconds, the window hides 5 seconds after it went",
         1,
         true,
         {"A"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"done A", {"A"}, "shown"},
          {"wait 9000", {"A"}, "shown"},
          {"wait 2000", {kNone}, "shown"},
          {"wait 4000", {kNone}, "shown"},
          {"wait 2000", {kNone}, "hidden"},
          {"wait 30000", {kNone}, "hidden"}}},
        {"changes left to synchronise keep the row 30 seconds",
         1,
         true,
         {"A"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"changes A", {"A"}, "shown"},
          {"wait 29000", {"A"}, "shown"},
          {"wait 2000", {kNone}, "shown"}}},
        {"finished rows go together when the last of them expires",
         1,
         true,
         {"A", "B"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"busy B", {"A", "B"}, "shown"},
          {"done A", {"A", "B"}, "shown"},
          {"wait 5000", {"A", "B"}, "shown"},
          {"done B", {"A", "B"}, "shown"},
          {"wait 7000", {"A", "B"}, "shown"},
          {"wait 4000", {kNone}, "shown"}}},
        {"without AutoHideMiniWindow finished rows stay and the window stays shown",
         1,
         false,
         {"A"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"done A", {"A"}, "shown"},
          {"wait 12000", {"A"}, "shown"},
          {"wait 20000", {"A"}, "shown"}}},
        {"a hidden window comes back on the next refresh",
         1,
         true,
         {"A", "B"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"done A", {"A"}, "shown"},
          {"wait 18000", {kNone}, "hidden"},
          {"busy B", {"B"}, "shown"}}},
        {"a job gone from the list loses its row",
         1,
         true,
         {"A", "B"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"busy B", {"A", "B"}, "shown"},
          {"delete A", {"A", "B"}, "shown"},
          {"refresh", {"B"}, "shown"}}},
        {"outside the forced mode a list left empty closes the window",
         1,
         true,
         {"A"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"delete A", {"A"}, "shown"},
          {"refresh without-placeholder", {}, "gone"}}},
        {"the forced mini window stays with an empty list",
         3,
         true,
         {"A"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"delete A", {"A"}, "shown"},
          {"refresh without-placeholder", {}, "shown"},
          {"wait 20000", {}, "shown"}}},
        {"an emptied list gets the placeholder back",
         1,
         true,
         {"A"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"delete A", {"A"}, "shown"},
          {"refresh", {kNone}, "shown"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Mode, option and jobs are in place before the first step, since "open" already reads
        // them and the other steps look their jobs up by name.
        NER::g_nStartWindowMode = c.mode;
        KrSettings().m_ProgOptions.m_bAutoHideMiniWin = c.autoHide;
        for (const std::string& name : c.jobs)
            Job(name);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.act);
            Act(step.act);
            EXPECT_EQ(step.rows, Rows());
            EXPECT_EQ(step.window, WindowState());
        }
        // No step may have tripped an assertion in the program, even where its rows came out
        // right.
        EXPECT_TRUE(AssertTexts().empty());
        // Each case starts with no window and no jobs. The next one adds jobs of the same names,
        // so leftovers would give it duplicates or rows it does not expect.
        m_frame.CloseMiniWindow();
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            KrSettings().GetJobAt(i)->m_run_state = RUN_state_not_analyzed;
        KrSettings().DeleteAllJobs();
    }
}

// A row shows the job's state text and state icon as the job list gives them, and follows the
// job's progress; the placeholder has no image.
TEST_F(MiniProgress, RowsShowTheJobsStateTextAndIcon) {
    CSyncJobFromList* pJob = Job("A");
    Open();
    CMiniListCtrl& list = Dlg()->GetList();
    LVITEMW item{};
    // GetItem fills in just what the mask names, the image index here. The same structure serves
    // for each later reading, as the row looked at stays row 0.
    item.mask = LVIF_IMAGE;
    item.iItem = 0;
    list.GetItem(&item);
    EXPECT_EQ(-1, item.iImage) << "the placeholder";

    KrSettings().SetJobRunState(pJob, RUN_state_analyze_running, RUN_result_null);
    // One row, not two: the job's row took the placeholder's place, and did so without a Drain.
    ASSERT_EQ(1, list.GetItemCount());
    EXPECT_EQ(pJob->GetRunStateText(pJob->GetRunState()), CStringW(list.GetCellText(0, 1).c_str()));
    list.GetItem(&item);
    EXPECT_EQ(KrGetJobStateIconId(pJob, true), item.iImage);
    // The line above compares with the function the job list uses; this one names the icon
    // expected, so a wrong answer shared by both sides would still show.
    EXPECT_EQ(NER::CAppIconList::Analyzing(), item.iImage);
    EXPECT_EQ(NER::g_hKrAppImageList, list.GetImageList(LVSIL_SMALL));

    // A progress notification refreshes the row.
    {
        // The lock covers the write alone. The guard ends with its block, so the dialog is
        // notified below with the lock released.
        NER::CNerLockGuard hold(&pJob->GetJobLock());
        pJob->GetProgress()->m_nLastPercent = 42;
    }
    // The dialog's notification is called directly, as no sync runs here that would report
    // progress.
    Dlg()->OnJobProgressChanged(pJob, 42, CStringW());
    EXPECT_EQ(pJob->GetRunStateText(pJob->GetRunState()), CStringW(list.GetCellText(0, 1).c_str()));
    // Equal texts alone would not prove that the percentage is in them, so it is looked for by
    // itself.
    EXPECT_NE(std::string::npos, Utf8(CStringW(list.GetCellText(0, 1).c_str())).find("42%"));

    KrSettings().SetJobRunState(pJob, RUN_state_sync_done, RUN_result_ok);
    list.GetItem(&item);
    EXPECT_EQ(NER::CAppIconList::Synced(), item.iImage);
    EXPECT_EQ(pJob->GetRunStateText(pJob->GetRunState()), CStringW(list.GetCellText(0, 1).c_str()));
    {
        NER::CNerLockGuard hold(&pJob->GetJobLock());
        pJob->GetProgress()->m_nLastPercent = -1;
    }
}

// Jobs the runner runs for this profile are not this program's: they get no row.
TEST_F(MiniProgress, JobsThisProgramDoesNotRunGetNoRow) {
    CSyncJobFromList* pJob = Job("A");
    // Set before the window opens, so neither the filling at the start nor the state change below
    // may give the job a row.
    pJob->m_bUnderRunner = true;
    Open();
    KrSettings().SetJobRunState(pJob, RUN_state_analyze_running, RUN_result_null);
    EXPECT_EQ(std::vector<std::string>{kNone}, Rows());
    // The same job then gets its row once the flag is off, which shows that the flag, and nothing
    // else about the job, kept it out.
    pJob->m_bUnderRunner = false;
    KrSettings().SetJobRunState(pJob, RUN_state_sync_running, RUN_result_null);
    EXPECT_EQ(std::vector<std::string>{"A"}, Rows());
}

// A name the job list lacks is reported and given no row.
TEST_F(MiniProgress, AddingAJobTheListLacksIsReported) {
    Job("A");
    Open();
    // The hook records the failed check instead of stopping the test. The exact list expected
    // means one report and no second one, and the placeholder still standing means the list was
    // not touched.
    Dlg()->AddJob(u"Nobody");
    EXPECT_EQ(std::vector<std::string>{kNone}, Rows());
    EXPECT_EQ(std::vector<std::string>{"pJob"}, AssertTexts());
}

// The height follows the rows, never above half the screen; the window keeps its width and its
// bottom right corner is the work area's.
TEST_F(MiniProgress, TheHeightIsCappedAtHalfTheScreen) {
    std::vector<NER::gui::NerMonitorDesc> monitors(1);
    monitors[0].rect = RECT{0, 0, 1024, 768};
    // The work area ends 40 pixels above the screen's bottom, which keeps two rules apart: the cap
    // is half the screen, 768 / 2 = 384, not half the work area, 364, while the window's bottom is
    // at 728, not 768.
    monitors[0].work = RECT{0, 0, 1024, 728};
    monitors[0].primary = true;
    monitors[0].device = u"\\\\.\\DISPLAY1";
    // Must come before the first Open, because the corner is asked for once and then kept for the
    // three cases.
    m_backend.SetMonitors(monitors);
    ASSERT_EQ(768, GetSystemMetrics(SM_CYSCREEN));

    // With rows of 22 pixels the list needs 22, 242 and 440 pixels besides the caption. 440 is
    // over 384 whatever the caption's height is, so the last case meets the cap.
    const struct Case {
        int jobs;
        const char* what;
    } cases[] = {{1, "one row"}, {11, "eleven rows"}, {20, "twenty rows"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CSyncJobFromList*> jobs;
        for (int i = 0; i < c.jobs; ++i)
            jobs.push_back(Job("J" + std::to_string(100 + i)));
        Open();
        RECT before{};
        // Taken while the placeholder is the single row, as the measure for the width after the
        // rows have come.
        GetWindowRect(Mini(), &before);
        for (CSyncJobFromList* pJob : jobs)
            KrSettings().SetJobRunState(pJob, RUN_state_analyze_running, RUN_result_null);
        Drain();
        ASSERT_EQ(c.jobs, Dlg()->GetList().GetItemCount());
        RECT row{};
        Dlg()->GetList().GetItemRect(0, &row, LVIR_BOUNDS);
        // A row counts for at least 22 pixels in the window's height, even where the list draws it
        // lower.
        const int rowHeight = std::max(22, static_cast<int>(row.bottom - row.top));
        RECT r{};
        GetWindowRect(Mini(), &r);
        EXPECT_EQ(std::min(384, Dlg()->GetCaptionHeight() + c.jobs * rowHeight), r.bottom - r.top);
        EXPECT_EQ(before.right - before.left, r.right - r.left) << "the width is kept";
        // Right and bottom stay fixed however many rows there are, so the window grows upwards.
        EXPECT_EQ(1024, r.right);
        EXPECT_EQ(728, r.bottom);
        m_frame.CloseMiniWindow();
        for (CSyncJobFromList* pJob : jobs)
            pJob->m_run_state = RUN_state_not_analyzed;
        KrSettings().DeleteAllJobs();
    }
    // Twenty rows pass the cap: the last case was capped.
    RECT caption{0, 0, 40, 0};
    // An empty client area leaves the frame's own height between top and bottom; the width of 40
    // has no part in the result.
    AdjustWindowRectEx(&caption, WS_POPUP | WS_CAPTION | WS_THICKFRAME, FALSE, 0x188);
    EXPECT_GT(caption.bottom - caption.top + 20 * 22, 384);
}

// The corner is the primary work area's bottom right, asked for at the first placement and kept
// when the work area changes later; the caption height is that of the palette window's frame.
TEST_F(MiniProgress, ItSitsAtTheWorkAreasBottomRightAndKeepsTheFirstCorner) {
    Job("A");
    Open();
    RECT r{};
    GetWindowRect(Mini(), &r);
    RECT work{};
    // Read before the monitors are replaced, so work keeps the first area for the comparisons
    // after the change.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(work.right, r.right);
    EXPECT_EQ(work.bottom, r.bottom);
    RECT caption{0, 0, 40, 0};
    AdjustWindowRectEx(&caption, WS_POPUP | WS_CAPTION | WS_THICKFRAME, FALSE, 0x188);
    EXPECT_EQ(caption.bottom - caption.top, Dlg()->GetCaptionHeight());
    // The placeholder counts as a row: no job is busy yet, and the height is already the caption
    // and one row.
    EXPECT_EQ(Dlg()->GetCaptionHeight() + 22, r.bottom - r.top) << "one row of at least 22 pixels";

    std::vector<NER::gui::NerMonitorDesc> monitors(1);
    monitors[0].rect = RECT{0, 0, 1024, 768};
    // The reserved strip is now at the top, so the bottom right corner of this work area is 1024,
    // 768. A window that asked again would move there.
    monitors[0].work = RECT{0, 40, 1024, 768};
    monitors[0].primary = true;
    monitors[0].device = u"\\\\.\\DISPLAY1";
    m_backend.SetMonitors(monitors);
    Drain();
    // A row's change makes the window refresh and place itself again, the moment at which a newly
    // asked corner would show.
    KrSettings().SetJobRunState(Find("A"), RUN_state_analyze_running, RUN_result_null);
    Drain();
    GetWindowRect(Mini(), &r);
    EXPECT_EQ(work.right, r.right) << "the first corner is kept";
    EXPECT_EQ(work.bottom, r.bottom);

    // A new process would ask again.
    m_frame.CloseMiniWindow();
    // The kept corner outlives the window, so closing alone is not enough; without this call the
    // reopened window would go to the old corner.
    CMiniProgressDlg::ResetTaskbarEdgeForTesting();
    Open();
    GetWindowRect(Mini(), &r);
    EXPECT_EQ(1024, r.right);
    EXPECT_EQ(768, r.bottom);
}

// The caption's double click, a row's double click and the close button give the main window
// their commands as the window mode says; the exit code is cleared first.
TEST_F(MiniProgress, CaptionRowAndCloseGiveTheirCommands) {
    const struct Case {
        const char* what;
        const char* act; // "caption", "row", "close"
        int32_t mode;
        bool trayOnClose;
        // The commands the main window must get, in order; empty where the action gives none.
        std::vector<WORD> ids;
        // True where the command reaches the main window by a direct send with lParam 0, false
        // where it is posted with the mini window's handle.
        bool sent;
        // It is "gone" just where the window closes itself. Where it only gives a command it stays
        // "shown", since the fixture's handler carries nothing out.
        std::string window; // afterwards
    } cases[] = {
        {"caption in mini mode", "caption", 1, false, {32801}, false, "shown"},
        {"caption in the tray mode", "caption", 2, false, {32801}, false, "shown"},
        {"caption in forced mini mode", "caption", 3, false, {}, false, "shown"},
        {"row in mini mode", "row", 1, false, {32801}, true, "shown"},
        {"row in forced mini mode", "row", 3, false, {}, false, "shown"},
        {"close in forced mini mode ends the program", "close", 3, false, {57665}, false, "shown"},
        {"close in mini mode with the tray option", "close", 1, true, {32810}, false, "shown"},
        {"close in mini mode without it", "close", 1, false, {57665}, false, "shown"},
        {"close in the full window mode closes only this window", "close", 0, false, {}, false, "gone"},
        {"close in the tray mode closes only this window", "close", 2, true, {}, false, "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSyncJobFromList* pJob = Job("A");
        Job("B");
        NER::g_nStartWindowMode = c.mode;
        KrSettings().m_ProgOptions.m_bTrayOnClose = c.trayOnClose;
        Open();
        KrSettings().SetJobRunState(pJob, RUN_state_analyze_running, RUN_result_null);
        // B is made current so that a double click on the row of A has something to change.
        KrSettings().SetCurrentJobByName(u"B");
        Drain();
        // Cleared after the Drain, so that what opening and the state changes caused is not
        // counted as the action's.
        m_commands.clear();
        // Any value but 0 would do: it makes the clearing visible in the close cases.
        m_frame.m_nExitCode = 7;
        const std::string act = c.act;
        // Kept now, because in two cases the window no longer exists when its handle is compared
        // below.
        const HWND hMini = Mini();
        if (act == "caption") {
            // The send returns once the window has handled the message. A command sent from there
            // would already be recorded; a posted one arrives with the Drain below.
            SendMessageW(hMini, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
            EXPECT_TRUE(m_commands.empty()) << "posted, not sent";
        } else if (act == "row") {
            RECT rc{};
            Dlg()->GetList().GetItemRect(0, &rc, LVIR_BOUNDS);
            // A point inside the row, at half its height. GetItemRect answers in the list's client
            // coordinates and the click needs screen ones, hence ClientToScreen.
            POINT pt{rc.left + 20, (rc.top + rc.bottom) / 2};
            ClientToScreen(Dlg()->GetListWindow(), &pt);
            // The clock stands still between the two clicks, so they count as a double click.
            m_backend.Click(pt.x, pt.y);
            m_backend.Click(pt.x, pt.y);
        } else {
            SendMessageW(hMini, WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_TRUE(m_commands.empty()) << "posted, not sent";
            // Checked before the Drain: the exit code must be 0 before the posted command is
            // handled, not as a result of it.
            EXPECT_EQ(0, m_frame.m_nExitCode);
        }
        Drain();
        std::vector<Command> want;
        for (WORD id : c.ids)
            want.push_back({id, c.sent ? 0 : reinterpret_cast<LPARAM>(hMini)});
        EXPECT_EQ(want, m_commands);
        if (act == "row" && !c.ids.empty())
            EXPECT_EQ(u"A", KrSettings().GetCurrentJobName()) << "the row's job became current";
        EXPECT_EQ(c.window, WindowState());
        m_frame.CloseMiniWindow();
        pJob->m_run_state = RUN_state_not_analyzed;
        KrSettings().DeleteAllJobs();
    }
}

// The context menu: on a job row that job's Job menu (the job made current, no Exit), anywhere
// else the tray menu with the window modes, Mini Mode checked; the choice is posted to the main
// window with the mini window as lParam.
TEST_F(MiniProgress, TheContextMenuIsTheRowsJobMenuOrTheTrayMenu) {
    // The rows cover the three ways a context menu is asked for, and the two places it depends on,
    // a row and the space below.
    const struct Case {
        const char* what;
        bool onRow;
        const char* how; // "message", "keyboard", "click"
        int32_t mode;
    } cases[] = {
        {"on a job row", true, "message", 1},
        {"from the keyboard with the row selected", true, "keyboard", 1},
        {"a right click on a job row", true, "click", 1},
        {"below the rows", false, "message", 1},
        {"in forced mini mode below the rows", false, "message", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSyncJobFromList* pJob = Job("A");
        Job("B");
        NER::g_nStartWindowMode = c.mode;
        Open();
        KrSettings().SetJobRunState(pJob, RUN_state_analyze_running, RUN_result_null);
        // The job is finished but keeps its row, because the clock does not move on from here; the
        // check of Rows below confirms it.
        KrSettings().SetJobRunState(pJob, RUN_state_analyze_done, RUN_result_ok);
        KrSettings().SetCurrentJobByName(u"B");
        Drain();
        ASSERT_EQ(std::vector<std::string>{"A"}, Rows());
        m_commands.clear();

        HMENU hShown = nullptr;
        std::vector<UINT> ids;
        UINT checked = 0;
        // The message's wParam is the menu about to open, the one way the test learns its handle.
        NER::gui::test::Handlers()[WM_INITMENUPOPUP] = [&](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            hShown = reinterpret_cast<HMENU>(wp);
            r = 0;
            return true;
        };
        // The first time the menu waits its entries are read and the first one is clicked.
        int idles = 0;
        bool clicked = false;
        // While a menu is open its own loop runs inside the call that opened it, and that call
        // returns when the menu closes. The choice therefore has to be made from here, in the
        // message the owner gets each time the menu waits.
        NER::gui::test::Handlers()[WM_ENTERIDLE] = [&](HWND owner, UINT, WPARAM, LPARAM, LRESULT& r) {
            r = 0;
            // A menu that no click closes is ended after 50 waits, so the test fails instead of
            // hanging.
            if (++idles > 50)
                EndMenu();
            if (hShown != nullptr && !clicked) {
                clicked = true;
                int first = -1;
                for (int i = 0; i < GetMenuItemCount(hShown); ++i) {
                    const UINT id = GetMenuItemID(hShown, i);
                    // Separators have the id 0 and entries that open a submenu have -1; neither
                    // gives a command. first is thus the position of the entry whose id is ids[0].
                    if (id == 0 || id == static_cast<UINT>(-1))
                        continue;
                    if (first < 0)
                        first = i;
                    ids.push_back(id);
                    if (GetMenuState(hShown, id, MF_BYCOMMAND) & MF_CHECKED)
                        checked = id;
                }
                RECT item{};
                if (first >= 0 && GetMenuItemRect(owner, hShown, static_cast<UINT>(first), &item)) {
                    // The entry's rectangle is in screen coordinates, as the mouse calls expect;
                    // the pointer is moved there before the click.
                    m_backend.MouseMove((item.left + item.right) / 2, (item.top + item.bottom) / 2);
                    m_backend.Click((item.left + item.right) / 2, (item.top + item.bottom) / 2);
                }
            }
            // An empty message wakes the menu's loop, which then goes idle again and comes back
            // here. Without it the count of waits could stand still.
            PostMessageW(owner, WM_NULL, 0, 0);
            return true;
        };
        RECT rc{};
        Dlg()->GetList().GetItemRect(0, &rc, LVIR_BOUNDS);
        // For "below the rows" the point is 40 pixels under the single row. Those cases send it in
        // a message and do not click there, so it need not lie on a visible part of the list.
        POINT pt{rc.left + 20, c.onRow ? (rc.top + rc.bottom) / 2 : rc.bottom + 40};
        ClientToScreen(Dlg()->GetListWindow(), &pt);
        if (std::string(c.how) == "keyboard") {
            Dlg()->GetList().SelectRow(0);
            // An lParam of -1 means the menu key, with no position, so the selected row decides
            // which menu comes.
            SendMessageW(Mini(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Mini()), -1);
        } else if (std::string(c.how) == "click") {
            m_backend.Click(pt.x, pt.y, NER::gui::NerMouseButton::Right);
        } else {
            SendMessageW(Mini(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Mini()), MAKELPARAM(pt.x, pt.y));
        }
        Drain();
        // Both handlers refer to variables of this pass of the loop, so they must go before it
        // ends.
        NER::gui::test::Handlers().erase(WM_INITMENUPOPUP);
        NER::gui::test::Handlers().erase(WM_ENTERIDLE);

        ASSERT_FALSE(ids.empty()) << "a menu was shown";
        const bool hasExit = std::find(ids.begin(), ids.end(), 57665u) != ids.end();
        const bool hasModes = std::find(ids.begin(), ids.end(), 32807u) != ids.end();
        if (c.onRow) {
            EXPECT_FALSE(hasExit) << "the Job menu without Exit";
            EXPECT_FALSE(hasModes);
            EXPECT_EQ(u"A", KrSettings().GetCurrentJobName()) << "the row's job was made current";
        } else {
            EXPECT_TRUE(hasExit) << "the tray menu";
            // Mode 1 must offer the window modes and mode 3 must not, while Exit is expected in
            // both.
            EXPECT_EQ(c.mode < 3, hasModes);
            if (c.mode < 3)
                EXPECT_EQ(32807u, checked) << "Mini Mode is the mode shown";
            EXPECT_EQ(u"B", KrSettings().GetCurrentJobName());
        }
        // One choice gives one command; a second entry here would mean it was delivered twice.
        ASSERT_EQ(1u, m_commands.size());
        EXPECT_EQ(ids[0], m_commands[0].id) << "the first entry was chosen";
        EXPECT_EQ(reinterpret_cast<LPARAM>(Mini()), m_commands[0].lParam);
        m_frame.CloseMiniWindow();
        pJob->m_run_state = RUN_state_not_analyzed;
        KrSettings().DeleteAllJobs();
    }
}

// The window's description as the dump must show it, built from its tables: the dialog's
// styles and text around the list's class, styles, control id, list-view style, row margin,
// shared images, column titles and rows.
CStringW Hex(uint32_t v) {
    CStringW s;
    s.Format(u"%x", static_cast<unsigned>(v));
    return s;
}

TEST_F(MiniProgress, TheElementDumpEqualsTheDescribedTree) {
    CSyncJobFromList* pJob = Job("A");
    Job("B");
    Open();
    KrSettings().SetJobRunState(pJob, RUN_state_analyze_running, RUN_result_null);
    Drain();

    const uint32_t listStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |
                               LVS_SHAREIMAGELISTS | LVS_OWNERDRAWFIXED | 0x0800 /* LVS_ALIGNLEFT */ |
                               LVS_NOCOLUMNHEADER;
    // The list's table is built first because it is passed into the dialog's level below, ahead of
    // the dialog's own rows. The whole text is compared, so the order of the rows counts too.
    CStringW list = NerUIHtmlLevelStart(u"LightCyan", u"CMiniListCtrl", CStringW());
    list += NerUIHtmlRow(u"WindowClass", u"KrListView");
    list += NerUIHtmlRow(u"Style", Hex(listStyle));
    list += NerUIHtmlRow(u"ExStyle", u"0");
    list += NerUIHtmlRow(u"ControlID", Hex(1000));
    list += NerUIHtmlRow(u"ListViewStyle", u"1c061");
    list += NerUIHtmlRow(u"RowPadding", u"3");
    list += NerUIHtmlRow(u"SmallImages", u"shared");
    list += NerUIHtmlRow(u"Column0", u"Job Name");
    list += NerUIHtmlRow(u"Column1", u"Status");
    CStringW row;
    // Name, state text and icon index in one line. B was never busy and so has no line of its own.
    row.Format(u"A | %s | %d", pJob->GetRunStateText(pJob->GetRunState()), NER::CAppIconList::Analyzing());
    list += NerUIHtmlRow(u"Row0", row);
    list += u"</table>";
    const uint32_t dlgStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU |
                              WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_VISIBLE | DS_SETFONT |
                              DS_FIXEDSYS;
    CStringW want = NerUIHtmlLevelStart(u"DarkCyan", u"CMiniProgressDlg", list);
    want += NerUIHtmlRow(u"Style", Hex(dlgStyle));
    want += NerUIHtmlRow(u"ExStyle", Hex(0x188));
    want += NerUIHtmlRow(u"Text", u"Korvelan");
    want += NerUIHtmlRow(u"Owner", u"main window");
    want += u"</table>";
    // Compared as UTF-8, so that a difference is printed as readable text.
    EXPECT_EQ(Utf8(want), Utf8(Dlg()->DumpHtml()));
}

// The window as it is drawn: the caption with the product name, the job's row with its icon
// and state text.
TEST_F(MiniProgress, TheWindowDrawsAsItsGoldenFile) {
    CSyncJobFromList* pJob = Job("Photos");
    Job("B");
    // The surfaces that exist before the window opens; the one to be compared is found as the new
    // one, so this must stay ahead of Open.
    const std::vector<NER::gui::NerSurfaceId> before = m_backend.GetSurfaceIds();
    Open();
    KrSettings().SetJobRunState(pJob, RUN_state_analyze_running, RUN_result_null);
    Drain();
    const NER::gui::NerImage shot = NER::gui::test::ShotOfNewSurface(m_backend, before, Mini());
    ASSERT_FALSE(shot.argb.empty()) << "the window's surface";
    NER::gui::test::ExpectGoldenPng("korvelan/tests/main-window/data", "mini-window.png", shot);
}

} // namespace

// The program's frame: a start in mini mode shows the mini window in place of the main window,
// the View menu's Mini Mode is checked while it is shown, and the frame's end takes it away.
class MiniProgressFrame : public korvelantest::FrameTest {};

TEST_F(MiniProgressFrame, AStartInMiniModeShowsItAndTheFramesEndDestroysIt) {
    // This fixture is not the one above and does not reset the corner in its SetUp, so one kept by
    // an earlier test in the process is dropped here.
    CMiniProgressDlg::ResetTaskbarEdgeForTesting();
    AddJob("A");
    // Set before Start, because the frame decides at its start which window to show.
    NER::g_nStartWindowMode = NER::KR_START_MINI_WINDOW;
    NER::CMainFrameV10* pFrame = Start();
    const HWND hMini = pFrame->GetMiniWindowHandle();
    ASSERT_NE(nullptr, hMini);
    EXPECT_TRUE(pFrame->MiniWindowExists());
    EXPECT_TRUE(IsWindowVisible(hMini));
    EXPECT_FALSE(IsWindowVisible(pFrame->m_hWnd));
    EXPECT_EQ(pFrame->m_hWnd, GetWindow(hMini, GW_OWNER));
    EXPECT_FALSE(NER::KrWasLoggedNotInThisBuild(u"CMiniProgressDlg"));

    HMENU hView = CreatePopupMenu();
    pFrame->BuildViewMenu(hView);
    // These are the ids the tests above see as commands; of the three modes, the one shown must be
    // the one checked.
    EXPECT_TRUE(GetMenuState(hView, 32807, MF_BYCOMMAND) & MF_CHECKED) << "Mini Mode";
    EXPECT_FALSE(GetMenuState(hView, 32801, MF_BYCOMMAND) & MF_CHECKED) << "Full Mode";
    EXPECT_FALSE(GetMenuState(hView, 32810, MF_BYCOMMAND) & MF_CHECKED) << "Tray Icon";
    // The menu was never attached to a window, so nothing else would free it.
    DestroyMenu(hView);

    // Full Mode from the mini window's caption reaches the frame's map and closes it.
    SendMessageW(hMini, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
    // The command was posted, so the window closes and the mode changes while the queue is worked
    // off, not during the send. Here the real frame carries the command out.
    Settle();
    EXPECT_FALSE(IsWindow(hMini));
    EXPECT_TRUE(IsWindowVisible(pFrame->m_hWnd));
    EXPECT_EQ(NER::KR_START_NORMAL, NER::g_nStartWindowMode.load());

    SendMessageW(pFrame->m_hWnd, WM_COMMAND, MAKEWPARAM(32807, 0), 0);
    Settle();
    // Brought back by the Mini Mode command, so that a window exists for the frame's end to
    // destroy. The handle is kept because the frame is not asked again after DestroyWindow.
    const HWND hAgain = pFrame->GetMiniWindowHandle();
    ASSERT_NE(nullptr, hAgain);
    pFrame->DestroyWindow();
    EXPECT_FALSE(IsWindow(hAgain)) << "the frame's end destroys it";
    Stop();
}
