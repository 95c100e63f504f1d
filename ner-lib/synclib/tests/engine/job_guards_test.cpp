// The flags of a job that outlive a run: each job has its own, they go with the job,
// and the job's thread, the job list and the window program may use them at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "synclib/engine/job-guards.h"
#include "synclib/engine/sync-job.h"

namespace {

TEST(JobGuards, EachJobHasItsOwnFlagsAndACopyStartsWithoutThem) {
    CSyncJob a, b;
    KrGuardsOf(a).m_bOverrideLock = true;
    KrGuardsOf(a).m_bBlocked = true;
    EXPECT_FALSE(KrGuardsOf(b).m_bOverrideLock.load());
    EXPECT_EQ(&KrGuardsOf(a), &KrGuardsOf(a));
    // A job made from another takes its options and nothing of its run.
    CSyncJob copy(a);
    EXPECT_FALSE(KrGuardsOf(copy).m_bOverrideLock.load());
    EXPECT_FALSE(KrGuardsOf(copy).m_bBlocked.load());
    // An assignment changes the options; the flags stay the job's own.
    b = a;
    EXPECT_FALSE(KrGuardsOf(b).m_bBlocked.load());
    a = CSyncJob();
    EXPECT_TRUE(KrGuardsOf(a).m_bBlocked.load());
}

// A job list deletes a job and makes another, which the allocator may place where the first
// was: the new job must not start blocked by its predecessor's foreign lock.
TEST(JobGuards, AJobMadeWhereADestroyedOneWasStartsWithItsOwnFlags) {
    alignas(CSyncJob) unsigned char place[sizeof(CSyncJob)];
    auto* first = new (place) CSyncJob();
    KrGuardsOf(*first).m_bBlocked = true;
    KrGuardsOf(*first).m_nBlockedRunMode = 3;
    first->~CSyncJob();
    auto* second = new (place) CSyncJob();
    EXPECT_FALSE(KrGuardsOf(*second).m_bBlocked.load());
    EXPECT_EQ(KrGuardsOf(*second).m_nBlockedRunMode.load(), 0);
    second->~CSyncJob();
}

TEST(JobGuards, ThreadsSetAndReadTheFlagsAtOnce) {
    std::vector<CSyncJob> jobs(8);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 1000; ++i) {
                CSyncJob& job = jobs[static_cast<size_t>((i + t) % jobs.size())];
                KrJobGuards& g = KrGuardsOf(job);
                g.m_bBlocked = (i & 1) != 0;
                g.m_nBlockedRunMode = i;
                (void)g.m_bCorruptState.load();
            }
        });
    }
    go = true;
    for (auto& th : threads)
        th.join();
    for (auto& job : jobs) {
        EXPECT_GE(KrGuardsOf(job).m_nBlockedRunMode.load(), 0);
    }
}

} // namespace
