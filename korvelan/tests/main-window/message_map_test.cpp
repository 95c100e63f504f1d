// The main window's message map: every window message and command id against the handler it
// reaches (the map's hook records the handler by name and keeps it from running), the chain of
// menu commands nobody takes to the current job's view, the ids routed nowhere; then the frame's
// own commands carried out: view commands given to the current view, AutoRun, jobs by number,
// the log toggle, Remove from Group, the relays of changed settings and each popup rebuilt as it
// opens.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "korvelan/main-program/command-policies.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/menu_dump.h"
#include "krfilesys-gui/browser/fs-rename-dlg.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/program-state.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

namespace {

using jobstest::Utf8;
using korvelantest::AssertTexts;
using korvelantest::FrameTest;
using NER::CMainFrameV10;

// The hooks are plain function pointers that get no context argument, so the names go into this
// one static list, shared by the hooks and the fixture. It outlives a test, which is why SetUp and
// Send empty it. The reference is to the live list, not a copy.
std::vector<std::string>& Reached() {
    static std::vector<std::string> reached;
    return reached;
}

// Records the handler and keeps it from running.
bool RecordAndStop(const char16_t* szHandler, UINT, WPARAM, LPARAM) {
    Reached().push_back(Utf8(CStringW(szHandler)));
    return true;
}

// Records the handler and lets it run.
bool RecordAndRun(const char16_t* szHandler, UINT, WPARAM, LPARAM) {
    // The name is added before the return value lets the handler start, so if a handler causes
    // further hooked messages, its own name stands ahead of theirs.
    Reached().push_back(Utf8(CStringW(szHandler)));
    return false;
}

// The command ids of the map and their handlers, as the main window's command table gives them.
struct Routed {
    // The range includes both ends: {901, 903} stands for 901, 902 and 903. A single id has first
    // equal to last.
    UINT first;
    UINT last;
    const char* handler;
    bool anyCode; // also reached with other notification codes
};

// The gaps between rows matter as much as the rows: 1260, 1261 and 1272 are left out of the
// OnViewCommand ranges and 1058 lies between the two OnChangeFolder rows. The tests of unrouted
// commands send exactly such ids, so a row that closes a gap breaks them.
const Routed kRouted[] = {
    {32514, 32514, "KrMainFrmCommon::OnJobNew", false},
    {32519, 32519, "KrMainFrmCommon::OnJobSaveAsTemplate", false},
    {32505, 32505, "KrMainFrmCommon::OnJobDelete", false},
    {32518, 32518, "KrMainFrmCommon::OnJobRename", false},
    {32503, 32503, "KrMainFrmCommon::OnJobClone", false},
    {32525, 32525, "CMainFrameV10::OnRemoveFromGroup", false},
    {32008, 32008, "CMainFrameV10::OnNewGroup", false},
    {32521, 32521, "KrMainFrmCommon::OnSelectGroupJobs", false},
    {901, 903, "KrMainFrmCommon::OnAnalyze", false},
    {907, 907, "KrMainFrmCommon::OnSyncOnly", false},
    {911, 911, "KrMainFrmCommon::OnAnalyzeAndSync", false},
    {905, 906, "KrMainFrmCommon::OnStopOrPause", false},
    {908, 908, "KrMainFrmCommon::OnAnalyzeAll", false},
    {914, 914, "KrMainFrmCommon::OnSyncAll", false},
    {910, 910, "KrMainFrmCommon::OnAnalyzeAndSyncAll", false},
    {912, 912, "KrMainFrmCommon::OnStopAll", false},
    {913, 913, "CMainFrameV10::OnToggleAutoRun", false},
    {32502, 32502, "KrMainFrmCommon::OnCleanupRecycled", false},
    {32508, 32508, "KrMainFrmCommon::OnDeleteStateFiles", false},
    {32507, 32507, "KrMainFrmCommon::OnDeleteSavedAndHistory", false},
    {32506, 32506, "KrMainFrmCommon::OnDeleteStateFolder", false},
    {32522, 32522, "KrMainFrmCommon::OnSwapSides", false},
    {32517, 32517, "KrMainFrmCommon::JobOptions", false},
    {1010, 1010, "KrMainFrmCommon::JobOptions", false},
    {1009, 1009, "KrMainFrmCommon::JobOptions", false},
    {1311, 1312, "KrMainFrmCommon::JobOptions", false},
    {1313, 1314, "KrMainFrmCommon::OnOpenSideInExplorer", false},
    {32513, 32513, "KrMainFrmCommon::OnListChanges", false},
    {32515, 32516, "KrMainFrmCommon::OnOpenLog", false},
    {1057, 1057, "CMainFrameV10::OnChangeFolder", false},
    {1059, 1059, "CMainFrameV10::OnChangeFolder", false},
    {1011, 1019, "CMainFrameV10::OnSelectJobByNumber", true},
    {32560, 32599, "KrMainFrmCommon::OnGroupEntry", true},
    {57665, 57665, "KrMainFrmCommon::OnAppExit", false},
    {32806, 32806, "CMainFrameV10::OnViewLog", false},
    {32803, 32803, "CMainFrameV10::OnViewFilters", false},
    {32801, 32801, "KrMainFrmCommon::OnMiniMode", false},
    {32807, 32807, "KrMainFrmCommon::OnMiniMode", false},
    {32810, 32810, "KrMainFrmCommon::OnMiniMode", false},
    {1252, 1259, "CMainFrameV10::OnViewCommand", false},
    {1262, 1271, "CMainFrameV10::OnViewCommand", false},
    {1273, 1279, "CMainFrameV10::OnViewCommand", false},
    {32703, 32703, "CMainFrameV10::OnProgramOptions", false},
    {32500, 32500, "KrMainFrmCommon::OnUploadAccounts", false},
    {32501, 32501, "KrMainFrmCommon::OnUploadJobs", false},
    {32511, 32511, "KrMainFrmCommon::OnExportJobs", false},
    {32509, 32509, "KrMainFrmCommon::OnExportAllJobs", false},
    {32512, 32512, "KrMainFrmCommon::OnImportJobs", false},
    {32712, 32712, "KrMainFrmCommon::OnSetupConnect", false},
    {32713, 32713, "KrMainFrmCommon::OnSetupRunnerService", false},
    {32001, 32001, "KrMainFrmCommon::OnAdvancedServerConfig", false},
    {32306, 32306, "KrMainFrmCommon::OnHelpFaq", false},
    {32301, 32301, "KrMainFrmCommon::OnHelpAbout", false},
    {32307, 32307, "KrMainFrmCommon::OnHelpManual", false},
    {32305, 32305, "KrMainFrmCommon::OnSupportTicket", false},
    {1104, 1104, "CMainFrameV10::OnCheckForUpdates", false},
    {32304, 32304, "KrMainFrmCommon::OnCrashSim", false},
    {32309, 32309, "KrMainFrmCommon::OnShutdownSim", false},
    {32310, 32310, "KrMainFrmCommon::OnSleepSim", false},
    {32308, 32308, "KrMainFrmCommon::OnResumeSim", false},
};

// The hook gets this name when the frame is about to pass a command on to the current job's view.
// It is recorded like a handler's name, and a stopping hook keeps the view from seeing the
// command.
constexpr const char* kChain = "CSyncTreeDlgV10::ProcessWindowMessage";

// Fixture for all the tests here. Send and Command deliver a message to the frame and give back
// the names the installed hook recorded. Without a hook the list stays empty and the handlers run
// as usual.
class MessageMap : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        Reached().clear();
        // The suspension flag is global to the process and the AutoRun test changes it, so its
        // value is kept here and put back in TearDown.
        m_bAutoSuspended = NER::g_bAutoSuspended.load();
    }
    void TearDown() override {
        // The hook goes first, before the base class cleans up. Left in place, RecordAndStop would
        // also hold back handlers such as OnDestroy if their messages came during that cleanup.
        CMainFrameV10::SetMessageMapHookForTesting(nullptr);
        NER::g_bAutoSuspended = m_bAutoSuspended;
        FrameTest::TearDown();
    }
    // The handlers the message reached, in order.
    std::vector<std::string> Send(UINT uMsg, WPARAM wParam, LPARAM lParam) {
        // Emptied before each message, so names left from an earlier one can't mix in.
        // SendMessageW returns only when the message has been processed, so the list is complete
        // by then, and the caller gets a copy that later sends don't change.
        Reached().clear();
        ::SendMessageW(m_frame->m_hWnd, uMsg, wParam, lParam);
        return Reached();
    }
    // WM_COMMAND carries the id in the low word of wParam and the notification code in the high
    // word. The defaults, code 0 and a null lParam, make a menu command; code 1 makes an
    // accelerator; a window handle in lParam makes it a control's notification.
    std::vector<std::string> Command(UINT nId, UINT nCode = 0, LPARAM lParam = 0) {
        return Send(WM_COMMAND, MAKEWPARAM(nId, nCode), lParam);
    }
    bool m_bAutoSuspended = false;
};

