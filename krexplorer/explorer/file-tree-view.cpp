/*
 * Turns the explorer tree's menu commands, keys, double-clicks, clipboard use and drags into file
 * tasks and brings their outcome back into the tree. Messages enter through ProcessWindowMessage,
 * which routes them and then reports a changed location. Commands collect the selected rows,
 * translate tree paths into file system paths and hand a task to RunOperation; a dialog that comes
 * back waits in m_PendingOps until OnTaskDone relists the row named at the start. Copy and drag
 * publish a KrDataObject that calls back into FetchItems, so that callback is removed before the
 * view lets go of the object. CFileTreeDropTarget passes drops to CopyMoveToFolder, the path that
 * paste and upload take too.
 */
#include "krexplorer/explorer/file-tree-view.h"

#include <string>

#include "krexplorer/explorer/file-op-dlg.h"
#include "krexplorer/explorer/conn-pane.h"
#include "krfilesys-gui/browser/fs-copy-move.h"
#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys-gui/browser/fs-item-info.h"
#include "krfilesys-gui/browser/fs-msg-box.h"
#include "krfilesys-gui/browser/fs-open-local.h"
#include "krfilesys-gui/browser/fs-prop-dialog.h"
#include "krfilesys-gui/explorer/kr-data-object.h"
#include "krfilesys/core/KrUrl.h"
#include "platform/xdgfolders.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-secret-text.h"
#include "windows-gui/gui/NerGui.h"
#include "windows-gui/gui/NerShellUtil.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

constexpr const char* kSource = "CFileTreeView";
constexpr int kTreeId = 402;

// Only reports a failed condition and returns, so a caller still has to handle the failure itself.
// It is a function and not a macro: an expression with side effects given as its argument is
// evaluated in any build.
void Check(bool ok, const char16_t* expr) {
    if (!ok)
        NerAssertReport(kSource, 0, 0, expr, 0);
}

// The context menu's commands in their order; 0 is a separator.
struct MenuEntry {
    // An id of 0 makes the entry a separator; its text is then not read.
    UINT id;
    const char16_t* text;
};
// The ten entries that are not separators must stay in the order of the states ContextMenuStates
// fills, because OnContextMenu pairs the two by counting. An entry added or moved here needs the
// same change there.
constexpr MenuEntry kContextMenu[] = {
    {kKrCmdItemOpen, u"Open"},
    {kKrCmdItemDelete, u"Delete\tDel"},
    {kKrCmdItemRename, u"Rename\tCtrl+R"},
    {kKrCmdItemReload, u"Reload\tF5"},
    {kKrCmdItemDownload, u"Download..."},
    {kKrCmdItemNewFolder, u"New Folder...\tCtrl+O"},
    {0, nullptr},
    {kKrCmdEditCut, u"Cu&t\tCtrl+X"},
    {kKrCmdEditCopy, u"Copy\tCtrl+C"},
    {kKrCmdEditPaste, u"Paste\tCtrl+V"},
    {0, nullptr},
    {kKrCmdItemProperties, u"Properties"},
};

// The flags start at 0, so a failed read yields 0 with bOk false. Since 0 also is what a row
// without any flag gives, a caller that must tell the two apart has to look at bOk.
DWORD FlagWord(CFileTreeCtl& tree, HTREEITEM ht, bool& bOk) {
    FT_ITEMFLAGS flags;
    flags.n = 0;
    bOk = tree.GetItemFlags(ht, flags);
    return static_cast<DWORD>(flags.n);
}

// The common parent folder of "/"-separated paths ("" when they share none but the root).
CStringW CommonParent(const CNerList<CStringW>& paths) {
    // Starts with the first path's parent and shortens it until each further parent equals it or
    // lies below it. "/a/b/x" and "/a/c/y": common is "/a/b", the parent "/a/c" does not fit, the
    // cut gives "/a", and that is the result.
    CStringW common;
    bool first = true;
    for (auto pos = paths.GetHeadPosition(); pos != nullptr;) {
        CStringW parent = paths.GetNext(pos);
        const int slash = parent.ReverseFind(u'/');
        // A slash at position 0 is the root's own, so "/x" has the parent "" and not "/".
        parent = slash > 0 ? parent.Left(slash) : CStringW();
        if (first) {
            common = parent;
            first = false;
            continue;
        }
        // The added "/" makes the comparison stop at whole names: "/ab" does not count as lying
        // below "/a". Once common is empty the loop no longer runs, so it stays empty for the
        // remaining paths.
        while (!common.IsEmpty() && parent != common && parent.Find(common + u"/") != 0) {
            const int cut = common.ReverseFind(u'/');
            common = cut > 0 ? common.Left(cut) : CStringW();
        }
    }
    return common;
}

// The collection in a trace line: its URL masked, its options' text, its number of items.
CStringW CollectionTrace(const KrConnOptsList& fcol) {
    // The items appear only as a number; their names do not go into the log.
    CStringW s;
    s.Format(u"m_conn=%s m_opts=%s m_items=%d", NerMaskUrlPasswords(fcol.m_Conn.m_sUrl),
             CStringW(fcol.m_Opts.Describe()), static_cast<int>(fcol.m_lstItems.GetCount()));
    return s;
}

// A folder's URL as two sides name it: without the trailing "/" (but for a root's "x://").
CStringW FolderUrlKey(CStringW url) {
    while (url.GetLength() > 0 && url[url.GetLength() - 1] == u'/' &&
           !(url.GetLength() >= 3 && url.Right(3) == u"://"))
        url = url.Left(url.GetLength() - 1);
    return url;
}

// An empty string means that the folder could not be found; the choosers then get no initial
// folder.
CStringW DocumentsFolder() {
    std::string path, err;
    if (!NerXdgSpecialFolder(CSIDL_PERSONAL, path, err))
        return CStringW();
    return CStringW(CStringA(path.c_str()));
}

} // namespace

CFileTreeView::CFileTreeView() : CFileViewBase(WS_CHILD | WS_VISIBLE) {
    // A file manager's view: the files of each folder are listed beside its folders.
    m_bShowFiles = true;
    // The explorer logs in with the accounts the profile's programs hold and keeps its own.
    m_bHeldAccounts = true;
    m_tree.AddColumn(FT_COL_SIZE);
    m_tree.AddColumn(FT_COL_MTIME);
    m_tree.AddColumn(FT_COL_ATTRS);
    m_tree.AddColumn(FT_COL_OWNER);
    // Returns false both when the user cancels and when the dialog fails, and files is then left
    // untouched. OnItemUpload ends without a message in that case.
    m_pfnChooseFiles = [](HWND hOwner, const CStringW& sInitial, CNerList<CStringW>& files) {
        std::vector<CStringW> chosen;
        if (!NerFileOpenDialogMulti(0x800002, sInitial, hOwner, chosen))
            return false;
        for (const CStringW& f : chosen)
            files.AddTail(f);
        return true;
    };
    m_pfnChooseFolder = [](HWND hOwner, const CStringW& sTitle, const CStringW& sInitial, CStringW& sFolder) {
        return NerFolderOpenDialog(sTitle, BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, sInitial, hOwner,
                                   sFolder);
    };
}

// The data objects hold a callback that captures this view, so they are detached before any member
// goes away. The list then drops its references to the dialogs.
CFileTreeView::~CFileTreeView() {
    ReleaseDataObjects();
    m_PendingOps.RemoveAll();
}

