// CSyncJobFromList: a job as the job list holds it. The engine's job (options, sides, the sync
// tree and the state of its current run) extended by what the programs need to run it on its
// own and to show it: its run state and result, a queued run request with its reason, its
// worker thread, its slot in the shared run-state table, the view connected to it, its job log
// names and last run time. Every job of CKorvelanSettings is one; the window programs, the
// runners and the command-line program all work on these objects.
//
// Run states go 0 (not analysed) and 1 (a run is queued) to 2..10 while and after a run
// (KrRunState); a run ends with a final state and result (SetRunOutcome) and an outcome code
// (KrRunOutcome), which the programs turn into the job's state and their exit codes. A run
// request only changes an idle job's state; on a busy job it is recorded for the dispatcher.
// Every change of the state through these operations is announced to the owning list's
// listeners (OnJobStateChanged), synchronously.
//
// Threads: the job list's thread (the UI thread, a runner's main loop) owns the job: it queues
// requests, starts the worker and changes the state. The worker thread runs the run; the
// members it shares with other threads (the run state and result, the worker flag, the request
// kinds, the outcome) are atomic or written only before the worker starts and read after it
// ended. RequestStop may be called from any thread; it takes the job lock ("JobProgressLock")
// for its log line and its walk over the sync workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/system/ner-thread.h"
#include "platform/waketimer.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/file-monitor.h"
#include "synclib/jobs/job-server-report.h"
#include "synclib/jobs/special-ops.h"

namespace NER {

class CKorvelanSettings;
class IJobStorageListener;

enum KrRunState : int32_t {
    RUN_state_not_analyzed = 0,
    RUN_state_requested = 1,
    RUN_state_analyze_running = 2,
    RUN_state_analyze_paused = 3,
    RUN_state_analyze_done = 4,
    RUN_state_sync_running = 5,
    RUN_state_sync_paused = 6,
    RUN_state_sync_done = 7,
    RUN_state_spop_running = 8,
    RUN_state_spop_paused = 9,
    RUN_state_spop_done = 10,
};

// An analysis or synchronisation under way, paused or not (special operations not counted: they
// are not stopped or waited for as runs are).
constexpr bool KrIsRunOrPauseState(int32_t state) {
    return state == RUN_state_analyze_running || state == RUN_state_analyze_paused ||
           state == RUN_state_sync_running || state == RUN_state_sync_paused;
}
// Any of the three paused states.
constexpr bool KrIsPausedState(int32_t state) {
    return state == RUN_state_analyze_paused || state == RUN_state_sync_paused ||
           state == RUN_state_spop_paused;
}

enum KrRunResult : int32_t {
    RUN_result_null = 0,
    RUN_result_ok = 1,
    RUN_result_conflicts_or_errors = 2,
    RUN_result_failed = 3,
    RUN_result_stopped = 4,
};

// The outcome of the last run; the window program ends with it under "/exit".
enum KrRunOutcome : int32_t {
    KR_OUTCOME_OK = 0,
    KR_OUTCOME_ANALYZE_STOPPED = 1,
    KR_OUTCOME_ANALYZE_FAILED = 2,
    KR_OUTCOME_ANALYZE_ERRORS = 3,
    KR_OUTCOME_ANALYZE_CONFLICTS = 4,
    KR_OUTCOME_SYNC_STOPPED = 11,
    KR_OUTCOME_SYNC_FAILED = 12,
    KR_OUTCOME_SYNC_ERRORS = 13,
    KR_OUTCOME_SYNC_CONFLICTS = 14,
    KR_OUTCOME_SPOP_STOPPED = 21,
    KR_OUTCOME_SPOP_FAILED = 22,
    KR_OUTCOME_SPOP_ERRORS = 23,
};

// How the worker runs the job.
enum KrJobRunMode : int32_t {
    KR_RUNMODE_NONE = 0,
    KR_RUNMODE_REGULAR = 1,        // analyse, sync or both
    KR_RUNMODE_ON_FILE_CHANGE = 2, // the incremental run of the file monitors
    KR_RUNMODE_SPECIAL_OPS = 3,
};

// The kind of a queued run; also the current-run kind of the run under way (0: none, or a
// run the user started).
enum KrRunRequestKind : int32_t {
    KR_REQUEST_NONE = 0,
    KR_REQUEST_ANALYZE = 1,
    KR_REQUEST_ANALYZE_SYNC = 2,
    KR_REQUEST_CONTINUE_SYNC = 3, // the sync after a wait for the user
};

constexpr int32_t SpOp_None = 0;

class CSyncJobFromList : public CSyncJob {
public:
    // A job being built.
    CSyncJobFromList();
    // A job entering the list or cloned: the other job's options, name and sides, nothing of
    // its run.
    explicit CSyncJobFromList(const CSyncJob& job);
    CSyncJobFromList(const CSyncJobFromList& job) : CSyncJobFromList(static_cast<const CSyncJob&>(job)) {}
    // A new definition of the job (the job server's): the options, and the run members reset,
    // except the run error text and the run reason, which stay.
    CSyncJobFromList& operator=(const CSyncJobFromList& other);
    // Stops and waits for the job's worker thread when it still runs, then cleans up.
    ~CSyncJobFromList() override;

