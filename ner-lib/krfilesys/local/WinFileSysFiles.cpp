// WinFileSys: files opened under handle numbers, the single transfers, sleep and wake, unlocked
// reading and the copy inside the file system.
//
// A handle's position is the file system's own: reads and writes go to it with pread and
// pwrite, so a file reopened after sleep, or anew for every read in unlocked reading, goes on
// where it was without a seek.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "krfilesys/local/LocalCopy.h"
#include "krfilesys/local/LocalToLocalCopy.h"
#include "krfilesys/local/WinFileSysInternal.h"
#include "portable/formats/ner-crypt.h"
#include "platform/errors.h"

namespace NER {

namespace {

constexpr DWORD kDownloadMode = 8; // read an existing file

// A plain file, or what open(2) says is none: a pipe, a device, a folder.
constexpr int kNotRegular = -2;

// A file written on in runs of this much has each run's write-back started as it is complete.
constexpr ULONGLONG kWriteBackStep = 1 << 20;

std::atomic<KrWriteBackHook> g_writeBackHook{nullptr};

// Every file written is synced before anyone renames it into place (its close's fsync, or the
// one a server's held answers wait for): starting the disk's work on each megabyte as it is
// written lets it go on while the rest comes, where that sync otherwise wrote the whole file
// after its last block. The sync stays; it only finds less to do. Writes that jump about start
// a run anew, and a file written in less than a step is left to the sync alone.
void StartWriteBack(KrOpenFileRecord& entry, ULONGLONG nAt, DWORD nCount) {
    if (nAt != entry.m_nWriteBackEnd)
        entry.m_nWriteBackFrom = nAt;
    entry.m_nWriteBackEnd = nAt + nCount;
    const ULONGLONG length = entry.m_nWriteBackEnd - entry.m_nWriteBackFrom;
    if (length < kWriteBackStep)
        return;
    const auto from = static_cast<off64_t>(entry.m_nWriteBackFrom);
    if (KrWriteBackHook hook = g_writeBackHook.load())
        hook(entry.m_file.Fd(), from, static_cast<off64_t>(length));
    else
        ::sync_file_range(entry.m_file.Fd(), from, static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
    entry.m_nWriteBackFrom = entry.m_nWriteBackEnd;
}

} // namespace

void KrSetWriteBackHookForTesting(KrWriteBackHook hook) {
    g_writeBackHook = hook;
}

int WinFileSys::OpenFlags(DWORD openMode, bool bUnlocked, bool bReopen) const {
    // An unlocked read or a reopen takes the existing file: nothing created or cut again.
    return O_NOCTTY | KrOpenModeFlags(openMode, bUnlocked || bReopen);
}

unsigned WinFileSys::NewFileMode() const {
    // New files get the folder options' permissions, never the set-id bits; the umask applies.
    const DWORD perms = m_Opts.nFilePerms;
    return (perms & 0x80000000u) ? (perms & 0777) : 0666;
}

int WinFileSys::OpenRegularFile(const CKrLocalItem& item, int flags, int& err, struct statx* pStatus) {
    const unsigned mode = NewFileMode();
    // The kind is all the open needs; a caller that answers with the file's information has the
    // rest asked in the same look.
    const unsigned wanted = pStatus != nullptr ? winfs::kStatxWanted : STATX_TYPE;
    int fd;
    struct statx own;
    struct statx& st = pStatus != nullptr ? *pStatus : own;
    bool seen = false;
    {
        CKrPendingIoScope pending(m_pendingIo);
        // Opened without blocking, so that a pipe planted under the name cannot hold the open.
        fd = item.OpenItem(flags | O_NONBLOCK, mode, &st, &seen, wanted);
    }
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if ((!seen && ::statx(fd, "", AT_EMPTY_PATH, wanted, &st) != 0) || !S_ISREG(st.stx_mode)) {
        ::close(fd);
        err = EINVAL;
        return kNotRegular;
    }
    // The status flags F_SETFL changes are those the open was given: no need to read them back.
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

WinFileSys::KrTry WinFileSys::OpenFailure(const CKrLocalItem& item, int fd, int err, const CStringW& prefix,
                                          const CStringW& local, DWORD& eErr, CStringW& sErr) {
    if (fd == kNotRegular) {
        eErr = kNerErrKindGeneral;
        sErr = prefix + u"not a regular file";
        return KrTry::Final;
    }
    if (!item.Refusal().IsEmpty()) {
        eErr = kNerErrKindAccess;
        sErr = prefix + item.Refusal();
        return KrTry::Final;
    }
    if (err == EXDEV) {
        eErr = kNerErrKindAccess;
        sErr = prefix + KrLeavesRootText(local);
        return KrTry::Final;
    }
    Fail(err, prefix.GetString(), eErr, sErr);
    return KrTry::Failed;
}

// --- handles ---------------------------------------------------------------------------------------

bool WinFileSys::OpenFileEx(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD infoMode,
                            NerFileInfo& info, NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) {
    if (!(infoMode & kKrInfoItem))
        return KrFileSys::OpenFileEx(h, sPath, openMode, infoMode, info, parentInfo, eErr, sErr);
    // The open looks at the descriptor it made anyway; the answer describes the file from that
    // look rather than from a second one of the same descriptor a moment later. A file system
    // built on this one whose own open does not come here answers by its own handle's look.
    struct statx st {};
    m_pOpenLook = &st;
    m_bOpenLooked = false;
    const bool opened = OpenFile(h, sPath, openMode, eErr, sErr);
    const bool looked = m_bOpenLooked;
    m_pOpenLook = nullptr;
    m_bOpenLooked = false;
    if (!opened)
        return false;
    if (looked) {
        FillFromStatx(st, false, info);
        ShiftTimes(info);
    } else if (!GetInfoByHandle(h, info, eErr, sErr)) {
        return false;
    }
    return ParentInfoAfter(infoMode, sPath, parentInfo, eErr, sErr);
}

bool WinFileSys::OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) {
    // Taken here: an open reached from elsewhere during this one leaves the look alone.
    struct statx* const pWanted = m_pOpenLook;
    m_pOpenLook = nullptr;
    // The open looks at what it opened in any case; the length it sees spares the close a look
    // of its own.
    struct statx own {};
    struct statx* const pStatus = pWanted != nullptr ? pWanted : &own;
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    KrOpenFileRecord& entry = Entry(h);
    entry.Reset();
    const bool unlocked = m_bUnlockedRead && !KrOpenModeWrites(openMode);
    const int flags = OpenFlags(openMode, unlocked, false);
    const CStringW prefix = CStringW(u"cannot open file '") + local + u"': ";
    return Retrying(
        "OpenFile", "OpenFile", eErr, sErr,
        [&] {
            CKrLocalItem item;
            if (!OpenLocal(local, item, prefix.GetString(), eErr, sErr, true))
                return KrTry::Failed;
            int err = 0;
            const int fd = OpenRegularFile(item, flags, err, pStatus);
            if (fd >= 0) {
                if (unlocked) {
                    ::close(fd); // each read opens the file anew
                } else {
                    entry.m_file.Attach(fd, local);
                    if ((pStatus->stx_mask & STATX_SIZE) != 0)
                        entry.m_nKnownLength = static_cast<LONGLONG>(pStatus->stx_size);
                    // Only a descriptor kept is what the look saw; an unlocked read's file is
                    // described by its path when asked.
                    m_bOpenLooked = pWanted != nullptr;
                }
                entry.m_sRelPath = sPath;
                entry.m_nPosition = 0;
                entry.m_nMode = openMode;
                entry.m_bElevated = false;
                // An open that may create or cut the file changes its folder and its inode.
                if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0)
                    NoteChanged(fd, item.ParentFd());
                else
                    NoteChanged(-1, -1);
                return KrTry::Done;
            }
            return OpenFailure(item, fd, err, prefix, local, eErr, sErr);
        },
        [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            if (!fs->OpenFile(h, local, openMode, e, s))
                return false;
            entry.m_bElevated = true;
            return true;
        });
}

bool WinFileSys::CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) {
    KrOpenFileRecord& entry = Entry(h);
    if (entry.IsUpload())
        return FinishUpload(entry, true, eErr, sErr);
    if (entry.m_bElevated) {
        DWORD eConnect = 0;
        CStringW sConnect;
        if (!m_elevatedFs.ConnectElevatedLocal(m_Conn.m_RunOpts.m_bCopyLockedFiles, m_pProgress, eConnect,
                                               sConnect)) {
            sErr.AppendFormat(u"; Elevating %S: %s", "CloseFile", sConnect);
            return false; // the entry stays, so that a later close may still reach the server
        }
        CStringW sServer;
        const bool ok = m_elevatedFs->CloseFile(h, eErr, sServer);
        entry.Reset();
        if (!ok)
            sErr.AppendFormat(u"; Elevated %S: %s", "CloseFile", sServer);
        return ok;
    }
    const DWORD mode = entry.m_nMode;
    const CStringW rel = entry.m_sRelPath;
    if (!entry.m_file.IsOpen() && !KrOpenModeWrites(mode))
        NoteChanged(-1, -1);
    // A written file closed while asleep has no descriptor to note: its volume is flushed.
    if (entry.m_file.IsOpen()) {
        struct stat st {};
        if (m_pChanged != nullptr && KrOpenModeWrites(mode)) {
            // Only a large file is worth its own fsync: a small one is counted and goes with
            // the volume's flush. Either way the answer waits for the bytes to be on the disk, so
            // a length another program changed meanwhile only chooses the other of the two.
            LONGLONG length = entry.m_nKnownLength;
            if (length < 0)
                length = ::fstat(entry.m_file.Fd(), &st) == 0 ? static_cast<LONGLONG>(st.st_size) : 0;
            if (length >= kKrLargeWrittenFile) {
                ++m_pChanged->nLargeCloses;
                NoteChanged(entry.m_file.Fd(), -1, -1, true);
            } else {
                ++m_pChanged->nSmallCloses;
                ++m_pChanged->nSteps;
            }
        } else {
            NoteChanged(-1, -1);
        }
        // What was written reaches the disk before anyone renames the file into place.
        if (KrOpenModeWrites(mode) && !m_bCloseUnsynced && ::fsync(entry.m_file.Fd()) != 0 &&
            errno != EINVAL) {
            Fail(errno, u"Cannot close file: ", eErr, sErr);
            entry.Reset();
            return false;
        }
        DWORD win32 = 0;
        if (!entry.m_file.Close(win32, sErr)) {
            const CStringW text = MapWin32Error(win32, eErr);
            sErr = CStringW(u"Cannot close file: ") + text;
            entry.Reset();
            return false;
        }
    }
    entry.m_nPosition = 0;
    if ((mode & 3) == 1 || (mode & 3) == 2) {
        DWORD eOwner = 0;
        CStringW sOwner;
        if (!SetFileOwnerIfYouCan(rel, eOwner, sOwner))
            Message(2, CStringW(u"Setting File Owner on Close: ") + sOwner);
    }
    entry.Reset();
    return true;
}

