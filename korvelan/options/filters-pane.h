// The filters pane: the editor of one filter record (the include and exclude match lines and the
// three exclusion switches), shared by the job options dialog, the program options dialog and the
// sync tree view selector.
//
//   - CKrFilterList is one titled list: a header bar (title, an add and a delete icon) above a
//     string list view (windows-gui/ui/NerUIListPane.h) that holds the lines.
//   - CKrFiltersPane stacks an optional header (title and close icon), the include list, the
//     exclude list and the optional switches.
//
// The lines are kept as the user typed them, less trailing white space: what a line matches is
// the sync engine's business, but a line the engine does not read at all is refused before it
// is saved (CheckRules). The dialogs build the pane without a header and with the switches,
// Load it once and call EndEditing then Save when the user confirms; the selector builds it with
// both and Saves from its change handler.
//
// Events the owner attaches:
//   - CloseEvents(): a left click on the header's close icon;
//   - ChangeEvents(): a committed edit, a deletion or a paste in either list, a click on a switch;
//   - focus and blur: the pane's own element events (AddEventHandler with NerUIEvent::Focus and
//     NerUIEvent::Blur), raised when the keyboard focus enters and leaves anything inside it.
//
// Threads: the UI thread that owns the windows.
#pragma once

#include "portable/base/ner-string.h"
#include "synclib/engine/job-options.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIListPane.h"
#include "windows-gui/ui/NerUIPaneWindow.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

// Text ids of the pane, with their English defaults in the language table.
enum : int {
    KR_TXT_Title_Filters = 457,
    KR_TXT_Str_FilterExcludedFull = 460,
    KR_TXT_Help_FilterExcluded = 461,
    KR_TXT_Str_FilterIncludedFull = 463,
    KR_TXT_Help_FilterIncluded = 464,
    KR_TXT_Chk_ExcludeEmptyFolders = 470,
    KR_TXT_Help_ExcludeEmptyFolders = 471,
    KR_TXT_Chk_ExcludeHidden = 472,
    KR_TXT_Help_ExcludeHidden = 473,
    KR_TXT_Chk_ExcludeSystem = 474,
    KR_TXT_Help_ExcludeSystem = 475,
};

// Icon resources of the pane (16 by 16).
enum : int { KR_ICON_FilterAdd = 322, KR_ICON_FilterDelete = 323, KR_ICON_PaneClose = 180 };

class CKrFilterList : public CNerUITablePaneWnd {
public:
    CKrFilterList(int nTitleTextId, int nLeftMargin);
    ~CKrFilterList() override;

    CNerUIStringListView::StringListViewItem* AddLine(const CStringW& sText) {
        return m_pView->AddItem(sText);
    }
    int GetLineCount() { return m_pView->GetCount(); }
    CStringW GetLine(int nIndex) { return m_pView->GetItemText(nIndex); }
    void Clear() { m_pView->RemoveAll(); }

    CNerUIStringListView* GetView() const { return m_pView; }
    CNerUITablePane* GetHeaderBar() const { return m_pHeader; }
    CNerUIText* GetTitle() const { return m_pTitle; }
    CNerUIPicture* GetAddIcon() const { return m_pAdd; }
    CNerUIPicture* GetDeleteIcon() const { return m_pDelete; }

private:
    bool OnAddClick();
    bool OnDeleteClick();

    CNerRefPtr<CNerUIStringListView> m_pView;
    CNerUITablePane* m_pHeader = nullptr;
    CNerUIText* m_pTitle = nullptr;
    CNerUIPicture* m_pAdd = nullptr;
    CNerUIPicture* m_pDelete = nullptr;
};

class CKrFiltersPane : public CNerUITablePaneWnd {
public:
    CKrFiltersPane(bool bWithHeader, bool bWithSwitches);
    ~CKrFiltersPane() override;

    // Both lists sorted by ordinal text order; the switches when the pane has them.
    void Load(const CJobFilters& filters);
    // The lists less trailing white space, empty lines and repeats; the switches when the pane
    // has them. A pane without switches leaves the record's switches as they are: its dialog
    // edits them elsewhere, or not at all.
    void Save(CJobFilters& filters);
    // Whether the filters read every line of both lists; false with why the first line that
    // they do not read is refused and the form to write it in (KrUnreadFilterRuleText). Such a
    // line ("*.tmp") would be saved and never match anything.
    bool CheckRules(CStringW& sErr);
    // Commits a running edit in both lists.
    void EndEditing();

    CNerHandlerList& CloseEvents() { return m_close; }
    CNerHandlerList& ChangeEvents() { return m_change; }

    bool HasHeader() const { return m_bWithHeader; }
    bool HasSwitches() const { return m_bWithSwitches; }
    CKrFilterList* GetIncludeList() const { return m_pInclude; }
    CKrFilterList* GetExcludeList() const { return m_pExclude; }
    // 0 empty folders, 1 hidden, 2 system; null without the switches.
    CNerUICheckBox* GetSwitch(int nIndex) const;
    CNerUIPicture* GetCloseIcon() const { return m_pClose; }

private:
    bool OnCloseClick();
    bool OnChange();

    bool m_bWithHeader;
    bool m_bWithSwitches;
    CKrFilterList* m_pExclude = nullptr;
    CKrFilterList* m_pInclude = nullptr;
    CNerUICheckBox* m_pSwitches[3] = {nullptr, nullptr, nullptr};
    CNerUIPicture* m_pClose = nullptr;
    CNerUIFontDesc m_fontHeader;
    CNerHandlerList m_close;
    CNerHandlerList m_change;
};

} // namespace NER

using NER::CKrFilterList;
using NER::CKrFiltersPane;
