// Element fonts through the process-wide cache: relative sizes per code page, the script
// limits, shared handles, named fonts, the scale, the code-page source and CNerUIFontDesc.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIFonts.h"

namespace NER::gui::test {
namespace {

int g_asserts = 0;
int CountAssert(const char*, int, int, const char16_t*, int) {
    ++g_asserts;
    return 1;
}

UINT g_codePage = 1252;
UINT CurrentCodePage() {
    return g_codePage;
}

class UIFonts : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_asserts = 0;
        NerSetAssertHook(&CountAssert);
        g_codePage = 1252;
        SetCodePageProvider(&CurrentCodePage);
    }
    void TearDown() override {
        SetCodePageProvider(nullptr);
        NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }
    LOGFONTW FontOf(HFONT h) {
        LOGFONTW lf{};
        EXPECT_EQ(static_cast<int>(sizeof lf), GetObjectW(reinterpret_cast<HGDIOBJ>(h), sizeof lf, &lf));
        return lf;
    }
};

TEST_F(UIFonts, RelativeSizesAndScriptLimitsPerCodePage) {
    struct Case {
        UINT codePage;
        int size;
        int height;
        int weightAsked;
        int weight;
        int styleAsked;
        int style;
    };
    // 1252: Verdana at 12 pixels, large steps, bold and italic allowed. 932: no face here, the
    // base is 12 + 2, small steps, no bold above 600 and no italic.
    const Case cases[] = {
        {1252, 5001, -7, 0, 0, 0, 0},  {1252, 5002, -10, 0, 0, 0, 0}, {1252, 5003, -12, 0, 0, 0, 0},
        {1252, 5004, -14, 0, 0, 0, 0}, {1252, 5005, -20, 0, 0, 0, 0}, {1252, 0, -12, 700, 700, 2, 2},
        {932, 5001, -14, 0, 0, 0, 0},  {932, 5002, -14, 0, 0, 0, 0},  {932, 5003, -14, 0, 0, 0, 0},
        {932, 5004, -16, 0, 0, 0, 0},  {932, 5005, -23, 0, 0, 0, 0},  {932, 0, -14, 700, 600, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " size " + std::to_string(c.size));
        g_codePage = c.codePage;
        CNerUIFontSpec spec;
        spec.height = c.size;
        spec.weight = c.weightAsked;
        spec.style = c.styleAsked;
        CNerUIFontSpec r = NerUIFontCache().Resolve(spec);
        EXPECT_EQ(c.height, r.height);
        EXPECT_EQ(c.weight, r.weight);
        EXPECT_EQ(c.style, r.style);
        EXPECT_EQ(static_cast<int>(c.codePage), r.codePage);
        if (c.codePage == 1252)
            EXPECT_EQ(CStringW(u"Verdana"), r.face);
        HFONT h = NerUIFontCache().GetFont(spec);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(c.height, FontOf(h).lfHeight);
    }
}

TEST_F(UIFonts, AnUnknownRelativeSizeReportsAndGivesTheNormalSize) {
    CNerUIFontSpec spec;
    spec.height = 5006;
    EXPECT_EQ(-12, NerUIFontCache().Resolve(spec).height);
    EXPECT_EQ(1, g_asserts);
}

TEST_F(UIFonts, ElementsWithTheSameDescriptionShareOneHandle) {
    CNerRefPtr<CNerUIText> a(new CNerUIText(CStringW(u"a")));
    CNerRefPtr<CNerUIText> b(new CNerUIText(CStringW(u"b")));
    a->SetProperty(NerUIProp::FontSize, 9);
    b->SetProperty(NerUIProp::FontSize, 9);
    HFONT ha = NerUIResolveElementFont(a);
    EXPECT_EQ(ha, NerUIResolveElementFont(b));
    EXPECT_EQ(-12, FontOf(ha).lfHeight) << "9 points at 96 DPI";
    // The scale counts for sizes in points: 12 * 384 >> 8.
    b->SetProperty(NerUIProp::Scale, 384);
    EXPECT_EQ(-18, NerUIFontSpecOf(b).height);
    EXPECT_NE(ha, NerUIResolveElementFont(b));
}

TEST_F(UIFonts, APlacementFixesTheElementsFontUntilTheNextStyle) {
    CNerRefPtr<CNerUIText> t(new CNerUIText(CStringW(u"t")));
    t->SetProperty(NerUIProp::FontSize, 9);
    t->SetRect(CNerUIRect(0, 0, 50, 20), true);
    HFONT placed = t->GetFont();
    EXPECT_EQ(-12, FontOf(placed).lfHeight);
    // A code-page switch leaves elements that were not placed again with their font.
    g_codePage = 932;
    EXPECT_EQ(placed, t->GetFont());
    g_codePage = 1252;
    t->SetRect(CNerUIRect(0, 0, 50, 20), true);
    EXPECT_EQ(placed, t->GetFont());
    t->SetProperty(NerUIProp::FontSize, 12);
    HFONT changed = t->GetFont();
    EXPECT_EQ(-16, FontOf(changed).lfHeight) << "a changed font property counts at once";
    t->SetRect(CNerUIRect(0, 0, 50, 20), true);
    t->SetProperty(NerUIProp::FontSize, 9);
    t->OnStyleApplied();
    HFONT restyled = t->GetFont();
    EXPECT_EQ(placed, restyled) << "the same description gives the cached font again";
}

TEST_F(UIFonts, TheSystemDefaultFontIsTheStockFontWhateverTheSize) {
    CNerUIFontSpec spec;
    spec.face = kNerUIFontSystemDefault;
    spec.height = -20;
    EXPECT_EQ(reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), NerUIFontCache().GetFont(spec));
}

