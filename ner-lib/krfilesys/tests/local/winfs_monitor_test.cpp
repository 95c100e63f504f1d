// Change monitoring of the local file system: the kinds of the changes of a real tree, new and
// moved folders, links, the queue's cap, the hand-over, the start's failures, the kernel's limits,
// and a comparison with inotifywait on the same tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/tests/support/winfs_test_util.h"
#include "platform/spawn.h"

using namespace NER;
using winfstest::Connected;
using winfstest::Err;
using winfstest::Ok;

namespace {

// A change reduced to what the tests compare. The time a ChangedItem carries is left out, since it
// differs from run to run and would make records unequal.
struct Rec {
    int kind;
    std::string path;
    bool operator==(const Rec& o) const { return kind == o.kind && path == o.path; }
};

// gtest finds this by the argument's namespace, so it has to stay beside Rec. Without it a failed
// comparison would print the raw bytes of the struct.
void PrintTo(const Rec& r, std::ostream* os) {
    *os << r.kind << " " << r.path;
}

// The kernel merges an event into the one before it when both are alike and the first was not
// read yet, so two readers of the same changes may see a repeat once or twice: repeats count
// once.
std::vector<Rec> WithoutRepeats(const std::vector<Rec>& recs) {
    std::vector<Rec> out;
    // Each record is compared with the last one kept, not with all before it, so A A B A becomes A
    // B A: a change that comes again after another one stays.
    for (const Rec& r : recs)
        if (out.empty() || !(out.back() == r))
            out.push_back(r);
    return out;
}

std::string Show(const std::vector<Rec>& recs) {
    std::string s;
    for (const Rec& r : recs)
        s += std::to_string(r.kind) + " " + r.path + "\n";
    return s;
}

bool Has(const std::vector<Rec>& recs, int kind, const std::string& path) {
    for (const Rec& r : recs)
        if (r.kind == kind && r.path == path)
            return true;
    return false;
}

bool HasPath(const std::vector<Rec>& recs, const std::string& path) {
    for (const Rec& r : recs)
        if (r.path == path)
            return true;
    return false;
}

// The position of a record, or -1.
int IndexOf(const std::vector<Rec>& recs, int kind, const std::string& path) {
    // The first match counts when a record came more than once. As -1 is smaller than each real
    // position, a "comes before" check on two results means something only once both are known to
    // be present.
    for (size_t i = 0; i < recs.size(); ++i)
        if (recs[i].kind == kind && recs[i].path == path)
            return static_cast<int>(i);
    return -1;
}

// Writes a file the way an editor does: create or truncate, write, close.
void WriteFile(const std::string& path, const std::string& bytes) {
    // On a file that exists, O_TRUNC empties it in place, so watchers see modifications. On a
    // missing one the open creates it, so the creation comes before them.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A fatal assertion leaves this function alone, and the calling test runs on with the failure
    // recorded. It also requires the void return type.
    ASSERT_GE(fd, 0) << path;
    // Empty content passes too: write returns 0 and the size is 0. The marker files are made this
    // way.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Appends what the monitor has queued; false (with a failure) when GetChangedItems fails.
bool TakeInto(WinFileSys& fs, std::vector<Rec>& recs) {
    CNerList<ChangedItem> changes;
    Err e;
    // On failure the records handed out before the error are not copied, so recs stays as it was.
    // A test that needs them calls GetChangedItems itself.
    if (!fs.GetChangedItems(changes, e.code, e.text)) {
        ADD_FAILURE() << "GetChangedItems failed: " << e.code << " " << e.Text();
        return false;
    }
    for (POSITION pos = changes.GetHeadPosition(); pos;) {
        const ChangedItem& c = changes.GetNext(pos);
        recs.push_back({c.m_nKind, localtest::S(c.m_sPath)});
    }
    return true;
}

// Takes records until one of the kind names the path, for at most 20 seconds; whether it came
// is for the caller to check. False only when GetChangedItems fails.
bool TakeUntil(WinFileSys& fs, std::vector<Rec>& recs, int kind, const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The search comes before the first take, so a record left in recs from an earlier round ends
    // the wait at once. Callers that wait for something new clear the list or use a fresh name.
    while (!Has(recs, kind, path) && std::chrono::steady_clock::now() < deadline) {
        if (!TakeInto(fs, recs))
            return false;
        // GetChangedItems is polled, so this pause keeps the loop from spinning while the monitor
        // thread works.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A monitoring file system on the tree, with the records taken so far.
class Watch {
public:
    // The tree is kept by reference and must outlive the Watch, so tests declare it first. The
    // attribute switch is set before the start, and a failed start is kept for Started and
    // StartError instead of failing here.
    explicit Watch(const localtest::Tree& tree, bool attrs = false) : m_tree(tree), m_conn(tree) {
        m_conn.fs.m_bMonitorAttrs = attrs;
        m_started = m_conn.fs.StartMonitoring(CStringW(), m_e.code, m_e.text);
    }
    // Stops the monitor before the members go, so no records arrive for a file system being
    // destroyed. It runs after a failed start too, because StopMonitoring succeeds without a
    // start.
    ~Watch() {
        Err e;
        m_conn.fs.StopMonitoring(e.code, e.text);
    }
    bool Started() const { return m_started; }
    const Err& StartError() const { return m_e; }

    // Takes what is queued; false when GetChangedItems fails.
    bool Take() { return TakeInto(m_conn.fs, m_recs); }
    // Makes a marker file and takes records until its creation shows: every change made before
    // the marker has been queued by then. Bounded: a monitor that misses the marker fails here.
    bool Sync() {
        // The name has the leading slash that records carry, and substr(1) takes it off for the
        // tree's path: "/.mark-0" is written as ".mark-0". The number rises with each call, even
        // across Clear, so an old marker cannot end a later wait.
        const std::string name = "/.mark-" + std::to_string(m_nMarks++);
        WriteFile(m_tree.Path(name.substr(1)), "");
        if (!TakeUntil(m_conn.fs, m_recs, kKrChangeAdded, name))
            return false;
        // TakeUntil returns true on a timeout as well, so the marker has to be looked for once
        // more to tell the two apart.
        if (Has(m_recs, kKrChangeAdded, name))
            return true;
        ADD_FAILURE() << "the marker " << name << " never showed; records:\n" << Show(m_recs);
        return false;
    }
    // The records without those of the markers.
    std::vector<Rec> Records() const {
        std::vector<Rec> out;
        // rfind with position 0 matches at the start alone, so this is a prefix test. Sync stops
        // at a marker's creation, and later records of the same marker may come after a Clear;
        // they are dropped here as well.
        for (const Rec& r : m_recs)
            if (r.path.rfind("/.mark-", 0) != 0)
                out.push_back(r);
        return out;
    }
    // Forgets what was taken, not what the monitor still has queued. Called right after a Sync, it
    // leaves the changes made before the marker behind.
    void Clear() { m_recs.clear(); }
    WinFileSys& Fs() { return m_conn.fs; }
    fstest::RecordingSink& Sink() { return m_conn.sink; }

private:
    // Declared before m_conn, as members are built in this order and destroyed in reverse.
    const localtest::Tree& m_tree;
    Connected m_conn;
    Err m_e;
    bool m_started = false;
    int m_nMarks = 0;
    std::vector<Rec> m_recs;
};

} // namespace

TEST(WinFileSysMonitorChanges, CreateWriteRenameDeleteInATree) {
    localtest::Tree tree;
    tree.Folder("a");
    tree.File("old.txt", "1");
    Watch w(tree);
    ASSERT_TRUE(w.Started()) << w.StartError().Text();

    WriteFile(tree.Path("a/b.txt"), "new");
    ASSERT_TRUE(w.Sync());
    std::vector<Rec> r = w.Records();
    ASSERT_FALSE(r.empty());
    // The first record must be the creation. The modifications behind it are checked by presence
    // alone, because the kernel may merge or split them.
    EXPECT_EQ(r[0], (Rec{kKrChangeAdded, "/a/b.txt"})) << "relative to the root, in the subfolder";
    EXPECT_TRUE(Has(r, kKrChangeModified, "/a/b.txt")) << Show(r);

    w.Clear();
    // The file was there before the watch began, so truncating and writing it must give
    // modifications and no creation.
    WriteFile(tree.Path("old.txt"), "changed");
    ASSERT_TRUE(w.Sync());
    r = w.Records();
    EXPECT_TRUE(Has(r, kKrChangeModified, "/old.txt")) << Show(r);
    EXPECT_FALSE(Has(r, kKrChangeAdded, "/old.txt")) << "a file that was there is not added";

    w.Clear();
    ASSERT_EQ(::rename(tree.Path("old.txt").c_str(), tree.Path("a/moved.txt").c_str()), 0);
    ASSERT_TRUE(w.Sync());
    r = w.Records();
    // Both ends of the move lie in the tree, so it is one pair, old name first, even though it
    // crosses folders. The exact count rules out an extra removal or creation.
    ASSERT_EQ(r.size(), 2u) << Show(r);
    EXPECT_EQ(r[0], (Rec{kKrChangeRenamedFrom, "/old.txt"}));
    EXPECT_EQ(r[1], (Rec{kKrChangeRenamedTo, "/a/moved.txt"}));

    w.Clear();
    ASSERT_EQ(::unlink(tree.Path("a/moved.txt").c_str()), 0);
    ASSERT_TRUE(w.Sync());
    r = w.Records();
    ASSERT_EQ(r.size(), 1u) << Show(r);
    EXPECT_EQ(r[0], (Rec{kKrChangeRemoved, "/a/moved.txt"}));
}

TEST(WinFileSysMonitorChanges, AFolderMovedInIsWatchedAndItsContentReported) {
    localtest::Tree tree;
    tree.Folder("root");
    tree.Folder("outside");
    tree.Folder("outside/x");
    tree.Folder("outside/x/y");
    tree.File("outside/x/y/z.txt", "z");
    localtest::Tree& t = tree;
    // The connection is rooted at "root", a subfolder of the test's tree, so "outside" is on the
    // same volume, where rename works, but beyond what is watched.
    Connected conn(t, "root");
    Err e;
    ASSERT_TRUE(Ok(conn.fs.StartMonitoring(CStringW(), e.code, e.text), e));

    // The kernel reports just the arrival, as the place left is not watched. With no partner for a
    // rename pair, the folder has to show as added.
    ASSERT_EQ(::rename(tree.Path("outside/x").c_str(), tree.Path("root/x").c_str()), 0);
    // What the moved folder holds is reported at once, each item once, the folder first.
    std::vector<Rec> r;
    ASSERT_TRUE(TakeUntil(conn.fs, r, kKrChangeAdded, "/x/y/z.txt"));
    const std::vector<Rec> expected = {
        {kKrChangeAdded, "/x"}, {kKrChangeAdded, "/x/y"}, {kKrChangeAdded, "/x/y/z.txt"}};
    // The whole list is compared, so a rename kind, a wrong order or an item reported twice in
    // what was taken fails the test.
    EXPECT_EQ(r, expected) << Show(r);

    // The folders below it are watched now.
    WriteFile(tree.Path("root/x/y/new.txt"), "n");
    // Emptied so that the list holds the second round alone.
    r.clear();
    ASSERT_TRUE(TakeUntil(conn.fs, r, kKrChangeAdded, "/x/y/new.txt"));
    // The wait above also ends quietly at its deadline, so this line is the one that proves the
    // record came.
    EXPECT_TRUE(Has(r, kKrChangeAdded, "/x/y/new.txt")) << Show(r);
    ASSERT_TRUE(Ok(conn.fs.StopMonitoring(e.code, e.text), e));
}

TEST(WinFileSysMonitorChanges, NewFolderMadeWithContentAtOnce) {
    localtest::Tree tree;
    Watch w(tree);
    ASSERT_TRUE(w.Started()) << w.StartError().Text();
    // mkdir -p and a file right after: whatever the watch of the new folder came too late for,
    // its scan reports.
    ASSERT_EQ(::mkdir(tree.Path("n").c_str(), 0755), 0);
    // Made without a pause, so it may exist before the monitor has a watch on "n". Whether the
    // watch or the scan reports an item depends on timing, so the checks below ask for presence
    // and order, not for a count.
    ASSERT_EQ(::mkdir(tree.Path("n/m").c_str(), 0755), 0);
    WriteFile(tree.Path("n/m/f"), "f");
    ASSERT_TRUE(w.Sync());
    const std::vector<Rec> r = w.Records();
    EXPECT_TRUE(Has(r, kKrChangeAdded, "/n")) << Show(r);
    EXPECT_TRUE(Has(r, kKrChangeAdded, "/n/m")) << Show(r);
    EXPECT_TRUE(Has(r, kKrChangeAdded, "/n/m/f")) << Show(r);
    // Rests on the checks above: a missing "/n" would give -1 and pass here.
    EXPECT_LT(IndexOf(r, kKrChangeAdded, "/n"), IndexOf(r, kKrChangeAdded, "/n/m/f"));
}

TEST(WinFileSysMonitorChanges, RenamedFolderKeepsItsWatchUnderTheNewName) {
    localtest::Tree tree;
    tree.Folder("r");
    tree.Folder("r/deep");
    Watch w(tree);
    ASSERT_TRUE(w.Started()) << w.StartError().Text();
    // An inotify watch belongs to the folder itself, not to its name. It goes on working after the
    // rename, but the path the monitor keeps for it has to change.
    ASSERT_EQ(::rename(tree.Path("r").c_str(), tree.Path("s").c_str()), 0);
    ASSERT_TRUE(w.Sync());
    std::vector<Rec> r = w.Records();
    // Exactly the pair: the folder's content must not be reported again as if it had been moved
    // in.
    ASSERT_EQ(r.size(), 2u) << Show(r);
    EXPECT_EQ(r[0], (Rec{kKrChangeRenamedFrom, "/r"}));
    EXPECT_EQ(r[1], (Rec{kKrChangeRenamedTo, "/s"}));
    w.Clear();
    // Written one level below the renamed folder, which shows that the new name also reaches the
    // paths of the folders under it.
    WriteFile(tree.Path("s/deep/f"), "f");
    ASSERT_TRUE(w.Sync());
    r = w.Records();
    EXPECT_TRUE(Has(r, kKrChangeAdded, "/s/deep/f")) << Show(r);
    EXPECT_FALSE(HasPath(r, "/r/deep/f")) << Show(r);
}

TEST(WinFileSysMonitorChanges, AFolderMovedOutIsRemovedAndForgotten) {
    localtest::Tree tree;
    tree.Folder("root");
    tree.Folder("root/d");
    tree.Folder("away");
    Connected conn(tree, "root");
    Err e;
    ASSERT_TRUE(Ok(conn.fs.StartMonitoring(CStringW(), e.code, e.text), e));
    // The watch on "d" would follow the folder to its new place, so the monitor has to drop it or
    // the next write would still show as "/d/f".
    ASSERT_EQ(::rename(tree.Path("root/d").c_str(), tree.Path("away/d").c_str()), 0);
    WriteFile(tree.Path("away/d/f"), "outside now");
    // Written after "away/d/f", so once this record is in, one for that file would have come
    // before it. Without such a mark, finding nothing would prove nothing.
    WriteFile(tree.Path("root/mark"), "");
    std::vector<Rec> r;
    ASSERT_TRUE(TakeUntil(conn.fs, r, kKrChangeAdded, "/mark"));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], (Rec{kKrChangeRemoved, "/d"})) << "a move out without a partner is a removal";
    EXPECT_FALSE(HasPath(r, "/d/f")) << "a folder that left the tree reports nothing more:\n" << Show(r);
    ASSERT_TRUE(Ok(conn.fs.StopMonitoring(e.code, e.text), e));
}

TEST(WinFileSysMonitorChanges, ALinkToAFolderOutsideIsNotFollowed) {
    localtest::Tree tree;
    tree.Folder("root");
    tree.Folder("elsewhere");
    tree.Link("root/l", tree.Path("elsewhere"));
    Connected conn(tree, "root");
    Err e;
    ASSERT_TRUE(Ok(conn.fs.StartMonitoring(CStringW(), e.code, e.text), e));
    // Written through the real path. A monitor that had followed the link would have a watch on
    // this folder and report "/l/secret".
    WriteFile(tree.Path("elsewhere/secret"), "s");
    WriteFile(tree.Path("root/mark"), "");
    std::vector<Rec> r;
    ASSERT_TRUE(TakeUntil(conn.fs, r, kKrChangeAdded, "/mark"));
    // The wait does not fail on a timeout, so the mark is checked here; the absence tested next
    // counts only if it came.
    EXPECT_TRUE(Has(r, kKrChangeAdded, "/mark"));
    EXPECT_FALSE(HasPath(r, "/l/secret")) << Show(r);
    ASSERT_TRUE(Ok(conn.fs.StopMonitoring(e.code, e.text), e));
}

TEST(WinFileSysMonitorChanges, AttributeChangesOnlyWhenAsked) {
    // Each round has its own tree and monitor, so the records of one setting cannot reach the
    // other.
    for (const bool attrs : {false, true}) {
        SCOPED_TRACE(attrs ? "attributes watched" : "attributes not watched");
        localtest::Tree tree;
        tree.File("f", "x");
        Watch w(tree, attrs);
        ASSERT_TRUE(w.Started()) << w.StartError().Text();
        // chmod touches the attributes and not the content, so a modification can come from
        // attribute watching alone.
        ASSERT_EQ(::chmod(tree.Path("f").c_str(), 0600), 0);
        // In the round without attributes the marker makes the empty list meaningful: the monitor
        // was running and had passed the chmod.
        ASSERT_TRUE(w.Sync());
        const std::vector<Rec> r = w.Records();
        if (attrs)
            EXPECT_EQ(r, (std::vector<Rec>{{kKrChangeModified, "/f"}})) << Show(r);
        else
            EXPECT_TRUE(r.empty()) << Show(r);
    }
}

TEST(WinFileSysMonitorChanges, TheEndOfTheRootEndsTheWatch) {
    localtest::Tree tree;
    tree.Folder("root");
    tree.Folder("root/sub");
    Connected conn(tree, "root");
    Err e;
    ASSERT_TRUE(Ok(conn.fs.StartMonitoring(CStringW(), e.code, e.text), e));
    // rmdir takes empty folders only, so the subfolder goes first. Its removal is the record the
    // loop below waits for.
    ASSERT_EQ(::rmdir(tree.Path("root/sub").c_str()), 0);
    ASSERT_EQ(::rmdir(tree.Path("root").c_str()), 0);
    // The folder is made anew: the ended watch does not see it.
    tree.Folder("root");
    // The new folder has the old path but is another object to the kernel, and the watch ended
    // with the old one.
    WriteFile(tree.Path("root/after"), "");
    CNerList<ChangedItem> changes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool removed = false;
    while (!removed && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(Ok(conn.fs.GetChangedItems(changes, e.code, e.text), e));
        for (POSITION pos = changes.GetHeadPosition(); pos;) {
            const ChangedItem& c = changes.GetNext(pos);
            EXPECT_FALSE(c.m_sPath == u"/after");
            // Once set, the flag stays set through the rest of the batch, so records behind the
            // removal are still checked for "/after".
            removed = removed || (c.m_nKind == kKrChangeRemoved && c.m_sPath == u"/sub");
        }
        // The list is used again on each turn; emptying it keeps old records from being looked at
        // twice.
        changes.RemoveAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(removed);
    // A stop must also succeed when the watch has already ended by itself.
    ASSERT_TRUE(Ok(conn.fs.StopMonitoring(e.code, e.text), e));
}

// --- the queue and the hand-over -------------------------------------------------------------------

TEST(WinFileSysMonitorQueue, BeyondTheCapOneRecordStandsForTheDropped) {
    // The queue is driven directly through AddChange and TakeChanges, with no file system and no
    // start, so its content is exactly what the test puts in.
    CWinFileSysMonitor monitor(nullptr);
    // 12001 records fit, and the 12002nd goes past the cap: all of them give way to one overflow
    // record. With "/y" added next, two records are taken.
    for (int i = 0; i < 12002; ++i)
        monitor.AddChange(kKrChangeAdded, CStringW(u"/x"));
    monitor.AddChange(kKrChangeRemoved, CStringW(u"/y"));
    CNerList<ChangedItem> changes;
    monitor.TakeChanges(changes);
    ASSERT_EQ(changes.GetCount(), 2u);
    EXPECT_EQ(changes.GetHead().m_nKind, kKrChangeQueueOverflow);
    EXPECT_EQ(changes.GetTail().m_nKind, kKrChangeRemoved) << "the next change is queued behind it";
    EXPECT_GT(changes.GetHead().m_nTime, 0);
    // 12001 records still fit.
    for (int i = 0; i < 12001; ++i)
        monitor.AddChange(kKrChangeAdded, CStringW(u"/x"));
    // Still holds the two records of the first part, which must not count with the second. The cap
    // concerns what is queued at one time, so after a take the full 12001 fit again.
    changes.RemoveAll();
    monitor.TakeChanges(changes);
    EXPECT_EQ(changes.GetCount(), 12001u);
}

TEST(WinFileSysMonitorQueue, TheHandOverMakesPathsRelativeAndStopsAtANetworkError) {
    localtest::Tree tree;
    Connected conn(tree);
    // The monitor is never started here, so the records are the ones added by hand.
    CWinFileSysMonitor& m = WinFileSysTestAccess::Monitor(conn.fs);
    // Queued paths are absolute, and GetChangedItems cuts this root off: root + "/a/b.txt" comes
    // out as "/a/b.txt".
    const CStringW root = localtest::W(tree.Path());
    m.AddChange(kKrChangeAdded, root + u"/a/b.txt");
    m.AddChange(kKrChangeLost, root + u"/ignored");
    // For this kind the path field carries the error's text, which GetChangedItems returns as its
    // own error text.
    m.AddChange(kKrChangeNetworkError, CStringW(u"The network name cannot be found"));
    m.AddChange(kKrChangeAdded, root + u"/after");
    CNerList<ChangedItem> changes;
    Err e;
    EXPECT_FALSE(conn.fs.GetChangedItems(changes, e.code, e.text));
    EXPECT_EQ(e.code, 4u);
    EXPECT_EQ(e.Text(), "The network name cannot be found");
    ASSERT_EQ(changes.GetCount(), 2u) << "the records before the error are handed out";
    EXPECT_TRUE(changes.GetHead().m_sPath == u"/a/b.txt");
    EXPECT_TRUE(changes.GetTail().m_sPath.IsEmpty()) << "kind 8 has no path";
    changes.RemoveAll();
    // The error is reported once. The next call succeeds with an empty list, so "/after" was not
    // kept for later.
    EXPECT_TRUE(Ok(conn.fs.GetChangedItems(changes, e.code, e.text), e));
    EXPECT_EQ(changes.GetCount(), 0u) << "those after the error were dropped";

    // A path outside the root (also one that only shares its first letters) is refused.
    for (const CStringW& bad : {CStringW(u"/elsewhere/x"), root + u"x/y"}) {
        // With a root of "/t" the second path is "/tx/y": it starts with the same letters, but no
        // slash follows the root, so comparing the prefix alone would wrongly take it.
        m.AddChange(kKrChangeModified, bad);
        // Emptied so that code and text can come from this round's call alone.
        e.Clear();
        EXPECT_FALSE(conn.fs.GetChangedItems(changes, e.code, e.text));
        EXPECT_EQ(e.code, 6u);
        EXPECT_NE(e.Text().find("GetChangedItems: Bad Changed URL: "), std::string::npos) << e.Text();
    }
}

// --- starting and stopping ------------------------------------------------------------------------------

TEST(WinFileSysMonitorStart, FailuresAndRepeatedStops) {
    localtest::Tree tree;
    Connected conn(tree);
    Err e;
    EXPECT_TRUE(Ok(conn.fs.StopMonitoring(e.code, e.text), e)) << "without a start";
    // Two different refusals: a folder that does not exist gives 17, a path that climbs above the
    // root gives 6. Neither may keep the proper start below from working.
    EXPECT_FALSE(conn.fs.StartMonitoring(u"/missing", e.code, e.text));
    EXPECT_EQ(e.code, 17u) << e.Text();
    EXPECT_FALSE(conn.fs.StartMonitoring(u"/../x", e.code, e.text));
    EXPECT_EQ(e.code, 6u);
    ASSERT_TRUE(Ok(conn.fs.StartMonitoring(CStringW(), e.code, e.text), e));
    EXPECT_TRUE(Ok(conn.fs.StopMonitoring(e.code, e.text), e));
    EXPECT_TRUE(Ok(conn.fs.StopMonitoring(e.code, e.text), e)) << "a second stop";
    // A second round on the same object works like the first.
    ASSERT_TRUE(Ok(conn.fs.StartMonitoring(CStringW(), e.code, e.text), e));
    conn.fs.Disconnect(); // stops the monitor too

    WinFileSys computer;
    KrConnectInfo ci;
    // An address without a folder connects to the whole computer. The connection succeeds, but an
    // empty folder then means the root of the disk, which StartMonitoring refuses.
    ci.m_sUrl = u"file://";
    ASSERT_TRUE(Ok(computer.Connect(ci, nullptr, e.code, e.text), e));
    EXPECT_FALSE(computer.StartMonitoring(CStringW(), e.code, e.text));
    EXPECT_EQ(e.code, 6u);
    EXPECT_NE(e.Text().find("Cannot monitor root folder of disk, monitor an internal folder: "),
              std::string::npos);
}

TEST(WinFileSysMonitorStart, ANetworkVolumeSaysWhatIsNotSeen) {
    localtest::Tree tree;
    Connected conn(tree);
    // Marks the connection as a network volume while the tree stays local, so no real share is
    // needed. The start still succeeds, and the notice goes to the sink as a message.
    WinFileSysTestAccess::SetNetwork(conn.fs, true);
    Err e;
    ASSERT_TRUE(Ok(conn.fs.StartMonitoring(CStringW(), e.code, e.text), e));
    ASSERT_TRUE(Ok(conn.fs.StopMonitoring(e.code, e.text), e));
    EXPECT_TRUE(conn.sink.HasMessage("changes that other computers make there are not seen"));
}

// Runs in a child with a user namespace of its own, whose watch limit is lowered: the limit of
// the namespace counts, so the rest of the machine keeps its own.
TEST(WinFileSysMonitorStart, RunningOutOfWatchesNamesTheSetting) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "lowering the watch limit of a user namespace needs root";
    localtest::Tree tree;
    for (const char* d : {"a", "b", "c", "d", "e"})
        tree.Folder(d);
    // Assertions that fail in a child process do not reach the parent's results, so the outcome
    // travels as the exit code: 0 is a pass, 77 a sandbox that refuses, 1 a start that succeeded,
    // 2 a wrong text, 3 a wrong code.
    const int rc = platformtest::RunInChild([&] {
        // The kernel refuses a new user namespace to a process with several threads, one more
        // reason for a child. It has to come before the connection, as watches are charged to the
        // namespace they are made in.
        if (::unshare(CLONE_NEWUSER) != 0)
            return 77;
        // Identity map of root, so the files keep their owners.
        std::ofstream("/proc/self/setgroups") << "deny";
        // The fields are the first id inside, the first id outside and the length: id 0 maps to id
        // 0, for one id. Each stream is a temporary, closed at its semicolon, so each write is
        // done before the next begins.
        std::ofstream("/proc/self/uid_map") << "0 0 1";
        std::ofstream("/proc/self/gid_map") << "0 0 1";
        {
            std::ofstream limit("/proc/sys/user/max_inotify_watches");
            // The monitor needs a watch for the root and one for each of the five folders, six in
            // all, so 3 are too few.
            limit << "3";
            if (!limit.good())
                return 77;
        }
        Connected conn(tree);
        Err e;
        if (conn.fs.StartMonitoring(CStringW(), e.code, e.text))
            return 1;
        if (e.Text().find("fs.inotify.max_user_watches") == std::string::npos) {
            std::fprintf(stderr, "text: %s\n", e.Text().c_str());
            return 2;
        }
        return e.code == 6 ? 0 : 3;
    });
    if (rc == 77)
        GTEST_SKIP() << "this sandbox lets no user namespace lower its watch limit";
    EXPECT_EQ(rc, 0);
}

// The kernel's event queue is sized when an inotify instance is made, from a setting of the whole
// machine: it is lowered only for the moment the monitor starts.
TEST(WinFileSysMonitorStart, AnOverflowOfTheSystemQueueIsTheChangesLostKind) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "lowering fs.inotify.max_queued_events needs root";
    const char* setting = "/proc/sys/fs/inotify/max_queued_events";
    std::string old;
    {
        // Kept so that the machine's own value can be put back after the start.
        std::ifstream in(setting);
        in >> old;
    }
    localtest::Tree tree;
    Connected conn(tree);
    Err e;
    bool lowered = false;
    {
        std::ofstream out(setting);
        out << "16";
        // The text sits in the stream's buffer until it is flushed; only then does good() tell
        // whether the kernel took the value.
        out.flush();
        lowered = out.good();
    }
    if (!lowered)
        GTEST_SKIP() << "this sandbox does not let " << setting << " be written";
    // The result is stored and not asserted here, because a failed assertion would leave the test
    // before the setting is put back.
    const bool started = conn.fs.StartMonitoring(CStringW(), e.code, e.text);
    {
        std::ofstream out(setting);
        out << old;
    }
    ASSERT_TRUE(Ok(started, e));
    {
        // The monitor thread waits for the queue's lock at its first record, so it reads nothing
        // while the kernel's queue fills.
        CNerLockGuard hold(&WinFileSysTestAccess::Monitor(conn.fs).m_csChanges);
        // Each file gives at least its creation, so 100 files are far more than the 16 events the
        // kernel's queue holds. The lock ends with this block, and then the monitor thread can
        // read on and find the overflow.
        for (int i = 0; i < 100; ++i)
            WriteFile(tree.Path("f" + std::to_string(i)), "x");
    }
    std::vector<Rec> r;
    // Lost changes cannot be tied to a file, so the record's path is empty.
    ASSERT_TRUE(TakeUntil(conn.fs, r, kKrChangeLost, ""));
    EXPECT_TRUE(Has(r, kKrChangeLost, "")) << "records: " << r.size();
    EXPECT_TRUE(Ok(conn.fs.StopMonitoring(e.code, e.text), e));
}

