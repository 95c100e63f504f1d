// CMainFrameV10: the main window of korvelan. Start-up makes exactly one after the job list
// is loaded, creates its window, adds it to the job list's listeners, selects the start job,
// places and shows it and runs the thread's message loop; when the loop ends it destroys the
// window if it still exists, waits for the update thread (pumping messages) and deletes it.
//
// The frame's whole client area is one element tree of the toolkit, built once by the
// constructor (main-layout.cpp): the update bar, the menu bar, and two columns split by a
// draggable line; the left one holds the job buttons and the job tree or job list, the right
// one the toolbar with the current job's sides and, under it, the job's views and its log.
// The common frame part (KrMainFrmCommon) holds menus, commands, tray and power handling and
// reaches the frame through its virtual operations, which the frame implements here.
//
// Placement and pane sizes live under HKEY_CURRENT_USER "Software\Nerin Systems\Korvelan":
// "KR_WINPOSWindowPlacement" (the 44-byte record), JobListWidth, JobTreeWidth, LogsWidth (the
// log area's height), FiltersWidth, ShowLog, TreeViewSelected, CurrentJobName and
// CurrentGroupName.
//
// Threads: everything runs on the UI thread that made the frame; the update thread reaches it
// only by posted messages and must have ended before the frame is deleted.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "korvelan/main-window/job-list-view.h"
#include "korvelan/main-window/mini-progress.h"
#include "korvelan/main-window/side-panes.h"
#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-thread.h"
#include "portable/ui/ner-ui-groups.h"
#include "portable/ui/ner-ui-selector.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "synclib/jobs/job-listener.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/atl/atl-command-bar.h"
#include "windows-gui/gui/NerTaskbar.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUITablePaneBase.h"
#include "windows-gui/ui/NerUIText.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace NER {

class CSyncJobFromList;
class CJobGroup;
class CKorvelanSettings;
class CSearchBarPane;
class CJobDirectionDropdown;

// Window style of the frame: overlapped window, popup, clip children.
constexpr DWORD kKrMainFrameStyle = 0x82CF0000;
// The control id of the menu bar child window, which its host element adopts.
constexpr UINT kKrMenuBarControlId = 0x2DEBC47;
// The registry key of the frame's values under HKEY_CURRENT_USER.
constexpr char16_t kKrMainFrameKey[] = u"Software\\Nerin Systems\\Korvelan";
// The prefix of the placement value's name.
constexpr char16_t kKrWinPosPrefix[] = u"KR_WINPOS";

// The element groups of the frame.
enum KrMainFrameGroup : int {
    KR_GROUP_LOG = 0,      // the row splitter and the log area
    KR_GROUP_SIDES = 1,    // the two side panes and the direction control
    KR_GROUP_JOB_OPTS = 2, // the Options and Auto buttons
};

// The nine big toolbar buttons, in the order of their records.
enum KrBigButtonIndex : int {
    KR_BTN_NEW_JOB = 0,
    KR_BTN_NEW_GROUP,
    KR_BTN_ANALYZE,
    KR_BTN_SYNC,
    KR_BTN_OPTIONS,
    KR_BTN_AUTO,
    KR_BTN_STOP,
    KR_BTN_PAUSE,
    KR_BTN_AUTORUN,
    KR_BTN_COUNT,
};

// Which pane size GetPaneSize and SetPaneSize mean.
enum KrPaneSizeKind : int {
    KR_PANE_LEFT_COLUMN = 0, // width of the left column
    KR_PANE_LOG_AREA = 1,    // height of the log area (row 3 of the job area)
};

// The left column's two job views.
enum KrJobViewKind : int {
    KR_JOBVIEW_TREE = 0,
    KR_JOBVIEW_LIST = 1,
};

