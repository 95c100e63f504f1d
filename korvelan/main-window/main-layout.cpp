// The main window's element tree: the update bar, the menu bar and the two columns with their
// buttons, splitters and toggles, built once by the frame's constructor; and the small
// behaviours that belong to the tree (the log toggle, the job view toggle, the splitter's
// widths, the toolbar's clicks).
#include <algorithm>

#include "korvelan/main-window/job-tree-view.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/main-window/search-bar.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "synclib/jobs/korvelan-settings.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER {

namespace {

// The big buttons: icon, text key and tooltip key, in the order of KrBigButtonIndex.
struct KrBigButtonDesc {
    int m_nIcon;
    const char16_t* m_szText;
    const char16_t* m_szTip;
};
constexpr KrBigButtonDesc kBigButtons[KR_BTN_COUNT] = {
    {188, u"Btn_CreateNew", u"Btn_CreateNew"},
    {187, u"Btn_CreateNewGroup", u"Btn_CreateNewGroup"},
    {157, u"Btn_Analyze", u"Tip_Analyze"},
    {170, u"Btn_SyncRun", u"Tip_Sync"},
    {281, u"Btn_ShowJobOptions", u"Btn_ShowJobOptions"},
    {160, u"Btn_Auto", u"Tip_Auto"},
    {168, u"Btn_Stop", u"Tip_Stop"},
    {165, u"Btn_Pause", u"Tip_Pause"},
    {286, u"Cmd_SuspendAuto", u"Cmd_SuspendAuto"},
};

// The buttons of the toolbar that the command states enable; until those states are computed
// they stay disabled, so no command reaches a job that no view runs.
constexpr int kToolbarButtons[] = {KR_BTN_ANALYZE, KR_BTN_SYNC, KR_BTN_OPTIONS,
                                   KR_BTN_AUTO,    KR_BTN_STOP, KR_BTN_PAUSE};

// Commands the toolbar's buttons give the frame.
constexpr UINT kCmdNewJob = 32514;
constexpr UINT kCmdNewGroup = 32008;
constexpr UINT kCmdJobOptions = 32517;
constexpr UINT kCmdAuto = 1009;
constexpr UINT kCmdSuspendAuto = 913;

// Icons of the job view toggle.
constexpr int kIconToggleToTree = 192;
constexpr int kIconToggleToList = 191;

// A line 6 pixels thick of three 2-pixel cells: side colour, line colour, side colour.
class CDecorativeLine : public CNerUITablePane {
public:
    CDecorativeLine(bool bVertical, const KrColorPair& line, const KrColorPair& side) {
        const KrColorPair* pairs[3] = {&side, &line, &side};
        for (const KrColorPair* pair : pairs) {
            auto* cell = new CNerUITablePane();
            pair->ApplyTo(cell);
            if (bVertical) {
                cell->SetProperty(NerUIProp::MinWidth, 2);
                cell->SetProperty(NerUIProp::PreferredWidth, 2);
                GetTableBuilder().Add(cell).FillHeight();
            } else {
                cell->SetProperty(NerUIProp::MinHeight, 2);
                cell->SetProperty(NerUIProp::PreferredHeight, 2);
                GetTableBuilder().AddRow(cell).FillWidth();
            }
        }
        GetTableBuilder().Done();
    }
};

bool TranslateTextId(int id, CStringW& text) {
    if (g_mStrings.Lookup(id) == nullptr)
        return false;
    text = CLocalizedString::LookupPlain(id);
    return true;
}

CNerUITextID TextOf(const char16_t* szKey) {
    return CNerUITextID(KrFrameTextId(szKey));
}

// A table pane of one light line, 1 pixel high.
CNerUITablePane* MakeLightLine(const KrColorPair& colours) {
    auto* line = new CNerUITablePane();
    colours.ApplyTo(line);
    line->SetProperty(NerUIProp::MinHeight, 1);
    line->SetProperty(NerUIProp::PreferredHeight, 1);
    return line;
}

} // namespace

int KrFrameTextId(const char16_t* szKey) {
    int id = 0;
    return g_mStringIds.Lookup(CStringW(szKey), id) ? id : 0;
}

