// The runner's mini progress popup, headless, on the virtual clock, fed as the program feeds it:
// the job list's state changes reach the progress sink, whose hooks tell the popup, which the
// factory made over a stand-in frame window that records the commands it is posted. The rules
// of the rows as a table of steps (the placeholder, busy jobs, finished rows and their removal
// after 10 or 30 seconds, the hide delay, AutoHideMiniWindow off, a deleted job, a job of
// another runner), notices from job threads that change the list only on the UI thread, the
// height and the place at the work area's corner, the close button, Esc and the caption, the
// context menu, the marker the stop sequence looks for, the element dump against a tree built
// from the popup's description, and its pixels against a golden PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kr-runner/runner/micro-progress.h"
#include "kr-runner/runner/progress-popup.h"
#include "krfilesys-gui/main-program/kr-app-icon-list.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/golden.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/ui-dump/ner-ui-dump.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/runner/cl-progress.h"
#include "synclib/runner/runner-loop.h"
#include "synclib/startup/engine-steps.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows-gui/gui/NerShellUtil.h"

namespace {

using jobstest::Utf8;
using jobstest::W;

std::vector<std::string>& Asserts() {
    static std::vector<std::string> texts;
    return texts;
}
int RecordAssert(const char*, int, int, const char16_t* expr, int) {
    Asserts().push_back(Utf8(CStringW(expr != nullptr ? expr : u"")));
    return 0;
}

CStringW Hex(uint32_t v) {
    CStringW s;
    s.Format(u"%x", static_cast<unsigned>(v));
    return s;
}

const std::string kNone = "(no active jobs)";

class MicroProgress : public NER::gui::test::GuiTest {
protected:
    MicroProgress() : m_profile("kr-micro") {}

    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        NER::g_bUnattendedRunner = true;
        NER::g_bShowProgressMiniWindow = true;
        KrSettings().m_sJobListFile.Empty();
        KrSettings().m_ProgOptions = NER::ProgramOptions{};
        KrSettings().AddListener(&NER::KrRunnerProgress());
        NER::KrInstallRunnerSinkHooks();
        NER::KrResetMiniWindowCorner();
        NER::NerSetResourceModule(GetModuleHandleW(u"krrunner-popup-icons"));
        ASSERT_NE(nullptr, NER::NerGetResourceModule());
        // The frame's loop, which the list joins as a message filter.
        ASSERT_TRUE(NER::KrGuiAppModule().AddMessageLoop(&m_loop));
        Asserts().clear();
        NER::NerSetAssertHook(&RecordAssert);
        m_frame = MakeTop("frame", WS_OVERLAPPEDWINDOW, RECT{0, 0, 300, 200});
        NER::gui::test::Handlers()[WM_COMMAND] = [this](HWND h, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            if (h == m_frame)
                m_commands.push_back(LOWORD(wp));
            r = 0;
            return true;
        };
    }
    void TearDown() override {
        m_popup.reset();
        Pump();
        NER::KrSetRunnerTrayMenuBuilder(nullptr);
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            KrSettings().GetJobAt(i)->m_run_state = RUN_state_not_analyzed;
        KrSettings().DeleteAllJobs();
        KrSettings().RemoveListener(&NER::KrRunnerProgress());
        KrSettings().m_ProgOptions = NER::ProgramOptions{};
        NER::NerSetAssertHook(nullptr);
        NER::KrResetMiniWindowCorner();
        NER::KrGuiAppModule().RemoveMessageLoop();
        NER::NerSetResourceModule(nullptr);
        NER::KrFileSysDone();
        GuiTest::TearDown();
    }

