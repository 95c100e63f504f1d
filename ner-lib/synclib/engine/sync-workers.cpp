#include "synclib/engine/sync-workers.h"

#include <vector>

#include "platform/clock.h"
#include "platform/sleepinhibit.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "synclib/engine/commit-batch.h"
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/exec-texts.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

namespace {

constexpr const char* kSource = "syncjob";
constexpr int kPropParallel = 49;
constexpr int kPropMaxParallel = 108;
// A parallel phase of this many minutes or more renews the job's own idle connections before the
// folders are closed.
constexpr int64_t kRenewAfterMinutes = 15;

enum PoolLogKind : int {
    kLogLimitedByFs = 13001,
    kLogLimitedByTasks,
    kLogWorkerFailed,
    kLogWorkerEnded,
    kLogReconnected,
    kLogReconnectFailed,
};

char16_t MarkerOf(const KrSyncTreeNode* node) {
    return node->m_data.m_movePath.IsEmpty() ? 0 : node->m_data.m_movePath.Get()[0];
}

// What one walk of the execution needs.
struct Walk {
    CSyncJob& job;
    CSyncMainWorker& ctx;
    KrFileSys* fs[2];
    std::vector<KrSyncWorker*> workers;
};

// ---- the dispatcher --------------------------------------------------------------------------

bool DispatchToWorker(Walk& w, KrSyncTreeNode* node, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CSyncJob& job = w.job;
    CbJobProgress* sink = job.GetProgress();
    if (sink->CheckStop(eErr, sErr))
        return false;
    int index = -1;
    for (;;) {
        CNerEvent* events[64] = {};
        int map[64] = {};
        int n = 0;
        for (size_t i = 0; i < w.workers.size() && n < 64; ++i) {
            if (w.workers[i]->m_evWorkDone.IsCreated()) {
                events[n] = &w.workers[i]->m_evWorkDone;
                map[n++] = static_cast<int>(i);
            }
        }
        if (job.m_nWorkers.load() == 0 || n == 0)
            return NerFail(eErr, sErr, 6, u"all worker threads have died");
        int signalled = -1;
        if (!NerWaitForAnyEvent(events, n, 1, signalled, eErr, sErr))
            return false;
        if (signalled < 0) {
            if (sink->CheckStop(eErr, sErr))
                return false;
            // Every worker is busy: with placing a batch's copies, which this thread helps with,
            // or with a long copy, and then a batch that has waited long enough is committed
            // here, with the job's own file systems.
            if (job.m_pCommits != nullptr) {
                job.m_pCommits->HelpPlace(w.fs, sink);
                if (job.m_pCommits->Due() && !job.m_pCommits->Commit(false, w.fs, sink, eErr, sErr))
                    return false;
            }
            continue;
        }
        index = map[signalled];
        break;
    }
    if (sink->CheckStop(eErr, sErr))
        return false;
    if (index >= job.m_nWorkers.load())
        return NerFail(eErr, sErr, 6, u"bad worker index");
    KrSyncWorker* worker = w.workers[static_cast<size_t>(index)];
    CNerLockGuard hold(&job.GetJobLock());
    if (!worker->m_bOk) {
        const CStringW text = u"worker: " + worker->m_sErr;
        node->m_data.m_reason.Set(text.GetString());
        node->m_data.m_status = KR_STATUS_FAILED;
        node->m_data.m_marks |= KR_MARK_FAILED;
        job.m_nErrors.fetch_add(1);
        job.AddLogLine(1, kLogWorkerFailed, text + u"\n");
        return NerFail(eErr, sErr, worker->m_eErr, text);
    }
    DWORD exitCode = 0;
    if (worker->HasValidHandle() && worker->GetExitCode(exitCode) && exitCode == STILL_ACTIVE) {
        worker->m_pItem = node;
        worker->m_sItemPath = sPath;
        worker->m_progress.m_pCurNode = node;
        worker->m_progress.m_nCurFileSize = static_cast<int64_t>(node->GetTransferSize());
        worker->m_progress.m_nCurFileBytes = 0;
        worker->m_progress.ResetStop();
        return worker->m_evWorkArrived.Set(eErr, sErr);
    }
    const CStringW text = u"worker thread terminated: " + worker->m_sErr;
    job.AddLogLine(1, kLogWorkerEnded, text + u"\n");
    return NerFail(eErr, sErr, worker->m_eErr, text);
}

// ---- the four passes -----------------------------------------------------------------------

bool RunRemovalPass(Walk& w, KrSyncTreeNode* node, DWORD& eErr, CStringW& sErr) {
    KrSyncNodeData& d = node->m_data;
    d.m_marks &= static_cast<BYTE>(~(KR_MARK_CHANGED | KR_MARK_VISITED | KR_MARK_FAILED));
    if ((d.m_marks & KR_MARK_EXCLUDED) != 0)
        return true;
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if (!RunRemovalPass(w, child, eErr, sErr))
            return false;
    }
    if (d.m_status == KR_STATUS_DONE || node->m_pParent == nullptr)
        return true;
    const BYTE a = node->GetEffectiveAction();
    const bool folder = node->IsFolderOnEitherSide();
    const bool deletion = KrNodeDeletesItem(node) && d.m_movePath.IsEmpty();
    bool execute = false;
    if (deletion && !folder) {
        execute = true;
    } else if (deletion && folder) {
        execute = true;
        for (const KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
            if (child->m_data.m_cur[0].IsPresentItem() || child->m_data.m_cur[1].IsPresentItem()) {
                execute = false;
                break;
            }
        }
    } else if (a == COPY_FILE_RTOL && d.m_cur[1].IsPresentFolder() && d.m_cur[0].IsPresentItem() &&
               !d.m_cur[0].IsFolder()) {
        execute = true;
    } else if (a == COPY_FILE_LTOR && d.m_cur[0].IsPresentFolder() && d.m_cur[1].IsPresentItem() &&
               !d.m_cur[1].IsFolder()) {
        execute = true;
    } else if (a == UPD_STATE_MERGE_GENS) {
        execute = true;
    }
    if (!execute)
        return true;
    if (!KrExecuteNodeAction(node, KrSyncNodePath(node), w.job, w.fs, w.job.GetProgress(), eErr, sErr))
        return false;
    return w.job.CheckStopOrPause(eErr, sErr);
}

