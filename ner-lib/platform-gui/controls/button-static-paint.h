// What the "Button" and "Static" classes share for painting. Internal to platform-gui.
#pragma once

#include <string>

#include "platform-gui/api/win32.h"

namespace NER::gui {

// Sends the parent the WM_CTLCOLOR* request (the default answer without a parent or a brush)
// and leaves the colours it set in the DC; the brush to paint the ground with.
HBRUSH NerControlBrush(HWND control, HDC hdc, UINT ctlColorMsg);
std::u16string NerWindowText(HWND hwnd);
// Where DrawTextW would put the text inside area with format (DT_CALCRECT's size, placed by the
// alignment flags).
void NerMeasureControlText(HDC hdc, const std::u16string& text, const RECT& area, UINT format, RECT* placed);
// Draws the text, embossed when disabled; placed receives where it went.
void NerDrawControlText(HDC hdc, const std::u16string& text, const RECT& area, UINT format, bool hidePrefix,
                        bool enabled, RECT* placed);
// A box of the size inside area: horizontal and vertical 0 start, 1 centre, 2 end.
RECT NerPlaceBox(const RECT& area, SIZE size, int horizontal, int vertical);

} // namespace NER::gui
