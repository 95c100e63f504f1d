// DrawTextW: a table of text, rectangle and flags against the lines drawn (where each went and
// what it says, ellipses included), the result rectangle of DT_CALCRECT and the answer; then
// prefixes, tabs, clipping and the modified string.
#include <gtest/gtest.h>

#include <regex>

#include "platform-gui/backend/layer.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gdi_test_util.h"

namespace NER::gui::test {
namespace {

// Runs DrawTextW and DrawTextExW on a 200 by 120 canvas with the 11 pixel dialog font. Where
// position and wording matter, Draw records the call and parses the recorder's lines into these
// records, whose underline is a character index or -1 for none. Expected positions are worked out
// from Width and m_tm, which read the same DC and so depend on the font SetUp selected. Measuring
// is checked through the rectangle handed back, and clipping by counting pixels on the canvas.
struct DrawnLine {
    int x = 0;
    int y = 0;
    std::string text;
    int underline = -1;
};

// Turns each UTF-16 unit into exactly one char, with '?' for those outside ASCII, so an index into
// the result is also an index into the source.
std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

class DrawTextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        LOGFONTW lf{};
        lf.lfHeight = -11;
        std::u16string face = u"MS Shell Dlg";
        // The zeroed LOGFONTW supplies the terminator that the copy leaves out.
        std::copy(face.begin(), face.end(), lf.lfFaceName);
        m_font = CreateFontIndirectW(&lf);
        SelectObject(m_canvas.Dc(), reinterpret_cast<HGDIOBJ>(m_font));
        SetBkMode(m_canvas.Dc(), TRANSPARENT);
        // Read only after the font is selected, as the metrics are those of the DC's current font.
        GetTextMetricsW(m_canvas.Dc(), &m_tm);
    }
    void TearDown() override {
        // The font must leave the DC before it can be deleted.
        SelectObject(m_canvas.Dc(), GetStockObject(SYSTEM_FONT));
        DeleteObject(m_font);
    }

    // Measures the string as it stands: an ampersand counts as a character here, so callers pass
    // the text as it is shown, "Open" and not "&Open".
    int Width(const std::u16string& s) {
        SIZE sz{};
        GetTextExtentPoint32W(m_canvas.Dc(), s.c_str(), static_cast<int>(s.size()), &sz);
        return sz.cx;
    }

    // Draws and returns the lines the recorder saw.
    std::vector<DrawnLine> Draw(const std::u16string& text, RECT r, UINT flags, int* answer = nullptr) {
        // The rectangle came in by value, so whatever DrawTextW writes to it stays in here and a
        // caller can use the same one again.
        CNerPaintRecorder rec;
        rec.Start();
        int a = DrawTextW(m_canvas.Dc(), text.c_str(), static_cast<int>(text.size()), &r, flags);
        rec.Stop();
        if (answer != nullptr)
            *answer = a;
        std::vector<DrawnLine> out;
        // Groups 1 and 2 are the position, 3 the text and 5 the underline's index; 4 only wraps
        // the optional part. The DC's name matches as any word, so it need not be named first. An
        // indented DrawTextLine(dc, 10, 20, "Hello", underline=0) gives 10, 20, Hello and 0.
        static const std::regex kLine(
            R"re(^\s+DrawTextLine\(\w+, (-?\d+), (-?\d+), "(.*)"(, underline=(\d+))?\)$)re");
        for (const std::string& l : rec.Lines()) {
            // Other recorded calls do not match and are passed over, so the result holds text
            // lines alone, in the order drawn.
            std::smatch m;
            if (!std::regex_match(l, m, kLine))
                continue;
            // The recorder escapes backslashes and quotes.
            std::string text = std::regex_replace(m[3].str(), std::regex(R"(\\(.))"), "$1");
            // std::stoi throws on an empty string, so the underline group is read only when it
            // took part in the match.
            DrawnLine d{std::stoi(m[1]), std::stoi(m[2]), text, m[5].matched ? std::stoi(m[5]) : -1};
            out.push_back(d);
        }
        return out;
    }

    CanvasDc m_canvas{200, 120};
    HFONT m_font = nullptr;
    TEXTMETRICW m_tm{};
};

