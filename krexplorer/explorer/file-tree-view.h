// CFileTreeView: the explorer's file view. On the browser's CFileViewBase (tree 402, task queue,
// server items, info pane, rename, new folder, reload) it adds the explorer's connection pane,
// the item commands (open, delete, download, upload, properties), their context menu and keys,
// and the bookkeeping of the file operations it starts through RunTaskModal (file-op-dlg.h).
//
// Pending operations: every operation whose dialog RunTaskModal handed back sits in
// m_PendingOps and is counted in g_iPendingTasks until its 32773 is handled, also when it
// outlived its modal wait and finishes in the background. An operation whose dialog OnTaskDone
// shows for a failure stays in the list, no longer counted, until a further 32773 removes it.
//
// The two choosers (folder for Download, files for Upload) are members so that a test can
// answer them; by default they run the layer's folder and multi-file dialogs.
//
// Threads: the UI thread; the tasks run on their dialogs' worker threads and come back only
// as the posted 32773.
#pragma once

#include <functional>

#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-ref.h"

namespace NER {

class CFileOpDlg;
class CFileTreeView;
class KrDataObject;

// The view's drop target on its tree window: files of other programs and items of other
// explorer windows dropped onto a folder row (or below the last row, onto the top row) are
// copied there, or moved when the source allows nothing but a move. Its lifetime is the view's.
class CFileTreeDropTarget final : public IDropTarget {
public:
    explicit CFileTreeDropTarget(CFileTreeView& view) : m_view(view) {}
    ~CFileTreeDropTarget();
    CFileTreeDropTarget(const CFileTreeDropTarget&) = delete;
    CFileTreeDropTarget& operator=(const CFileTreeDropTarget&) = delete;

    bool Register(HWND hwnd);
    void Revoke();
    HWND Window() const { return m_hDropWnd; }

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
    HRESULT DragOver(DWORD keys, POINTL point, DWORD* effect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

private:
    // The row under the screen point, marked as the drop target; null for none.
    HTREEITEM HitTest(POINTL point);
    void ClearMark();

    CFileTreeView& m_view;
    HWND m_hDropWnd = nullptr;
    IDataObject* m_pData = nullptr;
};

// The view's commands (the context menu's, the frame's and the accelerators').
constexpr UINT kKrCmdEditCut = 57635;
constexpr UINT kKrCmdEditCopy = 57634;
constexpr UINT kKrCmdEditPaste = 57637;
constexpr UINT kKrCmdItemOpen = 33780;
constexpr UINT kKrCmdItemDelete = 33781;
constexpr UINT kKrCmdItemRename = 33782;
constexpr UINT kKrCmdItemNewFolder = 33800;
constexpr UINT kKrCmdItemReload = 33802;
constexpr UINT kKrCmdItemDownload = 33803;
constexpr UINT kKrCmdItemUpload = 33804;
constexpr UINT kKrCmdItemProperties = 33830;
// Posted by an operation's worker thread when its task has ended (lParam: the task record).
constexpr UINT kKrMsgTaskDone = WM_APP + 5;
// The tree item flag bits the view tests.
constexpr DWORD kKrItemFolder = 0x1;
constexpr DWORD kKrItemServer = 0x2;
constexpr DWORD kKrItemPlaceholder = 0x1000;
constexpr DWORD kKrItemNoNewItems = 0x8000;
constexpr DWORD kKrItemNoFolders = 0x20000;
constexpr DWORD kKrItemRestricted = 0x40000;
constexpr DWORD kKrItemCommandMask = 0x1E00000;

// Started file operations whose completion has not been handled (UI thread only).
extern int g_iPendingTasks;

class CFileTreeView : public CFileViewBase {
public:
    // Chooses a folder: owner, title, initial folder; false when cancelled.
    using ChooseFolderFn = std::function<bool(HWND, const CStringW&, const CStringW&, CStringW&)>;
    // Chooses files: owner, initial folder; their "/" paths; false when cancelled.
    using ChooseFilesFn = std::function<bool(HWND, const CStringW&, CNerList<CStringW>&)>;

