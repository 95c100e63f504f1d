// The browse dialog's accounts page: the saved accounts of the current kind with their folder
// bookmarks, picking one (a double click connects), New (empties the connection: the account is
// added when that connection is listed), Rename, and Delete, which is refused while a job uses
// the account or bookmark.
//
// The page lists one account per display name, so a rename onto the name of another account of
// the same kind is refused before the store changes: the other account would vanish from it.
#include "krfilesys-gui/browser/fs-browse-dlg.h"

#include <map>
#include <string>

#include "krfilesys-gui/browser/fs-browse-conn-pane.h"
#include "krfilesys-gui/browser/fs-rename-dlg.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/AccountStoreLock.h"
#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

namespace {

void Check(int line, const char16_t* expr) {
    NerAssertReport("BrowseFsDlg-v10", line, 0, expr, 1);
}

// The text of a bookmark row: the path of its URL, after the computer of the own online
// service, or after the host for shares and devices; the whole URL when it cannot be split.
CStringW BookmarkText(const CStringW& sUrl) {
    CStringW sServer;
    CStringW sPath;
    CStringW sErr;
    if (!KrBreakUrl(sUrl, sServer, sPath, sErr))
        return sUrl;
    CStringW sText = sPath;
    CStringW sLower = sUrl;
    sLower.MakeLower();
    if ((sLower.StartsWith(u"krtp://") || sLower.StartsWith(u"krtps://")) &&
        sServer.Find(u".korvelan/") >= 0) {
        CStringW sHost = KrUrlGetHost(sServer);
        const int nDot = sHost.FindChar(u'.');
        if (nDot >= 0)
            sHost = sHost.Left(nDot);
        sText = sHost + sPath;
    } else if (sUrl.StartsWith(u"smb://") || sUrl.StartsWith(u"mtp://")) {
        sText = KrUrlGetHost(sServer) + sPath;
    }
    if (sText.IsEmpty())
        sText = u"/";
    return sText;
}

// The text of an id with its "%1" filled.
CStringW BrowseText(int nId, const CStringW& sArg) {
    KrBrowseAddDlgTexts();
    return CLocalizedString::LookupFormat1(nId, sArg);
}

// The name the list shows an account under.
CStringW DisplayKeyOf(const KrServerAccount& account) {
    return account.m_sAcctName.IsEmpty() ? NerUtf8ToWide(account.m_sAcctKeyA) : account.m_sAcctName;
}

} // namespace

void CBrowseFsDlg10::ShowAccountsLogic() {
    const int32_t nMode = m_pConnPane ? m_pConnPane->m_nMode : 0;
    const int nKind = KrFindFileSysIndexByUrl(m_CurConn.m_Eff_Conn.m_sUrl);
    m_PrevConn = KrFolderCoords();
    if (nMode != 0 && nMode != 1) {
        FillAccountList();
        if (m_pAccountList) {
            bool bExact = false;
            m_pAccountList->SelectByConnection(m_CurConn.m_Eff_Conn, bExact);
        } else {
            Check(__LINE__, u"FALSE");
        }
        if (m_pConnPane) {
            m_pConnPane->SetMode(1);
            m_pConnPane->LoadFields();
        }
        return;
    }
    KrFileSys* pFs = nKind >= 0 ? KrGetFileSysPrototype(static_cast<unsigned>(nKind)) : nullptr;
    const CStringW sPrefix = pFs != nullptr ? pFs->GetFsString(kKrPropUrlPrefix) : CStringW();
    KrConnectInfo& conn = m_CurConn.m_Eff_Conn;
    if (sPrefix == u"krtp://") {
        KrConnectInfo online;
        DWORD eErr = 0;
        CStringW sErr;
        const bool bLoaded =
            KrConnectAccountLoad(m_sProfileFolder + u"/Bookmarks/KrOnlineAcct.krb", online, eErr, sErr);
        if (bLoaded) {
            conn = online;
            conn.m_sAcctKeyA = NerWideToUtf8(CStringW(u"krtps://") + online.m_sUserID);
        } else {
            conn.m_sUserID.Empty();
        }
        conn.m_sUrl.Replace(u"krtp://", u"krtps://");
        if (!m_bFoldersReached && bLoaded && !online.m_sUserID.IsEmpty() &&
            !online.m_sPasswordEncryptedA.IsEmpty()) {
            GoToLocation();
            return;
        }
    } else if (sPrefix == u"smb://") {
        conn = KrConnectInfo();
        conn.m_sUrl = u"smb://";
        conn.m_sAcctKeyA = "smb://";
        if (!m_bFoldersReached) {
            GoToLocation();
            return;
        }
    } else {
        // The secure prefix when the connection asks for it and the kind has one.
        const CStringW sSecure = pFs != nullptr ? pFs->GetFsString(kKrPropSecureUrlPrefix) : CStringW();
        const bool bSecure = conn.m_bSsl && !sSecure.IsEmpty();
        conn = KrConnectInfo();
        conn.m_sUrl = bSecure ? sSecure : sPrefix;
    }
    if (m_pConnPane) {
        m_pConnPane->SetMode(1);
        m_pConnPane->LoadFields();
    }
    FillAccountList();
}

