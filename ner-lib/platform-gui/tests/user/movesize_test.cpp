// The frame's left button: moving by the caption, sizing by the borders and corners within the
// tracking limits, Esc and the keyboard, the caption buttons and double clicks, and a window
// manager taking the move.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/user/frame.h"

namespace NER::gui::test {
namespace {

// Drives a top-level window with made-up mouse and key input from a headless backend, then checks
// where the window ends up, which messages it got and what the backend was asked to do. The
// fixture makes the window anew for each test. Drag hands over a whole press, move and release
// before it pumps, so a moving or sizing loop finds its input already waiting. Tests put a lambda
// in Handlers() to answer a message themselves, and start the log before the input whose messages
// they check. Rectangles are compared as text, so a failed check shows all four edges.
std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

class GuiMoveSize : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
        // Works off the messages left by creating and showing the window, so that a test's log
        // holds what its own input causes.
        Pump();
    }
    RECT WindowRect() {
        RECT r{};
        GetWindowRect(m_a, &r);
        return r;
    }
    // Takes the first surface, so it stands for m_a only while that is the one top-level window;
    // front() needs at least one surface to exist.
    NerSurfaceId Surface() { return m_backend.GetSurfaceIds().front(); }
    // Presses at one point, moves through the others and lets go at the last.
    void Drag(std::initializer_list<POINT> points) {
        // The list must hold at least one point, since the first is read unchecked. A single point
        // makes a plain click: press and release with no move between, as the caption button tests
        // use it.
        m_backend.AdvanceClock(1000); // no double click with the press before
        auto it = points.begin();
        m_backend.MouseMove(it->x, it->y);
        m_backend.MouseButton(NerMouseButton::Left, true);
        for (++it; it != points.end(); ++it)
            m_backend.MouseMove(it->x, it->y);
        m_backend.MouseButton(NerMouseButton::Left, false);
        Pump();
    }
    // The lines of a that name one of the messages.
    std::vector<std::string> Only(std::initializer_list<UINT> msgs) {
        std::set<std::string> names;
        for (UINT m : msgs)
            names.insert(CNerMessageLog::MessageName(m));
        std::vector<std::string> out;
        for (const std::string& l : m_log.LinesOf(m_a)) {
            // Skips the one-letter window name and its space, then reads up to the next space: "a
            // WM_MOVE 208,231" gives WM_MOVE. A line without parameters has no second space; find
            // then returns npos and substr stops at the end of the line. Nested, indented log
            // lines would not fit this cut.
            std::string name = l.substr(2, l.find(' ', 2) - 2);
            if (names.count(name))
                out.push_back(l);
        }
        return out;
    }
    HWND m_a = nullptr;
};

TEST_F(GuiMoveSize, DraggingTheCaptionMovesTheWindowInTheLoop) {
    m_log.Start();
    Drag({{300, 115}, {350, 165}, {400, 215}});
    EXPECT_EQ("200,200,600,500", Str(WindowRect()));
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(m_backend.GetSurface(Surface(), s));
    EXPECT_EQ("200,200,600,500", Str(s.rect)) << "the surface went along";
    // The pointer goes 100 right and 100 down in two moves, yet one WM_MOVING is expected, with
    // the final rectangle. WM_MOVE carries the client area's origin, 8 right of and 31 below the
    // window's corner at 200,200. The capture has to go before WM_EXITSIZEMOVE.
    std::vector<std::string> expected{
        "a WM_NCLBUTTONDOWN HTCAPTION 300,115",
        "a WM_SYSCOMMAND 0xf010",
        "a WM_ENTERSIZEMOVE",
        "a WM_MOVING {200,200,600,500}",
        "a WM_MOVE 208,231",
        "a WM_CAPTURECHANGED 0",
        "a WM_EXITSIZEMOVE",
    };
    EXPECT_EQ(Join(expected), Join(Only({WM_NCLBUTTONDOWN, WM_SYSCOMMAND, WM_ENTERSIZEMOVE, WM_MOVING,
                                         WM_MOVE, WM_CAPTURECHANGED, WM_EXITSIZEMOVE})));
    EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(GuiMoveSize, TheWindowMayChangeTheRectangleWhileMoving) {
    // A window that keeps to a 50-pixel grid.
    Handlers()[WM_MOVING] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        auto* rc = reinterpret_cast<RECT*>(lp);
        // Rounds to the nearest multiple of 50. The drag by 33,24 proposes 133,124: (133 + 25) /
        // 50 * 50 is 150, so dx is 17; (124 + 25) / 50 * 50 is 100, so dy is -24. Adding the same
        // offset to opposite edges keeps the size at 400 x 300.
        int dx = (rc->left + 25) / 50 * 50 - rc->left;
        int dy = (rc->top + 25) / 50 * 50 - rc->top;
        *rc = RECT{rc->left + dx, rc->top + dy, rc->right + dx, rc->bottom + dy};
        r = TRUE;
        return true;
    };
    Drag({{300, 115}, {333, 139}});
    EXPECT_EQ("150,100,550,400", Str(WindowRect()));
}

