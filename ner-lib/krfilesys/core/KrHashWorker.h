// KrHashWorker: the digest of a download worked out on a thread of its own, so that hashing a
// piece overlaps receiving the next one and writing this one.
//
// The owner keeps its digest and gives the worker the function that feeds it; the worker calls
// that function alone, piece after piece in the order added, and the owner reads its digest
// only after Wait. Pieces are kept (shared, not copied) until hashed; Add waits while
// nMaxWaiting of them are, which bounds the memory a slow hash can hold to that many pieces
// besides the one being hashed.
//
// Threads: one owner thread calls Add, Wait and Reset; the worker thread runs the function.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "portable/base/ner-string.h"
#include "portable/formats/ner-crypt.h"

namespace NER {

class KrHashWorker {
public:
    using Feed = std::function<void(const void* pData, size_t nCount)>;

    explicit KrHashWorker(Feed feed, size_t nMaxWaiting = 2);
    ~KrHashWorker();
    KrHashWorker(const KrHashWorker&) = delete;
    KrHashWorker& operator=(const KrHashWorker&) = delete;

    // Pieces not hashed yet are dropped; once it returns the owner may start its digest again.
    void Reset();
    void Add(const CStringA& sPiece);
    // Every piece added is hashed: the digest is the owner's again.
    void Wait();
    // The most pieces that were ever waiting at once since the last Reset.
    size_t PeakWaiting();

private:
    void Run();

    Feed m_feed;
    const size_t m_nMaxWaiting;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<CStringA> m_waiting;
    size_t m_nPeak = 0;
    bool m_bHashing = false;
    bool m_bStop = false;
    std::thread m_thread; // started with the first piece
};

// The MD5 of a download's body on a KrHashWorker, behind the reading: each piece is hashed while
// the next is received and written, so the digest costs the transfer no time of its own. At most
// eight pieces (copies of the caller's) wait; a full queue makes Add wait.
class KrPipedMd5 {
public:
    void Start();
    void Add(const void* pData, size_t nCount);
    // The digest of every byte added since Start; false when the digest failed or nothing was
    // started.
    bool Finish(NerMd5Digest& digest);
    // Whatever was queued dropped.
    void Abandon();

private:
    CNerMd5Stream m_md5;
    bool m_bOk = true; // written by the worker, read after its Wait
    bool m_bActive = false;
    // Declared last: it stops before the digest it feeds goes.
    KrHashWorker m_worker{[this](const void* p, size_t n) { m_bOk = m_md5.Update(p, static_cast<int>(n)) && m_bOk; },
                          8};
};

} // namespace NER

using NER::KrHashWorker;
using NER::KrPipedMd5;
