// Input: key state and characters, the wheel, mouse tracking on the virtual clock, capture,
// mouse activation, SendInput, the last input time and carets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

class GuiInput : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
        m_c = MakeChild(m_a, "c", 1, RECT{10, 10, 110, 60});
        Pump();
    }
    POINT InChild(int x, int y) {
        POINT p{x, y};
        ClientToScreen(m_c, &p);
        return p;
    }
    HWND m_a = nullptr, m_c = nullptr;
};

TEST_F(GuiInput, KeyStateFollowsTheMessagesTakenFromTheQueue) {
    SetFocus(m_c);
    SHORT during = 0;
    Handlers()[WM_KEYDOWN] = [&](HWND, UINT, WPARAM wp, LPARAM, LRESULT&) {
        if (wp == 'X')
            during = GetKeyState(VK_SHIFT);
        return true;
    };
    m_backend.Key(VK_SHIFT, true);
    m_backend.Key('X', true);
    EXPECT_EQ(0, GetKeyState(VK_SHIFT)) << "nothing taken from the queue yet";
    EXPECT_NE(0, GetAsyncKeyState(VK_SHIFT) & 0x8000);
    m_log.Start();
    Pump();
    EXPECT_NE(0, during & 0x8000);
    EXPECT_EQ(1u, m_log.Count(m_c, WM_CHAR));
    auto lines = m_log.LinesOf(m_c);
    EXPECT_EQ("c WM_CHAR 'X' 0x002d0001", lines.back());
    m_backend.Key('X', false);
    m_backend.Key(VK_SHIFT, false);
    // Caps lock toggles on a press.
    m_backend.KeyPress(VK_CAPITAL);
    m_backend.KeyPress('Q');
    Pump();
    EXPECT_EQ(1, GetKeyState(VK_CAPITAL) & 1);
    auto after = m_log.LinesOf(m_c);
    EXPECT_NE(after.end(), std::find(after.begin(), after.end(), "c WM_CHAR 'Q' 0x00100001"));
    m_backend.KeyPress(VK_CAPITAL);
    Pump();
}

// Enter on a dialog's OK closes it with the key still down (an X server that never got the key's
// release repeats it): the repeats must not press anything in the window that comes next.
TEST_F(GuiInput, AHeldKeyRepeatsOnlyIntoTheWindowItsPressWentTo) {
    HWND dialog = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{600, 100, 900, 400});
    HWND field = MakeChild(dialog, "f", 2, RECT{10, 10, 110, 40});
    SetFocus(field);
    Pump();
    m_log.Start();
    m_backend.Key(VK_RETURN, true);
    Pump();
    EXPECT_EQ(1u, m_log.Count(field, WM_KEYDOWN)) << "the press goes to the dialog's field";
    DestroyWindow(dialog);
    HWND next = MakeTop("n", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{600, 100, 900, 400});
    SetFocus(next);
    Pump();
    ASSERT_EQ(next, GetFocus());
    m_log.Start();
    m_backend.Key(VK_RETURN, true);
    m_backend.Key(VK_RETURN, true);
    Pump();
    EXPECT_EQ(0u, m_log.Count(next, WM_KEYDOWN)) << Join(m_log.LinesOf(next));
    EXPECT_EQ(0u, m_log.Count(next, WM_CHAR)) << Join(m_log.LinesOf(next));
    // Once the key is up, a new press is the next window's.
    m_backend.Key(VK_RETURN, false);
    m_backend.KeyPress(VK_RETURN);
    Pump();
    EXPECT_EQ(1u, m_log.Count(next, WM_KEYDOWN)) << Join(m_log.LinesOf(next));
    EXPECT_EQ(0, GetKeyState(VK_RETURN) & 0x8000);

    // Held while the focus moves inside one window (Tab or an arrow through its controls), the
    // key repeats where the focus went.
    SetFocus(m_c);
    Pump();
    m_log.Start();
    m_backend.Key(VK_DOWN, true);
    Pump();
    SetFocus(m_a);
    m_backend.Key(VK_DOWN, true);
    Pump();
    m_backend.Key(VK_DOWN, false);
    Pump();
    EXPECT_EQ(1u, m_log.Count(m_c, WM_KEYDOWN));
    EXPECT_EQ(1u, m_log.Count(m_a, WM_KEYDOWN)) << "the repeat, in the same window";
}

