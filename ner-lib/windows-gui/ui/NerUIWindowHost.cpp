// The window level of the element host: settings of a top-level window or dialog, its
// decorations, closing, auto-close, the undo keys, the non-client hit test and the call queue.
#include <vector>

#include "windows-gui/ui/NerUIFocus.h"
#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIVersion.h"

namespace NER {

// The base is given the font, and the call queue its message and timer ids. pOwner may be null
// here: CNerUIWindowBaseT passes null, and CNerUIWindowT names the queue's owner afterwards
// through SetOwner.
CNerUIWindowImpl::CNerUIWindowImpl(IUnknown* pOwner, const char16_t* pszTitle, DWORD dwStyle, DWORD dwExStyle,
                                   const char16_t* pszFontFace, int nFontSize)
    : CNerUIElementPopupWindowImpl(pszFontFace, nFontSize), m_sTitle(pszTitle != nullptr ? pszTitle : u""),
      m_callQueue(pOwner, NerUIHostMsg::Call, NerUIHostTimer::CallQueue) {
    // Caption and thick frame are forced on whatever the caller asks for. SetNoBorder,
    // SetNoDialogFrame and SetResizable take them off again, so those calls count only after
    // construction.
    m_dwStyle = (dwStyle | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_THICKFRAME) & ~0x40u;
    m_dwExStyle = (dwExStyle & ~WS_EX_COMPOSITED) | WS_EX_CONTROLPARENT | WS_EX_NOPARENTNOTIFY;
}

CNerUIWindowImpl::~CNerUIWindowImpl() = default;

// The text is kept even without a window. Null counts as an empty title.
void CNerUIWindowImpl::SetTitle(const char16_t* pszTitle) {
    m_sTitle = pszTitle != nullptr ? pszTitle : u"";
    if (m_hWndHost != nullptr && ::IsWindow(m_hWndHost))
        ::SendMessageW(m_hWndHost, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(m_sTitle.GetString()));
}

void CNerUIWindowImpl::SetIcon(HICON hIcon) {
    SetIcons(hIcon, hIcon);
}

// The handles are stored as they are and WM_SETICON makes no copy, so the icons must outlive their
// use by the window. Icons set before the window exists are applied by AttachRoot.
void CNerUIWindowImpl::SetIcons(HICON hBig, HICON hSmall) {
    m_hIconBig = hBig;
    m_hIconSmall = hSmall;
    m_bIconSet = false;
    if (m_hWndHost != nullptr)
        ApplyIcons();
}

// A null handle sends nothing, so the window keeps the icon it has for that size.
void CNerUIWindowImpl::ApplyIcons() {
    if (m_hWndHost == nullptr)
        return;
    if (m_hIconSmall != nullptr)
        ::SendMessageW(m_hWndHost, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIconSmall));
    if (m_hIconBig != nullptr)
        ::SendMessageW(m_hWndHost, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIconBig));
    // True only when one non-null icon serves both sizes, as after SetIcon; two different icons
    // leave it false.
    m_bIconSet = m_hIconBig != nullptr && m_hIconBig == m_hIconSmall;
}

// Only stores the values. AttachRoot arms the timer, so a call after that has no effect on the
// timer's period, and nMs of zero or less means no timer. An nResult of zero or less closes the
// window with the result it already has.
void CNerUIWindowImpl::SetAutoClose(int nMs, int nResult, bool bEvenWhenFocused) {
    m_nAutoCloseMs = nMs;
    m_nAutoCloseResult = nResult;
    m_bAutoCloseEvenWhenFocused = bEvenWhenFocused;
}

// Without a window only the flag changes, and AttachRoot turns it into the style bit later.
void CNerUIWindowImpl::SetResizable(bool b) {
    m_bResizable = b;
    if (m_hWndHost == nullptr || !::IsWindow(m_hWndHost))
        return;
    LONG style = ::GetWindowLongW(m_hWndHost, GWL_STYLE);
    LONG wanted = b ? (style | WS_THICKFRAME) : (style & ~static_cast<LONG>(WS_THICKFRAME));
    if (wanted != style)
        ::SetWindowLongW(m_hWndHost, GWL_STYLE, wanted);
    m_dwStyle = static_cast<DWORD>(wanted);
    UpdateExStyle();
}

