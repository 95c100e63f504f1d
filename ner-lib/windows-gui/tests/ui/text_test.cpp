// Text measuring and the character-wrap breaker: line counts and heights for a table of texts
// and widths, the wide character that takes a line of its own, the height limit, tab stops,
// the height for a width and the DrawText formats of text elements.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {
namespace {

// Fixture that keeps one font selected in a 400 x 200 memory canvas. Expected heights are
// multiples of m_line and widths come from Width(), both measured with that same font, so the
// tables hold whatever pixel size the installed font has.
class UIText : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        CNerUIFontSpec spec;
        spec.height = -12;
        m_font = NerUIFontCache().GetFont(spec);
        m_canvas = std::make_unique<CanvasDc>(400, 200);
        // The font selected before is kept because TearDown puts it back before the canvas goes; a
        // DC should not be destroyed with a foreign font still selected in it.
        m_old = SelectObject(m_canvas->Dc(), reinterpret_cast<HGDIOBJ>(m_font));
        SIZE s{};
        GetTextExtentPoint32W(m_canvas->Dc(), u" ", 1, &s);
        // GDI reports the font's height as the extent's cy whatever the characters are, so a
        // single space is enough to learn the height of a line.
        m_line = s.cy;
    }
    void TearDown() override {
        SelectObject(m_canvas->Dc(), m_old);
        m_canvas.reset();
        GuiTest::TearDown();
    }
    // Measures the plain run in the fixture's DC. GetTextExtentPoint32W doesn't expand tabs or
    // break lines, so this is the raw sum that the breaker's cuts are compared with.
    int Width(const char16_t* s) {
        SIZE size{};
        GetTextExtentPoint32W(m_canvas->Dc(), s, static_cast<int>(std::char_traits<char16_t>::length(s)),
                              &size);
        return size.cx;
    }
    HFONT m_font = nullptr;
    std::unique_ptr<CanvasDc> m_canvas;
    HGDIOBJ m_old = nullptr;
    int m_line = 0;
};

