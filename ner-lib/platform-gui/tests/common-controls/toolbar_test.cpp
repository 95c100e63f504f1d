// The toolbar's message table (what each press gives the parent, in order, and the check states
// after it), its geometry in each style, button info, auto size along the parent, tips asked
// through TTN_GETDISPINFOW and the custom draw stages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/common-controls/bars_test_util.h"

namespace NER::gui::test {
namespace {

class ToolbarTest : public BarsTest {
protected:
    // A flat toolbar at (10,10) in the parent, 400x30, without divider, placed by the test.
    HWND MakeToolbar(DWORD style = TBSTYLE_FLAT, DWORD ex = TBSTYLE_EX_DRAWDDARROWS,
                     RECT r = {10, 10, 410, 40}) {
        // The three CCS styles stop the toolbar from adding a divider, resizing itself or moving
        // to the parent's edge, so the coordinates in the tests hold whatever the parent's size.
        HWND tb = MakeBar(TOOLBARCLASSNAMEW, CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN | style, 50,
                          nullptr, r);
        // The control must know the size of TBBUTTON before the first button is added, so this
        // comes ahead of any TB_ADDBUTTONSW.
        SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        // A mask of zero sets the whole extended style, so passing 0 for ex really clears it.
        SendMessageW(tb, TB_SETEXTENDEDSTYLE, 0, static_cast<LPARAM>(ex));
        SendMessageW(tb, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(Images()));
        return tb;
    }
    // The ASSERT leaves this helper alone, not the test that called it; a test goes on after a
    // failed add. Pump then handles what adding the buttons has queued, before the test acts on
    // them.
    void Add(HWND tb, const std::vector<TBBUTTON>& buttons) {
        ASSERT_TRUE(
            SendMessageW(tb, TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data())));
        Pump();
    }
    // The rectangle starts as -1 on every side, so a message that fails without writing to it
    // cannot pass for a button at the origin.
    RECT ItemRect(HWND tb, int index) {
        RECT r{-1, -1, -1, -1};
        SendMessageW(tb, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        return r;
    }
    // The checked commands are joined in the order asked for, with a space between: 102 and 106
    // both checked give "102 106", and none gives an empty string.
    std::string Checked(HWND tb, std::initializer_list<int> commands) {
        std::string s;
        for (int c : commands)
            if (SendMessageW(tb, TB_ISBUTTONCHECKED, static_cast<WPARAM>(c), 0))
                s += (s.empty() ? "" : " ") + std::to_string(c);
        return s;
    }
    // With arrows drawn, as MakeToolbar does by default, the buttons lie at x = 0 to 23 (101), 23
    // to 46 (102), 46 to 54 (the separator), 54 to 91 (103, its arrow from 77), 91 to 128 (104),
    // 128 to 151 (105), 151 to 174 (106) and 174 to 197 (107). The click positions in the
    // notification test depend on this order; 105 starts disabled because its state is 0.
    std::vector<TBBUTTON> Standard() {
        return {Btn(0, 101),
                Btn(1, 102, BTNS_CHECK),
                Btn(0, 0, BTNS_SEP),
                Btn(2, 103, BTNS_DROPDOWN),
                Btn(3, 104, BTNS_WHOLEDROPDOWN),
                Btn(0, 105, BTNS_BUTTON, 0),
                Btn(1, 106, BTNS_CHECKGROUP),
                Btn(2, 107, BTNS_CHECKGROUP)};
    }
};

// One toolbar serves every row, and each row starts from the states the row before has left. The
// checked column is therefore a running result: 102 stays in it until its second click. Moving or
// removing a row changes what the later ones must expect.
TEST_F(ToolbarTest, EachPressGivesItsNotificationsInOrder) {
    HWND tb = MakeToolbar();
    Add(tb, Standard());
    struct Row {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> notes;
        std::string checked;
    };
    // The inner lambda copies x, tb and this: it runs long after the call that made it, when a
    // reference to the parameter x would no longer be valid.
    auto click = [&](int x) { return [this, tb, x] { ClickAt(tb, POINT{x, 11}); }; };
    const Row rows[] = {
        {"plain button", click(11), {"NM_CLICK 101", "WM_COMMAND 101"}, ""},
        {"check button", click(34), {"NM_CLICK 102", "WM_COMMAND 102"}, "102"},
        {"separator", click(50), {}, "102"},
        {"drop-down's main part", click(60), {"NM_CLICK 103", "WM_COMMAND 103"}, "102"},
        {"drop-down's arrow", click(85), {"TBN_DROPDOWN 103 {54,0,91,22}"}, "102"},
        {"whole drop-down", click(95), {"TBN_DROPDOWN 104 {91,0,128,22}"}, "102"},
        {"disabled button", click(140), {}, "102"},
        {"check button again", click(34), {"NM_CLICK 102", "WM_COMMAND 102"}, ""},
        {"check group's first", click(160), {"NM_CLICK 106", "WM_COMMAND 106"}, "106"},
        {"check group's second", click(185), {"NM_CLICK 107", "WM_COMMAND 107"}, "107"},
        {"check group's checked one", click(185), {"NM_CLICK 107", "WM_COMMAND 107"}, "107"},
        {"empty ground", click(300), {"NM_CLICK -1"}, "107"},
        {"enabled by TB_ENABLEBUTTON",
         [&] {
             // The click at x = 140 gave nothing while 105 was disabled. The same point now gives
             // both notes, so the state alone made the difference. 105 stays enabled for the last
             // row, which presses it.
             SendMessageW(tb, TB_ENABLEBUTTON, 105, TRUE);
             ClickAt(tb, POINT{140, 11});
         },
         {"NM_CLICK 105", "WM_COMMAND 105"},
         "107"},
        {"disabled by TB_ENABLEBUTTON",
         [&] {
             SendMessageW(tb, TB_ENABLEBUTTON, 101, FALSE);
             ClickAt(tb, POINT{11, 11});
         },
         {},
         "107"},
        {"checked by TB_CHECKBUTTON, which tells nobody",
         [&] { SendMessageW(tb, TB_CHECKBUTTON, 106, TRUE); },
         {},
         "106"},
        {"pressed on a button, released off it",
         [&] {
             // The second point has the same x but y = 60, below a toolbar that is 30 high.
             // Letting go there must give neither NM_CLICK nor WM_COMMAND.
             POINT on = Screen(tb, POINT{140, 11}), off = Screen(tb, POINT{140, 60});
             m_backend.MouseMove(on.x, on.y);
             m_backend.MouseButton(NerMouseButton::Left, true);
             // The press has to be handled before the capture can be asked for; the later Pump
             // calls do the same for the move and the release.
             Pump();
             EXPECT_EQ(tb, GetCapture()) << "the press holds the mouse";
             m_backend.MouseMove(off.x, off.y);
             Pump();
             m_backend.MouseButton(NerMouseButton::Left, false);
             Pump();
             EXPECT_EQ(nullptr, GetCapture());
         },
         {},
         "106"},
    };
    // The focus starts on the parent, so a button press that took it would show in the check after
    // each row.
    SetFocus(m_parent);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // TakeNotes also empties the list, so notes from setting up or from the row before are
        // dropped here.
        TakeNotes();
        row.act();
        EXPECT_EQ(row.notes, TakeNotes());
        EXPECT_EQ(row.checked, Checked(tb, {101, 102, 103, 104, 105, 106, 107}));
        EXPECT_EQ(m_parent, GetFocus()) << "the toolbar takes no focus";
    }
}

TEST_F(ToolbarTest, StringsAndHitTests) {
    HWND tb = MakeToolbar();
    // One call adds several strings, each ended by a zero and the list by one more, which the
    // literal's own terminator supplies. The answer is the index of the first new string: 0 here,
    // and 2 for "Save" after "New" and "Open".
    EXPECT_EQ(0, SendMessageW(tb, TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(u"New\0Open\0")));
    EXPECT_EQ(2, SendMessageW(tb, TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(u"Save\0")));
    TBBUTTON b[] = {Btn(0, 101), Btn(0, 0, BTNS_SEP), Btn(1, 102)};
    // Here iString is an index into the strings added above, not a pointer. The first button takes
    // the last string, so an answer by button position would be wrong.
    b[0].iString = 2;
    b[2].iString = 1;
    Add(tb, {b[0], b[1], b[2]});
    char16_t text[16]{};
    // The button is named by its command and the answer is the length of its text.
    EXPECT_EQ(4, SendMessageW(tb, TB_GETBUTTONTEXTW, 101, reinterpret_cast<LPARAM>(text)));
    EXPECT_EQ(std::u16string(u"Save"), std::u16string(text));
    EXPECT_EQ(4, SendMessageW(tb, TB_GETBUTTONTEXTW, 102, reinterpret_cast<LPARAM>(text)));
    EXPECT_EQ(std::u16string(u"Open"), std::u16string(text));
    // The width depends on the font, so it is asked for. The separator then covers w to w + 8 and
    // the second button w + 8 to 2w + 8; 3w + 20 is past them all.
    int w = LOWORD(SendMessageW(tb, TB_GETBUTTONSIZE, 0, 0));
    struct Row {
        POINT at;
        LRESULT index;
    };
    const Row rows[] = {
        {POINT{1, 1}, 0},           // the first button
        {POINT{w + 3, 1}, -2},      // the separator at 1: minus one minus its index
        {POINT{w + 8 + 1, 1}, 2},   // the button after it
        {POINT{3 * w + 20, 1}, -1}, // nothing
    };
    for (const Row& row : rows) {
        // TB_HITTEST takes a pointer to a point that is not const, so it gets a copy of the row's.
        POINT p = row.at;
        EXPECT_EQ(row.index, SendMessageW(tb, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&p))) << p.x;
    }
}

