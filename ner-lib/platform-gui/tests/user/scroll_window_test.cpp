// ScrollWindowEx over the surface: the pixels that move, the region it answers and invalidates
// for scroll and clip rectangles, the pending update region moving along, the erase, and the
// children moved with SW_SCROLLCHILDREN and by ScrollWindow.
#include <gtest/gtest.h>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Scrolls a window whose pixels each hold their own coordinates, then reads the surface back to
// see where each one came from. The fixture makes a frameless 200 by 100 window at the screen's
// origin, so client, screen and surface coordinates agree. Mark paints the pattern and clears the
// update region, and has to run before a scroll whose pixels or update region are checked. Regions
// and rectangles are compared as text, so that a failure prints the coordinates.
constexpr int kW = 200;
constexpr int kH = 100;

// Every pixel of the client area tells where it was drawn: x in green and red, y in blue.
uint32_t Marked(int x, int y) {
    // With x below 200 and y below 100 each fits a byte of its own, so no two pixels are alike:
    // 7,0 gives 0xFF000700.
    return 0xFF000000u | (static_cast<uint32_t>(x) << 8) | static_cast<uint32_t>(y);
}

std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

std::string Rects(HRGN rgn) {
    // Room for 16 rectangles. The count may be larger than the buffer, so the loop stops at
    // either; an empty region gives the empty string.
    RECT rs[16];
    int n = NerGetRegionRects(rgn, rs, 16);
    std::string s;
    for (int i = 0; i < n && i < 16; ++i)
        s += (i ? " " : "") + Str(rs[i]);
    return s;
}

class ScrollWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_w = MakeTop("w", WS_POPUP | WS_VISIBLE, RECT{0, 0, kW, kH});
        Pump();
    }

    // Draws the pattern on a canvas and copies it to the window in one go. Validating at the end
    // leaves no update region, so what a test finds there afterwards comes from its own calls.
    void Mark() {
        CanvasDc canvas(kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                canvas.Set(x, y, Marked(x, y));
        HDC hdc = GetDC(m_w);
        BitBlt(hdc, 0, 0, kW, kH, canvas.Dc(), 0, 0, SRCCOPY);
        ReleaseDC(m_w, hdc);
        ValidateRect(m_w, nullptr);
    }

    // Reads from the last surface in the backend's list, holding the lock for as long as the pixel
    // memory is used. The alpha byte is forced to 255 to compare with Marked; the 0 for a surface
    // without pixels matches no mark, since those have full alpha.
    uint32_t Pixel(int x, int y) {
        NerSurfacePixelsLock lock;
        NerSurfacePixels px;
        if (!NerGuiGetSurfacePixels(m_backend.GetSurfaceIds().back(), px))
            return 0;
        return (reinterpret_cast<const uint32_t*>(px.data)[y * px.width + x]) | 0xFF000000u;
    }

    std::string UpdateRects() {
        // GetUpdateRgn copies into a region that already exists, hence the empty one made first.
        // FALSE keeps the query from sending an erase.
        HRGN rgn = CreateRectRgn(0, 0, 0, 0);
        GetUpdateRgn(m_w, rgn, FALSE);
        std::string s = Rects(rgn);
        DeleteObject(reinterpret_cast<HGDIOBJ>(rgn));
        return s;
    }

    HWND m_w = nullptr;
};

TEST_F(ScrollWindowTest, ThePixelsMoveAndWhatTheyUncoverIsLeftToPaint) {
    struct Row {
        const char* what;
        int dx, dy;
        const RECT* scroll;
        const RECT* clip;
        int kind;
        const char* region;
    };
    static const RECT kPart{10, 10, 110, 60};
    static const RECT kTopLeft{0, 0, 100, 50};
    static const RECT kLeftHalf{0, 0, 100, 100};
    // The expected region is the part of the scrolled area that no moved pixel reaches. Moving the
    // left half by -20 leaves x from 80 to 100; moving by 10 both ways leaves a strip across the
    // top and one down the left, which together are no rectangle and so COMPLEXREGION.
    const Row rows[] = {
        {"up by 10", 0, -10, nullptr, nullptr, SIMPLEREGION, "0,90,200,100"},
        {"a part to the right", 5, 0, &kPart, nullptr, SIMPLEREGION, "10,10,15,60"},
        {"down within a clip", 0, 10, nullptr, &kTopLeft, SIMPLEREGION, "0,0,100,10"},
        {"both ways", 10, 10, nullptr, nullptr, COMPLEXREGION, "0,0,200,10 0,10,10,100"},
        {"the left half to the left", -20, 0, &kLeftHalf, nullptr, SIMPLEREGION, "80,0,100,100"},
        {"further than the window", 300, 0, nullptr, nullptr, SIMPLEREGION, "0,0,200,100"},
        {"not at all", 0, 0, nullptr, nullptr, NULLREGION, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Mark();
        HRGN rgn = CreateRectRgn(0, 0, 0, 0);
        // Starts with values no row expects, so a box left unwritten is noticed even where the
        // answer is the empty 0,0,0,0.
        RECT box{-1, -1, -1, -1};
        EXPECT_EQ(r.kind, ScrollWindowEx(m_w, r.dx, r.dy, r.scroll, r.clip, rgn, &box, SW_INVALIDATE));
        EXPECT_EQ(r.region, Rects(rgn));
        RECT expectedBox{};
        GetRgnBox(rgn, &expectedBox);
        EXPECT_EQ(Str(expectedBox), Str(box));
        EXPECT_EQ(r.region, UpdateRects()) << "SW_INVALIDATE invalidates what it answers";
        // Inside the moved area each pixel came from dx, dy back; elsewhere nothing changed.
        RECT s = r.scroll != nullptr ? *r.scroll : RECT{0, 0, kW, kH};
        RECT c = r.clip != nullptr ? *r.clip : RECT{0, 0, kW, kH};
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Pixels change where the scroll and clip rectangles overlap. For the part moved
                // right by 5, pixel 15,10 must now show the mark of 10,10, while 9,10 keeps its
                // own.
                bool inArea = x >= std::max(s.left, c.left) && x < std::min(s.right, c.right) &&
                              y >= std::max(s.top, c.top) && y < std::min(s.bottom, c.bottom);
                if (PtInRegion(rgn, x, y))
                    continue; // left to paint: any pixel
                uint32_t want = inArea ? Marked(x - r.dx, y - r.dy) : Marked(x, y);
                wrong += Pixel(x, y) != want;
            }
        EXPECT_EQ(0, wrong);
        DeleteObject(reinterpret_cast<HGDIOBJ>(rgn));
        ValidateRect(m_w, nullptr);
    }
}