TEST_F(GuiInput, AltKeysAreSystemKeysAndWheelGoesToTheFocus) {
    SetFocus(m_c);
    m_log.Start();
    m_backend.Key(VK_MENU, true);
    m_backend.KeyPress('F');
    m_backend.Key(VK_MENU, false);
    // The cursor is elsewhere; the wheel still turns the focus window.
    m_backend.MouseMove(5, 5);
    m_backend.Wheel(-120);
    Pump();
    std::vector<std::string> lines = m_log.LinesOf(m_c);
    std::vector<std::string> expected{
        // The first Alt of a window the mouse opened shows its access keys.
        "c 0x0129 0x0 0x0",
        "c 0x0127 0x20002 0x0",
        "c 0x0128 0x20002 0x0",
        "c WM_SYSKEYDOWN 0x12 0x20380001",
        "c WM_SYSKEYDOWN 0x46 0x20210001",
        "c WM_SYSCHAR 'f' 0x20210001",
        "c WM_SYSKEYUP 0x46 0xe0210001",
        "c WM_SYSKEYUP 0x12 0xc0380001",
        "c WM_MOUSEWHEEL -120 - 5,5",
    };
    EXPECT_EQ(Join(expected), Join(lines));
    // Unhandled, the wheel climbs to the parent.
    EXPECT_EQ(1u, m_log.Count(m_a, WM_MOUSEWHEEL));
}

TEST_F(GuiInput, ShiftF10AndTheMenuKeyAskForTheFocusContextMenu) {
    SetFocus(m_c);
    struct Case {
        const char* name;
        std::function<void()> keys;
    };
    const Case cases[] = {
        {"Shift+F10",
         [&] {
             m_backend.Key(VK_SHIFT, true);
             m_backend.KeyPress(VK_F10);
             m_backend.Key(VK_SHIFT, false);
         }},
        {"the Menu key", [&] { m_backend.KeyPress(VK_APPS); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Start();
        c.keys();
        Pump();
        // Asked of the focus with the place -1 (for the keyboard), handed on to the parent.
        auto lines = m_log.LinesOf(m_c);
        EXPECT_EQ(1u, m_log.Count(m_c, WM_CONTEXTMENU)) << Join(lines);
        EXPECT_EQ(1u, m_log.Count(m_a, WM_CONTEXTMENU));
        EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(),
                                            [](const std::string& l) {
                                                return l.find("WM_CONTEXTMENU") != std::string::npos &&
                                                       l.find(" 0xffffffff") != std::string::npos;
                                            }))
            << Join(lines);
        EXPECT_EQ(0u, m_log.Count(m_a, WM_SYSCOMMAND)) << "no menu bar";
        m_log.Clear();
    }
}

