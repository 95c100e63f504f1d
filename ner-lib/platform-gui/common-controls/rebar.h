// The "ReBarWindow32" class: bands stacked in rows, each holding a child window (a toolbar, a
// combo box...) behind a header with a gripper and a title. Internal to platform-gui; the
// calls are the RB_ messages of api/win-bars.h.
//
// Behaviour:
// - Bands: RB_INSERTBANDW makes the rebar its child's parent and shows the child; a deleted or
//   hidden band hides its child. RB_SETBANDINFOW changes what its mask names; cx is the whole
//   band's width, cxMinChild and cyMinChild the child's least size.
// - Header: 2 pixels, then a gripper of 6 pixels (for bands without RBBS_NOGRIPPER when there
//   is more than one shown band and the band is not RBBS_FIXEDSIZE, always with
//   RBBS_GRIPPERALWAYS), then the title's width and 4 pixels (unless RBBS_HIDETITLE);
//   RBBIM_HEADERSIZE's cxHeader replaces all that. A band is at least its header plus
//   cxMinChild wide.
// - Rows: bands go left to right; a band starts a new row with RBBS_BREAK or when its least
//   width no longer fits beside the ones before it. In a row each band gets its cx (at least
//   its least width); the last band takes what is left, and when the row is too wide the bands
//   give back width from the last one, down to their least widths. RBS_BANDBORDERS puts 2
//   pixels (an etched line) between the bands of a row and between rows. A band is
//   cyMinChild high (with RBBS_VARIABLEHEIGHT cyChild, between cyMinChild and cyMaxChild),
//   4 more with RBBS_CHILDEDGE; a row is as high as its highest band, and without RBS_VARHEIGHT
//   every row is as high as the highest. The child sits after the header, as wide as the rest
//   of its band, cyMinChild high, centred in its row (at the top with RBBS_TOPALIGN). Rows
//   start 2 pixels down below the divider, 0 with CCS_NODIVIDER.
// - Height: RB_GETBARHEIGHT is the rows' height plus the divider. Unless CCS_NORESIZE, the
//   rebar puts itself along its parent's top (or bottom) edge, as wide as the parent's client,
//   as high as the bar, on every change and on WM_SIZE (as frames send it); when the bar's
//   height changes the parent gets RBN_HEIGHTCHANGE after the rebar has moved.
// - Sizing: dragging a band's header left or right with the left button moves the band's left
//   edge, the band before it in the row growing or shrinking, neither below its least width.
//   RB_MAXIMIZEBAND gives a band all its row can spare, RB_MINIMIZEBAND takes it to its least
//   width.
// - Notifications and commands of the children (WM_NOTIFY, WM_COMMAND) go on to the parent.
// - Painting: the ground in COLOR_BTNFACE (RB_SETBKCOLOR's colour when set, a band's own
//   RBBIM_COLORS background over it), the divider, the grippers as raised lines, the titles
//   (in the band's foreground colour, else RB_SETTEXTCOLOR's), the band borders.
#pragma once

#include "platform-gui/api/win-base.h"

namespace NER::gui {

void RegisterRebarClassLocked();

} // namespace NER::gui
