// The "ComboBox" class held to its behaviour note (controls/combobox.h): the notifications each
// action of the mouse and the keys gives, in order; the selection's answers; the list's place,
// size and scrolling; the edit of a drop-down; GetComboBoxInfo.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/controls/controls_test_util.h"
#include "platform-gui/tests/dialogs/dialog_test_util.h"

namespace NER::gui::test {
namespace {

// Drives combo boxes with simulated mouse and keyboard input on a headless backend and compares
// the notifications, selection, geometry, pixels and pointer grabs that follow. The fixture's
// parent window turns WM_COMMAND into lines such as "1 DROPDOWN", control id first, and taking the
// notes empties them, so each check sees what happened since the last one. Input is queued, so the
// helpers pump messages before anything is read. Tables of steps mostly run on one control, each
// row starting from the state the row before it left. The names below stand at the index of their
// CBN_ code, so their order must not change.
const std::vector<const char*> kCodes = {"0",         "SELCHANGE",  "DBLCLK",      "SETFOCUS",
                                         "KILLFOCUS", "EDITCHANGE", "EDITUPDATE",  "DROPDOWN",
                                         "CLOSEUP",   "SELENDOK",   "SELENDCANCEL"};

const char16_t* const kItems[] = {u"Alpha", u"Beta", u"Gamma", u"Delta"};

// Keeps the low byte of each UTF-16 unit, which is enough for the ASCII texts compared here and
// lets failures print as plain strings.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

class ComboBoxTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        MakeParent(kCodes);
        // Every notification names its control in lParam; a line says so when it does not.
        Handler lines = Handlers()[WM_COMMAND];
        // The handler is copied before it is replaced, as the wrapper calls it. It runs first
        // because it writes the line to which the suffix is added.
        Handlers()[WM_COMMAND] = [lines](HWND h, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
            bool done = lines(h, m, wp, lp, r);
            if (reinterpret_cast<HWND>(lp) != GetDlgItem(h, LOWORD(wp)))
                ControlNotes().back() += " from another window";
            return done;
        };
    }

    // The items are added through messages, and the notes of creation are thrown away, so a test
    // starts with four items, no selection and no notes. The rectangle's height does not become
    // the control's; the field's height decides that.
    HWND MakeCombo(DWORD style, RECT r = {20, 20, 160, 200}, int id = 1) {
        HWND h = Make(u"ComboBox", WS_TABSTOP | style, u"", id, r);
        for (const char16_t* item : kItems)
            SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        Pump();
        TakeNotes();
        return h;
    }

    // GetComboBoxInfo refuses a structure whose cbSize is not set. The check is an EXPECT because
    // an ASSERT cannot be used in a function that returns a value.
    COMBOBOXINFO Info(HWND combo) {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        EXPECT_TRUE(GetComboBoxInfo(combo, &info));
        return info;
    }

    // The list is a window of its own, so this rectangle is in screen coordinates, as the
    // simulated mouse needs.
    RECT ListRect(HWND combo) {
        RECT r{};
        GetWindowRect(Info(combo).hwndList, &r);
        return r;
    }

    // The centre of a row of the open list, on the screen.
    POINT Row(HWND combo, int row) {
        // The 1 steps over the list's frame, and the top index allows for scrolling. With rows 16
        // high and row 4 at the top, row 5 lies 1 + 16 + 8 = 25 pixels below the list's upper
        // edge. The row must be in view, or the point falls outside the rows.
        RECT r = ListRect(combo);
        int ih = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
        int top = static_cast<int>(SendMessageW(combo, CB_GETTOPINDEX, 0, 0));
        return POINT{r.left + 20, r.top + 1 + (row - top) * ih + ih / 2};
    }

    // Takes a screen point. The pump lets the control act on the press and the release before the
    // caller looks at the result.
    void ClickAt(POINT p) {
        m_backend.Click(p.x, p.y);
        Pump();
    }
    // The modifier goes down before the key and comes up after it, so Alt+Down is Key(VK_DOWN, {},
    // VK_MENU). The text is what the key types and stays empty for keys that type nothing.
    void Key(UINT vk, const std::u16string& text = {}, UINT modifier = 0) {
        if (modifier != 0)
            m_backend.Key(modifier, true);
        m_backend.KeyPress(vk, text);
        if (modifier != 0)
            m_backend.Key(modifier, false);
        Pump();
    }
    // The virtual key of a letter is its capital's code, so 'a' (97) is sent as key 65 with the
    // text "a". Other characters are sent under their own code, which suits capitals and digits;
    // no Shift is pressed, as the text carries the case.
    void Type(const std::u16string& text) {
        for (char16_t c : text)
            Key(c >= u'a' && c <= u'z' ? static_cast<UINT>(c - 32) : static_cast<UINT>(c),
                std::u16string(1, c));
    }
    // The buffer holds 63 characters and the terminator; a longer text would be cut.
    std::string Text(HWND h) {
        char16_t buf[64] = {};
        GetWindowTextW(h, buf, 64);
        return Narrow(buf);
    }
};

// One action with what must hold right after it: the notifications in order, the selected index
// (CB_ERR for none) and whether the list is open.
struct Step {
    const char* action;
    std::function<void()> run;
    std::vector<std::string> notes;
    LRESULT sel;
    bool dropped;
};

void RunSteps(ComboBoxTest* t, HWND combo, const std::vector<Step>& steps,
              const std::function<std::vector<std::string>()>& take) {
    // The steps run in order on the same control, so moving or removing one changes what the later
    // ones start from. The notes are taken before the two queries, so they hold what the action
    // caused.
    for (const Step& s : steps) {
        s.run();
        EXPECT_EQ(s.notes, take()) << s.action;
        EXPECT_EQ(s.sel, SendMessageW(combo, CB_GETCURSEL, 0, 0)) << s.action;
        EXPECT_EQ(s.dropped, SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0) << s.action;
        (void)t;
    }
}

