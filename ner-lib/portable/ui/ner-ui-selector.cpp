#include "portable/ui/ner-ui-selector.h"

namespace NER {

namespace {
INerUIElement* ShownChild(INerUIContainer* pContainer) {
    for (int i = 0; i < pContainer->GetCount(); ++i) {
        INerUIElement* p = pContainer->GetItem(i);
        if (p != nullptr && p->IsVisible())
            return p;
    }
    return nullptr;
}
} // namespace

CNerUISize CNerUISelectorLayout::CalcMinSize(INerUIContainer* pContainer) {
    INerUIElement* p = ShownChild(pContainer);
    return p ? p->CalcMinSize() : CNerUISize();
}

bool CNerUISelectorLayout::CalcPreferredSize(INerUIContainer* pContainer, CNerUISize& size) {
    INerUIElement* p = ShownChild(pContainer);
    size = CNerUISize();
    if (p != nullptr && !p->CalcPreferredSize(size))
        size = p->CalcMinSize();
    return true;
}

CNerUISize CNerUISelectorLayout::CalcSizeFor(INerUIContainer* pContainer, const CNerUISize& available) {
    INerUIElement* p = ShownChild(pContainer);
    CNerUISize size = available;
    if (p == nullptr || !p->GetCachedSize(size))
        return CNerUISize();
    return size;
}

void CNerUISelectorLayout::Arrange(INerUIContainer* pContainer, const CNerUIRect& rect, bool bApply, bool) {
    for (int i = 0; i < pContainer->GetCount(); ++i) {
        INerUIElement* p = pContainer->GetItem(i);
        if (p == nullptr)
            continue;
        if (p->IsVisible())
            p->SetRect(rect, bApply);
        else
            p->SetRect(p->GetRect(), false);
    }
}

CNerUISelectorPane::CNerUISelectorPane() : CNerUIPane(new CNerUISelectorLayout()) {}

int CNerUISelectorPane::AddPage(INerUIElement* pPage, const CStringW& sKey, const CNerUITextID& title) {
    if (pPage == nullptr)
        return -1;
    // Held for the call, so that a refused page made for it is released.
    CNerRefPtr<INerUIElement> hold(pPage);
    for (const CPage& page : m_pages) {
        if (page.m_sKey == sKey)
            return -1;
    }
    pPage->SetVisible(false);
    const int at = Add(pPage);
    if (at < 0)
        return -1;
    m_pages.insert(m_pages.begin() + at, CPage{sKey, title});
    // Only the first page shows by itself: after the shown page was removed the owner chooses.
    if (m_pages.size() == 1)
        SelectIndex(at);
    return at;
}

bool CNerUISelectorPane::SelectIndex(int nIndex) {
    INerUIElement* pNew = GetItem(nIndex);
    if (pNew == nullptr)
        return false;
    if (nIndex == m_nCurrent)
        return true;
    if (INerUIElement* pOld = GetItem(m_nCurrent))
        pOld->SetVisible(false);
    m_nCurrent = nIndex;
    pNew->SetVisible(true);
    Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes | NerUIRefresh::Force);
    RaiseEvent(NerUIEvent::Change, false);
    return true;
}

bool CNerUISelectorPane::SelectKey(const CStringW& sKey) {
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i].m_sKey == sKey)
            return SelectIndex(static_cast<int>(i));
    }
    return false;
}

INerUIElement* CNerUISelectorPane::FindKey(const CStringW& sKey) {
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i].m_sKey == sKey)
            return GetItem(static_cast<int>(i));
    }
    return nullptr;
}

bool CNerUISelectorPane::RemovePage(int nIndex) {
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_pages.size())
        return false;
    // Held until the selection is settled: the container's reference may be the last one.
    CNerRefPtr<INerUIElement> pPage(GetItem(nIndex));
    m_pages.erase(m_pages.begin() + nIndex);
    const bool bWasCurrent = nIndex == m_nCurrent;
    if (bWasCurrent)
        m_nCurrent = -1;
    else if (nIndex < m_nCurrent)
        --m_nCurrent;
    Remove(pPage);
    if (bWasCurrent)
        RaiseEvent(NerUIEvent::Change, false);
    return true;
}

bool CNerUISelectorPane::RemoveKey(const CStringW& sKey) {
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i].m_sKey == sKey)
            return RemovePage(static_cast<int>(i));
    }
    return false;
}

void CNerUISelectorPane::RemoveAllPages() {
    const bool bWasShown = m_nCurrent >= 0;
    m_pages.clear();
    m_nCurrent = -1;
    RemoveAll();
    if (bWasShown)
        RaiseEvent(NerUIEvent::Change, false);
}

CStringW CNerUISelectorPane::GetCurrentKey() const {
    if (m_nCurrent < 0 || static_cast<size_t>(m_nCurrent) >= m_pages.size())
        return CStringW();
    return m_pages[static_cast<size_t>(m_nCurrent)].m_sKey;
}

CStringW CNerUISelectorPane::GetTitle(int nIndex) {
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_pages.size())
        return CStringW();
    return m_pages[static_cast<size_t>(nIndex)].m_title.GetText();
}

void CNerUIPaneSelector::Map(int nIndex, INerUIElement* pPane) {
    if (pPane != nullptr)
        m_entries.push_back(CEntry{nIndex, pPane});
}

void CNerUIPaneSelector::Show(int nIndex) {
    m_nShown = nIndex;
    for (CEntry& e : m_entries)
        e.m_pPane->SetVisible(e.m_nIndex == nIndex);
    for (CEntry& e : m_entries)
        e.m_pPane->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes | NerUIRefresh::Force);
}

} // namespace NER
