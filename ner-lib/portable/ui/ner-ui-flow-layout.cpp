#include "portable/ui/ner-ui-flow-layout.h"

#include <algorithm>

#include "portable/collections/ner-rbtree.h"

namespace NER {

CNerUISize CNerUIFlowLayout::Measure(INerUIElement* pElement) {
    if (pElement == nullptr || !pElement->IsVisible())
        return CNerUISize();
    CNerUISize size;
    if (pElement->CalcPreferredSize(size))
        return size;
    return pElement->CalcMinSize();
}

void CNerUIFlowLayout::ComputeGrid(INerUIContainer* pContainer, CNerArray<CNerUIFlowItem>& items,
                                   int nAvailable, int& nUsedWidth, int& nUsedHeight) {
    nUsedWidth = 0;
    nUsedHeight = 0;
    const int n = pContainer->GetCount();
    if (n < 1)
        return;
    items.SetCount(static_cast<size_t>(n));
    CNerArray<int32_t> widths;
    widths.SetCount(static_cast<size_t>(n));
    CNerArray<int32_t> childWidth;
    childWidth.SetCount(static_cast<size_t>(n));
    // Width -> the set of the children of that width.
    CNerRBTree<int32_t, CNerMap<int, bool>*> byWidth;
    int32_t widest = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t w = Measure(pContainer->GetItem(i)).cx;
        childWidth[static_cast<size_t>(i)] = w;
        POSITION pos = byWidth.Lookup(w);
        CNerMap<int, bool>* pSet = pos ? byWidth.GetValueAt(pos) : nullptr;
        if (pSet == nullptr) {
            pSet = new CNerMap<int, bool>();
            byWidth.SetAt(w, pSet);
        }
        (*pSet)[i] = true;
        if (w > widest)
            widest = w;
    }
    int k = 0;
    if (nAvailable < widest) {
        k = 1;
        widths[0] = nAvailable;
    } else {
        int64_t total = -static_cast<int64_t>(m_nColumnGap);
        k = n;
        for (int i = 0; i < n; ++i) {
            total += childWidth[static_cast<size_t>(i)] + m_nColumnGap;
            if (total > nAvailable) {
                k = i;
                break;
            }
        }
    }
    if (k > m_nMaxPerLine)
        k = m_nMaxPerLine;
    if (k < 1)
        k = 1;
    if (!(nAvailable < widest)) {
        for (; k >= 1; --k) {
            int64_t total = 0;
            bool bFits = true;
            for (int c = 0; c < k; ++c) {
                int32_t colWidth = 0;
                bool bFound = false;
                for (POSITION pos = byWidth.GetTailPosition(); pos != nullptr && !bFound;) {
                    POSITION here = pos;
                    byWidth.GetPrev(pos);
                    CNerMap<int, bool>* pSet = byWidth.GetValueAt(here);
                    for (int i = c; i < n; i += k) {
                        if (pSet->Lookup(i) != nullptr) {
                            colWidth = byWidth.GetKeyAt(here);
                            bFound = true;
                            break;
                        }
                    }
                }
                widths[static_cast<size_t>(c)] = colWidth;
                if (bFound)
                    total += colWidth;
                if (nAvailable < total) {
                    bFits = false;
                    break;
                }
                total += m_nColumnGap;
            }
            if (bFits)
                break;
        }
        if (k < 1)
            k = 1;
    }
    for (POSITION pos = byWidth.GetHeadPosition(); pos != nullptr;) {
        POSITION here = pos;
        byWidth.GetNext(pos);
        delete byWidth.GetValueAt(here);
    }
    int32_t x = 0, y = 0, lineHeight = 0;
    int column = 0;
    for (int i = 0; i < n; ++i) {
        INerUIElement* pChild = pContainer->GetItem(i);
        const CNerUISize size = Measure(pChild);
        CNerUIFlowItem& item = items[static_cast<size_t>(i)];
        item.m_pElement = pChild;
        item.m_rect = CNerUIRect(x, y, x + widths[static_cast<size_t>(column)], y + size.cy);
        x += widths[static_cast<size_t>(column)] + m_nColumnGap;
        if (size.cy > lineHeight)
            lineHeight = size.cy;
        if (++column == k) {
            y += lineHeight + m_nRowGap;
            x = 0;
            lineHeight = 0;
            column = 0;
        }
    }
    nUsedHeight = items[static_cast<size_t>(n - 1)].m_rect.bottom;
    nUsedWidth = items[static_cast<size_t>((k < n ? k : n) - 1)].m_rect.right;
    CentreItems(items, nAvailable, nUsedWidth);
}

