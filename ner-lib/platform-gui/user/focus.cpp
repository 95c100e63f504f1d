// Focus, activation, enabling and mouse capture. Each thread keeps its active window, focus
// and capture; one thread at a time is the foreground one, whose focus window gets the keys.
// Activation order: the old active window gets WM_NCACTIVATE(FALSE) and WM_ACTIVATE(WA_INACTIVE),
// the new one is raised, WM_ACTIVATEAPP goes to the top-levels of a thread that becomes or stops
// being the foreground one, then the new window gets WM_NCACTIVATE(TRUE) and WM_ACTIVATE, whose
// default gives it the focus.
#include <algorithm>

#include "platform-gui/api/win-com.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// The caller holds the lock. It gets a copy in the order of the global list, so it can send
// messages to these windows after unlocking.
std::vector<HWND> ThreadTopLevelsLocked(DWORD tid) {
    std::vector<HWND> out;
    for (HWND t : State().topLevels)
        if (Window* w = WindowOf(t); w != nullptr && w->threadId == tid && !(w->flags & kWinNcDestroyed))
            out.push_back(t);
    return out;
}

// Tells another thread that it stopped being the foreground one (on its own thread, later).
void DeactivateOtherThreadLocked(DWORD tid, DWORD newTid) {
    std::shared_ptr<Queue> q = QueueOfThreadLocked(tid);
    if (!q || q->dead)
        return;
    // The closure holds a shared pointer, so the queue outlives the wait until its thread runs the
    // call. It takes the lock itself, as the caller's is long gone by then.
    PushCallLocked(*q, [q, newTid]() {
        HWND active, focus;
        std::vector<HWND> tops;
        {
            UserLock lock;
            // Active window and focus are read when the call runs, not when it was pushed, and
            // cleared in the same locked step. Handlers of the messages below therefore already
            // see neither.
            active = q->active;
            focus = q->focus;
            q->active = nullptr;
            q->focus = nullptr;
            tops = ThreadTopLevelsLocked(q->threadId);
        }
        if (active != nullptr && IsWindow(active)) {
            Deliver(active, WM_NCACTIVATE, FALSE, 0, 0);
            Deliver(active, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0, 0);
        }
        for (HWND t : tops)
            Deliver(t, WM_ACTIVATEAPP, FALSE, static_cast<LPARAM>(newTid), 0);
        if (focus != nullptr && IsWindow(focus))
            Deliver(focus, WM_KILLFOCUS, 0, 0, 0);
    });
}

// Moves the calling thread's focus and returns the window that had it, or null when h is refused.
// A null h only takes the focus away. Messages go out unlocked, so state is read again after each
// one that could have changed it.
HWND SetFocusInternal(HWND h) {
    auto q = CurrentQueue();
    if (h != nullptr) {
        HWND top;
        bool iconic;
        {
            UserLock lock;
            Window* w = ValidWindow(h);
            if (w == nullptr)
                return nullptr;
            if (w->threadId != q->threadId) {
                NerSetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            top = TopLevelOfLocked(h);
            iconic = (WindowOf(top)->style & WS_MINIMIZE) != 0;
        }
        // A window inside a minimized top-level cannot take the focus.
        if (iconic)
            return nullptr;
        HWND active;
        {
            UserLock lock;
            active = q->active;
        }
        if (active != top && !(WindowOf(top)->flags & kWinMessageOnly))
            ActivateWindow(top, WA_ACTIVE);
        // Activation runs handlers, and one of them may have destroyed h.
        if (!IsWindow(h))
            return nullptr;
    }
    HWND old;
    {
        UserLock lock;
        // The old focus is read only after activation, which may have moved it. Focusing an edit
        // in an inactive window usually gives the top-level the focus first, so it is the
        // top-level that then gets WM_KILLFOCUS.
        old = q->focus;
    }
    if (old == h)
        return old;
    if (old != nullptr && IsWindow(old)) {
        // q->focus still names the old window while this message runs. That is how the check below
        // can tell that a handler has moved the focus.
        Deliver(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0, 0);
        UserLock lock;
        // A WM_KILLFOCUS that moved the focus elsewhere wins.
        if (q->focus != old)
            return old;
    }
    {
        UserLock lock;
        // Set before WM_SETFOCUS is sent, so GetFocus in that handler already returns h.
        q->focus = h;
    }
    if (h != nullptr && IsWindow(h)) {
        Deliver(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0, 0);
        NotifyWinEvent(EVENT_OBJECT_FOCUS, h, OBJID_CLIENT, CHILDID_SELF);
    }
    return old;
}

} // namespace

