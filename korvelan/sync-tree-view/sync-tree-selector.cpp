// The sync tree view selector: the views, their saved states, the shared panes and what the view
// area shows for the current job's run state.
#include "korvelan/sync-tree-view/sync-tree-selector.h"

#include <functional>

#include "korvelan/options/filters-pane.h"
#include "korvelan/sync-tree-view/sync-tree-rows.h"
#include "korvelan/sync-tree-view/tip-pane.h"
#include "korvelan/sync-tree-view/tree-toolbar.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/runner/unattended-runner.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

// Keeps one page per job in m_pViews and decides whether the view area shows the tree, a hint or
// an animation. The Created event runs BuildLayout, which makes the shared panes; AddView needs
// them, and SetCurrentJob then switches between pages. Tip, check box and search text belong to a
// view and are kept in m_states while another view is current. UpdateView derives the whole area
// from the job's run state, and UpdateStatus follows the progress line and starts the animations.
// Requests that name a view mostly change the shared panes only when it is m_pCurrentView.
constexpr char kSource[] = "sync-tree-selector.cpp";

void Report(int line, const char16_t* text) {
    NerAssertReport(kSource, line, 0, text, 1);
}

constexpr char16_t kNoAnimationsValue[] = u"Str_NoAnimations";
constexpr char16_t kShowFiltersValue[] = u"ShowFilters";
constexpr char16_t kResourceGroup[] = u"korvelan";
constexpr COLORREF kSplitterColour = RGB(0xDC, 0xDC, 0xDC);
constexpr int kSplitterWidth = 4;
constexpr int kViewsMinWidth = 600;
// The commands whose mode has a button of its own: the "Other" button keeps its plain label.
constexpr int kOwnButtonCmds[] = {1252, 1254, 1255, 1256, 1257, 1264, 1265, 1266};

// The Str_NoAnimations cache: not read yet, off, on.
enum : int { kAnimationsUnread = -1, kAnimationsOn = 0, kAnimationsOff = 1 };
// Holds the registry value after the first read. A later change in the registry is not seen until
// the cache is set or forgotten.
int g_nNoAnimations = kAnimationsUnread;

NerResMgr* g_pSelectorResources = nullptr;

NerResMgr& Resources() {
    return g_pSelectorResources != nullptr ? *g_pSelectorResources : NerResMgr::Instance();
}

// The program-wide image list of the window icons and the index of each icon in it.
struct CSelectorIcons {
    HIMAGELIST m_hList = nullptr;
    // Index 0 is for the ordinary icon and index 1 for the portable one; -1 means not loaded into
    // the list yet.
    int m_nIndex[2] = {-1, -1};
};

CSelectorIcons& Icons() {
    static CSelectorIcons icons;
    return icons;
}

// The text of an engine progress line's id without its placeholder and the character before it:
// what every line of that kind starts with.
CStringW ProgressPrefix(int nId) {
    CStringW s = CLocalizedString::LookupPlain(nId);
    // Only a non-empty text loses its last character, so a text of "Scan " gives "Scan". An empty
    // text stays empty, and StartsWith then refuses it.
    if (!s.IsEmpty())
        s.Truncate(s.GetLength() - 1);
    return s;
}

// An empty prefix matches nothing. Otherwise a text that is absent from the language table would
// match every progress line and start the wrong animation.
bool StartsWith(const CStringW& sText, const CStringW& sPrefix) {
    return !sPrefix.IsEmpty() && sText.GetLength() >= sPrefix.GetLength() &&
           sText.Left(sPrefix.GetLength()) == sPrefix;
}

bool IsAnalysing(int32_t nState) {
    return nState == RUN_state_analyze_running || nState == RUN_state_analyze_paused;
}

bool HasAutomaticTrigger(const CJobOptions& o) {
    return o.OnFileChangeAction != KR_AUTO_NONE || o.OnFolderConnectAction != KR_AUTO_NONE ||
           o.OnStartAction != KR_AUTO_NONE || o.OnLogoutAction != KR_AUTO_NONE ||
           o.OnScheduleAction != KR_AUTO_NONE || o.OnTimerAction != KR_AUTO_NONE;
}

// Modes without a counter, below 0 or from kKrViewCount on, count as 0 and do not read outside
// m_views. The job must not be null when the mode is in range.
uint32_t CountOf(const CSyncJobFromList* pJob, int nMode) {
    return nMode >= 0 && nMode < kKrViewCount ? pJob->m_views[nMode].load() : 0;
}

} // namespace

// ---- the view modes -----------------------------------------------------------------------------

const KrViewModeDef g_aKrViewModeDefs[kKrViewModes] = {
    {1252}, {1254}, {1255}, {1266}, {1268}, {1267}, {1276}, {1278}, {1277}, {1256}, {1257}, {1264}, {1265},
    {1273}, {1274}, {1258}, {1259}, {1269}, {1270}, {1262}, {1275}, {1263}, {1279}, {1271}, {1253},
};

// A mode is the position of its command in the table: 1252 gives 0, 1254 gives 1 and 1253 gives
// 24. Jobs hold this position in nViewMode and UpdateView tests for mode 1 by number, so
// reordering the table changes what both mean.
int KrViewModeOfCommand(int nCmd) {
    for (int i = 0; i < kKrViewModes; ++i)
        if (g_aKrViewModeDefs[i].m_nCmd == nCmd)
            return i;
    return -1;
}

// ---- program-wide values ------------------------------------------------------------------------

