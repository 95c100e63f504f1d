// The mouse loop of a press on a scroll bar (scrollbar.h): the request of the part pressed,
// repeated by a timer while the button stays down, or the thumb dragged, until the release.
#include <algorithm>

#include "platform-gui/api/win32.h"
#include "platform-gui/controls/scrollbar.h"
#include "platform-gui/user/frame.h"

namespace NER::gui {

namespace {

constexpr DWORD kFirstRepeatMs = 400;
constexpr DWORD kRepeatMs = 50;
constexpr DWORD kButtonPollMs = 20;
// The loop's own timer on the bar's window; its WM_TIMER never reaches the window.
constexpr UINT_PTR kRepeatTimer = 0xFFFA;

struct Tracker {
    HWND hwnd = nullptr;  // the window with the frame bar, or the control
    int bar = SB_VERT;
    bool vertical = true;
    HWND target = nullptr; // who gets the requests
    LPARAM from = 0;       // lParam of the requests
    NerScrollPart part = kScrollNone;
    int grab = 0;          // the pointer's offset into the thumb
    int lastTrack = 0;
};

bool IsMouseMessage(UINT m) {
    return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK);
}

// The bar's geometry in screen coordinates, with its values; false when the bar is gone.
bool Look(const Tracker& t, NerScrollGeometry& g, ScrollBarState& s) {
    UserLock lock;
    Window* w = ValidWindow(t.hwnd);
    if (w == nullptr)
        return false;
    RECT bar{};
    if (t.bar == SB_CTL) {
        bar = ScreenClientRectLocked(w);
    } else {
        if (!(w->style & (t.bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL)))
            return false;
        RECT wr = ScreenWindowRectLocked(w);
        NerFrameLayout l =
            NerFrameLayoutFor(w->style, w->exStyle, w->menu != nullptr && !(w->style & WS_CHILD), w->dpi,
                              wr.right - wr.left, wr.bottom - wr.top);
        bar = RectOffset(t.bar == SB_VERT ? l.vscroll : l.hscroll, wr.left, wr.top);
    }
    s = w->scrollBars[t.bar];
    g = NerScrollGeometryOf(bar, t.vertical, s, w->dpi);
    return true;
}

void SetPressed(const Tracker& t, int part) {
    {
        UserLock lock;
        Window* w = ValidWindow(t.hwnd);
        if (w == nullptr || w->scrollBars[t.bar].pressed == part)
            return;
        w->scrollBars[t.bar].pressed = part;
    }
    NerRedrawScrollBar(t.hwnd, t.bar);
    if (t.bar == SB_CTL)
        UpdateWindow(t.hwnd);
}

void Request(const Tracker& t, WORD code, int pos = 0) {
    UINT msg = t.vertical ? WM_VSCROLL : WM_HSCROLL;
    SendMessageW(t.target, msg, MAKEWPARAM(code, static_cast<WORD>(pos)), t.from);
}

WORD CodeOf(NerScrollPart part) {
    switch (part) {
    case kScrollArrowBefore:
        return SB_LINEUP;
    case kScrollArrowAfter:
        return SB_LINEDOWN;
    case kScrollPageBefore:
        return SB_PAGEUP;
    default:
        return SB_PAGEDOWN;
    }
}

bool ArrowOff(const ScrollBarState& s, NerScrollPart part) {
    return (part == kScrollArrowBefore && (s.arrowsOff & ESB_DISABLE_LTUP)) ||
           (part == kScrollArrowAfter && (s.arrowsOff & ESB_DISABLE_RTDN));
}

// Moves the dragged thumb to the pointer; SB_THUMBTRACK when its position changes.
void Drag(Tracker& t, POINT pt) {
    NerScrollGeometry g;
    ScrollBarState s;
    if (!Look(t, g, s))
        return;
    int along = t.vertical ? pt.y - g.track.top : pt.x - g.track.left;
    int pos = NerScrollPosForThumb(g, s, along - t.grab);
    if (pos == t.lastTrack)
        return;
    t.lastTrack = pos;
    {
        UserLock lock;
        if (Window* w = ValidWindow(t.hwnd))
            w->scrollBars[t.bar].trackPos = pos;
    }
    NerRedrawScrollBar(t.hwnd, t.bar);
    Request(t, SB_THUMBTRACK, pos);
}

// The part under the pointer matches the one pressed (for a page, the thumb has not passed
// the pointer).
bool StillOn(const Tracker& t, POINT pt) {
    NerScrollGeometry g;
    ScrollBarState s;
    return Look(t, g, s) && NerScrollPartAt(g, pt) == t.part;
}

} // namespace

