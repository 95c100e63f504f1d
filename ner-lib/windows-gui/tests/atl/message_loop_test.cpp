// The message loop: filters newest first, idle handlers once the queue is empty, the quit
// code, and a loop per thread; the layer as NerTimer's host.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/gui/NerGuiTimerHost.h"

namespace NER::gui::test {
namespace {

std::vector<std::string> g_seen;

class Named : public CMessageFilter, public CIdleHandler {
public:
    Named(std::string n, UINT eats = 0) : m_name(std::move(n)), m_eats(eats) {}
    BOOL PreTranslateMessage(MSG* m) override {
        g_seen.push_back(m_name + " " + std::to_string(m->message));
        return m->message == m_eats;
    }
    BOOL OnIdle() override {
        g_seen.push_back(m_name + " idle");
        return FALSE;
    }
    std::string m_name;
    UINT m_eats;
};

class Quitter : public CIdleHandler {
public:
    BOOL OnIdle() override {
        g_seen.push_back("idle");
        PostQuitMessage(1);
        return FALSE;
    }
};

class MessageLoop : public GuiTest {};

TEST_F(MessageLoop, FiltersNewestFirstIdleWhenEmptyAndTheQuitCode) {
    HWND a = MakeTop("a");
    m_log.Start();
    CMessageLoop loop;
    Named one("one"), two("two", WM_USER + 1);
    loop.AddMessageFilter(&one);
    loop.AddMessageFilter(&two);
    loop.AddIdleHandler(&one);
    PostMessageW(a, WM_USER + 1, 0, 0);
    PostMessageW(a, WM_USER + 2, 0, 0);
    PostQuitMessage(7);
    EXPECT_EQ(7, loop.Run());
    // WM_QUIT waited behind the two: the queue never emptied, so no idle handler ran.
    EXPECT_EQ((std::vector<std::string>{"two 1025", "two 1026", "one 1026"}), g_seen);
    EXPECT_EQ(0u, m_log.Count(a, WM_USER + 1)) << "a filter took it";
    EXPECT_EQ(1u, m_log.Count(a, WM_USER + 2));
    // An empty queue runs the idle handlers, once until a message comes.
    g_seen.clear();
    loop.RemoveIdleHandler(&one);
    Quitter quitter;
    loop.AddIdleHandler(&quitter);
    EXPECT_EQ(1, loop.Run());
    EXPECT_EQ(std::vector<std::string>{"idle"}, g_seen);
}

TEST_F(MessageLoop, EachThreadFindsItsOwnLoop) {
    CAppModule module;
    CMessageLoop mine, theirs;
    EXPECT_TRUE(module.AddMessageLoop(&mine));
    EXPECT_FALSE(module.AddMessageLoop(&theirs));
    std::thread t([&]() {
        EXPECT_EQ(nullptr, module.GetMessageLoop());
        EXPECT_TRUE(module.AddMessageLoop(&theirs));
        EXPECT_EQ(&theirs, module.GetMessageLoop());
        EXPECT_TRUE(module.RemoveMessageLoop());
    });
    t.join();
    EXPECT_EQ(&mine, module.GetMessageLoop());
    EXPECT_TRUE(module.RemoveMessageLoop());
}

TEST_F(MessageLoop, NerTimersRunOnTheLayersWindowTimers) {
    NerInstallWindowTimerHost();
    HWND a = MakeTop("a");
    NerTimer timer;
    timer.Init(a, 42, 100);
    ASSERT_NE(nullptr, timer.Start());
    m_log.Start();
    m_backend.AdvanceClock(100);
    Pump();
    EXPECT_EQ(1u, m_log.Count(a, WM_TIMER));
    timer.Stop();
    m_backend.AdvanceClock(200);
    Pump();
    EXPECT_EQ(1u, m_log.Count(a, WM_TIMER));
}

} // namespace
} // namespace NER::gui::test
