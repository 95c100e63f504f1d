#include "synclib/jobs/program-state.h"

#include <ctime>

namespace NER {

CStringW g_sProfileFolder;
std::atomic<bool> g_bAutoSuspended{false};
std::atomic<bool> g_bSleeping{false};
std::atomic<bool> g_bUnattendedRunner{false};
std::atomic<bool> g_bJobServerRunner{false};
std::atomic<bool> g_bMainWindowProgram{false};

namespace {

std::atomic<KrJobsClockFn> g_clock{nullptr};

} // namespace

int64_t KrJobsNow() {
    KrJobsClockFn clock = g_clock.load();
    return clock != nullptr ? clock() : static_cast<int64_t>(::time(nullptr));
}

void KrSetJobsClockForTesting(KrJobsClockFn clock) {
    g_clock.store(clock);
}

} // namespace NER
