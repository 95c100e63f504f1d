// The element model's focus: who can take it, the focus-child chain of the containers, and the
// leaf forms of the navigation steps (panes, single-content elements and radio buttons have
// their own forms beside their classes).
#include "portable/ui/ner-ui-element.h"

namespace NER {

bool CNerUIElementBase::CanTakeFocus() {
    if (!GetProperty(NerUIProp::Focusable).GetBool() || !IsVisible() || !IsEnabled())
        return false;
    // Only a rectangle that has been set and is empty rules focus out; before the first layout an
    // element can already take it.
    return !(m_bRectSet && m_rect.IsEmpty());
}

INerUIElement* CNerUIElementBase::NavigateFocus(int nKind) {
    switch (nKind) {
    case NerUIFocus::First:
    case NerUIFocus::Last:
        return CanTakeFocus() ? this : nullptr;
    case NerUIFocus::DefaultFocus:
        return GetProperty(NerUIProp::DefaultFocus).GetBool() && CanTakeFocus() ? this : nullptr;
    default:
        return nullptr;
    }
}

INerUIElement* CNerUIElementBase::NavigateFocusAsPushButton(int nKind) {
    const bool bDefault = GetProperty(NerUIProp::Default).GetBool();
    switch (nKind) {
    case NerUIFocus::EnabledDefaultButton:
        return bDefault && IsVisible() && IsEnabled() ? this : nullptr;
    case NerUIFocus::DefaultButton:
        return bDefault && IsVisible() ? this : nullptr;
    default:
        // The qualified call bypasses overrides; a button class whose NavigateFocus forwards here
        // would otherwise call itself without end.
        return CNerUIElementBase::NavigateFocus(nKind);
    }
}

INerUIElement* CNerUIElementBase::FindNextFocus(INerUIElement* pFrom, bool bForward, bool bArrow) {
    // A leaf has nothing inside to step to, so a step that starts here goes straight to the
    // parent.
    if (pFrom == nullptr)
        return m_pParent ? m_pParent->FindNextFocus(this, bForward, bArrow) : nullptr;
    if (pFrom == m_pParent) {
        if (!IsVisible())
            return nullptr;
        return CanTakeFocus() ? this : nullptr;
    }
    return nullptr;
}

// Returns the element that ends up with the focus, or null. An element that cannot take it passes
// the request to its ancestors when bUp is set, and otherwise looks for a target among its
// descendants.
INerUIElement* CNerUIElementBase::SetFocusEx(bool bUser, bool bUp, bool bForce) {
    if (m_bFocus && !bForce && (m_pNative == nullptr || !m_pNative->IsFocusStale()))
        return this;
    if (CanTakeFocus()) {
        CNerRefPtr<INerUIElement> keep(this);
        m_bFocus = true;
        if (m_pFocusChild != nullptr) {
            INerUIElement* pOld = m_pFocusChild;
            // The link is cleared before KillFocus, so code called back from there does not find
            // the old child still recorded.
            m_pFocusChild = nullptr;
            pOld->KillFocus(bUser);
        }
        if (m_pParent != nullptr)
            m_pParent->OnChildFocused(this, this, bUser);
        else
            NotifyHostFocus(this, bUser);
        if (bUser)
            RaiseEvent(NerUIEvent::Focus, false);
        RestyleForState();
        return this;
    }
    if (bUp)
        return m_pParent ? m_pParent->SetFocusEx(bUser, bUp, bForce) : nullptr;
    INerUIElement* pTarget = NavigateFocus(NerUIFocus::DefaultFocus);
    if (pTarget == nullptr)
        pTarget = NavigateFocus(NerUIFocus::First);
    // When the search lands on some push button, the enabled default button is preferred to it.
    if (pTarget != nullptr && pTarget->IsPushButton()) {
        if (INerUIElement* pDefault = NavigateFocus(NerUIFocus::EnabledDefaultButton))
            pTarget = pDefault;
    }
    // This element has already been refused above, so calling itself again would recurse without
    // end.
    if (pTarget == nullptr || pTarget == this)
        return nullptr;
    return pTarget->SetFocusEx(bUser, bUp, bForce);
}

// Climbs to the root, each ancestor recording the child on the path. Where the path leaves the old
// one, the old branch is blurred. Moving from A1 to A2 inside A raises no Focus event on A; it
// gets one only if the focus was neither on it nor below it.
void CNerUIElementBase::OnChildFocused(INerUIElement* pFocused, INerUIElement* pChild, bool bUser) {
    bool bEntered = false;
    if (pChild != m_pFocusChild) {
        if (m_pFocusChild != nullptr) {
            INerUIElement* pOld = m_pFocusChild;
            m_pFocusChild = nullptr;
            pOld->KillFocus(bUser);
        } else {
            bEntered = !m_bFocus;
        }
    }
    m_bFocus = false;
    SetFocusChild(pChild);
    if (m_pParent != nullptr)
        m_pParent->OnChildFocused(pFocused, this, bUser);
    else
        NotifyHostFocus(pFocused, bUser);
    if (bUser && bEntered)
        RaiseEvent(NerUIEvent::Focus, false);
}

// Clears the chain downward first, so the deepest element raises its Blur before its ancestors do.
void CNerUIElementBase::KillFocus(bool bUser) {
    if (!m_bFocus && m_pFocusChild == nullptr)
        return;
    CNerRefPtr<INerUIElement> keep(this);
    if (m_pFocusChild != nullptr) {
        INerUIElement* pChild = m_pFocusChild;
        m_pFocusChild = nullptr;
        pChild->KillFocus(bUser);
    }
    m_bFocus = false;
    if (bUser)
        RaiseEvent(NerUIEvent::Blur, false);
    RestyleForState();
}

bool CNerUIElementBase::NotifyHostFocus(INerUIElement* pElement, bool bUser) {
    if (!IsInitialized())
        return false;
    INerUIElementHost* pHost = GetHost();
    return pHost != nullptr && pHost->NotifyHostFocus(pElement, bUser);
}

// A Tab step that runs out wraps to the root's first or last element, whereas an arrow step
// returns null and leaves the focus alone. With no current focus both start from the root.
INerUIElement* NerUIMoveFocus(INerUIElement* pRoot, INerUIElement* pFocus, bool bForward, bool bTab) {
    if (pRoot == nullptr)
        return nullptr;
    INerUIElement* pTarget = nullptr;
    if (pFocus != nullptr) {
        pTarget = pFocus->FindNextFocus(nullptr, bForward, !bTab);
        if (pTarget == nullptr && !bTab)
            return nullptr;
    }
    if (pTarget == nullptr)
        pTarget = pRoot->NavigateFocus(bForward ? NerUIFocus::First : NerUIFocus::Last);
    return pTarget ? pTarget->SetFocusEx(true, false, false) : nullptr;
}

} // namespace NER
