// The GDI's pixels: fills and shapes to the pixel, raster operations, stretching, alpha
// blending, gradients, clipping, mirrored DCs and the DIB formats.
#include <gtest/gtest.h>

#include <cstring>

#include "platform-gui/tests/support/gdi_test_util.h"

namespace NER::gui::test {
namespace {

// Runs each drawing call on a small memory canvas and checks single pixels or a count of changed
// ones, mostly on both sides of an edge, where an error of one pixel shows. A canvas starts white
// unless a ground colour is given. Color reads a COLORREF, while Set and At work with the raw
// 0xAARRGGBB value, which the tests use where alpha matters. Pens, brushes, fonts and bitmaps made
// by a test are taken out of their DC, by selecting another object, before they are deleted.
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// The caller owns the brush and has to delete it.
HBRUSH Solid(COLORREF c) {
    return CreateSolidBrush(c);
}

TEST(GdiPixels, FillRectCoversLeftAndTopButNotRightAndBottom) {
    CanvasDc c(20, 20);
    HBRUSH b = Solid(kRed);
    RECT r{5, 6, 10, 12};
    ASSERT_TRUE(FillRect(c.Dc(), &r, b));
    EXPECT_EQ(kRed, c.Color(5, 6));
    EXPECT_EQ(kRed, c.Color(9, 11));
    EXPECT_EQ(kWhite, c.Color(10, 11));
    EXPECT_EQ(kWhite, c.Color(9, 12));
    EXPECT_EQ(kWhite, c.Color(4, 6));
    // 5 columns by 6 rows make 30 pixels, so nothing else on the canvas was touched.
    EXPECT_EQ(30, c.CountNot(kWhite, 0, 0, 20, 20));
    // A system colour given as (HBRUSH)(COLOR_* + 1).
    RECT r2{0, 0, 2, 2};
    // The value is a colour index and not a brush handle, so there is nothing to delete. The one
    // added keeps index 0 apart from a null brush.
    FillRect(c.Dc(), &r2, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_3DFACE + 1)));
    EXPECT_EQ(GetSysColor(COLOR_3DFACE), c.Color(1, 1));
    DeleteObject(b);
}

TEST(GdiPixels, RectangleDrawsThePenInsideAndFillsWithTheBrush) {
    // One row per pen: the colours expected at the corner, in the middle and in column 9 of a
    // rectangle from 2 to 10.
    struct Case {
        HGDIOBJ pen;
        COLORREF border;
        COLORREF inside;
        COLORREF lastColumn; // x = 9, the rectangle's right edge minus one
    };
    HPEN red = CreatePen(PS_SOLID, 1, kRed);
    HBRUSH blue = Solid(kBlue);
    const Case cases[] = {
        {reinterpret_cast<HGDIOBJ>(red), kRed, kBlue, kRed},
        // Without a pen the fill ends a pixel short on the right and bottom.
        {GetStockObject(NULL_PEN), kBlue, kBlue, kWhite},
    };
    for (const Case& k : cases) {
        CanvasDc c(20, 20);
        SelectObject(c.Dc(), k.pen);
        SelectObject(c.Dc(), reinterpret_cast<HGDIOBJ>(blue));
        ASSERT_TRUE(Rectangle(c.Dc(), 2, 2, 10, 10));
        EXPECT_EQ(k.border, c.Color(2, 2));
        EXPECT_EQ(k.inside, c.Color(5, 5));
        // With the red pen column 9 is the border. With NULL_PEN the fill covers columns 2 to 8,
        // so column 9 is still white.
        EXPECT_EQ(k.lastColumn, c.Color(9, 5));
        EXPECT_EQ(kWhite, c.Color(10, 5));
        // The pen and brush serve both cases and are deleted after the loop, so each canvas lets
        // go of them first.
        SelectObject(c.Dc(), GetStockObject(BLACK_PEN));
        SelectObject(c.Dc(), GetStockObject(WHITE_BRUSH));
    }
    DeleteObject(red);
    DeleteObject(blue);
}

