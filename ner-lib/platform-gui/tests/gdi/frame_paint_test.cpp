// The classic frame painted in the non-client area at the places the frame layout gives, active
// and inactive; window regions clipping DCs and shaping the surface.
#include <gtest/gtest.h>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/user/frame.h"

namespace NER::gui::test {
namespace {

// Paints real windows through the layer and compares single surface pixels with the system colours
// the frame should show there. SurfacePixel reads the last surface the backend lists, so a test
// must have the window it looks at last in that list. The caption test also records the drawing
// calls, because the buttons' rectangles and states are easier to match in text than in pixels.
// The edge test runs one set of checks after the first paint and after two kinds of repaint by the
// parent.
class GdiFrame : public GuiTest {
protected:
    // Gives CLR_INVALID when there is no surface or its pixels cannot be had. x and y count from
    // the surface's top left and must lie inside it.
    COLORREF SurfacePixel(int x, int y) {
        auto ids = m_backend.GetSurfaceIds();
        NerSurfacePixels px;
        if (ids.empty() || !NerGuiGetSurfacePixels(ids.back(), px))
            return CLR_INVALID;
        uint32_t p = reinterpret_cast<const uint32_t*>(px.data)[y * px.width + x];
        // The surface holds 0xAARRGGBB and a COLORREF is 0x00BBGGRR, so red and blue change places
        // and alpha is dropped: 0xFF112233 becomes 0x332211.
        return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
    }
};

TEST_F(GdiFrame, TheCaptionButtonsArePaintedWhereTheLayoutPutsThem) {
    HWND w = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    NerFrameLayout l = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, false, 96, 400, 300);
    CNerPaintRecorder rec;
    rec.Start();
    // RDW_UPDATENOW paints before the call returns, and RDW_FRAME brings the non-client area in,
    // so the whole frame is drawn between Start and Stop without a Pump.
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
    rec.Stop();
    std::string text = rec.Text();
    // The rectangle and the kind are what count (the DC's number varies).
    char close[64];
    std::snprintf(close, sizeof close, "{%d,%d,%d,%d}, 1, 0x0)", l.close.left, l.close.top, l.close.right,
                  l.close.bottom);
    EXPECT_NE(std::string::npos, text.find(close)) << text;
    char maxButton[64];
    // The closing parenthesis is part of the match: without it "0x2" would also be found in a
    // pushed button's "0x200".
    std::snprintf(maxButton, sizeof maxButton, "{%d,%d,%d,%d}, 1, 0x2)", l.maximize.left, l.maximize.top,
                  l.maximize.right, l.maximize.bottom);
    EXPECT_NE(std::string::npos, text.find(maxButton)) << text;
    EXPECT_NE(std::string::npos, text.find("GradientFill(")) << "the caption's ground";
    EXPECT_NE(std::string::npos, text.find("DrawTextLine(")) << "the title";
    // The border's raised edge: its outer ring light at the top left, dark at the bottom right.
    EXPECT_EQ(GetSysColor(COLOR_3DLIGHT), SurfacePixel(10, 0));
    // Row 299 is the last of the window's 300; column 10 keeps clear of the corners.
    EXPECT_EQ(GetSysColor(COLOR_3DDKSHADOW), SurfacePixel(10, 299));
}

TEST_F(GdiFrame, ActivationRepaintsTheCaptionInItsColours) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    Pump();
    NerFrameLayout l = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW, 0, false, 96, 400, 300);
    // One row below the caption's top, read at its left end, where the gradient is expected to
    // have the plain system colour.
    int y = l.caption.top + 1;
    // The message is sent straight to the window, so no second window has to take the activation.
    // The pixel is read with no Pump between, so the repaint must happen while the message is
    // handled.
    SendMessageW(a, WM_NCACTIVATE, TRUE, 0);
    COLORREF active = SurfacePixel(l.caption.left, y);
    SendMessageW(a, WM_NCACTIVATE, FALSE, 0);
    COLORREF inactive = SurfacePixel(l.caption.left, y);
    EXPECT_EQ(GetSysColor(COLOR_ACTIVECAPTION), active);
    EXPECT_EQ(GetSysColor(COLOR_INACTIVECAPTION), inactive);
}

