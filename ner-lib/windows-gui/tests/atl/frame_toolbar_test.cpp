// CreateSimpleToolBar: a toolbar from a toolbar resource and the bitmap of its id, both made by
// the resource step (toolbar.nrc beside this file), and the resources it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-frame.h"

namespace NER::gui::test {
namespace {

HINSTANCE ToolbarModule() {
    return GetModuleHandleW(u"atl-toolbar-tests");
}

class CToolbarFrame : public WTL::CFrameWindowImpl<CToolbarFrame> {
public:
    DECLARE_FRAME_WND_CLASS(u"NerTestToolbarFrame", 700)
    HINSTANCE GetResourceInstance() const override { return ToolbarModule(); }
};

using AtlToolbarResource = GuiTest;

COLORREF PixelOf(HIMAGELIST list, int image, int x, int y) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 16, 15);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(bmp));
    RECT all{0, 0, 16, 15};
    SetDCBrushColor(mem, RGB(1, 2, 3));
    FillRect(mem, &all, reinterpret_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    ImageList_Draw(list, image, mem, 0, 0, ILD_TRANSPARENT);
    COLORREF c = GetPixel(mem, x, y) & 0xFFFFFF;
    SelectObject(mem, old);
    DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
    DeleteDC(mem);
    return c;
}

TEST_F(AtlToolbarResource, TheFramesToolbarHasTheResourcesButtonsAndTheBitmapsImages) {
    ASSERT_NE(ToolbarModule(), nullptr);
    CToolbarFrame frame;
    RECT r{50, 50, 650, 450};
    ASSERT_NE(nullptr, frame.Create(nullptr, &r, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    ASSERT_TRUE(frame.CreateSimpleToolBar()); // the class's common id, 700
    HWND tb = frame.m_hWndToolBar;
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(GetDlgCtrlID(tb), static_cast<int>(WTL::ATL_IDW_TOOLBAR));
    struct Button {
        int command;
        int image;
        BYTE style;
    };
    // The frame's toolbar starts with a separator; the resource's 0 is another.
    const Button expected[] = {
        {0, 0, BTNS_SEP}, {1001, 0, BTNS_BUTTON}, {0, 0, BTNS_SEP}, {1002, 1, BTNS_BUTTON}, {1003, 2, BTNS_BUTTON},
    };
    ASSERT_EQ(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        TBBUTTON b{};
        ASSERT_TRUE(SendMessageW(tb, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b)));
        EXPECT_EQ(b.idCommand, expected[i].command);
        EXPECT_EQ(b.fsStyle & BTNS_SEP, expected[i].style);
        if (expected[i].style != BTNS_SEP) {
            EXPECT_EQ(b.iBitmap, expected[i].image);
            EXPECT_TRUE(SendMessageW(tb, TB_ISBUTTONENABLED, static_cast<WPARAM>(b.idCommand), 0));
        }
    }
    // The images, cut at the resource's 16 x 15: red, green, blue squares, the grey masked.
    auto* images = reinterpret_cast<HIMAGELIST>(SendMessageW(tb, TB_GETIMAGELIST, 0, 0));
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(images), 3);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(images, &cx, &cy);
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 15);
    EXPECT_EQ(PixelOf(images, 0, 8, 7), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(images, 1, 8, 7), RGB(0, 160, 0));
    EXPECT_EQ(PixelOf(images, 2, 8, 7), RGB(0, 0, 255));
    EXPECT_EQ(PixelOf(images, 0, 1, 1), RGB(1, 2, 3));
    // The frame lays it out along the top.
    frame.UpdateLayout();
    RECT tr{};
    GetWindowRect(tb, &tr);
    POINT topLeft{tr.left, tr.top};
    ScreenToClient(frame, &topLeft);
    RECT client{};
    GetClientRect(frame, &client);
    EXPECT_EQ(topLeft.y, 0);
    EXPECT_EQ(tr.right - tr.left, client.right);
    frame.DestroyWindow();
    Pump();
}

// Toolbar resources the tests register by hand, under a module of their own.
HINSTANCE DamagedModule() {
    static const std::vector<uint8_t> version2 = {2, 0, 16, 0, 15, 0, 1, 0, 0xE9, 0x03};
    static const std::vector<uint8_t> cut = {1, 0, 16, 0, 15, 0, 3, 0, 0xE9, 0x03};
    static const std::vector<uint8_t> zeroSize = {1, 0, 0, 0, 15, 0, 1, 0, 0xE9, 0x03};
    static const NerResourceEntry entries[] = {
        {nullptr, 241, nullptr, 10, version2.data(), version2.size()},
        {nullptr, 241, nullptr, 11, cut.data(), cut.size()},
        {nullptr, 241, nullptr, 12, zeroSize.data(), zeroSize.size()},
    };
    static bool registered = NerRegisterResources(u"atl-toolbar-damaged", entries, 3);
    EXPECT_TRUE(registered);
    return GetModuleHandleW(u"atl-toolbar-damaged");
}

TEST_F(AtlToolbarResource, MissingDamagedOrBitmaplessResourcesMakeNoToolbar) {
    HWND parent = CreateWindowExW(0, u"Static", nullptr, WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                                  nullptr);
    struct Case {
        const char* name;
        HINSTANCE module;
        UINT id;
    };
    const Case cases[] = {
        {"no such resource", ToolbarModule(), 999},
        {"its bitmap missing", ToolbarModule(), 701},
        {"version 2", DamagedModule(), 10},
        {"fewer buttons than its count", DamagedModule(), 11},
        {"images of no width", DamagedModule(), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WTL::CFrameWindowImplBase<>::CreateSimpleToolBarCtrl(parent, c.id, FALSE,
                                                                       WTL::ATL_SIMPLE_TOOLBAR_STYLE,
                                                                       WTL::ATL_IDW_TOOLBAR, c.module),
                  nullptr);
    }
    EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr); // nothing left behind
    // Without the initial separator the buttons start at once.
    HWND tb = WTL::CFrameWindowImplBase<>::CreateSimpleToolBarCtrl(parent, 700, FALSE, WTL::ATL_SIMPLE_TOOLBAR_STYLE,
                                                                   WTL::ATL_IDW_TOOLBAR, ToolbarModule());
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageW(tb, TB_COMMANDTOINDEX, 1001, 0), 0);
    DestroyWindow(parent);
    Pump();
}

} // namespace
} // namespace NER::gui::test
