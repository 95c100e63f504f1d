/*
 * Swaps and calls one process-wide hook, lock-free.
 */
#include "platform/faultpoint.h"

#include <atomic>

namespace {

std::atomic<NerFaultPointHook> g_hook{nullptr};

} // namespace

void NerSetFaultPointHookForTesting(NerFaultPointHook hook) {
    g_hook.store(hook, std::memory_order_release);
}

void NerFaultPoint(const char* point) {
    // Loaded once into a local, so clearing the hook meanwhile cannot cause a null call.
    if (NerFaultPointHook hook = g_hook.load(std::memory_order_acquire))
        hook(point);
}
