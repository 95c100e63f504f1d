// The "msctls_statusbar32" class: a bar of parts along the bottom of a window, each with a text
// and an icon, a simple mode of one part, and a size grip. Internal to platform-gui; the calls
// are the SB_ messages of api/win-bars.h.
//
// Behaviour:
// - Geometry (96 DPI): SB_GETBORDERS gives 0 (left), 2 (above the parts) and 2 (between
//   parts). The bar is as high as its font's line, at least 16 pixels and at least
//   SB_SETMINHEIGHT's height, plus 2 for the parts' edges and 2 above and below: 22 pixels
//   with the GUI font. SB_SETPARTS gives each part's right edge in client coordinates, -1
//   for the client's right edge; part i runs from the right edge of part i - 1 plus 2 (0 for
//   the first) to its own, from y 2 to the bottom. SB_GETRECT gives that rectangle; in simple
//   mode the one part spans the client.
// - Size: WM_SIZE (as frames send it) puts the bar along its parent's bottom edge, or its top
//   with CCS_TOP (bars-common.h), as wide as the parent's client.
// - Text: SB_SETTEXTW's low byte names the part (SB_SIMPLEID the simple mode's), its high byte
//   the kind (SBT_NOBORDERS, SBT_POPOUT, SBT_OWNERDRAW, whose lParam is data for WM_DRAWITEM);
//   a tab centres what follows it, a second tab puts the rest at the right, unless
//   SBT_NOTABPARSING. SB_GETTEXTW gives MAKELONG(length, kind) (the data for owner-drawn
//   parts); WM_SETTEXT and WM_GETTEXT are part 0's text. SB_SETICON puts an icon before a
//   part's text (-1: the simple mode's).
// - SB_SIMPLE switches the simple mode and tells the parent with SBN_SIMPLEMODECHANGE; the
//   parts keep their texts for when it ends.
// - Icons are drawn small (SM_CXSMICON), whatever their own size. SB_SETTIPTEXTW keeps a
//   part's tip for SB_GETTIPTEXTW; no tooltip window shows it.
// - Size grip: SBARS_SIZEGRIP draws the grip in the bottom right corner, SM_CXVSCROLL wide,
//   while the top-level window is not maximised; there the hit test gives HTBOTTOMRIGHT and a
//   left press sizes the top-level window from that corner (SC_SIZE).
// - Mouse: a click gives the parent NM_CLICK (NMMOUSE, dwItemSpec the part, SB_SIMPLEID in
//   simple mode); a double click NM_DBLCLK; the right button NM_RCLICK.
// - Painting: the ground in COLOR_BTNFACE, each part in a sunken thin edge (raised with
//   SBT_POPOUT, none with SBT_NOBORDERS), its icon, then its text 3 pixels in, cut with an
//   ellipsis.
#pragma once

#include "platform-gui/api/win-base.h"

namespace NER::gui {

void RegisterStatusBarClassLocked();

} // namespace NER::gui