TEST_F(ComboBoxTest, DropDownListMouseAndKeysGiveTheirNotificationsInOrder) {
    HWND combo = MakeCombo(CBS_DROPDOWNLIST);
    HWND other = Make(u"Button", BS_PUSHBUTTON | WS_TABSTOP, u"Other", 2, RECT{200, 20, 280, 44});
    TakeNotes();
    POINT field = Centre(combo);
    // The button's rectangle comes in client coordinates, while clicks are given in screen
    // coordinates, hence the conversion.
    RECT button = Info(combo).rcButton;
    POINT buttonAt{button.left + 4, button.top + 4};
    ClientToScreen(combo, &buttonAt);
    // Choosing a row by mouse or Enter reports SELCHANGE after CLOSEUP, while an arrow key in the
    // open list changes the selection and reports it at once. That is why Escape after Up leaves 1
    // selected and does not go back to 2. SETFOCUS comes with the first press alone, as the
    // control then keeps the focus.
    std::vector<Step> steps = {
        {"a press on the field", [&] { ClickAt(field); }, {"1 SETFOCUS", "1 DROPDOWN"}, CB_ERR, true},
        {"a click on the third row",
         [&] { ClickAt(Row(combo, 2)); },
         {"1 SELENDOK", "1 CLOSEUP", "1 SELCHANGE"},
         2,
         false},
        {"Down", [&] { Key(VK_DOWN); }, {"1 SELCHANGE"}, 3, false},
        {"Down at the last item", [&] { Key(VK_DOWN); }, {}, 3, false},
        {"Left", [&] { Key(VK_LEFT); }, {"1 SELCHANGE"}, 2, false},
        {"F4", [&] { Key(VK_F4); }, {"1 DROPDOWN"}, 2, true},
        {"Up in the open list", [&] { Key(VK_UP); }, {"1 SELCHANGE"}, 1, true},
        {"Escape", [&] { Key(VK_ESCAPE); }, {"1 SELENDCANCEL", "1 CLOSEUP"}, 1, false},
        {"Alt+Down", [&] { Key(VK_DOWN, {}, VK_MENU); }, {"1 DROPDOWN"}, 1, true},
        {"the pointer over the last row",
         [&] {
             // Moving the pointer shifts the highlight but not the selection: CB_GETCURSEL still
             // answers 1 and nothing is sent until Enter, in the next step, takes row 3.
             POINT p = Row(combo, 3);
             m_backend.MouseMove(p.x, p.y);
             Pump();
         },
         {},
         1,
         true},
        {"Enter chooses the highlighted row",
         [&] { Key(VK_RETURN, u"\r"); },
         {"1 SELENDOK", "1 CLOSEUP", "1 SELCHANGE"},
         3,
         false},
        {"a typed letter", [&] { Key('G', u"g"); }, {"1 SELCHANGE"}, 2, false},
        {"Home", [&] { Key(VK_HOME); }, {"1 SELCHANGE"}, 0, false},
        {"a press on the button", [&] { ClickAt(buttonAt); }, {"1 DROPDOWN"}, 0, true},
        {"a press on the button again closes",
         [&] { ClickAt(buttonAt); },
         {"1 SELENDCANCEL", "1 CLOSEUP"},
         0,
         false},
        {"a press outside the open list",
         [&] {
             // The list is closed when this step begins, so the first click opens it and the
             // second, away from both windows, cancels it; the expected notes cover both clicks.
             ClickAt(field);
             ClickAt(POINT{400, 400});
         },
         {"1 DROPDOWN", "1 SELENDCANCEL", "1 CLOSEUP"},
         0,
         false},
        {"a press on the field dragged to the second row",
         [&] {
             // Press and release are sent apart because a click would release on the field. The
             // pump between them lets the list open, so that Row measures the open list before the
             // pointer is dragged there.
             m_backend.MouseMove(field.x, field.y);
             m_backend.MouseButton(NerMouseButton::Left, true);
             Pump();
             POINT p = Row(combo, 1);
             m_backend.MouseMove(p.x, p.y);
             m_backend.MouseButton(NerMouseButton::Left, false);
             Pump();
         },
         {"1 DROPDOWN", "1 SELENDOK", "1 CLOSEUP", "1 SELCHANGE"},
         1,
         false},
        {"a press and release on the field leaves the list open",
         [&] { ClickAt(field); },
         {"1 DROPDOWN"},
         1,
         true},
        {"the focus leaving closes the list",
         [&] {
             // The list is still open from the step before. Its cancel and close must be reported
             // before KILLFOCUS, so the parent hears of the focus loss last.
             SetFocus(other);
             Pump();
         },
         {"1 SELENDCANCEL", "1 CLOSEUP", "1 KILLFOCUS"},
         1,
         false},
    };
    RunSteps(this, combo, steps, [&] { return TakeNotes(); });
    // The window text of a drop-down list is its selected item, here index 1.
    EXPECT_EQ("Beta", Text(combo));
}

TEST_F(ComboBoxTest, ExtendedInterfaceOpensWithDownAndNotWithF4) {
    HWND combo = MakeCombo(CBS_DROPDOWNLIST);
    SetFocus(combo);
    // Starting from item 1 tells the two meanings of Down apart: when it opens the list the
    // selection stays 1, and the next Down moves it to 2.
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(CB_OKAY, SendMessageW(combo, CB_SETEXTENDEDUI, TRUE, 0));
    EXPECT_EQ(TRUE, SendMessageW(combo, CB_GETEXTENDEDUI, 0, 0));
    // Drops the SETFOCUS note, which belongs to the preparation and not to the first step.
    TakeNotes();
    // Alt+Up accepts the open list but sends no SELCHANGE, since the Down before it has already
    // reported item 2.
    std::vector<Step> steps = {
        {"F4", [&] { Key(VK_F4); }, {}, 1, false},
        {"Down", [&] { Key(VK_DOWN); }, {"1 DROPDOWN"}, 1, true},
        {"Down in the open list", [&] { Key(VK_DOWN); }, {"1 SELCHANGE"}, 2, true},
        {"Alt+Up", [&] { Key(VK_UP, {}, VK_MENU); }, {"1 SELENDOK", "1 CLOSEUP"}, 2, false},
    };
    RunSteps(this, combo, steps, [&] { return TakeNotes(); });
}

