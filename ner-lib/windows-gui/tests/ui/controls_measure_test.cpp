// The measures of control elements on a host window: wrapping statics, sizes counted in
// characters, drop-down lists by their items, buttons by their padding, and the families that
// keep the element model's defaults.
#include <gtest/gtest.h>

#include "windows-gui/tests/ui/controls_test_support.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {
namespace {

using ControlsMeasure = ControlsTest;

// A measurement the element refuses fails the test without stopping it, so the caller still gets a
// size back, holding whatever the call left in it.
CNerUISize Preferred(INerUIElement* e) {
    CNerUISize s;
    EXPECT_TRUE(e->CalcPreferredSize(s));
    return s;
}

// The text is measured in the control's own font, so the widths expected below are counted against
// that font and no pixel number of a particular font is written down.
SIZE Extent(CNerUIControlNative* c, const CStringW& text) {
    return CalcTextExtent(c->GetFont(), text, false);
}

TEST_F(ControlsMeasure, AWordWrappedStaticHasNoMinimumWidthAndGrowsWhenNarrower) {
    const CStringW text(u"A static text long enough to need several lines when it is narrow");
    auto* label = new CNerUIStatic(text);
    label->SetMultiline();
    label->SetWrapWords();
    auto* plain = new CNerUIStatic(text);
    // The two elements share one text and differ in multiline and word wrap alone, so what differs
    // between their measures comes from wrapping.
    Make({label, plain});
    EXPECT_EQ(0, label->CalcMinSize().cx);
    // In whole pixels this means at least the full text width: for a text 300 wide, 300 passes and
    // 299 fails.
    EXPECT_GT(plain->CalcMinSize().cx, Extent(plain, text).cx - 1);

    const CNerUISize pref = Preferred(label);
    // GetCachedSize reads the offer from this object and writes the result back into it. A third
    // of the preferred width forces the text onto several lines, and a height of 1000 leaves room
    // for them.
    CNerUISize narrow(pref.cx / 3, 1000);
    ASSERT_TRUE(label->GetCachedSize(narrow));
    EXPECT_EQ(pref.cx / 3, narrow.cx);
    EXPECT_GT(narrow.cy, pref.cy);
    // Offered more than its line, it keeps its preferred size.
    CNerUISize wide(pref.cx + 100, 1000);
    ASSERT_TRUE(label->GetCachedSize(wide));
    EXPECT_EQ(pref.cx, wide.cx);
    EXPECT_EQ(pref.cy, wide.cy);
    // The style follows: it wraps and its content depends on the width.
    EXPECT_EQ(static_cast<DWORD>(SS_LEFT), label->GetWindowStyle() & 0xC01F);
    EXPECT_TRUE(label->ContentDependsOnWidth());
    EXPECT_FALSE(plain->ContentDependsOnWidth());
}

TEST_F(ControlsMeasure, MinWidthCharsKeepsAControlAtLeastThatManyCharactersWide) {
    auto* ten = new CNerUIEdit(u"a");
    ten->SetMinWidthChars(10);
    auto* five = new CNerUIEdit(u"a");
    five->SetMinWidthChars(5);
    auto* none = new CNerUIEdit(u"a");
    Make({ten, five, none});
    const int w = ten->GetCharCell().cx;
    // With a cell width of zero the difference below would compare 0 with 0 and show nothing about
    // the counts.
    ASSERT_GT(w, 0);
    // Both edits hold the same text and have the same frame, so everything but the counts cancels
    // out: with a cell 6 wide, 60 less 30 leaves 30, which is 5 * 6.
    EXPECT_EQ(5 * w, ten->CalcMinSize().cx - five->CalcMinSize().cx);
    EXPECT_GT(ten->CalcMinSize().cx, none->CalcMinSize().cx);
    EXPECT_GE(ten->CalcMinSize().cx, 10 * w);
    // The raised minimum is the element's own now, and no offer goes below it.
    EXPECT_EQ(ten->CalcMinSize().cx, ten->GetProperty(NerUIProp::MinWidth).GetInt());
    // One pixel each way is far below the minimum, so the width that comes back is the minimum
    // itself.
    CNerUISize offer(1, 1);
    ASSERT_TRUE(ten->GetCachedSize(offer));
    EXPECT_EQ(ten->CalcMinSize().cx, offer.cx);
}

TEST_F(ControlsMeasure, PrefWidthCharsCapsAnEditsPreferredWidth) {
    const CStringW longText(u"a text much longer than twenty average characters of the font");
    auto* twenty = new CNerUIEdit(longText);
    twenty->SetProperty(NerUIProp::PrefWidthChars, 20);
    auto* ten = new CNerUIEdit(longText);
    ten->SetProperty(NerUIProp::PrefWidthChars, 10);
    auto* free = new CNerUIEdit(longText);
    auto* shortOne = new CNerUIEdit(u"ab");
    shortOne->SetProperty(NerUIProp::PrefWidthChars, 20);
    auto* shortFree = new CNerUIEdit(u"ab");
    auto* padded = new CNerUIEdit(longText);
    padded->SetProperty(NerUIProp::PrefWidthChars, 20);
    padded->SetPadding(3, 0, 4, 0);
    Make({twenty, ten, free, shortOne, shortFree, padded});
    const int w = twenty->GetCharCell().cx;
    // As with the minimum widths, subtracting the two removes the frame parts and leaves ten
    // cells.
    EXPECT_EQ(10 * w, Preferred(twenty).cx - Preferred(ten).cx);
    EXPECT_LT(Preferred(twenty).cx, Preferred(free).cx);
    // The count only lowers the width: a short text keeps its own.
    EXPECT_EQ(Preferred(shortFree).cx, Preferred(shortOne).cx);
    // Padding comes on top once.
    EXPECT_EQ(Preferred(twenty).cx + 7, Preferred(padded).cx);
}

TEST_F(ControlsMeasure, ADropDownListWantsItsLongestItemAndAnEmptyOneTheHeightOfW) {
    auto* empty = new CNerUIComboBox;
    auto* full = new CNerUIComboBox;
    full->AddItem(u"short");
    full->AddItem(u"the longest item of the list");
    full->AddItem(u"middle item");
    // The element's own text does not count for a list.
    full->SetCurSel(0);
    Make({empty, full});
    // An empty list has no item text in its width, so taking it from the full list's width leaves
    // just the longest item's text.
    const CNerUISize e = Preferred(empty);
    const CNerUISize f = Preferred(full);
    EXPECT_EQ(Extent(full, CStringW(u"the longest item of the list")).cx, f.cx - e.cx);
    // Without its fixed part, the empty list's height is one character cell; the equal heights
    // below show that the items do not change it.
    EXPECT_EQ(empty->GetCharCell().cy, e.cy - empty->GetFixedPart().cy);
    EXPECT_EQ(e.cy, f.cy);
}

TEST_F(ControlsMeasure, ADropDownListGivenItemsOnItsHostIsMeasuredAgain) {
    auto* combo = new CNerUIComboBox;
    combo->AddItem(u"short");
    Make({combo});
    // This measure is taken before the second item arrives. If it were kept as the answer after
    // AddItem, the next comparison would find no growth.
    const CNerUISize first = Preferred(combo);
    const CStringW longest(u"an item much longer than the first one");
    combo->AddItem(longest);
    EXPECT_EQ(Extent(combo, longest).cx - Extent(combo, CStringW(u"short")).cx,
              Preferred(combo).cx - first.cx);
    combo->RemoveAllItems();
    // With the items gone the text part is zero, so the width is the first one less the extent of
    // the word it then held.
    EXPECT_EQ(first.cx - Extent(combo, CStringW(u"short")).cx, Preferred(combo).cx) << "no item left";
}

TEST_F(ControlsMeasure, ButtonsAddTheirPaddingToTheirText) {
    struct Case {
        const char* name;
        CNerUIControlNative* control;
        const char16_t* text;
        SIZE padding;
    };
    // The padding is what the control wants beyond its text. A check box without text wants 14
    // across in place of 22, so 8 of the 22 go with the text, while the 6 in height stay.
    const Case cases[] = {
        {"push button", new CNerUIButton(u"Push"), u"Push", {8, 6}},
        {"check box", new CNerUICheckBox(u"Check"), u"Check", {22, 6}},
        {"check box without text", new CNerUICheckBox(u""), u"", {14, 6}},
        {"radio button", new CNerUIRadioButton(u"Radio"), u"Radio", {22, 6}},
    };
    std::vector<INerUIElement*> elements;
    for (const Case& c : cases)
        elements.push_back(c.control->GetNativeElement());
    Make(elements);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SIZE text = Extent(c.control, CStringW(c.text));
        const CNerUISize pref = Preferred(c.control->GetNativeElement());
        EXPECT_EQ(text.cx + c.padding.cx, pref.cx);
        EXPECT_EQ(text.cy + c.padding.cy, pref.cy);
    }
}

