#include "krfilesys/local/StatFanOut.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace NER {

namespace {

// Names taken by one thread at a time: small enough to share a folder of a hundred entries out
// evenly, large enough that the shared counter is not the cost.
constexpr size_t kChunk = 8;
constexpr unsigned kMaxHelpers = 3;

struct StatJob {
    int dirFd = -1;
    const char* const* names = nullptr;
    size_t n = 0;
    int flags = 0;
    unsigned mask = 0;
    struct statx* out = nullptr;
    int* errs = nullptr;
    std::atomic<size_t> next{0};

    void Run() {
        for (;;) {
            const size_t from = next.fetch_add(kChunk, std::memory_order_relaxed);
            if (from >= n)
                return;
            const size_t to = std::min(n, from + kChunk);
            for (size_t i = from; i < to; ++i)
                errs[i] = ::statx(dirFd, names[i], flags, mask, &out[i]) == 0 ? 0 : errno;
        }
    }
};

class StatPool {
public:
    StatPool() : m_pid(::getpid()) {
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned helpers = cores > 1 ? std::min(kMaxHelpers, cores - 1) : 0;
        for (unsigned i = 0; i < helpers; ++i) {
            try {
                m_threads.emplace_back([this] { Serve(); });
            } catch (...) {
                break; // fewer helpers; the calling thread takes part anyway
            }
        }
    }

    int Helpers() const { return static_cast<int>(m_threads.size()); }
    size_t Jobs() const { return m_nJobs.load(std::memory_order_relaxed); }

    // False when the helpers cannot be had: the caller does the work alone.
    bool Run(StatJob& job) {
        if (m_threads.empty() || ::getpid() != m_pid)
            return false;
        std::unique_lock<std::mutex> use(m_use, std::try_to_lock);
        if (!use.owns_lock())
            return false;
        m_nJobs.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(m_mx);
            m_pJob = &job;
            ++m_nGeneration;
        }
        m_cvWork.notify_all();
        job.Run();
        // Helpers that have not woken by now find the job closed: the wait is only for those
        // still describing their last names.
        std::unique_lock<std::mutex> lock(m_mx);
        m_pJob = nullptr;
        m_cvDone.wait(lock, [this] { return m_nBusy == 0; });
        return true;
    }

private:
    void Serve() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_mx);
        for (;;) {
            m_cvWork.wait(lock, [&] { return m_nGeneration != seen; });
            seen = m_nGeneration;
            StatJob* job = m_pJob;
            if (job == nullptr)
                continue;
            ++m_nBusy;
            lock.unlock();
            job->Run();
            lock.lock();
            if (--m_nBusy == 0)
                m_cvDone.notify_one();
        }
    }

    const pid_t m_pid;
    std::mutex m_use; // one job at a time
    std::mutex m_mx;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvDone;
    StatJob* m_pJob = nullptr;
    size_t m_nBusy = 0;
    uint64_t m_nGeneration = 0;
    std::atomic<size_t> m_nJobs{0};
    std::vector<std::thread> m_threads;
};

// Started on first use and never torn down: its threads wait for work until the process ends.
StatPool& Pool() {
    static StatPool* pool = new StatPool();
    return *pool;
}

} // namespace

void KrStatxMany(int dirFd, const char* const* names, size_t n, int flags, unsigned mask, struct statx* out,
                 int* errs, bool bAllowHelpers) {
    StatJob job;
    job.dirFd = dirFd;
    job.names = names;
    job.n = n;
    job.flags = flags;
    job.mask = mask;
    job.out = out;
    job.errs = errs;
    if (bAllowHelpers && n >= kKrStatFanOutMin && Pool().Run(job))
        return;
    job.Run();
}

int KrStatFanOutThreads() {
    return Pool().Helpers();
}

size_t KrStatFanOutJobs() {
    return Pool().Jobs();
}

} // namespace NER
