/*
 * Keeps a listed job's run state, takes requests to run or stop it, and puts that state into words
 * for the user. A request stores mode, kind and reason in the job, raises m_bAutoRunRequested and
 * tells the owner's listeners; it starts no thread itself. IsBusy decides how much a request may
 * touch: for a busy job it is only stored, and the displayed state stays that of the current run.
 * A stop passes through the progress sink to the workers and then to the run's connections. The
 * functions at the end search the job list for users of an account or bookmark.
 */
#include "synclib/jobs/job-from-list.h"

#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

namespace {

CStringW Number(uint32_t n) {
    CStringW s;
    s.Format(u"%u", n);
    return s;
}

} // namespace

// Registers the texts that GetRunStateText and QueueRequest look up.
CSyncJobFromList::CSyncJobFromList() {
    KrJobsAddTexts();
}

// Takes over the CSyncJob part only; a plain job has no list state to copy.
CSyncJobFromList::CSyncJobFromList(const CSyncJob& job) : CSyncJob(job) {
    KrJobsAddTexts();
}

CSyncJobFromList& CSyncJobFromList::operator=(const CSyncJobFromList& other) {
    // Without this test, assigning a job to itself would wipe its run state below.
    if (this == &other)
        return *this;
    CSyncJob::operator=(other);
    // The other job's run state is not copied: the new definition starts as not analyzed, with no
    // request pending.
    ResetListMembers();
    return *this;
}

void CSyncJobFromList::ResetListMembers() {
    // The job's place in its list (owner and index) is the list's to keep: a new definition of
    // a listed job leaves it where it is.
    m_nRunStateSlot = -1;
    m_pConnectedView = nullptr;
    m_pViewToConnect = nullptr;
    m_bRunSucceeded = false;
    m_bPauseRequested = false;
    m_nRunOutcome = 0;
    m_eRunError = 0;
    m_run_state = RUN_state_not_analyzed;
    m_nFinalState = 0;
    m_nPrevRunState = 0;
    m_nRunResult = RUN_result_null;
    m_nFinalResult = 0;
    m_nRunRequest = KR_REQUEST_NONE;
    m_nMakeCurrentOnStart = 0;
    m_tFolderLockWaitStart = 0;
    m_bFolderLockWaitExpired = false;
    m_nLastFolderLockRetryMinute = 0;
    m_bFullAnalyzeNeeded = false;
    m_nJobRunMode = KR_RUNMODE_NONE;
    m_eDoSpecialOps = SpOp_None;
    m_bAutoRunRequested = false;
    m_bHasRun = false;
    m_bStopFileMonitoring = false;
    m_bBeingDeleted = false;
    m_bMonitoringDegraded = false;
    m_tUserWaitStart = 0;
    m_nScheduleMinute = 0;
    m_tScheduleFired = 0;
    m_nScheduleSearchMinute = -1;
    // The timer goes together with its wake-up time, so no wake-up set for the old definition is
    // left behind.
    m_wakeTimer.Close();
    m_tWakeUpTime = 0;
    m_bFolderConnectEvent = false;
    m_bFolderDisconnectEvent = false;
    m_tChangeDelayStart = 0;
    m_tFirstChange = 0;
}

CSyncJobFromList::~CSyncJobFromList() {
    // The worker uses the job to its last step: it must be gone before the job is.
    if (m_bWorkerRunning.load()) {
        // The running flag alone makes IsBusy true, so this request is not ignored.
        RequestStop(u"Deleting Job");
        m_workerThread.Wait(INFINITE);
    }
    // Also covers a worker that has already cleared its running flag but whose thread has not
    // ended yet.
    m_workerThread.Wait(INFINITE);
    m_workerThread.CloseThreadHandle();
    // The monitor threads use the job to their last step too.
    m_bStopFileMonitoring = true;
    // The stop flag must be set before this wait, because it is what tells the monitor threads to
    // end.
    WaitFileMonitorsStopped();
    CSyncJobFromList::Cleanup();
}

