// CWindowImpl and its relatives over the layer. The window class of a CWindowImpl starts with
// StartWindowProc, which takes the object that the creating thread left for it, puts it in the
// window's object slot and switches the window to WindowProc; WindowProc finds the object in
// the slot for every later message. The message goes to the object's map, and what the map
// leaves to the super procedure (DefWindowProcW, or the procedure of the class a superclass or
// a subclassing replaced). After WM_NCDESTROY the outermost message ends the object's hold on
// the window: the handle is cleared and OnFinalMessage runs.
//
// Threads: as CWindow.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "windows-gui/atl/atl-window.h"

namespace ATL {

constexpr DWORD WINSTATE_DESTROYED = 0x00000001;

// The class of a window object: registered on first use (a superclass copies the facts of the
// class it names and keeps its procedure as the super procedure).
struct CWndClassInfo {
    WNDCLASSEXW m_wc;
    LPCWSTR m_lpszOrigName;
    WNDPROC pWndProc;
    ATOM m_atom;
    std::u16string m_name;

    ATOM Register(WNDPROC* pProc) {
        if (m_atom != 0) {
            if (m_lpszOrigName != nullptr)
                *pProc = m_superProc;
            return m_atom;
        }
        m_wc.cbSize = sizeof(WNDCLASSEXW);
        if (m_wc.lpszClassName == nullptr) {
            // An unnamed class gets a name of its own, the same in every run.
            static std::atomic<int> counter{0};
            char buf[32];
            std::snprintf(buf, sizeof buf, "ATL:%04d", ++counter);
            m_name.assign(buf, buf + std::char_traits<char>::length(buf));
            m_wc.lpszClassName = m_name.c_str();
        }
        if (m_lpszOrigName != nullptr) {
            WNDCLASSEXW base{};
            base.cbSize = sizeof base;
            if (!::GetClassInfoExW(nullptr, m_lpszOrigName, &base))
                return 0;
            m_superProc = base.lpfnWndProc;
            LPCWSTR name = m_wc.lpszClassName;
            m_wc = base;
            m_wc.lpszClassName = name;
            m_wc.lpfnWndProc = pWndProc;
            *pProc = m_superProc;
        }
        m_atom = ::RegisterClassExW(&m_wc);
        if (m_atom == 0) {
            // Another object of the same class registered it: use that one.
            WNDCLASSEXW existing{};
            existing.cbSize = sizeof existing;
            m_atom = static_cast<ATOM>(::GetClassInfoExW(nullptr, m_wc.lpszClassName, &existing));
        }
        return m_atom;
    }

