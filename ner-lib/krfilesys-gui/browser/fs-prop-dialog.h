// CGenericPropDialog: the item properties dialog (the sync tree view's item details, the
// explorer's file properties): a resizable window that shows lines of the form "name: value"
// in a read-only text box, the values lined up at a tab stop, with "Copy", which puts the text
// on the clipboard, and "Close", the default button, which ends the dialog with 2.
//
// The text is shown and copied with the password of every URL in it masked, whoever made it:
// neither the window nor the clipboard ever holds a password. Copy gives the text as it was
// passed in otherwise, with its blanks after the colons, not the tab-aligned copy on the
// screen.
//
// Use: construct with the title and the text (on the heap, referenced, as every toolkit
// dialog; the elements are built then), DoModal over the caller's window, Release. The result
// tells nothing of interest.
//
// Threads: the UI thread of the caller's window.
#pragma once

#include "portable/base/ner-string.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"

namespace NER {

class CGenericPropDialog : public CNerUIDialog {
public:
    // The command id of Close: the dialog's cancel, which ends it.
    static constexpr int kIdClose = 2;
    // The dialog family's bound of the first size, in 96-DPI pixels.
    static constexpr int kMaxFirstWidth = 800;
    static constexpr int kMaxFirstHeight = 200;

    CGenericPropDialog(const CStringW& sTitle, const CStringW& sText);
    ~CGenericPropDialog() override;

    // The text as the text box shows it: each line end "\r\n", each ": " as ":\t".
    static CStringW TabAlignedText(const CStringW& sText);

    // Copies m_sText to the clipboard; true, so that the dialog stays open.
    bool OnCopyClicked();

    CNerUIEdit* GetTextBox() const { return m_pTextBox; }
    CNerUIButton* GetCopyButton() const { return m_pCopyButton; }
    CNerUIButton* GetCloseButton() const { return m_pCloseButton; }

    // The item text as passed in (URL passwords masked), which Copy gives.
    CStringW m_sText;

private:
    CNerUIEdit* m_pTextBox = nullptr;
    CNerUIButton* m_pCopyButton = nullptr;
    CNerUIButton* m_pCloseButton = nullptr;
};

} // namespace NER

using NER::CGenericPropDialog;
