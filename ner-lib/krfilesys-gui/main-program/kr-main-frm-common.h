// KrMainFrmCommon: the common frame part of the main window. It holds what the menus, commands,
// tray and power handling share, and reaches the frame that carries it only through the virtual
// operations below, which the frame implements (its window, a job's view, a changed job, the
// group list panes, the toolbar's states, the hint anchors, saving its state and releasing its
// resources).
//
// Here also: the menu bar's skeleton (six empty popups that the frame fills by position each time
// one opens) and the one-line forwarders through which the frame shows, hides, enables and labels
// its toolkit elements. Operations that later parts of the program fill are declared under their
// final names; until then each logs "not in this build" once and does nothing.
//
// Threads: the UI thread only, like the frame. g_bKrMainFrameClosing is atomic: the update thread
// reads it to know when to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "krfilesys-gui/main-program/kr-session-frame.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"
#include "portable/system/ner-cmdargs.h"
#include "windows-gui/atl/atl-window.h"
#include "windows-gui/gui/NerTaskbar.h"
#include "windows-gui/gui/NerTrayIcon.h"
#include "windows-gui/gui/WmiListener.h"

namespace NER {

class CSyncJobFromList;
class CSyncJob;
class CBrowseFsDlg10;
class CJobGroup;
class CKorvelanSettings;
class ProgramOptions;
class INerUIElement;
class CNerUIElementBase;
class CNerUIElementNativeBase;
class CNerUIText;
class CKrBalloonTip;
struct CNerUIEvent;

// Set once the frame has begun to release its resources: the update thread ends when it sees it.
extern std::atomic<bool> g_bKrMainFrameClosing;

// The localised titles of the menu bar's six popups, in their order.
struct KrMenuBarEntry {
    int m_nStringId;
    const char16_t* m_szKey;
    const char16_t* m_szEnglish;
};
constexpr int kKrMenuBarCount = 6;
extern const KrMenuBarEntry g_aKrMenuBar[kKrMenuBarCount];
// The positions of the popups.
enum KrMenuBarPosition : int {
    KR_MENU_JOB = 0,
    KR_MENU_ALL = 1,
    KR_MENU_VIEW = 2,
    KR_MENU_ACTIONS = 3, // belongs to the current job's sync-tree view
    KR_MENU_TOOLS = 4,
    KR_MENU_HELP = 5,
};

// A reference to one toolkit element the frame changes later: the element, its window side and
// its text element (for captions). Any of them may be null; an empty reference changes nothing.
struct KrUIElementRef {
    CNerUIElementBase* m_pElement = nullptr;
    CNerUIElementNativeBase* m_pNative = nullptr;
    CNerUIText* m_pText = nullptr;
};

class KrMainFrmCommon : public KrSessionFrame {
public:
    // The eight icons the common part keeps (destroyed with DestroyIcon on release).
    static constexpr int kIconCount = 8;

    KrMainFrmCommon();
    virtual ~KrMainFrmCommon();
    KrMainFrmCommon(const KrMainFrmCommon&) = delete;
    KrMainFrmCommon& operator=(const KrMainFrmCommon&) = delete;

    // ---- what the frame implements ----
    virtual HWND GetWindowHandle() = 0;
    virtual ATL::CWindow* GetWindow() = 0;
    // The job's view (made when there is none and bCreate is set); null when there is none.
    virtual INerUIElement* GetJobViewWindow(int nJobIndex, CSyncJobFromList* pJob, bool bCreate) = 0;
    // Tells the job's view that the job changed (the reason is logged by the view).
    virtual void OnJobSettingsChanged(CSyncJobFromList* pJob, const CStringW& sReason) = 0;
    virtual void OnGlobalFiltersChanged() = 0;
    virtual void CreateGroupListPane(CJobGroup* pGroup) = 0;
    virtual void UpdateCommandStates() = 0;
    // Fills the four tip anchors with the screen rectangles of their controls.
    virtual void StoreHintAnchors() = 0;
    virtual void RemoveGroupListPane(CJobGroup* pGroup) {}
    virtual void SelectNewJob(const CStringW& sName) = 0;
    // The main window's title: the program's, " - " and the suffix (the frame may lay it out
    // its own way).
    virtual void SetCaptionSuffix(const CStringW& sSuffix);
    void SaveState() override = 0;
    // The common part's own release: sets g_bKrMainFrameClosing, destroys the eight icons and
    // lets go of the mini window, the device watch and the taskbar objects. The frame's version
    // releases its own registrations once and then calls this one.
    virtual void ReleaseResources();