// A big toolbar button: the clickable pane, its text and its icon, with the text and tooltip
// ids it was made from.
struct KrBigButton {
    CNerUITablePaneBase* m_pPane = nullptr;
    CNerUIText* m_pText = nullptr;
    CKrMultiscaleIcon* m_pIcon = nullptr;
    int m_nTextId = 0;
    int m_nTipId = 0;
};

// A colour pair: text colour and background colour, -1 when not set. A colour is either an RGB
// value or, with its flag, a system colour index.
struct KrColorPair {
    int32_t m_nText = -1;
    int32_t m_nBack = -1;
    bool m_bTextSys = false;
    bool m_bBackSys = false;
    // Writes the pair's colours on the element's foreground and background properties.
    void ApplyTo(CNerUIElementBase* pElement) const;
};

// The icons of the Pause button and of the Auto button by the job's state.
constexpr int kKrIconPause = 165;
constexpr int kKrIconResume = 166;
constexpr int kKrIconAutoPlain = 160;
constexpr int kKrIconAutoOn = 161;
// The drop-down opens under the toolbar area's centre less this, placed by this anchor value.
constexpr int kKrDirectionDropdownOffset = 275;
constexpr int kKrDirectionDropdownAnchor = 149;

// The id of a localised text by its key (the built-in tables give every key its id); 0 for a
// key the tables lack.
int KrFrameTextId(const char16_t* szKey);