// A window opened by a mouse user shows no focus rectangle and no access-key underline until
// the keyboard is used; one opened from the keyboard shows them at once; a child shows what
// its window shows.
TEST_F(GuiInput, NewWindowsHideTheKeyboardCuesUntilTheKeyboardIsUsed) {
    const WORD hidden = UISF_HIDEFOCUS | UISF_HIDEACCEL;
    m_backend.Click(150, 150);
    Pump();
    HWND byMouse = MakeTop("by mouse", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{50, 50, 300, 200});
    HWND child = MakeChild(byMouse, "child", 1, RECT{10, 10, 60, 30});
    EXPECT_EQ(hidden, SendMessageW(byMouse, WM_QUERYUISTATE, 0, 0));
    EXPECT_EQ(hidden, SendMessageW(child, WM_QUERYUISTATE, 0, 0));
    SetFocus(child);
    m_backend.KeyPress(VK_TAB);
    Pump();
    HWND byKeys = MakeTop("by keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{60, 60, 300, 200});
    EXPECT_EQ(0, SendMessageW(byKeys, WM_QUERYUISTATE, 0, 0));
    EXPECT_EQ(0, SendMessageW(MakeChild(byKeys, "child", 1, RECT{10, 10, 60, 30}), WM_QUERYUISTATE, 0, 0));
    // The Tab the child took showed the focus in its whole window; the access keys wait for Alt.
    EXPECT_EQ(UISF_HIDEACCEL, SendMessageW(byMouse, WM_QUERYUISTATE, 0, 0));
    EXPECT_EQ(UISF_HIDEACCEL, SendMessageW(child, WM_QUERYUISTATE, 0, 0));
    SetActiveWindow(byMouse);
    SetFocus(child);
    m_backend.KeyPress(VK_MENU);
    Pump();
    EXPECT_EQ(0, SendMessageW(child, WM_QUERYUISTATE, 0, 0));
}

TEST_F(GuiInput, CaptureTakesTheMouseWithoutHitTests) {
    SetCapture(m_c);
    m_log.Start();
    m_backend.MouseMove(600, 600);
    m_backend.MouseButton(NerMouseButton::Left, true);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    POINT origin = InChild(0, 0);
    std::vector<std::string> expected{
        "c WM_MOUSEMOVE - " + std::to_string(600 - origin.x) + "," + std::to_string(600 - origin.y),
        "c WM_LBUTTONDOWN L " + std::to_string(600 - origin.x) + "," + std::to_string(600 - origin.y),
        "c WM_LBUTTONUP - " + std::to_string(600 - origin.x) + "," + std::to_string(600 - origin.y),
    };
    EXPECT_EQ(Join(expected), Join(TakeLog()));
    ReleaseCapture();
}

// A press and the moves after it arrive together, before the program has taken the press and
// captured the mouse for it (a quick drag off a control): the moves belong to the capture the
// press then sets, not to where the pointer was when they arrived, and once the release has
// given the capture back the next move goes by the point again.
TEST_F(GuiInput, MovesQueuedBehindAPressGoToTheCaptureItsHandlingSets) {
    HWND b = MakeTop("b", WS_POPUP | WS_VISIBLE, RECT{600, 100, 900, 400});
    Pump();
    Handlers()[WM_LBUTTONDOWN] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
        if (h == m_c)
            SetCapture(h);
        r = 0;
        return true;
    };
    Handlers()[WM_LBUTTONUP] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
        if (h == m_c && GetCapture() == h)
            ReleaseCapture();
        r = 0;
        return true;
    };
    const POINT press = InChild(5, 5);
    const POINT origin = InChild(0, 0);
    auto at = [&](POINT p, HWND relativeTo) {
        POINT o{0, 0};
        ClientToScreen(relativeTo, &o);
        return std::to_string(p.x - o.x) + "," + std::to_string(p.y - o.y);
    };
    struct Row {
        const char* where;
        POINT to;
        HWND under; // gets the move after the release, by the point again
        const char* name;
    } rows[] = {
        {"outside every window of the program", POINT{1000, 700}, nullptr, ""},
        {"over another of its windows", POINT{700, 200}, b, "b"},
        {"over the pressed window's parent", POINT{400, 300}, m_a, "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        m_backend.AdvanceClock(1000); // each row's press is a click of its own, not a double one
        m_backend.MouseMove(press.x, press.y);
        Pump();
        m_log.Start();
        // Nothing is pumped in between: the layer holds all of it when the press is taken.
        m_backend.MouseButton(NerMouseButton::Left, true);
        m_backend.MouseMove(row.to.x, row.to.y);
        m_backend.MouseButton(NerMouseButton::Left, false);
        m_backend.MouseMove(row.to.x + 1, row.to.y);
        Pump();
        std::vector<std::string> mouse;
        for (const std::string& l : TakeLog()) {
            const std::string msg = l.substr(l.find(' ') + 1, l.find(' ', l.find(' ') + 1) - l.find(' ') - 1);
            if (msg == "WM_MOUSEMOVE" || msg.rfind("WM_LBUTTON", 0) == 0)
                mouse.push_back(l);
        }
        m_log.Stop();
        std::string cap = std::to_string(row.to.x - origin.x) + "," + std::to_string(row.to.y - origin.y);
        std::vector<std::string> expected{
            "c WM_LBUTTONDOWN L " + at(press, m_c),
            "c WM_MOUSEMOVE L " + cap,
            "c WM_LBUTTONUP - " + cap,
        };
        if (row.under != nullptr)
            expected.push_back(std::string(row.name) + " WM_MOUSEMOVE - " +
                               at(POINT{row.to.x + 1, row.to.y}, row.under));
        EXPECT_EQ(Join(expected), Join(mouse));
        EXPECT_EQ(nullptr, GetCapture()) << "the release was taken by the capture's window";
        ReleaseCapture();
    }
}

