// The commit batches of copies that share their flush (see commit-batch.h).

#include "synclib/engine/commit-batch.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <set>
#include <string>
#include <string_view>

#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "synclib/engine/progress.h"
#include "synclib/engine/sync-job.h"

namespace NER {

namespace {

std::atomic<int64_t (*)()> g_clock{nullptr};
std::atomic<void (*)(const KrPendingCopy&, void*)> g_placeHook{nullptr};
std::atomic<void*> g_placeHookContext{nullptr};
std::atomic<int> g_unnamedCap{-1};

// A batch this large is worth waking idle threads for.
constexpr size_t kWakeHelpersFrom = 64;
// The committer looks at the clock at least this often while a copy waits (a test's clock moves
// without waking it).
constexpr int64_t kCommitterLookMillis = 200;
constexpr int kPropParallel = 49;

int64_t NowMillis() {
    if (int64_t(*clock)() = g_clock.load())
        return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The folder part of a path ("/" for an item of the root), without a copy of its own.
std::u16string_view FolderView(const CStringW& path) {
    const int slash = path.ReverseFind(u'/');
    return slash > 0 ? std::u16string_view(path.GetString(), static_cast<size_t>(slash))
                     : std::u16string_view(u"/");
}

// What the batches keep of a temporary name, asked for every copy: its hash. Two names of one
// hash count as one, which at worst commits a batch before its time; a name never fails to meet
// itself.
uint64_t TempKey(const CStringW& sTemp) {
    return std::hash<std::u16string_view>{}(std::u16string_view(sTemp.GetString()));
}

} // namespace

void KrSetCommitClockForTesting(int64_t (*pfnNowMillis)()) {
    g_clock = pfnNowMillis;
}

void KrSetPlaceHookForTesting(void (*pfnHook)(const KrPendingCopy& copy, void* context), void* context) {
    g_placeHookContext = context;
    g_placeHook = pfnHook;
}

void KrCommitQueue::SetHelperWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> one(m_commitMutex);
    m_wakeHelpers = std::move(wake);
}

KrUnnamedFile& KrUnnamedFile::operator=(KrUnnamedFile&& other) noexcept {
    if (this != &other) {
        Reset(other.m_fd);
        other.m_fd = -1;
    }
    return *this;
}

void KrUnnamedFile::Reset(int fd) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

void KrSetUnnamedCapForTesting(int cap) {
    g_unnamedCap = cap;
}

KrCommitQueue::KrCommitQueue(CSyncJob& job) : m_job(job) {
    m_unnamedCap = g_unnamedCap.load();
    if (m_unnamedCap >= 0)
        return;
    // The unnamed files want descriptors beyond the usual soft limit: it rises towards the hard
    // one (nothing here waits with select, which could not take them), and they keep to half of
    // what is left after the job's own files and connections.
    constexpr rlim_t kReserve = 1024;
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        m_unnamedCap = 0;
        return;
    }
    const rlim_t want = kReserve + 2 * static_cast<rlim_t>(kKrUnnamedOpen);
    if (lim.rlim_cur < want && lim.rlim_cur != RLIM_INFINITY) {
        struct rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
        if (raised.rlim_cur > lim.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    const rlim_t room = lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > want ? want : lim.rlim_cur;
    m_unnamedCap =
        room > kReserve ? static_cast<int>(std::min<rlim_t>((room - kReserve) / 2, kKrUnnamedOpen)) : 0;
}

bool KrCommitQueue::TakeUnnamed() {
    if (m_unnamedOpen.fetch_add(1) < m_unnamedCap)
        return true;
    m_unnamedOpen.fetch_sub(1);
    return false;
}

void KrCommitQueue::ReturnUnnamed() {
    m_unnamedOpen.fetch_sub(1);
}

// The walk commits every batch before the queue ends; a flush still running is waited for.
KrCommitQueue::~KrCommitQueue() {
    StopCommitter();
}

WinFileSys* KrCommitQueue::DeferrableDestination(KrFileSys* pDst) {
    return pDst != nullptr && pDst->GetFSpropBool(kKrPropLocalVolume) ? dynamic_cast<WinFileSys*>(pDst)
                                                                      : nullptr;
}

bool KrCommitQueue::IsDue(const Batch& batch, int64_t tNow) {
    if (batch.m_items.empty())
        return false;
    return batch.m_items.size() >= kKrBatchFiles || batch.m_nBytes >= kKrBatchBytes ||
           tNow - batch.m_tStarted >= kKrBatchMillis;
}

bool KrCommitQueue::DueLocked(int side, int64_t tNow) const {
    const Batch& batch = m_batches[side];
    if (!IsDue(batch, tNow))
        return false;
    // Its commit would wait for the flush of the batch before, which a volume busy with other
    // writers holds for longer than the walk takes to fill a batch: the batch takes more copies
    // meanwhile, up to its larger bound (the next flush costs hardly more for them).
    const bool flushRuns = m_pRunning[side] != nullptr && m_pRunning[side]->Running();
    return !flushRuns || batch.m_items.size() >= kKrBatchMostFiles || batch.m_nBytes >= kKrBatchBytes ||
           tNow - batch.m_tStarted >= kKrBatchOverdueMillis;
}

bool KrCommitQueue::Add(KrPendingCopy&& copy) {
    // What can be made without the lock is: the workers add their copies side by side.
    const uint64_t temp = TempKey(copy.m_sTemp);
    const int side = copy.m_dst;
    const int64_t now = NowMillis();
    std::vector<Batch> spent; // freed after the lock
    KrBriefGuard hold(m_mutex);
    if (!m_spent.empty())
        spent.swap(m_spent);
    Batch& batch = m_batches[side];
    if (batch.m_items.empty()) {
        batch.m_tStarted = now;
        // Room for a batch due by its count at once: a vector grown copy by copy would move
        // every copy made so far a dozen times (their texts have no moves, only counted copies).
        batch.m_items.reserve(kKrBatchFiles);
        // The committer sleeps without a time-out while no copy waits.
        m_committerWake.notify_one();
    }
    batch.m_nBytes += copy.m_nSize;
    batch.m_temps.insert(temp);
    batch.m_items.push_back(std::move(copy));
    if (m_bHandOff) {
        if (m_sealed[side].m_items.empty()) {
            if (DueLocked(side, now)) {
                m_sealed[side] = std::move(batch);
                batch = Batch();
                m_committerWake.notify_one();
            }
            return m_bFailed;
        }
        // The committer has not yet taken the batch handed to it before: the walk, which copies
        // faster than the committer places, commits itself once this one is full, and so waits
        // for the committer rather than let the copies without their names grow without end.
        return m_bFailed || batch.m_items.size() >= kKrBatchMostFiles || batch.m_nBytes >= kKrBatchBytes ||
               now - batch.m_tStarted >= kKrBatchOverdueMillis;
    }
    // A failure on another thread reaches the walk through its next commit.
    return DueLocked(side, now) || m_bFailed;
}

bool KrCommitQueue::HoldsTemp(int side, const CStringW& sTemp) {
    const uint64_t key = TempKey(sTemp);
    KrBriefGuard hold(m_mutex);
    return m_batches[side].m_temps.count(key) != 0 || m_sealed[side].m_temps.count(key) != 0 ||
           m_flushingTemps[side].count(key) != 0;
}

bool KrCommitQueue::Due() {
    std::lock_guard<std::mutex> hold(m_mutex);
    const int64_t now = NowMillis();
    return DueLocked(0, now) || DueLocked(1, now) || !m_sealed[0].m_items.empty() ||
           !m_sealed[1].m_items.empty();
}

int64_t KrCommitQueue::OverdueAtLocked() const {
    int64_t at = INT64_MAX;
    for (int side = 0; side < 2; ++side) {
        if (!m_batches[side].m_items.empty())
            at = std::min(at, m_batches[side].m_tStarted + kKrBatchOverdueMillis);
        if (!m_sealed[side].m_items.empty())
            at = std::min(at, m_sealed[side].m_tStarted + kKrBatchOverdueMillis);
        if (m_bFlushWaits[side])
            at = std::min(at, m_tFlushFirst[side] + kKrBatchOverdueMillis);
    }
    return at;
}

bool KrCommitQueue::Overdue() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_bFailed || NowMillis() >= OverdueAtLocked();
}

void KrCommitQueue::KeepFailure(DWORD eErr, const CStringW& sErr) {
    if (m_bFailed)
        return;
    m_bFailed = true;
    m_eFailed = eErr;
    m_sFailed = sErr;
}

bool KrCommitQueue::CommitWaiting(KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) {
    HelpPlace(fs, pSink);
    if (Overdue())
        return Commit(true, fs, pSink, eErr, sErr);
    if (Due())
        return Commit(false, fs, pSink, eErr, sErr);
    return true;
}

void KrCommitQueue::StartCommitter(KrFileSys* const main[2]) {
    if (m_committer.joinable())
        return;
    auto batches = [](KrFileSys* f) {
        return DeferrableDestination(f) != nullptr || (f && f->TakesMovesAhead());
    };
    if (!batches(main[0]) && !batches(main[1]))
        return;
    for (int side = 0; side < 2; ++side) {
        if (main[side] == nullptr || !main[side]->GetFSpropBool(kPropParallel))
            return;
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bCommitterStop = false;
    }
    // Where both sides are local the committer's connections cost next to nothing, and it takes
    // the walk's due batches from the start.
    const bool handOff =
        DeferrableDestination(main[0]) != nullptr && DeferrableDestination(main[1]) != nullptr;
    m_committer = std::thread([this, handOff] { CommitterLoop(handOff); });
}

void KrCommitQueue::StopCommitter() {
    if (!m_committer.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bCommitterStop = true;
        // A batch handed over and not yet taken is committed by the walk's last commit.
        m_bHandOff = false;
        m_committerWake.notify_all();
    }
    m_committer.join();
}

void KrCommitQueue::CommitterLoop(bool bHandOff) {
    CbWorkerProgress sink;
    sink.m_pJob = &m_job;
    CNerArray<KrFileSysPtr> sides;
    sides.SetCount(2);
    // Its own connections, made only when needed: most runs of other sides never need them.
    auto connect = [&] {
        DWORD eErr = 0;
        CStringW sErr;
        if (m_job.ConnectSide(0, true, &sink, sides, eErr, sErr) &&
            m_job.ConnectSide(1, true, &sink, sides, eErr, sErr))
            return true;
        // The walk goes on committing between its items, as it always does.
        NerMainLog().Printf(u"The copies' committer cannot connect: %s\n", sErr);
        return false;
    };
    bool connected = bHandOff && connect();
    const bool refused = bHandOff && !connected;
    std::unique_lock<std::mutex> hold(m_mutex);
    m_bHandOff = connected && !m_bCommitterStop;
    while (!refused && !m_bCommitterStop) {
        const bool handed = !m_sealed[0].m_items.empty() || !m_sealed[1].m_items.empty();
        const int64_t at = OverdueAtLocked();
        const int64_t now = NowMillis();
        if (!handed && at == INT64_MAX) {
            m_committerWake.wait(hold);
            continue;
        }
        if (!handed && now < at) {
            m_committerWake.wait_for(hold,
                                     std::chrono::milliseconds(std::min(at - now, kCommitterLookMillis)));
            continue;
        }
        hold.unlock();
        if (!connected && !(connected = connect())) {
            hold.lock();
            break;
        }
        KrFileSys* fs[2] = {sides.GetAt(0).Get(), sides.GetAt(1).Get()};
        DWORD eErr = 0;
        CStringW sErr;
        // A handed batch starts its flush and puts the batch before in place, as the walk's own
        // commit would; an overdue copy has every batch committed. A failure is kept for the
        // walk, which meets it at its next copy or commit.
        Commit(now >= at, fs, &sink, eErr, sErr);
        hold.lock();
    }
    m_bHandOff = false;
    hold.unlock();
    CNoStopGuard noStop(&sink);
    for (size_t i = 0; i < 2; ++i) {
        KrFileSysPtr& slot = sides.GetAt(i);
        if (slot) {
            slot->Close();
            slot.Release();
        }
    }
}

bool KrCommitQueue::Empty() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_batches[0].m_items.empty() && m_batches[1].m_items.empty() && m_sealed[0].m_items.empty() &&
           m_sealed[1].m_items.empty() && m_flushingTemps[0].empty() && m_flushingTemps[1].empty();
}

