#include "synclib/engine/sync-workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/sleepinhibit.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "synclib/engine/commit-batch.h"
#include "synclib/engine/copy-conveyor.h"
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

} // namespace

// The items handed from the walk to the pool: a ring of fixed room, under one mutex. The walk
// waits for room only below half of it, so it sleeps once per many items; the workers sleep only
// when it is empty; nobody wakes a thread that does not wait.
struct KrWorkQueue {
    struct Entry {
        KrSyncTreeNode* node = nullptr;
        CStringW path;
    };
    explicit KrWorkQueue(size_t room) : ring(room) {}

    bool Full() const { return count == ring.size(); }
    void Push(KrSyncTreeNode* node, const CStringW& path) {
        Entry& e = ring[(head + count) % ring.size()];
        e.node = node;
        e.path = path;
        ++count;
    }
    Entry Pop() {
        Entry e = std::move(ring[head]);
        ring[head].node = nullptr;
        head = (head + 1) % ring.size();
        --count;
        return e;
    }
    // The queued items are left undone.
    void Drop() {
        while (count > 0)
            Pop();
        dropped = true;
        closed.store(true);
    }
    void Fail() {
        failed = true;
        closed.store(true);
    }
    // Nothing runs and nothing waits that a worker would still take.
    bool Idle() const { return live == 0 || (busy == 0 && (count == 0 || dropped || failed)); }

    std::mutex m;
    std::condition_variable work;  // workers: an item, the end, a wake to help placing
    std::condition_variable space; // the walk: room, a worker's failure or end
    std::condition_variable idle;  // the walk's end: the workers have finished
    std::vector<Entry> ring;
    size_t head = 0;
    size_t count = 0;
    int workersWaiting = 0;
    bool walkWaiting = false;
    int busy = 0;         // workers running an item
    int live = 0;         // connected workers still taking items
    bool failed = false;  // a worker ended on an error that ends the pass, or could not connect
    bool dropped = false; // the walk ended early
    bool stop = false;    // the pool ends once the queue is empty
    // Failed or dropped, read without the mutex by a worker between the items of its run.
    std::atomic<bool> closed{false};
};