TEST(GdiPixels, LinesLeaveOutTheirLastPointAndFollowThePenStyle) {
    CanvasDc c(40, 10);
    HPEN pen = CreatePen(PS_SOLID, 1, kBlack);
    SelectObject(c.Dc(), reinterpret_cast<HGDIOBJ>(pen));
    MoveToEx(c.Dc(), 0, 1, nullptr);
    LineTo(c.Dc(), 10, 1);
    EXPECT_EQ(kBlack, c.Color(0, 1));
    EXPECT_EQ(kBlack, c.Color(9, 1));
    // The line runs from 0 to 9; the point given to LineTo is left for the next line to draw.
    EXPECT_EQ(kWhite, c.Color(10, 1));
    POINT pos{};
    GetCurrentPositionEx(c.Dc(), &pos);
    // The current position is that undrawn point, so joined lines draw it once.
    EXPECT_EQ(10, pos.x);
    // PS_DOT: three on, three off.
    HPEN dot = CreatePen(PS_DOT, 1, kBlack);
    SelectObject(c.Dc(), reinterpret_cast<HGDIOBJ>(dot));
    // In transparent mode the gaps of a dotted pen are left alone; in opaque mode they would take
    // the background colour.
    SetBkMode(c.Dc(), TRANSPARENT);
    MoveToEx(c.Dc(), 0, 5, nullptr);
    LineTo(c.Dc(), 12, 5);
    std::string runs;
    for (int x = 0; x < 12; ++x)
        runs += c.Color(x, 5) == kBlack ? '#' : '.';
    // Twelve pixels hold two full periods of six, so both the run lengths and the starting phase
    // are checked.
    EXPECT_EQ("###...###...", runs);
    SelectObject(c.Dc(), GetStockObject(BLACK_PEN));
    DeleteObject(pen);
    DeleteObject(dot);
}

TEST(GdiPixels, BitBltRasterOperations) {
    struct Case {
        DWORD rop;
        COLORREF src, dst, pattern, expected;
    };
    // The values differ in their bits so that a wrong operation shows. SRCAND: 0xF0 & 0x3C = 0x30.
    // SRCINVERT: 0xFF ^ 0x0F = 0xF0. PATINVERT takes brush and destination, 0x0F ^ 0xFF = 0xF0,
    // and MERGECOPY takes source and brush, 0xF0 & 0x3C = 0x30. Where an operand plays no part it
    // still gets a value, which must not leak into the result.
    const Case cases[] = {
        {SRCCOPY, RGB(10, 20, 30), RGB(200, 200, 200), 0, RGB(10, 20, 30)},
        {SRCAND, RGB(0xF0, 0x0F, 0xFF), RGB(0x3C, 0x3C, 0x3C), 0, RGB(0x30, 0x0C, 0x3C)},
        {SRCPAINT, RGB(0xF0, 0x0F, 0x00), RGB(0x0C, 0x30, 0x00), 0, RGB(0xFC, 0x3F, 0x00)},
        {SRCINVERT, RGB(0xFF, 0x00, 0xAA), RGB(0x0F, 0x0F, 0xAA), 0, RGB(0xF0, 0x0F, 0x00)},
        {NOTSRCCOPY, RGB(0xFF, 0x00, 0x0F), RGB(1, 2, 3), 0, RGB(0x00, 0xFF, 0xF0)},
        {DSTINVERT, RGB(9, 9, 9), RGB(0xFF, 0x80, 0x00), 0, RGB(0x00, 0x7F, 0xFF)},
        {PATCOPY, RGB(9, 9, 9), RGB(1, 1, 1), RGB(0x12, 0x34, 0x56), RGB(0x12, 0x34, 0x56)},
        {PATINVERT, RGB(9, 9, 9), RGB(0xFF, 0xFF, 0x00), RGB(0x0F, 0xF0, 0x0F), RGB(0xF0, 0x0F, 0x0F)},
        {MERGECOPY, RGB(0xF0, 0xF0, 0xF0), RGB(1, 1, 1), RGB(0x3C, 0x3C, 0x3C), RGB(0x30, 0x30, 0x30)},
        {BLACKNESS, RGB(9, 9, 9), RGB(1, 1, 1), 0, kBlack},
        {WHITENESS, RGB(9, 9, 9), RGB(1, 1, 1), 0, kWhite},
    };
    for (const Case& k : cases) {
        CanvasDc src(4, 4, k.src), dst(4, 4, k.dst);
        HBRUSH pat = Solid(k.pattern);
        // The pattern is the brush selected into the destination DC, not the source's.
        SelectObject(dst.Dc(), reinterpret_cast<HGDIOBJ>(pat));
        ASSERT_TRUE(BitBlt(dst.Dc(), 0, 0, 2, 2, src.Dc(), 0, 0, k.rop));
        // The blit covers 2 by 2 of the 4 by 4 canvas, so (1,1) is its last pixel and (2,2) the
        // first one beyond it.
        EXPECT_EQ(k.expected, dst.Color(1, 1)) << std::hex << k.rop;
        EXPECT_EQ(k.dst, dst.Color(2, 2)) << "outside the blit";
        // The brush has to leave the DC before it can be deleted.
        SelectObject(dst.Dc(), GetStockObject(WHITE_BRUSH));
        DeleteObject(pat);
    }
}

