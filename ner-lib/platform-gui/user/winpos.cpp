// Position, size, z-order and visibility: the SetWindowPos family and ShowWindow in the
// reference's order (WM_WINDOWPOSCHANGING, whose default asks WM_GETMINMAXINFO of sizable
// windows; WM_NCCALCSIZE when the size or the frame changes; the change itself; activation of
// a top-level that is shown or moved without SWP_NOACTIVATE; WM_WINDOWPOSCHANGED, whose
// default sends WM_MOVE and WM_SIZE), and the geometry queries.
#include <algorithm>

#include "platform-gui/api/win-com.h"
#include "platform-gui/api/win-gdi.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// Moves, sizes, restacks, shows and hides windows and answers geometry queries. Changes funnel
// into SetWindowPosInternal, which runs on the window's own thread and alternates between locked
// blocks that touch the records and unlocked stretches that send messages. The record change fills
// a result structure under the lock, and backend calls, activation and notifications follow from
// it afterwards. Since a message handler may destroy the window, the handle is resolved again in
// each locked block. ShowWindow and SetWindowPlacement turn their commands into styles and
// rectangles and pass those to the same path.
bool IsTopmostBand(HWND h) {
    Window* w = WindowOf(h);
    return w != nullptr && (w->exStyle & WS_EX_TOPMOST);
}

// True for indirect owners too. The limit of 64 steps ends the walk even if the owner links form a
// loop. Callers pass a real handle as owner, since null would match any window that has none.
bool OwnedByLocked(Window* w, HWND owner) {
    for (int depth = 0; w != nullptr && depth < 64; ++depth) {
        if (w->owner == owner)
            return true;
        w = WindowOf(w->owner);
    }
    return false;
}

// Keeps the windows a top-level owns (and theirs) above it, in their order, as every owned
// window lies in front of its owner; their surfaces, lowest first, go to raised.
void LiftOwnedLocked(std::vector<HWND>& list, HWND h, bool ownerTopmost, std::vector<NerSurfaceId>* raised) {
    std::vector<HWND> owned;
    for (HWND t : list) {
        Window* tw = WindowOf(t);
        // A window that is itself topmost stays in the topmost band when its owner is not. An
        // unresolved handle makes OwnedByLocked false, so tw is not read when null.
        if (t != h && OwnedByLocked(tw, h) && (ownerTopmost || !(tw->exStyle & WS_EX_TOPMOST)))
            owned.push_back(t);
    }
    if (owned.empty())
        return;
    for (HWND t : owned)
        list.erase(std::remove(list.begin(), list.end(), t), list.end());
    // The owned windows go directly in front of h in their former order. If h owns D and E, the
    // list D, X, H, E becomes X, D, E, H. h has to be back in the list by now.
    list.insert(std::find(list.begin(), list.end(), h), owned.begin(), owned.end());
    if (raised == nullptr)
        return;
    // Walked from the back so that raising the surfaces one after another, E and then D, ends with
    // D on top as in the list.
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
        Window* tw = WindowOf(*it);
        if (tw->surface != 0 && (tw->style & WS_VISIBLE))
            raised->push_back(tw->surface);
    }
}

// Moves h in its sibling list; true when its place changed. A top-level's owned windows move
// along above it (their surfaces, to be raised after its own, in raised).
bool RestackLocked(Window* w, HWND after, std::vector<NerSurfaceId>* raised = nullptr) {
    std::vector<HWND>& list = SiblingsLocked(w);
    HWND h = w->handle;
    // A full copy, because owned windows may move as well and the result has to report that too.
    auto before = list;
    list.erase(std::remove(list.begin(), list.end(), h), list.end());
    bool topLevel = w->parent == nullptr;
    // The style changes before the place is chosen, since the insertion below reads it. Children
    // do not take part in the topmost band.
    if (after == HWND_TOPMOST && topLevel)
        w->exStyle |= WS_EX_TOPMOST;
    else if (after == HWND_NOTOPMOST && topLevel)
        w->exStyle &= ~WS_EX_TOPMOST;
    // Topmost windows stand at the front of the list, so this is the border between the two bands.
    // In T1, T2, A, B, bringing B to the top gives T1, T2, B, A. Without any normal window it is
    // the end of the list.
    auto firstNormal = [&]() {
        return std::find_if(list.begin(), list.end(), [](HWND t) { return !IsTopmostBand(t); });
    };
    if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        if (topLevel && !(w->exStyle & WS_EX_TOPMOST))
            list.insert(firstNormal(), h);
        else
            list.insert(list.begin(), h);
    } else if (after == HWND_BOTTOM) {
        list.push_back(h);
    } else {
        // The window goes directly behind the named one. If that one is not a sibling, or is h
        // itself, which was just taken out of the list, the window goes to the front.
        auto it = std::find(list.begin(), list.end(), after);
        if (it == list.end())
            list.insert(list.begin(), h);
        else
            list.insert(it + 1, h);
    }
    if (topLevel)
        LiftOwnedLocked(list, h, (w->exStyle & WS_EX_TOPMOST) != 0, raised);
    return list != before;
}

