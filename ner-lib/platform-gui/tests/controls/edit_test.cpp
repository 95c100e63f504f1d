// The "Edit" control in a plain top-level window: what typed text, keys, the mouse and the EM_
// messages do to its text and selection, and the notifications its parent gets for them, in
// order and with their parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/controls/edit_fixture.h"
#include "platform-gui/tests/support/gdi_test_util.h"

namespace NER::gui::test {
namespace {

// --- the message table of the user's actions ------------------------------------------------

struct ActionCase {
    const char* name;
    const char16_t* start;
    // Passed to EM_SETSEL as they stand. Equal values place a bare caret, so 7, 7 on "one two"
    // puts it after the last letter.
    int selA, selB;
    // The running test is handed in as an argument, because the table is static and outlives any
    // single fixture. A lambda here must not capture one.
    std::function<void(EditTest&)> act;
    const char16_t* text;
    // The ends in ascending order, so they don't tell which end the caret is on: "shift left" from
    // 7 expects 6, 7 although the caret has moved to 6.
    DWORD selMin, selMax;
    // The complete list the action must cause, in order. An empty list means the action has to
    // stay silent, as with a Backspace that finds nothing to delete.
    std::vector<std::string> notes;
};

// The parameter is a row index and not the row itself, so gtest names the instances by number. The
// readable name comes from the trace set in the test body.
class EditActions : public EditTest, public ::testing::WithParamInterface<int> {};

// Function-local statics are built on the first call, so the table is ready when the instantiation
// below counts its rows, before any test body runs. kChange has to come first because the rows
// copy it.
const std::vector<ActionCase>& ActionCases() {
    static const std::vector<std::string> kChange{"EN_UPDATE 7", "EN_CHANGE 7"};
    // Offsets count UTF-16 units from 0. In "one two" the space is 3 and "two" starts at 4, so
    // Ctrl+Left from 7 and Ctrl+Right from 0 both end at 4: a word move lands on the start of a
    // word, past the space.
    static const std::vector<ActionCase> cases{
        {"typed at the end", u"one two", 7, 7, [](EditTest& t) { t.Type(u"x"); }, u"one twox", 8, 8, kChange},
        {"typed over a selection", u"one two", 0, 3, [](EditTest& t) { t.Type(u"Z"); }, u"Z two", 1, 1,
         kChange},
        {"backspace", u"one two", 7, 7, [](EditTest& t) { t.Press(VK_BACK); }, u"one tw", 6, 6, kChange},
        {"backspace at the start",
         u"one two",
         0,
         0,
         [](EditTest& t) { t.Press(VK_BACK); },
         u"one two",
         0,
         0,
         {}},
        {"delete a selection", u"one two", 0, 3, [](EditTest& t) { t.Press(VK_DELETE); }, u" two", 0, 0,
         kChange},
        {"delete at the end",
         u"one two",
         7,
         7,
         [](EditTest& t) { t.Press(VK_DELETE); },
         u"one two",
         7,
         7,
         {}},
        {"left", u"one two", 7, 7, [](EditTest& t) { t.Press(VK_LEFT); }, u"one two", 6, 6, {}},
        {"shift left", u"one two", 7, 7, [](EditTest& t) { t.Press(VK_LEFT, true); }, u"one two", 6, 7, {}},
        {"ctrl left",
         u"one two",
         7,
         7,
         [](EditTest& t) { t.Press(VK_LEFT, false, true); },
         u"one two",
         4,
         4,
         {}},
        {"ctrl right",
         u"one two",
         0,
         0,
         [](EditTest& t) { t.Press(VK_RIGHT, false, true); },
         u"one two",
         4,
         4,
         {}},
        {"left collapses a selection",
         u"one two",
         2,
         5,
         [](EditTest& t) { t.Press(VK_LEFT); },
         u"one two",
         2,
         2,
         {}},
        {"right collapses a selection",
         u"one two",
         2,
         5,
         [](EditTest& t) { t.Press(VK_RIGHT); },
         u"one two",
         5,
         5,
         {}},
        {"home", u"one two", 5, 5, [](EditTest& t) { t.Press(VK_HOME); }, u"one two", 0, 0, {}},
        {"shift end", u"one two", 2, 2, [](EditTest& t) { t.Press(VK_END, true); }, u"one two", 2, 7, {}},
        {"ctrl A", u"one two", 3, 3, [](EditTest& t) { t.Press('A', false, true); }, u"one two", 0, 7, {}},
        {"enter in a single line", u"one", 3, 3, [](EditTest& t) { t.Press(VK_RETURN); }, u"one", 3, 3, {}},
        {"ctrl X", u"one two", 0, 4, [](EditTest& t) { t.Press('X', false, true); }, u"two", 0, 0, kChange},
        {"shift delete cuts", u"one two", 3, 7, [](EditTest& t) { t.Press(VK_DELETE, true); }, u"one", 3, 3,
         kChange},
        {"ctrl V", u"one two", 3, 3,
         [](EditTest& t) {
             // The two characters go in at 3, between "one" and the space, and the caret ends
             // behind them at 3 + 2 = 5.
             t.SetClipboardText(u"AB");
             t.Press('V', false, true);
         },
         u"oneAB two", 5, 5, kChange},
        {"a paste stops at the line end", u"", 0, 0,
         [](EditTest& t) {
             // A single-line edit takes the clipboard text up to its first line end, here five
             // characters. The cut is not reported as EN_MAXTEXT; the row expects the plain change
             // pair.
             t.SetClipboardText(u"first\r\nsecond");
             // Shift+Insert is the second paste key. Using it here covers both keys with two rows.
             t.Press(VK_INSERT, true);
         },
         u"first", 5, 5, kChange},
        {"ctrl Z takes back a typed run", u"ab", 2, 2,
         [](EditTest& t) {
             // Three characters typed in a row form one undo step, so a single Ctrl+Z takes
             // "abcde" back to "ab" and not to "abcd".
             t.Type(u"cde");
             // Drops the notes of the three typed characters, so that the row's expected pair
             // belongs to the undo alone.
             t.TakeNotes();
             t.Press('Z', false, true);
         },
         u"ab", 2, 2, kChange},
        {"ctrl Z twice redoes", u"ab", 2, 2,
         [](EditTest& t) {
             t.Type(u"cd");
             // The first Ctrl+Z removes "cd". Undo has one level and undoes itself, so the second
             // brings "cd" back and leaves it selected, from 2 to 4.
             t.Press('Z', false, true);
             t.TakeNotes();
             t.Press('Z', false, true);
         },
         u"abcd", 2, 4, kChange},
    };
    return cases;
}

TEST_P(EditActions, GiveTheirTextSelectionAndNotifications) {
    const ActionCase& c = ActionCases()[GetParam()];
    SCOPED_TRACE(c.name);
    MakeEdit(WS_BORDER | ES_AUTOHSCROLL, c.start);
    // Keys go to the window with the focus, so it is set before the action. The selection follows
    // it, so that the row's own selection is the one the action starts from.
    SetFocus(m_edit);
    SendMessageW(m_edit, EM_SETSEL, c.selA, c.selB);
    Pump();
    // Setting up causes notes of its own, such as EN_SETFOCUS. They are pumped through and thrown
    // away here, or they would stand in front of the row's expected ones.
    TakeNotes();
    c.act(*this);
    EXPECT_EQ(Narrow(c.text), Narrow(Text()));
    EXPECT_EQ(std::make_pair(c.selMin, c.selMax), Sel());
    // Joining both lists into one text compares count and order as well as content, and a failure
    // prints the two sequences whole.
    EXPECT_EQ(Join(c.notes), Join(TakeNotes()));
}

// The range excludes its upper end and follows the table's size, so a new row is run without a
// change here.
INSTANTIATE_TEST_SUITE_P(Table, EditActions, ::testing::Range(0, static_cast<int>(ActionCases().size())));

TEST_F(EditTest, CopyPutsTheSelectionOnTheClipboardWithoutAChange) {
    MakeEdit(ES_AUTOHSCROLL, u"one two");
    SetFocus(m_edit);
    // A known text on the clipboard keeps a copy that does nothing from passing on leftovers of an
    // earlier test.
    SetClipboardText(u"before");
    SendMessageW(m_edit, EM_SETSEL, 4, 7);
    TakeNotes();
    Press('C', false, true);
    EXPECT_EQ("two", Narrow(ClipboardText()));
    SendMessageW(m_edit, EM_SETSEL, 0, 3);
    // The message must do what Ctrl+C does. Another part of the text is selected first, so the
    // "two" already on the clipboard can't satisfy the check.
    SendMessageW(m_edit, WM_COPY, 0, 0);
    EXPECT_EQ("one", Narrow(ClipboardText()));
    // The edit itself has to own the clipboard after a copy, not its parent.
    EXPECT_EQ(GetClipboardOwner(), m_edit);
    // Covers both copies and the EM_SETSEL between them: neither copying nor moving the selection
    // tells the parent anything.
    EXPECT_TRUE(TakeNotes().empty());
}

TEST_F(EditTest, FocusMakesTheCaretAndNotifies) {
    MakeEdit(ES_AUTOHSCROLL, u"abc");
    // Focus needs another window to go to, so that the edit loses it in the ordinary way.
    HWND other = MakeChild(m_top, "other", 9, RECT{10, 100, 50, 120});
    SetFocus(m_edit);
    POINT caret{-1, -1};
    EXPECT_TRUE(GetCaretPos(&caret));
    SetFocus(other);
    EXPECT_FALSE(GetCaretPos(&caret)) << "the caret goes with the focus";
    // Nothing was drained earlier in this test, so creating the edit with a starting text must not
    // leave a note in the list either.
    EXPECT_EQ(Join({"EN_SETFOCUS 7", "EN_KILLFOCUS 7"}), Join(TakeNotes()));
}

// --- EM_REPLACESEL and WM_SETTEXT -------------------------------------------------------------

struct ReplaceCase {
    const char* name;
    DWORD style;
    int limit; // 0: the default
    const char16_t* start;
    int selA, selB;
    const char16_t* insert;
    const char16_t* text;
    std::vector<std::string> notes;
};

TEST_F(EditTest, ReplaceSelTable) {
    // The rows fix how the limit is reported. With a limit of 5, "defg" after "abc" has room for
    // two characters: "abcde" with the change pair, then EN_MAXTEXT. When nothing fits there is no
    // change and EN_MAXTEXT stands alone. The limit holds back insertions only, so four characters
    // under a limit of 2 can still lose one.
    const std::vector<ReplaceCase> cases{
        {"insert", ES_AUTOHSCROLL, 0, u"abc", 1, 1, u"XY", u"aXYbc", {"EN_UPDATE 7", "EN_CHANGE 7"}},
        {"replace", ES_AUTOHSCROLL, 0, u"abc", 0, 3, u"Z", u"Z", {"EN_UPDATE 7", "EN_CHANGE 7"}},
        {"delete by an empty text",
         ES_AUTOHSCROLL,
         0,
         u"abc",
         0,
         1,
         u"",
         u"bc",
         {"EN_UPDATE 7", "EN_CHANGE 7"}},
        {"cut at the limit",
         ES_AUTOHSCROLL,
         5,
         u"abc",
         3,
         3,
         u"defg",
         u"abcde",
         {"EN_UPDATE 7", "EN_CHANGE 7", "EN_MAXTEXT 7"}},
        {"nothing fits", ES_AUTOHSCROLL, 3, u"abc", 3, 3, u"d", u"abc", {"EN_MAXTEXT 7"}},
        {"a text past the limit still shrinks",
         ES_AUTOHSCROLL,
         2,
         u"abcd",
         0,
         1,
         u"",
         u"bcd",
         {"EN_UPDATE 7", "EN_CHANGE 7"}},
        {"read-only takes the program's text",
         ES_AUTOHSCROLL | ES_READONLY,
         0,
         u"abc",
         3,
         3,
         u"d",
         u"abcd",
         {"EN_UPDATE 7", "EN_CHANGE 7"}},
        {"multi-line",
         ES_MULTILINE | ES_AUTOVSCROLL,
         0,
         u"a",
         1,
         1,
         u"\r\nb",
         u"a\r\nb",
         {"EN_UPDATE 7", "EN_CHANGE 7"}},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeEdit(c.style, c.start);
        // Set after the starting text is in, which lets a row begin with a text longer than its
        // limit.
        if (c.limit != 0)
            SendMessageW(m_edit, EM_LIMITTEXT, c.limit, 0);
        SendMessageW(m_edit, EM_SETSEL, c.selA, c.selB);
        TakeNotes();
        // TRUE makes the replacement undoable. No focus is set in this test: the message is the
        // program's own edit and works without it, even where ES_READONLY keeps the user out.
        SendMessageW(m_edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(c.insert));
        EXPECT_EQ(Narrow(c.text), Narrow(Text()));
        EXPECT_EQ(Join(c.notes), Join(TakeNotes()));
        // m_edit is the fixture's one handle and the next round overwrites it, so the window is
        // destroyed before it is replaced.
        DestroyWindow(m_edit);
    }
}

TEST_F(EditTest, SetTextNotifiesOnlyForASingleLine) {
    MakeEdit(ES_AUTOHSCROLL, u"abc");
    SetFocus(m_edit);
    // Typing raises the modify flag and gives the edit something to undo. Without it the checks
    // below, that WM_SETTEXT clears both, would pass on a control that does nothing.
    Type(u"d");
    EXPECT_TRUE(SendMessageW(m_edit, EM_GETMODIFY, 0, 0));
    TakeNotes();
    SetWindowTextW(m_edit, u"new");
    EXPECT_EQ(Join({"EN_UPDATE 7", "EN_CHANGE 7"}), Join(TakeNotes()));
    EXPECT_FALSE(SendMessageW(m_edit, EM_GETMODIFY, 0, 0));
    EXPECT_FALSE(SendMessageW(m_edit, EM_CANUNDO, 0, 0));
    EXPECT_EQ(std::make_pair(DWORD{0}, DWORD{0}), Sel());
    DestroyWindow(m_edit);
    MakeEdit(ES_MULTILINE, u"abc", RECT{10, 10, 310, 200});
    TakeNotes();
    SetWindowTextW(m_edit, u"x\r\ny");
    EXPECT_TRUE(TakeNotes().empty());
    // Shows that the text did arrive, so the silence above is a rule for multi-line edits and not
    // a text that was refused.
    EXPECT_EQ(2, SendMessageW(m_edit, EM_GETLINECOUNT, 0, 0));
}

// --- EM_GETSEL after typing and EM_CHARFROMPOS ------------------------------------------------

TEST_F(EditTest, GetSelAfterTypingTable) {
    struct Case {
        std::u16string typed;
        std::vector<UINT> keys; // pressed after the text, with Shift where the flag says
        bool shift;
        DWORD a, b;
    };
    const std::vector<Case> cases{
        {u"hello", {}, false, 5, 5},
        {u"hello", {VK_LEFT, VK_LEFT}, false, 3, 3},
        {u"hello", {VK_LEFT, VK_LEFT}, true, 3, 5},
        {u"hello", {VK_HOME}, true, 0, 5},
        {u"hello world", {VK_LEFT}, false, 10, 10},
        {u"12345", {VK_HOME, VK_RIGHT}, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.typed));
        MakeEdit(ES_AUTOHSCROLL);
        SetFocus(m_edit);
        Type(c.typed);
        // The flag applies to each key of the row. Two Shift+Left from 5 move the caret to 3 while
        // the anchor stays at 5, giving 3, 5; without Shift the same keys give 3, 3.
        for (UINT k : c.keys)
            Press(k, c.shift);
        EXPECT_EQ(std::make_pair(c.a, c.b), Sel());
        // With null pointers EM_GETSEL still returns both ends, the start in the low word and the
        // end in the high word. That works for positions that fit 16 bits, as these do.
        LRESULT packed = SendMessageW(m_edit, EM_GETSEL, 0, 0);
        EXPECT_EQ(c.a, LOWORD(packed));
        EXPECT_EQ(c.b, HIWORD(packed));
        DestroyWindow(m_edit);
    }
}

TEST_F(EditTest, CharFromPosTable) {
    // The offsets behind the table: "abcd" is 0 to 3 with its line end at 4 and 5, "xy" is 6 and 7
    // with its line end at 8 and 9, and 10 is the empty third line at the end of the text.
    MakeEdit(ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL, u"abcd\r\nxy\r\n", RECT{10, 10, 310, 200});
    // Character places as the control reports them; a point is nearest a character's left edge
    // in its left half.
    auto pos = [&](int i) {
        // Each half is a signed 16-bit number, since a character scrolled out to the left or above
        // has a negative place. Without the SHORT cast it would read as a large positive one.
        LRESULT r = SendMessageW(m_edit, EM_POSFROMCHAR, i, 0);
        return POINT{static_cast<SHORT>(LOWORD(r)), static_cast<SHORT>(HIWORD(r))};
    };
    POINT a = pos(0), b = pos(1), c = pos(2), x = pos(6);
    // These are assertions that stop the test, because the points in the table are computed from
    // the measured places and mean nothing if the order is wrong.
    ASSERT_LT(a.x, b.x);
    ASSERT_LT(b.x, c.x);
    ASSERT_GT(x.y, a.y) << "the second line is below the first";
    EXPECT_EQ(x.x, a.x) << "every line starts at the left margin";
    int lineHeight = x.y - a.y;
    struct Case {
        POINT pt;
        int ch;
        int line;
    };
    // Built from measured places, so the table holds for any font. A point past the end of a line
    // gives the position before its CR, 4 or 8, and never one between CR and LF.
    const std::vector<Case> cases{
        {{a.x, a.y + 1}, 0, 0},
        {{b.x + 1, a.y + 1}, 1, 0},
        {{b.x - 1, a.y + 1}, 1, 0},           // just left of b's edge, still nearest to it
        {{(a.x + b.x) / 2 - 1, 2}, 0, 0},     // in a's left half
        {{-20, a.y + 1}, 0, 0},               // left of the text
        {{290, a.y + 1}, 4, 0},               // past the end of the line: before its line end
        {{b.x + 1, x.y + 1}, 7, 1},           // second line
        {{290, x.y + 1}, 8, 1},               // the end of the second line
        {{a.x, x.y + lineHeight + 1}, 10, 2}, // the empty last line
        {{a.x, 190}, 10, 2},                  // below every line: the last
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.pt.x) + "," + std::to_string(k.pt.y));
        LRESULT r = SendMessageW(m_edit, EM_CHARFROMPOS, 0, MAKEPOINTLPARAM(k.pt.x, k.pt.y));
        // The low word is the character and the high word its line.
        EXPECT_EQ(k.ch, LOWORD(r));
        EXPECT_EQ(k.line, HIWORD(r));
    }
    // 10 is the length of the text: a place for the caret, as the last two rows show, but not a
    // character with a position of its own.
    EXPECT_EQ(-1, SendMessageW(m_edit, EM_POSFROMCHAR, 10, 0)) << "past the last character";
}

