// The tree toolbar: its buttons and layout, the counts on the view buttons and how a running
// sync lowers them, and the clicks of the menu buttons and of "Scroll to Current".
#include "korvelan/sync-tree-view/tree-toolbar.h"

#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-number.h"
#include "synclib/engine/decide-texts.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/jobs/job-from-list.h"
#include "windows-gui/gui/NerGui.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUIThemeParts.h"

namespace NER {

// Builds the strip of view buttons and keeps their labels in step with a job. Buttons are made
// from the table below by index, so its rows must stay in the order of KrTreeToolbarButton.
// Numbers flow from the job's view counters through Recount into a record per job, OnItemProcessed
// adjusts that record during a sync, and UpdateCounts writes it to the labels. Clicks leave as
// WM_COMMAND messages: view modes go to the root window, direction and filter commands to the
// current view's window. The scroll check box calls the selector directly.
const KrTreeToolbarButtonDef g_aKrTreeToolbarButtons[KR_TTB_COUNT] = {
    {1266, u"Str_Errors", 163, 3, false},
    {1255, u"Str_Conflicts", 223, 2, false},
    {1257, u"Str_ToLeft", 202, 10, false},
    {1256, u"Str_ToRight", 255, 9, false},
    {1254, u"Cmd_ShowChanges", 130, 1, false},
    {0, u"Menu_View_Other", 0, -1, true},
    {1265, u"Cmd_DeleteRightToLeft", 206, 12, false},
    {1264, u"Cmd_DeleteLeftToRight", 259, 11, false},
    {1252, u"Cmd_ShowAll", 272, 0, false},
    {1279, u"Cmd_ShowChangesToSync", 130, 22, false},
    {906, u"TreeToolbar_Clear", 181, -1, false},
};

namespace {

constexpr char kSource[] = "treetoolbar";
constexpr int kFlowGap = 6;

// The view modes whose counts the toolbar shows on buttons of their own; "Other" stands for
// the rest, File To Sync (22) among them.
bool IsCountedOnOwnButton(int nMode) {
    // These modes are the m_nViewMode values of the button table without 22. A mode given a button
    // there must be added here too, or Recount goes on counting it towards "Other".
    switch (nMode) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11:
    case 12:
        return true;
    default:
        return false;
    }
}

// The accelerator texts of the view-mode items; the other modes have none.
const char16_t* ViewModeAccelerator(int nMode) {
    switch (nMode) {
    case 1:
        return u"Alt+G";
    case 2:
        return u"Alt+F";
    case 3:
        return u"Alt+E";
    default:
        return nullptr;
    }
}

// The icons of the view-mode items (0 for none). 1272 names no icon resource: those items show no
// picture, as the menu shows for an icon it cannot load.
constexpr int kViewModeIcons[kKrViewModes] = {272, 130, 223,  163,  280,  279,  182, 183, 184,
                                              255, 202, 259,  206,  0,    0,    248, 195, 247,
                                              194, 0,   1272, 1272, 1272, 1272, 1272};

// A mode outside the job's counter array reads as 0, so callers may pass a remembered or looped
// mode unchecked. Each counter is loaded on its own; several calls in a row do not form one
// snapshot.
uint32_t JobCount(const CSyncJobFromList* pJob, int nMode) {
    return nMode >= 0 && nMode < kKrViewCount ? pJob->m_views[nMode].load() : 0;
}

// Id 0 is what KrTextIdOfKey returns for an unknown key, so a missing text becomes an empty label
// and no lookup is made for it.
CStringW TextOfId(int nTextId) {
    return nTextId != 0 ? CLocalizedString::LookupString(nTextId) : CStringW();
}

// The arrow does no hot or press tracking of its own, because the button wrapped around it does
// that for icon, text and arrow as one.
CNerUIPicture* MakeDropDownArrow() {
    auto* arrow = new CNerUIPicture();
    arrow->SetPartKind(NerUIPartKind::SplitButtonDropDown);
    arrow->SetHotTracking(false);
    arrow->SetPressTracking(false);
    return arrow;
}

// The toolbar-button look around a table of an icon, a text and maybe an arrow.
CNerUITablePaneBase* WrapAsToolbarButton(CNerUITablePane* pInner) {
    auto* button = new CNerUITablePaneBase(pInner);
    button->SetPartKind(NerUIPartKind::ToolbarButton);
    button->SetHotTracking(true);
    button->SetPressTracking(true);
    button->SetProperty(NerUIProp::Focusable, false);
    // Out of the focus order as a toolbar's buttons are, yet a reader must still find it.
    button->SetProperty(NerUIProp::AccRole, static_cast<int32_t>(ROLE_SYSTEM_PUSHBUTTON));
    return button;
}

// The main window: the top-level window the element is hosted in.
HWND MainWindowOf(INerUIElement* pElement) {
    // Goes by the window hosting the element, not by the selector, so a view button needs no
    // pointer to its toolbar. Null while the element has no native interface or host window; the
    // click then sends nothing.
    INerUINativeInterface* native = NerUINativeOf(pElement);
    HWND host = native != nullptr ? native->GetHostWindow() : nullptr;
    return host != nullptr ? ::GetAncestor(host, GA_ROOT) : nullptr;
}

} // namespace

