#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/tests/namedobj_test_util.h"
#include "portable/system/ner-mutex.h"
#include "portable/system/ner-sharedmem.h"
#include "portable/system/ner-thread.h"
#include "portable/tests/support/sync_test_util.h"

using namedtest::Child;

namespace {

constexpr const char16_t* kHeldMutex = u"Global\\KrTestHeld";
constexpr const char16_t* kSharedBlock = u"Global\\KrTestState";

// What fn answers on a thread of its own.
bool OnOtherThread(const std::function<bool()>& fn) {
    bool result = false;
    std::thread t([&] { result = fn(); });
    t.join();
    return result;
}

bool OtherThreadGets(const char16_t* name) {
    return OnOtherThread([name] {
        CNerMutex m(name);
        CNerMutexLock guard(&m, 0);
        return guard.IsLocked();
    });
}

} // namespace

// Not run by itself: the cross-process tests start it with a role in the environment.
TEST(MutexChild, DISABLED_Run) {
    const char* role = namedtest::Role();
    if (role == nullptr)
        GTEST_SKIP();
    std::string r = role;
    if (r == "hold") {
        CNerMutex m(kHeldMutex);
        if (!m.Lock(INFINITE))
            ::_exit(2);
        namedtest::SignalReady();
        for (;;)
            ::pause();
    }
    if (r == "count") {
        // Adds one to the shared count under the mutex, as the programs of the system do.
        CNerMutex m(kHeldMutex);
        CSharedMemory block;
        DWORD eErr = 0;
        CStringW sErr;
        if (!block.Connect(kSharedBlock, 4, true, eErr, sErr))
            ::_exit(3);
        {
            CNerMutexLock guard(&m, INFINITE);
            if (!guard.IsLocked())
                ::_exit(2);
            ++*static_cast<LONG*>(block.GetView());
        }
        // Given back before the exit, which runs no destructors.
        ::_exit(0);
    }
    ::_exit(99);
}

TEST(Mutex, TheOwnerLocksThreeTimesAndOnlyTheThirdUnlockReleases) {
    synctest::PlatformRoot root;
    CNerMutex m(u"KrThrice");
    ASSERT_TRUE(m.HasHandle());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(m.Lock(0));
        EXPECT_EQ(m.GetLockCount(), i);
    }
    EXPECT_EQ(m.GetOwnerThreadId(), NerGetCurrentThreadId());
    for (int i = 2; i >= 1; --i) {
        EXPECT_TRUE(m.Unlock());
        EXPECT_EQ(m.GetLockCount(), i);
        EXPECT_FALSE(OtherThreadGets(u"KrThrice"));
    }
    EXPECT_TRUE(m.Unlock());
    EXPECT_EQ(m.GetOwnerThreadId(), 0u);
    EXPECT_TRUE(OtherThreadGets(u"KrThrice"));
}

TEST(Mutex, TheGuardWithZeroIsATryLock) {
    synctest::PlatformRoot root;
    CNerMutex m(u"Global\\KrSingleInstance");
    {
        CNerMutexLock first(&m, 0);
        ASSERT_TRUE(first.IsLocked());
        bool second = OnOtherThread([&m] {
            CNerMutexLock g(&m, 0);
            return g.IsLocked();
        });
        EXPECT_FALSE(second);
        EXPECT_EQ(m.GetLockCount(), 1);
    }
    EXPECT_EQ(m.GetLockCount(), 0);
    EXPECT_TRUE(OtherThreadGets(u"Global\\KrSingleInstance"));
}

TEST(Mutex, ALimitedWaitEndsWhileAnotherThreadHolds) {
    synctest::PlatformRoot root;
    CNerMutex m(u"KrBusy");
    ASSERT_TRUE(m.Lock(INFINITE));
    EXPECT_FALSE(OnOtherThread([&m] { return m.Lock(20); }));
    EXPECT_EQ(m.GetLockCount(), 1);
    EXPECT_EQ(m.GetOwnerThreadId(), NerGetCurrentThreadId());
    EXPECT_TRUE(m.Unlock());
}

TEST(Mutex, AnUnlockFromAnotherThreadIsReportedAndChangesNothing) {
    synctest::PlatformRoot root;
    synctest::ReportRecorder reports;
    CNerMutex m(u"KrOwned");
    ASSERT_TRUE(m.Lock(0));
    EXPECT_FALSE(OnOtherThread([&m] { return m.Unlock(); }));
    auto r = reports.Take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].file, "ner-lock");
    EXPECT_EQ(r[0].line, 581);
    EXPECT_EQ(r[0].expr, u"dwThisTreadId == m_locker_thread_id");
    EXPECT_EQ(r[0].level, 1);
    EXPECT_EQ(m.GetLockCount(), 1);
    EXPECT_EQ(m.GetOwnerThreadId(), NerGetCurrentThreadId());
    EXPECT_FALSE(OtherThreadGets(u"KrOwned")) << "the mutex is still held";
    EXPECT_TRUE(m.Unlock());
    EXPECT_TRUE(OtherThreadGets(u"KrOwned"));
}

TEST(Mutex, TwoObjectsOfOneNameAreOneKernelMutexCountingApart) {
    synctest::PlatformRoot root;
    CNerMutex a(u"KrTwice"), b(u"KrTwice");
    ASSERT_TRUE(a.Lock(0));
    ASSERT_TRUE(b.Lock(0)) << "the owner thread gets through the second object at once";
    EXPECT_EQ(a.GetLockCount(), 1);
    EXPECT_EQ(b.GetLockCount(), 1);
    EXPECT_TRUE(a.Unlock());
    EXPECT_FALSE(OtherThreadGets(u"KrTwice")) << "b still holds its level";
    EXPECT_TRUE(b.Unlock());
    EXPECT_TRUE(OtherThreadGets(u"KrTwice"));
}

