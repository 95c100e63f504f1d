// The window call queue.
#include "windows-gui/gui/NerWindowCallQueue.h"

#include "platform/thread.h"
#include "portable/base/ner-base.h"

namespace NER {

CNerWindowCallQueue::CNerWindowCallQueue(IUnknown* owner, UINT messageId, UINT_PTR timerId)
    : m_msgId(messageId), m_timerId(timerId) {
    if (owner != nullptr)
        SetOwner(owner);
}

CNerWindowCallQueue::~CNerWindowCallQueue() {
    Clear();
}

UINT CNerWindowCallQueue::GetWakeMessage() {
    static const UINT msg = ::RegisterWindowMessageW(u"NerWindowCallQueueWake");
    return msg;
}

void CNerWindowCallQueue::Attach(HWND hwnd) {
    Clear();
    m_hWnd.store(hwnd);
}

void CNerWindowCallQueue::Clear() {
    m_hWnd.store(nullptr);
    std::deque<INerWindowCall*> gone;
    {
        std::lock_guard<std::mutex> g(m_lock);
        gone.swap(m_pending);
    }
    for (INerWindowCall* c : gone)
        delete c;
}

bool CNerWindowCallQueue::SendCall(INerWindowCall* call) {
    HWND hwnd = m_hWnd.load();
    if (hwnd == nullptr || !::IsWindow(hwnd))
        NerAssertReport("NerWin", 1, 0, u"m_hWnd != NULL && ::IsWindow(m_hWnd)", 0);
    LRESULT r = ::SendMessageW(hwnd, m_msgId, 0, reinterpret_cast<LPARAM>(call));
    delete call;
    return r != 0;
}

void CNerWindowCallQueue::StartTimerOnWindowThread(HWND hwnd) {
    if (::GetWindowThreadProcessId(hwnd, nullptr) == NerPlatformThreadId()) {
        ::SetTimer(hwnd, m_timerId, 1, nullptr);
        return;
    }
    // Only the window's thread may start its timer: wake it to do so. The queue is named by
    // its timer and message ids (a window has one queue for a pair).
    ::PostMessageW(hwnd, GetWakeMessage(), m_timerId, static_cast<LPARAM>(m_msgId));
}

void CNerWindowCallQueue::PostCall(INerWindowCall* call) {
    if (call == nullptr)
        return;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_pending.push_back(call);
    }
    HWND hwnd = m_hWnd.load();
    if (hwnd != nullptr && ::IsWindow(hwnd))
        StartTimerOnWindowThread(hwnd);
}

size_t CNerWindowCallQueue::GetPendingCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pending.size();
}

BOOL CNerWindowCallQueue::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                               LRESULT& lResult, DWORD dwMsgMapID) {
    if (dwMsgMapID != 0)
        return FALSE;
    BOOL saved = m_bHandled;
    BOOL handled = FALSE;
    if (uMsg == WM_TIMER) {
        m_bHandled = TRUE;
        OnTimer(wParam);
        lResult = 0;
        handled = m_bHandled;
    } else if (uMsg == m_msgId) {
        m_bHandled = TRUE;
        auto* call = reinterpret_cast<INerWindowCall*>(lParam);
        lResult = call != nullptr && call->Invoke() != 0 ? 1 : 0;
        handled = TRUE;
    } else if (uMsg == GetWakeMessage() && wParam == m_timerId && lParam == static_cast<LPARAM>(m_msgId)) {
        if (m_hWnd.load() == hWnd && GetPendingCount() > 0)
            ::SetTimer(hWnd, m_timerId, 1, nullptr);
        lResult = 0;
        handled = TRUE;
    }
    m_bHandled = saved;
    return handled;
}

void CNerWindowCallQueue::OnTimer(UINT_PTR id) {
    if (id != m_timerId) {
        // Another timer of the window: its own handlers get it.
        m_bHandled = FALSE;
        return;
    }
    HWND hwnd = m_hWnd.load();
    // A queued call that runs a message loop of its own: the ticks meanwhile start nothing.
    if (m_busy.load() != 0)
        return;
    ::KillTimer(hwnd, m_timerId);
    ++m_busy;
    INerWindowCall* call = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_pending.empty()) {
            --m_busy;
            return;
        }
        call = m_pending.front();
        m_pending.pop_front();
    }
    call->Invoke();
    delete call;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_pending.empty() && hwnd != nullptr)
            ::SetTimer(hwnd, m_timerId, 1, nullptr);
    }
    --m_busy;
}

} // namespace NER