TEST_F(GuiMoveSize, BordersAndCornersSizeWithinTheTrackingLimits) {
    Handlers()[WM_GETMINMAXINFO] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
        mmi->ptMinTrackSize = POINT{200, 150};
        mmi->ptMaxTrackSize = POINT{700, 600};
        r = 0;
        return true;
    };
    struct Row {
        POINT from;
        POINT to;
        const char* rect;
        // The edge is the WM_SIZING wParam expected for the grabbed place. Start points lie just
        // inside the window, as a RECT's right and bottom are exclusive: 499 is the last column of
        // a window ending at 500. In the second row the pointer goes 349 left, which would leave a
        // width of 51; the limit of 200 puts the right edge at 300. In the third, a height of 801
        // is cut to 600, so the bottom is 700.
        WPARAM edge;
    } rows[] = {
        {{499, 250}, {559, 250}, "100,100,560,400", WMSZ_RIGHT},
        {{499, 250}, {150, 250}, "100,100,300,400", WMSZ_RIGHT},  // the least width
        {{300, 399}, {300, 900}, "100,100,500,700", WMSZ_BOTTOM}, // the most height
        {{101, 101}, {51, 71}, "50,70,500,400", WMSZ_TOPLEFT},
        {{101, 250}, {450, 250}, "300,100,500,400", WMSZ_LEFT}, // the right edge stays
        {{498, 398}, {518, 428}, "100,100,520,430", WMSZ_BOTTOMRIGHT},
        {{101, 398}, {91, 418}, "90,100,500,420", WMSZ_BOTTOMLEFT},
        {{498, 101}, {508, 121}, "100,120,510,400", WMSZ_TOPRIGHT},
        {{300, 101}, {300, 91}, "100,90,500,400", WMSZ_TOP},
    };
    for (const Row& r : rows) {
        // Every row starts from the same rectangle, and the log is cleared after this reset so
        // that it covers the drag alone.
        SetWindowPos(m_a, nullptr, 100, 100, 400, 300, SWP_NOZORDER);
        Pump();
        m_log.Clear();
        m_log.Start();
        Drag({r.from, r.to});
        m_log.Stop();
        EXPECT_EQ(r.rect, Str(WindowRect())) << r.from.x << "," << r.from.y;
        auto sizing = Only({WM_SIZING});
        ASSERT_FALSE(sizing.empty());
        // The last WM_SIZING must already carry the limited rectangle, the same one the window
        // ends with.
        EXPECT_EQ("a WM_SIZING " + std::to_string(r.edge) + " {" + r.rect + "}", sizing.back());
    }
}

