// Pixel helpers of the picture value: reading a bitmap as 32-bit top-down pixels, making a DIB
// section from such pixels, premultiplying, and finding the frame markers of one pixel line.
//
// Threads: no shared state.
#pragma once

#include <cstdint>
#include <vector>

#include "platform-gui/api/win32.h"

namespace NER {

// The whole bitmap as 32-bit pixels, rows top-down (w x h); false when it cannot be read.
bool NerUIReadPixels(HBITMAP hBitmap, int w, int h, std::vector<uint32_t>& pixels);
// One row (y counted from the top) into row[0..w).
bool NerUIReadRow(HBITMAP hBitmap, int w, int h, int y, uint32_t* row);
// A new 32-bit top-down DIB section of w x h, filled from pixels when given.
HBITMAP NerUICreateDib(int w, int h, const uint32_t* pixels);
bool NerUIRowHasAlpha(const uint32_t* row, int w);
// Each colour byte c becomes (c x a) >> 8, the alpha byte unchanged.
inline uint32_t NerUIPremultiply(uint32_t p) {
    uint32_t a = p >> 24;
    uint32_t b = ((p & 0xFF) * a) >> 8;
    uint32_t g = (((p >> 8) & 0xFF) * a) >> 8;
    uint32_t r = (((p >> 16) & 0xFF) * a) >> 8;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// The stretch band the markers of a line give: [bandStart, bandEnd). A line is pixels
// line[start * stride], ..., line[(end - 1) * stride]; a pixel is marked when (pixel & mask) is
// not 0.
struct NerUIMarkers {
    bool found = false;
    bool run = false; // the markers were a run (else two dots)
    int bandStart = 0;
    int bandEnd = 0;
};
NerUIMarkers NerUIFindMarkers(const uint32_t* line, int start, int end, int stride, uint32_t mask);

} // namespace NER
