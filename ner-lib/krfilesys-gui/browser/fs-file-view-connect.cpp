// The connection and browse flow of the file view: from the current location to a first task
// (root connect, server list, or the kind's folder bookmarks), a server item connected again,
// the current location following the tree's selection, the connection pane kept in step, and the
// commands a connection pane or a Stop button posts.
#include "krfilesys-gui/browser/fs-file-view.h"

#include <algorithm>
#include <vector>

#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "krfilesys-gui/browser/fs-file-view-texts.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/sftp/SftpFileSys.h"
#include "portable/net/ner-ssl.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Turns the connection in m_CurConn into one queued task or a set of bookmark rows, and keeps that
// connection, the tree and the connection pane in agreement. Connect empties the view, shows a
// status row and queues a root connect or a server listing; the result comes back later as a
// window message, with the row it belongs to in the task's m_item. m_ServerItems ties a server row
// to its stored location and, once connected, to its file system; reconnecting a row and following
// the selection both start from it. The commands at the end clear the view, and those that connect
// go through Connect.
constexpr const char* kSource = "fs-file-view-connect";

// Callers do not count on this to stop them: after a report they return, clean up or go on by
// their own code.
void Check(int line, const char16_t* pszExpr) {
    NerAssertReport(kSource, line, 0, pszExpr, 1);
}

// Whether the registered kind at that index answers the property; false past the end.
bool KindHasProp(int nKind, int nProp) {
    // A negative index becomes a very large unsigned one (-1 turns into 4294967295), so it ends up
    // past the end like any other unknown kind.
    KrFileSys* proto = KrGetFileSysPrototype(static_cast<unsigned>(nKind));
    return proto != nullptr && proto->GetFSpropBool(nProp);
}

bool IsOwnProtocolUrl(const CStringW& sUrl) {
    CStringW rest;
    return NerStripPrefixNoCase(sUrl, u"krtp://", rest) || NerStripPrefixNoCase(sUrl, u"krtps://", rest);
}

// A location that needs a login and brings no password takes the account held for its server.
void TakeHeldAccount(KrConnectInfo& conn) {
    KrFileSys* proto = KrFindFileSysByUrl(conn.m_sUrl);
    if (proto == nullptr || !proto->GetFSpropBool(kKrPropNeedsLogin) ||
        proto->GetFSpropBool(kKrPropBrowserSignIn) || KrUrlIsAboveServer(conn.m_sUrl) ||
        !conn.GetPasswordPlain().IsEmpty())
        return;
    // conn is the caller's own object, so what the account fills in stays in the view's current
    // connection.
    if (KrAccounts().FillConnFromHeldAccount(conn))
        NerMainLog().Printf(u"CFileViewBase: logging in with the account %S\n", conn.m_sAcctKeyA);
}

} // namespace

// Decided by the sign-in property alone; an unknown kind answers false.
bool KrFsKindHasAccountServers(int nKind) {
    return KindHasProp(nKind, kKrPropBrowserSignIn);
}

CStringW KrFsKindName(int nKind) {
    KrFileSys* proto = KrGetFileSysPrototype(static_cast<unsigned>(nKind));
    return proto == nullptr ? CStringW() : proto->GetFsString(kKrPropDisplayName);
}