    // ---- the menu bar ----
    // A new menu bar with its six distinct empty popups titled by g_aKrMenuBar (localised).
    // hMenu is null when the layer could not make a menu.
    static void CreateMenuBar(HMENU& hMenu);

    // ---- element forwarders ----
    static void ShowElement(const KrUIElementRef& ref, bool bShow);
    static void EnableElement(const KrUIElementRef& ref, bool bEnable);
    // False for an empty reference.
    static bool IsElementEnabled(const KrUIElementRef& ref);
    // The caption of the text element (or of the control) becomes the localised string; a
    // changed caption raises the accessibility name-change event of the element.
    static void SetElementCaptionById(const KrUIElementRef& ref, int nStringId);
    static void SetElementTooltipById(const KrUIElementRef& ref, int nStringId);

    // ---- parts later code fills; until then "not in this build" once ----
    // Turns a shortcut key press into WM_COMMAND; true when the message was consumed.
    virtual bool TranslateKey(MSG* pMsg);
    // Saves the job list with the options; logs the reason, or shows the error over the main
    // window; the error also into pErr when given. True when saved.
    bool SaveProgramOptions(const CStringW& sReason, CStringW* pErr = nullptr);

    // ---- sleep, wake-up and the wait for the jobs (kr-sleep-watch.cpp) ----
    // Logs its start and end; for every job in order: waits, dispatching messages, while it is
    // busy (unless another process runs it), waits for its two file monitors and tells the frame
    // that the job changed ("Wait for Jobs to Stop").
    void WaitJobs();
    // SleepWatcher and KrOnWakeup (kr-sleep-watch.h).
    void OnSleepHook() override;
    void OnWakeHook() override;

    // ---- the program in the shell: tray icon, taskbar, jump list, balloon and hints
    // (kr-main-frm-shell.cpp) ----
    // The tray icon's id, its menu's and the taskbar task icons of the three all-job tasks.
    static constexpr UINT kTrayIconId = 310;
    static constexpr UINT kTrayAnimationMs = 250;
    static constexpr uint64_t kTrayTipKeepMs = 30000;
    // Whether a tray host runs on the display. Without one no icon docks, and a window hidden
    // "into the tray" could never be brought back.
    static bool HasTrayHost();
    // Hides the main window into the tray while a tray host runs; otherwise minimises it and
    // logs why (szWhat names what asked for the tray). True when the window was hidden.
    bool HideToTray(const char16_t* szWhat);
    // Makes the tray icon for the main window (id 310, the first icon, the product name as tip,
    // the tray menu, _KR_MSG_UWM_TRAY), hidden unless bVisible; false (logged) when no tray
    // takes it. Then the tip from the kept lines.
    bool CreateTrayIcon(bool bVisible);
    // Starts (first busy) or stops (last busy gone) the tray icon's animation.
    void SetBusy(bool bBusy);
    // The job-list notifications the frame forwards.
    void ShowJobStateInShell(CSyncJobFromList* pJob);
    void ShowJobProgressInShell(CSyncJobFromList* pJob, int nPercent);
    // The frame timer's first step: the tip lines of jobs that finished more than 30 seconds ago
    // go.
    void ExpireTrayTipLines();
    // The product name, a blank, then each kept line after "\n"; given to the tray icon. A frame
    // with a tip title of its own (the runner's) builds it itself.
    virtual CStringW RebuildTrayTip();
    // The jump list: the all-job tasks and one task per job (at most 16 entries); false when the
    // list could not be committed.
    bool InitJumpList();
    bool RebuildJumpList();
    // The job's task takes the icon of its direction (shown with the next commit); the frame
    // then refreshes its command states when the job is its current one.
    void UpdateJumpListIcon(CSyncJobFromList* pJob);
    bool RenameJumpListTask(const CStringW& sOld, const CStringW& sNew);
    // The balloon window pointing at the anchor (screen coordinates).
    void ShowBalloon(const RECT& rcAnchor, const CStringW& sText, const CStringW& sTitle);
    void HideBalloon();
    // The four hints that lead through a first job (step 0 to 3); only with exactly one job.
    void ShowFirstJobHint(int nStep);
    CKrBalloonTip* GetBalloon() const { return m_pBalloon; }
    int GetTrayAnimationFrame() const { return m_nTrayFrame; }
    bool IsTrayAnimating() const { return m_uTrayTimer != 0; }

