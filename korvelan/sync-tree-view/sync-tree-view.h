// The sync tree view: one per job the main window shows. CSyncTreeDlgCommon is the job logic
// (run control, the engine's progress callbacks, the end-of-run handling, the change tree and
// its cells); CSyncTreeDlgV10 joins it to a window of the toolkit: the change tree control with
// its image lists and columns, the message map, the log view, the two sides' information, find
// and the direction keys.
//
// The view is its job's progress sink from its construction until its window is destroyed;
// then the job reports to the program's no-op sink again. The job's worker thread reaches the
// view only through the CbJobProgress callbacks, which post registered messages to the view's
// window (texts as heap copies the handler frees) or append to the two locked buffers: the
// pending log text and the queue of changed items. Two callbacks wait for the UI thread's
// answer on the view's auto-reset reply event ("SyncAfterAnalyze", "AnalyzeAfterSync"); the
// wait also ends when a stop is requested on the view, so a view closed during a handshake
// never hangs.
//
// The panes the view drives (tip, toolbar, status, filters) belong to the selector that shows
// the current job's view; the view reaches them only through ISyncTreeSelector, and the main
// window (its list of views, side panes, command states, tray and taskbar) only through
// ISyncTreeFrame. Either may be missing: a call then does nothing, and a call of a part this
// build lacks logs "not in this build" once.
//
// Threads: everything runs on the UI thread except the CbJobProgress callbacks, which the
// job's worker threads call. The log lock guards the pending log text and the queue lock the
// changed items; each is held only to append or take.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "portable/system/ner-mutex.h"
#include "portable/ui/ner-ui-event.h"
#include "synclib/engine/progress.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-listener.h"
#include "windows-gui/gui/TreeListView.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIPaneWindow.h"