bool WinFileSys::GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) {
    KrOpenFileRecord& entry = Entry(h);
    if (entry.m_bElevated)
        return Elevate("GetFilePosn", eErr, sErr,
                       [&](KrFileSys* fs, DWORD& e, CStringW& s) { return fs->GetFilePosn(h, nPosn, e, s); });
    nPosn = static_cast<LONGLONG>(entry.m_nPosition);
    return true;
}

bool WinFileSys::SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) {
    KrOpenFileRecord& entry = Entry(h);
    if (entry.m_bElevated)
        return Elevate("SetFilePosn", eErr, sErr,
                       [&](KrFileSys* fs, DWORD& e, CStringW& s) { return fs->SetFilePosn(h, nPosn, e, s); });
    if (!entry.m_file.IsOpen() && entry.m_sRelPath.IsEmpty())
        return Fail(EBADF, u"Cannot set file posn: ", eErr, sErr);
    if (nPosn < 0)
        return Fail(EINVAL, u"Cannot set file posn: ", eErr, sErr);
    entry.m_nPosition = static_cast<ULONGLONG>(nPosn);
    return true;
}

bool WinFileSys::ReadUnlocked(KrOpenFileRecord& entry, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr,
                              CStringW& sErr) {
    CStringW local;
    if (!ToLocalPath(entry.m_sRelPath, true, true, local, eErr, sErr))
        return false;
    const CStringW prefix = CStringW(u"uber-unlocked cannot open file '") + local + u"': ";
    m_retry.Init(static_cast<int>(m_Conn.m_RunOpts.m_nRetryTimeoutSec), m_pProgress);
    int fd = -1;
    for (;;) {
        CKrLocalItem item;
        if (OpenLocal(local, item, prefix.GetString(), eErr, sErr)) {
            int err = 0;
            fd = OpenRegularFile(item, O_RDONLY | O_NOCTTY, err);
            if (fd >= 0)
                break;
            if (fd == kNotRegular || !item.Refusal().IsEmpty()) {
                eErr = fd == kNotRegular ? kNerErrKindGeneral : kNerErrKindAccess;
                sErr = prefix + (fd == kNotRegular ? CStringW(u"not a regular file") : item.Refusal());
                return false;
            }
            Fail(err, prefix.GetString(), eErr, sErr);
        }
        if (eErr != kNerErrKindNetwork || !WaitAfterNetworkFailure("ReadBuf", eErr, sErr))
            return false;
    }
    ssize_t n;
    do {
        n = ::pread(fd, pBuffer, nCount, static_cast<off_t>(entry.m_nPosition));
    } while (n < 0 && errno == EINTR && !m_pendingIo.TakeAborted());
    const int err = errno;
    ::close(fd);
    if (n < 0) {
        const CStringW readPrefix = CStringW(u"uber-unlocked cannot read file '") + local + u"': ";
        return Fail(err, readPrefix.GetString(), eErr, sErr);
    }
    nGot = static_cast<DWORD>(n);
    entry.m_nPosition += nGot;
    return true;
}

