// The queue: the order in which retrieval hands out what waits, filters, the quota, registered
// messages and the quit message.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

class GuiQueue : public GuiTest {};

TEST_F(GuiQueue, RetrievalOrderIsPostedInputPaintTimerQuit) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Pump();
    SetFocus(a);
    SetTimer(a, 5, 10, nullptr);
    m_backend.AdvanceClock(20);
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
        if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP)
            DispatchMessageW(&msg);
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
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_USER + 3, msg.message);
    EXPECT_EQ(nullptr, msg.hwnd);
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
    ASSERT_TRUE(PeekMessageW(&msg, a, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_EQ(0u, msg.wParam);
    EXPECT_TRUE(PostMessageW(a, WM_USER, 0, 0));
    EXPECT_EQ(10000, Pump(20000));
}

TEST_F(GuiQueue, RegisteredMessagesShareOneNumberPerName) {
    UINT a = RegisterWindowMessageW(u"NerTestMessage");
    UINT b = RegisterWindowMessageW(u"nertestmessage");
    UINT c = RegisterWindowMessageW(u"NerOtherMessage");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(0u, RegisterWindowMessageW(u""));
}

TEST_F(GuiQueue, GetMessageAnswersZeroForQuitAndMinusOneForAForeignWindow) {
    HWND a = MakeTop("a");
    MSG msg;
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

} // namespace
} // namespace NER::gui::test
