// A timer set for an absolute wall-clock time that may wake the computer from sleep: the
// stand-in for a waitable timer armed with resume. It is a timerfd on CLOCK_REALTIME_ALARM when
// the process may arm alarm timers (the kernel asks for CAP_WAKE_ALARM, and some kernels have
// no alarm clock at all); otherwise it falls back to CLOCK_REALTIME, which fires at the same
// time while the computer is awake but never wakes it. Both follow changes of the wall clock,
// so a timer set for 09:59 fires at 09:59 however the clock was set meanwhile.
//
// The descriptor becomes readable when the timer fires, so a caller may poll it; most callers
// only keep the timer armed and look at the clock themselves.
//
// Threads: a timer object belongs to one owner thread. NerProcessMayWakeComputer is safe from
// any thread.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace NER {

// CAP_WAKE_ALARM is in the process's effective set (and the tests did not take it away).
bool NerProcessMayWakeComputer();
// Tests pretend the capability is missing (false) or look at the process again (true).
void NerSetWakeAlarmAllowedForTesting(bool bAllowed);

class CNerWakeTimer {
public:
    CNerWakeTimer() = default;
    ~CNerWakeTimer() { Close(); }
    CNerWakeTimer(const CNerWakeTimer&) = delete;
    CNerWakeTimer& operator=(const CNerWakeTimer&) = delete;

    // Opens the timer (an open one is closed first), disarmed. bWakes tells whether it is on the
    // alarm clock. False with the thread's last error set when no timer could be made at all.
    bool Create(bool& bWakes);
    // Arms the timer to fire once at t (seconds since 1970, UTC); a time that has passed fires
    // at once. False with the last error when the timer is not open or cannot be armed.
    bool SetAbsolute(int64_t t);
    // Disarms it; a closed timer is no failure. The descriptor may change: poll Fd() afresh.
    bool Cancel();
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    bool Wakes() const { return m_bWakes; }
    int Fd() const { return m_fd; }
    // The time it is armed for (0 when disarmed or closed).
    int64_t ArmedFor() const { return m_tArmed; }
    // How often it fired since the last call, without waiting (0 when it did not).
    uint64_t TakeExpirations();

private:
    int m_fd = -1;
    bool m_bWakes = false;
    int64_t m_tArmed = 0;
};

} // namespace NER

using NER::CNerWakeTimer;
using NER::NerProcessMayWakeComputer;
using NER::NerSetWakeAlarmAllowedForTesting;
