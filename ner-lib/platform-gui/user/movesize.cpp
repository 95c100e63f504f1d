// What the classic frame does with the left button: a press on the caption moves the window, on
// a sizing border sizes it, on a caption button tracks the button until the release; a double
// click on the caption maximises or restores, on the icon closes.
//
// SC_MOVE and SC_SIZE run a modal loop: WM_ENTERSIZEMOVE, the capture, then for each move of the
// mouse WM_MOVING or WM_SIZING (the window may change the rectangle) and the new position with
// its paint, until the release (Return keeps, Esc puts the window back), WM_EXITSIZEMOVE. With
// the keyboard (SC_MOVE or SC_SIZE without a hit code) the arrows move the window or the edge
// they chose by 8 pixels. When a window manager runs, the backend may take a move or size begun
// with the mouse, so the window moves as the desktop's others do; the loop then only serves the
// window's messages until the window manager is done.
#include <algorithm>

#include "platform-gui/user/frame.h"
#include "platform-gui/user/user-state.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

constexpr int kKeyStep = 8;
// How often the loop asks the backend whether the window manager's move is over, and looks at
// the button when no message comes (a release that went to no window of this thread, before
// the loop took the capture, reaches it as the button's state only).
constexpr DWORD kManagerPollMs = 20;
constexpr DWORD kButtonPollMs = 20;

struct Track {
    HWND hwnd = nullptr;
    bool move = true;
    WPARAM edge = 0; // WMSZ_*, 0 for a move or a keyboard size that has not chosen its edge yet
    bool mouse = true;
    RECT start{}; // screen coordinates
    RECT current{};
    POINT origin{};
    POINT pointer{};
    POINT applied{};
    MINMAXINFO mmi{};
};

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool IsMouseMessage(UINT m) {
    return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK);
}

bool IsKeyMessage(UINT m) {
    return m >= WM_KEYFIRST && m <= WM_KEYLAST;
}

bool EdgeMovesLeft(WPARAM e) {
    return e == WMSZ_LEFT || e == WMSZ_TOPLEFT || e == WMSZ_BOTTOMLEFT;
}
bool EdgeMovesRight(WPARAM e) {
    return e == WMSZ_RIGHT || e == WMSZ_TOPRIGHT || e == WMSZ_BOTTOMRIGHT;
}
bool EdgeMovesTop(WPARAM e) {
    return e == WMSZ_TOP || e == WMSZ_TOPLEFT || e == WMSZ_TOPRIGHT;
}
bool EdgeMovesBottom(WPARAM e) {
    return e == WMSZ_BOTTOM || e == WMSZ_BOTTOMLEFT || e == WMSZ_BOTTOMRIGHT;
}

// The rectangle for the pointer's place, the sizes held to the tracking limits.
RECT RectForPointer(const Track& t) {
    int dx = t.pointer.x - t.origin.x, dy = t.pointer.y - t.origin.y;
    RECT r = t.start;
    if (t.move)
        return RectOffset(r, dx, dy);
    int minW = t.mmi.ptMinTrackSize.x, maxW = std::max(minW, static_cast<int>(t.mmi.ptMaxTrackSize.x));
    int minH = t.mmi.ptMinTrackSize.y, maxH = std::max(minH, static_cast<int>(t.mmi.ptMaxTrackSize.y));
    if (EdgeMovesLeft(t.edge))
        r.left = r.right - std::clamp<int>(r.right - (r.left + dx), minW, maxW);
    if (EdgeMovesRight(t.edge))
        r.right = r.left + std::clamp<int>(r.right + dx - r.left, minW, maxW);
    if (EdgeMovesTop(t.edge))
        r.top = r.bottom - std::clamp<int>(r.bottom - (r.top + dy), minH, maxH);
    if (EdgeMovesBottom(t.edge))
        r.bottom = r.top + std::clamp<int>(r.bottom + dy - r.top, minH, maxH);
    return r;
}

// Puts the window at a screen rectangle (a child's in its parent's client coordinates).
void Place(HWND hwnd, RECT r, bool move) {
    HWND parent = nullptr;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return;
        if (w->style & WS_CHILD)
            parent = w->parent;
    }
    if (parent != nullptr)
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (move ? SWP_NOSIZE : 0));
    UpdateWindow(hwnd);
}

