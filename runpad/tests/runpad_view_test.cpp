// The view and the frame: the log lines around a command's output, Run disabled while it runs and
// the status bar and Stop telling it, Stop ending the command,
// the boxes of an empty command and of one that cannot start, Save with LF line ends and its
// refusal, and the toolbar's commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "runpad/main-frame.h"
#include "runpad/tests/support.h"

namespace KrRunpad {
namespace {

// One recorded message box. The strings are copies, so they outlast the call that showed them.
struct Box {
    std::u16string text, caption;
    UINT type;
};

// Gives each test a real frame whose view records its message boxes instead of showing them, so no
// test waits for a click. Most tests send WM_COMMAND straight to the handlers; the two keyboard
// tests go through the message filter.
class RunpadView : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        RECT r{0, 0, 640, 480};
        ASSERT_NE(nullptr, m_frame.Create(nullptr, &r, u"runpad", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
        // The frame's own "Cannot save file" box is recorded here as well, which the save tests
        // rely on.
        m_frame.m_view.m_messageBox = [this](HWND, const char16_t* text, const char16_t* caption, UINT type) {
            m_boxes.push_back({text, caption, type});
            return IDOK;
        };
        Pump();
    }
    void TearDown() override {
        // A test may have destroyed the frame itself, as the one about the frame's destruction
        // does.
        if (IsWindow(m_frame.m_hWnd))
            m_frame.DestroyWindow();
        GuiTest::TearDown();
    }
    CRunpadView& View() { return m_frame.m_view; }
    std::u16string Output() { return test::Text(View().OutputEdit()); }
    // SendMessageW returns only after OnRun has finished, so the pipe or the box can be checked on
    // the next line. The message goes to the view and not through the button, so a disabled Run
    // would not hold it back.
    void Run(const std::u16string& command) {
        SetWindowTextW(View().CommandEdit(), command.c_str());
        SendMessageW(View().m_hWnd, WM_COMMAND, IDC_RUN, 0);
    }
    // OnPipeEnded drops the pipe, enables Run and tells the frame within one handler on this
    // thread, so once this returns true the closing marker and the status are in place too. It is
    // true at once when nothing was started.
    bool WaitIdle() {
        return test::PumpUntil([&] { return View().RunningPipe() == nullptr; });
    }

    CMainFrame m_frame;
    std::vector<Box> m_boxes;
};

TEST_F(RunpadView, ACommandsOutputStandsBetweenItsLogLines) {
    Run(u"echo hi");
    // Even if echo has already finished, its end message waits until this thread pumps, so the
    // view still counts as running here.
    EXPECT_NE(nullptr, View().RunningPipe());
    EXPECT_FALSE(IsWindowEnabled(View().RunButton())) << "Run is disabled while the command runs";
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(u"--- echo hi ---\r\nhi\r\n--- End of Log ---\r\n\r\n", Output());
    EXPECT_TRUE(IsWindowEnabled(View().RunButton()));
    EXPECT_TRUE(m_boxes.empty());
    // The next command's log follows the first.
    Run(u"printf 'a\\nb'");
    ASSERT_TRUE(WaitIdle());
    // The second command's output has no final line end, and the view adds none, so the marker
    // follows "b" on the same line.
    EXPECT_EQ(u"--- echo hi ---\r\nhi\r\n--- End of Log ---\r\n\r\n--- printf 'a\\nb' ---\r\na\r\nb--- End "
              u"of Log ---\r\n\r\n",
              Output());
}

TEST_F(RunpadView, AnEmptyCommandGivesItsBoxAndNothingElse) {
    Run(u"");
    ASSERT_EQ(1u, m_boxes.size());
    EXPECT_EQ(u"Please enter a command to run", m_boxes[0].text);
    EXPECT_EQ(u"runpad", m_boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK), m_boxes[0].type);
    // OnRun returns at the empty check, before it logs anything or makes a pipe.
    EXPECT_EQ(u"", Output()) << "no log line";
    EXPECT_EQ(nullptr, View().RunningPipe()) << "no process";
    EXPECT_EQ(View().CommandEdit(), GetFocus());
    EXPECT_TRUE(IsWindowEnabled(View().RunButton()));
}

TEST_F(RunpadView, ACommandThatCannotStartSaysSoAndSelectsTheCommandLine) {
    // The shell has to be missing for this box to appear. With a real shell even an unknown
    // command starts, and the shell's complaint is ordinary output.
    View().m_shell = "/nonexistent/sh";
    Run(u"echo hi");
    ASSERT_EQ(1u, m_boxes.size());
    EXPECT_EQ(u"Can't execute that!", m_boxes[0].text);
    EXPECT_EQ(u"runpad", m_boxes[0].caption);
    DWORD start = 0, end = 0;
    SendMessageW(View().CommandEdit(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    // 0 to 7 is the whole of "echo hi", so the next key typed replaces it.
    EXPECT_EQ(0u, start);
    EXPECT_EQ(7u, end);
    EXPECT_EQ(nullptr, View().RunningPipe());
    EXPECT_TRUE(IsWindowEnabled(View().RunButton()));
}

TEST_F(RunpadView, TheFramesDestructionStopsARunningCommand) {
    Run(u"sleep 100");
    ASSERT_NE(nullptr, View().RunningPipe());
    // The group id is read now because the pipe is gone after the destruction.
    pid_t group = View().RunningPipe()->ChildProcessId();
    // Without this wait, the final count of 0 could also mean that the command had not started
    // yet.
    ASSERT_TRUE(test::PumpUntil([&] { return test::LiveMembers(group) >= 1; }));
    m_frame.DestroyWindow();
    // No pumping is needed: DestroyWindow sends WM_DESTROY to the view, which closes the pipe
    // before the call returns.
    EXPECT_EQ(0, test::LiveMembers(group));
}

TEST_F(RunpadView, WhileACommandRunsTheStatusSaysSoAndStopEndsIt) {
    auto status = [&] {
        char16_t text[128]{};
        GetWindowTextW(m_frame.m_hWndStatusBar, text, 128);
        return std::u16string(text);
    };
    auto stopEnabled = [&] {
        return (SendMessageW(m_frame.m_toolbar, TB_GETSTATE, ID_STOP, 0) & TBSTATE_ENABLED) != 0;
    };
    EXPECT_EQ(u"Ready", status());
    EXPECT_FALSE(stopEnabled()) << "nothing to stop";
    Run(u"sleep 100");
    ASSERT_NE(nullptr, View().RunningPipe());
    const pid_t group = View().RunningPipe()->ChildProcessId();
    ASSERT_TRUE(test::PumpUntil([&] { return test::LiveMembers(group) >= 1; }));
    EXPECT_EQ(u"Running: sleep 100", status());
    EXPECT_TRUE(stopEnabled());
    SendMessageW(m_frame.m_hWnd, WM_COMMAND, ID_STOP, 0);
    // Gives a late end message of the stopped pipe the chance to arrive. The view must ignore it,
    // so the output below holds "--- Stopped ---" and no "--- End of Log ---".
    Pump();
    EXPECT_EQ(0, test::LiveMembers(group)) << "the command's group ended";
    EXPECT_EQ(nullptr, View().RunningPipe());
    EXPECT_EQ(u"--- sleep 100 ---\r\n--- Stopped ---\r\n\r\n", Output());
    EXPECT_EQ(u"Ready", status());
    EXPECT_FALSE(stopEnabled());
    EXPECT_TRUE(IsWindowEnabled(View().RunButton()));
    // The next command runs as any other.
    Run(u"echo again");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(u"Ready", status());
    // A search, not a comparison, because the stopped command's lines still stand above.
    EXPECT_NE(std::u16string::npos, Output().find(u"again\r\n--- End of Log ---"));
}

TEST_F(RunpadView, SaveWritesTheLogWithLfLineEndsAsUtf8) {
    // The shell's printf turns the octal escapes into the bytes C3 A9, the UTF-8 form of U+00E9.
    // The heading keeps the escapes as they were typed, so the saved file holds both forms.
    Run(u"printf 'caf\\303\\251\\n'");
    ASSERT_TRUE(WaitIdle());
    // The process id keeps test runs side by side from writing to the same file.
    std::string path = ::testing::TempDir() + "runpad-save-" + std::to_string(::getpid()) + ".txt";
    // Widening byte by byte gives the right path only while it is plain ASCII.
    m_frame.m_savePath = std::u16string(path.begin(), path.end());
    SendMessageW(m_frame.m_hWnd, WM_COMMAND, ID_SAVE, 0);
    EXPECT_TRUE(m_boxes.empty());
    // Binary mode, so that a CR left in the file would show up in the comparison.
    std::ifstream f(path, std::ios::binary);
    std::stringstream bytes;
    bytes << f.rdbuf();
    ::unlink(path.c_str());
    EXPECT_EQ("--- printf 'caf\\303\\251\\n' ---\ncaf\xC3\xA9\n--- End of Log ---\n\n", bytes.str());
}

TEST_F(RunpadView, SaveToAnUnwritablePlaceNamesThePath) {
    AppendToEdit(View().OutputEdit(), u"x\n");
    std::u16string error;
    // Opening for writing creates a missing file but not a missing folder, so fopen itself fails
    // and nothing is written.
    EXPECT_FALSE(View().SaveToFile(u"/nonexistent-folder/runpad.txt", error));
    EXPECT_EQ(u"Cannot open file /nonexistent-folder/runpad.txt", error);
    // Through the toolbar's command, the same text in the error box.
    m_frame.m_savePath = u"/nonexistent-folder/runpad.txt";
    SendMessageW(m_frame.m_hWnd, WM_COMMAND, ID_SAVE, 0);
    ASSERT_EQ(1u, m_boxes.size());
    EXPECT_EQ(u"Cannot open file /nonexistent-folder/runpad.txt", m_boxes[0].text);
    EXPECT_EQ(u"Cannot save file", m_boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), m_boxes[0].type);
}

TEST_F(RunpadView, ClearEmptiesTheOutputAndTheToolbarHasItsButtons) {
    AppendToEdit(View().OutputEdit(), u"old\n");
    SendMessageW(m_frame.m_hWnd, WM_COMMAND, ID_CLEAR, 0);
    EXPECT_EQ(u"", Output());
    struct Button {
        int id;
        bool enabled;
    };
    // The states expected while idle: Stop is off because no command runs.
    const Button buttons[] = {{ID_CLEAR, true},  {ID_SAVE, true}, {ID_STOP, false}, {ID_HELP_ABOUT, true},
                              {ID_PRINT, false}, {ID_CUT, false}, {ID_COPY, false}, {ID_PASTE, false}};
    for (const Button& b : buttons) {
        LRESULT state = SendMessageW(m_frame.m_toolbar, TB_GETSTATE, static_cast<WPARAM>(b.id), 0);
        // An unknown id answers -1, which has every bit set and would pass for an enabled button
        // in the next check.
        ASSERT_NE(-1, state) << b.id;
        EXPECT_EQ(b.enabled, (state & TBSTATE_ENABLED) != 0) << b.id;
    }
}

// Typed keys reach the view as a user types them: through the frame's message filter, whose
// dialog navigation makes Enter press the default button, Run.
TEST_F(RunpadView, ATypedCommandAndEnterRunIt) {
    // Two focuses are needed: the backend's picks the window that receives keys, and SetFocus
    // picks the control inside it.
    m_backend.Focus(m_backend.GetSurfaceIds().back());
    Pump();
    SetFocus(View().CommandEdit());
    // The virtual key code of a letter is its capital's ASCII code, so 'e' is pressed as 'E' while
    // the typed character stays "e".
    for (char c : std::string("echo hi"))
        m_backend.KeyPress(c == ' ' ? VK_SPACE : static_cast<UINT>(std::toupper(c)), std::u16string(1, c));
    m_backend.KeyPress(VK_RETURN, u"\r");
    ASSERT_TRUE(
        test::PumpUntil([&] { return Output() == u"--- echo hi ---\r\nhi\r\n--- End of Log ---\r\n\r\n"; },
                        [&](MSG* msg) { return m_frame.PreTranslateMessage(msg) != FALSE; }))
        << test::Narrow(Output()) << "|" << test::Narrow(test::Text(View().CommandEdit()));
    EXPECT_EQ(u"echo hi", test::Text(View().CommandEdit()));
}

TEST_F(RunpadView, CtrlNClearsAndCtrlSSaves) {
    m_backend.Focus(m_backend.GetSurfaceIds().back());
    Pump();
    SetFocus(View().CommandEdit());
    AppendToEdit(View().OutputEdit(), u"old\n");
    // A save that must fail shows its error box, and that box is the sign that Ctrl+S arrived.
    m_frame.m_savePath = u"/nonexistent-folder/runpad.txt";
    auto filter = [&](MSG* msg) { return m_frame.PreTranslateMessage(msg) != FALSE; };
    // Control stays down over both keys and is released only after Ctrl+N has worked.
    m_backend.Key(VK_CONTROL, true);
    m_backend.KeyPress('S');
    ASSERT_TRUE(test::PumpUntil([&] { return !m_boxes.empty(); }, filter)) << "Ctrl+S saves";
    EXPECT_EQ(u"Cannot save file", m_boxes[0].caption);
    m_backend.KeyPress('N');
    ASSERT_TRUE(test::PumpUntil([&] { return Output().empty(); }, filter)) << "Ctrl+N clears";
    m_backend.Key(VK_CONTROL, false);
    EXPECT_EQ(u"", test::Text(View().CommandEdit())) << "the keys did not reach the command line";
}

using RunpadStartUp = NER::gui::test::GuiTest;

// RunpadStart makes the window itself, so the start-up tests use the plain GUI fixture and a frame
// of their own.
TEST_F(RunpadStartUp, ACommandLineGivenAtStartRunsAtOnce) {
    CMainFrame frame;
    ASSERT_TRUE(RunpadStart(frame, u"echo started", SW_SHOW));
    // The text is already in the command line here, but the run was only posted, so the output
    // comes with the pumping below.
    EXPECT_EQ(u"echo started", test::Text(frame.m_view.CommandEdit()));
    char16_t title[64]{};
    GetWindowTextW(frame.m_hWnd, title, 64);
    EXPECT_EQ(std::u16string(u"runpad"), title);
    EXPECT_EQ(nullptr, GetMenu(frame.m_hWnd)) << "no menu bar";
    ASSERT_TRUE(test::PumpUntil([&] {
        return test::Text(frame.m_view.OutputEdit()) ==
               u"--- echo started ---\r\nstarted\r\n--- End of Log ---\r\n\r\n";
    }));
    char16_t status[64]{};
    // One handler writes the closing marker and then tells the frame, so the status already reads
    // "Ready" when the full output is seen.
    GetWindowTextW(frame.m_hWndStatusBar, status, 64);
    EXPECT_EQ(std::u16string(u"Ready"), status);
    frame.DestroyWindow();
}

TEST_F(RunpadStartUp, NoCommandLineRunsNothing) {
    CMainFrame frame;
    ASSERT_TRUE(RunpadStart(frame, u"", SW_SHOW));
    // Lets a run that had been posted by mistake show itself before the checks.
    Pump();
    EXPECT_EQ(u"", test::Text(frame.m_view.OutputEdit()));
    EXPECT_EQ(nullptr, frame.m_view.RunningPipe());
    frame.DestroyWindow();
}

TEST_F(RunpadStartUp, TheWindowOpensInProportionToTheDpiInsideTheWorkArea) {
    // The wanted size is 640 x 480 times dpi / 96, cut to the screen: 144 gives 960 x 720 and 192
    // gives 1280 x 960. On the 1280 x 800 screen the height of 960 is cut to 800.
    struct Row {
        RECT screen;
        UINT dpi;
        SIZE want;
    } rows[] = {
        {{0, 0, 3840, 2160}, 96, {640, 480}},
        {{0, 0, 3840, 2160}, 144, {960, 720}},
        {{0, 0, 3840, 2160}, 192, {1280, 960}},
        {{0, 0, 1280, 800}, 192, {1280, 800}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dpi);
        m_backend.SetMonitors(
            {NER::gui::NerMonitorDesc{row.screen, row.screen, row.dpi, true, u"\\\\.\\DISPLAY1"}});
        Pump();
        CMainFrame frame;
        ASSERT_TRUE(RunpadStart(frame, u"", SW_SHOW));
        Pump();
        RECT r{};
        GetWindowRect(frame.m_hWnd, &r);
        EXPECT_EQ(r.right - r.left, row.want.cx);
        EXPECT_EQ(r.bottom - r.top, row.want.cy);
        EXPECT_TRUE(r.left >= row.screen.left && r.top >= row.screen.top && r.right <= row.screen.right &&
                    r.bottom <= row.screen.bottom);
        // Each frame goes before the next row changes the monitors, so every size is the one
        // chosen at opening.
        frame.DestroyWindow();
    }
}

} // namespace
} // namespace KrRunpad
