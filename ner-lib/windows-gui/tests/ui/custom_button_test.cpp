// The custom button: its look in each state from the host's rules (paint lists and pixels
// against golden files), its pseudo-classes and default-button state, its measuring around and
// without content, and the clickable table pane that wraps a table pane the same way.
#include <gtest/gtest.h>

#include <string>

#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUICustomButton.h"
#include "windows-gui/ui/NerUITablePaneBase.h"

namespace NER::gui::test {
namespace {

const char kData[] = "ner-lib/windows-gui/tests/ui/data";

constexpr COLORREF Rgb(int r, int g, int b) {
    return static_cast<COLORREF>(r | (g << 8) | (b << 16));
}
constexpr COLORREF kBlue = Rgb(0, 120, 215);
constexpr COLORREF kPressedBlue = Rgb(0, 84, 153);
constexpr COLORREF kFace = Rgb(225, 225, 225);
constexpr COLORREF kHotFace = Rgb(229, 241, 251);
constexpr COLORREF kPlainBorder = Rgb(173, 173, 173);
constexpr COLORREF kDisabledBorder = Rgb(191, 191, 191);
constexpr COLORREF kDisabledFace = Rgb(204, 204, 204);
constexpr COLORREF kDisabledText = Rgb(131, 131, 131);

// A custom button whose hover, press and focus states the test sets as the mouse and the
// focus logic would.
class CTestButton : public CNerUICustomButton {
public:
    explicit CTestButton(const char16_t* text) : CNerUICustomButton(CNerUITextID(text)) {}
    CTestButton() = default;
    // The states are the test's: the host's own focus keeps off these buttons.
    bool CanTakeFocus() override { return false; }
    void SetStates(bool focus, bool hot, bool pressed) {
        m_bFocus = focus;
        m_bHot = hot;
        m_bPressed = pressed;
        RestyleForState();
    }
};

enum class State { Plain, Default, Focused, DefaultFocusedHot, Hot, Pressed, Disabled };

void Apply(CTestButton* b, State s) {
    switch (s) {
    case State::Default:
        b->SetDefaultLook(true);
        break;
    case State::Focused:
        b->SetDefaultLook(true);
        b->SetStates(true, false, false);
        break;
    case State::DefaultFocusedHot:
        b->SetDefaultLook(true);
        b->SetStates(true, true, false);
        break;
    case State::Hot:
        b->SetStates(false, true, false);
        break;
    case State::Pressed:
        b->SetStates(false, true, true);
        break;
    case State::Disabled:
        b->SetProperty(NerUIProp::Enabled, false);
        break;
    default:
        break;
    }
}

class CustomButton : public PaintTest {
protected:
    void Relayout() {
        Pump();
        m_backend.AdvanceClock(100);
        Pump();
    }
    // Buttons of 100 x 30, one row each, at (10, 10 + 40 * i).
    void Build(const std::vector<State>& states) {
        auto* pane = new CFixedPane;
        pane->SetProperty(NerUIProp::BackgroundColor, 0xFFFFFF);
        for (size_t i = 0; i < states.size(); ++i) {
            auto* b = new CTestButton(u"Start");
            // The states are set by hand below: the host's focus logic must not hand the
            // first button the real focus (and with it the focused look) as the window shows.
            b->SetProperty(NerUIProp::Focusable, false);
            const int y = 10 + 40 * static_cast<int>(i);
            pane->Put(b, CNerUIRect(10, y, 110, y + 30));
            m_buttons.push_back(b);
        }
        Host(pane, 120, 10 + 40 * static_cast<int>(states.size()));
        for (size_t i = 0; i < states.size(); ++i)
            Apply(m_buttons[i], states[i]);
        // The new insets lay the buttons out again after the host's short delay.
        Relayout();
    }
    std::vector<CTestButton*> m_buttons;
};

// The border width and the face colour of the button at row i: the pixels along its diagonal.
int BorderWidth(const CanvasDc& canvas, int row, COLORREF border) {
    const int x0 = 10, y0 = 10 + 40 * row;
    int n = 0;
    while (n < 10 && canvas.Color(x0 + n, y0 + n) == border)
        ++n;
    return n;
}

TEST_F(CustomButton, EachStateShowsItsBorderAndFaceAndTheTextStaysPut) {
    const std::vector<State> states = {State::Plain, State::Default, State::Focused, State::DefaultFocusedHot,
                                       State::Hot,   State::Pressed, State::Disabled};
    Build(states);
    // The focus ring would cross the border measured here; it has its own test.
    for (CTestButton* b : m_buttons)
        b->SetFocusCues(false);
    CanvasDc canvas(120, 10 + 40 * static_cast<int>(states.size()), 0x000000);
    std::string list = PaintInto(canvas);
    const struct {
        COLORREF border;
        int width;
        COLORREF face;
    } want[] = {
        {kPlainBorder, 1, kFace},              // plain
        {kBlue, 2, kFace},                     // default: 2 pixels blue, 1 pixel of padding
        {kBlue, 3, kFace},                     // focused: 3 pixels, no padding
        {kBlue, 2, kHotFace},                  // default, focused and hot
        {kBlue, 1, kHotFace},                  // hot
        {kPressedBlue, 1, Rgb(204, 228, 247)}, // pressed
        {kDisabledBorder, 1, kDisabledFace},   // disabled
    };
    for (size_t i = 0; i < states.size(); ++i) {
        const int row = static_cast<int>(i);
        EXPECT_EQ(want[i].width, BorderWidth(canvas, row, want[i].border)) << "row " << i;
        // Inside the border the content's face, padding included (the focus ring aside).
        const int y0 = 10 + 40 * row;
        EXPECT_EQ(want[i].face, canvas.Color(10 + 4, y0 + 4)) << "row " << i;
        EXPECT_EQ(want[i].face, canvas.Color(10 + want[i].width, y0 + 15)) << "row " << i;
        // Border and padding add up to 3: the text lies in the same place in every state.
        EXPECT_EQ(3, want[i].width + m_buttons[i]->GetTextContent()->GetPropertyAs(NerUIProp::InsetLeft))
            << "row " << i;
    }
    // Black text on the enabled buttons, grey on the disabled one.
    EXPECT_GT(canvas.CountNot(kFace, 14, 14, 106, 36), 10);
    const int disabledY = 10 + 40 * 6;
    int grey = 0, black = 0;
    for (int y = disabledY + 3; y < disabledY + 27; ++y) {
        for (int x = 13; x < 107; ++x) {
            const COLORREF c = canvas.Color(x, y);
            // The glyphs' edges blend the grey into the face: neutral and darker than the face.
            grey += c != kDisabledFace && GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c) &&
                    GetRValue(c) >= 131 && GetRValue(c) < 204;
            black += c == 0x000000;
        }
    }
    EXPECT_GT(grey, 10) << "grey text";
    EXPECT_EQ(0, black);
    EXPECT_NE(std::string::npos,
              Find(list, "DrawTextW(canvas, \"Start\", {11,251,109,279}, 0x2865) font(Verdana,-12,400) "
                         "text=#838383"))
        << list;
    ExpectGoldenText(kData, "custom-button-states.txt", list);
    ExpectGoldenPng(kData, "custom-button-states.png", canvas.Image());
}

TEST_F(CustomButton, TheFocusRingRunsOnePixelOutsideTheContent) {
    Build({State::Focused, State::DefaultFocusedHot});
    CanvasDc canvas(120, 90, 0x000000);
    std::string list = PaintInto(canvas);
    // Border 3 and padding 0: the ring on the border's inner pixel; border 2 and padding 1: on
    // the border's outer pixel.
    EXPECT_NE(std::string::npos, Find(list, "DrawFocusRect(canvas, {12,12,108,38})")) << list;
    EXPECT_NE(std::string::npos, Find(list, "DrawFocusRect(canvas, {11,51,109,79})")) << list;
    ExpectGoldenPng(kData, "custom-button-focus.png", canvas.Image());
}

TEST_F(CustomButton, PseudoClassesAddTheDefaultStatesOfAnEnabledButton) {
    const struct {
        const char* what;
        bool look, focus, hot, enabled;
        const char* classes;
    } cases[] = {
        {"plain", false, false, false, true, "i"},
        {"default", true, false, false, true, "iu"},
        {"default and hot", true, false, true, true, "hu"},
        {"default and focused", true, true, false, true, "if"},
        {"default, focused and hot", true, true, true, true, "hfo"},
        {"focused and hot, not default", false, true, true, true, "hf"},
        {"disabled default", true, false, false, false, "d"},
    };
    for (const auto& c : cases) {
        CNerRefPtr<CTestButton> b(new CTestButton(u"x"));
        b->SetDefaultLook(c.look);
        b->SetStates(c.focus, c.hot, false);
        b->SetProperty(NerUIProp::Enabled, c.enabled);
        EXPECT_EQ(CStringA(c.classes), b->GetPseudoClasses()) << c.what;
    }
}

TEST_F(CustomButton, SetDefaultWritesTheValueWithoutRestylingAndThePropertyFormRestyles) {
    CNerRefPtr<CTestButton> b(new CTestButton(u"OK"));
    const uint64_t before = b->GetRestyleCount();
    b->SetDefault(true);
    EXPECT_TRUE(b->GetProperty(NerUIProp::Default).GetBool());
    EXPECT_EQ(before, b->GetRestyleCount()) << "no property-change handling";
    EXPECT_FALSE(b->GetDefaultLook());
    EXPECT_TRUE(b->GetDefaultProperty(NerUIProp::Default).GetBool());

    CNerRefPtr<CTestButton> c(new CTestButton(u"Go"));
    c->SetDefaultByProperty(true);
    EXPECT_TRUE(c->GetDefaultLook()) << "no push button holds the focus: the look follows Default";
    EXPECT_EQ(CStringA("iu"), c->GetPseudoClasses());
    c->SetDefaultByProperty(false);
    EXPECT_FALSE(c->GetDefaultLook());
}

TEST_F(CustomButton, ADefaultButtonDropsItsLookWhenTakenOffTheHost) {
    Build({State::Default});
    CTestButton* b = m_buttons[0];
    ASSERT_TRUE(b->IsNativelyInitialized());
    ASSERT_EQ(2, b->GetPropertyAs(NerUIProp::InsetLeft));
    static_cast<INerUINativeInterface*>(b)->Detach();
    EXPECT_FALSE(b->GetDefaultLook());
    EXPECT_EQ(CStringA("i"), b->GetPseudoClasses());
    EXPECT_EQ(1, b->GetPropertyAs(NerUIProp::InsetLeft)) << "restyled as a plain button";
    EXPECT_FALSE(b->GetTextContent()->IsInitialized()) << "the content is detached with it";
}

TEST_F(CustomButton, TheButtonIsMadeAsAFocusablePushButtonAroundAnUnfocusableText) {
    CNerRefPtr<CTestButton> b(new CTestButton(u"Save"));
    CNerUIText* t = b->GetTextContent();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(static_cast<INerUIElement*>(b.p), t->GetParentElement());
    EXPECT_TRUE(b->HasClass(kNerUICustomButtonClass));
    EXPECT_TRUE(b->HasClass("__BUTTON__"));
    EXPECT_TRUE(t->HasClass(kNerUICustomButtonContentClass));
    EXPECT_TRUE(b->GetBoolProperty(NerUIProp::Focusable));
    EXPECT_TRUE(b->GetBoolProperty(NerUIProp::ClickOnSpaceAndReturn)) << "no control keeps the keys";
    EXPECT_FALSE(t->GetBoolProperty(NerUIProp::Focusable));
    EXPECT_EQ(kNerUIRolePushButton, b->GetProperty(NerUIProp::AccRole).GetInt());
    EXPECT_EQ(CStringW(u"Save"), b->GetProperty(NerUIProp::AccName).ToString());
    EXPECT_EQ(static_cast<UINT>(DT_SINGLELINE | DT_VCENTER | DT_CENTER),
              t->GetDrawFormat() & (DT_SINGLELINE | DT_VCENTER | DT_CENTER));
    EXPECT_TRUE(b->SetText(u"Save all"));
    EXPECT_EQ(CStringW(u"Save all"), t->GetText());
    EXPECT_EQ(CStringW(u"Save all"), b->GetProperty(NerUIProp::AccName).ToString());
}

TEST_F(CustomButton, APointOverTheTextHitsTheButton) {
    Build({State::Plain});
    CTestButton* b = m_buttons[0];
    EXPECT_EQ(static_cast<INerUIElement*>(b), b->HitTest(60, 25));
    EXPECT_EQ(nullptr, b->HitTest(5, 25));
}

// ---- measuring ----

TEST_F(CustomButton, WithoutContentItMeasuresNothingAndHasNoPreferredSize) {
    CNerRefPtr<CTestButton> b(new CTestButton());
    EXPECT_EQ(nullptr, b->GetContentElement());
    EXPECT_EQ(CNerUISize(0, 0), b->CalcMinSize());
    CNerUISize pref(7, 7);
    EXPECT_FALSE(b->CalcPreferredSize(pref));
    CNerUISize offer(50, 20);
    EXPECT_TRUE(b->GetCachedSize(offer));
    EXPECT_EQ(CNerUISize(0, 0), offer) << "the model's answer for no content";
}

TEST_F(CustomButton, AroundContentItMeasuresTheContentPlusItsFrame) {
    Build({State::Plain, State::Focused});
    for (CTestButton* b : m_buttons) {
        CNerUIText* t = b->GetTextContent();
        const int frame = 2 * b->GetPropertyAs(NerUIProp::InsetLeft);
        const CNerUISize textMin = t->CalcMinSize();
        EXPECT_EQ(CNerUISize(textMin.cx + frame, textMin.cy + frame), b->CalcMinSize());
        CNerUISize textPref, pref;
        ASSERT_TRUE(t->CalcPreferredSize(textPref));
        ASSERT_TRUE(b->CalcPreferredSize(pref));
        EXPECT_EQ(CNerUISize(textPref.cx + frame, textPref.cy + frame), pref);
        // Offered a size, the content answers for the offer without the frame.
        CNerUISize offer(300, 200), inner(300 - frame, 200 - frame);
        ASSERT_TRUE(b->GetCachedSize(offer));
        ASSERT_TRUE(t->GetCachedSize(inner));
        EXPECT_EQ(CNerUISize(inner.cx + frame, inner.cy + frame), offer);
    }
}

TEST_F(CustomButton, TheEnlargementWidensTheContentInsideTheBorder) {
    CNerRefPtr<CTestButton> b(new CTestButton(u"Wide"));
    const CNerUISize before = b->CalcMinSize();
    b->SetProperty(NerUIProp::EnlargeWidthBy, 5);
    EXPECT_TRUE(b->GetOwnStyle().Find(NerUIProp::EnlargeWidthBy) == nullptr);
    EXPECT_EQ(5, b->GetTextContent()->GetProperty(NerUIProp::EnlargeWidthBy).GetInt());
    EXPECT_EQ(before.cx + 10, b->CalcMinSize().cx) << "counted once, in the content";
}

// ---- the clickable table pane ----

TEST_F(CustomButton, TheTablePaneBaseWrapsItsPaneAndKeepsItsPressedLook) {
    auto* inner = new CNerUITablePane();
    auto* label = new CNerUIText(CStringW(u"Backup"));
    inner->Add(label);
    auto* base = new CNerUITablePaneBase(inner);
    EXPECT_EQ(inner, base->GetTablePane());
    EXPECT_EQ(static_cast<INerUIElement*>(inner), base->GetContentElement());
    base->SetTooltipText(CNerUITextID(u"Change job direction"));
    base->SetPartKind(NerUIPartKind::ToolbarButton);
    auto* pane = new CFixedPane;
    pane->Put(base, CNerUIRect(5, 5, 105, 35));
    Host(pane, 110, 40);
    EXPECT_TRUE(inner->IsInitialized()) << "the inner pane is created with the wrapper";
    EXPECT_TRUE(label->IsInitialized());
    EXPECT_FALSE(base->IsPressed());
    base->SetPressed(true);
    EXPECT_TRUE(base->IsPressed());
    EXPECT_EQ(NerUIPartState::Pressed, base->PartStateIndex());
    CNerUIThemePart part;
    ASSERT_TRUE(base->GetThemePart(part));
    EXPECT_EQ(DFCS_PUSHED, part.nClassicFlags);
    // The inner pane fills the wrapper's content rectangle.
    EXPECT_EQ(base->GetContentRect(), inner->GetRect());
    EXPECT_EQ(CStringW(u"Change job direction"), base->GetTooltipText().GetText());
    CNerUISize paneMin = inner->CalcMinSize();
    const CNerUISize frame(
        base->GetPropertyAs(NerUIProp::InsetLeft) + base->GetPropertyAs(NerUIProp::InsetRight),
        base->GetPropertyAs(NerUIProp::InsetTop) + base->GetPropertyAs(NerUIProp::InsetBottom));
    EXPECT_EQ(CNerUISize(paneMin.cx + frame.cx, paneMin.cy + frame.cy), base->CalcMinSize());
    // Pressed, the flat button shows a sunken edge.
    CanvasDc canvas(110, 40, 0x000000);
    std::string list = PaintInto(canvas);
    EXPECT_NE(std::string::npos, Find(list, "DrawEdge(canvas, {5,5,105,35}, 0x2, 0xB)")) << list;
}

} // namespace
} // namespace NER::gui::test
