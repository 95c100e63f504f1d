// What a window does with a message its procedure leaves to the default: the frame from the
// styles, hit tests, activation and focus, the cursor, text, closing, and the messages a child
// hands on to its parent (WM_MOUSEACTIVATE, WM_SETCURSOR, WM_MOUSEWHEEL, WM_CONTEXTMENU, which
// Shift+F10 and the Menu key ask for with the place -1), the
// keyboard cues (WM_CHANGEUISTATE up to the top-level, WM_UPDATEUISTATE down to every child) and
// the default colours of controls (WM_CTLCOLOR*), and presses on the frame's scroll bars.
#include <algorithm>

#include "platform-gui/api/win-dialogs.h"
#include "platform-gui/api/win-gdi-draw.h"
#include "platform-gui/controls/scrollbar.h"
#include "platform-gui/gdi/frame-paint.h"
#include "platform-gui/menus/menu-internal.h"
#include "platform-gui/user/frame.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Only WS_CHILD windows get an answer, so messages forwarded through here stop at the top-level;
// an unknown handle also gives null. The lock is released on return, before the caller sends
// anything to the parent.
HWND ParentIfChild(HWND hwnd) {
    UserLock lock;
    Window* w = WindowOf(hwnd);
    return (w != nullptr && (w->style & WS_CHILD)) ? w->parent : nullptr;
}

// Geometry and state are copied under the lock, and WM_MOVE and WM_SIZE go out after it is
// released. A procedure that handles WM_WINDOWPOSCHANGED itself and does not pass it on gets
// neither message.
LRESULT OnWindowPosChanged(HWND hwnd, const WINDOWPOS* wp) {
    if (wp == nullptr)
        return 0;
    RECT client;
    POINT origin;
    WPARAM kind;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        client = w->client;
        origin = POINT{w->client.left, w->client.top};
        // WS_MINIMIZE is tested first, so a window that carries both styles reports
        // SIZE_MINIMIZED.
        kind = (w->style & WS_MINIMIZE)   ? SIZE_MINIMIZED
               : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                          : SIZE_RESTORED;
    }
    if (!(wp->flags & SWP_NOMOVE))
        SendMessageW(hwnd, WM_MOVE, 0, MAKEPOINTLPARAM(origin.x, origin.y));
    // A frame change can alter the client area while the outer size stays, so SWP_FRAMECHANGED
    // sends WM_SIZE even with SWP_NOSIZE. A client rectangle from 10,30 to 210,130 is reported as
    // 200 by 100.
    if (!(wp->flags & SWP_NOSIZE) || (wp->flags & SWP_FRAMECHANGED))
        SendMessageW(hwnd, WM_SIZE, kind,
                     MAKELPARAM(static_cast<WORD>(client.right - client.left),
                                static_cast<WORD>(client.bottom - client.top)));
    return 0;
}

// Limits a proposed size to what WM_GETMINMAXINFO allows and writes the result back into the
// caller's WINDOWPOS. A move without a resize leaves at once.
LRESULT OnWindowPosChanging(HWND hwnd, WINDOWPOS* wp) {
    if (wp == nullptr || (wp->flags & SWP_NOSIZE))
        return 0;
    bool ask;
    MINMAXINFO mmi{};
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        // Limits apply to windows with a sizing frame and to overlapped ones, which have neither
        // WS_POPUP nor WS_CHILD. A plain child or popup keeps the size it was given.
        ask = (w->style & WS_THICKFRAME) || (w->style & (WS_POPUP | WS_CHILD)) == 0;
        if (ask)
            FillMinMaxInfoLocked(w, mmi);
        // A minimized or maximized window has a size set by its state, so the tracking limits are
        // not applied to it.
        if (w->style & (WS_MINIMIZE | WS_MAXIMIZE))
            ask = false;
    }
    if (!ask)
        return 0;
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    // std::clamp is undefined when the upper bound is below the lower, and the window may have
    // written such a pair. Raising the upper bound settles it: with minimum 200 and maximum 150,
    // both bounds become 200 and cx ends as 200.
    wp->cx =
        std::clamp<int>(wp->cx, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
    wp->cy =
        std::clamp<int>(wp->cy, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
    return 0;
}

LRESULT OnNcCalcSize(HWND hwnd, WPARAM calcValid, LPARAM lp) {
    if (lp == 0)
        return 0;
    // Both forms of the message begin with the proposed window rectangle, and that same rectangle
    // is overwritten with the client area.
    RECT* r = calcValid ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0] : reinterpret_cast<RECT*>(lp);
    NerFrameLayout l;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        // A minimized window leaves the rectangle as it came in.
        if (w == nullptr || (w->style & WS_MINIMIZE))
            return 0;
        // The layout is worked out from the size alone and then shifted to the window's corner: a
        // client area starting at 8,30 in a window at 100,50 ends up starting at 108,80. A menu
        // handle on a child does not take space for a bar.
        l = NerFrameLayoutFor(w->style, w->exStyle, w->menu != nullptr && !(w->style & WS_CHILD), w->dpi,
                              r->right - r->left, r->bottom - r->top);
    }
    *r = RectOffset(l.client, r->left, r->top);
    return 0;
}

