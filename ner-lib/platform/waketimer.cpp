#include "platform/waketimer.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/errors.h"

namespace NER {

namespace {

std::atomic<bool> g_bAllowed{true};

bool HasWakeAlarmCapability() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    constexpr int word = CAP_WAKE_ALARM / 32;
    constexpr unsigned bit = 1u << (CAP_WAKE_ALARM % 32);
    return (data[word].effective & bit) != 0;
}

} // namespace

bool NerProcessMayWakeComputer() {
    return g_bAllowed.load() && HasWakeAlarmCapability();
}

void NerSetWakeAlarmAllowedForTesting(bool bAllowed) {
    g_bAllowed = bAllowed;
}

bool CNerWakeTimer::Create(bool& bWakes) {
    Close();
    if (NerProcessMayWakeComputer()) {
        // A kernel without an alarm-capable clock refuses this (EINVAL, ENOTSUP); the plain
        // clock then serves while the computer is awake.
        m_fd = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
        m_bWakes = m_fd >= 0;
    }
    if (m_fd < 0)
        m_fd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (m_fd < 0) {
        NerSetLastErrno(errno);
        m_bWakes = false;
        bWakes = false;
        return false;
    }
    bWakes = m_bWakes;
    return true;
}

bool CNerWakeTimer::SetAbsolute(int64_t t) {
    if (m_fd < 0) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    itimerspec spec{};
    // A zero value would disarm the timer; a time at or before the epoch fires at once.
    spec.it_value.tv_sec = t > 0 ? static_cast<time_t>(t) : 1;
    if (::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
        NerSetLastErrno(errno);
        return false;
    }
    m_tArmed = t;
    return true;
}

bool CNerWakeTimer::Cancel() {
    if (m_fd < 0)
        return true;
    itimerspec spec{};
    m_tArmed = 0;
    if (::timerfd_settime(m_fd, 0, &spec, nullptr) != 0) {
        NerSetLastErrno(errno);
        return false;
    }
    // Some kernels leave an alarm-clock timer armed after a zero setting; a new descriptor of
    // the same clock is disarmed for certain.
    itimerspec left{};
    if (::timerfd_gettime(m_fd, &left) == 0 && left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0)
        return true;
    const int fd =
        ::timerfd_create(m_bWakes ? CLOCK_REALTIME_ALARM : CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) {
        NerSetLastErrno(errno);
        return false;
    }
    ::close(m_fd);
    m_fd = fd;
    return true;
}

void CNerWakeTimer::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_bWakes = false;
    m_tArmed = 0;
}

uint64_t CNerWakeTimer::TakeExpirations() {
    if (m_fd < 0)
        return 0;
    uint64_t count = 0;
    const ssize_t n = ::read(m_fd, &count, sizeof count);
    return n == static_cast<ssize_t>(sizeof count) ? count : 0;
}

} // namespace NER
