// The list pane and the string list view.
#include "windows-gui/ui/NerUIListPane.h"

#include <algorithm>
#include <string_view>

#include "portable/system/ner-string-util.h"
#include "windows-gui/gui/NerClipboard.h"
#include "windows-gui/ui/NerUIFocus.h"
#include "windows-gui/ui/NerUIMouse.h"
#include "windows-gui/ui/NerUIPaint.h"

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
// unless an element inside took it, and stays unconsumed. The row is the one under the press,
// which the event gives in the list's own coordinates: the pointer may have moved on since.
bool CNerUIListPane::OnMouseEvent(CNerUIEvent& event) {
    if (event.m_nMouseKind != NerUIEvent::MouseButton || event.m_nButton != 1 || !event.m_bDown)
        return false;
    const int row = RowAtPoint(event.m_ptX, event.m_ptY);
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

namespace {

// Ordinal, code unit by code unit: "A" sorts before "a", as the lines' matching is exact.
int CompareOrdinal(const CStringW& a, const CStringW& b) {
    return std::u16string_view(a.GetString(), static_cast<size_t>(a.GetLength()))
        .compare(std::u16string_view(b.GetString(), static_cast<size_t>(b.GetLength())));
}

void ReportMissing() {
    NerAssertReport("FiltersPane", __LINE__, 0, u"FALSE", 0);
}

// The edit box that stands in for the edited row: Enter commits, Escape cancels.
class CStringListEdit : public CNerUIEdit {
public:
    CStringListEdit(CNerUIStringListView* pView, const CStringW& sText) : CNerUIEdit(sText), m_pView(pView) {}

    bool OnEvent(CNerUIEvent& event) override {
        if (event.m_nType == NerUIEvent::Key && event.m_bDown && event.m_nChar == 0 &&
            (event.m_nVirtualKey == VK_RETURN || event.m_nVirtualKey == VK_ESCAPE)) {
            CNerRefPtr<INerUIElement> keep(this);
            if (event.m_nVirtualKey == VK_RETURN)
                m_pView->EndEdit();
            else
                m_pView->CancelEdit();
            return true;
        }
        return CNerUIEdit::OnEvent(event);
    }

private:
    CNerUIStringListView* m_pView;
};

} // namespace

CNerUIStringListView::StringListViewItem::StringListViewItem(CNerUIStringListView* pView,
                                                             const CStringW& sText)
    : CNerUIText(sText), m_pView(pView) {}

// The plain text element draws over its whole rectangle; a row's text starts after the inset.
void CNerUIStringListView::StringListViewItem::DrawRowText(CNerUIPaintContext& ctx) {
    HGDIOBJ oldFont = ::SelectObject(ctx.dc, reinterpret_cast<HGDIOBJ>(GetFont()));
    const int oldMode = ::SetBkMode(ctx.dc, TRANSPARENT);
    const bool grey = !IsEnabled() && GetProperty(NerUIProp::DisabledLook).IsUndefined();
    const COLORREF oldColor = ::SetTextColor(ctx.dc, NerUIFixTextColor(ctx, grey));
    const CNerUIRect content = GetContentRect();
    RECT rc{content.left, content.top, content.right, content.bottom};
    ::DrawTextW(ctx.dc, m_sText.GetString(), m_sText.GetLength(), &rc, GetDrawFormat());
    ::SetTextColor(ctx.dc, oldColor);
    ::SetBkMode(ctx.dc, oldMode);
    ::SelectObject(ctx.dc, oldFont);
}

bool CNerUIStringListView::StringListViewItem::DrawContent(CNerUIPaintContext& ctx) {
    const RECT rc = GetPaintRect();
    if (ctx.pass == CNerUIPaintContext::PassOpaque && !ctx.needsParent) {
        if (!ctx.hasBackground || ctx.transparent)
            return false;
        ctx.FillBackground(GetHostWindow(), rc);
    } else if (ctx.pass != CNerUIPaintContext::PassOverlay) {
        return false;
    }
    DrawRowText(ctx);
    HBRUSH brush = ::CreateSolidBrush(kSeparatorColour);
    const RECT line{rc.left, rc.bottom - 1, rc.right, rc.bottom};
    ::FillRect(ctx.dc, &line, brush);
    ::DeleteObject(reinterpret_cast<HGDIOBJ>(brush));
    if (ctx.pass == CNerUIPaintContext::PassOpaque) {
        // A selected row is opaque: what it covered needs no painting below it.
        DrawFocus(ctx);
        ExcludeSelf(ctx.dc);
    }
    return true;
}

CNerUIStringListView::CNerUIStringListView()
    : m_clrText(::GetSysColor(COLOR_BTNTEXT)), m_clrSelectedText(::GetSysColor(COLOR_HIGHLIGHTTEXT)),
      m_clrSelectedBack(::GetSysColor(COLOR_HIGHLIGHT)) {
    EnableScrolling();
    SetProperty(NerUIProp::Focusable, true);
    SetProperty(NerUIProp::WantArrows, true);
    AddEventHandler(NerUIEvent::Mouse, new CNer1ArgEventHandlerT<CNerUIStringListView, CNerUIEvent&>(
                                           this, &CNerUIStringListView::OnMouseEvent));
    AddEventHandler(NerUIEvent::Key, new CNer1ArgEventHandlerT<CNerUIStringListView, CNerUIEvent&>(
                                         this, &CNerUIStringListView::OnKeyEvent));
}

CNerUIStringListView::~CNerUIStringListView() {
    m_selection.RemoveAll();
}

CNerUIStringListView::StringListViewItem* CNerUIStringListView::MakeRow(const CStringW& sText) {
    auto* item = new StringListViewItem(this, sText);
    item->SetPadding(kRowInset, 0, 0, 0);
    item->SetProperty(NerUIProp::Multiline, false);
    item->SetCenterVertically(true);
    UpdateColours(item, false);
    return item;
}

CNerUIStringListView::StringListViewItem* CNerUIStringListView::AddItem(const CStringW& sText) {
    EndEdit();
    StringListViewItem* item = MakeRow(sText);
    CNerUITableBuilder& b = GetTableBuilder();
    b.ResetInsertPoint();
    b.AddRow(item).FillWidth().SetCellHeight(kRowHeight).EndRow();
    b.CommitPending();
    return item;
}

void CNerUIStringListView::InsertRowBefore(INerUIElement* pBefore, INerUIElement* pElement) {
    CNerUITableBuilder& b = GetTableBuilder();
    b.InsertBefore(pBefore);
    b.AddRow(pElement).FillWidth().SetCellHeight(kRowHeight).EndRow();
    b.CommitPending();
    b.ResetInsertPoint();
}

int CNerUIStringListView::GetCount() {
    const int n = GetPane()->GetCount();
    return m_pEdit != nullptr && GetPane()->IndexOf(m_pEdit.p) >= 0 ? n - 1 : n;
}

CNerUIStringListView::StringListViewItem* CNerUIStringListView::GetRow(int nIndex) {
    if (nIndex < 0)
        return nullptr;
    CNerUITablePane* pane = GetPane();
    int row = 0;
    for (int i = 0; i < pane->GetCount(); ++i) {
        INerUIElement* e = pane->GetItem(i);
        if (m_pEdit != nullptr && e == static_cast<INerUIElement*>(m_pEdit.p))
            continue;
        if (row++ == nIndex)
            return dynamic_cast<StringListViewItem*>(e);
    }
    return nullptr;
}

int CNerUIStringListView::IndexOfRow(INerUIElement* pRow) {
    if (pRow == nullptr)
        return -1;
    CNerUITablePane* pane = GetPane();
    int row = 0;
    for (int i = 0; i < pane->GetCount(); ++i) {
        INerUIElement* e = pane->GetItem(i);
        if (m_pEdit != nullptr && e == static_cast<INerUIElement*>(m_pEdit.p))
            continue;
        if (e == pRow)
            return row;
        ++row;
    }
    return -1;
}

CStringW CNerUIStringListView::GetItemText(int nIndex) {
    if (StringListViewItem* row = GetRow(nIndex))
        return row->GetText();
    return CStringW();
}

void CNerUIStringListView::RemoveAll() {
    CancelEdit();
    m_selection.RemoveAll();
    RemoveAllElements();
}

CNerArray<int> CNerUIStringListView::GetSelectedIndexes() const {
    CNerArray<int> out;
    for (POSITION pos = m_selection.GetHeadPosition(); pos != nullptr;)
        out.Add(m_selection.GetNext(pos)->m_key);
    return out;
}

void CNerUIStringListView::UpdateColours(StringListViewItem* pRow, bool bSelected) {
    if (pRow == nullptr) {
        ReportMissing();
        return;
    }
    pRow->SetProperty(NerUIProp::BackgroundColor,
                      static_cast<int32_t>(bSelected ? m_clrSelectedBack : kNerUIColorTransparent));
    pRow->SetProperty(NerUIProp::ForegroundColor,
                      static_cast<int32_t>(bSelected ? m_clrSelectedText : m_clrText));
}

void CNerUIStringListView::Select(int nIndex, bool bSelected) {
    StringListViewItem* row = GetRow(nIndex);
    if (row == nullptr) {
        ReportMissing();
        return;
    }
    if (bSelected)
        m_selection.SetAt(nIndex, row);
    else
        m_selection.RemoveKey(nIndex);
    UpdateColours(row, bSelected);
}

void CNerUIStringListView::ClearSelection() {
    for (POSITION pos = m_selection.GetHeadPosition(); pos != nullptr;) {
        StringListViewItem* row = m_selection.GetNext(pos)->m_value;
        // A row deleted meanwhile is no longer the view's.
        if (IndexOfRow(row) >= 0)
            UpdateColours(row, false);
    }
    m_selection.RemoveAll();
}

void CNerUIStringListView::SelectOnly(int nIndex) {
    ClearSelection();
    Select(nIndex, true);
}

void CNerUIStringListView::RaiseChange() {
    NerInvokeDelegates(m_change);
}

// ---- in-place editing ----

void CNerUIStringListView::BeginEdit(StringListViewItem* pRow) {
    CancelEdit();
    if (IndexOfRow(pRow) < 0) {
        ReportMissing();
        return;
    }
    CNerRefPtr<CNerUIEdit> edit(new CStringListEdit(this, pRow->GetText()));
    edit->SetBorder();
    edit->SetProperty(NerUIProp::Multiline, false);
    pRow->SetVisible(false);
    m_pEditedRow = pRow;
    m_pEdit = edit;
    InsertRowBefore(pRow, edit.p);
    edit->SetEditText(pRow->GetText());
    // Editing follows the user's click or key: the focus moves as the user moved it.
    edit->SetFocusEx(true, false, false);
    ScrollIntoViewLater(edit.p);
}

void CNerUIStringListView::CloseEdit(bool bCommit) {
    if (m_pEditedRow == nullptr)
        return;
    CNerRefPtr<CNerUIEdit> edit(m_pEdit);
    StringListViewItem* row = m_pEditedRow;
    const bool bHadFocus = edit != nullptr && edit->HasFocus();
    if (bCommit && edit != nullptr)
        row->SetText(edit->GetEditText());
    row->SetVisible(true);
    m_pEditedRow = nullptr;
    m_pEdit = nullptr;
    // The keys go on to the list, not to a window that is gone: the focus moves before the
    // edit box leaves, so no host keeps it as its focused element.
    if (bHadFocus)
        CNerUIElementBase::SetFocus();
    if (edit != nullptr)
        RemoveElement(edit.p);
    if (bCommit) {
        Reorder();
        RaiseChange();
    }
}

void CNerUIStringListView::EndEdit() {
    CloseEdit(true);
}

void CNerUIStringListView::CancelEdit() {
    CloseEdit(false);
}

// ---- re-ordering ----

void CNerUIStringListView::SwapRows(std::vector<StringListViewItem*>& rows, int a, int b) {
    StringListViewItem* ra = rows[static_cast<size_t>(a)];
    StringListViewItem* rb = rows[static_cast<size_t>(b)];
    const CStringW ta = ra->GetText();
    ra->SetText(rb->GetText());
    rb->SetText(ta);
    const bool sa = IsSelected(a);
    if (sa == IsSelected(b))
        return;
    // The mark goes with the text: from a to b, or from b to a.
    m_selection.RemoveKey(sa ? a : b);
    m_selection.SetAt(sa ? b : a, sa ? rb : ra);
    UpdateColours(ra, !sa);
    UpdateColours(rb, sa);
}

void CNerUIStringListView::Reorder() {
    // The rows stay where they are while texts move between them: one walk finds them all.
    std::vector<StringListViewItem*> rows;
    for (int i = 0, n = GetPane()->GetCount(); i < n; ++i) {
        if (auto* row = dynamic_cast<StringListViewItem*>(GetPane()->GetItem(i)))
            rows.push_back(row);
    }
    const int count = static_cast<int>(rows.size());
    auto above = [&](int at) { return CompareOrdinal(rows[at]->GetText(), rows[at + 1]->GetText()) > 0; };
    int d = -1;
    for (int i = 0; i + 1 < count && d < 0; ++i) {
        if (above(i))
            d = i;
    }
    if (d < 0)
        return;
    // The sift step walks both ways from each swap, the lower side first; a stack of its own
    // keeps a long list from running deep recursion.
    std::vector<int> pending{d};
    while (!pending.empty()) {
        const int at = pending.back();
        pending.pop_back();
        if (at < 0 || at + 1 >= count || !above(at))
            continue;
        SwapRows(rows, at, at + 1);
        pending.push_back(at + 1);
        pending.push_back(at - 1);
    }
}

// ---- deletion, copy and paste ----

void CNerUIStringListView::DeleteSelected() {
    CancelEdit();
    if (m_selection.IsEmpty())
        return;
    const int lowest = m_selection.GetKeyAt(m_selection.GetHeadPosition());
    std::vector<CNerRefPtr<INerUIElement>> rows;
    for (POSITION pos = m_selection.GetHeadPosition(); pos != nullptr;)
        rows.emplace_back(m_selection.GetNext(pos)->m_value);
    m_selection.RemoveAll();
    for (auto& row : rows)
        RemoveElement(row.p);
    RaiseChange();
    const int count = GetCount();
    if (count > 0)
        Select(std::clamp(lowest - 1, 0, count - 1), true);
}

void CNerUIStringListView::CopySelected() {
    if (m_selection.IsEmpty())
        return;
    CStringW text;
    bool first = true;
    for (POSITION pos = m_selection.GetHeadPosition(); pos != nullptr;) {
        if (!first)
            text += u"\r\n";
        first = false;
        text += m_selection.GetNext(pos)->m_value->GetText();
    }
    PlCopyTextToClipboard(GetOwnWindow(), text, true, CP_ACP);
}

void CNerUIStringListView::Paste() {
    CNerArray<CStringW> pieces;
    NerSplitToArray(NerGetClipboardText(GetOwnWindow()), 0, pieces, u'\n', true);
    size_t next = 0;
    int lastFilled = -1;
    for (POSITION pos = m_selection.GetHeadPosition(); pos != nullptr && next < pieces.GetCount();) {
        const auto* pair = m_selection.GetNext(pos);
        pair->m_value->SetText(pieces[next++]);
        lastFilled = pair->m_key;
    }
    if (next < pieces.GetCount()) {
        // After the last row filled, unless that is the last row or nothing was selected.
        INerUIElement* before = lastFilled >= 0 ? GetRow(lastFilled + 1) : nullptr;
        for (; next < pieces.GetCount(); ++next) {
            if (before != nullptr)
                InsertRowBefore(before, MakeRow(pieces[next]));
            else
                AddItem(pieces[next]);
        }
    }
    RaiseChange();
}

// ---- mouse and keys ----

bool CNerUIStringListView::OnMouseEvent(CNerUIEvent& event) {
    if (event.m_nMouseKind != NerUIEvent::MouseButton || !(event.m_bDown || event.m_bDoubleClick))
        return false;
    POINT pt;
    if (!::GetCursorPos(&pt))
        return false;
    pt = NerUIScreenToElement(static_cast<CNerUIElementBase*>(this), pt, GetHostWindow());
    auto contains = [&](INerUIElement* e) {
        if (e == nullptr || !e->IsVisible())
            return false;
        const CNerUIRect r = e->GetRect();
        return r.left <= pt.x && pt.x < r.right && r.top <= pt.y && pt.y < r.bottom;
    };
    if (m_pEdit != nullptr && contains(m_pEdit.p))
        return false;
    StringListViewItem* hit = nullptr;
    for (int i = 0, n = GetCount(); i < n && hit == nullptr; ++i) {
        StringListViewItem* row = GetRow(i);
        if (contains(row))
            hit = row;
    }
    if (hit == nullptr) {
        if (event.m_bDown)
            EndEdit();
        return false;
    }
    if (event.m_bDoubleClick) {
        if (event.m_nButton != 1)
            return false;
        BeginEdit(hit);
        return true;
    }
    if (event.m_nButton != 1)
        return false;
    if (IsEditing()) {
        EndEdit();
        return true;
    }
    const int f = IndexOfRow(hit);
    if (f < 0) {
        ReportMissing();
        return true;
    }
    if (event.m_nModifiers & NerUIEvent::ModCtrl) {
        Select(f, !IsSelected(f));
    } else if ((event.m_nModifiers & NerUIEvent::ModShift) && !m_selection.IsEmpty()) {
        const int i = m_selection.GetKeyAt(m_selection.GetHeadPosition());
        if (f < i) {
            ClearSelection();
            for (int k = f; k <= i; ++k)
                Select(k, true);
        } else {
            for (int k = i; k <= f; ++k)
                Select(k, true);
        }
    } else {
        SelectOnly(f);
    }
    // The keys of the table come to the list after a press on it.
    SetFocusEx(true, false, false);
    return true;
}

bool CNerUIStringListView::OnKeyEvent(CNerUIEvent& event) {
    if (event.m_nChar != 0 || !event.m_bDown)
        return false;
    return OnKey(event.m_nVirtualKey, event.m_nModifiers);
}

bool CNerUIStringListView::OnKey(UINT vk, uint32_t nModifiers) {
    if (IsEditing())
        return false;
    const bool ctrl = (nModifiers & NerUIEvent::ModCtrl) != 0;
    const bool shift = (nModifiers & NerUIEvent::ModShift) != 0;
    switch (vk) {
    case VK_DELETE:
        DeleteSelected();
        return true;
    case VK_RETURN:
        if (!m_selection.IsEmpty())
            BeginEdit(m_selection.GetValueAt(m_selection.GetHeadPosition()));
        return true;
    case VK_UP:
    case VK_DOWN: {
        if (m_selection.IsEmpty())
            return true;
        int target;
        if (vk == VK_UP)
            target = std::max(0, m_selection.GetKeyAt(m_selection.GetHeadPosition()) - 1);
        else
            target = std::min(GetCount() - 1, m_selection.GetKeyAt(m_selection.GetTailPosition()) + 1);
        if (!shift)
            ClearSelection();
        Select(target, true);
        if (StringListViewItem* row = GetRow(target))
            ScrollIntoViewLater(row);
        return true;
    }
    case 'C':
        if (!ctrl)
            return false;
        CopySelected();
        return true;
    case 'V':
        if (!ctrl)
            return false;
        Paste();
        return true;
    default:
        return false;
    }
}

BOOL CNerUIStringListView::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                LRESULT& lResult, DWORD dwMsgMapID) {
    // A key the tree's filter did not take (sent to the window directly) gets the same handling.
    if (dwMsgMapID == 0 && uMsg == WM_KEYDOWN && IsInitialized() &&
        OnKey(static_cast<UINT>(wParam), NerUICurrentModifiers())) {
        lResult = 0;
        return TRUE;
    }
    return CNerUITablePaneWnd::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

} // namespace NER
