// The runner's main frame: a real window of the window layer that is never shown. It carries
// what the runner shows of itself, the tray icon with its tooltip (the runner's name and one
// line per running or just finished job), the icon's animation while jobs run and the tray menu
// (About, the developers' simulations when the user's value EnableDebugMenu is set, Exit), and
// it owns the mini progress popup when g_bShowProgressMiniWindow is on. Its timer drives the
// runners' step (kr-runner/runner/job-runners.h).
//
// What the main program's frame already does is taken from its common part (KrMainFrmCommon):
// the eight icons and their animation, the tooltip lines with their 30-second expiry, the
// end-of-session and power handlers with the sleep watcher and the wait for the jobs. The
// runner's frame adds its own tray icon (id 103, tip "Kr-Runner"), its tooltip title, its menu
// and its close sequence.
//
// Close: a user's close (Exit, a system close) is refused while g_bAllowUserToExit is clear, and
// while jobs run it goes ahead only after the user's yes to kKrRunnerQuitQuestion; the close the
// runner asks itself (kKrCloseByShutdownSignal) always goes ahead. The close is
// carried out once: every job is stopped ("Forced Stop"), monitoring stopped, the jobs waited
// for and dropped, the icons, the tray icon and the popup let go; then the window goes and the
// message loop ends.
//
// No tray host: the icon cannot dock; the frame logs so once and runs on hidden. A tray host
// that comes later ("TaskbarCreated") gets the icon.
//
// Threads: the UI thread owns the window. The job-list notices come on the jobs' worker
// threads: they only queue the job's name and post a message, and the UI thread updates the
// tooltip from the job's state then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kr-runner/runner/progress-popup.h"
#include "kr-runner/runner/runner-boxes.h"
#include "kr-runner/runner/runner-frame.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "portable/base/ner-string.h"
#include "synclib/jobs/job-listener.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/atl/atl-frame.h"

namespace NER {

// The tray menu's commands.
enum KrRunnerTrayCommand : WORD {
    KR_RUNNER_CMD_ABOUT = 32301,
    KR_RUNNER_CMD_CRASH_SIM = 32304,
    KR_RUNNER_CMD_RESUME_SIM = 32308,
    KR_RUNNER_CMD_SHUTDOWN_SIM = 32309,
    KR_RUNNER_CMD_SLEEP_SIM = 32310,
    KR_RUNNER_CMD_EXIT = 57665,
};

constexpr UINT kKrRunnerTrayIconId = 103;
constexpr const char16_t* kKrRunnerTrayIconTip = u"Kr-Runner";
constexpr const char16_t* kKrRunnerCloseRefused =
    u"You cannot Close Korvelan Runner, not allowed by Administrator";
// Asked before a user's close stops running jobs (%d: how many run).
constexpr const char16_t* kKrRunnerQuitQuestion =
    u"%d jobs are running. Quitting Korvelan Runner stops them.\nStop them and quit?";
// The idle icon and the seven that follow it in the animation.
constexpr int kKrRunnerIdleIcon = 101;
constexpr int kKrRunnerBusyIcons[7] = {135, 136, 137, 138, 139, 140, 141};

// The boxes the frame shows (tests give recording ones): the plain one and the timed one.
struct KrRunnerFrameBoxes {
    std::function<int(HWND, const CStringW&, UINT)> plain;
    std::function<int(HWND, const CStringW&, UINT)> timed;
};
KrRunnerFrameBoxes KrRunnerDefaultFrameBoxes();

// The tooltip's first line: "(Korvelan CC Runner)" in the job-server mode, else
// "(Korvelan Runner)".
CStringW KrRunnerTrayTipTitle();

class CKrRunnerMainFrame final : public WTL::CFrameWindowImpl<CKrRunnerMainFrame>,
                                 public WTL::CMessageFilter,
                                 public KrMainFrmCommon,
                                 public IKrRunnerFrame,
                                 public IJobStorageListener {
public:
    DECLARE_FRAME_WND_CLASS(u"KrRunnerMainFrame", 0)

    explicit CKrRunnerMainFrame(KrRunnerFrameBoxes boxes);
    ~CKrRunnerMainFrame() override;

    // Registers the frame's message loop, creates the hidden window and listens to the job
    // list; false with "Cannot Create MainFrame: " and the layer's error.
    bool CreateFrame(CStringW& sErr);
    // What makes the popup when g_bShowProgressMiniWindow is on (default KrCreateRunnerPopup);
    // set before CreateFrame.
    using PopupMaker = std::function<IKrRunnerPopup*(HWND hFrame)>;
    void SetPopupMaker(PopupMaker maker) { m_makePopup = std::move(maker); }

    BOOL PreTranslateMessage(MSG* pMsg) override;

    BEGIN_MSG_MAP(CKrRunnerMainFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(KrRegMsgs().m_uTray, OnTrayMessage)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_MENUSELECT, OnMenuSelect)
    MESSAGE_HANDLER(WM_POWERBROADCAST, OnPowerSleep)
    MESSAGE_HANDLER(WM_QUERYENDSESSION, OnQueryEndSession)
    MESSAGE_HANDLER(WM_ENDSESSION, OnEndSession)
    MESSAGE_HANDLER(KrRegMsgs().m_uTaskbarCreated, OnTrayHostCame)
    MESSAGE_HANDLER(kJobNoticeMessage, OnJobNotices)
    if (uMsg == WM_COMMAND && HIWORD(wParam) <= 1) {
        COMMAND_ID_HANDLER(KR_RUNNER_CMD_ABOUT, OnAbout)
        COMMAND_ID_HANDLER(KR_RUNNER_CMD_CRASH_SIM, OnSimCrash)
        COMMAND_ID_HANDLER(KR_RUNNER_CMD_SHUTDOWN_SIM, OnSimShutdown)
        COMMAND_ID_HANDLER(KR_RUNNER_CMD_SLEEP_SIM, OnSimSleep)
        COMMAND_ID_HANDLER(KR_RUNNER_CMD_RESUME_SIM, OnSimResume)
        COMMAND_ID_HANDLER(KR_RUNNER_CMD_EXIT, OnExit)
    }
    MESSAGE_HANDLER(WM_SYSCOMMAND, OnSysCommand)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CKrRunnerMainFrame>)
    END_MSG_MAP()

