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

class CNerUIStringListView : public CNerUITablePaneWnd {
public:
    class StringListViewItem : public CNerUIText {
    public:
        StringListViewItem(CNerUIStringListView* pView, const CStringW& sText);
        CNerUIStringListView* m_pView;
    };

    CNerUIStringListView();
    // Appends a single-line row with the text (row inset, cell height 22).
    StringListViewItem* AddItem(const CStringW& sText);
    int GetCount();
    CStringW GetItemText(int nIndex);
    void RemoveAll();

    static constexpr int kRowHeight = 22;
    static constexpr int kRowInset = 10;
};

} // namespace NER

using NER::CNerUIListPane;
using NER::CNerUIStringListView;
