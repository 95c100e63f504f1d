// The numeric edit with spin of the option forms: an integer within a fixed range, typed into
// an edit or stepped with the up-down control beside it.
//
// A typed value is forced into the range at once (above the maximum it becomes the maximum,
// below the minimum the minimum; an empty edit reads as 0); the form hears of a change when the
// focus leaves the edit after its text changed. The spin steps within the up-down control's
// 16-bit range, while typed values may use the whole range. The edit is as wide as the
// maximum's decimal digits.
//
// Threads: the UI thread of the form's window.
#pragma once

#include <cstdint>

#include "windows-gui/gui/NerFormField.h"

namespace NER {

class CNerFormNumEditWithSpin : public CNerFormInputField {
public:
    CNerFormNumEditWithSpin(const CStringA& sIdClass, int32_t nMinimum, int32_t nMaximum);
    ~CNerFormNumEditWithSpin() override;

    CNerUIElementBase* CreateElement() override;
    CNerUIElementBase* GetInputElement() override { return m_pEdit; }
    CNerUIEdit* GetEdit() const { return m_pEdit; }
    CNerUIUpDown* GetSpin() const { return m_pSpin; }
    CNerUIText* GetCaptionElement() const { return m_pCaption; }
    CNerUITablePane* GetInputPane() const { return m_pInputPane; }
    int32_t GetMinimum() const { return m_nMinimum; }
    int32_t GetMaximum() const { return m_nMaximum; }
    bool IsModified() const { return m_bModified; }

    // The edit's width in characters for a maximum: its decimal digits (1 for maxima below 10,
    // also for those below 1).
    static int DigitsOf(int32_t nMaximum);

protected:
    void ApplyCaption(const CStringW& sText) override;
    void EnableParts(bool bEnable) override;
    bool OnEditChange();
    bool OnEditBlur();
    void Clamp();

    CNerRefPtr<CNerUIText> m_pCaption;
    CNerRefPtr<CNerUITablePane> m_pInputPane;
    CNerRefPtr<CNerUIEdit> m_pEdit;
    CNerRefPtr<CNerUIUpDown> m_pSpin;
    int32_t m_nMinimum;
    int32_t m_nMaximum;
    bool m_bModified = false;
};

CNerFormNumEditWithSpin* NerFormCreateNumEditWithSpin(const CStringA& sIdClass, int32_t nMinimum,
                                                      int32_t nMaximum);

} // namespace NER

using NER::CNerFormNumEditWithSpin;
using NER::NerFormCreateNumEditWithSpin;
