// The "Button" message table: each action on each form with the notifications it gives, in
// order, and the check state after it; the automatic radio group; the press that leaves the
// button; painting with the classic glyphs on the parent's brush.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/controls/controls_test_util.h"
#include "platform-gui/tests/support/gdi_test_util.h"

namespace NER::gui::test {
namespace {

// The names stand in the order of their numeric codes, from BN_CLICKED as 0 to BN_KILLFOCUS as 7,
// so a name's place in the list is its code. Keep that order when changing it.
const std::vector<const char*> kButtonCodes = {"BN_CLICKED", "BN_PAINT",  "BN_HILITE",   "BN_UNHILITE",
                                               "BN_DISABLE", "BN_DBLCLK", "BN_SETFOCUS", "BN_KILLFOCUS"};

class ButtonTest : public ControlTest {
protected:
    // The base has to be set up first. The parent made here is the window that receives the
    // buttons' notifications, which the tests collect with TakeNotes() as "id name".
    void SetUp() override {
        ControlTest::SetUp();
        MakeParent(kButtonCodes);
    }
};

// The ways to work a button, by input or by message; the switch in the first test carries them
// out.
enum class Act { Click, DoubleClick, Space, SetCheck1, SetCheck2, BmClick, FocusInOut };

struct Row {
    const char* name;
    DWORD style;
    Act act;
    // The expected notes in order, each with the control id in front. The buttons of the table
    // have the id 1.
    std::vector<std::string> notes;
    // What BM_GETCHECK gives afterwards: 0 unchecked, 1 checked, 2 indeterminate.
    UINT check;
};

// A second quick press counts as another click on plain push buttons and check boxes, but as
// BN_DBLCLK with BS_NOTIFY, on radio buttons and on owner-drawn ones. The automatic forms step
// their check per click: two clicks take a check box from 0 to 1 and back to 0, and a three-state
// box from 0 through 1 to 2. Setting 2 on a two-state box stores 1, and a push button keeps no
// check.
const Row kRows[] = {
    {"push click", BS_PUSHBUTTON, Act::Click, {"1 BN_CLICKED"}, 0},
    {"push double click", BS_PUSHBUTTON, Act::DoubleClick, {"1 BN_CLICKED", "1 BN_CLICKED"}, 0},
    {"push space", BS_PUSHBUTTON, Act::Space, {"1 BN_CLICKED"}, 0},
    {"push set check", BS_PUSHBUTTON, Act::SetCheck1, {}, 0},
    {"push BM_CLICK", BS_DEFPUSHBUTTON, Act::BmClick, {"1 BN_CLICKED"}, 0},
    {"notify click", BS_PUSHBUTTON | BS_NOTIFY, Act::Click, {"1 BN_SETFOCUS", "1 BN_CLICKED"}, 0},
    {"notify double click",
     BS_PUSHBUTTON | BS_NOTIFY,
     Act::DoubleClick,
     {"1 BN_SETFOCUS", "1 BN_CLICKED", "1 BN_DBLCLK"},
     0},
    {"notify focus", BS_PUSHBUTTON | BS_NOTIFY, Act::FocusInOut, {"1 BN_SETFOCUS", "1 BN_KILLFOCUS"}, 0},
    {"plain focus", BS_PUSHBUTTON, Act::FocusInOut, {}, 0},
    {"check box click", BS_CHECKBOX, Act::Click, {"1 BN_CLICKED"}, 0},
    {"auto check click", BS_AUTOCHECKBOX, Act::Click, {"1 BN_CLICKED"}, 1},
    {"auto check double click", BS_AUTOCHECKBOX, Act::DoubleClick, {"1 BN_CLICKED", "1 BN_CLICKED"}, 0},
    {"auto check space", BS_AUTOCHECKBOX, Act::Space, {"1 BN_CLICKED"}, 1},
    {"auto check set", BS_AUTOCHECKBOX, Act::SetCheck1, {}, 1},
    {"auto check set 2", BS_AUTOCHECKBOX, Act::SetCheck2, {}, 1},
    {"auto check BM_CLICK", BS_AUTOCHECKBOX, Act::BmClick, {"1 BN_CLICKED"}, 1},
    {"three state click", BS_3STATE, Act::Click, {"1 BN_CLICKED"}, 0},
    {"three state set 2", BS_3STATE, Act::SetCheck2, {}, 2},
    {"auto three state double", BS_AUTO3STATE, Act::DoubleClick, {"1 BN_CLICKED", "1 BN_CLICKED"}, 2},
    {"radio click", BS_RADIOBUTTON, Act::Click, {"1 BN_CLICKED"}, 0},
    {"auto radio click", BS_AUTORADIOBUTTON, Act::Click, {"1 BN_CLICKED"}, 1},
    {"auto radio double click", BS_AUTORADIOBUTTON, Act::DoubleClick, {"1 BN_CLICKED", "1 BN_DBLCLK"}, 1},
    {"push-like check", BS_AUTOCHECKBOX | BS_PUSHLIKE, Act::Click, {"1 BN_CLICKED"}, 1},
    {"multi-line push", BS_PUSHBUTTON | BS_MULTILINE, Act::Space, {"1 BN_CLICKED"}, 0},
    {"owner-drawn double click", BS_OWNERDRAW, Act::DoubleClick, {"1 BN_CLICKED", "1 BN_DBLCLK"}, 0},
    {"group box click", BS_GROUPBOX, Act::Click, {}, 0},
    {"disabled push click", BS_PUSHBUTTON | WS_DISABLED, Act::Click, {}, 0},
    {"disabled BM_CLICK", BS_AUTOCHECKBOX | WS_DISABLED, Act::BmClick, {}, 0},
};

TEST_F(ButtonTest, EachActionGivesItsNotificationsInOrder) {
    for (const Row& row : kRows) {
        HWND b = Make(u"Button", row.style);
        ASSERT_NE(nullptr, b) << row.name;
        // The focus starts on the parent, so a button with BS_NOTIFY really gains it on the click
        // and reports BN_SETFOCUS. Notes from creation and this focus change are dropped before
        // the action.
        SetFocus(m_parent);
        Pump();
        TakeNotes();
        switch (row.act) {
        case Act::Click:
            Click(b);
            break;
        case Act::DoubleClick:
            DoubleClick(b);
            break;
        case Act::Space:
            // The space bar goes to the focused window, so the button gets the focus first, and
            // what that reports is dropped to leave the key's own notes.
            SetFocus(b);
            Pump();
            TakeNotes();
            m_backend.KeyPress(VK_SPACE, u" ");
            Pump();
            break;
        case Act::SetCheck1:
            // Setting the check by message changes the state without a notification, as the empty
            // lists in the table expect.
            SendMessageW(b, BM_SETCHECK, BST_CHECKED, 0);
            break;
        case Act::SetCheck2:
            SendMessageW(b, BM_SETCHECK, BST_INDETERMINATE, 0);
            break;
        case Act::BmClick:
            SendMessageW(b, BM_CLICK, 0, 0);
            Pump();
            break;
        case Act::FocusInOut:
            SetFocus(b);
            // Going back to the parent is what produces BN_KILLFOCUS.
            SetFocus(m_parent);
            Pump();
            break;
        }
        EXPECT_EQ(row.notes, TakeNotes()) << row.name;
        EXPECT_EQ(row.check, SendMessageW(b, BM_GETCHECK, 0, 0)) << row.name;
        // The next row makes its own button, so this one has to be out of the way.
        DestroyWindow(b);
    }
}

// WS_GROUP on a and on the last button bounds the group: a, b, c and the plain radio lie in it,
// the last one starts the next. The plain radio is inside the group yet keeps its check, because
// only automatic ones are cleared.
TEST_F(ButtonTest, AnAutomaticRadioUnchecksTheOthersOfItsGroupOnly) {
    HWND a = Make(u"Button", BS_AUTORADIOBUTTON | WS_GROUP, u"a", 11, RECT{10, 10, 100, 30});
    HWND b = Make(u"Button", BS_AUTORADIOBUTTON | WS_DISABLED, u"b", 12, RECT{10, 40, 100, 60});
    HWND c = Make(u"Button", BS_AUTORADIOBUTTON, u"c", 13, RECT{10, 70, 100, 90});
    HWND plain = Make(u"Button", BS_RADIOBUTTON, u"p", 14, RECT{10, 100, 100, 120});
    HWND other = Make(u"Button", BS_AUTORADIOBUTTON | WS_GROUP, u"o", 15, RECT{10, 130, 100, 150});
    // Sets three checks by message, and all three must last until the click on a. Setting one
    // therefore does not clear the others.
    for (HWND h : {b, plain, other})
        SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
    Click(a);
    struct Expect {
        HWND h;
        UINT check;
    };
    // The disabled radio of the group is unchecked too; the plain radio and the next group keep
    // theirs.
    for (Expect e : {Expect{a, 1}, Expect{b, 0}, Expect{c, 0}, Expect{plain, 1}, Expect{other, 1}})
        EXPECT_EQ(e.check, SendMessageW(e.h, BM_GETCHECK, 0, 0)) << GetDlgCtrlID(e.h);
    Click(c);
    EXPECT_EQ(0, SendMessageW(a, BM_GETCHECK, 0, 0));
    EXPECT_EQ(1, SendMessageW(c, BM_GETCHECK, 0, 0));
    // The two clicks are the whole log: buttons that lose their check in the process do not notify
    // the parent.
    EXPECT_EQ((std::vector<std::string>{"11 BN_CLICKED", "13 BN_CLICKED"}), TakeNotes());
}

TEST_F(ButtonTest, ClicksReachTheControlsInsideAGroupBox) {
    // As in a dialog template: the group box comes first, so it lies above the controls it
    // frames, and its transparent hit test must hand the click to the control beneath.
    Make(u"Button", BS_GROUPBOX, u"Group", 10, RECT{10, 10, 300, 200});
    HWND radio = Make(u"Button", BS_AUTORADIOBUTTON | WS_GROUP, u"Radio", 11, RECT{20, 30, 140, 50});
    HWND check = Make(u"Button", BS_AUTOCHECKBOX, u"Check", 12, RECT{20, 60, 140, 80});
    HWND edit = Make(u"Edit", WS_BORDER, u"", 13, RECT{20, 90, 200, 112});
    HWND label = Make(u"Static", SS_LEFT, u"Label", 14, RECT{20, 120, 140, 140});
    HWND push = Make(u"Button", BS_PUSHBUTTON, u"Push", 15, RECT{20, 150, 140, 174});
    // A plain label laid over the push button lets the click through to it as well.
    SetWindowPos(label, HWND_TOP, 20, 150, 60, 24, SWP_NOACTIVATE);
    Pump();
    TakeNotes();
    Click(radio);
    EXPECT_EQ(BST_CHECKED, SendMessageW(radio, BM_GETCHECK, 0, 0));
    Click(check);
    EXPECT_EQ(BST_CHECKED, SendMessageW(check, BM_GETCHECK, 0, 0));
    Click(edit);
    // An edit shows by taking the focus that the click got through the group box to it.
    EXPECT_EQ(edit, GetFocus());
    RECT pr;
    GetWindowRect(push, &pr);
    // Aimed near the push button's corner, which the 60 by 24 label now covers, so the click
    // arrives only if the label lets it through.
    m_backend.Click(pr.left + 5, pr.top + 5);
    Pump();
    // The edit reports codes of its own, so just the button clicks are kept for the comparison.
    std::vector<std::string> clicked;
    for (const std::string& n : TakeNotes())
        if (n.ends_with("BN_CLICKED"))
            clicked.push_back(n);
    EXPECT_EQ((std::vector<std::string>{"11 BN_CLICKED", "12 BN_CLICKED", "15 BN_CLICKED"}), clicked);
    // The group box's own empty space still belongs to the dialog.
    m_log.Start();
    // Inside the group box, which ends at 300 by 200, but below the push button's bottom edge at
    // 174, so no other control is there. The press must arrive at the parent.
    POINT inside{250, 190};
    ClientToScreen(m_parent, &inside);
    m_backend.Click(inside.x, inside.y);
    Pump();
    EXPECT_EQ(1u, m_log.Count(m_parent, WM_LBUTTONDOWN));
}

// A click needs both press and release on the button. The test drags out, back in and out again,
// and checks that the pushed look follows the pointer while the check and the log stay untouched.
TEST_F(ButtonTest, APressLeftBehindIsNoClick) {
    HWND b = Make(u"Button", BS_AUTOCHECKBOX);
    POINT c = Centre(b);
    m_backend.MouseMove(c.x, c.y);
    m_backend.MouseButton(NerMouseButton::Left, true);
    Pump();
    // The press has pushed the button and given it the focus, and the capture checked next lets it
    // follow the pointer beyond its edges.
    EXPECT_EQ(BST_PUSHED | BST_FOCUS, SendMessageW(b, BM_GETSTATE, 0, 0));
    EXPECT_EQ(b, GetCapture());
    m_backend.MouseMove(c.x + 300, c.y);
    Pump();
    // Outside, the pushed bit is gone but the press is not over: moving back sets it again.
    EXPECT_EQ(BST_FOCUS, SendMessageW(b, BM_GETSTATE, 0, 0));
    m_backend.MouseMove(c.x, c.y);
    Pump();
    EXPECT_EQ(BST_PUSHED | BST_FOCUS, SendMessageW(b, BM_GETSTATE, 0, 0));
    m_backend.MouseMove(c.x + 300, c.y);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    // The release ends the capture wherever the pointer is; being outside, it causes no click.
    EXPECT_EQ(nullptr, GetCapture());
    EXPECT_TRUE(TakeNotes().empty());
    EXPECT_EQ(0, SendMessageW(b, BM_GETCHECK, 0, 0));
    // Space held while the focus goes: no click either.
    SetFocus(b);
    // The key goes down and stays down, so the button is pushed but not yet clicked.
    m_backend.Key(VK_SPACE, true, u" ");
    Pump();
    EXPECT_EQ(BST_PUSHED | BST_FOCUS, SendMessageW(b, BM_GETSTATE, 0, 0));
    // The focus leaves before the key comes up. That cancels the press, and the release then goes
    // to the parent.
    SetFocus(m_parent);
    m_backend.Key(VK_SPACE, false);
    Pump();
    EXPECT_EQ(0, SendMessageW(b, BM_GETSTATE, 0, 0));
    EXPECT_TRUE(TakeNotes().empty());
}

// Checks what the button tells a dialog about itself, then how a style change and the image
// messages behave on a single button.
TEST_F(ButtonTest, StyleCodeAndImageMessages) {
    struct CodeRow {
        DWORD style;
        LRESULT code;
    };
    // The dialog code depends on the kind of button: default and ordinary push buttons are told
    // apart, a check box is just a button, and a group box answers as static text would.
    const CodeRow codes[] = {{BS_PUSHBUTTON, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON},
                             {BS_DEFPUSHBUTTON, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
                             {BS_AUTORADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON},
                             {BS_AUTOCHECKBOX, DLGC_BUTTON},
                             {BS_GROUPBOX, DLGC_STATIC}};
    for (const CodeRow& r : codes) {
        HWND b = Make(u"Button", r.style);
        EXPECT_EQ(r.code, SendMessageW(b, WM_GETDLGCODE, 0, 0)) << r.style;
        DestroyWindow(b);
    }
    HWND b = Make(u"Button", BS_PUSHBUTTON | BS_NOTIFY);
    // The button styles are replaced as a whole; the window styles stay.
    SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON | BS_ICON, TRUE);
    // The low 16 bits hold the button styles. BS_NOTIFY was set at creation and is gone, since the
    // new value does not contain it.
    EXPECT_EQ(BS_DEFPUSHBUTTON | BS_ICON, GetWindowLongW(b, GWL_STYLE) & 0xFFFF);
    EXPECT_TRUE(GetWindowLongW(b, GWL_STYLE) & WS_VISIBLE);
    HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
    // The answer is the image held before, and there was none.
    EXPECT_EQ(0, SendMessageW(b, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(b, BM_GETIMAGE, IMAGE_ICON, 0));
    // The image is an icon, so asking for a bitmap finds nothing.
    EXPECT_EQ(0, SendMessageW(b, BM_GETIMAGE, IMAGE_BITMAP, 0));
    SendMessageW(b, BM_SETSTATE, TRUE, 0);
    // The message changes the look alone; the button has no focus, so the focus bit is absent.
    EXPECT_EQ(BST_PUSHED, SendMessageW(b, BM_GETSTATE, 0, 0));
}

// Draws the same glyph twice, once by the button and once by DrawFrameControl, and compares the
// two pixel by pixel. A point away from the glyph shows whether the background is the parent's
// brush.
TEST_F(ButtonTest, ACheckBoxPaintsTheGlyphOnTheParentsBrush) {
    HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
    // Static, so the handler can reach it without capturing anything.
    static HBRUSH parentBrush;
    parentBrush = red;
    Handlers()[WM_CTLCOLORSTATIC] = [](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        r = reinterpret_cast<LRESULT>(parentBrush);
        return true;
    };
    HWND b = Make(u"Button", BS_AUTOCHECKBOX, u"", 1, RECT{0, 0, 60, 20});
    for (UINT check : {BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE}) {
        SendMessageW(b, BM_SETCHECK, check, 0);
        CanvasDc shown(60, 20), glyph(60, 20);
        SendMessageW(b, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shown.Dc()), PRF_CLIENT);
        // A 13 pixel glyph centred in a height of 20: (20 - 13) / 2 is 3, so it covers rows 3 to
        // 15.
        RECT box{0, 3, 13, 16};
        // This button has two states, so setting it to indeterminate must paint the same as
        // checked.
        UINT state = DFCS_BUTTONCHECK | (check != BST_UNCHECKED ? DFCS_CHECKED : 0); // 2 is 1 here
        DrawFrameControl(glyph.Dc(), &box, DFC_BUTTON, state);
        int differ = 0;
        for (int y = 3; y < 16; ++y)
            for (int x = 0; x < 13; ++x)
                differ += shown.At(x, y) != glyph.At(x, y);
        EXPECT_EQ(0, differ) << "check " << check;
        // Right of the glyph, and the button has no text, so nothing but background can be here.
        EXPECT_EQ(RGB(200, 0, 0), shown.Color(40, 10));
    }
    // The button goes before the brush it is painted with.
    DestroyWindow(b);
    DeleteObject(red);
}

// The smallest rectangle holding the pixels of canvas that are not the colour c (that are c
// with "is" set).
RECT InkOf(const CanvasDc& canvas, COLORREF c, bool is = false) {
    // Starts inside out, with left at the width and right at 0, so the first match sets all four
    // sides. If no pixel matches, left stays beyond right, which the callers test for.
    RECT ink{canvas.Width(), canvas.Height(), 0, 0};
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            if ((canvas.Color(x, y) == c) == is) {
                ink.left = std::min<LONG>(ink.left, x);
                ink.top = std::min<LONG>(ink.top, y);
                // The right and bottom edges are exclusive, as usual for a RECT: a single pixel at
                // 5, 7 gives 5, 7, 6, 8, and right minus left is the width.
                ink.right = std::max<LONG>(ink.right, x + 1);
                ink.bottom = std::max<LONG>(ink.bottom, y + 1);
            }
    return ink;
}

// The same radio button and check box, made at 96 DPI, after the display's DPI became 144 and
// 192: their glyphs, the check mark in the box and the text's place beside them grow in
// proportion (13 pixels a side at 96, as designed).
TEST_F(ButtonTest, TheGlyphsOfRadioButtonsAndCheckBoxesGrowWithTheDpi) {
    static HBRUSH parentBrush;
    HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
    parentBrush = red;
    Handlers()[WM_CTLCOLORSTATIC] = [](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        r = reinterpret_cast<LRESULT>(parentBrush);
        return true;
    };
    struct Kind {
        const char* name;
        DWORD style;
    };
    const Kind kinds[] = {{"radio button", BS_AUTORADIOBUTTON}, {"check box", BS_AUTOCHECKBOX}};
    // Two buttons of each kind: one without text, where whatever is drawn belongs to the glyph,
    // and one with a label to measure where the text begins. They are made once, before the DPI
    // changes, and must adapt afterwards.
    std::vector<HWND> glyphOnly, withText;
    for (const Kind& k : kinds) {
        glyphOnly.push_back(Make(u"Button", k.style, u"", 1, RECT{0, 0, 120, 40}));
        withText.push_back(Make(u"Button", k.style, u"Wide", 2, RECT{0, 50, 120, 90}));
        SendMessageW(glyphOnly.back(), BM_SETCHECK, BST_CHECKED, 0);
    }
    for (UINT dpi : {96u, 144u, 192u}) {
        UseOneMonitorAt(dpi);
        // The factors are 1, 1.5 and 2.
        const double scale = dpi / 96.0;
        for (size_t i = 0; i < std::size(kinds); ++i) {
            SCOPED_TRACE(std::string(kinds[i].name) + " at " + std::to_string(dpi) + " DPI");
            CanvasDc shown(120, 40);
            SendMessageW(glyphOnly[i], WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shown.Dc()), PRF_CLIENT);
            // The parent's brush is the background, so the rest is the glyph.
            const RECT glyph = InkOf(shown, RGB(200, 0, 0));
            // At 144 DPI the size is 19.5, and half a pixel of tolerance accepts 19 as well as 20.
            EXPECT_NEAR(13 * scale, glyph.right - glyph.left, 0.5);
            EXPECT_NEAR(13 * scale, glyph.bottom - glyph.top, 0.5);
            // The check mark and the radio's dot, in the window text colour.
            const RECT mark = InkOf(shown, GetSysColor(COLOR_WINDOWTEXT), true);
            ASSERT_LT(mark.left, mark.right) << "the checked glyph shows its mark";
            // The check mark is 7 pixels wide at 96 DPI, the radio's dot a third of the 13 pixel
            // glyph.
            const double designed = kinds[i].style == BS_AUTOCHECKBOX ? 7 : 13 / 3.0;
            // The tolerance grows with the scale: at 144 DPI the check mark should be 10.5 wide,
            // give or take 2.
            EXPECT_NEAR(designed * scale, mark.right - mark.left, scale + 0.5);

            // The text starts past the glyph and its gap, 17 pixels at 96 DPI.
            CanvasDc labelled(120, 40);
            SendMessageW(withText[i], WM_PRINTCLIENT, reinterpret_cast<WPARAM>(labelled.Dc()), PRF_CLIENT);
            // Covers the glyph with the background colour over the full height, so the ink found
            // next belongs to the label.
            RECT box{0, 0, glyph.right, 40};
            FillRect(labelled.Dc(), &box, red);
            const RECT text = InkOf(labelled, RGB(200, 0, 0));
            ASSERT_LT(text.left, text.right) << "the label is drawn";
            // At 144 DPI that is 25.5, with 2.5 allowed either way, as the first letter's ink need
            // not begin exactly at the text's origin.
            EXPECT_NEAR(17 * scale, text.left, scale + 1);
        }
    }
    DeleteObject(red);
}

} // namespace
} // namespace NER::gui::test
