// The sync tree view's run control: the seven commands, the automatic starts the job list's
// dispatcher posts, the drop of the analysis results, the information bar and the failure
// message, and the worker's start at the priority of the run kind. All on the UI thread.
#include "korvelan/sync-tree-view/sync-tree-view.h"

#include <algorithm>

#include "korvelan/main-program/special-runs.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/engine/job-guards.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

namespace {

constexpr const char* kSource = "SyncTreeRun";
constexpr int kLogShowMessage = 3765;
constexpr int kLogResultsDeleted = 181;
constexpr int kLogResultsDeletedEnd = 183;
constexpr int kViewConflicts = 2; // the view of the items left in conflict

constexpr char16_t kAlreadyRunning[] = u"Analyze or Sync is already running for this Job";
constexpr const char16_t* kUnattended = kKrUnattendedJobText;

// The runner's flag or the job's own option is enough by itself. StartAnalyze and StartSync both
// refuse such a job before they change its run state.
bool IsUnattended(const CSyncJobFromList& job) {
    return job.m_bUnderRunner.load() || job.m_options.AutoUnattended;
}

// The length test comes first, so "Auto" fails against the prefix "AutoClear" while "autoclear x"
// passes.
bool StartsWithNoCase(const CStringW& s, const char16_t* prefix) {
    const CStringW p(prefix);
    return s.GetLength() >= p.GetLength() && s.Left(p.GetLength()).CompareNoCase(p) == 0;
}

} // namespace

COLORREF KrShowInfoColour(int nKind) {
    switch (nKind) {
    case 0:
    case 1:
        return GetSysColor(COLOR_BTNFACE);
    case 2:
        return RGB(255, 255, 192);
    case 3:
        return RGB(255, 222, 222);
    default:
        NerAssertReport(kSource, 10, 0, u"nKind >= 0 && nKind <= 3", 1);
        return GetSysColor(COLOR_BTNFACE);
    }
}

// The run kind is tested first, so the logoff option has no effect on a run without a request
// kind.
int KrSyncTreeWorkerPriority(int32_t nRunKind, bool bLogoffOption) {
    if (nRunKind == KR_REQUEST_NONE)
        return THREAD_PRIORITY_NORMAL;
    return bLogoffOption ? THREAD_PRIORITY_ABOVE_NORMAL : THREAD_PRIORITY_BELOW_NORMAL;
}

// The test is the worker's thread handle, not the run state, so a paused run still counts as
// running; OnPauseCommand depends on that to resume it.
bool CSyncTreeDlgCommon::IsJobThreadRunning() const {
    return m_pJob != nullptr && m_pJob->m_workerThread.HasValidHandle();
}

CStringW CSyncTreeDlgCommon::StartedByDescription() const {
    return m_pJob != nullptr ? m_pJob->GetStartedBy() : CStringW(u"Unknown");
}

// The priority follows the run kind held at this moment, so a caller must set m_nCurRunKind first,
// as OnAnalyzeAndSyncCommand does. On failure the run state is left for the callers to correct.
bool CSyncTreeDlgCommon::StartWorker(CStringW& sErr) {
    const int priority = KrSyncTreeWorkerPriority(m_pJob->m_nCurRunKind.load(),
                                                  m_pJob->m_options.OnLogoutAction != KR_AUTO_NONE);
    return m_pJob->StartWorkerThread(sErr, priority);
}

// An empty text takes the bar down and clears both direction flags, whatever bDirections says.
// Kind and text stay in members because ShowRunNotices builds its next text from them.
void CSyncTreeDlgCommon::ShowInfo(int nKind, const CStringW& sText, bool bDirections) {
    m_bConflictTip = bDirections && !sText.IsEmpty();
    m_nInfoKind = nKind;
    m_sInfoText = sText;
    m_bInfoDirections = bDirections && !sText.IsEmpty();
    if (sText.IsEmpty()) {
        ShowTip(CStringW(), false, false, static_cast<COLORREF>(-1));
        return;
    }
    NerMainLog().Printf(u"Job '%s': ShowInfo: %s\n", m_pJob->m_options.Name, sText);
    ShowTip(sText, true, bDirections, KrShowInfoColour(nKind));
}

// Notices already contained in the shown text are not added again, so repeated calls do not pile
// up the same lines.
void CSyncTreeDlgCommon::ShowRunNotices() {
    const CStringW notices = m_pJob->GetRunNotices();
    if (notices.IsEmpty() || (!m_sInfoText.IsEmpty() && m_sInfoText.Find(notices.GetString()) >= 0))
        return;
    // The kind is raised to at least 2 but not lowered: a bar of kind 0 becomes 2, a failure of
    // kind 3 stays 3.
    ShowInfo(std::max(m_nInfoKind, 2), m_sInfoText.IsEmpty() ? notices : m_sInfoText + u"\r\n" + notices,
             m_bInfoDirections);
}