bool KrCommitQueue::Commit(bool bAll, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr,
                           CStringW& sErr) {
    // A commit under way is helped along first rather than waited for idly.
    HelpPlace(fs, pSink);
    std::lock_guard<std::mutex> one(m_commitMutex);
    // Whatever the job's stop asks, what was copied is put in place or its failure recorded.
    CNoStopGuard noStop(pSink);
    CNoStopGuard noJobStop(pSink != m_job.GetProgress() ? m_job.GetProgress() : nullptr);
    bool ok = true;
    for (int side = 0; side < 2; ++side) {
        // A batch the walk handed over goes first (it holds the older copies), then the one that
        // fills when it is due too.
        for (bool handed = true; handed;) {
            Batch batch;
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                handed = !m_sealed[side].m_items.empty();
                if (handed) {
                    batch = std::move(m_sealed[side]);
                    m_sealed[side] = Batch();
                } else if (bAll ? !m_batches[side].m_items.empty() : DueLocked(side, NowMillis())) {
                    batch = std::move(m_batches[side]);
                    m_batches[side] = Batch();
                }
            }
            CommitSide(side, batch, bAll, fs, pSink, ok, eErr, sErr);
        }
    }
    // What is placed and has no flush of the side running behind it must stay before the commit
    // ends: the state may be saved next, and it may say only what the disk holds.
    for (int side = 0; side < 2; ++side) {
        if (m_unsyncedFolders[side].empty() || m_pFlush[side] != nullptr)
            continue;
        if (WinFileSys* local = DeferrableDestination(fs[side])) {
            std::vector<CStringW> named;
            named.reserve(m_unsyncedFolders[side].size());
            for (const std::u16string& folder : m_unsyncedFolders[side])
                named.emplace_back(folder.c_str());
            DWORD e = 0;
            CStringW s;
            // The names are in place all the same: a flush that fails them fails no item.
            if (std::unique_ptr<KrLocalFlush> flush = local->StartFlush({}, e, s, {}, 0, named))
                local->FinishFlush(*flush, e, s);
        }
        m_unsyncedFolders[side].clear();
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!ok)
        KeepFailure(eErr, sErr);
    if (m_bFailed) {
        eErr = m_eFailed;
        sErr = m_sFailed;
        return false;
    }
    return true;
}