// --- beside inotifywait -----------------------------------------------------------------------------------

namespace {

// inotifywait -m -r on the tree, its lines read as records of the monitor's kinds.
class InotifyWait {
public:
    // Each early return leaves m_ready false, so a missing program or pipe shows in Ready() and
    // not as a failure here.
    explicit InotifyWait(const std::string& root) : m_root(root) {
        std::string path;
        if (!NerFindProgram("inotifywait", path))
            return;
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        NerChildStdio stdio;
        stdio.nullStdin = true;
        stdio.stdoutFd = out[1];
        stdio.stderrFd = err[1];
        // -m keeps it running after the first event and -r takes in subfolders. The format gives
        // lines such as "CREATE|/t/dir/f", which Parse splits at the bar. Attribute events are not
        // asked for, as the monitor leaves them out by default.
        const std::vector<std::string> argv = {
            path, "-m",     "-r", "-e",         "create", "-e",       "modify",   "-e",      "close_write",
            "-e", "delete", "-e", "moved_from", "-e",     "moved_to", "--format", "%e|%w%f", root};
        if (NerSpawnProgram(argv, stdio, false, m_pid) != 0)
            m_pid = -1;
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        ::fcntl(m_out, F_SETFL, O_NONBLOCK);
        // Ready once it says its watches stand.
        std::string text;
        char buf[256];
        ssize_t n;
        // The message may come in pieces, so the text is gathered until it is complete. If the
        // program exits early, read returns 0 and the loop ends; that works because the parent has
        // closed its own copy of the write end.
        while (m_pid > 0 && text.find("Watches established.") == std::string::npos &&
               (n = ::read(m_err, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        m_ready = text.find("Watches established.") != std::string::npos;
    }
    ~InotifyWait() {
        // The test for a real child matters: kill with -1 would signal every process it may reach.
        // The wait collects the ended child, so no zombie is left.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            NerWaitForChild(m_pid, status);
        }
        if (m_out >= 0)
            ::close(m_out);
        if (m_err >= 0)
            ::close(m_err);
    }
    bool Ready() const { return m_ready; }

    // Reads lines until one names the path, bounded.
    bool ReadUntil(const std::string& relPath) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            char buf[4096];
            // The pipe does not block, so with nothing to read this returns -1 and the loop can
            // keep its deadline.
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n > 0) {
                m_pending.append(buf, static_cast<size_t>(n));
                size_t nl;
                // A read may end in the middle of a line. From "CREATE|/t/a", a newline and
                // "CREA", the first line is parsed and "CREA" waits in m_pending for the rest.
                while ((nl = m_pending.find('\n')) != std::string::npos) {
                    Parse(m_pending.substr(0, nl));
                    m_pending.erase(0, nl + 1);
                }
                // Looked up after all complete lines of the read are parsed, so records behind the
                // wanted one may already be in the list. Any kind of record with the path will do.
                for (const Rec& r : m_recs)
                    if (r.path == relPath)
                        return true;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<Rec> Records() const {
        std::vector<Rec> out;
        for (const Rec& r : m_recs)
            if (r.path.rfind("/.mark-", 0) != 0)
                out.push_back(r);
        return out;
    }

private:
    void Parse(const std::string& line) {
        const size_t bar = line.find('|');
        if (bar == std::string::npos)
            return;
        const std::string events = line.substr(0, bar);
        std::string path = line.substr(bar + 1);
        // Leaves the path in the monitor's form: with a root of "/t", "/t/dir/f" becomes "/dir/f".
        if (path.rfind(m_root, 0) == 0)
            path = path.substr(m_root.size());
        // Several names can be joined by commas, as in "CREATE,ISDIR" for a folder or
        // "CLOSE_WRITE,CLOSE". The first one decides; without a comma, find gives npos and substr
        // takes the whole text.
        const std::string first = events.substr(0, events.find(','));
        // An event with no counterpart keeps -1 and is still recorded, so it shows up as a
        // difference and is not lost silently.
        int kind = -1;
        if (first == "CREATE")
            kind = kKrChangeAdded;
        else if (first == "DELETE")
            kind = kKrChangeRemoved;
        else if (first == "MODIFY" || first == "CLOSE_WRITE")
            kind = kKrChangeModified;
        else if (first == "MOVED_FROM")
            kind = kKrChangeRenamedFrom; // every move of the comparison stays inside the tree
        else if (first == "MOVED_TO")
            kind = kKrChangeRenamedTo;
        m_recs.push_back({kind, path});
    }

    std::string m_root;
    // -1 stands for no child; the constructor's read loop and the destructor both test for it.
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_ready = false;
    std::string m_pending;
    std::vector<Rec> m_recs;
};

} // namespace

TEST(WinFileSysMonitorChanges, ReportsWhatInotifywaitReportsInTheSameOrder) {
    std::string path;
    if (!NerFindProgram("inotifywait", path))
        GTEST_SKIP() << "inotifywait is not installed (inotify-tools)";
    localtest::Tree tree;
    tree.File("existing.txt", "e");
    tree.Folder("dir");
    Watch w(tree);
    ASSERT_TRUE(w.Started()) << w.StartError().Text();
    // Both watchers stand before the first change, so neither sees something the other missed.
    InotifyWait iw(tree.Path());
    ASSERT_TRUE(iw.Ready());

    int step = 0;
    // After each step both sides have seen the step's marker, so inotifywait has made the watch
    // of a new folder before anything happens inside it.
    auto sync = [&] {
        // This counter runs beside the one in Watch: both start at 0 and rise by one per sync, so
        // the names agree only as long as each w.Sync() of this test goes through here.
        const std::string mark = "/.mark-" + std::to_string(step++);
        ASSERT_TRUE(w.Sync());
        ASSERT_TRUE(iw.ReadUntil(mark)) << "inotifywait missed " << mark;
    };
    WriteFile(tree.Path("new.txt"), "created");
    sync();
    WriteFile(tree.Path("existing.txt"), "changed");
    sync();
    ASSERT_EQ(::rename(tree.Path("new.txt").c_str(), tree.Path("dir/renamed.txt").c_str()), 0);
    sync();
    ASSERT_EQ(::mkdir(tree.Path("sub").c_str(), 0755), 0);
    sync();
    WriteFile(tree.Path("sub/inner.txt"), "inner");
    sync();
    // From here on both sides have to name the content under "/sub2", though their watches were
    // made under "/sub".
    ASSERT_EQ(::rename(tree.Path("sub").c_str(), tree.Path("sub2").c_str()), 0);
    sync();
    // These five changes follow each other without a marker, so their order rests on the event
    // queues alone.
    WriteFile(tree.Path("sub2/g"), "g");
    ASSERT_EQ(::unlink(tree.Path("sub2/g").c_str()), 0);
    ASSERT_EQ(::unlink(tree.Path("sub2/inner.txt").c_str()), 0);
    ASSERT_EQ(::rmdir(tree.Path("sub2").c_str()), 0);
    ASSERT_EQ(::unlink(tree.Path("existing.txt").c_str()), 0);
    sync();

    // The markers are taken out first, so equal records that only a marker separated also fall
    // together. Creation, write and close of one file thus leave one added and one modified
    // record.
    const std::vector<Rec> mine = WithoutRepeats(w.Records());
    const std::vector<Rec> theirs = WithoutRepeats(iw.Records());
    EXPECT_EQ(mine, theirs) << "monitor:\n" << Show(mine) << "inotifywait:\n" << Show(theirs);
    // Two empty lists would be equal as well, so a minimum is asked for. The steps give 2 for
    // new.txt, 1 for existing.txt, 2 for its move, 1 for sub, 2 for inner.txt, 2 for the folder's
    // rename, 2 for g and 4 removals: 16, a little above the bound.
    EXPECT_GE(mine.size(), 14u) << Show(mine);
}
