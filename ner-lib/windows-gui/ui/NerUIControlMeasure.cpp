// The three measures of control elements (the smallest size, the wanted size, the size taken
// for an offered size), the minimum from character counts, and the allowances that edit and
// combo controls add around their text.
#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

// What padding, insets and enlargement add to a content size.
CNerUISize BoxExtra(CNerUIElementBase* e) {
    // The enlargements count twice, once for each of two opposite sides: paddings of 4 and 4,
    // insets of 1 and 1 and an EnlargeWidthBy of 3 add 4 + 4 + 1 + 1 + 6 = 16 to the width.
    return CNerUISize(e->GetPropertyAs(NerUIProp::PaddingLeft) + e->GetPropertyAs(NerUIProp::PaddingRight) +
                          e->GetPropertyAs(NerUIProp::InsetLeft) + e->GetPropertyAs(NerUIProp::InsetRight) +
                          2 * e->GetPropertyAs(NerUIProp::EnlargeWidthBy),
                      e->GetPropertyAs(NerUIProp::PaddingTop) + e->GetPropertyAs(NerUIProp::PaddingBottom) +
                          e->GetPropertyAs(NerUIProp::InsetTop) + e->GetPropertyAs(NerUIProp::InsetBottom) +
                          2 * e->GetPropertyAs(NerUIProp::EnlargeHeightBy));
}

void RaiseToMinimum(CNerUIElementBase* e, CNerUISize& size) {
    const int32_t w = e->GetPropertyAs(NerUIProp::MinWidth);
    const int32_t h = e->GetPropertyAs(NerUIProp::MinHeight);
    if (size.cx < w)
        size.cx = w;
    if (size.cy < h)
        size.cy = h;
}

// A preferred value of 0 or less sets no cap. MeasureForWidth runs this after RaiseToMinimum, so
// the preferred value wins a conflict: a minimum of 80 with a preferred width of 60 ends at 60.
void CapAtPreferred(CNerUIElementBase* e, CNerUISize& size) {
    const int32_t w = e->GetPropertyAs(NerUIProp::PreferredWidth);
    const int32_t h = e->GetPropertyAs(NerUIProp::PreferredHeight);
    if (w > 0 && w < size.cx)
        size.cx = w;
    if (h > 0 && h < size.cy)
        size.cy = h;
}

// The average character width of a control's font, as edit controls count it.
int AverageCharWidth(HWND hWnd) {
    HDC hdc = ::GetDC(hWnd);
    TEXTMETRICW tm{};
    // The system font goes in first because a control that was given no font answers WM_GETFONT
    // with null. The object returned here is the device context's earlier font, which has to go
    // back before the release.
    HGDIOBJ old = ::SelectObject(hdc, ::GetStockObject(SYSTEM_FONT));
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(hWnd, WM_GETFONT, 0, 0));
    if (font != nullptr)
        ::SelectObject(hdc, reinterpret_cast<HGDIOBJ>(font));
    ::GetTextMetricsW(hdc, &tm);
    int width = tm.tmAveCharWidth;
    // TMPF_FIXED_PITCH works against its name: Windows sets it for variable-pitch fonts. This
    // branch therefore takes the fixed-pitch ones and holds their width to 8.
    if (!(tm.tmPitchAndFamily & TMPF_FIXED_PITCH)) {
        if (width > 8)
            width = 8;
    } else {
        LOGFONTW lf{};
        if (font == nullptr || ::GetObjectW(reinterpret_cast<HGDIOBJ>(font), sizeof lf, &lf) != sizeof lf ||
            lf.lfWidth == 0) {
            SIZE cx{};
            ::GetTextExtentPoint32W(hdc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &cx);
            // The string has 52 letters, so dividing by 26 gives twice the average, and adding 1
            // before halving rounds it: an extent of 338 gives 13, then 14 / 2 = 7.
            width = (cx.cx / 26 + 1) / 2;
        }
    }
    ::SelectObject(hdc, old);
    ::ReleaseDC(hWnd, hdc);
    return width;
}

} // namespace

