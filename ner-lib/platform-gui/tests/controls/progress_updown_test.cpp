// The "msctls_progress32" and "msctls_updown32" classes held to their behaviour notes
// (controls/progress.h, controls/updown.h): the answers to their messages, the painted bar and
// marquee, and the up-down's notifications for its arrows, keys and buddy, in order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/controls/controls_test_util.h"

namespace NER::gui::test {
namespace {

// Each UTF-16 unit is cut down to one char, so the result is exact for ASCII only. That covers the
// digits, signs, separators and English labels compared here, and lets gtest print a failed
// comparison as readable text.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// Fixture for the bar tests. SetUp gives each test a parent without styles or handlers of its own,
// and the tests put their bars on it with Make.
class ProgressTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        MakeParent({});
    }
    // How many pixels of the bar's middle row have the highlight colour.
    int Filled(HWND bar) {
        RECT rc;
        GetClientRect(bar, &rc);
        // The pixels are read back from the window, so they show the last painting done. Call Pump
        // after a message that changes the look, or the count is of the old picture.
        HDC dc = GetDC(bar);
        int n = 0;
        // The right edge of a client rectangle is exclusive. Each comparison adds 0 or 1, so n is
        // a count of pixels and does not care whether they touch, which is what lets it measure a
        // segmented bar too.
        for (int x = 0; x < rc.right; ++x)
            n += GetPixel(dc, x, rc.bottom / 2) == GetSysColor(COLOR_HIGHLIGHT);
        ReleaseDC(bar, dc);
        return n;
    }
};

// One control goes through the whole table, so each row starts from the state the row before left.
// Moving or removing a row changes the expected answers of those after it.
TEST_F(ProgressTest, MessagesAnswerAsTheNoteSays) {
    HWND h = Make(u"msctls_progress32", 0, u"", 1, RECT{20, 20, 220, 38});
    PBRANGE range{};
    struct Row {
        const char* what;
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        LRESULT answer;
        int pos;
    };
    // The setters answer with the old value: PBM_DELTAPOS 30 at 50 answers 50 and leaves 80, and
    // PBM_SETSTEP answers the old step of 10. A changed range answers the old one, low bound in
    // the low word. Stepping by 60 from 200 would give 260, past the end, and the expected place
    // is 60, neither 0 nor 200. PBM_SETPOS is clamped instead: 500 becomes 200 and -5 becomes 0.
    const Row rows[] = {
        {"the position at first", PBM_GETPOS, 0, 0, 0, 0},
        {"the step at first", PBM_GETSTEP, 0, 0, 10, 0},
        {"PBM_SETRANGE32 0..200", PBM_SETRANGE32, 0, 200, MAKELRESULT(0, 100), 0},
        {"PBM_SETPOS 50", PBM_SETPOS, 50, 0, 0, 50},
        {"PBM_DELTAPOS 30", PBM_DELTAPOS, 30, 0, 50, 80},
        {"PBM_SETSTEP 60", PBM_SETSTEP, 60, 0, 10, 80},
        {"PBM_STEPIT", PBM_STEPIT, 0, 0, 80, 140},
        {"PBM_STEPIT to the end", PBM_STEPIT, 0, 0, 140, 200},
        {"PBM_STEPIT past the end starts again", PBM_STEPIT, 0, 0, 200, 60},
        {"PBM_SETPOS past the range", PBM_SETPOS, 500, 0, 60, 200},
        {"PBM_SETPOS below it", PBM_SETPOS, static_cast<WPARAM>(-5), 0, 200, 0},
        {"PBM_SETRANGE 10..20 clamps the position", PBM_SETRANGE, 0, MAKELPARAM(10, 20), MAKELRESULT(0, 200),
         10},
        {"a range turned round is refused", PBM_SETRANGE32, 20, 10, 0, 10},
        {"PBM_GETRANGE the low bound", PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range), 10, 10},
        {"PBM_GETRANGE the high bound", PBM_GETRANGE, FALSE, 0, 20, 10},
    };
    for (const Row& r : rows) {
        // The answer and the position afterwards are checked apart, since most of these messages
        // answer with what was there before. PBM_GETPOS changes nothing and so does not disturb
        // the next row.
        EXPECT_EQ(r.answer, SendMessageW(h, r.msg, r.wp, r.lp)) << r.what;
        EXPECT_EQ(r.pos, SendMessageW(h, PBM_GETPOS, 0, 0)) << r.what;
    }
    // Filled by the one PBM_GETRANGE row that passes the structure. The row after it passes a null
    // lParam and reads its bound from the answer alone.
    EXPECT_EQ(10, range.iLow);
    EXPECT_EQ(20, range.iHigh);
    EXPECT_EQ(FALSE, SendMessageW(h, PBM_SETMARQUEE, TRUE, 0)) << "no marquee without its style";
}

