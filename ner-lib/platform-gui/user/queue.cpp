// Message queues: one per thread, made on first use and gone when the thread ends. Posting,
// retrieval in the layer's order, waiting on the queue's eventfd (and, on the UI thread, the
// backend's descriptor), and the waits on the project's events.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/namedobj.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

constexpr size_t kMaxPosted = 10000;

void DestroyQueue(const std::shared_ptr<Queue>& q);

// The thread's queue, and its end with the thread.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder() {
        if (queue)
            DestroyQueue(queue);
    }
};
thread_local QueueHolder t_queue;

bool MatchWindow(HWND h, HWND filter) {
    if (filter == nullptr)
        return true;
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
        return h == nullptr;
    return h == filter || IsDescendantLocked(filter, h);
}

bool MatchRange(UINT m, UINT min, UINT max) {
    if (min == 0 && max == 0)
        return true;
    return m >= min && m <= max;
}

void DestroyQueue(const std::shared_ptr<Queue>& q) {
    DestroyThreadWindows(*q);
    std::vector<std::shared_ptr<SentRecord>> orphans;
    std::vector<NerQueueGoneListener> listeners;
    {
        UserLock lock;
        UserState& st = State();
        q->dead = true;
        RemoveThreadHooksLocked(*q);
        RemoveThreadWinEventHooksLocked(q->threadId);
        q->timers.clear();
        q->posted.clear();
        q->input.clear();
        q->calls.clear();
        for (auto& rec : q->incoming)
            orphans.push_back(rec);
        q->incoming.clear();
        // Senders waiting for this thread get an answer of 0.
        for (auto& rec : orphans) {
            rec->done = true;
            if (rec->sender)
                WakeLocked(*rec->sender);
        }
        st.queues.erase(q->threadId);
        if (st.foregroundThread == q->threadId)
            st.foregroundThread = 0;
        listeners = st.queueGone;
    }
    ReleaseThreadComTokens(q->threadId);
    for (auto fn : listeners)
        fn(q->threadId);
    if (q->eventFd >= 0)
        ::close(q->eventFd);
    q->eventFd = -1;
}

int PollTimeout(Queue& q, DWORD userTimeout, std::chrono::steady_clock::time_point start,
                bool timers = true) {
    int64_t wait = -1;
    UserState& st = State();
    bool virtualClock = st.backend != nullptr && st.backend->IsClockVirtual();
    if (!virtualClock && timers) {
        uint64_t due = NextTimerDueLocked(q);
        if (q.hoverDue != 0 && (due == 0 || q.hoverDue < due))
            due = q.hoverDue;
        if (due != 0) {
            uint64_t now = NowMs();
            wait = due > now ? static_cast<int64_t>(due - now) : 0;
        }
    }
    if (userTimeout != INFINITE) {
        auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        int64_t left = static_cast<int64_t>(userTimeout) - spent;
        if (left < 0)
            left = 0;
        if (wait < 0 || left < wait)
            wait = left;
    }
    return wait < 0 ? -1 : static_cast<int>(std::min<int64_t>(wait, INT_MAX));
}

// Blocks until the queue is woken, a descriptor is readable or the time-out passes. Called
// with the lock held; the lock is let go while blocked. Returns the poll result's index of a
// readable extra descriptor, -1 for none.
int BlockOnQueue(UserLock& lock, Queue& q, const std::vector<int>& extraFds, int timeoutMs) {
    UserState& st = State();
    q.waiting = true;
    ++q.inWait;
    bool ui = st.uiThread == q.threadId && st.backend != nullptr;
    int backendFd = ui ? st.backend->GetWaitFd() : -1;
    std::vector<pollfd> fds;
    fds.push_back({q.eventFd, POLLIN, 0});
    if (backendFd >= 0)
        fds.push_back({backendFd, POLLIN, 0});
    size_t extraStart = fds.size();
    for (int fd : extraFds)
        fds.push_back({fd, POLLIN, 0});
    int ready = -1;
    {
        Unlocked u(lock);
        int n = ::poll(fds.data(), fds.size(), timeoutMs);
        if (n > 0) {
            if (fds[0].revents & POLLIN) {
                uint64_t v = 0;
                (void)!::read(q.eventFd, &v, sizeof v);
            }
            if (backendFd >= 0 && (fds[1].revents & POLLIN))
                st.backend->PumpEvents();
            for (size_t i = extraStart; i < fds.size(); ++i) {
                if (fds[i].revents & POLLIN) {
                    ready = static_cast<int>(i - extraStart);
                    break;
                }
            }
        }
    }
    q.waiting = false;
    q.signalled = false;
    --q.inWait;
    return ready;
}

