// The desktop scene's tray icon on an X server (tools/with-xvfb starts one for the suite), with
// trayer as the tray manager: the icon docks, a right click by xdotool opens its menu, the
// status balloon shows, and what the screen shows of the menu and the balloon equals their
// headless rendering in the scene, pixel for pixel; a click by xdotool on the balloon reaches
// the icon's owner.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/api/win-tray.h"
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

constexpr UINT kCallback = WM_APP + 21;

class X11DemoDesktop : public X11Test {
protected:
    void TearDown() override {
        m_trayer.Stop();
        X11Test::TearDown();
    }
    // One step of waiting for a window to be shown and done presenting: true once it has been
    // viewable and quiet for five looks in a row.
    bool Quiet(::Window window) {
        m_backend->Sync();
        uint64_t now = m_backend->GetPresentCount();
        m_quiet = now == m_presents && Viewable(window) ? m_quiet + 1 : 0;
        m_presents = now;
        return m_quiet >= 5;
    }
    Trayer m_trayer;
    uint64_t m_presents = ~uint64_t{0};
    int m_quiet = 0;
};

TEST_F(X11DemoDesktop, TheTrayMenuAndBalloonOnTheScreenAreTheirHeadlessRenderings) {
    CloseLayer();
    const std::string folder = "/tmp/kr-demo-desktop-x11-" + std::to_string(::getpid());
    std::vector<KrGuiDemo::NamedImage> headless;
    std::ostringstream log;
    bool rendered = KrGuiDemo::RenderDesktopScene(headless, log, folder);
    std::system(("rm -rf " + folder).c_str());
    ASSERT_TRUE(rendered) << log.str();
    ASSERT_EQ(3u, headless.size());
    const NerImage& menuShot = headless[1].image;
    const NerImage& balloonShot = headless[2].image;

    OpenLayer(true);
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    m_trayer.Start();
    ASSERT_TRUE(WaitFor([&] { return NerGuiHasSystemTray(); }, 20000)) << "trayer took the tray";
    NER::CNerTrayIcon icon;
    std::vector<NerSurfaceId> before = m_backend->GetSurfaceIds();
    ASSERT_TRUE(icon.Create(owner, 1, LoadIconW(nullptr, IDI_APPLICATION), u"Korvelan: idle",
                            KrGuiDemo::CreateDesktopTrayMenu(), kCallback))
        << NerGetLastError();
    ::Window dock = m_backend->GetSurfaceWindow(FirstNewSurface(before, m_backend->GetSurfaceIds()));
    ASSERT_NE(dock, 0u);
    ASSERT_TRUE(
        WaitFor([&] { return ParentOf(m_peer, dock) != DefaultRootWindow(m_peer) && Viewable(dock); }, 20000))
        << "the icon is docked in trayer";

    std::vector<LPARAM> events;
    Handlers()[kCallback] = [&](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        events.push_back(lp);
        r = icon.OnCallback(wp, lp);
        return true;
    };
    // Each idle of the menu's loop looks once; the posted message brings the next idle.
    before = m_backend->GetSurfaceIds();
    std::string menuBuffer, menuScreen;
    int menuWidth = 0;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Handlers()[WM_ENTERIDLE] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        r = 0;
        NerSurfaceId popup = FirstNewSurface(before, m_backend->GetSurfaceIds());
        ::Window window = popup != 0 ? m_backend->GetSurfaceWindow(popup) : 0;
        if (window != 0 && Quiet(window)) {
            menuBuffer = RgbOf(popup, menuWidth);
            menuScreen = ScreenRgbOf(window);
            EndMenu();
        } else if (std::chrono::steady_clock::now() > limit) {
            EndMenu();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            PostMessageW(owner, WM_NULL, 0, 0);
        }
        return true;
    };
    CommandResult click = RunServing("xdotool mousemove --sync --window " + Hex(dock) + " 6 6 click 3");
    ASSERT_EQ(click.status, 0) << click.out;
    ASSERT_TRUE(
        WaitFor([&] { return !menuBuffer.empty() || std::chrono::steady_clock::now() > limit; }, 30000));
    ASSERT_FALSE(menuBuffer.empty()) << "the right click opened the icon's menu";
    EXPECT_EQ(menuShot.width, menuWidth);
    EXPECT_EQ("", Difference(RgbOf(menuShot), menuBuffer, menuShot.width)) << "the menu's buffer";
    EXPECT_EQ("", Difference(RgbOf(menuShot), menuScreen, menuShot.width)) << "the menu on the screen";
    Handlers().erase(WM_ENTERIDLE);

    before = m_backend->GetSurfaceIds();
    ASSERT_TRUE(KrGuiDemo::ShowDesktopBalloon(icon));
    NerSurfaceId balloon = FirstNewSurface(before, m_backend->GetSurfaceIds());
    ::Window balloonWindow = m_backend->GetSurfaceWindow(balloon);
    ASSERT_NE(balloonWindow, 0u);
    m_presents = ~uint64_t{0};
    m_quiet = 0;
    ASSERT_TRUE(WaitFor([&] { return Quiet(balloonWindow); }, 20000)) << "the balloon showed";
    int balloonWidth = 0;
    std::string balloonBuffer = RgbOf(balloon, balloonWidth);
    EXPECT_EQ(balloonShot.width, balloonWidth);
    EXPECT_EQ("", Difference(RgbOf(balloonShot), balloonBuffer, balloonShot.width)) << "the balloon's buffer";
    EXPECT_EQ("", Difference(RgbOf(balloonShot), ScreenRgbOf(balloonWindow), balloonShot.width))
        << "the balloon on the screen";

    events.clear();
    click = RunServing("xdotool mousemove --sync --window " + Hex(balloonWindow) + " 20 20 click 1");
    ASSERT_EQ(click.status, 0) << click.out;
    EXPECT_TRUE(WaitFor(
        [&] { return std::find(events.begin(), events.end(), NIN_BALLOONUSERCLICK) != events.end(); }, 10000))
        << "the click on the balloon reached the owner";
    EXPECT_TRUE(icon.Remove());
    DestroyWindow(owner);
}

} // namespace
} // namespace NER::gui::test
