// The classic frame's geometry: the parts of the frame for each kind of window, the hit test over
// them, and the client area windows get from it.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/user/frame.h"

namespace NER::gui::test {
namespace {

// Checks the classic frame first as pure arithmetic, then on live windows. The first two tests
// hand styles, a DPI and a size to NerFrameLayoutFor and compare the rectangles it returns, or the
// hit codes NerFrameHitTest finds in them, with fixed values in window coordinates. The
// GuiFrameWindows tests create windows and ask GetClientRect, WM_NCHITTEST and AdjustWindowRectEx,
// which must agree with that geometry or with the window's real size. Str turns a rectangle into
// left,top,right,bottom text, so the tables can hold plain strings and a mismatch prints readably.
std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// WS_CAPTION brings the border and dialog frame bits but no WS_THICKFRAME, so the layouts built
// from this have a border of 7 at 96 DPI and no sizing edges.
constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU;

// One window kind with the layout expected for it. Rows are filled by position, so a field added
// or moved here shifts the values of the rows below. Rectangles are relative to the window's top
// left corner, and "0,0,0,0" stands for a part the window does not have.
struct LayoutCase {
    const char* name;
    DWORD style;
    DWORD exStyle;
    bool menu;
    UINT dpi;
    int border;
    const char* caption;
    const char* close;
    const char* maximize;
    const char* minimize;
    const char* help;
    const char* icon;
    const char* text;
    const char* client;
};

TEST(GuiFrame, PartsOfTheFrameByKindOfWindow) {
    // 400 x 300 windows. A thick frame is 4 + 4 padded pixels, a dialog frame (WS_CAPTION holds
    // WS_DLGFRAME) 3 + 4; the caption
    // 23 rows; the buttons 34 x 18, 2 pixels in from the caption's right and top.
    const LayoutCase rows[] = {
        {"overlapped", WS_OVERLAPPEDWINDOW, 0, false, 96, 8, "8,8,392,31", "356,10,390,28", "320,10,354,28",
         "286,10,320,28", "0,0,0,0", "10,11,26,27", "28,8,284,30", "8,31,392,292"},
        {"overlapped with a menu and a client edge", WS_OVERLAPPEDWINDOW, WS_EX_CLIENTEDGE, true, 96, 8,
         "8,8,392,31", "356,10,390,28", "320,10,354,28", "286,10,320,28", "0,0,0,0", "10,11,26,27",
         "28,8,284,30", "10,53,390,290"},
        {"only a maximise box", WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX, 0, false, 96, 7, "7,7,393,30",
         "357,9,391,27", "321,9,355,27", "287,9,321,27", "0,0,0,0", "9,10,25,26", "27,7,285,29",
         "7,30,393,293"},
        {"tool window", WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_TOOLWINDOW, false, 96, 8, "8,8,392,31",
         "370,10,390,28", "0,0,0,0", "0,0,0,0", "0,0,0,0", "0,0,0,0", "10,8,368,30", "8,31,392,292"},
        {"dialog with a help button", kDialog, WS_EX_DLGMODALFRAME | WS_EX_CONTEXTHELP, false, 96, 7,
         "7,7,393,30", "357,9,391,27", "0,0,0,0", "0,0,0,0", "321,9,355,27", "0,0,0,0", "9,7,319,29",
         "7,30,393,293"},
        {"child with the box bits as tab stop and group",
         WS_CHILD | WS_CAPTION | WS_SYSMENU | WS_TABSTOP | WS_GROUP, 0, false, 96, 7, "7,7,393,30",
         "357,9,391,27", "0,0,0,0", "0,0,0,0", "0,0,0,0", "9,10,25,26", "27,7,355,29", "7,30,393,293"},
        {"bordered popup", WS_POPUP | WS_BORDER, 0, false, 96, 1, "0,0,0,0", "0,0,0,0", "0,0,0,0", "0,0,0,0",
         "0,0,0,0", "0,0,0,0", "0,0,0,0", "1,1,399,299"},
        {"overlapped at 144 DPI", WS_OVERLAPPEDWINDOW, 0, false, 144, 12, "12,12,388,47", "334,14,386,43",
         "280,14,332,43", "228,14,280,43", "0,0,0,0", "14,17,38,41", "40,12,226,46", "12,47,388,288"},
    };
    // How the numbers follow, from the first row: the caption ends at 392, so close spans 356 to
    // 390; maximise ends 2 pixels before it at 354, and minimise adjoins maximise at 320. The text
    // starts 2 pixels after the icon (26 to 28) and stops 2 before the leftmost button (286 to
    // 284). The menu row's client top is 31 + 20 for the menu + 2 for the client edge = 53. The
    // child row exists because WS_TABSTOP and WS_GROUP share their bits with the maximise and
    // minimise boxes, which a child must not get from them.
    for (const LayoutCase& c : rows) {
        NerFrameLayout l = NerFrameLayoutFor(c.style, c.exStyle, c.menu, c.dpi, 400, 300);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.border, l.border);
        EXPECT_EQ(c.caption, Str(l.caption));
        EXPECT_EQ(c.close, Str(l.close));
        EXPECT_EQ(c.maximize, Str(l.maximize));
        EXPECT_EQ(c.minimize, Str(l.minimize));
        EXPECT_EQ(c.help, Str(l.help));
        EXPECT_EQ(c.icon, Str(l.icon));
        EXPECT_EQ(c.text, Str(l.text));
        EXPECT_EQ(c.client, Str(l.client));
        // AdjustWindowRectEx adds the same frame the layout takes away.
        RECT adjusted{0, 0, 0, 0};
        // Starting from an empty rectangle, the result is the frame alone: the plain overlapped
        // window gives left -8 and top -31, which negated are the client's left and top in the
        // layout.
        AdjustWindowRectExForDpi(&adjusted, c.style, c.menu, c.exStyle, c.dpi);
        EXPECT_EQ(-adjusted.left, l.client.left);
        EXPECT_EQ(-adjusted.top, l.client.top);
    }
    // The rectangles are the same for a live and a greyed button, so the enabled flags have to be
    // checked apart from the table.
    NerFrameLayout only = NerFrameLayoutFor(WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX, 0, false, 96, 400, 300);
    EXPECT_TRUE(only.maximizeEnabled);
    EXPECT_FALSE(only.minimizeEnabled) << "the minimise button shows, greyed";
}

TEST(GuiFrame, HitTestOverTheParts) {
    NerFrameLayout plain = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW, 0, false, 96, 400, 300);
    // Has every strip between frame and client at once: menu, client edge, both scroll bars and
    // the box where they meet. The 2 pixel client edge covers x 8 and 9, which is why the point
    // 9,100 below is border and not client.
    NerFrameLayout full = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, WS_EX_CLIENTEDGE,
                                            true, 96, 400, 300);
    // A maximised window keeps WS_THICKFRAME in its style, yet its edges must answer HTBORDER and
    // not a sizing code.
    NerFrameLayout maxed = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW | WS_MAXIMIZE, 0, false, 96, 400, 300);
    // WS_EX_DLGMODALFRAME leaves the caption without an icon, so the point 12,20 is system menu in
    // the plain window but caption in this one.
    NerFrameLayout fixed = NerFrameLayoutFor(kDialog, WS_EX_DLGMODALFRAME, false, 96, 400, 300);
    struct Row {
        const NerFrameLayout* layout;
        POINT pt;
        LRESULT hit;
    } rows[] = {
        {&plain, {0, 0}, HTTOPLEFT},         {&plain, {20, 2}, HTTOPLEFT},
        {&plain, {2, 30}, HTTOPLEFT},        {&plain, {40, 2}, HTTOP},
        {&plain, {399, 150}, HTRIGHT},       {&plain, {200, 299}, HTBOTTOM},
        {&plain, {395, 290}, HTBOTTOMRIGHT}, {&plain, {380, 2}, HTTOPRIGHT},
        {&plain, {2, 290}, HTBOTTOMLEFT},    {&plain, {200, 20}, HTCAPTION},
        {&plain, {200, 30}, HTCAPTION},      {&plain, {12, 20}, HTSYSMENU},
        {&plain, {360, 20}, HTCLOSE},        {&plain, {391, 9}, HTCLOSE},
        {&plain, {355, 20}, HTMAXBUTTON},    {&plain, {300, 20}, HTMINBUTTON},
        {&plain, {285, 20}, HTCAPTION},      {&plain, {200, 200}, HTCLIENT},
        {&plain, {400, 0}, HTNOWHERE},       {&plain, {-1, 5}, HTNOWHERE},
        {&full, {200, 40}, HTMENU},          {&full, {380, 100}, HTVSCROLL},
        {&full, {100, 280}, HTHSCROLL},      {&full, {380, 280}, HTGROWBOX},
        {&full, {9, 100}, HTBORDER},         {&full, {100, 100}, HTCLIENT},
        {&maxed, {2, 150}, HTBORDER},        {&maxed, {200, 20}, HTCAPTION},
        {&fixed, {1, 150}, HTBORDER},        {&fixed, {380, 20}, HTCLOSE},
        {&fixed, {12, 20}, HTCAPTION},
    };
    // Many points sit on a limit. Corners reach along the edges past the border's own 8 pixels:
    // 20,2 is still top left while 40,2 is top. Buttons answer a little outside their drawn
    // rectangles: 391,9 is close although close ends at 390 and starts at row 10, and 355,20, in
    // the gap before close, is maximise. Right and bottom are exclusive, so x 400 of a 400 wide
    // window is nowhere.
    for (const Row& r : rows)
        EXPECT_EQ(r.hit, NerFrameHitTest(*r.layout, r.pt)) << r.pt.x << "," << r.pt.y;
    RECT b;
    EXPECT_TRUE(NerFrameButtonRect(plain, HTMAXBUTTON, b));
    EXPECT_EQ("320,10,354,28", Str(b));
    // False covers two cases: a button this window lacks, and a hit code that names no button at
    // all.
    EXPECT_FALSE(NerFrameButtonRect(plain, HTHELP, b));
    EXPECT_FALSE(NerFrameButtonRect(plain, HTCAPTION, b));
}