// Two bars of the same size get the same positions, so the smooth one serves as the measure for
// the segmented one. Neither gets a range, and the default 0..100 makes each position a
// percentage.
TEST_F(ProgressTest, BarFillsItsShareInSegmentsOrSmoothly) {
    HWND segmented = Make(u"msctls_progress32", 0, u"", 1, RECT{20, 20, 224, 38});
    HWND smooth = Make(u"msctls_progress32", PBS_SMOOTH, u"", 2, RECT{20, 50, 224, 68});
    // The bars are 224 - 20 = 204 pixels wide, and 4 of those are not part of the fill. That
    // leaves 200, so position 25 fills 50 pixels, 50 fills 100 and 100 fills all 200.
    int inner = 204 - 4;
    struct Row {
        int pos;
        int smoothFilled;
    };
    for (const Row& r : {Row{0, 0}, Row{25, inner / 4}, Row{50, inner / 2}, Row{100, inner}}) {
        SendMessageW(segmented, PBM_SETPOS, static_cast<WPARAM>(r.pos), 0);
        SendMessageW(smooth, PBM_SETPOS, static_cast<WPARAM>(r.pos), 0);
        Pump();
        EXPECT_EQ(r.smoothFilled, Filled(smooth)) << r.pos;
        // Segments leave two-pixel gaps: fewer pixels, never more than the smooth share and a
        // segment.
        int seg = Filled(segmented);
        EXPECT_LE(seg, r.smoothFilled + 10) << r.pos;
        // At 25 the smooth bar has 50 pixels, so the segmented one must have between 26 and 49:
        // gaps are there, but they take less than half. At 0 both counts are 0 and the strict
        // comparisons could not hold, hence the branch of its own.
        if (r.pos > 0) {
            EXPECT_LT(seg, r.smoothFilled) << r.pos;
            EXPECT_GT(seg, r.smoothFilled / 2) << r.pos;
        } else {
            EXPECT_EQ(0, seg);
        }
    }
    // The bar still stands at 100 from the last row, so its whole inside is filled. Filled counts
    // the highlight colour alone, and a count of 0 therefore means that the new colour replaced it
    // everywhere on the row.
    SendMessageW(smooth, PBM_SETBARCOLOR, 0, RGB(0, 128, 0));
    Pump();
    EXPECT_EQ(0, Filled(smooth)) << "PBM_SETBARCOLOR's colour instead of the highlight";
}

// Time comes from the backend's clock, so the block moves only when the test advances it and no
// real waiting is involved. Each advance is exactly the 40 ms interval given with PBM_SETMARQUEE,
// and Pump then delivers the timer and the painting.
TEST_F(ProgressTest, MarqueeMovesWithItsTimerAndStops) {
    HWND h = Make(u"msctls_progress32", PBS_MARQUEE, u"", 1, RECT{20, 20, 224, 38});
    SendMessageW(h, PBM_SETPOS, 50, 0);
    Pump();
    EXPECT_EQ(0, Filled(h)) << "a marquee bar shows no position";
    EXPECT_EQ(TRUE, SendMessageW(h, PBM_SETMARQUEE, TRUE, 40));
    Pump();
    // Finds the left edge of the lit block on row 9, the middle of the 18 pixel high bar. With
    // nothing lit it gives 204, the bar's width, so a block that vanished would show up as a large
    // number; the Filled check beside the first call rules that out for the start.
    auto firstLit = [&] {
        HDC dc = GetDC(h);
        int x = 0;
        while (x < 204 && GetPixel(dc, x, 9) != GetSysColor(COLOR_HIGHLIGHT))
            ++x;
        ReleaseDC(h, dc);
        return x;
    };
    int start = firstLit();
    EXPECT_GT(Filled(h), 0);
    m_backend.AdvanceClock(40);
    Pump();
    int moved = firstLit();
    EXPECT_GT(moved, start) << "one tick later the block moved on";
    m_backend.AdvanceClock(40);
    Pump();
    EXPECT_GT(firstLit(), moved);
    // Turning the marquee off has to take the block away as well as stop it, and the position 50
    // set earlier must not appear in its place.
    SendMessageW(h, PBM_SETMARQUEE, FALSE, 0);
    Pump();
    EXPECT_EQ(0, Filled(h));
}