TEST(Mutex, AMutexWithoutHandleNeverLocks) {
    synctest::PlatformRoot root;
    synctest::ReportRecorder reports;
    CNerMutex m(u"Global\\");
    EXPECT_FALSE(m.HasHandle());
    CNerMutexLock guard(&m, 0);
    EXPECT_FALSE(guard.IsLocked());
    auto r = reports.Take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].line, 521);
    EXPECT_EQ(r[0].expr, u"false");
    EXPECT_EQ(r[0].level, 0);
}

TEST(Mutex, GuardsSharedDataAcrossThreadsAlsoWithoutAName) {
    synctest::PlatformRoot root;
    for (const char16_t* name : {u"", u"KrCounter"}) {
        CNerMutex m(name);
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    CNerMutexLock guard(&m);
                    if (guard.IsLocked())
                        ++counter;
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(counter, 800);
    }
}

TEST(Mutex, ProcessesShareTheMutexAndTheBlockItGuards) {
    synctest::PlatformRoot root;
    CSharedMemory block;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(block.Connect(kSharedBlock, 4, false, eErr, sErr));
    CNerMutex m(kHeldMutex);
    std::vector<std::unique_ptr<Child>> children;
    {
        CNerMutexLock guard(&m, INFINITE);
        ASSERT_TRUE(guard.IsLocked());
        for (int i = 0; i < 3; ++i)
            children.push_back(std::make_unique<Child>("MutexChild.DISABLED_Run", "count"));
        *static_cast<LONG*>(block.GetView()) += 10;
    }
    for (auto& c : children)
        EXPECT_EQ(c->Wait(), 0);
    CNerMutexLock guard(&m, INFINITE);
    EXPECT_EQ(*static_cast<LONG*>(block.GetView()), 13);
    EXPECT_FALSE(m.WasAbandoned());
}

// A service and the users' programs share the mutexes of the system: the mutex is made with
// the open rule, so every user may take it (the kernel's lock on its file) and nobody else may
// remove it.
TEST(Mutex, EveryUserMayTakeTheMutexAndOnlyItsMakerRemoveIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other user's side needs root to become another user";
    synctest::PlatformRoot root;
    CNerMutex m(u"Global\\KrAccounts");
    ASSERT_TRUE(m.HasHandle());
    const std::string file = root.Path() + "/run/korvelan/m-KrAccounts";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    // A forked child shares this process's open mutexes, so it takes the file's lock itself.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int fd = ::open(file.c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::flock(fd, LOCK_UN) != 0)
            ::_exit(3);
        ::_exit(::unlink(file.c_str()) != 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    CNerMutexLock guard(&m, 0);
    EXPECT_TRUE(guard.IsLocked());
}

// A mutex made for its creator alone: another user cannot open its file to take or hold it.
TEST(Mutex, ACreatorOnlyMutexIsClosedToOtherUsers) {
    synctest::PlatformRoot root;
    CNerMutex m(u"Global\\KrMineOnly", true);
    ASSERT_TRUE(m.HasHandle());
    const std::string file = root.Path() + "/run/korvelan/m-KrMineOnly";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    CNerMutexLock guard(&m, 0);
    EXPECT_TRUE(guard.IsLocked());
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other user's side needs root to become another user";
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(::open(file.c_str(), O_RDWR) < 0 && errno == EACCES ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A thread that ends holding the mutex abandons it, with all its levels: the next taker gets it
// as abandoned, at one level, and its one unlock gives it back.
TEST(Mutex, AMutexWhoseOwnerThreadEndedIsTakenAsAbandonedAtOneLevel) {
    synctest::PlatformRoot root;
    for (const char16_t* name : {u"", u"KrThreadEnds"}) {
        CNerMutex m(name);
        ASSERT_TRUE(OnOtherThread([&m] { return m.Lock(0) && m.Lock(0); }));
        ASSERT_TRUE(m.Lock(0)) << "the mutex of a thread that ended is still held";
        EXPECT_TRUE(m.WasAbandoned());
        EXPECT_EQ(m.GetLockCount(), 1);
        EXPECT_EQ(m.GetOwnerThreadId(), NerGetCurrentThreadId());
        EXPECT_TRUE(m.Unlock());
        EXPECT_EQ(m.GetLockCount(), 0);
        EXPECT_TRUE(OnOtherThread([&m] {
            bool taken = m.Lock(0);
            bool clean = taken && !m.WasAbandoned();
            return taken && m.Unlock() && clean;
        }));
    }
}

TEST(Mutex, AMutexWhoseOwnerProcessWasKilledIsTakenAsAbandoned) {
    synctest::PlatformRoot root;
    CNerMutex m(kHeldMutex);
    Child holder("MutexChild.DISABLED_Run", "hold");
    ASSERT_TRUE(holder.WaitReady());
    EXPECT_FALSE(m.Lock(0));
    holder.Kill();
    EXPECT_EQ(holder.Wait(), -1);
    ASSERT_TRUE(m.Lock(INFINITE));
    EXPECT_TRUE(m.WasAbandoned());
    EXPECT_EQ(m.GetLockCount(), 1);
    EXPECT_TRUE(m.Unlock());
}