TEST_F(GuiMoveSize, EscPutsTheWindowBackAndTheKeyboardMovesAndSizes) {
    m_backend.MouseMove(300, 115);
    m_backend.MouseButton(NerMouseButton::Left, true);
    m_backend.MouseMove(380, 190);
    // By now the pointer has gone 80 right and 75 down with the button still held, so the loop has
    // a move to undo when it reads Esc.
    m_backend.KeyPress(VK_ESCAPE);
    Pump();
    EXPECT_EQ("100,100,500,400", Str(WindowRect()));
    EXPECT_EQ(nullptr, GetCapture());
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    EXPECT_EQ("100,100,500,400", Str(WindowRect())) << "the release after the loop moves nothing";

    // Keyboard: the arrows move by 8 pixels; in a size the first one chooses the edge.
    m_backend.KeyPress(VK_RIGHT);
    m_backend.KeyPress(VK_RIGHT);
    m_backend.KeyPress(VK_DOWN);
    m_backend.KeyPress(VK_RETURN);
    SendMessageW(m_a, WM_SYSCOMMAND, SC_MOVE, 0);
    EXPECT_EQ("116,108,516,408", Str(WindowRect()));
    // Three presses move the edge only twice, as the first just picks it: 516 + 2 * 8 = 532. The
    // top and bottom stay at 108 and 408.
    m_backend.KeyPress(VK_RIGHT);
    m_backend.KeyPress(VK_RIGHT);
    m_backend.KeyPress(VK_RIGHT);
    m_backend.KeyPress(VK_UP);
    m_backend.KeyPress(VK_RETURN);
    SendMessageW(m_a, WM_SYSCOMMAND, SC_SIZE, 0);
    EXPECT_EQ("116,108,532,408", Str(WindowRect())) << "the right edge chosen, moved twice; up moved it back";
    Pump();
}

TEST_F(GuiMoveSize, CaptionButtonsActOnAReleaseOverThem) {
    // The layout's rectangles count from the window's corner, hence the 100 added to reach screen
    // points; the 5 goes inside the button.
    NerFrameLayout l = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW, 0, false, 96, 400, 300);
    POINT close{100 + l.close.left + 5, 100 + l.close.top + 5};
    POINT maxb{100 + l.maximize.left + 5, 100 + l.maximize.top + 5};
    std::vector<LRESULT> pressed;
    Handlers()[WM_NCPAINT] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
        // Notes which button shows as pressed at each frame paint, so the list tells both that
        // close went down and that it came up again.
        pressed.push_back(NerFramePressedButton(h));
        r = 0;
        return true;
    };
    // Pressed on close, let go on the caption: nothing, and the button came up again.
    Drag({close, {300, 115}});
    EXPECT_TRUE(IsWindow(m_a));
    EXPECT_EQ((std::vector<LRESULT>{HTCLOSE, 0}), pressed);
    EXPECT_EQ(0, NerFramePressedButton(m_a));
    // Maximise and back.
    Drag({maxb});
    EXPECT_TRUE(IsZoomed(m_a));
    RECT r = WindowRect();
    // The maximised window has another size and style, so its restore button must be looked up in
    // a layout of its own.
    NerFrameLayout ml = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW | WS_MAXIMIZE, 0, false, 96, r.right - r.left,
                                          r.bottom - r.top);
    Drag({{r.left + ml.maximize.left + 5, r.top + ml.maximize.top + 5}});
    EXPECT_FALSE(IsZoomed(m_a));
    EXPECT_EQ("100,100,500,400", Str(WindowRect()));
    // Close.
    m_log.Start();
    Drag({close});
    EXPECT_FALSE(IsWindow(m_a));
    EXPECT_EQ(1u, m_log.Count(m_a, WM_CLOSE));
}

