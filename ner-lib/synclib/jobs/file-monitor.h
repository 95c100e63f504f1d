// The job file monitor: while a job with an on-file-change or on-folder-connect trigger is idle,
// one thread per side keeps a connection to the side's file system, collects the changes that
// the file system reports (filtered: the program's own files, folder touches and what the job's
// filter excludes are dropped) into the side's detected list, notices when the side stops or
// starts being reachable and raises the job's connect and disconnect events, and retries the
// connection on its own timing (180 seconds; after a retry request at once and then six times
// 10 seconds apart). The automatic-run decision consumes the events and the detected changes.
//
// Threads: each monitor runs its own thread. KrFsChangeList takes its own lock for every
// operation, so a monitor thread and the job list's thread share one list safely; MoveAllTo
// takes the source's lock, then the destination's. The request flags (the job's
// m_bStopFileMonitoring and m_bRetryConnectSoon, the monitor's m_bWakeUp, m_bDeviceDisconnected
// and m_bCheckNow) are atomics that other threads set and the monitor tests once a second.
// Starting and stopping both monitors of a job is serialised by the job's m_FSmonitorsLock.
// Log lines go through the job's AddLogLine, which takes the job lock; the monitor never holds
// that lock while it calls the file system.
#pragma once

#include <atomic>
#include <cstdint>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-thread.h"

namespace NER {

class CSyncJobFromList;
struct CJobFilters;

// Change kinds beyond the file systems' own (KrChangedItem.h): the ones the job's lists carry.
constexpr int32_t kKrChangeDeepFolder = 5;
constexpr int32_t kKrChangeInFolder = 6;
constexpr int32_t kKrChangeMetadata = 7;

// "t=<kind text> path=<path>"; a kind outside 0..10 is reported and written "Baad chg".
CStringW KrFsChangeFormat(const KrFsChange& change);

class KrFsChangeList {
public:
    KrFsChangeList() : m_list(10) {}
    KrFsChangeList(const KrFsChangeList&) = delete;
    KrFsChangeList& operator=(const KrFsChangeList&) = delete;

    void Add(const KrFsChange& change);
    // False when the list is empty; otherwise the first record is removed into change.
    bool PopFirst(KrFsChange& change);
    size_t GetCount();
    bool HasChanges();
    void Clear();
    // Appends every record to other, in order, and empties this list; the number moved.
    size_t MoveAllTo(KrFsChangeList& other);
    // Sets bUnknown for a record of kind 8 and bOverflow for one of kind 9 (flags already set
    // stay set); whether either is set.
    bool HasUnknownOrOverflow(bool& bUnknown, bool& bOverflow);

private:
    CNerCriticalSection m_cs;
    CNerList<KrFsChange> m_list;
};

// The sink the monitor gives its file system and the connect step: the job's monitor stop
// request stops what runs ("Stopped", code 13); messages up to level 3 go to the job's log.
class CbFileMonitorProgress : public ICopyProgress {
public:
    explicit CbFileMonitorProgress(CSyncJobFromList* pJob) : m_pJob(pJob) {}
    bool OnProgress(LONGLONG nBytesDone, int flags, DWORD& eErr, CStringW& sErr) override;
    bool CheckStop(DWORD& eErr, CStringW& sErr) override;
    void Message(int level, const CStringW& sText);

private:
    CSyncJobFromList* m_pJob;
};

// One side's monitor thread; embedded in its job.
class CFileSysMonitor {
public:
    CFileSysMonitor() = default;
    ~CFileSysMonitor();
    CFileSysMonitor(const CFileSysMonitor&) = delete;
    CFileSysMonitor& operator=(const CFileSysMonitor&) = delete;

    // Starts the thread (code 6 when it cannot).
    bool Start(DWORD& eErr, CStringW& sErr);
    // Waits without limit for the thread to end (the job's m_bStopFileMonitoring asks it to)
    // and closes its handle.
    void StopAndWait();
    bool HasThread() const { return m_thread.IsRunning(); }

    KrFileSysPtr m_pFS;
    CSyncJobFromList* m_pJob = nullptr;
    int32_t m_nSide = -1;
    std::atomic<bool> m_bMonitoringNotAvailable{false};
    std::atomic<bool> m_bMonitoringStarted{false};
    std::atomic<bool> m_bWakeUp{false};
    std::atomic<bool> m_bDeviceDisconnected{false};
    std::atomic<bool> m_bConnected{true};
    int64_t m_tConnectAttempt = 0;
    int32_t m_nReconnectWaitSec = 180;
    int32_t m_nReconnectWaitCount = 1;
    std::atomic<bool> m_bCheckNow{false};

private:
    static unsigned ThreadProc(void* pArg);
    void FileMonitor();
    // The watching of one connection; false when the stop request ended it.
    void WatchChanges(const CJobFilters& filters, CbFileMonitorProgress& sink, DWORD& eErr, CStringW& sErr);
    void WatchFolder(DWORD& eErr, CStringW& sErr);
    // Sleeps seconds in one-second steps; false when the stop request came.
    bool SleepSeconds(int seconds);
    void Log(int level, int code, const CStringW& sText);

    NerThread m_thread;
};

} // namespace NER

using NER::CbFileMonitorProgress;
using NER::CFileSysMonitor;
using NER::kKrChangeDeepFolder;
using NER::kKrChangeInFolder;
using NER::kKrChangeMetadata;
using NER::KrFsChangeFormat;
using NER::KrFsChangeList;