TEST_F(ComboBoxTest, TypingInTheDropDownsEditNotifiesAndSelectsTheItemItNames) {
    HWND combo = MakeCombo(CBS_DROPDOWN | CBS_AUTOHSCROLL);
    // With CBS_DROPDOWN the item window is a child edit; the ASSERT stops the test if the control
    // has answered itself, as a drop-down list does.
    HWND edit = Info(combo).hwndItem;
    ASSERT_NE(edit, combo);
    // Each typed character gives EDITUPDATE and then EDITCHANGE, so "eta" gives six notes. The
    // text selects an item once it names it whole: "B" leaves CB_ERR, "Beta" gives 1, and
    // Backspace to "Bet" gives CB_ERR again. Selecting through typing sends no SELCHANGE.
    std::vector<Step> steps = {
        {"the focus given to the control",
         [&] {
             // The control passes the focus on to its edit, yet the parent must see one SETFOCUS
             // and no KILLFOCUS for that inner move.
             SetFocus(combo);
             Pump();
         },
         {"1 SETFOCUS"},
         CB_ERR,
         false},
        {"typed B", [&] { Type(u"B"); }, {"1 EDITUPDATE", "1 EDITCHANGE"}, CB_ERR, false},
        {"typed eta, naming an item",
         [&] { Type(u"eta"); },
         {"1 EDITUPDATE", "1 EDITCHANGE", "1 EDITUPDATE", "1 EDITCHANGE", "1 EDITUPDATE", "1 EDITCHANGE"},
         1,
         false},
        {"Backspace", [&] { Key(VK_BACK, u"\b"); }, {"1 EDITUPDATE", "1 EDITCHANGE"}, CB_ERR, false},
        {"CB_SETCURSEL", [&] { SendMessageW(combo, CB_SETCURSEL, 2, 0); }, {}, 2, false},
        {"Down in the edit", [&] { Key(VK_DOWN); }, {"1 SELCHANGE"}, 3, false},
        {"Left stays in the edit", [&] { Key(VK_LEFT); }, {}, 3, false},
        {"F4 in the edit", [&] { Key(VK_F4); }, {"1 DROPDOWN"}, 3, true},
        {"typed text moves the highlight",
         [&] {
             // Selecting everything makes the typed "al" replace "Delta". The open list highlights
             // Alpha by its prefix, but CB_GETCURSEL answers CB_ERR because "al" is not a whole
             // item; Enter then turns the highlight into selection 0.
             SendMessageW(edit, EM_SETSEL, 0, -1);
             Type(u"al");
         },
         {"1 EDITUPDATE", "1 EDITCHANGE", "1 EDITUPDATE", "1 EDITCHANGE"},
         CB_ERR,
         true},
        {"Enter chooses the highlighted row",
         [&] { Key(VK_RETURN, u"\r"); },
         {"1 SELENDOK", "1 CLOSEUP", "1 SELCHANGE"},
         0,
         false},
        {"the focus moving away",
         [&] {
             SetFocus(m_parent);
             Pump();
         },
         {"1 KILLFOCUS"},
         0,
         false},
    };
    RunSteps(this, combo, steps, [&] { return TakeNotes(); });
    // Choosing the row has replaced the typed "al" by the full item, and the control and its edit
    // answer the same text.
    EXPECT_EQ("Alpha", Text(combo));
    EXPECT_EQ("Alpha", Text(edit));
}

TEST_F(ComboBoxTest, GetEditSelAnswersTheEditsSelection) {
    HWND combo = MakeCombo(CBS_DROPDOWN | CBS_AUTOHSCROLL);
    // A drop-down list has no edit; it is here for the last check, where it must answer CB_ERR.
    HWND list = MakeCombo(CBS_DROPDOWNLIST, RECT{20, 80, 160, 200}, 2);
    SetFocus(combo);
    Type(u"Gam");
    // The start value 99 is none of the expected positions, so an output that is never written
    // makes the check fail.
    DWORD from = 99, to = 99;
    struct Row {
        const char* what;
        std::function<void()> run;
        LRESULT answer;
    };
    // The answer packs the start in the low word and the end in the high word, and the two
    // pointers must receive the same numbers. Typing "Gam" leaves the caret at 3, so both ends are
    // 3; CB_SETCURSEL 1 puts "Beta" in the edit and selects its four letters, 0 to 4.
    const Row rows[] = {
        {"after typing three letters", [] {}, MAKELRESULT(3, 3)},
        {"after CB_SETEDITSEL(1, 2)", [&] { SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(1, 2)); },
         MAKELRESULT(1, 2)},
        {"after the focus came back",
         [&] {
             // Gaining the focus selects the whole text, here the three letters of "Gam", in place
             // of the range 1 to 2 set before. The focus has to leave first, or there would be
             // nothing to gain.
             SetFocus(m_parent);
             SetFocus(combo);
         },
         MAKELRESULT(0, 3)},
        {"after CB_SETCURSEL", [&] { SendMessageW(combo, CB_SETCURSEL, 1, 0); }, MAKELRESULT(0, 4)},
    };
    for (const Row& r : rows) {
        r.run();
        EXPECT_EQ(r.answer, SendMessageW(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&from),
                                         reinterpret_cast<LPARAM>(&to)))
            << r.what;
        EXPECT_EQ(static_cast<DWORD>(LOWORD(r.answer)), from) << r.what;
        EXPECT_EQ(static_cast<DWORD>(HIWORD(r.answer)), to) << r.what;
    }
    EXPECT_EQ(CB_ERR, SendMessageW(list, CB_GETEDITSEL, 0, 0));
}