TEST_F(MessageMap, EveryCommandIdReachesItsHandlerAsMenuItemAndAccelerator) {
    AddJob("A");
    Start();
    // The hook must be the stopping one: the table holds commands such as OnJobDelete and
    // OnAppExit, which would otherwise act on the frame while the loop still needs it. It is set
    // after Start, so the frame starts up with its handlers running.
    CMainFrameV10::SetMessageMapHookForTesting(&RecordAndStop);
    // A non-null lParam is what marks the command as coming from a control. The frame's own handle
    // serves, as no separate control is needed.
    const LPARAM control = reinterpret_cast<LPARAM>(m_frame->m_hWnd);
    for (const Routed& r : kRouted) {
        for (UINT id = r.first; id <= r.last; ++id) {
            // Comparing the whole list checks more than the name: a second handler, or the same
            // one reached twice, would fail as well.
            const std::vector<std::string> expected{r.handler};
            EXPECT_EQ(expected, Command(id, 0)) << id << " menu item";
            EXPECT_EQ(expected, Command(id, 1)) << id << " accelerator";
            // Another notification code from a control: only the two ranges that take any code.
            const std::vector<std::string> fromControl = r.anyCode ? expected : std::vector<std::string>{};
            // For 1011 the expected list is still OnSelectJobByNumber; for 901 it is empty, so the
            // notification must not reach even the chain to the view.
            EXPECT_EQ(fromControl, Command(id, 0x300, control)) << id << " notification";
        }
    }
}

