// The classic frame's painting, called by DefWindowProcW for WM_NCPAINT and WM_NCACTIVATE.
// Internal to platform-gui.
#pragma once

#include "platform-gui/api/win-base.h"

namespace NER::gui {

// Paints the window's frame (everything outside its client area) through its window DC; active
// chooses the caption's colours.
void NerPaintClassicFrame(HWND hwnd, bool active);

} // namespace NER::gui
