// The layer's frame on the X server, without a window manager and with one: dragging the caption
// moves the window, dragging a corner sizes it, the close button closes it, the cursor over the
// borders is the sizing one, an animated cursor shows its pictures in turn, and a window manager that offers
// _NET_WM_MOVERESIZE and _NET_ACTIVE_WINDOW is asked for moves and activation; a window manager
// is told the window's least and greatest size from the show on, and openbox keeps to them.
#include <gtest/gtest.h>

#include <cstring>

#include "platform-gui/tests/support/image_files.h"
#include "platform-gui/user/frame.h"
#include "platform-gui/user/user-state.h"
#include "platform-x11/tests/support/x11_test_util.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace NER::gui::test {
namespace {

class X11Frame : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        for (UINT m : {WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE}) {
            Handlers()[m] = [this](HWND, UINT msg, WPARAM, LPARAM, LRESULT& r) {
                (msg == WM_ENTERSIZEMOVE ? m_enters : m_exits)++;
                r = 0;
                return true;
            };
        }
    }
    void TearDown() override {
        if (m_manager != 0) {
            ::Window root = DefaultRootWindow(m_peer);
            XDeleteProperty(m_peer, root, XInternAtom(m_peer, "_NET_SUPPORTING_WM_CHECK", False));
            XDeleteProperty(m_peer, root, XInternAtom(m_peer, "_NET_SUPPORTED", False));
            XSelectInput(m_peer, root, NoEventMask);
            XDestroyWindow(m_peer, m_manager);
            XSync(m_peer, False);
        }
        X11Test::TearDown();
    }
    HWND Frame() {
        // The client area painted grey (the frame's painting is the drawing code's), so that a
        // screenshot shows where the window is.
        Handlers()[WM_PAINT] = [this](HWND hwnd, UINT, WPARAM, LPARAM, LRESULT& r) {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            NerSurfacePixels px;
            RECT wr, cr;
            GetWindowRect(hwnd, &wr);
            GetClientRect(hwnd, &cr);
            POINT o{0, 0};
            ClientToScreen(hwnd, &o);
            if (NerGuiGetSurfacePixels(SurfaceOf(hwnd), px))
                for (int y = o.y - wr.top; y < o.y - wr.top + cr.bottom && y < px.height; ++y)
                    for (int x = o.x - wr.left; x < o.x - wr.left + cr.right && x < px.width; ++x)
                        std::memset(px.data + static_cast<size_t>(y) * px.stride + x * 4, 0xC0, 4);
            EndPaint(hwnd, &ps);
            r = 0;
            return true;
        };
        HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
        EXPECT_TRUE(WaitFor([&]() { return Viewable(XOf(h)); }));
        return h;
    }
    // A window manager of the test's own: it says which features it offers and hears what
    // programs ask of it, but moves nothing.
    void PretendWindowManager() {
        ::Window root = DefaultRootWindow(m_peer);
        m_manager = XCreateSimpleWindow(m_peer, root, -10, -10, 1, 1, 0, 0, 0);
        Atom check = XInternAtom(m_peer, "_NET_SUPPORTING_WM_CHECK", False);
        long self = static_cast<long>(m_manager);
        XChangeProperty(m_peer, m_manager, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&self), 1);
        XChangeProperty(m_peer, root, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&self), 1);
        long supported[] = {static_cast<long>(XInternAtom(m_peer, "_NET_WM_MOVERESIZE", False)),
                            static_cast<long>(XInternAtom(m_peer, "_NET_ACTIVE_WINDOW", False))};
        XChangeProperty(m_peer, root, XInternAtom(m_peer, "_NET_SUPPORTED", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(supported), 2);
        XSelectInput(m_peer, root, SubstructureNotifyMask);
        XSync(m_peer, False);
    }
    // The client messages the pretended window manager got of a type.
    void TakeRequests(const char* type, std::vector<XClientMessageEvent>& out) {
        Atom a = XInternAtom(m_peer, type, False);
        while (XPending(m_peer) > 0) {
            XEvent e;
            XNextEvent(m_peer, &e);
            if (e.type == ClientMessage && e.xclient.message_type == a)
                out.push_back(e.xclient);
        }
    }
    int m_enters = 0, m_exits = 0;
    ::Window m_manager = 0;
};