namespace NER {

class CSyncJob;
class CSyncTreeDlgV10;
class NerResMgr;
class KrSyncTreeNode;
struct CJobFilters;

// ---- commands ---------------------------------------------------------------------------------
constexpr int kCmdAnalyze = 901;
constexpr int kCmdAnalyzeCompareBodies = 902;
constexpr int kCmdAnalyzeCompareChecksums = 903;
constexpr int kCmdPauseResume = 905;
constexpr int kCmdStopClear = 906;
constexpr int kCmdSync = 907;
constexpr int kCmdAnalyzeAndSync = 911;
// The view modes' commands: kCmdViewModeFirst + mode, up to kCmdViewModeLast.
constexpr int kCmdViewModeFirst = 1252;
constexpr int kCmdViewModeLast = 1279;
// The item commands and the direction commands the message map routes.
constexpr int kCmdItemCompare = 32401;
constexpr int kCmdItemDeleteBoth = 32402;
constexpr int kCmdItemExcludeName = 32403;
constexpr int kCmdItemExcludeExt = 32404;
constexpr int kCmdItemExcludePath = 32405;
constexpr int kCmdItemIncludeExt = 32406;
constexpr int kCmdItemIncludePath = 32407;
constexpr int kCmdItemDeleteLeft = 32408;
constexpr int kCmdItemOpenLeft = 32409;
constexpr int kCmdItemDetails = 32410;
constexpr int kCmdItemDeleteRight = 32411;
constexpr int kCmdItemOpenRight = 32412;
constexpr int kCmdCloseMessage = 57682;
// The direction commands, in the message map's order.
constexpr int kSyncTreeDirectionCmds[10] = {32002, 32003, 32009, 32705, 32004,
                                            32005, 32701, 32702, 32006, 32007};

// ---- the change tree --------------------------------------------------------------------------
// The child id of the tree-list control inside the view.
constexpr int kSyncTreeCtlId = 1101;
// The check box whose state the mouse wheel clears ("Scroll to Current").
constexpr int kSyncTreeFollowCheckId = 1124;
// Columns of the change tree.
enum KrSyncTreeColumn : int {
    KR_STC_ITEM = 0,
    KR_STC_LSIZE = 1,
    KR_STC_LDATE = 2,
    KR_STC_LDIR = 3,
    KR_STC_CENTER = 4,
    KR_STC_RDIR = 5,
    KR_STC_RSIZE = 6,
    KR_STC_RDATE = 7,
    KR_STC_STATUS = 8,
    KR_STC_COUNT = 9,
};
// A column's title (text key and English default), default width at 96 DPI and header alignment
// (HDF_LEFT, HDF_CENTER, HDF_RIGHT).
struct KrSyncTreeColumnDef {
    const char16_t* m_szKey;
    const char16_t* m_szEnglish;
    int m_nWidth96;
    int m_nHeaderFormat;
};
extern const KrSyncTreeColumnDef g_aSyncTreeColumns[KR_STC_COUNT];

// Rows made per step of a folder's children, and the rows the first fill opens.
constexpr int kSyncTreePageRows = 5000;
constexpr int kSyncTreeFirstFillRows = 1000;
// The direction strip: 40 icons in this order of the program's icon resources.
constexpr int kSyncTreeDirectionIconCount = 40;
extern const int g_aSyncTreeDirectionIcons[kSyncTreeDirectionIconCount];
// The root row's direction images in the strip.
constexpr int kSyncTreeRootImageLeft = 8;
constexpr int kSyncTreeRootImageCenter = 19;
constexpr int kSyncTreeRootImageRight = 34;
// The icon key of folders in the icon cache (files use their extension).
constexpr char16_t kSyncTreeFolderIconKey[] = u"<dir>";

// The registry key of the view's values under HKEY_CURRENT_USER, and the values.
constexpr char16_t kSyncTreeRegKey[] = u"Software\\Nerin Systems\\Korvelan";
constexpr char16_t kSyncTreeDensityValue[] = u"Str_TreeDisplayDensity";
constexpr char16_t kSyncTreeColumnWidthsValue[] = u"SyncTreeColumnWidths";

// The row height at 96 DPI that a Str_TreeDisplayDensity value stands for: 16 and 19 as they
// are, anything else 22.
int KrSyncTreeRowHeight96(DWORD dwDensity, bool bHasValue);
// The direction strip's icon size for a scaled 16-pixel size: 24 when it lies between 16 and 24,
// else itself.
int KrSyncTreeDirectionIconSize(int nScaled16);
// The program-wide direction strip (its icon size for the display) and small-icon list, made by
// the first view and kept until KrSyncTreeFreeImages (the program's end, a test's).
HIMAGELIST KrSyncTreeDirectionImages();
HIMAGELIST KrSyncTreeSmallIcons();
void KrSyncTreeFreeImages();
// The resource manager of the small icons; the process-wide one unless a test gives another.
void KrSyncTreeSetIconResources(NerResMgr* pResMgr);
// The small icon of an item by kind and name from the project's own 16-pixel set (the file
// tree's icon index); folders share one icon.
int KrSyncTreeShellIconIndex(const CStringW& sName, bool bFolder);

// ---- run control helpers ----------------------------------------------------------------------
// The information bar's colour for a kind of ShowInfo (0 to 3; others report and give BTNFACE).
COLORREF KrShowInfoColour(int nKind);
// The worker's priority for a run kind (0 by hand, 1 automatic, 2 Analyze and Sync, 3 automatic
// Sync) and the job's logoff option.
int KrSyncTreeWorkerPriority(int32_t nRunKind, bool bLogoffOption);

// ---- cells -------------------------------------------------------------------------------------
// "(not present)" for 0, else the local date and time in the short formats.
CStringW FormatTimeOrAbsent(int64_t tSide);

// The side information the main window's side panes show.
struct KrSideInfo {
    static constexpr int64_t kNotMeasured = INT64_MAX;
    CStringW m_sDescription;
    int64_t m_nTotal = kNotMeasured;
    int64_t m_nFree = kNotMeasured;
    // A reference of its own: the run closes and frees its file systems when it ends.
    KrFileSysPtr m_pFS;
};

// The heap copy of a text that a posted message carries in lParam: made by the sender, freed by
// the handler (or by the sender when the post failed).
inline LPARAM KrTextCopyToLParam(const CStringW& sText) {
    return reinterpret_cast<LPARAM>(new CStringW(sText));
}
// Takes the copy back and frees it; an lParam of 0 gives an empty text.
inline CStringW KrTakeTextCopy(LPARAM lParam) {
    auto* p = reinterpret_cast<CStringW*>(lParam);
    if (p == nullptr)
        return CStringW();
    CStringW s = *p;
    delete p;
    return s;
}

// One entry of the changed-item queue: the reported node, or one of its ancestors whose counts
// changed with it.
struct KrChangedItem {
    KrSyncTreeNode* m_pNode = nullptr;
    bool m_bSelf = true;
};

// What the view asks of the selector that shows it (its tip pane, tree toolbar, status and
// filters panes). The selector implements it; tests give a stand-in.
class ISyncTreeSelector {
public:
    virtual ~ISyncTreeSelector() = default;
    // The information bar: text, shown, with the three "wins" buttons, background colour (-1 for
    // none).
    virtual void SetTip(CSyncTreeDlgV10* pView, const CStringW& sText, bool bShown, bool bDirections,
                        COLORREF clr) = 0;
    virtual bool GetTipCheckBox(CSyncTreeDlgV10* pView) = 0;
    virtual void SetTipCheckBox(CSyncTreeDlgV10* pView, const CStringW& sText) = 0;
    virtual void LoadFiltersPane(CSyncTreeDlgV10* pView) = 0;
    virtual void RefreshIfCurrent(CSyncTreeDlgV10* pView, bool bRunning) = 0;
    virtual void OnItemProcessed(CSyncTreeDlgV10* pView, KrSyncTreeNode* pNode) = 0;
    virtual void UpdateToolbarCounts(CSyncTreeDlgV10* pView, bool bRecount) = 0;
    // The toolbar's Directions and Filters buttons.
    virtual void EnableSelectionButtons(CSyncTreeDlgV10* pView, bool bEnable) = 0;
    virtual void UpdateStatus(CSyncTreeDlgV10* pView) = 0;
    virtual void SetViewMode(CSyncTreeDlgV10* pView, int nCmd) = 0;
};

// What the view asks of the main window. The frame implements it; tests give a stand-in.
class ISyncTreeFrame {
public:
    virtual ~ISyncTreeFrame() = default;
    // The list of views: set or add by the job's key (false only when memory ran out), remove.
    virtual bool SetSyncTreeView(uint32_t nKey, INerUIElement* pHost) = 0;
    virtual void RemoveSyncTreeView(uint32_t nKey) = 0;
    // A side's information; the frame shows it only while the view is the current one.
    virtual void ShowSideInfo(CSyncTreeDlgV10* pView, int nSide, const KrSideInfo& info) = 0;
    virtual void UpdateCommandStates() = 0;
    // The tray balloon (icon NIIF_INFO, NIIF_WARNING or NIIF_ERROR) and its hiding.
    virtual void ShowTrayBalloon(const CStringW& sTitle, const CStringW& sText, DWORD dwIcon,
                                 int nSeconds) = 0;
    virtual void HideTrayBalloon() = 0;
    // The taskbar button's progress state (0 none, 2 normal, 8 paused).
    virtual void SetTaskbarProgressState(int nState) = 0;
    // The main program's end-of-run step for the job (the run kind is cleared already): waiting
    // runs may start, and a program started to exit after its jobs may end. The default logs
    // "not in this build".
    virtual void OnJobRunFinished(CSyncJobFromList* pJob);
    // An analysis of the job ended well: the main window's next getting-started balloon, which
    // it shows only while its list holds that one job.
    virtual void ShowGettingStartedBalloon() = 0;
};

class CSyncTreeDlgCommon : public IJobStorageListener, public CbJobProgress {
public:
    explicit CSyncTreeDlgCommon(CSyncJobFromList* pJob);
    ~CSyncTreeDlgCommon() override;
    CSyncTreeDlgCommon(const CSyncTreeDlgCommon&) = delete;
    CSyncTreeDlgCommon& operator=(const CSyncTreeDlgCommon&) = delete;

