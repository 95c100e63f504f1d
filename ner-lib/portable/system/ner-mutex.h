// The kernel objects of the system library that threads and processes wait on:
//   - CNerEvent: an unnamed event with a label, set and waited on with error texts;
//     NerWaitForAnyEvent waits for the first of up to 64 of them.
//   - CNerMutex: the named mutex the programs of the system share, recursive for its owner
//     thread; a mutex whose holder ended without giving it back is taken as abandoned.
//     CNerMutexLock is the scoped guard over it (the guard template is ner-lock.h's).
//
// Threads: as each class says below. A broken precondition is reported through
// NerAssertReport; nothing here throws.
#pragma once

#include <atomic>

#include "portable/base/ner-base.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "platform/types.h"

namespace NER {

// An unnamed event of this process. Set may come from any thread while others wait: the object
// takes no lock of its own, and Create and Close belong to its owner, with no set or wait going
// on. The label only names the event for the one who reads the code or a report.
class CNerEvent {
public:
    CNerEvent() = default;
    ~CNerEvent() { Close(); }
    CNerEvent(const CNerEvent&) = delete;
    CNerEvent& operator=(const CNerEvent&) = delete;

    // Whether the event exists afterwards; an event held before is closed first.
    bool Create(const CStringW& sLabel, bool bManualReset, bool bInitialState);
    bool Set(DWORD& eErr, CStringW& sErr);
    // Puts a manual-reset event back to unsignalled (an automatic one resets itself).
    bool Reset(DWORD& eErr, CStringW& sErr);
    // True only when the event was signalled within the time; 15 "event timeout" otherwise.
    bool Wait(DWORD dwMilliseconds, DWORD& eErr, CStringW& sErr);
    void Close();

    bool IsCreated() const { return m_hEvent != INVALID_HANDLE_VALUE; }
    HANDLE GetHandle() const { return m_hEvent; }
    const CStringW& GetName() const { return m_sName; }

private:
    CStringW m_sName;
    HANDLE m_hEvent = INVALID_HANDLE_VALUE;
};

// Waits for the first of nCount events (at most 64), in array order: nIndex is the lowest
// signalled one, or -1 when the time (in seconds; INFINITE, or more seconds than a millisecond
// count can hold, waits without limit) ran out, which is no failure.
bool NerWaitForAnyEvent(CNerEvent* const* ppEvents, int nCount, DWORD dwSeconds, int& nIndex, DWORD& eErr,
                        CStringW& sErr);

// The named mutex the programs of the system share ("Global\KrAccounts"), or one of this
// process alone (an empty name). Several threads may share one object: only the owner changes
// the count and the owner field, and the others wait on the kernel's side. Two objects with
// the same name in one process are one kernel mutex: the owner thread gets through the second
// object at once, and each object counts its own levels.
class CNerMutex {
public:
    // Opens or makes the mutex. The object exists even when that failed; it then never locks.
    explicit CNerMutex(const CStringW& sName);
    // With bCreatorOnly a mutex it makes is its creator's alone: no other user can open, take
    // or hold it.
    CNerMutex(const CStringW& sName, bool bCreatorOnly);
    // Closes the handle without giving back a mutex that is still held: the owner unlocks
    // first. A held mutex whose last handle in the process goes counts as abandoned.
    ~CNerMutex();
    CNerMutex(const CNerMutex&) = delete;
    CNerMutex& operator=(const CNerMutex&) = delete;

    // True when the calling thread holds one more level afterwards (INFINITE: no time limit,
    // 0: only when that needs no waiting).
    bool Lock(DWORD dwMilliseconds);
    // Gives one level back; true while levels remain, else whether the kernel mutex was
    // released. A thread that is not the owner is reported and changes nothing (false).
    bool Unlock();

    const CStringW& GetName() const { return m_sName; }
    bool HasHandle() const { return m_hMutex != nullptr && m_hMutex != INVALID_HANDLE_VALUE; }
    // Meaningful to the owner thread only.
    LONG GetLockCount() const { return m_nCount; }
    DWORD GetOwnerThreadId() const { return m_locker_thread_id.load(std::memory_order_relaxed); }
    // The owner's last take found the mutex abandoned by a holder that ended: what it guards
    // may be half changed.
    bool WasAbandoned() const { return m_bAbandoned; }

private:
    CStringW m_sName;
    LONG m_nCount = 0;
    // Read by every locking thread to learn whether it is the owner; written only by the owner.
    std::atomic<DWORD> m_locker_thread_id{0};
    HANDLE m_hMutex = nullptr;
    bool m_bAbandoned = false;
};

using CNerMutexLock = CNerMutexLockT<CNerMutex>;

using CNerMutexLock = CNerMutexLockT<CNerMutex>;

} // namespace NER

using NER::CNerEvent;
using NER::CNerMutex;
using NER::CNerMutexLock;
using NER::NerWaitForAnyEvent;
