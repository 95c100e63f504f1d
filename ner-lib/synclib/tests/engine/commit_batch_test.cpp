// The commit batches of file copies: when a batch is due, that a whole sync's copies reach their
// names only after the flush that covers them and before the state is saved, and that a failed
// flush fails the batch's items and leaves the old versions in place. Copies from a store that is
// not local join the batch too, unsynced each, and one broken off leaves nothing behind.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "krfilesys/local/LocalCopy.h"
#include "krfilesys/local/WinFileSys.h"
#include "platform/atomicfile.h"
#include "synclib/engine/commit-batch.h"
#include "synclib/tests/support/exec_test_util.h"
#include "synclib/tests/support/held_flush_util.h"

namespace {

std::atomic<int64_t> g_nowMs{0};
int64_t TestClock() {
    return g_nowMs.load();
}

class ClockScope {
public:
    ClockScope() {
        g_nowMs = 1000000;
        NER::KrSetCommitClockForTesting(&TestClock);
    }
    ~ClockScope() { NER::KrSetCommitClockForTesting(nullptr); }
};

KrPendingCopy Copy(int dst, uint64_t size) {
    KrPendingCopy c;
    c.m_dst = dst;
    c.m_src = 1 - dst;
    c.m_nSize = size;
    return c;
}

TEST(CommitQueue, ABatchIsDueByCountBytesOrAge) {
    ClockScope clock;
    struct Case {
        const char* name;
        size_t files;       // copies added before the last one
        uint64_t eachBytes; // their size
        uint64_t lastBytes; // the last one's size
        int64_t waitMs;     // clock moved before the last one
        bool due;
    };
    const Case cases[] = {
        {"one small copy", 0, 0, 4096, 0, false},
        {"one short of the count", NER::kKrBatchFiles - 2, 4096, 4096, 0, false},
        {"the count", NER::kKrBatchFiles - 1, 4096, 4096, 0, true},
        {"one byte short of the bytes", 1, NER::kKrBatchBytes / 2, NER::kKrBatchBytes / 2 - 1, 0, false},
        {"the bytes", 1, NER::kKrBatchBytes / 2, NER::kKrBatchBytes / 2, 0, true},
        {"one big copy", 0, 0, NER::kKrBatchBytes, 0, true},
        {"just before the age", 1, 4096, 4096, NER::kKrBatchMillis - 1, false},
        {"the age", 1, 4096, 4096, NER::kKrBatchMillis, true},
    };
    for (const Case& c : cases) {
        CSyncJob job;
        KrCommitQueue queue(job);
        for (size_t i = 0; i < c.files; ++i)
            ASSERT_FALSE(queue.Add(Copy(1, c.eachBytes))) << c.name << " at " << i;
        g_nowMs += c.waitMs;
        EXPECT_EQ(queue.Add(Copy(1, c.lastBytes)), c.due) << c.name;
        EXPECT_EQ(queue.Due(), c.due) << c.name;
        EXPECT_FALSE(queue.Empty()) << c.name;
    }
}

TEST(CommitQueue, TheAgeCountsFromTheFirstCopyAndEachSideHasItsOwnBatch) {
    ClockScope clock;
    CSyncJob job;
    KrCommitQueue queue(job);
    EXPECT_TRUE(queue.Empty());
    EXPECT_FALSE(queue.Due());
    for (size_t i = 0; i + 1 < NER::kKrBatchFiles; ++i)
        ASSERT_FALSE(queue.Add(Copy(1, 10)));
    // The other side's copies do not fill this side's batch.
    EXPECT_FALSE(queue.Add(Copy(0, 10)));
    EXPECT_FALSE(queue.Due());
    // A batch becomes due with time even when nothing is added.
    g_nowMs += NER::kKrBatchMillis - 1;
    EXPECT_FALSE(queue.Due());
    g_nowMs += 1;
    EXPECT_TRUE(queue.Due());
}

TEST(CommitQueue, ACopyIsOverdueOnceItsBatchHasWaitedTheBoundFromItsFirstCopy) {
    ClockScope clock;
    struct Case {
        const char* name;
        int side;        // -1: no copy
        int64_t laterMs; // a second copy of the side this long after the first (-1: none)
        int64_t waitMs;  // the clock from the first copy on
        bool overdue;
    };
    const int64_t bound = NER::kKrBatchOverdueMillis;
    const Case cases[] = {
        {"no copy waits", -1, -1, bound * 10, false},
        {"a copy just before the bound", 1, -1, bound - 1, false},
        {"a copy at the bound", 1, -1, bound, true},
        {"a left copy at the bound", 0, -1, bound, true},
        {"a later copy does not renew the batch's age", 1, bound - 1, bound, true},
    };
    for (const Case& c : cases) {
        CSyncJob job;
        KrCommitQueue queue(job);
        const int64_t start = g_nowMs.load();
        if (c.side >= 0)
            queue.Add(Copy(c.side, 10));
        if (c.laterMs >= 0) {
            g_nowMs = start + c.laterMs;
            queue.Add(Copy(c.side, 10));
        }
        g_nowMs = start + c.waitMs;
        EXPECT_EQ(queue.Overdue(), c.overdue) << c.name;
        // An overdue batch is due as well.
        if (c.overdue) {
            EXPECT_TRUE(queue.Due()) << c.name;
        }
    }
}

// Every flush the local file system makes, with what the sides hold at that moment.
struct FlushRecord {
    size_t files = 0;
    size_t namesInPlace = 0; // copies already under their final names on the right
    size_t namedTemps = 0;   // temporary copies in the right side's state folder
    bool stateSaved = false; // the right side's state file already written
};

struct FlushSpy {
    std::string right;
    std::string prefix; // final names of the copies start with it
    int failWith = 0;
    std::mutex mutex;
    std::vector<FlushRecord> flushes;

