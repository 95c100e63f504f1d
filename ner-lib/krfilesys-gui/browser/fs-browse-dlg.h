// The folder browse dialog: the window through which the user picks the folder of one side of a
// job on any registered file system. First the kind, then (for kinds that keep accounts) an
// account or a folder bookmark, then a folder in the tree; it also makes folders and adds,
// renames and deletes accounts.
//
// KrBrowseDlgCommon adds to the file view what every caller exchanges with a browse dialog (the
// inputs and outputs below) and the view's progress sink. CBrowseFsDlg10 builds the visible
// dialog: the tool row of page buttons and commands, the connection row, three pages (kinds,
// accounts, folders) in one selector pane, and the OK/Cancel bar.
//
// The caller (the main window's browse command): construct on its stack, fill the inputs (side,
// position -1/-1, size in 96-DPI units, title, the side's connection, m_CurConn and the
// selection lists of the view, the profile folder), DoModal over the main window, read m_nWidth
// and m_nHeight back whatever the result, and on IDOK read m_CurConn, the multi-select flags and
// lists, m_nConnLocality, m_bUsePortablePathSilently and m_sPathSuffix.
//
// The source is split by concern:
//   fs-browse-dlg.cpp           construction, the caller's contract, the layout, the pages and
//                               the button states, OK and Cancel, the size, the progress sink;
//   fs-browse-dlg-kinds.cpp     choosing the kind, going to a location (Go, Enter, the check
//                               boxes, Stop) and New Folder;
//   fs-browse-dlg-accounts.cpp  the accounts page: the list by kind with its folder bookmarks,
//                               pick, New, Rename, Delete.
//
// Secrets: the window title is the side title, with at most the account name after it; it never
// holds a URL, so a password never reaches it.
//
// Threads: everything runs on the dialog's UI thread except the progress sink's Message, which
// the view's task queue calls on its own thread: it only logs and posts.
#pragma once

#include <atomic>
#include <cstdint>

#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys-gui/browser/fs-location-lists.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-ref.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/ui/ner-ui-event.h"
#include "portable/ui/ner-ui-selector.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIPaint.h"
#include "windows-gui/ui/NerUITablePaneBase.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

// The dialog's texts by id; each has a language-file key and a compiled-in English text.
enum : int {
    kKrIdsBrowseLeftFolder = 8003,      // Str_LeftFolder "Left Folder"
    kKrIdsBrowseRightFolder = 8004,     // Str_RightFolder "Right Folder"
    kKrIdsBrowseOk = 8305,              // Btn_Ok "OK"
    kKrIdsBrowseCancel = 8306,          // Btn_Cancel "Cancel"
    kKrIdsBrowseGo = 8309,              // Browse_Btn_Go "Go"
    kKrIdsBrowseGoTip = 8310,           // "Go to the address"
    kKrIdsBrowseStop = 8311,            // Browse_Btn_Stop "Stop"
    kKrIdsBrowseStopTip = 8312,         // "Stop the current operation"
    kKrIdsBrowseFileSystemTip = 8313,   // Browse_Btn_FileSystem_Tip "Select file system"
    kKrIdsBrowseAccounts = 8314,        // Browse_Btn_Accounts "Accounts"
    kKrIdsBrowseAccountsTip = 8315,     // "Select one of the Accounts use to Authenticate to server"
    kKrIdsBrowseFolders = 8318,         // Browse_Btn_Folders "Folders"
    kKrIdsBrowseFoldersTip = 8319,      // "Select one of the Folders on the Server"
    kKrIdsBrowseMore = 8320,            // Browse_Btn_Opts_More "More"
    kKrIdsBrowseLess = 8321,            // Browse_Btn_Opts_Less "Less"
    kKrIdsBrowseMoreTip = 8322,         // "Click to show More or Less file system options"
    kKrIdsBrowseMultiSelect = 8323,     // Browse_MultiSelect "Select multiple Folders"
    kKrIdsBrowseShowFiles = 8324,       // Browse_ShowFiles "Show Files and Links"
    kKrIdsBrowseNewFolder = 8325,       // Browse_Btn_NewFolder "New Folder"
    kKrIdsBrowseNewFolderTip = 8326,    // "Click to create New Folder in current folder"
    kKrIdsBrowseNewFolderPrompt = 8327, // Browse_NewFolder_Prompt_1 "Enter a name for new folder ..."
    kKrIdsBrowseNew = 8328,             // Browse_Btn_New "New"
    kKrIdsBrowseNewTip = 8329,          // "Create New Account, to enter new credentials"
    kKrIdsBrowseDelete = 8330,          // Browse_Btn_Delete "Delete"
    kKrIdsBrowseDeleteTip = 8331,       // "Delete selected Account or Folder Bookmark"
    kKrIdsBrowseRename = 8332,          // Browse_Btn_Rename "Rename"
    kKrIdsBrowseRenameTip = 8333,       // "Rename selected Account" (also the rename prompt's title)
    kKrIdsBrowseAccountName = 8334,     // Browse_Str_Account_Name "Account Name"
    kKrIdsBrowseDeleteConfirm = 8335,   // Browse_Str_Delete_Confirm
    kKrIdsBrowseDelBmkConfirm = 8336,   // Browse_Str_DelBmk_Confirm
    kKrIdsBrowseDeleteUsed = 8337,      // Browse_Str_Delete_Used
    kKrIdsBrowseDelBmkUsed = 8338,      // Browse_Str_DelBmk_Used
};

