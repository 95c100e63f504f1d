// The runner's timer step, the local runner's and the job-server runner's steps, and the wait
// for the jobs of the close sequence.
#include "kr-runner/runner/job-runners.h"

#include <map>
#include <utility>
#include <vector>

#include "kr-runner/runner/runner-hooks.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-temp.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/auto-runs.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/shared-run-state.h"
#include "synclib/runner/runner-loop.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

bool g_bRunnerCentralServerMode = false;

namespace {

// What the steps remember between two ticks.
struct StepMemory {
    int64_t tLastJobRequest = 0;
    bool bJobsRequested = false;
    KrRunnerListStamps stamps;
    bool bBusyShown = false;
    // By job name: the start and end of the run whose notices were shown last.
    std::map<CStringW, std::pair<int64_t, int64_t>> noticesShown;
};

StepMemory& Memory() {
    static StepMemory memory;
    return memory;
}

void StartQueuedRuns(CKorvelanSettings& settings) {
    bool bNone = false;
    CSyncJobFromList::StartRequestedJobs(
        settings, nullptr, [](CSyncJobFromList* p) { return KrTellJobToAutoStart(p); }, bNone);
}

// A finished run's notices (a side's SSH host key stored at first contact), once for each run,
// in the timed box: a run of the runner has no window of its own to show them with, a line among
// the job log's is easily missed, and the box goes by itself, so an unattended runner goes on.
void ShowRunNotices(IKrRunnerFrame& frame, CKorvelanSettings& settings) {
    std::vector<CStringW> texts;
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob == nullptr || pJob->IsBusy())
            continue;
        const std::pair<int64_t, int64_t> run{pJob->m_tRunStart.load(), pJob->m_tRunEnd.load()};
        if (run.second == 0)
            continue;
        const CStringW notices = pJob->GetRunNotices();
        std::pair<int64_t, int64_t>& shown = Memory().noticesShown[pJob->m_options.Name];
        if (notices.IsEmpty() || shown == run)
            continue;
        shown = run;
        texts.push_back(u"Job '" + pJob->m_options.Name + u"':\r\n" + notices);
    }
    // The boxes after the walk: the list may change while one waits for the user.
    for (const CStringW& text : texts)
        frame.ShowTimedBox(text, KR_RUNNER_BOX_WARNING);
}

// The program copies itself into the temporary folder, so the installation may replace the
// installed file while the copy waits for it to finish.
void StartUpdateWaiter(IKrRunnerFrame& frame) {
    const KrRunnerHooks& hooks = KrRunnerHooksInUse();
    CStringW program, temp, sErr;
    DWORD eErr = 0;
    if (!hooks.programPath(program, sErr) || !NerGetTempFolder(temp, eErr, sErr)) {
        NerMainLog().Printf(u"Cannot copy Waiter: err=%s\n", sErr);
        return;
    }
    const CStringW waiter = temp + u"/kr-waiter";
    if (!NerCopyFile(program, waiter, true, nullptr, eErr, sErr)) {
        NerMainLog().Printf(u"Cannot copy Waiter: err=%s\n", sErr);
        return;
    }
    if (!hooks.startProgram(waiter, u"/wait-for-update", sErr))
        frame.ShowTimedBox(u"Cannot Run Waiter: " + sErr, KR_RUNNER_BOX_ERROR);
}

} // namespace

uint32_t KrRunnerStepPeriodMs(const CKorvelanSettings& settings) {
    return static_cast<uint32_t>(KrRunnerCycleSeconds(settings)) * 1000u;
}

void KrResetRunnerSteps() {
    Memory() = StepMemory();
}

