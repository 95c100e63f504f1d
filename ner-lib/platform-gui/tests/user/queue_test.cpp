// The queue: the order in which retrieval hands out what waits, filters, the quota, registered
// messages and the quit message; the times posts carry; stale handles on the lock-free paths.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"

namespace NER::gui::test {
namespace {

// Drives the message queue through the Win32 calls a program uses: messages are posted or
// injected, then taken by peeking, by GetMessageW or by pumping, and their order, times and counts
// are compared. The fixture tests run on the headless backend, whose clock moves when a test
// advances it, so timers and message times have exact expected values. The stale handle and window
// object tests follow lookups instead: they look a window up, change or destroy it, and check that
// the next lookup does not answer with the earlier result. The last test uses no fixture and runs
// a queue of its own on a second thread.
class GuiQueue : public GuiTest {};

TEST_F(GuiQueue, RetrievalOrderIsPostedInputPaintTimerQuit) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Pump();
    SetFocus(a);
    SetTimer(a, 5, 10, nullptr);
    // 20 ms pass on a 10 ms timer, so WM_TIMER is already due at the first peek and its late place
    // in the order is not for want of time.
    m_backend.AdvanceClock(20);
    // The calls from here on are made nearly in reverse of the expected order: quit first, the
    // posts last. A queue that answered in order of arrival would fail.
    PostQuitMessage(3);
    InvalidateRect(a, nullptr, FALSE);
    m_backend.KeyPress('B');
    PostMessageW(a, WM_USER, 1, 0);
    PostMessageW(a, WM_USER, 2, 0);
    std::vector<UINT> order;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        order.push_back(msg.message);
        if (msg.message == WM_QUIT) {
            EXPECT_EQ(3u, msg.wParam);
            break;
        }
        // The paint message has to be dispatched, since WM_PAINT comes back for as long as the
        // window has an update region. The two key messages need no handling here.
        if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP)
            DispatchMessageW(&msg);
        // The timer goes once it has been seen, so that no further WM_TIMER can come before
        // WM_QUIT.
        if (msg.message == WM_TIMER)
            KillTimer(a, 5);
    }
    std::vector<UINT> expected{WM_USER, WM_USER, WM_KEYDOWN, WM_KEYUP, WM_PAINT, WM_TIMER, WM_QUIT};
    EXPECT_EQ(expected, order);
}

TEST_F(GuiQueue, FiltersByWindowAndRangeAndNoRemoveLeavesTheMessage) {
    HWND a = MakeTop("a");
    HWND b = MakeTop("b");
    PostMessageW(a, WM_USER + 1, 0, 0);
    PostMessageW(b, WM_USER + 2, 0, 0);
    PostThreadMessageW(GetWindowThreadProcessId(a, nullptr), WM_USER + 3, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(WM_USER + 2, msg.message);
    ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_USER + 2, msg.message);
    EXPECT_FALSE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));
    // A window handle of -1 asks for messages that belong to no window, which is what
    // PostThreadMessageW makes. The message for a was posted earlier and still waits, but must be
    // passed over.
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_USER + 3, msg.message);
    EXPECT_EQ(nullptr, msg.hwnd);
    // WM_USER + 2 and WM_USER + 3 have been taken by now, and the WM_USER + 1 still waiting lies
    // just below this range.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 9, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
    EXPECT_EQ(a, msg.hwnd);
}

