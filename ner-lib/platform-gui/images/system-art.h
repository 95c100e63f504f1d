// The layer's own system icons and cursors. Internal to platform-gui.
#pragma once

#include <algorithm>

#include "platform-gui/images/image-codecs.h"

namespace NER::gui {

// An IDI_* icon (by its number) at size x size pixels.
NerImage DrawSystemIcon(int id, int size);
// The layer's own cursors of a drag, numbered after the IDC_* ones (NerGetDragCursor hands them out).
constexpr int kNerDragNoDropCursor = 32660;
constexpr int kNerDragMoveCursor = 32661;
constexpr int kNerDragCopyCursor = 32662;
constexpr int kNerDragLinkCursor = 32663;

// An IDC_* cursor (by its number) at 32 x 32 pixels, and its hot spot.
NerImage DrawSystemCursor(int id, POINT& hotspot);

} // namespace NER::gui
