// The commands a file view carries out on the caret item of its tree: new folder, rename,
// refresh, and the reaction to a click on an item.
//
// New folder and rename call the item's file system here, on the window thread. The view's
// queue thread may be inside that same file system while any task of the view is out, so both
// do nothing while the view is busy; the windows built on the view disable their buttons then
// (UpdateControls follows the busy state). Refresh only resets the folder and expands it: the
// listing itself is a task.
#include "krfilesys-gui/browser/fs-file-view-texts.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys-gui/browser/fs-rename-dlg.h"
#include "krfilesys/core/KrCopyRoutines.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

namespace {

constexpr const char* kSource = "FileViewBase";

void Check(bool ok, const char16_t* expr) {
    if (!ok)
        NerAssertReport(kSource, 0, 0, expr, 0);
}

// The text prompt over the view: the entered text on OK (trimmed by the prompt), false for
// anything else.
bool AskText(HWND hOwner, const CStringW& sInitial, const CStringW& sTitle, const CStringW& sPrompt,
             CStringW& sOut) {
    auto* dlg = new CItemRenameDlg(sInitial);
    dlg->AddRef();
    dlg->m_sTitle = sTitle;
    dlg->m_sPrompt = sPrompt;
    dlg->BuildLayout();
    const bool bOk = dlg->DoModal(hOwner) == CItemRenameDlg::kIdOk;
    if (bOk)
        sOut = dlg->m_sText;
    dlg->Release();
    return bOk;
}

// The connected file system of the item's server item; null before its root has connected.
KrFileSysPtr FileSysOfItem(CFileViewBase& view, HTREEITEM ht) {
    auto* pair = view.m_ServerItems.Lookup(view.m_tree.GetRootOfItem(ht));
    return pair != nullptr ? pair->m_value.m_fs : KrFileSysPtr();
}

} // namespace

bool CFileViewBase::OnNewFolder() {
    HideInfo();
    if (RefuseWhileBusy(u"New Folder") || m_bBusy)
        return false;
    HTREEITEM htParent = m_tree.GetFolderOrSelf(m_tree.GetTreeCtrl().GetSelectedItem());
    if (htParent == nullptr) {
        Check(false, u"ht");
        return false;
    }
    FT_ITEMFLAGS flags;
    if (!m_tree.GetItemFlags(htParent, flags)) {
        Check(false, u"rc");
        return false;
    }
    if (flags.f.m_bNoFolders)
        return false;

    // Below a volume row the file system knows the folder by another path than the tree.
    CStringW sParentPath;
    if (!m_tree.GetItemFsPath(htParent, sParentPath))
        return false;
    CStringW sName;
    if (!AskText(m_hWnd, CStringW(), KrFileViewText(kKrIdsBtnNewFolder),
                 KrFileViewText1(kKrIdsNewFolderPrompt, sParentPath), sName))
        return false;
    KrFileSysPtr fs = FileSysOfItem(*this, htParent);
    if (!fs) {
        Check(false, u"fs");
        return false;
    }
    // Only spaces: the prompt gave the empty text back, and there is nothing to make.
    if (sName.IsEmpty())
        return false;
    CStringW sNewPath = sParentPath;
    NerAddTrailingSlash(sNewPath);
    sNewPath += sName;

    DWORD eErr = 0;
    CStringW sErr;
    NerFileInfo existing;
    if (fs->GetInfo(sNewPath, existing, eErr, sErr)) {
        ShowWarning(u"'" + sName + u"' already exists");
        return false;
    }
    CStringW sValid;
    bool bChanged = false;
    NerMakeValidFileName(sValid, sName, true, false, bChanged);
    if (bChanged) {
        ShowWarning(u"Bad folder name " + sName);
        return false;
    }
    if (fs->GetFSpropBool(kKrPropCheckNewPath)) {
        sErr.Empty();
        if (!fs->CheckNewPath(sNewPath, true, sErr)) {
            ShowWarning(sErr);
            return false;
        }
    }
    NerMainLog().Printf(u"CFileViewBase: Make Folder: %s\n", NerMaskUrlPasswords(fs->MakeFullUrl(sNewPath)));
    eErr = 0;
    sErr.Empty();
    if (!fs->MakeFolder(sNewPath, eErr, sErr)) {
        ShowWarning(u"Cannot create folder '" + fs->MakeTargetPath(sNewPath) + u"': " + sErr);
        return false;
    }
    if (m_tree.IsExpandedOnce(htParent)) {
        Check(m_tree.InsertFolderItem(sName, htParent) != nullptr, u"htNew");
    } else if (!m_tree.GetTreeCtrl().Expand(htParent, TVE_EXPAND)) {
        // The expansion lists the parent, the new folder with it.
        NerAssertReport(kSource, 0, 0, u"res", 0);
    }
    return false;
}

LRESULT CFileViewBase::OnNewFolderCommand(WORD, WORD, HWND, BOOL&) {
    return OnNewFolder() ? 1 : 0;
}

