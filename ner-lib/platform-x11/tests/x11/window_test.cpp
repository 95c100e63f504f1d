// Windows on the X server as other programs see them: shown at their place, the properties
// desktops read (xprop), popups left to no window manager, closing by WM_DELETE_WINDOW, moves
// from outside and the server's echoes of the layer's own, exposes, icons, shapes, the monitor
// with Xft.dpi or the screen's size, and calls from the wrong thread refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform-gui/backend/icon-pixels.h"
#include "platform-x11/tests/support/x11_test_util.h"

#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

namespace NER::gui::test {
namespace {

// Checks the layer's windows from both sides: a test acts through the Win32-style calls or
// m_backend and reads the outcome over m_peer, a second X client, or the other way round. What the
// layer asked for has to be at the server before a peer or xprop reads it, hence Sync before a
// single read and WaitFor around whatever arrives later. Changes made through m_peer are flushed
// with XSync and then awaited in the layer's own state. Messages are observed by entries in
// Handlers(), whose return value decides whether the layer's default handling still runs. Root
// window and icon source settings outlive a test's windows, so the fixture resets them.
class X11Window : public X11Test {
protected:
    // The root window keeps its properties after a test's windows are gone: an Xft.dpi left there
    // would spoil the 96 DPI the monitor test expects at its start. This runs before the base
    // class's TearDown because it still needs m_peer, which is null when no connection was made.
    // Deleting a property that was never set does nothing.
    void TearDown() override {
        NerGuiSetIconPixelSource(nullptr);
        if (m_peer != nullptr) {
            XDeleteProperty(m_peer, DefaultRootWindow(m_peer),
                            XInternAtom(m_peer, "RESOURCE_MANAGER", False));
            XSync(m_peer, False);
        }
        X11Test::TearDown();
    }
    // Gives an empty vector when the property is absent, has another type or is not made of 32-bit
    // items, so a caller can compare the result without a separate check. The length is counted in
    // 32-bit units, so up to 4 MiB are read in one request.
    std::vector<long> Longs(::Window w, const char* property, Atom type) {
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(m_peer, w, XInternAtom(m_peer, property, False), 0, 1 << 20, False, type,
                               &actual, &format, &count, &after, &data) == Success &&
            data != nullptr && format == 32) {
            // Xlib hands 32-bit items as longs, sign-extended.
            auto* items = reinterpret_cast<long*>(data);
            // On a 64-bit long the pixel 0xFF0000FF arrives as 0xFFFFFFFFFF0000FF. The mask brings
            // it back to 0xFF0000FF, so it equals the literals the icon test compares with.
            for (unsigned long i = 0; i < count; ++i)
                out.push_back(items[i] & 0xFFFFFFFFL);
        }
        // Outside the branch above, as Xlib may hand over a buffer for a property that was then
        // turned down for its format.
        if (data != nullptr)
            XFree(data);
        return out;
    }
    // Replaces the whole resource text instead of adding to it, so each call stands alone: a key
    // missing from the new text is gone. The length leaves out the terminating null.
    void SetResources(const std::string& text) {
        XChangeProperty(m_peer, DefaultRootWindow(m_peer), XInternAtom(m_peer, "RESOURCE_MANAGER", False),
                        XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        XSync(m_peer, False);
    }
};

TEST_F(X11Window, ShowsAtItsPlaceWithThePropertiesDesktopsRead) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 120, 500, 420}, u"Korvelan \u2014 t\u00e9st");
    ::Window w = XOf(h);
    ASSERT_NE(0u, w);
    ASSERT_TRUE(WaitFor([&]() { return Viewable(w); }));
    EXPECT_EQ("100,120,500,420", RectText(Geometry(w)));
    XWindowAttributes a{};
    XGetWindowAttributes(m_peer, w, &a);
    EXPECT_FALSE(a.override_redirect) << "a top-level is for window managers to manage";
    m_backend->Sync();
    // xprop reads once and is not retried. The UTF-8 locale makes it print the dash and the
    // accented letter as characters, which the expected lines contain.
    CommandResult p = RunCommand("LC_ALL=C.UTF-8 xprop -id " + Hex(w) +
                                 " WM_CLASS _NET_WM_NAME WM_NAME _MOTIF_WM_HINTS WM_PROTOCOLS _NET_WM_PID");
    ASSERT_EQ(0, p.status) << p.out;
    std::string prog = program_invocation_short_name;
    // WM_NAME is of type STRING, which is Latin-1: U+00E9 has a place there and stays, U+2014 has
    // none and becomes a question mark. The full title is in _NET_WM_NAME.
    const std::string expected[] = {
        "WM_CLASS(STRING) = \"" + prog + "\", \"KrX11Test\"",
        "_NET_WM_NAME(UTF8_STRING) = \"Korvelan \u2014 t\u00e9st\"",
        "WM_NAME(STRING) = \"Korvelan ? t\u00e9st\"",
        "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0",
        "WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW, _NET_WM_PING",
        "_NET_WM_PID(CARDINAL) = " + std::to_string(getpid()),
    };
    for (const std::string& line : expected)
        EXPECT_NE(std::string::npos, p.out.find(line)) << line << "\nin\n" << p.out;
    SetWindowTextW(h, u"renamed");
    m_backend->Sync();
    p = RunCommand("xprop -id " + Hex(w) + " _NET_WM_NAME");
    EXPECT_EQ("_NET_WM_NAME(UTF8_STRING) = \"renamed\"\n", p.out);
    DestroyWindow(h);
    m_backend->Sync();
    XWindowAttributes gone{};
    EXPECT_FALSE(XGetWindowAttributes(m_peer, w, &gone)) << "the X window went with the window";
}

