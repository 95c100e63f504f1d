// CSplitterWindowT: pane rectangles for positions and orientations, a bar dragged by the
// mouse under capture (with Escape undoing it), the proportional and right-aligned resizing,
// single-pane mode and the notifications passed on to the parent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-splitter.h"

namespace NER::gui::test {
namespace {

// Joins the edges as left, top, right, bottom, so a failed comparison prints a readable rectangle.
// "106,0,400,300" starts at x 106 and is 294 wide.
std::string Rect(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// GetWindowRect answers in screen coordinates. Both corners are taken back to the parent's client
// area, so the expected rectangles do not depend on the top window standing at 100,100.
std::string ChildRect(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(GetParent(child), &a);
    ScreenToClient(GetParent(child), &b);
    return Rect(RECT{a.x, a.y, b.x, b.y});
}

class AtlSplitter : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Records the code and answers 7, a result the forwarding test expects to get back from a
        // message it sends to the splitter and not to this window.
        Handlers()[WM_NOTIFY] = [this](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            m_notified.push_back(reinterpret_cast<NMHDR*>(lp)->code);
            r = 7;
            return true;
        };
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 700, 500});
        Pump();
    }

    // A template because the vertical and the horizontal splitter are different types. A failed
    // ASSERT here leaves only this helper, so the calling test still goes on.
    template <class S>
    void MakePanes(S& splitter, RECT r) {
        ASSERT_NE(nullptr, splitter.Create(m_top, &r));
        m_left = MakeChild(splitter, "left", 1, RECT{0, 0, 10, 10});
        m_right = MakeChild(splitter, "right", 2, RECT{0, 0, 10, 10});
        // The width is fixed at 6 so that the expected numbers hold on any system setting: the
        // second pane starts at the position plus 6.
        splitter.m_cxySplitBar = 6;
        splitter.SetSplitterPanes(m_left, m_right);
    }

    // A press, moves and a release at client points of the splitter, through the backend.
    void Drag(HWND splitter, POINT from, const std::vector<POINT>& path) {
        // The points are client points, turned into screen points for the backend. The pointer is
        // moved to the start before the press, and the queue is pumped after each step so that the
        // splitter has handled it before the next. The button is still down on return: the test
        // must call Release.
        POINT p = from;
        ClientToScreen(splitter, &p);
        m_backend.MouseMove(p.x, p.y);
        Pump();
        m_backend.MouseButton(NerMouseButton::Left, true);
        Pump();
        for (POINT q : path) {
            ClientToScreen(splitter, &q);
            m_backend.MouseMove(q.x, q.y);
            Pump();
        }
    }
    // Kept apart from Drag so that a test can look at the capture, the position and the panes
    // while the drag is still going on.
    void Release() {
        m_backend.MouseButton(NerMouseButton::Left, false);
        Pump();
    }

    HWND m_top = nullptr, m_left = nullptr, m_right = nullptr;
    std::vector<UINT> m_notified;
};

