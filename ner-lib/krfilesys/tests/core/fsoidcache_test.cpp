// The object-ID path cache: the tree per root id, busy marks, transactions, named values, and
// the same under several threads (this suite also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/FsOIDCache.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/tests/support/sync_test_util.h"

namespace {

using fstest::U8;

// Tests compare this counter with a value they read beforehand, because metadata left in another
// test's store stays alive and stays counted. It is atomic since the filler threads create and
// delete instances at the same time.
std::atomic<int> g_metadataAlive{0};

// Metadata that counts its instances, so a test sees which the cache deleted.
class CountedMetadata : public FsOIDCacheMetadata {
public:
    explicit CountedMetadata(LONGLONG size = 0) : m_size(size) { ++g_metadataAlive; }
    ~CountedMetadata() override { --g_metadataAlive; }
    CStringW GetTextW(int) override { return CStringW(); }
    void SetTextW(int, const CStringW&) override {}
    CStringA GetTextA(int) override { return CStringA(); }
    void SetTextA(int, const CStringA&) override {}
    LONGLONG GetInt64(int) override { return m_size; }
    // Stores the value whatever the property number, so GetInt64 and FillInfo answer with one and
    // the same size.
    FsOIDCacheMetadata* SetInt64(int, LONGLONG v) override {
        m_size = v;
        return this;
    }
    DWORD GetInt32(int) override { return 0; }
    FsOIDCacheMetadata* SetInt32(int, DWORD) override { return nullptr; }
    void FillInfo(NerFileInfo& info) override { info.m_nSize = m_size; }

private:
    LONGLONG m_size;
};

std::atomic<int> g_sleeps{0};
// Returns at once, so the timeout tests take no real time. Each call must ask for exactly 1000 ms,
// which makes g_sleeps the number of seconds the cache believes it has waited.
void CountingSleeper(DWORD ms) {
    EXPECT_EQ(ms, 1000u);
    ++g_sleeps;
}
// Only gives up the time slice, so that a thread waiting for a mark lets the mark's owner run.
// Wait limits then count yields and not seconds.
void YieldingSleeper(DWORD) {
    std::this_thread::yield();
}

// Every test names its own store: caches live as long as the process.
class FsOIDCache : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name becomes part of the root id, so no test sees nodes, marks or
        // named values that another test left behind.
        m_root = CStringA("root-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_oldSleeper = FsOIDCacheSetSleeperForTesting(&CountingSleeper);
        g_sleeps = 0;
    }
    void TearDown() override { FsOIDCacheSetSleeperForTesting(m_oldSleeper); }

    // The root folder with id "r", then each path as a folder with the id "id:" + path.
    void Build(std::initializer_list<const char16_t*> folders) {
        // List parents before their children, as in {"/a", "/a/b"}, since an insert below an
        // uncached folder is refused. An empty list makes just the root folder. A failing ASSERT
        // leaves only this helper; the test that called it runs on.
        bool created = false;
        ASSERT_TRUE(FsOIDCacheInsert(m_root, "r", nullptr, created, e, s)) << U8(s);
        for (const char16_t* p : folders)
            ASSERT_TRUE(FsOIDCacheInsertPath(m_root, p, CStringA("id:") + NerWideToUtf8(p), FSOID_FOLDER,
                                             nullptr, e, s))
                << U8(s);
    }
    // The look-up works on a marked node too, which lets tests watch the busy mark while it is
    // set. A path that is not cached fails the test and gives 0.
    BYTE Flags(const char16_t* path) {
        FsOIDCacheNodeRef ref;
        EXPECT_TRUE(FsOIDCacheLookup(m_root, path, ref, e, s)) << U8(path) << ": " << U8(s);
        return ref.m_pNode ? ref.m_pNode->m_nFlags : 0;
    }
    // Overwrites the whole flag byte. Passing FSOID_FOLDER alone therefore clears both the busy
    // and the complete mark, and this is how the tests play the owner who gives a mark back.
    void SetFlags(const char16_t* path, BYTE flags) {
        FsOIDCacheNodeRef ref;
        ASSERT_TRUE(FsOIDCacheLookup(m_root, path, ref, e, s));
        ref.m_pNode->m_nFlags = flags;
    }
    bool Cached(const char16_t* path) {
        // Uses its own error variables, so e and s keep what the call under test wrote.
        FsOIDCacheNodeRef ref;
        DWORD e2 = 0;
        CStringW s2;
        return FsOIDCacheLookup(m_root, path, ref, e2, s2);
    }

