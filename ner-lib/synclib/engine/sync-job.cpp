#include "synclib/engine/sync-job.h"

#include <unistd.h>

#include "platform/clock.h"
#include "platform/osfacts.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-secret-text.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/scan-read-ahead.h"
#include "synclib/engine/sync-texts.h"

namespace NER {

namespace {

constexpr const char* kSource = "syncjob";

// ---- the default hooks ------------------------------------------------------------------------
//
// A program that runs jobs without the engine's steps in its table has a bug: the steps that every
// run needs (the pre-analyze action, the scan, the locks and the execution, which saves the
// state) fail with one text, so that such a run fails before it reads or writes anything instead
// of reporting a sync that never looked at the folders. The other steps do nothing and succeed.

constexpr const char16_t* kNotInstalled = u"engine steps not installed";

bool NotInstalled(DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, 50, kNotInstalled);
}

bool NoPreAnalyze(CSyncJob&, CSyncMainWorker&, int& nExitCode, DWORD& eErr, CStringW& sErr) {
    nExitCode = -1;
    return NotInstalled(eErr, sErr);
}
bool NoAnalyzeSide(CSyncJob&, CSyncMainWorker&, int, const CJobFilters&, bool, bool, uint32_t, DWORD& eErr,
                   CStringW& sErr) {
    return NotInstalled(eErr, sErr);
}
int NoTwoSideFilters(CSyncJob&, const CJobFilters&) {
    return 0;
}
void NoExcludeEmptyFolders(CSyncJob&, bool) {}
bool NoDecide(CSyncJob&, CSyncMainWorker&, DWORD&, CStringW&) {
    return true;
}
void NoOneWayRules(CSyncJob&, int32_t) {}
int NoRevert(CSyncJob&) {
    return 0;
}
void NoJobStep(CSyncJob&) {}
void NoFilterStep(CSyncJob&, const CJobFilters&) {}
void NoContextStep(CSyncJob&, CSyncMainWorker&) {}
void NoRecomputeViews(CSyncJob&, int32_t) {}
void NoDump(CSyncJob&, int) {}
bool AllowChanges(CSyncJob&, CStringW&, CStringW&) {
    return true;
}
CStringW NoFilterText(const CJobFilters&) {
    return CStringW();
}
CStringW NoCompareOptionsText(const CSyncJob&) {
    return CStringW();
}
void NoRescan(CSyncJob&, CSyncMainWorker&, int, KrSyncTreeNode*, const CJobFilters&) {}
bool NoStateFolder(CSyncJob&, int, KrFileSys*, bool& bCreated, DWORD&, CStringW&) {
    bCreated = false;
    return true;
}
bool NoStateFolderCheck(CSyncJob&, int, KrFileSys*, DWORD&, CStringW&) {
    return true;
}
bool NoContextStepInstalled(CSyncJob&, CSyncMainWorker&, DWORD& eErr, CStringW& sErr) {
    return NotInstalled(eErr, sErr);
}
uint64_t NoTransferSizes(CSyncJob&) {
    return 0;
}
void NoSideStep(CSyncJob&, CSyncMainWorker&, int) {}
bool NoSideStepOk(CSyncJob&, CSyncMainWorker&, int, DWORD&, CStringW&) {
    return true;
}
void NoReleaseLocks(CSyncJob&, CSyncMainWorker&, bool) {}
bool NoUpload(CSyncJob& job, CSyncMainWorker& ctx, bool, bool, const CStringW&, DWORD&, CStringW&) {
    CNerLockGuard hold(&job.GetJobLock());
    job.GetProgress()->OnRunLogsDone(&ctx);
    return true;
}

std::atomic<int> g_nInteractiveOverride{-1};

} // namespace

KrSyncLibOptions g_SyncLibOptions;
std::atomic<KrCanRunJobFn> g_pfnCanRunJob{nullptr};
std::atomic<bool> g_bShuttingDown{false};
std::atomic<bool> g_bUnattendedMode{false};
std::atomic<bool> g_bListChanges{false};
const char* g_szKrVersionText = "10.0";