TEST_F(X11Window, PopupsAreLeftToNoWindowManager) {
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    // Both are owned popups, and the caption is what tells them apart: without one the window
    // becomes override-redirect, with one it stays managed and names its owner.
    HWND menu = Make(WS_POPUP | WS_BORDER, RECT{150, 150, 250, 300}, u"", 0, top);
    HWND dialog = Make(WS_POPUP | WS_CAPTION | WS_SYSMENU, RECT{200, 200, 400, 300}, u"dialog", 0, top);
    ShowWindow(menu, SW_SHOWNA);
    ShowWindow(dialog, SW_SHOW);
    ASSERT_TRUE(WaitFor([&]() { return Viewable(XOf(menu)) && Viewable(XOf(dialog)); }));
    XWindowAttributes a{};
    XGetWindowAttributes(m_peer, XOf(menu), &a);
    EXPECT_TRUE(a.override_redirect);
    XGetWindowAttributes(m_peer, XOf(dialog), &a);
    EXPECT_FALSE(a.override_redirect);
    ::Window owner = 0;
    // X has no owned windows, so this hint is how a window manager learns whose dialog it is. The
    // call returns zero when the hint is not set.
    ASSERT_TRUE(XGetTransientForHint(m_peer, XOf(dialog), &owner));
    EXPECT_EQ(XOf(top), owner);
    Atom popupMenu = XInternAtom(m_peer, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    Atom dialogType = XInternAtom(m_peer, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    EXPECT_EQ(std::vector<long>{static_cast<long>(popupMenu)},
              Longs(XOf(menu), "_NET_WM_WINDOW_TYPE", XA_ATOM));
    EXPECT_EQ(std::vector<long>{static_cast<long>(dialogType)},
              Longs(XOf(dialog), "_NET_WM_WINDOW_TYPE", XA_ATOM));
    // The menu and the dialog need no call of their own: owned windows are destroyed with their
    // owner.
    DestroyWindow(top);
}

TEST_F(X11Window, OwnedWindowsStayAboveTheirOwnerWithoutAWindowManager) {
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    HWND dialog =
        Make(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, RECT{200, 200, 400, 300}, u"dialog", 0, top);
    // Created last and overlapping the others, so bringing the owner forward has to change the
    // stacking.
    HWND other = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{150, 150, 550, 450}, u"other");
    ASSERT_TRUE(
        WaitFor([&]() { return Viewable(XOf(top)) && Viewable(XOf(dialog)) && Viewable(XOf(other)); }));
    // The server's stacking order, bottom first.
    auto place = [&](::Window w) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // Stays -1 for a window that is not a child of the root, which then compares as below all
        // that are.
        int at = -1;
        // The children come bottom first, so a higher index is nearer the viewer. This works on
        // the windows themselves because no window manager has put them into frames.
        if (XQueryTree(m_peer, DefaultRootWindow(m_peer), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i)
                if (children[i] == w)
                    at = static_cast<int>(i);
            XFree(children);
        }
        return at;
    };
    SetForegroundWindow(top);
    EXPECT_TRUE(WaitFor([&]() { return place(XOf(top)) > place(XOf(other)); }));
    EXPECT_TRUE(WaitFor([&]() { return place(XOf(dialog)) > place(XOf(top)); }))
        << "the owner came to the front, its dialog before it";
    // An owner given after creation is the window manager's to read as well.
    SetWindowLongPtrW(other, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(top));
    m_backend->Sync();
    ::Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(m_peer, XOf(other), &owner));
    EXPECT_EQ(XOf(top), owner);
    // The window was made as a plain overlapped one, so its type has to follow from the owner it
    // was given later.
    Atom dialogType = XInternAtom(m_peer, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    EXPECT_EQ(std::vector<long>{static_cast<long>(dialogType)},
              Longs(XOf(other), "_NET_WM_WINDOW_TYPE", XA_ATOM));
    DestroyWindow(other);
    DestroyWindow(top);
}

