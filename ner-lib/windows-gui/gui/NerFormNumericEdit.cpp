#include "windows-gui/gui/NerFormNumericEdit.h"

namespace NER {

namespace {
// The up-down control counts in 16 bits.
constexpr int32_t kSpinLowest = -32768;
constexpr int32_t kSpinHighest = 32767;
} // namespace

int CNerFormNumEditWithSpin::DigitsOf(int32_t nMaximum) {
    // The integer part of the decimal logarithm plus one; no digit count is defined below 1,
    // where one character is room enough for the typing to begin.
    int nDigits = 1;
    for (int64_t n = nMaximum; n >= 10; n /= 10)
        ++nDigits;
    return nDigits;
}

CNerFormNumEditWithSpin::CNerFormNumEditWithSpin(const CStringA& sIdClass, int32_t nMinimum, int32_t nMaximum)
    : CNerFormInputField("NERFORM_NUMEDITWITHSPIN", sIdClass), m_pCaption(new CNerUIText()),
      m_nMinimum(nMinimum), m_nMaximum(nMaximum) {
    CStringW sStart;
    sStart.Format(u"%d", nMinimum);

    m_pInputPane = new CNerUITablePane();
    m_pSpin = new CNerUIUpDown();
    m_pSpin->AddClass("NERFORM_NUMEDITWITHSPIN_SPIN");
    m_pEdit = new CNerUIEdit();
    m_pEdit->AddClass("NERFORM_NUMEDITWITHSPIN_EDIT");
    m_pSpin->SetRange(nMinimum < kSpinLowest ? kSpinLowest : nMinimum,
                      nMaximum > kSpinHighest ? kSpinHighest : nMaximum);

    m_pEdit->SetEditText(sStart);
    m_pEdit->SetProperty(NerUIProp::Number, true);
    m_pEdit->SetProperty(NerUIProp::MinWidthChars, DigitsOf(nMaximum));
    m_pEdit->SetProperty(NerUIProp::NoPreferredWidth, true);

    m_pInputPane->GetTableBuilder().Add(m_pEdit).Add(m_pSpin).Done();
    m_pSpin->SetBuddy(m_pEdit);

    using CHandler = CNerSimpleEventHandlerT<CNerFormNumEditWithSpin>;
    m_pEdit->AddEventHandler(NerUIEvent::Change, new CHandler(this, &CNerFormNumEditWithSpin::OnEditChange));
    m_pEdit->AddEventHandler(NerUIEvent::Blur, new CHandler(this, &CNerFormNumEditWithSpin::OnEditBlur));
}

CNerFormNumEditWithSpin::~CNerFormNumEditWithSpin() = default;

CNerUIElementBase* CNerFormNumEditWithSpin::CreateElement() {
    return NerFormMakeFieldLayout(m_pCaption, m_pInputPane, nullptr);
}

void CNerFormNumEditWithSpin::ApplyCaption(const CStringW& sText) {
    ShowCaptionText(m_pCaption, sText);
}

void CNerFormNumEditWithSpin::EnableParts(bool bEnable) {
    EnablePart(m_pCaption, bEnable);
    EnablePart(m_pEdit, bEnable);
    EnablePart(m_pSpin, bEnable);
}

bool CNerFormNumEditWithSpin::OnEditChange() {
    m_bModified = true;
    Clamp();
    return true;
}

bool CNerFormNumEditWithSpin::OnEditBlur() {
    if (m_bModified)
        NotifyChanged();
    m_bModified = false;
    return false;
}

void CNerFormNumEditWithSpin::Clamp() {
    int32_t v = m_pEdit->GetValue().GetInt();
    if (v > m_nMaximum)
        m_pEdit->SetValue(CNerUIVariant(static_cast<int>(m_nMaximum)));
    if (v < m_nMinimum)
        m_pEdit->SetValue(CNerUIVariant(static_cast<int>(m_nMinimum)));
}

CNerFormNumEditWithSpin* NerFormCreateNumEditWithSpin(const CStringA& sIdClass, int32_t nMinimum,
                                                      int32_t nMaximum) {
    return new CNerFormNumEditWithSpin(sIdClass, nMinimum, nMaximum);
}

} // namespace NER