TEST_F(ToolbarTest, WithoutTheArrowStyleADropDownButtonDropsDownAnywhere) {
    HWND tb = MakeToolbar(TBSTYLE_FLAT, 0);
    Add(tb, {Btn(0, 101), Btn(2, 103, BTNS_DROPDOWN)});
    // With TBSTYLE_EX_DRAWDDARROWS this button would be 37 wide, 14 of it for the arrow; here it
    // keeps the plain 23.
    EXPECT_EQ("{23,0,46,22}", RectText(ItemRect(tb, 1))) << "no room for an arrow";
    // x = 26 is 3 pixels into the button, where a drawn arrow would leave the main part and a
    // click would give WM_COMMAND. Here it gives the drop-down alone.
    ClickAt(tb, POINT{26, 11});
    EXPECT_EQ((std::vector<std::string>{"TBN_DROPDOWN 103 {23,0,46,22}"}), TakeNotes());
}

TEST_F(ToolbarTest, ADropDownTreatedAsPressedClicksOnRelease) {
    HWND tb = MakeToolbar();
    Add(tb, {Btn(2, 103, BTNS_DROPDOWN)});
    // The parent's answer to TBN_DROPDOWN decides what follows. With this one the arrow acts as a
    // pressed button, and the release adds the click and the command.
    Parent().dropDownAnswer = TBDDRET_TREATPRESSED;
    // x = 32 lies on the arrow, which takes 23 to 37.
    ClickAt(tb, POINT{32, 11});
    EXPECT_EQ((std::vector<std::string>{"TBN_DROPDOWN 103 {0,0,37,22}", "NM_CLICK 103", "WM_COMMAND 103"}),
              TakeNotes());
}

