// The "Button" class: push buttons, default push buttons, check boxes, radio buttons (plain and
// automatic, three-state), group boxes and owner-drawn buttons. Internal to platform-gui; the
// calls are the messages of api/win-dialogs.h.
//
// Behaviour:
// - Mouse: a left press takes the focus and the capture and shows the button pushed while the
//   pointer stays on it; the release on it is a click, elsewhere nothing. A double click is a
//   second press, except on radio buttons, owner-drawn buttons and BS_NOTIFY buttons, which
//   send BN_DOUBLECLICKED instead. Group boxes let the mouse through (HTTRANSPARENT).
// - Keys: Space down shows the button pushed, Space up clicks it; losing the focus or the
//   capture meanwhile drops the press without a click. Tab, the arrows, Enter and Escape are
//   the dialog manager's (WM_GETDLGCODE: DLGC_BUTTON with DLGC_DEFPUSHBUTTON or
//   DLGC_UNDEFPUSHBUTTON for push buttons, DLGC_RADIOBUTTON for radios, DLGC_STATIC for group
//   boxes).
// - A click (mouse, Space, BM_CLICK, which also takes the focus) changes the automatic forms'
//   state first: a check box toggles, a three-state box goes unchecked, checked,
//   indeterminate, and an automatic radio button is checked and the other automatic radios of
//   its group (WS_GROUP to WS_GROUP among its siblings) unchecked; then the parent gets
//   WM_COMMAND with BN_CLICKED. BM_SETCHECK only sets the state (2 is 1 on two-state
//   buttons) and notifies nobody. BS_NOTIFY adds BN_SETFOCUS and BN_KILLFOCUS.
// - Painting: the classic glyphs (DrawFrameControl) on the brush the parent answers to
//   WM_CTLCOLORBTN (push buttons) or WM_CTLCOLORSTATIC (the rest); the text with its & prefix
//   (hidden with UISF_HIDEACCEL), BS_MULTILINE wrapping it, BS_LEFT/RIGHT/TOP/BOTTOM placing
//   it, embossed when disabled; BS_PUSHLIKE draws check boxes and radios as push buttons held
//   down when checked; the focus rectangle unless UISF_HIDEFOCUS; BS_ICON and BS_BITMAP show
//   BM_SETIMAGE's image. Owner-drawn buttons get WM_DRAWITEM.
#pragma once

namespace NER::gui {

void RegisterButtonClassLocked();

} // namespace NER::gui