// Mode 22 has a button, yet IsCountedOnOwnButton leaves it out. The two answers serve different
// ends: this one decides which button looks selected, the other whether "Other" has anything to
// offer. For mode 22 the files-to-sync button is selected, while a count above 0 still keeps
// "Other" visible.
bool KrViewModeHasOwnButton(int nMode) {
    return IsCountedOnOwnButton(nMode) || nMode == 22;
}

int KrTextIdOfKey(const char16_t* szKey) {
    int id = 0;
    return g_mStringIds.Lookup(CStringW(szKey), id) ? id : 0;
}

bool KrAppendViewModeItems(HMENU hMenu, const uint32_t counts[kKrViewModes]) {
    // The count before appending is the base for the check at the end, so the menu may already
    // hold items. A negative count means the handle is no usable menu, and nothing is appended.
    const int nBefore = ::GetMenuItemCount(hMenu);
    if (nBefore < 0)
        return false;
    int nAdded = 0;
    for (int mode = 0; mode < kKrViewModes; ++mode) {
        if (counts[mode] == 0)
            continue;
        CStringW sText;
        sText.Format(u"%s (%s)", KrViewCommandText(mode), NerFormatCountShort(counts[mode]));
        NerAppendMenuItem(hMenu, static_cast<WORD>(g_aKrViewModeDefs[mode].m_nCmd), sText.GetString(),
                          ViewModeAccelerator(mode), kViewModeIcons[mode], true, false);
        ++nAdded;
    }
    // With no mode to list, one disabled item with command 0 explains the empty menu. It counts as
    // one added item, so the final check holds for it as well.
    if (nAdded == 0) {
        const CStringW sNone =
            CLocalizedString::LookupByName(u"Str_NeedSyncTree", u"(Tree Views appear here after Analyze)");
        NerAppendMenuItem(hMenu, 0, sNone.GetString(), nullptr, 0, false, false);
        nAdded = 1;
    }
    // Success is judged by the menu's growth, not by each append. With three modes above 0 and an
    // empty menu, the count must now be 3; one refused item leaves 2 and gives false.
    return ::GetMenuItemCount(hMenu) == nBefore + nAdded;
}

// ---- CTreeToolbarViewRadioBtn -------------------------------------------------------------------