    // A job of this runner (or of another one).
    CSyncJobFromList* Job(const std::string& name, bool bOurs = true) {
        CSyncJobFromList* p = jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url(name + "/l"),
                                               m_profile.Url(name + "/r"));
        if (p != nullptr)
            p->m_bUnderRunner = bOurs;
        return p;
    }
    CSyncJobFromList* Find(const std::string& name) { return KrSettings().FindJobByName(W(name)); }

    CMicroProgressDlg* Open() {
        EXPECT_EQ(nullptr, m_popup.get());
        m_popup.reset(static_cast<CMicroProgressDlg*>(NER::KrCreateRunnerPopup(m_frame)));
        EXPECT_NE(nullptr, m_popup.get());
        Pump();
        return m_popup.get();
    }
    HWND Popup() { return m_popup != nullptr && IsWindow(m_popup->m_hWnd) ? m_popup->m_hWnd : nullptr; }

    // The clock moved on second by second, so that each of the popup's ticks comes.
    void Wait(int ms) {
        for (; ms > 0; ms -= 1000) {
            m_backend.AdvanceClock(static_cast<uint64_t>(std::min(ms, 1000)));
            Pump();
        }
    }

    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        if (Popup() == nullptr)
            return rows;
        CMiniListCtrl& list = m_popup->GetList();
        for (int i = 0; i < list.GetItemCount(); ++i)
            rows.push_back(Utf8(list.RowName(i)));
        return rows;
    }
    std::string State() {
        if (Popup() == nullptr)
            return "gone";
        return IsWindowVisible(Popup()) ? "shown" : "hidden";
    }

    void Act(const std::string& act) {
        const std::string verb = act.substr(0, act.find(' '));
        const std::string arg = act.find(' ') == std::string::npos ? "" : act.substr(act.find(' ') + 1);
        if (verb == "open") {
            Open();
        } else if (verb == "busy") {
            KrSettings().SetJobRunState(Find(arg), RUN_state_analyze_running, RUN_result_null);
        } else if (verb == "done" || verb == "changes") {
            Find(arg)->m_bHasChanges = verb == "changes";
            KrSettings().SetJobRunState(Find(arg), RUN_state_analyze_done, RUN_result_ok);
        } else if (verb == "progress") {
            m_popup->OnJobProgress(Find(arg), 50, u"Analysing");
        } else if (verb == "wait") {
            Wait(std::stoi(arg));
        } else if (verb == "delete") {
            CSyncJobFromList* pJob = Find(arg);
            pJob->m_run_state = RUN_state_not_analyzed;
            ASSERT_TRUE(KrSettings().RemoveJob(pJob));
        } else if (verb == "refresh") {
            m_popup->RefreshList(true);
        } else {
            FAIL() << "unknown step " << act;
        }
        Pump();
    }

    testutil::MainLogFile m_log;
    jobstest::Profile m_profile;
    HWND m_frame = nullptr;
    std::unique_ptr<CMicroProgressDlg> m_popup;
    std::vector<WORD> m_commands;
    WTL::CMessageLoop m_loop;
};

