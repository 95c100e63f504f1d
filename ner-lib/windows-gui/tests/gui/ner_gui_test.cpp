// The drawing, menu and window helpers: light face colours, the framed rectangle, menu items
// with icon bitmaps, the header-width text, dialog-unit measures and pumping messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/NerGui.h"

namespace NER::gui::test {
namespace {

int g_reports = 0;
// Takes the place of the assert report, so that a test can provoke a failed check and count it.
int CountReport(const char*, int, int, const char16_t*, int) {
    ++g_reports;
    return 1;
}

class NerGuiUtil : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_reports = 0;
        NerSetAssertHook(&CountReport);
    }
    // The hook goes first, so nothing reported while the base fixture shuts down is counted.
    void TearDown() override {
        NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }
};

TEST(NerGuiColors, TheLightFaceGainsThirtyFiveOrReachesWhite) {
    struct Case {
        COLORREF face, light;
    };
    // The largest channel grows by 35, to 255 at most, and the others grow in proportion. For
    // (212, 208, 200) the largest becomes 247, and 208 * 247 / 212 = 242 and 200 * 247 / 212 =
    // 233. In (100, 50, 0) the 50 becomes 67.5, rounded to 68. Black has no proportion to keep and
    // gets 35 in each channel.
    const Case cases[] = {
        {RGB(240, 240, 240), RGB(255, 255, 255)}, {RGB(212, 208, 200), RGB(247, 242, 233)},
        {RGB(220, 220, 220), RGB(255, 255, 255)}, {RGB(0, 0, 0), RGB(35, 35, 35)},
        {RGB(100, 50, 0), RGB(135, 68, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.light, NerLightenFaceColor(c.face)) << std::hex << c.face;
}

TEST_F(NerGuiUtil, TheLightFaceIsTheButtonFaceLightened) {
    EXPECT_EQ(NerLightenFaceColor(GetSysColor(COLOR_BTNFACE)), NerGetLightFaceColor());
}

TEST_F(NerGuiUtil, AFramedRectTwoPixelsWideShowsOnlyTheFrame) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made compatible with the screen, not with the memory DC: a new memory DC holds a monochrome
    // bitmap, and a bitmap made from it would have no colours to test.
    HBITMAP bmp = CreateCompatibleBitmap(screen, 10, 10);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, NerGdiObj(bmp));
    // With a width of 2 the left and right frame lines fill columns 0 and 1, and nothing is left
    // for the blue inside.
    EXPECT_TRUE(NerFillFramedRect(dc, RECT{0, 0, 2, 6}, RGB(255, 0, 0), RGB(0, 0, 255)));
    EXPECT_TRUE(NerFillFramedRect(dc, RECT{4, 0, 9, 6}, RGB(255, 0, 0), RGB(0, 0, 255)));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 0, 3));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 1, 3));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 4, 0));
    EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 6, 3));
    // The right edge is exclusive: the rectangle from 4 to 9 has its last column at 8, and that is
    // frame.
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 8, 3));
    // The old bitmap goes back in before the delete, because GDI does not delete a bitmap that is
    // still selected into a DC.
    SelectObject(dc, old);
    DeleteObject(NerGdiObj(bmp));
    DeleteDC(dc);
}

