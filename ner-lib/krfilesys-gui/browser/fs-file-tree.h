// CFileTreeCtl: the tree with columns of the file views ("KR_FileTreeCtl"). Its top level holds
// one location item per place (the computer, a share, a server of an account, a bookmark); below
// a location come the folders and files its file system lists. On top of the tree-list control
// it keeps, in every item's data word, what the item is (FT_ITEMFLAGS); a fixed table of seven
// column kinds; icons by file extension and by native path; display texts with the real names
// kept apart; paths of items below their location and look-ups by path; optional check boxes for
// choosing several folders of one location (the selection, its common root and the notes); and
// a note column for errors and comments.
//
// Icons: this platform has no shell image list. The project's own icons of the resource folder
// "krfilesys" (folder, file, a handful by extension, disk, device, link, bookmark, the program's
// mark for status lines) make one 16-pixel image list, the resource manager's, and the "shell
// index" of an item is its index there. The check-box images come from the same folder.
//
// The control does no file-system work: the view fills it from its tasks. Native paths are only
// looked at (lstat, never followed) to choose their icon.
//
// Threads: the UI thread that owns the control; nothing is locked.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"
#include "portable/system/ner-fileinfo.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/gui/TreeListView.h"

namespace NER {

// The data word of every item.
union FT_ITEMFLAGS {
    uint64_t n;
    struct {
        uint64_t m_bFolder : 1;
        uint64_t m_bServer : 1;
        uint64_t m_nFsKind : 6;
        uint64_t m_bNoCase : 1;
        uint64_t m_bListed : 1;
        uint64_t m_bDisplayName : 1;
        uint64_t m_bUnused11 : 1;
        uint64_t m_bStatusItem : 1;
        uint64_t m_bLink : 1;
        uint64_t m_bErrorNote : 1;
        uint64_t m_bNoSelect : 1;
        uint64_t m_bNoFiles : 1;
        uint64_t m_bNoFolders : 1;
        uint64_t m_bSpecial : 1;
        uint64_t m_bBookmark : 1;
        uint64_t m_bServerLink : 1;
        uint64_t m_nCmd : 4;
        uint64_t m_nUnused : 39;
    } f;
};
static_assert(sizeof(FT_ITEMFLAGS) == 8, "one 64-bit word");

enum FT_COLUMN {
    FT_COL_NAME = 0,
    FT_COL_SIZE,
    FT_COL_MTIME,
    FT_COL_CTIME,
    FT_COL_ATTRS,
    FT_COL_OWNER,
    FT_COL_STATUS,
    _FT_COL_MAX
};

// Check states: the tree state-image index of an item.
enum FT_CHECKSTATE {
    FTS_INVALID = -1,
    FTS_NONE = 0,
    FTS_FORBIDDEN,
    FTS_SELBOX,
    FTS_SELECTED,
    FTS_GRAYBOX,
    FTS_GRAYSEL,
    FTS_EXCLUDED,
    FTS_GRAYEXCL,
    FTS_SELROOT,
    _FTS_MAX
};

// The child id the view gives the control and the control's own notifications carry.
constexpr int kFileTreeCtlId = 402;

// The nine state images in list order (index 0 is never shown).
extern const char16_t* const kFileTreeCheckIcons[9];
// Every icon file the control takes from the resource folder.
const CNerArray<CStringW>& KrFileTreeIconFiles();
// The icon file of an item by kind and name: the folder's, one by extension (without regard to
// case), else the plain file's. The change tree of the window program shows the same set.
const char16_t* KrFileTreeIconFileOfName(const CStringW& sName, bool bFolder);

class CFileTreeCtl : public CTreeListViewImpl<CFileTreeCtl> {
public:
    using TreeList = CTreeListViewImpl<CFileTreeCtl>;
    DECLARE_WND_CLASS_EX(u"KR_FileTreeCtl", CS_DBLCLKS, COLOR_WINDOW)

    CFileTreeCtl();
    ~CFileTreeCtl() override;

