// A window's menu bar: painted in the frame's menu row, opened by a click on it (SC_MOUSEMENU),
// by Alt or F10 pressed and let go alone (SC_KEYMENU without a letter: the first item is
// highlighted, Down or Enter opens it) and by Alt with an item's mnemonic (SC_KEYMENU with the
// letter: that item opens with its first entry selected).
#include "platform-gui/menus/menu-internal.h"
#include "platform-gui/user/frame.h"

namespace NER::gui {

namespace {

// True when the last key pressed was Alt itself: its release then opens the bar. Keys that an
// accelerator table took in between count, though no window saw them.
bool AltWasAlone() {
    UserLock lock;
    return CurrentQueueLocked()->lastKeyVk == VK_MENU;
}

HWND Root(HWND hwnd) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    return root != nullptr ? root : hwnd;
}

void KeyMenu(HWND hwnd, LPARAM lp) {
    HMENU menu = GetMenu(hwnd);
    if (menu == nullptr || !IsWindowEnabled(hwnd))
        return;
    auto ch = static_cast<char16_t>(lp);
    if (ch == 0) {
        RunMenuLoop(hwnd, menu, true, 0, kOpenNot, 0, 0, 0, nullptr);
        return;
    }
    int count = GetMenuItemCount(menu);
    char16_t key = (ch >= u'a' && ch <= u'z') ? static_cast<char16_t>(ch - u'a' + u'A') : ch;
    for (int i = 0; i < count; ++i) {
        char16_t text[256];
        GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        if (ItemMnemonic(text) == key) {
            RunMenuLoop(hwnd, menu, true, i, kOpenSelectFirst, 0, 0, 0, nullptr);
            return;
        }
    }
    MessageBeep(0);
}

void MouseMenu(HWND hwnd, LPARAM lp) {
    HMENU menu = GetMenu(hwnd);
    if (menu == nullptr)
        return;
    RECT wr{};
    GetWindowRect(hwnd, &wr);
    POINT p{GET_X_LPARAM(lp) - wr.left, GET_Y_LPARAM(lp) - wr.top};
    std::vector<ItemView> items = LayBar(menu, MenuBarRectOf(hwnd));
    for (size_t i = 0; i < items.size(); ++i)
        if (PtInRect(&items[i].rect, p)) {
            RunMenuLoop(hwnd, menu, true, static_cast<int>(i), kOpen, 0, 0, 0, nullptr);
            return;
        }
}

} // namespace

RECT MenuBarRectOf(HWND hwnd) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || w->menu == nullptr || (w->style & WS_CHILD))
        return RECT{};
    RECT wr = w->window;
    NerFrameLayout l =
        NerFrameLayoutFor(w->style, w->exStyle, true, w->dpi, wr.right - wr.left, wr.bottom - wr.top);
    return l.menuBar;
}

void NerPaintMenuBar(HWND hwnd, HDC windowDc, const RECT& bar) {
    HMENU menu = GetMenu(hwnd);
    if (menu == nullptr || RectIsEmpty(bar))
        return;
    FillRect(windowDc, &bar, GetSysColorBrush(COLOR_MENU));
    PaintItems(windowDc, LayBar(menu, bar), BarHighlight(hwnd), true);
}

bool NerMenuBarDefault(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SYSKEYUP:
        if ((wp == VK_MENU && AltWasAlone()) || wp == VK_F10) {
            SendMessageW(Root(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
            return true;
        }
        return false;
    case WM_SYSCHAR:
        if (!(lp & (1 << 29)) || wp == u' ')
            return false;
        SendMessageW(Root(hwnd), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wp));
        return true;
    case WM_NCLBUTTONDOWN:
        if (wp != HTMENU)
            return false;
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU + HTMENU, lp);
        return true;
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_KEYMENU) {
            KeyMenu(hwnd, lp);
            return true;
        }
        if ((wp & 0xFFF0) == SC_MOUSEMENU) {
            MouseMenu(hwnd, lp);
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace NER::gui