    CStringA m_root;
    FsOIDCacheSleeper m_oldSleeper = nullptr;
    DWORD e = 0;
    CStringW s;
};

TEST_F(FsOIDCache, FreshRootIsEmptyUntilTheRootFolderIsInserted) {
    FsOIDCacheNodeRef ref;
    EXPECT_FALSE(FsOIDCacheLookup(m_root, u"", ref, e, s));
    EXPECT_EQ(e, 17u);
    EXPECT_EQ(U8(s), "Not found in cache");
    EXPECT_EQ(ref.m_pLock, nullptr) << "a failed look-up keeps no lock";

    const int before = g_metadataAlive;
    bool created = false;
    ASSERT_TRUE(FsOIDCacheInsert(m_root, "root-id", new CountedMetadata(5), created, e, s));
    EXPECT_TRUE(created);
    ASSERT_TRUE(FsOIDCacheLookup(m_root, u"", ref, e, s));
    EXPECT_EQ(ref.m_pNode->m_sId, CStringA("root-id"));
    EXPECT_EQ(ref.m_pNode->m_nFlags, FSOID_FOLDER);
    ref.Release();

    CountedMetadata* second = new CountedMetadata;
    ASSERT_TRUE(FsOIDCacheInsert(m_root, "other-id", second, created, e, s));
    // The flag was true from the first insert, so reading false here shows that the call writes it
    // even when it adds nothing. False also tells the caller that the metadata was not taken over
    // and must be deleted by the caller.
    EXPECT_FALSE(created);
    EXPECT_EQ(g_metadataAlive, before + 2) << "the second metadata stays the caller's";
    delete second;
    ASSERT_TRUE(FsOIDCacheLookup(m_root, u"", ref, e, s));
    EXPECT_EQ(ref.m_pNode->m_sId, CStringA("root-id")) << "an existing root folder is left unchanged";
}

TEST_F(FsOIDCache, EmptyRootIdIsRefused) {
    // Has to exist before the refused call, because the test expects one report besides the error
    // code.
    synctest::ReportRecorder reports;
    FsOIDCacheNodeRef ref;
    EXPECT_FALSE(FsOIDCacheLookup("", u"", ref, e, s));
    EXPECT_EQ(e, 6u);
    EXPECT_EQ(U8(s), "empty cache root ID (FS disconnected?)");
    EXPECT_EQ(reports.Take().size(), 1u);
}

TEST_F(FsOIDCache, InsertPathAddsOnlyDirectlyBelowACachedFolder) {
    // Only the root folder is cached, so /a is missing and /a/b has no parent to hang on. Once /a
    // is in, the same path is accepted.
    Build({});
    synctest::ReportRecorder reports;
    EXPECT_FALSE(FsOIDCacheInsertPath(m_root, u"/a/b", "b", 0, nullptr, e, s));
    EXPECT_EQ(e, 6u);
    EXPECT_EQ(U8(s), "path incomplete on node insert");
    EXPECT_EQ(reports.Take().size(), 1u);
    EXPECT_FALSE(Cached(u"/a/b"));

    ASSERT_TRUE(FsOIDCacheInsertPath(m_root, u"/a", "a", FSOID_FOLDER, nullptr, e, s));
    // Flags of 0 make a file: GetInfo then sets m_bFile and leaves m_bFolder false.
    ASSERT_TRUE(FsOIDCacheInsertPath(m_root, u"/a/b", "b", 0, new CountedMetadata(42), e, s));
    FsOIDCacheNodeRef ref;
    ASSERT_TRUE(FsOIDCacheLookup(m_root, u"/a/b", ref, e, s));
    EXPECT_EQ(ref.m_pNode->m_sId, CStringA("b"));
    NerFileInfo info;
    ref.m_pNode->GetInfo(info);
    EXPECT_TRUE(info.m_bFile);
    EXPECT_FALSE(info.m_bFolder);
    EXPECT_EQ(info.m_nSize, 42) << "the metadata fills the record";
}