bool KrNoAnimations() {
    if (g_nNoAnimations == kAnimationsUnread) {
        DWORD dw = 0;
        CStringW sErr;
        const bool bRead =
            NerRegReadDwordEx(dw, HKEY_CURRENT_USER, kSyncTreeRegKey, kNoAnimationsValue, 0, sErr);
        // A failed read is cached as animations on, just like a value of 0, so the registry is not
        // asked again on the next call.
        g_nNoAnimations = bRead && dw != 0 ? kAnimationsOff : kAnimationsOn;
    }
    return g_nNoAnimations == kAnimationsOff;
}

// Changes only the cached value; nothing is written to the registry here.
void KrSetNoAnimations(bool bOff) {
    g_nNoAnimations = bOff ? kAnimationsOff : kAnimationsOn;
}

void KrForgetNoAnimationsForTesting() {
    g_nNoAnimations = kAnimationsUnread;
}

// The pointer is kept as given, so the object must outlive its use here. Null goes back to the
// shared NerResMgr instance.
void KrSelectorSetResources(NerResMgr* pResMgr) {
    g_pSelectorResources = pResMgr;
}

void KrSelectorFreeIcons() {
    CSelectorIcons& icons = Icons();
    if (icons.m_hList != nullptr)
        ImageList_Destroy(icons.m_hList);
    // Resetting the indexes together with the handle matters: an old index would make
    // SetWindowIcon skip loading and look into a new, empty list. The next call of SetWindowIcon
    // builds the list again.
    icons = CSelectorIcons();
}

// ---- construction and layout --------------------------------------------------------------------

CSyncTreeDlgSelector::CSyncTreeDlgSelector() {
    // The panes are not made here but when the Created event arrives, so until then the pane
    // pointers are null and the methods called early have to test them.
    OnEvent(new CNer1ArgEventHandlerT<CSyncTreeDlgSelector, CNerUIEvent&>(
        this, &CSyncTreeDlgSelector::OnSelectorEvent));
}

CSyncTreeDlgSelector::~CSyncTreeDlgSelector() {
    if (m_hIcon != nullptr)
        ::DestroyIcon(m_hIcon);
}

bool CSyncTreeDlgSelector::OnSelectorEvent(CNerUIEvent& event) {
    if (event.m_nType != NerUIEvent::Created)
        return false;
    BuildLayout();
    return true;
}

// The element is returned even when its picture is not found. The failure is only logged, so
// BuildLayout can add its row and the other methods need no special case.
CNerUIVideo* CSyncTreeDlgSelector::MakeAnimation(const char16_t* szFile) {
    auto* video = new CNerUIVideo();
    const CStringW sPath = Resources().GetResourcePath(kResourceGroup, szFile);
    if (sPath.IsEmpty() || video->SetFile(sPath) == nullptr)
        NerMainLog().Printf(u"Animation %s not found\n", CStringW(szFile));
    return video;
}

void CSyncTreeDlgSelector::BuildLayout() {
    if (m_bBuilt)
        return;
    // Set before the work starts, so a second call, even one made while the panes are being built,
    // returns at once and does not create them twice.
    m_bBuilt = true;

    // 1. The animations, the pane font and the filters pane with its events.
    m_pConnect = MakeAnimation(u"connect_computer.png");
    m_pScan = MakeAnimation(u"scan_folder.png");
    m_pCompare = MakeAnimation(u"merge_folder.png");
    m_paneFont.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
    m_pFilters = new CKrFiltersPane(true, true);
    m_pFilters->CloseEvents().Add(CNerRefPtr<INerUISimpleHandler>(
        new CNerSimpleEventHandlerT<CSyncTreeDlgSelector>(this, &CSyncTreeDlgSelector::OnFiltersClose)));
    m_pFilters->ChangeEvents().Add(CNerRefPtr<INerUISimpleHandler>(
        new CNerSimpleEventHandlerT<CSyncTreeDlgSelector>(this, &CSyncTreeDlgSelector::OnFiltersChanged)));
    m_pFilters->AddEventHandler(NerUIEvent::Focus, new CNerSimpleEventHandlerT<CSyncTreeDlgSelector>(
                                                       this, &CSyncTreeDlgSelector::OnFiltersFocus));
    m_pFilters->AddEventHandler(NerUIEvent::Blur, new CNerSimpleEventHandlerT<CSyncTreeDlgSelector>(
                                                      this, &CSyncTreeDlgSelector::OnFiltersBlur));
    m_pFilters->SetProperty(NerUIProp::BackgroundSysColor, COLOR_MENU);

    // 2. The splitter, the hint, the views pane and the panes above it.
    m_pSplitter = new CNerUITablePane();
    m_pSplitter->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(kSplitterColour));
    m_pHint = new CNerUIText(u"Empty text");
    // The text element breaks lines only when it is multi-line too; a single-line hint in the
    // 40-pixel face would make the whole right column as wide as the sentence.
    m_pHint->SetProperty(NerUIProp::Multiline, true);
    m_pHint->SetProperty(NerUIProp::WordWrap, true);
    m_hintFont.ApplyTo(m_pHint);
    m_pHint->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(m_hintColors.m_textColor));
    if (m_hintColors.m_backColor != kNerUIColorNone)
        m_pHint->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(m_hintColors.m_backColor));
    m_pViews = new CNerUISelectorPane();
    m_pViews->SetProperty(NerUIProp::MinWidth, kViewsMinWidth);
    // The views pane starts hidden because no job is current yet; UpdateView decides later what to
    // show.
    m_pViews->SetVisible(false);
    m_pStatus = new CStatusPane();
    m_pToolbar = new CTreeToolbarPane(this);
    m_pTip = new KrTipPaneV10(this);
    m_pTip->SetVisible(false);
    m_paneFont.ApplyTo(m_pStatus);
    m_paneFont.ApplyTo(m_pToolbar);
    m_paneFont.ApplyTo(m_pTip);

    // 3. The main column.
    m_pToolbar->SetVisible(false);
    m_pStatus->SetVisible(false);
    m_pMain = new CNerUITablePane();
    CNerUITableBuilder& main = m_pMain->GetTableBuilder();
    // Views, hint and animations each have a row of their own in this column. What the user sees
    // is chosen by visibility alone, so code that shows one of them has to hide the others.
    main.AddRow(m_pTip).FillWidth().AddRow(m_pToolbar).FillWidth().AddRow(m_pStatus).FillWidth();
    main.AddRow(m_pViews).FillBoth();
    main.AddRow(m_pHint).FillBoth().NoVerticalFill().SetProperty(NerUIProp::CellVerticalAlign, 0);
    for (CNerUIVideo* video : {m_pConnect, m_pScan, m_pCompare})
        main.AddRow(video).FillBoth().NoFill();
    main.Done();

    // 4. The selector's own row.
    GetTableBuilder()
        .Add(m_pMain)
        .FillBoth()
        .Add(m_pSplitter)
        .SetCellWidth(kSplitterWidth)
        .FillHeight()
        .SetProperty(NerUIProp::IsColumnSplitter, true)
        .SetProperty(NerUIProp::SplitterControlsNextColRow, true)
        .SetProperty(NerUIProp::SplitterControlsPrevColRow, false)
        .Add(m_pFilters)
        .FillBoth()
        .Done();
    // Applies a width that SetFiltersPaneWidth stored before the layout existed. Column 0 is the
    // main column, column 1 the splitter and column 2 the filters pane.
    if (m_nFiltersWidth > 0)
        SetColumnWidth(2, m_nFiltersWidth);

    // 5. What shows at start.
    const bool bShowFilters = KrSettings().m_ViewSwitches.ShowFilters;
    // The splitter and the filters pane follow the same switch, so that no splitter is left
    // standing beside a hidden pane.
    m_pSplitter->SetVisible(bShowFilters);
    m_pFilters->SetVisible(bShowFilters);
    // The videos were just added as rows, and this call also hides them.
    StopAnimations();
    SetWindowIcon();
}

