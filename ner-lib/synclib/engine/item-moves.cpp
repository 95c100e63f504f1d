// Moves and name-case changes. The analysis pairs a file or folder moved or renamed on one side
// into two items linked by their move paths: the new place ('<', to be copied) and the old place
// ('>', to be deleted); items moved together with their folder are marked '='. Instead of a copy
// and a deletion the execution moves the item on the other side with the store's own move, then
// brings both items of the pair into the state as done. A name-case change is a move on one side
// to the other side's spelling.
//
// A move never replaces what stands at its target: an item that appeared there since the analysis
// makes the move fail, and both ends of the pair are put in error.

#include "krfilesys/core/KrCopyRoutines.h"
#include "portable/base/ner-localize.h"
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/exec-texts.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

namespace {

enum MoveLogKind : int {
    kLogPartnerFailed = 13451,
    kLogCaseChildFailed,
};

constexpr int kPropCaseSensitive = 28;

CStringW LastName(const CStringW& path) {
    const int slash = path.ReverseFind(u'/');
    return slash >= 0 ? path.Mid(slash + 1) : path;
}

CStringW ParentOf(const CStringW& path) {
    const int slash = path.ReverseFind(u'/');
    return slash > 0 ? path.Left(slash) : CStringW();
}

BYTE ActionOf(const KrSyncTreeNode* node) {
    return node->m_data.m_userAction != USESYSTEM ? node->m_data.m_userAction : node->m_data.m_action;
}

char16_t MarkerOf(const KrSyncTreeNode* node) {
    return node->m_data.m_movePath.IsEmpty() ? 0 : node->m_data.m_movePath.Get()[0];
}

// The partner of a move by the path after the marker, under the job's folder-making lock.
KrSyncTreeNode* FindPartner(CSyncJob& job, KrFileSys* const fs[2], const KrSyncTreeNode* node,
                            CStringW& sErr) {
    CNerLockGuard hold(&job.m_csFolderMaking);
    const CStringW path = CStringW(node->m_data.m_movePath.Get()).Mid(1);
    return KrLookupItemByPath(job.GetTree(), path, KrGetNameRules(job, fs[0], fs[1]), nullptr, sErr);
}

// The two paths of the move on the moving side, for this item's marker.
void MovePaths(CSyncJob& job, const KrSyncTreeNode* node, const KrSyncTreeNode* partner, int side,
               char16_t marker, CStringW& from, CStringW& to) {
    const KrSyncTreeNode* oldPlace = marker == u'>' ? node : partner;
    const KrSyncTreeNode* newPlace = marker == u'>' ? partner : node;
    from = KrItemSidePath(oldPlace, side);
    to = KrItemSidePath(newPlace, side);
    // The name as the other side spells the new place.
    const KrSyncSideItem& spelled = newPlace->m_data.m_cur[1 - side];
    if (job.m_options.CopyOriginalFsNames && !spelled.Texts().m_fsName.IsEmpty())
        to = ParentOf(to) + u"/" + CStringW(spelled.Texts().m_fsName.Get());
}

} // namespace

void KrSetSideName(const KrSyncTreeNode* node, KrSyncSideItem& rec, const CStringW& sNewPath) {
    rec.FreeText(&KrSideTexts::m_fsName);
    const CStringW name = LastName(sNewPath);
    if (!(name == node->GetName()))
        rec.SetText(&KrSideTexts::m_fsName, name.GetString());
}

void KrUpdateSideName(KrSyncTreeNode* node, int side, const CStringW& sNewPath) {
    KrSetSideName(node, node->m_data.m_cur[side], sNewPath);
}