TEST_F(ComboBoxTest, SelectionAnswers) {
    // Made without MakeCombo because the table begins with an empty list.
    HWND h = Make(u"ComboBox", CBS_DROPDOWNLIST, u"", 1, RECT{20, 20, 160, 200});
    auto add = [&](const char16_t* s) {
        return SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    };
    auto insert = [&](WPARAM at, const char16_t* s) {
        return SendMessageW(h, CB_INSERTSTRING, at, reinterpret_cast<LPARAM>(s));
    };
    // The answer is what the message itself returns; sel is what CB_GETCURSEL says afterwards. A
    // message may succeed and still leave the selection alone, so both are checked.
    struct Row {
        const char* what;
        std::function<LRESULT()> run;
        LRESULT answer;
        LRESULT sel;
    };
    // The selection follows its item, not its index. With "one", "two", "three" and 2 selected,
    // deleting index 0 returns the new count 2 and moves the selection to 1; inserting "zero" at 0
    // moves it back to 2. An index past the end clears the selection in CB_SETCURSEL, but a failed
    // insert leaves it as it was.
    const Row rows[] = {
        {"an empty control", [] { return LRESULT{0}; }, 0, CB_ERR},
        {"CB_ADDSTRING", [&] { return add(u"one"); }, 0, CB_ERR},
        {"CB_ADDSTRING again", [&] { return add(u"two"); }, 1, CB_ERR},
        {"CB_ADDSTRING a third", [&] { return add(u"three"); }, 2, CB_ERR},
        {"CB_SETCURSEL 1", [&] { return SendMessageW(h, CB_SETCURSEL, 1, 0); }, 1, 1},
        {"CB_SETCURSEL past the end", [&] { return SendMessageW(h, CB_SETCURSEL, 3, 0); }, CB_ERR, CB_ERR},
        {"CB_SETCURSEL 2", [&] { return SendMessageW(h, CB_SETCURSEL, 2, 0); }, 2, 2},
        {"CB_DELETESTRING before it", [&] { return SendMessageW(h, CB_DELETESTRING, 0, 0); }, 2, 1},
        {"CB_INSERTSTRING before it", [&] { return insert(0, u"zero"); }, 0, 2},
        {"CB_INSERTSTRING past the end", [&] { return insert(9, u"nine"); }, CB_ERR, 2},
        {"CB_SELECTSTRING by a prefix",
         [&] {
             // A start of -1 searches from the first item. The prefix is matched without regard to
             // case, so "TW" finds "two" at index 1 and selects it.
             return SendMessageW(h, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(u"TW"));
         },
         1, 1},
        {"CB_FINDSTRINGEXACT leaves it",
         [&] {
             // The find messages answer an index without selecting it: "three" is found at 2 while
             // 1 stays selected. The next row starts after item 2, the last, and so wraps round to
             // "zero" at 0.
             return SendMessageW(h, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(u"three"));
         },
         2, 1},
        {"CB_FINDSTRING round the end",
         [&] { return SendMessageW(h, CB_FINDSTRING, 2, reinterpret_cast<LPARAM>(u"z")); }, 0, 1},
        {"WM_SETTEXT of no item",
         [&] { return SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"none")); }, CB_ERR, 1},
        {"WM_SETTEXT of an item",
         [&] { return SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"ZERO")); }, TRUE, 0},
        {"CB_DELETESTRING of it", [&] { return SendMessageW(h, CB_DELETESTRING, 0, 0); }, 2, CB_ERR},
        {"CB_RESETCONTENT",
         [&] {
             // The row before has deleted the selected item, so one is selected again to show that
             // the reset clears it.
             SendMessageW(h, CB_SETCURSEL, 0, 0);
             return SendMessageW(h, CB_RESETCONTENT, 0, 0);
         },
         CB_OKAY, CB_ERR},
        {"CB_GETCOUNT after it", [&] { return SendMessageW(h, CB_GETCOUNT, 0, 0); }, 0, CB_ERR},
    };
    for (const Row& r : rows) {
        // The action has to run before the selection is read, so the two checks cannot change
        // places.
        EXPECT_EQ(r.answer, r.run()) << r.what;
        EXPECT_EQ(r.sel, SendMessageW(h, CB_GETCURSEL, 0, 0)) << r.what;
    }
    EXPECT_TRUE(TakeNotes().empty()) << "the program's changes notify nobody";
}

TEST_F(ComboBoxTest, SortedControlPlacesItemsInCaseBlindOrder) {
    HWND h = Make(u"ComboBox", CBS_DROPDOWNLIST | CBS_SORT, u"", 1, RECT{20, 20, 160, 200});
    struct Row {
        const char16_t* text;
        LRESULT index;
    };
    // Each index is the place at the time of insertion: "Bravo" goes before "delta", "alpha"
    // before both, "Charlie" third and "echo" last. An order by character code would put the
    // capital "Bravo" before "alpha" and answer 1 for the third row.
    const Row rows[] = {{u"delta", 0}, {u"Bravo", 0}, {u"alpha", 0}, {u"Charlie", 2}, {u"echo", 4}};
    for (const Row& r : rows)
        EXPECT_EQ(r.index, SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r.text)))
            << Narrow(r.text);
    char16_t buf[16] = {};
    SendMessageW(h, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ("Bravo", Narrow(buf));
    // The length leaves out the terminator: "Charlie" has 7 characters. Five items end at index 4,
    // so index 5 below is refused.
    EXPECT_EQ(7, SendMessageW(h, CB_GETLBTEXTLEN, 2, 0));
    EXPECT_EQ(CB_ERR, SendMessageW(h, CB_GETLBTEXTLEN, 5, 0));
}

TEST_F(ComboBoxTest, ListTakesItsSizeFromTheItemsAndTheSettings) {
    HWND combo = MakeCombo(CBS_DROPDOWNLIST);
    RECT own;
    GetWindowRect(combo, &own);
    int ih = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    // An index of -1 asks for the height of the field and not of a list row.
    int field = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    EXPECT_EQ(field + 6, own.bottom - own.top) << "the control is as high as its field, not as made";
    EXPECT_EQ(ih + 2, field);
    // The size the list must have at its next opening. The settings add up from row to row, so the
    // later rows still have the two visible rows set in the second one.
    struct Row {
        const char* what;
        std::function<void()> set;
        int width;
        int rows;
        int height;
    };
    // A dropped width below the control's own does not narrow the list: with 10 asked for, it is
    // as wide as the control.
    const Row rows[] = {
        {"at first: every item", [] {}, own.right - own.left, 4, ih},
        {"CB_SETMINVISIBLE 2", [&] { EXPECT_TRUE(SendMessageW(combo, CB_SETMINVISIBLE, 2, 0)); },
         own.right - own.left, 2, ih},
        {"CB_SETDROPPEDWIDTH 300", [&] { EXPECT_EQ(300, SendMessageW(combo, CB_SETDROPPEDWIDTH, 300, 0)); },
         300, 2, ih},
        {"CB_SETITEMHEIGHT 0 to 20",
         [&] { EXPECT_EQ(CB_OKAY, SendMessageW(combo, CB_SETITEMHEIGHT, 0, 20)); }, 300, 2, 20},
        {"CB_SETDROPPEDWIDTH narrower than the control",
         [&] { SendMessageW(combo, CB_SETDROPPEDWIDTH, 10, 0); }, own.right - own.left, 2, 20},
    };
    for (const Row& r : rows) {
        r.set();
        // The list is opened after each change and closed again at the end of the round, so every
        // setting is measured on a fresh opening.
        SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
        Pump();
        RECT list = ListRect(combo);
        EXPECT_EQ(own.left, list.left) << r.what;
        EXPECT_EQ(own.bottom, list.top) << r.what;
        EXPECT_EQ(r.width, list.right - list.left) << r.what;
        // The 2 is the frame's line above and below the rows: two rows of 20 give a list 42 high.
        EXPECT_EQ(r.rows * r.height + 2, list.bottom - list.top) << r.what;
        RECT asked{};
        SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&asked));
        EXPECT_TRUE(EqualRect(&asked, &list)) << r.what;
        SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
        Pump();
    }
    // Zero is refused and the earlier value of 2 stays; a row height of zero is refused as well.
    EXPECT_FALSE(SendMessageW(combo, CB_SETMINVISIBLE, 0, 0));
    EXPECT_EQ(2, SendMessageW(combo, CB_GETMINVISIBLE, 0, 0));
    EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_SETITEMHEIGHT, 0, 0));
    // The field's height sets the control's.
    EXPECT_EQ(CB_OKAY, SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 30));
    // The same 6 pixels as above are added round the field, so a field of 30 gives a control of
    // 36.
    GetWindowRect(combo, &own);
    EXPECT_EQ(36, own.bottom - own.top);
}