void CSyncTreeDlgSelector::SetWindowIcon() {
    const bool bPortable = NerIsPortableProfile();
    const int nId = bPortable ? kSelectorIconPortable : kSelectorIcon;
    CSelectorIcons& icons = Icons();
    if (icons.m_hList == nullptr)
        icons.m_hList = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4);
    // A reference, so that the index assigned below lands in the program-wide cache and later
    // selectors reuse the icon.
    int& nIndex = icons.m_nIndex[bPortable ? 1 : 0];
    if (nIndex < 0 && icons.m_hList != nullptr) {
        auto ico = static_cast<HICON>(
            ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(nId), IMAGE_ICON, 16, 16, 0));
        if (ico == nullptr) {
            Report(__LINE__, u"icon");
            return;
        }
        // The image list keeps its own copy of the picture, which is why the loaded icon can be
        // destroyed right after.
        nIndex = ImageList_AddIcon(icons.m_hList, ico);
        ::DestroyIcon(ico);
    }
    m_nIconIndex = nIndex;
    // Without a window only the index is recorded. A failed add leaves -1 in the cache, so the
    // next call tries to load the icon again.
    if (nIndex < 0 || m_hWnd == nullptr)
        return;
    if (m_hIcon != nullptr)
        ::DestroyIcon(m_hIcon);
    // ImageList_GetIcon creates a new icon that the caller owns. WM_SETICON does not take it over,
    // so it stays in m_hIcon until the next call or the destructor destroys it.
    m_hIcon = ImageList_GetIcon(icons.m_hList, nIndex, ILD_NORMAL);
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
}

// ---- the views ----------------------------------------------------------------------------------

CStringW CSyncTreeDlgSelector::JobKey(CSyncJobFromList* pJob) {
    CStringW s;
    // The key is the job's address, so it identifies the job only while it lives. RemoveView has
    // to be called before the job is freed, or a new job at the same address would find the old
    // page.
    s.Format(u"%p", static_cast<void*>(pJob));
    return s;
}

// Creates a default state on the first request, also for a null view. Use FindViewState where a
// mere question must not add an entry.
KrSyncTreeViewState& CSyncTreeDlgSelector::StateOf(CSyncTreeDlgV10* pView) {
    return m_states[pView];
}

const KrSyncTreeViewState* CSyncTreeDlgSelector::FindViewState(CSyncTreeDlgV10* pView) const {
    auto it = m_states.find(pView);
    return it != m_states.end() ? &it->second : nullptr;
}

// Null stands both for a job without a page and for a page that is not a CSyncTreeDlgV10. Only a
// call before BuildLayout is reported.
CSyncTreeDlgV10* CSyncTreeDlgSelector::FindView(CSyncJobFromList* pJob) {
    if (m_pViews == nullptr) {
        Report(__LINE__, u"FALSE");
        return nullptr;
    }
    INerUIElement* pPage = m_pViews->FindKey(JobKey(pJob));
    return pPage != nullptr ? dynamic_cast<CSyncTreeDlgV10*>(pPage) : nullptr;
}

bool CSyncTreeDlgSelector::AddView(CSyncJobFromList* pJob, CSyncTreeDlgV10* pView) {
    if (m_pViews == nullptr || pView == nullptr) {
        Report(__LINE__, u"FALSE");
        return false;
    }
    // The view gets its selector before it becomes a page, so it can already send requests when
    // the pane takes it in.
    pView->SetSelector(this);
    m_pViews->AddPage(pView->GetViewElement(), JobKey(pJob));
    return true;
}