// Runs at WM_DESTROY and again from the destructor. The second run finds both pointers null and
// the drop target already revoked, and so does nothing.
void CFileTreeView::ReleaseDataObjects() {
    // The registration belongs to the tree's window, so it is taken back while that window still
    // exists.
    m_DropTarget.Revoke();
    for (KrDataObject** pp : {&m_pClipData, &m_pDragData}) {
        KrDataObject* p = *pp;
        if (p == nullptr)
            continue;
        // The clipboard is emptied only while it still holds this object; otherwise it would wipe
        // what another program has put there since.
        if (OleIsCurrentClipboard(p) == S_OK)
            OleSetClipboard(nullptr);
        // Whoever still holds the object can no longer fetch through this view.
        p->SetOwner(nullptr, KrFetchToFolder());
        // Gives back the view's own reference. A clipboard or a drop target that holds one of its
        // own keeps the object alive, now without a callback.
        p->Release();
        *pp = nullptr;
    }
}

// A row counts as real when it is neither a placeholder nor a command row; a server row passes
// this test, so callers that must exclude servers check for them separately.
bool CFileTreeView::IsRealItem(DWORD dwFlags) {
    return (dwFlags & kKrItemPlaceholder) == 0 && (dwFlags & kKrItemCommandMask) == 0;
}

// Fills one state for each menu entry that is not a separator, in the order of kContextMenu. A row
// whose only flag is kKrItemRestricted gets Delete and Rename disabled and the other eight
// enabled.
void CFileTreeView::ContextMenuStates(DWORD f, bool (&on)[10]) {
    const bool real = IsRealItem(f);
    on[0] = true;                                 // Open
    on[1] = real && (f & kKrItemRestricted) == 0; // Delete
    on[2] = on[1];                                // Rename
    on[3] = true;                                 // Reload
    on[4] = true;                                 // Download
    on[5] = (f & kKrItemNoFolders) == 0;          // New Folder
    on[6] = real;                                 // Cut
    on[7] = real;                                 // Copy
    on[8] = real && (f & kKrItemNoNewItems) == 0; // Paste
    on[9] = true;                                 // Properties
}

BOOL CFileTreeView::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                         DWORD dwMsgMapID) {
    // The message is handled first, so the check below compares the location as it stands after
    // the handling.
    const BOOL bResult = RouteMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    // The location moves in many places of the base (connections, the selection, the file
    // system chooser); one check after each message sees them all.
    if (m_pfnLocationChanged && uMsg != WM_DESTROY && uMsg != WM_NCDESTROY) {
        const CStringW& sUrl = m_CurConn.m_Eff_Conn.m_sUrl;
        // m_bLocationTold lets the first location be told even when it is empty and so equals the
        // initial m_sToldLocation.
        if (!m_bLocationTold || sUrl != m_sToldLocation) {
            // Both members are set before the callback runs: if it causes another message to this
            // window, the nested check finds the location already told and does not tell it again.
            m_bLocationTold = true;
            m_sToldLocation = sUrl;
            m_pfnLocationChanged(sUrl);
        }
    }
    return bResult;
}

BOOL CFileTreeView::RouteMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                 DWORD dwMsgMapID) {
    // Only the main message map (0) is handled here; other map ids go straight to the base class.
    if (dwMsgMapID == 0) {
        // Starts as TRUE, so a handler that wants the base class to go on must set it to FALSE
        // itself, as OnItemDblClick does for folders.
        BOOL bHandled = TRUE;
        switch (uMsg) {
        case WM_INITDIALOG:
            lResult = OnInitDialog(uMsg, wParam, lParam, bHandled);
            return TRUE;
        case WM_CONTEXTMENU:
            lResult = OnContextMenu(uMsg, wParam, lParam, bHandled);
            return TRUE;
        case kKrMsgTaskDone:
            lResult = OnTaskDone(uMsg, wParam, lParam, bHandled);
            return TRUE;
        case WM_COMMAND:
            // Menu and accelerator commands come with lParam 0, a button click with notification
            // code 0. Other notifications of a control carry its window and a nonzero code, and go
            // to the base class.
            if (lParam == 0 || HIWORD(wParam) == 0) {
                switch (LOWORD(wParam)) {
                case kKrCmdItemOpen:
                    OnItemOpen();
                    lResult = 0;
                    return TRUE;
                case kKrCmdItemDelete:
                    OnItemDelete();
                    lResult = 0;
                    return TRUE;
                case kKrCmdItemDownload:
                    OnItemDownload();
                    lResult = 0;
                    return TRUE;
                case kKrCmdItemUpload:
                    OnItemUpload();
                    lResult = 0;
                    return TRUE;
                case kKrCmdItemReload:
                    // Sent to this same window under the base class's own command. That command
                    // has no case in this switch, so it falls through to CFileViewBase; Rename and
                    // New Folder below work the same way.
                    lResult = ::SendMessageW(m_hWnd, WM_COMMAND, kKrCmdRefresh, 0);
                    return TRUE;
                case kKrCmdItemRename:
                    lResult = ::SendMessageW(m_hWnd, WM_COMMAND, kKrCmdRename, 0);
                    return TRUE;
                case kKrCmdItemNewFolder:
                    lResult = ::SendMessageW(m_hWnd, WM_COMMAND, kKrCmdNewFolder, 0);
                    return TRUE;
                case kKrCmdItemProperties:
                    OnItemProperties();
                    lResult = 0;
                    return TRUE;
                case kKrCmdEditCut:
                    OnEditCopy(DROPEFFECT_MOVE);
                    lResult = 0;
                    return TRUE;
                case kKrCmdEditCopy:
                    OnEditCopy(DROPEFFECT_COPY);
                    lResult = 0;
                    return TRUE;
                case kKrCmdEditPaste:
                    OnEditPaste();
                    lResult = 0;
                    return TRUE;
                default:
                    break;
                }
            }
            break;
        case WM_NOTIFY: {
            auto* pnmh = reinterpret_cast<NMHDR*>(lParam);
            if (pnmh != nullptr && pnmh->idFrom == kTreeId && pnmh->code == static_cast<UINT>(NM_DBLCLK)) {
                lResult = OnItemDblClick(kTreeId, pnmh, bHandled);
                // Without a return here the message falls through to the base class, which then
                // does the expanding of folders and the work of command rows.
                if (bHandled)
                    return TRUE;
            }
            if (pnmh != nullptr && pnmh->idFrom == kTreeId && pnmh->code == TVN_BEGINDRAGW) {
                // A drag that begins on a row not chosen takes that row (the tree moves its caret
                // there, as a click's release would have): the location follows it, as after the
                // click, so the address and the title name where the dragged row lies.
                const HTREEITEM ht = m_tree.GetTreeCtrl().GetSelectedItem();
                if (ht != nullptr && ht != m_htCurrent && m_tree.IsRealItem(ht)) {
                    OnSelChanged(ht, nullptr);
                    // Set here so that the same row does not count as a change of selection when
                    // the next drag starts on it.
                    m_htCurrent = ht;
                }
                // Returns only when the drag is over, since DoDragDrop runs its own message loop;
                // other messages of this window may be handled meanwhile.
                OnBeginDrag();
                lResult = 0;
                return TRUE;
            }
            break;
        }
        // There is no return here, because the base class has to see WM_DESTROY as well.
        case WM_DESTROY:
            // The tree goes with the window: so do its drop target and the view's objects.
            ReleaseDataObjects();
            break;
        default:
            break;
        }
    }
    return CFileViewBase::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

void CFileTreeView::BuildLayout() {
    // The tree's window must exist before the layout, because the native host below is made from
    // its handle.
    Check(::IsWindow(m_tree.m_hWnd) != FALSE, u"::IsWindow(m_tree)");
    // The pane is given the address of the view's own current connection, not a copy of it.
    m_pConnPane = new CConnPanev9(m_hWnd, &m_CurConn.m_Eff_Conn);
    BuildInfoPane();
    auto* treeHost = new CNerUINativeHost(m_tree.m_hWnd);
    auto* root = new CNerUITablePane();
    root->GetTableBuilder()
        .AddRow(m_pConnPane)
        .FillWidth()
        .AddRow(m_pInfoPane)
        .FillWidth()
        .AddRow(treeHost)
        .FillBoth()
        .Done();
    GetRootPane()->AddPage(root);
    // On the host's root: the tree's keys come to the root, not up through the panes.
    GetRootPane()->AddEventHandler(NerUIEvent::Key, new CNer1ArgEventHandlerT<CFileTreeView, CNerUIEvent&>(
                                                        this, &CFileTreeView::OnKeyEvent));
}

LRESULT CFileTreeView::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    CFileViewBase::OnInitDialog(uMsg, wParam, lParam, bHandled);
    // Register refuses a handle that is not a window, so the tree control has to exist by this
    // line. A failure is reported but does not end the start: the view then works without
    // accepting drops.
    Check(m_DropTarget.Register(m_tree.GetTreeCtrl().m_hWnd), u"SUCCEEDED(hr)");
    m_htCurrent = nullptr;
    UpdateControls();
    CStringW sErr;
    // A failed connection shows its error and leaves the view open.
    if (!Connect(sErr))
        ShowError(sErr);
    return 0;
}

