// Carrying out one item's effective action and recording its outcome (see exec-nodes.h), the
// closing of a folder after its content, the state merge, the transfer sizes, the side's state
// folder and the action of a user's direction choice.

#include "portable/base/ner-localize.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "krfilesys/local/WinFileSys.h"
#include "synclib/engine/commit-batch.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/copy-conveyor.h"
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/exec-texts.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

namespace {

// Log kinds: the success and error lines of a copy, deletion, move, name-case change or time copy
// add the action code to their place's number, so that lines of different actions fold apart.
enum NodeLogKind : int {
    // The values run on from 13101 to 13109 by position, so a kind inserted in the middle
    // renumbers those after it. The two bases are not kinds by themselves: RecordOutcome adds the
    // action code to them.
    kLogConflict = 13101,
    kLogAnalyzeError,
    kLogStateMerge,
    kLogPostStep,
    kLogSourceFolderDeleted,
    kLogSourceFolderNotDeleted,
    kLogCloseFolder,
    kLogCloseFolderTime,
    kLogHiddenFailed,
    kLogSuccessBase = 13500,
    kLogErrorBase = 13700,
};

constexpr int kPropAttributes = 40;
constexpr int kPropFamily = 44;
constexpr int kPropFolderTimes = 37;
constexpr int kPropCaseRefresh = 47;
constexpr DWORD kAttrHidden = 0x40000000;

// These two codes stand for more than copying. With a move path on the item they mean a move, and
// where KrNodeDeletesItem holds they mean a deletion, so a test for this code alone does not prove
// that content is transferred.
bool IsFileCopyCode(BYTE a) {
    return a == COPY_FILE_LTOR || a == COPY_FILE_RTOL;
}
bool IsNameCaseCode(BYTE a) {
    return a == COPY_NAME_CASE_LTOR || a == COPY_NAME_CASE_RTOL;
}
bool IsTimeCode(BYTE a) {
    return a == COPY_TIME_ATTR_LTOR || a == COPY_TIME_ATTR_RTOL;
}
// An action without a direction, such as NO_COPY, CONFLICT or UPD_STATE_MERGE_GENS, is false here
// and in IsRightToLeft; KrUserDirectionToAction relies on that.
bool IsLeftToRight(BYTE a) {
    return a == COPY_FILE_LTOR || a == COPY_NAME_CASE_LTOR || a == COPY_TIME_ATTR_LTOR;
}
bool IsRightToLeft(BYTE a) {
    return a == COPY_FILE_RTOL || a == COPY_NAME_CASE_RTOL || a == COPY_TIME_ATTR_RTOL;
}

// Unresolved is for conflicts and analysis errors: the item gets its old status back and is
// counted neither as done nor as failed.
enum class Outcome { Success, Error, Unresolved };

// What the execution of an item knows once its action has run, for the record of its outcome.
struct ItemRun {
    // The effective action, read once when the run starts. A postponed copy carries it along in
    // its KrPendingCopy, so that the record is made for the action that really ran.
    BYTE c = 0;
    BYTE oldStatus = 0;
    // Whether the item's transfer size is still to be added to the finished bytes when its outcome
    // is recorded.
    bool counts = false;
    bool parallel = false;
    bool logged = false; // the success and error lines of this action are logged
    int kind = KR_PROGRESS_NONE;
    CStringW secondPath;
    CStringW L;
};

// Set while a conveyed copy is made again on its own: it waits for no batch nor conveyor.
thread_local bool t_bCopyAlone = false;

// A choice equal to what the analysis had decided anyway is not marked as the user's in the log.
bool UserChoseAction(const KrSyncTreeNode* node) {
    return node->m_data.m_userAction != USESYSTEM && node->m_data.m_userAction != node->m_data.m_action;
}

// The item's state records brought up to date after its action, its log lines, counters and
// progress. False when the pass must stop (a stop request when bCheckStop, or a failure that
// ends a copy at once).
bool RecordOutcome(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], ItemRun& run, Outcome outcome,
                   int postSrc, DWORD eItem, CStringW E, bool bCheckStop, DWORD& eErr, CStringW& sErr);

} // namespace

// Takes the job lock itself, as do the three functions below. An item with NO_COPY becomes done
// too but does not raise the count of synced items.
void KrCountItemDone(CSyncJob& job, KrSyncTreeNode* node, BYTE action) {
    CNerLockGuard hold(&job.GetJobLock());
    node->m_data.m_status = KR_STATUS_DONE;
    node->m_data.m_marks &= static_cast<BYTE>(~KR_MARK_SIDE_WINS);
    if (action != NO_COPY)
        job.m_nSyncedOK.fetch_add(1);
}

