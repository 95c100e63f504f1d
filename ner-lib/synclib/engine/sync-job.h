// CSyncJob: one job together with the engine state of its current run (what the run learned of
// each side, the sync tree, the counters and flags, the locks and the progress sink), and the
// run driver KrRunWorker_Regular, the body of the job's worker thread: it connects both sides,
// adjusts the options to what the file systems can do, runs the analyse pass, then waits for the
// user or runs the sync pass, and ends the run. Also here: the run's context CSyncMainWorker
// (the two main file systems and the context's own sink), the side connection, the mirror
// folders, the nesting test, and the engine's program-wide options.
//
// The passes call the steps that other parts of the engine carry out (scan, comparison,
// decision, execution, state, locks, the run actions) through the table KrSyncPassHooks, which
// those parts fill; a table entry left at its default does nothing and succeeds.
//
// Threads: a run (KrRunWorker_Regular and both passes) runs on the job's worker thread, which
// alone changes the run members and the tree, except what the sync workers change under the job
// lock. Flags and counters that other threads read (the window program, the job list, the
// workers) are atomic. The job lock ("JobProgressLock") serialises every call into the progress
// sink, the counters the workers change and the worker pool; the connect lock serialises the
// connection of the sides; the folder-making lock guards folders made during a run. All are
// re-entrant. Stop requests come from other threads through the sink. The window program reads
// the tree only after the run's end has been announced.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "portable/net/ner-smtp-server.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "platform/types.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/job-options.h"
#include "synclib/engine/progress.h"
#include "synclib/engine/saved-items-db.h"
#include "synclib/engine/state-records.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;
class CSyncMainWorker;
class KrCommitQueue;
class KrConveyors;
class KrScanReadAhead;

// ---- program-wide options and flags of the engine --------------------------------------------

// The engine's copy of the program options it reads, set by the job list at start-up and when
// the options change, before runs start.
struct KrSyncLibOptions {
    bool m_bGroupSimilarLogLines = true;
    bool m_bUseSmtpToEmail = false;
    CNerSmtpServer m_SmtpServer; // the mail server of the run actions' mails
    CStringW m_sProfileFolder;   // the root of the mirror folders
    int32_t m_nRetainLogsDays = 7;
    int32_t m_nSaveMonths_OldGens = 12; // 0 keeps all
    bool m_bWarn_TimeOutOfRange = false;
    CStringW m_sCompareProgram;
    // A host name whose servers do not speak FTP and WebDAV correctly: a side on it gets a
    // warning in the job log. Empty: no warning.
    CStringW m_sBrokenServiceHost;
};
extern KrSyncLibOptions g_SyncLibOptions;

// The run-permission callback the job list installs: asked before an analysis (will change
// files when a sync follows) and before a sync; false refuses the run with its text.
using KrCanRunJobFn = bool (*)(CSyncJob* pJob, bool bWillChangeFiles, CStringW& sErr);
extern std::atomic<KrCanRunJobFn> g_pfnCanRunJob;

// Set when the computer shuts down, the user logs off or a forced stop is asked: no pre-analyse
// action runs then.
extern std::atomic<bool> g_bShuttingDown;
// The program runs without a user (runner, command line): a run never waits for the user.
extern std::atomic<bool> g_bUnattendedMode;
// The command line asked for the change list of each analysis in the log ("/list-changes").
extern std::atomic<bool> g_bListChanges;
// The program runs in an interactive session: it has a terminal, or a display (DISPLAY or
// WAYLAND_DISPLAY). Outside one the file systems are told the login name of the user.
bool KrIsInteractiveSession();
// Tests fix the answer: 0 no, 1 yes, -1 decide from the process again.
void KrSetInteractiveSessionForTesting(int nInteractive);

// The version text the analysis logs (at most 30 characters).
extern const char* g_szKrVersionText;

// ---- the hooks of the passes -----------------------------------------------------------------

