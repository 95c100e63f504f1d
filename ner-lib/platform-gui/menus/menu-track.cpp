// The menu loop: popups opened from a popup menu or a window's menu bar, the selection moved by
// the mouse and the keyboard, the chosen command. The loop runs on the owner's thread, takes
// the mouse (the owner's capture, and the display's pointer grab on the first popup's surface)
// and gives both back however it ends: a command, Escape, a click elsewhere, EndMenu, WM_QUIT
// or the owner's destruction.
//
// Keys: Up and Down move through a popup's items (separators skipped, wrapping round); Right
// opens the selected sub-menu, or on the bar moves to the next bar item; Left closes a
// sub-menu, or on the bar moves to the previous item; Enter opens a sub-menu or chooses the
// item; Escape closes the innermost popup (on the bar it leaves the bar item highlighted, and
// a second Escape ends); Alt and F10 end the loop. A letter chooses the item whose mnemonic it
// is (opening a sub-menu with its first item selected); with several such items it moves
// between them; with none the owner is asked (WM_MENUCHAR). Disabled and greyed items may be
// selected but never chosen.
//
// Mouse: moving over an item selects it and opens its sub-menu; the release of the left button
// (also the right one with TPM_RIGHTBUTTON) on an item chooses it; a press outside every popup
// and the bar ends the loop without a command; a press on the open bar item closes it.
#include <algorithm>

#include "platform-gui/menus/menu-internal.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

constexpr char16_t kPopupClass[] = u"#32768";

struct Level {
    HMENU menu = nullptr;
    HWND wnd = nullptr;
    std::vector<ItemView> items;
    int sel = -1;
    RECT screen{};
};

// Gives the display's pointer grab back when the loop ends, whatever ends it.
class PointerGrab {
public:
    ~PointerGrab() { Release(); }
    void Set(NerSurfaceId id) {
        if (id == m_id)
            return;
        Release();
        if (id == 0)
            return;
        m_id = id;
        BackendCall([id](INerGuiBackend& b) { b.GrabPointer(id); });
    }
    void Release() {
        if (m_id == 0)
            return;
        NerSurfaceId id = m_id;
        m_id = 0;
        BackendCall([id](INerGuiBackend& b) { b.UngrabPointer(id); });
    }

private:
    NerSurfaceId m_id = 0;
};

struct Tracker {
    HWND owner = nullptr;
    bool bar = false;
    UINT flags = 0;
    bool notify = true;
    HMENU barMenu = nullptr;
    std::vector<ItemView> barItems; // window coordinates
    POINT windowOrigin{};
    int barSel = -1;
    std::vector<Level> levels;
    bool done = false;
    UINT cmd = 0;
    const RECT* exclude = nullptr; // TPMPARAMS' rectangle, which the root popup keeps off
    PointerGrab grab;
};

thread_local Tracker* t_tracker = nullptr;

LRESULT Notify(Tracker& t, UINT msg, WPARAM wp, LPARAM lp) {
    return t.notify && IsWindow(t.owner) ? SendMessageW(t.owner, msg, wp, lp) : 0;
}

bool Selectable(const MenuItem& it) {
    return !(it.type & MFT_SEPARATOR);
}
bool Enabled(const MenuItem& it) {
    return !(it.state & MFS_GRAYED);
}

UINT SelectFlags(const MenuItem& it, bool mouse) {
    UINT f = MF_HILITE | (it.state & (MFS_GRAYED | MFS_CHECKED)) | (it.type & (MFT_BITMAP | MFT_OWNERDRAW));
    if (it.sub != nullptr)
        f |= MF_POPUP;
    if (mouse)
        f |= MF_MOUSESELECT;
    return f;
}

void SendSelect(Tracker& t, HMENU menu, const ItemView& v, int index, bool mouse) {
    WORD item = static_cast<WORD>(v.item.sub != nullptr ? static_cast<UINT>(index) : v.item.id);
    Notify(t, WM_MENUSELECT, MAKEWPARAM(item, static_cast<WORD>(SelectFlags(v.item, mouse))),
           reinterpret_cast<LPARAM>(menu));
}