bool WinFileSys::ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    KrOpenFileRecord& entry = Entry(h);
    if (entry.m_bElevated) {
        DWORD eConnect = 0;
        CStringW sConnect;
        if (!m_elevatedFs.ConnectElevatedLocal(m_Conn.m_RunOpts.m_bCopyLockedFiles, m_pProgress, eConnect,
                                               sConnect)) {
            sErr += CStringW(u"; Elevated ReadBuf: ") + sConnect;
            return false;
        }
        CStringW sServer;
        if (!m_elevatedFs->ReadBuf(h, pBuffer, nCount, nGot, eErr, sServer)) {
            sErr += CStringW(u"; Elevated ReadBuf: ") + sServer;
            return false;
        }
        return true;
    }
    if (!entry.m_file.IsOpen() && !entry.m_sRelPath.IsEmpty() && !KrOpenModeWrites(entry.m_nMode) &&
        !m_bSleeping)
        return ReadUnlocked(entry, pBuffer, nCount, nGot, eErr, sErr);
    const CStringW prefix = CStringW(u"Error reading file '") + entry.m_file.Path() + u"': ";
    m_retry.Init(static_cast<int>(m_Conn.m_RunOpts.m_nRetryTimeoutSec), m_pProgress);
    for (;;) {
        ssize_t n;
        {
            CKrPendingIoScope pending(m_pendingIo);
            do {
                n = ::pread(entry.m_file.Fd(), pBuffer, nCount, static_cast<off_t>(entry.m_nPosition));
            } while (n < 0 && errno == EINTR && !m_pendingIo.TakeAborted());
        }
        if (n >= 0) {
            nGot = static_cast<DWORD>(n);
            entry.m_nPosition += nGot;
            return true;
        }
        Fail(errno, prefix.GetString(), eErr, sErr);
        if (eErr != kNerErrKindNetwork || !WaitAfterNetworkFailure("ReadBuf", eErr, sErr))
            return false;
    }
}

