// The file tree control: items and their flag words, names, paths, columns, icons, check states
// and the control's messages. The selection of several folders is in fs-file-tree-select.cpp.
#include "krfilesys-gui/browser/fs-file-tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Reports a broken expectation and returns; it does not end the calling method, so each caller
// decides by itself whether to go on or to give up.
void Report(int line, const char16_t* expr) {
    NerAssertReport("FileTreeCtl", line, 0, expr, 0);
}

// The fixed properties of a column kind: header text, smallest default width, header alignment and
// the draw format of its cells.
struct ColumnKind {
    const char16_t* caption;
    int width;
    int headerFormat;
    UINT cellFormat;
};

// Indexed by the FT_COL_ value and not by the position on screen, so the rows must stay in the
// order of those constants. A position is first turned into a kind through m_aColumns.
const ColumnKind kColumns[_FT_COL_MAX] = {
    {u"Name", 200, HDF_LEFT, 0},
    {u"Size", 100, HDF_RIGHT, DT_RIGHT},
    {u"Modification Time", 150, HDF_RIGHT, DT_RIGHT},
    {u"Creation Time", 150, HDF_RIGHT, DT_RIGHT},
    {u"Attributes", 70, HDF_RIGHT, DT_RIGHT},
    {u"Owner", 150, HDF_LEFT, DT_LEFT},
    {u"Status", 100, HDF_LEFT, DT_LEFT},
};

// The kinds whose text comes straight from NerFileInfo. This is a range test, so the constants
// from FT_COL_SIZE to FT_COL_ATTRS must stay adjacent. Owner and status cells are filled
// separately during insertion and by SetItemNote.
bool HasTextFunction(int kind) {
    return kind >= FT_COL_SIZE && kind <= FT_COL_ATTRS;
}

// A folder shows a fixed word instead of a size. Kinds outside HasTextFunction give an empty text.
CStringW ColumnText(int kind, const NerFileInfo& info) {
    CStringW text;
    switch (kind) {
    case FT_COL_SIZE:
        text = info.m_bFolder ? CStringW(u"<folder>") : NerFormatInt64(info.m_nSize);
        break;
    case FT_COL_MTIME:
        NerFormatDateTime(text, info.m_nModTime);
        break;
    case FT_COL_CTIME:
        NerFormatDateTime(text, info.m_nCreTime);
        break;
    case FT_COL_ATTRS:
        text = NerAttributesToText(info.m_nAttrs, false);
        break;
    default:
        break;
    }
    return text;
}

// The folder key of the icon cache: every folder shares one entry.
constexpr const char16_t* kFolderIconKey = u"C:/dir";

constexpr const char16_t* kFolderIcon = u"ft_folder.ico";
constexpr const char16_t* kFileIcon = u"ft_file.ico";
constexpr const char16_t* kDiskIcon = u"ft_disk.ico";
constexpr const char16_t* kDeviceIcon = u"ft_device.ico";
constexpr const char16_t* kLinkIcon = u"ft_link.ico";
constexpr const char16_t* kBookmarkIcon = u"bookmark.ico";
constexpr const char16_t* kStatusIcon = u"korvelan.ico";

// Maps an extension, written with its dot, to an icon file. The comparison ignores case, so one
// spelling of each is enough.
struct ExtensionIcon {
    const char16_t* ext;
    const char16_t* file;
};
// A handful of common kinds; every other file gets the plain sheet.
const ExtensionIcon kExtensionIcons[] = {
    {u".txt", u"ft_text.ico"},         {u".log", u"ft_text.ico"},    {u".md", u"ft_text.ico"},
    {u".ini", u"ft_text.ico"},         {u".cfg", u"ft_text.ico"},    {u".conf", u"ft_text.ico"},
    {u".csv", u"ft_text.ico"},         {u".xml", u"ft_text.ico"},    {u".json", u"ft_text.ico"},
    {u".png", u"ft_image.ico"},        {u".jpg", u"ft_image.ico"},   {u".jpeg", u"ft_image.ico"},
    {u".gif", u"ft_image.ico"},        {u".bmp", u"ft_image.ico"},   {u".svg", u"ft_image.ico"},
    {u".ico", u"ft_image.ico"},        {u".zip", u"ft_archive.ico"}, {u".gz", u"ft_archive.ico"},
    {u".tgz", u"ft_archive.ico"},      {u".tar", u"ft_archive.ico"}, {u".7z", u"ft_archive.ico"},
    {u".rar", u"ft_archive.ico"},      {u".bz2", u"ft_archive.ico"}, {u".xz", u"ft_archive.ico"},
    {u".exe", u"ft_program.ico"},      {u".sh", u"ft_program.ico"},  {u".bin", u"ft_program.ico"},
    {u".AppImage", u"ft_program.ico"},
};

} // namespace

// Judges by the text after the last dot: "a.tar.gz" is looked up as ".gz" and gets the archive
// icon. A full path works too, because for "/a.b/c" the piece ".b/c" matches no entry and the
// plain sheet results.
const char16_t* KrFileTreeIconFileOfName(const CStringW& sName, bool bFolder) {
    if (bFolder)
        return kFolderIcon;
    int dot = sName.ReverseFind(u'.');
    if (dot < 0)
        return kFileIcon;
    CStringW ext = sName.Mid(dot);
    for (const ExtensionIcon& e : kExtensionIcons)
        if (ext.CompareNoCase(e.ext) == 0)
            return e.file;
    return kFileIcon;
}

// The order is the order of the check states, since EnableCheckBoxes adds the images one after
// another and a state's value is used as its image index. Entry 0 only fills a place: a tree view
// takes state image 0 to mean that no image is drawn.
const char16_t* const kFileTreeCheckIcons[9] = {
    u"chk_selbox.ico",  u"chk_forbidden.ico", u"chk_selbox.ico",   u"chk_selected.ico", u"chk_graybox.ico",
    u"chk_graysel.ico", u"chk_excluded.ico",  u"chk_grayexcl.ico", u"chk_selroot.ico",
};

// Built once, on the first call, and then shared. Each file name is added only the first time it
// occurs, so ".txt" and ".log" together give one ft_text.ico.
const CNerArray<CStringW>& KrFileTreeIconFiles() {
    static CNerArray<CStringW> files = [] {
        CNerArray<CStringW> out;
        auto add = [&out](const char16_t* f) {
            for (size_t i = 0; i < out.GetCount(); ++i)
                if (out[i] == f)
                    return;
            out.Add(CStringW(f));
        };
        for (const char16_t* f : kFileTreeCheckIcons)
            add(f);
        for (const char16_t* f :
             {kFolderIcon, kFileIcon, kDiskIcon, kDeviceIcon, kLinkIcon, kBookmarkIcon, kStatusIcon})
            add(f);
        for (const ExtensionIcon& e : kExtensionIcons)
            add(e.file);
        return out;
    }();
    return files;
}

// The name column has to be at position 0, where the tree's own item text is drawn. AddColumn
// takes no name column later on.
CFileTreeCtl::CFileTreeCtl() {
    AddColumn(FT_COL_NAME);
}

// Only the check box images belong to the control. The list in m_hSysImages comes from the
// resource manager and is not destroyed here.
CFileTreeCtl::~CFileTreeCtl() {
    if (m_hStateImages != nullptr)
        ImageList_Destroy(m_hStateImages);
}

// Falls back to the shared manager on first use, so a different one has to be set before any icon
// is asked for.
NerResMgr* CFileTreeCtl::ResMgr() {
    if (m_pResMgr == nullptr)
        m_pResMgr = &NerResMgr::Instance();
    return m_pResMgr;
}

LRESULT CFileTreeCtl::SendTreeMsg(UINT msg, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageW(m_ctrlTree.m_hWnd, msg, wParam, lParam);
}

HTREEITEM CFileTreeCtl::NextItem(HTREEITEM ht, UINT code) const {
    return reinterpret_cast<HTREEITEM>(SendTreeMsg(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(ht)));
}

