// The change monitor of the local file system: one thread per monitoring file system that
// watches a folder tree with inotify and queues one ChangedItem per change, which
// WinFileSys::GetChangedItems takes.
//
// inotify watches single folders, so the watch of a tree is one watch per folder, made at the
// start by walking the tree; a folder that appears later (made, or moved in from outside) gets
// its watch and a scan that reports what it already holds as added, each item once, before the
// records of later events. The events become kinds: a creation or a move in without a partner
// is added, a deletion or a move out is removed, a write (modify and close-after-write) is
// modified, the two halves of a rename (one cookie) are renamed-from and renamed-to in that
// order, an attribute change is modified only when attributes or security are watched, and a
// lost event queue (IN_Q_OVERFLOW) is the changes-lost kind. The watch ends with its root
// (deleted, moved away or unmounted): nothing more is queued, and the thread waits for its stop.
// The folders are opened through descriptors beneath the file system's root, never through a
// link, and each watch is made on the opened folder itself (its /proc/self/fd path), so a link
// swapped in meanwhile cannot point a watch elsewhere. inotify sees only what this computer
// does: on an NFS or CIFS mount, changes made by other computers never arrive.
//
// Threads: the owner's thread starts and stops the monitor (WinFileSys::StartMonitoring and
// StopMonitoring, which must be the same thread); the monitor thread owns the inotify
// descriptor, the watch table and the parsing; any thread may take the queue. m_csChanges guards
// the queue and the start's outcome; m_bRunning and m_bStop are atomic flags; the stop also
// wakes the thread through an eventfd, and the thread looks at the flag at least once a second.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/local/LocalItem.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "portable/system/ner-thread.h"
#include "platform/types.h"

namespace NER {

class WinFileSys;
class CWinFileSysMonitor;

// The size of the buffer each read of events takes.
constexpr DWORD kKrMonitorBufferSize = 65536;
// Beyond this many queued records the queue is emptied and one record of kind 9 stands for them.
constexpr int kKrMonitorQueueCap = 12000;

// The watch of one folder tree: the inotify instance, its table of watched folders and the
// reading and parsing of its events. Used on the monitor thread only.
class CReadChangesRequest {
public:
    CReadChangesRequest() = default;
    virtual ~CReadChangesRequest() { Reset(); }
    CReadChangesRequest(const CReadChangesRequest&) = delete;
    CReadChangesRequest& operator=(const CReadChangesRequest&) = delete;

    // Back to the constructed state: the descriptors closed quietly, the watches and the buffer
    // dropped.
    void Reset();

    // Makes the inotify instance and the watches of the tree below m_sPath.
    bool OpenDir(DWORD& eErr, CStringW& sErr);
    // Holds the read buffer; a second call keeps the one it has.
    bool BeginRead(DWORD& eErr, CStringW& sErr);
    // Reads the events that are ready and queues their changes. False when the watch ended (its
    // root went away, or a read failed), with why in sErr.
    bool OnReadComplete(CStringW& sErr);
    // Parses a buffer of events (whole inotify_event records) and queues their changes.
    void FileMon(const char* pBuffer, size_t nBytes);
    // Ends the watch: no more events are read. Always true.
    bool CancelRead(CStringW& sErr);

    // Queues the rename half still waiting for its partner as a plain removal.
    void FlushPendingMove();

