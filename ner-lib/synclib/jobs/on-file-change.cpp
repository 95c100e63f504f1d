// The run of a job on file change (run mode 2) and the program-wide operations that stop all
// monitoring and all jobs and wait for the job threads.
//
// The first run after monitoring starts, a folder connects, the tree was reset or changes were
// lost analyses both sides in full; every later one keeps the last run's tree and applies only
// the changes the monitors collected, and the items the last run left unfinished, to it.
#include "platform/clock.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/tree-insert.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/on-file-change.h"
#include "synclib/jobs/program-state.h"
#include "synclib/engine/views.h"

namespace NER {

namespace {

enum : int {
    kLogFirstFull = 10501,
    kLogIncremental,
    kLogStoppedWait,
};

// The side's name of a node: what the last analysis found, else what the last sync left, else
// the node's key; the side's own spelling, which a lookup by path on the side needs.
CStringW SideName(const KrSyncTreeNode* node, int side) {
    const KrSyncNodeData& d = node->m_data;
    if (d.m_cur[side].IsFilled() && !d.m_cur[side].Texts().m_fsName.IsEmpty())
        return CStringW(d.m_cur[side].Texts().m_fsName.Get());
    if (d.m_saved[side].IsFilled() && !d.m_saved[side].Texts().m_fsName.IsEmpty())
        return CStringW(d.m_saved[side].Texts().m_fsName.Get());
    return node->GetName();
}

CStringW SidePath(const KrSyncTreeNode* node, int side) {
    CStringW path;
    for (; node != nullptr && node->m_pParent != nullptr; node = node->m_pParent)
        path = u"/" + SideName(node, side) + path;
    return path;
}

void ResetNode(KrSyncTreeNode* node, bool bClear) {
    KrSyncNodeData& d = node->m_data;
    d.m_action = NO_COPY;
    d.m_userAction = USESYSTEM;
    d.m_status = KR_STATUS_NORMAL;
    BYTE marks = static_cast<BYTE>(d.m_marks &
                                   ~(KR_MARK_CHANGED | KR_MARK_SIDE_WINS | KR_MARK_VISITED | KR_MARK_FAILED));
    if (bClear) {
        marks = static_cast<BYTE>(
            marks & ~(KR_MARK_EXCLUDED_BEFORE_2S | KR_MARK_EXCLUDED | KR_MARK_INCLUDED_FOR_DELETE));
        d.m_cur[0].Clear();
        d.m_cur[1].Clear();
    } else {
        // The exclusion as the one-sided filters left it; the two-sided ones run again.
        marks = static_cast<BYTE>((marks & ~KR_MARK_EXCLUDED) |
                                  ((marks & KR_MARK_EXCLUDED_BEFORE_2S) != 0 ? KR_MARK_EXCLUDED : 0));
    }
    d.m_marks = marks;
    d.m_reason.Free();
    d.m_movePath.Free();
    for (auto& b : d.m_phase)
        b = 0;
    // The comparison's marks of the last analysis; the state-root marks stay.
    d.m_SideData[0].m_bits = 0;
    d.m_SideData[1].m_bits = 0;
    if (d.m_fstat != nullptr)
        *d.m_fstat = KrFolderStats();
}

} // namespace

void CDoInitChangesOnly(KrSyncTreeNode* node, CSyncJobFromList& job) {
    if (node == nullptr)
        return;
    KrDropViewStatistics(job);
    bool bQueue = false;
    bool bKnown = true;
    switch (node->m_data.m_status) {
    case KR_STATUS_NORMAL:
        bQueue = node->GetEffectiveAction() != NO_COPY;
        break;
    case KR_STATUS_ANALYSIS_ERROR:
    case KR_STATUS_FAILED:
        bQueue = true;
        break;
    case KR_STATUS_DONE:
        break;
    default:
        bKnown = false;
        NerMainLog().Printf(u"!!!CDoInitChangesOnly: BAD NODE TYPE: %d %s\n",
                            static_cast<int>(node->m_data.m_status), KrSyncNodePath(node));
        break;
    }
    // The root stands for both sides' root folders: it is no item to read again.
    if (node->m_pParent == nullptr)
        bQueue = false;
    if (bQueue) {
        // Each side's own path, taken before anything of the tree is reset.
        for (int side = 0; side < 2; ++side) {
            KrFsChange change;
            change.m_sPath = SidePath(node, side);
            change.m_nKind = kKrChangeDeepFolder;
            change.m_nTime = static_cast<int64_t>(NerPlatformNow());
            job.m_lFileMonChangesToAnalyze[side].Add(change);
        }
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        CDoInitChangesOnly(child, job);
    if (bKnown)
        ResetNode(node, bQueue);
}

bool CSyncJobFromList::ChangeAnalyzeSyncWorker(const CJobFilters& global, DWORD& eErr, CStringW& sErr) {
    NerMainLog().Printf(u"Job '%s': ChangeAnalyzeSyncWorker thread started\n", m_options.Name);
    // Whatever a monitor holds back is fetched first, so that the run covers it.
    bool bStarted[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
        bStarted[side] = m_FSmonitors[side].m_bMonitoringStarted.load();
        if (bStarted[side])
            m_FSmonitors[side].m_bCheckNow = true;
    }
    for (int side = 0; side < 2; ++side) {
        while (bStarted[side] && m_FSmonitors[side].m_bCheckNow.load() &&
               m_FSmonitors[side].m_bMonitoringStarted.load()) {
            if (g_bShuttingDown.load()) {
                eErr = 13;
                sErr = u"Stop by Shutdown";
                return false;
            }
            NerSleepMs(1000);
        }
    }
    if (!m_bFullAnalyzeNeeded.load())
        TakeDetectedChanges();
    bool bUnknown = false, bOverflow = false;
    m_lFileMonChangesToAnalyze[0].HasUnknownOrOverflow(bUnknown, bOverflow);
    m_lFileMonChangesToAnalyze[1].HasUnknownOrOverflow(bUnknown, bOverflow);
    if (bUnknown) {
        m_FSmonitors[0].m_bMonitoringNotAvailable = true;
        m_FSmonitors[1].m_bMonitoringNotAvailable = true;
        m_bFullAnalyzeNeeded = true;
        m_bMonitoringDegraded = true;
        StopFileMonitoring(CStringW(u"Unknown Change Detected"), true);
        if (m_pOwner != nullptr) {
            for (int32_t i = 0; i < m_pOwner->GetJobCount(); ++i) {
                CSyncJobFromList* pOther = m_pOwner->GetJobAt(i);
                if (pOther == nullptr || pOther == this ||
                    pOther->m_options.AutoUnattended == g_bUnattendedRunner.load() ||
                    pOther->m_options.OnFileChangeAction == 0 || !HasCommonFolder(pOther))
                    continue;
                pOther->StopFileMonitoring(u"Starting Job " + m_options.Name, true);
            }
        }
    } else if (bOverflow) {
        m_bFullAnalyzeNeeded = true;
    }
    if (GetTree() == nullptr)
        m_bFullAnalyzeNeeded = true;
    const bool bFull = m_bFullAnalyzeNeeded.load();
    m_nRunMode = m_bAnalyze.load() && m_bSync.load() ? 2 : 0;
    if (bFull) {
        AddLogLine(3, kLogFirstFull, CStringW(u"First Full Analyze for On File Change\n"));
        // The full analysis covers every change taken so far.
        m_lFileMonChangesToAnalyze[0].Clear();
        m_lFileMonChangesToAnalyze[1].Clear();
    } else if (m_bAnalyze.load()) {
        AddLogLine(3, kLogIncremental, CStringW(u"Incremental Analyze for On File Change\n"));
        CDoInitChangesOnly(GetTree(), *this);
    }
    // A run that only synchronises carries out the tree its analysis left (and the user
    // resolved); the changes taken meanwhile wait for the next analysis.
    // A successful run keeps its tree, on which the next run applies its changes; a failed one
    // resets it, so that the next run analyses in full.
    const bool ok = KrRunWorker_Regular(this, global, eErr, sErr, bFull);
    if (ok)
        m_bFullAnalyzeNeeded = false;
    else
        ResetSyncTree();
    // An automatic run the user stopped, or whose analysis left conflicts or errors, holds the
    // automatic runs for 30 seconds, so that the user can act before the next run begins; the
    // automatic-run decision ends the wait. A program without a user never waits.
    if (m_nCurRunKind.load() == KR_REQUEST_ANALYZE_SYNC && !g_bUnattendedMode.load()) {
        if (!ok && eErr == 13) {
            // A failed analysis has cleared the run's sync flag; a stopped sync has not.
            const bool bInSync = m_bSync.load();
            m_bWaitingForResolution = true;
            m_tUserWaitStart = 0;
            m_bHasRun = true;
            AddLogLine(2, kLogStoppedWait,
                       bInSync ? CStringW(u"Sync stopped by User, waiting 30 sec, before staring any Auto "
                                          u"operations\n")
                               : CStringW(u"Analyze stopped by User, waiting 30 sec, before staring any Auto "
                                          u"operations\n"));
        } else if (ok && m_bWaitingForResolution.load()) {
            // The analysis's own wait after conflicts or errors.
            m_tUserWaitStart = 0;
            m_bHasRun = true;
        }
    }
    return ok;
}

void KrStopAllMonitoring(CKorvelanSettings& settings, const CStringW& sReason, bool bWait) {
    NerMainLog().Printf(u"+++ Stop All Monitoring: %s\n", sReason);
    for (int32_t i = 0; i < settings.GetJobCount(); ++i)
        if (CSyncJobFromList* pJob = settings.GetJobAt(i))
            pJob->StopFileMonitoring(sReason, bWait);
    NerMainLog().Printf(u"--- Stop All Monitoring: %s\n", sReason);
}

void KrStopAllJobs(CKorvelanSettings& settings, const CStringW& sReason) {
    NerMainLog().Printf(u"+++ Stop All Jobs: %s\n", sReason);
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        if (CSyncJobFromList* pJob = settings.GetJobAt(i)) {
            pJob->SetRunRequest(0);
            pJob->RequestStop(sReason);
        }
    }
    NerMainLog().Printf(u"--- Stop All Jobs: %s\n", sReason);
}

void KrWaitAllJobsToStopNoGui(CKorvelanSettings& settings) {
    NerMainLog().Printf(u"+++KrWaitAllJobsToStopNoGui\n");
    for (int32_t i = 0; i < settings.GetJobCount(); ++i)
        if (CSyncJobFromList* pJob = settings.GetJobAt(i))
            pJob->WaitWorkerThread(INFINITE);
    NerMainLog().Printf(u"---KrWaitAllJobsToStopNoGui:\n");
}

} // namespace NER