// --- line messages ------------------------------------------------------------------------------

TEST_F(EditTest, LineMessagesOfAMultiLineText) {
    // The line starts follow from two characters per line end: "ab" at 0, "cde" at 0 + 2 + 2 = 4,
    // the empty line at 4 + 3 + 2 = 9 and "f" at 9 + 0 + 2 = 11.
    MakeEdit(ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL, u"ab\r\ncde\r\n\r\nf", RECT{10, 10, 310, 200});
    EXPECT_EQ(4, SendMessageW(m_edit, EM_GETLINECOUNT, 0, 0));
    struct Line {
        int index;
        int length;
        const char* text;
    };
    const std::vector<Line> lines{{0, 2, "ab"}, {4, 3, "cde"}, {9, 0, ""}, {11, 1, "f"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].index, SendMessageW(m_edit, EM_LINEINDEX, i, 0));
        // EM_LINELENGTH takes a character position, not a line number, which is why the line's
        // start is passed and not i.
        EXPECT_EQ(lines[i].length, SendMessageW(m_edit, EM_LINELENGTH, lines[i].index, 0));
        EXPECT_EQ(static_cast<LRESULT>(i), SendMessageW(m_edit, EM_LINEFROMCHAR, lines[i].index, 0));
        char16_t buf[16]{};
        // EM_GETLINE reads the buffer's capacity from its first word, so this must be set before
        // each call. The copied text is not null-terminated by contract; the returned count gives
        // its length.
        buf[0] = 15;
        LRESULT n = SendMessageW(m_edit, EM_GETLINE, i, reinterpret_cast<LPARAM>(buf));
        EXPECT_EQ(lines[i].text, Narrow(std::u16string(buf, static_cast<size_t>(n))));
    }
    // Four lines are numbered 0 to 3, so 4 is the first number without a line.
    EXPECT_EQ(-1, SendMessageW(m_edit, EM_LINEINDEX, 4, 0));
    // -1: the caret's line; the unselected characters on the selection's lines.
    SendMessageW(m_edit, EM_SETSEL, 5, 6);
    EXPECT_EQ(4, SendMessageW(m_edit, EM_LINEINDEX, static_cast<WPARAM>(-1), 0));
    EXPECT_EQ(1, SendMessageW(m_edit, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0));
    // The selection 5 to 6 covers the "d" of "cde". What stays unselected on that line is "c" and
    // "e", hence 2.
    EXPECT_EQ(2, SendMessageW(m_edit, EM_LINELENGTH, static_cast<WPARAM>(-1), 0));
    // A line shorter than the buffer's first word says is cut to it.
    char16_t small[4]{};
    small[0] = 2;
    // The count returned is what was copied, 2, and not the line's full length of 3.
    EXPECT_EQ(2, SendMessageW(m_edit, EM_GETLINE, 1, reinterpret_cast<LPARAM>(small)));
    EXPECT_EQ("cd", Narrow(std::u16string(small, 2)));
}

