// The list pane and the string list view.
#include "windows-gui/ui/NerUIListPane.h"

#include <algorithm>

namespace NER {

// ======================================================================================
// List pane
// ======================================================================================

CNerUIListPane::CNerUIListPane() {
    // Both leave the event unconsumed: the row's elements and the list's ancestors still act on
    // the press and the menu.
    AddEventHandler(NerUIEvent::Mouse, new CNer1ArgEventHandlerT<CNerUIListPane, CNerUIEvent&>(
                                           this, &CNerUIListPane::OnMouseEvent));
    AddEventHandler(NerUIEvent::ContextMenu, new CNer1ArgEventHandlerT<CNerUIListPane, CNerUIEvent&>(
                                                 this, &CNerUIListPane::OnContextMenuEvent));
}

CNerUIListPane::~CNerUIListPane() {
    m_rows.clear();
}

CNerUITableBuilder& CNerUIListPane::AppendRow() {
    CNerUITableBuilder& b = GetTableBuilder();
    // The builder's list keeps growing: the row's cells are those it collects from here.
    m_nRowStart = b.GetAddedElements().GetCount();
    m_rows.push_back(std::make_unique<CRow>());
    return b;
}

CNerUITablePane* CNerUIListPane::CloseLastRow() {
    CNerUITableBuilder& b = GetTableBuilder();
    b.CommitPending();
    if (m_rows.empty()) {
        NerAssertReport("ner-array", 0, 0, u"E_INVALIDARG", 0);
        return GetPane();
    }
    const auto& added = b.GetAddedElements();
    CRow& row = *m_rows.back();
    for (size_t i = m_nRowStart; i < added.GetCount(); ++i)
        row.m_cells.push_back(added[i]);
    m_nRowStart = added.GetCount();
    return GetPane();
}

void CNerUIListPane::EnsureVisible(int nRow) {
    if (nRow < 0 || nRow >= GetCount())
        return;
    for (auto& cell : m_rows[nRow]->m_cells)
        ScrollIntoViewLater(cell.p);
}

int CNerUIListPane::IndexOf(INerUIElement* pElement) const {
    for (INerUIElement* e = pElement; e != nullptr; e = e->GetParentElement()) {
        for (size_t r = 0; r < m_rows.size(); ++r)
            for (const auto& cell : m_rows[r]->m_cells)
                if (cell.p == e)
                    return static_cast<int>(r);
        if (e == static_cast<const INerUIElement*>(static_cast<const CNerUIElementBase*>(this)))
            break;
    }
    return -1;
}

INerUIElement* CNerUIListPane::GetRowElement(int nRow, int nCell) const {
    if (nRow < 0 || nRow >= GetCount() || nCell < 0 ||
        nCell >= static_cast<int>(m_rows[nRow]->m_cells.size()))
        return nullptr;
    return m_rows[nRow]->m_cells[nCell].p;
}

int CNerUIListPane::GetRowCellCount(int nRow) const {
    return nRow < 0 || nRow >= GetCount() ? 0 : static_cast<int>(m_rows[nRow]->m_cells.size());
}

int CNerUIListPane::RowAtPoint(int x, int y) const {
    if (x < 0 || x >= m_sizeClient.cx)
        return -1;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        bool seen = false;
        int top = 0;
        int bottom = 0;
        for (const auto& cell : m_rows[r]->m_cells) {
            if (!cell->IsVisible())
                continue;
            const CNerUIRect rc = cell->GetRect();
            if (rc.top <= y && y < rc.bottom)
                return static_cast<int>(r);
            top = seen ? std::min(top, rc.top) : rc.top;
            bottom = seen ? std::max(bottom, rc.bottom) : rc.bottom;
            seen = true;
            if (top <= y && y < bottom)
                return static_cast<int>(r);
        }
    }
    return -1;
}