void CNerUIWindowImpl::SetShowInTaskbar(bool b) {
    m_bShowInTaskbar = b;
    if (b)
        m_dwExStyle |= WS_EX_APPWINDOW;
    else
        m_dwExStyle &= ~static_cast<DWORD>(WS_EX_APPWINDOW);
}

// WS_CAPTION is WS_BORDER and WS_DLGFRAME together (0x00C00000 = 0x00800000 + 0x00400000), so
// clearing either half also ends the full caption style. SetNoDialogFrame clears the other half.
void CNerUIWindowImpl::SetNoBorder() {
    m_bBorder = false;
    m_dwStyle &= ~static_cast<DWORD>(WS_BORDER | DS_MODALFRAME);
}

void CNerUIWindowImpl::SetNoDialogFrame() {
    m_bDialogFrame = false;
    m_dwStyle &= ~static_cast<DWORD>(WS_DLGFRAME);
}

// Direction 2 is right to left. 0 leaves the choice open, and a fresh element without a parent is
// asked for the default. Other values count as left to right.
bool CNerUIWindowImpl::IsRightToLeftWindow() {
    int dir = GetLayoutDirection();
    if (dir == 2)
        return true;
    if (dir == 0) {
        CNerUIElementBase probe;
        return probe.IsRightToLeft();
    }
    return false;
}

void CNerUIWindowImpl::UpdateExStyle() {
    HWND h = m_hWndHost;
    if (h == nullptr || !::IsWindow(h))
        return;
    // Starts from the style the window really has, not from m_dwExStyle, so bits changed directly
    // on the window are seen.
    DWORD current = static_cast<DWORD>(::GetWindowLongW(h, GWL_EXSTYLE));
    DWORD wanted = FilterExStyleForOS(current);
    bool rtl = IsRightToLeftWindow();
    if (rtl)
        wanted |= WS_EX_LAYOUTRTL;
    else
        wanted &= ~static_cast<DWORD>(WS_EX_LAYOUTRTL);
    // LayoutClient comes here on every layout. Without this return each layout would force a frame
    // change and a full redraw.
    if (wanted == current)
        return;
    // The exclusive or leaves only the bits that differ, so the tree is given its reading order
    // again only when mirroring really flips.
    if (((wanted ^ current) & WS_EX_LAYOUTRTL) != 0 && m_pElement != nullptr)
        m_pElement->SetReadingOrder(GetLayoutDirection());
    ::SetWindowLongW(h, GWL_EXSTYLE, static_cast<LONG>(wanted));
    // Stored before SetWindowPos, which sends messages synchronously; code they reach already
    // finds the new style.
    m_dwExStyle = wanted;
    ::SetWindowPos(h, nullptr, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                       SWP_NOOWNERZORDER);
    ::RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

void CNerUIWindowImpl::UpdateShape() {
    // The region is in window coordinates: the whole window's size, frame included.
    RECT rc;
    if (m_hWndHost != nullptr && ::GetWindowRect(m_hWndHost, &rc))
        m_shape.UpdateShapeRegion(m_hWndHost, rc.right - rc.left, rc.bottom - rc.top);
}

void CNerUIWindowImpl::FireWindowEvent(int nCode) {
    NerInvokeDelegates<int>(m_windowEvents, nCode, true);
}

bool CNerUIWindowImpl::AttachRoot() {
    // The shape image is loaded first, so a failure returns before the base has attached anything.
    if (m_shape.HasImage() && !m_shape.LoadShapeImage())
        return false;
    if (!CNerUIElementPopupWindowImpl::AttachRoot())
        return false;
    HWND h = m_hWndHost;
    // From here on m_dwStyle mirrors the real window, not the bits put together in the
    // constructor.
    m_dwStyle = static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE));
    ApplyIcons();
    LONG style = static_cast<LONG>(m_dwStyle);
    LONG wanted = m_bResizable ? (style | WS_THICKFRAME) : (style & ~static_cast<LONG>(WS_THICKFRAME));
    if (wanted != style) {
        ::SetWindowLongW(h, GWL_STYLE, wanted);
        m_dwStyle = static_cast<DWORD>(wanted);
    }
    UpdateExStyle();
    // The queue needs the window handle, so it is attached only after the base has succeeded.
    m_callQueue.Attach(h);
    UpdateShape();
    if (m_nAutoCloseMs > 0)
        ::SetTimer(h, NerUIHostTimer::AutoClose, static_cast<UINT>(m_nAutoCloseMs), nullptr);
    // The window and its elements exist; nothing is laid out yet.
    FireWindowEvent(NerUIEvent::Created);
    return true;
}

