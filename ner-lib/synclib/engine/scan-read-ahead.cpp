#include "synclib/engine/scan-read-ahead.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "portable/base/ner-chartraits.h"
#include "synclib/engine/sync-job.h"

namespace NER {

std::atomic<bool> g_bKrScanReadAhead{true};
// Kept packed, about 70 bytes an entry of a short name: some 2.3 MB a side, while a side of
// 100,000 items takes 40 MB.
std::atomic<size_t> g_nKrScanAheadEntries{32768};
std::function<bool(CSyncJob& job, int side, KrFileSysPtr& fs, ICopyProgress* pSink, DWORD& eErr,
                   CStringW& sErr)>
    g_KrScanAheadConnect;

namespace {

// The listings a waiting scan is woken for (or the end of the walk, or the bound).
constexpr size_t kTakeBatch = 8;

// The next name of a folder path from index i on (past its "/"): [begin, end).
bool NextName(const CStringW& path, int& i, int& begin, int& end) {
    const int n = path.GetLength();
    while (i < n && path[i] == u'/')
        ++i;
    if (i >= n)
        return false;
    begin = i;
    while (i < n && path[i] != u'/')
        ++i;
    end = i;
    return true;
}

bool IsStateFolderName(const CStringW& name) {
    return name.CompareNoCase(u"_krdata_") == 0;
}

} // namespace

int KrScanOrder(const CStringW& a, const CStringW& b) {
    int i = 0, j = 0;
    for (;;) {
        int ab = 0, ae = 0, bb = 0, be = 0;
        const bool ha = NextName(a, i, ab, ae);
        const bool hb = NextName(b, j, bb, be);
        if (!ha || !hb)
            return ha ? 1 : (hb ? -1 : 0); // a folder comes before what lies below it
        const int la = ae - ab;
        const int lb = be - bb;
        const int common = std::min(la, lb);
        for (int k = 0; k < common; ++k) {
            const char16_t ca = a[ab + k];
            const char16_t cb = b[bb + k];
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        if (la != lb)
            return la < lb ? -1 : 1;
    }
}

KrScanReadAhead::KrScanReadAhead(KrReadAheadConnectFn connect, size_t nMaxEntries, int maxDepth)
    : m_connect(std::move(connect)), m_nMaxEntries(std::max<size_t>(nMaxEntries, 1)), m_maxDepth(maxDepth),
      m_tStarted(static_cast<int64_t>(NerPlatformNow())) {
    m_pending.push_back(Pending{CStringW(), 0});
}

KrScanReadAhead::~KrScanReadAhead() {
    Stop();
}

void KrScanReadAhead::Start() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_bStarted)
        return;
    m_bStarted = true;
    m_thread = std::thread([this] { Run(); });
}

void KrScanReadAhead::Stop() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bStop = true;
        if (!m_bStarted)
            m_bFinished = true;
    }
    m_sink.RequestStop(true, "the scan");
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void KrScanReadAhead::PruneBefore(const CStringW& sPath) {
    // The scan asks in its order: a folder before the one it asks for now is never asked for.
    while (!m_pending.empty() && KrScanOrder(m_pending.back().m_sPath, sPath) < 0)
        m_pending.pop_back();
    bool freed = false;
    while (!m_listed.empty() && KrScanOrder(m_listed.front().m_sPath, sPath) < 0) {
        m_nEntries -= m_listed.front().m_pItems->GetCount();
        m_listed.pop_front();
        freed = true;
    }
    if (freed && m_bAheadWaiting && m_nEntries <= m_nMaxEntries / 2)
        m_cv.notify_all();
}

