#include "portable/system/ner-thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "portable/base/ner-base.h"
#include "portable/system/ner-crash.h"
#include "portable/system/ner-log.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER {

namespace {

enum class Gate { Closed, Open, Cancelled };

// What a thread handle points at. The owner's handle and the running thread each hold one
// reference, so either may let go first: a closed handle leaves a running thread its block to
// record its end in, and an ended thread leaves the owner the exit code.
struct ThreadBlock {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<int> refs{2};
    pthread_t thread{};
    NerThreadProc proc = nullptr;
    void* arg = nullptr;
    // Under mu: the new thread publishes its id, then waits at the gate.
    DWORD tid = 0;
    bool published = false;
    Gate gate = Gate::Closed;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    // Under joinMu: the thread was joined or detached. Several threads may wait for one thread
    // (a runner's loop and its service handler); only one of them may join it.
    std::mutex joinMu;
    bool released = false;
};

// The exit code of a thread that was ended at the gate without running its procedure.
constexpr DWORD kExitCodeNeverRan = 1223; // ERROR_CANCELLED

std::atomic<DWORD> g_nThreadsStarted{0};
std::atomic<bool> g_bPriorityRefusalLogged{false};

thread_local int32_t t_nCrashGuardDepth = 0;

ThreadBlock* BlockOf(HANDLE h) {
    return static_cast<ThreadBlock*>(h);
}

void ReleaseBlock(ThreadBlock* b) {
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete b;
}

void* ThreadTrampoline(void* p) {
    ThreadBlock* b = static_cast<ThreadBlock*>(p);
    bool run;
    {
        std::unique_lock<std::mutex> lk(b->mu);
        b->tid = NerGetCurrentThreadId();
        b->published = true;
        b->cv.notify_all();
        b->cv.wait(lk, [b] { return b->gate != Gate::Closed; });
        run = b->gate == Gate::Open;
    }
    DWORD code = run ? b->proc(b->arg) : kExitCodeNeverRan;
    {
        std::lock_guard<std::mutex> lk(b->mu);
        b->exitCode = code;
        b->ended = true;
        b->cv.notify_all();
    }
    ReleaseBlock(b);
    return nullptr;
}

void OpenGate(ThreadBlock* b, Gate how) {
    std::lock_guard<std::mutex> lk(b->mu);
    b->gate = how;
    b->cv.notify_all();
}

// Windows priorities as steps of the nice value from the process's own: each level is 5 nice
// steps, the extremes go to the ends of the nice range. False for a value that is no priority.
bool NiceOffsetOf(int priority, int& offset) {
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
        offset = 39;
        return true;
    case THREAD_PRIORITY_LOWEST:
        offset = 10;
        return true;
    case THREAD_PRIORITY_BELOW_NORMAL:
        offset = 5;
        return true;
    case THREAD_PRIORITY_NORMAL:
        offset = 0;
        return true;
    case THREAD_PRIORITY_ABOVE_NORMAL:
        offset = -5;
        return true;
    case THREAD_PRIORITY_HIGHEST:
        offset = -10;
        return true;
    case THREAD_PRIORITY_TIME_CRITICAL:
        offset = -39;
        return true;
    default:
        return false;
    }
}

// Raising a thread above the process needs a privilege most processes lack. That must not stop
// a job from running, so the thread keeps the priority it has, and the log says so once per
// process rather than at every start.
void NoteRaiseRefused(DWORD tid, int priority, int err) {
    if (g_bPriorityRefusalLogged.exchange(true))
        return;
    std::string text = NerSystemErrorText(NerErrnoToWin32(err), err);
    NerMainLog().Printf(u"NerThread::Start: may not raise thread %x to priority %d, it keeps its "
                        u"priority: %S\n",
                        tid, priority, text.c_str());
}