// Takes the strip of the status item, if there is one, off the client area and hands the rest to
// the base for the elements.
void CNerUIWindowImpl::LayoutClient(const RECT& rc) {
    UpdateExStyle();
    RECT r = rc;
    HWND h = m_hWndHost;
    if (m_nStatusItem != 0 && h != nullptr) {
        if (HWND item = ::GetDlgItem(h, m_nStatusItem)) {
            bool visible = ::IsWindowVisible(item) != FALSE;
            if (m_bShowStatusItem && !visible)
                ::ShowWindow(item, SW_SHOWNOACTIVATE);
            else if (!m_bShowStatusItem && visible)
                ::ShowWindow(item, SW_HIDE);
            // A status bar docks itself again on WM_SIZE and ignores the size passed. This has to
            // come before its rectangle is read, or the old position would be used.
            if (m_bShowStatusItem) {
                ::SendMessageW(item, WM_SIZE, SIZE_RESTORED, 0);
                RECT ir;
                ::GetWindowRect(item, &ir);
                ::MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&ir), 2);
                // With a client area from 0 to 400 and a bar from 380 to 400, the elements get 0
                // to 380. An item that touches neither edge takes no space.
                if (ir.bottom == r.bottom)
                    r.bottom = ir.top;
                else if (ir.top == r.top)
                    r.top = ir.bottom;
            }
        }
    }
    CNerUIElementPopupWindowImpl::LayoutClient(r);
}

void CNerUIWindowImpl::RelayoutClient() {
    // Done before the client rectangle is read, because a frame change can alter it. The same call
    // inside LayoutClient then normally finds nothing to do.
    UpdateExStyle();
    RECT rc;
    if (m_hWndHost != nullptr && ::GetClientRect(m_hWndHost, &rc))
        LayoutClient(rc);
    if (m_pElement != nullptr)
        m_pElement->Invalidate();
}

// A plain window is closed by the base. A dialog ends with the m_nResult set so far, and false
// means there was no window to end.
bool CNerUIWindowImpl::Close() {
    if (m_bPlainWindow)
        return CNerUIElementPopupWindowImpl::Close();
    m_associated.clear();
    if (m_hWndHost != nullptr && ::IsWindow(m_hWndHost)) {
        ::EndDialog(m_hWndHost, m_nResult);
        return true;
    }
    return false;
}

// For a plain window only the result is stored; the window stays open.
void CNerUIWindowImpl::EndModal(int nResult) {
    m_nResult = nResult;
    if (!m_bPlainWindow && m_hWndHost != nullptr && ::IsWindow(m_hWndHost))
        ::EndDialog(m_hWndHost, nResult);
}

void CNerUINative::EndModalWithResult(CNerUIWindowImpl* pHost, int nResult) {
    if (pHost != nullptr)
        pHost->EndModal(nResult);
}

// nCode becomes the dialog's result and ends it, just as in EndModalWithResult. A null host is
// ignored.
void CNerUINative::SetStateAndNotify(CNerUIWindowImpl* pHost, int nCode) {
    if (pHost != nullptr)
        pHost->EndModal(nCode);
}

