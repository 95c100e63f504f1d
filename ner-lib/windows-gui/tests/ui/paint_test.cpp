// Element trees painted front to back: which element paints in which pass, what is excluded
// from the clip, what the host fills, and the pixels of each tree against its golden file.
#include <gtest/gtest.h>

#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIFonts.h"

namespace NER::gui::test {
namespace {

const char kData[] = "ner-lib/windows-gui/tests/ui/data";

// The tests share one path: build a tree of CFixedPane and Text, give it a window with Host, then
// paint it with PaintInto and search the returned list. Host has to come before PaintInto, which
// paints through m_window. Rectangles given to Put are in the host's client coordinates at every
// depth, so they can be compared directly with the rectangles in the list.
class ElementPaint : public PaintTest {};

// Without a back colour the BackgroundColor property is left unset, which makes the element a
// transparent one that relies on whatever is painted behind it.
CNerUIText* Text(const char16_t* s, COLORREF back = kNerUIColorNone) {
    auto* t = new CNerUIText(CStringW(s));
    if (back != kNerUIColorNone)
        t->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(back));
    return t;
}

TEST_F(ElementPaint, AnOpaqueElementPaintsInTheOpaquePassAndIsExcludedBeforeItsParentFills) {
    auto* pane = new CFixedPane;
    pane->SetProperty(NerUIProp::BackgroundColor, 0xE0E0E0);
    pane->Put(Text(u"opaque", 0x00FFFF), CNerUIRect(10, 10, 90, 30));
    Host(pane, 120, 60);
    CanvasDc canvas(120, 60, 0x000000);
    std::string list = PaintInto(canvas);
    // The text fills its own rectangle, excludes it, and only then the pane fills.
    size_t textFill = Find(list, "ExtTextOutW(canvas, 0, 0, 0x2, {10,10,90,30}");
    // Flag 0x2 is ETO_OPAQUE, so this call fills the rectangle. The search text stops after the
    // rectangle, which leaves the remaining arguments to the golden list.
    size_t paneFill = Find(list, "ExtTextOutW(canvas, 0, 0, 0x2, {0,0,120,60}");
    // Both positions must be checked before they are compared: npos is the largest size_t, so a
    // missing pane fill would otherwise count as coming after the text's fill.
    ASSERT_NE(std::string::npos, textFill) << list;
    ASSERT_NE(std::string::npos, paneFill) << list;
    EXPECT_LT(textFill, paneFill);
    // The pane's fill covers the text's rectangle too, but the text was excluded first.
    EXPECT_EQ(0x00FFFFu, canvas.Color(88, 28));
    // The root was opaque: the host never fills its client area.
    EXPECT_EQ(std::string::npos, Find(list, "FillRect(canvas")) << list;
    EXPECT_EQ(0x00FFFFu, canvas.Color(12, 12));
    // (100,50) lies outside the text's {10,10,90,30}, so only the pane's own fill can have
    // coloured it.
    EXPECT_EQ(0xE0E0E0u, canvas.Color(100, 50));
    ExpectGoldenText(kData, "paint-opaque.txt", list);
    ExpectGoldenPng(kData, "paint-opaque.png", canvas.Image());
}

TEST_F(ElementPaint, ATransparentElementIsPaintedInTheOverlayPassOverItsParentsFill) {
    auto* pane = new CFixedPane;
    pane->SetProperty(NerUIProp::BackgroundColor, 0xFFFFFF);
    auto* t = Text(u"over the fill");
    t->SetProperty(NerUIProp::ForegroundColor, 0x0000C0);
    pane->Put(t, CNerUIRect(10, 10, 110, 30));
    Host(pane, 120, 40);
    CanvasDc canvas(120, 40, 0x000000);
    std::string list = PaintInto(canvas);
    size_t paneFill = Find(list, "ExtTextOutW(canvas, 0, 0, 0x2, {0,0,120,40}");
    size_t text = Find(list, "DrawTextW(canvas, \"over the fill\"");
    ASSERT_NE(std::string::npos, paneFill) << list;
    ASSERT_NE(std::string::npos, text) << list;
    EXPECT_LT(paneFill, text) << "the text comes after its parent's fill";
    EXPECT_GT(canvas.CountNot(0xFFFFFF, 10, 10, 110, 30), 0) << "text pixels";
    // Rows 32 to 39 are below the text's rectangle, which ends at 30, so a pixel that is not white
    // there means the pane's fill missed it.
    EXPECT_EQ(0, canvas.CountNot(0xFFFFFF, 0, 32, 120, 40)) << "the fill elsewhere";
    ExpectGoldenText(kData, "paint-overlay.txt", list);
    ExpectGoldenPng(kData, "paint-overlay.png", canvas.Image());
}

TEST_F(ElementPaint, ARootWithoutBackgroundLetsTheHostFillWithTheDefaultPair) {
    auto* pane = new CFixedPane;
    pane->Put(Text(u"plain"), CNerUIRect(4, 4, 80, 24));
    Host(pane, 100, 30);
    // The host's sheet gives its top the dialog face: without it the default pair fills.
    m_window->GetHostStyleSheet().BeginRule("__TOP__").Set(NerUIProp::BackgroundSysColor, -1);
    CanvasDc canvas(100, 30, 0x000000);
    std::string list = PaintInto(canvas);
    size_t hostFill = Find(list, "ExtTextOutW(canvas, 0, 0, 0x2, {0,0,100,30}");
    size_t text = Find(list, "DrawTextW(canvas, \"plain\"");
    ASSERT_NE(std::string::npos, hostFill) << list;
    ASSERT_NE(std::string::npos, text) << list;
    EXPECT_LT(hostFill, text);
    // (90,28) is right of and below the text's {4,4,80,24}, so it shows the host's fill alone.
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), canvas.Color(90, 28));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), NerUIDefaultColors().m_backColor);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), NerUIDefaultColors().m_textColor);
}