KrSyncPassHooks g_KrSyncPassHooks = {
    .PreAnalyzeAction = NoPreAnalyze,
    .AnalyzeSide = NoAnalyzeSide,
    .TwoSideFilters = NoTwoSideFilters,
    .ExcludeEmptyFolders = NoExcludeEmptyFolders,
    .DecideItemActions = NoDecide,
    .OneWayRules = NoOneWayRules,
    .RevertOneWayDeletions = NoRevert,
    .VerticalConflicts = NoJobStep,
    .AutoResolveConflicts = NoJobStep,
    .DeleteInclusion = NoFilterStep,
    .DetectMoves = NoContextStep,
    .EstimateSpace = NoContextStep,
    .RecomputeViews = NoRecomputeViews,
    .DumpActions = NoDump,
    .ChangeLimit = AllowChanges,
    .FilterText = NoFilterText,
    .CompareOptionsText = NoCompareOptionsText,
    .RescanFolder = NoRescan,
    .EnsureStateFolder = NoStateFolder,
    .CheckStateFolder = NoStateFolderCheck,
    .MarkFoldersForState = NoJobStep,
    .LockStateRoots = NoContextStepInstalled,
    .ComputeTransferSizes = NoTransferSizes,
    .RunSyncActions = NoContextStepInstalled,
    .AfterSyncCleanup = NoSideStep,
    .SaveRecycledDB = NoSideStepOk,
    .SaveHistoryDB = NoSideStepOk,
    .ReleaseLocks = NoReleaseLocks,
    .UploadJobLog = NoUpload,
};

bool KrIsInteractiveSession() {
    const int forced = g_nInteractiveOverride.load();
    if (forced >= 0)
        return forced != 0;
    return isatty(STDIN_FILENO) == 1 || NerProcessHasDisplay();
}

void KrSetInteractiveSessionForTesting(int nInteractive) {
    g_nInteractiveOverride.store(nInteractive);
}

// ---- the run's context -------------------------------------------------------------------------

void CSyncMainWorker::Attach(CSyncJob* pJob) {
    m_pJob = pJob;
    m_progress.m_pJob = pJob;
}

void CSyncMainWorker::CloseSides() {
    CNoStopGuard noStop(&m_progress);
    // The slots change under the job's connect lock, as a connection changes them, so that a
    // stop never reaches a file system that is being closed and freed.
    CNerCriticalSection* pConnect = m_pJob != nullptr ? &m_pJob->GetConnectLock() : nullptr;
    if (pConnect != nullptr)
        pConnect->Lock();
    if (m_fs.GetCount() < 2) {
        m_fs.SetCount(2);
    } else {
        for (size_t i = 0; i < 2; ++i) {
            KrFileSysPtr& slot = m_fs.GetAt(i);
            if (slot) {
                slot->Close();
                slot.Release();
            }
        }
    }
    // The run is over: the folders its connections had to keep reaching are its own, and the
    // next run starts from whatever folder the sides' paths name by then.
    if (m_pJob != nullptr) {
        for (int side = 0; side < 2; ++side)
            m_pJob->m_sides[side].m_sRootIdentity.Empty();
    }
    if (pConnect != nullptr)
        pConnect->Unlock();
}

void CSyncMainWorker::AbortPendingIo() {
    if (m_pJob == nullptr)
        return;
    // A connection under way holds the lock and writes the slots; its own waits ask the sink.
    CNerCriticalSection& connect = m_pJob->GetConnectLock();
    if (!connect.TryLock())
        return;
    for (int side = 0; side < 2; ++side) {
        if (KrFileSys* pFS = GetFS(side))
            pFS->AbortPendingIo();
    }
    connect.Unlock();
}

void CSyncMainWorker::Reset() {
    CloseSides();
    m_pJob = nullptr;
    m_progress.m_pJob = nullptr;
    m_progress.m_pCurNode = nullptr;
    m_progress.m_nCurFileSize = 0;
    m_progress.m_nCurFileBytes = 0;
    m_progress.ResetStop();
    m_bDisconnected[0].store(false);
    m_bDisconnected[1].store(false);
    m_bOk = false;
    m_eErr = 0;
    m_sErr.Empty();
}