// Status, reason, mark and error count change under one lock, so a reader holding the same lock
// never sees a failed item without its reason.
void KrCountItemFailed(CSyncJob& job, KrSyncTreeNode* node, const CStringW& sReason) {
    CNerLockGuard hold(&job.GetJobLock());
    node->m_data.m_status = KR_STATUS_FAILED;
    node->m_data.m_reason.Set(sReason.GetString());
    node->m_data.m_marks |= KR_MARK_FAILED;
    job.m_nErrors.fetch_add(1);
}

bool KrNotifyItemStart(KrSyncTreeNode* node, CSyncJob& job, int kind, const CStringW& sPath) {
    (void)kind;
    CNerLockGuard hold(&job.GetJobLock());
    if (job.m_options.CopyOriginalFsNames)
        job.GetProgress()->m_sCurLabel = sPath;
    job.GetProgress()->NotifyNodeChanged(node, false);
    return true;
}

void KrReportItemDone(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], int kind,
                      const CStringW& sPath, bool bSucceeded) {
    (void)kind;
    (void)sPath;
    CNerLockGuard hold(&job.GetJobLock());
    CbJobProgress* sink = job.GetProgress();
    sink->UpdateProgress();
    node->SetPercent(-1);
    // The sides' free space follows the sync in steps of the sink's refresh interval; the mark of
    // the last refresh is kept in the sink's first spare figure.
    if (bSucceeded && job.m_bSideInfo.load() && sink->m_nTransferBlock > 0 &&
        sink->m_nFinishedBytes - sink->m_nSpare1 >= sink->m_nTransferBlock) {
        // With a block of 1000 and the last refresh at 5000, the next one comes once the finished
        // bytes reach 6000. RecordOutcome adds an immediate copy's bytes after this call, so they
        // count towards the next item's test; a postponed copy's bytes were added earlier.
        sink->m_nSpare1 = sink->m_nFinishedBytes;
        CNerArray<KrFileSysPtr> sides;
        sides.Add(KrFileSysPtr(fs[0]));
        sides.Add(KrFileSysPtr(fs[1]));
        job.UpdateSidesStatus(sides);
    }
    sink->NotifyNodeChanged(node, false);
}

// Makes the current state the remembered one without touching either side's files. If the merge of
// the generations fails, the function returns before it changes the records itself.
bool KrStateMergeItem(KrSyncTreeNode* node, CSyncJob& job, DWORD& eErr, CStringW& sErr) {
    if (!KrMergeLRgenerations(node, -1, 0, job, eErr, sErr))
        return false;
    KrSyncNodeData& d = node->m_data;
    // Records of absent items are reset before the copies below, so that the saved records take
    // over the reset form and not leftovers of an item that is gone.
    for (auto& rec : d.m_cur) {
        if (!rec.IsPresentItem())
            rec.Reset(true);
    }
    d.m_gens[1] = d.m_gens[0];
    d.m_saved[0] = d.m_cur[0];
    d.m_saved[1] = d.m_cur[1];
    return true;
}

