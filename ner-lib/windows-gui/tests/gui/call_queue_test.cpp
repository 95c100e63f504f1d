// The window call queue: order, the busy guard, attaching and clearing, send results, and a
// call posted from another thread running on the window's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"
#include "windows-gui/atl/atl-windowimpl.h"
#include "windows-gui/gui/NerWindowCallQueue.h"

namespace NER::gui::test {
namespace {

// Calls record here what they did, and the fixture's queue runs them: a test posts or sends calls,
// lets the host window handle messages, then reads the order, the deletions and the thread. The
// vector has no lock, so Invoke must stay on the window's thread, as the two worker tests expect.
// The calls outlive no test but these globals do, so SetUp empties the list and the deletion
// count.
std::vector<int> g_ran;
std::atomic<int> g_deleted{0};
std::atomic<DWORD> g_ranOn{0};

class Call : public INerWindowCall {
public:
    explicit Call(int id, std::function<void()> body = {}) : m_id(id), m_body(std::move(body)) {}
    ~Call() override { ++g_deleted; }
    int32_t Invoke() override {
        g_ran.push_back(m_id);
        g_ranOn = NerPlatformThreadId();
        if (m_body)
            m_body();
        // The parity of the id is the answer a send reports: call 1 gives 1 and call 2 gives 0, so
        // one class covers both results.
        return m_id % 2;
    }

private:
    int m_id;
    std::function<void()> m_body;
};

class CHost : public CWindowImpl<CHost, CWindow, CFrameWinTraits> {
public:
    // 5007 is the id of the queue's timer; the pumping test sets that same timer itself. The
    // window stays null until SetUp attaches it.
    CNerWindowCallQueue m_queue{nullptr, 4044, 5007};
    int m_otherTimers = 0;

    // The queue sees each message first, so OnTimer counts only the timer messages the queue
    // leaves unhandled.
    BEGIN_MSG_MAP(CHost)
    CHAIN_MSG_MAP_MEMBER(m_queue)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    END_MSG_MAP()

    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
        ++m_otherTimers;
        return 0;
    }
};

class CallQueue : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_ran.clear();
        g_deleted = 0;
        RECT r{0, 0, 200, 200};
        m_host.Create(nullptr, &r);
        // Attach needs the window made, and it drops whatever is pending, so it comes after Create
        // and before a test posts anything.
        m_host.m_queue.Attach(m_host.m_hWnd);
    }
    void TearDown() override {
        if (m_host.m_hWnd != nullptr)
            m_host.DestroyWindow();
        GuiTest::TearDown();
    }
    // One tick of the queue's timer (the layer's minimum of 10 ms).
    void Tick() {
        // The test clock moves only when told to; Pump then delivers the timer message that has
        // come due. One tick runs at most one call.
        m_backend.AdvanceClock(10);
        Pump();
    }
    CHost m_host;
};

TEST_F(CallQueue, ThreePostedCallsRunInOrderOnThreeTicks) {
    m_host.m_queue.PostCall(new Call(1));
    m_host.m_queue.PostCall(new Call(2));
    m_host.m_queue.PostCall(new Call(3));
    Pump();
    EXPECT_TRUE(g_ran.empty()) << "nothing runs before the timer ticks";
    Tick();
    EXPECT_EQ(std::vector<int>{1}, g_ran);
    Tick();
    Tick();
    EXPECT_EQ((std::vector<int>{1, 2, 3}), g_ran);
    EXPECT_EQ(3, g_deleted.load());
    // A further tick on the drained queue must neither rerun a call nor fail.
    Tick();
    EXPECT_EQ(3u, g_ran.size());
}

TEST_F(CallQueue, ACallThatPumpsStartsNoOtherCallInsideItself) {
    m_host.m_queue.PostCall(new Call(1, [this]() {
        // A modal loop of its own: the queue's ticks meanwhile start nothing.
        for (int i = 0; i < 3; ++i) {
            // Rearming the queue's own timer makes sure ticks really arrive while call 1 is still
            // inside Invoke.
            m_host.SetTimer(5007, 1);
            m_backend.AdvanceClock(10);
            Pump();
        }
        EXPECT_EQ(std::vector<int>{1}, g_ran);
    }));
    // Call 2 is queued before the first tick, so it is waiting while call 1 pumps; without it the
    // check inside call 1 would prove nothing.
    m_host.m_queue.PostCall(new Call(2));
    Tick();
    Tick();
    EXPECT_EQ((std::vector<int>{1, 2}), g_ran);
}

TEST_F(CallQueue, AttachAndClearDropCallsWithoutRunningThem) {
    CNerWindowCallQueue q(nullptr, 4044, 5007);
    q.PostCall(new Call(1));
    q.PostCall(new Call(2));
    EXPECT_EQ(2u, q.GetPendingCount());
    q.Attach(m_host.m_hWnd);
    EXPECT_EQ(0u, q.GetPendingCount());
    EXPECT_EQ(2, g_deleted.load());
    q.PostCall(new Call(3));
    // Clear also lets go of the window: the deletions go from 2 to 3 and GetWindow answers null
    // afterwards.
    q.Clear();
    EXPECT_EQ(3, g_deleted.load());
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(nullptr, q.GetWindow());
}

TEST_F(CallQueue, AnotherTimerPassesToTheWindowsOwnHandlers) {
    m_host.SetTimer(9, 10);
    Tick();
    EXPECT_EQ(1, m_host.m_otherTimers);
}

TEST_F(CallQueue, SendCallAnswersTheInvokeResultAndDeletesTheCallOnce) {
    // No tick is needed here: a send from the window's own thread runs the call before it returns.
    EXPECT_TRUE(m_host.m_queue.SendCall(new Call(1)));
    EXPECT_FALSE(m_host.m_queue.SendCall(new Call(2)));
    EXPECT_EQ(2, g_deleted.load());
    EXPECT_EQ((std::vector<int>{1, 2}), g_ran);
}

TEST_F(CallQueue, ACallPostedFromAWorkerRunsOnTheWindowsThread) {
    DWORD ui = NerPlatformThreadId();
    std::thread worker([this]() {
        m_host.m_queue.PostCall(new Call(1));
        m_host.m_queue.PostCall(new Call(2));
    });
    // Joining before any pumping works only because PostCall doesn't wait for the window's thread.
    worker.join();
    // The worker cannot start the window's timer; its post wakes the window's thread to.
    for (int i = 0; i < 4; ++i)
        Tick();
    EXPECT_EQ((std::vector<int>{1, 2}), g_ran);
    EXPECT_EQ(ui, g_ranOn.load());
}

TEST_F(CallQueue, SendsFromAWorkerRunOnTheWindowsThread) {
    std::atomic<bool> ok{false};
    std::atomic<bool> done{false};
    std::thread worker([&]() {
        ok = m_host.m_queue.SendCall(new Call(3));
        done = true;
        // GetMessageW would sleep on after the send is answered, so an empty message wakes it. It
        // is posted after done is set, so the loop finds the flag true when it wakes.
        PostThreadMessageW(GetWindowThreadProcessId(m_host.m_hWnd, nullptr), WM_NULL, 0, 0);
    });
    MSG msg;
    // The loop must run before the join: the worker's send waits for this thread to handle it, and
    // joining first would block both.
    while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    worker.join();
    EXPECT_TRUE(ok.load());
    EXPECT_EQ(NerPlatformThreadId(), g_ranOn.load());
}

} // namespace
} // namespace NER::gui::test
