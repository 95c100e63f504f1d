// Windows on two threads: sends both ways without locking up, time-outs against a thread that
// reads no messages, early replies, posts from a worker, marshalled calls, and what is left
// when a thread ends; posts from other threads beside a thread's posts to itself (order, the
// quota, a window destroyed meanwhile). Also under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/namedobj.h"
#include "platform/thread.h"

namespace NER::gui::test {
namespace {

// A gate a thread waits at until another opens it.
class Gate {
public:
    // The gate stays open for good, so a thread that comes to Wait later passes at once.
    void Open() {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> g(m_lock);
        // The condition covers both a gate opened before the wait and a spurious wake-up. There is
        // no time limit: a gate that nobody opens blocks its thread for ever.
        m_cv.wait(g, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Atomic, because the window procedures change these on their own threads while the tests run on
// another.
std::atomic<int> g_workerCalls{0};
std::atomic<int> g_uiCalls{0};
std::atomic<DWORD> g_lastThread{0};
HWND g_uiWindow = nullptr;
// Not atomic: the worker writes it before it opens its ready gate and the tests read it after
// waiting there, and the gate's mutex orders the two.
HWND g_workerWindow = nullptr;
Gate* g_replyGate = nullptr;

constexpr UINT kToUi = WM_USER + 1;
constexpr UINT kToWorker = WM_USER + 2;
constexpr UINT kBack = WM_USER + 3;
// Posted to a thread rather than a window, as the mark at which a test's message loop stops.
constexpr UINT kDone = WM_APP + 1;
constexpr UINT kReplyEarly = WM_USER + 4;
constexpr UINT kRecord = WM_USER + 5;
constexpr UINT kSeq = WM_USER + 6;
constexpr UINT kPing = WM_USER + 7;

// What the UI window's kSeq handler saw, in order (the UI thread alone touches it).
std::vector<std::pair<HWND, WPARAM>> g_seq;

// Runs on the thread that created the window, which in these tests is the one running the test
// body.
LRESULT UiProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kToUi) {
        ++g_uiCalls;
        // A send back while the worker waits for this one: it must serve it.
        LRESULT r = SendMessageW(g_workerWindow, kBack, wp, 0);
        // The worker returns ten times wp, so a send of 7 comes back as 71. The 1 shows that this
        // procedure answered, the 70 that the nested send did.
        return r + 1;
    }
    if (m == kRecord) {
        // Records which thread ran the handler, for comparison with the window's owner.
        g_lastThread = NerPlatformThreadId();
        return 7;
    }
    if (m == kSeq) {
        g_seq.emplace_back(h, wp);
        return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// A window that keeps its thread busy: every kPing posts the next one until g_stopPings, so
// the thread always finds a message of its own waiting.
std::atomic<int> g_pings{0};
std::atomic<bool> g_stopPings{false};
// Belongs to the test, which sets it before the worker starts and clears it after the join.
Gate* g_pinging = nullptr;

LRESULT BusyProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kPing) {
        // The increment meets 100 just once, so the gate opens once, when the thread is well into
        // its loop.
        if (++g_pings == 100)
            g_pinging->Open();
        // Posted, not sent: the handler returns to the message loop each time, and the loop finds
        // the next ping already there.
        if (!g_stopPings)
            PostMessageW(h, kPing, 0, 0);
        return 0;
    }
    if (m == kToWorker)
        return static_cast<LRESULT>(wp) * 2;
    return DefWindowProcW(h, m, wp, lp);
}

LRESULT WorkerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kToWorker) {
        ++g_workerCalls;
        return static_cast<LRESULT>(wp) * 2;
    }
    if (m == kBack)
        return static_cast<LRESULT>(wp) * 10;
    if (m == kReplyEarly) {
        // Releases the sender with 42 while this handler is still running; the 5 returned below no
        // longer reaches it.
        ReplyMessage(42);
        // The test opens this gate only after its send has returned, so without the early reply
        // both threads would wait for ever.
        g_replyGate->Wait();
        return 5;
    }
    if (m == kRecord) {
        g_lastThread = NerPlatformThreadId();
        return 9;
    }
    return DefWindowProcW(h, m, wp, lp);
}

class GuiThreads : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        RegisterClass(u"UiWindow", 0, &UiProc);
        RegisterClass(u"WorkerWindow", 0, &WorkerProc);
        RegisterClass(u"BusyWindow", 0, &BusyProc);
        // The globals outlive a single test, so what an earlier one left must go.
        g_seq.clear();
        // Created on the test's own thread, which thereby becomes the UI thread of the tests
        // below.
        g_uiWindow = CreateWindowExW(0, u"UiWindow", u"ui", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr,
                                     nullptr, nullptr, nullptr);
        g_workerCalls = 0;
        g_uiCalls = 0;
        g_lastThread = 0;
    }
    void TearDown() override {
        // Has to happen on this thread: only the owner may destroy a window, and the fixture is
        // still needed for it.
        DestroyWindow(g_uiWindow);
        GuiTest::TearDown();
    }

    // A worker thread with a window of its own, pumping until WM_QUIT (or, with hang set, not
    // reading its queue until released).
    std::thread StartWorker(Gate& ready, Gate* hang = nullptr) {
        // The gates are captured by reference, so the caller must keep them alive until it has
        // joined the thread.
        return std::thread([&ready, hang]() {
            g_workerWindow = CreateWindowExW(0, u"WorkerWindow", u"worker", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                             100, nullptr, nullptr, nullptr, nullptr);
            // Opened only once g_workerWindow is set; whoever passes the gate may use the handle.
            ready.Open();
            if (hang != nullptr)
                hang->Wait();
            MSG msg;
            // Ends on WM_QUIT, which gives 0, and also on an error, which gives -1.
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            // Destroyed by its own thread, since a call from another would be refused. After the
            // join the handle is therefore dead, and tests take the thread's id from it before
            // that.
            DestroyWindow(g_workerWindow);
        });
    }
};

