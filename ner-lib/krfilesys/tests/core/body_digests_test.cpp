// The shared digest threads: bodies from several senders at once, of mixed lengths, each get
// their own digest; a lone body that never fills the lanes is worked out once someone waits,
// and so is one that waits behind threads that do not come to it.
#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrBodyDigests.h"
#include "portable/formats/ner-crypt.h"

namespace {

CStringA Body(size_t length, unsigned seed) {
    std::string s(length, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return CStringA(s.data(), static_cast<int>(s.size()));
}

std::string S(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// Four senders, each with bodies of two lengths interleaved, more than the lanes hold: every
// digest is its own body's, whatever bodies shared its lanes.
TEST(KrBodyDigests, EachBodyGetsItsOwnDigest) {
    std::vector<std::thread> senders;
    std::vector<std::string> failures(4);
    for (unsigned sender = 0; sender < 4; ++sender) {
        senders.emplace_back([sender, &failures] {
            std::vector<CStringA> bodies;
            std::vector<std::shared_ptr<KrBodyDigest>> digests;
            for (unsigned i = 0; i < 21; ++i) {
                bodies.push_back(Body(i % 3 == 0 ? 70001 : 65536, sender * 100 + i));
                digests.push_back(KrStartBodyDigest(bodies.back()));
            }
            for (size_t i = 0; i < bodies.size(); ++i)
                if (S(digests[i]->Wait()) != S(NerMd5Hex(bodies[i]).MakeLower()))
                    failures[sender] += " body " + std::to_string(i);
        });
    }
    for (std::thread& t : senders)
        t.join();
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
}

// One body alone never fills the lanes: the wait itself has it worked out.
TEST(KrBodyDigests, ALoneBodyIsWorkedOutForItsWaiter) {
    const CStringA body = Body(kKrBodyDigestAheadMin, 3);
    const std::shared_ptr<KrBodyDigest> digest = KrStartBodyDigest(body);
    auto waited = std::async(std::launch::async, [digest] { return S(digest->Wait()); });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waited.get(), S(NerMd5Hex(body).MakeLower()));
    EXPECT_TRUE(digest->Ready());
}

// Every digest thread held before it hashes, as a loaded machine holds it from its core.
struct HeldThreads {
    static HeldThreads& Get() {
        static HeldThreads held;
        return held;
    }
    static void Hold() {
        HeldThreads& h = Get();
        std::unique_lock<std::mutex> lock(h.m);
        ++h.entered;
        h.changed.notify_all();
        h.changed.wait(lock, [&h] { return h.released; });
    }
    void Release() {
        KrSetBodyDigestThreadHookForTesting(nullptr);
        std::lock_guard<std::mutex> lock(m);
        released = true;
        changed.notify_all();
    }
    std::mutex m;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
};

// Far more bodies than the threads take are queued ahead, and every thread that takes a set
// stays held: the waiter of a body behind them, or among the queued ones, hashes it itself
// (with those of its length waiting beside it), and gets each one's own digest.
TEST(KrBodyDigests, AWaiterHashesWhatNoThreadHasTaken) {
    HeldThreads& held = HeldThreads::Get();
    KrSetBodyDigestThreadHookForTesting(&HeldThreads::Hold);
    std::vector<CStringA> queued;
    std::vector<std::shared_ptr<KrBodyDigest>> digests;
    for (unsigned i = 0; i < 5 * 8; ++i) {
        queued.push_back(Body(kKrBodyDigestAheadMin, 100 + i));
        digests.push_back(KrStartBodyDigest(queued.back()));
    }
    {
        // At least one thread has come to its set (and stays there) before the lone body goes.
        std::unique_lock<std::mutex> lock(held.m);
        ASSERT_TRUE(
            held.changed.wait_for(lock, std::chrono::seconds(30), [&held] { return held.entered > 0; }));
    }
    const CStringA lone = Body(kKrBodyDigestAheadMin + 1, 7);
    const std::shared_ptr<KrBodyDigest> loneDigest = KrStartBodyDigest(lone);
    const std::shared_ptr<KrBodyDigest> lastQueued = digests.back();
    auto waited = std::async(std::launch::async, [loneDigest, lastQueued] {
        return std::make_pair(S(loneDigest->Wait()), S(lastQueued->Wait()));
    });
    // Whatever the test's end, the held threads go on, so that every wait comes back.
    struct Release {
        HeldThreads& held;
        ~Release() { held.Release(); }
    } release{held};
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "a waiter waited for a held thread";
    const auto got = waited.get();
    EXPECT_EQ(got.first, S(NerMd5Hex(lone).MakeLower()));
    EXPECT_EQ(got.second, S(NerMd5Hex(queued.back()).MakeLower()));
    held.Release();
    for (size_t i = 0; i < queued.size(); ++i)
        EXPECT_EQ(S(digests[i]->Wait()), S(NerMd5Hex(queued[i]).MakeLower())) << "body " << i;
}

// The policy each digest thread hashes under, as the thread itself sees it.
struct SeenPolicy {
    static SeenPolicy& Get() {
        static SeenPolicy seen;
        return seen;
    }
    static void Note() {
        SeenPolicy& seen = Get();
        std::lock_guard<std::mutex> lock(seen.m);
        seen.policies.push_back(::sched_getscheduler(0));
        seen.changed.notify_all();
    }
    std::mutex m;
    std::condition_variable changed;
    std::vector<int> policies;
};

// A sender that wakes a digest thread keeps its core: the threads hash as batch work, which the
// scheduler never runs ahead of the thread that woke them.
TEST(KrBodyDigests, TheThreadsHashAsBatchWork) {
    SeenPolicy& seen = SeenPolicy::Get();
    KrSetBodyDigestThreadHookForTesting(&SeenPolicy::Note);
    std::vector<CStringA> bodies;
    std::vector<std::shared_ptr<KrBodyDigest>> digests;
    for (unsigned i = 0; i < 8; ++i) {
        bodies.push_back(Body(kKrBodyDigestAheadMin, 500 + i));
        digests.push_back(KrStartBodyDigest(bodies.back()));
    }
    {
        std::unique_lock<std::mutex> lock(seen.m);
        const bool came =
            seen.changed.wait_for(lock, std::chrono::seconds(30), [&seen] { return !seen.policies.empty(); });
        KrSetBodyDigestThreadHookForTesting(nullptr);
        ASSERT_TRUE(came) << "no digest thread took the bodies";
        EXPECT_EQ(seen.policies.front(), SCHED_BATCH);
    }
    for (size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(S(digests[i]->Wait()), S(NerMd5Hex(bodies[i]).MakeLower())) << "body " << i;
}

} // namespace