// Picks the branch for the effective action, lets it fill in the run and hands the result to
// RecordOutcome. False means that the whole pass must stop; an ordinary failure of the item is
// recorded on the node and still returns true. An item already done returns at once, so a second
// call does no work. A copy may also leave here unrecorded, still in KR_STATUS_RUNNING, to be
// finished later by KrFinishPendingCopy or KrFinishConveyedCopy.
bool KrExecuteNodeAction(KrSyncTreeNode* node, const CStringW& sPath, CSyncJob& job, KrFileSys* const fs[2],
                         ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) {
    KrExecAddTexts();
    KrSyncNodeData& d = node->m_data;
    if (d.m_status == KR_STATUS_DONE)
        return true;
    // Asked before the status changes, so a stop here leaves the item as it was.
    if (pSink->CheckStop(eErr, sErr))
        return false;
    BYTE oldStatus;
    {
        CNerLockGuard hold(&job.GetJobLock());
        // The former status is kept because an unresolved item returns to it, and because
        // KrCopyAgainAlone needs it to start a postponed copy afresh.
        oldStatus = d.m_status;
        d.m_status = KR_STATUS_RUNNING;
    }
    const BYTE c = node->GetEffectiveAction();
    // A conflict or an analysis error keeps its reason, which the log line for ERROR below prints.
    // For other actions the text of an earlier attempt is dropped, so that it cannot outlive a
    // success.
    if (c != CONFLICT && c != ERROR)
        d.m_reason.Set(nullptr);
    // What a file system recorded of the last file it read belongs to that file's item: the read-back
    // after this item's action would take it for a change of this item's source (a link copy, a
    // move or a time copy reads no file and records nothing).
    fs[0]->m_TransferInfo.Clear();
    fs[1]->m_TransferInfo.Clear();
    const bool counts = c != NO_COPY && oldStatus != KR_STATUS_DONE;
    const bool parallel = job.m_bParallel.load();
    // The sink's current-file figures describe one file at a time, so a parallel run leaves them
    // alone.
    if (counts && !parallel) {
        CNerLockGuard hold(&job.GetJobLock());
        CbJobProgress* sink = job.GetProgress();
        sink->m_nCurFileSize = static_cast<int64_t>(node->GetTransferSize());
        sink->m_nCurFileBytes = 0;
        sink->m_sCurLabel = sPath;
        sink->UpdateProgress();
    }

    Outcome outcome = Outcome::Success;
    ItemRun run;
    run.c = c;
    run.oldStatus = oldStatus;
    run.counts = counts;
    run.parallel = parallel;
    // This and the next three names are references into run: what a branch writes to them reaches
    // RecordOutcome without being copied back.
    CStringW& L = run.L;
    int& kind = run.kind;
    CStringW& secondPath = run.secondPath;
    bool& logged = run.logged;
    CStringW E;
    DWORD eItem = 0;
    // The source side, 0 or 1, for the read-back after the action; -1 means that there is nothing
    // to read back. Branches set it only after their operation succeeded.
    int postSrc = -1;

    if (c == NO_COPY) {
        // nothing to do
    } else if (c == UPD_STATE_MERGE_GENS) {
        L = u"Sync State Merge: " + sPath;
        if (!KrStateMergeItem(node, job, eItem, E))
            outcome = Outcome::Error;
    } else if (c == CONFLICT) {
        job.AddLogLine(2, kLogConflict, sPath + u": unresolved conflict results in No Copy\n");
        outcome = Outcome::Unresolved;
    } else if (c == ERROR) {
        job.AddLogLine(2, kLogAnalyzeError, sPath + u": Analyze error: " + node->GetReason() + u"\n");
        outcome = Outcome::Unresolved;
    } else if (IsFileCopyCode(c) && !d.m_movePath.IsEmpty()) {
        // This branch has to stand before the plain copy, since a move has the same action codes
        // and differs by its move path alone. The path reported afterwards is the destination's,
        // while a plain copy reports its source's.
        logged = true;
        kind = KR_PROGRESS_MOVE;
        if (KrExecuteMove(node, job, fs, c, L, eItem, E))
            postSrc = c == COPY_FILE_LTOR ? 0 : 1;
        else
            outcome = Outcome::Error;
        secondPath = KrItemSidePath(node, c == COPY_FILE_LTOR ? 1 : 0);
    } else if (IsFileCopyCode(c)) {
        logged = true;
        const int src = c == COPY_FILE_LTOR ? 0 : 1;
        const int dst = 1 - src;
        // Deletion is tested first, because its destination item is present as well and would
        // otherwise be announced as an overwriting copy.
        kind = KrNodeDeletesItem(node)        ? KR_PROGRESS_DELETE
               : d.m_cur[dst].IsPresentItem() ? KR_PROGRESS_COPY_OVER
                                              : KR_PROGRESS_COPY_NEW;
        secondPath = KrItemSidePath(node, src);
        KrNotifyItemStart(node, job, kind, secondPath);
        // KrDoFileOp may postpone the last step of a copy by filling this in; a set m_pNode is the
        // sign of it. It gets a null pointer when there is no commit queue or when the copy is
        // being made again alone, and the copy must then be completed within the call.
        KrPendingCopy pending;
        if (KrDoFileOp(node, job, pSink, fs, src, dst, false, L, eItem, E,
                       job.m_pCommits != nullptr && !t_bCopyAlone ? &pending : nullptr))
            postSrc = src;
        else
            outcome = Outcome::Error;
        if (pending.m_pNode != nullptr) {
            // The copy waits in its temporary name for its batch's flush: the item is recorded
            // when the batch commits. Its bytes have moved now: the phase counts them now, so that
            // the speed limit holds the next copy to them.
            pending.m_sLog = L;
            pending.m_action = c;
            pending.m_oldStatus = oldStatus;
            pending.m_kind = kind;
            pending.m_sSecondPath = secondPath;
            // The bytes are added just below, so the later record must not add them again: a copy
            // of 1,000,000 bytes would otherwise move the progress by 2,000,000.
            pending.m_bCounts = false;
            pending.m_bParallel = parallel;
            if (counts && !parallel) {
                CNerLockGuard hold(&job.GetJobLock());
                CbJobProgress* sink = job.GetProgress();
                sink->m_nFinishedBytes += static_cast<int64_t>(node->GetTransferSize());
                sink->m_nCurFileBytes = 0;
            }
            if (pending.m_nUploadGroup != 0) {
                // Its answers come later: the destination's conveyor finishes it.
                KrCopyConveyor* conveyor =
                    job.m_pConveyors != nullptr ? job.m_pConveyors->For(fs[dst]) : nullptr;
                if (conveyor == nullptr)
                    return NerFail(eErr, sErr, 6, u"a conveyed copy without its conveyor");
                if (!conveyor->Add(std::move(pending), job, fs, pSink, eErr, sErr))
                    return false;
                return job.CheckStopOrPause(eErr, sErr);
            }
            // Add tells whether a commit is due now. The item just added may therefore be finished
            // within this very call, together with others of its batch.
            if (job.m_pCommits->Add(std::move(pending)) &&
                !job.m_pCommits->Commit(false, fs, pSink, eErr, sErr))
                return false;
            return job.CheckStopOrPause(eErr, sErr);
        }
        // Reached only by copies that were not postponed. The postponed ones stored their line
        // without this suffix and get it when they are finished, so it appears once in either
        // case.
        if (UserChoseAction(node))
            L += u" (User Action)";
    } else if (IsNameCaseCode(c)) {
        logged = true;
        kind = KR_PROGRESS_MOVE;
        if (KrExecuteNameCase(node, job, fs, c, L, eItem, E))
            postSrc = c == COPY_NAME_CASE_LTOR ? 0 : 1;
        else
            outcome = Outcome::Error;
        secondPath = KrItemSidePath(node, c == COPY_NAME_CASE_LTOR ? 1 : 0);
    } else if (IsTimeCode(c)) {
        logged = true;
        kind = KR_PROGRESS_COPY_TIME;
        const int src = c == COPY_TIME_ATTR_LTOR ? 0 : 1;
        const int dst = 1 - src;
        const CStringW from = KrItemSidePath(node, src);
        const CStringW to = KrItemSidePath(node, dst);
        secondPath = to;
        L = CLocalizedString::LookupFormat2(Str_Act_CopyModTime, fs[src]->MakeTargetPath(from),
                                            fs[dst]->MakeTargetPath(to));
        // Both items must be present and of equal size: 4096 against 4097 bytes ends as an error
        // of this item, before the destination is touched.
        if (d.m_cur[0].IsPresentItem() && d.m_cur[1].IsPresentItem() &&
            d.m_cur[0].GetSize() == d.m_cur[1].GetSize()) {
            KrNotifyItemStart(node, job, kind, to);
            DWORD eTime = 0;
            CStringW sTime;
            if (KrDoCopyTime(node, from, to, job, fs, src, dst, eTime, sTime)) {
                KrUpdateSideName(node, dst, to);
                // The results of these optional copies are not looked at here: once the time is
                // set, they do not turn the item into a failure.
                if (job.m_options.CopyOwner || job.m_options.CopyACL)
                    KrCopyOwnerAcl(job, fs[src], from, fs[dst], to, pSink);
                if (job.m_options.CopyExtendedAttrs)
                    KrCopyFolderExtendedAttrs(job, fs[src], from, fs[dst], to, pSink);
                if (job.m_options.CopyAttrs)
                    KrCopyAttributes(job, d.m_cur[src], fs[src], from, fs[dst], to, pSink);
                postSrc = src;
            } else {
                eItem = eTime;
                E = u"copying time: " + sTime;
                outcome = Outcome::Error;
            }
        } else {
            eItem = 6;
            E = u"SetModTime: file have different length or one of them is deleted";
            outcome = Outcome::Error;
        }
    } else {
        E = u"Incorrect Action";
        eItem = 6;
        outcome = Outcome::Error;
    }

    return RecordOutcome(node, job, fs, run, outcome, postSrc, eItem, E, true, eErr, sErr);
}

