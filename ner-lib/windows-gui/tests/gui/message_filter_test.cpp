// Thread message filters over the thread hooks: order, consumption, what they are shown, the
// removal of the last one, removal during a pass, and a thread's filters ending with it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"
#include "windows-gui/gui/NerMessageFilter.h"

namespace NER::gui::test {
namespace {

std::vector<std::string> g_asked;

class Filter : public CNerMessageFilter {
public:
    Filter(std::string name, UINT eats = 0) : m_name(std::move(name)), m_eats(eats) {}
    BOOL PreTranslateMessage(MSG* msg) override {
        g_asked.push_back(m_name + " " + std::to_string(msg->message));
        if (m_removeSelf)
            NerRemoveMessageFilter(this);
        return m_eats != 0 && msg->message == m_eats;
    }
    std::string m_name;
    UINT m_eats;
    bool m_removeSelf = false;
};

class MessageFilter : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_asked.clear();
        m_a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
        SetFocus(m_a);
    }
    HWND m_a = nullptr;
};

TEST_F(MessageFilter, NewestFirstAndReAddingMovesToTheFront) {
    Filter a("A"), b("B");
    NerAddGetMessageFilter(&a);
    NerAddGetMessageFilter(&b);
    PostMessageW(m_a, WM_USER, 0, 0);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"B 1024", "A 1024"}), g_asked);
    g_asked.clear();
    NerAddGetMessageFilter(&a);
    PostMessageW(m_a, WM_USER, 0, 0);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"A 1024", "B 1024"}), g_asked);
    EXPECT_EQ(2u, NerGetThreadMessageFilterCount(NerPlatformThreadId(), 0));
}

TEST_F(MessageFilter, AConsumedKeyDownIsDispatchedAsNullButASentMessageGoesThrough) {
    Filter eater("E", WM_KEYDOWN);
    NerAddGetMessageFilter(&eater);
    NerAddCallWndProcFilter(&eater);
    m_log.Start();
    m_backend.KeyPress('A');
    Pump();
    EXPECT_EQ(0u, m_log.Count(m_a, WM_KEYDOWN));
    EXPECT_EQ(1u, m_log.Count(m_a, WM_NULL));
    EXPECT_EQ(0u, m_log.Count(m_a, WM_CHAR)) << "a WM_NULL types nothing";
    EXPECT_EQ(1u, m_log.Count(m_a, WM_KEYUP));
    SendMessageW(m_a, WM_KEYDOWN, 'B', 0);
    EXPECT_EQ(1u, m_log.Count(m_a, WM_KEYDOWN)) << "sent messages are only watched";
}

TEST_F(MessageFilter, LooksWithoutRemovingAreNotShown) {
    Filter a("A");
    NerAddGetMessageFilter(&a);
    PostMessageW(m_a, WM_USER + 1, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(g_asked.empty());
    Pump();
    EXPECT_EQ(std::vector<std::string>{"A 1025"}, g_asked);
}

TEST_F(MessageFilter, RemovingTheLastOneRemovesTheHookAndWakesTheThread) {
    Filter a("A");
    NerAddGetMessageFilter(&a);
    NerRemoveThreadMessageFilter(&a, 0);
    EXPECT_EQ(0u, NerGetThreadMessageFilterCount(NerPlatformThreadId(), 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_NULL, msg.message);
    NerRemoveThreadMessageFilter(&a, 0);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "a second removal does nothing";
    PostMessageW(m_a, WM_USER, 0, 0);
    Pump();
    EXPECT_TRUE(g_asked.empty());
}

TEST_F(MessageFilter, AFilterRemovingItselfDoesNotDisturbThePass) {
    Filter a("A"), b("B");
    NerAddGetMessageFilter(&a);
    NerAddGetMessageFilter(&b);
    b.m_removeSelf = true;
    PostMessageW(m_a, WM_USER, 0, 0);
    PostMessageW(m_a, WM_USER, 0, 0);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"B 1024", "A 1024", "A 1024"}), g_asked);
}

TEST_F(MessageFilter, ADestroyedFilterLeavesNoTrace) {
    {
        Filter a("A");
        NerAddGetMessageFilter(&a);
        NerAddCallWndProcFilter(&a);
        EXPECT_EQ(1u, NerGetThreadMessageFilterCount(NerPlatformThreadId(), 1));
    }
    EXPECT_EQ(0u, NerGetThreadMessageFilterCount(NerPlatformThreadId(), 0));
    EXPECT_EQ(0u, NerGetThreadMessageFilterCount(NerPlatformThreadId(), 1));
}

TEST_F(MessageFilter, AThreadThatEndsTakesItsEntriesWithIt) {
    Filter a("A");
    DWORD tid = 0;
    std::thread t([&]() {
        tid = NerPlatformThreadId();
        NerAddGetMessageFilter(&a);
        NerAddCallWndProcFilter(&a);
        EXPECT_EQ(1u, NerGetThreadMessageFilterCount(tid, 0));
        // Ends without removing them.
    });
    t.join();
    EXPECT_EQ(0u, NerGetThreadMessageFilterCount(tid, 0));
    EXPECT_EQ(0u, NerGetThreadMessageFilterCount(tid, 1));
}

} // namespace
} // namespace NER::gui::test