void KrColorPair::ApplyTo(CNerUIElementBase* pElement) const {
    if (m_nText != -1)
        pElement->SetProperty(m_bTextSys ? NerUIProp::ForegroundSysColor : NerUIProp::ForegroundColor,
                              m_nText);
    if (m_nBack != -1)
        pElement->SetProperty(m_bBackSys ? NerUIProp::BackgroundSysColor : NerUIProp::BackgroundColor,
                              m_nBack);
}

void CMainFrameV10::CreateMainLayout() {
    SetTextIDTranslator(&TranslateTextId);

    m_pUpdateBar = MakeUpdateBar();
    m_pMenuBarRow = MakeMenuBarRow();

    m_pColumnPane = new CNerUITablePane();
    CNerUITablePane* left = MakeLeftColumn();
    m_pLeftColumn = left;
    m_pColumnSplitter = new CDecorativeLine(true, m_clrLightLine, m_clrMenu);
    CNerUITablePane* right = MakeRightColumn();
    m_pColumnPane->GetTableBuilder()
        .Add(left)
        .FillBoth()
        .Add(m_pColumnSplitter)
        .SetCellWidth(6)
        // The splitter fills the height as the two columns do: sized by its content, it
        // made the columns' row as high as itself, which is nothing.
        .FillHeight()
        .SetRowSpan(0)
        .SetProperty(NerUIProp::IsColumnSplitter, true)
        .SetProperty(NerUIProp::SplitterControlsPrevColRow, true)
        .SetProperty(NerUIProp::SplitterControlsNextColRow, false)
        .SetProperty(NerUIProp::LimitSplitterByMinSizeOfNextColRow, true)
        // The right column fills what the left one leaves: a drag may widen the left column
        // into it, which a limit by the table's size (all of it taken) would refuse.
        .SetProperty(NerUIProp::LimitSplitterByParentSize, false)
        .Add(right)
        .FillBoth()
        .Done();
    // The table pane that owns the splitter reports its drags.
    m_pColumnPane->AddEventHandler(
        NerUIEvent::Splitter,
        new CNer1ArgEventHandlerT<CMainFrameV10, CNerUIEvent&>(this, &CMainFrameV10::OnSplitterMoved));

    auto* windowPane = new CNerUITablePane();
    m_clrWindow.ApplyTo(windowPane);
    windowPane->GetTableBuilder().AddRow(m_pColumnPane).FillBoth().Done();
    auto* mainArea = new CNerUITablePane();
    m_fontMain.ApplyTo(mainArea);
    mainArea->GetTableBuilder().AddRow(windowPane).FillBoth().Done();
    m_pMainArea = mainArea;

    m_pRootTable = new CNerUITablePane();
    m_pRootTable->GetTableBuilder()
        .AddRow(m_pUpdateBar)
        .FillWidth()
        .AddRow(m_pMenuBarRow)
        .FillWidth()
        .AddRow(mainArea)
        .FillBoth()
        .Done();
    GetRootPane()->AddPage(m_pRootTable);

    m_groups.Add(KR_GROUP_LOG, m_pRowSplitter);
    m_groups.Add(KR_GROUP_LOG, m_pLogArea);
    m_groups.Add(KR_GROUP_SIDES, m_sides[0].m_pPane);
    m_groups.Add(KR_GROUP_SIDES, m_direction.m_pClickable);
    m_groups.Add(KR_GROUP_SIDES, m_sides[1].m_pPane);
    m_groups.Add(KR_GROUP_JOB_OPTS, m_buttons[KR_BTN_OPTIONS].m_pPane);
    m_groups.Add(KR_GROUP_JOB_OPTS, m_buttons[KR_BTN_AUTO].m_pPane);

    // What shows at start.
    m_pGroupListSelector->SetVisible(false);
    m_pUpdateBar->SetVisible(false);
    m_pSearchBar->SetVisible(false);
    for (int index : kToolbarButtons)
        m_buttons[index].m_pPane->SetEnabled(false);
    ApplyLogVisibility();
}

