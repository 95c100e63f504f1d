#include "synclib/engine/job-guards.h"

#include <unordered_map>
#include <memory>
#include <mutex>

namespace NER {

namespace {

// Never destroyed: a job that is itself a static object gives its flags up after the other
// statics went.
std::mutex& TableLock() {
    static auto* s_lock = new std::mutex;
    return *s_lock;
}

// Hashed: the automatic-run decision looks up every job of the list at every runner step.
std::unordered_map<const CSyncJob*, std::unique_ptr<KrJobGuards>>& Table() {
    static auto* s_table = new std::unordered_map<const CSyncJob*, std::unique_ptr<KrJobGuards>>;
    return *s_table;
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