namespace {

// The order matters. The read-back comes first, as it can still turn a success into an error; log,
// move, counters and progress then follow the final outcome. The stop check comes after the status
// is recorded, so a stop does not lose what was done. E is passed by value because the read-back
// may replace it.
bool RecordOutcome(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], ItemRun& run, Outcome outcome,
                   int postSrc, DWORD eItem, CStringW E, bool bCheckStop, DWORD& eErr, CStringW& sErr) {
    KrSyncNodeData& d = node->m_data;
    const BYTE c = run.c;
    const CStringW& L = run.L;
    if (outcome == Outcome::Success && postSrc >= 0) {
        DWORD ePost = 0;
        CStringW sPost;
        // A failed read-back writes its own line and then replaces the item's error, so the
        // action's error line and the node's reason name it as well.
        if (!KrPostSyncUpdate(node, job, fs, postSrc, 1 - postSrc, ePost, sPost)) {
            job.AddLogLine(1, kLogPostStep, sPost + u"\n");
            eItem = ePost;
            E = sPost;
            outcome = Outcome::Error;
        }
    }

    if (outcome == Outcome::Success) {
        if (run.logged)
            job.AddLogLine(2, kLogSuccessBase + c, L + u"\n");
        else if (c == UPD_STATE_MERGE_GENS)
            job.AddLogLine(3, kLogStateMerge, L + u"\n");
    } else if (outcome == Outcome::Error) {
        if (IsFileCopyCode(c)) {
            CStringW line;
            line.Format(u"%s\n- %s: %s\n", L, CLocalizedString::LookupString(Str_Word_ERROR), E);
            job.AddLogLine(1, kLogErrorBase + c, line);
        } else if (run.logged) {
            job.AddLogLine(1, kLogErrorBase + c, L + u"\n- ERROR: " + E + u"\n");
        } else if (c == UPD_STATE_MERGE_GENS) {
            job.AddLogLine(3, kLogStateMerge, L + u"\n");
        }
    }

    // Called after a failure too, with the outcome as an argument, so that the move's bookkeeping
    // is closed either way.
    if (IsFileCopyCode(c) && !d.m_movePath.IsEmpty())
        KrFinishMove(node, job, fs, outcome == Outcome::Success, E);
    if (IsNameCaseCode(c) && outcome == Outcome::Success && node->IsFolderOnEitherSide() &&
        d.m_cur[0].IsPresentItem() && d.m_cur[1].IsPresentItem()) {
        // The side whose folder name was changed: the right one, 1, for a left-to-right action.
        const int side = c == COPY_NAME_CASE_LTOR ? 1 : 0;
        if (fs[side]->GetFSpropBool(kPropCaseRefresh))
            KrMarkCaseChangedChildren(job, side, fs, node);
    }

    if (outcome == Outcome::Success) {
        KrCountItemDone(job, node, c);
    } else if (outcome == Outcome::Error) {
        KrCountItemFailed(job, node, E);
    } else {
        // Undoes the KR_STATUS_RUNNING set at the start. No counter is touched.
        CNerLockGuard hold(&job.GetJobLock());
        d.m_status = run.oldStatus;
    }

    if (run.kind != KR_PROGRESS_NONE && !run.secondPath.IsEmpty())
        KrReportItemDone(node, job, fs, run.kind, run.secondPath, outcome == Outcome::Success);
    // A side changed by an item carried out on its own (not through a batch, whose commit
    // flushes) is final now, and so is its line.
    if (bCheckStop && run.logged)
        job.FlushLogs();
    if (bCheckStop && !job.CheckStopOrPause(eErr, sErr))
        return false;
    // Only successes add bytes here, and only when the run is not parallel and the bytes were not
    // already counted at the time of postponing.
    if (!run.parallel && run.counts && outcome == Outcome::Success) {
        CNerLockGuard hold(&job.GetJobLock());
        CbJobProgress* sink = job.GetProgress();
        sink->m_nFinishedBytes += static_cast<int64_t>(node->GetTransferSize());
        sink->m_nCurFileBytes = 0;
    }
    // The item is already recorded as failed by now; a fatal error additionally ends the pass with
    // the same code and text, while other errors let it go on to the next item.
    if (outcome == Outcome::Error && NerIsFatalCopyError(eItem))
        return NerFail(eErr, sErr, eItem, E);
    return true;
}

} // namespace

