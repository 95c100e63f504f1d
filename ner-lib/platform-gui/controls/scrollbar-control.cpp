// The "ScrollBar" control (scrollbar.h): a bar filling its client area, SBS_VERT or SBS_HORZ,
// with its values in its own record (SB_CTL), sending its requests to its parent. A size box
// (SBS_SIZEBOX, SBS_SIZEGRIP) only paints the grip.
#include "platform-gui/api/win32.h"
#include "platform-gui/controls/scrollbar.h"

namespace NER::gui {

namespace {

bool Vertical(HWND h) {
    return (GetWindowLongPtrW(h, GWL_STYLE) & SBS_VERT) != 0;
}

void Paint(HWND h, HDC hdc) {
    RECT client{};
    GetClientRect(h, &client);
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    if (style & (SBS_SIZEBOX | SBS_SIZEGRIP)) {
        FillRect(hdc, &client, GetSysColorBrush(COLOR_3DFACE));
        if (style & SBS_SIZEGRIP)
            DrawFrameControl(hdc, &client, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
        return;
    }
    ScrollBarState s;
    UINT dpi = 96;
    {
        UserLock lock;
        Window* w = ValidWindow(h);
        if (w == nullptr)
            return;
        s = w->scrollBars[SB_CTL];
        dpi = w->dpi;
    }
    NerPaintScrollBar(hdc, NerScrollGeometryOf(client, (style & SBS_VERT) != 0, s, dpi), s,
                      IsWindowEnabled(h) != FALSE);
}

WORD KeyCode(WPARAM vk, bool& known) {
    known = true;
    switch (vk) {
    case VK_UP:
    case VK_LEFT:
        return SB_LINEUP;
    case VK_DOWN:
    case VK_RIGHT:
        return SB_LINEDOWN;
    case VK_PRIOR:
        return SB_PAGEUP;
    case VK_NEXT:
        return SB_PAGEDOWN;
    case VK_HOME:
        return SB_TOP;
    case VK_END:
        return SB_BOTTOM;
    default:
        known = false;
        return 0;
    }
}

void Notify(HWND h, WORD code) {
    HWND parent = GetParent(h);
    if (parent != nullptr)
        SendMessageW(parent, Vertical(h) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, 0),
                     reinterpret_cast<LPARAM>(h));
}

LRESULT CALLBACK_ScrollBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE: {
        // A control starts with an empty range, unlike a window's bars.
        UserLock lock;
        if (Window* w = ValidWindow(h)) {
            w->scrollBars[SB_CTL] = ScrollBarState{};
            w->scrollBars[SB_CTL].max = 0;
        }
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        if (hdc != nullptr) {
            Paint(h, hdc);
            EndPaint(h, &ps);
        }
        return 0;
    }
    case WM_PRINTCLIENT:
        Paint(h, reinterpret_cast<HDC>(wp));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ClientToScreen(h, &pt);
        if (GetWindowLongPtrW(h, GWL_STYLE) & WS_TABSTOP)
            SetFocus(h);
        NerTrackScrollBar(h, SB_CTL, pt);
        return 0;
    }
    case WM_KEYDOWN: {
        bool known;
        WORD code = KeyCode(wp, known);
        if (known)
            Notify(h, code);
        return 0;
    }
    case WM_KEYUP: {
        bool known;
        KeyCode(wp, known);
        if (known)
            Notify(h, SB_ENDSCROLL);
        return 0;
    }
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_ENABLE:
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case SBM_SETSCROLLINFO: {
        auto* si = reinterpret_cast<const SCROLLINFO*>(lp);
        return si == nullptr ? 0 : NerSetScrollInfoDirect(h, SB_CTL, *si, wp != 0);
    }
    case SBM_GETSCROLLINFO: {
        auto* si = reinterpret_cast<SCROLLINFO*>(lp);
        return si != nullptr && NerGetScrollInfoDirect(h, SB_CTL, *si);
    }
    case SBM_GETSCROLLBARINFO: {
        auto* info = reinterpret_cast<SCROLLBARINFO*>(lp);
        return info != nullptr && NerGetScrollBarInfoDirect(h, SB_CTL, *info);
    }
    case SBM_SETPOS: {
        SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
        NerGetScrollInfoDirect(h, SB_CTL, si);
        int previous = si.nPos;
        si.nPos = static_cast<int>(wp);
        NerSetScrollInfoDirect(h, SB_CTL, si, lp != 0);
        return previous;
    }
    case SBM_GETPOS: {
        SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
        NerGetScrollInfoDirect(h, SB_CTL, si);
        return si.nPos;
    }
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
        SCROLLINFO si{sizeof si, SIF_RANGE, static_cast<int>(wp), static_cast<int>(lp), 0, 0, 0};
        NerSetScrollInfoDirect(h, SB_CTL, si, msg == SBM_SETRANGEREDRAW);
        return GetScrollPos(h, SB_CTL);
    }
    case SBM_GETRANGE: {
        SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
        NerGetScrollInfoDirect(h, SB_CTL, si);
        if (auto* lo = reinterpret_cast<int*>(wp))
            *lo = si.nMin;
        if (auto* hi = reinterpret_cast<int*>(lp))
            *hi = si.nMax;
        return 0;
    }
    case SBM_ENABLE_ARROWS:
        return NerEnableScrollBarDirect(h, SB_CTL, static_cast<UINT>(wp));
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

} // namespace

void RegisterScrollBarClassLocked() {
    if (FindClassLocked(u"ScrollBar") != nullptr)
        return;
    WNDCLASSEXW wc{sizeof wc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS,
                   CALLBACK_ScrollBarProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   u"ScrollBar",
                   nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
