// CFileViewBase: the dialog base of every window that browses file systems as a tree (the folder
// browse dialog, the explorer's file views). It owns the file tree (control 402), a task queue
// that runs every connect, list and close off the window thread, the records of the tree's
// server items, the info pane that shows the view's warnings and errors, and the current
// location the window edits, connects and finally returns.
//
// The source is split by concern:
//   fs-file-view.cpp          construction, window creation, message routing, the info pane,
//                             the multiple-folder mode and the selection summary;
//   fs-file-view-tasks.cpp    handing tasks to the queue and taking them back, status items,
//                             the busy state, warnings and errors, progress texts;
//   fs-file-view-connect.cpp  connecting a location, server items, the current folder, the
//                             connection pane kept in step, the connect commands;
//   fs-file-view-expand.cpp   expansion on demand, the result handlers of the three browse
//                             tasks and the automatic expansion to a remembered folder;
//   fs-file-view-commands.cpp the item commands: new folder, rename, refresh, the tree's clicks.
//
// Busy: the view is busy while any task it queued waits, runs or has not yet been taken back (a
// count, not the last status item removed), and while it is busy the window thread calls no file
// system of the view: the queue thread may be inside one. IsBusy is the one question the
// commands that work on a file system directly (rename, new folder) ask first.
//
// Secrets: every URL the view shows (info pane, item notes, server item names) or logs goes
// through the URL masking; connection records with passwords stay in memory only.
//
// Threads: everything runs on the window's thread; tasks run on the queue's thread and never
// touch the view; their results come back as the posted messages below.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "krfilesys-gui/browser/fs-async.h"
#include "krfilesys-gui/browser/fs-browse-tasks.h"
#include "krfilesys-gui/browser/fs-file-tree.h"
#include "krfilesys-gui/browser/fs-listing-rows.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"
#include "portable/collections/ner-ref.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/ui/ner-ui-selector.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"
#include "windows-gui/ui/NerUIPaint.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace NER {

class CBaseConnPane;
class ICopyProgress;

// The view's commands and the progress text message (the four task results are the
// kKrMsg... values of fs-browse-tasks.h).
constexpr UINT kKrMsgProgressText = WM_APP + 6;
constexpr UINT kKrCmdConnect = 32769;
constexpr UINT kKrCmdStop = 32770;
constexpr UINT kKrCmdKind = 32771;
constexpr UINT kKrCmdPaneConnect = 32772;
constexpr UINT kKrCmdAccounts = 32773;
constexpr UINT kKrCmdRename = 32868;
constexpr UINT kKrCmdNewFolder = 32869;
constexpr UINT kKrCmdRefresh = 32870;
// The tree's click notification.
constexpr int kKrTreeItemClickCode = -108;
// The info pane's text element, its mark and the picture that closes it ("krfilesys" folder).
constexpr int kKrInfoTextId = 407;
constexpr const char16_t* kKrInfoIconFile = u"warning.ico";
constexpr const char16_t* kKrInfoCloseIconFile = u"info_close.ico";

// The record of one server (top-level) item of the tree.
struct ServerItemInfo {
    ServerItemInfo() = default;
    // The connection part of the location; bookmark names, file system and description empty.
    explicit ServerItemInfo(const KrConnectInfo& conn);
    ServerItemInfo(const ServerItemInfo&) = default;
    ServerItemInfo& operator=(const ServerItemInfo&) = default;

    KrFolderCoords location; // how the server item was reached
    KrFileSysPtr m_fs;       // null until its root has connected
    CStringW m_sDescription; // written back into the note when a reconnect replaces an error
};

// A row of one of the longest names, which a fit of the name column measures: the name's length,
// the name and the row.
struct CMeasuredRow {
    int length = 0;
    CStringW name;
    HTREEITEM ht = nullptr;
};