TEST_F(GuiThreads, SendsBothWaysEndWithoutDeadlock) {
    Gate ready;
    std::thread worker = StartWorker(ready);
    ready.Wait();
    // Taken here because the sender must post to this thread and would get its own id if it asked
    // itself.
    DWORD uiThread = NerPlatformThreadId();
    std::atomic<int> wrong{0};
    // Three threads take part: this one sends to the UI window, whose handler sends on to the
    // worker, while the UI thread sends to the worker itself. If a waiting send did not serve
    // incoming ones, the test would hang.
    std::thread sender([&]() {
        for (int i = 1; i <= 200; ++i)
            if (SendMessageW(g_uiWindow, kToUi, static_cast<WPARAM>(i), 0) != i * 10 + 1)
                ++wrong;
        // Posted after the last send has been answered, so the loop below cannot stop while a send
        // is still outstanding.
        PostThreadMessageW(uiThread, kDone, 0, 0);
    });
    // The UI thread sends to the worker while the other thread sends to it.
    for (int i = 1; i <= 200; ++i)
        if (SendMessageW(g_workerWindow, kToWorker, static_cast<WPARAM>(i), 0) != i * 2)
            ++wrong;
    MSG msg;
    // Sends that arrive after the UI thread's own loop are served inside GetMessageW, without
    // being returned as messages.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kDone)
        DispatchMessageW(&msg);
    sender.join();
    DWORD tid = GetWindowThreadProcessId(g_workerWindow, nullptr);
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    worker.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(200, g_uiCalls.load());
    // Counts only the UI thread's direct sends; the 200 nested kBack ones do not touch this
    // counter.
    EXPECT_EQ(200, g_workerCalls.load());
}