TEST(GdiPixels, StretchBltColorOnColorTakesTheNearestPixel) {
    CanvasDc src(2, 2);
    // Red, green, blue and black, one to each pixel, so every quarter of the enlarged picture
    // names its source.
    src.Set(0, 0, 0xFFFF0000u);
    src.Set(1, 0, 0xFF00FF00u);
    src.Set(0, 1, 0xFF0000FFu);
    src.Set(1, 1, 0xFF000000u);
    CanvasDc dst(8, 8);
    SetStretchBltMode(dst.Dc(), COLORONCOLOR);
    ASSERT_TRUE(StretchBlt(dst.Dc(), 0, 0, 8, 8, src.Dc(), 0, 0, 2, 2, SRCCOPY));
    // Each source pixel becomes a block of four by four: columns 0 to 3 come from source column 0
    // and columns 4 to 7 from column 1.
    EXPECT_EQ(0xFFFF0000u, dst.At(3, 3));
    EXPECT_EQ(0xFF00FF00u, dst.At(4, 3));
    EXPECT_EQ(0xFF0000FFu, dst.At(3, 4));
    EXPECT_EQ(0xFF000000u, dst.At(7, 7));
    // Shrinking takes the pixel at the middle of each span; a negative width mirrors, so the
    // source [0, 8) read from its right gives the middle column 4 first.
    CanvasDc small(2, 2);
    SetStretchBltMode(small.Dc(), COLORONCOLOR);
    // Each destination pixel stands for a span of four. Mirrored, column 0 covers source columns 4
    // to 7 and reads x = 6, and column 1 covers 0 to 3 and reads x = 2.
    ASSERT_TRUE(StretchBlt(small.Dc(), 0, 0, 2, 2, dst.Dc(), 8, 0, -8, 8, SRCCOPY));
    EXPECT_EQ(0xFF000000u, small.At(0, 1)) << "from x = 6, the black quarter";
    EXPECT_EQ(0xFF00FF00u, small.At(0, 0)) << "from x = 6 of the top row";
    EXPECT_EQ(0xFFFF0000u, small.At(1, 0)) << "from x = 2";
    // BLACKONWHITE keeps what any pixel of a shrunk span has dark: red AND green is black.
    CanvasDc anded(1, 1);
    // No mode is set on this DC, so the default BLACKONWHITE applies. The source is the top half,
    // red and green: 0xFFFF0000 & 0xFF00FF00 = 0xFF000000.
    ASSERT_TRUE(StretchBlt(anded.Dc(), 0, 0, 1, 1, dst.Dc(), 0, 0, 8, 4, SRCCOPY));
    EXPECT_EQ(0xFF000000u, anded.At(0, 0));
}

