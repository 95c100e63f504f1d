// The log-off sequence, the end-task check and the session watch (logoff.h).
#include "korvelan/main-program/logoff.h"

#include <string>

#include "korvelan/main-program/special-runs.h"
#include "korvelan/main-window/main-frame.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "platform-gui/shell/session-events.h"
#include "platform-gui/shell/session-signals.h"
#include "platform/shutdowndelay.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/on-file-change.h"
#include "synclib/jobs/program-state.h"

namespace NER {

bool g_bKrAutoEndTasks = false;

namespace {

// The log-off runs start as the user's view shows them: the job becomes current when its run
// begins.
constexpr int32_t kShowOnStart = 1;

// Holds logind's shutdown back for the log-off jobs, and logs for how long logind waits.
void HoldShutdown(CNerShutdownDelay& delay) {
    const CStringW sWhy = CLocalizedString::LookupByName(u"Str_SyncOnLogoffReason", u"Synchronizing on logoff");
    std::string detail;
    if (!delay.Take("Korvelan", NerWideToUtf8(sWhy).GetString(), detail)) {
        NerMainLog().Printf(u"=== KrOnLogoff: cannot hold the shutdown back: %s ===\n",
                            NerUtf8ToWide(detail.c_str()));
        return;
    }
    uint64_t usec = 0;
    if (NerReadLogindDelayMax(usec, detail))
        NerMainLog().Printf(u"=== KrOnLogoff: logind waits for the On Logoff jobs at most %d s (InhibitDelayMaxSec) ===\n",
                            static_cast<int>(usec / 1000000));
    else
        NerMainLog().Printf(u"=== KrOnLogoff: logind's InhibitDelayMaxSec is unknown: %s ===\n",
                            NerUtf8ToWide(detail.c_str()));
}

// Runs the requested log-off runs to their end; false when the program's quit came first.
bool RunLogoffJobs() {
    if (!KrStartQueuedRuns())
        return true;
    g_bQueuedRunsDone = false;
    while (!g_bQueuedRunsDone) {
        MSG msg;
        const BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
        if (r == 0) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (r == -1)
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return true;
}

} // namespace

void KrOnLogoff() {
    NerMainLog().Printf(u"=== KrOnLogoff: running On Logoff seqeunce ===\n");
    g_bShuttingDown = true;
    CKorvelanSettings& settings = KrSettings();
    KrMainFrmCommon* pFrame = KrMainFrmCommon::GetMainFrame();
    const CStringW sReason(u"Windows Logoff");
    KrStopAllMonitoring(settings, sReason, false);
    KrStopAllJobs(settings, sReason);
    if (pFrame != nullptr)
        pFrame->WaitJobs();
    if (g_bAutoSuspended.load()) {
        NerMainLog().Printf(u"Shutdown while running Command Line, ignore.\n");
    } else {
        bool bRequested = false;
        for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
            CSyncJobFromList* pJob = settings.GetJobAt(i);
            if (pJob == nullptr || pJob->m_options.AutoUnattended || pJob->m_options.OnLogoutAction == 0)
                continue;
            pJob->RequestRun(KR_RUNMODE_REGULAR, pJob->m_options.OnLogoutAction, CStringW(u"Logoff"), true,
                             kShowOnStart);
            bRequested = true;
        }
        if (bRequested) {
            if (g_bKrAutoEndTasks) {
                NerMainLog().Printf(u"Cannot Sync on Logoff, as Korvelan will be killed by "
                                    u"HKCU\\Control Panel\\Desktop\\AutoEndTasks\n");
            } else if (g_bKrSessionQuerySeen) {
                NerMainLog().Printf(u"=== KrOnLogoff: Starting On Logoff jobs ===\n");
                CNerShutdownDelay delay;
                HoldShutdown(delay);
                if (RunLogoffJobs()) {
                    NerMainLog().Printf(u"=== KrOnLogoff: On Logoff jobs finished, shut down Korvelan ===\n");
                    if (pFrame != nullptr) {
                        pFrame->m_nExitCode = 0;
                        BOOL bHandled = TRUE;
                        pFrame->OnAppExit(0, 0, nullptr, bHandled);
                    }
                }
                delay.Release();
            } else {
                NerMainLog().Printf(u"Cannot Sync on Logoff, as this is Emergency Shutdown\n");
            }
        }
    }
    if (pFrame != nullptr)
        pFrame->WaitJobs();
    NerMainLog().Printf(u"=== OnEndSession: SHUTDOWN COMPLETE ===\n\n");
}

void KrCheckAutoEndTasks(const CStringW&) {
    // The desktops here end a session's programs with a signal and a grace time, not by a
    // per-user setting that could be switched off: there is nothing to read and nothing to ask.
    NerMainLog().Printf(u"KrCheckAutoEndTasks: this system has no AutoEndTasks setting\n");
}

void CMainFrameV10::OnLogoffHook() {
    // A signal that comes while the sequence still runs (the system's grace time ran out) finds
    // the program ending already.
    if (m_bLogoffRunning) {
        NerMainLog().Printf(u"=== KrOnLogoff: the end of the session is handled already ===\n");
        return;
    }
    m_bLogoffRunning = true;
    KrOnLogoff();
    // Nothing ends the process after the end of the session here: the program ends its loop
    // itself, after the close the sequence may have posted.
    ::PostQuitMessage(m_nExitCode);
}

void KrStartSessionWatch() {
    std::string detail;
    if (!gui::NerGuiStartSessionEvents(NerPowerEventOptions{}, detail))
        NerMainLog().Printf(u"Power and session events: %s\n", NerUtf8ToWide(detail.c_str()));
    else if (!detail.empty())
        NerMainLog().Printf(u"Power and session events: %s\n", NerUtf8ToWide(detail.c_str()));
    detail.clear();
    if (!gui::NerGuiStartSessionSignals(detail))
        NerMainLog().Printf(u"End of session signals: %s\n", NerUtf8ToWide(detail.c_str()));
}

void KrStopSessionWatch() {
    gui::NerGuiStopSessionSignals();
    gui::NerGuiStopSessionEvents();
}

} // namespace NER
