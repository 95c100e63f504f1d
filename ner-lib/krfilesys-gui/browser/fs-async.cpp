#include "krfilesys-gui/browser/fs-async.h"

#include <ctime>

#include "platform-gui/api/win-com.h"
#include "platform-gui/api/win-user.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

namespace {

constexpr const char* kSource = "fs-async";

} // namespace

CTaskItemError::CTaskItemError(const CStringW& sPath, const CStringW& sText, int nLevel)
    : time(static_cast<int64_t>(::time(nullptr))), level(nLevel), path(NerMaskUrlPasswords(sPath)),
      text(NerMaskUrlPasswords(sText)) {}

bool CAsyncTask::MaskedResult(bool bOk, CStringW& sErr) {
    if (!bOk)
        sErr = NerMaskUrlPasswords(sErr);
    return bOk;
}

// --- the queued record ------------------------------------------------------------------------

CQueuedTask::~CQueuedTask() {
    if (owner != nullptr)
        owner->WakeIfWaiting();
    delete m_pTask;
}

bool CQueuedTask::RunTask() {
    if (m_pTask == nullptr) {
        NerAssertReport(kSource, 190, 0, u"m_pTask", 1);
        return false;
    }
    m_pTask->m_bRunning = true;
    const CStringW describe = m_pTask->Describe();
    m_pTask->m_bResult = m_pTask->ExecTask(m_pTask->m_nErrKind, m_pTask->m_sError);
    if (!m_pTask->m_bResult)
        NerMainLog().Printf(u"Task %s: ret t=%d ERR=%s\n", NerMaskUrlPasswords(describe),
                            static_cast<int>(m_pTask->m_nErrKind), NerMaskUrlPasswords(m_pTask->m_sError));
    m_pTask->m_bRunning = false;
    return m_pTask->m_bResult;
}

bool CQueuedTask::PostResult() {
    if (window == nullptr || message == 0 || !IsWindow(window))
        return false;
    const WPARAM wParam = (m_pTask != nullptr && m_pTask->m_bResult) ? 1 : 0;
    return PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(this)) != FALSE;
}

// --- the queue --------------------------------------------------------------------------------

CTaskQueueThread::~CTaskQueueThread() {
    if (IsRunning()) {
        // Destroying the lock and the lists under a running thread would leave it in freed
        // memory: the queue is stopped here instead.
        NerAssertReport(kSource, 330, 0, u"!IsRunning()", 1);
        Stop();
    }
    CNerList<CQueuedTask*> doomed;
    {
        CNerLockGuard guard(&m_lock);
        m_bStopping = true;
        TakeAll(doomed);
    }
    Destroy(doomed);
    m_event.Close();
}

bool CTaskQueueThread::Enqueue(CAsyncTask* pTask, HWND hWnd, UINT nMessage, UINT nParam, CStringW& sErr) {
    CNerLockGuard guard(&m_lock);
    if (m_bStopping && nMessage != 0) {
        sErr = u"stopped by user";
        return false;
    }
    auto* record = new CQueuedTask();
    record->owner = this;
    record->m_pTask = pTask;
    record->window = hWnd;
    record->message = nMessage;
    record->param = nParam;
    m_waiting.AddTail(record);
    if (IsRunning()) {
        DWORD eErr = 0;
        return m_event.Set(eErr, sErr);
    }
    // A record queued while the stop waits for the thread is discarded at the end of the stop;
    // no new thread may start under it.
    if (m_bStopping)
        return true;
    if (!m_event.Create(u"WorkArrived", false, false)) {
        sErr = u"cannot create event WorkArrived";
        return false;
    }
    DWORD eErr = 0;
    return Start(eErr, sErr);
}

bool CTaskQueueThread::TakeFinished(CQueuedTask* pRecord, CQueuedTask*& pOut) {
    CNerLockGuard guard(&m_lock);
    if (pRecord == nullptr) {
        NerAssertReport(kSource, 270, 0, u"false", 1);
        return false;
    }
    POSITION pos = m_finished.Find(pRecord);
    if (pos == nullptr)
        return false;
    m_finished.RemoveAt(pos);
    // The window may destroy the record after the queue is gone: it no longer points back.
    pRecord->owner = nullptr;
    pOut = pRecord;
    return true;
}