void AddEditAllowance(HWND hWnd, DWORD style, DWORD exStyle, SIZE& size) {
    if (hWnd == nullptr) {
        AddFixedAllowance(style, size);
        return;
    }
    const LRESULT margins = ::SendMessageW(hWnd, EM_GETMARGINS, 0, 0);
    int cx = LOWORD(margins) + AverageCharWidth(hWnd) + HIWORD(margins);
    HDC hdc = ::GetDC(hWnd);
    TEXTMETRICW system{}, own{};
    HGDIOBJ old = ::SelectObject(hdc, ::GetStockObject(SYSTEM_FONT));
    ::GetTextMetricsW(hdc, &system);
    if (HFONT font = reinterpret_cast<HFONT>(::SendMessageW(hWnd, WM_GETFONT, 0, 0)))
        ::SelectObject(hdc, reinterpret_cast<HGDIOBJ>(font));
    ::GetTextMetricsW(hdc, &own);
    ::SelectObject(hdc, old);
    ::ReleaseDC(hWnd, hdc);
    // Half of the lower of the two line heights: 16 for the control's font and 20 for the system
    // font add 8.
    int cy = (own.tmHeight < system.tmHeight ? own.tmHeight : system.tmHeight) / 2;
    // An edit with neither kind of border gives back an edge on both sides: with margins of 0, a
    // character width of 6 and an edge of 2, cx becomes 6 - 4 = 2.
    if (!(style & WS_BORDER) && !(exStyle & WS_EX_CLIENTEDGE)) {
        cx -= 2 * ::GetSystemMetrics(SM_CXEDGE);
        cy -= 2 * ::GetSystemMetrics(SM_CYEDGE);
    }
    size.cx += cx;
    size.cy += cy;
    if (style & (WS_HSCROLL | WS_VSCROLL)) {
        NONCLIENTMETRICSW m{};
        m.cbSize = sizeof m;
        NerSystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0,
                                      static_cast<UINT>(NerDpiInfo(hWnd).GetDpiY()));
        if (style & WS_HSCROLL)
            size.cy += m.iScrollHeight;
        if (style & WS_VSCROLL)
            size.cx += m.iScrollWidth;
    }
}

void AddComboAllowance(HWND hWnd, DWORD style, SIZE& size) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (hWnd == nullptr || !::GetComboBoxInfo(hWnd, &info)) {
        AddFrameAllowance(style, size);
        return;
    }
    RECT rc;
    ::GetWindowRect(hWnd, &rc);
    // CreateNativeWindow makes controls 0 by 0, a size at which the item and button rectangles are
    // of no use. An empty side gets a provisional length, 50 wide or 10 high, and the rectangles
    // are read again.
    if (rc.right - rc.left <= 0 || rc.bottom - rc.top <= 0) {
        const int w = rc.right - rc.left <= 0 ? 50 : rc.right - rc.left;
        const int h = rc.bottom - rc.top <= 0 ? 10 : rc.bottom - rc.top;
        ::SetWindowPos(hWnd, nullptr, 0, 0, w, h, 0x41E);
        ::GetWindowRect(hWnd, &rc);
        ::GetComboBoxInfo(hWnd, &info);
    }
    const int itemW = info.rcItem.right - info.rcItem.left;
    const int itemH = info.rcItem.bottom - info.rcItem.top;
    if (itemW <= 0 || itemH <= 0) {
        AddFrameAllowance(style, size);
        size.cx += info.rcButton.right - info.rcButton.left;
    } else {
        // Window width less item width is all that surrounds the text, the drop-down button
        // included: a window of 120 with an item of 98 adds 22.
        size.cx += (rc.right - rc.left) - itemW;
    }
    size.cy += (rc.bottom - rc.top) - itemH;
    // An editable combo box has an edit window inside it whose margins count too. Style bits of 0
    // make AddEditAllowance treat that field as borderless and without scroll bars.
    if (info.hwndItem != nullptr && info.hwndItem != hWnd)
        AddEditAllowance(info.hwndItem, 0, 0, size);
    else
        AddStaticAllowance(hWnd, size);
}

// ---- the control families' measures ----

