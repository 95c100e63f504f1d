// The execution's pool of parallel workers: its size from the job and both sides, the same trees,
// states and databases as a sequential run, a worker's fatal failure ending the pass, a worker
// that cannot connect, and a stop while every worker is busy.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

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