bool ApplyPriority(DWORD tid, int priority) {
    int offset = 0;
    if (!NiceOffsetOf(priority, offset))
        return false;
    // Nice values are per thread on Linux and inherited from the creating thread; "normal" is
    // the process's own, that of its main thread (or of the new thread when that is gone).
    errno = 0;
    int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0) {
        errno = 0;
        base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (base == -1 && errno != 0)
            return false;
    }
    int target = base + offset;
    target = target < -20 ? -20 : target > 19 ? 19 : target;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) == 0)
        return true;
    int err = errno;
    if (err == EACCES || err == EPERM) {
        NoteRaiseRefused(tid, priority, err);
        return true;
    }
    return false;
}

// The signal that interrupts a blocking call. Its handler does nothing; it is installed
// without SA_RESTART, which is the whole point: the interrupted call returns EINTR.
int CancelIoSignal() {
    return SIGRTMIN + 3;
}

void CancelIoHandler(int) {}

void InstallCancelIoHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = CancelIoHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(CancelIoSignal(), &sa, nullptr);
    });
}

} // namespace

NerThread::~NerThread() {
    CloseThreadHandle();
}

bool NerThread::Start(NerThreadProc pThreadProc, void* pArg, int nPriority, CStringW& sErr) {
    if (HasValidHandle()) {
        if (IsRunning()) {
            sErr = u"thread has started already";
            NerAssertReport("ner-thread", 41, 0, u"false", 0);
            return false;
        }
        NerAssertReport("ner-thread", 47, 0, u"false", 0);
        CloseThreadHandle();
    }
    if (!pThreadProc) {
        // A thread without a procedure would crash at its first instruction.
        NerAssertReport("ner-thread", 51, 0, u"pThreadProc", 1);
        sErr = u"cannot create thread";
        return false;
    }

    ThreadBlock* b = new (std::nothrow) ThreadBlock;
    if (!b) {
        sErr = u"cannot create thread";
        return false;
    }
    b->proc = pThreadProc;
    b->arg = pArg;

    // The default stack (from RLIMIT_STACK) is normally larger; it is only ever raised here.
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        size_t stack = 0;
        if (pthread_attr_getstacksize(&attr, &stack) != 0 || stack < kNerThreadMinStackBytes)
            rc = pthread_attr_setstacksize(&attr, kNerThreadMinStackBytes);
        if (rc == 0)
            rc = pthread_create(&b->thread, &attr, ThreadTrampoline, b);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        delete b;
        sErr = u"cannot create thread";
        return false;
    }
    {
        std::unique_lock<std::mutex> lk(b->mu);
        b->cv.wait(lk, [b] { return b->published; });
    }
    m_hThread = b;
    m_dwThreadId = b->tid;

    if (nPriority != THREAD_PRIORITY_NORMAL && !ApplyPriority(b->tid, nPriority)) {
        sErr = u"cannot set thread priority";
        // A thread left waiting at the gate would never run nor end, and would keep the object
        // "running" for good; it is ended unrun so that the object can be started again.
        OpenGate(b, Gate::Cancelled);
        Wait(INFINITE);
        CloseThreadHandle();
        return false;
    }
    // The number is stored before the gate opens: once the thread runs, a self-deleting
    // object may be gone at any moment, so Start must not touch it afterwards. Opening the
    // gate cannot fail, so "cannot resume thread" has no cause on this platform and the number
    // is only ever given to a thread that runs.
    m_nThreadNumber = g_nThreadsStarted.fetch_add(1, std::memory_order_relaxed) + 1;
    OpenGate(b, Gate::Open);
    return true;
}

bool NerThread::IsRunning() const {
    if (!HasValidHandle())
        return false;
    ThreadBlock* b = BlockOf(m_hThread);
    std::lock_guard<std::mutex> lk(b->mu);
    return !b->ended;
}

bool NerThread::GetExitCode(DWORD& dwExitCode) const {
    if (!HasValidHandle())
        return false;
    ThreadBlock* b = BlockOf(m_hThread);
    std::lock_guard<std::mutex> lk(b->mu);
    // Kept apart from the ended flag, so that a procedure returning 259 does not look as if
    // it still ran.
    dwExitCode = b->ended ? b->exitCode : STILL_ACTIVE;
    return true;
}

