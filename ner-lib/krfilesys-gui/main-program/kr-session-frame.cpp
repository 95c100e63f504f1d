// The end-of-session and power handlers every program's frame shares (kr-session-frame.h).
#include "krfilesys-gui/main-program/kr-session-frame.h"

#include <csignal>
#include <cstdlib>

#include "krfilesys-gui/main-program/kr-not-built.h"
#include "portable/system/ner-log.h"
#include "synclib/engine/sync-job.h"

namespace NER {

bool g_bKrSessionQuerySeen = false;

LRESULT KrSessionFrame::OnQueryEndSession(UINT, WPARAM, LPARAM, BOOL&) {
    NerMainLog().Printf(u"CMainFrame::OnQueryEndSession\n");
    g_bKrSessionQuerySeen = true;
    return 1;
}

LRESULT KrSessionFrame::OnEndSession(UINT, WPARAM wParam, LPARAM, BOOL&) {
    if (wParam != FALSE) {
        SaveState();
        OnLogoffHook();
        g_bKrSessionQuerySeen = false;
    } else {
        NerMainLog().Printf(u"=== CMainFrame::OnEndSession: got Session Not Ending ===\n");
        g_bShuttingDown = false;
    }
    return 0;
}

LRESULT KrSessionFrame::OnPowerSleep(UINT, WPARAM wParam, LPARAM, BOOL&) {
    const int32_t nCode = static_cast<int32_t>(wParam);
    switch (nCode) {
    case 0: // query suspend
    case 4: // suspend
    case 9: // battery low
        NerMainLog().Printf(u"=== OnPowerSleep: SUSPEND translate: got code %d ===\n", nCode);
        OnSleepHook();
        break;
    case 6:  // resume after a critical suspend
    case 7:  // resume by the user
    case 18: // automatic resume
        NerMainLog().Printf(u"=== OnPowerSleep: RESUME: got code %d ===\n", nCode);
        OnWakeHook();
        break;
    default:
        NerMainLog().Printf(u"=== OnPowerSleep: IGNORE: got code %d ===\n", nCode);
        break;
    }
    return 0;
}

void KrSessionFrame::OnLogoffHook() {
    KrLogNotInThisBuild(u"KrOnLogoff");
}

void KrSessionFrame::OnSleepHook() {
    KrLogNotInThisBuild(u"SleepWatcher");
}

void KrSessionFrame::OnWakeHook() {
    KrLogNotInThisBuild(u"KrOnWakeup");
}

void KrSimulateCrash() {
    NerMainLog().Printf(u"Command: Help -> Crash\n");
    // A segmentation fault raised on this thread takes the path of a real one: the crash
    // handlers see it on a guarded thread with the program's own frames on the stack, write
    // the crash text and start the reporter; afterwards the signal ends the process.
    ::raise(SIGSEGV);
    std::abort();
}

} // namespace NER
