// The dialog keyboard through IsDialogMessageW: the Tab order of a template, the arrows within
// a group, Enter asking DM_GETDEFID every time, Escape, mnemonics, WM_GETDLGCODE, the cues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/dialogs/dialog_test_util.h"

namespace NER::gui::test {
namespace {

// Written out on every visible control because a template gives no visibility by itself; the one
// item without it is hidden on purpose.
constexpr DWORD V = WS_VISIBLE;

// The tests share one form, press keys into it, and read the outcome in two ways: the id that has
// the focus, and the list of WM_COMMAND notes, each written as "id code". Taking the notes is
// expected to empty the list, so one test can check several key presses in turn.
class DialogKeys : public DialogTest {
protected:
    // The template order is the Tab order. Controls 104 and 106 are disabled and 105 is invisible,
    // so a walk over the form has something to skip. WS_GROUP on 102 and 105 splits it into three
    // groups: 100 to 101, 102 to 104, and 105 up to Cancel.
    HWND MakeForm() {
        CNerDialogTemplate t(DialogHead());
        t.Add(V | SS_LEFT, 5, 5, 40, 8, 100, u"Static", u"&Name:");
        t.Add(V | WS_TABSTOP | BS_AUTOCHECKBOX, 50, 5, 60, 10, 101, u"Button", u"&Check");
        // Of the three radios this one carries the tab stop, so Tab enters the group here and the
        // arrows do the rest.
        t.Add(V | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 5, 20, 60, 10, 102, u"Button", u"Radio &1");
        t.Add(V | BS_AUTORADIOBUTTON, 5, 32, 60, 10, 103, u"Button", u"Radio &2");
        t.Add(V | WS_DISABLED | BS_AUTORADIOBUTTON, 5, 44, 60, 10, 104, u"Button", u"Radio &3");
        t.Add(WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 5, 60, 50, 14, 105, u"Button", u"Hidden");
        t.Add(V | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, 60, 60, 50, 14, 106, u"Button", u"&Disabled");
        t.Add(V | WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 80, 50, 14, IDOK, u"Button", u"OK");
        t.Add(V | WS_TABSTOP | BS_PUSHBUTTON, 60, 80, 50, 14, IDCANCEL, u"Button", u"Cancel");
        HWND d = MakeDialog(t);
        PumpDialog();
        return d;
    }
    int FocusId() { return GetDlgCtrlID(GetFocus()); }
};

TEST_F(DialogKeys, TabAndShiftTabFollowTheTemplateOverUsableTabStops) {
    MakeForm();
    ASSERT_EQ(101, FocusId());
    std::vector<int> forward, backward;
    // Four presses make a full round of the four usable stops, so both walks end on 101, where
    // they began, and the second can start from there.
    for (int i = 0; i < 4; ++i) {
        Press(VK_TAB);
        forward.push_back(FocusId());
    }
    for (int i = 0; i < 4; ++i) {
        PressWith(VK_SHIFT, VK_TAB);
        backward.push_back(FocusId());
    }
    EXPECT_EQ((std::vector<int>{102, IDOK, IDCANCEL, 101}), forward);
    EXPECT_EQ((std::vector<int>{IDCANCEL, IDOK, 102, 101}), backward);
    // Tab gives no WM_COMMAND and no WM_CHAR to the controls.
    EXPECT_TRUE(TakeNotifications().empty());
}

// Asks the two functions directly, without moving the focus, for the same order the keys follow,
// including starts the keys do not reach.
TEST_F(DialogKeys, TheTabOrderCallsAnswerAsTheKeysMove) {
    HWND d = MakeForm();
    struct Row {
        int from;
        BOOL previous;
        int expected;
    };
    // A start of 0 stands for no control: forward then gives the first stop and backward the last.
    // The row from 100 shows that the start itself need not be a tab stop.
    const Row rows[] = {{0, FALSE, 101},   {0, TRUE, IDCANCEL}, {101, FALSE, 102}, {IDCANCEL, FALSE, 101},
                        {100, FALSE, 101}, {102, TRUE, 101},    {IDOK, TRUE, 102}};
    for (const Row& r : rows) {
        HWND from = r.from == 0 ? nullptr : GetDlgItem(d, r.from);
        EXPECT_EQ(r.expected, GetDlgCtrlID(GetNextDlgTabItem(d, from, r.previous))) << r.from;
    }
    // From 103 the next is disabled, so the search wraps to 102. From 101 it wraps to the label,
    // as a group item need not be a tab stop. From OK it gives Cancel.
    const Row groups[] = {
        {102, FALSE, 103}, {103, FALSE, 102}, {102, TRUE, 103}, {101, FALSE, 100}, {IDOK, FALSE, IDCANCEL}};
    for (const Row& r : groups)
        EXPECT_EQ(r.expected, GetDlgCtrlID(GetNextDlgGroupItem(d, GetDlgItem(d, r.from), r.previous)))
            << r.from;
}

// Walks the radios with all four arrow keys and checks after each press the focus, the checked
// button and the single click note together.
TEST_F(DialogKeys, ArrowsStayInTheGroupAndChooseTheRadio) {
    HWND d = MakeForm();
    Press(VK_TAB);
    ASSERT_EQ(102, FocusId());
    struct Step {
        UINT key;
        int focus;
        int checked;
        std::vector<std::string> notes;
    };
    const Step steps[] = {
        {VK_DOWN, 103, 103, {"103 0"}}, {VK_DOWN, 102, 102, {"102 0"}}, // 104 is disabled, the group wraps
        {VK_UP, 103, 103, {"103 0"}},   {VK_RIGHT, 102, 102, {"102 0"}}, {VK_LEFT, 103, 103, {"103 0"}},
    };
    for (const Step& s : steps) {
        Press(s.key);
        EXPECT_EQ(s.focus, FocusId());
        for (int id : {102, 103, 104})
            EXPECT_EQ(id == s.checked ? BST_CHECKED : BST_UNCHECKED, IsDlgButtonChecked(d, id)) << id;
        // Comparing the whole list also shows that the Tab above left no note and that leaving a
        // radio sends none.
        EXPECT_EQ(s.notes, TakeNotifications());
    }
}

// The dialog's answer changes between presses, so a default remembered from an earlier press would
// give the wrong command or the wrong count.
TEST_F(DialogKeys, EnterAsksTheDialogForItsDefaultEveryTime) {
    int asked = 0;
    WORD answer = 0;
    DialogHandlers()[DM_GETDEFID] = [&](HWND h, WPARAM, LPARAM) -> INT_PTR {
        ++asked;
        // The return value of a dialog procedure just says whether the message was handled; the
        // real answer goes through DWLP_MSGRESULT. It packs the id in the low word and DC_HASDEFID
        // in the high word, or is 0 for no default.
        SetWindowLongPtrW(h, DWLP_MSGRESULT, answer == 0 ? 0 : MAKELRESULT(answer, DC_HASDEFID));
        return TRUE;
    };
    // The host ignores DM_SETDEFID: its own answer governs.
    DialogHandlers()[DM_SETDEFID] = [](HWND, WPARAM, LPARAM) -> INT_PTR { return TRUE; };
    HWND d = MakeForm();
    ASSERT_EQ(101, FocusId());
    // The focus is on a check box, not a push button, so Enter has to go to the dialog for its
    // default.
    answer = IDCANCEL;
    Press(VK_RETURN);
    SendMessageW(d, DM_SETDEFID, 101, 0);
    answer = 101;
    Press(VK_RETURN);
    answer = 0; // no default: IDOK
    Press(VK_RETURN);
    answer = 106; // a disabled default: nothing
    Press(VK_RETURN);
    EXPECT_EQ(4, asked);
    // Four requests but three commands: Cancel, 101 and the fallback OK. The disabled 106 was
    // asked for and gave nothing, not even the fallback.
    EXPECT_EQ((std::vector<std::string>{"2 0", "101 0", "1 0"}), TakeNotifications());
    // On a push button Enter is that button's.
    SetFocus(GetDlgItem(d, IDCANCEL));
    Press(VK_RETURN);
    EXPECT_EQ((std::vector<std::string>{"2 0"}), TakeNotifications());
}

// The counterpart of the test before: with no handler in the way, the default comes from the
// template's BS_DEFPUSHBUTTON and then from DM_SETDEFID.
TEST_F(DialogKeys, TheDefaultProcedureAnswersTheTemplatesDefaultButton) {
    HWND d = MakeForm();
    EXPECT_EQ(MAKELRESULT(IDOK, DC_HASDEFID), SendMessageW(d, DM_GETDEFID, 0, 0));
    Press(VK_RETURN);
    EXPECT_EQ((std::vector<std::string>{"1 0"}), TakeNotifications());
    // DM_SETDEFID moves the default and the buttons' looks with it.
    SendMessageW(d, DM_SETDEFID, IDCANCEL, 0);
    EXPECT_EQ(MAKELRESULT(IDCANCEL, DC_HASDEFID), SendMessageW(d, DM_GETDEFID, 0, 0));
    // Exactly one button may look like the default, so the old one has to lose the style when the
    // new one gains it.
    EXPECT_EQ(BS_PUSHBUTTON, GetWindowLongW(GetDlgItem(d, IDOK), GWL_STYLE) & BS_TYPEMASK);
    EXPECT_EQ(BS_DEFPUSHBUTTON, GetWindowLongW(GetDlgItem(d, IDCANCEL), GWL_STYLE) & BS_TYPEMASK);
    Press(VK_RETURN);
    EXPECT_EQ((std::vector<std::string>{"2 0"}), TakeNotifications());
}

TEST_F(DialogKeys, EscapeGivesIdCancelUnlessCancelIsDisabled) {
    HWND d = MakeForm();
    Press(VK_ESCAPE);
    EXPECT_EQ((std::vector<std::string>{"2 0"}), TakeNotifications());
    EnableWindow(GetDlgItem(d, IDCANCEL), FALSE);
    Press(VK_ESCAPE);
    EXPECT_TRUE(TakeNotifications().empty());
    // The close box asks the same way, through a posted WM_COMMAND.
    EnableWindow(GetDlgItem(d, IDCANCEL), TRUE);
    SendMessageW(d, WM_CLOSE, 0, 0);
    // The command is posted and not sent, so it arrives only once the queue is pumped.
    PumpDialog();
    EXPECT_EQ((std::vector<std::string>{"2 0"}), TakeNotifications());
}

// The rows run in order, and each starts with the focus where the last one left it.
TEST_F(DialogKeys, MnemonicsFocusClickOrPassOn) {
    HWND d = MakeForm();
    Press(VK_TAB);
    ASSERT_EQ(102, FocusId());
    struct Row {
        UINT modifier;
        UINT vk;
        const char16_t* text;
        int focus;
        std::vector<std::string> notes;
    };
    // In the first row the label cannot take the focus, so it goes to the next usable control,
    // 101. In the last the focus is on radio 103, which wants no characters, so the letter works
    // without Alt.
    const Row rows[] = {
        {VK_MENU, 'N', u"n", 101, {}},        // a label passes the focus on
        {VK_MENU, 'C', u"c", 101, {"101 0"}}, // a check box is clicked
        {VK_MENU, '2', u"2", 103, {"103 0"}}, // a radio is chosen
        {VK_MENU, 'D', u"d", 103, {}},        // disabled: nothing
        {0, 'C', u"c", 101, {"101 0"}},       // a plain letter on a button works too
    };
    for (const Row& r : rows) {
        if (r.modifier != 0)
            PressWith(r.modifier, r.vk, r.text);
        else
            Press(r.vk, r.text);
        EXPECT_EQ(r.focus, FocusId()) << static_cast<char>(r.vk);
        EXPECT_EQ(r.notes, TakeNotifications()) << static_cast<char>(r.vk);
    }
    // The second and the last row each toggled the box, on and off again.
    EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(d, 101)); // clicked twice
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(d, 103));
}