TEST_F(ToolbarTest, ButtonsArePlacedByStyle) {
    struct Row {
        const char* name;
        DWORD style;
        DWORD ex;
        std::vector<TBBUTTON> buttons;
        std::vector<std::string> rects; // "-" for a button without a rectangle
        int rows;
    };
    // An image button is 23 by 22: the 16 pixel image with 7 added across and 6 down. A separator
    // takes its width from the image field, 12 in the second row, and is 8 wide when that is 0. An
    // arrow adds 14, giving 37. In the last row two buttons take 46 of the 60 pixels and a third
    // would end at 69, so it starts the next row at y = 22.
    const Row rows[] = {
        {"images only",
         TBSTYLE_FLAT,
         0,
         {Btn(0, 1), Btn(1, 2), Btn(0, 0, BTNS_SEP), Btn(2, 3)},
         {"{0,0,23,22}", "{23,0,46,22}", "{46,0,54,22}", "{54,0,77,22}"},
         1},
        {"a separator of its own width",
         0,
         0,
         {Btn(0, 1), Btn(12, 0, BTNS_SEP), Btn(1, 2)},
         {"{0,0,23,22}", "{23,0,35,22}", "{35,0,58,22}"},
         1},
        {"drop-down arrows",
         TBSTYLE_FLAT,
         TBSTYLE_EX_DRAWDDARROWS,
         {Btn(0, 1, BTNS_DROPDOWN), Btn(1, 2, BTNS_WHOLEDROPDOWN), Btn(2, 3)},
         {"{0,0,37,22}", "{37,0,74,22}", "{74,0,97,22}"},
         1},
        {"a hidden button takes no room",
         TBSTYLE_FLAT,
         0,
         {Btn(0, 1), Btn(1, 2, BTNS_BUTTON, TBSTATE_ENABLED | TBSTATE_HIDDEN), Btn(2, 3)},
         {"{0,0,23,22}", "-", "{23,0,46,22}"},
         1},
        {"a wrap state starts a row",
         TBSTYLE_FLAT,
         0,
         {Btn(0, 1, BTNS_BUTTON, TBSTATE_ENABLED | TBSTATE_WRAP), Btn(1, 2)},
         {"{0,0,23,22}", "{0,22,23,44}"},
         2},
        {"wrapable in 60 pixels",
         TBSTYLE_FLAT | TBSTYLE_WRAPABLE,
         0,
         {Btn(0, 1), Btn(1, 2), Btn(2, 3), Btn(3, 4)},
         {"{0,0,23,22}", "{23,0,46,22}", "{0,22,23,44}", "{23,22,46,44}"},
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The narrow rectangle is picked by the word "wrapable" in the row's name, so renaming
        // that row changes its size and its result.
        RECT at = std::string(row.name).find("wrapable") != std::string::npos ? RECT{10, 10, 70, 60}
                                                                              : RECT{10, 10, 410, 40};
        HWND tb = MakeToolbar(row.style, row.ex, at);
        Add(tb, row.buttons);
        for (size_t i = 0; i < row.rects.size(); ++i) {
            RECT r{};
            // Sent directly and not through ItemRect, because the answer itself is needed: a
            // hidden button fails the message and is written as "-".
            BOOL ok = static_cast<BOOL>(SendMessageW(tb, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r)));
            EXPECT_EQ(row.rects[i], ok ? RectText(r) : std::string("-")) << "button " << i;
        }
        EXPECT_EQ(row.rows, SendMessageW(tb, TB_GETROWS, 0, 0));
        // Each row builds its toolbar with the same id and nearly the same place, so the old one
        // goes first.
        DestroyWindow(tb);
    }
}

