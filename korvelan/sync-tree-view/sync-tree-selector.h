// The sync tree view selector: the right-hand side of the main window. It keeps one sync tree
// view per job that has been shown (each with its own tree, log and progress), shows the current
// job's, and owns the panes every view shares: the tip pane, the tree toolbar, the status pane,
// the filters pane with its splitter, a large hint text for the cases without a tree, and three
// animations played while a job is analysed. What is visible follows the current job's run
// state; it is recomputed when the current view reports progress or a change of state, and when
// the user switches jobs.
//
// The main window reaches the selector through its public operations; the views through
// ISyncTreeSelector; the shared panes (tip, toolbar, filters) through ResolveAllConflicts,
// CloseTip, SetFollowCurrent, OnFiltersChanged and ToggleFilters. What the selector asks of the
// main window in turn (its search bar, the filters pane's focus flag, the error box of a failed
// save) goes through ISyncTreeSelectorHost; without a host those calls do nothing.
//
// Each view keeps a state here: its tip (text, shown, choices, colour), the tip's check box
// (text, checked, present) and the search bar's text while the view was current. Switching jobs
// saves the outgoing view's check box and search text and restores the incoming one's.
//
// Program-wide values: Str_NoAnimations (read from the user hive on the first status update,
// kept in a cache the program options dialog updates), the ShowFilters switch of the job list's
// view switches (written back by ToggleFilters), and the image list of the window's icon.
//
// Threads: the UI thread of the main window. The views call in only from the messages their
// job threads post.
#pragma once

#include <cstdint>
#include <map>

#include "korvelan/sync-tree-view/status-pane.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/ui/ner-ui-selector.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "synclib/engine/views.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIPaint.h"
#include "windows-gui/ui/NerUIPaneWindow.h"
#include "windows-gui/ui/NerUIText.h"
#include "windows-gui/ui/NerUIVideo.h"

namespace NER {

class CSyncJobFromList;
class CSyncTreeDlgV10;
class KrTipPaneV10;
class CTreeToolbarPane;
class CKrFiltersPane;
class NerResMgr;

// The view-mode commands the selector gives a meaning of its own.
constexpr int kCmdShowAll = 1252;
constexpr int kCmdShowChanges = 1254;
constexpr int kCmdShowFilesToSync = 1279;
// The message code of the resolve's "Done." line in the job log.
constexpr int kResolveDoneCode = 2090;
// The window's small icon: the program's, or its portable edition's.
constexpr int kSelectorIcon = 307;
constexpr int kSelectorIconPortable = 308;

// The change tree's view modes' commands, in mode order; their names are the engine's
// (KrViewCommandText).
struct KrViewModeDef {
    int m_nCmd;
};
extern const KrViewModeDef g_aKrViewModeDefs[kKrViewModes];
// The mode of a view-mode command, or -1 when the table has none.
int KrViewModeOfCommand(int nCmd);

// Str_NoAnimations: read from the user hive once (the first call), then the cache. The program
// options dialog writes the cache when the user changes it; tests forget it.
bool KrNoAnimations();
void KrSetNoAnimations(bool bOff);
void KrForgetNoAnimationsForTesting();
// The resource manager of the animations; the process-wide one unless a test gives another.
void KrSelectorSetResources(NerResMgr* pResMgr);
// The program-wide image list of the window icons goes (the program's end, a test's).
void KrSelectorFreeIcons();

// What the selector asks of the main window.
class ISyncTreeSelectorHost {
public:
    virtual ~ISyncTreeSelectorHost() = default;
    // The search bar's text, put back when a job becomes current.
    virtual CStringW GetSearchText() = 0;
    virtual void SetSearchText(const CStringW& sText) = 0;
    // The search bar loses its target and hides.
    virtual void CloseSearchBar() = 0;
    // The filters pane has the keyboard focus (true) or lost it.
    virtual void SetFiltersPaneFocused(bool bFocused) = 0;
    // Saving the job list failed, or the filters pane holds a line the filters do not read: the
    // main program's error box with the text.
    virtual void ShowSaveError(const CStringW& sErr) = 0;
};

// One view's saved state.
struct KrSyncTreeViewState {
    CStringW m_sTip;
    bool m_bTipShown = false;
    bool m_bChoicesShown = false;
    COLORREF m_clrTip = static_cast<COLORREF>(-1);
    CStringW m_sCheckBox;
    bool m_bChecked = false;
    bool m_bHasCheckBox = false;
    CStringW m_sSearch;
};

// What the view area shows, as UpdateView and UpdateStatus left it (the tests read it back).
enum KrSelectorArea : int {
    KR_AREA_NOTHING = 0,
    KR_AREA_TREE = 1,
    KR_AREA_HINT = 2,
    KR_AREA_CONNECT = 3,
    KR_AREA_SCAN = 4,
    KR_AREA_COMPARE = 5,
};

class CSyncTreeDlgSelector : public CNerUITablePaneWnd, public ISyncTreeSelector {
public:
    CSyncTreeDlgSelector();
    ~CSyncTreeDlgSelector() override;
    CSyncTreeDlgSelector(const CSyncTreeDlgSelector&) = delete;
    CSyncTreeDlgSelector& operator=(const CSyncTreeDlgSelector&) = delete;

