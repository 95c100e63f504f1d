// The shaped regions: a rounded rectangle keeps the rectangle's edges and loses only pixels
// whose centres fall outside its corner ellipses; a polygon takes the pixels whose centres lie
// inside it, by the alternate or the winding rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Builds regions from rounded rectangles and polygons and checks which pixels they hold, by
// testing single points, by listing their rectangles row by row, or by comparing them with a plain
// rectangle. A pixel counts by its centre, half a unit in from its corner, and the expected values
// follow from that. Each test deletes the regions it made.
class GuiRegionShapes : public GuiTest {};

std::vector<RECT> Rects(HRGN rgn) {
    // The first call, without a buffer, answers how many rectangles there are; the second fills a
    // vector of that size.
    std::vector<RECT> out(static_cast<size_t>(NerGetRegionRects(rgn, nullptr, 0)));
    NerGetRegionRects(rgn, out.data(), static_cast<int>(out.size()));
    return out;
}

TEST_F(GuiRegionShapes, ARoundedRectangleLosesOnlyItsCorners) {
    HRGN round = CreateRoundRectRgn(0, 0, 10, 10, 4, 4);
    ASSERT_NE(nullptr, round);
    RECT box{};
    EXPECT_EQ(COMPLEXREGION, GetRgnBox(round, &box));
    EXPECT_EQ(0, box.left);
    EXPECT_EQ(0, box.top);
    EXPECT_EQ(10, box.right);
    EXPECT_EQ(10, box.bottom);
    // A 4 by 4 ellipse has radii of 2, so the first corner's is centred on 2,2. The centre of
    // pixel 0,0 gives 0.75² + 0.75² = 1.125, outside; that of pixel 1,0 gives 0.25² + 0.75² =
    // 0.625, inside. Pixel 10,5 is out because the right edge is exclusive.
    struct Pixel {
        int x, y;
        bool in;
    } pixels[] = {{0, 0, false}, {1, 0, true},  {8, 0, true}, {9, 0, false}, {0, 1, true},
                  {9, 9, false}, {0, 9, false}, {5, 5, true}, {9, 5, true},  {10, 5, false}};
    for (const Pixel& p : pixels)
        EXPECT_EQ(p.in, PtInRegion(round, p.x, p.y) != FALSE) << p.x << "," << p.y;
    // Without an ellipse it is the rectangle.
    HRGN square = CreateRoundRectRgn(0, 0, 10, 10, 0, 0);
    HRGN rect = CreateRectRgn(0, 0, 10, 10);
    EXPECT_TRUE(EqualRgn(square, rect));
    DeleteObject(round);
    DeleteObject(square);
    DeleteObject(rect);
}

TEST_F(GuiRegionShapes, ATriangleTakesThePixelsWhoseCentresItHolds) {
    const POINT tri[] = {{0, 0}, {0, 10}, {10, 10}};
    HRGN rgn = CreatePolygonRgn(tri, 3, ALTERNATE);
    ASSERT_NE(nullptr, rgn);
    const std::vector<RECT> rows = Rects(rgn);
    // The slanted side is the line x = y. In row y a pixel's centre lies left of it when x < y, so
    // row 0 holds nothing and rows 1 to 9 hold y pixels each.
    ASSERT_EQ(9u, rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const int y = static_cast<int>(i) + 1;
        EXPECT_EQ(0, rows[i].left) << y;
        EXPECT_EQ(y, rows[i].top) << y;
        EXPECT_EQ(y, rows[i].right) << "row " << y << " ends under the hypotenuse";
        EXPECT_EQ(y + 1, rows[i].bottom) << y;
    }
    DeleteObject(rgn);
}

TEST_F(GuiRegionShapes, TheFillRuleDecidesASquareWalkedTwice) {
    // The same four corners come twice. A line from an inner point outwards crosses two edges
    // running the same way: an even count, which ALTERNATE leaves out, but a winding number of 2
    // or -2, which WINDING fills.
    const POINT twice[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}};
    HRGN alternate = CreatePolygonRgn(twice, 8, ALTERNATE);
    HRGN winding = CreatePolygonRgn(twice, 8, WINDING);
    HRGN square = CreateRectRgn(0, 0, 10, 10);
    ASSERT_NE(nullptr, alternate);
    ASSERT_NE(nullptr, winding);
    RECT box{};
    EXPECT_EQ(NULLREGION, GetRgnBox(alternate, &box)) << "every point is crossed twice";
    EXPECT_TRUE(EqualRgn(winding, square));
    EXPECT_EQ(nullptr, CreatePolygonRgn(twice, 8, 7)) << "an unknown rule";
    EXPECT_EQ(nullptr, CreatePolygonRgn(nullptr, 3, ALTERNATE));
    DeleteObject(alternate);
    DeleteObject(winding);
    DeleteObject(square);
}

} // namespace
} // namespace NER::gui::test