TEST_F(ComboBoxTest, ListOpensAboveWhenTheWorkAreaEndsBelow) {
    HWND combo = MakeCombo(CBS_DROPDOWNLIST, RECT{20, 300, 160, 400});
    RECT own;
    GetWindowRect(combo, &own);
    // The work area ends a little below the control.
    NerMonitorDesc m;
    // The screen ends 20 pixels below the control, too little for four rows of text, so the list
    // has to go above.
    m.rect = RECT{0, 0, 1024, own.bottom + 20};
    m.work = m.rect;
    m.primary = true;
    m.device = u"\\\\.\\DISPLAY1";
    // The monitors are replaced and the change is pumped through before the list opens, since the
    // place is chosen on opening.
    m_backend.SetMonitors({m});
    Pump();
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    RECT list = ListRect(combo);
    EXPECT_LE(list.bottom, own.bottom + 20);
    // Opened above, the list touches the control's upper edge with no gap and no overlap.
    EXPECT_EQ(own.top, list.bottom);
}

TEST_F(ComboBoxTest, ListScrollsWithItsOwnBar) {
    HWND combo = MakeCombo(CBS_DROPDOWNLIST);
    for (int i = 0; i < 6; ++i)
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"More"));
    // Ten items with four in view make 10 - 4 = 6 the highest top index, the limit the down arrow
    // must reach below.
    SendMessageW(combo, CB_SETMINVISIBLE, 4, 0);
    // Item 7 is out of view from the top. Opening scrolls just far enough to show it as the last
    // of four rows: 7 - 3 = 4.
    SendMessageW(combo, CB_SETCURSEL, 7, 0);
    TakeNotes();
    ClickAt(Centre(combo));
    EXPECT_EQ(4, SendMessageW(combo, CB_GETTOPINDEX, 0, 0)) << "the selected row scrolled into view";
    RECT list = ListRect(combo);
    // The arrows are taken as squares as wide as the bar, lying inside the list's one-pixel frame;
    // the points are their centres.
    int bar = GetSystemMetrics(SM_CXVSCROLL);
    POINT up{list.right - 1 - bar / 2, list.top + 1 + bar / 2};
    POINT down{list.right - 1 - bar / 2, list.bottom - 1 - bar / 2};
    struct Case {
        const char* what;
        std::function<void()> run;
        LRESULT top;
    };
    const Case rows[] = {
        {"the up arrow", [&] { ClickAt(up); }, 3},
        {"the track above the thumb",
         [&] {
             // This is the first pixel below the up arrow. A click on the track moves by a page,
             // and from top index 3 a page of four rows would pass the start, so it stops at 0.
             ClickAt(POINT{up.x, list.top + 1 + bar});
         },
         0},
        {"the down arrow", [&] { ClickAt(down); }, 1},
        {"the down arrow stops at the end",
         [&] {
             // Seven clicks from top index 1 would reach 8; the list stops at 6.
             for (int i = 0; i < 7; ++i)
                 ClickAt(down);
         },
         6},
        {"the wheel a notch up",
         [&] {
             // One notch of the wheel moves three rows, from 6 to 3.
             m_backend.Wheel(WHEEL_DELTA);
             Pump();
         },
         3},
    };
    for (const Case& r : rows) {
        r.run();
        EXPECT_EQ(r.top, SendMessageW(combo, CB_GETTOPINDEX, 0, 0)) << r.what;
        // Scrolling by any of these ways must leave the list open, or the next row would click on
        // nothing.
        EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) << r.what;
    }
    const std::vector<std::string> opened = {"1 SETFOCUS", "1 DROPDOWN"};
    EXPECT_EQ(opened, TakeNotes()) << "scrolling notifies nobody";
    // A row chosen after scrolling is the one under the pointer.
    ClickAt(Row(combo, 4));
    // The top index is 3 here, so item 4 is the second row in view; a hit test that forgot the
    // scrolling would choose item 1.
    EXPECT_EQ(4, SendMessageW(combo, CB_GETCURSEL, 0, 0));
}

TEST_F(ComboBoxTest, HorizontalExtentScrollsTheRowsSideways) {
    HWND combo = MakeCombo(CBS_DROPDOWNLIST | WS_HSCROLL);
    // The extent is far wider than the 140 pixels of the control, so there is something to scroll
    // sideways.
    SendMessageW(combo, CB_SETHORIZONTALEXTENT, 600, 0);
    EXPECT_EQ(600, SendMessageW(combo, CB_GETHORIZONTALEXTENT, 0, 0));
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    Pump();
    RECT list = ListRect(combo);
    int ih = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    int bar = GetSystemMetrics(SM_CYHSCROLL);
    EXPECT_EQ(4 * ih + 2 + bar, list.bottom - list.top) << "the horizontal bar below the rows";
    HWND lb = Info(combo).hwndList;
    // The first row's text, read back from the list's pixels.
    auto rowPixels = [&] {
        // Reads the same block of pixels in the same order each time, inside the frame and within
        // the first row, so two readings can be compared whole.
        std::vector<COLORREF> px;
        HDC dc = GetDC(lb);
        for (int x = 1; x < 60; ++x)
            for (int y = 1; y < 1 + ih; ++y)
                px.push_back(GetPixel(dc, x, y));
        ReleaseDC(lb, dc);
        return px;
    };
    auto before = rowPixels();
    // The four rows all fit, so no vertical bar takes up the corner and the right arrow sits at
    // the far end of the horizontal bar.
    ClickAt(POINT{list.right - 2 - bar / 2, list.bottom - 1 - bar / 2});
    EXPECT_NE(before, rowPixels()) << "the right arrow moved the text";
    ClickAt(POINT{list.left + 1 + bar / 2, list.bottom - 1 - bar / 2});
    EXPECT_EQ(before, rowPixels()) << "the left arrow moved it back";
}