void KrScanReadAhead::Run() {
    KrFileSysPtr fs;
    DWORD eErr = 0;
    CStringW sErr;
    const bool connected = m_connect && m_connect(fs, &m_sink, eErr, sErr) && fs.Get() != nullptr;
    std::vector<CStringW> subs;
    while (connected) {
        Pending next;
        bool wake = false;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            if (!(m_bStop || m_listed.empty() || m_nEntries < m_nMaxEntries)) {
                // Held back by the bound: the scan must not wait for a batch it cannot get, and
                // the thread lists again once the scan has taken half of what is kept, not at
                // each listing it takes (a wake-up a folder costs two switches of the CPU).
                m_bAheadWaiting = true;
                if (m_bTakeWaiting)
                    m_cv.notify_all();
                m_cv.wait(hold, [&] { return m_bStop || m_listed.empty() || m_nEntries <= m_nMaxEntries / 2; });
                m_bAheadWaiting = false;
            }
            if (m_bStop || m_pending.empty())
                break;
            next = m_pending.back();
            m_pending.pop_back();
            if (next.m_depth >= m_maxDepth)
                continue; // the scan refuses it before it lists it
            m_sInFlight = next.m_sPath;
            m_bInFlight = true;
        }
        auto packed = std::make_unique<KrPackedListing>();
        const bool listed = fs->ListDirTo(next.m_sPath, *packed, eErr, sErr);
        packed->Seal();
        if (!listed) {
            // The scan lists this folder again on its own connection and meets (and reports) the
            // failure there, or does not; nothing after it is read ahead.
            std::lock_guard<std::mutex> hold(m_lock);
            m_bInFlight = false;
            break;
        }
        // The folders below it, in the scan's order; of two entries with one name the later
        // one stands, as in the scan. Only a folder's name is made a text of its own.
        subs.clear();
        for (size_t i = 0; i < packed->GetCount(); ++i) {
            if (!packed->IsValid(i) || !packed->IsFolder(i) || packed->IsLink(i))
                continue;
            const std::u16string_view view = packed->Name(i);
            CStringW name(view.data(), static_cast<int>(view.size()));
            if (!name.IsEmpty() && name != u"." && name != u".." && !IsStateFolderName(name) &&
                name.FindChar(u'/') < 0)
                subs.push_back(std::move(name));
        }
        std::stable_sort(subs.begin(), subs.end(), [](const CStringW& a, const CStringW& b) {
            return ChTraitsSingle<char16_t>::StringCompare(a.GetString(), b.GetString()) < 0;
        });
        std::vector<Pending> below;
        below.reserve(subs.size());
        for (size_t i = 0; i < subs.size(); ++i) {
            if (i + 1 < subs.size() && subs[i + 1] == subs[i])
                continue;
            below.push_back(Pending{next.m_sPath + u"/" + subs[i], next.m_depth + 1});
        }
        subs.clear();
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_bInFlight = false;
            if (m_bStop)
                break;
            for (auto it = below.rbegin(); it != below.rend(); ++it)
                m_pending.push_back(std::move(*it));
            m_nEntries += packed->GetCount();
            m_nPeakEntries = std::max(m_nPeakEntries, m_nEntries);
            m_listed.push_back(Listed{next.m_sPath, std::move(packed)});
            // A scan faster than its listings is woken when a few of them wait for it, not at
            // each one: it takes them in one go while the thread lists on.
            wake = m_bTakeWaiting && (m_listed.size() >= kTakeBatch || m_pending.empty() ||
                                      m_nEntries >= m_nMaxEntries);
        }
        if (wake)
            m_cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bFinished = true;
        m_bInFlight = false;
    }
    m_cv.notify_all();
    if (fs.Get() != nullptr)
        fs->Close();
}

int KrScanReadAhead::Take(const CStringW& sFolder, std::unique_ptr<KrPackedListing>& listing,
                          const KrStopCheckFn& stopped, DWORD& eErr, CStringW& sErr) {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        PruneBefore(sFolder);
        if (!m_listed.empty()) {
            if (KrScanOrder(m_listed.front().m_sPath, sFolder) != 0)
                return 0; // passed over: the read-ahead did not list it
            listing = std::move(m_listed.front().m_pItems);
            m_nEntries -= listing->GetCount();
            m_listed.pop_front();
            ++m_nServed;
            const bool wake = m_bAheadWaiting && m_nEntries <= m_nMaxEntries / 2;
            hold.unlock();
            if (wake)
                m_cv.notify_all();
            return 1;
        }
        // Only a listing under way of this folder or of one before it, or this folder next in
        // line, is worth the wait.
        bool wait = false;
        if (m_bInFlight)
            wait = KrScanOrder(m_sInFlight, sFolder) <= 0;
        else if (!m_bFinished && !m_pending.empty())
            wait = KrScanOrder(m_pending.back().m_sPath, sFolder) == 0;
        if (!wait)
            return 0;
        m_bTakeWaiting = true;
        ++m_nScanWaits;
        m_cv.wait_for(hold, std::chrono::milliseconds(50));
        m_bTakeWaiting = false;
        if (stopped) {
            hold.unlock();
            if (stopped(eErr, sErr))
                return -1;
            hold.lock();
        }
    }
}

size_t KrScanReadAhead::Served() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nServed;
}

size_t KrScanReadAhead::PeakEntries() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nPeakEntries;
}

size_t KrScanReadAhead::ScanWaits() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nScanWaits;
}

bool KrScanReadAhead::Finished() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bFinished;
}

void KrStartScanReadAhead(CSyncJob& job, int side, int maxDepth) {
    KrEndScanReadAhead(job, side);
    if (!g_bKrScanReadAhead.load() || side < 0 || side > 1)
        return;
    CSyncJob* pJob = &job;
    auto connect = [pJob, side](KrFileSysPtr& fs, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) {
        if (g_KrScanAheadConnect)
            return g_KrScanAheadConnect(*pJob, side, fs, pSink, eErr, sErr);
        CNerArray<KrFileSysPtr> both;
        both.SetCount(2);
        if (!pJob->ConnectSide(side, true, pSink, both, eErr, sErr))
            return false;
        fs = both.GetAt(side);
        return true;
    };
    // The first side's read-ahead runs just ahead of its scan; the second side's lists while the
    // first side is scanned. Both keep the same bound: with 8,192 entries the scan of a large
    // no-op waited for the listings about as long as it ran; packed, four times as many add
    // less than 20 bytes an item to the peak memory of a no-op of 100,000 items.
    job.m_pScanAhead[side] = new KrScanReadAhead(connect, g_nKrScanAheadEntries.load(), maxDepth);
    job.m_pScanAhead[side]->Start();
}

KrScanReadAhead* KrScanReadAheadOf(CSyncJob& job, int side) {
    return side == 0 || side == 1 ? job.m_pScanAhead[side] : nullptr;
}

void KrEndScanReadAhead(CSyncJob& job, int side) {
    if (side < 0 || side > 1 || job.m_pScanAhead[side] == nullptr)
        return;
    delete job.m_pScanAhead[side];
    job.m_pScanAhead[side] = nullptr;
}

} // namespace NER
