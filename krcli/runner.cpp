// krcli's runner modes: the local runner that runs the job list's jobs by their automatic
// triggers, the job-server runner that takes its jobs and run requests from the job server, and
// the runner as a systemd service in the foreground.
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "krcli/cl-progress.h"
#include "krcli/krcli.h"
#include "krcli/runner.h"
#include "krfilesys/core/AccountManager.h"
#include "platform/errors.h"
#include "platform/service.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-mutex.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/auto-runs.h"
#include "synclib/jobs/on-file-change.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/shared-run-state.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

constexpr const char* kServiceName = "korvelan-runner";

// The sinks of the runner's jobs, one per job, alive while the job is in the list.
std::map<CSyncJobFromList*, std::unique_ptr<ClProgress>> g_sinks;

// The runner's hold on its job list: the loop holds it for a whole cycle (reload, merge,
// decision, starts) and at its end, the service's power handling while it stops every job and
// waits for them. So the handler never walks the list while the loop adds or removes a job,
// and the two never wait for one worker thread at once. Nothing a job's threads do takes it.
std::mutex g_runnerLock;

// The size, times and attributes that tell a changed file; false when it cannot be read.
bool FileStamp(const CStringW& path, NerFileInfo& info) {
    DWORD eErr = 0;
    CStringW sErr;
    return !path.IsEmpty() && NerGetFileInfo(path, info, eErr, sErr);
}

bool SameStamp(const NerFileInfo& a, const NerFileInfo& b) {
    return a.m_nSize == b.m_nSize && a.m_nModTime == b.m_nModTime && a.m_nCreTime == b.m_nCreTime &&
           a.m_nAttrs == b.m_nAttrs && a.m_nValue1 == b.m_nValue1 && a.m_nValue2 == b.m_nValue2;
}

bool ShuttingDownOrSignalled() {
    if (g_bShuttingDown.load()) {
        NerMainLog().Printf(u"=== KrNoGuiJobRunner exits per g_bShuttingDown\n");
        return true;
    }
    if (KrMustShutDown()) {
        NerMainLog().Printf(u"=== KrNoGuiJobRunner exits, as it got ShutDown via mutex\n");
        return true;
    }
    return false;
}

// The job's worker has ended: its run state becomes the run's final one and the dispatcher may
// start the next queued run.
void CollectFinishedJobs(CKorvelanSettings& settings) {
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob == nullptr || pJob->m_nCurRunKind.load() == KR_REQUEST_NONE || pJob->IsWorkerRunning())
            continue;
        pJob->WaitWorkerThread(INFINITE);
        settings.SetJobRunState(pJob, pJob->GetFinalState(), pJob->GetFinalResult());
        bool bNone = false;
        CSyncJobFromList::StartRequestedJobs(
            settings, pJob, [](CSyncJobFromList* p) { return KrTellJobToAutoStart(p); }, bNone);
    }
}

void StopAndWait(CSyncJobFromList* pJob, const CStringW& sWhy) {
    pJob->SetRunRequest(KR_REQUEST_NONE);
    pJob->RequestStop(sWhy);
    pJob->WaitWorkerThread(INFINITE);
    // The monitors read the job's options: they end before the job is changed or removed.
    pJob->StopFileMonitoring(sWhy, true);
    pJob->m_nCurRunKind = KR_REQUEST_NONE;
}