TEST_F(MessageMap, EveryWindowMessageReachesItsHandler) {
    AddJob("A");
    Start();
    // These message numbers are read at run time, so the cases are built inside the test and not
    // in a constant table like kRouted.
    const NER::KrRegisteredMessages& reg = NER::KrRegMsgs();
    struct Case {
        UINT msg;
        WPARAM wParam;
        const char* handler; // "" none
    };
    // WM_CLOSE and WM_DESTROY come first, yet the later cases are sent to the same frame. That
    // works because the stopping hook keeps their handlers from running and SendMessageW only
    // delivers WM_DESTROY, without destroying the window.
    std::vector<Case> cases = {
        {WM_CLOSE, 0, "KrMainFrmCommon::OnCloseApp"},
        {WM_DESTROY, 0, "CMainFrameV10::OnDestroy"},
        {WM_TIMER, m_frame->GetTimerId(), "CMainFrameV10::OnTimer"},
        {WM_TIMER, m_frame->GetTimerId() + 1, ""}, // the host's timers are the host's
        {reg.m_uTray, 0, "KrMainFrmCommon::OnTrayMessage"},
        {WM_QUERYENDSESSION, 0, "CMainFrameV10::OnQueryEndSession"},
        {WM_ENDSESSION, 1, "CMainFrameV10::OnEndSession"},
        {WM_POWERBROADCAST, 4, "KrMainFrmCommon::OnPowerSleep"},
        {WM_SETTINGCHANGE, 0, "CMainFrameV10::OnWinIniChange"},
        {WM_SYSCOLORCHANGE, 0, "CMainFrameV10::OnSysColorChange"},
        {WM_SYSCOMMAND, SC_KEYMENU, "KrMainFrmCommon::OnTrayClose"},
        {WM_MENUSELECT, MAKEWPARAM(0xFFFF, 0xFFFF), "CMainFrameV10::OnMenuSelect"},
        {WM_INITMENUPOPUP, 0, "CMainFrameV10::OnMenuSelect"},
        {WM_COPYDATA, 0, "KrMainFrmCommon::OnCopyData"},
        {0x0219, 0, "KrMainFrmCommon::OnDeviceChange"},
        {WM_APP + 1, 0, "KrMainFrmCommon::OnNetworkMediaEvent"},
        {WM_APP + 2, 0, "KrMainFrmCommon::OnPortableDeviceEvent"},
        {reg.m_uAutoUpdate, 1, "CMainFrameV10::OnAutoUpdate"},
        {reg.m_uDisableAutoUpdate, 0, "CMainFrameV10::OnDisableAutoUpdate"},
        {WM_APP + 3, 0, ""},
    };
    // A zero is not sent as a case: message 0 is WM_NULL, which would say nothing about this
    // entry. The same holds for m_uTaskbarCreated below.
    if (reg.m_uTaskbarButtonCreated != 0)
        cases.push_back({reg.m_uTaskbarButtonCreated, 0, "CMainFrameV10::OnTaskbarButtonCreated"});
    if (reg.m_uTaskbarCreated != 0)
        cases.push_back({reg.m_uTaskbarCreated, 0, "KrMainFrmCommon::OnTaskbarCreated"});
    CMainFrameV10::SetMessageMapHookForTesting(&RecordAndStop);
    for (const Case& c : cases) {
        // An empty name turns into an empty list, not a list holding one empty string, since
        // nothing at all must be recorded for such a message.
        const std::vector<std::string> expected =
            *c.handler != 0 ? std::vector<std::string>{c.handler} : std::vector<std::string>{};
        EXPECT_EQ(expected, Send(c.msg, c.wParam, 0)) << std::hex << c.msg;
    }
}