    static int Hook(size_t nFiles, void* context) {
        auto* spy = static_cast<FlushSpy*>(context);
        FlushRecord r;
        r.files = nFiles;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(spy->right, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::string rel = it->path().string().substr(spy->right.size());
            if (rel.rfind("/_krdata_", 0) != 0 && it->path().filename().string().rfind(spy->prefix, 0) == 0)
                ++r.namesInPlace;
        }
        for (const auto& entry : std::filesystem::directory_iterator(spy->right + "/_krdata_", ec))
            if (!exectest::IsStateFolderOwn(entry.path().filename().string()))
                ++r.namedTemps;
        r.stateSaved = std::filesystem::exists(spy->right + "/_krdata_/_file_state_v4._kr");
        std::lock_guard<std::mutex> hold(spy->mutex);
        spy->flushes.push_back(r);
        return spy->failWith;
    }
};

class CommitBatchRun : public exectest::LocalJob {
protected:
    void SetUp() override {
        exectest::LocalJob::SetUp();
        UseEngineDecision();
        m_job.m_options.LimitChanges = false;
        m_spy.right = Side(1);
        m_spy.prefix = "c";
        NER::KrSetLocalFlushHookForTesting(&FlushSpy::Hook, &m_spy);
    }
    void TearDown() override {
        NER::KrSetLocalFlushHookForTesting(nullptr, nullptr);
        exectest::LocalJob::TearDown();
    }
    static std::string Name(int i) {
        return "/d" + std::to_string(i % 3) + "/c" + std::to_string(i) + ".dat";
    }
    static std::string Content(int i, int version) {
        return "v" + std::to_string(version) + " of " + std::to_string(i) + std::string(100 + i, 'x');
    }
    // What the right side's state folder holds besides its own files.
    std::vector<std::string> StrayTemps() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(Side(1) + "/_krdata_")) {
            const std::string name = entry.path().filename().string();
            if (!exectest::IsStateFolderOwn(name))
                found.push_back(name);
        }
        return found;
    }
    ClockScope m_clock; // a batch never ages: only its count and the end of the walk commit it
    FlushSpy m_spy;
};

TEST_F(CommitBatchRun, TheCopiesOfARunTakeTheirNamesAfterOneSharedFlushAndBeforeTheState) {
    // The larger batch is placed by several threads in runs of neighbouring copies.
    for (const auto& [files, workers] :
         std::vector<std::pair<int, int>>{{40, 0}, {40, 4}, {700, 0}, {700, 8}}) {
        SCOPED_TRACE(std::to_string(files) + " files, " + std::to_string(workers) + " workers");
        m_job.m_options.SyncParallelThreads = workers > 0;
        m_job.m_options.WorkerThreads = workers;
        std::filesystem::remove_all(Side(0));
        std::filesystem::remove_all(Side(1));
        std::filesystem::create_directories(Side(0));
        std::filesystem::create_directories(Side(1));
        m_spy.flushes.clear();
        for (int i = 0; i < files; ++i)
            Write(0, Name(i), Content(i, 1), 1600000000 + i);
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_EQ(m_job.m_nErrors.load(), 0u);
        // The walk hands out all copies before it runs dry: one batch, one flush, and at that
        // moment no copy stands under its name and no state is saved. Then the names the batch
        // made go to the disk in one flush of their own, still before the state.
        ASSERT_EQ(m_spy.flushes.size(), 2u);
        EXPECT_EQ(m_spy.flushes[0].files, static_cast<size_t>(files));
        EXPECT_EQ(m_spy.flushes[0].namesInPlace, 0u);
        EXPECT_FALSE(m_spy.flushes[0].stateSaved);
        EXPECT_EQ(m_spy.flushes[1].files, 0u);
        EXPECT_EQ(m_spy.flushes[1].namesInPlace, static_cast<size_t>(files));
        EXPECT_FALSE(m_spy.flushes[1].stateSaved);
        EXPECT_EQ(Listing(0), Listing(1));
        EXPECT_TRUE(Exists(1, "/_krdata_/_file_state_v4._kr"));
        // Every copy counts as synced: a second run finds nothing to do.
        m_spy.flushes.clear();
        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_TRUE(m_spy.flushes.empty());
        EXPECT_FALSE(m_sink.Logged("Copy New")) << m_sink.LogText();
    }
}

TEST_F(CommitBatchRun, AFullBatchCommitsWhileTheWalkGoesOn) {
    const int files = static_cast<int>(NER::kKrBatchFiles) + 5;
    for (int i = 0; i < files; ++i)
        Write(0, Name(i), std::to_string(i), 1600000000);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    // The first batch's names go to the disk with the second batch's content, not in a flush
    // (nor a sync of each folder) of their own; the last batch's names before the state.
    ASSERT_EQ(m_spy.flushes.size(), 3u);
    EXPECT_EQ(m_spy.flushes[0].files, NER::kKrBatchFiles);
    EXPECT_EQ(m_spy.flushes[0].namesInPlace, 0u);
    EXPECT_EQ(m_spy.flushes[1].files, 5u);
    EXPECT_EQ(m_spy.flushes[1].namesInPlace, NER::kKrBatchFiles);
    EXPECT_FALSE(m_spy.flushes[1].stateSaved);
    EXPECT_EQ(m_spy.flushes[2].files, 0u);
    EXPECT_EQ(m_spy.flushes[2].namesInPlace, static_cast<size_t>(files));
    EXPECT_FALSE(m_spy.flushes[2].stateSaved);
    EXPECT_EQ(Listing(0), Listing(1));
}

// Which threads place the copies of the flushed batches, and when.
struct PlaceSpy {
    std::mutex mutex;
    std::condition_variable helped;
    std::thread::id first;
    std::set<std::thread::id> threads;
    size_t placed = 0;
    bool waitedForHelp = false;
    bool sawHelp = false;

