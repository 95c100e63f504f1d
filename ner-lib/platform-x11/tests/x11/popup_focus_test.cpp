// A popup shown with its activation (a balloon over its owner, which hides when it loses the
// activation) and the keyboard on the X server, without a window manager, under openbox and
// under a window manager of the test's own that focuses no window it maps: the server gives the
// keyboard to the window the layer calls active, so keys typed reach the popup while it is active
// and the owner's focused control once the owner is active again, whether the owner is activated
// from outside (a window manager's activation, a click) or the popup hides.
#include <gtest/gtest.h>

#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

constexpr UINT kHideMessage = WM_APP + 7;

class X11PopupFocus : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        // The owner gives its focus back to its control when it is activated, as a frame does;
        // the popup hides once it is not active, as a balloon does (after the activation, which
        // a hide in the middle of it would cut short).
        Handlers()[WM_ACTIVATE] = [this](HWND h, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            if (h == m_owner && LOWORD(wp) != WA_INACTIVE && m_control != nullptr) {
                SetFocus(m_control);
                r = 0;
                return true;
            }
            if (h == m_popup && LOWORD(wp) == WA_INACTIVE)
                PostMessageW(h, kHideMessage, 0, 0);
            return false;
        };
        Handlers()[kHideMessage] = [](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
            ShowWindow(h, SW_HIDE);
            r = 0;
            return true;
        };
    }

    void MakeOwner() {
        m_owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 600, 450}, u"owner");
        m_control = CreateWindowExW(0, u"KrX11Test", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 20, 20, 200, 30,
                                    m_owner, nullptr, nullptr, nullptr);
        m_log.Name(m_owner, "owner");
        m_log.Name(m_control, "control");
    }
    // An owned popup without a caption: the layer's kind that no window manager manages.
    void MakePopup() {
        m_popup = Make(WS_POPUP | WS_BORDER, RECT{200, 200, 420, 300}, u"", 0, m_owner);
        m_log.Name(m_popup, "popup");
    }

    ::Window XFocus() {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_peer, &focus, &revert);
        return focus;
    }
    // The window and the keyboard as the layer and the server see them, for the failures' words.
    std::string State() {
        auto name = [&](HWND h) -> std::string {
            return h == nullptr     ? "none"
                   : h == m_owner   ? "owner"
                   : h == m_popup   ? "popup"
                   : h == m_control ? "control"
                                    : "other";
        };
        ::Window x = XFocus();
        std::string server = x == XOf(m_owner) ? "owner" : x == XOf(m_popup) ? "popup" : Hex(x);
        return "active " + name(GetActiveWindow()) + ", focus " + name(GetFocus()) +
               ", the server's keyboard " + server + ", the popup " +
               (IsWindowVisible(m_popup) ? "shown" : "hidden");
    }
    bool OwnerHasTheKeyboard() {
        return GetActiveWindow() == m_owner && GetFocus() == m_control && XFocus() == XOf(m_owner) &&
               !IsWindowVisible(m_popup);
    }
    bool PopupHasTheKeyboard() {
        return Viewable(XOf(m_popup)) && GetActiveWindow() == m_popup && GetFocus() == m_popup &&
               XFocus() == XOf(m_popup);
    }

    // Types the text and answers the characters each window got, once the last key is released.
    std::string Typed(const std::string& text) {
        m_log.Clear();
        m_log.Start();
        CommandResult r = RunServing("xdotool type --delay 30 '" + text + "'");
        EXPECT_EQ(0, r.status) << r.out;
        InputTaken();
        auto chars = [&](HWND h, const std::string& name) {
            std::string got;
            for (const std::string& l : m_log.LinesOf(h))
                if (l.rfind(name + " WM_CHAR '", 0) == 0)
                    got.push_back(l[name.size() + 10]);
            return got;
        };
        m_log.Stop();
        return "control '" + chars(m_control, "control") + "', owner '" + chars(m_owner, "owner") +
               "', popup '" + chars(m_popup, "popup") + "'";
    }

    // The window manager has taken what the layer asked of it so far: it answers a request of the
    // peer's made after them (the frame extents of a window of the peer's) in its turn.
    bool ManagerCaughtUp() {
        return Openbox::CaughtUp(m_peer,
                                 [this](const std::function<bool()>& answered) { return WaitFor(answered); });
    }

    // The owner shown, active and with the keyboard (its control focused); under a window
    // manager framed, and its activation answered.
    void ShowOwner(bool manager) {
        MakeOwner();
        ASSERT_TRUE(WaitFor([&] {
            return Viewable(XOf(m_owner)) && XFocus() == XOf(m_owner) && GetActiveWindow() == m_owner &&
                   (!manager || ParentOf(m_peer, XOf(m_owner)) != DefaultRootWindow(m_peer));
        })) << State();
        if (manager)
            ASSERT_TRUE(ManagerCaughtUp()) << "openbox answered no request for frame extents";
        SetFocus(m_control);
    }

    HWND m_owner = nullptr;
    HWND m_control = nullptr;
    HWND m_popup = nullptr;
};

