// Locks for shared state between the threads of one process, and the guard template for the
// kernel mutex that processes share (the mutex itself, and events, are the system library's:
// portable/system/ner-mutex.h).
//
//   - CNerCriticalSection: a recursive in-process lock with a depth counter (how many entries
//     the holding thread has not yet left) and an initialised mark.
//   - CNerLockGuard: a scoped guard that takes a section (normally at construction), may give
//     it up and take it again during its life, and gives it back when destroyed.
//   - CNerTryLockGuard: the same guard, but it only ever takes the section through TryLock,
//     which never waits.
//   - CNerMutexLockT<TMutex>: a scoped guard over a named, owner-recording mutex with a wait
//     limit in milliseconds. The mutex type only needs Lock(DWORD timeout) -> bool (true when
//     the calling thread holds one more level afterwards; at once when it already owns it) and
//     Unlock() -> bool (gives one level back).
//   - NerInterlockedDecrementAt: the release half of the counter guards.
//
// Threads: any thread may take a section; the holder may take it again, and each entry needs
// one Unlock by that same thread. The depth counter is read and written only by the holder,
// between entering and leaving, so it needs no atomic access. Guards belong to the thread that
// made them (on its stack, or in a short-lived object of its own) and are never shared. The
// section, or the mutex, outlives every guard made over it. No order among locks is imposed:
// code that needs two takes them in an order of its own.
//
// A broken precondition is reported through NerAssertReport and the member goes on as the
// comments below say; nothing here throws.
#pragma once

#include <pthread.h>

#include <atomic>

#include "portable/base/ner-base.h"
#include "portable/base/ner-string.h"

namespace NER {

// Takes a lock that guards a few short steps: a thread that finds it taken tries again a while,
// a pause between tries, before it sleeps in the kernel, since a sleep and its wake-up cost more
// than most holds last, and on a busy machine the sleeper then waits for a CPU as well. tryLock
// answers whether it took the lock; lock waits for it.
template <class TTry, class TWait>
void NerLockBriefly(TTry tryLock, TWait lock) {
    constexpr int kTries = 100;
    for (int i = 0; i < kTries; ++i) {
        if (tryLock())
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock();
}

// The same for a standard mutex or a unique_lock over one.
template <class TLock>
void NerLockBriefly(TLock& lock) {
    NerLockBriefly([&] { return lock.try_lock(); }, [&] { lock.lock(); });
}

class CNerCriticalSection {
public:
    CNerCriticalSection() : m_nLockDepth(0), m_bInitialized(0) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m_cs, &attr);
        pthread_mutexattr_destroy(&attr);
        m_bInitialized = 1;
    }

    // A section must be free to be destroyed, so every level the destroying thread still holds
    // is left first (normally the one level of an owner that destroys its own lock). A section
    // that another thread holds is a caller error: it is left alone and not destroyed, because
    // destroying a held lock is undefined and leaving another thread's level would corrupt its
    // count; that thread meets freed memory either way.
    ~CNerCriticalSection() {
        if (pthread_mutex_trylock(&m_cs) == 0) {
            // The trylock added one level of our own on top of those we already held.
            for (LONG n = m_nLockDepth + 1; n > 0; --n)
                pthread_mutex_unlock(&m_cs);
            m_nLockDepth = 0;
            pthread_mutex_destroy(&m_cs);
        }
        m_bInitialized = 0;
    }

    CNerCriticalSection(const CNerCriticalSection&) = delete;
    CNerCriticalSection& operator=(const CNerCriticalSection&) = delete;

    // Waits while another thread holds the section; enters at once when the caller holds it.
    // Sections guard short steps (two threads that keep a job's records took turns through the
    // kernel for each file): taken briefly.
    void Lock() {
        if (!m_bInitialized)
            return;
        NerLockBriefly([this] { return pthread_mutex_trylock(&m_cs) == 0; },
                       [this] { pthread_mutex_lock(&m_cs); });
        ++m_nLockDepth;
    }

    // Enters only when that needs no waiting: the section is free or already the caller's.
    bool TryLock() {
        if (!m_bInitialized)
            return false;
        if (pthread_mutex_trylock(&m_cs) != 0)
            return false;
        ++m_nLockDepth;
        return true;
    }

    // The depth goes down before the section is left: once left, another thread may enter and
    // count its own entries. An Unlock with nothing entered is reported and leaves nothing.
    void Unlock() {
        if (!m_bInitialized)
            return;
        if (m_nLockDepth <= 0) {
            NerAssertReport("ner-lock", 134, 0, u"false", 0);
            return;
        }
        --m_nLockDepth;
        pthread_mutex_unlock(&m_cs);
    }