// ---- the job ---------------------------------------------------------------------------------

CSyncJob::CSyncJob() : m_pProgress(&KrDummyJobProgress()) {
    KrSyncLibAddTexts();
}

CSyncJob::CSyncJob(const CSyncJob& other) : m_options(other.m_options), m_pProgress(&KrDummyJobProgress()) {
    KrSyncLibAddTexts();
}

CSyncJob& CSyncJob::operator=(const CSyncJob& other) {
    if (this == &other)
        return *this;
    m_options = other.m_options;
    ResetRunMembers();
    m_viewStats.Clear();
    ++m_nTreeSerial;
    if (m_pTree != nullptr) {
        KrSyncTreeFreeNode(m_pTree);
        m_pTree = nullptr;
    }
    return *this;
}

CSyncJob::~CSyncJob() {
    // An analysis that ended between its sides leaves the second side's read-ahead.
    KrEndScanReadAhead(*this, 0);
    KrEndScanReadAhead(*this, 1);
    CSyncJob::Cleanup();
}

void CSyncJob::ResetRunMembers() {
    m_bAnalyze = false;
    m_bSync = false;
    m_bCompareAllUsingCheckSumsCmd = false;
    m_bCompareBodies = false;
    m_bSideInfo = true;
    m_sStartedBy.Empty();
    m_nRunMode = 0;
    m_bLocksTaken = false;
    m_bSidesConnected = false;
    m_bRanOnce = false;
    m_tAnalyzeStart = 0;
    for (auto& cursor : m_cursors)
        cursor = KrInsertCursor();
    m_nCursorDepth = 0;
    for (auto& view : m_views)
        view = 0;
    m_bSpaceEstimated = false;
    m_nSyncedOK = 0;
    m_nTotalChanges = 0;
    m_nErrors = 0;
    m_nConflicts = 0;
    m_nTreeParam = 1;
    m_tSyncStart = 0;
    m_bWaitingForResolution = false;
    m_bAutoSyncRefused = false;
    m_sAutoSyncRefusal.Empty();
    m_aRunNotices.RemoveAll();
    m_bHoldAuto = false;
    m_bPassStarted = false;
    m_bHasChanges = false;
    m_sLockWhoA.Empty();
    m_sLockTextA.Empty();
    m_nStopClicks = 0;
}

void CSyncJob::Cleanup() {
    m_sides[0].m_log.CloseFile(false);
    m_sides[1].m_log.CloseFile(false);
    NerMainLog().CloseFile(true);
    m_viewStats.Clear();
    ++m_nTreeSerial;
    if (m_pTree != nullptr) {
        KrSyncTreeFreeNode(m_pTree);
        m_pTree = nullptr;
    }
}

void CSyncJob::LeaveTreeToProcessEnd() {
    ++m_nTreeSerial;
    m_viewStats.Clear();
    if (m_pTree == nullptr)
        return;
#if defined(__SANITIZE_ADDRESS__)
    // The leak check follows aligned pointers only, and the packed nodes hold theirs unaligned:
    // it would count the whole tree as lost, so a sanitizer build frees it as before.
    KrSyncTreeFreeNode(m_pTree);
#endif
    m_pTree = nullptr;
}

void CSyncJob::SetName(const CStringW& sName) {
    if (sName.IsEmpty())
        NerAssertReport(kSource, 1201, 0, u"!sName.IsEmpty()", 1);
    m_options.Name = sName;
}

