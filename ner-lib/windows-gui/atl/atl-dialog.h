// CDialogImpl over the layer's dialog manager. The dialog procedure of a CDialogImpl starts
// with StartDialogProc, which takes the object that the creating thread left for it, puts it in
// the window's object slot and switches the dialog to DialogProc; DialogProc hands each
// message to the object's map. A handled message answers TRUE with its result in
// DWLP_MSGRESULT, except the messages whose result the dialog procedure returns itself
// (WM_INITDIALOG, WM_CTLCOLOR*...). After WM_NCDESTROY the object lets go of the window and
// OnFinalMessage runs.
//
// Runs: DoModal from the RT_DIALOG resource T::IDD of T::GetResourceInstance() (the program's
// module unless T says otherwise), DoModalIndirect from an in-memory template; Create and
// CreateIndirect for modeless dialogs, whose messages the thread's loop hands to
// IsDialogMessageW.
//
// Threads: as CWindow.
#pragma once

#include "windows-gui/atl/atl-windowimpl.h"

namespace ATL {

template <class TBase = CWindow>
class CDialogImplBaseT : public CWindowImplRoot<TBase> {
public:
    virtual DLGPROC GetDialogProc() { return DialogProc; }
    virtual void OnFinalMessage(HWND) {}

    static INT_PTR StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
        CDialogImplBaseT* pThis = CreationObject();
        if (pThis == nullptr)
            return FALSE;
        CreationObject() = nullptr;
        pThis->m_hWnd = hWnd;
        DLGPROC proc = pThis->GetDialogProc();
        NER::gui::NerGuiSetWindowObject(hWnd, reinterpret_cast<const void*>(proc), pThis);
        ::SetWindowLongPtrW(hWnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
        return proc(hWnd, uMsg, wParam, lParam);
    }

    static INT_PTR DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
        auto* pThis = static_cast<CDialogImplBaseT*>(
            NER::gui::NerGuiGetWindowObject(hWnd, reinterpret_cast<const void*>(&DialogProc)));
        if (pThis == nullptr)
            return FALSE;
        MSG msg{hWnd, uMsg, wParam, lParam, 0, {0, 0}};
        const MSG* pOldMsg = pThis->m_pCurrentMsg;
        pThis->m_pCurrentMsg = &msg;
        LRESULT lRes = 0;
        BOOL bRet = pThis->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lRes, 0);
        pThis->m_pCurrentMsg = pOldMsg;
        INT_PTR answer = FALSE;
        if (bRet) {
            if (AnswersDirectly(uMsg)) {
                answer = static_cast<INT_PTR>(lRes);
            } else {
                if (uMsg != WM_NCDESTROY)
                    ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, lRes);
                answer = TRUE;
            }
        }
        if (uMsg == WM_NCDESTROY)
            pThis->m_dwState |= WINSTATE_DESTROYED;
        if ((pThis->m_dwState & WINSTATE_DESTROYED) && pOldMsg == nullptr) {
            HWND hWndThis = pThis->m_hWnd;
            pThis->m_hWnd = nullptr;
            pThis->m_dwState &= ~WINSTATE_DESTROYED;
            NER::gui::NerGuiSetWindowObject(hWndThis, reinterpret_cast<const void*>(&DialogProc), nullptr);
            pThis->OnFinalMessage(hWndThis);
        }
        return answer;
    }

    BOOL MapDialogRect(RECT* rect) { return ::MapDialogRect(this->m_hWnd, rect); }

protected:
    static bool AnswersDirectly(UINT uMsg) {
        return (uMsg >= WM_CTLCOLORMSGBOX && uMsg <= WM_CTLCOLORSTATIC) || uMsg == WM_INITDIALOG ||
               uMsg == 0x0039 /* WM_COMPAREITEM */ || uMsg == 0x002E /* WM_VKEYTOITEM */ ||
               uMsg == 0x002F /* WM_CHARTOITEM */ || uMsg == 0x0037 /* WM_QUERYDRAGICON */;
    }

    static CDialogImplBaseT*& CreationObject() {
        thread_local CDialogImplBaseT* object = nullptr;
        return object;
    }
};

template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT<TBase> {
public:
    using Base = CDialogImplBaseT<TBase>;

    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }

    INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow(), LPARAM dwInitParam = 0) {
        if (this->m_hWnd != nullptr)
            return -1;
        Base::CreationObject() = this;
        INT_PTR r = ::DialogBoxParamW(T::GetResourceInstance(), MAKEINTRESOURCEW(T::IDD), hWndParent,
                                      &Base::StartDialogProc, dwInitParam);
        Base::CreationObject() = nullptr;
        return r;
    }
    INT_PTR DoModalIndirect(LPCDLGTEMPLATEW dlgTemplate, HWND hWndParent = ::GetActiveWindow(),
                            LPARAM dwInitParam = 0) {
        if (this->m_hWnd != nullptr)
            return -1;
        Base::CreationObject() = this;
        INT_PTR r = ::DialogBoxIndirectParamW(T::GetResourceInstance(), dlgTemplate, hWndParent,
                                              &Base::StartDialogProc, dwInitParam);
        Base::CreationObject() = nullptr;
        return r;
    }
    HWND Create(HWND hWndParent, LPARAM dwInitParam = 0) {
        if (this->m_hWnd != nullptr)
            return nullptr;
        Base::CreationObject() = this;
        HWND h = ::CreateDialogParamW(T::GetResourceInstance(), MAKEINTRESOURCEW(T::IDD), hWndParent,
                                      &Base::StartDialogProc, dwInitParam);
        Base::CreationObject() = nullptr;
        return h;
    }
    HWND CreateIndirect(LPCDLGTEMPLATEW dlgTemplate, HWND hWndParent, LPARAM dwInitParam = 0) {
        if (this->m_hWnd != nullptr)
            return nullptr;
        Base::CreationObject() = this;
        HWND h = ::CreateDialogIndirectParamW(T::GetResourceInstance(), dlgTemplate, hWndParent,
                                              &Base::StartDialogProc, dwInitParam);
        Base::CreationObject() = nullptr;
        return h;
    }
    BOOL EndDialog(int nRetCode) { return ::EndDialog(this->m_hWnd, nRetCode); }
    BOOL DestroyWindow() { return ::DestroyWindow(this->m_hWnd); }
};

} // namespace ATL

using ATL::CDialogImpl;
using ATL::CDialogImplBaseT;