bool WinFileSys::ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                            CStringW& sErr) {
    std::vector<char> buffer(nCount > 0 ? nCount : 1);
    if (!ReadBuf(h, buffer.data(), nCount, nGot, eErr, sErr))
        return false;
    sCrcA = NerMd5Hex(buffer.data(), static_cast<int>(nGot));
    return true;
}

bool WinFileSys::WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    KrOpenFileRecord& entry = Entry(h);
    if (entry.m_bElevated)
        return Elevate("WriteBuf", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            return fs->WriteBuf(h, pData, nCount, e, s);
        });
    const CStringW prefix = CStringW(u"Cannot write local file '") + entry.m_file.Path() + u"': ";
    m_retry.Init(static_cast<int>(m_Conn.m_RunOpts.m_nRetryTimeoutSec), m_pProgress);
    DWORD done = 0;
    for (;;) {
        bool failed = false;
        {
            CKrPendingIoScope pending(m_pendingIo);
            while (done < nCount) {
                const ssize_t n = ::pwrite(entry.m_file.Fd(), static_cast<const char*>(pData) + done,
                                           nCount - done, static_cast<off_t>(entry.m_nPosition + done));
                if (n < 0 && errno == EINTR && !m_pendingIo.TakeAborted())
                    continue;
                if (n < 0) {
                    failed = true;
                    break;
                }
                if (n == 0) {
                    entry.m_nKnownLength = -1;
                    eErr = kNerErrKindGeneral;
                    sErr.Format(u"written less than requested for file %s: %d != %d", entry.m_file.Path(),
                                static_cast<int>(nCount), static_cast<int>(done));
                    return false;
                }
                done += static_cast<DWORD>(n);
            }
        }
        if (!failed) {
            StartWriteBack(entry, entry.m_nPosition, nCount);
            entry.m_nPosition += nCount;
            if (entry.m_nKnownLength >= 0 && static_cast<LONGLONG>(entry.m_nPosition) > entry.m_nKnownLength)
                entry.m_nKnownLength = static_cast<LONGLONG>(entry.m_nPosition);
            return true;
        }
        // Some of the bytes may be written.
        entry.m_nKnownLength = -1;
        Fail(errno, prefix.GetString(), eErr, sErr);
        if (eErr != kNerErrKindNetwork || !WaitAfterNetworkFailure("WriteBuf", eErr, sErr))
            return false;
    }
}

