// Making one item of the destination side equal to the source side: a folder made, a link or a
// file copied, or the destination removed, then the item's metadata carried over. Files reach
// their final name only complete (see exec-nodes.h).

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrWholeFile.h"
#include "portable/base/ner-localize.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/local/WinFileSys.h"
#include "synclib/engine/commit-batch.h"
#include "synclib/engine/copy-conveyor.h"
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/exec-texts.h"
#include "synclib/engine/folder-lock.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/kept-files.h"
#include "synclib/engine/safety-rules.h"
#include "synclib/engine/state-cleanup.h"
#include "synclib/engine/state-file.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"
#include "synclib/jobs/job-describe.h"

namespace NER {

namespace {

enum FileCopyLogKind : int {
    kLogLinkTime = 13201,
    kLogModTime,
};

constexpr int kPropLocalPaths = 20;
constexpr int kPropLinks = 29;
constexpr int kPropCopyKeepsTime = 34;
constexpr int kPropSetModTime = 35;
constexpr int kPropFolderTimes = 37;
constexpr int kPropTempBeside = 48;

CStringW ParentOf(const CStringW& path) {
    const int slash = path.ReverseFind(u'/');
    return slash > 0 ? path.Left(slash) : CStringW();
}

CStringW LastName(const CStringW& path) {
    const int slash = path.ReverseFind(u'/');
    return slash >= 0 ? path.Mid(slash + 1) : path;
}

// The bytes of the file between the two file systems; the destination path is written complete
// or not at all. sFinal is the destination's own name, whose older version a block transfer may
// start from.
bool CopyFileBytes(KrFileSys* pSrc, const CStringW& sFrom, KrFileSys* pDst, const CStringW& sTo,
                   const CStringW& sFinal, LONGLONG nSize, DWORD& eErr, CStringW& sErr) {
    LONGLONG length = nSize;
    eErr = 6;
    return KrCopyFileBetweenFs(pSrc, sFrom, pDst, sTo, sFinal, length, eErr, sErr);
}

// Whether a copy to the temporary path failed because the side's state folder that holds it is
// gone (removed during the run): the copy's own error names only a path beneath it.
bool StateFolderMissing(KrFileSys* pDst, const CStringW& sTemp) {
    if (!sTemp.StartsWith(CStringW(kKrStateFolder) + u"/"))
        return false;
    NerFileInfo info;
    DWORD e = 0;
    CStringW s;
    if (pDst->GetInfo(kKrStateFolder, info, e, s))
        return !info.IsFolderNotLink();
    return e == kNerErrKindNotFound;
}

// The job keeps what a sync replaces or deletes on the side, so the old file goes to the kept
// files (or is renamed in place as the losing file) instead of away.
bool KeepsReplacedFiles(const CSyncJob& job, int side, bool bLosing) {
    if (NER::KeepsReplacedFiles(job, false))
        return true;
    return bLosing && job.m_options.RenameLosingFile && !KrSideHasNoKrData(job, side);
}

// The source (sFull, its full path) is the program's own log file: its open file is closed first
// so that the copy is whole (the next line opens it again).
void CloseLogIfSource(KrFileSys* pSrc, const CStringW& sFull) {
    if (!pSrc->GetFSpropBool(kPropLocalPaths))
        return;
    CStringW log;
    NerMainLog().GetFilePath(log);
    if (!log.IsEmpty() && log == sFull)
        NerMainLog().CloseFile(true);
}

// While a source file is read: its path in the sink (a change of the source during the copy
// interrupts it) and the unlocked read of a local source towards another store.
class CSourceRead {
public:
    CSourceRead(KrFileSys* pSrc, ICopyProgress* pSink, const CStringW& sFull, bool bUnlocked)
        : m_pSrc(pSrc), m_pSink(pSink) {
        if (bUnlocked)
            m_pSrc->m_bUnlockedRead = true;
        if (m_pSink != nullptr)
            m_pSink->SetSourcePath(sFull);
    }
    ~CSourceRead() {
        if (m_pSink != nullptr)
            m_pSink->SetSourcePath(CStringW());
        m_pSrc->m_bUnlockedRead = false;
    }
    CSourceRead(const CSourceRead&) = delete;
    CSourceRead& operator=(const CSourceRead&) = delete;

private:
    KrFileSys* m_pSrc;
    ICopyProgress* m_pSink;
};

// The item a copy replaces, while the new one takes its name. A file or a link moves to a
// temporary name (in the side's state folder, or beside the target where the side keeps none or
// its store writes temporary files beside their destination), comes back when the new item
// cannot be made, and is kept or deleted only once the new one stands under the name, so that a
// failed copy never leaves the name empty (the next analysis would take that for a deletion).
// A folder holds nothing by then (its content went before it): it is deleted, which refuses one
// that is not empty, and made again when the new item fails.
class COldDestination {
public:
    COldDestination(CSyncJob& job, int dst, KrFileSys* pFS, KrSyncTreeNode* node, const CStringW& sPath,
                    const KrSyncSideItem& rec, bool bLosing, ICopyProgress* pSink)
        : m_job(job), m_dst(dst), m_pFS(pFS), m_node(node), m_sPath(sPath), m_rec(rec), m_bLosing(bLosing),
          m_pSink(pSink) {}

