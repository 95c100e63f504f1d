// The image lists' drag image: drawn over the locked window and its children with its mask,
// the pixels under it put back as it moves, hides, leaves and ends.
#include <gtest/gtest.h>

#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

constexpr COLORREF kTop = RGB(200, 200, 200);
constexpr COLORREF kChild = RGB(0, 0, 160);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);

class ImageListDrag : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        static HWND child = nullptr;
        Handlers()[WM_ERASEBKGND] = [](HWND h, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            RECT c;
            GetClientRect(h, &c);
            SetDCBrushColor(reinterpret_cast<HDC>(wp), h == child ? kChild : kTop);
            FillRect(reinterpret_cast<HDC>(wp), &c, reinterpret_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
            r = 1;
            return true;
        };
        // The top clips its children, so only a DC made for the drag draws over them.
        m_top = MakeTop("top", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, RECT{50, 50, 450, 350});
        m_child = child = MakeChild(m_top, "child", 3, RECT{150, 100, 350, 250});
        InvalidateRect(m_top, nullptr, TRUE);
        InvalidateRect(m_child, nullptr, TRUE);
        Pump();
        // A 16 x 16 image: a red 8 x 8 square in the middle of green, green being the mask colour.
        HDC screen = GetDC(nullptr);
        HBITMAP bmp = CreateCompatibleBitmap(screen, 16, 16);
        ReleaseDC(nullptr, screen);
        HDC mem = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(bmp));
        RECT all{0, 0, 16, 16}, middle{4, 4, 12, 12};
        SetDCBrushColor(mem, kGreen);
        FillRect(mem, &all, reinterpret_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        SetDCBrushColor(mem, kRed);
        FillRect(mem, &middle, reinterpret_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        SelectObject(mem, old);
        DeleteDC(mem);
        m_list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
        ASSERT_EQ(ImageList_AddMasked(m_list, bmp, kGreen), 0);
        DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
    }
    void TearDown() override {
        ImageList_EndDrag();
        ImageList_Destroy(m_list);
        GuiTest::TearDown();
    }
    // The colour the top window shows at a point of its window rectangle, children included.
    COLORREF At(int x, int y) {
        HDC dc = GetDCEx(m_top, nullptr, DCX_WINDOW | DCX_LOCKWINDOWUPDATE);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(m_top, dc);
        return c & 0xFFFFFF;
    }

    HWND m_top = nullptr;
    HWND m_child = nullptr;
    HIMAGELIST m_list = nullptr;
};

TEST_F(ImageListDrag, TheImageShowsOverTheWindowsAndWhatWasUnderItComesBack) {
    ASSERT_EQ(At(100, 100), kTop);
    ASSERT_EQ(At(200, 150), kChild);
    ASSERT_TRUE(ImageList_BeginDrag(m_list, 0, 8, 8));
    // Before it enters a window nothing is drawn.
    EXPECT_EQ(At(100, 100), kTop);
    ASSERT_TRUE(ImageList_DragEnter(m_top, 100, 100));
    struct Probe {
        int x, y;
        COLORREF color;
    };
    auto check = [&](const char* step, std::initializer_list<Probe> probes) {
        SCOPED_TRACE(step);
        for (const Probe& p : probes)
            EXPECT_EQ(At(p.x, p.y), p.color) << p.x << "," << p.y;
    };
    // The hot spot (8, 8) on the point: the square from 96 to 103, the masked edge shows the window.
    check("entered", {{100, 100, kRed}, {96, 96, kRed}, {103, 103, kRed}, {95, 100, kTop}, {92, 92, kTop}});
    ASSERT_TRUE(ImageList_DragMove(200, 150));
    check("moved over the child", {{100, 100, kTop}, {96, 96, kTop}, {200, 150, kRed}, {193, 150, kChild}});
    ASSERT_TRUE(ImageList_DragShowNolock(FALSE));
    check("hidden", {{200, 150, kChild}});
    // A move while hidden draws nothing; the image shows again where the pointer is now.
    CNerPaintRecorder rec;
    rec.Start();
    ASSERT_TRUE(ImageList_DragMove(150, 120));
    rec.Stop();
    EXPECT_TRUE(rec.Lines().empty()) << rec.Text();
    check("moved while hidden", {{146, 120, kTop}, {151, 120, kChild}, {200, 150, kChild}});
    ASSERT_TRUE(ImageList_DragShowNolock(TRUE));
    // Half on the top window, half on the child, whose left edge is at 150.
    check("shown across the child's edge", {{146, 120, kRed}, {149, 120, kRed}, {150, 120, kRed}, {153, 120, kRed}});
    POINT at{}, hot{};
    EXPECT_EQ(ImageList_GetDragImage(&at, &hot) != nullptr, true);
    EXPECT_EQ(at.x, 150);
    EXPECT_EQ(at.y, 120);
    EXPECT_EQ(hot.x, 8);
    EXPECT_EQ(hot.y, 8);
    // Leaving another window is refused; leaving the locked one restores it.
    EXPECT_FALSE(ImageList_DragLeave(m_child));
    ASSERT_TRUE(ImageList_DragLeave(m_top));
    check("left", {{146, 120, kTop}, {151, 120, kChild}, {153, 120, kChild}});
    EXPECT_FALSE(ImageList_DragShowNolock(TRUE)); // no window to show it over
    ImageList_EndDrag();
    EXPECT_EQ(ImageList_GetDragImage(nullptr, nullptr), nullptr);
    EXPECT_FALSE(ImageList_DragMove(10, 10));
}

TEST_F(ImageListDrag, EndingADragThatShowsPutsThePixelsBackAndABadImageBeginsNothing) {
    EXPECT_FALSE(ImageList_BeginDrag(m_list, 1, 0, 0));
    EXPECT_FALSE(ImageList_BeginDrag(nullptr, 0, 0, 0));
    EXPECT_EQ(ImageList_GetDragImage(nullptr, nullptr), nullptr);
    EXPECT_FALSE(ImageList_DragEnter(m_top, 10, 10));
    ASSERT_TRUE(ImageList_BeginDrag(m_list, 0, 0, 0));
    ASSERT_TRUE(ImageList_DragEnter(m_top, 200, 150));
    EXPECT_EQ(At(208, 158), kRed);
    // The copy is the drag's: the list may go meanwhile.
    ImageList_Remove(m_list, 0);
    ASSERT_TRUE(ImageList_DragMove(20, 30));
    EXPECT_EQ(At(28, 38), kRed);
    EXPECT_EQ(At(208, 158), kChild);
    ImageList_EndDrag();
    EXPECT_EQ(At(28, 38), kTop);
}

} // namespace
} // namespace NER::gui::test
