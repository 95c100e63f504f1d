// The wake timer: the clock it chooses, arming for an absolute wall-clock time, disarming, and
// the fall-back when the process may not wake the computer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/timerfd.h>

#include <ctime>

#include "platform/errors.h"
#include "platform/waketimer.h"

namespace {

class WakeTimerTest : public ::testing::Test {
protected:
    void TearDown() override { NerSetWakeAlarmAllowedForTesting(true); }
};

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST_F(WakeTimerTest, PassedTimeFiresAtOnceAndCancelDisarms) {
    CNerWakeTimer timer;
    bool bWakes = true;
    ASSERT_TRUE(timer.Create(bWakes));
    EXPECT_EQ(bWakes, timer.Wakes());
    EXPECT_EQ(0, timer.ArmedFor());

    // A time already passed: the kernel reports one expiry at once.
    const int64_t past = static_cast<int64_t>(::time(nullptr)) - 3600;
    ASSERT_TRUE(timer.SetAbsolute(past));
    EXPECT_EQ(past, timer.ArmedFor());
    pollfd p{timer.Fd(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 5000));
    EXPECT_EQ(1u, timer.TakeExpirations());
    EXPECT_EQ(0u, timer.TakeExpirations());

    // A time far ahead is armed, and Cancel leaves the kernel timer disarmed.
    const int64_t later = static_cast<int64_t>(::time(nullptr)) + 86400;
    ASSERT_TRUE(timer.SetAbsolute(later));
    itimerspec armed{};
    ASSERT_EQ(0, ::timerfd_gettime(timer.Fd(), &armed));
    EXPECT_GT(armed.it_value.tv_sec, 86000);
    EXPECT_EQ(0, armed.it_interval.tv_sec);
    ASSERT_TRUE(timer.Cancel());
    EXPECT_EQ(0, timer.ArmedFor());
    ASSERT_EQ(0, ::timerfd_gettime(timer.Fd(), &armed));
    EXPECT_EQ(0, armed.it_value.tv_sec);
    EXPECT_EQ(0, armed.it_value.tv_nsec);
    EXPECT_FALSE(Readable(timer.Fd()));
}

TEST_F(WakeTimerTest, WithoutTheCapabilityTheTimerDoesNotWake) {
    NerSetWakeAlarmAllowedForTesting(false);
    EXPECT_FALSE(NerProcessMayWakeComputer());
    CNerWakeTimer timer;
    bool bWakes = true;
    ASSERT_TRUE(timer.Create(bWakes));
    EXPECT_FALSE(bWakes);
    EXPECT_FALSE(timer.Wakes());
    EXPECT_TRUE(timer.SetAbsolute(static_cast<int64_t>(::time(nullptr)) + 60));
}

TEST_F(WakeTimerTest, AlarmClockWhenTheProcessMayWake) {
    if (!NerProcessMayWakeComputer())
        GTEST_SKIP() << "the process lacks CAP_WAKE_ALARM; only the plain clock can be tested";
    CNerWakeTimer timer;
    bool bWakes = false;
    ASSERT_TRUE(timer.Create(bWakes));
    // Kernels without an alarm-capable RTC refuse the alarm clock; the timer still works.
    const int probe = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC);
    const bool kernelHasAlarm = probe >= 0;
    if (probe >= 0)
        ::close(probe);
    EXPECT_EQ(kernelHasAlarm, bWakes);
}

TEST_F(WakeTimerTest, ClosedTimerRefusesToArm) {
    CNerWakeTimer timer;
    EXPECT_FALSE(timer.IsOpen());
    EXPECT_FALSE(timer.SetAbsolute(100));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), NerGetLastError());
    EXPECT_TRUE(timer.Cancel());
    EXPECT_EQ(0u, timer.TakeExpirations());
    bool bWakes = false;
    ASSERT_TRUE(timer.Create(bWakes));
    timer.Close();
    EXPECT_FALSE(timer.IsOpen());
    EXPECT_EQ(-1, timer.Fd());
}

} // namespace