    // ---- run control (sync-tree-view-run.cpp) -------------------------------------------------
    LRESULT OnAnalyzeCommand(int nId);
    LRESULT OnAnalyzeAndSyncCommand();
    LRESULT OnSyncCommand();
    LRESULT OnStopCommand();
    virtual LRESULT OnPauseCommand();
    // The registered messages of the automatic-run dispatcher; 1 when the run started.
    LRESULT OnStartAutoAnalyze();
    LRESULT OnStartAutoSync();
    bool StartAnalyze();
    bool StartSync(DWORD& eErr, CStringW& sErr);
    void DropAnalyzedState(const CStringW& sTag, bool bUserInitiated);
    void ShowInfo(int nKind, const CStringW& sText, bool bDirections);
    // At the end of a run: the run's notices (a side's SSH host key stored at first contact)
    // join the information bar below what it shows, as a warning at least.
    void ShowRunNotices();
    // After the user decided rows: the bar that asks for the conflicts' directions goes once
    // no conflict is left to decide.
    void DropConflictTipIfResolved();
    int ShowMessage(int nLevel, bool bToJobLog, const CStringW& sText);
    bool IsJobThreadRunning() const;
    // The job's started-by description: the text (or "Unknown"), ", Under Runner" for a job the
    // runner runs.
    CStringW StartedByDescription() const;
    // Starts the job's worker at the run kind's priority.
    bool StartWorker(CStringW& sErr);

