#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portable/collections/ner-lock.h"
#include "portable/system/ner-thread.h"

using namespace NER;

namespace {

struct LockReport {
    std::string file;
    int line, err, level;
    std::u16string expr;
};
std::mutex g_lockReportsMutex;
std::vector<LockReport> g_lockReports;

int LockRecordingHook(const char* file, int line, int err, const char16_t* expr, int level) {
    std::lock_guard<std::mutex> hold(g_lockReportsMutex);
    g_lockReports.push_back({file, line, err, level, expr ? expr : u""});
    return 1;
}

// Every lock test runs with the hook installed, so that a stray report (a double leave, say)
// shows up as a failed expectation instead of a trace line nobody reads.
class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lockReports.clear();
        NerSetAssertHook(LockRecordingHook);
    }
    void TearDown() override { NerSetAssertHook(nullptr); }

    static std::vector<int> ReportedLines() {
        std::lock_guard<std::mutex> hold(g_lockReportsMutex);
        std::vector<int> lines;
        for (const auto& r : g_lockReports) {
            EXPECT_EQ(r.file, "ner-lock");
            EXPECT_EQ(r.err, 0);
            EXPECT_EQ(r.expr, u"false");
            EXPECT_EQ(r.level, 0);
            lines.push_back(r.line);
        }
        return lines;
    }
};

// Runs take() on a thread of its own, holds what it took until Release(), then runs give() on
// that same thread, as only the holder may give a lock back.
class CHeldElsewhere {
public:
    CHeldElsewhere(std::function<void()> take, std::function<void()> give) {
        std::future<void> held = m_held.get_future();
        m_thread = std::thread([this, take, give, release = m_release.get_future()] {
            take();
            m_held.set_value();
            release.wait();
            give();
        });
        held.wait();
    }
    ~CHeldElsewhere() { Release(); }
    void Release() {
        if (m_thread.joinable()) {
            m_release.set_value();
            m_thread.join();
        }
    }

private:
    std::promise<void> m_held, m_release;
    std::thread m_thread;
};

// TryLock on a thread of its own; a success is given back at once.
bool TryLockFromOtherThread(CNerCriticalSection& cs) {
    bool result = false;
    std::thread([&] {
        result = cs.TryLock();
        if (result)
            cs.Unlock();
    }).join();
    return result;
}

// --- CNerCriticalSection ---

using LockSection = LockTest;

TEST_F(LockSection, RecursiveEntriesCountAndExcludeOtherThreadsUntilTheLast) {
    CNerCriticalSection cs;
    EXPECT_TRUE(cs.IsInitialized());
    EXPECT_EQ(cs.GetLockDepth(), 0);
    cs.Lock();
    EXPECT_EQ(cs.GetLockDepth(), 1);
    cs.Lock();
    EXPECT_EQ(cs.GetLockDepth(), 2);
    EXPECT_FALSE(TryLockFromOtherThread(cs));
    cs.Unlock();
    EXPECT_EQ(cs.GetLockDepth(), 1);
    EXPECT_FALSE(TryLockFromOtherThread(cs));
    cs.Unlock();
    EXPECT_EQ(cs.GetLockDepth(), 0);
    EXPECT_TRUE(TryLockFromOtherThread(cs));
    EXPECT_TRUE(ReportedLines().empty());
}

TEST_F(LockSection, TryLockSucceedsWhenFreeOrOwnAndFailsWhenAnotherThreadHolds) {
    enum class Holder { None, Self, Other };
    struct Case {
        Holder holder;
        bool expected;
        LONG depthAfter; // as the calling thread sees it
    };
    const Case cases[] = {{Holder::None, true, 1}, {Holder::Self, true, 2}, {Holder::Other, false, 0}};
    for (const Case& c : cases) {
        CNerCriticalSection cs;
        if (c.holder == Holder::Self)
            cs.Lock();
        std::unique_ptr<CHeldElsewhere> other;
        if (c.holder == Holder::Other)
            other = std::make_unique<CHeldElsewhere>([&] { cs.Lock(); }, [&] { cs.Unlock(); });
        const bool result = cs.TryLock();
        EXPECT_EQ(result, c.expected) << static_cast<int>(c.holder);
        if (c.holder != Holder::Other) {
            EXPECT_EQ(cs.GetLockDepth(), c.depthAfter) << static_cast<int>(c.holder);
        }
        if (result)
            cs.Unlock();
        if (c.holder == Holder::Self)
            cs.Unlock();
        other.reset();
        EXPECT_EQ(cs.GetLockDepth(), 0);
    }
    EXPECT_TRUE(ReportedLines().empty());
}