TEST_F(MicroProgress, RowsComeGoExpireAndHideAsTheRulesSay) {
    struct Step {
        std::string act;
        std::vector<std::string> rows;
        std::string state;
    };
    const struct Case {
        const char* what;
        bool autoHide;
        std::vector<std::string> jobs; // a leading '-': a job of another runner
        std::vector<Step> steps;
    } cases[] = {
        {"without a running job the placeholder stands alone and stays",
         true,
         {"A"},
         {{"open", {kNone}, "shown"}, {"wait 60000", {kNone}, "shown"}}},
        {"busy jobs replace the placeholder, each below the last",
         true,
         {"A", "B"},
         {{"open", {kNone}, "shown"}, {"busy A", {"A"}, "shown"}, {"busy B", {"A", "B"}, "shown"}}},
        {"a job busy when the popup opens has its row at once",
         true,
         {"A", "B"},
         {{"busy B", {}, "gone"}, {"open", {"B"}, "shown"}}},
        {"a finished job keeps its row 10 seconds, the popup hides 5 seconds after it went",
         true,
         {"A"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"done A", {"A"}, "shown"},
          {"wait 9000", {"A"}, "shown"},
          {"wait 2000", {kNone}, "shown"},
          {"wait 4000", {kNone}, "shown"},
          {"wait 2000", {kNone}, "hidden"},
          {"wait 30000", {kNone}, "hidden"},
          {"busy A", {"A"}, "shown"}}},
        {"differences found keep the row 30 seconds",
         true,
         {"A"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"changes A", {"A"}, "shown"},
          {"wait 29000", {"A"}, "shown"},
          {"wait 2000", {kNone}, "shown"}}},
        // The hide deadline the pending removal set still passes; the running job's next
        // progress report shows the popup again.
        {"a job busy again before its time keeps its row",
         true,
         {"A"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"done A", {"A"}, "shown"},
          {"wait 5000", {"A"}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"wait 20000", {"A"}, "hidden"},
          {"progress A", {"A"}, "shown"},
          {"wait 20000", {"A"}, "shown"}}},
        {"without AutoHideMiniWindow finished rows stay and the popup never hides",
         false,
         {"A", "B"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"done A", {"A"}, "shown"},
          {"wait 60000", {"A"}, "shown"},
          {"busy B", {"A", "B"}, "shown"}}},
        {"a job gone from the job list loses its row at the next refresh",
         true,
         {"A", "B"},
         {{"open", {kNone}, "shown"},
          {"busy A", {"A"}, "shown"},
          {"busy B", {"A", "B"}, "shown"},
          {"delete A", {"A", "B"}, "shown"},
          {"refresh", {"B"}, "shown"}}},
        {"a job another runner runs gets no row",
         true,
         {"-A", "B"},
         {{"open", {kNone}, "shown"}, {"busy A", {kNone}, "shown"}, {"busy B", {"B"}, "shown"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KrSettings().m_ProgOptions.m_bAutoHideMiniWin = c.autoHide;
        for (const std::string& name : c.jobs)
            ASSERT_NE(nullptr, name[0] == '-' ? Job(name.substr(1), false) : Job(name));
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.act);
            Act(s.act);
            EXPECT_EQ(s.rows, Rows());
            EXPECT_EQ(s.state, State());
        }
        EXPECT_TRUE(Asserts().empty());
        m_popup.reset();
        Pump();
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            KrSettings().GetJobAt(i)->m_run_state = RUN_state_not_analyzed;
        KrSettings().DeleteAllJobs();
        NER::KrResetMiniWindowCorner();
    }
}

// Job threads only leave their notices: the list is the UI thread's, changed when the posted
// refresh comes; the removal times are counted from then.
TEST_F(MicroProgress, JobThreadsNoticesChangeTheListOnlyOnTheUiThread) {
    const std::vector<std::string> names{"A", "B", "C"};
    for (const std::string& n : names)
        ASSERT_NE(nullptr, Job(n));
    Open();
    std::vector<std::thread> workers;
    for (const std::string& n : names)
        workers.emplace_back([this, n] {
            KrSettings().SetJobRunState(Find(n), RUN_state_analyze_running, RUN_result_null);
            m_popup->OnJobProgress(Find(n), 50, u"50%");
        });
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(std::vector<std::string>{kNone}, Rows()) << "nothing changed before the UI thread ran";
    Pump();
    std::vector<std::string> rows = Rows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(names, rows);

    std::thread finish(
        [this] { KrSettings().SetJobRunState(Find("B"), RUN_state_analyze_done, RUN_result_ok); });
    finish.join();
    EXPECT_EQ(0u, m_popup->GetRemovalTime(u"B")) << "no removal time before the UI thread ran";
    Pump();
    EXPECT_EQ(m_backend.NowMs() + 10000, m_popup->GetRemovalTime(u"B"));
}