// The range starts at 100 to tell a percentage from the raw position: 150 in 100..300 is 50 of
// 200, so 25%. The label is made just before the bar, and the bar, which has no text, is expected
// to take its name from it.
TEST_F(ProgressTest, AccessibleValueIsThePercentage) {
    Make(u"Static", SS_LEFT, u"Copying:", 5, RECT{20, 0, 100, 16});
    HWND h = Make(u"msctls_progress32", 0, u"", 6, RECT{20, 20, 224, 38});
    SendMessageW(h, PBM_SETRANGE32, 100, 300);
    SendMessageW(h, PBM_SETPOS, 150, 0);
    IAccessible* acc = nullptr;
    // An assertion that ends the test, since the calls below go through acc.
    ASSERT_EQ(S_OK,
              AccessibleObjectFromWindow(h, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&acc)));
    // A VT_I4 holding CHILDID_SELF asks about the object itself and not about one of its children.
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR value = nullptr, name = nullptr;
    EXPECT_EQ(S_OK, acc->get_accValue(self, &value));
    EXPECT_EQ("25%", Narrow(value));
    EXPECT_EQ(S_OK, acc->get_accName(self, &name));
    EXPECT_EQ("Copying:", Narrow(name));
    VARIANT role{}, state{};
    acc->get_accRole(self, &role);
    EXPECT_EQ(ROLE_SYSTEM_PROGRESSBAR, role.lVal);
    acc->get_accState(self, &state);
    EXPECT_TRUE(state.lVal & STATE_SYSTEM_READONLY);
    // The strings handed out by the two getters and the interface reference belong to the caller,
    // which has to give them back.
    SysFreeString(value);
    SysFreeString(name);
    acc->Release();
}

// The up-down's parent: WM_NOTIFY and the scroll messages kept as lines, and a switch that
// refuses the change.
std::vector<std::string>& Lines() {
    // The handlers capture nothing and reach the log through this function. It outlives a single
    // test, so SetUp has to empty it.
    static std::vector<std::string> lines;
    return lines;
}
// While set, the WM_NOTIFY handler answers 1, which tells the up-down to drop the change. SetUp
// resets it, so a test that stopped halfway cannot leave refusal on for the next.
bool g_refuse = false;