void RepaintBar(Tracker& t) {
    if (t.bar && IsWindow(t.owner))
        DrawMenuBar(t.owner);
}

void SelectInLevel(Tracker& t, size_t k, int index, bool mouse) {
    Level& l = t.levels[k];
    if (l.sel == index)
        return;
    l.sel = index;
    if (l.wnd != nullptr)
        InvalidateRect(l.wnd, nullptr, TRUE);
    if (index >= 0)
        SendSelect(t, l.menu, l.items[static_cast<size_t>(index)], index, mouse);
}

void SelectBar(Tracker& t, int index, bool mouse) {
    if (t.barSel == index)
        return;
    t.barSel = index;
    RepaintBar(t);
    if (index >= 0)
        SendSelect(t, t.barMenu, t.barItems[static_cast<size_t>(index)], index, mouse);
}

void CloseLevelsFrom(Tracker& t, size_t k) {
    while (t.levels.size() > k) {
        Level l = t.levels.back();
        t.levels.pop_back();
        if (t.levels.empty())
            t.grab.Release();
        if (l.wnd != nullptr)
            DestroyWindow(l.wnd);
        Notify(t, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(l.menu), 0);
    }
}

RECT MonitorAreaAt(POINT p, bool work) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST), &mi);
    return work ? mi.rcWork : mi.rcMonitor;
}

// Where a popup of the size goes for TrackPopupMenuEx's point and flags, kept on the monitor
// and off the excluded rectangle.
POINT PlaceRoot(POINT at, SIZE s, UINT flags, const RECT* exclude) {
    RECT area = MonitorAreaAt(at, (flags & TPM_WORKAREA) != 0);
    int x = at.x, y = at.y;
    if (flags & TPM_RIGHTALIGN)
        x -= s.cx;
    else if (flags & TPM_CENTERALIGN)
        x -= s.cx / 2;
    if (flags & TPM_BOTTOMALIGN)
        y -= s.cy;
    else if (flags & TPM_VCENTERALIGN)
        y -= s.cy / 2;
    if (x + s.cx > area.right)
        x = area.right - s.cx;
    if (y + s.cy > area.bottom)
        y = (exclude != nullptr && !(flags & TPM_VERTICAL)) ? exclude->top - s.cy : area.bottom - s.cy;
    x = std::max(x, static_cast<int>(area.left));
    y = std::max(y, static_cast<int>(area.top));
    if (exclude != nullptr && !RectIsEmpty(*exclude)) {
        RECT r{x, y, x + s.cx, y + s.cy}, cut{};
        if (IntersectRect(&cut, &r, exclude)) {
            if (flags & TPM_VERTICAL)
                y = exclude->bottom + s.cy <= area.bottom ? exclude->bottom : exclude->top - s.cy;
            else
                x = exclude->right + s.cx <= area.right ? exclude->right : exclude->left - s.cx;
        }
    }
    return POINT{x, y};
}

// A sub-menu's place beside its item: to the right, or to the left when the monitor ends.
POINT PlaceBeside(const RECT& item, SIZE s) {
    RECT area = MonitorAreaAt(POINT{item.left, item.top}, false);
    int x = item.right - 3, y = item.top - 3;
    if (x + s.cx > area.right)
        x = item.left - s.cx + 3;
    if (y + s.cy > area.bottom)
        y = area.bottom - s.cy;
    return POINT{std::max(x, static_cast<int>(area.left)), std::max(y, static_cast<int>(area.top))};
}

// The item the keys select next from an item (-1: from none) in a direction, wrapping round;
// separators are passed over, greyed items not. Down from none is also the item a popup opened
// by the keyboard starts on, so that a caller that opens a popup itself and sends it Down (a
// command bar) lands where the menu bar does.
int Step(const std::vector<ItemView>& items, int from, int dir) {
    int n = static_cast<int>(items.size());
    int j = from;
    for (int i = 0; i < n; ++i) {
        j = j < 0 ? (dir > 0 ? 0 : n - 1) : (j + dir + n) % n;
        if (Selectable(items[static_cast<size_t>(j)].item))
            return j;
    }
    return -1;
}