SIZE CNerUIControlNative::ComputeFixedPart() {
    SIZE s{0, 0};
    CNerUIElementBase* e = GetNativeElement();
    if (m_sClass.CompareNoCase(u"Button") == 0)
        AddButtonPadding(m_dwStyle, m_sText.IsEmpty(), e, s);
    else if (m_sClass.CompareNoCase(u"Edit") == 0)
        AddEditAllowance(m_hElementWindow, m_dwStyle, m_dwExStyle, s);
    else if (m_sClass.CompareNoCase(u"Static") == 0)
        AddStaticAllowance(m_hElementWindow, s);
    else if (m_sClass.CompareNoCase(u"ComboBox") == 0)
        AddComboAllowance(m_hElementWindow, m_dwStyle, s);
    else
        AddFrameAllowance(m_dwStyle, s);
    return s;
}

SIZE CNerUIControlNative::MeasureRawText() {
    return CalcTextExtent(GetFont(), m_sText, GetNativeElement()->GetBoolProperty(NerUIProp::Multiline));
}

SIZE CNerUIControlNative::MeasureTextExtent() {
    // Before the control exists its styles are still to be computed for the measure.
    if (m_hElementWindow == nullptr && !m_bAdopted)
        ApplyControlStyle();
    SIZE s = MeasureRawText();
    const SIZE fixed = m_hElementWindow != nullptr ? m_fixedPart : ComputeFixedPart();
    s.cx += fixed.cx;
    s.cy += fixed.cy;
    return s;
}

SIZE CNerUIControlNative::GetCharCell() {
    return CalcTextExtent(GetFont(), CStringW(u"W"), false);
}

CNerUISize CNerUIControlNative::MeasureMin() {
    CNerUIElementBase* e = GetNativeElement();
    // The character counts work through the MinWidth and MinHeight properties, not through the
    // size returned here.
    ApplyMinimumFromChars();
    const SIZE ext = MeasureTextExtent();
    const bool canShrink =
        e->GetBoolProperty(NerUIProp::WordWrap) || e->GetBoolProperty(NerUIProp::EndEllipsis) ||
        e->GetBoolProperty(NerUIProp::PathEllipsis) || e->GetBoolProperty(NerUIProp::WordEllipsis);
    if (!canShrink)
        return CNerUISize(ext.cx, ext.cy);
    // Text that can wrap or be shortened with an ellipsis asks for no width of its own; its height
    // still counts.
    return CNerUISize(0, ext.cy);
}

bool CNerUIControlNative::MeasurePreferred(CNerUISize& size) {
    CNerUIElementBase* e = GetNativeElement();
    const SIZE ext = MeasureTextExtent();
    size = CNerUISize(ext.cx, ext.cy);
    const int32_t wChars = e->GetProperty(NerUIProp::PrefWidthChars).GetInt();
    const int32_t hChars = e->GetProperty(NerUIProp::PrefHeightChars).GetInt();
    if (wChars > 0 || hChars > 0) {
        // The counted characters inside the control's own frame; the model adds padding and
        // insets around the content.
        const SIZE cell = GetCharCell();
        const SIZE fixed = m_hElementWindow != nullptr ? m_fixedPart : ComputeFixedPart();
        // The counts can only lower the measured size: with 20 characters, a cell of 9 and a fixed
        // part of 6 the limit is 186, so text of 300 is cut to 186 while text of 120 stays at 120.
        if (wChars > 0 && wChars * cell.cx + fixed.cx < size.cx)
            size.cx = wChars * cell.cx + fixed.cx;
        if (hChars > 0 && hChars * cell.cy + fixed.cy < size.cy)
            size.cy = hChars * cell.cy + fixed.cy;
    }
    return true;
}