TEST_F(ElementPaint, ATransparentRootImagePaintsTheBackgroundPassFirstAndTheHostDoesNotFill) {
    auto* pane = new CFixedPane;
    pane->Put(Text(u"on the image"), CNerUIRect(4, 4, 96, 24));
    Host(pane, 100, 30);
    // The image goes on the host's root pane, the parent of the whole tree, and not on the
    // CFixedPane added to it.
    CNerUIElementBase* root = m_window->GetRootPane();
    // With transparency the image covers the left half of its layout, here x from 0 to (0 + 100) /
    // 2 = 50. So x = 2 gets the image and x = 98 keeps the canvas's initial black. The colour also
    // counts as dark, because 0x004000 & 0x808080 is 0.
    CTestImage image(0x004000, true);
    // A transparent foreground colour asks for the automatic text colour, which is then chosen
    // from the image behind the text.
    NerUIElementBaseOf(pane->GetItem(0))
        ->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(kNerUIColorTransparent));
    TestImages()[root] = &image;
    CanvasDc canvas(100, 30, 0x000000);
    std::string list = PaintInto(canvas);
    // Pass 2 at the root draws the image (the left half), then the text comes in pass 1.
    EXPECT_EQ(0x004000u, canvas.Color(2, 28));
    EXPECT_EQ(0x000000u, canvas.Color(98, 28)) << "no host fill under a transparent image";
    EXPECT_NE(std::string::npos, Find(list, "DrawTextW(canvas, \"on the image\"")) << list;
    // The automatic text colour follows the dark image: white.
    EXPECT_NE(std::string::npos, Find(list, "text=#FFFFFF")) << list;
    // The map holds a plain pointer to the local image. TearDown clears the map too, but runs
    // after this body has ended and the image is gone, so the entry is removed here.
    TestImages().clear();
}

TEST_F(ElementPaint, ATransparentChildOverAnImageGetsItsParentsImageThroughTheBackgroundChain) {
    auto* pane = new CFixedPane;
    auto* t = Text(u"x");
    pane->Put(t, CNerUIRect(0, 0, 40, 20));
    Host(pane, 40, 20);
    CTestImage image(0x800000, false);
    TestImages()[pane] = &image;
    CanvasDc canvas(40, 20, 0x000000);
    // The context is built by hand and given to the text alone, so neither the host nor the pane
    // starts a paint. The image can reach the canvas only if the text asks its parent for a
    // background.
    CNerUIPaintContext ctx;
    ctx.dc = canvas.Dc();
    ctx.pass = CNerUIPaintContext::PassBackground;
    EXPECT_TRUE(t->Paint(ctx));
    EXPECT_EQ(0x800000u, canvas.Color(30, 15)) << "the pane's image behind the text";
    TestImages().clear();
}