TEST(GdiPixels, AlphaBlendWithConstantAndPerPixelAlpha) {
    struct Case {
        BYTE constant;
        BYTE format;
        uint32_t src, dst, expected;
    };
    // Worked out: with constant 127, black over white gives 255 * 128 / 255 = 128, or 0x80. Per
    // pixel, a source alpha of 0x80 lets 255 - 128 = 127 parts of the blue through, or 0x7F, and
    // alpha comes to 0x80 + 0x7F = 0xFF. In the last row the constant 128 first turns the opaque
    // red into 0x80800000, which then goes over black.
    const Case cases[] = {
        // Constant 255 without per-pixel alpha copies the source, its alpha byte included.
        {255, 0, 0xFF102030u, 0xFFFFFFFFu, 0xFF102030u},
        // Constant 127: (s * 127 + d * 128) / 255 per channel, alpha too.
        {127, 0, 0xFF000000u, 0xFFFFFFFFu, 0xFF808080u},
        {127, 0, 0xFFFF0000u, 0xFF0000FFu, 0xFF7F0080u},
        // Per pixel: premultiplied source over the destination.
        {255, AC_SRC_ALPHA, 0x80800000u, 0xFF0000FFu, 0xFF80007Fu},
        {255, AC_SRC_ALPHA, 0x00000000u, 0xFF123456u, 0xFF123456u},
        // Both: the constant scales the source first.
        {128, AC_SRC_ALPHA, 0xFFFF0000u, 0xFF000000u, 0xFF800000u},
    };
    for (const Case& k : cases) {
        CanvasDc src(2, 2), dst(2, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // Every pixel gets the value, alpha included, which a COLORREF could not carry.
                src.Set(x, y, k.src);
                dst.Set(x, y, k.dst);
            }
        BLENDFUNCTION bf{AC_SRC_OVER, 0, k.constant, k.format};
        ASSERT_TRUE(AlphaBlend(dst.Dc(), 0, 0, 2, 2, src.Dc(), 0, 0, 2, 2, bf));
        EXPECT_EQ(k.expected, dst.At(1, 1))
            << std::hex << k.src << " over " << k.dst << " at " << std::dec << int(k.constant);
    }
    // A source rectangle outside the source bitmap is refused.
    CanvasDc src(2, 2), dst(2, 2);
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, 0};
    // The source runs from 1 to 3 in a bitmap that is 2 wide and 2 high.
    EXPECT_FALSE(AlphaBlend(dst.Dc(), 0, 0, 2, 2, src.Dc(), 1, 1, 2, 2, bf));
}

TEST(GdiPixels, GradientFillRectanglesAndTriangles) {
    CanvasDc c(101, 20);
    // Vertex channels have 16 bits and the high byte is the colour, so 0xFF00 is 255 and 0x8000 is
    // 128.
    TRIVERTEX v[2] = {{0, 0, 0x0000, 0x0000, 0x0000, 0xFF00}, {100, 10, 0xFF00, 0x8000, 0x0000, 0xFF00}};
    GRADIENT_RECT r{0, 1};
    ASSERT_TRUE(GradientFill(c.Dc(), v, 2, &r, 1, GRADIENT_FILL_RECT_H));
    EXPECT_EQ(RGB(0, 0, 0), c.Color(0, 5));
    // Halfway along, red is 0xFF00 / 2 = 0x7F80, high byte 127, and green is 0x8000 / 2 = 0x4000,
    // high byte 64.
    EXPECT_EQ(RGB(127, 64, 0), c.Color(50, 5));
    // At 99 of 100 steps red is 65280 * 0.99, about 64627, whose high byte is 252. The end colour
    // itself belongs to column 100, which is not drawn.
    EXPECT_EQ(RGB(252, 126, 0), c.Color(99, 5));
    EXPECT_EQ(kWhite, c.Color(100, 5)) << "the right edge is not filled";
    // The second gradient starts at row 10, where the first one ended, and blue is 0xFF00 at both
    // ends, so only red and green fall.
    TRIVERTEX vv[2] = {{0, 10, 0xFF00, 0xFF00, 0xFF00, 0xFF00}, {100, 20, 0x0000, 0x0000, 0xFF00, 0xFF00}};
    ASSERT_TRUE(GradientFill(c.Dc(), vv, 2, &r, 1, GRADIENT_FILL_RECT_V));
    EXPECT_EQ(RGB(255, 255, 255), c.Color(10, 10));
    // Halfway: 0xFF00 / 2 is 0x7F80, whose high byte is 127.
    EXPECT_EQ(RGB(127, 127, 255), c.Color(10, 15));
    // A triangle takes each vertex's colour at the vertex.
    CanvasDc t(50, 50);
    TRIVERTEX tv[3] = {
        {0, 0, 0xFF00, 0, 0, 0xFF00}, {49, 0, 0, 0xFF00, 0, 0xFF00}, {0, 49, 0, 0, 0xFF00, 0xFF00}};
    GRADIENT_TRIANGLE tri{0, 1, 2};
    ASSERT_TRUE(GradientFill(t.Dc(), tv, 3, &tri, 1, GRADIENT_FILL_TRIANGLE));
    EXPECT_EQ(RGB(255, 0, 0), t.Color(0, 0));
    EXPECT_EQ(RGB(0, 0, 255), t.Color(0, 49));
    EXPECT_EQ(kWhite, t.Color(45, 45)) << "outside the triangle";
    // Indexes past the vertices are refused.
    GRADIENT_TRIANGLE bad{0, 1, 7};
    // The array has three vertices, so index 7 must make the call fail and not be read.
    EXPECT_FALSE(GradientFill(t.Dc(), tv, 3, &bad, 1, GRADIENT_FILL_TRIANGLE));
}