TEST_F(FsOIDCache, InsertPathOfACachedPathReplacesIdFlagsAndMetadata) {
    Build({u"/a"});
    // Read after Build, which inserts no metadata. The count then goes to before + 1 with the
    // first insert, stays there when the second instance replaces the first, and returns to before
    // when /a is removed together with /a/f.
    const int before = g_metadataAlive;
    ASSERT_TRUE(FsOIDCacheInsertPath(m_root, u"/a/f", "old", 0, new CountedMetadata(1), e, s));
    ASSERT_TRUE(FsOIDCacheInsertPath(m_root, u"/a/f", "new", FSOID_FOLDER, new CountedMetadata(2), e, s));
    EXPECT_EQ(g_metadataAlive, before + 1) << "the old metadata is deleted";
    FsOIDCacheNodeRef ref;
    ASSERT_TRUE(FsOIDCacheLookup(m_root, u"/a/f", ref, e, s));
    EXPECT_EQ(ref.m_pNode->m_sId, CStringA("new"));
    EXPECT_EQ(ref.m_pNode->m_nFlags, FSOID_FOLDER);
    ref.Release();
    ASSERT_TRUE(FsOIDCacheRemove(m_root, u"/a", e, s));
    EXPECT_EQ(g_metadataAlive, before) << "removing a subtree deletes its metadata";
}

// Shows the protocol for resolving a path. True means that the returned ancestor is now marked
// busy and the caller must list and fill it. False with code 0 means that nothing is left to list;
// the mark is set all the same, and LookupChild gives the final answer and clears it. False with
// another code is a failure.
TEST_F(FsOIDCache, LockAncestorMarksTheDeepestCachedFolder) {
    Build({u"/a"});
    // /a not complete: list it first.
    CStringA id;
    CStringW ancestor;
    EXPECT_TRUE(FsOIDCacheLockAncestor(m_root, u"/a/b/c", id, ancestor, e, s));
    EXPECT_EQ(id, CStringA("id:/a"));
    EXPECT_EQ(U8(ancestor), "/a");
    EXPECT_TRUE(Flags(u"/a") & FSOID_BUSY);

    // Filled and complete: the caller clears the mark, then the next step answers code 0.
    SetFlags(u"/a", FSOID_FOLDER | FSOID_COMPLETE);
    // A value the cache does not use here, so the 0 below must have been written by the call.
    e = 99;
    EXPECT_FALSE(FsOIDCacheLockAncestor(m_root, u"/a/b/c", id, ancestor, e, s));
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(U8(ancestor), "/a");
    EXPECT_TRUE(Flags(u"/a") & FSOID_BUSY) << "the mark stays for the caller";

    FsOIDCacheNodeRef ref;
    EXPECT_FALSE(FsOIDCacheLookupChild(m_root, u"/a/b", u"/a", ref, e, s));
    EXPECT_EQ(e, 17u) << "/a/b is not in the complete folder";
    EXPECT_FALSE(Flags(u"/a") & FSOID_BUSY) << "LookupChild cleared the mark";

    // Here the path is cached but the ancestor is not. The answer is code 4, which the busy
    // failures also use, but with an empty text.
    EXPECT_FALSE(FsOIDCacheLookupChild(m_root, u"/a", u"/gone", ref, e, s));
    EXPECT_EQ(e, 4u);
    EXPECT_TRUE(s.IsEmpty());
}

TEST_F(FsOIDCache, LockAncestorOfACachedPathAnswersCodeZero) {
    Build({u"/a"});
    CStringA id;
    CStringW ancestor;
    e = 99;
    // Although /a was not marked complete, nothing needs listing: completeness matters only when
    // part of the path is still missing below the deepest cached folder. The id is filled in even
    // though the call returns false.
    EXPECT_FALSE(FsOIDCacheLockAncestor(m_root, u"/a", id, ancestor, e, s));
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(id, CStringA("id:/a"));
}

