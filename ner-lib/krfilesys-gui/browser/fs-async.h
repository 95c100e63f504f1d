// The background work of the windows that show file systems. A window never calls a file system
// on its own thread: it wraps each piece of work in a task (CAsyncTask), queues it on its own
// CTaskQueueThread with its window handle and a message number, and receives the finished task
// back as a posted message: wParam the task's result (0 or 1), lParam the queued record
// (CQueuedTask). The window's handler takes the record off the queue with TakeFinished, reads
// the task and destroys the record.
//
// The queue runs one task at a time, strictly in the order they were queued, on one thread of
// its own that initialises OLE for itself. After a task has run the next waiting one starts at
// once; a record that is posted nowhere (message 0, a window that is gone, a post that failed)
// is destroyed as soon as it is filed, so nothing waits on a window that will never answer.
// Stop cancels the running task, waits for it without a time limit and discards every record;
// the queue can be used again afterwards.
//
// Threads: Enqueue, TakeFinished, Stop and the destructor belong to the owner's thread (the
// window's UI thread); Describe and ExecTask run on the queue thread without the queue's lock;
// Cancel runs on the stopping thread inside the lock while ExecTask may still run, so a task's
// Cancel only raises a stop request that its ExecTask polls. A task's results are written by
// ExecTask and read by the window only after TakeFinished. Tasks never touch a window.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform-gui/api/win-base.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "portable/system/ner-mutex.h"
#include "portable/system/ner-thread.h"
#include "platform/types.h"

namespace NER {

class CTaskQueueThread;
class IFileOpProgress;
class KrFileSys;
class KrFileSysPtr;
class KrFolderCoords;
struct NerFileInfo;

// One failed item of a task, in the order the failures happened.
struct CTaskItemError {
    CTaskItemError() = default;
    // The time is taken now; the path and text are shown through the URL masking, so a password
    // written into a URL never reaches the window or a report.
    CTaskItemError(const CStringW& sPath, const CStringW& sText, int nLevel);

    int64_t time = 0; // seconds since 1970 UTC
    int level = 0;    // every task of the browser writes 2
    CStringW path;    // the failing item's full URL or path
    CStringW text;
};

class CAsyncTask {
public:
    CAsyncTask() = default;
    virtual ~CAsyncTask() = default;
    CAsyncTask(const CAsyncTask&) = delete;
    CAsyncTask& operator=(const CAsyncTask&) = delete;

    // The progress sink of a file-operation task; the base and the browse tasks keep none.
    virtual CAsyncTask* SetProgress(IFileOpProgress* pProgress) { return this; }
    // One line saying what the task does (URLs masked).
    virtual CStringW Describe() = 0;
    // Does the work on the queue thread; on failure fills the kind and the text.
    virtual bool ExecTask(DWORD& eErr, CStringW& sErr) = 0;
    // Asks the running task to stop soon (see the header's note on threads).
    virtual void Cancel() = 0;

    // --- the steps the file-operation tasks share (fs-exec-steps.cpp) ----------------------