void CSyncJobFromList::Cleanup() {
    m_bStopFileMonitoring = true;
    CSyncJob::Cleanup();
}

void CSyncJobFromList::SetName(const CStringW& sName) {
    CSyncJob::SetName(sName);
}

// The queued monitor changes of both sides are dropped with the tree; the flag asks for a full
// analysis in their place.
bool CSyncJobFromList::ResetSyncTree() {
    m_bFullAnalyzeNeeded = true;
    m_lFileMonChangesToAnalyze[0].Clear();
    m_lFileMonChangesToAnalyze[1].Clear();
    return CSyncJob::ResetSyncTree();
}

// The state is tested as well as the worker flag, so a paused job counts as busy.
bool CSyncJobFromList::IsBusy() const {
    if (m_bWorkerRunning.load())
        return true;
    return KrIsRunOrPauseState(m_run_state.load());
}

CStringW CSyncJobFromList::GetRunStateText(int32_t state) const {
    // Read once, so that every branch below judges the same result even if the worker changes it
    // meanwhile.
    const int32_t result = m_nRunResult.load();
    int percent = -1;
    {
        // Held only to read the percentage, and released before the texts are looked up.
        CNerLockGuard hold(&const_cast<CSyncJobFromList*>(this)->GetJobLock());
        percent = GetProgress()->m_nLastPercent;
    }
    // The shared ending for results that are neither ok nor conflicts or errors; an unknown result
    // gives an empty text.
    auto finished = [&]() -> CStringW {
        switch (result) {
        case RUN_result_stopped:
            return CLocalizedString::LookupString(Str_Msg_StoppedByUser);
        case RUN_result_failed:
            return CLocalizedString::LookupString(Str_Status_Errors);
        default:
            return CStringW();
        }
    };
    CStringW s;
    switch (state) {
    case RUN_state_not_analyzed:
        return CLocalizedString::LookupString(Str_Status_NotYetAnalyzed);
    case RUN_state_analyze_running:
        // Connecting goes before the percentage, which would say nothing yet.
        if (m_nConnecting.load() != 0)
            return CLocalizedString::LookupString(Str_Status_Connecting);
        s = CLocalizedString::LookupString(Str_Status_Analyzing);
        if (percent >= 0 && percent <= 100)
            s.AppendFormat(u" %d%%", percent);
        return s;
    case RUN_state_analyze_paused:
    case RUN_state_sync_paused:
        return CLocalizedString::LookupString(Str_Status_Paused);
    case RUN_state_analyze_done:
        if (result == RUN_result_conflicts_or_errors) {
            // Conflicts win over errors: 3 conflicts and 2 errors show only the 3 conflicts. With
            // both counts at 0 the general error text remains.
            if (m_nConflicts.load() != 0)
                return CLocalizedString::LookupFormat1(Str_Status_ConflictsCnt, Number(m_nConflicts.load()));
            if (m_nErrors.load() != 0)
                return CLocalizedString::LookupFormat1(Str_Status_ErrorsCnt, Number(m_nErrors.load()));
            return CLocalizedString::LookupString(Str_Status_Errors);
        }
        if (result == RUN_result_ok) {
            s = CLocalizedString::LookupFormat1(Str_Status_FilesChangedCnt, Number(m_nTotalChanges.load()));
            // The changes are counted but the job will not go on by itself, so the text also asks
            // for attention.
            if (m_bWaitingForResolution.load() || m_bAutoSyncRefused.load())
                s += u", " + CLocalizedString::LookupString(Str_Status_SyncAttention);
            return s;
        }
        return finished();
    case RUN_state_sync_running:
        s = CLocalizedString::LookupString(Str_Status_Syncing);
        // 100 is left out here, unlike in the analysis: 99 shows "99%", while 100 shows the plain
        // text until the state changes to done.
        if (percent >= 0 && percent <= 99)
            s.AppendFormat(u" %d%%", percent);
        return s;
    case RUN_state_sync_done:
        if (result == RUN_result_conflicts_or_errors)
            return CLocalizedString::LookupFormat1(Str_Status_ErrorsCnt, Number(m_nErrors.load()));
        if (result == RUN_result_ok)
            return CLocalizedString::LookupString(Str_Status_InSync);
        return finished();
    case RUN_state_spop_running:
        return CLocalizedString::LookupString(Str_Status_SpecialOpRunning);
    case RUN_state_spop_done:
        if (result == RUN_result_ok)
            return CLocalizedString::LookupString(Str_Status_SpecialOpDone);
        return finished();
    default:
        return CStringW();
    }
}