// Marks must not nest: a new one is refused when a node above it, the node itself or a node below
// it is already busy. The text tells which side was in the way.
TEST_F(FsOIDCache, BusyMarksBlockLockAncestorAndTrySetBusy) {
    Build({u"/a", u"/a/b", u"/a/b/c"});
    CStringA id;
    CStringW ancestor;
    ASSERT_TRUE(trysetbusy(m_root, u"/a/b/c", e, s));
    // The deepest cached folder for /a/b/x is /a/b. It carries no mark itself, but its child
    // /a/b/c does, so the subtree is busy.
    EXPECT_FALSE(FsOIDCacheLockAncestor(m_root, u"/a/b/x", id, ancestor, e, s));
    EXPECT_EQ(e, 4u);
    EXPECT_EQ(U8(s), "lock ancestor: subtree busy");
    EXPECT_FALSE(trysetbusy(m_root, u"/a", e, s));
    EXPECT_EQ(U8(s), "trysetbusy: subtree busy");
    EXPECT_FALSE(trysetbusy(m_root, u"/a/b/c", e, s));
    EXPECT_EQ(e, 4u);
    EXPECT_EQ(U8(s), "trysetbusy: parent busy") << "the node itself is busy";

    // The lower mark has to go first, or marking /a would fail with "subtree busy" as it did
    // above.
    SetFlags(u"/a/b/c", FSOID_FOLDER);
    ASSERT_TRUE(trysetbusy(m_root, u"/a", e, s));
    // Now the mark sits above: the deepest cached folder is /a/b/c, and the walk down to it passes
    // the busy /a.
    EXPECT_FALSE(FsOIDCacheLockAncestor(m_root, u"/a/b/c/d", id, ancestor, e, s));
    EXPECT_EQ(U8(s), "lock ancestor: path busy");
    EXPECT_FALSE(trysetbusy(m_root, u"/a/b", e, s));
    EXPECT_EQ(U8(s), "trysetbusy: parent busy");
    EXPECT_FALSE(trysetbusy(m_root, u"/none", e, s));
    EXPECT_EQ(e, 17u);
    EXPECT_EQ(U8(s), "trysetbusy: not found in cache");
}

TEST_F(FsOIDCache, ListGivesChildrenInOrdinalOrder) {
    // Inserted as b, A, a and expected back as A, a, b, by character code. That both A and a come
    // back also shows that names differing only in case are separate nodes.
    Build({u"/d", u"/d/b", u"/d/A", u"/d/a"});
    FsOIDCacheChildMap children;
    FsOIDCacheNodeRef ref;
    ASSERT_TRUE(FsOIDCacheList(m_root, u"/d", children, ref, e, s)) << U8(s);
    std::vector<std::string> names;
    for (POSITION pos = children.GetHeadPosition(); pos;)
        names.push_back(U8(children.GetNext(pos)->m_key));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_NE(ref.m_pLock, nullptr) << "the holder keeps the cache locked";
    ref.Release();

    ASSERT_TRUE(trysetbusy(m_root, u"/d/b", e, s));
    // One busy child is enough to refuse the whole listing. The map still held three entries from
    // the call before, so the count of 0 shows that a failed call empties it.
    EXPECT_FALSE(FsOIDCacheList(m_root, u"/d", children, ref, e, s));
    EXPECT_EQ(U8(s), "list: child node busy");
    EXPECT_EQ(children.GetCount(), 0u);
    // The child's mark must be cleared before /d can be marked, since a busy node below would
    // refuse it.
    SetFlags(u"/d/b", FSOID_FOLDER);
    ASSERT_TRUE(trysetbusy(m_root, u"/d", e, s));
    EXPECT_FALSE(FsOIDCacheList(m_root, u"/d", children, ref, e, s));
    EXPECT_EQ(e, 4u);
    EXPECT_EQ(U8(s), "list: directory node busy");
    EXPECT_FALSE(FsOIDCacheList(m_root, u"/nothing", children, ref, e, s));
    EXPECT_EQ(e, 17u);
    EXPECT_EQ(U8(s), "cache node to list not found");
}

