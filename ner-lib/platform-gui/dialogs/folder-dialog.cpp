// SHBrowseForFolderW as a dialog of the layer: a tree view of the local folders from "/",
// filled as branches open, the program's title above it, with BIF_EDITBOX an edit of the chosen
// path below, OK and Cancel. The caller's callback hears BFFM_INITIALIZED and BFFM_SELCHANGED
// and may send BFFM_SETSELECTIONW, BFFM_SETEXPANDED and BFFM_ENABLEOK. Item lists hold one
// item, the folder's UTF-16 path.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform-gui/api/win-controls.h"
#include "platform-gui/api/win-edit.h"
#include "platform-gui/api/win-shell-files.h"
#include "platform-gui/api/win-treeview.h"
#include "platform-gui/dialogs/dialog-internal.h"
#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/dialogs/local-paths.h"
#include "platform-gui/shell/shell-internal.h"
#include "platform/pathcodec.h"

namespace NER::gui {

namespace {

// One lives on SHBrowseForFolderW's stack for the length of the modal run. The window reaches it
// through DWLP_USER, and Accept leaves the result in it.
struct FolderDialog {
    BROWSEINFOW* info = nullptr;
    std::u16string root = u"/";
    // An item's lParam is an index into this list, so entries are only ever appended while the
    // tree lives. Removing or reordering one would make items stand for other folders.
    std::vector<std::u16string> paths; // by the items' lParam
    // Items whose children were already inserted, so that opening a branch again does not add the
    // same folders twice.
    std::set<HTREEITEM> filled;
    std::u16string chosen;
};

// The root already ends in "/", so it is joined apart: "/" and "usr" give "/usr", not "//usr".
// Select compares these strings exactly and would miss a doubled slash.
std::u16string Child(const std::u16string& folder, const std::u16string& name) {
    return folder == u"/" ? u"/" + name : folder + u"/" + name;
}

// The folders in a folder, hidden ones ("." first) left out, in the order a person reads.
std::vector<std::u16string> SubFolders(const std::u16string& folder, bool firstOnly) {
    std::vector<std::u16string> out;
    std::string bytes;
    // A path that cannot be coded or a folder that cannot be opened gives an empty list, so it
    // shows as a folder without branches.
    DIR* dir = NerPathToKernel(folder, bytes) ? ::opendir(bytes.c_str()) : nullptr;
    if (dir == nullptr)
        return out;
    while (dirent* e = ::readdir(dir)) {
        // This also drops the "." and ".." entries that readdir returns.
        if (e->d_name[0] == '.')
            continue;
        std::u16string name = NerPathFromBytes(e->d_name);
        // d_type settles most entries without a stat. Some file systems report DT_UNKNOWN, and a
        // link says nothing of its target, so those two are looked up, and a link to a folder
        // counts as a folder.
        bool isDir = e->d_type == DT_DIR || ((e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) &&
                                             DialogIsFolder(Child(folder, name)));
        if (!isDir)
            continue;
        out.push_back(name);
        // Insert only needs to know whether there is one subfolder, so the rest of a large folder
        // is not read.
        if (firstOnly)
            break;
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), DialogLessNoCase);
    return out;
}

HTREEITEM Insert(HWND tree, FolderDialog& d, HTREEITEM parent, const std::u16string& path,
                 const std::u16string& text) {
    TVINSERTSTRUCTW ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    ins.item.pszText = const_cast<LPWSTR>(text.c_str());
    ins.item.iImage = ShellIconIndexOf(path, true);
    ins.item.iSelectedImage = path == u"/" ? NER_SHELLICON_DRIVE : NER_SHELLICON_FOLDER_OPEN;
    // The tree shows an expand button from this count before any child exists. The children
    // themselves come from Fill when the branch opens, so each inserted folder costs one short
    // look inside it.
    ins.item.cChildren = SubFolders(path, true).empty() ? 0 : 1;
    // The index is taken before the push: with three paths stored the item gets 3, and its path
    // becomes paths[3]. The path is stored before the item is sent, so PathOf works as soon as the
    // item exists.
    ins.item.lParam = static_cast<LPARAM>(d.paths.size());
    d.paths.push_back(path);
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
}

// Gives an empty string for a null item, a failed query or an index outside the list. Callers take
// empty as "no folder".
std::u16string PathOf(HWND tree, const FolderDialog& d, HTREEITEM item) {
    TVITEMW it{};
    it.mask = TVIF_PARAM | TVIF_HANDLE;
    it.hItem = item;
    if (item == nullptr || !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)) ||
        static_cast<size_t>(it.lParam) >= d.paths.size())
        return {};
    return d.paths[static_cast<size_t>(it.lParam)];
}

