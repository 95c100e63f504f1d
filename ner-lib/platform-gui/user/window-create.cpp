// Making and destroying windows, in the reference's message order:
//   creation: WM_GETMINMAXINFO (top-levels and sizable windows), WM_NCCREATE, WM_NCCALCSIZE,
//   WM_CREATE, WM_SIZE, WM_MOVE, WM_PARENTNOTIFY to the parent of a child, then the show of a
//   window made with WS_VISIBLE;
//   destruction: WM_PARENTNOTIFY, the owned windows, the hide of a visible window, WM_DESTROY
//   to the window and then to its children (parent first), WM_NCDESTROY children first.
#include <algorithm>

#include "platform-gui/api/win-com.h"
#include "platform-gui/api/win-dialogs.h"
#include "platform-gui/shell/tray-internal.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// One counter for all threads, not one per thread, so it is touched only with the user lock held.
int t_defaultPlacements = 0;

// Keeps the topmost windows as one run at the front of the list, ahead of the rest. With A topmost
// and B and C not, a new plain window D goes in as A, D, B, C; a new topmost one goes before A.
void InsertTopLevelLocked(HWND h, bool topmost) {
    peer::OnTopLevelCreated();
    auto& tops = State().topLevels;
    if (topmost) {
        tops.insert(tops.begin(), h);
        return;
    }
    auto it = std::find_if(tops.begin(), tops.end(), [](HWND t) {
        Window* w = WindowOf(t);
        return w == nullptr || !(w->exStyle & WS_EX_TOPMOST);
    });
    tops.insert(it, h);
}

// What freeing window records leaves for after the layer's lock: their surfaces to destroy and
// the handles the window-gone listeners hear of.
struct FreedWindows {
    std::vector<NerSurfaceId> surfaces;
    std::vector<HWND> handles;
};

// Removes the places that name the handle, then deletes the record, so w is dangling on return.
// The caller holds the lock and hands freed to FinishFree once the lock is released.
void FreeWindowLocked(Window* w, FreedWindows& freed) {
    UserState& st = State();
    HWND h = w->handle;
    std::vector<HWND>& list = SiblingsLocked(w);
    list.erase(std::remove(list.begin(), list.end(), h), list.end());
    if (st.mouseCapture == h)
        st.mouseCapture = nullptr;
    if (st.underCursor == h)
        st.underCursor = nullptr;
    Queue& q = *w->queue;
    if (q.focus == h)
        q.focus = nullptr;
    if (q.active == h)
        q.active = nullptr;
    if (q.capture == h)
        q.capture = nullptr;
    if (q.trackWindow == h)
        q.trackWindow = nullptr;
    if (q.caret.hwnd == h)
        q.caret = Caret{};
    KillWindowTimersLocked(q, h);
    PurgeWindowMessagesLocked(q, h);
    // Owned windows of other threads lose their owner.
    st.windows.ForEach([h](uintptr_t, Window* o) {
        if (o->owner == h)
            o->owner = nullptr;
    });
    // Balances the count CreateWindowExW raised when it registered the window.
    if (w->cls != nullptr)
        --w->cls->windows;
    if (w->surface != 0)
        freed.surfaces.push_back(w->surface);
    freed.handles.push_back(h);
    ++t_nerWindowStamp; // the owner thread's remembered lookups are stale now
    // Must stay last: the steps above still read the queue, class and surface through w.
    delete st.windows.Remove(HandleValue(h));
}

// Call without the user lock: it takes the lock itself, and it runs backend and listener code.
void FinishFree(const FreedWindows& freed) {
    for (NerSurfaceId id : freed.surfaces)
        BackendCall([id](INerGuiBackend& b) {
            b.DestroySurface(id);
            DropSurfacePixels(id);
        });
    // A handle value comes back once its slot's reuse count wraps: what was kept for the old
    // window must be gone before then, however the window ended.
    std::vector<NerWindowGoneListener> listeners;
    {
        UserLock lock;
        // Copied under the lock and called outside it, so a listener can take the lock or change
        // the list without upsetting the loop.
        listeners = State().windowGone;
    }
    for (HWND h : freed.handles)
        for (auto fn : listeners)
            fn(h);
}