void MergeJobList(CKorvelanSettings& running, CKorvelanSettings& fresh) {
    running.m_sJobListFile = fresh.m_sJobListFile;
    running.m_ProgOptions = fresh.m_ProgOptions;
    KrSetSyncLibOptsFromGlobal(running);
    std::map<CSyncJobFromList*, bool> seen;
    for (int32_t i = 0; i < running.GetJobCount(); ++i)
        seen[running.GetJobAt(i)] = false;
    for (int32_t i = 0; i < fresh.GetJobCount(); ++i) {
        CSyncJobFromList* pFresh = fresh.GetJobAt(i);
        CSyncJobFromList* pJob = running.FindJobByName(pFresh->m_options.Name);
        const bool bToRunner = pFresh->m_options.AutoUnattended;
        if (pJob == nullptr) {
            CStringW sErr;
            pJob = running.AddJob(*pFresh, &sErr);
            if (pJob == nullptr) {
                NerMainLog().Printf(u"Runner Cannot Add Job %s: %s\n", pFresh->m_options.Name, sErr);
                continue;
            }
            if (bToRunner)
                NerMainLog().Printf(u"New Job went to Runner: %s\n", pFresh->m_options.Name);
            pJob->m_bUnderRunner = bToRunner;
        } else {
            CStringA sDiffA;
            if (!KrFindOptionsDifference(pJob->m_options, pFresh->m_options, sDiffA)) {
                const CStringW sDiff = NerUtf8ToWide(sDiffA);
                NerMainLog().Printf(u"Runner Changing Existing Job: %s: %s\n", pJob->m_options.Name, sDiff);
                StopAndWait(pJob, u"Job Options changed by GUI: " + sDiff);
                const bool bWasRunner = pJob->m_bUnderRunner.load();
                if (!bWasRunner && bToRunner)
                    NerMainLog().Printf(u"Job went from FullGUI to Runner: %s\n", pJob->m_options.Name);
                else if (bWasRunner && !bToRunner)
                    NerMainLog().Printf(u"Job went from Runner to FullGUI: %s\n", pJob->m_options.Name);
                // The new definition keeps the job's place in the shared table.
                const int32_t slot = pJob->m_nRunStateSlot.load();
                const int32_t index = pJob->m_nListIndex;
                pJob->Cleanup();
                *pJob = *pFresh;
                pJob->m_nRunStateSlot = slot;
                pJob->m_nListIndex = index;
                pJob->m_bUnderRunner = bToRunner;
            }
        }
        seen[pJob] = true;
        KrPublishRunState(pJob, false, false);
    }
    for (const auto& [pJob, bSeen] : seen) {
        if (bSeen)
            continue;
        NerMainLog().Printf(u"Runner is Deleting Job %s\n", pJob->m_options.Name);
        StopAndWait(pJob, CStringW(u"Runner stops Deleted job"));
        pJob->Cleanup();
        KrRemoveFromSharedRunState(pJob);
        pJob->SetProgress(nullptr);
        running.RemoveJob(pJob);
        g_sinks.erase(pJob);
    }
}

// The wait of one cycle, in one-second steps so that a stop is seen at once.
void SleepCycle(const CKorvelanSettings& settings) {
    const int32_t quant = settings.m_ProgOptions.m_nAutoJobQuantSec;
    const int32_t seconds = quant >= 2 ? quant : 1;
    for (int32_t s = 0; s < seconds && !g_bShuttingDown.load(); ++s)
        ::sleep(1);
}

void WaitJobs(CKorvelanSettings& settings) {
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob != nullptr)
            pJob->WaitWorkerThread(INFINITE);
    }
    CollectFinishedJobs(settings);
}

// The job server removes jobs from the list: their sinks go with them.
void ForgetRemovedSinks(CKorvelanSettings& settings) {
    for (auto it = g_sinks.begin(); it != g_sinks.end();) {
        bool bListed = false;
        for (int32_t i = 0; i < settings.GetJobCount() && !bListed; ++i)
            bListed = settings.GetJobAt(i) == it->first;
        it = bListed ? std::next(it) : g_sinks.erase(it);
    }
}

// The service's status record and handle; the signal thread reports through them too.
std::atomic<NerScStatusHandle> g_hServiceStatus{nullptr};
std::mutex g_statusLock;
NerScStatus g_serviceStatus;
int g_nServiceRet = 0;
CStringW g_sServiceErr;

} // namespace

