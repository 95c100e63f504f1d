// Thread hooks: where each kind runs, their order, the chain and what a hook may change.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"

namespace NER::gui::test {
namespace {

// Installs thread hooks through SetWindowsHookExW, drives messages past them and compares the text
// the hook procedures append to g_calls with the expected lines. Because hook procedures are plain
// functions without a context argument, they share the log and the handles through globals.
// GuiHooks empties the log before each test, and the tests remove the hooks they leave on the
// running thread, which later tests use too.
std::vector<std::string> g_calls;
// UnhooksItself reads g_second, so both hooks must be in place before a message is pumped.
HHOOK g_first = nullptr, g_second = nullptr;

// The wParam tells whether the message is being taken from the queue or just looked at, so the log
// can tell the two passes apart.
LRESULT GetMsgA(int code, WPARAM wp, LPARAM lp) {
    auto* m = reinterpret_cast<MSG*>(lp);
    g_calls.push_back(std::string("A ") + (wp == PM_REMOVE ? "remove " : "peek ") +
                      std::to_string(m->message));
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Logs the number before changing it: for WM_USER + 1 it writes 1025, and a hook further down the
// chain sees 1026.
LRESULT GetMsgB(int code, WPARAM wp, LPARAM lp) {
    auto* m = reinterpret_cast<MSG*>(lp);
    g_calls.push_back("B " + std::to_string(m->message));
    // A get-message hook may change what is dispatched.
    if (m->message == WM_USER + 1)
        m->message = WM_USER + 2;
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Despite its name it removes the hook in g_second, which is the other one in the test that uses
// it. From the second message on there is nothing left to remove, and the result is ignored.
LRESULT UnhooksItself(int code, WPARAM wp, LPARAM lp) {
    g_calls.push_back("self");
    UnhookWindowsHookEx(g_second);
    return CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CallWnd(int code, WPARAM wp, LPARAM lp) {
    auto* c = reinterpret_cast<CWPSTRUCT*>(lp);
    g_calls.push_back("sent " + std::to_string(c->message));
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Ends the chain itself instead of calling the next hook: its return value becomes the answer of
// CallMsgFilterW, true for a key press and false otherwise.
LRESULT Filter(int code, WPARAM, LPARAM lp) {
    auto* m = reinterpret_cast<MSG*>(lp);
    g_calls.push_back("filter " + std::to_string(code) + " " + std::to_string(m->message));
    return m->message == WM_KEYDOWN ? 1 : 0;
}

class GuiHooks : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_calls.clear();
    }
};

TEST_F(GuiHooks, GetMessageHooksRunNewestFirstAndMayChangeTheMessage) {
    HWND a = MakeTop("a");
    DWORD me = NerPlatformThreadId();
    HHOOK ha = SetWindowsHookExW(WH_GETMESSAGE, &GetMsgA, nullptr, me);
    HHOOK hb = SetWindowsHookExW(WH_GETMESSAGE, &GetMsgB, nullptr, me);
    ASSERT_NE(nullptr, ha);
    ASSERT_NE(nullptr, hb);
    m_log.Start();
    PostMessageW(a, WM_USER + 1, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageW(&msg);
    // B was installed last and runs first. The peek without removal changes the caller's copy, not
    // the queued message, so the second call shows B 1025 again.
    std::vector<std::string> expected{"B 1025", "A peek 1026", "B 1025", "A remove 1026"};
    EXPECT_EQ(expected, g_calls);
    EXPECT_EQ(1u, m_log.Count(a, WM_USER + 2));
    EXPECT_TRUE(UnhookWindowsHookEx(ha));
    EXPECT_TRUE(UnhookWindowsHookEx(hb));
    EXPECT_FALSE(UnhookWindowsHookEx(hb));
}

TEST_F(GuiHooks, AHookThatUnhooksAnotherDoesNotDisturbThePass) {
    HWND a = MakeTop("a");
    DWORD me = NerPlatformThreadId();
    g_second = SetWindowsHookExW(WH_GETMESSAGE, &GetMsgA, nullptr, me);
    // Installed last so that it runs first and removes GetMsgA before its turn. Two messages are
    // posted to check the pass in progress and a later one.
    g_first = SetWindowsHookExW(WH_GETMESSAGE, &UnhooksItself, nullptr, me);
    PostMessageW(a, WM_USER, 0, 0);
    PostMessageW(a, WM_USER, 0, 0);
    Pump();
    // The unhooked one is skipped from then on, in this pass too.
    std::vector<std::string> expected{"self", "self"};
    EXPECT_EQ(expected, g_calls);
    UnhookWindowsHookEx(g_first);
}

TEST_F(GuiHooks, CallWndProcHooksSeeSendsNotPosts) {
    HWND a = MakeTop("a");
    HHOOK h = SetWindowsHookExW(WH_CALLWNDPROC, &CallWnd, nullptr, NerPlatformThreadId());
    SendMessageW(a, WM_USER + 5, 0, 0);
    PostMessageW(a, WM_USER + 6, 0, 0);
    Pump();
    // 1029 is WM_USER (1024) + 5, the sent message; the posted 1030 must not appear.
    std::vector<std::string> expected{"sent 1029"};
    EXPECT_EQ(expected, g_calls);
    UnhookWindowsHookEx(h);
}

TEST_F(GuiHooks, MessageFiltersRunThroughCallMsgFilter) {
    HHOOK h = SetWindowsHookExW(WH_MSGFILTER, &Filter, nullptr, NerPlatformThreadId());
    MSG key{nullptr, WM_KEYDOWN, 'A', 0, 0, {}};
    MSG other{nullptr, WM_CHAR, 'a', 0, 0, {}};
    EXPECT_TRUE(CallMsgFilterW(&key, MSGF_DIALOGBOX));
    EXPECT_FALSE(CallMsgFilterW(&other, MSGF_MENU));
    std::vector<std::string> expected{"filter 0 256", "filter 2 258"};
    EXPECT_EQ(expected, g_calls);
    UnhookWindowsHookEx(h);
}

TEST_F(GuiHooks, BadHooksAreRefusedAndAThreadsHooksGoWithIt) {
    EXPECT_EQ(nullptr, SetWindowsHookExW(2, &Filter, nullptr, NerPlatformThreadId()));
    EXPECT_EQ(ERROR_INVALID_HOOK_FILTER, NerGetLastError());
    // Thread 0 asks for a hook on all threads, which needs a module handle.
    EXPECT_EQ(nullptr, SetWindowsHookExW(WH_GETMESSAGE, &Filter, nullptr, 0));
    EXPECT_EQ(ERROR_HOOK_NEEDS_HMOD, NerGetLastError());
    HHOOK left = nullptr;
    std::thread t([&]() {
        left = SetWindowsHookExW(WH_GETMESSAGE, &GetMsgA, nullptr, NerPlatformThreadId());
        EXPECT_NE(nullptr, left);
    });
    // The join makes it certain that the thread has ended and that left has been written before it
    // is read.
    t.join();
    EXPECT_FALSE(UnhookWindowsHookEx(left));
    EXPECT_EQ(ERROR_INVALID_HOOK_HANDLE, NerGetLastError());
}

} // namespace
} // namespace NER::gui::test