// m_bConflictTip is set by ShowInfo for a text with directions, so a plain message stays up even
// when no conflict is left.
void CSyncTreeDlgCommon::DropConflictTipIfResolved() {
    if (m_bConflictTip && m_pJob != nullptr && m_pJob->m_views[kViewConflicts].load() == 0)
        ShowInfo(0, CStringW(), false);
}

int CSyncTreeDlgCommon::ShowMessage(int nLevel, bool bToJobLog, const CStringW& sText) {
    CStringW line = sText;
    // Line feeds become spaces and one is added at the end, so "a\nb" is logged as the single line
    // "a b\n". The progress text and the message box still get sText unchanged.
    line.Replace(u"\n", u" ");
    line += u"\n";
    NerMainLog().Printf(u"Job '%s': ShowMessage: %s", m_pJob->m_options.Name, line);
    if (bToJobLog)
        m_pJob->AddLogLine(nLevel, kLogShowMessage, line);
    OnJobProgress(0, sText);
    // A run with a request kind must not wait for an answer, so it gets at most a tray balloon;
    // the modal box is left to runs without one.
    if (m_pJob->m_nCurRunKind.load() != KR_REQUEST_NONE) {
        if (m_pJob->m_options.ShowBalloon != 0 && (nLevel == 0 || nLevel == 1))
            ShowTrayBalloon(sText, NIIF_ERROR);
        return 0;
    }
    return KrMsgBox(GetViewWindow(), sText, MB_ICONERROR);
}

// Every refusal and failure puts its own text in the bar, so callers need no message of their own.
// The result is true once the worker has been started.
bool CSyncTreeDlgCommon::StartAnalyze() {
    ShowInfo(0, CStringW(), false);
    ResetStop();
    if (IsUnattended(*m_pJob)) {
        ShowInfo(3, kUnattended, false);
        return false;
    }
    if (IsJobThreadRunning()) {
        ShowInfo(3, u"StartAnalyze: Analyze or Sync has already started for this Job", false);
        return false;
    }
    // The running state is set before the thread exists, so a failed start has to replace it with
    // done and failed below.
    SetJobState(RUN_state_analyze_running, RUN_result_null);
    RefreshControls();
    m_pJob->m_bAnalyze = true;
    // Both flags are written on each start, so a sync flag left by an earlier run does not turn a
    // plain analysis into an analysis with sync.
    m_pJob->m_bSync = m_pJob->m_nCurRunKind.load() == KR_REQUEST_ANALYZE_SYNC;
    CStringW sThreadErr;
    if (StartWorker(sThreadErr))
        return true;
    const CStringW text = u"Cannot start thread: " + sThreadErr;
    ShowMessage(1, true, text);
    SetJobState(RUN_state_analyze_done, RUN_result_failed);
    RefreshControls();
    ShowInfo(3, text, false);
    return false;
}

// False comes back in two forms: with sErr filled, for the caller to report, or with sErr
// untouched when a worker is already running and the bar says so. If the thread cannot start, the
// state is still sync running, and both callers then set it to done and failed.
bool CSyncTreeDlgCommon::StartSync(DWORD& eErr, CStringW& sErr) {
    ShowInfo(0, CStringW(), false);
    if (ISyncTreeFrame* frame = GetFrame())
        frame->HideTrayBalloon();
    if (!m_pJob->m_bHasChanges.load()) {
        eErr = 6;
        sErr = u"Job is not Analyzed or No Sync is needed because files are the same";
        return false;
    }
    if (IsUnattended(*m_pJob)) {
        eErr = 6;
        sErr = kUnattended;
        return false;
    }
    if (IsJobThreadRunning()) {
        ShowInfo(3, kAlreadyRunning, false);
        return false;
    }
    m_bFollowCurrent = true;
    // The rows are rebuilt from the analysed tree before the worker starts; the results themselves
    // must stay, since they are what will be synchronised.
    FillTree();
    ResetStop();
    SetJobState(RUN_state_sync_running, RUN_result_null);
    RefreshControls();
    CStringW sThreadErr;
    if (StartWorker(sThreadErr))
        return true;
    eErr = 6;
    sErr = u"Cannot start thread: " + sThreadErr;
    return false;
}

namespace {

// The tip pane's two check boxes become the job's choices for its next analysis.
void CopyTipChecks(CSyncTreeDlgCommon& view, CSyncJobFromList& job, bool bBadState) {
    const bool bOverride = view.OverrideLocksCheck(true);
    job.m_bOverrideLocks = bOverride;
    KrGuardsOf(job).m_bOverrideLock = bOverride;
    // A sync passes false here, so the guard keeps the value it got from the last analysis
    // command.
    if (bBadState)
        KrGuardsOf(job).m_bDeleteCorruptState = view.DeleteBadStateCheck(true);
}

} // namespace

