// The signal thread: SIGINT and SIGTERM become a clean stop of the running job. A signal handler
// may take no lock and write no log; this thread may, since it is an ordinary thread that only
// waits for the signals.
#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "krcli/cl-progress.h"
#include "krcli/krcli.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/cmdline-control.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

namespace {

// The thread's own way out at the program's end.
constexpr int kQuitSignal = SIGUSR2;

pthread_t g_thread;
std::atomic<bool> g_bRunning{false};

sigset_t Signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, kQuitSignal);
    return set;
}

void* SignalThread(void*) {
    const sigset_t set = Signals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        if (sig == kQuitSignal)
            return nullptr;
        KrcliOnSignal(sig);
    }
}

void StopJob(CSyncJobFromList& job) {
    job.SetRunRequest(KR_REQUEST_NONE);
    job.RequestStop(CStringW(u"Shutting Down Krcli"));
}

} // namespace

void KrcliOnSignal(int signal) {
    CStringW line;
    line.Format(u"=== Caught signal %d, stopping ===\n", signal);
    KrcliReport(1, line);
    KrcliProgress().RequestStop(false, CStringA("Stop Signal"));
    g_bShuttingDown = true;
    // No file monitors run in the console program; every job gives up its request and the
    // running one is told to stop.
    CKorvelanSettings& settings = KrSettings();
    {
        CNerLockGuard hold(&settings.GetJobArrayLock());
        for (int32_t i = 0;; ++i) {
            const CSyncJobFromList* pJob = settings.GetJobAtNoRefresh(i);
            if (pJob == nullptr)
                break;
            StopJob(*const_cast<CSyncJobFromList*>(pJob));
        }
    }
    StopJob(KrCmdLineTmpJob());
}

int KrcliStartSignalThread() {
    if (g_bRunning.load())
        return 0;
    // Blocked here, before the engine starts any thread, so every later thread inherits it and
    // only the signal thread ever takes them.
    const sigset_t set = Signals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return KRCLI_EXIT_SIGINT;
    if (pthread_create(&g_thread, nullptr, &SignalThread, nullptr) != 0)
        return KRCLI_EXIT_SIGTERM;
    g_bRunning = true;
    return 0;
}

void KrcliStopSignalThread() {
    if (!g_bRunning.exchange(false))
        return;
    pthread_kill(g_thread, kQuitSignal);
    pthread_join(g_thread, nullptr);
}

} // namespace NER
