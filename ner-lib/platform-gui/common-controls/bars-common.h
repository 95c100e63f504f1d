// What the toolbar, rebar and status bar share: their notifications, their placement in the
// parent by the CCS_ styles and the registration of the three classes. Internal to platform-gui.
#pragma once

#include <string>

#include "platform-gui/api/win32.h"

namespace NER::gui {

// Registers "ToolbarWindow32", "ReBarWindow32" and "msctls_statusbar32" (under the layer's lock).
void RegisterBarClassesLocked();

// Fills hdr (hwndFrom, idFrom, code) and sends WM_NOTIFY to target (the parent when null).
LRESULT NerBarNotify(HWND from, HWND target, NMHDR& hdr, UINT code);

// Moves bar along its parent's client edge for its CCS_ styles (CCS_TOP when none is given,
// CCS_BOTTOM, CCS_NOMOVEY keeping the top, CCS_NOPARENTALIGN keeping the place and width) with
// the height given; CCS_NORESIZE leaves it where it is. bottomByDefault: without CCS_TOP the
// bar goes to the bottom (the status bar's way).
void NerPlaceBarInParent(HWND bar, int height, bool bottomByDefault = false);

// The font a bar draws with: the one WM_SETFONT gave, else the GUI font.
HFONT NerBarFont(HFONT set);

// The extent of a line of text in font.
SIZE NerBarTextSize(HWND h, HFONT font, const std::u16string& text);

// The standard accessible object of a bar of class className; S_FALSE (nothing made) for the
// other classes.
HRESULT NerCreateBarAccessible(HWND hwnd, const char16_t* className, REFIID iid, void** object);

} // namespace NER::gui
