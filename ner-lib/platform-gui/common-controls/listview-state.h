// The state of a "SysListView32" window and the geometry its painting and its messages share.
// Internal to the list view's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"

namespace NER::gui::listview {

struct Item {
    std::vector<std::u16string> texts; // by sub-item
    uint64_t textCallbacks = 0;        // sub-items whose text the parent gives (bit per sub-item)
    int image = 0;
    UINT state = 0;
    LPARAM lParam = 0;
    int indent = 0;
    int groupId = I_GROUPIDNONE;
};

struct Group {
    int id = 0;
    std::u16string header;
};

struct Column {
    int fmt = LVCFMT_LEFT;
    int width = 0;
    int subItem = 0;
    std::u16string text;
    int image = -1;
};

// The selected rows of an LVS_OWNERDATA list as sorted, disjoint, non-adjacent ranges, so that a
// selection of a million rows costs one entry.
class RowRanges {
public:
    bool Contains(int row) const;
    // Sets or clears rows first to last.
    void Set(int first, int last, bool on);
    void Clear() { m_ranges.clear(); }
    bool Empty() const { return m_ranges.empty(); }
    long long Count() const;
    // The first row after `after` in a range, or -1.
    int Next(int after) const;
    // The last row before `before` in a range, or -1.
    int Previous(int before) const;
    // Row `row` taken out: the rows below move up by one.
    void Remove(int row);
    // Whether a row other than `except` is in a range.
    bool AnyBut(int except) const;

private:
    std::vector<std::pair<int, int>> m_ranges; // first, last
};

// The row an LVS_OWNERDATA list is drawing, asked once with its column 0 data.
struct VirtualRow {
    int item = -1;
    std::u16string label;
    int image = -1;
    int indent = 0;
    UINT state = 0;
};

struct State {
    std::vector<Item> items;
    // LVS_OWNERDATA: the parent holds the items; the list keeps their count, the selection and
    // the focus by row index, and asks the rest (LVN_GETDISPINFOW) for the rows it draws.
    bool ownerData = false;
    int virtualCount = 0;
    RowRanges selected;
    UINT callbackMask = 0; // the states the parent keeps (LVM_SETCALLBACKMASK)
    VirtualRow row;
    std::vector<Column> columns;
    // Group view: the rows are laid out in lines, each group a header line over its items in their
    // order; items of no inserted group follow the groups without a header. `lines` holds an item
    // index or, for a header, -1 - the group's index; rebuilt when stale.
    bool groupView = false;
    std::vector<Group> groups;
    mutable std::vector<int> lines;
    mutable std::vector<int> lineOfItem;
    mutable bool linesStale = true;
    HWND header = nullptr;
    HFONT font = nullptr;
    HIMAGELIST normalImages = nullptr, smallImages = nullptr, stateImages = nullptr;
    DWORD exStyle = 0;
    int top = 0;  // first row shown
    int xOff = 0; // pixels scrolled sideways
    int rowHeight = 0;
    int focus = -1;
    int mark = -1;
    COLORREF bkColor = 0, textColor = 0, textBkColor = CLR_NONE, insertMarkColor = 0;
    bool focused = false;
    // Label editing.
    HWND edit = nullptr;
    int editItem = -1;
    // Type-ahead.
    std::u16string typed;
    DWORD typedAt = 0;
    // Insert mark.
    int insertMark = -1;
    bool insertAfter = false;
    // The left or right button held on the client.
    bool mouseDown = false;
    bool rightButton = false;
    bool dragged = false;
    bool deferSelect = false; // a plain click on a selected item of several: select it alone at the release
    bool editOnRelease = false;
    POINT pressAt{0, 0};
    int pressItem = -1;
    UINT pressKeys = 0;
    bool updatingBars = false;
    bool barsPosted = false;
    // While a paint runs: the columns' left edges and the rows' area, read once for all cells.
    bool painting = false;
    std::vector<int> paintLefts;
    RECT paintArea{0, 0, 0, 0};
    RECT paintClip{0, 0, 0, 0};
};

State* StateOf(HWND h);
DWORD StyleOf(HWND h);
int HeaderHeight(HWND h, const State& s);
RECT RowsArea(HWND h, const State& s);
int TotalWidth(const State& s);
// The header's order of the columns.
std::vector<int> ColumnOrder(const State& s);
// Column's left edge in client coordinates.
int ColumnLeft(const State& s, int column);
RECT ItemRect(HWND h, const State& s, int item, int code);
RECT CellRect(HWND h, const State& s, int item, int column, int code);
// The small icon's and the state image's sizes in column 0 (0 without their image list).
SIZE SmallIconSize(const State& s);
SIZE StateImageSize(const State& s);
// The text of a sub-item, from the parent for callbacks.
std::u16string ItemText(HWND h, State& s, int item, int subItem);
int ItemImage(HWND h, State& s, int item);
int ItemCount(const State& s);
// The state bits in mask of an item; an owner-data list's focus and selection are its own, the
// callback mask's bits are asked.
UINT ItemState(HWND h, const State& s, int item, UINT mask = ~0u);
// Stores an item's state; an owner-data list keeps only focus and selection.
void StoreItemState(State& s, int item, UINT state);
LPARAM ItemParam(const State& s, int item);
int ItemIndent(HWND h, const State& s, int item);
// Owner data: asks the parent for the row's column 0 (text, image, indent, state) into s.row.
void AskVirtualRow(HWND h, State& s, int item);
// Owner data: one LVN_GETDISPINFOW for mask of (item, subItem); text into `text` when asked.
NMLVDISPINFOW AskVirtual(HWND h, int item, int subItem, UINT mask, UINT stateMask, std::u16string* text);
HFONT FontOf(const State& s);
// Whether the rows are laid out by groups (group view on with groups, not owner data).
bool Grouped(const State& s);
// The lines of the layout: the rows, with group view also the headers.
int LineCount(const State& s);
int LineOfItem(const State& s, int item);
// A line's item, or -1 - the group's index for a header line.
int LineEntry(const State& s, int line);

void Paint(HWND h, HDC hdc, const RECT& clip);

} // namespace NER::gui::listview