TEST_F(DialogKeys, AControlThatWantsKeysGetsThem) {
    // Static, so the handlers can reach them without a capture. They outlive the test, hence the
    // clearing before use.
    static LRESULT wants = 0;
    static std::vector<WPARAM> keys;
    keys.clear();
    Handlers()[WM_GETDLGCODE] = [](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        r = wants;
        return true;
    };
    Handlers()[WM_KEYDOWN] = [](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        keys.push_back(wp);
        r = 0;
        return true;
    };
    RegisterClass(u"KeyEater");
    CNerDialogTemplate t(DialogHead());
    t.Add(V | WS_TABSTOP, 5, 5, 40, 12, 200, u"KeyEater");
    t.Add(V | WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 80, 50, 14, IDOK, u"Button", u"OK");
    t.Add(V | WS_TABSTOP | BS_PUSHBUTTON, 60, 80, 50, 14, IDCANCEL, u"Button", u"Cancel");
    HWND d = MakeDialog(t);
    PumpDialog();
    ASSERT_EQ(200, FocusId());
    struct Row {
        LRESULT code;
        UINT key;
        bool eaten;
    };
    // What a control asks for covers just those keys: DLGC_WANTARROWS leaves Enter and Escape to
    // the dialog, and DLGC_WANTCHARS does not hold back Tab.
    const Row rows[] = {{DLGC_WANTTAB, VK_TAB, true},        {DLGC_WANTARROWS, VK_DOWN, true},
                        {DLGC_WANTALLKEYS, VK_RETURN, true}, {DLGC_WANTALLKEYS, VK_ESCAPE, true},
                        {DLGC_WANTARROWS, VK_RETURN, false}, {DLGC_WANTARROWS, VK_ESCAPE, false},
                        {DLGC_WANTCHARS, VK_TAB, false}};
    for (const Row& r : rows) {
        wants = r.code;
        keys.clear();
        // A Tab that was not eaten has moved the focus away, so each row puts it back.
        SetFocus(GetDlgItem(d, 200));
        Press(r.key);
        if (r.eaten) {
            EXPECT_EQ(std::vector<WPARAM>{r.key}, keys) << r.key;
            EXPECT_EQ(200, FocusId()) << r.key;
            EXPECT_TRUE(TakeNotifications().empty()) << r.key;
        } else {
            EXPECT_TRUE(keys.empty()) << r.key;
            // Tab shows as a moved focus, Enter and Escape as a command, so either one counts as
            // the dialog having used the key.
            bool moved = FocusId() != 200 || !TakeNotifications().empty();
            EXPECT_TRUE(moved) << r.key;
        }
    }
}