bool RunCreationPass(Walk& w, KrSyncTreeNode* node, uint32_t& nTasks, DWORD& eErr, CStringW& sErr) {
    KrSyncNodeData& d = node->m_data;
    const bool skip = (d.m_marks & KR_MARK_EXCLUDED) != 0 || d.m_status == KR_STATUS_DONE;
    if (!skip && node->m_pParent != nullptr) {
        const BYTE a = node->GetEffectiveAction();
        if (a == COPY_NAME_CASE_LTOR || a == COPY_NAME_CASE_RTOL) {
            DWORD e = 0;
            CStringW t;
            if (!KrExecuteNodeAction(node, KrSyncNodePath(node), w.job, w.fs, w.job.GetProgress(), e, t) &&
                NerIsFatalCopyError(e))
                return NerFail(eErr, sErr, e, t);
        }
        if (node->IsFolderOnEitherSide() && KrNodeCreatesItem(node)) {
            const char16_t marker = MarkerOf(node);
            if (marker == u'<')
                return KrExecuteNodeAction(node, KrSyncNodePath(node), w.job, w.fs, w.job.GetProgress(), eErr,
                                           sErr);
            if (marker != u'>' && !KrExecuteNodeAction(node, KrSyncNodePath(node), w.job, w.fs,
                                                       w.job.GetProgress(), eErr, sErr))
                return false;
        } else if (!node->IsFolderOnEitherSide() && node->GetEffectiveAction() != NO_COPY) {
            ++nTasks;
        }
    }
    if (!w.job.CheckStopOrPause(eErr, sErr))
        return false;
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if (!RunCreationPass(w, child, nTasks, eErr, sErr))
            return false;
    }
    return true;
}

