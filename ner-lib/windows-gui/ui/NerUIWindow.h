// The COM identity of toolkit windows. A toolkit window counts external references (the
// holders that keep it: application code, smart pointers) and internal ones (its own parts:
// the call queue that other threads reach, later the drop target), all through one identity.
// When the last external reference goes, the window destroys its window; the object goes when
// its parts have let go as well.
//
// The last external reference may be dropped on any thread. Destroying the window is the
// window's own thread's business: from another thread the destruction is posted to it, and a
// reference held for the posting keeps the object alive until it has run there.
//
// CIUnknownDelegatingImpl is the delegating identity of the small COM parts (a drop target
// counting at its window's internal proxy).
//
// Threads: references from any thread; the window itself is used on its own thread.
#pragma once

#include <memory>

#include "platform-gui/backend/layer.h"
#include "platform/thread.h"
#include "portable/base/ner-unknown.h"
#include "windows-gui/gui/NerWindowCallQueue.h"
#include "windows-gui/ui/NerWindowImpl.h"

namespace NER {

template <class T, class I, const IID* n = nullptr>
using CIUnknownDelegatingImpl = CIUnknownContainedImpl<T, I, n>;

// The private message and timer of a host window's call queue.
constexpr UINT kNerHostCallMessage = 4044;
constexpr UINT_PTR kNerHostCallTimer = 5007;

template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CFrameWinTraits>
class CNerUIWindowT : public CWindowImplSafe<T, TBase, TWinTraits>,
                      public CIUnknownOwnerOrContainedImpl<T, IUnknown, IUnknown> {
public:
    CNerUIWindowT() : m_callQueue(this->GetInternalProxy(), kNerHostCallMessage, kNerHostCallTimer) {}

    INerWindowCallQueue* GetCallQueue() { return &m_callQueue; }

    BEGIN_MSG_MAP(CNerUIWindowT)
    MESSAGE_HANDLER(WM_CREATE, OnCreateAttach)
    MESSAGE_HANDLER(WM_NCDESTROY, OnNcDestroyReset)
    CHAIN_MSG_MAP_MEMBER(m_callQueue)
    END_MSG_MAP()

    // Only internal references remain: the window goes, on its own thread.
    void OnLastExternalRelease() {
        HWND hwnd = this->m_hWnd;
        if (hwnd == nullptr || !::IsWindow(hwnd))
            return;
        if (::GetWindowThreadProcessId(hwnd, nullptr) == NerPlatformThreadId()) {
            DestroyOwnWindow();
            return;
        }
        // The reference taken here is dropped when the posted destruction has run (or when
        // the window's thread ends without running it).
        this->AddRef();
        struct Hold {
            CNerUIWindowT* self;
            explicit Hold(CNerUIWindowT* s) : self(s) {}
            Hold(const Hold&) = delete;
            ~Hold() { self->Release(); }
        };
        auto hold = std::make_shared<Hold>(this);
        if (!NER::gui::NerGuiRunOnWindowThread(hwnd, [hold]() { hold->self->DestroyOwnWindow(); }))
            NerAssertReport("NerWin", 3, 0, u"FALSE", 0);
    }

protected:
    void DestroyOwnWindow() {
        HWND hwnd = this->m_hWnd;
        if (hwnd == nullptr || !::IsWindow(hwnd))
            return;
        if (!::DestroyWindow(hwnd))
            NerAssertReport("NerWin", 4, 0, u"FALSE", 0);
        this->m_hWnd = nullptr;
    }

    LRESULT OnCreateAttach(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        m_callQueue.Attach(this->m_hWnd);
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnNcDestroyReset(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        m_callQueue.Clear();
        bHandled = FALSE;
        return 0;
    }

    CNerWindowCallQueue m_callQueue;
};

} // namespace NER

using NER::CIUnknownDelegatingImpl;
using NER::CNerUIWindowT;
