// The rich edit classes: loading their libraries by name, the rich edit messages on top of the
// multi-line edit, the event mask over the notifications, and colour and weight kept per
// range for drawing.
#include <gtest/gtest.h>

#include "platform-gui/tests/controls/edit_fixture.h"
#include "platform-gui/tests/support/gdi_test_util.h"

namespace NER::gui::test {
namespace {

// Adds the messages of the rich edit to the helpers of the edit fixture. The tests make their
// control with MakeRich and then address it as m_edit.
class RichEditTest : public EditTest {
public:
    HWND MakeRich(const char16_t* cls = u"RichEdit20W", const char16_t* text = u"") {
        return MakeEdit(ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, text, RECT{10, 10, 310, 200}, cls);
    }
    CHARRANGE ExSel() {
        // Starts from -5, a value no row expects, so a message that fills in nothing cannot pass
        // for a right answer.
        CHARRANGE r{-5, -5};
        SendMessageW(m_edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
        return r;
    }
    // By default it asks for UTF-16, code page 1200, with a size of 64 bytes, exactly the 32 units
    // of buf. A caller may pass fewer bytes to test the cut but not more, as the control is told
    // that this much room is there.
    std::u16string GetTextEx(DWORD flags, UINT codepage = 1200, DWORD bytes = 64) {
        char16_t buf[32]{};
        GETTEXTEX gt{bytes, flags, codepage, nullptr, nullptr};
        LRESULT n =
            SendMessageW(m_edit, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gt), reinterpret_cast<LPARAM>(buf));
        // The answer counts UTF-16 units without the terminator, so it gives the length of the
        // string directly and a refused code page, answering 0, gives an empty one.
        return std::u16string(buf, static_cast<size_t>(n));
    }
};

// The load and the look-up by the same name must give one handle, and the free must succeed. Names
// that differ only in case are one module, which the comparison after the loop checks.
TEST(GuiLibraries, TheRichEditLibrariesLoadWithoutAFile) {
    for (const char16_t* name : {u"Riched20.dll", u"RichEdit32.dll", u"RICHED20.DLL"}) {
        HMODULE m = LoadLibraryW(name);
        EXPECT_NE(nullptr, m) << Narrow(name);
        EXPECT_EQ(m, GetModuleHandleW(name));
        EXPECT_TRUE(FreeLibrary(m));
    }
    EXPECT_EQ(LoadLibraryW(u"riched20.dll"), LoadLibraryW(u"Riched20.dll")) << "one module a name";
    // Cleared first, so that the error read after the next call is known to come from it.
    NerSetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryW(u"msftedit.dll"));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, NerGetLastError());
    EXPECT_EQ(nullptr, LoadLibraryW(nullptr));
}

// The text has two lines of three characters. WM_GETTEXTLENGTH counts the line end as CR LF, so
// the length is 3 + 2 + 3 = 8. Each round destroys its control before the next class takes over
// m_edit.
TEST_F(RichEditTest, BothClassesAreTheMultiLineEdit) {
    for (const char16_t* cls : {u"RichEdit20W", u"RICHEDIT"}) {
        MakeRich(cls, u"one\r\ntwo");
        EXPECT_EQ(2, SendMessageW(m_edit, EM_GETLINECOUNT, 0, 0)) << Narrow(cls);
        EXPECT_EQ("one\r\ntwo", Narrow(Text())) << "WM_GETTEXT hands out CR LF";
        EXPECT_EQ(8, SendMessageW(m_edit, WM_GETTEXTLENGTH, 0, 0)) << Narrow(cls);
        DestroyWindow(m_edit);
    }
}

// The rows run on one control with six characters. The answer is the upper end of the selection
// after ordering and cutting: {4, 2} answers 4 and reads back as {2, 4}. The last row needs the
// one before it, since {-1, 0} collapses the selection {2, 6} to a caret at 6.
TEST_F(RichEditTest, ExSelTable) {
    MakeRich(u"RichEdit20W", u"abcdef");
    struct Case {
        CHARRANGE set;
        LONG answer;
        CHARRANGE got;
    };
    const std::vector<Case> cases{
        {{1, 3}, 3, {1, 3}},  {{4, 2}, 4, {2, 4}}, // the lower end first in the answer
        {{0, -1}, 6, {0, 6}},                      // everything
        {{2, 99}, 6, {2, 6}},                      // cut to the text
        {{-1, 0}, 6, {6, 6}},                      // no selection, the caret stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.set.cpMin) + "," + std::to_string(c.set.cpMax));
        CHARRANGE r = c.set;
        EXPECT_EQ(c.answer, SendMessageW(m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r)));
        CHARRANGE got = ExSel();
        EXPECT_EQ(c.got.cpMin, got.cpMin);
        EXPECT_EQ(c.got.cpMax, got.cpMax);
    }
}

