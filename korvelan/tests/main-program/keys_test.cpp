// The main program's shortcut keys, pressed as a person presses them: through the window layer's
// keyboard into a focused window inside the main window, each message offered to the key
// translation before it is dispatched as the program's message loop does. What the main window
// got as WM_COMMAND, and whether the focused window still got the key, are recorded per press.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelan/main-program/keys.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/ui/ner-ui-event.h"

namespace {

using korvelantest::CMainFrmStandIn;
using NER::gui::test::GuiTest;
using NER::gui::test::Handlers;

// The function-key codes run in sequence, so the tables write F(n) as kF1 + n - 1: F5 is kF1 + 4.
constexpr UINT kF1 = VK_F1;

// Separate bits, so chords are combined with | and tested with &: Ctrl+Shift is 2 | 4 = 6.
enum Mods : unsigned { kNone = 0, kAlt = 1, kCtrl = 2, kShift = 4 };

// One press and its expected outcome. The two outcomes exclude each other: either the main window
// gets the command or the focused window gets the key.
struct Press {
    const char* what;
    unsigned mods;
    UINT vk;
    bool bEditing; // a text box of the filters pane has the focus
    WORD command;  // 0: none, the key goes on to the focused window
};

// Each test gets a main window with a focused child. The handlers set up here record what either
// window receives, and the tests compare those records after a press.
class Keys : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_frame.m_hWnd = MakeTop("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        m_hFocus = MakeChild(m_frame.m_hWnd, "focus", 1, RECT{0, 0, 100, 100});
        Handlers()[WM_COMMAND] = [this](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            if (h != m_frame.m_hWnd)
                return false;
            EXPECT_EQ(lp, 0);
            // The whole wParam is kept, not just its low word. A notification code in the high
            // word would therefore fail the comparison: 901 with code 1 would be recorded as
            // 66437.
            m_commands.push_back(static_cast<int>(wp));
            r = 0;
            return true;
        };
        // With Alt held, and for F10, Windows sends WM_SYSKEYDOWN instead of WM_KEYDOWN. Without
        // both handlers a row such as Alt+0 would look as if the key had been lost.
        for (UINT msg : {WM_KEYDOWN, WM_SYSKEYDOWN})
            Handlers()[msg] = [this](HWND h, UINT, WPARAM wp, LPARAM, LRESULT& r) {
                if (h != m_hFocus)
                    return false;
                // Modifiers arrive as key presses of their own. Recorded, they would make Alt+0
                // give two entries where the test expects only '0'.
                if (wp != VK_SHIFT && wp != VK_CONTROL && wp != VK_MENU)
                    m_keysReached.push_back(static_cast<UINT>(wp));
                r = 0;
                return true;
            };
        ::SetFocus(m_hFocus);
        // Drains what creating and focusing the windows queued, so that the first press starts
        // from an empty queue.
        Loop();
        ASSERT_EQ(::GetFocus(), m_hFocus);
    }

