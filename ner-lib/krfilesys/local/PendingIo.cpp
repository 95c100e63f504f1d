#include "krfilesys/local/PendingIo.h"

#include <signal.h>

namespace NER {

namespace {

int AbortSignal() {
    return SIGRTMIN + 4;
}

void AbortHandler(int) {}

void InstallAbortHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = AbortHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the interrupted call returns EINTR
        sigaction(AbortSignal(), &sa, nullptr);
    });
}

} // namespace

void CKrPendingIo::Begin() {
    // Installed before any thread can be signalled: the default action would end the process.
    InstallAbortHandler();
    std::lock_guard<std::mutex> lk(m_mu);
    m_thread = pthread_self();
    m_bActive = true;
}

void CKrPendingIo::End() {
    std::lock_guard<std::mutex> lk(m_mu);
    m_bActive = false;
}

bool CKrPendingIo::IsPending() {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_bActive;
}

bool CKrPendingIo::Abort() {
    std::lock_guard<std::mutex> lk(m_mu);
    if (!m_bActive)
        return false;
    // Under the lock the thread cannot leave its bracket, so the thread id is still live.
    m_bAborted = true;
    return pthread_kill(m_thread, AbortSignal()) == 0;
}

} // namespace NER
