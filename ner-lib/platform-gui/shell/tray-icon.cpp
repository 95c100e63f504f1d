// Shell_NotifyIconW over the backend's system tray.
//
// Each icon is a small window of the layer's own class whose surface the backend docks in the
// tray (an XEmbed client on X11), so the display's clicks reach it as the layer's mouse
// messages; its procedure hands them to the owner's callback message in the form the icon's
// version asks for. The tip becomes the window's text (cut to 127 characters, as the record's
// 128 units with the terminator hold), which the backend gives the tray. The balloon is a popup
// window beside the icon that reports NIN_BALLOONSHOW, NIN_BALLOONUSERCLICK, NIN_BALLOONTIMEOUT
// and NIN_BALLOONHIDE. The tip shows as the desktop's shell shows it: once the pointer has rested
// on the icon for the hover time, in a tooltip beside the icon (above an icon in the lower half
// of its monitor, else below, inside the work area), with a line for each line of the tip; it
// follows a changed tip while it shows and goes when the pointer leaves or a button is pressed.
//
// Threads: an icon's window belongs to the thread that added it, whose message retrieval
// serves its clicks; the records are shared under one lock, never held while a window
// procedure or the backend runs.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/api/win-tray.h"
#include "platform-gui/shell/tray-internal.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

constexpr char16_t kBalloonClass[] = u"NerTrayBalloonWindow";
constexpr int kIconSide = 24;
constexpr UINT_PTR kBalloonTimer = 1;
constexpr int kBalloonWidth = 300;
// The shell keeps a balloon between these, whatever the record asks.
constexpr UINT kBalloonMinMs = 10000;
constexpr UINT kBalloonMaxMs = 30000;

struct TrayIcon {
    HWND owner = nullptr;
    UINT id = 0;
    UINT callback = 0;
    HICON icon = nullptr;
    std::u16string tip;
    UINT version = 0;
    HWND window = nullptr;
    HWND balloon = nullptr;
    std::u16string balloonTitle;
    std::u16string balloonText;
    DWORD balloonFlags = 0;
    HICON balloonIcon = nullptr;
    HWND tipWindow = nullptr; // the tooltip, made when the tip first shows
    bool tipSpent = false;    // a click took the tip away: it comes back only after a leave
    bool docked = false;      // the tray host was asked to take it
    bool placed = false;      // the tray host has put the icon where it stands
};

std::mutex g_lock;
std::vector<TrayIcon>& Icons() {
    static auto* icons = new std::vector<TrayIcon>();
    return *icons;
}

TrayIcon* FindLocked(HWND owner, UINT id) {
    for (TrayIcon& t : Icons())
        if (t.owner == owner && t.id == id)
            return &t;
    return nullptr;
}

TrayIcon* ByWindowLocked(HWND window) {
    for (TrayIcon& t : Icons())
        if (t.window == window || t.balloon == window)
            return &t;
    return nullptr;
}

std::u16string Bounded(const char16_t* text, size_t units) {
    size_t n = 0;
    while (n + 1 < units && text[n] != 0)
        ++n;
    return std::u16string(text, n);
}

// The owner's callback in the icon's version's form.
void Notify(HWND window, UINT event, POINT at) {
    HWND owner;
    UINT id, callback, version;
    {
        std::lock_guard<std::mutex> g(g_lock);
        TrayIcon* t = ByWindowLocked(window);
        if (t == nullptr || t->callback == 0)
            return;
        owner = t->owner;
        id = t->id;
        callback = t->callback;
        version = t->version;
    }
    if (version >= NOTIFYICON_VERSION_4)
        PostMessageW(owner, callback, MAKEWPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)),
                     MAKELPARAM(static_cast<WORD>(event), static_cast<WORD>(id)));
    else
        PostMessageW(owner, callback, id, event);
}

int Clamped(int v, int lo, int hi) {
    return std::max(lo, std::min(v, hi));
}

// Where a window of that size stands beside the icon: above it when the icon sits in the lower
// half of its monitor, else below, its right edge at the icon's, inside the monitor's work area.
POINT BesideIcon(const RECT& icon, int cx, int cy, int gap) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromRect(&icon, MONITOR_DEFAULTTONEAREST), &mi);
    const bool above = (icon.top + icon.bottom) / 2 > (mi.rcMonitor.top + mi.rcMonitor.bottom) / 2;
    const int y = above ? icon.top - cy - gap : icon.bottom + gap;
    return POINT{Clamped(icon.right - cx, mi.rcWork.left, mi.rcWork.right - cx),
                 Clamped(y, mi.rcWork.top, mi.rcWork.bottom - cy)};
}

