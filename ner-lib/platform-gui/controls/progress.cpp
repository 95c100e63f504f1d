// The "msctls_progress32" class (behaviour in progress.h).
#include "platform-gui/controls/progress.h"

#include <algorithm>

#include "platform-gui/api/win32.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

const char kStateKey = 0;
constexpr UINT_PTR kMarqueeTimer = 1;
constexpr int kMarqueeSegments = 5;

struct ProgressState {
    int low = 0;
    int high = 100;
    int pos = 0;
    int step = 10;
    COLORREF bar = CLR_DEFAULT;
    COLORREF ground = CLR_DEFAULT;
    int state = PBST_NORMAL;
    bool marquee = false;
    int marqueeAt = 0; // the block's first segment
};

ProgressState* StateOf(HWND h) {
    return NerWindowState<ProgressState>(h, &kStateKey);
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

void Redraw(HWND h) {
    InvalidateRect(h, nullptr, FALSE);
}

// Sets the position (clamped) and answers the old one.
LRESULT SetPos(HWND h, ProgressState& s, long long pos) {
    int old = s.pos;
    int now = static_cast<int>(std::clamp<long long>(pos, s.low, s.high));
    if (now != s.pos) {
        s.pos = now;
        Redraw(h);
    }
    return old;
}

LRESULT SetRange(HWND h, ProgressState& s, int low, int high) {
    if (low >= high)
        return 0;
    LRESULT old = MAKELRESULT(static_cast<WORD>(s.low), static_cast<WORD>(s.high));
    s.low = low;
    s.high = high;
    s.pos = std::clamp(s.pos, low, high);
    Redraw(h);
    return old;
}

LRESULT StepIt(HWND h, ProgressState& s) {
    long long next = static_cast<long long>(s.pos) + s.step;
    if (next > s.high)
        next = s.low + (next - s.high);
    else if (next < s.low)
        next = s.high - (s.low - next);
    return SetPos(h, s, next);
}

void Paint(HWND h, HDC hdc) {
    ProgressState* s = StateOf(h);
    if (s == nullptr)
        return;
    DWORD style = StyleOf(h);
    bool vertical = (style & PBS_VERTICAL) != 0;
    RECT rc;
    GetClientRect(h, &rc);
    HBRUSH ground = s->ground == CLR_DEFAULT ? GetSysColorBrush(COLOR_BTNFACE) : CreateSolidBrush(s->ground);
    FillRect(hdc, &rc, ground);
    if (s->ground != CLR_DEFAULT)
        DeleteObject(ground);
    RECT edge = rc;
    DrawEdge(hdc, &edge, BDR_SUNKENOUTER, BF_RECT);
    RECT inner = rc;
    InflateRect(&inner, -2, -2);
    if (IsRectEmpty(&inner))
        return;
    COLORREF colour = s->bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : s->bar;
    if (s->state == PBST_ERROR)
        colour = RGB(255, 0, 0);
    else if (s->state == PBST_PAUSED)
        colour = RGB(255, 255, 0);
    HBRUSH bar = CreateSolidBrush(colour);
    int length = vertical ? inner.bottom - inner.top : inner.right - inner.left;
    int thickness = vertical ? inner.right - inner.left : inner.bottom - inner.top;
    bool smooth = (style & PBS_SMOOTH) != 0;
    int segment = smooth ? length : std::max(1, thickness * 2 / 3);
    int pitch = smooth ? length : segment + 2;
    // The filled span [from, to) along the bar, from its low end.
    int from = 0, to = 0;
    if ((style & PBS_MARQUEE) != 0) {
        if (s->marquee) {
            from = s->marqueeAt * (segment + 2);
            to = from + kMarqueeSegments * (segment + 2) - 2;
            smooth = false;
            pitch = segment + 2;
        }
    } else {
        long long span = static_cast<long long>(s->high) - s->low;
        to = span > 0 ? static_cast<int>((static_cast<long long>(s->pos) - s->low) * length / span) : 0;
    }
    auto fill = [&](int a, int b) {
        a = std::clamp(a, 0, length);
        b = std::clamp(b, 0, length);
        if (a >= b)
            return;
        RECT r = vertical ? RECT{inner.left, inner.bottom - b, inner.right, inner.bottom - a}
                          : RECT{inner.left + a, inner.top, inner.left + b, inner.bottom};
        FillRect(hdc, &r, bar);
    };
    if (smooth) {
        fill(from, to);
    } else {
        for (int at = from; at < to; at += pitch)
            fill(at, at + segment);
    }
    DeleteObject(bar);
}

void OnMarqueeTick(HWND h, ProgressState& s) {
    RECT rc;
    GetClientRect(h, &rc);
    InflateRect(&rc, -2, -2);
    bool vertical = (StyleOf(h) & PBS_VERTICAL) != 0;
    int length = vertical ? rc.bottom - rc.top : rc.right - rc.left;
    int thickness = vertical ? rc.right - rc.left : rc.bottom - rc.top;
    int pitch = std::max(1, thickness * 2 / 3) + 2;
    ++s.marqueeAt;
    if (s.marqueeAt * pitch >= length)
        s.marqueeAt = -kMarqueeSegments + 1;
    Redraw(h);
}

LRESULT ProgressMessage(HWND h, ProgressState& s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case PBM_SETRANGE:
        return SetRange(h, s, static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp)));
    case PBM_SETRANGE32:
        return SetRange(h, s, static_cast<int>(wp), static_cast<int>(lp));
    case PBM_GETRANGE:
        if (lp != 0)
            *reinterpret_cast<PBRANGE*>(lp) = PBRANGE{s.low, s.high};
        return wp != 0 ? s.low : s.high;
    case PBM_SETPOS:
        return SetPos(h, s, static_cast<int>(wp));
    case PBM_DELTAPOS:
        return SetPos(h, s, static_cast<long long>(s.pos) + static_cast<int>(wp));
    case PBM_GETPOS:
        return s.pos;
    case PBM_SETSTEP: {
        int old = s.step;
        s.step = static_cast<int>(wp);
        return old;
    }
    case PBM_GETSTEP:
        return s.step;
    case PBM_STEPIT:
        return StepIt(h, s);
    case PBM_SETBARCOLOR: {
        COLORREF old = s.bar;
        s.bar = static_cast<COLORREF>(lp);
        Redraw(h);
        return old;
    }
    case PBM_GETBARCOLOR:
        return s.bar;
    case PBM_SETBKCOLOR: {
        COLORREF old = s.ground;
        s.ground = static_cast<COLORREF>(lp);
        Redraw(h);
        return old;
    }
    case PBM_GETBKCOLOR:
        return s.ground;
    case PBM_SETSTATE: {
        int old = s.state;
        if (wp >= PBST_NORMAL && wp <= PBST_PAUSED) {
            s.state = static_cast<int>(wp);
            Redraw(h);
        }
        return old;
    }
    case PBM_GETSTATE:
        return s.state;
    case PBM_SETMARQUEE:
        if (!(StyleOf(h) & PBS_MARQUEE))
            return FALSE;
        s.marquee = wp != 0;
        if (s.marquee) {
            s.marqueeAt = 0;
            SetTimer(h, kMarqueeTimer, lp != 0 ? static_cast<UINT>(lp) : 30, nullptr);
        } else {
            KillTimer(h, kMarqueeTimer);
        }
        Redraw(h);
        return TRUE;
    default:
        return 0;
    }
}