void CSyncTreeDlgSelector::RemoveView(CSyncJobFromList* pJob) {
    CSyncTreeDlgV10* pView = FindView(pJob);
    // The state is erased while the page can still be found, because the view pointer that is its
    // key comes from that page.
    if (pView != nullptr)
        m_states.erase(pView);
    if (m_pViews != nullptr)
        m_pViews->RemoveKey(JobKey(pJob));
    // Both pointers are cleared whichever job is removed, so SetCurrentJob has to be called again
    // afterwards. It also keeps that next call from saving state for a view that is gone.
    m_pCurrentView = nullptr;
    m_pJob = nullptr;
}

// Switches the shared panes from the old view to the new one. A job without a page returns false
// before anything changes, so the old view stays current.
bool CSyncTreeDlgSelector::SetCurrentJob(CSyncJobFromList* pJob) {
    CSyncTreeDlgV10* pView = FindView(pJob);
    if (pView == nullptr)
        return false;
    if (m_pCurrentView != nullptr) {
        // Saved before m_pCurrentView changes: the check box and the search text live in shared
        // controls, and the new view's values are about to replace them.
        KrSyncTreeViewState& out = StateOf(m_pCurrentView);
        out.m_bChecked = m_pTip != nullptr && m_pTip->IsCheckBoxChecked();
        if (m_pHost != nullptr)
            out.m_sSearch = m_pHost->GetSearchText();
    }
    m_pCurrentView = pView;
    m_pJob = pJob;
    KrSyncTreeViewState& in = StateOf(pView);
    if (m_pHost != nullptr)
        m_pHost->SetSearchText(in.m_sSearch);
    // Has to follow the assignment of both pointers, because SetViewMode ignores a view that is
    // not current and does nothing without a job.
    SetViewMode(pView, kCmdShowChanges);
    UpdateView();
    ApplyTip();
    if (m_pViews == nullptr) {
        Report(__LINE__, u"FALSE");
        return false;
    }
    return m_pViews->SelectKey(JobKey(pJob));
}

// Works on the live setting through a reference and then stores it as 1 or 0. Before BuildLayout
// there are no panes to change, but the layout reads the same setting and follows it.
void CSyncTreeDlgSelector::ToggleFilters() {
    bool& bShow = KrSettings().m_ViewSwitches.ShowFilters;
    bShow = !bShow;
    if (m_pSplitter != nullptr)
        m_pSplitter->SetVisible(bShow);
    if (m_pFilters != nullptr)
        m_pFilters->SetVisible(bShow);
    NerRegWriteDword(bShow ? 1 : 0, HKEY_CURRENT_USER, kSyncTreeRegKey, kShowFiltersValue);
}

bool CSyncTreeDlgSelector::OnFiltersClose() {
    ToggleFilters();
    return true;
}

bool CSyncTreeDlgSelector::OnFiltersFocus() {
    if (m_pHost != nullptr)
        m_pHost->SetFiltersPaneFocused(true);
    // The main frame's shortcut keys leave plain Delete, Esc and Ctrl+A to the pane's text
    // boxes while they have the focus.
    if (KrMainFrmCommon* pFrame = KrMainFrmCommon::GetMainFrame()) {
        CNerUIEvent event(NerUIEvent::Focus, false);
        pFrame->OnFilterEditSetFocus(event);
    }
    return false;
}

// Undoes both notices of OnFiltersFocus. If one were left out, the host or the main frame would go
// on treating the pane's text boxes as focused.
bool CSyncTreeDlgSelector::OnFiltersBlur() {
    if (m_pHost != nullptr)
        m_pHost->SetFiltersPaneFocused(false);
    if (KrMainFrmCommon* pFrame = KrMainFrmCommon::GetMainFrame()) {
        CNerUIEvent event(NerUIEvent::Blur, false);
        pFrame->OnFilterEditKillFocus(event);
    }
    return false;
}

// Goes through the pages of all jobs, not only the current one, since an analysis made under the
// old global filters no longer holds for any of them. A page of another type is reported and
// skipped, and the rest are still handled.
void CSyncTreeDlgSelector::NotifyGlobalFiltersChanged() {
    if (m_pViews == nullptr) {
        Report(__LINE__, u"FALSE");
        return;
    }
    const int nCount = m_pViews->GetCount();
    for (int i = 0; i < nCount; ++i) {
        auto* pView = dynamic_cast<CSyncTreeDlgV10*>(m_pViews->GetItem(i));
        if (pView == nullptr) {
            Report(__LINE__, u"pSTDlg");
            continue;
        }
        pView->DropAnalyzedState(u"Global Filters changed");
    }
}

void CSyncTreeDlgSelector::SetFiltersPaneWidth(int nWidth) {
    // Remembered in every case, because a call may come before the columns exist; BuildLayout then
    // applies a width above 0.
    m_nFiltersWidth = nWidth;
    if (m_bBuilt)
        SetColumnWidth(2, nWidth);
}

void CSyncTreeDlgSelector::FindInCurrentView(const CStringW& sText, bool bMatchCase, bool bForward) {
    if (m_pCurrentView != nullptr)
        m_pCurrentView->FindInTree(sText, bMatchCase, bForward);
}

// ---- tips ---------------------------------------------------------------------------------------