// Carries what the backend has to be told from the locked record change to the unlocked calls
// after it. It starts out saying that nothing changed; a surface of 0 means the window has none of
// its own and no surface call follows, and equal or zero DPI values mean no DPI change.
struct PosResult {
    bool surfaceMove = false;
    bool surfaceShow = false;
    bool surfaceHide = false;
    bool restacked = false;
    bool minimized = false;                // the surface is to be minimised
    bool minimizeChange = false;           // which it was not, or the other way round
    std::vector<NerSurfaceId> ownedRaised; // raised after the window's own, in this order
    NerSurfaceId surfaceBelow = 0;         // the next shown top-level's below it
    RECT surfaceRect{};
    NerSurfaceId surface = 0;
    UINT oldDpi = 0, newDpi = 0;
};

// The part of SetWindowPos that changes the records. Returns false for a gone window.
bool ApplyPosLocked(Window* w, const WINDOWPOS& wp, const RECT& newWin, const RECT& newClient,
                    PosResult& res) {
    UINT flags = wp.flags;
    RECT oldWin = w->window, oldClient = w->client;
    // Taken before the style changes and again after, and both readings include the parents:
    // showing a child of a hidden parent changes its bit but causes no painting.
    bool wasVisible = IsVisibleLocked(w);
    w->window = newWin;
    w->client = newClient;
    if (!(flags & SWP_NOZORDER))
        res.restacked = RestackLocked(w, wp.hwndInsertAfter, &res.ownedRaised);
    if (flags & SWP_SHOWWINDOW)
        w->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW)
        w->style &= ~WS_VISIBLE;
    bool nowVisible = IsVisibleLocked(w);
    // Size and position are compared separately, because a pure move keeps the content of a window
    // with its own surface, while a new size may expose or invalidate some of it.
    bool sized = (oldWin.right - oldWin.left) != (newWin.right - newWin.left) ||
                 (oldWin.bottom - oldWin.top) != (newWin.bottom - newWin.top);
    bool moved = oldWin.left != newWin.left || oldWin.top != newWin.top;
    if (!(flags & SWP_NOREDRAW)) {
        if (nowVisible && !wasVisible) {
            InvalidateLocked(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        } else if (nowVisible && (sized || (flags & SWP_FRAMECHANGED))) {
            UINT cls = w->cls->style;
            // SWP_NOCOPYBITS: what the window showed no longer stands where its content now falls.
            bool whole = (flags & SWP_NOCOPYBITS) != 0 ||
                         ((cls & CS_HREDRAW) &&
                          (oldClient.right - oldClient.left) != (newClient.right - newClient.left)) ||
                         ((cls & CS_VREDRAW) &&
                          (oldClient.bottom - oldClient.top) != (newClient.bottom - newClient.top));
            if (whole) {
                InvalidateLocked(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
            } else {
                // What the window did not show before: the new client area beyond the old one.
                Region fresh(RECT{0, 0, newClient.right - newClient.left, newClient.bottom - newClient.top});
                // Growing the client area from 200x100 to 300x100 leaves the strip from x = 200 to
                // 300. Shrinking it leaves nothing, and then only the frame is marked for
                // painting.
                fresh.Subtract(
                    Region(RECT{0, 0, oldClient.right - oldClient.left, oldClient.bottom - oldClient.top}));
                if (!fresh.IsEmpty())
                    InvalidateLocked(w, &fresh, RDW_INVALIDATE | RDW_ERASE);
                w->ncPaint = true;
            }
        }
        // A child paints into its top-level's pixels and has none of its own to carry along:
        // moved, it is drawn anew where it now shows, with its children.
        if (nowVisible && wasVisible && moved && w->surface == 0)
            InvalidateLocked(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        // A child that moves, shrinks or hides uncovers part of its parent.
        if (Window* p = WindowOf(w->parent); p != nullptr && wasVisible && (moved || sized || !nowVisible)) {
            Region uncovered(oldWin);
            if (nowVisible)
                uncovered.Subtract(Region(newWin));
            if (!uncovered.IsEmpty()) {
                uncovered.Offset(-p->client.left, -p->client.top);
                InvalidateLocked(p, &uncovered, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            }
        }
        if (nowVisible && !wasVisible && w->parent != nullptr)
            InvalidateLocked(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    }
    if (w->surface != 0) {
        res.surface = w->surface;
        res.surfaceRect = newWin;
        res.surfaceMove = moved || sized;
        // Depends on the window not having been visible before, so showing a window twice does not
        // show its surface twice.
        res.surfaceShow = (flags & SWP_SHOWWINDOW) != 0 && !wasVisible;
        if (res.surfaceShow && w->parent == nullptr) {
            const std::vector<HWND>& tops = State().topLevels;
            // Starts at the window's own place and goes down to the first other shown top-level
            // with a surface. In the order A, W, B, C with B hidden, W gets C's surface. 0 means
            // nothing shown lies below.
            auto it = std::find(tops.begin(), tops.end(), w->handle);
            for (; it != tops.end() && res.surfaceBelow == 0; ++it) {
                Window* b = WindowOf(*it);
                if (b != nullptr && b != w && b->surface != 0 && (b->style & WS_VISIBLE))
                    res.surfaceBelow = b->surface;
            }
        }
        res.surfaceHide = (flags & SWP_HIDEWINDOW) != 0 && wasVisible;
        // A minimised window's place is the platform's sign of it, far off every screen; on a
        // display that place would be a window still shown where nobody sees it.
        res.minimized = w->parent == nullptr && (w->style & WS_MINIMIZE) != 0;
        // Compared with what the backend was last told and not with the old style, because
        // ShowWindow changes WS_MINIMIZE before it gets here.
        res.minimizeChange = res.minimized != w->surfaceMinimized;
        w->surfaceMinimized = res.minimized;
        res.oldDpi = w->dpi;
        // Only computed here; the caller stores it in the window once it has seen the difference.
        res.newDpi = DpiOfRectLocked(newWin);
    }
    return true;
}

// A window manager sizes a top-level by itself too (its own border drag, another program's
// request): before the window shows, and after each change of its place (its answer may follow
// its size, its contents, its monitor), it is told the sizes the window keeps within as the window
// answers them now. The backend passes on a change only.
void TellSurfaceSizeLimits(HWND hwnd, NerSurfaceId surface) {
    MINMAXINFO mmi{};
    {
        UserLock lock;
        INerGuiBackend* b = State().backend;
        Window* w = ValidWindow(hwnd);
        // A minimised or maximised window has its size set by that state, and a hidden one is told
        // its limits when it shows, so all of these are left out.
        if (b == nullptr || !b->TakesSurfaceSizeLimits() || w == nullptr || w->parent != nullptr ||
            !(w->style & WS_VISIBLE) || (w->style & (WS_MINIMIZE | WS_MAXIMIZE)))
            return;
        // The windows whose size the layer keeps within the answer, as WM_WINDOWPOSCHANGING's default does.
        if (!(w->style & WS_THICKFRAME) && (w->style & (WS_POPUP | WS_CHILD)) != 0)
            return;
        FillMinMaxInfoLocked(w, mmi);
    }
    // Sent without the lock, because the window's procedure runs. The structure already holds the
    // defaults, so a handler changes only the values it cares about.
    Deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi), 0);
    SIZE minTrack{mmi.ptMinTrackSize.x, mmi.ptMinTrackSize.y},
        maxTrack{mmi.ptMaxTrackSize.x, mmi.ptMaxTrackSize.y};
    // A window manager keeps a window at least its least size even where that puts it past the
    // screen's edge: the least size it is told is never more than the monitor's work area.
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
        minTrack.cx = std::min<LONG>(minTrack.cx, mi.rcWork.right - mi.rcWork.left);
        minTrack.cy = std::min<LONG>(minTrack.cy, mi.rcWork.bottom - mi.rcWork.top);
    }
    // Done after the least size has been cut down, so that the greatest is never below it. With a
    // work area of 1280x720, a least size of 1400x900 becomes 1280x720, and a greatest width of
    // 1000 is then raised to 1280.
    maxTrack.cx = std::max(maxTrack.cx, minTrack.cx);
    maxTrack.cy = std::max(maxTrack.cy, minTrack.cy);
    BackendCall([surface, minTrack, maxTrack](INerGuiBackend& b) {
        b.SetSurfaceSizeLimits(surface, minTrack, maxTrack);
    });
}

} // namespace