// Ids no entry takes: from a menu they are reported and offered to the current job's view; from a
// control, or without a current job, they reach nothing.
TEST_F(MessageMap, UnroutedMenuCommandsAreReportedAndGoToTheCurrentView) {
    AddJob("A");
    Start();
    // The chain needs a view to go to. Without one, the expectations on kChain below would fail
    // for a reason other than the routing.
    ASSERT_NE(nullptr, m_frame->GetCurrentSyncTreeView());
    CMainFrameV10::SetMessageMapHookForTesting(&RecordAndStop);
    const LPARAM control = reinterpret_cast<LPARAM>(m_frame->m_hWnd);
    // Most of these ids sit right at the edge of a routed range: 1020 follows 1011 to 1019, while
    // 32559 and 32600 enclose 32560 to 32599. A range one too wide at either end is caught here.
    for (UINT id : {1260u, 1261u, 1272u, 1020u, 1058u, 32401u, 32559u, 32600u, 40000u}) {
        AssertTexts().clear();
        EXPECT_EQ(std::vector<std::string>{kChain}, Command(id)) << id;
        // The report is an assertion whose text is collected by AssertTexts. The list is emptied
        // before each send, so exactly one report per command is required.
        EXPECT_EQ(std::vector<std::string>{"false"}, AssertTexts()) << id;
        AssertTexts().clear();
        // The same id with a control's handle: no chain and, by the check below, no report either.
        EXPECT_EQ(std::vector<std::string>{}, Command(id, 0, control)) << id;
        EXPECT_TRUE(AssertTexts().empty()) << id;
    }
}

TEST_F(MessageMap, WithoutAJobAnUnroutedMenuCommandIsOnlyReported) {
    Start();
    // No job was added, so there is no current job and no view for the chain.
    ASSERT_EQ(nullptr, m_frame->GetSyncTreeSelector()->GetCurrentJob());
    CMainFrameV10::SetMessageMapHookForTesting(&RecordAndStop);
    AssertTexts().clear();
    EXPECT_EQ(std::vector<std::string>{}, Command(1260));
    // The report doesn't depend on a view: it comes although the chain entry is absent from the
    // recorded names.
    EXPECT_EQ(std::vector<std::string>{"false"}, AssertTexts());
}

TEST_F(MessageMap, TheChainHandsTheCommandToTheViewsOwnMap) {
    AddJob("A");
    Start();
    NER::CSyncTreeDlgV10* pView = m_frame->GetCurrentSyncTreeView();
    ASSERT_NE(nullptr, pView);
    // The hook must let the chain run here, or the view's map would never be given the command.
    CMainFrameV10::SetMessageMapHookForTesting(&RecordAndRun);
    LRESULT lResult = 0;
    // An item command of the view: its map takes it, so the frame's processing ends there.
    Reached().clear();
    // Called directly and not through SendMessageW, because its return value tells whether the
    // message was taken, and SendMessageW gives only the result.
    EXPECT_TRUE(m_frame->ProcessWindowMessage(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(32401, 0), 0, lResult));
    EXPECT_EQ(std::vector<std::string>{kChain}, Reached());
    // A view mode button, routed by the frame, changes the current job's view mode.
    CSyncJobFromList* pJob = m_settings.GetCurrentJob();
    const int32_t before = pJob->nViewMode.load();
    // Picks a mode the job is not in, so that the command has a visible effect: if the job already
    // has the mode of 1255, then 1254 is sent, otherwise 1255.
    const UINT mode = before == NER::KrViewModeOfCommand(1255) ? 1254 : 1255;
    Reached().clear();
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(mode, 0), 0);
    EXPECT_EQ(std::vector<std::string>{"CMainFrameV10::OnViewCommand"}, Reached());
    EXPECT_EQ(NER::KrViewModeOfCommand(static_cast<int>(mode)), pJob->nViewMode.load());
}

TEST_F(MessageMap, AutoRunTogglesTheSuspensionAndItsButton) {
    AddJob("A");
    Start();
    // Starts from a known value, since the flag may hold anything at this point. The first command
    // then has to suspend and the second to resume.
    NER::g_bAutoSuspended = false;
    const NER::KrBigButton& autoRun = m_frame->GetBigButton(NER::KR_BTN_AUTORUN);
    struct Step {
        bool suspended;
        const char* text;
        int icon;
    };
    // The same command is sent twice. The text tells the state of AutoRun, not of the suspension,
    // so suspended true goes with "AutoRun OFF".
    for (const Step& s : {Step{true, "AutoRun OFF", 285}, Step{false, "AutoRun ON", 286}}) {
        ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(913, 0), 0);
        EXPECT_EQ(s.suspended, NER::g_bAutoSuspended.load());
        EXPECT_EQ(s.text, Utf8(CStringW(autoRun.m_pText->GetText())));
        EXPECT_EQ(s.icon, autoRun.m_pIcon->GetIconId());
    }
}