TEST_F(EditTest, MultiLineKeysMoveByLinesAndEnterBreaksTheLine) {
    MakeEdit(ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL, u"abcdef\r\nxy\r\nabcdefgh",
             RECT{10, 10, 310, 200});
    SetFocus(m_edit);
    // Column 5 of the first line. The lines start at 0, 8 and 12, and the second has only two
    // characters, so Down can get no further than 8 + 2 = 10.
    SendMessageW(m_edit, EM_SETSEL, 5, 5);
    Press(VK_DOWN);
    EXPECT_EQ(std::make_pair(DWORD{10}, DWORD{10}), Sel()) << "to the end of the shorter line";
    // The move remembers where it began and not the column it was squeezed into on "xy": 12 + 5 =
    // 17, where a forgotten start would give 14.
    Press(VK_DOWN);
    EXPECT_EQ(std::make_pair(DWORD{17}, DWORD{17}), Sel()) << "back near the column the move began in";
    // The anchor stays at 17 and the caret goes up to the end of "xy" at 10.
    Press(VK_UP, true);
    EXPECT_EQ(std::make_pair(DWORD{10}, DWORD{17}), Sel());
    Press(VK_HOME, false, true);
    EXPECT_EQ(std::make_pair(DWORD{0}, DWORD{0}), Sel());
    TakeNotes();
    Type(u"a");
    Press(VK_RETURN);
    EXPECT_EQ("a\r\nabcdef\r\nxy\r\nabcdefgh", Narrow(Text()));
    // The typed "a" and the two characters of the line end put the caret at 3.
    EXPECT_EQ(std::make_pair(DWORD{3}, DWORD{3}), Sel());
    EXPECT_EQ(4, SendMessageW(m_edit, EM_GETLINECOUNT, 0, 0));
    Press(VK_BACK);
    EXPECT_EQ(std::make_pair(DWORD{1}, DWORD{1}), Sel()) << "a line end goes as one";
    // One pair for each of the three edits: the "a", Enter and Backspace. A line end is two
    // characters but is announced once, both when it goes in and when it is taken out.
    EXPECT_EQ(
        Join({"EN_UPDATE 7", "EN_CHANGE 7", "EN_UPDATE 7", "EN_CHANGE 7", "EN_UPDATE 7", "EN_CHANGE 7"}),
        Join(TakeNotes()));
}