// Fills in the defaults that WM_GETMINMAXINFO handlers start from. Sizes and margins follow the
// window's own DPI.
void FillMinMaxInfoLocked(Window* w, MINMAXINFO& mmi) {
    RECT m = NonClientMargins(w->style, w->exStyle, w->menu != nullptr && !(w->style & WS_CHILD), w->dpi);
    RECT work = PrimaryWorkLocked();
    // A top-level uses the work area of the monitor nearest to it; a child, or a failed monitor
    // query, uses the primary one.
    if (w->parent == nullptr) {
        RECT r = w->window;
        MONITORINFO mi{sizeof mi, {}, {}, 0};
        if (MonitorInfoLocked(MonitorForRectLocked(r, MONITOR_DEFAULTTONEAREST), mi))
            work = mi.rcWork;
    }
    int frame = m.left;
    mmi.ptReserved = POINT{0, 0};
    // A maximised window is larger than the work area by its frame on each side, and the negative
    // position pushes that frame out of view. A work area of 1920x1040 with a frame of 8 gives
    // 1936x1056 at (-8,-8).
    mmi.ptMaxSize = POINT{(work.right - work.left) + 2 * frame, (work.bottom - work.top) + 2 * frame};
    mmi.ptMaxPosition = POINT{-frame, -frame};
    mmi.ptMinTrackSize = POINT{MetricForDpi(SM_CXMINTRACK, w->dpi), MetricForDpi(SM_CYMINTRACK, w->dpi)};
    RECT virt = VirtualScreenLocked();
    int track = MetricForDpi(SM_CXFRAME, w->dpi) + MetricForDpi(SM_CXPADDEDBORDER, w->dpi);
    // The greatest drag size spans all monitors together plus the sizing borders, so a window can
    // be stretched across the whole virtual screen.
    mmi.ptMaxTrackSize = POINT{(virt.right - virt.left) + 2 * track, (virt.bottom - virt.top) + 2 * track};
}

