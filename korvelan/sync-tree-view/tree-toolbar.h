// The tree toolbar: the row above the change tree that chooses which items the tree lists. Its
// view buttons (CTreeToolbarViewRadioBtn) carry each view's item count, "Other" stands for the
// view modes without a button of their own, and under them sit "Directions", "Filters",
// "Clear Tree" and the "Scroll to Current" check box.
//
// The selector makes one toolbar for the whole view area and refills it for whichever job is
// current. The counts come from the job's 25 view counters; while a sync runs the toolbar keeps
// a record of its own per job and lowers it for every item the sync has done (OnItemProcessed),
// so that the labels follow the sync without a walk of the tree. A forced UpdateCounts
// rebuilds the record from the job.
//
// A view button sends its command to the main window (the root window of the one the toolbar
// is hosted in), whose command handling switches the view mode through the selector; a disabled
// button sends nothing.
//
// Threads: the UI thread of the main window.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/ui/ner-ui-flow-layout.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUITablePaneBase.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

class CSyncJobFromList;
class CSyncTreeDlgCommon;
class CSyncTreeDlgSelector;
class KrSyncTreeNode;

// The view buttons in the order the toolbar builds them (the flow's order, then Clear Tree).
enum KrTreeToolbarButton : int {
    KR_TTB_ERRORS = 0,
    KR_TTB_CONFLICTS,
    KR_TTB_LEFT,
    KR_TTB_RIGHT,
    KR_TTB_CHANGES,
    KR_TTB_OTHER,
    KR_TTB_DELETE_ON_LEFT,
    KR_TTB_DELETE_ON_RIGHT,
    KR_TTB_ALL,
    KR_TTB_FILES_TO_SYNC,
    KR_TTB_CLEAR_TREE,
    KR_TTB_COUNT,
};

// One view button: its command (0 for none), its text key, icon (0 for none), the view mode it
// stands for (-1: "Other" or none) and whether it draws a drop-down arrow.
struct KrTreeToolbarButtonDef {
    int m_nCmd;
    const char16_t* m_szKey;
    int m_nIconId;
    int m_nViewMode;
    bool m_bArrow;
};
extern const KrTreeToolbarButtonDef g_aKrTreeToolbarButtons[KR_TTB_COUNT];

// The view modes that have a button of their own; every other one is shown on "Other".
bool KrViewModeHasOwnButton(int nMode);

// The id of a localised text by its key; 0 when the tables lack it.
int KrTextIdOfKey(const char16_t* szKey);

// Appends the view modes with a count above 0, each "<name> (<count in short form>)" under its
// command, with the accelerator after a tab where the mode has one; a job without such a mode
// gets the one disabled item "(Tree Views appear here after Analyze)". False when the menu
// refused an item.
bool KrAppendViewModeItems(HMENU hMenu, const uint32_t counts[25]);

// The fill behind the checked view button.
constexpr COLORREF kKrCheckedViewFill = RGB(0xCC, 0xE4, 0xF7);

class CTreeToolbarViewRadioBtn : public CNerUITablePane {
public:
    CTreeToolbarViewRadioBtn(int nCmd, int nTextId, int nIconId, bool bWithArrow);
    ~CTreeToolbarViewRadioBtn() override;

    // The wrapper's checked look.
    void SetSelected(bool bSelected);
    bool IsSelected() const { return m_bSelected; }
    CStringW GetText() const;
    void SetText(const CStringW& sText);
    // "<own text> (<count in short form>)", the text looked up again by its id.
    void SetCount(int64_t nCount);
    // Sends the command to the main window when the button is enabled; reports the click
    // handled either way.
    bool OnClick();

    int GetCommand() const { return m_nCmd; }
    int GetTextId() const { return m_nTextId; }
    CNerUITablePaneBase* GetInner() const { return m_pInner; }
    CNerUIText* GetTextElement() const { return m_pText; }

private:
    int m_nCmd;
    int m_nTextId;
    bool m_bSelected = false;
    CNerUIText* m_pText = nullptr;
    CNerUITablePaneBase* m_pInner = nullptr;
};

// A job's counts as the toolbar shows them, and the nodes a running sync has already lowered
// them for since the last recount.
struct KrJobCounters {
    int64_t m_nChanges = 0;     // view 1
    int64_t m_nFilesToSync = 0; // view 22
    int64_t m_nAll = 0;         // view 0
    int64_t m_nErrors = 0;      // view 3
    int64_t m_nConflicts = 0;   // view 2
    int64_t m_nLtoR = 0;        // view 9
    int64_t m_nRtoL = 0;        // view 10
    int64_t m_nDelRight = 0;    // view 11
    int64_t m_nDelLeft = 0;     // view 12
    std::set<const KrSyncTreeNode*> m_counted;
};