bool WinFileSys::SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    KrOpenFileRecord& entry = Entry(h);
    if (entry.m_bElevated)
        return Elevate("SetFileLength", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            return fs->SetFileLength(h, nLength, e, s);
        });
    if (nLength < 0)
        return Fail(EINVAL, u"Cannot set file posn: ", eErr, sErr);
    if (::ftruncate(entry.m_file.Fd(), static_cast<off_t>(nLength)) != 0) {
        entry.m_nKnownLength = -1;
        return Fail(errno, u"Cannot set file length: ", eErr, sErr);
    }
    entry.m_nPosition = static_cast<ULONGLONG>(nLength);
    if (entry.m_nKnownLength >= 0)
        entry.m_nKnownLength = nLength;
    return true;
}

bool WinFileSys::SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                                     CStringW& sErr) {
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    const CStringW prefix = CStringW(u"cannot open file '") + local + u"': ";
    CKrLocalItem item;
    if (!OpenLocal(local, item, prefix.GetString(), eErr, sErr))
        return false;
    int err = 0;
    const int fd = OpenRegularFile(item, O_WRONLY | O_CREAT | O_NOCTTY, err);
    if (fd == kNotRegular) {
        eErr = kNerErrKindGeneral;
        sErr = prefix + u"not a regular file";
        return false;
    }
    if (fd < 0 && !item.Refusal().IsEmpty()) {
        eErr = kNerErrKindAccess;
        sErr = prefix + item.Refusal();
        return false;
    }
    if (fd < 0)
        return Fail(err, prefix.GetString(), eErr, sErr);
    bool ok = true;
    if (nLength < 0)
        ok = Fail(EINVAL, u"Cannot set file posn: ", eErr, sErr);
    else if (::ftruncate(fd, static_cast<off_t>(nLength)) != 0)
        ok = Fail(errno, u"Cannot set file length: ", eErr, sErr);
    // The blocks are reserved zero-filled: what the disk held there before is never shown.
    else if ((options & 0x01) && nLength > 0)
        if (int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(nLength)))
            ok = Fail(rc, u"Cannot set valid data length: ", eErr, sErr);
    ::close(fd);
    return ok;
}