    bool m_bAborted = false;
    CWinFileSysMonitor* m_pMonitor = nullptr;
    WinFileSys* m_pFS = nullptr;
    CStringW m_sPath;        // the watched folder's local path, without a trailing "/"
    CKrLocalRoot m_anchor;   // the file system's root: every folder is opened beneath it
    int m_hDir = -1;         // the inotify descriptor
    DWORD m_dwFilter = 0;    // the inotify event mask of every watch
    bool m_bChildren = true; // the whole subtree
    char* m_pBuffer = nullptr;
    DWORD m_dwBufferSize = kKrMonitorBufferSize;
    int m_nRootWatch = -1;

private:
    // Watches the folder open at dirFd and, for a subtree, every folder below it. With pScan,
    // every item found below the folder is appended to it as added. False only for a failure
    // that must fail the start (the watch limit, the first folder).
    bool WatchTree(int dirFd, const CStringW& sPath, CNerList<ChangedItem>* pScan, int depth, DWORD& eErr,
                   CStringW& sErr);
    // A folder that appeared below a watched one: its watch, the scan of its content, and the
    // records (the folder's own first) queued together.
    void WatchNewFolder(const CStringW& sPath, int32_t kind);
    // The watches of a folder that left the tree, and of the folders below it.
    void ForgetFolder(const CStringW& sPath);
    // A folder renamed inside the tree: its watches' paths follow.
    void RenameFolder(const CStringW& sFrom, const CStringW& sTo);
    void Queue(int32_t kind, const CStringW& sPath);

    CNerMap<int, CStringW> m_watches; // watch descriptor to the folder's local path
    // The first half of a rename, until its partner comes or another event shows none will.
    bool m_bMovePending = false;
    uint32_t m_nMoveCookie = 0;
    bool m_bMoveIsDir = false;
    CStringW m_sMovePath;
};

class CWinFileSysMonitor : public NerThreadImpl<CWinFileSysMonitor> {
public:
    explicit CWinFileSysMonitor(WinFileSys* pFS) : m_pOwner(pFS) {}
    // Stops a thread that still runs (the owner normally did so before), then resets the
    // state.
    ~CWinFileSysMonitor() override;

    bool Start(DWORD& eErr, CStringW& sErr) override;
    // Wakes the thread through the stop event, then waits for it.
    void StopAndWait() override;
    DWORD ThreadBody();

    // The thread's work: the impersonation, the watch, the loop until the stop.
    DWORD Run();
    bool StartWatch(const CStringW& sPath, bool bChildren, DWORD dwFilter, DWORD nBufferSize, DWORD& eErr,
                    CStringW& sErr);
    // Queues one record of that kind; beyond the cap the queue is emptied and the record
    // becomes kind 9.
    void AddChange(int32_t kind, const CStringW& sPath);
    // Queues several records at once, so a taker sees all of them or none.
    void AddChanges(CNerList<ChangedItem>& changes);
    bool PopChange(ChangedItem& change);
    // Pops until the queue is empty, appending to the caller's list.
    void TakeChanges(CNerList<ChangedItem>& changes);
    // The eventfd that wakes the thread for its stop; made before the thread starts.
    bool OpenStopEvent(DWORD& eErr, CStringW& sErr);
    // Waits until the thread reports running or has ended (slices of 100 ms doubling to 1.6 s).
    void WaitStarted();
    // Back to the constructed state (at construction and at disconnect), under m_csChanges.
    void ResetState();

    // Sends a text to the owner's progress sink, if any.
    void Message(int level, const CStringW& sText);

    WinFileSys* const m_pOwner;
    WinFileSys* m_pFS = nullptr;
    std::atomic<bool> m_bRunning{false};
    bool m_bWatchAttributes = false;
    bool m_bWatchSecurity = false;
    bool m_bStarted = false; // written by the thread before it reports running or ends
    DWORD m_nError = 0;
    CStringW m_sError;
    CStringW m_sPath;
    CKrLocalRoot m_anchor;         // a holder of its own of the file system's root folder
    HANDLE m_hUserToken = nullptr; // owned; null when the starter acts for no other user
    int m_hStopEvent = -1;
    CReadChangesRequest m_Request;
    CNerList<ChangedItem> m_Changes{10};
    CNerCriticalSection m_csChanges;

private:
    std::mutex m_startMu;
    std::condition_variable m_startCv;
    bool m_bEnded = false;
};

} // namespace NER

using NER::CReadChangesRequest;
using NER::CWinFileSysMonitor;
