// The frame's heartbeat and its side browsing on the headless backend's virtual clock: the shared
// shutdown signal with and without a server installation (the waiter copied and started through
// a recording starter), the new-version bar shown and hidden and its link (only web addresses
// reach the opener), and BrowseSide with a stand-in for the modal dialog that records the size
// it was opened at and leaves the size and the folder the test gives.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvelan/main-program/side-browse.h"
#include "korvelan/main-window/frame-timer.h"
#include "korvelan/main-window/version-bar.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/box_answers.h"
#include "krfilesys-gui/browser/fs-browse-dlg.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "platform/registry.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/system/ner-temp.h"
#include "synclib/engine/progress.h"
#include "synclib/jobs/shared-run-state.h"
#include "windows-gui/ui/NerUIClick.h"

namespace {

namespace fs = std::filesystem;
using jobstest::Utf8;
using jobstest::W;

// What the stand-in of the modal run saw and does.
struct DialogScript {
    int calls = 0;
    int seenWidth = 0;
    int seenHeight = 0;
    int seenSide = -1;
    std::string seenTitle;
    int finalWidth = 640;
    int finalHeight = 480;
    CStringW chosenUrl; // empty: the folder as loaded
    INT_PTR result = IDCANCEL;
};
DialogScript g_script;

INT_PTR ScriptedDialog(CBrowseFsDlg10& dlg, HWND) {
    ++g_script.calls;
    g_script.seenWidth = dlg.m_nWidth;
    g_script.seenHeight = dlg.m_nHeight;
    g_script.seenSide = dlg.m_nSide;
    g_script.seenTitle = Utf8(dlg.m_sTitle);
    dlg.m_nWidth = g_script.finalWidth;
    dlg.m_nHeight = g_script.finalHeight;
    if (!g_script.chosenUrl.IsEmpty())
        dlg.m_CurConn.m_Eff_Conn.m_sUrl = g_script.chosenUrl;
    return g_script.result;
}

class FrameTimerTest : public korvelantest::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        g_script = DialogScript();
        NER::KrSetBrowseDialogRunnerForTesting(&ScriptedDialog);
        NER::KrSetCompanionFolderForTesting(m_programs.W());
        m_settings.m_sJobListFile = W(m_profile.Path("jobs.tic"));
        ::setenv("TMPDIR", m_temp.Path().c_str(), 1);
    }
    void TearDown() override {
        NER::KrSetBrowseDialogRunnerForTesting(nullptr);
        NER::KrSetCompanionFolderForTesting(CStringW());
        NER::KrSetNewVersionLocation(CStringW());
        NER::KrSetMsgBoxMainWindow(nullptr);
        ::unsetenv("TMPDIR");
        FrameTest::TearDown();
    }

    // One tick of the frame's timer, and the close requests it posted, taken off the queue
    // before anything could act on them. (The period itself is the frame test's.)
    std::vector<WPARAM> TickAndTakeCloses() {
        m_frame->OnTimer(m_frame->GetTimerId());
        MSG msg;
        std::vector<WPARAM> closes;
        while (PeekMessageW(&msg, m_frame->m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE))
            closes.push_back(msg.wParam);
        return closes;
    }
    static void SetServerInstallNow(bool on) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, NER::kKrServerInstallKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        if (on) {
            const DWORD one = 1;
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, NER::kKrServerInstallNowValue, 0, REG_DWORD,
                                                    reinterpret_cast<const BYTE*>(&one), sizeof one));
        } else {
            RegDeleteValueW(key, NER::kKrServerInstallNowValue);
        }
        RegCloseKey(key);
    }
    // Where the waiter's copy goes: the user's private temporary folder.
    static std::string Waiter() {
        CStringW sTemp, sErr;
        DWORD eErr = 0;
        EXPECT_TRUE(NER::NerGetTempFolder(sTemp, eErr, sErr)) << Utf8(sErr);
        return Utf8(sTemp) + "/kr-waiter";
    }
    void Select(const std::vector<std::string>& names) {
        m_settings.m_lstSelectedJobs.RemoveAll();
        for (const std::string& n : names)
            m_settings.m_lstSelectedJobs.AddTail(W(n));
    }

    testutil::MainLogFile m_log;
    testutil::TempFolder m_programs{"kr-programs"};
    testutil::TempFolder m_temp{"kr-tmp"};
    krguitest::CRecordingStarter m_starter;
    std::vector<std::string> m_boxes;
};