void CSyncTreeDlgSelector::SetTip(CSyncTreeDlgV10* pView, const CStringW& sText, bool bShown, bool bChoices,
                                  COLORREF clr) {
    // The tip is recorded for any view but shown only for the current one. A tip set for a
    // background view appears when SetCurrentJob makes that view current and calls ApplyTip.
    KrSyncTreeViewState& state = StateOf(pView);
    state.m_sTip = sText;
    state.m_bTipShown = bShown;
    state.m_bChoicesShown = bChoices;
    state.m_clrTip = clr;
    if (pView == m_pCurrentView)
        ApplyTip();
}

void CSyncTreeDlgSelector::ApplyTip() {
    if (m_pCurrentView == nullptr || m_pTip == nullptr)
        return;
    KrSyncTreeViewState& state = StateOf(m_pCurrentView);
    m_pTip->SetShown(state.m_bTipShown);
    if (state.m_bTipShown) {
        m_pTip->SetMessage(state.m_sTip);
        m_pTip->SetBackgroundColor(state.m_clrTip);
        m_pTip->ShowChoices(state.m_bChoicesShown);
        m_pTip->SetVisible(true);
        // Returns early so that the HideCheckBox call at the end is reached only by a hidden tip
        // or by a tip without a check box.
        if (state.m_bHasCheckBox) {
            m_pTip->ShowCheckBox(state.m_sCheckBox, state.m_bChecked);
            return;
        }
    } else {
        // Hiding a tip forgets its check box too. Otherwise the next tip of this view would appear
        // with the old question and possibly its old tick.
        state.m_bHasCheckBox = false;
        state.m_sCheckBox.Empty();
        state.m_bChecked = false;
    }
    m_pTip->HideCheckBox();
}

// Only records the check box, unticked; nothing is drawn here. Call it before the SetTip that
// shows the tip, because ApplyTip is what puts the box on the pane, and a hidden tip would clear
// the record.
void CSyncTreeDlgSelector::SetTipCheckBox(CSyncTreeDlgV10* pView, const CStringW& sText) {
    KrSyncTreeViewState& state = StateOf(pView);
    state.m_bHasCheckBox = true;
    state.m_sCheckBox = sText;
    state.m_bChecked = false;
}

bool CSyncTreeDlgSelector::GetTipCheckBox(CSyncTreeDlgV10* pView) {
    // For the current view the control itself is asked, because m_bChecked takes over the user's
    // tick only when SetCurrentJob leaves the view. Other views answer from their saved state.
    if (pView != nullptr && pView == m_pCurrentView && m_pTip != nullptr)
        return m_pTip->IsCheckBoxChecked();
    const KrSyncTreeViewState* pState = FindViewState(pView);
    return pState != nullptr && pState->m_bChecked;
}

void CSyncTreeDlgSelector::CloseTip() {
    // Goes through SetTip, so closing also drops the view's recorded check box.
    SetTip(m_pCurrentView, CStringW(), false, false, static_cast<COLORREF>(-1));
}

// ---- the views' requests ------------------------------------------------------------------------

void CSyncTreeDlgSelector::LoadFiltersPane(CSyncTreeDlgV10*) {
    LoadFiltersPane();
}

void CSyncTreeDlgSelector::LoadFiltersPane() {
    if (m_pFilters == nullptr) {
        Report(__LINE__, u"FALSE");
        return;
    }
    // Without a job the pane keeps what it shows.
    if (m_pJob != nullptr)
        m_pFilters->Load(m_pJob->m_options.Filters);
}

void CSyncTreeDlgSelector::RefreshIfCurrent(CSyncTreeDlgV10* pView, bool) {
    if (pView != nullptr && pView == m_pCurrentView)
        UpdateView();
}

void CSyncTreeDlgSelector::OnItemProcessed(CSyncTreeDlgV10* pView, KrSyncTreeNode* pNode) {
    // Passes the view's own job instead of m_pJob, because a job in a background page can process
    // items too.
    if (m_pToolbar != nullptr && pView != nullptr)
        m_pToolbar->OnItemProcessed(pView->m_pJob, pNode);
}

void CSyncTreeDlgSelector::UpdateToolbarCounts(CSyncTreeDlgV10* pView, bool bRecount) {
    UpdateToolbarCounts(pView != nullptr ? pView->m_pJob : nullptr, bRecount);
}

void CSyncTreeDlgSelector::UpdateToolbarCounts(CSyncJobFromList* pJob, bool bForce) {
    if (pJob == nullptr) {
        Report(__LINE__, u"FALSE");
        return;
    }
    // The toolbar shows the current job only, so counts of a background job are left alone;
    // UpdateToolbar reads them once that job is current.
    if (pJob == m_pJob && m_pToolbar != nullptr)
        m_pToolbar->UpdateCounts(pJob, bForce);
}

void CSyncTreeDlgSelector::EnableSelectionButtons(CSyncTreeDlgV10*, bool) {
    // The buttons stay enabled without a selection: their click explains how to use them.
    if (m_pToolbar != nullptr)
        m_pToolbar->EnableMenuButtons();
}

void CSyncTreeDlgSelector::SetFollowCurrent(bool bFollow) {
    if (m_pCurrentView != nullptr)
        m_pCurrentView->m_bFollowCurrent = bFollow;
}

// ---- view modes ---------------------------------------------------------------------------------