// Returns false for a missing window, for the desktop, and when the window is destroyed by one of
// the messages sent before the change. A true result means that the records were changed, even if
// a later message then destroyed the window.
bool SetWindowPosInternal(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags};
    RECT oldClient;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr || (w->flags & kWinDesktop))
            return false;
        // The call is repeated on the owning thread with the arguments as given. The lock is
        // released first, because this thread waits for the answer and the other one needs the
        // lock to produce it.
        if (w->threadId != NerPlatformThreadId()) {
            lock.Unlock();
            return CallOnWindowThread(hwnd, [=]() -> LRESULT {
                       return SetWindowPosInternal(hwnd, after, x, y, cx, cy, flags);
                   }) != 0;
        }
        // Requests that change nothing are dropped before any message, so handlers and the later
        // steps see only real changes. Showing a visible window loses SWP_SHOWWINDOW, and moving
        // it to where it is gains SWP_NOMOVE.
        bool visible = (w->style & WS_VISIBLE) != 0;
        if ((wp.flags & SWP_SHOWWINDOW) && visible)
            wp.flags &= ~SWP_SHOWWINDOW;
        if ((wp.flags & SWP_HIDEWINDOW) && !visible)
            wp.flags &= ~SWP_HIDEWINDOW;
        if ((wp.flags & SWP_SHOWWINDOW) && (wp.flags & SWP_HIDEWINDOW))
            wp.flags &= ~SWP_HIDEWINDOW;
        if (!(wp.flags & SWP_NOMOVE) && x == w->window.left && y == w->window.top)
            wp.flags |= SWP_NOMOVE;
        // Negative sizes become 0 before they are compared with the current size.
        cx = std::max(cx, 0);
        cy = std::max(cy, 0);
        wp.cx = cx;
        wp.cy = cy;
        if (!(wp.flags & SWP_NOSIZE) && cx == w->window.right - w->window.left &&
            cy == w->window.bottom - w->window.top)
            wp.flags |= SWP_NOSIZE;
        // Handlers read the position and size even when these do not change, so wp is filled with
        // the real values in place of the caller's ignored ones.
        if (wp.flags & SWP_NOMOVE) {
            wp.x = w->window.left;
            wp.y = w->window.top;
        }
        if (wp.flags & SWP_NOSIZE) {
            wp.cx = w->window.right - w->window.left;
            wp.cy = w->window.bottom - w->window.top;
        }
        oldClient = w->client;
    }
    if (!(wp.flags & SWP_NOSENDCHANGING))
        Deliver(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp), 0);
    // Built from wp and not from the parameters, since the WM_WINDOWPOSCHANGING handler may have
    // rewritten it. Sizes are clamped again for the same reason.
    RECT newWin{wp.x, wp.y, wp.x + std::max(wp.cx, 0), wp.y + std::max(wp.cy, 0)};
    RECT newClient;
    RECT oldWin;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return false;
        oldWin = w->window;
        // While SWP_NOMOVE is set, coordinates written by the handler have no effect: the window
        // stays where it is now, which may differ from its place before the message. The same
        // holds for SWP_NOSIZE below.
        if (wp.flags & SWP_NOMOVE)
            newWin = RectOffset(newWin, oldWin.left - newWin.left, oldWin.top - newWin.top);
        if (wp.flags & SWP_NOSIZE) {
            newWin.right = newWin.left + (oldWin.right - oldWin.left);
            newWin.bottom = newWin.top + (oldWin.bottom - oldWin.top);
        }
        // The default when the frame is not recalculated: the client area shifts along with the
        // window and keeps its size.
        newClient = RectOffset(oldClient, newWin.left - oldWin.left, newWin.top - oldWin.top);
    }
    bool sized = (newWin.right - newWin.left) != (oldWin.right - oldWin.left) ||
                 (newWin.bottom - newWin.top) != (oldWin.bottom - oldWin.top);
    if (sized || (wp.flags & SWP_FRAMECHANGED)) {
        // The three rectangles are the proposed window, the current window and the current client
        // area. On return the first one holds the new client area, in the same coordinates as the
        // window rectangle.
        NCCALCSIZE_PARAMS p{{newWin, oldWin, oldClient}, &wp};
        Deliver(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p), 0);
        newClient = p.rgrc[0];
        // A window smaller than its own frame can yield an inverted rectangle. With top 30 and
        // bottom 20 the bottom becomes 30, an empty client area and not a negative one.
        if (newClient.right < newClient.left)
            newClient.right = newClient.left;
        if (newClient.bottom < newClient.top)
            newClient.bottom = newClient.top;
    }
    PosResult res;
    bool activate = false;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return false;
        ApplyPosLocked(w, wp, newWin, newClient, res);
        // Read after the change, so a window just being shown qualifies, while moving a hidden one
        // activates nothing. Children and message-only windows are not activated either.
        activate = w->parent == nullptr && !(wp.flags & SWP_NOACTIVATE) && (w->style & WS_VISIBLE) &&
                   !(w->flags & kWinMessageOnly) && !(w->exStyle & WS_EX_NOACTIVATE);
        // Stored before the size limits are worked out, as they depend on w->dpi, and before
        // WM_DPICHANGED is sent.
        if (res.newDpi != 0 && res.newDpi != res.oldDpi)
            w->dpi = res.newDpi;
    }
    // Comes before ShowSurface, so the window manager knows the limits when the window first
    // appears.
    if (res.surface != 0 && (res.surfaceShow || res.surfaceMove || (wp.flags & SWP_FRAMECHANGED)))
        TellSurfaceSizeLimits(hwnd, res.surface);
    if (res.surface != 0) {
        NerSurfaceId id = res.surface;
        RECT r = res.surfaceRect;
        // A surface being minimised is not moved to the off-screen place of its window. On the way
        // back it is moved first and restored second, so it reappears at its proper place.
        if (res.minimizeChange && res.minimized)
            BackendCall([id](INerGuiBackend& b) { b.MinimizeSurface(id, true); });
        if (!res.minimized && (res.surfaceMove || res.minimizeChange))
            BackendCall([id, r](INerGuiBackend& b) { b.MoveSurface(id, r); });
        if (res.minimizeChange && !res.minimized)
            BackendCall([id](INerGuiBackend& b) { b.MinimizeSurface(id, false); });
        // The window's own surface goes up first and the owned ones follow, lowest first; in
        // another order a dialog could end up behind its owner.
        if (res.restacked)
            BackendCall([id](INerGuiBackend& b) { b.RaiseSurface(id, 0); });
        if (res.surfaceShow)
            BackendCall([id, activate](INerGuiBackend& b) { b.ShowSurface(id, true, activate); });
        // Without a window manager nobody else keeps a dialog in front of its owner.
        if (res.restacked)
            for (NerSurfaceId o : res.ownedRaised)
                BackendCall([o](INerGuiBackend& b) { b.RaiseSurface(o, 0); });
        // A window shown takes its place in the layer's order, which may have changed while it
        // was hidden (its owner raised above where it was made).
        if (res.surfaceShow && !res.restacked && res.surfaceBelow != 0) {
            NerSurfaceId below = res.surfaceBelow;
            BackendCall([id, below](INerGuiBackend& b) { b.RaiseSurface(id, below); });
        }
        if (res.surfaceHide)
            BackendCall([id](INerGuiBackend& b) { b.ShowSurface(id, false, false); });
    }
    // Activation waits until the surface is shown and comes before WM_WINDOWPOSCHANGED, so a
    // handler of that message already finds the window active.
    if (activate)
        ActivateWindow(hwnd, WA_ACTIVE);
    Deliver(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp), 0);
    // The flag survived the checks at the start only if the window really was visible, so hiding
    // it twice moves the focus and raises the event once.
    if (wp.flags & SWP_HIDEWINDOW) {
        FixFocusAndActivationOnHide(hwnd, false);
        NotifyWinEvent(EVENT_OBJECT_HIDE, hwnd, OBJID_WINDOW, CHILDID_SELF);
    }
    if (wp.flags & SWP_SHOWWINDOW)
        NotifyWinEvent(EVENT_OBJECT_SHOW, hwnd, OBJID_WINDOW, CHILDID_SELF);
    // Sent last, when the move is complete. A handler usually answers by setting the suggested
    // rectangle; as w->dpi already holds the new value, that nested call sends the message again
    // only if the window lands at yet another DPI. Going from 96 to 144, a width of 800 is
    // suggested as 1200.
    if (res.newDpi != 0 && res.newDpi != res.oldDpi) {
        // Suggested: the same place, scaled by the change of DPI.
        RECT suggested = newWin;
        suggested.right = suggested.left + MulDivDpi(newWin.right - newWin.left, res.newDpi, res.oldDpi);
        suggested.bottom = suggested.top + MulDivDpi(newWin.bottom - newWin.top, res.newDpi, res.oldDpi);
        Deliver(hwnd, WM_DPICHANGED, MAKEWPARAM(static_cast<WORD>(res.newDpi), static_cast<WORD>(res.newDpi)),
                reinterpret_cast<LPARAM>(&suggested), 0);
    }
    return true;
}