// The text of an id above (registered once per process on first use), or empty for another id.
CStringW KrBrowseDlgText(int nId);
// Registers the table; KrBrowseDlgText calls it, so code without a start-up finds the texts.
void KrBrowseAddDlgTexts();

// The pages of the selector pane.
enum KrBrowsePage : int {
    kKrBrowsePageKinds = 0,
    kKrBrowsePageAccounts = 1,
    kKrBrowsePageFolders = 2,
};

// The modes of the connection pane the dialog sets.
enum : int32_t {
    kKrBrowsePaneHidden = 0,  // kinds page
    kKrBrowsePaneAccount = 1, // account entry
    kKrBrowsePaneFolders = 2, // folders page: the fixed account line
};

// The dialog's window style.
constexpr DWORD kKrBrowseDlgStyle =
    WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | DS_SETFONT;
// The zero-size static by which the program recognises its own dialogs.
constexpr int kKrDialogMarkerId = 13749;
constexpr const char16_t* kKrDialogMarkerText = u"_Korvelan_Dialog_220373_";
// The message the progress sink posts (WM_APP + 6): lParam a heap CStringW the view frees.
constexpr UINT kKrBrowseMsgProgress = kKrMsgProgressText;
// The progress levels: 0 and 1 are logged, 2 logged and shown, above 2 dropped.
constexpr int kKrBrowseShownLevel = 2;
// The window icons ("krfilesys" folder), at 16 and 32 pixels.
constexpr const char16_t* kKrBrowseDlgIconFile = u"fs_remote.ico";
// The tool row's pictures ("krfilesys" folder); New Folder shows the text entry dialog's.
constexpr const char16_t* kKrBrowseIconAccounts = u"accounts.ico";
constexpr const char16_t* kKrBrowseIconFolders = u"tree.ico";
constexpr const char16_t* kKrBrowseIconGo = u"go.ico";
constexpr const char16_t* kKrBrowseIconStop = u"stop.ico";
constexpr const char16_t* kKrBrowseIconDelete = u"account-delete.ico";
constexpr const char16_t* kKrBrowseIconNew = u"select-folder.ico";
constexpr const char16_t* kKrBrowseIconRename = u"account-rename.ico";
constexpr const char16_t* kKrBrowseIconMore = u"settings.ico";
inline constexpr const char16_t* kKrBrowseToolIcons[] = {
    kKrBrowseIconAccounts, kKrBrowseIconFolders, kKrBrowseIconGo,     kKrBrowseIconStop,
    kKrBrowseIconDelete,   kKrBrowseIconNew,     kKrBrowseIconRename, kKrBrowseIconMore,
};
// The sizes the caller keeps between runs ("BrowseDlg3Size"): each half within these bounds,
// 640 by 480 when none is kept.
constexpr int kKrBrowseMinKeptSize = 100;
constexpr int kKrBrowseMaxKeptSize = 8192;
constexpr int kKrBrowseDefaultWidth = 640;
constexpr int kKrBrowseDefaultHeight = 480;

// True when both halves of a kept size lie in the bounds above.
bool KrBrowseKeptSizeValid(int nWidth, int nHeight);

class KrBrowseDlgCommon : public CFileViewBase, public ICopyProgress {
public:
    KrBrowseDlgCommon();
    ~KrBrowseDlgCommon() override;