    void Cleanup() override;
    void SetName(const CStringW& sName) override;
    // Also drops the changes the monitors handed over: the next on-file-change run analyses in
    // full.
    bool ResetSyncTree() override;

    // ---- run state ---------------------------------------------------------------------------
    int32_t GetRunState() const { return m_run_state.load(); }
    int32_t GetRunResult() const { return m_nRunResult.load(); }
    // The short status text of the job for a state (the views pass GetRunState()).
    CStringW GetRunStateText(int32_t state) const;
    // The worker thread runs, or the state is analyse or sync running or paused.
    bool IsBusy() const;
    // Records the end of a run: the final state and result.
    void SetRunOutcome(int32_t finalState, int32_t finalResult);
    int32_t GetFinalState() const { return m_nFinalState.load(); }
    int32_t GetFinalResult() const { return m_nFinalResult.load(); }

    // Asks a running job to stop; the second request of one run is a hard stop. Ignored while
    // the job is idle.
    void RequestStop(const CStringW& sWho);

    // ---- run requests ------------------------------------------------------------------------
    void SetRunRequest(int32_t kind);
    void SetSpecialOpsRequest(int32_t op);
    // What every trigger calls: queues the run and logs "-- <job>: Scheduled to run by <reason>".
    void RequestRun(int32_t runMode, int32_t kind, const CStringW& sReason, bool bRestartLockWait,
                    int32_t makeCurrentOnStart);
    void RequestSpecialOps(int32_t runMode, int32_t op, const CStringW& sReason, bool bRestartLockWait,
                           int32_t makeCurrentOnStart);

    // The engine's sink.
    bool SetProgress(CbJobProgress* pSink);

    // ---- the worker (job-worker.cpp) ----------------------------------------------------------
    // Starts KrJobWorkerThreadProc on the job's thread object at the Windows priority
    // (THREAD_PRIORITY_*, see NerThread::Start); refused while it runs.
    bool StartWorkerThread(CStringW& sErr, int nPriority = THREAD_PRIORITY_NORMAL);
    // True when no worker runs or it ended within the time.
    bool WaitWorkerThread(DWORD dwMilliseconds);
    bool IsWorkerRunning() const { return m_bWorkerRunning.load(); }
    // The gate and the run, on the worker thread.
    void RunInThread();
    // The run itself, without the gate.
    void RunJob();
    // The console program's synchronous run on the calling thread.
    void RunNoGui();

    // ---- special operations (special-ops.cpp) ---------------------------------------------------
    // The operation m_eDoSpecialOps over the run's two side file systems (the context's, 0 left,
    // 1 right), which it connects and at the end closes.
    bool DoSpecialOps(CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr);
    // Code 1 for one side; the side's in-sync stamps; codes 3 to 5 for one side.
    void DeleteStateFiles(int side, CNerArray<KrFileSysPtr>& fs);
    void DeleteStampFiles(int side, CNerArray<KrFileSysPtr>& fs);
    void DeleteStateFolder(int side, CNerArray<KrFileSysPtr>& fs);
    // Codes 7 to 9: the selected items on the sides asked for. bClose is cleared when a recycled
    // database could not be saved: the operation then ends without its closing steps.
    bool DeleteSelectedItems(int32_t code, CNerArray<KrFileSysPtr>& fs, bool& bClose, DWORD& eErr,
                             CStringW& sErr);

