// The listings of a side read ahead of its scan on a connection of their own. The scan builds the
// tree one folder after the other, and its two sides write into fields they share, so the sides
// are scanned in turn; but listing a folder (a round trip to a server, or getdents and a stat per
// entry on a local disk) needs nothing of the tree. A KrScanReadAhead walks the side's folders in
// the scan's own order (a folder, then the folders below it, names in code-unit order) on a
// thread of its own while the job's thread builds the tree, and the scan takes each folder's
// listing from it instead of listing it itself.
//
// What it holds is bounded: it stops listing while the listings it keeps hold more than a given
// number of entries. A folder the scan asks for that is not read ahead (a folder reached through
// a link, one below the depth limit, one after a listing of the read-ahead failed) is listed by
// the scan itself, on its own connection, so that every error is the one the sequential scan
// meets and is reported as it is. Listings the scan passes over (excluded folders) are dropped as
// soon as the scan asks for a folder after them. A wait for a listing lasts only while the
// read-ahead lists that folder or one before it, and asks for a stop every 50 milliseconds; the
// waiting scan is woken once a few listings wait for it (or the walk or the bound is reached),
// and a thread held back by the bound lists again once half of what it keeps is taken.
//
// Threads: one thread of its own; Take from one thread (the scan's) at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-fileinfo.h"
#include "synclib/engine/packed-listing.h"

namespace NER {

class CSyncJob;
class CSyncMainWorker;

using KrFolderListing = CNerList<NerFileInfo>;

// The read-ahead's own connection to the side: made on its thread, with the read-ahead's sink
// (which a stop trips).
using KrReadAheadConnectFn =
    std::function<bool(KrFileSysPtr& fs, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr)>;
// A stop of the job: true, with the stop's code and text, when the scan must end.
using KrStopCheckFn = std::function<bool(DWORD& eErr, CStringW& sErr)>;

// The order of the scan: negative when folder path a is listed before b ("" is the root, every
// other path starts with "/"): a folder before what lies below it, names in code-unit order.
int KrScanOrder(const CStringW& a, const CStringW& b);

class KrScanReadAhead {
public:
    // nMaxEntries: the entries the kept listings may hold before the read-ahead waits; folders at
    // maxDepth (the root is 0) and below are left to the scan.
    KrScanReadAhead(KrReadAheadConnectFn connect, size_t nMaxEntries, int maxDepth);
    ~KrScanReadAhead(); // stops and waits for the thread
    KrScanReadAhead(const KrScanReadAhead&) = delete;
    KrScanReadAhead& operator=(const KrScanReadAhead&) = delete;

    void Start();
    // Ends the thread (a listing under way is asked to stop through the sink) and waits for it.
    void Stop();

    // The listing of a folder, taken out of the read-ahead: 1 and the listing; 0 when it is not
    // read ahead (the caller lists it); -1 when the stop check reported a stop while waiting
    // (eErr and sErr hold it). Folders are asked for in the scan's order.
    int Take(const CStringW& sFolder, std::unique_ptr<KrPackedListing>& listing, const KrStopCheckFn& stopped,
             DWORD& eErr, CStringW& sErr);

    // For the tests: listings served by Take, the most entries kept at once, and the times Take
    // went to sleep waiting for a listing.
    size_t Served() const;
    size_t PeakEntries() const;
    size_t ScanWaits() const;
    bool Finished() const;
    // When it began to list (seconds since 1970): a state file written since then may belong to
    // a run that changed the side under its listings.
    int64_t StartedAt() const { return m_tStarted; }

private:
    struct Listed {
        CStringW m_sPath;
        std::unique_ptr<KrPackedListing> m_pItems;
    };
    struct Pending {
        CStringW m_sPath;
        int m_depth = 0;
    };

    void Run();
    void PruneBefore(const CStringW& sPath); // under the lock

    KrReadAheadConnectFn m_connect;
    const size_t m_nMaxEntries;
    const int m_maxDepth;
    const int64_t m_tStarted;
    ICopyProgress m_sink;

    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<Listed> m_listed;    // in the scan's order
    std::vector<Pending> m_pending; // the next folder to list at the back
    CStringW m_sInFlight;           // the folder being listed (m_bInFlight)
    bool m_bInFlight = false;
    bool m_bTakeWaiting = false;  // the scan waits for listings
    bool m_bAheadWaiting = false; // the thread waits for the scan to take what it keeps
    bool m_bStarted = false;
    bool m_bFinished = false;
    bool m_bStop = false;
    size_t m_nEntries = 0;
    size_t m_nPeakEntries = 0;
    size_t m_nServed = 0;
    size_t m_nScanWaits = 0;
    std::thread m_thread;
};

// The read-ahead of one side for this analysis (see scan.cpp): started by the analysis, null
// when none runs.
extern std::atomic<bool> g_bKrScanReadAhead;      // off: every folder is listed by the scan
extern std::atomic<size_t> g_nKrScanAheadEntries; // the bound of a read-ahead's kept entries
// The connection a read-ahead makes for the side; empty: the job's own connection of the side.
extern std::function<bool(CSyncJob& job, int side, KrFileSysPtr& fs, ICopyProgress* pSink, DWORD& eErr,
                          CStringW& sErr)>
    g_KrScanAheadConnect;

void KrStartScanReadAhead(CSyncJob& job, int side, int maxDepth);
KrScanReadAhead* KrScanReadAheadOf(CSyncJob& job, int side);
void KrEndScanReadAhead(CSyncJob& job, int side);

} // namespace NER

using NER::g_bKrScanReadAhead;
using NER::g_KrScanAheadConnect;
using NER::g_nKrScanAheadEntries;
using NER::KrEndScanReadAhead;
using NER::KrFolderListing;
using NER::KrScanOrder;
using NER::KrScanReadAhead;
using NER::KrScanReadAheadOf;
using NER::KrStartScanReadAhead;
