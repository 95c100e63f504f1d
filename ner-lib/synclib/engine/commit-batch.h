// Copies that share their flush. A file copied to a local destination goes to its temporary
// name unsynced and joins the commit batch of its destination side; the batch commits when it
// holds kKrBatchFiles files or kKrBatchBytes bytes, when kKrBatchMillis have passed since its
// first copy (while the side's flush before it still runs, only at kKrBatchMostFiles files,
// those bytes or kKrBatchOverdueMillis), when the walk has no more copies to hand out (the end of the file
// pass, or a folder whose closing needs its content in place), and always before the state is saved.
//
// The walk's threads commit a due batch between their items, so a long copy would hold back the
// names of every copy made before it. Whatever the copies in progress do, a copy waits at most
// about kKrBatchOverdueMillis for its name: a thread that is not copying commits every batch
// whose first copy is that old, and puts a flushed batch in place, at once. That is the pool's
// dispatcher while it waits for the workers, or, for a walk on the job's thread alone, the
// queue's committer, a thread that opens connections of its own to both sides the first time it
// has to (StartCommitter). So a crash loses at most those seconds of copies. Where both sides
// are local the committer connects at once and commits every due batch of such a walk too (Add
// hands it over): the walk goes on copying while the committer starts the batch's flush and puts
// the batch before in place, as the walk's own commit would have. A walk that fills a batch while
// the committer has not taken the one before commits itself, after the committer's commit.
//
// A commit flushes what the batch wrote (one syncfs per volume, or an fdatasync of each file on a
// network volume: WinFileSys::StartFlush) on a thread of its own while the walk goes on copying,
// and at the side's next commit (or at once when all batches are committed) waits for the flush
// and puts each copy in place as a copy of its own
// would have: the replaced file steps aside (history, `_saved_`) right before the temporary
// takes its name, times and attributes follow, the destination is read back and the item's
// state record made. The new names go to the disk with the side's next flush (its volumes'
// syncfs covers the folders the batch before put names in), and a commit that leaves no flush
// running behind it flushes them before it ends, so before any state is saved (a sync of each
// folder would cost the walk a journal commit a folder). Only then does an item count as
// synced. A failed flush fails every item of the batch with its text, removes their
// temporaries and leaves the old versions where they are. So a kill at any moment leaves copies
// in temporary names (which the scan skips and removes), never a name with an unflushed file.
//
// A new file copied by the sequential walk to a store that sends renames ahead
// (KrFileSys::TakesMovesAhead: SFTP) waits in its temporary name in its side's batch as well,
// with nothing to flush: at the commit the
// committing thread hands the batch's renames to the store at once, then puts each copy in place
// in order, its MoveFile answered from what came back, so that a batch costs one wait for all
// its renames. Only that thread places such a batch: its renames were made on its connection.
//
// Threads: Add, Due, Commit and HelpPlace may be called from any thread (the job's or a
// worker's); a batch is taken out of the queue under its lock and committed one commit at a time.
// Its copies are placed by the committing thread and by every thread that calls HelpPlace
// meanwhile (the workers between their items, the dispatcher while it waits for one), each with
// its own file systems and sink, each copy by one thread, which takes runs of neighbouring
// copies; only once all are placed are the batch's folders synced and the commit over. A thread that helps
// places copies of one batch in no particular order: the commits of the sequential walk (its own or
// the committer's), which have no helpers, place them in the order they were copied.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;
class KrLocalFlush;
class WinFileSys;

constexpr size_t kKrBatchFiles = 2000;
constexpr uint64_t kKrBatchBytes = 256ull << 20;
constexpr int64_t kKrBatchMillis = 1000;
// A batch whose first copy is this old is overdue, filling or flushed: the walk, which commits
// a batch due by its age at its next copy, is then busy with a long one.
constexpr int64_t kKrBatchOverdueMillis = 3000;
// A batch due while the side's flush before it still runs goes on taking copies up to this many
// (or kKrBatchBytes, or kKrBatchOverdueMillis of age) before its commit waits for that flush.
constexpr size_t kKrBatchMostFiles = 2 * kKrBatchFiles;

