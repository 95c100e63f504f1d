// An element tree as a screen reader reads it off an accessibility bus of the test's own: the
// dialog's stops with the names their labels and tooltips give them, their roles and states;
// the focus moving to a windowless button and on to a control with a window; a client pressing
// the windowless button; and the same on an X server, where the program's own start publishes
// the windows and the keyboard moves the focus.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <cstdlib>

#include "platform-gui/atspi/atspi-bridge.h"
#include "platform-gui/tests/support/atspi_bus.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/tests/ui/accessible_support.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {
namespace {

// A sign-in dialog: a labelled edit, a windowless button named by its tooltip, a push button
// with a window, and a labelled password edit.
struct SignIn {
    CTestDialog* dialog = nullptr;
    CNerUIEdit* name = nullptr;
    CAccButton* send = nullptr;
    CNerUIButton* cancel = nullptr;
    CNerUIEdit* password = nullptr;

    SignIn() {
        dialog = new CTestDialog(u"Anmeldung – サインイン");
        dialog->AddRef();
        auto* page = new CNerUITablePane;
        name = new CNerUIEdit(u"Ann");
        send = new CAccButton("send");
        send->SetTooltip(CNerUITextID(u"Send && close"));
        cancel = new CNerUIButton(CNerUITextID(u"&Cancel"));
        password = new CNerUIEdit(u"hunter2");
        password->SetProtected();
        CNerUITableBuilder& b = page->GetTableBuilder();
        b.AddRow(Label(u"&Name:"));
        b.AddRow(name);
        b.AddRow(send);
        b.AddRow(cancel);
        b.AddRow(Label(u"Password"));
        b.AddRow(password);
        b.AddFiller();
        b.Done();
        dialog->GetRootPane()->AddPage(page, CStringW(u"page"));
    }
    ~SignIn() { dialog->Release(); }
};

std::string LineOf(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& l : lines)
        if (l.rfind(start, 0) == 0)
            return l;
    return std::string();
}

// The states field of a tree line.
std::string StatesOf(const std::string& line, const std::string& start) {
    if (line.empty())
        return "<missing>";
    std::string rest = line.substr(start.size());
    return rest.substr(0, rest.find('|'));
}

std::vector<std::string> FocusLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("focus ", 0) == 0)
            out.push_back(l);
    return out;
}

// The stops a reader finds, with the states that matter to it.
void ExpectSignInTree(const std::vector<std::string>& lines, const std::string& text) {
    struct Row {
        const char* start;
        const char* states;
    };
    const Row rows[] = {
        {"1 dialog|Anmeldung – サインイン|", nullptr},
        // The edit is named by the label before it (and has the dialog's first focus), the
        // windowless button by its tooltip.
        {"2 text|Name:|", "editable,enabled,focusable,focused,sensitive,showing,single line,visible"},
        {"2 push button|Send & close|", "enabled,focusable,sensitive,showing,visible"},
        {"2 push button|Cancel|", "enabled,focusable,sensitive,showing,visible"},
        {"2 password text|Password|", "editable,enabled,focusable,sensitive,showing,single line,visible"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.start);
        const std::string line = LineOf(lines, r.start);
        EXPECT_FALSE(line.empty()) << text;
        if (r.states != nullptr)
            EXPECT_EQ(r.states, StatesOf(line, r.start)) << text;
    }
    // A password's text is nowhere in what a reader gets.
    EXPECT_EQ(std::string::npos, text.find("hunter2")) << text;
}

class AtspiElements : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Seen().clear();
        ASSERT_TRUE(m_bus.Start());
        ASSERT_TRUE(StartBridgeOn(m_bus));
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        SetWindowTextW(m_owner, u"Owner");
        m_hWnd = m_form.dialog->CreateModeless(m_owner);
        ASSERT_NE(nullptr, m_hWnd);
        Pump();
    }
    void TearDown() override {
        if (m_hWnd != nullptr && IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
        NerGuiStopAccessibility();
        m_bus.Stop();
        Seen().clear();
        GuiTest::TearDown();
    }

    CPrivateA11yBus m_bus;
    SignIn m_form;
    HWND m_owner = nullptr;
    HWND m_hWnd = nullptr;
};