    static void Hook(const KrPendingCopy&, void* context) {
        auto* spy = static_cast<PlaceSpy*>(context);
        std::unique_lock<std::mutex> hold(spy->mutex);
        ++spy->placed;
        const std::thread::id self = std::this_thread::get_id();
        if (spy->threads.empty())
            spy->first = self;
        const bool helper = !spy->threads.empty() && spy->threads.count(self) == 0;
        spy->threads.insert(self);
        if (!spy->waitedForHelp) {
            // The first copy's thread waits (bounded) until another thread places one too.
            spy->waitedForHelp = true;
            spy->sawHelp =
                spy->helped.wait_for(hold, std::chrono::seconds(20), [&] { return spy->threads.size() > 1; });
        } else if (helper) {
            spy->helped.notify_all();
            // A helper's first copy takes its time: the commit must wait for it before the state
            // is written.
            hold.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
};

TEST_F(CommitBatchRun, TheWorkersPlaceABatchTogetherAndTheStateWaitsForTheLastOfThem) {
    const int files = static_cast<int>(NER::kKrBatchFiles) + 5;
    for (int i = 0; i < files; ++i)
        Write(0, Name(i), Content(i, 1), 1600000000 + i);
    m_job.m_options.SyncParallelThreads = true;
    m_job.m_options.WorkerThreads = 4;
    PlaceSpy spy;
    NER::KrSetPlaceHookForTesting(&PlaceSpy::Hook, &spy);
    const bool ran = RunSync();
    NER::KrSetPlaceHookForTesting(nullptr, nullptr);
    ASSERT_TRUE(ran) << m_runTextA;
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
    EXPECT_EQ(spy.placed, static_cast<size_t>(files));
    EXPECT_TRUE(spy.sawHelp) << "no other thread placed a copy of the batch";
    EXPECT_GT(spy.threads.size(), 1u);
    EXPECT_EQ(Listing(0), Listing(1));
    // Every placement, the helpers' too, was recorded before the state was written: a second run
    // has nothing to copy.
    m_sink.ClearRecords();
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_FALSE(m_sink.Logged("Copy New")) << m_sink.LogText();
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
}

TEST_F(CommitBatchRun, AFailedFlushFailsTheBatchAndLeavesTheOldVersions) {
    const int files = 12;
    for (int i = 0; i < files; ++i)
        Write(0, Name(i), Content(i, 1), 1600000000 + i);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    const std::string before = Listing(1);
    // New content on the left for every file, and two new files.
    for (int i = 0; i < files + 2; ++i)
        Write(0, Name(i), Content(i, 2), 1700000000 + i);
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        m_job.m_options.SavePreviousVersion = keep;
        m_spy.failWith = EIO;
        m_spy.flushes.clear();
        m_sink.ClearRecords();
        RunSync();
        EXPECT_EQ(m_spy.flushes.size(), 1u);
        EXPECT_EQ(m_job.m_nErrors.load(), static_cast<unsigned>(files + 2));
        EXPECT_TRUE(m_sink.Logged("Cannot flush the copies to the disk")) << m_sink.LogText();
        // The old versions stay where they were, nothing went to the kept files, and no
        // temporary copy is left.
        EXPECT_EQ(Listing(1), before);
        EXPECT_FALSE(std::filesystem::exists(Side(1) + "/_krdata_/_saved_"));
        for (const auto& entry : std::filesystem::directory_iterator(Side(1) + "/_krdata_")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(exectest::IsStateFolderOwn(name)) << name;
        }
    }
    // Once the disk takes the flush, the next run copies them.
    m_spy.failWith = 0;
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
    EXPECT_EQ(Listing(0), Listing(1));
    EXPECT_EQ(Read(1, Name(3)), Content(3, 2));
}

// How the copies of a run were placed: those in unnamed files, and the names put in place while
// the walk ran, by the test, before a given copy was placed.
struct UnnamedSpy {
    std::mutex mutex;
    size_t placed = 0;
    size_t unnamed = 0;
    std::string intrudeAt; // a path of the right side written just before that copy is placed
    std::string intruder;