bool WinFileSys::SetSleepMode(bool bSleep, DWORD& eErr, CStringW& sErr) {
    for (POSITION pos = m_openFiles.GetStartPosition(); pos;) {
        KrOpenFileRecord& entry = m_openFiles.GetNextValue(pos);
        if (entry.IsUpload())
            continue; // its temporary file has no name to reopen; the target must not be written
        if (bSleep) {
            entry.m_file.CloseQuiet(); // the position, the path and the mode stay
            continue;
        }
        if (entry.m_sRelPath.IsEmpty() || entry.m_bElevated || entry.m_file.IsOpen())
            continue;
        CStringW local;
        if (!ToLocalPath(entry.m_sRelPath, true, true, local, eErr, sErr))
            return false;
        const CStringW prefix = CStringW(u"Cannot open file on wakeup ") + local + u": ";
        CKrLocalItem item;
        if (!OpenLocal(local, item, prefix.GetString(), eErr, sErr))
            return false;
        const bool unlocked = m_bUnlockedRead && !KrOpenModeWrites(entry.m_nMode);
        int err = 0;
        const int fd = OpenRegularFile(item, OpenFlags(entry.m_nMode, unlocked, true), err);
        if (fd < 0)
            return Fail(fd == kNotRegular ? EINVAL : err, prefix.GetString(), eErr, sErr);
        if (unlocked)
            ::close(fd);
        else
            entry.m_file.Attach(fd, local);
        // Asleep, the file was anybody's to change.
        entry.m_nKnownLength = -1;
    }
    m_bSleeping = bSleep;
    return true;
}

bool WinFileSys::GetFileModePath(DWORD64 h, DWORD& openMode, CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    (void)eErr;
    (void)sErr;
    KrOpenFileRecord& entry = Entry(h);
    openMode = entry.m_bElevated ? 0 : entry.m_nMode;
    sPath = entry.m_bElevated ? CStringW() : entry.m_sRelPath;
    return true;
}

// --- single transfers ------------------------------------------------------------------------------

int WinFileSys::BeginUpload(const CKrLocalItem& item, const CStringW& sLocal, KrOpenFileRecord& entry) {
    struct stat st;
    bool replacing = false;
    if (::fstatat(item.ParentFd(), item.Leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return kNotRegular; // a pipe or a device is not replaced by a file
        // A temporary name whose flush the caller takes over holds no file of anyone's: what a
        // killed run left there is removed, never taken after.
        replacing = S_ISREG(st.st_mode) && !m_bDeferFlush;
        // Whoever could not write the file in place may not replace it either.
        if (replacing && ::faccessat(item.ParentFd(), item.Leaf(), W_OK, AT_EACCESS) != 0)
            return errno;
    } else if (errno != ENOENT) {
        return errno;
    }
    // Made with the mode of a new file, so the umask and the folder's default ACL say what that
    // mode is; the content is written under 0600 and the mode comes back at the commit, unless
    // the upload replaces a file, whose mode and owner it keeps.
    NerAtomicWriteOptions options = KrTempBesideOptions(item);
    options.mode = static_cast<mode_t>(NewFileMode());
    options.exactMode = false;
    options.likeReplaced = true;
    int err;
    {
        CKrPendingIoScope pending(m_pendingIo);
        // Into the caller's temporary name itself, as the local copies write there: no name of
        // its own, no sync and no rename (the caller flushes its copies together).
        err = m_bDeferFlush ? entry.m_deferred.Begin(item, options.mode)
                            : entry.m_upload.Begin(item.Leaf(), options);
    }
    if (err != 0)
        return err;
    auto abandon = [&entry] {
        entry.m_upload.Abandon();
        entry.m_deferred.Abandon();
    };
    struct stat made;
    const int fd = m_bDeferFlush ? entry.m_deferred.Fd() : entry.m_upload.Fd();
    if (::fstat(fd, &made) != 0)
        err = errno;
    // A replaced file keeps who may read it: its access ACL as well as its mode and owner.
    if (err == 0 && replacing)
        err = KrCopyAccessAcl(item, fd);
    // While it is written only its owner may: the ACL's mask shuts its named entries out too.
    if (err == 0 && ::fchmod(fd, 0600) != 0)
        err = errno;
    if (err != 0) {
        abandon();
        return err;
    }
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        err = errno;
        abandon();
        return err;
    }
    entry.m_nUploadNewMode = made.st_mode & 0777;
    entry.m_file.Attach(own, sLocal);
    return 0;
}

