// The job file monitor: the change lists, the monitor thread of one side, the filtering of the
// reported changes and the job's operations that start and stop both monitors.
#include "synclib/jobs/file-monitor.h"

#include "krfilesys/core/KrFsUtil.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"

namespace NER {

namespace {

constexpr const char* kSource = "KrFileMonitor";

// The codes of the job-log lines of the monitor, by which the sink groups repeats.
enum : int {
    // The values count up from 11001, so kLogConnect is 11009 and kLogMessage 11020. A code
    // inserted in the middle would renumber the ones after it and change how repeats are grouped.
    kLogCannotConnect = 11001,
    kLogNotAvailable,
    kLogCannotSetRoot,
    kLogWillCreate,
    kLogCannotCreate,
    kLogCreated,
    kLogCannotSetCreatedRoot,
    kLogConnectEmpty,
    kLogConnect,
    kLogStarted,
    kLogGetChanges,
    kLogCheckFolder,
    kLogStoppedOn,
    kLogStoppingOn,
    kLogFolderConnectStarted,
    kLogDisconnect,
    kLogThreadEnd,
    kLogAskedToStop,
    kLogChangeDetected,
    kLogMessage,
};

// Connection attempts are spaced by kReconnectSec, or by kRetrySoonSec for a short series after a
// quick retry was requested. kReconnectSec also paces the plain folder checks, both in WatchFolder
// and in WatchChanges where the file system reports no changes.
constexpr int kReconnectSec = 180;
constexpr int kRetrySoonSec = 10;
constexpr int kRetrySoonCount = 6;
constexpr int kRemotePollSec = 10;
constexpr uint32_t kCheckRetryTimeoutSec = 30;

const char16_t* const kAskedToStop = u"Was asked to stop by m_bStopFileMonitoring";

// Returns null for a code outside 0 to 10, so the caller has to test the result before making a
// string of it.
const char16_t* KindText(int32_t kind) {
    switch (kind) {
    case 0:
        return u"Created";
    case 1:
        return u"Deleted";
    case 2:
        return u"Modified";
    case 3:
        return u"MovedFrom";
    case 4:
        return u"MovedTo";
    case 5:
        return u"DeepFolderChange";
    case 6:
        return u"ChangeInFolder";
    case 7:
        return u"Metadata";
    case 8:
        return u"Unknown";
    case 9:
        return u"Overflow";
    case 10:
        return u"Error (connectivity)";
    default:
        return nullptr;
    }
}

bool EndsWithNoCase(const CStringW& s, const CStringW& tail) {
    if (s.GetLength() < tail.GetLength())
        return false;
    return s.Right(tail.GetLength()).CompareNoCase(tail) == 0;
}

// The program's own items: its state folders, its transfer temporaries and its test files.
bool IsOwnItemName(const CStringW& name) {
    if (name.CompareNoCase(u"_krdata_") == 0 || EndsWithNoCase(name, u"._krtmp"))
        return true;
    // Both ends must match: "_kr_test1.tmp" is an own item, while "_kr_test1.txt" and
    // "a_kr_test.tmp" are ordinary files.
    return EndsWithNoCase(name, u".tmp") && name.GetLength() >= 8 &&
           name.Left(8).CompareNoCase(u"_kr_test") == 0;
}

// One own component marks the whole path, so everything inside a state folder counts as the
// program's own. For "/a/_krdata_/x" the loop tests "a" (start 1, end 2), then "_krdata_" (start
// 3, end 11) and stops with true. The empty path of the root folder gives one empty name, which
// matches nothing.
bool PathHasOwnItem(const CStringW& path) {
    int start = path.GetLength() > 0 && path[0] == u'/' ? 1 : 0;
    while (start <= path.GetLength()) {
        int end = path.Find(u"/", start);
        if (end < 0)
            end = path.GetLength();
        if (IsOwnItemName(path.Mid(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// Kind 2 with the path "a/b.txt" gives "t=Modified path=a/b.txt". An unknown kind is reported as
// an assertion but still yields a line, so logging a change cannot fail on it.
CStringW KrFsChangeFormat(const KrFsChange& change) {
    const char16_t* text = KindText(change.m_nKind);
    if (text == nullptr) {
        NerAssertReport(kSource, 100, 0, u"false", 1);
        text = u"Baad chg";
    }
    CStringW s;
    s.Format(u"t=%s path=%s", CStringW(text), change.m_sPath);
    return s;
}

// ---- KrFsChangeList ------------------------------------------------------------------------------

void KrFsChangeList::Add(const KrFsChange& change) {
    CNerLockGuard hold(&m_cs);
    m_list.AddTail(change);
}

// Test and removal happen under one lock, so two threads cannot take the same change. False means
// the list was empty, and the argument is then left as it was.
bool KrFsChangeList::PopFirst(KrFsChange& change) {
    CNerLockGuard hold(&m_cs);
    if (m_list.IsEmpty())
        return false;
    change = m_list.RemoveHead();
    return true;
}

size_t KrFsChangeList::GetCount() {
    CNerLockGuard hold(&m_cs);
    return m_list.GetCount();
}

// The answer is a snapshot: another thread may add or take changes right after the lock is
// released.
bool KrFsChangeList::HasChanges() {
    return GetCount() != 0;
}

void KrFsChangeList::Clear() {
    CNerLockGuard hold(&m_cs);
    m_list.RemoveAll();
}

// Appends this list to the other one in order and empties it, returning the number moved. Both
// locks are held, this list's first. Two threads moving between the same two lists in opposite
// directions could block each other, so keep moves one-way, as TakeDetectedChanges does.
size_t KrFsChangeList::MoveAllTo(KrFsChangeList& other) {
    // Moving a list onto itself would append it to itself and then empty it, losing every change.
    if (&other == this)
        return 0;
    CNerLockGuard hold(&m_cs);
    CNerLockGuard holdOther(&other.m_cs);
    const size_t n = m_list.GetCount();
    other.m_list.AddTailList(&m_list);
    m_list.RemoveAll();
    return n;
}

// The flags are set but not cleared here, and the result includes the values they came in with.
// Start them as false; calling this for both sides with the same two flags then gathers one answer
// for the job.
bool KrFsChangeList::HasUnknownOrOverflow(bool& bUnknown, bool& bOverflow) {
    CNerLockGuard hold(&m_cs);
    for (POSITION pos = m_list.GetHeadPosition(); pos != nullptr;) {
        const KrFsChange& c = m_list.GetNext(pos);
        if (c.m_nKind == kKrChangeLost)
            bUnknown = true;
        else if (c.m_nKind == kKrChangeQueueOverflow)
            bOverflow = true;
    }
    return bUnknown || bOverflow;
}

// ---- CbFileMonitorProgress -----------------------------------------------------------------------

bool CbFileMonitorProgress::OnProgress(LONGLONG, int, DWORD& eErr, CStringW& sErr) {
    if (m_pJob == nullptr)
        return true;
    CNerLockGuard hold(&m_pJob->GetJobLock());
    if (!m_pJob->m_bStopFileMonitoring.load())
        return true;
    eErr = 13;
    sErr = u"Stopped";
    return false;
}

// The result has the opposite sense of OnProgress: true means stop.
bool CbFileMonitorProgress::CheckStop(DWORD& eErr, CStringW& sErr) {
    if (m_pJob == nullptr)
        return false;
    CNerLockGuard hold(&m_pJob->GetJobLock());
    if (!m_pJob->m_bStopFileMonitoring.load())
        return false;
    eErr = 13;
    sErr = u"Stopped";
    return true;
}

void CbFileMonitorProgress::Message(int level, const CStringW& sText) {
    if (m_pJob == nullptr || level > 3)
        return;
    m_pJob->AddLogLine(level, -1, sText + u"\n");
}

// ---- CFileSysMonitor -----------------------------------------------------------------------------

CFileSysMonitor::~CFileSysMonitor() {
    // The job stops its monitors before it goes; a thread left here would outlive its job.
    if (m_thread.IsRunning())
        NerAssertReport(kSource, 200, 0, u"!m_thread.IsRunning()", 1);
    // Waits without a limit, so the job's stop flag must have been set if a thread still runs;
    // FileMonitor leaves its loop on that flag alone. The file system is released after the wait
    // because the thread uses it until its end.
    m_thread.Wait(INFINITE);
    m_thread.CloseThreadHandle();
    m_pFS.Release();
}

bool CFileSysMonitor::Start(DWORD& eErr, CStringW& sErr) {
    if (!m_thread.Start(&CFileSysMonitor::ThreadProc, this, THREAD_PRIORITY_NORMAL, sErr)) {
        eErr = 6;
        return false;
    }
    return true;
}

void CFileSysMonitor::StopAndWait() {
    m_thread.Wait(INFINITE);
    m_thread.CloseThreadHandle();
}

// The argument is the monitor itself, used during the whole run, so the object must outlive the
// thread. StopAndWait and the destructor ensure this by joining it.
unsigned CFileSysMonitor::ThreadProc(void* pArg) {
    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, false);
    static_cast<CFileSysMonitor*>(pArg)->FileMonitor();
    NerThreadCrashGuardLeave(guard);
    return 0;
}

void CFileSysMonitor::Log(int level, int code, const CStringW& sText) {
    m_pJob->AddLogLine(level, code, sText + u"\n");
}

// Sleeps in steps of one second so that a stop request is noticed within about a second. False
// means stop was requested; a count of zero just reads the flag.
bool CFileSysMonitor::SleepSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
        if (m_pJob->m_bStopFileMonitoring.load())
            return false;
        NerSleepMs(1000);
    }
    return !m_pJob->m_bStopFileMonitoring.load();
}

// The body of one side's thread. Each pass of the main loop handles one connection: connect, find
// or create the folder, watch until an error, a device signal or a stop, close, then wait for the
// next attempt. Failures do not end the thread; they lead to another pass until
// m_bStopFileMonitoring is set.
void CFileSysMonitor::FileMonitor() {
    CSyncJobFromList& job = *m_pJob;
    KrJobsAddTexts();
    job.m_bRetryConnectSoon = false;
    // Starting as connected makes the first successful attempt silent, while a first failed
    // attempt counts as a disconnect and raises that event.
    m_bConnected = true;
    m_bDeviceDisconnected = false;
    job.m_dwFileMonitorThreadId = NerGetCurrentThreadId();

    // The filters are put together once per thread, so filter changes made later take effect when
    // monitoring is started again.
    CJobFilters filters;
    job.LogFilters(job.m_pOwner != nullptr ? job.m_pOwner->m_ProgOptions.m_GlobFilter : CJobFilters(),
                   filters);
    CbFileMonitorProgress sink(&job);
    DWORD eErr = 0;
    CStringW sErr;
    const bool bOnChange = job.m_options.OnFileChangeAction != 0;

    for (;;) {
        m_bMonitoringStarted = false;
        m_tConnectAttempt = KrJobsNow();
        bool bMissing = false;
        KrConnectInfo conn;
        bool ok = SideConnect(&job, m_nSide, conn, m_pFS, &sink, eErr, sErr);
        if (!ok) {
            // A failed connect may leave no file system object, hence the test before its URL is
            // read.
            sErr = u"Cannot Connect: " + (m_pFS ? m_pFS->m_Conn.m_sUrl : CStringW()) + u": " + sErr;
            Log(1, kLogCannotConnect, sErr);
        } else {
            const CStringW url = m_pFS->m_Conn.m_sUrl;
            if (bOnChange && !m_pFS->GetFSpropBool(kKrPropMonitoring)) {
                sErr = u"File Monitoring not available on: " + url;
                Log(1, kLogNotAvailable, sErr);
                // Not a failure: ok stays true, and WatchChanges then just checks every 180
                // seconds that the folder can still be reached.
                m_bMonitoringNotAvailable = true;
            } else {
                NerFileInfo info;
                ok = m_pFS->GetInfo(CStringW(), info, eErr, sErr);
                if (!ok) {
                    // Just error 17 counts as a missing folder and may lead to its creation. Other
                    // errors, such as a lost connection, go to the reconnect wait.
                    bMissing = eErr == 17;
                    sErr = u"FileMonitor: Folder to monitor cannot be found: " + url + u": " + sErr;
                }
                if (!ok && bMissing && job.m_options.CreateFolderIfNotFound) {
                    // The root path is saved before SetRootDir clears it, because the folder is
                    // created by its full path from the top of the connection. Afterwards the root
                    // is set back, and ok becomes true only if that succeeds.
                    const CStringW root = m_pFS->GetRootDir();
                    const CStringW native = m_pFS->MakeTargetPath(root);
                    if (!m_pFS->SetRootDir(CStringW(), eErr, sErr)) {
                        sErr = u"Cannot set Root Dir when creating Folder: " + url + u": " + sErr;
                        Log(1, kLogCannotSetRoot, sErr);
                    } else {
                        Log(2, kLogWillCreate,
                            CLocalizedString::LookupFormat1(Str_Msg_WillCreateFolder, native));
                        if (!KrMakeFolderPath(m_pFS.Get(), root, false, eErr, sErr)) {
                            sErr = u"Cannot create root folder: " + url + u": " + sErr;
                            Log(1, kLogCannotCreate, sErr);
                        } else {
                            Log(2, kLogCreated,
                                CLocalizedString::LookupFormat1(Str_Msg_Created_Folder, native));
                            ok = m_pFS->SetRootDir(root, eErr, sErr);
                            if (!ok) {
                                sErr = u"Cannot set root dir after creating folder: " + url + u": " + sErr;
                                Log(1, kLogCannotSetCreatedRoot, sErr);
                            }
                        }
                    }
                }
            }
        }

        if (ok) {
            // The connect event belongs to the change from disconnected to connected, so it is
            // raised once per reconnection, not on every pass.
            if (!m_bConnected.load()) {
                Log(2, kLogConnectEmpty, CStringW());
                Log(2, kLogConnect, CLocalizedString::LookupString(Str_Msg_DetectedConnect));
                m_bConnected = true;
                job.m_bFolderConnectEvent = true;
            }
            m_nReconnectWaitSec = kReconnectSec;
            m_nReconnectWaitCount = 1;
            // Both calls block for as long as the connection is usable and come back with the
            // reason in sErr, which the disconnect line below prints.
            if (bOnChange)
                WatchChanges(filters, sink, eErr, sErr);
            else
                WatchFolder(eErr, sErr);
        }

        if (m_pFS)
            m_pFS->Close();
        // A device signal left over from this connection would end the next watch at once, and an
        // old wake-up would cut the coming wait short.
        m_bDeviceDisconnected = false;
        m_bWakeUp = false;
        if (job.m_bStopFileMonitoring.load())
            break;
        // Logs and raises the disconnect event once. While further attempts fail, m_bConnected is
        // already false and this block is skipped, so the wait chosen below is not reset.
        if (m_bConnected.load()) {
            Log(2, kLogDisconnect,
                CLocalizedString::LookupFormat2(Str_Msg_DetectedDisconnect, CStringW(), sErr));
            m_bConnected = false;
            m_nReconnectWaitSec = kReconnectSec;
            m_nReconnectWaitCount = 1;
            job.m_bFolderDisconnectEvent = true;
        }

        // The count says how many more waits keep the current length. After a quick retry request
        // the next attempt comes at once, then up to six follow 10 seconds apart (count 6 down to
        // 0), then the wait returns to 180 seconds.
        if (m_nReconnectWaitCount < 1)
            m_nReconnectWaitSec = kReconnectSec;
        else
            --m_nReconnectWaitCount;
        bool bStop = false;
        // Time runs from the start of the last connection attempt, not from the loss. After a
        // watch of an hour the condition is false at once and the reconnect is immediate; an
        // attempt that failed after 20 seconds is followed by a wait of 160.
        while (KrJobsNow() - m_tConnectAttempt < m_nReconnectWaitSec) {
            if (job.m_bStopFileMonitoring.load()) {
                bStop = true;
                break;
            }
            // A wake-up leads to an immediate attempt but leaves the wait length and count
            // unchanged.
            if (m_bWakeUp.exchange(false))
                break;
            if (job.m_bRetryConnectSoon.exchange(false)) {
                m_nReconnectWaitSec = kRetrySoonSec;
                m_nReconnectWaitCount = kRetrySoonCount;
                break;
            }
            NerSleepMs(1000);
        }
        if (bStop || job.m_bStopFileMonitoring.load())
            break;
    }

    sErr = kAskedToStop;
    m_pFS.Release();
    // Changes that TakeDetectedChanges has not moved by now are dropped, for both sides. Those
    // already moved to the analyze lists stay.
    job.m_lFileMonChangesAccumulated[0].Clear();
    job.m_lFileMonChangesAccumulated[1].Clear();
    job.m_bStopFileMonitoring = true;
    Log(2, kLogThreadEnd, u"File Monitoring has stopped: " + sErr);
    job.m_dwFileMonitorThreadId = 0;
}

// Watches one connection for item changes and returns when it is lost or stop is requested. The
// reason comes back in eErr and sErr.
void CFileSysMonitor::WatchChanges(const CJobFilters& filters, CbFileMonitorProgress&, DWORD& eErr,
                                   CStringW& sErr) {
    CSyncJobFromList& job = *m_pJob;
    const CStringW url = m_pFS->m_Conn.m_sUrl;
    const CStringW rootNative = m_pFS->MakeTargetPath(CStringW());
    bool bPoll = true;
    if (!m_bMonitoringNotAvailable.load()) {
        const KrFolderCoords& fo = m_nSide == 0 ? job.m_options.Side1 : job.m_options.Side2;
        const KrFolderOptions& opts = fo.m_Eff_Opts;
        // Reports of attribute and of owner or permission changes are requested just where this
        // side's options compare them, since other such changes would make no difference to a
        // sync.
        m_pFS->m_bMonitorAttrs = opts.bCompareAttrs || opts.bCompareExtAttrs;
        m_pFS->m_bMonitorSecurity = opts.bCompareACL || opts.bCompareOwner;
        if (!m_pFS->StartMonitoring(CStringW(), eErr, sErr)) {
            sErr = u"Cannot start File Monitoring of " + rootNative + u": " + sErr;
            bPoll = false;
        } else {
            Log(2, kLogStarted, u"On File Change Monitoring started on " + url);
        }
    }
    if (bPoll) {
        m_bMonitoringStarted = true;
        // Interval 0 means a look on every pass, about once a second, for Windows-like and local
        // volumes. Other file systems are asked on every tenth pass, and those without change
        // reports are checked on every 180th.
        int interval =
            m_pFS->GetFSpropBool(kKrPropWindowsSemantics) || m_pFS->GetFSpropBool(kKrPropLocalVolume)
                ? 0
                : kRemotePollSec;
        if (m_bMonitoringNotAvailable.load())
            interval = kReconnectSec;
        int counter = 0;
        for (;;) {
            if (job.m_bStopFileMonitoring.load()) {
                eErr = 6;
                sErr = kAskedToStop;
                break;
            }
            if (m_bDeviceDisconnected.exchange(false)) {
                eErr = 6;
                sErr = u"Device signaled disconnect";
                break;
            }
            NerSleepMs(1000);
            // The counter advances only for a nonzero interval: with 10, nine passes continue and
            // the tenth is due. m_bCheckNow makes the next pass due whatever the counter says, and
            // the count then starts again.
            const bool bDue = interval == 0 || (interval > 0 && ++counter == interval) || m_bCheckNow.load();
            if (!bDue)
                continue;
            counter = 0;
            if (!m_bMonitoringNotAvailable.load()) {
                int32_t n = 0;
                const bool got = job.CollectMonitoredChanges(m_nSide, filters, n, eErr, sErr);
                m_bCheckNow = false;
                if (!got) {
                    sErr = u"getting new changes: " + sErr;
                    Log(2, kLogGetChanges, sErr);
                    break;
                }
            } else {
                m_bCheckNow = false;
                m_pFS->m_Conn.m_RunOpts.m_nRetryTimeoutSec = kCheckRetryTimeoutSec;
                NerFileInfo info;
                if (!m_pFS->GetInfo(CStringW(), info, eErr, sErr)) {
                    sErr = u"GetInfo on Folder to check: " + url + u": " + sErr;
                    Log(2, kLogCheckFolder, sErr);
                    break;
                }
            }
        }
    }
    if (m_bMonitoringStarted.load()) {
        const CStringW place = m_pFS->IsConnected() ? rootNative : job.GetSideUrl(m_nSide);
        Log(2, kLogStoppedOn, u"File Monitoring stopped on: " + place + u": " + sErr);
        m_bMonitoringStarted = false;
    }
    if (m_pFS->IsConnected()) {
        Log(2, kLogStoppingOn, u"File Monitoring on: " + rootNative + u": " + sErr);
        // Errors of stopping go into throwaway variables, so that sErr keeps the reason the watch
        // ended for FileMonitor to log.
        DWORD e = 0;
        CStringW t;
        m_pFS->StopMonitoring(e, t);
    }
}

// Used when the job reacts to the folder connecting but not to file changes. No items are
// examined; a GetInfo on the root every 180 seconds shows whether the folder is still there, and
// its failure counts as the disconnect.
void CFileSysMonitor::WatchFolder(DWORD& eErr, CStringW& sErr) {
    CSyncJobFromList& job = *m_pJob;
    const CStringW url = m_pFS->m_Conn.m_sUrl;
    m_bMonitoringStarted = true;
    Log(2, kLogFolderConnectStarted, u"On Folder Connect Monitoring started on " + url);
    for (;;) {
        bool bStop = false, bDevice = false;
        // The 180 seconds are split into single ones so that a stop or a device signal ends the
        // wait early.
        for (int i = 0; i < kReconnectSec; ++i) {
            if (job.m_bStopFileMonitoring.load()) {
                bStop = true;
                break;
            }
            if (m_bDeviceDisconnected.exchange(false)) {
                bDevice = true;
                break;
            }
            NerSleepMs(1000);
        }
        if (bStop) {
            eErr = 6;
            sErr = kAskedToStop;
            break;
        }
        if (bDevice) {
            eErr = 6;
            sErr = u"Device signaled disconnect";
            break;
        }
        NerFileInfo info;
        if (!m_pFS->GetInfo(CStringW(), info, eErr, sErr))
            break;
    }
    sErr = u"GetInfo on Folder to monitor: " + url + u": " + sErr;
    m_bMonitoringStarted = false;
}

// ---- the job's operations ------------------------------------------------------------------------

bool CSyncJobFromList::CollectMonitoredChanges(int side, const CJobFilters& filters, int32_t& nCount,
                                               DWORD& eErr, CStringW& sErr) {
    nCount = 0;
    // The local pointer keeps the file system object in use for the whole call.
    KrFileSysPtr pFS = m_FSmonitors[side].m_pFS;
    if (!pFS) {
        eErr = 6;
        sErr = u"Not monitoring Null FS";
        return false;
    }
    CNerList<ChangedItem> changes(10);
    if (!pFS->GetChangedItems(changes, eErr, sErr))
        return false;
    for (POSITION pos = changes.GetHeadPosition(); pos != nullptr;) {
        const KrFsChange& c = changes.GetNext(pos);
        // The program's own files change while a sync runs; reporting them would make a job react
        // to its own work.
        if (PathHasOwnItem(c.m_sPath))
            continue;
        const CStringW native = pFS->MakeTargetPath(c.m_sPath);
        // The empty test matters: an empty prefix matches every path and would discard all
        // changes. StartFileMonitoring refuses an empty profile folder as well.
        if (!g_sProfileFolder.IsEmpty() && native.GetLength() >= g_sProfileFolder.GetLength() &&
            native.Left(g_sProfileFolder.GetLength()).CompareNoCase(g_sProfileFolder) == 0)
            continue;
        // A failed lookup is normal here, as a deleted item can no longer be found. Its error
        // stays in local variables, and the change continues with an empty item.
        NerFileInfo info;
        DWORD e = 0;
        CStringW t;
        // The root folder too: a touch of it is no change of an item either.
        const bool bInfo = pFS->GetInfo(c.m_sPath, info, e, t);
        // A folder's time changes whenever an entry in it is added or removed, and those entries
        // are reported themselves. With owner or ACL copying on, the change is kept, since it may
        // be a change of permissions.
        if (bInfo && c.m_nKind == kKrChangeModified && info.IsFolderNotLink() && !m_options.CopyOwner &&
            !m_options.CopyACL)
            continue;
        KrSyncSideItem item, empty;
        if (bInfo) {
            if (info.IsFolderNotLink())
                KrSideItemSetFolder(item, info.m_nModTime, info.m_nAttrs, false);
            else
                KrSideItemSetFile(item, info.m_nModTime,
                                  static_cast<uint64_t>(info.m_nSize < 0 ? 0 : info.m_nSize), info.m_nAttrs,
                                  info.m_nCkType, info.m_sCkSumA, false);
        }
        CStringW reason;
        // The root has an empty path and bypasses the filters. Otherwise the excluded changes end
        // here, before they are announced, logged, stored or counted.
        if (!c.m_sPath.IsEmpty() && KrFiltersIsExcluded(filters, c.m_sPath, false, true, item, empty, reason))
            continue;
        {
            // The sink may be exchanged by the job list's thread; the job lock keeps it here.
            CNerLockGuard hold(&GetJobLock());
            GetProgress()->NotifyFileChanged(native);
        }
        CStringW line;
        line.Format(u"Change detected [%d]: %s\n", side, KrFsChangeFormat(c));
        AddLogLine(3, kLogChangeDetected, line);
        m_lFileMonChangesAccumulated[side].Add(c);
        ++nCount;
    }
    return true;
}

bool CSyncJobFromList::StartFileMonitoring(DWORD& eErr, CStringW& sErr) {
    if (m_options.OnFileChangeAction == 0 && m_options.OnFolderConnectAction == 0) {
        eErr = 6;
        sErr = u"no monitoring";
        return false;
    }
    if (g_sProfileFolder.IsEmpty()) {
        eErr = 6;
        sErr = u"profile folder may not be empty";
        return false;
    }
    // Held across the test and both starts, so two callers cannot both find the monitors idle and
    // start them twice.
    CNerLockGuard hold(&m_FSmonitorsLock);
    if (m_FSmonitors[0].HasThread() || m_FSmonitors[1].HasThread()) {
        eErr = 6;
        sErr = u"already started";
        return false;
    }
    for (int side = 0; side < 2; ++side) {
        DWORD e = 0;
        CStringW t;
        TurnOnFileMonitor(side, e, t);
    }
    return true;
}

bool CSyncJobFromList::TurnOnFileMonitor(int side, DWORD& eErr, CStringW& sErr) {
    if (m_options.OnFileChangeAction == 0 && m_options.OnFolderConnectAction == 0) {
        sErr = u"TurnOnFileMonitor: no On File Change / On Folder Change";
        return false;
    }
    CFileSysMonitor& mon = m_FSmonitors[side];
    // A thread that ended is joined before the object starts another.
    mon.StopAndWait();
    mon.m_bMonitoringNotAvailable = false;
    mon.m_pJob = this;
    mon.m_nSide = side;
    mon.m_bMonitoringStarted = false;
    // Has to be cleared before the start, or the new thread would see the old request and end
    // after its first pass. The flag is shared by both sides.
    m_bStopFileMonitoring = false;
    return mon.Start(eErr, sErr);
}

void CSyncJobFromList::StopFileMonitoring(const CStringW& sReason, bool bWait) {
    CNerLockGuard hold(&m_FSmonitorsLock);
    StopFileMonitor(0, sReason, bWait);
    StopFileMonitor(1, sReason, bWait);
}

void CSyncJobFromList::StopFileMonitor(int side, const CStringW& sReason, bool bWait) {
    // One flag serves the whole job, so stopping either side also ends the other side's thread.
    // When StopFileMonitoring waits for side 0, side 1 is therefore already winding down.
    m_bStopFileMonitoring = true;
    CFileSysMonitor& mon = m_FSmonitors[side];
    mon.m_bCheckNow = false;
    if (mon.HasThread()) {
        CStringW line = u"File Monitoring was asked to stop on: ";
        line += side == 0 ? u'L' : u'R';
        AddLogLine(2, kLogAskedToStop, line + u": " + sReason + u"\n");
    }
    if (bWait) {
        // The caller must not hold the job lock here: the monitor thread takes it in OnProgress
        // and CollectMonitoredChanges and could then never finish. The same holds for
        // m_FSmonitorsLock, which StopFileMonitoring keeps during the wait, so monitor thread code
        // must not take it.
        mon.StopAndWait();
        // FileMonitor releases the file system as its last steps, so after the join the pointer
        // should be null.
        if (mon.m_pFS)
            NerAssertReport(kSource, 500, 0, u"!pJob->m_FSmonitors[nSide].m_pFS", 1);
    }
}

// Only waits and does not set the stop flag; call it after StopFileMonitoring without waiting, or
// it blocks for as long as the monitors run.
void CSyncJobFromList::WaitFileMonitorsStopped() {
    for (int side = 0; side < 2; ++side) {
        m_FSmonitors[side].StopAndWait();
        if (m_FSmonitors[side].m_pFS)
            NerAssertReport(kSource, 510, 0, u"!pJob->m_FSmonitors[nSide].m_pFS", 1);
    }
}

bool CSyncJobFromList::IsFileMonitorRunning() const {
    return m_FSmonitors[0].HasThread() || m_FSmonitors[1].HasThread();
}

// Hands the changes gathered so far to the analysis as one batch, while the monitors go on filling
// the accumulated lists. Changes still waiting in the analyze lists are kept and added to. With 3
// changes on one side and none on the other the total is 3 and the result true.
bool CSyncJobFromList::TakeDetectedChanges() {
    size_t total = 0;
    for (int side = 0; side < 2; ++side)
        if (m_lFileMonChangesAccumulated[side].HasChanges())
            total += m_lFileMonChangesAccumulated[side].MoveAllTo(m_lFileMonChangesToAnalyze[side]);
    return total > 0;
}

} // namespace NER