bool CNerUIControlNative::MeasureForWidth(CNerUISize& size) {
    CNerUIElementBase* e = GetNativeElement();
    CNerUISize answer;
    if (!e->CalcPreferredSize(answer))
        answer = e->CalcMinSize();
    CNerUISize offered = size;
    RaiseToMinimum(e, offered);
    const bool charWrap = e->GetBoolProperty(NerUIProp::CharWrap);
    // The height is worked out for the offered width only when the text wraps and is offered less
    // than it wants, or has no preferred width. Otherwise the answer is the usual size, whatever
    // was offered.
    if ((e->GetBoolProperty(NerUIProp::WordWrap) || charWrap) &&
        (offered.cx < answer.cx || e->GetBoolProperty(NerUIProp::NoPreferredWidth))) {
        const CNerUISize extra = BoxExtra(e);
        const SIZE fixed = m_hElementWindow != nullptr ? m_fixedPart : ComputeFixedPart();
        // The text gets what the surroundings leave: 200 offered, less 16 for the box and 10 for
        // the fixed part, is 174. An offer smaller than the surroundings would come out negative
        // and is held at 1.
        int textWidth = offered.cx - extra.cx - fixed.cx;
        if (textWidth < 1)
            textWidth = 1;
        int h = GetTextHeightForWidth(GetFont(), m_sText, SIZE{textWidth, 0}, charWrap);
        if (h < 0)
            h = 0;
        answer = CNerUISize(offered.cx, h + fixed.cy + extra.cy);
    }
    RaiseToMinimum(e, answer);
    CapAtPreferred(e, answer);
    size = answer;
    return true;
}

void CNerUIControlNative::ApplyMinimumFromChars() {
    CNerUIElementBase* e = GetNativeElement();
    const int32_t wChars = e->GetProperty(NerUIProp::MinWidthChars).GetInt();
    const int32_t hChars = e->GetProperty(NerUIProp::MinHeightChars).GetInt();
    if (wChars < 1 && hChars < 1)
        return;
    const SIZE cell = GetCharCell();
    const SIZE fixed = m_hElementWindow != nullptr ? m_fixedPart : ComputeFixedPart();
    const CNerUISize extra = BoxExtra(e);
    const CNerUIVariant scaleValue = e->GetProperty(NerUIProp::Scale);
    // A scale of 256 leaves sizes as they are, and a missing, non-integer or non-positive value
    // counts as that.
    const int scale =
        scaleValue.GetType() == CNerUIVariant::enInt && scaleValue.GetInt() > 0 ? scaleValue.GetInt() : 256;
    auto raise = [&](int id, int count, int cellSize, int fixedSize, int extraSize) {
        if (count < 1)
            return;
        const int wanted = count * cellSize + fixedSize + extraSize;
        // The property is raised, never lowered. The scale is taken out before storing: 120 wanted
        // at a scale of 512 is stored as 120 * 256 / 512 = 60, and a fraction is dropped.
        if (e->GetPropertyAs(id) < wanted)
            e->SetRawProperty(id, CNerUIVariant(static_cast<int32_t>(wanted * 256 / scale)));
    };
    raise(NerUIProp::MinWidth, wChars, cell.cx, fixed.cx, extra.cx);
    raise(NerUIProp::MinHeight, hChars, cell.cy, fixed.cy, extra.cy);
}

CNerUISize CNerUIEdit::MeasureMin() {
    ApplyMinimumFromChars();
    // Measuring has to come before the style test: without a window MeasureTextExtent runs
    // ApplyControlStyle, which updates the m_dwStyle that is tested next.
    const SIZE ext = MeasureTextExtent();
    if (GetBoolProperty(NerUIProp::Multiline) || !(m_dwStyle & ES_AUTOHSCROLL))
        return CNerUIControlNative::MeasureMin();
    const SIZE fixed = m_hElementWindow != nullptr ? m_fixedPart : ComputeFixedPart();
    return CNerUISize(fixed.cx, ext.cy);
}

// Combo boxes measure their items, not their text.
SIZE CNerUIComboBox::MeasureRawText() {
    // Width and height are each the largest found, possibly from different items: 80 by 14 and 60
    // by 16 give 80 by 16.
    SIZE widest{0, 0};
    HFONT font = GetFont();
    for (const CStringW& item : m_asItems) {
        const SIZE s = CalcTextExtent(font, item, false);
        if (s.cx > widest.cx)
            widest.cx = s.cx;
        if (s.cy > widest.cy)
            widest.cy = s.cy;
    }
    // An empty list still needs the height of one line, so the cell of "W" supplies it; the width
    // stays 0.
    if (m_asItems.empty())
        widest.cy = GetCharCell().cy;
    return widest;
}

} // namespace NER