// Works only for a parentless window of the calling thread and returns false for others. Callers
// on another thread must go through the window's thread, as SetForegroundWindow does.
bool ActivateWindow(HWND hwnd, WORD how) {
    auto q = CurrentQueue();
    UserState& st = State();
    HWND old;
    DWORD oldForeground;
    bool raise;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr || w->threadId != q->threadId || w->parent != nullptr)
            return false;
        old = q->active;
        oldForeground = st.foregroundThread;
        // Being active is not enough to stop here: the active window of a background thread goes
        // on, to make its thread the foreground one.
        if (old == hwnd && oldForeground == q->threadId)
            return true;
        raise = !st.topLevels.empty() && st.topLevels.front() != hwnd && !(w->flags & kWinDestroying);
        if (raise) {
            // Windows in the topmost band above a normal window do not count.
            auto firstNormal = std::find_if(st.topLevels.begin(), st.topLevels.end(), [](HWND t) {
                Window* tw = WindowOf(t);
                return tw != nullptr && !(tw->exStyle & WS_EX_TOPMOST);
            });
            // With T topmost and A and B normal, in the order T, A, B, activating A needs no raise
            // because it is the first normal window, while B is raised. A topmost window is raised
            // unless it is already in front.
            raise = (w->exStyle & WS_EX_TOPMOST)
                        ? true
                        : (firstNormal != st.topLevels.end() && *firstNormal != hwnd);
        }
    }
    // If the window was already active and only its thread changes rank, it is not told that it
    // became inactive.
    if (old != nullptr && old != hwnd && IsWindow(old)) {
        Deliver(old, WM_NCACTIVATE, FALSE, 0, 0);
        Deliver(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0),
                reinterpret_cast<LPARAM>(hwnd), 0);
    }
    // SWP_NOACTIVATE keeps the raise from asking for activation again.
    if (raise)
        SetWindowPosInternal(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    std::vector<HWND> tops;
    bool becameForeground;
    NerSurfaceId surface = 0;
    {
        UserLock lock;
        // The messages to the old window and the raise may have destroyed this one, so it is
        // looked up again before it is recorded as active.
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return false;
        if (w->style & WS_VISIBLE)
            surface = w->surface;
        q->active = hwnd;
        becameForeground = st.foregroundThread != q->threadId;
        st.foregroundThread = q->threadId;
        if (becameForeground) {
            // Zero stands for no foreground thread, and then there is nobody to notify.
            if (oldForeground != 0)
                DeactivateOtherThreadLocked(oldForeground, q->threadId);
            tops = ThreadTopLevelsLocked(q->threadId);
        }
    }
    // The display gives the window the keyboard (the window manager, when one runs).
    if (surface != 0)
        BackendCall([surface](INerGuiBackend& b) { b.ActivateSurface(surface); });
    for (HWND t : tops)
        Deliver(t, WM_ACTIVATEAPP, TRUE, static_cast<LPARAM>(oldForeground), 0);
    Deliver(hwnd, WM_NCACTIVATE, TRUE, 0, 0);
    // The high word tells whether the window is minimized, and lParam names the window that lost
    // activation, or null when that is the same window.
    Deliver(hwnd, WM_ACTIVATE, MAKEWPARAM(how, IsIconic(hwnd) ? 1 : 0),
            reinterpret_cast<LPARAM>(old == hwnd ? nullptr : old), 0);
    HWND focus;
    {
        UserLock lock;
        focus = q->focus;
    }
    // A focus that WM_ACTIVATE left outside this window's tree is cleared, so keys do not go to an
    // inactive window. A child that the handler chose keeps it.
    if (focus != nullptr && focus != hwnd && !IsChild(hwnd, focus))
        SetFocusInternal(nullptr);
    if (becameForeground)
        NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, hwnd, OBJID_WINDOW, CHILDID_SELF);
    return true;
}