bool KrTellJobToAutoStart(CSyncJobFromList* pJob) {
    const int32_t kind = pJob->m_nRunRequest.load();
    if (kind == KR_REQUEST_NONE || pJob->IsWorkerRunning())
        return false;
    std::unique_ptr<ClProgress>& sink = g_sinks[pJob];
    if (!sink)
        sink = std::make_unique<ClProgress>(pJob);
    // The sink outlives the job's runs: a stop asked of the run before (a sleep, a changed
    // definition, the run-time limit) must not stop this one at its first check.
    sink->ResetStop();
    pJob->SetProgress(sink.get());
    pJob->m_nRunRequest = KR_REQUEST_NONE;
    pJob->m_nCurRunKind = kind;
    if (pJob->m_nJobRunMode.load() == KR_RUNMODE_NONE)
        pJob->m_nJobRunMode = KR_RUNMODE_REGULAR;
    pJob->m_bAnalyze = kind != KR_REQUEST_CONTINUE_SYNC;
    pJob->m_bSync = kind != KR_REQUEST_ANALYZE;
    pJob->m_sStartedBy = pJob->m_sRunReason;
    if (pJob->m_pOwner != nullptr)
        pJob->m_pOwner->SetJobRunState(
            pJob, kind == KR_REQUEST_CONTINUE_SYNC ? RUN_state_sync_running : RUN_state_analyze_running,
            RUN_result_null);
    NerMainLog().Printf(u"KrTellJobToAutoStart: Job is starting: %s\n", pJob->m_options.Name);
    CStringW sErr;
    if (!pJob->StartWorkerThread(sErr)) {
        KrcliReport(1, u"Cannot start thread: " + sErr + u"\n");
        pJob->m_nCurRunKind = KR_REQUEST_NONE;
        if (pJob->m_pOwner != nullptr)
            pJob->m_pOwner->SetJobRunState(pJob, RUN_state_not_analyzed, RUN_result_failed);
        return false;
    }
    return true;
}

bool KrNoGuiJobRunner(DWORD& eErr, CStringW& sErr) {
    KrcliReport(0, u"=== Runner Local Started\n");
    CNerMutex instance(KrRunnerInstanceName(false), true);
    if (!instance.HasHandle() || !instance.Lock(0)) {
        eErr = 6;
        sErr = u"Krcli Runner /runner is already running, not starting a 2nd instance";
        return false;
    }
    {
        KrJobListLock listLock;
        DWORD e = 0;
        CStringW t;
        const bool bLocked = listLock.Take(e, t);
        if (!KrCreateSharedRunState(true, e, t)) {
            eErr = e;
            sErr = u"Cannot create Shared Memory: " + t;
            instance.Unlock();
            return false;
        }
        (void)bLocked;
    }
    g_bUnattendedRunner = true;
    if (g_tProgramStart.load() == 0)
        g_tProgramStart = KrJobsNow();
    CKorvelanSettings& settings = KrSettings();
    settings.AddListener(&KrcliProgress());

    bool ok = true;
    int64_t tLastDaily = 0;
    NerFileInfo accountsStamp, listStamp;
    bool bAccountsRead = false, bListRead = false;
    for (;;) {
        if (ShuttingDownOrSignalled())
            break;
        std::unique_lock<std::mutex> cycle(g_runnerLock);
        const int64_t now = KrJobsNow();
        if ((now - tLastDaily) / 60 > 719) {
            tLastDaily = now;
            NerMainLog().Printf(u"=== KrNoGuiJobRunner: once every 12 hours\n");
            bool bLow = false;
            CStringW sMessage;
            NerCheckDiskSpaceOf(g_sProfileFolder, true, bLow, sMessage);
        }
        CollectFinishedJobs(settings);

        const CStringW accounts = KrGetAccountsStorePath();
        NerFileInfo stamp;
        if (FileStamp(accounts, stamp) && (!bAccountsRead || !SameStamp(stamp, accountsStamp))) {
            accountsStamp = stamp;
            bAccountsRead = true;
            NerMainLog().Printf(u"KrNoGuiJobRunner: reading updated Account list from %s\n", accounts);
            bool bChanged = false;
            DWORD e = 0;
            CStringW t;
            if (!KrAccounts().Load(accounts, bChanged, e, t)) {
                eErr = e;
                sErr = u"Cannot load Accounts from file " + accounts + u": " + t;
                ok = false;
                break;
            }
        }
        const CStringW listPath =
            settings.m_sJobListFile.IsEmpty() ? KrDefaultJobListPath() : settings.m_sJobListFile;
        bool bReload = true;
        if (FileStamp(listPath, stamp)) {
            if (bListRead && SameStamp(stamp, listStamp)) {
                bReload = false;
            } else {
                listStamp = stamp;
                bListRead = true;
                NerMainLog().Printf(u"KrNoGuiJobRunner: reading updated Jobs-Groups from %s\n", listPath);
            }
        }
        if (bReload) {
            CKorvelanSettings fresh;
            fresh.m_sJobListFile = settings.m_sJobListFile;
            DWORD e = 0;
            CStringW t;
            if (LoadJobsGroupsOptions(fresh, false, false, e, t))
                MergeJobList(settings, fresh);
            else
                NerMainLog().Printf(u"KrNoGuiJobRunner: Cannot Read Job list: %s\n", t);
        }

        bool bQueued = false;
        KrAutoRunJobs(settings, bQueued);
        if (g_bShuttingDown.load()) {
            NerMainLog().Printf(u"=== KrNoGuiJobRunner exits per g_bShuttingDown\n");
            break;
        }
        bool bNone = false;
        CSyncJobFromList::StartRequestedJobs(
            settings, nullptr, [](CSyncJobFromList* p) { return KrTellJobToAutoStart(p); }, bNone);
        if (ShuttingDownOrSignalled())
            break;
        cycle.unlock();
        SleepCycle(settings);
    }
    std::lock_guard<std::mutex> ending(g_runnerLock);
    KrStopAllMonitoring(settings, CStringW(u"Runner Exits"), true);
    WaitJobs(settings);
    settings.RemoveListener(&KrcliProgress());
    KrCloseSharedRunState();
    instance.Unlock();
    return ok;
}

