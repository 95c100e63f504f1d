// Drawing picture values: the smoothing mesh for small images enlarged much, the one-pixel
// strips as bands, the disabled looks, mirrored DCs, tiling and the nine cells.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIImagePixels.h"

namespace NER::gui::test {
namespace {

// The function is called once for each pixel, row by row from the top, and its result is stored at
// y * w + x. Row 0 of the buffer is therefore the top row of the picture, which the frame marker
// and strip tests rely on.
template <class F>
HBITMAP MakeBitmap(int w, int h, F pixel) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y * w + x)] = pixel(x, y);
    return NerUICreateDib(w, h, px.data());
}

// Opaque pixels as a 24-bit image would give them: no alpha, black top row (no frame).
HBITMAP PlainBitmap(int w, int h) {
    // Blue is 0x30 + x, so neighbouring columns differ. At the widest use here, 64 pixels, it ends
    // at 0x6F and never carries into green. The top byte stays 0, which keeps the image without
    // alpha.
    return MakeBitmap(w, h, [w](int x, int y) -> uint32_t { return y == 0 && w > 5 ? 0u : 0x00102030u + x; });
}

using UIImageDraw = GuiTest;

// Lines of the recorded calls whose call name starts with name (indented ones included).
std::vector<std::string> Calls(const CNerPaintRecorder& rec, const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& line : rec.Lines()) {
        size_t i = line.find_first_not_of(' ');
        if (i != std::string::npos && line.compare(i, name.size(), name) == 0)
            out.push_back(line.substr(i));
    }
    return out;
}

// Draws the image once on a fresh canvas and returns the recorded GDI calls as text. The same
// rectangle serves as layout rectangle and as area to paint. A failed draw is reported by
// EXPECT_TRUE but still returns its lines, so the caller's own checks run too.
std::vector<std::string> Draw(CNerUIImage& img, int w, int h, bool stretch, bool enabled, DWORD layout = 0) {
    CanvasDc canvas(std::max(w, 1), std::max(h, 1));
    // The layout is set before recording starts, so the SetLayout call doesn't appear among the
    // image's own calls.
    if (layout != 0)
        SetLayout(canvas.Dc(), layout);
    // Loading comes before Start for the same reason: calls made while loading would otherwise mix
    // with those of the drawing and upset the counts.
    img.Load();
    CNerPaintRecorder rec;
    // The expected texts depend on this name: "StretchBlt(dc, " matches calls whose target is the
    // canvas, while a source DC appears as "dc2".
    rec.Name(canvas.Dc(), "dc");
    rec.Start();
    RECT r{0, 0, w, h};
    EXPECT_TRUE(img.Draw(canvas.Dc(), nullptr, nullptr, r, r, stretch, enabled));
    rec.Stop();
    return rec.Lines();
}

// The text may stand anywhere in a line, so a call matches even when the recorder indents it.
bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Counts lines, not occurrences: a line that holds the text twice still adds 1.
int Count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& l : lines)
        n += l.find(text) != std::string::npos;
    return n;
}