TEST_F(ControlsMeasure, ProgressBarsAndUpDownsKeepTheModelsDefaults) {
    auto* bar = new CNerUIProgressBar;
    auto* updown = new CNerUIUpDown;
    auto* sized = new CNerUIProgressBar;
    sized->SetSize(120, 16);
    Make({bar, updown, sized});
    EXPECT_EQ(0, Preferred(bar).cx);
    EXPECT_EQ(0, Preferred(updown).cy);
    EXPECT_EQ(120, Preferred(sized).cx);
    EXPECT_EQ(16, Preferred(sized).cy);
    RECT r;
    // The size set on the element must also be the size of the real window, not just the measure
    // it reports.
    GetWindowRect(sized->GetOwnWindow(), &r);
    EXPECT_EQ(16, r.bottom - r.top);
}

TEST_F(ControlsMeasure, AnAdoptedControlMeasuresAsTheModelWhateverItsText) {
    HWND parent = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND item = CreateWindowExW(0, u"Button", u"a long text the element does not measure",
                                WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 50, 20, parent,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(1001)), nullptr, nullptr);
    // This element is not handed to a host, so the test holds the reference to it and creates and
    // gives up its window by hand.
    CNerRefPtr<CNerUIControl> adopted(new CNerUIControl(item));
    ASSERT_TRUE(adopted->CreateNativeWindow(parent));
    EXPECT_EQ(0, adopted->CalcMinSize().cx);
    EXPECT_EQ(0, Preferred(adopted).cx);
    adopted->SetSize(80, 24);
    EXPECT_EQ(80, Preferred(adopted).cx);
    // The offer is larger than the set size both ways; the element does not stretch and answers
    // with 80.
    CNerUISize offer(200, 200);
    ASSERT_TRUE(adopted->GetCachedSize(offer));
    EXPECT_EQ(80, offer.cx);
    // With false the adopted window stays alive, and the parent destroyed next takes it along as
    // its child.
    adopted->DestroyNativeWindow(false);
    DestroyWindow(parent);
}

} // namespace
} // namespace NER::gui::test
