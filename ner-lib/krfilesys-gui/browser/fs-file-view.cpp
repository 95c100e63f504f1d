/*
 * Runs a dialog pane around a file tree: it creates the tree, routes window messages to handler
 * methods, and keeps the info pane and the multiple-folder selection in step with the tree. On
 * WM_INITDIALOG the stored location is cleaned, the tree created, and the derived window's
 * BuildLayout called before the base dialog sees the message. Results of background work come back
 * as window messages through the same routing switch. On WM_DESTROY the tasks are stopped before
 * the tree is emptied. The tree window may be missing at several points, so the methods here that
 * reach into the control test its handle first.
 */
#include "krfilesys-gui/browser/fs-file-view.h"

#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "platform-gui/api/win-uxtheme.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"

namespace NER {

namespace {

constexpr const char* kSource = "FileViewBase";

// The texts of the selection summary, by their language-file keys.
CStringW SyncPlanText() {
    return CLocalizedString::LookupByName(u"Browse_Multiple_SyncPlan",
                                          u"Select Multiple Folders by checking them below. Sync plan:");
}
CStringW OtherSideText() {
    return CLocalizedString::LookupByName(
        u"Browse_Multiple_OtherSide",
        u"Selecting Multiple Folders: Select folder to which folders from the other side will sync: ");
}
CStringW ParentChangedText() {
    return CLocalizedString::LookupByName(u"Browse_Multiple_ParentChanged",
                                          u"Sync folder of the job (common parent of all selected items) has "
                                          u"changed, so all job filters will be re-built.");
}

constexpr const char16_t* kAndSoOn = u"\n... (and so on) ...";
constexpr const char16_t* kTreeChangedNote =
    u"Some filter items were not listed, you should check SHOW FILES AND LINKS box.\n";
// The lines of each list the summary shows before it cuts the rest short.
constexpr int kPlanLines = 3;

// Only reports a failed condition and lets the caller go on, so a caller that cannot continue
// needs its own test or return after it.
void Check(bool ok, const char16_t* expr) {
    if (!ok)
        NerAssertReport(kSource, 0, 0, expr, 0);
}

// The typed location as the view keeps it: path variables expanded, made a URL, and one
// trailing "/" taken off (not the one that ends a bare scheme, "file:///" or "smb://").
CStringW CleanLocation(const CStringW& sTyped) {
    CStringW sUrl = KrExpandPathToUrl(sTyped, true);
    const int n = sUrl.GetLength();
    if (n > 0 && sUrl[n - 1] == u'/' && !sUrl.EndsWith(u"://") && !sUrl.EndsWith(u":///"))
        sUrl = sUrl.Left(n - 1);
    return sUrl;
}

// The first lines of a plan list, then the tail when more remain.
void AppendPlanLines(CStringW& sText, const CNerList<CStringW>& paths, const CStringW& sBefore,
                     const CStringW& sAfter, bool bWithOther) {
    // Appends to sText and leaves what is there. With bWithOther a line reads sBefore + path, "
    // <-> ", sAfter + path; without it sAfter is ignored.
    int nShown = 0;
    for (POSITION pos = paths.GetHeadPosition(); pos != nullptr;) {
        const CStringW& p = paths.GetNext(pos);
        // The limit is tested before a line is added, so the tail appears only when a further path
        // exists: three paths give three lines and no tail, four or more give three lines and the
        // tail.
        if (nShown == kPlanLines) {
            sText += kAndSoOn;
            return;
        }
        sText += u"\n";
        sText += sBefore + p;
        if (bWithOther)
            sText += u" <-> " + sAfter + p;
        ++nShown;
    }
}

} // namespace

ServerItemInfo::ServerItemInfo(const KrConnectInfo& conn) {
    location.m_Eff_Conn = conn;
}

// --- construction ---------------------------------------------------------------------------------

CFileViewBase::CFileViewBase(DWORD dwStyle)
    : CNerUIDialog(u"FileView", dwStyle, 0),
      m_InfoColours(GetSysColor(COLOR_INFOTEXT), GetSysColor(COLOR_INFOBK)), m_pfnAccept(&KrAcceptAnyItem),
      m_pfnCompare(&KrFsItemCompare) {
    // The view is a pane of its window: no frame of its own.
    SetNoBorder();
    SetNoDialogFrame();
}

CFileViewBase::~CFileViewBase() {
    // DestroyWindow below sends WM_DESTROY before it returns, and that runs StopAllTasks and
    // SetBusy on this half-destroyed object. SetBusy skips the connection pane when its pointer is
    // null, and ShowInfo and OnInfoCloseClicked do nothing without theirs, so the pointers must be
    // cleared before the window goes.
    m_pConnPane = nullptr;
    m_pInfoPane = nullptr;
    m_pInfoIco = nullptr;
    m_pInfoText = nullptr;
    m_pInfoClose = nullptr;
    m_pInfoRow = nullptr;
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
}

// Call it before BuildInfoPane, which fetches its icons through ResMgr() at once. The tree gets
// the same pointer; a null one makes the view itself fall back to the shared instance.
void CFileViewBase::SetResourceManager(NerResMgr* pResMgr) {
    m_pResMgr = pResMgr;
    m_tree.SetResourceManager(pResMgr);
}

NerResMgr* CFileViewBase::ResMgr() {
    return m_pResMgr != nullptr ? m_pResMgr : &NerResMgr::Instance();
}

// --- routing --------------------------------------------------------------------------------------

BOOL CFileViewBase::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                         DWORD dwMsgMapID) {
    // Messages for another message map id skip the view's handlers and go straight to the base
    // dialog.
    if (dwMsgMapID == 0) {
        BOOL bHandled = TRUE;
        switch (uMsg) {
        case WM_INITDIALOG:
            // Returning TRUE here keeps the message from the base call at the end; OnInitDialog
            // passes it to the base itself, at the point where the layout exists.
            lResult = OnInitDialog(uMsg, wParam, lParam, bHandled);
            return TRUE;
        case WM_DESTROY:
            OnDestroy(uMsg, wParam, lParam, bHandled);
            // The host takes its elements off the window as well.
            break;
        case kKrMsgServersListed:
            lResult = OnServersListed(uMsg, wParam, lParam, bHandled);
            return TRUE;
        case kKrMsgFolderListed:
            lResult = OnFolderListed(uMsg, wParam, lParam, bHandled);
            return TRUE;
        case kKrMsgFolderPart:
            lResult = OnFolderPart(uMsg, wParam, lParam, bHandled);
            return TRUE;
        case kKrMsgRootConnected:
            lResult = OnRootConnected(uMsg, wParam, lParam, bHandled);
            return TRUE;
        // OnDisconnectDone takes the finished task back from the queue, which lowers the count of
        // tasks out, and deletes it. If the message were not routed, the view would stay busy.
        case kKrMsgFileSystemsClosed:
            lResult = OnDisconnectDone(uMsg, wParam, lParam, bHandled);
            return TRUE;
        // lParam carries a heap string that OnProgressText takes over and frees, even when there
        // is no pane to show it.
        case kKrMsgProgressText:
            lResult = OnProgressText(uMsg, wParam, lParam, bHandled);
            return TRUE;
        case WM_COMMAND: {
            const WORD code = HIWORD(wParam);
            const WORD id = LOWORD(wParam);
            auto* hCtl = reinterpret_cast<HWND>(lParam);
            using Handler = LRESULT (CFileViewBase::*)(WORD, WORD, HWND, BOOL&);
            Handler handler = nullptr;
            // The id alone picks the handler. The notification code is handed on untested, so a
            // handler for a control that sends several codes has to tell them apart itself.
            switch (id) {
            case kKrCmdConnect:
                handler = &CFileViewBase::OnConnectCommand;
                break;
            case kKrCmdStop:
                handler = &CFileViewBase::OnStopCommand;
                break;
            case kKrCmdKind:
                handler = &CFileViewBase::OnKindCommand;
                break;
            case kKrCmdPaneConnect:
                handler = &CFileViewBase::OnPaneConnectCommand;
                break;
            case kKrCmdAccounts:
                handler = &CFileViewBase::OnAccountsCommand;
                break;
            case kKrCmdRename:
                handler = &CFileViewBase::OnRename;
                break;
            case kKrCmdNewFolder:
                handler = &CFileViewBase::OnNewFolderCommand;
                break;
            case kKrCmdRefresh:
                handler = &CFileViewBase::OnRefresh;
                break;
            default:
                break;
            }
            if (handler != nullptr) {
                lResult = (this->*handler)(code, id, hCtl, bHandled);
                // bHandled starts as TRUE, so a handler has to clear it to let the command go on
                // to the base dialog as well.
                if (bHandled)
                    return TRUE;
            }
            break;
        }
        case WM_NOTIFY: {
            auto* pnmh = reinterpret_cast<NMHDR*>(lParam);
            // For WM_NOTIFY wParam is the sender's control id; notifications from controls other
            // than the tree are left to the base dialog.
            if (pnmh == nullptr || static_cast<int>(wParam) != kFileTreeCtlId)
                break;
            if (pnmh->code == TVN_ITEMEXPANDINGW) {
                lResult = OnItemExpanding(static_cast<int>(wParam), pnmh, bHandled);
                return TRUE;
            }
            // NMHDR::code is unsigned while notification codes are commonly negative numbers,
            // hence the cast before comparing.
            if (static_cast<int>(pnmh->code) == kKrTreeItemClickCode) {
                lResult = OnTreeItemClick(static_cast<int>(wParam), pnmh, bHandled);
                return TRUE;
            }
            break;
        }
        default:
            break;
        }
    }
    return CNerUIDialog::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

// --- the view's own virtual operations ----------------------------------------------------------

void CFileViewBase::ResetTree() {
    ClearTree();
}

void CFileViewBase::BuildLayout() {
    // Every window built on the view lays itself out.
    NerAssertReport(kSource, 0, 0, u"false", 0);
}

// Acts on code 1 alone. It then returns true whatever Connect answers, so the result means that
// the click was taken, not that a connection was made.
bool CFileViewBase::OnCommandItem(HTREEITEM, int nCode) {
    if (nCode != 1)
        return false;
    m_tree.CollapseServerItems(false);
    CStringW sErr;
    Connect(sErr);
    return true;
}

// --- window -----------------------------------------------------------------------------------------

LRESULT CFileViewBase::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
    // sUrl refers into m_CurConn, so the cleaned URL is stored in place. When no registered file
    // system claims it, the whole record is reset and not just the URL; an empty location is left
    // as it is.
    CStringW& sUrl = m_CurConn.m_Eff_Conn.m_sUrl;
    sUrl = CleanLocation(sUrl);
    if (!sUrl.IsEmpty() && KrFindFileSysIndexByUrl(sUrl) < 0)
        m_CurConn = KrFolderCoords();

    const bool bThemed = IsAppThemed() != FALSE;
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_FULLROWSELECT | TVS_SHOWSELALWAYS |
                  TVS_LINESATROOT | TVS_HASBUTTONS;
    if (!bThemed)
        style |= TVS_HASLINES;
    // Applies a multiple selection that was switched on before the window existed: SetMultiSelect
    // could then only record the flag. The boxes themselves are enabled further down, after the
    // columns are inserted.
    if (m_bMultiSelect) {
        style |= TVS_CHECKBOXES;
        m_tree.m_bMultiMark = false;
    }
    RECT r{0, 0, 0, 0};
    HWND hTree = m_tree.Create(m_hWnd, &r, u"FileTree", style, WS_EX_STATICEDGE, kFileTreeCtlId);
    Check(hTree != nullptr, u"hWnd");
    // A tree that could not be created is reported and the dialog still comes up without it, which
    // is why later methods test m_tree.m_hWnd.
    if (hTree != nullptr) {
        // The layer is never themed; a themed desktop would give the tree the explorer look.
        if (bThemed)
            SetWindowTheme(hTree, u"explorer", nullptr);
        m_tree.InsertColumns();
        m_tree.SetSystemImageList();
        if (m_bMultiSelect)
            m_tree.EnableCheckBoxes(true);
        m_tree.SetExtendedStyle(TLVS_EX_KEEPCOLORS);
        m_tree.GetTreeCtrl().SetBkColor(GetSysColor(COLOR_WINDOW));
        ::SetWindowLongW(hTree, GWL_EXSTYLE,
                         static_cast<LONG>(::GetWindowLongW(hTree, GWL_EXSTYLE) & ~WS_EX_STATICEDGE));
    }

    // The order matters: the derived window creates its elements first, then the base dialog
    // handles WM_INITDIALOG with them in place, and the connection pane is updated last. The call
    // names CNerUIDialog explicitly, since a virtual call would come back to this handler and
    // recurse.
    BuildLayout();
    LRESULT lBase = 0;
    CNerUIDialog::ProcessWindowMessage(m_hWnd, uMsg, wParam, lParam, lBase, 0);
    UpdateConnPane(false);
    return 0;
}

