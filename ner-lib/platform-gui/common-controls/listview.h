// The "SysListView32" class in report view: rows of items with sub-items under a header of
// columns. Internal to platform-gui; the calls are the messages of api/win-listview.h.
//
// Behaviour:
// - Geometry: the header ("SysHeader32", its id 0) on top unless LVS_NOCOLUMNHEADER, then rows
//   one text line and 4 pixels high (a small icon and 1 when the small image list is taller);
//   LVS_OWNERDRAWFIXED asks the parent the height once with WM_MEASUREITEM (ODT_LISTVIEW),
//   again after WM_SETFONT. Columns lie in the header's order; column 0 holds, from the left,
//   the indent, the state image, the small icon and the label. Only the rows that meet the
//   update region are drawn, so painting costs the visible rows whatever the item count.
// - Hit test: outside the client LVHT_ABOVE, LVHT_BELOW, LVHT_TOLEFT, LVHT_TORIGHT (iItem -1);
//   on a row's state image LVHT_ONITEMSTATEICON, its icon LVHT_ONITEMICON, the rest of column 0
//   LVHT_ONITEMLABEL; on another column LVHT_ONITEMLABEL with LVS_EX_FULLROWSELECT, else
//   LVHT_NOWHERE; LVM_SUBITEMHITTEST names the column's sub-item and finds the item on every
//   column. Right of the last column, below the last row and on the header LVHT_NOWHERE.
// - Selection (LVN_ITEMCHANGING asked first, a non-zero answer keeps the state; then
//   LVN_ITEMCHANGED; one pair per item whose state changes, old focus first): a click selects
//   and focuses the item alone; Ctrl+click moves the focus and toggles the item's selection;
//   Shift+click selects the range from the selection mark to the item alone and focuses it
//   (Ctrl+Shift adds the range). A click on a selected item of several keeps the others until
//   the release, so that they can be dragged. A click on no item clears the selection. The
//   mark is the item last clicked or reached without Shift. LVS_SINGLESEL takes every click as
//   a plain one. The release sends NM_CLICK (NMITEMACTIVATE), a double click NM_DBLCLK and
//   LVN_ITEMACTIVATE, the right button NM_RCLICK; a move past the drag distance sends
//   LVN_BEGINDRAG (LVN_BEGINRDRAG for the right button) and no click.
// - Keys (LVN_KEYDOWN first, for every key): Up, Down, Home, End, Page Up and Page Down move
//   the focus and select the item alone, with Shift select the range from the mark, with Ctrl
//   move the focus only; Page Down goes to the last whole row of the page, from there a page
//   on (Page Up likewise). Space selects the focused item, Ctrl+Space toggles it. Left and
//   Right scroll sideways by 8 pixels. Enter sends LVN_ITEMACTIVATE then NM_RETURN. F2 edits
//   the focused label (LVS_EDITLABELS). Characters search column 0's texts by prefix without
//   case: the typed text grows while keys come within a second, a repeated first letter steps
//   to the next item with it; the search starts after the focus for a new text, at it for a
//   growing one, and wraps.
// - Scrolling: the top row and a horizontal offset in pixels (the header moves with it);
//   LVM_ENSUREVISIBLE scrolls the least that shows the row; LVM_SCROLL takes pixels, rounded
//   to rows; the wheel scrolls three rows a notch; WM_VSCROLL and WM_HSCROLL by lines, pages
//   and thumb positions (the bar's 32-bit track position). The bars follow the rows and
//   columns; after inserts and deletions they follow once the list's queue is read, so that a
//   run of inserts sets them once.
// - Label editing (LVM_EDITLABELW, F2, or a click on the label of the focused, selected item
//   with LVS_EDITLABELS after the double-click time): the item is selected and focused and
//   shown, LVN_BEGINLABELEDITW asked (non-zero: no editing), then an edit child over the label
//   (the editor of control-notify.h); its end sends LVN_ENDLABELEDITW with the text, or a null
//   pszText after Escape, and a TRUE answer sets the label. Scrolling, a click and sorting
//   end an edit keeping its text; deleting the item drops it.
// - Painting: the ground in the background colour; each row's cells in the text colour, the
//   selected rows in the highlight colours while focused (button face without the focus,
//   with LVS_SHOWSELALWAYS), across the row with LVS_EX_FULLROWSELECT, else column 0's label;
//   the focus rectangle on the focused item; grid lines with LVS_EX_GRIDLINES; the insert mark
//   as a 2-pixel line above (or, with LVIM_AFTER, below) its item. LVS_EX_DOUBLEBUFFER is
//   taken and changes nothing: every paint goes to the surface's buffer and is shown whole. Custom draw:
//   CDDS_PREPAINT, then with CDRF_NOTIFYITEMDRAW CDDS_ITEMPREPAINT per row (its colours in clrText and
//   clrTextBk, CDIS_SELECTED and CDIS_FOCUS in uItemState), with CDRF_NOTIFYSUBITEMDRAW
//   CDDS_ITEMPREPAINT | CDDS_SUBITEM per column; CDRF_SKIPDEFAULT leaves that row or cell
//   undrawn, CDRF_NEWFONT draws with the font and colours the parent set, CDRF_NOTIFYPOSTPAINT
//   adds the matching post stage. Owner-drawn lists send WM_DRAWITEM per row instead: itemID
//   the row, ODA_DRAWENTIRE, ODS_SELECTED and ODS_FOCUS (focused item of the focused control),
//   rcItem the row's LVIR_BOUNDS, itemData the item's lParam.
// - Groups (LVM_ENABLEGROUPVIEW, LVM_INSERTGROUP by position, LVM_REMOVEALLGROUPS, an item's
//   LVIF_GROUPID): with group view on and groups inserted the rows are laid out as lines, each
//   group a header line (its title in the highlight colour and a rule, drawn by the list also
//   when owner-drawn) over its items in item order; items of no inserted group follow without a
//   header. Hit testing a header finds no item, the arrow, Home, End and page keys pass headers
//   over, and scrolling counts header lines as rows. Not for owner data.
// - Owner data (LVS_OWNERDATA): the parent holds the rows; LVM_SETITEMCOUNT sets their number
//   (LVSICF_NOSCROLL keeps the top row where it can, LVSICF_NOINVALIDATEALL draws again only
//   the rows from the first that came or went), inserting fails and texts cannot be set. A
//   paint sends LVN_ODCACHEHINT with the rows it is about to draw, then per row one
//   LVN_GETDISPINFOW for column 0 (LVIF_TEXT and LVIF_INDENT, LVIF_IMAGE with a small image
//   list, LVIF_STATE for the state image and the LVM_SETCALLBACKMASK states) and one
//   LVIF_TEXT per other cell that meets the update region; no other row is asked. The list
//   keeps the focus and the selection by row (selected ranges, so a million rows cost one);
//   a change of one row is an LVN_ITEMCHANGING/CHANGED pair as above, clearing the selection
//   of every other row one pair with iItem -1, a range selected with Shift one
//   LVN_ODSTATECHANGED. Type-ahead and LVM_FINDITEMW ask the parent with LVN_ODFINDITEMW
//   (iStart the first row to look at; type-ahead's flags LVFI_STRING | LVFI_PARTIAL |
//   LVFI_WRAP) and take its answer if it is a row. Sorting does nothing; column auto-size
//   measures the rows on show.
#pragma once

namespace NER::gui {

void RegisterListViewClassLocked();

} // namespace NER::gui