TEST_F(DrawTextFixture, SingleLinesAreAlignedInTheirRectangle) {
    struct Case {
        UINT flags;
        char h; // l, c, r
        char v; // t, c, b
    };
    const Case cases[] = {
        {DT_SINGLELINE | DT_LEFT | DT_TOP, 'l', 't'},
        {DT_SINGLELINE | DT_CENTER | DT_VCENTER, 'c', 'c'},
        {DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, 'r', 'b'},
        {DT_SINGLELINE | DT_RIGHT | DT_VCENTER, 'r', 'c'},
        {DT_CENTER | DT_VCENTER, 'c', 't'}, // DT_VCENTER needs DT_SINGLELINE
    };
    const std::u16string text = u"Hello";
    RECT r{10, 20, 110, 50};
    int w = Width(text), h = m_tm.tmHeight;
    for (const Case& k : cases) {
        int answer = 0;
        auto lines = Draw(text, r, k.flags, &answer);
        ASSERT_EQ(1u, lines.size()) << std::hex << k.flags;
        // The rectangle is 100 wide and 30 high. With "Hello" at 24 by 13, centring gives x = 10 +
        // 76 / 2 = 48 and y = 20 + 17 / 2 = 28, rounded down; right and bottom give x = 86 and y =
        // 37.
        int x = k.h == 'l' ? 10 : k.h == 'c' ? 10 + (100 - w) / 2 : 110 - w;
        int y = k.v == 't' ? 20 : k.v == 'c' ? 20 + (30 - h) / 2 : 50 - h;
        EXPECT_EQ(x, lines[0].x) << std::hex << k.flags;
        EXPECT_EQ(y, lines[0].y) << std::hex << k.flags;
        EXPECT_EQ("Hello", lines[0].text);
        // The answer: the text's height, or from the top to its bottom when placed vertically.
        bool placed = (k.flags & DT_SINGLELINE) && (k.flags & (DT_VCENTER | DT_BOTTOM));
        // Centred, the answer is 28 - 20 + 13 = 21; at the bottom it is 37 - 20 + 13 = 30, the
        // rectangle's full height. The row without DT_SINGLELINE answers the plain 13.
        EXPECT_EQ(placed ? y - 20 + h : h, answer) << std::hex << k.flags;
    }
}

TEST_F(DrawTextFixture, EllipsesShortenTheLineWhereTheirFlagSays) {
    struct Case {
        std::u16string text;
        int width;
        UINT flags;
        std::string starts; // the kept beginning
        std::string ends;   // the kept end
        bool wordBoundary;  // the cut falls after a whole word
    };
    // The path row must keep the whole file name after the last backslash and lose the middle. The
    // last row fits its width, so it has no ellipsis and the same word is both its beginning and
    // its end.
    const Case cases[] = {
        {u"The quick brown fox jumps", 70, DT_END_ELLIPSIS, "The qu", "...", false},
        {u"The quick brown fox jumps", 70, DT_WORD_ELLIPSIS, "The", "...", true},
        {u"C:\\Program Files\\Korvelan\\bin\\korvelan.exe", 150, DT_PATH_ELLIPSIS, "C:\\",
         "...\\korvelan.exe", false},
        {u"short", 150, DT_END_ELLIPSIS, "short", "short", false},
    };
    for (const Case& k : cases) {
        RECT r{0, 0, k.width, 20};
        auto lines = Draw(k.text, r, k.flags | DT_SINGLELINE | DT_NOPREFIX);
        ASSERT_EQ(1u, lines.size());
        const std::string& t = lines[0].text;
        EXPECT_EQ(0u, t.rfind(k.starts, 0)) << t;
        EXPECT_GE(t.size(), k.ends.size());
        EXPECT_EQ(k.ends, t.substr(t.size() - k.ends.size())) << t;
        std::u16string shown(t.begin(), t.end());
        // The width is measured with the ellipsis included: the dots have to fit in the rectangle
        // too.
        EXPECT_LE(Width(shown), k.width) << t;
        if (k.wordBoundary) {
            // Drops the three dots. If the line were "The...", kept would be "The" and the
            // original's character at index 3 the space after it.
            std::string kept = t.substr(0, t.size() - 3);
            std::string original = Utf8(k.text);
            // Must hold before the next check, which uses the length of kept as an index into the
            // original.
            ASSERT_EQ(0u, original.rfind(kept, 0));
            EXPECT_EQ(' ', original[kept.size()]) << "cut after a whole word: " << t;
        }
    }
}