TEST_F(MessageMap, AltDigitMakesTheJobAtThatPositionCurrentOnceTheJobListPaneExists) {
    AddJob("A");
    AddJob("B");
    AddJob("C");
    Start();
    m_settings.SetCurrentJobAndGroup(u"A", CStringW());
    // With a job but no group selected, the All Jobs group has no list pane yet. The command for
    // the second position therefore has no list to pick from, and A stays current.
    ASSERT_EQ(nullptr, m_frame->GetGroupListPane(m_settings.FindGroupByType(NER::KR_GROUP_ALL_JOBS)));
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(1012, 0), 0);
    EXPECT_EQ("A", Utf8(m_settings.GetCurrentJobName())) << "no job list pane yet";

    // Making the group current without a job brings its list pane into being, which the next line
    // requires before any position is tried.
    m_settings.SetCurrentJobAndGroup(CStringW(), u"All Jobs");
    ASSERT_NE(nullptr, m_frame->GetGroupListPane(m_settings.FindGroupByType(NER::KR_GROUP_ALL_JOBS)));
    struct Case {
        UINT id;
        const char* current;
    };
    // The id less 1011 is the position counted from zero: 1012 gives 1, job B; 1013 gives 2, job
    // C; 1011 gives 0, job A. With three jobs, 1014 and 1019 point past the end and leave A
    // current.
    for (const Case& c :
         {Case{1012, "B"}, Case{1013, "C"}, Case{1011, "A"}, Case{1014, "A"}, Case{1019, "A"}}) {
        ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(c.id, 0), 0);
        EXPECT_EQ(c.current, Utf8(m_settings.GetCurrentJobName())) << c.id;
    }
}

// The View menu's Log and Filters: each logs its command and turns its pane over, twice back.
TEST_F(MessageMap, TheLogAndFiltersCommandsLogAndToggleTheirPanes) {
    // Opened before the commands are sent, so that their lines are in the text read at the end of
    // each case.
    testutil::MainLogFile log;
    AddJob("A");
    Start();
    const struct {
        UINT id;
        const char* line;
        // A pointer and not a value, so the switch can be read again after each command.
        bool* shown;
    } cases[] = {
        {32806, "Command: View -> Log\n", &m_settings.m_ViewSwitches.ShowLog},
        {32803, "Command: View -> Filters\n", &KrSettings().m_ViewSwitches.ShowFilters},
    };
    for (const auto& c : cases) {
        const bool before = *c.shown;
        ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(c.id, 0), 0);
        EXPECT_EQ(!before, *c.shown) << c.id;
        ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(c.id, 0), 0);
        EXPECT_EQ(before, *c.shown) << c.id;
        // Two, because the command is logged each time it is carried out, both when the pane is
        // turned over and when it is turned back.
        EXPECT_EQ(2u, testutil::CountOf(log.Text(), c.line)) << c.id;
    }
}

// The window's title: the product's, with " - " and the suffix when there is one; a group made
// current gives its name.
TEST_F(MessageMap, TheCaptionCarriesItsSuffix) {
    AddJob("A");
    Start();
    auto title = [this] {
        char16_t buf[256] = {};
        ::GetWindowTextW(m_frame->m_hWnd, buf, 256);
        return Utf8(CStringW(buf));
    };
    m_frame->SetCaptionSuffix(u"Nightly");
    EXPECT_EQ("Korvelan - Nightly", title());
    m_frame->SetCaptionSuffix(CStringW());
    EXPECT_EQ("Korvelan", title());
    ASSERT_NE(nullptr, m_settings.InsertGroup(u"Mine"));
    // No suffix is set by hand this time: selecting the group, with an empty job name, is enough
    // to change the title.
    m_settings.SetCurrentJobAndGroup(CStringW(), u"Mine");
    EXPECT_EQ("Korvelan - Mine", title());
}

TEST_F(MessageMap, RemoveFromGroupTakesTheCurrentJobOutAndSavesOnce) {
    testutil::MainLogFile log;
    AddJob("A");
    AddJob("B");
    Start();
    NER::CJobGroup* pGroup = m_settings.InsertGroup(u"Mine");
    ASSERT_NE(nullptr, pGroup);
    m_settings.AddJobToGroup(pGroup, m_settings.FindJobByName(u"A"));
    m_settings.AddJobToGroup(pGroup, m_settings.FindJobByName(u"B"));
    m_settings.SetCurrentJobAndGroup(u"A", u"Mine");
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(32525, 0), 0);
    EXPECT_FALSE(pGroup->JobsInGroup.Contains(u"A"));
    EXPECT_TRUE(pGroup->JobsInGroup.Contains(u"B"));
    const std::string text = log.Text();
    EXPECT_EQ(1u, testutil::CountOf(text, "Command: Job -> Exclude\n"));
    EXPECT_EQ(1u, testutil::CountOf(text, "Job List saved: Jobs Removed from Group\n"));
    // Counts saves for whatever reason. As the log was opened before the group was made and
    // filled, this also shows that those preparations wrote no save line of their own.
    EXPECT_EQ(1u, testutil::CountOf(text, "Job List saved:"));
}