// The system's GUI font is made at the system's DPI. An element of a window at another DPI
// (its scale counts from 96 DPI) got it at the system's size all the same: on a desktop whose
// primary monitor is at 192, twice too large in a window on a monitor at 96, and the reverse.
TEST_F(UIFonts, TheSystemDefaultFontTakesTheScaleOfTheElementsWindow) {
    const HFONT stock = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    const int at96 = FontOf(stock).lfHeight;
    ASSERT_NE(0, at96);
    struct Case {
        UINT systemDpi;
        int scale; // 0: none, an element in no window
        int height;
        bool isStock;
    };
    const Case cases[] = {
        {96, 0, at96, true},      {96, 256, at96, true},      {96, 512, 2 * at96, false},
        {192, 0, 2 * at96, true}, {192, 512, 2 * at96, true}, {192, 256, at96, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("system at " + std::to_string(c.systemDpi) + ", scale " + std::to_string(c.scale));
        UseOneMonitorAt(c.systemDpi);
        CNerUIFontSpec spec;
        spec.face = kNerUIFontSystemDefault;
        spec.scale = c.scale;
        const HFONT h = NerUIFontCache().GetFont(spec);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(c.height, FontOf(h).lfHeight);
        EXPECT_EQ(c.isStock, h == stock);
        if (!c.isStock)
            EXPECT_EQ(CStringW(FontOf(stock).lfFaceName), CStringW(FontOf(h).lfFaceName)) << "the stock face";
    }
}

TEST_F(UIFonts, AChangedCodePageResolvesAgainAndKeepsTheHandlesItMade) {
    CNerUIFontSpec spec;
    spec.height = 5005;
    HFONT western = NerUIFontCache().GetFont(spec);
    g_codePage = 932;
    HFONT japanese = NerUIFontCache().GetFont(spec);
    EXPECT_NE(western, japanese);
    EXPECT_EQ(-23, FontOf(japanese).lfHeight);
    g_codePage = 1252;
    EXPECT_EQ(western, NerUIFontCache().GetFont(spec)) << "the same resolution finds its font again";
}

// A description without a scale (an element in no window yet) takes the system's DPI. It kept
// the pixels of the DPI it was first resolved at: text measured before it was in its window at
// 192 DPI came out at 96 DPI's size after a run at 96, or the reverse, as the order of the runs
// had it.
TEST_F(UIFonts, AChangedSystemDpiResolvesAgainAndKeepsTheHandlesItMade) {
    CNerUIFontSpec bare;
    CNerUIFontSpec scaled;
    scaled.scale = 512;
    HFONT at96 = NerUIFontCache().GetFont(bare);
    EXPECT_EQ(-12, FontOf(at96).lfHeight);
    EXPECT_EQ(-24, NerUIFontCache().Resolve(scaled).height) << "a scale counts from 96 DPI";
    UseOneMonitorAt(192);
    EXPECT_EQ(-24, NerUIFontCache().Resolve(bare).height) << "the system's DPI";
    EXPECT_EQ(-24, FontOf(NerUIFontCache().GetFont(bare)).lfHeight);
    EXPECT_EQ(-24, NerUIFontCache().Resolve(scaled).height) << "still from 96 DPI";
    UseOneMonitorAt(96);
    EXPECT_EQ(-12, NerUIFontCache().Resolve(bare).height);
    EXPECT_EQ(at96, NerUIFontCache().GetFont(bare)) << "the same resolution finds its font again";
}

TEST_F(UIFonts, FontDescriptionsDeriveFromTheCodePagesDefaultFont) {
    struct Case {
        UINT codePage;
        int kind;
        int height;
    };
    const Case cases[] = {{1252, 0, -7},  {1252, 1, -10}, {1252, 2, -12}, {1252, 3, -14},
                          {1252, 4, -20}, {932, 0, -14},  {932, 4, -23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " kind " + std::to_string(c.kind));
        CNerUIFontDesc desc;
        EXPECT_TRUE(desc.IsBorrowed());
        desc.InitDerived(c.codePage, c.kind, false);
        EXPECT_FALSE(desc.IsBorrowed());
        EXPECT_EQ(c.height, desc.m_lf.lfHeight);
        EXPECT_EQ(c.codePage != 932, desc.m_bBoldAllowed);
        EXPECT_EQ(c.codePage != 932, desc.m_bLargeStep);
        EXPECT_EQ(0, desc.m_lf.lfFaceName[31]);
    }
    CNerUIFontDesc desc;
    desc.InitDerived(1252, 5, false);
    EXPECT_EQ(-12, desc.m_lf.lfHeight) << "an unknown kind keeps the base";
}

TEST_F(UIFonts, AFontDescriptionWritesItsValuesOnAnElement) {
    CNerUIFontDesc desc(u"Arial", -16);
    desc.SetUnderline(true);
    CNerRefPtr<CNerUIText> t(new CNerUIText(CStringW(u"t")));
    desc.ApplyTo(t);
    EXPECT_EQ(CStringW(u"Arial"), t->GetProperty(NerUIProp::FontName).m_sValue);
    EXPECT_EQ(-16, t->GetProperty(NerUIProp::FontSize).GetInt());
    EXPECT_EQ(0, t->GetProperty(NerUIProp::FontWeight).GetInt()) << "400 is written as 0";
    EXPECT_EQ(1 | 4, t->GetProperty(NerUIProp::FontStyle).GetInt());
    CNerUIFontDesc borrowed;
    borrowed.ApplyTo(t);
    EXPECT_EQ(CStringW(kNerUIFontSystemDefault), t->GetProperty(NerUIProp::FontName).m_sValue);
}

} // namespace
} // namespace NER::gui::test
