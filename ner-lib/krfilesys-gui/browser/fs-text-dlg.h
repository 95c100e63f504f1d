// CGetTextDlg: a small modal text entry with an icon ("new_folder.ico" of the "krfilesys"
// folder), a word-wrapped prompt, an edit box and OK/Cancel; the browse dialog names a new
// folder with it. The layout is built by the constructor.
//
// Use: construct on the heap and reference it (as every toolkit dialog), DoModal over the
// caller's window (1 for OK, 2 for Cancel), GetText when the result is 1, Release. GetText
// answers the typed text after Cancel as well; only the caller knows whether it counts. The
// text comes as typed: callers trim it.
//
// Threads: the UI thread of the caller's window.
#pragma once

#include "portable/base/ner-string.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"

namespace NER {

// The dialog's icon in the "krfilesys" folder.
constexpr const char16_t* kKrNewFolderIconFile = u"new_folder.ico";

class CGetTextDlg : public CNerUIDialog {
public:
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;

    CGetTextDlg(const CStringW& sTitle, const CStringW& sPrompt);
    ~CGetTextDlg() override;

    // The edit box's text; empty (and a failed check) when there is no edit box.
    CStringW GetText();

    CStringW m_sPrompt;
    CStringW m_sIconName;
    CNerUIEdit* m_pEdText = nullptr;
};

} // namespace NER

using NER::CGetTextDlg;