    WNDPROC m_superProc = nullptr;
};

#define DECLARE_WND_CLASS_EX(WndClassName, style, bkgnd)                                                     \
    static ATL::CWndClassInfo& GetWndClassInfo() {                                                           \
        static ATL::CWndClassInfo wc = {{sizeof(WNDCLASSEXW), static_cast<UINT>(style), StartWindowProc, 0,  \
                                         0, nullptr, nullptr, nullptr,                                       \
                                         reinterpret_cast<HBRUSH>(static_cast<intptr_t>((bkgnd) + 1)),       \
                                         nullptr, WndClassName, nullptr},                                    \
                                        nullptr,                                                             \
                                        StartWindowProc,                                                     \
                                        0,                                                                   \
                                        {}};                                                                 \
        return wc;                                                                                           \
    }

#define DECLARE_WND_CLASS(WndClassName)                                                                      \
    DECLARE_WND_CLASS_EX(WndClassName, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

#define DECLARE_WND_SUPERCLASS(WndClassName, OrigWndClassName)                                               \
    static ATL::CWndClassInfo& GetWndClassInfo() {                                                           \
        static ATL::CWndClassInfo wc = {{sizeof(WNDCLASSEXW), 0, StartWindowProc, 0, 0, nullptr, nullptr,    \
                                         nullptr, nullptr, nullptr, WndClassName, nullptr},                  \
                                        OrigWndClassName,                                                    \
                                        StartWindowProc,                                                     \
                                        0,                                                                   \
                                        {}};                                                                 \
        return wc;                                                                                           \
    }

// The base of the window objects: the map interface, the message being processed, reflection.
template <class TBase = CWindow>
class CWindowImplRoot : public TBase, public CMessageMap {
public:
    const MSG* m_pCurrentMsg = nullptr;
    DWORD m_dwState = 0;

    ~CWindowImplRoot() override = default;

    const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

    // The child a notification comes from gets it back at OCM__BASE + the message.
    LRESULT ReflectNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        HWND child = nullptr;
        switch (uMsg) {
        case WM_COMMAND:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_HSCROLL:
        case WM_VSCROLL:
            child = reinterpret_cast<HWND>(lParam);
            break;
        case WM_NOTIFY:
            child = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
            break;
        case WM_DRAWITEM:
            if (wParam != 0)
                child = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem;
            break;
        case WM_MEASUREITEM:
            if (wParam != 0)
                child = ::GetDlgItem(this->m_hWnd, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->CtlID);
            break;
        case WM_COMPAREITEM:
            if (wParam != 0)
                child = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam)->hwndItem;
            break;
        case WM_DELETEITEM:
            if (wParam != 0)
                child = reinterpret_cast<DELETEITEMSTRUCT*>(lParam)->hwndItem;
            break;
        case WM_PARENTNOTIFY:
            if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY)
                child = reinterpret_cast<HWND>(lParam);
            else
                child = ::GetDlgItem(this->m_hWnd, HIWORD(wParam));
            break;
        default:
            break;
        }
        if (child == nullptr || !::IsWindow(child)) {
            bHandled = FALSE;
            return 1;
        }
        return ::SendMessageW(child, OCM__BASE + uMsg, wParam, lParam);
    }

    static BOOL DefaultReflectionHandler(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                         LRESULT& lResult) {
        if (uMsg < OCM__BASE + WM_COMMAND || uMsg > OCM__BASE + WM_PARENTNOTIFY + 0x100)
            return FALSE;
        lResult = ::DefWindowProcW(hWnd, uMsg - OCM__BASE, wParam, lParam);
        return TRUE;
    }
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot<TBase> {
public:
    WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

    static DWORD GetWndStyle(DWORD dwStyle) { return TWinTraits::GetWndStyle(dwStyle); }
    static DWORD GetWndExStyle(DWORD dwExStyle) { return TWinTraits::GetWndExStyle(dwExStyle); }

    virtual WNDPROC GetWindowProc() { return WindowProc; }
    virtual void OnFinalMessage(HWND) {}

    // The first message of a window made for an object: the object comes from the creating
    // thread's hand-over.
    static LRESULT StartWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
        CWindowImplBaseT* pThis = CreationObject();
        if (pThis == nullptr)
            return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
        CreationObject() = nullptr;
        pThis->m_hWnd = hWnd;
        WNDPROC proc = pThis->GetWindowProc();
        NER::gui::NerGuiSetWindowObject(hWnd, reinterpret_cast<const void*>(proc), pThis);
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
        return proc(hWnd, uMsg, wParam, lParam);
    }

    static LRESULT WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
        auto* pThis = static_cast<CWindowImplBaseT*>(
            NER::gui::NerGuiGetWindowObject(hWnd, reinterpret_cast<const void*>(&WindowProc)));
        if (pThis == nullptr)
            return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
        return pThis->RouteMessage(hWnd, uMsg, wParam, lParam, reinterpret_cast<const void*>(&WindowProc));
    }

    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
        return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
    }
    LRESULT DefWindowProc() {
        const MSG* m = this->m_pCurrentMsg;
        return m == nullptr ? 0 : DefWindowProc(m->message, m->wParam, m->lParam);
    }

    BOOL SubclassWindow(HWND hWnd) {
        if (this->m_hWnd != nullptr || !::IsWindow(hWnd))
            return FALSE;
        WNDPROC proc = GetWindowProc();
        // The object slot is the window thread's alone: from another thread the window stays
        // as it is rather than running a procedure that cannot find its object.
        if (!NER::gui::NerGuiSetWindowObject(hWnd, reinterpret_cast<const void*>(proc), this))
            return FALSE;
        this->m_hWnd = hWnd;
        m_pfnSuperWindowProc = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
        return TRUE;
    }

    // Gives the window its old procedure back, unless somebody subclassed it after us.
    HWND UnsubclassWindow(BOOL bForce = FALSE) {
        HWND h = this->m_hWnd;
        if (h == nullptr)
            return nullptr;
        WNDPROC mine = GetWindowProc();
        WNDPROC now = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(h, GWLP_WNDPROC));
        if (now != mine && !bForce)
            return nullptr;
        ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
        NER::gui::NerGuiSetWindowObject(h, reinterpret_cast<const void*>(mine), nullptr);
        m_pfnSuperWindowProc = ::DefWindowProcW;
        this->m_hWnd = nullptr;
        return h;
    }