    // Meaningful to the holding thread only (0 to anyone else, or a stale value).
    LONG GetLockDepth() const { return m_nLockDepth; }
    bool IsInitialized() const { return m_bInitialized != 0; }

private:
    LONG m_nLockDepth;
    INT m_bInitialized;
    pthread_mutex_t m_cs;
};

// Holds at most one level of its section. Typical use: made at the top of a function over the
// section of the object it works on; Unlock before a slow call or one that takes another lock,
// Lock again after it; every way out passes the destructor, which gives back a level still held.
class CNerLockGuard {
public:
    explicit CNerLockGuard(CNerCriticalSection* pCS, bool bLockAtOnce = true) : m_pCS(pCS), m_bLocked(false) {
        if (bLockAtOnce)
            Lock();
    }
    ~CNerLockGuard() { Unlock(); }

    CNerLockGuard(const CNerLockGuard&) = delete;
    CNerLockGuard& operator=(const CNerLockGuard&) = delete;

    // A second Lock on a locked guard is reported and does not enter the section again, so the
    // guard never owns more than the one level its destructor gives back. The flag is set even
    // when the section is not initialised and its Lock did nothing; Unlock then does nothing.
    void Lock() {
        if (m_bLocked) {
            NerAssertReport("ner-lock", 239, 0, u"false", 0);
            return;
        }
        m_pCS->Lock();
        m_bLocked = true;
    }

    void Unlock() {
        if (!m_bLocked)
            return;
        m_pCS->Unlock();
        m_bLocked = false;
    }

    bool IsLocked() const { return m_bLocked; }

private:
    CNerCriticalSection* m_pCS;
    bool m_bLocked;
};

// A guard that never waits: a caller that must not block polls TryLock, sleeping between
// tries, and gives up when its own operation is stopped.
class CNerTryLockGuard {
public:
    explicit CNerTryLockGuard(CNerCriticalSection* pCS) : m_pCS(pCS), m_bLocked(false) {}
    ~CNerTryLockGuard() { Unlock(); }

    CNerTryLockGuard(const CNerTryLockGuard&) = delete;
    CNerTryLockGuard& operator=(const CNerTryLockGuard&) = delete;

    // Whether the guard holds the section now. On a guard that already holds it the call is
    // reported and answers true without entering again.
    bool TryLock() {
        if (m_bLocked) {
            NerAssertReport("ner-lock", 251, 0, u"false", 0);
            return true;
        }
        if (m_pCS->TryLock())
            m_bLocked = true;
        return m_bLocked;
    }

    void Unlock() {
        if (!m_bLocked)
            return;
        m_pCS->Unlock();
        m_bLocked = false;
    }

    bool IsLocked() const { return m_bLocked; }

private:
    CNerCriticalSection* m_pCS;
    bool m_bLocked;
};

// The guard over a process-shared mutex. It tries to take the mutex at construction, waiting
// at most m_dwTimeout milliseconds (INFINITE waits without limit); the user learns from
// m_bLocked whether it was had (the single-instance check at start-up makes one with 0 and
// reads the flag). Because the mutex is recursive for its owner, a second guard on the thread
// that already owns it gets a further level at once, and each guard gives back only its own.
// Lock and Unlock must run on the thread that made the guard: only the owner may give back.
template <class TMutex>
class CNerMutexLockT {
public:
    explicit CNerMutexLockT(TMutex* pMutex, DWORD dwTimeout = INFINITE)
        : m_pMutex(pMutex), m_bLocked(false), m_dwTimeout(dwTimeout) {
        Lock();
    }
    ~CNerMutexLockT() { Unlock(); }

    CNerMutexLockT(const CNerMutexLockT&) = delete;
    CNerMutexLockT& operator=(const CNerMutexLockT&) = delete;

    // A further Lock on a locked guard is ignored: it holds one level at most. A time-out or a
    // failing mutex leaves the guard unlocked, which the user reads from m_bLocked.
    void Lock() {
        if (!m_bLocked && m_pMutex->Lock(m_dwTimeout))
            m_bLocked = true;
    }

    void Unlock() {
        if (!m_bLocked)
            return;
        m_pMutex->Unlock();
        m_bLocked = false;
    }

    bool IsLocked() const { return m_bLocked; }

    TMutex* m_pMutex;
    bool m_bLocked;
    DWORD m_dwTimeout;
};

// One interlocked decrement of the counter that *ppCounter points to; the new value.
inline LONG NerInterlockedDecrementAt(LONG** ppCounter) {
    return __atomic_sub_fetch(*ppCounter, 1, __ATOMIC_SEQ_CST);
}

} // namespace NER

using NER::CNerCriticalSection;
using NER::CNerLockGuard;
using NER::CNerMutexLockT;
using NER::CNerTryLockGuard;
using NER::NerInterlockedDecrementAt;