LRESULT CFileTreeView::OnContextMenu(UINT, WPARAM, LPARAM lParam, BOOL&) {
    // The casts to short keep the sign: on a monitor left of the main one LOWORD may be 0xFFF6,
    // which has to become -10 and not 65526.
    POINT screen{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    // Windows sends -1, -1 when the menu was asked for by the keyboard; no menu is shown then, as
    // there is no point to look up a row by.
    if (screen.x == -1 && screen.y == -1)
        return 0;
    TVHITTESTINFO hit{};
    hit.pt = screen;
    ::ScreenToClient(m_tree.GetTreeCtrl().m_hWnd, &hit.pt);
    HTREEITEM ht = reinterpret_cast<HTREEITEM>(
        ::SendMessageW(m_tree.GetTreeCtrl().m_hWnd, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    // Off the rows there is nothing the commands could apply to.
    if (ht == nullptr)
        return 0;
    NerMainLog().Printf(u"CFileTreeView::OnContextMenu: sPath=%s\n",
                        NerMaskUrlPasswords(m_tree.GetItemPath(ht)));
    bool bOk = false;
    const DWORD flags = FlagWord(m_tree, ht, bOk);
    bool on[10];
    ContextMenuStates(flags, on);
    // The menu belongs to this function, which destroys it after use. The chosen command comes to
    // m_hWnd as a WM_COMMAND with lParam 0 and is run by RouteMessage.
    HMENU menu = ::CreatePopupMenu();
    Check(menu != nullptr, u"rc");
    if (menu == nullptr)
        return 0;
    // Counts only the entries that are commands. Separators skip the increment, so Cut, the eighth
    // row of the table, still reads on[6].
    int n = 0;
    for (const MenuEntry& e : kContextMenu) {
        if (e.id == 0) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        ::AppendMenuW(menu, MF_STRING | (on[n] ? 0 : MF_DISABLED), e.id, e.text);
        ++n;
    }
    ::TrackPopupMenu(menu, 0x400, screen.x, screen.y, 0, m_hWnd, nullptr);
    ::DestroyMenu(menu);
    return 0;
}

bool CFileTreeView::OnKeyEvent(CNerUIEvent& ev) {
    // Events that carry a character are left alone; only those for a virtual key go on to the
    // overload below.
    if (ev.m_nType != NerUIEvent::Key || ev.m_nChar != 0)
        return false;
    return OnKeyEvent(ev.m_nVirtualKey, ev.m_bDown != 0, static_cast<int>(ev.m_nModifiers));
}

// Commands run when the key is released, with the modifiers held when it was pressed. For Ctrl+X
// with Ctrl let go first, the release of X arrives without a modifier; the recorded press supplies
// ModCtrl, so the cut still happens.
bool CFileTreeView::OnKeyEvent(UINT vk, bool bPressed, int nModifiers) {
    // The keys act on the tree's rows, so they count only while the tree control itself has the
    // focus.
    if (::GetFocus() != m_tree.GetTreeCtrl().m_hWnd)
        return false;
    const bool modifierKey =
        vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || (vk >= VK_LSHIFT && vk <= VK_RMENU);
    if (bPressed) {
        // A modifier's own press must not replace the recorded key, or its combination would be
        // lost.
        if (!modifierKey) {
            m_nPressedVk = vk;
            m_nPressedModifiers = nModifiers;
        }
        // A press is not consumed, so the tree still gets it for its own handling.
        return false;
    }
    // A release that does not belong to the last press, as when two keys overlap, keeps the
    // modifiers it came with. Clearing the key makes one press good for one release.
    if (!modifierKey && vk == m_nPressedVk) {
        nModifiers = m_nPressedModifiers;
        m_nPressedVk = 0;
    }
    // The clipboard keys are the context menu's commands, run on this window as the menu's are.
    struct KeyCommand {
        UINT vk;
        int modifiers;
        UINT command;
    };
    // The modifiers must match exactly: Ctrl+Shift+V finds no entry here and is not consumed.
    static constexpr KeyCommand kKeys[] = {
        {'X', NerUIEvent::ModCtrl, kKrCmdEditCut},
        {'C', NerUIEvent::ModCtrl, kKrCmdEditCopy},
        {'V', NerUIEvent::ModCtrl, kKrCmdEditPaste},
        {VK_INSERT, NerUIEvent::ModShift, kKrCmdEditPaste},
    };
    // Delete counts only without modifiers; with Shift or Ctrl it matches neither this test nor
    // the table.
    if (vk == VK_DELETE && nModifiers == 0) {
        OnItemDelete();
        return true;
    }
    for (const KeyCommand& k : kKeys) {
        if (k.vk == vk && k.modifiers == nModifiers) {
            ::SendMessageW(m_hWnd, WM_COMMAND, k.command, 0);
            return true;
        }
    }
    return false;
}

void CFileTreeView::AddPending(CFileOpDlg* pDlg) {
    KrAddPendingOp(m_PendingOps, pDlg);
}

// Returns whether the reset worked and does not report on the expansion. A null row or one no
// longer in the tree gives false and changes nothing.
bool CFileTreeView::Relist(HTREEITEM ht) {
    if (ht == nullptr || !m_tree.IsValidItem(ht))
        return false;
    // Collapsed and emptied first: a folder that keeps its children is not listed again, so a
    // deleted or new entry would not show.
    const bool rc = m_tree.ResetFolderItem(ht, true, true);
    m_tree.GetTreeCtrl().Expand(ht, TVE_EXPAND);
    return rc;
}

// Starts the task with the row to relist as its caller value. That value comes back in OnTaskDone
// once the task has ended; a null row becomes 0 there and means that nothing is listed again.
bool CFileTreeView::RunOperation(CAsyncTask* pTask, HTREEITEM htRefresh, CStringW& sErr) {
    CNerRefPtr<CFileOpDlg> dlg;
    const bool ok = RunTaskModal(pTask, m_hWnd, kKrMsgTaskDone, reinterpret_cast<uint64_t>(htRefresh),
                                 m_dwModalWaitMs, false, dlg, sErr);
    // The test is for a dialog and not for success, because a started task posts its end message
    // in either case and OnTaskDone must find its dialog in the list.
    if (dlg)
        AddPending(dlg);
    return ok;
}

void CFileTreeView::OnItemOpen() {
    ShowInfo(false, CStringW());
    HTREEITEM ht = m_tree.GetTreeCtrl().GetSelectedItem();
    if (ht == nullptr)
        return;
    // Folders are opened and closed even while the view is busy; only opening a file waits for the
    // test below.
    if (m_tree.IsFolderItem(ht)) {
        m_tree.GetTreeCtrl().Expand(ht, TVE_TOGGLE);
        return;
    }
    if (m_bBusy || IsBusy())
        return;
    CStringW sErr, sPath;
    if (!m_tree.GetItemFsPath(ht, sPath))
        ShowError(u"Cannot open '" + NerMaskUrlPasswords(m_tree.GetItemPath(ht)) + u"'");
    else if (!OpenFileItem(ht, sPath, sErr))
        ShowError(sErr);
}

LRESULT CFileTreeView::OnItemDblClick(int, NMHDR*, BOOL& bHandled) {
    // bHandled stays TRUE here, so a double-click during a running operation is swallowed and does
    // not reach the base class either.
    if (m_bBusy || IsBusy())
        return 0;
    HTREEITEM ht = m_tree.GetTreeCtrl().GetSelectedItem();
    if (ht == nullptr || m_tree.IsFolderItem(ht) || m_tree.IsServerItem(ht) || !m_tree.IsRealItem(ht)) {
        // Folders, servers and command rows keep the base's handling.
        bHandled = FALSE;
        return 0;
    }
    CStringW sErr, sPath;
    if (!m_tree.GetItemFsPath(ht, sPath))
        ShowError(u"Cannot open '" + NerMaskUrlPasswords(m_tree.GetItemPath(ht)) + u"'");
    else if (!OpenFileItem(ht, sPath, sErr))
        ShowError(sErr);
    return 1;
}

// The file system is kept with the root row, so the lookup climbs from any row to its root. An
// unknown root gives an empty pointer, which the callers test for.
KrFileSysPtr CFileTreeView::FileSysOf(HTREEITEM ht) {
    auto* pair = m_ServerItems.Lookup(m_tree.GetRootOfItem(ht));
    return pair != nullptr ? pair->m_value.m_fs : KrFileSysPtr();
}

// A file on a local disk is opened where it lies. Any other is first copied to a temporary file by
// a task, so a true result there means the operation was started and not that the file is open
// already.
bool CFileTreeView::OpenFileItem(HTREEITEM ht, const CStringW& sPath, CStringW& sErr) {
    KrFileSysPtr fs = FileSysOf(ht);
    if (!fs) {
        Check(false, u"fs");
        sErr = u"No filesystem.";
        return false;
    }
    if (fs->GetFSpropBool(kKrPropLocalDisk))
        return KrOpenLocalFile(
            fs->MakeTargetPath(sPath),
            [this](const CStringW& sQuestion) {
                // No is the default button, so pressing Enter without reading declines.
                return Ask(sQuestion, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
            },
            sErr);
    // A copy of the current location, pointed at the root of the row's file system, because sPath
    // counts from that root. The view's own location must not change.
    KrFolderCoords location = m_CurConn;
    location.m_Eff_Conn.m_sUrl = fs->MakeFullUrl(CStringW());
    // No row is passed for relisting, as opening a file changes nothing in the tree.
    return RunOperation(new CGetTempFileTask(location, sPath), nullptr, sErr);
}

// Translates all paths or fails: the first row that is gone or has no file system path ends it
// with an error, and paths then holds only a part. Callers must give up on false.
bool CFileTreeView::FsPathsOf(HTREEITEM htServer, const CNerList<CStringW>& treePaths,
                              CNerList<CStringW>& paths, CStringW& sErr) {
    // The output is emptied before the input is read, so the two lists must not be the same
    // object. This is why OnItemDownload and FillDataObject copy their list first.
    paths.RemoveAll();
    const CStringW sServer = m_tree.GetServerName(htServer);
    for (auto pos = treePaths.GetHeadPosition(); pos != nullptr;) {
        const CStringW& sPath = treePaths.GetNext(pos);
        HTREEITEM ht = m_tree.FindItemByPath(sServer, sPath);
        CStringW sItem;
        if (ht == nullptr || !m_tree.GetItemFsPath(ht, sItem)) {
            sErr = u"No file system path for '" + NerMaskUrlPasswords(sPath) + u"'";
            return false;
        }
        paths.AddTail(sItem);
    }
    return true;
}

void CFileTreeView::OnItemDelete() {
    ShowInfo(false, CStringW());
    if (m_bBusy || IsBusy())
        return;
    CNerList<CStringW> paths;
    HTREEITEM htServer = nullptr;
    // Covers an empty selection as well as one without a server row.
    if (m_tree.GetSelectedPaths(paths, &htServer) <= 0 || htServer == nullptr) {
        Check(false, u"nSize");
        return;
    }
    NerMainLog().Printf(u"CFileTreeView::OnItemDelete: item_count=%d\n", static_cast<int>(paths.GetCount()));
    KrFileSysPtr fs = FileSysOf(htServer);
    if (!fs) {
        Check(false, u"fs");
        return;
    }
    // Every selected item must be a plain file or folder: a server row stands for a whole store.
    // The task gets each item by its file system's path, which below a volume row is not the
    // tree's.
    CNerList<CStringW> items;
    for (auto pos = paths.GetHeadPosition(); pos != nullptr;) {
        const CStringW& sPath = paths.GetNext(pos);
        HTREEITEM ht = m_tree.FindItemByPath(m_tree.GetServerName(htServer), sPath);
        // Stays false when the row was not found, so the test below refuses a path whose row is
        // gone as well as one whose flags cannot be read.
        bool bOk = false;
        const DWORD f = ht != nullptr ? FlagWord(m_tree, ht, bOk) : 0;
        CStringW sItem;
        // One item that fails here stops the whole delete before the question is asked, so no part
        // of the selection is deleted. An empty path is a server row itself.
        if (!bOk || sPath.IsEmpty() || !m_tree.GetItemFsPath(ht, sItem) ||
            (f & (kKrItemServer | kKrItemPlaceholder | kKrItemNoNewItems | kKrItemRestricted)) != 0) {
            CStringW sText;
            sText.Format(u"Cannot delete '%s'.", NerMaskUrlPasswords(sPath));
            KrFsMsgBox(m_hWnd, sText, MB_ICONHAND);
            return;
        }
        items.AddTail(sItem);
    }
    CStringW sQuestion;
    // A single item is named by its full target path, several only by their number.
    if (items.GetCount() == 1)
        sQuestion.Format(u"Are you sure you want to permanently delete\n'%s' ?",
                         NerMaskUrlPasswords(fs->MakeTargetPath(items.GetHead())));
    else
        sQuestion.Format(u"Are you sure you want to permanently delete %d selected items?",
                         static_cast<int>(paths.GetCount()));
    // The box takes the focus from the tree. The next line gives it back, as OnKeyEvent ignores
    // keys while the focus is elsewhere.
    const int answer = KrFsMsgBox(m_hWnd, sQuestion, MB_YESNO | MB_ICONQUESTION);
    ::SetFocus(m_tree.GetTreeCtrl().m_hWnd);
    if (answer != IDYES)
        return;
    KrFolderCoords location = m_CurConn;
    location.m_Eff_Conn.m_sUrl = fs->MakeFullUrl(CStringW());
    // Uses the tree's paths and not those given to the task, because the parent is looked up as a
    // row. For "/a/x" and "/a/b/y" the row "/a" is relisted, which covers both; with no common
    // folder it is the server row.
    const CStringW sParent = CommonParent(paths);
    HTREEITEM htParent =
        sParent.IsEmpty() ? htServer : m_tree.FindItemByPath(m_tree.GetServerName(htServer), sParent);
    CStringW sErr;
    // Tells whether RunOperation added a dialog. If it did, the end message relists the folder
    // later. If the number is unchanged there is no dialog whose message would do it, so the
    // folder is relisted right below.
    const size_t before = m_PendingOps.GetCount();
    if (!RunOperation(new CDeleteTask(location, items), htParent, sErr))
        ShowError(sErr);
    else if (m_PendingOps.GetCount() == before)
        Relist(htParent);
}

// Paste, upload and drop all end here. True means that nothing went wrong, which includes items
// that already lie in the target folder; pbStarted, if given, becomes true only when a task really
// was started, so a caller can tell these two apart.
bool CFileTreeView::CopyMoveToFolder(const KrConnOptsList& source, HTREEITEM htTarget, DWORD dwEffect,
                                     bool* pbStarted) {
    if (pbStarted != nullptr)
        *pbStarted = false;
    // A server or folder row is the destination itself; for a file row it is the folder that holds
    // the file.
    HTREEITEM htDst = nullptr;
    if (htTarget != nullptr)
        htDst = (m_tree.IsTopLevelItem(htTarget) || m_tree.IsFolderItem(htTarget))
                    ? htTarget
                    : m_tree.GetParentItem(htTarget);
    if (htDst == nullptr)
        return false;
    KrFileSysPtr fsDst = FileSysOf(htDst);
    if (!fsDst) {
        Check(false, u"fsDst");
        return false;
    }
    CStringW sDstPath;
    if (!m_tree.GetItemFsPath(htDst, sDstPath)) {
        ShowError(u"Cannot copy into '" + NerMaskUrlPasswords(m_tree.GetItemPath(htDst)) + u"'");
        return false;
    }
    // Same place: the items' folder is the destination folder. Both are compared as URLs: the
    // items are paths inside the source's connection, which may be another file system whose
    // paths look alike, and the view's own collections name their items relative to their folder.
    const CStringW sSrcFolder =
        FolderUrlKey(source.m_Conn.m_sUrl) +
        (source.m_lstItems.GetCount() > 0 ? CommonParent(source.m_lstItems) : CStringW());
    if (FolderUrlKey(sSrcFolder) == FolderUrlKey(fsDst->MakeFullUrl(sDstPath)))
        return true;
    m_tree.ResetFolderItem(htDst, false, false);
    ::SetFocus(m_tree.GetTreeCtrl().m_hWnd);
    m_tree.GetTreeCtrl().SelectItem(htDst);
    // The destination is given in two parts: the location names the file system's root, and
    // sDstPath the folder counted from there.
    KrFolderCoords destination = m_CurConn;
    destination.m_Eff_Conn.m_sUrl = fsDst->MakeFullUrl(CStringW());
    CStringW sErr;
    const size_t before = m_PendingOps.GetCount();
    // Only the value 2, DROPEFFECT_MOVE alone, moves the items. A combination such as 3, copy or
    // move, is carried out as a copy.
    const bool ok =
        RunOperation(new CCopyMoveTask(dwEffect == 2, source, destination, sDstPath), htDst, sErr);
    // What the clipboard offered has been taken (or refused): it is not offered twice.
    OleSetClipboard(nullptr);
    if (pbStarted != nullptr)
        *pbStarted = ok;
    if (!ok) {
        ShowError(sErr);
        return false;
    }
    // As after a delete: without a new dialog in the list the folder is relisted here.
    if (m_PendingOps.GetCount() == before)
        Check(Relist(htDst), u"rc");
    return true;
}

void CFileTreeView::OnItemDownload() {
    ShowInfo(false, CStringW());
    if (m_bBusy || IsBusy())
        return;
    CNerList<CStringW> paths;
    HTREEITEM htServer = nullptr;
    if (m_tree.GetSelectedPaths(paths, &htServer) <= 0 || htServer == nullptr) {
        Check(false, u"nItems > 0");
        ShowWarning(u"No files selected");
        return;
    }
    KrFileSysPtr fs = FileSysOf(htServer);
    if (!fs) {
        Check(false, u"fs");
        return;
    }
    {
        // Copied because FsPathsOf empties its output before it reads its input.
        const CNerList<CStringW> treePaths = paths;
        CStringW sErr;
        if (!FsPathsOf(htServer, treePaths, paths, sErr)) {
            ShowError(sErr);
            return;
        }
    }
    // The last folder is offered again only while it still exists; it may have been removed since
    // the last download.
    if (m_sLastDownloadFolder.IsEmpty() || !NerIsFolderOrLink(m_sLastDownloadFolder))
        m_sLastDownloadFolder = DocumentsFolder();
    CStringW sTitle;
    sTitle.Format(u"Select folder to download %d items", static_cast<int>(paths.GetCount()));
    CStringW sFolder;
    if (!m_pfnChooseFolder || !m_pfnChooseFolder(m_hWnd, sTitle, m_sLastDownloadFolder, sFolder))
        return;
    m_sLastDownloadFolder = sFolder;
    if (sFolder.IsEmpty()) {
        ShowWarning(u"No folder selected");
        return;
    }
    // Only the URL is set: the destination is a local folder and needs nothing from the current
    // connection.
    KrFolderCoords destination;
    destination.m_Eff_Conn.m_sUrl = KrPathToUrl(sFolder);
    KrConnOptsList source;
    // The login and options come from the current connection, but the URL is the root of the
    // selected rows' file system, because the item paths count from there.
    source.m_Conn = m_CurConn.m_Eff_Conn;
    source.m_Opts = m_CurConn.m_Eff_Opts;
    source.m_Conn.m_sUrl = fs->MakeFullUrl(CStringW());
    source.m_lstItems = paths;
    CStringW sErr;
    // The empty path puts the items directly into the chosen folder. No row is passed, so the tree
    // is not listed again.
    if (!RunOperation(new CCopyMoveTask(false, source, destination, CStringW()), nullptr, sErr))
        ShowError(sErr);
}

void CFileTreeView::OnItemUpload() {
    ShowInfo(false, CStringW());
    if (m_bBusy || IsBusy())
        return;
    HTREEITEM ht = m_tree.GetTreeCtrl().GetSelectedItem();
    if (ht == nullptr) {
        ShowWarning(u"Nothing selected");
        return;
    }
    // Files cannot hold uploads, so a selected file stands for its folder.
    HTREEITEM htDst = (m_tree.IsTopLevelItem(ht) || m_tree.IsFolderItem(ht)) ? ht : m_tree.GetParentItem(ht);
    if (htDst == nullptr) {
        Check(false, u"ht");
        return;
    }
    // The leading "/" is taken off here and put back for MakeTargetPath below, so that exactly one
    // is there whether or not the tree's path had it; an empty path becomes "/".
    CStringW sPath = m_tree.GetItemPath(htDst);
    if (sPath.GetLength() > 0 && sPath[0] == u'/')
        sPath = sPath.Mid(1);
    NerMainLog().Printf(u"CFileTreeView::OnItemUpload: sPath=%s\n", NerMaskUrlPasswords(sPath));
    // The files come from the local disk: the dialog opens at the folder they go to when the view
    // shows a local folder, else in the user's documents.
    CStringW sInitial;
    KrFileSysPtr fs = FileSysOf(htDst);
    if (fs && fs->GetFSpropBool(kKrPropLocalDisk))
        sInitial = fs->MakeTargetPath(u"/" + sPath);
    // Covers a view on a remote store, where sInitial is still empty, as well as a path that is
    // not a folder on this machine.
    if (sInitial.IsEmpty() || !NerIsFolderOrLink(sInitial))
        sInitial = DocumentsFolder();
    CNerList<CStringW> files;
    if (!m_pfnChooseFiles || !m_pfnChooseFiles(m_hWnd, sInitial, files))
        return;
    KrConnOptsList source;
    source.m_Conn.m_sUrl = u"file://";
    for (auto pos = files.GetHeadPosition(); pos != nullptr;) {
        const CStringW& f = files.GetNext(pos);
        source.m_lstItems.AddTail(f.GetLength() > 0 && f[0] == u'/' ? f : u"/" + f);
    }
    // Errors and relisting are dealt with inside, so the result is not needed here.
    CopyMoveToFolder(source, htDst, 1);
}

void CFileTreeView::OnItemProperties() {
    HTREEITEM ht = m_tree.GetTreeCtrl().GetSelectedItem();
    if (ht == nullptr || !m_tree.IsRealItem(ht))
        return;
    KrFileSysPtr fs = FileSysOf(ht);
    if (!fs) {
        Check(false, u"fs");
        return;
    }
    CStringW sPath;
    if (!m_tree.GetItemFsPath(ht, sPath))
        return;
    // The title is the last part of the tree's path: "/a/b.txt" gives "b.txt", and a path without
    // a slash is used whole.
    CStringW sName = m_tree.GetItemPath(ht);
    const int slash = sName.ReverseFind(u'/');
    if (slash >= 0)
        sName = sName.Mid(slash + 1);
    const CStringW sProps = FormatItemInfo(fs, sPath);
    NerMainLog().Printf(u"CFileTreeView::OnItemProperties: sPath=%s Props=%s\n", NerMaskUrlPasswords(sPath),
                        NerMaskUrlPasswords(sProps));
    // The reference holds the dialog for as long as DoModal runs.
    CNerRefPtr<CGenericPropDialog> dlg(new CGenericPropDialog(sName, sProps));
    dlg->DoModal(m_hWnd);
}

LRESULT CFileTreeView::OnTaskDone(UINT, WPARAM, LPARAM lParam, BOOL&) {
    // Messages for an operation not in the list are ignored. One operation may post twice, the
    // second time when its kept dialog is closed.
    const KrTaskDoneResult done = KrHandleTaskDone(m_PendingOps, lParam);
    if (!done.bFound)
        return 0;
    if (!done.sError.IsEmpty())
        ShowError(done.sError);
    // The row was remembered when the task began and may have left the tree since, for example
    // through a reload, so it is checked before use.
    auto ht = reinterpret_cast<HTREEITEM>(done.nRelistItem);
    if (ht != nullptr && m_tree.IsValidItem(ht))
        Relist(ht);
    return 0;
}

} // namespace NER

namespace NER {

bool CFileTreeView::CanPaste() {
    const UINT formats[2] = {KrPrivateClipboardFormat(), CF_HDROP};
    // The call gives 0 for an empty clipboard and -1 when it holds neither format, so only a
    // positive value means that a paste is possible.
    return GetPriorityClipboardFormat(formats, 2) > 0;
}

// The data object's callback: copies the offered items into sFolder and returns when the copy is
// over, since the target waits for the files. It runs silently, as questions would come up in the
// middle of another program's drop or paste.
bool CFileTreeView::FetchItems(const KrConnOptsList& source, const CStringW& sFolder, CStringW& sErr) {
    KrFolderCoords destination;
    destination.m_Eff_Conn.m_sUrl = KrPathToUrl(sFolder);
    // This local reference keeps the dialog, and with it the task's result, alive after OnTaskDone
    // has taken it out of the list.
    CNerRefPtr<CFileOpDlg> dlg;
    bool ok = RunTaskModal(new CCopyMoveTask(false, source, destination, CStringW()), m_hWnd, kKrMsgTaskDone,
                           0, m_dwModalWaitMs, true, dlg, sErr);
    // Without a dialog there is nothing to wait for, and the result is already final.
    if (!ok || !dlg)
        return ok;
    AddPending(dlg);
    // The target asked for the copies and waits for them: the copy goes on while this thread
    // keeps serving its windows, until its end message took it out of the running ones.
    for (;;) {
        // The list is searched anew on each pass, because the messages pumped below may run
        // OnTaskDone, which removes entries from it.
        bool bListed = false;
        for (auto pos = m_PendingOps.GetHeadPosition(); pos != nullptr;)
            if (m_PendingOps.GetNext(pos) == dlg)
                bListed = true;
        CAsyncTask* pTask = dlg->Task();
        if (!bListed || pTask == nullptr || !dlg->IsThreadRunning()) {
            // The result is read only after the thread has ended, so the task can no longer be
            // writing it.
            if (pTask != nullptr && !dlg->IsThreadRunning()) {
                ok = pTask->m_bResult;
                sErr = pTask->m_sError;
            }
            break;
        }
        // The wait below ends on new input or after 20 ms. The loop therefore neither spins nor
        // misses a thread that ends without a message.
        if (!NerPumpMessages())
            break;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
    }
    return ok;
}

// Fills the object twice: with the collection that another explorer view can paste by connection,
// and with files for other programs. The caller keeps its reference to pData whatever the result.
bool CFileTreeView::FillDataObject(KrDataObject* pData, DWORD dwEffect, CStringW& sErr) {
    CNerList<CStringW> paths;
    HTREEITEM htServer = nullptr;
    if (m_tree.GetSelectedPaths(paths, &htServer) <= 0 || htServer == nullptr) {
        Check(false, u"nItems > 0");
        sErr = u"Nothing selected";
        return false;
    }
    // The collection names the items by their file system's paths; the tree finds its rows by its
    // own.
    const CNerList<CStringW> treePaths = paths;
    if (!FsPathsOf(htServer, treePaths, paths, sErr))
        return false;
    // The URL takes the shared folder and the items only the rest: "/a/b/x" and "/a/b/y" give the
    // URL of "/a/b" with the items "/x" and "/y". Items in the root give "" and stay whole.
    CStringW sCommon = CommonParent(paths);
    if (sCommon.GetLength() > 0 && sCommon[sCommon.GetLength() - 1] == u'/')
        sCommon = sCommon.Left(sCommon.GetLength() - 1);
    auto* pair = m_ServerItems.Lookup(m_tree.GetRootOfItem(htServer));
    if (pair == nullptr) {
        Check(false, u"false");
        sErr = u"No filesystem found";
        return false;
    }
    KrFileSysPtr fs = pair->m_value.m_fs;
    if (!fs) {
        Check(false, u"false");
        sErr = u"Filesystem not connected";
        return false;
    }
    KrConnOptsList fcol;
    // Taken from the selected rows' own server entry and not from m_CurConn, so the collection
    // names the store the items really lie in.
    fcol.m_Conn = pair->m_value.location.m_Eff_Conn;
    fcol.m_Opts = pair->m_value.location.m_Eff_Opts;
    fcol.m_Conn.m_sUrl = fs->MakeFullUrl(sCommon);
    for (auto pos = paths.GetHeadPosition(); pos != nullptr;) {
        const CStringW& p = paths.GetNext(pos);
        fcol.m_lstItems.AddTail(p.Mid(sCommon.GetLength()));
    }
    DWORD eErr = 0;
    if (!pData->SetFileCollection(fcol, dwEffect, eErr, sErr)) {
        Check(false, u"rc");
        return false;
    }
    bool rc = false;
    // Local files can be offered by their real paths at once. Others are announced as temporary
    // files, which FetchItems copies when a target asks for them.
    if (fs->GetFSpropBool(kKrPropLocalDisk)) {
        std::vector<CStringW> local;
        for (auto pos = paths.GetHeadPosition(); pos != nullptr;)
            local.push_back(fs->MakeTargetPath(paths.GetNext(pos)));
        rc = pData->SetLocalFiles(local, eErr, sErr);
    } else {
        const CStringW sServer = m_tree.GetServerName(htServer);
        // Uses the tree's own paths, as the rows are found by these; a row gone in the meantime
        // ends the attempt.
        for (auto pos = treePaths.GetHeadPosition(); pos != nullptr;) {
            if (m_tree.FindItemByPath(sServer, treePaths.GetNext(pos)) == nullptr) {
                Check(false, u"ht");
                sErr = u"Nothing selected";
                return false;
            }
        }
        rc = pData->SetTempFiles(eErr, sErr);
    }
    Check(rc, u"rc");
    return rc;
}

void CFileTreeView::OnEditCopy(DWORD dwEffect) {
    ShowInfo(false, CStringW());
    // The previous object is given up before the new one is filled, so if the new copy fails the
    // old offer is gone as well.
    if (m_pClipData != nullptr) {
        if (OleIsCurrentClipboard(m_pClipData) == S_OK)
            OleSetClipboard(nullptr);
        m_pClipData->SetOwner(nullptr, KrFetchToFolder());
        m_pClipData->Release();
        m_pClipData = nullptr;
    }
    // The view owns the reference it gets here. It either passes to m_pClipData or is released
    // below.
    KrDataObject* pData = KrDataObject::Create();
    if (pData == nullptr) {
        Check(false, u"pDataObj");
        return;
    }
    // The callback captures this view, so each place that releases the object first replaces the
    // callback with an empty one.
    pData->SetOwner(m_hWnd, [this](const KrConnOptsList& src, const CStringW& folder, CStringW& sErr) {
        return FetchItems(src, folder, sErr);
    });
    NerMainLog().Printf(u"CFileTreeView::OnEditCopy: dwEffect=%x fcol=%s\n", static_cast<unsigned>(dwEffect),
                        CollectionTrace(pData->Collection()));
    CStringW sErr;
    // On success the clipboard takes a reference of its own, and m_pClipData keeps the view's so
    // that the callback can be removed later.
    if (FillDataObject(pData, dwEffect, sErr) && OleSetClipboard(pData) == S_OK) {
        m_pClipData = pData;
    } else {
        pData->SetOwner(nullptr, KrFetchToFolder());
        pData->Release();
    }
    m_htCurrent = m_tree.GetTreeCtrl().GetSelectedItem();
    UpdateControls();
}

void CFileTreeView::OnEditPaste() {
    ShowInfo(false, CStringW());
    if (m_bBusy)
        return;
    // Comes with a reference that must be released on each way out. It also keeps the object
    // usable below after CopyMoveToFolder has emptied the clipboard.
    IDataObject* pData = nullptr;
    if (FAILED(OleGetClipboard(&pData)) || pData == nullptr) {
        Check(false, u"SUCCEEDED(hr)");
        return;
    }
    // Copy is the default when the source states no preference, so nothing is moved unless it was
    // cut.
    DWORD dwEffect = DROPEFFECT_COPY;
    DWORD dwPreferred = 0;
    if (KrGetDataDword(pData, KrPreferredEffectFormat(), dwPreferred))
        dwEffect = dwPreferred;
    KrConnOptsList source;
    DWORD eErr = 0;
    CStringW sErr;
    // A clipboard without usable items ends the paste without a message.
    if (!KrGetFileCollection(pData, source, eErr, sErr)) {
        pData->Release();
        return;
    }
    NerMainLog().Printf(u"CFileTreeView::OnEditPaste: dwDropEffect=%x fcol=%s\n",
                        static_cast<unsigned>(dwEffect), CollectionTrace(source));
    HTREEITEM ht = m_tree.GetTreeCtrl().GetSelectedItem();
    if (ht == nullptr) {
        Check(false, u"ht");
        pData->Release();
        return;
    }
    // The return value alone would not do: it is true as well when the items already lie in the
    // target folder. A cut must not be reported as taken when nothing was moved.
    bool bStarted = false;
    CopyMoveToFolder(source, ht, dwEffect, &bStarted);
    // The source learns that its cut was taken: it must not remove its items itself.
    if (bStarted && dwEffect == DROPEFFECT_MOVE)
        KrSetDataDword(pData, KrPasteSucceededFormat(), DROPEFFECT_MOVE);
    // CopyMoveToFolder empties the clipboard only once it has got as far as running the task; this
    // covers its earlier returns too.
    OleSetClipboard(nullptr);
    pData->Release();
}

void CFileTreeView::OnBeginDrag() {
    KrDataObject* pData = KrDataObject::Create();
    if (pData == nullptr) {
        Check(false, u"pDataObj");
        return;
    }
    pData->SetOwner(m_hWnd, [this](const KrConnOptsList& src, const CStringW& folder, CStringW& sErr) {
        return FetchItems(src, folder, sErr);
    });
    CStringW sErr;
    if (!FillDataObject(pData, DROPEFFECT_COPY, sErr)) {
        NerMainLog().Printf(u"CFileTreeView::OnBeginDrag: nothing to drag: %s\n", sErr);
        Check(false, u"rc");
        pData->SetOwner(nullptr, KrFetchToFolder());
        pData->Release();
        return;
    }
    // Allows the target to fetch the files after DoDragDrop has returned, so a long copy does not
    // hold up the drag itself.
    pData->SetAsyncMode(TRUE);
    DWORD dwEffect = DROPEFFECT_NONE;
    // Where a drag between two windows stopped shows in the two logs: this one's begin and end,
    // the target's entry.
    NerMainLog().Printf(u"CFileTreeView::OnBeginDrag: a drag from %s begins\n", m_CurConn.m_Eff_Conn.m_sUrl);
    // The object serves as data and as drop source at once. Only a copy is offered, so no target
    // can ask for a move of the dragged items.
    const HRESULT hr = DoDragDrop(pData, pData, DROPEFFECT_COPY, &dwEffect);
    NerMainLog().Printf(u"CFileTreeView::OnBeginDrag: the drag ended: 0x%x, effect %d\n",
                        static_cast<unsigned>(hr), static_cast<int>(dwEffect));
    // A cancelled drag also gives a success code, so it shows no error.
    if (SUCCEEDED(hr) && pData->IsReady()) {
        BOOL bInOp = FALSE;
        // The target is still fetching, so the object must live on with its callback in place. It
        // stays in m_pDragData until the next such drag or the end of the view; an earlier one is
        // detached first.
        if (SUCCEEDED(pData->InOperation(&bInOp)) && bInOp) {
            if (m_pDragData != nullptr) {
                m_pDragData->SetOwner(nullptr, KrFetchToFolder());
                m_pDragData->Release();
            }
            m_pDragData = pData;
            return;
        }
    } else if (pData->IsReady()) {
        ShowError(u"Drop Error Unknown");
    } else {
        ShowError(u"Error when Dropping: " + pData->ErrorText());
    }
    // Reached when the target has finished or the drag failed: nobody fetches through this view
    // any more.
    pData->SetOwner(nullptr, KrFetchToFolder());
    pData->Release();
}

CFileTreeDropTarget::~CFileTreeDropTarget() {
    Revoke();
}

// One object serves one window at a time; a second Register without a Revoke between them is
// refused.
bool CFileTreeDropTarget::Register(HWND hwnd) {
    if (!::IsWindow(hwnd) || m_hDropWnd != nullptr) {
        Check(false, u"m_hDropWnd == nullptr");
        return false;
    }
    m_hDropWnd = hwnd;
    return SUCCEEDED(RegisterDragDrop(hwnd, this));
}

// May be called repeatedly. It also releases the data of a drag that is still over the tree when
// the window goes.
void CFileTreeDropTarget::Revoke() {
    if (m_pData != nullptr) {
        m_pData->Release();
        m_pData = nullptr;
    }
    if (m_hDropWnd != nullptr) {
        RevokeDragDrop(m_hDropWnd);
        m_hDropWnd = nullptr;
    }
}

HRESULT CFileTreeDropTarget::QueryInterface(REFIID iid, void** ppv) {
    if (ppv == nullptr)
        return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_IDropTarget) {
        *ppv = static_cast<IDropTarget*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Besides finding the row it gives the tree the focus and marks the row as drop target. Drop
// relies on this mark, since it does not look at its own point.
HTREEITEM CFileTreeDropTarget::HitTest(POINTL point) {
    if (m_hDropWnd == nullptr || !::IsWindow(m_hDropWnd))
        return nullptr;
    ::SetFocus(m_hDropWnd);
    TVHITTESTINFO hit{};
    hit.pt = POINT{point.x, point.y};
    ::ScreenToClient(m_hDropWnd, &hit.pt);
    auto ht = reinterpret_cast<HTREEITEM>(
        ::SendMessageW(m_hDropWnd, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (ht == nullptr) {
        // Below the last row the drop goes to the top row; beside the rows it goes nowhere.
        if (hit.flags != TVHT_NOWHERE)
            return nullptr;
        ht = reinterpret_cast<HTREEITEM>(::SendMessageW(m_hDropWnd, TVM_GETNEXTITEM, TVGN_ROOT, 0));
        if (ht == nullptr)
            return nullptr;
    }
    ::SendMessageW(m_hDropWnd, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(ht));
    return ht;
}

// Removes the highlight. Drop must read the marked row first, because afterwards the tree no
// longer knows it.
void CFileTreeDropTarget::ClearMark() {
    if (m_hDropWnd != nullptr && ::IsWindow(m_hDropWnd))
        ::SendMessageW(m_hDropWnd, TVM_SELECTITEM, TVGN_DROPHILITE, 0);
}

HRESULT CFileTreeDropTarget::DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
    if (data == nullptr || effect == nullptr) {
        Check(false, u"pdto");
        return E_NOINTERFACE;
    }
    HTREEITEM ht = HitTest(point);
    if (ht != nullptr)
        NerMainLog().Printf(u"CFileTreeDropTarget: a drag enters at '%s'\n", m_view.m_tree.GetItemPath(ht));
    else
        NerMainLog().Printf(u"CFileTreeDropTarget: a drag enters where no row takes it\n");
    if (m_pData != nullptr)
        m_pData->Release();
    // Kept with a reference of its own until the drag leaves or drops, as the caller's pointer is
    // good only for this call.
    m_pData = data;
    m_pData->AddRef();
    // Over a row the effect stays as the source offered it; DragOver then narrows it to a copy.
    if (ht == nullptr)
        *effect = DROPEFFECT_NONE;
    return S_OK;
}

HRESULT CFileTreeDropTarget::DragOver(DWORD, POINTL point, DWORD* effect) {
    // Runs for each movement and moves the mark along. After DROPEFFECT_NONE, OLE ends the drag
    // with DragLeave and not with Drop.
    if (effect != nullptr)
        *effect = HitTest(point) != nullptr ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
}

HRESULT CFileTreeDropTarget::DragLeave() {
    if (m_pData != nullptr) {
        m_pData->Release();
        m_pData = nullptr;
    }
    ClearMark();
    return S_OK;
}

// Asks before local files from outside the open folder are copied in. True means go on, either
// because nothing was outside or because the user agreed.
bool CFileTreeView::ConfirmForeignDrop(const KrConnOptsList& source) {
    // The explorer's own block names its connection; a plain file list comes as "file://".
    if (source.m_Conn.m_sUrl != u"file://")
        return true;
    CStringW open;
    // When the view is not on a local folder, open ends up empty and every dropped file counts as
    // coming from outside.
    if (!NerStripPrefixNoCase(m_CurConn.m_Eff_Conn.m_sUrl, CStringW(u"file://"), open))
        open.Empty();
    open.TrimRight(u'/');
    int outside = 0;
    CStringW first;
    for (POSITION pos = source.m_lstItems.GetHeadPosition(); pos != nullptr;) {
        const CStringW& item = source.m_lstItems.GetNext(pos);
        // The "/" ends the folder's name: with "/home/u" open, "/home/u/a" lies inside and
        // "/home/u2/a" does not.
        if (!open.IsEmpty() && item.StartsWith(open + u"/"))
            continue;
        // Remembers the first outside item for the question and the log, and counts the others.
        // With one inside and two outside, outside is 2 and first is the earlier of the two.
        if (outside++ == 0)
            first = item;
    }
    if (outside == 0)
        return true;
    CStringW question;
    if (outside == 1)
        question.Format(
            u"Another program dropped '%s', from outside the folder open here.\nCopy it into this folder?",
            first);
    else
        question.Format(
            u"Another program dropped %d items from outside the folder open here, '%s' among them.\n"
            u"Copy them into this folder?",
            outside, first);
    const bool yes = Ask(question, MB_YESNO | MB_ICONQUESTION) == IDYES;
    NerMainLog().Printf(u"CFileTreeView::ConfirmForeignDrop: %d items from outside, first '%s': %s\n",
                        outside, first, yes ? u"copied" : u"refused");
    return yes;
}

// A callback in m_pfnAsk replaces the message box and gives the answer in its place.
int CFileTreeView::Ask(const CStringW& sText, UINT uType) {
    return m_pfnAsk ? m_pfnAsk(m_hWnd, sText, uType) : KrFsMsgBox(m_hWnd, sText, uType);
}

HRESULT CFileTreeDropTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
    // Prefers the object kept since DragEnter; the one passed in serves when there was none.
    IDataObject* pData = m_pData != nullptr ? m_pData : data;
    KrConnOptsList source;
    DWORD eErr = 0;
    CStringW sErr;
    // The collection is read before the reference is released below, and everything after works on
    // this copy.
    const bool bRead = pData != nullptr && KrGetFileCollection(pData, source, eErr, sErr);
    if (m_pData != nullptr) {
        m_pData->Release();
        m_pData = nullptr;
    }
    DWORD dwResult = DROPEFFECT_NONE;
    HRESULT hr = E_FAIL;
    if (bRead) {
        // The target is the row marked by the last HitTest, so the drop lands where the user saw
        // the highlight.
        auto ht =
            reinterpret_cast<HTREEITEM>(::SendMessageW(m_hDropWnd, TVM_GETNEXTITEM, TVGN_DROPHILITE, 0));
        ClearMark();
        if (ht == nullptr) {
            Check(false, u"ht");
        } else {
            // A move only when the source allows nothing else: a desktop's drop of copy, move and
            // link is a copy.
            const DWORD dwAllowed = effect != nullptr ? *effect : DROPEFFECT_COPY;
            // The question comes first, so a refusal leaves the tree, the selection and the
            // clipboard untouched.
            if (m_view.ConfirmForeignDrop(source) && m_view.CopyMoveToFolder(source, ht, dwAllowed)) {
                // Reported as a copy even when the task moves: on a move the source would remove
                // the items itself, while the task is still working on them.
                dwResult = DROPEFFECT_COPY;
                hr = S_OK;
            }
        }
    } else {
        ClearMark();
    }
    if (effect != nullptr)
        *effect = dwResult;
    return hr;
}

} // namespace NER