// True means that a task is queued or the bookmark rows are in, not that a connection stands: a
// task's outcome arrives later by message. On false the status row is gone again and the tree is
// left empty.
bool CFileViewBase::Connect(CStringW& sErr) {
    KrConnectInfo& conn = m_CurConn.m_Eff_Conn;
    conn.m_RunOpts.m_bConnectFlag = true; // the browse flag: the file systems connect for browsing
    // Done before the pane loads its fields and before a task is built, so that both see the
    // account.
    if (m_bHeldAccounts)
        TakeHeldAccount(conn);
    // Must come before the status and server rows are added below, since it clears the tree they
    // go into.
    ResetView();
    if (m_pConnPane) {
        m_pConnPane->Rebuild();
        m_pConnPane->LoadFields();
    }
    // A copy, not a reference: loading the account below writes into conn, while the tests that
    // follow go on with the URL asked for.
    const CStringW url = conn.m_sUrl;
    const int nKind = KrFindFileSysIndexByUrl(url);
    const bool bAccountKind = KrFsKindHasAccountServers(nKind);

    // A URL that names a server is connected directly. The exception is a kind with account
    // servers and no refresh token: its servers are listed first.
    if (!KrUrlIsAboveServer(url) && !(bAccountKind && conn.m_sRefreshTokenA.IsEmpty())) {
        HideInfo();
        AddStatusItem(TVI_ROOT, KrFileViewText(kKrIdsStatusConnecting));
        conn.m_RunOpts.m_bCarriedFlag = true; // a one-time code may be asked for
        auto* pTask = new CRootConnectTask(m_CurConn, m_pProgress);
        // The person at the window is asked before a new SSH host key is stored (OfferTrust);
        // only this connection asks, so the location the view hands on stays as it was.
        pTask->m_location.m_Eff_Conn.m_RunOpts.m_bAskNewHostKey = true;
        pTask->m_bKeepLogin = m_bHeldAccounts;
        pTask->m_hParentWnd = m_hWnd;
        // TVI_ROOT tells the result handler that no server row exists yet, so it inserts one; a
        // real handle makes it fill that row instead.
        pTask->m_item = reinterpret_cast<uint64_t>(TVI_ROOT);
        // After a successful QueueTask the task is no longer ours to touch; after a failed one it
        // still is, so it is deleted here and the status row withdrawn.
        if (QueueTask(pTask, kKrMsgRootConnected, 0, sErr))
            return true;
        delete pTask;
        RemoveStatusItem(TVI_ROOT);
        return false;
    }

    // Without account servers only a URL above the server level gets this far. A user ID already
    // in the connection is kept and no account file is read.
    if (!bAccountKind && IsOwnProtocolUrl(url)) {
        if (conn.m_sUserID.IsEmpty()) {
            DWORD eLoad = 0;
            CStringW sLoad;
            CStringW bookmarks = g_sBookmarksFolder;
            // The global bookmarks folder wins; the profile's own is only the fallback.
            if (bookmarks.IsEmpty() && !m_sProfileFolder.IsEmpty())
                NerJoinPath(bookmarks, m_sProfileFolder, u"Bookmarks");
            CStringW file;
            NerJoinPath(file, bookmarks, kKrOnlineAccountBookmark);
            // A missing or unreadable account file leaves the location as it is: the server
            // list then asks for the account.
            if (!KrConnectAccountLoad(file, conn, eLoad, sLoad))
                NerMainLog().Printf(u"CFileViewBase: no online account: %s\n", sLoad);
        }
        conn.m_RunOpts.m_bCarriedFlag = true;
    }

    // What passes this test by is a kind that cannot list its servers and has only its bookmarks
    // to show.
    if (bAccountKind || IsOwnProtocolUrl(url) || KrUrlListsServers(url)) {
        HideInfo();
        AddStatusItem(TVI_ROOT, KrFileViewText(kKrIdsStatusListing));
        auto* pTask = new CListServersTask(m_CurConn, m_pProgress);
        pTask->m_hParentWnd = m_hWnd;
        pTask->m_item = reinterpret_cast<uint64_t>(TVI_ROOT);
        if (QueueTask(pTask, kKrMsgServersListed, 0, sErr))
            return true;
        delete pTask;
        RemoveStatusItem(TVI_ROOT);
        return false;
    }

    CNerList<KrFolderCoords> bookmarks{10};
    // No task is needed here: the rows are in the tree on return, none of them connected. An empty
    // list leaves an empty tree and still counts as success.
    KrAccounts().ListBookmarksForFileSys(nKind, bookmarks);
    for (POSITION pos = bookmarks.GetHeadPosition(); pos != nullptr;)
        AddServerItem(bookmarks.GetNext(pos));
    return true;
}

