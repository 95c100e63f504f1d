// Element clicks and the hover and press state of themed elements.
#include "windows-gui/ui/NerUIClick.h"

#include "windows-gui/ui/NerUIThemed.h"

namespace NER {

// Turns left-button presses and releases into clicks by means of one pressed flag on the element's
// window side. NerUISendElementEvent calls the element's OnEvent first; the click logic then runs
// either inside NerUIElementOnEvent, which marks the window side as doing so, or in the sender
// when that mark is absent. NerUIThemedOnEvent updates the hover and press look before it joins
// the same route.
void NerUIRaiseClick(CNerUIElementBase* pElement) {
    CNerUIEvent click(NerUIEvent::Click, true);
    // The qualified call skips virtual dispatch, so an OnEvent override in the element's own class
    // does not receive this click.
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
    // A press passed up from a descendant still sets the flag, because the reset above comes
    // first; only its release ends without a click.
    if (ev.m_bDown) {
        pNative->m_bMousePressed = true;
    } else if (pNative->m_bMousePressed) {
        // Cleared before the click goes out, so a click handler finds no press pending. Press,
        // release, release gives one click.
        pNative->m_bMousePressed = false;
        NerUIRaiseClick(pElement);
    }
}

bool NerUIElementOnEvent(CNerUIElementBase* pElement, CNerUIElementNativeBase* pNative, CNerUIEvent& ev) {
    // Handlers may drop other references to the element; this one keeps it alive until the click
    // logic is done.
    CNerRefPtr<INerUIElement> keep(pElement);
    if (pNative != nullptr)
        pNative->m_bRunsClickLogic = true;
    const bool bHandled = pElement->CNerUIElementBase::OnEvent(ev);
    NerUIApplyClickLogic(pElement, pNative, ev);
    return bHandled;
}

bool NerUISendElementEvent(INerUIElement* pElement, CNerUIEvent& ev) {
    if (pElement == nullptr)
        return false;
    CNerRefPtr<INerUIElement> keep(pElement);
    const bool bHandled = pElement->OnEvent(ev);
    // Checked after the call: an element whose OnEvent runs the base override says so there.
    CNerUIElementNativeBase* n = NerUINativeBaseOf(pElement);
    if (n != nullptr && !n->m_bRunsClickLogic)
        NerUIApplyClickLogic(NerUIElementBaseOf(pElement), n, ev);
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
    // IsWinEventHookInstalled may say yes with nobody listening, so the test only saves work.
    if (pElement->CanTakeFocus() && ::IsWinEventHookInstalled(EVENT_OBJECT_STATECHANGE))
        NerUINotifyAccessibleEvent(pNative, EVENT_OBJECT_STATECHANGE);
}

} // namespace NER