// The name dialog answered with OK on its initial text; the boxes shown, by their text.
std::vector<std::string> g_boxes;
// These are globals because a hook procedure has a fixed signature with no room for the test's own
// data. The test resets both before each round.
int g_nameDialogs = 0;
// Runs inside the modal loop of a dialog, which calls WH_MSGFILTER hooks for the messages it
// fetches. It is the only way to answer here, since the test itself is blocked in SendMessageW
// until the dialog has closed.
LRESULT AnswerNameDialog(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX) {
        // A message box is looked for first. Only when none is shown is the active window taken
        // for the name dialog.
        if (NER::CNerMsgBoxDlg* box = NER::KrGetShownMsgBox()) {
            g_boxes.push_back(Utf8(CStringW(box->GetMessageElement()->GetText())));
            ::EndDialog(box->m_hWnd, IDOK);
        } else if (HWND dialog = ::GetActiveWindow()) {
            // An active window without this button is left alone, so the frame itself is never
            // mistaken for the dialog.
            if (HWND ok = ::GetDlgItem(dialog, NER::CItemRenameDlg::kIdOk)) {
                // Counted before the click, which is sent and not posted: it returns only after
                // the dialog has dealt with it.
                ++g_nameDialogs;
                ::SendMessageW(ok, BM_CLICK, 0, 0);
            }
        }
        ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(MessageMap, NewGroupAsksTheNameCreatesTheGroupMakesItCurrentAndSaves) {
    testutil::MainLogFile log;
    AddJob("A");
    Start();
    // The second round gives the same name again, to follow the path where the group already
    // exists.
    for (int round = 0; round < 2; ++round) {
        g_boxes.clear();
        g_nameDialogs = 0;
        HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerNameDialog, nullptr, ::NerPlatformThreadId());
        ASSERT_NE(nullptr, hook);
        // Puts a message in the queue in advance, so the dialog's loop has something to fetch and
        // the hook gets its first call. After that, the WM_NULL posted by the hook itself keeps
        // the calls coming.
        PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
        ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(32008, 0), 0);
        // Removed before the checks: a failing ASSERT leaves the test at once and would otherwise
        // leave the hook installed for later tests.
        UnhookWindowsHookEx(hook);
        EXPECT_EQ(1, g_nameDialogs) << round;
        // In the second round this finds the group made in the first, which must still be the
        // current one after the refused attempt.
        const NER::CJobGroup* pGroup = m_settings.FindGroup(u"New Group");
        ASSERT_NE(nullptr, pGroup) << round;
        EXPECT_EQ(NER::KR_GROUP_USER, pGroup->Type);
        EXPECT_EQ(pGroup, m_settings.GetCurrentGroup());
        EXPECT_EQ(nullptr, m_settings.GetCurrentJob());
        EXPECT_NE(nullptr, m_frame->GetGroupListPane(const_cast<NER::CJobGroup*>(pGroup)));
        // The second time the name is taken: one error box, nothing saved.
        const std::vector<std::string> boxes =
            round == 0 ? std::vector<std::string>{} : std::vector<std::string>{"Group Already Exists"};
        EXPECT_EQ(boxes, g_boxes) << round;
    }
    const std::string text = log.Text();
    EXPECT_EQ(2u, testutil::CountOf(text, "Command: New Group\n"));
    EXPECT_EQ(1u, testutil::CountOf(text, "Job List saved: Created Job Group New Group\n"));
    // One save for two commands: the refused name must not write the job list again.
    EXPECT_EQ(1u, testutil::CountOf(text, "Job List saved:"));
}

TEST_F(MessageMap, ChangeFolderReportsAnIdItDoesNotKnow) {
    AddJob("A");
    Start();
    BOOL bHandled = TRUE;
    AssertTexts().clear();
    // Called directly because the map doesn't route 1058: sent as a message, it would go to the
    // chain and never get to this method.
    m_frame->OnChangeFolder(0, 1058, nullptr, bHandled);
    EXPECT_EQ(std::vector<std::string>{"FALSE"}, AssertTexts());
    AssertTexts().clear();
    testutil::MainLogFile log;
    // Clears both the job and the group, so that the known id 1057 meets no selection and no
    // browse window opens.
    m_settings.SetCurrentJobAndGroup(CStringW(), CStringW());
    m_frame->OnChangeFolder(0, 1057, nullptr, bHandled);
    EXPECT_TRUE(AssertTexts().empty());
    // No job is selected or current: the browse goes no further than its trace line.
    EXPECT_EQ(1u, testutil::CountOf(log.Text(), "Browse dlg: No job or Too many selected\n"));
}

