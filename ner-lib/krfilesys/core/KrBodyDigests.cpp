// The shared digest threads: a queue of bodies and a few threads that take them in turn.
#include "krfilesys/core/KrBodyDigests.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-md5-lanes.h"

namespace NER {

namespace {

class DigestThreads {
public:
    ~DigestThreads() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_bStop = true;
        }
        m_changed.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        // What nobody took is finished here, so that no waiter waits for ever.
        for (const std::shared_ptr<KrBodyDigest>& one : m_waiting)
            KrBodyDigest::WorkLanes({one});
    }

    void Add(std::shared_ptr<KrBodyDigest> digest) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_threads.empty()) {
                // Enough threads to hash blocks faster than a connection carries them, while
                // leaving the cores to the connections themselves.
                const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
                const unsigned count = std::clamp(cores / 4, 1U, 4U);
                for (unsigned i = 0; i < count; ++i)
                    m_threads.emplace_back([this] { Run(); });
            }
            m_waiting.push_back(std::move(digest));
            wake = CanTake();
        }
        // A thread woken before the lanes are full would only go back to sleep, and on a busy
        // machine the wake-up costs the sender its turn on the core.
        if (wake)
            m_changed.notify_one();
    }

    // The body of a waiter that no thread has taken yet, with the bodies of its length waiting
    // after it as far as the lanes take them, for the waiter to hash on its own thread: on a
    // busy machine a woken thread may wait longer for a core than the lanes take, where the
    // waiter has one already. Empty when a thread is working the body out.
    std::vector<std::shared_ptr<KrBodyDigest>> TakeFor(const KrBodyDigest* pDigest) {
        std::vector<std::shared_ptr<KrBodyDigest>> batch;
        std::lock_guard<std::mutex> hold(m_lock);
        auto own = std::find_if(
            m_waiting.begin(), m_waiting.end(),
            [pDigest](const std::shared_ptr<KrBodyDigest>& one) { return one.get() == pDigest; });
        if (own == m_waiting.end())
            return batch;
        batch.push_back(std::move(*own));
        m_waiting.erase(own);
        TakeSameLength(batch);
        return batch;
    }

    void SetHook(void (*pfnHook)()) { m_pfnHook = pfnHook; }

private:
    // Bodies are taken once they fill the lanes, or at once where the lanes run one after the
    // other anyway.
    bool CanTake() const {
        return !m_waiting.empty() &&
               (m_waiting.size() >= static_cast<size_t>(kNerMd5Lanes) || !NerMd5LanesSideBySide());
    }

    // The waiting bodies of the batch's length, oldest first, up to what the lanes take.
    void TakeSameLength(std::vector<std::shared_ptr<KrBodyDigest>>& batch) {
        const int length = batch.front()->Length();
        for (auto it = m_waiting.begin();
             it != m_waiting.end() && batch.size() < static_cast<size_t>(kNerMd5Lanes);) {
            if ((*it)->Length() == length) {
                batch.push_back(std::move(*it));
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Run() {
        // A thread the sender wakes does not take the sender's core: on a busy machine the
        // sender would then wait for a core again before its next block could go, where the
        // digests wait for the next free one at no one's cost (a batch thread is not run ahead
        // of the running one when it wakes).
        sched_param none{};
        ::sched_setscheduler(0, SCHED_BATCH, &none);
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            m_changed.wait(hold, [this] { return m_bStop || CanTake(); });
            if (m_bStop)
                return;
            // The oldest body and those of its length after it, as many as the lanes take.
            std::vector<std::shared_ptr<KrBodyDigest>> batch;
            batch.push_back(std::move(m_waiting.front()));
            m_waiting.pop_front();
            TakeSameLength(batch);
            void (*pfnHook)() = m_pfnHook.load();
            hold.unlock();
            if (pfnHook != nullptr)
                pfnHook();
            KrBodyDigest::WorkLanes(batch);
            hold.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<KrBodyDigest>> m_waiting;
    std::vector<std::thread> m_threads;
    bool m_bStop = false;
    std::atomic<void (*)()> m_pfnHook{nullptr};
};

DigestThreads& Threads() {
    static DigestThreads threads;
    return threads;
}

} // namespace

void KrBodyDigest::WorkLanes(const std::vector<std::shared_ptr<KrBodyDigest>>& batch) {
    // The bodies stay with their digests until hashed: nobody changes a shared string's bytes.
    const BYTE* messages[kNerMd5Lanes];
    const int count = static_cast<int>(std::min<size_t>(batch.size(), kNerMd5Lanes));
    for (int i = 0; i < count; ++i)
        messages[i] = reinterpret_cast<const BYTE*>(batch[i]->m_sBody.GetString());
    NerMd5Digest digests[kNerMd5Lanes];
    if (count > 0)
        NerMd5Lanes(messages, static_cast<size_t>(batch[0]->Length()), count, digests);
    for (int i = 0; i < count; ++i)
        batch[i]->Finish(NerHexEncode(digests[i].bytes, sizeof digests[i].bytes).MakeLower());
}

void KrBodyDigest::Finish(const CStringA& sHex) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_sHex = sHex;
        m_bDone = true;
        m_sBody = CStringA();
    }
    m_done.notify_all();
}

CStringA KrBodyDigest::Wait() {
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_bDone) {
        hold.unlock();
        const std::vector<std::shared_ptr<KrBodyDigest>> batch = Threads().TakeFor(this);
        if (!batch.empty())
            WorkLanes(batch);
        hold.lock();
    }
    m_done.wait(hold, [this] { return m_bDone; });
    return m_sHex;
}

bool KrBodyDigest::Ready() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bDone;
}

void KrSetBodyDigestThreadHookForTesting(void (*pfnHook)()) {
    Threads().SetHook(pfnHook);
}

std::shared_ptr<KrBodyDigest> KrStartBodyDigest(const CStringA& sBody) {
    auto digest = std::make_shared<KrBodyDigest>(sBody);
    Threads().Add(digest);
    return digest;
}

} // namespace NER