    static void Hook(const KrPendingCopy& copy, void* context) {
        auto* spy = static_cast<UnnamedSpy*>(context);
        std::lock_guard<std::mutex> hold(spy->mutex);
        ++spy->placed;
        if (copy.m_unnamed.Get() >= 0)
            ++spy->unnamed;
        if (!spy->intrudeAt.empty() &&
            std::filesystem::path(spy->intrudeAt).filename().string() ==
                std::filesystem::path(copy.m_sTarget.GetString()).filename().string()) {
            std::FILE* f = std::fopen(spy->intrudeAt.c_str(), "wb");
            if (f != nullptr) {
                std::fputs("written by someone else", f);
                std::fclose(f);
            }
        }
    }
};

class UnnamedCopyRun : public CommitBatchRun {
protected:
    void SetUp() override {
        CommitBatchRun::SetUp();
        NER::KrSetPlaceHookForTesting(&UnnamedSpy::Hook, &m_place);
    }
    void TearDown() override {
        NER::KrSetPlaceHookForTesting(nullptr, nullptr);
        NER::KrRefuseUnnamedFilesForTesting(false);
        NER::KrSetUnnamedCapForTesting(-1);
        CommitBatchRun::TearDown();
    }
    void Fresh() {
        std::filesystem::remove_all(Side(0));
        std::filesystem::remove_all(Side(1));
        std::filesystem::create_directories(Side(0));
        std::filesystem::create_directories(Side(1));
        m_spy.flushes.clear();
        m_place.placed = m_place.unnamed = 0;
    }
    UnnamedSpy m_place;
};

TEST_F(UnnamedCopyRun, NewFilesAreWrittenUnnamedInTheirFoldersAndNamedOnlyAfterTheFlush) {
    const int files = 30;
    struct Case {
        const char* name;
        int workers;
        bool refused; // the volume has no unnamed files: every copy takes its temporary name
        int cap;      // unnamed files open at once (-1: the default)
        size_t unnamed;
    };
    const Case cases[] = {
        {"sequential", 0, false, -1, files}, {"four workers", 4, false, -1, files},
        {"refused", 0, true, -1, 0},         {"refused, four workers", 4, true, -1, 0},
        {"capped", 0, false, 7, 7},          {"capped, four workers", 4, false, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        m_job.m_options.SyncParallelThreads = c.workers > 0;
        m_job.m_options.WorkerThreads = c.workers;
        NER::KrRefuseUnnamedFilesForTesting(c.refused);
        NER::KrSetUnnamedCapForTesting(c.cap);
        for (int i = 0; i < files; ++i)
            Write(0, Name(i), Content(i, 1), 1600000000 + i);
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_EQ(m_job.m_nErrors.load(), 0u);
        // One flush covers every copy; then neither a name nor (for the unnamed ones) a
        // temporary copy stands anywhere. The names follow in a flush of their own, before the
        // state.
        ASSERT_EQ(m_spy.flushes.size(), 2u);
        EXPECT_EQ(m_spy.flushes[0].files, static_cast<size_t>(files));
        EXPECT_EQ(m_spy.flushes[0].namesInPlace, 0u);
        EXPECT_EQ(m_spy.flushes[0].namedTemps, files - c.unnamed);
        EXPECT_FALSE(m_spy.flushes[0].stateSaved);
        EXPECT_EQ(m_spy.flushes[1].files, 0u);
        EXPECT_EQ(m_spy.flushes[1].namesInPlace, static_cast<size_t>(files));
        EXPECT_EQ(m_spy.flushes[1].namedTemps, 0u);
        EXPECT_FALSE(m_spy.flushes[1].stateSaved);
        EXPECT_EQ(m_place.placed, static_cast<size_t>(files));
        EXPECT_EQ(m_place.unnamed, c.unnamed);
        EXPECT_EQ(Listing(0), Listing(1));
        EXPECT_EQ(Read(1, Name(17)), Content(17, 1));
        struct stat st {};
        ASSERT_EQ(::stat((Side(1) + Name(17)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1600000017);
        EXPECT_EQ(st.st_nlink, 1u);
        for (const auto& entry : std::filesystem::directory_iterator(Side(1) + "/_krdata_"))
            EXPECT_TRUE(exectest::IsStateFolderOwn(entry.path().filename().string())) << entry.path();
        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_FALSE(m_sink.Logged("Copy New")) << m_sink.LogText();
    }
}

TEST_F(UnnamedCopyRun, AFailedFlushNamesNoUnnamedCopy) {
    const int files = 10;
    for (int i = 0; i < files; ++i)
        Write(0, Name(i), Content(i, 1), 1600000000 + i);
    const std::string empty = Listing(1);
    m_spy.failWith = EIO;
    RunSync();
    ASSERT_EQ(m_spy.flushes.size(), 1u);
    EXPECT_EQ(m_place.unnamed, static_cast<size_t>(files));
    EXPECT_EQ(m_job.m_nErrors.load(), static_cast<unsigned>(files));
    EXPECT_TRUE(m_sink.Logged("Cannot flush the copies to the disk")) << m_sink.LogText();
    for (int i = 0; i < files; ++i)
        EXPECT_FALSE(Exists(1, Name(i))) << Name(i);
    for (const auto& entry : std::filesystem::directory_iterator(Side(1) + "/_krdata_"))
        EXPECT_TRUE(exectest::IsStateFolderOwn(entry.path().filename().string())) << entry.path();
    m_spy.failWith = 0;
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
    EXPECT_EQ(Listing(0), Listing(1));
}

TEST_F(UnnamedCopyRun, ABatchDueWhileTheFlushBeforeItRunsTakesMoreCopiesInsteadOfWaiting) {
    // Named temporaries show how many copies wait for their names.
    NER::KrRefuseUnnamedFilesForTesting(true);
    const size_t more = NER::kKrBatchFiles + NER::kKrBatchFiles / 2;
    static_assert(NER::kKrBatchFiles + NER::kKrBatchFiles / 2 < NER::kKrBatchMostFiles);
    const size_t files = NER::kKrBatchFiles + more;
    for (size_t i = 0; i < files; ++i)
        Write(0, Name(static_cast<int>(i)), std::to_string(i), 1600000000);
    exectest::HeldFlush held{Side(1) + "/_krdata_", files};
    NER::KrSetLocalFlushRunHookForTesting(&exectest::HeldFlush::Hook, &held);
    const bool ran = RunSync();
    NER::KrSetLocalFlushRunHookForTesting(nullptr, nullptr);
    ASSERT_TRUE(ran) << m_runTextA;
    EXPECT_TRUE(held.sawAll) << "the walk waited for the first batch's flush";
    // The second batch, due by its count while the first one's flush ran, took every copy left.
    ASSERT_EQ(m_spy.flushes.size(), 3u);
    EXPECT_EQ(m_spy.flushes[0].files, NER::kKrBatchFiles);
    EXPECT_EQ(m_spy.flushes[1].files, more);
    EXPECT_EQ(m_spy.flushes[1].namesInPlace, NER::kKrBatchFiles);
    EXPECT_EQ(m_spy.flushes[2].files, 0u);
    EXPECT_FALSE(m_spy.flushes[2].stateSaved);
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
    EXPECT_EQ(Listing(0), Listing(1));
    EXPECT_TRUE(StrayTemps().empty());
}

// The first placing of a copy, held until the walk has made every copy of the run (or the
// deadline passes): a walk that places the batch before itself makes no copy meanwhile.
struct HeldPlacing {
    std::string stateFolder; // where the copies wait in their temporary names
    size_t copies = 0;       // every copy of the run
    std::atomic<bool> held{false};
    bool sawAll = false;

    static void Hook(const KrPendingCopy&, void* context) {
        auto* self = static_cast<HeldPlacing*>(context);
        if (self->held.exchange(true))
            return;
        self->sawAll = exectest::WaitForTemporaries(self->stateFolder, self->copies);
    }
};

// A walk on the job's thread alone between two local sides goes on copying while the batch before
// is put in place, and still no name stands before its flush nor any state before the last names.
TEST_F(UnnamedCopyRun, TheSequentialWalkCopiesOnWhileTheBatchBeforeIsPlaced) {
    // Named temporaries show how far the walk got.
    NER::KrRefuseUnnamedFilesForTesting(true);
    const size_t files = NER::kKrBatchFiles + NER::kKrBatchMostFiles + 300;
    for (size_t i = 0; i < files; ++i)
        Write(0, "/d/c" + std::to_string(i) + ".dat", std::to_string(i), 1600000000);
    HeldPlacing held;
    held.stateFolder = Side(1) + "/_krdata_";
    held.copies = files;
    NER::KrSetPlaceHookForTesting(&HeldPlacing::Hook, &held);
    const bool ran = RunSync();
    NER::KrSetPlaceHookForTesting(nullptr, nullptr);
    ASSERT_TRUE(ran) << m_runTextA;
    EXPECT_TRUE(held.sawAll) << "the walk stopped copying while the first batch was placed";
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
    // Each flush finds in place the names of every batch before it and none of its own; the last
    // one takes the last names, still before the state.
    ASSERT_GE(m_spy.flushes.size(), 3u);
    EXPECT_EQ(m_spy.flushes[0].files, NER::kKrBatchFiles);
    size_t flushed = 0;
    for (const FlushRecord& flush : m_spy.flushes) {
        EXPECT_EQ(flush.namesInPlace, flushed);
        EXPECT_FALSE(flush.stateSaved);
        flushed += flush.files;
    }
    EXPECT_EQ(flushed, files);
    EXPECT_EQ(m_spy.flushes.back().files, 0u);
    EXPECT_EQ(Listing(0), Listing(1));
    EXPECT_TRUE(StrayTemps().empty());
    m_sink.ClearRecords();
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_FALSE(m_sink.Logged("Copy New")) << m_sink.LogText();
}

// A file that replaces another goes through its temporary name as before; so does a new copy
// whose name someone else took while it waited for its flush: it takes the name as the
// temporary's rename would have, whole, and leaves no temporary behind.
TEST_F(UnnamedCopyRun, ReplacementsAndATakenNameGoThroughTheTemporaryName) {
    const int files = 6;
    for (int i = 0; i < files; ++i)
        Write(0, Name(i), Content(i, 1), 1600000000 + i);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(m_place.unnamed, static_cast<size_t>(files));
    // Three files change and two are new; the second new one finds its name taken.
    m_place.placed = m_place.unnamed = 0;
    m_spy.flushes.clear();
    for (int i = 0; i < 3; ++i)
        Write(0, Name(i), Content(i, 2), 1700000000 + i);
    for (int i = files; i < files + 2; ++i)
        Write(0, Name(i), Content(i, 1), 1600000000 + i);
    m_place.intrudeAt = Side(1) + Name(files + 1);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(m_job.m_nErrors.load(), 0u) << m_sink.LogText();
    EXPECT_EQ(m_place.placed, 5u);
    EXPECT_EQ(m_place.unnamed, 2u);
    ASSERT_EQ(m_spy.flushes.size(), 2u);
    EXPECT_EQ(m_spy.flushes[0].namedTemps, 3u);
    EXPECT_EQ(m_spy.flushes[1].files, 0u);
    EXPECT_EQ(m_spy.flushes[1].namedTemps, 0u);
    EXPECT_EQ(Read(1, Name(1)), Content(1, 2));
    EXPECT_EQ(Read(1, Name(files)), Content(files, 1));
    EXPECT_EQ(Read(1, Name(files + 1)), Content(files + 1, 1));
    EXPECT_EQ(Listing(0), Listing(1));
    for (const auto& entry : std::filesystem::directory_iterator(Side(1) + "/_krdata_"))
        EXPECT_TRUE(exectest::IsStateFolderOwn(entry.path().filename().string())) << entry.path();
}

} // namespace

// A left side that is no local volume, as a cloud store is not: its copies reach the local right
// through the generic copy loop (the download of the one, the upload of the other) and not
// through the kernel's copy between local files. A file whose content begins with kCutContent
// breaks off for good after its first half; one that begins with kHoldContent is held after its
// first block until the test lets it go on (a long copy); one that begins with kTickContent
// moves the batches' clock by their age as it is read, so that its batch is due once it is
// copied.
constexpr char kCutContent[] = "CUT OFF midway through";
constexpr char kHoldContent[] = "HOLD this copy midway";
constexpr char kTickContent[] = "TICK the clock";

// The held copy, between the run's thread and the test's.
struct HeldCopy {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;

    void Reset() {
        std::lock_guard<std::mutex> hold(mutex);
        held = released = false;
    }
    // On the copying thread: bounded, so that a test that fails still ends.
    void Hold() {
        std::unique_lock<std::mutex> hold(mutex);
        held = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(120), [&] { return released; });
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return held; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(mutex);
        released = true;
        changed.notify_all();
    }
};

HeldCopy& Held() {
    static HeldCopy s_held;
    return s_held;
}

bool StartsWith(const void* pData, size_t nSize, const char* marker) {
    const size_t n = std::strlen(marker);
    return nSize >= n && std::memcmp(pData, marker, n) == 0;
}

struct RemoteSourceAnswers {
    std::atomic<int> cuts{0};             // downloads broken off
    std::atomic<uint64_t> cutUploaded{0}; // bytes of a broken-off download uploaded before the cut
};

RemoteSourceAnswers& Remote() {
    static RemoteSourceAnswers s_answers;
    return s_answers;
}

class RemoteSourceFs : public NER::WinFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new RemoteSourceFs(); }
    bool GetFSpropBool(int id) override {
        if (IsLeft() && (id == NER::kKrPropLocalVolume || id == NER::kKrPropBlockOps))
            return false;
        return WinFileSys::GetFSpropBool(id);
    }
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override {
        m_nSent = 0;
        m_nLength = nLength;
        m_bCutting = false;
        return WinFileSys::OpenDownload(sPath, nLength, eErr, sErr);
    }
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override {
        if (m_bCutting && m_nSent >= m_nLength / 2) {
            ++Remote().cuts;
            eErr = NER::kNerErrKindGeneral;
            sErr = u"test: the store broke the download off";
            return false;
        }
        if (!WinFileSys::DownloadBuf(pBuffer, nSize, nGot, eErr, sErr))
            return false;
        const bool first = m_nSent == 0;
        if (first && StartsWith(pBuffer, nGot, kCutContent))
            m_bCutting = true;
        if (first && StartsWith(pBuffer, nGot, kTickContent))
            g_nowMs += NER::kKrBatchMillis;
        m_nSent += nGot;
        if (first && StartsWith(pBuffer, nGot, kHoldContent))
            Held().Hold();
        Cutting() = m_bCutting;
        return true;
    }
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override {
        if (Cutting())
            Remote().cutUploaded += nCount;
        return WinFileSys::UploadBuf(pData, nCount, eErr, sErr);
    }

private:
    bool IsLeft() const {
        const std::string root = exectest::Utf8(GetLocalRoot());
        return root.size() >= 5 && root.compare(root.size() - 5, 5, "/left") == 0;
    }
    // Whether the download the running copy reads is one that breaks off (the copy's two file
    // systems run on its one thread).
    static bool& Cutting() {
        thread_local bool t_cutting = false;
        return t_cutting;
    }
    ULONGLONG m_nSent = 0;
    ULONGLONG m_nLength = 0;
    bool m_bCutting = false;
};