LRESULT OnSetCursor(HWND hwnd, WPARAM wp, LPARAM lp) {
    // The parent is asked first and a nonzero answer ends the matter. As the parent's default does
    // the same, the outermost ancestor gets the first say on the cursor.
    if (HWND parent = ParentIfChild(hwnd)) {
        if (SendMessageW(parent, WM_SETCURSOR, wp, lp))
            return TRUE;
    }
    // The hit code is signed: HTERROR is -2 and arrives as 65534 in the low word. Without the cast
    // to SHORT the comparison below would never match.
    SHORT hit = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lp)));
    if (hit == HTERROR) {
        WORD msg = HIWORD(static_cast<DWORD_PTR>(lp));
        if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN)
            MessageBeep(0);
        return FALSE;
    }
    // Over the client area the class cursor is used. A class without one returns FALSE and the
    // cursor stays as it is, which lets the window set its own.
    if (hit == HTCLIENT) {
        HCURSOR c;
        {
            UserLock lock;
            Window* w = ValidWindow(hwnd);
            c = w != nullptr ? w->cls->cursor : nullptr;
        }
        if (c != nullptr) {
            SetCursor(c);
            return TRUE;
        }
        return FALSE;
    }
    // The frame's sizing cursors.
    static const struct {
        LRESULT hit;
        UINT_PTR id;
    } kSizing[] = {{HTLEFT, 32644},    {HTRIGHT, 32644},       {HTTOP, 32645},      {HTBOTTOM, 32645},
                   {HTTOPLEFT, 32642}, {HTBOTTOMRIGHT, 32642}, {HTTOPRIGHT, 32643}, {HTBOTTOMLEFT, 32643}};
    // Hit codes that are not in the table, such as the caption, keep this cursor.
    UINT_PTR id = 32512;
    for (auto& s : kSizing)
        if (s.hit == hit)
            id = s.id;
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(id))));
    return TRUE;
}

// cch counts the terminator, the result does not: "Hello" with cch 4 copies "Hel", adds the zero
// and returns 3.
LRESULT OnGetText(HWND hwnd, WPARAM cch, LPARAM lp) {
    auto* buf = reinterpret_cast<char16_t*>(lp);
    if (buf == nullptr || cch == 0)
        return 0;
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return 0;
    // cch is unsigned, so the zero test above must come first; otherwise cch - 1 would wrap to a
    // huge count.
    size_t n = std::min<size_t>(w->text.size(), cch - 1);
    std::copy_n(w->text.data(), n, buf);
    buf[n] = 0;
    return static_cast<LRESULT>(n);
}

