// WinFileSys: the operations that change the namespace: moves, deletions, folders and links.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "krfilesys/local/LocalCopy.h"
#include "krfilesys/local/WinFileSysInternal.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "platform/errors.h"

namespace NER {

namespace {

constexpr size_t kUploadBlock = 1 << 18;

int StatxAt(int dirFd, const char* name, struct statx& st) {
    return ::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, winfs::kStatxWanted, &st);
}

} // namespace

bool WinFileSys::IsVolumeRoot(const CKrLocalItem& item) {
    if (!item.IsConfined() && std::string(item.Leaf()) == ".")
        return true; // the computer's "/"
    struct statx st;
    return StatxAt(item.ParentFd(), item.Leaf(), st) == 0 && S_ISDIR(st.stx_mode) && winfs::IsMountRoot(st);
}

// --- moves ----------------------------------------------------------------------------------------

bool WinFileSys::MoveFileInternal(const CStringW& sFrom, const CStringW& sTo, bool bFromOutside,
                                  const CStringW& sToRel, DWORD& eErr, CStringW& sErr) {
    (void)sToRel; // an existing target is replaced by the rename itself, never deleted first
    return Retrying(
        "MoveFileInternal", "MoveFile", eErr, sErr,
        [&] {
            CKrLocalItem from, to;
            DWORD win32 = 0;
            int err = 0;
            CStringW why;
            // A file from outside the connection (a temporary file) is no path below the root.
            if (bFromOutside) {
                if (!from.Open(nullptr, sFrom, win32, err, why)) {
                    const CStringW text = MapWin32Error(win32, eErr);
                    sErr = why.IsEmpty() ? text : why;
                    return KrTry::Failed;
                }
            } else if (!OpenLocal(sFrom, from, u"", eErr, sErr)) {
                return KrTry::Failed;
            }
            if (!OpenLocal(sTo, to, u"", eErr, sErr))
                return KrTry::Failed;
            ForgetHeld(from);
            ForgetHeld(to);
            if (::renameat(from.ParentFd(), from.Leaf(), to.ParentFd(), to.Leaf()) == 0) {
                // Both names; a folder moved has its own entry for the folder above changed too
                // (a file's content was promised by its close).
                const int moved = NotesItems() ? ::openat(to.ParentFd(), to.Leaf(),
                                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                               : -1;
                NoteChanged(moved, from.ParentFd(), to.ParentFd());
                if (moved >= 0)
                    ::close(moved);
                return KrTry::Done;
            }
            if (errno != EXDEV)
                Fail(errno, u"", eErr, sErr);
            else if (KrMoveLocalFileAcross(from, to, win32, sErr))
                return KrTry::Done;
            else
                MapWin32Error(win32, eErr);
            return KrTry::Failed;
        },
        [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            m_held.Clear();
            return fs->MoveFile(sFrom, sTo, e, s);
        });
}

bool WinFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringW from, to;
    if (!ToLocalPath(sFrom, true, true, from, eErr, sErr) || !ToLocalPath(sTo, true, true, to, eErr, sErr))
        return false;
    return MoveFileInternal(from, to, false, sTo, eErr, sErr);
}

bool WinFileSys::MoveFileFromLocal(const CStringW& sLocalFrom, const CStringW& sTo, DWORD& eErr,
                                   CStringW& sErr) {
    CStringW to;
    if (!ToLocalPath(sTo, true, true, to, eErr, sErr))
        return false;
    if (MoveFileInternal(sLocalFrom, to, true, sTo, eErr, sErr))
        return SetFileOwnerIfYouCan(sTo, eErr, sErr);
    if (eErr != kNerErrKindAccess)
        return false;
    // Refused: the content is written to the target instead, and the local file goes.
    DWORD eUp = 0;
    CStringW sUp;
    if (UploadFromLocalFile(sLocalFrom, sTo, eUp, sUp)) {
        NerDeleteFileQuiet(sLocalFrom);
        return true;
    }
    sErr += CStringW(u"; Cannot KrUploadFileFromFile either: ") + sUp;
    return false;
}