// The syncs of whole-file writes that the local file system makes for itself, by the name they
// were made for.
struct AtomicSyncSpy {
    std::mutex mutex;
    std::vector<std::string> synced;
    static int Hook(NerAtomicFileCall call, const char* path, void* context) {
        auto* spy = static_cast<AtomicSyncSpy*>(context);
        if (call == NerAtomicFileCall::Sync) {
            std::lock_guard<std::mutex> hold(spy->mutex);
            spy->synced.emplace_back(path);
        }
        return 0;
    }
    // Those of the copies: every name a copy is written under, its own or a temporary one, keeps
    // the ".dat" of its target, which no file of the engine's own has.
    std::vector<std::string> OfCopies() {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<std::string> found;
        for (const std::string& p : synced)
            if (std::filesystem::path(p).extension() == ".dat")
                found.push_back(p);
        return found;
    }
    size_t All() {
        std::lock_guard<std::mutex> hold(mutex);
        return synced.size();
    }
};

class RemoteSourceRun : public CommitBatchRun {
protected:
    void SetUp() override {
        CommitBatchRun::SetUp();
        UseLocalFileSys([]() -> NER::KrFileSys* { return new RemoteSourceFs(); });
        Remote().cuts = 0;
        Remote().cutUploaded = 0;
        NerSetAtomicFileHookForTests(&AtomicSyncSpy::Hook, &m_syncs);
    }
    void TearDown() override {
        NerSetAtomicFileHookForTests(nullptr, nullptr);
        CommitBatchRun::TearDown();
    }
    AtomicSyncSpy m_syncs;
};

