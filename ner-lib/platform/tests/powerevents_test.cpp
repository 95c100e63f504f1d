// The power watcher: the resume test of the boot-time clock from an injected clock reader,
// and logind's signals and delay lock against a private bus with a fake logind on a unix socket
// in the test's own folder, reached through DBUS_SYSTEM_BUS_ADDRESS.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/powerevents.h"
#include "platform/tests/fake_logind.h"
#include "platform/tests/platform_test_util.h"

namespace {

// One second in nanoseconds, the unit in which the tests hand both clock readings and the
// threshold to the detector.
constexpr int64_t kSec = 1'000'000'000;

// A step is a sleep when boot time grew by more than the threshold beyond the monotonic clock.
// From {100, 50} to {205, 55} seconds boot time gains 105 and the other clock 5, so 100 lie beyond
// the limit of 5. From {100, 50} to {110, 55} the surplus is exactly 5 and must not count, while
// one nanosecond more must.
TEST(PowerResumeDetector, ReportsASleepOnlyWhenBootTimeRanAheadByMoreThanTheThreshold) {
    struct Sample {
        int64_t boot;
        int64_t mono;
        // What Sample must return for this one reading, not a state that lasts until the next.
        bool resumed;
    };
    struct Case {
        const char* what;
        std::vector<Sample> samples;
    };
    // In the row of small growths boot time gains 4 s a sample while the other clock stands still.
    // Measured against the first sample, the third would already be 8 s ahead and be reported;
    // measured against the sample before, none is.
    const Case cases[] = {
        {"the first sample only sets the base, however far apart the clocks are",
         {{500 * kSec, 10 * kSec, false}}},
        {"both clocks advancing together is no sleep",
         {{100 * kSec, 50 * kSec, false}, {105 * kSec, 55 * kSec, false}, {160 * kSec, 110 * kSec, false}}},
        {"a jump of boot time beyond the threshold is one resume, the next steady poll none",
         {{100 * kSec, 50 * kSec, false}, {205 * kSec, 55 * kSec, true}, {210 * kSec, 60 * kSec, false}}},
        {"growth up to the threshold itself is jitter",
         {{100 * kSec, 50 * kSec, false}, {110 * kSec, 55 * kSec, false}}},
        {"growth just past the threshold counts",
         {{100 * kSec, 50 * kSec, false}, {110 * kSec + 1, 55 * kSec, true}}},
        {"the base follows every sample: small growths never add up to a sleep",
         {{100 * kSec, 0, false},
          {104 * kSec, 0, false},
          {108 * kSec, 0, false},
          {112 * kSec, 0, false},
          {116 * kSec, 0, false}}},
        {"two sleeps are two resumes",
         {{0, 0, false},
          {60 * kSec, 1 * kSec, true},
          {61 * kSec, 2 * kSec, false},
          {200 * kSec, 3 * kSec, true}}},
    };
    for (const Case& c : cases) {
        // A new detector for each case, because the base left by one case would turn the first
        // sample of the next into a jump.
        CNerResumeDetector detector(5 * kSec);
        for (size_t i = 0; i < c.samples.size(); ++i) {
            const Sample& s = c.samples[i];
            EXPECT_EQ(s.resumed, detector.Sample(s.boot, s.mono)) << c.what << ", sample " << i;
        }
    }
    int64_t asleep = 0;
    CNerResumeDetector detector(5 * kSec);
    detector.Sample(10 * kSec, 10 * kSec);
    // Boot time gains 42 s and the monotonic clock 2 s, so the time asleep is the surplus of 40 s,
    // not the whole 42 s.
    EXPECT_TRUE(detector.Sample(52 * kSec, 12 * kSec, &asleep));
    EXPECT_EQ(40 * kSec, asleep);
}

// The events a watcher reported, for the test's thread to wait on.
class Recorder {
public:
    void Add(NerPowerEvent e) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back(e);
        m_changed.notify_all();
    }
    // Returns at once when the events are already there, so one that came before the wait is not
    // missed. Events are never removed, so n counts from the recorder's start: after WaitCount(1)
    // the next event is awaited with WaitCount(2). False means that 30 seconds passed without
    // enough events.
    bool WaitCount(size_t n) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return m_events.size() >= n; });
    }
    // Hands out a copy made under the lock, so the caller can compare it while another thread may
    // still be adding.
    std::vector<NerPowerEvent> Events() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<NerPowerEvent> m_events;
};

