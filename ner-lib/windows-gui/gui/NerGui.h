// Small drawing, menu and window helpers of the window programs: the framed rectangle and the
// rounded gradient selection box of the list views, a lightened button face for background
// tints, menu items with 16 x 15 icon bitmaps, bringing a window to the front, pumping the
// thread's pending messages, a header's column widths as a short text ("w0,w1,..."), and the
// message font's dialog-unit metrics.
//
// Threads: the UI thread. The menu icon store (one image list and a bitmap per icon id, never
// freed) is process-wide and unlocked: menus with icons are built on one thread.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

// A typed GDI handle as the object handle that SelectObject and DeleteObject take.
template <class H>
inline HGDIOBJ NerGdiObj(H h) {
    return reinterpret_cast<HGDIOBJ>(h);
}

// Fills r with the frame colour, then r shrunk by one pixel with the inner colour. TRUE.
BOOL NerFillFramedRect(HDC dc, const RECT& r, COLORREF frame, COLORREF inner);
// A rounded box: outer frame (corner 5) over the fill colour, an inner frame (corner 2) one
// pixel in, and a vertical gradient two pixels in. The answer of the gradient fill.
BOOL NerDrawRoundedGradientRect(HDC dc, const RECT& r, COLORREF framePen, COLORREF fill, COLORREF innerPen,
                                COLORREF top, COLORREF bottom);
// The button face lightened: the brightest channel gains 35 or reaches 255, the others follow in
// proportion. NerLightenFaceColor is the rule for any colour.
COLORREF NerGetLightFaceColor();
COLORREF NerLightenFaceColor(COLORREF face);

// The menu bitmap of an icon resource (16 x 15, 32-bit), made once per id; null when the icon
// cannot be loaded. The layer's menus draw item bitmaps on every system, so there is no version
// to ask.
HBITMAP NerGetMenuIconBitmap(int iconId);
void NerAppendMenuItem(HMENU menu, WORD id, LPCWSTR text, LPCWSTR accel, int iconId, bool enabled,
                       bool checked);
void NerAppendSubMenu(HMENU menu, HMENU sub, LPCWSTR text);

// Asks the window layer to raise and activate the window (under X11 through the window
// manager's active-window request).
void NerForceForegroundWindow(HWND hwnd);
// Dispatches what waits in the thread's queue; false when a WM_QUIT waits (left in the queue).
bool NerPumpMessages();

// "w0,w1,...": widths below 8 are written as 8, above 2048 as 100. The number of columns.
int NerGetHeaderColumnWidths(HWND header, CStringW& out);
// Applies such a text: a field from 8 to 2048 sets its column, empty or other fields leave it.
void NerSetHeaderColumnWidths(LPCWSTR text, HWND header);

// The message font and its dialog base units.
class CNerDlgFontMetrics {
public:
    int baseX = 0;
    int baseY = 0;
    LOGFONTW logFont{};
    int pointSize = 0;

    void Init();
    // Pixels; a width limit of -1 measures one unbroken block.
    SIZE MeasureText(LPCWSTR text, int widthLimit) const;
    // Dialog units, rounded up; the limit in dialog units.
    SIZE MeasureTextDlu(LPCWSTR text, int widthLimitDlu) const;

    int DluToPixelsX(int dlu) const;
    SIZE PixelsToDlu(SIZE px) const;
};

// The program's instance, filled on first use (the window layer must be up by then).
const CNerDlgFontMetrics& NerDlgFontMetrics();

} // namespace NER

using NER::CNerDlgFontMetrics;
using NER::NerAppendMenuItem;
using NER::NerAppendSubMenu;
using NER::NerDlgFontMetrics;
using NER::NerDrawRoundedGradientRect;
using NER::NerFillFramedRect;
using NER::NerForceForegroundWindow;
using NER::NerGdiObj;
using NER::NerGetHeaderColumnWidths;
using NER::NerGetLightFaceColor;
using NER::NerGetMenuIconBitmap;
using NER::NerLightenFaceColor;
using NER::NerPumpMessages;
using NER::NerSetHeaderColumnWidths;
