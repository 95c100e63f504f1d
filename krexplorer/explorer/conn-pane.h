// CConnPanev9: the explorer's connection pane on CBaseConnPane. The address row (the chosen file
// system's name, the address, Go or Stop), the credentials row for file systems that take a user
// id and password (browser sign-in ones show a read-only user id and no password), the Secure
// Mode or One File row, and the advanced options that More/Less folds in and out. The pane
// connects nothing: it keeps its fields and the view's record in step and posts the view's
// commands (32769 go, 32770 stop, 32771 file system changed, 32772 list servers).
//
// The password field is the base's Protected edit: masked, no copy, cut or drag, and
// "(protected)" in dumps.
//
// Threads: the UI thread of the view's window.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "portable/collections/ner-list.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIListPane.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace NER {

// The x of a screen point a menu is placed at: unchanged on a monitor, else brought into the
// nearest monitor's work area, and unchanged when no monitor can be asked.
int KrClampToWorkArea(int x, int y);

// The Favorites menu's items for the bookmarks, numbered from 1 in their order: a bookmark's
// name, or its URL when it has none; one whose text is still empty keeps its number but gets no
// item.
std::vector<std::pair<UINT, CStringW>> KrFavoritesMenuItems(const CNerList<KrFolderCoords>& bookmarks);

// The popup list of the offered file systems: one row per registry index (those with
// capability 104 are left out), the highlighted one in the caption colours. Up and Down move
// only the highlight; the row chosen by a click is the list pane's current row.
class CConnFsList : public CNerUIListPane {
public:
    CConnFsList(int nSelected, bool bCompact);
    ~CConnFsList() override;

    // The previous highlighted index; the current one when n is it already.
    int SetSelectedIndex(int n);
    int GetSelectedIndex() const { return m_nSelected; }
    // Up and Down move the highlight; Escape raises the chosen-row event with no row (-1).
    bool OnKeyDown(CNerUIEvent& ev);
    // The registry index of each row, in row order.
    const std::vector<int>& RowIndexes() const { return m_rowIndexes; }

private:
    void AddRows();
    void ColourRow(int nRow, const CNerUIColors& colours);

    int m_nSelected;
    bool m_bCompact;
    CNerUIColors m_Normal;
    CNerUIColors m_Highlight;
    std::vector<int> m_rowIndexes;
};

// The window that holds the popup list under the file-system selector (counted: the pane
// holds one reference while it is open).
class CConnFsPopup : public CNerUIWindowT<CConnFsPopup> {};

class CConnPanev9 : public CBaseConnPane {
public:
    CConnPanev9(HWND hOwnerWnd, KrConnectInfo* pConnInfo);
    ~CConnPanev9() override;

    bool Rebuild() override { return BuildPane(); }
    bool LoadFields() override { return LoadFromConnectInfo(); }
    void SaveFields() override { SaveToConnectInfo(false); }
    bool SetBusy(bool bBusy) override;
    bool ShowAdvancedOptions(bool bShow) override;

    // The whole pane for the record's file system (the first registered one when none takes
    // the URL); false when there is none at all.
    bool BuildPane();
    bool LoadFromConnectInfo();
    void SaveToConnectInfo(bool bStartEmpty);
    void SetUserAndPassword(const CStringW& sUserId, const CStringW& sPassword);
    // A file system chosen by its registry index: a fresh record with its URL prefix, a new
    // layout and command 32771.
    void OnFileSystemChosen(int nIndex);

    bool OnGo();
    bool OnStop();
    bool OnListServers();
    bool OnMoreLess() { return ShowAdvancedOptions(!m_bShowAdvanced); }
    // Enter in the address or credentials: go, or list the servers of a server-less address.
    bool OnEnter();
    // The upper table's key handler: Enter, whatever the modifiers, runs OnEnter; Escape closes
    // an open file-system popup.
    bool OnKeyDown(CNerUIEvent& ev);
    // The bookmarks of the current file system as a menu under the Favorites button; a picked
    // one is loaded and gone to.
    bool OnShowFavorites();
    // Opens the popup list of file systems under the selector.
    bool OnSelectFileSystem();
    // The popup's chosen row (or its closing): hides it, clears the selector's pressed mark and,
    // for a row, changes the file system.
    bool OnFsListRowChosen(int nRow);
    // The popup closing without a choice (Escape, the selector or the popup losing the focus,
    // the popup's window going): as a chosen row of none. Nothing when no popup is open.
    bool OnFsPopupDismissed();
    bool IsFsPopupOpen() const;

    // Shows the Favorites menu at a screen point and returns the picked command (0 for none);
    // by default TrackPopupMenu owned by the owner window, so tests can answer it.
    std::function<UINT(HMENU, int x, int y)> m_pfnTrackMenu;
    // The bookmarks of a registry index; by default the account store's.
    std::function<void(int nFsIndex, CNerList<KrFolderCoords>&)> m_pfnListBookmarks;

    CNerUIButton* m_pFsName = nullptr;
    CNerUIButton* m_pServers = nullptr;
    CNerUIButton* m_pGo = nullptr;
    CNerUIButton* m_pStop = nullptr;
    CNerUIButton* m_pMoreLess = nullptr;
    CNerUIButton* m_pFavorites = nullptr;
    CNerUITablePane* m_pUpper = nullptr;
    CConnFsPopup* m_pPopup = nullptr;
    CConnFsList* m_pFsList = nullptr;
    CNerUITablePane* m_pCredentials = nullptr;
    CNerUITablePane* m_pThirdRow = nullptr;
    CNerUICheckBox* m_pSecureMode = nullptr;
    bool m_bBrowserAuth = false;

private:
    void Post(UINT nCommand, LPARAM lParam);
    void ClosePopup();
    // The selector's pressed mark, shown while its popup is open.
    void MarkSelectorPressed(bool bPressed);
    bool OnSelectorBlur();
    bool OnFsPopupWindowEvent(int nCode);
};

} // namespace NER

using NER::CConnPanev9;