bool WinFileSys::FinishUpload(KrOpenFileRecord& entry, bool bCommit, DWORD& eErr, CStringW& sErr) {
    const CStringW rel = entry.m_sRelPath;
    entry.m_file.CloseQuiet(); // the writer's own descriptor is the one that is synced and closed
    if (!bCommit) {
        entry.Reset(); // the temporary file goes; the target is as it was
        return true;
    }
    const bool deferred = entry.m_deferred.IsOpen();
    const int fd = deferred ? entry.m_deferred.Fd() : entry.m_upload.Fd();
    int err = 0;
    if (::fchmod(fd, entry.m_nUploadNewMode) != 0)
        err = errno;
    // The file the caller flushes later gets its owner on its open descriptor, as a local copy's
    // does, rather than by its name afterwards.
    bool owned = false;
    if (err == 0 && deferred) {
        uid_t uid = static_cast<uid_t>(-1);
        gid_t gid = static_cast<gid_t>(-1);
        owned = NewFileOwner(uid, gid) ? ::fchown(fd, uid, gid) == 0 : m_sSystemUserId.IsEmpty();
    }
    if (err == 0) {
        CKrPendingIoScope pending(m_pendingIo);
        err = deferred ? entry.m_deferred.Commit() : entry.m_upload.Commit();
    }
    const int mode = static_cast<int>(entry.m_nUploadNewMode);
    entry.Reset();
    if (err != 0)
        return Fail(err, u"Cannot close file: ", eErr, sErr);
    if (owned) {
        m_nCopiedMode = mode;
        return true;
    }
    DWORD eOwner = 0;
    CStringW sOwner;
    if (!SetFileOwnerIfYouCan(rel, eOwner, sOwner))
        Message(2, CStringW(u"Setting File Owner on Close: ") + sOwner);
    return true;
}

bool WinFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    KrOpenFileRecord& entry = Entry(0);
    entry.Reset();
    const CStringW prefix = CStringW(u"cannot open file '") + local + u"': ";
    return Retrying(
        "OpenFile", "OpenUpload", eErr, sErr,
        [&] {
            CKrLocalItem item;
            if (!OpenLocal(local, item, prefix.GetString(), eErr, sErr))
                return KrTry::Failed;
            const int err = BeginUpload(item, local, entry);
            if (err == 0) {
                entry.m_sRelPath = sPath;
                entry.m_nPosition = 0;
                entry.m_nMode = kKrOpenWrite | kKrOpenCreateAlways;
                return KrTry::Done;
            }
            if (err == kNotRegular) {
                eErr = kNerErrKindGeneral;
                sErr = prefix + u"not a regular file";
                return KrTry::Final;
            }
            Fail(err, prefix.GetString(), eErr, sErr);
            return KrTry::Failed;
        },
        // The local server writes the upload beside the target the same way.
        [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            if (!fs->OpenUpload(local, nLength, e, s))
                return false;
            entry.m_bElevated = true;
            return true;
        });
}