    // ---- the file monitors (file-monitor.cpp) and the on-file-change run (on-file-change.cpp) ---
    // Starts both sides' monitors: code 6 "no monitoring" without a monitoring trigger,
    // "profile folder may not be empty", "already started" while a monitor thread exists.
    bool StartFileMonitoring(DWORD& eErr, CStringW& sErr);
    bool TurnOnFileMonitor(int side, DWORD& eErr, CStringW& sErr);
    // Asks both monitors to stop; with bWait also waits for their threads (never call it so on
    // a monitor's own thread).
    void StopFileMonitoring(const CStringW& sReason, bool bWait);
    void StopFileMonitor(int side, const CStringW& sReason, bool bWait);
    void WaitFileMonitorsStopped();
    bool IsFileMonitorRunning() const;
    // On a monitor thread: the side's new changes, filtered, into its detected list.
    bool CollectMonitoredChanges(int side, const CJobFilters& filters, int32_t& nCount, DWORD& eErr,
                                 CStringW& sErr);
    // Moves both detected lists into the to-analyse lists; true when a change moved.
    bool TakeDetectedChanges();

    // ---- applying the collected changes to the tree (apply-changes.cpp) -------------------------
    // The incremental analysis of one side: every change of the side's to-analyse list applied
    // to the tree in order (ApplyChangedItem); the list ends empty, except after a stop, which
    // leaves the changes not yet taken in it.
    bool IncrementalAnalyzeItems(int side, CSyncMainWorker& ctx, const CJobFilters& filters, KrFileSys* pFS,
                                 KrSyncTreeNode* root, DWORD& eErr, CStringW& sErr) override;
    // One change: the nodes on its path brought up to date on the side (missing folders added,
    // the item's new information, its absence or an error item recorded), and a folder that is
    // new on the side scanned with everything below it. Nothing else of the side is read.
    bool ApplyChangedItem(const KrFsChange& change, int side, CSyncMainWorker& ctx,
                          const CJobFilters& filters, KrSyncTreeNode* root, DWORD& eErr, CStringW& sErr);
    // Before a full scan of a side: the scan covers the changes waiting to be analysed.
    bool OnSideFullScan(int side, DWORD& eErr, CStringW& sErr) override;
    // The job's filters, with the program's global filter, applied again to the tree as it is
    // (after the analyse view added rules): newly excluded items and everything below them
    // become NO_COPY. On the thread that owns the tree between runs.
    void ReapplyFilters();
    // The run of mode 2 on the worker thread.
    bool ChangeAnalyzeSyncWorker(const CJobFilters& global, DWORD& eErr, CStringW& sErr);

    // ---- job-list maintenance (job-maintenance.cpp) --------------------------------------------
    // Any side of this job and any side of the other name a common folder (the same folder or
    // one inside the other); with this job itself, its two sides.
    bool HasCommonFolder(const CSyncJobFromList* pOther) const;
    // The dispatcher of queued runs over the job list; pfnStart starts one job's run and says
    // whether it did.
    static void StartRequestedJobs(CKorvelanSettings& settings, CSyncJobFromList* pFinished,
                                   const std::function<bool(CSyncJobFromList*)>& pfnStart,
                                   bool& bNoneStarted);
    // The last run time kept in the user's registry (LastRunTime32 of the job's key).
    void LoadLastRunTime(bool bForce);
    void SaveLastRunTime();