TEST_F(UIText, CharacterWrappingTable) {
    struct Case {
        const char* name;
        const char16_t* text;
        int width; // 0: the width of "abcd"
        int lines;
    };
    // CR is what ends a line here: two CRs in a row give "ab", an empty line and "cd", so 3, while
    // lone line feeds leave the text on 1. "abcdabcdab" at the width of "abcd" is cut into 4 + 4 +
    // 2 characters, so 3 lines. For "WWW" at 3 pixels no character fits, yet each line still takes
    // one, which is what keeps the breaker moving forward.
    const Case cases[] = {
        {"empty", u"", 100, 0},
        {"one line", u"ab", 100, 1},
        {"CR LF ends a line", u"ab\r\ncd", 100, 2},
        {"lone line feeds join", u"ab\n\ncd", 100, 1},
        {"two CRs leave an empty line", u"ab\r\rcd", 100, 3},
        {"a CR LF at the end adds nothing", u"ab\r\n", 100, 1},
        {"cut at the last character that fits", u"abcdefgh", 0, 2},
        {"cut twice", u"abcdabcdab", 0, 3},
        {"a wide character per line", u"WWW", 3, 3},
        {"even at one pixel", u"WW", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = c.width != 0 ? c.width : Width(u"abcd");
        // Left 10 and top 20 show that the results are offsets from the rectangle's own origin.
        // The bottom of 0 sets no height limit: the three-line cases are still measured in full.
        RECT rc{10, 20, 10 + width, 0};
        // DT_CALCRECT measures without drawing. The height is the return value, and the
        // rectangle's right and bottom are rewritten, which the checks below read.
        int h = DrawTextWrapped(m_canvas->Dc(), CStringW(c.text), rc, true, DT_CALCRECT | DT_NOPREFIX);
        EXPECT_EQ(c.lines * m_line, h);
        EXPECT_EQ(20 + c.lines * m_line, rc.bottom);
        // With no line at all the rectangle collapses to its left edge, 10. Once a line has ended,
        // the right edge is the full given width, even when the text is as short as "ab".
        EXPECT_EQ(c.lines == 0 ? 10 : 10 + width, rc.right) << "the right edge once a line ended";
    }
}

TEST_F(UIText, TheHeightLimitLaysOutTheLineThatCrossesItAndNoMore) {
    // The limit is one pixel more than three lines. The fourth line starts at 3 * m_line, still
    // inside, so it is laid out whole; the fifth would start at 4 * m_line, outside, so two of the
    // six lines are left out.
    RECT rc{0, 0, 100, 3 * m_line + 1};
    int h = DrawTextWrapped(m_canvas->Dc(), CStringW(u"a\rb\rc\rd\re\rf"), rc, true, DT_CALCRECT);
    EXPECT_EQ(4 * m_line, h) << "lines at 0, 1, 2 and 3 line heights";
}

TEST_F(UIText, TabsMoveToTheNextStopAndEndTheLinePastTheEdge) {
    // The distance between tab stops is taken from DrawTextW itself, measuring a lone tab. If that
    // reports no width, eight spaces stand in for it.
    RECT t{0, 0, 0, 0};
    DrawTextW(m_canvas->Dc(), u"\t", 1, &t, DT_CALCRECT | DT_NOCLIP | DT_SINGLELINE);
    int tab = t.right - t.left;
    if (tab <= 0)
        tab = 8 * Width(u" ");
    // Two tabs end at 2 * tab, and the "x" then fits with a pixel to spare, so the text stays on
    // one line.
    RECT rc{0, 0, 2 * tab + Width(u"x") + 1, 0};
    EXPECT_EQ(m_line, DrawTextWrapped(m_canvas->Dc(), CStringW(u"\t\tx"), rc, true, DT_CALCRECT));
    // The width is the same as above; the difference is the third tab, whose stop at 3 * tab is
    // past the edge and so ends the line. A new rectangle is needed because the measuring call
    // writes its result into the one it is given.
    RECT narrow{0, 0, 2 * tab + Width(u"x") + 1, 0};
    EXPECT_EQ(2 * m_line, DrawTextWrapped(m_canvas->Dc(), CStringW(u"\t\t\tx"), narrow, true, DT_CALCRECT))
        << "the third stop lies past the edge";
}

TEST_F(UIText, DrawingPutsTheCutLinesBelowEachOther) {
    CNerPaintRecorder rec;
    // Gives the DC a fixed name in the recorded list, so the strings searched for below don't
    // depend on a handle value.
    rec.Name(m_canvas->Dc(), "canvas");
    RECT rc{0, 0, Width(u"abcd"), 0};
    rec.Start();
    // Without DT_CALCRECT the lines are drawn. "abcdefgh" is cut into "abcd" and "efgh", then the
    // CR LF starts "ij", so the tops are 0, m_line and 2 * m_line.
    DrawTextWrapped(m_canvas->Dc(), CStringW(u"abcdefgh\r\nij"), rc, true, DT_CENTER);
    rec.Stop();
    std::string list = rec.Text();
    EXPECT_NE(std::string::npos, list.find("DrawTextW(canvas, \"abcd\", {0,0,")) << list;
    EXPECT_NE(std::string::npos, list.find("DrawTextW(canvas, \"efgh\", {0," + std::to_string(m_line) + ","))
        << list;
    // The line after the hard break is centred (DT_CENTER 0x1 with 0x820); the continuation is not.
    EXPECT_NE(std::string::npos,
              list.find("\"ij\", {0," + std::to_string(2 * m_line) + "," + std::to_string(Width(u"abcd")) +
                        "," + std::to_string(3 * m_line) + "}, 0x821)"))
        << list;
    // 0x820 is DT_SINGLELINE with DT_NOPREFIX: the rest of a cut line is drawn from the left edge
    // although the caller asked for DT_CENTER.
    EXPECT_NE(std::string::npos,
              list.find("\"efgh\", {0," + std::to_string(m_line) + "," + std::to_string(Width(u"abcd")) +
                        "," + std::to_string(2 * m_line) + "}, 0x820)"))
        << list;
}

TEST_F(UIText, HeightForAWidth) {
    const int w = Width(u"abcd");
    // The last argument picks the breaker: true cuts between characters, false between words.
    EXPECT_EQ(2 * m_line, GetTextHeightForWidth(m_font, CStringW(u"abcdefgh"), SIZE{w, 0}, true));
    EXPECT_EQ(m_line, GetTextHeightForWidth(m_font, CStringW(u"abcd"), SIZE{w, 0}, true));
    // Word wrapping breaks at the space.
    EXPECT_EQ(2 * m_line, GetTextHeightForWidth(m_font, CStringW(u"ab ab"), SIZE{Width(u"ab a"), 0}, false));
    // A width of 0 counts as 1: one character per line.
    EXPECT_EQ(3 * m_line, GetTextHeightForWidth(m_font, CStringW(u"abc"), SIZE{0, 0}, true));
    // The extent is the natural size on one line, with no width imposed.
    SIZE ext = CalcTextExtent(m_font, CStringW(u"abcd"), false);
    EXPECT_EQ(w, ext.cx);
    EXPECT_EQ(m_line, ext.cy);
}

TEST_F(UIText, TheFormatOfATextElement) {
    struct Case {
        const char* name;
        std::vector<int> props;
        bool centerH;
        bool centerV;
        UINT format;
    };
    // The base value is DT_EDITCONTROL, DT_NOPREFIX and DT_EXPANDTABS, with DT_SINGLELINE added
    // when neither multiline nor an ellipsis is set. Rows with two ellipsis properties fix the
    // precedence: end before word, word before path, and multiline suppresses the end ellipsis.
    // DrawPrefix takes 0x800, DT_NOPREFIX, out.
    const Case cases[] = {
        {"single line", {}, false, false, 0x2020 | 0x800 | 0x40},
        {"centred both ways", {}, true, true, 0x2024 | 0x1 | 0x800 | 0x40},
        {"multiline", {NerUIProp::Multiline}, false, false, 0x2000 | 0x800 | 0x40},
        {"word wrap", {NerUIProp::Multiline, NerUIProp::WordWrap}, false, false, 0x2010 | 0x800 | 0x40},
        {"multiline beats ellipsis", {NerUIProp::Multiline, NerUIProp::EndEllipsis}, false, false, 0x2840},
        {"end ellipsis", {NerUIProp::EndEllipsis, NerUIProp::WordEllipsis}, false, false, 0xA000 | 0x840},
        {"word ellipsis", {NerUIProp::WordEllipsis, NerUIProp::PathEllipsis}, false, false, 0x42000 | 0x840},
        {"path ellipsis", {NerUIProp::PathEllipsis}, false, false, 0x6000 | 0x840},
        {"prefixes drawn", {NerUIProp::DrawPrefix}, false, false, 0x2020 | 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerRefPtr<CNerUIText> t(new CNerUIText(CStringW(u"x")));
        for (int id : c.props)
            t->SetProperty(id, true);
        t->SetCenterHorizontally(c.centerH);
        t->SetCenterVertically(c.centerV);
        EXPECT_EQ(c.format, t->GetDrawFormat());
    }
}

TEST_F(UIText, AWrappingTextElementMeasuresItsHeightForTheWidthItGets) {
    CNerRefPtr<CNerUIText> t(new CNerUIText(CStringW(u"abcdefgh")));
    // The same height as the fixture's font, without which m_line and Width() would not describe
    // this element's lines.
    t->SetProperty(NerUIProp::FontSize, -12);
    t->SetProperty(NerUIProp::CharWrap, true);
    // The size is both input and output: the width goes in, and the height for that width comes
    // back in cy.
    CNerUISize s(Width(u"abcd"), 0);
    ASSERT_TRUE(t->GetCachedSize(s));
    EXPECT_EQ(2 * m_line, s.cy);
    EXPECT_TRUE(t->ContentDependsOnWidth());
}

} // namespace
} // namespace NER::gui::test

