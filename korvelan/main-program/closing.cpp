// How the main window leaves the screen or ends: the close button, Exit, the WM_CLOSE that every
// way of quitting ends in, and the debug entries that imitate a crash, the end of the session,
// sleep and resume. The end of the session and the power messages themselves are the shared
// frame base's (krfilesys-gui/main-program/kr-session-frame.h).
#include "krfilesys-gui/main-program/kr-main-frm-common.h"

#include "korvelan/main-program/command-handoff.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/on-file-change.h"

namespace NER {

namespace {

// WM_CLOSE's wParam when the frame must end without questions.
constexpr WPARAM kForcedClose = 16;
// The close waits this many steps of kCloseWaitMs for running jobs before it asks.
constexpr int kCloseWaitSteps = 30;
constexpr DWORD kCloseWaitMs = 100;

KrMainFrmCommon::CloseWaitStep g_closeWaitStep = &NerSleepMs;

// A job this program would start by itself: not left to the runner, not run by another process
// now, and with a trigger other than the program's start.
bool RunsAutomaticallyHere(const CSyncJobFromList& job) {
    const CJobOptions& o = job.m_options;
    if (o.AutoUnattended || job.m_bUnderRunner.load())
        return false;
    return o.OnFileChangeAction != 0 || o.OnFolderConnectAction != 0 || o.OnTimerAction != 0 ||
           o.OnScheduleAction != 0 || o.OnLogoutAction != 0;
}

// The names of the jobs this program runs now, each after one blank; empty when none runs.
CStringW RunningJobNames(CKorvelanSettings& settings) {
    CStringW sNames;
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        const CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob != nullptr && pJob->IsBusy() && !pJob->m_bUnderRunner.load())
            sNames += u" " + pJob->m_options.Name;
    }
    return sNames;
}

} // namespace

KrMainFrmCommon::CloseWaitStep KrMainFrmCommon::SetCloseWaitStepForTesting(CloseWaitStep pStep) {
    CloseWaitStep pOld = g_closeWaitStep;
    g_closeWaitStep = pStep != nullptr ? pStep : &NerSleepMs;
    return pOld;
}

LRESULT KrMainFrmCommon::OnTrayClose(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if ((wParam & ~static_cast<WPARAM>(0xF)) != SC_CLOSE) {
        bHandled = FALSE;
        return 0;
    }
    CKorvelanSettings& settings = KrSettings();
    ProgramOptions& options = settings.m_ProgOptions;
    if (!options.m_bTrayOnClose && !g_bShuttingDown.load()) {
        bool bAutomated = false;
        for (int32_t i = 0; i < settings.GetJobCount() && !bAutomated; ++i) {
            const CSyncJobFromList* pJob = settings.GetJobAt(i);
            bAutomated = pJob != nullptr && RunsAutomaticallyHere(*pJob);
        }
        if (bAutomated && !options.m_bWarnAboutTrayOnClose) {
            options.m_bTrayOnClose = true;
            options.m_bWarnAboutTrayOnClose = true;
            SaveProgramOptions(CStringW(u"Tray On Close"));
            CStringW sText = CLocalizedString::LookupByName(
                u"Str_Warn_HideToTray",
                u"Automated jobs cannot run if Korvelan is not running, so Korvelan hides into System Tray icon "
                u"when you close it.\nTo change this, uncheck option '%1' in Tools -> Programs Options");
            sText.Replace(u"%1", CLocalizedString::LookupByName(
                                     u"Chk_TrayIcon", u"Hide to System Tray when Main Window is closed."));
            ShowTrayBalloon(CStringW(u"Korvelan"), sText, NIIF_WARNING | NIIF_LARGE_ICON, 10);
        }
    }
    m_nExitCode = 0;
    HWND hWnd = GetWindowHandle();
    if (options.m_bTrayOnClose)
        ::PostMessageW(hWnd, WM_COMMAND, kKrCmdTrayMode, reinterpret_cast<LPARAM>(hWnd));
    else
        ::PostMessageW(hWnd, WM_COMMAND, kKrCmdAppExit, 0);
    return 0;
}

LRESULT KrMainFrmCommon::OnAppExit(WORD, WORD, HWND, BOOL&) {
    ::PostMessageW(GetWindowHandle(), WM_CLOSE, 0, 0);
    return 0;
}

LRESULT KrMainFrmCommon::OnCloseApp(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    NerMainLog().Printf(u"=== Close App received ===\n");
    if (m_bQuitting)
        return 0;
    HWND hWnd = GetWindowHandle();
    if (!::IsWindowEnabled(hWnd) || !m_bFullWindow)
        return 0;
    CKorvelanSettings& settings = KrSettings();
    if (wParam == kForcedClose) {
        KrStopAllJobs(settings, CStringW(u"Forced Stop"));
    } else {
        for (int nWaits = 0;; ++nWaits) {
            const CStringW sRunning = RunningJobNames(settings);
            if (sRunning.IsEmpty())
                break;
            if (nWaits >= kCloseWaitSteps) {
                CStringW sQuestion = CLocalizedString::LookupByName(
                    u"Str_StopJobsBeforeClose",
                    u"One or more jobs are running now: %1.\nDo you want to stop all these jobs?\nClick OK to "
                    u"stop all jobs and exit.\nClick Cancel to return to Korvelan.");
                // The list puts a blank before each name, the text one before the list.
                sQuestion.Replace(u"%1", sRunning.Mid(1));
                if (KrMsgBox(hWnd, sQuestion, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
                    return 0;
                m_bQuitting = true;
                KrStopAllJobs(settings, CStringW(u"Quitting Korvelan"));
                break;
            }
            g_closeWaitStep(kCloseWaitMs);
        }
    }
    // From here the close goes ahead whichever way it came: the waits below dispatch messages,
    // and a WM_CLOSE among them (a second Exit, the timer's shutdown signal) must not run the
    // release, the wait and the save a second time and destroy the window under this one.
    m_bQuitting = true;
    g_bShuttingDown = true;
    KrStopAllMonitoring(settings, CStringW(u"Quitting Korvelan"), true);
    ReleaseResources();
    WaitJobs();
    SaveState();
    bHandled = FALSE;
    return 0;
}

LRESULT KrMainFrmCommon::OnCrashSim(WORD, WORD, HWND, BOOL&) {
    KrSimulateCrash();
}

LRESULT KrMainFrmCommon::OnShutdownSim(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> Shuwdown Sim\n");
    BOOL bHandled = TRUE;
    OnQueryEndSession(WM_QUERYENDSESSION, 0, 0, bHandled);
    OnEndSession(WM_ENDSESSION, TRUE, 0, bHandled);
    return 0;
}

LRESULT KrMainFrmCommon::OnSleepSim(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> Sleep Sim\n");
    BOOL bHandled = TRUE;
    OnPowerSleep(WM_POWERBROADCAST, PBT_APMSUSPEND, 0, bHandled);
    return 0;
}

LRESULT KrMainFrmCommon::OnResumeSim(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> Resume Sim\n");
    BOOL bHandled = TRUE;
    OnPowerSleep(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, bHandled);
    return 0;
}

} // namespace NER
