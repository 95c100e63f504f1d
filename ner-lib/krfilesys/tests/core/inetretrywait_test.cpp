#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/InetRetryWait.h"
#include "krfilesys/tests/support/fs_test_util.h"

using fstest::FakeClock;
using fstest::RecordingSink;
using fstest::U8;

namespace {

struct Wait {
    CInetRetryWait wait;
    FakeClock clock;
    Wait() { wait.m_pClock = &clock; }
};

} // namespace

TEST(InetRetryWait, ConstructedWaitTimesOutAtOnce) {
    CInetRetryWait w;
    EXPECT_EQ(w.m_nMaxWaitSec, 30);
    EXPECT_EQ(w.m_nWaitSec, 1);
    EXPECT_EQ(w.m_nTimeoutSec, 90);
    EXPECT_EQ(w.m_nTries, 0);
    EXPECT_EQ(w.m_tStart, 0);
    EXPECT_EQ(w.m_pProgress, nullptr);
    FakeClock clock;
    w.m_pClock = &clock;
    DWORD eErr = 0;
    CStringW sErr = u"refused";
    // Never started: the whole clock has elapsed.
    EXPECT_FALSE(w.WaitBeforeRetry("GetInfo", sErr, eErr, sErr));
    EXPECT_EQ(eErr, 14u);
    EXPECT_EQ(U8(sErr),
              "no reply after 1700000000 seconds of attempts (the time limit is 90 seconds): refused");
    EXPECT_TRUE(clock.TakeWaits().empty()) << "no wait before the time-out";
}

TEST(InetRetryWait, WaitsDoubleUpToTheLongestUntilTheTimeOut) {
    Wait w;
    RecordingSink sink;
    w.wait.Init(120, &sink);
    EXPECT_EQ(w.wait.m_nWaitSec, 8);
    EXPECT_EQ(w.wait.m_nMaxWaitSec, 30);
    EXPECT_EQ(w.wait.m_tStart, w.clock.Now());
    DWORD eErr = 4;
    CStringW sErr = u"connection refused";
    int tries = 0;
    while (w.wait.WaitBeforeRetry("GetInfo", sErr, eErr, sErr))
        ++tries;
    EXPECT_EQ(w.clock.TakeWaits(), (std::vector<int>{8, 16, 30, 30, 30, 30}));
    EXPECT_EQ(tries, 6);
    EXPECT_EQ(w.wait.m_nTries, 6);
    // The test comes before each wait, so the last wait ended past the time-out.
    EXPECT_EQ(eErr, 14u);
    EXPECT_EQ(U8(sErr),
              "no reply after 145 seconds of attempts (the time limit is 120 seconds): connection refused");
    ASSERT_GE(sink.m_messages.size(), 1u);
    EXPECT_EQ(sink.m_messages[0], "2:Waiting for 8 sec on verb GetInfo: connection refused");
    EXPECT_EQ(sink.m_messages[1], "2:Waiting for 16 sec on verb GetInfo: connection refused");
    // Asked once a second, with no byte count and no flags.
    EXPECT_EQ(sink.m_progress.size(), 8u + 16 + 30 * 4);
    EXPECT_EQ(sink.m_progress[0], -1);
}