bool ExecuteNode(Walk& w, KrSyncTreeNode* node, DWORD& eErr, CStringW& sErr) {
    CSyncJob& job = w.job;
    KrSyncNodeData& d = node->m_data;
    const bool parallel = job.m_bParallel.load();
    bool ok = true;
    // The partner of a move may be finished by a worker while this walk passes it: what the walk
    // reads of such an item it reads under the job lock.
    const bool paired = !d.m_movePath.IsEmpty();
    BYTE marks, status, action;
    bool folder;
    {
        CNerLockGuard hold(&job.GetJobLock(), paired);
        marks = d.m_marks;
        status = d.m_status;
        folder = node->IsFolderOnEitherSide();
        action = node->GetEffectiveAction();
        if (status != KR_STATUS_DONE && folder && (marks & (KR_MARK_EXCLUDED | KR_MARK_FAILED)) == 0)
            d.m_marks |= KR_MARK_VISITED;
    }
    if ((marks & (KR_MARK_EXCLUDED | KR_MARK_FAILED)) != 0)
        return true;
    const CStringW path = KrSyncNodePath(node);
    if (status != KR_STATUS_DONE && !folder && MarkerOf(node) != u'<' && node->m_pParent != nullptr) {
        if (parallel && action != NO_COPY) {
            ok = DispatchToWorker(w, node, path, eErr, sErr);
        } else {
            {
                CNerLockGuard hold(&job.GetJobLock());
                job.GetProgress()->m_pCurNode = node;
            }
            ok = KrExecuteNodeAction(node, path, job, w.fs, job.GetProgress(), eErr, sErr);
            CNerLockGuard hold(&job.GetJobLock());
            job.GetProgress()->m_pCurNode = nullptr;
        }
    }
    if (ok && folder) {
        for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr && ok; child = child->m_pNext)
            ok = ExecuteNode(w, child, eErr, sErr);
        // A folder whose closing acts on it (its own action, the times of a one-way job) needs
        // its content in place first.
        if (ok && !parallel && job.m_pCommits != nullptr &&
            (((d.m_marks & KR_MARK_VISITED) != 0 && node->GetEffectiveAction() != NO_COPY) ||
             job.m_options.Direction != 0))
            ok = job.m_pCommits->Commit(true, w.fs, job.GetProgress(), eErr, sErr);
        if (ok && !parallel)
            ok = KrCloseFolderNode(node, path, job, w.fs, eErr, sErr);
    }
    if (!ok)
        NerMainLog().Printf(u"KrExecuteNode: get out on err: %s\n", sErr);
    return ok;
}

bool RunClosingPass(Walk& w, KrSyncTreeNode* node, bool bParallel, DWORD& eErr, CStringW& sErr) {
    CNoStopGuard noStop(w.job.GetProgress());
    if (node->m_pFirstChild == nullptr) {
        // A folder without children has its own action too (a time copy, a state merge); the
        // sequential walk closed it, so the parallel one does here.
        if (bParallel && node->IsFolderOnEitherSide() && node->m_pParent != nullptr)
            return KrCloseFolderNode(node, KrSyncNodePath(node), w.job, w.fs, eErr, sErr);
        return true;
    }
    bool ok = true;
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr && ok; child = child->m_pNext)
        ok = RunClosingPass(w, child, bParallel, eErr, sErr);
    if (ok && bParallel)
        ok = KrCloseFolderNode(node, KrSyncNodePath(node), w.job, w.fs, eErr, sErr);
    DWORD eSave = 0;
    CStringW sSave;
    const bool saved = KrSaveFolderState(node, w.job, w.ctx, eSave, sSave);
    if (ok && !saved) {
        eErr = eSave;
        sErr = sSave;
        ok = false;
    }
    return ok;
}

// ---- the pool ------------------------------------------------------------------------------

