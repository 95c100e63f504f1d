// The window side's focus slots of the plain family, the default button and the focus helpers.
#include "windows-gui/ui/NerUIFocus.h"

#include "windows-gui/ui/NerUINative.h"

namespace NER {

// ---- the plain family's focus slots ----

INerUIElement* CNerUIElementNativeBase::FindElementByWindow(HWND hWnd, bool& bHandleChildWindows) {
    CNerUIElementBase* e = GetNativeElement();
    if (e == nullptr || hWnd == nullptr)
        return nullptr;
    if (HWND own = GetOwnWindow()) {
        if (hWnd == own || ::IsChild(own, hWnd)) {
            bHandleChildWindows = e->GetBoolProperty(NerUIProp::HandleChildWindows);
            return e;
        }
        return nullptr;
    }
    if (INerUIContainer* pContainer = e->GetContainer()) {
        for (int i = 0; i < pContainer->GetCount(); ++i) {
            INerUINativeInterface* pNative = NerUINativeOf(pContainer->GetItem(i));
            if (pNative == nullptr)
                continue;
            if (INerUIElement* pHit = pNative->FindElementByWindow(hWnd, bHandleChildWindows))
                return pHit;
        }
    }
    if (INerUINativeInterface* pContent = NerUINativeOf(e->GetContentElement()))
        return pContent->FindElementByWindow(hWnd, bHandleChildWindows);
    return nullptr;
}

bool CNerUIElementNativeBase::WantsKey(UINT vk) {
    CNerUIElementBase* e = GetNativeElement();
    if (e == nullptr)
        return true;
    switch (vk) {
    case VK_RETURN:
    case VK_SPACE:
        return !e->GetBoolProperty(NerUIProp::ClickOnSpaceAndReturn);
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
        return e->GetBoolProperty(NerUIProp::WantArrows);
    default:
        return true;
    }
}

bool CNerUIElementNativeBase::SetFocusCues(bool bOn) {
    if (m_bFocusCues == bOn)
        return false;
    m_bFocusCues = bOn;
    InvalidateOwnArea();
    return true;
}

HWND CNerUIElementNativeBase::GetFocusWindow() {
    HWND own = GetOwnWindow();
    return own != nullptr ? own : GetHostWindow();
}

// ---- helpers ----

INerUIElement* NerUIFocusChainEnd(INerUIElement* pElement) {
    if (pElement == nullptr)
        return nullptr;
    // The chain is finite by construction; the bound only keeps a broken tree from hanging us.
    for (int guard = 0; guard < 4096; ++guard) {
        INerUIElement* pNext = pElement->GetFocusChild();
        if (pNext == nullptr || pNext == pElement)
            break;
        pElement = pNext;
    }
    return pElement;
}

INerUIElement* NerUITopElement(INerUIElement* pElement) {
    if (pElement == nullptr)
        return nullptr;
    while (INerUIElement* pParent = pElement->GetParentElement())
        pElement = pParent;
    return pElement;
}

INerUIElement* NerUIFindDefaultButton(INerUIElement* pRoot, bool bEnabledOnly) {
    if (pRoot == nullptr)
        return nullptr;
    if (INerUIElement* p = pRoot->NavigateFocus(NerUIFocus::EnabledDefaultButton))
        return p;
    return bEnabledOnly ? nullptr : pRoot->NavigateFocus(NerUIFocus::DefaultButton);
}

int NerUIDefaultButtonId(INerUIElement* pRoot) {
    INerUINativeInterface* pNative = NerUINativeOf(NerUIFindDefaultButton(pRoot, false));
    HWND own = pNative != nullptr ? pNative->GetOwnWindow() : nullptr;
    return own != nullptr ? ::GetDlgCtrlID(own) : 0;
}

void NerUIUpdateDefaultLook(INerUIElement* pPrevious, INerUIElement* pFocused) {
    if (pPrevious != nullptr && pPrevious != pFocused && pPrevious->IsPushButton())
        if (INerUINativeInterface* p = NerUINativeOf(pPrevious))
            p->SetDefaultLook(false);
    if (pFocused == nullptr)
        return;
    INerUIElement* pDefault = NerUIFindDefaultButton(NerUITopElement(pFocused), true);
    if (pFocused->IsPushButton()) {
        if (INerUINativeInterface* p = NerUINativeOf(pFocused))
            p->SetDefaultLook(true);
        if (pDefault != nullptr && pDefault != pFocused &&
            !pFocused->GetProperty(NerUIProp::Default).GetBool())
            if (INerUINativeInterface* p = NerUINativeOf(pDefault))
                p->SetDefaultLook(false);
        return;
    }
    if (INerUINativeInterface* p = NerUINativeOf(pDefault))
        p->SetDefaultLook(true);
}

uint32_t NerUICurrentModifiers() {
    uint32_t n = 0;
    if (::GetKeyState(VK_MENU) < 0)
        n |= NerUIEvent::ModAlt;
    if (::GetKeyState(VK_CONTROL) < 0)
        n |= NerUIEvent::ModCtrl;
    if (::GetKeyState(VK_SHIFT) < 0)
        n |= NerUIEvent::ModShift;
    return n;
}

} // namespace NER
