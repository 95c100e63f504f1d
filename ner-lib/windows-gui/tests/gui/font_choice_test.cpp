// Font choice by code page over the layer's fonts (Liberation and DejaVu): the faces found, the
// script rules, the heights, the caches, and the size variants.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerFontChoice.h"
#include "windows-gui/gui/NerThemeHelper.h"

namespace NER::gui::test {
namespace {

// The hook adds to this counter and SetUp zeroes it, so a test of the fixture reads the asserts
// raised since its own start.
int g_asserts = 0;
int CountAssert(const char*, int, int, const char16_t*, int) {
    ++g_asserts;
    return 1;
}

class GuiFontChoice : public GuiTest {
protected:
    // The counter goes to zero and the hook goes in after the base has set up, so asserts from
    // that part are not counted.
    void SetUp() override {
        GuiTest::SetUp();
        g_asserts = 0;
        NerSetAssertHook(&CountAssert);
    }
    // The hook comes out first, so nothing the base does while tearing down reaches the counter.
    void TearDown() override {
        NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }
};

TEST_F(GuiFontChoice, WesternCodePagesFindVerdanaAtOnce) {
    // The preset text shows that the face is overwritten here; in the Thai case below a preset
    // face has to survive.
    CStringW face = u"unchanged";
    int height = 0;
    bool heavy = false, italic = false, small = false;
    NerGetFontForCodePage(1252, face, &height, &heavy, &italic, &small, false);
    EXPECT_EQ(CStringW(u"Verdana"), face);
    EXPECT_EQ(12, height) << "the message font's 12 pixels, Verdana and Segoe UI both Liberation Sans here";
    EXPECT_TRUE(heavy && italic && small);
    EXPECT_EQ(0, g_asserts);
    // The count is taken after the first request. If the second one searched again, the number
    // would grow, even though the face would still be equal.
    int searches = NerGetFontSearchCount();
    CStringW again;
    NerGetFontForCodePage(1252, again, nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(face, again);
    EXPECT_EQ(searches, NerGetFontSearchCount()) << "the second request comes from the cache";
}

TEST_F(GuiFontChoice, AFixedPitchRequestSkipsProportionalFaces) {
    CStringW face;
    NerGetFontForCodePage(1251, face, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(CStringW(u"Lucida Console"), face) << "the first candidate with a fixed pitch and Cyrillic";
}

TEST_F(GuiFontChoice, ScriptsWithoutAnInstalledFaceKeepTheCallersFace) {
    // No face here has Thai glyphs: the caller's face stays, the height is 12.
    CStringW face = u"Mine";
    int height = 0;
    bool heavy = false, italic = false, small = false;
    // Height and flags start at 0 and false, so a search without a result still writes them: 12
    // and true. Just the face is left alone, and one assert is reported.
    NerGetFontForCodePage(874, face, &height, &heavy, &italic, &small, false);
    EXPECT_EQ(CStringW(u"Mine"), face);
    EXPECT_EQ(12, height);
    EXPECT_TRUE(heavy && italic && small);
    EXPECT_EQ(1, g_asserts);
}

TEST_F(GuiFontChoice, JapaneseFindsTheCjkFaceWithoutHeavyItalicOrSmallSizes) {
    // Droid Sans Fallback (tools/install-deps) has the Shift-JIS glyphs.
    CStringW face = u"Mine";
    // The flags start true, the opposite of what is expected, so the call itself must clear them.
    bool heavy = true, italic = true, small = true;
    NerGetFontForCodePage(932, face, nullptr, &heavy, &italic, &small, false);
    EXPECT_EQ(CStringW(u"Droid Sans Fallback"), face);
    EXPECT_FALSE(heavy || italic || small);
    EXPECT_EQ(0, g_asserts);
}

TEST_F(GuiFontChoice, ArabicFindsTheFaceThatHasItsGlyphs) {
    CStringW face;
    bool heavy = true, small = false;
    NerGetFontForCodePage(1256, face, nullptr, &heavy, nullptr, &small, false);
    EXPECT_EQ(CStringW(u"DejaVu Sans"), face) << "none of the candidates, found by the enumeration";
    EXPECT_FALSE(heavy);
    EXPECT_TRUE(small);
}

TEST_F(GuiFontChoice, WithoutACodePageTheFaceCoveringMostCharacterSetsWins) {
    CStringW face;
    ASSERT_TRUE(NerFindFontFaceForCharsets(0, false, face));
    NerFontSearchData data;
    static const BYTE kAll[16] = {0,   128, 134, 136, 204, 238, 178, 129,
                                  129, 130, 177, 161, 162, 163, 222, 186};
    data.charsets = kAll;
    data.count = 16;
    // Every face is counted against the same data, so the numbers can be compared. The winner is
    // not named here; it just has to reach the count of the others.
    int best = NerCountFaceCharsets(face, data);
    for (const char16_t* other : {u"Verdana", u"Times New Roman", u"Lucida Console", u"Liberation Serif"})
        EXPECT_GE(best, NerCountFaceCharsets(CStringW(other), data))
            << "against the candidates and the others";
    EXPECT_LT(best, 16) << "no face here has every script";
}

TEST_F(GuiFontChoice, CharacterSetsOfCodePages) {
    EXPECT_EQ(ANSI_CHARSET, NerGetCharsetForCodePage(1252));
    EXPECT_EQ(SHIFTJIS_CHARSET, NerGetCharsetForCodePage(932));
    EXPECT_EQ(HEBREW_CHARSET, NerGetCharsetForCodePage(1255));
    // An unknown code page gives 0, which is also the value of ANSI_CHARSET. The result alone
    // therefore does not tell 4711 from 1252.
    EXPECT_EQ(0, NerGetCharsetForCodePage(4711));
}

TEST_F(GuiFontChoice, SizeVariants) {
    struct Case {
        int height;
        bool small;
        int kind;
        int expected;
    };
    // At height 12, kinds 0 and 1 shrink to 7 and 10 if small sizes are allowed and stay at 12 if
    // not. Kind 2 keeps the height, kinds 3 and 4 raise it to 14 and 20.
    const Case cases[] = {{12, true, 0, 7},   {12, false, 0, 12}, {12, true, 4, 20}, {12, true, 1, 10},
                          {12, false, 1, 12}, {12, true, 2, 12},  {12, false, 3, 14}};
    for (const Case& k : cases)
        EXPECT_EQ(k.expected, NerGetFontSizeVariant(k.height, k.small, k.kind)) << k.kind;
    // An unknown kind returns the height as it came. The count of exactly 1 afterwards also shows
    // that no case of the table raised an assert.
    EXPECT_EQ(12, NerGetFontSizeVariant(12, true, 9));
    EXPECT_EQ(1, g_asserts) << "an unknown kind is reported";
}

TEST_F(GuiFontChoice, MatchingHeightsScaleByTheFacesDefaultHeights) {
    // Liberation Serif's default cell is shorter than Liberation Sans's: a larger size matches.
    int sans = NerGetMatchingFontHeight(CStringW(u"Arial"), 0);
    int serif = NerGetMatchingFontHeight(CStringW(u"Times New Roman"), 0);
    EXPECT_EQ(12, sans);
    EXPECT_GE(serif, sans);
    // The second argument is added to the matched height: 12 with 0, 14 with 2.
    EXPECT_EQ(sans + 2, NerGetMatchingFontHeight(CStringW(u"Arial"), 2));
}

TEST(GuiThemeHelper, WithoutAThemeLibraryEverythingFailsSoftly) {
    CXThemeHelper t;
    EXPECT_EQ(nullptr, t.m_hModule);
    EXPECT_FALSE(t.IsAppThemed());
    EXPECT_EQ(nullptr, t.OpenThemeData(nullptr, u"BUTTON"));
    RECT r{0, 0, 10, 10};
    EXPECT_FALSE(t.DrawThemeBackground(nullptr, nullptr, 1, 1, &r, nullptr));
    SIZE s{};
    EXPECT_FALSE(t.GetThemePartSize(nullptr, nullptr, 1, 1, &r, 1, &s));
    EXPECT_FALSE(t.CloseThemeData(nullptr));
    EXPECT_FALSE(IsAppThemed());
    // The free function answers with an HRESULT, so its failure is an error code where the members
    // above give false or null.
    EXPECT_EQ(E_INVALIDARG, SetWindowTheme(nullptr, u"Explorer", nullptr));
}

} // namespace
} // namespace NER::gui::test