CTreeToolbarViewRadioBtn::CTreeToolbarViewRadioBtn(int nCmd, int nTextId, int nIconId, bool bWithArrow)
    : m_nCmd(nCmd), m_nTextId(nTextId) {
    // The button is two layers: an inner table of icon, text and arrow, and the wrapper m_pInner,
    // which takes the clicks and the checked look. m_pText is kept because later label changes go
    // straight to that element.
    auto* inner = new CNerUITablePane();
    CNerUITableBuilder& b = inner->GetTableBuilder();
    if (nIconId != 0)
        b.Add(new CKrMultiscaleIcon(nIconId, std::vector<int>{16, 32}, 16))
            .NoVerticalFill()
            .SetCellPaddingAll(1);
    m_pText = new CNerUIText(TextOfId(nTextId));
    m_pText->SetProperty(NerUIProp::Multiline, false);
    m_pText->SetProperty(NerUIProp::WordWrap, false);
    b.Add(m_pText).NoVerticalFill().SetCellPaddingLeft(3).SetCellPaddingRight(0);
    if (bWithArrow)
        b.Add(MakeDropDownArrow());
    b.Done();
    m_pInner = WrapAsToolbarButton(inner);
    m_pInner->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(kNerUIColorNone));
    GetTableBuilder().Add(m_pInner).FillBoth().Done();
    // A button with command 0 gets no handler here. "Other" relies on this: the toolbar attaches
    // its own menu handler to the wrapper, and no empty command is sent besides.
    if (nCmd != 0)
        m_pInner->OnClick(this, &CTreeToolbarViewRadioBtn::OnClick);
}

CTreeToolbarViewRadioBtn::~CTreeToolbarViewRadioBtn() = default;

// Changes only the look and the flag; no command goes out. SelectViewMode can therefore mark a
// button after a mode switch without starting another one.
void CTreeToolbarViewRadioBtn::SetSelected(bool bSelected) {
    m_bSelected = bSelected;
    m_pInner->SetToggle(bSelected);
    // The classic look of a flat toolbar button draws nothing for a checked one the pointer is
    // not over: the checked view shows itself sunken, on a fill of its own.
    m_pInner->SetPressedLook(bSelected);
    m_pInner->SetProperty(NerUIProp::BackgroundColor,
                          static_cast<int32_t>(bSelected ? kKrCheckedViewFill : kNerUIColorNone));
}

CStringW CTreeToolbarViewRadioBtn::GetText() const {
    return m_pText->GetText();
}

void CTreeToolbarViewRadioBtn::SetText(const CStringW& sText) {
    m_pText->SetText(sText);
}

void CTreeToolbarViewRadioBtn::SetCount(int64_t nCount) {
    CStringW sLabel;
    // The label is built from the text id, never from the label shown now. Going from 3 to 2,
    // "Name (3)" becomes "Name (2)" and not "Name (3) (2)".
    sLabel.Format(u"%s (%s)", TextOfId(m_nTextId), NerFormatCountShort(nCount));
    SetText(sLabel);
}

bool CTreeToolbarViewRadioBtn::OnClick() {
    // Both layers are checked: Recount enables and disables the outer element, while the click
    // arrives at the wrapper. The click is reported as handled even when nothing is sent.
    if (!IsEnabled() || !m_pInner->IsEnabled())
        return true;
    if (HWND main = MainWindowOf(m_pInner))
        ::SendMessageW(main, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(m_nCmd), 0), 0);
    return true;
}

// ---- CTreeToolbarPane ---------------------------------------------------------------------------