TEST_F(GdiFrame, WindowRegionsShapeTheSurfaceAndClipItsDcs) {
    HWND w = MakeTop("w", WS_POPUP | WS_VISIBLE, RECT{10, 10, 110, 110});
    Pump();
    // The left half of a 100 by 100 window, in coordinates from the window's own top left.
    HRGN rgn = CreateRectRgn(0, 0, 50, 100);
    ASSERT_TRUE(SetWindowRgn(w, rgn, TRUE));
    EXPECT_EQ(0u, GetObjectType(reinterpret_cast<HGDIOBJ>(rgn))) << "the window owns the region now";
    auto ids = m_backend.GetSurfaceIds();
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(m_backend.GetSurface(ids.back(), s));
    ASSERT_EQ(1u, s.shape.size());
    EXPECT_EQ(50, s.shape[0].right);
    // GetWindowRgn copies into a region that must already exist, and this copy stays the caller's
    // to delete, unlike the one given to SetWindowRgn.
    HRGN back = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(SIMPLEREGION, GetWindowRgn(w, back));
    DeleteObject(back);
    HDC dc = GetDC(w);
    RECT box{};
    GetClipBox(dc, &box);
    EXPECT_EQ(50, box.right) << "a DC of the window draws inside its region only";
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT all{0, 0, 100, 100};
    // The fill asks for the full width of 100 and the region cuts it at 50, so x = 10 turns red
    // and x = 80 does not. The popup has no border, so client and surface coordinates agree.
    FillRect(dc, &all, red);
    ReleaseDC(w, dc);
    EXPECT_EQ(RGB(255, 0, 0), SurfacePixel(10, 10));
    EXPECT_NE(RGB(255, 0, 0), SurfacePixel(80, 10));
    // FALSE asks for no redraw; the surface must lose its shape all the same.
    ASSERT_TRUE(SetWindowRgn(w, nullptr, FALSE));
    ASSERT_TRUE(m_backend.GetSurface(ids.back(), s));
    EXPECT_TRUE(s.shape.empty()) << "no region: the whole surface";
    DeleteObject(red);
}

