// The list pane and the string list view: window-backed table panes whose rows are held in
// order.
//
// A list pane's row is the cells the table builder placed between AppendRow and CloseLastRow.
// The current row (-1 for none) follows a left press on a row (the row whose visible cells
// span the point vertically) and the up, down, home and end keys; every change of it raises
// the chosen-row event once. A context menu asked for with the menu key leaves it alone. The
// presses and menus come as the list's own element events from the tree's host, after the
// elements inside the row had their chance.
//
// Threads: the UI thread that owns the windows.
#pragma once

#include <memory>
#include <vector>

#include "portable/collections/ner-array.h"
#include "portable/collections/ner-rbtree.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIPaneWindow.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

class CNerUIListPane : public CNerUITablePaneWnd {
public:
    CNerUIListPane();
    ~CNerUIListPane() override;

    // Starts a row: the builder then takes its cells.
    CNerUITableBuilder& AppendRow();
    // Commits the builder's pending cell and gives the row its cells; the inner pane.
    CNerUITablePane* CloseLastRow();
    int GetCount() const { return static_cast<int>(m_rows.size()); }
    int GetCurrentIndex() const { return m_nCurrent; }
    // Sets the row without the chosen-row event.
    void SetCurrentIndex(int nRow) { m_nCurrent = nRow; }
    // Scrolls the row's elements into view (once, after the next layout when not shown yet).
    void EnsureVisible(int nRow);
    // The row an element (a cell or one inside a cell) belongs to, -1 when none.
    int IndexOf(INerUIElement* pElement) const;
    INerUIElement* GetRowElement(int nRow, int nCell) const;
    int GetRowCellCount(int nRow) const;
    // The row at a point of the pane's client area, -1 when none.
    int RowAtPoint(int x, int y) const;
    void RemoveAllRows();

    // Raised with the row each time the user makes another row current.
    CNer1ArgHandlerList<int>& ChosenRowEvents() { return m_chosen; }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    using CNerUIScrollablePaneWindow::EnsureVisible;

protected:
    void Choose(int nRow);
    bool OnMouseEvent(CNerUIEvent& event);
    bool OnContextMenuEvent(CNerUIEvent& event);

    struct CRow {
        bool m_bMeasure = true;
        std::vector<CNerRefPtr<INerUIElement>> m_cells;
    };
    std::vector<std::unique_ptr<CRow>> m_rows;
    size_t m_nRowStart = 0;
    int m_nCurrent = -1;
    CNer1ArgHandlerList<int> m_chosen;
};

// The string list view: one single-line text row per string, top to bottom, with a selection
// of any rows (Ctrl and Shift clicks, the up and down keys), in-place editing (an edit box stands
// in for the hidden row until Enter, Escape or a press elsewhere), deletion, copy and paste of
// the rows' texts over the clipboard, and the ordinal re-ordering of the rows after an edit.
//
// Rows are the elements of the view's table, top to bottom; while an edit runs its edit box
// sits among them, just before the hidden row, and every operation by index skips it. The
// selection maps row index to row, iterated by ascending index; its marks move with the texts
// when rows are re-ordered. The change event follows a committed edit, a deletion and a paste.
class CNerUIStringListView : public CNerUITablePaneWnd {
public:
    class StringListViewItem : public CNerUIText {
    public:
        StringListViewItem(CNerUIStringListView* pView, const CStringW& sText);
        // Draws the text, then the separator along the row's bottom edge.
        bool DrawContent(CNerUIPaintContext& ctx) override;
        CNerUIStringListView* m_pView;

    private:
        void DrawRowText(CNerUIPaintContext& ctx);
    };

    CNerUIStringListView();
    ~CNerUIStringListView() override;

    // Commits a running edit, then appends a single-line row with the text (row inset, cell
    // height 22).
    StringListViewItem* AddItem(const CStringW& sText);
    // Rows only: the edit box is not counted.
    int GetCount();
    // Empty outside the rows.
    CStringW GetItemText(int nIndex);
    // Cancels a running edit, clears the selection and removes every row.
    void RemoveAll();
    void BeginEdit(StringListViewItem* pRow);
    void EndEdit();
    void CancelEdit();
    void DeleteSelected();
    // The rows' texts in row order joined by CR LF on the clipboard; nothing without a selection.
    void CopySelected();
    // Clipboard lines over the selected rows, the rest as new rows after the last one filled.
    void Paste();

    // Row access by index, -1 / null when outside.
    StringListViewItem* GetRow(int nIndex);
    int IndexOfRow(INerUIElement* pRow);
    bool IsSelected(int nIndex) const { return m_selection.Lookup(nIndex) != nullptr; }
    // Selected indexes, ascending.
    CNerArray<int> GetSelectedIndexes() const;
    // Clears the selection and selects the row, as a plain click does.
    void SelectOnly(int nIndex);
    bool IsEditing() const { return m_pEditedRow != nullptr; }
    StringListViewItem* GetEditedRow() const { return m_pEditedRow; }
    CNerUIEdit* GetEditElement() const { return m_pEdit; }

    CNerHandlerList& ChangeEvents() { return m_change; }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    static constexpr int kRowHeight = 22;
    static constexpr int kRowInset = 10;
    static constexpr COLORREF kSeparatorColour = 0xF0F0F0;

    COLORREF m_clrText;
    COLORREF m_clrSelectedText;
    COLORREF m_clrSelectedBack;

protected:
    // The press on the view: selection by Ctrl and Shift, double click edits, commits an edit.
    bool OnMouseEvent(CNerUIEvent& event);
    // The keys of the table (Delete, Enter, Up, Down, Ctrl+C, Ctrl+V); others pass on.
    bool OnKey(UINT vk, uint32_t nModifiers);
    bool OnKeyEvent(CNerUIEvent& event);
    StringListViewItem* MakeRow(const CStringW& sText);
    void InsertRowBefore(INerUIElement* pBefore, INerUIElement* pElement);
    void CloseEdit(bool bCommit);
    void Select(int nIndex, bool bSelected);
    void ClearSelection();
    void UpdateColours(StringListViewItem* pRow, bool bSelected);
    // Sorts the texts ordinally after an edit: the rows stay, texts and marks move.
    void Reorder();
    void SwapRows(std::vector<StringListViewItem*>& rows, int a, int b);
    void RaiseChange();

    CNerRBTree<int, StringListViewItem*> m_selection;
    StringListViewItem* m_pEditedRow = nullptr;
    CNerRefPtr<CNerUIEdit> m_pEdit;
    CNerHandlerList m_change;
};

} // namespace NER

using NER::CNerUIListPane;
using NER::CNerUIStringListView;