    // ---- job logs (job-describe.cpp) ---------------------------------------------------------
    // Names this run's job log "YYYY-MMDD-hhmmss-<host>[-Runner]-<job><kind>.log" and points
    // both side logs at it; with bKeepCurrentName an existing name is used again.
    void MakeJobLogName(const CStringW& sKind, bool bUnderRunner, bool bKeepCurrentName);
    // Points the side's job log at the side's mirror folder (made owner-only when missing) and
    // keeps the folder; false with "Cannot compute mirror folder: " or "Cannot create mirror
    // folder: " and the reason.
    bool PrepareSideLogFolder(int side, DWORD& eErr, CStringW& sErr);
    // Both side logs get an empty file name, which closes their files.
    void CloseJobLogs();
    CStringW GetJobLogName() const;

    // ---- members -----------------------------------------------------------------------------
    // The list that owns the job (null for a job not in a list): its listeners hear the job's
    // state changes, and its jobs are this job's neighbours.
    CKorvelanSettings* m_pOwner = nullptr;
    int32_t m_nListIndex = -1;
    std::atomic<int32_t> m_nRunStateSlot{-1};
    // The job's analyse and sync view while it is connected to the list's signal, and the view
    // that its constructor made, waiting to be connected.
    IJobStorageListener* m_pConnectedView = nullptr;
    IJobStorageListener* m_pViewToConnect = nullptr;
    NerThread m_workerThread;
    std::atomic<bool> m_bRunSucceeded{false};
    std::atomic<bool> m_bPauseRequested{false};
    std::atomic<int32_t> m_nRunOutcome{0};
    std::atomic<DWORD> m_eRunError{0};
    CStringW m_sRunError; // written by the worker, read after it ended
    std::atomic<int32_t> m_run_state{RUN_state_not_analyzed};
    // The change tree's view mode (0 All to 24), whose counts m_views keeps.
    std::atomic<int32_t> nViewMode{0};
    std::atomic<int32_t> m_nFinalState{0};
    std::atomic<int32_t> m_nPrevRunState{0};
    std::atomic<int32_t> m_nRunResult{RUN_result_null};
    std::atomic<int32_t> m_nFinalResult{0};
    std::atomic<int32_t> m_nRunRequest{KR_REQUEST_NONE};
    CStringW m_sRunReason;
    int32_t m_nMakeCurrentOnStart = 0;
    int64_t m_tFolderLockWaitStart = 0;
    bool m_bFolderLockWaitExpired = false;
    int32_t m_nLastFolderLockRetryMinute = 0;
    std::atomic<bool> m_bFullAnalyzeNeeded{false};
    std::atomic<int32_t> m_nJobRunMode{KR_RUNMODE_NONE};
    std::atomic<int32_t> m_eDoSpecialOps{SpOp_None};
    // The current-run kind: 0 while no requested run is under way, else the kind of the
    // request that was started (the starter moves the request here).
    // The reason of the run under way is the engine's started-by text (m_sStartedBy).
    std::atomic<int32_t> m_nCurRunKind{KR_REQUEST_NONE};
    // The automatic-run-requested flag: a run was queued (RequestRun), a run connected both
    // sides, or the job's options were edited or imported; while it is set the start trigger
    // stays quiet. Only a new job and a new definition of the job clear it.
    std::atomic<bool> m_bAutoRunRequested{false};
    // The has-run flag: this job's last run was held back and may be retried, because a job
    // sharing a folder ran (the common-folder refusal) or because the automatic run stopped to
    // wait for the user. Cleared when a run starts. (The engine keeps its own hold-auto flag,
    // m_bHoldAuto, for its pass.)
    std::atomic<bool> m_bHasRun{false};
    // "/override-locks": an analysis deletes the lock files other runs left on the folders.
    std::atomic<bool> m_bOverrideLocks{false};
    std::atomic<bool> m_bLastRunSynced{false};
    std::atomic<bool> m_bBeingDeleted{false};
    std::atomic<bool> m_bStopFileMonitoring{false};
    std::atomic<bool> m_bMonitoringDegraded{false};
    std::atomic<int64_t> m_tLastRunTime{0};
    std::atomic<int64_t> m_tRunStart{0};
    std::atomic<int64_t> m_tRunEnd{0};
    // The automatic-run decision's own (auto-runs.cpp), on the job list's thread: the start of
    // the wait for the user, the minute (seconds since 1970 / 60) in which the schedule last
    // fired and the time of that tick, the minute of the last search for the schedule's due
    // time, and the wake-up timer with the time it is set for.
    int64_t m_tUserWaitStart = 0;
    // The analyse view's choice for codes 7 to 10, in its order, copied from the tree before the
    // operation starts: the worker never reads the tree, which the view may drop meanwhile. The
    // worker marks what it deleted; the view reads that once the operation has ended.
    std::vector<KrChosenItem> m_chosenItems;
    int64_t m_nScheduleMinute = 0;
    int64_t m_tScheduleFired = 0;
    int64_t m_nScheduleSearchMinute = -1;
    CNerWakeTimer m_wakeTimer;
    int64_t m_tWakeUpTime = 0;
    // The monitors of the two sides and what they found; the folder events are consumed by the
    // automatic-run decision, which also keeps the delay after file changes in the two times.
    CFileSysMonitor m_FSmonitors[2];
    CNerCriticalSection m_FSmonitorsLock;
    KrFsChangeList m_lFileMonChangesAccumulated[2];
    KrFsChangeList m_lFileMonChangesToAnalyze[2];
    std::atomic<DWORD> m_dwFileMonitorThreadId{0};
    std::atomic<bool> m_bFolderConnectEvent{false};
    std::atomic<bool> m_bFolderDisconnectEvent{false};
    std::atomic<bool> m_bRetryConnectSoon{false};
    int64_t m_tChangeDelayStart = 0;
    int64_t m_tFirstChange = 0;
    // The file name of the last run's job log as the shared table told it (another program's
    // run) or as this program's run named it.
    CStringW m_sLastJobLogName;
    // The job server's (job-server-client.h): the job's id there, the id of the run it follows,
    // whether a job line of the server made the job, and the seen mark of the last answer. On the
    // job list's thread, the run id also on the job's worker thread while it reports.
    CStringA m_sJobServerId;
    CStringA m_sJobServerRunId;
    bool m_bFromJobServer = false;
    bool m_bJobServerSeen = false;
    // The reporter of the job's runs to the job server.
    KrRunnerSubmitter m_jobServerSubmitter;

private:
    // The rest of a run or special-operation request, once its kind is set.
    void QueueRequest(int32_t runMode, const CStringW& sReason, bool bRestartLockWait,
                      int32_t makeCurrentOnStart);