TEST_F(LockSection, UnlockOnAFreeSectionReportsAndLeavesNothing) {
    CNerCriticalSection cs;
    cs.Unlock();
    EXPECT_EQ(ReportedLines(), std::vector<int>{134});
    EXPECT_EQ(cs.GetLockDepth(), 0);
    // The stray call must not have disturbed the lock itself.
    cs.Lock();
    EXPECT_FALSE(TryLockFromOtherThread(cs));
    cs.Unlock();
    EXPECT_TRUE(TryLockFromOtherThread(cs));
    cs.Unlock();
    EXPECT_EQ(ReportedLines(), (std::vector<int>{134, 134}));
}

// Plain data guarded by the section, entered recursively on every thread: under
// ThreadSanitizer any entry that failed to exclude the others shows as a race.
TEST_F(LockSection, GuardsSharedDataAcrossThreads) {
    CNerCriticalSection cs;
    long counter = 0;
    std::vector<LONG> innerDepths;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                CNerLockGuard outer(&cs);
                ++counter;
                CNerLockGuard inner(&cs);
                if (i == 0)
                    innerDepths.push_back(cs.GetLockDepth());
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 8 * 2000 * 2);
    EXPECT_EQ(innerDepths, std::vector<LONG>(8, 2));
    EXPECT_EQ(cs.GetLockDepth(), 0);
    EXPECT_TRUE(ReportedLines().empty());
}

// A section destroyed by its holder must be left before it is destroyed; ThreadSanitizer
// reports the destruction of a held lock, and a leave too many would report line 134.
TEST_F(LockSection, DestroyingAHeldSectionLeavesItFirst) {
    for (int levels : {1, 2, 3}) {
        auto cs = std::make_unique<CNerCriticalSection>();
        for (int i = 0; i < levels; ++i)
            cs->Lock();
        cs.reset();
    }
    EXPECT_TRUE(ReportedLines().empty());
}

// --- CNerLockGuard ---

using LockGuard = LockTest;

TEST_F(LockGuard, LockAtOnceHoldsAndIsLeftExactlyOnce) {
    CNerCriticalSection cs;
    {
        CNerLockGuard guard(&cs, true);
        EXPECT_TRUE(guard.IsLocked());
        EXPECT_EQ(cs.GetLockDepth(), 1);
        guard.Unlock();
        EXPECT_FALSE(guard.IsLocked());
        EXPECT_EQ(cs.GetLockDepth(), 0);
        guard.Unlock(); // nothing held, nothing left
    }
    // A second leave would have hit the free section and reported line 134.
    EXPECT_TRUE(ReportedLines().empty());
    EXPECT_TRUE(TryLockFromOtherThread(cs));
}

TEST_F(LockGuard, WithoutLockAtOnceTakesNothing) {
    CNerCriticalSection cs;
    {
        CNerLockGuard guard(&cs, false);
        EXPECT_FALSE(guard.IsLocked());
        EXPECT_EQ(cs.GetLockDepth(), 0);
        EXPECT_TRUE(TryLockFromOtherThread(cs));
    }
    EXPECT_TRUE(ReportedLines().empty());
}

TEST_F(LockGuard, SecondLockReportsAndDoesNotEnterAgain) {
    CNerCriticalSection cs;
    {
        CNerLockGuard guard(&cs);
        guard.Lock();
        EXPECT_EQ(ReportedLines(), std::vector<int>{239});
        EXPECT_EQ(cs.GetLockDepth(), 1);
    }
    EXPECT_EQ(cs.GetLockDepth(), 0);
    EXPECT_TRUE(TryLockFromOtherThread(cs));
    EXPECT_EQ(ReportedLines(), std::vector<int>{239});
}

// The typical pattern: let the lock go around a call out, take it again, leave by destruction.
TEST_F(LockGuard, UnlockThenLockLeavesAndReentersTheSection) {
    CNerCriticalSection cs;
    {
        CNerLockGuard guard(&cs);
        guard.Unlock();
        EXPECT_TRUE(TryLockFromOtherThread(cs)); // really left while the call runs
        guard.Lock();
        EXPECT_TRUE(guard.IsLocked());
        EXPECT_EQ(cs.GetLockDepth(), 1);
        EXPECT_FALSE(TryLockFromOtherThread(cs));
    }
    EXPECT_EQ(cs.GetLockDepth(), 0);
    EXPECT_TRUE(TryLockFromOtherThread(cs));
    EXPECT_TRUE(ReportedLines().empty());
}

// --- CNerTryLockGuard ---

using LockTryGuard = LockTest;