// A run of the engine on the job's worker thread: its start, state changes and finish reach the
// popup through the sink; the row shows the run's end state and goes when its time is up.
TEST_F(MicroProgress, ARealRunShowsItsJobUntilItsRowsTimeIsUp) {
    NER::KrInstallEngineSteps();
    std::filesystem::create_directories(m_profile.Path("A/l"));
    std::ofstream(m_profile.Path("A/l/a.txt")) << "one";
    CSyncJobFromList* pJob = Job("A");
    ASSERT_NE(nullptr, pJob);
    Open();
    // Started as the runner starts a job on its trigger.
    pJob->m_nRunRequest = KR_REQUEST_ANALYZE_SYNC;
    ASSERT_TRUE(NER::KrTellJobToAutoStart(pJob));
    // The UI thread serves the notices while the run goes.
    for (int i = 0; i < 60000 && pJob->IsWorkerRunning(); ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    NER::KrRunnerWaitJobs(KrSettings());
    Pump();
    ASSERT_TRUE(std::filesystem::exists(m_profile.Path("A/r/a.txt")))
        << "the run copied the file: " << Utf8(pJob->m_sRunError) << m_log.Text();
    ASSERT_EQ(std::vector<std::string>{"A"}, Rows());
    EXPECT_EQ(Utf8(pJob->GetRunStateText(pJob->GetRunState())),
              Utf8(CStringW(m_popup->GetList().GetCellText(0, 1).c_str())));
    const uint64_t until = m_popup->GetRemovalTime(u"A");
    const uint64_t keep = pJob->m_bHasChanges.load() ? 30000 : 10000;
    EXPECT_EQ(m_backend.NowMs() + keep, until) << "counted from the finish notice";
    Wait(static_cast<int>(keep) - 1000);
    EXPECT_EQ(std::vector<std::string>{"A"}, Rows());
    Wait(2000);
    EXPECT_EQ(std::vector<std::string>{kNone}, Rows());
    EXPECT_TRUE(Asserts().empty());
    pJob->m_run_state = RUN_state_not_analyzed;
    KrSettings().DeleteAllJobs();
    NER::KrRunnerForgetRemovedSinks(KrSettings());
}

TEST_F(MicroProgress, ItSitsAtTheWorkAreasCornerAndGrowsWithItsRowsUpToHalfTheScreen) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT nc{0, 0, 40, 0};
    AdjustWindowRectEx(&nc, WS_POPUP | WS_CAPTION | WS_THICKFRAME, FALSE, 0x188);
    const int screenHalf = GetSystemMetrics(SM_CYSCREEN) / 2;
    for (int i = 0; i < 40; ++i)
        ASSERT_NE(nullptr, Job("J" + std::to_string(100 + i)));
    Open();
    EXPECT_EQ(nc.bottom - nc.top, m_popup->GetNonClientHeight());
    int busy = 0;
    for (int rows : {1, 3, 40}) {
        SCOPED_TRACE(rows);
        for (; busy < rows; ++busy)
            KrSettings().SetJobRunState(Find("J" + std::to_string(100 + busy)), RUN_state_analyze_running,
                                        RUN_result_null);
        Pump();
        ASSERT_EQ(static_cast<size_t>(rows), Rows().size());
        RECT row{};
        m_popup->GetList().GetItemRect(0, &row, LVIR_BOUNDS);
        const int rowHeight = std::max(static_cast<int>(row.bottom - row.top), 22) + 6;
        RECT r{};
        GetWindowRect(Popup(), &r);
        EXPECT_EQ(work.right, r.right);
        EXPECT_EQ(work.bottom, r.bottom);
        EXPECT_EQ(std::min(m_popup->GetNonClientHeight() + rows * rowHeight, screenHalf), r.bottom - r.top);
    }
    RECT before{};
    GetWindowRect(Popup(), &before);
    EXPECT_EQ(screenHalf, before.bottom - before.top) << "40 rows reach the cap";

    // The corner is asked for once per process: a later change of the work area moves nothing.
    std::vector<NER::gui::NerMonitorDesc> monitors(1);
    monitors[0].rect = RECT{0, 0, 1024, 768};
    monitors[0].work = RECT{0, 0, 1024, 728};
    monitors[0].primary = true;
    monitors[0].device = u"\\\\.\\DISPLAY1";
    m_backend.SetMonitors(monitors);
    Pump();
    KrSettings().SetJobRunState(Find("J100"), RUN_state_analyze_done, RUN_result_ok);
    Wait(12000);
    RECT after{};
    GetWindowRect(Popup(), &after);
    EXPECT_EQ(work.right, after.right);
    EXPECT_EQ(work.bottom, after.bottom);
}

