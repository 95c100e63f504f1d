// The pixels of the backend surfaces. The layer keeps one buffer for each top-level, popup and
// tooltip, the size of its window rectangle: 32-bit premultiplied ARGB in native byte order
// (Cairo's ARGB32 layout), rows top-down, surface coordinates (0,0 at the window's top left,
// frame included). Painting draws into it; a backend's PresentSurface copies the damaged
// rectangles out of it, so every backend shows the same pixels.
//
// Threads: the UI thread asks for buffers. A buffer stays valid until the next layer call that may
// resize or destroy its window; a resize gives a fresh buffer of the new size (the window
// repaints). Windows of other threads may paint into a buffer meanwhile: a backend that reads
// pixels holds a NerSurfacePixelsLock while it copies them, so it never sees half a drawing
// call (painting holds the same lock for each call).
#pragma once

#include <cstdint>

#include "platform-gui/backend/backend.h"

namespace NER::gui {

struct NerSurfacePixels {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // bytes from one row to the next
};

// The longest side of a surface the layer holds pixels for (a buffer of 16384 x 16384 is 1 GiB;
// the X protocol's limit is twice that side).
constexpr int kNerMaxSurfaceSide = 16384;

// The buffer of a surface, made or resized to its window's current size. False when no window
// has that surface or its size is empty or larger than kNerMaxSurfaceSide a side (nothing is
// drawn or shown of it then).
bool NerGuiGetSurfacePixels(NerSurfaceId id, NerSurfacePixels& out);

// Holds the layer's pixel lock for its scope (recursive on one thread). Take it after
// NerGuiGetSurfacePixels, never around layer calls.
class NerSurfacePixelsLock {
public:
    NerSurfacePixelsLock();
    ~NerSurfacePixelsLock();
    NerSurfacePixelsLock(const NerSurfacePixelsLock&) = delete;
    NerSurfacePixelsLock& operator=(const NerSurfacePixelsLock&) = delete;
};

} // namespace NER::gui