bool CSyncJob::ResetSyncTree() {
    const bool hadChildren = m_pTree != nullptr && m_pTree->m_pFirstChild != nullptr;
    m_bSpaceEstimated = false;
    m_bHasChanges = false;
    m_viewStats.Clear();
    ++m_nTreeSerial;
    if (m_pTree != nullptr)
        KrSyncTreeFreeNode(m_pTree);
    m_pTree = new KrSyncTreeNode(KR_STATUS_NORMAL);
    for (int side = 0; side < 2; ++side) {
        // The next tree is built from whatever folder the sides' paths name by then.
        {
            CNerLockGuard hold(&m_csConnect);
            m_sides[side].m_sRootIdentity.Empty();
        }
        m_pTree->m_data.m_cur[side].MakePresentFolder(0, 0, false);
        m_pTree->m_data.m_SideData[side].SetWordBit(KrSideMarks::STATE_ROOT, true);
        m_pTree->m_data.m_SideData[side].SetWordBit(KrSideMarks::EMBEDDED_STATE, false);
    }
    for (int i = 0; i <= m_nCursorDepth && i < kKrMaxTreeDepth; ++i)
        m_cursors[i] = KrInsertCursor();
    m_nCursorDepth = 0;
    m_pHooks->RecomputeViews(*this, m_nTreeParam);
    return hadChildren;
}

bool CSyncJob::IncrementalAnalyzeItems(int, CSyncMainWorker&, const CJobFilters&, KrFileSys*, KrSyncTreeNode*,
                                       DWORD& eErr, CStringW& sErr) {
    eErr = 6;
    sErr = u"IncrementalAnalyzeItems not implemented";
    return false;
}

bool CSyncJob::OnSideFullScan(int, DWORD&, CStringW&) {
    return true;
}

bool CSyncJob::SetProgress(CbJobProgress* pSink) {
    if (pSink == nullptr) {
        m_pProgress = &KrDummyJobProgress();
        return true;
    }
    m_pProgress = pSink;
    pSink->m_pJob = this;
    return true;
}

bool CSyncJob::CheckStopOrPause(DWORD& eErr, CStringW& sErr) {
    // Not under the job lock: a listener may hold the thread here while the run is paused, and
    // the workers and the stop request must still get the lock meanwhile.
    CbJobProgress* sink = m_pProgress;
    if (sink->CheckStop(eErr, sErr))
        return false;
    return sink->CheckStopEx(1, eErr, sErr);
}

void CSyncJob::SetProgressPercent(int percentInPhase, const CStringW& sText, bool bThrottle) {
    if (percentInPhase > 100) {
        NerAssertReport(kSource, 1290, 0, u"percent_in_job <= 100", 1);
        percentInPhase = 100;
    }
    CNerLockGuard hold(&m_csJob);
    CbJobProgress* sink = m_pProgress;
    const int percent = sink->m_iFrom + (sink->m_iTo - sink->m_iFrom) * percentInPhase / 100;
    const uint32_t now = sink->GetTickMs();
    if (bThrottle && percent == sink->m_nLastPercent && now - sink->m_nLastRefreshTick < 1000)
        return;
    sink->m_nLastPercent = percent;
    sink->m_nLastRefreshTick = now;
    ReportProgress(percent, sText);
}

void CSyncJob::ReportProgress(int percent, const CStringW& sText) {
    CNerLockGuard hold(&m_csJob);
    m_pProgress->OnJobProgress(percent, sText);
}

void CSyncJob::AddLogLine(int level, int kind, const CStringW& sText) {
    CNerLockGuard hold(&m_csJob);
    m_pProgress->AddLogLine(level, kind, sText);
    if (level <= 1)
        FlushLogs();
}

void CSyncJob::AddRunNotice(const CStringW& sText) {
    CNerLockGuard hold(&m_csJob);
    for (size_t i = 0; i < m_aRunNotices.GetCount(); ++i)
        if (m_aRunNotices[i] == sText)
            return;
    m_aRunNotices.Add(sText);
}

CStringW CSyncJob::GetRunNotices() {
    CNerLockGuard hold(&m_csJob);
    CStringW text;
    for (size_t i = 0; i < m_aRunNotices.GetCount(); ++i)
        text += (i == 0 ? u"" : u"\r\n") + m_aRunNotices[i];
    return text;
}

void CSyncJob::ClearRunNotices() {
    CNerLockGuard hold(&m_csJob);
    m_aRunNotices.RemoveAll();
}

