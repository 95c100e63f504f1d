// The main frame's commands over the account store and the program options: opening and saving
// bookmarks of the bookmark list, the options dialog, the local server's web page and the remote
// desktop tunnels (behaviour in main-frame.h).
#include <string>

#include "krexplorer/explorer/main-frame.h"
#include "krexplorer/explorer/progress.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys-gui/explorer/kr-name-dialog.h"
#include "krfilesys-gui/explorer/kr-options-dialog.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "portable/http/ner-http-effective-proxy.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-mutex.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/global-progress.h"

namespace NER {

namespace {

// The tunnels' messages: the trace log, and the most important also the status bar.
void TunnelServerLog(int nLevel, const CStringA& sText) {
    KrExplorerProgressSink().Message(nLevel, NerUtf8ToWide(sText));
}

} // namespace

KrFolderCoords& CMainFrame::CurrentConnection() {
    if (m_pView == nullptr)
        return m_StartConn;
    m_pView->UpdateConnPane(true);
    return m_pView->m_CurConn;
}

bool CMainFrame::OpenBookmark(int nIndex) {
    KrListBookmark bmk;
    if (m_BookmarkList.m_hWnd == nullptr || !m_BookmarkList.FindBookmark(nIndex, bmk))
        return false;
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrAccounts().LookupFolder(bmk.m_Bmk, eErr, sErr)) {
        NerMainLog().Printf(u"OpenBookmark: %s\n", sErr);
        return false;
    }
    // The job bookmarks of encrypted folders carry the job's folder options; the explorer
    // browses the stored bytes, so it opens them without.
    if (bmk.m_Bmk.m_sBmkName.Find(u"[Encrypted") >= 0)
        bmk.m_Bmk.m_Eff_Opts = KrFolderOptions();
    if (m_pView == nullptr) {
        m_StartConn = bmk.m_Bmk;
        return true;
    }
    m_pView->m_CurConn = bmk.m_Bmk;
    // The view shows the errors of the connection itself.
    CStringW sConnErr;
    if (!m_pView->Connect(sConnErr))
        NerMainLog().Printf(u"OpenBookmark: %s\n", sConnErr);
    return true;
}

LRESULT CMainFrame::OnSaveBookmark(WORD, WORD, HWND, BOOL&) {
    KrFolderCoords bmk = CurrentConnection();
    if (!KrAccounts().AddServerAccount(bmk)) {
        if (m_hooks.showBox)
            m_hooks.showBox(m_hWnd, u"Cannot register the server account", MB_ICONERROR);
        return 0;
    }
    DWORD eErr = 0;
    CStringW sErr;
    if (!bmk.m_sBmkName.IsEmpty() && bmk.m_sBmkName.Find(u"://") < 0) {
        // Opened from a named bookmark: saved under its name.
        bmk.m_bStored = true;
        if (!KrAccounts().SaveNamedBmk(bmk, eErr, sErr)) {
            if (m_hooks.showBox)
                m_hooks.showBox(m_hWnd, sErr, MB_ICONERROR);
            return 0;
        }
        const int row =
            m_BookmarkList.m_hWnd != nullptr ? m_BookmarkList.FindBookmarkItem(bmk.m_sBmkName) : -1;
        if (row >= 0)
            m_BookmarkList.UpdateBookmark(row, KrListBookmark{bmk, kKrBmkKindUser});
        return 0;
    }
    // A typed location: the user names the new bookmark.
    CEnterNameDlg dlg;
    dlg.m_sTitle = u"Enter Bookmark Name";
    const INT_PTR answer =
        m_hooks.runNameDialog ? m_hooks.runNameDialog(dlg) : dlg.DoModal(::GetActiveWindow());
    if (answer != IDOK)
        return 0;
    CStringW sName = dlg.m_sName;
    sName.Trim();
    KrFolderCoords existing;
    const bool replaces = KrAccounts().GetNamedBmk(sName, existing);
    if (replaces) {
        CStringW question;
        question.Format(u"Bookmark '%s' already exists.\nDo you want to overwrite it?", sName);
        const int reply =
            m_hooks.showBox ? m_hooks.showBox(m_hWnd, question, MB_YESNO | MB_ICONQUESTION) : IDNO;
        if (reply != IDYES)
            return 0;
    }
    bmk.m_sBmkName = sName;
    bmk.m_bStored = true;
    if (!KrLockAccountsMutex()) {
        if (m_hooks.showBox)
            m_hooks.showBox(m_hWnd, kKrAccountsBusyText, MB_ICONWARNING);
        return 0;
    }
    // Written on the store as its file holds it now, so what another program saved since stays.
    // A bookmark is the account store's alone: the job list, which korvelan and krcli change
    // meanwhile, is not written from the copy read at start.
    KrAccounts().SetBookmark(bmk);
    const bool saved = KrAccounts().SaveNamedBmk(bmk, eErr, sErr);
    KrAccountsMutex().Unlock();
    if (!saved) {
        // The store keeps the bookmark in memory; the next save of any program writes it.
        NerMainLog().Printf(u"AccountManager: saving  error: %s\n", sErr);
        return 0;
    }
    if (m_BookmarkList.m_hWnd != nullptr) {
        const int row = replaces ? m_BookmarkList.FindBookmarkItem(sName) : -1;
        if (row >= 0)
            m_BookmarkList.UpdateBookmark(row, KrListBookmark{bmk, kKrBmkKindUser});
        else
            m_BookmarkList.InsertBookmark(KrListBookmark{bmk, kKrBmkKindUser});
    }
    return 0;
}

