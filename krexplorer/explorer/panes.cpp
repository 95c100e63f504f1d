#include "krexplorer/explorer/panes.h"

namespace NER {

bool CKrPaneContainer::IsActive() const {
    if (m_hWnd == nullptr)
        return false;
    HWND focus = ::GetFocus();
    return focus != nullptr && (focus == m_hWnd || ::IsChild(m_hWnd, focus));
}

bool CKrPaneContainer::UpdateActive() {
    const bool active = IsActive();
    if (active == m_bShownActive)
        return false;
    m_bShownActive = active;
    if (m_hWnd != nullptr)
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    if (m_tb.m_hWnd != nullptr)
        ::InvalidateRect(m_tb.m_hWnd, nullptr, TRUE);
    return true;
}

void CKrPaneContainer::DrawPaneTitle(HDC hdc) {
    const bool active = IsActive();
    m_bShownActive = active;
    RECT r{};
    GetCaptionRect(&r);
    if (!(m_dwExtendedStyle & WTL::PANECNT_NOBORDER)) {
        UINT flags = BF_LEFT | BF_TOP | BF_ADJUST | (IsVertical() ? BF_BOTTOM : BF_RIGHT);
        if (m_dwExtendedStyle & WTL::PANECNT_FLATBORDER)
            flags |= BF_FLAT;
        ::DrawEdge(hdc, &r, EDGE_ETCHED, flags);
    }
    ::FillRect(hdc, &r, ::GetSysColorBrush(CaptionColorIndex(active)));
    if (IsVertical())
        return;
    ::SetTextColor(hdc, ::GetSysColor(active ? kKrPaneActiveTextColor : COLOR_WINDOWTEXT));
    ::SetBkMode(hdc, TRANSPARENT);
    HGDIOBJ old = ::SelectObject(hdc, m_hFont != nullptr ? reinterpret_cast<HGDIOBJ>(m_hFont)
                                                         : ::GetStockObject(SYSTEM_FONT));
    r.left += m_cxyTextOffset;
    r.right -= m_cxyTextOffset + (m_tb.m_hWnd != nullptr ? m_cxToolBar : 0);
    ::DrawTextW(hdc, m_szTitle, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    ::SelectObject(hdc, old);
}

LRESULT CKrPaneContainer::OnCloseButtonDraw(NMCUSTOMDRAW* cd) {
    // The button's ground follows the caption's, before the layer draws the cross over it.
    if (cd->dwDrawStage == CDDS_ITEMPREPAINT)
        ::FillRect(cd->hdc, &cd->rc, ::GetSysColorBrush(CaptionColorIndex(IsActive())));
    return Base::OnCloseButtonDraw(cd);
}

void CKrSplitterWindow::GripCentres(const RECT& bar, POINT (&centres)[3]) {
    const int cx = bar.left + (bar.right - bar.left) / 2;
    const int cy = bar.top + (bar.bottom - bar.top) / 2;
    centres[0] = POINT{cx, cy - 7};
    centres[1] = POINT{cx, cy};
    centres[2] = POINT{cx, cy + 7};
}

void CKrSplitterWindow::DrawSplitterBar(HDC hdc) {
    RECT bar{};
    if (m_nSinglePane != WTL::SPLIT_PANE_NONE || m_xySplitterPos == -1 || !GetSplitterBarRect(&bar))
        return;
    ::FillRect(hdc, &bar, ::GetSysColorBrush(COLOR_BTNFACE));
    HPEN pen = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_GRAYTEXT));
    HBRUSH brush = ::CreateSolidBrush(::GetSysColor(COLOR_BACKGROUND));
    HGDIOBJ oldPen = ::SelectObject(hdc, reinterpret_cast<HGDIOBJ>(pen));
    HGDIOBJ oldBrush = ::SelectObject(hdc, reinterpret_cast<HGDIOBJ>(brush));
    POINT dots[3];
    GripCentres(bar, dots);
    for (const POINT& p : dots)
        ::Ellipse(hdc, p.x - 2, p.y - 2, p.x + 2, p.y + 2);
    if (m_cxyBarEdge > 0)
        ::DrawEdge(hdc, &bar, EDGE_RAISED, BF_LEFT | BF_RIGHT);
    ::SelectObject(hdc, oldPen);
    ::SelectObject(hdc, oldBrush);
    ::DeleteObject(reinterpret_cast<HGDIOBJ>(pen));
    ::DeleteObject(reinterpret_cast<HGDIOBJ>(brush));
}

} // namespace NER