void CSyncTreeDlgSelector::SetViewMode(CSyncTreeDlgV10* pView, int nCmd) {
    if (pView == nullptr || pView != m_pCurrentView || m_pJob == nullptr)
        return;
    const int nFound = KrViewModeOfCommand(nCmd);
    // An unknown command keeps the job's present mode, and the label and hint steps below still
    // run for it.
    const int nMode = nFound >= 0 ? nFound : m_pJob->nViewMode.load();
    // The tree is filled again only when the mode really changes, so choosing the same mode twice
    // keeps the rows as they are.
    if (nMode != m_pJob->nViewMode.load()) {
        m_pJob->nViewMode = nMode;
        pView->FillTree();
        // Must follow FillTree, since the stored path can only be selected among rows that exist.
        pView->ReselectStoredPath();
        if (m_pToolbar != nullptr)
            m_pToolbar->SelectViewMode(nMode);
    }
    if (m_pToolbar != nullptr) {
        bool bOwnButton = false;
        for (int c : kOwnButtonCmds)
            bOwnButton = bOwnButton || c == nCmd;
        // A mode with its own button gives the plain label back to "Other". Any other mode puts
        // its name and count there, for example a count of 12 as "(12)" after the name, and is
        // remembered as the last mode chosen through that button.
        if (bOwnButton) {
            m_pToolbar->SetOtherLabel(KrSyncTreeText(u"Menu_View_Other", u"Other"));
        } else {
            CStringW sLabel;
            sLabel.Format(u"%s (%d)", KrViewCommandText(nMode), static_cast<int>(CountOf(m_pJob, nMode)));
            m_pToolbar->SetOtherLabel(sLabel);
            m_pToolbar->SetRememberedOtherMode(nMode);
        }
    }
    const int32_t nState = m_pJob->GetRunState();
    KrSyncTreeNode* pRoot = m_pJob->GetTree();
    // Only a finished run with nodes below the root is judged here. During a run, or before any
    // analysis, UpdateView alone decides between tree and hint.
    if ((nState == RUN_state_analyze_done || nState == RUN_state_sync_done ||
         nState == RUN_state_spop_done) &&
        pRoot != nullptr && pRoot->m_pFirstChild != nullptr) {
        // An empty view shows the hint instead of a blank tree. The other branch is needed to
        // bring the tree back when the user moves from an empty mode to one with entries.
        if (CountOf(m_pJob, m_pJob->nViewMode.load()) == 0) {
            ShowTree(false);
            ShowHint(u"Hint_No_Changes", u"No changes");
        } else {
            ShowTree(true);
        }
    }
    if (m_pHost != nullptr)
        m_pHost->CloseSearchBar();
}

// ---- what the view area shows -------------------------------------------------------------------

void CSyncTreeDlgSelector::ShowTree(bool bTree) {
    // Tree and hint are always set as opposites. Callers that want neither, as during an analysis,
    // set both elements themselves.
    if (m_pViews != nullptr)
        m_pViews->SetVisible(bTree);
    if (m_pHint != nullptr)
        m_pHint->SetVisible(!bTree);
}

void CSyncTreeDlgSelector::ShowHint(const char16_t* szKey, const char16_t* szEnglish) {
    if (m_pHint != nullptr)
        m_pHint->SetText(KrSyncTreeText(szKey, szEnglish));
}

// Rebuilds the shared panes from the current job's state. The cases are tested in order of
// precedence: unattended mode, then a missing path, then a running analysis, and only then the
// other run states. An unattended job therefore shows its runner hint even when a path is missing.
void CSyncTreeDlgSelector::UpdateView() {
    if (m_pJob == nullptr) {
        Report(__LINE__, u"m_pJob");
        return;
    }
    CSyncTreeDlgV10* pView = m_pCurrentView;
    if (m_pStatus != nullptr && pView != nullptr)
        m_pStatus->Update(&m_pJob->m_run_state, pView->GetProgressPercent(), pView->GetProgressText1(),
                          pView->GetProgressText2());
    // Loads the job's stored filters into the pane on every update, so edits in the pane that have
    // not been saved are replaced.
    LoadFiltersPane();

    const int32_t nState = m_pJob->GetRunState();
    const int32_t nResult = m_pJob->GetRunResult();
    const bool bAnalysing = IsAnalysing(nState);
    const CJobOptions& o = m_pJob->m_options;
    if (o.AutoUnattended) {
        UpdateToolbar(false);
        m_pViews->SetVisible(false);
        m_pHint->SetVisible(true);
        // Which runner has the job, so that one without a runner is not taken for a running one.
        const KrRunnerKind runner = KrWhoRunsUnattendedJobs(g_sProfileFolder);
        CStringW sBy =
            runner == KrRunnerKind::kNone
                ? KrSyncTreeText(u"Hint_Job_no_Runner", u"No runner runs it: start Korvelan Runner, or set "
                                                        u"up Korvelan Runner Service")
                : KrSyncTreeText(u"Hint_Job_Runner_is", u"Run by %s");
        // Only the text for a known runner holds the placeholder; with the default English text
        // for no runner, the replacement finds nothing and changes nothing.
        sBy.Replace(u"%s", KrRunnerKindName(runner).GetString());
        if (m_pHint != nullptr)
            m_pHint->SetText(KrSyncTreeText(u"Hint_Job_under_Runner", u"Job is running in Unattended mode") +
                             u"\n" + sBy);
    } else if (m_pJob->GetSideUrl(0).IsEmpty() || m_pJob->GetSideUrl(1).IsEmpty()) {
        UpdateToolbar(false);
        m_pViews->SetVisible(false);
        m_pHint->SetVisible(true);
        ShowHint(u"Hint_Select_Paths", u"Please select paths");
        if (pView != nullptr)
            pView->OnJobProgress(-1, m_pHint->GetText());
    } else if (bAnalysing) {
        // Hides tree, hint and toolbar and leaves the area free for the animation, which
        // UpdateStatus chooses when a progress line arrives.
        UpdateToolbar(false);
        m_pViews->SetVisible(false);
        m_pHint->SetVisible(false);
    } else {
        bool bTree = true;
        switch (nState) {
        case RUN_state_not_analyzed:
            bTree = false;
            ShowHint(u"Hint_Click_Analyze", u"Click Analyze button to start");
            if (pView != nullptr)
                pView->OnJobProgress(-1, m_pHint->GetText());
            break;
        case RUN_state_requested:
            bTree = false;
            ShowHint(u"Hint_Waiting_To_Run", u"Waiting to run");
            break;
        case RUN_state_analyze_done:
            // The tree is shown for a good result and also for one with conflicts or errors, since
            // the user has to see those rows. Any other result goes back to the hint to analyze.
            bTree = nResult == RUN_result_ok || nResult == RUN_result_conflicts_or_errors;
            if (!bTree)
                ShowHint(u"Hint_Click_Analyze", u"Click Analyze button to start");
            break;
        case RUN_state_sync_running:
        case RUN_state_sync_paused:
        case RUN_state_spop_running:
        case RUN_state_spop_paused:
        case RUN_state_spop_done:
            break;
        case RUN_state_sync_done:
            // The tree is hidden after a sync only when three things hold together: the job clears
            // its tree automatically, the run had a request kind, and at least one automatic
            // trigger is set. With AutoClearTree on but no trigger, the tree stays.
            bTree = !(o.AutoClearTree && m_pJob->m_nCurRunKind.load() != KR_REQUEST_NONE &&
                      HasAutomaticTrigger(o));
            break;
        default:
            Report(__LINE__, u"FALSE");
            break;
        }
        // Runs before ShowTree because it may switch the view mode, and SetViewMode shows or hides
        // the tree on its own. The call after it then settles the visibility for this state.
        UpdateToolbar(bTree);
        ShowTree(bTree);
        // Tests the mode after UpdateToolbar, which may have changed it. With mode 1 and a count
        // of 0 the tree just shown gives way to the hint; other modes keep their tree here.
        if ((nState == RUN_state_analyze_done || nState == RUN_state_spop_done) && nResult == RUN_result_ok &&
            m_pJob->nViewMode.load() == 1 && CountOf(m_pJob, 1) == 0) {
            ShowTree(false);
            ShowHint(u"Hint_No_Changes", u"No changes");
        }
    }
    // An analysis keeps its animation through repeated updates; any other state ends it.
    if (!bAnalysing)
        StopAnimations();
    if (pView != nullptr)
        pView->UpdateRootStatus();
}

