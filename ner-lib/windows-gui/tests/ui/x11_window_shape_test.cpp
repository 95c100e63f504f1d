// A host window shaped by a framed picture: headless, the window region built for the
// window's size; on an X server (tools/with-xvfb starts one for the suite), the X window's
// bounding shape as xwininfo and the shape extension report it.
#include <gtest/gtest.h>

#include <regex>

#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/ui/NerUIImagePixels.h"
// After the layer's headers: the X headers define names the layer uses.
#include <X11/extensions/shape.h>

namespace NER::gui::test {
namespace {

// A 13 x 13 framed picture: markers at 5..7 in row 0 and column 0 cut it into corners of 4 x 4
// (left, top) and 5 x 5 (right, bottom); the top-left corner's first 2 x 2 pixels are black,
// the transparent colour of a picture without alpha.
CNerUIImage* ShapePicture() {
    std::vector<uint32_t> px(13 * 13);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x) {
            uint32_t p = 0x00C08040u;
            if (y == 0)
                p = x >= 5 && x <= 7 ? 0x00FFFFFFu : 0;
            else if (x == 0)
                p = y >= 5 && y <= 7 ? 0x00FFFFFFu : 0;
            else if (x <= 2 && y <= 2)
                p = 0;
            px[static_cast<size_t>(y * 13 + x)] = p;
        }
    return new CNerUIImage(NerUICreateDib(13, 13, px.data()), false);
}

class CShapedDialog : public CNerUIDialogT<CShapedDialog> {
public:
    CShapedDialog() : CNerUIDialogT<CShapedDialog>(u"Shaped", WS_POPUP, 0) {
        SetResizable(false);
        SetNoBorder();
        SetNoDialogFrame();
        auto* e = new CTestElement("content", 240, 120);
        e->m_bTracePlace = false;
        GetRootPane()->AddPage(e);
        SetShapeImage(ShapePicture());
    }
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }
};

// The shaped window's region for 240 x 120: the two black pixel rows and columns of the
// top-left corner are out, everything else of the window is in.
void ExpectShapedRegion(HWND h) {
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(0, GetWindowRgn(h, rgn)) << "the window has a region";
    EXPECT_FALSE(PtInRegion(rgn, 0, 0));
    EXPECT_FALSE(PtInRegion(rgn, 1, 1));
    EXPECT_TRUE(PtInRegion(rgn, 2, 0));
    EXPECT_TRUE(PtInRegion(rgn, 0, 2));
    EXPECT_TRUE(PtInRegion(rgn, 239, 119));
    EXPECT_TRUE(PtInRegion(rgn, 120, 60));
    DeleteObject(rgn);
}

using HeadlessWindowShape = GuiTest;

TEST_F(HeadlessWindowShape, TheShapePictureGivesTheWindowItsRegion) {
    auto* dlg = new CShapedDialog;
    dlg->AddRef();
    HWND h = dlg->CreateModeless(nullptr);
    ASSERT_NE(nullptr, h);
    Pump();
    EXPECT_TRUE(dlg->GetShape().IsActive());
    RECT rc;
    GetWindowRect(h, &rc);
    EXPECT_EQ(240, rc.right - rc.left);
    ExpectShapedRegion(h);
    DestroyWindow(h);
    Pump();
    dlg->Release();
}

TEST_F(HeadlessWindowShape, AShapePictureThatDoesNotLoadFailsTheWindow) {
    auto* dlg = new CShapedDialog;
    dlg->AddRef();
    dlg->SetShapeImage(new CNerUIImage(u"no-such-shape.bmp", 0, 0, false));
    HWND h = dlg->CreateModeless(nullptr);
    EXPECT_FALSE(dlg->IsElementInitialized());
    EXPECT_FALSE(dlg->GetShape().IsActive());
    if (h != nullptr)
        DestroyWindow(h);
    Pump();
    dlg->Release();
}

using X11WindowShape = X11Test;

TEST_F(X11WindowShape, TheXWindowIsClippedToTheShape) {
    auto* dlg = new CShapedDialog;
    dlg->AddRef();
    auto before = m_backend->GetSurfaceIds();
    HWND h = dlg->CreateModeless(nullptr);
    ASSERT_NE(nullptr, h);
    ShowWindow(h, SW_SHOWNA);
    // The dialog's surface is the new one that shows (its tooltip's stays hidden).
    ::Window window = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (NerSurfaceId id : m_backend->GetSurfaceIds())
            if (std::find(before.begin(), before.end(), id) == before.end() &&
                Viewable(m_backend->GetSurfaceWindow(id)))
                window = m_backend->GetSurfaceWindow(id);
        return window != 0;
    }));
    m_backend->Sync();
    ExpectShapedRegion(h);
    CommandResult c = RunCommand("xwininfo -shape -id " + Hex(window));
    ASSERT_EQ(0, c.status) << c.out;
    // xwininfo names the extents of a bounding shape, and says so when there is none.
    EXPECT_TRUE(std::regex_search(c.out, std::regex("Window shape extents:\\s+240x120\\+0\\+0"))) << c.out;
    EXPECT_EQ(std::string::npos, c.out.find("No window shape defined")) << c.out;
    // The shape extension's own view: the corner's first pixels are not part of the window.
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(m_peer, window, ShapeBounding, &count, &ordering);
    bool cornerIn = false;
    bool centreIn = false;
    for (int i = 0; i < count; ++i) {
        const XRectangle& r = rects[i];
        auto in = [&](int x, int y) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        };
        cornerIn = cornerIn || in(0, 0) || in(1, 1);
        centreIn = centreIn || in(120, 60);
    }
    if (rects != nullptr)
        XFree(rects);
    EXPECT_GT(count, 1) << c.out;
    EXPECT_FALSE(cornerIn) << c.out;
    EXPECT_TRUE(centreIn) << c.out;
    DestroyWindow(h);
    Pump();
    dlg->Release();
}

} // namespace
} // namespace NER::gui::test
