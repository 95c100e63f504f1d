/*
 * Reaches libsystemd's bus calls through dlopen and dlsym and wraps a few of them: opening and
 * closing the system bus, asking whether a name has an owner, and taking a logind inhibitor lock.
 * Load runs once under g_once and fills g_calls and g_complete, which are just read afterwards.
 * The message table is filled on its own first use and counts as complete when the first table is
 * too. The wrappers that take a bus rely on its having come from NerSdBusOpenSystem, which hands
 * one out only when the first table is complete.
 */
#include "platform/sdbus.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cstring>
#include <mutex>

namespace NER {

namespace {

std::once_flag g_once;
void* g_lib = nullptr;
NerSdBusCalls g_calls;
bool g_complete = false;

template <typename Fn>
bool Resolve(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(::dlsym(g_lib, name));
    return fn != nullptr;
}

void Load() {
    // Kept for the life of the process: callbacks and slots live inside the library.
    g_lib = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (g_lib == nullptr)
        return;
    bool ok = Resolve(g_calls.openSystem, "sd_bus_open_system");
    // The look-up stands before && so that it still runs after an earlier miss, and one missing
    // call does not leave the later ones unset.
    ok = Resolve(g_calls.flushCloseUnref, "sd_bus_flush_close_unref") && ok;
    ok = Resolve(g_calls.callMethod, "sd_bus_call_method") && ok;
    ok = Resolve(g_calls.messageRead, "sd_bus_message_read") && ok;
    ok = Resolve(g_calls.messageUnref, "sd_bus_message_unref") && ok;
    ok = Resolve(g_calls.messageGetMember, "sd_bus_message_get_member") && ok;
    ok = Resolve(g_calls.matchSignal, "sd_bus_match_signal") && ok;
    ok = Resolve(g_calls.slotUnref, "sd_bus_slot_unref") && ok;
    ok = Resolve(g_calls.getFd, "sd_bus_get_fd") && ok;
    ok = Resolve(g_calls.getEvents, "sd_bus_get_events") && ok;
    ok = Resolve(g_calls.getTimeout, "sd_bus_get_timeout") && ok;
    ok = Resolve(g_calls.process, "sd_bus_process") && ok;
    // The result stays out of ok: a library without this call still counts as complete, and
    // NerSdBusOpenSystem tests the pointer before using it.
    Resolve(g_calls.setMethodCallTimeout, "sd_bus_set_method_call_timeout");
    g_complete = ok;
}

// The bus calls report failure as a negative errno, so -ENOENT is turned round to ENOENT before
// its text is looked up.
std::string Reason(const char* what, int r) {
    return std::string(what) + ": " + std::strerror(r < 0 ? -r : r);
}

} // namespace

const NerSdBusCalls* NerSdBus() {
    std::call_once(g_once, Load);
    return g_complete ? &g_calls : nullptr;
}

const NerSdBusMessageCalls* NerSdBusMessages() {
    static NerSdBusMessageCalls calls;
    // A static's initializer runs once even when several threads arrive together. Going through
    // g_once makes g_lib ready whichever accessor is called first.
    static const bool complete = [] {
        std::call_once(g_once, Load);
        if (g_lib == nullptr)
            return false;
        bool ok = Resolve(calls.busNew, "sd_bus_new");
        ok = Resolve(calls.setAddress, "sd_bus_set_address") && ok;
        ok = Resolve(calls.setBusClient, "sd_bus_set_bus_client") && ok;
        ok = Resolve(calls.start, "sd_bus_start") && ok;
        ok = Resolve(calls.openUser, "sd_bus_open_user") && ok;
        ok = Resolve(calls.getUniqueName, "sd_bus_get_unique_name") && ok;
        ok = Resolve(calls.addFallback, "sd_bus_add_fallback") && ok;
        ok = Resolve(calls.getPath, "sd_bus_message_get_path") && ok;
        ok = Resolve(calls.getInterface, "sd_bus_message_get_interface") && ok;
        ok = Resolve(calls.newMethodReturn, "sd_bus_message_new_method_return") && ok;
        ok = Resolve(calls.newSignal, "sd_bus_message_new_signal") && ok;
        ok = Resolve(calls.append, "sd_bus_message_append") && ok;
        ok = Resolve(calls.openContainer, "sd_bus_message_open_container") && ok;
        ok = Resolve(calls.closeContainer, "sd_bus_message_close_container") && ok;
        ok = Resolve(calls.send, "sd_bus_send") && ok;
        ok = Resolve(calls.replyErrorf, "sd_bus_reply_method_errorf") && ok;
        ok = Resolve(calls.errorFree, "sd_bus_error_free") && ok;
        ok = Resolve(calls.flush, "sd_bus_flush") && ok;
        // Callers use both tables on the same bus, so a gap in the first makes this one unusable
        // as well.
        return ok && g_complete;
    }();
    return complete ? &calls : nullptr;
}

void* NerSdBusSymbol(const char* name) {
    std::call_once(g_once, Load);
    return g_lib == nullptr ? nullptr : ::dlsym(g_lib, name);
}

void* NerSdBusOpenSystem(std::string& detail) {
    const NerSdBusCalls* sd = NerSdBus();
    if (sd == nullptr) {
        detail = "libsystemd.so.0 with its bus calls is not installed";
        return nullptr;
    }
    void* bus = nullptr;
    int r = sd->openSystem(&bus);
    if (r < 0 || bus == nullptr) {
        detail = Reason("cannot reach the system bus", r);
        return nullptr;
    }
    if (sd->setMethodCallTimeout != nullptr)
        sd->setMethodCallTimeout(bus, kNerSdBusCallTimeoutUsec);
    return bus;
}

void NerSdBusClose(void* bus) {
    if (bus != nullptr)
        NerSdBus()->flushCloseUnref(bus);
}

bool NerSdBusNameHasOwner(void* bus, const char* name, std::string& detail) {
    const NerSdBusCalls* sd = NerSdBus();
    void* reply = nullptr;
    int r = sd->callMethod(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", name);
    if (r < 0) {
        detail = Reason("the bus does not answer NameHasOwner", r);
        return false;
    }
    // The bus library stores a "b" value as an int, so a C++ bool here would be too small for the
    // write.
    int owned = 0;
    r = sd->messageRead(reply, "b", &owned);
    sd->messageUnref(reply);
    if (r < 0) {
        detail = Reason("cannot read the bus's NameHasOwner answer", r);
        return false;
    }
    // False covers both a failed question and a plain "no owner"; detail is what tells them apart.
    if (!owned)
        detail = std::string(name) + " has no owner on the system bus";
    return owned != 0;
}

int NerSdBusInhibit(void* bus, const char* what, const char* who, const char* why, const char* mode,
                    std::string& detail) {
    const NerSdBusCalls* sd = NerSdBus();
    void* reply = nullptr;
    int r = sd->callMethod(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", nullptr, &reply, "ssss", what, who,
                           why, mode);
    if (r < 0) {
        detail = Reason("logind refused the inhibitor lock", r);
        return -1;
    }
    // The reply's descriptor and our copy are kept apart: closing the borrowed one would take it
    // from the reply. The 3 given to F_DUPFD_CLOEXEC keeps the copy clear of standard input,
    // output and error.
    int borrowed = -1;
    int fd = -1;
    r = sd->messageRead(reply, "h", &borrowed);
    // The descriptor belongs to the reply: it is duplicated before the reply goes.
    if (r >= 0 && borrowed >= 0)
        fd = ::fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
    sd->messageUnref(reply);
    // r still holds the result of the read, so a missing or uncopied descriptor after a good read
    // gets the plain text.
    if (fd < 0)
        detail = r < 0 ? Reason("cannot read logind's inhibitor lock", r) : "logind gave no inhibitor lock";
    return fd;
}

} // namespace NER