TEST_F(ToolbarTest, TextGoesUnderTheImageOrBesideItInTheListStyle) {
    const char16_t* open = u"Open";
    const char16_t* longer = u"Synchronise";
    HDC dc = GetDC(m_parent);
    // The texts are measured in the GUI font and the expected sizes built from the result, so the
    // test does not rely on one font's metrics. The old font is selected back before the device
    // context is released.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE a{}, b{};
    GetTextExtentPoint32W(dc, open, 4, &a);
    GetTextExtentPoint32W(dc, longer, 11, &b);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(m_parent, dc);
    int textH = std::max<int>(tm.tmHeight, a.cy);

    // Under the image: every button as wide as the widest, image and text high.
    HWND under = MakeToolbar(TBSTYLE_FLAT, 0);
    Add(under,
        {Btn(0, 1, BTNS_BUTTON, TBSTATE_ENABLED, open), Btn(1, 2, BTNS_BUTTON, TBSTATE_ENABLED, longer)});
    // The widest text sets the width of every button, but never below the image's 16. A text 60
    // wide and 13 high would give 60 + 7 = 67 by 16 + 13 + 6 = 35. "Open" gets that width too, as
    // the first rectangle shows.
    int w = std::max<int>(16, b.cx) + 7, h = 16 + textH + 6;
    EXPECT_EQ(RectText(RECT{0, 0, w, h}), RectText(ItemRect(under, 0)));
    EXPECT_EQ(RectText(RECT{w, 0, 2 * w, h}), RectText(ItemRect(under, 1)));
    EXPECT_EQ(MAKELONG(w, h), SendMessageW(under, TB_GETBUTTONSIZE, 0, 0));
    DestroyWindow(under);

    // The list style: each as wide as its image, the gap and its text.
    HWND list = MakeToolbar(TBSTYLE_FLAT | TBSTYLE_LIST, 0);
    Add(list,
        {Btn(0, 1, BTNS_BUTTON, TBSTATE_ENABLED, open), Btn(1, 2, BTNS_BUTTON, TBSTATE_ENABLED, longer)});
    // Image and text stand side by side, so the taller of them counts and not their sum. Widths
    // are now separate: 7 of padding, 16 of image, a gap of 4 and the button's own text.
    int lh = std::max(16, textH) + 6;
    int w0 = 7 + 16 + 4 + a.cx, w1 = 7 + 16 + 4 + b.cx;
    EXPECT_EQ(RectText(RECT{0, 0, w0, lh}), RectText(ItemRect(list, 0)));
    EXPECT_EQ(RectText(RECT{w0, 0, w0 + w1, lh}), RectText(ItemRect(list, 1)));
    DestroyWindow(list);

    // Mixed buttons: only BTNS_SHOWTEXT shows its text; the other is an image button.
    HWND mixed = MakeToolbar(TBSTYLE_FLAT | TBSTYLE_LIST, TBSTYLE_EX_MIXEDBUTTONS);
    Add(mixed,
        {Btn(0, 1, BTNS_BUTTON, TBSTATE_ENABLED, open), Btn(1, 2, BTNS_SHOWTEXT, TBSTATE_ENABLED, longer)});
    // The first button has a text, yet without BTNS_SHOWTEXT it is 16 + 7 = 23 wide, with no gap.
    // Its height is still that of the row, which allows for the text.
    EXPECT_EQ(RectText(RECT{0, 0, 23, lh}), RectText(ItemRect(mixed, 0)));
    EXPECT_EQ(RectText(RECT{23, 0, 23 + w1, lh}), RectText(ItemRect(mixed, 1)));
}