    // Connects the location, reporting the step to the sink as kind 1 ("Connecting").
    bool ConnectLocation(KrFileSysPtr& fs, KrFolderCoords& location, IFileOpProgress* pProgress, DWORD& eErr,
                         CStringW& sErr);
    // The selected items with everything below their folders, each folder before its content.
    // Names of items that another program handed over pass the listing-name check component by
    // component; a refused item becomes an item error record and the others go on.
    bool ExpandFileList(KrFileSys* pFS, IFileOpProgress* pProgress, const CNerList<NerFileInfo>& items,
                        CNerList<NerFileInfo>& expanded, DWORD& eErr, CStringW& sErr);
    // One folder of the expansion, depth first; links to folders are not entered. A folder that
    // cannot be listed becomes an item error record and the expansion goes on.
    bool ListFolderTree(KrFileSys* pFS, IFileOpProgress* pProgress, const CStringW& sFolder,
                        const CStringW& sRelFolder, CNerList<NerFileInfo>& expanded,
                        CNerMap<CStringW, int>& seen, DWORD& eErr, CStringW& sErr);

protected:
    // A failed task's text shows the passwords of the URLs in it masked.
    static bool MaskedResult(bool bOk, CStringW& sErr);

public:
    std::atomic<bool> m_bRunning{false};
    bool m_bResult = false;
    DWORD m_nErrKind = 0;
    CStringW m_sError;
    uint64_t m_item = 0;         // the caller's; never read by the queue or the tasks
    HWND m_hParentWnd = nullptr; // owner of any prompt a task shows
    CNerList<CTaskItemError> m_ItemErrors;
};

// A task with the window and message it goes back to. Owned by the queue until TakeFinished
// hands it to the window; destroying it destroys the task.
class CQueuedTask {
public:
    CQueuedTask() = default;
    virtual ~CQueuedTask();
    CQueuedTask(const CQueuedTask&) = delete;
    CQueuedTask& operator=(const CQueuedTask&) = delete;

    // Runs the task on the queue thread; a failure is logged with the task's description.
    bool RunTask();
    // Posts the result to the window; false without posting for no window, message 0 or a
    // window that is gone, and when the post itself fails.
    bool PostResult();

    HWND window = nullptr;
    UINT message = 0;
    UINT param = 0; // the caller's; nothing reads it
    CAsyncTask* m_pTask = nullptr;
    CTaskQueueThread* owner = nullptr;
};

class CTaskQueueThread : public NerThreadImpl<CTaskQueueThread> {
public:
    CTaskQueueThread() = default;
    // The owner stops the queue first; a queue still running is reported and stopped here.
    ~CTaskQueueThread() override;
    CTaskQueueThread(const CTaskQueueThread&) = delete;
    CTaskQueueThread& operator=(const CTaskQueueThread&) = delete;

    // Queues the task (not null). Takes it when it returns true, and also when it returns false
    // after the record was queued (the thread or the event failed; the record then runs once a
    // later Enqueue starts the thread). While a stop is in progress a task with a message is
    // refused with "stopped by user" and stays the caller's; one with message 0 is taken and
    // destroyed unrun when the stop ends.
    bool Enqueue(CAsyncTask* pTask, HWND hWnd, UINT nMessage, UINT nParam, CStringW& sErr);
    // With the lParam of a result message: true hands the record (and its task) to the caller,
    // who destroys it; false for a record that Stop discarded or that was taken before.
    bool TakeFinished(CQueuedTask* pRecord, CQueuedTask*& pOut);
    // Cancels and discards everything and waits for the thread; the queue can be used again.
    void Stop();

    // The thread body (NerThreadImpl).
    DWORD ThreadBody();
    // A destroyed record of this queue nudges the thread when records wait.
    void WakeIfWaiting();

    // For the tests: the records waiting, running and finished.
    size_t GetWaitingCount();
    size_t GetFinishedCount();
    bool IsTaskRunning();

private:
    DWORD Run();
    // Under the lock: stopping set, waiting and finished records handed out for destruction,
    // the thread woken, the running task cancelled.
    void RequestStop(CNerList<CQueuedTask*>& doomed);
    // Every record of the queue handed out, owners cleared.
    void TakeAll(CNerList<CQueuedTask*>& doomed);
    static void Destroy(CNerList<CQueuedTask*>& doomed);

    CNerCriticalSection m_lock;
    CNerList<CQueuedTask*> m_waiting{10};
    CQueuedTask* m_task_running = nullptr;
    CNerList<CQueuedTask*> m_finished{10};
    CNerEvent m_event;
    bool m_bStopping = false;
};

} // namespace NER

using NER::CAsyncTask;
using NER::CQueuedTask;
using NER::CTaskItemError;
using NER::CTaskQueueThread;
