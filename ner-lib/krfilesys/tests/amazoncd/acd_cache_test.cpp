#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/amazoncd/AcdCache.h"
#include "krfilesys/tests/amazoncd/acd_fake.h"
#include "krfilesys/tests/support/fs_test_util.h"

using namespace NER;
using fstest::RecordingSink;
using fstest::U8;

namespace {

std::atomic<int> g_sleeps{0};
// Returns at once, so a loop that waits runs through all its rounds without delay and leaves their
// number in g_sleeps.
void CountSleep(DWORD) {
    ++g_sleeps;
}
// Moves only when a test adds to it, and is not set back between tests.
int64_t g_now = 1800000000;
int64_t FixedNow() {
    return g_now;
}

class AcdCacheTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        // Cached nodes outlive the cache object, so each test needs an id of its own: with a used
        // one it would find nodes of an earlier test and its request counts would be wrong.
        m_root = "cache-root-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count);
        // With two entries to a page, the three entries of /Docs take two requests and the two of
        // the root take one. The request counts in the tests rest on this.
        ASSERT_TRUE(m_fake.Start(m_tls, {"--page-size", "2", "--root", m_root}));
        m_fake.Command("FILL /Docs/A.txt 10");
        m_fake.Command("FILL /Docs/Sub/b.bin 20");
        m_fake.Command("FILL /Docs/c.txt 5");
        m_fake.Command("FILL /top.txt 3");
        Connect(m_client, m_cache);
        AcdSetSleeperForTesting(&CountSleep);
        g_sleeps = 0;
    }
    void TearDown() override { AcdSetSleeperForTesting(nullptr); }
    // Does by hand the steps that ready a client: the access token first, then the metadata
    // address, which is asked for with that token, then the flags. The clock goes in before Init,
    // so that no step of the cache works with the real time.
    void Connect(AcdClient& client, AcdCache& cache, RecordingSink* sink = nullptr) {
        m_fake.Setup(client, m_root.c_str());
        client.m_pProgress = sink != nullptr ? sink : &m_sink;
        CStringA token;
        ASSERT_TRUE(client.GetAccessToken(false, token, m_e, m_m)) << U8(m_m);
        ASSERT_TRUE(client.GetMetadataEndPoint(token, m_e, m_m)) << U8(m_m);
        client.m_bConnected = client.m_bRetryAllowed = true;
        cache.m_pNow = &FixedNow;
        ASSERT_TRUE(cache.Init(m_e, m_m)) << U8(m_m);
    }
    // Gives each item as kind, name and size, as in "F A.txt 10", in the order of ListFolder, so a
    // comparison checks the order as well.
    std::vector<std::string> Names(AcdCache& cache, const char16_t* path) {
        CNerList<NerFileInfo> items;
        EXPECT_TRUE(cache.ListFolder(path, items, m_e, m_m)) << U8(m_m);
        std::vector<std::string> out;
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& fi = items.GetNext(pos);
            out.push_back((fi.m_bFolder ? "D " : "F ") + U8(fi.m_sName) + " " + std::to_string(fi.m_nSize));
        }
        return out;
    }
    // Counts the folder listings since the log was last read and drops the other requests with
    // them. A second call right after it gives 0.
    size_t ListRequests() {
        size_t n = 0;
        for (const acdtest::Seen& s : m_fake.Take())
            n += s.target.find("/children") != std::string::npos ? 1 : 0;
        return n;
    }

    static inline int s_count = 0;
    tlstest::TlsEnvironment m_tls;
    acdtest::Fake m_fake;
    std::string m_root;
    AcdClient m_client;
    AcdCache m_cache{m_client};
    RecordingSink m_sink;
    DWORD m_e = 0;
    CStringW m_m;
};

TEST_F(AcdCacheTest, LookupsFillFoldersLevelByLevel) {
    struct Case {
        const char16_t* path;
        bool found;
        bool folder;
        DWORD kind;
    };
    const Case cases[] = {
        {u"/docs/a.txt", true, false, 0},      {u"/DOCS/Sub", true, true, 0},
        {u"/docs/sub/b.bin", true, false, 0},  {u"/docs/missing", false, false, 17},
        {u"/nothing/below", false, false, 17}, {u"", true, true, 0},
    };
    m_fake.Take();
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.path));
        FsOIDCacheNodeRef ref;
        const bool ok = m_cache.Lookup(AcdCachePath(c.path), ref, m_e, m_m);
        ASSERT_EQ(ok, c.found) << U8(m_m);
        if (ok)
            EXPECT_EQ((ref.m_pNode->m_nFlags & FSOID_FOLDER) != 0, c.folder);
        else
            EXPECT_EQ(m_e, c.kind) << U8(m_m);
    }
    // Root, /docs (two pages), /docs/sub; a missing name below a listed folder costs nothing.
    EXPECT_EQ(ListRequests(), 4u);
    // The lookups have already filled /docs, so this listing costs no request. The path is in
    // lower case, but the names keep the case they have at the service.
    EXPECT_EQ(Names(m_cache, u"/docs"), (std::vector<std::string>{"F A.txt 10", "F c.txt 5", "D Sub 0"}));
    EXPECT_EQ(ListRequests(), 0u);
}

TEST_F(AcdCacheTest, ListFolderFailures) {
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(m_cache.ListFolder(u"/top.txt", items, m_e, m_m));
    EXPECT_EQ(U8(m_m), "not a folder");
    EXPECT_FALSE(m_cache.ListFolder(u"/none", items, m_e, m_m));
    EXPECT_EQ(m_e, 17u);
    EXPECT_EQ(U8(m_m), "folder not found");
}