TEST_F(LockTryGuard, MadeWithoutTakingAndFailsWhileAnotherThreadHolds) {
    CNerCriticalSection cs;
    CHeldElsewhere other([&] { cs.Lock(); }, [&] { cs.Unlock(); });
    {
        CNerTryLockGuard guard(&cs);
        EXPECT_FALSE(guard.IsLocked());
        EXPECT_FALSE(guard.TryLock());
        EXPECT_FALSE(guard.IsLocked());
        other.Release();
        EXPECT_TRUE(guard.TryLock());
        EXPECT_EQ(cs.GetLockDepth(), 1);
        EXPECT_FALSE(TryLockFromOtherThread(cs));
    }
    EXPECT_EQ(cs.GetLockDepth(), 0);
    EXPECT_TRUE(TryLockFromOtherThread(cs));
    EXPECT_TRUE(ReportedLines().empty());
}

TEST_F(LockTryGuard, UnlockedGuardReleasesNothingAtDestruction) {
    CNerCriticalSection cs;
    { CNerTryLockGuard guard(&cs); }
    {
        CHeldElsewhere other([&] { cs.Lock(); }, [&] { cs.Unlock(); });
        CNerTryLockGuard guard(&cs);
        EXPECT_FALSE(guard.TryLock());
    } // a leave by this guard here would corrupt the other thread's hold
    EXPECT_TRUE(ReportedLines().empty());
    EXPECT_TRUE(TryLockFromOtherThread(cs));
}

TEST_F(LockTryGuard, TryLockOnALockedGuardReportsAndAnswersTrue) {
    CNerCriticalSection cs;
    {
        CNerTryLockGuard guard(&cs);
        ASSERT_TRUE(guard.TryLock());
        EXPECT_TRUE(guard.TryLock());
        EXPECT_EQ(ReportedLines(), std::vector<int>{251});
        EXPECT_EQ(cs.GetLockDepth(), 1);
        guard.Unlock();
        EXPECT_EQ(cs.GetLockDepth(), 0);
        EXPECT_TRUE(guard.TryLock()); // usable again after Unlock, without a report
    }
    EXPECT_EQ(ReportedLines(), std::vector<int>{251});
    EXPECT_TRUE(TryLockFromOtherThread(cs));
}

// Pollers that must not block take turns on shared data with plain lockers.
TEST_F(LockTryGuard, PollersAndLockersExcludeEachOther) {
    CNerCriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                if (t % 2 == 0) {
                    CNerTryLockGuard guard(&cs);
                    while (!guard.TryLock())
                        std::this_thread::yield();
                    ++counter;
                } else {
                    CNerLockGuard guard(&cs);
                    ++counter;
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 6000);
    EXPECT_TRUE(ReportedLines().empty());
}

// --- CNerMutexLockT over a mutex with the owner-recording contract ---

// A stand-in for the System library's named mutex: recursive for its owning thread (which it
// records), waits at most the time-out otherwise, and gives one level back per Unlock.
class CFakeMutex {
public:
    explicit CFakeMutex(bool bValid = true) : m_bValid(bValid) {}

    bool Lock(DWORD dwTimeout) {
        std::unique_lock<std::mutex> hold(m_state);
        ++m_nLockCalls;
        if (!m_bValid)
            return false;
        const DWORD dwThisThreadId = NerGetCurrentThreadId();
        if (m_nLevel >= 1 && m_locker_thread_id == dwThisThreadId) {
            ++m_nLevel;
            return true;
        }
        auto isFree = [this] { return m_nLevel == 0; };
        if (dwTimeout == INFINITE)
            m_freed.wait(hold, isFree);
        else if (!m_freed.wait_for(hold, std::chrono::milliseconds(dwTimeout), isFree))
            return false;
        m_locker_thread_id = dwThisThreadId;
        m_nLevel = 1;
        return true;
    }

    bool Unlock() {
        std::lock_guard<std::mutex> hold(m_state);
        ++m_nUnlockCalls;
        if (m_nLevel < 1 || m_locker_thread_id != NerGetCurrentThreadId()) {
            ADD_FAILURE() << "Unlock by a thread that does not own the mutex";
            return false;
        }
        if (--m_nLevel > 0)
            return true;
        m_locker_thread_id = 0;
        m_freed.notify_all();
        return true;
    }

    int Level() {
        std::lock_guard<std::mutex> hold(m_state);
        return m_nLevel;
    }
    bool OwnedByCaller() {
        std::lock_guard<std::mutex> hold(m_state);
        return m_nLevel > 0 && m_locker_thread_id == NerGetCurrentThreadId();
    }
    int LockCalls() {
        std::lock_guard<std::mutex> hold(m_state);
        return m_nLockCalls;
    }
    int UnlockCalls() {
        std::lock_guard<std::mutex> hold(m_state);
        return m_nUnlockCalls;
    }

private:
    std::mutex m_state;
    std::condition_variable m_freed;
    bool m_bValid;
    DWORD m_locker_thread_id = 0;
    int m_nLevel = 0;
    int m_nLockCalls = 0;
    int m_nUnlockCalls = 0;
};

