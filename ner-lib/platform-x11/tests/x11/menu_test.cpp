// Menus on the X server: a popup is an override-redirect window that holds the pointer grab
// while it shows, keys and clicks through the server choose from it, and no grab is left once
// the menu closes, by a command, a click elsewhere or its owner going; the screen shows the
// popup as the headless backend renders it.
#include <gtest/gtest.h>

#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

class X11Menu : public X11Test {
protected:
    // The popup's X window as the peer finds it: override-redirect and viewable, from the tree.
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
    // Whether another client may take the pointer now (and gives it back at once).
    bool PeerCanGrab() {
        int r = XGrabPointer(m_peer, DefaultRootWindow(m_peer), False, ButtonPressMask, GrabModeAsync,
                             GrabModeAsync, None, None, CurrentTime);
        if (r == GrabSuccess)
            XUngrabPointer(m_peer, CurrentTime);
        XSync(m_peer, False);
        return r == GrabSuccess;
    }
};

TEST_F(X11Menu, APopupIsOverrideRedirectAndHoldsTheGrabUntilItCloses) {
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(top)); }));
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 7, u"&Seven");
    struct Seen {
        std::string tree;
        bool overrideRedirect = false;
        bool peerCouldGrab = true;
    } seen;
    Handlers()[WM_ENTERIDLE] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        m_backend->Sync();
        ::Window popup = FindPopup();
        seen.overrideRedirect = popup != 0;
        if (popup != 0) {
            seen.tree = RunCommand("xwininfo -root -tree").out;
            seen.tree = seen.tree.find(Hex(popup)) != std::string::npos ? "listed" : "missing";
            seen.peerCouldGrab = PeerCanGrab();
        }
        EndMenu();
        r = 0;
        return true;
    };
    EXPECT_EQ(0, TrackPopupMenuEx(menu, TPM_RETURNCMD, 200, 200, top, nullptr));
    EXPECT_TRUE(seen.overrideRedirect);
    EXPECT_EQ("listed", seen.tree) << "xwininfo -tree shows the popup";
    EXPECT_FALSE(seen.peerCouldGrab) << "the menu holds the pointer";
    m_backend->Sync();
    EXPECT_TRUE(PeerCanGrab()) << "no grab is left after the menu";
    EXPECT_EQ(0u, FindPopup());
    DestroyMenu(menu);
    DestroyWindow(top);
}

TEST_F(X11Menu, TheGrabEndsWhenTheOwnerGoesDuringTheMenu) {
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(top)); }));
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 7, u"&Seven");
    bool grabbed = false;
    Handlers()[WM_ENTERIDLE] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
        m_backend->Sync();
        grabbed = !PeerCanGrab();
        DestroyWindow(h);
        r = 0;
        return true;
    };
    EXPECT_EQ(0, TrackPopupMenuEx(menu, TPM_RETURNCMD, 200, 200, top, nullptr));
    EXPECT_TRUE(grabbed);
    m_backend->Sync();
    EXPECT_TRUE(PeerCanGrab()) << "the owner's end ended the grab too";
    DestroyMenu(menu);
}

// Keys and clicks sent through the server reach the menu loop past its grab: Down and Return
// choose, a click on an item chooses it, a click elsewhere or Escape ends the menu without one.
TEST_F(X11Menu, KeysAndClicksThroughTheServerChooseOrDismiss) {
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    SetForegroundWindow(top);
    ASSERT_TRUE(WaitFor([&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_peer, &focus, &revert);
        return Viewable(XOf(top)) && focus == XOf(top);
    })) << "the owner has the keyboard";
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 7, u"&Seven");
    AppendMenuW(menu, MF_STRING, 8, u"&Eight");
    AppendMenuW(menu, MF_STRING, 9, u"&Nine");
    struct Row {
        const char* what;
        int item; // clicked on, -1 for keys, -2 for a click outside every popup
        const char* keys;
        BOOL result;
    } rows[] = {
        {"Down Down Return", -1, "Down Down Return", 8},
        {"a mnemonic", -1, "n", 9},
        {"Escape", -1, "Escape", 0},
        {"a click on Seven", 0, nullptr, 7},
        {"a click on Nine", 2, nullptr, 9},
        {"a click outside", -2, nullptr, 0},
    };
    for (const Row& row : rows) {
        // The item the menu last lit, as it tells its owner.
        int lit = -1;
        Handlers()[WM_MENUSELECT] = [&](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            lit = (HIWORD(wp) & MF_HILITE) ? LOWORD(wp) : -1;
            r = 0;
            return true;
        };
        auto popupShows = [&] {
            m_backend->Sync();
            return FindPopup() != 0;
        };
        std::vector<StepsBeside::Step> steps;
        if (row.item >= 0) {
            const int id = static_cast<int>(GetMenuItemID(menu, row.item));
            steps = {{"the popup", popupShows, "",
                      [&] {
                          RECT ir{};
                          EXPECT_TRUE(GetMenuItemRect(top, menu, static_cast<UINT>(row.item), &ir));
                          return "xdotool mousemove " + std::to_string((ir.left + ir.right) / 2) + " " +
                                 std::to_string((ir.top + ir.bottom) / 2);
                      }},
                     {"the item lit under the pointer", [&lit, id] { return lit == id; }, "xdotool click 1"}};
        } else if (row.item == -2) {
            // A press carries its own place: outside every popup wherever the menu last saw the
            // pointer.
            steps = {{"the popup", popupShows, "xdotool mousemove 900 800 click 1"}};
        } else {
            steps = {{"the popup", popupShows, std::string("xdotool key --delay 30 ") + row.keys}};
        }
        bool timedOut = false;
        // Bounds the menu should the input never come.
        Handlers()[WM_TIMER] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
            timedOut = true;
            EndMenu();
            r = 0;
            return true;
        };
        SetTimer(top, 1, 20000, nullptr);
        BOOL result = FALSE;
        std::string failure;
        {
            StepsBeside run(steps);
            result = TrackPopupMenuEx(menu, TPM_RETURNCMD, 200, 200, top, nullptr);
            WaitFor([&] { return run.Ended(); });
            failure = run.Failure();
        }
        KillTimer(top, 1);
        EXPECT_EQ("", failure) << row.what;
        EXPECT_EQ(row.result, result) << row.what;
        EXPECT_FALSE(timedOut) << row.what;
        m_backend->Sync();
        EXPECT_TRUE(PeerCanGrab()) << row.what << ": no grab is left";
        EXPECT_EQ(0u, FindPopup()) << row.what;
    }
    DestroyMenu(menu);
    DestroyWindow(top);
}