void ShutDownPool(Walk& w, bool bKeepFirstError, DWORD& eErr, CStringW& sErr) {
    CSyncJob& job = w.job;
    CNerLockGuard hold(&job.GetJobLock());
    for (KrSyncWorker* worker : w.workers) {
        worker->m_bStopRequest = true;
        DWORD e = 0;
        CStringW t;
        if (worker->m_evWorkArrived.IsCreated())
            worker->m_evWorkArrived.Set(e, t);
    }
    bool failed = bKeepFirstError;
    for (KrSyncWorker* worker : w.workers) {
        // The job lock is not held while a worker's thread is waited for: the worker may need it
        // to finish its item.
        hold.Unlock();
        worker->StopAndWait();
        hold.Lock();
        if (!worker->m_bOk && !failed) {
            failed = true;
            eErr = worker->m_eErr;
            sErr = worker->m_sErr;
        }
        for (int side = 0; side < 2; ++side) {
            if (worker->m_bDisconnected[side].load()) {
                w.ctx.m_bDisconnected[side] = true;
                if (KrFileSys* fs = w.ctx.GetFS(side))
                    fs->m_bConnectionLost = true;
            }
        }
    }
    job.m_bParallel = false;
    job.m_nWorkers = 0;
    job.m_workers.RemoveAll();
    for (KrSyncWorker* worker : w.workers)
        delete worker;
    w.workers.clear();
}

bool StartPool(Walk& w, int n, DWORD& eErr, CStringW& sErr) {
    CSyncJob& job = w.job;
    std::mutex connectedMutex;
    std::condition_variable connectedCv;
    int connecting = n;
    bool started = true;
    {
        CNerLockGuard hold(&job.GetJobLock());
        job.m_bParallel = n > 0;
        job.m_workers.RemoveAll();
        for (int i = 0; i < n; ++i) {
            auto* worker = new KrSyncWorker();
            worker->m_pJob = &job;
            CStringW label;
            label.Format(u"Work Arrived #%d", i);
            worker->m_evWorkArrived.Create(label, false, false);
            label.Format(u"Work Done #%d", i);
            worker->m_evWorkDone.Create(label, false, false);
            worker->m_pConnectedMutex = &connectedMutex;
            worker->m_pConnectedCv = &connectedCv;
            worker->m_pConnecting = &connecting;
            w.workers.push_back(worker);
            job.m_workers.Add(worker);
        }
        job.m_nWorkers = n;
        for (int i = 0; i < n; ++i) {
            if (!w.workers[static_cast<size_t>(i)]->Start(eErr, sErr)) {
                std::lock_guard<std::mutex> count(connectedMutex);
                connecting -= n - i;
                started = false;
                break;
            }
        }
    }
    {
        std::unique_lock<std::mutex> wait(connectedMutex);
        connectedCv.wait(wait, [&] { return connecting <= 0; });
    }
    for (KrSyncWorker* worker : w.workers) {
        worker->m_pConnectedMutex = nullptr;
        worker->m_pConnectedCv = nullptr;
        worker->m_pConnecting = nullptr;
    }
    if (!started) {
        DWORD e = 0;
        CStringW t;
        ShutDownPool(w, true, e, t);
        return false;
    }
    return true;
}

// Every worker has finished the item it was handed (or has ended).
void WaitForIdleWorkers(Walk& w) {
    for (KrSyncWorker* worker : w.workers) {
        if (!worker->m_evWorkDone.IsCreated())
            continue;
        for (;;) {
            DWORD e = 0;
            CStringW t;
            if (worker->m_evWorkDone.Wait(100, e, t))
                break;
            DWORD exitCode = 0;
            if (!worker->HasValidHandle() || !worker->GetExitCode(exitCode) || exitCode != STILL_ACTIVE)
                break;
        }
    }
}

