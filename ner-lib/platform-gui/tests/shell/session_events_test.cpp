// The power events reach the top-level windows as their messages, in order, from the
// watcher's thread while the windows' thread runs its loop.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform-gui/shell/session-events.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Delivers power events from a second thread and records which messages two top-level windows
// receive, and in what order. The handlers append to m_seen without a lock, which relies on them
// running on the test's thread inside Pump. FromWatcher supplies the second thread and keeps
// pumping until the call returns, so results it writes can be read after the join. The last test
// instead starts the real watcher with a made-up clock.
class SessionTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        for (UINT m : {WM_POWERBROADCAST, WM_QUERYENDSESSION, WM_ENDSESSION})
            Handlers()[m] = [this](HWND h, UINT msg, WPARAM wp, LPARAM, LRESULT& r) {
                m_seen.push_back({h, msg, wp});
                // The query is answered with m_agree, so a test can refuse the end of the session
                // by setting it to FALSE first.
                r = msg == WM_QUERYENDSESSION ? m_agree : TRUE;
                return true;
            };
        m_a = MakeTop("a");
        m_b = MakeTop("b");
    }

    // Runs fn as the watcher would, on a thread of its own, while this thread pumps.
    template <class F>
    void FromWatcher(F fn) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            fn();
            done = true;
        });
        // Joining at once would stop the pumping that the delivery waits for, so the join comes
        // only after fn has finished.
        while (!done) {
            Pump();
            std::this_thread::yield();
        }
        t.join();
    }

    struct Seen {
        HWND h;
        UINT msg;
        WPARAM wp;
        bool operator==(const Seen& o) const { return h == o.h && msg == o.msg && wp == o.wp; }
    };
    std::vector<Seen> m_seen;
    LRESULT m_agree = TRUE;
    HWND m_a = nullptr, m_b = nullptr;
};

TEST_F(SessionTest, EachEventBecomesItsMessagesToEveryTopLevelWindow) {
    struct Case {
        NerPowerEvent event;
        std::vector<std::pair<UINT, WPARAM>> perWindow;
    };
    const Case cases[] = {
        {NerPowerEvent::GoingToSleep, {{WM_POWERBROADCAST, PBT_APMSUSPEND}}},
        {NerPowerEvent::Resumed,
         {{WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC}, {WM_POWERBROADCAST, PBT_APMRESUMESUSPEND}}},
        {NerPowerEvent::ShuttingDown, {{WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, TRUE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event));
        m_seen.clear();
        // Starts as the opposite of what is expected, so the check passes only if the call really
        // set it.
        bool result = false;
        FromWatcher([&] { result = NerGuiDeliverPowerEvent(c.event); });
        EXPECT_TRUE(result);
        std::vector<Seen> want;
        // Messages are the outer loop and windows the inner one. Resumed gives four entries:
        // automatic, automatic, suspend, suspend. The order of the two windows within a message is
        // not checked, only that each got its share.
        for (auto [msg, wp] : c.perWindow)
            for (HWND h : {m_b, m_a})
                want.push_back({h, msg, wp});
        // Each message goes to every window before the next message starts.
        ASSERT_EQ(m_seen.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(m_seen[i].msg, want[i].msg) << i;
            EXPECT_EQ(m_seen[i].wp, want[i].wp) << i;
        }
        for (HWND h : {m_a, m_b})
            EXPECT_EQ(std::count_if(m_seen.begin(), m_seen.end(), [h](const Seen& s) { return s.h == h; }),
                      static_cast<long>(c.perWindow.size()));
    }
}

TEST_F(SessionTest, ARefusedEndOfSessionIsReportedAndEndsAllTheSame) {
    m_agree = FALSE;
    bool result = true;
    FromWatcher([&] { result = NerGuiDeliverPowerEvent(NerPowerEvent::ShuttingDown); });
    EXPECT_FALSE(result);
    // Both windows refused, yet both still get WM_ENDSESSION with TRUE, hence 2.
    EXPECT_EQ(std::count_if(m_seen.begin(), m_seen.end(),
                            [](const Seen& s) { return s.msg == WM_ENDSESSION && s.wp == TRUE; }),
              2);
}

TEST_F(SessionTest, TheSleepWaitsPastTheTimeForAWindowThatStillStopsItsWork) {
    // A window that takes eight times the wait to stop its work, reading its queue meanwhile.
    const unsigned old = NerGuiSetSessionWaitForTesting(25);
    std::atomic<bool> stopped{false};
    Handlers()[WM_POWERBROADCAST] = [&](HWND h, UINT msg, WPARAM wp, LPARAM, LRESULT& r) {
        m_seen.push_back({h, msg, wp});
        // 200 ms against a wait of 25 ms. Pumping inside the handler lets the second window's
        // message be handled while the first is still busy.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopped = true;
        r = TRUE;
        return true;
    };
    bool stoppedWhenReturned = false;
    FromWatcher([&] {
        NerGuiDeliverPowerEvent(NerPowerEvent::GoingToSleep);
        // Read on the delivering thread right after the call returns; a check after the join would
        // come too late to tell whether the call had waited.
        stoppedWhenReturned = stopped.load();
        stopped = false;
    });
    // Restored before the checks so that the short wait does not carry over into other tests.
    NerGuiSetSessionWaitForTesting(old);
    EXPECT_EQ(m_seen.size(), 2u);
    EXPECT_TRUE(stoppedWhenReturned) << "the going-to-sleep returned before the last window had stopped";
}

TEST_F(SessionTest, AResumeTheWatcherSeesReachesTheWindows) {
    // The boot-time clock runs ahead of the monotonic one by a minute between two polls.
    std::atomic<int> polls{0};
    NerPowerEventOptions options;
    options.useLogind = false;
    options.pollMs = 5;
    // Each reading advances the monotonic clock by 1 ms. Reading 2 gives 2 ms on both clocks;
    // reading 3 gives 3 ms against 60 s and 3 ms. The gap then stays constant, so there is one
    // jump to notice.
    options.clock = [&polls](int64_t& boot, int64_t& mono) {
        int n = polls++;
        mono = int64_t(n) * 1000000;
        boot = mono + (n >= 3 ? int64_t(60) * 1000000000 : 0);
        return true;
    };
    std::string detail;
    ASSERT_TRUE(NerGuiStartSessionEvents(options, detail)) << detail;
    for (int i = 0; i < 5000 && m_seen.size() < 4; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stopped before the test returns, because the clock function holds a reference to the local
    // polls.
    NerGuiStopSessionEvents();
    // Two resume messages for each of two windows; the first entry is the automatic resume and the
    // last the suspend one.
    ASSERT_EQ(m_seen.size(), 4u);
    EXPECT_EQ(m_seen[0].wp, PBT_APMRESUMEAUTOMATIC);
    EXPECT_EQ(m_seen[3].wp, PBT_APMRESUMESUSPEND);
}

} // namespace
} // namespace NER::gui::test