int NerThread::WaitForEnd(DWORD dwMilliseconds) {
    ThreadBlock* b = BlockOf(m_hThread);
    {
        std::unique_lock<std::mutex> lk(b->mu);
        auto ended = [b] { return b->ended; };
        if (dwMilliseconds == INFINITE)
            b->cv.wait(lk, ended);
        else if (!b->cv.wait_for(lk, std::chrono::milliseconds(dwMilliseconds), ended))
            return 0;
    }
    // The procedure has returned; joining takes only the thread's last steps out of the
    // kernel's hands, so that an ended thread is really gone when the wait returns.
    std::lock_guard<std::mutex> hold(b->joinMu);
    if (!b->released) {
        b->released = true;
        if (pthread_join(b->thread, nullptr) != 0)
            return -1;
    }
    return 1;
}

bool NerThread::Wait(DWORD dwMilliseconds) {
    if (!HasValidHandle())
        return true;
    if (m_dwThreadId == NerGetCurrentThreadId())
        return true;
    return WaitForEnd(dwMilliseconds) == 1;
}

bool NerThread::WaitPumpingMessages() {
    for (;;) {
        // The caller's pending window messages are dispatched here once windows exist.
        if (!HasValidHandle())
            return true;
        if (m_dwThreadId == NerGetCurrentThreadId())
            return true;
        int r = WaitForEnd(10);
        if (r != 0)
            return r == 1;
    }
}

bool NerThread::CloseThreadHandle() {
    if (HasValidHandle()) {
        ThreadBlock* b = BlockOf(m_hThread);
        std::unique_lock<std::mutex> hold(b->joinMu);
        if (!b->released) {
            bool ended;
            {
                std::lock_guard<std::mutex> lk(b->mu);
                ended = b->ended;
            }
            // An ended thread is joined (it is past its procedure, so that is short); a running
            // one, or the thread closing its own handle, goes on detached.
            int rc = ended && !pthread_equal(b->thread, pthread_self()) ? pthread_join(b->thread, nullptr)
                                                                        : pthread_detach(b->thread);
            b->released = true;
            if (rc != 0)
                NerAssertReport("ner-thread", 112, rc, u"bc", 1);
        }
        hold.unlock();
        ReleaseBlock(b);
    }
    m_hThread = nullptr;
    m_dwThreadId = 0;
    return true;
}

void NerThreadCrashGuardEnter(NerThreadCrashGuardRecord& record, bool bInstallHandlers) {
    record.nDepthAtEnter = t_nCrashGuardDepth;
    ++t_nCrashGuardDepth;
    if (bInstallHandlers)
        NerInstallCrashHandlers();
    // The alternate signal stack is what is left to report a stack overflow with.
    NerEnsureCrashSignalStack();
}

void NerThreadCrashGuardLeave(NerThreadCrashGuardRecord& record) {
    // A Leave without its Enter must not leave the count negative: the thread would then
    // count as unguarded inside the next guard it enters.
    (void)record;
    if (t_nCrashGuardDepth > 0)
        --t_nCrashGuardDepth;
}

bool NerIsThreadCrashGuarded() {
    return t_nCrashGuardDepth > 0;
}

void NerDisableCallbackExceptionFilter() {}

BOOL NerCancelSynchronousIo(HANDLE hThread) {
    if (hThread == nullptr || hThread == INVALID_HANDLE_VALUE) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Installed before the first signal is sent: the default action would end the process.
    InstallCancelIoHandler();
    ThreadBlock* b = BlockOf(hThread);
    std::lock_guard<std::mutex> lk(b->mu);
    // While not ended under the lock, the thread has not returned and the id is still its own.
    if (b->ended) {
        NerSetLastError(ERROR_NOT_FOUND);
        return 0;
    }
    int rc = pthread_kill(b->thread, CancelIoSignal());
    if (rc != 0) {
        NerSetLastErrno(rc);
        return 0;
    }
    return 1;
}

DWORD NerGetCurrentThreadId() {
    return NerPlatformThreadId();
}
DWORD NerGetCurrentProcessId() {
    return NerPlatformProcessId();
}

} // namespace NER
