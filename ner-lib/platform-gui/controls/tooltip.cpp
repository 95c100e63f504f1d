// The tooltip control (tooltip.h has its behaviour).
#include "platform-gui/controls/tooltip.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

constexpr int kPadX = 3;
constexpr int kPadY = 1;

struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE hinst = nullptr;
    std::u16string text;
    bool callback = false;
    UINT resource = 0; // a string resource's id, 0 for none
    LPARAM lParam = 0;
};

struct Tip {
    std::vector<Tool> tools;
    bool active = true;
    int maxWidth = -1;
    int shown = -1; // the index of the tool showing, -1 for none
    POINT track{};
    std::u16string text;           // what shows
    UINT delays[4] = {0, 0, 0, 0}; // by TTDT_*, 0 for the default
    int hover = -1;                // the tool under the relayed pointer, -1 for none
    bool showPending = false;      // the initial delay runs for the hovered tool
    bool spent = false;            // the hovered tool's tip popped by itself or by a click
    bool toolActive = false;       // the shown tool's top-level was the active window then
};

// The timers of relayed showing, on the tip's own window.
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
constexpr UINT_PTR kLeaveTimer = 3; // while shown: has the pointer left without a relayed move?
constexpr UINT kLeaveCheckMs = 100;
constexpr UINT_PTR kWatchTimer = 4; // while shown: may the tool still show a tip?
constexpr UINT kWatchMs = 100;

// The tips by window. A window the layer frees without messages (at the end of its thread)
// leaves its record here until a new window gets the same handle, which replaces it.
std::mutex g_tipsLock;
std::map<HWND, std::unique_ptr<Tip>>& Tips() {
    static auto* tips = new std::map<HWND, std::unique_ptr<Tip>>;
    return *tips;
}

Tip* TipOf(HWND hwnd) {
    std::lock_guard<std::mutex> g(g_tipsLock);
    auto it = Tips().find(hwnd);
    return it == Tips().end() ? nullptr : it->second.get();
}

HFONT TipFont() {
    static HFONT font = [] {
        NONCLIENTMETRICSW ncm{};
        ncm.cbSize = sizeof ncm;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
        return CreateFontIndirectW(&ncm.lfStatusFont);
    }();
    return font;
}

bool InfoOk(LPARAM lp) {
    auto* ti = reinterpret_cast<const TOOLINFOW*>(lp);
    return ti != nullptr && ti->cbSize >= offsetof(TOOLINFOW, lParam) && ti->cbSize <= sizeof(TOOLINFOW);
}

int FindTool(const Tip& tip, const TOOLINFOW& ti) {
    for (size_t i = 0; i < tip.tools.size(); ++i)
        if (tip.tools[i].hwnd == ti.hwnd && tip.tools[i].id == ti.uId)
            return static_cast<int>(i);
    return -1;
}

void SetToolText(Tool& t, HINSTANCE hinst, LPWSTR text) {
    t.callback = text == LPSTR_TEXTCALLBACKW;
    t.resource = 0;
    t.text.clear();
    if (t.callback)
        return;
    if (text != nullptr && IS_INTRESOURCE(text)) {
        t.resource = static_cast<UINT>(reinterpret_cast<uintptr_t>(text));
        t.hinst = hinst;
    } else if (text != nullptr) {
        t.text = text;
    }
}

std::u16string StringResource(HINSTANCE hinst, UINT id) {
    const char16_t* p = nullptr;
    int n = LoadStringW(hinst, id, reinterpret_cast<LPWSTR>(&p), 0);
    return n > 0 && p != nullptr ? std::u16string(p, static_cast<size_t>(n)) : std::u16string();
}

LRESULT NotifyTool(HWND tipWnd, const Tool& t, UINT code) {
    NMHDR h{tipWnd, t.id, code};
    return SendMessageW(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&h));
}

// The tool's text now: its own, its resource, or what its window answers.
std::u16string TextOf(HWND tipWnd, Tip& tip, size_t index) {
    Tool t = tip.tools[index];
    if (!t.callback)
        return t.resource != 0 ? StringResource(t.hinst, t.resource) : t.text;
    NMTTDISPINFOW di{};
    di.hdr = NMHDR{tipWnd, t.id, TTN_GETDISPINFOW};
    di.hinst = t.hinst;
    di.uFlags = t.flags;
    di.lParam = t.lParam;
    SendMessageW(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&di));
    di.szText[79] = 0;
    std::u16string text;
    if (di.lpszText != nullptr && di.lpszText != LPSTR_TEXTCALLBACKW && IS_INTRESOURCE(di.lpszText))
        text = StringResource(di.hinst, static_cast<UINT>(reinterpret_cast<uintptr_t>(di.lpszText)));
    else if (di.lpszText != nullptr && di.lpszText != LPSTR_TEXTCALLBACKW && di.lpszText != di.szText)
        text = di.lpszText;
    else
        text = di.szText;
    // The tooltip may be gone or its tools changed while its owner answered.
    Tip* now = TipOf(tipWnd);
    if (now == &tip && index < tip.tools.size() && (di.uFlags & TTF_DI_SETITEM)) {
        tip.tools[index].callback = false;
        tip.tools[index].text = text;
    }
    return text;
}

