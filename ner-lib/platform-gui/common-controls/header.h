// The "SysHeader32" class: a row of column items with text, width, format (alignment, sort
// arrows), images and an order. Internal to platform-gui; the calls are the messages of
// api/win-header.h.
//
// Behaviour:
// - Items lie left to right in their order (HDM_SETORDERARRAY, HDI_ORDER), each as wide as its
//   width; HDM_GETITEMRECT gives that place. HDM_SETITEMW and HDM_INSERTITEMW ask the parent
//   first with HDN_ITEMCHANGINGW (a non-zero answer keeps the item as it was) and tell it
//   HDN_ITEMCHANGEDW after; HDM_LAYOUT places the header at the top of the rectangle given, one
//   text line and 8 pixels high (0 with HDS_HIDDEN), and takes that height off it.
// - Hit test: within 4 pixels either side of an item's right edge is its divider
//   (HHT_ONDIVIDER); right of the edge of an item of width 0 it is HHT_ONDIVOPEN, so a hidden
//   column can be pulled open again; elsewhere on an item HHT_ONHEADER, right of the last item
//   HHT_NOWHERE; outside the client HHT_ABOVE, HHT_BELOW, HHT_TOLEFT, HHT_TORIGHT.
// - Mouse on a divider: the press asks HDN_BEGINTRACKW (non-zero: no tracking) and takes the
//   capture; each move sends HDN_TRACKW with the new width and, with HDS_FULLDRAG, changes the
//   width at once through HDN_ITEMCHANGINGW / HDN_ITEMCHANGEDW; the release sends HDN_ENDTRACKW
//   and, without HDS_FULLDRAG, then changes the width. Escape or a lost capture ends the track
//   with the width it had. A double click on a divider sends HDN_DIVIDERDBLCLICKW.
// - Mouse on an item (HDS_BUTTONS): the press shows it pushed while the pointer stays on it, the
//   release on it sends HDN_ITEMCLICKW, a double click HDN_ITEMDBLCLICKW. With HDS_DRAGDROP a
//   move past the drag distance asks HDN_BEGINDRAG (non-zero: no drag); the release sends
//   HDN_ENDDRAG with the new order in pitem->iOrder and, unless the answer is non-zero, moves the
//   item there.
// - Keys: Escape during a track; no focus of its own, no selection and no scrolling (a list
//   view scrolls it sideways by moving it).
// - Painting: each item a classic push button face, pushed while pressed, its image, its text
//   ended by an ellipsis when too wide, its sort arrow at the right; custom draw asks the parent
//   CDDS_PREPAINT, then with CDRF_NOTIFYITEMDRAW CDDS_ITEMPREPAINT per item (CDRF_SKIPDEFAULT
//   leaves the item undrawn, CDRF_NEWFONT keeps the font the parent selected,
//   CDRF_NOTIFYPOSTPAINT adds CDDS_ITEMPOSTPAINT), and CDDS_POSTPAINT when asked; HDF_OWNERDRAW
//   items go to the parent as WM_DRAWITEM (ODT_HEADER).
// - Callbacks: an item whose text is LPSTR_TEXTCALLBACKW or whose image is I_IMAGECALLBACK
//   asks the parent with HDN_GETDISPINFOW (mask HDI_TEXT or HDI_IMAGE, lParam the item's)
//   each time it is drawn or read by HDM_GETITEMW; an answer with HDI_DI_SETITEM in its mask
//   is kept and not asked again.
// - No label editing.
// - Accessible object (header-accessible): the header a list (ROLE_SYSTEM_LIST), its items
//   children 1 to n by index (ROLE_SYSTEM_COLUMNHEADER) named by their texts, invisible at
//   width 0, off screen outside the client, next and previous in the shown order; an item's
//   default action with HDS_BUTTONS is "Click", which sends HDN_ITEMCLICKW.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER::gui {

void RegisterHeaderClassLocked();
HRESULT NerCreateHeaderAccessible(HWND header, REFIID iid, void** object);

} // namespace NER::gui