constexpr int kTipGap = 2;

TOOLINFOW TipTool(HWND icon, std::u16string& text) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    ti.hwnd = icon;
    ti.uId = 1;
    ti.lpszText = text.data();
    return ti;
}

// Sizes and places the shown or showing tip beside the icon, then shows it.
void PlaceTip(HWND icon, HWND tipWindow, std::u16string text) {
    RECT ir;
    GetWindowRect(icon, &ir);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromRect(&ir, MONITOR_DEFAULTTONEAREST), &mi);
    TOOLINFOW ti = TipTool(icon, text);
    SendMessageW(tipWindow, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    // Each line of the tip on a line of its own, as wide as the work area lets it be.
    SendMessageW(tipWindow, TTM_SETMAXTIPWIDTH, 0, mi.rcWork.right - mi.rcWork.left - 2 * kTipGap);
    const LRESULT size = SendMessageW(tipWindow, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&ti));
    const POINT at = BesideIcon(ir, LOWORD(size), HIWORD(size), kTipGap);
    SendMessageW(tipWindow, TTM_TRACKPOSITION, 0,
                 MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
    SendMessageW(tipWindow, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
}

void ShowTip(HWND icon) {
    std::u16string tip;
    HWND tipWindow;
    {
        std::lock_guard<std::mutex> g(g_lock);
        TrayIcon* t = ByWindowLocked(icon);
        if (t == nullptr || t->window != icon || t->tip.empty() || t->tipSpent)
            return;
        tip = t->tip;
        tipWindow = t->tipWindow;
    }
    if (tipWindow == nullptr) {
        tipWindow = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, TOOLTIPS_CLASSW, nullptr,
                                    WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, icon, nullptr,
                                    nullptr, nullptr);
        if (tipWindow == nullptr)
            return;
        TOOLINFOW ti = TipTool(icon, tip);
        SendMessageW(tipWindow, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        bool kept = false;
        {
            std::lock_guard<std::mutex> g(g_lock);
            if (TrayIcon* t = ByWindowLocked(icon); t != nullptr && t->window == icon) {
                t->tipWindow = tipWindow;
                kept = true;
            }
        }
        if (!kept) {
            DestroyWindow(tipWindow);
            return;
        }
    }
    PlaceTip(icon, tipWindow, tip);
}

void HideTip(HWND icon, bool spent) {
    HWND tipWindow = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (TrayIcon* t = ByWindowLocked(icon); t != nullptr && t->window == icon) {
            tipWindow = t->tipWindow;
            t->tipSpent = spent;
        }
    }
    if (tipWindow == nullptr)
        return;
    std::u16string none;
    TOOLINFOW ti = TipTool(icon, none);
    SendMessageW(tipWindow, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
}

// The pointer's rest (the tip's delay) and its leave, tracked from its first move on the icon.
// Whether the pointer is still the one that came before is asked of the queue, never kept here:
// a leave that never reached the icon (taken from the queue by another loop, or ended with the
// queue's tracking for another window) would otherwise leave the icon believing it is tracked,
// and no rest would show the tip again. The queue tracking no leave for the icon means the
// pointer came anew, so a press's "no tip until the pointer has left" is over too.
void TrackPointer(HWND icon) {
    TRACKMOUSEEVENT now{};
    now.cbSize = sizeof now;
    now.dwFlags = TME_QUERY;
    TrackMouseEvent(&now);
    const bool leaveTracked = now.hwndTrack == icon && (now.dwFlags & TME_LEAVE) != 0;
    const bool restTracked = leaveTracked && (now.dwFlags & TME_HOVER) != 0;
    HWND tipWindow = nullptr;
    bool spent = false;
    {
        std::lock_guard<std::mutex> g(g_lock);
        TrayIcon* t = ByWindowLocked(icon);
        if (t == nullptr || t->window != icon)
            return;
        if (!leaveTracked)
            t->tipSpent = false;
        spent = t->tipSpent;
        tipWindow = t->tipWindow;
    }
    // Tracked to its end already: the rest is still to come, or it came and the tip shows (or a
    // press took it away for this stay).
    if (leaveTracked && (restTracked || spent || (tipWindow != nullptr && IsWindowVisible(tipWindow))))
        return;
    TRACKMOUSEEVENT tme{};
    tme.cbSize = sizeof tme;
    tme.dwFlags = TME_HOVER | TME_LEAVE;
    tme.hwndTrack = icon;
    tme.dwHoverTime = GetDoubleClickTime();
    TrackMouseEvent(&tme);
}

LRESULT IconProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_WINDOWPOSCHANGED: {
        // A move once docked is the tray host's placing (the dock itself places it at once where
        // the host says so on the request).
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
        if (pos != nullptr && (pos->flags & SWP_NOMOVE) == 0) {
            std::lock_guard<std::mutex> g(g_lock);
            if (TrayIcon* t = ByWindowLocked(h); t != nullptr && t->window == h && t->docked)
                t->placed = true;
        }
        return DefWindowProcW(h, m, wp, lp);
    }
    case WM_MOUSEHOVER:
        ShowTip(h);
        return 0;
    case WM_MOUSELEAVE:
        HideTip(h, false);
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: {
        POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ClientToScreen(h, &at);
        if (m == WM_MOUSEMOVE)
            TrackPointer(h);
        else
            HideTip(h, true);
        Notify(h, m, at);
        UINT version = 0;
        {
            std::lock_guard<std::mutex> g(g_lock);
            if (TrayIcon* t = ByWindowLocked(h))
                version = t->version;
        }
        if (version >= NOTIFYICON_VERSION_4 && m == WM_RBUTTONUP)
            Notify(h, WM_CONTEXTMENU, at);
        if (version >= NOTIFYICON_VERSION_4 && m == WM_LBUTTONUP)
            Notify(h, NIN_SELECT, at);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT rc;
        GetClientRect(h, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        HICON icon = nullptr;
        {
            std::lock_guard<std::mutex> g(g_lock);
            if (TrayIcon* t = ByWindowLocked(h))
                icon = t->icon;
        }
        if (icon != nullptr) {
            int side = std::min<int>(rc.right, rc.bottom);
            int s = side >= 16 ? 16 * (side / 16) : side;
            DrawIconEx(dc, (rc.right - s) / 2, (rc.bottom - s) / 2, icon, s, s, 0, nullptr, DI_NORMAL);
        }
        EndPaint(h, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(h, m, wp, lp);
    }
}

void HideBalloon(HWND balloon, UINT event) {
    HWND icon = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (TrayIcon* t = ByWindowLocked(balloon)) {
            icon = t->window;
            t->balloon = nullptr;
        }
    }
    KillTimer(balloon, kBalloonTimer);
    DestroyWindow(balloon);
    if (icon != nullptr)
        Notify(icon, event, POINT{0, 0});
}

// The icon of the balloon's kind, drawn before its title.
HICON KindIcon(DWORD kind, HICON user) {
    return kind == NIIF_INFO      ? LoadIconW(nullptr, IDI_INFORMATION)
           : kind == NIIF_WARNING ? LoadIconW(nullptr, IDI_WARNING)
           : kind == NIIF_ERROR   ? LoadIconW(nullptr, IDI_ERROR)
           : kind == NIIF_USER    ? user
                                  : nullptr;
}

// The balloon draws a line of title (with its kind's icon) above the text when it has either.
bool HasBalloonHeader(const TrayIcon& t) {
    DWORD kind = t.balloonFlags & 0x0F;
    return !t.balloonTitle.empty() || kind == NIIF_INFO || kind == NIIF_WARNING || kind == NIIF_ERROR ||
           (kind == NIIF_USER && (t.balloonIcon != nullptr || t.icon != nullptr));
}

LRESULT BalloonProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_LBUTTONUP:
        HideBalloon(h, NIN_BALLOONUSERCLICK);
        return 0;
    case WM_TIMER:
        if (wp == kBalloonTimer)
            HideBalloon(h, NIN_BALLOONTIMEOUT);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT rc;
        GetClientRect(h, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_INFOBK));
        std::u16string title, text;
        DWORD kind = NIIF_NONE;
        HICON user = nullptr;
        {
            std::lock_guard<std::mutex> g(g_lock);
            if (TrayIcon* t = ByWindowLocked(h)) {
                title = t->balloonTitle;
                text = t->balloonText;
                kind = t->balloonFlags & 0x0F;
                user = t->balloonIcon != nullptr ? t->balloonIcon : t->icon;
            }
        }
        HICON icon = KindIcon(kind, user);
        int indent = 0;
        if (icon != nullptr) {
            DrawIconEx(dc, 8, 6, icon, 16, 16, 0, nullptr, DI_NORMAL);
            indent = 20;
        }
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
        RECT r{8, 6, rc.right - 8, rc.bottom - 6};
        if (!title.empty() || icon != nullptr) {
            RECT tr = r;
            tr.left += indent;
            DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &tr,
                      DT_SINGLELINE | DT_END_ELLIPSIS);
            r.top += 18;
        }
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_WORDBREAK);
        SelectObject(dc, old);
        EndPaint(h, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(h, m, wp, lp);
    }
}

void RegisterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW icon{sizeof icon, CS_DBLCLKS, &IconProc,         0,      0, nullptr, nullptr, nullptr,
                         nullptr,     nullptr,    kNerTrayIconClass, nullptr};
        RegisterClassExW(&icon);
        WNDCLASSEXW balloon{sizeof balloon, 0,       &BalloonProc,  0,      0, nullptr, nullptr, nullptr,
                            nullptr,        nullptr, kBalloonClass, nullptr};
        RegisterClassExW(&balloon);
    });
}

NerSurfaceId SurfaceOf(HWND h) {
    UserLock lock;
    Window* w = WindowOf(h);
    return w != nullptr ? w->surface : 0;
}

// Docks the icon's window; false when no tray takes it.
bool Dock(HWND window) {
    NerSurfaceId surface = SurfaceOf(window);
    INerGuiBackend* backend = NerGuiGetBackend();
    if (surface == 0 || backend == nullptr || !backend->HasSystemTray())
        return false;
    if (!NerGuiIsUiThread()) {
        BackendCall([surface](INerGuiBackend& b) {
            RECT placed{};
            b.DockTrayIcon(surface, placed);
        });
        return true;
    }
    RECT placed{};
    if (!backend->DockTrayIcon(surface, placed))
        return false;
    if (placed.right > placed.left && placed.bottom > placed.top)
        SetWindowPos(window, HWND_TOPMOST, placed.left, placed.top, placed.right - placed.left,
                     placed.bottom - placed.top, SWP_NOACTIVATE);
    return true;
}

