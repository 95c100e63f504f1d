// The execution phase of a sync and its pool of parallel workers. RunSyncActions walks the tree in
// four passes with a fixed kind of work each: removals (post-order, contents before their
// folders) and state merges; name-case changes, folder creations and whole-folder moves
// (pre-order, parents before children); files, links and time copies (pre-order, spread over the
// pool when the job asks for parallel threads); and the closing of every folder after its content
// with its state saved.
//
// A pool has N = min(WorkerThreads, each side's limit (property 108 where property 49 says yes,
// else 0), the file tasks) workers; each connects both sides itself, has its own progress sink
// that forwards to the job's, and keeps the computer awake while it lives. The pool starts handing
// out items only once every worker has connected (or failed to), so the job's side records are
// no longer written by a connection while items run. The job's thread keeps walking the tree and
// puts each file item into one bounded queue that all workers take from (KrWorkQueue): the walk
// runs ahead of the workers by up to the queue's room and sleeps only when it is full, a worker
// sleeps only when it is empty, so a file costs no system call to hand over while both keep up.
// A worker takes a run of the neighbouring items of one folder at once, so the workers make their
// files in different folders.
// A worker that fails with an error that ends the pass (or cannot connect) closes the queue: no
// worker takes another item, and the item the walk hands out next fails with "worker: " and that
// worker's text. A stop or a failed walk drops what is still queued and what the workers' runs
// still hold (those items stay as they were, untouched); the end of the walk lets the workers
// empty the queue first.
//
// Exit codes of a worker's thread: 0 after a failed item, a closed queue or the stop request, 5
// when a side could not be connected.
//
// Threads: RunSyncActions and the dispatcher run on the job's thread; items pass through the
// queue under its own mutex; the worker's sink figures are set and its outcome (ok, error code
// and text, disconnected flags) handed back under the job lock. The worker array, its count and the
// parallel flag change only under the job lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "portable/system/ner-mutex.h"
#include "portable/system/ner-thread.h"
#include "synclib/engine/sync-job.h"

namespace NER {

struct KrWorkQueue;

class KrSyncWorker : public CSyncWorkerThread, public NerThreadImpl<KrSyncWorker> {
public:
    KrSyncWorker();
    ~KrSyncWorker() override;
    KrSyncWorker(const KrSyncWorker&) = delete;
    KrSyncWorker& operator=(const KrSyncWorker&) = delete;

    // Closes the worker's two file systems (in a no-stop section of its sink), clears the flags,
    // the job, the item, the outcome and the stop request, resets the sink's stop state and
    // closes both events.
    void Reset();
    void CloseSides();
    // The thread's body: the computer kept awake, then the work loop.
    DWORD ThreadBody();
    DWORD WorkerLoop();

    CSyncJob* m_pJob = nullptr;
    std::atomic<bool> m_bDisconnected[2] = {false, false};
    KrSyncTreeNode* m_pItem = nullptr; // the item it runs now, under the job lock
    bool m_bOk = false;                // under the job lock
    DWORD m_eErr = 0;                  // under the job lock
    CStringW m_sErr;                   // under the job lock
    std::atomic<bool> m_bStopRequest{false};
    // Woken with no item to help place a batch's copies (KrCommitQueue::HelpPlace); set under
    // the queue's mutex.
    bool m_bHelpPlace = false;
    // The pool's queue, set before the start; it outlives the worker's thread.
    KrWorkQueue* m_pQueue = nullptr;

    // Set by the pool: counted down once the worker has connected (or failed to).
    std::mutex* m_pConnectedMutex = nullptr;
    std::condition_variable* m_pConnectedCv = nullptr;
    int* m_pConnecting = nullptr;

private:
    void ConnectedNow();
    // Runs one item handed out by the queue; false for an error that ends the pass.
    bool RunItem(KrSyncTreeNode* item, const CStringW& sPath, KrFileSys* const fs[2]);
};

// Test seam: called by a worker after it handed its item's outcome back, before it looks in the
// queue again. Null (the default) outside tests.
extern void (*g_pKrSyncWorkerAfterItemForTests)(KrSyncWorker* pWorker);

// The whole execution phase of a sync with the main file systems of the run's context.
bool KrRunSyncActions(CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr);
// The transfer sizes of the whole tree; their total.
uint64_t KrComputeTransferSizes(CSyncJob& job);
// The number of workers a pool would get for the file tasks (its lines logged).
int KrPoolSize(CSyncJob& job, KrFileSys* const fs[2], uint32_t nTasks);

} // namespace NER

using NER::KrComputeTransferSizes;
using NER::KrPoolSize;
using NER::KrRunSyncActions;
using NER::KrSyncWorker;