bool WinFileSys::UploadFromLocalFile(const CStringW& sLocal, const CStringW& sToRel, DWORD& eErr,
                                     CStringW& sErr) {
    CKrLocalItem source;
    DWORD win32 = 0;
    int err = 0;
    if (!source.Open(nullptr, sLocal, win32, err, sErr)) {
        MapWin32Error(win32, eErr);
        return false;
    }
    int fd = source.OpenItem(O_RDONLY | O_NOFOLLOW | O_NOCTTY, 0);
    if (fd < 0)
        return Fail(errno, u"cannot open file for upload: ", eErr, sErr);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"not a regular file: ") + sLocal;
        return false;
    }
    if (!OpenUpload(sToRel, static_cast<ULONGLONG>(st.st_size), eErr, sErr)) {
        ::close(fd);
        return false;
    }
    std::vector<char> buffer(kUploadBlock);
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = Fail(errno, u"reading file for upload: ", eErr, sErr);
            break;
        }
        if (got == 0)
            break;
        if (!UploadBuf(buffer.data(), static_cast<DWORD>(got), eErr, sErr)) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    DWORD eClose = 0;
    CStringW sClose;
    if (!CloseUpload(ok, eClose, sClose) && ok) {
        eErr = eClose;
        sErr = sClose;
        ok = false;
    }
    return ok;
}

bool WinFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringW from, to;
    if (!ToLocalPath(sFrom, true, true, from, eErr, sErr) || !ToLocalPath(sTo, true, true, to, eErr, sErr))
        return false;
    return Retrying(
        "MoveFolder", "MoveFolder", eErr, sErr,
        [&] {
            CKrLocalItem a, b;
            if (!OpenLocal(from, a, u"", eErr, sErr) || !OpenLocal(to, b, u"", eErr, sErr))
                return KrTry::Failed;
            ForgetHeld(a);
            ForgetHeld(b);
            // Never over an existing name, never by copying across file systems.
            if (::renameat2(a.ParentFd(), a.Leaf(), b.ParentFd(), b.Leaf(), RENAME_NOREPLACE) == 0)
                return KrTry::Done;
            Fail(errno, u"", eErr, sErr);
            return KrTry::Failed;
        },
        [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            m_held.Clear();
            return fs->MoveFolder(from, to, e, s);
        });
}

bool WinFileSys::MoveFileNoReplace(const CStringW& sFrom, const CStringW& sTo, bool& bAtomic, DWORD& eErr,
                                   CStringW& sErr) {
    bAtomic = true;
    CStringW from, to;
    if (!ToLocalPath(sFrom, true, true, from, eErr, sErr) || !ToLocalPath(sTo, true, true, to, eErr, sErr))
        return false;
    return Retrying(
        "MoveFileNoReplace", "MoveFileNoReplace", eErr, sErr,
        [&] {
            CKrLocalItem a, b;
            if (!OpenLocal(from, a, u"", eErr, sErr) || !OpenLocal(to, b, u"", eErr, sErr))
                return KrTry::Failed;
            ForgetHeld(a);
            ForgetHeld(b);
            bAtomic = true;
            if (::renameat2(a.ParentFd(), a.Leaf(), b.ParentFd(), b.Leaf(), RENAME_NOREPLACE) == 0)
                return KrTry::Done;
            if (errno != EINVAL && errno != ENOSYS) {
                Fail(errno, u"", eErr, sErr);
                return KrTry::Failed;
            }
            // A link fails on an existing name in the same step as well; the first name then goes.
            if (::linkat(a.ParentFd(), a.Leaf(), b.ParentFd(), b.Leaf(), 0) == 0) {
                ::unlinkat(a.ParentFd(), a.Leaf(), 0);
                return KrTry::Done;
            }
            if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
                Fail(errno, u"", eErr, sErr);
                return KrTry::Failed;
            }
            // Neither: the name is looked at and then filled, which another writer may race.
            bAtomic = false;
            struct statx st;
            if (StatxAt(b.ParentFd(), b.Leaf(), st) == 0) {
                Fail(EEXIST, u"", eErr, sErr);
                return KrTry::Failed;
            }
            if (::renameat(a.ParentFd(), a.Leaf(), b.ParentFd(), b.Leaf()) == 0)
                return KrTry::Done;
            Fail(errno, u"", eErr, sErr);
            return KrTry::Failed;
        },
        [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            m_held.Clear();
            bool atomic = false;
            const bool ok = fs->MoveFileNoReplace(from, to, atomic, e, s);
            bAtomic = atomic;
            return ok;
        });
}

