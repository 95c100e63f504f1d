// The change monitor of the network-shares file system: a thread that holds the share's change
// notification (libsmbclient's notify on the watched folder and the tree below it) on a session
// of its own, made and ended on that thread, and queues one ChangedItem per change, which
// WinNetFileSys::GetChangedItems takes.
//
// The records: an item added, removed or modified, and the two halves of a rename in their
// order, each under the network path of the item ("//server/share/dir/a/b"); every component of
// a reported name is decoded and checked as a listing's names are, and a record with a name that
// no item may have becomes "changes were lost" (kind 8), so that a full scan judges the tree. An
// action the share may not send, and a watch the server dropped (a notification that failed
// once it ran), are kind 8 too; the watch is then made again, and that record is queued once the
// new watch runs, so that the full scan it brings also sees what changed in between. A watch
// that fails with a network error queues kind 10 with the error's text and ends; one that
// cannot be made again for another reason (the folder is gone) ends quietly. Beyond
// kKrMonitorQueueCap records the queue is emptied and one record of kind 9 stands for them.
//
// The watch runs under the share connection's user (its session's logon): there is nothing of
// this computer's to impersonate.
//
// Threads: the owner's thread starts and stops the monitor (StartWatch, StopAndWait, which must
// be the same thread); the monitor thread alone makes, uses and ends its session; any thread
// may take the queue. m_cs guards the queue, m_startMu the start's outcome; the stop flag is
// atomic and the thread looks at it at every tick of the notification (kKrSmbMonitorTickMs).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/smb/SmbClient.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-thread.h"
#include "platform/types.h"

namespace NER {

// How often the notification lets the monitor look at its stop flag.
constexpr unsigned kKrSmbMonitorTickMs = 250;

class CKrSmbMonitor : public NerThreadImpl<CKrSmbMonitor>, private IKrSmbChangeSink {
public:
    CKrSmbMonitor() = default;
    // Stops a thread that still runs, then drops the session.
    ~CKrSmbMonitor() override;
    CKrSmbMonitor(const CKrSmbMonitor&) = delete;
    CKrSmbMonitor& operator=(const CKrSmbMonitor&) = delete;

    // Watches the folder of the network path sNet (URL in the sessions' form), logged on with
    // the credentials, for the changes of the notify filter. Returns once the watch runs, or has
    // failed with its code and text; messages go to pSink (may be null).
    bool StartWatch(const KrSmbCredentials& creds, const CStringW& sNet, const CStringA& sUrl,
                    uint32_t filter, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr);
    // Ends the watch (within a tick) and waits for the thread; the credentials are wiped, the
    // queue stays.
    void StopAndWait() override;
    bool IsWatching() const { return m_bWatching; }

    // Pops the queue, oldest first, onto the caller's list.
    void TakeChanges(CNerList<ChangedItem>& changes);
    // Empties the queue.
    void Reset();

    DWORD ThreadBody();

    // The record of one reported change (action 1-5 of the share, name below the watched
    // folder with "\\" between components, as bytes); queued as a record under its network path,
    // or as kind 8 when the action or a name cannot be taken. Public for the tests of the
    // records.
    void AddReported(uint32_t action, const CStringA& sName);
    void AddChange(int32_t kind, const CStringW& sPath);

private:
    bool OnChanges(const CNerList<KrSmbChange>& changes) override;
    void Message(int level, const CStringW& sText);

    // Makes the thread's session.
    bool OpenSession(int& err, CStringW& why);

    KrSmbCredentials m_creds;
    bool m_bWatching = false;
    IKrSmbSession* m_pSession = nullptr; // the monitor thread's
    CStringW m_sNet;
    CStringA m_sUrl;
    uint32_t m_nFilter = 0;
    ICopyProgress* m_pSink = nullptr;
    bool m_bArmed = false;       // the current notification reached the server
    bool m_bLostPending = false; // changes were lost: said when the next watch runs

    CNerCriticalSection m_cs;
    CNerList<ChangedItem> m_changes{10};

    std::mutex m_startMu;
    std::condition_variable m_startCv;
    bool m_bRunning = false; // under m_startMu
    bool m_bEnded = false;
    DWORD m_nStartErr = 0;
    CStringW m_sStartErr;
};

} // namespace NER

using NER::CKrSmbMonitor;
