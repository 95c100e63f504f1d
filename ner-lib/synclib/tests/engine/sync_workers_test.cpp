// The execution's pool of parallel workers: its size from the job and both sides, the same trees,
// states and databases as a sequential run (also with many more items than the queue holds), a
// worker's fatal failure ending the pass, a failing item among many others, a worker that cannot
// connect, and a stop while every worker is busy and the queue is full.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "krfilesys/tests/support/mem_filesys.h"
#include "synclib/engine/sync-workers.h"
#include "synclib/tests/support/exec_test_util.h"

namespace {

using exectest::Utf8;

// The local file system with faults a test chooses: uploads of a path holding a text fail with a
// code, uploads wait while held, connections after the first few fail. It copies through the
// upload operations (it is no local volume to the copy), so those faults are reached.
struct Faults {
    std::atomic<int> connects{0};
    std::atomic<int> failConnectsFrom{1 << 30};
    std::atomic<bool> holdUploads{false};
    std::atomic<int> uploadsHeld{0};
    std::u16string failUploadOf;
    DWORD failUploadCode = 0;
    // With record on, the source paths each thread opened to copy, in their order.
    std::atomic<bool> record{false};
    std::mutex openedMutex;
    std::map<std::thread::id, std::vector<std::u16string>> opened;
};
Faults& TheFaults() {
    static Faults s_faults;
    return s_faults;
}

class FaultyLocalFs : public NER::WinFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new FaultyLocalFs(); }
    bool GetFSpropBool(int id) override { return id == 116 ? false : WinFileSys::GetFSpropBool(id); }
    bool Connect(const NER::KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                 CStringW& sErr) override {
        if (TheFaults().connects.fetch_add(1) >= TheFaults().failConnectsFrom.load()) {
            eErr = 4;
            sErr = u"test: no more connections";
            return false;
        }
        return WinFileSys::Connect(conn, pProgress, eErr, sErr);
    }
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override {
        m_sDownloadPath = sPath;
        if (TheFaults().record.load()) {
            std::lock_guard<std::mutex> hold(TheFaults().openedMutex);
            TheFaults().opened[std::this_thread::get_id()].push_back(sPath.GetString());
        }
        return WinFileSys::OpenDownload(sPath, nLength, eErr, sErr);
    }
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override {
        Faults& f = TheFaults();
        if (!f.failUploadOf.empty() && m_sDownloadPath.Find(f.failUploadOf.c_str()) >= 0) {
            eErr = f.failUploadCode;
            sErr = u"test: the disk is full";
            return false;
        }
        // The copies of the files below "/d..." wait while held.
        if (f.holdUploads.load() && m_sDownloadPath.StartsWith(u"/d")) {
            f.uploadsHeld.fetch_add(1);
            while (f.holdUploads.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return WinFileSys::DownloadBuf(pBuffer, nSize, nGot, eErr, sErr);
    }

private:
    CStringW m_sDownloadPath;
};

// A state file without what the clock of the machine put into it: the header (the run's lock
// text with its time) and the times the kernel gave folders and copies when they were made now.
std::string StateRecords(const std::string& text) {
    const size_t eol = text.find('\n');
    std::string body = eol == std::string::npos ? text : text.substr(eol + 1);
    static const std::regex kNow("\\[t=(1[7-9][0-9]{8})\\|\\]");
    std::string out;
    auto it = std::sregex_iterator(body.begin(), body.end(), kNow);
    size_t last = 0;
    for (; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const long long t = std::stoll(m[1].str());
        out += body.substr(last, static_cast<size_t>(m.position(0)) - last);
        out += t >= 1750000000 ? "[t=now|]" : m[0].str();
        last = static_cast<size_t>(m.position(0) + m.length(0));
    }
    return out + body.substr(last);
}

// The records of a database in name order: the file's order follows the map's, which follows the
// order in which the workers kept the files, and carries no meaning.
std::string SortedRecords(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    auto add = [&lines](std::string line) {
        // The list's closing bracket follows the last record on its line; it is a line of its
        // own here, so that the order the records were written in does not count.
        if (line.size() > 2 && line.compare(line.size() - 2, 2, ")]") == 0) {
            lines.push_back(line.substr(0, line.size() - 2));
            lines.push_back(")]");
        } else {
            lines.push_back(std::move(line));
        }
    };
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        add(text.substr(start, nl - start));
    add(text.substr(start));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

class SyncWorkers : public exectest::LocalJob {
protected:
    void SetUp() override {
        LocalJob::SetUp();
        Faults& f = TheFaults();
        f.connects = 0;
        f.failConnectsFrom = 1 << 30;
        f.holdUploads = false;
        f.uploadsHeld = 0;
        f.failUploadOf.clear();
        f.record = false;
        f.opened.clear();
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        makers.make[static_cast<int>(NER::KrFsKind::Local)] = []() -> NER::KrFileSys* {
            return new FaultyLocalFs();
        };
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
    }
    void Parallel(int n) {
        m_job.m_options.SyncParallelThreads = true;
        m_job.m_options.WorkerThreads = n;
    }
    void ManyFiles(int side, int folders, int files) {
        for (int d = 0; d < folders; ++d)
            for (int f = 0; f < files; ++f)
                Write(side, "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                      std::string(100 + f * 37 + d, static_cast<char>('a' + (f + d) % 26)),
                      1600000000 + f + d);
    }
};

TEST(SyncWorkerPool, SizeFromTheJobTheSidesAndTheTasks) {
    synctest::RecordingSink sink;
    CSyncJob job;
    job.SetProgress(&sink);
    const struct {
        int threads;
        bool leftParallel;
        int leftMax;
        bool rightParallel;
        int rightMax;
        uint32_t tasks;
        int n;
        const char* line;
    } cases[] = {
        {8, true, 64, false, 64, 100, 0, "File Systems limited number of parallel threads to 0"},
        {8, true, 64, true, 64, 3, 3, "Start only 3 threads, limited by tasks to run"},
        {4, true, 64, true, 64, 0, 0, "Start only 0 threads, limited by tasks to run"},
        {8, true, 64, true, 2, 100, 2, "File Systems limited number of parallel threads to 2"},
        {6, true, 64, true, 64, 100, 6, nullptr},
    };
    for (const auto& c : cases) {
        sink.ClearRecords();
        job.m_options.WorkerThreads = c.threads;
        fstest::MemConfig left, right;
        left.boolProps[49] = c.leftParallel;
        left.intProps[108] = c.leftMax;
        right.boolProps[49] = c.rightParallel;
        right.intProps[108] = c.rightMax;
        fstest::MemFileSys l(left), r(right);
        NER::KrFileSys* fs[2] = {&l, &r};
        EXPECT_EQ(KrPoolSize(job, fs, c.tasks), c.n) << c.threads << " " << c.tasks;
        if (c.line != nullptr)
            EXPECT_TRUE(sink.Logged(c.line)) << c.line;
        else
            EXPECT_TRUE(sink.Lines().empty());
    }
    job.SetProgress(nullptr);
}

TEST_F(SyncWorkers, ParallelAndSequentialRunsEndAlike) {
    UseEngineDecision();
    m_job.m_options.LimitChanges = false;
    m_job.m_options.SavePreviousVersion = false;
    m_job.m_options.SavePastVersions = true;
    // The same job in two places: a first sync of one side's tree, then changes on both sides
    // and a second sync, once walked in the job's thread and once on a pool of workers.
    struct Outcome {
        std::string left, right, leftState, rightState, leftHistory, rightHistory;
        int connects = 0;
    };
    auto scenario = [&](const std::string& l, const std::string& r, int workers) {
        std::filesystem::create_directories(m_root + "/" + l);
        std::filesystem::create_directories(m_root + "/" + r);
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = Url(l);
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = Url(r);
        m_job.m_options.SyncParallelThreads = workers > 0;
        m_job.m_options.WorkerThreads = workers;
        auto put = [&](const std::string& side, const std::string& rel, const std::string& data, time_t t) {
            const std::string p = m_root + "/" + side + rel;
            std::filesystem::create_directories(std::filesystem::path(p).parent_path());
            testutil::WriteAll(p, data);
            SetTime(p, t);
        };
        for (int d = 0; d < 12; ++d)
            for (int f = 0; f < 20; ++f)
                put(l, "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                    std::string(100 + f * 37 + d, static_cast<char>('a' + (f + d) % 26)), 1600000000 + f + d);
        EXPECT_TRUE(RunSync()) << m_runTextA;
        TheFaults().connects = 0;
        for (int f = 0; f < 20; f += 3)
            put(l, "/d1/f" + std::to_string(f) + ".txt", "left changed " + std::to_string(f), 1600100000 + f);
        for (int f = 1; f < 20; f += 4)
            put(r, "/d2/f" + std::to_string(f) + ".txt", "right changed " + std::to_string(f),
                1600200000 + f);
        std::filesystem::remove_all(m_root + "/" + l + "/d3");
        std::filesystem::remove(m_root + "/" + r + "/d4/f7.txt");
        for (int f = 0; f < 30; ++f)
            put(r, "/new/g" + std::to_string(f) + ".txt", std::string(50 + f, 'n'), 1600300000 + f);
        EXPECT_TRUE(RunSync()) << m_runTextA;
        Outcome o;
        o.connects = TheFaults().connects.load();
        o.left = ListTree(m_root + "/" + l);
        o.right = ListTree(m_root + "/" + r);
        o.leftState = StateRecords(Unzip(m_root + "/" + l + "/_krdata_/_file_state_v4._kr"));
        o.rightState = StateRecords(Unzip(m_root + "/" + r + "/_krdata_/_file_state_v4._kr"));
        o.leftHistory = SortedRecords(Unzip(m_root + "/" + l + "/_krdata_/_history_db._kr"));
        o.rightHistory = SortedRecords(Unzip(m_root + "/" + r + "/_krdata_/_history_db._kr"));
        return o;
    };
    const Outcome seq = scenario("seq-left", "seq-right", 0);
    const Outcome par = scenario("par-left", "par-right", 8);
    // Each worker connected both sides of its own.
    EXPECT_EQ(par.connects, seq.connects + 16);
    EXPECT_EQ(seq.left, seq.right);
    EXPECT_EQ(par.left, seq.left);
    EXPECT_EQ(par.right, seq.right);
    EXPECT_EQ(par.leftState, seq.leftState);
    EXPECT_EQ(par.rightState, seq.rightState);
    EXPECT_EQ(par.leftHistory, seq.leftHistory);
    EXPECT_EQ(par.rightHistory, seq.rightHistory);
    EXPECT_NE(seq.rightHistory.find("/d1/f3.txt"), std::string::npos) << seq.rightHistory;
    EXPECT_NE(seq.leftHistory.find("/d2/f5.txt"), std::string::npos) << seq.leftHistory;
    EXPECT_NE(seq.leftState.find("N:6:g9.txt"), std::string::npos);
    EXPECT_EQ(m_job.m_nErrors.load(), 0u);
    EXPECT_EQ(m_job.m_nWorkers.load(), 0);
    EXPECT_FALSE(m_job.m_bParallel.load());
}

TEST_F(SyncWorkers, DiskFullInAWorkerEndsThePass) {
    Parallel(2);
    ManyFiles(0, 4, 10);
    Write(0, "/d1/full.txt", "cannot be written", 1600000000);
    TheFaults().failUploadOf = u"full";
    TheFaults().failUploadCode = 10;
    EXPECT_FALSE(RunSync());
    EXPECT_EQ(m_runErr, 10u) << m_runTextA;
    CStringW err;
    KrSyncTreeNode* full = KrSyncTreeLookupByPath(m_job.GetTree(), u"/d1/full.txt", nullptr, err);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->m_data.m_status, KR_STATUS_FAILED);
    EXPECT_GE(m_job.m_nErrors.load(), 1u);
    EXPECT_FALSE(m_job.m_bParallel.load());
    // The folders were still closed and their state saved.
    EXPECT_TRUE(Exists(1, "/_krdata_/_file_state_v4._kr"));
}

TEST_F(SyncWorkers, AWorkerThatCannotConnectFailsTheNextItem) {
    Parallel(2);
    ManyFiles(0, 2, 5);
    // The run's own two connections succeed; every worker's fail.
    TheFaults().failConnectsFrom = 2;
    EXPECT_FALSE(RunSync());
    EXPECT_EQ(m_runErr, 4u);
    EXPECT_EQ(m_runTextA.rfind("worker: ", 0), 0u) << m_runTextA;
    EXPECT_NE(m_runTextA.find("test: no more connections"), std::string::npos) << m_runTextA;
    EXPECT_TRUE(m_sink.Logged("worker: "));
}

TEST_F(SyncWorkers, AStopWhileEveryWorkerIsBusy) {
    Parallel(2);
    ManyFiles(0, 2, 10);
    TheFaults().holdUploads = true;
    std::thread stopper([&] {
        while (TheFaults().uploadsHeld.load() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_sink.RequestStop(false, "tester");
        TheFaults().holdUploads = false;
    });
    EXPECT_FALSE(RunSync());
    stopper.join();
    EXPECT_EQ(m_runErr, 13u);
    EXPECT_EQ(m_runTextA, "stopped by tester");
    EXPECT_EQ(m_job.m_nWorkers.load(), 0);
    // The closing pass ran: the state is saved.
    EXPECT_TRUE(Exists(0, "/_krdata_/_file_state_v4._kr"));
}

// Trees of more items than the queue between the walk and the workers holds, walked by pools of
// several sizes: the same trees, states and byte counts as the job's own thread gives.
TEST_F(SyncWorkers, PoolsOfManySizesEndLikeTheSequentialWalk) {
    UseEngineDecision();
    m_job.m_options.LimitChanges = false;
    struct Shape {
        const char* name;
        int folders;
        int files;
    };
    const Shape shapes[] = {{"one big folder", 1, 400}, {"many small folders", 60, 7}};
    struct Outcome {
        std::string left, right, leftState, rightState;
        int64_t finished = 0;
        std::string log;
    };
    int run = 0;
    auto sync = [&](const Shape& shape, int workers) {
        const std::string l = "l" + std::to_string(run), r = "r" + std::to_string(run);
        ++run;
        std::filesystem::create_directories(m_root + "/" + r);
        for (int d = 0; d < shape.folders; ++d)
            for (int f = 0; f < shape.files; ++f) {
                const std::string p = m_root + "/" + l + "/d" + std::to_string(d) + "/f" + std::to_string(f);
                std::filesystem::create_directories(std::filesystem::path(p).parent_path());
                testutil::WriteAll(p, std::string(1 + (f * 131 + d) % 9000, static_cast<char>('a' + f % 26)));
                SetTime(p, 1600000000 + f + d);
            }
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = Url(l);
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = Url(r);
        m_job.m_options.SyncParallelThreads = workers > 0;
        m_job.m_options.WorkerThreads = workers;
        m_sink.ClearRecords();
        EXPECT_TRUE(RunSync()) << shape.name << " " << workers << ": " << m_runTextA;
        Outcome o;
        o.left = ListTree(m_root + "/" + l);
        o.right = ListTree(m_root + "/" + r);
        o.leftState = StateRecords(Unzip(m_root + "/" + l + "/_krdata_/_file_state_v4._kr"));
        o.rightState = StateRecords(Unzip(m_root + "/" + r + "/_krdata_/_file_state_v4._kr"));
        o.finished = m_sink.m_nFinishedBytes;
        o.log = m_sink.LogText();
        return o;
    };
    for (const Shape& shape : shapes) {
        const Outcome seq = sync(shape, 0);
        const std::string synced = "Synced OK: " + std::to_string(shape.folders * (shape.files + 1)) + ", Errors: 0";
        ASSERT_NE(seq.log.find(synced), std::string::npos) << seq.log;
        EXPECT_EQ(seq.left, seq.right) << shape.name;
        // Every item weighs its size, at least 8192 bytes, and each folder made 8192.
        int64_t weight = 8192LL * shape.folders;
        for (int d = 0; d < shape.folders; ++d)
            for (int f = 0; f < shape.files; ++f)
                weight += std::max<int64_t>(1 + (f * 131 + d) % 9000, 8192);
        EXPECT_EQ(seq.finished, weight) << shape.name;
        for (int workers : {2, 3, 16}) {
            const Outcome par = sync(shape, workers);
            EXPECT_EQ(par.right, seq.right) << shape.name << " " << workers;
            EXPECT_EQ(par.leftState, seq.leftState) << shape.name << " " << workers;
            EXPECT_EQ(par.rightState, seq.rightState) << shape.name << " " << workers;
            EXPECT_EQ(par.finished, seq.finished) << shape.name << " " << workers;
            EXPECT_NE(par.log.find(synced), std::string::npos) << shape.name << " " << workers << "\n" << par.log;
        }
    }
    EXPECT_EQ(m_job.m_nWorkers.load(), 0);
}

// An item that fails with an error that does not end the pass, among many queued for the pool:
// it is reported on the item, counted once, and every other item is still done, whichever place
// the failing item has in the walk.
TEST_F(SyncWorkers, AFailingItemAmongManyIsReportedAndTheRestAreDone) {
    Parallel(3);
    const int kFiles = 150;
    for (const int bad : {0, 77, kFiles - 1}) {
        SCOPED_TRACE(bad);
        const std::string badName = "f" + std::to_string(1000 + bad);
        const std::string l = "fl" + std::to_string(bad), r = "fr" + std::to_string(bad);
        for (int f = 0; f < kFiles; ++f) {
            const std::string p = m_root + "/" + l + "/d0/f" + std::to_string(1000 + f) + ".txt";
            std::filesystem::create_directories(std::filesystem::path(p).parent_path());
            testutil::WriteAll(p, "content " + std::to_string(f));
        }
        std::filesystem::create_directories(m_root + "/" + r);
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = Url(l);
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = Url(r);
        m_sink.ClearRecords();
        TheFaults().failUploadOf = NER::NerPathFromNative(badName.c_str()).GetString();
        TheFaults().failUploadCode = 7;
        RunSync();
        EXPECT_EQ(m_job.m_nErrors.load(), 1u);
        EXPECT_TRUE(m_sink.Logged("Synced OK: " + std::to_string(kFiles) + ", Errors: 1")) << m_sink.LogText();
        CStringW err;
        KrSyncTreeNode* node =
            KrSyncTreeLookupByPath(m_job.GetTree(), NER::NerPathFromNative(("/d0/" + badName + ".txt").c_str()),
                                   nullptr, err);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->m_data.m_status, KR_STATUS_FAILED);
        EXPECT_NE(Utf8(CStringW(node->m_data.m_reason.Get())).find("test: the disk is full"), std::string::npos);
        for (int f = 0; f < kFiles; ++f) {
            const std::string rel = "/d0/f" + std::to_string(1000 + f) + ".txt";
            const std::string p = m_root + "/" + r + rel;
            if (f == bad)
                EXPECT_FALSE(std::filesystem::exists(p));
            else
                EXPECT_EQ(testutil::ReadAll(p), "content " + std::to_string(f)) << rel;
        }
    }
}

// A stop while the workers are busy and the queue is full: what was queued stays untouched,
// each file on the destination is whole, the state records only what was done, and the next run
// does the rest.
TEST_F(SyncWorkers, AStopWithAFullQueueLeavesNoItemHalfDone) {
    UseEngineDecision();
    m_job.m_options.LimitChanges = false;
    Parallel(2);
    const int kFiles = 300;
    for (int f = 0; f < kFiles; ++f)
        Write(0, "/d0/f" + std::to_string(f) + ".txt", std::string(5000 + f, static_cast<char>('a' + f % 26)),
              1600000000 + f);
    TheFaults().holdUploads = true;
    std::thread stopper([&] {
        while (TheFaults().uploadsHeld.load() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The walk has filled the queue by now (it holds fewer items than there are files).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_sink.RequestStop(false, "tester");
        TheFaults().holdUploads = false;
    });
    EXPECT_FALSE(RunSync());
    stopper.join();
    EXPECT_EQ(m_runErr, 13u) << m_runTextA;
    int done = 0;
    for (int f = 0; f < kFiles; ++f) {
        const std::string rel = "/d0/f" + std::to_string(f) + ".txt";
        CStringW err;
        KrSyncTreeNode* node =
            KrSyncTreeLookupByPath(m_job.GetTree(), NER::NerPathFromNative(rel.c_str()), nullptr, err);
        ASSERT_NE(node, nullptr) << rel;
        if (Exists(1, rel)) {
            EXPECT_EQ(Read(1, rel), std::string(5000 + f, static_cast<char>('a' + f % 26))) << rel;
            ++done;
        } else {
            EXPECT_NE(node->m_data.m_status, KR_STATUS_DONE) << rel;
        }
    }
    EXPECT_LT(done, kFiles / 2);
    // Nothing but the copies is left on the destination.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(Side(1) + "/d0")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, done);
    const std::string state = Unzip(Side(1) + "/_krdata_/_file_state_v4._kr");
    int recorded = 0;
    for (size_t at = 0; (at = state.find(".txt", at)) != std::string::npos; at += 4)
        ++recorded;
    EXPECT_EQ(recorded, done) << state;
    m_sink.ResetStop();
    m_sink.ClearRecords();
    ASSERT_TRUE(RunSync()) << m_runTextA;
    EXPECT_EQ(ListTree(Side(0)), ListTree(Side(1)));
}

// Each worker takes the neighbouring items of one folder at the queue's head together, so that the
// workers make their files in different folders and take the queue's lock once a run: one item a
// turn had every worker copy into the same folder, one file after another's.
TEST_F(SyncWorkers, AWorkerCopiesRunsOfNeighbouringFilesOfOneFolder) {
    UseEngineDecision();
    m_job.m_options.LimitChanges = false;
    Parallel(4);
    const int kFolders = 6, kFiles = 50;
    // Names of one length, so that the walk's order is that of their numbers.
    for (int d = 0; d < kFolders; ++d)
        for (int n = 100; n < 100 + kFiles; ++n)
            Write(0, "/d" + std::to_string(d) + "/f" + std::to_string(n) + ".txt", std::string(200 + n, 'x'),
                  1600000000 + n);
    Faults& f = TheFaults();
    f.record = true;
    // Held until every worker holds a copy, so that the walk fills the queue behind them.
    f.holdUploads = true;
    std::thread release([&] {
        // Let go at the deadline too: a run that never reaches four held copies then ends and
        // fails on its counts below instead of holding the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (f.uploadsHeld.load() < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        f.holdUploads = false;
    });
    const bool ok = RunSync();
    release.join();
    f.record = false;
    ASSERT_TRUE(ok) << m_runTextA;
    EXPECT_EQ(ListTree(Side(0)), ListTree(Side(1)));
    // Of the copies a worker made one after the other, those of a file and of the next one of
    // its folder.
    size_t copies = 0, pairs = 0, neighbours = 0;
    for (const auto& [thread, paths] : f.opened) {
        copies += paths.size();
        for (size_t i = 1; i < paths.size(); ++i) {
            ++pairs;
            const auto split = [](const std::u16string& p) {
                const size_t slash = p.rfind(u'/');
                const size_t dot = p.rfind(u'.');
                return std::make_pair(
                    p.substr(0, slash),
                    std::stoi(Utf8(CStringW(p.substr(slash + 2, dot - slash - 2).c_str()))));
            };
            const auto [folder, n] = split(paths[i]);
            const auto [lastFolder, lastN] = split(paths[i - 1]);
            if (folder == lastFolder && n == lastN + 1)
                ++neighbours;
        }
    }
    EXPECT_EQ(copies, static_cast<size_t>(kFolders * kFiles));
    EXPECT_GE(neighbours * 10, pairs * 8) << neighbours << " of " << pairs;
}

// The dispatcher hands a worker the last item just after the worker looked whether one waits;
// the pool's stop follows at once. The worker must still do it: it once took the stop for a
// pool with no item left for it, and the item was never copied, with no error.
TEST_F(SyncWorkers, AnItemHandedOverJustBeforeThePoolStopsIsStillDone) {
    Parallel(2);
    Write(0, "/a.txt", "first", 1600000000);
    Write(0, "/d-held.txt", "held while the last item is handed over", 1600000001);
    Write(0, "/z-last.txt", "last", 1600000002);
    // The second worker stays on "/d-held.txt", so the last item goes to the first one back.
    TheFaults().holdUploads = true;
    static std::atomic<int> s_calls;
    s_calls = 0;
    NER::g_pKrSyncWorkerAfterItemForTests = [](NER::KrSyncWorker* worker) {
        if (s_calls.fetch_add(1) != 0)
            return;
        // The first worker back waits here until the pool stops, which the dispatcher does right
        // after it handed this worker "/z-last.txt".
        for (int i = 0; i < 5000 && !worker->m_bStopRequest.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TheFaults().holdUploads = false;
    };
    const bool ok = RunSync();
    NER::g_pKrSyncWorkerAfterItemForTests = nullptr;
    ASSERT_TRUE(ok) << m_runTextA;
    EXPECT_EQ(Read(1, "/a.txt"), "first");
    EXPECT_EQ(Read(1, "/d-held.txt"), "held while the last item is handed over");
    EXPECT_EQ(Read(1, "/z-last.txt"), "last");
    EXPECT_TRUE(m_sink.Logged("Synced OK: 3, Errors: 0")) << m_sink.LogText();
}

} // namespace