TEST(PowerEvents, WithoutLogindTheBootClockJumpIsReportedAsOneResume) {
    // A scripted clock: steady, one jump of a minute, steady again; then it stays put.
    std::mutex clockLock;
    // Boot time is ahead by 90, 90, 150 and 150 s in turn, so only the third reading shows a jump,
    // of 60 s.
    std::vector<std::pair<int64_t, int64_t>> script = {
        {100 * kSec, 10 * kSec}, {101 * kSec, 11 * kSec}, {162 * kSec, 12 * kSec}, {163 * kSec, 13 * kSec}};
    // Shared between the clock function and the test's own wait below, so both touch these
    // counters under clockLock.
    size_t next = 0;
    size_t reads = 0;
    NerPowerEventOptions options;
    options.useLogind = false;
    // A short poll interval, so that the more than 24 readings awaited below take little time.
    options.pollMs = 1;
    options.clock = [&](int64_t& boot, int64_t& mono) {
        std::lock_guard<std::mutex> hold(clockLock);
        // Past the end the last pair is repeated. Neither clock then moves, so no further jump can
        // come from the script.
        const auto& s = script[next < script.size() ? next : script.size() - 1];
        next = next + 1;
        ++reads;
        boot = s.first;
        mono = s.second;
        return true;
    };
    Recorder recorder;
    // Declared after the recorder, the script and the clock's lock, and so destroyed before them,
    // also when an ASSERT leaves the test early. The callback and the clock function hold
    // references to all of these.
    CNerPowerEvents watcher;
    std::string detail;
    ASSERT_TRUE(watcher.Start([&](NerPowerEvent e) { recorder.Add(e); }, options, detail)) << detail;
    EXPECT_EQ(NerPowerSource::BootClock, watcher.Source());
    EXPECT_FALSE(watcher.HoldsSleepDelay());
    ASSERT_TRUE(recorder.WaitCount(1));
    // Well past the script's end, so a second report would have come by now.
    ASSERT_TRUE(fakelogind::FakeLogind::WaitFor([&] {
        std::lock_guard<std::mutex> hold(clockLock);
        return reads > script.size() + 20;
    }));
    watcher.Stop();
    EXPECT_EQ(std::vector<NerPowerEvent>{NerPowerEvent::Resumed}, recorder.Events());
    EXPECT_EQ(NerPowerSource::None, watcher.Source());
}