// At most this many unnamed files are open at once over a job's batches (a batch filling and one
// flushing on each side), and never more than a part of the descriptors the process may open:
// the copies beyond go to their temporary names.
constexpr int kKrUnnamedOpen = 4 * static_cast<int>(kKrBatchMostFiles);

// The open unnamed file a copy was written to (see WinFileSys::m_sUnnamedTarget), closed with
// the copy.
class KrUnnamedFile {
public:
    KrUnnamedFile() = default;
    ~KrUnnamedFile() { Reset(); }
    KrUnnamedFile(KrUnnamedFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    KrUnnamedFile& operator=(KrUnnamedFile&& other) noexcept;
    KrUnnamedFile(const KrUnnamedFile&) = delete;
    KrUnnamedFile& operator=(const KrUnnamedFile&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// A finished copy in its temporary name (or unnamed), and what its item needs to be recorded
// once placed.
struct KrPendingCopy {
    KrSyncTreeNode* m_pNode = nullptr; // null: the copy did not wait (it is in place already)
    int m_src = 0;
    int m_dst = 1;
    CStringW m_sTemp;   // the temporary name holding the copy
    CStringW m_sFrom;   // the source's path
    CStringW m_sDest;   // the destination's present path (the old item, when there is one)
    CStringW m_sTarget; // the copy's final path
    bool m_bMovesOld = false;
    uint64_t m_nSize = 0;
    NerFileInfo m_sourceRead; // what the copy recorded of its source
    int m_nModeGiven = -1;    // the mode the copy gave the temporary (-1: not known)
    // Set when the copy went to an unnamed file in the target's folder rather than to m_sTemp:
    // it is linked to m_sTarget, which did not exist when the copy began.
    KrUnnamedFile m_unnamed;
    // Not 0: the copy went to a store that answers later (see copy-conveyor.h); its upload's
    // group of requests, whose answers its conveyor waits for.
    uint64_t m_nUploadGroup = 0;
    // The item's outcome so far.
    CStringW m_sLog;
    BYTE m_action = 0;
    BYTE m_oldStatus = 0;
    int m_kind = 0;
    CStringW m_sSecondPath;
    bool m_bCounts = false;
    bool m_bParallel = false;
};

// A lock_guard that takes its mutex briefly (NerLockBriefly): the workers take the queues'
// mutexes for each file, for holds of a few hundred nanoseconds.
class KrBriefGuard {
public:
    explicit KrBriefGuard(std::mutex& m) : m_m(m) { NerLockBriefly(m_m); }
    ~KrBriefGuard() { m_m.unlock(); }
    KrBriefGuard(const KrBriefGuard&) = delete;
    KrBriefGuard& operator=(const KrBriefGuard&) = delete;

private:
    std::mutex& m_m;
};

class KrCommitQueue {
public:
    explicit KrCommitQueue(CSyncJob& job);
    ~KrCommitQueue();
    KrCommitQueue(const KrCommitQueue&) = delete;
    KrCommitQueue& operator=(const KrCommitQueue&) = delete;

    // The local file system a copy to pDst may leave unflushed for a batch, or null.
    static WinFileSys* DeferrableDestination(KrFileSys* pDst);

    // Adds the copy to its side's batch; true when that batch is due now.
    bool Add(KrPendingCopy&& copy);
    // Whether a copy waiting in the side's batch holds the temporary name (two names that differ
    // only in bytes that are no valid text share one): such a copy must be placed before the
    // name is written again.
    bool HoldsTemp(int side, const CStringW& sTemp);
    // Whether a batch is due by its count, its bytes or its age.
    bool Due();
    // Whether a copy has waited kKrBatchOverdueMillis for its name, in a batch that fills or in
    // one flushed and not yet placed (or an earlier commit failed, see CommitWaiting).
    bool Overdue();
    bool Empty();
    // Whether a copy may go to an unnamed file (one of the open ones it may hold); one that then
    // does not hands its turn back with ReturnUnnamed, one that does hands it back when it is
    // placed or failed.
    bool TakeUnnamed();
    void ReturnUnnamed();
    // Commits the batches that are due (every batch with bAll) with the calling thread's file
    // systems and sink. False when an item failed with an error that ends the pass (its code
    // and text); every item of the batches is recorded either way.
    bool Commit(bool bAll, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr, CStringW& sErr);
    // For a thread that waits with nothing else to do: helps place a batch, then commits every
    // batch when a copy is overdue, else the batches that are due. False with the error that
    // ends the pass; once a commit has failed so, every later commit answers false with its error
    // (after it has done its work), so the walk learns of a failure on another thread.
    bool CommitWaiting(KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr, CStringW& sErr);
    // Starts the committer for a walk that runs on the job's thread alone (see the top); main
    // are the job's connections, asked whether the sides allow one more: where a side refuses,
    // or no side takes batches (a local one, or a store that takes renames ahead), none starts. StopCommitter
    // ends it and its connections; the queue's end does too.
    void StartCommitter(KrFileSys* const main[2]);
    void StopCommitter();
    // Places copies of the batch being placed now, if any, with the calling thread's file systems
    // and sink, until none is left to take; returns at once when no batch is being placed.
    void HelpPlace(KrFileSys* const fs[2], ICopyProgress* pSink);
    // Called (on the committing thread) once a batch of many copies is ready to be placed, to
    // wake threads that would otherwise sit idle so that they call HelpPlace; empty: none.
    void SetHelperWake(std::function<void()> wake);

private:
    struct Batch {
        std::vector<KrPendingCopy> m_items;
        std::unordered_set<uint64_t> m_temps; // the temporary names' keys (TempKey)
        uint64_t m_nBytes = 0;
        int64_t m_tStarted = 0; // milliseconds of the steady clock at the first copy
    };
    // A batch whose copies are being placed, shared with the threads that help.
    struct Placing {
        Batch* m_pBatch = nullptr;
        int m_side = 0;
        bool m_bFlushed = false;
        DWORD m_eFlush = 0;
        CStringW m_sFlush;
        std::atomic<size_t> m_next{0};
        int m_helpers = 0; // threads placing copies of it now besides the committing one
        // The first failure that ends the pass.
        bool m_ok = true;
        DWORD m_eErr = 0;
        CStringW m_sErr;
    };
    static bool IsDue(const Batch& batch, int64_t tNow);
    // Under m_mutex: whether the side's batch is due, also with a view to the side's flush
    // that still runs.
    bool DueLocked(int side, int64_t tNow) const;
    // Under m_mutex: the time at which a copy waiting now becomes overdue, or INT64_MAX for none.
    int64_t OverdueAtLocked() const;
    // The committer's thread: it sleeps while no copy waits, connects once a copy is overdue (or
    // at once with bHandOff, and then takes the walk's due batches) and commits every batch then.
    void CommitterLoop(bool bHandOff);
    // Commits one batch of the side (the batch before it placed first), or with bAll and an empty
    // batch places the side's flushing one; keeps the first failure that ends the pass.
    void CommitSide(int side, Batch& batch, bool bAll, KrFileSys* const fs[2], ICopyProgress* pSink, bool& ok,
                    DWORD& eErr, CStringW& sErr);
    // Keeps the first failure that ends the pass (under m_mutex).
    void KeepFailure(DWORD eErr, const CStringW& sErr);
    // Places copies of the batch until none is left to take.
    void PlaceSome(Placing& placing, KrFileSys* const fs[2], ICopyProgress* pSink);
    // Puts the copies of a batch to a store that is no local file system in place, their renames
    // sent ahead (see the top).
    bool PlaceAhead(Batch& batch, int side, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr,
                    CStringW& sErr);
    // Waits for the batch's flush and puts its copies in place (or fails them).
    bool PlaceBatch(Batch& batch, KrLocalFlush* pFlush, DWORD eStart, const CStringW& sStart, int side,
                    KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr, CStringW& sErr);

    CSyncJob& m_job;
    std::mutex m_mutex; // the batches, the temporary names of the flushing ones, the failure
    Batch m_batches[2];
    // A due batch of each side the walk handed to the committer (see m_bHandOff), not yet taken.
    Batch m_sealed[2];
    // The committer takes the due batches of a walk on the job's thread: Add hands them over.
    bool m_bHandOff = false;
    // Batches the committer placed, for the walk to free at its next copy.
    std::vector<Batch> m_spent;
    std::unordered_set<uint64_t> m_flushingTemps[2];
    // A flushed batch of the side waits for its names, its first copy made at m_tFlushFirst.
    bool m_bFlushWaits[2] = {false, false};
    int64_t m_tFlushFirst[2] = {0, 0};
    bool m_bFailed = false;
    DWORD m_eFailed = 0;
    CStringW m_sFailed;
    // The committer (see StartCommitter); its wake and stop under m_mutex.
    std::thread m_committer;
    std::condition_variable m_committerWake;
    bool m_bCommitterStop = false;
    // One commit at a time; under it, the batch of each side whose flush runs while the walk
    // goes on (its copies are placed at the side's next commit).
    std::mutex m_commitMutex;
    Batch m_flushing[2];
    std::unique_ptr<KrLocalFlush> m_pFlush[2];
    // The folders of each side that placed copies made names in since the side's last flush
    // began: the next flush takes them along, or the commit's end flushes them (see Commit).
    std::set<std::u16string> m_unsyncedFolders[2];
    // The side's flush in m_pFlush, for the batches' due check (under m_mutex; null: none).
    KrLocalFlush* m_pRunning[2] = {nullptr, nullptr};
    // The batch being placed (null: none) and the helpers' count, under m_placeMutex.
    std::mutex m_placeMutex;
    std::condition_variable m_placeDone;
    Placing* m_pPlacing = nullptr;
    std::atomic<bool> m_bPlacing{false}; // m_pPlacing is set; written under m_placeMutex
    std::function<void()> m_wakeHelpers; // set and read by the committing thread only
    std::atomic<int> m_unnamedOpen{0};
    int m_unnamedCap = 0;
};

// The end of a copy that waited for its batch, once the batch is flushed: the copy put in place
// and its item recorded (see KrExecuteNodeAction). bFlushed false: the flush failed with eItem
// and sItem, and the item fails with them. False only for an error that ends the pass.
bool KrFinishPendingCopy(KrPendingCopy& copy, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink,
                         bool bFlushed, DWORD eItem, const CStringW& sItem, DWORD& eErr, CStringW& sErr);
// The placing half of such a copy (in file-copy.cpp): the old item stepped aside, the temporary
// renamed into place, times and attributes carried over. L gets the log text's additions.
bool KrPlaceCopiedFile(const KrPendingCopy& copy, CSyncJob& job, ICopyProgress* pSink, KrFileSys* const fs[2],
                       CStringW& L, DWORD& eErr, CStringW& sErr);

// Tests replace the clock a batch's age is measured by (milliseconds); null gives the steady
// clock back.
void KrSetCommitClockForTesting(int64_t (*pfnNowMillis)());
// Tests set how many unnamed files a queue made from now on may hold open (-1: the default).
void KrSetUnnamedCapForTesting(int cap);
// Tests see each copy of a flushed batch just before a thread places it; null: none.
void KrSetPlaceHookForTesting(void (*pfnHook)(const KrPendingCopy& copy, void* context), void* context);

} // namespace NER

using NER::KrCommitQueue;
using NER::KrPendingCopy;