TEST_F(ComboBoxTest, ListIsAPopupThatNeverTakesTheFocus) {
    HWND combo = MakeCombo(CBS_DROPDOWNLIST);
    // The list window exists from the start, hidden, and can be asked for before it has ever been
    // opened.
    COMBOBOXINFO info = Info(combo);
    char16_t cls[32] = {};
    GetClassNameW(info.hwndList, cls, 32);
    EXPECT_EQ("ComboLBox", Narrow(cls));
    EXPECT_EQ(m_parent, GetWindow(info.hwndList, GW_OWNER)) << "owned by the top-level, no child";
    EXPECT_TRUE(GetWindowLongW(info.hwndList, GWL_STYLE) & WS_POPUP);
    EXPECT_FALSE(IsWindowVisible(info.hwndList));
    bool popupSurface = false;
    ClickAt(Centre(combo));
    // The backend is searched for the surface with the list's class name. It must be a visible
    // popup that was not activated, as activation would take the focus from the combo box.
    for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
        CNerHeadlessBackend::Surface s;
        if (m_backend.GetSurface(id, s) && s.desc.className == u"ComboLBox")
            popupSurface = s.desc.kind == NerSurfaceKind::Popup && s.visible && !s.activated;
    }
    EXPECT_TRUE(popupSurface);
    EXPECT_EQ(combo, GetFocus());
    ClickAt(Row(combo, 1));
    EXPECT_EQ(combo, GetFocus());
    EXPECT_FALSE(IsWindowVisible(info.hwndList));
    EXPECT_EQ(nullptr, GetCapture()) << "the list lets the mouse go when it closes";
    // The list's owner is the parent, which lives on, so the list goes away because its combo box
    // does.
    DestroyWindow(combo);
    EXPECT_FALSE(IsWindow(info.hwndList));
}

// The open list holds the display's pointer grab; every way of closing it gives the grab back.
TEST_F(ComboBoxTest, EveryCloseGivesThePointerGrabBack) {
    HWND other = Make(u"Button", BS_PUSHBUTTON | WS_TABSTOP, u"Other", 2, RECT{200, 20, 280, 44});
    // The closing action is given the combo box, since every round makes a new one.
    struct Way {
        const char* what;
        std::function<void(HWND)> close;
    };
    const Way ways[] = {
        {"a click on a row", [&](HWND c) { ClickAt(Row(c, 1)); }},
        {"Escape", [&](HWND) { Key(VK_ESCAPE); }},
        {"Enter", [&](HWND) { Key(VK_RETURN, u"\r"); }},
        {"a press outside",
         [&](HWND) {
             ClickAt(POINT{450, 450});
         }},
        {"the focus leaving",
         [&](HWND) {
             SetFocus(other);
             Pump();
         }},
        {"CB_SHOWDROPDOWN(FALSE)", [&](HWND c) { SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0); }},
        {"the control destroyed",
         [&](HWND c) {
             // Destroying the control while its list is open sends it no closing input, yet the
             // grab has to come back all the same.
             DestroyWindow(c);
             Pump();
         }},
    };
    // The backend counts the grabs taken so far. Each opening must add exactly one, so the count
    // is read again in every round as the base for the next.
    int grabs = m_backend.GetPointerGrabCount();
    for (const Way& r : ways) {
        HWND combo = MakeCombo(CBS_DROPDOWNLIST);
        ClickAt(Centre(combo));
        ASSERT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) << r.what;
        EXPECT_EQ(grabs + 1, m_backend.GetPointerGrabCount()) << r.what;
        grabs = m_backend.GetPointerGrabCount();
        // The grab must be held by the list's own surface and not by the parent's.
        NerSurfaceId held = m_backend.GetPointerGrab();
        CNerHeadlessBackend::Surface s;
        ASSERT_TRUE(m_backend.GetSurface(held, s)) << r.what;
        EXPECT_EQ(u"ComboLBox", s.desc.className) << r.what;
        r.close(combo);
        // An id of 0 means that nobody holds the grab.
        EXPECT_EQ(0u, m_backend.GetPointerGrab()) << r.what;
        EXPECT_EQ(nullptr, GetCapture()) << r.what;
        // The last way has destroyed the control already; in the other rounds it goes here, so the
        // next one does not share its id and place.
        if (IsWindow(combo))
            DestroyWindow(combo);
        Pump();
    }
}