struct KrSyncPassHooks {
    // Analyse pass.
    bool (*PreAnalyzeAction)(CSyncJob& job, CSyncMainWorker& ctx, int& nExitCode, DWORD& eErr,
                             CStringW& sErr);
    bool (*AnalyzeSide)(CSyncJob& job, CSyncMainWorker& ctx, int side, const CJobFilters& filters,
                        bool bScan1, bool bScan2, uint32_t tScanStart, DWORD& eErr, CStringW& sErr);
    int (*TwoSideFilters)(CSyncJob& job, const CJobFilters& filters); // the count it excluded
    void (*ExcludeEmptyFolders)(CSyncJob& job, bool bExclude);
    bool (*DecideItemActions)(CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr);
    void (*OneWayRules)(CSyncJob& job, int32_t direction);
    int (*RevertOneWayDeletions)(CSyncJob& job); // the count reverted
    void (*VerticalConflicts)(CSyncJob& job);
    void (*AutoResolveConflicts)(CSyncJob& job);
    void (*DeleteInclusion)(CSyncJob& job, const CJobFilters& filters);
    void (*DetectMoves)(CSyncJob& job, CSyncMainWorker& ctx);
    void (*EstimateSpace)(CSyncJob& job, CSyncMainWorker& ctx);
    void (*RecomputeViews)(CSyncJob& job, int32_t treeParam);
    void (*DumpActions)(CSyncJob& job, int level);
    // True allows the automatic sync (sReason says why, logged at level 3); false refuses it with
    // sRefusal.
    bool (*ChangeLimit)(CSyncJob& job, CStringW& sRefusal, CStringW& sReason);
    CStringW (*FilterText)(const CJobFilters& filters);
    CStringW (*CompareOptionsText)(const CSyncJob& job);
    // The folder scan of one folder of a side, used by the rescan before a deletion.
    void (*RescanFolder)(CSyncJob& job, CSyncMainWorker& ctx, int side, KrSyncTreeNode* node,
                         const CJobFilters& filters);
    bool (*EnsureStateFolder)(CSyncJob& job, int side, KrFileSys* pFS, bool& bCreated, DWORD& eErr,
                              CStringW& sErr);
    // Whether the side's state folder, when there is one, may be used; asked of both sides before
    // either folder is made.
    bool (*CheckStateFolder)(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr);

    // Sync pass.
    void (*MarkFoldersForState)(CSyncJob& job);
    bool (*LockStateRoots)(CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr);
    uint64_t (*ComputeTransferSizes)(CSyncJob& job);
    bool (*RunSyncActions)(CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr);
    void (*AfterSyncCleanup)(CSyncJob& job, CSyncMainWorker& ctx, int side);
    bool (*SaveRecycledDB)(CSyncJob& job, CSyncMainWorker& ctx, int side, DWORD& eErr, CStringW& sErr);
    bool (*SaveHistoryDB)(CSyncJob& job, CSyncMainWorker& ctx, int side, DWORD& eErr, CStringW& sErr);

    // End of a run.
    void (*ReleaseLocks)(CSyncJob& job, CSyncMainWorker& ctx, bool bResult);
    bool (*UploadJobLog)(CSyncJob& job, CSyncMainWorker& ctx, bool bSync, bool bSucceeded,
                         const CStringW& sResult, DWORD& eErr, CStringW& sErr);
};

// The table every new job uses, filled with the engine's steps by KrInstallEngineSteps. Until
// then the pre-analyze action, the scan, the locks and the execution fail with "engine steps not
// installed" (error 50), so a run fails before it reads or writes a folder; every other entry does
// nothing and succeeds.
extern KrSyncPassHooks g_KrSyncPassHooks;

// ---- run data ---------------------------------------------------------------------------------

// What an analysis found of a side's own saved state at its root.
enum class KrRootState : uint8_t {
    NotRead,     // no full analysis read it (yet)
    NoFile,      // there was no state file: the side was never synchronised, or lost it
    Read,        // the side's state was read
    OtherFolder, // the state file named another folder for this side
    Discarded,   // the file was damaged and deleted by the user's choice
};

// The run data of one side.
class CSyncJobSide {
public:
    CSyncJobSide() = default;
    CSyncJobSide(const CSyncJobSide&) = delete;
    CSyncJobSide& operator=(const CSyncJobSide&) = delete;