// --- deletions and folders -------------------------------------------------------------------------------

bool WinFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    return Retrying(
        "DeleteFile", "DeleteFile", eErr, sErr,
        [&] {
            CKrLocalItem item;
            if (!OpenLocal(local, item, u"Cannot delete file: ", eErr, sErr))
                return KrTry::Failed;
            ForgetHeld(item);
            if (::unlinkat(item.ParentFd(), item.Leaf(), 0) == 0)
                return KrTry::Done;
            Fail(errno, u"Cannot delete file: ", eErr, sErr);
            return KrTry::Failed;
        },
        [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            m_held.Clear();
            return fs->DeleteFile(local, e, s);
        });
}

bool WinFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    if (local.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"Cannot delete Root Folder of Local Computer";
        return false;
    }
    return Retrying(
        "DeleteFolder", "DeleteFolder", eErr, sErr,
        [&] {
            CKrLocalItem item;
            if (!OpenLocal(local, item, u"Cannot delete folder: ", eErr, sErr))
                return KrTry::Failed;
            if (IsVolumeRoot(item)) {
                eErr = kNerErrKindGeneral;
                sErr = CStringW(u"Cannot delete Disk or Share: ") + local;
                return KrTry::Final;
            }
            ForgetHeld(item);
            if (::unlinkat(item.ParentFd(), item.Leaf(), AT_REMOVEDIR) == 0)
                return KrTry::Done;
            Fail(errno, u"Cannot delete folder: ", eErr, sErr);
            return KrTry::Failed;
        },
        [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            m_held.Clear();
            return fs->DeleteFolder(local, e, s);
        });
}

bool WinFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    m_bCreatedAlready = false;
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    if (local.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"Cannot create Root Folder of Local Computer";
        return false;
    }
    // The folder options' permissions; the process's umask still applies. The state folder and
    // the folders in it are their owner's alone.
    const DWORD perms = m_Opts.nFolderPerms;
    const mode_t treeMode = (perms & 0x80000000u) ? static_cast<mode_t>(perms & 07777) : 0777;
    const bool made = Retrying(
        "MakeFolder", "MakeFolder", eErr, sErr,
        [&] {
            CKrLocalItem item;
            if (!OpenLocal(local, item, u"", eErr, sErr))
                return KrTry::Failed;
            const mode_t mode = item.InStateFolder() ? 0700 : treeMode;
            if (IsVolumeRoot(item)) {
                eErr = kNerErrKindGeneral;
                sErr = CStringW(u"Cannot create Disk or Share: ") + local;
                return KrTry::Final;
            }
            if (::mkdirat(item.ParentFd(), item.Leaf(), mode) == 0) {
                // The new folder's inode and its name in the folder above.
                const int made = NotesItems() ? ::openat(item.ParentFd(), item.Leaf(),
                                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                              : -1;
                if (made >= 0) {
                    NoteChanged(made, item.ParentFd());
                    ::close(made);
                }
                return KrTry::Done;
            }
            const int err = errno;
            if (err != EEXIST) {
                Fail(err, u"", eErr, sErr);
                return KrTry::Failed;
            }
            struct stat st;
            if (::fstatat(item.ParentFd(), item.Leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode)) {
                m_bCreatedAlready = true;
                return KrTry::Done;
            }
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"Cannot create folder, because a file took its name already: ") + local;
            return KrTry::Final;
        },
        [&](KrFileSys* fs, DWORD& e, CStringW& s) { return fs->MakeFolder(local, e, s); });
    if (!made)
        return false;
    // A folder that was there already keeps its owner.
    return m_bCreatedAlready || SetFileOwnerIfYouCan(sPath, eErr, sErr);
}