TEST_F(FsOIDCache, InvalidateForgetsChildrenOrTimesOutWhileBusy) {
    Build({u"/a", u"/a/b", u"/a/b/c"});
    // The mark is set by hand on the parent, not on /a/b, so the call has to look upwards to find
    // it. Nobody clears it, so waiting cannot help.
    SetFlags(u"/a", FSOID_FOLDER | FSOID_COMPLETE | FSOID_BUSY);
    EXPECT_FALSE(FsOIDCacheInvalidate(m_root, u"/a/b", nullptr, 0, e, s));
    EXPECT_EQ(e, 4u);
    EXPECT_EQ(U8(s), "cache timeout");
    EXPECT_EQ(g_sleeps, 1) << "wait limit 0: one try, one second";
    EXPECT_TRUE(Cached(u"/a/b/c")) << "an ancestor's mark keeps the subtree";

    g_sleeps = 0;
    fstest::RecordingSink sink;
    // The sink allows one progress call and stops at the second. The two calls with -1 and the
    // single sleep show that the wait ended there, well before the limit of 10.
    sink.m_stopAfterProgress = 1;
    EXPECT_FALSE(FsOIDCacheInvalidate(m_root, u"/a/b", &sink, 10, e, s));
    EXPECT_EQ(e, 13u) << "the sink ends the wait";
    EXPECT_EQ(g_sleeps, 1);
    EXPECT_EQ(sink.m_progress, (std::vector<LONGLONG>{-1, -1}));

    SetFlags(u"/a", FSOID_FOLDER | FSOID_COMPLETE);
    ASSERT_TRUE(FsOIDCacheInvalidate(m_root, u"/a", nullptr, 0, e, s));
    EXPECT_FALSE(Cached(u"/a/b"));
    // The complete flag must go together with the children. If it stayed, the emptied folder would
    // count as fully listed, and LockAncestor would answer code 0 for children that merely have to
    // be listed again.
    EXPECT_EQ(Flags(u"/a"), FSOID_FOLDER) << "no longer complete";
    EXPECT_FALSE(FsOIDCacheInvalidate(m_root, u"/a/b", nullptr, 0, e, s));
    EXPECT_EQ(e, 17u);
    EXPECT_EQ(U8(s), "cache node to invalidate not found");
}

TEST_F(FsOIDCache, TransactionWithoutCommitClearsTheMarkAndForgetsChildren) {
    Build({u"/a", u"/a/b"});
    SetFlags(u"/a", FSOID_FOLDER | FSOID_COMPLETE);
    {
        FsOIDCacheTransaction txn(m_root, u"/a", u"/a");
        ASSERT_TRUE(txn.Begin(3, nullptr, e, s)) << U8(s);
        EXPECT_TRUE(Flags(u"/a") & FSOID_BUSY);
        // Refused at once with code 6, without waiting for the mark this same transaction holds.
        // The first Begin stays in force, so the mark is still cleared at the end of the block.
        EXPECT_FALSE(txn.Begin(3, nullptr, e, s));
        EXPECT_EQ(e, 6u);
        EXPECT_EQ(U8(s), "cache transaction already started or complete");
    }
    // Equality with FSOID_FOLDER checks two things: the busy mark is gone, and so is the complete
    // flag set before the transaction.
    EXPECT_EQ(Flags(u"/a"), FSOID_FOLDER);
    EXPECT_FALSE(Cached(u"/a/b"));
}

TEST_F(FsOIDCache, CommittedTransactionKeepsTheTree) {
    Build({u"/a", u"/a/b"});
    {
        FsOIDCacheTransaction txn(m_root, u"/a", u"/a");
        // A commit that comes too early fails but does not use up the transaction, as the Begin
        // after it still succeeds.
        EXPECT_FALSE(txn.Commit(e, s));
        EXPECT_EQ(e, 6u);
        EXPECT_EQ(U8(s), "cache transaction not started");
        ASSERT_TRUE(txn.Begin(1, nullptr, e, s));
        EXPECT_TRUE(txn.Commit(e, s));
        EXPECT_TRUE(txn.Commit(e, s)) << "a second commit succeeds too";
    }
    EXPECT_FALSE(Flags(u"/a") & FSOID_BUSY);
    EXPECT_TRUE(Cached(u"/a/b"));
}

TEST_F(FsOIDCache, TransactionBeginWaitsForTheMarkAndTimesOut) {
    Build({u"/a"});
    // This mark belongs to no transaction, so nothing clears it and Begin has to run into its
    // limit.
    ASSERT_TRUE(trysetbusy(m_root, u"/a", e, s));
    FsOIDCacheTransaction txn(m_root, u"/a", u"/a");
    EXPECT_FALSE(txn.Begin(3, nullptr, e, s));
    EXPECT_EQ(e, 4u);
    EXPECT_EQ(U8(s), "cache timeout");
    // A limit of 3 gives three sleeps of one second, while the limit of 0 in the invalidate test
    // still gives one.
    EXPECT_EQ(g_sleeps, 3);
    FsOIDCacheTransaction missing(m_root, u"/zz", u"/zz");
    EXPECT_FALSE(missing.Begin(3, nullptr, e, s));
    EXPECT_EQ(e, 17u) << "a failure other than busy is not waited out";
}

