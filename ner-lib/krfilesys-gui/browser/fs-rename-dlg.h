// CItemRenameDlg: the one-line text prompt of the file views, the browse dialog and the main
// window (rename an item, an account, a job or a group; name a new folder, a clone or a group):
// a title, a prompt above an edit box holding an initial text, and OK and Cancel. It does no
// file-system work; the callers decide what an empty or unchanged result means.
//
// Use, always in this order: construct with the initial text (on the heap, referenced, as every
// toolkit dialog), set m_sTitle and m_sPrompt, BuildLayout once, DoModal once over the caller's
// window; a result of 1 (OK) leaves the text in m_sText with white space cut at both ends, any
// other result means cancelled. OK is disabled while the edit box is empty, from its first change
// on; the initial text, even an empty one, leaves it enabled.
//
// Threads: the UI thread of the caller's window.
#pragma once

#include "portable/base/ner-string.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"
#include "windows-gui/ui/NerUIFonts.h"

namespace NER {

class CItemRenameDlg : public CNerUIDialog {
public:
    // The id of OK, which ends the dialog with 1, and of Cancel, which ends it with 2.
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;

    explicit CItemRenameDlg(const CStringW& sText);
    ~CItemRenameDlg() override;

    void BuildLayout();
    // The edit box's text, cut at both ends, becomes the result; false, so that the button's id
    // ends the dialog.
    bool OnOkClicked();
    // The edit box's text as it stands; OK enabled exactly when it is not empty.
    bool OnTextChanged();

    CNerUIButton* GetOkButton() const { return m_pOkButton; }
    CNerUIEdit* GetEdit() const { return m_pEdit; }

    // Empty leaves the window's default title.
    CStringW m_sTitle;
    CStringW m_sPrompt;
    CStringW m_sText;
    CStringW m_sInitialText;

private:
    CNerUIButton* m_pOkButton = nullptr;
    CNerUIEdit* m_pEdit = nullptr;
    CNerUIFontDesc m_font;
};

} // namespace NER

using NER::CItemRenameDlg;