void RenewMainConnections(Walk& w, int64_t tPhaseStart) {
    CSyncJob& job = w.job;
    const int64_t minutes = (NerPlatformNow() - tPhaseStart) / 60;
    if (minutes < kRenewAfterMinutes || job.m_nStopClicks.load() >= 2 || w.ctx.m_bDisconnected[0].load() ||
        w.ctx.m_bDisconnected[1].load())
        return;
    for (KrFileSys* fs : w.fs) {
        if (fs == nullptr || fs->m_bConnectionLost.load())
            return;
    }
    CNoStopGuard noStop(job.GetProgress());
    for (KrFileSys* fs : w.fs)
        fs->Close();
    DWORD eErr = 0;
    CStringW sErr;
    if (job.ReconnectSides(w.ctx.m_fs, true, eErr, sErr))
        job.AddLogLine(0, kLogReconnected,
                       u"Reconnected Folders in the main Sync thread after >= 15 min of inactivity\n");
    else
        job.AddLogLine(0, kLogReconnectFailed,
                       u"Cannot reconnect main sync thread FS for final closing: " + sErr + u"\n");
    w.fs[0] = w.ctx.GetFS(0);
    w.fs[1] = w.ctx.GetFS(1);
}

} // namespace

// ---- the worker ------------------------------------------------------------------------------

void (*g_pKrSyncWorkerAfterItemForTests)(KrSyncWorker* pWorker) = nullptr;

void CSyncWorkerThread::RequestStop(bool bHard, const CStringA& sWhoA) {
    m_progress.RequestStop(bHard, sWhoA);
    for (size_t side = 0; side < 2 && side < m_fs.GetCount(); ++side) {
        KrFileSys* pFS = m_fs.GetAt(side).Get();
        if (pFS == nullptr)
            continue;
        if (ICopyProgress* pSink = pFS->GetProgress())
            pSink->RequestStop(bHard, sWhoA);
        pFS->AbortPendingIo();
    }
}

KrSyncWorker::KrSyncWorker() {
    m_fs.SetCount(2);
    Reset();
}

KrSyncWorker::~KrSyncWorker() {
    // The body uses the members: its thread ends before they go.
    m_bStopRequest = true;
    if (m_evWorkArrived.IsCreated()) {
        DWORD e = 0;
        CStringW t;
        m_evWorkArrived.Set(e, t);
    }
    StopAndWait();
    Reset();
}

void KrSyncWorker::CloseSides() {
    CNoStopGuard noStop(&m_progress);
    if (m_fs.GetCount() < 2) {
        m_fs.SetCount(2);
        return;
    }
    for (size_t i = 0; i < 2; ++i) {
        KrFileSysPtr& slot = m_fs.GetAt(i);
        if (slot) {
            slot->Close();
            slot.Release();
        }
    }
}

void KrSyncWorker::Reset() {
    CloseSides();
    m_bDisconnected[0] = false;
    m_bDisconnected[1] = false;
    m_pJob = nullptr;
    m_progress.ResetStop();
    m_pItem = nullptr;
    m_sItemPath.Empty();
    m_bOk = false;
    m_eErr = 0;
    m_sErr.Empty();
    m_bStopRequest = false;
    m_bHelpPlace = false;
    m_bRunning = false;
    m_evWorkArrived.Close();
    m_evWorkDone.Close();
}

void KrSyncWorker::ConnectedNow() {
    if (m_pConnectedMutex == nullptr)
        return;
    std::lock_guard<std::mutex> hold(*m_pConnectedMutex);
    --*m_pConnecting;
    m_pConnectedCv->notify_all();
}

DWORD KrSyncWorker::ThreadBody() {
    // The computer stays awake while a worker lives.
    CNerSleepInhibit awake;
    return WorkerLoop();
}