void GuiControlCenterRunnerStep(IKrRunnerFrame& frame) {
    frame.KillStepTimer();
    const int64_t now = KrJobsNow();
    frame.ExpireTooltipJobs(now);
    CKorvelanSettings& settings = KrSettings();
    StepMemory& memory = Memory();
    const bool bBusy = KrRunnerAnyJobBusy(settings);
    if (bBusy != memory.bBusyShown) {
        memory.bBusyShown = bBusy;
        frame.SetBusy(bBusy);
    }
    if (KrMustShutDown()) {
        DWORD dwServerInstallNow = 0;
        NerRegReadDword(dwServerInstallNow, HKEY_LOCAL_MACHINE, kKrRunnerMachineKey, kKrServerInstallNowName);
        NerMainLog().Printf(u"=== Kr-Runner MainFrame got ShutDown signal via mutex dwServerInstallNow=%d\n",
                            static_cast<int32_t>(dwServerInstallNow));
        if (dwServerInstallNow != 0)
            StartUpdateWaiter(frame);
        frame.PostClose(kKrCloseByShutdownSignal);
    } else if (g_bRunnerCentralServerMode) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrEnterpriseGetJobsStep(eErr, sErr)) {
            if (eErr == 4)
                NerMainLog().Printf(u"=== GuiControlCenterRunnerStep: ERROR: %s\n", sErr);
            else
                frame.ShowTimedBox(u"Cannot get Jobs: " + sErr, KR_RUNNER_BOX_WARNING);
        }
        ShowRunNotices(frame, settings);
    } else {
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrGuiJobRunner(eErr, sErr))
            NerMainLog().Printf(u"=== GuiLocalJobRunnerStep: ERROR: %s\n", sErr);
        ShowRunNotices(frame, settings);
    }
    frame.StartStepTimer(KrRunnerStepPeriodMs(settings));
}

bool KrGuiJobRunner(DWORD& eErr, CStringW& sErr) {
    CKorvelanSettings& settings = KrSettings();
    KrRunnerCollectFinishedJobs(settings);
    if (!KrRunnerReloadLists(settings, Memory().stamps, u"KrGuiJobRunner", eErr, sErr))
        return false;
    bool bQueued = false;
    KrAutoRunJobs(settings, bQueued);
    if (KrMustShutDown())
        NerMainLog().Printf(u"=== KrGuiJobRunner exits, as it got ShutDown via mutex\n");
    else if (g_bShuttingDown.load())
        NerMainLog().Printf(u"=== KrGuiJobRunner exits per g_bShuttingDown\n");
    else
        StartQueuedRuns(settings);
    return true;
}

bool KrEnterpriseGetJobsStep(DWORD& eErr, CStringW& sErr) {
    CKorvelanSettings& settings = KrSettings();
    StepMemory& memory = Memory();
    const int64_t now = KrJobsNow();
    if (!memory.bJobsRequested || now - memory.tLastJobRequest > 59) {
        memory.bJobsRequested = true;
        memory.tLastJobRequest = now;
        DWORD e = 0;
        CStringW t;
        const bool ok = KrEnterpriseGetJobs(settings, e, t);
        // Jobs the server dropped take their sinks with them, also when a later answer failed.
        KrRunnerForgetRemovedSinks(settings);
        if (!ok || !KrEnterpriseGetRunRequests(settings, e, t)) {
            eErr = e;
            sErr = u"KrEnterpriseGetJobs: " + t;
            return false;
        }
    } else if (KrRunnerAnyJobBusy(settings)) {
        // A run is stopped by the job server through the run requests: asked only with the job
        // list, once a minute, a stop would reach a shorter run only after its end. While a run
        // lasts they are asked at every step.
        DWORD e = 0;
        CStringW t;
        if (!KrEnterpriseGetRunRequests(settings, e, t)) {
            eErr = e;
            sErr = u"KrEnterpriseGetJobs: " + t;
            return false;
        }
    }
    KrRunnerCollectFinishedJobs(settings);
    bool bQueued = false;
    KrAutoRunJobs(settings, bQueued);
    if (KrMustShutDown() || g_bShuttingDown.load())
        NerMainLog().Printf(u"=== KrGuiControlCenterRunner exits, as it got ShutDown signal\n");
    else
        StartQueuedRuns(settings);
    return true;
}

void KrWaitJobs() {
    NerMainLog().Printf(u"+++ Wait Jobs\n");
    CKorvelanSettings& settings = KrSettings();
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob == nullptr)
            continue;
        if (pJob->IsBusy()) {
            NerMainLog().Printf(u"Waiting for job %s\n", pJob->m_options.Name);
            pJob->WaitWorkerThread(INFINITE);
        }
        // A run that ended leaves its final state in the list and the shared table; nothing
        // queued behind it starts any more.
        if (pJob->m_nCurRunKind.load() != KR_REQUEST_NONE && !pJob->IsWorkerRunning()) {
            pJob->m_nCurRunKind = KR_REQUEST_NONE;
            settings.SetJobRunState(pJob, pJob->GetFinalState(), pJob->GetFinalResult());
        }
        pJob->StopFileMonitoring(CStringW(u"Runner Exits"), true);
    }
    NerMainLog().Printf(u"--- Wait Jobs\n");
}

} // namespace NER