TEST_F(GuiThreads, SendWithTimeoutToHungThreadGivesErrorTimeout) {
    Gate ready, hang;
    // With the second gate shut the worker has a window but reads nothing.
    std::thread worker = StartWorker(ready, &hang);
    ready.Wait();
    // Starts at a value no answer here would give, so the 0 below shows that the failed call
    // cleared it.
    DWORD_PTR result = 99;
    NerSetLastError(0);
    EXPECT_EQ(0, SendMessageTimeoutW(g_workerWindow, kToWorker, 3, 0, SMTO_NORMAL, 50, &result));
    EXPECT_EQ(ERROR_TIMEOUT, NerGetLastError());
    EXPECT_EQ(0u, result);
    // Not read for five seconds of the layer's clock: hung, so the send is not even made.
    m_backend.AdvanceClock(5001);
    NerSetLastError(0);
    // Must return at once: the hung check comes before the wait, so the minute allowed here is not
    // spent.
    EXPECT_EQ(0, SendMessageTimeoutW(g_workerWindow, kToWorker, 4, 0, SMTO_ABORTIFHUNG, 60000, &result));
    EXPECT_EQ(ERROR_TIMEOUT, NerGetLastError());
    hang.Open();
    // The timed-out send still reaches the window once its thread reads again; the one given
    // up as hung never does.
    EXPECT_EQ(6, SendMessageW(g_workerWindow, kToWorker, 3, 0));
    PostThreadMessageW(GetWindowThreadProcessId(g_workerWindow, nullptr), WM_QUIT, 0, 0);
    worker.join();
    // The timed-out send with 3 and the last one with 3; the send with 4 would make it three.
    EXPECT_EQ(2, g_workerCalls.load());
}

TEST_F(GuiThreads, ReplyMessageAnswersBeforeTheHandlerReturns) {
    Gate ready, release;
    g_replyGate = &release;
    std::thread worker = StartWorker(ready);
    ready.Wait();
    // Returns while the handler still stands at the release gate.
    EXPECT_EQ(42, SendMessageW(g_workerWindow, kReplyEarly, 0, 0));
    release.Open();
    PostThreadMessageW(GetWindowThreadProcessId(g_workerWindow, nullptr), WM_QUIT, 0, 0);
    worker.join();
    // The gate lives on this function's stack, so the pointer is cleared, and only after the join,
    // when the handler can no longer read it.
    g_replyGate = nullptr;
}

TEST_F(GuiThreads, PostFromWorkerRunsOnTheWindowsThread) {
    DWORD uiThread = NerPlatformThreadId();
    std::thread worker([&]() {
        EXPECT_TRUE(PostMessageW(g_uiWindow, kRecord, 0, 0));
        // The worker may not destroy or time a window it does not own.
        NerSetLastError(0);
        EXPECT_FALSE(DestroyWindow(g_uiWindow));
        EXPECT_EQ(ERROR_ACCESS_DENIED, NerGetLastError());
        EXPECT_EQ(0u, SetTimer(g_uiWindow, 1, 100, nullptr));
        EXPECT_EQ(ERROR_ACCESS_DENIED, NerGetLastError());
    });
    worker.join();
    // The worker has been joined, so its message is already queued; it runs here, on the thread
    // that pumps.
    Pump();
    EXPECT_EQ(uiThread, g_lastThread.load());
}

TEST_F(GuiThreads, CallsOnAnotherThreadsWindowAreMarshalled) {
    Gate ready;
    std::thread worker = StartWorker(ready);
    ready.Wait();
    m_log.Start();
    m_log.Name(g_workerWindow, "w");
    DWORD workerThread = GetWindowThreadProcessId(g_workerWindow, nullptr);
    m_log.NameThread(workerThread, "worker");
    m_log.NameThread(NerPlatformThreadId(), "ui");
    m_log.Ignore(WM_GETMINMAXINFO);
    // ShowWindow returns the earlier visibility, and the window was created without WS_VISIBLE.
    EXPECT_FALSE(ShowWindow(g_workerWindow, SW_SHOWNA));
    EXPECT_TRUE(IsWindowVisible(g_workerWindow));
    EXPECT_TRUE(SetWindowTextW(g_workerWindow, u"renamed"));
    char16_t text[32];
    EXPECT_EQ(7, GetWindowTextW(g_workerWindow, text, 32));
    // Before WM_QUIT, so the messages of the window's destruction stay out of the log.
    m_log.Stop();
    PostThreadMessageW(workerThread, WM_QUIT, 0, 0);
    worker.join();
    auto lines = m_log.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("worker: w WM_SHOWWINDOW 1", lines[0]);
    // A position of 0 means the line starts with the worker's name: no handler ran on the calling
    // thread.
    for (auto& l : lines)
        EXPECT_EQ(0u, l.rfind("worker: ", 0)) << l;
}