// The fixture turns what the parent receives into lines in order of arrival. Tests act through
// ClickAt or Key, then compare Take with the expected list, so both a missing and an extra
// notification fail.
class UpDownTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        MakeParent({});
        Lines().clear();
        g_refuse = false;
        Handlers()[WM_NOTIFY] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            // The structure is valid only during the call, so its numbers are written out as text
            // at once. iPos is the position before the change and iDelta the change asked for.
            const auto* nm = reinterpret_cast<const NMUPDOWN*>(lp);
            if (nm->hdr.code == UDN_DELTAPOS)
                Lines().push_back("DELTAPOS " + std::to_string(nm->hdr.idFrom) + " pos " +
                                  std::to_string(nm->iPos) + " delta " + std::to_string(nm->iDelta));
            r = g_refuse ? 1 : 0;
            return true;
        };
        // One lambda serves both directions and tells them apart by msg. The codes 4 and 8 are
        // SB_THUMBPOSITION and SB_ENDSCROLL; another code is logged as "?" and would fail the
        // comparison.
        auto scroll = [](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT& r) {
            std::string code = LOWORD(wp) == 4 ? "THUMBPOSITION" : LOWORD(wp) == 8 ? "ENDSCROLL" : "?";
            // The position travels in 16 bits. The cast to SHORT brings the sign back, so -5 is
            // logged as -5 and not as 65531.
            Lines().push_back(std::string(msg == WM_VSCROLL ? "VSCROLL " : "HSCROLL ") + code + " " +
                              std::to_string(static_cast<SHORT>(HIWORD(wp))));
            r = 0;
            return true;
        };
        Handlers()[WM_VSCROLL] = scroll;
        Handlers()[WM_HSCROLL] = scroll;
    }
    std::vector<std::string> Take() {
        // auto without a reference makes a copy, which is needed because the next line empties the
        // original. After Take, the log holds only what comes later.
        auto l = Lines();
        Lines().clear();
        return l;
    }
    // A point in screen coordinates, centred across and 3 pixels inside the top edge. This and
    // DownArrow fit a vertical control; the horizontal test works out its own point. The rectangle
    // is read on each call, so a control moved beside its buddy is still hit.
    POINT UpArrow(HWND h) {
        RECT r;
        GetWindowRect(h, &r);
        return POINT{(r.left + r.right) / 2, r.top + 3};
    }
    POINT DownArrow(HWND h) {
        RECT r;
        GetWindowRect(h, &r);
        return POINT{(r.left + r.right) / 2, r.bottom - 3};
    }
    void ClickAt(POINT p) {
        m_backend.Click(p.x, p.y);
        Pump();
    }
    void Key(UINT vk) {
        m_backend.KeyPress(vk);
        Pump();
    }
    std::string Text(HWND h) {
        // Room for 31 characters and the terminator; longer text would be cut by GetWindowTextW.
        char16_t buf[32] = {};
        GetWindowTextW(h, buf, 32);
        return Narrow(buf);
    }
};

// The rows share one control and its buddy and run in order, each starting at the position the one
// before left: 5, 6, 5, 6, 5, then 10, 10 and 4.
TEST_F(UpDownTest, ArrowsAndKeysGiveTheirNotificationsInOrder) {
    // The edit has to exist before the up-down, because UDS_AUTOBUDDY takes the window before it
    // in the order of the siblings. UDS_ALIGNRIGHT then places the control, so the rectangle given
    // to it is not where it ends up.
    HWND buddy = Make(u"Edit", ES_AUTOHSCROLL | WS_TABSTOP, u"", 10, RECT{20, 20, 120, 42});
    HWND ud = Make(u"msctls_updown32", UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, u"",
                   11, RECT{0, 0, 16, 10});
    SendMessageW(ud, UDM_SETRANGE32, 0, 10);
    SendMessageW(ud, UDM_SETPOS32, 0, 5);
    // Setting the position may have logged lines; they are dropped so the first row sees only its
    // own.
    Take();
    SetFocus(buddy);
    struct Row {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> lines;
        std::string text;
    };
    // A step asks first and reports after. UDN_DELTAPOS carries the old position, the parent may
    // refuse, and only then come the thumb message with the new position and the end of scrolling.
    // From 5 the up arrow gives "pos 5 delta 1", then 6 twice.
    const Row rows[] = {
        {"the up arrow",
         [&] { ClickAt(UpArrow(ud)); },
         {"DELTAPOS 11 pos 5 delta 1", "VSCROLL THUMBPOSITION 6", "VSCROLL ENDSCROLL 6"},
         "6"},
        {"the down arrow",
         [&] { ClickAt(DownArrow(ud)); },
         {"DELTAPOS 11 pos 6 delta -1", "VSCROLL THUMBPOSITION 5", "VSCROLL ENDSCROLL 5"},
         "5"},
        {"Up in the buddy",
         [&] { Key(VK_UP); },
         {"DELTAPOS 11 pos 5 delta 1", "VSCROLL THUMBPOSITION 6", "VSCROLL ENDSCROLL 6"},
         "6"},
        {"Down in the buddy",
         [&] { Key(VK_DOWN); },
         {"DELTAPOS 11 pos 6 delta -1", "VSCROLL THUMBPOSITION 5", "VSCROLL ENDSCROLL 5"},
         "5"},
        {"the up arrow at the upper bound",
         [&] {
             // At the bound the parent is still asked for a delta of 1 and still gets both scroll
             // messages, but they carry 10, the clamped position.
             SendMessageW(ud, UDM_SETPOS32, 0, 10);
             ClickAt(UpArrow(ud));
         },
         {"DELTAPOS 11 pos 10 delta 1", "VSCROLL THUMBPOSITION 10", "VSCROLL ENDSCROLL 10"},
         "10"},
        {"a refused change",
         [&] {
             // Refusal is on for this click alone. The thumb message is missing because nothing
             // changed, while the end of scrolling still comes, with the unchanged 10.
             g_refuse = true;
             ClickAt(DownArrow(ud));
             g_refuse = false;
         },
         {"DELTAPOS 11 pos 10 delta -1", "VSCROLL ENDSCROLL 10"},
         "10"},
        {"a number typed into the buddy is read back",
         [&] {
             // The control itself stands at 10 here. It takes the 3 from the buddy's text before
             // stepping, so the notification says 3 and the result is 4, not 11.
             SetWindowTextW(buddy, u"3");
             ClickAt(UpArrow(ud));
         },
         {"DELTAPOS 11 pos 3 delta 1", "VSCROLL THUMBPOSITION 4", "VSCROLL ENDSCROLL 4"},
         "4"},
    };
    for (const Row& r : rows) {
        r.run();
        EXPECT_EQ(r.lines, Take()) << r.what;
        EXPECT_EQ(r.text, Text(buddy)) << r.what;
    }
    EXPECT_EQ(buddy, GetFocus()) << "the arrows leave the focus where it was";
    EXPECT_EQ(nullptr, GetCapture());
}