void KrCommitQueue::CommitSide(int side, Batch& batch, bool bAll, KrFileSys* const fs[2],
                               ICopyProgress* pSink, bool& ok, DWORD& eErr, CStringW& sErr) {
    auto keep = [&](bool done, DWORD e, const CStringW& s) {
        if (!done && ok) {
            ok = false;
            eErr = e;
            sErr = s;
        }
    };
    if (batch.m_items.empty() && !(bAll && m_pFlush[side] != nullptr))
        return;
    // The batch before is placed first: the names come in the order of the copies.
    if (m_pFlush[side] != nullptr) {
        DWORD e = 0;
        CStringW s;
        keep(PlaceBatch(m_flushing[side], m_pFlush[side].get(), 0, CStringW(), side, fs, pSink, e, s), e, s);
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_pRunning[side] = nullptr;
        }
        m_pFlush[side].reset();
        Batch placed = std::move(m_flushing[side]);
        m_flushing[side] = Batch();
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            placed.m_temps.swap(m_flushingTemps[side]);
            m_bFlushWaits[side] = false;
            // The walk made the copies' texts: freed on the committer, each of them would wait
            // for the allocator's lock the walk holds for its next copy's. The walk frees them.
            if (m_bHandOff)
                m_spent.push_back(std::move(placed));
        }
        // Else the thousands of texts and names are freed after the lock: the workers add their
        // copies under it meanwhile.
    }
    if (batch.m_items.empty())
        return;
    WinFileSys* local = DeferrableDestination(fs[side]);
    if (local == nullptr) {
        DWORD e = 0;
        CStringW s;
        keep(PlaceAhead(batch, side, fs, pSink, e, s), e, s);
        return;
    }
    std::vector<CStringW> temps;
    std::vector<int> unnamed;
    std::unordered_set<std::u16string> unnamedFolders;
    const std::u16string* lastFolder = nullptr; // the batch's copies come mostly folder by folder
    temps.reserve(batch.m_items.size());
    const bool eachFile = local != nullptr && local->IsNetworkVolume();
    size_t nUnnamed = 0;
    for (const KrPendingCopy& copy : batch.m_items) {
        if (copy.m_unnamed.Get() < 0) {
            temps.push_back(copy.m_sTemp);
            continue;
        }
        ++nUnnamed;
        if (eachFile) {
            unnamed.push_back(copy.m_unnamed.Get());
            continue;
        }
        const std::u16string_view folder = FolderView(copy.m_sTarget);
        if (lastFolder != nullptr && *lastFolder == folder)
            continue;
        const auto made = unnamedFolders.emplace(folder);
        lastFolder = &*made.first;
        if (made.second)
            unnamed.push_back(copy.m_unnamed.Get());
    }
    DWORD eStart = 6;
    CStringW sStart = u"the destination is no local file system";
    // The names the batch before made go to the disk with this batch's content.
    std::vector<CStringW> named;
    named.reserve(m_unsyncedFolders[side].size());
    for (const std::u16string& folder : m_unsyncedFolders[side])
        named.emplace_back(folder.c_str());
    std::unique_ptr<KrLocalFlush> flush =
        local != nullptr ? local->StartFlush(temps, eStart, sStart, unnamed, nUnnamed, named) : nullptr;
    if (flush != nullptr)
        m_unsyncedFolders[side].clear();
    if (bAll || flush == nullptr) {
        DWORD e = 0;
        CStringW s;
        keep(PlaceBatch(batch, flush.get(), eStart, sStart, side, fs, pSink, e, s), e, s);
        return;
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    m_flushingTemps[side] = std::move(batch.m_temps);
    m_bFlushWaits[side] = true;
    m_tFlushFirst[side] = batch.m_tStarted;
    m_flushing[side] = std::move(batch);
    m_pFlush[side] = std::move(flush);
    m_pRunning[side] = m_pFlush[side].get();
}

