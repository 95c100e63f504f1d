#include "synclib/engine/folder-lock.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/atomicfile.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/procinfo.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/job-guards.h"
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
};

constexpr int64_t kStaleLockHours = 48;
constexpr const char16_t* kStampName = u"_insync_v4.krl";

const KrFolderOptions& SideOpts(const CSyncJob& job, int side) {
    return (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
}

unsigned long long OwnStartTicks() {
    static const unsigned long long ticks = [] {
        unsigned long long t = 0;
        NerGetProcessStartTicks(NerSystemProcRoot(), static_cast<int>(::getpid()), t);
        return t;
    }();
    return ticks;
}

// The process named in a lock of this job runs now and is another than this one.
bool LockOwnerRunsElsewhere(int pid, unsigned long long startTicks) {
    if (pid == static_cast<int>(::getpid()) && startTicks == OwnStartTicks())
        return false;
    unsigned long long ticks = 0;
    return NerGetProcessStartTicks(NerSystemProcRoot(), pid, ticks) && ticks == startTicks;
}

CStringW StampPath(const CStringW& sFolder) {
    return sFolder + u"/_krdata_/" + kStampName;
}

bool WriteLocalFile(const CStringW& path, const CStringA& text, DWORD& eErr, CStringW& sErr) {
    NerAtomicWriteOptions options;
    options.mode = 0644;
    const int err = NerWriteFileAtomic(NerPathToNative(path).GetString(), text.GetString(),
                                       static_cast<size_t>(text.GetLength()), options);
    if (err == 0)
        return true;
    sErr = u"Cannot write file " + path + u": " +
           NerGetErrorTextAndCode(NerErrnoToWin32(err, NerErrnoObject::File), eErr);
    return false;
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

int KrCheckLockFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder,
                    const CStringA& sLockText, const CStringA& sWhoText, DWORD& eErr, CStringW& sErr) {
    CStringW lockPath;
    bool local = false;
    if (!KrGetLockFilePath(job, side, pFS, sFolder, lockPath, local, eErr, sErr))
        return -5;
    if (!local && pFS == nullptr) {
        NerFail(eErr, sErr, 6, u"checking for lock file: no file system mounted");
        return -5;
    }
    NerFileInfo info;
    DWORD e = 0;
    CStringW t;
    const bool found = local ? NerGetFileInfo(lockPath, info, e, t) : pFS->GetInfo(lockPath, info, e, t);
    if (!found) {
        if (e == kNerErrKindNotFound)
            return 1;
        NerFail(eErr, sErr, e, u"checking for lock file: " + t);
        return -5;
    }
    CStringA raw;
    const bool read =
        local ? NerReadFileToStringA(lockPath, static_cast<DWORD>(info.m_nSize < 0 ? 0 : info.m_nSize), raw,
                                     e, t)
              : KrDownloadFileToString(pFS, lockPath, raw, info.m_nSize, e, t);
    if (!read) {
        if (e == kNerErrKindNotFound)
            return 1;
        NerFail(eErr, sErr, e, u"downloading lock file: " + t);
        return -6;
    }
    const CStringA content = LockContent(raw);
    const int lf = content.FindChar('\n');
    const CStringA firstLine = lf >= 0 ? content.Left(lf) : content;
    const CStringA lockedPath = lf >= 0 ? content.Mid(lf + 1) : CStringA();
    const CStringW firstLineW = NerUtf8ToWide(firstLine);
    if (firstLine.Find(" at: ") < 0) {
        sErr = u"cannot parse lock file: " + firstLineW;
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
    if (sameWho && !liveElsewhere) {
        if (!sLockText.IsEmpty() && firstLine == sLockText) {
            CStringW text;
            text.Format(
                u"Locking the already locked folder: means syncing folder with itself or its parent.\n'%s' "
                u"same as or parent/child of '%s'",
                printable, NerUtf8ToWide(lockedPath));
            NerFail(eErr, sErr, 6, text);
            return -8;
        }
        if (pFS != nullptr)
            pFS->Message(2, u"Deleted abandoned lock file at " + printable);
        if (!KrDeleteLockFile(job, side, pFS, sFolder, e, t)) {
            NerFail(eErr, sErr, e, u"Cannot delete Abandoned lock file: " + t);
            return -7;
        }
        sErr = firstLineW;
        return 2;
    }
    const int64_t age = NerPlatformNow() - static_cast<int64_t>(info.m_nModTime);
    if (age / 3600 < kStaleLockHours) {
        sErr = firstLineW;
        return 0;
    }
    if (!KrDeleteLockFile(job, side, pFS, sFolder, e, t)) {
        NerFail(eErr, sErr, e, u"Cannot delete too-old lock file: " + t);
        return -7;
    }
    if (pFS != nullptr)
        pFS->Message(2, u"Deleted too-old lock file at " + printable);
    sErr = firstLineW;
    return 2;
}

int KrWriteLockFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder,
                    const CStringA& sLockText, const CStringA& sWhoText, DWORD& eErr, CStringW& sErr) {
    const int inspected = KrCheckLockFile(job, side, pFS, sFolder, sLockText, sWhoText, eErr, sErr);
    if (inspected <= 0)
        return inspected;
    const CStringA content = sLockText + "\n" + NerWideToUtf8(pFS->MakeTargetPath(sFolder));
    DWORD e = 0;
    CStringW t;
    if (SideOpts(job, side).bNoKrData) {
        const int32_t dir = job.m_options.Direction;
        if ((side == 0 && dir == 1) || (side == 1 && dir == 2)) {
            job.AddLogLine(3, kLogReadOnlyNoLock, u"Do not lock folder, because it is read-only\n");
            return 1;
        }
        CStringW mirror;
        if (!KrGetMirrorFolder(&job, side, sFolder, mirror, eErr, sErr))
            return -6;
        if (!NerCreateFolderPath(mirror, 0755, eErr, sErr))
            return -6;
        CStringW lockPath;
        bool local = false;
        if (!KrGetLockFilePath(job, side, pFS, sFolder, lockPath, local, eErr, sErr))
            return -6;
        if (!WriteLocalFile(lockPath, content, e, t)) {
            NerFail(eErr, sErr, e, u"uploading lock file: " + t);
            return -6;
        }
    } else if (!KrUploadFileFromString(pFS, sFolder + u"/_krdata_/lock" + KrGetLockFileSuffix(pFS), content,
                                       e, t)) {
        NerFail(eErr, sErr, e, u"uploading lock file: " + t);
        return -6;
    }
    KrHeldFolderLock held;
    held.m_sPath = sFolder;
    held.m_nSide = side;
    job.m_lock_list.AddTail(held);
    return 1;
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