// Finds new places for focus and activation when a window goes away. A child hands the focus to
// its parent, an inactive top-level only drops it, and an active one passes activation on. It
// works on the calling thread's queue.
void FixFocusAndActivationOnHide(HWND hwnd, bool destroying) {
    auto q = CurrentQueue();
    bool focusInside, active, child;
    HWND parent, next = nullptr;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return;
        focusInside = q->focus != nullptr && (q->focus == hwnd || IsDescendantLocked(hwnd, q->focus));
        active = q->active == hwnd;
        child = w->parent != nullptr;
        parent = w->parent;
        if (!child && active) {
            // A successor must belong to the same thread, be visible, enabled and not minimized,
            // not be on its way out, and accept activation.
            auto usable = [&](HWND t) {
                Window* o = WindowOf(t);
                return o != nullptr && t != hwnd && o->threadId == q->threadId && (o->style & WS_VISIBLE) &&
                       !(o->style & (WS_DISABLED | WS_MINIMIZE)) && !(o->flags & kWinDestroying) &&
                       !(o->exStyle & WS_EX_NOACTIVATE);
            };
            // The owner comes first, so closing a dialog returns to the window it belongs to.
            // Otherwise the first usable window in the global list is taken.
            if (w->owner != nullptr && usable(w->owner))
                next = w->owner;
            for (HWND t : State().topLevels) {
                if (next != nullptr)
                    break;
                if (usable(t))
                    next = t;
            }
        }
        if (child && focusInside) {
            // A parent that is hidden or being destroyed cannot take the focus, so null is passed
            // on and the focus is dropped.
            Window* p = WindowOf(parent);
            if (p == nullptr || (p->flags & kWinDestroying) || !IsVisibleLocked(p))
                parent = nullptr;
        }
    }
    if (child) {
        if (focusInside)
            SetFocusInternal(parent);
        return;
    }
    if (!active) {
        if (focusInside)
            SetFocusInternal(nullptr);
        return;
    }
    if (next != nullptr) {
        // ActivateWindow still finds hwnd as the active window and sends it the deactivation
        // messages, so they are not sent here.
        ActivateWindow(next, WA_ACTIVE);
        return;
    }
    // Nothing of this thread can take over: the thread stops being the foreground one.
    Deliver(hwnd, WM_NCACTIVATE, FALSE, 0, 0);
    Deliver(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0, 0);
    std::vector<HWND> tops;
    {
        UserLock lock;
        q->active = nullptr;
        // Another thread may have become the foreground one in the meantime, and its place must
        // not be cleared.
        if (State().foregroundThread == q->threadId)
            State().foregroundThread = 0;
        tops = ThreadTopLevelsLocked(q->threadId);
    }
    for (HWND t : tops)
        Deliver(t, WM_ACTIVATEAPP, FALSE, 0, 0);
    SetFocusInternal(nullptr);
    (void)destroying;
}

void ReleaseCaptureOf(HWND hwnd) {
    auto q = CurrentQueue();
    HWND cap;
    {
        UserLock lock;
        cap = q->capture;
        // Capture held by a window outside this tree is left alone.
        if (cap == nullptr || (cap != hwnd && !IsDescendantLocked(hwnd, cap)))
            return;
    }
    ReleaseCapture();
}

} // namespace NER::gui

using namespace NER::gui;

