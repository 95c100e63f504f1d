#include "synclib/engine/folder-lock.h"

#include <mutex>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstdlib>

#include "platform/atomicfile.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/procinfo.h"
#include "portable/base/ner-localize.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/state-cleanup.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/jobs/job-describe.h"
#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrWholeFile.h"

namespace NER {

namespace {

enum LockLogKind : int {
    kLogReadOnlyNoLock = 7401,
    kLogLocking,
    kLogOverrideDeleted,
    kLogOverrideFailed,
    kLogDeletedLock,
    kLogUnlockMirror,
    kLogUnlock,
    kLogStampFailed,
    kLogDeleteLockFailed,
    kLogTakenAwayLeft,
    kLogPutBackFailed,
};

constexpr int64_t kStaleLockHours = 48;
constexpr const char16_t* kStampName = u"_insync_v4.krl";

const KrFolderOptions& SideOpts(const CSyncJob& job, int side) {
    return (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
}

// Kept with the process id it was read for: a forked child that used its parent's start time
// would name a process that never ran, and another run would take its live lock for abandoned.
unsigned long long OwnStartTicks() {
    // No lock: a child forked while another thread held one would wait on it for ever. Two
    // threads that read it at once store the same values.
    static std::atomic<unsigned long long> ticks{0};
    static std::atomic<int> readFor{0};
    const int pid = static_cast<int>(::getpid());
    if (readFor.load(std::memory_order_acquire) != pid) {
        unsigned long long t = 0;
        NerGetProcessStartTicks(NerSystemProcRoot(), pid, t);
        ticks.store(t, std::memory_order_relaxed);
        readFor.store(pid, std::memory_order_release);
    }
    return ticks.load(std::memory_order_relaxed);
}

// The process named in a lock runs now: the same id, started at the same moment.
bool LockOwnerRuns(int pid, unsigned long long startTicks) {
    unsigned long long ticks = 0;
    return NerGetProcessStartTicks(NerSystemProcRoot(), pid, ticks) && ticks == startTicks;
}

// The process named in a lock of this job runs now and is another than this one.
bool LockOwnerRunsElsewhere(int pid, unsigned long long startTicks) {
    if (pid == static_cast<int>(::getpid()) && startTicks == OwnStartTicks())
        return false;
    return LockOwnerRuns(pid, startTicks);
}

// The computer part of a who text, after its last "@" (a job's name may hold one, a computer's
// name never does).
CStringA WhoComputer(const CStringA& who) {
    const int at = who.ReverseFind('@');
    return at >= 0 ? who.Mid(at + 1) : CStringA();
}

CStringW StampPath(const CStringW& sFolder) {
    return sFolder + u"/_krdata_/" + kStampName;
}

// How often a lock is looked at and made again when its name was taken between the look and
// the making (by a run that took it, or one that left it meanwhile).
constexpr int kLockAttempts = 3;

// A name in the state folder (or the mirror folder) beside the lock that no other run can choose:
// the lock's name, 16 random hexadecimal digits and the end the state folder's clean-up removes
// when a crash left it. Unique, not secret: the kernel's generator gives it without starting
// OpenSSL's in a run that needs no other secret.
CStringW PrivateLockName(const CStringW& lockPath, const char16_t* tail) {
    return lockPath + u"-" + NerUtf8ToWide(NerUniqueNameHex(8)) + tail;
}

bool LocalFailure(int err, const char16_t* what, const CStringW& path, DWORD& eErr, CStringW& sErr) {
    sErr = CStringW(what) + path + u": " +
           NerGetErrorTextAndCode(NerErrnoToWin32(err, NerErrnoObject::File), eErr);
    return false;
}

// The whole lock under a name that must be free: the private temporary is linked into place, so
// the name holds all of the lock or nothing, and a lock that appeared since the look stays (code
// 20 then).
bool PlaceLocalLock(const CStringW& path, const CStringA& text, DWORD& eErr, CStringW& sErr) {
    NerAtomicWriteOptions options;
    options.mode = 0644;
    options.noReplace = true;
    const int err = NerWriteFileAtomic(NerPathToNative(path).GetString(), text.GetString(),
                                       static_cast<size_t>(text.GetLength()), options);
    if (err == 0)
        return true;
    if (err == EEXIST) {
        eErr = kNerErrKindExists;
        sErr = u"another lock stands at " + path;
        return false;
    }
    return LocalFailure(err, u"Cannot write file ", path, eErr, sErr);
}

bool MoveLocalNoReplace(const CStringW& from, const CStringW& to, DWORD& eErr, CStringW& sErr) {
    const CStringA a = NerPathToNative(from);
    const CStringA b = NerPathToNative(to);
    if (::renameat2(AT_FDCWD, a.GetString(), AT_FDCWD, b.GetString(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        if (::link(a.GetString(), b.GetString()) == 0) {
            ::unlink(a.GetString());
            return true;
        }
        err = errno;
    }
    if (err == EEXIST) {
        eErr = kNerErrKindExists;
        sErr = u"another lock stands at " + to;
        return false;
    }
    return LocalFailure(err, u"Cannot move file to ", to, eErr, sErr);
}

// The lock text of a file: narrow, UTF-16 converted (its second byte is 0).
CStringA LockContent(const CStringA& raw) {
    if (raw.GetLength() > 1 && raw[1] == 0) {
        CStringW wide;
        for (int i = 0; i + 1 < raw.GetLength(); i += 2)
            wide += static_cast<char16_t>(static_cast<BYTE>(raw[i]) | (static_cast<BYTE>(raw[i + 1]) << 8));
        return NerWideToUtf8(wide);
    }
    return raw;
}

} // namespace

void KrMakeLockTexts(CSyncJob& job) {
    if (job.m_sLockWhoA.IsEmpty()) {
        CStringW who = u"By: %JOBNAME%.%USERNAME%@%COMPUTERNAME%";
        who.Replace(u"%JOBNAME%", job.m_options.Name.GetString());
        NerExpandPathVariables(who);
        job.m_sLockWhoA = NerWideToUtf8(who);
    }
    if (job.m_sLockTextA.IsEmpty()) {
        CStringW at;
        NerFormatTime(NerPlatformNow(), at, u" at: %Y.%m.%d %H:%M:%S %Z");
        CStringW pid;
        pid.Format(u" pid=%d:%llu", static_cast<int>(::getpid()), OwnStartTicks());
        job.m_sLockTextA = job.m_sLockWhoA + NerWideToUtf8(at + pid);
    }
}

bool KrSplitLockLine(const CStringA& line, CStringA& who, int& pid, unsigned long long& startTicks) {
    const int at = line.Find(" at: ");
    who = at >= 0 ? line.Left(at) : line;
    who.Trim();
    pid = 0;
    startTicks = 0;
    if (at < 0)
        return false;
    const int p = line.Find(" pid=", at);
    if (p < 0)
        return false;
    const char* s = line.GetString() + p + 5;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end != ':' || v <= 0 || v > 0x7FFFFFFF)
        return false;
    const char* t = end + 1;
    const unsigned long long ticks = std::strtoull(t, &end, 10);
    if (end == t)
        return false;
    pid = static_cast<int>(v);
    startTicks = ticks;
    return true;
}

bool KrGetLockFilePath(const CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder,
                       CStringW& sPath, bool& bLocal, DWORD& eErr, CStringW& sErr) {
    bLocal = SideOpts(job, side).bNoKrData;
    const CStringW suffix = KrGetLockFileSuffix(pFS);
    if (!bLocal) {
        sPath = sFolder + u"/_krdata_/lock" + suffix;
        return true;
    }
    CStringW mirror;
    if (!KrGetMirrorFolder(&job, side, sFolder, mirror, eErr, sErr))
        return false;
    sPath = mirror + u"/lock" + suffix;
    return true;
}

namespace {

// A lock file as it was found: its status and its bytes; present is false when there is none.
struct FoundLock {
    bool present = false;
    NerFileInfo info;
    CStringA raw;
};

// Reads a lock file whole. A lock that is absent, or vanished while it was read, is no error.
// False on an error, with its text and failure -5 (its status) or -6 (its bytes).
bool ReadLock(const CStringW& lockPath, bool local, KrFileSys* pFS, FoundLock& found, int& failure,
              DWORD& eErr, CStringW& sErr) {
    found = FoundLock();
    DWORD e = 0;
    CStringW t;
    if (!(local ? NerGetFileInfo(lockPath, found.info, e, t) : pFS->GetInfo(lockPath, found.info, e, t))) {
        if (e == kNerErrKindNotFound)
            return true;
        failure = -5;
        return NerFail(eErr, sErr, e, u"checking for lock file: " + t);
    }
    const LONGLONG size = found.info.m_nSize < 0 ? 0 : found.info.m_nSize;
    const bool read = local ? NerReadFileToStringA(lockPath, static_cast<DWORD>(size), found.raw, e, t)
                            : KrDownloadFileToString(pFS, lockPath, found.raw, size, e, t);
    if (!read) {
        if (e == kNerErrKindNotFound)
            return true;
        failure = -6;
        return NerFail(eErr, sErr, e, u"downloading lock file: " + t);
    }
    found.present = true;
    return true;
}

CStringA FirstLineOf(const CStringA& raw) {
    const CStringA content = LockContent(raw);
    const int lf = content.FindChar('\n');
    return lf >= 0 ? content.Left(lf) : content;
}

// Takes a lock that was judged abandoned, stale or unreadable off its name. It is renamed to a
// private name first, so that of two runs removing the same lock only one takes it, and what was
// taken is compared with what was judged: a lock that another run made in the meantime goes
// back under its name and holds the folder. 1 the lock is gone (or was gone already), 0 another
// run's newer lock stands there (sErr its first line), -7 it could not be taken away.
int TakeAwayLock(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder, const CStringA& judged,
                 DWORD& eErr, CStringW& sErr) {
    CStringW lockPath;
    bool local = false;
    if (!KrGetLockFilePath(job, side, pFS, sFolder, lockPath, local, eErr, sErr))
        return -7;
    if (!local && pFS == nullptr) {
        NerFail(eErr, sErr, 6, u"no file system mounted");
        return -7;
    }
    const CStringW away = PrivateLockName(lockPath, u"-old.tmp");
    DWORD e = 0;
    CStringW t;
    if (!(local ? NerMoveFile(lockPath, away, e, t) : pFS->MoveFile(lockPath, away, e, t))) {
        if (e == kNerErrKindNotFound)
            return 1; // another run took it first
        NerFail(eErr, sErr, e, t);
        return -7;
    }
    FoundLock taken;
    int failure = 0;
    const bool read = ReadLock(away, local, pFS, taken, failure, e, t);
    if (read && taken.present && taken.raw == judged) {
        DWORD eDel = 0;
        CStringW sDel;
        if (!(local ? NerDeleteFile(away, eDel, sDel) : pFS->DeleteFile(away, eDel, sDel)))
            job.AddLogLine(1, kLogTakenAwayLeft,
                           u"Cannot delete the lock file taken away to " + away + u": " + sDel + u"\n");
        job.AddLogLine(3, kLogDeletedLock, KrSideLetter(side) + u": Deleted lock file " + lockPath + u"\n");
        job.m_sides[side & 1].m_bDeadRunFound = true;
        return 1;
    }
    // Not the lock that was judged (or nothing to tell): it goes back, and it holds the folder.
    bool atomic = false;
    DWORD eBack = 0;
    CStringW sBack;
    if (!(local ? MoveLocalNoReplace(away, lockPath, eBack, sBack)
                : pFS->MoveFileNoReplace(away, lockPath, atomic, eBack, sBack)))
        job.AddLogLine(1, kLogPutBackFailed,
                       u"Cannot put back the lock file of another run from " + away + u": " + sBack + u"\n");
    if (!read || !taken.present) {
        NerFail(eErr, sErr, e != 0 ? e : 6, u"cannot read the lock file taken away: " + t);
        return -7;
    }
    sErr = NerUtf8ToWide(FirstLineOf(taken.raw));
    return 0;
}

// The inspection of KrCheckLockFile. A lock that cannot be parsed stays where it is (result 2);
// its bytes go to pUnparsed, for a writer that must take it away before it can make its own.
int InspectLock(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder, const CStringA& sLockText,
                const CStringA& sWhoText, DWORD& eErr, CStringW& sErr, CStringA* pUnparsed) {
    CStringW lockPath;
    bool local = false;
    if (!KrGetLockFilePath(job, side, pFS, sFolder, lockPath, local, eErr, sErr))
        return -5;
    if (!local && pFS == nullptr) {
        NerFail(eErr, sErr, 6, u"checking for lock file: no file system mounted");
        return -5;
    }
    FoundLock found;
    int failure = 0;
    if (!ReadLock(lockPath, local, pFS, found, failure, eErr, sErr))
        return failure;
    if (!found.present)
        return 1;
    const CStringA content = LockContent(found.raw);
    const int lf = content.FindChar('\n');
    const CStringA firstLine = lf >= 0 ? content.Left(lf) : content;
    const CStringA lockedPath = lf >= 0 ? content.Mid(lf + 1) : CStringA();
    const CStringW firstLineW = NerUtf8ToWide(firstLine);
    if (firstLine.Find(" at: ") < 0) {
        sErr = u"cannot parse lock file: " + firstLineW;
        if (pUnparsed != nullptr)
            *pUnparsed = found.raw;
        return 2;
    }
    CStringA who;
    int pid = 0;
    unsigned long long ticks = 0;
    const bool namesProcess = KrSplitLockLine(firstLine, who, pid, ticks);
    const CStringW printable = pFS != nullptr ? pFS->MakeTargetPath(sFolder) : sFolder;
    CStringA ownWho = sWhoText;
    ownWho.Trim();
    const bool sameWho = who == ownWho;
    const bool liveElsewhere = sameWho && namesProcess && LockOwnerRunsElsewhere(pid, ticks);
    // Another job's lock made on this computer by a process that has ended (killed, or the
    // computer went down) holds nobody's run: every job of the folder may take it away at once,
    // not only the job that made it. A lock of a live process, this one's included (a runner
    // runs several jobs at once), holds.
    const CStringA computer = WhoComputer(who);
    const bool deadHere = !sameWho && namesProcess && !computer.IsEmpty() &&
                          computer == WhoComputer(ownWho) && !LockOwnerRuns(pid, ticks);
    DWORD e = 0;
    CStringW t;
    if ((sameWho && !liveElsewhere) || deadHere) {
        if (!sLockText.IsEmpty() && firstLine == sLockText) {
            CStringW text;
            text.Format(
                u"Locking the already locked folder: means syncing folder with itself or its parent.\n'%s' "
                u"same as or parent/child of '%s'",
                printable, NerUtf8ToWide(lockedPath));
            NerFail(eErr, sErr, 6, text);
            return -8;
        }
        const int taken = TakeAwayLock(job, side, pFS, sFolder, found.raw, e, t);
        if (taken < 0) {
            NerFail(eErr, sErr, e, u"Cannot delete Abandoned lock file: " + t);
            return -7;
        }
        if (taken == 0) {
            sErr = t;
            return 0;
        }
        if (pFS != nullptr)
            pFS->Message(2, u"Deleted abandoned lock file at " + printable);
        sErr = firstLineW;
        return 2;
    }
    const int64_t age = NerPlatformNow() - static_cast<int64_t>(found.info.m_nModTime);
    if (age / 3600 < kStaleLockHours) {
        sErr = firstLineW;
        return 0;
    }
    const int taken = TakeAwayLock(job, side, pFS, sFolder, found.raw, e, t);
    if (taken < 0) {
        NerFail(eErr, sErr, e, u"Cannot delete too-old lock file: " + t);
        return -7;
    }
    if (taken == 0) {
        sErr = t;
        return 0;
    }
    if (pFS != nullptr)
        pFS->Message(2, u"Deleted too-old lock file at " + printable);
    sErr = firstLineW;
    return 2;
}

// Puts the run's lock under the lock's name, which must be free: the whole lock is written to a
// private name and moved onto the lock's name by a move that never replaces, so the name holds
// all of one lock or none, and of two runs only one puts its lock there. On a store that cannot
// fill a free name in one step, the lock is read back: the run holds the folder only when its own
// lock stands there. 1 placed, 0 the name was taken meanwhile, -6 an error.
int PlaceLock(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder, const CStringA& content,
              DWORD& eErr, CStringW& sErr) {
    CStringW lockPath;
    bool local = false;
    if (!KrGetLockFilePath(job, side, pFS, sFolder, lockPath, local, eErr, sErr))
        return -6;
    DWORD e = 0;
    CStringW t;
    if (local) {
        CStringW mirror;
        if (!KrGetMirrorFolder(&job, side, sFolder, mirror, eErr, sErr))
            return -6;
        if (!NerCreateFolderPath(mirror, 0755, eErr, sErr))
            return -6;
        if (PlaceLocalLock(lockPath, content, e, t))
            return 1;
        if (e == kNerErrKindExists)
            return 0;
        NerFail(eErr, sErr, e, u"uploading lock file: " + t);
        return -6;
    }
    const CStringW temp = PrivateLockName(lockPath, u".tmp");
    if (!KrUploadFileFromString(pFS, temp, content, e, t)) {
        NerFail(eErr, sErr, e, u"uploading lock file: " + t);
        return -6;
    }
    bool atomic = false;
    if (!pFS->MoveFileNoReplace(temp, lockPath, atomic, e, t)) {
        DWORD eDel = 0;
        CStringW sDel;
        pFS->DeleteFile(temp, eDel, sDel);
        if (e == kNerErrKindExists)
            return 0;
        NerFail(eErr, sErr, e, u"uploading lock file: " + t);
        return -6;
    }
    if (atomic)
        return 1;
    CStringA back;
    if (!KrDownloadFileToString(pFS, lockPath, back, content.GetLength(), e, t)) {
        if (e == kNerErrKindNotFound)
            return 0;
        NerFail(eErr, sErr, e, u"reading back lock file: " + t);
        return -6;
    }
    return LockContent(back) == content ? 1 : 0;
}

} // namespace

int KrCheckLockFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder,
                    const CStringA& sLockText, const CStringA& sWhoText, DWORD& eErr, CStringW& sErr) {
    return InspectLock(job, side, pFS, sFolder, sLockText, sWhoText, eErr, sErr, nullptr);
}

int KrWriteLockFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder,
                    const CStringA& sLockText, const CStringA& sWhoText, DWORD& eErr, CStringW& sErr) {
    DWORD e = 0;
    CStringW t;
    for (int attempt = 0;; ++attempt) {
        CStringA unparsed;
        const int inspected =
            InspectLock(job, side, pFS, sFolder, sLockText, sWhoText, eErr, sErr, &unparsed);
        if (inspected <= 0)
            return inspected;
        if (SideOpts(job, side).bNoKrData) {
            const int32_t dir = job.m_options.Direction;
            if ((side == 0 && dir == 1) || (side == 1 && dir == 2)) {
                job.AddLogLine(3, kLogReadOnlyNoLock, u"Do not lock folder, because it is read-only\n");
                return 1;
            }
        }
        if (!unparsed.IsEmpty()) {
            const int taken = TakeAwayLock(job, side, pFS, sFolder, unparsed, e, t);
            if (taken < 0) {
                NerFail(eErr, sErr, e, u"Cannot delete unreadable lock file: " + t);
                return -7;
            }
            if (taken == 0) {
                sErr = t;
                return 0;
            }
        }
        const CStringA content = sLockText + "\n" + NerWideToUtf8(pFS->MakeTargetPath(sFolder));
        const int placed = PlaceLock(job, side, pFS, sFolder, content, eErr, sErr);
        if (placed > 0) {
            KrHeldFolderLock held;
            held.m_sPath = sFolder;
            held.m_nSide = side;
            job.m_lock_list.AddTail(held);
            return 1;
        }
        if (placed < 0)
            return placed;
        // Another run put its lock there since the look: the next look sees whose it is.
        if (attempt + 1 >= kLockAttempts) {
            sErr = u"another run took the lock file meanwhile";
            return 0;
        }
    }
}

bool KrLockFolderForWrite(CSyncJob& job, int side, KrFileSys* pFS, KrSyncTreeNode* /*stateRoot*/,
                          const CStringW& sFolder, bool bCheckState, DWORD& eErr, CStringW& sErr) {
    KrStateScanAddTexts();
    if (pFS == nullptr)
        return NerFail(eErr, sErr, 6, u"no file system mounted");
    const CStringW printable = pFS->MakeTargetPath(sFolder);
    job.AddLogLine(3, kLogLocking, u"Locking folder " + printable + u" for write\n");

    NerFileInfo status;
    DWORD e = 0;
    CStringW t;
    if (SideOpts(job, side).bNoKrData) {
        CStringW local;
        if (!KrGetLocalStateCopy(job, side, sFolder, local, eErr, sErr))
            return false;
        if (!NerGetFileInfo(local, status, e, t))
            status.Clear();
    } else if (!pFS->GetInfo(KrStateFilePath(sFolder), status, e, t)) {
        status.Clear();
    }
    if (bCheckState) {
        const NerFileInfo recorded = KrRecordedStateStatus(job, side, sFolder);
        if (!KrStateStatusEqual(status, recorded)) {
            CStringW text;
            text.Format(
                u"Please click Analyze again because another job has Synced and it invalidated analysis "
                u"results of this job.\nState file: %s\nnew: [%s] != \nold: [%s]\n",
                pFS->MakeTargetPath(KrStateFilePath(sFolder)), KrFileInfoDump(status),
                KrFileInfoDump(recorded));
            return NerFail(eErr, sErr, 6, text);
        }
    }
    pFS->DeleteFile(StampPath(sFolder), e, t);
    KrMakeLockTexts(job);
    job.m_bLocksTaken = true;

    KrJobGuards& guards = KrGuardsOf(job);
    CStringW sLock;
    const int result = KrWriteLockFile(job, side, pFS, sFolder, job.m_sLockTextA, job.m_sLockWhoA, e, sLock);
    if (result > 0) {
        guards.m_nBlockedRunMode = 0;
        return true;
    }
    if (result < 0)
        return NerFail(eErr, sErr, e != 0 ? e : 6, u"Error locking folder: " + sLock);
    if (!guards.m_bOverrideLock.load()) {
        guards.m_bBlocked = true;
        guards.m_nBlockedRunMode = job.m_nRunMode.load();
        return NerFail(eErr, sErr, 6,
                       CLocalizedString::LookupFormat2(Str_Msg_FolderLocked, printable, sLock));
    }
    if (KrDeleteLockFile(job, side, pFS, sFolder, e, t)) {
        job.AddLogLine(2, kLogOverrideDeleted, u"User Override Deleted Lock at " + printable + u"\n");
        const int again =
            KrWriteLockFile(job, side, pFS, sFolder, job.m_sLockTextA, job.m_sLockWhoA, e, sLock);
        if (again <= 0)
            return NerFail(eErr, sErr, e != 0 ? e : 6, u"Cannot lock folder after lock delete: " + sLock);
    } else {
        CStringW line;
        line.Format(u"Cannot Delete Overridden Lock at %s: %s\n", printable, t);
        job.AddLogLine(1, kLogOverrideFailed, line);
    }
    guards.m_nBlockedRunMode = 0;
    return true;
}

bool KrCheckFolderLock(CSyncJob& job, int side, KrFileSys* pFS, KrSyncTreeNode* stateRoot,
                       const CStringW& sFolder, DWORD& eErr, CStringW& sErr) {
    KrStateScanAddTexts();
    if (job.m_nRunMode.load() == 2)
        return KrLockFolderForWrite(job, side, pFS, stateRoot, sFolder, false, eErr, sErr);
    if (pFS == nullptr)
        return NerFail(eErr, sErr, 6, u"no file system mounted");
    if (job.m_sLockWhoA.IsEmpty())
        KrMakeLockTexts(job);
    KrJobGuards& guards = KrGuardsOf(job);
    DWORD e = 0;
    CStringW sLock;
    const int result = KrCheckLockFile(job, side, pFS, sFolder, CStringA(), job.m_sLockWhoA, e, sLock);
    if (result < 0)
        return NerFail(eErr, sErr, e != 0 ? e : 6, sLock);
    if (result > 0) {
        guards.m_nBlockedRunMode = 0;
        return true;
    }
    const CStringW printable = pFS->MakeTargetPath(sFolder);
    if (guards.m_bOverrideLock.load()) {
        CStringW t;
        if (KrDeleteLockFile(job, side, pFS, sFolder, e, t)) {
            job.AddLogLine(2, kLogOverrideDeleted, u"User Override Deleted Lock at " + printable + u"\n");
        } else {
            CStringW line;
            line.Format(u"Cannot Delete Overridden Lock at %s: %s\n", printable, t);
            job.AddLogLine(1, kLogOverrideFailed, line);
        }
        guards.m_nBlockedRunMode = 0;
        return true;
    }
    guards.m_bBlocked = true;
    guards.m_nBlockedRunMode = job.m_nRunMode.load();
    return NerFail(eErr, sErr, 6, CLocalizedString::LookupFormat2(Str_Msg_FolderLocked, printable, sLock));
}

bool KrDeleteLockFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder, DWORD& eErr,
                      CStringW& sErr) {
    CStringW lockPath;
    bool local = false;
    if (!KrGetLockFilePath(job, side, pFS, sFolder, lockPath, local, eErr, sErr))
        return false;
    if (local) {
        if (!NerDeleteFile(lockPath, eErr, sErr))
            return false;
    } else if (pFS == nullptr || !pFS->DeleteFile(lockPath, eErr, sErr)) {
        if (pFS == nullptr)
            return NerFail(eErr, sErr, 6, u"no file system mounted");
        return false;
    }
    job.AddLogLine(3, kLogDeletedLock, KrSideLetter(side) + u": Deleted lock file " + lockPath + u"\n");
    return true;
}

