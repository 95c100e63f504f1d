// Scroll bars: the frame's WS_HSCROLL and WS_VSCROLL bars and the "ScrollBar" control. Internal
// to platform-gui; the public calls are in platform-gui/api/win-scroll.h.
//
// Behaviour:
// - A bar has an arrow at each end (as long as the bar is thick, each at most half the bar),
//   the track between them and, when the range scrolls and the track has room, the thumb:
//   its length is the track's times page / (max - min + 1), at least 8 pixels, the arrow's
//   length without a page; its place runs from the track's start at min to its end at
//   max - max(page - 1, 0).
// - Mouse: a press on an arrow sends SB_LINEUP or SB_LINEDOWN, on the track before or after
//   the thumb SB_PAGEUP or SB_PAGEDOWN; while the button stays down the request repeats, first
//   after 400 ms then every 50 ms, as long as the pointer is on that part (a page request stops
//   once the thumb has reached the pointer). A press on the thumb drags it: each move that
//   changes its place sends SB_THUMBTRACK with the place in the high word, the release
//   SB_THUMBPOSITION with the last place. Every press ends with SB_ENDSCROLL at the release.
//   The bar captures the mouse meanwhile; the messages of the loop go through the
//   MSGF_SCROLLBAR message filter. A disabled arrow, and a bar that does not scroll, send
//   nothing.
// - The requests go as WM_VSCROLL or WM_HSCROLL: a frame's bar to its window (lParam 0), a
//   control to its parent (lParam the control). The application moves the position itself.
// - Keys (the control, when it has the focus): Up and Left SB_LINEUP, Down and Right
//   SB_LINEDOWN, Page Up and Page Down the page requests, Home SB_TOP, End SB_BOTTOM, each
//   followed by SB_ENDSCROLL when the key goes up.
// - Looks: the classic arrows of DrawFrameControl, pushed while held and greyed when
//   disabled; the thumb a raised face; the track the scroll bar colour, the held part of it
//   dark. A window's bar whose range stops scrolling is hidden, or greyed with
//   SIF_DISABLENOSCROLL.
#pragma once

#include "platform-gui/api/win-scroll.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

// A bar's parts, numbered as SCROLLBARINFO's rgstate.
enum NerScrollPart : int {
    kScrollNone = 0,
    kScrollArrowBefore = 1,
    kScrollPageBefore = 2,
    kScrollThumb = 3,
    kScrollPageAfter = 4,
    kScrollArrowAfter = 5,
};

// Where a bar's parts lie, in the coordinates of its rectangle.
struct NerScrollGeometry {
    bool vertical = true;
    RECT bar{};
    RECT arrowBefore{};
    RECT arrowAfter{};
    RECT track{};
    RECT thumb{};      // empty when the bar has no thumb
    int arrowLength = 0;
    int thumbLength = 0;
    int thumbStart = 0; // from the bar's start
    bool disabled = false; // both arrows off: no thumb, nothing sent
};

// The last position the thumb may take: max - max(page - 1, 0).
int NerScrollMaxPos(const ScrollBarState& s);
// The bar's parts; the thumb at trackPos while it is dragged.
NerScrollGeometry NerScrollGeometryOf(const RECT& bar, bool vertical, const ScrollBarState& s, UINT dpi);
NerScrollPart NerScrollPartAt(const NerScrollGeometry& g, POINT pt);
// The position for a thumb starting at offset (from the track's start).
int NerScrollPosForThumb(const NerScrollGeometry& g, const ScrollBarState& s, int offset);

// Paints a bar at its geometry; enabled false greys it all (a disabled window).
void NerPaintScrollBar(HDC hdc, const NerScrollGeometry& g, const ScrollBarState& s, bool enabled);
// Paints a window's frame bars (WS_HSCROLL, WS_VSCROLL) and the corner box between them through
// a window DC; for the frame's painting and for changes of a bar.
void NerPaintFrameScrollBars(HWND hwnd, HDC windowDc);

// Runs the mouse loop of a press on a bar (SB_HORZ or SB_VERT of hwnd's frame, or SB_CTL of a
// "ScrollBar" control hwnd) at a screen point.
void NerTrackScrollBar(HWND hwnd, int bar, POINT screen);

// The bar's values as SetScrollInfo sets them, for the window (SB_HORZ, SB_VERT) or the
// control (SB_CTL, by the control's own procedure); the position after the change.
int NerSetScrollInfoDirect(HWND hwnd, int bar, const SCROLLINFO& info, bool redraw);
bool NerGetScrollInfoDirect(HWND hwnd, int bar, SCROLLINFO& info);
bool NerEnableScrollBarDirect(HWND hwnd, int bar, UINT arrows);
bool NerGetScrollBarInfoDirect(HWND hwnd, int bar, SCROLLBARINFO& info);
// Draws a bar again after a change: the frame's at once on the window's thread, the control
// by its paint.
void NerRedrawScrollBar(HWND hwnd, int bar);

void RegisterScrollBarClassLocked();

} // namespace NER::gui
