// What the dialog manager's parts share. Internal to platform-gui.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER::gui {

// The dialog manager's record of one dialog (window-state.h), used on the dialog's thread, from
// creation to WM_NCDESTROY.
struct DialogRecord {
    DialogRecord() = default;
    DialogRecord(const DialogRecord&) = delete;
    DialogRecord& operator=(const DialogRecord&) = delete;
    ~DialogRecord() {
        if (ownFont)
            DeleteObject(font);
    }
    HFONT font = nullptr;
    bool ownFont = false;
    int baseX = 0; // the dialog base units in pixels
    int baseY = 0;
    WORD defaultId = 0; // DM_SETDEFID's, answered by DefDlgProcW's DM_GETDEFID
    HWND savedFocus = nullptr;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    HWND disabledOwner = nullptr; // the owner a modal run disabled, enabled again at its end
};

DialogRecord* DialogRecordOf(HWND dialog);

// The base units of a font: the 52 letters' width / 26, plus 1, halved; the height tmHeight.
// The system font's for a null font.
SIZE DialogBaseUnitsOfFont(HFONT font);
// Pixels to dialog units, rounding up, as the message box lays itself out.
SIZE PixelsToDialogUnits(SIZE pixels, SIZE baseUnits);

// Registers "#32770"; the layer's set-up calls it with the lock held.
void RegisterDialogClassesLocked();

// Focus to a control as the dialog manager gives it: an edit's text is selected.
void DialogSetFocus(HWND dialog, HWND control);
// Whether a window counts for Tab and the arrows: WS_VISIBLE and not WS_DISABLED.
bool DialogItemUsable(HWND hwnd);

} // namespace NER::gui