TEST_F(RemoteSourceRun, DownloadsAreWrittenIntoTheirTemporaryNamesAndNamedOnlyAfterTheSharedFlush) {
    for (const auto& [files, workers] : std::vector<std::pair<int, int>>{{30, 0}, {300, 8}}) {
        SCOPED_TRACE(std::to_string(files) + " files, " + std::to_string(workers) + " workers");
        m_job.m_options.SyncParallelThreads = workers > 0;
        m_job.m_options.WorkerThreads = workers;
        std::filesystem::remove_all(Side(0));
        std::filesystem::remove_all(Side(1));
        std::filesystem::create_directories(Side(0));
        std::filesystem::create_directories(Side(1));
        m_spy.flushes.clear();
        {
            std::lock_guard<std::mutex> hold(m_syncs.mutex);
            m_syncs.synced.clear();
        }
        for (int i = 0; i < files; ++i)
            Write(0, Name(i), Content(i, 1), 1600000000 + i);
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_EQ(m_job.m_nErrors.load(), 0u) << m_sink.LogText();
        // One flush of the content for the whole run: at that moment every copy waits whole in
        // its temporary name in the state folder, none stands under its own, and no state is
        // saved.
        ASSERT_EQ(m_spy.flushes.size(), 2u);
        EXPECT_EQ(m_spy.flushes[0].files, static_cast<size_t>(files));
        EXPECT_EQ(m_spy.flushes[0].namesInPlace, 0u);
        EXPECT_EQ(m_spy.flushes[0].namedTemps, static_cast<size_t>(files));
        EXPECT_FALSE(m_spy.flushes[0].stateSaved);
        // Then the names, in one flush of their own before the state.
        EXPECT_EQ(m_spy.flushes[1].files, 0u);
        EXPECT_EQ(m_spy.flushes[1].namedTemps, 0u);
        EXPECT_FALSE(m_spy.flushes[1].stateSaved);
        // None of the copies was synced on its own: the batch's flush is what made them last.
        EXPECT_EQ(m_syncs.OfCopies(), std::vector<std::string>());
        EXPECT_GT(m_syncs.All(), 0u); // the engine's own files are still synced each
        for (int i = 0; i < files; ++i)
            ASSERT_EQ(Read(1, Name(i)), Content(i, 1)) << Name(i);
        EXPECT_EQ(Listing(0), Listing(1));
        EXPECT_EQ(StrayTemps(), std::vector<std::string>());
        m_spy.flushes.clear();
        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_TRUE(m_spy.flushes.empty());
        EXPECT_FALSE(m_sink.Logged("Copy New")) << m_sink.LogText();
    }
}