class CMainFrameV10 : public CNerUIWindowT<CMainFrameV10>,
                      public IJobStorageListener,
                      public WTL::CIdleHandler,
                      public WTL::CMessageFilter,
                      public KrMainFrmCommon,
                      public ISyncTreeFrame,
                      public ISyncTreeSelectorHost {
public:
    // Builds the members and the element tree over the job list; creates no window.
    explicit CMainFrameV10(CKorvelanSettings& settings);
    ~CMainFrameV10() override;
    CMainFrameV10(const CMainFrameV10&) = delete;
    CMainFrameV10& operator=(const CMainFrameV10&) = delete;

    // Creates the top-level window (style kKrMainFrameStyle); null on failure. OnCreate runs
    // inside, when the host reports that the window and its elements exist.
    HWND CreateMainWindow();

    // ---- start-up, in this order after the window exists ----
    void SelectStartJob();
    // RestoreWindowPlacement, the saved job view, then shown or hidden as the start mode says.
    void ShowAtStart();
    void RestoreWindowPlacement();
    // Waits for the update thread while dispatching messages and closes its handle.
    void WaitForUpdateThread();
    NerThread& GetUpdateThread() { return m_UpdateThread; }

    // ---- window life ----
    void OnCreate();
    void OnDestroy();
    void OnTimer(UINT_PTR nTimerId);
    // How OnCreate decided the program starts: shown, as the mini window, in the tray.
    bool GetShowAtStart() const { return m_bShowAtStart; }
    bool GetFullWindow() const { return m_bFullWindow; }
    bool GetShowMiniWindow() const { return m_bShowMiniWindow; }
    bool GetTrayVisible() const { return m_bTrayVisible; }
    // The id of the frame's timer: the frame itself.
    UINT_PTR GetTimerId() const { return reinterpret_cast<UINT_PTR>(this); }
    bool IsTimerRunning() const { return m_bTimerRunning; }
    WTL::CCommandBarCtrl& GetCommandBar() { return m_commandBar; }

    // ---- message loop hooks ----
    BOOL OnIdle() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // The program's shortcut keys (korvelan/main-program/keys.cpp).
    bool TranslateKey(MSG* pMsg) override;

    // The frame's level of the message map, above the toolkit window's (message-map.cpp): the
    // window messages, the commands and the later window messages in a fixed order, each
    // entry's handler ending the processing unless it clears its handled flag; then a menu
    // command nobody took goes to the current job's view, then to the toolkit window.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    // A hook that sees each handler the map is about to call, by its name ("CMainFrameV10::
    // OnNewGroup", "CSyncTreeDlgV10::ProcessWindowMessage" for the chain to the current view);
    // when it returns true the handler is not called and counts as having handled the message.
    using MessageMapHook = bool (*)(const char16_t* szHandler, UINT uMsg, WPARAM wParam, LPARAM lParam);
    static MessageMapHook SetMessageMapHookForTesting(MessageMapHook pHook);

    // ---- the frame's own handlers of the map (frame-commands.cpp) ----
    LRESULT OnTaskbarButtonCreated(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnRemoveFromGroup(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnNewGroup(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnToggleAutoRun(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    // 1057 browses the left side, 1059 the right; any other id is a fault of the caller.
    LRESULT OnChangeFolder(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    void BrowseSide(int nSide);
    // Alt+1 to Alt+9: the job at that display position of the main job list.
    LRESULT OnSelectJobByNumber(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnViewLog(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnViewFilters(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    // The sync-tree view's buttons and toolbar commands, given to the current view.
    LRESULT OnViewCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnProgramOptions(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnCheckForUpdates(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    // Relayed to every descendant window; handled.
    LRESULT OnWinIniChange(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Relayed the same way, then left to default processing too.
    LRESULT OnSysColorChange(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Rebuilds the menu bar's popup at the position, or the tray menu's first popup, just before
    // it opens. The command bar tells the frame of an opening popup with WM_INITMENUPOPUP (the
    // popup and its position), not with WM_MENUSELECT on the bar: both reach this handler.
    LRESULT OnMenuSelect(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Rebuilds one popup of a menu by its position; false when the menu is neither the menu bar
    // nor the tray menu (position 0).
    bool RebuildPopup(HMENU hMenu, int nPosition, HMENU hSubMenu);

    // ---- the new-version bar (version-bar.cpp) ----
    // A new version exists (wParam not 0): the bar shows. Result 0.
    LRESULT OnAutoUpdate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // CheckNewVersion off, the program options saved. Result 0.
    LRESULT OnDisableAutoUpdate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // The bar's link: a web address of the new version opens with the opener; any other
    // location is logged and nothing is started. The bar hides; the click is consumed.
    bool OnClickDownloadNewVersion();
    // The bar's close picture: the bar hides; the click is consumed.
    bool OnCloseUpdateBar();

    // ---- layout (main-layout.cpp) ----
    void CreateMainLayout();
    void ToggleLog();
    void ShowJobView(int nView);
    void OnToggleJobView();
    bool GetPaneSize(int nWhich, int& nSize);
    void SetPaneSize(int nWhich, int nSize);
    // The left column widened to its buttons when a caption of theirs grew past its width.
    void KeepLeftColumnFitting();
    // After a move to a monitor of another DPI: the left column takes the shown view's width
    // again, widened to its buttons at the new DPI as at start, so that a width its buttons
    // needed at one DPI is not kept at another.
    void FitLeftColumnToDpi();
    bool OnSplitterMoved(CNerUIEvent& ev);
    INerUIElement* GetCurrentJobLog();
    void OnClearLog();

    // ---- KrMainFrmCommon ----
    HWND GetWindowHandle() override;
    ATL::CWindow* GetWindow() override;
    INerUIElement* GetJobViewWindow(int nJobIndex, CSyncJobFromList* pJob, bool bCreate) override;
    void OnJobSettingsChanged(CSyncJobFromList* pJob, const CStringW& sReason) override;
    void OnGlobalFiltersChanged() override;
    void CreateGroupListPane(CJobGroup* pGroup) override;
    void UpdateCommandStates() override;
    void StoreHintAnchors() override;
    void RemoveGroupListPane(CJobGroup* pGroup) override;
    void SelectNewJob(const CStringW& sName) override;
    void SaveState() override;
    void ReleaseResources() override;
    // The end of the session: the log-off sequence, then the program's own end
    // (korvelan/main-program/logoff.cpp).
    void OnLogoffHook() override;
    // The mini window (mini-progress.cpp).
    bool MiniWindowExists() override;
    bool ShowMiniWindow() override;
    void CloseMiniWindow() override;
    HWND GetMiniWindowHandle() override;
    CMiniProgressDlg* GetMiniWindow() const { return m_miniWindow.Get(); }

    // ---- IJobStorageListener ----
    void OnJobCreated(CSyncJobFromList* pJob) override;
    void OnJobStateChanged(CSyncJobFromList* pJob) override;
    void OnJobProgressChanged(CSyncJobFromList* pJob, int32_t percent, const CStringW& sText) override;
    void OnJobChanged(CSyncJobFromList* pJob, const CSyncJob& before) override;
    void OnJobRemoved(CSyncJobFromList* pJob) override;
    void OnJobRenamed(const CStringW& sNewName, const CStringW& sOldName) override;
    void OnJobMoved(int32_t fromIndex, int32_t toIndex) override;
    void JobSetCurrentWithGroup(CJobGroup* pGroup, CSyncJobFromList* pJob) override;

    // ---- the current job's views (current-job.cpp) ----
    // The job's view added to the sync-tree selector and its log view to the log selector,
    // linked; false (nothing kept) when either could not be made.
    bool CreateSyncTreeAndLogForJob(CSyncJobFromList* pJob, CSyncTreeDlgV10*& pView);
    CSyncTreeDlgV10* GetSyncTreeView(CSyncJobFromList* pJob);
    CSyncTreeDlgV10* GetCurrentSyncTreeView();
    CJobListPane* GetGroupListPane(CJobGroup* pGroup);
    // A view's side changed: shown in the side pane only while the view is the current one.
    void UpdateSideInfo(CSyncTreeDlgV10* pView, int nSide, const CStringW& sText,
                        const KrSideDiskSpace& disk);
    // The drop-down's choice: 0 two-way, 1 one-way; a busy job keeps its direction.
    void ChangeJobDirection(int32_t nDirection);
    // The window's title: the program's, and " - " with the suffix when there is one.
    void SetCaptionSuffix(const CStringW& sSuffix) override;
    CJobDirectionDropdown* GetDirectionDropdown() const { return m_pDirectionDropdown; }
    // The taskbar button's progress state the views set last (0 none, 2 normal, 8 paused).
    int GetTaskbarState() const { return m_nTaskbarState; }
    const CStringW& GetCaptionSuffix() const { return m_sCaptionSuffix; }

    // ---- ISyncTreeFrame ----
    bool SetSyncTreeView(uint32_t nKey, INerUIElement* pHost) override;
    void RemoveSyncTreeView(uint32_t nKey) override;
    void ShowSideInfo(CSyncTreeDlgV10* pView, int nSide, const KrSideInfo& info) override;
    void ShowTrayBalloon(const CStringW& sTitle, const CStringW& sText, DWORD dwIcon, int nSeconds) override;
    void HideTrayBalloon() override;
    void SetTaskbarProgressState(int nState) override;
    void OnJobRunFinished(CSyncJobFromList* pJob) override;
    void ShowGettingStartedBalloon() override { ShowFirstJobHint(3); }

    // ---- ISyncTreeSelectorHost ----
    CStringW GetSearchText() override;
    void SetSearchText(const CStringW& sText) override;
    void CloseSearchBar() override;
    void SetFiltersPaneFocused(bool bFocused) override;
    void ShowSaveError(const CStringW& sErr) override;
    bool IsFiltersPaneFocused() const { return m_bFiltersPaneFocused; }

    // ---- elements, for the views and the tests ----
    const KrBigButton& GetBigButton(int nIndex) const { return m_buttons[nIndex]; }
    CNerUITablePane* GetRootTable() const { return m_pRootTable; }
    CNerUITablePane* GetColumnPane() const { return m_pColumnPane; }
    CNerUITablePane* GetJobArea() const { return m_pJobArea; }
    CNerUISelectorPane* GetJobViewSelector() const { return m_pJobViewSelector; }
    CSyncTreeDlgSelector* GetSyncTreeSelector() const { return m_pSyncTreeSelector; }
    CNerUISelectorPane* GetGroupListSelector() const { return m_pGroupListSelector; }
    // The two job views of the left column: the job tree (page 0) and the all-jobs list (page 1).
    INerUIElement* GetJobTreeElement() const { return m_pJobTreeElement; }
    CJobListPane* GetAllJobsPane() const { return m_pAllJobsPane; }
    CNerUISelectorPane* GetLogSelector() const { return m_pLogSelector; }
    CSmallBtn* GetOpenLogButton() const { return m_pOpenLogBtn; }
    CSmallBtn* GetCloseLogButton() const { return m_pCloseLogBtn; }
    CNerUITablePane* GetLogArea() const { return m_pLogArea; }
    CJobSideToolbarButton& GetSide(int nSide) { return m_sides[nSide]; }
    CJobDirectionControl& GetDirectionControl() { return m_direction; }
    INerUIElement* GetUpdateBar() const { return m_pUpdateBar; }
    CNerUIElementBase* GetUpdateLink() const { return m_pUpdateLink; }
    CNerUIElementBase* GetUpdateCloseBox() const { return m_pUpdateClose; }
    CSearchBarPane* GetSearchBar() const { return m_pSearchBar; }
    INerUIElement* GetColumnSplitter() const { return m_pColumnSplitter; }
    INerUIElement* GetRowSplitter() const { return m_pRowSplitter; }
    CNerUIText* GetJobViewToggleText() const { return m_pToggleText; }
    CKrMultiscaleIcon* GetJobViewToggleIcon() const { return m_pToggleIcon; }
    CNerUIElementGroups& GetElementGroups() { return m_groups; }
    int GetJobListWidth() const { return m_nJobListWidth; }
    int GetJobTreeWidth() const { return m_nJobTreeWidth; }
    int GetFiltersWidth() const { return m_nFiltersWidth; }
    int GetShownJobView() const { return m_nShownJobView; }
    CKorvelanSettings& GetSettings() { return m_settings; }

private:
    // Layout pieces (main-layout.cpp).
    CNerUITablePane* MakeUpdateBar();
    CNerUITablePane* MakeMenuBarRow();
    CNerUITablePane* MakeLeftColumn();
    CNerUITablePane* MakeRightColumn();
    CNerUITablePane* MakeToolbar();
    CNerUITablePane* MakeJobArea();
    CNerUITablePane* MakeLogArea();
    CNerUITablePaneBase* MakeBigButton(int nIndex);
    // The job tree and the main job list of the left column's selector.
    void CreateJobViews();
    // The handlers of the clicks on the tree; each reports the click handled.
    bool OnNewJobClick();
    bool OnNewGroupClick();
    bool OnAnalyzeClick();
    bool OnSyncClick();
    bool OnOptionsClick();
    bool OnAutoClick();
    bool OnStopClick();
    bool OnPauseClick();
    bool OnAutoRunClick();
    bool OnLogToggleClick();
    bool OnClearLogClick();
    bool OnToggleJobViewClick();
    bool OnLeftSideClick();
    bool OnRightSideClick();
    bool OnDirectionClick();
    // The toolbar's states for a group selected in the job tree, and for the current job.
    void UpdateGroupCommandStates(CJobGroup* pGroup);
    void UpdateJobCommandStates(CSyncJobFromList* pJob);
    bool IsButtonEnabled(int nIndex);
    // Sends or posts WM_COMMAND with the id to the frame's window.
    void SendFrameCommand(UINT nId, bool bPost);
    // Shows element group 0 and the Open log button as the show-log flag says.
    void ApplyLogVisibility();
    // Lays the client area out now.
    void RelayoutNow();
    // The menu bar child window, made when the window exists and before the tree is attached,
    // so that its host element adopts it by its id.
    bool OnBeforeAttach();
    bool OnWindowEvent(int nCode);
    int FramePeriodMs() const;
    // The common part's work of every tick (frame-timer.cpp).
    void RunPeriodicStep();

    // Registry values of the frame; a read leaves the value as it was when there is none.
    bool ReadDword(const char16_t* pszName, DWORD& dwValue);
    void WriteDword(const char16_t* pszName, DWORD dwValue);
    void WriteString(const char16_t* pszName, const CStringW& sValue);

    CKorvelanSettings& m_settings;
    NerThread m_UpdateThread;
    KrBigButton m_buttons[KR_BTN_COUNT];
    CJobSideToolbarButton m_sides[2];
    CJobDirectionControl m_direction;
    CNerUIElementGroups m_groups;
    KrColorPair m_clrLightLine;
    KrColorPair m_clrWindow;
    KrColorPair m_clrMenu;
    KrColorPair m_clrInfo;
    KrColorPair m_clrLink;
    CNerUIFontDesc m_fontMain;
    CNerUIFontDesc m_fontUpdate;
    CNerUIFontDesc m_fontLink;
    CNerUIFontDesc m_fontToggle;
    WTL::CCommandBarCtrl m_commandBar;
    CMiniWindowHolder m_miniWindow;

    // The tree's elements that later code reaches (the tree holds the references).
    CNerUITablePane* m_pRootTable = nullptr;
    CNerUITablePane* m_pUpdateBar = nullptr;
    CNerUIElementBase* m_pUpdateLink = nullptr;
    CNerUIElementBase* m_pUpdateClose = nullptr;
    CNerUITablePane* m_pMenuBarRow = nullptr;
    CNerUIElementBase* m_pMenuBarHolder = nullptr;
    CNerUITablePane* m_pMainArea = nullptr;
    CNerUITablePane* m_pColumnPane = nullptr;
    // The column of the big buttons and the job views, the column pane's first.
    CNerUITablePane* m_pLeftColumn = nullptr;
    CNerUITablePane* m_pJobArea = nullptr;
    CNerUITablePane* m_pToolbarArea = nullptr;
    CNerUISelectorPane* m_pJobViewSelector = nullptr;
    CSyncTreeDlgSelector* m_pSyncTreeSelector = nullptr;
    CNerUISelectorPane* m_pGroupListSelector = nullptr;
    INerUIElement* m_pJobTreeElement = nullptr;
    CJobListPane* m_pAllJobsPane = nullptr;
    CNerUISelectorPane* m_pLogSelector = nullptr;
    CNerUITablePane* m_pColumnSplitter = nullptr;
    CNerUITablePane* m_pRowSplitter = nullptr;
    CNerUITablePane* m_pLogArea = nullptr;
    CSmallBtn* m_pOpenLogBtn = nullptr;
    CSmallBtn* m_pCloseLogBtn = nullptr;
    CSmallBtn* m_pClearLogBtn = nullptr;
    CSearchBarPane* m_pSearchBar = nullptr;
    // Made on the first click of the direction control; destroyed with the frame.
    CJobDirectionDropdown* m_pDirectionDropdown = nullptr;
    // The views' elements by their job's key, as the views report them.
    std::map<uint32_t, INerUIElement*> m_viewHosts;
    CStringW m_sCaptionSuffix;
    bool m_bFiltersPaneFocused = false;
    int m_nTaskbarState = 0;
    CNerUITablePaneBase* m_pToggle = nullptr;
    CNerUIText* m_pToggleText = nullptr;
    CKrMultiscaleIcon* m_pToggleIcon = nullptr;

    int m_nJobListWidth = 0;
    int m_nJobTreeWidth = 0;
    int m_nFiltersWidth = 0;
    int m_nShownJobView = KR_JOBVIEW_TREE;
    bool m_bShowAtStart = false;
    bool m_bTimerRunning = false;
    // Set once the end of the session is being handled.
    bool m_bLogoffRunning = false;
};

} // namespace NER

using NER::CMainFrameV10;