// Second half of a copy that KrExecuteNodeAction postponed: rebuilds the run from what was stored,
// places the file and records the outcome. The stop check and the log flush of RecordOutcome are
// left out for it.
bool KrFinishPendingCopy(KrPendingCopy& copy, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink,
                         bool bFlushed, DWORD eItem, const CStringW& sItem, DWORD& eErr, CStringW& sErr) {
    KrSyncTreeNode* node = copy.m_pNode;
    ItemRun run;
    run.c = copy.m_action;
    run.oldStatus = copy.m_oldStatus;
    run.counts = copy.m_bCounts;
    run.parallel = copy.m_bParallel;
    run.logged = true;
    run.kind = copy.m_kind;
    run.secondPath = copy.m_sSecondPath;
    run.L = copy.m_sLog;
    // The read-back compares the destination with what this copy read of its source, which
    // another thread's file system may have recorded.
    fs[0]->m_TransferInfo.Clear();
    fs[1]->m_TransferInfo.Clear();
    fs[copy.m_src]->m_TransferInfo = copy.m_sourceRead;
    Outcome outcome = Outcome::Success;
    int postSrc = copy.m_src;
    DWORD e = eItem;
    CStringW E;
    // Without a successful flush the file is not placed, so the copy does not get its final name.
    // The flush's error becomes the item's error, and nothing is read back.
    if (!bFlushed) {
        outcome = Outcome::Error;
        postSrc = -1;
        E = u"Error copying file: " + sItem;
    } else if (!KrPlaceCopiedFile(copy, job, pSink, fs, run.L, e, E)) {
        outcome = Outcome::Error;
        postSrc = -1;
    }
    if (UserChoseAction(node))
        run.L += u" (User Action)";
    // The copy's unnamed file, linked to its name, is read back through its own descriptor.
    WinFileSys::CHeldFile held(outcome == Outcome::Success ? KrCommitQueue::DeferrableDestination(fs[copy.m_dst])
                                                           : nullptr,
                               copy.m_sTarget, copy.m_unnamed.Get());
    // The read-back happens inside this call, so held must still be in scope here. After a failed
    // placement it was given a null file system.
    return RecordOutcome(node, job, fs, run, outcome, postSrc, e, E, false, eErr, sErr);
}

