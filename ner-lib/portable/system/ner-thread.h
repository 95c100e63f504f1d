// Threads of the system: the thread object every worker runs on, the template that gives a
// worker class a stop flag and its own thread procedure, the per-thread crash guard, the
// cancellation of a thread's blocking call, and the kernel's thread and process ids.
//
//   - NerThread wraps one pthread. Start creates it behind a gate (it runs nothing until the
//     gate opens), sets its priority, then opens the gate, so a thread never runs its first
//     instruction at the wrong priority. The owner may test it, wait for it and close it; the
//     destructor closes without waiting, so owners wait first.
//   - NerThreadImpl<T> is the base of a worker class T (CRTP). T supplies DWORD ThreadBody(),
//     which runs on the new thread and should return soon after m_bStop is set. An object is
//     either owned (the owner calls StopAndWait or deletes it, which waits) or self-deleting
//     (m_bDeleteOnExit set before Start; the thread deletes it after the body returns and
//     nobody may touch it after Start).
//
// Threads: a NerThread object belongs to its owner thread; only that thread calls its members
// (the worker itself may call Wait, WaitPumpingMessages and the destructor on its own object:
// waiting for oneself returns at once). The stop and delete-on-exit flags are atomic, because
// the owner writes them and the worker reads them without a lock. The crash guard's count is
// per thread. The id functions and NerCancelSynchronousIo are safe from any thread.
//
// A worker class whose members the body uses must stop its thread (StopAndWait) in its own
// destructor or before it: the base destructor's wait comes after T's members are destroyed.
#pragma once

#include <atomic>
#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// Windows thread priorities, the values the callers of NerThread::Start pass.
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// The exit code a thread reads as while it runs.
constexpr DWORD STILL_ACTIVE = 259;

// The stack every thread of the system gets at the least. A failure report builds its trace
// line on the reporting thread's stack, about 125 KB, and any thread may report; 1 MB leaves
// room for the caller's own frames below it.
constexpr size_t kNerThreadMinStackBytes = 1024 * 1024;

// The C run-time thread-procedure form: one pointer argument, an unsigned exit code.
using NerThreadProc = unsigned (*)(void* pArg);

class NerThread {
public:
    NerThread() = default;
    virtual ~NerThread();
    NerThread(const NerThread&) = delete;
    NerThread& operator=(const NerThread&) = delete;

    // Starts pThreadProc(pArg) on a new thread with a Windows priority (0 keeps the priority
    // the new thread inherits from the caller). Refused while an earlier thread of this object
    // still runs; an ended one is closed first. A priority the process may not raise is kept
    // as it is and logged once per process; that is no failure. Texts: "thread has started
    // already", "cannot create thread", "cannot set thread priority" (an unknown priority
    // value; the new thread is then ended unrun and the object is idle again).
    bool Start(NerThreadProc pThreadProc, void* pArg, int nPriority, CStringW& sErr);

    // The handle is valid and the thread has not ended.
    bool IsRunning() const;

    // True when there is no valid handle, when called on the thread itself, or when the
    // thread ended within the time (INFINITE: no limit); false on time-out or failure.
    bool Wait(DWORD dwMilliseconds);

    // Waits without limit for the thread to end, for UI threads. There are no window messages
    // on this platform yet: the wait goes in slices of 10 ms, and between slices is where the
    // caller's pending messages will be dispatched once windows exist. Same results as Wait.
    bool WaitPumpingMessages();

    // Closes a valid handle (a failure is reported and ignored), then the handle is null and
    // the thread id 0. A thread that still runs goes on without its handle. Always true.
    bool CloseThreadHandle();

    // The exit code of the thread of the handle: STILL_ACTIVE while it runs, then the result
    // of its procedure. False when there is no valid handle.
    bool GetExitCode(DWORD& dwExitCode) const;

    HANDLE GetHandle() const { return m_hThread; }
    bool HasValidHandle() const { return m_hThread != nullptr && m_hThread != INVALID_HANDLE_VALUE; }
    // The kernel's id of the thread; 0 before the first start and after CloseThreadHandle.
    DWORD GetThreadId() const { return m_dwThreadId; }
    // 1 for the first thread the process started, then 2, 3 ...; 0 before the first start.
    DWORD GetThreadNumber() const { return m_nThreadNumber; }

private:
    // Wait for at most dwMilliseconds; 1 ended, 0 time-out, -1 failure.
    int WaitForEnd(DWORD dwMilliseconds);

    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;
    DWORD m_nThreadNumber = 0;
};

