#include "korvelan/main-program/special-runs.h"

#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/pending-runs.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/special-ops.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

bool g_bQueuedRunsDone = false;

namespace {

// The question a command asks before it starts its operation; empty for none.
CStringW SpecialOpsQuestion(int32_t nCode) {
    switch (nCode) {
    case SpOp_DeleteStateFiles:
        return CLocalizedString::LookupByName(
            u"Str_AskDeleteStates",
            u"Do you want to delete sync state file?\nThese are Korvelan internal "
            u"files that track history of user files.\nNo user files will be deleted.");
    case SpOp_DeleteRecycledAndHistory:
        return CLocalizedString::LookupByName(
                   u"Str_AskDeleteBackup",
                   u"Do you want to delete Recycled and History files stored in these folders?") +
               u"\n - " + u"/_krdata_/_saved_" + u"\n - " + u"/_krdata_/_history_";
    case SpOp_DeleteStateFolders:
        return CLocalizedString::LookupByName(u"Str_AskDeleteKrData",
                                              u"Do you want to delete Korvelan's _krdata_ folders?\nKorvelan "
                                              u"keeps its data, logs and history in these folders.\nNo user "
                                              u"files will be deleted.") +
               u"\n - " + u"/_krdata_";
    default:
        return CStringW();
    }
}

const char16_t* SpecialOpsLogFormat(int32_t nCode) {
    switch (nCode) {
    case SpOp_DeleteStateFiles:
        return u"Job '%s': Delete State Files\n";
    case SpOp_DeleteStateFolders:
        return u"Job '%s': Delete KrData\n";
    default:
        return u"Job '%s': Delete Recycled and History\n";
    }
}

void RunSpecialOpsCommand(KrMainFrmCommon& frame, int32_t nCode) {
    const CStringW sQuestion = SpecialOpsQuestion(nCode);
    if (!sQuestion.IsEmpty() &&
        KrMsgBox(frame.GetWindowHandle(), sQuestion, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    CKorvelanSettings& settings = KrSettings();
    CNerList<CSyncJobFromList*> jobs;
    settings.GetSelectedJobs(jobs, true);
    // A group's members come in no particular order; the operations start in the list's.
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (jobs.Find(pJob) == nullptr)
            continue;
        NerMainLog().Printf(SpecialOpsLogFormat(nCode), pJob->m_options.Name);
        frame.StartSpecialOps(pJob, true, nCode);
    }
}

CKorvelanSettings& OwnerOf(CSyncJobFromList* pJob) {
    return pJob->m_pOwner != nullptr ? *pJob->m_pOwner : KrSettings();
}

// A run handed to a view that has not begun it yet counts as under way.
bool AnyOtherJobBusy(const CSyncJobFromList* pJob) {
    CKorvelanSettings& settings = KrSettings();
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        const CSyncJobFromList* pOther = settings.GetJobAt(i);
        if (pOther != pJob && (pOther->IsBusy() || pOther->m_nCurRunKind.load() != KR_REQUEST_NONE))
            return true;
    }
    return false;
}

} // namespace

bool KrMainFrmCommon::StartSpecialOps(CSyncJobFromList* pJob, bool bShowStartText, int32_t nCode) {
    if (pJob->IsWorkerRunning()) {
        NerMainLog().Printf(u"Analyze/Sync/SpOp is already running for this Job\n");
        return false;
    }
    NerMainLog().Printf(u"+++++ Job '%s': SpecialOps started by user\n", pJob->m_options.Name);
    pJob->GetProgress()->ResetStop();
    if (bShowStartText)
        OnJobSettingsChanged(pJob, u"Start Special Operation");
    OwnerOf(pJob).SetJobRunState(pJob, RUN_state_spop_running, RUN_result_null);
    pJob->m_bSync = true;
    UpdateCommandStates();
    pJob->m_nJobRunMode = KR_RUNMODE_SPECIAL_OPS;
    pJob->m_eDoSpecialOps = nCode;
    // An automatic run yields to the user's work, except the one that must end before log-off.
    int nPriority = THREAD_PRIORITY_NORMAL;
    if (pJob->m_nCurRunKind.load() != KR_REQUEST_NONE)
        nPriority =
            pJob->m_options.OnLogoutAction != 0 ? THREAD_PRIORITY_ABOVE_NORMAL : THREAD_PRIORITY_BELOW_NORMAL;
    CStringW sErr;
    if (pJob->StartWorkerThread(sErr, nPriority))
        return true;
    const CStringW sMessage = u"Cannot start thread: " + sErr;
    NerMainLog().Printf(u"--- Job '%s': %s\n", pJob->m_options.Name, sMessage);
    OwnerOf(pJob).SetJobRunState(pJob, RUN_state_spop_done, RUN_result_failed);
    UpdateCommandStates();
    return false;
}