using CFakeMutexLock = CNerMutexLockT<CFakeMutex>;
using LockMutexGuard = LockTest;

TEST_F(LockMutexGuard, TakesAtConstructionAndGivesBackAtDestruction) {
    CFakeMutex mutex;
    {
        CFakeMutexLock guard(&mutex, INFINITE);
        EXPECT_TRUE(guard.m_bLocked);
        EXPECT_EQ(guard.m_dwTimeout, INFINITE);
        EXPECT_TRUE(mutex.OwnedByCaller());
        EXPECT_EQ(mutex.Level(), 1);
    }
    EXPECT_EQ(mutex.Level(), 0);
    EXPECT_EQ(mutex.UnlockCalls(), 1);
}

// The guard holds one level at most: a further Lock is ignored, and silently.
TEST_F(LockMutexGuard, SecondLockIsIgnoredWithoutReport) {
    CFakeMutex mutex;
    {
        CFakeMutexLock guard(&mutex);
        guard.Lock();
        EXPECT_EQ(mutex.Level(), 1);
        EXPECT_EQ(mutex.LockCalls(), 1);
        guard.Unlock();
        EXPECT_FALSE(guard.m_bLocked);
        EXPECT_EQ(mutex.Level(), 0);
        guard.Unlock();
        guard.Lock();
        EXPECT_TRUE(guard.m_bLocked);
        EXPECT_EQ(mutex.Level(), 1);
    }
    EXPECT_EQ(mutex.Level(), 0);
    EXPECT_EQ(mutex.UnlockCalls(), 2);
    EXPECT_TRUE(ReportedLines().empty());
}

// A time-out (at once, or after a short wait) or a mutex that fails leaves the guard unlocked,
// and its destructor gives back nothing it does not hold.
TEST_F(LockMutexGuard, MutexNotHadLeavesTheGuardUnlocked) {
    struct Case {
        const char* what;
        bool bHeldElsewhere;
        bool bValid;
        DWORD dwTimeout;
    };
    const Case cases[] = {
        {"held elsewhere, time-out 0", true, true, 0},
        {"held elsewhere, time-out 20 ms", true, true, 20},
        {"failing mutex, no time limit", false, false, INFINITE},
    };
    for (const Case& c : cases) {
        CFakeMutex mutex(c.bValid);
        std::unique_ptr<CHeldElsewhere> other;
        if (c.bHeldElsewhere)
            other = std::make_unique<CHeldElsewhere>([&] { ASSERT_TRUE(mutex.Lock(INFINITE)); },
                                                     [&] { mutex.Unlock(); });
        {
            CFakeMutexLock guard(&mutex, c.dwTimeout);
            EXPECT_FALSE(guard.m_bLocked) << c.what;
            EXPECT_FALSE(mutex.OwnedByCaller()) << c.what;
        }
        EXPECT_EQ(mutex.UnlockCalls(), 0) << c.what;
        other.reset();
    }
}

TEST_F(LockMutexGuard, WaitsWithoutLimitUntilTheOwnerGivesBack) {
    CFakeMutex mutex;
    CHeldElsewhere other([&] { ASSERT_TRUE(mutex.Lock(INFINITE)); }, [&] { mutex.Unlock(); });
    bool bLocked = false;
    std::thread waiter([&] {
        CFakeMutexLock guard(&mutex);
        bLocked = guard.m_bLocked;
    });
    other.Release();
    waiter.join();
    EXPECT_TRUE(bLocked);
    EXPECT_EQ(mutex.Level(), 0);
}

// Two guards on the owning thread: the second gets a further level at once, and each
// destructor gives back only its own.
TEST_F(LockMutexGuard, NestedGuardsOnTheOwningThreadCountLevels) {
    CFakeMutex mutex;
    {
        CFakeMutexLock outer(&mutex, 0);
        ASSERT_TRUE(outer.m_bLocked);
        {
            CFakeMutexLock inner(&mutex, 0);
            EXPECT_TRUE(inner.m_bLocked);
            EXPECT_EQ(mutex.Level(), 2);
        }
        EXPECT_EQ(mutex.Level(), 1);
        EXPECT_TRUE(mutex.OwnedByCaller());
    }
    EXPECT_EQ(mutex.Level(), 0);
    EXPECT_EQ(mutex.UnlockCalls(), 2);
}

TEST_F(LockMutexGuard, GuardsSharedDataAcrossThreads) {
    CFakeMutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                CFakeMutexLock guard(&mutex);
                ASSERT_TRUE(guard.m_bLocked);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 4000);
    EXPECT_EQ(mutex.Level(), 0);
}

} // namespace