TEST_F(RemoteSourceRun, ADownloadBrokenOffMidwayLeavesNothingAtItsTargetNorInTheStateFolder) {
    struct Case {
        const char* what;
        bool before; // the target holds an older version first
    };
    const std::string cut = std::string(kCutContent) + std::string(1 << 20, 'c');
    for (const Case& c : {Case{"a new file", false}, Case{"a replacement", true}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Side(0));
        std::filesystem::remove_all(Side(1));
        std::filesystem::create_directories(Side(0));
        std::filesystem::create_directories(Side(1));
        for (int i = 0; i < 6; ++i)
            Write(0, Name(i), Content(i, 1), 1600000000 + i);
        if (c.before) {
            Write(0, "/d0/cut.dat", "the old version", 1500000000);
            ASSERT_TRUE(RunSync()) << m_runTextA;
        }
        Write(0, "/d0/cut.dat", cut, 1700000000);
        Remote().cuts = 0;
        Remote().cutUploaded = 0;
        m_sink.ClearRecords();
        RunSync();
        // The copy broke off after a part of it was written on the right.
        EXPECT_EQ(Remote().cuts.load(), 1);
        EXPECT_GT(Remote().cutUploaded.load(), 0u);
        EXPECT_LT(Remote().cutUploaded.load(), cut.size());
        EXPECT_EQ(m_job.m_nErrors.load(), 1u) << m_sink.LogText();
        EXPECT_TRUE(m_sink.Logged("the store broke the download off")) << m_sink.LogText();
        // The others are whole in place, the cut one's name holds what it held, and no part of
        // it is left anywhere.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Read(1, Name(i)), Content(i, 1)) << Name(i);
        if (c.before)
            EXPECT_EQ(Read(1, "/d0/cut.dat"), "the old version");
        else
            EXPECT_FALSE(Exists(1, "/d0/cut.dat"));
        EXPECT_EQ(StrayTemps(), std::vector<std::string>());
        for (const auto& entry : std::filesystem::directory_iterator(Side(1) + "/d0"))
            EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();
    }
}

// A long copy behind many small ones: the small copies are named once their batch is overdue,
// while the long copy still runs, by the pool's dispatcher or by the committer of a walk on one
// thread, whether their batch still fills or waits flushed for its names. The batches' clock
// moves only when the test moves it; the long copy is held until the test lets it go on.
TEST_F(RemoteSourceRun, SmallCopiesAreNamedWhileALongCopyRuns) {
    struct Case {
        const char* name;
        int workers;
        bool flushed; // the last small copy makes its batch due: it is flushed and waits to be placed
    };
    const Case cases[] = {
        {"sequential, a filling batch", 0, false},
        {"sequential, a flushed batch", 0, true},
        {"four workers, a filling batch", 4, false},
        {"four workers, a flushed batch", 4, true},
    };
    const int small = 100;
    auto content = [&](int i, bool flushed) {
        return (flushed && i == small - 1 ? std::string(kTickContent) : std::string()) + Content(i, 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_job.m_options.SyncParallelThreads = c.workers > 0;
        m_job.m_options.WorkerThreads = c.workers;
        std::filesystem::remove_all(Side(0));
        std::filesystem::remove_all(Side(1));
        std::filesystem::create_directories(Side(0));
        std::filesystem::create_directories(Side(1));
        for (int i = 0; i < small; ++i)
            Write(0, Name(i), content(i, c.flushed), 1600000000 + i);
        const std::string longContent = std::string(kHoldContent) + std::string(1 << 20, 'h');
        Write(0, "/z/long.dat", longContent, 1700000000);
        Held().Reset();
        bool ran = false;
        std::thread run([&] { ran = RunSync(); });
        const bool held = Held().WaitHeld();
        EXPECT_TRUE(held) << "the long copy never began";
        auto allNamed = [&] {
            for (int i = 0; i < small; ++i) {
                if (Read(1, Name(i)) != content(i, c.flushed))
                    return false;
            }
            return true;
        };
        if (held && c.workers == 0) {
            // The walk's one thread has copied every small file and is in the long copy now: not
            // one of them has its name yet.
            for (int i = 0; i < small; ++i) {
                EXPECT_FALSE(Exists(1, Name(i))) << Name(i);
            }
        }
        // Time passes while the long copy runs (also for copies that other workers made just
        // now): the small ones get their names, whole, with their times.
        bool named = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (held && !named && std::chrono::steady_clock::now() < give_up) {
            g_nowMs += NER::kKrBatchOverdueMillis;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            named = allNamed();
        }
        EXPECT_TRUE(named) << "the small copies waited for the long one";
        EXPECT_FALSE(Exists(1, "/z/long.dat"));
        EXPECT_EQ(MTime(Path(1, Name(17))), 1600000017);
        Held().Release();
        run.join();
        ASSERT_TRUE(ran) << m_runTextA;
        EXPECT_EQ(m_job.m_nErrors.load(), 0u) << m_sink.LogText();
        EXPECT_EQ(Read(1, "/z/long.dat"), longContent);
        EXPECT_EQ(Listing(0), Listing(1));
        EXPECT_EQ(StrayTemps(), std::vector<std::string>());
        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_FALSE(m_sink.Logged("Copy New")) << m_sink.LogText();
    }
}

// A right side that is no local volume and takes renames ahead, as SFTP does: the renames a
// caller names are made at once and their outcomes kept for the MoveFile calls that follow; the
// rename ahead of a target named like kRefusedName fails.
struct AheadAnswers {
    std::mutex mutex;
    std::vector<std::vector<std::string>> lists; // the targets of every list that named any
    std::vector<size_t> namedAtList;             // copies already under their names at each list
    std::string refused;                         // a target's name whose rename ahead fails
    std::atomic<int> answeredAhead{0};           // copies' MoveFile answered from a list
    std::atomic<int> renamedAtCall{0};           // copies' MoveFile made when called
    void Reset() {
        std::lock_guard<std::mutex> hold(mutex);
        lists.clear();
        namedAtList.clear();
        refused.clear();
        answeredAhead = 0;
        renamedAtCall = 0;
    }
};

AheadAnswers& Ahead() {
    static AheadAnswers s_answers;
    return s_answers;
}

class AheadDestFs : public NER::WinFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new AheadDestFs(); }
    bool GetFSpropBool(int id) override {
        if (IsRight() && (id == NER::kKrPropLocalVolume || id == NER::kKrPropBlockOps))
            return false;
        return WinFileSys::GetFSpropBool(id);
    }
    bool TakesMovesAhead() override { return IsRight(); }
    void SendMovesAhead(const std::vector<KrMoveAhead>& moves) override {
        m_outcomes.clear();
        if (moves.empty())
            return;
        std::vector<std::string> targets;
        for (const KrMoveAhead& m : moves)
            targets.push_back(exectest::Utf8(m.m_sTo));
        {
            std::lock_guard<std::mutex> hold(Ahead().mutex);
            Ahead().lists.push_back(targets);
            Ahead().namedAtList.push_back(NamedCopies());
        }
        for (const KrMoveAhead& m : moves) {
            Outcome out;
            out.to = m.m_sTo;
            if (std::filesystem::path(exectest::Utf8(m.m_sTo)).filename() == Ahead().refused) {
                out.ok = false;
                out.e = NER::kNerErrKindGeneral;
                out.s = u"test: the store refused the rename";
            } else {
                out.ok = WinFileSys::MoveFile(m.m_sFrom, m.m_sTo, out.e, out.s);
            }
            m_outcomes[exectest::Utf8(m.m_sFrom)] = out;
        }
    }
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override {
        // A copy's own rename into place (the copy routines' renames into the state folder aside).
        const std::string to = exectest::Utf8(sTo);
        const bool copy = std::filesystem::path(to).extension() == ".dat" && to.rfind("/_krdata_/", 0) != 0;
        const auto it = m_outcomes.find(exectest::Utf8(sFrom));
        if (it != m_outcomes.end() && it->second.to == sTo) {
            const Outcome out = it->second;
            m_outcomes.erase(it);
            if (copy)
                ++Ahead().answeredAhead;
            eErr = out.e;
            sErr = out.s;
            return out.ok;
        }
        if (copy)
            ++Ahead().renamedAtCall;
        return WinFileSys::MoveFile(sFrom, sTo, eErr, sErr);
    }