void CNerUIListPane::RemoveAllRows() {
    m_rows.clear();
    m_nRowStart = 0;
    RemoveAllElements();
    m_nRowStart = GetTableBuilder().GetAddedElements().GetCount();
}

void CNerUIListPane::Choose(int nRow) {
    if (nRow < 0 || nRow >= GetCount() || nRow == m_nCurrent)
        return;
    m_nCurrent = nRow;
    EnsureVisible(nRow);
    NerInvokeDelegates<int>(m_chosen, nRow);
}

// The host's mouse input walks up from the cell under the cursor; the press reaches the list
// unless an element inside took it, and stays unconsumed.
bool CNerUIListPane::OnMouseEvent(CNerUIEvent& event) {
    if (event.m_nMouseKind != NerUIEvent::MouseButton || event.m_nButton != 1 || !event.m_bDown)
        return false;
    POINT pt;
    if (!::GetCursorPos(&pt))
        return false;
    pt = NerUIScreenToElement(static_cast<CNerUIElementBase*>(this), pt, GetHostWindow());
    const int row = RowAtPoint(pt.x, pt.y);
    if (row >= 0)
        Choose(row);
    return false;
}

bool CNerUIListPane::OnContextMenuEvent(CNerUIEvent& event) {
    // A menu asked for from the keyboard keeps the current row.
    if (event.m_nVirtualKey == VK_APPS)
        return false;
    const POINT pt = NerUIScreenToElement(static_cast<CNerUIElementBase*>(this),
                                          POINT{event.m_ptX, event.m_ptY}, GetHostWindow());
    const int row = RowAtPoint(pt.x, pt.y);
    if (row >= 0)
        Choose(row);
    return false;
}

BOOL CNerUIListPane::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                          LRESULT& lResult, DWORD dwMsgMapID) {
    if (dwMsgMapID != 0)
        return FALSE;
    if (IsInitialized()) {
        switch (uMsg) {
        case WM_KEYDOWN:
            if (GetCount() > 0) {
                const int last = GetCount() - 1;
                int next = -2;
                switch (wParam) {
                case VK_UP:
                    next = m_nCurrent < 0 ? 0 : std::max(0, m_nCurrent - 1);
                    break;
                case VK_DOWN:
                    next = m_nCurrent < 0 ? 0 : std::min(last, m_nCurrent + 1);
                    break;
                case VK_HOME:
                    next = 0;
                    break;
                case VK_END:
                    next = last;
                    break;
                default:
                    break;
                }
                if (next != -2) {
                    Choose(next);
                    lResult = 0;
                    return TRUE;
                }
            }
            break;
        default:
            break;
        }
    }
    return CNerUITablePaneWnd::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0);
}

// ======================================================================================
// String list view
// ======================================================================================

CNerUIStringListView::StringListViewItem::StringListViewItem(CNerUIStringListView* pView,
                                                             const CStringW& sText)
    : CNerUIText(sText), m_pView(pView) {}

CNerUIStringListView::CNerUIStringListView() {
    EnableScrolling();
}

CNerUIStringListView::StringListViewItem* CNerUIStringListView::AddItem(const CStringW& sText) {
    auto* item = new StringListViewItem(this, sText);
    item->SetPadding(kRowInset, 0, 0, 0);
    GetTableBuilder().AddRow(item).FillWidth().SetCellHeight(kRowHeight).EndRow();
    GetTableBuilder().CommitPending();
    return item;
}

int CNerUIStringListView::GetCount() {
    return GetPane()->GetCount();
}

CStringW CNerUIStringListView::GetItemText(int nIndex) {
    if (nIndex < 0 || nIndex >= GetCount())
        return CStringW();
    if (auto* item = dynamic_cast<StringListViewItem*>(GetPane()->GetItem(nIndex)))
        return item->GetText();
    return CStringW();
}

void CNerUIStringListView::RemoveAll() {
    RemoveAllElements();
}

} // namespace NER