// The children are read after the parent's handler has run, so those it destroyed or added are
// accounted for. For a parent P, child C and grandchild G the order is P, C, G.
void SendDestroyTree(HWND h) {
    Deliver(h, WM_DESTROY, 0, 0, 0);
    std::vector<HWND> children;
    {
        UserLock lock;
        if (Window* w = WindowOf(h))
            children = w->children;
    }
    for (HWND c : children) {
        bool mine;
        {
            UserLock lock;
            Window* cw = WindowOf(c);
            // Looked up afresh for each child, because the handler of an earlier sibling may have
            // destroyed this one. Children of other threads are passed over.
            mine = cw != nullptr && !(cw->flags & kWinNcDestroyed) && cw->threadId == NerPlatformThreadId();
            // With this set, a DestroyWindow call from the child's own handler returns at once
            // instead of starting a second teardown.
            if (mine)
                cw->flags |= kWinDestroying;
        }
        if (mine)
            SendDestroyTree(c);
    }
}

// Sends to the children and frees them before the window itself: G, C, P where SendDestroyTree
// went P, C, G. Each child freed on the way takes itself off its parent's list.
void SendNcDestroyTree(HWND h) {
    std::vector<HWND> children;
    {
        UserLock lock;
        if (Window* w = WindowOf(h))
            children = w->children;
    }
    for (HWND c : children) {
        bool mine;
        {
            UserLock lock;
            Window* cw = WindowOf(c);
            mine = cw != nullptr && !(cw->flags & kWinNcDestroyed) && cw->threadId == NerPlatformThreadId();
        }
        if (mine)
            SendNcDestroyTree(c);
    }
    Deliver(h, WM_NCDESTROY, 0, 0, 0);
    FreedWindows freed;
    {
        UserLock lock;
        // Looked up only now, since the handler just run may have ended the window; in that case
        // there is nothing left to free.
        Window* w = WindowOf(h);
        if (w == nullptr)
            return;
        w->flags |= kWinNcDestroyed;
        // Children of other threads stay, without a parent, until their threads end.
        for (HWND c : w->children) {
            if (Window* cw = WindowOf(c)) {
                cw->parent = nullptr;
                cw->flags |= kWinMessageOnly;
            }
        }
        w->children.clear();
        FreeWindowLocked(w, freed);
    }
    FinishFree(freed);
}

// The window's rectangle for CW_USEDEFAULT: cascaded from the work area's corner.
void DefaultPlacementLocked(bool overlapped, int& x, int& y, int& cx, int& cy) {
    RECT work = PrimaryWorkLocked();
    // A defaulted x decides for y too, whatever y was given. The same holds below for cx and cy.
    if (x == CW_USEDEFAULT) {
        if (overlapped) {
            // Eight steps of 26 pixels, then back to the corner: the third window is at 52, 52
            // from it, the eighth at 182, 182 and the ninth at the corner again.
            int n = t_defaultPlacements++ % 8;
            x = work.left + 26 * n;
            y = work.top + 26 * n;
        } else {
            x = y = 0;
        }
    }
    if (cx == CW_USEDEFAULT) {
        if (overlapped) {
            // Three quarters of the work area: 1920 by 1040 gives 1440 by 780.
            cx = (work.right - work.left) * 3 / 4;
            cy = (work.bottom - work.top) * 3 / 4;
        } else {
            cx = cy = 0;
        }
    }
}

} // namespace

// Remembers a successful lookup together with the current stamp. FreeWindowLocked raises the
// stamp, which marks the remembered pointer as stale; a failed lookup leaves the cache as it was.
Window* OwnWindowLookup(HWND h, DWORD self) {
    Window* w = State().windows.GetOwned(HandleValue(h), self);
    if (w != nullptr)
        t_ownWindowCache = OwnWindowCache{h, w, t_nerWindowStamp};
    return w;
}