    void StoreStateFileInfo(const CStringW& path, const NerFileInfo& info) { m_stateFiles[path] = info; }
    bool LookupStateFileInfo(const CStringW& path, NerFileInfo& info) const {
        return m_stateFiles.Lookup(path, info);
    }

    CStringW m_sDescription; // host and status, for the statistics lines
    CStringW m_sStatus;      // the window's status text (free space)
    CNerLog m_log;           // the side's job log
    uint32_t m_tScanStart = 0;
    // The moment this run's analysis began, before either side was listed: every record the
    // run's state will hold was seen or made after it. The state files written keep it.
    KrStateMoment m_stateTaken;
    // The moment the side's saved state was taken, as its state files read in this analysis name
    // it (the earliest of them); none when they name none.
    KrStateMoment m_savedTaken;
    int64_t m_nSpaceNeeded = 0; // the space estimate's two sums
    int64_t m_nSpaceSecond = 0;
    int64_t m_nDiskSize = INT64_MAX; // as the file system reports it; largest value: unknown
    int64_t m_nDiskFree = INT64_MAX;
    CNerMap<CStringW, DWORD> m_changedEntries;   // cleared at each sync
    CNerMap<CStringW, NerFileInfo> m_stateFiles; // folder path to its state file's record
    CStringW m_sExtra;
    KrRecycledItemMap m_recycled;
    uint32_t m_nRecycledCount = 0;
    CNerCriticalSection m_csRecycled;
    KrRecycledItemMap m_history;
    bool m_bRecycledChanged = false;
    bool m_bHistoryChanged = false;
    CNerCriticalSection m_csHistory;
    bool m_bFolderMove = false;
    bool m_bNoSize = false; // the side's sizes are not meaningful (capability 112)
    // The folder the side's first connection holds since the tree was reset (kKrPropRootIdentity):
    // every later connection while the tree is kept (the run's workers and reconnections, and
    // the runs that carry out or bring up to date the same tree) must hold the same.
    CStringW m_sRootIdentity;
    // The side keeps times coarser than a second: FAT-style two-second times (capability 33) or
    // listings rounded to the minute (38).
    bool m_bCoarseTimes = false;
    // What the last full analysis found at the side's root, for the guard against a side that
    // was emptied or unmounted: the root was listed, it held nothing besides "_krdata_" (or was
    // missing), and the side's own state.
    bool m_bRootListed = false;
    bool m_bRootEmpty = false;
    bool m_bRootMissing = false;
    KrRootState m_nRootState = KrRootState::NotRead;
    CStringW m_sMirrorFolder;
    // This run took away a lock that a run which is gone left on the side (it was killed, or its
    // computer went down): the temporaries it left in the side's state folder go when this run
    // releases its locks.
    bool m_bDeadRunFound = false;
};

// One folder lock the run holds.
struct KrHeldFolderLock {
    CStringW m_sPath;
    int m_nSide = 0;
    bool operator==(const KrHeldFolderLock& o) const { return m_sPath == o.m_sPath && m_nSide == o.m_nSide; }
};

// One worker of a parallel sync; the pool and its loop belong to the execution. The sinks read
// each worker's byte count through it, and a stop of the job reaches the worker through it.
class CSyncWorkerThread {
public:
    // Passes a stop on to the worker's sink and to both its file systems: their sinks, and the
    // blocking call each may be inside (AbortPendingIo). Called under the job lock while the
    // worker runs an item (m_bRunning), when its file systems stay as they are.
    void RequestStop(bool bHard, const CStringA& sWhoA);

    CbWorkerProgress m_progress;
    // The worker's own connections, 0 left and 1 right; the worker's thread changes them only
    // while it runs no item.
    CNerArray<KrFileSysPtr> m_fs;
    // Set and cleared under the job lock around each item the worker runs.
    std::atomic<bool> m_bRunning{false};
};

