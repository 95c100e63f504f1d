// SIGTERM and SIGHUP become one WM_ENDSESSION without a query, posted to every top-level window
// and handled on the windows' thread in its loop; the handlers in place before come back at the
// stop.
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform-gui/shell/session-signals.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

std::atomic<int> g_previousSeen{0};
void PreviousHandler(int sig) {
    g_previousSeen = sig;
}

class SessionSignals : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Handlers()[WM_ENDSESSION] = [this](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            m_seen.push_back({h, wp, lp, std::this_thread::get_id()});
            r = 0;
            return true;
        };
        m_a = MakeTop("a");
        m_b = MakeTop("b");
        struct sigaction action {};
        action.sa_handler = &PreviousHandler;
        sigemptyset(&action.sa_mask);
        for (int sig : {SIGTERM, SIGHUP})
            ::sigaction(sig, &action, &m_old[sig == SIGTERM ? 0 : 1]);
        g_previousSeen = 0;
    }
    void TearDown() override {
        NerGuiStopSessionSignals();
        ::sigaction(SIGTERM, &m_old[0], nullptr);
        ::sigaction(SIGHUP, &m_old[1], nullptr);
        GuiTest::TearDown();
    }
    // Pumps until n messages came; the guard only keeps a broken test from hanging.
    void PumpFor(size_t n) {
        for (int i = 0; i < 3000 && m_seen.size() < n; ++i) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    struct Seen {
        HWND h;
        WPARAM wp;
        LPARAM lp;
        std::thread::id thread;
    };
    std::vector<Seen> m_seen;
    HWND m_a = nullptr, m_b = nullptr;
    struct sigaction m_old[2] {};
};

TEST_F(SessionSignals, TheFirstSignalEndsTheSessionOfEveryWindowWithoutAQuery) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        m_seen.clear();
        std::string detail;
        ASSERT_TRUE(NerGuiStartSessionSignals(detail)) << detail;
        EXPECT_EQ(0, NerGuiSessionSignalSeen());
        ::raise(sig);
        PumpFor(2);
        ASSERT_EQ(2u, m_seen.size());
        for (const Seen& s : m_seen) {
            EXPECT_TRUE(s.h == m_a || s.h == m_b);
            EXPECT_EQ(static_cast<WPARAM>(TRUE), s.wp);
            EXPECT_EQ(ENDSESSION_CRITICAL, s.lp);
            EXPECT_EQ(std::this_thread::get_id(), s.thread) << "on the windows' own thread";
        }
        EXPECT_NE(m_seen[0].h, m_seen[1].h);
        EXPECT_EQ(sig, NerGuiSessionSignalSeen());
        // A later signal changes nothing: the windows are ending the program already.
        ::raise(sig == SIGTERM ? SIGHUP : SIGTERM);
        for (int i = 0; i < 50; ++i) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(2u, m_seen.size());
        EXPECT_EQ(sig, NerGuiSessionSignalSeen());
        NerGuiStopSessionSignals();
        EXPECT_EQ(0, g_previousSeen.load()) << "the signals were the session's, not the earlier handler's";
    }
    // Stopped: the earlier handler has the signal again, and no window hears of it.
    ::raise(SIGTERM);
    for (int i = 0; i < 50; ++i)
        Pump();
    EXPECT_EQ(SIGTERM, g_previousSeen.load());
    EXPECT_TRUE(m_seen.size() == 2u);
}

} // namespace
} // namespace NER::gui::test