TEST_F(GuiThreads, AThreadsWindowsGoWithIt) {
    HWND left = nullptr;
    std::thread worker([&]() {
        // The thread ends without destroying this window, leaving that to the layer's clean-up at
        // thread end.
        left = CreateWindowExW(0, u"WorkerWindow", u"left", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                               nullptr, nullptr, nullptr, nullptr);
    });
    worker.join();
    // Shows that the window did exist, without which the checks below would prove nothing.
    EXPECT_NE(nullptr, left);
    EXPECT_FALSE(IsWindow(left));
    EXPECT_EQ(nullptr, FindWindowW(u"WorkerWindow", u"left"));
    // The backend's surface went too.
    for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
        CNerHeadlessBackend::Surface s;
        ASSERT_TRUE(m_backend.GetSurface(id, s));
        EXPECT_NE(u"left", s.title);
    }
    Pump();
}

TEST_F(GuiThreads, MsgWaitReturnsForAnEventOrForInput) {
    HANDLE ev = NerCreateEventObject(u"", false, false, nullptr, nullptr);
    ASSERT_NE(nullptr, ev);
    std::thread setter([ev]() { NerSetEventObject(ev); });
    EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(1, &ev, 10000, QS_ALLINPUT, 0));
    setter.join();
    std::thread poster([]() { PostMessageW(g_uiWindow, kRecord, 0, 0); });
    // Input is reported as the index after the last handle, here 1 because one handle is given.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForMultipleObjectsEx(1, &ev, 10000, QS_POSTMESSAGE, 0));
    poster.join();
    Pump();
    // Times out only because the first wait used up the event's signal and Pump emptied the queue.
    EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjectsEx(1, &ev, 20, QS_ALLINPUT, 0));
    NerCloseEventObject(ev);
}

TEST_F(GuiThreads, PostsOfOtherThreadsKeepTheirPlaceBeforeLaterOwnPosts) {
    // Each posting thread is joined before the next post, so the order 1 to 5 is fixed and not
    // left to scheduling.
    std::thread([]() {
        PostMessageW(g_uiWindow, kSeq, 1, 0);
        PostMessageW(g_uiWindow, kSeq, 2, 0);
    }).join();
    PostMessageW(g_uiWindow, kSeq, 3, 0);
    std::thread([]() { PostMessageW(g_uiWindow, kSeq, 4, 0); }).join();
    PostMessageW(g_uiWindow, kSeq, 5, 0);
    // Queued behind the five posts, it ends the loop once they have been dispatched.
    PostThreadMessageW(NerPlatformThreadId(), kDone, 0, 0);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message != kDone)
        DispatchMessageW(&msg);
    std::vector<std::pair<HWND, WPARAM>> expected;
    for (WPARAM i = 1; i <= 5; ++i)
        expected.emplace_back(g_uiWindow, i);
    EXPECT_EQ(expected, g_seq);
}