void Apply(Track& t) {
    t.applied = t.pointer;
    RECT r = RectForPointer(t);
    if (t.move)
        SendMessageW(t.hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
    else
        SendMessageW(t.hwnd, WM_SIZING, t.edge, reinterpret_cast<LPARAM>(&r));
    if (Same(r, t.current))
        return;
    t.current = r;
    Place(t.hwnd, r, t.move);
}

// The keyboard: true when the loop ends (cancel set for Esc).
bool OnLoopKey(Track& t, WPARAM vk, bool& cancel) {
    int dx = 0, dy = 0;
    switch (vk) {
    case VK_ESCAPE:
        cancel = true;
        return true;
    case VK_RETURN:
        return true;
    case VK_LEFT:
        dx = -kKeyStep;
        break;
    case VK_RIGHT:
        dx = kKeyStep;
        break;
    case VK_UP:
        dy = -kKeyStep;
        break;
    case VK_DOWN:
        dy = kKeyStep;
        break;
    default:
        return false;
    }
    if (!t.move && t.edge == 0) {
        // The first arrow of a keyboard size chooses the edge it moves.
        t.edge = dx < 0 ? WMSZ_LEFT : dx > 0 ? WMSZ_RIGHT : dy < 0 ? WMSZ_TOP : WMSZ_BOTTOM;
        return false;
    }
    t.pointer.x += dx;
    t.pointer.y += dy;
    Apply(t);
    return false;
}

enum class Next { Message, ButtonUp, Quit };

// The loop's next message. Watching the left button, the loop also ends when no message waits
// and the button is up.
Next NextLoopMessage(MSG& msg, bool watchButton) {
    for (;;) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return Next::Quit;
            }
            return Next::Message;
        }
        if (watchButton && !(GetAsyncKeyState(VK_LBUTTON) & 0x8000))
            return Next::ButtonUp;
        MsgWaitForMultipleObjectsEx(0, nullptr, watchButton ? kButtonPollMs : INFINITE, QS_ALLINPUT, 0);
    }
}

// The loop the layer runs itself, with the capture.
void RunOwnLoop(Track& t) {
    SetCapture(t.hwnd);
    bool cancel = false;
    bool done = false;
    while (!done) {
        if (!IsWindow(t.hwnd))
            return;
        if (GetCapture() != t.hwnd)
            break; // somebody took the capture: the window stays where it is
        MSG msg;
        Next next = NextLoopMessage(msg, t.mouse);
        if (next == Next::Quit)
            break;
        if (next == Next::ButtonUp) {
            GetCursorPos(&t.pointer);
            if (t.pointer.x != t.applied.x || t.pointer.y != t.applied.y)
                Apply(t);
            break;
        }
        if (IsMouseMessage(msg.message)) {
            if (!t.mouse)
                continue;
            t.pointer = msg.pt;
            bool moved = t.pointer.x != t.applied.x || t.pointer.y != t.applied.y;
            if (moved && (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE ||
                          msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP))
                Apply(t);
            if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP)
                done = true;
            continue;
        }
        if (IsKeyMessage(msg.message)) {
            if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)
                done = OnLoopKey(t, msg.wParam, cancel);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (cancel && IsWindow(t.hwnd) && !Same(t.current, t.start))
        Place(t.hwnd, t.start, false);
    if (GetCapture() == t.hwnd)
        ReleaseCapture();
}

// The window manager's loop: the window's messages are served until it is done.
void RunManagerLoop(NerSurfaceId surface, HWND hwnd) {
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        INerGuiBackend* b = NerGuiGetBackend();
        if (b == nullptr || !IsWindow(hwnd) || !b->IsSurfaceMoveResizeActive(surface))
            return;
        MsgWaitForMultipleObjectsEx(0, nullptr, kManagerPollMs, QS_ALLINPUT, 0);
    }
}

// Offers a move or size begun with the mouse to the window manager; the surface on success.
NerSurfaceId OfferToManager(HWND hwnd, POINT pt, WPARAM edge, const MINMAXINFO& mmi) {
    NerSurfaceId surface = 0;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr || w->parent != nullptr)
            return 0;
        surface = w->surface;
    }
    // The backend answers on the UI thread only; windows of other threads take the layer's loop.
    INerGuiBackend* b = NerGuiGetBackend();
    if (surface == 0 || b == nullptr || !NerGuiIsUiThread())
        return 0;
    SIZE minTrack{mmi.ptMinTrackSize.x, mmi.ptMinTrackSize.y},
        maxTrack{mmi.ptMaxTrackSize.x, mmi.ptMaxTrackSize.y};
    return b->BeginSurfaceMoveResize(surface, pt, static_cast<int>(edge), minTrack, maxTrack) ? surface : 0;
}

LRESULT SysCommandForButton(HWND hwnd, LRESULT hit) {
    switch (hit) {
    case HTCLOSE:
        return SC_CLOSE;
    case HTMINBUTTON:
        return SC_MINIMIZE;
    case HTMAXBUTTON:
        return IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE;
    case HTHELP:
        return SC_CONTEXTHELP;
    default:
        return 0;
    }
}

