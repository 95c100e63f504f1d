// The "ToolbarWindow32" class: a row of buttons drawn from an image list, in the flat and the
// list styles. Internal to platform-gui; the calls are the TB_ messages of api/win-bars.h.
//
// Behaviour:
// - Geometry (96 DPI): images are 16x15 until TB_SETBITMAPSIZE or an image list gives their
//   size; TB_GETPADDING is 7x6. A button without shown text is the image plus the padding;
//   text goes under the image, or to its right (4 pixels after it) with TBSTYLE_LIST. All
//   buttons take the widest one's width, except with TBSTYLE_LIST or BTNS_AUTOSIZE, where each
//   is as wide as it needs; all take the tallest height, at least TB_SETBUTTONSIZE's. A
//   drop-down button with TBSTYLE_EX_DRAWDDARROWS, or a BTNS_WHOLEDROPDOWN one, is 14 pixels
//   wider for its arrow. A separator is iBitmap pixels wide, 8 when that is 0. Buttons start at
//   TB_SETINDENT's x and at y 2 below the divider (y 0 with CCS_NODIVIDER); TBSTYLE_WRAPABLE
//   and TBSTATE_WRAP start a new row. Hidden buttons take no room and have no rectangle.
// - TBSTYLE_EX_MIXEDBUTTONS shows text only on BTNS_SHOWTEXT buttons; the others' text is
//   their tip.
// - TB_ADDBITMAP cuts a bitmap (a resource, or a handle it copies) at the bitmap size into a
//   list of the toolbar's own, its image list unless TB_SETIMAGELIST gave one; grey
//   (192, 192, 192) is the mask colour. The list goes with the toolbar.
// - Size: WM_SIZE (as frames send it) and TB_AUTOSIZE put the toolbar along its parent's edge
//   (bars-common.h: CCS_TOP unless CCS_BOTTOM, CCS_NOMOVEY, CCS_NOPARENTALIGN, CCS_NORESIZE)
//   as high as its rows.
// - Mouse: a left press on an enabled button shows it pushed and takes the capture; the
//   release on it is a click: a check button toggles (a check-group button is checked and the
//   other buttons of its group, the BTNS_GROUP run around it, unchecked), then the notify
//   window (the parent, or TB_SETPARENT's) gets NM_CLICK (NMMOUSE with the command and the
//   point) and WM_COMMAND with the command. The release elsewhere does nothing. A press on a
//   drop-down arrow (the arrow part with TBSTYLE_EX_DRAWDDARROWS, the whole button without it
//   or with BTNS_WHOLEDROPDOWN) sends TBN_DROPDOWN (NMTOOLBARW: iItem the command, rcButton
//   the button's rectangle) while the button shows pushed, and no WM_COMMAND; the answer
//   TBDDRET_TREATPRESSED goes on as a press of the button. Disabled buttons, separators and
//   empty places give nothing. A click on empty ground gives NM_CLICK with -1.
// - Hot item: the button under the pointer is hot (TB_GETHOTITEM) until the pointer leaves;
//   a flat toolbar raises its edge. With TBSTYLE_TOOLTIPS the toolbar makes a tooltip control
//   (TB_GETTOOLTIPS; TB_SETTOOLTIPS gives it another) with one tracked tool: a pointer resting
//   over a button for the hover time (400 ms) shows the tip 2 pixels under the button at the
//   pointer's x; the text is the button's hidden text under MIXEDBUTTONS, else what the notify
//   window answers to TTN_GETDISPINFOW (hwndFrom the tooltip, idFrom the command). Moving to
//   another button, leaving or pressing hides it; the tooltip's TTN_SHOW and TTN_POP go on to
//   the notify window. The tip text also names the button's accessible object.
// - Painting: the ground in COLOR_BTNFACE, the divider's etched line at the top unless
//   CCS_NODIVIDER; buttons raised (classic) or flat with a thin raised edge when hot, sunken
//   when pushed or checked (a checked button that is not hot on a lighter ground); images
//   from the image list, from the disabled list or embossed when disabled, from the hot list
//   when hot; text in the font WM_SETFONT gave, embossed when disabled. Custom draw: NM_CUSTOMDRAW
//   (NMTBCUSTOMDRAW) with CDDS_PREPAINT for the whole toolbar; CDRF_NOTIFYITEMDRAW asks
//   CDDS_ITEMPREPAINT for each shown button (dwItemSpec the command, uItemState CDIS_ bits,
//   lItemlParam its data) where CDRF_SKIPDEFAULT draws nothing of it and CDRF_NOTIFYPOSTPAINT
//   adds its CDDS_ITEMPOSTPAINT; the first answer's CDRF_NOTIFYPOSTPAINT adds CDDS_POSTPAINT.
//   TBSTYLE_CUSTOMERASE adds CDDS_PREERASE before the ground.
#pragma once

#include <string>

#include "platform-gui/api/win-base.h"

namespace NER::gui {

void RegisterToolbarClassLocked();

// The name of the button at index for its accessible object: its text, else its tip text
// (asked of the notify window with TTN_GETDISPINFOW).
std::u16string NerToolbarButtonName(HWND toolbar, int index);
// Clicks the button at index as the mouse would (a drop-down's arrow sends TBN_DROPDOWN).
void NerToolbarPressButton(HWND toolbar, int index);

} // namespace NER::gui