TEST_F(X11Frame, DraggingTheCaptionMovesTheWindowAndACornerSizesIt) {
    HWND h = Frame();
    ::Window w = XOf(h);
    RECT now{};
    // Each motion once the move loop runs, the release once the window has followed them.
    ASSERT_EQ("", RunSteps({{"the press", [] { return true; }, "xdotool mousemove 300 115 mousedown 1"},
                            {"the move's loop", [&] { return m_enters == 1; },
                             "xdotool mousemove 330 130 mousemove 360 150 mousemove 400 165"},
                            {"the window at the pointer",
                             [&] { return GetWindowRect(h, &now) && now.left == 200 && now.top == 150; },
                             "xdotool mouseup 1"}}));
    ASSERT_TRUE(WaitFor([&]() { return m_exits == 1 && GetWindowRect(h, &now) && now.left == 200; }));
    EXPECT_EQ("200,150,600,450", RectText(now));
    m_backend->Sync();
    EXPECT_EQ("200,150,600,450", RectText(Geometry(w))) << "the X window went along";
    if (const char* dir = std::getenv("KR_TEST_SHOTS"))
        RunCommand("import -window root " + std::string(dir) + "/caption-dragged.png");
    EXPECT_EQ(1, m_enters);

    // The bottom-right corner, 60 by 40 further.
    ASSERT_EQ("", RunSteps({{"the press", [] { return true; }, "xdotool mousemove 598 448 mousedown 1"},
                            {"the size's loop", [&] { return m_enters == 2; },
                             "xdotool mousemove 620 470 mousemove 658 488"},
                            {"the corner at the pointer",
                             [&] { return GetWindowRect(h, &now) && now.right == 660 && now.bottom == 490; },
                             "xdotool mouseup 1"}}));
    ASSERT_TRUE(WaitFor([&]() { return m_exits == 2; }));
    GetWindowRect(h, &now);
    EXPECT_EQ("200,150,660,490", RectText(now));
    m_backend->Sync();
    EXPECT_EQ("200,150,660,490", RectText(Geometry(w)));
    DestroyWindow(h);
}

TEST_F(X11Frame, TheCloseButtonClosesAndTheBordersShowSizingCursors) {
    HWND h = Frame();
    NerSurfaceId id = SurfaceOf(h);
    // What shows on the screen: the cursor image the server has where the pointer is.
    auto cursorAt = [&](int x, int y, NerCursorShape shape) {
        RunServing("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
        EXPECT_TRUE(WaitFor([&]() { return m_backend->GetSurfaceCursor(id) == shape; })) << x << "," << y;
        m_backend->Sync();
        XFixesCursorImage* c = XFixesGetCursorImage(m_peer);
        std::string image;
        if (c != nullptr) {
            for (int i = 0; i < c->width * c->height; ++i)
                image += std::to_string(c->pixels[i] & 0xFFFFFFFF) + ",";
            XFree(c);
        }
        return image;
    };
    std::string client = cursorAt(300, 250, NerCursorShape::Arrow);
    std::string right = cursorAt(499, 250, NerCursorShape::SizeWE);
    std::string left = cursorAt(100, 250, NerCursorShape::SizeWE);
    std::string top = cursorAt(300, 100, NerCursorShape::SizeNS);
    std::string corner = cursorAt(499, 399, NerCursorShape::SizeNWSE);
    EXPECT_NE(client, right);
    EXPECT_EQ(right, left);
    EXPECT_NE(right, top);
    EXPECT_NE(top, corner);

    NerFrameLayout l = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW, 0, false, 96, 400, 300);
    int x = 100 + l.close.left + 10, y = 100 + l.close.top + 8;
    ASSERT_EQ(
        0,
        RunServing("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").status);
    ASSERT_TRUE(WaitFor([&]() { return !IsWindow(h); }));
}