// --- the mouse -----------------------------------------------------------------------------------

TEST_F(EditTest, MouseSelectsByPressDragShiftClickAndDoubleClick) {
    MakeEdit(ES_AUTOHSCROLL, u"alpha beta gamma");
    auto screenOf = [&](int i) {
        LRESULT r = SendMessageW(m_edit, EM_POSFROMCHAR, i, 0);
        // One pixel right of the left edge keeps the point in the character's left half, so it is
        // nearest to position i; three pixels down puts it inside the line.
        POINT p{static_cast<SHORT>(LOWORD(r)) + 1, static_cast<SHORT>(HIWORD(r)) + 3};
        // The backend is driven in screen coordinates, while the edit reports places in its client
        // area.
        ClientToScreen(m_edit, &p);
        return p;
    };
    POINT p2 = screenOf(2), p8 = screenOf(8), p12 = screenOf(12);
    m_backend.MouseMove(p2.x, p2.y);
    m_backend.MouseButton(NerMouseButton::Left, true);
    // The press is handled before the move is sent, so focus and capture can be checked while the
    // button is still down.
    Pump();
    EXPECT_EQ(m_edit, GetFocus()) << "a press takes the focus";
    EXPECT_EQ(m_edit, GetCapture());
    m_backend.MouseMove(p8.x, p8.y);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    EXPECT_EQ(std::make_pair(DWORD{2}, DWORD{8}), Sel());
    EXPECT_EQ(nullptr, GetCapture());
    // Lets the double-click time run out, or the next click could count as the second half of a
    // double click.
    m_backend.AdvanceClock(1000);
    m_backend.Key(VK_SHIFT, true);
    // The press at 2 is still the anchor, so the click at 12 replaces the moving end, 8, and keeps
    // the 2.
    m_backend.Click(p12.x, p12.y);
    m_backend.Key(VK_SHIFT, false);
    Pump();
    EXPECT_EQ(std::make_pair(DWORD{2}, DWORD{12}), Sel()) << "shift and a click extend from the anchor";
    m_backend.AdvanceClock(1000);
    // The clock stands still between these two clicks, which makes them a double click. Position 8
    // lies in "beta", characters 6 to 9, so the selection ends at 10, before the space.
    m_backend.Click(p8.x, p8.y);
    m_backend.Click(p8.x, p8.y);
    Pump();
    EXPECT_EQ(std::make_pair(DWORD{6}, DWORD{10}), Sel()) << "a double click selects the word";
}

