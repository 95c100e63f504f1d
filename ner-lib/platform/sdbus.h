// The few calls of libsystemd's bus library that the platform layer speaks to logind with (the
// sleep inhibitor, the power and session events), reached at run time: libsystemd.so.0 is
// opened once per process and stays loaded, so a system without it is no error, only a system
// without logind. The bus and message objects stay opaque pointers; the calls keep their C
// signatures. Every method call made through NerSdBusOpenSystem's bus is bounded by
// kNerSdBusCallTimeoutUsec where the library lets the time-out be set.
//
// Threads: NerSdBus may be called from any thread; the table it returns never changes. A bus
// object is used by one thread at a time, as libsystemd wants.
#pragma once

#include <cstdint>
#include <string>

namespace NER {

using NerSdBusMessageHandler = int (*)(void* message, void* userdata, void* error);

struct NerSdBusCalls {
    int (*openSystem)(void** bus) = nullptr;
    void* (*flushCloseUnref)(void* bus) = nullptr;
    int (*callMethod)(void* bus, const char* destination, const char* path, const char* iface,
                      const char* member, void* error, void** reply, const char* types, ...) = nullptr;
    int (*messageRead)(void* message, const char* types, ...) = nullptr;
    void* (*messageUnref)(void* message) = nullptr;
    const char* (*messageGetMember)(void* message) = nullptr;
    int (*matchSignal)(void* bus, void** slot, const char* sender, const char* path, const char* iface,
                       const char* member, NerSdBusMessageHandler callback, void* userdata) = nullptr;
    void* (*slotUnref)(void* slot) = nullptr;
    int (*getFd)(void* bus) = nullptr;
    int (*getEvents)(void* bus) = nullptr;
    int (*getTimeout)(void* bus, uint64_t* usec) = nullptr;
    int (*process)(void* bus, void** message) = nullptr;
    // Optional: older libraries lack it and keep their own bounded default.
    int (*setMethodCallTimeout)(void* bus, uint64_t usec) = nullptr;
};

constexpr uint64_t kNerSdBusCallTimeoutUsec = 5'000'000;

// The calls, or null when libsystemd or one of the required calls is missing.
const NerSdBusCalls* NerSdBus();
// Any further symbol of the same library (the tests' fake logind), or null.
void* NerSdBusSymbol(const char* name);

// Opens the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set) with the bounded call time-out.
// Null with the reason in detail.
void* NerSdBusOpenSystem(std::string& detail);
void NerSdBusClose(void* bus);
// Whether a well-known name has an owner on the bus.
bool NerSdBusNameHasOwner(void* bus, const char* name, std::string& detail);
// logind's Inhibit: what ("sleep", "shutdown" ...), who, why, mode ("block" or "delay"). The
// lock's descriptor (close-on-exec, ours to close), or -1 with the reason in detail.
int NerSdBusInhibit(void* bus, const char* what, const char* who, const char* why, const char* mode,
                    std::string& detail);

} // namespace NER

using NER::NerSdBus;
using NER::NerSdBusCalls;
using NER::NerSdBusClose;
using NER::NerSdBusInhibit;
using NER::NerSdBusNameHasOwner;
using NER::NerSdBusOpenSystem;
using NER::NerSdBusSymbol;