void KrDeleteLockFileQuiet(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder) {
    CNoStopGuard noStop(job.GetProgress());
    DWORD e = 0;
    CStringW t;
    KrDeleteLockFile(job, side, pFS, sFolder, e, t);
}

bool KrUnlockFolderWithStamp(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder, DWORD& eErr,
                             CStringW& sErr) {
    CStringW lockPath;
    bool local = false;
    if (!KrGetLockFilePath(job, side, pFS, sFolder, lockPath, local, eErr, sErr))
        return false;
    DWORD e = 0;
    CStringW t;
    bool moved = false;
    if (local) {
        CStringW mirror;
        if (!KrGetMirrorFolder(&job, side, sFolder, mirror, eErr, sErr))
            return false;
        job.AddLogLine(3, kLogUnlockMirror, u"Unlocking mirror folder " + lockPath + u"\n");
        moved = NerMoveFile(lockPath, mirror + u"/" + kStampName, e, t);
    } else {
        job.AddLogLine(3, kLogUnlock, u"Unlocking folder " + pFS->MakeTargetPath(lockPath) + u"\n");
        bool decided = false;
        if (KrUsesTmpDest(job, side, pFS, decided) || !pFS->GetFSpropBool(kKrPropCopyInside))
            moved = pFS->MoveFile(lockPath, StampPath(sFolder), e, t);
        else
            moved = pFS->MoveByCopy(lockPath, StampPath(sFolder), e, t);
    }
    if (!moved) {
        job.AddLogLine(1, kLogStampFailed, u"Cannot rename lock file to stamp file: " + t + u"\n");
        if (!KrDeleteLockFile(job, side, pFS, sFolder, e, t))
            job.AddLogLine(1, kLogDeleteLockFailed, u"Cannot delete Lock file: " + t + u"\n");
    }
    return true;
}