TEST_F(ToolbarTest, ButtonInfoIsReadAndChangedByCommandOrIndex) {
    // Mixed buttons: the text is kept, not shown, so the buttons stay image-sized.
    HWND tb = MakeToolbar(TBSTYLE_FLAT, TBSTYLE_EX_MIXEDBUTTONS);
    Add(tb, {Btn(0, 101), Btn(1, 102, BTNS_CHECK, TBSTATE_ENABLED | TBSTATE_CHECKED, u"Keep")});
    EXPECT_EQ(2, SendMessageW(tb, TB_BUTTONCOUNT, 0, 0));
    EXPECT_EQ(1, SendMessageW(tb, TB_COMMANDTOINDEX, 102, 0));
    // An unknown command gives -1, which cannot be taken for the index 0 of the first button.
    EXPECT_EQ(-1, SendMessageW(tb, TB_COMMANDTOINDEX, 999, 0));

    char16_t text[32]{};
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_IMAGE | TBIF_STATE | TBIF_STYLE | TBIF_TEXT | TBIF_SIZE | TBIF_COMMAND;
    // The text is copied into the caller's buffer; cchText gives its room in characters, not
    // bytes.
    info.pszText = text;
    info.cchText = 32;
    // The answer is the index of the button found, here 1, so success cannot be tested as nonzero:
    // the read of button 0 below answers 0.
    EXPECT_EQ(1, SendMessageW(tb, TB_GETBUTTONINFOW, 102, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(102, info.idCommand);
    EXPECT_EQ(1, info.iImage);
    EXPECT_EQ(TBSTATE_ENABLED | TBSTATE_CHECKED, info.fsState);
    EXPECT_EQ(BTNS_CHECK, info.fsStyle);
    EXPECT_EQ(std::u16string(u"Keep"), std::u16string(text));
    // With TBIF_BYINDEX the WPARAM is a position and no longer a command. The mask stays set for
    // the 999 that follows, which is thus an index past the end.
    info.dwMask = TBIF_COMMAND | TBIF_BYINDEX;
    EXPECT_EQ(0, SendMessageW(tb, TB_GETBUTTONINFOW, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(101, info.idCommand);
    EXPECT_EQ(-1, SendMessageW(tb, TB_GETBUTTONINFOW, 999, reinterpret_cast<LPARAM>(&info)));

    // A new command and state and a wider button: the next button moves over.
    TBBUTTONINFOW set{};
    set.cbSize = sizeof set;
    // Without TBIF_BYINDEX the button is found by its old command, 101. Once the message has been
    // handled it answers to 201 alone, and the checks below use that.
    set.dwMask = TBIF_COMMAND | TBIF_STATE | TBIF_SIZE;
    set.idCommand = 201;
    // A state of 0 lacks TBSTATE_ENABLED, so the button is disabled.
    set.fsState = 0;
    set.cx = 40;
    EXPECT_TRUE(SendMessageW(tb, TB_SETBUTTONINFOW, 101, reinterpret_cast<LPARAM>(&set)));
    EXPECT_EQ(0, SendMessageW(tb, TB_COMMANDTOINDEX, 201, 0));
    EXPECT_FALSE(SendMessageW(tb, TB_ISBUTTONENABLED, 201, 0));
    RECT r{};
    // TB_GETRECT takes a command, where TB_GETITEMRECT in ItemRect takes an index. Button 102 now
    // begins at 40, the new width of the one before it, and is still 23 wide.
    EXPECT_TRUE(SendMessageW(tb, TB_GETRECT, 102, reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ("{40,0,63,22}", RectText(r));
    EXPECT_FALSE(SendMessageW(tb, TB_GETRECT, 999, reinterpret_cast<LPARAM>(&r)));

    // Insert before the first, delete the first: the others move each time.
    TBBUTTON front = Btn(3, 300);
    EXPECT_TRUE(SendMessageW(tb, TB_INSERTBUTTONW, 0, reinterpret_cast<LPARAM>(&front)));
    EXPECT_EQ(0, SendMessageW(tb, TB_COMMANDTOINDEX, 300, 0));
    // The new button takes 0 to 23, and the one set to 40 wide moves from 0 to 23 and ends at 63.
    EXPECT_EQ("{23,0,63,22}", RectText(ItemRect(tb, 1)));
    // Both calls delete index 0: the first removes 300, the second removes 201, which has moved
    // into its place. 102 is left and comes to the left edge.
    EXPECT_TRUE(SendMessageW(tb, TB_DELETEBUTTON, 0, 0));
    EXPECT_TRUE(SendMessageW(tb, TB_DELETEBUTTON, 0, 0));
    EXPECT_EQ(1, SendMessageW(tb, TB_BUTTONCOUNT, 0, 0));
    EXPECT_EQ("{0,0,23,22}", RectText(ItemRect(tb, 0)));
    EXPECT_FALSE(SendMessageW(tb, TB_DELETEBUTTON, 5, 0));

    // The extended style gives back the old one; the image list is the one set.
    EXPECT_EQ(static_cast<LRESULT>(TBSTYLE_EX_MIXEDBUTTONS),
              SendMessageW(tb, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS));
    // The mask was 0, so the new style replaced TBSTYLE_EX_MIXEDBUTTONS and was not added to it.
    EXPECT_EQ(static_cast<LRESULT>(TBSTYLE_EX_DRAWDDARROWS), SendMessageW(tb, TB_GETEXTENDEDSTYLE, 0, 0));
    // A mask changes only its bits.
    SendMessageW(tb, TB_SETEXTENDEDSTYLE, TBSTYLE_EX_MIXEDBUTTONS, TBSTYLE_EX_MIXEDBUTTONS);
    EXPECT_EQ(static_cast<LRESULT>(TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS),
              SendMessageW(tb, TB_GETEXTENDEDSTYLE, 0, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(Images()), SendMessageW(tb, TB_GETIMAGELIST, 0, 0));
}

TEST_F(ToolbarTest, TheToolbarFollowsItsParentsEdge) {
    RECT client{};
    GetClientRect(m_parent, &client);
    struct Row {
        const char* name;
        DWORD style;
        std::function<RECT(const RECT&)> expected;
    };
    // The buttons need 22 and the divider adds 2, which makes 24. CCS_NOPARENTALIGN keeps the
    // left, top and width but still sets the height, so the bottom goes from 17 to 7 + 24 = 31.
    // CCS_NORESIZE leaves the whole rectangle as it was created.
    const Row rows[] = {
        {"top by default", TBSTYLE_FLAT,
         [](const RECT& c) {
             return RECT{0, 0, c.right, 24};
         }},
        {"bottom", TBSTYLE_FLAT | CCS_BOTTOM,
         [](const RECT& c) {
             return RECT{0, c.bottom - 24, c.right, c.bottom};
         }},
        {"without a divider", TBSTYLE_FLAT | CCS_NODIVIDER,
         [](const RECT& c) {
             return RECT{0, 0, c.right, 22};
         }},
        {"keeping its place", TBSTYLE_FLAT | CCS_NOPARENTALIGN,
         [](const RECT&) {
             return RECT{5, 7, 105, 31};
         }},
        {"not resized", TBSTYLE_FLAT | CCS_NORESIZE,
         [](const RECT&) {
             return RECT{5, 7, 105, 17};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made with MakeBar, since MakeToolbar would add the very CCS styles that the rows are
        // there to tell apart. The starting rectangle is 10 high, which no computed height
        // matches.
        HWND tb = MakeBar(TOOLBARCLASSNAMEW, row.style, 50, nullptr, RECT{5, 7, 105, 17});
        SendMessageW(tb, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(Images()));
        TBBUTTON b[] = {Btn(0, 1), Btn(1, 2)};
        SendMessageW(tb, TB_ADDBUTTONSW, 2, reinterpret_cast<LPARAM>(b));
        // The toolbar measures its buttons and takes its place here, so the message comes after
        // the buttons and images are set.
        SendMessageW(tb, TB_AUTOSIZE, 0, 0);
        RECT r{};
        GetWindowRect(tb, &r);
        MapWindowPoints(nullptr, m_parent, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(RectText(row.expected(client)), RectText(r));
        DestroyWindow(tb);
    }
    // A frame's WM_SIZE after its own size changed: the toolbar takes the new width.
    HWND tb = MakeBar(TOOLBARCLASSNAMEW, TBSTYLE_FLAT);
    SendMessageW(tb, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(Images()));
    TBBUTTON b[] = {Btn(0, 1)};
    SendMessageW(tb, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(b));
    // The toolbar is entered in the parent's list before SetWindowPos, so that it is there when
    // the size change arrives. No TB_AUTOSIZE is sent by the test this time.
    Parent().bars = {tb};
    SetWindowPos(m_parent, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    GetClientRect(m_parent, &client);
    RECT r{};
    GetWindowRect(tb, &r);
    MapWindowPoints(nullptr, m_parent, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(RectText(RECT{0, 0, client.right, 24}), RectText(r));
}

TEST_F(ToolbarTest, APointerRestingOnAButtonShowsItsTip) {
    HWND tb = MakeToolbar(TBSTYLE_FLAT | TBSTYLE_TOOLTIPS, TBSTYLE_EX_MIXEDBUTTONS);
    // The first button has no text, so its tip must be asked of the parent; the second has one
    // that the mixed style keeps hidden.
    Add(tb, {Btn(0, 101), Btn(1, 102, BTNS_BUTTON, TBSTATE_ENABLED, u"Hidden text")});
    auto tip = reinterpret_cast<HWND>(SendMessageW(tb, TB_GETTOOLTIPS, 0, 0));
    ASSERT_NE(nullptr, tip);
    char16_t cls[32]{};
    GetClassNameW(tip, cls, 32);
    EXPECT_EQ(std::u16string(TOOLTIPS_CLASSW), cls);
    // The tool is looked up by the toolbar's window and id 0 for either button, so a new tip shows
    // as a new text of the same tool.
    auto tipText = [&] {
        char16_t buf[64]{};
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = tb;
        ti.uId = 0;
        ti.lpszText = buf;
        SendMessageW(tip, TTM_GETTEXTW, 64, reinterpret_cast<LPARAM>(&ti));
        return std::u16string(buf);
    };
    Parent().tip = u"Open a job";
    POINT p = Screen(tb, POINT{11, 11});
    m_backend.MouseMove(p.x, p.y);
    Pump();
    // The button under the pointer is hot as soon as the move is handled, without waiting for the
    // hover time.
    EXPECT_EQ(0, SendMessageW(tb, TB_GETHOTITEM, 0, 0));
    // The test moves the clock itself: 399 milliseconds must show nothing and one more reaches the
    // 400 of the hover time, so both sides of the limit are checked.
    m_backend.AdvanceClock(399);
    Pump();
    EXPECT_EQ(std::vector<std::string>{}, TakeNotes()) << "not before the hover time";
    EXPECT_FALSE(IsWindowVisible(tip));
    m_backend.AdvanceClock(1);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"TTN_GETDISPINFOW 101", "TTN_SHOW"}), TakeNotes());
    EXPECT_EQ(tip, Parent().tipFrom);
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(u"Open a job", tipText());
    RECT r{};
    GetWindowRect(tip, &r);
    // The button ends at y = 22, and 2 more give 24. The x is the pointer's own and not the
    // button's left edge.
    POINT under = Screen(tb, POINT{0, 24});
    EXPECT_EQ(p.x, r.left) << "at the pointer's x";
    EXPECT_EQ(under.y, r.top) << "2 pixels under the button";

    // The mixed button's hidden text is its tip: the old tip goes, nobody is asked.
    p = Screen(tb, POINT{34, 11});
    m_backend.MouseMove(p.x, p.y);
    Pump();
    EXPECT_EQ(std::vector<std::string>{"TTN_POP"}, TakeNotes());
    EXPECT_FALSE(IsWindowVisible(tip));
    // The wait starts anew on the second button: after the old tip has gone, another 400
    // milliseconds pass before the next one shows.
    m_backend.AdvanceClock(400);
    Pump();
    // No TTN_GETDISPINFOW stands before TTN_SHOW here, because the button's own text is enough.
    EXPECT_EQ(std::vector<std::string>{"TTN_SHOW"}, TakeNotes());
    EXPECT_EQ(u"Hidden text", tipText());
    EXPECT_EQ(1, SendMessageW(tb, TB_GETHOTITEM, 0, 0));
    // A press hides it.
    m_backend.MouseButton(NerMouseButton::Left, true);
    Pump();
    EXPECT_FALSE(IsWindowVisible(tip));
    // The button is let go so that the press does not reach into the checks below.
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();

    // The tip names the button's accessible object.
    IAccessible* acc = nullptr;
    ASSERT_EQ(S_OK, AccessibleObjectFromWindow(tb, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                               reinterpret_cast<void**>(&acc)));
    VARIANT first{};
    first.vt = VT_I4;
    // Child ids begin at 1, as 0 is the toolbar itself, so 1 names the button at index 0 and 2 the
    // one at index 1.
    first.lVal = 1;
    BSTR name = nullptr;
    EXPECT_EQ(S_OK, acc->get_accName(first, &name));
    EXPECT_EQ(std::u16string(u"Open a job"), std::u16string(name));
    // The caller owns each returned name. It is freed before the variable takes the next one, and
    // the object is released at the end.
    SysFreeString(name);
    VARIANT second = first;
    second.lVal = 2;
    EXPECT_EQ(S_OK, acc->get_accName(second, &name));
    EXPECT_EQ(std::u16string(u"Hidden text"), std::u16string(name));
    SysFreeString(name);
    acc->Release();

    // The tooltip goes with the toolbar.
    DestroyWindow(tb);
    EXPECT_FALSE(IsWindow(tip));
}

TEST_F(ToolbarTest, WithoutTheTooltipsStyleNoTipIsAsked) {
    HWND plain = MakeToolbar(TBSTYLE_FLAT, 0);
    Add(plain, {Btn(0, 301)});
    // Without TBSTYLE_TOOLTIPS the toolbar has no tooltip window to give.
    EXPECT_EQ(0, SendMessageW(plain, TB_GETTOOLTIPS, 0, 0));
    POINT p = Screen(plain, POINT{11, 11});
    m_backend.MouseMove(p.x, p.y);
    // 1000 milliseconds is well past the 400 after which a tip shows in the test above, so the
    // empty list does not come from too short a wait.
    m_backend.AdvanceClock(1000);
    Pump();
    EXPECT_EQ(std::vector<std::string>{}, TakeNotes());
}

TEST_F(ToolbarTest, CustomDrawStagesFollowTheAnswers) {
    HWND tb = MakeToolbar();
    Add(tb, {Btn(0, 101), Btn(1, 102, BTNS_CHECK, TBSTATE_ENABLED | TBSTATE_CHECKED), Btn(0, 0, BTNS_SEP),
             Btn(2, 103, BTNS_BUTTON, 0)});
    // Turned on after the buttons are added; the painting that Add handles leaves no stages in the
    // notes.
    Parent().logCustomDraw = true;
    struct Row {
        const char* name;
        LRESULT first, item;
        std::vector<std::string> stages;
    };
    // The first answer goes back for the whole toolbar and decides whether items and the final
    // stage are told; the item answer decides each button's post paint. The separator from 46 to
    // 54 gets no item stage. The trailing number is the item's state: 0x8 for the checked 102, 0x4
    // for the disabled 103, and nothing for the plain 101.
    const Row rows[] = {
        {"default", CDRF_DODEFAULT, CDRF_DODEFAULT, {"CD PREPAINT"}},
        {"item draw",
         CDRF_NOTIFYITEMDRAW,
         CDRF_DODEFAULT,
         {"CD PREPAINT", "CD ITEMPREPAINT 101 {0,0,23,22}", "CD ITEMPREPAINT 102 {23,0,46,22} 0x8",
          "CD ITEMPREPAINT 103 {54,0,77,22} 0x4"}},
        {"item and post paint",
         CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT,
         CDRF_NOTIFYPOSTPAINT,
         {"CD PREPAINT", "CD ITEMPREPAINT 101 {0,0,23,22}", "CD ITEMPOSTPAINT 101 {0,0,23,22}",
          "CD ITEMPREPAINT 102 {23,0,46,22} 0x8", "CD ITEMPOSTPAINT 102 {23,0,46,22} 0x8",
          "CD ITEMPREPAINT 103 {54,0,77,22} 0x4", "CD ITEMPOSTPAINT 103 {54,0,77,22} 0x4", "CD POSTPAINT"}},
        {"post paint only", CDRF_NOTIFYPOSTPAINT, CDRF_DODEFAULT, {"CD PREPAINT", "CD POSTPAINT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Parent().firstAnswer = row.first;
        Parent().itemAnswer = row.item;
        // Emptied just before the redraw, which paints before it returns, so the list holds the
        // stages of one painting.
        TakeNotes();
        RedrawWindow(tb, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        EXPECT_EQ(row.stages, TakeNotes());
    }
}

TEST_F(ToolbarTest, CustomEraseAsksBeforeTheGround) {
    HWND tb = MakeToolbar(TBSTYLE_FLAT | TBSTYLE_CUSTOMERASE);
    Add(tb, {Btn(0, 101)});
    Parent().logCustomDraw = true;
    // The item stage is asked for so that the expected list shows the erase stage ahead of both
    // the toolbar's and the button's painting.
    Parent().firstAnswer = CDRF_NOTIFYITEMDRAW;
    TakeNotes();
    RedrawWindow(tb, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ((std::vector<std::string>{"CD PREERASE", "CD PREPAINT", "CD ITEMPREPAINT 101 {0,0,23,22}"}),
              TakeNotes());
}

TEST_F(ToolbarTest, SkipDefaultLeavesTheItemUndrawn) {
    HWND tb = MakeToolbar();
    Add(tb, {Btn(0, 101), Btn(1, 102)});
    // Prints the toolbar into a bitmap and counts the pixels inside the button that differ from
    // the face colour. None means that nothing of the button was drawn. The bitmap of 100 by 30
    // holds both buttons, which end at 46 by 22.
    auto groundOnly = [&](int index) {
        RECT r = ItemRect(tb, index);
        HDC screen = GetDC(tb);
        HDC mem = CreateCompatibleDC(screen);
        // Made from the window's device context, because a new memory context holds a one-colour
        // bitmap and would give a bitmap without colours.
        HBITMAP bmp = CreateCompatibleBitmap(screen, 100, 30);
        HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(bmp));
        SendMessageW(tb, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
        int other = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                other += GetPixel(mem, x, y) != GetSysColor(COLOR_BTNFACE);
        // A bitmap cannot be deleted while it is selected, so the old one goes back first.
        SelectObject(mem, old);
        DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
        DeleteDC(mem);
        ReleaseDC(tb, screen);
        return other == 0;
    };
    // The parent must ask for item stages, or it would never be told of button 102 and could not
    // answer to skip it.
    Parent().firstAnswer = CDRF_NOTIFYITEMDRAW;
    EXPECT_FALSE(groundOnly(1)) << "drawn by default";
    Parent().skipItem = 102;
    EXPECT_TRUE(groundOnly(1)) << "skipped";
    // The skip is set for 102 alone, so button 0 shows that the answer for one item does not carry
    // over to the others.
    EXPECT_FALSE(groundOnly(0)) << "the other button is still drawn";
}

} // namespace
} // namespace NER::gui::test