DWORD KrSyncWorker::WorkerLoop() {
    CSyncJob& job = *m_pJob;
    m_progress.m_pJob = &job;
    DWORD eErr = 0;
    CStringW sErr;
    bool ok = job.ConnectSide(0, true, &m_progress, m_fs, eErr, sErr);
    if (ok)
        ok = job.ConnectSide(1, true, &m_progress, m_fs, eErr, sErr);
    m_bDisconnected[0] = false;
    m_bDisconnected[1] = false;
    {
        CNerLockGuard hold(&job.GetJobLock());
        m_bOk = ok;
        if (!ok) {
            m_eErr = eErr;
            m_sErr = sErr;
        }
    }
    ConnectedNow();
    DWORD e = 0;
    CStringW t;
    if (!m_evWorkDone.Set(e, t)) {
        NerAssertReport(kSource, 13083, 0, u"false", 1);
        return 3;
    }
    if (!ok) {
        CloseSides();
        return 5;
    }
    for (;;) {
        if (!m_evWorkArrived.Wait(INFINITE, e, t)) {
            NerAssertReport(kSource, 13102, 0, u"false", 1);
            return 1;
        }
        KrSyncTreeNode* item;
        CStringW path;
        {
            CNerLockGuard hold(&job.GetJobLock());
            item = m_pItem;
            path = m_sItemPath;
            // From here to the item's end a stop of the job reaches this worker's connections.
            m_bRunning = item != nullptr;
        }
        if (item != nullptr) {
            KrFileSys* fs[2] = {m_fs.GetAt(0).Get(), m_fs.GetAt(1).Get()};
            DWORD eItem = 0;
            CStringW sItem;
            ok = KrExecuteNodeAction(item, path, job, fs, &m_progress, eItem, sItem);
            // A batch being placed takes the worker's turn before the next item.
            if (ok && job.m_pCommits != nullptr)
                job.m_pCommits->HelpPlace(fs, &m_progress);
            CNerLockGuard hold(&job.GetJobLock());
            m_bRunning = false;
            const bool itemFailed = !ok || item->m_data.m_status == KR_STATUS_FAILED;
            m_bOk = ok;
            if (!ok) {
                m_eErr = eItem;
                m_sErr = sItem;
            }
            m_pItem = nullptr;
            job.GetProgress()->m_nFinishedBytes += m_progress.m_nCurFileSize;
            m_progress.m_nCurFileSize = 0;
            m_progress.m_nCurFileBytes = 0;
            m_progress.m_pCurNode = nullptr;
            if (itemFailed) {
                for (int side = 0; side < 2; ++side) {
                    if (fs[side] != nullptr && fs[side]->m_bConnectionLost.load())
                        m_bDisconnected[side] = true;
                }
            }
        } else {
            ok = true;
            if (m_bHelpPlace.exchange(false) && job.m_pCommits != nullptr) {
                KrFileSys* fs[2] = {m_fs.GetAt(0).Get(), m_fs.GetAt(1).Get()};
                job.m_pCommits->HelpPlace(fs, &m_progress);
            }
        }
        if (!m_evWorkDone.Set(e, t)) {
            NerAssertReport(kSource, 13146, 0, u"false", 1);
            return 2;
        }
        // The dispatcher may have handed the next item over between the signal and the stop
        // request (their wake-ups fold into one): the worker ends only with no item waiting.
        // Both are read under the job lock, under which the dispatcher hands items over and the
        // pool is stopped: a stop read after the lock was left could belong to a pool stopped
        // after it handed this worker its last item, which was then never done.
        bool pending;
        bool stop;
        {
            CNerLockGuard hold(&job.GetJobLock());
            pending = m_pItem != nullptr;
            stop = m_bStopRequest.load();
        }
        if (g_pKrSyncWorkerAfterItemForTests != nullptr)
            g_pKrSyncWorkerAfterItemForTests(this);
        if (!ok || (!pending && stop)) {
            CloseSides();
            return 0;
        }
    }
}

// ---- the phase -------------------------------------------------------------------------------

int KrPoolSize(CSyncJob& job, KrFileSys* const fs[2], uint32_t nTasks) {
    int limit = INT32_MAX;
    for (int side = 0; side < 2; ++side) {
        const int l = fs[side] != nullptr && fs[side]->GetFSpropBool(kPropParallel)
                          ? fs[side]->GetFSpropInt(kPropMaxParallel)
                          : 0;
        if (l < limit)
            limit = l;
    }
    int n = job.m_options.WorkerThreads;
    CStringW line;
    if (n > limit) {
        n = limit;
        line.Format(u"File Systems limited number of parallel threads to %d\n", n);
        job.AddLogLine(2, kLogLimitedByFs, line);
    }
    if (static_cast<int64_t>(nTasks) < n) {
        n = static_cast<int>(nTasks);
        line.Format(u"Start only %d threads, limited by tasks to run\n", n);
        job.AddLogLine(2, kLogLimitedByTasks, line);
    }
    // Events of at most 64 workers are waited on together.
    return n > 64 ? 64 : n;
}