TEST_F(AtlSplitter, PositionsGivePaneRectanglesBothWays) {
    struct Case {
        bool vertical;
        int pos; // asked
        int got; // held
        const char* first;
        const char* second;
    };
    // The position is held between 0 and the extent less the bar: 400 - 6 = 394 across, 300 - 6 =
    // 294 down. So 999 ends at 394 and leaves the second pane no width. -1 asks for the middle:
    // 394 / 2 = 197 and 294 / 2 = 147.
    const Case cases[] = {
        {true, 100, 100, "0,0,100,300", "106,0,400,300"},  {true, 0, 0, "0,0,0,300", "6,0,400,300"},
        {true, -1, 197, "0,0,197,300", "203,0,400,300"},   {true, 999, 394, "0,0,394,300", "400,0,400,300"},
        {false, 100, 100, "0,0,400,100", "0,106,400,300"}, {false, -1, 147, "0,0,400,147", "0,153,400,300"},
        {false, 500, 294, "0,0,400,294", "0,300,400,300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vertical ? "vertical " : "horizontal ") + std::to_string(c.pos));
        // The direction is part of the type, so both objects are declared and only the one the
        // case asks for gets a window.
        WTL::CSplitterWindow vertical;
        WTL::CHorSplitterWindow horizontal;
        if (c.vertical) {
            MakePanes(vertical, RECT{0, 0, 400, 300});
            vertical.SetSplitterPos(c.pos);
            EXPECT_EQ(c.got, vertical.GetSplitterPos());
        } else {
            MakePanes(horizontal, RECT{0, 0, 400, 300});
            horizontal.SetSplitterPos(c.pos);
            EXPECT_EQ(c.got, horizontal.GetSplitterPos());
        }
        EXPECT_EQ(c.first, ChildRect(m_left));
        EXPECT_EQ(c.second, ChildRect(m_right));
        // Destroying the splitter takes its two child panes with it, before the next pass
        // overwrites m_left and m_right.
        if (c.vertical)
            vertical.DestroyWindow();
        else
            horizontal.DestroyWindow();
    }
}

TEST_F(AtlSplitter, MouseDragResizesBothPanes) {
    WTL::CSplitterWindow splitter;
    MakePanes(splitter, RECT{0, 0, 400, 300});
    splitter.SetSplitterPos(100);
    Pump();
    // Pressed 2 pixels into the bar: the bar keeps that offset under the pointer.
    Drag(splitter, POINT{102, 150}, {POINT{150, 150}});
    // The capture keeps the moves coming to the splitter when the pointer leaves it, as the step
    // to x 600 below does with a splitter 400 wide.
    EXPECT_EQ(static_cast<HWND>(splitter), GetCapture());
    struct Step {
        int x;
        int pos;
        const char* left;
        const char* right;
    };
    // Each position is the pointer's x less the 2 pixels of offset: 252 gives 250. The step to x 1
    // works out at -1, which must be held at 0 and not be taken as the request for the middle.
    // After the clamped steps, 62 still gives 60, so the offset from the press is not lost at the
    // edges.
    const Step steps[] = {
        {150, 148, "0,0,148,300", "154,0,400,300"}, {252, 250, "0,0,250,300", "256,0,400,300"},
        {1, 0, "0,0,0,300", "6,0,400,300"},         // held at the left edge
        {600, 394, "0,0,394,300", "400,0,400,300"}, // and at the right
        {62, 60, "0,0,60,300", "66,0,400,300"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.x);
        POINT p{s.x, 150};
        ClientToScreen(splitter, &p);
        m_backend.MouseMove(p.x, p.y);
        Pump();
        EXPECT_EQ(s.pos, splitter.GetSplitterPos());
        EXPECT_EQ(s.left, ChildRect(m_left));
        EXPECT_EQ(s.right, ChildRect(m_right));
    }
    Release();
    EXPECT_EQ(nullptr, GetCapture());
    EXPECT_EQ(60, splitter.GetSplitterPos());
    // Moving without the button moves nothing.
    POINT p{200, 150};
    ClientToScreen(splitter, &p);
    m_backend.MouseMove(p.x, p.y);
    Pump();
    EXPECT_EQ(60, splitter.GetSplitterPos());
    // A press beside the bar drags nothing.
    Drag(splitter, POINT{200, 150}, {POINT{300, 150}});
    Release();
    EXPECT_EQ(60, splitter.GetSplitterPos());
    // Over the bar the cursor is the sizing one, beside it not.
    HCURSOR sizing = LoadCursorW(nullptr, IDC_SIZEWE);
    // The bar now covers x 60 to 66, so 62 lies on it and 200 in the right pane.
    for (int x : {62, 200}) {
        POINT q{x, 150};
        ClientToScreen(splitter, &q);
        m_backend.MouseMove(q.x, q.y);
        Pump();
        // Cleared so that the cursor read below was set by the message sent next and not left over
        // from the pointer's move. Beside the bar it has to stay null.
        SetCursor(nullptr);
        // WM_SETCURSOR carries no pointer position, so the pointer must already have been moved to
        // the point being tested.
        SendMessageW(splitter, WM_SETCURSOR, reinterpret_cast<WPARAM>(static_cast<HWND>(splitter)),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        EXPECT_EQ(x == 62 ? sizing : nullptr, GetCursor()) << x;
    }
    // A double click on the bar centres it.
    POINT q{62, 150};
    ClientToScreen(splitter, &q);
    // Two clicks at the same point make the double click. The first one presses and releases
    // without a move between, so it does not shift the bar.
    m_backend.Click(q.x, q.y);
    m_backend.Click(q.x, q.y);
    Pump();
    EXPECT_EQ(197, splitter.GetSplitterPos());
    EXPECT_EQ("0,0,197,300", ChildRect(m_left));
    splitter.DestroyWindow();
}

TEST_F(AtlSplitter, EscapeUndoesTheDragAndNonInteractiveRefusesIt) {
    WTL::CHorSplitterWindow splitter;
    MakePanes(splitter, RECT{0, 0, 400, 300});
    splitter.SetSplitterPos(100);
    Pump();
    // Pressed at y 103, which is 3 pixels into the bar, so the move to 180 puts the bar at 177.
    Drag(splitter, POINT{200, 103}, {POINT{200, 180}});
    EXPECT_EQ(177, splitter.GetSplitterPos());
    EXPECT_EQ("0,0,400,177", ChildRect(m_left));
    // Sent while the button is still down, since there is a drag to undo only until the release.
    // The bar goes back to where it was at the press, 100, and the capture is given up.
    SendMessageW(splitter, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(nullptr, GetCapture());
    EXPECT_EQ(100, splitter.GetSplitterPos());
    EXPECT_EQ("0,0,400,100", ChildRect(m_left));
    EXPECT_EQ("0,106,400,300", ChildRect(m_right));
    // The backend still holds the button down after Escape. Letting it go must not bring the
    // undone position back, and the next Drag needs a fresh press.
    Release();

    splitter.SetSplitterExtendedStyle(WTL::SPLIT_NONINTERACTIVE);
    // The same points as in the drag that worked above, so the style alone accounts for the bar
    // staying at 100.
    Drag(splitter, POINT{200, 103}, {POINT{200, 180}});
    Release();
    EXPECT_EQ(100, splitter.GetSplitterPos());
    splitter.DestroyWindow();
}

TEST_F(AtlSplitter, GhostDragMovesThePanesOnTheRelease) {
    WTL::CSplitterWindow splitter;
    MakePanes(splitter, RECT{0, 0, 400, 300});
    splitter.m_bFullDrag = false;
    splitter.SetSplitterPos(100);
    Pump();
    Drag(splitter, POINT{103, 20}, {POINT{203, 20}});
    // With m_bFullDrag off, neither the position nor the panes change while the button is down.
    // The release then applies 203 less the offset of 3, which is 200.
    EXPECT_EQ(100, splitter.GetSplitterPos());
    EXPECT_EQ("0,0,100,300", ChildRect(m_left));
    Release();
    EXPECT_EQ(200, splitter.GetSplitterPos());
    EXPECT_EQ("0,0,200,300", ChildRect(m_left));
    EXPECT_EQ("206,0,400,300", ChildRect(m_right));
    splitter.DestroyWindow();
}

TEST_F(AtlSplitter, ResizingKeepsTheShareOrTheAlignedPane) {
    struct Case {
        DWORD style;
        int width;
        // Proportional: 100 of 400 is a quarter, so a room of 800 gives 200 and one of 200 gives
        // 50. Right-aligned: the right pane keeps its 300 pixels, so 806 - 6 - 300 = 500. With no
        // style the bar stays at 100 unless the room is smaller, as with 56 - 6 = 50.
        int pos;
    };
    // From 406 pixels wide (room 400) with the bar at 100.
    const Case cases[] = {
        {WTL::SPLIT_PROPORTIONAL, 806, 200},
        {WTL::SPLIT_PROPORTIONAL, 206, 50},
        {WTL::SPLIT_PROPORTIONAL, 406, 100},
        {WTL::SPLIT_RIGHTALIGNED, 806, 500},
        {WTL::SPLIT_RIGHTALIGNED, 356, 50},
        {0, 806, 100},
        {0, 56, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + " " + std::to_string(c.width));
        WTL::CSplitterWindow splitter;
        MakePanes(splitter, RECT{0, 0, 406, 300});
        // Set even when it is 0, because a splitter whose style is never set resizes
        // proportionally, as the next test relies on.
        splitter.SetSplitterExtendedStyle(c.style);
        splitter.SetSplitterPos(100);
        // SetWindowPos sends the size message before it returns, so the new layout can be checked
        // without a Pump.
        splitter.SetWindowPos(nullptr, 0, 0, c.width, 300, SWP_NOMOVE | SWP_NOZORDER);
        EXPECT_EQ(c.pos, splitter.GetSplitterPos());
        EXPECT_EQ("0,0," + std::to_string(c.pos) + ",300", ChildRect(m_left));
        EXPECT_EQ(std::to_string(c.pos + 6) + ",0," + std::to_string(c.width) + ",300", ChildRect(m_right));
        splitter.DestroyWindow();
    }
}

TEST_F(AtlSplitter, ProportionalShareSurvivesADragAndRepeatedResizes) {
    WTL::CSplitterWindow splitter;
    MakePanes(splitter, RECT{0, 0, 606, 300});
    splitter.SetSplitterPos(300);
    Drag(splitter, POINT{302, 10}, {POINT{152, 10}});
    Release();
    EXPECT_EQ(150, splitter.GetSplitterPos());
    // The drag left the bar at 150 of a room of 600, a quarter. The widths then give 300, 75, 225
    // and again 150, so the share must come from the drag and not drift from one resize to the
    // next. Each room divides by 4, so no rounding enters.
    for (int width : {1206, 306, 906, 606}) {
        splitter.SetWindowPos(nullptr, 0, 0, width, 300, SWP_NOMOVE | SWP_NOZORDER);
        EXPECT_EQ((width - 6) / 4, splitter.GetSplitterPos()) << width;
    }
    splitter.DestroyWindow();
}

TEST_F(AtlSplitter, SinglePaneModeAndForwardedNotifications) {
    WTL::CSplitterWindow splitter;
    MakePanes(splitter, RECT{0, 0, 400, 300});
    splitter.SetSplitterPos(100);
    // The pane left over takes the whole client area, the bar's 6 pixels included, and the other
    // one is hidden.
    ASSERT_TRUE(splitter.SetSinglePaneMode(WTL::SPLIT_PANE_RIGHT));
    EXPECT_EQ(WTL::SPLIT_PANE_RIGHT, splitter.GetSinglePaneMode());
    EXPECT_FALSE(IsWindowVisible(m_left));
    EXPECT_EQ("0,0,400,300", ChildRect(m_right));
    RECT bar{};
    EXPECT_FALSE(splitter.GetSplitterBarRect(&bar));
    // No bar to drag.
    Drag(splitter, POINT{102, 150}, {POINT{200, 150}});
    Release();
    // The position is kept while the bar is away. That is what lets the return to two panes below
    // restore the rectangles for 100.
    EXPECT_EQ(100, splitter.GetSplitterPos());
    // 5 names no pane, so the call is refused.
    EXPECT_FALSE(splitter.SetSinglePaneMode(5));
    ASSERT_TRUE(splitter.SetSinglePaneMode(WTL::SPLIT_PANE_NONE));
    EXPECT_TRUE(IsWindowVisible(m_left));
    EXPECT_EQ("0,0,100,300", ChildRect(m_left));
    EXPECT_EQ("106,0,400,300", ChildRect(m_right));

    // The focus goes on to the default pane.
    splitter.SetDefaultActivePane(WTL::SPLIT_PANE_LEFT);
    // The default pane has to be chosen before this, since the splitter hands the focus on as soon
    // as it gets it.
    SetFocus(splitter);
    EXPECT_EQ(m_left, GetFocus());
    EXPECT_EQ(WTL::SPLIT_PANE_LEFT, splitter.GetActivePane());
    EXPECT_TRUE(splitter.ActivateNextPane());
    EXPECT_EQ(m_right, GetFocus());

    NMHDR hdr{m_left, 1, 1234};
    EXPECT_EQ(7, SendMessageW(splitter, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&hdr)));
    // Compared as a whole list, so a notification passed on twice, or one sent earlier in the
    // test, would fail here.
    EXPECT_EQ(std::vector<UINT>{1234}, m_notified);
    splitter.DestroyWindow();
}

// A program's own rule for the bar's place: tens of pixels only.
class CSnapSplitter : public WTL::CSplitterWindowImpl<CSnapSplitter, true> {
public:
    // Without CS_DBLCLKS the system sends no double-click message to windows of this class, and
    // the centring could not be tested.
    DECLARE_WND_CLASS_EX(u"NerTestSnapSplitter", CS_DBLCLKS, COLOR_WINDOW)
    std::vector<int> m_asked;

    // The base class gets this type as its template argument, which lets its own drag and resize
    // code call this function in place of the one it hides.
    bool SetSplitterPos(int xyPos = -1, bool bUpdate = true) {
        // Recorded before the rounding, so the test sees what was asked and not what was held.
        m_asked.push_back(xyPos);
        // -1 must pass unrounded: integer division would turn it into 0 and send the bar to the
        // left edge in place of the middle. Other values drop to the ten below, 137 to 130.
        if (xyPos != -1)
            xyPos = xyPos / 10 * 10;
        return WTL::CSplitterImpl<CSnapSplitter, true>::SetSplitterPos(xyPos, bUpdate);
    }
};

TEST_F(AtlSplitter, DragsDoubleClicksAndResizesUseTheDerivedPositionRule) {
    CSnapSplitter splitter;
    MakePanes(splitter, RECT{0, 0, 406, 300});
    splitter.SetSplitterPos(100);
    // Pressed 2 pixels into the bar, so 139 asks for 137 and the rule holds 130.
    Drag(splitter, POINT{102, 20}, {POINT{139, 20}});
    Release();
    EXPECT_EQ(130, splitter.GetSplitterPos());
    EXPECT_EQ("0,0,130,300", ChildRect(m_left));
    POINT q{132, 20};
    ClientToScreen(splitter, &q);
    m_backend.Click(q.x, q.y);
    m_backend.Click(q.x, q.y);
    Pump();
    EXPECT_EQ(-1, splitter.m_asked.back()) << "the double click asks for the middle";
    // Emptied so that an entry found afterwards can only come from the resize.
    splitter.m_asked.clear();
    splitter.SetWindowPos(nullptr, 0, 0, 806, 300, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_FALSE(splitter.m_asked.empty()) << "the proportional resize goes through it too";
    splitter.DestroyWindow();
}

// The window's WM_PRINTCLIENT picture on white: the colours at the points asked.
std::vector<COLORREF> Printed(HWND hwnd, int cx, int cy, const std::vector<POINT>& at) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made compatible with the screen and not with dc: a new memory context holds a monochrome
    // bitmap, and a bitmap modelled on it could not keep the colours.
    HBITMAP bmp = CreateCompatibleBitmap(screen, cx, cy);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(bmp));
    RECT all{0, 0, cx, cy};
    FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    std::vector<COLORREF> colours;
    for (POINT p : at)
        colours.push_back(GetPixel(dc, p.x, p.y));
    // The bitmap has to leave the context before it can be deleted, and the pixels are read before
    // that.
    SelectObject(dc, old);
    DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return colours;
}

TEST_F(AtlSplitter, PaintsTheBarAndPanesWithoutWindows) {
    WTL::CSplitterWindow splitter;
    RECT r{0, 0, 400, 300};
    // Built by hand and not with MakePanes, because the left pane here has no window and the
    // splitter has to paint its area itself.
    ASSERT_NE(nullptr, splitter.Create(m_top, &r));
    splitter.m_cxySplitBar = 6;
    HWND right = MakeChild(splitter, "right", 2, RECT{0, 0, 10, 10});
    splitter.SetSplitterPanes(nullptr, right);
    // One point in the left pane, one in the bar, which will cover x 100 to 106, and one in the
    // right pane. The last stays white because that pane is a window of its own and the splitter
    // paints nothing there.
    const std::vector<POINT> at = {{50, 150}, {103, 150}, {300, 150}};
    // No position yet: nothing drawn.
    COLORREF white = RGB(255, 255, 255);
    EXPECT_EQ((std::vector<COLORREF>{white, white, white}), Printed(splitter, 400, 300, at));
    splitter.SetSplitterPos(100);
    EXPECT_EQ((std::vector<COLORREF>{GetSysColor(COLOR_APPWORKSPACE), GetSysColor(COLOR_3DFACE), white}),
              Printed(splitter, 400, 300, at));
    // One pane shown: no bar, the windowless pane hidden with it.
    splitter.SetSinglePaneMode(WTL::SPLIT_PANE_RIGHT);
    EXPECT_EQ((std::vector<COLORREF>{white, white, white}), Printed(splitter, 400, 300, at));
    splitter.SetSinglePaneMode(WTL::SPLIT_PANE_LEFT);
    // The windowless left pane now fills the whole width, so even x 300 shows its colour.
    EXPECT_EQ(GetSysColor(COLOR_APPWORKSPACE), Printed(splitter, 400, 300, {POINT{300, 150}})[0]);
    splitter.DestroyWindow();
}

} // namespace
} // namespace NER::gui::test
