// The layer's windows as a screen reader reads them off an accessibility bus of the test's own:
// a window of standard controls gives its names, roles, states and places; the focus moving
// between controls reaches the client as focus events; a client presses a button; and a
// program with no bus to publish to says why.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>

#include "platform-gui/atspi/atspi-bridge.h"
#include "platform-gui/tests/support/atspi_bus.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Builds real windows, puts the bridge on a bus private to the test and checks what arrives at the
// far end, in the text lines of a client. The fixture starts the bus before the bridge and stops
// them the other way round. A test makes its windows, pumps, then starts a client with a command
// word (tree, focus or press) and the application's name, which is the short name of the running
// program. The last test has no such bus and follows the bridge's state to failure and then to
// off.
std::string AppName() {
    return program_invocation_short_name;
}

class AtspiBridge : public GuiTest {
protected:
    // A failed ASSERT here skips the test body but not TearDown, which is then reached with the
    // bus or the bridge not started.
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(m_bus.Start());
        ASSERT_TRUE(StartBridgeOn(m_bus));
    }
    void TearDown() override {
        NerGuiStopAccessibility();
        m_bus.Stop();
        GuiTest::TearDown();
    }

    // A settings window: a label and its edit, a check box that is checked, the default push
    // button and one that is switched off.
    HWND Settings() {
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 300});
        // UTF-16 here, and expected back as the same text in a narrow literal, so the title also
        // tests the conversion beyond ASCII.
        SetWindowTextW(m_top, u"Köln – 日本語の設定");
        // Takes edges and passes on a size: RECT{90, 10, 380, 30} makes a control 290 wide and 20
        // high. For a child window the HMENU argument is its id.
        auto make = [&](const char16_t* cls, const char16_t* text, DWORD style, int id, RECT r) {
            return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, m_top,
                                   reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        };
        // Must come directly before the edit, which is named by it. The & marks the access key and
        // is not expected in the name.
        make(u"STATIC", u"&Folder:", 0, 10, RECT{10, 10, 80, 30});
        m_edit = make(u"EDIT", u"/home/ana", WS_TABSTOP | WS_BORDER, 11, RECT{90, 10, 380, 30});
        m_check = make(u"BUTTON", u"Keep a &copy", WS_TABSTOP | BS_AUTOCHECKBOX, 12, RECT{10, 40, 200, 60});
        SendMessageW(m_check, BM_SETCHECK, BST_CHECKED, 0);
        m_ok = make(u"BUTTON", u"&OK", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, RECT{200, 150, 280, 175});
        m_apply = make(u"BUTTON", u"&Apply", WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, 13,
                       RECT{290, 150, 370, 175});
        Pump();
        return m_top;
    }

    CPrivateA11yBus m_bus;
    HWND m_top = nullptr, m_edit = nullptr, m_check = nullptr, m_ok = nullptr, m_apply = nullptr;
};

// The line of the client's tree that begins with the depth, the role and the name.
std::string LineOf(const std::vector<std::string>& lines, const std::string& start) {
    // rfind with position 0 can match at the start alone, so this is a prefix test. The first
    // match wins; without one the result is empty, which the callers read as absence.
    for (const std::string& l : lines)
        if (l.rfind(start, 0) == 0)
            return l;
    return std::string();
}

// The place in the client's form, x,y,width,height on the screen: a window rectangle of
// {100,100,500,300} gives "100,100,400,200".
std::string Extents(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) +
           "," + std::to_string(r.bottom - r.top);
}

TEST_F(AtspiBridge, AClientReadsTheNamesRolesStatesAndPlacesOfAWindowsControls) {
    Settings();
    CA11yClient client;
    ASSERT_TRUE(client.Start(m_bus, {"tree", AppName()}));
    const std::vector<std::string> lines = client.Lines();
    ASSERT_FALSE(lines.empty());
    // A line is the depth, a space, the role, then name, states and place divided by bars. The
    // application has no states, and "-" for its place.
    EXPECT_EQ("0 application|" + AppName() + "||-", lines[0]) << client.Text();
    struct Row {
        const char* start; // depth role|name|
        const char* states;
        HWND where;
    };
    // The states are compared as one string, so they must be listed in alphabetical order. The bar
    // that ends each start makes the name match as a whole, and a null window leaves the place
    // unchecked.
    const Row rows[] = {
        {"1 frame|Köln – 日本語の設定|", "active,enabled,focusable,resizable,sensitive,showing,visible",
         m_top},
        {"2 label|Folder:|", "enabled,read only,sensitive,showing,visible", nullptr},
        // An edit is named by the label before it.
        {"2 text|Folder:|", "editable,enabled,focusable,sensitive,showing,single line,visible", m_edit},
        {"2 check box|Keep a copy|", "checkable,checked,enabled,focusable,sensitive,showing,visible",
         m_check},
        {"2 push button|OK|", "enabled,focusable,is default,sensitive,showing,visible", m_ok},
        // Switched off: neither enabled nor sensitive.
        {"2 push button|Apply|", "focusable,showing,visible", m_apply},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.start);
        const std::string line = LineOf(lines, r.start);
        // Has to stop the test: substr on an empty line would throw.
        ASSERT_FALSE(line.empty()) << client.Text();
        std::string rest = line.substr(std::string(r.start).size());
        const std::string states = rest.substr(0, rest.find('|'));
        EXPECT_EQ(r.states, states) << line;
        if (r.where != nullptr)
            EXPECT_EQ(Extents(r.where), rest.substr(rest.find('|') + 1)) << line;
    }
    EXPECT_EQ("end", lines.back());
}