TEST_F(GuiThreads, PostsOfOtherThreadsCountInTheQuota) {
    // The UI thread has posted to itself and emptied its queue: it keeps no places from the
    // others.
    PostMessageW(g_uiWindow, kSeq, 0, 0);
    ASSERT_EQ(1, Pump());
    int taken = 0;
    DWORD error = 0;
    // Posts from a new thread until a post is refused. The thread is joined inside, so the plain
    // variables taken and error are safe to read afterwards.
    auto fill = [&]() {
        std::thread([&]() {
            for (;;) {
                if (!PostMessageW(g_uiWindow, kSeq, static_cast<WPARAM>(taken), 0)) {
                    // Read on the thread whose post failed, before it ends.
                    error = NerGetLastError();
                    return;
                }
                ++taken;
            }
        }).join();
    };
    fill();
    EXPECT_EQ(10000, taken);
    EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA, error);
    NerSetLastError(0);
    EXPECT_FALSE(PostMessageW(g_uiWindow, kSeq, 0, 0)) << "the queue's own thread finds it full too";
    EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA, NerGetLastError());
    // One taken out leaves room for one more, from whichever thread.
    MSG msg;
    // Takes the oldest message, which carries the number 0 from the first fill.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, kSeq, kSeq, PM_REMOVE));
    EXPECT_EQ(0u, msg.wParam);
    fill();
    // One place was free, so the second fill gets exactly one post in.
    EXPECT_EQ(10001, taken);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // Now the queue's own thread takes the freed place, and the next post is refused again.
    EXPECT_TRUE(PostMessageW(g_uiWindow, kSeq, 0, 0));
    EXPECT_FALSE(PostMessageW(g_uiWindow, kSeq, 0, 0));
    // Two taken out and two put back leave the queue exactly full.
    EXPECT_EQ(10000, Pump(20000));
}

TEST_F(GuiThreads, ConcurrentPostsArriveCompleteAndInOrderBesideOwnPosts) {
    // Three sources of 3000 make 9000 posts, below the quota of 10000 shown above, so none can be
    // refused even if the UI thread falls behind.
    constexpr WPARAM kEach = 3000;
    constexpr int kSenders = 2;
    std::vector<std::thread> senders;
    for (int s = 1; s <= kSenders; ++s)
        senders.emplace_back([s]() {
            // The sender's number sits above bit 20 and the counter below it, so post 5 of sender
            // 2 is 0x200005. The UI thread's own posts have 0 on top. A counter of 2^20 or more
            // would spill into the sender.
            for (WPARAM i = 0; i < kEach; ++i)
                EXPECT_TRUE(PostMessageW(g_uiWindow, kSeq, (static_cast<WPARAM>(s) << 20) | i, 0));
        });
    // Meanwhile the UI thread posts to itself and takes what waits, in turns.
    WPARAM own = 0;
    MSG msg;
    // Only this thread dispatches the handler that fills g_seq, so its size can be read here
    // without a lock.
    while (g_seq.size() < kEach * (kSenders + 1)) {
        if (own < kEach) {
            EXPECT_TRUE(PostMessageW(g_uiWindow, kSeq, own++, 0));
        }
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        // With its own posts done, this thread would only spin; it gives way to the senders.
        if (own == kEach)
            std::this_thread::yield();
    }
    for (auto& t : senders)
        t.join();
    // The next counter expected from each source. Order is checked within a source only, since how
    // the three interleave is left to scheduling.
    WPARAM next[kSenders + 1] = {};
    for (auto& [h, wp] : g_seq) {
        EXPECT_EQ(g_uiWindow, h);
        size_t s = wp >> 20;
        // Must stop the test, because s indexes next.
        ASSERT_LE(s, static_cast<size_t>(kSenders));
        EXPECT_EQ(next[s], wp & 0xFFFFF) << "sender " << s;
        next[s] = (wp & 0xFFFFF) + 1;
    }
    for (int s = 0; s <= kSenders; ++s)
        EXPECT_EQ(kEach, next[s]) << "sender " << s;
}

