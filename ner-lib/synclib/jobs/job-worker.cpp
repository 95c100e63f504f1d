// The job worker: the thread procedure of a job's run, its gate (automatic runs suspended,
// shutting down, sleeping), and the run itself: the running-job counter, the job logs in the
// side mirror folders, the engine, the shared run state and the outcome.
#include <memory>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/AccountStoreLock.h"
#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/krtp/KrManageClient.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-mutex.h"
#include "portable/system/ner-path.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/shared-run-state.h"

namespace NER {

namespace {

constexpr const char* kSource = "KrJobWorker";
// The counter's mutex is held only for one read and write; a holder that keeps it longer is
// stuck, and the run goes on without counting rather than wait for it.
constexpr DWORD kCounterLockWaitMs = 30000;

// Adds one to (or takes one from) the running-job counter under its mutex. The run holds its
// counter object from the one change to the other: a shared block lives only while a process
// holds it, so the count stays while any job runs, whoever else holds it.
bool ChangeRunningJobCount(KrSharedCounter& counter, bool bIncrement, DWORD& eErr, CStringW& sErr) {
    CNerMutex mutex(KrRunJobCountMutexName(), true);
    if (!mutex.HasHandle() || !mutex.Lock(kCounterLockWaitMs)) {
        eErr = 6;
        sErr = u"Cannot take the running-job counter's lock " + KrRunJobCountMutexName();
        return false;
    }
    int32_t nNew = -1;
    const bool ok = bIncrement ? counter.Increment(nNew, eErr, sErr) : counter.Decrement(nNew, eErr, sErr);
    mutex.Unlock();
    return ok;
}

// After a successful run that asks for it: the local kr-server is asked to power the computer
// off, with the local server account. From now on no job starts ("Stopped by Shutting Down").
void RequestShutdownAfterRun(const CStringW& sJob) {
    NerMainLog().Printf(u"Job '%s': Requesting Shutdown\n", sJob);
    g_bShuttingDown.store(true);
    KrConnectInfo account;
    DWORD eErr = 0;
    CStringW sErr;
    if (g_sBookmarksFolder_Machine.IsEmpty())
        sErr = u"the machine bookmarks folder is not set";
    if (!sErr.IsEmpty() || !KrLoadLocalAccount(account, eErr, sErr)) {
        NerMainLog().Printf(u"Cannot get Local Credentials for ManageAPI: %s\n", sErr);
    } else {
        KrManageClient client;
        if (!client.Connect(account.m_sUserID, account.GetPasswordPlain(), eErr, sErr) ||
            !client.ShutdownComputer(eErr, sErr))
            NerMainLog().Printf(u"Job '%s': Cannot Shutdown: %s\n", sJob, sErr);
    }
    NerMainLog().Printf(u"Job '%s': Shutdown Requested OK\n", sJob);
}

} // namespace

bool CSyncJobFromList::StartWorkerThread(CStringW& sErr, int nPriority) {
    if (m_bWorkerRunning.load()) {
        sErr = u"thread has started already";
        return false;
    }
    // A thread that has left the run may still be on its way out.
    m_workerThread.Wait(INFINITE);
    m_bWorkerRunning = true;
    if (!m_workerThread.Start(&KrJobWorkerThreadProc, this, nPriority, sErr)) {
        m_bWorkerRunning = false;
        return false;
    }
    return true;
}

bool CSyncJobFromList::WaitWorkerThread(DWORD dwMilliseconds) {
    return m_workerThread.Wait(dwMilliseconds);
}

unsigned KrJobWorkerThreadProc(void* pArg) {
    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, false);
    auto* pJob = static_cast<CSyncJobFromList*>(pArg);
    if (pJob == nullptr) {
        NerAssertReport(kSource, 30, 0, u"pSelfPtr", 1);
        NerThreadCrashGuardLeave(guard);
        return static_cast<unsigned>(-1);
    }
    pJob->RunInThread();
    NerThreadCrashGuardLeave(guard);
    // The last touch of the job: from here on its owner may destroy it.
    pJob->m_bWorkerRunning = false;
    return 0;
}