// The popup shown active over an owner that has the keyboard takes it on the server; the owner
// activated from outside again (openbox's activation, a click without a window manager) takes it
// back, the popup hides, and the keys reach the owner's control.
TEST_F(X11PopupFocus, KeysFollowTheActivationToThePopupAndBackToTheOwnerActivatedFromOutside) {
    for (bool manager : {false, true}) {
        SCOPED_TRACE(manager ? "under openbox" : "without a window manager");
        Openbox openbox;
        if (manager)
            ASSERT_TRUE(openbox.Start(m_peer, std::chrono::steady_clock::now() + std::chrono::seconds(20)))
                << "openbox did not take the screen (tools/install-deps installs it)";
        ShowOwner(manager);
        EXPECT_EQ("control 'ab', owner '', popup ''", Typed("ab"));

        MakePopup();
        ShowWindow(m_popup, SW_SHOW);
        EXPECT_TRUE(WaitFor([&] { return PopupHasTheKeyboard(); }, 10000)) << State();
        EXPECT_EQ("control '', owner '', popup 'cd'", Typed("cd"));

        if (manager) {
            CommandResult r = RunServing("xdotool windowactivate --sync " + Hex(XOf(m_owner)));
            EXPECT_EQ(0, r.status) << r.out;
        } else {
            ClickAt(POINT{400, 400});
        }
        EXPECT_TRUE(WaitFor([&] { return OwnerHasTheKeyboard(); }, 10000)) << State();
        EXPECT_EQ("control 'ef', owner '', popup ''", Typed("ef"));
        DestroyWindow(m_owner);
        m_popup = m_control = m_owner = nullptr;
    }
}

// The popup hidden while it has the keyboard gives it back to its owner, also when it hides
// before the server's news of its activation was read.
TEST_F(X11PopupFocus, APopupHiddenGivesTheKeyboardBackToItsOwner) {
    for (bool manager : {false, true}) {
        for (bool quick : {false, true}) {
            SCOPED_TRACE(std::string(manager ? "under openbox" : "without a window manager") +
                         (quick ? ", hidden at once" : ", hidden once shown"));
            Openbox openbox;
            if (manager)
                ASSERT_TRUE(
                    openbox.Start(m_peer, std::chrono::steady_clock::now() + std::chrono::seconds(20)))
                    << "openbox did not take the screen (tools/install-deps installs it)";
            ShowOwner(manager);
            MakePopup();
            ShowWindow(m_popup, SW_SHOW);
            if (!quick)
                EXPECT_TRUE(WaitFor([&] { return PopupHasTheKeyboard(); }, 10000)) << State();
            ShowWindow(m_popup, SW_HIDE);
            EXPECT_TRUE(WaitFor([&] { return OwnerHasTheKeyboard(); }, 10000)) << State();
            EXPECT_EQ("control 'gh', owner '', popup ''", Typed("gh"));
            DestroyWindow(m_owner);
            m_popup = m_control = m_owner = nullptr;
        }
    }
}

// A popup or a box shown at the same moment as its owner, before the server has mapped the owner
// (a balloon or a question opened while the window first shows), keeps the activation and the
// keyboard: the owner's map, which comes later than the popup's through a window manager, gave
// the owner the activation it had asked for first, and took it from the window shown after it.
TEST_F(X11PopupFocus, APopupShownWithItsOwnerKeepsTheActivationAndTheKeyboard) {
    struct Case {
        const char* name;
        DWORD style; // the popup's
    };
    const Case cases[] = {
        {"a balloon", WS_POPUP | WS_BORDER},
        {"a box", WS_POPUP | WS_CAPTION | WS_SYSMENU},
    };
    for (bool manager : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (manager ? " under openbox" : " without a window manager"));
            Openbox openbox;
            if (manager)
                ASSERT_TRUE(
                    openbox.Start(m_peer, std::chrono::steady_clock::now() + std::chrono::seconds(20)))
                    << "openbox did not take the screen (tools/install-deps installs it)";
            MakeOwner();
            m_popup = Make(c.style, RECT{200, 200, 420, 300}, u"popup", 0, m_owner);
            m_log.Name(m_popup, "popup");
            ShowWindow(m_popup, SW_SHOW);
            // The owner mapped (framed where a window manager runs) and every request of the
            // layer's answered: a focus the owner's map would take has been taken by then.
            ASSERT_TRUE(WaitFor([&] {
                return Viewable(XOf(m_owner)) &&
                       (!manager || ParentOf(m_peer, XOf(m_owner)) != DefaultRootWindow(m_peer));
            })) << State();
            if (manager)
                ASSERT_TRUE(ManagerCaughtUp()) << "openbox answered no request for frame extents";
            EXPECT_TRUE(WaitFor([&] { return PopupHasTheKeyboard(); }, 10000)) << State();
            EXPECT_EQ("control '', owner '', popup 'ij'", Typed("ij")) << State();
            DestroyWindow(m_owner);
            m_popup = m_control = m_owner = nullptr;
        }
    }
}

