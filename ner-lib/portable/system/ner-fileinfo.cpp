/*
 * Reads facts about local items through statx and turns them into NerFileInfo records, for one
 * path or for a whole folder, and converts attribute words between the Windows form, the Unix mode
 * form and this library's own flags. Paths first pass NativePath, which gives the kernel's bytes
 * or fails with its own error; failed system calls then go through SystemFailure. Links are
 * described themselves rather than followed, with a second look only to learn whether the target
 * is a folder. The simple queries and NerMakeWritable build on NerGetFileInfo, while the two
 * listings share OpenFolder and NextEntry. Listings append to the caller's list, so entries found
 * before a failure stay in it.
 */
#include "portable/system/ner-fileinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileops-internal.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-time.h"
#include "platform/errors.h"

namespace NER {

namespace {

using fileops::NativePath;

// The basic set does not include the birth time, so it is asked for separately; a file system may
// still leave it out, which the result mask tells.
constexpr unsigned kStatxWanted = STATX_BASIC_STATS | STATX_BTIME;

// The errno has to be recorded first, because both the kind and the text are read back from that
// record. The result is false in every case, so that callers can return the call directly.
bool SystemFailure(int err, NerErrnoObject object, const CStringW& sentence, DWORD& eErr, CStringW& sErr) {
    NerSetLastErrno(err, object);
    eErr = NerWin32ErrorKind(NerGetLastError());
    sErr = sentence;
    sErr += NerGetLastErrorText();
    return false;
}

CStringW Sentence(const char16_t* before, const CStringW& path) {
    CStringW s(before);
    s += path;
    s += u": ";
    return s;
}

// The 32-bit form holds 1970 to 2106: earlier times are "no time", later ones its last second.
DWORD Seconds32(const struct statx_timestamp& ts) {
    // Zero stands for "no time", so a stamp of exactly 1970 reads the same as an earlier one. At
    // the other end 4294967295 passes unchanged and 4294967296 becomes 4294967295 instead of
    // wrapping to 0.
    if (ts.tv_sec <= 0)
        return 0;
    if (ts.tv_sec > static_cast<int64_t>(UINT32_MAX))
        return UINT32_MAX;
    return static_cast<DWORD>(ts.tv_sec);
}

// Follows links, unlike the statx calls here. A link whose target is missing or cannot be reached
// gives false, and its record is then marked as a file.
bool PointsToFolder(int dirFd, const char* name) {
    struct stat st;
    return ::fstatat(dirFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Only the two exact names match: ".profile" and "..a" are ordinary entries and stay in the
// listing.
bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Opens the folder of a listing; the empty folder is the root.
bool OpenFolder(const CStringW& folder, CNerFindHandle& find, DWORD& eErr, CStringW& sErr) {
    CStringA native;
    if (!NativePath(folder.IsEmpty() ? CStringW(u"/") : folder, native, eErr, sErr))
        return false;
    DIR* dir = ::opendir(native.GetString());
    if (!dir)
        return SystemFailure(errno, NerErrnoObject::Folder, CStringW(), eErr, sErr);
    // From here on the handle owns the stream, so every early return of a listing closes it.
    find.Attach(dir);
    return true;
}

// The next entry other than "." and "..": null at the end and on failure (failed set).
struct dirent* NextEntry(CNerFindHandle& find, bool& failed, DWORD& eErr, CStringW& sErr) {
    failed = false;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Without this reset, an errno left by the caller's work on the previous entry would turn
        // a normal end into a failure.
        errno = 0;
        struct dirent* entry = ::readdir(find.Get());
        if (!entry) {
            if (errno != 0) {
                failed = true;
                SystemFailure(errno, NerErrnoObject::Folder, CStringW(), eErr, sErr);
            }
            return nullptr;
        }
        if (!IsDotOrDotDot(entry->d_name))
            return entry;
    }
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Units of the character at i: a surrogate pair is one character.
int CharUnits(const char16_t* s, int i, int n) {
    // The bound is tested before the second unit is read. An unpaired surrogate counts as one
    // character, so the scan always moves forward.
    return i + 1 < n && IsHighSurrogate(s[i]) && IsLowSurrogate(s[i + 1]) ? 2 : 1;
}

// Compares exactly, case included, and remembers just the latest star: starJ is its place in the
// mask (-1 for none) and starI the place in the name where its share ends. For "aab" against
// "*ab", the star first takes nothing and "b" fails on the second "a"; the star then takes one
// "a", and "ab" matches the rest.
bool MatchWildcards(const char16_t* s, int n, const char16_t* p, int m) {
    int i = 0, j = 0;
    int starJ = -1, starI = 0;
    while (i < n) {
        if (j < m && p[j] == u'*') {
            starJ = j++;
            starI = i;
        } else if (j < m && p[j] == u'?') {
            i += CharUnits(s, i, n);
            ++j;
        } else if (j < m && p[j] == s[i]) {
            ++i;
            ++j;
        } else if (starJ >= 0) {
            // Let the last star take one more character and try again from there.
            starI += CharUnits(s, starI, n);
            i = starI;
            j = starJ + 1;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the mask may only be stars, which can match nothing:
    // "ab" fits "ab**" but not "ab?".
    while (j < m && p[j] == u'*')
        ++j;
    return j == m;
}

void AppendPart(CStringW& text, const char16_t* part) {
    if (!text.IsEmpty())
        text += u',';
    text += part;
}

} // namespace

// ---- NerFileInfo ---------------------------------------------------------------------------

void NerFileInfo::Clear() {
    m_sName.Empty();
    ClearAllButName();
}

// A field added to the record needs a line here and one in operator==, or old values survive a
// reuse and differences go unseen. The size starts at -1 because 0 is the real size of an empty
// file.
void NerFileInfo::ClearAllButName() {
    m_bFolder = false;
    m_bLink = false;
    m_bFile = false;
    m_bValid = true;
    m_nCkType = 0;
    m_nNodeKind = kNerNodePlain;
    m_nAttrs = 0;
    m_nModTime = 0;
    m_nModTimeNs = kNerNoSubsecond;
    m_nCreTime = 0;
    m_nVolFlags = 0;
    m_nSize = -1;
    m_nValue1 = 0;
    m_nValue2 = 0;
    m_sCkSumA.Empty();
    m_sDisplay.Empty();
    m_sComment.Empty();
    m_sError.Empty();
}

// The sub-second part counts too: two records with the same second differ when only one of them
// carries nanoseconds.
bool NerFileInfo::operator==(const NerFileInfo& o) const {
    return m_sName == o.m_sName && m_bFolder == o.m_bFolder && m_bLink == o.m_bLink && m_bFile == o.m_bFile &&
           m_bValid == o.m_bValid && m_nCkType == o.m_nCkType && m_nNodeKind == o.m_nNodeKind &&
           m_nAttrs == o.m_nAttrs && m_nModTime == o.m_nModTime && m_nModTimeNs == o.m_nModTimeNs &&
           m_nCreTime == o.m_nCreTime && m_nVolFlags == o.m_nVolFlags && m_nSize == o.m_nSize &&
           m_nValue1 == o.m_nValue1 && m_nValue2 == o.m_nValue2 && m_sCkSumA == o.m_sCkSumA &&
           m_sDisplay == o.m_sDisplay && m_sComment == o.m_sComment && m_sError == o.m_sError;
}

void CNerFindHandle::Release() {
    // Clearing the pointer makes a second release harmless; closing the same stream twice would be
    // an error.
    if (m_dir) {
        ::closedir(m_dir);
        m_dir = nullptr;
    }
}

// ---- filling the record ------------------------------------------------------------------------

void NerFillFileInfo(DWORD winAttrs, ULONGLONG size, ULONGLONG lastWriteTime, ULONGLONG creationTime,
                     bool bDstFix, NerFileInfo& info) {
    // The link test comes first because a link to a folder carries both bits; tested the other way
    // round, it would be taken for a plain folder. Such a record has both m_bLink and m_bFolder
    // set.
    if (winAttrs & kNerWinAttrReparsePoint) {
        info.m_bLink = true;
        info.m_bFolder = (winAttrs & kNerWinAttrDirectory) != 0;
        info.m_bFile = !info.m_bFolder;
        info.m_nSize = static_cast<LONGLONG>(size);
    } else if (winAttrs & kNerWinAttrDirectory) {
        info.SetIsFolder();
    } else {
        info.m_bFolder = false;
        info.m_bLink = false;
        info.m_bFile = true;
        info.m_nSize = static_cast<LONGLONG>(size);
    }
    DWORD attrs = winAttrs;
    NerAttrsFromWindows(attrs);
    info.m_nAttrs = attrs;
    info.m_nModTime = NerFileTimeToTime32Ex(lastWriteTime, bDstFix);
    info.m_nCreTime = NerFileTimeToTime32Ex(creationTime, bDstFix);
}

// Devices, pipes and sockets fall into the last branch and count as files; only the node kind sets
// block and character devices apart. The name is left to the caller, and targetIsFolder matters
// only for a link.
void NerFillFileInfoFromStatx(const struct statx& st, bool targetIsFolder, NerFileInfo& info) {
    const mode_t type = st.stx_mode & S_IFMT;
    if (type == S_IFLNK) {
        info.m_bLink = true;
        info.m_bFolder = targetIsFolder;
        info.m_bFile = !targetIsFolder;
        info.m_nSize = static_cast<LONGLONG>(st.stx_size);
    } else if (type == S_IFDIR) {
        info.SetIsFolder();
    } else {
        info.m_bFolder = false;
        info.m_bLink = false;
        info.m_bFile = true;
        info.m_nSize = static_cast<LONGLONG>(st.stx_size);
    }
    // The mount-root bit means something only where the attribute mask says that the file system
    // reports it, hence the test of both words.
    info.m_nNodeKind = kNerNodePlain;
    if (type == S_IFBLK || type == S_IFCHR)
        info.m_nNodeKind = kNerNodeDevice;
    else if (type == S_IFDIR && (st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        info.m_nNodeKind = kNerNodeMountRoot;
    // The twelve low bits are the permissions with set-ID and sticky; the marker tells the
    // conversions below to read them as a mode and not as Windows flags.
    info.m_nAttrs = kNerAttrUnixMode | (st.stx_mode & 07777);
    info.m_nModTime = (st.stx_mask & STATX_MTIME) ? Seconds32(st.stx_mtime) : 0;
    // Nanoseconds are kept only beside a usable second. When the time was reported missing or
    // reduced to "no time", a fraction alone would suggest a time that is not there.
    info.m_nModTimeNs =
        (st.stx_mask & STATX_MTIME) && info.m_nModTime != 0 && st.stx_mtime.tv_nsec < 1000000000u
            ? st.stx_mtime.tv_nsec
            : kNerNoSubsecond;
    info.m_nCreTime = (st.stx_mask & STATX_BTIME) ? Seconds32(st.stx_btime) : 0;
}

// ---- information of local items ----------------------------------------------------------------

bool NerGetFileInfo(const CStringW& path, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    // Cleared before anything can fail, so a failed call leaves no facts of an earlier item. The
    // name is not filled in here; the folder listing does that for its own records.
    info.Clear();
    CStringA native;
    if (!NativePath(path, native, eErr, sErr))
        return false;
    struct statx st;
    if (::statx(AT_FDCWD, native.GetString(), AT_SYMLINK_NOFOLLOW, kStatxWanted, &st) != 0)
        return SystemFailure(errno, NerErrnoObject::File, CStringW(u"NerGetFileInfo: "), eErr, sErr);
    const bool targetIsFolder = S_ISLNK(st.stx_mode) && PointsToFolder(AT_FDCWD, native.GetString());
    NerFillFileInfoFromStatx(st, targetIsFolder, info);
    return true;
}

// Any failure reads as "does not exist", also a folder on the way that may not be searched. A link
// with a missing target does exist, since the link itself is examined.
bool NerPathExists(const CStringW& path) {
    NerFileInfo info;
    DWORD eErr = 0;
    CStringW sErr;
    return NerGetFileInfo(path, info, eErr, sErr);
}

bool NerIsFile(const CStringW& path) {
    NerFileInfo info;
    DWORD eErr = 0;
    CStringW sErr;
    return NerGetFileInfo(path, info, eErr, sErr) && info.m_bFile;
}

// Not the opposite of NerIsFile: a link to a file satisfies both, a link to a folder only this
// one.
bool NerIsFolderOrLink(const CStringW& path) {
    NerFileInfo info;
    DWORD eErr = 0;
    CStringW sErr;
    return NerGetFileInfo(path, info, eErr, sErr) && (info.m_bFolder || info.m_bLink);
}

bool NerGetFileModTime(const CStringW& path, DWORD& time, DWORD& eErr, CStringW& sErr) {
    time = 0;
    NerFileInfo info;
    if (!NerGetFileInfo(path, info, eErr, sErr))
        return false;
    time = info.m_nModTime;
    return true;
}

// Opens the item and so follows links, giving the size of the target, where NerGetFileInfo gives
// that of the link itself. It also needs read permission, which statx does not.
bool NerGetFileSize(const CStringW& path, ULONGLONG& size, DWORD& eErr, CStringW& sErr) {
    size = 0;
    CStringA native;
    if (!NativePath(path, native, eErr, sErr))
        return false;
    // Non-blocking, so that a pipe without a writer cannot hold the caller up.
    int fd;
    // A signal can interrupt the open before it has done anything; that is no error of the file,
    // so it is tried again.
    do {
        fd = ::open(native.GetString(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return SystemFailure(errno, NerErrnoObject::File, Sentence(u"Cannot open size of ", path), eErr,
                             sErr);
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
    // Saved before the close, which may set errno itself and hide the reason of the failed fstat.
    const int err = errno;
    ::close(fd);
    if (!ok)
        return SystemFailure(err, NerErrnoObject::File, Sentence(u"Cannot get size of ", path), eErr, sErr);
    // The kernel's size of a folder is that of its directory data, not of its content, so folders
    // report 0.
    size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
    return true;
}

// ---- folder listings ---------------------------------------------------------------------------

bool NerReadFolder(const CStringW& folder, CNerList<NerFileInfo>& list, DWORD& eErr, CStringW& sErr) {
    CNerFindHandle find;
    if (!OpenFolder(folder, find, eErr, sErr))
        return false;
    // This descriptor belongs to the directory stream and ends with it; it must not be closed
    // separately. Looking entries up relative to it keeps them tied to the opened folder even if
    // its path is renamed meanwhile.
    const int dirFd = ::dirfd(find.Get());
    bool failed = false;
    while (struct dirent* entry = NextEntry(find, failed, eErr, sErr)) {
        struct statx st;
        if (::statx(dirFd, entry->d_name, AT_SYMLINK_NOFOLLOW, kStatxWanted, &st) != 0) {
            // Deleted since the folder was read: it is no item of the folder any more.
            if (errno == ENOENT)
                continue;
            return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
        }
        const bool targetIsFolder = S_ISLNK(st.stx_mode) && PointsToFolder(dirFd, entry->d_name);
        // The record is filled in place in the list, after the statx succeeded, so a vanished
        // entry leaves no empty record behind.
        NerFileInfo& info = list.GetAt(list.AddTail());
        info.m_sName = NerPathFromNative(entry->d_name);
        NerFillFileInfoFromStatx(st, targetIsFolder, info);
    }
    // A null entry ends the loop both at the end of the folder and on a read error; only the flag
    // tells them apart.
    return !failed;
}

bool NerReadFolderEx(const CStringW& folder, const CStringW& mask, bool bFiles, bool bFolders,
                     bool bFullPaths, CNerList<CStringW>& list, DWORD& eErr, CStringW& sErr) {
    CNerFindHandle find;
    if (!OpenFolder(folder, find, eErr, sErr))
        return false;
    // Comes after the open on purpose of the result: asking for neither kind still fails for a
    // folder that cannot be opened.
    if (!bFiles && !bFolders)
        return true;
    const int dirFd = ::dirfd(find.Get());
    // The separator is added only when absent: "/a" and "/a/" both give "/a/name", and the empty
    // folder gives "/name", in line with OpenFolder.
    CStringW prefix = folder;
    if (prefix.IsEmpty() || prefix[prefix.GetLength() - 1] != u'/')
        prefix += u'/';
    bool failed = false;
    while (struct dirent* entry = NextEntry(find, failed, eErr, sErr)) {
        CStringW name = NerPathFromNative(entry->d_name);
        if (!NerMatchFolderMask(name, mask))
            continue;
        // With both kinds wanted the type does not matter, and the extra system calls are saved.
        if (!bFiles || !bFolders) {
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems give no type in the entry, and a link's type does not say what it
            // points to; both cases need a closer look. Other types are taken from the entry as
            // they are.
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
                struct stat st;
                if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT)
                        continue;
                    return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
                }
                isFolder =
                    S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && PointsToFolder(dirFd, entry->d_name));
            }
            // A link to a folder follows the folder switch; everything that is no folder, devices
            // and broken links included, follows the file switch.
            if (isFolder ? !bFolders : !bFiles)
                continue;
        }
        list.AddTail(bFullPaths ? prefix + name : name);
    }
    return !failed;
}

bool NerMatchFolderMask(const CStringW& name, const CStringW& mask) {
    if (mask.IsEmpty())
        return true;
    const int n = name.GetLength();
    const int m = mask.GetLength();
    if (MatchWildcards(name.GetString(), n, mask.GetString(), m))
        return true;
    // "report.*" also finds "report", and so "*.*" finds every name.
    return m >= 2 && mask[m - 2] == u'.' && mask[m - 1] == u'*' &&
           MatchWildcards(name.GetString(), n, mask.GetString(), m - 2);
}

// Both names get the same cleaning before the comparison, so a character that it replaces cannot
// make them differ. Whether anything was changed is of no interest here.
bool NerMatchFileNameSuffix(const NerFileInfo& item, const CStringW& name) {
    CStringW validItem, validName;
    bool changed = false;
    NerMakeValidFileName(validItem, item.m_sName, true, false, changed);
    NerMakeValidFileName(validName, name, true, false, changed);
    return validItem.EndsWith(validName);
}

// ---- attribute conversions ---------------------------------------------------------------------

void NerAttrsFromWindows(DWORD& attrs) {
    // The top four bits are not part of a Windows attribute word here; they are reported and
    // dropped so that they cannot pass for this library's own flags.
    if (attrs > 0x0FFFFFFF) {
        NerAssertReport("ner-file", __LINE__, 0, u"attrs <= 0x0FFFFFFF", 1);
        attrs &= 0x0FFFFFFF;
    }
    const DWORD win = attrs;
    attrs &= kNerAttrWinKept;
    if (win & kNerWinAttrHidden)
        attrs |= kNerAttrHidden;
    if (win & kNerWinAttrSystem)
        attrs |= kNerAttrSystem;
    if (win & kNerWinAttrReadOnly)
        attrs |= kNerAttrReadOnly;
}

DWORD NerAttrsToWindows(DWORD attrs) {
    DWORD win = 0;
    if (attrs & kNerAttrHidden)
        win |= kNerWinAttrHidden;
    if (attrs & kNerAttrReadOnly)
        win |= kNerWinAttrReadOnly;
    if (attrs & kNerAttrSystem)
        win |= kNerWinAttrSystem;
    // In the mode form the low bits are permissions. 0644 is 0x1A4, and copying its bits would
    // produce unrelated Windows flags such as 0x20 and 0x100.
    if (!(attrs & kNerAttrUnixMode))
        win |= attrs & kNerAttrWinKept;
    return win;
}

DWORD NerFileInfoToWindowsAttrs(const NerFileInfo& info) {
    DWORD win = NerAttrsToWindows(info.m_nAttrs);
    if (info.m_bFolder)
        win |= kNerWinAttrDirectory;
    if (info.m_bLink)
        win |= kNerWinAttrReparsePoint;
    // "Normal" is used only when no other flag is set, as Windows defines it.
    return win == 0 ? kNerWinAttrNormal : win;
}

void NerAttrsMakeUnixMode(DWORD& attrs) {
    if (attrs > 0x0FFFFFFF)
        NerAssertReport("ner-file", __LINE__, 0, u"mode <= 0x0FFFFFFF", 1);
    // Everything but the twelve mode bits is lost, hidden and system flags included, so they have
    // to be read before this call.
    attrs = (attrs & 07777) | kNerAttrUnixMode;
}

DWORD NerAttrsToUnixMode(DWORD attrs) {
    if (attrs & kNerAttrUnixMode)
        return attrs & 07777;
    // Read-only means readable by all and writable by nobody.
    return (attrs & kNerAttrReadOnly) ? 0444 : 0644;
}

bool NerAttrsIsReadOnly(DWORD attrs) {
    // Only the owner's write bit decides: 0464 is read-only here although the group may write.
    if (attrs & kNerAttrUnixMode)
        return (attrs & 0200) == 0;
    return (attrs & (kNerAttrReadOnly | kNerWinAttrReadOnly)) != 0;
}

CStringW NerAttributesToText(DWORD attrs, bool bAll) {
    if (attrs == kNerAttrInvalid)
        return CStringW(u"-(invalid)-");
    CStringW text;
    if (attrs & kNerAttrReadOnly)
        AppendPart(text, u"ReadOnly");
    if (attrs & kNerAttrHidden)
        AppendPart(text, u"Hidden");
    if (attrs & kNerAttrSystem)
        AppendPart(text, u"System");
    if (!bAll)
        return text;
    // A mode is printed in octal and ends the text, because the table below would misread its
    // bits: 0644 contains 0x20 and would show up as "Archive".
    if (attrs & kNerAttrUnixMode) {
        text.AppendFormat(u"%o", attrs & 0x0FFFFFFF);
        return text;
    }
    static const struct {
        DWORD bit;
        const char16_t* name;
    } kNames[] = {{0x20, u"Archive"}, {0x40, u"Dev"},    {0x100, u"Temp"},   {0x200, u"Sparse"},
                  {0x800, u"Compr"},  {0x4000, u"Encr"}, {0x2000, u"NoIdx"}, {0x1000, u"Offline"}};
    for (const auto& n : kNames) {
        if (attrs & n.bit)
            AppendPart(text, n.name);
    }
    return text;
}

// ---- changing attributes -----------------------------------------------------------------------

bool NerSetFileAttributes(const CStringW& path, DWORD attrs, DWORD& eErr, CStringW& sErr) {
    CStringA native;
    if (!NativePath(path, native, eErr, sErr))
        return false;
    struct stat st;
    if (::lstat(native.GetString(), &st) != 0)
        return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
    // A link is left as it is and this counts as success; its target is not touched.
    if (S_ISLNK(st.st_mode))
        return true;
    // Without a mode, only write permission changes. Read-only turns 0664 into 0444; taking it
    // away gives 0644, since only the owner's bit comes back and the earlier group bit is not
    // remembered.
    const mode_t current = st.st_mode & 07777;
    mode_t wanted;
    if (attrs & kNerAttrUnixMode)
        wanted = attrs & 07777;
    else if (NerAttrsToWindows(attrs) & kNerWinAttrReadOnly)
        wanted = current & ~0222;
    else
        wanted = current | 0200;
    if (wanted == current)
        return true;
    // Never through a link that took the item's place since it was read.
    int r = ::fchmodat(AT_FDCWD, native.GetString(), wanted, AT_SYMLINK_NOFOLLOW);
    // Not every system supports the no-follow flag for this call. A refusal leads to another look
    // at the item, and a link found there is again left alone with success.
    if (r != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
        struct stat again;
        if (::lstat(native.GetString(), &again) == 0 && S_ISLNK(again.st_mode))
            return true;
        r = ::chmod(native.GetString(), wanted);
    }
    if (r != 0)
        return SystemFailure(errno, NerErrnoObject::File, Sentence(u"Cannot set attributes of ", path), eErr,
                             sErr);
    return true;
}

bool NerMakeWritable(const CStringW& path, DWORD& eErr, CStringW& sErr) {
    NerFileInfo info;
    if (!NerGetFileInfo(path, info, eErr, sErr))
        return false;
    if (!NerAttrsIsReadOnly(info.m_nAttrs))
        return true;
    // NerGetFileInfo delivers the mode form, so 0444 becomes 0644 and the other permission bits
    // stay as read.
    const DWORD writable = (info.m_nAttrs & kNerAttrUnixMode)
                               ? (info.m_nAttrs | 0200)
                               : (info.m_nAttrs & ~(kNerAttrReadOnly | kNerWinAttrReadOnly));
    if (!NerSetFileAttributes(path, writable, eErr, sErr)) {
        sErr = CStringW(u"making file writable: ") + sErr;
        return false;
    }
    return true;
}

} // namespace NER
