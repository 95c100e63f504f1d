// Drawing fixtures: a memory DC over a 32-bit top-down DIB section whose pixels a test reads
// directly, and its PNG for a look or a golden-file comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform-gui/api/win32.h"
#include "platform-gui/images/image-codecs.h"

namespace NER::gui::test {

// Pairs a memory DC with a DIB section it owns, so that GDI drawing through Dc() and direct access
// through m_bits reach the same memory. The constructor selects the bitmap and fills it, and the
// destructor undoes this in reverse. Pixels are kept as 0xAARRGGBB while colours come and go as
// COLORREF, so Fill and Color swap red and blue. Coordinates index m_bits directly and must lie
// inside the canvas.
class CanvasDc {
public:
    CanvasDc(int width, int height, COLORREF fill = 0xFFFFFF) : m_width(width), m_height(height) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = width;
        // The negative height puts the top row first in memory; with 32-bit rows, which need no
        // padding, pixel (x, y) is then at y * m_width + x.
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        m_dc = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_bits = static_cast<uint32_t*>(bits);
        m_old = SelectObject(m_dc, reinterpret_cast<HGDIOBJ>(m_bitmap));
        Fill(fill);
    }
    ~CanvasDc() {
        // The bitmap must leave the DC first: GDI does not delete one that is still selected.
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
        DeleteObject(m_bitmap);
    }
    CanvasDc(const CanvasDc&) = delete;
    CanvasDc& operator=(const CanvasDc&) = delete;

    void Fill(COLORREF c) {
        // Pure red, COLORREF 0x0000FF, becomes 0xFFFF0000 with the alpha set opaque.
        uint32_t p = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        for (int i = 0; i < m_width * m_height; ++i)
            m_bits[i] = p;
    }
    HDC Dc() const { return m_dc; }
    HBITMAP Bitmap() const { return m_bitmap; }
    // The raw 0xAARRGGBB pixel.
    uint32_t At(int x, int y) const { return m_bits[y * m_width + x]; }
    void Set(int x, int y, uint32_t argb) { m_bits[y * m_width + x] = argb; }
    // The pixel as a COLORREF (0x00BBGGRR).
    COLORREF Color(int x, int y) const {
        uint32_t p = At(x, y);
        // Alpha is dropped, so CountNot sees no difference between pixels that differ only there.
        return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
    }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Pixels differing from c inside [x0,x1) x [y0,y1).
    int CountNot(COLORREF c, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += Color(x, y) != c;
        return n;
    }
    NerImage Image() const {
        NerImage img;
        img.width = m_width;
        img.height = m_height;
        img.argb.assign(m_bits, m_bits + m_width * m_height);
        return img;
    }
    bool SavePng(const std::string& path) const { return WritePngFile(Image(), path); }

private:
    int m_width, m_height;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    uint32_t* m_bits = nullptr;
};

} // namespace NER::gui::test
