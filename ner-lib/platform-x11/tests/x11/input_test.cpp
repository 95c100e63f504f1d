// The pointer through xdotool: clicks of each button at the right client coordinates, double
// clicks, the wheel, the pointer leaving the window, a move that came with its press going to
// the capture the press set, and clicks on the controls a group box frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

struct Press {
    UINT msg;
    int x;
    int y;
};

class X11Input : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN,
                       WM_MBUTTONUP, WM_LBUTTONDBLCLK, WM_MOUSEWHEEL, WM_MOUSELEAVE}) {
            Handlers()[m] = [this](HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) {
                if (h != m_window)
                    return false;
                if (msg == WM_MOUSEWHEEL)
                    m_presses.push_back(Press{msg, GET_WHEEL_DELTA_WPARAM(wp), 0});
                else
                    m_presses.push_back(Press{msg, GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
                r = 0;
                return true;
            };
        }
        m_window = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
        ASSERT_TRUE(WaitFor([&]() { return Viewable(XOf(m_window)); }));
        POINT o{0, 0};
        ClientToScreen(m_window, &o);
        m_origin = o;
    }
    std::string Text() {
        std::string s;
        for (const Press& p : m_presses)
            s += CNerMessageLog::MessageName(p.msg) + " " + std::to_string(p.x) + "," + std::to_string(p.y) +
                 "\n";
        return s;
    }
    HWND m_window = nullptr;
    POINT m_origin{};
    std::vector<Press> m_presses;
};

TEST_F(X11Input, ClicksArriveAtTheirClientCoordinates) {
    struct Row {
        int x, y;
        int button;
        UINT down, up;
    } rows[] = {
        {200, 200, 1, WM_LBUTTONDOWN, WM_LBUTTONUP}, {350, 250, 3, WM_RBUTTONDOWN, WM_RBUTTONUP},
        {150, 390, 2, WM_MBUTTONDOWN, WM_MBUTTONUP}, {109, 132, 1, WM_LBUTTONDOWN, WM_LBUTTONUP},
        {491, 391, 1, WM_LBUTTONDOWN, WM_LBUTTONUP},
    };
    for (const Row& r : rows) {
        m_presses.clear();
        // The places are apart: no two clicks make a double click.
        CommandResult c = RunServing("xdotool mousemove " + std::to_string(r.x) + " " + std::to_string(r.y) +
                                     " click " + std::to_string(r.button));
        ASSERT_EQ(0, c.status) << c.out;
        ASSERT_TRUE(WaitFor([&]() { return m_presses.size() >= 2; })) << r.x << "," << r.y;
        int cx = r.x - m_origin.x, cy = r.y - m_origin.y;
        std::string expected = CNerMessageLog::MessageName(r.down) + " " + std::to_string(cx) + "," +
                               std::to_string(cy) + "\n" + CNerMessageLog::MessageName(r.up) + " " +
                               std::to_string(cx) + "," + std::to_string(cy) + "\n";
        EXPECT_EQ(expected, Text());
    }
}

TEST_F(X11Input, DoubleClicksWheelAndLeaving) {
    RunServing("xdotool mousemove 300 250");
    m_presses.clear();
    // Read in one go after the tool is done: the layer's clock sees both clicks at once.
    ASSERT_EQ(0, RunCommand("xdotool click --repeat 2 --delay 60 1").status);
    ASSERT_TRUE(WaitFor([&]() { return m_presses.size() >= 4; }));
    int cx = 300 - m_origin.x, cy = 250 - m_origin.y;
    std::string at = " " + std::to_string(cx) + "," + std::to_string(cy) + "\n";
    EXPECT_EQ("WM_LBUTTONDOWN" + at + "WM_LBUTTONUP" + at + "WM_LBUTTONDBLCLK" + at + "WM_LBUTTONUP" + at,
              Text());

    m_presses.clear();
    ASSERT_EQ(0, RunServing("xdotool click 4 click 5 click 5").status);
    ASSERT_TRUE(WaitFor([&]() { return m_presses.size() >= 3; }));
    EXPECT_EQ("WM_MOUSEWHEEL 120,0\nWM_MOUSEWHEEL -120,0\nWM_MOUSEWHEEL -120,0\n", Text());

    m_presses.clear();
    TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, m_window, 0};
    ASSERT_TRUE(TrackMouseEvent(&tme));
    ASSERT_EQ(0, RunServing("xdotool mousemove 900 800").status);
    ASSERT_TRUE(WaitFor([&]() { return !m_presses.empty(); }));
    EXPECT_EQ("WM_MOUSELEAVE 0,0\n", Text());
}

