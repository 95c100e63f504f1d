// The window base of every toolkit window class.
//
// CWindowImplSafe<T> differs from CWindowImpl in four points: a message that reaches an object
// without a window handle is dropped; a second WM_DESTROY is swallowed; the window handle is
// given up as soon as WM_NCDESTROY has been processed; and the final-message step runs only for
// a window that holds its lifetime reference, which it then gives back.
//
// CNerWindowImpl<T> holds an owner (the element that embeds the window object) from the
// making or subclassing of the window to its final message or unsubclassing, and one more
// reference of the owner while the outermost message of the window runs, so the owner and the
// object it embeds survive a release made from inside a handler. T provides AddRef and Release
// of its own counting (the probe of a floating object).
//
// CNerWindowSubclass is the record with which a control element takes over its control's
// window procedure; it asks its owner (INerWindowSubclassOwner) for the background, the
// dialog code and the accessible object.
//
// Threads: all of it runs on the thread that owns the window.
#pragma once

#include <atomic>
#include <cstdint>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-ref.h"
#include "windows-gui/atl/atl-windowimpl.h"

namespace NER {

// Window state bits of the toolkit's window base.
constexpr DWORD kNerWinStateDestroyed = 0x1;       // WM_NCDESTROY went to the default processing
constexpr DWORD kNerWinStateDestroySeen = 0x10000; // the first WM_DESTROY has arrived
constexpr DWORD kNerWinStateOwnerRef = 0x20000;    // the lifetime reference is held

template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CControlWinTraits>
class CWindowImplSafe : public ATL::CWindowImpl<T, TBase, TWinTraits> {
public:
    WNDPROC GetWindowProc() override { return SafeWindowProc; }

    static LRESULT SafeWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
        auto* pThis = static_cast<CWindowImplSafe*>(
            NER::gui::NerGuiGetWindowObject(hWnd, reinterpret_cast<const void*>(&SafeWindowProc)));
        if (pThis == nullptr)
            return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
        return pThis->WindowProcSafe(uMsg, wParam, lParam, reinterpret_cast<const void*>(&SafeWindowProc));
    }

    HWND Create(HWND hWndParent, const RECT* rect = nullptr, LPCWSTR szWindowName = nullptr,
                DWORD dwStyle = 0, DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        this->m_dwState &= ~kNerWinStateOwnerRef;
        HWND h = ATL::CWindowImpl<T, TBase, TWinTraits>::Create(hWndParent, rect, szWindowName, dwStyle,
                                                                dwExStyle, nID, lpCreateParam);
        if (h != nullptr)
            this->m_dwState |= kNerWinStateOwnerRef;
        return h;
    }

    BOOL SubclassWindow(HWND hWnd) {
        this->m_dwState &= ~kNerWinStateOwnerRef;
        if (!ATL::CWindowImplBaseT<TBase, TWinTraits>::SubclassWindow(hWnd))
            return FALSE;
        this->m_dwState |= kNerWinStateOwnerRef;
        return TRUE;
    }

protected:
    // What follows OnFinalMessage for a window that held its lifetime reference.
    virtual void OnFinalReferenceRelease() {}

    // The safe procedure of one message.
    LRESULT WindowProcSafe(UINT uMsg, WPARAM wParam, LPARAM lParam, const void* key) {
        if (this->m_hWnd == nullptr)
            return 0;
        if (uMsg == WM_DESTROY) {
            if (this->m_dwState & kNerWinStateDestroySeen)
                return 0;
            this->m_dwState |= kNerWinStateDestroySeen;
        }
        HWND hWndThis = this->m_hWnd;
        MSG msg{hWndThis, uMsg, wParam, lParam, 0, {0, 0}};
        const MSG* pOldMsg = this->m_pCurrentMsg;
        this->m_pCurrentMsg = &msg;
        LRESULT lRes = 0;
        BOOL bRet = this->ProcessWindowMessage(hWndThis, uMsg, wParam, lParam, lRes, 0);
        if (!bRet) {
            if (uMsg == WM_NCDESTROY) {
                // The super procedure goes back only while this object's entry is the window's
                // procedure: one that somebody installed after it stays in place.
                LONG_PTR proc = ::GetWindowLongPtrW(hWndThis, GWLP_WNDPROC);
                bool ours = proc == reinterpret_cast<LONG_PTR>(this->GetWindowProc());
                lRes = ::CallWindowProcW(this->m_pfnSuperWindowProc, hWndThis, uMsg, wParam, lParam);
                if (ours && this->m_pfnSuperWindowProc != ::DefWindowProcW &&
                    ::GetWindowLongPtrW(hWndThis, GWLP_WNDPROC) == proc)
                    ::SetWindowLongPtrW(hWndThis, GWLP_WNDPROC,
                                        reinterpret_cast<LONG_PTR>(this->m_pfnSuperWindowProc));
                this->m_dwState |= kNerWinStateDestroyed;
                this->m_hWnd = nullptr;
            } else {
                lRes = ::CallWindowProcW(this->m_pfnSuperWindowProc, hWndThis, uMsg, wParam, lParam);
            }
        }
        this->m_pCurrentMsg = pOldMsg;
        if (pOldMsg != nullptr || !(this->m_dwState & kNerWinStateDestroyed))
            return lRes;
        bool owned = (this->m_dwState & kNerWinStateOwnerRef) != 0;
        this->m_dwState &= ~(kNerWinStateDestroyed | kNerWinStateDestroySeen | kNerWinStateOwnerRef);
        NER::gui::NerGuiSetWindowObject(hWndThis, key, nullptr);
        if (owned) {
            this->OnFinalMessage(hWndThis);
            OnFinalReferenceRelease();
        }
        return lRes;
    }
};