CTreeToolbarPane::CTreeToolbarPane(CSyncTreeDlgSelector* pDaddy) : m_pDaddy(pDaddy) {
    // Construction goes on without an owner, so the methods that use m_pDaddy must allow for null.
    if (m_pDaddy == nullptr)
        NerAssertReport(kSource, __LINE__, 0, u"m_pDaddy", 1);
    KrDecideAddTexts();
    SetProperty(NerUIProp::BackgroundSysColor, COLOR_MENU);
    SetPadding(2, 6, 0, 5);

    for (int i = 0; i < KR_TTB_COUNT; ++i) {
        const KrTreeToolbarButtonDef& def = g_aKrTreeToolbarButtons[i];
        m_apButtons[i] =
            new CTreeToolbarViewRadioBtn(def.m_nCmd, KrTextIdOfKey(def.m_szKey), def.m_nIconId, def.m_bArrow);
    }
    m_apButtons[KR_TTB_OTHER]->GetInner()->OnClick(this, &CTreeToolbarPane::OnOtherClick);

    m_pFlow = new CNerUIFlowPane(true);
    m_pFlow->SetProperty(NerUIProp::RowGap, kFlowGap);
    m_pFlow->SetProperty(NerUIProp::ColumnGap, kFlowGap);
    // The flow's preferred width is all buttons in one line; it takes the toolbar's width and
    // wraps into columns instead.
    m_pFlow->SetProperty(NerUIProp::NoPreferredWidth, true);
    // The loop stops before Clear Tree, which goes into the menu row below. This works because
    // KR_TTB_CLEAR_TREE is the last value before KR_TTB_COUNT; a button for the flow has to be
    // inserted before it.
    for (int i = 0; i < KR_TTB_CLEAR_TREE; ++i)
        m_pFlow->Add(m_apButtons[i]);

    m_pDirectionsBtn = MakeMenuButton(u"TreeToolbar_Directions", 133);
    m_pDirectionsBtn->OnClick(this, &CTreeToolbarPane::OnDirectionsClick);
    m_pFiltersBtn = MakeMenuButton(u"TreeToolbar_Filters", 239);
    m_pFiltersBtn->OnClick(this, &CTreeToolbarPane::OnFiltersClick);
    m_pScrollCheck = new CNerUICheckBox(TextOfId(KrTextIdOfKey(u"Chk_AutoScroll")));
    m_pScrollCheck->OnClick(this, &CTreeToolbarPane::OnScrollToCurrentClick);

    m_pMenuRow = new CNerUITablePane();
    m_pMenuRow->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, 6)
        .SetProperty(NerUIProp::ColumnGap, 10)
        .Add(m_pDirectionsBtn)
        .Add(m_pFiltersBtn)
        .Add(m_apButtons[KR_TTB_CLEAR_TREE])
        .EndRow()
        .Add(m_pScrollCheck)
        .SetColSpan(3)
        .EndRow()
        .SetCellPaddingLeft(4)
        .FillBoth()
        .Done();

    GetTableBuilder()
        .AddRow(m_pFlow)
        .FillWidth()
        .AddRow(m_pMenuRow)
        .FillWidth()
        .SetProperty(NerUIProp::CellHorizontalFill, false)
        .Done();
}

CTreeToolbarPane::~CTreeToolbarPane() = default;

void CTreeToolbarPane::LayoutChildren() {
    const CNerUIRect rc = GetContentRect();
    CNerUISize size(rc.Width(), rc.Height());
    // The flow is asked for its height at the content width, and size.cy then holds the answer.
    // The minimum height is set only when that answer differs from the last one; m_nFlowHeight
    // starts at -1, so the first measured height gets through. This must come before the base
    // class places the children, which would otherwise work with the old height.
    if (size.cx > 0 && m_pFlow->GetCachedSize(size) && size.cy != m_nFlowHeight) {
        m_nFlowHeight = size.cy;
        m_pFlow->SetProperty(NerUIProp::MinHeight, size.cy);
    }
    CNerUITablePane::LayoutChildren();
}

// Same wrapper as the view buttons, but without a command or a checked state; the caller attaches
// the click handler.
CNerUITablePaneBase* CTreeToolbarPane::MakeMenuButton(const char16_t* szKey, int nIconId) {
    auto* inner = new CNerUITablePane();
    auto* text = new CNerUIText(TextOfId(KrTextIdOfKey(szKey)));
    text->SetProperty(NerUIProp::Multiline, false);
    text->SetProperty(NerUIProp::WordWrap, false);
    inner->GetTableBuilder()
        .Add(new CKrMultiscaleIcon(nIconId, std::vector<int>{16, 32}, 16))
        .NoFill()
        .Add(text)
        .NoVerticalFill()
        .SetCellPaddingLeft(2)
        .Add(MakeDropDownArrow())
        .Done();
    return WrapAsToolbarButton(inner);
}

