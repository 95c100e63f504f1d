// Backends of one account on several threads share the access token (one refresh for all) and
// the whole-account cache under the process-wide lock: each thread's uploads show in every
// other's listing, and the token endpoint is asked once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/gdrive/GoogleDriveCache.h"
#include "krfilesys/tests/support/gdrive_fake.h"

namespace {

using gdtest::Backend;
using gdtest::Env;
using fstest::U8;

TEST(GDriveThreads, BackendsOfOneAccountShareTheTokenAndTheCache) {
    Env env;
    ASSERT_TRUE(env.Start({"--no-recorder"}));
    constexpr int kThreads = 4, kFiles = 3;
    std::vector<std::unique_ptr<Backend>> backends;
    for (int t = 0; t < kThreads; ++t)
        backends.push_back(std::make_unique<Backend>());
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Backend& b = *backends[static_cast<size_t>(t)];
            if (!b.Connect(env.Record())) {
                errors[static_cast<size_t>(t)] = "connect: " + U8(b.sErr);
                return;
            }
            for (int i = 0; i < kFiles; ++i) {
                const std::string path = "/t" + std::to_string(t) + "-" + std::to_string(i) + ".txt";
                if (!b.Upload(path, "thread " + std::to_string(t))) {
                    errors[static_cast<size_t>(t)] = "upload: " + U8(b.sErr);
                    return;
                }
                if (b.List(u"").empty()) {
                    errors[static_cast<size_t>(t)] = "empty listing";
                    return;
                }
            }
        });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(errors[static_cast<size_t>(t)], "") << "thread " << t;
    // Every thread's files, seen through any one backend.
    EXPECT_EQ(backends[0]->List(u"").size(), static_cast<size_t>(kThreads * kFiles));
    // One refresh served all: the fake issued one access token (its grants are counted in the
    // token line it prints for each).
    env.fake.Command("ISSUE probe");
    std::string story = env.fake.Story({});
    size_t grants = 0;
    for (size_t at = story.find("TOKEN refresh_token"); at != std::string::npos;
         at = story.find("TOKEN refresh_token", at + 1))
        ++grants;
    EXPECT_EQ(grants, 1u) << story;
}

// Refresh steps whose fetch waits until the test lets it go, counting what each fetch was given.
struct HeldSteps : NER::GoogleDriveRefreshSteps {
    std::mutex m;
    std::condition_variable cv;
    int fetches = 0, released = 0, applies = 0;
    bool Fetch(const CStringA&, DWORD&, CStringW&) override {
        std::unique_lock<std::mutex> g(m);
        const int mine = ++fetches;
        cv.notify_all();
        cv.wait(g, [&] { return released >= mine; });
        return true;
    }
    bool Apply(NER::GoogleDriveCacheStore&, DWORD&, CStringW&) override {
        std::lock_guard<std::mutex> g(m);
        ++applies;
        return true;
    }
    bool WaitFetches(int n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(20), [&] { return fetches >= n; });
    }
    void Release(int n) {
        std::lock_guard<std::mutex> g(m);
        released = n;
        cv.notify_all();
    }
};

bool Refresh(NER::GoogleDriveRefreshSteps& steps) {
    const uint64_t arrival = NER::GoogleDriveRefreshArrival();
    NER::GoogleDriveCacheLock lock;
    bool found = false;
    DWORD e = 0;
    CStringW s;
    NER::GoogleDriveCacheStore* store = NER::CreateCacheStore("held", nullptr, lock, found, e, s);
    return store != nullptr && NER::GoogleDriveStoreRefresh("held", arrival, store, lock, nullptr, steps, e, s);
}