int CBrowseFsDlg10::FillAccountList() {
    if (!m_pAccountList)
        return 0;
    m_pAccountList->RemoveAllElements();
    m_pAccountList->m_mapItems.RemoveAll();
    m_pAccountList->m_mapChildren.RemoveAll();
    const int nKind = KrFindFileSysIndexByUrl(m_CurConn.m_Eff_Conn.m_sUrl);
    KrFileSys* pFs = nKind >= 0 ? KrGetFileSysPrototype(static_cast<unsigned>(nKind)) : nullptr;
    if (pFs == nullptr)
        return 0;

    // A later account of the same display key replaces the earlier one; keys in code-unit order.
    // Copied under the store lock: the references are valid only until the store changes, and
    // a listing on the queue thread may add an account meanwhile.
    std::map<std::u16string, KrServerAccount> sorted;
    {
        CNerLockGuard guard(&KrAccountStoreLock());
        CNerList<const KrServerAccount*> found;
        KrAccounts().ListAccountsForFileSys(pFs, found);
        for (POSITION pos = found.GetHeadPosition(); pos != nullptr;) {
            const KrServerAccount* pAccount = found.GetNext(pos);
            const CStringW sKey = DisplayKeyOf(*pAccount);
            sorted[std::u16string(sKey.GetString(), static_cast<size_t>(sKey.GetLength()))] = *pAccount;
        }
    }

    int nAdded = 0;
    auto& table = m_pAccountList->GetTableBuilder();
    for (auto& [key, account] : sorted) {
        KrConnectInfo acctConn = account.m_Conn;
        acctConn.m_sAcctName = account.m_sAcctName;
        acctConn.m_sAcctKeyA = account.m_sAcctKeyA;
        const CStringW sKey(key.c_str(), static_cast<int>(key.size()));
        CAccountItemPane* pRow = m_pAccountList->AddItem(acctConn, nKind, false, sKey);
        table.AddRow(pRow).FillWidth().EndRow();
        ++nAdded;
        for (POSITION pos = account.m_mapFolders.GetStartPosition(); pos != nullptr;) {
            const CStringW sUrl = account.m_mapFolders.GetNext(pos)->m_key;
            KrConnectInfo bmkConn = acctConn;
            bmkConn.m_sUrl = sUrl;
            CAccountItemPane* pBmk = m_pAccountList->AddItem(bmkConn, nKind, true, BookmarkText(sUrl));
            table.AddRow(pBmk).FillWidth().SetCellPaddingLeft(10).EndRow();
            pBmk->SetProperty(NerUIProp::Visible, false);
            m_pAccountList->m_mapChildren[pRow].AddTail(pBmk);
            ++nAdded;
        }
    }
    table.Done();
    m_pAccountList->SetProperty(NerUIProp::VScroll, true);
    m_pAccountList->SetProperty(NerUIProp::MinHeight, 100);
    if (m_pDeleteButton)
        m_pDeleteButton->SetEnabled(nAdded > 0);
    if (m_pRenameButton)
        m_pRenameButton->SetEnabled(nAdded > 0);
    if (m_pNewAccountButton)
        m_pNewAccountButton->SetEnabled(true);
    return nAdded;
}