// The balloon's popup, above the icon when the icon sits in the lower half of its monitor,
// else below it, kept inside the monitor's work area. Its text is measured in the client area
// it is painted in, inside the border.
void ShowBalloon(HWND icon, const std::u16string& title, const std::u16string& text, bool header,
                 UINT timeoutMs) {
    RECT ir;
    GetWindowRect(icon, &ir);
    constexpr DWORD style = WS_POPUP | WS_BORDER;
    constexpr DWORD exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT measure{0, 0, kBalloonWidth - (frame.right - frame.left) - 16, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measure, DT_WORDBREAK | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    int height = (measure.bottom - measure.top) + 12 + (header ? 18 : 0) + (frame.bottom - frame.top);
    const POINT at = BesideIcon(ir, kBalloonWidth, height, 4);
    HWND balloon = CreateWindowExW(exStyle, kBalloonClass, title.c_str(), style, at.x, at.y, kBalloonWidth,
                                   height, nullptr, nullptr, nullptr, nullptr);
    if (balloon == nullptr)
        return;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (TrayIcon& t : Icons())
            if (t.window == icon) {
                t.balloon = balloon;
                t.balloonTitle = title;
                t.balloonText = text;
            }
    }
    SetTimer(balloon, kBalloonTimer, std::clamp(timeoutMs, kBalloonMinMs, kBalloonMaxMs), nullptr);
    ShowWindow(balloon, SW_SHOWNOACTIVATE);
    Notify(icon, NIN_BALLOONSHOW, POINT{0, 0});
}

