// The browse dialog's commands that choose the kind, take the user to a location and list it
// (Go, Enter, the two check boxes, Stop), and make a folder in the tree (New Folder).
//
// Connecting and listing are the view's; these handlers only decide when, and what the current
// location is beforehand. New Folder is the one command that calls a file system on the window
// thread: it runs only while the view has no task out, so the queue thread is never inside the
// same file system at that moment.
#include "krfilesys-gui/browser/fs-browse-dlg.h"

#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "krfilesys-gui/browser/fs-text-dlg.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"

namespace NER {

namespace {

void Check(int line, const char16_t* expr) {
    NerAssertReport("BrowseFsDlg-v10", line, 0, expr, 1);
}

} // namespace

bool CBrowseFsDlg10::OnKindChosen() {
    if (!m_pKindList)
        return true;
    const int nKind = m_pKindList->GetSelectedKind();
    if (nKind < 0)
        return true;
    m_bAccountsReached = false;
    m_bFoldersReached = false;
    KrFileSys* pFSinfo = KrGetFileSysPrototype(static_cast<unsigned>(nKind));
    if (pFSinfo == nullptr) {
        Check(__LINE__, u"pFSinfo");
        return false;
    }
    m_CurConn = KrFolderCoords();
    m_CurConn.m_Eff_Conn.m_sUrl = pFSinfo->GetFsString(kKrPropUrlPrefix);
    if (m_pConnPane)
        m_pConnPane->Rebuild();
    UpdateFsKindDisplay();
    const bool bDevice = pFSinfo->GetFSpropBool(kKrPropListsServers) && pFSinfo->GetFSpropBool(kKrPropDevice);
    if (!pFSinfo->GetFSpropBool(kKrPropNeedsLogin) || bDevice)
        GoToLocation();
    else
        ShowAccountsPage();
    return true;
}

void CBrowseFsDlg10::UpdateFsKindDisplay() {
    const int nKind = KrFindFileSysIndexByUrl(m_CurConn.m_Eff_Conn.m_sUrl);
    if (m_pKindIcon)
        m_pKindIcon->SetKind(nKind);
    KrFileSys* pFs = nKind >= 0 ? KrGetFileSysPrototype(static_cast<unsigned>(nKind)) : nullptr;
    if (pFs != nullptr && m_pKindName)
        m_pKindName->SetText(pFs->GetFsString(kKrPropDisplayName));
}

void CBrowseFsDlg10::GoToLocation() {
    ShowFoldersPage();
    CStringW sErr;
    if (!Connect(sErr))
        ShowError(sErr);
}

// What every way of going to the typed address shares: the pane's fields into the connection,
// then the folders page and the connect.
void CBrowseFsDlg10::GoToTypedLocation() {
    if (m_pConnPane)
        m_pConnPane->SaveFields();
    else
        Check(__LINE__, u"p!=NULL");
    GoToLocation();
}

bool CBrowseFsDlg10::OnGoButton() {
    if (m_pGoButton && !m_pGoButton->IsEnabled())
        return true;
    GoToTypedLocation();
    return true;
}

bool CBrowseFsDlg10::OnKeyEvent(CNerUIEvent& ev) {
    if (ev.m_nType != NerUIEvent::Key || !ev.m_bDown)
        return false;
    if (ev.m_nVirtualKey == VK_RETURN) {
        GoToTypedLocation();
        return true;
    }
    if (ev.m_nVirtualKey == VK_ESCAPE) {
        OnCancel();
        return true;
    }
    return false;
}

bool CBrowseFsDlg10::OnMultiSelectCheck() {
    SetMultiSelect(m_pMultiSelectCheck && m_pMultiSelectCheck->IsChecked());
    GoToTypedLocation();
    return true;
}

bool CBrowseFsDlg10::OnShowFilesCheck() {
    m_bShowFiles = m_pShowFilesCheck && m_pShowFilesCheck->IsChecked();
    GoToTypedLocation();
    return true;
}

bool CBrowseFsDlg10::OnStopButton() {
    ::PostMessageW(m_hWnd, WM_COMMAND, kKrCmdStop, 0);
    return true;
}

KrFileSysPtr CBrowseFsDlg10::FileSysOfTreeItem(HTREEITEM hti) {
    HTREEITEM htRoot = m_tree.GetRootOfItem(hti);
    if (htRoot == nullptr)
        return KrFileSysPtr();
    ServerItemInfo* pInfo = nullptr;
    if (auto* pair = m_ServerItems.Lookup(htRoot); pair != nullptr)
        pInfo = &pair->m_value;
    if (pInfo == nullptr)
        return KrFileSysPtr();
    return pInfo->m_fs;
}

bool CBrowseFsDlg10::OnNewFolderButton() {
    HideInfo();
    if (m_pNewFolderButton && !m_pNewFolderButton->IsEnabled())
        return true;
    if (RefuseWhileBusy(u"New Folder"))
        return false;
    HTREEITEM htSel = m_tree.GetTreeCtrl().GetSelectedItem();
    if (htSel == nullptr)
        return false;
    HTREEITEM htFolder = m_tree.GetFolderOrSelf(htSel);
    if (htFolder == nullptr)
        return false;
    // Below a volume row the file system knows the folder by its own path ("/tmp/x"), not the
    // tree's ("///tmp/x"); a volume whose name is no plain path has none.
    CStringW sFolder;
    if (!m_tree.GetItemFsPath(htFolder, sFolder))
        return false;
    KrFileSysPtr fs = FileSysOfTreeItem(htFolder);
    if (!fs) {
        ShowError(u"Server is not yet connected.");
        return false;
    }

    KrBrowseAddDlgTexts();
    const CStringW sPrompt =
        CLocalizedString::LookupFormat1(kKrIdsBrowseNewFolderPrompt, fs->MakeFullPath(sFolder));
    CNerRefPtr<CGetTextDlg> dlg(new CGetTextDlg(KrBrowseDlgText(kKrIdsBrowseNewFolder), sPrompt));
    if (dlg->DoModal(m_hWnd) != IDOK)
        return true;
    CStringW sName = dlg->GetText();
    sName.Trim();
    if (sName.IsEmpty())
        return false;

    CStringW sPath = sFolder;
    if (sPath.IsEmpty() || sPath[sPath.GetLength() - 1] != u'/')
        sPath += u'/';
    sPath += sName;

    DWORD eErr = 0;
    CStringW sErr;
    if (fs->GetFSpropBool(kKrPropCheckNewPath) && !fs->CheckNewPath(sPath, true, sErr)) {
        ShowError(sErr);
        return false;
    }
    bool bIsFolder = false;
    if (fs->IsFolder(sPath, bIsFolder, eErr, sErr) && bIsFolder) {
        ShowError(CStringW(u"Folder already exists: ") + fs->MakeTargetPath(sPath));
        return false;
    }
    CStringW sValid;
    bool bBad = false;
    NerMakeValidFileName(sValid, sName, true, false, bBad);
    if (bBad) {
        ShowError(CStringW(u"Bad folder name ") + sName);
        return false;
    }
    NerTrace(u"CBrowseFsDlg10: create New Folder: %s\n", fs->MakeTargetPath(sPath));
    eErr = 0;
    sErr.Empty();
    if (!fs->MakeFolder(sPath, eErr, sErr)) {
        ShowError(sErr);
        return false;
    }

    WTL::CTreeViewCtrl tree = m_tree.GetTreeCtrl();
    if (m_tree.IsExpandedOnce(htFolder)) {
        NerFileInfo fi;
        fi.m_sName = sName;
        fi.SetIsFolder();
        fi.m_nAttrs = 0;
        FT_ITEMFLAGS flags;
        flags.n = 0;
        HTREEITEM htNew = m_tree.InsertFileItem(fi, CStringW(), CStringW(), flags, htFolder, true, false);
        if (htNew != nullptr) {
            tree.SelectItem(htNew);
            OnSelChanged(htNew, htSel);
            ::SetFocus(m_hWnd);
        }
    } else {
        tree.Expand(htFolder, TVE_EXPAND);
    }
    return true;
}

} // namespace NER