    using CNerUITablePaneWnd::AddRef;
    using CNerUITablePaneWnd::Release;

    void SetHost(ISyncTreeSelectorHost* pHost) { m_pHost = pHost; }
    ISyncTreeSelectorHost* GetHost() const { return m_pHost; }

    // ---- the main window's operations ------------------------------------------------------
    // The job's view, or null (also before the layout exists, which asserts).
    CSyncTreeDlgV10* FindView(CSyncJobFromList* pJob);
    // The view learns its selector, and its element joins the views pane under the job.
    bool AddView(CSyncJobFromList* pJob, CSyncTreeDlgV10* pView);
    // Drops the view's state and its page; the current view and job are cleared whichever job
    // it was.
    void RemoveView(CSyncJobFromList* pJob);
    // Makes the job's view current: the outgoing view keeps its check box and search text, the
    // incoming one gets its own back and starts in "Changes". False without a view.
    bool SetCurrentJob(CSyncJobFromList* pJob);
    void ToggleFilters();
    // Every view drops its results: "Global Filters changed".
    void NotifyGlobalFiltersChanged();
    void SetFiltersPaneWidth(int nWidth);
    int GetFiltersPaneWidth() const { return m_nFiltersWidth; }
    // The search bar's request, given to the current view.
    void FindInCurrentView(const CStringW& sText, bool bMatchCase, bool bForward);

    // ---- ISyncTreeSelector (the views) ----------------------------------------------------------
    void SetTip(CSyncTreeDlgV10* pView, const CStringW& sText, bool bShown, bool bChoices,
                COLORREF clr) override;
    bool GetTipCheckBox(CSyncTreeDlgV10* pView) override;
    void SetTipCheckBox(CSyncTreeDlgV10* pView, const CStringW& sText) override;
    void LoadFiltersPane(CSyncTreeDlgV10* pView) override;
    void RefreshIfCurrent(CSyncTreeDlgV10* pView, bool bRunning) override;
    void OnItemProcessed(CSyncTreeDlgV10* pView, KrSyncTreeNode* pNode) override;
    void UpdateToolbarCounts(CSyncTreeDlgV10* pView, bool bRecount) override;
    void EnableSelectionButtons(CSyncTreeDlgV10* pView, bool bEnable) override;
    void UpdateStatus(CSyncTreeDlgV10* pView) override;
    void SetViewMode(CSyncTreeDlgV10* pView, int nCmd) override;

    // ---- the job-level forms the toolbar and the main window use ----------------------------
    // The toolbar's counts for the job (only the current one changes anything).
    void UpdateToolbarCounts(CSyncJobFromList* pJob, bool bForce);
    // The filters pane loads m_pJob's filter lists.
    void LoadFiltersPane();

    // ---- the shared panes' operations ----------------------------------------------------------
    // From the tip's buttons: 0 newer file wins, 1 left side wins, 2 right side wins.
    void ResolveAllConflicts(int nChoice);
    void CloseTip();
    // The toolbar's "Scroll to Current".
    void SetFollowCurrent(bool bFollow);
    // The filters pane's change: saved, the job list told, the analysis dropped.
    bool OnFiltersChanged();

    // ---- the current job's panes ---------------------------------------------------------------
    void UpdateView();
    void UpdateToolbar(bool bShow);
    // The current view's tip state on the tip pane.
    void ApplyTip();

