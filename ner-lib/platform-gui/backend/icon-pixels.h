// The pixels of icons for the backends, which show a window's icon (WM_SETICON, or the class
// icon) on the desktop. Icons belong to the layer's image code: it gives their images through
// the source it registers here at the layer's set-up (a program or test may set another one);
// without one, windows show no icon.
//
// Threads: the source is registered once at start-up and called on the UI thread.
#pragma once

#include <vector>

#include "platform-gui/backend/backend.h"

namespace NER::gui {

// Fills images with the icon's images, every size it has; false for a handle that is no icon.
using NerIconPixelSource = bool (*)(HICON icon, std::vector<NerIconImage>& images);

void NerGuiSetIconPixelSource(NerIconPixelSource source);
// The layer's set-up registers its own image code's source this way: only when none is set.
void NerGuiSetDefaultIconPixelSource(NerIconPixelSource source);

} // namespace NER::gui
