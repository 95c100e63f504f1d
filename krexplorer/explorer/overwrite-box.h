// COverwriteMsgBox: the question a copy asks before it writes onto an existing file. It names the
// file, shows size and modification time of both sides and offers three clickable choices
// (Overwrite, Skip, Copy if newer), a box that applies the choice to every later conflict of the
// same operation, and Cancel. The box only collects the answer; KrOverwriteDecision turns it into
// the code the task acts on.
//
// Threads: made and run modally on the thread that asks (a file operation's worker thread), over
// the progress dialog's window.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"

namespace NER {

// The box's numbered texts with their English defaults.
enum KrOverwriteTextId {
    kKrTextSameNameExists = 8515,
    kKrTextSkipCopy = 8516,
    kKrTextDoOverwrite = 8517,
    kKrTextReplaceSrcByDst = 8518,
    kKrTextKeepDstFile = 8519,
    kKrTextCopyIfNewer = 8520,
    kKrTextCopyIfSrcNewer = 8521,
    kKrTextSameForOthers = 8522,
    kKrTextFileSize = 8523,
    kKrTextDateModified = 8524,
};
void KrOverwriteAddTexts();
// The bands of the explorer's dialogs: inactive-caption colours, caption text.
void KrPaintAsCaptionBand(CNerUIElementBase* pElement);

class CNerUIPicture;
// The shell's picture of a file of that name (its kind by the name alone), 60 pixels square with
// a padding of 5; without one, an empty picture and the failure reported.
CNerUIPicture* KrOverwriteFileIcon(const CStringW& sName);

class COverwriteMsgBox : public CNerUIDialog {
public:
    // The answers the box collects.
    enum : int { kOverwrite = 0, kSkip = 1, kCopyIfNewer = 2, kNoChoice = 3 };
    // The bound of the first width, in 96-DPI pixels.
    static constexpr int kMaxFirstWidth = 500;

    COverwriteMsgBox(const NerFileInfo& source, const NerFileInfo& destination);
    ~COverwriteMsgBox() override;

    // The answer (kNoChoice after Cancel, Escape or the window closed) and the box's state.
    void GetResult(int& nAnswer, bool& bSameForAll) const;

    bool OnOverwriteClicked() { return Choose(kOverwrite); }
    bool OnSkipClicked() { return Choose(kSkip); }
    bool OnCopyIfNewerClicked() { return Choose(kCopyIfNewer); }

    CNerUICheckBox* m_pSameForAll = nullptr;
    CNerUIButton* m_pCancel = nullptr;
    CNerUITablePane* m_pChoices[3] = {nullptr, nullptr, nullptr};
    int m_nAnswer = kNoChoice;

private:
    bool Choose(int nAnswer);
    CNerUITablePane* AddChoice(CNerUITablePane* pParent, int nTitle, int nText, const NerFileInfo* pFile,
                               bool (COverwriteMsgBox::*pfnHandler)());
};

// The code a task acts on: Overwrite 5, Skip 3, Copy if newer 4, each with 0xFFFF in the upper
// half when it holds for every later conflict; no choice (or an unknown answer) 1 or 3 as the
// copy expects: no choice stops the operation, an unknown answer skips.
int KrOverwriteDecision(int nAnswer, bool bSameForAll);

} // namespace NER

using NER::COverwriteMsgBox;
using NER::KrOverwriteAddTexts;
using NER::KrOverwriteDecision;