TEST_F(FsOIDCache, TheRootFolderIsNeverRemoved) {
    Build({u"/a"});
    synctest::ReportRecorder reports;
    // Both spellings name the root folder, so both must be refused, each with its own report.
    for (const char16_t* root : {u"", u"/"}) {
        EXPECT_FALSE(FsOIDCacheRemove(m_root, root, e, s));
        EXPECT_EQ(e, 6u);
        EXPECT_EQ(U8(s), "the root folder of the cache cannot be removed");
    }
    EXPECT_EQ(reports.Take().size(), 2u);
    EXPECT_TRUE(Cached(u"/a"));
    EXPECT_FALSE(FsOIDCacheRemove(m_root, u"/b", e, s));
    EXPECT_EQ(e, 17u);
    EXPECT_EQ(U8(s), "cache node to remove not found");
}

TEST_F(FsOIDCache, NamedValuesBelongToOneRoot) {
    // Starts with a text so that the check can tell an emptied value from an untouched one: asking
    // for a name that was not set succeeds and gives an empty string.
    CStringA v("unchanged");
    ASSERT_TRUE(FsOIDCacheGetValue(m_root, u"largestChangeId", v, e, s));
    EXPECT_TRUE(v.IsEmpty());
    ASSERT_TRUE(FsOIDCacheSetValue(m_root, u"largestChangeId", "1234", e, s));
    ASSERT_TRUE(FsOIDCacheGetValue(m_root, u"largestChangeId", v, e, s));
    EXPECT_EQ(v, CStringA("1234"));
    ASSERT_TRUE(FsOIDCacheGetValue(m_root + "-other", u"largestChangeId", v, e, s));
    EXPECT_TRUE(v.IsEmpty());
}

// --- several threads -------------------------------------------------------------------------------------

class FsOIDCacheThreads : public FsOIDCache {
protected:
    void SetUp() override {
        // The base must run first because it saves the original sleeper. The next line drops the
        // sleeper it gets back, which is the counting one, so that TearDown still restores the
        // original.
        FsOIDCache::SetUp();
        FsOIDCacheSetSleeperForTesting(&YieldingSleeper);
    }
};

// Transactions on one folder exclude each other: the counter, guarded by nothing but the busy
// mark, counts every increment (ThreadSanitizer sees a race if two ever overlap).
TEST_F(FsOIDCacheThreads, TransactionsOnOneFolderExcludeEachOther) {
    Build({u"/a", u"/a/b"});
    constexpr int kThreads = 4, kRounds = 200;
    // Deliberately not atomic. If two transactions overlapped, both could read the same value and
    // one increment would be lost, leaving less than 4 * 200 = 800 at the end.
    long counter = 0;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                DWORD e2 = 0;
                CStringW s2;
                FsOIDCacheTransaction txn(m_root, u"/a", u"/a");
                // The limit is a million yields, far more than the contention needs, so a failed
                // Begin points to a mark that was not given back.
                if (!txn.Begin(1000000, nullptr, e2, s2)) {
                    ++failures;
                    continue;
                }
                counter = counter + 1;
                if (!txn.Commit(e2, s2))
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(Flags(u"/a"), FSOID_FOLDER);
}

