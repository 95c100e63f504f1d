// The filters pane: its layout, the filter record in and out, and the events it raises.
#include "korvelan/options/filters-pane.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "portable/base/ner-localize.h"
#include "synclib/engine/filters.h"

namespace NER {

namespace {

constexpr int kIconSize = 16;

// Compares UTF-16 code units, not the rules of a language: "B" (66) comes before "a" (97). The
// order is therefore the same under every locale.
bool OrdinalLess(const CStringW& a, const CStringW& b) {
    return std::u16string_view(a.GetString(), static_cast<size_t>(a.GetLength())) <
           std::u16string_view(b.GetString(), static_cast<size_t>(b.GetLength()));
}

// A 16 by 16 icon of the program's resources that a click acts on and that keeps out of the
// focus order.
CKrMultiscaleIcon* MakeIconButton(int nIconId) {
    auto* icon = new CKrMultiscaleIcon(nIconId, {kIconSize, 32}, kIconSize);
    icon->SetProperty(NerUIProp::Focusable, false);
    return icon;
}

// The lines of a list as the record keeps them: trailing white space cut, empty lines and
// repeats (exact case) dropped, the order kept.
void SaveLines(CKrFilterList* pList, CFileMask& mask) {
    // The record's old lines go first, so the list on screen replaces them instead of adding to
    // them.
    mask.RemoveAll();
    for (int i = 0, n = pList->GetLineCount(); i < n; ++i) {
        CStringW line = pList->GetLine(i);
        // Trimmed before both tests, so a line of blanks counts as empty and "a.txt " as a repeat
        // of "a.txt". The lines "a.txt ", "", "a.txt", "A.TXT" are kept as "a.txt", "A.TXT". White
        // space at the start of a line stays.
        line.TrimRight();
        if (line.IsEmpty() || mask.Find(line) != nullptr)
            continue;
        mask.AddTail(line);
    }
}

void LoadLines(CKrFilterList* pList, const CFileMask& mask) {
    std::vector<CStringW> lines;
    for (POSITION pos = mask.GetHeadPosition(); pos != nullptr;)
        lines.push_back(mask.GetNext(pos));
    // Sorts a copy, so loading leaves the record's own order alone. A later Save writes the lines
    // in the order of the view, so the sorted order then reaches the record.
    std::stable_sort(lines.begin(), lines.end(), OrdinalLess);
    for (const CStringW& line : lines)
        pList->AddLine(line);
}

} // namespace

// ---- CKrFilterList ----

CKrFilterList::CKrFilterList(int nTitleTextId, int nLeftMargin) : m_pView(new CNerUIStringListView) {
    m_pTitle = new CNerUIText;
    m_pTitle->SetTextById(nTitleTextId);
    m_pAdd = MakeIconButton(KR_ICON_FilterAdd);
    m_pAdd->OnClick(this, &CKrFilterList::OnAddClick);
    m_pDelete = MakeIconButton(KR_ICON_FilterDelete);
    m_pDelete->OnClick(this, &CKrFilterList::OnDeleteClick);

    m_pHeader = new CNerUITablePane;
    m_pHeader->SetProperty(NerUIProp::BackgroundSysColor, COLOR_MENU);
    m_pHeader->SetPadding(nLeftMargin, 7, 0, 7);
    m_pHeader->GetTableBuilder()
        .SetProperty(NerUIProp::ColumnGap, 7)
        .Add(m_pTitle)
        .FillWidth()
        .Add(m_pAdd)
        .SetCellSize(kIconSize, kIconSize)
        .Add(m_pDelete)
        .SetCellSize(kIconSize, kIconSize)
        .Done();

    GetTableBuilder().AddRow(m_pHeader).FillWidth().AddRow(m_pView.p).FillBoth().Done();
}

CKrFilterList::~CKrFilterList() = default;

bool CKrFilterList::OnAddClick() {
    // The new line starts out empty and opens for typing at once. If it is left empty it does no
    // harm: CheckRules skips it and SaveLines drops it.
    m_pView->BeginEdit(m_pView->AddItem(CStringW()));
    return true;
}

bool CKrFilterList::OnDeleteClick() {
    m_pView->DeleteSelected();
    return true;
}

// ---- CKrFiltersPane ----

CKrFiltersPane::CKrFiltersPane(bool bWithHeader, bool bWithSwitches)
    : m_bWithHeader(bWithHeader), m_bWithSwitches(bWithSwitches) {
    // With a header, the lists and switches are indented by the same 9 as the header's title, so
    // their left edges line up. Without one they start at the edge of the pane.
    const int margin = bWithHeader ? 9 : 0;
    // This one builder stays open through all the blocks below, and rows stack in the order they
    // are added: header, divider, include list, exclude list, switches. Done comes once, at the
    // very end.
    CNerUITableBuilder& b = GetTableBuilder();

    if (bWithHeader) {
        m_fontHeader.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
        m_fontHeader.SetWeight(700);
        auto* title = new CNerUIText;
        title->SetTextById(KR_TXT_Title_Filters);
        title->SetProperty(NerUIProp::Multiline, false);
        m_fontHeader.ApplyTo(title);
        m_pClose = MakeIconButton(KR_ICON_PaneClose);
        m_pClose->OnClick(this, &CKrFiltersPane::OnCloseClick);
        auto* header = new CNerUITablePane;
        header->SetPadding(9, 9, 0, 9);
        header->GetTableBuilder().Add(title).FillWidth().Add(m_pClose).NoFill().Done();
        // An empty pane one unit high, with only a background colour, serves as the dividing line
        // under the header.
        auto* line = new CNerUITablePane;
        line->SetProperty(NerUIProp::BackgroundColor, 0);
        b.AddRow(header).FillWidth().AddRow(line).FillWidth().SetCellHeight(1);
    }

    struct ListSpec {
        // Points at the member to fill, so one loop can build both lists and still set m_pInclude
        // and m_pExclude.
        CKrFilterList** ppList;
        int nTitle;
        int nHelp;
    };
    const ListSpec lists[] = {{&m_pInclude, KR_TXT_Str_FilterIncludedFull, KR_TXT_Help_FilterIncluded},
                              {&m_pExclude, KR_TXT_Str_FilterExcludedFull, KR_TXT_Help_FilterExcluded}};
    for (const ListSpec& spec : lists) {
        auto* list = new CKrFilterList(spec.nTitle, margin);
        list->SetProperty(NerUIProp::BackgroundSysColor, COLOR_WINDOW);
        list->SetProperty(NerUIProp::MinHeight, 50);
        list->SetHelpText(CNerUITextID(spec.nHelp));
        // Both views report to the same OnChange, so the owner gets one kind of event and is not
        // told which list changed.
        list->GetView()->ChangeEvents().Add(CNerRefPtr<INerUISimpleHandler>(
            new CNerSimpleEventHandlerT<CKrFiltersPane>(this, &CKrFiltersPane::OnChange)));
        *spec.ppList = list;
        auto* holder = new CNerUITablePaneWnd;
        holder->GetTableBuilder().AddRow(list).FillBoth().Done();
        // Both list rows fill in both directions and so share the spare height; the header,
        // divider and switch rows fill the width only.
        b.AddRow(holder).FillBoth();
    }

    if (bWithSwitches) {
        auto* switches = new CNerUITablePane;
        switches->SetPadding(margin, 7, margin, 7);
        CNerUITableBuilder& sb = switches->GetTableBuilder();
        sb.SetProperty(NerUIProp::RowGap, 7);
        // The row order here is a contract: Load, Save and GetSwitch use the same indexes, 0 for
        // empty folders, 1 for hidden, 2 for system. Moving a row without changing them would tie
        // a check box to the wrong option.
        const int texts[3][2] = {{KR_TXT_Chk_ExcludeEmptyFolders, KR_TXT_Help_ExcludeEmptyFolders},
                                 {KR_TXT_Chk_ExcludeHidden, KR_TXT_Help_ExcludeHidden},
                                 {KR_TXT_Chk_ExcludeSystem, KR_TXT_Help_ExcludeSystem}};
        for (int i = 0; i < 3; ++i) {
            auto* check = new CNerUICheckBox(CNerUITextID(texts[i][0]).GetText());
            check->SetHelpText(CNerUITextID(texts[i][1]));
            check->OnClick(this, &CKrFiltersPane::OnChange);
            m_pSwitches[i] = check;
            sb.AddRow(check);
        }
        sb.Done();
        b.AddRow(switches).FillWidth();
    }
    b.Done();
}

CKrFiltersPane::~CKrFiltersPane() = default;

CNerUICheckBox* CKrFiltersPane::GetSwitch(int nIndex) const {
    // An index outside 0 to 2, such as -1 or 3, gives null instead of reading past the array.
    return nIndex >= 0 && nIndex < 3 ? m_pSwitches[nIndex] : nullptr;
}

void CKrFiltersPane::Load(const CJobFilters& filters) {
    // Both lists are emptied first, so a second Load replaces the lines of the first.
    m_pInclude->Clear();
    m_pExclude->Clear();
    LoadLines(m_pExclude, filters.Excluded);
    LoadLines(m_pInclude, filters.Included);
    if (m_bWithSwitches) {
        m_pSwitches[0]->SetCheck(filters.ExcludeEmptyFolders);
        m_pSwitches[1]->SetCheck(filters.ExcludeHidden);
        m_pSwitches[2]->SetCheck(filters.ExcludeSystem);
    }
}

void CKrFiltersPane::Save(CJobFilters& filters) {
    SaveLines(m_pExclude, filters.Excluded);
    SaveLines(m_pInclude, filters.Included);
    // Without switches on the pane the record's own values stand: clearing them would turn off
    // exclusions the user set where they are shown.
    if (m_bWithSwitches) {
        filters.ExcludeEmptyFolders = m_pSwitches[0]->IsChecked();
        filters.ExcludeHidden = m_pSwitches[1]->IsChecked();
        filters.ExcludeSystem = m_pSwitches[2]->IsChecked();
    }
}

bool CKrFiltersPane::CheckRules(CStringW& sErr) {
    // Goes through the include list first and stops at the first unreadable line, so the user gets
    // one message at a time. sErr is written only on failure.
    for (CKrFilterList* pList : {m_pInclude, m_pExclude}) {
        for (int i = 0, n = pList->GetLineCount(); i < n; ++i) {
            CStringW line = pList->GetLine(i);
            // Trimmed the same way as in SaveLines, so the text judged here is the text that would
            // be stored.
            line.TrimRight();
            CStringW rule;
            if (!line.IsEmpty() && !KrFilterEntryIsReadable(line, rule)) {
                sErr = KrUnreadFilterRuleText(rule);
                return false;
            }
        }
    }
    return true;
}

// CheckRules and Save read the lines from the views, so text still being typed has to be committed
// before either of them runs.
void CKrFiltersPane::EndEditing() {
    m_pInclude->GetView()->EndEdit();
    m_pExclude->GetView()->EndEdit();
}

bool CKrFiltersPane::OnCloseClick() {
    NerInvokeDelegates(m_close);
    return true;
}

// Serves both the list views' change events and the check boxes' clicks, so its signature has to
// suit both. It returns false, unlike the handlers of the icons, which return true.
bool CKrFiltersPane::OnChange() {
    NerInvokeDelegates(m_change);
    return false;
}

} // namespace NER
