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
};

struct Column {
    int fmt = LVCFMT_LEFT;
    int width = 0;
    int subItem = 0;
    std::u16string text;
    int image = -1;
};

struct State {
    std::vector<Item> items;
    std::vector<Column> columns;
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
HFONT FontOf(const State& s);

void Paint(HWND h, HDC hdc, const RECT& clip);

} // namespace NER::gui::listview