namespace NER::gui::test {
namespace {

TEST(UITextAllowances, ButtonPaddingByButtonTypeAndScale) {
    struct Case {
        const char* name;
        DWORD style;
        bool empty;
        int scale; // 0: none set
        SIZE added;
    };
    // In these rows the text flag matters for check boxes: 22 wide with text, 14 without.
    // BS_PUSHLIKE makes a radio button count as a push button. Scale is in 256ths, so 384 is 1.5
    // and 22 x 6 becomes 33 x 9. WS_BORDER adds the system border once for each of the two sides.
    const Case cases[] = {
        {"push button", BS_PUSHBUTTON, false, 0, {8, 6}},
        {"default push button", BS_DEFPUSHBUTTON, true, 0, {8, 6}},
        {"check box with text", BS_AUTOCHECKBOX, false, 0, {22, 6}},
        {"check box without text", BS_CHECKBOX, true, 0, {14, 6}},
        {"push-like radio button", BS_AUTORADIOBUTTON | BS_PUSHLIKE, false, 0, {8, 6}},
        {"group box", BS_GROUPBOX, false, 0, {0, 0}},
        {"check box at 150 %", BS_AUTOCHECKBOX, false, 384, {33, 9}},
        {"bordered push button",
         BS_PUSHBUTTON | WS_BORDER,
         false,
         0,
         {8 + 2 * GetSystemMetrics(SM_CXBORDER), 6 + 2 * GetSystemMetrics(SM_CYBORDER)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerRefPtr<CNerUIText> e(new CNerUIText(CStringW(u"x")));
        // At 0 the property is left undefined instead of being set to 0, so the unscaled default
        // is what gets tested.
        if (c.scale != 0)
            e->SetProperty(NerUIProp::Scale, c.scale);
        // A start other than zero shows that the padding is added to the size and doesn't replace
        // it.
        SIZE s{10, 10};
        AddButtonPadding(c.style, c.empty, e, s);
        EXPECT_EQ(10 + c.added.cx, s.cx);
        EXPECT_EQ(10 + c.added.cy, s.cy);
    }
}

TEST(UITextAllowances, FrameAndFixedAllowances) {
    NONCLIENTMETRICSW m{};
    // SystemParametersInfoW needs the structure's size filled in beforehand, or the call fails and
    // the metrics stay zero.
    m.cbSize = sizeof m;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
    SIZE s{0, 0};
    // The vertical bar costs width and the horizontal bar costs height.
    AddFrameAllowance(WS_VSCROLL | WS_HSCROLL, s);
    EXPECT_EQ(m.iScrollWidth, s.cx);
    EXPECT_EQ(m.iScrollHeight, s.cy);
    // Keeps the two comparisons above from passing with zero on both sides.
    EXPECT_GT(s.cx, 0);
    SIZE f{0, 0};
    AddFixedAllowance(0, f);
    EXPECT_EQ(4, f.cx);
    EXPECT_EQ(4, f.cy);
    SIZE st{0, 0};
    // A null first argument is accepted here, and only the height grows.
    AddStaticAllowance(nullptr, st);
    EXPECT_EQ(0, st.cx);
    EXPECT_EQ(4, st.cy);
}

} // namespace
} // namespace NER::gui::test

namespace NER::gui::test {
namespace {

using UITextLaidOut = PaintTest;

// A padded text that wraps, laid out in a column narrower than its text: its lines are broken
// at the width inside its padding and all of them lie inside it, where they are drawn; measured
// without the padding, the last line fell below the element's foot and was cut.
TEST_F(UITextLaidOut, APaddedWrappingTextHoldsAllItsLinesInsideItsPadding) {
    const CStringW text(u"A padded note that wraps over some lines of the narrow column it is laid out in, "
                        u"down to its last word");
    struct Case {
        const char* name;
        int wrap; // the property that makes it wrap
        bool charWrap;
    };
    const Case cases[] = {
        {"words", NerUIProp::WordWrap, false},
        {"characters", NerUIProp::CharWrap, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = new CNerUITablePane;
        auto* t = new CNerUIText(text);
        t->SetProperty(NerUIProp::FontSize, -12);
        t->SetProperty(NerUIProp::Multiline, true);
        t->SetProperty(c.wrap, true);
        // The order is left, top, right, bottom, as the sums below use it. The four values differ,
        // so a swapped side would show up in the checks.
        t->SetPadding(7, 5, 9, 11);
        page->GetTableBuilder().AddRow(t).FillWidth().Done();
        // A second row whose top edge shows whether the table reserved the full height of the
        // wrapped text.
        auto* after = new CNerUIText(CStringW(u"below"));
        page->GetTableBuilder().AddRow(after).FillWidth().Done();
        Host(page, 160, 400);
        const CNerUIRect r = t->GetRect();
        ASSERT_EQ(160, r.Width());
        // The width left for the text: 160 - 7 - 9 = 144.
        const int inner = r.Width() - 7 - 9;
        // Measured with the element's own font and the same kind of breaking, so the expected
        // height follows what the element itself has to lay out.
        const int need = GetTextHeightForWidth(t->GetFont(), text, SIZE{inner, 0}, c.charWrap);
        // Makes sure the text really wraps several times; with one or two lines a height measured
        // at the wrong width could come out the same.
        ASSERT_GT(need, 3 * GetTextHeightForWidth(t->GetFont(), CStringW(u"A"), SIZE{inner, 0}, c.charWrap))
            << "more than three lines";
        EXPECT_EQ(5 + need + 11, r.Height()) << "its lines and its padding";
        EXPECT_LE(r.bottom, after->GetRect().top) << "the text below starts under it";

        CanvasDc canvas(160, 400);
        const std::string list = PaintInto(canvas);
        // The opening quote ties the match to the start of a drawn string. The character breaker
        // may cut its first line soon after "A padded note", so the shorter prefix is used for it.
        const std::string drawn = c.charWrap ? "\"A padded note" : "\"A padded note that wraps";
        const size_t at = Find(list, drawn);
        ASSERT_NE(std::string::npos, at) << list;
        // Word wrapping draws the lines in one call clipped to its rectangle, the character
        // breaker one call a line: the first starts inside the padding at its top left.
        const std::string origin = "{" + std::to_string(r.left + 7) + "," + std::to_string(r.top + 5) + ",";
        EXPECT_NE(std::string::npos, Find(list, origin, at)) << list;
        if (!c.charWrap) {
            // The call for word wrapping must be given the whole area inside the padding, so right
            // and bottom are checked as well as the origin.
            const std::string whole =
                origin + std::to_string(r.right - 9) + "," + std::to_string(r.bottom - 11) + "}";
            EXPECT_NE(std::string::npos, Find(list, whole, at)) << list;
        }
        // Both rounds run inside one test, so the window is destroyed, released and cleared by
        // hand before the next Host call.
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
    }
}

} // namespace
} // namespace NER::gui::test