// The context of a run: the two main file systems (0 left, 1 right), a sink of the job's own
// thread, and the run's outcome. It lives on the stack of the function that runs the job.
class CSyncMainWorker {
public:
    CSyncMainWorker() { Reset(); }
    // Takes no job: construction ends with Reset, which clears it; Attach gives the job.
    explicit CSyncMainWorker(CSyncJob* /*pJob*/) { Reset(); }
    ~CSyncMainWorker() { Reset(); }
    CSyncMainWorker(const CSyncMainWorker&) = delete;
    CSyncMainWorker& operator=(const CSyncMainWorker&) = delete;

    // Serves the job: the context's sink forwards to the job's sink.
    void Attach(CSyncJob* pJob);
    // Closes and frees both file systems inside a no-stop section of the context's sink (an
    // empty array becomes two empty slots), clears the job, the flags, the counter and the text,
    // and resets the sink's stop state.
    void Reset();
    void CloseSides();

    KrFileSys* GetFS(int side) const {
        return m_fs.GetCount() > static_cast<size_t>(side) ? m_fs.GetAt(side).Get() : nullptr;
    }
    // Breaks the blocking call each of the two file systems may be inside (AbortPendingIo), for a
    // stop of the run. Nothing while the job's sides are being connected (another thread holds
    // the job's connect lock), because the slots change then. From any thread.
    void AbortPendingIo();

    CSyncJob* m_pJob = nullptr;
    CbWorkerProgress m_progress;
    CNerArray<KrFileSysPtr> m_fs;
    std::atomic<bool> m_bDisconnected[2] = {false, false};
    bool m_bOk = false;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// An insertion cursor of one depth of the tree: the parent and its last child found or
// inserted (null: insert as the first child).
struct KrInsertCursor {
    KrSyncTreeNode* m_pParent = nullptr;
    KrSyncTreeNode* m_pLast = nullptr;
};

constexpr int kKrMaxTreeDepth = 100;
constexpr int kKrViewCount = 25;

// Every counted folder's statistics for all the views at once, kept from one count of the tree
// between runs, so that a change of view copies one record per folder instead of counting the
// tree again (views.h). Only the views whose record is not empty are stored: a folder's mask has
// bit v set for view v, and its records follow each other in view order from m_nFirst.
struct KrViewStatsCache {
    struct Folder {
        KrSyncTreeNode* m_pNode = nullptr;
        uint32_t m_nViews = 0;
        uint32_t m_nFirst = 0;
    };
    std::vector<Folder> m_folders;
    std::vector<KrFolderStats> m_records;
    const KrSyncTreeNode* m_pRoot = nullptr; // the tree counted; null: nothing kept
    void Clear() {
        m_folders.clear();
        m_folders.shrink_to_fit();
        m_records.clear();
        m_records.shrink_to_fit();
        m_pRoot = nullptr;
    }
};

class CSyncJob {
public:
    CSyncJob();
    // A job made from another job takes its options and nothing of its run.
    CSyncJob(const CSyncJob& other);
    // Copies the other job's options and resets every run member as a new job has them; frees
    // the tree.
    CSyncJob& operator=(const CSyncJob& other);
    virtual ~CSyncJob();

    // Closes both side logs' files and the program log's file, and frees the sync tree.
    virtual void Cleanup();
    // An empty name is reported ("!sName.IsEmpty()") and stored all the same.
    virtual void SetName(const CStringW& sName);
    // Replaces the tree by an empty root; true when the old root had a child.
    virtual bool ResetSyncTree();
    // Lets go of the tree without freeing it, for a program that ends next: the process's end
    // gives its memory back at once, where freeing it node by node (and the heap's merging of
    // the freed pieces after it) took about 4 % of the CPU of a no-op of 100,000 files.
    void LeaveTreeToProcessEnd();
    // Brings one side of the tree up to date from the changes a file monitor collected, in place
    // of listing the side (filters: the run's; pFS: the side's file system; root: the tree's
    // root). The job list's job does it; the base fails with code 6 "IncrementalAnalyzeItems not
    // implemented".
    virtual bool IncrementalAnalyzeItems(int side, CSyncMainWorker& ctx, const CJobFilters& filters,
                                         KrFileSys* pFS, KrSyncTreeNode* root, DWORD& eErr, CStringW& sErr);
    // Called before a side is listed in full; false refuses the scan with its error. The base
    // returns true.
    virtual bool OnSideFullScan(int side, DWORD& eErr, CStringW& sErr);