// Reads a branch from disk once, on first need. Folders created after that do not appear until the
// dialog is opened again.
void Fill(HWND tree, FolderDialog& d, HTREEITEM item) {
    if (item == nullptr || d.filled.count(item) != 0)
        return;
    d.filled.insert(item);
    std::u16string path = PathOf(tree, d, item);
    for (const std::u16string& name : SubFolders(path, false))
        Insert(tree, d, item, Child(path, name), name);
}

// Opens the branches down to the path and selects it (expanding it too when asked).
bool Select(HWND tree, FolderDialog& d, const std::u16string& wanted, bool expand) {
    // The tree's paths carry no ".", ".." or closing "/", so the wanted path must have the same
    // form to be found.
    std::u16string path = DialogNormalizedPath(wanted);
    HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    std::u16string at = d.root;
    // The path must be the root or lie below it. The second test wants a "/" right after the
    // prefix, so the root "/srv/data" does not accept "/srv/data2".
    if (path.compare(0, at.size(), at) != 0 ||
        (at != u"/" && path.size() > at.size() && path[at.size()] != u'/'))
        return false;
    size_t pos = at == u"/" ? 1 : at.size() + 1;
    // Goes down one name per turn. From "/" to "/usr/lib" the first turn ends at 4 and gives
    // "/usr", the second starts at 5 and gives "/usr/lib", which equals the path and stops the
    // loop. A path equal to the root skips the loop.
    while (pos < path.size() + 1 && at != path) {
        size_t end = path.find(u'/', pos);
        if (end == std::u16string::npos)
            end = path.size();
        std::u16string next = Child(at, path.substr(pos, end - pos));
        // The children must be in the tree before the search below. The expansion may notify the
        // dialog, whose own Fill then finds the item marked and returns.
        Fill(tree, d, item);
        SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
        HTREEITEM child = reinterpret_cast<HTREEITEM>(
            SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
        while (child != nullptr && PathOf(tree, d, child) != next)
            child = reinterpret_cast<HTREEITEM>(
                SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(child)));
        // A missing folder ends here, and so does a hidden one, since SubFolders leaves it out.
        // The branches opened so far stay open and the selection is not moved.
        if (child == nullptr)
            return false;
        item = child;
        at = next;
        pos = end + 1;
    }
    if (expand) {
        Fill(tree, d, item);
        SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    }
    // A changed selection comes back as TVN_SELCHANGEDW, which updates the edit and tells the
    // caller's callback.
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    return true;
}

std::u16string PathOfList(PCIDLIST_ABSOLUTE pidl) {
    return ShellPathOfIDList(pidl);
}

// The callback is optional; without one the answer is 0.
int Callback(HWND h, const FolderDialog& d, UINT msg, LPARAM lp) {
    return d.info->lpfn != nullptr ? d.info->lpfn(h, msg, lp, d.info->lParam) : 0;
}