// Scales and rounds to the nearest integer, halves away from zero: 15 * 144 / 96 is 22.5 and gives
// 23, and -15 gives -23. The product is formed in 64 bits so that it cannot overflow, and a zero
// divisor returns v unchanged.
int MulDivDpi(int v, UINT num, UINT den) {
    if (den == 0)
        return v;
    int64_t r = static_cast<int64_t>(v) * num;
    return static_cast<int>((r + (r >= 0 ? den / 2 : -static_cast<int64_t>(den / 2))) / den);
}

RECT FitIntoWorkAreaLocked(const RECT& r) {
    MONITORINFO mi{sizeof mi, {}, {}, 0};
    RECT work = MonitorInfoLocked(MonitorForRectLocked(r, MONITOR_DEFAULTTONEAREST), mi)
                    ? mi.rcWork
                    : PrimaryWorkLocked();
    // Shrinks first and shifts afterwards, so that the shifted rectangle always fits. In a work
    // area from (0,0) to (1280,720), an 800x400 rectangle at (1000,600) keeps its size and moves
    // to (480,320).
    RECT out{r.left, r.top, r.left + std::min(r.right - r.left, work.right - work.left),
             r.top + std::min(r.bottom - r.top, work.bottom - work.top)};
    if (out.bottom > work.bottom)
        out = RectOffset(out, 0, work.bottom - out.bottom);
    if (out.right > work.right)
        out = RectOffset(out, work.right - out.right, 0);
    if (out.top < work.top)
        out = RectOffset(out, 0, work.top - out.top);
    if (out.left < work.left)
        out = RectOffset(out, work.left - out.left, 0);
    return out;
}

