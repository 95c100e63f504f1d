// CConnListCtrl: the explorer's side list of saved connections, one row per bookmark of the
// account store with the icon of its file system, in two groups: the user's named bookmarks
// (kind 1, "Bookmarks") and the folders of the own transfer protocol's server accounts (kind 3,
// "Korvelan"). Rows are found again by their text; the list keeps no pointer into the store. A
// click on a row, or Connect in its context menu, posts WM_APP + 1 with the row to the main
// window; Save posts the main window its Save command with the row in the upper half of wParam;
// Open in New Window starts another explorer with the connection in KR_CONN; Rename and Delete
// change the store. Row texts never show a password: a URL shown is masked.
//
// What needs the main frame goes through IKrConnListOwner, which the frame implements; without
// one those commands log once that they are not in this build and change nothing.
//
// Threads: the UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "krfilesys/core/KrFolderCoords.h"
#include "windows-gui/gui/KrListViewCtrl.h"

namespace NER {

class CEnterNameDlg;

enum KrBookmarkKind {
    kKrBmkKindNone = 0,
    kKrBmkKindUser = 1,
    kKrBmkKindServerFolder = 3,
};

// A row's bookmark. A named bookmark is the store's record; a server folder has the account's
// key, the folder's URL as m_sAcctUrl (its key in the account), the account's connection with
// that URL, the folder's options, and the masked folder URL as its name.
struct KrListBookmark {
    KrFolderCoords m_Bmk;
    int m_nKind = kKrBmkKindUser;
};

// The bookmarks the list shows: the named ones in the store's order, then the folders of every
// account of the own transfer protocol ("krtp://").
std::vector<KrListBookmark> KrListBookmarks();

// What the list asks of the explorer's main frame.
class IKrConnListOwner {
public:
    virtual ~IKrConnListOwner() = default;
    // Starts a remote desktop session to the computer behind the row's bookmark.
    virtual bool OnRemoteDesktop(int nRow, DWORD& eErr, CStringW& sErr) = 0;
    // The names of the jobs of the program's job list one of whose sides has the account key
    // and the URL.
    virtual bool ListJobsUsingFolder(const CStringA& sAcctKeyA, const CStringW& sUrl,
                                     std::vector<CStringW>& names, DWORD& eErr, CStringW& sErr) = 0;
};

class CConnListCtrl : public CKrListViewCtrlImpl<CConnListCtrl> {
public:
    enum {
        kIdList = 33785,
        kIdMenu = 239,
        kIdConnect = 33818,
        kIdOpenInNewWindow = 33824,
        kIdDesktopConnect = 33823,
        kIdSave = 33834,
        kIdRename = 33816,
        kIdDelete = 33815,
        kIdMainSave = 57603, // the main frame's Save
    };
    static constexpr UINT kMsgConnect = WM_APP + 1;

    // Makes the list in the parent; hMain is the main frame, which gets what the list posts.
    HWND Create(HWND hParent, HWND hMain, IKrConnListOwner* pOwner = nullptr);
    // A row for every bookmark, then sorted by name.
    void Fill();
    int InsertBookmark(const KrListBookmark& bmk);
    bool UpdateBookmark(int n, const KrListBookmark& bmk);
    bool FindBookmark(int n, KrListBookmark& bmk);
    // The row of kind 1 with that name (any case), or -1.
    int FindBookmarkItem(const CStringW& sName);
    int GetItemKind(int n);

    // The popup for the focused row, and where it shows: pt (screen) moves into the focused row
    // when it lies outside the list, as for the menu key. Null when no menu shows. The caller
    // destroys the returned menu.
    HMENU MakeContextMenu(POINT& pt);
    void OnContextMenu(POINT pt);
    void OnConnect();
    void OnOpenInNewWindow();
    void OnDesktopConnect();
    void OnSave();
    void OnRename();
    void OnDelete();

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    // The message box (the list as owner); answers IDOK, IDYES or IDNO. Tests replace it.
    std::function<int(HWND owner, const CStringW& sText, UINT uType)> m_messageBox;
    // Runs the name dialog; tests replace it.
    std::function<INT_PTR(CEnterNameDlg& dlg)> m_runNameDialog;

private:
    int FocusedRow();
    int Box(const CStringW& sText, UINT uType);
    bool Owner(const char16_t* szCall);

    HWND m_hMain = nullptr;
    IKrConnListOwner* m_pOwner = nullptr;
};

} // namespace NER

using NER::CConnListCtrl;
using NER::IKrConnListOwner;
using NER::KrListBookmark;
using NER::KrListBookmarks;