LRESULT CFileViewBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // StopAllTasks needs a live window and returns early without one; during WM_DESTROY the handle
    // is still valid. It also drops the server records, which are looked up by tree item, before
    // ClearTree deletes those items.
    StopAllTasks();
    ClearTree();
    bHandled = FALSE;
    return 0;
}

void CFileViewBase::ClearTree() {
    // The rows of a listing still on its way belong to the tree going now.
    m_Listings.clear();
    if (m_tree.m_hWnd != nullptr && ::IsWindow(m_tree.m_hWnd)) {
        auto tree = m_tree.GetTreeCtrl();
        // With the selection dropped first, the control has none to move from item to item while
        // they are deleted. Redrawing is off during the deletion so that the tree repaints once,
        // not as it shrinks.
        tree.SelectItem(nullptr);
        ::SendMessageW(tree.m_hWnd, WM_SETREDRAW, FALSE, 0);
        Check(tree.DeleteAllItems() != FALSE, u"rc");
        ::SendMessageW(tree.m_hWnd, WM_SETREDRAW, TRUE, 0);
    }
    // Its item has just been deleted, so the handle must not outlive the tree's contents.
    // UpdateControls comes after it and sees the emptied state.
    m_htCurrent = nullptr;
    UpdateControls();
}

// dwFlags is zeroed first, so it is 0 whenever the result is false: no tree window, nothing
// selected, or no flags for the item. On success it holds the flag bits packed into one number,
// the form in which AddStatusItem stores them in an item's lParam.
bool CFileViewBase::SelectedItemFlags(DWORD& dwFlags) {
    dwFlags = 0;
    if (m_tree.m_hWnd == nullptr || !::IsWindow(m_tree.m_hWnd))
        return false;
    const HTREEITEM ht = m_tree.GetTreeCtrl().GetSelectedItem();
    FT_ITEMFLAGS f{};
    if (ht == nullptr || !m_tree.GetItemFlags(ht, f))
        return false;
    dwFlags = static_cast<DWORD>(f.n);
    return true;
}