    friend unsigned KrJobWorkerThreadProc(void* pJob);

    void ResetListMembers();
    // Raises OnJobStateChanged on the owning list's listeners.
    void NotifyStateChanged();

    std::atomic<bool> m_bWorkerRunning{false};
    CStringW m_sJobLogName; // under the job lock
};

// The thread procedure of a job's worker (its argument the job); 0, or -1 without a job.
unsigned KrJobWorkerThreadProc(void* pJob);

// The names of the jobs of the list whose left or right side uses the account (its key compared
// without regard to case); a job using it on both sides is named twice.
void KrFindJobsUsingAccount(const CKorvelanSettings& settings, const CStringA& sAcctKeyA,
                            CNerList<CStringW>& names);
// The same for a folder bookmark: a side of the bookmark's account whose account URL begins the
// bookmark's URL (without regard to case).
void KrFindJobsUsingBookmark(const CKorvelanSettings& settings, const KrFolderCoords& bookmark,
                             CNerList<CStringW>& names);
// For each name: the separator and the name in single quotes; after the sixth name the
// separator and "...(etc)..." and no more names.
CStringW KrJobNamesText(const CNerList<CStringW>& names, char16_t separator);

} // namespace NER

using NER::CSyncJobFromList;
using NER::KrFindJobsUsingAccount;
using NER::KrFindJobsUsingBookmark;
using NER::KrIsPausedState;
using NER::KrIsRunOrPauseState;
using NER::KrJobNamesText;
using NER::KrJobWorkerThreadProc;
using NER::SpOp_None;
using enum NER::KrRunState;
using enum NER::KrRunResult;
using enum NER::KrRunOutcome;
using enum NER::KrJobRunMode;
using enum NER::KrRunRequestKind;
