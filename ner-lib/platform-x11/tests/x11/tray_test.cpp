// The tray on the X server: without a tray manager adding an icon fails; trayer, started as
// the manager, makes the program's windows hear "TaskbarCreated", docks the icon (its window
// reparented into trayer's and shown), and a right click by xdotool on it opens its menu; when
// trayer ends the layer hears that too and the icon does not show on the bare screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/api/win-tray.h"
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

constexpr UINT kCallback = WM_APP + 3;

class X11Tray : public X11Test {
protected:
    void TearDown() override {
        m_trayer.Stop();
        X11Test::TearDown();
    }
    ::Window FindPopup() {
        for (NerSurfaceId id : m_backend->GetSurfaceIds()) {
            ::Window w = m_backend->GetSurfaceWindow(id);
            XWindowAttributes a{};
            if (w != 0 && XGetWindowAttributes(m_peer, w, &a) && a.override_redirect &&
                a.map_state == IsViewable)
                return w;
        }
        return 0;
    }
    // An icon with a callback, the standard icon and a tip.
    static NOTIFYICONDATAW IconData(HWND owner, UINT id) {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = owner;
        d.uID = id;
        d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        d.uCallbackMessage = kCallback;
        d.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        std::u16string(u"Korvelan runner").copy(d.szTip, 127);
        return d;
    }
    Trayer m_trayer;
};

TEST_F(X11Tray, TrayerDocksTheIconAndARightClickOpensItsMenu) {
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    NOTIFYICONDATAW d = IconData(owner, 103);

    EXPECT_FALSE(NerGuiHasSystemTray());
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d));
    EXPECT_EQ(NerGetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    const UINT created = RegisterWindowMessageW(u"TaskbarCreated");
    int announced = 0;
    Handlers()[created] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT&) {
        ++announced;
        return true;
    };
    m_trayer.Start();
    ASSERT_TRUE(WaitFor([&] { return NerGuiHasSystemTray() && announced > 0; }, 20000))
        << "trayer took the tray";

    std::vector<NerSurfaceId> before = m_backend->GetSurfaceIds();
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d)) << NerGetLastError();
    std::vector<NerSurfaceId> after = m_backend->GetSurfaceIds();
    ASSERT_EQ(after.size(), before.size() + 1);
    ::Window icon = m_backend->GetSurfaceWindow(after.back());
    ASSERT_NE(icon, 0u);
    ASSERT_TRUE(
        WaitFor([&] { return ParentOf(m_peer, icon) != DefaultRootWindow(m_peer) && Viewable(icon); }, 20000))
        << "the icon is docked in trayer";

    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 41, u"&Open");
    bool menuShown = false;
    std::vector<LPARAM> events;
    Handlers()[kCallback] = [&](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT&) {
        EXPECT_EQ(wp, 103u);
        events.push_back(lp);
        if (lp == WM_RBUTTONUP) {
            POINT at;
            GetCursorPos(&at);
            TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, h, nullptr);
        }
        return true;
    };
    Handlers()[WM_ENTERIDLE] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        m_backend->Sync();
        menuShown = FindPopup() != 0;
        EndMenu();
        r = 0;
        return true;
    };
    CommandResult click = RunServing("xdotool mousemove --sync --window " + Hex(icon) + " 6 6 click 3");
    ASSERT_EQ(click.status, 0) << click.out;
    EXPECT_TRUE(WaitFor([&] { return menuShown; }, 10000)) << "the right click opened the icon's menu";
    EXPECT_NE(std::find(events.begin(), events.end(), WM_RBUTTONDOWN), events.end());

    // The tray goes: the layer hears of it, and the icon the server gives back stays hidden.
    m_trayer.Stop();
    EXPECT_TRUE(WaitFor([&] { return !NerGuiHasSystemTray(); }, 10000));
    m_backend->Sync();
    EXPECT_TRUE(WaitFor([&] { return !Viewable(icon); }, 5000)) << "the icon back on the root is hidden";
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    DestroyMenu(menu);
    DestroyWindow(owner);
}

// The tray moves the icon's panel and tells the icon nothing (no event comes to the icon's
// window): the pointer resting where the icon now is still reaches it, and its tip shows.
TEST_F(X11Tray, ThePointerReachesTheIconAfterItsTrayMovedItAndItsTipShows) {
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 300, 500, 600});
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    m_trayer.Start();
    ASSERT_TRUE(WaitFor([&] { return NerGuiHasSystemTray(); }, 20000)) << "trayer took the tray";
    NOTIFYICONDATAW d = IconData(owner, 105);
    std::vector<NerSurfaceId> before = m_backend->GetSurfaceIds();
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d)) << NerGetLastError();
    std::vector<NerSurfaceId> after = m_backend->GetSurfaceIds();
    ASSERT_EQ(after.size(), before.size() + 1);
    ::Window icon = m_backend->GetSurfaceWindow(after.back());
    ASSERT_TRUE(
        WaitFor([&] { return ParentOf(m_peer, icon) != DefaultRootWindow(m_peer) && Viewable(icon); }, 20000))
        << "the icon is docked in trayer";
    const auto place = [&] {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(m_peer, icon, DefaultRootWindow(m_peer), 0, 0, &x, &y, &child);
        return POINT{x, y};
    };
    // Served a while, so that what the docking tells the icon has come.
    WaitFor([] { return false; }, 500);
    const POINT docked = place();

    // The panel is trayer's top window: moved down and left, the icon with it.
    ::Window panel = icon;
    for (::Window up = ParentOf(m_peer, panel); up != 0 && up != DefaultRootWindow(m_peer);
         up = ParentOf(m_peer, up))
        panel = up;
    ASSERT_NE(panel, icon);
    const RECT panelRect = Geometry(panel);
    CommandResult moved =
        RunServing("xdotool windowmove " + Hex(panel) + " " + std::to_string(panelRect.left - 300) + " 200");
    ASSERT_EQ(moved.status, 0) << moved.out;
    ASSERT_TRUE(WaitFor([&] { return place().y != docked.y; }, 10000)) << "the panel moved";

    bool moves = false;
    Handlers()[kCallback] = [&](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT&) {
        if (wp == 105u && lp == WM_MOUSEMOVE)
            moves = true;
        return true;
    };
    CommandResult rest = RunServing("xdotool mousemove --sync --window " + Hex(icon) + " 8 8");
    ASSERT_EQ(rest.status, 0) << rest.out;
    EXPECT_TRUE(WaitFor([&] { return moves; }, 10000)) << "the icon heard the pointer";
    HWND tip = nullptr;
    EXPECT_TRUE(WaitFor(
        [&] {
            tip = FindWindowW(u"tooltips_class32", nullptr);
            return tip != nullptr && IsWindowVisible(tip);
        },
        10000))
        << "the tip shows";
    if (tip != nullptr && IsWindowVisible(tip)) {
        RECT r{};
        GetWindowRect(tip, &r);
        EXPECT_GE(r.top, place().y) << "below the icon where it now stands";
    }
    RunServing("xdotool mousemove 5 700");
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    DestroyWindow(owner);
}

} // namespace
} // namespace NER::gui::test
