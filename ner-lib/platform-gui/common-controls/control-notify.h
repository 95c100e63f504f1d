// What the common controls share: notifications to the parent, the custom draw stages asked of
// it, the font a control paints with, and the edit child of label editing. Internal to
// platform-gui.
//
// Label editing: the edit child lies over the label with the control's font, its text all
// selected and the focus in it. Enter ends it keeping the text, Escape ends it dropping the
// text, losing the focus ends it keeping the text; the owner's callback then runs once, before
// the edit is destroyed. The edit asks the dialog manager for every key (DLGC_WANTALLKEYS), so
// Enter and Escape reach it in a dialog too.
#pragma once

#include <functional>
#include <string>

#include "platform-gui/api/win32.h"

namespace NER::gui {

// Fills hdr (the control, its id, the code) and sends it to the control's parent; the answer.
LRESULT NerNotifyParent(HWND control, UINT code, NMHDR* hdr);
// Asks the parent for one custom draw stage: fills the record's header, stage and DC and sends
// NM_CUSTOMDRAW; the parent's CDRF_ answer.
LRESULT NerCustomDrawStage(HWND control, NMCUSTOMDRAW* record, DWORD stage, HDC hdc);
// The font the control draws with: the one WM_SETFONT gave or DEFAULT_GUI_FONT.
HFONT NerControlFont(HFONT set);

// The label editor's end: save false after Escape; text is the edit's text.
using NerLabelEditDone = std::function<void(bool save, const std::u16string& text)>;
// Makes the edit child of owner over r (owner's client coordinates) and gives it the focus.
HWND NerBeginLabelEdit(HWND owner, const RECT& r, const std::u16string& text, HFONT font,
                       NerLabelEditDone done);
// Ends an editor made by NerBeginLabelEdit as Enter (save) or Escape would.
void NerEndLabelEdit(HWND edit, bool save);

} // namespace NER::gui
