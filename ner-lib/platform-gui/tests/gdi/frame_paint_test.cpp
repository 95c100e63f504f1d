// The classic frame painted in the non-client area at the places the frame layout gives, active
// and inactive; window regions clipping DCs and shaping the surface.
#include <gtest/gtest.h>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/user/frame.h"

namespace NER::gui::test {
namespace {

class GdiFrame : public GuiTest {
protected:
    COLORREF SurfacePixel(int x, int y) {
        auto ids = m_backend.GetSurfaceIds();
        NerSurfacePixels px;
        if (ids.empty() || !NerGuiGetSurfacePixels(ids.back(), px))
            return CLR_INVALID;
        uint32_t p = reinterpret_cast<const uint32_t*>(px.data)[y * px.width + x];
        return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
    }
};

TEST_F(GdiFrame, TheCaptionButtonsArePaintedWhereTheLayoutPutsThem) {
    HWND w = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    NerFrameLayout l = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, false, 96, 400, 300);
    CNerPaintRecorder rec;
    rec.Start();
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
    rec.Stop();
    std::string text = rec.Text();
    // The rectangle and the kind are what count (the DC's number varies).
    char close[64];
    std::snprintf(close, sizeof close, "{%d,%d,%d,%d}, 1, 0x0)", l.close.left, l.close.top, l.close.right,
                  l.close.bottom);
    EXPECT_NE(std::string::npos, text.find(close)) << text;
    char maxButton[64];
    std::snprintf(maxButton, sizeof maxButton, "{%d,%d,%d,%d}, 1, 0x2)", l.maximize.left, l.maximize.top,
                  l.maximize.right, l.maximize.bottom);
    EXPECT_NE(std::string::npos, text.find(maxButton)) << text;
    EXPECT_NE(std::string::npos, text.find("GradientFill(")) << "the caption's ground";
    EXPECT_NE(std::string::npos, text.find("DrawTextLine(")) << "the title";
    // The border's raised edge: its outer ring light at the top left, dark at the bottom right.
    EXPECT_EQ(GetSysColor(COLOR_3DLIGHT), SurfacePixel(10, 0));
    EXPECT_EQ(GetSysColor(COLOR_3DDKSHADOW), SurfacePixel(10, 299));
}

TEST_F(GdiFrame, ActivationRepaintsTheCaptionInItsColours) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    Pump();
    NerFrameLayout l = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW, 0, false, 96, 400, 300);
    int y = l.caption.top + 1;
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
    HRGN rgn = CreateRectRgn(0, 0, 50, 100);
    ASSERT_TRUE(SetWindowRgn(w, rgn, TRUE));
    EXPECT_EQ(0u, GetObjectType(reinterpret_cast<HGDIOBJ>(rgn))) << "the window owns the region now";
    auto ids = m_backend.GetSurfaceIds();
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(m_backend.GetSurface(ids.back(), s));
    ASSERT_EQ(1u, s.shape.size());
    EXPECT_EQ(50, s.shape[0].right);
    HRGN back = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(SIMPLEREGION, GetWindowRgn(w, back));
    DeleteObject(back);
    HDC dc = GetDC(w);
    RECT box{};
    GetClipBox(dc, &box);
    EXPECT_EQ(50, box.right) << "a DC of the window draws inside its region only";
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT all{0, 0, 100, 100};
    FillRect(dc, &all, red);
    ReleaseDC(w, dc);
    EXPECT_EQ(RGB(255, 0, 0), SurfacePixel(10, 10));
    EXPECT_NE(RGB(255, 0, 0), SurfacePixel(80, 10));
    ASSERT_TRUE(SetWindowRgn(w, nullptr, FALSE));
    ASSERT_TRUE(m_backend.GetSurface(ids.back(), s));
    EXPECT_TRUE(s.shape.empty()) << "no region: the whole surface";
    DeleteObject(red);
}

} // namespace
} // namespace NER::gui::test
