// Sending: the direct call on the window's own thread, and the cross-thread send in which the
// sender waits on its queue and serves the sends made to itself meanwhile, so that two threads
// sending to each other never lock up. Also dispatching and calling window procedures.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// Messages reach a window procedure by a direct call when the window belongs to the calling
// thread, and otherwise through a SentRecord pushed to the owner's queue. The sender then waits in
// AwaitReply, while the owner takes the record in ServeIncomingSends, runs it and marks it done,
// which wakes the sender. Queue and record fields are changed under the user lock, which is let go
// before procedures run, since these may send messages themselves. Records are shared pointers, so
// one stays valid for the owner after its sender has given up. t_depth counts the procedure calls
// now nested on this thread.
thread_local int t_depth = 0;
constexpr uint64_t kHungMs = 5000;

// No queue read for kHungMs while not waiting in the layer. Reads made without the lock carry
// no time: for those the check counts from when it first saw their count.
bool IsHungLocked(Queue& q) {
    // A thread waiting in AwaitReply counts as responsive, however long ago it last read its
    // queue.
    if (q.inWait != 0)
        return false;
    uint64_t now = NowMs();
    uint64_t since = q.lastRead;
    uint64_t reads = q.reads.load(std::memory_order_acquire);
    if (reads != q.timedReads) {
        // If a new count is first seen at 10000, probeAt becomes 10000; should the count still be
        // the same at 15001, 5001 ms have passed and the queue is taken as hung.
        if (reads != q.probeReads) {
            q.probeReads = reads;
            q.probeAt = now;
        }
        since = std::max(since, q.probeAt);
    }
    // The first test keeps the unsigned subtraction from wrapping round when since is not in the
    // past.
    return now > since && now - since > kHungMs;
}

// Waits for the record's answer. False on time-out (the record is then abandoned).
bool AwaitReply(const std::shared_ptr<SentRecord>& rec, Queue& self, Queue& target, UINT flags,
                UINT timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    UserLock lock;
    // A wake-up may mean an answer, a send to this thread or something else, so each pass looks at
    // everything again. Looking at done first lets an answer that arrives right at the time limit
    // still count.
    for (;;) {
        if (rec->done)
            return true;
        // If A sends to B and B's procedure sends back to A, A has to run that message here or
        // neither could go on. SMTO_BLOCK gives this up. The lock is dropped because serving runs
        // window procedures and takes the lock itself.
        if (!(flags & SMTO_BLOCK) && (!self.incoming.empty() || !self.calls.empty())) {
            Unlocked u(lock);
            ServeIncomingSends(self);
            RunQueuedCalls(self);
            continue;
        }
        int wait = -1;
        if (timeoutMs != INFINITE) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
            if (spent >= timeoutMs) {
                // With SMTO_NOTIMEOUTIFNOTHUNG, a target that is alive and still reading its queue
                // earns the sender another full period, so the total wait can exceed timeoutMs.
                bool stillHung = (flags & SMTO_NOTIMEOUTIFNOTHUNG) && !IsHungLocked(target) && !target.dead;
                if (!stillHung) {
                    rec->abandoned = true;
                    return false;
                }
                start = std::chrono::steady_clock::now();
                spent = 0;
            }
            // Only the rest of the period is waited for: 300 ms spent out of 1000 leaves 700.
            wait = static_cast<int>(timeoutMs - spent);
        }
        // Set before the lock is let go, so whoever takes it next already sees this thread as
        // waiting.
        self.waiting = true;
        ++self.inWait;
        ReturnPostQuota(self);
        {
            // The target needs this lock to take the record and to answer it, so it must not be
            // held during the poll.
            Unlocked u(lock);
            pollfd fd{self.eventFd, POLLIN, 0};
            if (::poll(&fd, 1, wait) > 0) {
                // Reading uses up the signal; otherwise the next poll would return at once for the
                // old one.
                uint64_t v = 0;
                (void)!::read(self.eventFd, &v, sizeof v);
            }
        }
        --self.inWait;
        self.waiting = false;
        // Clearing this loses no wake-up that came before the lock was retaken, since the loop now
        // checks done and both queues again.
        self.signalled = false;
        ExpirePostClock(self);
    }
}

// A send to another thread's window. False when the window or thread is gone or the wait
// timed out (the error is set).
bool SendAcross(Window* w, UserLock& lock, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags,
                UINT timeoutMs, LRESULT& result) {
    // Held as shared pointers because the window may be destroyed during the wait, after which w
    // must not be used.
    std::shared_ptr<Queue> target = w->queue;
    std::shared_ptr<Queue> self = CurrentQueueLocked();
    if ((flags & SMTO_ABORTIFHUNG) && IsHungLocked(*target)) {
        NerSetLastError(ERROR_TIMEOUT);
        return false;
    }
    auto rec = std::make_shared<SentRecord>();
    rec->hwnd = hwnd;
    rec->msg = msg;
    rec->wParam = wp;
    rec->lParam = lp;
    rec->sender = self;
    PushSentLocked(*target, rec);
    lock.Unlock();
    bool ok = AwaitReply(rec, *self, *target, flags, timeoutMs);
    lock.Relock();
    if (!ok) {
        NerSetLastError(ERROR_TIMEOUT);
        return false;
    }
    result = rec->result;
    return true;
}

} // namespace