TEST_F(X11Window, WmDeleteWindowClosesAndMovesFromOutsideReachTheLayer) {
    bool refuse = true;
    int closes = 0;
    // Returning true ends the message here and the window lives. Returning false lets the default
    // handling go on, which destroys it. The same handler so serves both requests, with refuse
    // switched in between.
    Handlers()[WM_CLOSE] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        ++closes;
        r = 0;
        return refuse;
    };
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ::Window w = XOf(h);
    ASSERT_TRUE(WaitFor([&]() { return Viewable(w); }));
    auto askToClose = [&]() {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(m_peer, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_peer, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        XSendEvent(m_peer, w, False, NoEventMask, &e);
        XSync(m_peer, False);
    };
    askToClose();
    ASSERT_TRUE(WaitFor([&]() { return closes == 1; }));
    EXPECT_TRUE(IsWindow(h)) << "the window said no";

    // Another program (a window manager would) moves and sizes the window.
    m_log.Name(h, "w");
    m_log.Start();
    XMoveResizeWindow(m_peer, w, 300, 200, 420, 310);
    XSync(m_peer, False);
    RECT r{};
    // Left and bottom together show that both the move and the new size have arrived: 200 + 310 =
    // 510.
    ASSERT_TRUE(WaitFor([&]() { return GetWindowRect(h, &r) && r.left == 300 && r.bottom == 510; }));
    EXPECT_EQ("300,200,720,510", RectText(r));
    EXPECT_EQ(1u, m_log.Count(h, WM_WINDOWPOSCHANGED));
    // The layer's own move: the server's echo brings no second change.
    MoveWindow(h, 120, 130, 400, 300, TRUE);
    m_backend->Sync();
    Pump();
    // One change from the other program and one from MoveWindow. Sync and Pump come first so that
    // an echo taken for a new move would already be counted here.
    EXPECT_EQ(2u, m_log.Count(h, WM_WINDOWPOSCHANGED));
    EXPECT_EQ("120,130,520,430", RectText(Geometry(w)));
    m_log.Stop();

    refuse = false;
    askToClose();
    ASSERT_TRUE(WaitFor([&]() { return !IsWindow(h); }));
}