void CTreeToolbarPane::SelectViewMode(int nMode) {
    for (int i = 0; i < KR_TTB_CLEAR_TREE; ++i) {
        const int nOwn = g_aKrTreeToolbarButtons[i].m_nViewMode;
        // "Other" has -1 in the table and cannot be matched by mode, so it is selected when no
        // other button fits. Mode 9 selects the left-to-right button; mode 5 has no button and
        // selects "Other". Clear Tree is outside the loop and is never marked.
        const bool bSelected = i == KR_TTB_OTHER ? !KrViewModeHasOwnButton(nMode) : nOwn == nMode;
        m_apButtons[i]->SetSelected(bSelected);
    }
}

KrJobCounters& CTreeToolbarPane::CountersOf(CSyncJobFromList* pJob) {
    // Creates a zeroed record when the job has none. Use FindCounters to ask whether a record
    // exists, since asking here would make one. References into the map stay valid when other jobs
    // are added.
    return m_counters[pJob];
}

const KrJobCounters* CTreeToolbarPane::FindCounters(CSyncJobFromList* pJob) const {
    auto it = m_counters.find(pJob);
    return it != m_counters.end() ? &it->second : nullptr;
}

void CTreeToolbarPane::UpdateCounts(CSyncJobFromList* pJob, bool bForce) {
    if (pJob == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"FALSE", 1);
        return;
    }
    // Without bForce an existing record is shown as it stands, including what OnItemProcessed
    // changed in it. A forced call discards those changes in favour of the job's own counters.
    if (bForce || FindCounters(pJob) == nullptr)
        Recount(pJob);
    const KrJobCounters& c = CountersOf(pJob);
    m_apButtons[KR_TTB_CHANGES]->SetCount(c.m_nChanges);
    m_apButtons[KR_TTB_FILES_TO_SYNC]->SetCount(c.m_nFilesToSync);
    m_apButtons[KR_TTB_ALL]->SetCount(c.m_nAll);
    m_apButtons[KR_TTB_ERRORS]->SetCount(c.m_nErrors);
    m_apButtons[KR_TTB_CONFLICTS]->SetCount(c.m_nConflicts);
    m_apButtons[KR_TTB_RIGHT]->SetCount(c.m_nLtoR);
    m_apButtons[KR_TTB_LEFT]->SetCount(c.m_nRtoL);
    m_apButtons[KR_TTB_DELETE_ON_RIGHT]->SetCount(c.m_nDelRight);
    m_apButtons[KR_TTB_DELETE_ON_LEFT]->SetCount(c.m_nDelLeft);
    // OnItemProcessed can raise the error count without a Recount, which may have left this button
    // greyed. Enabling it here makes the first error of a running sync reachable.
    if (c.m_nErrors > 0)
        m_apButtons[KR_TTB_ERRORS]->SetEnabled(true);
}