// Applies the record's parts its flags name to the icon; the balloon after the lock.
void Apply(const NOTIFYICONDATAW& d, TrayIcon& t, bool& balloon, bool& hideBalloon) {
    if (d.uFlags & NIF_MESSAGE)
        t.callback = d.uCallbackMessage;
    if (d.uFlags & NIF_ICON)
        t.icon = d.hIcon;
    if (d.uFlags & NIF_TIP)
        t.tip = Bounded(d.szTip, 128);
    if (d.uFlags & NIF_INFO) {
        std::u16string text = Bounded(d.szInfo, 256);
        balloon = !text.empty();
        hideBalloon = text.empty() && t.balloon != nullptr;
        t.balloonText = text;
        t.balloonTitle = Bounded(d.szInfoTitle, 64);
        t.balloonFlags = d.dwInfoFlags;
        t.balloonIcon = d.hBalloonIcon;
    }
}

BOOL Add(const NOTIFYICONDATAW& d) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (FindLocked(d.hWnd, d.uID) != nullptr) {
            NerSetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
    }
    INerGuiBackend* backend = NerGuiGetBackend();
    if (backend == nullptr || !backend->HasSystemTray()) {
        NerSetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    RegisterClasses();
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kNerTrayIconClass, u"", WS_POPUP, 0, 0,
                                  kIconSide, kIconSide, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr)
        return FALSE;
    TrayIcon t;
    t.owner = d.hWnd;
    t.id = d.uID;
    t.window = window;
    t.docked = true;
    bool balloon = false, hide = false;
    Apply(d, t, balloon, hide);
    std::u16string tip = t.tip;
    {
        std::lock_guard<std::mutex> g(g_lock);
        Icons().push_back(t);
    }
    SetWindowTextW(window, tip.c_str());
    if (!Dock(window)) {
        {
            std::lock_guard<std::mutex> g(g_lock);
            auto& v = Icons();
            v.erase(std::remove_if(v.begin(), v.end(), [&](const TrayIcon& x) { return x.window == window; }),
                    v.end());
        }
        DestroyWindow(window);
        NerSetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    if (!((d.uFlags & NIF_STATE) && (d.dwStateMask & NIS_HIDDEN) && (d.dwState & NIS_HIDDEN)))
        ShowWindow(window, SW_SHOWNOACTIVATE);
    if (balloon)
        ShowBalloon(window, t.balloonTitle, t.balloonText, HasBalloonHeader(t), d.uTimeout);
    return TRUE;
}