uint64_t KrComputeTransferSizes(CSyncJob& job) {
    uint64_t total = 0;
    uint32_t count = 0;
    if (job.GetTree() != nullptr)
        KrSetTransferSizes(job.GetTree(), job, total, count);
    return total;
}

bool KrRunSyncActions(CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr) {
    KrExecAddTexts();
    KrSyncTreeNode* root = job.GetTree();
    if (root == nullptr)
        return true;
    Walk w{job, ctx, {ctx.GetFS(0), ctx.GetFS(1)}, {}};
    if (w.fs[0] == nullptr || w.fs[1] == nullptr)
        return NerFail(eErr, sErr, 6, u"not connected");
    // Each sync reads the databases afresh before it adds to them (the sync pass empties the
    // recycle maps; the history maps likewise).
    for (auto& side : job.m_sides) {
        CNerLockGuard hold(&side.m_csHistory);
        if (!side.m_bHistoryChanged)
            side.m_history.RemoveAll();
    }
    DWORD eRun = 0;
    CStringW sRun;
    bool ok = RunRemovalPass(w, root, eRun, sRun);
    uint32_t tasks = 0;
    if (ok)
        ok = RunCreationPass(w, root, tasks, eRun, sRun);
    const int64_t tPhase = NerPlatformNow();
    bool pool = false;
    // The file copies of the walk share their flushes; the queue ends with the walk, before any
    // folder's state is saved.
    KrCommitQueue commits(job);
    job.m_pCommits = &commits;
    if (ok) {
        job.m_nWorkers = 0;
        if (!job.m_bParallel.load() && job.m_options.SyncParallelThreads &&
            job.m_options.WorkerThreads >= 2) {
            const int n = KrPoolSize(job, w.fs, tasks);
            if (n > 0) {
                if (!StartPool(w, n, eErr, sErr)) {
                    job.m_pCommits = nullptr;
                    return false;
                }
                pool = true;
            }
        }
        ok = ExecuteNode(w, root, eRun, sRun);
    }
    bool closed;
    DWORD eClose = 0;
    CStringW sClose;
    if (pool) {
        // The walk has handed out every item: once the workers have finished theirs, what the
        // batches hold is placed while they are still there to help (woken for it).
        WaitForIdleWorkers(w);
        commits.SetHelperWake([&w] {
            CNerLockGuard hold(&w.job.GetJobLock());
            for (KrSyncWorker* worker : w.workers) {
                worker->m_bHelpPlace = true;
                DWORD e = 0;
                CStringW t;
                if (worker->m_evWorkArrived.IsCreated())
                    worker->m_evWorkArrived.Set(e, t);
            }
        });
        DWORD eCommit = 0;
        CStringW sCommit;
        if (!commits.Commit(true, w.fs, job.GetProgress(), eCommit, sCommit) && ok) {
            ok = false;
            eRun = eCommit;
            sRun = sCommit;
        }
        commits.SetHelperWake(nullptr);
        DWORD ePool = 0;
        CStringW sPool;
        ShutDownPool(w, !ok, ePool, sPool);
        if (ok && !sPool.IsEmpty()) {
            ok = false;
            eRun = ePool;
            sRun = sPool;
        }
        RenewMainConnections(w, tPhase);
    }
    // The workers have run dry: what the last batches hold is put in place before the closing
    // pass saves the state (also after a stop or a failure, for the copies that are whole).
    job.m_pCommits = nullptr;
    {
        DWORD eCommit = 0;
        CStringW sCommit;
        if (!commits.Commit(true, w.fs, job.GetProgress(), eCommit, sCommit) && ok) {
            ok = false;
            eRun = eCommit;
            sRun = sCommit;
        }
    }
    closed = RunClosingPass(w, root, pool, eClose, sClose);
    if (!ok) {
        eErr = eRun;
        sErr = sRun;
        return false;
    }
    if (!closed) {
        eErr = eClose;
        sErr = sClose;
        return false;
    }
    return true;
}

} // namespace NER
