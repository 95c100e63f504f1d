// The few calls of libsystemd's bus library that the platform layer speaks to logind with (the
// sleep inhibitor, the power and session events), and those the window layer serves and sends
// with on the session's and the accessibility bus (NerSdBusMessages), reached at run time: libsystemd.so.0 is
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

// The bus's own error record (sd_bus_error), as the calls fill it.
struct NerSdBusError {
    const char* name = nullptr;
    const char* message = nullptr;
    int needFree = 0;
};

// The calls that open a bus of a given address or the user's, serve objects on it and build
// and send messages (the window layer's accessibility bridge and launcher entry use them).
struct NerSdBusMessageCalls {
    int (*busNew)(void** bus) = nullptr;
    int (*setAddress)(void* bus, const char* address) = nullptr;
    int (*setBusClient)(void* bus, int b) = nullptr;
    int (*start)(void* bus) = nullptr;
    int (*openUser)(void** bus) = nullptr;
    int (*getUniqueName)(void* bus, const char** name) = nullptr;
    int (*addFallback)(void* bus, void** slot, const char* prefix, NerSdBusMessageHandler handler,
                       void* userdata) = nullptr;
    const char* (*getPath)(void* m) = nullptr;
    const char* (*getInterface)(void* m) = nullptr;
    int (*newMethodReturn)(void* call, void** reply) = nullptr;
    int (*newSignal)(void* bus, void** m, const char* path, const char* iface, const char* member) = nullptr;
    int (*append)(void* m, const char* types, ...) = nullptr;
    int (*openContainer)(void* m, char type, const char* contents) = nullptr;
    int (*closeContainer)(void* m) = nullptr;
    int (*send)(void* bus, void* m, uint64_t* cookie) = nullptr;
    int (*replyErrorf)(void* call, const char* name, const char* format, ...) = nullptr;
    void (*errorFree)(NerSdBusError* e) = nullptr;
    int (*flush)(void* bus) = nullptr;
};

constexpr uint64_t kNerSdBusCallTimeoutUsec = 5'000'000;

// The calls, or null when libsystemd or one of the required calls is missing.
const NerSdBusCalls* NerSdBus();
// Those calls, or null when one of them (or the library) is missing.
const NerSdBusMessageCalls* NerSdBusMessages();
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
using NER::NerSdBusError;
using NER::NerSdBusInhibit;
using NER::NerSdBusMessageCalls;
using NER::NerSdBusMessages;
using NER::NerSdBusNameHasOwner;
using NER::NerSdBusOpenSystem;
using NER::NerSdBusSymbol;
