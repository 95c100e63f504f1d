// Calls that other threads hand to the thread of a window. SendCall runs one at once on the
// window's thread (the caller waits, serving its own sends meanwhile); PostCall queues one to
// run later, one per tick of a short window timer, never inside another handler of the
// window and with the message loop free between calls. The queue chains into the window's
// message map and is attached to the window once it exists.
//
// A call posted from another thread wakes the window's thread with a private message whose
// handler starts the timer there (only the window's thread may start it), so posted calls
// run in order without waiting for the window's thread to start the timer by chance.
//
// Threads: SendCall and PostCall from any thread; Attach, Clear and the map on the window's
// thread. Calls run on the window's thread, outside the queue's lock, one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-unknown.h"
#include "windows-gui/atl/atl-window.h"

namespace NER {

class INerWindowCall {
public:
    virtual ~INerWindowCall() = default;
    // Runs on the window's thread; non-zero for success.
    virtual int32_t Invoke() = 0;
};

struct INerWindowCallQueue : IUnknown {
    virtual bool SendCall(INerWindowCall* call) = 0;
    virtual void PostCall(INerWindowCall* call) = 0;
};

class CNerWindowCallQueue
    : public ATL::CMessageMap,
      public CIUnknownOwnerOrContainedImpl<CNerWindowCallQueue, INerWindowCallQueue, IUnknown> {
public:
    // owner: the COM identity that counts this queue's references (the host window's internal
    // reference proxy), null for the queue's own count.
    CNerWindowCallQueue(IUnknown* owner, UINT messageId, UINT_PTR timerId);
    ~CNerWindowCallQueue() override;
    CNerWindowCallQueue(const CNerWindowCallQueue&) = delete;
    CNerWindowCallQueue& operator=(const CNerWindowCallQueue&) = delete;

    // Drops every pending call, then keeps the window.
    void Attach(HWND hwnd);
    // Forgets the window and deletes every pending call without running it.
    void Clear();

    bool SendCall(INerWindowCall* call) override;
    void PostCall(INerWindowCall* call) override;

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    size_t GetPendingCount() const;
    HWND GetWindow() const { return m_hWnd.load(); }
    // The private message that wakes the window's thread.
    static UINT GetWakeMessage();

    // The identity's own-count path ends here: a queue has no window of its own to tear down.
    void OnLastExternalRelease() {}

private:
    void OnTimer(UINT_PTR id);
    void StartTimerOnWindowThread(HWND hwnd);

    BOOL m_bHandled = FALSE;
    UINT m_msgId;
    UINT_PTR m_timerId;
    std::atomic<HWND> m_hWnd{nullptr};
    mutable std::mutex m_lock;
    std::deque<INerWindowCall*> m_pending;
    std::atomic<int32_t> m_busy{0};
};

} // namespace NER

using NER::CNerWindowCallQueue;
using NER::INerWindowCall;
using NER::INerWindowCallQueue;
