// The tray on the X server: without a tray manager adding an icon fails; trayer, started as
// the manager, makes the program's windows hear "TaskbarCreated", docks the icon (its window
// reparented into trayer's and shown), and a right click by xdotool on it opens its menu; when
// trayer ends the layer hears that too and the icon does not show on the bare screen.
#include <gtest/gtest.h>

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
    Trayer m_trayer;
};

TEST_F(X11Tray, TrayerDocksTheIconAndARightClickOpensItsMenu) {
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = owner;
    d.uID = 103;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = kCallback;
    d.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    std::u16string(u"Korvelan runner").copy(d.szTip, 127);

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

} // namespace
} // namespace NER::gui::test
