// A minimised window on the X server as other programs see it: out of sight (unmapped without a
// window manager, iconified through one) at the place it comes back to, while the layer keeps the
// platform's own place of a minimised window. A window manager of the suite's own runs for the
// test that asks for one; the suite has its X server to itself.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform-x11/tests/support/x11_test_util.h"

#include <X11/Xutil.h>

namespace NER::gui::test {
namespace {

class X11Minimize : public X11Test {
protected:
    int MapState(::Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(m_peer, w, &a) ? a.map_state : -1;
    }
    // The ICCCM state a window manager gives the window (WM_STATE's first item), 0 for none.
    long WmState(::Window w) {
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        long state = 0;
        Atom wmState = XInternAtom(m_peer, "WM_STATE", False);
        if (XGetWindowProperty(m_peer, w, wmState, 0, 2, False, wmState, &actual, &format, &count, &after,
                               &data) == Success &&
            data != nullptr && format == 32 && count > 0)
            state = reinterpret_cast<long*>(data)[0];
        if (data != nullptr)
            XFree(data);
        return state;
    }
    bool ManagerRuns() {
        XWindowAttributes a{};
        return XGetWindowAttributes(m_peer, DefaultRootWindow(m_peer), &a) &&
               (a.all_event_masks & SubstructureRedirectMask) != 0;
    }
    // The window's state, on the server and in the layer, once the window manager has caught up
    // with what the layer asked and the layer with what the window manager told, so that a round
    // of the two changes it no more; "" when the window manager did not answer in time.
    std::string StateOnceCaughtUp(HWND h, ::Window w, Openbox& openbox) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto look = [&] {
            return std::to_string(WmState(w)) + (Viewable(w) ? " shown " : " unseen ") +
                   (IsIconic(h) ? "minimised" : "restored");
        };
        std::string seen;
        for (int same = 0; same < 2;) {
            m_backend->Sync();
            Pump();
            if (!openbox.CaughtUp(m_peer, deadline))
                return "";
            m_backend->Sync();
            Pump();
            const std::string now = look();
            same = now == seen ? same + 1 : 0;
            seen = now;
        }
        return seen;
    }
    // openbox started and a window of the rectangle shown and managed by it.
    void ShowUnderOpenbox(Openbox& openbox, RECT rect, HWND& h, ::Window& w) {
        ASSERT_TRUE(openbox.Start(m_peer, std::chrono::steady_clock::now() + std::chrono::seconds(20)))
            << "openbox did not take the screen";
        h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, rect);
        w = XOf(h);
        ASSERT_NE(0u, w);
        ASSERT_TRUE(WaitFor([&] { return Viewable(w) && WmState(w) == NormalState; }))
            << "state " << WmState(w) << ", map state " << MapState(w);
    }
    void ExpectLayerMinimised(HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        EXPECT_TRUE(IsIconic(h));
        EXPECT_EQ(-32000, r.left) << "the layer's own place of a minimised window";
        EXPECT_EQ(-32000, r.top);
    }
};

TEST_F(X11Minimize, WithoutAWindowManagerAMinimisedWindowIsUnmappedAtItsPlace) {
    ASSERT_FALSE(ManagerRuns());
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 120, 500, 420});
    ::Window w = XOf(h);
    ASSERT_NE(0u, w);
    ASSERT_TRUE(WaitFor([&] { return Viewable(w); }));
    ShowWindow(h, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return MapState(w) == IsUnmapped; }))
        << "minimised, still shown at " << RectText(Geometry(w));
    ExpectLayerMinimised(h);
    EXPECT_EQ("100,120,500,420", RectText(Geometry(w))) << "the place it comes back to";
    // Hidden and shown again minimised, it stays out of sight.
    ShowWindow(h, SW_HIDE);
    ShowWindow(h, SW_SHOWMINNOACTIVE);
    m_backend->Sync();
    XSync(m_peer, False);
    EXPECT_EQ(IsUnmapped, MapState(w));
    ShowWindow(h, SW_RESTORE);
    ASSERT_TRUE(WaitFor([&] { return Viewable(w); }));
    EXPECT_EQ("100,120,500,420", RectText(Geometry(w)));
    EXPECT_FALSE(IsIconic(h));
    // Maximised from minimised, it shows at the maximised place.
    ShowWindow(h, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return MapState(w) == IsUnmapped; }));
    ShowWindow(h, SW_SHOWMAXIMIZED);
    RECT max{};
    GetWindowRect(h, &max);
    ASSERT_TRUE(WaitFor([&] { return Viewable(w) && RectText(Geometry(w)) == RectText(max); }))
        << RectText(Geometry(w)) << " against " << RectText(max);
}