LRESULT OnSetText(HWND hwnd, LPARAM lp) {
    NerSurfaceId surface = 0;
    std::u16string title;
    bool caption = false;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return FALSE;
        // A null pointer clears the text.
        w->text = lp != 0 ? std::u16string(reinterpret_cast<const char16_t*>(lp)) : std::u16string();
        surface = w->surface;
        title = w->text;
        // WS_CAPTION is made of two style bits, one of them WS_BORDER, so the whole mask is
        // compared. Testing for any bit would take a window with a plain border for one with a
        // caption.
        caption = (w->style & WS_CAPTION) == WS_CAPTION && IsVisibleLocked(w);
    }
    // The call carries its own copies of the id and the title, so it does not need the window or
    // the lock. Zero means there is no surface to name.
    if (surface != 0)
        BackendCall([surface, title](INerGuiBackend& b) { b.SetSurfaceTitle(surface, title); });
    // The caption this layer draws shows the text: without a redraw it keeps the old one. The frame
    // alone is drawn again, at once, as a change of activation draws it: a new title neither
    // waits for the next paint nor makes the client area paint again.
    if (caption)
        SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    return TRUE;
}

// The order is back to front: frame, background, client content, then children, so each step draws
// over the one before.
LRESULT OnPrint(HWND hwnd, HDC hdc, LPARAM flags) {
    if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd))
        return 0;
    if (flags & PRF_NONCLIENT)
        SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    if (flags & PRF_ERASEBKGND)
        SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    // The default for WM_PRINTCLIENT draws nothing, so client content appears only if the window
    // handles that message.
    if (flags & PRF_CLIENT)
        SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(hdc), flags);
    if (flags & PRF_CHILDREN) {
        std::vector<HWND> children;
        {
            UserLock lock;
            // The list is copied because a child's handler may create or destroy windows while the
            // loop below runs.
            if (Window* w = ValidWindow(hwnd))
                children = w->children;
        }
        // The flags go on unchanged, so a child that leaves WM_PRINT to the default prints its own
        // children too.
        for (HWND c : children)
            if (IsWindowVisible(c))
                SendMessageW(c, WM_PRINT, reinterpret_cast<WPARAM>(hdc), flags);
    }
    return 0;
}

} // namespace

namespace {

// The keyboard cues a window shows: a child hands a change to its parent, the top-level turns
// it into WM_UPDATEUISTATE, which every window applies and hands to its children.
WORD UiStateAfter(WORD state, WPARAM wp) {
    // The low word of wp is the action, the high word the cues it touches. With state 3, UIS_CLEAR
    // and UISF_HIDEACCEL (2) leave 1, which is UISF_HIDEFOCUS.
    WORD bits = HIWORD(wp) & (UISF_HIDEFOCUS | UISF_HIDEACCEL | UISF_ACTIVE);
    switch (LOWORD(wp)) {
    case UIS_SET:
        return static_cast<WORD>(state | bits);
    case UIS_CLEAR:
        return static_cast<WORD>(state & ~bits);
    case UIS_INITIALIZE:
        return 0;
    default:
        return state;
    }
}

LRESULT OnChangeUiState(HWND hwnd, WPARAM wp) {
    WORD state;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        state = w->uiState;
    }
    if (HWND parent = ParentIfChild(hwnd))
        return SendMessageW(parent, WM_CHANGEUISTATE, wp, 0);
    // Nothing is sent when the top-level's state would stay the same, which spares a walk through
    // the whole tree. Setting a cue that is already set ends here.
    if (UiStateAfter(state, wp) != state)
        SendMessageW(hwnd, WM_UPDATEUISTATE, wp, 0);
    return 0;
}

LRESULT OnUpdateUiState(HWND hwnd, WPARAM wp) {
    std::vector<HWND> children;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        // The window's own state changes before the children hear of it, and they are visited from
        // a copy of the list since their handlers may change it.
        w->uiState = UiStateAfter(w->uiState, wp);
        children = w->children;
    }
    for (HWND c : children)
        SendMessageW(c, WM_UPDATEUISTATE, wp, 0);
    return 0;
}