// One pass over what waits, in the layer's order. True with *out filled.
bool TakeNext(UserLock& lock, Queue& q, MSG* out, HWND filter, UINT min, UINT max, UINT flags, bool& retry) {
    bool remove = (flags & PM_REMOVE) != 0;
    retry = false;
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!MatchWindow(it->hwnd, filter) || !MatchRange(it->message, min, max))
            continue;
        *out = *it;
        if (remove)
            q.posted.erase(it);
        return true;
    }
    for (auto it = q.input.begin(); it != q.input.end(); ++it) {
        UINT probe = it->msg;
        if (!MatchWindow(it->target, filter) || !MatchRange(probe, min, max))
            continue;
        InputEvent e = *it;
        if (!remove) {
            // The conversion takes the lock itself, as it does for a removal.
            Unlocked u(lock);
            return ConvertInput(q, e, *out, false);
        }
        q.input.erase(it);
        bool kept;
        {
            Unlocked u(lock);
            kept = ConvertInput(q, e, *out, true);
        }
        if (!kept)
            retry = true;
        return kept;
    }
    std::vector<std::pair<HWND, UINT>> trackPosts;
    CheckMouseTrackingLocked(q, trackPosts);
    if (!trackPosts.empty()) {
        for (auto& p : trackPosts)
            PostToQueueLocked(q, p.first, p.second, 0, 0);
        retry = true;
        return false;
    }
    if (MatchRange(WM_PAINT, min, max)) {
        if (HWND p = FindPaintWindowLocked(q, filter)) {
            *out = MSG{p, WM_PAINT, 0, 0, Now32(), State().cursor};
            return true;
        }
    }
    if (NextTimerLocked(q, filter, min, max, remove, *out))
        return true;
    if (q.quit && MatchRange(WM_QUIT, min, max)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, Now32(), State().cursor};
        if (remove)
            q.quit = false;
        return true;
    }
    return false;
}

} // namespace

