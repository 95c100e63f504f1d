#include "synclib/engine/job-guards.h"

#include <unordered_map>
#include <memory>
#include <mutex>

namespace NER {

namespace {

std::mutex& TableLock() {
    static std::mutex s_lock;
    return s_lock;
}

// Hashed: the automatic-run decision looks up every job of the list at every runner step.
std::unordered_map<const CSyncJob*, std::unique_ptr<KrJobGuards>>& Table() {
    static std::unordered_map<const CSyncJob*, std::unique_ptr<KrJobGuards>> s_table;
    return s_table;
}

} // namespace

KrJobGuards& KrGuardsOf(const CSyncJob& job) {
    std::lock_guard<std::mutex> hold(TableLock());
    std::unique_ptr<KrJobGuards>& slot = Table()[&job];
    if (!slot)
        slot = std::make_unique<KrJobGuards>();
    return *slot;
}

void KrForgetJobGuards(const CSyncJob& job) {
    std::lock_guard<std::mutex> hold(TableLock());
    Table().erase(&job);
}

} // namespace NER