TEST_F(ComboBoxTest, ComboBoxInfoGivesTheParts) {
    HWND dropDown = MakeCombo(CBS_DROPDOWN);
    HWND dropList = MakeCombo(CBS_DROPDOWNLIST, RECT{20, 80, 160, 200}, 2);
    HWND button = Make(u"Button", BS_PUSHBUTTON, u"B", 3, RECT{200, 20, 260, 44});
    COMBOBOXINFO info{};
    // The size must match exactly; one byte less is refused.
    info.cbSize = sizeof info - 1;
    EXPECT_FALSE(GetComboBoxInfo(dropDown, &info)) << "a wrong size";
    info.cbSize = sizeof info;
    EXPECT_FALSE(GetComboBoxInfo(button, &info)) << "no combo box";
    ASSERT_TRUE(GetComboBoxInfo(dropDown, &info));
    // The structure takes 64 bytes with 8-byte handles: 4 + 16 + 16 + 4 for the size, two
    // rectangles and button state, then 3 * 8 for the windows.
    EXPECT_EQ(64u, info.cbSize);
    EXPECT_EQ(dropDown, info.hwndCombo);
    EXPECT_EQ(dropDown, GetParent(info.hwndItem));
    EXPECT_EQ(1001, GetDlgCtrlID(info.hwndItem));
    RECT client, edit;
    GetClientRect(dropDown, &client);
    GetWindowRect(info.hwndItem, &edit);
    // The edit's rectangle is in screen coordinates and rcItem in the control's client
    // coordinates, so both corners are mapped before they are compared.
    MapWindowPoints(nullptr, dropDown, reinterpret_cast<POINT*>(&edit), 2);
    EXPECT_TRUE(EqualRect(&edit, &info.rcItem));
    EXPECT_EQ(client.right - 2, info.rcButton.right);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), info.rcButton.right - info.rcButton.left);
    EXPECT_LE(info.rcItem.right, info.rcButton.left);
    EXPECT_EQ(0u, info.stateButton);
    ASSERT_TRUE(GetComboBoxInfo(dropList, &info));
    // Without an edit the control names itself as its item window. Its button is reported as
    // pressed for as long as the list is open, as the last check shows.
    EXPECT_EQ(dropList, info.hwndItem);
    SendMessageW(dropList, CB_SHOWDROPDOWN, TRUE, 0);
    ASSERT_TRUE(GetComboBoxInfo(dropList, &info));
    EXPECT_EQ(static_cast<DWORD>(STATE_SYSTEM_PRESSED), info.stateButton);
}

// The scroll bar styles of a combo box are its list's: the control itself keeps no bar in its
// frame, its field and button span its whole width.
TEST_F(ComboBoxTest, ScrollBarStylesGoToTheListAndLeaveTheFieldWhole) {
    // The style value also serves as the control id, so the two combo boxes, which exist side by
    // side, have different ids.
    for (DWORD kind : {static_cast<DWORD>(CBS_DROPDOWN), static_cast<DWORD>(CBS_DROPDOWNLIST)}) {
        HWND combo =
            MakeCombo(kind | WS_VSCROLL | WS_HSCROLL, RECT{20, 20, 160, 200}, static_cast<int>(kind));
        SCOPED_TRACE(kind);
        EXPECT_EQ(0, GetWindowLongW(combo, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL));
        RECT window, client;
        GetWindowRect(combo, &window);
        GetClientRect(combo, &client);
        // A client rectangle starts at 0, 0, so its right and bottom are its size. Equality with
        // the window's size shows that no bar or frame is cut from the client area.
        EXPECT_EQ(window.right - window.left, client.right);
        EXPECT_EQ(window.bottom - window.top, client.bottom);
        COMBOBOXINFO info = Info(combo);
        EXPECT_EQ(client.right - 2, info.rcButton.right);
    }
}

// The closed drop-down list shows the selected item in the highlight colours with the focus,
// the button with the classic glyph; the open list highlights the row under the pointer.
TEST_F(ComboBoxTest, PaintsTheSelectionAndTheHighlightedRow) {
    HWND combo = MakeCombo(CBS_DROPDOWNLIST);
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    Pump();
    COMBOBOXINFO info = Info(combo);
    // Reads a pixel near the right end of the item at half height, past the short text "Alpha", so
    // it is the background colour and not a glyph.
    auto fieldColour = [&] {
        HDC dc = GetDC(combo);
        COLORREF c = GetPixel(dc, info.rcItem.right - 3, (info.rcItem.top + info.rcItem.bottom) / 2);
        ReleaseDC(combo, dc);
        return c;
    };
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), fieldColour()) << "without the focus";
    SetFocus(combo);
    Pump();
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), fieldColour()) << "with the focus";
    ClickAt(Centre(combo));
    // The pointer goes to row 2 while item 0 is selected. The first row must then be in the plain
    // window colour, which shows that the highlight follows the pointer and not the selection.
    POINT p = Row(combo, 2);
    m_backend.MouseMove(p.x, p.y);
    Pump();
    HDC dc = GetDC(info.hwndList);
    int ih = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    RECT list = ListRect(combo);
    // Measured in the list window's own coordinates: inside the frame and to the right of the
    // short texts, so the background is read.
    int right = list.right - list.left - 3;
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), GetPixel(dc, right, 1 + ih / 2)) << "the first row";
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), GetPixel(dc, right, 1 + 2 * ih + ih / 2))
        << "the row under the pointer";
    EXPECT_EQ(GetSysColor(COLOR_WINDOWFRAME), GetPixel(dc, 0, 0)) << "the frame";
    ReleaseDC(info.hwndList, dc);
}

// A drop-down list sized to its item (window width - item width added to the text's width, as
// the toolkit sizes it) shows the item whole: its ink is the ink of the same item in a wide list.
TEST_F(ComboBoxTest, AListAsWideAsItsItemShowsTheItemWhole) {
    HWND wide = MakeCombo(CBS_DROPDOWNLIST, RECT{20, 20, 160, 200}, 1);
    HWND fitted = MakeCombo(CBS_DROPDOWNLIST, RECT{20, 80, 160, 200}, 2);
    const int gamma = 2;
    HDC dc = GetDC(fitted);
    // The text is measured in the default GUI font, on which the width check below relies. The old
    // font is put back before the device context is released.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE text{};
    GetTextExtentPoint32W(dc, kItems[gamma], 5, &text);
    SelectObject(dc, old);
    ReleaseDC(fitted, dc);
    RECT window{};
    GetWindowRect(fitted, &window);
    COMBOBOXINFO info = Info(fitted);
    // What the window needs beside the item. If the window were 140 wide and its item 119, the
    // allowance would be 21, and a text of 40 would need a window of 61.
    const int allowance = (window.right - window.left) - (info.rcItem.right - info.rcItem.left);
    SetWindowPos(fitted, nullptr, 0, 0, text.cx + allowance, window.bottom - window.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (HWND h : {wide, fitted})
        SendMessageW(h, CB_SETCURSEL, gamma, 0);
    Pump();
    // If the item were not exactly as wide as the text, the comparison of ink below would not test
    // the tight fit.
    ASSERT_EQ(text.cx, Info(fitted).rcItem.right - Info(fitted).rcItem.left);
    // The columns that hold ink (pixels off the field's colour), counted from the item's left up
    // to the fitted list's button; what a glyph spills past its advance may go under the button.
    const int span = Info(fitted).rcButton.left - Info(fitted).rcItem.left;
    // A column is listed once, at its first pixel off the background, and counted from the item's
    // left so that the two controls compare. Neither control may have the focus here, as the
    // highlight would colour every column.
    auto ink = [&](HWND combo) {
        const RECT item = Info(combo).rcItem;
        std::vector<int> columns;
        HDC cdc = GetDC(combo);
        for (int x = 0; x < span; ++x)
            for (int y = item.top; y < item.bottom; ++y)
                if (GetPixel(cdc, item.left + x, y) != GetSysColor(COLOR_WINDOW)) {
                    columns.push_back(x);
                    break;
                }
        ReleaseDC(combo, cdc);
        return columns;
    };
    const std::vector<int> whole = ink(wide);
    // Two blank fields would also compare equal, so the wide one has to show some ink first.
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole, ink(fitted));
}