TEST(GdiPixels, ClipRegionsLimitEveryFill) {
    CanvasDc c(30, 30);
    HBRUSH b = Solid(kBlack);
    IntersectClipRect(c.Dc(), 5, 5, 25, 25);
    // The clip is now a square of 20 by 20 with a hole of 10 by 10 in it.
    ExcludeClipRect(c.Dc(), 10, 10, 20, 20);
    RECT all{0, 0, 30, 30};
    FillRect(c.Dc(), &all, b);
    EXPECT_EQ(kWhite, c.Color(2, 2));
    EXPECT_EQ(kBlack, c.Color(6, 6));
    EXPECT_EQ(kWhite, c.Color(15, 15)) << "the excluded hole";
    // 400 pixels less the hole's 100 leave 300 painted, although the fill asked for the whole
    // canvas.
    EXPECT_EQ(20 * 20 - 10 * 10, c.CountNot(kWhite, 0, 0, 30, 30));
    RECT box{};
    // A region with a hole is complex, yet its box is still the outer square from 5 to 25.
    EXPECT_EQ(COMPLEXREGION, GetClipBox(c.Dc(), &box));
    EXPECT_EQ(5, box.left);
    EXPECT_EQ(25, box.bottom);
    // SaveDC and RestoreDC bring the clip and the objects back.
    int saved = SaveDC(c.Dc());
    HRGN rgn = CreateRectRgn(0, 0, 3, 3);
    // Replaces the clip with the corner from 0 to 3. The DC takes a copy, so the region remains
    // the test's to delete.
    SelectClipRgn(c.Dc(), rgn);
    SelectObject(c.Dc(), GetStockObject(NULL_PEN));
    // The box from 5 to 25 and the new clip from 0 to 3 do not meet. Once the state is restored
    // the same box is visible again.
    EXPECT_FALSE(RectVisible(c.Dc(), &box));
    ASSERT_TRUE(RestoreDC(c.Dc(), saved));
    EXPECT_TRUE(RectVisible(c.Dc(), &box));
    EXPECT_EQ(GetStockObject(BLACK_PEN), GetCurrentObject(c.Dc(), OBJ_PEN));
    DeleteObject(rgn);
    DeleteObject(b);
}