bool WinFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    // An upload the local server opened goes on as an upload there: a server that answers the
    // open together with the first bytes reports a refused open at this call, never as a write
    // to a handle it does not have.
    if (Entry(0).m_bElevated) {
        if (!Elevate("UploadBuf", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
                return fs->UploadBuf(pData, nCount, e, s);
            }))
            return false;
    } else if (!WriteBuf(0, pData, nCount, eErr, sErr)) {
        return false;
    }
    m_nTransferDone += nCount;
    if (m_pProgress) {
        if (m_pProgress->CheckSourceChanged(eErr, sErr))
            return false;
        if (!m_pProgress->OnProgress(m_nTransferDone, 0, eErr, sErr))
            return false;
    }
    return true;
}

bool WinFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    KrOpenFileRecord& entry = Entry(0);
    if (entry.IsUpload())
        return FinishUpload(entry, bCommit, eErr, sErr);
    if (entry.m_bElevated) {
        const bool ok = Elevate("CloseUpload", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            return fs->CloseUpload(bCommit, e, s);
        });
        if (ok || m_elevatedFs.IsConnected())
            entry.Reset();
        return ok;
    }
    return CloseFile(0, eErr, sErr);
}

bool WinFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    KrOpenFileRecord& entry = Entry(0);
    entry.Reset();
    m_TransferInfo.Clear();
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    if (m_bReadSnapshot) {
        CStringW snapshot, sSnap;
        DWORD eSnap = eErr;
        if (!GetShadowCopy(local, snapshot, eSnap, sSnap)) {
            sErr = CStringW(u"Snapping Locked File: ") + sSnap;
            m_Conn.m_RunOpts.m_bCopyLockedFiles = false;
            eErr = kNerErrKindInUse; // the file stays as locked as it was
            return false;
        }
        local = snapshot;
    }
    const CStringW prefix = CStringW(u"Cannot open local file '") + local + u"' for read: ";
    int fd = -1;
    if (!Retrying(
            "OpenDownload", "OpenDownload", eErr, sErr,
            [&] {
                CKrLocalItem item;
                if (!OpenLocal(local, item, prefix.GetString(), eErr, sErr))
                    return KrTry::Failed;
                int err = 0;
                fd = OpenRegularFile(item, O_RDONLY | O_NOCTTY, err);
                if (fd >= 0)
                    return KrTry::Done;
                return OpenFailure(item, fd, err, prefix, local, eErr, sErr);
            },
            [&](KrFileSys* fs, DWORD& e, CStringW& s) {
                if (!fs->OpenDownload(local, nLength, e, s))
                    return false;
                m_TransferInfo = m_elevatedFs->m_TransferInfo;
                entry.m_bElevated = true;
                return true;
            }))
        return false;
    if (entry.m_bElevated)
        return true; // the local server reads it
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        const CStringW sizePrefix = CStringW(u"Cannot get size of ") + local + u": ";
        return Fail(err, sizePrefix.GetString(), eErr, sErr);
    }
    m_TransferInfo.m_nSize = static_cast<LONGLONG>(st.st_size);
    m_TransferInfo.m_nModTime = st.st_mtime > 0 ? static_cast<DWORD>(st.st_mtime) : 0;
    entry.m_file.Attach(fd, local);
    entry.m_sRelPath = sPath;
    entry.m_nPosition = 0;
    entry.m_nMode = kDownloadMode;
    return true;
}

bool WinFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    if (!ReadBuf(0, pBuffer, nSize, nGot, eErr, sErr))
        return false;
    m_nTransferDone += nGot;
    if (m_pProgress) {
        if (m_pProgress->CheckSourceChanged(eErr, sErr))
            return false;
        if (!m_pProgress->OnProgress(m_nTransferDone, 0, eErr, sErr))
            return false;
    }
    return true;
}

bool WinFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    (void)bCommit;
    return CloseFile(0, eErr, sErr);
}

// --- copy inside ------------------------------------------------------------------------------------------

bool WinFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    // The copy between two local file systems, with this one on both ends; the size it saw is
    // not needed here.
    LONGLONG nBytes = 0;
    return KrCopyFileLocalToLocal(this, sFrom, this, sTo, nBytes, eErr, sErr);
}

} // namespace NER
