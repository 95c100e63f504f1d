/*
 * Puts a file that is about to be replaced or deleted out of the way, or does nothing when the
 * job's options ask for no copy. KrSaveReplacedFileFrom makes the choice: a side without a state
 * folder goes to SaveIntoMirror, while on other sides MoveKeepingRetry moves the file within the
 * side's own file system. Where a record is due it comes last, added at once by RecordKept or
 * handed back in a KrPendingKeep that the caller must later pass to KrRecordPendingKeep. The
 * folder-making lock is released before a database lock is taken, so the code here does not hold
 * the two together.
 */
#include "synclib/engine/kept-files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrWholeFile.h"
#include "krfilesys/local/LocalItem.h"
#include "krfilesys/local/WinFileSys.h"
#include "platform/errors.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/sync-job.h"

namespace NER {

namespace {

constexpr int kLogLoadRecycledFailed = 17045;
constexpr int kLogLoadHistoryFailed = 17072;
// The highest number tried; the plain name counts as 0, so FreeLosingName asks about at most 1001
// names.
constexpr int kMaxLoserTries = 1000;

// The position where a name's extension begins: the last "." after the last "/", else the end.
int ExtensionStart(const CStringW& path) {
    // In /a.b/file the dot at 2 lies before the slash at 4, so it belongs to the folder and the
    // result is the length, 9. In /docs/.profile the dot follows the slash directly, so text is
    // inserted in front of the whole name.
    const int dot = path.ReverseFind(u'.');
    const int slash = path.ReverseFind(u'/');
    return dot > slash ? dot : path.GetLength();
}

CStringW ParentOf(const CStringW& path) {
    // An item directly below the root has its slash at 0 and gives the empty string, as does a
    // path with no slash.
    const int slash = path.ReverseFind(u'/');
    return slash > 0 ? path.Left(slash) : CStringW();
}

// Moves the file within the side; a failure that is not the side's being unreachable (or the file
// being gone) clears the target once and tries again. bClearTarget false: the target is never
// removed (it lies among the user's files).
bool MoveKeepingRetry(KrFileSys* pFS, const CStringW& sFrom, const CStringW& sTo, bool bClearTarget,
                      ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD eMove = 0;
        CStringW sMove;
        if (KrCopyMoveFileGeneric(pFS, sFrom, sTo, true, eMove, sMove))
            return true;
        // These failures return before the target is touched: clearing it would give up an older
        // kept copy for a move that a second try is not expected to mend.
        if (eMove == 17 || KrIsUnreachableCode(eMove)) {
            eErr = eMove;
            sErr = sMove;
            return false;
        }
        if (attempt == 0) {
            // The result of the deletion is ignored, because the second move shows whether it
            // helped and its error is the one reported. Without clearing, the second round is a
            // plain repeat.
            if (bClearTarget) {
                DWORD eDel = 0;
                CStringW sDel;
                KrDeleteFolderTree(pFS, sTo, pSink, eDel, sDel);
            }
            continue;
        }
        eErr = eMove;
        sErr = u"Cannot move destination file to history folder: " + pFS->MakeTargetPath(sTo) + u": " + sMove;
    }
    return false;
}

// Adds the record of a kept file to the side's database of the kind.
void RecordKept(CSyncJob& job, int side, KrFileSys* pFS, KrKeptKind kind, const CStringW& sStored,
                const CStringW& sSource) {
    // Held from the load to the setting of the changed mark, so that another worker can't save or
    // alter the map between these steps.
    CNerLockGuard hold(&KrKeptLock(job, side, kind));
    DWORD eLoad = 0;
    CStringW sLoad;
    if (!KrLoadKeptDB(job, side, pFS, kind, eLoad, sLoad)) {
        if (kind == KrKeptKind::Recycled)
            job.AddLogLine(1, kLogLoadRecycledFailed, u"Cannot Load Recycled DB: " + sLoad + u"\n");
        else
            job.AddLogLine(1, kLogLoadHistoryFailed, u"Cannot Load History DB: " + sLoad + u"\n");
    }
    // A recycle record is keyed by the item path, so keeping the same path again meets the old
    // record; every field is therefore set anew, including m_bRemoved. History keys carry a time
    // stamp and so differ from one second to the next.
    KrRecycledItemInfo& rec = KrKeptMap(job, side, kind)[sStored];
    rec.m_sStoredPath = sStored;
    rec.m_sSourcePath = sSource;
    rec.m_time = static_cast<uint32_t>(KrKeptFilesNow());
    rec.m_bRemoved = false;
    KrKeptChanged(job, side, kind) = true;
}

// The local file system behind the side, when its paths are this computer's.
WinFileSys* LocalSide(KrFileSys* pFS) {
    // Null sends SaveIntoMirror to the copy through the side's own operations.
    if (!pFS->GetFSpropBool(20))
        return nullptr;
    return dynamic_cast<WinFileSys*>(pFS->GetTargetFileSys());
}

// Renames the side's file into the mirror target from a descriptor of its folder opened beneath
// the side's root. bCrossDevice is set when the two lie on different file systems.
bool RenameIntoMirror(WinFileSys* pLocal, const CStringW& sItemPath, const CStringW& sTarget,
                      bool& bCrossDevice, DWORD& eErr, CStringW& sErr) {
    bCrossDevice = false;
    CStringW local;
    if (!pLocal->ToLocalPath(sItemPath, true, true, local, eErr, sErr))
        return false;
    CKrLocalItem item;
    if (!pLocal->OpenItemOf(local, item, eErr, sErr))
        return false;
    // The source is named relative to the opened folder, the target by its path. renameat replaces
    // a file already at the target, so the recycle folder ends up with the newest copy.
    if (::renameat(item.ParentFd(), item.Leaf(), AT_FDCWD, NerPathToNative(sTarget).GetString()) == 0)
        return true;
    // Saved at once, since later calls may overwrite errno.
    const int e = errno;
    if (e == EXDEV) {
        // No error is set here, so the caller has to look at bCrossDevice before it uses eErr and
        // sErr.
        bCrossDevice = true;
        return false;
    }
    sErr = pLocal->MapWin32Error(NerErrnoToWin32(e, NerErrnoObject::File), eErr);
    return false;
}

// Records the kept file now, or hands its record to the caller.
void RecordOrDefer(CSyncJob& job, int side, KrFileSys* pFS, KrKeptKind kind, const CStringW& sStored,
                   const CStringW& sSource, KrPendingKeep* pDefer) {
    if (pDefer == nullptr) {
        RecordKept(job, side, pFS, kind, sStored, sSource);
        return;
    }
    pDefer->m_bPending = true;
    // KrRecordPendingKeep turns this number back into the kind, so the two mappings must stay the
    // same.
    pDefer->m_nKind = kind == KrKeptKind::History ? 0 : 1;
    pDefer->m_sStored = sStored;
    pDefer->m_sSource = sSource;
}

bool SaveIntoMirror(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFrom, const CStringW& sItemPath,
                    DWORD& eErr, CStringW& sErr, KrPendingKeep* pDefer) {
    const CJobOptions& opts = job.m_options;
    const int64_t now = KrKeptFilesNow();
    KrKeptKind kind;
    CStringW stored;
    // With both options set SavePreviousVersion wins, and no time-stamped version is made.
    if (opts.SavePreviousVersion) {
        kind = KrKeptKind::Recycled;
        stored = sItemPath;
    } else if (opts.SavePastVersions) {
        kind = KrKeptKind::History;
        stored = KrVersionName(sItemPath, now);
    } else {
        return true;
    }
    CStringW mirror;
    if (!KrSideMirrorFolder(job, side, mirror, eErr, sErr))
        return false;
    // The folder name and the stored path each bring their own leading slash: /docs/a.txt in the
    // recycle folder becomes the mirror folder followed by /_saved_/docs/a.txt.
    const CStringW target = mirror + KrKeptFolderName(kind) + stored;
    {
        CNerLockGuard hold(&job.m_csFolderMaking);
        DWORD eMake = 0;
        CStringW sMake;
        if (!NerCreateFolderPath(ParentOf(target), kNerAttrUnixMode | 0755, eMake, sMake)) {
            eErr = eMake;
            sErr = u"Cannot create history folder: " + sMake;
            return false;
        }
        bool moved = false;
        bool crossDevice = true;
        if (WinFileSys* local = LocalSide(pFS)) {
            DWORD eMove = 0;
            CStringW sMove;
            moved = RenameIntoMirror(local, sFrom, target, crossDevice, eMove, sMove);
            // Only a cross-device answer may go on to the copy. Any other failure, such as the
            // side refusing to open the item, ends the call and the caller must leave the file
            // alone.
            if (!moved && !crossDevice) {
                eErr = eMove;
                sErr = u"Cannot move dest file to history folder (mirror): " + target + u": " + sMove;
                return false;
            }
        }
        if (!moved) {
            DWORD eCopy = 0;
            CStringW sCopy;
            if (!KrDownloadFileToFile(pFS, sFrom, target, -1, eCopy, sCopy)) {
                eErr = eCopy;
                sErr = u"Cannot download dest file to history folder (mirror): " + sCopy;
                return false;
            }
            // Deleted only once the download has succeeded, so a failed download leaves the side's
            // file where it was.
            if (!pFS->DeleteFile(sFrom, eCopy, sCopy)) {
                eErr = eCopy;
                sErr = u"Cannot delete dest file before copy (mirror): " + sCopy;
                return false;
            }
        }
    }
    RecordOrDefer(job, side, pFS, kind, stored, sItemPath, pDefer);
    return true;
}

// The first candidate name at which nothing exists; the last one when all are taken or a
// question fails.
CStringW FreeLosingName(KrFileSys* pFS, const CStringW& sItemPath, const CStringW& sTag) {
    CStringW candidate;
    // For /a.txt and the tag X the names tried are /aX.txt, /aX (1).txt, /aX (2).txt and so on.
    for (int n = 0; n <= kMaxLoserTries; ++n) {
        candidate = KrLosingFileName(sItemPath, sTag, n);
        NerFileInfo info;
        DWORD eInfo = 0;
        CStringW sInfo;
        if (!pFS->GetInfo(candidate, info, eInfo, sInfo))
            break;
    }
    return candidate;
}

} // namespace