bool KrEnterpriseRunner(DWORD& eErr, CStringW& sErr) {
    KrcliReport(0, u"=== Runner for Enterprise Started\n");
    CKorvelanSettings& settings = KrSettings();
    settings.AddListener(&KrcliProgress());
    CNerMutex instance(KrRunnerInstanceName(true), true);
    bool ok = true;
    if (!instance.HasHandle() || !instance.Lock(0)) {
        eErr = 6;
        sErr = u"Krcli Runner /cc-runner or /runner is already running, not starting a 2nd instance";
        ok = false;
    } else if (DWORD e = 0; !KrEntepriseRunnerOnStart(e, sErr)) {
        eErr = e;
        sErr = u"KrEntepriseRunnerOnStart: " + sErr;
        ok = false;
        instance.Unlock();
    } else {
        g_bUnattendedRunner = true;
        g_bJobServerRunner = true;
        if (g_tProgramStart.load() == 0)
            g_tProgramStart = KrJobsNow();
        NerMainLog().Printf(u"KrEnterpriseRunner: g_sProfileFolder=%s\n", g_sProfileFolder);
        KrSetSyncLibOptsFromGlobal(settings);
        int64_t tLastPoll = 0;
        for (;;) {
            std::unique_lock<std::mutex> cycle(g_runnerLock);
            const int64_t now = KrJobsNow();
            if (now - tLastPoll >= 60) {
                tLastPoll = now;
                // A failed poll is reported and the loop goes on; the last one's outcome is
                // the runner's result.
                auto poll = [&](bool (*request)(CKorvelanSettings&, DWORD&, CStringW&)) {
                    DWORD e = 0;
                    CStringW t;
                    ok = request(settings, e, t);
                    if (!ok) {
                        eErr = e;
                        sErr = u"KrEnterpriseGetJobs: " + t;
                        KrcliReport(0, u"===Enterprise Runner ERROR, skip: " + sErr + u"\n");
                    }
                };
                poll(&KrEnterpriseGetJobs);
                ForgetRemovedSinks(settings);
                poll(&KrEnterpriseGetRunRequests);
            }
            if (g_bShuttingDown.load())
                break;
            CollectFinishedJobs(settings);
            bool bQueued = false;
            KrAutoRunJobs(settings, bQueued);
            if (g_bShuttingDown.load())
                break;
            bool bNone = false;
            CSyncJobFromList::StartRequestedJobs(
                settings, nullptr, [](CSyncJobFromList* p) { return KrTellJobToAutoStart(p); }, bNone);
            if (ShuttingDownOrSignalled())
                break;
            cycle.unlock();
            SleepCycle(settings);
        }
        NerMainLog().Printf(u"=== CC Runner exits per g_bShuttingDown\n");
        std::lock_guard<std::mutex> ending(g_runnerLock);
        WaitJobs(settings);
        instance.Unlock();
    }
    settings.RemoveListener(&KrcliProgress());
    if (ok) {
        NerMainLog().Printf(u"=== CC Runner Exited OK\n");
        return true;
    }
    KrcliReport(0, u"=== CC Runner Terminal ERROR: " + sErr + u"\n");
    return false;
}

