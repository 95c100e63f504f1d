// CEnterOTPdlg: the small modal dialog that asks for a one-time password when the online account
// service wants one: a title, a one-line prompt, an edit box, OK (the default button, so Enter
// confirms) and Cancel. The Connect set-up's account page asks with it, and so does the own
// transfer protocol client of the window programs once they install the window prompt.
//
// Use: construct (on the heap, referenced, as every toolkit dialog), set m_sTitle and m_sPrompt,
// BuildContent once, DoModal once; a result of 1 leaves the code in m_sOTP without white space at
// its ends, any other result means cancelled.
//
// Threads: the thread that runs the dialog (each thread's windows have their own queue).
#pragma once

#include "portable/base/ner-string.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"
#include "windows-gui/ui/NerUIFonts.h"

namespace NER {

// The title both askers give the dialog.
constexpr const char16_t* kKrOtpDialogTitle = u"Korvelan Connect Authentication";

class CEnterOTPdlg : public CNerUIDialog {
public:
    CEnterOTPdlg();
    ~CEnterOTPdlg() override;

    void BuildContent();
    // The edit box's text, trimmed, into m_sOTP; false, so that OK's id 1 ends the dialog.
    bool OnOk();

    CNerUIEdit* GetEdit() const { return m_pEdit; }
    CNerUIButton* GetOkButton() const { return m_pOkButton; }

    // Empty leaves the window title empty.
    CStringW m_sTitle;
    CStringW m_sPrompt;
    CStringW m_sOTP;

private:
    CNerRefPtr<CNerUIButton> m_pOkButton;
    CNerRefPtr<CNerUIEdit> m_pEdit;
    CNerUIFontDesc m_font;
};

// Asks with the dialog, over the active window of the calling thread: the code on OK, false on
// anything else. The prompt of the window programs' one-time codes.
bool KrAskOneTimeCodeInWindow(const CStringA& sPromptA, CStringA& sCodeA);
// Makes the own transfer protocol client ask for one-time codes with the dialog instead of on
// the terminal: the window programs call it once at start.
void KrInstallWindowOneTimeCodePrompt();

} // namespace NER

using NER::CEnterOTPdlg;
using NER::kKrOtpDialogTitle;
using NER::KrAskOneTimeCodeInWindow;
using NER::KrInstallWindowOneTimeCodePrompt;