// The layer sizes a window twice, then another program sizes it back and forth between those
// two sizes: each of its sizes is a change of the other program's, though the layer asked for the
// same size before, and the window's rectangle and its WM_SIZE follow it every time.
TEST_F(X11Window, SizesAnotherProgramGivesReachTheLayerThoughTheLayerAskedForThemBefore) {
    const SIZE a{420, 260}, b{560, 330};
    for (bool servedBetween : {false, true}) {
        SCOPED_TRACE(servedBetween ? "the layer's sizes answered one by one"
                                   : "the layer's sizes asked at once");
        HWND h = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 300});
        ::Window w = XOf(h);
        ASSERT_TRUE(WaitFor([&]() { return Viewable(w); }));
        SIZE sized{};
        Handlers()[WM_SIZE] = [&](HWND hwnd, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            if (hwnd == h)
                sized = SIZE{LOWORD(lp), HIWORD(lp)};
            r = 0;
            return true;
        };
        // In the first round both sizes are requested before any answer is served. In the second
        // the answer to the first is served before the next request goes out.
        SetWindowPos(h, nullptr, 0, 0, a.cx, a.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (servedBetween) {
            m_backend->Sync();
            Pump();
        }
        SetWindowPos(h, nullptr, 0, 0, b.cx, b.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The server must stand at the second size before the other program starts, so that its
        // first resize, to the first size, is a real change. A resize to the size a window already
        // has brings no event.
        ASSERT_TRUE(WaitFor([&]() {
            RECT g = Geometry(w);
            return g.right - g.left == b.cx && g.bottom - g.top == b.cy;
        }));
        for (SIZE other : {a, b, a, b}) {
            XResizeWindow(m_peer, w, static_cast<unsigned>(other.cx), static_cast<unsigned>(other.cy));
            XSync(m_peer, False);
            RECT r{};
            // WM_SIZE carries the client area, which equals the window's size here because the
            // popup has no frame. Both must agree, as a rectangle could be updated without the
            // message being sent.
            auto follows = [&]() {
                return GetWindowRect(h, &r) && r.right - r.left == other.cx && r.bottom - r.top == other.cy &&
                       sized.cx == other.cx && sized.cy == other.cy;
            };
            ASSERT_TRUE(WaitFor(follows, 5000)) << "to " << other.cx << "x" << other.cy << ": the layer has "
                                                << RectText(r) << ", WM_SIZE " << sized.cx << "x" << sized.cy;
            EXPECT_EQ(RectText(r), RectText(Geometry(w)));
        }
        DestroyWindow(h);
    }
}

// A window raised and then moved at once (a mini window shown and put at its corner): the
// server answers the raise with the place the window had then, which is no move of anyone's
// and must not take the window back there.
TEST_F(X11Window, ARaiseBeforeAMoveLeavesTheWindowWhereItWasMoved) {
    HWND h = Make(WS_POPUP | WS_VISIBLE, RECT{0, 0, 271, 154});
    HWND other = Make(WS_POPUP | WS_VISIBLE, RECT{400, 400, 600, 600}, u"other");
    ::Window w = XOf(h);
    ASSERT_TRUE(WaitFor([&]() { return Viewable(w) && Viewable(XOf(other)); }));
    for (int round = 0; round < 3; ++round) {
        // Raised above the other window, so the server's stacking changes and it answers.
        ::BringWindowToTop(other);
        m_backend->Sync();
        Pump();
        ::BringWindowToTop(h);
        // The corner moves one pixel left each round, so no round asks for the place the window
        // already has. In the first, 1009 + 271 = 1280 and 963 + 61 = 1024, the screen's bottom
        // right corner.
        SetWindowPos(h, nullptr, 1009 - round, 963, 271, 61, SWP_NOZORDER | SWP_NOACTIVATE);
        m_backend->Sync();
        Pump();
        // A second time, because the first Pump may itself send requests: a move back to the old
        // place would only be answered now.
        m_backend->Sync();
        Pump();
        RECT r{};
        GetWindowRect(h, &r);
        EXPECT_EQ(std::to_string(1009 - round) + ",963," + std::to_string(1280 - round) + ",1024",
                  RectText(r));
        EXPECT_EQ(RectText(r), RectText(Geometry(w)));
    }
    DestroyWindow(other);
    DestroyWindow(h);
}

