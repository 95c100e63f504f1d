// Message queues: one per thread, made on first use and gone when the thread ends. Posting,
// retrieval in the layer's order, waiting on the queue's eventfd (and, on the UI thread, the
// backend's descriptor), and the waits on the project's events.
//
// A thread posting to its own windows and retrieving without a filter takes no lock while
// nothing from other threads waits (Queue::pending): its ring of posted messages is its own.
// Its posts carry a clock reading shared by up to kPostClockUses of them and renewed at every
// dispatch, every wait and every move of the virtual clock, since reading the clock costs more
// than the post itself.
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

constexpr uint32_t kMaxPosted = 10000;
constexpr uint32_t kPostClockUses = 64;

void DestroyQueue(const std::shared_ptr<Queue>& q);

// The thread's queue, and its end with the thread.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder() {
        if (queue)
            DestroyQueue(queue);
        t_ownQueue = nullptr;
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

bool IsOwnQueue(const Queue& q) {
    return &q == t_ownQueue;
}

// The quota: postedCount never passes kMaxPosted. Other threads take their place one at a
// time; the queue's own thread takes kQuotaChunk at once and keeps the places of what it takes
// out for its next posts, so that most of its posts and retrievals change no shared counter.
// Within kQuotaNear of the limit it takes and gives back one at a time, so that a queue that
// fills up refuses posts as if every place were counted one by one.
constexpr uint32_t kQuotaChunk = 64;
constexpr uint32_t kQuotaNear = 4 * kQuotaChunk;