// --- info pane ------------------------------------------------------------------------------------------

bool CFileViewBase::BuildInfoPane() {
    // Until this has run, ShowInfo returns without doing anything, as it needs the pane, the text
    // and the icon together. An error raised earlier through ShowError therefore reaches the log
    // but not the window.
    m_pInfoPane = new CNerUISelectorPane();
    m_pInfoText = new CNerUIStatic(CNerUITextID(u""));
    m_pInfoText->SetID(kKrInfoTextId);
    // An error names its URL and the server's answer: it wraps in the width the view has
    // instead of asking for its whole length, which widened the view past its pane and pushed
    // the address row's buttons out of sight.
    m_pInfoText->SetMultiline();
    m_pInfoText->SetWrapWords();
    m_pInfoIco = new CNerUIPicture();
    m_pInfoIco->SetImage(ResMgr()->GetIconImage(kKrFsIconFolder, kKrInfoIconFile, 16), false);
    m_pInfoClose = new CNerUIPicture();
    m_pInfoClose->SetImage(ResMgr()->GetIconImage(kKrFsIconFolder, kKrInfoCloseIconFile, 16), false);
    m_pInfoClose->OnClick(this, &CFileViewBase::OnInfoCloseClicked);

    // Starts hidden; ShowInfo sets the visibility along with the text, and the close picture hides
    // the pane again and empties the text.
    m_pInfoPane->SetVisible(false);
    m_pInfoPane->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(m_InfoColours.m_textColor));
    m_pInfoPane->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(m_InfoColours.m_backColor));
    m_pInfoRow = new CNerUITablePane();
    // One row of icon, text and close picture. Only the text cell fills the width, so the two
    // pictures keep their size and the text wraps in what remains.
    m_pInfoRow->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, 4)
        .SetProperty(NerUIProp::ColumnGap, 4)
        .Add(m_pInfoIco)
        .NoVerticalFill()
        .SetProperty(NerUIProp::CellVerticalAlign, 1)
        .SetCellPaddingTop(4)
        .SetCellPaddingLeft(4)
        .Add(m_pInfoText)
        .FillWidth()
        .SetCellPaddingAll(4)
        .Add(m_pInfoClose)
        .NoVerticalFill()
        .SetProperty(NerUIProp::CellVerticalAlign, 1)
        .Done();
    m_pInfoPane->AddPage(m_pInfoRow);
    m_pInfoPane->SelectIndex(0);
    return true;
}