// Settings and colour changes reach every window under the frame, grandchildren too; only the
// colour change goes on to the frame's default processing.
TEST_F(MessageMap, ChangedSettingsAndColoursAreRelayedToEveryDescendant) {
    AddJob("A");
    Start();
    HWND child = MakeChild(m_frame->m_hWnd, "child", 71, RECT{0, 0, 10, 10});
    HWND grandchild = MakeChild(child, "grandchild", 72, RECT{0, 0, 5, 5});
    // A list and not a set, so that a window told twice about the same message shows up in the
    // size check.
    std::vector<std::pair<HWND, UINT>> heard;
    for (UINT msg : {static_cast<UINT>(WM_SETTINGCHANGE), static_cast<UINT>(WM_SYSCOLORCHANGE)}) {
        NER::gui::test::Handlers()[msg] = [&heard](HWND h, UINT m, WPARAM, LPARAM, LRESULT& r) {
            heard.emplace_back(h, m);
            r = 0;
            return true;
        };
    }
    // What is tested is the effect of the handlers, so they have to run; with the stopping hook
    // nothing would be relayed.
    CMainFrameV10::SetMessageMapHookForTesting(&RecordAndRun);
    ::SendMessageW(m_frame->m_hWnd, WM_SETTINGCHANGE, 0, 0);
    ::SendMessageW(m_frame->m_hWnd, WM_SYSCOLORCHANGE, 0, 0);
    // The set leaves out order and repeats, since the order in which the windows are told doesn't
    // matter. The frame itself is not among those expected.
    const std::set<std::pair<HWND, UINT>> got(heard.begin(), heard.end());
    const std::set<std::pair<HWND, UINT>> expected = {{child, WM_SETTINGCHANGE},
                                                      {grandchild, WM_SETTINGCHANGE},
                                                      {child, WM_SYSCOLORCHANGE},
                                                      {grandchild, WM_SYSCOLORCHANGE}};
    EXPECT_EQ(expected, got);
    EXPECT_EQ(4u, heard.size()) << "each window once per message";

    LRESULT lResult = 0;
    // TRUE means the settings change ends with its handler and doesn't go on to default
    // processing.
    EXPECT_TRUE(m_frame->ProcessWindowMessage(m_frame->m_hWnd, WM_SETTINGCHANGE, 0, 0, lResult));
    Reached().clear();
    m_frame->ProcessWindowMessage(m_frame->m_hWnd, WM_SYSCOLORCHANGE, 0, 0, lResult);
    EXPECT_EQ(std::vector<std::string>{"CMainFrameV10::OnSysColorChange"}, Reached())
        << "left unhandled, the colour change meets no later entry of the map";
}

// Each popup of the menu bar is emptied and built again as it opens, whether the layer says so
// with WM_INITMENUPOPUP (as the command bar does) or with WM_MENUSELECT on the bar.
TEST_F(MessageMap, ThePopupsAreRebuiltAsTheyOpen) {
    AddJob("A");
    Start();
    HMENU bar = m_frame->m_hMenuBar;
    ASSERT_NE(nullptr, bar);
    ASSERT_EQ(NER::kKrMenuBarCount, ::GetMenuItemCount(bar));
    // A marker item: if it is still in the popup after the message, the popup was not emptied.
    constexpr UINT kStale = 4242;
    for (int pos = 0; pos < NER::kKrMenuBarCount; ++pos) {
        // The marker is added anew on each pass, because the rebuild before it has taken the last
        // one out. Each popup is thus rebuilt once by either message.
        for (bool viaSelect : {false, true}) {
            HMENU sub = ::GetSubMenu(bar, pos);
            ::AppendMenuW(sub, MF_STRING, kStale, u"stale");
            if (viaSelect)
                ::SendMessageW(m_frame->m_hWnd, WM_MENUSELECT, MAKEWPARAM(pos, MF_POPUP | MF_HILITE),
                               reinterpret_cast<LPARAM>(bar));
            else
                ::SendMessageW(m_frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), pos);
            for (const std::string& line : korvelantest::DumpMenu(sub))
                EXPECT_EQ(std::string::npos, line.find("stale")) << pos << " " << line;
        }
    }
    // Before any Analyze the Action menu holds the one placeholder.
    HMENU actions = ::GetSubMenu(bar, NER::KR_MENU_ACTIONS);
    ::SendMessageW(m_frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(actions),
                   NER::KR_MENU_ACTIONS);
    const std::vector<std::string> placeholder = {
        "0|(Sync Actions appear here after you Analyze and click Tree Node)|||"};
    EXPECT_EQ(placeholder, korvelantest::DumpMenu(actions));

    // The menu-closed notice and a popup of no known menu change nothing.
    HMENU other = ::CreatePopupMenu();
    // This popup belongs to a menu other than the bar, yet it is announced with position 0, which
    // the bar has too. Position alone must therefore not decide what is rebuilt.
    HMENU otherSub = ::CreatePopupMenu();
    ::AppendMenuW(otherSub, MF_STRING, kStale, u"stale");
    ::AppendMenuW(other, MF_POPUP, reinterpret_cast<UINT_PTR>(otherSub), u"Other");
    ::SendMessageW(m_frame->m_hWnd, WM_MENUSELECT, MAKEWPARAM(0xFFFF, 0xFFFF), 0);
    ::SendMessageW(m_frame->m_hWnd, WM_MENUSELECT, MAKEWPARAM(0, MF_POPUP), reinterpret_cast<LPARAM>(other));
    ::SendMessageW(m_frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(otherSub), 0);
    EXPECT_EQ(std::vector<std::string>{std::to_string(kStale) + "|stale|||"},
              korvelantest::DumpMenu(otherSub));
    EXPECT_EQ(placeholder, korvelantest::DumpMenu(actions));
    ::DestroyMenu(other);
}