TEST_F(X11Window, ExposedPartsArePaintedAgain) {
    HWND h = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 200});
    ::Window w = XOf(h);
    ASSERT_TRUE(WaitFor([&]() { return Viewable(w); }));
    std::vector<RECT> painted;
    // BeginPaint validates the area. Without it WM_PAINT would keep coming.
    Handlers()[WM_PAINT] = [&](HWND hwnd, UINT, WPARAM, LPARAM, LRESULT& r) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        painted.push_back(ps.rcPaint);
        EndPaint(hwnd, &ps);
        r = 0;
        return true;
    };
    // The condition is never true, so this serves events for the whole time, and what is recorded
    // after the clear comes from the request below.
    WaitFor([]() { return false; }, 200); // the first paint and the map's expose, if any
    painted.clear();
    // Takes x, y, width and height and, with the last argument True, makes the server send an
    // expose: 20 + 40 = 60 and 30 + 50 = 80 give the painted rectangle.
    XClearArea(m_peer, w, 20, 30, 40, 50, True);
    XSync(m_peer, False);
    ASSERT_TRUE(WaitFor([&]() { return !painted.empty(); }));
    EXPECT_EQ("20,30,60,80", RectText(painted[0]));
    DestroyWindow(h);
}

// Answers for one made-up handle only and refuses others. The larger image comes first on purpose,
// while the property is expected with the smaller one first.
bool IconSource(HICON icon, std::vector<NerIconImage>& images) {
    if (icon != reinterpret_cast<HICON>(static_cast<uintptr_t>(0x7701)))
        return false;
    images = {NerIconImage{2, 2, {0xFFFF0000, 0x80000000, 0xFF00FF00, 0x00000000}},
              NerIconImage{1, 1, {0xFF0000FF}}};
    return true;
}

TEST_F(X11Window, IconsAndShapes) {
    NerGuiSetIconPixelSource(&IconSource);
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ::Window w = XOf(h);
    SendMessageW(h, WM_SETICON, ICON_BIG, static_cast<LPARAM>(0x7701));
    m_backend->Sync();
    // Each image is its width, its height and then its pixels row by row, with alpha in the top
    // byte: three items for the 1x1 image and six for the 2x2 one.
    std::vector<long> expected{1, 1, 0xFF0000FF, 2, 2, 0xFFFF0000, 0x80000000, 0xFF00FF00, 0};
    EXPECT_EQ(expected, Longs(w, "_NET_WM_ICON", XA_CARDINAL));
    SendMessageW(h, WM_SETICON, ICON_BIG, 0);
    m_backend->Sync();
    EXPECT_TRUE(Longs(w, "_NET_WM_ICON", XA_CARDINAL).empty());

    auto shape = [&]() {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(m_peer, w, ShapeBounding, &count, &ordering);
        std::string out;
        for (int i = 0; i < count; ++i)
            out += std::to_string(rects[i].x) + "," + std::to_string(rects[i].y) + " " +
                   std::to_string(rects[i].width) + "x" + std::to_string(rects[i].height) + ";";
        if (rects != nullptr)
            XFree(rects);
        return out;
    };
    // The rectangles are given by their edges and read back by width and height: 10 to 390 is 380,
    // 20 to 300 is 280. They do not overlap, so the server returns the same two.
    m_backend->SetSurfaceShape(SurfaceOf(h), {RECT{0, 0, 400, 20}, RECT{10, 20, 390, 300}});
    m_backend->Sync();
    EXPECT_EQ("0,0 400x20;10,20 380x280;", shape());
    m_backend->SetSurfaceShape(SurfaceOf(h), {});
    m_backend->Sync();
    EXPECT_EQ("0,0 400x300;", shape()) << "no shape: all of the window";
    DestroyWindow(h);
}