void CNerUIFlowLayout::ComputeWrap(INerUIContainer* pContainer, CNerArray<CNerUIFlowItem>& items,
                                   int nAvailable, int& nUsedWidth, int& nUsedHeight) {
    nUsedWidth = 0;
    nUsedHeight = 0;
    int32_t x = 0, y = 0, tallest = 0;
    int inLine = 0;
    const int n = pContainer->GetCount();
    items.SetCount(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        INerUIElement* pChild = pContainer->GetItem(i);
        const CNerUISize size = Measure(pChild);
        if (nAvailable < static_cast<int64_t>(x) + size.cx + m_nColumnGap || inLine >= m_nMaxPerLine) {
            y += tallest + (i != 0 ? m_nRowGap : 0);
            x = 0;
            inLine = 0;
        }
        CNerUIFlowItem& item = items[static_cast<size_t>(i)];
        item.m_pElement = pChild;
        item.m_rect = CNerUIRect(x, y, x + size.cx, y + size.cy);
        x += size.cx + m_nColumnGap;
        if (size.cy > tallest)
            tallest = size.cy;
        if (x > nUsedWidth)
            nUsedWidth = x;
        ++inLine;
    }
    CentreItems(items, nAvailable, nUsedWidth);
    if (n > 0)
        nUsedHeight = items[static_cast<size_t>(n - 1)].m_rect.bottom;
}

void CNerUIFlowLayout::CentreItems(CNerArray<CNerUIFlowItem>& items, int nAvailable, int& nUsedWidth) {
    if (!m_bCentre)
        return;
    int extra = nAvailable - nUsedWidth;
    if (extra < 1)
        extra = 0;
    for (size_t i = 0; i < items.GetCount(); ++i) {
        items[i].m_rect.left += extra / 2;
        items[i].m_rect.right += extra / 2;
    }
    nUsedWidth = nAvailable;
}

void CNerUIFlowLayout::Compute(INerUIContainer* pContainer, CNerArray<CNerUIFlowItem>& items, int nAvailable,
                               int& w, int& h) {
    if (m_pOwner != nullptr) {
        m_nColumnGap = m_pOwner->GetPropertyAs(NerUIProp::ColumnGap);
        m_nRowGap = m_pOwner->GetPropertyAs(NerUIProp::RowGap);
    }
    if (m_bGridMode)
        ComputeGrid(pContainer, items, nAvailable, w, h);
    else
        ComputeWrap(pContainer, items, nAvailable, w, h);
}

// The height of a flow depends on its width: the minimum is a lower bound, the widest and the
// tallest child; the height for a given width comes from CalcSizeFor.
CNerUISize CNerUIFlowLayout::CalcMinSize(INerUIContainer* pContainer) {
    CNerUISize least;
    for (int i = 0; i < pContainer->GetCount(); ++i) {
        const CNerUISize s = Measure(pContainer->GetItem(i));
        least.cx = std::max(least.cx, s.cx);
        least.cy = std::max(least.cy, s.cy);
    }
    return least;
}

bool CNerUIFlowLayout::CalcPreferredSize(INerUIContainer* pContainer, CNerUISize& size) {
    CNerArray<CNerUIFlowItem> items;
    int w = 0, h = 0;
    Compute(pContainer, items, 0x3FFFFFFF, w, h);
    if (m_bCentre) {
        w = 0;
        for (size_t i = 0; i < items.GetCount(); ++i)
            w = std::max(w, items[i].m_rect.right - items[0].m_rect.left);
    }
    size = CNerUISize(w, h);
    return true;
}

CNerUISize CNerUIFlowLayout::CalcSizeFor(INerUIContainer* pContainer, const CNerUISize& available) {
    CNerArray<CNerUIFlowItem> items;
    int w = 0, h = 0;
    Compute(pContainer, items, available.cx, w, h);
    return CNerUISize(w, h);
}

void CNerUIFlowLayout::Arrange(INerUIContainer* pContainer, const CNerUIRect& rect, bool bApply, bool) {
    CNerArray<CNerUIFlowItem> items;
    int w = 0, h = 0;
    Compute(pContainer, items, rect.Width(), w, h);
    for (size_t i = 0; i < items.GetCount(); ++i) {
        if (items[i].m_pElement == nullptr)
            continue;
        CNerUIRect rc = items[i].m_rect;
        rc.Offset(rect.left, rect.top);
        items[i].m_pElement->SetRect(rc, bApply && items[i].m_pElement->IsVisible());
    }
}

CNerUIFlowPane::CNerUIFlowPane(bool bGridMode, bool bCentre, int nMaxPerLine) {
    m_pFlow = new CNerUIFlowLayout(this);
    m_pFlow->m_bGridMode = bGridMode;
    m_pFlow->m_bCentre = bCentre;
    m_pFlow->m_nMaxPerLine = nMaxPerLine;
    m_pLayout.Attach(m_pFlow);
}

} // namespace NER
