// Window and thread timers on the layer's clock. A timer keeps one due time: it yields one
// WM_TIMER once that time has come, however many intervals have passed, and the next one an
// interval after that WM_TIMER was taken from the queue. KillTimer drops it, also from inside
// its own handler.
#include <algorithm>

#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

bool NextTimerLocked(Queue& q, HWND filter, UINT min, UINT max, bool remove, MSG& out) {
    if (q.timers.empty() || !((min == 0 && max == 0) || (WM_TIMER >= min && WM_TIMER <= max)))
        return false;
    uint64_t now = NowMs();
    Timer* best = nullptr;
    for (Timer& t : q.timers) {
        if (t.due > now)
            continue;
        if (filter != nullptr) {
            bool threadOnly = filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
            if (threadOnly ? t.hwnd != nullptr : (t.hwnd != filter && !IsDescendantLocked(filter, t.hwnd)))
                continue;
        }
        if (best == nullptr || t.due < best->due)
            best = &t;
    }
    if (best == nullptr)
        return false;
    out =
        MSG{best->hwnd,    WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), static_cast<DWORD>(now),
            State().cursor};
    if (remove)
        best->due = now + best->elapse;
    return true;
}

uint64_t NextTimerDueLocked(Queue& q) {
    uint64_t due = 0;
    for (const Timer& t : q.timers)
        if (due == 0 || t.due < due)
            due = t.due;
    return due;
}

void KillWindowTimersLocked(Queue& q, HWND hwnd) {
    q.timers.erase(
        std::remove_if(q.timers.begin(), q.timers.end(), [hwnd](const Timer& t) { return t.hwnd == hwnd; }),
        q.timers.end());
}

} // namespace NER::gui

using namespace NER::gui;

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    UserLock lock;
    auto q = CurrentQueueLocked();
    if (hwnd != nullptr) {
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        if (w->threadId != q->threadId) {
            // The reference allows timers only on the thread that owns the window.
            NerSetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    UINT elapse = std::clamp<UINT>(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    uint64_t due = NowMs() + elapse;
    if (hwnd == nullptr) {
        // A thread timer: an id of the caller's that is a live thread timer is reset,
        // anything else gets a new id.
        bool known = id != 0 && std::any_of(q->timers.begin(), q->timers.end(),
                                            [id](const Timer& t) { return t.hwnd == nullptr && t.id == id; });
        if (!known) {
            id = State().nextThreadTimer++;
            if (State().nextThreadTimer == 0)
                State().nextThreadTimer = 0x7FF0;
        }
    }
    for (Timer& t : q->timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.elapse = elapse;
            t.due = due;
            t.proc = proc;
            return hwnd == nullptr ? id : (id == 0 ? 1 : id);
        }
    }
    q->timers.push_back(Timer{hwnd, id, elapse, due, proc});
    WakeLocked(*q);
    return hwnd == nullptr ? id : (id == 0 ? 1 : id);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    UserLock lock;
    auto q = CurrentQueueLocked();
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q->timers.end()) {
        NerSetLastError(ERROR_TIMER_NOT_FOUND);
        return FALSE;
    }
    q->timers.erase(it);
    return TRUE;
}

DWORD GetTickCount() {
    return Now32();
}

ULONGLONG GetTickCount64() {
    return NowMs();
}