// The button goes down and stays down while the clock is moved by hand. The first repeat comes at
// 500 ms and the others 100 ms apart, so the position is 1 on the press, 2 at 500 ms, 6 at 900 ms
// and 16 at 1000 ms.
TEST_F(UpDownTest, HeldArrowRepeatsAndSpeedsUp) {
    HWND ud = Make(u"msctls_updown32", 0, u"", 11, RECT{20, 20, 36, 60});
    SendMessageW(ud, UDM_SETRANGE32, 0, 1000);
    // Each entry is a time in seconds and the increment used from then on: 1 from the start, 10
    // once the arrow has been held for a second. The range goes to 1000 so that no bound stops the
    // count.
    UDACCEL accel[] = {{0, 1}, {1, 10}};
    EXPECT_TRUE(SendMessageW(ud, UDM_SETACCEL, 2, reinterpret_cast<LPARAM>(accel)));
    POINT up = UpArrow(ud);
    m_backend.MouseMove(up.x, up.y);
    m_backend.MouseButton(NerMouseButton::Left, true);
    Pump();
    EXPECT_EQ(1, SendMessageW(ud, UDM_GETPOS32, 0, 0)) << "the press steps once";
    // One millisecond short of the first repeat, then that millisecond, which pins the delay from
    // both sides.
    m_backend.AdvanceClock(499);
    Pump();
    EXPECT_EQ(1, SendMessageW(ud, UDM_GETPOS32, 0, 0)) << "no repeat before 500 ms";
    m_backend.AdvanceClock(1);
    Pump();
    EXPECT_EQ(2, SendMessageW(ud, UDM_GETPOS32, 0, 0));
    for (int i = 0; i < 4; ++i) {
        m_backend.AdvanceClock(100);
        Pump();
    }
    EXPECT_EQ(6, SendMessageW(ud, UDM_GETPOS32, 0, 0)) << "every 100 ms after the first repeat";
    m_backend.AdvanceClock(100);
    Pump();
    EXPECT_EQ(16, SendMessageW(ud, UDM_GETPOS32, 0, 0)) << "held a second: the second increment";
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    // A full second without the button would be time for ten more repeats, so an unchanged 16
    // shows that the timer is gone.
    m_backend.AdvanceClock(1000);
    Pump();
    EXPECT_EQ(16, SendMessageW(ud, UDM_GETPOS32, 0, 0)) << "the release stops it";
    auto lines = Take();
    // Guards back(), which must not be called on an empty list.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("VSCROLL ENDSCROLL 16", lines.back());
}