TEST(GdiPixels, AMirroredDcMirrorsCoordinatesButNotGlyphs) {
    CanvasDc c(40, 20);
    // SetLayout returns the layout in force before, and 0 is left to right.
    ASSERT_EQ(0u, SetLayout(c.Dc(), LAYOUT_RTL));
    HBRUSH b = Solid(kBlack);
    RECT r{0, 0, 5, 5};
    FillRect(c.Dc(), &r, b);
    EXPECT_EQ(kWhite, c.Color(0, 0));
    EXPECT_EQ(kBlack, c.Color(39, 0)) << "logical left is the DC's right";
    // On a canvas 40 wide, logical x lies at 39 - x, so columns 0 to 4 land on 39 to 35 and column
    // 34 stays white.
    EXPECT_EQ(kBlack, c.Color(35, 4));
    EXPECT_EQ(kWhite, c.Color(34, 4));
    POINT p{0, 0};
    LPtoDP(c.Dc(), &p, 1);
    EXPECT_EQ(39, p.x);
    // Going back through the inverse brings 39 to 0 again.
    DPtoLP(c.Dc(), &p, 1);
    EXPECT_EQ(0, p.x);
    // A glyph keeps its shape: the stem of an F is at its left however the DC runs.
    CanvasDc t(40, 20);
    SetLayout(t.Dc(), LAYOUT_RTL);
    HFONT f = CreateFontW(-16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    SelectObject(t.Dc(), reinterpret_cast<HGDIOBJ>(f));
    SetBkMode(t.Dc(), TRANSPARENT);
    TextOutW(t.Dc(), 2, 0, u"F", 1);
    SIZE s{};
    GetTextExtentPoint32W(t.Dc(), u"F", 1, &s);
    // Text put at logical 2 ends, mirrored, at 40 - 2 = 38 and reaches left by its measured width.
    int right = 40 - 2, left = right - s.cx;
    int inkLeft = 0, inkRight = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = left; x < right; ++x)
            (x < (left + right) / 2 ? inkLeft : inkRight) += t.Color(x, y) != kWhite;
    EXPECT_GT(inkLeft, inkRight) << "the stem is drawn at the glyph's left";
    EXPECT_EQ(0, t.CountNot(kWhite, 0, 0, left - 1, 20)) << "nothing drawn outside the run's mirrored box";
    // The font has to leave the DC before it is deleted.
    SelectObject(t.Dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
    DeleteObject(b);
}

TEST(GdiPixels, DibSectionsKeepTheirFormatAndRowOrder) {
    struct Case {
        int bpp;
        int height; // negative: top-down
    };
    const Case cases[] = {{32, -4}, {32, 4}, {24, -4}, {24, 4}, {4, -4}, {4, 4}};
    for (const Case& k : cases) {
        // BITMAPINFO declares a single colour, so the header is followed here by room for sixteen.
        // Only the 4-bit cases use the table.
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD colors[16];
        } bi{};
        bi.h.biSize = sizeof(BITMAPINFOHEADER);
        bi.h.biWidth = 4;
        bi.h.biHeight = k.height;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = static_cast<WORD>(k.bpp);
        // A ramp from red to blue: entry i has blue 17 * i and red 255 - 17 * i, so entry 15 is
        // pure blue. RGBQUAD lists blue first.
        for (int i = 0; i < 16; ++i)
            bi.colors[i] = RGBQUAD{static_cast<BYTE>(i * 17), 0, static_cast<BYTE>(255 - i * 17), 0};
        // Entry 0 would be pure red in the ramp. It is made black because the test later writes
        // black pixels and expects to read exact black in the 4-bit cases too.
        bi.colors[0] = RGBQUAD{0, 0, 0, 0};
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bm =
            CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(nullptr, bm);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(bm));
        // The top-left pixel in palette colour 15 (blue 255, red 0).
        COLORREF c = RGB(0, 0, 255);
        SetPixel(dc, 0, 0, c);
        // Rows are padded to whole 32-bit words: four pixels take 16 bytes at 32 bits, 12 at 24
        // bits, and 4 at 4 bits, though two would hold the pixels.
        int stride = ((4 * k.bpp + 31) / 32) * 4;
        // A positive height stores the bottom row first, so the top one lies three strides into
        // the four rows.
        const auto* row = static_cast<const uint8_t*>(bits) + (k.height < 0 ? 0 : 3 * stride);
        // Each depth shows the blue pixel differently: a whole word with alpha 0xFF, blue as the
        // first of three bytes, or index 15 in the high half of the byte, which is the left pixel.
        if (k.bpp == 32)
            EXPECT_EQ(0xFF0000FFu, *reinterpret_cast<const uint32_t*>(row)) << k.bpp << " " << k.height;
        else if (k.bpp == 24)
            EXPECT_EQ(0xFF, row[0]) << k.bpp << " " << k.height;
        else
            EXPECT_EQ(0xF0, row[0] & 0xF0) << "index 15 in the high nibble, " << k.height;
        EXPECT_EQ(c, GetPixel(dc, 0, 0));
        // GetDIBits of the top-down 32-bit form puts that pixel first.
        BITMAPINFO q{};
        q.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        q.bmiHeader.biWidth = 4;
        q.bmiHeader.biHeight = -4;
        q.bmiHeader.biPlanes = 1;
        q.bmiHeader.biBitCount = 32;
        uint32_t px[16] = {};
        // The result is the number of rows copied.
        EXPECT_EQ(4, GetDIBits(dc, bm, 0, 4, px, &q, DIB_RGB_COLORS));
        // The top byte is masked off, so only the colour counts.
        EXPECT_EQ(0x0000FFu, px[0] & 0xFFFFFFu);
        // SetDIBits back with a bottom-up 32-bit source: its first row is the bitmap's last.
        q.bmiHeader.biHeight = 4;
        uint32_t in[16];
        for (uint32_t& v : in)
            v = 0xFF000000u;
        // With a positive height the first value is the bottom left pixel, so it must turn up at
        // (0,3), and the black values overwrite the blue at (0,0).
        in[0] = 0xFF0000FFu;
        EXPECT_EQ(4, SetDIBits(dc, bm, 0, 4, in, &q, DIB_RGB_COLORS));
        EXPECT_EQ(c, GetPixel(dc, 0, 3));
        EXPECT_EQ(kBlack, GetPixel(dc, 0, 0));
        // The bitmap can be deleted only after the DC has taken its old one back.
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
    }
}