    // ---- progress callbacks (sync-tree-view-progress.cpp) -------------------------------------
    void OnLogLine(int level, const CStringW& sText, int kind) override;
    void OnJobProgress(int percent, const CStringW& sText) override;
    // JobThreadFinished: posts the end-of-run message.
    void OnJobThreadFinished() override;
    bool CheckStopEx(int nMayPause, DWORD& eErr, CStringW& sErr) override;
    void AnnounceStateChange(int32_t nState, int32_t nResult);
    bool cbSyncAfterAnalyze(bool bAnalyzed, DWORD& eErr, CStringW& sErr) override;
    // The engine's question before an Analyze that follows a Sync: OnAnalyzeAfterSync.
    bool AskListener(DWORD& eErr, CStringW& sErr) override;
    bool OnAnalyzeAfterSync(DWORD& eErr, CStringW& sErr);
    // The job-level drop of the results: user-initiated.
    void DropAnalyzedState(const CStringW& sTag) { DropAnalyzedState(sTag, true); }
    // Waits for the job's worker to end, dispatching the thread's messages meanwhile (a quit
    // met on the way is passed on), and closes its handle.
    void WaitJobThread() override;
    void OnSideInfo(int side, const CStringW& sText) override;
    void OnItemChanged(KrSyncTreeNode* node, bool bForced) override;
    // The shared run state's news of a job the runner ran: its finished log.
    void OnJobEvent(int first, int second) override;

    // IJobStorageListener
    void OnJobCreated(CSyncJobFromList* pJob) override;
    // JobStateChanged: the runner's run states of a job the runner runs.
    void OnJobStateChanged(CSyncJobFromList* pJob) override;
    void OnJobProgressChanged(CSyncJobFromList* pJob, int32_t percent, const CStringW& sText) override;
    void OnJobChanged(CSyncJobFromList* pJob, const CSyncJob& before) override;
    void OnJobRemoved(CSyncJobFromList* pJob) override;
    void OnJobRenamed(const CStringW& sNewName, const CStringW& sOldName) override;
    void OnJobMoved(int32_t fromIndex, int32_t toIndex) override;

    // The UI thread's handlers of the worker's messages.
    LRESULT OnProgressMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnLogWindowMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnStateChangeMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnPausedMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSyncAfterAnalyzeMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnAnalyzeAfterSyncMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnItemChangedMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    // Posts a message to the view's window, retrying while the queue is full; false with the
    // error text when it could not.
    bool PostToView(UINT uMsg, WPARAM wParam, LPARAM lParam, CStringW& sErr);
    // Takes the posted messages that carry a text copy out of the window's queue and frees the
    // copies: the window's queue is dropped with it, unread.
    static void FreeQueuedTextCopies(HWND hWnd);
    // The handshake's wait for the UI thread's answer: true when the reply event was set; false
    // with the stop's code and text when a stop was requested on the view meanwhile, or with the
    // wait's error.
    bool WaitForReply(DWORD& eErr, CStringW& sErr);
    // Adds a line to the pending log text (an error line marked with code 2) and shows it or
    // posts for it.
    void QueueLogText(bool bError, const CStringW& sLine);
    // Appends the runner's finished log named by the job, from the left side's mirror folder.
    // Only a plain file name is read; another name is logged and skipped.
    void ShowRunnerLog();
    // The pause wait's limit in seconds (1200); tests set it lower.
    static void SetPauseWaitLimitForTesting(int nSeconds);
    static int GetPauseWaitLimit();
    // The job's run state and result through the job list's setter (set in place for a job
    // outside a list).
    void SetJobState(int32_t nState, int32_t nResult);
    // The view's own job, run by the runner: the job list's news of it are shown.
    bool IsRunnerJob(const CSyncJobFromList* pJob) const;
    // The node is shown by the change tree's current view mode (the job's, 0 All to 24).
    bool IsShownInJobView(const KrSyncTreeNode* pNode) const;
    int GetJobViewMode() const;