    // ---- what the runners' step asks ----
    void SetBusy(bool bBusy) override;
    void ExpireTooltipJobs(int64_t now) override;
    void StartStepTimer(uint32_t milliseconds) override;
    void KillStepTimer() override;
    void PostClose(UINT_PTR reason) override;
    void ShowTimedBox(const CStringW& sText, KrRunnerBoxIcon icon) override;
    int RunMessageLoop() override;

    // ---- the tray ----
    // Fills the tray menu's popup (About; the simulations when EnableDebugMenu is set; a
    // separator and Exit). The popup must be empty.
    static void BuildTrayMenu(HMENU hMenu);
    // The title, then "\n" and each job's line; given to the tray icon.
    CStringW RebuildTrayTip() override;
    // The job's line in the tooltip as the job's state stands now (UI thread).
    void ShowJobState(const CStringW& sJobName, bool bProgressOnly);
    bool HasTrayIcon() const { return m_trayIcon.Exists(); }
    bool IsClosing() const { return m_bQuitting; }
    IKrRunnerPopup* Popup() const { return m_pPopup; }

    // ---- the job list's notices (any thread) ----
    void OnJobCreated(CSyncJobFromList*) override {}
    void OnJobStateChanged(CSyncJobFromList* pJob) override;
    void OnJobProgressChanged(CSyncJobFromList* pJob, int32_t percent, const CStringW& sText) override;
    void OnJobChanged(CSyncJobFromList*, const CSyncJob&) override {}
    void OnJobRemoved(CSyncJobFromList*) override {}
    void OnJobRenamed(const CStringW&, const CStringW&) override {}
    void OnJobMoved(int32_t, int32_t) override {}

    // ---- the common part's hooks: the runner has no views, panes or state of its own ----
    HWND GetWindowHandle() override { return m_hWnd; }
    ATL::CWindow* GetWindow() override { return this; }
    INerUIElement* GetJobViewWindow(int, CSyncJobFromList*, bool) override { return nullptr; }
    void OnJobSettingsChanged(CSyncJobFromList*, const CStringW&) override {}
    void OnGlobalFiltersChanged() override {}
    void CreateGroupListPane(CJobGroup*) override {}
    void UpdateCommandStates() override {}
    void StoreHintAnchors() override {}
    void SelectNewJob(const CStringW&) override {}
    void SaveState() override {}
    // The runner's log-off: its jobs stopped and waited for, then its own close.
    void OnLogoffHook() override;
    // The watch of the computer's power and session events and of the end signals, stopped
    // with the frame (the program's frame; tests deliver the messages themselves).
    void StartSessionWatch();

private:
    static constexpr UINT kJobNoticeMessage = WM_APP + 7;
    static constexpr UINT kFirstStepMs = 3000;

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMenuSelect(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTrayHostCame(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnJobNotices(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSysCommand(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnAbout(WORD, WORD, HWND, BOOL&);
    LRESULT OnSimCrash(WORD, WORD, HWND, BOOL&);
    LRESULT OnSimShutdown(WORD, WORD, HWND, BOOL&);
    LRESULT OnSimSleep(WORD, WORD, HWND, BOOL&);
    LRESULT OnSimResume(WORD, WORD, HWND, BOOL&);
    LRESULT OnExit(WORD, WORD, HWND, BOOL&);
    bool CreateRunnerTrayIcon();
    void QueueJobNotice(CSyncJobFromList* pJob, bool bProgressOnly);
    void ReleasePopup();

    struct JobNotice {
        CStringW name;
        bool bProgressOnly;
    };

    KrRunnerFrameBoxes m_boxes;
    WTL::CMessageLoop m_loop;
    bool m_bLoopAdded = false;
    bool m_bListening = false;
    bool m_bNoTrayLogged = false;
    bool m_bSessionWatch = false;
    IKrRunnerPopup* m_pPopup = nullptr;
    PopupMaker m_makePopup;
    std::mutex m_noticeLock;
    std::vector<JobNotice> m_notices;
    bool m_bNoticePosted = false;
};

// The program's frame: made, its window created, or null with the error.
std::unique_ptr<IKrRunnerFrame> KrRunnerCreateMainFrame(CStringW& sErr);

} // namespace NER

using NER::CKrRunnerMainFrame;
using NER::KrRunnerCreateMainFrame;
using NER::KrRunnerDefaultFrameBoxes;
using NER::KrRunnerFrameBoxes;
using NER::KrRunnerTrayTipTitle;