LRESULT CSyncTreeDlgCommon::OnAnalyzeCommand(int nId) {
    if (IsJobThreadRunning()) {
        ShowInfo(3, kAlreadyRunning, false);
        return 0;
    }
    NerMainLog().Printf(u"+++++ Job '%s': ANALYZE started by %s\n", m_pJob->m_options.Name,
                        StartedByDescription());
    // Both comparison flags are cleared first, so the choice of an earlier command does not carry
    // over. An unknown id is reported and then runs as a plain analysis.
    m_pJob->m_bCompareAllUsingCheckSumsCmd = false;
    m_pJob->m_bCompareBodies = false;
    if (nId == kCmdAnalyzeCompareChecksums)
        m_pJob->m_bCompareAllUsingCheckSumsCmd = true;
    else if (nId == kCmdAnalyzeCompareBodies)
        m_pJob->m_bCompareBodies = true;
    else if (nId != kCmdAnalyze)
        NerAssertReport(kSource, 20, 0, u"nId == 901", 1);
    m_pJob->m_nJobRunMode = KR_RUNMODE_REGULAR;
    m_pJob->m_sStartedBy = u"User Command";
    // The boxes are read before StartAnalyze, whose first step clears the information bar.
    CopyTipChecks(*this, *m_pJob, true);
    DropAnalyzedState(u"Start Analyze", false);
    StartAnalyze();
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnAnalyzeAndSyncCommand() {
    NerMainLog().Printf(u"Job '%s': Analyze And Sync\n", m_pJob->m_options.Name);
    if (IsJobThreadRunning()) {
        ShowInfo(2, u"Job is running already", false);
        return 0;
    }
    CopyTipChecks(*this, *m_pJob, true);
    DropAnalyzedState(u"Start Analyze and Sync", false);
    m_pJob->m_nJobRunMode = KR_RUNMODE_REGULAR;
    // This must precede StartAnalyze, which derives m_bSync from the run kind and passes the kind
    // on to the worker's priority.
    m_pJob->m_nCurRunKind = KR_REQUEST_ANALYZE_SYNC;
    StartAnalyze();
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnSyncCommand() {
    if (!m_pJob->m_bHasChanges.load())
        return 0;
    if (IsJobThreadRunning()) {
        ShowInfo(3, kAlreadyRunning, false);
        return 0;
    }
    NerMainLog().Printf(u"+++++ Job '%s': SYNC started by %s\n", m_pJob->m_options.Name,
                        StartedByDescription());
    m_pJob->m_nJobRunMode = KR_RUNMODE_REGULAR;
    m_pJob->m_sStartedBy = u"User Command";
    m_pJob->m_bAnalyze = false;
    m_pJob->m_bSync = true;
    CopyTipChecks(*this, *m_pJob, false);
    DWORD eErr = 0;
    CStringW sErr;
    // An empty sErr means another worker is running; marking the job failed then would overwrite
    // the state of that live run.
    if (!StartSync(eErr, sErr) && !sErr.IsEmpty()) {
        SetJobState(RUN_state_sync_done, RUN_result_failed);
        ShowInfo(3, sErr, false);
    }
    return 0;
}

// One command serves two purposes: with a worker it asks for a stop, and without one it clears the
// analysis results.
LRESULT CSyncTreeDlgCommon::OnStopCommand() {
    if (IsJobThreadRunning()) {
        NerMainLog().Printf(u"Job '%s': Stop Command\n", m_pJob->m_options.Name);
        // The pause is withdrawn along with the stop request, so that the two do not stand against
        // each other in a paused run.
        m_pJob->m_bPauseRequested = false;
        m_pJob->RequestStop(u"Stop By User");
        return 0;
    }
    NerMainLog().Printf(u"Job '%s': Clear Command\n", m_pJob->m_options.Name);
    DropAnalyzedState(u"Clear Command", true);
    RefreshControls();
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnPauseCommand() {
    NerMainLog().Printf(u"Job '%s': Pause clicked when Analyze/Sync is running\n", m_pJob->m_options.Name);
    if (!IsJobThreadRunning())
        return 0;
    // The current state decides the direction, which makes the command a toggle. Just the request
    // flag is written here; the run state is not touched.
    switch (m_pJob->GetRunState()) {
    case RUN_state_analyze_paused:
    case RUN_state_sync_paused:
    case RUN_state_spop_paused:
        m_pJob->m_bPauseRequested = false;
        break;
    case RUN_state_analyze_running:
    case RUN_state_sync_running:
    case RUN_state_spop_running:
        m_pJob->m_bPauseRequested = true;
        break;
    default:
        ShowInfo(3, kAlreadyRunning, false);
        break;
    }
    return 0;
}

// Returns 1 when a worker was started. Each path that returns 0 calls RunEndOfRunStep first,
// because no worker will then bring the run to its end.
LRESULT CSyncTreeDlgCommon::OnStartAutoAnalyze() {
    if (m_pJob->m_nMakeCurrentOnStart != 0 && m_pJob->m_pOwner != nullptr)
        m_pJob->m_pOwner->SetCurrentJobByName(m_pJob->m_options.Name);
    int32_t origin = m_pJob->m_nJobRunMode.load();
    if (origin != KR_RUNMODE_REGULAR && origin != KR_RUNMODE_ON_FILE_CHANGE) {
        NerAssertReport(kSource, 30, origin, u"m_nJobRunMode == 1 || m_nJobRunMode == 2", 1);
        origin = KR_RUNMODE_REGULAR;
        m_pJob->m_nJobRunMode = origin;
    }
    // An automatic start does not inherit the lock override that a user ticked for an earlier run.
    m_pJob->m_bOverrideLocks = false;
    KrGuardsOf(*m_pJob).m_bOverrideLock = false;
    if (origin == KR_RUNMODE_ON_FILE_CHANGE) {
        ClearTree();
        // Both actions must be off to give up the start; either one still set lets the analysis go
        // on.
        if (m_pJob->m_options.OnFileChangeAction == KR_AUTO_NONE &&
            m_pJob->m_options.OnFolderConnectAction == KR_AUTO_NONE) {
            m_pJob->m_nJobRunMode = KR_RUNMODE_NONE;
            ShowInfo(0, u"On File Change has been turned off, so bail out.\n", false);
            SetJobState(RUN_state_not_analyzed, RUN_result_null);
            RunEndOfRunStep();
            return 0;
        }
        // The results stay: the engine analyses only what the file monitor reported.
    } else {
        DropAnalyzedState(u"Auto Analyze " + m_pJob->m_sStartedBy, false);
    }
    if (!StartAnalyze()) {
        RunEndOfRunStep();
        return 0;
    }
    return 1;
}

// Nothing is dropped here, because the sync needs the results of the analysis before it; StartSync
// refuses when m_bHasChanges is false.
LRESULT CSyncTreeDlgCommon::OnStartAutoSync() {
    m_pJob->m_nJobRunMode = KR_RUNMODE_REGULAR;
    m_pJob->m_bAnalyze = false;
    m_pJob->m_bSync = true;
    m_pJob->m_bOverrideLocks = false;
    KrGuardsOf(*m_pJob).m_bOverrideLock = false;
    DWORD eErr = 0;
    CStringW sErr;
    if (StartSync(eErr, sErr))
        return 1;
    SetJobState(RUN_state_sync_done, RUN_result_failed);
    ShowInfo(3, sErr, false);
    RunEndOfRunStep();
    return 0;
}

void CSyncTreeDlgCommon::DropAnalyzedState(const CStringW& sTag, bool bUserInitiated) {
    // The running test covers user requests alone; any other caller has to make sure that no
    // worker is using the tree.
    if (m_pJob == nullptr || (bUserInitiated && IsJobThreadRunning()))
        return;
    NerMainLog().Printf(u"Drop Analyzed State: job=%s tag=%s UserInitiated=%d\n", m_pJob->m_options.Name,
                        sTag, bUserInitiated ? 1 : 0);
    // The rows go first: ClearTree writes into the nodes that its rows name, so those nodes must
    // still exist.
    ClearTree();
    const bool bHadItems = m_pJob->ResetSyncTree();
    RefreshToolbarCounts(true);
    ClearSideInfo();
    if (bUserInitiated) {
        SetJobState(RUN_state_not_analyzed, RUN_result_null);
        ShowInfo(0, CStringW(), false);
    }
    RefreshControls();
    // A drop that merely precedes a new analysis is not logged. "Clear Command" is, and its tag
    // replaces %1 in the text.
    if (bHadItems && (bUserInitiated || StartsWithNoCase(sTag, u"AutoClear"))) {
        CStringW text = CLocalizedString::LookupByName(
            u"Str_Msg_DeleteThisJobResults",
            u"Analysis results (file/folder tree) of this job has been deleted by %1");
        text.Replace(u"%1", sTag);
        m_pJob->AddLogLine(1, kLogResultsDeleted, text + u"\n");
        m_pJob->AddLogLine(0, kLogResultsDeletedEnd, u"\n");
        m_pJob->FlushLogs();
    }
    // The queue has a lock of its own, held until the method returns, so no entry can be added
    // under that lock between the clearing and the end.
    CNerLockGuard hold(&m_csQueue);
    m_lChangedItems.RemoveAll();
}

} // namespace NER