void CSyncJob::WriteLogLine(CSyncJob* pJob, int level, int code, const CStringW& sText) {
    if (pJob == nullptr)
        return;
    CNerLockGuard hold(&pJob->m_csJob);
    pJob->m_pProgress->AddLogLine(level, code, sText);
}

void CSyncJob::HoldLogs() {
    m_sides[0].m_log.Hold();
    m_sides[1].m_log.Hold();
    NerMainLog().Hold();
}

void CSyncJob::ReleaseLogs() {
    m_sides[0].m_log.Release();
    m_sides[1].m_log.Release();
    NerMainLog().Release();
}

void CSyncJob::FlushLogs() {
    m_sides[0].m_log.Flush();
    m_sides[1].m_log.Flush();
    NerMainLog().Flush();
}

CStringW CSyncJob::GetSideUrl(int side) const {
    if (side < 0 || side >= 2) {
        NerAssertReport(kSource, 1330, 0, u"false", 0);
        return CStringW();
    }
    const KrFolderCoords& fo = side == 0 ? m_options.Side1 : m_options.Side2;
    if (fo.m_Eff_Conn.m_sUrl.IsEmpty() && !fo.m_sAcctUrl.IsEmpty())
        NerAssertReport(kSource, 1334, 0, u"!(fo.m_Eff_Conn.m_sUrl.IsEmpty() && !fo.m_sAcctUrl.IsEmpty())",
                        1);
    return fo.m_Eff_Conn.m_sUrl;
}

CStringW CSyncJob::GetStartedBy() const {
    CStringW s = m_sStartedBy.IsEmpty() ? CStringW(u"Unknown") : m_sStartedBy;
    if (m_bUnderRunner.load())
        s += u", Under Runner";
    return s;
}

bool CSyncJob::InitNewJob(const CStringW& sName, int32_t type, const CStringW& sLeftUrl,
                          const CStringW& sRightUrl, CSyncJob* pJob, CStringW& sErr) {
    // A negative type is no job type either: it would store a direction that means nothing.
    if (type > 2 || type < 0) {
        sErr.Format(u"bad job type %d", type);
        return false;
    }
    pJob->m_options.SetJobType(type);
    if (sName.IsEmpty()) {
        sErr = u"cannot create job with empty name";
        return false;
    }
    pJob->SetName(sName);
    if (!sLeftUrl.IsEmpty()) {
        pJob->m_options.Side1.m_Eff_Conn.m_sUrl = sLeftUrl;
        pJob->m_options.Side1.m_Eff_Conn.TakePasswordFromUrl();
    }
    if (!sRightUrl.IsEmpty()) {
        pJob->m_options.Side2.m_Eff_Conn.m_sUrl = sRightUrl;
        pJob->m_options.Side2.m_Eff_Conn.TakePasswordFromUrl();
    }
    return true;
}

CStringW KrStripCopyNumber(const CStringW& sName) {
    const int open = sName.FindChar(u'(');
    const int close = sName.FindChar(u')');
    if (open < 0 || close < 0 || open > close || close != sName.GetLength() - 1)
        return sName;
    for (int i = open + 1; i < close; ++i) {
        if (sName[i] < u'0' || sName[i] > u'9')
            return sName;
    }
    CStringW head = sName.Left(open);
    head.TrimRight(u' ');
    return head;
}

CStringW KrGetDisplayRoot(KrFileSys* pFS) {
    // The server part of the URL (the text before the root folder) and the native path, which
    // together name the storage place (a local volume: "file://" and its mount point).
    return pFS->GetRootUrlPrefix() + pFS->GetNativePath();
}

void KrDeleteFileQuietly(KrFileSys* pFS, const CStringW& sPath) {
    DWORD eErr = 0;
    CStringW sErr;
    pFS->DeleteFile(sPath, eErr, sErr);
}

// ---- the run ---------------------------------------------------------------------------------

