// The "msctls_updown32" class: a pair of arrow buttons that step a position, usually shown in a
// buddy window beside them. Internal to platform-gui; the calls are the messages of
// api/win-controls.h.
//
// Behaviour:
// - Range and position: the range runs from the lower to the upper bound, 100 to 0 at first, so
//   that, as the reference has it, the up arrow counts down until UDM_SETRANGE turns it round;
//   UDM_SETRANGE takes MAKELPARAM(upper, lower), UDM_GETRANGE answers it so, and the 32-bit forms
//   take and fill both bounds. The position stays inside the range; UDM_SETPOS and UDM_SETPOS32
//   answer the old position and notify nobody.
// - An arrow: the up (right, with UDS_HORZ) arrow proposes a change towards the upper bound, the
//   down (left) arrow towards the lower one, of the increment UDACCEL gives (1 at first;
//   UDM_SETACCEL sets the table of seconds held and increments). The parent gets WM_NOTIFY with
//   UDN_DELTAPOS (NMUPDOWN: the position before and the proposed change, the sign counting up in
//   numbers); a non-zero answer keeps the position and ends the step. Otherwise the position moves,
//   stopping at the bound, or wrapping round to the other bound with UDS_WRAP; the buddy's text
//   becomes the position with UDS_SETBUDDYINT (thousands separated by "," unless UDS_NOTHOUSANDS,
//   "0x" and hexadecimal digits in base 16); then the parent gets WM_VSCROLL (WM_HSCROLL with
//   UDS_HORZ) with SB_THUMBPOSITION (4) and the position in the high word of wParam, the control in
//   lParam. This happens also when the position stays at a bound, so the parent sees every press.
// - Mouse: a left press on an arrow takes the capture, shows the arrow pushed and steps once; held,
//   it steps again after 500 ms and then every 100 ms while the pointer stays on the arrow; the
//   release gives the parent SB_ENDSCROLL (8) and lets the capture go.
// - Keys: with UDS_ARROWKEYS, Up and Down (Left and Right with UDS_HORZ) step as the arrows do,
//   pressed in the control or in its buddy, and each key's release gives SB_ENDSCROLL.
// - Buddy: UDS_AUTOBUDDY takes the window made just before the control; UDM_SETBUDDY sets another
//   and answers the old one. UDS_ALIGNRIGHT and UDS_ALIGNLEFT narrow the buddy by the control's
//   width and put the control in the room this leaves at its right or left edge, as tall as the
//   buddy. The buddy's keys reach the control through its window procedure, which the control
//   replaces while it is the buddy. With UDS_SETBUDDYINT, UDM_GETPOS and UDM_GETPOS32 read the
//   number back from the buddy's text and take it as the position; a text that is no number in
//   range gives the last position with the error flag (the high word of UDM_GETPOS, the BOOL of
//   UDM_GETPOS32).
// - Painting: the two arrows as classic scroll-bar buttons, upper over lower (right beside left),
//   greyed when the control is disabled. No focus rectangle, no selection.
#pragma once

namespace NER::gui {

void RegisterUpDownClassLocked();

} // namespace NER::gui