TEST_F(DrawTextFixture, WordBreakKeepsWordsWholeAndLinesInsideTheWidth) {
    const std::u16string text = u"one two three four five six seven";
    RECT r{0, 0, 70, 100};
    auto lines = Draw(text, r, DT_WORDBREAK);
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::u16string l(lines[i].text.begin(), lines[i].text.end());
        EXPECT_LE(Width(l), 70) << lines[i].text;
        // Lines follow each other at exactly the text height, 0, 13, 26 and so on, with no extra
        // leading between them.
        EXPECT_EQ(static_cast<int>(i) * m_tm.tmHeight, lines[i].y);
        // The space at which a line breaks belongs to neither line. That is why joining the lines
        // with single spaces gives back the whole text below.
        EXPECT_NE(' ', lines[i].text.back());
        joined += (i ? " " : "") + lines[i].text;
    }
    EXPECT_EQ(Utf8(text), joined);
    // A word longer than the width is broken between characters.
    auto longWord = Draw(u"Supercalifragilistic", RECT{0, 0, 40, 100}, DT_WORDBREAK);
    EXPECT_GT(longWord.size(), 1u);
    // With DT_EDITCONTROL and an end ellipsis only whole lines show, the last one cut.
    RECT two{0, 0, 70, m_tm.tmHeight * 2 + m_tm.tmHeight / 2};
    // The rectangle is two and a half lines high, 32 pixels for a height of 13, and the text needs
    // at least three lines. The half line must not be drawn, and the second has to show that text
    // is left out.
    auto cut = Draw(text, two, DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS);
    ASSERT_EQ(2u, cut.size());
    EXPECT_EQ("...", cut[1].text.substr(cut[1].text.size() - 3));
}