namespace {

// The sink's run totals and phase range as a pass starts them.
void ResetRunTotals(CSyncJob& job, bool bStartTime) {
    CNerLockGuard hold(&job.GetJobLock());
    CbJobProgress* sink = job.GetProgress();
    sink->m_pCurNode = nullptr;
    sink->m_nCurFileSize = 0;
    sink->m_nCurFileBytes = 0;
    sink->m_nTotalBytes = 0;
    sink->m_nFinishedBytes = 0;
    sink->m_nBytesAtLastRefresh = 0;
    sink->m_iFrom = 0;
    sink->m_iTo = 100;
    sink->m_nLastPercent = -1;
    if (bStartTime)
        sink->StartPhaseClock(sink->GetNowSeconds());
    sink->m_nLastRefreshTick = 0;
}

} // namespace

namespace {

// A run that ended on a side whose connection was given up says so in the same words whichever
// step met it (the connect, a side's listing, the locks, a copy): the user tells a server that
// went from a fault of the files by the text alone. The sync pass's copies say it themselves.
void SayConnectionLost(CSyncJob& job, CSyncMainWorker& ctx, bool bSyncPass, CStringW& sErr) {
    if (sErr.Find(u"the connection to ") >= 0)
        return;
    for (int side = 0; side < 2; ++side) {
        KrFileSys* fs = ctx.GetFS(side);
        if (fs == nullptr || !fs->m_bConnectionLost.load())
            continue;
        sErr = CStringW(bSyncPass ? u"Synchronization" : u"Analysis") + u" stopped, the connection to " +
               NerMaskUrlPasswords(job.GetSideUrl(side)) + u" was lost: " + sErr;
        return;
    }
}

} // namespace