bool ButtonEnabled(HWND hwnd, LRESULT hit) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return false;
    switch (hit) {
    case HTCLOSE:
        return !(w->cls->style & CS_NOCLOSE);
    case HTMAXBUTTON:
        return (w->style & WS_MAXIMIZEBOX) != 0;
    case HTMINBUTTON:
        return (w->style & WS_MINIMIZEBOX) != 0;
    default:
        return true;
    }
}

void SetPressed(HWND hwnd, LRESULT hit) {
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr || w->framePressed == hit)
            return;
        w->framePressed = hit;
    }
    RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOCHILDREN);
}

// Holds a caption button down while the pointer stays on it; the command at a release on it.
void TrackButton(HWND hwnd, LRESULT hit) {
    if (!ButtonEnabled(hwnd, hit))
        return;
    SetCapture(hwnd);
    SetPressed(hwnd, hit);
    bool released = false;
    POINT at{};
    while (IsWindow(hwnd) && GetCapture() == hwnd) {
        MSG msg;
        Next next = NextLoopMessage(msg, true);
        if (next == Next::Quit)
            break;
        if (next == Next::ButtonUp) {
            GetCursorPos(&at);
            released = SendMessageW(hwnd, WM_NCHITTEST, 0, MAKEPOINTLPARAM(at.x, at.y)) == hit;
            break;
        }
        if (IsMouseMessage(msg.message)) {
            LRESULT over = SendMessageW(hwnd, WM_NCHITTEST, 0, MAKEPOINTLPARAM(msg.pt.x, msg.pt.y));
            SetPressed(hwnd, over == hit ? hit : 0);
            if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) {
                released = over == hit;
                at = msg.pt;
                break;
            }
            continue;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE)
            break;
        if (IsKeyMessage(msg.message))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (!IsWindow(hwnd))
        return;
    SetPressed(hwnd, 0);
    if (GetCapture() == hwnd)
        ReleaseCapture();
    if (released)
        SendMessageW(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(SysCommandForButton(hwnd, hit)),
                     MAKEPOINTLPARAM(at.x, at.y));
}

} // namespace

LRESULT FrameLeftButtonDown(HWND hwnd, LRESULT hit, POINT screen) {
    LPARAM at = MAKEPOINTLPARAM(screen.x, screen.y);
    if (hit == HTCAPTION) {
        if (!IsZoomed(hwnd) && !IsIconic(hwnd))
            SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, at);
    } else if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) {
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_SIZE | static_cast<WPARAM>(hit - HTLEFT + WMSZ_LEFT), at);
    } else if (hit == HTGROWBOX) {
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_SIZE | WMSZ_BOTTOMRIGHT, at);
    } else if (hit == HTCLOSE || hit == HTMINBUTTON || hit == HTMAXBUTTON || hit == HTHELP) {
        TrackButton(hwnd, hit);
    }
    return 0;
}

LRESULT FrameLeftButtonDoubleClick(HWND hwnd, LRESULT hit) {
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    if (hit == HTCAPTION && (style & WS_MAXIMIZEBOX) && !(style & WS_CHILD))
        SendMessageW(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, 0);
    else if (hit == HTSYSMENU)
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
}

void RunMoveSizeLoop(HWND hwnd, WPARAM command, POINT screen) {
    Track t;
    t.hwnd = hwnd;
    t.move = (command & 0xFFF0) == SC_MOVE;
    WPARAM low = command & 0x000F;
    t.mouse = t.move ? low == HTCAPTION : low != 0;
    t.edge = t.move ? 0 : low;
    if (IsZoomed(hwnd) || IsIconic(hwnd))
        return;
    if (!t.move) {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr || !(w->style & WS_THICKFRAME))
            return;
        FillMinMaxInfoLocked(w, t.mmi);
    }
    if (!t.move)
        SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&t.mmi));
    if (!GetWindowRect(hwnd, &t.start))
        return;
    t.current = t.start;
    if (!t.mouse)
        GetCursorPos(&screen);
    t.origin = t.pointer = t.applied = screen;
    NerSurfaceId managed = t.mouse ? OfferToManager(hwnd, screen, t.edge, t.mmi) : 0;
    SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    if (managed != 0)
        RunManagerLoop(managed, hwnd);
    else
        RunOwnLoop(t);
    if (IsWindow(hwnd))
        SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

LRESULT NerFramePressedButton(HWND hwnd) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    return w != nullptr ? w->framePressed : 0;
}

} // namespace NER::gui