// With the runner's icon in a tray the popup stands next to the taskbar the tray lies in, inside
// the work area, whatever the work area leaves out: above the tray at the screen's foot, below
// it at the top; the taskbar is asked until it is known and then kept.
TEST_F(MicroProgress, WithATrayItStandsNextToTheTaskbarInsideTheWorkArea) {
    ASSERT_NE(nullptr, Job("A"));
    ASSERT_NE(nullptr, Job("B"));
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    m_backend.SetSystemTray(true);
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = m_frame;
    icon.uID = 103;
    icon.uFlags = NIF_ICON | NIF_TIP;
    icon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &icon));
    const std::vector<NER::gui::NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
    ASSERT_EQ(docked.size(), 1u);
    NER::gui::CNerHeadlessBackend::Surface tray;
    ASSERT_TRUE(m_backend.GetSurface(docked[0], tray));
    const RECT iconRect = tray.rect;
    ASSERT_GE(iconRect.top, work.bottom) << "the headless tray lies below the work area";

    Open();
    for (const char* job : {"A", "B"})
        KrSettings().SetJobRunState(Find(job), RUN_state_analyze_running, RUN_result_null);
    Pump();
    ASSERT_EQ((std::vector<std::string>{"A", "B"}), Rows());
    RECT r{};
    GetWindowRect(Popup(), &r);
    EXPECT_EQ(work.bottom, r.bottom) << "on the taskbar's top";
    EXPECT_EQ(work.right, r.right);
    EXPECT_LE(r.bottom, iconRect.top);
    EXPECT_GE(r.top, work.top);

    // Kept: a tray icon moved later moves nothing.
    HWND iconWindow = FindWindowW(u"NerTrayIconWindow", nullptr);
    ASSERT_NE(nullptr, iconWindow);
    SetWindowPos(iconWindow, nullptr, work.right - 30, 2, 24, 24, SWP_NOZORDER | SWP_NOACTIVATE);
    KrSettings().SetJobRunState(Find("A"), RUN_state_analyze_done, RUN_result_ok);
    Wait(12000);
    ASSERT_EQ(std::vector<std::string>{"B"}, Rows());
    RECT after{};
    GetWindowRect(Popup(), &after);
    EXPECT_EQ(work.bottom, after.bottom);

    // A runner whose tray host put its icon at the top: below the taskbar there.
    m_popup.reset();
    Pump();
    NER::KrResetMiniWindowCorner();
    Open();
    Pump();
    RECT top{};
    GetWindowRect(Popup(), &top);
    EXPECT_EQ(26, top.top) << "below the icon's band at the top";
    EXPECT_EQ(work.right, top.right);
    EXPECT_LE(top.bottom, work.bottom);
    NOTIFYICONDATAW gone{};
    gone.cbSize = sizeof gone;
    gone.hWnd = m_frame;
    gone.uID = 103;
    Shell_NotifyIconW(NIM_DELETE, &gone);
}

TEST_F(MicroProgress, TheCloseButtonHidesThePopupAndEscClosesIt) {
    const struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        std::vector<WORD> commands;
        std::string state;
    } cases[] = {
        // Neither quits the runner: nothing goes to the frame.
        {"the close button", WM_SYSCOMMAND, SC_CLOSE, {}, "hidden"},
        {"the close button with the low bits set", WM_SYSCOMMAND, SC_CLOSE | 2, {}, "hidden"},
        {"Esc", WM_COMMAND, IDCANCEL, {}, "gone"},
        {"Enter", WM_COMMAND, IDOK, {}, "shown"},
        {"a double click on the caption", WM_NCLBUTTONDBLCLK, HTCAPTION, {}, "shown"},
    };
    ASSERT_NE(nullptr, Job("A"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        m_commands.clear();
        SendMessageW(Popup(), c.message, c.wParam, 0);
        Pump();
        EXPECT_EQ(c.commands, m_commands);
        EXPECT_EQ(c.state, State());
        m_popup.reset();
        Pump();
    }
    EXPECT_TRUE(Asserts().empty());
}