// Fillers resolve paths folder by folder (lock the ancestor, insert its children, clear the
// mark) while other threads list and invalidate the same folders.
TEST_F(FsOIDCacheThreads, FillListAndInvalidateTogether) {
    Build({});
    std::atomic<bool> stop{false};
    std::atomic<int> filled{0};
    // Follows the LockAncestor protocol for one target. With /p/x and an empty cache, step one
    // marks the root, inserts /p and /q and completes it; step two marks /p and inserts /p/x; step
    // three gets code 0 and looks the target up. Invalidating /p then drops x, so the next round
    // has a folder to fill again.
    auto filler = [&](const char16_t* name) {
        const CStringW folder = CStringW(u"/") + name;
        const CStringW target = folder + u"/x";
        for (int round = 0; round < 100; ++round) {
            // Bounded, so a mark that is never cleared ends the round and does not hang the test.
            for (int step = 0; step < 1000; ++step) {
                DWORD e2 = 0;
                CStringW s2;
                CStringA id;
                CStringW ancestor;
                if (FsOIDCacheLockAncestor(m_root, target, id, ancestor, e2, s2)) {
                    // "List" the ancestor at the service without the lock, then fill it in: the
                    // store's root holds /p and /q, each of them x.
                    auto insert = [&](const CStringW& path) {
                        auto* meta = new CountedMetadata;
                        // A failed insert leaves the metadata with the caller, so it is deleted
                        // here; after a success it belongs to the cache.
                        if (!FsOIDCacheInsertPath(m_root, path, "c", FSOID_FOLDER, meta, e2, s2))
                            delete meta;
                    };
                    if (ancestor.IsEmpty()) {
                        insert(u"/p");
                        insert(u"/q");
                    } else {
                        insert(target);
                    }
                    // Comes after the inserts, since a folder marked complete too early would make
                    // other threads take its missing children for nonexistent. Both flags change
                    // in one assignment while the holder keeps the cache locked, so nobody sees
                    // the folder unmarked but incomplete.
                    FsOIDCacheNodeRef ref;
                    if (FsOIDCacheLookup(m_root, ancestor, ref, e2, s2))
                        ref.m_pNode->m_nFlags = (ref.m_pNode->m_nFlags & ~FSOID_BUSY) | FSOID_COMPLETE;
                    continue;
                }
                if (e2 == 0) {
                    FsOIDCacheNodeRef ref;
                    // Also clears the mark that code 0 left behind. Without this call the next
                    // LockAncestor on the path would find it busy.
                    if (FsOIDCacheLookupChild(m_root, target, ancestor, ref, e2, s2))
                        ++filled;
                    break;
                }
                // Reached when another thread holds a mark on the path; the step is simply tried
                // again.
                std::this_thread::yield();
            }
            DWORD e2 = 0;
            CStringW s2;
            FsOIDCacheInvalidate(m_root, folder, nullptr, 1000, e2, s2);
        }
    };
    std::thread lister([&] {
        while (!stop) {
            FsOIDCacheChildMap children;
            FsOIDCacheNodeRef ref;
            DWORD e2 = 0;
            CStringW s2;
            // Fails now and then while a filler has the root or one of its folders marked, which
            // is fine. After a success ref keeps the lock through the loop, so the nodes in the
            // map cannot be deleted while their ids are read.
            if (FsOIDCacheList(m_root, u"", children, ref, e2, s2))
                for (POSITION pos = children.GetHeadPosition(); pos;)
                    (void)children.GetNext(pos)->m_value->m_sId.GetLength();
        }
    });
    std::thread f1(filler, u"p"), f2(filler, u"q");
    f1.join();
    f2.join();
    // Set only after both fillers are done, so listing goes on during all of their work.
    stop = true;
    lister.join();
    EXPECT_GT(filled, 0);
    EXPECT_FALSE(Flags(u"") & FSOID_BUSY) << "no mark is left behind";
}

// A thread that keeps a holder calls into the cache again while others come in through the
// registry: the two locks are never taken in opposite orders, so no thread waits for ever.
TEST_F(FsOIDCacheThreads, AKeptHolderAndNewCallersDoNotDeadlock) {
    Build({u"/a"});
    std::atomic<bool> stop{false};
    std::thread keeper([&] {
        for (int i = 0; i < 2000; ++i) {
            DWORD e2 = 0;
            CStringW s2;
            CStringA v;
            FsOIDCacheNodeRef ref;
            // The value is read while ref still holds the cache's lock. The holder ends with each
            // round, which lets the caller thread in between.
            if (FsOIDCacheLookup(m_root, u"/a", ref, e2, s2))
                FsOIDCacheGetValue(m_root, u"n", v, e2, s2);
        }
        stop = true;
    });
    // The caller sets the value at least once, also when the keeper is done before it starts.
    std::thread caller([&] {
        do {
            DWORD e2 = 0;
            CStringW s2;
            FsOIDCacheSetValue(m_root, u"n", "x", e2, s2);
        } while (!stop);
    });
    // A deadlock would show as a join that does not return, not as a failed check.
    keeper.join();
    caller.join();
    CStringA v;
    ASSERT_TRUE(FsOIDCacheGetValue(m_root, u"n", v, e, s));
    EXPECT_EQ(v, CStringA("x"));
}

} // namespace