// The pairing record of the crash guard; it only lives on the caller's stack.
struct NerThreadCrashGuardRecord {
    int32_t nDepthAtEnter = 0;
};

// The per-thread crash guard every thread procedure enters first and leaves last. It keeps
// the thread's nesting count, which the crash handlers read; with the install flag it installs
// them for the whole process (ner-crash.h), and every guarded thread gets its alternate signal
// stack once they are installed.
void NerThreadCrashGuardEnter(NerThreadCrashGuardRecord& record, bool bInstallHandlers);
void NerThreadCrashGuardLeave(NerThreadCrashGuardRecord& record);
// The calling thread is inside at least one crash guard.
bool NerIsThreadCrashGuarded();

// Lets exceptions raised in window callbacks reach the crash handling. No such filter exists
// on this platform: it does nothing.
void NerDisableCallbackExceptionFilter();

// Makes a blocking system call of the thread return early: the thread is sent a signal whose
// handler does nothing and does not restart calls, so the call fails with EINTR. A call the
// thread has not reached yet is not affected; callers that must be sure repeat it. Nonzero
// when the signal was sent; 0 for a handle that is not valid or a thread that has ended.
BOOL NerCancelSynchronousIo(HANDLE hThread);

// The operating system's id of the calling thread (the kernel's tid) and of the process.
DWORD NerGetCurrentThreadId();
DWORD NerGetCurrentProcessId();

// The base of a worker class T, which derives from NerThreadImpl<T> and supplies
// DWORD ThreadBody(). The thread procedure enters the crash guard, runs the body, deletes the
// object when m_bDeleteOnExit is set and leaves the guard; the body's result is the thread's
// exit code. (There is no COM on this platform to initialise for the thread.)
template <class T>
class NerThreadImpl : public NerThread {
public:
    NerThreadImpl() = default;

    // Sets the stop flag and waits for the thread to end; on the thread itself (a
    // self-deleting object) the wait returns at once.
    ~NerThreadImpl() override {
        m_bStop = true;
        if (GetHandle() != nullptr) {
            Wait(INFINITE);
            CloseThreadHandle();
        }
    }

    // Clears the stop flag and starts the class's thread procedure on this object at normal
    // priority; on failure eErr is 6 and sErr the text of NerThread::Start.
    virtual bool Start(DWORD& eErr, CStringW& sErr) {
        m_bStop = false;
        if (!NerThread::Start(&NerThreadImpl::ThreadProc, this, THREAD_PRIORITY_NORMAL, sErr)) {
            eErr = 6;
            return false;
        }
        return true;
    }

    // Sets the stop flag; when there is a thread, waits for it without limit and closes it.
    virtual void StopAndWait() {
        m_bStop = true;
        if (GetHandle() != nullptr) {
            Wait(INFINITE);
            CloseThreadHandle();
        }
    }

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDeleteOnExit{false};

protected:
    static unsigned ThreadProc(void* pArg) {
        auto* self = static_cast<NerThreadImpl*>(pArg);
        NerThreadCrashGuardRecord guard;
        NerThreadCrashGuardEnter(guard, false);
        DWORD result = static_cast<T*>(self)->ThreadBody();
        // Once deleted, the object is not touched again.
        if (self->m_bDeleteOnExit.load())
            delete self;
        NerThreadCrashGuardLeave(guard);
        return result;
    }
};

} // namespace NER

using NER::NerCancelSynchronousIo;
using NER::NerDisableCallbackExceptionFilter;
using NER::NerGetCurrentProcessId;
using NER::NerGetCurrentThreadId;
using NER::NerIsThreadCrashGuarded;
using NER::NerThread;
using NER::NerThreadCrashGuardEnter;
using NER::NerThreadCrashGuardLeave;
using NER::NerThreadCrashGuardRecord;
using NER::NerThreadImpl;
using NER::NerThreadProc;