    CFileTreeView();
    ~CFileTreeView() override;

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    // The three rows: connection pane, info pane, tree.
    void BuildLayout() override;
    void UpdateControls() override {}

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnContextMenu(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnTaskDone(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // A key of the tree (pressed or released, modifiers Alt 1, Ctrl 2, Shift 4); true when
    // handled. Releases act, with the modifiers held at the key's press matching exactly: Delete
    // alone deletes, Ctrl+X cuts, Ctrl+C copies, Ctrl+V and Shift+Insert paste.
    bool OnKeyEvent(UINT vk, bool bPressed, int nModifiers);
    // The window host's key events, handed to the one above.
    bool OnKeyEvent(CNerUIEvent& ev);

    void OnItemOpen();
    void OnItemDelete();
    void OnItemDownload();
    void OnItemUpload();
    void OnItemProperties();
    LRESULT OnItemDblClick(int idCtrl, NMHDR* pnmh, BOOL& bHandled);
    bool OpenFileItem(HTREEITEM ht, const CStringW& sPath, CStringW& sErr);
    // The file system's paths of the rows the tree's paths name, in their order; false and the
    // text when a row is gone or has none.
    bool FsPathsOf(HTREEITEM htServer, const CNerList<CStringW>& treePaths, CNerList<CStringW>& paths,
                   CStringW& sErr);
    // Copies (or moves, for effect 2) the collection into the target item's folder. True also
    // when source and destination are the same folder and nothing was started (pbStarted, when
    // given, tells the two apart).
    bool CopyMoveToFolder(const KrConnOptsList& source, HTREEITEM htTarget, DWORD dwEffect,
                          bool* pbStarted = nullptr);

    // Cut (effect 2) and Copy (effect 1): the selection's data object goes onto the clipboard.
    void OnEditCopy(DWORD dwEffect);
    // Paste into the caret's folder: a move when the clipboard's object prefers one.
    void OnEditPaste();
    // A drag of the selection out of the view (TVN_BEGINDRAGW of the tree).
    void OnBeginDrag();
    // The clipboard offers the explorer's private block or a file list.
    static bool CanPaste();
    // Fills the object with the selection: its collection and effect, its local paths or the
    // temporary copies of remote items. False with the reason (nothing is shown).
    bool FillDataObject(KrDataObject* pData, DWORD dwEffect, CStringW& sErr);
    // Copies the items into the (empty, private) folder, waiting for the end of the copy; the
    // data object's fetch of remote items.
    bool FetchItems(const KrConnOptsList& source, const CStringW& sFolder, CStringW& sErr);

    // The enabled states of the context menu for an item's flag word, in menu order
    // (Open, Delete, Rename, Reload, Download, New Folder, Cut, Copy, Paste, Properties).
    static void ContextMenuStates(DWORD dwFlags, bool (&bEnabled)[10]);
    // A real item: not a placeholder and no command code.
    static bool IsRealItem(DWORD dwFlags);

    // The pending operations (for the frame's close guard and the tests).
    const CNerList<CNerRefPtr<CFileOpDlg>>& PendingOps() const { return m_PendingOps; }

    CNerList<CNerRefPtr<CFileOpDlg>> m_PendingOps{10};
    CStringW m_sLastDownloadFolder;
    ChooseFolderFn m_pfnChooseFolder;
    ChooseFilesFn m_pfnChooseFiles;
    // Asks the user (KrFsMsgBox unless a test answers): owner, text, type; the answer.
    std::function<int(HWND, const CStringW&, UINT)> m_pfnAsk;
    // Another program's file list names local files by their full paths, of its own choice:
    // those outside the local folder this view has open are copied only after a yes. True when
    // the drop may go on.
    bool ConfirmForeignDrop(const KrConnOptsList& source);
    // How long RunTaskModal waits before it shows a dialog.
    DWORD m_dwModalWaitMs = 1000;
    // Told the view's location (its record's URL, unmasked) whenever a message has changed it:
    // a connection, a chosen file system, a selected folder.
    std::function<void(const CStringW& sUrl)> m_pfnLocationChanged;

    // The object this view last put on the clipboard, and the one of its last drag whose target
    // still transfers (both null when there is none).
    // The last key pressed in the tree and the modifiers held then: a chord whose Ctrl goes up
    // before its letter (xdotool's "key ctrl+c", a quick hand) is still that chord at the release.
    UINT m_nPressedVk = 0;
    int m_nPressedModifiers = 0;
    KrDataObject* m_pClipData = nullptr;
    KrDataObject* m_pDragData = nullptr;
    CFileTreeDropTarget m_DropTarget{*this};

private:
    int Ask(const CStringW& sText, UINT uType);
    // Takes the view's objects off the clipboard and out of reach of the view (its end).
    void ReleaseDataObjects();
    BOOL RouteMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD dwMsgMapID);
    CStringW m_sToldLocation;
    bool m_bLocationTold = false;
    // Adds a handed-back dialog to the pending list and counts it.
    void AddPending(CFileOpDlg* pDlg);
    // Forces a folder item to be listed again; false when it is gone.
    bool Relist(HTREEITEM ht);
    // RunTaskModal with the view's window and wait; a handed-back dialog is pending.
    bool RunOperation(CAsyncTask* pTask, HTREEITEM htRefresh, CStringW& sErr);
    // The connected file system of the item's server row; null before it connected.
    KrFileSysPtr FileSysOf(HTREEITEM ht);
};

} // namespace NER

using NER::CFileTreeView;
using NER::g_iPendingTasks;
