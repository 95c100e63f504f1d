// Recorded paint lists of the classic glyphs, against golden files: DrawFrameControl's push
// button, check box and radio button in their states, and DrawEdge's kinds. A change in how a
// glyph is drawn shows as a diff of these lists (tools/refresh-gui-goldens rewrites them).
#include <gtest/gtest.h>

#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/golden.h"

namespace NER::gui::test {
namespace {

// Draws the classic glyphs on small canvases and checks them in two ways. The golden tests record
// the calls of one glyph after another, put a heading above each list and compare the joined text
// with a file in this directory, so the order of the case tables is part of the expected text. The
// other drawing tests read pixels, to show what such lists come to on the canvas. The last tests
// cover the recorder itself: how it writes brushes and how it names DCs.
const char* const kData = "ner-lib/platform-gui/tests/gdi/data";

TEST(GdiPaintLists, FrameControlsInTheirStates) {
    struct Kind {
        const char* name;
        UINT kind;
        RECT rect;
    };
    const Kind kinds[] = {
        {"push button", DFCS_BUTTONPUSH, RECT{0, 0, 75, 23}},
        {"check box", DFCS_BUTTONCHECK, RECT{0, 0, 13, 13}},
        {"radio button", DFCS_BUTTONRADIO, RECT{0, 0, 12, 12}},
    };
    struct State {
        const char* name;
        UINT state;
    };
    const State states[] = {
        {"normal", 0}, {"pushed", DFCS_PUSHED}, {"inactive", DFCS_INACTIVE}, {"checked", DFCS_CHECKED}};
    std::string all;
    for (const Kind& k : kinds) {
        // Three kinds by four states give twelve lists, each on a fresh canvas so that no drawing
        // carries over.
        for (const State& s : states) {
            CanvasDc c(80, 30);
            CNerPaintRecorder rec;
            // Named, the DC appears as "dc" in the list and not under a number.
            rec.Name(c.Dc(), "dc");
            rec.Start();
            // The call takes a rectangle it may write to, so it gets a copy and the table stays as
            // it is.
            RECT r = k.rect;
            ASSERT_TRUE(DrawFrameControl(c.Dc(), &r, DFC_BUTTON, k.kind | s.state));
            rec.Stop();
            all += std::string("== ") + k.name + ", " + s.name + "\n" + rec.Text();
        }
    }
    ExpectGoldenText(kData, "frame-controls.txt", all);
}

TEST(GdiPaintLists, EdgeKinds) {
    struct Case {
        const char* name;
        UINT edge;
        UINT flags;
    };
    const Case cases[] = {
        {"raised", EDGE_RAISED, BF_RECT},
        {"sunken", EDGE_SUNKEN, BF_RECT},
        {"etched", EDGE_ETCHED, BF_RECT},
        {"bump", EDGE_BUMP, BF_RECT},
        {"raised soft middle", EDGE_RAISED, BF_RECT | BF_SOFT | BF_MIDDLE},
        {"sunken outer, top and left", BDR_SUNKENOUTER, BF_TOPLEFT},
        {"raised outer, bottom and right", BDR_RAISEDOUTER, BF_BOTTOMRIGHT},
        {"flat", EDGE_SUNKEN, BF_RECT | BF_FLAT},
        {"mono", EDGE_RAISED, BF_RECT | BF_MONO},
    };
    std::string all;
    for (const Case& k : cases) {
        CanvasDc c(30, 30);
        CNerPaintRecorder rec;
        rec.Name(c.Dc(), "dc");
        rec.Start();
        // A box of 20 by 16 with a margin of at least two pixels on the canvas around it.
        RECT r{2, 2, 22, 18};
        // BF_ADJUST shrinks r to what is left inside the edge, and the list ends with that result.
        // In Win32 a raised edge two pixels wide on four sides turns {2,2,22,18} into {4,4,20,16}.
        ASSERT_TRUE(DrawEdge(c.Dc(), &r, k.edge, k.flags | BF_ADJUST));
        rec.Stop();
        char adjusted[64];
        std::snprintf(adjusted, sizeof adjusted, "adjusted {%d,%d,%d,%d}\n", r.left, r.top, r.right,
                      r.bottom);
        all += std::string("== ") + k.name + "\n" + rec.Text() + adjusted;
    }
    ExpectGoldenText(kData, "edges.txt", all);
}

// What the lists mean in pixels: a raised edge is light on the top and left, dark on the
// bottom and right, its corners the dark side's.
TEST(GdiPaintLists, ARaisedEdgeIsLightAboveAndDarkBelow) {
    CanvasDc c(20, 20);
    RECT r{0, 0, 20, 20};
    DrawEdge(c.Dc(), &r, EDGE_RAISED, BF_RECT);
    EXPECT_EQ(GetSysColor(COLOR_3DLIGHT), c.Color(5, 0));
    EXPECT_EQ(GetSysColor(COLOR_3DLIGHT), c.Color(0, 5));
    EXPECT_EQ(GetSysColor(COLOR_3DDKSHADOW), c.Color(5, 19));
    EXPECT_EQ(GetSysColor(COLOR_3DDKSHADOW), c.Color(19, 0)) << "the top-right corner";
    // The second ring, one pixel in from the top and, in the next check, one up from the bottom
    // row 19.
    EXPECT_EQ(GetSysColor(COLOR_3DHILIGHT), c.Color(5, 1));
    EXPECT_EQ(GetSysColor(COLOR_3DSHADOW), c.Color(5, 18));
    EXPECT_EQ(0xFFFFFFu, c.Color(5, 5)) << "no middle without BF_MIDDLE";
}

TEST(GdiPaintLists, FocusRectanglesInvertEveryOtherPixelAndUndoThemselves) {
    CanvasDc c(10, 10, RGB(0x20, 0x40, 0x60));
    RECT r{1, 1, 9, 9};
    DrawFocusRect(c.Dc(), &r);
    // Each channel is turned over: 0x20 becomes 0xDF, 0x40 becomes 0xBF and 0x60 becomes 0x9F.
    EXPECT_EQ(RGB(0xDF, 0xBF, 0x9F), c.Color(1, 1)) << "inverted";
    EXPECT_EQ(RGB(0x20, 0x40, 0x60), c.Color(2, 1)) << "left alone";
    EXPECT_EQ(RGB(0x20, 0x40, 0x60), c.Color(4, 4)) << "inside";
    DrawFocusRect(c.Dc(), &r);
    // Inverting the same pixels a second time restores them, so no pixel of the canvas may differ
    // from the ground.
    EXPECT_EQ(0, c.CountNot(RGB(0x20, 0x40, 0x60), 0, 0, 10, 10));
}

TEST(GdiPaintLists, DisabledStateEmbossesTheShape) {
    // The ground is the face colour, so the shadow and highlight pixels counted below can come
    // only from the text.
    CanvasDc c(60, 20, GetSysColor(COLOR_3DFACE));
    SelectObject(c.Dc(), GetStockObject(DEFAULT_GUI_FONT));
    CNerPaintRecorder rec;
    rec.Name(c.Dc(), "dc");
    rec.Start();
    // With DST_TEXT the string travels in the LPARAM. A length of 0 means it ends at its null, and
    // a size of 0 by 0 lets the call measure it.
    ASSERT_TRUE(DrawStateW(c.Dc(), nullptr, nullptr, reinterpret_cast<LPARAM>(u"Off"), 0, 2, 2, 0, 0,
                           DST_TEXT | DSS_DISABLED));
    rec.Stop();
    int shadow = 0, light = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) {
            // A comparison counts as 0 or 1, so each sum is a number of pixels. The limit of 10 is
            // low on purpose of the check: it needs some ink in both colours, not an exact glyph
            // shape.
            shadow += c.Color(x, y) == GetSysColor(COLOR_3DSHADOW);
            light += c.Color(x, y) == GetSysColor(COLOR_3DHILIGHT);
        }
    EXPECT_GT(shadow, 10);
    EXPECT_GT(light, 10) << "the highlight shows below and right of the shadow";
    // The shape goes through the mask blit twice: highlight one pixel down and right, then shadow.
    std::string text = rec.Text();
    size_t first = text.find("BitBlt(dc, 3, 3");
    size_t second = text.find("BitBlt(dc, 2, 2");
    ASSERT_NE(std::string::npos, first) << text;
    ASSERT_NE(std::string::npos, second) << text;
    // The order matters where the two copies overlap: the shadow drawn last stays on top, and the
    // highlight shows only at its rim.
    EXPECT_LT(first, second);
}

TEST(GdiPaintLists, TheDcBrushHandedToACallShowsTheDcsColour) {
    CanvasDc c(20, 20);
    CNerPaintRecorder rec;
    rec.Name(c.Dc(), "dc");
    rec.Start();
    // The stock DC_BRUSH has no colour of its own; it takes the one set on the DC, so the colour
    // must be set before the fill.
    SetDCBrushColor(c.Dc(), RGB(0, 0, 255));
    RECT r{0, 0, 10, 10};
    FillRect(c.Dc(), &r, reinterpret_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    rec.Stop();
    std::string fill;
    for (const std::string& line : rec.Lines())
        if (line.rfind("FillRect(", 0) == 0)
            fill = line;
    EXPECT_EQ(fill, "FillRect(dc, {0,0,10,10}, brush(solid,#0000FF))");
}

} // namespace
TEST(GdiPaintLists, UnnamedDcsAreNumberedInTheOrderTheRecordingFirstMeetsThem) {
    // DCs made and let go before the recording leave the layer's free handle slots out of order,
    // as the tests and windows before a paint list do.
    CanvasDc canvas(8, 8);
    HDC made[4];
    for (HDC& d : made)
        d = CreateCompatibleDC(nullptr);
    // Freeing the first and third DC leaves gaps, so the handles of the next two need not follow
    // the order in which they are made.
    DeleteDC(made[0]);
    DeleteDC(made[2]);
    HDC first = CreateCompatibleDC(nullptr);
    HDC second = CreateCompatibleDC(nullptr);
    CNerPaintRecorder rec;
    rec.Name(canvas.Dc(), "canvas");
    rec.Start();
    // Second is met first and becomes dc1, although it was made after first.
    BitBlt(canvas.Dc(), 0, 0, 1, 1, second, 0, 0, SRCCOPY);
    // The destination is new here and becomes dc2, while second keeps the number it already has.
    BitBlt(first, 0, 0, 1, 1, second, 0, 0, SRCCOPY);
    BitBlt(canvas.Dc(), 0, 0, 1, 1, first, 0, 0, SRCCOPY);
    rec.Stop();
    EXPECT_EQ(rec.Text(), "BitBlt(canvas, 0, 0, 1, 1, dc1, 0, 0, SRCCOPY)\n"
                          "BitBlt(dc2, 0, 0, 1, 1, dc1, 0, 0, SRCCOPY)\n"
                          "BitBlt(canvas, 0, 0, 1, 1, dc2, 0, 0, SRCCOPY)\n");
    // A list cleared counts again from its next line.
    rec.Clear();
    rec.Start();
    // The same DC was dc2 before Clear and is dc1 now, while the name given to the canvas lasts
    // through it.
    BitBlt(first, 0, 0, 1, 1, canvas.Dc(), 0, 0, SRCCOPY);
    rec.Stop();
    EXPECT_EQ(rec.Text(), "BitBlt(dc1, 0, 0, 1, 1, canvas, 0, 0, SRCCOPY)\n");
    // The other two of the four were deleted before the recording.
    for (HDC d : {made[1], made[3], first, second})
        DeleteDC(d);
}

} // namespace NER::gui::test