private:
    struct Outcome {
        CStringW to;
        bool ok = false;
        DWORD e = 0;
        CStringW s;
    };
    bool IsRight() const {
        const std::string root = exectest::Utf8(GetLocalRoot());
        return root.size() >= 6 && root.compare(root.size() - 6, 6, "/right") == 0;
    }
    size_t NamedCopies() const {
        size_t n = 0;
        std::error_code ec;
        const std::string root = exectest::Utf8(GetLocalRoot());
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            n += it->path().extension() == ".dat" &&
                 it->path().string().find("/_krdata_") == std::string::npos;
        return n;
    }
    std::map<std::string, Outcome> m_outcomes;
};

class AheadDestRun : public CommitBatchRun {
protected:
    void SetUp() override {
        CommitBatchRun::SetUp();
        UseLocalFileSys([]() -> NER::KrFileSys* { return new AheadDestFs(); });
        Ahead().Reset();
    }
    size_t Listed() {
        std::lock_guard<std::mutex> hold(Ahead().mutex);
        size_t n = 0;
        for (const auto& list : Ahead().lists)
            n += list.size();
        return n;
    }
};

TEST_F(AheadDestRun, TheSequentialWalksNewFilesAreRenamedTogetherOncePerBatch) {
    const int files = 30;
    struct Case {
        const char* name;
        int workers;
        size_t lists; // lists of renames sent ahead
        int ahead;    // copies' MoveFile answered from a list
    };
    // Workers rename each of theirs on their own connections, side by side.
    const Case cases[] = {{"sequential", 0, 1, files}, {"four workers", 4, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_job.m_options.SyncParallelThreads = c.workers > 0;
        m_job.m_options.WorkerThreads = c.workers;
        std::filesystem::remove_all(Side(0));
        std::filesystem::remove_all(Side(1));
        std::filesystem::create_directories(Side(0));
        std::filesystem::create_directories(Side(1));
        Ahead().Reset();
        for (int i = 0; i < files; ++i)
            Write(0, Name(i), Content(i, 1), 1600000000 + i);
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_EQ(m_job.m_nErrors.load(), 0u) << m_sink.LogText();
        // The batches' clock stands still: the walk's end commits one batch, whose renames go
        // in one list while no copy has its name yet; each MoveFile then takes its outcome.
        {
            std::lock_guard<std::mutex> hold(Ahead().mutex);
            ASSERT_EQ(Ahead().lists.size(), c.lists);
            if (c.lists > 0) {
                EXPECT_EQ(Ahead().lists[0].size(), static_cast<size_t>(files));
                EXPECT_EQ(Ahead().namedAtList[0], 0u);
            }
        }
        EXPECT_EQ(Ahead().answeredAhead.load(), c.ahead);
        EXPECT_EQ(Ahead().renamedAtCall.load(), files - c.ahead);
        EXPECT_EQ(Listing(0), Listing(1));
        EXPECT_EQ(MTime(Path(1, Name(17))), 1600000017);
        EXPECT_EQ(StrayTemps(), std::vector<std::string>());
        m_sink.ClearRecords();
        Ahead().Reset();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_FALSE(m_sink.Logged("Copy New")) << m_sink.LogText();
        EXPECT_EQ(Listed(), 0u);
    }
}

TEST_F(AheadDestRun, AReplacementIsRenamedAtItsTimeAndARenameRefusedAheadFailsItsOwnItemOnly) {
    for (int i = 0; i < 4; ++i)
        Write(0, Name(i), Content(i, 1), 1600000000 + i);
    ASSERT_TRUE(RunSync()) << m_runTextA;
    Ahead().Reset();
    Write(0, Name(1), Content(1, 2), 1700000001); // replaces a file of the right
    Write(0, Name(30), Content(30, 1), 1600000030);
    Write(0, Name(31), Content(31, 1), 1600000031);
    Ahead().refused = std::filesystem::path(Name(31)).filename().string();
    m_sink.ClearRecords();
    RunSync();
    EXPECT_EQ(m_job.m_nErrors.load(), 1u) << m_sink.LogText();
    EXPECT_TRUE(m_sink.Logged("test: the store refused the rename")) << m_sink.LogText();
    // Only the new files were listed; the replacement took its name in its own turn.
    EXPECT_EQ(Listed(), 2u);
    EXPECT_EQ(Ahead().renamedAtCall.load(), 1);
    EXPECT_EQ(Read(1, Name(1)), Content(1, 2));
    EXPECT_EQ(Read(1, Name(30)), Content(30, 1));
    EXPECT_FALSE(Exists(1, Name(31)));
    EXPECT_EQ(StrayTemps(), std::vector<std::string>());
    // The next run copies the refused one.
    Ahead().refused.clear();
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
    EXPECT_EQ(Listing(0), Listing(1));
}
