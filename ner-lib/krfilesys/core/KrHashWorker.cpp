// The digest of a download on a thread of its own: the thread that receives hands each piece
// over and goes on with the next one while this one is hashed.
#include "krfilesys/core/KrHashWorker.h"

#include <algorithm>
#include <utility>

namespace NER {

KrHashWorker::KrHashWorker(Feed feed, size_t nMaxWaiting)
    : m_feed(std::move(feed)), m_nMaxWaiting(std::max<size_t>(nMaxWaiting, 1)) {}

KrHashWorker::~KrHashWorker() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bStop = true;
        m_waiting.clear();
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void KrHashWorker::Reset() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_waiting.clear();
    // The piece in hand belongs to the content being dropped; it must be done before the
    // owner starts its digest again.
    m_changed.wait(hold, [this] { return !m_bHashing; });
    m_nPeak = 0;
}

void KrHashWorker::Add(const CStringA& sPiece) {
    if (sPiece.IsEmpty())
        return;
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
    m_changed.wait(hold, [this] { return m_waiting.size() < m_nMaxWaiting; });
    m_waiting.push_back(sPiece);
    m_nPeak = std::max(m_nPeak, m_waiting.size());
    hold.unlock();
    m_changed.notify_all();
}

void KrHashWorker::Wait() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return m_waiting.empty() && !m_bHashing; });
}

size_t KrHashWorker::PeakWaiting() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nPeak;
}

void KrHashWorker::Run() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_changed.wait(hold, [this] { return m_bStop || !m_waiting.empty(); });
        if (m_bStop)
            return;
        const CStringA piece = m_waiting.front();
        m_waiting.pop_front();
        m_bHashing = true;
        hold.unlock();
        m_changed.notify_all();
        // The digest is this thread's alone while m_bHashing is set: Reset and Wait wait.
        m_feed(piece.GetString(), static_cast<size_t>(piece.GetLength()));
        hold.lock();
        m_bHashing = false;
        m_changed.notify_all();
    }
}

void KrPipedMd5::Start() {
    m_worker.Reset();
    m_md5.Reset();
    m_bOk = true;
    m_bActive = true;
}

void KrPipedMd5::Add(const void* pData, size_t nCount) {
    if (nCount == 0 || !m_bActive)
        return;
    m_worker.Add(CStringA(static_cast<const char*>(pData), static_cast<int>(nCount)));
}

bool KrPipedMd5::Finish(NerMd5Digest& digest) {
    if (!m_bActive)
        return false;
    m_bActive = false;
    m_worker.Wait();
    return m_bOk && m_md5.Final(digest);
}

void KrPipedMd5::Abandon() {
    m_worker.Reset();
    m_bActive = false;
}

} // namespace NER