TEST_F(NerGuiUtil, TheRoundedBoxDrawsTwoFramesAndAGradientInside) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 40, 20);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, NerGdiObj(bmp));
    CNerPaintRecorder rec;
    // The recorder writes this name in place of the handle, whose value changes from run to run,
    // so the lines can be compared as text.
    rec.Name(dc, "box");
    rec.Start();
    // Fifteen different channel values show where each colour ends up: the first is the outer pen,
    // the second the brush of both frames, the third the inner pen, and the last two the top and
    // bottom of the gradient. Each layer lies one pixel further in, so the gradient fills (2,2) to
    // (38,18).
    NerDrawRoundedGradientRect(dc, RECT{0, 0, 40, 20}, RGB(1, 2, 3), RGB(4, 5, 6), RGB(7, 8, 9),
                               RGB(10, 11, 12), RGB(13, 14, 15));
    rec.Stop();
    // Only the shapes are compared; other recorded lines, such as the selecting of pens and
    // brushes, may change without failing the test.
    std::vector<std::string> calls;
    for (auto& line : rec.Lines())
        if (line.rfind("RoundRect", 0) == 0 || line.rfind("GradientFill", 0) == 0)
            calls.push_back(line);
    EXPECT_EQ(Join({"RoundRect(box, 0, 0, 40, 20, 5, 5) pen(solid,1,#010203) brush(solid,#040506)",
                    "RoundRect(box, 1, 1, 39, 19, 2, 2) pen(solid,1,#070809) brush(solid,#040506)",
                    "GradientFill(box, 2, 1, 1, (2,2), 0xFF0A0B0C, (38,18), 0xFF0D0E0F)"}),
              Join(calls));
    SelectObject(dc, old);
    DeleteObject(NerGdiObj(bmp));
    DeleteDC(dc);
}

TEST_F(NerGuiUtil, TheRoundedBoxLeavesOpaquePixels) {
    // A window's pixels keep their alpha: a gradient of alpha 0 shows as a hole in snapshots.
    struct {
        BITMAPINFOHEADER h;
    } bi{};
    bi.h.biSize = 40;
    bi.h.biWidth = 40;
    // A negative height makes the rows run from the top down, so the pixel at x, y is px[y * 40 +
    // x].
    bi.h.biHeight = -20;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, dib);
    HGDIOBJ old = SelectObject(dc, NerGdiObj(dib));
    NerDrawRoundedGradientRect(dc, RECT{0, 0, 40, 20}, RGB(170, 200, 245), RGB(255, 255, 255),
                               RGB(230, 250, 250), RGB(210, 240, 250), RGB(185, 215, 250));
    const auto* px = static_cast<const uint32_t*>(bits);
    // Row 2 is the first row of the gradient, inside the two frames, so it has the top colour
    // unmixed. A 32-bit pixel keeps red above green above blue: RGB(210, 240, 250) reads as
    // D2F0FA, under the alpha FF.
    EXPECT_EQ(0xFFD2F0FAu, px[2 * 40 + 20]) << std::hex << px[2 * 40 + 20] << ": the top colour, opaque";
    EXPECT_EQ(0xFFu, px[10 * 40 + 20] >> 24) << "the middle";
    SelectObject(dc, old);
    DeleteObject(NerGdiObj(dib));
    DeleteDC(dc);
}

// Finds the item by its command id and writes the tab before the accelerator as a visible \t. An
// item that is not found has length 0 and gives an empty string. The cast to char suits ASCII
// texts only.
std::string MenuText(HMENU menu, UINT id) {
    char16_t buf[128]{};
    int n = GetMenuStringW(menu, id, buf, 128, MF_BYCOMMAND);
    std::string out;
    for (int i = 0; i < n; ++i)
        out += buf[i] == u'\t' ? std::string("\\t") : std::string(1, static_cast<char>(buf[i]));
    return out;
}