CStringW CBrowseFsDlg10::SideTitle() const {
    return KrBrowseDlgText(m_nSide == 1 ? kKrIdsBrowseRightFolder : kKrIdsBrowseLeftFolder);
}

void CBrowseFsDlg10::OnAccountChosen(const CAccountRecord& item, bool bActivate) {
    m_PrevConn = m_CurConn;
    m_CurConn.m_Eff_Conn = item.m_conn;
    m_bPrevConnFlag = item.m_bBookmark;
    SetSideTitle(item.m_conn.m_sAcctName);
    if (m_pConnPane) {
        m_pConnPane->SetMode(1);
        m_pConnPane->LoadFields();
    }
    if (bActivate) {
        GoToLocation();
        return;
    }
    ShowSelectionInfo(false);
    const CStringW& sUrl = m_CurConn.m_Eff_Conn.m_sUrl;
    if (m_pRenameButton)
        m_pRenameButton->SetEnabled(!item.m_bBookmark && sUrl != KrUrlGetPrefix(sUrl));
    if (m_pDeleteButton)
        m_pDeleteButton->SetEnabled(true);
    if (m_pGoButton) {
        m_pGoButton->SetVisible(true);
        m_pGoButton->SetEnabled(true);
    }
}

bool CBrowseFsDlg10::OnNewAccountButton() {
    if (m_pNewAccountButton && !m_pNewAccountButton->IsEnabled())
        return true;
    KrConnectInfo fresh;
    fresh.m_sUrl = KrUrlGetPrefix(m_CurConn.m_Eff_Conn.m_sUrl);
    m_CurConn.m_Eff_Conn = fresh;
    m_bFoldersReached = false;
    SetSideTitle(u"New Account");
    if (m_pConnPane) {
        m_pConnPane->SetMode(1);
        m_pConnPane->LoadFields();
    }
    return true;
}

bool CBrowseFsDlg10::OnDeleteButton() {
    if (m_pDeleteButton && !m_pDeleteButton->IsEnabled())
        return true;
    HideInfo();
    KrFolderCoords loc = m_CurConn;
    DWORD eErr = 0;
    CStringW sErr;
    if (m_bPrevConnFlag) {
        // The jobs are matched by the account key and URL: both are the bookmark's before asking.
        loc.m_sAcctUrl = loc.m_Eff_Conn.m_sUrl;
        loc.m_sAcctKeyA = loc.m_Eff_Conn.m_sAcctKeyA;
        CNerList<CStringW> jobs;
        KrFindJobsUsingBookmark(KrSettings(), loc, jobs);
        if (!jobs.IsEmpty()) {
            const CStringW sText = BrowseText(kKrIdsBrowseDelBmkUsed, KrJobNamesText(jobs, u'\n'));
            KrMsgBox(m_hWnd, sText, MB_OK);
            return false;
        }
        const CStringW sAsk = BrowseText(kKrIdsBrowseDelBmkConfirm, loc.m_Eff_Conn.m_sUrl);
        if (KrMsgBox(m_hWnd, sAsk, MB_OKCANCEL) != IDOK)
            return false;
        if (!KrAccounts().DeleteFolderBookmark(loc, eErr, sErr))
            ShowError(sErr);
    } else {
        KrServerAccount account;
        KrAccounts().FillConnFromAccount(loc.m_Eff_Conn, account, eErr, sErr);
        CNerList<CStringW> jobs;
        KrFindJobsUsingAccount(KrSettings(), loc.m_Eff_Conn.m_sAcctKeyA, jobs);
        if (!jobs.IsEmpty()) {
            const CStringW sText = BrowseText(kKrIdsBrowseDeleteUsed, KrJobNamesText(jobs, u'\n'));
            KrMsgBox(m_hWnd, sText, MB_OK);
            return false;
        }
        const CStringW sAsk =
            BrowseText(kKrIdsBrowseDeleteConfirm, loc.m_Eff_Conn.m_sAcctName.IsEmpty()
                                                      ? NerUtf8ToWide(loc.m_Eff_Conn.m_sAcctKeyA)
                                                      : loc.m_Eff_Conn.m_sAcctName);
        if (KrMsgBox(m_hWnd, sAsk, MB_OKCANCEL) != IDOK)
            return false;
        eErr = 0;
        sErr.Empty();
        if (!KrAccounts().DeleteAccount(loc.m_Eff_Conn, eErr, sErr))
            ShowError(sErr);
    }
    FillAccountList();
    m_CurConn = m_PrevConn;
    if (m_pAccountList) {
        bool bExact = false;
        m_pAccountList->SelectByConnection(m_CurConn.m_Eff_Conn, bExact);
        m_bPrevConnFlag = bExact;
    } else {
        Check(__LINE__, u"FALSE");
    }
    if (m_pConnPane)
        m_pConnPane->LoadFields();
    return true;
}