CStringW KrVersionName(const CStringW& sItemPath, int64_t t) {
    CStringW stamp;
    // The stamp is 17 characters long, the form KrStripVersionStamp checks for. With another
    // format the first-time tracking could no longer derive a version's source path from its name.
    NerFormatTime(t, stamp, u"_%Y-%m%d-%H%M%S");
    CStringW name = sItemPath;
    name.Insert(ExtensionStart(sItemPath), stamp.GetString());
    return name;
}

CStringW KrLoserTag(const CJobOptions& options, int64_t t) {
    CStringW tag = options.m_sLoserTag;
    NerExpandPathVariables(tag);
    // Tested after the expansion, so a tag whose variables expand to nothing also gets the
    // default.
    if (tag.IsEmpty()) {
        CStringW when;
        NerFormatTime(t, when, u"%Y-%m-%d-%H%M%S");
        tag = u"lost-in-conflict-" + when;
    }
    // Done last, so that characters brought in by the expanded variables are replaced too.
    NerReplaceInvalidChars(tag, true);
    return tag;
}

CStringW KrLosingFileName(const CStringW& sItemPath, const CStringW& sTag, int n) {
    CStringW insert = sTag;
    if (n >= 1)
        insert.AppendFormat(u" (%d)", n);
    CStringW name = sItemPath;
    name.Insert(ExtensionStart(sItemPath), insert.GetString());
    return name;
}

