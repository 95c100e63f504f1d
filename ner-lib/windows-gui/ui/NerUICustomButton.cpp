// The custom button and its default look.
#include "windows-gui/ui/NerUICustomButton.h"

#include "windows-gui/ui/NerUIFocus.h"

namespace NER {

namespace {

constexpr int Colour(int r, int g, int b) {
    return r | (g << 8) | (b << 16);
}

// A rule for the content of a button in a state (0: any state).
CNerUIStyleSheet& ContentRule(CNerUIStyleSheet& sheet, char cState) {
    sheet.Rule(kNerUICustomButtonClass);
    if (cState != 0)
        sheet.PseudoClass(cState);
    return sheet.ChildStep().BeginRule(kNerUICustomButtonContentClass);
}

CNerUIStyleSheet& ButtonRule(CNerUIStyleSheet& sheet, char cState) {
    sheet.Rule(kNerUICustomButtonClass);
    if (cState != 0)
        sheet.PseudoClass(cState);
    return sheet;
}

} // namespace

void NerUIAddCustomButtonRules(CNerUIStyleSheet& sheet) {
    ContentRule(sheet, 0).Set(NerUIProp::ForegroundColor, Colour(0, 0, 0));
    ContentRule(sheet, 'i').Set(NerUIProp::BackgroundColor, Colour(225, 225, 225)).SetInset(2);
    ContentRule(sheet, 'u').SetInset(1);
    ContentRule(sheet, 'f').SetInset(0);
    ContentRule(sheet, 'h').Set(NerUIProp::BackgroundColor, Colour(229, 241, 251)).SetInset(2);
    ContentRule(sheet, 'p').Set(NerUIProp::BackgroundColor, Colour(204, 228, 247)).SetInset(2);
    ContentRule(sheet, 'o').SetInset(1);
    ContentRule(sheet, 'd')
        .Set(NerUIProp::ForegroundColor, Colour(131, 131, 131))
        .Set(NerUIProp::BackgroundColor, Colour(204, 204, 204))
        .SetInset(2)
        .Set(NerUIProp::DisabledLook, true);
    ButtonRule(sheet, 0).Set(NerUIProp::ForegroundColor, Colour(255, 255, 255));
    ButtonRule(sheet, 'i').SetInset(1).Set(NerUIProp::BackgroundColor, Colour(173, 173, 173));
    ButtonRule(sheet, 'u').SetInset(2).Set(NerUIProp::BackgroundColor, Colour(0, 120, 215));
    ButtonRule(sheet, 'f').SetInset(3).Set(NerUIProp::BackgroundColor, Colour(0, 120, 215));
    ButtonRule(sheet, 'h').SetInset(1).Set(NerUIProp::BackgroundColor, Colour(0, 120, 215));
    ButtonRule(sheet, 'p').SetInset(1).Set(NerUIProp::BackgroundColor, Colour(0, 84, 153));
    ButtonRule(sheet, 'o').SetInset(2);
    ButtonRule(sheet, 'd')
        .SetInset(1)
        .Set(NerUIProp::BackgroundColor, Colour(191, 191, 191))
        .Set(NerUIProp::DisabledLook, true);
}

CNerUICustomButton::CNerUICustomButton() {
    Init();
}

CNerUICustomButton::CNerUICustomButton(const CNerUITextID& text) {
    Init();
    CNerUITextID id = text;
    auto* pText = new CNerUIText(id.GetText());
    pText->SetProperty(NerUIProp::Multiline, false);
    pText->SetProperty(NerUIProp::WordWrap, false);
    pText->SetCenterHorizontally(true);
    pText->SetCenterVertically(true);
    m_pText = pText;
    pText->AddClass(kNerUICustomButtonContentClass);
    pText->SetProperty(NerUIProp::Focusable, false);
    SetContent(pText);
    SetProperty(NerUIProp::AccName, pText->GetText());
}

CNerUICustomButton::CNerUICustomButton(INerUIElement* pContent) {
    Init();
    if (pContent != nullptr) {
        pContent->AddClass(kNerUICustomButtonContentClass);
        pContent->SetProperty(NerUIProp::Focusable, false);
    }
    SetContent(pContent);
}

CNerUICustomButton::~CNerUICustomButton() = default;

void CNerUICustomButton::Init() {
    AddClassQuiet(kNerUICustomButtonClass);
    AddClassQuiet("__BUTTON__");
    SetProperty(NerUIProp::Focusable, true);
    // Drawn by the toolkit, it has no control to take Space and Return: the keys click it.
    SetProperty(NerUIProp::ClickOnSpaceAndReturn, true);
    SetProperty(NerUIProp::AccRole, kNerUIRolePushButton);
}

bool CNerUICustomButton::SetText(const CStringW& sText) {
    if (m_pText == nullptr)
        return false;
    if (m_pText->SetText(sText))
        m_pText->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
    SetProperty(NerUIProp::AccName, sText);
    return true;
}

// ---- the default button ----

void CNerUICustomButton::SetDefault(bool bDefault) {
    SetRawProperty(NerUIProp::Default, bDefault);
    m_defaults.Set(NerUIProp::Default, bDefault);
    InvalidateOwnArea();
}

void CNerUICustomButton::SetDefaultByProperty(bool bDefault) {
    SetProperty(NerUIProp::Default, bDefault);
}

void CNerUICustomButton::SetDefaultLook(bool bOn) {
    if (m_bDefaultLook == bOn)
        return;
    m_bDefaultLook = bOn;
    RestyleForState();
    InvalidateOwnArea();
}

CStringA CNerUICustomButton::GetPseudoClasses() {
    CStringA s = CNerUIElementBase::GetPseudoClasses();
    if (m_bDefaultLook && IsEnabled()) {
        if (!HasFocus())
            s.AppendChar('u');
        else if (IsHot())
            s.AppendChar('o');
    }
    return s;
}

CNerUIVariant CNerUICustomButton::GetDefaultProperty(int id) {
    CNerUIVariant v;
    if (m_defaults.Lookup(id, v))
        return v;
    return CNerUIContentWrapperBase::GetDefaultProperty(id);
}

void CNerUICustomButton::OnPropertiesChanged(const CNerList<int>& ids) {
    CNerUIContentWrapperBase::OnPropertiesChanged(ids);
    bool bLook = m_bDefaultLook;
    if (ids.Find(NerUIProp::Default) != nullptr)
        bLook = NerUIDefaultLookAfterChange(this, NerUIProp::Default, bLook);
    if (ids.Find(NerUIProp::Enabled) != nullptr)
        bLook = NerUIDefaultLookAfterChange(this, NerUIProp::Enabled, bLook);
    SetDefaultLook(bLook);
}

INerUIElement* CNerUICustomButton::HitTest(int32_t x, int32_t y) {
    if (!IsVisible() || !m_rect.Contains(x, y))
        return nullptr;
    return this;
}

void CNerUICustomButton::Detach() {
    SetDefaultLook(false);
    CNerUIContentWrapperBase::Detach();
}

} // namespace NER
