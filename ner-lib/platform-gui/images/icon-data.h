// Icons and cursors as the layer keeps them, for the icon calls, DrawIconEx and the image lists.
// Internal to platform-gui.
#pragma once

#include <memory>
#include <vector>

#include "platform-gui/api/win-images.h"
#include "platform-gui/backend/backend.h"
#include "platform-gui/images/image-codecs.h"

namespace NER::gui {

struct IconData {
    bool icon = true;
    POINT hotspot{0, 0};
    int width = 0;
    int height = 0;
    std::vector<uint32_t> color; // premultiplied ARGB; 0 where the mask is set
    std::vector<uint8_t> mask;   // 1 where the AND mask is set
    std::vector<uint32_t> xorc;  // the colour XORed where the mask is set (0: transparent)
    bool hasAlpha = false;       // colour carries alpha; the mask is then derived from it
    // An animated cursor's pictures in the order they show, each with its time in milliseconds
    // (steps and stepMs of one length); the data above is the first step's. Empty when still.
    std::vector<std::shared_ptr<const IconData>> steps;
    std::vector<uint32_t> stepMs;
};

// The data of an icon or cursor handle (system ones drawn at the size asked for, 0: their own).
std::shared_ptr<const IconData> IconDataOf(HICON icon, int size = 0);
// Whether the icon is one of the system's, drawn at whatever size it is asked for.
bool IconDrawsAtAnySize(HICON icon);
HICON AddIcon(std::shared_ptr<IconData> data, bool shared = false);
IconData IconFromImage(const IconImage& img, bool icon, POINT hotspot);
// The data scaled to cx x cy (the same data when it has that size).
std::shared_ptr<const IconData> ScaleIcon(const std::shared_ptr<const IconData>& d, int cx, int cy);
// The icon's images for the backends (straight ARGB at its own size, 16 and 32 pixels): the
// source of icon pixels the layer's set-up registers (backend/icon-pixels.h).
bool NerIconPixelsOf(HICON icon, std::vector<NerIconImage>& images);
// Draws the data at logical (x, y), cx x cy, with DI_* flags.
bool DrawIconData(HDC hdc, int x, int y, const IconData& d, UINT flags);

} // namespace NER::gui
