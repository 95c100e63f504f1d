/*
 * Wraps the Linux clocks: calendar conversions, a millisecond count since the start, sleeps, and a
 * one-shot timer kept as a timerfd. Sleeps and timer waits first fix an end on the monotonic
 * clock, so neither a signal nor a change of the wall clock stretches them. The timer itself is
 * armed on the real-time clock, because it stands for a calendar moment. Its handle is a heap
 * object that create makes and close frees, so close must come last.
 */
#include "platform/clock.h"

#include <poll.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace {

int64_t MonotonicNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Taken when the program's static objects are built, which is as close to the start of the
// process as a library can get.
const int64_t g_startNs = MonotonicNs();

struct timespec DeadlineAfter(DWORD ms) {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    // Both parts are below one second, so one carry is enough: 1500 ms after 10.7 s gives 11 s and
    // 1200000000 ns, which becomes 12 s and 200000000 ns.
    if (ts.tv_nsec >= 1000000000) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000;
    }
    return ts;
}

struct PlatformTimer {
    int fd;
};

PlatformTimer* TimerOf(HANDLE h) {
    return static_cast<PlatformTimer*>(h);
}

} // namespace

int64_t NerPlatformNow() {
    return static_cast<int64_t>(::time(nullptr));
}

bool NerPlatformLocalTime(int64_t t, struct tm* out) {
    if (!out)
        return false;
    time_t tt = static_cast<time_t>(t);
    return ::localtime_r(&tt, out) != nullptr;
}

bool NerPlatformUtcTime(int64_t t, struct tm* out) {
    if (!out)
        return false;
    time_t tt = static_cast<time_t>(t);
    return ::gmtime_r(&tt, out) != nullptr;
}

int64_t NerPlatformMakeTime(struct tm* tm, bool utc) {
    if (!tm)
        return -1;
    return static_cast<int64_t>(utc ? ::timegm(tm) : ::mktime(tm));
}

bool NerPlatformLocalTimeOfDay(NerPlatformTimeOfDay* out) {
    struct timespec ts;
    if (!out || ::clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return false;
    struct tm tm;
    if (!NerPlatformLocalTime(ts.tv_sec, &tm))
        return false;
    *out = {tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)};
    return true;
}

uint32_t NerPlatformClockMs() {
    // The cast keeps the low 32 bits, so the unsigned difference of two readings stays right
    // across a wrap, for spans shorter than 2^32 ms.
    return static_cast<uint32_t>((MonotonicNs() - g_startNs) / 1000000);
}

void NerPlatformSleepMs(DWORD ms) {
    struct timespec deadline = DeadlineAfter(ms);
    // clock_nanosleep returns the error number instead of setting errno. With an absolute end the
    // same call can be repeated after a signal.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

bool NerPlatformSleepMsInterruptible(DWORD ms) {
    struct timespec deadline = DeadlineAfter(ms);
    return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR;
}

HANDLE NerPlatformCreateTimer(int* err) {
    // The alarm clock needs CAP_WAKE_ALARM; without it the timer still fires while awake.
    int fd = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0 && (errno == EPERM || errno == EINVAL))
        fd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) {
        if (err)
            *err = errno;
        return nullptr;
    }
    return new PlatformTimer{fd};
}

bool NerPlatformSetTimer(HANDLE timer, int64_t utcSeconds, int* err) {
    if (!timer) {
        if (err)
            *err = EBADF;
        return false;
    }
    struct itimerspec spec {};
    // The kernel refuses negative seconds with EINVAL, so a time before 1970 is raised to 0.
    spec.it_value.tv_sec = static_cast<time_t>(utcSeconds < 0 ? 0 : utcSeconds);
    // An all-zero value would disarm the timer instead of firing it at once.
    if (spec.it_value.tv_sec == 0)
        spec.it_value.tv_nsec = 1;
    if (::timerfd_settime(TimerOf(timer)->fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
        if (err)
            *err = errno;
        return false;
    }
    return true;
}

int NerPlatformWaitTimer(HANDLE timer, DWORD ms) {
    if (!timer)
        return -1;
    struct pollfd p {
        TimerOf(timer)->fd, POLLIN, 0
    };
    const bool forever = ms == INFINITE;
    const int64_t endNs = MonotonicNs() + static_cast<int64_t>(ms) * 1000000;
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            int64_t left = endNs - MonotonicNs();
            // Rounded up, since rounding down would report the time-out early: 400000 ns left
            // gives a wait of 1 ms, not 0. With nothing left, poll still looks once, so ms 0 tests
            // the timer without waiting.
            waitMs = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
        }
        // The expiry count is left unread, so a fired timer stays fired for every waiter.
        int n = ::poll(&p, 1, waitMs);
        if (n > 0)
            return (p.revents & POLLIN) ? 1 : -1;
        if (n == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int NerPlatformTimerFd(HANDLE timer) {
    return timer ? TimerOf(timer)->fd : -1;
}

void NerPlatformCloseTimer(HANDLE timer) {
    if (!timer)
        return;
    ::close(TimerOf(timer)->fd);
    delete TimerOf(timer);
}
