// The monitors XRandR reports (two made with xrandr --setmonitor on the test's screen), their work
// areas within _NET_WORKAREA, their DPIs from Xft.dpi and from the per-monitor setting, the change
// notices, and WM_DPICHANGED for a window whose centre crosses to a monitor of another DPI.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

struct MonitorSeen {
    RECT rect;
    RECT work;
    UINT dpi;
    bool primary;
};

BOOL CollectMonitor(HMONITOR m, HDC, RECT*, LPARAM lp) {
    auto* out = reinterpret_cast<std::vector<MonitorSeen>*>(lp);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    UINT dx = 0, dy = 0;
    GetMonitorInfoW(m, &mi);
    GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dx, &dy);
    out->push_back({mi.rcMonitor, mi.rcWork, dx, (mi.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

class X11Monitors : public X11Test {
protected:
    void SetUp() override {
        m_peer = SharedPeer();
        CNerX11Backend::Options o;
        o.monitorDpi["right"] = 144;
        OpenLayer(o);
    }
    void TearDown() override {
        RunServing("xrandr --delmonitor right; xrandr --delmonitor left");
        XDeleteProperty(m_peer, DefaultRootWindow(m_peer), XInternAtom(m_peer, "_NET_WORKAREA", False));
        XDeleteProperty(m_peer, DefaultRootWindow(m_peer), XInternAtom(m_peer, "RESOURCE_MANAGER", False));
        XSync(m_peer, False);
        X11Test::TearDown();
    }
    // The test's screen (1280 x 1024) as two monitors side by side.
    void SplitScreen() {
        CommandResult r = RunServing("xrandr --setmonitor left 640/170x1024/270+0+0 screen && "
                                     "xrandr --setmonitor right 640/170x1024/270+640+0 none");
        ASSERT_EQ(0, r.status) << r.out;
        ASSERT_TRUE(WaitFor([]() { return GetSystemMetrics(SM_CMONITORS) == 2; })) << "no change notice";
    }
    // From left to right.
    std::vector<MonitorSeen> Monitors() {
        std::vector<MonitorSeen> out;
        EnumDisplayMonitors(nullptr, nullptr, &CollectMonitor, reinterpret_cast<LPARAM>(&out));
        std::sort(out.begin(), out.end(),
                  [](const MonitorSeen& a, const MonitorSeen& b) { return a.rect.left < b.rect.left; });
        return out;
    }
    void SetWorkarea(long x, long y, long w, long h) {
        long area[4] = {x, y, w, h};
        XChangeProperty(m_peer, DefaultRootWindow(m_peer), XInternAtom(m_peer, "_NET_WORKAREA", False),
                        XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(area), 4);
        XSync(m_peer, False);
    }
};

TEST_F(X11Monitors, SetMonitorsArriveWithTheirWorkAreasAndDpis) {
    EXPECT_EQ(1, GetSystemMetrics(SM_CMONITORS)) << "the screen alone is one monitor";
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 400, 300});
    int displayChanges = 0;
    Handlers()[WM_DISPLAYCHANGE] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        ++displayChanges;
        r = 0;
        return true;
    };
    SplitScreen();
    EXPECT_TRUE(WaitFor([&]() { return displayChanges > 0; })) << "the window heard of the new monitors";
    // A panel along the foot of the screen: each monitor keeps the part of the area on it.
    SetWorkarea(0, 0, 1280, 990);
    ASSERT_TRUE(WaitFor([&]() {
        auto m = Monitors();
        return m.size() == 2 && m[1].work.bottom == 990;
    }));
    auto m = Monitors();
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ("0,0,640,1024", RectText(m[0].rect));
    EXPECT_EQ("0,0,640,990", RectText(m[0].work));
    EXPECT_EQ(96u, m[0].dpi) << "no Xft.dpi, no setting: 96";
    EXPECT_TRUE(m[0].primary);
    EXPECT_EQ("640,0,1280,1024", RectText(m[1].rect));
    EXPECT_EQ("640,0,1280,990", RectText(m[1].work));
    EXPECT_EQ(144u, m[1].dpi) << "the setting names this monitor";
    EXPECT_FALSE(m[1].primary);
    // A work area on the left monitor only says nothing of the right one.
    SetWorkarea(0, 20, 640, 1004);
    ASSERT_TRUE(WaitFor([&]() { return Monitors()[0].work.top == 20; }));
    EXPECT_EQ("640,0,1280,1024", RectText(Monitors()[1].work));
    // Xft.dpi is the DPI of every monitor the setting leaves alone.
    std::string res = "Xft.dpi:\t120\n";
    XChangeProperty(m_peer, DefaultRootWindow(m_peer), XInternAtom(m_peer, "RESOURCE_MANAGER", False), XA_STRING,
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(res.data()),
                    static_cast<int>(res.size()));
    XSync(m_peer, False);
    ASSERT_TRUE(WaitFor([&]() { return Monitors()[0].dpi == 120; }));
    EXPECT_EQ(144u, Monitors()[1].dpi);
    DestroyWindow(h);
}