// The two cues come back separately: Tab shows the focus rectangles and leaves the underlines
// hidden, and Alt then shows those too.
TEST_F(DialogKeys, KeysShowTheCuesThatWereHidden) {
    HWND d = MakeForm();
    HWND check = GetDlgItem(d, 101);
    // UIS_SET turns the hide flags on, so a set flag means a hidden cue and 0 at the end means
    // that both are visible.
    SendMessageW(check, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
    // A child's request goes up to the dialog and comes down to every control.
    EXPECT_EQ(UISF_HIDEFOCUS | UISF_HIDEACCEL, SendMessageW(d, WM_QUERYUISTATE, 0, 0));
    EXPECT_EQ(UISF_HIDEFOCUS | UISF_HIDEACCEL, SendMessageW(GetDlgItem(d, IDOK), WM_QUERYUISTATE, 0, 0));
    Press(VK_TAB);
    EXPECT_EQ(UISF_HIDEACCEL, SendMessageW(GetDlgItem(d, IDOK), WM_QUERYUISTATE, 0, 0));
    m_backend.KeyPress(VK_MENU);
    PumpDialog();
    EXPECT_EQ(0, SendMessageW(GetDlgItem(d, IDOK), WM_QUERYUISTATE, 0, 0));
}

TEST_F(DialogKeys, MessagesOfOtherWindowsAreNotTheDialogs) {
    HWND d = MakeForm();
    HWND other = MakeTop("other");
    // Built by hand and not queued, as only the answer matters: false leaves the message to the
    // caller's own loop, for a foreign window as well as for a null dialog.
    MSG msg{other, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_FALSE(IsDialogMessageW(d, &msg));
    EXPECT_FALSE(IsDialogMessageW(nullptr, &msg));
    DestroyWindow(other);
}

} // namespace
} // namespace NER::gui::test