    // ---- the run ---------------------------------------------------------------------------
    // The two passes; a failed check of a stop request ends each with the stop's code 13.
    bool AnalyzePass(CSyncMainWorker& ctx, const CJobFilters& extraFilters, bool bAnalyzeForSync, bool bScan1,
                     bool bScan2, DWORD& eErr, CStringW& sErr);
    bool SyncPass(CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr);
    // False when the run must stop: a stop the sink reports, or a stop that ends the listener's
    // pause.
    bool CheckStopOrPause(DWORD& eErr, CStringW& sErr);
    // Maps the phase percent into the sink's phase range and reports it; with throttling the
    // same percent is reported at most once a second.
    void SetProgressPercent(int percentInPhase, const CStringW& sText, bool bThrottle);
    void ReportProgress(int percent, const CStringW& sText);
    // A job log line (a line feed is appended) through the sink's grouping, under the job lock.
    // An error line (level 0 or 1) reaches the files at once, held logs or not.
    void AddLogLine(int level, int kind, const CStringW& sText);
    // A notice of this run that its user is shown with the run's results, besides its log line
    // (a side's SSH host key stored at first contact); a text already kept is not added again.
    // Takes the job lock. The run's thread starts without any.
    void AddRunNotice(const CStringW& sText);
    // The run's notices, one a line ("\r\n" between them); empty when there are none.
    CStringW GetRunNotices();
    // Forgets the notices of the run before, at the start of another. Takes the job lock.
    void ClearRunNotices();
    // One line into the job's log as the commands write it: the text as it is, handed to the
    // progress sink under the job lock. Nothing without a job.
    static void WriteLogLine(CSyncJob* pJob, int level, int code, const CStringW& sText);
    // The job's logs and the main log gather their lines while held (CNerLog::Hold): the sync
    // holds them while it copies and flushes them where a line matters (a committed batch of
    // copies, an item carried out on its own, an error line, the end).
    void HoldLogs();
    void ReleaseLogs();
    void FlushLogs();
    // The run's filter set: the job's filters and the extra ones; its text is logged.
    void LogFilters(const CJobFilters& extra, CJobFilters& filters);
    void WarnOlderReplacesNewer(KrSyncTreeNode* node);
    void ComputeSpaceNeeded(CSyncMainWorker& ctx);
    // Switches off what the two connected file systems cannot honour, refuses same and nested
    // folders, and prepares both state folders.
    bool AdjustOptionsToFileSystems(KrFileSys* pLeft, KrFileSys* pRight, DWORD& eErr, CStringW& sErr);

    // ---- the sides ---------------------------------------------------------------------------
    // The full connection of one side into the array; bQuiet (a reconnection) leaves out the
    // progress text and the root-folder checks.
    bool ConnectSide(int side, bool bQuiet, ICopyProgress* pSink, CNerArray<KrFileSysPtr>& fs, DWORD& eErr,
                     CStringW& sErr);
    // Both sides under the connect lock with the job's sink; stops at the first failure.
    bool ReconnectSides(CNerArray<KrFileSysPtr>& fs, bool bQuiet, DWORD& eErr, CStringW& sErr);
    void UpdateSideStatus(int side, CNerArray<KrFileSysPtr>& fs);
    void UpdateSidesStatus(CNerArray<KrFileSysPtr>& fs);
    // The side's effective connection URL; with an account, the account's user id and "@" after
    // "://".
    CStringW GetSideMirrorKeyUrl(int side) const;
    CStringW GetSideUrl(int side) const;
    CStringW GetStartedBy() const;
    // Before a deletion is carried into a folder the filters excluded, that folder is scanned
    // on the side that keeps it, so that its excluded items are deleted too.
    void RescanExcludedForDeletion(KrSyncTreeNode* node, CSyncMainWorker& ctx, const CJobFilters& filters);
    void MarkExcludedForDeletion(KrSyncTreeNode* node, int deletingSide, int rescannedSide);
    // True when side A's folder of job A is side B's folder of job B or one lies inside the other,
    // each resolved to its real path (given back in sPathA and sPathB). pFsA: the connected file
    // systems of job A, when it has them.
    static bool FoldersOverlap(const CSyncJob* pJobA, int sideA, const CSyncJob* pJobB, int sideB,
                               CStringW& sPathA, CStringW& sPathB, CNerArray<KrFileSysPtr>* pFsA = nullptr);