UINT TextFormat(HWND hwnd, const Tip& tip) {
    UINT f = tip.maxWidth >= 0 ? DT_WORDBREAK : DT_SINGLELINE;
    if (GetWindowLongW(hwnd, GWL_STYLE) & TTS_NOPREFIX)
        f |= DT_NOPREFIX;
    return f;
}

SIZE Measure(HWND hwnd, const Tip& tip, const std::u16string& all) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(TipFont()));
    std::u16string text = tip.maxWidth >= 0 ? all : all.substr(0, all.find_first_of(u"\r\n"));
    RECT r{0, 0, tip.maxWidth >= 0 ? std::max(tip.maxWidth - 2 * kPadX - 2, 1) : 0, 0};
    if (!text.empty())
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, TextFormat(hwnd, tip) | DT_CALCRECT);
    else
        r.bottom = 0;
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    int h = std::max(static_cast<int>(r.bottom - r.top), static_cast<int>(tm.tmHeight));
    return SIZE{r.right - r.left + 2 * kPadX + 2, h + 2 * kPadY + 2};
}

// Shows, moves or resizes the tip for its tool at the tracked point.
void Place(HWND hwnd, Tip& tip) {
    if (tip.shown < 0)
        return;
    SIZE s = Measure(hwnd, tip, tip.text);
    POINT p = tip.track;
    if (!(tip.tools[static_cast<size_t>(tip.shown)].flags & TTF_ABSOLUTE)) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        GetMonitorInfoW(MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST), &mi);
        p.x = std::max(static_cast<int>(mi.rcMonitor.left),
                       std::min(p.x, static_cast<int>(mi.rcMonitor.right - s.cx)));
        p.y = std::max(static_cast<int>(mi.rcMonitor.top),
                       std::min(p.y, static_cast<int>(mi.rcMonitor.bottom - s.cy)));
    }
    SetWindowPos(hwnd, HWND_TOPMOST, p.x, p.y, s.cx, s.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void Hide(HWND hwnd, Tip& tip) {
    if (tip.shown < 0)
        return;
    KillTimer(hwnd, kLeaveTimer);
    KillTimer(hwnd, kWatchTimer);
    Tool t = tip.tools[static_cast<size_t>(tip.shown)];
    tip.shown = -1;
    ShowWindow(hwnd, SW_HIDE);
    NotifyTool(hwnd, t, TTN_POP);
}

HWND ToolWindow(const Tool& t) {
    return t.flags & TTF_IDISHWND ? reinterpret_cast<HWND>(t.id) : t.hwnd;
}

bool Overlap(const RECT& a, const RECT& b) {
    RECT both;
    return IntersectRect(&both, &a, &b) != FALSE;
}

// Whether a shown top-level window other than a tip lies above the tool's top-level over the
// rectangle (screen coordinates): there the tip would stand for a tool nobody sees.
bool CoveredAt(HWND hwnd, HWND root, const RECT& r) {
    for (HWND above = GetWindow(root, GW_HWNDPREV); above != nullptr; above = GetWindow(above, GW_HWNDPREV)) {
        if (above == hwnd || !IsWindowVisible(above))
            continue;
        char16_t cls[32] = {};
        GetClassNameW(above, cls, 32);
        if (std::u16string(cls) == TOOLTIPS_CLASSW)
            continue;
        RECT wr;
        if (GetWindowRect(above, &wr) && Overlap(wr, r))
            return true;
    }
    return false;
}

// Whether the tool may keep or get a tip: not while its window is disabled (a modal dialog took
// it), nor with another window over the pointer, which stands on the tool a relayed tip shows
// for and on the part of its window a tracking tip's program shows it for. A shown tip also goes
// when its top-level, active as it showed, is active no more, and when a window comes over it.
bool ToolMayShow(HWND hwnd, const Tip& tip, const Tool& t, bool shown) {
    HWND window = ToolWindow(t);
    HWND root = GetAncestor(window, GA_ROOT);
    if (!IsWindow(window) || !IsWindowEnabled(window) || !IsWindowEnabled(root))
        return false;
    if (shown && tip.toolActive && GetForegroundWindow() != root)
        return false;
    POINT pt{};
    GetCursorPos(&pt);
    if (CoveredAt(hwnd, root, RECT{pt.x, pt.y, pt.x + 1, pt.y + 1}))
        return false;
    RECT own;
    return !(shown && GetWindowRect(hwnd, &own) && CoveredAt(hwnd, root, own));
}

// Shows the tool's tip; a tool whose text is empty now shows none, as the platform's tips do,
// and hides the one it showed.
void Show(HWND hwnd, Tip& tip, int index) {
    if (!tip.active)
        return;
    if (!ToolMayShow(hwnd, tip, tip.tools[static_cast<size_t>(index)], false)) {
        Hide(hwnd, tip);
        return;
    }
    if (tip.shown >= 0 && tip.shown != index)
        Hide(hwnd, tip);
    std::u16string text = TextOf(hwnd, tip, static_cast<size_t>(index));
    if (TipOf(hwnd) != &tip || static_cast<size_t>(index) >= tip.tools.size())
        return;
    if (text.empty()) {
        if (tip.shown == index)
            Hide(hwnd, tip);
        return;
    }
    tip.text = text;
    bool was = tip.shown == index;
    tip.shown = index;
    if (!was) {
        tip.toolActive =
            GetForegroundWindow() == GetAncestor(ToolWindow(tip.tools[static_cast<size_t>(index)]), GA_ROOT);
        SetTimer(hwnd, kWatchTimer, kWatchMs, nullptr);
    }
    if (!was && NotifyTool(hwnd, tip.tools[static_cast<size_t>(index)], TTN_SHOW) != 0) {
        // The tool placed the tip itself.
        ShowWindow(hwnd, SW_SHOWNOACTIVATE);
        return;
    }
    Place(hwnd, tip);
}

UINT Delay(const Tip& tip, WPARAM which) {
    UINT base = tip.delays[TTDT_INITIAL] != 0 ? tip.delays[TTDT_INITIAL] : GetDoubleClickTime();
    if (which < 4 && which != TTDT_AUTOMATIC && tip.delays[which] != 0)
        return tip.delays[which];
    switch (which) {
    case TTDT_AUTOPOP:
        return base * 10;
    case TTDT_RESHOW:
        return base / 5;
    default:
        return base;
    }
}

void CancelPending(HWND hwnd, Tip& tip) {
    if (tip.showPending)
        KillTimer(hwnd, kShowTimer);
    tip.showPending = false;
    KillTimer(hwnd, kPopTimer);
}

// The tool a relayed mouse message is over: its window's, by rectangle in client coordinates or
// as the whole window for TTF_IDISHWND.
int ToolAt(const Tip& tip, const MSG& m) {
    POINT pt{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
    for (size_t i = 0; i < tip.tools.size(); ++i) {
        const Tool& t = tip.tools[i];
        if (t.flags & TTF_TRACK)
            continue;
        if (t.flags & TTF_IDISHWND ? reinterpret_cast<HWND>(t.id) == m.hwnd
                                   : t.hwnd == m.hwnd && PtInRect(&t.rect, pt))
            return static_cast<int>(i);
    }
    return -1;
}

void Relay(HWND hwnd, Tip& tip, const MSG& m) {
    switch (m.message) {
    case WM_MOUSEMOVE: {
        int at = tip.active ? ToolAt(tip, m) : -1;
        if (at != tip.hover) {
            CancelPending(hwnd, tip);
            Hide(hwnd, tip);
            tip.hover = at;
            tip.spent = false;
        }
        if (at >= 0 && tip.shown != at && !tip.showPending && !tip.spent) {
            tip.showPending = true;
            SetTimer(hwnd, kShowTimer, Delay(tip, TTDT_INITIAL), nullptr);
        }
        return;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        CancelPending(hwnd, tip);
        Hide(hwnd, tip);
        tip.spent = tip.hover >= 0;
        return;
    default:
        return;
    }
}

// Whether the pointer is still over the relayed tool: a window that relays no more moves (the
// pointer went to another window) must not keep or get a tip.
bool PointerOver(const Tip& tip, int index) {
    if (index < 0 || static_cast<size_t>(index) >= tip.tools.size())
        return false;
    const Tool& t = tip.tools[static_cast<size_t>(index)];
    POINT pt{};
    GetCursorPos(&pt);
    HWND window = t.flags & TTF_IDISHWND ? reinterpret_cast<HWND>(t.id) : t.hwnd;
    HWND under = WindowFromPoint(pt);
    if (under != window && !IsChild(window, under))
        return false;
    if (t.flags & TTF_IDISHWND)
        return true;
    ScreenToClient(window, &pt);
    return PtInRect(&t.rect, pt) != FALSE;
}

void OnTimer(HWND hwnd, Tip& tip, UINT_PTR id) {
    if (id == kWatchTimer) {
        if (tip.shown >= 0 && !ToolMayShow(hwnd, tip, tip.tools[static_cast<size_t>(tip.shown)], true)) {
            CancelPending(hwnd, tip);
            Hide(hwnd, tip);
            tip.spent = tip.hover >= 0;
        }
        return;
    }
    if (id == kLeaveTimer) {
        if (tip.shown < 0 || !PointerOver(tip, tip.shown)) {
            CancelPending(hwnd, tip);
            Hide(hwnd, tip);
            tip.hover = -1;
        }
        return;
    }
    KillTimer(hwnd, id);
    if (id == kPopTimer) {
        Hide(hwnd, tip);
        tip.spent = tip.hover >= 0;
        return;
    }
    if (id != kShowTimer || !tip.showPending)
        return;
    tip.showPending = false;
    if (!PointerOver(tip, tip.hover)) {
        tip.hover = -1;
        return;
    }
    // Below the pointer, clear of the cursor's picture.
    GetCursorPos(&tip.track);
    tip.track.y += GetSystemMetrics(SM_CYCURSOR) / 2 + 4;
    Show(hwnd, tip, tip.hover);
    if (TipOf(hwnd) == &tip && tip.shown >= 0) {
        SetTimer(hwnd, kPopTimer, Delay(tip, TTDT_AUTOPOP), nullptr);
        SetTimer(hwnd, kLeaveTimer, kLeaveCheckMs, nullptr);
    }
}

void Paint(HWND hwnd, Tip& tip) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (hdc == nullptr)
        return;
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(hdc, &r, GetSysColorBrush(COLOR_INFOBK));
    FrameRect(hdc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    HGDIOBJ old = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(TipFont()));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_INFOTEXT));
    RECT t{r.left + 1 + kPadX, r.top + 1 + kPadY, r.right - 1 - kPadX, r.bottom - 1 - kPadY};
    std::u16string text = tip.maxWidth >= 0 ? tip.text : tip.text.substr(0, tip.text.find_first_of(u"\r\n"));
    if (!text.empty())
        DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &t, TextFormat(hwnd, tip));
    SelectObject(hdc, old);
    EndPaint(hwnd, &ps);
}