bool CBrowseFsDlg10::OnRenameButton() {
    if (m_pRenameButton && !m_pRenameButton->IsEnabled())
        return true;
    HideInfo();
    const CStringW& sUrl = m_CurConn.m_Eff_Conn.m_sUrl;
    if (m_bPrevConnFlag || sUrl == KrUrlGetPrefix(sUrl))
        return false;
    KrFolderCoords loc = m_CurConn;
    DWORD eErr = 0;
    CStringW sErr;
    KrAccounts().LookupFolder(loc, eErr, sErr);

    CNerRefPtr<CItemRenameDlg> dlg(new CItemRenameDlg(loc.m_Eff_Conn.m_sAcctName));
    dlg->m_sTitle = KrBrowseDlgText(kKrIdsBrowseRenameTip);
    dlg->m_sPrompt = KrBrowseDlgText(kKrIdsBrowseAccountName);
    dlg->BuildLayout();
    if (dlg->DoModal(m_hWnd) != IDOK)
        return false;
    const CStringW sNewName = dlg->m_sText;

    // Another account of the kind already listed under that name would vanish from the page.
    CStringA sOwnKey = loc.m_Eff_Conn.m_sAcctKeyA;
    if (sOwnKey.IsEmpty()) {
        KrConnectInfo acctConn;
        KrAccountKeyFromConn(loc.m_Eff_Conn, acctConn, sOwnKey);
    }
    const int nKind = KrFindFileSysIndexByUrl(sUrl);
    KrFileSys* pFs = nKind >= 0 ? KrGetFileSysPrototype(static_cast<unsigned>(nKind)) : nullptr;
    bool bTaken = false;
    {
        // Released before the rename, which takes the store file's lock first.
        CNerLockGuard guard(&KrAccountStoreLock());
        CNerList<const KrServerAccount*> same;
        KrAccounts().ListAccountsForFileSys(pFs, same);
        for (POSITION pos = same.GetHeadPosition(); pos != nullptr && !bTaken;) {
            const KrServerAccount* pOther = same.GetNext(pos);
            bTaken = pOther->m_sAcctKeyA != sOwnKey && DisplayKeyOf(*pOther) == sNewName;
        }
    }
    if (bTaken) {
        CStringW sText;
        sText.Format(u"'%s' already exists", sNewName.GetString());
        ShowError(sText);
        return false;
    }

    eErr = 0;
    sErr.Empty();
    if (!KrAccounts().RenameAccount(loc.m_Eff_Conn, sNewName, eErr, sErr)) {
        ShowError(sErr);
        return false;
    }
    FillAccountList();
    return true;
}

} // namespace NER