TEST_F(GuiQueue, AtMostTenThousandPostedMessagesWait) {
    HWND a = MakeTop("a");
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(PostMessageW(a, WM_USER, static_cast<WPARAM>(i), 0));
    NerSetLastError(0);
    EXPECT_FALSE(PostMessageW(a, WM_USER, 0, 0));
    EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA, NerGetLastError());
    MSG msg;
    // Taking one message frees one place. It is the oldest, number 0, so the refused post has not
    // pushed anything out.
    ASSERT_TRUE(PeekMessageW(&msg, a, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_EQ(0u, msg.wParam);
    EXPECT_TRUE(PostMessageW(a, WM_USER, 0, 0));
    // 9999 of the first batch and the one just posted make 10000.
    EXPECT_EQ(10000, Pump(20000));
}

TEST_F(GuiQueue, RegisteredMessagesShareOneNumberPerName) {
    UINT a = RegisterWindowMessageW(u"NerTestMessage");
    // The same name in another case must give the same number.
    UINT b = RegisterWindowMessageW(u"nertestmessage");
    UINT c = RegisterWindowMessageW(u"NerOtherMessage");
    // 0xC000 to 0xFFFF is the range Win32 keeps for registered messages; 0 is the answer for
    // failure, as for the empty name below.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(0u, RegisterWindowMessageW(u""));
}

TEST_F(GuiQueue, GetMessageAnswersZeroForQuitAndMinusOneForAForeignWindow) {
    HWND a = MakeTop("a");
    MSG msg;
    // No window has this handle, so the call must answer -1 at once instead of waiting for a
    // message.
    EXPECT_EQ(-1, GetMessageW(&msg, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x01FF0FFF)), 0, 0));
    PostMessageW(a, WM_USER, 0, 0);
    PostQuitMessage(0);
    EXPECT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(0, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(WM_QUIT, msg.message);
}

TEST_F(GuiQueue, PostedMessagesOfADestroyedWindowAreDropped) {
    HWND a = MakeTop("a");
    PostMessageW(a, WM_USER, 0, 0);
    DestroyWindow(a);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_FALSE(PostMessageW(a, WM_USER, 0, 0));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, NerGetLastError());
}

TEST_F(GuiQueue, OwnPostsCarryTheClockOfTheirPost) {
    HWND a = MakeTop("a");
    DWORD self = NerPlatformThreadId();
    // Far from the quota's limit and within a few places of it, where posts count their
    // places one by one and leave the quick path.
    for (int backlog : {0, 9990}) {
        // The backlog is WM_APP and the reads below ask for WM_USER, so it stays queued
        // throughout. With 9990 waiting, the four timed posts reach 9994, still under the quota of
        // 10000.
        for (int i = 0; i < backlog; ++i)
            ASSERT_TRUE(PostMessageW(a, WM_APP, 0, 0));
        m_backend.AdvanceClock(1000);
        DWORD first = static_cast<DWORD>(m_backend.NowMs());
        PostMessageW(a, WM_USER, 1, 0);
        PostMessageW(a, WM_USER, 2, 0);
        // Posts in a row share a reading, but not once the clock has moved.
        m_backend.AdvanceClock(40);
        PostMessageW(a, WM_USER, 3, 0);
        // The fourth post goes to the thread instead of a window and must carry the same time as
        // the third.
        PostThreadMessageW(self, WM_USER, 4, 0);
        DWORD times[4];
        for (DWORD& t : times) {
            MSG msg;
            ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE)) << backlog;
            t = msg.time;
            EXPECT_EQ(msg.time, GetMessageTime());
        }
        EXPECT_EQ(first, times[0]) << backlog;
        EXPECT_EQ(first, times[1]) << backlog;
        EXPECT_EQ(first + 40, times[2]) << backlog;
        EXPECT_EQ(first + 40, times[3]) << backlog;
        int left = 0;
        // Takes the backlog out again, which shows that none of it was lost and leaves the next
        // round an empty queue.
        for (MSG msg; PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE);)
            ++left;
        EXPECT_EQ(backlog, left);
    }
}