// A folder's listing while its parts come in: the rows it put under the item so far, in the
// view's order, with the records they were made of.
struct CListingInFlight {
    std::shared_ptr<CListingFeed> feed;
    HTREEITEM item = nullptr;
    CStringW path; // the folder's path on its file system
    KrFileSysPtr fs;
    bool bStarted = false; // a part came (or the listing ended)
    bool bOwned = false;   // the item was not listed when it did: the rows are this listing's
    bool bReadOwners = false;
    bool bLocalIcons = false;
    bool bShowHidden = true;
    std::vector<std::unique_ptr<CListingFeed::Part>> parts;
    CListingRows rows;
    // The rows of the longest names of every part so far, fitted to at the first part and at
    // the end (a fit measures rows by their place, which costs a walk of the folder's rows each
    // time rows went in among them).
    std::vector<CMeasuredRow> longest;
    // The name column's width before the first part's fit, and what that fit made it: the end
    // fits the column to the whole folder from the width before, as for one part, so that the
    // names alone and not the parts they came in set it.
    int nWidthBefore = -1;
    int nWidthFirst = -1;
};

// One step of an automatic expansion.
struct CExpandEntry {
    CStringW path;         // below the server root, "/"-separated, no trailing "/" ("" the root)
    NerFileInfo m_fi;      // what GetInfo said of the path when the queue was built
    uint8_t list = 0;      // 1: list the folder when it is reached; 0: only make it visible
    bool m_bAsked = false; // the path the expansion was asked for (not a prefix or a chosen one)
};

class CFileViewBase : public CNerUIDialog {
public:
    using ItemAcceptFn = bool (*)(const NerFileInfo& item, const KrFileSysPtr& fs);
    using ItemCompareFn = int (*)(const NerFileInfo& a, const NerFileInfo& b);

    explicit CFileViewBase(DWORD dwStyle);
    ~CFileViewBase() override;

    // The resource manager of the view's icons and its tree's; the process-wide one unless a
    // caller (a test) gives another before the window is made.
    void SetResourceManager(NerResMgr* pResMgr);

    // Slot 0: the routing of the view, then the dialog base's.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    // --- the view's own virtual operations -------------------------------------------------
    virtual void ResetTree();                            // ClearTree
    virtual void BuildLayout();                          // the derived window's elements
    virtual bool OnCommandItem(HTREEITEM ht, int nCode); // a command item of the tree clicked
    virtual void UpdateControls() {}                     // the derived window's enabled states
    // Stores the busy state (never idle while a task is out), then the controls and the pane.
    virtual void SetBusy(bool bBusy);

    // --- window, info pane, selection (fs-file-view.cpp) -------------------------------------
    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    void ClearTree();
    bool BuildInfoPane();
    void HideInfo();
    HTREEITEM FindTreeItemByUrl(const CStringW& sUrl);
    void ShowOAuth2Notice(const CStringW& sKindName);
    void SetMultiSelect(bool bOn);
    void ShowSelectionInfo(bool bQuiet);