void CTaskQueueThread::WakeIfWaiting() {
    CNerLockGuard guard(&m_lock);
    if (!m_bStopping && !m_waiting.IsEmpty() && m_event.IsCreated()) {
        DWORD eErr = 0;
        CStringW sErr;
        m_event.Set(eErr, sErr);
    }
}

void CTaskQueueThread::Stop() {
    CNerList<CQueuedTask*> doomed;
    {
        CNerLockGuard guard(&m_lock);
        RequestStop(doomed);
    }
    Destroy(doomed);
    // The running task returns once it sees its stop request; no time limit.
    Wait(INFINITE);
    m_event.Close();
    CloseThreadHandle();
    // A destroyed task may queue more (a view hands over its file systems to close): every
    // record queued until the stop ends goes unrun.
    for (;;) {
        {
            CNerLockGuard guard(&m_lock);
            TakeAll(doomed);
        }
        if (doomed.IsEmpty())
            break;
        Destroy(doomed);
    }
    CNerLockGuard guard(&m_lock);
    m_bStopping = false;
}

DWORD CTaskQueueThread::ThreadBody() {
    OleInitialize(nullptr);
    const DWORD result = Run();
    OleUninitialize();
    return result;
}

DWORD CTaskQueueThread::Run() {
    for (;;) {
        CQueuedTask* record = nullptr;
        {
            CNerLockGuard guard(&m_lock);
            if (m_bStopping)
                return 1;
            if (m_task_running != nullptr)
                NerAssertReport(kSource, 420, 0, u"!m_task_running", 1);
            if (!m_waiting.IsEmpty()) {
                record = m_waiting.RemoveHead();
                m_task_running = record;
            }
        }
        if (record == nullptr) {
            // Only an empty queue waits. A signal given while the thread was busy is kept by the
            // event, so a record queued just before the wait is not missed.
            DWORD eErr = 0;
            CStringW sErr;
            m_event.Wait(INFINITE, eErr, sErr);
            continue;
        }
        record->RunTask();
        CQueuedTask* unposted = nullptr;
        {
            CNerLockGuard guard(&m_lock);
            if (m_bStopping)
                return 1; // the record stays running; the stop discards it
            m_task_running = nullptr;
            POSITION pos = m_finished.AddTail(record);
            // Posted under the lock, after the record is filed: the window never sees a message
            // for a record that is not there yet. One that reaches no window is nobody's to take.
            if (!record->PostResult()) {
                m_finished.RemoveAt(pos);
                record->owner = nullptr;
                unposted = record;
            }
        }
        delete unposted;
    }
}

void CTaskQueueThread::RequestStop(CNerList<CQueuedTask*>& doomed) {
    m_bStopping = true;
    while (!m_waiting.IsEmpty())
        doomed.AddTail(m_waiting.RemoveHead());
    while (!m_finished.IsEmpty())
        doomed.AddTail(m_finished.RemoveHead());
    for (POSITION pos = doomed.GetHeadPosition(); pos != nullptr;)
        doomed.GetNext(pos)->owner = nullptr;
    if (m_event.IsCreated()) {
        DWORD eErr = 0;
        CStringW sErr;
        m_event.Set(eErr, sErr);
    }
    if (m_task_running != nullptr && m_task_running->m_pTask != nullptr)
        m_task_running->m_pTask->Cancel();
}

void CTaskQueueThread::TakeAll(CNerList<CQueuedTask*>& doomed) {
    while (!m_waiting.IsEmpty())
        doomed.AddTail(m_waiting.RemoveHead());
    if (m_task_running != nullptr) {
        doomed.AddTail(m_task_running);
        m_task_running = nullptr;
    }
    while (!m_finished.IsEmpty())
        doomed.AddTail(m_finished.RemoveHead());
    for (POSITION pos = doomed.GetHeadPosition(); pos != nullptr;)
        doomed.GetNext(pos)->owner = nullptr;
}

void CTaskQueueThread::Destroy(CNerList<CQueuedTask*>& doomed) {
    while (!doomed.IsEmpty())
        delete doomed.RemoveHead();
}

size_t CTaskQueueThread::GetWaitingCount() {
    CNerLockGuard guard(&m_lock);
    return m_waiting.GetCount();
}

size_t CTaskQueueThread::GetFinishedCount() {
    CNerLockGuard guard(&m_lock);
    return m_finished.GetCount();
}

bool CTaskQueueThread::IsTaskRunning() {
    CNerLockGuard guard(&m_lock);
    return m_task_running != nullptr;
}

} // namespace NER