class GuiFrameWindows : public GuiTest {};

TEST_F(GuiFrameWindows, ClientAreaAndHitTestsFollowTheFrame) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, RECT{100, 100, 500, 400});
    RECT c;
    GetClientRect(a, &c);
    // Must repeat the style, size and DPI of the window above, since the live window is compared
    // with this layout.
    NerFrameLayout l =
        NerFrameLayoutFor(WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, 0, false, 96, 400, 300);
    // GetClientRect answers with its origin at 0,0, so its right and bottom are the client's width
    // and height.
    EXPECT_EQ(l.client.right - l.client.left, c.right);
    EXPECT_EQ(l.client.bottom - l.client.top, c.bottom);
    // WM_NCHITTEST takes screen coordinates, while the layout counts from the window's corner; the
    // window stands at 100,100, so 100 is added.
    EXPECT_EQ(HTVSCROLL, SendMessageW(a, WM_NCHITTEST, 0, MAKEPOINTLPARAM(100 + l.vscroll.left, 250)));
    EXPECT_EQ(HTGROWBOX,
              SendMessageW(a, WM_NCHITTEST, 0, MAKEPOINTLPARAM(100 + l.sizeBox.left, 100 + l.sizeBox.top)));
    EXPECT_EQ(HTCLOSE,
              SendMessageW(a, WM_NCHITTEST, 0, MAKEPOINTLPARAM(100 + l.close.left, 100 + l.close.top)));
    DestroyWindow(a);
}

