// The layer's fonts: each Windows face the configuration aliases renders in its Liberation face,
// the metrics of the dialog font are fixed numbers of those fonts, faces enumerate with the
// character sets they cover, and heights follow LOGFONTW's rules.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform-gui/fonts/font-face.h"
#include "platform-gui/tests/support/gdi_test_util.h"

namespace NER::gui::test {
namespace {

// Creates fonts, selects them into a small canvas DC and reads them back through GetTextMetricsW
// and the text extent calls. Rendered narrows a resolved face name to a std::string so that the
// alias table can hold plain literals; CollectFace does the same for enumeration and gathers pairs
// of face and character set in a set reached through the LPARAM. Tests that need a DC make their
// own, so no font selection carries over from one test to another.
std::string Rendered(const std::u16string& face) {
    char16_t out[64] = {};
    NerGetRenderedFaceName(face.c_str(), out, 64);
    std::string s;
    for (int i = 0; out[i] != 0; ++i)
        s += static_cast<char>(out[i]);
    return s;
}

TEST(GuiFonts, EachAliasRendersInItsLiberationFace) {
    // The last row is no alias: a face that is installed under its own name must come back
    // unchanged.
    const std::pair<std::u16string, const char*> cases[] = {
        {u"MS Shell Dlg", "Liberation Sans"},
        {u"MS Shell Dlg 2", "Liberation Sans"},
        {u"Microsoft Sans Serif", "Liberation Sans"},
        {u"Tahoma", "Liberation Sans"},
        {u"Segoe UI", "Liberation Sans"},
        {u"Segoe UI Light", "Liberation Sans"},
        {u"Verdana", "Liberation Sans"},
        {u"Arial", "Liberation Sans"},
        {u"Times New Roman", "Liberation Serif"},
        {u"Courier New", "Liberation Mono"},
        {u"Lucida Console", "Liberation Mono"},
        {u"Consolas", "Liberation Mono"},
        {u"DejaVu Sans", "DejaVu Sans"},
    };
    for (const auto& [face, expected] : cases)
        EXPECT_EQ(expected, Rendered(face)) << std::string(face.begin(), face.end());
}

TEST(GuiFonts, TheConfigurationIsTheLayersOwn) {
    // The test program has the file beside it (the build puts it there).
    std::string source = FontConfigSource();
    // rfind with position 0 can only match at the very start, so this is a "starts with" check;
    // the file's name may stand anywhere in the rest.
    EXPECT_EQ(0u, source.rfind("file:", 0)) << source;
    EXPECT_NE(std::string::npos, source.find("ner-fonts.conf"));
}

// The dialog font at 8 and 9 points (11 and 12 pixels at 96 DPI): the same numbers on every run
// and machine, as they come from Liberation Sans with the layer's fixed font options.
TEST(GuiFonts, DialogFontMetricsAreFixed) {
    // A negative height asks for an em of that many pixels; hello is the extent of the word
    // "Hello" in that font.
    struct Case {
        LONG height;
        LONG tmHeight, tmAscent, tmDescent, tmAveCharWidth;
        SIZE hello;
    };
    const Case cases[] = {
        {-11, 13, 10, 3, 6, SIZE{24, 13}},
        {-12, 14, 11, 3, 7, SIZE{29, 14}},
    };
    for (const Case& k : cases) {
        CanvasDc c(10, 10);
        HFONT f =
            CreateFontW(k.height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
        SelectObject(c.Dc(), reinterpret_cast<HGDIOBJ>(f));
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(c.Dc(), &tm));
        EXPECT_EQ(k.tmHeight, tm.tmHeight) << k.height;
        EXPECT_EQ(k.tmAscent, tm.tmAscent) << k.height;
        EXPECT_EQ(k.tmDescent, tm.tmDescent) << k.height;
        EXPECT_EQ(k.tmAveCharWidth, tm.tmAveCharWidth) << k.height;
        // The internal leading is what the cell has beyond the em: 13 - 11 = 2 for the first row,
        // 14 - 12 = 2 for the second.
        EXPECT_EQ(tm.tmHeight - (-k.height), tm.tmInternalLeading);
        SIZE s{};
        ASSERT_TRUE(GetTextExtentPoint32W(c.Dc(), u"Hello", 5, &s));
        EXPECT_EQ(k.hello.cx, s.cx) << k.height;
        EXPECT_EQ(k.hello.cy, s.cy) << k.height;
        // The extents of each character add up to the whole.
        int fit = 0;
        // Entry i receives the width from the start of the string through character i, a running
        // total and not the width of one character.
        INT dx[5] = {};
        // The limit of 1000 is far beyond the 24 or 29 pixels of the word, so all five characters
        // fit and the last running total must equal the whole extent.
        ASSERT_TRUE(GetTextExtentExPointW(c.Dc(), u"Hello", 5, 1000, &fit, dx, &s));
        EXPECT_EQ(5, fit);
        EXPECT_EQ(s.cx, dx[4]);
        // The limit is now exactly the right edge of the third character. Three must fit, which
        // shows that a character ending on the limit still counts.
        ASSERT_TRUE(GetTextExtentExPointW(c.Dc(), u"Hello", 5, dx[2], &fit, nullptr, nullptr));
        EXPECT_EQ(3, fit);
        // GDI wants a font out of every DC before it is deleted, so a stock font takes its place
        // first.
        SelectObject(c.Dc(), GetStockObject(SYSTEM_FONT));
        DeleteObject(f);
    }
}

TEST(GuiFonts, HeightsWeightsAndStylesFollowTheLogFont) {
    CanvasDc c(10, 10);
    // Gives the metrics of one font and the width of a sample text in it. Both are copied out
    // while the font is selected, so they stay valid after the old font is put back and the new
    // one deleted.
    auto metrics = [&](LONG height, LONG weight, BYTE italic, const char16_t* face) {
        HFONT f = CreateFontW(height, 0, 0, 0, weight, italic, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
        HGDIOBJ old = SelectObject(c.Dc(), reinterpret_cast<HGDIOBJ>(f));
        TEXTMETRICW tm{};
        GetTextMetricsW(c.Dc(), &tm);
        SIZE s{};
        GetTextExtentPoint32W(c.Dc(), u"Wide text", 9, &s);
        SelectObject(c.Dc(), old);
        DeleteObject(f);
        return std::make_pair(tm, s.cx);
    };
    // A positive height is the cell: ascent plus descent.
    auto cell = metrics(20, FW_NORMAL, 0, u"Arial");
    EXPECT_EQ(20, cell.first.tmHeight);
    // A negative one the em; the cell is taller by the internal leading.
    auto em = metrics(-20, FW_NORMAL, 0, u"Arial");
    EXPECT_GT(em.first.tmHeight, 20);
    EXPECT_EQ(em.first.tmHeight - 20, em.first.tmInternalLeading);
    auto bold = metrics(-20, FW_BOLD, 0, u"Arial");
    EXPECT_EQ(FW_BOLD, bold.first.tmWeight);
    // The two fonts differ in weight alone, with the same face, em height and sample text, so the
    // extra width can only come from the bold.
    EXPECT_GT(bold.second, em.second) << "bold is wider";
    auto italic = metrics(-20, FW_NORMAL, 1, u"Arial");
    EXPECT_EQ(1, italic.first.tmItalic);
    auto mono = metrics(-20, FW_NORMAL, 0, u"Courier New");
    EXPECT_EQ(0, mono.first.tmPitchAndFamily & TMPF_FIXED_PITCH) << "the flag is set for variable pitch";
    EXPECT_EQ(TMPF_FIXED_PITCH, em.first.tmPitchAndFamily & TMPF_FIXED_PITCH);
}

// Called once for each font enumerated. Returning 1 goes on and 0 ends the enumeration, so a font
// that is not reported as TrueType cuts the list short. The set folds repeats of a face and
// character set, such as several styles, into one entry.
int CollectFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM lp) {
    auto* seen = reinterpret_cast<std::set<std::pair<std::string, int>>*>(lp);
    std::string name;
    for (int i = 0; lf->lfFaceName[i] != 0; ++i)
        name += static_cast<char>(lf->lfFaceName[i]);
    seen->insert({name, lf->lfCharSet});
    return type == TRUETYPE_FONTTYPE ? 1 : 0;
}

TEST(GuiFonts, EnumerationListsTheConfiguredFacesWithTheirCharacterSets) {
    CanvasDc c(1, 1);
    std::set<std::pair<std::string, int>> seen;
    LOGFONTW lf{};
    // With the face name left empty, DEFAULT_CHARSET asks for every face in every character set it
    // covers.
    lf.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(c.Dc(), &lf, &CollectFace, reinterpret_cast<LPARAM>(&seen), 0);
    EXPECT_TRUE(seen.count({"Tahoma", ANSI_CHARSET}));
    EXPECT_TRUE(seen.count({"Tahoma", RUSSIAN_CHARSET})) << "Liberation Sans has Cyrillic";
    EXPECT_TRUE(seen.count({"Liberation Mono", GREEK_CHARSET}));
    EXPECT_TRUE(seen.count({"DejaVu Sans", ARABIC_CHARSET})) << "DejaVu has the glyphs Liberation lacks";
    // Arabic is listed for DejaVu Sans above but not here: a face reports what its own rendering
    // font covers, not what another font could supply.
    EXPECT_FALSE(seen.count({"Tahoma", ARABIC_CHARSET}));
    EXPECT_FALSE(seen.count({"Tahoma", SHIFTJIS_CHARSET}));
    // One face, one character set.
    std::set<std::pair<std::string, int>> one;
    std::u16string face = u"Courier New";
    // The copy brings no terminator; the zeroed LOGFONTW supplies it.
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    lf.lfCharSet = EASTEUROPE_CHARSET;
    EnumFontFamiliesExW(c.Dc(), &lf, &CollectFace, reinterpret_cast<LPARAM>(&one), 0);
    // The set holds distinct pairs, so this says that one face with one character set was
    // reported, however many styles came with it.
    ASSERT_EQ(1u, one.size());
    // The name listed is the one asked for, not that of the Liberation face that renders it.
    EXPECT_EQ("Courier New", one.begin()->first);
    // A face the configuration lacks lists nothing.
    std::set<std::pair<std::string, int>> none;
    LOGFONTW missing{};
    std::u16string m = u"MS Gothic";
    std::copy(m.begin(), m.end(), missing.lfFaceName);
    missing.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(c.Dc(), &missing, &CollectFace, reinterpret_cast<LPARAM>(&none), 0);
    EXPECT_TRUE(none.empty());
}

TEST(GuiFonts, CodePagesAndCharacterSetsTranslate) {
    // Each pair is checked in both directions, code page to character set and back, so a row here
    // must be a one-to-one match.
    const std::pair<UINT, UINT> cases[] = {{1252, ANSI_CHARSET},       {932, SHIFTJIS_CHARSET},
                                           {1251, RUSSIAN_CHARSET},    {1256, ARABIC_CHARSET},
                                           {950, CHINESEBIG5_CHARSET}, {874, THAI_CHARSET}};
    for (auto [cp, cs] : cases) {
        CHARSETINFO ci{};
        // With these two flags the first argument carries the number itself and not the address of
        // one, hence the widening to pointer size before the cast.
        ASSERT_TRUE(
            TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(cp)), &ci, TCI_SRCCODEPAGE));
        EXPECT_EQ(cs, ci.ciCharset) << cp;
        ASSERT_TRUE(
            TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(cs)), &ci, TCI_SRCCHARSET));
        EXPECT_EQ(cp, ci.ciACP);
    }
    CHARSETINFO ci{};
    // An unknown code page has to fail instead of being answered with some default character set.
    EXPECT_FALSE(
        TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(12345)), &ci, TCI_SRCCODEPAGE));
}

} // namespace
} // namespace NER::gui::test
