// Timers on the headless backend's virtual clock.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Drives timers by moving the virtual clock with AdvanceClock and then calling Pump, so no test
// waits for real time. Ticks are counted in the message log, in a handler or, for timers without a
// window, in a global counter that CountTick raises. The tests that count in the log call Start on
// it first. The counter outlives a test, so the test that reads it sets it to zero at the start.
class GuiTimers : public GuiTest {};

int g_procTicks = 0;
void CountTick(HWND, UINT, UINT_PTR, DWORD) {
    ++g_procTicks;
}

TEST_F(GuiTimers, ALateTimerGivesOneTick) {
    HWND a = MakeTop("a");
    m_log.Start();
    ASSERT_EQ(7u, SetTimer(a, 7, 100, nullptr));
    Pump();
    EXPECT_EQ(0u, m_log.Count(a, WM_TIMER));
    m_backend.AdvanceClock(99);
    Pump();
    EXPECT_EQ(0u, m_log.Count(a, WM_TIMER));
    // Ten intervals late: still one WM_TIMER.
    m_backend.AdvanceClock(1000);
    Pump();
    EXPECT_EQ(1u, m_log.Count(a, WM_TIMER));
    // The next one is an interval after that one was taken.
    m_backend.AdvanceClock(99);
    Pump();
    EXPECT_EQ(1u, m_log.Count(a, WM_TIMER));
    m_backend.AdvanceClock(1);
    Pump();
    EXPECT_EQ(2u, m_log.Count(a, WM_TIMER));
    EXPECT_TRUE(KillTimer(a, 7));
    EXPECT_FALSE(KillTimer(a, 7));
}

TEST_F(GuiTimers, AKillInTheHandlerEndsTheTimer) {
    HWND a = MakeTop("a");
    int ticks = 0;
    Handlers()[WM_TIMER] = [&](HWND h, UINT, WPARAM wp, LPARAM, LRESULT&) {
        ++ticks;
        EXPECT_TRUE(KillTimer(h, wp));
        return true;
    };
    SetTimer(a, 1, 50, nullptr);
    for (int i = 0; i < 5; ++i) {
        // A step of 60 passes the 50 ms interval, so a timer that survived its kill would tick
        // five times.
        m_backend.AdvanceClock(60);
        Pump();
    }
    EXPECT_EQ(1, ticks);
}

TEST_F(GuiTimers, ResettingATimerMovesItsDueTimeAndShortIntervalsAreRaised) {
    HWND a = MakeTop("a");
    m_log.Start();
    SetTimer(a, 2, 1, nullptr);
    m_backend.AdvanceClock(9);
    Pump();
    EXPECT_EQ(0u, m_log.Count(a, WM_TIMER)) << "below the minimum of 10 ms";
    // Set again at clock 9, the timer is due at 59: nothing at 49, one tick at 59.
    SetTimer(a, 2, 50, nullptr);
    m_backend.AdvanceClock(40);
    Pump();
    EXPECT_EQ(0u, m_log.Count(a, WM_TIMER));
    m_backend.AdvanceClock(10);
    Pump();
    EXPECT_EQ(1u, m_log.Count(a, WM_TIMER));
    EXPECT_EQ(100000u + 59, GetTickCount());
}

TEST_F(GuiTimers, ThreadTimersCallTheirProcedure) {
    g_procTicks = 0;
    // With no window the id of 0 is not kept: the returned id is the one to kill.
    UINT_PTR id = SetTimer(nullptr, 0, 20, &CountTick);
    ASSERT_NE(0u, id);
    UINT_PTR other = SetTimer(nullptr, 0, 20, &CountTick);
    EXPECT_NE(id, other);
    m_backend.AdvanceClock(25);
    Pump();
    EXPECT_EQ(2, g_procTicks);
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_TRUE(KillTimer(nullptr, other));
    m_backend.AdvanceClock(25);
    Pump();
    EXPECT_EQ(2, g_procTicks);
}

TEST_F(GuiTimers, ADestroyedWindowsTimersGo) {
    HWND a = MakeTop("a");
    SetTimer(a, 1, 10, nullptr);
    DestroyWindow(a);
    // Twice the interval, so a surviving timer would be due by now.
    m_backend.AdvanceClock(20);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

} // namespace
} // namespace NER::gui::test