void CTreeToolbarPane::Recount(CSyncJobFromList* pJob) {
    KrJobCounters& c = CountersOf(pJob);
    // The set belongs to the numbers it was applied to. Keeping it across fresh numbers would make
    // OnItemProcessed skip nodes that have not been taken off them.
    c.m_counted.clear();
    c.m_nChanges = JobCount(pJob, 1);
    c.m_nFilesToSync = JobCount(pJob, 22);
    c.m_nAll = JobCount(pJob, 0);
    c.m_nErrors = JobCount(pJob, 3);
    c.m_nConflicts = JobCount(pJob, 2);
    c.m_nLtoR = JobCount(pJob, 9);
    c.m_nRtoL = JobCount(pJob, 10);
    c.m_nDelRight = JobCount(pJob, 11);
    c.m_nDelLeft = JobCount(pJob, 12);

    // The four direction and deletion buttons come and go together with the count of changes;
    // their own counts further down only grey them. With changes to the right only, all four show
    // and just one is enabled.
    const bool bChanges = c.m_nChanges != 0;
    for (int i : {KR_TTB_RIGHT, KR_TTB_LEFT, KR_TTB_DELETE_ON_RIGHT, KR_TTB_DELETE_ON_LEFT})
        m_apButtons[i]->SetVisible(bChanges);
    // A button for errors or conflicts stays where it is once shown, only greyed when the
    // number drops to 0, so the row does not jump while the user looks at it.
    const std::pair<int, int64_t> kept[] = {{KR_TTB_ERRORS, c.m_nErrors}, {KR_TTB_CONFLICTS, c.m_nConflicts}};
    // Nothing is hidden in this loop: a count of 0 only disables the button, and its visibility
    // stays as it was.
    for (const auto& [index, count] : kept) {
        if (count != 0) {
            m_apButtons[index]->SetVisible(true);
            m_apButtons[index]->SetEnabled(true);
        } else {
            m_apButtons[index]->SetEnabled(false);
        }
    }
    m_apButtons[KR_TTB_RIGHT]->SetEnabled(c.m_nLtoR != 0);
    m_apButtons[KR_TTB_LEFT]->SetEnabled(c.m_nRtoL != 0);
    m_apButtons[KR_TTB_DELETE_ON_RIGHT]->SetEnabled(c.m_nDelRight != 0);
    m_apButtons[KR_TTB_DELETE_ON_LEFT]->SetEnabled(c.m_nDelLeft != 0);

    // One mode above 0 without a counted button is enough to show "Other", so the loop stops at
    // the first.
    bool bOther = false;
    for (int mode = 0; mode < kKrViewModes && !bOther; ++mode)
        bOther = !IsCountedOnOwnButton(mode) && JobCount(pJob, mode) > 0;
    CTreeToolbarViewRadioBtn* other = m_apButtons[KR_TTB_OTHER];
    if (!bOther) {
        other->SetVisible(false);
        return;
    }
    other->SetVisible(true);
    // A label that differs from the plain text of "Other" names a chosen mode, so it is rewritten
    // with the remembered mode and its new count. A label still equal to the plain text is left
    // alone. The count is written in full here, not in the short form of the other buttons.
    if (other->GetText() != TextOfId(other->GetTextId())) {
        CStringW sLabel;
        sLabel.Format(u"%s (%d)", KrViewCommandText(m_nOtherMode),
                      static_cast<int>(JobCount(pJob, m_nOtherMode)));
        other->SetText(sLabel);
    }
}

