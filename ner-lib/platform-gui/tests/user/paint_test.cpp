// The paint cycle: update regions, the RedrawWindow flags, BeginPaint's messages, device
// contexts' clip and origin, and the damage the backend is given.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

class GuiPaint : public GuiTest {
protected:
    // A shown top-level whose first paint is done; "a" with one child "c" at (10,10)-(110,60).
    void SetUp() override {
        GuiTest::SetUp();
        m_a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
        m_c = MakeChild(m_a, "c", 1, RECT{10, 10, 110, 60});
        Pump();
    }
    HWND m_a = nullptr, m_c = nullptr;
};

TEST_F(GuiPaint, TwoInvalidationsGiveOnePaintWithTheirUnion) {
    RECT r1{0, 0, 20, 20}, r2{200, 100, 220, 130};
    InvalidateRect(m_a, &r1, TRUE);
    InvalidateRect(m_a, &r2, FALSE);
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(COMPLEXREGION, GetUpdateRgn(m_a, rgn, FALSE));
    RECT rects[4];
    ASSERT_EQ(2, NerGetRegionRects(rgn, rects, 4));
    RECT paint{};
    int paints = 0;
    Handlers()[WM_PAINT] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT&) {
        ++paints;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        paint = ps.rcPaint;
        EXPECT_TRUE(ps.fErase) << "the class has no brush: the window erases itself";
        EndPaint(h, &ps);
        return true;
    };
    m_log.Start();
    Pump();
    EXPECT_EQ(1, paints);
    EXPECT_EQ(0, paint.left);
    EXPECT_EQ(220, paint.right);
    EXPECT_EQ(0, paint.top);
    EXPECT_EQ(130, paint.bottom);
    // The erase asked for by one invalidation is done once, in BeginPaint.
    EXPECT_EQ(1u, m_log.Count(m_a, WM_ERASEBKGND));
    EXPECT_FALSE(GetUpdateRect(m_a, nullptr, FALSE));
    DeleteObject(rgn);
}