TEST_F(ElementPaint, ADoubleBufferedPaneIsPaintedThroughAMemoryDcAndExcludedFromTheDcItWasGiven) {
    auto* pane = new CFixedPane;
    pane->SetProperty(NerUIProp::BackgroundColor, 0xC0FFC0);
    pane->SetDoubleBuffer(true);
    pane->Put(Text(u"buffered"), CNerUIRect(15, 15, 85, 35));
    auto* outer = new CFixedPane;
    outer->Put(pane, CNerUIRect(10, 10, 90, 40));
    Host(outer, 100, 50);
    CanvasDc canvas(100, 50, 0x000000);
    std::string list = PaintInto(canvas);
    // The buffer uses the same coordinates as the canvas: the pane fills {10,10,90,40} in it, not
    // a rectangle starting at 0,0. PaintInto has already renamed the numbered DC to "memory".
    size_t memFill = Find(list, "ExtTextOutW(memory, 0, 0, 0x2, {10,10,90,40}");
    size_t blit = Find(list, "BitBlt(canvas, 0, 0, 100, 50, memory");
    size_t rootFill = Find(list, "ExtTextOutW(canvas, 0, 0, 0x2, {0,0,100,50}");
    ASSERT_NE(std::string::npos, memFill) << list;
    ASSERT_NE(std::string::npos, blit) << list;
    ASSERT_NE(std::string::npos, rootFill) << list;
    EXPECT_LT(memFill, blit);
    // The copy has to come before the root's fill, since the pane is excluded from the canvas only
    // once it is there.
    EXPECT_LT(blit, rootFill);
    EXPECT_EQ(std::string::npos, Find(list, "DrawTextW(canvas")) << "the text went to the buffer";
    // Excluded from the canvas: the root's fill after the copy leaves the pane alone.
    EXPECT_EQ(0xC0FFC0u, canvas.Color(12, 38));
    // The outer pane has no background of its own, so the face colour comes from the host's style
    // sheet.
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), canvas.Color(95, 45)) << "the root's face around the pane";
    ExpectGoldenText(kData, "paint-double-buffer.txt", list);
    ExpectGoldenPng(kData, "paint-double-buffer.png", canvas.Image());
}

TEST_F(ElementPaint, TheFocusedElementDrawsItsFocusRectangleInsideItsRectangle) {
    auto* pane = new CFixedPane;
    auto* t = Text(u"focused", 0xFFFFFF);
    t->SetProperty(NerUIProp::Focusable, true);
    auto* tiny = Text(u"", 0xFFFFFF);
    tiny->SetProperty(NerUIProp::Focusable, true);
    pane->Put(t, CNerUIRect(10, 10, 90, 30));
    // This element is 96 - 95 = 1 pixel wide, too narrow for a focus rectangle.
    pane->Put(tiny, CNerUIRect(95, 10, 96, 30));
    Host(pane, 100, 40);
    t->SetFocus();
    CanvasDc canvas(100, 40, 0x000000);
    std::string list = PaintInto(canvas);
    // The focus rectangle is the element's {10,10,90,30} drawn in by one pixel on each side.
    EXPECT_NE(std::string::npos, Find(list, "DrawFocusRect(canvas, {11,11,89,29})")) << list;
    tiny->SetFocus();
    list = PaintInto(canvas);
    EXPECT_EQ(std::string::npos, Find(list, "DrawFocusRect(")) << "under 2 pixels wide: no focus rectangle";
    t->SetFocus();
    // The first canvas has been painted twice by now, so the golden image is taken from a new one
    // that holds a single paint.
    CanvasDc again(100, 40, 0x000000);
    list = PaintInto(again);
    ExpectGoldenText(kData, "paint-focus.txt", list);
    ExpectGoldenPng(kData, "paint-focus.png", again.Image());
}