// A paragraph end counts as one CR unless GT_USECRLF asks for two characters. Positions follow the
// one-CR count: in "ab\rcd" the CR is at 2, so the selection {1, 4} is "b\rc".
TEST_F(RichEditTest, TextExAndLengthExInUtf16) {
    MakeRich();
    SetFocus(m_edit);
    Type(u"ab");
    Press(VK_RETURN);
    Type(u"cd");
    EXPECT_EQ("ab\rcd", Narrow(GetTextEx(GT_DEFAULT))) << "one CR a paragraph";
    EXPECT_EQ("ab\r\ncd", Narrow(GetTextEx(GT_USECRLF)));
    CHARRANGE r{1, 4};
    SendMessageW(m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ("b\rc", Narrow(GetTextEx(GT_SELECTION)));
    EXPECT_EQ("", Narrow(GetTextEx(GT_DEFAULT, 1252))) << "only code page 1200";
    // Four bytes hold two UTF-16 units, and one of them is the terminator, which leaves room for
    // "a".
    EXPECT_EQ("a", Narrow(GetTextEx(GT_DEFAULT, 1200, 4))) << "cut to the bytes given, with the terminator";
    struct Case {
        DWORD flags;
        UINT codepage;
        LRESULT length;
    };
    // The same text measured in different units: 5 characters, 6 with CR LF, and twice that in
    // bytes, 10 and 12. Asking for characters and bytes at once contradicts itself and is refused,
    // as is a code page other than 1200.
    const std::vector<Case> cases{
        {GTL_DEFAULT, 1200, 5},
        {GTL_NUMCHARS, 1200, 5},
        {GTL_USECRLF, 1200, 6},
        {GTL_NUMBYTES, 1200, 10},
        {GTL_USECRLF | GTL_NUMBYTES | GTL_PRECISE, 1200, 12},
        {GTL_DEFAULT, 1252, E_INVALIDARG},
        {GTL_NUMCHARS | GTL_NUMBYTES, 1200, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        GETTEXTLENGTHEX gtl{c.flags, c.codepage};
        EXPECT_EQ(c.length, SendMessageW(m_edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl), 0))
            << "flags " << c.flags << " code page " << c.codepage;
    }
}

// Focus is reported with an empty mask, but EN_CHANGE and EN_UPDATE each wait for their bit.
// EM_SETEVENTMASK answers with the old mask, hence 0 and then ENM_CHANGE. TakeNotes empties the
// list between steps, so each one sees its own notes.
TEST_F(RichEditTest, TheEventMaskGatesChangeAndUpdate) {
    MakeRich();
    SetFocus(m_edit);
    Type(u"a");
    EXPECT_EQ(Join({"EN_SETFOCUS 7"}), Join(TakeNotes())) << "no change notes without the mask";
    EXPECT_EQ(0, SendMessageW(m_edit, EM_SETEVENTMASK, 0, ENM_CHANGE));
    Type(u"b");
    EXPECT_EQ(Join({"EN_CHANGE 7"}), Join(TakeNotes()));
    EXPECT_EQ(ENM_CHANGE, SendMessageW(m_edit, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_UPDATE));
    EXPECT_EQ(ENM_CHANGE | ENM_UPDATE, SendMessageW(m_edit, EM_GETEVENTMASK, 0, 0));
    // With both bits set a single change gives both notes, EN_UPDATE before EN_CHANGE.
    SendMessageW(m_edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"c"));
    EXPECT_EQ(Join({"EN_UPDATE 7", "EN_CHANGE 7"}), Join(TakeNotes()));
}

TEST_F(RichEditTest, EditStyleKeepsTheMaskedBits) {
    MakeRich();
    // wParam holds the new bits and lParam says which bits may change. SES_NOIME is in the first
    // but not in the second, so it is not taken over. The next call has no bits to set and names
    // one in the mask, which clears that one and keeps SES_USECRLF. The answer is the style after
    // the change.
    EXPECT_EQ(SES_EMULATESYSEDIT | SES_USECRLF,
              SendMessageW(m_edit, EM_SETEDITSTYLE, SES_EMULATESYSEDIT | SES_USECRLF | SES_NOIME,
                           SES_EMULATESYSEDIT | SES_USECRLF));
    EXPECT_EQ(SES_USECRLF, SendMessageW(m_edit, EM_SETEDITSTYLE, 0, SES_EMULATESYSEDIT));
    EXPECT_EQ(SES_USECRLF, SendMessageW(m_edit, EM_GETEDITSTYLE, 0, 0));
}

