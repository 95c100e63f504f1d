// DIB formats and bitmap objects shared by the GDI, the image readers and the pictures.
// Internal to platform-gui.
#pragma once

#include <memory>
#include <vector>

#include "platform-gui/gdi/gdi-internal.h"

namespace NER::gui {

struct DibFormat {
    int width = 0;
    int height = 0;
    int bpp = 0;
    bool topDown = false;
    int stride = 0;
    int colors = 0; // palette entries after the header
};

// Checks a DIB header the caller gives (sizes, depth, compression); false for anything the
// layer does not draw.
bool CheckDibHeader(const BITMAPINFO* info, DibFormat& f);
std::vector<RGBQUAD> DibPalette(const BITMAPINFO* info, const DibFormat& f);
// A copy of a DIB's header and bits as a bitmap's data; the caller vouches for the bits' size.
std::shared_ptr<BitmapData> DibToBitmapData(const BITMAPINFO* info, const void* bits);
HBITMAP AddBitmapData(std::shared_ptr<BitmapData> data);
std::shared_ptr<BitmapData> BitmapDataOf(HBITMAP bitmap);

} // namespace NER::gui
