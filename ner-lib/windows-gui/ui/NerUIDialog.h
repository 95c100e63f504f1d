// The toolkit's dialogs: an element tree in a dialog window that has no resource.
//
// CDialogImplSafe<T> is CDialogImpl with the safe dialog procedure: a second WM_DESTROY is
// reported and ignored, the object lets go of its window after WM_NCDESTROY, and the class
// hears when an outermost message begins and ends (the dialog holds its internal reference
// through it). CNerDialogImpl<T> adds the creation-reference rule (the first run of an object
// nobody holds keeps one reference to itself; every run holds one internal reference) and the
// modal run from an in-memory template.
//
// CNerUIDialogT<T> is the element host's window part over it, with its COM identity:
// BuildDialogTemplate writes the empty frame (style, extended style, title, the host's font),
// DoModal runs it (the end code starts at -1; WS_VISIBLE added, WS_THICKFRAME taken off when
// the dialog is not resizable) and CreateModeless runs it without a modal loop. CNerUIDialog
// is the plain dialog of the toolkit ("MS Shell Dlg" 9), which application dialogs derive
// from.
//
// The host lays the dialog out on WM_INITDIALOG from its content, within the lower and upper
// bounds (96-DPI pixels scaled for the monitor) and the initial size if one was set; Escape
// and the dialog manager's Cancel end it with 2, and every dialog result id (1 to 7, 10, 11)
// that no handler takes ends it with that id.
//
// Threads: the thread that runs the dialog.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "windows-gui/atl/atl-dialog.h"
#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerWindowImpl.h"
#include "windows-gui/ui/NerUIVersion.h"

namespace NER {

template <class T, class TBase = ATL::CWindow>
class CDialogImplSafe : public ATL::CDialogImpl<T, TBase> {
public:
    DLGPROC GetDialogProc() override { return SafeDialogProc; }

    static INT_PTR SafeDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
        auto* pThis = static_cast<CDialogImplSafe*>(
            NER::gui::NerGuiGetWindowObject(hWnd, reinterpret_cast<const void*>(&SafeDialogProc)));
        if (pThis == nullptr || pThis->m_hWnd == nullptr)
            return FALSE;
        if (uMsg == WM_DESTROY) {
            if (pThis->m_dwState & kNerWinStateDestroySeen) {
                NerAssertReport("NerWin", 652, 0, u"FALSE", 0);
                return FALSE;
            }
            pThis->m_dwState |= kNerWinStateDestroySeen;
        }
        bool outer = pThis->m_pCurrentMsg == nullptr;
        if (outer)
            pThis->OnOuterMessageBegin();
        MSG msg{hWnd, uMsg, wParam, lParam, 0, {0, 0}};
        const MSG* pOldMsg = pThis->m_pCurrentMsg;
        pThis->m_pCurrentMsg = &msg;
        LRESULT lRes = 0;
        BOOL bRet = pThis->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lRes, 0);
        pThis->m_pCurrentMsg = pOldMsg;
        INT_PTR answer = FALSE;
        if (bRet) {
            if (ATL::CDialogImplBaseT<TBase>::AnswersDirectly(uMsg)) {
                answer = static_cast<INT_PTR>(lRes);
            } else {
                if (uMsg != WM_NCDESTROY)
                    ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, lRes);
                answer = TRUE;
            }
        }
        if (uMsg == WM_NCDESTROY)
            pThis->m_dwState |= ATL::WINSTATE_DESTROYED;
        if ((pThis->m_dwState & ATL::WINSTATE_DESTROYED) && pOldMsg == nullptr) {
            HWND hWndThis = pThis->m_hWnd;
            bool owned = (pThis->m_dwState & kNerDlgStateModelessRef) != 0;
            pThis->m_hWnd = nullptr;
            pThis->m_dwState &= ~(ATL::WINSTATE_DESTROYED | kNerWinStateDestroySeen);
            NER::gui::NerGuiSetWindowObject(hWndThis, reinterpret_cast<const void*>(&SafeDialogProc),
                                            nullptr);
            pThis->OnFinalMessage(hWndThis);
            if (owned)
                pThis->OnFinalReferenceRelease();
        }
        if (outer)
            pThis->OnOuterMessageEnd(); // may end the object
        return answer;
    }

protected:
    // A modeless window holds the object's internal reference until its final message.
    static constexpr DWORD kNerDlgStateModelessRef = 0x40000;
    virtual void OnOuterMessageBegin() {}
    virtual void OnOuterMessageEnd() {}
    virtual void OnFinalReferenceRelease() {}
};