bool KrSetServiceStatus(DWORD state, DWORD controls, DWORD win32Exit, DWORD specificExit) {
    std::lock_guard<std::mutex> hold(g_statusLock);
    g_serviceStatus.serviceType = SERVICE_WIN32;
    g_serviceStatus.currentState = state;
    g_serviceStatus.controlsAccepted = controls;
    g_serviceStatus.win32ExitCode = win32Exit;
    g_serviceStatus.serviceSpecificExitCode = specificExit;
    const NerScStatusHandle handle = g_hServiceStatus.load();
    if (handle == nullptr) {
        NerMainLog().Printf(u"KrSetServiceStatus: no handle g_hServiceStatus\n");
        return false;
    }
    if (!NerScSetStatus(handle, g_serviceStatus)) {
        NerMainLog().Printf(u"KrSetServiceStatus: failed with err=%s\n", NerGetLastErrorText());
        return false;
    }
    NerMainLog().Printf(u"KrSetServiceStatus: set to %d successfully\n", state);
    return true;
}

void KrRunnerStopRequest(const CStringW& sWho) {
    KrcliProgress().RequestStop(false, NerWideToUtf8(sWho));
    g_bShuttingDown = true;
    CKorvelanSettings& settings = KrSettings();
    CNerLockGuard hold(&settings.GetJobArrayLock());
    for (int32_t i = 0;; ++i) {
        const CSyncJobFromList* pJob = settings.GetJobAtNoRefresh(i);
        if (pJob == nullptr)
            break;
        auto* p = const_cast<CSyncJobFromList*>(pJob);
        p->SetRunRequest(KR_REQUEST_NONE);
        p->RequestStop(sWho);
    }
}

namespace {

constexpr DWORD kRunnerControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT;

void OnPowerEvent(DWORD eventType) {
    switch (eventType) {
    case PBT_APMQUERYSUSPEND:
    case PBT_APMSUSPEND:
    case PBT_APMBATTERYLOW: {
        NerMainLog().Printf(u"=== Runner Service Going to Sleep ===\n");
        if (g_bSleeping.exchange(true)) {
            NerMainLog().Printf(u"   Ignore, we sleep already ===\n");
            break;
        }
        // A soft stop: the runner loop goes on, and starts nothing while the flag is set.
        KrcliProgress().RequestStop(false, CStringA("Service Sleep"));
        CKorvelanSettings& settings = KrSettings();
        std::lock_guard<std::mutex> hold(g_runnerLock);
        const CStringW why(u"Going to Sleep");
        KrStopAllMonitoring(settings, why, true);
        KrStopAllJobs(settings, why);
        KrWaitAllJobsToStopNoGui(settings);
        break;
    }
    case PBT_APMRESUMECRITICAL:
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMEAUTOMATIC:
        NerMainLog().Printf(u"=== Runner Service Waking Up ===\n");
        if (g_bSleeping.load()) {
            // The wake-up time first: the loop that sees the flag cleared also sees the time,
            // and waits its minute after the wake.
            g_tLastWakeUp = KrJobsNow();
            g_bSleeping = false;
        }
        break;
    default:
        NerMainLog().Printf(u"=== OnPowerSleep: IGNORE: got code %d ===\n", static_cast<int32_t>(eventType));
        break;
    }
}

} // namespace