LRESULT CMainFrame::OnOptions(WORD, WORD, HWND, BOOL&) {
    ProgramOptions& options = KrSettings().m_ProgOptions;
    CKreOptionsDlg dlg;
    dlg.m_settings = options.m_proxy;
    const INT_PTR answer = m_hooks.runOptionsDialog ? m_hooks.runOptionsDialog(dlg) : dlg.DoModal(m_hWnd);
    if (answer != IDOK)
        return 0;
    options.m_proxy = dlg.m_settings;
    DWORD eErr = 0;
    CStringW sErr;
    const bool applied = m_hooks.applyProxy ? m_hooks.applyProxy(options.m_proxy, eErr, sErr)
                                            : NerSetAndTestEffectiveProxy(options.m_proxy, true, true,
                                                                          &KrGlobalProgress(), eErr, sErr);
    // A proxy that fails its test is still the user's choice: it is kept and saved.
    if (!applied)
        NerMainLog().Printf(u"NerSetAndTestEffectiveProxy: err=%s\n", sErr);
    eErr = 0;
    sErr.Empty();
    // Only the proxy, on the list as its file holds it: the jobs korvelan and krcli changed since
    // the explorer read the list stay as they saved them.
    const NerProxySettings proxy = options.m_proxy;
    const bool saved = m_hooks.saveSettings ? m_hooks.saveSettings(u"Saving Options", eErr, sErr)
                                            : KrSaveProgramOptionsOnDisk(
                                                  KrSettings(), [&](ProgramOptions& o) { o.m_proxy = proxy; },
                                                  u"Saving Options", eErr, sErr);
    if (saved)
        NerMainLog().Printf(u"Saved Explorer Options\n");
    else if (m_hooks.showBox)
        m_hooks.showBox(m_hWnd, u"Saving Options: " + sErr, MB_ICONERROR);
    return 0;
}

LRESULT CMainFrame::OnOpenServerWebUI(WORD, WORD, HWND, BOOL&) {
    int nPort = 0;
    if (m_hooks.webUiPort) {
        nPort = m_hooks.webUiPort();
    } else {
        NerFileServer& server = KrFileServer();
        CNerLockGuard hold(&server.GetLock());
        nPort = server.m_Settings.m_nWebUiPort;
    }
    CStringW sUrl;
    sUrl.Format(u"http://127.0.0.1:%d", nPort);
    CStringW sErr;
    if (!KrProgramStarter().Open(sUrl, u"open", sErr) && m_hooks.showBox)
        m_hooks.showBox(m_hWnd, sErr, MB_ICONERROR);
    return 0;
}

bool CMainFrame::OnRemoteDesktop(int nRow, DWORD& eErr, CStringW& sErr) {
    KrListBookmark bmk;
    if (m_BookmarkList.m_hWnd == nullptr || !m_BookmarkList.FindBookmark(nRow, bmk)) {
        eErr = kNerErrKindGeneral;
        sErr = u"Bookmark Not Found";
        return false;
    }
    if (!m_TunnelRoot.m_logCallback)
        m_TunnelRoot.m_logCallback = &TunnelServerLog;
    int nPort = 0;
    if (!KrOpenRemoteDesktop(m_TunnelRoot, bmk.m_Bmk.m_Eff_Conn, m_nTunnelRemotePort, m_RemoteDesktopClient,
                             nPort, eErr, sErr))
        return false;
    NerMainLog().Printf(u"Remote Desktop tunnel listens on 127.0.0.1:%d\n", nPort);
    return true;
}

void CMainFrame::StopTunnels() {
    if (m_TunnelRoot.GetServerCount() == 0)
        return;
    m_TunnelRoot.StopAll(u"User Close");
    m_TunnelRoot.WaitAll();
}

bool CMainFrame::ListJobsUsingFolder(const CStringA& sAcctKeyA, const CStringW& sUrl,
                                     std::vector<CStringW>& names, DWORD&, CStringW&) {
    KrFolderCoords folder;
    folder.m_sAcctKeyA = sAcctKeyA;
    folder.m_sAcctUrl = sUrl;
    folder.m_Eff_Conn.m_sUrl = sUrl;
    CNerList<CStringW> found;
    KrFindJobsUsingBookmark(KrSettings(), folder, found);
    names.clear();
    for (POSITION pos = found.GetHeadPosition(); pos != nullptr;)
        names.push_back(found.GetNext(pos));
    return true;
}

} // namespace NER