bool CNerUIWindowImpl::PreTranslateKey(MSG* pMsg) {
    if (m_bUndoKeys && (pMsg->message == WM_KEYDOWN || pMsg->message == WM_KEYUP ||
                        pMsg->message == WM_SYSKEYDOWN || pMsg->message == WM_SYSKEYUP)) {
        // GetKeyState sets the high bit of a short for a key that is down, hence the test for a
        // negative value.
        bool ctrl = ::GetKeyState(VK_CONTROL) < 0;
        bool alt = ::GetKeyState(VK_MENU) < 0;
        bool shift = ::GetKeyState(VK_SHIFT) < 0;
        UINT vk = static_cast<UINT>(pMsg->wParam);
        // -1 is no undo key, 1 is undo and 0 is redo. Requiring Alt to be up for Z and Y leaves
        // AltGr characters alone, since AltGr reports Ctrl and Alt together. Shift is not tested
        // there, so Ctrl+Shift+Z is an undo too.
        int undo = -1;
        if (ctrl && !alt && vk == 'Z')
            undo = 1;
        else if (alt && !ctrl && !shift && vk == VK_BACK)
            undo = 1;
        else if (ctrl && !alt && vk == 'Y')
            undo = 0;
        bool down = pMsg->message == WM_KEYDOWN || pMsg->message == WM_SYSKEYDOWN;
        // The command is posted, so it runs after this key message is done with. A held key
        // repeats WM_KEYDOWN and posts one command per repeat.
        if (undo >= 0 && down) {
            ::PostMessageW(m_hWndHost, NerUIHostMsg::Undo, 0, undo);
            m_bUndoKeyDown = true;
            return true;
        }
        // The release belonging to a swallowed press is swallowed as well. Modifiers are not
        // tested, because Ctrl or Alt may have been let go first.
        if (!down && m_bUndoKeyDown && (vk == 'Z' || vk == 'Y' || vk == VK_BACK)) {
            m_bUndoKeyDown = false;
            return true;
        }
    }
    return CNerUIElementPopupWindowImpl::PreTranslateKey(pMsg);
}

bool CNerUIWindowImpl::IsFocusInside() {
    return IsHostWindow(::GetFocus());
}

void CNerUIWindowImpl::OnAutoCloseTimer() {
    // The timer is left running, so the question is asked again each period: with 5000 ms, the
    // window closes at the first tick that finds the focus elsewhere.
    if (!m_bAutoCloseEvenWhenFocused && IsFocusInside())
        return;
    ::KillTimer(m_hWndHost, NerUIHostTimer::AutoClose);
    if (m_nAutoCloseResult > 0)
        m_nResult = m_nAutoCloseResult;
    Close();
}

BOOL CNerUIWindowImpl::OnNcHitTest(LPARAM lParam, LRESULT& lResult) {
    const MSG* cur = GetCurrentMessage();
    HWND h = cur != nullptr ? cur->hwnd : m_hWndHost;
    // The system judges the frame first; only points in the client area are put to the element
    // tree.
    lResult = ::DefWindowProcW(h, WM_NCHITTEST, 0, lParam);
    if (m_pElement == nullptr || lResult != HTCLIENT)
        return TRUE;
    // The casts keep the sign, as screen coordinates left of or above the primary monitor are
    // negative: 0xFFF6 is -10, not 65526.
    POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (::MapWindowPoints(nullptr, h, &pt, 1) == 0 && !(pt.x == 0 && pt.y == 0)) {
        // A zero answer is also the one of a point that maps onto the origin.
    }
    // The walk goes from the hit element up to the root and the nearest tagged one decides. A
    // button tagged 2 inside a panel tagged 1 stays clickable while the rest of the panel drags
    // the window. Within one tag the tests run in the order 1, 2, 8, 4, 16, so tag 3 gives the
    // caption.
    for (INerUIElement* e = m_pElement->HitTest(pt.x, pt.y); e != nullptr; e = e->GetParentElement()) {
        int32_t tag = e->GetTag();
        if (tag & 1) {
            lResult = HTCAPTION;
            return TRUE;
        }
        if (tag & 2) {
            lResult = HTCLIENT;
            return TRUE;
        }
        if (tag & 8) {
            lResult = HTGROWBOX;
            return TRUE;
        }
        if (tag & 4) {
            lResult = HTCLOSE;
            return TRUE;
        }
        if (tag & 16) {
            NerAssertReport("windows\\stables2win", 0, 0, u"FALSE", 0);
            return TRUE;
        }
    }
    return TRUE;
}