// Sets the last error on failure, so callers can return straight away. The pointer is good only
// while the caller keeps the lock.
Window* ValidWindow(HWND h) {
    Window* w = WindowOf(h);
    if (w == nullptr || (w->flags & kWinNcDestroyed)) {
        NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w;
}

// Frees the records of a thread's windows without sending them any message, unlike DestroyWindow.
void DestroyThreadWindows(Queue& q) {
    FreedWindows freed;
    {
        UserLock lock;
        // Collected first, because freeing inside the walk would remove entries from the table
        // being walked.
        std::vector<Window*> mine;
        State().windows.ForEach([&](uintptr_t, Window* w) {
            if (w->threadId == q.threadId)
                mine.push_back(w);
        });
        // Deepest first, so a child never outlives the record of its parent.
        auto depth = [](Window* w) {
            int d = 0;
            for (Window* p = WindowOf(w->parent); p != nullptr; p = WindowOf(p->parent))
                ++d;
            return d;
        };
        // The order is settled before any record is freed, as depth follows the parent links. A
        // grandchild has depth 2 and goes before its parent at 1 and the top-level at 0.
        std::stable_sort(mine.begin(), mine.end(), [&](Window* a, Window* b) { return depth(a) > depth(b); });
        for (Window* w : mine) {
            // The thread's own children were freed earlier in this loop and have left the list;
            // what remains belongs to other threads and is kept without a parent.
            for (HWND c : w->children) {
                if (Window* cw = WindowOf(c)) {
                    cw->parent = nullptr;
                    cw->flags |= kWinMessageOnly;
                }
            }
            w->children.clear();
            FreeWindowLocked(w, freed);
        }
    }
    FinishFree(freed);
}

} // namespace NER::gui

using namespace NER::gui;