void EnsurePopupClass();

// Opens a popup: WM_INITMENUPOPUP first, so the owner's changes show; then the window.
bool OpenPopup(Tracker& t, HMENU menu, int indexInParent, const RECT* anchor, POINT at, bool selectFirst) {
    Notify(t, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(indexInParent, 0));
    if (t.done || !IsMenu(menu))
        return false;
    Level l;
    l.menu = menu;
    SIZE size{};
    l.items = LayPopup(menu, size);
    POINT p = anchor != nullptr ? PlaceBeside(*anchor, size) : at;
    if (anchor == nullptr && t.levels.empty() && !t.bar)
        p = PlaceRoot(at, size, t.flags, t.exclude);
    l.screen = RECT{p.x, p.y, p.x + size.cx, p.y + size.cy};
    EnsurePopupClass();
    l.wnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, kPopupClass, nullptr,
                            WS_POPUP | WS_CLIPSIBLINGS, p.x, p.y, size.cx, size.cy, t.owner, nullptr, nullptr,
                            nullptr);
    if (l.wnd == nullptr)
        return false;
    t.levels.push_back(l);
    ShowWindow(l.wnd, SW_SHOWNOACTIVATE);
    if (t.levels.size() == 1) {
        UserLock lock;
        Window* w = ValidWindow(l.wnd);
        NerSurfaceId id = w != nullptr ? w->surface : 0;
        lock.Unlock();
        t.grab.Set(id);
    }
    if (selectFirst) {
        int first = Step(t.levels.back().items, -1, 1);
        if (first >= 0)
            SelectInLevel(t, t.levels.size() - 1, first, false);
    }
    return true;
}

RECT ScreenOf(const Level& l, int index) {
    return RectOffset(l.items[static_cast<size_t>(index)].rect, l.screen.left, l.screen.top);
}

void OpenSelectedSub(Tracker& t, bool selectFirst) {
    if (t.levels.empty())
        return;
    size_t k = t.levels.size() - 1;
    Level& l = t.levels[k];
    if (l.sel < 0)
        return;
    const MenuItem& it = l.items[static_cast<size_t>(l.sel)].item;
    if (it.sub == nullptr || !Enabled(it))
        return;
    RECT anchor = ScreenOf(l, l.sel);
    OpenPopup(t, it.sub, l.sel, &anchor, POINT{}, selectFirst);
}

void OpenBarPopup(Tracker& t, bool selectFirst) {
    if (t.barSel < 0)
        return;
    const ItemView& v = t.barItems[static_cast<size_t>(t.barSel)];
    if (v.item.sub == nullptr || !Enabled(v.item))
        return;
    POINT at{t.windowOrigin.x + v.rect.left, t.windowOrigin.y + v.rect.bottom + 1};
    OpenPopup(t, v.item.sub, t.barSel, nullptr, at, selectFirst);
}

void Choose(Tracker& t, const MenuItem& it) {
    if (it.sub != nullptr || !Enabled(it) || !Selectable(it))
        return;
    t.cmd = it.id;
    t.done = true;
}

void MoveBar(Tracker& t, int dir) {
    bool open = !t.levels.empty();
    CloseLevelsFrom(t, 0);
    SelectBar(t, Step(t.barItems, t.barSel, dir), false);
    if (open)
        OpenBarPopup(t, true);
}