TEST_F(GuiThreads, PostsOfAnotherThreadNeverReachTheWindowThatTakesTheSlot) {
    HWND target = CreateWindowExW(0, u"UiWindow", u"target", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    std::atomic<int> sent{0};
    std::atomic<DWORD> error{0};
    std::thread poster([&]() {
        // Runs until a post is refused, which happens when the window is gone or when the queue is
        // full.
        for (WPARAM i = 0;; ++i) {
            if (!PostMessageW(target, kSeq, i, 0)) {
                error = NerGetLastError();
                return;
            }
            ++sent;
        }
    });
    MSG msg;
    // Goes on until posts have been made and some dispatched, so the destruction falls into a
    // running stream.
    while (sent < 200 || g_seq.empty()) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    // Destroyed while posts for it keep arriving; its successor takes its slot.
    DestroyWindow(target);
    HWND successor = CreateWindowExW(0, u"UiWindow", u"successor", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                     nullptr, nullptr, nullptr, nullptr);
    // The low 16 bits of a handle name the slot. Without this match the test would not exercise
    // reuse at all.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(target) & 0xFFFF, reinterpret_cast<uintptr_t>(successor) & 0xFFFF);
    // The poster ends by itself once the old handle no longer names a window, even though the slot
    // is in use again.
    poster.join();
    EXPECT_TRUE(error == ERROR_INVALID_WINDOW_HANDLE || error == ERROR_NOT_ENOUGH_QUOTA) << error;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    // The successor has the same procedure and would record a stray post under its own handle.
    for (auto& [h, wp] : g_seq)
        ASSERT_EQ(target, h);
    // Fewer may arrive than were sent, as posts still waiting at the destruction are dropped.
    EXPECT_LE(g_seq.size(), static_cast<size_t>(sent.load()));
    // The numbers seen run from 0 without a gap, so only the tail of the stream may be lost.
    for (size_t i = 0; i < g_seq.size(); ++i)
        ASSERT_EQ(i, g_seq[i].second);
    DestroyWindow(successor);
}

TEST_F(GuiThreads, AThreadBusyWithItsOwnPostsIsNotHung) {
    Gate pinging;
    g_pinging = &pinging;
    // Reset before the worker starts, as its handler reads all three.
    g_pings = 0;
    g_stopPings = false;
    HWND busy = nullptr;
    Gate made;
    std::thread worker([&]() {
        busy = CreateWindowExW(0, u"BusyWindow", u"busy", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
        made.Open();
        PostMessageW(busy, kPing, 0, 0);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        DestroyWindow(busy);
    });
    made.Wait();
    // From here on the worker is known to be taking its own posts, not just about to start.
    pinging.Wait();
    // Five seconds of the layer's clock pass while the worker keeps taking its own posts.
    m_backend.AdvanceClock(5001);
    DWORD_PTR result = 0;
    NerSetLastError(0);
    // The same flag that gave up at once on the thread that read nothing. Here the send is served
    // between two pings and answers 21 * 2 = 42.
    EXPECT_NE(0, SendMessageTimeoutW(busy, kToWorker, 21, 0, SMTO_ABORTIFHUNG, 60000, &result))
        << NerGetLastError();
    EXPECT_EQ(42u, result);
    // Set first, so that the chain of pings ends and the worker's queue can run down to WM_QUIT.
    g_stopPings = true;
    PostThreadMessageW(GetWindowThreadProcessId(busy, nullptr), WM_QUIT, 0, 0);
    worker.join();
    g_pinging = nullptr;
}

TEST_F(GuiThreads, AnotherThreadMayNotSetAWindowsObject) {
    // Its address is the key; the value does not matter.
    static const int key = 0;
    int object = 0;
    // Starts as true, so that the false below must come from the call.
    bool set = true;
    DWORD error = 0;
    std::thread([&]() {
        set = NerGuiSetWindowObject(g_uiWindow, &key, &object);
        error = NerGetLastError();
    }).join();
    EXPECT_FALSE(set);
    EXPECT_EQ(ERROR_ACCESS_DENIED, error);
    // The refused call must leave nothing stored under the key.
    EXPECT_EQ(nullptr, NerGuiGetWindowObject(g_uiWindow, &key));
}

} // namespace
} // namespace NER::gui::test