// The shutdown signal closes the window at every tick while it stays raised; a server
// installation gets the waiter first, and neither a missing runner nor a failed start keeps
// the window open.
TEST_F(FrameTimerTest, TheShutdownSignalClosesTheWindowAndStartsTheWaiterForAnInstallation) {
    const struct {
        const char* what;
        bool installNow;
        bool runner;         // kr-runner lies beside the program
        const char* failure; // the starter fails with this text
        bool started;
        const char* line; // a log line of the case
    } cases[] = {
        {"no installation: no waiter", false, true, "", false, "dwServerInstallNow=0\n"},
        {"an installation: the runner's copy waits for it", true, true, "", true, "dwServerInstallNow=1\n"},
        {"an installation without the runner: the copy fails", true, false, "", false,
         "Cannot copy Waiter: err="},
        {"an installation whose waiter cannot start", true, true, "cannot exec", true,
         "dwServerInstallNow=1\n"},
    };
    HWND owner = MakeTop("owner");
    korvelantest::AnswerBoxes(m_boxes, IDOK);
    NER::KrSetMsgBoxMainWindow(owner);
    AddJob("A");
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetServerInstallNow(c.installNow);
        fs::remove(m_programs.Path("kr-runner"));
        fs::remove(Waiter());
        if (c.runner)
            std::ofstream(m_programs.Path("kr-runner")) << "#!/bin/sh\nexit 0\n";
        m_starter.m_calls.clear();
        m_starter.m_sFailure = c.failure;
        m_boxes.clear();
        const std::string mark = m_log.Text();
        {
            NER::KrSharedCounter signal(NER::KrShutDownSignalName());
            DWORD eErr = 0;
            CStringW sErr;
            ASSERT_TRUE(NER::KrRaiseShutDownSignal(signal, eErr, sErr)) << Utf8(sErr);
            EXPECT_EQ(TickAndTakeCloses(), std::vector<WPARAM>{NER::kKrCloseByShutdownSignal});
            // Re-armed: the next tick asks again.
            EXPECT_TRUE(m_frame->IsTimerRunning());
            m_starter.m_calls.clear();
            EXPECT_EQ(TickAndTakeCloses(), std::vector<WPARAM>{NER::kKrCloseByShutdownSignal});
        }
        const std::string log = m_log.Text().substr(mark.size());
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(2u, testutil::CountOf(log, "=== MainFrame sends WM_CLOSE to itself\n"));
        const std::string waiter = Waiter();
        EXPECT_EQ(m_starter.m_calls, c.started
                                         ? std::vector<std::string>{"start " + waiter + " /wait-for-update"}
                                         : std::vector<std::string>{});
        EXPECT_EQ(fs::exists(waiter), c.runner && c.installNow);
        if (std::string(c.failure).empty()) {
            EXPECT_TRUE(m_boxes.empty());
        } else {
            ASSERT_EQ(m_boxes.size(), 2u) << "one box a tick";
            EXPECT_NE(m_boxes[0].find("Cannot Run Waiter: cannot exec"), std::string::npos) << m_boxes[0];
        }
        // Without the signal a tick closes nothing.
        EXPECT_TRUE(TickAndTakeCloses().empty());
    }
    SetServerInstallNow(false);
    EXPECT_TRUE(korvelantest::AssertTexts().empty());
}