TEST(GdiPixels, MonochromeBitmapsTakeTheDestinationsColours) {
    // A monochrome source paints its 0 bits in the text colour and its 1 bits in the background.
    HBITMAP mono = CreateBitmap(2, 1, 1, 1, nullptr);
    HDC m = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(m, reinterpret_cast<HGDIOBJ>(mono));
    // Sets the second pixel's bit to 1; the first is counted on to be 0 in the new bitmap.
    SetPixel(m, 1, 0, kWhite);
    CanvasDc dst(2, 1);
    SetTextColor(dst.Dc(), kRed);
    SetBkColor(dst.Dc(), kBlue);
    // The colours come from the destination DC: bit 0 gives its red text colour and bit 1 its blue
    // background.
    BitBlt(dst.Dc(), 0, 0, 2, 1, m, 0, 0, SRCCOPY);
    EXPECT_EQ(kRed, dst.Color(0, 0));
    EXPECT_EQ(kBlue, dst.Color(1, 0));
    // A colour source going to monochrome: the source's background colour becomes white.
    CanvasDc src(2, 1, kRed);
    src.Set(1, 0, 0xFF00FF00u);
    // In this direction the source DC's background decides: red matches it and becomes white, and
    // green does not and becomes black.
    SetBkColor(src.Dc(), kRed);
    BitBlt(m, 0, 0, 2, 1, src.Dc(), 0, 0, SRCCOPY);
    EXPECT_EQ(kWhite, GetPixel(m, 0, 0));
    EXPECT_EQ(kBlack, GetPixel(m, 1, 0));
    SelectObject(m, old);
    DeleteDC(m);
    DeleteObject(mono);
}

TEST(GdiPixels, ObjectsSelectDeleteAndDescribeThemselves) {
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(static_cast<DWORD>(OBJ_MEMDC), GetObjectType(reinterpret_cast<HGDIOBJ>(dc)));
    HPEN pen = CreatePen(PS_DASH, 3, kRed);
    LOGPEN lp{};
    // The result is the number of bytes written, here the whole LOGPEN.
    EXPECT_EQ(static_cast<int>(sizeof lp), GetObjectW(reinterpret_cast<HGDIOBJ>(pen), sizeof lp, &lp));
    EXPECT_EQ(PS_DASH, lp.lopnStyle);
    EXPECT_EQ(3, lp.lopnWidth.x);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(pen));
    // SelectObject hands back what it replaced, and a new DC starts with the stock black pen.
    EXPECT_EQ(GetStockObject(BLACK_PEN), old);
    HBITMAP bm = CreateBitmap(3, 2, 1, 32, nullptr);
    HGDIOBJ oldBm = SelectObject(dc, reinterpret_cast<HGDIOBJ>(bm));
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(nullptr, SelectObject(other, reinterpret_cast<HGDIOBJ>(bm)))
        << "a bitmap is in one DC at a time";
    EXPECT_FALSE(DeleteObject(bm)) << "a selected bitmap stays";
    // A memory DC is as wide as the bitmap selected into it, here 3.
    EXPECT_EQ(3, GetDeviceCaps(dc, HORZRES));
    // With its old bitmap back in the DC, the deletion refused above goes through, and the handle
    // then has no type.
    SelectObject(dc, oldBm);
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_EQ(0u, GetObjectType(reinterpret_cast<HGDIOBJ>(bm)));
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects stay whatever is asked";
    EXPECT_NE(0u, GetObjectType(GetStockObject(WHITE_BRUSH)));
    // The pen leaves the DC first, for a selected pen cannot be deleted either.
    SelectObject(dc, old);
    DeleteObject(pen);
    DeleteDC(other);
    DeleteDC(dc);
}

} // namespace
} // namespace NER::gui::test