template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CControlWinTraits>
class CNerWindowImpl : public CWindowImplSafe<T, TBase, TWinTraits> {
    using Safe = CWindowImplSafe<T, TBase, TWinTraits>;

public:
    INerReference* m_owner = nullptr;
    bool m_bFloating = true;

    WNDPROC GetWindowProc() override { return StaticEntry; }

    // Keeps the owner alive while the outermost message of the window runs.
    static LRESULT StaticEntry(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
        auto* pThis = static_cast<CNerWindowImpl*>(
            NER::gui::NerGuiGetWindowObject(hWnd, reinterpret_cast<const void*>(&StaticEntry)));
        if (pThis == nullptr)
            return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
        INerReference* owner = nullptr;
        bool outermost = pThis->m_pCurrentMsg == nullptr;
        if (outermost) {
            owner = pThis->m_owner;
            if (owner == nullptr)
                NerAssertReport("ner-unknown", 232, 0, u"m_owner!=NULL", 0);
            else
                owner->AddRef();
        }
        LRESULT r = pThis->WindowProcSafe(uMsg, wParam, lParam, reinterpret_cast<const void*>(&StaticEntry));
        if (outermost) {
            if (owner == nullptr)
                NerAssertReport("ner-unknown", 232, 0, u"m_owner!=NULL", 0);
            else
                owner->Release(); // may end the owner and with it this object
        }
        return r;
    }

    HWND Create(HWND hWndParent, const RECT* rect = nullptr, LPCWSTR szWindowName = nullptr,
                DWORD dwStyle = 0, DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        if (this->m_hWnd != nullptr)
            NerAssertReport("NerWin", 1, 0, u"m_hWnd==NULL", 0);
        TakeOwnerReference();
        HWND h = Safe::Create(hWndParent, rect, szWindowName, dwStyle, dwExStyle, nID, lpCreateParam);
        if (h == nullptr)
            ReleaseOwnerReference();
        return h;
    }

    BOOL SubclassWindow(HWND hWnd) {
        if (this->m_hWnd != nullptr)
            NerAssertReport("NerWin", 2, 0, u"m_hWnd==NULL", 0);
        TakeOwnerReference();
        if (!Safe::SubclassWindow(hWnd)) {
            ReleaseOwnerReference();
            return FALSE;
        }
        return TRUE;
    }

    // Puts the old procedure back whatever is installed now; the old handle, or null when the
    // procedure could not be set (the owner is then kept).
    HWND Unsubclass() {
        HWND h = this->m_hWnd;
        HWND answer = nullptr;
        if (h != nullptr) {
            NerSetLastError(ERROR_SUCCESS);
            ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(this->m_pfnSuperWindowProc));
            if (NerGetLastError() == ERROR_SUCCESS) {
                NER::gui::NerGuiSetWindowObject(h, reinterpret_cast<const void*>(&StaticEntry), nullptr);
                this->m_pfnSuperWindowProc = ::DefWindowProcW;
                this->m_hWnd = nullptr;
                answer = h;
            }
        }
        this->m_dwState &= ~kNerWinStateOwnerRef;
        if (answer != nullptr)
            ReleaseOwnerReference();
        return answer;
    }

protected:
    void OnFinalReferenceRelease() override { ReleaseOwnerReference(); }

    void TakeOwnerReference() {
        // A floating object (nobody holds it yet) keeps the probe as its first reference.
        bool probe = m_bFloating;
        if (probe && static_cast<T*>(this)->AddRef() == 1)
            m_bFloating = false;
        if (m_owner == nullptr)
            NerAssertReport("ner-unknown", 232, 0, u"m_owner!=NULL", 0);
        else
            m_owner->AddRef();
        if (probe && m_bFloating)
            static_cast<T*>(this)->Release();
    }

    void ReleaseOwnerReference() {
        if (m_owner == nullptr) {
            NerAssertReport("ner-unknown", 232, 0, u"m_owner!=NULL", 0);
            return;
        }
        m_owner->Release();
    }
};

// What a window subclass record asks of the control element that owns it.
class INerWindowSubclassOwner : public INerReference {
public:
    // True when the element painted the background.
    virtual bool EraseBackground(HDC hdc) = 0;
    // True with the code when the element answers WM_GETDLGCODE; false leaves it to the control.
    virtual bool GetDialogCode(WPARAM wParam, LPARAM lParam, LRESULT& code) = 0;
    // The answer to WM_GETOBJECT.
    virtual LRESULT GetAccessibleObject(HWND hwnd, WPARAM wParam, LPARAM lParam) = 0;
    // The element paints its parent's background behind the control.
    virtual bool UsesParentBackground() const = 0;
    // Raised while the control's own WM_PAINT runs (interlocked).
    virtual std::atomic<int32_t>& GetPaintNesting() = 0;

protected:
    ~INerWindowSubclassOwner() = default;
};

class CNerWindowSubclass : public CNerWindowImpl<CNerWindowSubclass> {
public:
    explicit CNerWindowSubclass(INerWindowSubclassOwner* owner = nullptr) : m_element(owner) {
        m_owner = owner;
    }

    void SetOwner(INerWindowSubclassOwner* owner) {
        m_element = owner;
        m_owner = owner;
    }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    // The record's own count, for the probe of a floating record; it lives inside its element.
    LONG AddRef() { return ++m_refs; }
    LONG Release() { return --m_refs; }

    BOOL m_bHandled = TRUE;

private:
    LRESULT RunControlNested(UINT uMsg, WPARAM wParam, LPARAM lParam);

    INerWindowSubclassOwner* m_element = nullptr;
    LONG m_refs = 0;
};

} // namespace NER

using NER::CNerWindowImpl;
using NER::CNerWindowSubclass;
using NER::CWindowImplSafe;
using NER::INerWindowSubclassOwner;
