// Lets another thread break the blocking system call that a file-system object's thread is
// inside (a folder read or an information call on a network volume that stopped answering).
//
// The object's thread brackets such a call with a CKrPendingIoScope. Abort, from any thread,
// sends that thread a signal whose handler does nothing and is installed without SA_RESTART,
// so the call returns with EINTR; the object's thread then learns from TakeAborted that it was
// asked to give up rather than repeat the call. A call the thread has not reached yet is not
// affected, and calls the kernel does not interrupt (on an NFS volume mounted "hard") go on
// until the server answers.
//
// Threads: Begin, End and TakeAborted on the object's thread; Abort on any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace NER {

class CKrPendingIo {
public:
    void Begin();
    void End();
    // True when a thread was inside a bracketed call and was signalled.
    bool Abort();
    bool TakeAborted() { return m_bAborted.exchange(false); }
    bool IsPending();

private:
    std::mutex m_mu;
    pthread_t m_thread{};
    bool m_bActive = false;
    std::atomic<bool> m_bAborted{false};
};

class CKrPendingIoScope {
public:
    explicit CKrPendingIoScope(CKrPendingIo& io) : m_io(io) { m_io.Begin(); }
    ~CKrPendingIoScope() { m_io.End(); }
    CKrPendingIoScope(const CKrPendingIoScope&) = delete;
    CKrPendingIoScope& operator=(const CKrPendingIoScope&) = delete;

private:
    CKrPendingIo& m_io;
};

} // namespace NER

using NER::CKrPendingIo;
using NER::CKrPendingIoScope;
