// Fills shared by the GDI's calls. Internal to platform-gui.
#pragma once

#include "platform-gui/gdi/gdi-internal.h"

namespace NER::gui {

// A brush handle (or (HBRUSH)(COLOR_* + 1)) as its record; false for none.
bool ResolveBrush(HDC hdc, HBRUSH brush, BrushRec& out);
// Fills a logical rectangle with the brush (the DC's own when null) through a raster operation
// index (0xF0 PATCOPY). False for a bad DC or brush.
bool FillTargetRect(HDC hdc, const RECT& logical, HBRUSH brush, uint8_t ropIndex);

} // namespace NER::gui