// Each second of a wait tells the sink what cannot be reached, why, and how long the wait and
// the retry period still last, so the user sees the wait and not the last transfer's speed.
TEST(InetRetryWait, EverySecondOfAWaitTellsTheSinkWhatItWaitsForAndHowLong) {
    Wait w;
    RecordingSink sink;
    w.wait.Init(20, &sink);
    w.wait.m_sTarget = u"krtp://127.0.0.1:4711/docs";
    DWORD eErr = 4;
    CStringW sErr = u"Connection refused";
    ASSERT_TRUE(w.wait.WaitBeforeRetry("List", sErr, eErr, sErr));
    ASSERT_EQ(sink.m_waits.size(), 8u);
    EXPECT_EQ(sink.m_waits[0], "krtp://127.0.0.1:4711/docs|Connection refused|8|20");
    EXPECT_EQ(sink.m_waits[7], "krtp://127.0.0.1:4711/docs|Connection refused|1|13");
    // Without a limit the period never gives up.
    w.wait.Init(-1, &sink);
    sink.m_waits.clear();
    ASSERT_TRUE(w.wait.WaitBeforeRetry("List", sErr, eErr, sErr));
    ASSERT_FALSE(sink.m_waits.empty());
    EXPECT_EQ(sink.m_waits[0], "krtp://127.0.0.1:4711/docs|Connection refused|8|-1");
}

TEST(InetRetryWait, TheTimeOutTextIsPutInFrontOnlyOnce) {
    Wait w;
    w.wait.Init(10, nullptr);
    DWORD eErr = 0;
    CStringW first = u"earlier";
    // The first failure starts the period; the next comes after it ran out.
    ASSERT_TRUE(w.wait.WaitBeforeRetry("Get", first, eErr, first));
    w.clock.Advance(11);
    CStringW sErr = u"no reply after 12 seconds of attempts (the time limit is 10 seconds): earlier";
    EXPECT_FALSE(w.wait.WaitBeforeRetry("Get", CStringW(u"x"), eErr, sErr));
    EXPECT_EQ(eErr, 14u);
    EXPECT_EQ(U8(sErr), "no reply after 12 seconds of attempts (the time limit is 10 seconds): earlier");
}

TEST(InetRetryWait, NoLimitEndsOnlyOnAStop) {
    Wait w;
    RecordingSink sink;
    w.wait.Init(-1, &sink);
    DWORD eErr = 4;
    CStringW sErr = u"down";
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(w.wait.WaitBeforeRetry("Ping", sErr, eErr, sErr)) << "wait " << i;
    EXPECT_EQ(eErr, 4u);
    // The sink asks to stop: the wait ends before the next one-second sleep.
    sink.m_stopAfterProgress = static_cast<int>(sink.m_progress.size()) + 3;
    w.clock.TakeWaits();
    EXPECT_FALSE(w.wait.WaitBeforeRetry("Ping", sErr, eErr, sErr));
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(U8(sErr), "stopped by test");
    EXPECT_EQ(w.clock.TakeWaits(), std::vector<int>{}) << "three one-second sleeps, no random part";
}

TEST(InetRetryWait, AStopRequestedOnTheSinkEndsTheWait) {
    Wait w;
    RecordingSink sink;
    w.wait.Init(300, &sink);
    // Another thread asks for a stop while the first second is being waited.
    w.clock.m_onSleep = [&] { sink.RequestStop(false, "user"); };
    DWORD eErr = 4;
    CStringW sErr = u"down";
    EXPECT_FALSE(w.wait.WaitBeforeRetry("GetInfo", sErr, eErr, sErr));
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(U8(sErr), "stopped by user");
    EXPECT_EQ(sink.m_progress.size(), 2u) << "the stop is seen within one second";
}

TEST(InetRetryWait, AZeroWaitSleepsOnlyTheRandomPartThenOneSecond) {
    Wait w;
    w.wait.Init(100, nullptr);
    w.wait.m_nWaitSec = 0;
    w.clock.m_random = 1234;
    DWORD eErr = 0;
    CStringW sErr = u"slow down";
    ASSERT_TRUE(w.wait.WaitBeforeRetry("PUT", sErr, eErr, sErr));
    EXPECT_EQ(w.clock.TakeWaits(), std::vector<int>{0});
    EXPECT_EQ(w.wait.m_nWaitSec, 1);
    ASSERT_TRUE(w.wait.WaitBeforeRetry("PUT", sErr, eErr, sErr));
    EXPECT_EQ(w.clock.TakeWaits(), std::vector<int>{1});
    EXPECT_EQ(w.wait.m_nWaitSec, 2);
    EXPECT_EQ(w.clock.Now(), 1700000001) << "234 ms (1234 % 500), then 1 s and 234 ms";
}

