// The "SysTreeView32" class: a tree of items with text, images and state images, drawn with
// its own lines, buttons, icons and labels. Internal to platform-gui; the calls are the
// messages of api/win-treeview.h.
//
// Behaviour:
// - Mouse: a left press takes the focus; on an item's button it expands or collapses the item
//   at once (TVN_ITEMEXPANDING, then TVN_ITEMEXPANDED). On an item (its icons and label, or the
//   whole row with TVS_FULLROWSELECT) the press takes the capture: moving past the drag
//   distance with the button held sends TVN_BEGINDRAGW (none with TVS_DISABLEDRAGDROP) and
//   selects nothing; the release selects the item (TVC_BYMOUSE) and then NM_CLICK goes to the
//   parent. A press on the indent or right of the label sends NM_CLICK only. A double click
//   sends NM_DBLCLK; when the parent answers 0, an item with children is expanded or
//   collapsed. A right press sends NM_RCLICK (a right drag TVN_BEGINRDRAGW); when the parent
//   answers 0 the tree sends itself WM_CONTEXTMENU, which goes on to the parent. With
//   TVS_TRACKSELECT the item under the pointer is hot (drawn underlined in the hot colour).
//   The wheel scrolls three rows a notch.
// - Keys: every key down is first sent to the parent as TVN_KEYDOWN. Up and Down move the
//   selection to the previous and next visible item, Home and End to the first and last,
//   Page Up and Page Down by a page of whole rows; Left collapses an expanded item or goes to
//   the parent, Right expands a collapsed item or goes to the first child; Backspace goes to
//   the parent; + (numeric pad) expands, - collapses, * expands the whole branch. Ctrl with
//   Up, Down, Page Up, Page Down, Home and End scrolls without moving the selection. Enter
//   sends NM_RETURN, F2 edits the label (TVS_EDITLABELS). Characters search the visible items
//   after the selection for the typed prefix (case folded), the prefix growing while the keys
//   follow within a second of each other; one character typed again steps to the next item
//   starting with it. A TVN_KEYDOWN answered non-zero keeps a character out of the search.
//   Keys moving the selection select with TVC_BYKEYBOARD.
// - Selection: one item (the caret). A change sends TVN_SELCHANGINGW (a non-zero answer keeps
//   the old one) and TVN_SELCHANGEDW with the action: TVC_BYMOUSE, TVC_BYKEYBOARD, or
//   TVC_UNKNOWN for TVM_SELECTITEM and for the moves the tree makes itself (the selected item
//   deleted: its next sibling, else the previous, else the parent; an ancestor collapsed:
//   that ancestor). Selecting expands the collapsed ancestors and scrolls the item into view.
//   The selection is drawn in the highlight colours while the tree has the focus; without the
//   focus only with TVS_SHOWSELALWAYS, in the button face colour. TVS_FULLROWSELECT highlights
//   the whole row and draws no lines.
// - Expanding: by the user (button, keys, double click) TVN_ITEMEXPANDINGW (a non-zero answer
//   cancels) and TVN_ITEMEXPANDEDW are always sent; by TVM_EXPAND only until the item has been
//   expanded once (TVIS_EXPANDEDONCE); TVE_COLLAPSERESET deletes the children and clears that
//   flag. TVM_SETITEMW with TVIS_EXPANDED changes the state without notifications.
// - Scrolling: the vertical bar counts rows (a page is the whole rows that fit), the
//   horizontal one pixels up to the widest row drawn so far (none with TVS_NOHSCROLL, no bars
//   with TVS_NOSCROLL); the layer hides a bar with nothing to scroll. WM_VSCROLL and
//   WM_HSCROLL take every SB_ request (the thumb's place from the bar's track position), the
//   wheel scrolls three rows a notch, and the tree never scrolls past its last row. Scrolling
//   moves the pixels with ScrollWindowEx and paints only the rows coming in. Changes to the
//   items reach the bars at the next paint or the next question about positions. Every node
//   counts the rows its expanded branch shows, so expanding, collapsing and inserting change
//   counts along one path, and painting walks only the rows on screen.
// - Label editing: TVM_EDITLABELW, F2, or a click on the label of the item already selected
//   (after the double-click time, with TVS_EDITLABELS) sends TVN_BEGINLABELEDITW (non-zero
//   answer: no edit) and puts an "Edit" child over the label with the text selected. Enter
//   or losing the focus ends it keeping the text, Escape ends it cancelled; TVN_ENDLABELEDITW
//   carries the new text (pszText null when cancelled) and the parent answers TRUE to take it.
// - Painting: custom draw (NM_CUSTOMDRAW with NMTVCUSTOMDRAW) CDDS_PREPAINT, CDDS_POSTERASE
//   when asked with CDRF_NOTIFYPOSTERASE, per item CDDS_ITEMPREPAINT with CDRF_NOTIFYITEMDRAW
//   and CDDS_ITEMPOSTPAINT when the item answer asks CDRF_NOTIFYPOSTPAINT, CDDS_POSTPAINT last
//   when the first answer asks it. CDRF_SKIPDEFAULT draws nothing of the item, CDRF_NEWFONT
//   draws the item with the font the parent selected into the DC and the colours it set in
//   clrText and clrTextBk.
#pragma once

namespace NER::gui {

void RegisterTreeViewClassLocked();

} // namespace NER::gui
