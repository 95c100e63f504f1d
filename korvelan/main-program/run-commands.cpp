#include "korvelan/main-program/run-commands.h"

#include "korvelan/main-program/special-runs.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/on-file-change.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

namespace {

// How a command for the selection queues its runs when it has more than one job.
struct SelectionRun {
    int32_t m_nKind;            // the request's kind (mode)
    const char16_t* m_szReason; // the request's reason, which the job's log names
    bool m_bNeedsChanges;       // only jobs whose last analysis left something to sync
};

// A command for the whole list: its log line and the request it puts on each job.
struct ListRun {
    const char16_t* m_szLog;
    int32_t m_nKind;
    const char16_t* m_szReason;
    int32_t m_nMakeCurrent; // 2: the job becomes the main window's current job when its run begins
    bool m_bSkipWaiting;
    bool m_bNeedsChanges;
};

bool IsWaiting(const CSyncJobFromList* pJob) {
    return pJob->GetRunState() == RUN_state_requested;
}

CNerList<CSyncJobFromList*> SelectedJobs() {
    CNerList<CSyncJobFromList*> jobs;
    KrSettings().GetSelectedJobs(jobs, true);
    return jobs;
}

// A command for the selection: a single job gets it through its view, several are queued.
void RunSelection(KrMainFrmCommon& frame, int nCommandId, const SelectionRun& run) {
    const CNerList<CSyncJobFromList*> jobs = SelectedJobs();
    if (jobs.GetCount() == 1) {
        // The view decides, also for a busy job: it reports its own refusal.
        frame.PostUserCommand(jobs.GetHead(), nCommandId);
        return;
    }
    for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;) {
        CSyncJobFromList* pJob = jobs.GetNext(pos);
        if (pJob->IsBusy() || IsWaiting(pJob))
            continue;
        if (run.m_bNeedsChanges && !pJob->m_bHasChanges.load())
            continue;
        pJob->RequestRun(KR_RUNMODE_REGULAR, run.m_nKind, run.m_szReason, true, 0);
        // The request cleared both compare flags; the slow kinds of Analyze set theirs again.
        if (nCommandId == kCmdAnalyzeCompareChecksums)
            pJob->m_bCompareAllUsingCheckSumsCmd = true;
        else if (nCommandId == kCmdAnalyzeCompareBodies)
            pJob->m_bCompareBodies = true;
    }
    KrStartQueuedRuns();
}

void RunList(const ListRun& run) {
    NerMainLog().Printf(run.m_szLog);
    CKorvelanSettings& settings = KrSettings();
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob == nullptr || pJob->IsBusy())
            continue;
        if (run.m_bSkipWaiting && IsWaiting(pJob))
            continue;
        if (run.m_bNeedsChanges && !pJob->m_bHasChanges.load())
            continue;
        pJob->RequestRun(KR_RUNMODE_REGULAR, run.m_nKind, run.m_szReason, true, run.m_nMakeCurrent);
    }
    KrStartQueuedRuns();
}

} // namespace

LRESULT KrMainFrmCommon::PostUserCommand(CSyncJobFromList* pJob, int nCommandId) {
    if (pJob == nullptr)
        return 0;
    pJob->m_sStartedBy = u"User Command";
    INerUIElement* pView = GetJobViewWindow(KrSettings().GetJobIndex(pJob), pJob, true);
    INerUINativeInterface* pNative = pView != nullptr ? NerUINativeOf(pView) : nullptr;
    const HWND hView = pNative != nullptr ? pNative->GetOwnWindow() : nullptr;
    if (hView == nullptr)
        return 0;
    return ::SendMessageW(hView, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(nCommandId), 0), 0);
}

LRESULT KrMainFrmCommon::OnAnalyze(WORD, WORD wID, HWND, BOOL&) {
    RunSelection(*this, wID, {KR_REQUEST_ANALYZE, u"Analyze command", false});
    return 0;
}

LRESULT KrMainFrmCommon::OnSyncOnly(WORD, WORD, HWND, BOOL&) {
    RunSelection(*this, kCmdSync, {KR_REQUEST_CONTINUE_SYNC, u"Sync Only Command", true});
    return 0;
}

LRESULT KrMainFrmCommon::OnAnalyzeAndSync(WORD, WORD, HWND, BOOL&) {
    RunSelection(*this, kCmdAnalyzeAndSync, {KR_REQUEST_ANALYZE_SYNC, u"Analyze And Sync Command", false});
    return 0;
}

LRESULT KrMainFrmCommon::OnStopOrPause(WORD, WORD wID, HWND, BOOL&) {
    const CNerList<CSyncJobFromList*> jobs = SelectedJobs();
    for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;)
        PostUserCommand(jobs.GetNext(pos), wID);
    return 0;
}

LRESULT KrMainFrmCommon::OnAnalyzeAll(WORD, WORD, HWND, BOOL&) {
    RunList({u"Command: Analyze All Jobs\n", KR_REQUEST_ANALYZE, u"Analyze All", 0, false, false});
    return 0;
}

LRESULT KrMainFrmCommon::OnSyncAll(WORD, WORD, HWND, BOOL&) {
    RunList({u"Command: Sync All Jobs\n", KR_REQUEST_CONTINUE_SYNC, u"Sync All", 2, true, true});
    return 0;
}

LRESULT KrMainFrmCommon::OnAnalyzeAndSyncAll(WORD, WORD, HWND, BOOL&) {
    RunList({u"Command: Analyze And Sync All Jobs\n", KR_REQUEST_ANALYZE_SYNC, u"Analyze And Sync All", 2,
             false, false});
    return 0;
}

LRESULT KrMainFrmCommon::OnStopAll(WORD, WORD, HWND, BOOL&) {
    KrStopAllJobs(KrSettings(), u"Command: Stop All Jobs");
    return 0;
}

LRESULT KrMainFrmCommon::OnSelectGroupJobs(WORD, WORD, HWND, BOOL&) {
    CKorvelanSettings& settings = KrSettings();
    CStringW sJob;
    CStringW sGroup;
    settings.GetCurrentNames(sJob, sGroup);
    const CJobGroup* pGroup = settings.FindGroup(sGroup);
    if (pGroup == nullptr)
        return 0;
    for (POSITION pos = pGroup->JobsInGroup.GetStartPosition(); pos != nullptr;) {
        const int32_t index = settings.FindIndexByName(pGroup->JobsInGroup.GetNext(pos));
        const CSyncJobFromList* pJob = index >= 0 ? settings.GetJobAtNoRefresh(index) : nullptr;
        if (pJob == nullptr)
            continue;
        // The list's own spelling of the name, which the selection compares by.
        const CStringW& sName = pJob->m_options.Name;
        if (settings.m_lstSelectedJobs.Find(sName) == nullptr)
            settings.m_lstSelectedJobs.AddTail(sName);
    }
    return 0;
}

} // namespace NER