// Counterpart of KrFinishPendingCopy for copies that went through a conveyor: the file is placed
// from the answers in place, and there is neither a flush result to examine nor a held descriptor
// for the read-back.
bool KrFinishConveyedCopy(KrPendingCopy& copy, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink,
                          const KrConveyedPlace& place, DWORD& eErr, CStringW& sErr) {
    KrSyncTreeNode* node = copy.m_pNode;
    ItemRun run;
    run.c = copy.m_action;
    run.oldStatus = copy.m_oldStatus;
    run.counts = copy.m_bCounts;
    run.parallel = copy.m_bParallel;
    run.logged = true;
    run.kind = copy.m_kind;
    run.secondPath = copy.m_sSecondPath;
    run.L = copy.m_sLog;
    // The read-back compares the destination with what this copy read of its source.
    fs[0]->m_TransferInfo.Clear();
    fs[1]->m_TransferInfo.Clear();
    fs[copy.m_src]->m_TransferInfo = copy.m_sourceRead;
    Outcome outcome = Outcome::Success;
    int postSrc = copy.m_src;
    DWORD e = 0;
    CStringW E;
    if (!KrPlaceConveyedFile(copy, job, pSink, fs, place, run.L, e, E)) {
        outcome = Outcome::Error;
        postSrc = -1;
    }
    if (UserChoseAction(node))
        run.L += u" (User Action)";
    return RecordOutcome(node, job, fs, run, outcome, postSrc, e, E, false, eErr, sErr);
}

// Runs the item through KrExecuteNodeAction from the start, with postponing switched off, so its
// outcome is recorded before this returns. The switch is per thread, so copies on other threads
// can still be postponed meanwhile.
bool KrCopyAgainAlone(KrPendingCopy& copy, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink,
                      DWORD& eErr, CStringW& sErr) {
    KrSyncTreeNode* node = copy.m_pNode;
    {
        CNerLockGuard hold(&job.GetJobLock());
        // Otherwise the new run would take KR_STATUS_RUNNING for the item's former status.
        node->m_data.m_status = copy.m_oldStatus;
    }
    t_bCopyAlone = true;
    const bool ok = KrExecuteNodeAction(node, KrSyncNodePath(node), job, fs, pSink, eErr, sErr);
    t_bCopyAlone = false;
    return ok;
}

// To be called once the folder's children have been handled, as it runs an action left for the
// end, may delete an emptied source and sets the final folder time. The root, which has an empty
// path, and excluded folders are left alone.
bool KrCloseFolderNode(KrSyncTreeNode* node, const CStringW& sPath, CSyncJob& job, KrFileSys* const fs[2],
                       DWORD& eErr, CStringW& sErr) {
    KrSyncNodeData& d = node->m_data;
    if (sPath.IsEmpty() || (d.m_marks & KR_MARK_EXCLUDED) != 0)
        return true;
    // If the folder's own action has already run, its status is done and the call returns without
    // repeating it.
    if ((d.m_marks & KR_MARK_VISITED) != 0) {
        if (!job.CheckStopOrPause(eErr, sErr))
            return false;
        if (!KrExecuteNodeAction(node, sPath, job, fs, job.GetProgress(), eErr, sErr))
            return false;
    }
    const CJobOptions& opts = job.m_options;
    // With direction 0 there is no fixed source side, so neither the source cleanup nor the
    // copying of folder times applies.
    if (opts.Direction == 0)
        return true;
    const int src = opts.Direction == 1 ? 0 : 1;
    const int dst = 1 - src;
    if (opts.DeleteSourceAfterCopy && opts.DeleteEmptyFoldersMove) {
        if (d.m_cur[0].IsPresentFolder() && d.m_cur[1].IsPresentFolder()) {
            const CStringW from = KrItemSidePath(node, src);
            CNerList<NerFileInfo> items;
            DWORD e = 0;
            CStringW t;
            // The folder is listed afresh, so anything still in it, even an item the sync did not
            // handle, keeps it. A failed listing keeps it too. A failed deletion is logged and
            // does not stop the pass.
            if (fs[src]->ListDir(from, items, e, t) && items.IsEmpty()) {
                if (fs[src]->DeleteFolder(from, e, t))
                    job.AddLogLine(2, kLogSourceFolderDeleted,
                                   u"Deleted source folder " + fs[src]->MakeTargetPath(from) + u"\n");
                else
                    job.AddLogLine(1, kLogSourceFolderNotDeleted,
                                   u"Deleting source folder: " + fs[src]->MakeTargetPath(from) + u": " + t +
                                       u"\n");
            }
        }
        return true;
    }
    if (!(d.m_cur[0].IsPresentItem() && d.m_cur[1].IsPresentItem()))
        return true;
    bool childChanged = false;
    // Direct children alone are examined. Adding, removing or renaming entries commonly changes a
    // folder's own modification time, which is why the source's time is set again here, after the
    // content.
    for (const KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if ((child->m_data.m_marks & KR_MARK_CHANGED) != 0) {
            childChanged = true;
            break;
        }
    }
    if (!childChanged)
        return true;
    const CStringW from = KrItemSidePath(node, src);
    const CStringW to = KrItemSidePath(node, dst);
    if (fs[dst]->GetFSpropBool(kPropFolderTimes)) {
        job.AddLogLine(3, kLogCloseFolder, u"Close Modified Folder (mod-time, acl): " + sPath + u"\n");
        DWORD modTime = 0, creTime = 0;
        DWORD e = 0;
        CStringW t;
        // An unreadable source time skips the setting without a log line; a failed setting is
        // logged. The folder's outcome stays as it was in both cases.
        if (fs[src]->GetFolderModTime(from, modTime, creTime, e, t) &&
            !fs[dst]->SetFolderModTime(to, modTime, creTime, e, t))
            job.AddLogLine(1, kLogCloseFolderTime, u"Closing Folder: Cannot set mod time: " + t + u"\n");
    }
    KrCopyAttributes(job, d.m_cur[src], fs[src], from, fs[dst], to, job.GetProgress());
    return true;
}

