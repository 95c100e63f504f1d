// The change-monitor thread object of the local file system and the record of one watched
// folder. The object lives inside its file system, which starts the thread when monitoring
// begins and stops it (StopAndWait) when it ends or disconnects; the thread runs until its stop
// flag is set. What the thread watches and how it collects the changes is the watching loop's
// (it comes with folder monitoring); here the thread waits for its stop.
//
// Threads: Start, StopAndWait and the destructor on the owner's thread; the thread body reads
// the stop flag. The monitor's state (flags, texts, the watched folder's descriptor, the two
// requests and the change list) is shared with the thread only under m_cs.
#pragma once

#include <condition_variable>
#include <mutex>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-thread.h"
#include "platform/types.h"

namespace NER {

class WinFileSys;

// One watched folder: its owner, path and descriptor, the watch settings and the notification
// buffer (owned by the watching loop, which frees it before a reset).
class CReadChangesRequest {
public:
    CReadChangesRequest() = default;
    virtual ~CReadChangesRequest() { Reset(); }
    CReadChangesRequest(const CReadChangesRequest&) = delete;
    CReadChangesRequest& operator=(const CReadChangesRequest&) = delete;

    // Back to the constructed state; the descriptor is closed quietly, the buffer reference is
    // dropped but not freed.
    void Reset();

    bool m_bActive = false;
    WinFileSys* m_pFS = nullptr;
    CStringW m_sFolder;
    int m_hDir = -1;          // the watched folder's descriptor
    CStringW m_sDirPath;      // its path, for texts
    bool m_bFileMode = false; // watch a single file rather than a folder
    DWORD m_nFilter = 0;
    bool m_bChildren = false; // the whole subtree
    void* m_pBuffer = nullptr;
    DWORD m_nBufferSize = 0;
};

class CWinFileSysMonitor : public NerThreadImpl<CWinFileSysMonitor> {
public:
    explicit CWinFileSysMonitor(WinFileSys* pFS) : m_pFS(pFS) {}
    // Stops a thread that still runs (the owner normally did so before), then resets the
    // state under the lock.
    ~CWinFileSysMonitor() override;

    void StopAndWait() override;
    DWORD ThreadBody();

    // Under m_cs: flags, texts, descriptor, both requests and the change list back to empty.
    void ResetState();

    WinFileSys* const m_pFS;
    CNerCriticalSection m_cs;
    bool m_bWatching = false;
    DWORD m_nOverflows = 0;
    CStringW m_sWatchedPath;
    CStringW m_sLastError;
    int m_hDir = -1;
    CReadChangesRequest m_request;
    CReadChangesRequest m_requestSecond;
    CNerList<CStringW> m_changes{10}; // paths the watching loop saw change

private:
    std::mutex m_waitMu;
    std::condition_variable m_waitCv;
};

} // namespace NER

using NER::CReadChangesRequest;
using NER::CWinFileSysMonitor;
