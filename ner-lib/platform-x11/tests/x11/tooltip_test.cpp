// Tooltips on the X server: a shown tip is an override-redirect window at the tracked place,
// showing the pixels the layer drew for it,
// left to no window manager, taking no pointer grab, and unmapped when it is hidden.
#include <gtest/gtest.h>

#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

class X11Tooltip : public X11Test {};

TEST_F(X11Tooltip, ATrackedTipIsAnOverrideRedirectWindowWhereItWasPut) {
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(top)); }));
    HWND tip = Make(WS_POPUP | TTS_NOPREFIX, RECT{0, 0, 0, 0}, nullptr, WS_EX_TOPMOST, top, TOOLTIPS_CLASSW);
    ASSERT_NE(nullptr, tip);
    ::Window w = XOf(tip);
    ASSERT_NE(0u, w);
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    ti.hwnd = top;
    ti.uId = 1;
    ti.lpszText = const_cast<char16_t*>(u"A tip on the screen");
    ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
    SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 250));
    SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    ASSERT_TRUE(WaitFor([&] { return Viewable(w); })) << "the tip is mapped";

    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(m_peer, w, &a));
    EXPECT_TRUE(a.override_redirect);
    RECT placed = Geometry(w), rect{};
    GetWindowRect(tip, &rect);
    EXPECT_EQ(RectText(rect), RectText(placed));
    EXPECT_EQ(300, placed.left);
    EXPECT_EQ(250, placed.top);
    std::string tree = RunCommand("xwininfo -root -tree").out;
    EXPECT_NE(std::string::npos, tree.find(Hex(w))) << "xwininfo -tree lists the tip";
    // The screen shows the tip as the layer drew it: the tip's colour behind its text, as the
    // headless back end shows it, not a window left black.
    int width = 0;
    std::string drawn, screen;
    ASSERT_TRUE(WaitFor([&] {
        drawn = RgbOf(SurfaceOf(tip), width);
        screen = ScreenRgbOf(w);
        return !drawn.empty() && screen == drawn;
    })) << Difference(drawn, screen, width);
    const COLORREF back = GetSysColor(COLOR_INFOBK);
    const std::string backRgb{static_cast<char>(GetRValue(back)), static_cast<char>(GetGValue(back)),
                              static_cast<char>(GetBValue(back))};
    size_t backPixels = 0, inkPixels = 0;
    for (size_t i = 0; i + 3 <= screen.size(); i += 3)
        (screen.compare(i, 3, backRgb) == 0 ? backPixels : inkPixels) += 1;
    EXPECT_GT(backPixels, screen.size() / 3 / 2) << "mostly the tip's colour";
    EXPECT_GT(inkPixels, 0u) << "and its text";

    // A tip takes no pointer grab: another client may take the pointer while it shows.
    m_backend->Sync();
    int grab = XGrabPointer(m_peer, DefaultRootWindow(m_peer), False, ButtonPressMask, GrabModeAsync,
                            GrabModeAsync, None, None, CurrentTime);
    if (grab == GrabSuccess)
        XUngrabPointer(m_peer, CurrentTime);
    EXPECT_EQ(GrabSuccess, grab);

    SendMessageW(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
    EXPECT_TRUE(WaitFor([&] { return !Viewable(w); })) << "the hidden tip is unmapped";
    DestroyWindow(tip);
    DestroyWindow(top);
}

} // namespace
} // namespace NER::gui::test