// Two runs get one attribute each, and the space between them gets none. Reading all three back
// shows that a format stays inside its range and that setting one attribute does not touch the
// other.
TEST_F(RichEditTest, CharFormatKeepsColourAndWeightPerRange) {
    MakeRich(u"RichEdit20W", u"aaaa bbbb");
    // Positions before any format, to see the bold run widen what follows it.
    POINTL plainEnd{};
    SendMessageW(m_edit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&plainEnd), 9);
    CHARFORMAT2W red{};
    // cbSize tells the control which of the two structures it got. The red run uses the longer
    // CHARFORMAT2W and the bold one CHARFORMATW, so both sizes are covered. Only members named in
    // dwMask are taken.
    red.cbSize = sizeof red;
    red.dwMask = CFM_COLOR;
    red.crTextColor = RGB(255, 0, 0);
    CHARRANGE first{0, 4};
    SendMessageW(m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&first));
    EXPECT_TRUE(SendMessageW(m_edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&red)));
    CHARFORMATW bold{};
    bold.cbSize = sizeof bold;
    bold.dwMask = CFM_BOLD;
    bold.dwEffects = CFE_BOLD;
    CHARRANGE second{5, 9};
    SendMessageW(m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&second));
    EXPECT_TRUE(SendMessageW(m_edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&bold)));
    CHARFORMATW wrong{};
    // Fits neither structure, so the message must fail instead of reading members by a wrong
    // layout.
    wrong.cbSize = 12;
    EXPECT_FALSE(SendMessageW(m_edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&wrong)));

    struct Case {
        CHARRANGE sel;
        bool redText;
        bool boldText;
    };
    for (const Case& c :
         std::vector<Case>{{{0, 4}, true, false}, {{5, 9}, false, true}, {{4, 5}, false, false}}) {
        CHARRANGE r = c.sel;
        SendMessageW(m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
        // The longer structure is needed here because wWeight exists only in it.
        CHARFORMAT2W got{};
        got.cbSize = sizeof got;
        SendMessageW(m_edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&got));
        // crTextColor counts only when CFE_AUTOCOLOR is clear, so both are tested: a leftover red
        // value under the automatic colour is not red text.
        EXPECT_EQ(c.redText, !(got.dwEffects & CFE_AUTOCOLOR) && got.crTextColor == RGB(255, 0, 0))
            << c.sel.cpMin;
        EXPECT_EQ(c.boldText, (got.dwEffects & CFE_BOLD) != 0) << c.sel.cpMin;
        EXPECT_EQ(c.boldText ? FW_BOLD : FW_NORMAL, got.wWeight) << c.sel.cpMin;
    }
    POINTL boldEnd{};
    SendMessageW(m_edit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&boldEnd), 9);
    EXPECT_GT(boldEnd.x, plainEnd.x) << "the bold run is measured in its weight";

    // Drawn: red only over the first word.
    CHARRANGE none{9, 9};
    // An empty selection at the end keeps the selection's highlight out of the picture, where it
    // would change the colours being looked for.
    SendMessageW(m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&none));
    POINTL mid{};
    // The x of character 5, the first of the bold word, divides the picture: red is expected to
    // the left of it and nowhere to the right.
    SendMessageW(m_edit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&mid), 5);
    CanvasDc canvas(300, 40);
    SendMessageW(m_edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);
    // Counts pixels that are clearly more red than anything else. The limits leave room for glyph
    // edges blended with the background, where pure RGB(255, 0, 0) would not be found.
    auto reddish = [&](int x0, int x1) {
        int n = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = x0; x < x1; ++x) {
                COLORREF c = canvas.Color(x, y);
                n += GetRValue(c) > 160 && GetGValue(c) < 120 && GetBValue(c) < 120;
            }
        return n;
    };
    EXPECT_GT(reddish(0, mid.x), 0);
    EXPECT_EQ(0, reddish(mid.x, 300));
}

// With nothing selected, SCF_SELECTION sets the format for what is typed next at the caret. "ab"
// was typed before it and must stay in the automatic colour, while "cd" comes out blue.
TEST_F(RichEditTest, TypedTextTakesTheInsertionFormat) {
    MakeRich();
    SetFocus(m_edit);
    Type(u"ab");
    CHARFORMATW blue{};
    blue.cbSize = sizeof blue;
    blue.dwMask = CFM_COLOR;
    blue.crTextColor = RGB(0, 0, 255);
    SendMessageW(m_edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&blue));
    Type(u"cd");
    // Each round selects two characters, 0..2 for "ab" and 2..4 for "cd", and expects blue only in
    // the second.
    for (LONG at : {0, 2}) {
        CHARRANGE r{at, at + 2};
        SendMessageW(m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
        CHARFORMATW got{};
        got.cbSize = sizeof got;
        SendMessageW(m_edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&got));
        EXPECT_EQ(at == 2, !(got.dwEffects & CFE_AUTOCOLOR) && got.crTextColor == RGB(0, 0, 255)) << at;
    }
}

// The CR LF counts as one position, so "abc" has 0 to 2, the line end 3 and "def" 4 to 6. Position
// 5 is the "e", on the second line, which makes the round trip depend on y as well as x.
TEST_F(RichEditTest, CharFromPosAndPosFromCharTakePoints) {
    MakeRich(u"RichEdit20W", u"abc\r\ndef");
    POINTL p{};
    EXPECT_EQ(0, SendMessageW(m_edit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), 5));
    // One pixel inside the character, so the hit does not depend on which neighbour owns the
    // shared edge.
    POINTL q{p.x + 1, p.y + 1};
    EXPECT_EQ(5, SendMessageW(m_edit, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&q)));
    EXPECT_EQ(-1, SendMessageW(m_edit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), 99));
}

} // namespace
} // namespace NER::gui::test
