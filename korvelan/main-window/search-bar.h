// CSearchBarPane: the search box under the main window's toolbar. It hands the typed text to
// its target, the host of the jobs' analyse/sync views, whose current view selects the next or
// previous matching item of its change tree. Typing searches forwards with every change of
// the text; Enter searches forwards and Shift+Enter backwards, each when the key is released;
// the two arrow buttons do the same and the clear button empties the text. While the text is
// empty the bar shows its search icon and hides its three buttons.
//
// The bar is visible exactly while it has a target. The program never gives it one: the
// frame and the views' host only ever clear it, so the bar exists (and keeps each job's search
// text through the host) but stays hidden.
//
// Threads: the UI thread of the main window.
#pragma once

#include "korvelan/main-window/side-panes.h"
#include "portable/base/ner-string.h"
#include "portable/ui/ner-ui-event.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUITablePaneBase.h"

namespace NER {

class CSyncTreeDlgSelector;
struct KrColorPair;

// The search icon (16 x 16 in a 20 x 20 cell) and the three buttons' icons.
constexpr int kKrSearchIcon = 267;
constexpr int kKrSearchFindPrevIcon = 268;
constexpr int kKrSearchClearIcon = 270;
constexpr int kKrSearchFindNextIcon = 271;
// The width of the inner row's cell.
constexpr int kKrSearchBarWidth = 220;

class CSearchBarPane : public CNerUITablePane {
public:
    // The outer frame's colours and the inner row's; the bar keeps the references.
    CSearchBarPane(const KrColorPair& outer, const KrColorPair& inner);

    // The bar is visible exactly when there is a target.
    void SetTarget(CSyncTreeDlgSelector* pTarget);
    CSyncTreeDlgSelector* GetTarget() const { return m_pTarget; }
    void SetText(const CStringW& sText);
    CStringW GetText();

    // The handlers; each reports its event handled, except a key the bar does not take.
    bool Apply();
    bool OnKey(CNerUIEvent& ev);
    bool OnClear();
    bool OnFindPrevious();
    bool OnFindNext();

    CNerUIEdit* GetEdit() const { return m_pEdit; }
    CNerUITablePane* GetSearchIcon() const { return m_pSearchIcon; }
    CSmallBtn* GetClearButton() const { return m_pClearBtn; }
    CSmallBtn* GetFindPreviousButton() const { return m_pPrevBtn; }
    CSmallBtn* GetFindNextButton() const { return m_pNextBtn; }
    bool IsBackwards() const { return m_bBackwards; }
    bool WasEmpty() const { return m_bEmpty; }

private:
    const KrColorPair& m_outer;
    const KrColorPair& m_inner;
    CNerUIEdit* m_pEdit = nullptr;
    CNerUITablePane* m_pSearchIcon = nullptr;
    CSmallBtn* m_pClearBtn = nullptr;
    CSmallBtn* m_pPrevBtn = nullptr;
    CSmallBtn* m_pNextBtn = nullptr;
    CSyncTreeDlgSelector* m_pTarget = nullptr;
    bool m_bBackwards = false;
    bool m_bEmpty = true;
};

} // namespace NER

using NER::CSearchBarPane;
