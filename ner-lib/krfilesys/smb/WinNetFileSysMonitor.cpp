// The change monitor of the network-shares file system (see WinNetFileSysMonitor.h), and the
// three monitoring operations of WinNetFileSys built on it.
#include "krfilesys/smb/WinNetFileSysMonitor.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "krfilesys/local/WinFileSysMonitor.h"
#include "krfilesys/smb/WinNetFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-path.h"

namespace NER {

namespace {

// The notify filter of a watch: names of files and folders, sizes and writes; attributes and
// security only when asked.
constexpr uint32_t kNotifyFileName = 0x001;
constexpr uint32_t kNotifyDirName = 0x002;
constexpr uint32_t kNotifyAttributes = 0x004;
constexpr uint32_t kNotifySize = 0x008;
constexpr uint32_t kNotifyLastWrite = 0x010;
constexpr uint32_t kNotifySecurity = 0x100;

} // namespace

CKrSmbMonitor::~CKrSmbMonitor() {
    StopAndWait();
}

bool CKrSmbMonitor::StartWatch(const KrSmbCredentials& creds, const CStringW& sNet, const CStringA& sUrl,
                               uint32_t filter, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) {
    if (m_bWatching)
        NerAssertReport("WinNetFileSysMonitor.cpp", __LINE__, 0, u"!m_bWatching", 1);
    StopAndWait();
    m_creds = creds;
    m_bWatching = true;
    m_sNet = sNet;
    m_sUrl = sUrl;
    m_nFilter = filter;
    m_pSink = pSink;
    m_bArmed = false;
    {
        std::lock_guard<std::mutex> lk(m_startMu);
        m_bRunning = false;
        m_bEnded = false;
        m_nStartErr = 0;
        m_sStartErr.Empty();
    }
    if (!NerThreadImpl<CKrSmbMonitor>::Start(eErr, sErr)) {
        StopAndWait();
        return false;
    }
    // The client's own time-outs bound the wait: a server that does not answer fails the
    // notification.
    std::unique_lock<std::mutex> lk(m_startMu);
    m_startCv.wait(lk, [this] { return m_bRunning || m_bEnded; });
    if (m_bRunning)
        return true;
    eErr = m_nStartErr != 0 ? m_nStartErr : kNerErrKindGeneral;
    sErr = m_sStartErr;
    lk.unlock();
    StopAndWait();
    return false;
}

void CKrSmbMonitor::StopAndWait() {
    NerThreadImpl<CKrSmbMonitor>::StopAndWait();
    if (!m_creds.m_sPassword.IsEmpty()) {
        char* p = m_creds.m_sPassword.GetBuffer();
        std::memset(p, 0, static_cast<size_t>(m_creds.m_sPassword.GetLength()));
        m_creds.m_sPassword.ReleaseBuffer(0);
    }
    m_creds = KrSmbCredentials();
    m_bWatching = false;
}

bool CKrSmbMonitor::OpenSession(int& err, CStringW& why) {
    m_pSession = KrSmbClient().NewSession(m_creds, err, why);
    return m_pSession != nullptr;
}

DWORD CKrSmbMonitor::ThreadBody() {
    int err = 0;
    CStringW why;
    if (!OpenSession(err, why)) {
        std::lock_guard<std::mutex> lk(m_startMu);
        m_nStartErr = KrSmbErrorCode(err);
        m_sStartErr = why;
        m_bEnded = true;
    }
    while (m_pSession != nullptr) {
        m_bArmed = false;
        err = 0;
        const bool ended = m_pSession->Notify(m_sUrl, true, m_nFilter, kKrSmbMonitorTickMs, *this, err);
        if (ended || m_bStop.load())
            break;
        DWORD code = 0;
        const CStringW text = CStringW(u"Cannot watch ") + m_sNet + u": " + WinNetErrorText(err, code);
        bool running;
        {
            std::lock_guard<std::mutex> lk(m_startMu);
            running = m_bRunning;
            if (!running) {
                m_nStartErr = code;
                m_sStartErr = text;
            }
        }
        if (!running)
            break;
        if (m_bArmed) {
            // A watch that ran and failed: when the folder still answers, the server gave up
            // on the changes it held for it (more than it keeps); what changed is known to a
            // full scan only, and the watch is made again.
            KrSmbStat st;
            int probeErr = 0;
            if (m_pSession->Stat(m_sUrl, st, probeErr)) {
                // Said once the next watch runs: what changes until then is lost as well, and
                // the full scan this record brings must come after it.
                m_bLostPending = true;
                // One tick before the next watch: a server that fails each one at once is not
                // asked again and again.
                for (unsigned waited = 0; waited < kKrSmbMonitorTickMs && !m_bStop.load(); waited += 50)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            err = probeErr;
        }
        DWORD why = 0;
        const CStringW endText = CStringW(u"Cannot watch ") + m_sNet + u": " + WinNetErrorText(err, why);
        if (why == kNerErrKindNetwork)
            AddChange(kKrChangeNetworkError, endText);
        else
            Message(2, endText); // the folder is gone, or the share refuses it now
        break;
    }
    if (m_bLostPending && !m_bStop.load())
        AddChange(kKrChangeLost, CStringW());
    m_bLostPending = false;
    delete m_pSession;
    m_pSession = nullptr;
    {
        std::lock_guard<std::mutex> lk(m_startMu);
        m_bEnded = true;
    }
    m_startCv.notify_all();
    return 0;
}

bool CKrSmbMonitor::OnChanges(const CNerList<KrSmbChange>& changes) {
    if (m_bStop.load())
        return false;
    m_bArmed = true;
    if (m_bLostPending) {
        m_bLostPending = false;
        AddChange(kKrChangeLost, CStringW());
    }
    bool tell = false;
    {
        std::lock_guard<std::mutex> lk(m_startMu);
        if (!m_bRunning) {
            m_bRunning = true;
            tell = true;
        }
    }
    if (tell)
        m_startCv.notify_all();
    for (POSITION pos = changes.GetHeadPosition(); pos;) {
        const KrSmbChange& c = changes.GetNext(pos);
        AddReported(c.m_nAction, c.m_sName);
    }
    return !m_bStop.load();
}

void CKrSmbMonitor::AddReported(uint32_t action, const CStringA& sName) {
    int32_t kind;
    switch (action) {
    case 1:
        kind = kKrChangeAdded;
        break;
    case 2:
        kind = kKrChangeRemoved;
        break;
    case 3:
        kind = kKrChangeModified;
        break;
    case 4:
        kind = kKrChangeRenamedFrom;
        break;
    case 5:
        kind = kKrChangeRenamedTo;
        break;
    default: {
        CStringW text;
        text.Format(u"FileMon: BAD change type %d", static_cast<int>(action));
        Message(2, text);
        AddChange(kKrChangeLost, CStringW());
        return;
    }
    }
    // The share names the item below the watched folder, "\" between the components; each
    // component is a name of the share and is taken only as a listing would take it.
    CStringW path = m_sNet;
    const CStringW reported = NerPathFromNative(sName.GetString(), sName.GetLength());
    int start = 0;
    for (;;) {
        const int sep = reported.Find(u"\\", start);
        const CStringW part = sep < 0 ? reported.Mid(start) : reported.Mid(start, sep - start);
        CStringW name, why;
        if (!WinNetFileSys::FromWireName(part, name, why)) {
            Message(2, CStringW(u"FileMon: a change record refused: ") + why);
            AddChange(kKrChangeLost, CStringW());
            return;
        }
        path += u"/";
        path += name;
        if (sep < 0)
            break;
        start = sep + 1;
    }
    AddChange(kind, path);
}

void CKrSmbMonitor::AddChange(int32_t kind, const CStringW& sPath) {
    ChangedItem rec;
    rec.m_nKind = kind;
    rec.m_sPath = sPath;
    rec.m_nTime = static_cast<int64_t>(::time(nullptr));
    CNerLockGuard guard(&m_cs);
    if (m_changes.GetCount() > static_cast<size_t>(kKrMonitorQueueCap)) {
        m_changes.RemoveAll();
        rec.m_nKind = kKrChangeQueueOverflow;
        rec.m_sPath.Empty();
    }
    m_changes.AddTail(rec);
}

void CKrSmbMonitor::TakeChanges(CNerList<ChangedItem>& changes) {
    CNerLockGuard guard(&m_cs);
    while (!m_changes.IsEmpty())
        changes.AddTail(m_changes.RemoveHead());
}

void CKrSmbMonitor::Reset() {
    CNerLockGuard guard(&m_cs);
    m_changes.RemoveAll();
}

void CKrSmbMonitor::Message(int level, const CStringW& sText) {
    if (m_pSink != nullptr)
        m_pSink->Message(level, sText);
}

// --- the monitoring operations of WinNetFileSys ---------------------------------------------------------

bool WinNetFileSys::MonitorCredentials(KrSmbCredentials& creds, DWORD& eErr, CStringW& sErr) {
    CStringW server, share, rest;
    KrSplitNetPath(m_sNetRoot, server, share, rest);
    if (server.IsEmpty() || share.IsEmpty() || m_pShare == nullptr) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"not connected to a share: ") + m_sNetRoot;
        return false;
    }
    CStringW password, why;
    if (!m_Conn.DecryptPassword(password, why)) {
        eErr = kNerErrKindGeneral;
        sErr = why;
        return false;
    }
    creds = KrSmbCredentialsOf(server, m_Conn.m_sUserID, password);
    return true;
}