void KrRecordPendingKeep(CSyncJob& job, int side, KrFileSys* pFS, KrPendingKeep& pending) {
    // The mark is cleared after recording, so callers may call this whether or not anything was
    // deferred, and a second call adds nothing.
    if (!pending.m_bPending)
        return;
    RecordKept(job, side, pFS, pending.m_nKind == 0 ? KrKeptKind::History : KrKeptKind::Recycled,
               pending.m_sStored, pending.m_sSource);
    pending.m_bPending = false;
}

bool KrSaveReplacedFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sItemPath, bool bLosing,
                        ICopyProgress* pSink, DWORD& eErr, CStringW& sErr, KrPendingKeep* pDefer) {
    return KrSaveReplacedFileFrom(job, side, pFS, sItemPath, sItemPath, bLosing, pSink, eErr, sErr, pDefer);
}

// sFrom only says where the bytes lie now; the kept name and the record's source path are made
// from sItemPath.
bool KrSaveReplacedFileFrom(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFrom,
                            const CStringW& sItemPath, bool bLosing, ICopyProgress* pSink, DWORD& eErr,
                            CStringW& sErr, KrPendingKeep* pDefer) {
    if (KrSideHasNoKrData(job, side))
        return SaveIntoMirror(job, side, pFS, sFrom, sItemPath, eErr, sErr, pDefer);

    const CJobOptions& opts = job.m_options;
    const int64_t now = KrKeptFilesNow();
    // Decided before the two keeping options, so a renamed loser is neither moved to a kept folder
    // nor recorded in a database.
    if (bLosing && opts.RenameLosingFile) {
        const CStringW candidate = FreeLosingName(pFS, sItemPath, KrLoserTag(opts, now));
        // The candidate lies among the user's files: nothing there is ever removed to make room.
        return MoveKeepingRetry(pFS, sFrom, candidate, false, pSink, eErr, sErr);
    }
    KrKeptKind kind;
    CStringW stored;
    if (opts.SavePreviousVersion) {
        kind = KrKeptKind::Recycled;
        stored = sItemPath;
    } else if (opts.SavePastVersions) {
        kind = KrKeptKind::History;
        stored = KrVersionName(sItemPath, now);
    } else {
        return true;
    }
    const CStringW target = CStringW(u"/_krdata_") + KrKeptFolderName(kind) + stored;
    {
        CNerLockGuard hold(&job.m_csFolderMaking);
        DWORD eMake = 0;
        CStringW sMake;
        if (!KrMakeFolderPath(pFS, ParentOf(target), false, eMake, sMake)) {
            eErr = eMake;
            sErr = u"Cannot create history folder: " + sMake;
            return false;
        }
    }
    // Here the target may be cleared: it lies in the state folder, where the recycle folder has
    // room for one copy per path.
    if (!MoveKeepingRetry(pFS, sFrom, target, true, pSink, eErr, sErr))
        return false;
    if (!bLosing)
        RecordOrDefer(job, side, pFS, kind, stored, sItemPath, pDefer);
    return true;
}

} // namespace NER
