// The nine-cell grid of a framed picture and the window regions it gives, the brightness test,
// the smoothing mesh and the pixel helpers they share.
#include <algorithm>
#include <cstring>

#include "portable/base/ner-base.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIImagePixels.h"

namespace NER {

namespace {

// The negative height puts the top row first in memory. At 32 bits a row needs no padding, so a
// buffer of exactly w * h values fits.
BITMAPINFO TopDownInfo(int w, int h) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

// Bitmaps of fewer than 32 bits have no alpha: the layer reads them back opaque, where the
// frame and alpha tests expect the alpha byte 0 that such pixels carry on the reference.
void DropAlphaOfShallowBitmap(HBITMAP hBitmap, uint32_t* px, size_t count) {
    BITMAP bm{};
    // When the bitmap cannot be described, the pixels stay as they were read.
    if (GetObjectW(reinterpret_cast<HGDIOBJ>(hBitmap), sizeof bm, &bm) == 0 || bm.bmBitsPixel >= 32)
        return;
    for (size_t i = 0; i < count; ++i)
        px[i] &= 0x00FFFFFFu;
}

// With an alpha mask a pixel counts when it is not fully transparent; with a colour mask it counts
// when it is not black.
bool Marked(uint32_t p, uint32_t mask) {
    return (p & mask) != 0;
}

// Lightness on the 0..240 scale of hue, lightness and saturation.
int Lightness(BYTE r, BYTE g, BYTE b) {
    int mx = std::max({r, g, b});
    int mn = std::min({r, g, b});
    // Adding 255, half the divisor, rounds to the nearest step. White gives 122655 / 510 = 240,
    // pure red 61455 / 510 = 120 and black 0.
    return ((mx + mn) * 240 + 255) / 510;
}

} // namespace

// Fills the vector with w * h pixels, top row first. The bitmap must not be selected into a DC at
// the time. On false the vector may already have been resized, so its contents mean nothing.
bool NerUIReadPixels(HBITMAP hBitmap, int w, int h, std::vector<uint32_t>& pixels) {
    if (hBitmap == nullptr || w <= 0 || h <= 0)
        return false;
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    BITMAPINFO bi = TopDownInfo(w, h);
    HDC screen = GetDC(nullptr);
    int lines = GetDIBits(screen, hBitmap, 0, static_cast<UINT>(h), pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // A partial read counts as a failure, since the missing rows would look like transparent black
    // pixels.
    if (lines != h)
        return false;
    DropAlphaOfShallowBitmap(hBitmap, pixels.data(), pixels.size());
    return true;
}

// Reads one row without fetching the whole image. The caller provides room for w values, and h
// must be the real height because the header describes the full bitmap.
bool NerUIReadRow(HBITMAP hBitmap, int w, int h, int y, uint32_t* row) {
    if (hBitmap == nullptr || w <= 0 || y < 0 || y >= h)
        return false;
    // Scan lines of a top-down header count from the top.
    BITMAPINFO bi = TopDownInfo(w, h);
    HDC screen = GetDC(nullptr);
    int lines = GetDIBits(screen, hBitmap, static_cast<UINT>(y), 1, row, &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (lines != 1)
        return false;
    DropAlphaOfShallowBitmap(hBitmap, row, static_cast<size_t>(w));
    return true;
}

// The caller owns the returned bitmap and frees it with DeleteObject. Null pixels give an all-zero
// image; otherwise w * h values are copied, top row first.
HBITMAP NerUICreateDib(int w, int h, const uint32_t* pixels) {
    if (w <= 0 || h <= 0)
        return nullptr;
    BITMAPINFO bi = TopDownInfo(w, h);
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP hDib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (hDib == nullptr || bits == nullptr) {
        if (hDib != nullptr)
            DeleteObject(hDib);
        return nullptr;
    }
    if (pixels != nullptr)
        std::memcpy(bits, pixels, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    else
        std::memset(bits, 0, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    return hDib;
}

// One pixel with a non-zero alpha byte is enough; a row whose alpha bytes are all 0 counts as
// having none.
bool NerUIRowHasAlpha(const uint32_t* row, int w) {
    for (int i = 0; i < w; ++i)
        if ((row[i] & 0xFF000000u) != 0)
            return true;
    return false;
}

// Finds the stretchable band on a marker line, given either as a solid run or as two dots just
// outside it. Marks at 5 to 16 and dots at 4 and 17 both give the band 5 up to, but not including,
// 17. A line with a mixed pattern is no marker line.
NerUIMarkers NerUIFindMarkers(const uint32_t* line, int start, int end, int stride, uint32_t mask) {
    NerUIMarkers m;
    // A stride of 1 walks along a row; the image width walks down a column.
    auto at = [&](int i) { return line[static_cast<size_t>(i) * static_cast<size_t>(stride)]; };
    int i = start;
    while (i < end && !Marked(at(i), mask))
        ++i;
    if (i >= end)
        return m;
    int j = end - 1;
    // Stops at i at the latest, so a line with a single mark ends with i == j.
    while (j > i && !Marked(at(j), mask))
        --j;
    // Two adjacent marks have nothing between them and leave both flags true. The run test comes
    // first, so they count as a run of two.
    bool allMarked = true;
    bool noneMarked = true;
    for (int k = i + 1; k < j; ++k) {
        if (Marked(at(k), mask))
            noneMarked = false;
        else
            allMarked = false;
    }
    if (i == j || allMarked) {
        m.found = true;
        m.run = true;
        m.bandStart = i;
        m.bandEnd = j + 1;
        return m;
    }
    if (noneMarked) {
        // A dot on the first or last position of the line leaves no edge beside it.
        if (i == start || j == end - 1)
            return m;
        m.found = true;
        m.bandStart = i + 1;
        m.bandEnd = j;
    }
    return m;
}

// --- the nine-cell grid ---------------------------------------------------------------------

bool CNerUIImage::SplitFrame() {
    // The first attempt decides, failures included, so a picture without usable markers is not
    // read again at every paint.
    if (m_bGridTried)
        return m_bGridOk != 0;
    if (m_hBitmap == nullptr) {
        NerAssertReport("NerUIImage", __LINE__, 0, u"m_hBitmap", 0);
        return false;
    }
    // Set only after the bitmap check, so a call made before there is a bitmap does not use up the
    // one attempt.
    m_bGridTried = 1;
    m_bGridOk = 0;
    BITMAP bm{};
    if (GetObjectW(reinterpret_cast<HGDIOBJ>(m_hBitmap), sizeof bm, &bm) == 0)
        return false;
    int w = bm.bmWidth;
    int h = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    // One line goes to the markers, so at least one more is needed for the picture itself.
    if (w < 2 || h < 2)
        return false;
    // Images of up to 1024 bytes are split on the stack.
    uint32_t stackPixels[256];
    std::vector<uint32_t> heapPixels;
    uint32_t* px = stackPixels;
    size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (count * 4 > sizeof stackPixels) {
        if (!NerUIReadPixels(m_hBitmap, w, h, heapPixels))
            return false;
        px = heapPixels.data();
    } else {
        std::vector<uint32_t> tmp;
        if (!NerUIReadPixels(m_hBitmap, w, h, tmp))
            return false;
        std::copy(tmp.begin(), tmp.end(), stackPixels);
    }
    // With alpha, a marker is any pixel that is not fully transparent; without it, any pixel that
    // is not black.
    uint32_t mask = m_bHasAlpha ? 0xFF000000u : 0x00FFFFFFu;
    // Both scans start at 1 because the corner pixel lies on the marker row and the marker column
    // alike. The second one steps by w to go down the first column.
    NerUIMarkers mx = NerUIFindMarkers(px, 1, w, 1, mask);
    NerUIMarkers my = NerUIFindMarkers(px, 1, h, w, mask);
    if (!mx.found && !my.found)
        return false;
    // An axis without markers becomes one band over the whole width: the lines are {0, 0, w - 1, w
    // - 1}, so the outer columns are empty and everything stretches. The rows below work the same
    // way.
    if (!mx.found) {
        mx.bandStart = 1;
        mx.bandEnd = w;
    }
    if (!my.found) {
        my.bandStart = 1;
        my.bandEnd = h;
    }
    // Converts bitmap positions into positions without the marker line. A bitmap 21 wide with a
    // run from 5 to 16 has the band 5 to 17 and gives {0, 4, 16, 20}.
    m_anGridX = {0, mx.bandStart - 1, mx.bandEnd - 1, w - 1};
    m_anGridY = {0, my.bandStart - 1, my.bandEnd - 1, h - 1};
    for (HRGN& r : m_ahCellRegions) {
        if (r != nullptr)
            DeleteObject(r);
        r = nullptr;
    }
    for (CNerUIImage*& p : m_apCells) {
        delete p;
        p = nullptr;
    }
    // The marker row and column are skipped when their markers were a run; dot markers sit in
    // the image itself.
    int skipX = mx.found && mx.run ? 1 : 0;
    int skipY = my.found && my.run ? 1 : 0;
    bool bAlphaSeen = false;
    HDC screen = GetDC(nullptr);
    HDC src = CreateCompatibleDC(screen);
    HDC dst = CreateCompatibleDC(screen);
    // Selected only now, after the pixels were read, because GetDIBits needs the bitmap free of
    // any DC.
    HBITMAP oldSrc = SelectObject(src, m_hBitmap);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            int x0 = m_anGridX[c];
            int x1 = m_anGridX[c + 1];
            int y0 = m_anGridY[r];
            int y1 = m_anGridY[r + 1];
            int cw = x1 - x0;
            int ch = y1 - y0;
            int n = r * 3 + c;
            // Starts as the full cell, from which single pixels are cut below. A cell without
            // width or height gets an empty region.
            HRGN rgn = CreateRectRgn(0, 0, std::max(cw, 0), std::max(ch, 0));
            bool bCentre = r == 1 && c == 1;
            // The centre never loses pixels; it is scanned only to learn whether the image has
            // alpha, and not at all once an earlier cell has shown that.
            if (!bCentre || !bAlphaSeen) {
                for (int y = 0; y < ch; ++y) {
                    int py = y0 + y + skipY;
                    if (py >= h)
                        break;
                    for (int x = 0; x < cw; ++x) {
                        int pxx = x0 + x + skipX;
                        if (pxx >= w)
                            break;
                        uint32_t p =
                            px[static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(pxx)];
                        if ((p & 0xFF000000u) != 0)
                            bAlphaSeen = true;
                        // A pixel with no bit under the mask is a hole in the window shape:
                        // transparent where the image has alpha, black where it has none.
                        if (!bCentre && (p & mask) == 0) {
                            HRGN hole = CreateRectRgn(x, y, x + 1, y + 1);
                            CombineRgn(rgn, rgn, hole, RGN_DIFF);
                            DeleteObject(hole);
                        }
                    }
                }
            }
            // The value owns these regions; Clear and the next split delete them. They stay
            // relative to their cell's corner.
            m_ahCellRegions[static_cast<size_t>(n)] = rgn;
            if (cw > 0 && ch > 0) {
                HBITMAP cell = CreateCompatibleBitmap(screen, cw, ch);
                if (cell != nullptr) {
                    HBITMAP oldDst = SelectObject(dst, cell);
                    BitBlt(dst, 0, 0, cw, ch, src, x0 + 1, y0 + 1, SRCCOPY);
                    SelectObject(dst, oldDst);
                    // Not shared, so the cell value owns its bitmap and deletes it with itself.
                    // The bitmap was taken out of dst first, leaving it free for the cell to use.
                    auto* pCell = new CNerUIImage(cell, false);
                    // Keeps a cell from being taken for a framed image itself, as its own first
                    // row or column may happen to look like markers.
                    pCell->m_bNoFrameDetection = 1;
                    m_apCells[static_cast<size_t>(n)] = pCell;
                }
            }
        }
    }
    SelectObject(src, oldSrc);
    DeleteDC(src);
    DeleteDC(dst);
    ReleaseDC(nullptr, screen);
    // Done after the loop because alpha may first show up in a late cell; all cells then get the
    // same flag and are blended alike.
    if (bAlphaSeen)
        for (CNerUIImage* p : m_apCells)
            if (p != nullptr)
                p->m_bHasAlpha = 1;
    m_bGridOk = 1;
    return true;
}

// Only the four corners carry their pixel shape; the edges and the centre are added as full
// rectangles. On false *phRgn is untouched; on true it holds a new region that the caller owns.
bool CNerUIImage::BuildFrameRegion(int nWidth, int nHeight, HRGN* phRgn) {
    if (!Load() || !SplitFrame())
        return false;
    // Deleted only once the split has succeeded, so a failure leaves the caller its old region.
    // *phRgn must be null or a region the caller may delete.
    if (*phRgn != nullptr)
        DeleteObject(*phRgn);
    // The same stretching as in DrawGrid: columns {0, 4, 16, 20} at a width of 100 become {0, 4,
    // 96, 100}.
    int X[4] = {m_anGridX[0], m_anGridX[1], m_anGridX[2] + (nWidth - m_anGridX[3]), nWidth};
    int Y[4] = {m_anGridY[0], m_anGridY[1], m_anGridY[2] + (nHeight - m_anGridY[3]), nHeight};
    HRGN result = CreateRectRgn(0, 0, 0, 0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            bool bCorner = r != 1 && c != 1;
            HRGN part = nullptr;
            if (bCorner) {
                HRGN cell = m_ahCellRegions[static_cast<size_t>(r * 3 + c)];
                if (cell == nullptr)
                    continue;
                // OffsetRgn moves a region in place, so a copy is moved; the stored one must stay
                // at its own origin for the next window size.
                part = CreateRectRgn(0, 0, 0, 0);
                CombineRgn(part, cell, nullptr, RGN_COPY);
                OffsetRgn(part, X[c], Y[r]);
            } else {
                // At sizes smaller than the corners together, the middle span can shrink to
                // nothing or turn around; it then adds nothing.
                if (X[c + 1] <= X[c] || Y[r + 1] <= Y[r])
                    continue;
                part = CreateRectRgn(X[c], Y[r], X[c + 1], Y[r + 1]);
            }
            CombineRgn(result, result, part, RGN_OR);
            DeleteObject(part);
        }
    }
    *phRgn = result;
    return true;
}

// --- brightness -----------------------------------------------------------------------------

bool CNerUIImage::IsDark(bool& bDark) {
    // The return value says whether a verdict exists, and bDark carries it. Both are remembered,
    // so the sampling runs once.
    if (m_bDarkTested) {
        bDark = m_bIsDark != 0;
        return m_bDarkValid != 0;
    }
    Load();
    bool bValid = false;
    bDark = false;
    if (m_nKind == enNerUIImageImage) {
        // Returns before the result is recorded, so an image that has no handle yet is tested
        // again at the next call.
        if (m_hBitmap == nullptr && m_pPicture == nullptr) {
            NerAssertReport("NerUIImage", __LINE__, 0, u"FALSE", 0);
            return false;
        }
        int w = m_nActualWidth;
        int h = m_nActualHeight;
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        HBITMAP hRendered = nullptr;
        HBITMAP old = nullptr;
        if (m_hBitmap != nullptr) {
            old = SelectObject(mem, m_hBitmap);
        } else {
            hRendered = CreateCompatibleBitmap(screen, std::max(w, 1), std::max(h, 1));
            if (hRendered == nullptr) {
                DeleteDC(mem);
                ReleaseDC(nullptr, screen);
                NerAssertReport("NerUIImage", __LINE__, 0, u"FALSE", 0);
                return false;
            }
            old = SelectObject(mem, hRendered);
            OLE_XSIZE_HIMETRIC hw = 0;
            OLE_YSIZE_HIMETRIC hh = 0;
            m_pPicture->get_Width(&hw);
            m_pPicture->get_Height(&hh);
            // Renders the whole picture in its own units; the source starts at the top with a
            // negative height because its vertical axis points upwards.
            m_pPicture->Render(mem, 0, 0, w, h, 0, hh, hw, -hh, nullptr);
        }
        long sum = 0;
        int n = 0;
        // Takes 20 by 20 samples spread evenly. For a width of 100 the columns are 0, 5 and so on
        // to 95, never w itself; images smaller than 20 pixels have some pixels sampled more than
        // once.
        for (int i = 0; i < 20; ++i) {
            for (int j = 0; j < 20; ++j) {
                COLORREF cr = GetPixel(mem, w * i / 20, h * j / 20);
                // Points outside the bitmap give CLR_INVALID and are left out of both the sum and
                // the count, so they do not shift the average.
                if (cr == CLR_INVALID)
                    continue;
                sum += Lightness(GetRValue(cr), GetGValue(cr), GetBValue(cr));
                ++n;
            }
        }
        SelectObject(mem, old);
        if (hRendered != nullptr)
            DeleteObject(hRendered);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
        if (n > 0) {
            bValid = true;
            // The average is cut to a whole number on the 0 to 240 scale. An even grey of 105 has
            // lightness 99 and is dark; 106 has 100 and is not.
            bDark = sum / n <= 99;
        }
    } else if (m_nKind == enNerUIImageGradient2 && m_crStart != kNerUINoColor && m_crEnd != kNerUINoColor) {
        bValid = true;
        // The sum of both ends is compared, so this limit differs from the one for images: black
        // to white gives 0 + 240 = 240 and counts as dark.
        bDark = Lightness(GetRValue(m_crStart), GetGValue(m_crStart), GetBValue(m_crStart)) +
                    Lightness(GetRValue(m_crEnd), GetGValue(m_crEnd), GetBValue(m_crEnd)) <
                256;
    }
    // A kind without a verdict, such as a three-colour gradient, is recorded too, as tested but
    // not valid.
    m_bDarkTested = 1;
    m_bDarkValid = bValid ? 1 : 0;
    m_bIsDark = bDark ? 1 : 0;
    return bValid;
}

// --- the smoothing mesh ---------------------------------------------------------------------

void CNerUIImage::BuildMesh() {
    // Clear resets the flag together with the buffer and the triangles, so a cleared value builds
    // its mesh anew.
    if (m_bMeshBuilt)
        return;
    Load();
    int w = m_nActualWidth;
    int h = m_nActualHeight;
    std::vector<uint32_t> pixels;
    // Leaves the flag unset, so the next drawing tries again; DrawSmooth recognises the failure by
    // the size of the buffer.
    if (m_hBitmap == nullptr || !NerUIReadPixels(m_hBitmap, w, h, pixels))
        return;
    // Stored bottom-up, as the mesh drawing reads rows.
    m_baCachedBitmapBytes.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    // Row 0 of the buffer comes from row h - 1 of the top-down pixels.
    for (int r = 0; r < h; ++r)
        std::memcpy(&m_baCachedBitmapBytes[static_cast<size_t>(r) * static_cast<size_t>(w) * 4],
                    &pixels[static_cast<size_t>(h - 1 - r) * static_cast<size_t>(w)],
                    static_cast<size_t>(w) * 4);
    m_aTriangles.clear();
    // Triangles need at least two rows and two columns; DrawSmooth paints single rows and columns
    // as bands instead.
    if (w > 1 && h > 1) {
        for (int i = 0; i + 1 < h; ++i)
            for (int j = 0; j + 1 < w; ++j) {
                // Each square of four neighbouring pixels becomes two triangles sharing a
                // diagonal. In an image 3 wide the first square gives {0, 1, 3} and {4, 1, 3}; a 3
                // by 3 image has 8 triangles.
                m_aTriangles.push_back({i * w + j, i * w + j + 1, (i + 1) * w + j});
                m_aTriangles.push_back({(i + 1) * w + j + 1, i * w + j + 1, (i + 1) * w + j});
            }
    }
    m_bMeshBuilt = 1;
}

} // namespace NER