std::u16string EditText(HWND h) {
    int n = GetWindowTextLengthW(GetDlgItem(h, NER_FOLDERDLG_EDIT));
    // One unit more than the text, for the zero GetDlgItemTextW writes; the resize below takes it
    // off again.
    std::u16string s(static_cast<size_t>(n) + 1, u'\0');
    GetDlgItemTextW(h, NER_FOLDERDLG_EDIT, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

// Typed text wins over the tree's selection. The dialog only closes on a path that is a folder
// now; otherwise it stays open for another try.
void Accept(HWND h, FolderDialog& d) {
    HWND tree = GetDlgItem(h, NER_FOLDERDLG_TREE);
    std::u16string selected =
        PathOf(tree, d, reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)));
    std::u16string path = selected;
    if (d.info->ulFlags & BIF_EDITBOX) {
        std::u16string typed = EditText(h);
        // Text of spaces alone becomes empty: the first search finds nothing and erases all, and
        // in the second npos + 1 wraps to 0.
        typed.erase(0, typed.find_first_not_of(u' '));
        typed.erase(typed.find_last_not_of(u' ') + 1);
        // A typed name without a leading "/" is taken from the selected folder: "src" with "/home"
        // selected gives "/home/src", and "../var" gives "/var". An empty edit leaves the
        // selection in force.
        if (!typed.empty())
            path = DialogNormalizedPath(
                typed[0] == u'/' ? typed : Child(selected.empty() ? d.root : selected, typed));
    }
    if (path.empty())
        return;
    // Typed text can name anything, and a selected folder may have been removed since the tree was
    // filled.
    if (!DialogIsFolder(path)) {
        MessageBoxW(h, (path + u"\nThe folder does not exist.").c_str(), u"Browse For Folder",
                    MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    d.chosen = path;
    EndDialog(h, IDOK);
}

INT_PTR CALLBACK_FolderDialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* d = reinterpret_cast<FolderDialog*>(GetWindowLongPtrW(h, DWLP_USER));
    HWND tree = GetDlgItem(h, NER_FOLDERDLG_TREE);
    switch (msg) {
    case WM_INITDIALOG: {
        d = reinterpret_cast<FolderDialog*>(lp);
        // Stored before the tree is touched, because the messages below can send notifications
        // back into this procedure, which finds its state here. Until then d is null, hence the
        // null tests in the other cases.
        SetWindowLongPtrW(h, DWLP_USER, lp);
        SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(ShellImageList(true)));
        HTREEITEM top =
            Insert(tree, *d, TVI_ROOT, d->root, d->root == u"/" ? u"/" : ShellDisplayNameOf(d->root));
        Fill(tree, *d, top);
        SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(top));
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(top));
        SetFocus(tree);
        // Sent last, so a callback that answers with BFFM_SETSELECTIONW finds the root inserted
        // and filled.
        Callback(h, *d, BFFM_INITIALIZED, 0);
        // FALSE keeps the focus set on the tree; TRUE would let the dialog manager choose the
        // control.
        return FALSE;
    }
    case BFFM_SETSELECTIONW:
    case BFFM_SETEXPANDED:
        if (d != nullptr) {
            // A nonzero wp means lp is a UTF-16 string, zero means it is an item list. A null
            // string becomes an empty one.
            std::u16string path = wp ? std::u16string(lp != 0 ? reinterpret_cast<LPCWSTR>(lp) : u"")
                                     : PathOfList(reinterpret_cast<PCIDLIST_ABSOLUTE>(lp));
            // A dialog procedure's own return only says that the message was handled; the sender's
            // answer travels in DWLP_MSGRESULT.
            SetWindowLongPtrW(h, DWLP_MSGRESULT,
                              Select(tree, *d, path, msg == BFFM_SETEXPANDED) ? TRUE : FALSE);
        }
        return TRUE;
    case BFFM_ENABLEOK:
        EnableWindow(GetDlgItem(h, IDOK), lp != 0);
        return TRUE;
    case WM_COMMAND:
        if (d == nullptr)
            return FALSE;
        if (LOWORD(wp) == IDOK) {
            Accept(h, *d);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(h, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_NOTIFY: {
        auto* nm = reinterpret_cast<NMTREEVIEWW*>(lp);
        if (d == nullptr || nm->hdr.idFrom != NER_FOLDERDLG_TREE)
            return FALSE;
        // This arrives before the branch opens, so the children are there when it is drawn. The
        // action bit leaves out collapsing.
        if (nm->hdr.code == TVN_ITEMEXPANDINGW && (nm->action & TVE_EXPAND)) {
            Fill(tree, *d, nm->itemNew.hItem);
        } else if (nm->hdr.code == TVN_SELCHANGEDW) {
            std::u16string path = PathOf(tree, *d, nm->itemNew.hItem);
            if (d->info->ulFlags & BIF_EDITBOX)
                SetDlgItemTextW(h, NER_FOLDERDLG_EDIT, path.c_str());
            // The list is freed right after the call, so a callback that wants the folder later
            // must copy it.
            PIDLIST_ABSOLUTE pidl = NerPathToIDList(path.c_str());
            Callback(h, *d, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(pidl));
            ILFree(pidl);
        }
        // For TVN_ITEMEXPANDINGW a nonzero result would forbid the change, so 0 is set explicitly.
        SetWindowLongPtrW(h, DWLP_MSGRESULT, 0);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

std::vector<uint8_t> FolderDialogTemplate(const BROWSEINFOW& info) {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    // At 96 DPI: the template names the font in points, which the dialog makes at its own DPI.
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, USER_DEFAULT_SCREEN_DPI);
    bool edit = (info.ulFlags & BIF_EDITBOX) != 0;
    NerDialogTemplateInfo t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN | DS_MODALFRAME | DS_CENTER | WS_VISIBLE;
    t.cx = 220;
    t.cy = edit ? 196 : 178;
    t.title = u"Browse For Folder";
    // lfHeight is a negative pixel height. Points are pixels * 72 / 96, and the 48 rounds to the
    // nearest: -12 gives (864 + 48) / 96 = 9.
    t.pointSize = static_cast<WORD>((-ncm.lfMessageFont.lfHeight * 72 + 48) / 96);
    t.face = ncm.lfMessageFont.lfFaceName;
    CNerDialogTemplate tpl(t);
    tpl.Add(WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 7, 7, 206, 16, NER_FOLDERDLG_TITLE, u"Static",
            info.lpszTitle != nullptr ? info.lpszTitle : u"");
    tpl.Add(WS_VISIBLE | WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                TVS_SHOWSELALWAYS,
            7, 26, 206, 126, NER_FOLDERDLG_TREE, u"SysTreeView32");
    // The edit row pushes the buttons down by 18 units, the same amount by which cy grows from 178
    // to 196.
    short y = 158;
    if (edit) {
        // The label stands directly before the edit, so its mnemonic Alt+F moves the focus there.
        tpl.Add(WS_VISIBLE | SS_LEFT, 7, 160, 30, 8, 0xFFFF, u"Static", u"&Folder:");
        tpl.Add(WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 40, 158, 173, 12, NER_FOLDERDLG_EDIT,
                u"Edit");
        y = 176;
    }
    tpl.Add(WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 107, y, 50, 14, IDOK, u"Button", u"OK");
    tpl.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 163, y, 50, 14, IDCANCEL, u"Button", u"Cancel");
    return NerWriteDialogTemplate(tpl.Info());
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

PIDLIST_ABSOLUTE NerPathToIDList(LPCWSTR path) {
    if (path == nullptr || *path == 0)
        return nullptr;
    size_t units = std::char_traits<char16_t>::length(path);
    // The item's size is a 16-bit count that includes its own two bytes, so 32766 units (65534
    // bytes) is the longest path that fits.
    if (units * 2 + 2 > 0xFFFF)
        return nullptr;
    // "/usr" has 4 units: the item takes 2 + 8 = 10 bytes and the list 12. calloc has already
    // zeroed the end mark.
    size_t size = 2 + units * 2 + 2; // the item, then the zero that ends the list
    auto* bytes = static_cast<uint8_t*>(std::calloc(1, size));
    if (bytes == nullptr)
        return nullptr;
    auto cb = static_cast<USHORT>(2 + units * 2);
    std::memcpy(bytes, &cb, 2);
    std::memcpy(bytes + 2, path, units * 2);
    return reinterpret_cast<PIDLIST_ABSOLUTE>(bytes);
}

// Pairs with the calloc in NerPathToIDList; null is allowed.
void ILFree(PIDLIST_ABSOLUTE pidl) {
    std::free(pidl);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path) {
    if (path == nullptr)
        return FALSE;
    // Emptied first, so a caller that ignores FALSE still reads a valid string.
    path[0] = 0;
    std::u16string p = PathOfList(pidl);
    // The buffer is taken to hold MAX_PATH units, the closing zero included.
    if (p.empty() || p.size() >= MAX_PATH)
        return FALSE;
    std::copy(p.begin(), p.end(), path);
    path[p.size()] = 0;
    return TRUE;
}

// Null means cancelled or failed. Otherwise the caller owns the list and releases it with ILFree.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
    if (info == nullptr)
        return nullptr;
    FolderDialog d;
    d.info = info;
    if (info->pidlRoot != nullptr) {
        std::u16string root = PathOfList(info->pidlRoot);
        // A root that is empty or no folder is passed over, and the tree starts at "/".
        if (!root.empty() && DialogIsFolder(root))
            d.root = DialogNormalizedPath(root);
    }
    std::vector<uint8_t> bytes = FolderDialogTemplate(*info);
    // A dialog template must start on a 4-byte boundary, which a vector of 32-bit words gives. The
    // size rounds up: 10 bytes take 3 words.
    std::vector<uint32_t> aligned((bytes.size() + 3) / 4, 0);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    INT_PTR result =
        DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(aligned.data()), info->hwndOwner,
                                &CALLBACK_FolderDialogProc, reinterpret_cast<LPARAM>(&d));
    if (result != IDOK)
        return nullptr;
    if (info->pszDisplayName != nullptr) {
        std::u16string name = ShellDisplayNameOf(d.chosen);
        // The display name is cut to fit a buffer of MAX_PATH units with its zero.
        size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
        std::copy_n(name.data(), n, info->pszDisplayName);
        info->pszDisplayName[n] = 0;
    }
    info->iImage = ShellIconIndexOf(d.chosen, true);
    return NerPathToIDList(d.chosen.c_str());
}