TEST_F(X11Minimize, WithAWindowManagerAMinimisedWindowIsIconified) {
    if (RunCommand("command -v openbox").status != 0)
        GTEST_SKIP() << "openbox is missing (tools/install-deps installs it)";
    Openbox openbox;
    HWND h = nullptr;
    ::Window w = 0;
    ASSERT_NO_FATAL_FAILURE(ShowUnderOpenbox(openbox, RECT{100, 120, 500, 420}, h, w));
    ShowWindow(h, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return WmState(w) == IconicState && !Viewable(w); }))
        << "state " << WmState(w) << ", map state " << MapState(w) << ", at " << RectText(Geometry(w));
    ExpectLayerMinimised(h);
    // Restored by the window manager, as a task list asks it to, the window is restored in the
    // layer too, at its place.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(m_peer, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // a pager's, or a task list's, request
    XSendEvent(m_peer, DefaultRootWindow(m_peer), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XSync(m_peer, False);
    RECT r{};
    ASSERT_TRUE(WaitFor([&] {
        GetWindowRect(h, &r);
        return WmState(w) == NormalState && Viewable(w) && !IsIconic(h);
    })) << "state "
        << WmState(w) << ", map state " << MapState(w) << ", the layer's place " << RectText(r);
    EXPECT_EQ("100,120,500,420", RectText(r));
    ShowWindow(h, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return WmState(w) == IconicState && !Viewable(w); }));
    ShowWindow(h, SW_RESTORE);
    ASSERT_TRUE(WaitFor([&] { return WmState(w) == NormalState && Viewable(w); }))
        << "state " << WmState(w) << ", map state " << MapState(w);
    EXPECT_FALSE(IsIconic(h));
    // Shown minimised from hidden, the window manager takes it as its icon at once.
    ShowWindow(h, SW_HIDE);
    ASSERT_TRUE(WaitFor([&] { return !Viewable(w) && WmState(w) != NormalState; }));
    ShowWindow(h, SW_SHOWMINNOACTIVE);
    ASSERT_TRUE(WaitFor([&] { return WmState(w) == IconicState; })) << "state " << WmState(w);
    EXPECT_FALSE(Viewable(w));
    ShowWindow(h, SW_RESTORE);
    ASSERT_TRUE(WaitFor([&] { return WmState(w) == NormalState && Viewable(w); }));
    DestroyWindow(h);
    openbox.Stop();
}

// A restore reaches the window manager behind the layer's earlier asks, and the layer reads the
// window manager's news of those asks after it: news of an icon the window manager made before
// it took the restore is no minimise of its own, and a restore it took while the window still
// showed (the minimise asked before it not yet carried out) changed nothing. Each order is made
// by holding the window manager from just before the restore until the layer has read all the
// news it had; the restored window then shows, in the layer too, and stays so.
TEST_F(X11Minimize, ARestoreComesWhateverOrderTheWindowManagersNewsComesIn) {
    if (RunCommand("command -v openbox").status != 0)
        GTEST_SKIP() << "openbox is missing (tools/install-deps installs it)";
    struct Order {
        const char* what;
        // The steps up to the restore; the window manager is held by the end of them.
        std::function<void(HWND, ::Window, Openbox&)> toTheRestore;
    };
    const Order orders[] = {
        {"shown minimised from hidden, the icon's news read after the restore",
         [this](HWND h, ::Window w, Openbox& openbox) {
             ShowWindow(h, SW_HIDE);
             ASSERT_TRUE(WaitFor([&] { return !Viewable(w) && WmState(w) != NormalState; }));
             ShowWindow(h, SW_SHOWMINNOACTIVE);
             // Looked at from outside only: the layer has not read the news of the icon yet.
             ASSERT_TRUE(WaitUntil(
                 [&] {
                     XSync(m_peer, False);
                     return WmState(w) == IconicState;
                 },
                 std::chrono::steady_clock::now() + std::chrono::seconds(30)));
             ASSERT_TRUE(openbox.Hold());
             ShowWindow(h, SW_RESTORE);
         }},
        {"minimised and restored before the window manager took the minimise",
         [this](HWND h, ::Window w, Openbox& openbox) {
             // With the keyboard already, the restored window asks the window manager for
             // nothing more than its map.
             ASSERT_TRUE(WaitFor([&] {
                 ::Window focus = 0;
                 int revert = 0;
                 XGetInputFocus(m_peer, &focus, &revert);
                 return focus == w && GetActiveWindow() == h;
             }));
             ASSERT_TRUE(openbox.Hold());
             ShowWindow(h, SW_MINIMIZE);
             ShowWindow(h, SW_RESTORE);
         }},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.what);
        Openbox openbox;
        HWND h = nullptr;
        ::Window w = 0;
        ASSERT_NO_FATAL_FAILURE(ShowUnderOpenbox(openbox, RECT{100, 120, 500, 420}, h, w));
        order.toTheRestore(h, w, openbox);
        if (HasFatalFailure())
            return;
        // The layer has read what the window manager told before it was held.
        ASSERT_TRUE(StandsStill([&] { return std::string(IsIconic(h) ? "minimised" : "restored"); }));
        EXPECT_FALSE(IsIconic(h)) << "the layer took old news for a minimise of the window manager's";
        ASSERT_TRUE(openbox.LetGo());
        EXPECT_EQ("1 shown restored", StateOnceCaughtUp(h, w, openbox))
            << "the WM_STATE, whether it shows and the layer's state";
        DestroyWindow(h);
        openbox.Stop();
    }
}

