// The demo dialog on an X server (tools/with-xvfb starts one for the suite): what import -window
// shows of it, and the X11 backend's buffer behind it, equal the headless backend's rendering of
// the same dialog, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

class X11DemoDialogs : public X11Test {};

// The first surface the layer made after those it had before: a dialog's own, which it makes
// before its controls' popups.
NerSurfaceId FirstNewSurface(const std::vector<NerSurfaceId>& before, const std::vector<NerSurfaceId>& now) {
    for (NerSurfaceId id : now)
        if (std::find(before.begin(), before.end(), id) == before.end())
            return id;
    return 0;
}

TEST_F(X11DemoDialogs, TheDemoDialogOnTheScreenIsItsHeadlessRendering) {
    CloseLayer();
    std::string headless;
    int width = 0;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        auto before = backend.GetSurfaceIds();
        HWND dialog = KrGuiDemo::CreateDemoDialog();
        ASSERT_NE(nullptr, dialog);
        Pump();
        headless = RgbOf(FirstNewSurface(before, backend.GetSurfaceIds()), width);
        DestroyWindow(dialog);
        Pump();
        NerGuiShutdown();
    }
    ASSERT_FALSE(headless.empty()) << "the headless dialog showed";

    OpenLayer(true);
    // The pointer away from where the dialog shows, so nothing under it is hot.
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    auto before = m_backend->GetSurfaceIds();
    HWND dialog = KrGuiDemo::CreateDemoDialog();
    ASSERT_NE(nullptr, dialog);
    NerSurfaceId surface = FirstNewSurface(before, m_backend->GetSurfaceIds());
    ::Window window = m_backend->GetSurfaceWindow(surface);
    ASSERT_NE(0u, window);
    // Shown, given the keyboard (its caption drawn active, as headless) and done presenting.
    uint64_t presents = ~uint64_t{0};
    int quiet = 0;
    ASSERT_TRUE(WaitFor([&] {
        m_backend->Sync();
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_peer, &focus, &revert);
        uint64_t now = m_backend->GetPresentCount();
        quiet = now == presents ? quiet + 1 : 0;
        presents = now;
        return Viewable(window) && focus == window && quiet >= 5;
    }));
    int bufferWidth = 0;
    std::string buffer = RgbOf(surface, bufferWidth);
    std::string screen = ScreenRgbOf(window);
    ASSERT_FALSE(screen.empty()) << "the dialog was read off the screen";
    EXPECT_EQ(width, bufferWidth);
    RECT wr{};
    GetWindowRect(dialog, &wr);
    EXPECT_EQ(RectText(wr), RectText(Geometry(window))) << RunCommand("xwininfo -id " + Hex(window)).out;
    EXPECT_EQ("", Difference(headless, buffer, width)) << "the X11 dialog's buffer";
    EXPECT_EQ("", Difference(headless, screen, width)) << "the X11 dialog on the screen";
    DestroyWindow(dialog);
    Pump();
}

} // namespace
} // namespace NER::gui::test