bool KrMoveItemOnSide(KrSyncTreeNode* node, const CStringW& sFrom, const CStringW& sTo, CSyncJob& job,
                      KrFileSys* const fs[2], int side, CStringW& L, DWORD& eErr, CStringW& sErr) {
    (void)job;
    KrExecAddTexts();
    KrFileSys* pFS = fs[side];
    const bool folder = node->IsFolderOnEitherSide();
    L = CLocalizedString::LookupFormat2(folder ? Str_Act_MoveFolder : Str_Act_MoveFile,
                                        pFS->MakeTargetPath(sFrom), pFS->MakeTargetPath(sTo));
    const bool caseOnly = sFrom.CompareNoCase(sTo) == 0 && !(sFrom == sTo);
    if (!caseOnly || pFS->GetFSpropBool(kPropCaseSensitive)) {
        // What stands at the target appeared after the analysis, which left the place empty.
        NerFileInfo info;
        DWORD eInfo = 0;
        CStringW sInfo;
        if (pFS->GetInfo(sTo, info, eInfo, sInfo)) {
            eErr = 6;
            sErr = u"Move target exists already: " + pFS->MakeTargetPath(sTo);
            return false;
        }
        if (eInfo != 17) {
            eErr = eInfo;
            sErr = sInfo;
            return false;
        }
    }
    if (folder)
        return KrMoveFolderViaTemp(pFS, sFrom, sTo, eErr, sErr);
    if (caseOnly && !pFS->GetFSpropBool(kPropCaseSensitive))
        return KrRenameViaTempName(pFS, sFrom, sTo, eErr, sErr);
    return KrCopyMoveFileGeneric(pFS, sFrom, sTo, true, eErr, sErr);
}

bool KrExecuteMove(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], BYTE action, CStringW& L,
                   DWORD& eErr, CStringW& sErr) {
    KrExecAddTexts();
    node->m_data.m_marks |= KR_MARK_CHANGED;
    CStringW sLook;
    KrSyncTreeNode* partner = FindPartner(job, fs, node, sLook);
    if (partner == nullptr) {
        eErr = 6;
        sErr = u"cannot find the other side of move: " + sLook;
        return false;
    }
    const char16_t partnerMarker = MarkerOf(partner);
    if (partnerMarker != u'<' && partnerMarker != u'>' && partnerMarker != u'=')
        NerAssertReport("syncjob", 13460, 0, u"pOther marker", 1);
    const int side = action == COPY_FILE_LTOR ? 1 : 0;
    const char16_t marker = MarkerOf(node);
    CStringW from, to;
    if (marker == u'>' || marker == u'<') {
        MovePaths(job, node, partner, side, marker, from, to);
        KrNotifyItemStart(node, job, KR_PROGRESS_MOVE, to);
        if (!KrMoveItemOnSide(node, from, to, job, fs, side, L, eErr, sErr))
            return false;
        KrUpdateSideName(node, side, marker == u'>' ? from : to);
        if (job.m_options.CopyOriginalFsNames) {
            CNerLockGuard hold(&job.GetJobLock());
            KrUpdateSideName(partner, side, marker == u'>' ? to : from);
        }
        return true;
    }
    if (marker == u'=') {
        L = CLocalizedString::LookupFormat2(Str_Act_MoveAlreadyDone,
                                            fs[side]->MakeTargetPath(KrItemSidePath(node, side)),
                                            fs[side]->MakeTargetPath(KrItemSidePath(partner, side)));
        return true;
    }
    eErr = 6;
    sErr = u"bad rename/move code";
    return false;
}

void KrFinishMovePartner(KrSyncTreeNode* partner, CSyncJob& job, KrFileSys* const fs[2],
                         const CStringW& sFrom, const CStringW& sTo) {
    (void)sFrom;
    // The job's thread may look at the partner while it walks the tree: every change to it is
    // made under the job lock.
    CNerLockGuard hold(&job.GetJobLock());
    KrSyncNodeData& d = partner->m_data;
    if (d.m_status == KR_STATUS_DONE)
        return;
    d.m_status = KR_STATUS_RUNNING;
    KrNotifyItemStart(partner, job, KR_PROGRESS_MOVE, sTo);
    const int src = ActionOf(partner) == COPY_FILE_LTOR ? 0 : 1;
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = KrPostSyncUpdate(partner, job, fs, src, 1 - src, eErr, sErr);
    if (ok) {
        KrCountItemDone(job, partner, COPY_FILE_LTOR);
        if (!job.m_bParallel.load()) {
            CbJobProgress* sink = job.GetProgress();
            sink->m_nFinishedBytes += static_cast<int64_t>(partner->GetTransferSize());
            sink->m_nCurFileBytes = 0;
        }
    } else {
        job.AddLogLine(1, kLogPartnerFailed, sErr + u"\n");
        KrCountItemFailed(job, partner, sErr);
    }
    KrReportItemDone(partner, job, fs, KR_PROGRESS_MOVE, sTo, ok);
}

