#include "korvelan/main-window/frame-timer.h"

#include "korvelan/main-program/special-runs.h"
#include "korvelan/main-window/main-frame.h"
#include "krfilesys-gui/browser/fs-browse-dlg.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-temp.h"
#include "synclib/engine/progress.h"
#include "synclib/jobs/auto-runs.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/shared-run-state.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char* kSource = "frame-timer.cpp";

INT_PTR RunBrowseDialogModal(CBrowseFsDlg10& dlg, HWND hOwner) {
    return dlg.DoModal(hOwner);
}

KrBrowseDialogRunner& DialogRunner() {
    static KrBrowseDialogRunner pfn = &RunBrowseDialogModal;
    return pfn;
}

// Copies the runner program to the temporary folder and starts the copy waiting for the
// installation; every failure is logged or shown and the caller closes the window all the same.
void StartUpdateWaiter() {
    CStringW sTemp, sErr;
    DWORD eErr = 0;
    if (!NerGetTempFolder(sTemp, eErr, sErr) || sTemp.IsEmpty()) {
        NerMainLog().Printf(u"Cannot copy Waiter: err=%s\n", sErr);
        return;
    }
    const CStringW sRunner = KrCompanionProgramPath(kKrRunnerProgramName);
    const CStringW sWaiter = sTemp + u"/" + kKrWaiterProgramName;
    if (!NerCopyFile(sRunner, sWaiter, true, nullptr, eErr, sErr)) {
        NerMainLog().Printf(u"Cannot copy Waiter: err=%s\n", sErr);
        return;
    }
    CNerArray<CStringW> args;
    args.Add(CStringW(kKrWaitForUpdateSwitch));
    const CNerArray<CStringW> env;
    if (!KrProgramStarter().Start(sWaiter, args, env, sErr))
        KrMsgBoxTimeout(nullptr, u"Cannot Run Waiter: " + sErr, MB_ICONERROR, 30);
}

} // namespace

KrBrowseDialogRunner KrSetBrowseDialogRunnerForTesting(KrBrowseDialogRunner pfn) {
    KrBrowseDialogRunner old = DialogRunner();
    DialogRunner() = pfn != nullptr ? pfn : &RunBrowseDialogModal;
    return old;
}

void CMainFrameV10::OnTimer(UINT_PTR nTimerId) {
    if (nTimerId != GetTimerId())
        return;
    if (m_bTimerRunning) {
        ::KillTimer(m_hWnd, GetTimerId());
        m_bTimerRunning = false;
    }
    if (KrMustShutDown()) {
        DWORD dwServerInstallNow = 0;
        NerRegReadDword(dwServerInstallNow, HKEY_LOCAL_MACHINE, kKrServerInstallKey,
                        kKrServerInstallNowValue);
        NerMainLog().Printf(u"=== MainFrame got ShutDown signal via mutex dwServerInstallNow=%d\n",
                            static_cast<int>(dwServerInstallNow));
        if (dwServerInstallNow != 0)
            StartUpdateWaiter();
        NerMainLog().Printf(u"=== MainFrame sends WM_CLOSE to itself\n");
        ::PostMessageW(m_hWnd, WM_CLOSE, kKrCloseByShutdownSignal, 0);
    }
    RunPeriodicStep();
    // A step that waited in a nested loop may have seen the frame let go of its resources: the
    // timer then stays dead.
    if (m_bShutdownDone || !::IsWindow(m_hWnd))
        return;
    if (::SetTimer(m_hWnd, GetTimerId(), static_cast<UINT>(FramePeriodMs()), nullptr) != 0)
        m_bTimerRunning = true;
}

void CMainFrameV10::RunPeriodicStep() {
    ExpireTrayTipLines();
    // Jobs that watch their folders run without the user ever selecting them: their views
    // must exist for the runs to report to.
    for (int32_t i = 0; i < m_settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = m_settings.GetJobAt(i);
        if (pJob == nullptr || (pJob->m_options.OnFileChangeAction == KR_AUTO_NONE &&
                                pJob->m_options.OnFolderConnectAction == KR_AUTO_NONE))
            continue;
        if (GetJobViewWindow(i, pJob, true) == nullptr)
            NerAssertReport(kSource, __LINE__, 0, u"hWnd", 0);
    }
    // A transfer that stalls reports nothing, and its view kept the last speed it was told:
    // the job's sink is asked to look again, so that the speed falls while no byte moves.
    for (int32_t i = 0; i < m_settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = m_settings.GetJobAt(i);
        if (pJob != nullptr && pJob->GetRunState() == RUN_state_sync_running &&
            pJob->GetProgress() != nullptr)
            pJob->GetProgress()->RefreshIdleProgress();
    }
    KrPollSharedRunState(m_settings);
    bool bQueued = false;
    KrAutoRunJobs(m_settings, bQueued);
    KrStartQueuedRuns();
}

void CMainFrameV10::BrowseSide(int nSide) {
    CSyncJobFromList* pJob = nullptr;
    m_settings.GetSingleSelectedJob(pJob);
    if (pJob == nullptr) {
        NerMainLog().Printf(u"Browse dlg: No job or Too many selected\n");
        return;
    }
    CNerRefPtr<CBrowseFsDlg10> pDlg = new CBrowseFsDlg10();
    pDlg->m_nSide = nSide;
    pDlg->m_nPosX = -1;
    pDlg->m_nPosY = -1;
    if (!LoadToBrowse(pJob, nSide, *pDlg))
        return;

    int nWidth = kKrBrowseDefaultWidth;
    int nHeight = kKrBrowseDefaultHeight;
    DWORD dwSize = 0;
    ReadDword(kKrBrowseDlgSizeValue, dwSize);
    if (dwSize != 0) {
        const int nKeptWidth = static_cast<int>(dwSize >> 16);
        const int nKeptHeight = static_cast<int>(dwSize & 0xFFFF);
        if (KrBrowseKeptSizeValid(nKeptWidth, nKeptHeight)) {
            nWidth = nKeptWidth;
            nHeight = nKeptHeight;
        } else {
            NerAssertReport(kSource, __LINE__, 0, u"FALSE", 0);
        }
    }
    pDlg->m_nWidth = nWidth;
    pDlg->m_nHeight = nHeight;

    const CSyncJob before(*pJob);
    const INT_PTR nResult = DialogRunner()(*pDlg, m_hWnd);
    if (KrBrowseKeptSizeValid(pDlg->m_nWidth, pDlg->m_nHeight))
        WriteDword(kKrBrowseDlgSizeValue,
                   static_cast<DWORD>(pDlg->m_nWidth) * 65536u + static_cast<DWORD>(pDlg->m_nHeight));
    else
        NerAssertReport(kSource, __LINE__, 0, u"FALSE", 0);

    if (nResult == IDOK && ChangeRootConfirm(pJob, *pDlg, before)) {
        ShowFirstJobHint(nSide + 1);
        UpdateCommandStates();
    }
}

} // namespace NER