CNerUITablePane* CMainFrameV10::MakeUpdateBar() {
    auto* bar = new CNerUITablePane();
    m_clrInfo.ApplyTo(bar);
    NerUISetPadding4(bar, 8);
    m_fontMain.ApplyTo(bar);

    auto* text = new CNerUIStatic(TextOf(u"Info_Update_Available"));
    text->SetProperty(NerUIProp::Multiline, false);
    text->SetProperty(NerUIProp::WordWrap, false);
    m_fontUpdate.ApplyTo(text);
    auto* link = new CNerUIStatic(TextOf(u"Info_Update_Click_To_Download"));
    link->SetProperty(NerUIProp::Multiline, false);
    m_fontLink.ApplyTo(link);
    m_clrLink.ApplyTo(link);
    link->OnClick(this, &CMainFrameV10::OnClickDownloadNewVersion);
    m_pUpdateLink = link;
    auto* closePicture = new CNerUIPicture();
    closePicture->OnClick(this, &CMainFrameV10::OnCloseUpdateBar);
    m_pUpdateClose = closePicture;
    auto* closeBox = new CNerUITablePane();
    closeBox->GetTableBuilder()
        .AddRow(closePicture)
        .NoVerticalFill()
        .AddRow(new CNerUISpace())
        .FillBoth()
        .Done();

    bar->GetTableBuilder()
        .Add(text)
        .Add(link)
        .SetCellPaddingLeft(10)
        .AddSpace()
        .FillWidth()
        .Add(closeBox)
        .Done();
    return bar;
}

CNerUITablePane* CMainFrameV10::MakeMenuBarRow() {
    auto* row = new CNerUITablePane();
    row->SetPadding(2, 0, 2, 0);
    m_fontMain.ApplyTo(row);
    auto* holder = new CNerUIControl(static_cast<int>(kKrMenuBarControlId));
    holder->SetProperty(NerUIProp::MinHeight, 25);
    holder->SetProperty(NerUIProp::Focusable, false);
    row->GetTableBuilder().AddRow(holder).FillWidth().Done();
    m_pMenuBarHolder = holder;
    return row;
}

CNerUITablePaneBase* CMainFrameV10::MakeBigButton(int nIndex) {
    const KrBigButtonDesc& desc = kBigButtons[nIndex];
    KrBigButton& button = m_buttons[nIndex];
    button.m_nTextId = KrFrameTextId(desc.m_szText);
    button.m_nTipId = KrFrameTextId(desc.m_szTip);
    button.m_pIcon = new CKrMultiscaleIcon(desc.m_nIcon, {48, 32, 16}, 32);
    button.m_pText = new CNerUIText(CNerUITextID(button.m_nTextId).GetText());

    auto* inner = new CNerUITablePane();
    NerUISetPadding4(inner, 2);
    inner->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, 1)
        .SetProperty(NerUIProp::ColumnGap, 1)
        .AddRow(button.m_pIcon)
        .SetCellPadding(8, 0, 8, 0)
        .SetProperty(NerUIProp::CellHorizontalFill, false)
        .AddRow(button.m_pText)
        .SetProperty(NerUIProp::CellHorizontalFill, false)
        .Done();
    button.m_pPane = new CNerUITablePaneBase(inner);
    button.m_pPane->SetTooltipText(CNerUITextID(button.m_nTipId));

    using Handler = bool (CMainFrameV10::*)();
    static constexpr Handler kClicks[KR_BTN_COUNT] = {
        &CMainFrameV10::OnNewJobClick, &CMainFrameV10::OnNewGroupClick, &CMainFrameV10::OnAnalyzeClick,
        &CMainFrameV10::OnSyncClick,   &CMainFrameV10::OnOptionsClick,  &CMainFrameV10::OnAutoClick,
        &CMainFrameV10::OnStopClick,   &CMainFrameV10::OnPauseClick,    &CMainFrameV10::OnAutoRunClick,
    };
    button.m_pPane->OnClick(this, kClicks[nIndex]);
    return button.m_pPane;
}