void OnKey(Tracker& t, UINT vk) {
    Level* top = t.levels.empty() ? nullptr : &t.levels.back();
    size_t k = t.levels.size() - 1;
    switch (vk) {
    case VK_UP:
    case VK_DOWN:
        if (top != nullptr)
            SelectInLevel(t, k, Step(top->items, top->sel, vk == VK_DOWN ? 1 : -1), false);
        else if (t.bar)
            OpenBarPopup(t, true);
        break;
    case VK_RIGHT: {
        bool hasSub =
            top != nullptr && top->sel >= 0 && top->items[static_cast<size_t>(top->sel)].item.sub != nullptr;
        if (hasSub)
            OpenSelectedSub(t, true);
        else if (t.bar)
            MoveBar(t, 1);
        break;
    }
    case VK_LEFT:
        if (t.levels.size() > 1)
            CloseLevelsFrom(t, t.levels.size() - 1);
        else if (t.bar)
            MoveBar(t, -1);
        break;
    case VK_RETURN:
        if (top == nullptr) {
            OpenBarPopup(t, true);
        } else if (top->sel >= 0) {
            const MenuItem& it = top->items[static_cast<size_t>(top->sel)].item;
            if (it.sub != nullptr)
                OpenSelectedSub(t, true);
            else
                Choose(t, it);
        }
        break;
    case VK_ESCAPE:
        if (t.levels.size() > (t.bar ? 0u : 1u))
            CloseLevelsFrom(t, t.levels.size() - 1);
        else
            t.done = true;
        break;
    case VK_MENU:
    case VK_F10:
        t.done = true;
        break;
    default:
        break;
    }
}

void OnChar(Tracker& t, char16_t ch) {
    bool inBar = t.levels.empty();
    const std::vector<ItemView>& items = inBar ? t.barItems : t.levels.back().items;
    int sel = inBar ? t.barSel : t.levels.back().sel;
    char16_t key = (ch >= u'a' && ch <= u'z') ? static_cast<char16_t>(ch - u'a' + u'A') : ch;
    std::vector<int> matches;
    for (size_t i = 0; i < items.size(); ++i)
        if (Selectable(items[i].item) && ItemMnemonic(items[i].item.text) == key)
            matches.push_back(static_cast<int>(i));
    int pick = -1;
    bool execute = false;
    if (matches.empty()) {
        HMENU menu = inBar ? t.barMenu : t.levels.back().menu;
        LRESULT r =
            Notify(t, WM_MENUCHAR, MAKEWPARAM(ch, inBar ? 0 : MF_POPUP), reinterpret_cast<LPARAM>(menu));
        WORD how = HIWORD(static_cast<DWORD_PTR>(r)), index = LOWORD(static_cast<DWORD_PTR>(r));
        if (how == MNC_CLOSE) {
            t.done = true;
            return;
        }
        if ((how == MNC_EXECUTE || how == MNC_SELECT) && index < items.size()) {
            pick = index;
            execute = how == MNC_EXECUTE;
        } else {
            MessageBeep(0);
            return;
        }
    } else if (matches.size() == 1) {
        pick = matches[0];
        execute = true;
    } else {
        auto next = std::upper_bound(matches.begin(), matches.end(), sel);
        pick = next == matches.end() ? matches[0] : *next;
    }
    if (inBar) {
        SelectBar(t, pick, false);
        if (execute) {
            if (t.barItems[static_cast<size_t>(pick)].item.sub != nullptr)
                OpenBarPopup(t, true);
            else
                Choose(t, t.barItems[static_cast<size_t>(pick)].item);
        }
        return;
    }
    SelectInLevel(t, t.levels.size() - 1, pick, false);
    if (!execute)
        return;
    const MenuItem& it = t.levels.back().items[static_cast<size_t>(pick)].item;
    if (it.sub != nullptr)
        OpenSelectedSub(t, true);
    else
        Choose(t, it);
}

// Where a screen point falls: a popup level and item (-1 for its frame), or the bar's item.
struct Hit {
    int level = -1;
    int item = -1;
    int barItem = -1;
};

Hit HitAt(const Tracker& t, POINT p) {
    Hit h;
    for (int k = static_cast<int>(t.levels.size()) - 1; k >= 0; --k) {
        const Level& l = t.levels[static_cast<size_t>(k)];
        if (!PtInRect(&l.screen, p))
            continue;
        h.level = k;
        POINT c{p.x - l.screen.left, p.y - l.screen.top};
        for (size_t i = 0; i < l.items.size(); ++i)
            if (PtInRect(&l.items[i].rect, c) && Selectable(l.items[i].item))
                h.item = static_cast<int>(i);
        return h;
    }
    if (t.bar) {
        POINT c{p.x - t.windowOrigin.x, p.y - t.windowOrigin.y};
        for (size_t i = 0; i < t.barItems.size(); ++i)
            if (PtInRect(&t.barItems[i].rect, c))
                h.barItem = static_cast<int>(i);
    }
    return h;
}