TEST_F(GuiMoveSize, DisabledButtonsAndCaptionDoubleClicks) {
    // Without a minimise box the minimise button shows but does nothing; CS_NOCLOSE disables close.
    RegisterClass(u"NoClose", CS_NOCLOSE);
    HWND b = CreateWindowExW(0, u"NoClose", u"b", WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX | WS_VISIBLE, 600,
                             100, 400, 300, nullptr, nullptr, nullptr, nullptr);
    Pump();
    RECT br;
    GetWindowRect(b, &br);
    NerFrameLayout l = NerFrameLayoutFor(WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX, 0, false, 96, 400, 300);
    Drag({{br.left + l.minimize.left + 5, br.top + l.minimize.top + 5}});
    EXPECT_FALSE(IsIconic(b));
    Drag({{br.left + l.close.left + 5, br.top + l.close.top + 5}});
    EXPECT_TRUE(IsWindow(b));
    DestroyWindow(b);

    // Two clicks on the caption maximise, two more restore; two on the icon close.
    for (int i = 0; i < 2; ++i) {
        int y = i == 0 ? 115 : 5; // the maximised caption is at the screen's top
        // The clock stands still between the two clicks, which makes them a double click; the 1000
        // added after each pair keeps the next pair from joining it.
        m_backend.Click(300, y);
        m_backend.Click(300, y);
        Pump();
        EXPECT_EQ(i == 0, IsZoomed(m_a) != FALSE);
        RECT r = WindowRect();
        m_backend.AdvanceClock(1000);
        if (i == 0) {
            EXPECT_NE("100,100,500,400", Str(r));
        }
    }
    EXPECT_EQ("100,100,500,400", Str(WindowRect()));
    m_backend.Click(112, 118);
    m_backend.Click(112, 118);
    Pump();
    EXPECT_FALSE(IsWindow(m_a));
}

TEST_F(GuiMoveSize, AWindowManagerTakesTheMoveWhenOneRuns) {
    m_backend.SetWindowManager(true);
    NerSurfaceId id = Surface();
    // The window manager moves the window while its move goes on, then lets go.
    Handlers()[WM_ENTERSIZEMOVE] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        // This is the same rectangle the drag by 50,20 would give in the layer's own loop, so the
        // position alone does not show who moved the window; the recorded request and the missing
        // WM_MOVING do.
        m_backend.Configure(id, RECT{150, 120, 550, 420});
        m_backend.EndMoveResize();
        r = 0;
        return true;
    };
    m_log.Start();
    Drag({{300, 115}, {350, 135}});
    EXPECT_EQ("150,120,550,420", Str(WindowRect()));
    auto requests = m_backend.GetMoveResizeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(id, requests[0].id);
    EXPECT_EQ(300, requests[0].screen.x);
    EXPECT_EQ(115, requests[0].screen.y);
    // The WMSZ_ values start at 1, so 0 stands for a move with no edge.
    EXPECT_EQ(0, requests[0].edge);
    EXPECT_EQ(0u, m_log.Count(m_a, WM_MOVING)) << "the layer's own loop did not run";
    EXPECT_EQ(1u, m_log.Count(m_a, WM_EXITSIZEMOVE));
    // The corner is now at 550,420. The handler is still in place and sets the same rectangle
    // again, so this drag leaves the size alone and the keyboard's step of 8 below starts from
    // 150: 142.
    Drag({{548, 418}, {570, 440}});
    requests = m_backend.GetMoveResizeRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(static_cast<int>(WMSZ_BOTTOMRIGHT), requests[1].edge);
    EXPECT_EQ(136, requests[1].minTrack.cx) << "the window's tracking limits go along";
    EXPECT_EQ(39, requests[1].minTrack.cy);
    // The keyboard's move stays the layer's.
    m_backend.KeyPress(VK_LEFT);
    m_backend.KeyPress(VK_RETURN);
    SendMessageW(m_a, WM_SYSCOMMAND, SC_MOVE, 0);
    EXPECT_EQ(2u, m_backend.GetMoveResizeRequests().size());
    EXPECT_EQ("142,120,542,420", Str(WindowRect()));
}

} // namespace
} // namespace NER::gui::test