bool KrCommitQueue::PlaceBatch(Batch& batch, KrLocalFlush* pFlush, DWORD eStart, const CStringW& sStart,
                               int side, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr,
                               CStringW& sErr) {
    WinFileSys* local = DeferrableDestination(fs[side]);
    DWORD eFlush = eStart;
    CStringW sFlush = sStart;
    bool flushed = false;
    if (pFlush != nullptr) {
        if (local != nullptr) {
            flushed = local->FinishFlush(*pFlush, eFlush, sFlush);
        } else {
            pFlush->Wait();
            sFlush = u"the destination is no local file system";
        }
    }
    Placing placing;
    placing.m_pBatch = &batch;
    placing.m_side = side;
    placing.m_bFlushed = flushed;
    placing.m_eFlush = eFlush;
    placing.m_sFlush = sFlush;
    {
        std::lock_guard<std::mutex> hold(m_placeMutex);
        m_pPlacing = &placing;
        m_bPlacing.store(true, std::memory_order_release);
    }
    if (m_wakeHelpers && batch.m_items.size() >= kWakeHelpersFrom)
        m_wakeHelpers();
    PlaceSome(placing, fs, pSink);
    {
        // Every copy is taken: the commit ends once the helpers have placed theirs.
        std::unique_lock<std::mutex> hold(m_placeMutex);
        m_pPlacing = nullptr;
        m_bPlacing.store(false, std::memory_order_release);
        m_placeDone.wait(hold, [&] { return placing.m_helpers == 0; });
    }
    // The lines of what is in place are kept before anything else is placed: a commit that
    // places the batch before and then this one could otherwise be killed with names in place
    // whose lines were still held.
    m_job.FlushLogs();
    const bool ok = placing.m_ok;
    if (!ok) {
        eErr = placing.m_eErr;
        sErr = placing.m_sErr;
    }
    // The folders' new names reach the disk with the side's next flush, or at the end of the
    // commit when none follows (see Commit), not with a sync of each folder here.
    if (flushed && local != nullptr) {
        const std::u16string* last = nullptr; // the copies come mostly folder by folder
        for (const KrPendingCopy& copy : batch.m_items) {
            const std::u16string_view folder = FolderView(copy.m_sTarget);
            if (last == nullptr || *last != folder)
                last = &*m_unsyncedFolders[side].emplace(folder).first;
        }
    }
    return ok;
}