    // The resource manager of the icons; the process-wide one unless a caller (a test) gives
    // another before the first icon is asked for.
    void SetResourceManager(NerResMgr* pResMgr) { m_pResMgr = pResMgr; }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    // --- item queries ------------------------------------------------------------------------
    bool IsValidItem(HTREEITEM ht);
    bool GetItemFlags(HTREEITEM ht, FT_ITEMFLAGS& flags);
    bool SetItemFlags(HTREEITEM ht, const FT_ITEMFLAGS& flags);
    bool IsTopLevelItem(HTREEITEM ht);
    bool IsFolderItem(HTREEITEM ht);
    bool IsServerItem(HTREEITEM ht);
    bool IsLinkItem(HTREEITEM ht);
    bool IsServerLink(HTREEITEM ht);
    bool IsListed(HTREEITEM ht);
    bool HasErrorNote(HTREEITEM ht);
    bool IsCaseSensitive(HTREEITEM ht);
    bool CanHoldFolders(HTREEITEM ht);
    bool IsRealItem(HTREEITEM ht);
    bool IsSelectable(HTREEITEM ht);
    bool IsPlainItem(HTREEITEM ht);
    int GetItemCmd(HTREEITEM ht);
    bool IsExpandedOnce(HTREEITEM ht);
    bool SetListed(HTREEITEM ht, bool bListed);
    HTREEITEM GetRootOfItem(HTREEITEM ht);
    HTREEITEM GetFolderOrSelf(HTREEITEM ht);
    HTREEITEM GetParentItem(HTREEITEM ht);
    CStringW GetServerName(HTREEITEM ht);
    CStringW GetItemPath(HTREEITEM ht);
    // The path the row's file system knows it by: the tree's path, but on a computer's volume row
    // and below it the mount point and the names below ("/boot/grub" for the tree's "//boot/grub",
    // "/tmp" for "///tmp"). False for a volume whose name is not a plain absolute path.
    bool GetItemFsPath(HTREEITEM ht, CStringW& sPath);
    // The path a listing of the row's folder asks its file system for: GetItemFsPath's, but the
    // "/" volume's own row keeps the tree's "//", since "/" there lists the computer's volumes.
    bool GetItemListPath(HTREEITEM ht, CStringW& sPath);
    int GetSelectedPaths(CNerList<CStringW>& paths, HTREEITEM* pRoot = nullptr, bool* pAnyFolder = nullptr);

    // --- names and texts -----------------------------------------------------------------------
    bool GetItemName(HTREEITEM ht, CStringW& sName);
    bool SetItemName(HTREEITEM ht, const CStringW& sName);
    bool SetItemDisplayName(HTREEITEM ht, const CStringW& sName);
    void ClearItemDisplayName(HTREEITEM ht);
    void SetItemNote(HTREEITEM ht, const CStringW& sText, bool bError);

    // --- insertion and look-ups ----------------------------------------------------------------
    HTREEITEM InsertFileItem(const NerFileInfo& info, const CStringW& sOwner, const CStringW& sNativePath,
                             FT_ITEMFLAGS flags, HTREEITEM htParent, bool bHasChildren, bool bFirst);
    // The same, put after the sibling htAfter (TVI_FIRST, TVI_LAST or a child of htParent).
    HTREEITEM InsertFileItemAfter(const NerFileInfo& info, const CStringW& sOwner, const CStringW& sNativePath,
                                  FT_ITEMFLAGS flags, HTREEITEM htParent, bool bHasChildren, HTREEITEM htAfter);
    // What a new row takes from its parent row: the file-system kind and letter case of its
    // flags, and the check state its own starts from.
    struct ParentFacts {
        FT_ITEMFLAGS flags;
        int nCheckState = FTS_INVALID;
    };
    ParentFacts GetParentFacts(HTREEITEM htParent);
    // The same with the row's icon given (an index of the image list) and the parent's facts
    // as GetParentFacts gave them, asked once for the rows of one listing (null: asked here).
    HTREEITEM InsertItemWithIcon(const NerFileInfo& info, const CStringW& sOwner, int nImage,
                                 FT_ITEMFLAGS flags, HTREEITEM htParent, const ParentFacts* pParent,
                                 bool bHasChildren, HTREEITEM htAfter);
    HTREEITEM InsertServerItem(const NerFileInfo& info, const CStringW& sNativePath, int nFsKind,
                               bool bNoCase, bool bBookmark);
    HTREEITEM InsertFolderItem(const CStringW& sName, HTREEITEM htParent);
    HTREEITEM InsertCommandItem(HTREEITEM htParent, int nCode, const CStringW& sText, int nImage);
    HTREEITEM FindChildItem(HTREEITEM htParent, const CStringW& sName, bool bCaseSensitive);
    HTREEITEM FindItemByPath(const CStringW& sServer, const CStringW& sPath);
    // The row the path names below the parent row, the path told from the parent's own ("" the
    // parent, else "/" and the rest), as GetItemPath joins the names.
    HTREEITEM FindItemBelow(HTREEITEM htParent, const CStringW& sRest, bool bCase);
    // The components of a path as the look-ups walk them ("ftp://host/dir": "ftp://", "host",
    // "dir").
    static void SplitPath(const CStringW& sPath, CNerArray<CStringW>& parts);