    // Where the old file or link waits; the name is the same at every attempt.
    CStringW AsidePath() const { return KrOldDestinationName(KrCopyTempPath(m_job, m_dst, m_pFS, m_sPath)); }

    // Makes the new item with place (which fills the error of its failure) in the old one's stead.
    template <class Place>
    bool Replace(Place&& place, DWORD& eErr, CStringW& sErr) {
        if (!StepAside(eErr, sErr))
            return false;
        if (!place(eErr, sErr)) {
            PutBack(sErr);
            return false;
        }
        return Dispose(eErr, sErr);
    }

private:
    // A link is moved as a link, whatever it points to.
    bool IsFolder() const { return m_rec.IsFolder() && !m_rec.IsLink(); }

    bool StepAside(DWORD& eErr, CStringW& sErr) {
        if (IsFolder())
            return KrDeleteDestination(m_job, m_dst, m_pFS, m_sPath, m_node, m_rec, m_bLosing, m_pSink, eErr,
                                       sErr);
        CStringW sOp;
        if (m_pFS->MoveFile(m_sPath, AsidePath(), eErr, sOp))
            return true;
        return NerFail(eErr, sErr, eErr,
                       u"Cannot move destination to " + m_pFS->MakeTargetPath(AsidePath()) + u": " + sOp);
    }

    void PutBack(CStringW& sErr) {
        DWORD eBack = 0;
        CStringW sBack;
        if (IsFolder()) {
            if (!m_pFS->MakeFolder(m_sPath, eBack, sBack))
                sErr += u"; cannot make the old folder again: " + sBack;
            return;
        }
        if (!m_pFS->MoveFile(AsidePath(), m_sPath, eBack, sBack))
            sErr += u"; the old one stays at " + m_pFS->MakeTargetPath(AsidePath()) + u": " + sBack;
    }

    bool Dispose(DWORD& eErr, CStringW& sErr) {
        if (IsFolder())
            return true;
        const CStringW aside = AsidePath();
        CStringW sOp;
        bool done;
        if (m_rec.IsLink()) {
            done = m_pFS->DeleteLink(aside, eErr, sOp);
            if (!done)
                sOp = u"cannot delete destination link: " + sOp;
        } else if (KeepsReplacedFiles(m_job, m_dst, m_bLosing)) {
            done = KrSaveReplacedFileFrom(m_job, m_dst, m_pFS, aside, m_sPath, m_bLosing, m_pSink, eErr, sOp);
        } else {
            done = m_pFS->DeleteFile(aside, eErr, sOp);
            if (!done)
                sOp = u"Cannot delete destination file: " + sOp;
        }
        if (done)
            return true;
        return NerFail(eErr, sErr, eErr, sOp + u"; the old one stays at " + m_pFS->MakeTargetPath(aside));
    }

