#include "portable/ui/ner-ui-groups.h"

namespace NER {

void CNerUIElementGroups::Add(int nGroup, INerUIElement* pElement) {
    if (pElement != nullptr)
        m_entries.push_back(CEntry{nGroup, pElement});
}

void CNerUIElementGroups::SetVisible(int nGroup, bool bVisible) {
    for (CEntry& e : m_entries) {
        if (e.m_nGroup == nGroup)
            e.m_pElement->SetVisible(bVisible);
    }
}

void CNerUIElementGroups::SetEnabled(int nGroup, bool bEnabled) {
    for (CEntry& e : m_entries) {
        if (e.m_nGroup == nGroup)
            e.m_pElement->SetEnabled(bEnabled);
    }
}

int CNerUIElementGroups::GetCount(int nGroup) const {
    int n = 0;
    for (const CEntry& e : m_entries)
        n += e.m_nGroup == nGroup ? 1 : 0;
    return n;
}

void CNerUIRadioButtonBase::SetChecked(bool bChecked) {
    if (m_bChecked == bChecked)
        return;
    m_bChecked = bChecked;
    Refresh(NerUIRefresh::Repaint);
}

CNerUIVariant CNerUIRadioButtonBase::GetDefaultProperty(int id) {
    if (id == NerUIProp::Focusable)
        return CNerUIVariant(true);
    return CNerUIElementBase::GetDefaultProperty(id);
}

INerUIElement* CNerUIRadioButtonBase::NavigateFocus(int nKind) {
    if (nKind == NerUIFocus::First || nKind == NerUIFocus::Last)
        return CanTakeFocus() && (m_pGroup == nullptr || m_bChecked) ? this : nullptr;
    return CNerUIElementBase::NavigateFocus(nKind);
}

INerUIElement* CNerUIRadioButtonBase::FindNextFocus(INerUIElement* pFrom, bool bForward, bool bArrow) {
    if (pFrom != nullptr && pFrom == m_pParent) {
        if (!IsVisible() || !CanTakeFocus())
            return nullptr;
        return (!bArrow && m_pGroup == nullptr) || m_bChecked ? this : nullptr;
    }
    if (pFrom != nullptr)
        return nullptr;
    if (bArrow && m_pGroup != nullptr) {
        if (!m_pGroup->Move(this, bForward))
            return nullptr;
        CNerUIRadioButtonBase* pNext = m_pGroup->GetCurrent();
        if (pNext != nullptr && pNext != this && pNext->CanTakeFocus())
            return pNext;
    }
    return m_pParent ? m_pParent->FindNextFocus(this, bForward, bArrow) : nullptr;
}

CNerUIRadioGroup::~CNerUIRadioGroup() {
    for (auto& p : m_buttons)
        p->m_pGroup = nullptr;
}

bool CNerUIRadioGroup::Add(CNerUIRadioButtonBase* pButton) {
    if (pButton == nullptr || (pButton->m_pGroup != nullptr && pButton->m_pGroup != this) ||
        IndexOf(pButton) >= 0)
        return false;
    pButton->m_pGroup = this;
    m_buttons.emplace_back(pButton);
    if (pButton->m_bChecked)
        SetCurrent(pButton);
    return true;
}

void CNerUIRadioGroup::SetCurrent(CNerUIRadioButtonBase* pButton) {
    if (pButton != nullptr && IndexOf(pButton) < 0)
        return;
    m_pCurrent = pButton;
    for (auto& p : m_buttons)
        p->SetChecked(p == pButton);
}

int CNerUIRadioGroup::IndexOf(const CNerUIRadioButtonBase* pButton) const {
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i] == pButton)
            return static_cast<int>(i);
    }
    return -1;
}

CNerUIRadioButtonBase* CNerUIRadioGroup::GetButton(int nIndex) const {
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_buttons.size())
        return nullptr;
    return m_buttons[static_cast<size_t>(nIndex)];
}

bool CNerUIRadioGroup::Move(CNerUIRadioButtonBase* pButton, bool bForward) {
    const int at = IndexOf(pButton);
    if (at < 0)
        return false;
    CNerUIRadioButtonBase* pNext = GetButton(at + (bForward ? 1 : -1));
    if (pNext == nullptr)
        return false;
    SetCurrent(pNext);
    return true;
}

} // namespace NER
