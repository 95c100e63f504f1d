// The "ComboBox" class: a selection field with a list that drops down below it, in two kinds: the
// drop-down (CBS_DROPDOWN), whose field is an "Edit" child (id 1001) the user may type in, and the
// drop-down list (CBS_DROPDOWNLIST), whose field shows the chosen item. CBS_SIMPLE is taken as a
// drop-down. The list is a "ComboLBox" popup of the combo box's own (a popup surface,
// override-redirect on X11) that never takes the focus. Internal to platform-gui; the calls are the
// messages of api/win-controls.h.
//
// Behaviour:
// - Items: strings with a value each (CB_SETITEMDATA); CB_ADDSTRING puts an item at the end, or in
//   its place by case-blind order with CBS_SORT, and answers its index; CB_INSERTSTRING,
//   CB_DELETESTRING, CB_RESETCONTENT (which leaves no selection and empties the field),
//   CB_GETCOUNT, CB_GETLBTEXT(LEN), CB_FINDSTRING (case-blind prefix, after the index given, round
//   the end), CB_FINDSTRINGEXACT and CB_SELECTSTRING. Owner-drawn styles are drawn as strings.
// - Selection: one item or none (CB_ERR). CB_SETCURSEL selects an item, or none for an index out of
//   range, and answers the index or CB_ERR; it puts the item's text in the field (all of it
//   selected in an edit) and notifies nobody. Typing in the drop-down's edit selects the item whose
//   text equals the edit's (case-blind), else none, and sends CBN_EDITUPDATE then CBN_EDITCHANGE
//   (never for text the program or the control itself sets); WM_GETTEXT reads the field.
// - Opening: a left press on the drop-down list's field or on the button, F4 (not with
//   CB_SETEXTENDEDUI), Alt+Down or Alt+Up, Down in the extended interface, or CB_SHOWDROPDOWN(TRUE)
//   send CBN_DROPDOWN first, so that the parent may fill the list, then show the list under the
//   control (above it when the work area has no room below) as wide as the control or
//   CB_SETDROPPEDWIDTH's width, with as many rows as there are items up to CB_SETMINVISIBLE's
//   number (30 at first), each CB_SETITEMHEIGHT(0) high (the font's height at first;
//   CB_SETITEMHEIGHT(-1) sets the field's), the selected item highlighted and scrolled into view.
//   The list takes the mouse (capture, and the display's pointer grab) while it shows.
// - In the open list: the pointer moving over the rows highlights the row under it; Up, Down, Page
//   Up, Page Down, Home and End select and highlight (CBN_SELCHANGE each); a left release on a row,
//   after a press on it or a drag into it from the field, chooses the row, and so do Enter, F4,
//   Alt+Up and Alt+Down (the highlighted row): the item is selected and put in the field, then
//   CBN_SELENDOK, CBN_CLOSEUP and, when the selection changed, CBN_SELCHANGE. Escape, a press
//   outside the list (the button included, which then does not reopen it), losing the focus or
//   CB_SHOWDROPDOWN(FALSE) close it without choosing: CBN_SELENDCANCEL then CBN_CLOSEUP. The wheel
//   scrolls the list three rows a notch.
// - Scrolling in the list: it keeps its own top row (CB_GETTOPINDEX, CB_SETTOPINDEX) and, with more
//   items than rows, draws a classic vertical scroll bar at its right whose arrows scroll a row and
//   whose track scrolls a page. With WS_HSCROLL and a CB_SETHORIZONTALEXTENT wider than the list, a
//   horizontal bar at its bottom scrolls the rows sideways by 8 pixels an arrow. WS_VSCROLL and
//   WS_HSCROLL are the list's: the control takes them off its own style when it is made, so no
//   bar shows in its frame.
// - In the closed control: Up and Left select the previous item, Down and Right the next (in the
//   drop-down's edit only Up and Down), Page Up and Page Down by a page (the list's rows less one),
//   Home and End the first and last (drop-down list only), a typed character in the drop-down list
//   the next item that starts with it; each change sends CBN_SELCHANGE. Enter and Escape are the
//   dialog manager's while the list is closed; WM_GETDLGCODE asks for all keys while it shows.
// - Focus: the control (or its edit, which takes the focus given to the control and selects all its
//   text) sends CBN_SETFOCUS when the focus comes from outside it and CBN_KILLFOCUS when it leaves,
//   moves between the control and its edit being neither. The drop-down list's field shows the
//   selected text in the highlight colours with a focus rectangle while the control has the focus.
//   CB_GETEDITSEL answers the edit's selection as EM_GETSEL does (CB_ERR in a drop-down list);
//   CB_SETEDITSEL and CB_LIMITTEXT are the edit's.
// - Size: the control's height is the field's (the font's height and 8 pixels) whatever the height
//   it is made with, which templates give for the field and the list together.
// - Painting: a sunken edge, the field, and the classic combo button at the right, pushed while the
//   list shows; the list on the window colour with a one-pixel frame. GetComboBoxInfo gives the
//   field's and the button's rectangles, STATE_SYSTEM_PRESSED while the list shows, the edit (the
//   control itself for a drop-down list) and the list.
#pragma once

namespace NER::gui {

void RegisterComboBoxClassesLocked();

} // namespace NER::gui
