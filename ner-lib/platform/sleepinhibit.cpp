#include "platform/sleepinhibit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/sdbus.h"

namespace NER {

namespace {

std::mutex g_mutex;
int g_holders = 0;
int g_inhibitFd = -1;

// logind runs only on a system booted with systemd; elsewhere no bus call is tried, so no taker
// waits for a bus that will not answer.
bool SystemdBooted() {
    struct stat st;
    return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

int TakeInhibitor() {
    if (!SystemdBooted())
        return -1;
    std::string detail;
    void* bus = NerSdBusOpenSystem(detail);
    if (bus == nullptr)
        return -1;
    int fd = NerSdBusInhibit(bus, "sleep", "Korvelan", "Sync workers are copying files", "block", detail);
    NerSdBusClose(bus);
    return fd;
}

} // namespace

bool NerSleepInhibitAcquire() {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (g_holders++ == 0)
        g_inhibitFd = TakeInhibitor();
    return g_inhibitFd >= 0;
}

void NerSleepInhibitRelease() {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (g_holders == 0)
        return;
    if (--g_holders == 0 && g_inhibitFd >= 0) {
        ::close(g_inhibitFd);
        g_inhibitFd = -1;
    }
}

int NerSleepInhibitHolders() {
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_holders;
}

} // namespace NER