// The same under openbox held while the owner maps, so that it takes the owner only after the
// popup shown with it has asked for the activation: openbox, framing the owner then, focused it
// as a window newly shown with its activation, and the layer took that focus for an activation
// from outside (the balloon lost its activation and hid). An activation of the owner from outside
// afterwards still moves the activation and the keyboard to it.
TEST_F(X11PopupFocus, APopupShownWithItsOwnerKeepsTheActivationWhenTheWindowManagerTakesTheOwnerLater) {
    struct Case {
        const char* name;
        DWORD style;  // the popup's
        bool managed; // by openbox, which maps it as it maps the owner
    };
    const Case cases[] = {
        {"a balloon", WS_POPUP | WS_BORDER, false},
        {"a box", WS_POPUP | WS_CAPTION | WS_SYSMENU, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Openbox openbox;
        ASSERT_TRUE(openbox.Start(m_peer, std::chrono::steady_clock::now() + std::chrono::seconds(20)))
            << "openbox did not take the screen (tools/install-deps installs it)";
        ASSERT_TRUE(openbox.Hold());
        MakeOwner();
        m_popup = Make(c.style, RECT{200, 200, 420, 300}, u"popup", 0, m_owner);
        m_log.Name(m_popup, "popup");
        ShowWindow(m_popup, SW_SHOW);
        // The balloon has the keyboard from the server before openbox takes the owner.
        if (!c.managed)
            EXPECT_TRUE(WaitFor([&] { return PopupHasTheKeyboard(); }, 10000)) << State();
        ASSERT_TRUE(openbox.LetGo());
        ASSERT_TRUE(WaitFor([&] {
            return Viewable(XOf(m_owner)) && Viewable(XOf(m_popup)) &&
                   ParentOf(m_peer, XOf(m_owner)) != DefaultRootWindow(m_peer);
        })) << State();
        ASSERT_TRUE(ManagerCaughtUp()) << "openbox answered no request for frame extents";
        EXPECT_TRUE(WaitFor([&] { return PopupHasTheKeyboard(); }, 10000)) << State();
        EXPECT_EQ("control '', owner '', popup 'ij'", Typed("ij")) << State();

        CommandResult r = RunServing("xdotool windowactivate --sync " + Hex(XOf(m_owner)));
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_TRUE(WaitFor(
            [&] {
                return GetActiveWindow() == m_owner && GetFocus() == m_control && XFocus() == XOf(m_owner);
            },
            10000))
            << State();
        EXPECT_EQ("control 'kl', owner '', popup ''", Typed("kl"));
        DestroyWindow(m_owner);
        m_popup = m_control = m_owner = nullptr;
    }
}

// A window manager that focuses no window it maps (a plain one, or one that keeps a new window
// from taking the keyboard) sends nothing that answers the map of an owner whose activation went
// to the popup shown with it. The owner activated from that window manager alone afterwards (its
// task list, not a click in the window) takes the activation and the keyboard, and the popup
// hides: the layer took that activation for the answer to the owner's map and gave the keyboard
// back to the popup.
TEST_F(X11PopupFocus, AnOwnerMappedWithoutItsFocusTakesTheWindowManagersNextActivation) {
    struct Case {
        const char* name;
        DWORD style; // the popup's
    };
    const Case cases[] = {
        {"a balloon", WS_POPUP | WS_BORDER},
        {"a box", WS_POPUP | WS_CAPTION | WS_SYSMENU},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainManager manager;
        ASSERT_TRUE(manager.Start());
        MakeOwner();
        m_popup = Make(c.style, RECT{200, 200, 420, 300}, u"popup", 0, m_owner);
        m_log.Name(m_popup, "popup");
        ShowWindow(m_popup, SW_SHOW);
        ASSERT_TRUE(WaitFor(
            [&] {
                manager.Serve();
                return Viewable(XOf(m_owner)) && PopupHasTheKeyboard();
            },
            10000))
            << State();
        // The window manager has taken all the layer asked of it before it activates the owner.
        m_backend->Sync();
        manager.CatchUp();
        manager.Activate(XOf(m_owner));
        EXPECT_TRUE(WaitFor(
            [&] {
                manager.Serve();
                return OwnerHasTheKeyboard();
            },
            10000))
            << State();
        EXPECT_EQ("control 'mn', owner '', popup ''", Typed("mn")) << State();
        DestroyWindow(m_owner);
        manager.Serve();
        m_popup = m_control = m_owner = nullptr;
    }
}

} // namespace
} // namespace NER::gui::test