// Registers the record and its surface first, then sends the creation messages without the lock.
// Any handler may destroy the window, so after each step the record is looked up again through h,
// and null is returned if it is gone.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE hInstance, LPVOID param) {
    UserState& st = State();
    UserLock lock;
    auto q = CurrentQueueLocked();
    WndClass* cls = FindClassLocked(className);
    if (cls == nullptr) {
        NerSetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    bool messageOnly = parent == HWND_MESSAGE;
    HWND realParent = nullptr, owner = nullptr;
    if (style & WS_CHILD) {
        if (parent == nullptr || messageOnly) {
            NerSetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        if (ValidWindow(parent) == nullptr)
            return nullptr;
        realParent = parent;
    } else if (parent != nullptr && !messageOnly) {
        if (ValidWindow(parent) == nullptr)
            return nullptr;
        // The owner is a top-level window even when the caller passes a control: the control's
        // top-level is taken instead.
        owner = TopLevelOfLocked(parent);
    }
    bool overlapped = (style & (WS_POPUP | WS_CHILD)) == 0;
    if (overlapped)
        style |= WS_CLIPSIBLINGS | WS_CAPTION;
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared; a plain
    // border alone must not count as a caption.
    if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        exStyle |= WS_EX_WINDOWEDGE;
    DefaultPlacementLocked(overlapped, x, y, width, height);
    width = std::max(width, 0);
    height = std::max(height, 0);

    auto* w = new Window;
    w->threadId = q->threadId;
    w->queue = q;
    w->cls = cls;
    w->proc.store(cls->proc);
    // The record starts hidden, so that ShowWindow at the end finds a hidden window and carries
    // out a real show.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->parent = realParent;
    w->owner = owner;
    // A child shows the cues its window shows; a new top-level hides the focus and the access
    // keys until the keyboard is used, unless the keyboard was the last thing used.
    if (Window* p = WindowOf(realParent))
        w->uiState = p->uiState;
    else if (!st.lastInputWasKey)
        w->uiState = UISF_HIDEFOCUS | UISF_HIDEACCEL;
    w->instance = hInstance;
    // The menu argument has two meanings: a child's identifier, or the menu of any other window.
    if (style & WS_CHILD)
        w->id = reinterpret_cast<LONG_PTR>(menu);
    else
        w->menu = menu;
    w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
    w->window = RECT{x, y, x + width, y + height};
    w->client = w->window;
    if (messageOnly)
        w->flags |= kWinMessageOnly;
    uintptr_t hv = st.windows.Add(w, w->threadId);
    if (hv == 0) {
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HWND h = reinterpret_cast<HWND>(hv);
    w->handle = h;
    ++cls->windows;
    if (realParent != nullptr) {
        // Not null: the parent was checked above and the lock has been held since.
        Window* p = WindowOf(realParent);
        p->children.push_back(h);
        w->dpi = p->dpi;
    } else if (!messageOnly) {
        InsertTopLevelLocked(h, (exStyle & WS_EX_TOPMOST) != 0);
        w->dpi = DpiOfRectLocked(w->window);
        // No top-level window is made larger than the largest a user could drag it to (a
        // template's units gone wrong would otherwise ask for a surface of gigabytes).
        MINMAXINFO limits{};
        FillMinMaxInfoLocked(w, limits);
        // Asked for 100000 with a largest track width of 1940, the window is made 1940 wide.
        width = std::min<int>(width, limits.ptMaxTrackSize.x);
        height = std::min<int>(height, limits.ptMaxTrackSize.y);
        w->window = RECT{x, y, x + width, y + height};
        w->client = w->window;
        w->surface = st.nextSurface++;
        NerSurfaceDesc desc;
        // A popup with a caption is a dialog, and a popup of nobody's a program's own window:
        // windows of their own on the desktop. An owned, tool or topmost popup without a caption
        // is a menu, a list's drop-down or a tip, which no window manager frames or focuses.
        bool transient =
            owner != nullptr || (exStyle & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE));
        // All three conditions are needed for a Popup surface: WS_POPUP, no full caption, and an
        // owner or one of the listed extended styles. The class checks below then refine a popup
        // to a tooltip, or override any kind for the tray icon.
        desc.kind = (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION && transient
                        ? NerSurfaceKind::Popup
                        : NerSurfaceKind::TopLevel;
        if (desc.kind == NerSurfaceKind::Popup && cls->name == u"tooltips_class32")
            desc.kind = NerSurfaceKind::Tooltip;
        if (cls->name == kNerTrayIconClass)
            desc.kind = NerSurfaceKind::TrayIcon;
        desc.className = cls->name;
        desc.rect = w->window;
        desc.topmost = (exStyle & WS_EX_TOPMOST) != 0;
        if (Window* ow = WindowOf(owner))
            desc.owner = ow->surface;
        NerSurfaceId id = w->surface;
        // The backend is called without the lock, with id and desc copied into the call. From here
        // on the record is reached through h, not w.
        lock.Unlock();
        BackendCall([id, desc](INerGuiBackend& b) { b.CreateSurface(id, desc); });
        lock.Relock();
    }
    bool sizable = overlapped || (style & WS_THICKFRAME);
    lock.Unlock();

    // The structure lists height before width and y before x. Its style still carries WS_VISIBLE,
    // which the record does not.
    CREATESTRUCTW cs{param,      hInstance, menu,   parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    if (sizable) {
        MINMAXINFO mmi{};
        {
            UserLock l2;
            if (Window* cw = WindowOf(h))
                FillMinMaxInfoLocked(cw, mmi);
        }
        Deliver(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi), 0);
        UserLock l2;
        if (Window* cw = WindowOf(h)) {
            // The upper bound is raised to the minimum when a handler leaves them crossed, because
            // std::clamp needs ordered bounds. A minimum of 200 with a maximum of 100 gives 200.
            int cx = std::clamp<int>(width, mmi.ptMinTrackSize.x,
                                     std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
            int cy = std::clamp<int>(height, mmi.ptMinTrackSize.y,
                                     std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
            if ((overlapped || (style & WS_THICKFRAME)) && (cx != cs.cx || cy != cs.cy)) {
                cw->window.right = cw->window.left + cx;
                cw->window.bottom = cw->window.top + cy;
                // WM_NCCREATE and WM_CREATE receive this same structure, so they see the size
                // really used.
                cs.cx = cx;
                cs.cy = cy;
                // The surface was made at the size asked for.
                if (cw->surface != 0) {
                    NerSurfaceId id = cw->surface;
                    RECT r = cw->window;
                    l2.Unlock();
                    BackendCall([id, r](INerGuiBackend& b) { b.MoveSurface(id, r); });
                }
            }
        }
    }
    // A refusal here ends with WM_NCDESTROY alone; WM_DESTROY is not sent, since the window never
    // got as far as WM_CREATE.
    if (!Deliver(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs), 0)) {
        SendNcDestroyTree(h);
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RECT rc;
    {
        UserLock l2;
        Window* cw = WindowOf(h);
        if (cw == nullptr)
            return nullptr;
        // Goes into WM_NCCALCSIZE as the window rectangle and comes back as the client rectangle,
        // both in screen coordinates.
        rc = cw->window;
    }
    Deliver(h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rc), 0);
    RECT client;
    {
        UserLock l2;
        Window* cw = WindowOf(h);
        if (cw == nullptr)
            return nullptr;
        // A window smaller than its frame can come back inverted: left 10 and right 4 becomes
        // right 10, an empty client area.
        if (rc.right < rc.left)
            rc.right = rc.left;
        if (rc.bottom < rc.top)
            rc.bottom = rc.top;
        cw->client = rc;
        client = rc;
    }
    if (Deliver(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs), 0) == -1) {
        DestroyWindow(h);
        // Set after the teardown, whose handlers may change the last error themselves.
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        UserLock l2;
        Window* cw = ValidWindow(h);
        if (cw == nullptr)
            return nullptr;
        cw->flags |= kWinCreated;
        // Read again because the WM_CREATE handler may have moved or resized the window.
        client = cw->client;
    }
    Deliver(h, WM_SIZE, SIZE_RESTORED,
            MAKELPARAM(static_cast<WORD>(client.right - client.left),
                       static_cast<WORD>(client.bottom - client.top)),
            0);
    Deliver(h, WM_MOVE, 0, MAKEPOINTLPARAM(client.left, client.top), 0);
    if (realParent != nullptr && !(exStyle & WS_EX_NOPARENTNOTIFY))
        SendInternal(realParent, WM_PARENTNOTIFY,
                     MAKEWPARAM(WM_CREATE, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(menu))),
                     reinterpret_cast<LPARAM>(h));
    if (!IsWindow(h))
        return nullptr;
    if (style & WS_VISIBLE) {
        // Maximized wins over minimized when both styles are given. Children, disabled windows and
        // those with WS_EX_NOACTIVATE are shown without being activated.
        int cmd = SW_SHOW;
        if (style & WS_MAXIMIZE)
            cmd = SW_SHOWMAXIMIZED;
        else if (style & WS_MINIMIZE)
            cmd = SW_SHOWMINIMIZED;
        else if ((style & WS_CHILD) || (exStyle & WS_EX_NOACTIVATE) || (style & WS_DISABLED))
            cmd = SW_SHOWNA;
        ShowWindow(h, cmd);
    }
    NotifyWinEvent(EVENT_OBJECT_CREATE, h, OBJID_WINDOW, CHILDID_SELF);
    // Showing runs handlers too, so the window may be gone by now.
    return IsWindow(h) ? h : nullptr;
}

// Works only on the calling thread's own windows and never on the desktop. What the later steps
// need is copied under the lock, as the messages are sent without it.
BOOL DestroyWindow(HWND hwnd) {
    HWND parent;
    LONG_PTR id;
    bool notifyParent, visible;
    std::vector<HWND> owned;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return FALSE;
        if (w->threadId != NerPlatformThreadId() || (w->flags & kWinDesktop)) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A nested call from one of the handlers below ends here and reports success, leaving the
        // work to the outer call.
        if (w->flags & kWinDestroying)
            return TRUE;
        w->flags |= kWinDestroying;
        parent = w->parent;
        id = w->id;
        notifyParent = (w->style & WS_CHILD) && parent != nullptr && !(w->exStyle & WS_EX_NOPARENTNOTIFY);
        visible = (w->style & WS_VISIBLE) != 0;
        // Handles are gathered rather than destroyed in place, since destroying sends messages and
        // changes the table. Owned windows of other threads are left out and merely lose their
        // owner in FreeWindowLocked.
        State().windows.ForEach([&](uintptr_t v, Window* o) {
            if (o->owner == hwnd && o->threadId == w->threadId && !(o->flags & kWinDestroying))
                owned.push_back(reinterpret_cast<HWND>(v));
        });
    }
    if (notifyParent)
        SendInternal(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(id)),
                     reinterpret_cast<LPARAM>(hwnd));
    // Chains unwind from the far end: if A owns B and B owns C, destroying A finishes C, then B,
    // then A.
    for (HWND o : owned)
        DestroyWindow(o);
    if (visible)
        SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0,
                             SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    // Done while the handle is still valid, before the window's own WM_DESTROY.
    FixFocusAndActivationOnHide(hwnd, true);
    ReleaseCaptureOf(hwnd);
    NotifyWinEvent(EVENT_OBJECT_DESTROY, hwnd, OBJID_WINDOW, CHILDID_SELF);
    // The steps above can run handlers that end the window; being gone already counts as success.
    if (!IsWindow(hwnd))
        return TRUE;
    SendDestroyTree(hwnd);
    if (!IsWindow(hwnd))
        return TRUE;
    SendNcDestroyTree(hwnd);
    return TRUE;
}