TEST_F(GuiInput, APressOnAnInactiveWindowActivatesIt) {
    HWND b = MakeTop("b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{600, 100, 900, 400});
    Pump();
    EXPECT_EQ(b, GetActiveWindow());
    POINT p = InChild(5, 5);
    m_log.Start();
    m_backend.Click(p.x, p.y);
    Pump();
    EXPECT_EQ(m_a, GetActiveWindow());
    EXPECT_EQ(m_a, GetFocus());
    auto lines = m_log.LinesOf(m_c);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ("c WM_MOUSEACTIVATE a HTCLIENT WM_LBUTTONDOWN", lines[4]);
    auto top = m_log.LinesOf(m_a);
    bool clickActive = false;
    for (auto& l : top)
        clickActive |= l == "a WM_ACTIVATE CLICKACTIVE b";
    EXPECT_TRUE(clickActive);
}

TEST_F(GuiInput, TrackMouseEventLeaveAndHoverOnTheVirtualClock) {
    POINT p = InChild(5, 5);
    m_backend.MouseMove(p.x, p.y);
    Pump();
    TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE | TME_HOVER, m_c, 400};
    ASSERT_TRUE(TrackMouseEvent(&tme));
    m_log.Start();
    m_backend.AdvanceClock(399);
    Pump();
    EXPECT_EQ(0u, m_log.Count(m_c, WM_MOUSEHOVER));
    m_backend.AdvanceClock(1);
    Pump();
    EXPECT_EQ(1u, m_log.Count(m_c, WM_MOUSEHOVER));
    m_backend.MouseMove(p.x + 200, p.y + 100);
    Pump();
    EXPECT_EQ(1u, m_log.Count(m_c, WM_MOUSELEAVE));
    TRACKMOUSEEVENT q{sizeof q, TME_QUERY, nullptr, 0};
    TrackMouseEvent(&q);
    EXPECT_EQ(0u, q.dwFlags) << "tracking ends with the leave";
}

TEST_F(GuiInput, SendInputGoesThroughTheLayersOwnQueue) {
    SetFocus(m_c);
    INPUT in[2]{};
    in[0].type = INPUT_KEYBOARD;
    in[0].ki.wVk = 'K';
    in[1].type = INPUT_KEYBOARD;
    in[1].ki.wVk = 'K';
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    m_log.Start();
    m_backend.AdvanceClock(1234);
    EXPECT_EQ(2u, SendInput(2, in, sizeof(INPUT)));
    Pump();
    EXPECT_EQ(1u, m_log.Count(m_c, WM_KEYDOWN));
    EXPECT_EQ(1u, m_log.Count(m_c, WM_CHAR));
    LASTINPUTINFO li{sizeof li, 0};
    ASSERT_TRUE(GetLastInputInfo(&li));
    EXPECT_EQ(GetTickCount(), li.dwTime);
    EXPECT_EQ(0u, SendInput(1, in, 12));
}

TEST_F(GuiInput, CaretsBelongToTheirThread) {
    EXPECT_FALSE(SetCaretPos(1, 1));
    ASSERT_TRUE(CreateCaret(m_c, nullptr, 2, 14));
    EXPECT_TRUE(SetCaretPos(4, 5));
    POINT p{};
    EXPECT_TRUE(GetCaretPos(&p));
    EXPECT_EQ(4, p.x);
    EXPECT_TRUE(ShowCaret(m_c));
    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(m_c, nullptr), &gti));
    EXPECT_EQ(m_c, gti.hwndCaret);
    EXPECT_EQ(16, gti.rcCaret.bottom - gti.rcCaret.top + 2);
    EXPECT_TRUE(DestroyCaret());
    EXPECT_FALSE(DestroyCaret());
}

} // namespace
} // namespace NER::gui::test

namespace NER::gui::test {
namespace {

TEST_F(GuiInput, MessageBeepRingsTheBackendsBellWithItsType) {
    EXPECT_TRUE(m_backend.GetBells().empty());
    const UINT types[] = {MB_ICONERROR, 0, MB_ICONWARNING};
    for (UINT type : types)
        EXPECT_TRUE(MessageBeep(type));
    EXPECT_EQ((std::vector<UINT>{MB_ICONERROR, 0, MB_ICONWARNING}), m_backend.GetBells());
}

} // namespace
} // namespace NER::gui::test
