// GetOpenFileNameW and GetSaveFileNameW as a dialog of the layer made of its own controls: the
// folder shown in a read-only edit with an Up button, a report list view of the folder's folders
// and the files the chosen filter matches (icons from the system image list), the file name
// edit and the filter combo box. The local file system is read directly, names through the
// platform's path codec; hidden names (a leading ".") show only with OFN_FORCESHOWHIDDEN.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/api/win-controls.h"
#include "platform-gui/api/win-edit.h"
#include "platform-gui/api/win-listview.h"
#include "platform-gui/api/win-shell-files.h"
#include "platform-gui/dialogs/dialog-internal.h"
#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/dialogs/local-paths.h"
#include "platform-gui/shell/shell-internal.h"
#include "platform/pathcodec.h"

namespace NER::gui {

namespace {

// Kept per thread, so dialogs run on different threads don't overwrite each other's result.
// RunFileDialog clears it on entry, and a cancelled dialog leaves it 0, which is how a caller
// tells a cancel from a failure when both return FALSE.
thread_local DWORD t_dialogError = 0;

struct Entry {
    std::u16string name;
    bool folder;
};

// The state of one running dialog. It lives on RunFileDialog's stack; WM_INITDIALOG receives its
// address and keeps it in DWLP_USER, so the window must not outlive that call.
struct FileDialog {
    // The caller's record, borrowed. RunFileDialog checks it and its lpstrFile before a dialog
    // starts, so the code below uses it without a null test.
    OPENFILENAMEW* ofn = nullptr;
    bool save = false;
    std::u16string folder;
    // Filled before the dialog opens and in the same order as the combo box rows, so a row number
    // is also an index here.
    std::vector<std::pair<std::u16string, std::u16string>> filters; // description, patterns
    // Survives a Load of the same folder; Navigate and a new filter choice clear it.
    std::u16string typedPattern; // a pattern typed into the name, in place of the filter's
    // Index i is list view row i. Load replaces both together, and every selected row number is
    // looked up here.
    std::vector<Entry> entries;
    // Set by WriteChoice when the caller's buffer is too small, and read by RunFileDialog once the
    // dialog has ended.
    DWORD error = 0;
};

// Folds only A to Z. Other letters, accented ones included, must match exactly.
char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// "*" and "?" against a name, ignoring case; "*.*" also takes names without a dot.
bool Matches(const char16_t* p, const char16_t* n) {
    // The pattern is used up, so the name must be too: "*.txt" does not take "a.txt.bak".
    if (*p == 0)
        return *n == 0;
    if (*p == u'*') {
        // Tested wherever the rest of the pattern is exactly "*.*", so "a*.*" also takes "abc".
        if (p[1] == u'.' && p[2] == u'*' && p[3] == 0)
            return true;
        // Tries the rest of the pattern at each position of the name, including its terminating
        // zero, which is what lets a trailing "*" match nothing. For "*.txt" and "a.txt" it fails
        // at "a.txt" and succeeds at ".txt".
        for (const char16_t* k = n;; ++k) {
            if (Matches(p + 1, k))
                return true;
            if (*k == 0)
                return false;
        }
    }
    // Keeps "?" from matching the terminating zero, after which the recursion would read past the
    // end of the name.
    if (*n == 0)
        return false;
    return (*p == u'?' || Lower(*p) == Lower(*n)) && Matches(p + 1, n + 1);
}

// Takes a list such as "*.cpp; *.h": pieces are split at semicolons, trimmed of spaces and tried
// in turn. An empty list matches nothing.
bool MatchesAny(const std::u16string& patterns, const std::u16string& name) {
    size_t at = 0;
    // The bound includes size() so that the last piece is handled like the others. After a
    // trailing semicolon that piece is empty and is skipped, and the next position, size() + 1,
    // ends the loop.
    while (at <= patterns.size()) {
        size_t end = patterns.find(u';', at);
        if (end == std::u16string::npos)
            end = patterns.size();
        std::u16string p = patterns.substr(at, end - at);
        // For a piece of only spaces the search gives npos and everything is erased. The next line
        // then gets npos + 1, which is 0, and erases from the start of an empty string.
        p.erase(0, p.find_first_not_of(u' '));
        p.erase(p.find_last_not_of(u' ') + 1);
        if (!p.empty() && Matches(p.c_str(), name.c_str()))
            return true;
        at = end + 1;
    }
    return false;
}

bool Exists(const std::u16string& path) {
    struct stat st {};
    return DialogStat(path, st);
}

// An absolute name replaces the folder: "/home/a" with "/tmp/b" normalizes "/tmp/b" alone. This is
// what lets a full path be typed into the name edit.
std::u16string Join(const std::u16string& folder, const std::u16string& name) {
    if (!name.empty() && name[0] == u'/')
        return DialogNormalizedPath(name);
    return DialogNormalizedPath(folder + u"/" + name);
}

// "/a/b" gives "/a", while "/a" and "/" both give "/", so the Up button stays put at the root.
std::u16string ParentOf(const std::u16string& path) {
    size_t slash = path.find_last_of(u'/');
    return slash == 0 || slash == std::u16string::npos ? u"/" : path.substr(0, slash);
}

std::u16string NameOf(const std::u16string& path) {
    size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// A leading dot does not start an extension and a trailing dot does not make one: "a.txt" has one,
// ".profile" and "a." do not. Accept relies on this when it decides whether to add the default
// extension.
bool HasExtension(const std::u16string& name) {
    size_t dot = name.find_last_of(u'.');
    return dot != std::u16string::npos && dot > 0 && dot + 1 < name.size();
}

// Falls back to the root when getcwd fails, for instance because the path does not fit the buffer,
// so callers get an absolute path either way.
std::u16string CurrentFolder() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) != nullptr ? NerPathFromBytes(buf) : u"/";
}

std::u16string ItemText(HWND h, int id) {
    int n = GetWindowTextLengthW(GetDlgItem(h, id));
    // One character more than the text, for the zero that GetDlgItemTextW writes; the resize below
    // cuts it off again.
    std::u16string s(static_cast<size_t>(n) + 1, u'\0');
    GetDlgItemTextW(h, id, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

// The names of the name edit: quoted names one after another, or the whole text as one.
std::vector<std::u16string> NamesOf(const std::u16string& text) {
    std::vector<std::u16string> names;
    size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos)
        return names;
    // Without a leading quote, inner spaces belong to the name: a b.txt is one file, not two.
    if (text[first] != u'"') {
        std::u16string one = text.substr(first);
        one.erase(one.find_last_not_of(u' ') + 1);
        names.push_back(one);
        return names;
    }
    size_t at = first;
    while (at < text.size()) {
        size_t open = text.find(u'"', at);
        if (open == std::u16string::npos)
            break;
        size_t close = text.find(u'"', open + 1);
        // A missing closing quote takes the rest of the text as the name.
        if (close == std::u16string::npos)
            close = text.size();
        // Empty quotes are skipped, so text holding nothing else gives an empty list, just as
        // blank text does.
        if (close > open + 1)
            names.push_back(text.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return names;
}

std::u16string CurrentPatterns(HWND h, const FileDialog& d) {
    if (!d.typedPattern.empty())
        return d.typedPattern;
    // With no filters or no selection this is CB_ERR, which is negative, and every name is shown.
    auto sel = static_cast<int>(SendDlgItemMessageW(h, NER_FILEDLG_TYPE, CB_GETCURSEL, 0, 0));
    if (sel >= 0 && static_cast<size_t>(sel) < d.filters.size())
        return d.filters[static_cast<size_t>(sel)].second;
    return u"*";
}

// Rebuilds the entries and the list view for a folder. It reads the typed pattern and the combo
// box selection, so both must be settled before the call. The name edit is left alone.
void Load(HWND h, FileDialog& d, const std::u16string& folder) {
    // Accept and the filter change pass d.folder itself, in which case this is a harmless
    // self-assignment.
    d.folder = folder;
    SetDlgItemTextW(h, NER_FILEDLG_FOLDER, folder.c_str());
    d.entries.clear();
    std::string bytes;
    bool hidden = (d.ofn->Flags & OFN_FORCESHOWHIDDEN) != 0;
    std::u16string patterns = CurrentPatterns(h, d);
    // A folder that can't be converted or opened gives an empty list, with its path still shown.
    if (DIR* dir = NerPathToKernel(folder, bytes) ? ::opendir(bytes.c_str()) : nullptr) {
        while (dirent* e = ::readdir(dir)) {
            std::u16string name = NerPathFromBytes(e->d_name);
            if (name == u"." || name == u".." || (!hidden && name[0] == u'.'))
                continue;
            bool isFolder = DialogIsFolder(Join(folder, name));
            // Folders ignore the patterns, since otherwise a filter such as "*.txt" would leave no
            // way down into them.
            if (isFolder || MatchesAny(patterns, name))
                d.entries.push_back({name, isFolder});
        }
        ::closedir(dir);
    }
    // Must come before the rows are inserted, because a row's number has to equal its entry's
    // index. Folders go first, then names without regard to case.
    std::sort(d.entries.begin(), d.entries.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder)
            return a.folder;
        return DialogLessNoCase(a.name, b.name);
    });
    HWND list = GetDlgItem(h, NER_FILEDLG_LIST);
    // Drawing is off while the rows change. Turning it back on does not repaint what was missed,
    // hence the InvalidateRect at the end.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (size_t i = 0; i < d.entries.size(); ++i) {
        const Entry& e = d.entries[i];
        std::u16string type = ShellTypeNameOf(e.name, e.folder);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<LPWSTR>(e.name.c_str());
        item.iImage = ShellIconIndexOf(e.name, e.folder);
        item.lParam = static_cast<LPARAM>(i);
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        LVITEMW sub{};
        sub.iSubItem = 1;
        sub.pszText = type.data();
        // The row goes in wParam and the column in iSubItem; column 1 is "Type".
        SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

std::vector<int> Selected(HWND h) {
    std::vector<int> out;
    HWND list = GetDlgItem(h, NER_FILEDLG_LIST);
    // LVM_GETNEXTITEM searches after the given row, so -1 starts at the first row; it also returns
    // -1 when no further row is selected.
    int i = -1;
    while ((i = static_cast<int>(
                SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0)
        out.push_back(i);
    return out;
}

// The selected files' names into the name edit (one plain, several quoted).
void NameFromSelection(HWND h, const FileDialog& d) {
    // These point into d.entries, so nothing here may reload the folder while they are in use.
    std::vector<const Entry*> files;
    for (int i : Selected(h))
        if (static_cast<size_t>(i) < d.entries.size() && !d.entries[static_cast<size_t>(i)].folder)
            files.push_back(&d.entries[static_cast<size_t>(i)]);
    // With only folders or nothing selected, the text already in the edit is kept.
    if (files.empty())
        return;
    std::u16string text;
    if (files.size() == 1) {
        text = files[0]->name;
    } else {
        // Two files give "a.txt" "b.txt", the quoted form that NamesOf splits again in Accept.
        for (const Entry* e : files)
            text += (text.empty() ? u"\"" : u" \"") + e->name + u"\"";
    }
    SetDlgItemTextW(h, NER_FILEDLG_NAME, text.c_str());
}

std::u16string Title(const FileDialog& d) {
    if (d.ofn->lpstrTitle != nullptr && *d.ofn->lpstrTitle != 0)
        return d.ofn->lpstrTitle;
    return d.save ? u"Save As" : u"Open";
}

void Warn(HWND h, const FileDialog& d, const std::u16string& text) {
    MessageBoxW(h, text.c_str(), Title(d).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// Writes the choice into the caller's record; false (with the error) when it does not fit.
bool WriteChoice(FileDialog& d, HWND h, const std::vector<std::u16string>& paths) {
    // Needs at least one path, and several must share a folder, because only the first one's
    // parent is written; Accept ensures both. Paths /d/a and /d/b become "/d", "a" and "b", each
    // zero-ended, plus a final zero: 8 characters, with the file offset at 3.
    OPENFILENAMEW& o = *d.ofn;
    std::u16string out;
    WORD offset = 0, extension = 0;
    bool list = paths.size() > 1;
    if (list) {
        out = ParentOf(paths[0]);
        offset = static_cast<WORD>(out.size() + 1);
        out.push_back(0);
        for (const auto& p : paths) {
            out += NameOf(p);
            out.push_back(0);
        }
    } else {
        out = paths[0];
        size_t slash = out.find_last_of(u'/');
        offset = static_cast<WORD>(slash + 1);
        size_t dot = out.find_last_of(u'.');
        // The extension must start after the name's first character. For "/d/a.txt" the name is at
        // 3 and the extension at 5; for "/d/.rc" the extension is 6, the position of the
        // terminating zero. A dot in a folder's name lies before the slash and is ignored.
        extension = static_cast<WORD>(dot != std::u16string::npos && dot > slash + 1 ? dot + 1 : out.size());
        out.push_back(0);
        if (o.Flags & OFN_ALLOWMULTISELECT)
            out.push_back(0);
    }
    if (list)
        out.push_back(0);
    // The size includes the zeros. On failure nothing is written except the needed length, capped
    // at 65535, in the first character.
    if (out.size() > o.nMaxFile) {
        d.error = FNERR_BUFFERTOOSMALL;
        if (o.nMaxFile >= 1)
            o.lpstrFile[0] = static_cast<WCHAR>(std::min<size_t>(out.size(), 0xFFFF));
        return false;
    }
    std::copy(out.begin(), out.end(), o.lpstrFile);
    o.nFileOffset = offset;
    o.nFileExtension = extension;
    if (o.lpstrFileTitle != nullptr && o.nMaxFileTitle > 0) {
        std::u16string title = list ? std::u16string() : NameOf(paths[0]);
        // Leaves room for the zero: with nMaxFileTitle 4, "a.txt" is cut to "a.t". Several files
        // give an empty title.
        size_t n = std::min<size_t>(title.size(), o.nMaxFileTitle - 1);
        std::copy_n(title.data(), n, o.lpstrFileTitle);
        o.lpstrFileTitle[n] = 0;
    }
    auto sel = SendDlgItemMessageW(h, NER_FILEDLG_TYPE, CB_GETCURSEL, 0, 0);
    // nFilterIndex counts from 1, so row 0 is stored as 1. Without filters the caller's value
    // stays.
    if (sel >= 0 && !d.filters.empty())
        o.nFilterIndex = static_cast<DWORD>(sel + 1);
    return true;
}

// The typed pattern goes before Load, so the new folder is listed with the combo box's filter. The
// name is emptied because it referred to the old folder, or was the folder just entered.
void Navigate(HWND h, FileDialog& d, const std::u16string& folder) {
    d.typedPattern.clear();
    Load(h, d, folder);
    SetDlgItemTextW(h, NER_FILEDLG_NAME, u"");
}

// OK, Enter, or a double click on a file: go into a folder, take a pattern, or check and take
// the names.
void Accept(HWND h, FileDialog& d) {
    HWND list = GetDlgItem(h, NER_FILEDLG_LIST);
    std::vector<int> sel = Selected(h);
    bool oneFolder = sel.size() == 1 && static_cast<size_t>(sel[0]) < d.entries.size() &&
                     d.entries[static_cast<size_t>(sel[0])].folder;
    std::vector<std::u16string> names = NamesOf(ItemText(h, NER_FILEDLG_NAME));
    // A selected folder is opened only when the list has the focus or no name is given; otherwise
    // the typed name wins over a selection left in the list.
    if (oneFolder && (GetFocus() == list || names.empty())) {
        Navigate(h, d, Join(d.folder, d.entries[static_cast<size_t>(sel[0])].name));
        return;
    }
    if (names.empty())
        return;
    if (names.size() == 1) {
        const std::u16string& name = names[0];
        std::u16string path = Join(d.folder, name);
        // Tested before the wildcards, so a folder whose name really contains "*" or "?" can still
        // be entered.
        if (DialogIsFolder(path)) {
            Navigate(h, d, path);
            return;
        }
        // Only a bare name is taken as a pattern; with a slash it goes on to the checks below as a
        // path.
        if (name.find_first_of(u"*?") != std::u16string::npos && name.find(u'/') == std::u16string::npos) {
            d.typedPattern = name;
            Load(h, d, d.folder);
            return;
        }
    }
    if (names.size() > 1 && !(d.ofn->Flags & OFN_ALLOWMULTISELECT)) {
        Warn(h, d, ItemText(h, NER_FILEDLG_NAME) + u"\nThe file name is not valid.");
        return;
    }
    // Collected in full before anything is stored. A failed check or a refused overwrite returns
    // with the dialog open and the caller's record untouched.
    std::vector<std::u16string> paths;
    const char16_t* defExt = d.ofn->lpstrDefExt;
    for (const std::u16string& name : names) {
        std::u16string path = Join(d.folder, name);
        // Saving "report" with the default "txt" gives "report.txt". Opening adds the extension
        // only when no "report" exists. It is done before the checks, so they test the final path.
        if (defExt != nullptr && *defExt != 0 && !HasExtension(NameOf(path)) && (d.save || !Exists(path)))
            path += u"." + std::u16string(defExt);
        // Names may hold paths of their own, but the multiple result has room for just one folder.
        if (names.size() > 1 && ParentOf(path) != ParentOf(Join(d.folder, names[0]))) {
            Warn(h, d, name + u"\nThe files must be in one folder.");
            return;
        }
        // Checked whatever the caller's flags are.
        if (!DialogIsFolder(ParentOf(path))) {
            Warn(h, d, path + u"\nPath does not exist.\nCheck the path and try again.");
            return;
        }
        bool exists = Exists(path);
        if (!d.save && (d.ofn->Flags & OFN_FILEMUSTEXIST) && !exists) {
            Warn(h, d, NameOf(path) + u"\nFile not found.\nCheck the file name and try again.");
            return;
        }
        // Adding the extension can turn the name into that of a folder, which the earlier folder
        // test did not see.
        if (d.save && exists && DialogIsFolder(path)) {
            Navigate(h, d, path);
            return;
        }
        if (d.save && exists && (d.ofn->Flags & OFN_OVERWRITEPROMPT) &&
            MessageBoxW(h, (NameOf(path) + u" already exists.\nDo you want to replace it?").c_str(),
                        Title(d).c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return;
        paths.push_back(path);
    }
    // IDABORT tells RunFileDialog that the choice did not fit, as opposed to IDCANCEL from the
    // user.
    EndDialog(h, WriteChoice(d, h, paths) ? IDOK : IDABORT);
}

INT_PTR CALLBACK_FileDialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // Null until WM_INITDIALOG stores the pointer. Controls can send messages before that, so the
    // command and notify cases test it.
    auto* d = reinterpret_cast<FileDialog*>(GetWindowLongPtrW(h, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        d = reinterpret_cast<FileDialog*>(lp);
        SetWindowLongPtrW(h, DWLP_USER, lp);
        HWND list = GetDlgItem(h, NER_FILEDLG_LIST);
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
        SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(ShellImageList(true)));
        const char16_t* heads[2] = {u"Name", u"Type"};
        RECT lr{};
        GetClientRect(list, &lr);
        // Three fifths and two fifths less 4 pixels: a list 500 wide gets columns of 300 and 196.
        int widths[2] = {(lr.right - lr.left) * 3 / 5, (lr.right - lr.left) * 2 / 5 - 4};
        for (int i = 0; i < 2; ++i) {
            LVCOLUMNW c{};
            c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            c.cx = widths[i];
            c.pszText = const_cast<LPWSTR>(heads[i]);
            c.iSubItem = i;
            SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
        }
        for (const auto& f : d->filters)
            SendDlgItemMessageW(h, NER_FILEDLG_TYPE, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(f.first.c_str()));
        if (!d->filters.empty()) {
            // Counts from 1: 3 selects row 2, while 0 or a number past the last filter selects the
            // first. This has to precede Load, which asks the combo box for its patterns.
            DWORD index = d->ofn->nFilterIndex == 0 ? 1 : d->ofn->nFilterIndex;
            if (index > d->filters.size())
                index = 1;
            SendDlgItemMessageW(h, NER_FILEDLG_TYPE, CB_SETCURSEL, index - 1, 0);
        }
        // The start: the initial folder, else the folder of a path given as the file, else
        // the process's folder.
        std::u16string start = d->ofn->lpstrInitialDir != nullptr ? d->ofn->lpstrInitialDir : u"";
        std::u16string file = d->ofn->lpstrFile != nullptr ? d->ofn->lpstrFile : u"";
        if (file.find(u'/') != std::u16string::npos) {
            std::u16string path = Join(start.empty() ? CurrentFolder() : start, file);
            // An absolute file path overrides the initial folder: "/d/a.txt" starts in "/d" with
            // "a.txt" as the name.
            if (start.empty() || file[0] == u'/')
                start = ParentOf(path);
            file = NameOf(path);
        }
        // A relative start is taken from the process's folder, and one that isn't a folder is
        // replaced by it.
        if (start.empty() || !DialogIsFolder(Join(CurrentFolder(), start)))
            start = CurrentFolder();
        Load(h, *d, Join(CurrentFolder(), start));
        // After Load, as the name edit is not part of what Load fills.
        SetDlgItemTextW(h, NER_FILEDLG_NAME, file.c_str());
        HWND name = GetDlgItem(h, NER_FILEDLG_NAME);
        SetFocus(name);
        SendMessageW(name, EM_SETSEL, 0, -1);
        // FALSE tells the dialog manager to keep the focus set here instead of moving it to the
        // first tab stop. The name is fully selected, so typing replaces it.
        return FALSE;
    }
    case WM_COMMAND:
        if (d == nullptr)
            return FALSE;
        switch (LOWORD(wp)) {
        case IDOK:
            Accept(h, *d);
            return TRUE;
        case IDCANCEL:
            EndDialog(h, IDCANCEL);
            return TRUE;
        case NER_FILEDLG_UP:
            if (HIWORD(wp) == BN_CLICKED)
                Navigate(h, *d, ParentOf(d->folder));
            return TRUE;
        case NER_FILEDLG_TYPE:
            if (HIWORD(wp) == CBN_SELCHANGE) {
                // Choosing a filter overrides a typed pattern, which CurrentPatterns would
                // otherwise prefer. The name edit keeps its text.
                d->typedPattern.clear();
                Load(h, *d, d->folder);
            }
            return TRUE;
        default:
            return FALSE;
        }
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
        if (d == nullptr || hdr->idFrom != NER_FILEDLG_LIST)
            return FALSE;
        if (hdr->code == LVN_ITEMCHANGED) {
            auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
            // Reacts when the selected bit flips either way; a change of focus alone must not
            // rewrite the name.
            if ((nm->uChanged & LVIF_STATE) && ((nm->uNewState ^ nm->uOldState) & LVIS_SELECTED))
                NameFromSelection(h, *d);
        } else if (hdr->code == NM_DBLCLK) {
            std::vector<int> sel = Selected(h);
            if (sel.size() == 1 && static_cast<size_t>(sel[0]) < d->entries.size()) {
                // A folder is opened directly from its row. For a file, the selection change has
                // already put its name into the edit, where Accept reads it.
                if (d->entries[static_cast<size_t>(sel[0])].folder)
                    Navigate(h, *d, Join(d->folder, d->entries[static_cast<size_t>(sel[0])].name));
                else
                    Accept(h, *d);
            }
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

std::vector<uint8_t> FileDialogTemplate(const FileDialog& d) {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    // At 96 DPI: the template names the font in points, which the dialog makes at its own DPI.
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, USER_DEFAULT_SCREEN_DPI);
    NerDialogTemplateInfo info;
    info.style =
        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN | DS_MODALFRAME | DS_CENTER | WS_VISIBLE;
    info.cx = 280;
    info.cy = 168;
    info.title = Title(d);
    // lfHeight is negative for a character height in pixels. Adding 48, half of 96, rounds to the
    // nearest point for most heights: 16 pixels give (1152 + 48) / 96, which is 12.
    info.pointSize = static_cast<WORD>((-ncm.lfMessageFont.lfHeight * 72 + 48) / 96);
    info.face = ncm.lfMessageFont.lfFaceName;
    CNerDialogTemplate t(info);
    // Each label comes right before its control, because its mnemonic moves the focus to the next
    // control that can take it. Keep that order when adding items.
    t.Add(WS_VISIBLE | SS_LEFT, 7, 9, 40, 8, 0xFFFF, u"Static", u"Look &in:");
    t.Add(WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, 50, 7, 188, 12,
          NER_FILEDLG_FOLDER, u"Edit");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 242, 6, 32, 14, NER_FILEDLG_UP, u"Button", u"&Up");
    // LVS_SHOWSELALWAYS keeps the selection visible while the name edit has the focus. No sort
    // style is set, since rows must stay in the order of the entries.
    DWORD listStyle = WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER;
    if (!(d.ofn->Flags & OFN_ALLOWMULTISELECT))
        listStyle |= LVS_SINGLESEL;
    t.Add(listStyle, 7, 24, 267, 100, NER_FILEDLG_LIST, u"SysListView32");
    t.Add(WS_VISIBLE | SS_LEFT, 7, 132, 46, 8, 0xFFFF, u"Static", u"File &name:");
    t.Add(WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 55, 130, 160, 12, NER_FILEDLG_NAME, u"Edit");
    t.Add(WS_VISIBLE | SS_LEFT, 7, 150, 46, 8, 0xFFFF, u"Static", u"Files of &type:");
    // A combo box's height includes its dropped list, hence 80 and not the 12 of an edit.
    t.Add(WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 55, 148, 160, 80, NER_FILEDLG_TYPE,
          u"ComboBox");
    // As the default button it turns Enter into IDOK, which leads to Accept.
    t.Add(WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 222, 129, 52, 14, IDOK, u"Button",
          d.save ? u"&Save" : u"&Open");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 222, 147, 52, 14, IDCANCEL, u"Button", u"Cancel");
    return NerWriteDialogTemplate(t.Info());
}

// Checks the record, splits the filters, builds the template and runs the dialog modally. The
// dialog procedure writes the answer into the record itself; what comes back here is only how it
// ended.
BOOL RunFileDialog(OPENFILENAMEW* ofn, bool save) {
    t_dialogError = 0;
    if (ofn == nullptr || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
        t_dialogError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    // The buffer is needed for both the starting name and the answer.
    if (ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) {
        t_dialogError = CDERR_INITIALIZATION;
        return FALSE;
    }
    FileDialog d;
    d.ofn = ofn;
    d.save = save;
    // The filter is pairs of zero-ended texts closed by an empty description. "Text", "*.txt" and
    // an empty text give one pair.
    for (const char16_t* f = ofn->lpstrFilter; f != nullptr && *f != 0;) {
        std::u16string description = f;
        f += description.size() + 1;
        std::u16string patterns = f;
        f += patterns.size() + 1;
        d.filters.emplace_back(description, patterns.empty() ? u"*" : patterns);
        // An empty pattern text is taken as the end of the whole list, so reading on could leave
        // the caller's buffer. The description is still kept, with "*".
        if (patterns.empty())
            break;
    }
    std::vector<uint8_t> bytes = FileDialogTemplate(d);
    // A byte vector does not promise the DWORD alignment a template needs, so it is copied into
    // whole words, rounded up: 101 bytes take 26 words.
    std::vector<uint32_t> aligned((bytes.size() + 3) / 4, 0);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    INT_PTR result =
        DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(aligned.data()), ofn->hwndOwner,
                                &CALLBACK_FileDialogProc, reinterpret_cast<LPARAM>(&d));
    if (result == IDOK)
        return TRUE;
    // A cancel reports 0. Other results give the error WriteChoice left, or CDERR_INITIALIZATION
    // when there is none, as when the dialog could not be made.
    t_dialogError = result == IDCANCEL ? 0 : (d.error != 0 ? d.error : CDERR_INITIALIZATION);
    return FALSE;
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) {
    return RunFileDialog(ofn, false);
}

BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) {
    return RunFileDialog(ofn, true);
}

// Reading does not clear the value; it stays until this thread's next open or save call.
DWORD CommDlgExtendedError() {
    return t_dialogError;
}