// A refresh already out when a caller arrives may predate what that caller must see: it waits
// for it and is answered by the next, which the callers that came meanwhile share.
TEST(GDriveThreads, ARefreshOutWhenACallerArrivesDoesNotAnswerIt) {
    NER::GoogleDriveDropCacheStores();
    HeldSteps steps;
    std::atomic<int> done{0};
    std::thread first([&] { EXPECT_TRUE(Refresh(steps)); ++done; });
    ASSERT_TRUE(steps.WaitFetches(1));
    constexpr int kLate = 6;
    std::vector<std::thread> late;
    for (int i = 0; i < kLate; ++i)
        late.emplace_back([&] { EXPECT_TRUE(Refresh(steps)); ++done; });
    // The cache lock is free while the request is out: a reader gets the store at once.
    {
        NER::GoogleDriveCacheLock lock;
        bool found = false;
        DWORD e = 0;
        CStringW s;
        EXPECT_NE(NER::CreateCacheStore("held", nullptr, lock, found, e, s), nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    steps.Release(1);
    const bool second = steps.WaitFetches(2);
    EXPECT_TRUE(second) << "no refresh after the one that was out";
    first.join();
    EXPECT_EQ(done.load(), 1) << "the late callers waited for a refresh of their own";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    steps.Release(second ? 2 : 100);
    for (std::thread& t : late)
        t.join();
    EXPECT_EQ(done.load(), 1 + kLate);
    EXPECT_EQ(steps.fetches, 2);
    EXPECT_EQ(steps.applies, 2);
    // A caller with nothing out runs a refresh of its own.
    steps.Release(3);
    EXPECT_TRUE(Refresh(steps));
    EXPECT_EQ(steps.fetches, 3);
    NER::GoogleDriveDropCacheStores();
}

// Many backends asking at once share few feed requests; each sees what the fake had before its
// call began, while the others upload files of their own; no file is lost or listed twice.
TEST(GDriveThreads, ConcurrentRefreshesShareRequestsAndMissNoChange) {
    Env env;
    ASSERT_TRUE(env.Start());
    constexpr int kThreads = 8, kRounds = 6;
    std::vector<std::unique_ptr<Backend>> backends;
    for (int t = 0; t < kThreads; ++t) {
        backends.push_back(std::make_unique<Backend>());
        ASSERT_TRUE(backends.back()->Connect(env.Record())) << U8(backends.back()->sErr);
    }
    std::set<std::string> expected;
    std::vector<std::string> errors(kThreads);
    // Each feed answer comes late, so that the look-ups of every thread meet one in flight
    // however slowly a loaded machine starts them.
    env.fake.Command(R"(FAULT {"kind": "slow", "path": "/drive/v3/changes?", "count": 100000, "ms": 400})");
    env.fake.Take();
    size_t feedRequests = 0; // during the look-ups
    for (int r = 0; r < kRounds; ++r) {
        const std::string news = "news" + std::to_string(r) + ".txt";
        env.File("/", news, "from elsewhere " + std::to_string(r));
        expected.insert("F " + news + " " + std::to_string(("from elsewhere " + std::to_string(r)).size()));
        // All at once: the look-ups, then uploads of their own (whose refreshes meet the
        // cache changes of the others' uploads).
        for (int phase = 0; phase < 2; ++phase) {
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    Backend& b = *backends[static_cast<size_t>(t)];
                    ++ready;
                    while (ready.load() < kThreads)
                        std::this_thread::yield();
                    std::string& error = errors[static_cast<size_t>(t)];
                    NerFileInfo info;
                    if (phase == 0 &&
                        !b.fs.GetInfo(NER::NerUtf8ToWide(CStringA(("/" + news).c_str())), info, b.eErr, b.sErr))
                        error += "round " + std::to_string(r) + ": " + U8(b.sErr) + "; ";
                    const std::string mine = "/t" + std::to_string(t) + "-" + std::to_string(r) + ".txt";
                    if (phase == 1 && !b.Upload(mine, "x"))
                        error += "upload: " + U8(b.sErr) + "; ";
                });
            for (std::thread& th : threads)
                th.join();
            for (const auto& req : env.fake.Take())
                if (phase == 0 && req.target.rfind("/drive/v3/changes?", 0) == 0)
                    ++feedRequests;
        }
        for (int t = 0; t < kThreads; ++t)
            expected.insert("F t" + std::to_string(t) + "-" + std::to_string(r) + ".txt 1");
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(errors[static_cast<size_t>(t)], "") << "thread " << t;
    const size_t refreshingCalls = kThreads * kRounds;
    EXPECT_GT(feedRequests, 0u);
    EXPECT_LT(feedRequests * 2, refreshingCalls) << feedRequests << " feed requests for " << refreshingCalls;
    // Every change once, seen through a fresh look from any backend.
    NerFileInfo info;
    ASSERT_TRUE(backends[3]->fs.GetInfo(u"/news0.txt", info, backends[3]->eErr, backends[3]->sErr));
    const std::vector<std::string> listed = backends[3]->List(u"");
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size()) << "an item listed twice";
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
}

// Threads whose changes pass the write mark of the cache file again and again write it after
// the cache lock is released, while the others go on: when they are done the file holds the
// store of its last write, which lacks at most the changes counted since (never an older one
// written over it).
TEST(GDriveThreads, CacheFileWritesOfManyThreadsLeaveTheNewestOnDisk) {
    Env env;
    // Nobody reads the requests of the run: the fake keeps no record of them.
    ASSERT_TRUE(env.Start({"--no-recorder"}));
    constexpr int kThreads = 8, kFiles = 40;
    std::vector<std::unique_ptr<Backend>> backends;
    for (int t = 0; t < kThreads; ++t) {
        backends.push_back(std::make_unique<Backend>());
        ASSERT_TRUE(backends.back()->Connect(env.Record())) << U8(backends.back()->sErr);
    }
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Backend& b = *backends[static_cast<size_t>(t)];
            for (int f = 0; f < kFiles; ++f) {
                const std::string name = "/w" + std::to_string(t) + "-" + std::to_string(f) + ".txt";
                NerFileInfo info;
                if (!b.Upload(name, "x") || !b.fs.GetInfo(NER::NerUtf8ToWide(CStringA(name.c_str())), info, b.eErr, b.sErr))
                    errors[static_cast<size_t>(t)] += name + ": " + U8(b.sErr) + "; ";
            }
        });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(errors[static_cast<size_t>(t)], "") << "thread " << t;
    NER::GoogleDriveCacheStore store;
    CStringA bytes;
    DWORD e = 0;
    CStringW s;
    NER::GoogleDriveItem root;
    CNerList<NerFileInfo> children;
    ASSERT_TRUE(NER::GoogleDriveReadCacheFile(NER::NerUtf8ToWide(CStringA(env.CachePath().c_str())), bytes, e, s))
        << U8(s);
    ASSERT_TRUE(store.LoadFromBytes(bytes, e, s)) << U8(s);
    ASSERT_TRUE(store.LookupPath(gdtest::kRootId, u"", root, e, s)) << U8(s);
    ASSERT_TRUE(store.ListChildren(root, children, nullptr, e, s)) << U8(s);
    EXPECT_GE(children.GetCount(), static_cast<size_t>(kThreads * kFiles - 100));
    EXPECT_LE(children.GetCount(), static_cast<size_t>(kThreads * kFiles));
}

} // namespace