// The edges of child windows, the controls' sunken and static edges and thin borders, are
// painted in their non-client area around a client area inset by their width; they stay when
// the parent, which does not clip its children, paints its ground over them again.
TEST_F(GdiFrame, ChildEdgesArePaintedAroundTheirClientArea) {
    // The parent's ground is COLOR_3DFACE, given as the index plus one. Neither this class nor the
    // window made from it clips children, so erasing the parent reaches the child's place.
    WNDCLASSEXW wc{sizeof wc,
                   0,
                   &DefWindowProcW,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_3DFACE + 1)),
                   nullptr,
                   u"KrEdgeParent",
                   nullptr};
    ASSERT_NE(0, RegisterClassExW(&wc));
    struct Ring {
        int x, y; // from the child's top left; negative: from its right or bottom edge
        int color;
    };
    struct Case {
        const char* name;
        const char16_t* cls;
        DWORD style;
        DWORD exStyle;
        // Width of the edge on each side, taken from the window's size to give the client area and
        // added back by AdjustWindowRectEx.
        int inset;
        std::vector<Ring> rings;
    };
    const Case cases[] = {
        {"client edge on an edit",
         u"Edit",
         WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
         WS_EX_CLIENTEDGE,
         2,
         {{0, 0, COLOR_3DSHADOW},
          {10, 0, COLOR_3DSHADOW},
          {0, 10, COLOR_3DSHADOW},
          {-1, -1, COLOR_3DHILIGHT},
          {10, -1, COLOR_3DHILIGHT},
          {1, 1, COLOR_3DDKSHADOW},
          {10, 1, COLOR_3DDKSHADOW},
          {-2, -2, COLOR_3DLIGHT},
          {-2, 10, COLOR_3DLIGHT}}},
        {"static edge",
         u"TestWindow",
         WS_CHILD | WS_VISIBLE,
         WS_EX_STATICEDGE,
         1,
         {{0, 0, COLOR_3DSHADOW},
          {10, 0, COLOR_3DSHADOW},
          {-1, -1, COLOR_3DHILIGHT},
          {10, -1, COLOR_3DHILIGHT}}},
        {"thin border",
         u"TestWindow",
         WS_CHILD | WS_VISIBLE | WS_BORDER,
         0,
         1,
         {{0, 0, COLOR_WINDOWFRAME}, {-1, -1, COLOR_WINDOWFRAME}, {10, -1, COLOR_WINDOWFRAME}}},
        {"modal frame",
         u"TestWindow",
         WS_CHILD | WS_VISIBLE,
         WS_EX_DLGMODALFRAME,
         3,
         {{0, 0, COLOR_3DLIGHT},
          {-1, -1, COLOR_3DDKSHADOW},
          {1, 1, COLOR_3DHILIGHT},
          {-2, -2, COLOR_3DSHADOW},
          {2, 10, COLOR_3DFACE}}},
    };
    // The children are made with CreateWindowExW directly, which needs their class registered
    // beforehand.
    RegisterClass(u"TestWindow");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made hidden and shown with its children, as the dialog manager does.
        HWND top = CreateWindowExW(0, u"KrEdgeParent", u"edges", WS_POPUP, 10, 10, 200, 100, nullptr, nullptr,
                                   nullptr, nullptr);
        HWND child =
            CreateWindowExW(c.exStyle, c.cls, u"", c.style, 20, 30, 60, 20, top, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, child);
        RECT cr{}, wr{};
        GetClientRect(child, &cr);
        // For the client edge, inset 2, a child of 60 by 20 keeps a client area of 56 by 16.
        EXPECT_EQ(60 - 2 * c.inset, cr.right);
        EXPECT_EQ(20 - 2 * c.inset, cr.bottom);
        // The same inset the other way round: with the modal frame's 3, a client of {0,0,10,10}
        // grows to {-3,-3,13,13}.
        RECT adjusted{0, 0, 10, 10};
        AdjustWindowRectEx(&adjusted, c.style, FALSE, c.exStyle);
        EXPECT_EQ(-c.inset, adjusted.left);
        EXPECT_EQ(-c.inset, adjusted.top);
        EXPECT_EQ(10 + c.inset, adjusted.right);
        EXPECT_EQ(10 + c.inset, adjusted.bottom);
        ShowWindow(top, SW_SHOWNA);
        Pump();
        auto check = [&](const char* when) {
            for (const Ring& r : c.rings) {
                // Turns a ring point into a surface place for the child at (20,30) sized 60 by 20:
                // (-1,-2) becomes (79,48), and (10,0) becomes (30,30).
                int x = 20 + (r.x < 0 ? 60 + r.x : r.x), y = 30 + (r.y < 0 ? 20 + r.y : r.y);
                EXPECT_EQ(GetSysColor(r.color), SurfacePixel(x, y)) << when << " at " << r.x << "," << r.y;
            }
        };
        check("shown");
        // TRUE erases too, so the parent's ground is painted over the whole child and its edge has
        // to come back.
        InvalidateRect(top, nullptr, TRUE);
        Pump();
        check("after the parent painted again");
        GetWindowRect(child, &wr);
        MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&wr), 2);
        // A strip of 10 by 5 across the child's left edge, five pixels to either side. The child's
        // rectangle maps to {20,30,80,50}, which makes it {15,35,25,40}, so only part of the edge
        // is covered again.
        RECT part{wr.left - 5, wr.top + 5, wr.left + 5, wr.top + 10};
        InvalidateRect(top, &part, TRUE);
        Pump();
        check("after the parent painted over its left edge");
        // Takes the child along. The next case's window then becomes the last surface, which is
        // the one SurfacePixel reads.
        DestroyWindow(top);
        Pump();
    }
    // A class can be unregistered only once its windows are gone, so this follows the loop.
    UnregisterClassW(u"KrEdgeParent", nullptr);
}

} // namespace
} // namespace NER::gui::test