TEST_F(GuiPaint, ValidationEmptiesTheRegionAndUpdateNowPaintsAtOnce) {
    InvalidateRect(m_a, nullptr, FALSE);
    ValidateRect(m_a, nullptr);
    EXPECT_FALSE(GetUpdateRect(m_a, nullptr, FALSE));
    RECT r{5, 5, 15, 15};
    m_log.Start();
    RedrawWindow(m_a, &r, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(1u, m_log.Count(m_a, WM_PAINT));
    EXPECT_EQ(0, Pump());
}

TEST_F(GuiPaint, ChildrenShareAParentsInvalidationByTheFlags) {
    RECT r{0, 0, 50, 30};
    // The parent clips its children: they are left out unless asked for.
    RedrawWindow(m_a, &r, nullptr, RDW_INVALIDATE);
    EXPECT_FALSE(GetUpdateRect(m_c, nullptr, FALSE));
    RedrawWindow(m_a, &r, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    RECT cu{};
    EXPECT_TRUE(GetUpdateRect(m_c, &cu, FALSE));
    // The child's part in its own coordinates: (10,10)-(50,30) of the parent.
    EXPECT_EQ(0, cu.left);
    EXPECT_EQ(0, cu.top);
    EXPECT_EQ(40, cu.right);
    EXPECT_EQ(20, cu.bottom);
    Pump();
}

TEST_F(GuiPaint, BeginPaintSendsNcPaintThenEraseAndPresentsTheDamage) {
    RedrawWindow(m_a, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    m_log.Start();
    m_log.ShowNesting(true);
    Pump();
    auto lines = TakeLog();
    std::vector<std::string> expected{"a WM_PAINT", "  a WM_NCPAINT 1", "  a WM_ERASEBKGND hdc"};
    EXPECT_EQ(Join(expected), Join(lines));
    CNerHeadlessBackend::Surface s;
    auto ids = m_backend.GetSurfaceIds();
    ASSERT_EQ(1u, ids.size());
    ASSERT_TRUE(m_backend.GetSurface(ids[0], s));
    ASSERT_EQ(1u, s.lastDamage.size());
    // The painted frame and the client area: the whole 400 x 300 window in surface coordinates.
    EXPECT_EQ(0, s.lastDamage[0].left);
    EXPECT_EQ(0, s.lastDamage[0].top);
    EXPECT_EQ(400, s.lastDamage[0].right);
    EXPECT_EQ(300, s.lastDamage[0].bottom);
}

// The caption shows the window's text, so a new text draws the frame again at once, and the
// frame alone: the client area is not painted for it. A window without a caption has nothing to
// show it in.
TEST_F(GuiPaint, ANewTextRedrawsTheCaptionOfAWindowThatHasOne) {
    m_log.Start();
    m_log.ShowNesting(true);
    SetWindowTextW(m_a, u"a new title");
    SetWindowTextW(m_c, u"the child's text");
    Pump();
    EXPECT_EQ(Join({"a WM_SETTEXT", "  a WM_NCPAINT 1", "c WM_SETTEXT"}), Join(TakeLog()));
}

// What the surface shows after a new title is what a whole repaint of the window shows: the
// caption does not keep the old text.
TEST_F(GuiPaint, TheSurfaceShowsTheNewTitleAsAWholeRepaintDoes) {
    const auto pixels = [&] {
        auto ids = m_backend.GetSurfaceIds();
        NerSurfacePixels px;
        std::vector<uint32_t> out;
        if (ids.size() != 1 || !NerGuiGetSurfacePixels(ids[0], px))
            return out;
        NerSurfacePixelsLock hold;
        for (int y = 0; y < px.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
            out.insert(out.end(), row, row + px.width);
        }
        return out;
    };
    RedrawWindow(m_a, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    const std::vector<uint32_t> before = pixels();
    ASSERT_FALSE(before.empty());
    SetWindowTextW(m_a, u"Another title, longer than the first");
    Pump();
    const std::vector<uint32_t> shown = pixels();
    RedrawWindow(m_a, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    const std::vector<uint32_t> repainted = pixels();
    EXPECT_TRUE(before != repainted) << "the new title changes the caption";
    EXPECT_TRUE(shown == repainted) << "the caption showed the new title without a repaint";
}

TEST_F(GuiPaint, ADcKeepsClipAndOrigin) {
    HDC dc = GetDC(m_c);
    ASSERT_NE(nullptr, dc);
    POINT org{};
    ASSERT_TRUE(GetDCOrgEx(dc, &org));
    POINT expected{0, 0};
    ClientToScreen(m_c, &expected);
    EXPECT_EQ(expected.x, org.x);
    EXPECT_EQ(expected.y, org.y);
    RECT box{};
    EXPECT_EQ(SIMPLEREGION, GetClipBox(dc, &box));
    EXPECT_EQ(100, box.right);
    EXPECT_EQ(50, box.bottom);
    IntersectClipRect(dc, 10, 10, 30, 20);
    GetClipBox(dc, &box);
    EXPECT_EQ(10, box.left);
    EXPECT_EQ(30, box.right);
    SetViewportOrgEx(dc, 5, 5, nullptr);
    GetClipBox(dc, &box);
    EXPECT_EQ(5, box.left) << "logical coordinates move with the viewport";
    EXPECT_TRUE(PtVisible(dc, 6, 6));
    EXPECT_FALSE(PtVisible(dc, 40, 6));
    EXPECT_EQ(m_c, WindowFromDC(dc));
    EXPECT_EQ(1, ReleaseDC(m_c, dc));
    // The parent's DC leaves out the child it clips.
    HDC pdc = GetDC(m_a);
    EXPECT_FALSE(PtVisible(pdc, 20, 20));
    EXPECT_TRUE(PtVisible(pdc, 200, 200));
    ReleaseDC(m_a, pdc);
}

TEST_F(GuiPaint, HiddenWindowsCollectNoUpdateRegion) {
    ShowWindow(m_c, SW_HIDE);
    Pump();
    InvalidateRect(m_c, nullptr, TRUE);
    EXPECT_FALSE(GetUpdateRect(m_c, nullptr, FALSE));
    // Hiding the child uncovered its place in the parent.
    ShowWindow(m_c, SW_SHOW);
    Pump();
}

// A child draws into its top-level's pixels and has none of its own to carry along: moved, it
// is painted anew where it now shows, its own children too (a splitter moving its right pane
// left the pane's old pixels in place), unless the caller asked for no redraw.
TEST_F(GuiPaint, AMovedChildIsPaintedAnewWhereItNowShows) {
    HWND grandchild = MakeChild(m_c, "g", 2, RECT{5, 5, 25, 25});
    struct Case {
        const char* what;
        RECT to;
        UINT flags;
        bool painted;
    };
    const Case cases[] = {
        {"moved", {40, 10, 140, 60}, 0, true},
        {"moved and narrower", {70, 20, 150, 70}, 0, true},
        {"moved without redraw", {10, 10, 110, 60}, SWP_NOREDRAW, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pump();
        ASSERT_FALSE(GetUpdateRect(m_c, nullptr, FALSE)) << "painted";
        SetWindowPos(m_c, nullptr, c.to.left, c.to.top, c.to.right - c.to.left, c.to.bottom - c.to.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | c.flags);
        RECT update{}, client{};
        GetClientRect(m_c, &client);
        EXPECT_EQ(c.painted, GetUpdateRect(m_c, &update, FALSE) != FALSE);
        if (c.painted) {
            EXPECT_TRUE(EqualRect(&update, &client))
                << update.left << "," << update.top << "," << update.right << "," << update.bottom;
            EXPECT_TRUE(GetUpdateRect(grandchild, nullptr, FALSE)) << "the child's child";
        }
    }
    Pump();
}

// A child resized in place keeps what it showed and is asked only for the part it did not
// show, unless SWP_NOCOPYBITS says its old pixels no longer fit: then the whole client area.
TEST_F(GuiPaint, AResizedChildPaintsTheNewPartOrAllOfItWithoutCopyBits) {
    struct Case {
        const char* what;
        int cx, cy;
        UINT flags;
        RECT expected; // the update box, empty for none
    };
    // The child starts at 100 x 50.
    const Case cases[] = {
        {"wider", 130, 50, 0, {100, 0, 130, 50}},
        {"wider without copy bits", 130, 50, SWP_NOCOPYBITS, {0, 0, 130, 50}},
        {"taller without copy bits", 100, 70, SWP_NOCOPYBITS, {0, 0, 100, 70}},
        {"narrower", 80, 50, 0, {0, 0, 0, 0}},
        {"narrower without copy bits", 80, 50, SWP_NOCOPYBITS, {0, 0, 80, 50}},
        {"narrower without copy bits or redraw", 80, 50, SWP_NOCOPYBITS | SWP_NOREDRAW, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetWindowPos(m_c, nullptr, 10, 10, 100, 50, SWP_NOZORDER | SWP_NOACTIVATE);
        Pump();
        ASSERT_FALSE(GetUpdateRect(m_c, nullptr, FALSE)) << "painted";
        SetWindowPos(m_c, nullptr, 0, 0, c.cx, c.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | c.flags);
        RECT update{};
        GetUpdateRect(m_c, &update, FALSE);
        EXPECT_TRUE(EqualRect(&update, &c.expected))
            << update.left << "," << update.top << "," << update.right << "," << update.bottom;
    }
    Pump();
}

TEST_F(GuiPaint, AGrownTopLevelKeepsWhatItShowedAndPaintsOnlyTheNewPart) {
    // A wizard's window grows when its message pane appears: what it showed must stay.
    auto before = m_backend.GetSurfaceIds();
    HWND w = MakeTop("w", WS_POPUP | WS_VISIBLE, RECT{300, 300, 500, 400});
    NerSurfaceId surface = 0;
    for (NerSurfaceId id : m_backend.GetSurfaceIds())
        if (std::find(before.begin(), before.end(), id) == before.end())
            surface = id;
    ASSERT_NE(0u, surface);
    Pump();
    HDC dc = GetDC(w);
    RECT all{0, 0, 200, 100};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &all, red);
    DeleteObject(red);
    ReleaseDC(w, dc);
    ValidateRect(w, nullptr);
    auto pixel = [surface](int x, int y) {
        NerSurfacePixelsLock lock;
        NerSurfacePixels px;
        if (!NerGuiGetSurfacePixels(surface, px) || x >= px.width || y >= px.height)
            return 0u;
        return reinterpret_cast<const uint32_t*>(px.data)[y * px.width + x] & 0xFFFFFFu;
    };
    ASSERT_EQ(0xFF0000u, pixel(10, 10));
    SetWindowPos(w, nullptr, 0, 0, 300, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    GetUpdateRgn(w, update, FALSE);
    EXPECT_FALSE(PtInRegion(update, 10, 10)) << "the old part is not asked again";
    EXPECT_TRUE(PtInRegion(update, 250, 50));
    EXPECT_TRUE(PtInRegion(update, 50, 120));
    DeleteObject(reinterpret_cast<HGDIOBJ>(update));
    EXPECT_EQ(0xFF0000u, pixel(10, 10)) << "so it keeps its pixels";
    EXPECT_EQ(0xFF0000u, pixel(199, 99));
    Pump();
    EXPECT_EQ(0xFF0000u, pixel(10, 10));
    DestroyWindow(w);
}

TEST_F(GuiPaint, RegionsCombineInBands) {
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateRectRgn(5, 5, 15, 15);
    HRGN d = CreateRectRgn(0, 0, 0, 0);
    struct Row {
        int mode;
        int kind;
        int rects;
        RECT box;
    } rows[] = {
        {RGN_AND, SIMPLEREGION, 1, {5, 5, 10, 10}},   {RGN_OR, COMPLEXREGION, 3, {0, 0, 15, 15}},
        {RGN_DIFF, COMPLEXREGION, 2, {0, 0, 10, 10}}, {RGN_XOR, COMPLEXREGION, 4, {0, 0, 15, 15}},
        {RGN_COPY, SIMPLEREGION, 1, {0, 0, 10, 10}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.kind, CombineRgn(d, a, b, r.mode)) << r.mode;
        EXPECT_EQ(r.rects, NerGetRegionRects(d, nullptr, 0)) << r.mode;
        RECT box;
        GetRgnBox(d, &box);
        EXPECT_TRUE(EqualRect(&box, &r.box)) << r.mode;
    }
    EXPECT_EQ(NULLREGION, CombineRgn(d, a, a, RGN_DIFF));
    EXPECT_TRUE(PtInRegion(b, 14, 14));
    EXPECT_FALSE(PtInRegion(b, 15, 15));
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(d);
    EXPECT_EQ(ERROR_REGION, OffsetRgn(a, 1, 1)) << "a deleted region's handle is refused";
}

} // namespace
} // namespace NER::gui::test
