// The listings read ahead of the scan: the order of folder paths, the tree and states both sides
// come to with and without the read-ahead (links, filters, names that sort around "/", a bound
// small enough to hold the read-ahead back), listings that fail on the read-ahead's connection
// or on both, the bound on what it keeps, folders the scan passes over, and a stop while the
// scan waits for a listing that never comes.

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/scan-read-ahead.h"
#include "synclib/tests/support/local_job_util.h"

namespace {

using synctest::LocalJob;
using synctest::Utf8;
using synctest::W;

// A local file system whose listings can fail for chosen folders, or hang (until the sink asks
// for a stop) like a server that stopped answering; it counts what it listed.
class ProbeFs : public NER::WinFileSys {
public:
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override {
        const std::string path = Utf8(sPath);
        ++m_nListed;
        if (m_failing.count(path) != 0)
            return NER::NerFail(eErr, sErr, 6, u"Permission denied (the test's fault)");
        if (m_bHang) {
            m_bHanging = true;
            DWORD e = 0;
            CStringW t;
            while (m_pSink == nullptr || !m_pSink->CheckStop(e, t))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            m_bSawStop = true;
            return NER::NerFail(eErr, sErr, e, t);
        }
        if (m_slowEach.count() > 0)
            std::this_thread::sleep_for(m_slowEach); // a server's round trip
        return NER::WinFileSys::ListDir(sPath, items, eErr, sErr);
    }
    std::set<std::string> m_failing;
    std::chrono::milliseconds m_slowEach{0};
    bool m_bHang = false;
    ICopyProgress* m_pSink = nullptr;
    std::atomic<bool> m_bHanging{false};
    std::atomic<bool> m_bSawStop{false};
    std::atomic<int> m_nListed{0};
};

bool ConnectProbe(ProbeFs* fs, const CStringW& url, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) {
    KrConnectInfo conn;
    conn.m_sUrl = url;
    fs->m_pSink = pSink;
    return fs->Connect(conn, pSink, eErr, sErr);
}

// The read-ahead's connections come from the test while it lives; the switch and the bound are
// set back after it.
struct AheadSettings {
    AheadSettings(bool on, size_t entries) {
        g_bKrScanReadAhead = on;
        g_nKrScanAheadEntries = entries;
    }
    ~AheadSettings() {
        g_bKrScanReadAhead = true;
        g_nKrScanAheadEntries = 32768;
        g_KrScanAheadConnect = nullptr;
    }
};

// Every node of the tree with what the scan set on it: marks, status, reasons and both sides'
// records.
void Dump(const KrSyncTreeNode* node, const std::string& path, std::ostringstream& out) {
    const auto& d = node->m_data;
    out << path << " marks=" << int(d.m_marks) << " status=" << int(d.m_status)
        << " reason=" << Utf8(node->GetReason());
    for (int side = 0; side < 2; ++side) {
        const KrSyncSideItem& r = d.m_cur[side];
        out << " | " << r.IsFilled() << r.IsFile() << r.IsFolder() << r.IsLink() << " " << r.GetSize() << " "
            << r.m_modTime << " " << r.m_attrs << " " << d.m_SideData[side].m_word;
    }
    out << "\n";
    for (const KrSyncTreeNode* c = node->m_pFirstChild; c != nullptr; c = c->m_pNext)
        Dump(c, path + "/" + Utf8(c->GetName()), out);
}

// A tree on both sides, unlike on each: names that sort around "/", a folder of many files, a
// link to a folder, an excluded folder, the state folder, a nested folder three deep.
void MakeTrees(LocalJob& j) {
    for (int side = 0; side < 2; ++side) {
        const std::string s(1, side == 0 ? 'L' : 'R');
        std::filesystem::create_directories(j.Side(side, "a/b/c"));
        std::filesystem::create_directories(j.Side(side, "a-"));
        std::filesystem::create_directories(j.Side(side, "a.d/x"));
        std::filesystem::create_directories(j.Side(side, "B"));
        std::filesystem::create_directories(j.Side(side, "skip/deep/er"));
        std::filesystem::create_directories(j.Side(side, "many"));
        testutil::WriteAll(j.Side(side, "a/b/c/leaf.txt"), s + "leaf");
        testutil::WriteAll(j.Side(side, "a-/f"), s);
        testutil::WriteAll(j.Side(side, "a.d/x/y"), s + "yy");
        testutil::WriteAll(j.Side(side, "skip/deep/er/z"), "z");
        for (int i = 0; i < 40; ++i)
            testutil::WriteAll(j.Side(side, "many/f" + std::to_string(i * (side + 1))), std::string(i, 'x'));
        ASSERT_EQ(::symlink("a", j.Side(side, "linked").c_str()), 0);
    }
    std::filesystem::create_directories(j.Right("only-right/in"));
    testutil::WriteAll(j.Right("only-right/in/r.txt"), "r");
    std::filesystem::create_directories(j.Left("only-left"));
}

// Every item of both sides at one time, so that two trees made a second apart scan alike.
void FixTimes(LocalJob& j) {
    for (int side = 0; side < 2; ++side) {
        std::vector<std::string> paths;
        for (const auto& e : std::filesystem::recursive_directory_iterator(j.Side(side)))
            paths.push_back(e.path().string());
        paths.push_back(j.Side(side));
        struct timeval tv[2] = {{1700000000, 0}, {1700000000, 0}};
        for (const std::string& p : paths)
            ASSERT_EQ(::lutimes(p.c_str(), tv), 0) << p;
    }
}

struct Outcome {
    std::string tree;
    std::string log;
    bool ok[2] = {false, false};
    DWORD err[2] = {0, 0};
    int mainListed = 0;  // listings of the right side on the scan's own connection
    int aheadListed = 0; // listings of the right side on the read-ahead's
};

// Both sides' full analyses in turn, as the analysis pass runs them.
// jobConnect: the read-ahead connects as the job connects its sides (else through a probe).
Outcome Scan(bool ahead, size_t entries, int linksOption, const std::set<std::string>& aheadFails,
             const std::set<std::string>& mainFails, bool jobConnect = false) {
    AheadSettings settings(ahead, entries);
    LocalJob j("kr-ahead");
    MakeTrees(j);
    // The job connects its sides through the registry of file systems.
    struct Registry {
        explicit Registry(bool fill) : m_bFilled(fill) {
            if (!fill)
                return;
            NER::KrFsPrototypeMakers makers;
            NER::KrAddLocalFileSysMaker(makers);
            DWORD e = 0;
            CStringW t;
            EXPECT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
        }
        ~Registry() {
            if (m_bFilled)
                NER::KrFileSysDone();
        }
        bool m_bFilled;
    } registry(jobConnect);
    j.job.m_options.LinksOption = linksOption;
    Outcome out;
    if (!j.Connect())
        return out;
    FixTimes(j);
    // The right side's own connection, with its faults.
    auto* right = new ProbeFs();
    right->m_failing = mainFails;
    DWORD e = 0;
    CStringW t;
    if (!ConnectProbe(right, j.job.m_options.Side2.m_Eff_Conn.m_sUrl, &j.ctx.m_progress, e, t)) {
        ADD_FAILURE() << Utf8(t);
        return out;
    }
    right->m_Opts = j.Opts(1);
    j.ctx.m_fs.GetAt(1) = right;
    std::vector<KrFileSysPtr> keep;
    if (!jobConnect)
        g_KrScanAheadConnect = [&](CSyncJob& job, int side, KrFileSysPtr& fs, ICopyProgress* pSink,
                                   DWORD& eErr, CStringW& sErr) {
            auto* probe = new ProbeFs();
            if (side == 1)
                probe->m_failing = aheadFails;
            fs = probe;
            const CStringW url = (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Conn.m_sUrl;
            if (!ConnectProbe(probe, url, pSink, eErr, sErr))
                return false;
            probe->m_Opts = (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
            if (side == 1) {
                // Counted when the read-ahead closes it: the count is read after both scans.
                keep.push_back(fs);
            }
            return true;
        };
    CJobFilters filters;
    filters.Excluded.AddTail(u"/skip");
    for (int side = 0; side < 2; ++side) {
        out.ok[side] = j.Analyze(side, filters);
        out.err[side] = j.eErr;
    }
    EXPECT_EQ(j.job.m_pScanAhead[0], nullptr);
    EXPECT_EQ(j.job.m_pScanAhead[1], nullptr) << "a read-ahead ends with its side's analysis";
    std::ostringstream tree;
    Dump(j.job.GetTree(), "", tree);
    // The folders' own paths differ from run to run; the tree below them must not.
    out.tree = tree.str();
    for (size_t at = out.tree.find(j.Root()); at != std::string::npos; at = out.tree.find(j.Root()))
        out.tree.replace(at, j.Root().size(), "ROOT");
    out.log = j.Log();
    out.mainListed = right->m_nListed.load();
    for (const KrFileSysPtr& fs : keep)
        out.aheadListed += static_cast<ProbeFs*>(fs.Get())->m_nListed.load();
    return out;
}

TEST(ScanReadAhead, FolderPathsInTheScansOrder) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int order; // sign of KrScanOrder(a, b)
    } cases[] = {
        {u"", u"", 0},
        {u"", u"/a", -1},
        {u"/a", u"/a", 0},
        {u"/a", u"/a/b", -1},  // a folder before what lies below it
        {u"/a/b", u"/a-", -1}, // though "-" sorts before "/" as a text
        {u"/a/zzz", u"/a.d", -1},
        {u"/B", u"/a", -1}, // code units: upper case first
        {u"/ab", u"/a", 1},
        {u"/a/b/c", u"/a/c", -1},
        {u"/x/\u00e9", u"/x/z", 1}, // beyond ASCII by code unit
    };
    for (const auto& c : cases) {
        const int got = KrScanOrder(c.a, c.b);
        const int rev = KrScanOrder(c.b, c.a);
        EXPECT_EQ((got > 0) - (got < 0), c.order) << Utf8(c.a) << " vs " << Utf8(c.b);
        EXPECT_EQ((rev > 0) - (rev < 0), -c.order) << Utf8(c.b) << " vs " << Utf8(c.a);
    }
}

// The read-ahead changes where the listings come from, nothing of what the scan makes of them.
TEST(ScanReadAhead, BothSidesComeToTheTreeOfTheSequentialScan) {
    struct Case {
        size_t entries;
        int links;
        bool jobConnect;
    } cases[] = {
        {65536, 0, false}, // everything read ahead
        {3, 0, false},     // held back after every folder
        {65536, 2, false}, // folder links drilled down: listed by the scan itself
        {65536, 0, true},  // on the connection the job makes for the side
    };
    for (const auto& c : cases) {
        const Outcome plain = Scan(false, c.entries, c.links, {}, {}, c.jobConnect);
        const Outcome ahead = Scan(true, c.entries, c.links, {}, {}, c.jobConnect);
        ASSERT_TRUE(plain.ok[0] && plain.ok[1]) << plain.log;
        ASSERT_TRUE(ahead.ok[0] && ahead.ok[1]) << ahead.log;
        EXPECT_EQ(ahead.tree, plain.tree) << c.entries << "/" << c.links << "/" << c.jobConnect;
        EXPECT_NE(plain.tree.find("/only-right/in/r.txt"), std::string::npos);
        EXPECT_EQ(plain.tree.find("/skip/deep"), std::string::npos) << "excluded folders are not descended";
        // The read-ahead served the right side: its own connection listed no folder the
        // read-ahead could have, and only the folders reached through the link when drilled.
        EXPECT_GE(plain.mainListed, 10);
        EXPECT_EQ(ahead.mainListed, c.links == 2 ? 3 : 0)
            << c.entries << "/" << c.links << "/" << c.jobConnect;
        if (!c.jobConnect) {
            EXPECT_EQ(plain.aheadListed, 0);
            EXPECT_GT(ahead.aheadListed, 5);
        }
    }
}

// A listing that fails on the read-ahead's connection is listed again by the scan; one that
// fails there too is the folder error the sequential scan reports.
TEST(ScanReadAhead, FailedListingsAreTheScansOwnErrors) {
    struct Case {
        bool aheadFails;
        bool mainFails;
    } cases[] = {{true, false}, {true, true}};
    for (const auto& c : cases) {
        std::set<std::string> ahead;
        std::set<std::string> main;
        if (c.aheadFails)
            ahead.insert("/a/b");
        if (c.mainFails)
            main.insert("/a/b");
        const Outcome plain = Scan(false, 65536, 0, {}, main);
        const Outcome read = Scan(true, 65536, 0, ahead, main);
        ASSERT_TRUE(plain.ok[1] && read.ok[1]) << read.log;
        EXPECT_EQ(read.tree, plain.tree) << c.aheadFails << c.mainFails;
        const bool error = read.log.find("Cannot read folder") != std::string::npos;
        EXPECT_EQ(error, c.mainFails) << read.log;
        if (c.mainFails)
            EXPECT_NE(read.log.find("the test's fault"), std::string::npos) << read.log;
        // After its failure the read-ahead lists nothing more: the scan lists the rest itself.
        if (c.aheadFails)
            EXPECT_GT(read.mainListed, 1);
    }
}

// A run that wrote the side's state file since the read-ahead began may have changed the folders
// under its listings: the scan lists them itself. A state file from before is no such sign.
TEST(ScanReadAhead, AStateFileWrittenSinceItBeganLeavesTheListingsToTheScan) {
    struct Case {
        time_t age; // of the right side's state file, seconds; below 0: written that long
                    // after now, so after the read-ahead begins however slowly the test runs
        bool served;
    } cases[] = {{-30, false}, {3600, true}};
    for (const auto& c : cases) {
        AheadSettings settings(true, 65536);
        LocalJob j("kr-ahead-state");
        MakeTrees(j);
        ASSERT_TRUE(j.Connect());
        ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
        ASSERT_TRUE(j.Analyze(1)) << Utf8(j.sErr);
        j.CommitAsSaved();
        ASSERT_TRUE(j.Save(1)) << Utf8(j.sErr);
        const std::string state = j.Right("_krdata_/_file_state_v4._kr");
        ASSERT_TRUE(std::filesystem::exists(state));
        {
            const time_t when = ::time(nullptr) - c.age;
            struct timeval tv[2] = {{when, 0}, {when, 0}};
            ASSERT_EQ(::utimes(state.c_str(), tv), 0);
        }
        j.NewTree();
        auto* right = new ProbeFs();
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(ConnectProbe(right, j.job.m_options.Side2.m_Eff_Conn.m_sUrl, &j.ctx.m_progress, e, t));
        right->m_Opts = j.Opts(1);
        j.ctx.m_fs.GetAt(1) = right;
        g_KrScanAheadConnect = [](CSyncJob& job, int side, KrFileSysPtr& fs, ICopyProgress* pSink,
                                  DWORD& eErr, CStringW& sErr) {
            auto* probe = new ProbeFs();
            fs = probe;
            const CStringW url = (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Conn.m_sUrl;
            return ConnectProbe(probe, url, pSink, eErr, sErr);
        };
        ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
        ASSERT_TRUE(j.Analyze(1)) << Utf8(j.sErr);
        EXPECT_EQ(right->m_nListed.load() == 0, c.served) << c.age << ": " << right->m_nListed.load();
        // Either way the scan found the side as it is.
        KrSyncTreeNode* leaf = j.Node(u"/only-right/in/r.txt");
        ASSERT_NE(leaf, nullptr);
        EXPECT_TRUE(leaf->m_data.m_cur[1].IsFile());
        EXPECT_TRUE(leaf->m_data.m_saved[1].IsFile());
    }
}

// A side that trusts its state file is listed only when its stamp says it changed: it gets no
// second connection, the other side does.
TEST(ScanReadAhead, ASideThatTrustsItsStateFileGetsNone) {
    AheadSettings settings(true, 65536);
    LocalJob j("kr-ahead-trust");
    MakeTrees(j);
    j.Opts(0).bTrustStateFile = true;
    ASSERT_TRUE(j.Connect());
    std::mutex lock;
    std::vector<int> sides;
    g_KrScanAheadConnect = [&](CSyncJob& job, int side, KrFileSysPtr& fs, ICopyProgress* pSink, DWORD& eErr,
                               CStringW& sErr) {
        {
            std::lock_guard<std::mutex> hold(lock);
            sides.push_back(side);
        }
        auto* probe = new ProbeFs();
        fs = probe;
        const CStringW url = (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Conn.m_sUrl;
        return ConnectProbe(probe, url, pSink, eErr, sErr);
    };
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr); // no stamp: listed by the scan itself
    ASSERT_TRUE(j.Analyze(1)) << Utf8(j.sErr);
    EXPECT_EQ(sides, std::vector<int>{1});
    EXPECT_NE(j.Node(u"/only-left"), nullptr);
    EXPECT_NE(j.Node(u"/only-right/in/r.txt"), nullptr);
}

// What it keeps stays under its bound; a folder the scan passes over is dropped, and one the
// read-ahead never reaches is left to the scan.
TEST(ScanReadAhead, KeepsItsBoundAndDropsWhatTheScanPassesOver) {
    testutil::TempFolder tmp("kr-ahead-unit");
    const std::string root = tmp.Path();
    for (int d = 0; d < 12; ++d) {
        const std::string folder = root + "/d" + std::to_string(10 + d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < 10; ++f)
            testutil::WriteAll(folder + "/f" + std::to_string(f), "x");
    }
    constexpr size_t kBound = 25;
    KrScanReadAhead ahead(
        [&](KrFileSysPtr& fs, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) {
            auto* probe = new ProbeFs();
            fs = probe;
            return ConnectProbe(probe, W("file://" + root), pSink, eErr, sErr);
        },
        kBound, 100);
    ahead.Start();
    // Whatever the thread managed meanwhile, it never holds more than the bound and one
    // listing beyond it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(ahead.PeakEntries(), kBound + 12);
    EXPECT_FALSE(ahead.Finished()) << "held back by the bound";
    auto none = [](DWORD&, CStringW&) { return false; };
    DWORD e = 0;
    CStringW t;
    std::unique_ptr<KrPackedListing> listing;
    ASSERT_EQ(ahead.Take(u"", listing, none, e, t), 1);
    EXPECT_EQ(listing->GetCount(), 12u);
    ASSERT_EQ(ahead.Take(u"/d10", listing, none, e, t), 1);
    EXPECT_EQ(listing->GetCount(), 10u);
    // The scan passes over d11 to d14.
    ASSERT_EQ(ahead.Take(u"/d15", listing, none, e, t), 1);
    EXPECT_EQ(listing->GetCount(), 10u);
    EXPECT_EQ(ahead.Take(u"/d12", listing, none, e, t), 0) << "passed over: the scan's own";
    EXPECT_EQ(ahead.Take(u"/d15/nothing", listing, none, e, t), 0) << "never listed";
    for (int d = 16; d < 22; ++d)
        EXPECT_EQ(ahead.Take(W("/d" + std::to_string(d)), listing, none, e, t), 1) << d;
    EXPECT_EQ(ahead.Served(), 9u);
    EXPECT_EQ(ahead.Take(u"/e", listing, none, e, t), 0);
    EXPECT_LE(ahead.PeakEntries(), kBound + 12);
}

// A scan faster than the listings (each a round trip) sleeps for several of them at a time, not
// for each one: every wake-up costs the machine two switches, and a no-op of 100,000 items woke
// its scan some 1,700 times.
TEST(ScanReadAhead, AScanFasterThanItsListingsIsWokenForSeveralAtOnce) {
    testutil::TempFolder tmp("kr-ahead-wakes");
    const std::string root = tmp.Path();
    constexpr int kFolders = 40;
    for (int d = 0; d < kFolders; ++d)
        std::filesystem::create_directories(root + "/d" + std::to_string(10 + d));
    KrScanReadAhead ahead(
        [&](KrFileSysPtr& fs, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) {
            auto* probe = new ProbeFs();
            probe->m_slowEach = std::chrono::milliseconds(3);
            fs = probe;
            return ConnectProbe(probe, W("file://" + root), pSink, eErr, sErr);
        },
        65536, 100);
    ahead.Start();
    auto none = [](DWORD&, CStringW&) { return false; };
    DWORD e = 0;
    CStringW t;
    std::unique_ptr<KrPackedListing> listing;
    ASSERT_EQ(ahead.Take(u"", listing, none, e, t), 1);
    EXPECT_EQ(listing->GetCount(), size_t(kFolders));
    for (int d = 0; d < kFolders; ++d)
        ASSERT_EQ(ahead.Take(W("/d" + std::to_string(10 + d)), listing, none, e, t), 1) << d;
    EXPECT_EQ(ahead.Served(), size_t(kFolders + 1));
    // A wake for every eighth listing, the first and the last: about 7; one for each would be 41.
    // A loaded machine that slows the listings adds a wake at each 50-ms look for a stop.
    EXPECT_LE(ahead.ScanWaits(), 24u);
    EXPECT_GE(ahead.ScanWaits(), 1u) << "the listings were slower than the scan";
}

// A scan waiting for a listing the read-ahead cannot finish ends with the job's stop, and the
// read-ahead's hung listing is stopped too.
TEST(ScanReadAhead, AStopEndsTheWaitAndTheHungListing) {
    AheadSettings settings(true, 65536);
    LocalJob j("kr-ahead-stop");
    std::filesystem::create_directories(j.Left("a/b"));
    ASSERT_TRUE(j.Connect());
    std::mutex lock;
    std::vector<ProbeFs*> probes;
    std::vector<KrFileSysPtr> keep;
    g_KrScanAheadConnect = [&](CSyncJob& job, int side, KrFileSysPtr& fs, ICopyProgress* pSink, DWORD& eErr,
                               CStringW& sErr) {
        auto* probe = new ProbeFs();
        probe->m_bHang = true;
        fs = probe;
        {
            std::lock_guard<std::mutex> hold(lock);
            keep.push_back(fs);
            probes.push_back(probe);
        }
        const CStringW url = (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Conn.m_sUrl;
        return ConnectProbe(probe, url, pSink, eErr, sErr);
    };
    std::thread stopper([&] {
        // The stop comes once the scan waits on a hung listing.
        auto hanging = [&] {
            std::lock_guard<std::mutex> hold(lock);
            for (ProbeFs* p : probes)
                if (p->m_bHanging.load())
                    return true;
            return false;
        };
        for (int i = 0; i < 2000 && !hanging(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        j.sink.RequestStop(false, "the test");
    });
    const bool ok = j.Analyze(0);
    stopper.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(j.eErr, 13u);
    EXPECT_EQ(Utf8(j.sErr), "stopped by the test");
    EXPECT_EQ(j.job.m_pScanAhead[0], nullptr);
    EXPECT_EQ(j.job.m_pScanAhead[1], nullptr) << "a failed first side ends the second side's read-ahead";
    ASSERT_FALSE(probes.empty());
    for (ProbeFs* p : probes)
        if (p->m_bHanging.load())
            EXPECT_TRUE(p->m_bSawStop.load()) << "the hung listing was asked to stop";
}

} // namespace