LRESULT KrMainFrmCommon::OnDeleteStateFiles(WORD, WORD, HWND, BOOL&) {
    RunSpecialOpsCommand(*this, SpOp_DeleteStateFiles);
    return 0;
}

LRESULT KrMainFrmCommon::OnDeleteSavedAndHistory(WORD, WORD, HWND, BOOL&) {
    RunSpecialOpsCommand(*this, SpOp_DeleteRecycledAndHistory);
    return 0;
}

LRESULT KrMainFrmCommon::OnDeleteStateFolder(WORD, WORD, HWND, BOOL&) {
    RunSpecialOpsCommand(*this, SpOp_DeleteStateFolders);
    return 0;
}

LRESULT KrMainFrmCommon::OnCleanupRecycled(WORD, WORD, HWND, BOOL&) {
    RunSpecialOpsCommand(*this, SpOp_Cleanup);
    return 0;
}

bool KrWithdrawUnattendedRuns(CStringW& sErr) {
    CKorvelanSettings& settings = KrSettings();
    bool bNone = true;
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (!pJob->m_options.AutoUnattended || pJob->m_nRunRequest.load() == KR_REQUEST_NONE)
            continue;
        // A run that waits for a job this program never starts would hold "/exit" for ever.
        NerMainLog().Printf(u"Job '%s': the command line's run is withdrawn: %s\n", pJob->m_options.Name,
                            kKrUnattendedJobText);
        pJob->SetRunRequest(KR_REQUEST_NONE);
        if (bNone)
            sErr = u"Job '" + pJob->m_options.Name + u"': " + kKrUnattendedJobText;
        bNone = false;
    }
    return bNone;
}

bool KrStartQueuedRuns() {
    bool bNoneStarted = false;
    KrStartPendingRuns(nullptr, &KrStartWaitingRun, bNoneStarted);
    return !bNoneStarted;
}

void KrOnJobRunFinished(CSyncJobFromList* pJob) {
    bool bNoneStarted = false;
    KrStartPendingRuns(pJob, &KrStartWaitingRun, bNoneStarted);
    if (!bNoneStarted)
        return;
    KrMainFrmCommon* pFrame = KrMainFrmCommon::GetMainFrame();
    const int32_t nResult = pJob != nullptr ? pJob->m_nRunOutcome.load() : 0;
    if (g_bExitAfterRun.load() && (!g_bExitOnlyIfOk.load() || nResult == 0) && pFrame != nullptr) {
        // Another run of the command line still under way ends here too; closing now would stop
        // it.
        if (AnyOtherJobBusy(pJob))
            return;
        pFrame->m_nExitCode = nResult;
        ::PostMessageW(pFrame->GetWindowHandle(), WM_CLOSE, 0, 0);
        return;
    }
    g_bQueuedRunsDone = true;
}

bool KrStartWaitingRun(CSyncJobFromList* pJob) {
    KrMainFrmCommon* pFrame = KrMainFrmCommon::GetMainFrame();
    if (pFrame == nullptr || pJob == nullptr)
        return false;
    const HWND hMain = pFrame->GetWindowHandle();
    if (hMain != nullptr && !::IsWindowEnabled(hMain)) {
        CSyncJob::WriteLogLine(pJob, 3, kKrAutoRunBlockedCode, u"Auto-Run blocked by modal dialog\n");
        return false;
    }
    INerUIElement* pView = pFrame->GetJobViewWindow(KrSettings().GetJobIndex(pJob), pJob, true);
    if (pView == nullptr || pJob->m_nCurRunKind.load() != KR_REQUEST_NONE || pJob->IsWorkerRunning())
        return false;
    INerUINativeInterface* pNative = NerUINativeOf(pView);
    const HWND hView = pNative != nullptr ? pNative->GetOwnWindow() : nullptr;
    if (hView == nullptr)
        return false;
    const int32_t kind = pJob->m_nRunRequest.exchange(KR_REQUEST_NONE);
    pJob->m_nCurRunKind = kind;
    pJob->m_sStartedBy = pJob->m_sRunReason;
    pJob->m_sRunReason.Empty();
    const KrRegisteredMessages& msgs = KrRegMsgs();
    ::PostMessageW(hView, kind == KR_REQUEST_CONTINUE_SYNC ? msgs.m_uStartAutoSync : msgs.m_uStartAutoAnalyze,
                   0, 0);
    return true;
}

} // namespace NER
