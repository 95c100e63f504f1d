// Element clicks and the hover and press state of themed elements.
#include "windows-gui/ui/NerUIClick.h"

#include "windows-gui/ui/NerUIThemed.h"

namespace NER {

namespace {

bool IsKeyMessage(UINT m) {
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
}

} // namespace

uint32_t NerUIEventModifiers() {
    uint32_t n = 0;
    if (::GetKeyState(VK_MENU) < 0)
        n |= NerUIEvent::ModAlt;
    if (::GetKeyState(VK_CONTROL) < 0)
        n |= NerUIEvent::ModCtrl;
    if (::GetKeyState(VK_SHIFT) < 0)
        n |= NerUIEvent::ModShift;
    return n;
}

namespace {

// An element of a window-layer family runs the base order of work in its own OnEvent.
bool IsFamilyElement(INerUIElement* p) {
    return dynamic_cast<CNerUIElementNativeBase*>(NerUIElementBaseOf(p)) != nullptr;
}

} // namespace

void NerUIRaiseClick(CNerUIElementBase* pElement) {
    CNerUIEvent click(NerUIEvent::Click, true);
    pElement->CNerUIElementBase::OnEvent(click);
}

void NerUIApplyClickLogic(CNerUIElementBase* pElement, CNerUIElementNativeBase* pNative,
                          const CNerUIEvent& ev) {
    if (pElement == nullptr || pNative == nullptr || !pNative->m_bClickOnMouse)
        return;
    if (ev.m_nType != NerUIEvent::Mouse || ev.m_nMouseKind != NerUIEvent::MouseButton || ev.m_nButton != 1)
        return;
    // A release first offered to a deeper element belongs to that element's gesture.
    if (ev.m_bFromDescendant)
        pNative->m_bMousePressed = false;
    if (ev.m_bDown) {
        pNative->m_bMousePressed = true;
    } else if (pNative->m_bMousePressed) {
        pNative->m_bMousePressed = false;
        NerUIRaiseClick(pElement);
    }
}

bool NerUIClickKeyRoute(CNerUIElementBase* pElement, INerUIElement* pSend, const CNerUIEvent& ev) {
    if (ev.m_nType != NerUIEvent::RawKey || ev.m_pData == nullptr || !pElement->HasFocus())
        return false;
    const MSG* msg = static_cast<const MSG*>(ev.m_pData);
    if (!IsKeyMessage(msg->message))
        return false;
    // Space and Return are the element's own only where it clicks on them; otherwise its
    // control (or the dialog) takes them.
    if ((msg->wParam != VK_SPACE && msg->wParam != VK_RETURN) ||
        !pElement->GetBoolProperty(NerUIProp::ClickOnSpaceAndReturn))
        return false;
    if (msg->wParam == VK_RETURN) {
        if (msg->message == WM_KEYDOWN)
            NerUIRaiseClick(pElement);
        return true;
    }
    CNerRefPtr<INerUIElement> keep(pElement);
    const CNerUIRect rc = pElement->GetRect();
    CNerUIEvent mouse(NerUIEvent::Mouse, false);
    mouse.m_nButton = 1;
    mouse.m_nModifiers = NerUIEventModifiers();
    mouse.m_ptX = rc.Width() / 2;
    mouse.m_ptY = rc.Height() / 2;
    CNerUIEvent first = mouse;
    CNerUIEvent second = mouse;
    if (msg->message == WM_KEYDOWN) {
        first.m_nMouseKind = NerUIEvent::MouseEnter;
        second.m_nMouseKind = NerUIEvent::MouseButton;
        second.m_bDown = 1;
    } else {
        first.m_nMouseKind = NerUIEvent::MouseButton;
        second.m_nMouseKind = NerUIEvent::MouseLeave;
    }
    pSend->OnEvent(first);
    pSend->OnEvent(second);
    return true;
}

bool NerUIElementOnEvent(CNerUIElementBase* pElement, CNerUIElementNativeBase* pNative, CNerUIEvent& ev) {
    CNerRefPtr<INerUIElement> keep(pElement);
    if (NerUIClickKeyRoute(pElement, pElement, ev))
        return true;
    const bool bHandled = pElement->CNerUIElementBase::OnEvent(ev);
    NerUIApplyClickLogic(pElement, pNative, ev);
    return bHandled;
}

bool NerUISendElementEvent(INerUIElement* pElement, CNerUIEvent& ev) {
    if (pElement == nullptr)
        return false;
    CNerRefPtr<INerUIElement> keep(pElement);
    CNerUIElementBase* e = NerUIElementBaseOf(pElement);
    if (e == nullptr || IsFamilyElement(pElement))
        return pElement->OnEvent(ev);
    if (NerUIClickKeyRoute(e, pElement, ev))
        return true;
    const bool bHandled = pElement->OnEvent(ev);
    NerUIApplyClickLogic(e, NerUINativeBaseOf(pElement), ev);
    return bHandled;
}

bool NerUIHasPendingPress(INerUIElement* pElement) {
    CNerUIElementNativeBase* n = NerUINativeBaseOf(pElement);
    return n != nullptr && n->m_bMousePressed;
}

bool NerUIThemedOnEvent(CNerUIElementBase* pElement, CNerUIElementNativeThemedBase* pThemed,
                        CNerUIEvent& ev) {
    CNerRefPtr<INerUIElement> keep(pElement);
    if (ev.m_nType == NerUIEvent::Focus || ev.m_nType == NerUIEvent::Blur) {
        pThemed->OnThemedFocusChanged();
    } else if (ev.m_nType == NerUIEvent::Mouse) {
        switch (ev.m_nMouseKind) {
        case NerUIEvent::MouseEnter:
            pThemed->SetPointerOver(true);
            break;
        case NerUIEvent::MouseLeave:
            pThemed->SetPointerOver(false);
            break;
        case NerUIEvent::MouseButton:
            if (ev.m_nButton == 1) {
                pThemed->SetMouseDown(ev.m_bDown != 0);
                NerUINotifyPressStateChange(pElement, pThemed);
            }
            break;
        default:
            break; // moves and drags change nothing of the look
        }
    }
    return NerUIElementOnEvent(pElement, pThemed, ev);
}

void NerUINotifyPressStateChange(CNerUIElementBase* pElement, CNerUIElementNativeBase* pNative) {
    if (pElement->CanTakeFocus() && ::IsWinEventHookInstalled(EVENT_OBJECT_STATECHANGE))
        NerUINotifyAccessibleEvent(pNative, EVENT_OBJECT_STATECHANGE);
}

} // namespace NER