// The up arrow moves towards the upper bound, whatever its value. With lower 100 and upper 0 that
// means counting down, so the arrow's delta is -1. Wrapping shows in the result and not in the
// delta: from 100 the parent is asked for 1 and the position becomes 0.
TEST_F(UpDownTest, RangeWrapAndDirection) {
    struct Row {
        const char* what;
        DWORD style;
        int lower, upper, pos;
        bool up;
        std::string delta;
        int after;
    };
    const Row rows[] = {
        {"the default range counts down with the up arrow", 0, 100, 0, 50, true, "delta -1", 49},
        {"a range turned round counts up", 0, 0, 100, 50, true, "delta 1", 51},
        {"stops at the lower bound", 0, 0, 100, 0, false, "delta -1", 0},
        {"wraps past the upper bound", UDS_WRAP, 0, 100, 100, true, "delta 1", 0},
        {"wraps past the lower bound", UDS_WRAP, 0, 100, 0, false, "delta -1", 100},
    };
    for (const Row& r : rows) {
        HWND ud = Make(u"msctls_updown32", r.style, u"", 11, RECT{20, 20, 36, 60});
        // The row with 100 down to 0 sets no range, because it checks the one a new control has.
        // The others pass the upper bound in the low word and the lower in the high word, the
        // order in which UDM_GETRANGE answers below.
        if (!(r.lower == 100 && r.upper == 0))
            SendMessageW(ud, UDM_SETRANGE, 0, MAKELPARAM(r.upper, r.lower));
        SendMessageW(ud, UDM_SETPOS, 0, MAKELPARAM(r.pos, 0));
        Take();
        ClickAt(r.up ? UpArrow(ud) : DownArrow(ud));
        auto lines = Take();
        ASSERT_FALSE(lines.empty()) << r.what;
        // Only the first line is compared, as that is the question put to the parent. It still
        // shows the old position, even when the step is clamped or wraps.
        EXPECT_EQ("DELTAPOS 11 pos " + std::to_string(r.pos) + " " + r.delta, lines.front()) << r.what;
        // The high word of this answer is the error flag, so the position is taken from the low
        // word alone.
        EXPECT_EQ(r.after, LOWORD(SendMessageW(ud, UDM_GETPOS, 0, 0))) << r.what;
        EXPECT_EQ(MAKELRESULT(r.upper, r.lower), SendMessageW(ud, UDM_GETRANGE, 0, 0)) << r.what;
        DestroyWindow(ud);
    }
}

// Without UDS_AUTOBUDDY the control has no buddy until UDM_SETBUDDY names one. That message
// answers with the previous buddy, here none, and moves both windows.
TEST_F(UpDownTest, BuddyTextAndAlignment) {
    HWND buddy = Make(u"Edit", ES_AUTOHSCROLL, u"", 10, RECT{20, 20, 120, 42});
    HWND ud = Make(u"msctls_updown32", UDS_SETBUDDYINT | UDS_ALIGNRIGHT, u"", 11, RECT{0, 0, 16, 10});
    EXPECT_EQ(nullptr, reinterpret_cast<HWND>(SendMessageW(ud, UDM_GETBUDDY, 0, 0))) << "no auto buddy";
    SendMessageW(ud, UDM_SETRANGE32, static_cast<WPARAM>(-5000), 5000);
    EXPECT_EQ(nullptr,
              reinterpret_cast<HWND>(SendMessageW(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0)));
    RECT b, u;
    GetWindowRect(buddy, &b);
    GetWindowRect(ud, &u);
    // The buddy was 100 wide and gives up the control's 16, leaving 84. The control takes its
    // place against the buddy's new right edge and the buddy's full height, not the 10 it was made
    // with.
    EXPECT_EQ(84, b.right - b.left) << "the buddy narrowed by the control's width";
    EXPECT_EQ(b.right, u.left);
    EXPECT_EQ(b.top, u.top);
    EXPECT_EQ(b.bottom, u.bottom);
    struct Row {
        const char* what;
        std::function<void()> run;
        std::string text;
        LRESULT getPos;
    };
    // UDM_GETPOS reads the buddy's text each time and answers with the position in the low word
    // and an error flag in the high one. "2,500" is accepted with its separator. "abc" and 9999,
    // which is past 5000, both answer the last good position 2500 with the flag 1, and leave the
    // text alone. For -4321 the low word is 0xEF1F and the sign must not spill into the flag.
    const Row rows[] = {
        {"thousands separated", [&] { SendMessageW(ud, UDM_SETPOS32, 0, 1234); }, "1,234",
         MAKELRESULT(1234, 0)},
        {"negative", [&] { SendMessageW(ud, UDM_SETPOS32, 0, -4321); }, "-4,321", MAKELRESULT(-4321, 0)},
        {"a typed number read back", [&] { SetWindowTextW(buddy, u"2,500"); }, "2,500", MAKELRESULT(2500, 0)},
        {"no number: the last position and the error", [&] { SetWindowTextW(buddy, u"abc"); }, "abc",
         MAKELRESULT(2500, 1)},
        {"out of range: the same", [&] { SetWindowTextW(buddy, u"9999"); }, "9999", MAKELRESULT(2500, 1)},
        {"base 16",
         [&] {
             // The base is changed before the position so that the text written for 255 is already
             // hexadecimal. The new position also ends the error left by "9999".
             SendMessageW(ud, UDM_SETBASE, 16, 0);
             SendMessageW(ud, UDM_SETPOS32, 0, 255);
         },
         "0xFF", MAKELRESULT(255, 0)},
    };
    for (const Row& r : rows) {
        r.run();
        EXPECT_EQ(r.text, Text(buddy)) << r.what;
        EXPECT_EQ(r.getPos, SendMessageW(ud, UDM_GETPOS, 0, 0)) << r.what;
    }
    // Starts as TRUE so that the check below proves the control wrote FALSE for a buddy that reads
    // well.
    BOOL failed = TRUE;
    EXPECT_EQ(255, SendMessageW(ud, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&failed)));
    EXPECT_FALSE(failed);
    // Destroying the control gives the buddy its own procedure back: its keys are its own.
    DestroyWindow(ud);
    SetFocus(buddy);
    Key(VK_UP);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ("0xFF", Text(buddy));
}