TEST_F(NerGuiUtil, MenuItemsWithAndWithoutIcons) {
    HMENU menu = CreatePopupMenu();
    const int kSystemIcon = 32516; // found among the system's own icons
    // The last two arguments are enabled and checked, in this order: item 11 with true, true is
    // checked, and item 12 with false, false is disabled.
    NerAppendMenuItem(menu, 10, u"Open", u"Ctrl+O", kSystemIcon, true, false);
    NerAppendMenuItem(menu, 11, u"Plain", u"", 0, true, true);
    NerAppendMenuItem(menu, 12, u"Off", nullptr, 999, false, false);
    HMENU sub = CreatePopupMenu();
    NerAppendSubMenu(menu, sub, u"More");

    EXPECT_EQ("Open\\tCtrl+O", MenuText(menu, 10));
    EXPECT_EQ("Plain", MenuText(menu, 11)) << "no tab for an empty accelerator";
    UINT plain = GetMenuState(menu, 11, MF_BYCOMMAND);
    EXPECT_TRUE(plain & MF_CHECKED);
    UINT off = GetMenuState(menu, 12, MF_BYCOMMAND);
    // Both bits are masked and compared, so a greyed item would fail as well: only MF_DISABLED may
    // be set.
    EXPECT_EQ(static_cast<UINT>(MF_DISABLED), off & (MF_DISABLED | MF_GRAYED)) << "disabled, not greyed";
    // The sub-menu was appended fourth, so it is at position 3. It belongs to the menu from then
    // on, and the one DestroyMenu at the end takes both.
    EXPECT_EQ(sub, GetSubMenu(menu, 3));

    // The FALSE makes the call look the item up by id, not by position. An item without a bitmap
    // leaves hbmpItem null, as the structure starts zeroed.
    auto bitmapOf = [&](UINT id) {
        MENUITEMINFOW mii{};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_BITMAP;
        GetMenuItemInfoW(menu, id, FALSE, &mii);
        return mii.hbmpItem;
    };
    HBITMAP icon = bitmapOf(10);
    ASSERT_NE(nullptr, icon);
    BITMAP bm{};
    ASSERT_NE(0, GetObjectW(NerGdiObj(icon), sizeof bm, &bm));
    EXPECT_EQ(16, bm.bmWidth);
    EXPECT_EQ(15, bm.bmHeight);
    EXPECT_EQ(32, bm.bmBitsPixel);
    // A second request gives the very handle the menu item holds. The bitmap is therefore shared,
    // and whoever gets it must not delete it.
    EXPECT_EQ(icon, NerGetMenuIconBitmap(kSystemIcon)) << "made once per icon";
    EXPECT_EQ(nullptr, bitmapOf(11));
    EXPECT_EQ(nullptr, bitmapOf(12)) << "an icon that cannot be loaded leaves the item without one";
    DestroyMenu(menu);
}

