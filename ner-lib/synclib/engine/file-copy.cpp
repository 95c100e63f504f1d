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
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/exec-texts.h"
#include "synclib/engine/folder-lock.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/kept-files.h"
#include "synclib/engine/safety-rules.h"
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

// The job keeps what a sync replaces or deletes on the side, so the old file goes to the kept
// files (or is renamed in place as the losing file) instead of away.
bool KeepsReplacedFiles(const CSyncJob& job, int side, bool bLosing) {
    if (NER::KeepsReplacedFiles(job, false))
        return true;
    return bLosing && job.m_options.RenameLosingFile && !KrSideHasNoKrData(job, side);
}

// The source is the program's own log file: its open file is closed first so that the copy is
// whole (the next line opens it again).
void CloseLogIfSource(KrFileSys* pSrc, const CStringW& sFrom) {
    if (!pSrc->GetFSpropBool(kPropLocalPaths))
        return;
    CStringW log;
    NerMainLog().GetFilePath(log);
    if (!log.IsEmpty() && log == pSrc->MakeTargetPath(sFrom))
        NerMainLog().CloseFile(true);
}

// A direct copy over an existing file of a store that cannot write over one: the old file moves
// to a temporary name of the state folder, comes back when the copy fails, and goes only after the
// new one is complete.
bool CopyOverWithOldAside(CSyncJob& job, int dst, KrFileSys* pSrc, const CStringW& sFrom, KrFileSys* pDst,
                          const CStringW& sTo, LONGLONG nSize, DWORD& eErr, CStringW& sErr) {
    const CStringW aside = KrCopyTempPath(job, dst, pDst, sTo) + u".old";
    if (!pDst->MoveFile(sTo, aside, eErr, sErr))
        return false;
    if (CopyFileBytes(pSrc, sFrom, pDst, sTo, aside, nSize, eErr, sErr)) {
        KrDeleteFileQuietly(pDst, aside);
        return true;
    }
    DWORD eBack = 0;
    CStringW sBack;
    if (!pDst->MoveFile(aside, sTo, eBack, sBack))
        sErr += u"; the old file stays at " + pDst->MakeTargetPath(aside) + u": " + sBack;
    return false;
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
                int dst, bool bDestRemoved, CStringW& L, DWORD& eErr, CStringW& sErr) {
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

    if (srcPresent && S.IsFolder()) {
        L = CLocalizedString::LookupString(Str_Act_CreateFolder) + u" '" + full(pDst, T) + u"'";
        if (destPresent && !KrDeleteDestination(job, dst, pDst, D, node, Dr, bLosing, pSink, eErr, sErr))
            return false;
        CStringW sOp;
        if (!pDst->MakeFolder(T, eErr, sOp))
            return NerFail(eErr, sErr, eErr, u"Cannot create folder: " + sOp);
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
        if (destPresent && !KrDeleteDestination(job, dst, pDst, D, node, Dr, bLosing, pSink, eErr, sErr))
            return false;
        CStringW target, sOp;
        bool mustDrill = false;
        if (!pSrc->GetLinkInfo(M, target, mustDrill, eErr, sOp))
            return NerFail(eErr, sErr, eErr, u"cannot get link target: " + sOp);
        if (!pDst->CreateLink(T, target, eErr, sOp))
            return NerFail(eErr, sErr, eErr, u"cannot create link: " + sOp);
        d.m_marks |= KR_MARK_CHANGED;
    } else if (srcPresent && S.IsFile()) {
        CloseLogIfSource(pSrc, M);
        const LONGLONG size = static_cast<LONGLONG>(S.GetSize());
        L.Format(u"%s '%s' -> '%s' (%s)",
                 CLocalizedString::LookupString(destPresent ? Str_Act_CopyOver : Str_Act_CopyNew),
                 full(pSrc, M), full(pDst, T), NerFormatInt64(size));
        // The old file is kept (or renamed as the losing one) when the job keeps what it
        // replaces; otherwise a plain file of the same name is replaced in one step, never removed
        // before its replacement is whole.
        const bool replaceInPlace = destPresent && Dr.IsFile() && !Dr.IsLink() && !Dr.IsFolder() && D == T &&
                                    !KeepsReplacedFiles(job, dst, bLosing);
        pSrc->m_TransferInfo.Clear();
        const bool unlocked = opts.UberUnlockedUpload && pSrc->GetFSpropBool(kPropLocalPaths) &&
                              !pDst->GetFSpropBool(kPropLocalPaths);
        if (unlocked)
            pSrc->m_bUnlockedRead = true;
        if (pSink != nullptr)
            pSink->SetSourcePath(full(pSrc, M));
        // A destination the job keeps leaves its name only once its replacement is complete: a
        // straight copy would first move it away and leave the name empty for the whole copy, so
        // such a copy too goes through the state folder's temporary name when the side has one.
        const bool keepsOld = destPresent && !replaceInPlace && Dr.IsFile() && !KrSideHasNoKrData(job, dst) &&
                              !pDst->GetFSpropBool(kPropTempBeside);
        bool decided = false;
        if (KrUsesTmpDest(job, dst, pDst, decided) || keepsOld) {
            const CStringW temp = KrCopyTempPath(job, dst, pDst, T);
            CStringW sOp;
            const bool copied = CopyFileBytes(pSrc, M, pDst, temp, D, size, eErr, sOp);
            if (pSink != nullptr)
                pSink->SetSourcePath(CStringW());
            pSrc->m_bUnlockedRead = false;
            if (!copied)
                return NerFail(eErr, sErr, eErr, u"Error copying file: " + sOp);
            // The old file leaves its name right before the new one takes it; its record in the
            // database is added afterwards.
            KrPendingKeep pending;
            if (destPresent && !replaceInPlace &&
                !KrDeleteDestination(job, dst, pDst, D, node, Dr, bLosing, pSink, eErr, sErr, &pending))
                return false;
            const bool placed = KrMoveTempIntoPlace(pDst, temp, T, eErr, sOp);
            KrRecordPendingKeep(job, dst, pDst, pending);
            if (!placed)
                return NerFail(eErr, sErr, eErr, u"Cannot rename temp file to destination file: " + sOp);
        } else {
            if (destPresent && !replaceInPlace &&
                !KrDeleteDestination(job, dst, pDst, D, node, Dr, bLosing, pSink, eErr, sErr)) {
                if (pSink != nullptr)
                    pSink->SetSourcePath(CStringW());
                pSrc->m_bUnlockedRead = false;
                return false;
            }
            CStringW sOp;
            bool copied = CopyFileBytes(pSrc, M, pDst, T, D, size, eErr, sOp);
            if (!copied && replaceInPlace && eErr == kNerErrKindExists) {
                sOp.Empty();
                copied = CopyOverWithOldAside(job, dst, pSrc, M, pDst, T, size, eErr, sOp);
            }
            if (pSink != nullptr)
                pSink->SetSourcePath(CStringW());
            pSrc->m_bUnlockedRead = false;
            if (!copied)
                return NerFail(eErr, sErr, eErr, u"Copying file: " + sOp);
        }
    } else {
        return NerFail(eErr, sErr, 6, u"Bad DoFileOp");
    }

    // After the copy of a link or a file.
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
        const bool runTime = keepsTime ? opts.CopyCreateTime : pDst->GetFSpropBool(kPropSetModTime);
        if (runTime && !KrDoCopyTime(node, M, T, job, fs, src, dst, eTime, sTime))
            job.AddLogLine(1, kLogModTime, u"copying mod time: " + sTime + u"\n");
    }
    KrCopyAttributes(job, S, pSrc, M, pDst, T, pSink);
    d.m_marks |= KR_MARK_CHANGED;
    if (opts.Direction != 0 && opts.DeleteSourceAfterCopy) {
        CStringW sOp;
        const bool deleted = S.IsLink() ? pSrc->DeleteLink(M, eErr, sOp) : pSrc->DeleteFile(M, eErr, sOp);
        if (!deleted)
            return NerFail(eErr, sErr, eErr, u"Deleting source file: " + sOp);
        L += u" AND delete source file";
    }
    KrUpdateSideName(node, dst, T);
    return true;
}

} // namespace NER