// Visits the node, then its children, and adds to the caller's totals, which must therefore start
// at zero. A 100-byte copy, a 1,000,000-byte copy and a move give 8192 + 1,000,000 + 8192 =
// 1,016,384 bytes and a count of 3.
void KrSetTransferSizes(KrSyncTreeNode* node, CSyncJob& job, uint64_t& nTotal, uint32_t& nCount) {
    node->SetPercent(-1);
    node->SetTransferSize(0);
    const BYTE a = node->GetEffectiveAction();
    const KrSyncNodeData& d = node->m_data;
    if (a != NO_COPY) {
        uint64_t size = 8192;
        // A move transfers no content, so it keeps the flat 8192 whatever the file's size. The
        // same holds for deletions, whose source side has no present item, and for folders.
        if (d.m_movePath.IsEmpty()) {
            if (a == COPY_FILE_LTOR && d.m_cur[0].IsPresentItem() && d.m_cur[0].IsFile())
                size = d.m_cur[0].GetSize();
            else if (a == COPY_FILE_RTOL && d.m_cur[1].IsPresentItem() && d.m_cur[1].IsFile())
                size = d.m_cur[1].GetSize();
        }
        // The floor gives small files weight in the progress, since each costs some work however
        // few bytes it has.
        if (size < 8192)
            size = 8192;
        node->SetTransferSize(size);
        nTotal += size;
        ++nCount;
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        KrSetTransferSizes(child, job, nTotal, nCount);
}

bool KrCheckStateFolder(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr) {
    if (KrSideHasNoKrData(job, side))
        return true;
    NerFileInfo info;
    DWORD eInfo = 0;
    CStringW sInfo;
    if (!pFS->GetInfo(u"/_krdata_", info, eInfo, sInfo)) {
        // This is the one failure that passes: KrEnsureStateFolder goes on to create the folder
        // after the same code. Other errors are reported.
        if (eInfo == 17)
            return true;
        return NerFail(eErr, sErr, eInfo, u"Cannot use the state folder: " + sInfo);
    }
    // Whatever a link there names is nobody's state folder: the run never writes through it.
    if (info.m_bLink)
        return NerFail(eErr, sErr, 6,
                       u"The state folder is a link, which is never followed: " +
                           pFS->MakeTargetPath(u"/_krdata_"));
    if (!info.m_bFolder)
        return NerFail(eErr, sErr, 6,
                       u"Cannot have file named _krdata_ as it is used for Korvelan state folder");
    return true;
}

// bCreated is true only when this call made the folder; it stays false when the folder existed or
// the side keeps none. The check runs first, so a file or a link of that name is refused before
// anything is created.
bool KrEnsureStateFolder(CSyncJob& job, int side, KrFileSys* pFS, bool& bCreated, DWORD& eErr,
                         CStringW& sErr) {
    KrExecAddTexts();
    bCreated = false;
    if (KrSideHasNoKrData(job, side))
        return true;
    if (job.GetProgress()->CheckStop(eErr, sErr))
        return false;
    if (!KrCheckStateFolder(job, side, pFS, eErr, sErr))
        return false;
    NerFileInfo info;
    DWORD eInfo = 0;
    CStringW sInfo;
    if (pFS->GetInfo(u"/_krdata_", info, eInfo, sInfo))
        return true; // the folder the check above found usable
    if (eInfo != 17)
        return NerFail(eErr, sErr, eInfo, sInfo);
    DWORD eMake = 0;
    CStringW sMake;
    if (!pFS->MakeFolder(u"/_krdata_", eMake, sMake)) {
        const CStringW letter = CLocalizedString::LookupPlain(side == 0 ? Str_Left : Str_Right);
        return NerFail(eErr, sErr, eMake,
                       CLocalizedString::LookupFormat2(Str_Msg_CannotCreateKrdata, letter, sMake) + u": " +
                           sMake);
    }
    bCreated = true;
    // A state folder can be hidden only where attributes carry a hidden mark; the Unix family
    // has none (a dot would rename the folder).
    if (pFS->GetFSpropBool(kPropAttributes) && !pFS->GetFSpropBool(kPropFamily)) {
        NerFileInfo made;
        // The hidden bit is added to the attributes read back, which keeps the others: 0x20
        // becomes 0x40000020. A failure here is only logged, as the folder is usable without it.
        if (pFS->GetInfo(u"/_krdata_", made, eInfo, sInfo) && (made.m_nAttrs & kAttrHidden) == 0 &&
            !pFS->SetAttributes(u"/_krdata_", made.m_nAttrs | kAttrHidden, eInfo, sInfo)) {
            CStringW text;
            text.Format(u"Cannot make folder %s hidden: %s\n", pFS->MakeTargetPath(u"/_krdata_"), sInfo);
            job.AddLogLine(2, kLogHiddenFailed, text);
        }
    }
    return true;
}

// Decides whether an action may be put on an item. Finished, failed, excluded and wrongly analysed
// items accept none, not even NO_COPY.
bool KrIsActionAllowed(const KrSyncTreeNode* node, BYTE action) {
    const KrSyncNodeData& d = node->m_data;
    if (d.m_status == KR_STATUS_ANALYSIS_ERROR || d.m_status == KR_STATUS_DONE ||
        d.m_status == KR_STATUS_FAILED || (d.m_marks & KR_MARK_EXCLUDED) != 0)
        return false;
    if (!d.m_cur[0].IsPresentItem() && !d.m_cur[1].IsPresentItem())
        return action == NO_COPY || action == UPD_STATE_MERGE_GENS;
    // With a folder on both sides there is nothing to create or delete, so a file copy code has no
    // meaning.
    if (IsFileCopyCode(action) && d.m_cur[0].IsPresentFolder() && d.m_cur[1].IsPresentFolder())
        return false;
    const bool sameSize = d.m_cur[0].GetSize() == d.m_cur[1].GetSize();
    if (IsNameCaseCode(action)) {
        // Subtracted as signed 64-bit values, so that an earlier left time gives a negative number
        // and no wrap-around: 100 against 102 gives -2 and is allowed, 100 against 103 gives -3
        // and is not.
        const int64_t diff =
            static_cast<int64_t>(d.m_cur[0].m_cmpTime) - static_cast<int64_t>(d.m_cur[1].m_cmpTime);
        return sameSize && diff >= -2 && diff <= 2;
    }
    if (IsTimeCode(action))
        return sameSize && KrItemSidePath(node, 0) == KrItemSidePath(node, 1);
    return true;
}

// Turns a direction choice into an action: 3 is to the left, 5 to the right, 4 no copy. Choosing
// the direction an item already has switches between file copy and time copy: COPY_FILE_LTOR with
// 5 gives COPY_TIME_ATTR_LTOR if that is allowed, and 5 again gives COPY_FILE_LTOR. Only this
// switch to a time copy is checked with KrIsActionAllowed.
BYTE KrUserDirectionToAction(const KrSyncTreeNode* node, int choice) {
    if (choice == 4)
        return NO_COPY;
    if (node == nullptr)
        return choice == 3 ? COPY_FILE_RTOL : COPY_FILE_LTOR;
    const BYTE eff = node->GetEffectiveAction();
    const bool toRight = choice == 5;
    if ((choice == 3 && IsRightToLeft(eff)) || (toRight && IsLeftToRight(eff))) {
        const BYTE file = toRight ? COPY_FILE_LTOR : COPY_FILE_RTOL;
        const BYTE time = toRight ? COPY_TIME_ATTR_LTOR : COPY_TIME_ATTR_RTOL;
        if (eff == file)
            return KrIsActionAllowed(node, time) ? time : file;
        if (eff == time)
            return file;
        // A name-case action in the chosen direction stays as it is.
        return eff;
    }
    // Actions without a direction, such as a conflict or NO_COPY, become a plain file copy in the
    // chosen one.
    if (!IsLeftToRight(eff) && !IsRightToLeft(eff))
        return toRight ? COPY_FILE_LTOR : COPY_FILE_RTOL;
    // Keeps its kind and takes the chosen direction.
    if (IsFileCopyCode(eff))
        return toRight ? COPY_FILE_LTOR : COPY_FILE_RTOL;
    if (IsNameCaseCode(eff))
        return toRight ? COPY_NAME_CASE_LTOR : COPY_NAME_CASE_RTOL;
    return toRight ? COPY_TIME_ATTR_LTOR : COPY_TIME_ATTR_RTOL;
}

} // namespace NER
