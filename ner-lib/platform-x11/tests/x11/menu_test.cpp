// Menus on the X server: a popup is an override-redirect window that holds the pointer grab
// while it shows, and no grab is left once the menu closes, by a command or by its owner going.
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

} // namespace
} // namespace NER::gui::test