void CFileViewBase::HideInfo() {
    ShowInfo(false, CStringW());
}

// Works in two steps: find the server item the URL belongs to, then walk down from it by the rest
// of the path. Null means that no server item matches or that the path has no item in the tree.
HTREEITEM CFileViewBase::FindTreeItemByUrl(const CStringW& sUrl) {
    HTREEITEM htServer = FindServerItemForUrl(sUrl);
    if (htServer == nullptr)
        return nullptr;
    const CStringW sServer = m_tree.GetServerName(htServer);
    if (sServer.IsEmpty()) {
        Check(false, u"!sServer.IsEmpty()");
        return nullptr;
    }
    if (sUrl.Left(sServer.GetLength()).CompareNoCase(sServer.GetString()) != 0) {
        Check(false, u"sOffUrl.Left( sServer.GetLength() ).CompareNoCase( sServer ) == 0");
        return nullptr;
    }
    return m_tree.FindItemByPath(sServer, sUrl.Mid(sServer.GetLength()));
}

void CFileViewBase::ShowOAuth2Notice(const CStringW& sKindName) {
    // The notice is a dialog of the option dialogs' forms, which come with the main program's
    // option dialogs; no window calls it.
    KrLogNotInThisBuild(u"CFileViewBase: ShowOAuth2Notice");
}