void NerTrackScrollBar(HWND hwnd, int bar, POINT screen) {
    Tracker t;
    t.hwnd = hwnd;
    t.bar = bar;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return;
        if (bar == SB_CTL) {
            if (w->style & (SBS_SIZEBOX | SBS_SIZEGRIP))
                return;
            t.vertical = (w->style & SBS_VERT) != 0;
            t.target = w->parent != nullptr ? w->parent : w->owner;
            t.from = reinterpret_cast<LPARAM>(hwnd);
        } else {
            t.vertical = bar == SB_VERT;
            t.target = hwnd;
        }
    }
    if (t.target == nullptr)
        return;
    NerScrollGeometry g;
    ScrollBarState s;
    if (!Look(t, g, s) || g.disabled)
        return;
    t.part = NerScrollPartAt(g, screen);
    if (t.part == kScrollNone || ArrowOff(s, t.part))
        return;
    SetCapture(hwnd);
    if (t.part == kScrollThumb) {
        t.grab = t.vertical ? screen.y - g.thumb.top : screen.x - g.thumb.left;
        t.lastTrack = s.pos;
        {
            UserLock lock;
            if (Window* w = ValidWindow(hwnd)) {
                w->scrollBars[bar].tracking = true;
                w->scrollBars[bar].trackPos = s.pos;
            }
        }
        SetPressed(t, kScrollThumb);
    } else {
        SetPressed(t, t.part);
        Request(t, CodeOf(t.part));
        SetTimer(hwnd, kRepeatTimer, kFirstRepeatMs, nullptr);
    }
    POINT pointer = screen;
    for (;;) {
        if (!IsWindow(hwnd) || GetCapture() != hwnd)
            break;
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000))
                break; // released where no window of this thread saw it
            MsgWaitForMultipleObjectsEx(0, nullptr, kButtonPollMs, QS_ALLINPUT, 0);
            continue;
        }
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (CallMsgFilterW(&msg, MSGF_SCROLLBAR))
            continue;
        if (msg.message == WM_TIMER && msg.hwnd == hwnd && msg.wParam == kRepeatTimer) {
            SetTimer(hwnd, kRepeatTimer, kRepeatMs, nullptr);
            if (StillOn(t, pointer))
                Request(t, CodeOf(t.part));
            continue;
        }
        if (IsMouseMessage(msg.message)) {
            pointer = msg.pt;
            if (t.part == kScrollThumb)
                Drag(t, pointer);
            else
                SetPressed(t, StillOn(t, pointer) ? t.part : kScrollNone);
            if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP)
                break;
            continue;
        }
        if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST)
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (!IsWindow(hwnd))
        return;
    KillTimer(hwnd, kRepeatTimer);
    if (t.part == kScrollThumb) {
        Request(t, SB_THUMBPOSITION, t.lastTrack);
        {
            UserLock lock;
            if (Window* w = ValidWindow(hwnd))
                w->scrollBars[bar].tracking = false;
        }
    }
    SetPressed(t, kScrollNone);
    if (GetCapture() == hwnd)
        ReleaseCapture();
    Request(t, SB_ENDSCROLL);
}

} // namespace NER::gui
