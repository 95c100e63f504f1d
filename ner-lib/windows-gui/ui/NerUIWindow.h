// The COM identity of toolkit windows. A toolkit window counts external references (the
// holders that keep it: application code, smart pointers) and internal ones (its own parts:
// the call queue that other threads reach, the drop target), all through one identity.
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
#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerWindowImpl.h"

namespace NER {

template <class T, class I, const IID* n = nullptr>
using CIUnknownDelegatingImpl = CIUnknownContainedImpl<T, I, n>;

// The private message and timer of a host window's call queue.
constexpr UINT kNerHostCallMessage = 4044;
constexpr UINT_PTR kNerHostCallTimer = 5007;

// The top-level window template of the toolkit: the maker's window (CNerWindowImpl, which
// holds the window object's internal reference from creation to the final message and one
// more while an outermost message runs) under the element host's window part. Its map is the
// outer level: the host's levels first, then the reflection of child notifications.
template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CControlWinTraits>
class CNerUIWindowBaseT : public CNerWindowImpl<T, TBase, TWinTraits>, public CNerUIWindowImpl {
public:
    CNerUIWindowBaseT() : CNerUIWindowImpl(nullptr, u"", 0, 0, u"MS Shell Dlg", 9) {
        this->m_owner = &m_ownerRef;
        m_ownerRef.m_base = this;
    }

    const MSG* GetCurrentMessage() override { return this->m_pCurrentMsg; }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (dwMsgMapID != 0)
            return FALSE;
        bool outer = (uMsg == WM_DESTROY || uMsg == WM_INITDIALOG) && m_nNesting == 0;
        ++m_nNesting;
        if (outer)
            ++InitDestroyDepth();
        BOOL r = CNerUIWindowImpl::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0);
        if (!r)
            r = ReflectChildMessage(hWnd, uMsg, wParam, lParam, lResult);
        if (outer)
            --InitDestroyDepth();
        --m_nNesting;
        return r;
    }

    // The message under its map's name for classes that chain to this level.
    void OnFinalMessage(HWND) override {}

protected:
    BOOL ReflectChildMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
        switch (uMsg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_PARENTNOTIFY:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_COMPAREITEM:
        case WM_DELETEITEM:
        case 0x002E: // WM_VKEYTOITEM
        case 0x002F: // WM_CHARTOITEM
        case WM_HSCROLL:
        case WM_VSCROLL:
            break;
        default:
            if (uMsg < WM_CTLCOLORMSGBOX || uMsg > WM_CTLCOLORSTATIC)
                return FALSE;
        }
        BOOL bHandled = TRUE;
        lResult = this->ReflectNotifications(uMsg, wParam, lParam, bHandled);
        if (uMsg >= WM_CTLCOLORMSGBOX && uMsg <= WM_CTLCOLORSTATIC && lResult == 0)
            return FALSE;
        return bHandled;
    }

    // The window's internal reference, as the owner the maker's window holds.
    // (The window class is reached when a reference moves, never while it is being built.)
    struct COwnerRef : INerReference {
        LONG AddRef() override { return static_cast<LONG>(static_cast<T*>(m_base)->InternalAddRef()); }
        LONG Release() override { return static_cast<LONG>(static_cast<T*>(m_base)->InternalRelease()); }
        CNerUIWindowBaseT* m_base = nullptr;
    };
    COwnerRef m_ownerRef;
    int m_nNesting = 0;
};

// A toolkit window with its COM identity: external references keep the object, the window and
// its parts (the call queue) hold internal ones.
template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CControlWinTraits>
class CNerUIWindowT : public CNerUIWindowBaseT<T, TBase, TWinTraits>,
                      public CIUnknownOwnerOrContainedImpl<T, IUnknown, IUnknown> {
public:
    CNerUIWindowT() {
        this->m_callQueue.SetOwner(this->GetInternalProxy());
        this->m_dropTarget.SetOwner(this->GetInternalProxy());
    }

    using CIUnknownOwnerOrContainedImpl<T, IUnknown, IUnknown>::AddRef;
    using CIUnknownOwnerOrContainedImpl<T, IUnknown, IUnknown>::Release;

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
};

} // namespace NER

using NER::CIUnknownDelegatingImpl;
using NER::CNerUIWindowBaseT;
using NER::CNerUIWindowT;