TEST_F(DrawTextFixture, CalcRectMeasuresWithoutDrawing) {
    struct Case {
        std::u16string text;
        UINT flags;
        int lines;
        std::u16string widest;
    };
    // A carriage return with its line feed is one break, an empty text still takes one line's
    // height, and a prefix ampersand adds no width.
    const Case cases[] = {
        {u"Hello", DT_SINGLELINE, 1, u"Hello"},
        {u"a\nbbb\ncc", 0, 3, u"bbb"},
        {u"a\r\nbbb", 0, 2, u"bbb"},
        {u"", 0, 1, u""},
        {u"&Open", DT_SINGLELINE, 1, u"Open"},
    };
    for (const Case& k : cases) {
        // Empty and away from the origin, so the results must be counted from the left and top
        // given. The three-line row ends at a bottom of 7 + 39 = 46.
        RECT r{5, 7, 5, 7};
        CNerPaintRecorder rec;
        rec.Start();
        int h = DrawTextW(m_canvas.Dc(), k.text.c_str(), -1, &r, k.flags | DT_CALCRECT);
        rec.Stop();
        EXPECT_EQ(k.lines * m_tm.tmHeight, h);
        EXPECT_EQ(7 + h, r.bottom);
        EXPECT_EQ(5 + Width(k.widest), r.right) << Utf8(k.text);
        for (const std::string& l : rec.Lines())
            EXPECT_EQ(std::string::npos, l.find("DrawTextLine")) << "nothing drawn: " << l;
    }
    // With word breaks the width given is kept as the limit.
    RECT r{0, 0, 60, 0};
    DrawTextW(m_canvas.Dc(), u"one two three four", -1, &r, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_LE(r.right, 60);
    EXPECT_GT(r.bottom, m_tm.tmHeight);
}

TEST_F(DrawTextFixture, PrefixesAndTabs) {
    auto lines = Draw(u"&File", RECT{0, 0, 100, 20}, DT_SINGLELINE);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("File", lines[0].text);
    EXPECT_EQ(0, lines[0].underline);
    lines = Draw(u"Save &As", RECT{0, 0, 100, 20}, DT_SINGLELINE);
    // The index counts in the text with the ampersand removed: in "Save As" the A is character 5.
    EXPECT_EQ(5, lines[0].underline);
    // A doubled ampersand stands for one literal ampersand and marks nothing.
    lines = Draw(u"&&Save", RECT{0, 0, 100, 20}, DT_SINGLELINE);
    EXPECT_EQ("&Save", lines[0].text);
    EXPECT_EQ(-1, lines[0].underline);
    lines = Draw(u"&File", RECT{0, 0, 100, 20}, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ("&File", lines[0].text);
    // DT_HIDEPREFIX still takes the ampersand as a prefix but draws no underline, while
    // DT_NOPREFIX above shows it as text.
    lines = Draw(u"&File", RECT{0, 0, 100, 20}, DT_SINGLELINE | DT_HIDEPREFIX);
    EXPECT_EQ(-1, lines[0].underline);
    // A tab goes to the next stop of eight average characters.
    RECT r{0, 0, 0, 0};
    DrawTextW(m_canvas.Dc(), u"a\tb", -1, &r, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT);
    // The b starts at the stop and not after the a: with an average width of 6 that is pixel 48,
    // and the right edge is 48 plus the b.
    EXPECT_EQ(8 * m_tm.tmAveCharWidth + Width(u"b"), r.right);
    // DrawTextExW's tab length; DT_TABSTOP's count takes bits 8 to 15, where DT_CALCRECT is.
    RECT r4{0, 0, 0, 0};
    std::u16string tabbed = u"a\tb";
    // The fields are the structure's size, the tab length, the left and right margins and the
    // length drawn, so this sets stops of four characters, 24 pixels here.
    DRAWTEXTPARAMS p{sizeof p, 4, 0, 0, 0};
    DrawTextExW(m_canvas.Dc(), tabbed.data(), -1, &r4, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT, &p);
    EXPECT_EQ(4 * m_tm.tmAveCharWidth + Width(u"b"), r4.right);
}

TEST_F(DrawTextFixture, TextIsClippedToItsRectangleUnlessNoClip) {
    RECT r{10, 10, 30, 30};
    SetTextColor(m_canvas.Dc(), 0x000000);
    DrawTextW(m_canvas.Dc(), u"WWWWWWWW", -1, &r, DT_SINGLELINE);
    // Covers the canvas's full height, so it has to run before the second text, which does spill
    // to the right.
    EXPECT_EQ(0, m_canvas.CountNot(0xFFFFFF, 30, 0, 200, 120)) << "nothing right of the rectangle";
    // Without this the check above would also pass if nothing had been drawn at all.
    EXPECT_GT(m_canvas.CountNot(0xFFFFFF, 10, 10, 30, 30), 0);
    RECT r2{10, 50, 30, 70};
    DrawTextW(m_canvas.Dc(), u"WWWWWWWW", -1, &r2, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(m_canvas.CountNot(0xFFFFFF, 30, 50, 200, 70), 0);
}

TEST_F(DrawTextFixture, ModifyStringWritesTheShortenedText) {
    // DT_MODIFYSTRING writes into the caller's text, so it must be an array of its own and not a
    // literal. The text is 39 characters long, which leaves room to spare.
    char16_t buf[64] = u"A rather long label for a narrow column";
    int n = 0;
    while (buf[n] != 0)
        ++n;
    RECT r{0, 0, 60, 20};
    DrawTextW(m_canvas.Dc(), buf, n, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    // Reads up to the first zero, so the shortened text must have been given its own terminator in
    // the buffer.
    std::u16string now(buf);
    EXPECT_LT(now.size(), static_cast<size_t>(n));
    EXPECT_EQ(u"...", now.substr(now.size() - 3));
    EXPECT_LE(Width(now), 60);
}

TEST_F(DrawTextFixture, DrawTextExMarginsMoveTheText) {
    std::u16string text = u"Hi";
    // A left margin of 7 and a right one of 3. Aligned right in 100 pixels, the text has to end at
    // 97, the number used below.
    DRAWTEXTPARAMS p{sizeof p, 0, 7, 3, 0};
    RECT r{0, 0, 100, 20};
    CNerPaintRecorder rec;
    // Named before recording starts, so that the expected line can say "canvas" for the DC.
    rec.Name(m_canvas.Dc(), "canvas");
    rec.Start();
    DrawTextExW(m_canvas.Dc(), text.data(), -1, &r, DT_SINGLELINE | DT_RIGHT, &p);
    rec.Stop();
    // The length drawn comes back in the same structure: both characters of "Hi".
    EXPECT_EQ(2u, p.uiLengthDrawn);
    std::string all = rec.Text();
    EXPECT_NE(std::string::npos,
              all.find("DrawTextLine(canvas, " +
                       std::to_string(97 - Width(text)) + ", 0, \"Hi\")"))
        << all;
}

} // namespace
} // namespace NER::gui::test
