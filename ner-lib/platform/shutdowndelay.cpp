/*
 * Takes and drops logind's delay lock on shutdown, and reads the longest delay logind grants.
 * Between calls the object keeps just the lock's descriptor in m_fd, where a negative value means
 * no lock.
 */
#include "platform/shutdowndelay.h"

#include <unistd.h>

#include <cstring>

#include "platform/sdbus.h"

namespace NER {

bool CNerShutdownDelay::Take(const char* who, const char* why, std::string& detail) {
    if (m_fd >= 0)
        return true;
    void* bus = NerSdBusOpenSystem(detail);
    if (bus == nullptr)
        return false;
    m_fd = NerSdBusInhibit(bus, "shutdown", who, why, "delay", detail);
    // The lock is the descriptor: it outlives the connection that asked for it.
    NerSdBusClose(bus);
    return m_fd >= 0;
}

void CNerShutdownDelay::Release() {
    if (m_fd >= 0)
        ::close(m_fd);
    // Forgetting the number keeps a second Release, or the destructor, from closing an unrelated
    // file that has since been given it.
    m_fd = -1;
}

bool NerReadLogindDelayMax(uint64_t& usec, std::string& detail) {
    usec = 0;
    void* bus = NerSdBusOpenSystem(detail);
    if (bus == nullptr)
        return false;
    const NerSdBusCalls* sd = NerSdBus();
    void* reply = nullptr;
    int r = sd->callMethod(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.DBus.Properties", "Get", nullptr, &reply, "ss",
                           "org.freedesktop.login1.Manager", "InhibitDelayMaxUSec");
    if (r >= 0) {
        uint64_t value = 0;
        // The property comes wrapped in a variant holding a uint64; if the read fails, r is a
        // negative errno and usec stays 0.
        r = sd->messageRead(reply, "v", "t", &value);
        if (r >= 0)
            usec = value;
        sd->messageUnref(reply);
        if (r < 0)
            detail = std::string("cannot read logind's InhibitDelayMaxUSec: ") + std::strerror(-r);
    } else {
        detail = std::string("logind does not tell its InhibitDelayMaxUSec: ") + std::strerror(-r);
    }
    NerSdBusClose(bus);
    return r >= 0;
}

} // namespace NER