// --- multiple-folder selection ----------------------------------------------------------------------

void CFileViewBase::SetMultiSelect(bool bOn) {
    // Setting the present value again must not go further, or it would empty the path lists of a
    // running selection.
    if (m_bMultiSelect == bOn)
        return;
    m_bMultiSelect = bOn;
    m_tree.m_bMultiMark = false;
    if (m_tree.m_hWnd != nullptr && ::IsWindow(m_tree.m_hWnd)) {
        HWND hTree = m_tree.GetTreeCtrl();
        const DWORD style = static_cast<DWORD>(::GetWindowLongW(hTree, GWL_STYLE));
        ::SetWindowLongW(hTree, GWL_STYLE,
                         static_cast<LONG>(bOn ? (style | TVS_CHECKBOXES) : (style & ~TVS_CHECKBOXES)));
    }
    // Switching off forgets the common root and the checked and excluded items. Switching on keeps
    // them, but the two path lists that the summary prints are emptied either way.
    if (!bOn) {
        m_tree.m_sCommonRoot.Empty();
        m_tree.m_lstChecked.RemoveAll();
        m_tree.m_lstExcluded.RemoveAll();
    }
    m_tree.m_lstIncludedPaths.RemoveAll();
    m_tree.m_lstExcludedPaths.RemoveAll();
    m_tree.EnableCheckBoxes(bOn);
}