    CSyncJob& m_job;
    int m_dst;
    KrFileSys* m_pFS;
    KrSyncTreeNode* m_node;
    CStringW m_sPath;
    const KrSyncSideItem& m_rec;
    bool m_bLosing;
    ICopyProgress* m_pSink;
};

// After the copy of a link or a file to its final name T: its metadata carried over, and the
// source removed where the job moves files.
// What a copy gave the file before it took its name: the source's time (the destination's
// record after the rename shows it) and the attributes.
struct GivenMeta {
    bool time = false;
    bool attrs = false;
};

bool FinishCopy(KrSyncTreeNode* node, CSyncJob& job, ICopyProgress* pSink, KrFileSys* const fs[2], int src,
                int dst, const CStringW& M, const CStringW& T, CStringW& L, DWORD& eErr, CStringW& sErr,
                int nModeGiven = -1, GivenMeta given = GivenMeta()) {
    KrSyncNodeData& d = node->m_data;
    const KrSyncSideItem& S = d.m_cur[src];
    KrFileSys* pSrc = fs[src];
    KrFileSys* pDst = fs[dst];
    const CJobOptions& opts = job.m_options;
    if (!S.IsLink() && !pDst->PostCopyFileOperations(T, L, eErr, sErr))
        return false;
    KrCopyFolderExtendedAttrs(job, pSrc, M, pDst, T, pSink);
    KrCopyOwnerAcl(job, pSrc, M, pDst, T, pSink);
    DWORD eTime = 0;
    CStringW sTime;
    if (S.IsLink()) {
        if (!KrDoCopyTime(node, M, T, job, fs, src, dst, eTime, sTime))
            job.AddLogLine(1, kLogLinkTime, u"copying linkmod time: " + sTime + u"\n");
    } else {
        const bool keepsTime =
            pSrc->GetFSpropBool(kPropCopyKeepsTime) && pDst->GetFSpropBool(kPropCopyKeepsTime);
        const bool runTime =
            !given.time && (keepsTime ? opts.CopyCreateTime : pDst->GetFSpropBool(kPropSetModTime));
        if (runTime && !KrDoCopyTime(node, M, T, job, fs, src, dst, eTime, sTime))
            job.AddLogLine(1, kLogModTime, u"copying mod time: " + sTime + u"\n");
    }
    // An owner or ACL carried over by name may have changed the mode the copy gave.
    if (opts.CopyACL || opts.CopyOwner)
        nModeGiven = -1;
    if (!given.attrs)
        KrCopyAttributes(job, S, pSrc, M, pDst, T, pSink, nModeGiven);
    {
        // The job's window reads the node's marks and names under the job lock.
        CNerLockGuard hold(&job.GetJobLock());
        d.m_marks |= KR_MARK_CHANGED;
    }
    if (opts.Direction != 0 && opts.DeleteSourceAfterCopy) {
        CStringW sOp;
        const bool deleted = S.IsLink() ? pSrc->DeleteLink(M, eErr, sOp) : pSrc->DeleteFile(M, eErr, sOp);
        if (!deleted)
            return NerFail(eErr, sErr, eErr, u"Deleting source file: " + sOp);
        L += u" AND delete source file";
    }
    CNerLockGuard hold(&job.GetJobLock());
    KrUpdateSideName(node, dst, T);
    return true;
}

// A finished copy in its temporary name takes T: the old item leaves D right before (into the
// kept files where the job keeps it; the record of a kept file in the database is added
// afterwards).
// A copy in an unnamed file (unnamedFd, never with movesOld) is linked to T instead; a name that
// has come to stand at T meanwhile is met as a temporary's rename would meet it: the copy takes
// the temporary name first, then the same rename.
bool PlaceTemp(CSyncJob& job, KrSyncTreeNode* node, KrFileSys* pDst, int dst, const CStringW& temp,
               const CStringW& D, const CStringW& T, bool movesOld, bool bLosing, ICopyProgress* pSink,
               DWORD& eErr, CStringW& sErr, int unnamedFd = -1) {
    KrPendingKeep pending;
    if (movesOld && !KrDeleteDestination(job, dst, pDst, D, node, node->m_data.m_cur[dst], bLosing, pSink,
                                         eErr, sErr, &pending))
        return false;
    CStringW sOp;
    bool placed = false;
    if (WinFileSys* local = unnamedFd >= 0 ? KrCommitQueue::DeferrableDestination(pDst) : nullptr) {
        placed = local->PlaceUnnamed(unnamedFd, T, eErr, sOp);
        if (!placed && eErr == kNerErrKindExists && local->PlaceUnnamed(unnamedFd, temp, eErr, sOp))
            placed = KrMoveTempIntoPlace(pDst, temp, T, eErr, sOp);
    } else {
        placed = KrMoveTempIntoPlace(pDst, temp, T, eErr, sOp);
    }
    KrRecordPendingKeep(job, dst, pDst, pending);
    if (!placed)
        return NerFail(eErr, sErr, eErr, u"Cannot rename temp file to destination file: " + sOp);
    return true;
}

} // namespace

CStringW KrCopyTempPath(CSyncJob& job, int dst, KrFileSys* pDst, const CStringW& sTarget) {
    const CStringA utf8 = NerWideToUtf8(sTarget);
    const CStringW name = CStringW(NerMd5Hex(utf8).GetString()) + KrGetTempSuffix(LastName(sTarget), pDst);
    if (KrSideHasNoKrData(job, dst) || pDst->GetFSpropBool(kPropTempBeside))
        return ParentOf(sTarget) + u"/" + name;
    return u"/_krdata_/" + name;
}

bool KrDeleteDestination(CSyncJob& job, int dst, KrFileSys* pFS, const CStringW& sPath, KrSyncTreeNode* node,
                         const KrSyncSideItem& rec, bool bLosing, ICopyProgress* pSink, DWORD& eErr,
                         CStringW& sErr, KrPendingKeep* pDefer) {
    CStringW sOp;
    if (rec.IsLink()) {
        if (!pFS->DeleteLink(sPath, eErr, sOp))
            return NerFail(eErr, sErr, eErr, u"cannot delete destination link: " + sOp);
        return true;
    }
    if (rec.IsFolder()) {
        if (LastName(sPath).CompareNoCase(u"_krdata_") == 0) {
            if (!KrDeleteFolderTree(pFS, sPath, pSink, eErr, sOp))
                return NerFail(eErr, sErr, eErr, u"Cannot delete _krdata_ folder: " + sOp);
            // No state is kept there any more.
            if (node != nullptr && node->m_pParent != nullptr) {
                node->m_pParent->m_data.m_SideData[dst].SetWordBit(KrSideMarks::EMBEDDED_STATE, false);
                node->m_pParent->m_data.m_SideData[dst].SetWordBit(KrSideMarks::STATE_ROOT, false);
            }
            return true;
        }
        if (!pFS->DeleteFolder(sPath, eErr, sOp))
            return NerFail(eErr, sErr, eErr, u"Cannot delete folder: " + sOp);
        return true;
    }
    if (KeepsReplacedFiles(job, dst, bLosing))
        return KrSaveReplacedFile(job, dst, pFS, sPath, bLosing, pSink, eErr, sErr, pDefer);
    if (!pFS->DeleteFile(sPath, eErr, sOp))
        return NerFail(eErr, sErr, eErr, u"Cannot delete destination file: " + sOp);
    return true;
}

bool KrDoFileOp(KrSyncTreeNode* node, CSyncJob& job, ICopyProgress* pSink, KrFileSys* const fs[2], int src,
                int dst, bool bDestRemoved, CStringW& L, DWORD& eErr, CStringW& sErr,
                KrPendingCopy* pPending) {
    KrExecAddTexts();
    KrSyncNodeData& d = node->m_data;
    const KrSyncSideItem& S = d.m_cur[src];
    const KrSyncSideItem& Dr = d.m_cur[dst];
    KrFileSys* pSrc = fs[src];
    KrFileSys* pDst = fs[dst];
    const CJobOptions& opts = job.m_options;
    const bool bLosing = (d.m_marks & KR_MARK_SIDE_WINS) != 0;
    const CStringW M = KrItemSidePath(node, src);
    const CStringW D = KrItemSidePath(node, dst);
    bool changed = false;
    const KrNameRules rules = KrGetNameRules(job, fs[0], fs[1]);
    const CStringW parent = ParentOf(D);
    const CStringW T = parent + u"/" + KrMakeItemKey(LastName(M), rules, changed);
    const bool destPresent = Dr.IsPresentItem() && !bDestRemoved;
    auto full = [](KrFileSys* f, const CStringW& p) { return f->MakeTargetPath(p); };

    const bool srcPresent = S.IsPresentItem();
    bool removal = false;
    if (!srcPresent && Dr.IsPresentFolder()) {
        L = CLocalizedString::LookupString(Str_Act_DeleteFolder) + u" '" + full(pDst, D) + u"'";
        removal = true;
    } else if (!srcPresent && Dr.IsPresentItem()) {
        L = CLocalizedString::LookupString(Str_Act_DeleteFile) + u" '" + full(pDst, D) + u"'";
        removal = true;
    }
    if (removal) {
        if (!KrDeleteDestination(job, dst, pDst, D, node, Dr, bLosing, pSink, eErr, sErr))
            return false;
        d.m_marks |= KR_MARK_CHANGED;
        return true;
    }

    COldDestination old(job, dst, pDst, node, D, Dr, bLosing, pSink);
    GivenMeta given;
    if (srcPresent && S.IsFolder()) {
        L = CLocalizedString::LookupString(Str_Act_CreateFolder) + u" '" + full(pDst, T) + u"'";
        auto make = [&](DWORD& e, CStringW& s) {
            CStringW sOp;
            return pDst->MakeFolder(T, e, sOp) || NerFail(e, s, e, u"Cannot create folder: " + sOp);
        };
        if (!(destPresent ? old.Replace(make, eErr, sErr) : make(eErr, sErr)))
            return false;
        if (!pDst->PostCopyFolderOperations(KrSyncNodePath(node), L, eErr, sErr))
            return false;
        KrCopyFolderExtendedAttrs(job, pSrc, M, pDst, T, pSink);
        KrCopyOwnerAcl(job, pSrc, M, pDst, T, pSink);
        if (pSrc->GetFSpropBool(kPropFolderTimes) && pDst->GetFSpropBool(kPropFolderTimes)) {
            DWORD modTime = 0, creTime = 0;
            if (!pSrc->GetFolderModTime(M, modTime, creTime, eErr, sErr) ||
                !pDst->SetFolderModTime(T, modTime, creTime, eErr, sErr))
                return false;
        }
        KrCopyAttributes(job, S, pSrc, M, pDst, T, pSink);
        CNerLockGuard hold(&job.GetJobLock());
        KrUpdateSideName(node, dst, T);
        d.m_marks |= KR_MARK_CHANGED;
        return true;
    }

    if (srcPresent && S.IsLink()) {
        L.Format(u"Copy Link '%s' -> '%s'", full(pSrc, M), full(pDst, T));
        if (!pSrc->GetFSpropBool(kPropLinks) || !pDst->GetFSpropBool(kPropLinks))
            return NerFail(
                eErr, sErr, 6,
                u"copy link not supported, set 'Job -> Options -> Advanced -> Links' to 'Ignore' or 'Drill "
                u"Down' to avoid copying links");
        CStringW target, sOp;
        bool mustDrill = false;
        if (!pSrc->GetLinkInfo(M, target, mustDrill, eErr, sOp))
            return NerFail(eErr, sErr, eErr, u"cannot get link target: " + sOp);
        auto make = [&](DWORD& e, CStringW& s) {
            CStringW sMake;
            return pDst->CreateLink(T, target, e, sMake) || NerFail(e, s, e, u"cannot create link: " + sMake);
        };
        if (!(destPresent ? old.Replace(make, eErr, sErr) : make(eErr, sErr)))
            return false;
        d.m_marks |= KR_MARK_CHANGED;
    } else if (srcPresent && S.IsFile()) {
        // The source's full path serves the log check, the line and the sink alike: resolved once.
        const CStringW fullFrom = full(pSrc, M);
        CloseLogIfSource(pSrc, fullFrom);
        const LONGLONG size = static_cast<LONGLONG>(S.GetSize());
        L.Format(u"%s '%s' -> '%s' (%s)",
                 CLocalizedString::LookupString(destPresent ? Str_Act_CopyOver : Str_Act_CopyNew), fullFrom,
                 full(pDst, T), NerFormatInt64(size));
        // A plain file of the same name that nothing keeps is replaced in one step by the rename
        // of the new one (or by the copy routines, which write it whole first); any other old
        // destination steps aside for the new one (see COldDestination).
        const bool replaceInPlace = destPresent && Dr.IsFile() && !Dr.IsLink() && !Dr.IsFolder() && D == T &&
                                    !KeepsReplacedFiles(job, dst, bLosing);
        const bool movesOld = destPresent && !replaceInPlace;
        const bool unlocked = opts.UberUnlockedUpload && pSrc->GetFSpropBool(kPropLocalPaths) &&
                              !pDst->GetFSpropBool(kPropLocalPaths);
        // A file the job keeps stays under its name for the whole copy where the side has a state
        // folder for the temporary copy: only the rename of the finished copy waits for it to go.
        const bool keepsOld =
            movesOld && Dr.IsFile() && !KrSideHasNoKrData(job, dst) && !pDst->GetFSpropBool(kPropTempBeside);
        bool decided = false;
        if (KrUsesTmpDest(job, dst, pDst, decided) || keepsOld) {
            const CStringW temp = KrCopyTempPath(job, dst, pDst, T);
            // A local destination leaves the copy's flush to the commit batch the caller hands
            // it to: the temporary name holds it until the batch is on the disk.
            WinFileSys* deferTo = pPending != nullptr ? KrCommitQueue::DeferrableDestination(pDst) : nullptr;
            // A new file on a store that sends renames ahead waits in its temporary name too when
            // the walk runs on one thread: the batch's renames then travel together instead of one
            // wait for each. Workers wait for theirs side by side, each on its own connection, which
            // knows its own uploads (a batch placed on one would be read back one by one).
            const bool renameLater = pPending != nullptr && deferTo == nullptr && !destPresent &&
                                     !job.m_bParallel.load() && pDst->TakesMovesAhead();
            if ((deferTo != nullptr || renameLater) && job.m_pCommits->HoldsTemp(dst, temp)) {
                // What the batch's items meet is recorded on them.
                DWORD eBatch = 0;
                CStringW sBatch;
                job.m_pCommits->Commit(true, fs, pSink, eBatch, sBatch);
            }
            CStringW sOp;
            bool copied;
            // A small file to a store that answers in order goes out without waiting for the
            // answers: its conveyor renames it into place once they are in.
            KrCopyConveyor* conveyor =
                pPending != nullptr && deferTo == nullptr && !movesOld && temp.StartsWith(u"/_krdata_/")
                    ? KrConveyorFor(job, pDst, static_cast<uint64_t>(size))
                    : nullptr;
            // A new file may be copied unnamed into its own folder and linked to its name once
            // flushed: no temporary name to make, nor one to rename across folders.
            const bool unnamedTurn = deferTo != nullptr && !destPresent && job.m_pCommits->TakeUnnamed();
            KrUnnamedFile unnamed;
            {
                CSourceRead read(pSrc, pSink, fullFrom, unlocked);
                if (deferTo != nullptr) {
                    deferTo->m_bDeferFlush = true;
                    deferTo->m_nCopiedMode = -1;
                    deferTo->m_nUnnamedFd = -1;
                    if (unnamedTurn)
                        deferTo->m_sUnnamedTarget = T;
                }
                if (conveyor != nullptr)
                    conveyor->Destination()->m_bDeferUploads = true;
                copied = CopyFileBytes(pSrc, M, pDst, temp, D, size, eErr, sOp);
                if (conveyor != nullptr)
                    conveyor->Destination()->m_bDeferUploads = false;
                if (deferTo != nullptr) {
                    deferTo->m_bDeferFlush = false;
                    deferTo->m_sUnnamedTarget.Empty();
                    unnamed.Reset(deferTo->m_nUnnamedFd);
                    deferTo->m_nUnnamedFd = -1;
                }
            }
            if (unnamedTurn && (!copied || unnamed.Get() < 0)) {
                unnamed.Reset();
                job.m_pCommits->ReturnUnnamed();
            }
            const uint64_t upload = conveyor != nullptr ? conveyor->Destination()->LastUploadGroup() : 0;
            if (!copied && upload != 0) {
                // The answers of what went out before the failure are taken and dropped.
                KrspFileSys::GroupOutcome dropped;
                DWORD eDrop = 0;
                CStringW sDrop;
                conveyor->Destination()->TakeGroup(upload, dropped, eDrop, sDrop);
            }
            if (!copied) {
                if (StateFolderMissing(pDst, temp))
                    sOp =
                        u"the state folder " + pDst->MakeTargetPath(kKrStateFolder) + u" is missing: " + sOp;
                return NerFail(eErr, sErr, eErr, u"Error copying file: " + sOp);
            }
            if (deferTo != nullptr || renameLater || upload != 0) {
                KrPendingCopy& p = *pPending;
                p.m_pNode = node;
                p.m_src = src;
                p.m_dst = dst;
                p.m_sTemp = temp;
                p.m_sFrom = M;
                p.m_sDest = D;
                p.m_sTarget = T;
                p.m_bMovesOld = movesOld;
                p.m_nSize = static_cast<uint64_t>(size);
                p.m_sourceRead = pSrc->m_TransferInfo;
                p.m_nModeGiven = deferTo != nullptr ? deferTo->m_nCopiedMode : -1;
                p.m_unnamed = std::move(unnamed);
                p.m_nUploadGroup = upload;
                return true;
            }
            // A store that keeps a rename's times gets them (and the attributes) on the temporary
            // name, so that the name is given to a file that has them: a run cut right after the
            // rename leaves a copy equal to its source, not a file of the moment of the copy.
            if (dynamic_cast<KrspFileSys*>(pDst) != nullptr && !S.IsLink()) {
                DWORD eTime = 0;
                CStringW sTime;
                given.time = pDst->GetFSpropBool(kPropSetModTime) &&
                             KrDoCopyTime(node, M, temp, job, fs, src, dst, eTime, sTime);
                KrCopyAttributes(job, S, pSrc, M, pDst, temp, pSink);
                given.attrs = true;
            }
            if (!PlaceTemp(job, node, pDst, dst, temp, D, T, movesOld, bLosing, pSink, eErr, sErr))
                return false;
        } else {
            // sFinal is the name under which the old file's content lies during the copy, for a
            // block transfer that starts from it (never a link, which it would read through).
            auto copyTo = [&](const CStringW& sFinal, DWORD& e, CStringW& s) {
                CSourceRead read(pSrc, pSink, fullFrom, unlocked);
                CStringW sOp;
                return CopyFileBytes(pSrc, M, pDst, T, sFinal, size, e, sOp) ||
                       NerFail(e, s, e, u"Copying file: " + sOp);
            };
            const bool plainOld = Dr.IsFile() && !Dr.IsLink() && !Dr.IsFolder();
            auto copyOverAside = [&](DWORD& e, CStringW& s) {
                return copyTo(plainOld ? old.AsidePath() : D, e, s);
            };
            bool copied = movesOld ? old.Replace(copyOverAside, eErr, sErr) : copyTo(D, eErr, sErr);
            // A store that cannot write over a file refuses the name while the old one holds it.
            if (!copied && replaceInPlace && eErr == kNerErrKindExists)
                copied = old.Replace(copyOverAside, eErr, sErr);
            if (!copied)
                return false;
        }
    } else {
        return NerFail(eErr, sErr, 6, u"Bad DoFileOp");
    }

    return FinishCopy(node, job, pSink, fs, src, dst, M, T, L, eErr, sErr, -1, given);
}

bool KrPlaceCopiedFile(const KrPendingCopy& copy, CSyncJob& job, ICopyProgress* pSink, KrFileSys* const fs[2],
                       CStringW& L, DWORD& eErr, CStringW& sErr) {
    KrSyncTreeNode* node = copy.m_pNode;
    const bool bLosing = (node->m_data.m_marks & KR_MARK_SIDE_WINS) != 0;
    if (!PlaceTemp(job, node, fs[copy.m_dst], copy.m_dst, copy.m_sTemp, copy.m_sDest, copy.m_sTarget,
                   copy.m_bMovesOld, bLosing, pSink, eErr, sErr, copy.m_unnamed.Get()))
        return false;
    return FinishCopy(node, job, pSink, fs, copy.m_src, copy.m_dst, copy.m_sFrom, copy.m_sTarget, L, eErr,
                      sErr, copy.m_nModeGiven);
}

bool KrPlaceConveyedFile(const KrPendingCopy& copy, CSyncJob& job, ICopyProgress* pSink,
                         KrFileSys* const fs[2], const KrConveyedPlace& place, CStringW& L, DWORD& eErr,
                         CStringW& sErr) {
    KrSyncTreeNode* node = copy.m_pNode;
    KrFileSys* pDst = fs[copy.m_dst];
    KrFileSys* pSrc = fs[copy.m_src];
    if (!place.renamed) {
        // A name taken meanwhile is replaced as the copy's own placing would; any other refusal
        // leaves the name as it was.
        if (place.eMove == kNerErrKindExists) {
            const bool bLosing = (node->m_data.m_marks & KR_MARK_SIDE_WINS) != 0;
            if (!PlaceTemp(job, node, pDst, copy.m_dst, copy.m_sTemp, copy.m_sDest, copy.m_sTarget, false,
                           bLosing, pSink, eErr, sErr))
                return false;
        } else {
            DWORD e = 0;
            CStringW s;
            pDst->DeleteFile(copy.m_sTemp, e, s);
            return NerFail(eErr, sErr, place.eMove,
                           u"Cannot rename temp file to destination file: " + place.sMove);
        }
    }
    // The time the upload gave is the one the time copy would set where the source's own time is
    // asked (a local or own-protocol source); the destination's record after the rename shows
    // whether the name kept it.
    GivenMeta given;
    given.attrs = place.attrs;
    given.time = place.renamed && place.haveInfo && copy.m_sourceRead.m_nModTime != 0 &&
                 place.moved.m_nModTime == copy.m_sourceRead.m_nModTime &&
                 pSrc->GetFSpropBool(kPropSetModTime);
    if (!FinishCopy(node, job, pSink, fs, copy.m_src, copy.m_dst, copy.m_sFrom, copy.m_sTarget, L, eErr, sErr,
                    -1, given))
        return false;
    // Nothing changed the destination since the rename's answer (the attributes went before it,
    // or there are none to carry): its record is the read-back's.
    if (given.time)
        if (auto* remote = dynamic_cast<KrspFileSys*>(pDst))
            remote->PrimeInfo(copy.m_sTarget, place.moved);
    return true;
}

} // namespace NER