// Finds the frontmost shown top-level under the point, then goes down to the deepest child there.
// Windows in passed are treated as absent, so what lies behind them can be found. A disabled
// top-level is still returned, because skipDisabled applies to children only.
HWND WindowFromPointLocked(POINT pt, bool skipDisabled, const std::vector<HWND>* passed) {
    UserState& st = State();
    auto isPassed = [passed](HWND h) {
        return passed != nullptr && std::find(passed->begin(), passed->end(), h) != passed->end();
    };
    for (HWND top : st.topLevels) {
        Window* w = WindowOf(top);
        if (w == nullptr || !(w->style & WS_VISIBLE) || (w->flags & kWinNcDestroyed) || isPassed(top))
            continue;
        RECT wr = ScreenWindowRectLocked(w);
        if (!PtInRect(&wr, pt))
            continue;
        Window* cur = w;
        for (bool descended = true; descended;) {
            descended = false;
            RECT cr = ScreenClientRectLocked(cur);
            // Children show only inside the client area. A point on the frame or caption therefore
            // ends the descent and belongs to the current window.
            if (!PtInRect(&cr, pt))
                break;
            // The first child that contains the point is the frontmost one. The loop must break as
            // soon as cur changes, since it runs over the children of the old cur.
            for (HWND c : cur->children) {
                Window* cw = WindowOf(c);
                if (cw == nullptr || !(cw->style & WS_VISIBLE) || (cw->exStyle & WS_EX_TRANSPARENT))
                    continue;
                if ((skipDisabled && (cw->style & WS_DISABLED)) || isPassed(c))
                    continue;
                RECT r = ScreenWindowRectLocked(cw);
                if (PtInRect(&r, pt)) {
                    cur = cw;
                    descended = true;
                    break;
                }
            }
        }
        return cur->handle;
    }
    return nullptr;
}

} // namespace NER::gui

using namespace NER::gui;

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return SetWindowPosInternal(hwnd, insertAfter, x, y, cx, cy, flags) ? TRUE : FALSE;
}