BOOL Modify(const NOTIFYICONDATAW& d) {
    HWND window, oldBalloon;
    bool balloon = false, hide = false, header = false;
    std::u16string tip, title, text;
    {
        std::lock_guard<std::mutex> g(g_lock);
        TrayIcon* t = FindLocked(d.hWnd, d.uID);
        if (t == nullptr) {
            NerSetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        oldBalloon = t->balloon;
        Apply(d, *t, balloon, hide);
        window = t->window;
        tip = t->tip;
        title = t->balloonTitle;
        text = t->balloonText;
        header = HasBalloonHeader(*t);
    }
    if (d.uFlags & NIF_TIP) {
        SetWindowTextW(window, tip.c_str());
        // A tip that shows takes the new text, and a new size beside the icon.
        HWND tipWindow;
        {
            std::lock_guard<std::mutex> g(g_lock);
            TrayIcon* t = FindLocked(d.hWnd, d.uID);
            tipWindow = t != nullptr ? t->tipWindow : nullptr;
        }
        if (tipWindow != nullptr && IsWindowVisible(tipWindow)) {
            if (tip.empty())
                HideTip(window, false);
            else
                PlaceTip(window, tipWindow, tip);
        }
    }
    if (d.uFlags & NIF_ICON)
        InvalidateRect(window, nullptr, TRUE);
    if (d.uFlags & NIF_STATE && (d.dwStateMask & NIS_HIDDEN))
        ShowWindow(window, (d.dwState & NIS_HIDDEN) ? SW_HIDE : SW_SHOWNOACTIVATE);
    if ((balloon || hide) && oldBalloon != nullptr)
        HideBalloon(oldBalloon, NIN_BALLOONHIDE);
    if (balloon)
        ShowBalloon(window, title, text, header, d.uTimeout);
    return TRUE;
}

BOOL Delete(const NOTIFYICONDATAW& d) {
    TrayIcon t;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto& v = Icons();
        auto it = std::find_if(v.begin(), v.end(),
                               [&](const TrayIcon& x) { return x.owner == d.hWnd && x.id == d.uID; });
        if (it == v.end()) {
            NerSetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        t = *it;
        v.erase(it);
    }
    if (t.balloon != nullptr)
        DestroyWindow(t.balloon);
    if (t.tipWindow != nullptr)
        DestroyWindow(t.tipWindow);
    DestroyWindow(t.window);
    return TRUE;
}

// The edge of the monitor the panel with the icon lies along: the side of the work area the icon
// lies beyond, where the window manager left the panel out of the work area; else the nearest
// edge, a top or bottom one unless a side is nearer by more than the icon's height (a panel in
// a corner is a horizontal one far more often).
UINT EdgeOfIcon(const RECT& icon, const RECT& m, const RECT& w) {
    const int cx = (icon.left + icon.right) / 2, cy = (icon.top + icon.bottom) / 2;
    if (cy >= w.bottom)
        return ABE_BOTTOM;
    if (cy < w.top)
        return ABE_TOP;
    if (cx < w.left)
        return ABE_LEFT;
    if (cx >= w.right)
        return ABE_RIGHT;
    const int vertical = std::min(cy - m.top, m.bottom - cy);
    const int horizontal = std::min(cx - m.left, m.right - cx);
    if (horizontal + (icon.bottom - icon.top) < vertical)
        return cx - m.left < m.right - cx ? ABE_LEFT : ABE_RIGHT;
    return cy - m.top < m.bottom - cy ? ABE_TOP : ABE_BOTTOM;
}

// The band along the monitor's edge the icon lies along, reaching over the icon, or to the work
// area's side when the work area leaves out more.
void TaskbarOfIcon(const RECT& icon, UINT& edge, RECT& bar) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromRect(&icon, MONITOR_DEFAULTTONEAREST), &mi);
    const RECT& m = mi.rcMonitor;
    const RECT& w = mi.rcWork;
    edge = EdgeOfIcon(icon, m, w);
    bar = m;
    switch (edge) {
    case ABE_LEFT:
        bar.right = std::max(icon.right, w.left);
        break;
    case ABE_TOP:
        bar.bottom = std::max(icon.bottom, w.top);
        break;
    case ABE_RIGHT:
        bar.left = std::min(icon.left, w.right);
        break;
    default:
        bar.top = std::min(icon.top, w.bottom);
        break;
    }
}

} // namespace

bool NerGuiHasSystemTray() {
    INerGuiBackend* backend = NerGuiGetBackend();
    return backend != nullptr && backend->HasSystemTray();
}

void NerTraySystemTrayChanged(bool present) {
    if (!present)
        return;
    // The programs add their icons again, as they do when the desktop's shell starts anew.
    static const UINT created = RegisterWindowMessageW(u"TaskbarCreated");
    PostMessageW(HWND_BROADCAST, created, 0, 0);
}

} // namespace NER::gui

using namespace NER::gui;

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    if (data == nullptr || data->cbSize < offsetof(NOTIFYICONDATAW, szInfo) || data->hWnd == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NOTIFYICONDATAW d{};
    std::memcpy(&d, data, std::min<size_t>(data->cbSize, sizeof d));
    switch (message) {
    case NIM_ADD:
        return Add(d);
    case NIM_MODIFY:
        return Modify(d);
    case NIM_DELETE:
        return Delete(d);
    case NIM_SETVERSION: {
        std::lock_guard<std::mutex> g(g_lock);
        TrayIcon* t = FindLocked(d.hWnd, d.uID);
        if (t == nullptr || d.uVersion > NOTIFYICON_VERSION_4) {
            NerSetLastError(t == nullptr ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        t->version = d.uVersion;
        return TRUE;
    }
    case NIM_SETFOCUS: {
        std::lock_guard<std::mutex> g(g_lock);
        return FindLocked(d.hWnd, d.uID) != nullptr ? TRUE : FALSE;
    }
    default:
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data) {
    if (data == nullptr || data->cbSize < sizeof(APPBARDATA) || message != ABM_GETTASKBARPOS) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (const TrayIcon& t : Icons())
            if (t.placed) {
                window = t.window;
                break;
            }
    }
    RECT icon{};
    if (window == nullptr || !GetWindowRect(window, &icon)) {
        NerSetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    TaskbarOfIcon(icon, data->uEdge, data->rc);
    return TRUE;
}