    // --- columns and images --------------------------------------------------------------------
    void AddColumn(int nKind);
    int FindColumn(int nKind) const;
    void InsertColumns();
    void SetColumnWidth(int nCol, int nWidth);
    // Widens the column to fit the given items, measuring only them: the content width of a
    // whole column measures every visible row, which a listing of a big folder cannot afford
    // after each insertion. From nFrom when it is given (the column may narrow to it), else from
    // the width it has; the width it has then.
    int FitColumnToItems(int nCol, const CNerArray<HTREEITEM>& items, int nFrom = -1);
    // The column's width, -1 for a column that is not there.
    int GetColumnWidth(int nCol);
    bool SetSystemImageList();
    bool EnableCheckBoxes(bool bOn);
    int GetFileIconIndex(const NerFileInfo& info);
    int GetNativeIconIndex(const CStringW& sPath, bool bFolder);
    // The icon GetNativeIconIndex gives a local item, chosen by the item's listed record
    // instead of a second look at the item: a link's own, a device's, a disk for the top of a
    // mounted file system, else its kind's. Each icon is looked up once.
    int GetLocalIconIndex(const NerFileInfo& info);
    int GetBookmarkIconIndex();
    // The program's mark, which the view gives its status lines.
    int GetStatusIconIndex();
    // The key GetFileIconIndex caches a record's icon under.
    static CStringW IconKeyOf(const NerFileInfo& info);

    // --- check states and folders ----------------------------------------------------------------
    int GetCheckState(HTREEITEM ht);
    bool SetCheckState(HTREEITEM ht, int nState);
    bool ToggleCheck(HTREEITEM ht);
    bool SetChildrenCheckState(HTREEITEM ht, int nState);
    bool HasCheckedDescendant(HTREEITEM ht);
    bool ResetFolderItem(HTREEITEM ht, bool bCollapse, bool bForget);
    void CollapseServerItems(bool bReset);

    // --- the selection of several folders (fs-file-tree-select.cpp) ------------------------------
    bool RecalcSelection(HTREEITEM htServer);
    bool CollectChecked(HTREEITEM ht);
    HTREEITEM GetCommonAncestor(HTREEITEM a, HTREEITEM b);
    void MarkSelectionRoot(HTREEITEM htRoot);
    void UpdateItemNote(HTREEITEM ht, HTREEITEM htRoot, int nState);
    HTREEITEM EnsureCheckedPath(const CStringW& sServer, const CStringW& sPath, bool bExcluded);

    // Members in the order the design gives them.
    HIMAGELIST m_hSysImages = nullptr;
    CNerMap<CStringW, int> m_mapExtIcons;
    CNerArray<int> m_aColumns;
    HIMAGELIST m_hStateImages = nullptr;
    CNerMap<HTREEITEM, CStringW> m_mapNames{17, 0.75f, 0.25f, 2.25f, 10};
    CNerList<CStringW> m_lstIncludedPaths{10};
    CNerList<CStringW> m_lstExcludedPaths{10};
    CStringW m_sCommonRoot;
    CNerList<HTREEITEM> m_lstChecked{10};
    CNerList<HTREEITEM> m_lstExcluded{10};
    HTREEITEM m_htCurLCA = nullptr;
    int m_bMsgHandled = 1;

private:
    LRESULT SendTreeMsg(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
    HTREEITEM NextItem(HTREEITEM ht, UINT code) const;
    bool HasTreeStyle(DWORD style) const;
    NerResMgr* ResMgr();
    int IconIndexOfFile(const char16_t* pszFile);
    // IconIndexOfFile of one of the kinds' icons, remembered in its slot (-2 until asked).
    int KindIconIndex(int& nSlot, const char16_t* pszFile);
    // A toggle's transition of the item and its descendants; -1 when the state allows none
    // (handled, true), -2 when it is not a check state at all (false).
    int ApplyTransition(HTREEITEM ht);
    bool OnCheckClick(LRESULT& lResult);
    void NotifyCheckClick(HTREEITEM ht);

    NerResMgr* m_pResMgr = nullptr;
    int m_nLinkIcon = -2;
    int m_nDeviceIcon = -2;
    int m_nDiskIcon = -2;
};

} // namespace NER

using NER::_FT_COL_MAX;
using NER::_FTS_MAX;
using NER::CFileTreeCtl;
using NER::FT_COL_ATTRS;
using NER::FT_COL_CTIME;
using NER::FT_COL_MTIME;
using NER::FT_COL_NAME;
using NER::FT_COL_OWNER;
using NER::FT_COL_SIZE;
using NER::FT_COL_STATUS;
using NER::FT_ITEMFLAGS;
using NER::FTS_EXCLUDED;
using NER::FTS_FORBIDDEN;
using NER::FTS_GRAYBOX;
using NER::FTS_GRAYEXCL;
using NER::FTS_GRAYSEL;
using NER::FTS_INVALID;
using NER::FTS_NONE;
using NER::FTS_SELBOX;
using NER::FTS_SELECTED;
using NER::FTS_SELROOT;
using NER::KrFileTreeIconFileOfName;