// Changes neither z-order nor activation; without repaint the records change but nothing is marked
// for painting.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Without SWP_NOACTIVATE, a visible top-level is also activated by this.
BOOL BringWindowToTop(HWND hwnd) {
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Returns whether the window was shown before, judged by its own style bit and not by its parents.
// A failure also gives FALSE. Like SetWindowPosInternal, it runs on the window's own thread.
BOOL ShowWindow(HWND hwnd, int cmd) {
    bool wasVisible, child, minimized, maximized;
    RECT normal;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return FALSE;
        if (w->threadId != NerPlatformThreadId()) {
            lock.Unlock();
            return static_cast<BOOL>(
                CallOnWindowThread(hwnd, [=]() -> LRESULT { return ShowWindow(hwnd, cmd); }));
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        child = (w->style & WS_CHILD) != 0;
        minimized = (w->style & WS_MINIMIZE) != 0;
        maximized = (w->style & WS_MAXIMIZE) != 0;
        normal = w->normal;
    }
    UINT flags = SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;
    if (child)
        flags |= SWP_NOACTIVATE;
    // Resolves the window again each time, since messages may have run in between. The normal
    // place is saved only while the window is neither minimised nor maximised; otherwise the
    // rectangle of that state would overwrite the place to restore to.
    auto setStyle = [hwnd](DWORD add, DWORD remove, bool saveNormal) {
        UserLock lock;
        if (Window* w = WindowOf(hwnd)) {
            if (saveNormal && !(w->style & (WS_MINIMIZE | WS_MAXIMIZE)))
                w->normal = w->window;
            w->style = (w->style & ~remove) | add;
        }
    };
    switch (cmd) {
    case SW_HIDE:
        if (!wasVisible)
            return FALSE;
        Deliver(hwnd, WM_SHOWWINDOW, FALSE, 0, 0);
        SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0, flags | SWP_HIDEWINDOW | SWP_NOACTIVATE);
        return TRUE;
    case SW_SHOWMAXIMIZED: {
        if (!wasVisible)
            Deliver(hwnd, WM_SHOWWINDOW, TRUE, 0, 0);
        MINMAXINFO mmi{};
        RECT work;
        {
            UserLock lock;
            if (Window* w = WindowOf(hwnd))
                FillMinMaxInfoLocked(w, mmi);
            work = PrimaryWorkLocked();
        }
        Deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi), 0);
        // The style is set after the size query and before the move, so that WM_NCCALCSIZE and the
        // surface update already see a maximised window.
        setStyle(WS_MAXIMIZE, WS_MINIMIZE, !maximized && !minimized);
        SetWindowPosInternal(hwnd, nullptr, work.left + mmi.ptMaxPosition.x, work.top + mmi.ptMaxPosition.y,
                             mmi.ptMaxSize.x, mmi.ptMaxSize.y,
                             SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOZORDER);
        return wasVisible;
    }
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE: {
        if (!wasVisible)
            Deliver(hwnd, WM_SHOWWINDOW, TRUE, 0, 0);
        setStyle(WS_MINIMIZE, WS_MAXIMIZE, !maximized && !minimized);
        int w = GetSystemMetrics(SM_CXMINIMIZED), h = GetSystemMetrics(SM_CYMINIMIZED);
        // This far-off place marks a minimised window in the records; its surface is minimised
        // instead of being moved there.
        SetWindowPosInternal(hwnd, nullptr, -32000, -32000, w, h,
                             SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
        // A minimised window keeps WS_VISIBLE, so the hide branch of SetWindowPosInternal does not
        // run, and focus and activation have to be moved away here.
        FixFocusAndActivationOnHide(hwnd, false);
        return wasVisible;
    }
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
    case SW_SHOWNOACTIVATE:
        if (minimized || maximized) {
            if (!wasVisible)
                Deliver(hwnd, WM_SHOWWINDOW, TRUE, 0, 0);
            // The normal place is not saved now, because the window still has its minimised or
            // maximised rectangle. The copy read at the start is the place it returns to.
            setStyle(0, WS_MINIMIZE | WS_MAXIMIZE, false);
            SetWindowPosInternal(hwnd, nullptr, normal.left, normal.top, normal.right - normal.left,
                                 normal.bottom - normal.top,
                                 SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOZORDER |
                                     (cmd == SW_SHOWNOACTIVATE ? SWP_NOACTIVATE : 0));
            return wasVisible;
        }
        if (cmd == SW_SHOWNOACTIVATE)
            flags |= SWP_NOACTIVATE;
        // A window that is neither minimised nor maximised has nothing to restore, so these
        // commands only show it.
        [[fallthrough]];
    case SW_SHOW:
    case SW_SHOWNA:
        if (cmd == SW_SHOWNA)
            flags |= SWP_NOACTIVATE;
        if (!wasVisible)
            Deliver(hwnd, WM_SHOWWINDOW, TRUE, 0, 0);
        // For a window already shown, the show flag is dropped inside the call, but a top-level is
        // still activated unless SWP_NOACTIVATE is set. SW_SHOW leaves a minimised window
        // minimised.
        SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0, flags | SWP_SHOWWINDOW);
        return wasVisible;
    default:
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || rect == nullptr)
        return FALSE;
    *rect = ScreenWindowRectLocked(w);
    return TRUE;
}

// The origin is always (0,0), so right and bottom are the client width and height.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || rect == nullptr)
        return FALSE;
    *rect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || pt == nullptr)
        return FALSE;
    POINT o = ClientOriginScreenLocked(w);
    pt->x += o.x;
    pt->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || pt == nullptr)
        return FALSE;
    POINT o = ClientOriginScreenLocked(w);
    pt->x -= o.x;
    pt->y -= o.y;
    return TRUE;
}