// Shows at most one message, tried in this order: the sync plan of the checked folders, the plan
// handed over for the other side, then the note that the common parent changed. When none applies
// the info pane is left as it was.
void CFileViewBase::ShowSelectionInfo(bool bQuiet) {
    UpdateControls();
    // A quiet call refreshes the controls only; neither the info pane nor the stored user id
    // changes.
    if (bQuiet)
        return;
    if (m_pConnPane && m_pConnPane->m_pUserIdEdit != nullptr && m_pConnPane->m_pConnInfo != nullptr)
        m_pConnPane->m_pConnInfo->m_sUserID = m_pConnPane->m_pUserIdEdit->GetEditText();

    if (m_bMultiSelect && !m_sOtherSideUrl.IsEmpty()) {
        CStringW sText = SyncPlanText();
        CStringW sFullRoot;
        HTREEITEM htSel = nullptr;
        if (m_tree.m_hWnd != nullptr && ::IsWindow(m_tree.m_hWnd))
            htSel = m_tree.GetTreeCtrl().GetSelectedItem();
        HTREEITEM htServer = htSel != nullptr ? m_tree.GetRootOfItem(htSel) : nullptr;
        if (htServer != nullptr) {
            // Must come before the common root and the path lists are read below. Without a
            // selected item there is no server to recalculate, and the lists are printed as they
            // stand.
            m_tree.RecalcSelection(htServer);
            // The server may have no record yet, or a record without a file system. sFullRoot then
            // stays empty and the lines show the bare paths.
            if (const auto* pair = m_ServerItems.Lookup(htServer); pair != nullptr && pair->m_value.m_fs)
                sFullRoot = pair->m_value.m_fs->MakeFullUrl(m_tree.m_sCommonRoot);
        }
        AppendPlanLines(sText, m_tree.m_lstIncludedPaths, sFullRoot, m_sOtherSideUrl, true);
        AppendPlanLines(sText, m_tree.m_lstExcludedPaths, u"Exclude " + sFullRoot, CStringW(), false);
        if (m_bTreeChanged)
            sText = kTreeChangedNote + sText;
        // ShowWarning masks passwords in URLs for both the pane and the log, so the raw URLs
        // joined above should be shown only through it.
        ShowWarning(sText);
        return;
    }
    const CStringW sTyped = m_pConnPane ? m_pConnPane->GetTypedUrl() : CStringW();
    if (!m_sOtherSidePlan.IsEmpty()) {
        CStringW sPlan = m_sOtherSidePlan;
        sPlan.Replace(u"%RR%", sTyped.GetString());
        ShowWarning(OtherSideText() + sPlan);
        return;
    }
    if (m_bMultiSelRequested) {
        // Without a connection pane sTyped is empty, so a current location that is not empty
        // counts as changed. When both are equal, an earlier warning is taken down.
        if (sTyped != m_CurConn.m_Eff_Conn.m_sUrl)
            ShowWarning(ParentChangedText());
        else
            HideInfo();
    }
}

} // namespace NER