// AdjustWindowRectEx answers the frame of the system's DPI, as a window made there gets it: a
// program that sized its window by it at 192 DPI (korvelan's mini window) got the 96 DPI frame,
// and the window's content lost the difference.
TEST_F(GuiFrameWindows, AdjustWindowRectExAddsTheFrameOfTheSystemDpi) {
    struct Kind {
        const char* name;
        DWORD style, exStyle;
    };
    const Kind kinds[] = {
        {"overlapped", WS_OVERLAPPEDWINDOW, 0},
        {"dialog", kDialog | DS_MODALFRAME, WS_EX_DLGMODALFRAME},
        {"palette", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_TOOLWINDOW},
    };
    RegisterClass(u"TestWindow", CS_DBLCLKS);
    for (UINT dpi : {96u, 144u, 192u}) {
        // The DPI has to be set before the window is made, as the window takes its frame from it.
        UseOneMonitorAt(dpi);
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(dpi) + " DPI");
            HWND h = CreateWindowExW(k.exStyle, u"TestWindow", u"frame", k.style, 100, 100, 400, 300, nullptr,
                                     nullptr, nullptr, nullptr);
            ASSERT_NE(h, nullptr);
            RECT window{}, client{};
            GetWindowRect(h, &window);
            GetClientRect(h, &client);
            // Starting from the real client size, the adjusted rectangle must come out as large as
            // the window. At 96 DPI an overlapped 400 x 300 window has a 384 x 261 client, and the
            // frame adds 16 and 39 back.
            RECT adjusted{0, 0, client.right, client.bottom};
            ASSERT_TRUE(AdjustWindowRectEx(&adjusted, k.style, FALSE, k.exStyle));
            EXPECT_EQ(window.right - window.left, adjusted.right - adjusted.left);
            EXPECT_EQ(window.bottom - window.top, adjusted.bottom - adjusted.top);
            DestroyWindow(h);
        }
    }
}

} // namespace
} // namespace NER::gui::test
