// Sleep, wake-up and the wait for the jobs (kr-sleep-watch.h).
#include "krfilesys-gui/main-program/kr-sleep-watch.h"

#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "portable/base/ner-base.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-log.h"
#include "synclib/engine/progress.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/on-file-change.h"
#include "synclib/jobs/program-state.h"

namespace NER {

void KrMainFrmCommon::WaitJobs() {
    NerMainLog().Printf(u"+++ Wait Jobs\n");
    CKorvelanSettings& settings = KrSettings();
    // By index: the messages dispatched below may change the list.
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob == nullptr)
            continue;
        if (pJob->IsBusy()) {
            NerMainLog().Printf(u"Waiting for job %s\n", pJob->m_options.Name);
            CbJobProgress* pSink = nullptr;
            {
                CNerLockGuard hold(&pJob->GetJobLock());
                pSink = pJob->GetProgress();
            }
            if (pSink != nullptr)
                pSink->WaitJobThread();
            // The worker has ended; the job's state follows with its view's messages.
            while (pJob->IsBusy() && !pJob->m_bUnderRunner.load()) {
                MSG msg;
                const BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
                if (r == 0) {
                    // The loop that waits for the quit must still see it.
                    ::PostQuitMessage(static_cast<int>(msg.wParam));
                    break;
                }
                if (r == -1) {
                    NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
                    continue;
                }
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        pJob->WaitFileMonitorsStopped();
        OnJobSettingsChanged(pJob, CStringW(u"Wait for Jobs to Stop"));
    }
    NerMainLog().Printf(u"--- Wait Jobs\n");
}

void KrMainFrmCommon::OnSleepHook() {
    SleepWatcher(*this);
}

void KrMainFrmCommon::OnWakeHook() {
    KrOnWakeup();
}

void SleepWatcher(KrMainFrmCommon& frame) {
    if (g_bShuttingDown.load()) {
        NerMainLog().Printf(
            u"=== SleepWatcher: KrOnSleep received: we are shutting down or going to sleep already, SKIP ===\n");
        return;
    }
    if (g_bSleeping.load()) {
        NerMainLog().Printf(u"=== SleepWatcher: KrOnSleep received: we are in Sleep mode already, SKIP ===\n");
        return;
    }
    NerMainLog().Printf(u"=== SleepWatcher: KrOnSleep received: Stopping ALL jobs ===\n\n");
    g_bShuttingDown = true;
    g_bSleeping = true;
    CKorvelanSettings& settings = KrSettings();
    const CStringW sReason(u"Going to Sleep");
    // The monitors are only asked here: the wait below waits for each job's two.
    KrStopAllMonitoring(settings, sReason, false);
    KrStopAllJobs(settings, sReason);
    frame.WaitJobs();
    g_bShuttingDown = false;
    NerMainLog().Printf(u"=== SleepWatcher: KrOnSleep: WENT TO SLEEP ===\n\n");
}

void KrOnWakeup() {
    if (!g_bSleeping.load()) {
        NerMainLog().Printf(u"=== SleepWatcher: Received KrOnWakeup: we are not in Sleep Mode already, SKIP\n\n");
        return;
    }
    NerMainLog().Printf(u"=== SleepWatcher: Received KrOnWakeup: Reset Sleep Mode, as we are AWAKE now\n\n");
    g_bSleeping = false;
    g_tLastWakeUp = KrJobsNow();
    if (g_bShuttingDown.load())
        NerMainLog().Printf(u"=== SleepWatcher: KrOnWakeup: still shutting down for the previous PowerSleep!\n");
}

} // namespace NER
