// Drawing a picture value into a rectangle: stretched or tiled, the nine cells of a framed
// image, alpha blending, the disabled looks, mirrored DCs, gradients, explorer-bar parts and
// the smooth enlargement of small images through a gradient mesh.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerBitmaps.h"
#include "windows-gui/gui/NerThemeHelper.h"
#include "windows-gui/ui/NerUIImage.h"

namespace NER {

namespace {

// Callers use this for a failed blend, icon or picture call; they carry on with the next tile and
// still return true, so one bad tile does not stop the painting.
void Assert(int line, int level) {
    NerAssertReport("NerUIImageDraw", line, 0, u"FALSE", level);
}

// Rounds to the nearest whole number, halves away from zero: 10 * 2540 / 96 is 264.58 and gives
// 265, and -5 / 2 gives -3. A zero divisor gives 0.
int MulDivRound(int n, int num, int den) {
    if (den == 0)
        return 0;
    // The product is formed in 64 bits, because n * num can pass the range of int before the
    // division brings it back.
    long long v = static_cast<long long>(n) * num;
    long long half = den / 2;
    return static_cast<int>(v >= 0 ? (v + half) / den : (v - half) / den);
}

// Moves the DC's window origin for the drawing and back on every path.
class CNerOriginShift {
public:
    // Moving the window origin by minus the layout corner puts logical (0, 0) on that corner: with
    // a left edge of 40 the origin moves to -40, so x = 0 lands 40 units to the right. One object
    // can hold one shift, since it remembers a single old origin.
    void Shift(HDC hdc, int dx, int dy) {
        if (m_hdc != nullptr) {
            NerAssertReport("NerUIImageDraw", __LINE__, 0, u"!m_dc", 1);
            return;
        }
        // A zero shift leaves m_hdc null, which tells the destructor that there is nothing to
        // restore.
        if (dx == 0 && dy == 0)
            return;
        m_hdc = hdc;
        OffsetWindowOrgEx(hdc, dx, dy, &m_old);
    }
    // The DC belongs to the caller, and grid cells call Draw again inside an outer Draw. Each
    // level puts back the origin it found, so the shifts nest.
    ~CNerOriginShift() {
        if (m_hdc != nullptr)
            SetWindowOrgEx(m_hdc, m_old.x, m_old.y, nullptr);
    }

private:
    HDC m_hdc = nullptr;
    POINT m_old{};
};

// GradientFill takes 16-bit channels with the 8-bit value in the high byte, so 255 becomes 0xFF00.
COLOR16 Channel(BYTE v) {
    return static_cast<COLOR16>(v << 8);
}

TRIVERTEX Vertex(int x, int y, COLORREF cr) {
    return TRIVERTEX{x, y, Channel(GetRValue(cr)), Channel(GetGValue(cr)), Channel(GetBValue(cr)), 0};
}

// The two vertices are opposite corners and GRADIENT_RECT names them by index. The direction flag
// decides along which axis the colours run; the other axis stays constant.
void FillGradient(HDC hdc, int x0, int y0, int x1, int y1, COLORREF from, COLORREF to, bool bVertical) {
    TRIVERTEX v[2] = {Vertex(x0, y0, from), Vertex(x1, y1, to)};
    GRADIENT_RECT r{0, 1};
    GradientFill(hdc, v, 2, &r, 1, bVertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

// IPicture::Render measures its source in hundredths of a millimetre, 2540 to the inch, so pixels
// are converted with the DC's own resolution.
int HimetricX(HDC hdc, int px) {
    return MulDivRound(px, 2540, GetDeviceCaps(hdc, LOGPIXELSX));
}

int HimetricY(HDC hdc, int px) {
    return MulDivRound(px, 2540, GetDeviceCaps(hdc, LOGPIXELSY));
}

} // namespace

// Everything below works in coordinates whose (0, 0) is the corner of rcLayout. The kind then
// picks the painter; an unknown or empty kind returns false with nothing painted.
bool CNerUIImage::Draw(HDC hdc, HWND hWnd, CXThemeHelper* pTheme, const RECT& rcLayout, const RECT& rcArea,
                       bool bStretch, bool bEnabled) {
    // Tested before Load, so an element outside the painted area does not cause its image to be
    // loaded.
    if (rcArea.right <= rcArea.left || rcArea.bottom <= rcArea.top)
        return true;
    // The result is not needed here: gradients use no handles, and an image left without any
    // handle falls through DrawImage to false.
    Load();
    CNerOriginShift origin;
    origin.Shift(hdc, -rcLayout.left, -rcLayout.top);
    int cx = rcLayout.right - rcLayout.left;
    int cy = rcLayout.bottom - rcLayout.top;
    RECT rcDest{0, 0, cx, cy};
    // The area has to move with the origin. It matters to framed images, whose cells pass through
    // Draw again and shift it a second time by their own corner.
    RECT rcAreaHere = rcArea;
    OffsetRect(&rcAreaHere, -rcLayout.left, -rcLayout.top);
    switch (m_nKind) {
    case enNerUIImageImage:
        return DrawImage(hdc, rcDest, rcAreaHere, bStretch, bEnabled);
    case enNerUIImageGradient2:
        // A missing colour is refused before anything is painted, so no half-drawn gradient is
        // left behind.
        if (m_crStart == kNerUINoColor || m_crEnd == kNerUINoColor)
            return false;
        FillGradient(hdc, 0, 0, cx, cy, m_crStart, m_crEnd, m_bVertical != 0);
        return true;
    case enNerUIImageGradient3:
        if (m_crStart == kNerUINoColor || m_crMiddle == kNerUINoColor || m_crEnd == kNerUINoColor)
            return false;
        // Both halves use the middle colour at the same coordinate, so there is no seam. An odd
        // height puts the spare pixel in the second half: 25 splits into 12 and 13.
        if (m_bVertical) {
            FillGradient(hdc, 0, 0, cx, cy / 2, m_crStart, m_crMiddle, true);
            FillGradient(hdc, 0, cy / 2, cx, cy, m_crMiddle, m_crEnd, true);
        } else {
            FillGradient(hdc, 0, 0, cx / 2, cy, m_crStart, m_crMiddle, false);
            FillGradient(hdc, cx / 2, 0, cx, cy, m_crMiddle, m_crEnd, false);
        }
        return true;
    case enNerUIImageExplorerHeader:
    case enNerUIImageExplorerNormalGroupBackground:
    case enNerUIImageExplorerNormalGroupHead:
    case enNerUIImageExplorerSpecialGroupBackground:
    case enNerUIImageExplorerSpecialGroupHead: {
        // Indexed by the distance from enNerUIImageExplorerHeader, so kind 6 takes entry 2, part
        // 8. The table must keep the order of the enum, and a new explorer kind needs an entry
        // here and a case label above.
        static const int kParts[] = {1, 5, 8, 9, 12};
        int part = kParts[m_nKind - enNerUIImageExplorerHeader];
        if (pTheme != nullptr) {
            HTHEME theme = pTheme->OpenThemeData(hWnd, u"EXPLORERBAR");
            if (theme == nullptr)
                return false;
            pTheme->DrawThemeBackground(theme, hdc, part, 1, &rcDest, nullptr);
            pTheme->CloseThemeData(theme);
            return true;
        }
        // Without a theme helper the part becomes a plain button-face rectangle, which counts as
        // drawn. A helper that cannot open the theme returns false instead.
        FillRect(hdc, &rcDest, GetSysColorBrush(COLOR_BTNFACE));
        return true;
    }
    default:
        return false;
    }
}

// The first form that is present wins: frame, bitmap, icon, picture, image list. rcDest starts at
// (0, 0), so its right and bottom are the width and height.
bool CNerUIImage::DrawImage(HDC hdc, const RECT& rcDest, const RECT& rcArea, bool bStretch, bool bEnabled) {
    int cx = rcDest.right;
    int cy = rcDest.bottom;
    // The flag is tested first because SplitFrame reports an assertion when there is no bitmap. If
    // the split fails, the image is drawn below as an ordinary bitmap.
    if (m_bHasFrame && SplitFrame())
        return DrawGrid(hdc, cx, cy, rcArea, bEnabled);
    if (m_hBitmap != nullptr)
        return DrawBitmap(hdc, cx, cy, bStretch, bEnabled);
    if (m_hIcon != nullptr)
        return DrawIcon(hdc, cx, cy, bStretch, bEnabled);
    if (m_pPicture != nullptr)
        return DrawPicture(hdc, cx, cy, bStretch);
    if (m_hImageList != nullptr)
        return DrawImageList(hdc, cx, cy, bStretch, bEnabled);
    return false;
}

// Corners keep their size and the middle row and column take up the difference. With grid columns
// {0, 4, 16, 20} and a width of 100, X becomes {0, 4, 96, 100}: the outer columns stay 4 wide and
// the middle grows from 12 to 92.
bool CNerUIImage::DrawGrid(HDC hdc, int cx, int cy, const RECT& rcArea, bool bEnabled) {
    int w = m_anGridX[3];
    int h = m_anGridY[3];
    int X[4] = {m_anGridX[0], m_anGridX[1], m_anGridX[2] + (cx - w), cx};
    int Y[4] = {m_anGridY[0], m_anGridY[1], m_anGridY[2] + (cy - h), cy};
    // Keeps the lines in ascending order when the target is smaller than the image. With the same
    // grid and a width of 6, X starts as {0, 4, 2, 6} and ends as {0, 4, 4, 6}, so the middle
    // vanishes and the corners remain. e[1] must be capped before e[2] is raised to it.
    for (int* e : {X, Y}) {
        e[1] = std::min(e[1], e[3]);
        e[2] = std::min(e[2], e[3]);
        e[2] = std::max(e[2], e[1]);
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            CNerUIImage* pCell = m_apCells[static_cast<size_t>(r * 3 + c)];
            RECT rc{X[c], Y[r], X[c + 1], Y[r + 1]};
            // SplitFrame creates no value for a cell without width or height, so null entries are
            // normal here.
            if (pCell == nullptr || rc.right <= rc.left || rc.bottom <= rc.top)
                continue;
            // Cells are always stretched, whatever the caller asked for the whole image. The first
            // cell that fails ends the drawing, leaving earlier cells painted.
            if (!pCell->Draw(hdc, nullptr, nullptr, rc, rcArea, true, bEnabled))
                return false;
        }
    }
    return true;
}

// Images with alpha are blended, with a lower opacity for the disabled look; opaque ones are
// copied, with a separately drawn bitmap for the disabled look.
bool CNerUIImage::DrawBitmap(HDC hdc, int cx, int cy, bool bStretch, bool bEnabled) {
    int w = m_nActualWidth;
    int h = m_nActualHeight;
    HDC mem = CreateCompatibleDC(hdc);
    HBITMAP hDisabled = nullptr;
    HBITMAP hSource = m_hBitmap;
    bool bAlpha = m_bHasAlpha != 0;
    if (bAlpha) {
        if (m_hPremultiplied != nullptr)
            hSource = m_hPremultiplied;
    } else if (!bEnabled) {
        // Made with the planes and depth of the memory DC so that it can be selected there. If it
        // cannot be created, hSource stays the normal bitmap and the image is drawn as enabled.
        hDisabled =
            CreateBitmap(std::max(w, 1), std::max(h, 1), static_cast<UINT>(GetDeviceCaps(mem, PLANES)),
                         static_cast<UINT>(GetDeviceCaps(mem, BITSPIXEL)), nullptr);
        if (hDisabled != nullptr) {
            HBITMAP old = SelectObject(mem, hDisabled);
            RECT all{0, 0, w, h};
            // A bitmap created without bits has undefined contents, and the disabled state drawing
            // does not cover every pixel.
            FillRect(mem, &all, GetSysColorBrush(COLOR_BTNFACE));
            DrawStateW(mem, nullptr, nullptr, reinterpret_cast<LPARAM>(m_hBitmap), 0, 0, 0, w, h,
                       DSS_DISABLED | DST_BITMAP);
            SelectObject(mem, old);
            hSource = hDisabled;
        }
    }
    HBITMAP oldSource = SelectObject(mem, hSource);
    int oldMode = SetStretchBltMode(hdc, COLORONCOLOR);
    bool bMirrored = (GetLayout(hdc) & LAYOUT_RTL) != 0;
    if (bAlpha) {
        HDC src = mem;
        HDC flipped = nullptr;
        HBITMAP hFlipped = nullptr;
        HBITMAP oldFlipped = nullptr;
        if (bMirrored) {
            // A copy whose layout is the opposite of the first memory DC's undoes the mirror.
            flipped = CreateCompatibleDC(hdc);
            SetLayout(flipped, (GetLayout(mem) & LAYOUT_RTL) ? 0 : LAYOUT_RTL);
            hFlipped = CreateCompatibleBitmap(hdc, std::max(w, 1), std::max(h, 1));
            oldFlipped = SelectObject(flipped, hFlipped);
            BitBlt(flipped, 0, 0, w, h, mem, 0, 0, SRCCOPY);
            src = flipped;
        }
        BYTE opacity = bEnabled ? 255 : 127;
        if (!bStretch) {
            // The size tests in the loop conditions matter: with w or h at 0 the step would never
            // advance. The last tile is cut to fit, so a 16 pixel image over 40 pixels is drawn
            // 16, 16 and 8 wide.
            for (int x = 0; w > 0 && x < cx; x += w)
                for (int y = 0; h > 0 && y < cy; y += h) {
                    int pw = std::min(w, cx - x);
                    int ph = std::min(h, cy - y);
                    if (!NerBlendWithAlpha(hdc, x, y, pw, ph, src, 0, 0, pw, ph, opacity))
                        Assert(__LINE__, 0);
                }
        } else if (!NerBlendWithAlpha(hdc, 0, 0, cx, cy, src, 0, 0, w, h, opacity)) {
            Assert(__LINE__, 0);
        }
        if (flipped != nullptr) {
            // GDI does not delete a bitmap that is still selected into a DC, so the old one goes
            // back first.
            SelectObject(flipped, oldFlipped);
            DeleteObject(hFlipped);
            DeleteDC(flipped);
        }
    } else if (!bStretch) {
        for (int x = 0; w > 0 && x < cx; x += w)
            for (int y = 0; h > 0 && y < cy; y += h) {
                int pw = std::min(w, cx - x);
                int ph = std::min(h, cy - y);
                if (pw > 0 && ph > 0)
                    StretchBlt(hdc, x, y, pw, ph, mem, 0, 0, pw, ph, SRCCOPY);
            }
    } else {
        // In automatic mode an image is smoothed when both sides are under 64 and at least one
        // grows more than fourfold: 16 by 16 drawn 80 wide is smoothed (64 < 80), drawn at 64 by
        // 64 it is not. A single pixel has no neighbour to blend with and is stretched plainly.
        bool bSmooth =
            !(w == 1 && h == 1) &&
            (m_nSmoothing == 1 || (m_nSmoothing == 0 && w < 64 && h < 64 && (4 * w < cx || 4 * h < cy)));
        // The mesh is built from m_hBitmap, not from hDisabled, so a disabled image takes the
        // plain stretch to keep its look.
        if (bSmooth && bEnabled) {
            // BuildMesh reads m_hBitmap with GetDIBits, which requires that the bitmap is not
            // selected into a DC. The null oldSource keeps the cleanup below from selecting it
            // back again.
            SelectObject(mem, oldSource);
            oldSource = nullptr;
            DrawSmooth(hdc, cx, cy);
        } else if (w != 0 && h != 0) {
            // On a mirrored DC the source is read from its last column leftwards; the flip cancels
            // the mirroring of the DC, so the picture keeps its orientation.
            if (bMirrored)
                StretchBlt(hdc, 0, 0, cx, cy, mem, w - 1, 0, -w, h, SRCCOPY);
            else
                StretchBlt(hdc, 0, 0, cx, cy, mem, 0, 0, w, h, SRCCOPY);
        }
    }
    SetStretchBltMode(hdc, oldMode);
    if (oldSource != nullptr)
        SelectObject(mem, oldSource);
    // The memory DC goes before hDisabled, and only after its original bitmap is back in place, so
    // nothing is deleted while selected.
    DeleteDC(mem);
    if (hDisabled != nullptr)
        DeleteObject(hDisabled);
    return true;
}

// Each source pixel becomes a coloured vertex spread over the target, and GradientFill blends
// between them. Rows are numbered from the bottom, as BuildMesh stores them.
bool CNerUIImage::DrawSmooth(HDC hdc, int cx, int cy) {
    BuildMesh();
    int n = m_nActualWidth;
    int m = m_nActualHeight;
    // BuildMesh returns nothing, so a failed read shows only as a buffer of the wrong size. Going
    // on would index past its end.
    if (m_baCachedBitmapBytes.size() != static_cast<size_t>(n) * static_cast<size_t>(m) * 4) {
        NerAssertReport("NerUIImageDraw", __LINE__, 0,
                        u"m_baCachedBitmapBytes.GetCount() == m_nActualWidth*m_nActualHeight*sizeof(DWORD)",
                        1);
        return false;
    }
    // Up to 256 vertices need no allocation.
    TRIVERTEX stackVertices[256];
    std::vector<TRIVERTEX> heapVertices;
    TRIVERTEX* v = stackVertices;
    size_t count = static_cast<size_t>(n) * static_cast<size_t>(m);
    if (count > 256) {
        heapVertices.resize(count);
        v = heapVertices.data();
    }
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < n; ++c) {
            size_t i = static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(c);
            const BYTE* p = &m_baCachedBitmapBytes[i * 4];
            // The outermost pixels land on the edges of the target: 5 columns over 100 pixels sit
            // at 0, 25, 50, 75 and 100. The test for a single column avoids a division by zero.
            v[i].x = n > 1 ? cx * c / (n - 1) : 0;
            // Row 0 is the bottom row, so y runs backwards: 3 rows over 60 pixels give 60, 30 and
            // 0.
            v[i].y = m > 1 ? cy * (m - 1 - r) / (m - 1) : 0;
            // 32-bit DIB pixels lie in memory as blue, green, red, alpha.
            v[i].Blue = static_cast<COLOR16>(p[0] << 8);
            v[i].Green = static_cast<COLOR16>(p[1] << 8);
            v[i].Red = static_cast<COLOR16>(p[2] << 8);
            v[i].Alpha = static_cast<COLOR16>(p[3] << 8);
        }
    // The triangles from BuildMesh name vertices as row * width + column, the same order in which
    // v was filled; the two must change together.
    if (n >= 2 && m >= 2) {
        std::vector<GRADIENT_TRIANGLE> mesh;
        mesh.reserve(m_aTriangles.size());
        for (const auto& t : m_aTriangles)
            mesh.push_back(GRADIENT_TRIANGLE{static_cast<ULONG>(t[0]), static_cast<ULONG>(t[1]),
                                             static_cast<ULONG>(t[2])});
        GradientFill(hdc, v, static_cast<ULONG>(count), mesh.data(), static_cast<ULONG>(mesh.size()),
                     GRADIENT_FILL_TRIANGLE);
    } else if (m == 1) {
        // One row: bands between neighbouring pixels, over the full height.
        for (int c = 0; c + 1 < n; ++c) {
            TRIVERTEX pair[2] = {v[c], v[c + 1]};
            // With a single row both vertices have y = 0, which would make a band of no height, so
            // the pair is stretched over the full height. v itself is left alone because each
            // inner vertex serves two bands.
            pair[0].y = 0;
            pair[1].y = cy;
            GRADIENT_RECT gr{0, 1};
            GradientFill(hdc, pair, 2, &gr, 1, GRADIENT_FILL_RECT_H);
        }
    } else if (n == 1) {
        // One column: bands over the full width. Rows are stored bottom-up, so the band from
        // row r + 1 (higher) to row r (lower) runs top to bottom.
        for (int r = m - 1; r > 0; --r) {
            // With 3 rows over 60 pixels, r = 2 paints 0 to 30 and r = 1 paints 30 to 60.
            TRIVERTEX pair[2] = {v[r], v[r - 1]};
            pair[0].x = 0;
            pair[1].x = cx;
            GRADIENT_RECT gr{0, 1};
            GradientFill(hdc, pair, 2, &gr, 1, GRADIENT_FILL_RECT_V);
        }
    }
    return true;
}

// A disabled icon is rendered into a 32-bit bitmap and blended at about half opacity, filling the
// rectangle whatever bStretch says. An enabled one goes straight to the DC, tiled or stretched.
bool CNerUIImage::DrawIcon(HDC hdc, int cx, int cy, bool bStretch, bool bEnabled) {
    if (!bEnabled) {
        HDC mem = CreateCompatibleDC(hdc);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = std::max(cx, 1);
        // The negative height makes the rows run from the top, and the minimum of 1 is there
        // because a section of zero size cannot be created.
        bi.bmiHeader.biHeight = -std::max(cy, 1);
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP hBmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HBITMAP old = SelectObject(mem, hBmp);
        if (!DrawIconEx(mem, 0, 0, m_hIcon, cx, cy, 0, nullptr, DI_NORMAL))
            Assert(__LINE__, 0);
        if (!NerBlendWithAlpha(hdc, 0, 0, cx, cy, mem, 0, 0, cx, cy, 128))
            Assert(__LINE__, 0);
        SelectObject(mem, old);
        DeleteObject(hBmp);
        DeleteDC(mem);
        return true;
    }
    if (!bStretch) {
        // At least 1, so the tiling loops advance even when the loaded size is 0.
        int w = std::max(m_nActualWidth, 1);
        int h = std::max(m_nActualHeight, 1);
        // With DI_DEFAULTSIZE a width or height of 0 means the system icon size; without it, 0
        // means the icon's own size. An explicit size is passed through as it is.
        UINT flags = DI_NORMAL | (m_bExplicitSize ? 0 : DI_DEFAULTSIZE);
        for (int x = 0; x < cx; x += w)
            for (int y = 0; y < cy; y += h)
                if (!DrawIconEx(hdc, x, y, m_hIcon, m_nWidth, m_nHeight, 0, nullptr, flags))
                    Assert(__LINE__, 0);
        return true;
    }
    if (!DrawIconEx(hdc, 0, 0, m_hIcon, cx, cy, 0, nullptr, DI_NORMAL))
        Assert(__LINE__, 0);
    return true;
}

// The vertical axis of the picture's source points upwards, so the source starts at its full
// height and takes a negative extent; otherwise the picture would be upside down. At 96 dpi a
// height of 48 pixels is passed as 1270 and -1270.
bool CNerUIImage::DrawPicture(HDC hdc, int cx, int cy, bool bStretch) {
    int w = m_nActualWidth;
    int h = m_nActualHeight;
    if (!bStretch) {
        for (int x = 0; w > 0 && x < cx; x += w)
            for (int y = 0; h > 0 && y < cy; y += h)
                if (FAILED(m_pPicture->Render(hdc, x, y, w, h, 0, HimetricY(hdc, h), HimetricX(hdc, w),
                                              -HimetricY(hdc, h), nullptr)))
                    Assert(__LINE__, 0);
        return true;
    }
    if (FAILED(m_pPicture->Render(hdc, 0, 0, cx, cy, 0, HimetricY(hdc, h), HimetricX(hdc, w),
                                  -HimetricY(hdc, h), nullptr)))
        Assert(__LINE__, 0);
    return true;
}

// Draws the entry once at the shifted origin and does not tile. ILD_SCALE fits it to cx by cy;
// without it these limit the part that is drawn. For the disabled look, CLR_NONE as foreground
// makes the blend use the destination's colours.
bool CNerUIImage::DrawImageList(HDC hdc, int cx, int cy, bool bStretch, bool bEnabled) {
    IMAGELISTDRAWPARAMS p{};
    p.cbSize = sizeof p;
    p.himl = m_hImageList;
    p.i = m_nImageIndex;
    p.hdcDst = hdc;
    p.cx = cx;
    p.cy = cy;
    p.rgbBk = CLR_NONE;
    p.rgbFg = CLR_NONE;
    p.fStyle = (bStretch ? ILD_SCALE : 0) | (bEnabled ? 0 : ILD_BLEND50);
    ImageList_DrawIndirect(&p);
    return true;
}

} // namespace NER