TEST_F(GuiQueue, StaleHandlesAreRefusedOnceTheWindowIsGone) {
    std::vector<HWND> reached;
    // Notes each window the message reaches and answers 1, so that a send that arrived differs
    // from the 0 of a refused one.
    Handlers()[WM_USER + 9] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
        reached.push_back(h);
        r = 1;
        return true;
    };
    static const int key = 0;
    int object = 0;
    HWND a = MakeTop("a");
    // Every path has looked the window up (and may keep what it found) before it goes.
    ASSERT_TRUE(PostMessageW(a, WM_USER + 9, 0, 0));
    EXPECT_EQ(1, Pump());
    EXPECT_EQ(1, SendMessageW(a, WM_USER + 9, 0, 0));
    ASSERT_TRUE(NerGuiSetWindowObject(a, &key, &object));
    EXPECT_EQ(&object, NerGuiGetWindowObject(a, &key));
    DestroyWindow(a);
    HWND b = MakeTop("b");
    // The low 16 bits of a handle name the slot. With the slot shared, only the rest of the handle
    // tells a from b; without this the checks below would not show that the old handle is told
    // apart from the new one.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(a) & 0xFFFF, reinterpret_cast<uintptr_t>(b) & 0xFFFF)
        << "the new window takes the old one's slot";
    reached.clear();
    NerSetLastError(0);
    EXPECT_FALSE(PostMessageW(a, WM_USER + 9, 0, 0));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, NerGetLastError());
    MSG stale{a, WM_USER + 9, 0, 0, 0, {0, 0}};
    EXPECT_EQ(0, DispatchMessageW(&stale));
    EXPECT_EQ(0, SendMessageW(a, WM_USER + 9, 0, 0));
    EXPECT_EQ(nullptr, NerGuiGetWindowObject(a, &key));
    // The object was set for a, and b must not inherit it along with the slot.
    EXPECT_EQ(nullptr, NerGuiGetWindowObject(b, &key));
    EXPECT_EQ(0, Pump());
    EXPECT_TRUE(reached.empty()) << "a message for the old window reached the new one";
}

TEST_F(GuiQueue, WindowObjectsAreReadAsLastSet) {
    HWND a = MakeTop("a");
    HWND b = MakeTop("b");
    // Both keys hold 0, so it is their addresses that tell them apart.
    static const int key = 0, other = 0;
    int one = 1, two = 2;
    ASSERT_TRUE(NerGuiSetWindowObject(a, &key, &one));
    EXPECT_EQ(&one, NerGuiGetWindowObject(a, &key));
    // Asking with another key and then with another window must not be answered from the lookup
    // before, and a's own object must still be found afterwards.
    EXPECT_EQ(nullptr, NerGuiGetWindowObject(a, &other));
    EXPECT_EQ(nullptr, NerGuiGetWindowObject(b, &key));
    EXPECT_EQ(&one, NerGuiGetWindowObject(a, &key));
    ASSERT_TRUE(NerGuiSetWindowObject(a, &key, &two));
    EXPECT_EQ(&two, NerGuiGetWindowObject(a, &key));
    ASSERT_TRUE(NerGuiSetWindowObject(a, &key, nullptr));
    EXPECT_EQ(nullptr, NerGuiGetWindowObject(a, &key));
}

// Without a backend the layer's clock is the monotonic one: a post made after a dispatch reads
// it again rather than sharing the reading of the posts before.
TEST(GuiQueueMonotonicClock, APostAfterADispatchReadsTheClockAgain) {
    DWORD first = 0, second = 0;
    bool posted = false;
    // The window and its queue belong to this thread. The results are read after the join, so they
    // need no lock.
    std::thread t([&]() {
        WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,      0, nullptr, nullptr, nullptr,
                       nullptr,   nullptr, u"ClockProbe",  nullptr};
        RegisterClassExW(&wc);
        HWND h = CreateWindowExW(0, u"ClockProbe", nullptr, 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
        MSG msg;
        // The peek runs after a successful post, and the flag carries any failure out to the
        // assertion on the main thread.
        posted = PostMessageW(h, WM_USER, 1, 0) && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
        first = msg.time;
        DispatchMessageW(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        posted = posted && PostMessageW(h, WM_USER, 2, 0) && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
        second = msg.time;
        DestroyWindow(h);
        UnregisterClassW(u"ClockProbe", nullptr);
    });
    t.join();
    ASSERT_TRUE(posted);
    // The sleep lasts at least 30 ms, while a shared reading would give a difference of 0. The
    // unsigned subtraction stays right if the millisecond count wraps between the two.
    EXPECT_GE(second - first, 30u);
}

} // namespace
} // namespace NER::gui::test
