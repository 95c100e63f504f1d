// The layer's pixel buffers of backend surfaces, made on first use and dropped with the surface.
#include "platform-gui/backend/surface-pixels.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform-gui/gdi/draw-scope.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

struct PixelBuffer {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
};

// Guarded by the pixel lock.
std::map<NerSurfaceId, PixelBuffer>& Buffers() {
    static std::map<NerSurfaceId, PixelBuffer> buffers;
    return buffers;
}

// Surfaces and their windows are far apart in number, so the window is looked up, not indexed.
bool SurfaceSizeLocked(NerSurfaceId id, int& width, int& height) {
    bool found = false;
    State().windows.ForEach([&](uintptr_t, Window* w) {
        if (!found && w->surface == id) {
            width = w->window.right - w->window.left;
            height = w->window.bottom - w->window.top;
            found = true;
        }
    });
    return found;
}

} // namespace

std::recursive_mutex& PixelLock() {
    static std::recursive_mutex lock;
    return lock;
}

bool SurfacePixelsOfSize(NerSurfaceId id, int width, int height, NerSurfacePixels& out) {
    out = NerSurfacePixels{};
    if (width <= 0 || height <= 0 || width > kNerMaxSurfaceSide || height > kNerMaxSurfaceSide)
        return false;
    PixelBuffer& b = Buffers()[id];
    if (b.width != width || b.height != height) {
        // A resize asks only for the part the window did not show before (unless its class
        // redraws it whole), so the part both sizes share keeps its pixels.
        std::vector<uint8_t> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        const int keepRows = std::min(height, b.height);
        const size_t keepBytes = static_cast<size_t>(std::min(width, b.width)) * 4;
        for (int y = 0; y < keepRows; ++y)
            std::memcpy(bytes.data() + static_cast<size_t>(y) * width * 4,
                        b.bytes.data() + static_cast<size_t>(y) * b.width * 4, keepBytes);
        b.bytes.swap(bytes);
        b.width = width;
        b.height = height;
    }
    out.data = b.bytes.data();
    out.width = width;
    out.height = height;
    out.stride = width * 4;
    return true;
}

bool NerGuiGetSurfacePixels(NerSurfaceId id, NerSurfacePixels& out) {
    out = NerSurfacePixels{};
    int width = 0;
    int height = 0;
    {
        UserLock lock;
        if (!SurfaceSizeLocked(id, width, height))
            return false;
    }
    std::lock_guard<std::recursive_mutex> g(PixelLock());
    return SurfacePixelsOfSize(id, width, height, out);
}

NerSurfacePixelsLock::NerSurfacePixelsLock() {
    PixelLock().lock();
}

NerSurfacePixelsLock::~NerSurfacePixelsLock() {
    PixelLock().unlock();
}

void DropSurfacePixels(NerSurfaceId id) {
    std::lock_guard<std::recursive_mutex> g(PixelLock());
    Buffers().erase(id);
}

} // namespace NER::gui