TEST_F(AtspiElements, AReaderFindsTheStopsWithTheNamesTheirLabelsAndTooltipsGive) {
    CA11yClient client;
    ASSERT_TRUE(client.Start(m_bus, {"tree", program_invocation_short_name}));
    const std::vector<std::string> lines = client.Lines();
    ExpectSignInTree(lines, client.Text());
    // The owner is a frame of its own beside the dialog.
    EXPECT_FALSE(LineOf(lines, "1 frame|Owner|").empty()) << client.Text();
}

TEST_F(AtspiElements, TheFocusOnAWindowlessButtonAndOnAControlReachesTheReader) {
    m_form.name->SetFocus();
    Pump();
    CA11yClient client;
    ASSERT_TRUE(client.Start(m_bus, {"focus", program_invocation_short_name, "2"}));
    ASSERT_TRUE(client.WaitForLine([](const std::string& l) { return l == "ready"; })) << client.Text();
    m_form.send->SetFocusEx(true, false, false);
    Pump();
    m_form.cancel->SetFocus();
    Pump();
    EXPECT_EQ((std::vector<std::string>{"focus push button|Send & close", "focus push button|Cancel"}),
              FocusLines(client.Lines()))
        << client.Text();
}

TEST_F(AtspiElements, AReaderPressesAWindowlessButton) {
    CA11yClient client;
    ASSERT_TRUE(client.Start(m_bus, {"press", program_invocation_short_name, "Send & close"}));
    const std::vector<std::string> lines = client.Lines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "pressed True")) << client.Text();
    // The press waits for the host's own turn, then clicks.
    EXPECT_TRUE(ServeUntil([] { return Seen() == std::vector<std::string>{"send click"}; })) << client.Text();
}

// On the X server: the layer's start publishes the windows on the bus the environment names,
// as a window program's does, and Tab typed on the display moves the focus the reader hears of.
class X11Atspi : public X11Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_bus.Start());
        const char* old = std::getenv("AT_SPI_BUS_ADDRESS");
        m_oldAddress = old != nullptr ? old : "";
        m_hadAddress = old != nullptr;
        ::setenv("AT_SPI_BUS_ADDRESS", m_bus.Address().c_str(), 1);
        NerGuiPublishAccessibility(true);
        X11Test::SetUp();
    }
    void TearDown() override {
        X11Test::TearDown();
        NerGuiPublishAccessibility(false);
        if (m_hadAddress)
            ::setenv("AT_SPI_BUS_ADDRESS", m_oldAddress.c_str(), 1);
        else
            ::unsetenv("AT_SPI_BUS_ADDRESS");
        m_bus.Stop();
    }

    CPrivateA11yBus m_bus;
    std::string m_oldAddress;
    bool m_hadAddress = false;
};

TEST_F(X11Atspi, TheProgramsWindowsAreOnTheBusAndTabMovesTheFocusTheReaderHears) {
    std::string detail;
    ASSERT_TRUE(WaitFor([&] { return NerGuiAccessibilityState(&detail) != NerAtspiState::Connecting; }));
    ASSERT_EQ(NerAtspiState::Registered, NerGuiAccessibilityState(&detail)) << detail;
    Seen().clear();
    SignIn form;
    auto before = m_backend->GetSurfaceIds();
    HWND h = form.dialog->CreateModeless(nullptr);
    ASSERT_NE(nullptr, h);
    ::Window window = m_backend->GetSurfaceWindow(NewSurface(before, m_backend->GetSurfaceIds()));
    ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));
    form.name->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return GetFocus() != nullptr; }));
    Shoot(window, "atspi-sign-in.png");

    CA11yClient tree;
    ASSERT_TRUE(tree.Start(m_bus, {"tree", program_invocation_short_name}));
    ExpectSignInTree(tree.Lines(), tree.Text());

    CA11yClient focus;
    ASSERT_TRUE(focus.Start(m_bus, {"focus", program_invocation_short_name, "2"}));
    ASSERT_TRUE(focus.WaitForLine([](const std::string& l) { return l == "ready"; })) << focus.Text();
    ASSERT_EQ(0, RunServing("xdotool key --window " + Hex(window) + " Tab").status);
    ASSERT_TRUE(focus.WaitForLine([](const std::string& l) { return l == "focus push button|Send & close"; }))
        << focus.Text();
    ASSERT_EQ(0, RunServing("xdotool key --window " + Hex(window) + " Tab").status);
    EXPECT_EQ((std::vector<std::string>{"focus push button|Send & close", "focus push button|Cancel"}),
              FocusLines(focus.Lines()))
        << focus.Text();
    DestroyWindow(h);
    Pump();
}

} // namespace
} // namespace NER::gui::test