CNerUITablePane* CMainFrameV10::MakeLeftColumn() {
    auto* buttons = new CNerUITablePane();
    m_clrMenu.ApplyTo(buttons);
    NerUISetPadding4(buttons, 2);
    buttons->GetTableBuilder()
        .Add(MakeBigButton(KR_BTN_NEW_JOB))
        .Add(MakeBigButton(KR_BTN_NEW_GROUP))
        .AddFiller()
        .Add(MakeBigButton(KR_BTN_AUTORUN))
        .Done();

    auto* toggleTable = new CNerUITablePane();
    m_pToggleText = new CNerUIText();
    m_fontToggle.ApplyTo(m_pToggleText);
    m_pToggleIcon = new CKrMultiscaleIcon(kIconToggleToTree, {16, 32}, 16);
    toggleTable->GetTableBuilder()
        .SetProperty(NerUIProp::ColumnGap, 5)
        .Add(m_pToggleText)
        .NoFill()
        .SetProperty(NerUIProp::CellHorizontalAlign, 2)
        .Add(m_pToggleIcon)
        .NoVerticalFill()
        .Done();
    m_pToggle = new CNerUITablePaneBase(toggleTable);
    m_pToggle->SetProperty(NerUIProp::Focusable, false);
    m_pToggle->OnClick(this, &CMainFrameV10::OnToggleJobViewClick);

    m_pJobViewSelector = new CNerUISelectorPane();

    auto* column = new CNerUITablePane();
    column->GetTableBuilder()
        .AddRow(buttons)
        .FillWidth()
        .AddRow(MakeLightLine(m_clrLightLine))
        .FillWidth()
        .AddRow(m_pToggle)
        .FillWidth()
        .SetProperty(NerUIProp::CellHorizontalFill, false)
        .SetProperty(NerUIProp::CellHorizontalAlign, 2)
        .AddRow(m_pJobViewSelector)
        .FillBoth()
        .Done();
    // Only now: a page added selects itself, and the selector's own events would free a
    // selector that no pane holds yet.
    CreateJobViews();
    return column;
}

void CMainFrameV10::CreateJobViews() {
    m_pJobTreeElement = new CJobTreeView(m_settings, this);
    m_pJobViewSelector->AddPage(m_pJobTreeElement);
    // The page needs a key of its own: the selector refuses, and frees, a page whose key it
    // holds already.
    m_pAllJobsPane = new CJobListPane(nullptr, m_settings);
    if (m_pJobViewSelector->AddPage(m_pAllJobsPane, CStringW(u"AllJobs")) < 0)
        m_pAllJobsPane = nullptr;
}

CNerUITablePane* CMainFrameV10::MakeToolbar() {
    for (int side = 0; side < 2; ++side) {
        m_sides[side].Create(side);
        // No job is shown yet: each side asks for its folder.
        m_sides[side].SetUrl(CStringW());
        m_sides[side].m_pPane->OnClick(this, side == 0 ? &CMainFrameV10::OnLeftSideClick
                                                       : &CMainFrameV10::OnRightSideClick);
    }
    m_direction.Create();
    m_direction.m_pClickable->OnClick(this, &CMainFrameV10::OnDirectionClick);

    // Made hidden: the frame never gives it a target.
    m_pSearchBar = new CSearchBarPane(m_clrLightLine, m_clrWindow);

    // The places of Stop and Pause lie in the toolbar's own row, where the folders' names can
    // take them while the buttons are hidden and the toolbar is short of room.
    auto* toolbar = new CNerUITablePane();
    NerUISetPadding4(toolbar, 2);
    toolbar->GetTableBuilder()
        .Add(MakeBigButton(KR_BTN_ANALYZE))
        .Add(MakeBigButton(KR_BTN_SYNC))
        .Add(MakeBigButton(KR_BTN_STOP))
        .SetProperty(NerUIProp::HoldPlace, true)
        .AddSpace()
        .SetCellWidth(10)
        .Add(m_sides[0].m_pPane)
        .FillWidth()
        .Add(m_direction.m_pClickable)
        .Add(m_sides[1].m_pPane)
        .FillWidth()
        .AddSpace()
        .SetCellWidth(10)
        .Add(MakeBigButton(KR_BTN_PAUSE))
        .SetProperty(NerUIProp::HoldPlace, true)
        .Add(MakeBigButton(KR_BTN_OPTIONS))
        .Add(MakeBigButton(KR_BTN_AUTO))
        .Add(m_pSearchBar)
        .SpanToRowEnd()
        .NoVerticalFill()
        .SetProperty(NerUIProp::CellVerticalAlign, 1)
        .Done();
    return toolbar;
}