// Every command of the menus has a handler that does its work: the Help, Tools and window-mode
// entries that once only logged that they were missing are offered like the rest.
TEST_F(MessageMap, TheHelpToolsAndModeEntriesAreOffered) {
    AddJob("A");
    Start();
    m_settings.SetCurrentJobAndGroup(u"A", CStringW());
    // Gathers the items of all the bar's popups by id, with true for those not marked off. Each
    // popup is opened by message first, since its items are built only then.
    std::map<int, bool> enabled;
    for (int pos = 0; pos < NER::kKrMenuBarCount; ++pos) {
        HMENU sub = ::GetSubMenu(m_frame->m_hMenuBar, pos);
        ::SendMessageW(m_frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), pos);
        for (const std::string& dumped : korvelantest::DumpMenu(sub)) {
            const std::string line = dumped.substr(dumped.find_first_not_of(' '));
            const size_t bar = line.find('|');
            // Passes over lines that don't begin with an item's id, among them those starting with
            // '>', so that std::stoi below gets digits.
            if (line.empty() || line[0] == '>' || bar == std::string::npos || bar == 0)
                continue;
            const int id = std::stoi(line.substr(0, bar));
            // Looks for "off" only in the last field, so an item whose text holds that word is not
            // taken for a disabled one.
            enabled[id] = line.substr(line.rfind('|')).find("off") == std::string::npos;
        }
    }
    // Manual, FAQ, the support ticket, Check for Updates, About, Program Options, Full Mode and
    // Mini Mode.
    for (int id : {32307, 32306, 32305, 1104, 32301, 32703, 32801, 32807}) {
        // Presence is checked before the lookup: enabled[id] on a missing id would add it as false
        // and hide that the item isn't in any menu.
        ASSERT_EQ(1u, enabled.count(id)) << id;
        EXPECT_TRUE(enabled[id]) << id;
    }
}

// The tray menu's window modes and Exit are carried out in this build: the menu offers them.
TEST_F(MessageMap, TheTrayMenuOffersTheWindowModesAndExit) {
    AddJob("A");
    Start();
    HMENU tray = ::CreatePopupMenu();
    HMENU first = ::CreatePopupMenu();
    ::AppendMenuW(tray, MF_POPUP, reinterpret_cast<UINT_PTR>(first), u"Tray");
    // The frame is given a menu built by the test, so the popup can be announced without a tray
    // icon being clicked.
    m_frame->m_hTrayMenu = tray;
    ::SendMessageW(m_frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(first), 0);
    std::set<std::string> offered;
    for (const std::string& line : korvelantest::DumpMenu(first)) {
        const size_t bar = line.find('|');
        // Items marked off are left out, so an id found in the set below is both present and
        // enabled.
        if (bar == std::string::npos || line.substr(line.rfind('|')).find("off") != std::string::npos)
            continue;
        offered.insert(line.substr(0, bar));
    }
    for (const char* id : {"32801", "32810", "57665"})
        EXPECT_EQ(1u, offered.count(id)) << id;
    // Taken back from the frame before the menu is destroyed, so the frame isn't left with a dead
    // handle. Destroying the menu also destroys the popup attached to it.
    m_frame->m_hTrayMenu = nullptr;
    ::DestroyMenu(tray);
}

// The tray icon's menu: its first popup is rebuilt as the tray menu, the others are left alone.
TEST_F(MessageMap, TheTrayMenusFirstPopupIsRebuilt) {
    AddJob("A");
    Start();
    HMENU tray = ::CreatePopupMenu();
    HMENU first = ::CreatePopupMenu();
    HMENU second = ::CreatePopupMenu();
    ::AppendMenuW(first, MF_STRING, 4242, u"stale");
    ::AppendMenuW(second, MF_STRING, 4343, u"kept");
    ::AppendMenuW(tray, MF_POPUP, reinterpret_cast<UINT_PTR>(first), u"Tray");
    ::AppendMenuW(tray, MF_POPUP, reinterpret_cast<UINT_PTR>(second), u"Other");
    m_frame->m_hTrayMenu = tray;
    ::SendMessageW(m_frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(first), 0);
    ::SendMessageW(m_frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(second), 1);
    for (const std::string& line : korvelantest::DumpMenu(first))
        EXPECT_EQ(std::string::npos, line.find("stale")) << line;
    // The second popup is announced too, with position 1, and must come through with its item
    // untouched.
    EXPECT_EQ(std::vector<std::string>{"4343|kept|||"}, korvelantest::DumpMenu(second));
    m_frame->m_hTrayMenu = nullptr;
    ::DestroyMenu(tray);
}

} // namespace