LRESULT OnMessage(HWND hwnd, Tip& tip, UINT msg, WPARAM wp, LPARAM lp) {
    auto* ti = reinterpret_cast<TOOLINFOW*>(lp);
    switch (msg) {
    case TTM_ADDTOOLW: {
        if (!InfoOk(lp))
            return FALSE;
        Tool t;
        t.flags = ti->uFlags;
        t.hwnd = ti->hwnd;
        t.id = ti->uId;
        t.rect = ti->rect;
        t.hinst = ti->hinst;
        if (ti->cbSize >= offsetof(TOOLINFOW, lpReserved))
            t.lParam = ti->lParam;
        SetToolText(t, ti->hinst, ti->lpszText);
        if (FindTool(tip, *ti) >= 0)
            return FALSE;
        tip.tools.push_back(t);
        return TRUE;
    }
    case TTM_DELTOOLW: {
        int i = InfoOk(lp) ? FindTool(tip, *ti) : -1;
        if (i < 0)
            return 0;
        if (tip.shown == i)
            Hide(hwnd, tip);
        if (tip.shown > i)
            --tip.shown;
        if (tip.hover == i) {
            CancelPending(hwnd, tip);
            tip.hover = -1;
        } else if (tip.hover > i) {
            --tip.hover;
        }
        tip.tools.erase(tip.tools.begin() + i);
        return 0;
    }
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(tip.tools.size());
    case TTM_NEWTOOLRECTW: {
        int i = InfoOk(lp) ? FindTool(tip, *ti) : -1;
        if (i >= 0)
            tip.tools[static_cast<size_t>(i)].rect = ti->rect;
        return 0;
    }
    case TTM_UPDATETIPTEXTW: {
        int i = InfoOk(lp) ? FindTool(tip, *ti) : -1;
        if (i < 0)
            return 0;
        SetToolText(tip.tools[static_cast<size_t>(i)], ti->hinst, ti->lpszText);
        if (tip.shown == i)
            Show(hwnd, tip, i);
        return 0;
    }
    case TTM_GETBUBBLESIZE: {
        int i = InfoOk(lp) ? FindTool(tip, *ti) : -1;
        if (i < 0)
            return 0;
        std::u16string text = tip.shown == i ? tip.text : TextOf(hwnd, tip, static_cast<size_t>(i));
        // The tool's owner may have taken the tooltip away while it answered.
        if (TipOf(hwnd) != &tip)
            return 0;
        SIZE s = Measure(hwnd, tip, text);
        return MAKELONG(static_cast<WORD>(s.cx), static_cast<WORD>(s.cy));
    }
    case TTM_GETTEXTW: {
        int i = InfoOk(lp) ? FindTool(tip, *ti) : -1;
        if (i < 0 || ti->lpszText == nullptr || IS_INTRESOURCE(ti->lpszText))
            return 0;
        std::u16string text = tip.shown == i ? tip.text : tip.tools[static_cast<size_t>(i)].text;
        // The buffer's size is wParam; 80 characters when it is 0, as before wParam carried it.
        size_t cap = wp != 0 ? wp : 80;
        size_t n = std::min(text.size(), cap - 1);
        std::copy_n(text.data(), n, ti->lpszText);
        ti->lpszText[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case TTM_TRACKACTIVATE: {
        int i = InfoOk(lp) ? FindTool(tip, *ti) : -1;
        if (i < 0 || !(tip.tools[static_cast<size_t>(i)].flags & TTF_TRACK))
            return 0;
        if (wp)
            Show(hwnd, tip, i);
        else if (tip.shown == i)
            Hide(hwnd, tip);
        return 0;
    }
    case TTM_TRACKPOSITION:
        tip.track = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        Place(hwnd, tip);
        return 0;
    case TTM_ACTIVATE:
        tip.active = wp != 0;
        if (!tip.active) {
            CancelPending(hwnd, tip);
            Hide(hwnd, tip);
        }
        return 0;
    case TTM_POP:
        CancelPending(hwnd, tip);
        Hide(hwnd, tip);
        tip.spent = false;
        return 0;
    case TTM_RELAYEVENT:
        if (lp != 0)
            Relay(hwnd, tip, *reinterpret_cast<const MSG*>(lp));
        return 0;
    case WM_TIMER:
        OnTimer(hwnd, tip, wp);
        return 0;
    case TTM_UPDATE:
        if (tip.shown >= 0)
            Show(hwnd, tip, tip.shown);
        return 0;
    case TTM_SETMAXTIPWIDTH: {
        int before = tip.maxWidth;
        tip.maxWidth = static_cast<int>(lp) < 0 ? -1 : static_cast<int>(lp);
        Place(hwnd, tip);
        return before;
    }
    case TTM_GETMAXTIPWIDTH:
        return tip.maxWidth;
    case TTM_GETDELAYTIME:
        return static_cast<LRESULT>(Delay(tip, wp));
    case TTM_SETDELAYTIME: {
        int ms = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lp)));
        UINT v = ms < 0 ? 0 : static_cast<UINT>(ms);
        if (wp == TTDT_AUTOMATIC) {
            tip.delays[TTDT_INITIAL] = v;
            tip.delays[TTDT_AUTOPOP] = v * 10;
            tip.delays[TTDT_RESHOW] = v / 5;
        } else if (wp < 4) {
            tip.delays[wp] = v;
        }
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_NCCREATE: {
        {
            std::lock_guard<std::mutex> g(g_tipsLock);
            Tips()[hwnd] = std::make_unique<Tip>();
        }
        // A tip is topmost and never framed, whatever it was made with.
        SetWindowLongW(hwnd, GWL_EXSTYLE,
                       GetWindowLongW(hwnd, GWL_EXSTYLE) | WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
        SetWindowLongW(hwnd, GWL_STYLE,
                       (GetWindowLongW(hwnd, GWL_STYLE) & ~(WS_CAPTION | WS_THICKFRAME)) | WS_POPUP);
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    case WM_NCDESTROY: {
        {
            std::lock_guard<std::mutex> g(g_tipsLock);
            Tips().erase(hwnd);
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    case WM_ERASEBKGND:
        return 1;
    default:
        break;
    }
    Tip* tip = TipOf(hwnd);
    if (tip == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_PAINT) {
        Paint(hwnd, *tip);
        return 0;
    }
    return OnMessage(hwnd, *tip, msg, wp, lp);
}

} // namespace

void NerRegisterTooltipClass() {
    UserLock lock;
    if (FindClassLocked(TOOLTIPS_CLASSW) != nullptr)
        return;
    WNDCLASSEXW wc{sizeof wc, CS_SAVEBITS, TooltipProc,     0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr,     TOOLTIPS_CLASSW, nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