// --- links ------------------------------------------------------------------------------------------------

bool WinFileSys::GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bUnreadable, DWORD& eErr,
                             CStringW& sErr) {
    bUnreadable = false;
    CKrLocalItem item;
    CStringW local;
    if (!OpenRel(sPath, item, local, u"Cannot open link: ", eErr, sErr))
        return false;
    struct stat st;
    if (::fstatat(item.ParentFd(), item.Leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Fail(errno, u"Cannot open link: ", eErr, sErr);
        if (MayElevate(eErr))
            return Elevate("GetLinkInfo", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
                return fs->GetLinkInfo(local, sTarget, bUnreadable, e, s);
            });
        return false;
    }
    std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    const ssize_t n = ::readlinkat(item.ParentFd(), item.Leaf(), text.data(), text.size() - 1);
    if (n < 0) {
        // An item whose link cannot be read: the target is unknown, not the item missing.
        bUnreadable = true;
        NerSetLastErrno(errno, NerErrnoObject::File);
        sTarget = CStringW(u"target-unknown: readlink: ") + NerGetLastErrorText();
        return true;
    }
    sTarget = NerPathFromNative(text.data(), static_cast<int>(n));
    if (item.LinkTargetIsFolder())
        sTarget = CStringW(u"dirlink:") + sTarget;
    return true;
}

bool WinFileSys::GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    CKrLocalItem item;
    CStringW local;
    if (!OpenRel(sPath, item, local, u"Cannot open symlink as file: ", eErr, sErr))
        return false;
    // What the link names, looked up beneath the root as any path is.
    struct statx st;
    const int fd = item.OpenItem(O_PATH, 0);
    const int rc = fd < 0 ? -1 : ::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, winfs::kStatxWanted, &st);
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    if (rc != 0 && !item.Refusal().IsEmpty()) {
        eErr = kNerErrKindAccess;
        sErr = u"Cannot open symlink as file: " + item.Refusal();
        return false;
    }
    if (rc != 0) {
        Fail(err, u"Cannot open symlink as file: ", eErr, sErr);
        if (MayElevate(eErr))
            return Elevate("GetLinkTargetInfo", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
                return fs->GetLinkTargetInfo(local, info, e, s);
            });
        return false;
    }
    FillFromStatx(st, false, info);
    return true;
}

bool WinFileSys::CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) {
    CStringW target = sTarget;
    // On Linux a junction is a symbolic link to a folder as well.
    if (target.StartsWithNoCase(u"dirlink:"))
        target = target.Mid(8);
    if (target.StartsWithNoCase(u"junction:"))
        target = target.Mid(9);
    CKrLocalItem item;
    CStringW local;
    if (!OpenRel(sPath, item, local, u"", eErr, sErr))
        return false;
    if (::symlinkat(NerPathToNative(target).GetString(), item.ParentFd(), item.Leaf()) == 0)
        return SetFileOwnerIfYouCan(sPath, eErr, sErr);
    Fail(errno, u"", eErr, sErr);
    if (MayElevate(eErr)) {
        if (!Elevate("CreateLink", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
                return fs->CreateLink(local, sTarget, e, s);
            }))
            return false;
        return SetFileOwnerIfYouCan(sPath, eErr, sErr);
    }
    return false;
}

bool WinFileSys::DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // The link itself goes, whatever it points to: unlink never follows it.
    return DeleteFile(sPath, eErr, sErr);
}

} // namespace NER