// A process killed with its private bus running (a script's clean-up, a test's time limit)
// takes the bus daemon with it.
TEST(PrivateBusDaemon, EndsWithTheProcessThatStartedItAlsoWhenThatOneIsKilled) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "no dbus-daemon";
    platformtest::TempFolder folder{"kr-bus-owner"};
    // The bus object lives only in the forked owner, so the daemon's process id has to travel to
    // the test through this pipe.
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    // The owner never leaves this branch. SIGKILL ends it without running a destructor, so the end
    // of the daemon cannot come from the clean-up of the bus object.
    if (owner == 0) {
        ::close(fds[0]);
        fakelogind::PrivateBus bus;
        std::string err;
        // A failed start is sent as -1, so the test reads a whole value in either case and can
        // tell the failure apart.
        const pid_t daemon = bus.Start(folder.Path(), err) ? bus.Pid() : -1;
        (void)!::write(fds[1], &daemon, sizeof daemon);
        for (;;)
            ::pause();
    }
    ::close(fds[1]);
    pid_t daemon = -1;
    // The test's own copy of the write end is closed by now, so an owner that died before writing
    // gives a short read here instead of a wait without end.
    ASSERT_EQ(static_cast<ssize_t>(sizeof daemon), ::read(fds[0], &daemon, sizeof daemon));
    ::close(fds[0]);
    ASSERT_GT(daemon, 0) << "the bus did not start";
    ASSERT_EQ(0, ::kill(owner, SIGKILL));
    int status = 0;
    ASSERT_EQ(owner, ::waitpid(owner, &status, 0));
    // Gone, or a zombie that only waits for whoever adopted it.
    auto ended = [daemon] {
        // The first three words are the id, the name in brackets and the state; this split works
        // because the daemon's name has no space. When the process is gone the file cannot be
        // read, the extraction fails, and that counts as ended.
        std::ifstream stat("/proc/" + std::to_string(daemon) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    EXPECT_TRUE(fakelogind::FakeLogind::WaitFor(ended)) << "dbus-daemon " << daemon << " outlived its owner";
    // Keeps a failed test from leaving a daemon running.
    if (!ended())
        ::kill(daemon, SIGKILL);
}

// Gives each test a private bus of its own. Members are destroyed in reverse order: first the
// address setting, then the bus, and last the folder that holds its socket. A skip or a fatal
// failure in SetUp keeps the test body from running.
class PowerEventsLogind : public ::testing::Test {
protected:
    void SetUp() override {
        if (NER::NerSdBus() == nullptr)
            GTEST_SKIP() << "libsystemd.so.0 is not installed: the logind side cannot be tested";
        std::string err;
        ASSERT_TRUE(m_bus.Start(m_folder.Path(), err)) << err;
        m_address = std::make_unique<fakelogind::SystemBusAddress>(m_bus.Address());
    }

    platformtest::TempFolder m_folder{"kr-power"};
    fakelogind::PrivateBus m_bus;
    // Held by pointer because the address is known only once the bus has started.
    std::unique_ptr<fakelogind::SystemBusAddress> m_address;
};

TEST_F(PowerEventsLogind, SleepWaitsForTheCallbackThenResumeTakesTheLockAgainAndShutdownIsReported) {
    fakelogind::FakeLogind logind;
    std::string err;
    ASSERT_TRUE(logind.Start(m_bus.Address(), err)) << err;

    Recorder recorder;
    std::mutex gateLock;
    std::condition_variable gate;
    bool open = false;
    // Has no lock of its own. The callback writes it before recorder.Add, and the test reads it
    // after WaitCount(1), so the recorder's mutex puts the write before the read; moving the write
    // below Add would break that.
    bool heldDuringSleepCallback = false;
    CNerPowerEvents watcher;
    auto callback = [&](NerPowerEvent e) {
        if (e == NerPowerEvent::GoingToSleep) {
            heldDuringSleepCallback = watcher.HoldsSleepDelay();
            recorder.Add(e);
            // Keeps the callback from returning until the test opens the gate, which gives the
            // test time to see that the lock is still held. The time limit lets the watcher go on
            // when the test has failed before opening it.
            std::unique_lock<std::mutex> hold(gateLock);
            gate.wait_for(hold, std::chrono::seconds(30), [&] { return open; });
            return;
        }
        recorder.Add(e);
    };
    std::string detail;
    ASSERT_TRUE(watcher.Start(callback, NerPowerEventOptions{}, detail)) << detail;
    ASSERT_EQ(NerPowerSource::Logind, watcher.Source()) << detail;
    EXPECT_TRUE(watcher.HoldsSleepDelay());
    ASSERT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return logind.Held() == 1; }));
    EXPECT_EQ("INHIBIT sleep delay Korvelan", logind.Events().at(0));

    logind.EmitSleep(true);
    ASSERT_TRUE(recorder.WaitCount(1));
    EXPECT_TRUE(heldDuringSleepCallback);
    // The callback has not returned: the lock is still there.
    EXPECT_EQ(0, logind.Count("RELEASED "));
    {
        std::lock_guard<std::mutex> hold(gateLock);
        open = true;
    }
    gate.notify_all();
    ASSERT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return logind.Count("RELEASED 1") == 1; }));
    // The fake has seen the release, and the watcher's own view must agree with it.
    EXPECT_FALSE(watcher.HoldsSleepDelay());

    logind.EmitSleep(false);
    ASSERT_TRUE(recorder.WaitCount(2));
    // Checked without a wait, so the watcher must have taken the new lock before it reports the
    // resume.
    EXPECT_TRUE(watcher.HoldsSleepDelay());
    ASSERT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return logind.Held() == 1; }));
    // One request from the start and one from the resume: a released delay lock cannot be used
    // again, so each sleep needs a new one.
    EXPECT_EQ(2, logind.Count("INHIBIT sleep delay"));

    logind.EmitShutdown(false); // a shutdown called off is nothing to report
    logind.EmitShutdown(true);
    ASSERT_TRUE(recorder.WaitCount(3));
    watcher.Stop();
    EXPECT_EQ((std::vector<NerPowerEvent>{NerPowerEvent::GoingToSleep, NerPowerEvent::Resumed,
                                          NerPowerEvent::ShuttingDown}),
              recorder.Events());
    // Stopping lets the lock go.
    EXPECT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return logind.Held() == 0; }));
}

