#include "krfilesys/local/WinFileSysMonitor.h"

#include <unistd.h>

namespace NER {

void CReadChangesRequest::Reset() {
    m_bActive = false;
    m_pFS = nullptr;
    m_sFolder.Empty();
    if (m_hDir >= 0)
        ::close(m_hDir); // a close error is of no use to anyone here
    m_hDir = -1;
    m_sDirPath.Empty();
    m_bFileMode = false;
    m_nFilter = 0;
    m_bChildren = false;
    m_pBuffer = nullptr;
    m_nBufferSize = 0;
}

void CWinFileSysMonitor::ResetState() {
    CNerLockGuard guard(&m_cs);
    m_bWatching = false;
    m_nOverflows = 0;
    m_sWatchedPath.Empty();
    m_sLastError.Empty();
    if (m_hDir >= 0)
        ::close(m_hDir);
    m_hDir = -1;
    m_request.Reset();
    m_requestSecond.Reset();
    m_changes.RemoveAll();
}

CWinFileSysMonitor::~CWinFileSysMonitor() {
    // A thread its owner forgot to stop is stopped here, while the members its body uses still
    // exist; without a thread this returns at once.
    StopAndWait();
    ResetState();
}

void CWinFileSysMonitor::StopAndWait() {
    {
        std::lock_guard<std::mutex> lk(m_waitMu);
        m_bStop = true;
    }
    m_waitCv.notify_all();
    NerThreadImpl<CWinFileSysMonitor>::StopAndWait();
}

DWORD CWinFileSysMonitor::ThreadBody() {
    std::unique_lock<std::mutex> lk(m_waitMu);
    m_waitCv.wait(lk, [this] { return m_bStop.load(); });
    return 0;
}

} // namespace NER