bool WinNetFileSys::StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    if (m_monitor.IsWatching())
        NerAssertReport("WinNetFileSysMonitor.cpp", __LINE__, 0, u"!m_monitor.IsWatching()", 1);
    KrSmbCredentials creds;
    if (!MonitorCredentials(creds, eErr, sErr))
        return false;
    uint32_t filter = kNotifyFileName | kNotifyDirName | kNotifySize | kNotifyLastWrite;
    if (m_bMonitorAttrs)
        filter |= kNotifyAttributes;
    if (m_bMonitorSecurity)
        filter |= kNotifySecurity;
    m_monitor.Reset();
    m_dwSmbMonThreadId = NerGetCurrentThreadId();
    if (!m_monitor.StartWatch(creds, net, UrlOf(net), filter, m_pProgress, eErr, sErr)) {
        m_dwSmbMonThreadId = 0;
        return false;
    }
    return true;
}

bool WinNetFileSys::GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) {
    CNerList<ChangedItem> taken;
    m_monitor.TakeChanges(taken);
    CStringW root;
    if (!NetPath(CStringW(), root, eErr, sErr))
        return false;
    if (KrChangesBelowRoot(taken, root, changes, eErr, sErr))
        return true;
    if (eErr == kNerErrKindNetwork)
        m_bConnectionLost = true;
    return false;
}

bool WinNetFileSys::StopMonitoring(DWORD& eErr, CStringW& sErr) {
    (void)eErr;
    (void)sErr;
    if (m_dwSmbMonThreadId == 0)
        return true;
    if (NerGetCurrentThreadId() != m_dwSmbMonThreadId)
        NerAssertReport("WinNetFileSysMonitor.cpp", __LINE__, 0, u"m_dwMonThreadId == dwThisThreadId", 1);
    m_monitor.StopAndWait();
    m_dwSmbMonThreadId = 0;
    return true;
}

} // namespace NER
