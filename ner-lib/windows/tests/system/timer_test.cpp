/*
 * Drives the timer's state machine without a window system or real time. A fake host logs each
 * request to set or kill a system timer, a fake clock moves only when a test moves it, and a
 * catcher keeps the reports of failed checks. Ticks are delivered by calling OnTick with a guard:
 * an accepted tick of a repeating timer pauses it, and the guard's destructor resumes it. Tests
 * therefore check three things together: the state, the host calls and the reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/system/NerTimer.h"
#include "portable/tests/support/coll_test_util.h"
#include "portable/base/ner-base.h"

using namespace NER;

namespace {

// Records what the timer asks of the window layer; a start may be made to fail.
class FakeHost : public INerTimerHost {
public:
    // Installs itself and keeps the host it replaced, which the destructor puts back, so fakes
    // must be destroyed in the reverse of the order they were made.
    FakeHost() { m_previous = NerSetTimerHost(this); }
    ~FakeHost() override { NerSetTimerHost(m_previous); }

    // The request is logged before the failure flag is looked at, so a refused start shows in the
    // log too. Window 7 with 250 milliseconds reads "set w:7 250".
    bool SetTimer(NerWindowHandle window, UINT_PTR id, int32_t intervalMs) override {
        m_calls.push_back("set " + Describe(window, id) + " " + std::to_string(intervalMs));
        return !m_failSet;
    }
    void KillTimer(NerWindowHandle window, UINT_PTR id) override {
        m_calls.push_back("kill " + Describe(window, id));
    }

    // Hands over the log and leaves it empty, so each check sees only the calls made since the
    // last one; tests also call it just to drop calls they do not care about.
    std::vector<std::string> Take() {
        std::vector<std::string> calls;
        calls.swap(m_calls);
        return calls;
    }
    bool m_failSet = false;

private:
    static std::string Describe(NerWindowHandle window, UINT_PTR id) {
        return (window ? std::string("w") : std::string("null")) + ":" + std::to_string(id);
    }
    INerTimerHost* m_previous = nullptr;
    std::vector<std::string> m_calls;
};

int64_t g_now = 1000;
int64_t FakeNow() {
    return g_now;
}

class Timer : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is a global and a test may have moved it, so each one starts from the same
        // second.
        g_now = 1000;
        NerSetTimerClock(FakeNow);
    }
    void TearDown() override { NerSetTimerClock(nullptr); }
    // Gives the reports' positions in the order they were made and checks on the way that each
    // came from the timer.
    std::vector<int> Lines() const {
        std::vector<int> lines;
        for (const colltest::Report& r : m_reports.All()) {
            EXPECT_EQ(r.file, "NerTimer");
            lines.push_back(r.line);
        }
        return lines;
    }

    // Every report of a test, kept from the trace; the hook goes with the fixture.
    colltest::ReportCatcher m_reports;
    FakeHost m_host;
    int m_window = 0;
    // The timer only needs a handle that is not null; the address of a member serves, and nothing
    // looks behind it.
    NerWindowHandle Window() { return &m_window; }
};

using Calls = std::vector<std::string>;

TEST_F(Timer, StartPauseResumeStop) {
    NerTimer timer;
    EXPECT_EQ(timer.GetState(), enNerTimerState_UNINITIALIZED);
    timer.Init(Window(), 7, 250);
    EXPECT_EQ(timer.GetState(), enNerTimerState_STOPPED);
    EXPECT_EQ(timer.Start(), &timer);
    EXPECT_EQ(timer.GetState(), enNerTimerState_RUNNING);
    // A start kills before it sets, so a system timer left under the same id cannot run on beside
    // the new one.
    EXPECT_EQ(m_host.Take(), (Calls{"kill w:7", "set w:7 250"}));
    timer.Pause();
    EXPECT_EQ(timer.GetState(), enNerTimerState_PAUSED);
    timer.Resume();
    EXPECT_EQ(timer.GetState(), enNerTimerState_RUNNING);
    // Pausing gives the system timer up entirely, and resuming sets a new one with the full
    // interval.
    EXPECT_EQ(m_host.Take(), (Calls{"kill w:7", "set w:7 250"}));
    timer.Pause();
    m_host.Take();
    timer.Stop(); // a paused timer has no system timer
    EXPECT_EQ(timer.GetState(), enNerTimerState_STOPPED);
    EXPECT_TRUE(m_host.Take().empty());
    // Init of a running timer kills its system timer first.
    timer.Start();
    m_host.Take();
    timer.Init(Window(), 8, 100);
    EXPECT_EQ(m_host.Take(), (Calls{"kill w:7"}));
    EXPECT_EQ(timer.GetState(), enNerTimerState_STOPPED);
    EXPECT_TRUE(m_reports.All().empty());
}

// The clock stands still at 1000, so all the ticks fall into one second. Twelve are accepted and
// the thirteenth is refused, which leaves the timer paused with its system timer killed.
TEST_F(Timer, AtMostTwelveTicksASecondAtAHundredMilliseconds) {
    NerTimer timer;
    timer.Init(Window(), 1, 100);
    ASSERT_EQ(timer.Start(), &timer);
    for (int i = 1; i <= 12; ++i) {
        // Made anew in each round: its destructor at the end of the body resumes the timer, and
        // without that the next tick would find it paused and be refused.
        NerTimerResumeGuard guard;
        ASSERT_TRUE(timer.OnTick(guard)) << i;
        EXPECT_EQ(guard.Get(), &timer);
        EXPECT_EQ(timer.GetState(), enNerTimerState_PAUSED) << "paused while its tick is handled";
    } // each guard resumes the timer
    EXPECT_EQ(timer.GetState(), enNerTimerState_RUNNING);
    m_host.Take();
    {
        NerTimerResumeGuard guard;
        EXPECT_FALSE(timer.OnTick(guard));
        // The guard stays empty after a refusal, so leaving the scope does not start the timer
        // again.
        EXPECT_EQ(guard.Get(), nullptr);
    }
    EXPECT_EQ(timer.GetState(), enNerTimerState_PAUSED) << "the 13th tick of the second stops the storm";
    EXPECT_EQ(m_host.Take(), (Calls{"kill w:1"}));
    // Resumed in a new second it accepts again.
    ++g_now;
    timer.Resume();
    // Declared after the timer and so destroyed before it, which matters because the guard still
    // points to it.
    NerTimerResumeGuard guard;
    EXPECT_TRUE(timer.OnTick(guard));
}

// A tick that arrives while the timer is stopped or paused is refused, with the state untouched
// and no call to the host.
TEST_F(Timer, StaleTicksChangeNothing) {
    NerTimer timer;
    timer.Init(Window(), 2, 50);
    timer.Start();
    timer.Stop();
    m_host.Take();
    NerTimerResumeGuard guard;
    EXPECT_FALSE(timer.OnTick(guard));
    EXPECT_EQ(timer.GetState(), enNerTimerState_STOPPED);
    timer.Start();
    timer.Pause();
    m_host.Take();
    EXPECT_FALSE(timer.OnTick(guard));
    EXPECT_EQ(timer.GetState(), enNerTimerState_PAUSED);
    EXPECT_TRUE(m_host.Take().empty());
    EXPECT_EQ(guard.Get(), nullptr);
}

TEST_F(Timer, OneShotIsHandledOnceAndStaysStopped) {
    NerTimer timer;
    // An interval of 0 makes the timer fire once: the tick is accepted, but the state goes to
    // stopped and the guard gets nothing to resume.
    timer.Init(Window(), 3, 0);
    timer.Start();
    {
        NerTimerResumeGuard guard;
        EXPECT_TRUE(timer.OnTick(guard));
        EXPECT_EQ(guard.Get(), nullptr) << "nothing to resume";
    }
    EXPECT_EQ(timer.GetState(), enNerTimerState_STOPPED);
    NerTimerResumeGuard guard;
    EXPECT_FALSE(timer.OnTick(guard));
}

TEST_F(Timer, CancelledGuardStopsTheTimer) {
    NerTimer timer;
    timer.Init(Window(), 4, 100);
    timer.Start();
    NerTimerResumeGuard guard;
    ASSERT_TRUE(timer.OnTick(guard));
    // For a handler that decides the timer should not go on: cancelling stops it at once and
    // empties the guard, so its destructor has nothing left to do.
    guard.Cancel();
    EXPECT_EQ(guard.Get(), nullptr);
    EXPECT_EQ(timer.GetState(), enNerTimerState_STOPPED);
}

// A missing window or an id of 0 is no error: Start returns the timer as on success, but it stays
// stopped and nothing is reported.
TEST_F(Timer, WithoutWindowOrIdNothingRuns) {
    NerTimer noWindow, noId;
    noWindow.Init(nullptr, 5, 100);
    noId.Init(Window(), 0, 100);
    EXPECT_EQ(noWindow.Start(), &noWindow);
    EXPECT_EQ(noWindow.GetState(), enNerTimerState_STOPPED);
    EXPECT_EQ(noId.Start(), &noId);
    EXPECT_EQ(noId.GetState(), enNerTimerState_STOPPED);
    m_host.Take();
    NerTimerResumeGuard guard;
    EXPECT_FALSE(noWindow.OnTick(guard));
    EXPECT_TRUE(m_reports.All().empty());
}

TEST_F(Timer, FailuresAreReported) {
    NerTimer uninitialised;
    EXPECT_EQ(uninitialised.Start(), &uninitialised);
    uninitialised.Pause();
    uninitialised.Resume();
    NerTimerResumeGuard guard;
    EXPECT_FALSE(uninitialised.OnTick(guard));
    // One report for each of Start, Pause, Resume and OnTick, in the order of the calls.
    EXPECT_EQ(Lines(), (std::vector<int>{71, 98, 110, 141}));
    EXPECT_EQ(m_reports.All()[0].expr, u"m_enState > enNerTimerState_UNINITIALIZED");
    EXPECT_EQ(uninitialised.GetState(), enNerTimerState_UNINITIALIZED);

    m_reports.Clear();
    NerTimer timer;
    timer.Init(Window(), 6, 100);
    m_host.m_failSet = true;
    // Null tells a refused start from the quiet cases, where Start returns the timer itself.
    EXPECT_EQ(timer.Start(), nullptr);
    EXPECT_EQ(timer.GetState(), enNerTimerState_STOPPED);
    m_host.m_failSet = false;
    ASSERT_EQ(timer.Start(), &timer);
    timer.Pause();
    m_host.m_failSet = true;
    timer.Resume();
    // A resume that fails leaves the timer paused, not running without a system timer behind it,
    // so it can be resumed later.
    EXPECT_EQ(timer.GetState(), enNerTimerState_PAUSED);
    EXPECT_EQ(Lines(), (std::vector<int>{77, 118}));

    // Without a host no system timer can start.
    m_reports.Clear();
    // The setter returns the host it replaces, which is kept so that the fake is back in place
    // before the fixture ends.
    INerTimerHost* host = NerSetTimerHost(nullptr);
    EXPECT_EQ(timer.Start(), nullptr);
    NerSetTimerHost(host);
    EXPECT_EQ(Lines(), (std::vector<int>{77}));
}

} // namespace