TEST_F(X11Window, OneMonitorWhoseDpiIsXftDpiElseTheScreensSize) {
    EXPECT_EQ(1280, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(1024, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(1, GetSystemMetrics(SM_CMONITORS));
    EXPECT_EQ(96u, GetDpiForSystem()) << "no Xft.dpi: the screen's size, 96 DPI under Xvfb -dpi 96";
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    // The screen told a size of 192 DPI (169 millimetres for 1280 pixels), then of 150 DPI,
    // which displays scale as 144.
    auto setMillimetres = [&](int width, int height) {
        // The pixel size stays the same and only the millimetres change, so the DPI alone moves.
        XRRSetScreenSize(m_peer, DefaultRootWindow(m_peer), 1280, 1024, width, height);
        XSync(m_peer, False);
    };
    // 1280 pixels × 25.4 / 169 mm gives 192.4. Likewise 217 mm gives 149.8 and 339 mm gives 95.9.
    setMillimetres(169, 135);
    EXPECT_TRUE(WaitFor([&]() { return GetDpiForSystem() == 192; })) << GetDpiForSystem();
    EXPECT_EQ(46, GetSystemMetrics(SM_CYCAPTION)) << "the system's metrics are the primary monitor's";
    setMillimetres(217, 173);
    EXPECT_TRUE(WaitFor([&]() { return GetDpiForSystem() == 144; })) << GetDpiForSystem();
    // Back to 96, the value the rows below fall back to when Xft.dpi cannot be used.
    setMillimetres(339, 271);
    EXPECT_TRUE(WaitFor([&]() { return GetDpiForSystem() == 96; })) << GetDpiForSystem();
    std::vector<UINT> dpis;
    Handlers()[WM_DPICHANGED] = [&](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        dpis.push_back(LOWORD(wp));
        r = 0;
        return true;
    };
    // Covers a key that is not on the first line, a fraction that is dropped, text that is no
    // number, a number too large to accept, and a last line without a newline.
    struct Row {
        const char* resources;
        UINT dpi;
    } rows[] = {
        {"Xft.antialias:\t1\nXft.dpi:\t144\n", 144},
        {"Xft.dpi: 120.4\n", 120},
        {"Xft.dpi:\tlots\n", 96},
        {"Xft.dpi:\t5000\n", 96},
        {"Xft.dpi:\t192", 192},
    };
    for (const Row& r : rows) {
        SetResources(r.resources);
        EXPECT_TRUE(WaitFor([&]() { return GetDpiForSystem() == r.dpi; })) << r.resources;
    }
    ASSERT_FALSE(dpis.empty());
    EXPECT_EQ(192u, dpis.back()) << "the window heard of the change";
    DestroyWindow(h);
}

TEST_F(X11Window, CallsFromAnotherThreadAreRefused) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400}, u"mine");
    NerSurfaceId id = SurfaceOf(h);
    // The count is compared as a difference, so calls refused earlier do not matter.
    int before = m_backend->GetRefusedCalls();
    std::thread other([&]() {
        m_backend->SetSurfaceTitle(id, u"theirs");
        m_backend->MoveSurface(id, RECT{0, 0, 10, 10});
        std::vector<NerMonitorDesc> monitors;
        m_backend->GetMonitors(monitors); // answered from what the backend holds
        EXPECT_EQ(1u, monitors.size());
    });
    // The UI thread serves nothing while it waits here, so the calls above must return without its
    // help.
    other.join();
    // Two, not three: the title and the move are refused, the monitor query is not.
    EXPECT_EQ(before + 2, m_backend->GetRefusedCalls());
    m_backend->Sync();
    CommandResult p = RunCommand("xprop -id " + Hex(XOf(h)) + " _NET_WM_NAME");
    EXPECT_EQ("_NET_WM_NAME(UTF8_STRING) = \"mine\"\n", p.out);
    // A window of another thread reaches the backend through the UI thread.
    std::thread maker([&]() {
        RegisterClass(u"KrX11Other");
        HWND o = CreateWindowExW(0, u"KrX11Other", u"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 100, 300,
                                 200, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(nullptr, o);
        DestroyWindow(o);
    });
    // Serves the UI thread while the maker runs, as its window calls need that thread to carry
    // them out. Joining straight away could leave each waiting for the other.
    WaitFor([&]() { return false; }, 100);
    maker.join();
    Pump();
    EXPECT_EQ(before + 2, m_backend->GetRefusedCalls());
    DestroyWindow(h);
}

} // namespace
} // namespace NER::gui::test