bool KrRunWorker_Regular(CSyncJob* pJob, const CJobFilters& extraFilters, DWORD& eErr, CStringW& sErr,
                         bool bFullAnalyze) {
    CSyncJob& job = *pJob;
    const KrSyncPassHooks& hooks = *job.m_pHooks;
    NerMainLog().Printf(u"Job '%s': KrRunWorker_Regular thread started\n", job.m_options.Name);
    const bool bAnalyze = job.m_bAnalyze.load();
    const bool bSync = job.m_bSync.load();
    const char16_t* mode = bAnalyze && bSync ? u"ANALYZE + SYNC"
                           : bAnalyze        ? u"ANALYZE"
                           : bSync           ? u"SYNC"
                                             : nullptr;
    if (mode == nullptr) {
        NerAssertReport(kSource, 1400, 0, u"FALSE", 1);
        mode = u"undefined state";
    }
    NerMainLog().Printf(u"Job '%s': %s thread started by %s\n", job.m_options.Name, mode, job.GetStartedBy());
    if (!job.m_lock_list.IsEmpty())
        NerAssertReport(kSource, 1405, 0, u"pJob->m_lock_list.IsEmpty()", 1);
    job.m_bLocksTaken = false;
    job.m_bHoldAuto = false;
    job.m_bAutoSyncRefused = false;
    {
        CNerLockGuard hold(&job.GetJobLock());
        job.m_sAutoSyncRefusal.Empty();
        job.m_aRunNotices.RemoveAll();
    }
    job.m_bSidesConnected = false;
    // The run changes the tree: the views are counted again when it ends.
    {
        CNerLockGuard hold(&job.GetJobLock());
        job.m_viewStats.Clear();
    }
    sErr = u"not run";
    eErr = 6;

    CSyncMainWorker ctx;
    ctx.Attach(&job);
    // The run's connections are the job's current ones while it runs, so that a stop of the job
    // reaches them; the context of a caller (the job list's run) comes back afterwards.
    CSyncMainWorker* pOuterContext;
    {
        CNerLockGuard hold(&job.GetJobLock());
        pOuterContext = job.m_pRunContext;
        job.m_pRunContext = &ctx;
    }
    bool result = false;
    bool bSyncPass = false;

    if (job.m_bAnalyze.load()) {
        ResetRunTotals(job, true);
        job.m_nSyncedOK = 0;
        job.m_nTotalChanges = 0;
        job.m_nErrors = 0;
        job.m_nConflicts = 0;
        job.m_sLockWhoA.Empty();
        job.m_sLockTextA.Empty();
        job.m_bPassStarted = true;
        // An incremental analysis works on the last run's tree, and the state files it read
        // are only read again when they changed since.
        if (bFullAnalyze) {
            job.m_sides[0].m_stateFiles.RemoveAll();
            job.m_sides[1].m_stateFiles.RemoveAll();
            job.ResetSyncTree();
        }

        bool ok = true;
        if (bFullAnalyze && !job.m_options.PreAnalyzeScriptOrEmail.IsEmpty() && !g_bShuttingDown.load()) {
            int nExitCode = -1;
            DWORD eAction = 0;
            CStringW sAction;
            if (!hooks.PreAnalyzeAction(job, ctx, nExitCode, eAction, sAction)) {
                eErr = eAction;
                sErr = u"Cannot run Pre-Analyze Script: ";
                sErr += sAction;
                ok = false;
            } else if (nExitCode != 0) {
                eErr = 6;
                sErr.Format(u"Pre-Analyze script returned error code %d, so do not Analyze", nExitCode);
                ok = false;
            }
        }
        if (ok) {
            ok = job.ReconnectSides(ctx.m_fs, false, eErr, sErr);
            if (ok) {
                job.m_bSidesConnected = true;
                job.m_bRanOnce = true;
                ok = job.AdjustOptionsToFileSystems(ctx.GetFS(0), ctx.GetFS(1), eErr, sErr);
            }
        }
        if (ok) {
            ok = job.AnalyzePass(ctx, extraFilters, job.m_nRunMode.load() == 2, bFullAnalyze, true, eErr,
                                 sErr);
            if (ok) {
                sErr.Empty();
                NerMainLog().Printf(u"Job '%s': Analyze Finished OK\n", job.m_options.Name);
                result = true;
            }
        }
        if (!ok) {
            job.ResetSyncTree();
            job.m_bSync = false;
            result = false;
        }
    }

    if (job.m_bSync.load()) {
        const bool bWaitForUser = job.m_nRunMode.load() == 2 && !g_bUnattendedMode.load() &&
                                  ((job.m_nConflicts.load() > 0 && job.m_options.AutoResolveConflicts == 0) ||
                                   job.m_nErrors.load() > 0);
        if (bWaitForUser) {
            job.m_bWaitingForResolution = true;
            job.m_tSyncStart = 0;
            job.m_bHoldAuto = true;
            CStringW line;
            line.Format(
                u"Conflicts (%d) or Errors (%d) in Analyze, waiting 30 sec for you to resolve them, before "
                u"proceeding with Sync\n",
                job.m_nConflicts.load(), job.m_nErrors.load());
            job.AddLogLine(2, 1461, line);
        } else {
            ResetRunTotals(job, false);
            if (job.m_bAnalyze.load()) {
                // The listener may wait here for its UI thread, which takes the job lock for its
                // own reads and to ask for a stop: the lock is not held across the question.
                CbJobProgress* sink = nullptr;
                {
                    CNerLockGuard hold(&job.GetJobLock());
                    sink = job.GetProgress();
                }
                if (!sink->cbSyncAfterAnalyze(true, eErr, sErr))
                    job.m_bSync = false;
            }
            if (job.m_bSync.load()) {
                bSyncPass = true;
                result = job.SyncPass(ctx, eErr, sErr);
            }
        }
    }
    if (!result)
        SayConnectionLost(job, ctx, bSyncPass, sErr);

    if (job.m_bLocksTaken.load()) {
        hooks.ReleaseLocks(job, ctx, result);
        job.m_bLocksTaken = false;
    }

    if (result) {
        const CStringW sResult = sErr;
        if (!hooks.UploadJobLog(job, ctx, job.m_bSync.load(), true, sResult, eErr, sErr))
            result = false;
    } else {
        const CStringW sResult = sErr;
        DWORD eUpload = 0;
        CStringW sUpload;
        hooks.UploadJobLog(job, ctx, job.m_bSync.load(), false, sResult, eUpload, sUpload);
    }

    {
        CNerLockGuard hold(&job.GetJobLock());
        job.m_pRunContext = pOuterContext;
    }
    ctx.Reset();
    return result;
}

} // namespace NER