bool TakeForeignQuota(Queue& q) {
    uint32_t n = q.postedCount.load(std::memory_order_relaxed);
    do {
        if (n >= kMaxPosted) {
            NerSetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return false;
        }
    } while (!q.postedCount.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
    return true;
}

bool TakeOwnQuota(Queue& q) {
    if (q.quotaHeld > 0) {
        --q.quotaHeld;
        return true;
    }
    uint32_t n = q.postedCount.load(std::memory_order_relaxed);
    for (;;) {
        if (n >= kMaxPosted) {
            NerSetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return false;
        }
        uint32_t take = kMaxPosted - n > kQuotaNear ? kQuotaChunk : 1;
        if (q.postedCount.compare_exchange_weak(n, n + take, std::memory_order_relaxed)) {
            q.quotaHeld = take - 1;
            return true;
        }
    }
}

// Keeps Queue::quickPosts within the places held and the room in the ring.
void ClampQuickPosts(Queue& q) {
    q.quickPosts = std::min({q.quickPosts, q.quotaHeld, static_cast<uint32_t>(q.posted.Room())});
}

[[gnu::noinline]] void GiveBackOwnQuota(Queue& q) {
    if (q.quotaHeld >= 2 * kQuotaChunk) {
        q.postedCount.fetch_sub(q.quotaHeld - kQuotaChunk, std::memory_order_relaxed);
        q.quotaHeld = kQuotaChunk;
    }
    if (q.quotaHeld != 0 && q.postedCount.load(std::memory_order_relaxed) > kMaxPosted - kQuotaNear) {
        q.postedCount.fetch_sub(q.quotaHeld, std::memory_order_relaxed);
        q.quotaHeld = 0;
    }
    ClampQuickPosts(q);
}

// n messages left the queue (the caller is the queue's thread).
inline void ReleaseOwnQuota(Queue& q, uint32_t n) {
    q.quotaHeld += n;
    if (q.quotaHeld >= 2 * kQuotaChunk ||
        q.postedCount.load(std::memory_order_relaxed) > kMaxPosted - kQuotaNear)
        GiveBackOwnQuota(q);
}

// A post of the queue's own thread made on a slow path: it reads the clock unless the last
// reading may still be shared, and the reading is shared by the quick posts that follow (see
// the file's opening comment). Near the quota's limit every post takes this path.
void PushOwnPost(Queue& q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, POINT pt) {
    uint32_t epoch = g_clockEpoch.load(std::memory_order_relaxed);
    if (q.postClockUses == 0 || q.postClockEpoch != epoch) {
        q.postClockEpoch = epoch;
        q.postClock = Now32();
        q.postClockUses = kPostClockUses;
    }
    --q.postClockUses;
    q.posted.PushBack(MSG{hwnd, msg, wp, lp, q.postClock, pt});
    q.quickPosts = q.postClockUses;
    ClampQuickPosts(q);
}

// What other threads posted joins the ring, after what is there. Queue's own thread only.
void MoveInboxLocked(Queue& q) {
    if (q.inbox.empty())
        return;
    for (const MSG& m : q.inbox)
        q.posted.PushBack(m);
    q.inbox.clear();
    ClampQuickPosts(q);
    UpdatePendingLocked(q);
}

// A post to the caller's own queue: without the lock while nothing from other threads waits.
// The quick form (the usual case: a place in the quota held, a clock reading to share, room in
// the ring) calls nothing and leaves the rest to PostOwn.
inline bool PostOwnQuick(Queue& q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (q.quickPosts == 0 || q.postClockEpoch != g_clockEpoch.load(std::memory_order_relaxed) ||
        q.pending.load(std::memory_order_acquire) != 0)
        return false;
    --q.quickPosts;
    --q.postClockUses;
    --q.quotaHeld;
    q.posted.PushBackInRoom(MSG{hwnd, msg, wp, lp, q.postClock, CursorPoint()});
    return true;
}

[[gnu::noinline]] bool PostOwn(Queue& q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (q.pending.load(std::memory_order_acquire) != 0) {
        UserLock lock;
        return PostToQueueLocked(q, hwnd, msg, wp, lp);
    }
    if (!TakeOwnQuota(q))
        return false;
    PushOwnPost(q, hwnd, msg, wp, lp, CursorPoint());
    return true;
}

// Retrieval without a filter from the ring of the caller's queue, without the lock: only when
// no send, call or post of another thread waits, since those come first or join the ring.
inline bool TakeOwnPosted(Queue& q, MSG* out, UINT flags) {
    if (q.pending.load(std::memory_order_acquire) != 0)
        return false;
    if (q.uiBackend != nullptr) {
        q.uiBackend->PumpEvents();
        if (q.pending.load(std::memory_order_acquire) != 0)
            return false;
    }
    if (q.posted.Empty())
        return false;
    *out = q.posted.Front();
    if (flags & PM_REMOVE) {
        q.posted.PopFront();
        ReleaseOwnQuota(q, 1);
    }
    q.reads.store(q.reads.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    q.msgTime = out->time;
    q.msgPos = out->pt;
    return true;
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
        q->posted.Clear();
        q->inbox.clear();
        q->postedCount.store(0, std::memory_order_relaxed);
        q->quotaHeld = 0;
        q->postClockUses = 0;
        q->quickPosts = 0;
        q->input.clear();
        q->calls.clear();
        for (auto& rec : q->incoming)
            orphans.push_back(rec);
        q->incoming.clear();
        UpdatePendingLocked(*q);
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
    ReturnPostQuota(q);
    q.posted.ShrinkIfIdle();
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
    ExpirePostClock(q);
    return ready;
}

// One pass over what waits, in the layer's order. True with *out filled.
bool TakeNext(UserLock& lock, Queue& q, MSG* out, HWND filter, UINT min, UINT max, UINT flags, bool& retry) {
    bool remove = (flags & PM_REMOVE) != 0;
    retry = false;
    MoveInboxLocked(q);
    for (size_t i = 0; i < q.posted.Size(); ++i) {
        const MSG& m = q.posted.At(i);
        if (!MatchWindow(m.hwnd, filter) || !MatchRange(m.message, min, max))
            continue;
        *out = m;
        if (remove) {
            q.posted.EraseAt(i);
            ReleaseOwnQuota(q, 1);
        }
        return true;
    }
    // Mouse input a filter passes over stays ahead of the mouse input behind it, which is then
    // neither dropped nor handed on: the press left may still set the capture it goes to.
    bool passedMouse = false;
    for (auto it = q.input.begin(); it != q.input.end();) {
        const bool mouse = IsRoutedMouseInput(it->msg);
        if (mouse) {
            std::shared_ptr<Queue> other;
            QueuedMouseRoute route = RouteQueuedMouseLocked(q, *it, other);
            if (route != QueuedMouseRoute::Here && !passedMouse) {
                // Beside every window it is no one's; another thread's window takes it in its
                // own queue, after what waits there.
                if (route == QueuedMouseRoute::Elsewhere && other)
                    PostInputLocked(*other, *it);
                it = q.input.erase(it);
                continue;
            }
            if (route != QueuedMouseRoute::Here) {
                ++it;
                continue;
            }
        }
        UINT probe = it->msg;
        if (!MatchWindow(it->target, filter) || !MatchRange(probe, min, max)) {
            passedMouse |= mouse;
            ++it;
            continue;
        }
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
    t_ownQueue = q.get();
    return q;
}

std::shared_ptr<Queue> CurrentQueue() {
    if (t_queue.queue)
        return t_queue.queue;
    UserLock lock;
    return CurrentQueueLocked();
}

void UpdatePendingLocked(Queue& q) {
    // A dead queue stays pending: posts to it then go the locked way, which refuses them.
    bool any = q.dead || !q.inbox.empty() || !q.incoming.empty() || !q.calls.empty();
    q.pending.store(any ? 1 : 0, std::memory_order_release);
}

void PushSentLocked(Queue& q, std::shared_ptr<SentRecord> rec) {
    q.incoming.push_back(std::move(rec));
    q.pending.store(1, std::memory_order_release);
    WakeLocked(q);
}

void PushCallLocked(Queue& q, std::function<void()> fn) {
    q.calls.push_back(std::move(fn));
    q.pending.store(1, std::memory_order_release);
    WakeLocked(q);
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

void ReturnPostQuota(Queue& q) {
    if (q.quotaHeld != 0) {
        q.postedCount.fetch_sub(q.quotaHeld, std::memory_order_relaxed);
        q.quotaHeld = 0;
    }
    q.quickPosts = 0;
}

bool PostToQueueLocked(Queue& q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (q.dead)
        return false;
    bool own = IsOwnQueue(q);
    if (!(own ? TakeOwnQuota(q) : TakeForeignQuota(q)))
        return false;
    if (own) {
        MoveInboxLocked(q);
        PushOwnPost(q, hwnd, msg, wp, lp, State().cursor);
    } else {
        q.inbox.push_back(MSG{hwnd, msg, wp, lp, Now32(), State().cursor});
        q.pending.store(1, std::memory_order_release);
    }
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
    auto mine = [hwnd](const MSG& m) { return m.hwnd == hwnd; };
    auto inboxEnd = std::remove_if(q.inbox.begin(), q.inbox.end(), mine);
    auto gone = static_cast<uint32_t>(q.inbox.end() - inboxEnd);
    q.inbox.erase(inboxEnd, q.inbox.end());
    UpdatePendingLocked(q);
    if (IsOwnQueue(q)) {
        gone += static_cast<uint32_t>(q.posted.EraseIf(mine));
        ReleaseOwnQuota(q, gone);
    } else {
        // Windows are destroyed on their own thread; the ring is not this thread's to touch,
        // and what stays there for the window is refused when it is dispatched.
        q.postedCount.fetch_sub(gone, std::memory_order_relaxed);
    }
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
            UpdatePendingLocked(q);
        }
        fn();
        any = true;
    }
}

void NerGuiWakeAllQueues() {
    UserLock lock;
    g_clockEpoch.fetch_add(1, std::memory_order_relaxed);
    for (auto& [tid, q] : State().queues)
        WakeLocked(*q);
}

// The usual retrieval of a message loop on a thread without a backend or a WH_GETMESSAGE
// hook, calling nothing on its way; trim tells that the quota wants GiveBackOwnQuota.
inline bool RetrieveQuick(Queue* q, MSG* out, HWND filter, UINT min, UINT max, UINT flags, bool& trim) {
    if (q == nullptr || out == nullptr || filter != nullptr || min != 0 || max != 0 ||
        q->uiBackend != nullptr || HasHooks(*q, 1) || q->pending.load(std::memory_order_acquire) != 0 ||
        q->posted.Empty())
        return false;
    const MSG& m = q->posted.Front();
    *out = m;
    q->msgTime = m.time;
    q->msgPos = m.pt;
    if (flags & PM_REMOVE) {
        q->posted.PopFront();
        ++q->quotaHeld;
        trim = q->quotaHeld >= 2 * kQuotaChunk ||
               q->postedCount.load(std::memory_order_relaxed) > kMaxPosted - kQuotaNear;
    }
    q->reads.store(q->reads.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
}

[[gnu::noinline]] BOOL GiveBackOwnQuotaAnd(Queue* q, BOOL result) {
    GiveBackOwnQuota(*q);
    return result;
}

// Retrieval shared by GetMessageW and PeekMessageW.
[[gnu::noinline]] static BOOL Retrieve(MSG* out, HWND filter, UINT min, UINT max, UINT flags, bool wait) {
    if (out == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return wait ? -1 : FALSE;
    }
    Queue* q = CurrentQueueIfAny();
    if (q == nullptr)
        q = CurrentQueue().get(); // the thread keeps it
    if (filter == nullptr && min == 0 && max == 0 && TakeOwnPosted(*q, out, flags)) {
        if (HasHooks(*q, 1))
            CallHookChain(*q, 1, HC_ACTION, (flags & PM_REMOVE) ? PM_REMOVE : PM_NOREMOVE,
                          reinterpret_cast<LPARAM>(out));
        return wait ? out->message != WM_QUIT : TRUE;
    }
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
        q->timedReads = q->reads.load(std::memory_order_relaxed) + 1;
        q->reads.store(q->timedReads, std::memory_order_release);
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
        if (!wait) {
            // Nothing waits: the places kept for the thread's next posts go back, so that other
            // threads may fill the queue to its limit while this one does other work.
            ReturnPostQuota(*q);
            return FALSE;
        }
        BlockOnQueue(lock, *q, {}, PollTimeout(*q, INFINITE, std::chrono::steady_clock::now()));
        flushed = false;
    }
}

} // namespace NER::gui

using namespace NER::gui;

namespace {

[[gnu::noinline]] BOOL PostMessageSlow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == nullptr)
        return PostThreadMessageW(NerPlatformThreadId(), msg, wParam, lParam);
    if (Queue* q = CurrentQueueIfAny()) {
        if (OwnWindow(hwnd, q->threadId, kWinNcDestroyed | kWinDesktop) != nullptr)
            return PostOwn(*q, hwnd, msg, wParam, lParam) ? TRUE : FALSE;
    }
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

} // namespace

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The broadcast handle and null are no window of the caller's.
    Queue* q = CurrentQueueIfAny();
    if (q != nullptr && OwnWindowRemembered(hwnd, kWinNcDestroyed | kWinDesktop) != nullptr &&
        PostOwnQuick(*q, hwnd, msg, wParam, lParam))
        return TRUE;
    if (peer::IsPeerHandle(hwnd))
        return peer::PeerPost(hwnd, msg, wParam, lParam);
    return PostMessageSlow(hwnd, msg, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (threadId == NerPlatformThreadId()) {
        Queue* own = CurrentQueueIfAny();
        if (own == nullptr)
            own = CurrentQueue().get();
        return PostOwn(*own, nullptr, msg, wParam, lParam) ? TRUE : FALSE;
    }
    UserLock lock;
    std::shared_ptr<Queue> q = QueueOfThreadLocked(threadId);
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
    Queue* q = CurrentQueueIfAny();
    bool trim = false;
    if (RetrieveQuick(q, msg, hwnd, filterMin, filterMax, PM_REMOVE, trim)) {
        BOOL more = msg->message != WM_QUIT;
        return trim ? GiveBackOwnQuotaAnd(q, more) : more;
    }
    return Retrieve(msg, hwnd, filterMin, filterMax, PM_REMOVE, true);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    Queue* q = CurrentQueueIfAny();
    bool trim = false;
    if (RetrieveQuick(q, msg, hwnd, filterMin, filterMax, removeFlags, trim))
        return trim ? GiveBackOwnQuotaAnd(q, TRUE) : TRUE;
    return Retrieve(msg, hwnd, filterMin, filterMax, removeFlags, false);
}

BOOL WaitMessage() {
    auto q = CurrentQueue();
    UserLock lock;
    if (!q->posted.Empty() || !q->inbox.empty() || !q->input.empty() || !q->incoming.empty() ||
        !q->calls.empty())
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
    if (!q->posted.Empty() || !q->inbox.empty())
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