// A window manager that knows no icons shows a window shown minimised as a normal window: the
// layer takes that as its restore, as it takes the same window manager's normal state of a
// window it shows.
TEST_F(X11Minimize, AWindowShownMinimisedThatTheWindowManagerShowsNormallyIsRestored) {
    PlainManager manager;
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(ManagerRuns());
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 120, 500, 420});
    ::Window w = XOf(h);
    ASSERT_NE(0u, w);
    ASSERT_TRUE(WaitFor([&] {
        manager.Serve();
        return Viewable(w) && WmState(w) == NormalState;
    }));
    ShowWindow(h, SW_HIDE);
    ASSERT_TRUE(WaitFor([&] {
        manager.Serve();
        return !Viewable(w) && WmState(w) == 0;
    }));
    ShowWindow(h, SW_SHOWMINNOACTIVE);
    EXPECT_TRUE(WaitFor([&] {
        manager.Serve();
        return Viewable(w) && WmState(w) == NormalState && !IsIconic(h);
    })) << "state "
        << WmState(w) << ", map state " << MapState(w) << ", the layer's "
        << (IsIconic(h) ? "minimised" : "restored");
    RECT r{};
    GetWindowRect(h, &r);
    EXPECT_EQ("100,120,500,420", RectText(r)) << "the layer's place of the window";
    DestroyWindow(h);
    manager.Serve();
}

// A window the window manager minimises by itself (its own key or button, a task list, another
// program's request) is minimised in the layer too, and what the window manager tells of it
// meanwhile (the place and size of an icon, as some do) is not its size: the layer took such a
// size for the window's own, grew it to the window's least size and kept that as its normal
// place, so a program that saved its placement on the way out came back at that least size.
TEST_F(X11Minimize, AWindowTheWindowManagerMinimisesKeepsItsNormalPlace) {
    if (RunCommand("command -v openbox").status != 0)
        GTEST_SKIP() << "openbox is missing (tools/install-deps installs it)";
    Openbox openbox;
    HWND h = nullptr;
    ::Window w = 0;
    ASSERT_NO_FATAL_FAILURE(ShowUnderOpenbox(openbox, RECT{100, 120, 700, 520}, h, w));
    CommandResult r = RunServing("xdotool windowminimize --sync " + Hex(w));
    ASSERT_EQ(0, r.status) << r.out;
    ASSERT_TRUE(WaitFor([&] { return WmState(w) == IconicState; })) << "state " << WmState(w);
    // The icon's place as a window manager tells it (a synthetic ConfigureNotify, as ICCCM has
    // a window manager tell a change it made).
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.send_event = True;
    e.xconfigure.event = w;
    e.xconfigure.window = w;
    e.xconfigure.x = 0;
    e.xconfigure.y = 990;
    e.xconfigure.width = 48;
    e.xconfigure.height = 24;
    XSendEvent(m_peer, w, False, StructureNotifyMask, &e);
    XSync(m_peer, False);
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    // The layer read the event (its connection synced after the peer's) and its placement stands.
    ASSERT_TRUE(StandsStill([&] {
        GetWindowPlacement(h, &wp);
        return std::to_string(wp.showCmd) + " " + RectText(wp.rcNormalPosition);
    }));
    EXPECT_TRUE(IsIconic(h));
    EXPECT_EQ(SW_SHOWMINIMIZED, static_cast<int>(wp.showCmd));
    EXPECT_EQ("100,120,700,520", RectText(wp.rcNormalPosition)) << "the place it is restored to";
    ShowWindow(h, SW_RESTORE);
    RECT placed{};
    ASSERT_TRUE(WaitFor([&] {
        GetWindowRect(h, &placed);
        return WmState(w) == NormalState && Viewable(w) && !IsIconic(h);
    })) << "state "
        << WmState(w);
    EXPECT_EQ("100,120,700,520", RectText(placed));
    DestroyWindow(h);
    openbox.Stop();
}

} // namespace
} // namespace NER::gui::test