template <class T, class TBase = ATL::CWindow>
class CNerDialogImpl : public CDialogImplSafe<T, TBase> {
public:
    // The first creation of an object nobody holds keeps one reference to itself; every run
    // holds one internal reference.
    void AddCreationReferences() {
        T* self = static_cast<T*>(this);
        bool probe = m_bFirstCreation;
        if (probe && self->AddRef() == 1)
            m_bFirstCreation = false;
        self->InternalAddRef();
        if (probe && m_bFirstCreation)
            self->Release();
    }

    INT_PTR DoModalIndirect(HWND hWndParent, LPCDLGTEMPLATEW pTemplate, LPARAM dwInitParam) {
        if (this->m_hWnd != nullptr)
            return -1;
        AddCreationReferences();
        using Base = ATL::CDialogImplBaseT<TBase>;
        Base::CreationObject() = this;
        // The run, not the final message, gives the reference back.
        this->m_dwState |= kNerWinStateCreatedByRun;
        INT_PTR r = ::DialogBoxIndirectParamW(T::GetResourceInstance(), pTemplate, hWndParent,
                                              &Base::StartDialogProc, dwInitParam);
        Base::CreationObject() = nullptr;
        this->m_hWnd = nullptr;
        this->m_dwState &= ~(kNerWinStateDestroySeen | kNerWinStateCreatedByRun);
        static_cast<T*>(this)->InternalRelease();
        return r;
    }

    HWND CreateModelessIndirect(HWND hWndParent, LPCDLGTEMPLATEW pTemplate, LPARAM dwInitParam) {
        if (this->m_hWnd != nullptr)
            return nullptr;
        AddCreationReferences();
        using Base = ATL::CDialogImplBaseT<TBase>;
        Base::CreationObject() = this;
        this->m_dwState |= this->kNerDlgStateModelessRef;
        HWND h = ::CreateDialogIndirectParamW(T::GetResourceInstance(), pTemplate, hWndParent,
                                              &Base::StartDialogProc, dwInitParam);
        Base::CreationObject() = nullptr;
        if (h == nullptr) {
            this->m_dwState &= ~this->kNerDlgStateModelessRef;
            static_cast<T*>(this)->InternalRelease();
        }
        return h;
    }

    bool m_bFirstCreation = true;

protected:
    // The created-here bit of a modal run: the run, not the final message, gives its
    // reference back.
    static constexpr DWORD kNerWinStateCreatedByRun = 0x20000;
    void OnFinalReferenceRelease() override {
        this->m_dwState &= ~this->kNerDlgStateModelessRef;
        static_cast<T*>(this)->InternalRelease();
    }
};

// The template block of an empty dialog frame: 28 + 2 n + 2 f bytes (n the title's length, f
// the font name's), from the C heap; the caller frees it with free().
uint8_t* NerUIBuildDialogTemplate(DWORD dwStyle, DWORD dwExStyle, const char16_t* pszTitle,
                                  const char16_t* pszFont, WORD wPointSize, size_t* pnBytes = nullptr);

