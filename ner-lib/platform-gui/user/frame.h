// The classic frame's geometry, in one place for the hit test, WM_NCCALCSIZE, the move and size
// loops and the painting of the non-client area: where a window's border, caption, caption
// buttons, menu bar, edges and scroll bars lie, from its styles, in window coordinates (0,0 at
// the window's top left). The metrics are the fixed tables' (system-facts), scaled for the DPI.
//
// The caption is SM_CYCAPTION tall with its last row a separator line; the buttons are
// (SM_CXSIZE - 2) x (SM_CYSIZE - 4), 2 pixels in from the caption's right and top edges, the
// close button apart from the others by 2 pixels, minimise beside maximise; a window with
// either box gets both buttons (the other one shown disabled). Tool windows use the small
// caption metrics and have only the close button. The small icon (SM_CXSMICON) sits 2 pixels
// in from the caption's left, on windows with a system menu that are neither tool windows nor
// modal-frame dialogs.
//
// The layout is pure computation, safe from any thread.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER::gui {

struct NerFrameLayout {
    int width = 0;
    int height = 0;
    int border = 0;       // the frame's thickness on each side (the sizing band of a thick frame)
    bool sizable = false; // the border sizes the window (WS_THICKFRAME, neither minimised nor maximised)
    int corner = 0;       // how far a sizing corner reaches along each edge
    bool maximized = false;
    bool minimized = false;
    RECT caption{}; // the caption bar, its separator line included; empty without WS_CAPTION
    RECT icon{};    // the small icon, which opens the system menu; empty without one
    RECT text{};    // where the title goes
    RECT close{};   // the painted caption buttons; empty when absent
    RECT maximize{};
    RECT minimize{};
    RECT help{};
    bool maximizeEnabled = false; // WS_MAXIMIZEBOX (the button shows greyed without it)
    bool minimizeEnabled = false;
    RECT menuBar{}; // empty without a menu
    RECT edges{};   // inside the frame, caption and menu bar: where the client and static
                    // edges are drawn, around the client area and the scroll bars
    int edge = 0;   // the width of those edges
    RECT vscroll{}; // empty without WS_VSCROLL
    RECT hscroll{};
    RECT sizeBox{}; // the corner between two scroll bars
    RECT client{};
};

NerFrameLayout NerFrameLayoutFor(DWORD style, DWORD exStyle, bool menu, UINT dpi, int width, int height);

// The hit-test code (HT*) of a point in window coordinates; HTNOWHERE outside the window.
LRESULT NerFrameHitTest(const NerFrameLayout& layout, POINT pt);

// The caption button (HTCLOSE, HTMAXBUTTON, HTMINBUTTON, HTHELP) and its painted rectangle,
// for a hit code; false for any other code.
bool NerFrameButtonRect(const NerFrameLayout& layout, LRESULT hit, RECT& out);

// The caption button the user holds down on a window (HTCLOSE, HTMAXBUTTON, HTMINBUTTON,
// HTHELP), for the frame's painting; 0 for none.
LRESULT NerFramePressedButton(HWND hwnd);

} // namespace NER::gui