    CNerTrayIcon m_trayIcon;
    CNerTaskbar m_taskbar;
    // job name -> tip line; job name -> tick until which a finished job keeps its line.
    CNerMap<CStringW, CStringW> m_trayTipLines;
    CNerMap<CStringW, uint64_t> m_trayTipExpiry;
    int m_nBusy = 0;
    bool m_bAnyJobBusy = false;

    // ---- special operations (the program's, korvelan/main-program/special-runs.cpp) ----
    // Starts the special operation of the code on the job's worker thread; false when the job's
    // worker still runs or its thread could not be made (the job then shows the error state).
    bool StartSpecialOps(CSyncJobFromList* pJob, bool bShowStartText, int32_t nCode);
    // The Job menu's four commands over the selected jobs (with the group fallback); all but the
    // clean-up ask once first. Each returns 0.
    LRESULT OnDeleteStateFiles(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnDeleteSavedAndHistory(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnDeleteStateFolder(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnCleanupRecycled(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    // The process's frame: the one made last while it lives, else null (the program makes one).
    // The queue of waiting runs reaches the main window through it.
    static KrMainFrmCommon* GetMainFrame();

    // ---- run commands (the program's, korvelan/main-program/run-commands.cpp) ----
    // Sends the command to the job's view (made when it has none) as WM_COMMAND and returns what
    // the view returned; 0 without a job or a view window. The job's run counts as started by
    // the user.
    LRESULT PostUserCommand(CSyncJobFromList* pJob, int nCommandId);
    // The selected jobs (with the group fallback): one job gets the command through its view,
    // several are queued and the waiting runs started. Analyze takes its kind from wID.
    LRESULT OnAnalyze(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnSyncOnly(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnAnalyzeAndSync(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    // Stop/Clear or Pause/Resume (by wID) for every selected job, each through its view.
    LRESULT OnStopOrPause(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    // The whole job list, queued in list order, then the waiting runs started.
    LRESULT OnAnalyzeAll(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnSyncAll(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnAnalyzeAndSyncAll(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnStopAll(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    // Adds the current group's jobs to the selection, each name once.
    LRESULT OnSelectGroupJobs(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

    // ---- menus and keys (korvelan/main-program/menus.cpp, keys.cpp) ----
    // Each builder fills an empty popup from the jobs' state at this moment; the menus keep no
    // state between openings but the group-command map of the last Job menu.
    // The Job menu: the menu bar passes bWithExit and no group, the job list and the mini window
    // no Exit and no group, the job tree no Exit and its current group.
    void BuildJobMenu(HMENU hMenu, bool bWithExit, CJobGroup* pGroup);
    void BuildGroupMenu(HMENU hMenu);
    void BuildAllJobsMenu(HMENU hMenu);
    void BuildViewMenu(HMENU hMenu);
    void BuildToolsMenu(HMENU hMenu);
    void BuildHelpMenu(HMENU hMenu);
    void BuildTrayMenu(HMENU hMenu);
    // A new popup for the current job's left (nSide <= 0) or right folder; null without a job.
    void BuildSideMenu(int nSide, HMENU& hMenu);
    // The filters pane's text box gained or lost the focus; both return false so that the event
    // goes on to other handlers.
    bool OnFilterEditSetFocus(CNerUIEvent& event);
    bool OnFilterEditKillFocus(CNerUIEvent& event);
    // The group names of the last Job menu's group entries by command id (32560 to 32599).
    std::map<WORD, CStringW> m_groupCommands;
    // True while a text box of the current job view's filters pane has the keyboard focus.
    bool m_bFilterTextEditing = false;

    // ---- group entries and server set-up (korvelan/main-program/group-commands.cpp) ----
    LRESULT OnGroupEntry(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    void OnAddJobToGroup(WORD wID);
    LRESULT OnSetupConnect(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnSetupRunnerService(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnAdvancedServerConfig(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

    // ---- job folder, log and change-list commands (korvelan/main-program/job-folder-commands.cpp) ----
    LRESULT OnOpenSideInExplorer(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnSwapSides(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnOpenLog(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnListChanges(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

    // ---- export, import and upload of jobs (korvelan/main-program/job-export.cpp) ----
    // Asks for the file (the save dialog in the import/export folder) and writes the job list
    // into it in the readable form; bFixAccountKeys as the list's own save takes it. True also
    // when the user cancels; false with "Cannot Export: " and the writer's reason.
    bool ExportJobsToFile(CKorvelanSettings& settings, bool bFixAccountKeys, CStringW& sErr);
    // All jobs; the selection (with the group fallback) or the current group with its jobs; a
    // job-list file merged into the job list, its result shown; uploads to the job server.
    LRESULT OnExportAllJobs(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnExportJobs(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnImportJobs(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnUploadJobs(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnUploadAccounts(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

    // ---- browsing a side (korvelan/main-program/side-browse.cpp) ----
    // Fills the browse dialog from the job's side and its path filters; false (logged, and a
    // running job told in its view) when the dialog may not open: the NoJobEdit policy, a busy,
    // waiting or runner-owned job.
    bool LoadToBrowse(CSyncJobFromList* pJob, int nSide, CBrowseFsDlg10& dlg);
    // After OK: the change question, the better forms of the chosen location, the path filters,
    // the side and the save. The side's account is registered before the job changes; false, with
    // the job as it was, when the user declines or the side cannot take the connection.
    bool ChangeRootConfirm(CSyncJobFromList* pJob, CBrowseFsDlg10& dlg, const CSyncJob& before);

    // ---- the new-job flow (korvelan/main-window/new-job-wizard.cpp) ----
    // Runs the new-job wizard over the main window and makes the job it describes; the new job's
    // name, or empty when no job was made.
    CStringW RunNewJobWizard();

    // ---- job list editing (korvelan/main-program/job-list-editing.cpp) ----
    // New runs the new-job flow and makes its job current; Save as Template writes the selected
    // job without its right folder into a template file; Delete removes the selected jobs, or
    // the current user group when none is selected, and runs the new-job flow when the list
    // became empty; Rename renames the current user group (no current job) or the selected job;
    // Clone copies the selected job under a new name. Each returns 0.
    LRESULT OnJobNew(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnJobSaveAsTemplate(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnJobDelete(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnJobRename(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnJobClone(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

    // ---- the program options (korvelan/main-program/program-options-command.cpp) ----
    // The dialog over the main window, and after Save the steps that put the options into
    // effect, in their order; before is the copy taken before the dialog, sErr the one error
    // text of the steps.
    void OnProgramOptions();
    void OnProgramOptionsChanged(const ProgramOptions& before, CStringW& sErr);

    // ---- window modes, a second start's hand-off and the Help pages
    // (korvelan/main-program/command-handoff.cpp) ----
    // The window mode itself is g_nStartWindowMode (synclib/jobs/run-flags.h): start-up sets it
    // from the command line, the mode commands set 0, 1 or 2.
    // Cleared when start-up forced the tray or the mini window: Full Mode and Mini Mode then
    // only log.
    bool m_bFullWindow = true;
    // Set by a start in mini mode and by a hand-off of "/miniwin"; never cleared while the
    // program runs.
    bool m_bShowMiniWindow = false;
    // Whether the tray icon is to be shown (the program option, or a start into the tray).
    bool m_bTrayVisible = false;
    // The mini window as the modes, the hand-off and the menus reach it; the program's frame
    // has one. A frame without one never has it: showing it logs so and gives false.
    virtual bool MiniWindowExists();
    // Creates the mini window when there is none and shows it without activating it; false when
    // there is none afterwards.
    virtual bool ShowMiniWindow();
    // Hides and destroys the mini window when it exists.
    virtual void CloseMiniWindow();
    // The mini window's handle while it exists, else null.
    virtual HWND GetMiniWindowHandle() { return nullptr; }
    // Makes the tray icon visible.
    virtual void ShowTrayIcon();
    // Opens the web page in the user's browser; a failure is shown over the main window.
    void OpenWebPage(const CStringW& sAddress);
    // ---- closing (korvelan/main-program/closing.cpp) ----
    // The window's close button (WM_SYSCOMMAND SC_CLOSE): into the tray or Exit, as the program
    // options say; the first close with automated jobs switches the tray option on. Any other
    // system command is left to default processing.
    LRESULT OnTrayClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Exit: WM_CLOSE posted to the main window.
    LRESULT OnAppExit(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    // WM_CLOSE: waits a little for running jobs, asks before stopping them (a forced close,
    // wParam 16, stops them without asking), then releases, waits for the jobs and saves, and
    // leaves the message to default processing, which destroys the window. Swallowed while a
    // modal dialog is open, while start-up forced the tray or the mini window, and once the
    // close goes ahead.
    LRESULT OnCloseApp(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // The debug entries: a crash, the end of the session, sleep and resume.
    LRESULT OnCrashSim(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnShutdownSim(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnSleepSim(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnResumeSim(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    // A tray balloon; the frame shows it where it has a tray icon (here only logged).
    virtual void ShowTrayBalloon(const CStringW& sTitle, const CStringW& sText, DWORD dwIcon, int nSeconds);
    // The close goes ahead: every further WM_CLOSE is swallowed.
    bool m_bQuitting = false;
    // How the close's short wait for running jobs passes one step (NerSleepMs); tests replace
    // it to end jobs between the steps. Null restores the sleep.
    using CloseWaitStep = void (*)(DWORD ms);
    static CloseWaitStep SetCloseWaitStepForTesting(CloseWaitStep pStep);

    // ---- handlers the message map routes to, whose work later parts of the program write;
    // until then each logs "not in this build" once (korvelan/main-program/pending-commands.cpp).
    // The command handlers do nothing more; the window-message handlers also leave the message
    // unhandled, so that default processing still answers it. ----
    // The job options dialog, opened on the sheet the id chooses.
    LRESULT JobOptions(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnMiniMode(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnHelpFaq(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnHelpAbout(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnHelpManual(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnCopyData(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Help -> Create Support Ticket: the diagnostic zip sent to the support server and the
    // ticket page opened; a failure is shown with the zip's path, which stays for the user to
    // send (korvelan/main-program/support-ticket.cpp).
    LRESULT OnSupportTicket(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    // ---- the device watch (kr-device-watch.cpp) ----
    // Volumes reach the jobs through the job list's mount-table watch: WM_DEVICECHANGE is left
    // to default processing.
    LRESULT OnDeviceChange(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Every job of this process that runs on file changes or on a folder's arrival (for the
    // portable devices: only those with an "mtp:" or "wm:" side) is told to look at its folders
    // now; 0.
    LRESULT OnNetworkMediaEvent(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnPortableDeviceEvent(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Subscribes to the network media events (WM_APP + 1) while a job of this process runs on
    // file changes or on a folder's arrival, and to the portable devices' arrivals and removals
    // (WM_APP + 2, the USB devices' uevents) while such a job has a portable side; true when
    // both are as wanted. Decided once, from the jobs there now.
    bool StartDeviceWatch();
    // The two listeners, network media first; ReleaseResources stops both.
    CWmiListener m_wmiNetwork;
    CWmiListener m_wmiPortable;
    // The tray icon object's callback message.
    LRESULT OnTrayMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // "TaskbarCreated": a tray host came, also one started again after its end took the icon
    // with it. The icon the program has is given to it again, hidden if it was.
    LRESULT OnTaskbarCreated(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // The tray icon's menu, whose first popup is rebuilt each time it opens; the tray icon
    // object sets it.
    HMENU m_hTrayMenu = nullptr;

    // ---- members the frame and start-up set or read ----
    bool m_bShutdownDone = false;
    bool m_bFirstIdleDone = false;
    NerCmdLineArgs m_cmdLine; // the process's command line, set by start-up
    int m_nCmdShow = SW_SHOWNORMAL;
    WINDOWPLACEMENT m_wpSaved; // length 44, normal: the work area less 100 pixels each side
    HMENU m_hMenuBar = nullptr;
    CStringW m_sImportExportFolder;
    int m_nBalloonCounter = -1;
    bool m_bInPlaceEdit = false;
    bool m_bSuppressNextSelection = false;
    HICON m_aIcons[kIconCount] = {};
    // What the program returns when it ends ("/exit" puts the last run's result code here).
    int m_nExitCode = 0;

private:
    // The animation stopped, the tray icon removed and the taskbar objects let go; with
    // bBalloon also the balloon window.
    void ReleaseShellPresence(bool bBalloon);
    static void OnTrayAnimationTimer(HWND, UINT, UINT_PTR idEvent, DWORD);
    void StopTrayAnimation();
    void SetTipLine(CSyncJobFromList* pJob);

    CKrBalloonTip* m_pBalloon = nullptr;
    UINT_PTR m_uTrayTimer = 0;
    int m_nTrayFrame = 0;
};

} // namespace NER

using NER::g_aKrMenuBar;
using NER::g_bKrMainFrameClosing;
using NER::kKrMenuBarCount;
using NER::KrMainFrmCommon;
using NER::KrMenuBarEntry;
using NER::KrMenuBarPosition;
using NER::KrUIElementRef;
