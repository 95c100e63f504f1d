// The order and parameters of the messages of the common scenarios, compared line by line with
// what the headless session logged: one row a scenario.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Runs common window scenarios on the headless backend and compares the messages they cause, line
// by line, with a recorded table. Each Scenario prepares its windows unlogged, acts while the log
// runs and lists the expected lines; the single parameterised test MatchesTable does this for
// every row. Windows carries the handles from the prepare step to the act step, and a handle the
// scenario does not make stays null. A change in message order, parameters or frame sizes shows up
// here as a text difference.
struct Windows {
    HWND a = nullptr, b = nullptr, c1 = nullptr, c2 = nullptr;
};

// The steps take the base class GuiTest because MessageOrder is declared later and itself needs
// this type as its parameter. The expected lines start with the name of the window that got the
// message.
struct Scenario {
    const char* name;
    std::function<void(GuiTest&, Windows&)> prepare;
    std::function<void(GuiTest&, Windows&)> act;
    std::vector<std::string> expected;
};

// The scenario steps are free functions and lambdas, not members of the fixture, so the using
// lines and the two accessors give them public access to what they need.
class MessageOrder : public GuiTest, public ::testing::WithParamInterface<Scenario> {
public:
    using GuiTest::MakeChild;
    using GuiTest::MakeTop;
    using GuiTest::Pump;
    CNerHeadlessBackend& Backend() { return m_backend; }
    CNerMessageLog& Log() { return m_log; }
};

// A visible top-level "a" with two visible children, shown and painted before the log starts.
void TopWithTwoChildren(GuiTest& t, Windows& w) {
    // The cast is valid because MatchesTable passes itself, a MessageOrder; a step called with
    // another kind of GuiTest would break it.
    auto& m = static_cast<MessageOrder&>(t);
    w.a = m.MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    w.c1 = m.MakeChild(w.a, "c1", 1, RECT{10, 10, 110, 60});
    w.c2 = m.MakeChild(w.a, "c2", 2, RECT{10, 70, 110, 120});
    // Without this pump the first paint would still be pending and would land in the log of the
    // scenario.
    m.Pump();
}