// Messages pass through three stages: those that need the element tree, then the call queue, then
// the window's own life cycle. Whatever is not answered goes on to the base.
BOOL CNerUIWindowImpl::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                            LRESULT& lResult, DWORD dwMsgMapID) {
    if (dwMsgMapID != 0)
        return FALSE;
    // Windows sends WM_GETMINMAXINFO and others while the window is still being created. Until
    // AttachRoot has succeeded they skip this block.
    if (m_bElementInitialized) {
        switch (uMsg) {
        case WM_NCHITTEST:
            return OnNcHitTest(lParam, lResult);
        case WM_GETMINMAXINFO:
            if (m_bLimitByMinimum || m_bLimitByPreferred) {
                OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
                lResult = 0;
                return TRUE;
            }
            break;
        case WM_WINDOWPOSCHANGING:
            if (m_bResizable) {
                OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam));
                lResult = 0;
                return TRUE;
            }
            break;
        case WM_TIMER:
            if (wParam == NerUIHostTimer::AutoClose) {
                OnAutoCloseTimer();
                lResult = 0;
                return TRUE;
            }
            break;
        case NerUIHostMsg::Accessible:
            NerUIPerformAccessibleAction(m_pElement.p);
            lResult = 0;
            return TRUE;
        case WM_DPICHANGED:
            OnDpiChanged(wParam, lParam);
            lResult = 0;
            return TRUE;
        case WM_COMMAND:
            // While m_nBusy is not zero the delegates are not asked. A command they do not take
            // continues to the stages below.
            if (!m_commandNotify.IsEmpty() && m_nBusy.load() == 0) {
                CNerUIEvent ev(NerUIEvent::Command, false);
                ev.m_nValue = LOWORD(wParam);
                if (NerInvokeDelegates<CNerUIEvent&>(m_commandNotify, ev, true)) {
                    lResult = 0;
                    return TRUE;
                }
            }
            break;
        default:
            break;
        }
    }
    // Outside the block above, so queued calls do not depend on the tree having been attached.
    if (m_callQueue.ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0))
        return TRUE;
    switch (uMsg) {
    // The last message a window gets, so the queue is emptied here. The break lets the base see
    // the message too.
    case WM_NCDESTROY:
        m_callQueue.Clear();
        if (m_bQuitOnDestroy)
            ::PostQuitMessage(0);
        break;
    case WM_INITDIALOG:
        return OnInitDialogHost(lResult);
    // Handlers run while the window and its children still exist, because WM_DESTROY reaches the
    // parent before the children are destroyed.
    case WM_DESTROY:
        FireWindowEvent(NerUIEvent::Closing);
        break;
    // A minimized size would cut the shape region down to the icon's size, so it is skipped.
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED)
            UpdateShape();
        break;
    default:
        break;
    }
    return CNerUIElementPopupWindowImpl::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult,
                                                              dwMsgMapID);
}

BOOL CNerUIWindowImpl::OnInitDialogHost(LRESULT& lResult) {
    // The handle has to be set first: AttachRoot and the calls after it work on m_hWndHost.
    if (const MSG* cur = GetCurrentMessage())
        m_hWndHost = cur->hwnd;
    // A failure leaves the flag false, which keeps the tree's messages in ProcessWindowMessage
    // switched off; WM_INITDIALOG still counts as handled.
    m_bElementInitialized = AttachRoot();
    if (m_bElementInitialized) {
        if (m_bLayoutOnInit)
            UpdateLayoutDefault();
        if (m_pElement != nullptr) {
            int id = NerUIDefaultButtonId(m_pElement.p);
            if (id != 0)
                ::SendMessageW(m_hWndHost, DM_SETDEFID, static_cast<WPARAM>(id), 0);
            // Each level knows only its own focus child, so the chain is followed down to the last
            // element, which takes the focus.
            INerUIElement* deepest = m_pElement->GetFocusChild();
            while (deepest != nullptr && deepest->GetFocusChild() != nullptr)
                deepest = deepest->GetFocusChild();
            if (deepest != nullptr)
                deepest->SetFocusEx(false, false, true);
            // The answer 0 tells the dialog manager that the focus is set: without an element
            // of the tree to take it the dialog itself has it, so its keys (Escape) reach it.
            if (::GetFocus() == nullptr ||
                (::GetFocus() != m_hWndHost && !::IsChild(m_hWndHost, ::GetFocus())))
                ::SetFocus(m_hWndHost);
            // Clearing the flag makes focus rectangles visible at once instead of after the first
            // keyboard navigation.
            if (!m_bKeepHiddenFocus)
                ::SendMessageW(m_hWndHost, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
        }
    }
    lResult = 0;
    return TRUE;
}

} // namespace NER