void CSyncTreeDlgSelector::UpdateToolbar(bool bShow) {
    if (m_pToolbar == nullptr)
        return;
    if (!bShow) {
        m_pToolbar->SetVisible(false);
        return;
    }
    m_pToolbar->SetVisible(true);
    if (m_pJob == nullptr) {
        Report(__LINE__, u"FALSE");
        return;
    }
    // Leaves an empty view for the changes when mode 1 has entries: in mode 3 with a count of 0
    // and 7 in mode 1, the view is switched. SetViewMode does not call back into this method, so
    // the two cannot loop.
    if (CountOf(m_pJob, m_pJob->nViewMode.load()) == 0 && CountOf(m_pJob, 1) > 0)
        SetViewMode(m_pCurrentView, kCmdShowChanges);
    const int32_t nState = m_pJob->GetRunState();
    // The toolbar's record of the job's counts was made when the run began; outside a sync the
    // job's counts are the truth and are read again. During a sync the record is what the
    // processed items have taken off the analysis's counts, which the job does not keep.
    const bool bSyncing = nState == RUN_state_sync_running || nState == RUN_state_sync_paused;
    m_pToolbar->UpdateCounts(m_pJob, !bSyncing);
    m_pToolbar->ShowScrollToCurrent(nState == RUN_state_sync_running,
                                    m_pCurrentView != nullptr && m_pCurrentView->m_bFollowCurrent.load());
    m_pToolbar->SelectViewMode(m_pJob->nViewMode.load());
    // The tree can be cleared only after a finished run, so the button is disabled while a run may
    // still work on the nodes.
    if (INerUIElement* pClear = m_pToolbar->GetClearTreeButton())
        pClear->SetEnabled(nState == RUN_state_analyze_done || nState == RUN_state_sync_done ||
                           nState == RUN_state_spop_done);
}

void CSyncTreeDlgSelector::StopAnimations() {
    for (CNerUIVideo* video : {m_pConnect, m_pScan, m_pCompare}) {
        // The videos are null until BuildLayout has made them.
        if (video == nullptr)
            continue;
        video->Stop();
        video->SetVisible(false);
    }
}

// Stops and hides the other videos first, so at most one is visible afterwards. Null stops all of
// them. Without bRestart a video that is already visible plays on, while with it Start is called
// again.
void CSyncTreeDlgSelector::ShowAnimation(CNerUIVideo* pShow, bool bRestart) {
    for (CNerUIVideo* video : {m_pConnect, m_pScan, m_pCompare}) {
        if (video == nullptr || video == pShow)
            continue;
        video->Stop();
        video->SetVisible(false);
    }
    if (pShow == nullptr || (!bRestart && pShow->IsVisible()))
        return;
    pShow->SetVisible(true);
    pShow->Start();
}