// --- styles ----------------------------------------------------------------------------------------

TEST_F(EditTest, StylesRefuseWhatTheySay) {
    MakeEdit(ES_AUTOHSCROLL | ES_NUMBER);
    SetFocus(m_edit);
    // Each character is judged alone: the letter and the minus are dropped and the digits around
    // them stay.
    Type(u"1a2-3");
    EXPECT_EQ("123", Narrow(Text()));
    DestroyWindow(m_edit);

    MakeEdit(ES_AUTOHSCROLL | ES_READONLY, u"fixed");
    SetFocus(m_edit);
    // With the whole text selected, each of the four attempts below would visibly change it if it
    // got through.
    SendMessageW(m_edit, EM_SETSEL, 0, 5);
    TakeNotes();
    Type(u"x");
    Press(VK_BACK);
    Press('X', false, true);
    SendMessageW(m_edit, WM_CLEAR, 0, 0);
    EXPECT_EQ("fixed", Narrow(Text()));
    EXPECT_TRUE(TakeNotes().empty());
    Press('C', false, true);
    EXPECT_EQ("fixed", Narrow(ClipboardText())) << "a read-only text can be copied";
    SendMessageW(m_edit, EM_SETREADONLY, FALSE, 0);
    // The selection has survived the refused edits and the copy, so once the edit is writable the
    // "x" replaces all of "fixed".
    Type(u"x");
    EXPECT_EQ("x", Narrow(Text()));
    DestroyWindow(m_edit);

    // Without ES_AUTOHSCROLL the text stops at the edge of a single line.
    MakeEdit(0, u"", RECT{10, 10, 60, 34});
    SetFocus(m_edit);
    Type(u"wwwwwwwwwwwwwwwwwwww");
    std::u16string kept = Text();
    // How many fit in 50 pixels depends on the font, so the checks only ask that some were kept
    // and some refused.
    EXPECT_LT(kept.size(), 20u);
    EXPECT_GT(kept.size(), 0u);
    auto notes = TakeNotes();
    // The accepted letters leave their change pairs earlier in the list. The last letter typed is
    // a refused one, so EN_MAXTEXT has to be at the end.
    EXPECT_EQ("EN_MAXTEXT 7", notes.back());
    DestroyWindow(m_edit);

    // With it, the view scrolls along.
    MakeEdit(ES_AUTOHSCROLL, u"", RECT{10, 10, 60, 34});
    SetFocus(m_edit);
    Type(u"wwwwwwwwwwwwwwwwwwww");
    EXPECT_EQ(20u, Text().size());
    EXPECT_GT(SendMessageW(m_edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0) << "the first visible character";
}

TEST_F(EditTest, MultiLineWrapsWithoutAutoHScrollAndStopsWithoutAutoVScroll) {
    const char16_t* words = u"one two three four five six seven eight nine ten";
    MakeEdit(ES_MULTILINE | ES_AUTOVSCROLL, words, RECT{10, 10, 90, 200});
    LRESULT wrapped = SendMessageW(m_edit, EM_GETLINECOUNT, 0, 0);
    // Makes sure that the text really wrapped, since the loop below checks nothing on a single
    // line.
    EXPECT_GT(wrapped, 2);
    // Wrapped lines break after the spaces: each line after the first starts a word.
    for (LRESULT i = 1; i < wrapped; ++i) {
        // The text has no line ends of its own, so each line start after the first is a wrap, and
        // the character before it is the last one of the line above.
        LRESULT at = SendMessageW(m_edit, EM_LINEINDEX, i, 0);
        EXPECT_EQ(u' ', words[at - 1]) << "line " << i;
        EXPECT_NE(u' ', words[at]) << "line " << i;
    }
    DestroyWindow(m_edit);
    // The same text and width with ES_AUTOHSCROLL added: the view can scroll sideways, so nothing
    // wraps.
    MakeEdit(ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, words, RECT{10, 10, 90, 200});
    EXPECT_EQ(1, SendMessageW(m_edit, EM_GETLINECOUNT, 0, 0));
    DestroyWindow(m_edit);

    // Two lines' room and no ES_AUTOVSCROLL: a third line is refused.
    MakeEdit(ES_MULTILINE | ES_AUTOHSCROLL, u"", RECT{10, 10, 200, 40});
    SetFocus(m_edit);
    // More rounds than there are lines of room. Once Enter is refused, the following letters go on
    // in the last line that fits.
    for (int i = 0; i < 6; ++i) {
        Type(u"a");
        Press(VK_RETURN);
    }
    RECT fr{};
    SendMessageW(m_edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&fr));
    // The top of the second line serves as the line height, which counts on the first line
    // starting at the top of the client area.
    LRESULT last = SendMessageW(m_edit, EM_POSFROMCHAR, SendMessageW(m_edit, EM_LINEINDEX, 1, 0), 0);
    int lineHeight = static_cast<SHORT>(HIWORD(last));
    // Stops the test before the division below if no second line was measured.
    ASSERT_GT(lineHeight, 0);
    // Whole lines only: the integer division drops a partly visible one, and the edit must have
    // stopped at the same number.
    EXPECT_EQ((fr.bottom - fr.top) / lineHeight, SendMessageW(m_edit, EM_GETLINECOUNT, 0, 0));
    EXPECT_EQ("EN_MAXTEXT 7", TakeNotes().back());
}

