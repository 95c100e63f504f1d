/*
 * Sends the library calls to an installed fake, and without one answers as a system that lacks the
 * library. Each call loads g_facility afresh, so a module must be closed while the facility that
 * opened it is still installed; with none installed, the close does nothing.
 */
#include "platform/snapshot.h"

#include <atomic>

namespace {

std::atomic<INerSnapshotFacility*> g_facility{nullptr};

} // namespace

void* NerSnapshotOpenLibrary(const std::string& library, DWORD& err, std::string& why) {
    if (INerSnapshotFacility* fake = g_facility.load(std::memory_order_acquire))
        return fake->Open(library, err, why);
    err = ERROR_MOD_NOT_FOUND;
    why = library + ": volume snapshots are not available on Linux";
    return nullptr;
}

void* NerSnapshotSymbol(void* module, const std::string& name) {
    INerSnapshotFacility* fake = g_facility.load(std::memory_order_acquire);
    return module && fake ? fake->Symbol(module, name) : nullptr;
}

void NerSnapshotCloseLibrary(void* module) {
    INerSnapshotFacility* fake = g_facility.load(std::memory_order_acquire);
    if (module && fake)
        fake->Close(module);
}

INerSnapshotFacility* NerSetSnapshotFacilityForTesting(INerSnapshotFacility* facility) {
    return g_facility.exchange(facility, std::memory_order_acq_rel);
}