TEST_F(X11Monitors, AWindowWhoseCentreCrossesGetsDpiChangedWithTheSuggestedRectangle) {
    SplitScreen();
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ::Window w = XOf(h);
    ASSERT_TRUE(WaitFor([&]() { return Viewable(w); }));
    EXPECT_EQ(96u, GetDpiForWindow(h));
    std::vector<std::string> seen;
    Handlers()[WM_DPICHANGED] = [&](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        seen.push_back(std::to_string(LOWORD(wp)) + "/" + std::to_string(HIWORD(wp)) + " " +
                       RectText(*reinterpret_cast<RECT*>(lp)));
        r = 0;
        return true;
    };
    // Moved from outside, as a window manager or xdotool moves it: the centre (440 + 200) is
    // on the right monitor's first column now.
    XMoveWindow(m_peer, w, 440, 100);
    XSync(m_peer, False);
    ASSERT_TRUE(WaitFor([&]() { return !seen.empty(); })) << "no WM_DPICHANGED";
    EXPECT_EQ("144/144 440,100,1040,550", seen[0]) << "the same place, the size scaled by 144/96";
    EXPECT_EQ(144u, GetDpiForWindow(h));
    // Back by the program itself, the centre (300 + 300) on the left again.
    seen.clear();
    SetWindowPos(h, nullptr, 0, 100, 600, 450, SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("96/96 0,100,400,400", seen[0]);
    // A move that keeps the centre on its monitor changes nothing.
    seen.clear();
    SetWindowPos(h, nullptr, 200, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    WaitFor([]() { return false; }, 200);
    EXPECT_TRUE(seen.empty());
    DestroyWindow(h);
}

TEST(X11MonitorDpiSetting, EntriesAreReadOrRefusedWhole) {
    struct Row {
        const char* text;
        bool ok;
        const char* read; // name=dpi;... of what was read
    } rows[] = {
        {"", true, ""},
        {"DP-1=144", true, "DP-1=144;"},
        {" DP-1 = 144 , DISPLAY2=120,", true, "DISPLAY2=120;DP-1=144;"},
        {"DP-1=144,HDMI-1", false, ""},
        {"=144", false, ""},
        {"DP-1=", false, ""},
        {"DP-1=12", false, ""},
        {"DP-1=1001", false, ""},
        {"DP-1=144dpi", false, ""},
    };
    for (const Row& r : rows) {
        std::map<std::string, UINT> out;
        std::string error;
        EXPECT_EQ(r.ok, CNerX11Backend::ParseMonitorDpi(r.text, out, error)) << r.text;
        std::string read;
        for (auto& [name, dpi] : out)
            read += name + "=" + std::to_string(dpi) + ";";
        EXPECT_EQ(r.read, read) << r.text;
        EXPECT_EQ(r.ok, error.empty()) << r.text << ": " << error;
    }
}

} // namespace
} // namespace NER::gui::test