// True if at least one bit of the mask is set; false as long as the tree window does not exist.
bool CFileTreeCtl::HasTreeStyle(DWORD style) const {
    return m_ctrlTree.m_hWnd != nullptr && (::GetWindowLongW(m_ctrlTree.m_hWnd, GWL_STYLE) & style) != 0;
}

// --- item queries ------------------------------------------------------------------------------

bool CFileTreeCtl::IsValidItem(HTREEITEM ht) {
    if (ht == nullptr)
        return false;
    // TVI_ROOT is a constant and not the handle of a row, so it is accepted without asking the
    // control.
    if (ht == TVI_ROOT)
        return true;
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_PARAM;
    item.hItem = ht;
    return SendTreeMsg(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != FALSE;
}

// The flag word is stored in the item's lParam itself, not behind a pointer, so there is nothing
// to free with the item and lParam can hold nothing else. The word is cleared first: after a
// failed call every flag reads as off.
bool CFileTreeCtl::GetItemFlags(HTREEITEM ht, FT_ITEMFLAGS& flags) {
    flags.n = 0;
    if (ht == nullptr || ht == TVI_ROOT)
        return false;
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_PARAM;
    item.hItem = ht;
    if (!SendTreeMsg(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return false;
    flags.n = static_cast<uint64_t>(item.lParam);
    return true;
}

// Replaces the whole word. To change one flag, read the word with GetItemFlags, change the bit and
// write it back, or the other flags are lost.
bool CFileTreeCtl::SetItemFlags(HTREEITEM ht, const FT_ITEMFLAGS& flags) {
    if (ht == nullptr || ht == TVI_ROOT)
        return false;
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_PARAM;
    item.hItem = ht;
    item.lParam = static_cast<LPARAM>(flags.n);
    return SendTreeMsg(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != FALSE;
}

bool CFileTreeCtl::IsTopLevelItem(HTREEITEM ht) {
    return ht != nullptr && ht != TVI_ROOT && NextItem(ht, TVGN_PARENT) == nullptr;
}

// Generates the queries for a single flag. For null, TVI_ROOT or an item that cannot be read the
// answer is false, the same as for a flag that is off.
#define KR_FLAG_QUERY(name, field)                                                                           \
    bool CFileTreeCtl::name(HTREEITEM ht) {                                                                  \
        FT_ITEMFLAGS flags;                                                                                  \
        return GetItemFlags(ht, flags) && flags.f.field;                                                     \
    }
KR_FLAG_QUERY(IsFolderItem, m_bFolder)
KR_FLAG_QUERY(IsServerItem, m_bServer)
KR_FLAG_QUERY(IsLinkItem, m_bLink)
KR_FLAG_QUERY(IsServerLink, m_bServerLink)
KR_FLAG_QUERY(IsListed, m_bListed)
KR_FLAG_QUERY(HasErrorNote, m_bErrorNote)
#undef KR_FLAG_QUERY

bool CFileTreeCtl::IsCaseSensitive(HTREEITEM ht) {
    FT_ITEMFLAGS flags;
    // The flag is stored the other way round, yet an unreadable item still gives false: it counts
    // as not case-sensitive.
    return GetItemFlags(ht, flags) && !flags.f.m_bNoCase;
}

bool CFileTreeCtl::CanHoldFolders(HTREEITEM ht) {
    FT_ITEMFLAGS flags;
    return GetItemFlags(ht, flags) && !flags.f.m_bNoFolders;
}

bool CFileTreeCtl::IsRealItem(HTREEITEM ht) {
    FT_ITEMFLAGS flags;
    // Leaves out the rows that stand for no file or folder: status rows, and command rows, which
    // carry a code other than 0.
    return GetItemFlags(ht, flags) && !flags.f.m_bStatusItem && flags.f.m_nCmd == 0;
}

bool CFileTreeCtl::IsSelectable(HTREEITEM ht) {
    FT_ITEMFLAGS flags;
    return GetItemFlags(ht, flags) && !flags.f.m_bStatusItem && !flags.f.m_bNoSelect;
}

bool CFileTreeCtl::IsPlainItem(HTREEITEM ht) {
    FT_ITEMFLAGS flags;
    // Stricter than IsSelectable: server rows and rows marked special, such as volumes with volume
    // flags, do not count either.
    return GetItemFlags(ht, flags) && !flags.f.m_bSpecial && !flags.f.m_bServer && !flags.f.m_bNoSelect &&
           !flags.f.m_bStatusItem;
}

int CFileTreeCtl::GetItemCmd(HTREEITEM ht) {
    FT_ITEMFLAGS flags;
    // 0 means that the row is no command or could not be read.
    return GetItemFlags(ht, flags) ? static_cast<int>(flags.f.m_nCmd) : 0;
}

bool CFileTreeCtl::IsExpandedOnce(HTREEITEM ht) {
    if (ht == nullptr || ht == TVI_ROOT)
        return false;
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_STATE;
    item.hItem = ht;
    item.stateMask = TVIS_EXPANDEDONCE;
    if (!SendTreeMsg(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return false;
    return (item.state & TVIS_EXPANDEDONCE) != 0;
}

bool CFileTreeCtl::SetListed(HTREEITEM ht, bool bListed) {
    FT_ITEMFLAGS flags;
    if (!GetItemFlags(ht, flags))
        return false;
    // The word read just above is written back whole, so only this one flag changes.
    flags.f.m_bListed = bListed ? 1 : 0;
    return SetItemFlags(ht, flags);
}

HTREEITEM CFileTreeCtl::GetParentItem(HTREEITEM ht) {
    return NextItem(ht, TVGN_PARENT);
}

// Climbs to the top-level row, the location that the item belongs to. Status and command rows give
// null. A top row that is not a server is reported but returned all the same.
HTREEITEM CFileTreeCtl::GetRootOfItem(HTREEITEM ht) {
    if (!IsRealItem(ht))
        return nullptr;
    HTREEITEM top = ht;
    for (HTREEITEM up = GetParentItem(top); up != nullptr; up = GetParentItem(top))
        top = up;
    if (!IsServerItem(top))
        Report(__LINE__, u"IsServerItem(hti)");
    return top;
}

// Turns a file into the folder that holds it. RecalcSelection uses this so that the common root of
// a selection is a folder even when a single file is checked.
HTREEITEM CFileTreeCtl::GetFolderOrSelf(HTREEITEM ht) {
    if (ht == nullptr || ht == TVI_ROOT)
        return nullptr;
    if (IsTopLevelItem(ht) || IsFolderItem(ht))
        return ht;
    HTREEITEM parent = GetParentItem(ht);
    if (parent == nullptr)
        Report(__LINE__, u"ht");
    return parent;
}

// A row without a location, such as a command row, makes GetRootOfItem return null; the name
// lookup then fails, which is reported, and the result is empty.
CStringW CFileTreeCtl::GetServerName(HTREEITEM ht) {
    CStringW name;
    if (!GetItemName(GetRootOfItem(ht), name)) {
        Report(__LINE__, u"rc");
        name.Empty();
    }
    return name;
}

// Builds the path from the item upwards out of the real names, not the display names. The
// top-level row adds nothing, so a location itself has an empty path. A volume's name brings its
// own slash: "tmp" on the volume "/" gives "///tmp", and "grub" on "/boot" gives "//boot/grub".
CStringW CFileTreeCtl::GetItemPath(HTREEITEM ht) {
    CStringW path;
    if (ht == nullptr || !::IsWindow(m_ctrlTree.m_hWnd))
        return path;
    for (HTREEITEM cur = ht; cur != nullptr && cur != TVI_ROOT && !IsTopLevelItem(cur);
         cur = GetParentItem(cur)) {
        CStringW name;
        if (!GetItemName(cur, name)) {
            Report(__LINE__, u"rc");
            name.Empty();
        }
        // A scheme item ("ftp://") joins its child without a second slash: /ftp://host.
        if (name.EndsWith(u"://") && !path.IsEmpty() && path != u"/")
            path = u"/" + name.Left(name.GetLength() - 1) + path;
        else
            path = u"/" + name + path;
    }
    return path;
}

// Gives the path that the file system takes, where GetItemPath gives the tree's own. The names are
// collected from the item upwards, so names.back() is the row directly below the location. A false
// return means that no usable path exists, and sPath may then hold a part of one.
bool CFileTreeCtl::GetItemFsPath(HTREEITEM ht, CStringW& sPath) {
    sPath.Empty();
    if (ht == nullptr || !::IsWindow(m_ctrlTree.m_hWnd))
        return false;
    std::vector<CStringW> names;
    for (HTREEITEM cur = ht; cur != nullptr && cur != TVI_ROOT && !IsTopLevelItem(cur);
         cur = GetParentItem(cur)) {
        CStringW name;
        if (!GetItemName(cur, name))
            return false;
        names.push_back(name);
    }
    // Without a volume row at the top the two kinds of path are the same. The location itself also
    // ends here, with an empty path and true.
    if (names.empty() || names.back().IsEmpty() || names.back()[0] != u'/') {
        sPath = GetItemPath(ht);
        return true;
    }
    // The volume's name is the folder's absolute path on its computer; the tree's own path of it
    // ("//" for "/") is no path a file system takes. A mount point that is not a plain absolute
    // path ("/..", "/a//b", "/a/") could, joined with the names below it, name a folder outside
    // the volume: such a row has no path.
    const CStringW volume = names.back();
    // For the volume "/" sPath stays empty, so that "tmp" below it becomes "/tmp" and not "//tmp".
    if (volume != u"/") {
        DWORD eErr = 0;
        CStringW sErr;
        // Checks the mount point one component at a time. For "/mnt/usb" it tests "mnt" from
        // position 1, then "usb" from position 5, and stops because no further slash follows.
        for (int start = 1;;) {
            const int slash = volume.FindChar(u'/', start);
            if (!KrCheckListedName(slash < 0 ? volume.Mid(start) : volume.Mid(start, slash - start), eErr,
                                   sErr))
                return false;
            if (slash < 0)
                break;
            start = slash + 1;
        }
        sPath = volume;
    }
    // Starts at the name just below the volume and ends at the item itself, index 0. With only the
    // volume in the list the body does not run.
    for (size_t i = names.size() - 1; i-- > 0;) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrCheckListedName(names[i], eErr, sErr))
            return false;
        sPath += u"/" + names[i];
    }
    // Still empty only for the volume "/" itself.
    if (sPath.IsEmpty())
        sPath = u"/";
    return true;
}

// Differs from GetItemFsPath only for a result of "/", where the tree's own path is given instead:
// the row of the volume "/" comes out as "//".
bool CFileTreeCtl::GetItemListPath(HTREEITEM ht, CStringW& sPath) {
    if (!GetItemFsPath(ht, sPath))
        return false;
    if (sPath == u"/")
        sPath = GetItemPath(ht);
    return true;
}

// Returns -1 without a window and 0 without a selection, leaving pRoot and pAnyFolder untouched in
// both cases. Otherwise it returns the length of the whole list, including paths that the caller
// had put there before.
int CFileTreeCtl::GetSelectedPaths(CNerList<CStringW>& paths, HTREEITEM* pRoot, bool* pAnyFolder) {
    if (!::IsWindow(this->m_hWnd))
        return -1;
    std::vector<HTREEITEM> selected;
    GetSelectedItems(selected);
    if (selected.empty())
        return 0;
    // The first item's location stands for the whole selection. An item from another location is
    // reported, but its path stays in the list.
    HTREEITEM root = GetRootOfItem(selected.front());
    bool anyFolder = false;
    for (HTREEITEM ht : selected) {
        CStringW path = GetItemPath(ht);
        // Find keeps a path from entering the list twice; it walks the list for each selected
        // item.
        if (paths.Find(path) == nullptr)
            paths.AddTail(path);
        if (IsFolderItem(ht))
            anyFolder = true;
        if (root != GetRootOfItem(ht))
            Report(__LINE__, u"htRoot == GetRootOfItem(aSel[i])");
    }
    if (pRoot != nullptr)
        *pRoot = root;
    if (pAnyFolder != nullptr)
        *pAnyFolder = anyFolder;
    return static_cast<int>(paths.GetCount());
}

// --- names -----------------------------------------------------------------------------------------

bool CFileTreeCtl::GetItemName(HTREEITEM ht, CStringW& sName) {
    if (ht == nullptr || ht == TVI_ROOT)
        return false;
    FT_ITEMFLAGS flags;
    if (!GetItemFlags(ht, flags)) {
        Report(__LINE__, u"rc");
        return false;
    }
    // While a display name is shown, the item's text is not its name. The real one is in
    // m_mapNames, and paths and look-ups must use that.
    if (flags.f.m_bDisplayName) {
        if (!m_mapNames.Lookup(ht, sName)) {
            Report(__LINE__, u"bFound");
            return false;
        }
        return true;
    }
    // Names from a peer may be long: a cut name would find and build the wrong paths, so the
    // buffer grows until the whole text fits.
    for (int cch = 512; cch <= (1 << 20); cch *= 8) {
        std::u16string buffer(static_cast<size_t>(cch), u'\0');
        TVITEMW item{};
        item.mask = TVIF_HANDLE | TVIF_TEXT;
        item.hItem = ht;
        item.pszText = buffer.data();
        item.cchTextMax = cch;
        if (!SendTreeMsg(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
            Report(__LINE__, u"bName");
            return false;
        }
        // The text is read through item.pszText, since a control may answer with a pointer of its
        // own instead of filling the buffer.
        const char16_t* text = item.pszText != nullptr ? item.pszText : u"";
        const size_t length = std::char_traits<char16_t>::length(text);
        // A text that fills the buffer to the end may have been cut, so it is read again with a
        // larger one: 511 characters in a buffer of 512 lead to a second try with 4096. The tries
        // end after 262144.
        if (length + 1 < static_cast<size_t>(cch)) {
            sName = text;
            return true;
        }
    }
    Report(__LINE__, u"bName");
    return false;
}

// Changes the text shown and not m_mapNames. For an item with a display name, GetItemName goes on
// returning the kept name until ClearItemDisplayName has run.
bool CFileTreeCtl::SetItemName(HTREEITEM ht, const CStringW& sName) {
    if (ht == nullptr || ht == TVI_ROOT)
        return false;
    if (sName.IsEmpty()) {
        Report(__LINE__, u"false");
        return false;
    }
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_TEXT;
    item.hItem = ht;
    item.pszText = const_cast<LPWSTR>(sName.GetString());
    // The text is held twice, by the tree item and by cell 0 of the tree-list, and both have to
    // change together.
    if (!SendTreeMsg(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) ||
        !SetItemText(ht, 0, sName.GetString())) {
        Report(__LINE__, u"false");
        return false;
    }
    return true;
}

// Shows another text for the item while GetItemName keeps returning the real name. An empty text
// is refused, and so is a second display name: the old one has to be cleared first.
bool CFileTreeCtl::SetItemDisplayName(HTREEITEM ht, const CStringW& sName) {
    if (ht == nullptr || ht == TVI_ROOT)
        return false;
    if (sName.IsEmpty()) {
        Report(__LINE__, u"!sName.IsEmpty()");
        return false;
    }
    FT_ITEMFLAGS flags;
    if (!GetItemFlags(ht, flags)) {
        Report(__LINE__, u"rc");
        return false;
    }
    if (flags.f.m_bDisplayName) {
        Report(__LINE__, u"false");
        return false;
    }
    CStringW name;
    // The real name has to be read before the flag and the text change. Afterwards the item's own
    // text is the display name and the real one could not be recovered from it.
    if (!GetItemName(ht, name)) {
        Report(__LINE__, u"ok");
        return false;
    }
    flags.f.m_bDisplayName = 1;
    m_mapNames.SetAt(ht, name);
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_TEXT;
    item.hItem = ht;
    item.pszText = const_cast<LPWSTR>(sName.GetString());
    if (!SendTreeMsg(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) ||
        !SetItemText(ht, 0, sName.GetString()) || !SetItemFlags(ht, flags)) {
        Report(__LINE__, u"ok");
        return false;
    }
    return true;
}

// Drops the flag and the kept name but leaves the shown text alone. From then on GetItemName
// returns that text, so the real name has to be put back with SetItemName.
void CFileTreeCtl::ClearItemDisplayName(HTREEITEM ht) {
    if (ht == nullptr || ht == TVI_ROOT)
        return;
    FT_ITEMFLAGS flags;
    if (!GetItemFlags(ht, flags)) {
        Report(__LINE__, u"rc");
        return;
    }
    flags.f.m_bDisplayName = 0;
    SetItemFlags(ht, flags);
    m_mapNames.RemoveKey(ht);
}

// Writes the note into the status column. Without that column nothing happens at all, and the
// error flag does not change either. An empty text clears the note, and with bError false it also
// gives the name its normal colour back.
void CFileTreeCtl::SetItemNote(HTREEITEM ht, const CStringW& sText, bool bError) {
    const int col = FindColumn(FT_COL_STATUS);
    if (col < 0)
        return;
    FT_ITEMFLAGS flags;
    if (!GetItemFlags(ht, flags)) {
        Report(__LINE__, u"rc");
    } else if (static_cast<bool>(flags.f.m_bErrorNote) != bError) {
        flags.f.m_bErrorNote = bError ? 1 : 0;
        if (!SetItemFlags(ht, flags))
            Report(__LINE__, u"res");
    }
    const COLORREF text = bError ? RGB(192, 0, 0) : GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF back = GetSysColor(COLOR_WINDOW);
    SetItemColors(ht, col, text, back);
    SetItemText(ht, col, sText.GetString());
    // An error turns the name red too.
    SetItemColors(ht, 0, text, back);
    // Widens the column for the new text. Clearing a note does not make the column narrower.
    if (!sText.IsEmpty())
        SetColumnWidth(col, -1);
    InvalidateCell(ht, col);
}

// --- insertion and look-ups --------------------------------------------------------------------------

HTREEITEM CFileTreeCtl::InsertFileItem(const NerFileInfo& info, const CStringW& sOwner,
                                       const CStringW& sNativePath, FT_ITEMFLAGS flags, HTREEITEM htParent,
                                       bool bHasChildren, bool bFirst) {
    return InsertFileItemAfter(info, sOwner, sNativePath, flags, htParent, bHasChildren,
                               bFirst ? TVI_FIRST : TVI_LAST);
}

HTREEITEM CFileTreeCtl::InsertFileItemAfter(const NerFileInfo& info, const CStringW& sOwner,
                                            const CStringW& sNativePath, FT_ITEMFLAGS flags, HTREEITEM htParent,
                                            bool bHasChildren, HTREEITEM htAfter) {
    // With a native path the icon follows what is found on the local disk; without one it follows
    // the name and the folder flag alone.
    const int image =
        sNativePath.IsEmpty() ? GetFileIconIndex(info) : GetNativeIconIndex(sNativePath, bHasChildren);
    return InsertItemWithIcon(info, sOwner, image, flags, htParent, nullptr, bHasChildren, htAfter);
}

// Reads once what each new row takes over from its parent, so that a run of insertions below one
// parent need not ask the tree again for every row. The facts are a snapshot: after a change of
// the parent's flags or check state they have to be read anew.
CFileTreeCtl::ParentFacts CFileTreeCtl::GetParentFacts(HTREEITEM htParent) {
    ParentFacts facts;
    if (htParent == TVI_ROOT || !GetItemFlags(htParent, facts.flags))
        facts.flags.n = 0;
    if (htParent != nullptr)
        facts.nCheckState = GetCheckState(htParent);
    return facts;
}

// The insertion that the file, folder and server rows go through. pFacts may be null, in which
// case the parent is asked directly. The result is null if the tree refuses the row; failures in
// the texts set afterwards do not undo the insertion.
HTREEITEM CFileTreeCtl::InsertItemWithIcon(const NerFileInfo& info, const CStringW& sOwner, int image,
                                           FT_ITEMFLAGS flags, HTREEITEM htParent, const ParentFacts* pFacts,
                                           bool bHasChildren, HTREEITEM htAfter) {
    FT_ITEMFLAGS parent;
    if (pFacts != nullptr)
        parent = pFacts->flags;
    else if (htParent == TVI_ROOT || !GetItemFlags(htParent, parent))
        parent.n = 0;
    // The folder flag follows bHasChildren and not info.m_bFolder. The parameter therefore decides
    // whether later walks, such as SetChildrenCheckState, go below this row.
    flags.f.m_bFolder = bHasChildren ? 1 : 0;
    flags.f.m_bLink = info.m_bLink ? 1 : 0;
    // A row without a file system kind of its own takes the kind and the case rule from its
    // parent. The two go together: a caller that sets a kind also has to set m_bNoCase.
    if (flags.f.m_nFsKind == 0) {
        flags.f.m_nFsKind = parent.f.m_nFsKind;
        flags.f.m_bNoCase = parent.f.m_bNoCase;
    }
    // Any volume flag marks the row as special. Bit 1 forbids files, bit 2 forbids folders, and
    // either of them makes the row unselectable: the value 2 sets m_bNoFolders and m_bNoSelect but
    // not m_bNoFiles.
    if (info.m_nVolFlags != 0) {
        flags.f.m_bSpecial = 1;
        flags.f.m_bNoFiles = (info.m_nVolFlags & 1) ? 1 : 0;
        flags.f.m_bNoFolders = (info.m_nVolFlags & 2) ? 1 : 0;
        flags.f.m_bNoSelect = (info.m_nVolFlags & 3) ? 1 : 0;
    }
    int state;
    if ((flags.f.m_bServer && flags.f.m_nFsKind <= 1) || flags.f.m_bStatusItem || flags.f.m_bNoSelect ||
        htParent == nullptr) {
        state = FTS_FORBIDDEN;
    } else {
        // A row that is listed late gets the state that SetChildrenCheckState would have given it.
        // Below a checked folder it is included with the folder, below an excluded one it is
        // excluded, and below any other parent it starts with an empty box.
        const int parentState = pFacts != nullptr ? pFacts->nCheckState : GetCheckState(htParent);
        if (parentState == FTS_SELECTED || parentState == FTS_GRAYSEL)
            state = FTS_GRAYSEL;
        else if (parentState == FTS_EXCLUDED || parentState == FTS_GRAYEXCL)
            state = FTS_GRAYEXCL;
        else
            state = FTS_SELBOX;
    }
    TVINSERTSTRUCTW tvis{};
    tvis.hParent = htParent;
    tvis.hInsertAfter = htAfter;
    tvis.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
    tvis.item.pszText = const_cast<LPWSTR>(info.m_sName.GetString());
    tvis.item.iImage = image;
    tvis.item.iSelectedImage = image;
    tvis.item.lParam = static_cast<LPARAM>(flags.n);
    // The state image is set whether or not the boxes show, so that turning them on shows every
    // item's state. This platform's image lists have no overlays: a link keeps its own icon.
    tvis.item.state = INDEXTOSTATEIMAGEMASK(static_cast<UINT>(state));
    tvis.item.stateMask = TVIS_STATEIMAGEMASK;
    // Shows the expand button before any child exists, so that a folder can be opened and listed
    // on demand.
    if (bHasChildren) {
        tvis.item.mask |= TVIF_CHILDREN;
        tvis.item.cChildren = 1;
    }
    auto ht = reinterpret_cast<HTREEITEM>(SendTreeMsg(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis)));
    if (ht == nullptr) {
        Report(__LINE__, u"ti");
        return nullptr;
    }
    SetItemColors(ht, 0, GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOW));
    // Starts at 1, because the name at position 0 is the item text set by the insertion.
    for (size_t pos = 1; pos < m_aColumns.GetCount(); ++pos) {
        const int kind = m_aColumns[pos];
        if (HasTextFunction(kind))
            SetItemText(ht, static_cast<int>(pos), ColumnText(kind, info).GetString());
        SetItemFormat(ht, static_cast<int>(pos), kColumns[kind].cellFormat, 0xFFFFFFFFu);
    }
    // An error wins over a comment when the record has both.
    if (info.m_sError.IsEmpty() && !info.m_sComment.IsEmpty())
        SetItemNote(ht, info.m_sComment, false);
    else if (!info.m_sError.IsEmpty())
        SetItemNote(ht, info.m_sError, true);
    // Has to follow the insertion: SetItemDisplayName reads the real name back from the item in
    // order to keep it.
    if (!info.m_sDisplay.IsEmpty())
        SetItemDisplayName(ht, info.m_sDisplay);
    const int ownerCol = FindColumn(FT_COL_OWNER);
    if (htParent != TVI_ROOT && !sOwner.IsEmpty() && ownerCol >= 0)
        SetItemText(ht, ownerCol, sOwner.GetString());
    return ht;
}

// Adds a location at the top level. Its full name stays the item's real name, by which
// FindItemByPath finds it, and only the shown text is shortened. With an unknown kind the problem
// is reported and the row is added under its full name.
HTREEITEM CFileTreeCtl::InsertServerItem(const NerFileInfo& info, const CStringW& sNativePath, int nFsKind,
                                         bool bNoCase, bool bBookmark) {
    NerFileInfo copy = info;
    KrFileSys* proto = KrGetFileSysPrototype(static_cast<unsigned>(nFsKind));
    if (proto == nullptr) {
        Report(__LINE__, u"pFSinfo");
    } else if (copy.m_sDisplay.IsEmpty()) {
        CStringW rest;
        // Shows the name without the URL prefix of its file system. A name that is nothing but the
        // prefix leaves no text, and an empty display name is not possible, so "Computer" is
        // shown.
        if (NerStripPrefixNoCase(info.m_sName, proto->GetUrlPrefix(), rest))
            copy.m_sDisplay = rest.IsEmpty() ? CStringW(u"Computer") : rest;
    }
    FT_ITEMFLAGS flags;
    flags.n = 0;
    flags.f.m_bServer = 1;
    flags.f.m_bSpecial = 1;
    flags.f.m_bNoCase = bNoCase ? 1 : 0;
    // The mask keeps six bits, so a kind above 63 would be stored as a different one.
    flags.f.m_nFsKind = static_cast<unsigned>(nFsKind) & 0x3F;
    flags.f.m_bBookmark = bBookmark ? 1 : 0;
    flags.f.m_bServerLink = info.m_bLink ? 1 : 0;
    HTREEITEM ht = InsertFileItem(copy, CStringW(), sNativePath, flags, TVI_ROOT, true, false);
    if (ht == nullptr)
        Report(__LINE__, u"ht");
    return ht;
}

// Adds a folder that has no listing data yet. It becomes the first child and is scrolled into
// view, which also opens its parents if they are closed.
HTREEITEM CFileTreeCtl::InsertFolderItem(const CStringW& sName, HTREEITEM htParent) {
    NerFileInfo info;
    info.m_sName = sName;
    info.SetIsFolder();
    info.m_nModTime = 0;
    info.m_nCreTime = 0;
    FT_ITEMFLAGS none;
    none.n = 0;
    HTREEITEM ht = InsertFileItem(info, CStringW(), CStringW(), none, htParent, true, true);
    if (ht == nullptr) {
        Report(__LINE__, u"htNew");
        return nullptr;
    }
    SendTreeMsg(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(ht));
    return ht;
}

// Adds a row that acts as a button. Its code must be between 1 and 15: only four bits are kept, so
// 16 would be stored as 0, which means no command, and is reported.
HTREEITEM CFileTreeCtl::InsertCommandItem(HTREEITEM htParent, int nCode, const CStringW& sText, int nImage) {
    FT_ITEMFLAGS flags;
    flags.n = 0;
    flags.f.m_nCmd = static_cast<unsigned>(nCode) & 0xF;
    if (static_cast<int>(flags.f.m_nCmd) != nCode)
        Report(__LINE__, u"flags.f.m_nCmd == nCode");
    flags.f.m_bNoSelect = 1;
    TVINSERTSTRUCTW tvis{};
    tvis.hParent = htParent;
    tvis.hInsertAfter = TVI_FIRST;
    tvis.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
    tvis.item.pszText = const_cast<LPWSTR>(sText.GetString());
    tvis.item.iImage = nImage;
    tvis.item.iSelectedImage = nImage;
    tvis.item.lParam = static_cast<LPARAM>(flags.n);
    // State image 0 draws no check box, unlike FTS_FORBIDDEN, which has a picture of its own.
    tvis.item.state = INDEXTOSTATEIMAGEMASK(0);
    tvis.item.stateMask = TVIS_STATEIMAGEMASK;
    auto ht = reinterpret_cast<HTREEITEM>(SendTreeMsg(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis)));
    if (ht == nullptr) {
        Report(__LINE__, u"ti");
        return nullptr;
    }
    TLVITEM cell{};
    cell.mask = TLVIF_FONT | TLVIF_FORMAT | TLVIF_COLORS;
    cell.iSubItem = 0;
    // The top byte of the format holds the font style and the lower bits the DT_ alignment. With
    // the blue text the row looks like a link.
    cell.format = (static_cast<UINT>(TLVFS_UNDERLINE) << 24) | DT_CENTER;
    cell.clrText = RGB(0, 0, 255);
    cell.clrBk = GetSysColor(COLOR_BTNFACE);
    SetItem(ht, &cell);
    return ht;
}

// Searches the direct children only and compares real names, so a display name does not match. If
// a name cannot be read, the search ends with null instead of going on with the next row.
HTREEITEM CFileTreeCtl::FindChildItem(HTREEITEM htParent, const CStringW& sName, bool bCaseSensitive) {
    for (HTREEITEM ht = NextItem(htParent == TVI_ROOT ? nullptr : htParent,
                                 htParent == TVI_ROOT ? TVGN_ROOT : TVGN_CHILD);
         ht != nullptr; ht = NextItem(ht, TVGN_NEXT)) {
        CStringW name;
        if (!GetItemName(ht, name))
            return nullptr;
        const bool equal = bCaseSensitive ? name == sName : name.CompareNoCase(sName.GetString()) == 0;
        if (equal)
            return ht;
    }
    return nullptr;
}

// Appends to parts without clearing it, which EnsureCheckedPath relies on when it puts a volume's
// name in first. One leading slash is dropped and a trailing one adds nothing: "/a/b/" gives "a"
// and "b". A doubled slash that does not follow a colon gives an empty part.
void CFileTreeCtl::SplitPath(const CStringW& sPath, CNerArray<CStringW>& parts) {
    CStringW rest = sPath;
    if (rest.GetLength() > 0 && rest[0] == u'/')
        rest = rest.Mid(1);
    while (!rest.IsEmpty()) {
        int end = -1;
        for (int i = 0; i < rest.GetLength(); ++i) {
            if (rest[i] != u'/')
                continue;
            // "ftp://host": the scheme is a component of its own, "ftp://".
            if (i > 0 && rest[i - 1] == u':' && i + 1 < rest.GetLength() && rest[i + 1] == u'/') {
                end = i + 2;
                parts.Add(rest.Left(end));
                rest = rest.Mid(end);
            } else {
                parts.Add(rest.Left(i));
                rest = rest.Mid(i + 1);
            }
            // Any value from 0 up says that a slash was found; -1 means that the rest is the last
            // part.
            end = 0;
            break;
        }
        if (end < 0) {
            parts.Add(rest);
            break;
        }
    }
}

// The location's name is compared without regard to case, and the path below it by the location's
// own rule. An empty path is the location itself.
HTREEITEM CFileTreeCtl::FindItemByPath(const CStringW& sServer, const CStringW& sPath) {
    HTREEITEM location = FindChildItem(TVI_ROOT, sServer, false);
    if (location == nullptr)
        return nullptr;
    if (!IsServerItem(location))
        Report(__LINE__, u"IsServerItem(ht)");
    if (sPath.IsEmpty())
        return location;
    return FindItemBelow(location, sPath, IsCaseSensitive(location));
}

// Resolves the path step by step and calls itself for what remains. A name can fit more than one
// row, so the candidates are tried in turn, and a dead end below one leads on to the next. Only
// rows already in the tree are found; nothing is listed from here.
HTREEITEM CFileTreeCtl::FindItemBelow(HTREEITEM htParent, const CStringW& sRest, bool bCase) {
    if (sRest.IsEmpty())
        return htParent;
    if (sRest[0] != u'/')
        return nullptr;
    // The rows that can stand for the start of the rest, with how much of it each stands for.
    struct Step {
        HTREEITEM ht;
        // The number of characters of sRest that the row accounts for, leading slash included.
        // What remains is empty or begins with a slash again.
        int used;
    };
    std::vector<Step> steps;
    if (sRest.GetLength() > 1 && sRest[1] == u'/') {
        // A volume's name is its mount point, slash and all ("/", "/boot", "/mnt/a b"), so its
        // path is "//boot" and a folder on it "//boot/grub". Where one mount point lies below
        // another ("/mnt" and "/mnt/usb") both can name "//mnt/usb/x": the deeper one is tried
        // first, the other's folders after it.
        const CStringW rest = sRest.Mid(1);
        for (HTREEITEM ht = NextItem(htParent, TVGN_CHILD); ht != nullptr; ht = NextItem(ht, TVGN_NEXT)) {
            CStringW name;
            if (!GetItemName(ht, name) || name.IsEmpty() || name[0] != u'/')
                continue;
            // For "///tmp" and the volume "/", rest is "//tmp" and n is 1. The character after the
            // match is a slash, so used is 2 and "/tmp" remains to be found below the volume.
            const int n = name.GetLength();
            if (rest.GetLength() < n ||
                (bCase ? rest.Left(n) != name : rest.Left(n).CompareNoCase(name.GetString()) != 0))
                continue;
            // The mount point ends where the rest does or a slash follows: "//boot" is not a
            // folder "oot" of a volume "/b".
            if (rest.GetLength() == n || rest[n] == u'/')
                steps.push_back(Step{ht, 1 + n});
        }
        std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.used > b.used; });
    } else {
        const int slash = sRest.FindChar(u'/', 1);
        const CStringW name = slash < 0 ? sRest.Mid(1) : sRest.Mid(1, slash - 1);
        // "ftp://host": a scheme's row ("ftp://") joins its child's path with the slash it ends in.
        if (name.EndsWith(u":") && sRest.Mid(1 + name.GetLength(), 2) == u"//")
            if (HTREEITEM ht = FindChildItem(htParent, name + u"//", bCase))
                steps.push_back(Step{ht, name.GetLength() + 2});
        if (!name.IsEmpty())
            if (HTREEITEM ht = FindChildItem(htParent, name, bCase))
                steps.push_back(Step{ht, 1 + name.GetLength()});
    }
    for (const Step& step : steps)
        if (HTREEITEM found = FindItemBelow(step.ht, sRest.Mid(step.used), bCase))
            return found;
    // A path may end in a slash: "/a/" is "/a".
    return sRest == u"/" ? htParent : nullptr;
}

