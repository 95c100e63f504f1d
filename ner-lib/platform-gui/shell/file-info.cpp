// SHGetFileInfoW over the local file system and the system image lists: the kind of a file comes
// from what it is on disk (or the attributes given), the kind of a document from its extension.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform-gui/images/icon-data.h"
#include "platform-gui/shell/shell-internal.h"
#include "platform/errors.h"
#include "platform/pathcodec.h"

namespace NER::gui {

namespace {

// Folds A to Z only and leaves other letters alone, so the result does not depend on the locale.
// That is enough for the table, whose extensions are plain ASCII.
std::u16string LowerAscii(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

// The extension after the name's last "." (none for ".profile": a leading dot names no kind).
std::u16string ExtensionOf(const std::u16string& name) {
    size_t slash = name.find_last_of(u'/');
    size_t start = slash == std::u16string::npos ? 0 : slash + 1;
    size_t dot = name.find_last_of(u'.');
    // "a.tar.gz" gives "gz". The name "notes." gives nothing because no character follows the dot,
    // and "/x.d/readme" gives nothing because its last dot lies before start.
    if (dot == std::u16string::npos || dot <= start || dot + 1 >= name.size())
        return {};
    return name.substr(dot + 1);
}

struct KindRow {
    const char16_t* extension;
    int index;
};

// The extensions must be written in lower case: the lookup lowers the file's extension and then
// compares exactly, so an entry with a capital would never match.
constexpr KindRow kKinds[] = {
    {u"txt", NER_SHELLICON_TEXT},      {u"log", NER_SHELLICON_TEXT},      {u"md", NER_SHELLICON_TEXT},
    {u"ini", NER_SHELLICON_TEXT},      {u"conf", NER_SHELLICON_TEXT},     {u"csv", NER_SHELLICON_TEXT},
    {u"json", NER_SHELLICON_TEXT},     {u"xml", NER_SHELLICON_TEXT},      {u"png", NER_SHELLICON_IMAGE},
    {u"jpg", NER_SHELLICON_IMAGE},     {u"jpeg", NER_SHELLICON_IMAGE},    {u"gif", NER_SHELLICON_IMAGE},
    {u"bmp", NER_SHELLICON_IMAGE},     {u"ico", NER_SHELLICON_IMAGE},     {u"svg", NER_SHELLICON_IMAGE},
    {u"webp", NER_SHELLICON_IMAGE},    {u"tif", NER_SHELLICON_IMAGE},     {u"tiff", NER_SHELLICON_IMAGE},
    {u"zip", NER_SHELLICON_ARCHIVE},   {u"gz", NER_SHELLICON_ARCHIVE},    {u"tgz", NER_SHELLICON_ARCHIVE},
    {u"tar", NER_SHELLICON_ARCHIVE},   {u"7z", NER_SHELLICON_ARCHIVE},    {u"xz", NER_SHELLICON_ARCHIVE},
    {u"bz2", NER_SHELLICON_ARCHIVE},   {u"zst", NER_SHELLICON_ARCHIVE},   {u"rar", NER_SHELLICON_ARCHIVE},
    {u"exe", NER_SHELLICON_PROGRAM},   {u"sh", NER_SHELLICON_PROGRAM},    {u"appimage", NER_SHELLICON_PROGRAM},
};

// Draws one shell icon and wraps it as an icon handle. The caller owns the handle and must destroy
// it.
HICON IconOf(int index, int size) {
    NerImage img = DrawShellIcon(index, size);
    auto d = std::make_shared<IconData>();
    d->width = img.width;
    d->height = img.height;
    d->color = img.argb;
    d->hasAlpha = true;
    d->mask.resize(d->color.size());
    d->xorc.assign(d->color.size(), 0);
    // The mask marks the pixels whose top byte, the alpha, is 0: 0x00FFFFFF is masked out,
    // 0x01FFFFFF is not. The XOR plane stays zero.
    for (size_t i = 0; i < d->color.size(); ++i)
        d->mask[i] = (d->color[i] >> 24) == 0;
    return AddIcon(d);
}

// Cuts the text to fit and always ends it with a zero. capacity counts units including that zero
// and must be at least 1; with 80, at most 79 units of text are kept.
void CopyText(WCHAR* to, size_t capacity, const std::u16string& text) {
    size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), n, to);
    to[n] = 0;
}

} // namespace

// Expects a name as ShellDisplayNameOf gives it, since only a bare "/" counts as the drive.
// "Photo.JPG" is lowered to "jpg" and gets the image icon; an unlisted extension gets the plain
// document.
int ShellIconIndexOf(const std::u16string& name, bool folder) {
    if (folder)
        return name == u"/" ? NER_SHELLICON_DRIVE : NER_SHELLICON_FOLDER;
    std::u16string ext = LowerAscii(ExtensionOf(name));
    for (const KindRow& k : kKinds)
        if (ext == k.extension)
            return k.index;
    return NER_SHELLICON_DOCUMENT;
}

// "report.pdf" becomes "PDF File"; a name without an extension is just "File". The extension need
// not be in the icon table.
std::u16string ShellTypeNameOf(const std::u16string& name, bool folder) {
    if (folder)
        return name == u"/" ? u"Local Disk" : u"File folder";
    std::u16string ext = ExtensionOf(name);
    if (ext.empty())
        return u"File";
    for (char16_t& c : ext)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return ext + u" File";
}