TEST_F(X11Frame, TheLayersDragCursorShowsItsOwnPicture) {
    HWND h = Frame();
    NerSurfaceId id = SurfaceOf(h);
    HCURSOR copy = NerGetDragCursor(DROPEFFECT_COPY);
    Handlers()[WM_SETCURSOR] = [&](HWND hwnd, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        if (hwnd != h || LOWORD(lp) != HTCLIENT)
            return false;
        SetCursor(copy);
        r = TRUE;
        return true;
    };
    NerCursorImage want;
    ASSERT_TRUE(NerGuiCursorImage(copy, want));
    RunServing("xdotool mousemove 300 250");
    ASSERT_TRUE(WaitFor([&]() { return m_backend->GetSurfaceCursorImage(id) == want.key; }));
    m_backend->Sync();
    XFixesCursorImage* c = XFixesGetCursorImage(m_peer);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(want.width, c->width);
    EXPECT_EQ(want.height, c->height);
    EXPECT_EQ(want.hotspot.x, c->xhot);
    EXPECT_EQ(want.hotspot.y, c->yhot);
    size_t same = 0;
    for (int i = 0; i < c->width * c->height && static_cast<size_t>(i) < want.argb.size(); ++i)
        same += (c->pixels[i] & 0xFFFFFFFF) == want.argb[static_cast<size_t>(i)];
    EXPECT_EQ(want.argb.size(), same) << "the server shows the layer's picture, pixel for pixel";
    XFree(c);

    // A stock cursor again takes the theme's shape.
    copy = LoadCursorW(nullptr, IDC_ARROW);
    RunServing("xdotool mousemove 310 260");
    EXPECT_TRUE(WaitFor([&]() { return m_backend->GetSurfaceCursorImage(id) == 0; }));
    DestroyWindow(h);
}

TEST_F(X11Frame, AnAnimatedCursorShowsItsPicturesInTurnOnTheScreen) {
    const std::string path = WriteTemp(
        "turn.ani",
        AniFile({{IconFile({{32, 32, 0xFF0000}}, 2), IconFile({{32, 32, 0x0000FF}}, 2)}, {}, {}, 6}));
    HCURSOR turn = LoadCursorFromFileW(Wide(path).c_str());
    std::remove(path.c_str());
    ASSERT_NE(nullptr, turn);
    HWND h = Frame();
    NerSurfaceId id = SurfaceOf(h);
    Handlers()[WM_SETCURSOR] = [&](HWND hwnd, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        if (hwnd != h || LOWORD(lp) != HTCLIENT)
            return false;
        SetCursor(turn);
        r = TRUE;
        return true;
    };
    NerCursorImage want;
    ASSERT_TRUE(NerGuiCursorImage(turn, want));
    RunServing("xdotool mousemove 300 250");
    ASSERT_TRUE(WaitFor([&]() { return m_backend->GetSurfaceCursorImage(id) == want.key; }));
    // The server itself moves from picture to picture: both colours come up at the hot spot's
    // neighbour while the test only watches.
    bool red = false, blue = false;
    EXPECT_TRUE(WaitFor([&]() {
        m_backend->Sync();
        if (XFixesCursorImage* c = XFixesGetCursorImage(m_peer)) {
            if (c->width == 32 && c->height == 32) {
                const uint32_t px = static_cast<uint32_t>(c->pixels[16 * 32 + 16]);
                red = red || px == 0xFFFF0000u;
                blue = blue || px == 0xFF0000FFu;
            }
            XFree(c);
        }
        return red && blue;
    })) << "red "
        << red << ", blue " << blue;
    DestroyWindow(h);
    DestroyCursor(turn);
}