    // The program's loop: the translation first, then dispatch.
    void Loop() {
        MSG msg;
        // PeekMessageW returns at once on an empty queue, which ends the loop. The limit of 1000
        // ends it too if messages keep coming.
        for (int n = 0; n < 1000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            // A translated message is neither turned into a character nor dispatched, which is
            // what keeps the key from the focused window.
            if (NER::KrTranslateShortcutKey(m_frame, &msg))
                continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }

    // Loop runs only after the modifiers are released again, so the translation has to see them as
    // they were at the key's message, not as they are now.
    void PressKeys(unsigned mods, UINT vk) {
        const std::pair<unsigned, UINT> modifiers[] = {
            {kAlt, VK_MENU}, {kCtrl, VK_CONTROL}, {kShift, VK_SHIFT}};
        for (const auto& [bit, key] : modifiers)
            if ((mods & bit) != 0)
                m_backend.Key(key, true);
        m_backend.KeyPress(vk);
        for (const auto& [bit, key] : modifiers)
            if ((mods & bit) != 0)
                m_backend.Key(key, false);
        Loop();
    }

    CMainFrmStandIn m_frame;
    HWND m_hFocus = nullptr;
    std::vector<int> m_commands;
    std::vector<UINT> m_keysReached; // key presses (not the modifiers) the focused window got
};

TEST_F(Keys, EachShortcutSendsItsCommandToTheMainWindowAndNoOtherKeyDoes) {
    // Several keys may share a command, as Esc, Ctrl+T and Alt+T do with 906. The job rows follow
    // 1010 + digit, so Alt+3 gives 1013.
    const Press presses[] = {
        {"Esc", kNone, VK_ESCAPE, false, 906},
        {"Delete", kNone, VK_DELETE, false, 32505},
        {"F1", kNone, kF1, false, 32307},
        {"F2", kNone, kF1 + 1, false, 32518},
        {"F3 stands for nothing", kNone, kF1 + 2, false, 0},
        {"F4", kNone, kF1 + 3, false, 913},
        {"F5", kNone, kF1 + 4, false, 901},
        {"F6", kNone, kF1 + 5, false, 908},
        {"F7", kNone, kF1 + 6, false, 907},
        {"F8", kNone, kF1 + 7, false, 914},
        {"F9", kNone, kF1 + 8, false, 911},
        {"F10", kNone, kF1 + 9, false, 910},
        {"F11 stands for nothing", kNone, kF1 + 10, false, 0},
        {"Shift is not looked at", kShift, kF1 + 4, false, 901},
        {"Ctrl+A", kCtrl, 'A', false, 32521},
        {"Ctrl+Shift+A", kCtrl | kShift, 'A', false, 32521},
        {"Ctrl+T", kCtrl, 'T', false, 906},
        {"Ctrl+B stands for nothing", kCtrl, 'B', false, 0},
        {"Alt+1 selects the first job", kAlt, '1', false, 1011},
        {"Alt+3", kAlt, '3', false, 1013},
        {"Alt+9", kAlt, '9', false, 1019},
        {"Alt+0 stands for nothing", kAlt, '0', false, 0},
        {"Alt+A", kAlt, 'A', false, 901},
        {"Alt+B", kAlt, 'B', false, 902},
        {"Alt+C", kAlt, 'C', false, 32503},
        {"Alt+D", kAlt, 'D', false, 32505},
        {"Alt+E", kAlt, 'E', false, 1266},
        {"Alt+F", kAlt, 'F', false, 1255},
        {"Alt+G", kAlt, 'G', false, 1254},
        {"Alt+H stands for nothing", kAlt, 'H', false, 0},
        {"Alt+I", kAlt, 'I', false, 32513},
        {"Alt+\x4C", kAlt, 'L', false, 32515},
        {"Alt+M", kAlt, 'M', false, 903},
        {"Alt+N", kAlt, 'N', false, 32514},
        {"Alt+O", kAlt, 'O', false, 32517},
        {"Alt+P", kAlt, 'P', false, 32703},
        {"Alt+R", kAlt, 'R', false, 32516},
        {"Alt+S", kAlt, 'S', false, 907},
        {"Alt+Shift+S", kAlt | kShift, 'S', false, 907},
        {"Alt+T", kAlt, 'T', false, 906},
        {"Alt+W", kAlt, 'W', false, 32522},
        {"Alt+X", kAlt, 'X', false, 57665},
        {"Alt+Y", kAlt, 'Y', false, 911},
        {"Alt+Z", kAlt, 'Z', false, 905},
        {"Ctrl+Alt+A stands for nothing", kAlt | kCtrl, 'A', false, 0},
        {"Ctrl+Alt+1 stands for nothing", kAlt | kCtrl, '1', false, 0},
        {"Alt+F5: function keys count only alone", kAlt, kF1 + 4, false, 0},
        {"Ctrl+F7", kCtrl, kF1 + 6, false, 0},
        {"Ctrl+Esc", kCtrl, VK_ESCAPE, false, 0},
        {"Alt+Delete", kAlt, VK_DELETE, false, 0},
        {"a plain letter", kNone, 'A', false, 0},
        {"editing: Esc goes to the text box", kNone, VK_ESCAPE, true, 0},
        {"editing: Delete goes to the text box", kNone, VK_DELETE, true, 0},
        {"editing: Ctrl+A goes to the text box", kCtrl, 'A', true, 0},
        {"editing: F5 still analyses", kNone, kF1 + 4, true, 901},
        {"editing: F2 still renames", kNone, kF1 + 1, true, 32518},
        {"editing: Ctrl+T still stops", kCtrl, 'T', true, 906},
        {"editing: Alt+D still deletes", kAlt, 'D', true, 32505},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        CNerUIEvent event;
        // Only the frame is told that editing began. The real focus stays on m_hFocus, so the
        // key's path is the same in both kinds of row.
        if (p.bEditing)
            EXPECT_FALSE(m_frame.OnFilterEditSetFocus(event)) << "the event goes on to other handlers";
        m_commands.clear();
        m_keysReached.clear();
        PressKeys(p.mods, p.vk);
        if (p.command != 0) {
            // Comparing the whole list also catches a command sent twice.
            EXPECT_EQ(m_commands, std::vector<int>{p.command});
            EXPECT_EQ(m_keysReached, std::vector<UINT>{}) << "the key goes no further";
        } else {
            EXPECT_EQ(m_commands, std::vector<int>{});
            EXPECT_EQ(m_keysReached, std::vector<UINT>{p.vk}) << "the focused window gets the key";
        }
        // Undoes the editing state, which would otherwise carry over into the following rows,
        // since they share one frame.
        if (p.bEditing)
            EXPECT_FALSE(m_frame.OnFilterEditKillFocus(event));
        EXPECT_FALSE(m_frame.m_bFilterTextEditing);
    }
}

TEST_F(Keys, OnlyKeyPressesAreTranslated) {
    // Esc has a shortcut, so the kind of message is the only reason left to refuse these.
    for (UINT message : {WM_KEYUP, WM_SYSKEYUP, WM_CHAR, WM_SYSCHAR, WM_COMMAND}) {
        MSG msg{m_hFocus, message, VK_ESCAPE, 0, 0, {0, 0}};
        EXPECT_FALSE(NER::KrTranslateShortcutKey(m_frame, &msg)) << message;
    }
    MSG esc{m_hFocus, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    EXPECT_TRUE(NER::KrTranslateShortcutKey(m_frame, &esc));
    // No Loop call comes before this, so the command must have been sent directly, not posted. The
    // single entry also shows that the refused messages sent none.
    EXPECT_EQ(m_commands, std::vector<int>{906});
}

} // namespace