template <class T>
class CNerUIDialogT : public CNerDialogImpl<T>,
                      public CNerUIWindowImpl,
                      public CIUnknownOwnerOrContainedImpl<T, IUnknown, IUnknown> {
public:
    CNerUIDialogT(const char16_t* pszTitle, DWORD dwStyle, DWORD dwExStyle)
        : CNerUIWindowImpl(nullptr, pszTitle, dwStyle, dwExStyle, u"MS Shell Dlg", 9) {
        m_bPlainWindow = false;
        m_callQueue.SetOwner(this->GetInternalProxy());
        m_dropTarget.SetOwner(this->GetInternalProxy());
    }

    using CIUnknownOwnerOrContainedImpl<T, IUnknown, IUnknown>::AddRef;
    using CIUnknownOwnerOrContainedImpl<T, IUnknown, IUnknown>::Release;

    const MSG* GetCurrentMessage() override { return this->m_pCurrentMsg; }
    bool AttachesOnCreate() const override { return false; }

    uint8_t* BuildDialogTemplate(DWORD dwStyle, DWORD dwExStyle, size_t* pnBytes = nullptr) {
        const char16_t* font = m_sFontFace.IsEmpty() ? nullptr : m_sFontFace.GetString();
        return NerUIBuildDialogTemplate(dwStyle, FilterExStyleForOS(dwExStyle), m_sTitle.GetString(), font,
                                        static_cast<WORD>(m_nFontSize), pnBytes);
    }

    // The modal run over the owner; the end code.
    INT_PTR DoModal(HWND hWndOwner) {
        m_nResult = -1;
        m_bPlainWindow = false;
        NerInvokeDelegates(m_preCreate);
        DWORD style = m_dwStyle | WS_VISIBLE;
        if (!m_bResizable)
            style &= ~static_cast<DWORD>(WS_THICKFRAME);
        uint8_t* block = BuildDialogTemplate(style, m_dwExStyle);
        INT_PTR r = this->DoModalIndirect(hWndOwner, reinterpret_cast<LPCDLGTEMPLATEW>(block), 0);
        std::free(block);
        return r;
    }

    // The modeless run: the window is destroyed when the dialog closes.
    HWND CreateModeless(HWND hWndOwner) {
        m_nResult = -1;
        m_bPlainWindow = true;
        NerInvokeDelegates(m_preCreate);
        DWORD style = m_dwStyle | WS_VISIBLE;
        if (!m_bResizable)
            style &= ~static_cast<DWORD>(WS_THICKFRAME);
        uint8_t* block = BuildDialogTemplate(style, m_dwExStyle);
        HWND h = this->CreateModelessIndirect(hWndOwner, reinterpret_cast<LPCDLGTEMPLATEW>(block), 0);
        std::free(block);
        return h;
    }

    // The size the window gets when it is created, in 96-DPI pixels; -1 takes the content's.
    void SetInitialSize(int cx, int cy) {
        m_nInitialWidth = cx;
        m_nInitialHeight = cy;
    }

    SIZE GetPreferredWindowSize() override {
        SIZE s = CNerUIWindowImpl::GetPreferredWindowSize();
        if (m_nInitialWidth < 0 && m_nInitialHeight < 0)
            return s;
        SIZE frame = GetFrameSize();
        NerDpiScaler scale(m_hWndHost);
        if (m_nInitialWidth >= 0)
            s.cx = scale.X(m_nInitialWidth) + frame.cx;
        if (m_nInitialHeight >= 0)
            s.cy = scale.Y(m_nInitialHeight) + frame.cy;
        ApplySizeLimits(s);
        return s;
    }

    // Only internal references remain: the dialog window goes (a modal run ends).
    void OnLastExternalRelease() {
        HWND h = this->m_hWnd;
        if (h != nullptr && ::IsWindow(h)) {
            if (m_bPlainWindow) {
                if (!::DestroyWindow(h))
                    NerAssertReport("NerWin", 4, 0, u"FALSE", 0);
            } else {
                ::EndDialog(h, m_nResult);
            }
        }
    }

    // The outer level: the host's levels, then the reflection of child notifications.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (dwMsgMapID != 0)
            return FALSE;
        bool outer = (uMsg == WM_DESTROY || uMsg == WM_INITDIALOG) && m_nNesting == 0;
        ++m_nNesting;
        if (outer)
            ++InitDestroyDepth();
        BOOL r = CNerUIWindowImpl::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0);
        if (!r && (uMsg == WM_NOTIFY || (uMsg == WM_COMMAND && lParam != 0))) {
            BOOL bHandled = TRUE;
            lResult = this->ReflectNotifications(uMsg, wParam, lParam, bHandled);
            r = bHandled;
        }
        if (outer)
            --InitDestroyDepth();
        --m_nNesting;
        return r;
    }

protected:
    struct NerDpiScaler {
        explicit NerDpiScaler(HWND h);
        int X(int n) const { return NerUIMulDiv(n, dpiX, 96); }
        int Y(int n) const { return NerUIMulDiv(n, dpiY, 96); }
        int dpiX = 96;
        int dpiY = 96;
    };

    bool IsClosingCommand(UINT id) override { return NerUIIsDialogResultId(id); }
    bool IsDialogHost() const override { return true; }
    void OnOuterMessageBegin() override { this->InternalAddRef(); }
    void OnOuterMessageEnd() override { this->InternalRelease(); }

    int m_nInitialWidth = -1;
    int m_nInitialHeight = -1;
    int m_nNesting = 0;

public:
    static bool NerUIIsDialogResultId(UINT id);
};

template <class T>
CNerUIDialogT<T>::NerDpiScaler::NerDpiScaler(HWND h) {
    UINT d = h != nullptr ? ::GetDpiForWindow(h) : ::GetDpiForSystem();
    dpiX = dpiY = d != 0 ? static_cast<int>(d) : 96;
}

// The dialog result ids: OK, Cancel, Abort, Retry, Ignore, Yes, No, Try Again, Continue.
template <class T>
bool CNerUIDialogT<T>::NerUIIsDialogResultId(UINT id) {
    return (id >= IDOK && id <= IDNO) || id == IDTRYAGAIN || id == IDCONTINUE;
}

class CNerUIDialog : public CNerUIDialogT<CNerUIDialog> {
public:
    explicit CNerUIDialog(const char16_t* pszTitle = u"", DWORD dwStyle = 0x82CC0080, DWORD dwExStyle = 0)
        : CNerUIDialogT<CNerUIDialog>(pszTitle, dwStyle, dwExStyle) {}
    ~CNerUIDialog() override = default;
};

} // namespace NER

using NER::CDialogImplSafe;
using NER::CNerDialogImpl;
using NER::CNerUIDialog;
using NER::CNerUIDialogT;
using NER::NerUIBuildDialogTemplate;