TEST(InetRetryWait, AThrottledBackendRaisesTheWaits) {
    Wait w;
    w.wait.Init(1000, nullptr);
    w.wait.m_nWaitSec = 40;
    w.wait.m_nMaxWaitSec = 60;
    DWORD eErr = 0;
    CStringW sErr = u"429";
    ASSERT_TRUE(w.wait.WaitBeforeRetry("GET", sErr, eErr, sErr));
    ASSERT_TRUE(w.wait.WaitBeforeRetry("GET", sErr, eErr, sErr));
    EXPECT_EQ(w.clock.TakeWaits(), (std::vector<int>{40, 60}));
}

// The period starts at the first failure, however long the operation ran before it (a copy the
// speed limit held, a long listing): it still waits and retries for the whole time-out after it,
// also after a recovery.
TEST(InetRetryWait, ThePeriodStartsAtTheFirstFailure) {
    for (const bool afterRecovery : {false, true}) {
        SCOPED_TRACE(afterRecovery ? "after a recovery" : "after the start");
        Wait w;
        RecordingSink sink;
        w.wait.Init(20, &sink);
        if (afterRecovery)
            w.wait.ReportRecovered();
        w.clock.Advance(45);
        DWORD eErr = 4;
        CStringW sErr = u"connection reset";
        int tries = 0;
        while (w.wait.WaitBeforeRetry("WriteFile", sErr, eErr, sErr))
            ++tries;
        EXPECT_EQ(w.clock.TakeWaits(), (std::vector<int>{8, 16}));
        EXPECT_EQ(tries, 2);
        EXPECT_EQ(eErr, 14u);
        EXPECT_EQ(U8(sErr),
                  "no reply after 24 seconds of attempts (the time limit is 20 seconds): connection reset");
    }
}

TEST(InetRetryWait, ResetRestartsThePeriodAndRecoveryIsTold) {
    Wait w;
    RecordingSink sink;
    w.wait.Init(20, &sink);
    w.wait.ReportRecovered();
    EXPECT_TRUE(sink.m_messages.empty()) << "no waits, nothing to tell";
    DWORD eErr = 0;
    CStringW sErr = u"e";
    ASSERT_TRUE(w.wait.WaitBeforeRetry("Op", sErr, eErr, sErr));
    ASSERT_TRUE(w.wait.WaitBeforeRetry("Op", sErr, eErr, sErr)); // 8 + 16 s: past the 20 s now
    w.wait.Reset();
    EXPECT_EQ(w.wait.m_nTries, 0);
    EXPECT_EQ(w.wait.m_nWaitSec, 30) << "the wait length stays";
    ASSERT_TRUE(w.wait.WaitBeforeRetry("Op", sErr, eErr, sErr)) << "a progress restarts the clock";
    sink.m_messages.clear();
    w.wait.ReportRecovered();
    EXPECT_EQ(sink.m_messages, std::vector<std::string>{"2:Recovered the connection, continuing operations"});
    EXPECT_EQ(w.wait.m_nTries, 0);
    EXPECT_EQ(w.wait.m_tStart, w.clock.Now());
}

TEST(InetRetryWait, TheTimeOutAndSinkConstructor) {
    RecordingSink sink;
    CInetRetryWait w(45, &sink);
    EXPECT_EQ(w.m_nMaxWaitSec, 30);
    EXPECT_EQ(w.m_nWaitSec, 8);
    EXPECT_EQ(w.m_nTimeoutSec, 45);
    EXPECT_EQ(w.m_nTries, 0);
    EXPECT_EQ(w.m_pProgress, &sink);
    EXPECT_GT(w.m_tStart, 1600000000) << "started now";
}