TEST_F(ComboBoxTest, ParentMayFillTheListOnDropDown) {
    HWND combo = Make(u"ComboBox", CBS_DROPDOWNLIST, u"", 1, RECT{20, 20, 160, 200});
    // This replaces the fixture's handler altogether, so no notes are kept in this test. The items
    // are added while CBN_DROPDOWN is being handled, through the control handle in lParam.
    Handlers()[WM_COMMAND] = [](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        if (HIWORD(wp) == CBN_DROPDOWN) {
            SendMessageW(reinterpret_cast<HWND>(lp), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"late"));
            SendMessageW(reinterpret_cast<HWND>(lp), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"later"));
        }
        r = 0;
        return true;
    };
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    int ih = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    RECT list = ListRect(combo);
    // Both late items count in the height, so the notification has to be sent before the list is
    // measured.
    EXPECT_EQ(2 * ih + 2, list.bottom - list.top);
}

TEST_F(ComboBoxTest, AccessibleObjectNamesRoleStateAndValue) {
    // The label is made just before the combo box, which takes its accessible name from it; the
    // ampersand marks the access key and is left out of the name.
    Make(u"Static", SS_LEFT, u"&Kind:", 5, RECT{20, 0, 100, 16});
    HWND combo = MakeCombo(CBS_DROPDOWNLIST, RECT{20, 20, 160, 200}, 6);
    SendMessageW(combo, CB_SETCURSEL, 2, 0);
    IAccessible* acc = nullptr;
    ASSERT_EQ(S_OK, AccessibleObjectFromWindow(combo, OBJID_CLIENT, IID_IAccessible,
                                               reinterpret_cast<void**>(&acc)));
    VARIANT self{};
    // The integer CHILDID_SELF asks about the combo box itself and not one of its parts.
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr, value = nullptr;
    EXPECT_EQ(S_OK, acc->get_accName(self, &name));
    EXPECT_EQ("Kind:", Narrow(name));
    EXPECT_EQ(S_OK, acc->get_accValue(self, &value));
    EXPECT_EQ("Gamma", Narrow(value));
    VARIANT role{}, state{};
    acc->get_accRole(self, &role);
    EXPECT_EQ(ROLE_SYSTEM_COMBOBOX, role.lVal);
    acc->get_accState(self, &state);
    EXPECT_TRUE(state.lVal & 0x400) << "collapsed";
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    acc->get_accState(self, &state);
    EXPECT_TRUE(state.lVal & 0x200) << "expanded";
    // The strings returned by the getters are the caller's to free, and the object's reference is
    // given up last.
    SysFreeString(name);
    SysFreeString(value);
    acc->Release();
}

class ComboBoxInDialog : public DialogTest {};

// In a dialog the open list keeps Enter and Escape from the dialog manager; closed, they are the
// dialog's again, and Tab leaves the drop-down's edit for the next control.
TEST_F(ComboBoxInDialog, OpenListTakesEnterAndEscape) {
    CNerDialogTemplate t(DialogHead());
    t.Add(WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWN | CBS_AUTOHSCROLL, 5, 5, 100, 80, 10, u"ComboBox");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 90, 50, 14, IDOK, u"Button", u"OK");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 60, 90, 50, 14, IDCANCEL, u"Button", u"Cancel");
    HWND dialog = MakeDialog(t);
    ASSERT_NE(nullptr, dialog);
    HWND combo = GetDlgItem(dialog, 10);
    for (const char16_t* item : kItems)
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    PumpDialog();
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(combo, &info));
    // The dialog starts on its first tab stop, the combo box, which hands the focus to its edit.
    ASSERT_EQ(info.hwndItem, GetFocus()) << "the control's focus is its edit's";
    // Clears what the opening of the dialog sent, so that the first row sees its own notification
    // alone.
    TakeNotifications();
    struct Row {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> notes;
    };
    // The notes are the control id and the code as numbers: "10 7" is CBN_DROPDOWN from the combo
    // box, while "1 0" and "2 0" are clicks of OK and Cancel. The same key gives different notes
    // by the list's state: the first Enter accepts with 9 and 8, and the second, with the list
    // closed, presses OK.
    const Row rows[] = {
        {"F4", [&] { Press(VK_F4); }, {"10 7"}},
        {"Escape closes the list only", [&] { Press(VK_ESCAPE, u"\x1b"); }, {"10 10", "10 8"}},
        {"Alt+Down", [&] { PressWith(VK_MENU, VK_DOWN); }, {"10 7"}},
        {"Down", [&] { Press(VK_DOWN); }, {"10 1"}},
        {"Enter chooses only", [&] { Press(VK_RETURN, u"\r"); }, {"10 9", "10 8"}},
        {"Enter with the list closed is the dialog's", [&] { Press(VK_RETURN, u"\r"); }, {"1 0"}},
        {"Tab leaves the control", [&] { Press(VK_TAB, u"\t"); }, {"10 4"}},
        {"Escape with the list closed is the dialog's", [&] { Press(VK_ESCAPE, u"\x1b"); }, {"2 0"}},
    };
    for (const Row& r : rows) {
        r.run();
        EXPECT_EQ(r.notes, TakeNotifications()) << r.what;
    }
    // Down has selected the first item, and neither the Enter that closed the list nor the later
    // keys changed it.
    EXPECT_EQ(0, SendMessageW(combo, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(GetDlgItem(dialog, IDOK), GetFocus());
}

} // namespace
} // namespace NER::gui::test