HWND SetFocus(HWND hwnd) {
    return SetFocusInternal(hwnd);
}

HWND GetFocus() {
    auto q = CurrentQueue();
    UserLock lock;
    return q->focus;
}

HWND SetActiveWindow(HWND hwnd) {
    auto q = CurrentQueue();
    HWND old;
    {
        UserLock lock;
        old = q->active;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return nullptr;
        if (w->threadId != q->threadId) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // A child stands for its top-level, since only parentless windows can be active.
        hwnd = TopLevelOfLocked(hwnd);
    }
    ActivateWindow(hwnd, WA_ACTIVE);
    return old;
}

HWND GetActiveWindow() {
    auto q = CurrentQueue();
    UserLock lock;
    return q->active;
}

BOOL SetForegroundWindow(HWND hwnd) {
    if (peer::IsPeerHandle(hwnd))
        return peer::PeerActivate(hwnd);
    HWND top;
    {
        UserLock lock;
        if (ValidWindow(hwnd) == nullptr)
            return FALSE;
        top = TopLevelOfLocked(hwnd);
    }
    // ActivateWindow refuses windows of other threads, so it is run on the thread that owns the
    // window.
    return NerGuiRunOnWindowThread(top, [top]() { ActivateWindow(top, WA_ACTIVE); }) ? TRUE : FALSE;
}

HWND GetForegroundWindow() {
    UserLock lock;
    std::shared_ptr<Queue> q = QueueOfThreadLocked(State().foregroundThread);
    return q ? q->active : nullptr;
}

// The result is the earlier state, not success: nonzero means the window was disabled before the
// call.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return FALSE;
        if (w->threadId != NerPlatformThreadId()) {
            // The call waits for the window's thread, which needs the same lock to do the work, so
            // it must be released first.
            lock.Unlock();
            return static_cast<BOOL>(
                CallOnWindowThread(hwnd, [=]() -> LRESULT { return EnableWindow(hwnd, enable); }));
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // Disabling a disabled window or enabling an enabled one changes nothing and sends no
        // messages.
        if (wasDisabled == !enable)
            return wasDisabled;
    }
    // Sent while the window is still enabled, so it can end a drag or a menu; the default gives up
    // the capture.
    if (!enable)
        Deliver(hwnd, WM_CANCELMODE, 0, 0, 0);
    bool focusInside;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return wasDisabled;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        HWND focus = w->queue->focus;
        focusInside = !enable && focus != nullptr && (focus == hwnd || IsDescendantLocked(hwnd, focus));
    }
    // The focus is dropped after the style is set, so a disabled window does not keep receiving
    // keys.
    if (focusInside)
        SetFocusInternal(nullptr);
    Deliver(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0, 0);
    NotifyWinEvent(EVENT_OBJECT_STATECHANGE, hwnd, OBJID_WINDOW, CHILDID_SELF);
    return wasDisabled;
}

HWND SetCapture(HWND hwnd) {
    auto q = CurrentQueue();
    HWND old;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return nullptr;
        if (w->threadId != q->threadId) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        old = q->capture;
        q->capture = hwnd;
        // Each queue has its own capture, while this global entry holds the window that captured
        // last, whatever its thread.
        State().mouseCapture = hwnd;
    }
    // The loser is told after the switch, so GetCapture in its handler already returns the new
    // window.
    if (old != nullptr && old != hwnd && IsWindow(old))
        Deliver(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd), 0);
    return old;
}

BOOL ReleaseCapture() {
    auto q = CurrentQueue();
    HWND old;
    {
        UserLock lock;
        old = q->capture;
        q->capture = nullptr;
        // The global entry is cleared only if it is this thread's window; a later capture by
        // another thread stays in force.
        if (State().mouseCapture == old)
            State().mouseCapture = nullptr;
    }
    if (old != nullptr && IsWindow(old))
        Deliver(old, WM_CAPTURECHANGED, 0, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    auto q = CurrentQueue();
    UserLock lock;
    return q->capture;
}