LRESULT CALLBACK_ProgressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        NerMakeWindowState<ProgressState>(h, &kStateKey);
        return DefWindowProcW(h, msg, wp, lp);
    }
    ProgressState* s = StateOf(h);
    if (s == nullptr)
        return DefWindowProcW(h, msg, wp, lp);
    if (msg >= PBM_SETRANGE && msg <= PBM_GETSTATE)
        return ProgressMessage(h, *s, msg, wp, lp);
    switch (msg) {
    case WM_NCDESTROY:
        NerSetWindowState(h, &kStateKey, nullptr);
        return DefWindowProcW(h, msg, wp, lp);
    case PBM_SETBKCOLOR:
        return ProgressMessage(h, *s, msg, wp, lp);
    case WM_TIMER:
        if (wp == kMarqueeTimer && s->marquee)
            OnMarqueeTick(h, *s);
        return 0;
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
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_SIZE:
    case WM_STYLECHANGED:
        Redraw(h);
        return DefWindowProcW(h, msg, wp, lp);
    case WM_GETOBJECT:
        return NerAnswerStdAccessible(h, wp, lp);
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

} // namespace

void RegisterProgressClassLocked() {
    if (FindClassLocked(u"msctls_progress32") != nullptr)
        return;
    WNDCLASSEXW wc{sizeof wc,
                   CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS,
                   CALLBACK_ProgressProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   u"msctls_progress32",
                   nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