DWORD KrRunnerServiceControl(DWORD control, DWORD eventType, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
        const bool bStop = control == SERVICE_CONTROL_STOP;
        NerMainLog().Printf(bStop ? u"=== KrRunnerServiceControl: SERVICE_CONTROL_STOP enter ===\n"
                                  : u"=== KrRunnerServiceControl: SERVICE_CONTROL_SHUTDOWN enter ===\n");
        KrRunnerStopRequest(CStringW(bStop ? u"Service Stop" : u"Service Shutdown"));
        KrSetServiceStatus(SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0);
        NerMainLog().Printf(bStop ? u"=== KrRunnerServiceControl: SERVICE_CONTROL_STOP ret ===\n"
                                  : u"=== KrRunnerServiceControl: SERVICE_CONTROL_SHUTDOWN ret ===\n");
        return ERROR_SUCCESS;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return ERROR_SUCCESS;
    case SERVICE_CONTROL_POWEREVENT:
        NerMainLog().Printf(
            u"=== KrRunnerServiceControl: SERVICE_CONTROL_POWEREVENT enter: dwEventType=%d ===\n",
            static_cast<int32_t>(eventType));
        OnPowerEvent(eventType);
        NerMainLog().Printf(u"=== KrRunnerServiceControl: SERVICE_CONTROL_POWEREVENT ret ===\n");
        return ERROR_SUCCESS;
    default:
        NerMainLog().Printf(u"=== KrRunnerServiceControl: code %ld ===\n", static_cast<long>(control));
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void KrRunnerServiceMain(DWORD, char**) {
    NerMainLog().Printf(u"=== ENTER KrRunnerServiceMain  g_sProfileFolder=%s ===\n", g_sProfileFolder);
    {
        std::lock_guard<std::mutex> hold(g_statusLock);
        g_serviceStatus = NerScStatus();
    }
    g_nServiceRet = 0;
    g_sServiceErr.Empty();
    g_hServiceStatus = NerScRegisterCtrlHandlerEx(kServiceName, &KrRunnerServiceControl, nullptr);
    if (g_hServiceStatus == nullptr) {
        g_nServiceRet = 1;
        g_sServiceErr = u"Cannot RegisterServiceCtrlHandlerEx: " + NerGetLastErrorText();
    } else if (!KrSetServiceStatus(SERVICE_START_PENDING, 0, 0, 0)) {
        g_nServiceRet = 2;
        g_sServiceErr = u"Cannot regiter SERVICE_START_PENDING status";
    } else if (!KrSetServiceStatus(SERVICE_RUNNING, kRunnerControls, 0, 0)) {
        g_nServiceRet = 3;
        g_sServiceErr = u"Cannot regiter SERVICE_RUNNING status";
    } else {
        NerMainLog().Printf(u"=== Local Runner Service starting ===\n");
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = KrNoGuiJobRunner(eErr, sErr);
        NerMainLog().Printf(u"=== Runner Service Main Loop ended rc=%d ===\n", ok ? 1 : 0);
        if (!ok) {
            KrcliReport(1, u"Runner Service Error (terminal): " + sErr + u"\n");
            g_nServiceRet = 7;
            g_sServiceErr = sErr;
        }
    }
    if (g_nServiceRet == 0) {
        NerMainLog().Printf(u"=== Report Service Stopped OK ===\n");
        KrSetServiceStatus(SERVICE_STOPPED, 0, 0, 0);
    } else {
        NerMainLog().Printf(u"=== Report Service Stopped nRet=%d ERR=%s\n", g_nServiceRet, g_sServiceErr);
        if (g_hServiceStatus.load() != nullptr)
            KrSetServiceStatus(SERVICE_STOPPED, 0, kKrServiceSpecificError,
                               static_cast<DWORD>(g_nServiceRet));
    }
    NerMainLog().Printf(u"=== EXIT KrRunnerServiceMain ===\n");
    g_hServiceStatus = nullptr;
}

bool KrRunnerServiceActive() {
    return g_hServiceStatus.load() != nullptr;
}

int KrRunRunnerService(const CStringW& sFolderArg) {
    CStringW folder = sFolderArg;
    folder.TrimRight(u'"').TrimLeft(u'"');
    g_sProfileFolder = folder;
    NerMainLog().Printf(u"=== Runner Service Starting  g_sProfileFolder=%s ===\n", g_sProfileFolder);
    static const NerScTableEntry table[] = {{kServiceName, &KrRunnerServiceMain}, {nullptr, nullptr}};
    // The unit names the service it starts; the runner answers to its own name whatever it is.
    ::setenv("KR_SERVICE_NAME", kServiceName, 1);
    if (!NerScStartDispatcher(table)) {
        NerMainLog().Printf(u"=== Service Start ERROR %s ===\n", NerGetLastErrorText());
        return KRCLI_EXIT_SERVICE;
    }
    NerMainLog().Printf(u"=== Service Mode (Runner) Exiting from Main() ===\n");
    return g_nServiceRet == 0 ? KRCLI_EXIT_OK : KRCLI_EXIT_RUNNER_TERMINAL;
}

} // namespace NER