    // ---- run completion (sync-tree-view-end.cpp) ----------------------------------------------
    LRESULT OnAnalyzeDone(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSyncDone(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSpecialOpDone(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    void ShowRunSummary(uint32_t nChanged, uint32_t nConflicts, uint32_t nErrors);
    // The main program's end-of-run step: the next waiting automatic run may start.
    void RunEndOfRunStep();
    // The tray balloon of the main window, titled with the job's name.
    void ShowTrayBalloon(const CStringW& sText, DWORD dwIcon);

    // ---- the change tree (sync-tree-view-tree.cpp) ----------------------------------------------
    void FillTree();
    void ClearTree();
    HTREEITEM InsertNodeItem(HTREEITEM hParent, KrSyncTreeNode* pNode, bool bStriped);
    HTREEITEM InsertMoreItem(HTREEITEM hParent);
    KrSyncTreeNode* NodeFromItem(HTREEITEM hItem) const;
    KrSyncTreeNode* GetCaretNode() const;
    bool SelectPath(const CStringW& sPath);
    int GetNodeIconIndex(const KrSyncTreeNode* pNode);
    void RestoreColumnWidths();
    void SaveColumnWidths();
    HTREEITEM FindShownAncestorItem(const KrSyncTreeNode* pNode) const;
    // The row of a node (its view data), or null.
    static HTREEITEM ItemOfNode(const KrSyncTreeNode* pNode);
    // Brings a row's texts and children up to date after its node changed.
    void UpdateItemAndChildren(HTREEITEM hItem, KrSyncTreeNode* pNode);
    // The row's texts and its children mark only: what one entry of the item-change queue needs,
    // as every node that changed has an entry of its own.
    void UpdateChangedItem(HTREEITEM hItem, KrSyncTreeNode* pNode);
    // The view's results: state 4, 7 or 10 and a root with children.
    bool HasResults() const;
    LRESULT OnTreeItemExpanding(NMTREEVIEWW* pNm);
    LRESULT OnTreeDblClick(NMHDR* pNm);
    // The placeholder row activated: the folder's next page of rows replaces it.
    LRESULT OnMoreItemActivated(HTREEITEM hMore);
    LRESULT OnTreeSelChanged(NMTREEVIEWW* pNm);

    // ---- cells (sync-tree-view-cells.cpp) -------------------------------------------------------
    void UpdateItemCells(HTREEITEM hItem, KrSyncTreeNode* pNode);
    CStringW FormatRootStatus() const;
    void UpdateRootStatus();
    LRESULT OnGetColumnTip(NMHDR* pNm);

    // ---- item commands (sync-tree-view-commands.cpp) --------------------------------------------
    // The item commands, the direction commands and the close of the message pane; true when the
    // id is one of them (the result is then 0).
    bool OnItemCommand(int nId, LRESULT& lResult);
    // A click on a row's direction cell.
    LRESULT OnDirectionCellClick(NMHDR* pNm);
    // The commands one by one; each returns 0.
    LRESULT OnItemOpen(int nId);
    LRESULT OnItemDelete(int nId);
    LRESULT OnItemCompare();
    LRESULT OnItemDirection(int nId);
    LRESULT OnExcludeByPath();
    LRESULT OnIncludeByPath();
    LRESULT OnExcludeByName();
    LRESULT OnExcludeByExtension();
    LRESULT OnIncludeByExtension();
    LRESULT OnItemDetails();
    LRESULT OnPaneClose();
    // The nodes of the selected rows that the tree shows, top to bottom; the placeholder rows
    // are passed over.
    std::vector<KrSyncTreeNode*> GetSelectedNodes() const;
    // The Properties text of a node (the caret node's, for the dialog) and its title.
    CStringW ItemDetailsText(const KrSyncTreeNode* pNode, CStringW& sTitle) const;
    // The special operation of the code over the nodes, copied into the job's list of chosen
    // items first (the worker reads only the copies). The tree stays on screen while it runs; its
    // rows are marked by what the operation did when it ends (MarkItemsDeleted).
    bool StartItemSpecialOp(int32_t nCode, const std::vector<KrSyncTreeNode*>& nodes);
    // The rows of the items the last delete removed, marked as gone on their sides, when the
    // tree is still the one the items were chosen from.
    void MarkItemsDeleted();
    // A user action's start (the job's action log, the effective filters, their summary logged)
    // and end (the subtree decided again from the node, the controls refreshed, "Done.").
    CJobFilters BeginUserAction();
    void EndUserAction(KrSyncTreeNode* pStart, const CJobFilters& filters, int nDoneCode);
    // The masks of the selected nodes: 0 exclude by path, 1 include by path, 2 exclude by name,
    // 3 exclude by extension, 4 include by extension; then saved and applied.
    void AddItemMasks(int nKind);
    // The notification code of the WM_COMMAND being handled: 1 for an accelerator.
    int m_nCommandCode = 0;
    // What the item commands start or show outside the view; tests record them. Unset, the
    // special operation goes to the main frame and the properties show in the generic
    // properties dialog. Programs start through the program starter.
    std::function<bool(CSyncJobFromList* pJob, int32_t nCode)> m_fnStartSpecialOp;
    std::function<void(const CStringW& sTitle, const CStringW& sText)> m_fnShowProperties;

    // ---- context menus (sync-tree-view-menus.cpp) -----------------------------------------------
    // WM_CONTEXTMENU from the change tree: the item menu at the screen position.
    void OnContextMenu(HWND hWnd, int x, int y);
    // Appends the item menu of the caret row; nothing without a current job.
    void BuildItemMenu(HMENU hMenu);
    // The five filter items and the ten direction items (a separator first), as the toolbar's
    // Filters and Directions buttons show them.
    void AppendFilterItems(HMENU hMenu);
    void AppendDirectionItems(HMENU hMenu);

    // ---- what the window part implements -------------------------------------------------------
    virtual HWND GetViewWindow() = 0;
    virtual INerUIElement* GetViewElement() = 0;
    virtual void SetProgressPercent(int nPercent) = 0;
    virtual void SetProgressText1(const CStringW& sText) = 0;
    virtual void SetProgressText2(const CStringW& sText) = 0;
    virtual bool OverrideLocksCheck(bool bRead) = 0;
    virtual bool DeleteBadStateCheck(bool bRead) = 0;
    virtual void AppendLogText(const CStringW& sText) = 0;
    virtual bool LoadLogFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) = 0;
    virtual void AppendLogLine(bool bError, const CStringW& sText) = 0;
    virtual void ShowTip(const CStringW& sText, bool bShown, bool bDirections, COLORREF clr) = 0;
    virtual void ReloadFiltersPane() = 0;
    virtual void OnViewHook() {}
    virtual void ClearSideInfo() = 0;
    virtual void RefreshControls() = 0;
    virtual void CountProcessedItem(KrSyncTreeNode* pNode) = 0;
    virtual void RefreshToolbarCounts(bool bRecount) = 0;
    virtual void OnTreeSelection(NMTREEVIEWW* pNm) = 0;
    // The main window, or null while none is given.
    virtual ISyncTreeFrame* GetFrame() = 0;

    // ---- members ---------------------------------------------------------------------------------
    CSyncJobFromList* m_pJob;
    CNerEvent m_evReply; // "ReplyReady", auto-reset
    std::atomic<bool> m_bFollowCurrent{false};
    COLORREF m_clrWindow;
    COLORREF m_clrWindowText;
    COLORREF m_clrLeftTint;  // window colour less 0x001212
    COLORREF m_clrRightTint; // window colour less 0x120012

    CNerCriticalSection m_csLog; // guards m_sPendingLog
    CStringW m_sPendingLog;
    CNerCriticalSection m_csQueue; // guards m_lChangedItems
    CNerList<KrChangedItem> m_lChangedItems;

    CTreeListViewCtrl m_treeList;  // the change tree
    HWND m_hWndTreeList = nullptr; // 0 until the window exists
    bool m_bSuppressSelChange = false;
    bool m_bConflictTip = false; // the bar shown last asks for the conflicts' directions
    // What the information bar shows (empty text: nothing), for the notices that join it.
    int m_nInfoKind = 0;
    CStringW m_sInfoText;
    bool m_bInfoDirections = false;
    CStringW m_sSelectedPath;    // a folder's ends in "/"
    CNerMap<CStringW, int> m_mapIcons{17, 0.75f, 0.25f, 2.25f, 10};
    // The job's tree serial when the rows were made: rows of an earlier tree name freed nodes.
    uint32_t m_nRowsTreeSerial = 0;
    // The nodes of the job's chosen items, one for one, and the tree serial they belong to; read
    // only while the job's tree still has that serial.
    std::vector<KrSyncTreeNode*> m_chosenNodes;
    uint32_t m_nChosenTreeSerial = 0;
};

class CSyncTreeDlgV10 : public CSyncTreeDlgCommon, public CNerUITablePaneWnd {
public:
    explicit CSyncTreeDlgV10(CSyncJobFromList* pJob);
    ~CSyncTreeDlgV10() override;

    // ---- what the common part reaches through -------------------------------------------------
    HWND GetViewWindow() override;
    INerUIElement* GetViewElement() override;
    void SetProgressPercent(int nPercent) override;
    void SetProgressText1(const CStringW& sText) override;
    void SetProgressText2(const CStringW& sText) override;
    bool OverrideLocksCheck(bool bRead) override;
    bool DeleteBadStateCheck(bool bRead) override;
    void AppendLogText(const CStringW& sText) override;
    bool LoadLogFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    void AppendLogLine(bool bError, const CStringW& sText) override;
    void ShowTip(const CStringW& sText, bool bShown, bool bDirections, COLORREF clr) override;
    void ReloadFiltersPane() override;
    LRESULT OnPauseCommand() override;
    void ClearSideInfo() override;
    void RefreshControls() override;
    void CountProcessedItem(KrSyncTreeNode* pNode) override;
    void RefreshToolbarCounts(bool bRecount) override;
    void OnTreeSelection(NMTREEVIEWW* pNm) override;
    virtual void OnTreeSelectionCleared();
    ISyncTreeFrame* GetFrame() override { return m_pFrame; }

    // ---- the window ------------------------------------------------------------------------------
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    bool OnCreate();
    void OnDestroy();
    LRESULT OnSideInfoMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    const KrSideInfo& GetSideInfo(int nSide) const;
    void FindInTree(const CStringW& sText, bool bMatchCase, bool bForward);
    bool OnTreeKey(CNerUIEvent& event);
    void ReselectStoredPath();
    void SetSelector(ISyncTreeSelector* pSelector);
    ISyncTreeSelector* GetSelector() const { return m_pSelector; }
    void SetFrame(ISyncTreeFrame* pFrame) { m_pFrame = pFrame; }
    // The rich edit control of the job's log pane the main window made. Its text limit is raised
    // above the log's own, so that the oldest third is dropped instead of new lines refused.
    void SetLogView(HWND hWndLog);
    HWND GetLogView() const { return m_hWndLog; }
    int GetProgressPercent() const { return m_nPercent; }
    const CStringW& GetProgressText1() const { return m_sProgress1; }
    const CStringW& GetProgressText2() const { return m_sProgress2; }
    bool HasSelection() const { return m_bHasSelection; }

    // The element events of the view's own window: kind 10 creates the controls.
    bool OnViewEvent(CNerUIEvent& event);
    // The registered messages of the worker side and the dispatcher; false for any other.
    bool OnRegisteredMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
    // The job reports to the no-op sink again and forgets the view as its listener.
    void DetachFromJob();
    // A command id from a menu or an accelerator; false when the map has none for it.
    bool OnCommand(int nId, LRESULT& lResult);
    bool OnNotify(NMHDR* pNm, LRESULT& lResult);
    // The mouse wheel: clears the follow-current flag and the "Scroll to Current" box; forwarded
    // to the grandparent when no key or button is held.
    void OnMouseWheel(WPARAM wParam, LPARAM lParam);

    // ---- members ---------------------------------------------------------------------------------
    ISyncTreeSelector* m_pSelector = nullptr;
    ISyncTreeFrame* m_pFrame = nullptr;
    CNerUIFontDesc m_font;                   // the pane font, level 2
    CNerRefPtr<CNerUINativeHost> m_pKeyHost; // hosts the tree-list window
    std::vector<HTREEITEM> m_findStack;      // rows still to visit
    CStringW m_sFindText;
    HTREEITEM m_hLastFound = nullptr;
    KrSideInfo m_side[2];
    int m_nPercent = -1;
    CStringW m_sProgress1;
    CStringW m_sProgress2;
    bool m_bHasSelection = false;
    HWND m_hWndLog = nullptr;
    bool m_bDestroyed = false;
};

// A log name another program published names a file of the mirror folder itself: not empty,
// no "/" and no "..".
bool KrIsPlainLogName(const CStringW& sName);

// ---- tree helpers (sync-tree-view-tree.cpp) ---------------------------------------------------------
void ScrollItemIntoView(CTreeListViewCtrl& ctrl, HTREEITEM hItem);
// Expands the row (filling it) and, depth first, its children until the counter reaches 1000.
void ExpandAllLimited(CTreeListViewCtrl& ctrl, HTREEITEM hItem, int& nCounter);
// Re-decides the node's subtree after a change of user actions or filters and refreshes the rows.
void RedecideAndRefresh(KrSyncTreeNode* pNode, CSyncJobFromList& job, const CJobFilters& filters,
                        CSyncTreeDlgCommon& view);
void RefreshAncestorItems(KrSyncTreeNode* pNode, CSyncTreeDlgCommon& view);
// The job's filters with the program's global filter: what a re-decision applies.
CJobFilters KrEffectiveFilters(CSyncJobFromList& job);
// The last node both chains of ancestors (at most 100 each) share, or null.
KrSyncTreeNode* LowestCommonAncestor(KrSyncTreeNode* a, KrSyncTreeNode* b);

// Shows the wait cursor for its lifetime.
class CWaitCursor {
public:
    CWaitCursor() : m_hOld(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
    ~CWaitCursor() { ::SetCursor(m_hOld); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    HCURSOR m_hOld;
};

// The filter masks the item commands add. Every "[", "]", "*", "?" and "\" of a name is
// escaped with "\", so that the mask names that item and no other.
CStringW KrEscapeMaskText(const CStringW& sText);
// "path " + the escaped relative path ("/*" added for a folder when bFolderContents).
CStringW KrPathMask(const CStringW& sRelPath, bool bFolderContents);
// "name " + the escaped name.
CStringW KrNameMask(const CStringW& sName);
// "name *" + the escaped text from the last "."; empty for a name without one.
CStringW KrExtensionMask(const CStringW& sName);
// The generation text of one side of a node: "c=<count> ", "@<time> " per generation and
// "NewGen " when the side asks for a new one.
CStringW KrGenerationText(const KrSyncTreeNode* pNode, int nSide);

} // namespace NER

using NER::CSyncTreeDlgCommon;
using NER::CSyncTreeDlgV10;
using NER::ExpandAllLimited;
using NER::FormatTimeOrAbsent;
using NER::g_aSyncTreeColumns;
using NER::g_aSyncTreeDirectionIcons;
using NER::ISyncTreeFrame;
using NER::ISyncTreeSelector;
using NER::KrChangedItem;
using NER::KrEffectiveFilters;
using NER::KrEscapeMaskText;
using NER::KrExtensionMask;
using NER::KrGenerationText;
using NER::KrIsPlainLogName;
using NER::KrNameMask;
using NER::KrPathMask;
using NER::KrShowInfoColour;
using NER::KrSideInfo;
using NER::KrSyncTreeColumnDef;
using NER::KrSyncTreeDirectionIconSize;
using NER::KrSyncTreeDirectionImages;
using NER::KrSyncTreeFreeImages;
using NER::KrSyncTreeRowHeight96;
using NER::KrSyncTreeSetIconResources;
using NER::KrSyncTreeShellIconIndex;
using NER::KrSyncTreeSmallIcons;
using NER::KrSyncTreeWorkerPriority;
using NER::KrTakeTextCopy;
using NER::KrTextCopyToLParam;
using NER::LowestCommonAncestor;
using NER::RedecideAndRefresh;
using NER::RefreshAncestorItems;
using NER::ScrollItemIntoView;
using enum NER::KrSyncTreeColumn;