// --- columns ------------------------------------------------------------------------------------------

void CFileTreeCtl::AddColumn(int nKind) {
    // Each kind occurs once. The order of the calls is the order on screen, and InsertColumns
    // creates only the columns added before it runs.
    if (FindColumn(nKind) >= 0)
        return;
    if (m_aColumns.IsEmpty() || nKind != FT_COL_NAME)
        m_aColumns.Add(nKind);
}

// Turns a kind into its current position, which is what the cell functions take; -1 if the column
// is not shown.
int CFileTreeCtl::FindColumn(int nKind) const {
    for (size_t i = 0; i < m_aColumns.GetCount(); ++i)
        if (m_aColumns[i] == nKind)
            return static_cast<int>(i);
    return -1;
}

void CFileTreeCtl::InsertColumns() {
    for (size_t i = 0; i < m_aColumns.GetCount(); ++i) {
        const ColumnKind& kind = kColumns[m_aColumns[i]];
        HDITEMW item{};
        item.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT;
        item.cxy = kind.width;
        item.pszText = const_cast<LPWSTR>(kind.caption);
        item.fmt = kind.headerFormat;
        ::SendMessageW(m_ctrlHeader.m_hWnd, HDM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
}

// Sets a width that is never narrower than the content. A value of 0 or less asks for the default
// width of the column's kind, or the content's width if that is larger. nCol is a position, not a
// kind.
void CFileTreeCtl::SetColumnWidth(int nCol, int nWidth) {
    const int content = GetBestColumnWidth(nCol);
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    if (nWidth > 0) {
        item.cxy = std::max(nWidth, content);
    } else {
        if (nCol < 0 || nCol >= _FT_COL_MAX || static_cast<size_t>(nCol) >= m_aColumns.GetCount()) {
            Report(__LINE__, u"nCol >= 0 && nCol < _FT_COL_MAX");
            return;
        }
        item.cxy = std::max(content, kColumns[m_aColumns[static_cast<size_t>(nCol)]].width);
    }
    ::SendMessageW(m_ctrlHeader.m_hWnd, HDM_SETITEMW, static_cast<WPARAM>(nCol),
                   reinterpret_cast<LPARAM>(&item));
    // The tree has to be laid out again after a change of the header, or its cells would not line
    // up with it.
    Layout();
}

// Returns -1 when the header is gone or has no such column.
int CFileTreeCtl::GetColumnWidth(int nCol) {
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    if (!::IsWindow(m_ctrlHeader.m_hWnd) ||
        !::SendMessageW(m_ctrlHeader.m_hWnd, HDM_GETITEMW, static_cast<WPARAM>(nCol),
                        reinterpret_cast<LPARAM>(&item)))
        return -1;
    return item.cxy;
}

// Measures only the items handed in, so adding a few rows to a large tree stays cheap. With a
// negative nFrom the column can only grow from its present width; otherwise nFrom is the lower
// limit and the column may shrink. Returns the resulting width, or -1 if there is no column.
int CFileTreeCtl::FitColumnToItems(int nCol, const CNerArray<HTREEITEM>& items, int nFrom) {
    const int now = GetColumnWidth(nCol);
    if (now < 0 || (items.GetCount() == 0 && nFrom < 0))
        return now;
    HDC dc = MeasureDc();
    int best = 0;
    for (size_t i = 0; i < items.GetCount(); ++i)
        best = std::max(best, MeasureCell(dc, items[i], nCol));
    EndMeasure(dc);
    // With a present width of 200, nFrom 100 and a widest cell of 130, the result is 135. With
    // nFrom -1 it stays at 200, and no layout is needed.
    const int width = std::max(nFrom >= 0 ? nFrom : now, items.GetCount() != 0 ? best + 5 : 0);
    if (width == now)
        return now;
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    item.cxy = width;
    ::SendMessageW(m_ctrlHeader.m_hWnd, HDM_SETITEMW, static_cast<WPARAM>(nCol),
                   reinterpret_cast<LPARAM>(&item));
    Layout();
    return width;
}

// --- images ---------------------------------------------------------------------------------------------

bool CFileTreeCtl::SetSystemImageList() {
    // The list is fetched once and kept; later calls only hand it to the tree again.
    if (m_hSysImages == nullptr)
        m_hSysImages = ResMgr()->GetImageList(kKrFsIconFolder, 16);
    SendTreeMsg(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(m_hSysImages));
    return true;
}

int CFileTreeCtl::IconIndexOfFile(const char16_t* pszFile) {
    // Folder and size must be the ones used in SetSystemImageList, since the index is only valid
    // in that image list.
    return ResMgr()->GetIconIndex(kKrFsIconFolder, pszFile, 16);
}

// The cache key of an icon: the extension as written, so ".TXT" and ".txt" are two entries with
// the same icon. Files without a dot share the empty key. Extension keys begin with a dot and so
// cannot clash with the folder key.
CStringW CFileTreeCtl::IconKeyOf(const NerFileInfo& info) {
    if (info.m_bFolder)
        return CStringW(kFolderIconKey);
    int dot = info.m_sName.ReverseFind(u'.');
    return dot < 0 ? CStringW() : info.m_sName.Mid(dot);
}

int CFileTreeCtl::GetFileIconIndex(const NerFileInfo& info) {
    const CStringW key = IconKeyOf(info);
    int index = -1;
    if (m_mapExtIcons.Lookup(key, index))
        return index;
    index = IconIndexOfFile(KrFileTreeIconFileOfName(info.m_sName, info.m_bFolder));
    // A failed lookup is not stored and is tried again for the next file of that kind.
    if (index >= 0)
        m_mapExtIcons.SetAt(key, index);
    return index;
}

int CFileTreeCtl::GetNativeIconIndex(const CStringW& sPath, bool bFolder) {
    // Chosen by what the path is, not followed: a link shows as a link.
    const CStringA bytes = NerWideToUtf8(sPath);
    struct stat st {};
    // The choice by name stands for ordinary files and for paths that lstat cannot read.
    const char16_t* file = KrFileTreeIconFileOfName(sPath, bFolder);
    if (!bytes.IsEmpty() && ::lstat(bytes.GetString(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            file = kLinkIcon;
        } else if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
            file = kDeviceIcon;
        } else if (S_ISDIR(st.st_mode)) {
            file = kFolderIcon;
            // The top of a mounted file system shows as a disk.
            CStringA parent = bytes + "/..";
            struct stat up {};
            // At a mount point the parent is on another device. The root directory is its own
            // parent, so the device is equal there and the equal inode number gives it away.
            if (::lstat(parent.GetString(), &up) == 0 && (up.st_dev != st.st_dev || up.st_ino == st.st_ino))
                file = kDiskIcon;
        }
    }
    return IconIndexOfFile(file);
}

// The slot holds -2 until the first lookup. Whatever that returns is kept, including a failure, so
// the file is looked up once.
int CFileTreeCtl::KindIconIndex(int& nSlot, const char16_t* pszFile) {
    if (nSlot == -2)
        nSlot = IconIndexOfFile(pszFile);
    return nSlot;
}

// Chooses from what the listing already found and reads nothing from the disk. The order matters:
// a link is shown as a link whatever else the record says about it.
int CFileTreeCtl::GetLocalIconIndex(const NerFileInfo& info) {
    if (info.m_bLink)
        return KindIconIndex(m_nLinkIcon, kLinkIcon);
    if (info.m_nNodeKind == kNerNodeDevice)
        return KindIconIndex(m_nDeviceIcon, kDeviceIcon);
    if (info.m_bFolder && info.m_nNodeKind == kNerNodeMountRoot)
        return KindIconIndex(m_nDiskIcon, kDiskIcon);
    return GetFileIconIndex(info);
}

int CFileTreeCtl::GetBookmarkIconIndex() {
    // The index is shared by all trees of the program, unlike the slots above, which belong to one
    // control.
    static int s_nIndex = -2;
    if (s_nIndex == -2)
        s_nIndex = IconIndexOfFile(kBookmarkIcon);
    return s_nIndex;
}

int CFileTreeCtl::GetStatusIconIndex() {
    return IconIndexOfFile(kStatusIcon);
}

// The images are built on first use and kept when the boxes are turned off, so turning them on
// again only hands the list over. The items hold their states all the while.
bool CFileTreeCtl::EnableCheckBoxes(bool bOn) {
    if (bOn && m_hStateImages == nullptr) {
        m_hStateImages = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 5, 0);
        if (m_hStateImages == nullptr)
            Report(__LINE__, u"res");
        for (const char16_t* file : kFileTreeCheckIcons) {
            HICON icon = ResMgr()->GetIcon(kKrFsIconFolder, file, 16);
            if (icon == nullptr) {
                Report(__LINE__, u"hIco");
                continue;
            }
            if (m_hStateImages != nullptr && ImageList_ReplaceIcon(m_hStateImages, -1, icon) < 0)
                Report(__LINE__, u"idx >=0");
            // ImageList_ReplaceIcon copies the icon into the list, so the handle is ours to
            // destroy.
            DestroyIcon(icon);
        }
    }
    auto old = reinterpret_cast<HIMAGELIST>(
        SendTreeMsg(TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(bOn ? m_hStateImages : nullptr)));
    // The tree hands back the list it used before. Ours is kept for the next time and freed in the
    // destructor; a list that is not ours has no other use and goes here.
    if (old != nullptr && old != m_hStateImages)
        ImageList_Destroy(old);
    return true;
}

// --- check states -----------------------------------------------------------------------------------------

int CFileTreeCtl::GetCheckState(HTREEITEM ht) {
    // Null and TVI_ROOT have no box. Their FTS_INVALID makes rows inserted at the top level start
    // without an inherited state.
    if (ht == nullptr || ht == TVI_ROOT)
        return FTS_INVALID;
    const auto state =
        static_cast<UINT>(SendTreeMsg(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(ht), TVIS_STATEIMAGEMASK));
    if ((state & ~TVIS_STATEIMAGEMASK) != 0)
        Report(__LINE__, u"(dwState & ~TVIS_STATEIMAGEMASK) == 0");
    // The state image index occupies the bits from 12 up: 0x3000 gives 3. A value outside the
    // known states is reported but returned, so callers need a default case.
    const int index = static_cast<int>((state & TVIS_STATEIMAGEMASK) >> 12);
    if (!(index > FTS_INVALID && index < _FTS_MAX))
        Report(__LINE__, u"iState > FTS_INVALID && iState < _FTS_MAX");
    return index;
}

// Changes one item only; its children need SetChildrenCheckState. Setting the state an item
// already has succeeds at once and leaves its note alone.
bool CFileTreeCtl::SetCheckState(HTREEITEM ht, int nState) {
    if (!(nState > FTS_INVALID && nState < _FTS_MAX))
        Report(__LINE__, u"newState > FTS_INVALID && newState < _FTS_MAX");
    if (ht == nullptr || ht == TVI_ROOT)
        return false;
    const int old = GetCheckState(ht);
    if (old == nState)
        return true;
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_STATE;
    item.hItem = ht;
    item.state = INDEXTOSTATEIMAGEMASK(static_cast<UINT>(nState));
    item.stateMask = TVIS_STATEIMAGEMASK;
    const bool ok = SendTreeMsg(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != FALSE;
    if (!ok)
        Report(__LINE__, u"bRes");
    // The note of a chosen or excluded item names its path below the common root and is wrong once
    // the item is neither. ToggleCheck writes new notes after recounting.
    if (old == FTS_SELECTED || old == FTS_EXCLUDED)
        SetItemNote(ht, CStringW(), false);
    return ok;
}

// Gives the whole loaded subtree one state and overwrites choices made further down: checking a
// folder drops the separate checks and exclusions below it. Children not yet listed get their
// state on insertion.
bool CFileTreeCtl::SetChildrenCheckState(HTREEITEM ht, int nState) {
    for (HTREEITEM child = NextItem(ht, TVGN_CHILD); child != nullptr; child = NextItem(child, TVGN_NEXT)) {
        if (!SetCheckState(child, nState))
            Report(__LINE__, u"ok");
        if (IsFolderItem(child) && !SetChildrenCheckState(child, nState))
            Report(__LINE__, u"ok");
    }
    return true;
}

// Looks for chosen items only, at any loaded depth. Exclusions and states taken over from a parent
// do not count, and the item itself is not tested.
bool CFileTreeCtl::HasCheckedDescendant(HTREEITEM ht) {
    for (HTREEITEM child = NextItem(ht, TVGN_CHILD); child != nullptr; child = NextItem(child, TVGN_NEXT)) {
        if (GetCheckState(child) == FTS_SELECTED)
            return true;
        if (IsFolderItem(child) && HasCheckedDescendant(child))
            return true;
    }
    return false;
}

// One click's change of an item and everything below it. If /a is checked, its child /a/b is
// included with it; a click on /a/b excludes that part, and a second click includes it again.
// Returns the new state, -1 if the state cannot be changed by a click, or -2 for an unknown one;
// ToggleCheck treats -1 as handled and -2 as a failure.
int CFileTreeCtl::ApplyTransition(HTREEITEM ht) {
    int self, children;
    switch (GetCheckState(ht)) {
    case FTS_SELBOX:
        self = FTS_SELECTED;
        children = FTS_GRAYSEL;
        break;
    case FTS_SELECTED:
        self = children = FTS_SELBOX;
        break;
    case FTS_GRAYSEL:
        self = FTS_EXCLUDED;
        children = FTS_GRAYEXCL;
        break;
    case FTS_EXCLUDED:
        self = children = FTS_GRAYSEL;
        break;
    case FTS_FORBIDDEN:
    // Nothing below an excluded folder can be included on its own; the excluded folder itself has
    // to be clicked.
    case FTS_GRAYEXCL:
        return -1;
    default:
        Report(__LINE__, u"0");
        return -2;
    }
    SetCheckState(ht, self);
    SetChildrenCheckState(ht, children);
    return self;
}

// Prepares a folder to be listed again. Without bCollapse a folder that has children is left as it
// is, and that counts as success. With bForget the tree also treats the folder as never opened.
bool CFileTreeCtl::ResetFolderItem(HTREEITEM ht, bool bCollapse, bool bForget) {
    if (!IsValidItem(ht) || ht == TVI_ROOT || !IsFolderItem(ht))
        return false;
    if (!bCollapse && NextItem(ht, TVGN_CHILD) != nullptr)
        return true;
    // TVE_COLLAPSERESET removes the child items and works only together with TVE_COLLAPSE. Each
    // removed item sends TVN_DELETEITEM, which clears its kept name.
    if (bCollapse)
        SendTreeMsg(TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET, reinterpret_cast<LPARAM>(ht));
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_CHILDREN;
    item.hItem = ht;
    // Puts the expand button back, since a folder without child items would otherwise lose it.
    item.cChildren = 1;
    if (bForget) {
        FT_ITEMFLAGS flags;
        GetItemFlags(ht, flags);
        flags.f.m_bListed = 0;
        item.mask |= TVIF_STATE | TVIF_PARAM;
        item.state = 0;
        // The expanded-once bit has to go, as a tree view sends no expanding notices through
        // TVM_EXPAND for an item that has it. The state image is not in the mask, so the check
        // state stays.
        item.stateMask = TVIS_EXPANDED | TVIS_EXPANDEDONCE | TVIS_EXPANDPARTIAL;
        item.lParam = static_cast<LPARAM>(flags.n);
    }
    if (!SendTreeMsg(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
        Report(__LINE__, u"rc");
        return false;
    }
    return true;
}

void CFileTreeCtl::CollapseServerItems(bool bReset) {
    // The walk can go on after a reset, because that removes only children and leaves the
    // top-level row itself in place.
    for (HTREEITEM ht = NextItem(nullptr, TVGN_ROOT); ht != nullptr; ht = NextItem(ht, TVGN_NEXT)) {
        if (bReset)
            ResetFolderItem(ht, true, true);
        else
            SendTreeMsg(TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(ht));
    }
}

// --- messages
// -------------------------------------------------------------------------------------------------

void CFileTreeCtl::NotifyCheckClick(HTREEITEM ht) {
    // Tells the parent window in the form of a list view notice. The item's handle travels in
    // lParam and iItem is -1, since tree rows have no index. The wParam of the message is 0, so
    // the control's id has to be taken from hdr.idFrom.
    NMLISTVIEW nm{};
    nm.hdr.hwndFrom = this->m_hWnd;
    nm.hdr.idFrom = kFileTreeCtlId;
    nm.hdr.code = TLVN_ITEMCLICK;
    nm.iItem = -1;
    nm.iSubItem = 0;
    nm.lParam = reinterpret_cast<LPARAM>(ht);
    ::SendMessageW(this->GetParent(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
}

// Handles a click on a check box. A false return leaves the click to the normal handling, as for
// clicks elsewhere in the row or while the boxes are off.
bool CFileTreeCtl::OnCheckClick(LRESULT& lResult) {
    if (!HasTreeStyle(TVS_CHECKBOXES))
        return false;
    // Where the click was, which a busy program reads after the pointer has moved on.
    const DWORD pos = GetMessagePos();
    // The signed macros are needed, because screen coordinates are negative on a monitor to the
    // left of or above the main one.
    POINT pt{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
    ::ScreenToClient(m_ctrlTree.m_hWnd, &pt);
    TVHITTESTINFO hit{};
    hit.pt = pt;
    auto ht = reinterpret_cast<HTREEITEM>(SendTreeMsg(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (ht == nullptr || hit.flags != TVHT_ONITEMSTATEICON)
        return false;
    // Comes before the caret moves, so a handler of the selection change already finds the new
    // state and the recounted selection.
    if (!ToggleCheck(ht))
        Report(__LINE__, u"ok");
    // Clearing the caret first makes the tree report a selection change even when the clicked item
    // was already the selected one.
    SendTreeMsg(TVM_SELECTITEM, TVGN_CARET, 0);
    SendTreeMsg(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(ht));
    NotifyCheckClick(ht);
    // A nonzero result tells the tree view to skip its own handling of the click, which would
    // change the check box a second time.
    lResult = 1;
    return true;
}

// Sees the messages before TreeList does. Map 0 takes the notices of the tree and map 1 the key
// presses. What is not fully handled here goes on to TreeList, the deletion notice included.
BOOL CFileTreeCtl::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                        DWORD dwMsgMapID) {
    if (dwMsgMapID == 0 && uMsg == WM_NOTIFY && lParam != 0) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr->hwndFrom == m_ctrlTree.m_hWnd) {
            if ((hdr->code == NM_CLICK || hdr->code == NM_DBLCLK) && OnCheckClick(lResult))
                return TRUE;
            // The kept name goes with the item; the tree-list still frees its cells.
            if (hdr->code == TVN_DELETEITEMW) {
                HTREEITEM gone = reinterpret_cast<NMTREEVIEWW*>(lParam)->itemOld.hItem;
                // The names are stored by item handle, so an entry that stayed behind would have
                // no item, or could meet a new item with the same handle.
                m_mapNames.RemoveKey(gone);
                // The next toggle starts from the common root: never from a deleted item.
                if (gone == m_htCurLCA)
                    m_htCurLCA = nullptr;
            }
        }
    } else if (dwMsgMapID == 1 && uMsg == WM_KEYDOWN && wParam == VK_SPACE && HasTreeStyle(TVS_CHECKBOXES)) {
        HTREEITEM caret = NextItem(nullptr, TVGN_CARET);
        // The space bar toggles the item with the caret. If the toggle fails, the key goes on to
        // TreeList.
        if (caret != nullptr && ToggleCheck(caret)) {
            lResult = 0;
            return TRUE;
        }
    }
    return TreeList::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

} // namespace NER
