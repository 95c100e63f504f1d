// KrTipPaneV10: the advice bar above the change tree. The selector makes one for the whole view
// area and fills it with the tip of whichever view is current (conflicts found, errors, lock
// errors): a word-wrapped message, optionally the three "wins" choices that decide every
// conflict of the job at once, optionally a check box (the override of stale locks) and a close
// glyph. A choice or the close glyph goes to the selector, which owns what they mean.
//
// The pane starts hidden; its colours are black text on the background the selector gives (the
// system's info colour for 0).
//
// Threads: the UI thread of the main window.
#pragma once

#include <cstdint>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUITablePaneBase.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

class CSyncTreeDlgSelector;

// The three choices in the order the bar shows them.
enum KrTipChoiceIndex : int {
    KR_TIP_LEFT_WINS = 0,
    KR_TIP_RIGHT_WINS = 1,
    KR_TIP_NEWER_WINS = 2,
    KR_TIP_CHOICE_COUNT = 3,
};

// One choice: its text key and English default, its icon, and what the selector's
// ResolveAllConflicts receives (0 newer file wins, 1 left side wins, 2 right side wins).
struct KrTipChoiceDef {
    int m_nTextId;
    const char16_t* m_szKey;
    const char16_t* m_szEnglish;
    int m_nIconId;
    int m_nResolve;
};
extern const KrTipChoiceDef g_aKrTipChoices[KR_TIP_CHOICE_COUNT];

class KrTipPaneV10 : public CNerUITablePane {
public:
    // Builds the whole pane; the owner receives the clicks (a null owner takes none).
    explicit KrTipPaneV10(CSyncTreeDlgSelector* pOwner);
    ~KrTipPaneV10() override;
    KrTipPaneV10(const KrTipPaneV10&) = delete;
    KrTipPaneV10& operator=(const KrTipPaneV10&) = delete;

    // Remembers the flag and shows or hides the pane.
    void SetShown(bool bShown);
    bool IsShown() const { return m_bShown; }
    void SetMessage(const CStringW& sText);
    CStringW GetMessage() const;
    // Black text on the colour; 0 means the system's info background.
    void SetBackgroundColor(COLORREF clr);
    // The colour the pane paints now (0 resolved to the system colour).
    COLORREF GetBackgroundColor() const { return m_clrBack; }
    void ShowChoices(bool bShow);
    // Visible with the text and the state.
    void ShowCheckBox(const CStringW& sText, bool bChecked);
    void HideCheckBox();
    // True only for a visible, checked box.
    bool IsCheckBoxChecked() const;

    // ---- the clicks (each reports the event handled) ----
    bool OnLeftSideWinsClick() { return OnChoice(KR_TIP_LEFT_WINS); }
    bool OnRightSideWinsClick() { return OnChoice(KR_TIP_RIGHT_WINS); }
    bool OnNewerFilesWinClick() { return OnChoice(KR_TIP_NEWER_WINS); }
    bool OnCloseClick();

    // ---- the elements, for the selector's layout and the tests ----
    CNerUIText* GetMessageText() const { return m_pMessage; }
    CNerUITablePaneBase* GetChoiceButton(int nIndex) const { return m_apChoices[nIndex]; }
    CNerUICheckBox* GetCheckBox() const { return m_pCheckBox; }
    CNerUIPicture* GetCloseButton() const { return m_pClose; }
    CNerUITablePane* GetChoiceRow() const { return m_pChoiceRow; }
    CNerUIFontDesc& GetLinkFont() { return m_linkFont; }
    CSyncTreeDlgSelector* GetOwner() const { return m_pOwner; }

private:
    bool OnChoice(int nIndex);
    CNerUITablePaneBase* MakeChoiceButton(int nIndex);

    CSyncTreeDlgSelector* m_pOwner;
    CNerUIText* m_pMessage = nullptr;
    CNerUITablePaneBase* m_apChoices[KR_TIP_CHOICE_COUNT] = {};
    CNerUITablePane* m_pChoiceRow = nullptr;
    CNerUICheckBox* m_pCheckBox = nullptr;
    CNerUIPicture* m_pClose = nullptr;
    CNerUIFontDesc m_linkFont;
    COLORREF m_clrText = RGB(0, 0, 0);
    COLORREF m_clrBack = 0;
    bool m_bShown = false;
};

} // namespace NER

using NER::g_aKrTipChoices;
using NER::KrTipChoiceDef;
using NER::KrTipChoiceIndex;
using NER::KrTipPaneV10;
using enum NER::KrTipChoiceIndex;