// The colours of a control that its parent leaves to the default: window text on the face
// colour, the window colour behind edits and lists.
LRESULT OnCtlColor(UINT msg, HDC hdc) {
    int ground = (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX) ? COLOR_WINDOW : COLOR_3DFACE;
    if (msg == WM_CTLCOLORSCROLLBAR)
        ground = COLOR_SCROLLBAR;
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(hdc, GetSysColor(ground));
    // The control paints its background with the returned brush. It is a system brush, so the
    // receiver must not delete it.
    return reinterpret_cast<LRESULT>(GetSysColorBrush(ground));
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

// Cases that need window state read it in an inner scope and drop the lock before they send, paint
// or call the backend, since those can run other code. A new case should keep to that.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        // The name can be a resource number instead of a pointer, and copying that as a string
        // would read from a bad address.
        if (cs != nullptr && cs->lpszName != nullptr && !IS_INTRESOURCE(cs->lpszName)) {
            UserLock lock;
            Window* w = WindowOf(hwnd);
            if (w != nullptr)
                w->text = cs->lpszName;
            NerSurfaceId id = w != nullptr ? w->surface : 0;
            std::u16string title = w != nullptr ? w->text : std::u16string();
            lock.Unlock();
            if (id != 0)
                BackendCall([id, title](INerGuiBackend& b) { b.SetSurfaceTitle(id, title); });
        }
        ShowClassIcons(hwnd);
        // A zero answer to WM_NCCREATE would make the creation of the window fail.
        return TRUE;
    }
    case WM_NCCALCSIZE:
        return OnNcCalcSize(hwnd, wParam, lParam);
    case WM_NCHITTEST:
        // The macros keep the sign of screen coordinates: x = -5, on a monitor left of the main
        // one, is packed as 65531 and comes back as -5.
        return DefaultHitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCLBUTTONDOWN:
        // The menu bar sees the press first; a nonzero answer means it has used it up and the
        // frame must not act as well.
        if (NerMenuBarDefault(hwnd, msg, wParam, lParam))
            return 0;
        if (wParam == HTVSCROLL || wParam == HTHSCROLL) {
            NerTrackScrollBar(hwnd, wParam == HTVSCROLL ? SB_VERT : SB_HORZ,
                              POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        }
        return FrameLeftButtonDown(hwnd, static_cast<LRESULT>(wParam),
                                   POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCLBUTTONDBLCLK:
        // A double click on a bar is one more press.
        if (wParam == HTVSCROLL || wParam == HTHSCROLL) {
            NerTrackScrollBar(hwnd, wParam == HTVSCROLL ? SB_VERT : SB_HORZ,
                              POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        }
        return FrameLeftButtonDoubleClick(hwnd, static_cast<LRESULT>(wParam));
    case WM_WINDOWPOSCHANGING:
        return OnWindowPosChanging(hwnd, reinterpret_cast<WINDOWPOS*>(lParam));
    case WM_WINDOWPOSCHANGED:
        return OnWindowPosChanged(hwnd, reinterpret_cast<const WINDOWPOS*>(lParam));
    case WM_ACTIVATE:
        // ActivateWindow records the window as active before it sends WM_ACTIVATE, so SetFocus
        // finds the right active window and does not start a second activation. A minimized window
        // gets no focus.
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hwnd))
            SetFocus(hwnd);
        return 0;
    case WM_NCACTIVATE: {
        {
            UserLock lock;
            Window* w = ValidWindow(hwnd);
            if (w == nullptr)
                return TRUE;
            // The flag is kept so that a later WM_NCPAINT, which does not say whether the window
            // is active, draws the caption in the same state.
            if (wParam)
                w->flags |= kWinNcActive;
            else
                w->flags &= ~kWinNcActive;
        }
        NerPaintClassicFrame(hwnd, wParam != 0);
        return TRUE;
    }
    case WM_NCPAINT: {
        bool active;
        {
            UserLock lock;
            Window* w = ValidWindow(hwnd);
            if (w == nullptr)
                return 0;
            active = (w->flags & kWinNcActive) != 0;
        }
        NerPaintClassicFrame(hwnd, active);
        return 0;
    }

    case WM_MOUSEACTIVATE:
        if (HWND parent = ParentIfChild(hwnd)) {
            LRESULT r = SendMessageW(parent, WM_MOUSEACTIVATE, wParam, lParam);
            if (r != 0)
                return r;
        }
        return MA_ACTIVATE;
    case WM_SETCURSOR:
        return OnSetCursor(hwnd, wParam, lParam);
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_CONTEXTMENU:
        // An unhandled message climbs one parent at a time and ends with 0 at the top-level.
        if (HWND parent = ParentIfChild(hwnd))
            return SendMessageW(parent, msg, wParam, lParam);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // The BeginPaint and EndPaint pair marks the update region as painted. Without it WM_PAINT
        // would be generated again and again.
        if (BeginPaint(hwnd, &ps) != nullptr)
            EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH brush;
        RECT client{};
        {
            UserLock lock;
            Window* w = ValidWindow(hwnd);
            if (w == nullptr || w->cls->background == nullptr)
                return 0;
            brush = w->cls->background;
            // The device context counts from the client corner, so the rectangle is moved to 0,0
            // and only its size is kept.
            client = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
        }
        // The class brush, or (HBRUSH)(COLOR_* + 1) for a system colour.
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return 1;
    }
    case WM_PRINT:
        return OnPrint(hwnd, reinterpret_cast<HDC>(wParam), lParam);
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        if (NerMenuBarDefault(hwnd, msg, wParam, lParam))
            return 0;
        // The low four bits of the command are reserved for details: 0xF012 masked gives 0xF010,
        // SC_MOVE. The move and size loop still gets the full wParam.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Closing goes through WM_CLOSE so that the window can ask the user or refuse; it is
            // destroyed only if that message reaches the default.
            SendMessageW(hwnd, WM_CLOSE, 0, 0);
            return 0;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            return 0;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_MAXIMIZE);
            return 0;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            return 0;
        case SC_MOVE:
        case SC_SIZE:
            RunMoveSizeLoop(hwnd, wParam, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        default:
            return 0;
        }
    case WM_SYSKEYUP:
        // Shift+F10 asks for the context menu of the focus, as the Menu key does.
        if (wParam == VK_F10 && (GetKeyState(VK_SHIFT) & 0x8000)) {
            // wParam keeps naming the window that had the key, even after the message has climbed
            // to a parent.
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), static_cast<LPARAM>(-1));
            return 0;
        }
        NerMenuBarDefault(hwnd, msg, wParam, lParam);
        return 0;
    case WM_SYSCHAR:
        NerMenuBarDefault(hwnd, msg, wParam, lParam);
        return 0;
    case WM_KEYUP:
        // A context menu asked for by the keyboard: lParam -1, the place is the window's to choose.
        if (wParam == VK_APPS)
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), static_cast<LPARAM>(-1));
        return 0;
    case WM_SYSKEYDOWN:
        // Bit 29 of lParam is set while Alt is down. The command goes to the root window, so
        // Alt+F4 in a child closes its top-level, and it is posted so that the key message
        // finishes first.
        if (wParam == VK_F4 && (lParam & (1 << 29))) {
            HWND top = GetAncestor(hwnd, GA_ROOT);
            PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    case WM_GETTEXT:
        return OnGetText(hwnd, wParam, lParam);
    case WM_GETTEXTLENGTH: {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        // The terminator is not counted, so a buffer for WM_GETTEXT needs one more character.
        return w == nullptr ? 0 : static_cast<LRESULT>(w->text.size());
    }
    case WM_SETTEXT:
        return OnSetText(hwnd, lParam);
    case WM_SETICON:
        return SetWindowIcon(hwnd, wParam, reinterpret_cast<HICON>(lParam));
    case WM_GETICON:
        return GetWindowIcon(hwnd, wParam);
    case WM_CANCELMODE:
        if (GetCapture() == hwnd)
            ReleaseCapture();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_CHANGEUISTATE:
        return OnChangeUiState(hwnd, wParam);
    case WM_UPDATEUISTATE:
        return OnUpdateUiState(hwnd, wParam);
    case WM_QUERYUISTATE: {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        return w == nullptr ? 0 : w->uiState;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return OnCtlColor(msg, reinterpret_cast<HDC>(wParam));
    // Answering 0 to WM_GETMINMAXINFO leaves the structure as the sender filled it, so the limits
    // prepared in OnWindowPosChanging stand.
    case WM_GETMINMAXINFO:
    case WM_SHOWWINDOW:
    case WM_PRINTCLIENT:
    case WM_GETDLGCODE:
    case WM_GETOBJECT:
    case WM_DPICHANGED:
    default:
        return 0;
    }
}