CNerUITablePane* CMainFrameV10::MakeLogArea() {
    m_pClearLogBtn = new CSmallBtn(181);
    m_pClearLogBtn->m_pClickable->SetTooltipText(TextOf(u"TT_ClearLogs"));
    m_pClearLogBtn->m_pClickable->OnClick(this, &CMainFrameV10::OnClearLogClick);
    m_pCloseLogBtn = new CSmallBtn(180);
    m_pCloseLogBtn->m_pClickable->SetTooltipText(TextOf(u"TT_CloseLogs"));
    m_pCloseLogBtn->m_pClickable->OnClick(this, &CMainFrameV10::OnLogToggleClick);

    auto* buttons = new CNerUITablePane();
    buttons->GetTableBuilder()
        .AddFiller()
        .Add(m_pClearLogBtn)
        .Add(m_pCloseLogBtn)
        .SetCellPaddingRight(1)
        .Done();

    m_pLogSelector = new CNerUISelectorPane();
    m_pLogSelector->SetProperty(NerUIProp::MinHeight, 0);
    m_pLogSelector->SetProperty(NerUIProp::NoPreferredHeight, true);

    auto* area = new CNerUITablePane();
    m_clrWindow.ApplyTo(area);
    area->GetTableBuilder()
        .AddRow(buttons)
        .FillWidth()
        .AddRow(m_pLogSelector)
        .FillBoth()
        .SetCellPadding(2, 0, 2, 2)
        .Done();
    return area;
}

CNerUITablePane* CMainFrameV10::MakeJobArea() {
    m_pSyncTreeSelector = new CSyncTreeDlgSelector();
    m_pSyncTreeSelector->SetHost(this);
    m_pGroupListSelector = new CNerUISelectorPane();
    m_pRowSplitter = new CDecorativeLine(false, m_clrLightLine, m_clrWindow);
    m_pLogArea = MakeLogArea();
    m_pOpenLogBtn = new CSmallBtn(229);
    m_pOpenLogBtn->m_pClickable->SetTooltipText(TextOf(u"TT_OpenLogs"));
    m_pOpenLogBtn->m_pClickable->OnClick(this, &CMainFrameV10::OnLogToggleClick);

    auto* area = new CNerUITablePane();
    area->GetTableBuilder()
        .AddRow(m_pSyncTreeSelector)
        .FillBoth()
        .AddRow(m_pGroupListSelector)
        .FillBoth()
        .AddRow(m_pRowSplitter)
        .SetCellHeight(6)
        // The splitter fills the width as the rows do: sized by its content, it made the
        // area's column as narrow as itself, which is nothing, and the view and the log with it.
        .FillWidth()
        .SetProperty(NerUIProp::IsRowSplitter, true)
        .SetProperty(NerUIProp::SplitterControlsPrevColRow, false)
        .SetProperty(NerUIProp::SplitterControlsNextColRow, true)
        .SetProperty(NerUIProp::LimitSplitterByMinSizeOfNextColRow, true)
        .AddRow(m_pLogArea)
        .FillBoth()
        .AddRow(m_pOpenLogBtn)
        .FillWidth()
        .Done();
    return area;
}

CNerUITablePane* CMainFrameV10::MakeRightColumn() {
    auto* toolbarArea = new CNerUITablePane();
    m_pToolbarArea = toolbarArea;
    m_clrMenu.ApplyTo(toolbarArea);
    toolbarArea->GetTableBuilder()
        .AddRow(MakeToolbar())
        .FillWidth()
        .AddRow(MakeLightLine(m_clrLightLine))
        .FillWidth()
        .Done();

    m_pJobArea = MakeJobArea();
    auto* column = new CNerUITablePane();
    column->GetTableBuilder().AddRow(toolbarArea).FillWidth().AddRow(m_pJobArea).FillBoth().Done();
    return column;
}

// ---- behaviours of the tree ----

void CMainFrameV10::ApplyLogVisibility() {
    const bool bShow = m_settings.m_ViewSwitches.ShowLog;
    m_groups.SetVisible(KR_GROUP_LOG, bShow);
    m_pOpenLogBtn->SetVisible(!bShow);
}

void CMainFrameV10::ToggleLog() {
    m_settings.m_ViewSwitches.ShowLog = !m_settings.m_ViewSwitches.ShowLog;
    ApplyLogVisibility();
    m_pMainArea->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
    RelayoutNow();
    WriteDword(u"ShowLog", m_settings.m_ViewSwitches.ShowLog ? 1 : 0);
}

void CMainFrameV10::OnToggleJobView() {
    ShowJobView(m_nShownJobView == KR_JOBVIEW_TREE ? KR_JOBVIEW_LIST : KR_JOBVIEW_TREE);
}