void CSyncJobFromList::RunInThread() {
    const int32_t kind = m_nCurRunKind.load();
    const bool bAutomatic = kind != KR_REQUEST_NONE;
    const bool bLogoffRun = m_options.OnLogoutAction != 0 && bAutomatic;
    const char16_t* refusal = nullptr;
    if (g_bAutoSuspended.load() && kind != KR_REQUEST_NONE && kind != KR_REQUEST_CONTINUE_SYNC)
        refusal = u"Do not run job when Auto is suspended";
    else if (g_bShuttingDown.load() && !bLogoffRun)
        refusal = u"Do not to run jobs when Shutting Down";
    else if (g_bSleeping.load() && !g_bShuttingDown.load())
        refusal = u"Do not run job when Sleeping";
    CbJobProgress* sink = GetProgress();
    if (refusal == nullptr) {
        sink->OnJobStarted();
        RunJob();
        sink->OnJobThreadFinished();
        return;
    }
    m_sRunError = refusal;
    m_bRunSucceeded = false;
    NerMainLog().Printf(u"Job '%s': %s\n", m_options.Name, m_sRunError);
    const int32_t state = m_run_state.load();
    const int32_t finalState = m_bLastRunSynced.load() || state == RUN_state_sync_running
                                   ? RUN_state_sync_done
                               : state == RUN_state_spop_running ? RUN_state_spop_done
                                                                 : RUN_state_analyze_done;
    SetRunOutcome(finalState, RUN_result_failed);
    sink->OnJobThreadFinished();
}

void CSyncJobFromList::RunNoGui() {
    const int32_t running = m_bAnalyze.load() ? RUN_state_analyze_running : RUN_state_sync_running;
    auto setState = [this](int32_t state, int32_t result) {
        if (m_pOwner != nullptr) {
            m_pOwner->SetJobRunState(this, state, result);
        } else {
            m_nPrevRunState = m_run_state.load();
            m_run_state = state;
            m_nRunResult = result;
        }
    };
    setState(running, RUN_result_null);
    RunJob();
    setState(m_nFinalState.load(), m_nFinalResult.load());
}

