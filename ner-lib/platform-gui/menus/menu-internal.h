// The menus' records and the helpers their parts share (menu-data, menu-draw, menu-track,
// menu-bar). Internal to platform-gui. The records live in a handle table under the layer's
// lock; the loop and the painting take copies of what they need and call out without it.
#pragma once

#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

struct MenuItem {
    UINT type = MFT_STRING; // MFT_*
    UINT state = 0;         // MFS_*
    UINT id = 0;
    HMENU sub = nullptr;
    HBITMAP checked = nullptr;
    HBITMAP unchecked = nullptr;
    HBITMAP bitmap = nullptr; // the item's image (MIIM_BITMAP or MF_BITMAP)
    ULONG_PTR data = 0;
    std::u16string text;
};

struct Menu {
    bool popup = false;
    std::vector<MenuItem> items;
    HWND window = nullptr; // the window whose bar it is
};

// A menu of the table; null (and ERROR_INVALID_MENU_HANDLE) for anything else. Under the lock.
Menu* MenuOfLocked(HMENU menu);
// The index of an item by command (searching sub-menus, which the owner menu then becomes) or
// by position; -1 when there is none.
int FindItemLocked(HMENU& menu, UINT item, bool byPosition);

// The text before the tab and the accelerator text after it.
void SplitItemText(const std::u16string& text, std::u16string& label, std::u16string& accel);
// The mnemonic of a label (the letter after a single '&', upper-cased), 0 for none.
char16_t ItemMnemonic(const std::u16string& text);

// What the painting and the loop need of an item, copied out of the table.
struct ItemView {
    MenuItem item;
    RECT rect{}; // in the popup's client or the window's coordinates
};

// Lays a popup's items out from (0,0): their rectangles and the popup's window size.
std::vector<ItemView> LayPopup(HMENU menu, SIZE& size);
// Lays a menu bar's items out in the bar's rectangle (window coordinates).
std::vector<ItemView> LayBar(HMENU menu, const RECT& bar);
// Paints the items; selected is the highlighted index (-1 none); bar: the bar's look.
void PaintItems(HDC hdc, const std::vector<ItemView>& items, int selected, bool bar);
// The font menus are drawn in (the system's menu font), made once.
HFONT MenuFont();

// The bar's rectangle in window coordinates from the window's frame layout (empty without one).
RECT MenuBarRectOf(HWND hwnd);
// The item of the window's bar highlighted while its loop runs (-1 none).
int BarHighlight(HWND hwnd);
// Paints the window's menu bar into its window DC (the frame's painting calls it).
void NerPaintMenuBar(HWND hwnd, HDC windowDc, const RECT& bar);
// What DefWindowProcW does for the keys and clicks that open the menu bar (WM_SYSKEYUP,
// WM_SYSCHAR, WM_NCLBUTTONDOWN on HTMENU, WM_SYSCOMMAND's SC_KEYMENU and
// SC_MOUSEMENU); false when the message is not the bar's.
bool NerMenuBarDefault(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Runs the menu loop over a bar (the window's) or a popup; the chosen command or 0. For a bar,
// start is the item highlighted first, and open says whether its popup opens at once; for a
// popup, the point, the TPM_ flags and the excluded rectangle place it.
enum MenuOpen { kOpenNot, kOpen, kOpenSelectFirst };
UINT RunMenuLoop(HWND owner, HMENU menu, bool bar, int start, MenuOpen open, int x, int y, UINT flags,
                 const RECT* exclude);

} // namespace NER::gui
