// The host's keyboard: the key part of the thread's message filter, the toolkit's own keys
// (Tab and the arrows, Space and Return on clickable elements) and the dialog manager last.
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/ui/NerUIClick.h"
#include "windows-gui/ui/NerUIFocus.h"
#include "windows-gui/ui/NerUIHost.h"

namespace NER {

namespace {

bool IsKeyMessage(UINT m) {
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
}

bool IsArrow(WPARAM vk) {
    return vk >= VK_LEFT && vk <= VK_DOWN;
}

bool SendMouseEvent(INerUIElement* pElement, uint32_t nKind, bool bDown, uint32_t nModifiers) {
    CNerUIRect rc = pElement->GetRect();
    CNerUIEvent ev(NerUIEvent::Mouse, false);
    ev.m_nMouseKind = nKind;
    ev.m_nButton = 1;
    ev.m_bDown = bDown ? 1 : 0;
    ev.m_nModifiers = nModifiers;
    ev.m_ptX = rc.Width() / 2;
    ev.m_ptY = rc.Height() / 2;
    // Through the host's delivery, so elements without a click logic of their own click too.
    return NerUISendElementEvent(pElement, ev);
}

} // namespace

bool NerUIKeyboardClick(INerUIElement* pElement, const MSG& msg) {
    if (pElement == nullptr || !pElement->HasFocus() || !IsKeyMessage(msg.message))
        return false;
    const WPARAM vk = msg.wParam;
    if (vk != VK_SPACE && vk != VK_RETURN)
        return false;
    INerUINativeInterface* pNative = NerUINativeOf(pElement);
    if (pNative == nullptr || pNative->WantsKey(static_cast<UINT>(vk)))
        return false;
    CNerRefPtr<INerUIElement> hold(pElement);
    // Only a plain key-down presses; every other message of the key (its key-up, a system
    // key-down) releases.
    const bool down = msg.message == WM_KEYDOWN;
    if (vk == VK_SPACE) {
        const uint32_t mods = NerUICurrentModifiers();
        if (down) {
            SendMouseEvent(pElement, NerUIEvent::MouseEnter, false, mods);
            SendMouseEvent(pElement, NerUIEvent::MouseButton, true, mods);
        } else {
            SendMouseEvent(pElement, NerUIEvent::MouseButton, false, mods);
            SendMouseEvent(pElement, NerUIEvent::MouseLeave, false, mods);
        }
    } else if (msg.message == WM_KEYDOWN) {
        CNerUIEvent click(NerUIEvent::Click, true);
        pElement->OnEvent(click);
    }
    return true;
}

bool NerUISendRawKey(INerUIElement* pElement, MSG& msg) {
    if (pElement == nullptr)
        return false;
    if (NerUIKeyboardClick(pElement, msg))
        return true;
    CNerRefPtr<INerUIElement> hold(pElement);
    CNerUIEvent ev(NerUIEvent::RawKey, false);
    ev.m_pData = &msg;
    return pElement->OnEvent(ev);
}

void CNerUIElementPopupWindowImpl::ApplyButtonUpFocusRule(const MSG& msg) {
    if (msg.message != WM_LBUTTONUP && msg.message != WM_RBUTTONUP && msg.message != WM_MBUTTONUP)
        return;
    if (!(::GetWindowLongW(m_hWndHost, GWL_STYLE) & WS_CHILD))
        return;
    HWND top = NerGetTopLevelWindow(m_hWndHost);
    if (top == nullptr || top == m_hWndHost || msg.hwnd != top)
        return;
    HWND focus = ::GetFocus();
    // A click on the frame around a child host takes the focus out of the host to the frame.
    if (focus != nullptr && (focus == m_hWndHost || ::IsChild(m_hWndHost, focus)))
        ::SetFocus(top);
}

bool CNerUIElementPopupWindowImpl::FilterKeyMessage(MSG* pMsg) {
    if (m_bImeComposing)
        return false;
    CNerRefPtr<INerUIElement> focus = m_pFocused;
    CNerRefPtr<INerUIElement> receiver = focus != nullptr ? focus : m_pElement;
    bool meantForFocus = false;
    if (focus != nullptr) {
        if (!focus->CanTakeFocus() || !focus->IsInitialized() || !focus->HasFocus())
            return true;
        meantForFocus = true;
        INerUINativeInterface* pNative = NerUINativeOf(focus.p);
        bool handleChildren = false;
        INerUIElement* pOwner =
            pNative != nullptr ? pNative->FindElementByWindow(pMsg->hwnd, handleChildren) : nullptr;
        if (pOwner == focus.p && pMsg->hwnd != pNative->GetOwnWindow() && !handleChildren) {
            // A window inside the control that is not its own (the edit of a combo box): the
            // key event goes to the tree and the window keeps the key.
            meantForFocus = false;
            receiver = m_pElement;
        } else if (pOwner == nullptr && pMsg->hwnd != m_hWndHost) {
            // The window focus is in a window the focused element does not hold (a control of a
            // pane with its own window, whose element never took the tree's focus): the key is
            // that window's, not the focused element's.
            meantForFocus = false;
            receiver = m_pElement;
        }
    }
    if (PreTranslateKey(pMsg))
        return true;
    const UINT m = pMsg->message;
    if ((m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR) && m_pElement != nullptr && receiver != nullptr) {
        CNerUIEvent ev(NerUIEvent::Key, true);
        if (m == WM_CHAR) {
            ev.m_nChar = static_cast<uint32_t>(pMsg->wParam);
        } else {
            ev.m_nVirtualKey = static_cast<uint32_t>(pMsg->wParam);
            ev.m_bDown = m == WM_KEYDOWN ? 1 : 0;
        }
        ev.m_nModifiers = NerUICurrentModifiers();
        if (receiver->OnEvent(ev))
            return true;
    }
    if (meantForFocus && (m == WM_KEYDOWN || m == WM_SYSKEYDOWN))
        return ::IsDialogMessageW(m_hWndHost, pMsg) != FALSE;
    return false;
}

bool CNerUIElementPopupWindowImpl::PreTranslateKey(MSG* pMsg) {
    CNerRefPtr<INerUIElement> focus = m_pFocused;
    const UINT m = pMsg->message;
    const WPARAM vk = pMsg->wParam;
    if (focus != nullptr) {
        INerUINativeInterface* pNative = NerUINativeOf(focus.p);
        if (IsKeyMessage(m) && IsArrow(vk) &&
            (pNative == nullptr || pNative->WantsKey(static_cast<UINT>(vk))))
            return false;
        if (NerUISendRawKey(focus.p, *pMsg))
            return true;
        if (!focus->IsInitialized())
            return true;
        // A key pressed while Space or Return is held ends the keyboard press first, so that the
        // half-made click does not wait for a release that comes after another key's work.
        const bool space = ::GetKeyState(VK_SPACE) < 0;
        if ((space || ::GetKeyState(VK_RETURN) < 0) && vk != VK_SPACE && vk != VK_RETURN) {
            MSG up = *pMsg;
            up.message = WM_KEYUP;
            up.wParam = space ? VK_SPACE : VK_RETURN;
            up.lParam = static_cast<LPARAM>(0xC0000001u);
            if (NerUISendRawKey(focus.p, up))
                return true;
        }
    }
    if (m != WM_KEYDOWN || (vk != VK_TAB && !IsArrow(vk)))
        return false;
    // A window inside an element that the host does not count as focused (the tree control
    // inside a tree list) has its own arrow keys: moving the element focus would take them.
    if (focus == nullptr && IsArrow(vk) && pMsg->hwnd != m_hWndHost)
        return false;
    const uint32_t mods = NerUICurrentModifiers();
    bool move = false;
    bool forward = true;
    if (vk == VK_TAB) {
        move = mods == 0 || mods == NerUIEvent::ModShift;
        forward = mods == 0;
    } else {
        move = mods == 0;
        forward = vk == VK_RIGHT || vk == VK_DOWN;
    }
    if (move && m_pElement != nullptr)
        NerUIMoveFocus(m_pElement.p, focus.p, forward, vk == VK_TAB);
    return true;
}

} // namespace NER