// Returns true when the error has been dealt with, even if the new attempt could not be queued,
// because that error is shown here. False leaves the original error to the caller: nothing new was
// offered, or the answer was not Yes.
bool CFileViewBase::OfferTrust(const CStringW& sError) {
    KrConnectInfo& conn = m_CurConn.m_Eff_Conn;
    const CStringA certPin = NerSslOfferedPinOf(sError);
    // The host key is looked for only when there is no certificate pin, so at most one of the two
    // is set and the code below can choose by certPin alone.
    const CStringA hostKey = certPin.IsEmpty() ? KrSftpOfferedHostKeyOf(sError) : CStringA();
    // A pin the connection holds already was refused for another reason: nothing to offer.
    if ((certPin.IsEmpty() || certPin == conn.m_sCertPinA) &&
        (hostKey.IsEmpty() || hostKey == conn.m_sHostKeyPinA))
        return false;
    CStringW sAsk;
    if (!certPin.IsEmpty())
        sAsk = u"This computer does not trust the certificate of " + NerMaskUrlPasswords(conn.m_sUrl) +
               u".\n\nIts SHA-256 fingerprint is\n" + NerUtf8ToWide(certPin) +
               u"\n\nCompare it with the fingerprint that the server shows (kr-server prints it when it "
               u"starts). Trust this certificate for this folder?";
    else if (KrSftpIsFirstContact(sError))
        sAsk = u"You connect to the SSH server " + NerMaskUrlPasswords(conn.m_sUrl) +
               u" for the first time. Its host key has the SHA-256 fingerprint\n" + NerUtf8ToWide(hostKey) +
               u"\n\nCompare it with the server's own key (ssh-keygen -lf on its host key file). "
               u"Store this key and connect?";
    else
        sAsk = u"The SSH server " + NerMaskUrlPasswords(conn.m_sUrl) +
               u" offers a host key other than the one known for it:\n" + NerUtf8ToWide(hostKey) +
               u"\n\nCompare it with the server's own key (ssh-keygen -lf on its host key file). "
               u"Accept this key for this folder?";
    NerMainLog().Printf(u"CFileViewBase: offer to trust %s\n",
                        NerUtf8ToWide(certPin.IsEmpty() ? hostKey : certPin));
    if (KrMsgBox(m_hWnd, sAsk, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    // The pin goes into the view's current connection, from which Connect builds its next task; a
    // different pin held before is replaced.
    if (!certPin.IsEmpty())
        conn.m_sCertPinA = certPin;
    else
        conn.m_sHostKeyPinA = hostKey;
    CStringW sErr;
    if (Connect(sErr))
        return true;
    ShowError(sErr);
    return true;
}

void CFileViewBase::ResetView() {
    StopAllTasks();
    // New tasks are given this same progress object, so a stop left standing in it would reach the
    // next one. It is reset after the old tasks are stopped, not before.
    if (m_pProgress != nullptr)
        m_pProgress->ResetStop();
    HideInfo();
    ClearTree();
}

// Connects a server row afresh and keeps the row itself; only what is below it goes. Also serves a
// row that was never connected, which has no file system to close.
bool CFileViewBase::ReconnectServer(HTREEITEM htServer) {
    // Points into the map's entry and is used until the connect task is built, so no entry may be
    // removed from m_ServerItems in between.
    ServerItemInfo* pInfo = nullptr;
    if (auto* pair = m_ServerItems.Lookup(htServer))
        pInfo = &pair->m_value;
    if (pInfo == nullptr || !m_tree.IsValidItem(htServer))
        return false;
    FT_ITEMFLAGS flags;
    if (!m_tree.GetItemFlags(htServer, flags) || !flags.f.m_bServer) {
        Check(__LINE__, u"flags.f.m_bServer");
        return false;
    }
    m_tree.ResetFolderItem(htServer, true, true);
    // Puts the server's description back where a failed attempt left its error text.
    if (m_tree.HasErrorNote(htServer))
        m_tree.SetItemNote(htServer, pInfo->m_sDescription, true);
    // The old file system is closed by a task, not on this thread, and that task is queued ahead
    // of the new connect. If it cannot be queued, the reconnect goes on all the same. The record
    // keeps the old m_fs until a successful connect replaces it.
    if (pInfo->m_fs) {
        auto* pClose = new CDisconnectTask();
        pClose->AddFileSys(pInfo->m_fs);
        pClose->m_hParentWnd = m_hWnd;
        pClose->m_item = reinterpret_cast<uint64_t>(htServer);
        CStringW sClose;
        if (!QueueTask(pClose, kKrMsgFileSystemsClosed, 0, sClose)) {
            Check(__LINE__, u"rc");
            delete pClose;
        }
    }
    HideInfo();
    AddStatusItem(htServer, KrFileViewText(kKrIdsStatusConnecting));
    // Uses the row's own stored location, not m_CurConn, which may belong to another server.
    auto* pTask = new CRootConnectTask(pInfo->location, m_pProgress);
    pTask->m_hParentWnd = m_hWnd;
    pTask->m_item = reinterpret_cast<uint64_t>(htServer);
    CStringW sErr;
    if (QueueTask(pTask, kKrMsgRootConnected, 0, sErr))
        return true;
    Check(__LINE__, u"rc");
    delete pTask;
    RemoveStatusItem(htServer);
    return false;
}

// Adds a row without connecting it: the record gets the bookmark's location, and its m_fs is set
// only when a connect succeeds. If the row cannot be inserted, no record is made and the result is
// null.
HTREEITEM CFileViewBase::AddServerItem(const KrFolderCoords& bookmark) {
    const CStringW url = bookmark.m_Eff_Conn.m_sUrl;
    NerFileInfo info;
    info.m_sName = NerMaskUrlPasswords(url);
    // The row gets masked texts only; the full URL stays in the record's location, from which a
    // connect starts.
    info.m_sDisplay = bookmark.m_sBmkName;
    info.m_bFolder = false;
    info.m_bFile = false;
    info.m_bLink = true;
    info.m_nSize = -1;
    info.m_sComment = NerMaskUrlPasswords(KrUrlToLocalPath(url));
    HTREEITEM ht = m_tree.InsertServerItem(info, CStringW(), KrFindFileSysIndexByUrl(url), true, true);
    if (ht == nullptr) {
        Check(__LINE__, u"ht");
        return nullptr;
    }
    const int icon = m_tree.GetBookmarkIconIndex();
    m_tree.GetTreeCtrl().SetItemImage(ht, icon, icon);
    ServerItemInfo record;
    record.location = bookmark;
    m_ServerItems.SetAt(ht, record);
    return ht;
}

// Finds the row whose kind and server match and whose path begins the URL's path, ignoring case: a
// row for /data is found for /data/in on the same server. Rows flagged as bookmarks are passed
// over.
HTREEITEM CFileViewBase::FindServerItemForUrl(const CStringW& sUrl) {
    const int nKind = KrFindFileSysIndexByUrl(sUrl);
    CStringW server, path, sErr;
    if (!KrBreakUrl(sUrl, server, path, sErr))
        return nullptr;
    for (POSITION pos = m_ServerItems.GetStartPosition(); pos != nullptr;) {
        auto* pair = m_ServerItems.GetNext(pos);
        const CStringW& itemUrl = pair->m_value.location.m_Eff_Conn.m_sUrl;
        if (KrFindFileSysIndexByUrl(itemUrl) != nKind)
            continue;
        CStringW itemServer, itemPath;
        if (!KrBreakUrl(itemUrl, itemServer, itemPath, sErr)) {
            Check(__LINE__, u"rc");
            return nullptr;
        }
        CStringW rest;
        if (server.CompareNoCase(itemServer) != 0 || !NerStripPrefixNoCase(path, itemPath, rest))
            continue;
        FT_ITEMFLAGS flags;
        if (m_tree.GetItemFlags(pair->m_key, flags) && !flags.f.m_bBookmark)
            return pair->m_key;
    }
    return nullptr;
}

// Gives a path inside the file system, not a full URL; OnSelChanged makes the URL from it.
// Choosing several folders, one checked item stands for itself, more than one for m_htCurLCA if it
// is set, and with none checked the folder of ht is used.
CStringW CFileViewBase::GetItemUrl(HTREEITEM ht) {
    HTREEITEM folder = m_tree.GetFolderOrSelf(ht);
    if (m_bMultiSelect && folder != nullptr) {
        // Emptied first, so that the counts below cover this pass alone.
        m_tree.m_lstChecked.RemoveAll();
        m_tree.m_lstExcluded.RemoveAll();
        m_tree.CollectChecked(m_tree.GetRootOfItem(folder));
        if (m_tree.m_lstChecked.GetCount() == 1)
            folder = m_tree.GetFolderOrSelf(m_tree.m_lstChecked.GetHead());
        else if (m_tree.m_lstChecked.GetCount() > 1 && m_tree.m_htCurLCA != nullptr)
            folder = m_tree.m_htCurLCA;
    }
    // The URL names the folder as its file system does: "/tmp" for the tree's "///tmp" below the
    // "/" volume.
    CStringW path;
    if (!m_tree.GetItemListPath(folder, path))
        path.Empty();
    return path;
}

bool CFileViewBase::OnSelChanged(HTREEITEM ht, HTREEITEM htPrev) {
    // Rows that are no real items, such as a status text, must not move the current location.
    if (m_bClosing || ht == nullptr || !m_tree.IsRealItem(ht) || m_ServerItems.IsEmpty())
        return false;
    HTREEITEM server = m_tree.GetRootOfItem(ht);
    HTREEITEM prevServer = htPrev == nullptr ? nullptr : m_tree.GetRootOfItem(htPrev);
    HTREEITEM folder = m_tree.GetFolderOrSelf(ht);
    if (folder == nullptr) {
        Check(__LINE__, u"htFolder");
        return false;
    }
    const CStringW path = GetItemUrl(folder);
    auto* pair = m_ServerItems.Lookup(server);
    if (pair == nullptr) {
        Check(__LINE__, u"false");
        return false;
    }
    ServerItemInfo& record = pair->m_value;
    CStringW url;
    // Without a path the server row's name serves, so a row not connected yet can be selected. A
    // path needs the file system to become a full URL.
    if (path.IsEmpty()) {
        url = m_tree.GetServerName(server);
    } else {
        if (!record.m_fs) {
            Check(__LINE__, u"nfo.m_fs");
            return false;
        }
        url = record.m_fs->MakeFullUrl(path);
    }
    // The whole location is taken first and its URL replaced after; the other way round the new
    // URL would be lost. Within one server only the URL moves, and the other settings in m_CurConn
    // stay.
    if (server != prevServer)
        m_CurConn = record.location;
    m_CurConn.m_Eff_Conn.m_sUrl = url;
    UpdateConnPane(false);
    return true;
}

// Works in two directions: false loads the pane's fields from the connection, true saves the
// fields and then brings the checked folders of the server in question up to date. The result is
// false only when there is no pane.
bool CFileViewBase::UpdateConnPane(bool bFromPane) {
    if (!m_pConnPane)
        return false;
    if (!bFromPane) {
        m_pConnPane->LoadFields();
        return true;
    }
    m_pConnPane->SaveFields();
    if (m_bMultiSelect && !m_ServerItems.IsEmpty()) {
        HTREEITEM selected = m_tree.GetTreeCtrl().GetSelectedItem();
        HTREEITEM server = selected != nullptr ? m_tree.GetRootOfItem(selected)
                                               : FindServerItemForUrl(m_CurConn.m_Eff_Conn.m_sUrl);
        if (server != nullptr)
            m_tree.RecalcSelection(server);
    }
    return true;
}

void CFileViewBase::RevealItem(HTREEITEM htFolder) {
    WTL::CTreeViewCtrl tree = m_tree.GetTreeCtrl();
    // With this state set, the tree control sends no expanding notification for the Expand below,
    // so OnItemExpanding does not start a listing of its own.
    if (!tree.SetItemState(htFolder, TVIS_EXPANDEDONCE, TVIS_EXPANDEDONCE))
        Check(__LINE__, u"res");
    tree.Expand(htFolder, TVE_EXPAND);
    tree.SelectSetFirstVisible(htFolder);
    tree.SelectItem(htFolder);
    // Remembered so that UserChosenRow can tell this selection from one the person made.
    m_htRevealed = htFolder;
    m_tree.MarkItem(htFolder, true, true);
}

// Null means that the selection is missing or the view's own doing. Say A was revealed and B is
// listed next: with A still selected the result is null and B may be revealed, but if the person
// clicked C meanwhile, C is returned and stays selected.
HTREEITEM CFileViewBase::UserChosenRow(HTREEITEM htFolder) {
    const HTREEITEM chosen = m_tree.GetTreeCtrl().GetSelectedItem();
    return chosen == nullptr || chosen == htFolder || chosen == m_htRevealed ? nullptr : chosen;
}

void CFileViewBase::RevealListed(HTREEITEM htFolder) {
    if (UserChosenRow(htFolder) == nullptr) {
        RevealItem(htFolder);
        return;
    }
    // The folder is opened, while selection and scroll position stay with the row the person
    // chose.
    WTL::CTreeViewCtrl tree = m_tree.GetTreeCtrl();
    tree.SetItemState(htFolder, TVIS_EXPANDEDONCE, TVIS_EXPANDEDONCE);
    tree.Expand(htFolder, TVE_EXPAND);
}

// --- commands ----------------------------------------------------------------------------------------

LRESULT CFileViewBase::OnConnectCommand(WORD, WORD, HWND, BOOL&) {
    CStringW sErr;
    if (!Connect(sErr))
        ShowError(sErr);
    return 0;
}

// m_CurConn is left as it is, so a later connect starts from the same location.
LRESULT CFileViewBase::OnStopCommand(WORD, WORD, HWND, BOOL&) {
    StopAllTasks();
    if (m_pProgress != nullptr)
        m_pProgress->ResetStop();
    ClearTree();
    HideInfo();
    return 0;
}

LRESULT CFileViewBase::OnKindCommand(WORD, WORD, HWND hWndCtl, BOOL&) {
    if (!m_pConnPane) {
        Check(__LINE__, u"m_pConnPane");
        return 0;
    }
    ResetView();
    // The kind index travels in the command's lParam, which the routing hands over as the
    // control handle.
    KrFileSys* proto = KrGetFileSysPrototype(static_cast<unsigned>(reinterpret_cast<uintptr_t>(hWndCtl)));
    if (proto == nullptr)
        return 0;
    // A fresh location drops the login, tokens and pins of the former kind; only the new kind's
    // URL prefix goes in.
    m_CurConn = KrFolderCoords();
    m_CurConn.m_Eff_Conn.m_sUrl = proto->GetFsString(kKrPropUrlPrefix);
    CStringW sErr;
    Connect(sErr);
    return 0;
}

LRESULT CFileViewBase::OnPaneConnectCommand(WORD, WORD, HWND, BOOL&) {
    if (!m_pConnPane) {
        Check(__LINE__, u"m_pConnPane");
        return 0;
    }
    ResetView();
    // The fields are saved before Connect, because Connect loads them anew and what was typed
    // would be lost.
    m_pConnPane->SaveFields();
    CStringW sErr;
    Connect(sErr);
    return 0;
}

LRESULT CFileViewBase::OnAccountsCommand(WORD, WORD, HWND, BOOL&) {
    if (!m_pConnPane) {
        Check(__LINE__, u"m_pConnPane");
        return 0;
    }
    HideInfo();
    // The kind comes from the pane, not from the current URL, and m_CurConn is not changed by
    // showing its bookmarks.
    const int nKind = m_pConnPane->GetFsKindIndex();
    ClearTree();
    CNerList<KrFolderCoords> bookmarks{10};
    KrAccounts().ListBookmarksForFileSys(nKind, bookmarks);
    for (POSITION pos = bookmarks.GetHeadPosition(); pos != nullptr;)
        AddServerItem(bookmarks.GetNext(pos));
    return 0;
}

} // namespace NER