// Changes the record only; the labels follow at the next UpdateCounts, which must be called
// without bForce to show it. Only reports during a running sync count, and only from nodes that
// failed or are done and carry the changed mark.
void CTreeToolbarPane::OnItemProcessed(CSyncJobFromList* pJob, KrSyncTreeNode* pNode) {
    if (pJob == nullptr || pNode == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"FALSE", 1);
        return;
    }
    KrJobCounters& c = CountersOf(pJob);
    if (pJob->GetRunState() != RUN_state_sync_running)
        return;
    const KrSyncNodeData& d = pNode->m_data;
    const bool bFailed = d.m_status == KR_STATUS_FAILED;
    const bool bDone = d.m_status == KR_STATUS_DONE && (d.m_marks & KR_MARK_CHANGED) != 0;
    if (!bFailed && !bDone)
        return;
    // The node's address is its identity here. A second report of the same node finds it in the
    // set and changes nothing, so no count drops twice for one item.
    if (!c.m_counted.insert(pNode).second)
        return;
    // A failed item only adds an error. The copy, deletion and files-to-sync counts keep it, as
    // its work was not done.
    if (bFailed) {
        ++c.m_nErrors;
        return;
    }
    // The node is done, so its effective action reads NO_COPY: what it did is the choice that
    // was in force.
    const BYTE action = d.m_userAction != USESYSTEM ? d.m_userAction : d.m_action;
    const bool bRename = d.m_movePath.Get()[0] != 0;
    switch (action) {
    case COPY_FILE_LTOR:
    case COPY_FILE_RTOL: {
        const bool bLtoR = action == COPY_FILE_LTOR;
        // A copy from a side that lacks the item is a deletion on the other side, so the source
        // side decides which count drops. For left to right, an item present at index 0 takes
        // m_nLtoR from 5 to 4; an absent one takes m_nDelRight from 3 to 2. A rename touches
        // neither.
        if (!bRename) {
            const bool bSourceHas = d.m_cur[bLtoR ? 0 : 1].IsPresentItem();
            int64_t& copy = bLtoR ? c.m_nLtoR : c.m_nRtoL;
            int64_t& del = bLtoR ? c.m_nDelRight : c.m_nDelLeft;
            --(bSourceHas ? copy : del);
        }
        // A rename takes two off the files to sync, any other copy or deletion one: from 10, a
        // rename leaves 8 and a plain copy 9.
        c.m_nFilesToSync -= bRename ? 2 : 1;
        break;
    }
    case COPY_NAME_CASE_LTOR:
    case COPY_NAME_CASE_RTOL:
        --c.m_nFilesToSync;
        break;
    default:
        break;
    }
    // Reached for every finished node whatever its action, so a conflict decided for one side also
    // leaves the conflict count.
    if ((d.m_marks & KR_MARK_SIDE_WINS) != 0)
        --c.m_nConflicts;
}

void CTreeToolbarPane::ShowScrollToCurrent(bool bVisible, bool bChecked) {
    m_pScrollCheck->SetVisible(bVisible);
    m_pScrollCheck->SetCheck(bChecked);
}

void CTreeToolbarPane::EnableMenuButtons() {
    if (m_pDirectionsBtn == nullptr || m_pFiltersBtn == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"m_pDirectionsBtn && m_pFiltersBtn", 1);
        return;
    }
    m_pDirectionsBtn->SetEnabled(true);
    m_pFiltersBtn->SetEnabled(true);
}

void CTreeToolbarPane::SetOtherLabel(const CStringW& sText) {
    m_apButtons[KR_TTB_OTHER]->SetText(sText);
}

HWND CTreeToolbarPane::OwnerWindow() const {
    return m_pDaddy != nullptr ? m_pDaddy->GetOwnWindow() : nullptr;
}

bool CTreeToolbarPane::ExplainWithoutSelection(const char16_t* szExplainKey) {
    // No owner, no current view and no selection all end in the explanation box and true. False
    // therefore guarantees a view, and ShowViewMenu relies on that when it uses m_pDaddy and the
    // view without further checks.
    CSyncTreeDlgV10* view = m_pDaddy != nullptr ? m_pDaddy->GetCurrentView() : nullptr;
    if (view != nullptr && view->HasSelection())
        return false;
    KrMsgBoxTimeout(OwnerWindow(), TextOfId(KrTextIdOfKey(szExplainKey)), MB_ICONINFORMATION, 30);
    return true;
}

bool CTreeToolbarPane::OnDirectionsClick() {
    ShowViewMenu(m_pDirectionsBtn, u"TreeToolbar_Directions_Explain",
                 &CSyncTreeDlgCommon::AppendDirectionItems);
    return true;
}

bool CTreeToolbarPane::OnFiltersClick() {
    ShowViewMenu(m_pFiltersBtn, u"TreeToolbar_Filters_Explain", &CSyncTreeDlgCommon::AppendFilterItems);
    return true;
}