    // --- tasks, busy state, messages (fs-file-view-tasks.cpp) --------------------------------
    // The caller has set the task's m_hParentWnd and m_item. True: the queue has the task (also
    // when it could not wake its thread yet; a later task does). False: the queue refused it (it
    // is stopping), the error says why and the task is still the caller's, who destroys it.
    bool QueueTask(CAsyncTask* pTask, int nMessage, int nExtra, CStringW& sErr);
    bool TakeFinishedTask(WPARAM wParam, LPARAM lParam, CQueuedTask*& pTask);
    void StopAllTasks();
    // A task of the view's queue waits, runs or has not been taken back: no file system of the
    // view may be called on the window thread.
    bool IsBusy() const { return m_nTasksOut > 0; }
    // The flag word of the tree's selected row, the one its context menu and keys act on and so
    // a frame's commands; false when no row is selected.
    bool SelectedItemFlags(DWORD& dwFlags);
    // True (and the refusal logged) when the view is busy; the commands that work on a file
    // system on the window thread ask it first.
    bool RefuseWhileBusy(const char16_t* pszWhat);
    LRESULT OnDisconnectDone(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnProgressText(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    HTREEITEM AddStatusItem(HTREEITEM htParent, const CStringW& sText);
    bool RemoveStatusItem(HTREEITEM htParent);
    void ShowInfo(bool bShow, const CStringW& sText);
    void ShowWarning(const CStringW& sText);
    void ShowError(const CStringW& sText);
    bool OnInfoCloseClicked();

    // --- connection and browse flow (fs-file-view-connect.cpp) -------------------------------
    bool Connect(CStringW& sErr);
    // A connection refused for the server's identity (a certificate this computer does not
    // trust, an SSH host key other than the one stored or pinned): the user is shown the
    // fingerprint the server offers and asked whether to trust it for this location; yes pins it
    // in the connection, as the side switches /certpin and /hostkey do, and connects again. True
    // when that connect started.
    bool OfferTrust(const CStringW& sError);
    void ResetView();
    bool ReconnectServer(HTREEITEM htServer);
    HTREEITEM AddServerItem(const KrFolderCoords& bookmark);
    HTREEITEM FindServerItemForUrl(const CStringW& sUrl);
    CStringW GetItemUrl(HTREEITEM ht);
    bool OnSelChanged(HTREEITEM ht, HTREEITEM htPrev);
    bool UpdateConnPane(bool bFromPane);
    void RevealItem(HTREEITEM htFolder);
    // RevealItem for a listing that came in, unless the user chose another row since the view
    // last chose one: then the folder only opens, and the rows stay where the user clicked.
    void RevealListed(HTREEITEM htFolder);
    // The row the user chose since the view last chose one, when it is neither that row nor the
    // folder named; null when there is none.
    HTREEITEM UserChosenRow(HTREEITEM htFolder);
    LRESULT OnConnectCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnStopCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnKindCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnPaneConnectCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnAccountsCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

    // --- expansion, listing, server lists (fs-file-view-expand.cpp) --------------------------
    LRESULT OnItemExpanding(int idCtrl, NMHDR* pnmh, BOOL& bHandled);
    LRESULT OnServersListed(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnRootConnected(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnFolderListed(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Parts of a listing came: their rows are shown at once, the first page painted.
    LRESULT OnFolderPart(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Starts the listing of a folder item on the queue, its parts shown as they come.
    bool QueueListing(HTREEITEM ht, const CStringW& sPath, bool bSelectAfter, const KrFileSysPtr& fs,
                      CStringW& sErr);
    bool ExpandToPath(const CStringW& sPath, HTREEITEM htServer, CStringW& sErr);
    static CStringW SplitLastPathComponent(CStringW& sPath);
    // The index of the last "/" and true; (0, false) when there is none.
    static int FindLastPathSeparator(const CStringW& sPath, bool& bFound);

    // --- item commands on the caret item (fs-file-view-commands.cpp) -------------------------
    // Rename and new folder call the item's file system on the window thread, so they do
    // nothing while the view is busy. OnNewFolder's result is always false.
    bool OnNewFolder();
    LRESULT OnRename(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnNewFolderCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnRefresh(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnTreeItemClick(int idCtrl, NMHDR* pnmh, BOOL& bHandled);

    // --- members in the order the design gives them ------------------------------------------
    KrFolderCoords m_CurConn;
    KrFolderCoords m_PrevConn;
    bool m_bPrevConnFlag = false;
    bool m_bBusy = false;                 // written only by SetBusy
    ICopyProgress* m_pProgress = nullptr; // not owned
    CNerList<CStringW> m_OtherIncludes{10};
    CNerList<CStringW> m_OtherExcludes{10};
    CStringW m_sOtherSideUrl;
    CStringW m_sOtherSidePlan;
    bool m_bMultiSelRequested = false;
    CTaskQueueThread m_TaskQueue;
    CNerRefPtr<CBaseConnPane> m_pConnPane;
    HTREEITEM m_htCurrent = nullptr;
    CNerUIColors m_InfoColours;
    CNerRefPtr<CNerUISelectorPane> m_pInfoPane;
    CNerRefPtr<CNerUIPicture> m_pInfoIco;
    CNerRefPtr<CNerUIStatic> m_pInfoText;
    bool m_bClosing = false;
    bool m_bLinksAsFolders = false;
    bool m_bMultiSelect = false;
    // A location typed without its password logs in with the account the profile holds for its
    // server, and a password that logged in is kept there (the explorer's view; the browse
    // dialog's sides take their accounts from their jobs).
    bool m_bHeldAccounts = false;
    bool m_bAllowMultiSel = false;
    bool m_bShowFiles = false;
    bool m_bTreeChanged = false;
    ItemAcceptFn m_pfnAccept;
    ItemCompareFn m_pfnCompare;
    CStringW m_sProfileFolder;
    CNerList<CExpandEntry> m_ExpandQueue{10};
    // An expansion to a location is under way: its end, with the location's folder chosen and in
    // sight, goes to the log.
    bool m_bExpandingToPath = false;
    // The row RevealItem chose last: a chosen row other than it is the user's choice.
    HTREEITEM m_htRevealed = nullptr;
    CStringW m_sRootUrl;
    CFileTreeCtl m_tree;
    CNerMap<HTREEITEM, ServerItemInfo> m_ServerItems{17, 0.75f, 0.25f, 2.25f, 10};
    // The listings queued and not yet ended, in the order they were queued.
    std::vector<std::unique_ptr<CListingInFlight>> m_Listings;

    // --- the automatic expansion's steps (fs-file-view-expand.cpp) ---------------------------
    // After a listing: takes the next entries of the expansion queue until one is listed, and
    // when the queue is empty restores the chosen folders' marks and the current item.
    void ContinueExpansion(HTREEITEM htListed, const KrFileSysPtr& fs);
    // Shows "Listing..." under the item, reveals it and queues its listing; false when refused.
    bool ListExpansionEntry(HTREEITEM ht, const CStringW& sPath, const KrFileSysPtr& fs);
    // The chosen and excluded folders of the selection marked again under the root URL.
    void RestoreSelection(const CStringW& sRootUrl);

protected:
    NerResMgr* ResMgr();
    // The listing the feed belongs to; null when it ended or was dropped.
    CListingInFlight* FindListing(const CListingFeed* pFeed);
    // Takes parts of the listing's feed and puts their rows under its item: the first part
    // alone, painted at once, then a bounded number of rows a turn, another turn asked for while
    // parts are left, so that paints and input come between; bAll takes every part there is.
    void TakeListingParts(CListingInFlight& listing, bool bAll);
    // Adds to the batch the items of one part the view shows.
    void KeepListedItems(const CListingInFlight& listing, const CNerList<NerFileInfo>& items,
                         const CNerMap<CStringW, CStringW>& owners, std::vector<CListingRows::Entry>& batch);
    // Merges a batch of kept items, of one part or of several, into the listing's rows; the
    // rows of the longest names go into longest, for the name column to be fitted to once a turn.
    void AddListingRows(CListingInFlight& listing, std::vector<CListingRows::Entry>& batch,
                        std::vector<CMeasuredRow>& longest);
    // Widens the name column to the rows of the longest names, from nFrom when it is given (which
    // may narrow it again); the width it has then.
    int FitNameColumn(const std::vector<CMeasuredRow>& longest, int nFrom = -1);

    // The tasks queued and not yet taken back; the busy state follows it.
    int m_nTasksOut = 0;
    NerResMgr* m_pResMgr = nullptr;
    // The info pane's close picture.
    CNerRefPtr<CNerUIPicture> m_pInfoClose;
    // The pane's one row.
    CNerRefPtr<CNerUITablePane> m_pInfoRow;
};

// The prototype at that index answers property 105 (its servers come with accounts); false past
// the end of the list.
bool KrFsKindHasAccountServers(int nKind);
// The prototype's display name; empty past the end.
CStringW KrFsKindName(int nKind);

} // namespace NER

using NER::CExpandEntry;
using NER::CFileViewBase;
using NER::KrFsKindHasAccountServers;
using NER::KrFsKindName;
using NER::ServerItemInfo;