// The window is looked up at the moment of delivery, since a queued record holds just the handle
// and the window may be gone by the time it is served. The answer is then 0.
LRESULT Deliver(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, int kind) {
    Window* w = OwnWindow(hwnd, NerPlatformThreadId());
    if (w == nullptr)
        return 0;
    return DeliverOwn(w, hwnd, msg, wp, lp, kind);
}

namespace {

// With a WH_CALLWNDPROC hook or an observer.
[[gnu::noinline]] LRESULT DeliverWatched(Window* w, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, int kind) {
    UserState& st = State();
    // Kind 0 marks a sent message and 1 a dispatched one; this hook is called for sent ones only.
    if (kind == 0 && HasHooks(*w->queue, 2)) {
        DWORD self = w->threadId;
        CWPSTRUCT cwp{lp, wp, msg, hwnd};
        CallHookChain(*w->queue, 2, HC_ACTION, 1, reinterpret_cast<LPARAM>(&cwp));
        // The hook may have destroyed the window, so the old pointer is dropped and the handle
        // looked up again.
        w = st.windows.GetOwned(HandleValue(hwnd), self);
        if (w == nullptr)
            return 0;
    }
    NerMessageObserver observer = g_observer.load(std::memory_order_acquire);
    if (observer != nullptr)
        observer(g_observerContext.load(std::memory_order_acquire),
                 NerMessageEvent{hwnd, msg, wp, lp, kind, t_depth, w->threadId, NowMs()});
    WNDPROC proc = w->proc.load(std::memory_order_relaxed);
    if (proc == nullptr)
        return 0;
    // Raised after the observer has been told, so an outermost message is reported with depth 0
    // and one sent from within its procedure with depth 1.
    ++t_depth;
    LRESULT r = proc(hwnd, msg, wp, lp);
    --t_depth;
    return r;
}

} // namespace

// The caller must be on the window's own thread and pass a live window. The procedure may destroy
// it, so w is not touched after the call.
LRESULT DeliverOwn(Window* w, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, int kind) {
    if ((kind == 0 && HasHooks(*w->queue, 2)) || g_observer.load(std::memory_order_acquire) != nullptr)
        return DeliverWatched(w, hwnd, msg, wp, lp, kind);
    WNDPROC proc = w->proc.load(std::memory_order_relaxed);
    if (proc == nullptr)
        return 0;
    ++t_depth;
    LRESULT r = proc(hwnd, msg, wp, lp);
    --t_depth;
    return r;
}

// The function travels as a send whose record carries a call in place of a message, so it skips
// Deliver with its hooks and observers. The wait has no time limit, and the caller serves sends
// made to itself meanwhile. An invalid window gives 0 and the function is not run.
LRESULT CallOnWindowThread(HWND hwnd, std::function<LRESULT()> fn) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return 0;
    if (w->threadId == NerPlatformThreadId()) {
        lock.Unlock();
        return fn();
    }
    std::shared_ptr<Queue> target = w->queue;
    std::shared_ptr<Queue> self = CurrentQueueLocked();
    auto rec = std::make_shared<SentRecord>();
    rec->hwnd = hwnd;
    rec->sender = self;
    rec->call = std::move(fn);
    PushSentLocked(*target, rec);
    lock.Unlock();
    AwaitReply(rec, *self, *target, SMTO_NORMAL, INFINITE);
    return rec->result;
}

LRESULT SendInternal(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return SendMessageW(hwnd, msg, wp, lp);
}

bool ServeIncomingSends(Queue& q) {
    bool any = false;
    for (;;) {
        std::shared_ptr<SentRecord> rec;
        {
            UserLock lock;
            if (q.incoming.empty())
                return any;
            rec = q.incoming.front();
            q.incoming.pop_front();
            UpdatePendingLocked(q);
            // Serving works as a stack: a procedure that sends to another thread can serve further
            // records while it waits. The last entry is thus the innermost send, the one
            // ReplyMessage and InSendMessageEx look at.
            q.serving.push_back(rec);
        }
        LRESULT r = rec->call ? rec->call() : Deliver(rec->hwnd, rec->msg, rec->wParam, rec->lParam, 0);
        {
            UserLock lock;
            q.serving.pop_back();
            // After an early ReplyMessage the sender already has its answer, so the procedure's
            // own return value is dropped.
            if (!rec->replied) {
                rec->result = r;
                rec->done = true;
                if (rec->sender)
                    WakeLocked(*rec->sender);
            }
        }
        any = true;
    }
}

} // namespace NER::gui

using namespace NER::gui;