    // --- the progress sink (called on the task queue's thread) ------------------------------
    // Always goes on.
    bool OnProgress(LONGLONG nBytesDone, int flags, DWORD& eErr, CStringW& sErr) override;
    // Levels above 2 are dropped; others logged as "Browse Progress: %s\n"; level 2 also posted
    // as kKrBrowseMsgProgress with a heap copy. A post that fails (the window is going) frees
    // the copy here, since no one else ever will.
    void Message(int level, const CStringW& sText) override;

    // --- inputs and outputs in the order the design gives them ------------------------------
    CStringW m_sTitle;    // "Left Folder" or "Right Folder"
    int32_t m_nPosX = -1; // -1/-1: centred on the owner
    int32_t m_nPosY = -1;
    int32_t m_nWidth = 0; // 96-DPI units; written back when the window closes
    int32_t m_nHeight = 0;
    int32_t m_nSide = -1;     // 0 left, 1 right
    KrConnectInfo m_OrigConn; // the side's connection on opening; never changed here
    // On OK: the locality of the file system holding the chosen folder (KrFileSys locality:
    // 1 krtp remote, 2 Windows network, 3 krtp on this computer, 4 local, 0 none); unchanged
    // when nothing is chosen or its file system is not connected.
    int32_t m_nConnLocality = 0;
    int32_t m_bUsePortablePathSilently = 0; // read by the caller; never changed here
    CStringW m_sPathSuffix;                 // read by the caller; never changed here

    // The window the sink posts to: set when the window is made, cleared when it goes (after
    // the view stopped its queue); the queue thread reads it, so it is atomic.
    std::atomic<HWND> m_hProgressWnd{nullptr};
};

class CBrowseFsDlg10 : public KrBrowseDlgCommon {
public:
    CBrowseFsDlg10();
    // Stops the task queue first: no task may post to a window whose object is going.
    ~CBrowseFsDlg10() override;

    // --- window (fs-browse-dlg.cpp) ----------------------------------------------------------
    // WM_INITDIALOG goes to OnInitDialog (answering TRUE); everything else to the view.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    // Places and sizes the window, runs the view's (tree, BuildLayout), then GoToLocation with a
    // non-empty current URL, else ShowKindsPage. Answers 0.
    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Creates the connection pane and every element, arranges them, binds the handlers and
    // fills the account list.
    void BuildLayout() override;
    // Enabled states of New Folder and OK.
    void UpdateControls() override;
    // The view's, then the tool row's enabled states and Go/Stop.
    void SetBusy(bool bBusy) override;
    // The pane's fields loaded (false) or saved (true), the kind of the current URL checked
    // ("Unknown Filesystem for '%s'"); with bSave false the root pane is drawn again. True.
    virtual bool ExchangeConnectionData(bool bSave);

    // --- pages (fs-browse-dlg.cpp) ------------------------------------------------------------
    void ResetToolRow();
    void ShowKindsPage();
    // The common part, ShowAccountsLogic, then the more-options button and page 1 (skipped when
    // the logic went on to the folders page).
    void ShowAccountsPage();
    void ShowFoldersPage();
    // The page the selector shows (KrBrowsePage), -1 before the layout.
    int GetShownPage() const;
    bool OnKindButton();
    bool OnAccountsButton();
    bool OnFoldersButton();
    bool OnMoreButton();
    // OK: closing set, the connection saved, the locality of the chosen folder's file system,
    // then IDOK.
    bool OnOk();
    // Cancel (id 2) and Escape: IDCANCEL.
    bool OnCancel();
    // Host window event 11 (closing): the normal-position size in 96-DPI units, once.
    bool OnWindowEvent(int nCode);
    // Shrinks and moves the window, when it must, to lie inside its monitor's work area.
    void FitIntoWorkArea();
    // Centred over the owner, or over its monitor's work area when the owner is hidden or
    // minimised.
    void CentreOnOwner();
    // The window title: the side title, and ": " and the suffix when one is given. Never a URL.
    void SetSideTitle(const CStringW& sSuffix);