TEST_F(ElementPaint, ACaptionedPaneFrameDrawsItsCaptionAndAnEtchedFrameAroundItsChildren) {
    auto* pane = new CFixedPane;
    pane->SetProperty(NerUIProp::BackgroundColor, 0xF0F0F0);
    CNerUIFontSpec spec;
    spec.height = -12;
    HFONT font = NerUIFontCache().GetFont(spec);
    // The frame is set before the tree is hosted, and its margins show in the inset properties at
    // once, without a layout.
    pane->SetPaneFrame(std::make_unique<CNerUIPaneFrame>(CStringW(u"Options"), font));
    // The frame's margins became the pane's insets.
    EXPECT_EQ(4, pane->GetProperty(NerUIProp::InsetLeft).GetInt());
    EXPECT_EQ(pane->GetPaneFrame()->m_nCaptionHeight + 4, pane->GetProperty(NerUIProp::InsetTop).GetInt());
    // CFixedPane places children at the given rectangles and does not apply the insets, so this
    // one is chosen to lie inside the frame.
    pane->Put(Text(u"inside"), CNerUIRect(8, 20, 100, 40));
    Host(pane, 120, 60);
    CanvasDc canvas(120, 60, 0x000000);
    std::string list = PaintInto(canvas);
    size_t caption = Find(list, "DrawTextW(canvas, \"Options\"");
    // Only the left coordinate is matched here; the rest of the edge's rectangle is left to the
    // golden list.
    size_t edge = Find(list, "DrawEdge(canvas, {0,");
    ASSERT_NE(std::string::npos, caption) << list;
    ASSERT_NE(std::string::npos, edge) << list;
    EXPECT_LT(caption, edge);
    EXPECT_NE(std::string::npos, Find(list, "DrawTextW(canvas, \"inside\"")) << list;
    ExpectGoldenText(kData, "paint-frame.txt", list);
    ExpectGoldenPng(kData, "paint-frame.png", canvas.Image());
}

TEST_F(ElementPaint, AColourRequestKnowingOnlyATextColourAnswersWithTheDefaultPairsBrush) {
    // An element with a window of its own whose control asks for its colours.
    class CWindowed : public CNerUIElementBase, public CNerUIElementNativeBase {
    public:
        explicit CWindowed(HWND h) : CNerUIElementNativeBase(this, nullptr), m_h(h) {
            SetNativeInterface(this);
        }
        // The native base is destroyed before CNerUIElementBase, so the link to it is cut first,
        // as CFixedPane does.
        ~CWindowed() override { SetNativeInterface(nullptr); }
        HWND GetOwnWindow() override { return m_h; }
        HWND m_h;
    };
    HWND top = MakeTop("top");
    HWND control = MakeChild(top, "control", 1, RECT{0, 0, 20, 20});
    HWND other = MakeTop("other");
    CNerRefPtr<CWindowed> e(new CWindowed(control));
    e->SetProperty(NerUIProp::ForegroundColor, 0x112233);
    CanvasDc canvas(10, 10);
    HBRUSH brush = nullptr;
    CNerUIPaintContext ctx;
    ctx.dc = canvas.Dc();
    // The element answers only for the window that GetOwnWindow returns; a request about another
    // window is refused.
    EXPECT_FALSE(e->AnswerControlColor(ctx, other, brush)) << "not its window";
    ASSERT_TRUE(e->AnswerControlColor(ctx, control, brush));
    EXPECT_EQ(NerUIDefaultColors().GetBrush(), brush);
    EXPECT_NE(nullptr, brush);
    EXPECT_EQ(0x112233u, GetTextColor(canvas.Dc()));
    e->SetProperty(NerUIProp::BackgroundColor, 0x00FF00);
    ASSERT_TRUE(e->AnswerControlColor(ctx, control, brush));
    // This compares handles, not colours: the font cache has to give out the same brush each time
    // it is asked for this colour.
    EXPECT_EQ(NerUIFontCache().GetSolidBrush(0x00FF00), brush);
    e->SetProperty(NerUIProp::DefaultColours, true);
    ASSERT_TRUE(e->AnswerControlColor(ctx, control, brush));
    // Both colours are still set, yet DefaultColours wins. The call still returns true, and
    // because brush held a handle from the previous request, null here shows that the call wrote
    // it.
    EXPECT_EQ(nullptr, brush) << "default colours leave the control its own";
    // Destroying the top window destroys its child control too. The element only stores the handle
    // and does not own the window.
    DestroyWindow(top);
    DestroyWindow(other);
}

TEST_F(ElementPaint, TheMemoryDcWithoutATargetReportsAndGivesNoDc) {
    CNerUIMemoryDC mem;
    EXPECT_EQ(nullptr, mem.Begin(nullptr, nullptr));
    // End is called although Begin gave no DC, so it has to accept a buffer that was never set up.
    mem.End();
}

} // namespace
} // namespace NER::gui::test