TEST_F(EditTest, PasswordShowsItsCharacterAndTellsIt) {
    MakeEdit(ES_AUTOHSCROLL | ES_PASSWORD, u"secret");
    EXPECT_EQ(u'*', SendMessageW(m_edit, EM_GETPASSWORDCHAR, 0, 0));
    EXPECT_EQ("secret", Narrow(Text())) << "the program still reads its own text";
    // A character of 0 turns the masking off, and the style bit must go with it so that the two
    // keep telling the same story.
    SendMessageW(m_edit, EM_SETPASSWORDCHAR, 0, 0);
    EXPECT_EQ(0, SendMessageW(m_edit, EM_GETPASSWORDCHAR, 0, 0));
    EXPECT_EQ(0u, GetWindowLongW(m_edit, GWL_STYLE) & ES_PASSWORD);
}

// A password edit never hands its text out: every way of copying or cutting leaves the
// clipboard and the text as they were, where a plain edit gives the selection.
TEST_F(EditTest, PasswordTextNeverReachesTheClipboard) {
    struct Way {
        const char* name;
        std::function<void(EditTest&)> act;
        // Whether the way removes the selection from a plain edit. A password edit must keep its
        // text in either case.
        bool cuts;
    };
    const std::vector<Way> ways{
        {"WM_COPY", [](EditTest& t) { SendMessageW(t.m_edit, WM_COPY, 0, 0); }, false},
        {"WM_CUT", [](EditTest& t) { SendMessageW(t.m_edit, WM_CUT, 0, 0); }, true},
        {"Ctrl+C", [](EditTest& t) { t.Press('C', false, true); }, false},
        {"Ctrl+X", [](EditTest& t) { t.Press('X', false, true); }, true},
        {"Ctrl+Insert", [](EditTest& t) { t.Press(VK_INSERT, false, true); }, false},
        {"Shift+Delete", [](EditTest& t) { t.Press(VK_DELETE, true); }, true},
    };
    for (const Way& w : ways) {
        // The plain round shows that the way works at all. Without it, an unchanged clipboard in
        // the password round could just mean that the key does nothing.
        for (bool password : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (password ? " password" : " plain"));
            MakeEdit(ES_AUTOHSCROLL | (password ? ES_PASSWORD : 0), u"hunter2");
            SetFocus(m_edit);
            // Six of the seven characters are selected, so a cut has to leave "2" behind; emptying
            // the whole edit would not pass.
            SendMessageW(m_edit, EM_SETSEL, 0, 6);
            SetClipboardText(u"before");
            TakeNotes();
            w.act(*this);
            if (password) {
                EXPECT_EQ("before", Narrow(ClipboardText()));
                EXPECT_EQ("hunter2", Narrow(Text()));
                EXPECT_TRUE(TakeNotes().empty());
            } else {
                EXPECT_EQ("hunter", Narrow(ClipboardText()));
                EXPECT_EQ(w.cuts ? "2" : "hunter2", Narrow(Text()));
            }
            DestroyWindow(m_edit);
        }
    }
}

TEST_F(EditTest, CueBannerIsForSingleLines) {
    MakeEdit(ES_AUTOHSCROLL);
    // TRUE asks for the cue to stay visible while the empty edit has the focus.
    EXPECT_TRUE(SendMessageW(m_edit, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(u"Search")));
    char16_t buf[16]{};
    // The buffer goes in the first parameter and its size in characters in the second.
    EXPECT_TRUE(SendMessageW(m_edit, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(buf), 16));
    EXPECT_EQ("Search", Narrow(buf));
    DestroyWindow(m_edit);
    MakeEdit(ES_MULTILINE, u"", RECT{10, 10, 200, 100});
    EXPECT_FALSE(SendMessageW(m_edit, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(u"Search")));
}