void CMainFrameV10::ShowJobView(int nView) {
    int nWidth = 0;
    if (nView == KR_JOBVIEW_LIST) {
        m_pToggleIcon->SetIconId(kIconToggleToTree);
        m_pToggleText->SetTextById(KrFrameTextId(u"Str_TreeView"));
        // The list shows all jobs: the current job is made current in "All Jobs".
        CJobGroup* pAll = m_settings.FindGroupByType(KR_GROUP_ALL_JOBS);
        if (pAll != nullptr && m_settings.GetJobCount() > 0) {
            CSyncJobFromList* pCurrent = m_settings.GetCurrentJob();
            if (pCurrent != nullptr) {
                if (m_settings.GetCurrentGroup() != nullptr)
                    m_settings.SetCurrentJobAndGroup(pCurrent->m_options.Name, pAll->Name);
            } else {
                const CStringW sFirst = KrGroupFirstJobName(*pAll);
                if (!sFirst.IsEmpty())
                    m_settings.SetCurrentJobAndGroup(sFirst, pAll->Name);
            }
        }
        nWidth = m_nJobListWidth;
    } else {
        m_pToggleIcon->SetIconId(kIconToggleToList);
        m_pToggleText->SetTextById(KrFrameTextId(u"Str_ListView"));
        nWidth = m_nJobTreeWidth;
    }
    m_nShownJobView = nView;
    WriteDword(u"TreeViewSelected", nView == KR_JOBVIEW_TREE ? 1 : 0);
    KrMainFrmCommon::EnableElement(KrUIElementRef{m_buttons[KR_BTN_NEW_GROUP].m_pPane, nullptr, nullptr},
                                   true);
    // The selector holds the views once they are built; an empty one has nothing to select.
    if (m_pJobViewSelector->GetCount() > 0 && !m_pJobViewSelector->SelectIndex(nView))
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
    m_pColumnPane->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
    SetPaneSize(KR_PANE_LEFT_COLUMN, nWidth);
    RelayoutNow();
    m_pColumnPane->Invalidate();
}

void CMainFrameV10::RelayoutNow() {
    // At once, not on the host's deferred relayout: what the window shows next (the first
    // paint after start-up among them) already has the new sizes.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        RelayoutClient();
}

bool CMainFrameV10::GetPaneSize(int nWhich, int& nSize) {
    switch (nWhich) {
    case KR_PANE_LEFT_COLUMN:
        if (m_pColumnPane == nullptr)
            return false;
        nSize = m_pColumnPane->GetColumnSize(0);
        return true;
    case KR_PANE_LOG_AREA:
        if (m_pJobArea == nullptr)
            return false;
        nSize = m_pJobArea->GetRowSize(3);
        return true;
    default:
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        return false;
    }
}

void CMainFrameV10::SetPaneSize(int nWhich, int nSize) {
    switch (nWhich) {
    case KR_PANE_LEFT_COLUMN:
        // Never narrower than the column's own buttons: a width kept at 96 DPI, or a quarter of
        // a window the screen holds to its size, is less than they take at 192 DPI, and a width
        // given to the column stands over its content's, so "AutoRun ON" was cut to "AutoRu".
        if (m_pLeftColumn != nullptr)
            nSize = std::max(nSize, static_cast<int>(m_pLeftColumn->CalcMinSize().cx));
        if (m_pColumnPane != nullptr)
            m_pColumnPane->SetColumnSize(0, nSize);
        return;
    case KR_PANE_LOG_AREA:
        if (m_pJobArea != nullptr)
            m_pJobArea->SetRowSize(3, nSize);
        return;
    default:
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
    }
}

void CMainFrameV10::KeepLeftColumnFitting() {
    int nWidth = 0;
    if (m_pLeftColumn != nullptr && GetPaneSize(KR_PANE_LEFT_COLUMN, nWidth) &&
        nWidth < m_pLeftColumn->CalcMinSize().cx)
        SetPaneSize(KR_PANE_LEFT_COLUMN, nWidth);
}

void CMainFrameV10::FitLeftColumnToDpi() {
    SetPaneSize(KR_PANE_LEFT_COLUMN, m_nShownJobView == KR_JOBVIEW_TREE ? m_nJobTreeWidth : m_nJobListWidth);
    RelayoutNow();
}