void CSyncJobFromList::RunJob() {
    DWORD eCount = 0;
    CStringW sCount;
    KrSharedCounter counter(KrRunJobCountName());
    const bool bCounted = ChangeRunningJobCount(counter, true, eCount, sCount);
    if (!bCounted) {
        m_eRunError = eCount;
        m_sRunError = sCount;
    }

    CSyncMainWorker run;
    run.Attach(this);
    {
        CNerLockGuard hold(&GetJobLock());
        m_pRunContext = &run;
    }
    m_bPassStarted = false;
    m_nSyncedOK = 0;
    // A sync of an earlier analysis keeps that analysis's counts: the conflicts and errors it
    // found stay undone by the sync, so the run is not clean and stamps no side as in sync.
    if (m_bAnalyze.load()) {
        m_nTotalChanges = 0;
        m_nErrors = 0;
        m_nConflicts = 0;
    }
    m_bLocksTaken = false;
    m_nStopClicks = 0;
    m_bHasRun = false;
    m_tRunStart = KrJobsNow();
    m_tRunEnd = 0;

    bool ok = false;
    for (int side = 0; side < 2; ++side) {
        DWORD eErr = 0;
        CStringW sErr;
        ok = PrepareSideLogFolder(side, eErr, sErr);
        if (!ok) {
            m_eRunError = eErr;
            m_sRunError = sErr;
        }
    }
    m_bRunSucceeded = ok;

    if (ok) {
        MakeJobLogName(CStringW(), g_bUnattendedRunner.load(), m_bSync.load() && !m_bAnalyze.load());
        if (g_bUnattendedRunner.load() && m_bUnderRunner.load()) {
            CStringW sLog, sName;
            m_sides[0].m_log.GetFilePath(sLog);
            NerGetFileName(sName, sLog);
            CNerLockGuard hold(&GetJobLock());
            m_sLastJobLogName = sName;
        }
        DWORD eErr = 0;
        CStringW sErr;
        bool bWorked = false;
        if (g_bShuttingDown.load() && !(m_options.OnLogoutAction != 0 && m_nCurRunKind.load() != 0)) {
            eErr = 13;
            sErr = u"Stopped by Shutting Down";
        } else {
            switch (m_nJobRunMode.load()) {
            case KR_RUNMODE_REGULAR: {
                // A sync that follows its analysis unseen runs in mode 2: the automatic conflict
                // rules and the change limit of an automatic sync apply to it.
                m_nRunMode = m_bAnalyze.load() && m_bSync.load() ? 2 : 0;
                const CJobFilters global =
                    m_pOwner != nullptr ? m_pOwner->m_ProgOptions.m_GlobFilter : CJobFilters();
                bWorked = KrRunWorker_Regular(this, global, eErr, sErr);
                break;
            }
            case KR_RUNMODE_SPECIAL_OPS:
                if (m_eDoSpecialOps.load() == SpOp_None)
                    NerAssertReport(kSource, 150, 0, u"pJob->m_eDoSpecialOps != SpOp_None", 1);
                bWorked = DoSpecialOps(run, eErr, sErr);
                break;
            case KR_RUNMODE_ON_FILE_CHANGE: {
                m_bCompareAllUsingCheckSumsCmd = false;
                m_bCompareBodies = false;
                const CJobFilters global =
                    m_pOwner != nullptr ? m_pOwner->m_ProgOptions.m_GlobFilter : CJobFilters();
                bWorked = ChangeAnalyzeSyncWorker(global, eErr, sErr);
                break;
            }
            default:
                NerAssertReport(kSource, 160, 0, u"false", 1);
                eErr = 6;
                sErr.Format(u"bad run mode %d", m_nJobRunMode.load());
                break;
            }
        }
        m_bRunSucceeded = bWorked;
        m_eRunError = eErr;
        m_sRunError = sErr;
        // A run that connected both sides counts as an automatic run asked for: the start
        // trigger does not run the job again.
        if (m_bRanOnce.load())
            m_bAutoRunRequested = true;
        // A wait for the user that this run began counts its 30 seconds from the automatic-run
        // decision's next look, not from the end of an earlier wait.
        if (m_bWaitingForResolution.load())
            m_tUserWaitStart = 0;
        CNerLockGuard hold(&GetJobLock());
        GetProgress()->OnItemChanged(nullptr, true);
    }

    if (m_bPassStarted.load())
        SaveLastRunTime();

    {
        // Bounded: a program that holds the storage lock for ever does not hold the run; the
        // table is then written without it.
        KrAccountStoreFileLock storage;
        DWORD eErr = 0;
        CStringW sErr;
        if (!storage.Take(KrAccountsStorePathForProfile(g_sProfileFolder), eErr, sErr))
            NerMainLog().Printf(u"Job '%s': %s\n", m_options.Name, sErr);
        KrPublishRunState(this, false, true);
    }

    const bool bSucceeded = m_bRunSucceeded.load();
    const bool bWithSync = m_bSync.load();
    const bool bSpecial = m_nJobRunMode.load() == KR_RUNMODE_SPECIAL_OPS;
    const bool bStopped = m_eRunError.load() == 13;
    const uint32_t errors = m_nErrors.load();
    const uint32_t conflicts = m_nConflicts.load();
    int32_t state = 0, result = 0, outcome = 0;
    if (bSucceeded) {
        state = !bWithSync ? RUN_state_analyze_done : bSpecial ? RUN_state_spop_done : RUN_state_sync_done;
        const bool bConflictsCount = !(bWithSync && bSpecial);
        if (errors > 0) {
            result = RUN_result_conflicts_or_errors;
            outcome = !bWithSync ? KR_OUTCOME_ANALYZE_ERRORS
                      : bSpecial ? KR_OUTCOME_SPOP_ERRORS
                                 : KR_OUTCOME_SYNC_ERRORS;
        } else if (bConflictsCount && conflicts > 0) {
            result = RUN_result_conflicts_or_errors;
            outcome = !bWithSync ? KR_OUTCOME_ANALYZE_CONFLICTS : KR_OUTCOME_SYNC_CONFLICTS;
        } else {
            result = RUN_result_ok;
            outcome = KR_OUTCOME_OK;
        }
    } else {
        state = !bWithSync ? RUN_state_analyze_done : bSpecial ? RUN_state_spop_done : RUN_state_sync_done;
        result = bStopped ? RUN_result_stopped : RUN_result_failed;
        if (!bWithSync)
            outcome = bStopped ? KR_OUTCOME_ANALYZE_STOPPED : KR_OUTCOME_ANALYZE_FAILED;
        else if (bSpecial)
            outcome = bStopped ? KR_OUTCOME_SPOP_STOPPED : KR_OUTCOME_SPOP_FAILED;
        else
            outcome = bStopped ? KR_OUTCOME_SYNC_STOPPED : KR_OUTCOME_SYNC_FAILED;
        if (bStopped) {
            KrJobsAddTexts();
            SetProgressPercent(0,
                               CLocalizedString::LookupString(bWithSync ? Str_Status_SyncStopped
                                                                        : Str_Status_AnalyzeStopped),
                               false);
        }
    }
    SetRunOutcome(state, result);
    m_nRunOutcome = outcome;
    m_bLastRunSynced = bWithSync;
    m_tRunEnd = KrJobsNow();

    if (m_options.ShutdownAfterRun && bWithSync && bSucceeded)
        RequestShutdownAfterRun(m_options.Name);

    {
        CNerLockGuard hold(&GetJobLock());
        m_pRunContext = nullptr;
    }
    if (bCounted) {
        DWORD eErr = 0;
        CStringW sErr;
        ChangeRunningJobCount(counter, false, eErr, sErr);
    }
}

} // namespace NER