TEST_F(AcdCacheTest, RefusedNamesAreLeftOutAndCannotBeReached) {
    // The faulty listing also brings a good folder, "ok", which the tree does not have. It has to
    // appear, because a refused entry must not cost the folder its other entries.
    m_fake.Fault(R"({"kind":"hostile","path":"/children"})");
    EXPECT_EQ(Names(m_cache, u""), (std::vector<std::string>{"D Docs 0", "D ok 0", "F top.txt 3"}));
    EXPECT_TRUE(m_sink.HasMessage("2:skipping node that has no name"));
    EXPECT_TRUE(m_sink.HasMessage("2:listing folder /: left out node"));
    FsOIDCacheNodeRef ref;
    EXPECT_FALSE(m_cache.Lookup(u"/../x", ref, m_e, m_m));
}

TEST_F(AcdCacheTest, A500OnALaterPageStartsTheListingOver) {
    m_fake.Take();
    // The fault matches "startToken", which the request for a first page does not carry, so page 1
    // arrives before the error.
    m_fake.Fault(R"({"kind":"status","status":500,"path":"startToken"})");
    // Page 1 is read twice, yet its entries may appear only once.
    EXPECT_EQ(Names(m_cache, u"/docs"), (std::vector<std::string>{"F A.txt 10", "F c.txt 5", "D Sub 0"}));
    EXPECT_EQ(ListRequests(), 5u); // root, /docs page 1, page 2 (500), page 1, page 2
    EXPECT_EQ(g_sleeps.load(), 1);
}

TEST_F(AcdCacheTest, CutAndTruncatedListingsFailAndLeaveTheFolderUnlisted) {
    for (const char* fault :
         {R"({"kind":"truncated","path":"children"})", R"({"kind":"oversize","path":"children"})"}) {
        SCOPED_TRACE(fault);
        m_fake.Fault(fault);
        CNerList<NerFileInfo> items;
        EXPECT_FALSE(m_cache.ListFolder(u"", items, m_e, m_m));
        EXPECT_EQ(m_e, 9u) << U8(m_m);
    }
    // Each fault was used up by its own listing. This one succeeds in full, so the failed tries
    // left no partial content that passes for the folder.
    EXPECT_EQ(Names(m_cache, u""), (std::vector<std::string>{"D Docs 0", "F top.txt 3"}));
}

TEST_F(AcdCacheTest, TwoInstancesOfOneAccountKeepApart) {
    // The other instance runs on its own thread, so it reports to a sink of its own.
    RecordingSink otherSink;
    AcdClient other;
    AcdCache otherCache{other};
    Connect(other, otherCache, &otherSink);
    // Back to real sleeps: one thread may have to wait for a node that the other is filling, and
    // with the counting sleeper those waits would run out at once.
    AcdSetSleeperForTesting(nullptr);
    std::vector<std::string> a, b;
    bool okA = false, okB = false;
    CStringW whyA;
    std::thread t([&] {
        FsOIDCacheNodeRef ref;
        DWORD e = 0;
        okA = otherCache.Lookup(u"/docs/sub/b.bin", ref, e, whyA);
    });
    CNerList<NerFileInfo> items;
    okB = m_cache.ListFolder(u"/docs/sub", items, m_e, m_m);
    // okA and whyA are written by the thread, so they may be read only after the join.
    t.join();
    EXPECT_TRUE(okA) << U8(whyA);
    EXPECT_TRUE(okB) << U8(m_m);
    EXPECT_EQ(items.GetCount(), 1u);
    // Four levels (the root, two pages of /docs, /docs/sub): each instance fetches a level at
    // most once, and a level that the other inserted first is not fetched at all.
    EXPECT_LE(ListRequests(), 8u);
    EXPECT_EQ(U8(items.GetHead().m_sName), "b.bin");
}

TEST_F(AcdCacheTest, AWaitForABusyNodeRunsOutWithItsText) {
    FsOIDCacheNodeRef ref;
    ASSERT_TRUE(m_cache.Lookup(u"/docs", ref, m_e, m_m)) << U8(m_m);
    // The lookup was needed only to bring /docs into the cache. Its reference is given back before
    // the node is marked busy.
    ref.Release();
    ASSERT_TRUE(trysetbusy(m_cache.m_sKey, u"/docs", m_e, m_m)) << U8(m_m);
    g_sleeps = 0;
    EXPECT_FALSE(m_cache.Lookup(u"/docs/a.txt", ref, m_e, m_m));
    EXPECT_EQ(U8(m_m), "lookup: cache timeout");
    // Nobody clears the mark, so the lookup goes through all its waits before it gives up.
    EXPECT_EQ(g_sleeps.load(), kAcdBusyWaits + 1);
}

TEST_F(AcdCacheTest, AConnectionAfter120SecondsResetsTheCache) {
    EXPECT_EQ(Names(m_cache, u"/docs").size(), 3u);
    m_fake.Take();
    struct Case {
        int64_t later;
        size_t requests;
    };
    // The steps add up: the first connection comes 60 seconds on and still uses the cached nodes,
    // the second 200 seconds after that and has to fetch the root and both pages of /docs again,
    // which makes 3 requests.
    for (const Case c : {Case{60, 0}, Case{200, 3}}) {
        SCOPED_TRACE(c.later);
        g_now += c.later;
        AcdCache again{m_client};
        again.m_pNow = &FixedNow;
        ASSERT_TRUE(again.Init(m_e, m_m)) << U8(m_m);
        EXPECT_EQ(Names(again, u"/docs").size(), 3u);
        EXPECT_EQ(ListRequests(), c.requests);
    }
}

} // namespace
