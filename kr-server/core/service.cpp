/*
 * Runs the server as a system service, with two threads that meet at the run state.
 * KrRunServerService stores its arguments in file-level variables and gives ServiceMain to the
 * dispatcher. ServiceMain starts the servers, looks at the run state once a second, and then
 * starts them again, waits out a sleep or ends the service. KrServerServiceControl changes the run
 * state and, for a stop or a sleep, stops the servers itself before it returns. The result goes
 * back to the caller through g_nResult.
 */
#include "kr-server/core/service.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "kr-server/core/context.h"
#include "kr-server/core/policies.h"
#include "kr-server/core/session.h"
#include "kr-server/core/start.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-logescape.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "platform/errors.h"
#include "platform/service.h"

namespace NER {

namespace {

constexpr const char* kServiceName = "korvelan-server";
// Power events are accepted while starting and running but left out of the stopping set, since a
// service on its way down has no use for a sleep or a wake-up.
constexpr DWORD kRunningControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT;
constexpr DWORD kStoppingControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

std::atomic<NerScStatusHandle> g_hStatus{nullptr};
std::mutex g_statusLock;
NerScStatus g_status;
bool g_bAsleep = false; // the control handler's alone
// Set by a wake-up's restart: the main loop may see the restart without having seen the sleep,
// when the servers stopped and the computer woke within one of its looks.
std::atomic<bool> g_bWakeRestart{false};
int g_nResult = 0;
CStringW g_sError;
// Written before the dispatcher starts and not changed afterwards, so each restart in ServiceMain
// uses the same ids and mode.
CStringW g_sUserId, g_sGroupId;
bool g_bNasMode = false;

// The program log, and the trace so that a console (the journal) shows the same line.
void Log(const CStringW& line) {
    NerMainLog().Printf(u"%s\n", line);
    KrServerTrace(0, NerWideToUtf8(line));
}

// Fills the whole record anew under the lock, so no exit code of an earlier state survives.
// Returns false when there is no handle or the host refuses the state; ServiceMain gives up on
// that while starting and ignores it while stopping.
bool SetStatus(DWORD state, DWORD controls, DWORD win32Exit, DWORD specificExit) {
    std::lock_guard<std::mutex> hold(g_statusLock);
    g_status.serviceType = SERVICE_WIN32;
    g_status.currentState = state;
    g_status.controlsAccepted = controls;
    g_status.win32ExitCode = win32Exit;
    g_status.serviceSpecificExitCode = specificExit;
    g_status.checkPoint = 0;
    g_status.waitHint = 0;
    const NerScStatusHandle handle = g_hStatus.load();
    if (handle == nullptr || !NerScSetStatus(handle, g_status)) {
        NerMainLog().Printf(u"KrSetServerServiceStatus: failed with err=%s\n", NerGetLastErrorText());
        return false;
    }
    NerMainLog().Printf(u"KrSetServerServiceStatus: set to %d successfully\n", static_cast<int>(state));
    return true;
}

// Runs on the control handler's thread and leaves the session records alone; EndServers drops
// those.
void StopServers(const char16_t* reason) {
    KrServerContext& server = KrServer();
    server.m_root.RequestStop(false, NerWideToUtf8(CStringW(reason)));
    server.m_root.StopAll(reason);
    server.m_root.WaitAll();
}

// After a stop control this runs on a root that StopServers has stopped or is still stopping, so
// StopAll and WaitAll must bear a second caller.
void EndServers() {
    KrServerContext& server = KrServer();
    server.m_root.StopAll(u"Service Stop");
    server.m_root.WaitAll();
    KrDropSessionRecords();
}

void ServiceMain(DWORD argc, char** argv) {
    Log(u"=== ENTER KrServerServiceMain ===");
    for (DWORD i = 0; i < argc; ++i)
        NerMainLog().Printf(u"  Arg%d=%s\n", static_cast<int>(i), NerEscapeForLogA(CStringA(argv[i])));
    {
        std::lock_guard<std::mutex> hold(g_statusLock);
        g_status = NerScStatus();
    }
    g_nResult = 0;
    g_sError.Empty();
    g_hStatus = NerScRegisterCtrlHandlerEx(kServiceName, &KrServerServiceControl, nullptr);
    if (g_hStatus.load() == nullptr) {
        Log(u"Service Cannot RegisterServiceCtrlHandlerEx: " + NerGetLastErrorText());
        // Without a handle no state can be reported, so g_nResult alone carries the failure to
        // KrRunServerService.
        g_nResult = 2;
        return;
    }
    if (!SetStatus(SERVICE_START_PENDING, kRunningControls, 0, 0)) {
        g_nResult = 2;
        return;
    }
    KrServerContext& server = KrServer();
    for (bool first = true;; first = false) {
        if (!first)
            KrReadServerPolicies();
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrLoadAndStartServer(g_sUserId, g_sGroupId, g_bNasMode, eErr, sErr)) {
            g_sError = u"Cannot KrLoadAndStartServer: " + sErr;
            g_nResult = kKrServiceStartFailed;
            // A failed start may leave some servers up; they are ended before the break leads to
            // the SERVICE_STOPPED report with code 12.
            EndServers();
            break;
        }
        if (!SetStatus(SERVICE_RUNNING, kRunningControls, 0, 0)) {
            g_nResult = 2;
            EndServers();
            return;
        }
        while (server.GetRunState() == kKrRunRunning)
            NerSleepSeconds(1);
        // Read once, so both tests below judge the same value even if the handler changes the
        // state meanwhile.
        const uint32_t state = server.GetRunState();
        if (state == kKrRunRestart) {
            EndServers();
            Log(g_bWakeRestart.exchange(false) ? u"=== Restarting on Wakeup ==="
                                               : u"=== Restarting with New Settings ===");
            NerMainLog().CloseFile(true);
            continue;
        }
        if (state == kKrRunSleeping) {
            // A stop during sleep ends this wait too: the state is then not kKrRunRestart, and
            // control falls through to the stopping steps.
            while (server.GetRunState() == kKrRunSleeping)
                NerSleepSeconds(1);
            if (server.GetRunState() == kKrRunRestart) {
                // Cleared here as well, or the next restart with new settings would be logged as a
                // wake-up.
                g_bWakeRestart = false;
                Log(u"=== Restarting on Wakeup ===");
                NerMainLog().CloseFile(true);
                continue;
            }
        }
        SetStatus(SERVICE_STOP_PENDING, kStoppingControls, 0, 0);
        EndServers();
        Log(u"=== Service Stopped OK ===");
        break;
    }
    if (g_nResult != 0) {
        CStringW line;
        line.Format(u"=== KrServerServiceMain: nRet=%d ERR=%s ===", g_nResult, g_sError);
        Log(line);
        // ERROR_SERVICE_SPECIFIC_ERROR tells the host that the real code, such as 12, is in the
        // service-specific field.
        SetStatus(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(g_nResult));
    } else {
        Log(u"=== Report Service Stopped OK ===");
        SetStatus(SERVICE_STOPPED, 0, 0, 0);
    }
    Log(u"=== EXIT KrServerServiceMain ===");
    // Cleared last, because the final SetStatus above still needs the handle.
    g_hStatus = nullptr;
}

void OnPowerEvent(DWORD eventType) {
    KrServerContext& server = KrServer();
    switch (eventType) {
    case PBT_APMQUERYSUSPEND:
    case PBT_APMSUSPEND:
    case PBT_APMBATTERYLOW:
        Log(u"=== Server Service Got Sleep signal ===");
        // One sleep can bring several events: after PBT_APMQUERYSUSPEND has stopped the servers,
        // PBT_APMSUSPEND finds the flag set and is only logged.
        if (g_bAsleep) {
            Log(u"   Ignore, we sleep already ===");
            return;
        }
        g_bAsleep = true;
        server.SetRunState(kKrRunSleeping);
        StopServers(u"Service Sleep");
        return;
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMEAUTOMATIC:
    case PBT_APMRESUMECRITICAL:
        Log(u"=== Kr-Server Service Got WakeUp signal ===");
        if (!g_bAsleep) {
            Log(u"   Ignore, we woke up already ===");
            return;
        }
        g_bAsleep = false;
        // Set before AskRestart, so a main loop that sees the restart at once also finds the
        // reason for it.
        g_bWakeRestart = true;
        server.AskRestart();
        return;
    default: {
        CStringW line;
        line.Format(u"=== OnPowerSleep: IGNORE: got code %d ===", static_cast<int>(eventType));
        Log(line);
        return;
    }
    }
}

} // namespace