bool KrCommitQueue::PlaceAhead(Batch& batch, int side, KrFileSys* const fs[2], ICopyProgress* pSink,
                               DWORD& eErr, CStringW& sErr) {
    std::vector<KrMoveAhead> moves;
    moves.reserve(batch.m_items.size());
    for (const KrPendingCopy& copy : batch.m_items)
        moves.push_back(KrMoveAhead{copy.m_sTemp, copy.m_sTarget});
    fs[side]->SendMovesAhead(moves);
    bool ok = true;
    for (KrPendingCopy& copy : batch.m_items) {
        if (auto hook = g_placeHook.load())
            hook(copy, g_placeHookContext.load());
        DWORD e = 0;
        CStringW s;
        if (!KrFinishPendingCopy(copy, m_job, fs, pSink, true, 0, CStringW(), e, s) && ok) {
            ok = false;
            eErr = e;
            sErr = s;
        }
    }
    fs[side]->SendMovesAhead({});
    m_job.FlushLogs();
    return ok;
}

void KrCommitQueue::PlaceSome(Placing& placing, KrFileSys* const fs[2], ICopyProgress* pSink) {
    std::vector<KrPendingCopy>& items = placing.m_pBatch->m_items;
    // Each thread takes a run of neighbouring copies, which mostly share their folder: threads
    // that named files in one folder at once would queue on that folder's lock in the kernel.
    const size_t run = std::clamp<size_t>(items.size() / 32, 1, 64);
    size_t i = 0;
    size_t end = 0;
    for (;;) {
        if (i == end) {
            i = placing.m_next.fetch_add(run);
            if (i >= items.size())
                return;
            end = std::min(i + run, items.size());
        }
        KrPendingCopy& copy = items[i++];
        if (auto hook = g_placeHook.load())
            hook(copy, g_placeHookContext.load());
        if (!placing.m_bFlushed && copy.m_unnamed.Get() < 0) {
            DWORD e = 0;
            CStringW s;
            fs[placing.m_side]->DeleteFile(copy.m_sTemp, e, s);
        }
        DWORD e = 0;
        CStringW s;
        const bool finished = KrFinishPendingCopy(copy, m_job, fs, pSink, placing.m_bFlushed,
                                                  placing.m_eFlush, placing.m_sFlush, e, s);
        if (copy.m_unnamed.Get() >= 0) {
            // Placed or failed: an unnamed file that has no name by now goes with its descriptor.
            copy.m_unnamed.Reset();
            ReturnUnnamed();
        }
        if (!finished) {
            std::lock_guard<std::mutex> hold(m_placeMutex);
            if (placing.m_ok) {
                placing.m_ok = false;
                placing.m_eErr = e;
                placing.m_sErr = s;
            }
        }
    }
}

void KrCommitQueue::HelpPlace(KrFileSys* const fs[2], ICopyProgress* pSink) {
    // Every worker looks here after each item: while nothing is placed it takes no lock. One
    // that misses a batch just begun helps with it at its next look.
    if (!m_bPlacing.load(std::memory_order_acquire))
        return;
    Placing* placing;
    {
        KrBriefGuard hold(m_placeMutex);
        placing = m_pPlacing;
        if (placing == nullptr || placing->m_next.load() >= placing->m_pBatch->m_items.size())
            return;
        ++placing->m_helpers;
    }
    {
        // What was copied is put in place or its failure recorded, whatever the job's stop asks.
        CNoStopGuard noStop(pSink);
        CNoStopGuard noJobStop(pSink != m_job.GetProgress() ? m_job.GetProgress() : nullptr);
        PlaceSome(*placing, fs, pSink);
    }
    KrBriefGuard hold(m_placeMutex);
    if (--placing->m_helpers == 0)
        m_placeDone.notify_all();
}

} // namespace NER