TEST_F(AtspiBridge, TheFocusMovingBetweenControlsReachesTheClient) {
    Settings();
    // The focus starts on the edit, so that each of the three moves below, the last one back to
    // the edit, is a real change and the client gets the 3 events it was told to expect.
    SetFocus(m_edit);
    Pump();
    CA11yClient client;
    ASSERT_TRUE(client.Start(m_bus, {"focus", AppName(), "3"}));
    // Focus moves made before the client listens would be lost to it, so none is made until it
    // says it is ready.
    ASSERT_TRUE(client.WaitForLine([](const std::string& l) { return l == "ready"; })) << client.Text();
    for (HWND h : {m_check, m_ok, m_edit}) {
        SetFocus(h);
        Pump();
    }
    const std::vector<std::string> lines = client.Lines();
    std::vector<std::string> focus;
    for (const std::string& l : lines)
        if (l.rfind("focus ", 0) == 0)
            focus.push_back(l);
    EXPECT_EQ((std::vector<std::string>{"focus check box|Keep a copy", "focus push button|OK",
                                        "focus text|Folder:"}),
              focus)
        << client.Text();
}

TEST_F(AtspiBridge, AClientPressesAButtonThroughItsAction) {
    Settings();
    int clicks = 0;
    Handlers()[WM_COMMAND] = [&](HWND h, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        if (h == m_top && LOWORD(wp) == IDOK && HIWORD(wp) == BN_CLICKED)
            ++clicks;
        r = 0;
        return true;
    };
    CA11yClient client;
    ASSERT_TRUE(client.Start(m_bus, {"press", AppName(), "OK"}));
    const std::vector<std::string> lines = client.Lines();
    // This is the client's own word on the action. That the button was really clicked is seen on
    // this side, by serving until the WM_COMMAND has come.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "pressed True")) << client.Text();
    ASSERT_TRUE(ServeUntil([&] { return clicks == 1; })) << client.Text();
}

TEST_F(AtspiBridge, AWindowThatGoesLeavesTheTree) {
    Settings();
    HWND other = MakeTop("other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{600, 100, 800, 200});
    SetWindowTextW(other, u"Second window");
    Pump();
    CA11yClient before;
    ASSERT_TRUE(before.Start(m_bus, {"tree", AppName()}));
    // Shows that the window was in the tree to begin with; otherwise its absence below would prove
    // nothing.
    EXPECT_FALSE(LineOf(before.Lines(), "1 frame|Second window|").empty()) << before.Text();
    DestroyWindow(other);
    Pump();
    CA11yClient after;
    ASSERT_TRUE(after.Start(m_bus, {"tree", AppName()}));
    const std::vector<std::string> lines = after.Lines();
    EXPECT_TRUE(LineOf(lines, "1 frame|Second window|").empty()) << after.Text();
    // The first window must still be listed, so a failed or empty read cannot pass for a window
    // that went.
    EXPECT_FALSE(LineOf(lines, "1 frame|Köln").empty()) << after.Text();
}

// Without a bus given or named by the environment, and with no session bus, the bridge fails
// with the reason; the layer runs on.
class AtspiWithoutBus : public GuiTest {};

TEST_F(AtspiWithoutBus, TheBridgeSaysWhyAndTheLayerRunsOn) {
    const char* keep[] = {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
    // Holds just the variables that had a value; one that was unset gets no entry and so stays
    // unset after the restore at the end.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : keep) {
        if (const char* v = std::getenv(name))
            saved.emplace_back(name, v);
        ::unsetenv(name);
    }
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-kr-runtime", 1);
    std::string error;
    // Starting succeeds even with no bus to be found. The failure shows later, in the state, so
    // the test serves until it appears.
    ASSERT_TRUE(NerGuiStartAccessibility("", error)) << error;
    std::string detail;
    EXPECT_TRUE(ServeUntil([&] { return NerGuiAccessibilityState(&detail) == NerAtspiState::Failed; }));
    EXPECT_NE(std::string::npos, detail.find("no accessibility bus")) << detail;
    NerGuiStopAccessibility();
    EXPECT_EQ(NerAtspiState::Off, NerGuiAccessibilityState());
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const auto& [name, value] : saved)
        ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace
} // namespace NER::gui::test