TEST_F(PowerEventsLogind, SignalsFromAnotherConnectionThanLogindsAreIgnored) {
    fakelogind::FakeLogind logind;
    fakelogind::FakeLogind impostor;
    std::string err;
    ASSERT_TRUE(logind.Start(m_bus.Address(), err)) << err;
    ASSERT_TRUE(impostor.Start(m_bus.Address(), err, {}, false)) << err;
    Recorder recorder;
    CNerPowerEvents watcher;
    std::string detail;
    ASSERT_TRUE(watcher.Start([&](NerPowerEvent e) { recorder.Add(e); }, NerPowerEventOptions{}, detail))
        << detail;
    ASSERT_EQ(NerPowerSource::Logind, watcher.Source());
    impostor.EmitSleep(true);
    // Waits until the false signal has been sent, so that it is ahead of the real one on the bus.
    ASSERT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return impostor.Count("EMIT ") == 1; }));
    // logind's own signal comes after the impostor's on the same bus: only it is reported.
    logind.EmitShutdown(true);
    ASSERT_TRUE(recorder.WaitCount(1));
    watcher.Stop();
    // Had the impostor's signal been accepted, GoingToSleep would stand first in this list.
    EXPECT_EQ(std::vector<NerPowerEvent>{NerPowerEvent::ShuttingDown}, recorder.Events());
}

// Start succeeds in both cases: a missing logind is no failure, only a change of source, and
// detail tells the reason.
TEST_F(PowerEventsLogind, ABusWithoutLogindOrNoBusFallsBackToTheBootClock) {
    struct Case {
        const char* what;
        std::string address;
        const char* reason;
    };
    // In the first case the fixture's bus runs, but no fake logind was started on it. In the
    // second the address names a socket in the test's folder that nothing listens on.
    const Case cases[] = {
        {"nobody owns logind's name", m_bus.Address(), "org.freedesktop.login1 has no owner"},
        {"no bus listens", "unix:path=" + m_folder.Path("nobody.sock"), "cannot reach the system bus"},
    };
    for (const Case& c : cases) {
        // Replaces, for this round, the address that the fixture has set.
        fakelogind::SystemBusAddress address(c.address);
        CNerPowerEvents watcher;
        std::string detail;
        ASSERT_TRUE(watcher.Start([](NerPowerEvent) {}, NerPowerEventOptions{}, detail)) << c.what;
        EXPECT_EQ(NerPowerSource::BootClock, watcher.Source()) << c.what;
        EXPECT_FALSE(watcher.HoldsSleepDelay()) << c.what;
        EXPECT_NE(std::string::npos, detail.find(c.reason)) << c.what << ": " << detail;
        watcher.Stop();
    }
}

} // namespace