// A popup with each kind of row: a checked item, an accelerator text, a sub-menu, a separator
// and a greyed item.
HMENU SampleMenu() {
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 21, u"&Inner");
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING | MF_CHECKED, 11, u"&Checked\tCtrl+K");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"&More");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 12, u"&Greyed");
    return menu;
}

// What import -window shows of the popup is what the headless backend's popup of the same menu
// holds, pixel for pixel.
TEST_F(X11Menu, ThePopupOnTheScreenIsItsHeadlessRendering) {
    CloseLayer();
    std::string headless;
    int width = 0;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        RegisterClass(u"KrX11Headless");
        HWND top = CreateWindowExW(0, u"KrX11Headless", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400,
                                   300, nullptr, nullptr, nullptr, nullptr);
        HMENU menu = SampleMenu();
        Handlers()[WM_ENTERIDLE] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
            for (NerSurfaceId id : backend.GetSurfaceIds()) {
                CNerHeadlessBackend::Surface s;
                if (backend.GetSurface(id, s) && s.desc.kind == NerSurfaceKind::Popup && s.visible)
                    headless = RgbOf(id, width);
            }
            EndMenu();
            r = 0;
            return true;
        };
        TrackPopupMenuEx(menu, TPM_RETURNCMD, 200, 200, top, nullptr);
        DestroyMenu(menu);
        DestroyWindow(top);
        Pump();
        NerGuiShutdown();
        UnregisterClassW(u"KrX11Headless", nullptr);
        Handlers().clear();
    }
    ASSERT_FALSE(headless.empty()) << "the headless popup showed";

    OpenLayer(true);
    // The pointer away from where the popup opens, so no row is highlighted under it.
    ASSERT_EQ(0, RunCommand("xdotool mousemove 900 800").status);
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(top)); }));
    HMENU menu = SampleMenu();
    std::string screen, buffer;
    uint64_t presents = ~uint64_t{0};
    // Once the popup is shown and nothing more is presented, the screen and the buffer are read.
    Handlers()[WM_ENTERIDLE] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        m_backend->Sync();
        ::Window popup = FindPopup();
        uint64_t now = m_backend->GetPresentCount();
        if (popup != 0 && now == presents) {
            screen = ScreenRgbOf(popup);
            for (NerSurfaceId id : m_backend->GetSurfaceIds())
                if (m_backend->GetSurfaceWindow(id) == popup)
                    buffer = RgbOf(id, width);
            EndMenu();
        }
        presents = now;
        r = 0;
        return true;
    };
    // Wakes the loop now and then until the presents settle; ends it should they never.
    int ticks = 0;
    Handlers()[WM_TIMER] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        if (++ticks > 400)
            EndMenu();
        r = 0;
        return true;
    };
    SetTimer(top, 1, 50, nullptr);
    TrackPopupMenuEx(menu, TPM_RETURNCMD, 200, 200, top, nullptr);
    KillTimer(top, 1);
    ASSERT_FALSE(screen.empty()) << "the popup was read off the screen";
    EXPECT_EQ("", Difference(headless, buffer, width)) << "the X11 popup's buffer";
    EXPECT_EQ("", Difference(headless, screen, width)) << "the X11 popup on the screen";
    DestroyMenu(menu);
    DestroyWindow(top);
}

} // namespace
} // namespace NER::gui::test
