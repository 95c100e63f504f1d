// The rich edit element: an edit over the rich edit control of the library loaded once for
// the program ("Riched20.dll" with "RichEdit20W", else "RichEdit32.dll" with "RICHEDIT"). It
// keeps the plain edit's Tab and Return and its undo recording; its value has CR LF line ends
// while the control keeps a single CR for each.
//
// Threads: the UI thread of its host.
#pragma once

#include "windows-gui/ui/NerUIControls.h"

namespace NER {

class CNerUIRichEdit : public CNerUIEdit {
public:
    explicit CNerUIRichEdit(const CStringW& sText = CStringW());

    // Off before the control is made: the control behaves as a rich edit, not as a system edit.
    void SetEmulateSystemEdit(bool b) { m_bEmulateSystemEdit = b; }
    bool GetEmulateSystemEdit() const { return m_bEmulateSystemEdit; }
    CNerUIVariant GetValue() override;
    void SetValue(const CNerUIVariant& value) override;
    bool OnEvent(CNerUIEvent& event) override { return OnPlainEditEvent(event); }
    void ApplyControlStyle() override;
    CStringW GetControlText() override;
    // The caret and the bars are the rich edit control's own.
    void UpdateScrollBars() override {}
    void UpdateOverwriteCaret(bool) override {}

    // The class of the loaded library, or null when none loads (reported once asked).
    static const char16_t* LoadRichEditClass();

protected:
    void BeforeCreate() override;

    bool m_bEmulateSystemEdit = true;
};

} // namespace NER

using NER::CNerUIRichEdit;