void CTreeToolbarPane::ShowViewMenu(INerUIElement* pButton, const char16_t* szExplainKey,
                                    void (CSyncTreeDlgCommon::*pfnAppend)(HMENU)) {
    if (ExplainWithoutSelection(szExplainKey))
        return;
    CSyncTreeDlgV10* view = m_pDaddy->GetCurrentView();
    HMENU hMenu = ::CreatePopupMenu();
    if (hMenu == nullptr)
        return;
    (view->*pfnAppend)(hMenu);
    // The item and direction commands are the view's own: they go to its window, as the
    // change tree's own menu sends them.
    const UINT nCmd = TrackMenu(hMenu, pButton);
    ::DestroyMenu(hMenu);
    // The window is fetched after the menu has closed, because messages are dispatched while a
    // popup menu is open and the view's window may be gone by then. A dismissed menu gives command
    // 0 and sends nothing.
    HWND hView = view->GetViewWindow();
    if (nCmd != 0 && hView != nullptr && ::IsWindow(hView))
        ::SendMessageW(hView, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(nCmd), 0), 0);
}

bool CTreeToolbarPane::OnOtherClick() {
    CSyncJobFromList* pJob = m_pDaddy != nullptr ? m_pDaddy->GetCurrentJob() : nullptr;
    // The counts start at 0, so without a current job the menu still opens and shows just the
    // disabled explanation. They are read afresh from the job, not from the toolbar's record, and
    // include the modes that have buttons of their own.
    uint32_t counts[kKrViewModes] = {};
    if (pJob != nullptr) {
        for (int mode = 0; mode < kKrViewModes; ++mode)
            counts[mode] = JobCount(pJob, mode);
    }
    HMENU hMenu = ::CreatePopupMenu();
    if (hMenu == nullptr)
        return true;
    // A menu that could not be filled completely is not shown; it counts as dismissed and is
    // destroyed all the same.
    const UINT nCmd =
        KrAppendViewModeItems(hMenu, counts) ? TrackMenu(hMenu, m_apButtons[KR_TTB_OTHER]->GetInner()) : 0;
    ::DestroyMenu(hMenu);
    // The choice is handed to the main window as the menu bar hands its commands, so the view
    // modes are switched by the same handling whichever way they were chosen.
    HWND hOwner = OwnerWindow();
    HWND hMain = hOwner != nullptr ? ::GetAncestor(hOwner, GA_ROOT) : nullptr;
    if (nCmd != 0 && hMain != nullptr)
        ::SendMessageW(hMain, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(nCmd), 0), 0);
    return true;
}

UINT CTreeToolbarPane::TrackMenu(HMENU hMenu, INerUIElement* pButton) {
    HWND hOwner = OwnerWindow();
    // Two windows are involved: the button's rectangle is relative to its host window, which
    // converts the corner to screen coordinates, while the selector's window owns the menu.
    // Without either one no menu opens and the result is 0.
    INerUINativeInterface* native = NerUINativeOf(pButton);
    HWND hHost = native != nullptr ? native->GetHostWindow() : nullptr;
    if (hOwner == nullptr || hHost == nullptr)
        return 0;
    const CNerUIRect rc = pButton->GetRect();
    POINT pt{rc.left, rc.bottom};
    ::ClientToScreen(hHost, &pt);
    // TPM_RETURNCMD makes the call return the chosen command instead of sending it to the owner
    // window, so the callers can pick the window that receives it. The call returns once the menu
    // has closed, with 0 when nothing was chosen.
    return static_cast<UINT>(
        ::TrackPopupMenu(hMenu, TPM_HORPOSANIMATION | TPM_RETURNCMD, pt.x, pt.y, 0, hOwner, nullptr));
}

bool CTreeToolbarPane::OnScrollToCurrentClick() {
    if (m_pDaddy == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"FALSE", 1);
        return true;
    }
    // The box itself holds the state; the selector is told its value at each click.
    m_pDaddy->SetFollowCurrent(m_pScrollCheck->IsChecked());
    return true;
}

} // namespace NER