    // Used when the job list creates a job: a type above 2 fails with "bad job type %d"; the
    // type's defaults are applied, then an empty name fails with "cannot create job with empty
    // name"; else the name and each non-empty URL are set.
    static bool InitNewJob(const CStringW& sName, int32_t type, const CStringW& sLeftUrl,
                           const CStringW& sRightUrl, CSyncJob* pJob, CStringW& sErr);

    // ---- access --------------------------------------------------------------------------------
    KrSyncTreeNode* GetTree() const { return m_pTree; }
    CbJobProgress* GetProgress() const { return m_pProgress; }
    // Stores the sink (null: the program-wide dummy) and points a real sink at this job.
    bool SetProgress(CbJobProgress* pSink);
    CNerCriticalSection& GetJobLock() { return m_csJob; }
    CNerCriticalSection& GetConnectLock() { return m_csConnect; }
    const CJobOptions& GetOptions() const { return m_options; }
    CJobOptions& GetOptions() { return m_options; }

    // ---- members -------------------------------------------------------------------------------
    CJobOptions m_options;
    CSyncJobSide m_sides[2];
    CSyncMainWorker* m_pRunContext = nullptr;
    std::atomic<bool> m_bAnalyze{false};
    std::atomic<bool> m_bSync{false};
    std::atomic<bool> m_bCompareAllUsingCheckSumsCmd{false};
    std::atomic<bool> m_bCompareBodies{false};
    std::atomic<bool> m_bSideInfo{true};
    CStringW m_sStartedBy;
    std::atomic<int32_t> m_nRunMode{0}; // 2: analyse for sync, the sync follows unseen
    std::atomic<bool> m_bUnderRunner{false};
    std::atomic<bool> m_bLocksTaken{false};
    std::atomic<bool> m_bSidesConnected{false};
    std::atomic<bool> m_bRanOnce{false};
    std::atomic<int64_t> m_tAnalyzeStart{0};
    // The lock and state-file flags (KrGuardsOf); a copy starts with its own, an assignment keeps
    // them, as they are the job's and not its options'. Atomic, so reachable from a const job.
    mutable KrJobGuards m_guards;
    KrInsertCursor m_cursors[kKrMaxTreeDepth];
    int32_t m_nCursorDepth = 0;
    std::atomic<uint32_t> m_views[kKrViewCount] = {};
    // Owned like the tree (views.h); emptied whenever the tree or its decisions change.
    KrViewStatsCache m_viewStats;
    // Counts the trees this job has had: a window's rows made from an earlier tree name nodes
    // that are gone.
    std::atomic<uint32_t> m_nTreeSerial{0};
    std::atomic<bool> m_bSpaceEstimated{false};
    std::atomic<uint32_t> m_nSyncedOK{0};
    std::atomic<uint32_t> m_nTotalChanges{0};
    std::atomic<uint32_t> m_nErrors{0};
    std::atomic<uint32_t> m_nConflicts{0};
    int32_t m_nTreeParam = 1;
    std::atomic<int64_t> m_tSyncStart{0};
    std::atomic<bool> m_bWaitingForResolution{false};
    std::atomic<bool> m_bAutoSyncRefused{false};
    CStringW m_sAutoSyncRefusal; // under the job lock
    CNerArray<CStringW> m_aRunNotices; // under the job lock
    std::atomic<bool> m_bHoldAuto{false};
    std::atomic<bool> m_bPassStarted{false};
    std::atomic<bool> m_bHasChanges{false};
    CNerList<KrHeldFolderLock> m_lock_list;
    CStringA m_sLockWhoA;
    CStringA m_sLockTextA;
    std::atomic<int32_t> m_nStopClicks{0};
    CNerArray<CSyncWorkerThread*> m_workers; // under the job lock
    std::atomic<bool> m_bParallel{false};
    std::atomic<int32_t> m_nWorkers{0};
    // The commit batches of the execution's file copies (see commit-batch.h); null outside it,
    // where every copy is flushed on its own.
    KrCommitQueue* m_pCommits = nullptr;
    // The conveyors of the execution's small copies to stores that answer later (see
    // copy-conveyor.h); null outside it.
    KrConveyors* m_pConveyors = nullptr;
    // The listings of each side read ahead of its scan (scan-read-ahead.h): owned by the scan,
    // null outside an analysis.
    KrScanReadAhead* m_pScanAhead[2] = {nullptr, nullptr};
    CNerCriticalSection m_csFolderMaking;
    std::atomic<int32_t> m_nConnecting{0}; // sides being connected now
    KrSyncPassHooks* m_pHooks = &g_KrSyncPassHooks;

private:
    void ResetRunMembers();

