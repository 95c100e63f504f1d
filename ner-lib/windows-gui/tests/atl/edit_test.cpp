// CEdit: its members reach the control as the messages they stand for.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-edit.h"

namespace NER::gui::test {
namespace {

class AtlEdit : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }
    HWND m_top = nullptr;
};

std::u16string TextOf(HWND h) {
    // CWindow only wraps the handle; its end does not destroy the window.
    ATL::CWindow w(h);
    return w.GetWindowText();
}

TEST_F(AtlEdit, MakesAnEditAndEditsThroughItsMembers) {
    WTL::CEdit edit;
    ASSERT_NE(nullptr,
              edit.Create(m_top, RECT{10, 10, 300, 200}, u"first",
                          WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, 0, 5));
    char16_t cls[16]{};
    GetClassNameW(edit, cls, 16);
    EXPECT_EQ(std::u16string(u"Edit"), cls);
    EXPECT_EQ(5, GetDlgCtrlID(edit));

    // The text is now 5 + 2 + 11 = 18 characters long, counting the line break as two, and the
    // caret stands at its end.
    edit.AppendText(u"\r\nsecond line");
    EXPECT_EQ(u"first\r\nsecond line", TextOf(edit));
    int a = -1, b = -1;
    edit.GetSel(a, b);
    EXPECT_EQ(18, a);
    EXPECT_EQ(18, b);
    EXPECT_EQ(2, edit.GetLineCount());
    EXPECT_EQ(7, edit.LineIndex(1));
    // The argument is a character index, not a line number: 7 is where the second line starts.
    EXPECT_EQ(11, edit.LineLength(7));
    EXPECT_EQ(1, edit.LineFromChar(9));
    EXPECT_EQ(u"second line", edit.GetLine(1));
    char16_t small[4]{};
    EXPECT_EQ(4, edit.GetLine(1, small, 4)) << "cut to the room given";
    // Four characters fill the buffer and leave no room for a terminator, so the string is built
    // with an explicit length.
    EXPECT_EQ(std::u16string(u"seco"), std::u16string(small, 4));

    // Index 9 is the "c" of "second". One pixel is added both ways to land inside that character's
    // cell.
    POINT p = edit.PosFromChar(9);
    int line = -1;
    EXPECT_EQ(9, edit.CharFromPos(POINT{p.x + 1, p.y + 1}, &line));
    EXPECT_EQ(1, line);

    edit.SetSel(0, 5);
    EXPECT_EQ(MAKELONG(0, 5), static_cast<LONG>(edit.GetSel()));
    // TRUE makes the replacement undoable, which the CanUndo and Undo checks below rely on.
    edit.ReplaceSel(u"1st", TRUE);
    EXPECT_EQ(u"1st\r\nsecond line", TextOf(edit));
    EXPECT_TRUE(edit.GetModify());
    EXPECT_TRUE(edit.CanUndo());
    EXPECT_TRUE(edit.Undo());
    EXPECT_EQ(u"first\r\nsecond line", TextOf(edit));
    edit.SetModify(FALSE);
    EXPECT_FALSE(edit.GetModify());

    edit.SetSel(0, 5);
    edit.Copy();
    edit.SetSelAll();
    // Clear deletes without touching the clipboard, so Paste still finds the "first" that Copy put
    // there.
    edit.Clear();
    EXPECT_EQ(u"", TextOf(edit));
    edit.Paste();
    EXPECT_EQ(u"first", TextOf(edit));

    // The limit is below the five characters already present; it restricts later input and does
    // not shorten the text.
    edit.SetLimitText(3);
    EXPECT_EQ(3u, edit.GetLimitText());
    EXPECT_TRUE(edit.SetReadOnly());
    EXPECT_NE(0u, edit.GetStyle() & ES_READONLY);
    edit.DestroyWindow();
}

TEST_F(AtlEdit, SingleLineMembers) {
    WTL::CEdit edit;
    // Without ES_MULTILINE, since cue banners work only in single-line edits.
    edit.Create(m_top, RECT{10, 10, 200, 30}, nullptr, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL);
    EXPECT_TRUE(edit.SetCueBannerText(u"Filter", TRUE));
    char16_t cue[16]{};
    EXPECT_TRUE(edit.GetCueBannerText(cue, 16));
    EXPECT_EQ(std::u16string(u"Filter"), cue);
    edit.SetPasswordChar(u'#');
    EXPECT_EQ(u'#', edit.GetPasswordChar());
    edit.SetMargins(4, 6);
    // The left margin is in the low word and the right one in the high word.
    EXPECT_EQ(static_cast<DWORD>(MAKELONG(4, 6)), edit.GetMargins());
}

} // namespace
} // namespace NER::gui::test
