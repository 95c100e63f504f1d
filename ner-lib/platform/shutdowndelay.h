// Holding the system's shutdown back while work that must end first still runs (the window
// program's jobs that run at log-off): logind's "shutdown" inhibitor lock in "delay" mode, with
// the reason a user sees in the list of locks. logind waits for such a lock at most its
// InhibitDelayMaxSec, which ReadLogindDelayMax tells. Where logind or libsystemd is missing the
// lock cannot be taken, and the shutdown does not wait. The system bus is the one
// DBUS_SYSTEM_BUS_ADDRESS names, when set (the tests' private bus).
//
// Threads: one object is used by one thread at a time; each call opens and closes a bus
// connection of its own, bounded by the bus call time-out (platform/sdbus.h).
#pragma once

#include <cstdint>
#include <string>

namespace NER {

class CNerShutdownDelay {
public:
    CNerShutdownDelay() = default;
    ~CNerShutdownDelay() { Release(); }
    CNerShutdownDelay(const CNerShutdownDelay&) = delete;
    CNerShutdownDelay& operator=(const CNerShutdownDelay&) = delete;

    // Takes the lock for who with the reason why; false (the reason in detail) when logind
    // gives none. True at once while the lock is held.
    bool Take(const char* who, const char* why, std::string& detail);
    // Lets the lock go; nothing while none is held.
    void Release();
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// logind's longest wait for a delay lock, in microseconds; false with the reason in detail.
bool NerReadLogindDelayMax(uint64_t& usec, std::string& detail);

} // namespace NER

using NER::CNerShutdownDelay;
using NER::NerReadLogindDelayMax;