protected:
    HWND CreateImpl(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName, DWORD dwStyle, DWORD dwExStyle,
                    HMENU hMenu, ATOM atom, LPVOID lpCreateParam, bool defaultPlace = false) {
        if (atom == 0)
            return nullptr;
        CreationObject() = this;
        int x = defaultPlace ? CW_USEDEFAULT : rect.left, y = defaultPlace ? 0 : rect.top;
        int cx = defaultPlace ? CW_USEDEFAULT : rect.right - rect.left;
        int cy = defaultPlace ? 0 : rect.bottom - rect.top;
        HWND h = ::CreateWindowExW(dwExStyle, MAKEINTATOM(atom), szWindowName, dwStyle, x, y, cx, cy,
                                   hWndParent, hMenu, nullptr, lpCreateParam);
        CreationObject() = nullptr;
        return h;
    }

    // One message for this object: its map, the super procedure, and the end of the window.
    LRESULT RouteMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, const void* key) {
        MSG msg{hWnd, uMsg, wParam, lParam, 0, {0, 0}};
        const MSG* pOldMsg = this->m_pCurrentMsg;
        this->m_pCurrentMsg = &msg;
        LRESULT lRes = 0;
        BOOL bRet = this->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lRes, 0);
        this->m_pCurrentMsg = pOldMsg;
        // The usual end (the map took the message, the window lives on) keeps nothing but the
        // answer across the map's call; the rest reads the message back from msg.
        if (bRet && !(this->m_dwState & WINSTATE_DESTROYED))
            return lRes;
        return FinishMessage(msg, bRet, lRes, pOldMsg, key);
    }

    // What the map left to the super procedure, and the end of the window.
    [[gnu::noinline]] LRESULT FinishMessage(const MSG& msg, BOOL bRet, LRESULT lRes, const MSG* pOldMsg,
                                            const void* key) {
        HWND hWnd = msg.hwnd;
        UINT uMsg = msg.message;
        WPARAM wParam = msg.wParam;
        LPARAM lParam = msg.lParam;
        if (!bRet) {
            if (uMsg != WM_NCDESTROY) {
                lRes = DefWindowProc(uMsg, wParam, lParam);
            } else {
                LONG_PTR proc = ::GetWindowLongPtrW(hWnd, GWLP_WNDPROC);
                lRes = DefWindowProc(uMsg, wParam, lParam);
                if (m_pfnSuperWindowProc != ::DefWindowProcW &&
                    ::GetWindowLongPtrW(hWnd, GWLP_WNDPROC) == proc)
                    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
                this->m_dwState |= WINSTATE_DESTROYED;
            }
        }
        if ((this->m_dwState & WINSTATE_DESTROYED) && pOldMsg == nullptr) {
            HWND hWndThis = this->m_hWnd;
            this->m_hWnd = nullptr;
            this->m_dwState &= ~WINSTATE_DESTROYED;
            NER::gui::NerGuiSetWindowObject(hWndThis, key, nullptr);
            OnFinalMessage(hWndThis);
        }
        return lRes;
    }

    static CWindowImplBaseT*& CreationObject() {
        thread_local CWindowImplBaseT* object = nullptr;
        return object;
    }
};

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
public:
    using Base = CWindowImplBaseT<TBase, TWinTraits>;
    using Base::StartWindowProc;
    DECLARE_WND_CLASS(nullptr)

    // Null rect: the layer's default place and size.
    HWND Create(HWND hWndParent, const RECT* rect = nullptr, LPCWSTR szWindowName = nullptr,
                DWORD dwStyle = 0, DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        ATOM atom = T::GetWndClassInfo().Register(&this->m_pfnSuperWindowProc);
        RECT r = rect != nullptr ? *rect : RECT{0, 0, 0, 0};
        return this->CreateImpl(hWndParent, r, szWindowName, T::GetWndStyle(dwStyle),
                                T::GetWndExStyle(dwExStyle), reinterpret_cast<HMENU>(nID), atom,
                                lpCreateParam, rect == nullptr);
    }
};