class CTreeToolbarPane : public CNerUITablePane {
public:
    // A null owner is reported ("m_pDaddy"); the pane is built all the same.
    explicit CTreeToolbarPane(CSyncTreeDlgSelector* pDaddy);
    ~CTreeToolbarPane() override;
    CTreeToolbarPane(const CTreeToolbarPane&) = delete;
    CTreeToolbarPane& operator=(const CTreeToolbarPane&) = delete;

    // Marks the view mode's button selected (0 to 24), every other not.
    void SelectViewMode(int nMode);
    // Labels the count buttons from the job's record, first rebuilt from the job when it has
    // none yet or bForce is set.
    void UpdateCounts(CSyncJobFromList* pJob, bool bForce);
    // A node the running sync reported: the record lowered for what it did, once per node.
    void OnItemProcessed(CSyncJobFromList* pJob, KrSyncTreeNode* pNode);
    void ShowScrollToCurrent(bool bVisible, bool bChecked);
    void EnableMenuButtons();
    void SetOtherLabel(const CStringW& sText);
    void SetRememberedOtherMode(int nMode) { m_nOtherMode = nMode; }
    int GetRememberedOtherMode() const { return m_nOtherMode; }
    CTreeToolbarViewRadioBtn* GetClearTreeButton() const { return m_apButtons[KR_TTB_CLEAR_TREE]; }

    // ---- the clicks (each reports the event handled) ----
    bool OnDirectionsClick();
    bool OnFiltersClick();
    bool OnOtherClick();
    bool OnScrollToCurrentClick();

    // ---- the elements and the records, for the selector and the tests ----
    CTreeToolbarViewRadioBtn* GetViewButton(int nIndex) const { return m_apButtons[nIndex]; }
    CNerUITablePaneBase* GetDirectionsButton() const { return m_pDirectionsBtn; }
    CNerUITablePaneBase* GetFiltersButton() const { return m_pFiltersBtn; }
    CNerUICheckBox* GetScrollCheckBox() const { return m_pScrollCheck; }
    CNerUIFlowPane* GetFlowPane() const { return m_pFlow; }
    CNerUITablePane* GetMenuRow() const { return m_pMenuRow; }
    const KrJobCounters* FindCounters(CSyncJobFromList* pJob) const;
    CSyncTreeDlgSelector* GetDaddy() const { return m_pDaddy; }

protected:
    // The table measures the flow by its one-line size; before the children are placed the
    // flow gets the height its buttons take at the toolbar's width.
    void LayoutChildren() override;

private:
    void Recount(CSyncJobFromList* pJob);
    KrJobCounters& CountersOf(CSyncJobFromList* pJob);
    CNerUITablePaneBase* MakeMenuButton(const char16_t* szKey, int nIconId);
    // The current view's tree has a selected item: false shows the explanation box.
    bool ExplainWithoutSelection(const char16_t* szExplainKey);
    // Shows the menu at the button's bottom-left corner, owned by the selector's window; the
    // command chosen, or 0.
    UINT TrackMenu(HMENU hMenu, INerUIElement* pButton);
    // The current view's menu of the button (filled by the view's operation) when its tree has a
    // selected item, else the explanation box.
    void ShowViewMenu(INerUIElement* pButton, const char16_t* szExplainKey,
                      void (CSyncTreeDlgCommon::*pfnAppend)(HMENU));
    HWND OwnerWindow() const;

    CSyncTreeDlgSelector* m_pDaddy;
    CTreeToolbarViewRadioBtn* m_apButtons[KR_TTB_COUNT] = {};
    CNerUITablePaneBase* m_pDirectionsBtn = nullptr;
    CNerUITablePaneBase* m_pFiltersBtn = nullptr;
    CNerUICheckBox* m_pScrollCheck = nullptr;
    CNerUIFlowPane* m_pFlow = nullptr;
    CNerUITablePane* m_pMenuRow = nullptr;
    int m_nOtherMode = 0;
    int m_nFlowHeight = -1;
    std::map<CSyncJobFromList*, KrJobCounters> m_counters;
};

} // namespace NER

using NER::CTreeToolbarPane;
using NER::CTreeToolbarViewRadioBtn;
using NER::g_aKrTreeToolbarButtons;
using NER::KrAppendViewModeItems;
using NER::KrJobCounters;
using NER::KrTextIdOfKey;
using NER::KrTreeToolbarButton;
using NER::KrTreeToolbarButtonDef;
using NER::KrViewModeHasOwnButton;
using enum NER::KrTreeToolbarButton;