// A failed send also returns 0, so the caller cannot tell it from a procedure that answered 0.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
    return static_cast<LRESULT>(result);
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result) {
    if (result != nullptr)
        *result = 0;
    if (hwnd == HWND_BROADCAST) {
        std::vector<HWND> tops;
        {
            UserLock lock;
            // Copied because the procedures called below may create or destroy top-level windows.
            // Each window gets the full time-out, so three windows at 1000 ms can take 3000 ms,
            // and single failures are not reported.
            tops = State().topLevels;
        }
        for (HWND top : tops)
            SendMessageTimeoutW(top, msg, wParam, lParam, flags, timeoutMs, nullptr);
        return TRUE;
    }
    if (peer::IsPeerHandle(hwnd))
        return peer::PeerSend(hwnd, msg, wParam, lParam, flags, timeoutMs, result);
    if (Queue* q = CurrentQueueIfAny()) {
        // To the caller's own window: straight to its procedure, no lock.
        if (Window* w = OwnWindow(hwnd, q->threadId, kWinNcDestroyed | kWinDesktop)) {
            LRESULT r = DeliverOwn(w, hwnd, msg, wParam, lParam, 0);
            if (result != nullptr)
                *result = static_cast<DWORD_PTR>(r);
            return TRUE;
        }
    }
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || (w->flags & kWinDesktop))
        return 0;
    LRESULT r = 0;
    if (w->threadId == NerPlatformThreadId()) {
        lock.Unlock();
        r = Deliver(hwnd, msg, wParam, lParam, 0);
    } else if (!SendAcross(w, lock, hwnd, msg, wParam, lParam, flags, timeoutMs, r)) {
        return 0;
    }
    if (result != nullptr)
        *result = static_cast<DWORD_PTR>(r);
    return TRUE;
}

// For a window of this thread the procedure has finished on return; for another thread's, TRUE
// only means that the message was queued. Such a record has no sender to wake and refuses
// ReplyMessage.
BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return FALSE;
    if (w->threadId == NerPlatformThreadId()) {
        lock.Unlock();
        Deliver(hwnd, msg, wParam, lParam, 0);
        return TRUE;
    }
    auto rec = std::make_shared<SentRecord>();
    rec->hwnd = hwnd;
    rec->msg = msg;
    rec->wParam = wParam;
    rec->lParam = lParam;
    rec->notify = true;
    PushSentLocked(*w->queue, rec);
    return TRUE;
}

// Lets the sender go on while the procedure is still running: if it replies 5 and later returns 9,
// the sender gets 5. A second reply to the same send returns FALSE.
BOOL ReplyMessage(LRESULT result) {
    auto q = CurrentQueue();
    UserLock lock;
    if (q->serving.empty())
        return FALSE;
    auto& rec = q->serving.back();
    if (rec->replied || rec->notify)
        return FALSE;
    rec->result = result;
    rec->replied = true;
    rec->done = true;
    if (rec->sender)
        WakeLocked(*rec->sender);
    return TRUE;
}

BOOL InSendMessage() {
    auto q = CurrentQueue();
    UserLock lock;
    return !q->serving.empty();
}

DWORD InSendMessageEx(LPVOID) {
    auto q = CurrentQueue();
    UserLock lock;
    if (q->serving.empty())
        return ISMEX_NOSEND;
    auto& rec = q->serving.back();
    DWORD r = rec->notify ? ISMEX_NOTIFY : ISMEX_SEND;
    if (rec->replied)
        r |= ISMEX_REPLIED;
    return r;
}

namespace {

[[gnu::noinline]] LRESULT DispatchSlow(const MSG* msg) {
    if (msg == nullptr)
        return 0;
    // Tested before the window handle, so a timer without a window still runs its procedure.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        // A timer with a procedure calls it instead of the window.
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, msg->message, msg->wParam, msg->time);
        return 0;
    }
    if (msg->hwnd == nullptr)
        return 0;
    if (Queue* q = CurrentQueueIfAny()) {
        if (Window* w = OwnWindow(msg->hwnd, q->threadId)) {
            ExpirePostClock(*q);
            return DeliverOwn(w, msg->hwnd, msg->message, msg->wParam, msg->lParam, 1);
        }
    }
    {
        // The lock is taken to tell a missing window, which just gives 0, from one of another
        // thread, which also sets the error. The block ends before Deliver so that the procedure
        // runs unlocked.
        UserLock lock;
        Window* w = ValidWindow(msg->hwnd);
        if (w == nullptr)
            return 0;
        if (w->threadId != NerPlatformThreadId()) {
            NerSetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    return Deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam, 1);
}

} // namespace

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg != nullptr && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN))
        ShowCuesForKey(*msg);
    // The caller's own window: no lock.
    Queue* q = CurrentQueueIfAny();
    // A null message, a timer with its own procedure and a window not found here are all left to
    // DispatchSlow.
    if (q != nullptr && msg != nullptr && (msg->message != WM_TIMER || msg->lParam == 0)) {
        if (Window* w = OwnWindowRemembered(msg->hwnd)) {
            ExpirePostClock(*q);
            return DeliverOwn(w, msg->hwnd, msg->message, msg->wParam, msg->lParam, 1);
        }
    }
    return DispatchSlow(msg);
}

// Calls the given procedure as it is, without hooks, observers or a change of t_depth, so it adds
// no event of its own to a message already being delivered.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (proc == nullptr)
        return 0;
    return proc(hwnd, msg, wParam, lParam);
}
