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
#include "synclib/runner/runner-lock.h"
#include "synclib/runner/runner-loop.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

constexpr const char* kServiceName = "korvelan-runner";

// The runner's hold on its job list: the loop holds it for a whole cycle (reload, merge,
// decision, starts) and at its end, the service's power handling while it stops every job and
// waits for them. So the handler never walks the list while the loop adds or removes a job,
// and the two never wait for one worker thread at once. Nothing a job's threads do takes it.
std::mutex g_runnerLock;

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

// The wait of one cycle, in one-second steps so that a stop is seen at once.
void SleepCycle(const CKorvelanSettings& settings) {
    const int32_t seconds = KrRunnerCycleSeconds(settings);
    for (int32_t s = 0; s < seconds && !g_bShuttingDown.load(); ++s)
        ::sleep(1);
}

// The service's status record and handle; the signal thread reports through them too.
std::atomic<NerScStatusHandle> g_hServiceStatus{nullptr};
std::mutex g_statusLock;
NerScStatus g_serviceStatus;
int g_nServiceRet = 0;
CStringW g_sServiceErr;

} // namespace

bool KrNoGuiJobRunner(DWORD& eErr, CStringW& sErr) {
    KrcliReport(0, u"=== Runner Local Started\n");
    KrRunnerInstanceLock instance;
    if (const auto taken = instance.Take(g_sProfileFolder, false, eErr, sErr);
        taken != KrRunnerInstanceLock::kTaken) {
        if (taken == KrRunnerInstanceLock::kHeld) {
            eErr = 6;
            sErr = u"Krcli Runner /runner is already running, not starting a 2nd instance";
        }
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
    KrRunnerListStamps stamps;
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
        KrRunnerCollectFinishedJobs(settings);
        if (!KrRunnerReloadLists(settings, stamps, u"KrNoGuiJobRunner", eErr, sErr)) {
            ok = false;
            break;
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
    KrRunnerWaitJobs(settings);
    settings.RemoveListener(&KrcliProgress());
    KrCloseSharedRunState();
    instance.Release();
    return ok;
}

bool KrEnterpriseRunner(DWORD& eErr, CStringW& sErr) {
    KrcliReport(0, u"=== Runner for Enterprise Started\n");
    CKorvelanSettings& settings = KrSettings();
    settings.AddListener(&KrcliProgress());
    KrRunnerInstanceLock instance;
    bool ok = true;
    if (const auto taken = instance.Take(g_sProfileFolder, true, eErr, sErr);
        taken != KrRunnerInstanceLock::kTaken) {
        if (taken == KrRunnerInstanceLock::kHeld) {
            eErr = 6;
            sErr = u"Krcli Runner /cc-runner or /runner is already running, not starting a 2nd instance";
        }
        ok = false;
    } else if (DWORD e = 0; !KrEntepriseRunnerOnStart(e, sErr)) {
        eErr = e;
        sErr = u"Cannot start the Control Center runner: " + sErr;
        ok = false;
        instance.Release();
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
                KrRunnerForgetRemovedSinks(settings);
                poll(&KrEnterpriseGetRunRequests);
            } else if (KrRunnerAnyJobBusy(settings)) {
                // A stop request reaches a run only through the run requests: while a run lasts
                // they are asked every cycle, or a run shorter than the minute would end (and
                // sync) before its stop came.
                DWORD e = 0;
                CStringW t;
                if (!KrEnterpriseGetRunRequests(settings, e, t))
                    KrcliReport(0, u"===Enterprise Runner ERROR, skip: KrEnterpriseGetJobs: " + t + u"\n");
            }
            if (g_bShuttingDown.load())
                break;
            KrRunnerCollectFinishedJobs(settings);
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
        KrRunnerWaitJobs(settings);
        instance.Release();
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
