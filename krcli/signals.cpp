// The signal thread (platform/stopsignals): SIGINT and SIGTERM become a clean stop of the running
// job.
#include "krcli/cl-progress.h"
#include "krcli/krcli.h"
#include "krcli/runner.h"
#include "platform/service.h"
#include "platform/stopsignals.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/cmdline-control.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

namespace {

void StopJob(CSyncJobFromList& job) {
    job.SetRunRequest(KR_REQUEST_NONE);
    job.RequestStop(CStringW(u"Shutting Down Krcli"));
}

} // namespace

void KrcliOnSignal(int signal) {
    CStringW line;
    line.Format(u"=== Caught signal %d, stopping ===\n", signal);
    KrcliReport(1, line);
    // Under the service manager SIGTERM is the service's stop request.
    if (KrRunnerServiceActive()) {
        KrRunnerServiceControl(SERVICE_CONTROL_STOP);
        return;
    }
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
    // Blocked here, before the engine starts any thread, so every later thread inherits it and
    // only the signal thread ever takes them.
    switch (NerStartStopSignalThread(&KrcliOnSignal)) {
    case NerStopSignalStart::Started:
        return 0;
    case NerStopSignalStart::SigintNotBlocked:
        return KRCLI_EXIT_SIGINT;
    default:
        return KRCLI_EXIT_SIGTERM;
    }
}

void KrcliStopSignalThread() {
    NerEndStopSignalThread();
}

} // namespace NER