void CSyncJobFromList::SetRunOutcome(int32_t finalState, int32_t finalResult) {
    m_nFinalState = finalState;
    m_nFinalResult = finalResult;
}

void CSyncJobFromList::RequestStop(const CStringW& sWho) {
    // A stop for an idle job is not counted, so it cannot turn the first real stop into a hard
    // one.
    if (!IsBusy())
        return;
    const int32_t count = ++m_nStopClicks;
    const CStringA whoA = NerWideToUtf8(sWho);
    CbJobProgress* sink = nullptr;
    {
        CNerLockGuard hold(&GetJobLock());
        sink = GetProgress();
        CStringW line;
        line.Format(u"Stop requested by %s: #%d\n", sWho, count);
        sink->AddLogLine(0, -1, line);
    }
    // The first request is soft (count 1), and the second and later ones are hard.
    const bool bHard = count >= 2;
    sink->RequestStop(bHard, whoA);
    m_bPauseRequested = false;
    DWORD eErr = 0;
    CStringW sErr;
    // Workers and connections are cut off only when the sink confirms the stop.
    if (!sink->CheckStop(eErr, sErr))
        return;
    // Every running worker and the run's own connections: a transfer blocked in a slow call
    // ends now, not when the call returns by itself.
    CNerLockGuard hold(&GetJobLock());
    for (size_t i = 0; i < m_workers.GetCount(); ++i) {
        CSyncWorkerThread* pWorker = m_workers.GetAt(i);
        if (pWorker != nullptr && pWorker->m_bRunning.load())
            pWorker->RequestStop(bHard, whoA);
    }
    // The pointer is null while no run has a context.
    if (CSyncMainWorker* pRun = m_pRunContext)
        pRun->AbortPendingIo();
}

void CSyncJobFromList::NotifyStateChanged() {
    // A job outside a list has no owner and so nobody to tell.
    if (m_pOwner != nullptr)
        m_pOwner->GetSignal().Notify(&IJobStorageListener::OnJobStateChanged, this);
}

void CSyncJobFromList::SetRunRequest(int32_t kind) {
    // Repeating the same kind changes nothing and sends no notification.
    if (kind == m_nRunRequest.load())
        return;
    m_nRunRequest = kind;
    // The new kind is kept for later, but the state of the current run stays visible.
    if (IsBusy())
        return;
    // Withdrawing the request puts an idle job back to not analyzed; its earlier result is cleared
    // either way.
    m_run_state = kind != KR_REQUEST_NONE ? RUN_state_requested : RUN_state_not_analyzed;
    m_nRunResult = RUN_result_null;
    NotifyStateChanged();
}

void CSyncJobFromList::SetSpecialOpsRequest(int32_t op) {
    if (op == m_eDoSpecialOps.load())
        return;
    m_eDoSpecialOps = op;
    if (IsBusy())
        return;
    m_run_state = RUN_state_requested;
    m_nRunResult = RUN_result_null;
    NotifyStateChanged();
}

void CSyncJobFromList::RequestRun(int32_t runMode, int32_t kind, const CStringW& sReason,
                                  bool bRestartLockWait, int32_t makeCurrentOnStart) {
    // The kind is stored first, so it is in place when QueueRequest raises m_bAutoRunRequested.
    // RequestSpecialOps keeps the same order.
    SetRunRequest(kind);
    QueueRequest(runMode, sReason, bRestartLockWait, makeCurrentOnStart);
}