void CSyncTreeDlgSelector::UpdateStatus(CSyncTreeDlgV10* pView) {
    if (pView == nullptr || pView != m_pCurrentView || m_pJob == nullptr)
        return;
    const bool bNoAnimations = KrNoAnimations();
    const int32_t nState = m_pJob->GetRunState();
    const CStringW& sLine = pView->GetProgressText1();
    // A paused analysis starts no animation. A line that matches none of the tests leaves the
    // present animation as it is.
    if (!bNoAnimations && nState == RUN_state_analyze_running) {
        // Connecting lines are recognised by the two asterisks before the localised text, so both
        // parts are needed to match. Scanning passes false because its lines come again and again
        // for new names, and a restart at each would keep the video at its beginning.
        if (StartsWith(sLine, u"** " + ProgressPrefix(Str_Status_ConnectingToFolder)))
            ShowAnimation(m_pConnect, true);
        else if (StartsWith(sLine, ProgressPrefix(Str_Status_ReadStateFile)) ||
                 StartsWith(sLine, ProgressPrefix(Str_Status_Scanning)))
            ShowAnimation(m_pScan, false);
        else if (sLine == CLocalizedString::LookupPlain(Str_Status_CompareLeftToRight) ||
                 sLine == CLocalizedString::LookupPlain(Str_Status_PostProcessing))
            ShowAnimation(m_pCompare, true);
    }
    if (m_pStatus != nullptr)
        m_pStatus->Update(&m_pJob->m_run_state, pView->GetProgressPercent(), sLine,
                          pView->GetProgressText2());
}

// Reads the visible state of the elements instead of a stored mode. The animations are asked
// first, so a visible one is the answer whatever else is visible; before BuildLayout the answer is
// KR_AREA_NOTHING.
KrSelectorArea CSyncTreeDlgSelector::GetShownArea() const {
    if (m_pConnect != nullptr && m_pConnect->IsVisible())
        return KR_AREA_CONNECT;
    if (m_pScan != nullptr && m_pScan->IsVisible())
        return KR_AREA_SCAN;
    if (m_pCompare != nullptr && m_pCompare->IsVisible())
        return KR_AREA_COMPARE;
    if (m_pViews != nullptr && m_pViews->IsVisible())
        return KR_AREA_TREE;
    if (m_pHint != nullptr && m_pHint->IsVisible())
        return KR_AREA_HINT;
    return KR_AREA_NOTHING;
}

// ---- the shared panes' requests -----------------------------------------------------------------

void CSyncTreeDlgSelector::ResolveAllConflicts(int nChoice) {
    CSyncTreeDlgV10* pView = m_pCurrentView;
    if (pView == nullptr || m_pJob == nullptr)
        return;
    HCURSOR hOld = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    // The rows live in the tree-list's inner tree control.
    HWND hTree = pView->m_hWndTreeList != nullptr ? pView->m_treeList.GetTreeCtrl().m_hWnd : nullptr;
    // Without a tree window the root is null, and the method ends through the same exit as for an
    // item without a node.
    auto hRoot = reinterpret_cast<HTREEITEM>(
        hTree != nullptr ? ::SendMessageW(hTree, TVM_GETNEXTITEM, TVGN_ROOT, 0) : 0);
    KrSyncTreeNode* pNode = hRoot != nullptr ? pView->NodeFromItem(hRoot) : nullptr;
    // This exit has to restore the cursor too, since the wait cursor is already set.
    if (pNode == nullptr) {
        ::SetCursor(hOld);
        return;
    }
    const CJobFilters filters = KrEffectiveFilters(*m_pJob);
    // The choice is applied to the nodes first and the actions are decided anew afterwards from
    // the root down. In the other order the rows would still show the actions from before the
    // choice.
    ResolveConflictsByUser(pNode, *m_pJob, nullptr, nChoice);
    RedecideAndRefresh(pNode, *m_pJob, filters, *pView);
    UpdateView();
    {
        // The job's lock is held for the log line alone, after the tree work and UpdateView, which
        // keeps the time that other threads wait for it short.
        CNerLockGuard hold(&m_pJob->GetJobLock());
        m_pJob->GetProgress()->AddLogLine(0, kResolveDoneCode, u"Done.\n");
    }
    ::SetCursor(hOld);
}

bool CSyncTreeDlgSelector::OnFiltersChanged() {
    if (m_pJob == nullptr) {
        Report(__LINE__, u"FALSE");
        return true;
    }
    // A line the engine would never read is refused, and the job keeps the filters it had.
    CStringW sRefused;
    if (m_pFilters != nullptr && !m_pFilters->CheckRules(sRefused)) {
        if (m_pHost != nullptr)
            m_pHost->ShowSaveError(sRefused);
        return true;
    }
    // A full copy taken before Save overwrites the filters, so that listeners can compare the
    // job's old options with its new ones.
    const CSyncJob before(*m_pJob);
    if (m_pFilters != nullptr)
        m_pFilters->Save(m_pJob->m_options.Filters);
    // A job that belongs to a settings object is saved with that object; only a job without an
    // owner falls back to the program's settings.
    CKorvelanSettings& settings = m_pJob->m_pOwner != nullptr ? *m_pJob->m_pOwner : KrSettings();
    DWORD eErr = 0;
    CStringW sErr;
    // A failed save is logged and shown but not undone: the job keeps the new filters in memory,
    // and the steps below still run for them.
    if (!SaveJobsGroupsOptionsAccounts(settings, CStringW(), u"Filters Changed", false, false, eErr, sErr)) {
        NerMainLog().Printf(u"Saving the job list failed: %s\n", sErr);
        if (m_pHost != nullptr)
            m_pHost->ShowSaveError(sErr);
    }
    // The old job is passed by reference to a local object that ends with this method, so a
    // listener that needs it longer has to copy it.
    settings.GetSignal().Notify(&IJobStorageListener::OnJobChanged, m_pJob, std::cref(before));
    // Comes after the new filters are in the job. The tree was decided under the old ones, so its
    // analysis must not be synced any more.
    if (m_pCurrentView != nullptr)
        m_pCurrentView->DropAnalyzedState(u"Filters Changed");
    return true;
}

} // namespace NER