TEST_F(ScrollWindowTest, WithoutInvalidateTheRegionIsOnlyAnswered) {
    Mark();
    RECT box{};
    // Kind and box are answered even though no region was passed in to be filled.
    EXPECT_EQ(SIMPLEREGION, ScrollWindowEx(m_w, 0, 20, nullptr, nullptr, nullptr, &box, 0));
    EXPECT_EQ("0,0,200,20", Str(box));
    EXPECT_EQ("", UpdateRects());
    // Without SW_INVALIDATE the pixels move all the same: row 20 shows what row 0 held.
    EXPECT_EQ(Marked(7, 0), Pixel(7, 20));
    EXPECT_EQ(0, ScrollWindowEx(reinterpret_cast<HWND>(static_cast<intptr_t>(0x7777)), 0, 1, nullptr, nullptr,
                                nullptr, nullptr, 0))
        << "ERROR for a bad window";
}

TEST_F(ScrollWindowTest, ThePendingUpdateRegionMovesAlong) {
    Mark();
    RECT pending{0, 50, 10, 60};
    InvalidateRect(m_w, &pending, FALSE);
    ScrollWindowEx(m_w, 0, -20, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
    // The pending part goes up by 20 with its pixels, from 50-60 to 30-40, and the uncovered strip
    // at the bottom is added to it.
    EXPECT_EQ("0,30,10,40 0,80,200,100", UpdateRects());
}

TEST_F(ScrollWindowTest, EraseAsksForTheBackground) {
    for (UINT flags : {SW_INVALIDATE, SW_INVALIDATE | SW_ERASE}) {
        Mark();
        m_log.Clear();
        // The log starts after the marking, so an erase found in it comes from the scroll and the
        // pump that follows.
        m_log.Start();
        ScrollWindowEx(m_w, 0, 10, nullptr, nullptr, nullptr, nullptr, flags);
        Pump();
        m_log.Stop();
        bool erased = false;
        for (const std::string& l : m_log.LinesOf(m_w))
            erased |= l.find("WM_ERASEBKGND") != std::string::npos;
        EXPECT_EQ((flags & SW_ERASE) != 0, erased) << flags;
    }
}

TEST_F(ScrollWindowTest, ChildrenMoveWithScrollChildren) {
    HWND inside = MakeChild(m_w, "inside", 1, RECT{20, 20, 60, 40});
    HWND outside = MakeChild(m_w, "outside", 2, RECT{150, 20, 190, 40});
    Pump();
    // GetWindowRect answers in screen coordinates, which here equal the parent's client
    // coordinates.
    auto place = [&](HWND c) {
        RECT r{};
        GetWindowRect(c, &r);
        return Str(r);
    };
    RECT left{0, 0, 100, 100};
    ScrollWindowEx(m_w, 0, -10, &left, nullptr, nullptr, nullptr, SW_INVALIDATE | SW_SCROLLCHILDREN);
    EXPECT_EQ("20,10,60,30", place(inside));
    EXPECT_EQ("150,20,190,40", place(outside)) << "outside the scroll rectangle";
    // This scroll moves pixels but no child window, so the places checked next are still those
    // left by the first scroll.
    ScrollWindowEx(m_w, 0, -10, &left, nullptr, nullptr, nullptr, SW_INVALIDATE);
    EXPECT_EQ("20,10,60,30", place(inside)) << "without the flag the children stay";
    // ScrollWindow without a rectangle moves every child.
    EXPECT_TRUE(ScrollWindow(m_w, 5, 0, nullptr, nullptr));
    // Both children go 5 to the right, 20 to 25 and 150 to 155, including the one the first scroll
    // passed over.
    EXPECT_EQ("25,10,65,30", place(inside));
    EXPECT_EQ("155,20,195,40", place(outside));
    RECT part{0, 0, 100, 100};
    EXPECT_TRUE(ScrollWindow(m_w, 5, 0, &part, nullptr));
    EXPECT_EQ("25,10,65,30", place(inside)) << "with a rectangle no child moves";
}

} // namespace
} // namespace NER::gui::test