TEST_F(UIImageDraw, SmallImagesEnlargedMoreThanFourTimesAreSmoothed) {
    struct Case {
        const char* what;
        int w, h, cx, cy, smoothing;
        bool mesh;
    };
    // With smoothing 0 the size decides: one direction enlarged more than four times is enough, so
    // 60 x 65 gets the mesh because 65 > 64, although 60 is not. 64 x 64 into 400 x 400 passes
    // that ratio (256 < 400) but is too large a source. Smoothing 1 forces the mesh except for a
    // single pixel, and 2 turns it off.
    const Case cases[] = {
        {"16 x 16 into 100 x 100", 16, 16, 100, 100, 0, true},
        {"16 x 16 into 60 x 60 (4 x 16 = 64 > 60)", 16, 16, 60, 60, 0, false},
        {"16 x 16 into 60 x 65", 16, 16, 60, 65, 0, true},
        {"1 x 1 never", 1, 1, 100, 100, 1, false},
        {"64 x 64 is too large", 64, 64, 400, 400, 0, false},
        {"always", 16, 16, 20, 20, 1, true},
        {"never", 16, 16, 100, 100, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNerUIImage img(PlainBitmap(c.w, c.h), false);
        img.m_nSmoothing = c.smoothing;
        auto lines = Draw(img, c.cx, c.cy, true, true);
        // The two ways exclude each other: either the mesh is filled or the bitmap is stretched,
        // never both.
        EXPECT_EQ(c.mesh, Has(lines, "GradientFill(dc, "));
        EXPECT_EQ(!c.mesh, Has(lines, "StretchBlt(dc, 0, 0, "));
        // Each pixel is a vertex, 16 x 16 = 256, and each square between four pixels gives two
        // triangles, 15 x 15 x 2 = 450. The 2 after them is the triangle mode.
        if (c.mesh && c.w == 16 && c.h == 16)
            EXPECT_TRUE(Has(lines, "GradientFill(dc, 256, 450, 2,"))
                << lines.size(); // one call, the whole mesh
    }
}

TEST_F(UIImageDraw, TheMeshHoldsTwoTrianglesAPixelSquareAndThePixelsBottomUp) {
    // Pixel (x, y) has the value x + 3 * y in all three colour bytes, so one byte of the copy
    // tells which pixel it came from.
    CNerUIImage img(
        MakeBitmap(3, 2, [](int x, int y) { return 0x00010101u * static_cast<uint32_t>(x + 3 * y); }), false);
    ASSERT_TRUE(img.Load());
    // The mesh is built straight after Load, without a draw, so that its arrays can be read
    // directly.
    img.BuildMesh();
    ASSERT_EQ(3u * 2u * 4u, img.m_baCachedBitmapBytes.size());
    // Row 0 of the copy is the image's bottom row: pixel (0, 1) = 3.
    EXPECT_EQ(3, img.m_baCachedBitmapBytes[0]);
    // 3 x 2 pixels have two squares between them, hence four triangles. The first square has the
    // corners 0, 1, 3 and 4, and its two triangles share the diagonal from 1 to 3.
    ASSERT_EQ(4u, img.m_aTriangles.size());
    EXPECT_EQ((std::array<int, 3>{0, 1, 3}), img.m_aTriangles[0]);
    EXPECT_EQ((std::array<int, 3>{4, 1, 3}), img.m_aTriangles[1]);
}

TEST_F(UIImageDraw, AOnePixelStripIsDrawnAsBands) {
    struct Case {
        int w, h;
        const char* mode;
        int bands;
    };
    // Each band runs from one pixel's colour to the next, so 8 pixels give 7 bands, whether the
    // strip is a column or a row.
    const Case cases[] = {{1, 8, "GRADIENT_FILL_RECT_V", 7}, {8, 1, "GRADIENT_FILL_RECT_H", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Every third pixel black: a mixture, no frame markers.
        CNerUIImage img(MakeBitmap(c.w, c.h,
                                   [](int x, int y) {
                                       return (x + y) % 3 == 0 ? 0u
                                                               : 0x00101010u * static_cast<uint32_t>(x + y);
                                   }),
                        false);
        auto lines = Draw(img, 100, 100, true, true);
        // Each band is a GradientFill of its own with two vertices and one rectangle, which is
        // what "2, 1" matches.
        EXPECT_EQ(c.bands, Count(lines, "GradientFill(dc, 2, 1, ")) << lines.size();
        EXPECT_FALSE(Has(lines, "StretchBlt"));
    }
    // The bands of the column run top to bottom over the full width.
    CanvasDc canvas(10, 70);
    // Seven bands over 70 rows are 10 rows each. The first three join black to black, the fourth
    // runs from black to white and the rest are white, so rows 1 and 68 lie in flat bands and can
    // be compared exactly.
    CNerUIImage strip(MakeBitmap(1, 8, [](int, int y) { return y < 4 ? 0x00000000u : 0x00FFFFFFu; }), false);
    RECT r{0, 0, 10, 70};
    // There is no Load call before this: Draw loads the value by itself when needed.
    ASSERT_TRUE(strip.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
    EXPECT_EQ(RGB(0, 0, 0), canvas.Color(5, 1));
    EXPECT_EQ(RGB(255, 255, 255), canvas.Color(9, 68));
}

TEST_F(UIImageDraw, TheDisabledLooks) {
    // A bitmap without alpha draws embossed.
    {
        CNerUIImage img(PlainBitmap(16, 16), false);
        auto lines = Draw(img, 16, 16, true, false);
        EXPECT_TRUE(Has(lines, "DrawStateW(")) << lines.size();
        EXPECT_TRUE(Has(lines, ", 0x24)")); // DSS_DISABLED | DST_BITMAP
    }
    // A bitmap with alpha at opacity 127: black over white gives about half grey.
    {
        CNerUIImage img(MakeBitmap(8, 8, [](int, int) { return 0xFF000000u; }), false);
        ASSERT_TRUE(img.Load());
        ASSERT_TRUE(img.HasAlpha());
        CanvasDc canvas(8, 8, 0xFFFFFF);
        RECT r{0, 0, 8, 8};
        ASSERT_TRUE(img.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, false));
        int grey = GetRValue(canvas.Color(3, 3));
        // Black at opacity 127 leaves 255 - 127 = 128 of the white canvas. The tolerance of 2
        // allows for rounding in the blend.
        EXPECT_NEAR(128, grey, 2);
        // Drawing enabled on the same canvas needs no clearing first, since opaque black covers
        // the grey left by the disabled draw.
        ASSERT_TRUE(img.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
        EXPECT_EQ(RGB(0, 0, 0), canvas.Color(3, 3));
    }
    // An icon at opacity 128.
    {
        ICONINFO info{};
        info.fIcon = TRUE;
        info.hbmColor = MakeBitmap(8, 8, [](int, int) { return 0xFF000000u; });
        info.hbmMask = CreateBitmap(8, 8, 1, 1, nullptr);
        HICON icon = CreateIconIndirect(&info);
        // CreateIconIndirect copies both bitmaps into the icon, so the originals can be deleted at
        // once.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        CNerUIImage img(icon, 8, 8, false);
        CanvasDc canvas(8, 8, 0xFFFFFF);
        RECT r{0, 0, 8, 8};
        ASSERT_TRUE(img.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, false));
        // Opacity 128 leaves 255 - 128 = 127 of the white, one less than the bitmap case above.
        EXPECT_NEAR(127, GetRValue(canvas.Color(3, 3)), 2);
    }
    // An image-list entry with ILD_BLEND50.
    {
        HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4);
        ImageList_Add(list, PlainBitmap(16, 16), nullptr);
        CNerUIImage img;
        img.SetImageList(list, 0);
        auto enabled = Draw(img, 16, 16, true, true);
        auto disabled = Draw(img, 16, 16, true, false);
        EXPECT_TRUE(Has(enabled, "ImageList_DrawIndirect")) << enabled.size();
        // Both records come from the same image, size and canvas setup, so a difference can only
        // come from the enabled flag.
        EXPECT_NE(enabled, disabled);
        // The list was created by the test and is destroyed by it, after the last draw that uses
        // it.
        ImageList_Destroy(list);
    }
}

TEST_F(UIImageDraw, AMirroredDcReadsAStretchedBitmapMirrored) {
    CNerUIImage img(PlainBitmap(16, 16), false);
    // 40 is below 4 x 16 = 64, so the image is stretched with StretchBlt and not smoothed, and the
    // source rectangle can be read from the call.
    auto plain = Draw(img, 40, 40, true, true);
    EXPECT_TRUE(Has(plain, "StretchBlt(dc, 0, 0, 40, 40, dc2, 0, 0, 16, 16, SRCCOPY)")) << plain.size();
    auto mirrored = Draw(img, 40, 40, true, true, LAYOUT_RTL);
    // The target stays the same while the source starts at its last column, 15, and runs 16
    // columns backwards to column 0.
    EXPECT_TRUE(Has(mirrored, "StretchBlt(dc, 0, 0, 40, 40, dc2, 15, 0, -16, 16, SRCCOPY)"))
        << mirrored.size();
}

TEST_F(UIImageDraw, TilingRepeatsTheImageFromTheLayoutsTopLeft) {
    CNerUIImage img(PlainBitmap(16, 16), false);
    auto lines = Draw(img, 40, 20, false, true);
    // Columns at 0, 16, 32 (the last 8 wide), rows at 0 and 16 (4 high).
    EXPECT_EQ(6, Count(lines, "StretchBlt(dc, "));
    // The last tile is cut, not squeezed: 40 - 32 = 8 columns and 20 - 16 = 4 rows are left, and
    // the same 8 x 4 pixels are read from the source.
    EXPECT_TRUE(Has(lines, "StretchBlt(dc, 32, 16, 8, 4, dc2, 0, 0, 8, 4, SRCCOPY)"));
}

TEST_F(UIImageDraw, GradientsAndAnEmptyArea) {
    CanvasDc canvas(20, 20, 0x00FF00);
    RECT r{0, 0, 20, 20};
    // Left equals right, so the area to paint has no width. Draw reports success and the canvas
    // keeps its green.
    RECT none{5, 5, 5, 9};
    CNerUIImage grad(RGB(0, 0, 0), RGB(255, 255, 255), true);
    EXPECT_TRUE(grad.Draw(canvas.Dc(), nullptr, nullptr, r, none, true, true));
    EXPECT_EQ(RGB(0, 255, 0), canvas.Color(10, 10));
    ASSERT_TRUE(grad.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
    EXPECT_LT(GetRValue(canvas.Color(10, 1)), GetRValue(canvas.Color(10, 18)));
    CNerUIImage three(RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), false);
    ASSERT_TRUE(three.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
    // Column 10 of 20 is next to the middle colour, not exactly on it, so green is only required
    // to be above 200.
    EXPECT_GT(GetGValue(canvas.Color(10, 10)), 200);
    // A gradient whose start colour is unset can't be painted, and Draw says so by returning
    // FALSE.
    CNerUIImage unset(kNerUINoColor, RGB(0, 0, 0), false);
    EXPECT_FALSE(unset.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
}

TEST_F(UIImageDraw, TheLayoutRectangleMovesTheOriginAndPutsItBack) {
    CanvasDc canvas(30, 30, 0xFFFFFF);
    CNerUIImage grad(RGB(0, 0, 0), RGB(0, 0, 0), false);
    RECT r{10, 10, 20, 20};
    ASSERT_TRUE(grad.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
    // Right and bottom are exclusive: the rectangle covers 10 to 19, so (9, 9) and (20, 20) keep
    // the white of the canvas.
    EXPECT_EQ(RGB(255, 255, 255), canvas.Color(9, 9));
    EXPECT_EQ(RGB(0, 0, 0), canvas.Color(10, 10));
    EXPECT_EQ(RGB(255, 255, 255), canvas.Color(20, 20));
    // Starting at 1, 1 makes sure that the zeros checked below were written by GetWindowOrgEx.
    POINT org{1, 1};
    GetWindowOrgEx(canvas.Dc(), &org);
    EXPECT_EQ(0, org.x);
    EXPECT_EQ(0, org.y);
}

// The framed image of the split test: corners 4 wide on the left, 5 on the right.
HBITMAP FramedBitmap() {
    // Row 0 and column 0 only carry markers and are not part of the picture, which is 12 x 12.
    // Without them the run at 5 to 7 lies at 4 to 6, so the cells are 4, 3 and 5 wide.
    return MakeBitmap(13, 13, [](int x, int y) -> uint32_t {
        if (y == 0)
            return x >= 5 && x <= 7 ? 0x00FFFFFFu : 0;
        if (x == 0)
            return y >= 5 && y <= 7 ? 0x00FFFFFFu : 0;
        return 0x00C08040u;
    });
}

TEST_F(UIImageDraw, NineCellsStretchTheirEdgesAndANarrowTargetDropsTheMiddle) {
    struct Case {
        int cx;
        int cells;
    };
    // 40 wide: all nine; 8 wide (narrower than 4 + 5): the middle column has no width.
    const Case cases[] = {{40, 9}, {8, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cx);
        CNerUIImage img(FramedBitmap(), false);
        auto lines = Draw(img, c.cx, 30, true, true);
        // Corners are copied 1:1; the small edges and the centre grow smoothly.
        EXPECT_EQ(4, Count(lines, "StretchBlt(dc, 0, 0, "));
        // At 40 x 30 the four edges and the centre each grow more than four times in some
        // direction (3 to 31 across, 3 to 21 down) and use the mesh: 4 + 5 = 9. At 8 wide only the
        // left and right edges remain beside the corners: 4 + 2 = 6.
        EXPECT_EQ(c.cells, Count(lines, "StretchBlt(dc, ") + Count(lines, "GradientFill(dc, "))
            << lines.size();
    }
    // The bottom-right corner keeps its 5 x 5 pixels at the far corner.
    CanvasDc canvas(40, 30, 0xFFFFFF);
    CNerUIImage img(FramedBitmap(), false);
    RECT r{0, 0, 40, 30};
    ASSERT_TRUE(img.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
    // The 5 x 5 corner covers columns 35 to 39 and rows 25 to 29, so these two points are its last
    // and its first pixel.
    EXPECT_EQ(RGB(0xC0, 0x80, 0x40), canvas.Color(39, 29));
    EXPECT_EQ(RGB(0xC0, 0x80, 0x40), canvas.Color(35, 25));
    EXPECT_EQ(RGB(0xC0, 0x80, 0x40), canvas.Color(0, 0));
    CanvasDc plainCanvas(10, 10, 0xFFFFFF);
    CNerUIImage plain(MakeBitmap(8, 8, [](int, int) { return 0x00C08040u; }), false);
    // Smoothing is switched off to send this image without a frame through the plain stretch, from
    // 8 to 10 pixels.
    plain.m_nSmoothing = 2;
    RECT pr{0, 0, 10, 10};
    ASSERT_TRUE(plain.Draw(plainCanvas.Dc(), nullptr, nullptr, pr, pr, true, true));
    EXPECT_EQ(RGB(0xC0, 0x80, 0x40), plainCanvas.Color(5, 5));
}

TEST_F(UIImageDraw, ExplorerBarPartsTakeTheClassicFaceWithoutATheme) {
    CanvasDc canvas(10, 10, 0x000000);
    RECT r{0, 0, 10, 10};
    CNerUIImage part;
    // The kind is set by hand because an explorer bar part needs no handle, file or colours.
    part.m_nKind = enNerUIImageExplorerHeader;
    ASSERT_TRUE(part.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), canvas.Color(5, 5));
    // A value built without any content has nothing to draw, so Draw returns FALSE.
    CNerUIImage none;
    EXPECT_FALSE(none.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
}

} // namespace
} // namespace NER::gui::test