void KrFinishFolderMove(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], bool bTopLevel,
                        bool bSucceeded, const CStringW& sError) {
    const KrSyncNodeData& d = node->m_data;
    if (!d.m_cur[0].IsPresentItem() && !d.m_cur[1].IsPresentItem())
        return;
    if (!bTopLevel) {
        CStringW sLook;
        KrSyncTreeNode* partner = d.m_movePath.IsEmpty() ? nullptr : FindPartner(job, fs, node, sLook);
        if (partner == nullptr) {
            NerAssertReport("syncjob", 13470, 0, u"pOther", 1);
            return;
        }
        if (bSucceeded) {
            KrFinishMovePartner(node, job, fs, KrItemSidePath(node, 0), KrItemSidePath(partner, 1));
            KrFinishMovePartner(partner, job, fs, KrItemSidePath(partner, 1), KrItemSidePath(node, 0));
        } else {
            KrCountItemFailed(job, node, u"parent folder: " + sError);
            KrCountItemFailed(job, partner, u"parent folder: " + sError);
        }
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        KrFinishFolderMove(child, job, fs, false, bSucceeded, sError);
}

void KrFinishMove(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], bool bSucceeded,
                  const CStringW& sError) {
    CStringW sLook;
    KrSyncTreeNode* partner = FindPartner(job, fs, node, sLook);
    if (partner != nullptr) {
        const BYTE action = ActionOf(node);
        const int side = action == COPY_FILE_LTOR ? 1 : 0;
        const char16_t marker = MarkerOf(node);
        if (bSucceeded) {
            CStringW from, to;
            if (marker == u'>' || marker == u'<')
                MovePaths(job, node, partner, side, marker, from, to);
            KrFinishMovePartner(partner, job, fs, from, to);
        } else {
            KrCountItemFailed(job, partner, u"other: " + sError);
        }
    }
    if (node->IsFolderOnEitherSide() && MarkerOf(node) == u'<')
        KrFinishFolderMove(node, job, fs, true, bSucceeded, sError);
}

bool KrExecuteNameCase(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], BYTE action, CStringW& L,
                       DWORD& eErr, CStringW& sErr) {
    // The rename happens on the side that takes the other side's spelling.
    const int side = action == COPY_NAME_CASE_RTOL ? 0 : 1;
    const CStringW from = KrItemSidePath(node, side);
    const CStringW to = KrItemSidePath(node, 1 - side);
    KrNotifyItemStart(node, job, KR_PROGRESS_MOVE, to);
    CStringW moveText;
    const bool ok = KrMoveItemOnSide(node, from, to, job, fs, side, moveText, eErr, sErr);
    L = u"Change Name Case: " + moveText;
    if (!ok)
        return false;
    KrUpdateSideName(node, side, to);
    node->m_data.m_marks |= KR_MARK_CHANGED;
    return true;
}

void KrMarkCaseChangedChildren(CSyncJob& job, int side, KrFileSys* const fs[2], KrSyncTreeNode* node) {
    KrSyncNodeData& d = node->m_data;
    if (node->m_pParent != nullptr && (d.m_marks & KR_MARK_EXCLUDED) == 0 && ActionOf(node) == NO_COPY) {
        d.m_SideData[side].SetBit(KrSideMarks::REQUEST_NEW_GEN, true);
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrPostSyncUpdate(node, job, fs, 1 - side, side, eErr, sErr)) {
            job.AddLogLine(1, kLogCaseChildFailed, sErr + u"\n");
            KrCountItemFailed(job, node, sErr);
        }
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        KrMarkCaseChangedChildren(job, side, fs, child);
}

} // namespace NER