void KrReleaseFolderLocks(bool bRunSucceeded, CSyncJob& job, CSyncMainWorker& ctx) {
    CNoStopGuard noStop(job.GetProgress());
    const bool clean = bRunSucceeded && job.m_nConflicts.load() == 0 && job.m_nErrors.load() == 0;
    for (POSITION pos = job.m_lock_list.GetHeadPosition(); pos != nullptr;) {
        const KrHeldFolderLock held = job.m_lock_list.GetNext(pos);
        KrFileSys* fs = ctx.GetFS(held.m_nSide);
        if (fs == nullptr || !fs->IsConnected() || ctx.m_bDisconnected[held.m_nSide & 1].load() ||
            fs->m_bConnectionLost.load() || job.m_nStopClicks.load() >= 2)
            continue;
        // What a dead run left in the side's state folder goes while the lock still keeps
        // every other run out of it; a run that has nothing to sync removes it too.
        bool& deadRun = job.m_sides[held.m_nSide & 1].m_bDeadRunFound;
        if (deadRun && held.m_sPath.IsEmpty() && !SideOpts(job, held.m_nSide).bNoKrData) {
            KrRemoveDeadRunTemporaries(job, held.m_nSide, fs);
            deadRun = false;
        }
        if (clean) {
            DWORD e = 0;
            CStringW t;
            KrUnlockFolderWithStamp(job, held.m_nSide, fs, held.m_sPath, e, t);
        } else {
            KrDeleteLockFileQuiet(job, held.m_nSide, fs, held.m_sPath);
        }
    }
    job.m_lock_list.RemoveAll();
}

} // namespace NER
