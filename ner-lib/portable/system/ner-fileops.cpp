#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops-internal.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "platform/atomicfile.h"

namespace NER {

namespace fileops {

namespace {

struct HookSlot {
    NerFileOpHook hook;
    void* context;
};
std::atomic<HookSlot*> g_hook{nullptr};
HookSlot g_hookSlots[2];
std::atomic<int> g_hookSlotIndex{0};

} // namespace

bool NativePath(const CStringW& path, CStringA& native, DWORD& eErr, CStringW& sErr) {
    CStringW longPath;
    if (!NerMakeLongPath(path, longPath, eErr, sErr))
        return false;
    return NerPathToNative(longPath, native, eErr, sErr);
}

bool SystemFailure(int err, NerErrnoObject object, const CStringW& prefix, DWORD& eErr, CStringW& sErr) {
    NerSetLastErrno(err, object);
    eErr = NerWin32ErrorKind(NerGetLastError());
    sErr = prefix;
    sErr += NerGetLastErrorText();
    return false;
}

int HookedErrno(NerFileOpCall call, const char* nativePath) {
    HookSlot* slot = g_hook.load(std::memory_order_acquire);
    if (!slot || !slot->hook)
        return 0;
    return slot->hook(call, nativePath, slot->context);
}

FdHolder::~FdHolder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int OpenFolderNoFollow(int parentFd, const char* name) {
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int ReadFolderAt(int folderFd, std::vector<FolderEntry>& entries) {
    // The stream gets its own handle so that the caller's stays usable for the *at calls.
    int dupFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0)
        return errno;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        int err = errno;
        ::close(dupFd);
        return err;
    }
    int result = 0;
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) {
            result = errno;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        FolderEntry item;
        if (::fstatat(folderFd, name, &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            result = errno;
            break;
        }
        item.name = name;
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    return result;
}

namespace {

bool IsRefusal(int err) {
    return err == EACCES || err == EPERM;
}

int UnlinkAt(int dirFd, const char* name, const char* nativePath) {
    if (int fake = HookedErrno(NerFileOpCall::Unlink, nativePath))
        return fake;
    return ::unlinkat(dirFd, name, 0) == 0 ? 0 : errno;
}

} // namespace

bool DeleteFileAt(int dirFd, const char* name, const CStringW& path, const char* nativePath, DWORD& eErr,
                  CStringW& sErr) {
    int err = UnlinkAt(dirFd, name, nativePath);
    if (err == 0)
        return true;
    SystemFailure(err, NerErrnoObject::File, CStringW(), eErr, sErr);
    if (!IsRefusal(err))
        return false;
    DWORD eAttr = 0;
    CStringW sAttr;
    if (!NerMakeWritable(path, eAttr, sAttr)) {
        eErr = eAttr;
        sErr = CStringW(u"Cannot delete file (set attrs): ") + sAttr;
        return false;
    }
    err = UnlinkAt(dirFd, name, nativePath);
    if (err == 0)
        return true;
    return SystemFailure(err, NerErrnoObject::File, u"Cannot delete file (2nd try): ", eErr, sErr);
}

} // namespace fileops

using namespace fileops;

namespace {

// The steps of the platform's whole-file writes (copies among them) reach the same test hook.
int ForwardAtomicStep(NerAtomicFileCall call, const char* path, void* /*context*/) {
    switch (call) {
    case NerAtomicFileCall::Write:
        return HookedErrno(NerFileOpCall::Write, path);
    case NerAtomicFileCall::Sync:
        return HookedErrno(NerFileOpCall::Sync, path);
    case NerAtomicFileCall::Rename:
        return HookedErrno(NerFileOpCall::Rename, path);
    case NerAtomicFileCall::SyncFolder:
        return HookedErrno(NerFileOpCall::SyncFolder, path);
    }
    return 0;
}

} // namespace

void NerSetFileOpHookForTests(NerFileOpHook hook, void* context) {
    if (!hook) {
        g_hook.store(nullptr, std::memory_order_release);
        NerSetAtomicFileHookForTests(nullptr, nullptr);
        return;
    }
    // Tests set the seam from one thread; two slots let a new hook be filled in while calls on
    // other threads may still read the previous one.
    int index = g_hookSlotIndex.fetch_add(1, std::memory_order_relaxed) & 1;
    g_hookSlots[index] = HookSlot{hook, context};
    g_hook.store(&g_hookSlots[index], std::memory_order_release);
    NerSetAtomicFileHookForTests(&ForwardAtomicStep, nullptr);
}

namespace {

constexpr size_t kCopyBlock = 1 << 20;

int RenamePath(const char* from, const char* to) {
    if (int fake = HookedErrno(NerFileOpCall::Rename, from))
        return fake;
    return ::rename(from, to) == 0 ? 0 : errno;
}

// The mode bits a copy carries: the permission bits, and a folder's sticky bit. Set-user-ID and
// set-group-ID bits never travel, since no copy takes the source's owner along: the copy belongs
// to whoever makes it, and made by root from a user's set-user-ID program it would run as root.
mode_t CopiedModeBits(mode_t mode) {
    return mode & (S_ISDIR(mode) ? 01777 : 0777);
}

// Copies the open source as a whole-file write of target: a temporary name beside it with the
// source's permission bits and times, synced, then renamed over the target or, without
// overwrite, put under a name that must still be free at that moment, and the folder synced.
// A failure or a stop removes the temporary name and leaves the target as it was.
bool CopyToTarget(int srcFd, const struct stat& srcSt, const CStringA& target, bool overwrite,
                  ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    const int slash = target.ReverseFind('/');
    const CStringA prefix = target.Mid(slash + 1) + ".krtmp-";
    NerAtomicWriteOptions options;
    options.mode = 0600; // the copy's own mode comes at the end, with its content complete
    options.exactMode = true;
    options.noReplace = !overwrite;
    options.tempPrefix = prefix.GetString();
    CNerAtomicFile out;
    if (int err = out.Begin(target.GetString(), options))
        return SystemFailure(err, NerErrnoObject::File, CStringW(), eErr, sErr);
    std::vector<char> buffer(kCopyBlock);
    for (;;) {
        if (pProgress && pProgress->CheckStop(eErr, sErr))
            return false;
        ssize_t got = ::read(srcFd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
        if (got == 0)
            break;
        if (int err = out.Write(buffer.data(), static_cast<size_t>(got)))
            return SystemFailure(err, NerErrnoObject::File, CStringW(), eErr, sErr);
    }
    if (::fchmod(out.Fd(), CopiedModeBits(srcSt.st_mode)) != 0)
        return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
    struct timespec times[2] = {srcSt.st_atim, srcSt.st_mtim};
    if (::futimens(out.Fd(), times) != 0)
        return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
    if (int err = out.Commit())
        return SystemFailure(err, NerErrnoObject::File, CStringW(), eErr, sErr);
    return true;
}

// A name beside the target that no other copy or move of this process uses at the same time.
CStringA TempNameBeside(const CStringA& targetNative) {
    static std::atomic<unsigned> counter{0};
    CStringA name = targetNative;
    name.AppendFormat(".krtmp-%d-%u", static_cast<int>(::getpid()), counter.fetch_add(1) + 1);
    return name;
}

// Syncs the folder that holds a renamed name, so the rename itself survives a crash.
void SyncParentFolder(const CStringA& native) {
    int slash = native.ReverseFind('/');
    CStringA parent = slash > 0 ? native.Left(slash) : CStringA("/");
    int fd = ::open(parent.GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A move across file systems: the source goes to a temporary name in the target's folder, is
// synced and renamed over the target, and only then the source is removed. The target keeps
// its old content until the rename.
bool MoveAcrossFileSystems(const CStringA& from, const CStringA& to, DWORD& eErr, CStringW& sErr) {
    struct stat st;
    if (::lstat(from.GetString(), &st) != 0)
        return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
    if (S_ISDIR(st.st_mode))
        return SystemFailure(EXDEV, NerErrnoObject::Any, CStringW(), eErr, sErr);
    if (S_ISLNK(st.st_mode)) {
        const CStringA temp = TempNameBeside(to);
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        ssize_t n = ::readlink(from.GetString(), target.data(), target.size() - 1);
        if (n < 0)
            return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
        target[static_cast<size_t>(n)] = 0;
        if (::symlink(target.data(), temp.GetString()) != 0)
            return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
        if (::rename(temp.GetString(), to.GetString()) != 0) {
            int err = errno;
            ::unlink(temp.GetString());
            return SystemFailure(err, NerErrnoObject::File, CStringW(), eErr, sErr);
        }
        SyncParentFolder(to);
    } else {
        int src = ::open(from.GetString(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (src < 0)
            return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
        FdHolder srcHolder(src);
        // The times and mode come from what was opened, not from the name looked at before.
        if (::fstat(src, &st) != 0)
            return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
        if (!CopyToTarget(src, st, to, true, nullptr, eErr, sErr))
            return false;
    }
    if (int err = UnlinkAt(AT_FDCWD, from.GetString(), from.GetString())) {
        // The target is complete; the source stays as a copy the caller must know about.
        return SystemFailure(err, NerErrnoObject::File, u"moved by copy, but cannot remove the source: ",
                             eErr, sErr);
    }
    return true;
}

int MakeFolderCall(const char* native, mode_t mode) {
    if (int fake = HookedErrno(NerFileOpCall::MakeFolder, native))
        return fake;
    return ::mkdir(native, mode) == 0 ? 0 : errno;
}

} // namespace

// --- copy, move and delete -------------------------------------------------------------------

bool NerCopyFile(const CStringW& source, const CStringW& target, bool overwrite, ULONGLONG* pFirstStreamSize,
                 DWORD& eErr, CStringW& sErr, ICopyProgress* pProgress, bool bFollowSourceLinkAsRoot) {
    ULONGLONG* pSize = pFirstStreamSize;
    if (pSize && reinterpret_cast<uintptr_t>(pSize) < 4096) {
        NerAssertReport("ner-file", __LINE__, 0, u"FALSE", 1);
        pSize = nullptr;
    }
    if (pSize)
        *pSize = 0;
    CStringA from, to;
    if (!NativePath(source, from, eErr, sErr) || !NativePath(target, to, eErr, sErr))
        return false;
    // Root copies what users hand it: a link one of them put at the source's name would make it
    // read any file of the system into a place the user can read.
    const bool followLink = bFollowSourceLinkAsRoot || ::geteuid() != 0;
    int src = ::open(from.GetString(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (src < 0) {
        const int err = errno;
        const bool link = err == ELOOP && !followLink;
        return SystemFailure(err, NerErrnoObject::File,
                             link ? CStringW(u"the source is a symbolic link, which is not followed: ")
                                  : CStringW(),
                             eErr, sErr);
    }
    FdHolder srcHolder(src);
    struct stat st;
    if (::fstat(src, &st) != 0)
        return SystemFailure(errno, NerErrnoObject::File, CStringW(), eErr, sErr);
    if (S_ISDIR(st.st_mode))
        return SystemFailure(EISDIR, NerErrnoObject::File, CStringW(), eErr, sErr);
    struct stat existing;
    if (!overwrite && ::lstat(to.GetString(), &existing) == 0)
        return SystemFailure(EEXIST, NerErrnoObject::File, CStringW(), eErr, sErr);
    if (pSize && st.st_size > 0)
        *pSize = static_cast<ULONGLONG>(st.st_size);
    return CopyToTarget(src, st, to, overwrite, pProgress, eErr, sErr);
}

bool NerMoveFile(const CStringW& source, const CStringW& target, DWORD& eErr, CStringW& sErr) {
    CStringA from, to;
    if (!NativePath(source, from, eErr, sErr) || !NativePath(target, to, eErr, sErr))
        return false;
    int err = RenamePath(from.GetString(), to.GetString());
    if (err == 0)
        return true;
    if (err != EXDEV)
        return SystemFailure(err, NerErrnoObject::File, CStringW(), eErr, sErr);
    return MoveAcrossFileSystems(from, to, eErr, sErr);
}

bool NerDeleteFile(const CStringW& path, DWORD& eErr, CStringW& sErr) {
    CStringA native;
    if (!NativePath(path, native, eErr, sErr))
        return false;
    return DeleteFileAt(AT_FDCWD, native.GetString(), path, native.GetString(), eErr, sErr);
}

void NerDeleteFileQuiet(const CStringW& path) {
    DWORD eErr = 0;
    CStringW sErr;
    NerDeleteFile(path, eErr, sErr);
}

bool NerRemoveFolder(const CStringW& path, DWORD& eErr, CStringW& sErr) {
    CStringA native;
    if (!NativePath(path, native, eErr, sErr))
        return false;
    if (::rmdir(native.GetString()) != 0)
        return SystemFailure(errno, NerErrnoObject::Folder, CStringW(), eErr, sErr);
    return true;
}

bool NerMakeFolder(const CStringW& path, DWORD mode, DWORD& eErr, CStringW& sErr) {
    CStringA native;
    if (!NativePath(path, native, eErr, sErr))
        return false;
    const mode_t bits = (mode & kNerAttrUnixMode) ? static_cast<mode_t>(mode & 07777) : 0777;
    if (int err = MakeFolderCall(native.GetString(), bits))
        return SystemFailure(err, NerErrnoObject::Folder, CStringW(), eErr, sErr);
    return true;
}

bool NerCreateFolderPath(const CStringW& path, DWORD mode, DWORD& eErr, CStringW& sErr) {
    if (!(path.FindChar(u'\\') < 0))
        NerAssertReport("ner-file", __LINE__, 0, u"sFolderPath.Find('\\\\')<0", 1);
    // Walk up to the deepest level that exists; on Linux the walk ends at the root "/".
    CStringW candidate = path;
    NerFileInfo info;
    for (;;) {
        DWORD e = 0;
        CStringW s;
        if (NerGetFileInfo(candidate, info, e, s))
            break;
        int slash = candidate.GetLength() > 1 ? candidate.ReverseFind(u'/') : -1;
        if (slash == 0 && candidate.GetLength() > 1)
            candidate = u"/";
        else if (slash > 0)
            candidate = candidate.Left(slash);
        else
            candidate.Empty();
        if (candidate.IsEmpty()) {
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"Cannot create folder because Root folder does not exist: ") + path;
            return false;
        }
    }
    // An existing level that is not a folder is itself the first level to make: its creation
    // fails and says that a file takes its place.
    bool takenPlace = !info.m_bFolder;
    int made = candidate.GetLength();
    for (;;) {
        CStringW level;
        if (takenPlace) {
            level = candidate;
            takenPlace = false;
        } else {
            if (made >= path.GetLength())
                break;
            int next = path.FindChar(u'/', made + 1);
            level = next < 0 ? path : path.Left(next);
        }
        DWORD eMake = 0;
        CStringW sMake;
        if (!NerMakeFolder(level, mode, eMake, sMake)) {
            NerFileInfo now;
            DWORD e = 0;
            CStringW s;
            if (!NerGetFileInfo(level, now, e, s)) {
                eErr = eMake;
                sErr = CStringW(u"Can not create folder ") + level + u": " + sMake;
                return false;
            }
            if (!now.m_bFolder || now.m_bLink) {
                eErr = eMake;
                sErr =
                    CStringW(
                        u"Cannot create folder because its place is taken by a file with the same name: ") +
                    level + u": " + sMake;
                return false;
            }
            // Another caller made the same level meanwhile: it is there, which is all we need.
        }
        made = level.GetLength();
    }
    return true;
}

// --- the tree delete --------------------------------------------------------------------------

namespace {

// Deletes the content of the open folder and then the folder (name below parentFd).
bool DeleteTreeAt(int parentFd, const char* name, int folderFd, const CStringW& folder, int depth, bool log,
                  DWORD& eErr, CStringW& sErr) {
    std::vector<FolderEntry> entries;
    if (int err = ReadFolderAt(folderFd, entries))
        return SystemFailure(err, NerErrnoObject::Folder, u"cannot read folder: ", eErr, sErr);
    for (const FolderEntry& entry : entries) {
        if (S_ISDIR(entry.st.st_mode))
            continue;
        const CStringW full = folder + u"/" + NerPathFromNative(entry.name.c_str());
        const CStringA fullNative = NerPathToNative(full);
        DWORD e = 0;
        CStringW s;
        if (DeleteFileAt(folderFd, entry.name.c_str(), full, fullNative.GetString(), e, s)) {
            NerMainLog().Printf(u"KrRecursiveDeleteFolder: deleted %s\n", full);
        } else {
            eErr = e;
            sErr = CStringW(u"cannot delete file: ") + s;
            if (log)
                NerMainLog().Printf(u"KrRecursiveDeleteFolder: %s\n", sErr);
        }
    }
    if (depth != 0) {
        for (const FolderEntry& entry : entries) {
            if (!S_ISDIR(entry.st.st_mode))
                continue;
            const CStringW full = folder + u"/" + NerPathFromNative(entry.name.c_str());
            DWORD e = 0;
            CStringW s;
            bool ok;
            FdHolder sub(OpenFolderNoFollow(folderFd, entry.name.c_str()));
            if (sub.Get() < 0) {
                if (errno == ELOOP || errno == ENOTDIR) {
                    // It became a link since it was listed: the link goes, never its target.
                    ok = DeleteFileAt(folderFd, entry.name.c_str(), full, NerPathToNative(full).GetString(),
                                      e, s);
                    if (!ok)
                        s = CStringW(u"cannot delete file: ") + s;
                } else {
                    ok = SystemFailure(errno, NerErrnoObject::Folder, u"cannot read folder: ", e, s);
                }
            } else {
                ok = DeleteTreeAt(folderFd, entry.name.c_str(), sub.Get(), full,
                                  depth > 0 ? depth - 1 : depth, log, e, s);
            }
            if (!ok) {
                eErr = e;
                sErr = s;
                if (log)
                    NerMainLog().Printf(u"KrRecursiveDeleteFolder: folder error: %s\n", s);
            }
        }
    }
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
        SystemFailure(errno, NerErrnoObject::Folder, u"cannot delete file: ", eErr, sErr);
        if (log)
            NerMainLog().Printf(u"KrRecursiveDeleteFolder: cannot delete folder: %s\n", sErr);
        return false;
    }
    return true;
}

} // namespace

bool KrRecursiveDeleteFolder(const CStringW& folder, int depth, bool log, DWORD& eErr, CStringW& sErr) {
    CStringA native;
    if (!NativePath(folder, native, eErr, sErr))
        return false;
    struct stat st;
    if (::lstat(native.GetString(), &st) != 0) {
        // A path below a file names no folder either: there is nothing to delete.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        return SystemFailure(errno, NerErrnoObject::Folder, u"cannot read folder: ", eErr, sErr);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (!S_ISLNK(st.st_mode))
            return SystemFailure(ENOTDIR, NerErrnoObject::Folder, u"cannot read folder: ", eErr, sErr);
        if (!NerDeleteFile(folder, eErr, sErr)) {
            sErr = CStringW(u"cannot delete file: ") + sErr;
            return false;
        }
        return true;
    }
    FdHolder fd(OpenFolderNoFollow(AT_FDCWD, native.GetString()));
    if (fd.Get() < 0)
        return SystemFailure(errno, NerErrnoObject::Folder, u"cannot read folder: ", eErr, sErr);
    return DeleteTreeAt(AT_FDCWD, native.GetString(), fd.Get(), folder, depth, log, eErr, sErr);
}

} // namespace NER
