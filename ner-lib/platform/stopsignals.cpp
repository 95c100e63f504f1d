/*
 * Turns SIGINT and SIGTERM into plain function calls on a dedicated thread. The start stores the
 * handler, blocks the signals and then creates the thread, which loops in sigwait until the end
 * call sends it SIGUSR2 and joins it. The atomic running flag decides whether a start creates a
 * thread and whether an end has one to join.
 */
#include "platform/stopsignals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace NER {

namespace {

// The thread's own way out at the program's end.
constexpr int kQuitSignal = SIGUSR2;

pthread_t g_thread;
std::atomic<bool> g_bRunning{false};
std::atomic<NerStopSignalHandler> g_pfnHandler{nullptr};

sigset_t Waited() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, kQuitSignal);
    return set;
}

bool Block(int signal) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    return pthread_sigmask(SIG_BLOCK, &one, nullptr) == 0;
}

void* SignalThread(void*) {
    const sigset_t set = Waited();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        if (sig == kQuitSignal)
            return nullptr;
        // With a null handler the signal is still taken, and dropped.
        if (NerStopSignalHandler pfn = g_pfnHandler.load())
            pfn(sig);
    }
}

} // namespace

NerStopSignalStart NerStartStopSignalThread(NerStopSignalHandler pfnHandler) {
    g_pfnHandler = pfnHandler;
    if (g_bRunning.load())
        return NerStopSignalStart::Started;
    if (!Block(SIGINT))
        return NerStopSignalStart::SigintNotBlocked;
    // Blocked before the thread exists, so that it inherits the mask: an unblocked SIGUSR2 would
    // by default kill the process.
    if (!Block(SIGTERM) || !Block(kQuitSignal))
        return NerStopSignalStart::SigtermNotBlocked;
    if (pthread_create(&g_thread, nullptr, &SignalThread, nullptr) != 0)
        return NerStopSignalStart::NoThread;
    g_bRunning = true;
    return NerStopSignalStart::Started;
}

void NerEndStopSignalThread() {
    // The exchange lets one caller through, so a repeated call does not join twice.
    if (!g_bRunning.exchange(false))
        return;
    pthread_kill(g_thread, kQuitSignal);
    pthread_join(g_thread, nullptr);
}

bool NerStopSignalThreadRunning() {
    return g_bRunning.load();
}

} // namespace NER
