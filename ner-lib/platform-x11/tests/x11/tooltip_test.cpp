// Tooltips on the X server: a shown tip is an override-redirect window at the tracked place,
// showing the pixels the layer drew for it,
// left to no window manager, taking no pointer grab, and unmapped when it is hidden.
#include <gtest/gtest.h>

#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

class X11Tooltip : public X11Test {
protected:
    // A shown frame and a tracked tip of its with the text at 300,250, mapped; the tip's window.
    HWND ShowTrackedTip(const char16_t* text, HWND& top, TOOLINFOW& ti) {
        top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
        EXPECT_TRUE(WaitFor([&] { return Viewable(XOf(top)); }));
        HWND tip =
            Make(WS_POPUP | TTS_NOPREFIX, RECT{0, 0, 0, 0}, nullptr, WS_EX_TOPMOST, top, TOOLTIPS_CLASSW);
        if (tip == nullptr || XOf(tip) == 0)
            return nullptr;
        ti = TOOLINFOW{};
        ti.cbSize = sizeof ti;
        ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
        ti.hwnd = top;
        ti.uId = 1;
        ti.lpszText = const_cast<char16_t*>(text);
        EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
        SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 250));
        SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
        EXPECT_TRUE(WaitFor([&] { return Viewable(XOf(tip)); })) << "the tip is mapped";
        return tip;
    }
};

TEST_F(X11Tooltip, ATrackedTipIsAnOverrideRedirectWindowWhereItWasPut) {
    HWND top = nullptr;
    TOOLINFOW ti{};
    HWND tip = ShowTrackedTip(u"A tip on the screen", top, ti);
    ASSERT_NE(nullptr, tip);
    ::Window w = XOf(tip);
    ASSERT_TRUE(Viewable(w));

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

// A dialog that disables the tip's window, as a modal one does, and comes up beside the tip takes
// it off the screen: it stood topmost over the dialog until its program hid it.
TEST_F(X11Tooltip, ATipGoesFromTheScreenWhenADialogDisablesItsWindow) {
    HWND top = nullptr;
    TOOLINFOW ti{};
    HWND tip = ShowTrackedTip(u"Please click here to select folder", top, ti);
    ASSERT_NE(nullptr, tip);
    ::Window w = XOf(tip);
    ASSERT_TRUE(Viewable(w));
    HWND dialog = Make(WS_POPUP | WS_CAPTION | WS_VISIBLE, RECT{200, 150, 450, 240}, u"chooser", 0, top);
    EnableWindow(top, FALSE);
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(dialog)); }));
    EXPECT_TRUE(WaitFor([&] { return !Viewable(w); })) << "the tip still shows over the dialog";
    DestroyWindow(dialog);
    EnableWindow(top, TRUE);
    DestroyWindow(tip);
    DestroyWindow(top);
}

// A tip shown, hidden and shown again before the layer serves its paint (a click as the pointer
// arrives does so), or moved as it first shows: the screen shows what the layer drew, not a
// window its first paint never reached.
TEST_F(X11Tooltip, ATipShownAgainBeforeItsFirstPaintShowsItsPixels) {
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(top)); }));
    struct Case {
        const char* name;
        // 1 shows, 0 hides, 2 moves, 3 makes the text longer, 4 raises the owner: all before
        // one pump
        std::vector<int> steps;
    } cases[] = {
        {"shown, text grown", {1, 3}},
        {"shown, owner raised", {1, 4}},
        {"shown, hidden, owner raised, shown", {1, 0, 4, 1}},
        {"shown", {1}},
        {"shown, hidden, shown", {1, 0, 1}},
        {"shown, moved", {1, 2}},
        {"shown, hidden, moved, shown", {1, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND tip =
            Make(WS_POPUP | TTS_NOPREFIX, RECT{0, 0, 0, 0}, nullptr, WS_EX_TOPMOST, top, TOOLTIPS_CLASSW);
        ASSERT_NE(nullptr, tip);
        ::Window w = XOf(tip);
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
        ti.hwnd = top;
        ti.uId = 1;
        ti.lpszText = const_cast<char16_t*>(u"A tip before its paint");
        ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
        SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 250));
        for (int step : c.steps) {
            if (step == 2) {
                SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(320, 260));
            } else if (step == 3) {
                TOOLINFOW longer = ti;
                longer.lpszText = const_cast<char16_t*>(u"A longer tip before its first paint");
                SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&longer));
            } else if (step == 4) {
                SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
                SetForegroundWindow(top);
            } else
                SendMessageW(tip, TTM_TRACKACTIVATE, step, reinterpret_cast<LPARAM>(&ti));
        }
        int width = 0;
        std::string drawn, screen;
        EXPECT_TRUE(WaitFor([&] {
            drawn = RgbOf(SurfaceOf(tip), width);
            screen = Viewable(w) ? ScreenRgbOf(w) : std::string();
            return !drawn.empty() && screen == drawn;
        })) << Difference(drawn, screen, width);
        DestroyWindow(tip);
    }
    DestroyWindow(top);
}

} // namespace
} // namespace NER::gui::test