// b is made last and so is the active window when the scenario starts; moving the focus to a's
// child then has to deactivate b first.
void TwoTopLevels(GuiTest& t, Windows& w) {
    auto& m = static_cast<MessageOrder&>(t);
    w.a = m.MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    w.c1 = m.MakeChild(w.a, "c1", 1, RECT{10, 10, 110, 60});
    w.b = m.MakeTop("b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{600, 100, 1000, 400});
    w.c2 = m.MakeChild(w.b, "c2", 2, RECT{10, 10, 110, 60});
    m.Pump();
}

// Coordinates in the lines follow from the classic frame at 96 DPI, 8 pixels at the sides and
// bottom and 31 at the top: a 400 x 300 window at 100,100 has a 384 x 261 client whose corner is
// at 108,131. A change to the frame therefore changes these rows too.
const Scenario kScenarios[] = {
    {"TopLevelMade",
     [](GuiTest&, Windows&) {},
     [](GuiTest& t, Windows& w) {
         auto& m = static_cast<MessageOrder&>(t);
         w.a = m.MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
         // WM_PAINT, WM_NCPAINT and WM_ERASEBKGND come from this pump; the lines before them arise
         // while the window is being made and shown.
         m.Pump();
     },
     {
         "a WM_GETMINMAXINFO",
         "a WM_NCCREATE 100,100 400x300",
         "a WM_NCCALCSIZE 0 {100,100,500,400}",
         "a WM_CREATE 100,100 400x300",
         "a WM_SIZE RESTORED 384x261",
         "a WM_MOVE 108,131",
         "a WM_SHOWWINDOW 1",
         "a WM_WINDOWPOSCHANGING 100,100 400x300 NOSIZE|NOMOVE|NOZORDER|SHOWWINDOW",
         "a WM_ACTIVATEAPP 1",
         "a WM_NCACTIVATE 1",
         "a WM_ACTIVATE ACTIVE 0",
         "a WM_SETFOCUS 0",
         "a WM_WINDOWPOSCHANGED 100,100 400x300 NOSIZE|NOMOVE|NOZORDER|SHOWWINDOW",
         "a WM_PAINT",
         "a WM_NCPAINT 1",
         "a WM_ERASEBKGND hdc",
     }},
    {"ChildMade",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         auto& m = static_cast<MessageOrder&>(t);
         // The parent hears of the child through WM_PARENTNOTIFY after the child's creation
         // messages and before it is shown.
         HWND c3 = m.MakeChild(w.a, "c3", 3, RECT{120, 10, 220, 60});
         (void)c3;
         m.Pump();
     },
     {
         "c3 WM_NCCREATE 120,10 100x50",
         "c3 WM_NCCALCSIZE 0 {120,10,220,60}",
         "c3 WM_CREATE 120,10 100x50",
         "c3 WM_SIZE RESTORED 100x50",
         "c3 WM_MOVE 120,10",
         "a WM_PARENTNOTIFY WM_CREATE id=3 c3",
         "c3 WM_SHOWWINDOW 1",
         "c3 WM_WINDOWPOSCHANGING 120,10 100x50 NOSIZE|NOMOVE|NOZORDER|NOACTIVATE|SHOWWINDOW",
         "c3 WM_WINDOWPOSCHANGED 120,10 100x50 NOSIZE|NOMOVE|NOZORDER|NOACTIVATE|SHOWWINDOW",
         "c3 WM_PAINT",
         "c3 WM_NCPAINT 1",
         "c3 WM_ERASEBKGND hdc",
     }},
    {"ParentWithTwoChildrenDestroyed",
     TopWithTwoChildren,
     [](GuiTest&, Windows& w) { DestroyWindow(w.a); },
     {
         "a WM_WINDOWPOSCHANGING 100,100 400x300 NOSIZE|NOMOVE|NOZORDER|NOACTIVATE|HIDEWINDOW",
         "a WM_WINDOWPOSCHANGED 100,100 400x300 NOSIZE|NOMOVE|NOZORDER|NOACTIVATE|HIDEWINDOW",
         "a WM_NCACTIVATE 0",
         "a WM_ACTIVATE INACTIVE 0",
         "a WM_ACTIVATEAPP 0",
         "a WM_KILLFOCUS 0",
         "a WM_DESTROY",
         "c1 WM_DESTROY",
         "c2 WM_DESTROY",
         "c1 WM_NCDESTROY",
         "c2 WM_NCDESTROY",
         "a WM_NCDESTROY",
     }},
    {"Move",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         // SWP_NOSIZE makes the two zeros meaningless, and the log shows the size unchanged.
         // WM_MOVE carries the client's corner, 150 + 8 and 120 + 31, and the row expects no paint
         // after a pure move.
         SetWindowPos(w.a, nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
         static_cast<MessageOrder&>(t).Pump();
     },
     {
         "a WM_WINDOWPOSCHANGING 150,120 400x300 NOSIZE|NOZORDER|NOACTIVATE",
         "a WM_WINDOWPOSCHANGED 150,120 400x300 NOSIZE|NOZORDER|NOACTIVATE",
         "a WM_MOVE 158,151",
     }},
    {"Size",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         // The new client is 500 - 16 = 484 by 350 - 39 = 311. Unlike the move, a new size asks
         // for the size limits, recalculates the client area and repaints.
         SetWindowPos(w.a, nullptr, 0, 0, 500, 350, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
         static_cast<MessageOrder&>(t).Pump();
     },
     {
         "a WM_WINDOWPOSCHANGING 100,100 500x350 NOMOVE|NOZORDER|NOACTIVATE",
         "a WM_GETMINMAXINFO",
         "a WM_NCCALCSIZE 1 {100,100,600,450}",
         "a WM_WINDOWPOSCHANGED 100,100 500x350 NOMOVE|NOZORDER|NOACTIVATE",
         "a WM_SIZE RESTORED 484x311",
         "a WM_PAINT",
         "a WM_NCPAINT 1",
         "a WM_ERASEBKGND hdc",
     }},
    {"HideChildWithFocus",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         SetFocus(w.c1);
         // Drops the messages of the SetFocus above, which is mere preparation done inside the
         // logged step. Hiding the child must then hand the focus back to its parent.
         static_cast<MessageOrder&>(t).Log().Clear();
         ShowWindow(w.c1, SW_HIDE);
         static_cast<MessageOrder&>(t).Pump();
     },
     {
         "c1 WM_SHOWWINDOW 0",
         "c1 WM_WINDOWPOSCHANGING 10,10 100x50 NOSIZE|NOMOVE|NOZORDER|NOACTIVATE|HIDEWINDOW",
         "c1 WM_WINDOWPOSCHANGED 10,10 100x50 NOSIZE|NOMOVE|NOZORDER|NOACTIVATE|HIDEWINDOW",
         "c1 WM_KILLFOCUS a",
         "a WM_SETFOCUS c1",
     }},
    {"ShowHiddenChild",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         ShowWindow(w.c2, SW_HIDE);
         // Hiding the child can leave repaint work behind; it is pumped out here and cleared with
         // the rest, so the log holds just the second showing.
         static_cast<MessageOrder&>(t).Pump();
         static_cast<MessageOrder&>(t).Log().Clear();
         ShowWindow(w.c2, SW_SHOW);
         static_cast<MessageOrder&>(t).Pump();
     },
     {
         "c2 WM_SHOWWINDOW 1",
         "c2 WM_WINDOWPOSCHANGING 10,70 100x50 NOSIZE|NOMOVE|NOZORDER|NOACTIVATE|SHOWWINDOW",
         "c2 WM_WINDOWPOSCHANGED 10,70 100x50 NOSIZE|NOMOVE|NOZORDER|NOACTIVATE|SHOWWINDOW",
         "c2 WM_PAINT",
         "c2 WM_NCPAINT 1",
         "c2 WM_ERASEBKGND hdc",
     }},
    {"FocusWithinTopLevel",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         // The focus is on a at first, as the active window, so two calls give two pairs: the
         // loser's WM_KILLFOCUS names the new window and the winner's WM_SETFOCUS names the old
         // one.
         SetFocus(w.c1);
         SetFocus(w.c2);
     },
     {
         "a WM_KILLFOCUS c1",
         "c1 WM_SETFOCUS a",
         "c1 WM_KILLFOCUS c2",
         "c2 WM_SETFOCUS c1",
     }},
    {"FocusAcrossTopLevels",
     TwoTopLevels,
     [](GuiTest& t, Windows& w) { SetFocus(w.c1); },
     {
         "b WM_NCACTIVATE 0",
         "b WM_ACTIVATE INACTIVE a",
         "a WM_WINDOWPOSCHANGING 100,100 400x300 NOSIZE|NOMOVE|NOACTIVATE",
         "a WM_WINDOWPOSCHANGED 100,100 400x300 NOSIZE|NOMOVE|NOACTIVATE",
         "a WM_NCACTIVATE 1",
         "a WM_ACTIVATE ACTIVE b",
         "b WM_KILLFOCUS a",
         "a WM_SETFOCUS b",
         "a WM_KILLFOCUS c1",
         "c1 WM_SETFOCUS a",
     }},
    {"EnableWindow",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         SetFocus(w.c1);
         static_cast<MessageOrder&>(t).Log().Clear();
         // Disabling the window takes its focus and gives it to no window, hence the 0. Enabling
         // it again must not bring the focus back, so a lone WM_ENABLE follows.
         EnableWindow(w.c1, FALSE);
         EnableWindow(w.c1, TRUE);
     },
     {
         "c1 WM_CANCELMODE",
         "c1 WM_KILLFOCUS 0",
         "c1 WM_ENABLE 0",
         "c1 WM_ENABLE 1",
     }},
    {"Capture",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         // The first capture is silent because no window loses one. After that the loser is told
         // who took it, c2 for the second call and 0 for the release.
         SetCapture(w.c1);
         SetCapture(w.c2);
         ReleaseCapture();
     },
     {
         "c1 WM_CAPTURECHANGED c2",
         "c2 WM_CAPTURECHANGED 0",
     }},
    {"Click",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         auto& m = static_cast<MessageOrder&>(t);
         POINT p{20, 20};
         // c1's client point 20,20 becomes 100 + 8 + 10 + 20 = 138 and 100 + 31 + 10 + 20 = 161 on
         // the screen. Hit tests log these screen coordinates, the mouse messages the client ones.
         ClientToScreen(w.c1, &p);
         m.Backend().Click(p.x, p.y);
         m.Pump();
     },
     {
         "c1 WM_NCHITTEST 138,161",
         "c1 WM_SETCURSOR c1 HTCLIENT WM_MOUSEMOVE",
         "a WM_SETCURSOR c1 HTCLIENT WM_MOUSEMOVE",
         "c1 WM_MOUSEMOVE - 20,20",
         "c1 WM_NCHITTEST 138,161",
         "c1 WM_SETCURSOR c1 HTCLIENT WM_LBUTTONDOWN",
         "a WM_SETCURSOR c1 HTCLIENT WM_LBUTTONDOWN",
         "c1 WM_LBUTTONDOWN L 20,20",
         "c1 WM_NCHITTEST 138,161",
         "c1 WM_SETCURSOR c1 HTCLIENT WM_LBUTTONUP",
         "a WM_SETCURSOR c1 HTCLIENT WM_LBUTTONUP",
         "c1 WM_LBUTTONUP - 20,20",
     }},
    {"DoubleClick",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         auto& m = static_cast<MessageOrder&>(t);
         POINT p{20, 20};
         ClientToScreen(w.c1, &p);
         m.Backend().Click(p.x, p.y);
         m.Pump();
         // The second press comes 200 milliseconds and one pixel after the first, near enough in
         // time and place to count as a double click. It arrives as WM_LBUTTONDBLCLK in place of a
         // second WM_LBUTTONDOWN, while its release stays an ordinary WM_LBUTTONUP.
         m.Backend().AdvanceClock(200);
         m.Backend().MouseMove(p.x + 1, p.y + 1);
         m.Backend().MouseButton(NerMouseButton::Left, true);
         m.Backend().MouseButton(NerMouseButton::Left, false);
         m.Pump();
     },
     {
         "c1 WM_NCHITTEST 138,161",
         "c1 WM_SETCURSOR c1 HTCLIENT WM_MOUSEMOVE",
         "a WM_SETCURSOR c1 HTCLIENT WM_MOUSEMOVE",
         "c1 WM_MOUSEMOVE - 20,20",
         "c1 WM_NCHITTEST 138,161",
         "c1 WM_SETCURSOR c1 HTCLIENT WM_LBUTTONDOWN",
         "a WM_SETCURSOR c1 HTCLIENT WM_LBUTTONDOWN",
         "c1 WM_LBUTTONDOWN L 20,20",
         "c1 WM_NCHITTEST 138,161",
         "c1 WM_SETCURSOR c1 HTCLIENT WM_LBUTTONUP",
         "a WM_SETCURSOR c1 HTCLIENT WM_LBUTTONUP",
         "c1 WM_LBUTTONUP - 20,20",
         "c1 WM_NCHITTEST 139,162",
         "c1 WM_SETCURSOR c1 HTCLIENT WM_MOUSEMOVE",
         "a WM_SETCURSOR c1 HTCLIENT WM_MOUSEMOVE",
         "c1 WM_MOUSEMOVE - 21,21",
         "c1 WM_NCHITTEST 139,162",
         "c1 WM_SETCURSOR c1 HTCLIENT WM_LBUTTONDOWN",
         "a WM_SETCURSOR c1 HTCLIENT WM_LBUTTONDOWN",
         "c1 WM_LBUTTONDBLCLK L 21,21",
         "c1 WM_NCHITTEST 139,162",
         "c1 WM_SETCURSOR c1 HTCLIENT WM_LBUTTONUP",
         "a WM_SETCURSOR c1 HTCLIENT WM_LBUTTONUP",
         "c1 WM_LBUTTONUP - 21,21",
     }},
    {"ShiftA",
     TopWithTwoChildren,
     [](GuiTest& t, Windows& w) {
         auto& m = static_cast<MessageOrder&>(t);
         // Keys go to the focus window, so c2 must have the focus first; the clear below removes
         // the messages of that change.
         SetFocus(w.c2);
         m.Log().Clear();
         // Shift is held around the letter, which makes the character a capital A. Shift itself
         // gives no WM_CHAR, and the releases carry the two top bits of lParam (0xc0...), for a
         // key that was down and is going up.
         m.Backend().Key(VK_SHIFT, true);
         m.Backend().KeyPress('A');
         m.Backend().Key(VK_SHIFT, false);
         m.Pump();
     },
     {
         "c2 WM_KEYDOWN 0x10 0x002a0001",
         "c2 WM_KEYDOWN 0x41 0x001e0001",
         "c2 WM_CHAR 'A' 0x001e0001",
         "c2 WM_KEYUP 0x41 0xc01e0001",
         "c2 WM_KEYUP 0x10 0xc02a0001",
     }},
};

TEST_P(MessageOrder, MatchesTable) {
    const Scenario& s = GetParam();
    Windows w;
    s.prepare(*this, w);
    // Starts after the prepare step, so creation and first paint of the prepared windows stay out
    // of the comparison.
    m_log.Start();
    s.act(*this, w);
    std::vector<std::string> got = TakeLog();
    // Both lists are joined to one text, so a failure shows the whole sequence and not just the
    // first line that differs.
    EXPECT_EQ(Join(s.expected), Join(got)) << "scenario " << s.name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MessageOrder, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             // The scenario's name becomes part of the test's name, so names must
                             // be unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace NER::gui::test