LRESULT CFileViewBase::OnRename(WORD, WORD, HWND, BOOL&) {
    HideInfo();
    if (RefuseWhileBusy(u"Rename") || m_bBusy)
        return 0;
    HTREEITEM ht = m_tree.GetTreeCtrl().GetSelectedItem();
    if (ht == nullptr) {
        Check(false, u"ht");
        return 0;
    }
    // A location item stands for the root of its file system: moving that would move the whole
    // store below one of its own folders. A volume's row stands for the mount point, a volume
    // too.
    CStringW sOldPath;
    if (m_tree.GetItemPath(ht).IsEmpty() || !m_tree.GetItemFsPath(ht, sOldPath) ||
        (m_tree.GetParentItem(ht) != nullptr && m_tree.IsTopLevelItem(m_tree.GetParentItem(ht)) &&
         m_tree.GetItemPath(ht).StartsWith(u"//")))
        return 0;
    CStringW sParent = sOldPath;
    const CStringW sOldName = SplitLastPathComponent(sParent);
    const CStringW sRename = KrFileViewText(kKrIdsBtnRename);
    CStringW sName;
    if (!AskText(m_hWnd, sOldName, sRename, sRename, sName))
        return 0;
    CStringW sNewPath = sParent;
    NerAddTrailingSlash(sNewPath);
    sNewPath += sName;

    KrFileSysPtr fs = FileSysOfItem(*this, ht);
    if (!fs) {
        Check(false, u"fs");
        return 0;
    }
    // A "/" would make the rename a move into another folder, and the tree would show the
    // item under its old parent with a path for a name.
    if (sName.Find(u"/") >= 0) {
        ShowWarning(u"Cannot rename '" + fs->MakeTargetPath(sOldPath) + u"' to '" + sName +
                    u"':\nA name cannot hold \"/\"");
        return 0;
    }
    DWORD eErr = 0;
    CStringW sErr;
    NerFileInfo info;
    if (!fs->GetInfo(sOldPath, info, eErr, sErr)) {
        ShowWarning(u"Cannot find source '" + fs->MakeTargetPath(sOldPath) + u"': " + sErr);
        return 0;
    }
    // A change of letter case only would find the item itself on a store that ignores case. On
    // a store that tells the cases apart the other name is another item, which the move would
    // replace.
    const bool bCaseOnly =
        sNewPath.CompareNoCase(sOldPath.GetString()) == 0 && !fs->GetFSpropBool(kKrPropCaseSensitive);
    if (!bCaseOnly) {
        NerFileInfo there;
        DWORD eIgnored = 0;
        CStringW sIgnored;
        if (fs->GetInfo(sNewPath, there, eIgnored, sIgnored)) {
            ShowWarning(u"Destination already exists '" + fs->MakeTargetPath(sNewPath) + u"'");
            return 0;
        }
    }
    eErr = 0;
    sErr.Empty();
    const CStringW sFromUrl = NerMaskUrlPasswords(fs->MakeFullUrl(sOldPath));
    const CStringW sToUrl = NerMaskUrlPasswords(fs->MakeFullUrl(sNewPath));
    bool bMoved = false;
    // A link is renamed itself, never its target's contents.
    if (info.IsFolderNotLink()) {
        NerMainLog().Printf(u"CFileViewBase: Rename Folder: %s -> %s\n", sFromUrl, sToUrl);
        bMoved = KrMoveFolderViaTemp(fs.Get(), sOldPath, sNewPath, eErr, sErr);
    } else {
        NerMainLog().Printf(u"CFileViewBase: Rename File: %s -> %s\n", sFromUrl, sToUrl);
        bMoved = fs->MoveFile(sOldPath, sNewPath, eErr, sErr);
    }
    if (bMoved) {
        m_tree.SetItemName(ht, sName);
        // A current location in the renamed item would name a path that is gone.
        const CStringW sOldUrl = fs->MakeFullUrl(sOldPath);
        CStringW& sCurrent = m_CurConn.m_Eff_Conn.m_sUrl;
        if (sCurrent == sOldUrl || sCurrent.StartsWith(sOldUrl + u"/")) {
            sCurrent = fs->MakeFullUrl(sNewPath) + sCurrent.Mid(sOldUrl.GetLength());
            UpdateConnPane(false);
        }
    } else {
        ShowWarning(u"Cannot rename '" + fs->MakeTargetPath(sOldPath) + u"' to '" + sName + u"':\n" + sErr);
    }
    return 0;
}

LRESULT CFileViewBase::OnRefresh(WORD, WORD, HWND, BOOL&) {
    HideInfo();
    HTREEITEM ht = m_tree.GetTreeCtrl().GetSelectedItem();
    if (ht == nullptr) {
        ShowError(u"Nothing selected");
        return 0;
    }
    HTREEITEM htFolder = m_tree.GetFolderOrSelf(ht);
    if (htFolder == nullptr) {
        ShowError(u"No parent item to refresh");
        return 0;
    }
    // The expansion lists the folder anew, under its status line.
    m_tree.ResetFolderItem(htFolder, true, true);
    m_tree.GetTreeCtrl().Expand(htFolder, TVE_EXPAND);
    return 0;
}

// --- the tree's clicks -------------------------------------------------------------------------------

LRESULT CFileViewBase::OnTreeItemClick(int, NMHDR* pnmh, BOOL&) {
    if (pnmh == nullptr) {
        Check(false, u"pnmh");
        return 0;
    }
    auto* hHt = reinterpret_cast<HTREEITEM>(reinterpret_cast<NMLISTVIEW*>(pnmh)->lParam);
    if (!m_tree.IsValidItem(hHt)) {
        Check(false, u"m_tree.IsValidItem(ht)");
        return 0;
    }
    if (const int nCmd = m_tree.GetItemCmd(hHt); nCmd != 0) {
        OnCommandItem(hHt, nCmd);
        return 0;
    }
    OnSelChanged(hHt, nullptr);
    m_htCurrent = hHt;
    ShowSelectionInfo(false);
    return 0;
}

} // namespace NER