// A press and a move off the pressed control reach the layer together (the program was busy):
// the control captures the mouse when it handles the press, and the move and the release, which
// the server sends the pressed window whatever lies under the pointer, go to that capture with
// coordinates relative to it.
TEST_F(X11Input, AMoveThatCameWithThePressGoesToTheCaptureThePressSets) {
    HWND other = Make(WS_POPUP | WS_VISIBLE, RECT{700, 100, 1000, 400});
    HWND control = CreateWindowExW(0, u"KrX11Test", nullptr, WS_CHILD | WS_VISIBLE, 10, 10, 100, 50, m_window,
                                   nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitFor([&]() { return Viewable(XOf(other)); }));
    std::vector<std::string> seen;
    auto note = [&](HWND h, UINT msg, LPARAM lp) {
        const std::string who = h == control ? "control" : h == other ? "other" : h == m_window ? "top" : "?";
        seen.push_back(who + " " + CNerMessageLog::MessageName(msg) + " " + std::to_string(GET_X_LPARAM(lp)) +
                       "," + std::to_string(GET_Y_LPARAM(lp)));
    };
    bool armed = false;
    Handlers()[WM_LBUTTONDOWN] = [&](HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT& r) {
        note(h, msg, lp);
        if (h == control)
            SetCapture(h);
        r = 0;
        return true;
    };
    Handlers()[WM_LBUTTONUP] = [&](HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT& r) {
        note(h, msg, lp);
        if (GetCapture() == h)
            ReleaseCapture();
        r = 0;
        return true;
    };
    Handlers()[WM_MOUSEMOVE] = [&](HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT& r) {
        if (armed)
            note(h, msg, lp);
        r = 0;
        return true;
    };
    POINT origin{0, 0};
    ClientToScreen(control, &origin);
    const POINT press{origin.x + 20, origin.y + 20};
    struct Row {
        const char* where;
        POINT to;
    } rows[] = {{"outside every window of the program", POINT{1100, 800}},
                {"over another of its windows", POINT{800, 250}},
                {"over the control's parent", POINT{400, 300}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        PastDoubleClick();
        ASSERT_EQ(0,
                  RunServing("xdotool mousemove " + std::to_string(press.x) + " " + std::to_string(press.y))
                      .status);
        ASSERT_TRUE(InputTaken());
        armed = true;
        seen.clear();
        // Not served meanwhile: the layer finds all three waiting when it next reads the server.
        CommandResult c = RunCommand("xdotool mousedown 1 mousemove " + std::to_string(row.to.x) + " " +
                                     std::to_string(row.to.y) + " mouseup 1");
        m_lastClick = std::chrono::steady_clock::now();
        ASSERT_EQ(0, c.status) << c.out;
        const bool released = WaitFor(
            [&]() {
                return std::find_if(seen.begin(), seen.end(), [](const std::string& s) {
                           return s.find(" WM_LBUTTONUP ") != std::string::npos;
                       }) != seen.end();
            },
            10000);
        armed = false;
        const std::string at =
            std::to_string(row.to.x - origin.x) + "," + std::to_string(row.to.y - origin.y);
        // What follows the release (the ungrab's crossing into the window under the pointer)
        // goes by the point again, whenever it comes.
        std::string text;
        for (const std::string& s : seen) {
            text += s + "\n";
            if (s.find(" WM_LBUTTONUP ") != std::string::npos)
                break;
        }
        EXPECT_TRUE(released) << text;
        EXPECT_EQ("control WM_LBUTTONDOWN 20,20\ncontrol WM_MOUSEMOVE " + at + "\ncontrol WM_LBUTTONUP " +
                      at + "\n",
                  text);
        EXPECT_EQ(nullptr, GetCapture());
        ReleaseCapture();
    }
}

TEST_F(X11Input, ClicksReachTheControlsInsideAGroupBox) {
    // As in a dialog template: the group box comes first, so it lies above the controls it
    // frames, and its transparent hit test hands the click to the control beneath.
    auto child = [&](const char16_t* cls, DWORD style, const char16_t* text, int id, RECT r) {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, m_window, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                               nullptr, nullptr);
    };
    child(u"Button", BS_GROUPBOX, u"Group", 10, RECT{10, 10, 300, 200});
    HWND radio = child(u"Button", BS_AUTORADIOBUTTON | WS_GROUP, u"Radio", 11, RECT{20, 30, 140, 50});
    HWND check = child(u"Button", BS_AUTOCHECKBOX, u"Check", 12, RECT{20, 60, 140, 80});
    HWND edit = child(u"Edit", WS_BORDER, u"", 13, RECT{20, 90, 200, 112});
    Pump();
    auto clickOn = [&](HWND control) {
        RECT r{};
        GetWindowRect(control, &r);
        return RunServing("xdotool mousemove " + std::to_string(r.left + 6) + " " +
                          std::to_string((r.top + r.bottom) / 2) + " click 1");
    };
    ASSERT_EQ(0, clickOn(radio).status);
    EXPECT_TRUE(WaitFor([&]() { return SendMessageW(radio, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 10000));
    ASSERT_EQ(0, clickOn(check).status);
    EXPECT_TRUE(WaitFor([&]() { return SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 10000));
    ASSERT_EQ(0, clickOn(edit).status);
    EXPECT_TRUE(WaitFor([&]() { return GetFocus() == edit; }, 10000));
    // The group box's own empty space still belongs to the window beneath it.
    m_presses.clear();
    ASSERT_EQ(0, RunServing("xdotool mousemove " + std::to_string(m_origin.x + 250) + " " +
                            std::to_string(m_origin.y + 190) + " click 1")
                     .status);
    EXPECT_TRUE(WaitFor([&]() { return m_presses.size() >= 2; }, 10000));
    EXPECT_EQ("WM_LBUTTONDOWN 250,190\nWM_LBUTTONUP 250,190\n", Text());
}

} // namespace
} // namespace NER::gui::test