bool KrServerServiceAsleep() {
    return g_bAsleep;
}

DWORD KrServerServiceControl(DWORD control, DWORD eventType, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
        const bool stop = control == SERVICE_CONTROL_STOP;
        Log(stop ? u"=== KrServerServiceControl: SERVICE_CONTROL_STOP enter ==="
                 : u"=== KrServerServiceControl: SERVICE_CONTROL_SHUTDOWN enter ===");
        // The state changes before the servers stop, so ServiceMain can leave its loop and report
        // SERVICE_STOP_PENDING while StopServers is still waiting.
        KrServer().SetRunState(kKrRunStopped);
        StopServers(stop ? u"Service Stop" : u"Service Shutdown");
        Log(stop ? u"=== KrServerServiceControl: SERVICE_CONTROL_STOP ret ==="
                 : u"=== KrServerServiceControl: SERVICE_CONTROL_SHUTDOWN ret ===");
        return 0;
    }
    case SERVICE_CONTROL_POWEREVENT: {
        CStringW line;
        line.Format(u"=== KrServerServiceControl: SERVICE_CONTROL_POWEREVENT enter: dwEventType=%d ===",
                    static_cast<int>(eventType));
        Log(line);
        OnPowerEvent(eventType);
        Log(u"=== KrServerServiceControl: SERVICE_CONTROL_POWEREVENT ret ===");
        return 0;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return 0;
    default: {
        CStringW line;
        line.Format(u"=== KrServerServiceControl: code %ld ===", static_cast<long>(control));
        Log(line);
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    }
}

int KrRunServerService(const CStringW& userId, const CStringW& groupId, bool bNasMode) {
    g_sUserId = userId;
    g_sGroupId = groupId;
    g_bNasMode = bNasMode;
    // The pair of nulls marks the end of the table.
    static const NerScTableEntry table[] = {{kServiceName, &ServiceMain}, {nullptr, nullptr}};
    // The unit may be named otherwise; the server answers to its own name.
    ::setenv("KR_SERVICE_NAME", kServiceName, 1);
    if (!NerScStartDispatcher(table)) {
        NerMainLog().Printf(u"=== Service Start ERROR %s ===\n", NerGetLastErrorText());
        return 2;
    }
    // Read only after the dispatcher has returned, when ServiceMain has set its result.
    return g_nResult;
}

} // namespace NER
