#include "platform/sleepinhibit.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace NER {

namespace {

// The few calls of libsystemd's bus library that take logind's inhibitor lock, by their C
// signatures; the bus and message objects stay opaque.
using BusOpenFn = int (*)(void** bus);
using BusCallFn = int (*)(void* bus, const char* destination, const char* path, const char* iface,
                          const char* member, void* error, void** reply, const char* types, ...);
using MessageReadFn = int (*)(void* message, const char* types, ...);
using MessageUnrefFn = void* (*)(void* message);
using BusCloseFn = void* (*)(void* bus);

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
    void* lib = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return -1;
    auto open = reinterpret_cast<BusOpenFn>(::dlsym(lib, "sd_bus_open_system"));
    auto call = reinterpret_cast<BusCallFn>(::dlsym(lib, "sd_bus_call_method"));
    auto read = reinterpret_cast<MessageReadFn>(::dlsym(lib, "sd_bus_message_read"));
    auto unref = reinterpret_cast<MessageUnrefFn>(::dlsym(lib, "sd_bus_message_unref"));
    auto close = reinterpret_cast<BusCloseFn>(::dlsym(lib, "sd_bus_flush_close_unref"));
    int fd = -1;
    void* bus = nullptr;
    if (open != nullptr && call != nullptr && read != nullptr && unref != nullptr && close != nullptr &&
        open(&bus) >= 0) {
        void* reply = nullptr;
        if (call(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                 "Inhibit", nullptr, &reply, "ssss", "sleep", "Korvelan", "Sync workers are copying files",
                 "block") >= 0) {
            int borrowed = -1;
            if (read(reply, "h", &borrowed) >= 0 && borrowed >= 0)
                fd = ::fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
            unref(reply);
        }
        close(bus);
    }
    ::dlclose(lib);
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