// Null and the desktop both stand for screen coordinates. Points shift by the difference of the
// two client origins: from (100,50) to (30,20) adds (70,30).
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    UserLock lock;
    POINT a{0, 0}, b{0, 0};
    UserState& st = State();
    if (from != nullptr && from != st.desktop) {
        Window* w = ValidWindow(from);
        if (w == nullptr)
            return 0;
        a = ClientOriginScreenLocked(w);
    }
    if (to != nullptr && to != st.desktop) {
        Window* w = ValidWindow(to);
        if (w == nullptr)
            return 0;
        b = ClientOriginScreenLocked(w);
    }
    int dx = a.x - b.x, dy = a.y - b.y;
    // A null array is accepted, and the call then only reports the offset.
    for (UINT i = 0; points != nullptr && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // An offset of (0,0) returns 0 just as a failure does, so the last error is cleared on
    // success. The low word holds the x offset and the high word the y offset.
    NerSetLastError(ERROR_SUCCESS);
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

HWND WindowFromPoint(POINT pt) {
    UserLock lock;
    // Disabled children are skipped, so the point falls to whatever lies behind them, in the end
    // their parent.
    HWND h = WindowFromPointLocked(pt, true);
    return h != nullptr ? h : State().desktop;
}

// Takes the point in the parent's client coordinates, the same ones its children's window
// rectangles use, so no conversion is needed. Only direct children are tried, hidden and disabled
// ones included. Outside the client area the result is null, and inside it but on no child, the
// parent.
HWND ChildWindowFromPoint(HWND parent, POINT pt) {
    UserLock lock;
    Window* p = ValidWindow(parent);
    if (p == nullptr)
        return nullptr;
    RECT r{0, 0, p->client.right - p->client.left, p->client.bottom - p->client.top};
    if (!(p->flags & kWinDesktop) && !PtInRect(&r, pt))
        return nullptr;
    for (HWND c : p->children) {
        Window* cw = WindowOf(c);
        if (cw != nullptr && PtInRect(&cw->window, pt))
            return c;
    }
    return parent;
}

// Grows a wanted client rectangle to the window rectangle around it. With margins of 8, 31, 8 and
// 8, the rectangle (0,0,400,300) becomes (-8,-31,408,308). No window is involved, so the caller
// has to say whether there is a menu.
BOOL AdjustWindowRectExForDpi(RECT* rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi) {
    if (rect == nullptr)
        return FALSE;
    RECT m = NonClientMargins(style, exStyle, menu != FALSE, dpi);
    rect->left -= m.left;
    rect->top -= m.top;
    rect->right += m.right;
    rect->bottom += m.bottom;
    return TRUE;
}

// At the system's DPI, as the platform answers it and as a window made there is framed.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
    return AdjustWindowRectExForDpi(rect, style, menu, exStyle, GetDpiForSystem());
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* wp) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || wp == nullptr)
        return FALSE;
    RECT work = PrimaryWorkLocked();
    bool special = (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) != 0;
    // While minimised or maximised, the window's rectangle is that of the state, so the saved
    // normal place is reported instead.
    RECT n = special ? w->normal : w->window;
    wp->length = sizeof(WINDOWPLACEMENT);
    wp->flags = 0;
    wp->showCmd = (w->style & WS_MINIMIZE)   ? SW_SHOWMINIMIZED
                  : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                             : SW_SHOWNORMAL;
    wp->ptMinPosition = w->minPos;
    wp->ptMaxPosition = w->maxPos;
    // Workspace coordinates: relative to the work area.
    wp->rcNormalPosition = w->parent == nullptr ? RectOffset(n, -work.left, -work.top) : n;
    return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* wp) {
    // The caller must set length before the call; any other value is refused before anything is
    // changed.
    if (wp == nullptr || wp->length != sizeof(WINDOWPLACEMENT)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT n;
    bool topLevel;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return FALSE;
        topLevel = w->parent == nullptr;
        RECT work = PrimaryWorkLocked();
        // A kept place comes back inside the work area of its monitor, at most its size: the
        // monitor may be smaller than the one it was kept on.
        n = topLevel ? FitIntoWorkAreaLocked(RectOffset(wp->rcNormalPosition, work.left, work.top))
                     : wp->rcNormalPosition;
        w->minPos = wp->ptMinPosition;
        w->maxPos = wp->ptMaxPosition;
        // Stored even when the window is not moved below, because a later SW_RESTORE reads its
        // target from here.
        w->normal = n;
    }
    // A minimised or maximised window stays put until ShowWindow changes its state. A normal one
    // moves first, so that if ShowWindow then minimises or maximises it, the place saved there is
    // the new one.
    if (!IsIconic(hwnd) && !IsZoomed(hwnd))
        SetWindowPosInternal(hwnd, nullptr, n.left, n.top, n.right - n.left, n.bottom - n.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd, static_cast<int>(wp->showCmd));
    return TRUE;
}