// The bar shows only for a new version and hides with either click; the link opens a web
// address with the opener and nothing else, whatever its letter case.
TEST_F(FrameTimerTest, TheNewVersionBarShowsAndHidesAndItsLinkOpensOnlyWebAddresses) {
    AddJob("A");
    Start();
    INerUIElement* bar = m_frame->GetUpdateBar();
    EXPECT_FALSE(bar->IsVisible());
    BOOL bHandled = TRUE;
    m_frame->OnAutoUpdate(0, 0, 0, bHandled);
    EXPECT_FALSE(bar->IsVisible()) << "no new version";
    m_frame->OnAutoUpdate(0, 1, 0, bHandled);
    EXPECT_TRUE(bar->IsVisible());
    NER::NerUIRaiseClick(m_frame->GetUpdateCloseBox());
    EXPECT_FALSE(bar->IsVisible());
    EXPECT_TRUE(m_starter.m_calls.empty());

    const struct {
        const char* location;
        bool opened;
    } cases[] = {
        {"https://127.0.0.1/korvelan/download", true},
        {"HTTP://127.0.0.1/korvelan/download", true},
        {"/tmp/kr-update/korvelan-setup.exe", false},
        {"C:/Downloads/korvelan-setup.exe", false},
        {"file:///tmp/korvelan-setup.exe", false},
        {"httpd-setup.exe", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        m_starter.m_calls.clear();
        NER::KrSetNewVersionLocation(W(c.location));
        m_frame->OnAutoUpdate(0, 1, 0, bHandled);
        ASSERT_TRUE(bar->IsVisible());
        const std::string mark = m_log.Text();
        NER::NerUIRaiseClick(m_frame->GetUpdateLink());
        EXPECT_FALSE(bar->IsVisible());
        EXPECT_EQ(m_starter.m_calls,
                  c.opened ? std::vector<std::string>{std::string("open ") + c.location + " open"}
                           : std::vector<std::string>{});
        const std::string log = m_log.Text().substr(mark.size());
        EXPECT_EQ(log.find("silent installer started"), std::string::npos) << log;
        if (!c.opened)
            EXPECT_NE(log.find(std::string("not a web address, nothing started: '") + c.location + "'"),
                      std::string::npos)
                << log;
    }
}

TEST_F(FrameTimerTest, TurningTheCheckOffSavesTheProgramOptions) {
    AddJob("A");
    Start();
    m_settings.m_ProgOptions.m_bCheckNewVersion = true;
    // The options are saved with the process's job list, into this test's profile.
    NER::KrSettings().m_sJobListFile = W(m_profile.Path("process-jobs.tix"));
    const std::string mark = m_log.Text();
    BOOL bHandled = TRUE;
    EXPECT_EQ(0, m_frame->OnDisableAutoUpdate(0, 0, 0, bHandled));
    EXPECT_FALSE(m_settings.m_ProgOptions.m_bCheckNewVersion);
    EXPECT_EQ(1u, testutil::CountOf(m_log.Text().substr(mark.size()),
                                    "Save changed: Turn Off Check New Version flag\n"));
    EXPECT_TRUE(std::filesystem::exists(m_profile.Path("process-jobs.tix")));
    ResetProcessList();
}

// The dialog's size: kept between runs within 100 to 8192 each way, 640 x 480 otherwise; a size
// out of bounds is neither used nor saved.
TEST_F(FrameTimerTest, TheBrowseDialogKeepsItsSizeWithinItsBounds) {
    const struct {
        const char* what;
        DWORD stored; // 0: none
        int seenWidth, seenHeight;
        int finalWidth, finalHeight;
        DWORD saved;
        size_t asserts;
    } cases[] = {
        {"none kept: the default, the new size saved", 0, 640, 480, 800, 600, (800u << 16) | 600u, 0},
        {"a kept size", (1024u << 16) | 768u, 1024, 768, 1024, 768, (1024u << 16) | 768u, 0},
        {"a kept size too narrow: the default", (50u << 16) | 600u, 640, 480, 700, 500, (700u << 16) | 500u,
         1},
        {"a dialog grown too wide: not saved", (1024u << 16) | 768u, 1024, 768, 9000, 500,
         (1024u << 16) | 768u, 1},
        {"the least size", (100u << 16) | 100u, 100, 100, 8192, 8192, (8192u << 16) | 8192u, 0},
    };
    AddJob("A");
    Start();
    Select({"A"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CStringW sErr;
        NER::NerRegDeleteValue(HKEY_CURRENT_USER, NER::kKrMainFrameKey, NER::kKrBrowseDlgSizeValue);
        if (c.stored != 0)
            WriteDword(NER::kKrBrowseDlgSizeValue, c.stored);
        g_script.calls = 0;
        g_script.finalWidth = c.finalWidth;
        g_script.finalHeight = c.finalHeight;
        korvelantest::AssertTexts().clear();
        m_frame->BrowseSide(0);
        EXPECT_EQ(g_script.calls, 1);
        EXPECT_EQ(g_script.seenWidth, c.seenWidth);
        EXPECT_EQ(g_script.seenHeight, c.seenHeight);
        DWORD saved = 0;
        EXPECT_TRUE(ReadDword(NER::kKrBrowseDlgSizeValue, saved));
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(korvelantest::AssertTexts(), std::vector<std::string>(c.asserts, "FALSE"));
    }
}

// The Change Folder command browses the selected job's side; OK with a new folder writes it
// into the job; no single selected job opens nothing.
TEST_F(FrameTimerTest, BrowsingASideWritesTheChosenFolderIntoTheSelectedJob) {
    CSyncJobFromList* pJob = AddJob("A");
    AddJob("B");
    Start();
    NER::NerRegWriteDword(1, HKEY_CURRENT_USER, NER::kKrBrowseRegKey, NER::kKrChangeRootConfirmValue);
    const CStringW sNew = m_profile.Url("sides/A-new");

    // Nothing selected and no current job; two jobs selected.
    for (const std::vector<std::string>& selection :
         {std::vector<std::string>{}, std::vector<std::string>{"A", "B"}}) {
        m_settings.SetCurrentJobAndGroup(CStringW(), CStringW());
        Select(selection);
        const std::string mark = m_log.Text();
        m_frame->BrowseSide(1);
        EXPECT_EQ(g_script.calls, 0);
        EXPECT_NE(m_log.Text().substr(mark.size()).find("Browse dlg: No job or Too many selected\n"),
                  std::string::npos);
    }

    Select({"A"});
    const CStringW sOld = pJob->m_options.Side2.m_Eff_Conn.m_sUrl;
    g_script.chosenUrl = sNew;
    g_script.result = IDCANCEL;
    BOOL bHandled = TRUE;
    m_frame->OnChangeFolder(0, 1059, nullptr, bHandled);
    EXPECT_EQ(g_script.calls, 1);
    EXPECT_EQ(g_script.seenSide, 1);
    EXPECT_EQ(g_script.seenTitle, "Right Folder");
    EXPECT_EQ(pJob->m_options.Side2.m_Eff_Conn.m_sUrl, sOld) << "Cancel changes nothing";

    g_script.result = IDOK;
    m_frame->OnChangeFolder(0, 1059, nullptr, bHandled);
    EXPECT_EQ(g_script.calls, 2);
    EXPECT_EQ(Utf8(pJob->m_options.Side2.m_Eff_Conn.m_sUrl), Utf8(sNew));
    EXPECT_NE(m_log.Text().find("Job List saved: Browse Dialog: closed by OK"), std::string::npos);

    // A click on an enabled side pane browses that side; on a disabled one nothing.
    g_script.result = IDCANCEL;
    for (bool enabled : {false, true}) {
        m_frame->GetSide(0).m_pPane->SetEnabled(enabled);
        const int before = g_script.calls;
        NER::NerUIRaiseClick(m_frame->GetSide(0).m_pPane);
        EXPECT_EQ(g_script.calls - before, enabled ? 1 : 0);
        if (enabled)
            EXPECT_EQ(g_script.seenSide, 0);
    }
    NER::NerRegDeleteValue(HKEY_CURRENT_USER, NER::kKrBrowseRegKey, NER::kKrChangeRootConfirmValue);
}

// A sync whose transfer stands still reports nothing: the copy waits in a read, and the status
// kept reading "Speed 320 KB/s (256 KB/s)" for as long as it waited. The frame's tick looks at a
// running sync's figures again, and the status then tells no current speed; a job that does not
// sync is left alone.
TEST_F(FrameTimerTest, TheTickShowsAStalledTransferWithoutItsLastCurrentSpeed) {
    CSyncJobFromList* pJob = AddJob("A");
    Start();
    ASSERT_NE(nullptr, m_frame->GetJobViewWindow(0, pJob, true));
    CSyncTreeDlgV10* pView = m_frame->GetSyncTreeView(pJob);
    ASSERT_NE(nullptr, pView);
    ASSERT_EQ(static_cast<NER::CbJobProgress*>(pView), pJob->GetProgress());
    {
        // 1 MiB in the phase's first ten seconds, the last of it at 256 KB/s as the last report
        // said, and nothing in the ten seconds since.
        NER::CNerLockGuard hold(&pJob->GetJobLock());
        NER::CbJobProgress& sink = *pView;
        sink.m_nTotalBytes = int64_t(1) << 30;
        sink.StartPhaseClock(sink.GetNowSeconds());
        const uint32_t now = sink.GetTickMs();
        sink.m_nPhaseStartTick = now - 20000;
        sink.m_nFinishedBytes = 1 << 20;
        sink.m_nBytesAtLastRefresh = 1 << 20;
        sink.m_nLastRefreshTick = now - 10000;
        sink.m_nLastPercent = 0;
        sink.m_nCurSpeed = 256 * 1024;
        sink.m_nStepBytes = 256 * 1024;
        sink.m_nStepStartTick = now - 11000;
        sink.m_nMovedBytes = 1 << 20;
        sink.m_nMovedTick = now - 10000;
    }
    m_frame->OnTimer(m_frame->GetTimerId());
    Pump();
    EXPECT_EQ("", Utf8(pView->GetProgressText2())) << "no sync runs";

    pJob->m_run_state = RUN_state_sync_running;
    m_frame->OnTimer(m_frame->GetTimerId());
    Pump();
    const std::string shown = Utf8(pView->GetProgressText2());
    EXPECT_NE(shown.find("Speed "), std::string::npos) << shown;
    EXPECT_EQ(shown.find('('), std::string::npos) << shown;
    pJob->m_run_state = RUN_state_not_analyzed;
}

} // namespace
