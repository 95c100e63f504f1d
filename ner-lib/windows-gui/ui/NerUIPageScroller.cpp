// The scrolling part of a dialog's page.
#include "windows-gui/ui/NerUIPageScroller.h"

#include <algorithm>
#include <climits>

namespace NER {

CNerUIPageScroller::CNerUIPageScroller(INerUIElement* pContent) : CNerUIScrollablePaneWindow(pContent) {
    SetProperty(NerUIProp::VScroll, true);
    SetProperty(NerUIProp::HScroll, false);
    // Below the content's height the pane scrolls instead of asking for more.
    SetProperty(NerUIProp::MinHeight, 0);
}

CNerUIPageScroller::~CNerUIPageScroller() = default;

bool CNerUIPageScroller::GetCachedSize(CNerUISize& size) {
    if (m_pElement == nullptr)
        return CNerUIScrollablePaneWindow::GetCachedSize(size);
    // The content's height for the width, not squeezed into the height proposed: a window
    // that may grow grows by that much, and a table that cannot give it gives this row less.
    // Asked with no limit, rows that fill keep what their content needs there, no more.
    CNerUISize content(size.cx, kNerUIUnbounded);
    if (!m_pElement->GetCachedSize(content) || NerUIIsUnbounded(content.cy))
        return CNerUIScrollablePaneWindow::GetCachedSize(size);
    const CNerUISize minSize = CalcMinSize();
    size = CNerUISize(std::max(content.cx, minSize.cx), std::max(content.cy, minSize.cy));
    return true;
}

void CNerUIPageScroller::LayoutClient(const RECT& rc) {
    CNerUIScrollablePaneWindow::LayoutClient(rc);
    const int height = m_sizeAll.cy;
    if (height == m_nLaidOutHeight)
        return;
    const bool first = m_nLaidOutHeight < 0;
    m_nLaidOutHeight = height;
    if (!first || height > m_sizeClient.cy)
        Refresh(NerUIRefresh::Sizes);
}

void CNerUIPageScroller::OnChildFocused(INerUIElement* pFocused, INerUIElement* pChild, bool bUser) {
    // A control reached by the keyboard below (or above) the fold, or cut by it, comes wholly
    // into view, its top first when it is higher than the pane.
    if (m_bElementInitialized && pFocused != nullptr && m_hWnd != nullptr && pFocused != m_pElement.p) {
        const CNerUIRect r = pFocused->GetRect();
        if (!r.IsEmpty() && (r.top < 0 || r.bottom > m_sizeClient.cy)) {
            RECT want{r.left, r.top, r.right, r.top + std::min<int>(r.Height(), m_sizeClient.cy)};
            EnsureVisible(want);
        }
    }
    CNerUIScrollablePaneWindow::OnChildFocused(pFocused, pChild, bUser);
}

} // namespace NER