// A window that an object contains (a child control that the object's map serves through an
// alternate map): made or subclassed by the container, its messages go to the container's
// ProcessWindowMessage with the given map id.
template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CContainedWindowT : public TBase {
public:
    CMessageMap* m_pObject = nullptr;
    DWORD m_dwMsgMapID = 0;
    const MSG* m_pCurrentMsg = nullptr;
    WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;
    LPCWSTR m_lpszClassName = nullptr;

    CContainedWindowT(LPCWSTR lpszClassName, CMessageMap* pObject, DWORD dwMsgMapID = 0)
        : m_pObject(pObject), m_dwMsgMapID(dwMsgMapID), m_lpszClassName(lpszClassName) {}
    explicit CContainedWindowT(CMessageMap* pObject = nullptr, DWORD dwMsgMapID = 0)
        : m_pObject(pObject), m_dwMsgMapID(dwMsgMapID) {}

    void SwitchMessageMap(DWORD dwMsgMapID) { m_dwMsgMapID = dwMsgMapID; }

    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
        return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
    }

    static LRESULT WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
        auto* pThis = static_cast<CContainedWindowT*>(
            NER::gui::NerGuiGetWindowObject(hWnd, reinterpret_cast<const void*>(&WindowProc)));
        if (pThis == nullptr)
            return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
        MSG msg{hWnd, uMsg, wParam, lParam, 0, {0, 0}};
        const MSG* pOldMsg = pThis->m_pCurrentMsg;
        pThis->m_pCurrentMsg = &msg;
        LRESULT lRes = 0;
        BOOL bRet = pThis->m_pObject != nullptr && pThis->m_pObject->ProcessWindowMessage(
                                                       hWnd, uMsg, wParam, lParam, lRes, pThis->m_dwMsgMapID);
        pThis->m_pCurrentMsg = pOldMsg;
        if (!bRet)
            lRes = pThis->DefWindowProc(uMsg, wParam, lParam);
        if (uMsg == WM_NCDESTROY) {
            WNDPROC super = pThis->m_pfnSuperWindowProc;
            if (super != ::DefWindowProcW &&
                ::GetWindowLongPtrW(hWnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&WindowProc))
                ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
            NER::gui::NerGuiSetWindowObject(hWnd, reinterpret_cast<const void*>(&WindowProc), nullptr);
            pThis->m_hWnd = nullptr;
        }
        return lRes;
    }

    // Makes the window of the class given at construction (superclassed so that its messages
    // come here first).
    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        if (m_lpszClassName == nullptr)
            return nullptr;
        HWND h = ::CreateWindowExW(dwExStyle, m_lpszClassName, szWindowName, TWinTraits::GetWndStyle(dwStyle),
                                   rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                   hWndParent, reinterpret_cast<HMENU>(nID), nullptr, lpCreateParam);
        if (h != nullptr && !SubclassWindow(h)) {
            ::DestroyWindow(h);
            return nullptr;
        }
        return h;
    }

    BOOL SubclassWindow(HWND hWnd) {
        if (this->m_hWnd != nullptr || !::IsWindow(hWnd))
            return FALSE;
        this->m_hWnd = hWnd;
        NER::gui::NerGuiSetWindowObject(hWnd, reinterpret_cast<const void*>(&WindowProc), this);
        m_pfnSuperWindowProc = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc)));
        return TRUE;
    }

    HWND UnsubclassWindow(BOOL bForce = FALSE) {
        HWND h = this->m_hWnd;
        if (h == nullptr)
            return nullptr;
        if (::GetWindowLongPtrW(h, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&WindowProc) && !bForce)
            return nullptr;
        ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
        NER::gui::NerGuiSetWindowObject(h, reinterpret_cast<const void*>(&WindowProc), nullptr);
        m_pfnSuperWindowProc = ::DefWindowProcW;
        this->m_hWnd = nullptr;
        return h;
    }
};

using CContainedWindow = CContainedWindowT<CWindow>;

} // namespace ATL

using ATL::CContainedWindow;
using ATL::CContainedWindowT;
using ATL::CControlWinTraits;
using ATL::CFrameWinTraits;
using ATL::CMessageMap;
using ATL::CWindow;
using ATL::CWindowImpl;
using ATL::CWindowImplBaseT;
using ATL::CWinTraits;