TEST_F(EditTest, DialogCodesTable) {
    MakeEdit(ES_AUTOHSCROLL);
    // MakeEdit puts each new window into m_edit, so the handle is kept aside. The three edits are
    // alive together and lie below one another.
    HWND single = m_edit;
    MakeEdit(ES_MULTILINE, u"", RECT{10, 50, 200, 150});
    HWND multi = m_edit;
    MakeEdit(ES_MULTILINE | ES_WANTRETURN, u"", RECT{10, 160, 200, 260});
    HWND wantReturn = m_edit;
    const LRESULT base = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    struct Case {
        HWND edit;
        UINT key;
        LRESULT code;
    };
    // DLGC_WANTALLKEYS takes a key away from the dialog. A multi-line edit claims ordinary keys
    // but leaves Enter, Escape and Tab to the dialog's navigation; ES_WANTRETURN adds Enter to its
    // own keys, and Tab still stays with the dialog.
    const std::vector<Case> cases{
        {single, VK_RETURN, base},  {multi, 'A', base | DLGC_WANTALLKEYS},
        {multi, VK_RETURN, base},   {multi, VK_ESCAPE, base},
        {multi, VK_TAB, base},      {wantReturn, VK_RETURN, base | DLGC_WANTALLKEYS},
        {wantReturn, VK_TAB, base},
    };
    for (const Case& c : cases) {
        // A dialog asks about one particular message, and the lParam points to it. The answer may
        // differ from key to key, so each row builds its own.
        MSG m{c.edit, WM_KEYDOWN, c.key, 0, 0, {}};
        EXPECT_EQ(c.code, SendMessageW(c.edit, WM_GETDLGCODE, c.key, reinterpret_cast<LPARAM>(&m)))
            << "key " << c.key;
    }
}

// A word-break procedure decides where words end, for the Ctrl moves, double clicks and
// wrapping alike.
int CommaBreaks(LPWSTR text, int current, int count, int code) {
    // Places outside the text count as delimiters, and testing them first keeps text[i] from being
    // read out of range.
    auto delim = [&](int i) { return i < 0 || i >= count || text[i] == u','; };
    switch (code) {
    case WB_ISDELIMITER:
        return delim(current) ? TRUE : FALSE;
    // Goes back over delimiters and then over the word before them. In "a b,cd e,f" from 9: the
    // comma at 8 is skipped, then "cd e" back to 4, where the comma at 3 stops it.
    case WB_LEFT: {
        int p = current;
        while (p > 0 && delim(p - 1))
            --p;
        while (p > 0 && !delim(p - 1))
            --p;
        return p;
    }
    // Takes the move to the right, the other way round: over the rest of the word, then over the
    // delimiters behind it. From 0 the comma is met at 3 and the result is 4; from 4 it is 8 and
    // then 9.
    default: {
        int p = current;
        while (p < count && !delim(p))
            ++p;
        while (p < count && delim(p))
            ++p;
        return p;
    }
    }
}

TEST_F(EditTest, WordBreakProcDecidesTheWords) {
    MakeEdit(ES_AUTOHSCROLL, u"a b,cd e,f");
    SetFocus(m_edit);
    SendMessageW(m_edit, EM_SETSEL, 0, 0);
    Press(VK_RIGHT, false, true);
    EXPECT_EQ(std::make_pair(DWORD{2}, DWORD{2}), Sel()) << "spaces end words without a procedure";
    SendMessageW(m_edit, EM_SETWORDBREAKPROC, 0, reinterpret_cast<LPARAM>(&CommaBreaks));
    EXPECT_EQ(reinterpret_cast<LRESULT>(&CommaBreaks), SendMessageW(m_edit, EM_GETWORDBREAKPROC, 0, 0));
    // Back to the start, so that the same key from the same place shows the difference: 2 with the
    // built-in rule, 4 with the procedure.
    SendMessageW(m_edit, EM_SETSEL, 0, 0);
    Press(VK_RIGHT, false, true);
    EXPECT_EQ(std::make_pair(DWORD{4}, DWORD{4}), Sel());
    Press(VK_RIGHT, false, true);
    EXPECT_EQ(std::make_pair(DWORD{9}, DWORD{9}), Sel());
    Press(VK_LEFT, false, true);
    EXPECT_EQ(std::make_pair(DWORD{4}, DWORD{4}), Sel());
    // Position 5 is the "d" inside "cd e". The double click must reach over the space at 6 and
    // stop before the comma at 8.
    LRESULT at = SendMessageW(m_edit, EM_POSFROMCHAR, 5, 0);
    POINT p{static_cast<SHORT>(LOWORD(at)) + 1, static_cast<SHORT>(HIWORD(at)) + 3};
    ClientToScreen(m_edit, &p);
    m_backend.Click(p.x, p.y);
    m_backend.Click(p.x, p.y);
    Pump();
    EXPECT_EQ(std::make_pair(DWORD{4}, DWORD{8}), Sel()) << "the double click's word is \"cd e\"";
}