void OnMouse(Tracker& t, UINT msg, POINT p) {
    Hit h = HitAt(t, p);
    bool press = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
    bool release = msg == WM_LBUTTONUP || (msg == WM_RBUTTONUP && (t.flags & TPM_RIGHTBUTTON));
    if (h.barItem >= 0) {
        if (press && h.barItem == t.barSel && !t.levels.empty()) {
            t.done = true;
            return;
        }
        if ((press || (msg == WM_MOUSEMOVE && !t.levels.empty())) && h.barItem != t.barSel) {
            CloseLevelsFrom(t, 0);
            SelectBar(t, h.barItem, true);
            OpenBarPopup(t, false);
        } else if (press && t.levels.empty()) {
            OpenBarPopup(t, false);
        }
        return;
    }
    if (h.level < 0) {
        if (press)
            t.done = true;
        return;
    }
    auto k = static_cast<size_t>(h.level);
    if (h.item < 0)
        return;
    Level& l = t.levels[k];
    bool subOpen = t.levels.size() > k + 1 && l.sel == h.item;
    if (!subOpen) {
        CloseLevelsFrom(t, k + 1);
        SelectInLevel(t, k, h.item, true);
        if (msg == WM_MOUSEMOVE || press)
            OpenSelectedSub(t, false);
    }
    if (release)
        Choose(t, t.levels[k].items[static_cast<size_t>(h.item)].item);
}

bool IsMouse(UINT m) {
    return m >= WM_MOUSEFIRST && m <= WM_MOUSELAST;
}

void RunLoop(Tracker& t) {
    bool idleSent = false;
    while (!t.done) {
        if (!IsWindow(t.owner))
            break;
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!idleSent) {
                idleSent = true;
                HWND menuWnd = t.levels.empty() ? nullptr : t.levels.back().wnd;
                Notify(t, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(menuWnd));
                continue;
            }
            WaitMessage();
            continue;
        }
        idleSent = false;
        if (msg.message == WM_QUIT) {
            // Left for the program's own loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (CallMsgFilterW(&msg, MSGF_MENU))
            continue;
        if (IsMouse(msg.message)) {
            OnMouse(t, msg.message, msg.pt);
        } else if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            TranslateMessage(&msg);
            OnKey(t, static_cast<UINT>(msg.wParam));
        } else if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR) {
            // Enter, Escape and Tab type control characters too; they were keys here already.
            if (msg.wParam >= 0x20)
                OnChar(t, static_cast<char16_t>(msg.wParam));
        } else if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) {
            // Taken by the menu.
        } else {
            DispatchMessageW(&msg);
        }
    }
}

LRESULT PopupProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        if (hdc == nullptr)
            return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(hdc, &r, GetSysColorBrush(COLOR_MENU));
        DrawEdge(hdc, &r, EDGE_RAISED, BF_RECT);
        if (Tracker* t = t_tracker) {
            for (const Level& l : t->levels)
                if (l.wnd == hwnd)
                    PaintItems(hdc, l.items, l.sel, false);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void EnsurePopupClass() {
    UserLock lock;
    if (FindClassLocked(kPopupClass) != nullptr)
        return;
    WNDCLASSEXW wc{sizeof wc, CS_SAVEBITS, PopupProc, 0,       0,           nullptr,
                   nullptr,   nullptr,     nullptr,   nullptr, kPopupClass, nullptr};
    RegisterClassLocked(wc, true);
}

void SetMenuMode(HWND owner, DWORD flags) {
    UserLock lock;
    std::shared_ptr<Queue> q = CurrentQueueLocked();
    q->menuOwner = owner;
    q->menuFlags = flags;
}

} // namespace