uint64_t NowMs() {
    INerGuiBackend* b = State().backend;
    if (b != nullptr)
        return b->NowMs();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

DWORD Now32() {
    return static_cast<DWORD>(NowMs());
}

std::shared_ptr<Queue> CurrentQueueLocked() {
    if (t_queue.queue)
        return t_queue.queue;
    auto q = std::make_shared<Queue>();
    q->threadId = NerPlatformThreadId();
    q->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    q->lastRead = NowMs();
    State().queues[q->threadId] = q;
    t_queue.queue = q;
    return q;
}

std::shared_ptr<Queue> CurrentQueue() {
    if (t_queue.queue)
        return t_queue.queue;
    UserLock lock;
    return CurrentQueueLocked();
}

std::shared_ptr<Queue> QueueOfThreadLocked(DWORD tid) {
    auto it = State().queues.find(tid);
    return it == State().queues.end() ? nullptr : it->second;
}

void WakeLocked(Queue& q) {
    if (q.waiting && !q.signalled && q.eventFd >= 0) {
        uint64_t one = 1;
        (void)!::write(q.eventFd, &one, sizeof one);
        q.signalled = true;
    }
}

bool PostToQueueLocked(Queue& q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (q.dead)
        return false;
    if (q.posted.size() >= kMaxPosted) {
        NerSetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    q.posted.push_back(MSG{hwnd, msg, wp, lp, Now32(), State().cursor});
    WakeLocked(q);
    return true;
}

void PostInputLocked(Queue& q, const InputEvent& e) {
    if (q.dead)
        return;
    q.input.push_back(e);
    WakeLocked(q);
}

void PurgeWindowMessagesLocked(Queue& q, HWND hwnd) {
    q.posted.erase(
        std::remove_if(q.posted.begin(), q.posted.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
        q.posted.end());
    q.input.erase(std::remove_if(q.input.begin(), q.input.end(),
                                 [hwnd](const InputEvent& e) { return e.target == hwnd; }),
                  q.input.end());
}

bool RunQueuedCalls(Queue& q) {
    bool any = false;
    for (;;) {
        std::function<void()> fn;
        {
            UserLock lock;
            if (q.calls.empty())
                return any;
            fn = std::move(q.calls.front());
            q.calls.pop_front();
        }
        fn();
        any = true;
    }
}

void NerGuiWakeAllQueues() {
    UserLock lock;
    for (auto& [tid, q] : State().queues)
        WakeLocked(*q);
}

// Retrieval shared by GetMessageW and PeekMessageW.
static BOOL Retrieve(MSG* out, HWND filter, UINT min, UINT max, UINT flags, bool wait) {
    if (out == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return wait ? -1 : FALSE;
    }
    auto q = CurrentQueue();
    UserState& st = State();
    UserLock lock;
    if (filter != nullptr && filter != reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        Window* w = ValidWindow(filter);
        if (w == nullptr || w->threadId != q->threadId) {
            NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return wait ? -1 : FALSE;
        }
    }
    bool ui = st.uiThread == q->threadId && st.backend != nullptr;
    bool flushed = false;
    for (;;) {
        while (!q->incoming.empty() || !q->calls.empty()) {
            Unlocked u(lock);
            ServeIncomingSends(*q);
            RunQueuedCalls(*q);
        }
        if (ui) {
            Unlocked u(lock);
            st.backend->PumpEvents();
        }
        q->lastRead = NowMs();
        bool retry = false;
        if (TakeNext(lock, *q, out, filter, min, max, flags, retry)) {
            q->msgTime = out->time;
            q->msgPos = out->pt;
            bool hooked = HasHooks(*q, 1);
            lock.Unlock();
            if (hooked)
                CallHookChain(*q, 1, HC_ACTION, (flags & PM_REMOVE) ? PM_REMOVE : PM_NOREMOVE,
                              reinterpret_cast<LPARAM>(out));
            if (wait)
                return out->message != WM_QUIT;
            return TRUE;
        }
        if (retry || !q->incoming.empty() || !q->calls.empty())
            continue;
        if (!flushed) {
            // Painting done: what changed goes to the backend before the thread waits. What
            // arrived meanwhile is looked at again before blocking.
            {
                Unlocked u(lock);
                FlushDamage(*q);
            }
            flushed = true;
            if (wait)
                continue;
        }
        if (!wait)
            return FALSE;
        BlockOnQueue(lock, *q, {}, PollTimeout(*q, INFINITE, std::chrono::steady_clock::now()));
        flushed = false;
    }
}

} // namespace NER::gui

using namespace NER::gui;

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == nullptr)
        return PostThreadMessageW(NerPlatformThreadId(), msg, wParam, lParam);
    UserLock lock;
    if (hwnd == HWND_BROADCAST) {
        for (HWND top : State().topLevels)
            if (Window* w = WindowOf(top))
                PostToQueueLocked(*w->queue, top, msg, wParam, lParam);
        return TRUE;
    }
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || (w->flags & kWinDesktop))
        return FALSE;
    return PostToQueueLocked(*w->queue, hwnd, msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    UserLock lock;
    std::shared_ptr<Queue> q =
        threadId == NerPlatformThreadId() ? CurrentQueueLocked() : QueueOfThreadLocked(threadId);
    if (!q) {
        NerSetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return PostToQueueLocked(*q, nullptr, msg, wParam, lParam) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
    UserLock lock;
    auto q = CurrentQueueLocked();
    q->quit = true;
    q->quitCode = exitCode;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    return Retrieve(msg, hwnd, filterMin, filterMax, PM_REMOVE, true);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    return Retrieve(msg, hwnd, filterMin, filterMax, removeFlags, false);
}

BOOL WaitMessage() {
    auto q = CurrentQueue();
    UserLock lock;
    if (!q->posted.empty() || !q->input.empty() || !q->incoming.empty() || !q->calls.empty())
        return TRUE;
    BlockOnQueue(lock, *q, {}, PollTimeout(*q, INFINITE, std::chrono::steady_clock::now()));
    return TRUE;
}

DWORD GetMessageTime() {
    return CurrentQueue()->msgTime;
}

DWORD GetMessagePos() {
    POINT p = CurrentQueue()->msgPos;
    return static_cast<DWORD>(MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

DWORD GetQueueStatus(UINT flags) {
    auto q = CurrentQueue();
    UserLock lock;
    UINT now = 0;
    if (!q->posted.empty())
        now |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!q->incoming.empty())
        now |= QS_SENDMESSAGE;
    for (const InputEvent& e : q->input) {
        if (e.msg == WM_KEYDOWN || e.msg == WM_KEYUP || e.msg == WM_SYSKEYDOWN || e.msg == WM_SYSKEYUP)
            now |= QS_KEY;
        else if (e.msg == WM_MOUSEMOVE)
            now |= QS_MOUSEMOVE;
        else
            now |= QS_MOUSEBUTTON;
    }
    if (q->quit)
        now |= QS_POSTMESSAGE;
    if (FindPaintWindowLocked(*q, nullptr) != nullptr)
        now |= QS_PAINT;
    MSG probe{};
    if (NextTimerLocked(*q, nullptr, 0, 0, false, probe))
        now |= QS_TIMER;
    now &= flags;
    return static_cast<DWORD>((now << 16) | now);
}

BOOL GetInputState() {
    return (GetQueueStatus(QS_INPUT) & 0xFFFF) != 0;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD timeoutMs, DWORD wakeMask,
                                  DWORD flags) {
    if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr) || (flags & MWMO_WAITALL)) {
        // Waiting for all of them and the queue at once is not offered.
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<int> fds;
    for (DWORD i = 0; i < count; ++i) {
        int fd = NerEventObjectPollFd(handles[i]);
        if (fd < 0) {
            NerSetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        fds.push_back(fd);
    }
    auto q = CurrentQueue();
    auto start = std::chrono::steady_clock::now();
    UserLock lock;
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            Unlocked u(lock);
            if (NerWaitForEventObject(handles[i], 0) == WAIT_OBJECT_0)
                return WAIT_OBJECT_0 + i;
        }
        if ((wakeMask & QS_SENDMESSAGE) && !q->incoming.empty())
            return WAIT_OBJECT_0 + count;
        while (!q->incoming.empty() || !q->calls.empty()) {
            Unlocked u(lock);
            ServeIncomingSends(*q);
            RunQueuedCalls(*q);
        }
        UINT status;
        {
            Unlocked u(lock);
            status = GetQueueStatus(wakeMask) & 0xFFFF;
        }
        if (status != 0)
            return WAIT_OBJECT_0 + count;
        if (timeoutMs != INFINITE &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs))
            return WAIT_TIMEOUT;
        BlockOnQueue(lock, *q, fds, PollTimeout(*q, timeoutMs, start, (wakeMask & QS_TIMER) != 0));
    }
}