TEST_F(EditTest, TheViewFollowsTheCaretDownAMultiLineText) {
    MakeEdit(ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, u"", RECT{10, 10, 210, 70});
    SetFocus(m_edit);
    RECT fr{};
    SendMessageW(m_edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&fr));
    RECT client{};
    GetClientRect(m_edit, &client);
    EXPECT_EQ(client.left + 1, fr.left) << "one pixel of margin";
    EXPECT_EQ(client.right - 1, fr.right);
    // Each of the ten rounds ends with Enter, so the caret finishes on an empty eleventh line.
    for (int i = 0; i < 10; ++i) {
        Type(u"line");
        Press(VK_RETURN);
    }
    EXPECT_EQ(11, SendMessageW(m_edit, EM_GETLINECOUNT, 0, 0));
    LRESULT first = SendMessageW(m_edit, EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GT(first, 0) << "scrolled to keep the caret in view";
    LRESULT caretPos = SendMessageW(m_edit, EM_POSFROMCHAR, SendMessageW(m_edit, EM_LINEINDEX, 9, 0), 0);
    EXPECT_LT(static_cast<SHORT>(HIWORD(caretPos)), fr.bottom) << "the last full line is in view";
    Press(VK_HOME, false, true);
    EXPECT_EQ(0, SendMessageW(m_edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    // Scrolls the view and leaves the caret at 0, which is what gives EM_SCROLLCARET below
    // something to undo.
    EXPECT_TRUE(SendMessageW(m_edit, EM_LINESCROLL, 0, 5));
    EXPECT_EQ(5, SendMessageW(m_edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    SendMessageW(m_edit, EM_SCROLLCARET, 0, 0);
    EXPECT_EQ(0, SendMessageW(m_edit, EM_GETFIRSTVISIBLELINE, 0, 0)) << "back to the caret";
    m_backend.Wheel(-WHEEL_DELTA);
    Pump();
    EXPECT_EQ(3, SendMessageW(m_edit, EM_GETFIRSTVISIBLELINE, 0, 0)) << "three lines a notch";
    // EM_SCROLL's SB_LINEUP: the lines it moved in the low word.
    EXPECT_EQ(MAKELRESULT(static_cast<WORD>(-1), TRUE), SendMessageW(m_edit, EM_SCROLL, 0, 0));
    // One line up from the 3 the wheel reached.
    EXPECT_EQ(2, SendMessageW(m_edit, EM_GETFIRSTVISIBLELINE, 0, 0));
}

// --- painting ------------------------------------------------------------------------------------

TEST_F(EditTest, PaintShowsTheSelectionOnlyWithTheFocusUnlessNoHideSel) {
    for (DWORD style : {DWORD{ES_AUTOHSCROLL}, DWORD{ES_AUTOHSCROLL | ES_NOHIDESEL}}) {
        MakeEdit(style, u"mmmm");
        SendMessageW(m_edit, EM_SETSEL, 0, 4);
        // The left edge of the last "m" bounds the area to look at. Position 4 is the end of the
        // text and has no character to ask about.
        LRESULT end = SendMessageW(m_edit, EM_POSFROMCHAR, 3, 0);
        int right = static_cast<SHORT>(LOWORD(end));
        auto highlighted = [&]() {
            CanvasDc canvas(300, 24);
            SendMessageW(m_edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);
            // Highlighted means that no pixel of a thin strip at the top differs from the
            // highlight colour. The strip is kept narrow because the letters' own pixels have
            // another colour.
            return canvas.CountNot(GetSysColor(COLOR_HIGHLIGHT), 2, 1, right, 3) == 0;
        };
        bool noHide = (style & ES_NOHIDESEL) != 0;
        EXPECT_EQ(noHide, highlighted()) << "without the focus";
        SetFocus(m_edit);
        EXPECT_TRUE(highlighted()) << "with the focus";
        // Takes the focus away before the window goes, so the next style starts unfocused again.
        SetFocus(m_top);
        DestroyWindow(m_edit);
    }
}

// Typing repaints only the line it changes; what the window shows afterwards must still be
// what a whole repaint draws.
TEST_F(EditTest, TypingLeavesTheSamePixelsAsAWholeRepaint) {
    MakeEdit(ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, u"", RECT{10, 10, 210, 90});
    SetFocus(m_edit);
    Type(u"abc def");
    Press(VK_RETURN);
    Type(u"ghi");
    // From here on the edits fall inside the line: the caret goes between "h" and "i", Backspace
    // removes the "h" and "x" takes its place, giving "gxi". The "i" behind them has to be redrawn
    // too.
    Press(VK_LEFT);
    Press(VK_BACK);
    Type(u"x");
    // Pending paints must have run before the window's pixels are read.
    Pump();
    RECT client{};
    GetClientRect(m_edit, &client);
    CanvasDc whole(client.right, client.bottom);
    SendMessageW(m_edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(whole.Dc()), PRF_CLIENT);
    // Reads what is on the window now, without asking it to paint again; the canvas above holds
    // the full drawing to compare with.
    HDC shown = GetDC(m_edit);
    int differ = 0;
    for (int y = 0; y < client.bottom; ++y)
        for (int x = 0; x < client.right; ++x)
            differ += GetPixel(shown, x, y) != whole.Color(x, y);
    ReleaseDC(m_edit, shown);
    EXPECT_EQ(0, differ);
    EXPECT_EQ("abc def\r\ngxi", Narrow(Text()));
}

TEST_F(EditTest, PasswordPaintsItsCharacterNotTheText) {
    // The same text drawn plain and as a password differs, and the password form of two
    // different texts of one length is the same.
    auto draw = [&](DWORD style, const char16_t* text) {
        MakeEdit(style, text);
        auto canvas = std::make_unique<CanvasDc>(300, 24);
        SendMessageW(m_edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas->Dc()), PRF_CLIENT);
        DestroyWindow(m_edit);
        // The pixels are copied out so that whole drawings can be compared by value after their
        // canvas and window are gone.
        std::vector<uint32_t> px;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 300; ++x)
                px.push_back(canvas->At(x, y));
        return px;
    };
    auto plain = draw(ES_AUTOHSCROLL, u"abc");
    auto hiddenA = draw(ES_AUTOHSCROLL | ES_PASSWORD, u"abc");
    // As long as the other text, because the number of mask characters shows the length and would
    // otherwise make the drawings differ.
    auto hiddenB = draw(ES_AUTOHSCROLL | ES_PASSWORD, u"xyz");
    // Needed beside the next check: an edit that painted nothing for a password would make the two
    // hidden drawings equal as well, but so would one ignoring the text altogether, and this asks
    // for a drawing unlike the plain one.
    EXPECT_NE(plain, hiddenA);
    EXPECT_EQ(hiddenA, hiddenB);
}

} // namespace
} // namespace NER::gui::test