TEST_F(X11Frame, AWindowManagerIsAskedToMoveAndToActivate) {
    PretendWindowManager();
    HWND h = Frame();
    ::Window w = XOf(h);
    std::vector<XClientMessageEvent> activations, moves;
    ASSERT_TRUE(WaitFor([&]() {
        TakeRequests("_NET_ACTIVE_WINDOW", activations);
        return !activations.empty();
    }));
    EXPECT_EQ(w, activations[0].window);
    EXPECT_EQ(1, activations[0].data.l[0]) << "asked by a program";

    // The layer hands the move over only while the button is down: the release waits for the
    // window manager's request.
    ASSERT_EQ("", RunSteps({{"the press", [] { return true; }, "xdotool mousemove 300 115 mousedown 1"},
                            {"the request to move",
                             [&] {
                                 TakeRequests("_NET_WM_MOVERESIZE", moves);
                                 return !moves.empty();
                             },
                             "xdotool mousemove 350 160 mouseup 1"}}));
    ASSERT_TRUE(WaitFor([&]() { return m_exits == 1; }));
    EXPECT_EQ(w, moves[0].window);
    EXPECT_EQ(300, moves[0].data.l[0]);
    EXPECT_EQ(115, moves[0].data.l[1]);
    EXPECT_EQ(8, moves[0].data.l[2]) << "a move";
    EXPECT_EQ(1, moves[0].data.l[3]) << "the left button";
    RECT now{};
    GetWindowRect(h, &now);
    EXPECT_EQ("100,100,500,400", RectText(now)) << "the window manager moved nothing, the layer neither";

    ASSERT_EQ("", RunSteps({{"the press", [] { return true; }, "xdotool mousemove 498 398 mousedown 1"},
                            {"the request to size",
                             [&] {
                                 TakeRequests("_NET_WM_MOVERESIZE", moves);
                                 return moves.size() >= 2;
                             },
                             "xdotool mouseup 1"}}));
    ASSERT_TRUE(WaitFor([&]() { return m_exits == 2; }));
    EXPECT_EQ(4, moves[1].data.l[2]) << "the bottom-right corner";
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(m_peer, w, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(136, hints.min_width) << "the window manager is told the window's least size";
    EXPECT_EQ(39, hints.min_height);
    DestroyWindow(h);
}

// The window manager reads a window's least and greatest size off WM_NORMAL_HINTS whenever it
// sizes it, its own border drag or another program's request, not only when the layer hands it a
// drag: they are there once the window shows, and follow a changed answer of the window's.
class X11SizeLimits : public X11Frame {
protected:
    void SetUp() override {
        X11Frame::SetUp();
        Handlers()[WM_GETMINMAXINFO] = [this](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
            mmi->ptMinTrackSize = POINT{m_least.cx, m_least.cy};
            mmi->ptMaxTrackSize = POINT{m_most.cx, m_most.cy};
            r = 0;
            return true;
        };
    }
    // The least and greatest size WM_NORMAL_HINTS gives, "none" without them.
    std::string Limits(::Window w) {
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(m_peer, w, &hints, &supplied) || !(hints.flags & PMinSize) ||
            !(hints.flags & PMaxSize))
            return "none";
        return std::to_string(hints.min_width) + "x" + std::to_string(hints.min_height) + " to " +
               std::to_string(hints.max_width) + "x" + std::to_string(hints.max_height);
    }
    SIZE m_least{300, 200};
    SIZE m_most{900, 700};
};

