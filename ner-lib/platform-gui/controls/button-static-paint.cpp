// Painting helpers of the "Button" and "Static" classes.
#include "platform-gui/controls/button-static-paint.h"

#include <algorithm>

namespace NER::gui {

// Shared painting steps for the controls: asking for the ground brush, reading the caption, and
// placing and drawing text. NerDrawControlText is the main path. It has NerMeasureControlText ask
// DrawTextW for the text's size, NerPlaceBox turns that size into a rectangle, and the drawing
// then uses either that rectangle or the whole area. Colours set in the DC by the parent during
// NerControlBrush stay there for the text drawn afterwards, so the brush is requested first.
HBRUSH NerControlBrush(HWND control, HDC hdc, UINT ctlColorMsg) {
    HWND parent = GetParent(control);
    HBRUSH brush = nullptr;
    if (parent != nullptr)
        brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, ctlColorMsg, reinterpret_cast<WPARAM>(hdc),
                                                      reinterpret_cast<LPARAM>(control)));
    if (brush == nullptr)
        brush = reinterpret_cast<HBRUSH>(DefWindowProcW(control, ctlColorMsg, reinterpret_cast<WPARAM>(hdc),
                                                        reinterpret_cast<LPARAM>(control)));
    return brush;
}

std::u16string NerWindowText(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::u16string s(static_cast<size_t>(n) + 1, u'\0');
    // The text can change between the two calls, so the string is cut to the count copied here,
    // not to the length asked for before.
    n = GetWindowTextW(hwnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(n, 0)));
    return s;
}

RECT NerPlaceBox(const RECT& area, SIZE size, int horizontal, int vertical) {
    int w = area.right - area.left, h = area.bottom - area.top;
    // With area 0 to 100 and a width of 40, start gives 0, end gives 60 and centre gives 0 + (100
    // - 40) / 2 = 30.
    int x = horizontal == 0   ? area.left
            : horizontal == 2 ? area.right - size.cx
                              : area.left + (w - size.cx) / 2;
    int y = vertical == 0 ? area.top : vertical == 2 ? area.bottom - size.cy : area.top + (h - size.cy) / 2;
    return RECT{x, y, x + size.cx, y + size.cy};
}

void NerMeasureControlText(HDC hdc, const std::u16string& text, const RECT& area, UINT format, RECT* placed) {
    RECT calc = area;
    // Alignment is taken out because NerPlaceBox applies it below; DT_WORDBREAK stays, so wrapping
    // is measured against the area's width.
    UINT measure = (format & ~(DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_END_ELLIPSIS |
                               DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) |
                   DT_CALCRECT;
    DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &calc, measure);
    SIZE size{std::min(calc.right - calc.left, area.right - area.left),
              std::min(calc.bottom - calc.top, area.bottom - area.top)};
    int horizontal = (format & DT_RIGHT) ? 2 : (format & DT_CENTER) ? 1 : 0;
    int vertical = 0;
    if (format & DT_SINGLELINE)
        vertical = (format & DT_BOTTOM) ? 2 : (format & DT_VCENTER) ? 1 : 0;
    else
        vertical = 1; // wrapped text sits in the middle of its box
    *placed = NerPlaceBox(area, size, horizontal, vertical);
}

void NerDrawControlText(HDC hdc, const std::u16string& text, const RECT& area, UINT format, bool hidePrefix,
                        bool enabled, RECT* placed) {
    RECT where{};
    NerMeasureControlText(hdc, text, area, format, &where);
    // Empty text reports an empty rectangle, which PaintCheck tests to leave out the focus
    // rectangle.
    if (placed != nullptr)
        *placed = text.empty() ? RECT{} : where;
    if (text.empty())
        return;
    if (hidePrefix)
        format |= DT_HIDEPREFIX;
    // Wrapped text is drawn at the place measured for it, single lines in the whole area.
    RECT r = (format & DT_SINGLELINE) ? area : where;
    if (enabled) {
        DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &r, format);
        return;
    }
    // Disabled: the text in the highlight colour one pixel down and right, then in the shadow
    // colour, as the classic look embosses it.
    COLORREF old = GetTextColor(hdc);
    RECT lower = r;
    OffsetRect(&lower, 1, 1);
    SetTextColor(hdc, GetSysColor(COLOR_3DHIGHLIGHT));
    DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &lower, format);
    SetTextColor(hdc, GetSysColor(COLOR_3DSHADOW));
    // Drawn second so that the shadow text covers the highlight where the two overlap.
    DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &r, format);
    SetTextColor(hdc, old);
}

} // namespace NER::gui