    // --- choosing the kind, going to a location, New Folder (fs-browse-dlg-kinds.cpp) ----------
    bool OnKindChosen();
    // The kind list's chosen-row event: OnKindChosen.
    bool OnKindRowChosen(int nRow);
    void UpdateFsKindDisplay();
    // The folders page, then connect and list; a failure is shown.
    void GoToLocation();
    // The pane's fields into the connection, then GoToLocation: what Go, Enter and the two
    // check boxes share.
    void GoToTypedLocation();
    // The handlers BuildLayout binds: the Go button, the root element's keys (Enter goes, Escape
    // cancels; releases are not handled), the two check boxes, Stop (posts kKrCmdStop).
    bool OnGoButton();
    bool OnKeyEvent(CNerUIEvent& ev);
    bool OnMultiSelectCheck();
    bool OnShowFilesCheck();
    bool OnStopButton();
    // The names the dialog family's handler tables know these by.
    bool OnKey(CNerUIEvent* pEv) { return pEv != nullptr && OnKeyEvent(*pEv); }
    bool OnShowFilesClicked() { return OnShowFilesCheck(); }
    bool OnMultiSelectClicked() { return OnMultiSelectCheck(); }
    bool OnGoClicked() { return OnGoButton(); }
    // The connected file system of the location a tree item lies under (a new reference), or
    // null.
    KrFileSysPtr FileSysOfTreeItem(HTREEITEM hti);
    bool OnNewFolderButton();

    // --- the accounts page (fs-browse-dlg-accounts.cpp) -------------------------------------------
    // The account part of ShowAccountsPage; may go on to GoToLocation (the folders page is then
    // the one shown).
    void ShowAccountsLogic();
    int FillAccountList();
    void OnAccountChosen(const CAccountRecord& item, bool bActivate);
    bool OnNewAccountButton();
    bool OnDeleteButton();
    bool OnRenameButton();
    // "Left Folder" for side 0, "Right Folder" for side 1.
    CStringW SideTitle() const;

    // --- members in the order the design gives them -------------------------------------------
    CNerRefPtr<CNerUITablePane> m_pCheckColumn;
    CNerRefPtr<CNerUICheckBox> m_pMultiSelectCheck;
    CNerRefPtr<CNerUICheckBox> m_pShowFilesCheck;
    CNerRefPtr<CNerUITablePane> m_pBottomBar;
    CNerRefPtr<CNerUITablePane> m_pTreePage;
    bool m_bSizeSaved = false;
    HICON m_hIconSmall = nullptr;
    HICON m_hIconBig = nullptr;
    CNerUIImage* m_pIconImageSmall = nullptr; // owned
    CNerUIImage* m_pIconImageBig = nullptr;   // owned
    CNerUIFontDesc m_Font;
    CNerUIColors m_Colors;
    CNerRefPtr<CNerUITablePane> m_pTopArea;
    CNerRefPtr<CKrFsIcon> m_pKindIcon;
    CNerRefPtr<CNerUIText> m_pKindName;
    CNerRefPtr<CNerUITablePaneBase> m_pKindButton;
    CNerRefPtr<CNerUITablePaneBase> m_pAccountsButton;
    CNerRefPtr<CNerUITablePaneBase> m_pFoldersButton;
    CNerRefPtr<CNerUITablePaneBase> m_pNewAccountButton;
    CNerRefPtr<CNerUITablePaneBase> m_pDeleteButton;
    CNerRefPtr<CNerUITablePaneBase> m_pRenameButton;
    CNerRefPtr<CNerUITablePaneBase> m_pGoButton;
    CNerRefPtr<CNerUITablePaneBase> m_pStopButton;
    CNerRefPtr<CNerUITablePaneBase> m_pNewFolderButton;
    CNerRefPtr<CNerUITablePaneBase> m_pMoreButton;
    CNerRefPtr<CKrFsIcon> m_pMoreIcon;
    CNerRefPtr<CNerUIText> m_pMoreText;
    CNerRefPtr<CNerUIButton> m_pOkButton;
    bool m_bAccountsReached = false;
    bool m_bFoldersReached = false;
    CNerRefPtr<CFsList10> m_pKindList;
    CNerRefPtr<CAccountList> m_pAccountList;
    CNerRefPtr<CNerUISelectorPane> m_pPages;

    // The Cancel button and the marker (kept for tests and the element dump).
    CNerRefPtr<CNerUIButton> m_pCancelButton;
    CNerRefPtr<CNerUIStatic> m_pMarker;
    // The root pane's rows.
    CNerRefPtr<CNerUITablePane> m_pRootPane;
};

} // namespace NER

using NER::CBrowseFsDlg10;
using NER::KrBrowseAddDlgTexts;
using NER::KrBrowseDlgCommon;
using NER::KrBrowseDlgText;
using NER::KrBrowseKeptSizeValid;
using NER::KrBrowsePage;
