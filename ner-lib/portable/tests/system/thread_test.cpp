/*
 * Runs real threads through NerThread and the NerThreadImpl template and checks starting, waiting,
 * exit codes, priorities, cancelling and destruction. A test typically starts a procedure that
 * records what it saw in an object of the test, waits for the end and only then reads the record,
 * which is why plain fields suffice there; what is read during the run is atomic. The fixture
 * records assertion reports from all threads, and a test that provokes one must take it or it
 * fails at the end. Checks that need an untouched process or give up rights run in child processes
 * and answer by exit code.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portable/system/ner-log.h"
#include "portable/system/ner-thread.h"

using namespace NER;

namespace {

// Holds copies of the strings, so a report stays readable after the hook has returned.
struct ThreadReport {
    std::string file;
    int line;
    std::u16string expr;
};
// Guards the list below, because a report can come from a started thread as well as from the test.
std::mutex g_threadReportsMutex;
std::vector<ThreadReport> g_threadReports;

// Null strings are stored as empty ones, since constructing a string from a null pointer is
// undefined.
int ThreadRecordingHook(const char* file, int line, int err, const char16_t* expr, int level) {
    std::lock_guard<std::mutex> hold(g_threadReportsMutex);
    g_threadReports.push_back({file ? file : "", line, expr ? expr : u""});
    return 1;
}

std::u16string Text(const CStringW& s) {
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// Linux keeps a nice value for each thread, and 0 names the calling one.
int NiceOfCallingThread() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, 0);
}

// The nice value of the process, against which the Windows levels are placed.
int ProcessNice() {
    // The process id is also the id of the main thread, so this reads the main thread's value
    // whichever thread asks.
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
}

// Whether this process may give a thread a lower nice value than the process has.
bool MayRaisePriority() {
    bool ok = false;
    // Tried on a throwaway thread, because the change would otherwise stick to the calling thread.
    // The join makes the plain bool readable afterwards.
    std::thread probe([&] { ok = ::setpriority(PRIO_PROCESS, 0, ProcessNice() - 1) == 0; });
    probe.join();
    return ok;
}

// Every test runs with the hook installed, so that each report is an expectation of the test
// and a stray one fails it.
class ThreadTest : public ::testing::Test {
protected:
    // Clears the list before installing the hook, so nothing from an earlier test is charged to
    // this one.
    void SetUp() override {
        std::lock_guard<std::mutex> hold(g_threadReportsMutex);
        g_threadReports.clear();
        NerSetAssertHook(ThreadRecordingHook);
    }
    // Removes the hook first; whatever is still in the list was not taken by the test and counts
    // as a failure.
    void TearDown() override {
        NerSetAssertHook(nullptr);
        std::lock_guard<std::mutex> hold(g_threadReportsMutex);
        for (const auto& r : g_threadReports)
            ADD_FAILURE() << "unexpected report " << r.file << ":" << r.line;
    }

    // Takes the reports made so far; each must come from ner-thread.
    static std::vector<int> TakeReportedLines() {
        // Returns the line numbers in the order of the reports and empties the list, which is what
        // keeps TearDown quiet.
        std::lock_guard<std::mutex> hold(g_threadReportsMutex);
        std::vector<int> lines;
        for (const auto& r : g_threadReports) {
            EXPECT_EQ(r.file, "ner-thread");
            lines.push_back(r.line);
        }
        g_threadReports.clear();
        return lines;
    }
};

// A procedure that waits until the test lets it go, then returns its code.
struct HeldProc {
    // A latch opens once and cannot be closed again, so each object serves a single run. The
    // object must outlive the thread that waits on it.
    std::latch release{1};
    std::atomic<bool> started{false};
    // Set after the release and before the return, so finding it true after a wait proves that the
    // wait did not end early.
    std::atomic<bool> returning{false};
    // Set before the start and not changed afterwards, so it needs no atomic.
    DWORD code = 0;

    static unsigned Proc(void* p) {
        auto* self = static_cast<HeldProc*>(p);
        self->started = true;
        self->release.wait();
        self->returning = true;
        return self->code;
    }
};

// Turns the pointer's numeric value into the exit code: a null argument gives 0, a pointer made
// from 4 gives 4.
unsigned ReturnArgument(void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

TEST_F(ThreadTest, StartRunsTheProcedureOnANewThreadWithAtLeastOneMegabyteOfStack) {
    // Starts with values no successful run leaves behind, so a step that did not happen shows up
    // in the checks.
    struct Seen {
        void* arg = nullptr;
        DWORD tid = 0;
        size_t stack = 0;
    } seen;
    struct Proc {
        static unsigned Run(void* p) {
            auto* s = static_cast<Seen*>(p);
            s->arg = p;
            s->tid = NerGetCurrentThreadId();
            pthread_attr_t attr;
            // Asks for the attributes the running thread really has. If the query fails, the stack
            // size stays 0 and the check below fails.
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &s->stack);
                pthread_attr_destroy(&attr);
            }
            return 77;
        }
    };
    NerThread t;
    CStringW sErr;
    ASSERT_TRUE(t.Start(&Proc::Run, &seen, THREAD_PRIORITY_NORMAL, sErr));
    EXPECT_TRUE(t.HasValidHandle());
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_NE(t.GetThreadId(), NerGetCurrentThreadId());
    // Also makes the plain fields of the record visible to this thread, so it has to come before
    // they are read.
    ASSERT_TRUE(t.Wait(INFINITE));
    EXPECT_FALSE(t.IsRunning());
    DWORD code = 0;
    ASSERT_TRUE(t.GetExitCode(code));
    EXPECT_EQ(code, 77u);
    EXPECT_EQ(seen.arg, &seen);
    EXPECT_EQ(seen.tid, t.GetThreadId());
    EXPECT_GE(seen.stack, kNerThreadMinStackBytes);
    // Closing resets both handle and id, and the exit code is therefore fetched before it.
    EXPECT_TRUE(t.CloseThreadHandle());
    EXPECT_EQ(t.GetHandle(), nullptr);
    EXPECT_EQ(t.GetThreadId(), 0u);
}

// A process whose default thread stack is small still gives its threads the minimum.
TEST_F(ThreadTest, StackIsRaisedToTheMinimumWhenTheProcessDefaultIsSmaller) {
    pthread_attr_t saved;
    // The default is shared by the whole process and has to be put back for the tests that follow.
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t small;
    pthread_attr_init(&small);
    // 256 KiB, well under the one megabyte minimum.
    ASSERT_EQ(pthread_attr_setstacksize(&small, 256 * 1024), 0);
    ASSERT_EQ(pthread_setattr_default_np(&small), 0);
    pthread_attr_destroy(&small);

    struct Proc {
        static unsigned Run(void* p) {
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, static_cast<size_t*>(p));
                pthread_attr_destroy(&attr);
            }
            return 0;
        }
    };
    size_t stack = 0;
    NerThread t;
    CStringW sErr;
    // Kept in a variable instead of being asserted at once: a failed assertion leaves the test and
    // would skip the restoring below. Waiting is harmless even after a failed start, since an
    // object without a thread returns at once.
    bool started = t.Start(&Proc::Run, &stack, THREAD_PRIORITY_NORMAL, sErr);
    t.Wait(INFINITE);
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
    ASSERT_TRUE(started);
    EXPECT_GE(stack, kNerThreadMinStackBytes);
}

TEST_F(ThreadTest, ObjectNeverStartedWaitsAndClosesAtOnce) {
    NerThread t;
    EXPECT_FALSE(t.HasValidHandle());
    EXPECT_FALSE(t.IsRunning());
    EXPECT_TRUE(t.Wait(0));
    EXPECT_TRUE(t.Wait(INFINITE));
    EXPECT_TRUE(t.WaitPumpingMessages());
    // An arbitrary marker that shows the failed query leaves its output untouched.
    DWORD code = 12345;
    EXPECT_FALSE(t.GetExitCode(code));
    EXPECT_EQ(code, 12345u);
    EXPECT_TRUE(t.CloseThreadHandle());
    EXPECT_EQ(t.GetThreadNumber(), 0u);
    // A null handle and the invalid handle value are both accepted and answered with 0, nothing
    // cancelled.
    EXPECT_EQ(NerCancelSynchronousIo(t.GetHandle()), 0);
    EXPECT_EQ(NerCancelSynchronousIo(INVALID_HANDLE_VALUE), 0);
}

TEST_F(ThreadTest, WaitTimesOutWhileTheThreadRunsAndSucceedsOnceItEnds) {
    HeldProc held;
    held.code = 3;
    NerThread t;
    CStringW sErr;
    ASSERT_TRUE(t.Start(&HeldProc::Proc, &held, THREAD_PRIORITY_NORMAL, sErr));
    // The procedure is held by its latch, so neither the mere poll nor the wait of 20 ms can
    // succeed.
    EXPECT_FALSE(t.Wait(0));
    EXPECT_FALSE(t.Wait(20));
    EXPECT_TRUE(t.IsRunning());
    DWORD code = 0;
    // The query succeeds for a running thread too and then gives STILL_ACTIVE instead of a result.
    ASSERT_TRUE(t.GetExitCode(code));
    EXPECT_EQ(code, STILL_ACTIVE);
    held.release.count_down();
    EXPECT_TRUE(t.Wait(INFINITE));
    EXPECT_TRUE(held.returning);
    EXPECT_FALSE(t.IsRunning());
    ASSERT_TRUE(t.GetExitCode(code));
    EXPECT_EQ(code, 3u);
    // The handle stays until it is closed, and an ended thread is still signalled.
    EXPECT_TRUE(t.Wait(0));
}

// A POSIX thread may be joined only once, so the waiters have to share one join. Some may begin
// waiting only after the thread has ended, and they must succeed as well.
TEST_F(ThreadTest, SeveralThreadsWaitingForOneAllReturnAndItIsJoinedOnce) {
    HeldProc held;
    held.code = 5;
    NerThread t;
    CStringW sErr;
    ASSERT_TRUE(t.Start(&HeldProc::Proc, &held, THREAD_PRIORITY_NORMAL, sErr));
    std::atomic<int> ok{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (t.Wait(INFINITE))
                ++ok;
        });
    held.release.count_down();
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(ok.load(), 4);
    // The exit code has to survive the four waits and stay readable until the handle is closed.
    DWORD code = 0;
    ASSERT_TRUE(t.GetExitCode(code));
    EXPECT_EQ(code, 5u);
    EXPECT_TRUE(t.CloseThreadHandle());
}

TEST_F(ThreadTest, WaitPumpingMessagesReturnsOnlyAfterTheThreadEnded) {
    HeldProc held;
    NerThread t;
    CStringW sErr;
    ASSERT_TRUE(t.Start(&HeldProc::Proc, &held, THREAD_PRIORITY_NORMAL, sErr));
    // Released from elsewhere after the wait has gone through several of its slices.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        held.release.count_down();
    });
    EXPECT_TRUE(t.WaitPumpingMessages());
    // Set just before the procedure returns; false here would mean that the wait gave up before
    // the release.
    EXPECT_TRUE(held.returning);
    EXPECT_FALSE(t.IsRunning());
    // A std::thread destroyed while still joinable terminates the process.
    releaser.join();
}

TEST_F(ThreadTest, WaitingOnItselfReturnsAtOnce) {
    // The object carries its own thread, so the procedure can call the waiting methods on the very
    // thread it runs on.
    struct Self {
        NerThread thread;
        bool waitInfinite = false, waitZero = false, pumping = false;
        static unsigned Run(void* p) {
            auto* s = static_cast<Self*>(p);
            s->waitInfinite = s->thread.Wait(INFINITE);
            s->waitZero = s->thread.Wait(0);
            s->pumping = s->thread.WaitPumpingMessages();
            return 0;
        }
    } self;
    CStringW sErr;
    ASSERT_TRUE(self.thread.Start(&Self::Run, &self, THREAD_PRIORITY_NORMAL, sErr));
    // A wait on itself that blocked would never let the thread end.
    ASSERT_TRUE(self.thread.Wait(30000));
    EXPECT_TRUE(self.waitInfinite);
    EXPECT_TRUE(self.waitZero);
    EXPECT_TRUE(self.pumping);
}

TEST_F(ThreadTest, StartingARunningThreadIsRefusedAndLeavesItAlone) {
    HeldProc held;
    held.code = 9;
    NerThread t;
    CStringW sErr;
    ASSERT_TRUE(t.Start(&HeldProc::Proc, &held, THREAD_PRIORITY_NORMAL, sErr));
    // Taken before the second start, to show that the refusal changes none of the three.
    HANDLE h = t.GetHandle();
    DWORD tid = t.GetThreadId();
    DWORD number = t.GetThreadNumber();

    bool ranSecond = false;
    struct Second {
        static unsigned Run(void* p) {
            *static_cast<bool*>(p) = true;
            return 0;
        }
    };
    EXPECT_FALSE(t.Start(&Second::Run, &ranSecond, THREAD_PRIORITY_NORMAL, sErr));
    EXPECT_EQ(Text(sErr), u"thread has started already");
    // Taking the report is part of the check; left in the list it would fail the test in TearDown.
    EXPECT_EQ(TakeReportedLines(), std::vector<int>{41});
    EXPECT_EQ(t.GetHandle(), h);
    EXPECT_EQ(t.GetThreadId(), tid);
    EXPECT_EQ(t.GetThreadNumber(), number);
    EXPECT_TRUE(t.IsRunning());

    held.release.count_down();
    ASSERT_TRUE(t.Wait(INFINITE));
    DWORD code = 0;
    ASSERT_TRUE(t.GetExitCode(code));
    EXPECT_EQ(code, 9u);
    // Read after the thread has ended, when a wrongly started second procedure would most likely
    // have shown itself.
    EXPECT_FALSE(ranSecond);
}

// Ended threads may be started again; 259 as a result must not make the thread look alive.
TEST_F(ThreadTest, StartingAnEndedThreadClosesTheOldHandleAndGivesANewNumber) {
    // STILL_ACTIVE is the difficult value: a thread that returns it looks alive to code which
    // judges by the exit code alone.
    for (DWORD firstCode : {0u, STILL_ACTIVE}) {
        NerThread t;
        CStringW sErr;
        ASSERT_TRUE(t.Start(&ReturnArgument, reinterpret_cast<void*>(uintptr_t{firstCode}),
                            THREAD_PRIORITY_NORMAL, sErr));
        ASSERT_TRUE(t.Wait(INFINITE));
        EXPECT_FALSE(t.IsRunning()) << firstCode;
        DWORD firstNumber = t.GetThreadNumber();

        // Started without closing the old handle first. This succeeds but is reported once, and
        // the result 4 read below must come from the new thread.
        ASSERT_TRUE(
            t.Start(&ReturnArgument, reinterpret_cast<void*>(uintptr_t{4}), THREAD_PRIORITY_NORMAL, sErr))
            << firstCode;
        EXPECT_EQ(TakeReportedLines(), std::vector<int>{47});
        EXPECT_EQ(t.GetThreadNumber(), firstNumber + 1);
        ASSERT_TRUE(t.Wait(INFINITE));
        DWORD code = 0;
        ASSERT_TRUE(t.GetExitCode(code));
        EXPECT_EQ(code, 4u);
    }
}

TEST_F(ThreadTest, NullProcedureIsReportedAndFails) {
    NerThread t;
    CStringW sErr;
    EXPECT_FALSE(t.Start(nullptr, nullptr, THREAD_PRIORITY_NORMAL, sErr));
    EXPECT_EQ(Text(sErr), u"cannot create thread");
    {
        // The block ends the lock before TakeReportedLines takes the same mutex, which a thread
        // must not lock twice.
        std::lock_guard<std::mutex> hold(g_threadReportsMutex);
        ASSERT_EQ(g_threadReports.size(), 1u);
        EXPECT_EQ(g_threadReports[0].line, 51);
        EXPECT_EQ(g_threadReports[0].expr, u"pThreadProc");
    }
    // The lines were checked above, so this call only empties the list for TearDown.
    TakeReportedLines();
    EXPECT_FALSE(t.HasValidHandle());
    EXPECT_EQ(t.GetThreadNumber(), 0u);
}

// The counter is shared by all objects. The difference of exactly one holds because nothing else
// starts a NerThread between the two calls.
TEST_F(ThreadTest, ThreadNumbersFollowEachOtherAcrossObjects) {
    NerThread a, b;
    CStringW sErr;
    ASSERT_TRUE(a.Start(&ReturnArgument, nullptr, THREAD_PRIORITY_NORMAL, sErr));
    ASSERT_TRUE(b.Start(&ReturnArgument, nullptr, THREAD_PRIORITY_NORMAL, sErr));
    EXPECT_GE(a.GetThreadNumber(), 1u);
    EXPECT_EQ(b.GetThreadNumber(), a.GetThreadNumber() + 1);
    a.Wait(INFINITE);
    b.Wait(INFINITE);
}

// The priority is in place before the procedure's first instruction, because the thread waits
// behind the gate until Start has set it.
TEST_F(ThreadTest, PriorityIsSetBeforeTheProcedureRuns) {
    struct Case {
        int priority;
        int niceOffset;
    };
    // The offsets are added to the nice value of the process. 39 is the distance between the ends
    // of the range, -20 and 19, so idle and time critical reach an end from any starting point.
    const Case cases[] = {{THREAD_PRIORITY_IDLE, 39},          {THREAD_PRIORITY_LOWEST, 10},
                          {THREAD_PRIORITY_BELOW_NORMAL, 5},   {THREAD_PRIORITY_NORMAL, 0},
                          {THREAD_PRIORITY_ABOVE_NORMAL, -5},  {THREAD_PRIORITY_HIGHEST, -10},
                          {THREAD_PRIORITY_TIME_CRITICAL, -39}};
    const int base = ProcessNice();
    const bool mayRaise = MayRaisePriority();
    struct Proc {
        // An exit code is unsigned, so 100 is added to keep negative nice values out of trouble:
        // -10 travels as 90 and is turned back below.
        static unsigned Run(void*) { return static_cast<unsigned>(NiceOfCallingThread() + 100); }
    };
    for (const Case& c : cases) {
        NerThread t;
        CStringW sErr;
        ASSERT_TRUE(t.Start(&Proc::Run, nullptr, c.priority, sErr)) << c.priority;
        ASSERT_TRUE(t.Wait(INFINITE));
        DWORD code = 0;
        ASSERT_TRUE(t.GetExitCode(code));
        // With a base of 5, above normal gives 0 and lowest gives 15; idle would be 44 and is cut
        // to 19. Without the right to raise, a target below the base leaves the thread at the
        // base, so 5 is expected instead of 0.
        int expected = std::clamp(base + c.niceOffset, -20, 19);
        if (expected < base && !mayRaise)
            expected = base;
        EXPECT_EQ(static_cast<int>(code) - 100, expected) << "priority " << c.priority;
    }
}

TEST_F(ThreadTest, UnknownPriorityFailsWithoutRunningTheProcedure) {
    // None of these is among the seven levels of the test above.
    for (int priority : {7, -7, 0x10000}) {
        NerThread t;
        CStringW sErr;
        bool ran = false;
        struct Proc {
            static unsigned Run(void* p) {
                *static_cast<bool*>(p) = true;
                return 0;
            }
        };
        EXPECT_FALSE(t.Start(&Proc::Run, &ran, priority, sErr));
        EXPECT_EQ(Text(sErr), u"cannot set thread priority");
        // May be read without a wait, because the failed start has already finished the thread.
        EXPECT_FALSE(ran) << priority;
        // The unrun thread has been ended and closed, so the object starts again.
        EXPECT_FALSE(t.HasValidHandle());
        EXPECT_EQ(t.GetThreadNumber(), 0u);
        // The same object and procedure now run, which shows that only the priority was refused.
        ASSERT_TRUE(t.Start(&Proc::Run, &ran, THREAD_PRIORITY_NORMAL, sErr));
        ASSERT_TRUE(t.Wait(INFINITE));
        EXPECT_TRUE(ran);
    }
}

TEST_F(ThreadTest, CrashGuardNestsPerThread) {
    EXPECT_FALSE(NerIsThreadCrashGuarded());
    // Each nested entry has its own record, and they are left in reverse order.
    NerThreadCrashGuardRecord outer, inner;
    NerThreadCrashGuardEnter(outer, false);
    NerThreadCrashGuardEnter(inner, false);
    // Starts as true, so the check fails if the other thread did not store its answer.
    bool otherThreadGuarded = true;
    std::thread([&] { otherThreadGuarded = NerIsThreadCrashGuarded(); }).join();
    EXPECT_FALSE(otherThreadGuarded);
    NerThreadCrashGuardLeave(inner);
    // Leaving the inner guard must not lift the outer one.
    EXPECT_TRUE(NerIsThreadCrashGuarded());
    NerThreadCrashGuardLeave(outer);
    EXPECT_FALSE(NerIsThreadCrashGuarded());
    // An unpaired leave keeps the count at zero rather than below it.
    NerThreadCrashGuardLeave(outer);
    NerThreadCrashGuardEnter(outer, false);
    EXPECT_TRUE(NerIsThreadCrashGuarded());
    NerThreadCrashGuardLeave(outer);
    EXPECT_FALSE(NerIsThreadCrashGuarded());
    NerDisableCallbackExceptionFilter();
}

TEST_F(ThreadTest, CancelSynchronousIoInterruptsABlockingRead) {
    // Nothing is written to the pipe, so the read blocks until a signal or the fallback below ends
    // it.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    struct Reader {
        int fd;
        std::atomic<int> result{0};
        std::atomic<int> err{0};
        static unsigned Run(void* p) {
            auto* r = static_cast<Reader*>(p);
            char c;
            ssize_t n = ::read(r->fd, &c, 1);
            // Saved right after the read, on the reading thread, since errno belongs to the thread
            // and later calls may change it.
            r->err = errno;
            r->result = static_cast<int>(n);
            return 0;
        }
    } reader{fds[0]};
    NerThread t;
    CStringW sErr;
    ASSERT_TRUE(t.Start(&Reader::Run, &reader, THREAD_PRIORITY_NORMAL, sErr));
    // A signal that arrives before the thread is inside read() interrupts nothing, so the
    // cancel is repeated until the thread ends; a write unblocks it if cancelling never works.
    bool ended = false;
    // At most 3000 rounds of 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && !ended; ++i) {
        EXPECT_NE(NerCancelSynchronousIo(t.GetHandle()), 0);
        ended = t.Wait(10);
    }
    if (!ended) {
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        t.Wait(INFINITE);
    }
    EXPECT_TRUE(ended);
    // The read has to fail with EINTR; a read that the system restarted after the signal would go
    // on blocking.
    EXPECT_EQ(reader.result, -1);
    EXPECT_EQ(reader.err, EINTR);
    // An ended thread has nothing to cancel.
    EXPECT_EQ(NerCancelSynchronousIo(t.GetHandle()), 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

// The signal must never end or disturb a thread that is not blocked.
TEST_F(ThreadTest, CancelSynchronousIoLeavesARunningThreadUnharmed) {
    struct Spinner {
        std::atomic<bool> stop{false};
        static unsigned Run(void* p) {
            auto* s = static_cast<Spinner*>(p);
            // Counting without any blocking call keeps the thread in its own code, where the
            // signal has nothing to interrupt.
            unsigned spins = 0;
            while (!s->stop)
                ++spins;
            return 42;
        }
    } spinner;
    NerThread t;
    CStringW sErr;
    ASSERT_TRUE(t.Start(&Spinner::Run, &spinner, THREAD_PRIORITY_NORMAL, sErr));
    // The nonzero result is expected although no read was pending, so it does not prove that
    // something was interrupted.
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(NerCancelSynchronousIo(t.GetHandle()), 0);
    EXPECT_TRUE(t.IsRunning());
    spinner.stop = true;
    ASSERT_TRUE(t.Wait(INFINITE));
    DWORD code = 0;
    ASSERT_TRUE(t.GetExitCode(code));
    EXPECT_EQ(code, 42u);
}

// Worker classes for the template. Their observations live outside the objects, so that they
// may be read after a self-deleting object is gone.
struct WorkerLog {
    std::atomic<bool> bodyStarted{false};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> guarded{false};
    std::atomic<bool> bodyReturned{false};
    std::atomic<DWORD> bodyThread{0};
    // Set last thing by the destructor: a promise could still be inside set_value when the
    // test reads it and ends.
    std::atomic<bool> destroyed{false};
    // Stored before destroyed is set, so a test that has seen the flag may read it.
    std::atomic<DWORD> destroyedOn{0};
};

// The template is given the derived class itself and runs its ThreadBody on the new thread.
class CLoopWorker : public NerThreadImpl<CLoopWorker> {
public:
    // A result of 0 makes the body loop until it is stopped; any other value makes it return at
    // once with that value.
    explicit CLoopWorker(WorkerLog& log, DWORD result = 0) : m_log(log), m_nResult(result) {}
    // Has to wait here and not in a base destructor: by then the members the body still uses would
    // be gone.
    ~CLoopWorker() override { StopAndWait(); }

    DWORD ThreadBody() {
        m_log.bodyThread = NerGetCurrentThreadId();
        m_log.guarded = NerIsThreadCrashGuarded();
        // Set after the thread id and the guard state, so a test that has waited for it can read
        // both.
        m_log.bodyStarted = true;
        while (m_nResult == 0 && !m_bStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Tells a body that was stopped from one that ended by itself.
        m_log.sawStop = m_bStop.load();
        m_log.bodyReturned = true;
        return m_nResult;
    }

private:
    WorkerLog& m_log;
    DWORD m_nResult;
};

class CSelfDeletingWorker : public NerThreadImpl<CSelfDeletingWorker> {
public:
    // Deletion is chosen before the start, so the object must come from new and nobody else may
    // delete it.
    explicit CSelfDeletingWorker(WorkerLog& log) : m_log(log) { m_bDeleteOnExit = true; }
    ~CSelfDeletingWorker() override {
        m_log.destroyedOn = NerGetCurrentThreadId();
        m_log.destroyed = true;
    }

    DWORD ThreadBody() {
        m_log.bodyThread = NerGetCurrentThreadId();
        m_log.guarded = NerIsThreadCrashGuarded();
        return 0;
    }

private:
    WorkerLog& m_log;
};

// Gives up after roughly 30 seconds without saying so, which is why callers check the flag
// themselves afterwards.
void WaitUntil(const std::atomic<bool>& flag) {
    for (int i = 0; i < 30000 && !flag; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(ThreadTest, ImplStopAndWaitStopsTheBodyAndClosesTheHandle) {
    WorkerLog log;
    // Declared after the log it refers to and so destroyed before it.
    CLoopWorker w(log);
    DWORD eErr = 0;
    CStringW sErr;
    w.m_bStop = true; // Start clears it.
    ASSERT_TRUE(w.Start(eErr, sErr));
    // Without this wait the thread id and guard state below might be read before the body has
    // stored them.
    WaitUntil(log.bodyStarted);
    ASSERT_TRUE(log.bodyStarted);
    EXPECT_TRUE(w.IsRunning());
    EXPECT_TRUE(log.guarded);
    EXPECT_EQ(log.bodyThread, w.GetThreadId());
    EXPECT_FALSE(NerIsThreadCrashGuarded());

    w.StopAndWait();
    EXPECT_TRUE(log.bodyReturned);
    EXPECT_TRUE(log.sawStop);
    // StopAndWait closes the handle too, unlike a plain Wait.
    EXPECT_EQ(w.GetHandle(), nullptr);
    EXPECT_EQ(w.GetThreadId(), 0u);
}

TEST_F(ThreadTest, ImplBodyResultIsTheExitCodeAndStopAfterTheEndReturnsAtOnce) {
    WorkerLog log;
    CLoopWorker w(log, 5);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(w.Start(eErr, sErr));
    ASSERT_TRUE(w.Wait(INFINITE));
    DWORD code = 0;
    ASSERT_TRUE(w.GetExitCode(code));
    EXPECT_EQ(code, 5u);
    // The body returned 5 by itself before anyone asked it to stop.
    EXPECT_FALSE(log.sawStop);
    w.StopAndWait();
    EXPECT_EQ(w.GetHandle(), nullptr);
    // Never started again: stopping an idle object does nothing.
    w.StopAndWait();
    EXPECT_EQ(w.GetHandle(), nullptr);
}

TEST_F(ThreadTest, ImplStartWhileRunningFailsWithCodeSix) {
    WorkerLog log;
    CLoopWorker w(log);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(w.Start(eErr, sErr));
    EXPECT_FALSE(w.Start(eErr, sErr));
    // The template adds a numeric code to the text that NerThread gives for the same refusal.
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(Text(sErr), u"thread has started already");
    EXPECT_EQ(TakeReportedLines(), std::vector<int>{41});
    // The refused start must leave the first body running and still stoppable.
    w.StopAndWait();
    EXPECT_TRUE(log.sawStop);
}

TEST_F(ThreadTest, ImplDestroyingARunningOwnedObjectWaitsForIt) {
    WorkerLog log;
    auto* w = new CLoopWorker(log);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(w->Start(eErr, sErr));
    WaitUntil(log.bodyStarted);
    // Deleting through the base type works because the destructor is virtual, and it reaches the
    // wait in ~CLoopWorker.
    NerThread* base = w;
    delete base;
    EXPECT_TRUE(log.bodyReturned);
    EXPECT_TRUE(log.sawStop);
}

TEST_F(ThreadTest, ImplSelfDeletingObjectDeletesItselfOnItsOwnThread) {
    WorkerLog log;
    // Never deleted here, since the object does that at the end of its thread.
    auto* w = new CSelfDeletingWorker(log);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(w->Start(eErr, sErr));
    // Not touched after the start: the object may already be gone. A destructor whose wait
    // blocked on its own thread would never get here.
    WaitUntil(log.destroyed);
    ASSERT_TRUE(log.destroyed);
    DWORD tid = log.destroyedOn;
    // Proves that the deletion ran on the worker's thread and not on the one that started it.
    EXPECT_EQ(tid, log.bodyThread);
    EXPECT_NE(tid, NerGetCurrentThreadId());
    EXPECT_TRUE(log.guarded);
}

// Exit codes of the death tests' children: 0 is success, the others name what went wrong.
enum ChildResult {
    kChildOk = 0,
    kChildStartFailed,
    kChildWrongNumber,
    kChildSetupFailed,
    kChildPriorityChanged,
    kChildLogCount
};

int FirstNumbersChild() {
    NerThread a;
    NerThread b;
    CStringW sErr;
    int result = kChildOk;
    // The second thread is not started when the first fails. Both waits below are still valid
    // then, and they ensure that no thread is running when the process exits.
    if (!a.Start(&ReturnArgument, nullptr, THREAD_PRIORITY_NORMAL, sErr) ||
        !b.Start(&ReturnArgument, nullptr, THREAD_PRIORITY_NORMAL, sErr))
        result = kChildStartFailed;
    else if (a.GetThreadNumber() != 1 || b.GetThreadNumber() != 2)
        result = kChildWrongNumber;
    a.Wait(INFINITE);
    b.Wait(INFINITE);
    return result;
}

// A child process of its own, so that no earlier test has started a thread.
TEST(ThreadDeathTest, FirstThreadOfAProcessGetsNumberOne) {
    // This style runs the test program anew for the child, so the thread counter starts from zero
    // instead of being inherited through a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(FirstNumbersChild()), ::testing::ExitedWithCode(kChildOk), "");
}

// Takes away this thread's right to raise priorities (the capability, and the resource limit
// that lets unprivileged processes do it).
bool DropPriorityRaising() {
    // Soft and hard limit both become 0, which permits no nice value below the ordinary ones.
    rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NICE, &none) != 0)
        return false;
    // Process id 0 means the calling thread; threads it creates later inherit the reduced set.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // The current sets are read first, so that writing them back changes this one capability and
    // no other.
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    if (::syscall(SYS_capset, &header, data) != 0)
        return false;
    // Confirmed by an actual attempt, on a new thread as in the test itself.
    return !MayRaisePriority();
}

// A file that cannot be opened counts as empty and gives 0.
int CountInFile(const std::string& path, const std::string& needle) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

int RaiseRefusedChild() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/kr-thread-test-XXXXXX";
    if (!::mkdtemp(folder) || !DropPriorityRaising())
        return kChildSetupFailed;
    // The log is directed into the private folder before any thread starts, so the refusal is
    // written where it can be counted.
    CNerLog& log = NerMainLog();
    log.SetFolder(CStringW(folder));
    log.SetFileName(CStringW(u"thread.log"));
    struct Proc {
        static unsigned Run(void*) { return static_cast<unsigned>(NiceOfCallingThread() + 100); }
    };
    const int base = ProcessNice();
    int result = kChildOk;
    // Both levels ask for more than the process may have, yet only one log line is expected for
    // the two.
    for (int priority : {THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_TIME_CRITICAL}) {
        NerThread t;
        CStringW sErr;
        // A refused raise is no error: the start succeeds and the thread keeps the nice value of
        // the process.
        if (!t.Start(&Proc::Run, nullptr, priority, sErr)) {
            result = kChildStartFailed;
            break;
        }
        t.Wait(INFINITE);
        DWORD code = 0;
        t.GetExitCode(code);
        if (static_cast<int>(code) - 100 != base)
            result = kChildPriorityChanged;
    }
    // Closed before it is read, so that the written lines are in the file.
    log.CloseFile(false);
    std::string path = std::string(folder) + "/thread.log";
    // Counted only when all went well so far, which keeps the first failure as the exit code.
    if (result == kChildOk && CountInFile(path, "may not raise thread") != 1)
        result = kChildLogCount;
    ::unlink(path.c_str());
    ::rmdir(folder);
    return result;
}

TEST(ThreadDeathTest, PriorityTheProcessMayNotRaiseIsKeptAndLoggedOnce) {
    // The fresh process keeps the lost right and the once-only message away from the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(RaiseRefusedChild()), ::testing::ExitedWithCode(kChildOk), "");
}

} // namespace