void CSyncJobFromList::RequestSpecialOps(int32_t runMode, int32_t op, const CStringW& sReason,
                                         bool bRestartLockWait, int32_t makeCurrentOnStart) {
    SetSpecialOpsRequest(op);
    QueueRequest(runMode, sReason, bRestartLockWait, makeCurrentOnStart);
}

void CSyncJobFromList::QueueRequest(int32_t runMode, const CStringW& sReason, bool bRestartLockWait,
                                    int32_t makeCurrentOnStart) {
    m_nJobRunMode = runMode;
    // Both switches belong to a single command; cleared here, they do not carry over from an
    // earlier request.
    m_bCompareAllUsingCheckSumsCmd = false;
    m_bCompareBodies = false;
    m_sRunReason = sReason;
    m_nMakeCurrentOnStart = makeCurrentOnStart;
    m_bAutoRunRequested = true;
    // Needed even after SetRunRequest, which returns early when the kind is unchanged and then
    // leaves the old state in place.
    if (!IsBusy()) {
        m_run_state = RUN_state_requested;
        m_nRunResult = RUN_result_null;
        NotifyStateChanged();
    }
    // Forgets an expired wait for the folder lock, so the waiting time is counted from the
    // beginning again.
    if (bRestartLockWait) {
        m_bFolderLockWaitExpired = false;
        m_tFolderLockWaitStart = 0;
    }
    NerMainLog().Printf(u"%s\n",
                        CLocalizedString::LookupFormat2(Str_Status_JobScheduled, m_options.Name, sReason));
}

bool CSyncJobFromList::SetProgress(CbJobProgress* pSink) {
    return CSyncJob::SetProgress(pSink);
}

// ---- queries over the job list -----------------------------------------------------------------

void KrFindJobsUsingAccount(const CKorvelanSettings& settings, const CStringA& sAcctKeyA,
                            CNerList<CStringW>& names) {
    // The cast only reaches the list's non-const access members; nothing is changed.
    auto& list = const_cast<CKorvelanSettings&>(settings);
    for (int32_t i = 0; i < list.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = list.GetJobAt(i);
        for (const KrFolderCoords* side : {&pJob->m_options.Side1, &pJob->m_options.Side2}) {
            // Checked per side, so a job that uses the account on both sides is listed twice.
            if (side->m_sAcctKeyA.CompareNoCase(sAcctKeyA.GetString()) == 0)
                names.AddTail(pJob->m_options.Name);
        }
    }
}

// A side matches when it has the bookmark's account key and its account URL begins the bookmark's
// URL.
void KrFindJobsUsingBookmark(const CKorvelanSettings& settings, const KrFolderCoords& bookmark,
                             CNerList<CStringW>& names) {
    auto& list = const_cast<CKorvelanSettings&>(settings);
    const CStringW& url = bookmark.m_Eff_Conn.m_sUrl;
    for (int32_t i = 0; i < list.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = list.GetJobAt(i);
        for (const KrFolderCoords* side : {&pJob->m_options.Side1, &pJob->m_options.Side2}) {
            // For account URL "AB/" and bookmark URL "ab/docs", n is 3 and the first 3 characters
            // match without regard to case. An empty account URL gives 0 and matches every
            // bookmark of that key.
            const int n = side->m_sAcctUrl.GetLength();
            if (side->m_sAcctKeyA == bookmark.m_sAcctKeyA && url.GetLength() >= n &&
                url.Left(n).CompareNoCase(side->m_sAcctUrl.GetString()) == 0)
                names.AddTail(pJob->m_options.Name);
        }
    }
}

// The separator goes before each name, so A and B with a comma give ",'A','B'". An empty list
// gives an empty text.
CStringW KrJobNamesText(const CNerList<CStringW>& names, char16_t separator) {
    CStringW s;
    int count = 0;
    for (POSITION pos = names.GetHeadPosition(); pos != nullptr;) {
        s += separator;
        s += u"'" + names.GetNext(pos) + u"'";
        // At most six names are written, which keeps a message short however many jobs match.
        if (++count == 6) {
            s += separator;
            s += u"...(etc)...";
            break;
        }
    }
    return s;
}

} // namespace NER
