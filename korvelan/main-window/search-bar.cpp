// The search bar under the main window's toolbar: its layout, the icons and buttons that follow
// the text, and the searches it hands to its target.
#include "korvelan/main-window/search-bar.h"

#include "korvelan/main-window/main-frame.h"
#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "portable/base/ner-localize.h"

namespace NER {

namespace {

// The Windows virtual key code VK_RETURN, the one key OnKey() acts on.
constexpr uint32_t kKeyReturn = 13;
constexpr int kSearchIconCell = 20;

// Looks the tooltip up under szTipKey, with szTip as the English text for that key. The button
// comes back without a click handler or a place in a table; the constructor gives it both.
CSmallBtn* MakeButton(int nIcon, const char16_t* szTipKey, const char16_t* szTip) {
    auto* button = new CSmallBtn(nIcon);
    button->m_pClickable->SetTooltipText(CNerUITextID(CLocalizedString::LookupByName(szTipKey, szTip)));
    return button;
}

} // namespace

// Builds from the inside out: the controls, the row that holds them, the coloured frame around the
// row, and the handlers last. Both colour pairs are kept by reference, so they must outlive the
// pane.
CSearchBarPane::CSearchBarPane(const KrColorPair& outer, const KrColorPair& inner)
    : m_outer(outer), m_inner(inner) {
    m_pEdit = new CNerUIEdit();
    m_pEdit->SetCueText(CLocalizedString::LookupByName(u"Edit_Search", u"Search..."));
    m_pEdit->SetProperty(NerUIProp::MinWidthChars, 20);

    // The icon sits in a pane of its own so that Apply() can show or hide the whole cell with one
    // call.
    m_pSearchIcon = new CNerUITablePane();
    m_pSearchIcon->SetProperty(NerUIProp::MinWidth, kSearchIconCell);
    m_pSearchIcon->SetProperty(NerUIProp::PreferredWidth, kSearchIconCell);
    m_pSearchIcon->SetProperty(NerUIProp::MinHeight, kSearchIconCell);
    m_pSearchIcon->SetProperty(NerUIProp::PreferredHeight, kSearchIconCell);
    m_pSearchIcon->GetTableBuilder().Add(new CKrMultiscaleIcon(kKrSearchIcon, {16}, 16)).NoFill().Done();

    m_pClearBtn = MakeButton(kKrSearchClearIcon, u"Edit_Search_Clear", u"Clear search");
    m_pPrevBtn = MakeButton(kKrSearchFindPrevIcon, u"Edit_Search_Find_Prev", u"Find previous (Shift+Enter)");
    m_pNextBtn = MakeButton(kKrSearchFindNextIcon, u"Edit_Search_Find_Next", u"Find next (Enter)");

    auto* row = new CNerUITablePane();
    m_inner.ApplyTo(row);
    row->GetTableBuilder()
        .Add(m_pEdit)
        .FillWidth()
        .NoVerticalFill()
        .Add(m_pSearchIcon)
        .NoVerticalFill()
        .Add(m_pClearBtn)
        .NoVerticalFill()
        .Add(m_pPrevBtn)
        .NoVerticalFill()
        .Add(m_pNextBtn)
        .NoVerticalFill()
        .Done();
    auto* frame = new CNerUITablePane();
    m_outer.ApplyTo(frame);
    NerUISetPadding4(frame, 1);
    frame->GetTableBuilder().Add(row).SetCellWidth(kKrSearchBarWidth).Done();
    GetTableBuilder().Add(frame).Done();

    // A change of the text runs Apply() directly. Nothing on that path sets m_bBackwards, so
    // typing searches forwards.
    m_pEdit->AddEventHandler(NerUIEvent::Change,
                             new CNerSimpleEventHandlerT<CSearchBarPane>(this, &CSearchBarPane::Apply));
    m_pEdit->AddEventHandler(NerUIEvent::Key, new CNer1ArgEventHandlerT<CSearchBarPane, CNerUIEvent&>(
                                                  this, &CSearchBarPane::OnKey));
    m_pClearBtn->m_pClickable->OnClick(this, &CSearchBarPane::OnClear);
    m_pPrevBtn->m_pClickable->OnClick(this, &CSearchBarPane::OnFindPrevious);
    m_pNextBtn->m_pClickable->OnClick(this, &CSearchBarPane::OnFindNext);

    // What an empty text shows, without a search: there is no target yet.
    m_pClearBtn->SetVisible(false);
    m_pPrevBtn->SetVisible(false);
    m_pNextBtn->SetVisible(false);
    SetVisible(false);
}

// Only stores the pointer and sets the visibility; no search runs for text already in the box. A
// null target hides the bar, and Apply() then updates the controls without searching.
void CSearchBarPane::SetTarget(CSyncTreeDlgSelector* pTarget) {
    m_pTarget = pTarget;
    SetVisible(pTarget != nullptr);
}

void CSearchBarPane::SetText(const CStringW& sText) {
    m_pEdit->SetEditText(sText);
}

CStringW CSearchBarPane::GetText() {
    return m_pEdit->GetEditText();
}

// The common end of typing, Enter, the arrow buttons and the clear button. It reads the text
// afresh from the edit control, so callers only have to choose the direction first.
bool CSearchBarPane::Apply() {
    const CStringW sText = m_pEdit->GetEditText();
    m_bEmpty = sText.IsEmpty();
    m_pSearchIcon->SetVisible(m_bEmpty);
    m_pClearBtn->SetVisible(!m_bEmpty);
    m_pPrevBtn->SetVisible(!m_bEmpty);
    m_pNextBtn->SetVisible(!m_bEmpty);
    // An empty text is handed on as well, so the target learns that the search was cleared.
    if (m_pTarget != nullptr)
        m_pTarget->FindInCurrentView(sText, false, !m_bBackwards);
    // The direction holds for one search only. After Shift+Enter the flag is true for this call
    // and false again here; without the reset, the next typed letter would search backwards too.
    m_bBackwards = false;
    return true;
}

bool CSearchBarPane::OnKey(CNerUIEvent& ev) {
    // The release of Return: typing already searched with each change of the text.
    if (ev.m_nType != NerUIEvent::Key || ev.m_bDown != 0 || ev.m_nVirtualKey != kKeyReturn)
        return false;
    // Shift counts as the event for the release of Return reports it. The flag must be set before
    // Apply(), which uses it up.
    m_bBackwards = (ev.m_nModifiers & NerUIEvent::ModShift) != 0;
    return Apply();
}

// Runs Apply() itself, which brings the search icon back, hides the three buttons and passes the
// empty text to the target.
bool CSearchBarPane::OnClear() {
    m_pEdit->SetEditText(CStringW());
    return Apply();
}

bool CSearchBarPane::OnFindPrevious() {
    m_bBackwards = true;
    return Apply();
}

bool CSearchBarPane::OnFindNext() {
    m_bBackwards = false;
    return Apply();
}

} // namespace NER