    // ---- getters ------------------------------------------------------------------------------
    CSyncTreeDlgV10* GetCurrentView() const { return m_pCurrentView; }
    CSyncJobFromList* GetCurrentJob() const { return m_pJob; }
    CNerUISelectorPane* GetViewsPane() const { return m_pViews; }
    KrTipPaneV10* GetTipPane() const { return m_pTip; }
    CTreeToolbarPane* GetToolbar() const { return m_pToolbar; }
    CStatusPane* GetStatusPane() const { return m_pStatus; }
    CKrFiltersPane* GetFiltersPane() const { return m_pFilters; }
    CNerUITablePane* GetSplitter() const { return m_pSplitter; }
    CNerUIText* GetHint() const { return m_pHint; }
    CNerUIVideo* GetConnectAnimation() const { return m_pConnect; }
    CNerUIVideo* GetScanAnimation() const { return m_pScan; }
    CNerUIVideo* GetCompareAnimation() const { return m_pCompare; }
    // Which of the tree, the hint and the animations is visible.
    KrSelectorArea GetShownArea() const;
    // The view's state, or null when it has none yet.
    const KrSyncTreeViewState* FindViewState(CSyncTreeDlgV10* pView) const;
    CNerUIFontDesc& GetPaneFont() { return m_paneFont; }
    // The icon index of the window's small icon in the program-wide image list (-1 before).
    int GetIconIndex() const { return m_nIconIndex; }
    HICON GetSmallIcon() const { return m_hIcon; }

private:
    // The element event of kind 10: the layout is built once the window exists.
    bool OnSelectorEvent(CNerUIEvent& event);
    void BuildLayout();
    void SetWindowIcon();
    KrSyncTreeViewState& StateOf(CSyncTreeDlgV10* pView);
    // Shows one animation (restarted or only when hidden) and stops the others.
    void ShowAnimation(CNerUIVideo* pShow, bool bRestart);
    void StopAnimations();
    // The views pane (true) or the hint (false) takes the area; the hint's text when not empty.
    void ShowTree(bool bTree);
    void ShowHint(const char16_t* szKey, const char16_t* szEnglish);
    CNerUIVideo* MakeAnimation(const char16_t* szFile);
    bool OnFiltersClose();
    bool OnFiltersFocus();
    bool OnFiltersBlur();
    static CStringW JobKey(CSyncJobFromList* pJob);

    ISyncTreeSelectorHost* m_pHost = nullptr;
    CSyncTreeDlgV10* m_pCurrentView = nullptr;
    CSyncJobFromList* m_pJob = nullptr;
    CNerUISelectorPane* m_pViews = nullptr;
    std::map<CSyncTreeDlgV10*, KrSyncTreeViewState> m_states;
    KrTipPaneV10* m_pTip = nullptr;
    CTreeToolbarPane* m_pToolbar = nullptr;
    CStatusPane* m_pStatus = nullptr;
    CKrFiltersPane* m_pFilters = nullptr;
    CNerUITablePane* m_pSplitter = nullptr;
    CNerUITablePane* m_pMain = nullptr;
    CNerUIText* m_pHint = nullptr;
    CNerUIVideo* m_pConnect = nullptr;
    CNerUIVideo* m_pScan = nullptr;
    CNerUIVideo* m_pCompare = nullptr;
    CNerUIFontDesc m_paneFont;
    CNerUIFontDesc m_hintFont{u"Segoe UI Light", 40};
    CNerUIColors m_hintColors{RGB(0xAA, 0xAA, 0xAA), static_cast<COLORREF>(-1)};
    int m_nFiltersWidth = 0;
    int m_nIconIndex = -1;
    HICON m_hIcon = nullptr;
    bool m_bBuilt = false;
};

} // namespace NER

using NER::CSyncTreeDlgSelector;
using NER::g_aKrViewModeDefs;
using NER::ISyncTreeSelectorHost;
using NER::KrForgetNoAnimationsForTesting;
using NER::KrNoAnimations;
using NER::KrSelectorArea;
using NER::KrSelectorFreeIcons;
using NER::KrSelectorSetResources;
using NER::KrSetNoAnimations;
using NER::KrSyncTreeViewState;
using NER::KrViewModeOfCommand;
using enum NER::KrSelectorArea;