TEST_F(X11SizeLimits, TheWindowManagerHearsTheLeastSizeFromTheShowOnAndEachChangeOfIt) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 600, 500});
    ::Window w = XOf(h);
    ASSERT_TRUE(WaitFor([&]() { return Viewable(w); }));
    EXPECT_EQ("300x200 to 900x700", Limits(w)) << "as the window shows";

    // A move with the same answer leaves the property as it is: the property's change would come
    // before the move's.
    XSelectInput(m_peer, w, PropertyChangeMask | StructureNotifyMask);
    XSync(m_peer, False);
    SetWindowPos(h, nullptr, 140, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Atom normalHints = XInternAtom(m_peer, "WM_NORMAL_HINTS", False);
    int hintChanges = 0;
    bool moved = false;
    ASSERT_TRUE(WaitFor([&]() {
        while (!moved && XPending(m_peer) > 0) {
            XEvent e;
            XNextEvent(m_peer, &e);
            if (e.type == PropertyNotify && e.xproperty.atom == normalHints)
                ++hintChanges;
            moved = moved || (e.type == ConfigureNotify && e.xconfigure.x == 140 && e.xconfigure.y == 120);
        }
        return moved;
    }));
    EXPECT_EQ(0, hintChanges) << "the limits were set again, unchanged";
    XSelectInput(m_peer, w, NoEventMask);
    XSync(m_peer, False);

    // The window's answer changes; its next change of place tells the new one.
    m_least = SIZE{340, 230};
    SetWindowPos(h, nullptr, 150, 130, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(WaitFor([&]() { return Limits(w) == "340x230 to 900x700"; })) << Limits(w);

    // A least size past the work area (a dialog laid out for a larger screen or DPI) is told as
    // the work area: the window manager would keep the window past the screen's edge.
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi));
    const int workW = mi.rcWork.right - mi.rcWork.left, workH = mi.rcWork.bottom - mi.rcWork.top;
    m_least = SIZE{workW + 300, workH + 200};
    m_most = SIZE{workW + 400, workH + 400};
    SetWindowPos(h, nullptr, 160, 140, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const std::string want = std::to_string(workW) + "x" + std::to_string(workH) + " to " +
                             std::to_string(workW + 400) + "x" + std::to_string(workH + 400);
    EXPECT_TRUE(WaitFor([&]() { return Limits(w) == want; })) << Limits(w) << " where " << want << " was due";
    DestroyWindow(h);
}

// openbox sizes the window as another program asks (xdotool windowsize), below the window's
// least size: the window never goes below it, where it went before the layer put it back.
TEST_F(X11SizeLimits, AnotherProgramsSizeThroughTheWindowManagerStopsAtTheLeastSize) {
    Openbox openbox;
    ASSERT_TRUE(openbox.Start(m_peer, std::chrono::steady_clock::now() + std::chrono::seconds(20)))
        << "openbox did not take the screen (tools/install-deps installs it)";
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 600, 500});
    ::Window w = XOf(h);
    ASSERT_TRUE(WaitFor([&]() { return Viewable(w) && ParentOf(m_peer, w) != DefaultRootWindow(m_peer); }))
        << "openbox framed the window";
    XSelectInput(m_peer, w, StructureNotifyMask);
    XSync(m_peer, False);
    CommandResult size = RunServing("xdotool windowsize " + Hex(w) + " 120 90");
    EXPECT_EQ(0, size.status) << size.out;
    RECT r{};
    std::vector<std::string> below;
    auto least = [&](const RECT& g) { return g.right - g.left == 300 && g.bottom - g.top == 200; };
    EXPECT_TRUE(WaitFor([&]() {
        while (XPending(m_peer) > 0) {
            XEvent e;
            XNextEvent(m_peer, &e);
            if (e.type == ConfigureNotify && e.xconfigure.window == w &&
                (e.xconfigure.width < 300 || e.xconfigure.height < 200))
                below.push_back(std::to_string(e.xconfigure.width) + "x" +
                                std::to_string(e.xconfigure.height));
        }
        return GetWindowRect(h, &r) && least(r) && least(Geometry(w));
    })) << "the layer has "
        << RectText(r) << ", the screen " << RectText(Geometry(w));
    EXPECT_TRUE(below.empty()) << "the window was made " << ::testing::PrintToString(below);
    XSelectInput(m_peer, w, NoEventMask);
    XSync(m_peer, False);
    DestroyWindow(h);
}

} // namespace
} // namespace NER::gui::test