    KrSyncTreeNode* m_pTree = nullptr;
    CbJobProgress* m_pProgress;
    CNerCriticalSection m_csJob; // "JobProgressLock"
    CNerCriticalSection m_csConnect;
};

// One whole run on the calling thread. Before the call the caller sets the analyse and sync
// flags, the run mode and the started-by text and points the job's sink at its listener. The
// extra filters are added to the job's own for this run. With bFullAnalyze clear the analysis
// keeps the tree and the recorded state-file facts of the last run and applies the changes the
// job's monitors collected instead of listing the sides (IncrementalAnalyzeItems); the
// pre-analyse action runs only before a full analysis.
bool KrRunWorker_Regular(CSyncJob* pJob, const CJobFilters& extraFilters, DWORD& eErr, CStringW& sErr,
                         bool bFullAnalyze = true);

// A cloned job's name without its copy number: "Name (2)" gives "Name".
CStringW KrStripCopyNumber(const CStringW& sName);
// The server part of the file system's URL followed by its native path: the storage place the
// disk-space messages name.
CStringW KrGetDisplayRoot(KrFileSys* pFS);
// The root folder path that the file system's URL names.
CStringW KrGetUrlRootPath(KrFileSys* pFS);
// DeleteFile, its failure ignored.
void KrDeleteFileQuietly(KrFileSys* pFS, const CStringW& sPath);

// Makes and connects the file system of one side into the slot (held under the job's connect
// lock).
bool SideConnect(CSyncJob* pJob, int side, KrConnectInfo& conn, KrFileSysPtr& slot, ICopyProgress* pSink,
                 DWORD& eErr, CStringW& sErr);
// The profile's "/_mirrors_" folder, empty while the profile folder is not set.
CStringW KrGetMirrorsRoot();
// The local mirror folder of a side and state root.
bool KrGetMirrorFolder(const CSyncJob* pJob, int side, const CStringW& sStateRoot, CStringW& sFolder,
                       DWORD& eErr, CStringW& sErr);
// The folder of a side as the state files name it: the side's mirror key URL with its path
// variables expanded, made a URL, without a trailing slash and without a password.
CStringW KrSideFolderName(const CSyncJob* pJob, int side);

} // namespace NER

using NER::CSyncJob;
using NER::CSyncJobSide;
using NER::CSyncMainWorker;
using NER::CSyncWorkerThread;
using NER::g_bListChanges;
using NER::g_bShuttingDown;
using NER::g_bUnattendedMode;
using NER::g_KrSyncPassHooks;
using NER::g_pfnCanRunJob;
using NER::g_SyncLibOptions;
using NER::KrCanRunJobFn;
using NER::KrDeleteFileQuietly;
using NER::KrGetDisplayRoot;
using NER::KrGetMirrorFolder;
using NER::KrGetMirrorsRoot;
using NER::KrGetUrlRootPath;
using NER::KrHeldFolderLock;
using NER::KrIsInteractiveSession;
using NER::KrRootState;
using NER::KrRunWorker_Regular;
using NER::KrSetInteractiveSessionForTesting;
using NER::KrSideFolderName;
using NER::KrStripCopyNumber;
using NER::KrSyncLibOptions;
using NER::KrSyncPassHooks;
using NER::SideConnect;