// The control has no buddy, so it takes the focus itself to get the keys. A right arrow steps up
// from 0 to 1 and the left end of the control steps back to 0.
TEST_F(UpDownTest, HorizontalControlSendsHScrollForLeftAndRight) {
    HWND ud = Make(u"msctls_updown32", UDS_HORZ | UDS_ARROWKEYS, u"", 11, RECT{20, 20, 60, 36});
    SendMessageW(ud, UDM_SETRANGE32, 0, 9);
    SetFocus(ud);
    Key(VK_RIGHT);
    Key(VK_UP);
    RECT r;
    GetWindowRect(ud, &r);
    // On a horizontal control the lower arrow lies at the left, so the point is 3 pixels in from
    // that edge and halfway down.
    ClickAt(POINT{r.left + 3, (r.top + r.bottom) / 2});
    // Two steps make six lines. The Up key between them would add three more if it acted, so the
    // exact list also proves that it does nothing here.
    const std::vector<std::string> want = {
        "DELTAPOS 11 pos 0 delta 1",  "HSCROLL THUMBPOSITION 1", "HSCROLL ENDSCROLL 1",
        "DELTAPOS 11 pos 1 delta -1", "HSCROLL THUMBPOSITION 0", "HSCROLL ENDSCROLL 0",
    };
    EXPECT_EQ(want, Take()) << "Right steps, Up does nothing, the left arrow steps back";
}

// Unlike the progress bar's value this is the plain position, "42", without a percent sign, even
// though the range is 0..100.
TEST_F(UpDownTest, AccessibleValueIsThePosition) {
    HWND ud = Make(u"msctls_updown32", 0, u"", 11, RECT{20, 20, 36, 60});
    SendMessageW(ud, UDM_SETRANGE32, 0, 100);
    SendMessageW(ud, UDM_SETPOS32, 0, 42);
    IAccessible* acc = nullptr;
    ASSERT_EQ(S_OK,
              AccessibleObjectFromWindow(ud, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&acc)));
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR value = nullptr;
    EXPECT_EQ(S_OK, acc->get_accValue(self, &value));
    EXPECT_EQ("42", Narrow(value));
    VARIANT role{};
    acc->get_accRole(self, &role);
    EXPECT_EQ(ROLE_SYSTEM_SPINBUTTON, role.lVal);
    SysFreeString(value);
    acc->Release();
}

} // namespace
} // namespace NER::gui::test
