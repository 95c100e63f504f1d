// The side's disk bar: used space, then the space the pending sync needs, in the volume's frame.
#include "korvelan/main-window/side-panes.h"

#include "portable/ui-dump/ner-ui-dump.h"

namespace NER {

namespace {

// The pixels of a part of the total within a width: never negative, a part above zero at
// least one pixel, and never more than the width (a figure far above the total must not
// overflow the conversion).
int PartWidth(int nWidth, int64_t nPart, int64_t nTotal) {
    float f = static_cast<float>(nWidth) * (static_cast<float>(nPart) / static_cast<float>(nTotal));
    if (!(f > 0.0f))
        return 0;
    if (f < 1.0f)
        f = 1.0f;
    if (f > static_cast<float>(nWidth))
        return nWidth;
    return static_cast<int>(f);
}

void Fill(HDC hdc, const RECT& rc, COLORREF colour) {
    if (rc.right <= rc.left || rc.bottom <= rc.top)
        return;
    ::FillRect(hdc, &rc, NerUIFontCache().GetSolidBrush(colour));
}

} // namespace

CDiskSpaceBar::CDiskSpaceBar() : CNerUIElementNativeBase(this, nullptr) {
    SetNativeInterface(this);
}

CDiskSpaceBar::~CDiskSpaceBar() {
    SetNativeInterface(nullptr);
}

void CDiskSpaceBar::SetValues(int64_t nTotal, int64_t nFree, int64_t nRequired) {
    m_nTotal = nTotal;
    int64_t used = 0;
    if (__builtin_sub_overflow(nTotal, nFree, &used) || used < 1)
        used = 0;
    m_nUsed = used;
    m_nRequired = nRequired;
    if (IsNativelyInitialized())
        InvalidateOwnArea();
    Refresh(NerUIRefresh::Repaint | NerUIRefresh::Force);
}

CStringW CDiskSpaceBar::GetAccessibleText() {
    CStringW s;
    s.Format(u"Total: %lld, Used: %lld, Required: %lld", static_cast<long long>(m_nTotal),
             static_cast<long long>(m_nUsed), static_cast<long long>(m_nRequired));
    return s;
}

bool CDiskSpaceBar::CreateNativeWindow(HWND hWndHost) {
    // Every part's width follows the element's width.
    m_bHRedraw = true;
    m_bVRedraw = true;
    return CNerUIElementNativeBase::CreateNativeWindow(hWndHost);
}

void CDiskSpaceBar::DrawBar(HDC hdc, const RECT& rcArea) {
    if (m_nTotal <= 0)
        return;
    Fill(hdc, rcArea, m_crFrame);
    RECT inner{rcArea.left + 1, rcArea.top + 1, rcArea.right - 1, rcArea.bottom - 1};
    Fill(hdc, inner, m_crEmpty);
    const int width = inner.right - inner.left;
    if (width <= 0)
        return;
    const int usedWidth = PartWidth(width, m_nUsed, m_nTotal);
    RECT used{inner.left, inner.top, inner.left + usedWidth, inner.bottom};
    Fill(hdc, used, m_crUsed);
    RECT required{used.right, inner.top, used.right + PartWidth(width, m_nRequired, m_nTotal), inner.bottom};
    if (required.right > inner.right)
        required.right = inner.right;
    // Free is what the volume has beyond the used part; compared, not subtracted, so that no
    // figure a view reports can overflow.
    const int64_t free = m_nTotal - m_nUsed;
    Fill(hdc, required, m_nRequired <= free ? m_crRequired : m_crOverflow);
}

bool CDiskSpaceBar::DrawContent(CNerUIPaintContext& ctx) {
    if (ctx.pass != CNerUIPaintContext::PassOverlay)
        return false;
    const CNerUIRect area = GetContentRect();
    DrawBar(ctx.dc, RECT{area.left, area.top, area.right, area.bottom});
    return true;
}

CStringW CDiskSpaceBar::DumpHtmlLevels(const CStringW& sBaseLevel) {
    CStringW s = NerUIHtmlLevelStart(u"LightCyan", u"CDiskSpaceBar", DumpHtmlNative(sBaseLevel));
    s += NerUIHtmlRow(u"Bar", GetAccessibleText());
    return s + u"</table>";
}

} // namespace NER