UINT RunMenuLoop(HWND owner, HMENU menu, bool bar, int start, MenuOpen open, int x, int y, UINT flags,
                 const RECT* exclude) {
    Tracker t;
    t.owner = owner;
    t.bar = bar;
    t.flags = flags;
    t.notify = !(flags & TPM_NONOTIFY);
    t.exclude = exclude;
    Tracker* outer = t_tracker;
    t_tracker = &t;
    DWORD outerFlags = 0;
    HWND outerOwner = nullptr;
    {
        UserLock lock;
        std::shared_ptr<Queue> q = CurrentQueueLocked();
        outerFlags = q->menuFlags;
        outerOwner = q->menuOwner;
    }
    SetMenuMode(owner, GUI_INMENUMODE | (bar ? 0 : GUI_POPUPMENUMODE));
    Notify(t, WM_ENTERMENULOOP, bar ? FALSE : TRUE, 0);
    SetCapture(owner);
    Notify(t, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    if (bar) {
        t.barMenu = menu;
        RECT wr{};
        GetWindowRect(owner, &wr);
        t.windowOrigin = POINT{wr.left, wr.top};
        t.barItems = LayBar(menu, MenuBarRectOf(owner));
        if (start >= 0 && static_cast<size_t>(start) < t.barItems.size()) {
            SelectBar(t, start, open == kOpen);
            if (open != kOpenNot)
                OpenBarPopup(t, open == kOpenSelectFirst);
        } else {
            t.done = true;
        }
    } else if (!OpenPopup(t, menu, 0, nullptr, POINT{x, y}, false)) {
        t.done = true;
    }
    RunLoop(t);
    CloseLevelsFrom(t, 0);
    t.grab.Release();
    t.barSel = -1;
    RepaintBar(t);
    Notify(t, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    if (GetCapture() == owner)
        ReleaseCapture();
    Notify(t, WM_EXITMENULOOP, bar ? FALSE : TRUE, 0);
    SetMenuMode(outerOwner, outerFlags);
    t_tracker = outer;
    if (t.cmd != 0 && !(flags & TPM_RETURNCMD) && IsWindow(owner))
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(t.cmd, 0), 0);
    return t.cmd;
}

int BarHighlight(HWND hwnd) {
    Tracker* t = t_tracker;
    return t != nullptr && t->bar && t->owner == hwnd ? t->barSel : -1;
}

} // namespace NER::gui

using namespace NER::gui;

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params) {
    if (!IsMenu(menu)) {
        NerSetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    {
        UserLock lock;
        Window* w = ValidWindow(owner);
        if (w == nullptr)
            return FALSE;
        if (w->threadId != NerPlatformThreadId()) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (params != nullptr && params->cbSize != sizeof(TPMPARAMS)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // One menu at a time on a thread, unless the caller asks for a menu within the menu.
    if (t_tracker != nullptr && !(flags & TPM_RECURSE)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    UINT cmd = RunMenuLoop(owner, menu, false, 0, kOpen, x, y, flags,
                           params != nullptr ? &params->rcExclude : nullptr);
    return (flags & TPM_RETURNCMD) ? static_cast<BOOL>(cmd) : TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

BOOL EndMenu() {
    Tracker* t = t_tracker;
    if (t == nullptr)
        return FALSE;
    t->done = true;
    PostMessageW(t->owner, WM_NULL, 0, 0);
    return TRUE;
}

BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, RECT* rect) {
    if (rect == nullptr)
        return FALSE;
    if (Tracker* t = t_tracker) {
        for (const Level& l : t->levels)
            if (l.menu == menu && item < l.items.size()) {
                *rect = ScreenOf(l, static_cast<int>(item));
                return TRUE;
            }
    }
    if (hwnd == nullptr || GetMenu(hwnd) != menu)
        return FALSE;
    std::vector<ItemView> items = LayBar(menu, MenuBarRectOf(hwnd));
    if (item >= items.size())
        return FALSE;
    RECT wr{};
    GetWindowRect(hwnd, &wr);
    *rect = RectOffset(items[item].rect, wr.left, wr.top);
    return TRUE;
}