bool CMainFrameV10::OnSplitterMoved(CNerUIEvent& ev) {
    if (ev.m_nType != NerUIEvent::Splitter || ev.m_nMouseKind != NerUIEvent::SplitterEndOfDrag)
        return false;
    int nWidth = 0;
    if (!GetPaneSize(KR_PANE_LEFT_COLUMN, nWidth))
        return false;
    if (m_nShownJobView == KR_JOBVIEW_TREE) {
        m_nJobTreeWidth = nWidth;
        WriteDword(u"JobTreeWidth", static_cast<DWORD>(nWidth));
    } else {
        m_nJobListWidth = nWidth;
        WriteDword(u"JobListWidth", static_cast<DWORD>(nWidth));
    }
    // Others may still want the drag.
    return false;
}

INerUIElement* CMainFrameV10::GetCurrentJobLog() {
    return m_pLogSelector != nullptr ? m_pLogSelector->GetCurrent() : nullptr;
}

void CMainFrameV10::OnClearLog() {
    INerUIElement* pLog = GetCurrentJobLog();
    if (pLog == nullptr)
        return;
    pLog->SetProperty(NerUIProp::TextSelectionStart, 0);
    pLog->SetProperty(NerUIProp::TextSelectionEnd, -1);
    pLog->SetValue(CNerUIVariant(CStringW()));
}

bool CMainFrameV10::IsButtonEnabled(int nIndex) {
    return KrMainFrmCommon::IsElementEnabled(KrUIElementRef{m_buttons[nIndex].m_pPane, nullptr, nullptr});
}

void CMainFrameV10::SendFrameCommand(UINT nId, bool bPost) {
    HWND hWnd = m_hWnd;
    if (hWnd == nullptr)
        return;
    if (bPost)
        ::PostMessageW(hWnd, WM_COMMAND, nId, 0);
    else
        ::SendMessageW(hWnd, WM_COMMAND, nId, 0);
}

bool CMainFrameV10::OnNewJobClick() {
    if (IsButtonEnabled(KR_BTN_NEW_JOB))
        SendFrameCommand(kCmdNewJob, true);
    return true;
}

bool CMainFrameV10::OnNewGroupClick() {
    if (IsButtonEnabled(KR_BTN_NEW_GROUP))
        SendFrameCommand(kCmdNewGroup, true);
    return true;
}

bool CMainFrameV10::OnAnalyzeClick() {
    BOOL bHandled = TRUE;
    if (IsButtonEnabled(KR_BTN_ANALYZE))
        OnAnalyze(0, kCmdAnalyze, nullptr, bHandled);
    return true;
}

bool CMainFrameV10::OnSyncClick() {
    BOOL bHandled = TRUE;
    if (IsButtonEnabled(KR_BTN_SYNC))
        OnSyncOnly(0, kCmdSync, nullptr, bHandled);
    return true;
}

bool CMainFrameV10::OnOptionsClick() {
    if (IsButtonEnabled(KR_BTN_OPTIONS))
        SendFrameCommand(kCmdJobOptions, false);
    return true;
}

bool CMainFrameV10::OnAutoClick() {
    if (IsButtonEnabled(KR_BTN_AUTO))
        SendFrameCommand(kCmdAuto, false);
    return true;
}

bool CMainFrameV10::OnStopClick() {
    BOOL bHandled = TRUE;
    if (IsButtonEnabled(KR_BTN_STOP))
        OnStopOrPause(0, kCmdStopClear, nullptr, bHandled);
    return true;
}

bool CMainFrameV10::OnPauseClick() {
    // Pause/Resume, like Stop, is a command of the selected jobs' views.
    BOOL bHandled = TRUE;
    if (IsButtonEnabled(KR_BTN_PAUSE))
        OnStopOrPause(0, kCmdPauseResume, nullptr, bHandled);
    return true;
}

bool CMainFrameV10::OnAutoRunClick() {
    if (IsButtonEnabled(KR_BTN_AUTORUN))
        SendFrameCommand(kCmdSuspendAuto, false);
    return true;
}

bool CMainFrameV10::OnLogToggleClick() {
    ToggleLog();
    return true;
}

bool CMainFrameV10::OnClearLogClick() {
    OnClearLog();
    return true;
}

bool CMainFrameV10::OnToggleJobViewClick() {
    OnToggleJobView();
    return true;
}

bool CMainFrameV10::OnLeftSideClick() {
    if (m_sides[0].m_pPane->IsEnabled())
        BrowseSide(0);
    return true;
}

bool CMainFrameV10::OnRightSideClick() {
    if (m_sides[1].m_pPane->IsEnabled())
        BrowseSide(1);
    return true;
}

} // namespace NER