std::u16string ShellDisplayNameOf(const std::u16string& path) {
    std::u16string p = path;
    // Trailing slashes go first, so "/home/me/" gives "me" rather than an empty name. Stopping at
    // one character keeps the root as "/", which the icon and type lookups compare against.
    while (p.size() > 1 && p.back() == u'/')
        p.pop_back();
    if (p == u"/")
        return p;
    size_t slash = p.find_last_of(u'/');
    return slash == std::u16string::npos ? p : p.substr(slash + 1);
}

// Reads the path as UTF-16 text from the first item of the list and looks at no later item. A null
// list or the empty end item gives an empty path.
std::u16string ShellPathOfIDList(PCIDLIST_ABSOLUTE pidl) {
    if (pidl == nullptr || pidl->mkid.cb < 2)
        return {};
    // cb counts its own two bytes as well, so an item with cb 10 holds 8 bytes, which are 4 units.
    size_t units = (pidl->mkid.cb - 2) / 2;
    std::u16string out(units, u'\0');
    // Copied as bytes, since the text inside an item list need not be aligned for 16-bit reads.
    std::memcpy(out.data(), pidl->mkid.abID, units * 2);
    return out;
}

// Returns the shared list, 16 pixels for small and 32 for large. Both are built on the first call,
// also when threads race for it, and stay for the life of the program, so callers must not destroy
// them.
HIMAGELIST ShellImageList(bool small) {
    static std::once_flag once;
    static HIMAGELIST lists[2] = {nullptr, nullptr};
    std::call_once(once, []() {
        for (int k = 0; k < 2; ++k) {
            int size = k == 0 ? 16 : 32;
            lists[k] = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, NER_SHELLICON_COUNT, 0);
            // Icons go in by rising index, because the position in the list is the number that
            // SHGetFileInfoW reports as iIcon.
            for (int i = 0; i < NER_SHELLICON_COUNT; ++i) {
                HICON icon = IconOf(i, size);
                ImageList_AddIcon(lists[k], icon);
                // The list keeps its own copy of the image, so the icon can go.
                DestroyIcon(icon);
            }
        }
    });
    return lists[small ? 0 : 1];
}

} // namespace NER::gui

using namespace NER::gui;

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD fileAttributes, SHFILEINFOW* info, UINT infoSize, UINT flags) {
    if (path == nullptr || (info != nullptr && infoSize < sizeof(SHFILEINFOW))) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With SHGFI_PIDL the argument is an item list of the folder browser.
    std::u16string p = (flags & SHGFI_PIDL) ? ShellPathOfIDList(reinterpret_cast<PCIDLIST_ABSOLUTE>(path))
                                            : std::u16string(path);
    bool folder = false;
    bool program = false;
    // With this flag the disk is not touched: the path need not exist, and only the given
    // attributes tell a folder from a file.
    if (flags & SHGFI_USEFILEATTRIBUTES) {
        folder = (fileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    } else {
        std::string bytes;
        // stat follows symbolic links, so a link to a directory counts as a folder and a link
        // whose target is gone is reported as not found.
        struct stat st {};
        if (p.empty() || !NerPathToKernel(p, bytes) || ::stat(bytes.c_str(), &st) != 0) {
            NerSetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        folder = S_ISDIR(st.st_mode);
        // Any one of the three execute bits is enough, but only for regular files; directories
        // carry these bits too.
        program = S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
    }
    std::u16string name = ShellDisplayNameOf(p);
    int index = ShellIconIndexOf(name, folder);
    // The execute bit decides only where the extension says nothing: an executable "run" shows as
    // a program, while an executable "notes.txt" keeps the text icon.
    if (program && index == NER_SHELLICON_DOCUMENT)
        index = NER_SHELLICON_PROGRAM;
    // The drive has no open form here, so "/" keeps its icon even when the open one is asked for.
    if (folder && index == NER_SHELLICON_FOLDER && (flags & SHGFI_OPENICON))
        index = NER_SHELLICON_FOLDER_OPEN;
    bool small = (flags & SHGFI_SMALLICON) != 0;
    if (info != nullptr) {
        // Fields that the flags do not ask for are thus zero, not left as the caller had them.
        std::memset(info, 0, sizeof *info);
        if (flags & (SHGFI_SYSICONINDEX | SHGFI_ICON))
            info->iIcon = index;
        // This is a new icon for each call, separate from the shared list, and the caller has to
        // destroy it.
        if (flags & SHGFI_ICON)
            info->hIcon = IconOf(index, small ? 16 : 32);
        if (flags & SHGFI_DISPLAYNAME)
            CopyText(info->szDisplayName, MAX_PATH, name);
        if (flags & SHGFI_TYPENAME)
            CopyText(info->szTypeName, 80, ShellTypeNameOf(name, folder));
        if (flags & SHGFI_ATTRIBUTES)
            info->dwAttributes = SFGAO_FILESYSTEM | (folder ? SFGAO_FOLDER : SFGAO_STREAM);
    }
    // With SHGFI_SYSICONINDEX the return value is the image list itself, to be used with iIcon;
    // otherwise 1 only means success.
    if (flags & SHGFI_SYSICONINDEX)
        return reinterpret_cast<DWORD_PTR>(ShellImageList(small));
    return 1;
}

HRESULT SHIsFileAvailableOffline(LPCWSTR path, DWORD*) {
    if (path == nullptr || *path == 0)
        return E_INVALIDARG;
    // For a proper path the answer is always failure, and the status argument is not written.
    return E_FAIL;
}