// A job row's menu is the tray menu the frame registered; the placeholder's is empty. The
// chosen command goes to the frame.
TEST_F(MicroProgress, TheContextMenuOfAJobRowIsTheTrayMenu) {
    NER::KrSetRunnerTrayMenuBuilder([](HMENU hMenu) {
        AppendMenuW(hMenu, MF_STRING, 32301, u"About");
        AppendMenuW(hMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(hMenu, MF_STRING, 57665, u"Exit\tAlt+X");
    });
    const struct Case {
        const char* what;
        bool busy;
        bool keyboard; // the menu key on the selected row
        std::vector<UINT> ids;
        std::vector<WORD> commands;
    } cases[] = {
        {"on a job row", true, false, {32301, 57665}, {32301}},
        {"the menu key on a selected job row", true, true, {32301, 57665}, {32301}},
        {"on the placeholder", false, false, {}, {}},
    };
    ASSERT_NE(nullptr, Job("A"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        if (c.busy)
            KrSettings().SetJobRunState(Find("A"), RUN_state_analyze_running, RUN_result_null);
        Pump();
        m_commands.clear();
        HMENU hShown = nullptr;
        std::vector<UINT> ids;
        NER::gui::test::Handlers()[WM_INITMENUPOPUP] = [&](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            hShown = reinterpret_cast<HMENU>(wp);
            r = 0;
            return true;
        };
        int idles = 0;
        bool clicked = false;
        NER::gui::test::Handlers()[WM_ENTERIDLE] = [&](HWND owner, UINT, WPARAM, LPARAM, LRESULT& r) {
            r = 0;
            if (++idles > 50)
                EndMenu();
            if (hShown == nullptr || clicked)
                return true;
            clicked = true;
            int first = -1;
            for (int i = 0; i < GetMenuItemCount(hShown); ++i) {
                const UINT id = GetMenuItemID(hShown, i);
                if (id == 0 || id == static_cast<UINT>(-1))
                    continue;
                if (first < 0)
                    first = i;
                ids.push_back(id);
            }
            RECT item{};
            if (first >= 0 && GetMenuItemRect(owner, hShown, static_cast<UINT>(first), &item)) {
                m_backend.MouseMove((item.left + item.right) / 2, (item.top + item.bottom) / 2);
                m_backend.Click((item.left + item.right) / 2, (item.top + item.bottom) / 2);
            } else {
                EndMenu();
            }
            return true;
        };
        RECT row{};
        m_popup->GetList().GetItemRect(0, &row, LVIR_BOUNDS);
        POINT pt{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
        ClientToScreen(m_popup->GetListWindow(), &pt);
        if (c.keyboard)
            m_popup->GetList().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        SendMessageW(Popup(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_popup->GetListWindow()),
                     c.keyboard ? static_cast<LPARAM>(-1) : MAKELPARAM(pt.x, pt.y));
        Pump();
        NER::gui::test::Handlers().erase(WM_INITMENUPOPUP);
        NER::gui::test::Handlers().erase(WM_ENTERIDLE);
        EXPECT_EQ(c.ids, ids);
        EXPECT_EQ(c.commands, m_commands);
        m_popup.reset();
        Pump();
        KrSettings().GetJobAt(0)->m_run_state = RUN_state_not_analyzed;
    }
}

// The stop sequence closes the programs' dialogs by their marker: the popup is one of them.
TEST_F(MicroProgress, TheStopSequenceFindsThePopupByItsMarker) {
    EXPECT_EQ(nullptr, NerFindDialogByMarker(u"_Korvelan_Dialog_220373_"));
    Open();
    EXPECT_EQ(Popup(), NerFindDialogByMarker(u"_Korvelan_Dialog_220373_"));
    HWND marker = GetDlgItem(Popup(), 13749);
    ASSERT_NE(nullptr, marker);
    EXPECT_FALSE(IsWindowVisible(marker));
    SendMessageW(Popup(), WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ("gone", State()) << "a close as the stop sequence sends it ends the popup";
}

// The factory registers the popup with the sink, and a popup that goes takes itself out: the
// sink's later notices reach nothing (a popup left registered would be used after its end).
TEST_F(MicroProgress, APopupThatGoesIsNoLongerTheSinks) {
    ASSERT_NE(nullptr, Job("A"));
    Open();
    KrSettings().SetJobRunState(Find("A"), RUN_state_analyze_running, RUN_result_null);
    Pump();
    EXPECT_EQ(std::vector<std::string>{"A"}, Rows());
    m_popup.reset();
    Pump();
    KrSettings().SetJobRunState(Find("A"), RUN_state_analyze_done, RUN_result_ok);
    Pump();
    Open();
    EXPECT_EQ(std::vector<std::string>{kNone}, Rows());
    // A job the list lacks is reported and gets no row.
    m_popup->AddJob(u"missing");
    Pump();
    EXPECT_EQ(std::vector<std::string>{"pJob"}, Asserts());
    EXPECT_EQ(std::vector<std::string>{kNone}, Rows());
}

TEST_F(MicroProgress, TheElementDumpEqualsTheDescribedTree) {
    CSyncJobFromList* pJob = Job("A");
    ASSERT_NE(nullptr, Job("B"));
    Open();
    KrSettings().SetJobRunState(pJob, RUN_state_analyze_running, RUN_result_null);
    Pump();

    const uint32_t listStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |
                               LVS_SHAREIMAGELISTS | LVS_OWNERDRAWFIXED | 0x0800 /* LVS_ALIGNLEFT */ |
                               LVS_NOCOLUMNHEADER;
    CStringW list = NerUIHtmlLevelStart(u"LightCyan", u"CMiniListCtrl", CStringW());
    list += NerUIHtmlRow(u"WindowClass", u"KrListView");
    list += NerUIHtmlRow(u"Style", Hex(listStyle));
    list += NerUIHtmlRow(u"ExStyle", u"0");
    list += NerUIHtmlRow(u"ControlID", Hex(1000));
    // Double buffer, border select, label tips, one-click activation, full row, grid lines.
    list += NerUIHtmlRow(u"ListViewStyle", Hex(0x10000 | 0x8000 | 0x4000 | 0x40 | 0x20 | 0x1));
    list += NerUIHtmlRow(u"RowPadding", u"3");
    list += NerUIHtmlRow(u"SmallImages", u"shared");
    list += NerUIHtmlRow(u"Column0", u"Job Name");
    list += NerUIHtmlRow(u"Column1", u"Status");
    CStringW row;
    row.Format(u"A | %s | %d", pJob->GetRunStateText(pJob->GetRunState()), NER::CAppIconList::Analyzing());
    list += NerUIHtmlRow(u"Row0", row);
    list += u"</table>";
    const uint32_t dlgStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU |
                              WS_THICKFRAME | WS_VISIBLE | DS_SETFONT;
    CStringW want = NerUIHtmlLevelStart(u"DarkCyan", u"CMicroProgressDlg", list);
    want += NerUIHtmlRow(u"Style", Hex(dlgStyle));
    want += NerUIHtmlRow(u"ExStyle", Hex(WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE | WS_EX_TOPMOST));
    want += NerUIHtmlRow(u"Text", u"Korvelan Runner");
    want += NerUIHtmlRow(u"Marker", u"_Korvelan_Dialog_220373_");
    want += u"</table>";
    EXPECT_EQ(Utf8(want), Utf8(m_popup->DumpHtml()));
    EXPECT_EQ(m_frame, GetWindow(Popup(), GW_OWNER)) << "owned by the frame";
}

// The popup as it is drawn: the caption "Korvelan Runner", a running job's row with its icon and
// state text.
TEST_F(MicroProgress, ThePopupDrawsAsItsGoldenFile) {
    CSyncJobFromList* pJob = Job("Photos");
    ASSERT_NE(nullptr, Job("B"));
    const std::vector<NER::gui::NerSurfaceId> before = m_backend.GetSurfaceIds();
    Open();
    KrSettings().SetJobRunState(pJob, RUN_state_analyze_running, RUN_result_null);
    Pump();
    const NER::gui::NerImage shot = NER::gui::test::ShotOfNewSurface(m_backend, before, Popup());
    ASSERT_FALSE(shot.argb.empty()) << "the popup's surface";
    NER::gui::test::ExpectGoldenPng("kr-runner/tests/runner/data", "micro-progress.png", shot);
}

} // namespace