// Each item is inserted at its own index, so the columns stand in the order of the widths.
// HDI_WIDTH alone is set; the items have no text.
HWND MakeHeader(HWND parent, const std::vector<int>& widths) {
    HWND h = CreateWindowExW(0, WC_HEADERW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 400, 20, parent, nullptr,
                             nullptr, nullptr);
    for (size_t i = 0; i < widths.size(); ++i) {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        item.cxy = widths[i];
        SendMessageW(h, HDM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    return h;
}

// Takes the widths from the item rectangles the control lays out, not through the helper under
// test, so a mistake there cannot hide itself.
std::vector<int> Widths(HWND header) {
    std::vector<int> out;
    int n = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        RECT r{};
        SendMessageW(header, HDM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
        out.push_back(r.right - r.left);
    }
    return out;
}

TEST_F(NerGuiUtil, HeaderWidthsTravelAsText) {
    HWND top = MakeTop("top");
    HWND header = MakeHeader(top, {30, 5, 3000});
    CStringW text;
    EXPECT_EQ(3, NerGetHeaderColumnWidths(header, text));
    // Reading puts odd widths right: 5 is raised to 8, and 3000 is replaced by 100, not cut to a
    // maximum.
    EXPECT_EQ(CStringW(u"30,8,100"), text);

    struct Case {
        const char16_t* text;
        std::vector<int> widths;
    };
    // Each header starts with four columns of 70, so a 70 in the result means "left alone". An
    // empty piece and a width out of range leave their column: 7 and 2049 are refused, 9 and 2048
    // taken. Values beyond the last column are dropped, and columns beyond the last value keep
    // their width.
    const Case cases[] = {
        {u"30,,5000,50", {30, 70, 70, 50}},
        {u"9,10,11,12,13,14", {9, 10, 11, 12}},
        {u"7,2049,2048", {70, 70, 2048, 70}},
        {u"40,", {40, 70, 70, 70}},
    };
    for (const Case& c : cases) {
        HWND four = MakeHeader(top, {70, 70, 70, 70});
        NerSetHeaderColumnWidths(c.text, four);
        EXPECT_EQ(c.widths, Widths(four));
        DestroyWindow(four);
    }
    // Bad pieces inside a text pass silently. Only a wholly empty text and a null header raise a
    // report, one each, which the counts of 1 and 2 below show.
    EXPECT_EQ(0, g_reports);
    NerSetHeaderColumnWidths(u"", header);
    EXPECT_EQ(1, g_reports);
    EXPECT_EQ(0, NerGetHeaderColumnWidths(nullptr, text));
    // The text still held the widths read at the start, so the failed call must have cleared it.
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(2, g_reports);
    DestroyWindow(top);
}

TEST_F(NerGuiUtil, DialogUnitsRoundUp) {
    CNerDlgFontMetrics m;
    m.baseX = 7;
    m.baseY = 16;
    // A dialog unit is a quarter of baseX across and an eighth of baseY down. 100 * 4 / 7 = 57.1
    // rounds up to 58, so a text never gets less room than it needs; 16 * 8 / 16 is exactly 8.
    // Back again, 200 * 7 / 4 = 350.
    SIZE dlu = m.PixelsToDlu(SIZE{100, 16});
    EXPECT_EQ(58, dlu.cx);
    EXPECT_EQ(8, dlu.cy);
    EXPECT_EQ(350, m.DluToPixelsX(200));

    // The program's metrics: the message font measured, a wrapped text no wider than its limit.
    const CNerDlgFontMetrics& real = NerDlgFontMetrics();
    EXPECT_GT(real.baseX, 0);
    EXPECT_GT(real.baseY, 0);
    EXPECT_GT(real.pointSize, 0);
    // A limit of -1 means no wrapping. The check that this one line is wider than 60 gives the
    // wrapped measure below its meaning: it must become narrower and higher.
    SIZE one = real.MeasureText(u"A few words to measure here", -1);
    SIZE wrapped = real.MeasureText(u"A few words to measure here", 60);
    EXPECT_GT(one.cx, 60);
    EXPECT_LE(wrapped.cx, 60);
    EXPECT_GT(wrapped.cy, one.cy);
    SIZE inDlu = real.MeasureTextDlu(u"A few words to measure here", -1);
    EXPECT_EQ(real.PixelsToDlu(one).cx, inDlu.cx);
}

TEST_F(NerGuiUtil, PumpingStopsAtAWaitingQuit) {
    int seen = 0;
    // The handler refers to the local counter, so the message may be posted only while this test
    // runs.
    Handlers()[WM_USER + 5] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        ++seen;
        r = 0;
        return true;
    };
    HWND top = MakeTop("top");
    PostMessageW(top, WM_USER + 5, 0, 0);
    EXPECT_TRUE(NerPumpMessages());
    EXPECT_EQ(1, seen);
    PostQuitMessage(3);
    PostMessageW(top, WM_USER + 5, 0, 0);
    // False tells the caller that a quit is waiting. What became of the message posted after the
    // quit is left open; the counter is not checked again.
    EXPECT_FALSE(NerPumpMessages());
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), msg.message) << "the quit stays in the queue";
    // Taken off so that the fixture can pump.
    PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    DestroyWindow(top);
}

TEST_F(NerGuiUtil, TheForegroundRequestActivatesTheWindow) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND b = MakeTop("b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{200, 200, 400, 400});
    Pump();
    // The window made last is in front. This has to hold first, or the request for the other one
    // would prove nothing.
    ASSERT_EQ(b, GetForegroundWindow());
    NerForceForegroundWindow(a);
    Pump();
    EXPECT_EQ(a, GetForegroundWindow());
    EXPECT_EQ(a, GetFocus());
    NerForceForegroundWindow(nullptr); // not a window: nothing
    EXPECT_EQ(a, GetForegroundWindow());
    DestroyWindow(a);
    DestroyWindow(b);
}

} // namespace
} // namespace NER::gui::test