namespace {

// Room of the queue per worker: enough that the walk runs well ahead, small enough that a failure
// or a stop leaves little behind.
constexpr size_t kQueuePerWorker = 32;
// A worker takes at once the items at the head of the queue that lie in one folder, up to this
// many and at most half of what waits (so that the last items are still shared out): the workers
// then make their files and names mostly in folders of their own, and take the queue's mutex once
// a run rather than once an item; with one item a turn, every worker made its files in the same
// folder and they queued for its lock, the kernel's and the queue's.
constexpr size_t kRunMost = 64;
// How often the walk's end looks at the batches while the workers finish their items.
constexpr int kIdleLookMillis = 200;

// What one walk of the execution needs.
struct Walk {
    CSyncJob& job;
    CSyncMainWorker& ctx;
    KrFileSys* fs[2];
    std::vector<KrSyncWorker*> workers;
    std::unique_ptr<KrWorkQueue> queue;
};

// ---- the dispatcher --------------------------------------------------------------------------

// The item being handed out when the pool has a failed worker fails with that worker's text.
bool FailFromWorker(Walk& w, KrSyncTreeNode* node, DWORD& eErr, CStringW& sErr) {
    CSyncJob& job = w.job;
    CNerLockGuard hold(&job.GetJobLock());
    for (KrSyncWorker* worker : w.workers) {
        if (worker->m_bOk)
            continue;
        const CStringW text = u"worker: " + worker->m_sErr;
        node->m_data.m_reason.Set(text.GetString());
        node->m_data.m_status = KR_STATUS_FAILED;
        node->m_data.m_marks |= KR_MARK_FAILED;
        job.m_nErrors.fetch_add(1);
        job.AddLogLine(1, kLogWorkerFailed, text + u"\n");
        return NerFail(eErr, sErr, worker->m_eErr, text);
    }
    return NerFail(eErr, sErr, 6, u"all worker threads have died");
}

bool DispatchToWorker(Walk& w, KrSyncTreeNode* node, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CSyncJob& job = w.job;
    CbJobProgress* sink = job.GetProgress();
    if (sink->CheckStop(eErr, sErr))
        return false;
    KrWorkQueue& q = *w.queue;
    // Taken for each item, while the workers take it for their runs.
    std::unique_lock<std::mutex> lk(q.m, std::defer_lock);
    NerLockBriefly(lk);
    for (;;) {
        if (q.failed) {
            lk.unlock();
            return FailFromWorker(w, node, eErr, sErr);
        }
        if (q.live == 0)
            return NerFail(eErr, sErr, 6, u"all worker threads have died");
        if (!q.Full())
            break;
        q.walkWaiting = true;
        const bool woken = q.space.wait_for(lk, std::chrono::seconds(1), [&q] {
            return q.count <= q.ring.size() / 2 || q.failed || q.live == 0;
        });
        q.walkWaiting = false;
        if (woken)
            continue;
        lk.unlock();
        if (sink->CheckStop(eErr, sErr))
            return false;
        // Every worker is busy: with placing a batch's copies, which this thread helps with, or
        // with long copies, and then a batch that has waited long enough is committed here, with
        // the job's own file systems.
        if (job.m_pCommits != nullptr && !job.m_pCommits->CommitWaiting(w.fs, sink, eErr, sErr))
            return false;
        lk.lock();
    }
    q.Push(node, sPath);
    if (q.workersWaiting > 0)
        q.work.notify_one();
    return true;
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
             job.m_options.Direction != 0)) {
            if (job.m_pConveyors != nullptr)
                ok = job.m_pConveyors->Drain(job, w.fs, job.GetProgress(), eErr, sErr);
            if (ok)
                ok = job.m_pCommits->Commit(true, w.fs, job.GetProgress(), eErr, sErr);
        }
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
    if (w.queue != nullptr) {
        std::lock_guard<std::mutex> q(w.queue->m);
        w.queue->stop = true;
        for (KrSyncWorker* worker : w.workers)
            worker->m_bStopRequest = true;
        w.queue->work.notify_all();
    }
    CNerLockGuard hold(&job.GetJobLock());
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
    w.queue = std::make_unique<KrWorkQueue>(std::max<size_t>(64, kQueuePerWorker * static_cast<size_t>(n)));
    {
        CNerLockGuard hold(&job.GetJobLock());
        job.m_bParallel = n > 0;
        job.m_workers.RemoveAll();
        for (int i = 0; i < n; ++i) {
            auto* worker = new KrSyncWorker();
            worker->m_pJob = &job;
            worker->m_pQueue = w.queue.get();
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

// Every worker has finished what it took (or has ended); with bDrop what still waits in the
// queue is left undone. Meanwhile the copies the others made get their names here while a
// worker's long copy runs (a failure is kept for the commit that follows).
void WaitForIdleWorkers(Walk& w, bool bDrop) {
    KrWorkQueue& q = *w.queue;
    std::unique_lock<std::mutex> lk(q.m);
    if (bDrop) {
        q.Drop();
        q.work.notify_all();
    }
    while (!q.idle.wait_for(lk, std::chrono::milliseconds(kIdleLookMillis), [&q] { return q.Idle(); })) {
        if (w.job.m_pCommits == nullptr)
            continue;
        lk.unlock();
        DWORD eErr = 0;
        CStringW sErr;
        w.job.m_pCommits->CommitWaiting(w.fs, w.job.GetProgress(), eErr, sErr);
        lk.lock();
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
    if (m_pQueue != nullptr) {
        std::lock_guard<std::mutex> hold(m_pQueue->m);
        m_pQueue->stop = true;
        m_pQueue->work.notify_all();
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
    m_bOk = false;
    m_eErr = 0;
    m_sErr.Empty();
    m_bStopRequest = false;
    m_bHelpPlace = false;
    m_bRunning = false;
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

bool KrSyncWorker::RunItem(KrSyncTreeNode* item, const CStringW& sPath, KrFileSys* const fs[2]) {
    CSyncJob& job = *m_pJob;
    {
        CNerLockGuard hold(&job.GetJobLock());
        m_pItem = item;
        m_progress.m_pCurNode = item;
        m_progress.m_nCurFileSize = static_cast<int64_t>(item->GetTransferSize());
        m_progress.m_nCurFileBytes = 0;
        m_progress.ResetStop();
        // From here to the item's end a stop of the job reaches this worker's connections.
        m_bRunning = true;
    }
    DWORD eItem = 0;
    CStringW sItem;
    const bool ok = KrExecuteNodeAction(item, sPath, job, fs, &m_progress, eItem, sItem);
    // A batch being placed takes the worker's turn before the next item.
    if (ok && job.m_pCommits != nullptr)
        job.m_pCommits->HelpPlace(fs, &m_progress);
    {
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
    }
    if (g_pKrSyncWorkerAfterItemForTests != nullptr)
        g_pKrSyncWorkerAfterItemForTests(this);
    return ok;
}

DWORD KrSyncWorker::WorkerLoop() {
    CSyncJob& job = *m_pJob;
    KrWorkQueue& q = *m_pQueue;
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
    {
        std::lock_guard<std::mutex> hold(q.m);
        if (ok)
            ++q.live;
        else
            q.Fail();
        q.space.notify_all();
        q.idle.notify_all();
    }
    ConnectedNow();
    if (!ok) {
        CloseSides();
        return 5;
    }
    KrFileSys* fs[2] = {m_fs.GetAt(0).Get(), m_fs.GetAt(1).Get()};
    // The worker's conveyed copies are finished before it waits for more work and before it
    // ends: the walk counts it idle only once its copies are in place.
    auto drain = [&]() {
        DWORD eDrain = 0;
        CStringW sDrain;
        if (job.m_pConveyors != nullptr && !job.m_pConveyors->Drain(job, fs, &m_progress, eDrain, sDrain)) {
            CNerLockGuard hold(&job.GetJobLock());
            if (m_bOk) {
                m_bOk = false;
                m_eErr = eDrain;
                m_sErr = sDrain;
            }
            return false;
        }
        return true;
    };
    std::vector<KrWorkQueue::Entry> run;
    std::unique_lock<std::mutex> lk(q.m);
    for (;;) {
        if (q.count == 0 && !m_bHelpPlace) {
            ++q.busy;
            lk.unlock();
            const bool drained = drain();
            NerLockBriefly(lk);
            --q.busy;
            if (!drained) {
                q.Fail();
                q.work.notify_all();
                q.space.notify_all();
                if (q.Idle())
                    q.idle.notify_all();
                break;
            }
            if (q.Idle())
                q.idle.notify_all();
        }
        while (q.count == 0 && !q.stop && !q.failed && !q.dropped && !m_bHelpPlace) {
            ++q.workersWaiting;
            q.work.wait(lk);
            --q.workersWaiting;
        }
        if (m_bHelpPlace) {
            m_bHelpPlace = false;
            lk.unlock();
            if (job.m_pCommits != nullptr)
                job.m_pCommits->HelpPlace(fs, &m_progress);
            NerLockBriefly(lk);
            continue;
        }
        // A closed queue ends the worker at once; the pool's stop only once it is empty.
        if (q.failed || q.dropped || q.count == 0)
            break;
        run.clear();
        const KrSyncTreeNode* folder = q.ring[q.head].node->m_pParent;
        const size_t most = std::min(kRunMost, (q.count + 1) / 2);
        do
            run.push_back(q.Pop());
        while (run.size() < most && q.count > 0 && q.ring[q.head].node->m_pParent == folder);
        ++q.busy;
        if (q.walkWaiting && q.count <= q.ring.size() / 2)
            q.space.notify_one();
        lk.unlock();
        // The rest of a run is left undone, as what is queued, once the queue is closed.
        for (size_t i = 0; i < run.size() && ok && (i == 0 || !q.closed.load()); ++i)
            ok = RunItem(run[i].node, run[i].path, fs);
        run.clear();
        NerLockBriefly(lk);
        --q.busy;
        if (!ok) {
            // No worker takes another item; the walk fails the one it hands out next.
            q.Fail();
            q.work.notify_all();
            q.space.notify_all();
        }
        if (q.Idle())
            q.idle.notify_all();
        if (!ok)
            break;
    }
    --q.live;
    q.space.notify_all();
    q.idle.notify_all();
    lk.unlock();
    drain();
    CloseSides();
    return 0;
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
    Walk w{job, ctx, {ctx.GetFS(0), ctx.GetFS(1)}, {}, nullptr};
    if (w.fs[0] == nullptr || w.fs[1] == nullptr)
        return NerFail(eErr, sErr, 6, u"not connected");
    // The lines of the copies reach the files a batch at a time, once the batch is committed
    // (and so is every line up to it); the rest when it matters (see CSyncJob::HoldLogs).
    struct LogHold {
        CSyncJob& job;
        explicit LogHold(CSyncJob& j) : job(j) { job.HoldLogs(); }
        ~LogHold() { job.ReleaseLogs(); }
        LogHold(const LogHold&) = delete;
        LogHold& operator=(const LogHold&) = delete;
    } logHold(job);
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
    KrConveyors conveyors;
    job.m_pConveyors = &conveyors;
    if (ok) {
        job.m_nWorkers = 0;
        if (!job.m_bParallel.load() && job.m_options.SyncParallelThreads &&
            job.m_options.WorkerThreads >= 2) {
            const int n = KrPoolSize(job, w.fs, tasks);
            if (n > 0) {
                if (!StartPool(w, n, eErr, sErr)) {
                    job.m_pCommits = nullptr;
                    job.m_pConveyors = nullptr;
                    return false;
                }
                pool = true;
            }
        }
        // A walk on this thread alone cannot commit while it copies: the queue's committer does.
        if (!pool)
            commits.StartCommitter(w.fs);
        ok = ExecuteNode(w, root, eRun, sRun);
    }
    {
        // The walk's own conveyed copies, before the batches are committed and the workers
        // finish theirs.
        DWORD eDrain = 0;
        CStringW sDrain;
        if (!conveyors.Drain(job, w.fs, job.GetProgress(), eDrain, sDrain) && ok) {
            ok = false;
            eRun = eDrain;
            sRun = sDrain;
        }
    }
    bool closed;
    DWORD eClose = 0;
    CStringW sClose;
    if (pool) {
        // The walk has handed out every item: once the workers have finished theirs, what the
        // batches hold is placed while they are still there to help (woken for it).
        WaitForIdleWorkers(w, !ok);
        commits.SetHelperWake([&w] {
            std::lock_guard<std::mutex> hold(w.queue->m);
            for (KrSyncWorker* worker : w.workers)
                worker->m_bHelpPlace = true;
            w.queue->work.notify_all();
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
    commits.StopCommitter();
    job.m_pCommits = nullptr;
    job.m_pConveyors = nullptr;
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
