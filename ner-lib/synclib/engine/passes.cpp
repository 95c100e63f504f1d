// The two passes of a run: the analysis turns both sides and their saved state into a tree of
// planned actions and decides whether an automatic run may go on to synchronise; the sync
// carries the plan out and saves what the run must keep. Both are drivers: they call the steps
// in a fixed order, check for a stop between them and report each as a percentage and a text.

#include <algorithm>

#include "krfilesys/core/KrUrl.h"
#include "platform/clock.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-secret-text.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/scan-read-ahead.h"
#include "synclib/engine/side-device.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

// The log kinds of the passes' lines.
enum PassLogKind : int {
    // The numbers run on from 1501 by position, so kLogCompleted is 1517 and kLogSyncCompleted
    // 1527. A kind inserted in the middle renumbers all that follow it; one added at the end does
    // not.
    kLogAnalysisStart = 1501,
    kLogAnalysisStarted,
    kLogCompareOptions,
    kLogFilters,
    kLogTwoSideExcluded,
    kLogRevertedDeletions,
    kLogTwoWayDeletions,
    kLogRequiredSpace,
    kLogNotEnoughSpace,
    kLogUnknownSpace,
    kLogAdvise,
    kLogChangeListStart,
    kLogChangeListEnd,
    kLogSummary,
    kLogLeftToRight,
    kLogRightToLeft,
    kLogCompleted,
    kLogStopOnConflicts,
    kLogLimitRefused,
    kLogLimitAllowed,
    kLogOlderReplacesNewer,
    kLogSyncStart,
    kLogSyncStarted,
    kLogSyncCompareOptions,
    kLogSyncErrors,
    kLogSyncConflicts,
    kLogSyncCompleted,
};

// Hours are not wrapped into days: 3725 seconds give 01:02:05, and 360000 give 100:00:00.
CStringW TimeText(int64_t seconds) {
    // A clock set back during a pass can make the elapsed time negative; it is shown as zero.
    if (seconds < 0)
        seconds = 0;
    CStringW s;
    s.Format(u"%02d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
             static_cast<int>(seconds % 60));
    return s;
}

CStringW Count(uint32_t n) {
    return NerFormatUInt32(n);
}

// The run-permission callback, when one is installed: false refuses the pass with its text.
bool CanRun(CSyncJob& job, bool bWillChangeFiles, DWORD& eErr, CStringW& sErr) {
    // Loaded once into a local, so the pointer tested for null is the one called even if the
    // callback is exchanged meanwhile.
    KrCanRunJobFn fn = g_pfnCanRunJob.load();
    if (fn == nullptr)
        return true;
    CStringW sRefusal;
    if (fn(&job, bWillChangeFiles, sRefusal))
        return true;
    // A refusal also sets the job's hold flag, besides failing the pass with code 6 and the
    // callback's text.
    job.m_bHoldAuto = true;
    eErr = 6;
    sErr = sRefusal;
    return false;
}

// The bytes the run copied: every file whose copy was carried out, by the size of its source
// (the progress weighs every item at 8 KiB at least, which is no byte count).
uint64_t CopiedBytes(const KrSyncTreeNode* node) {
    // Covers the given node, its later siblings and everything below them: siblings by the loop,
    // children by recursion. A null node gives 0, which ends the recursion.
    uint64_t bytes = 0;
    for (; node != nullptr; node = node->m_pNext) {
        const KrSyncNodeData& d = node->m_data;
        // An item with a move path is left out even when done, since it was moved and not copied.
        if (d.m_status == KR_STATUS_DONE && d.m_movePath.IsEmpty()) {
            const BYTE a = KrChosenAction(node);
            // The side copied from, or -1 for an action that copies no file, which then adds
            // nothing.
            const int src = a == COPY_FILE_LTOR ? 0 : a == COPY_FILE_RTOL ? 1 : -1;
            if (src >= 0 && d.m_cur[src].IsPresentItem() && d.m_cur[src].IsFile())
                bytes += d.m_cur[src].GetSize();
        }
        // Outside the status test, so files below a folder count whatever the folder's own status
        // is.
        bytes += CopiedBytes(node->m_pFirstChild);
    }
    return bytes;
}

} // namespace

// Builds the filters the pass works with from the job's own and those given for this run. A switch
// set in either is on in the result, and the two lists are joined with the job's entries first.
// The result goes to the caller's object, whose former content is overwritten; m_options keeps its
// own filters.
void CSyncJob::LogFilters(const CJobFilters& extra, CJobFilters& filters) {
    filters = m_options.Filters;
    filters.ExcludeHidden = filters.ExcludeHidden || extra.ExcludeHidden;
    filters.ExcludeSystem = filters.ExcludeSystem || extra.ExcludeSystem;
    filters.ExcludeEmptyFolders = filters.ExcludeEmptyFolders || extra.ExcludeEmptyFolders;
    filters.Included.AddTailList(&extra.Included);
    filters.Excluded.AddTailList(&extra.Excluded);
    AddLogLine(3, kLogFilters, m_pHooks->FilterText(filters) + u"\n");
}

// Walks the node and all its descendants; the node must not be null. It changes no action, it only
// adds a reason and a log line.
void CSyncJob::WarnOlderReplacesNewer(KrSyncTreeNode* node) {
    const BYTE action = node->GetEffectiveAction();
    const KrSyncSideItem& left = node->m_data.m_cur[0];
    const KrSyncSideItem& right = node->m_data.m_cur[1];
    if ((action == COPY_FILE_LTOR || action == COPY_FILE_RTOL) && left.IsPresentItem() &&
        right.IsPresentItem()) {
        // Both times are widened to signed 64 bits before subtracting, so that an older left side
        // gives a negative number. A gap of up to 2 is tolerated: copying left to right with left
        // 100 and right 102 gives -2 and no warning, with right 103 it gives -3 and warns.
        const int64_t diff = static_cast<int64_t>(left.m_cmpTime) - static_cast<int64_t>(right.m_cmpTime);
        const bool olderWins = action == COPY_FILE_LTOR ? diff < -2 : diff > 2;
        if (olderWins) {
            // Appended before the line is formatted, because the line prints the node's reason.
            node->AppendReason(CLocalizedString::LookupString(Str_Msg_OlderFileVsNewer));
            CStringW line;
            line.Format(u"%s: %s\n", KrSyncNodePath(node), node->GetReason());
            AddLogLine(2, kLogOlderReplacesNewer, line);
        }
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        WarnOlderReplacesNewer(child);
}

void CSyncJob::ComputeSpaceNeeded(CSyncMainWorker& ctx) {
    // Cleared first, so that a second estimate for the same job does not start from the totals of
    // the one before.
    for (auto& side : m_sides) {
        side.m_nSpaceNeeded = 0;
        side.m_nSpaceSecond = 0;
    }
    m_pHooks->EstimateSpace(*this, ctx);
}

// True means that the analysis came to its end, even with conflicts or errors in the tree. Whether
// a sync follows is told by m_bSync, which the last steps may clear. False comes from a stop, a
// refused permission, a side that could not be analysed or a failed decision step, with eErr and
// sErr filled by the step concerned.
bool CSyncJob::AnalyzePass(CSyncMainWorker& ctx, const CJobFilters& extraFilters, bool bAnalyzeForSync,
                           bool bScan1, bool bScan2, DWORD& eErr, CStringW& sErr) {
    const KrSyncPassHooks& hooks = *m_pHooks;
    // Reset before anything can return, so that a pass stopped early does not show the counts of
    // the previous run.
    m_bHasChanges = false;
    m_nTotalChanges = 0;
    m_nErrors = 0;
    m_nConflicts = 0;

    CStringW version = CStringW(CStringA(g_szKrVersionText).Left(30).GetString());
    if (NerIsPortableProfile())
        version.Insert(0, u"Zov ");
    const CStringW startedBy = GetStartedBy();
    AddLogLine(0, kLogAnalysisStart,
               CLocalizedString::LookupFormat1(Str_Status_AnalysisStart, startedBy) + u"\n");
    AddLogLine(3, kLogAnalysisStarted,
               CLocalizedString::LookupFormat5(Str_Status_AnalysisStarted, CStringW(), m_options.Name,
                                               startedBy, NerGetComputerName(), version) +
                   u"\n");
    AddLogLine(3, kLogCompareOptions, hooks.CompareOptionsText(*this) + u"\n");

    if (g_pfnCanRunJob.load() != nullptr) {
        if (!CheckStopOrPause(eErr, sErr))
            return false;
        // The callback learns whether files will change: an analysis made for a sync asks with
        // true, a mere comparison with false.
        if (!CanRun(*this, bAnalyzeForSync, eErr, sErr))
            return false;
    }
    {
        // The progress fields are shared with other threads under m_csJob. The current node is
        // dropped here, before the sides are analysed, so that no reader follows a pointer left by
        // an earlier pass.
        CNerLockGuard hold(&m_csJob);
        m_pProgress->m_pCurNode = nullptr;
        m_pProgress->m_nCurFileSize = 0;
        m_pProgress->m_nCurFileBytes = 0;
        m_pProgress->m_nLastPercent = -1;
    }

    // This merged set, not m_options.Filters, goes to both sides' analysis and to the later filter
    // steps, so that all of them judge an item by the same rules.
    CJobFilters filters;
    LogFilters(extraFilters, filters);
    if (!CheckStopOrPause(eErr, sErr))
        return false;

    // A read-ahead the first side's analysis left for the second ends with the pass.
    struct AheadEnd {
        CSyncJob& m_job;
        // Being a destructor, it runs on every return below, whether by a stop, an error or
        // success, and it covers both sides.
        ~AheadEnd() {
            KrEndScanReadAhead(m_job, 0);
            KrEndScanReadAhead(m_job, 1);
        }
    } aheadEnd{*this};
    // Before either side is listed (the second side's listing may begin while the first is
    // analysed): the moment the state this run saves was taken.
    const KrStateMoment taken = KrStateMomentNow();
    m_sides[0].m_stateTaken = taken;
    m_sides[1].m_stateTaken = taken;
    for (int side = 0; side < 2; ++side) {
        if (side == 1 && !CheckStopOrPause(eErr, sErr))
            return false;
        // The two sides must not have start times within 2 seconds of each other. With the left at
        // 1000 and the clock now at 1001, the right gets 1003; at 1010 it keeps 1010. A clock set
        // back by a second or two is caught as well, as the difference is tested both ways.
        uint32_t start = static_cast<uint32_t>(m_pProgress->GetNowSeconds());
        if (side == 1) {
            const int64_t left = m_sides[0].m_tScanStart;
            const int64_t diff = static_cast<int64_t>(start) - left;
            if (diff >= -2 && diff <= 2)
                start = static_cast<uint32_t>(left + 3);
        }
        m_sides[side].m_tScanStart = start;
        {
            CNerLockGuard hold(&m_csJob);
            // The left side fills 1 to 47 of the bar and the right 48 to 95; the steps after the
            // loop go on from 95. The range has to be set before AnalyzeSide begins to report.
            m_pProgress->m_iFrom = side == 0 ? 1 : 48;
            m_pProgress->m_iTo = side == 0 ? 47 : 95;
        }
        CStringW sSide;
        // The side's error text goes to a string of its own, so that the folder concerned can be
        // put in front of it.
        if (!hooks.AnalyzeSide(*this, ctx, side, filters, bScan1, bScan2, start, eErr, sSide)) {
            sErr = u"Error analyzing ";
            // A side's URL may carry a password, and this text is handed to the caller, so it is
            // masked first.
            sErr += NerMaskUrlPasswords(KrUrlToLocalPath(GetSideUrl(side)));
            sErr += u": ";
            sErr += sSide;
            return false;
        }
    }

    {
        CNerLockGuard hold(&m_csJob);
        // Back to the full range: the percentages from 95 to 100 below are meant for the whole
        // pass, not for the right side's share of it.
        m_pProgress->m_iFrom = 0;
        m_pProgress->m_iTo = 100;
    }
    if (!CheckStopOrPause(eErr, sErr))
        return false;
    SetProgressPercent(95, u"Applying Exclude and Include Filters", false);
    const int excluded = hooks.TwoSideFilters(*this, filters);
    if (excluded > 0) {
        CStringW line;
        line.Format(u"Two-side filters excluded %d items\n", excluded);
        AddLogLine(3, kLogTwoSideExcluded, line);
    }

    if (!CheckStopOrPause(eErr, sErr))
        return false;
    SetProgressPercent(96, u"Excluding Empty Folders", false);
    // Called whether or not the option is set; the hook is given the flag and sees to both cases.
    hooks.ExcludeEmptyFolders(*this, filters.ExcludeEmptyFolders);

    if (!CheckStopOrPause(eErr, sErr))
        return false;
    SetProgressPercent(97, CLocalizedString::LookupString(Str_Status_CompareLeftToRight), false);
    // The steps that follow correct, revert or judge the actions decided here, so none of them can
    // be moved ahead of this call.
    if (!hooks.DecideItemActions(*this, ctx, eErr, sErr))
        return false;

    if (!CheckStopOrPause(eErr, sErr))
        return false;
    SetProgressPercent(98, CLocalizedString::LookupString(Str_Status_PostProcessing), false);
    // Zero is a two-way job; any other value is the one-way direction handed to the rules.
    const int32_t direction = m_options.Direction;
    if (direction != 0)
        hooks.OneWayRules(*this, direction);
    if (!m_options.PropagateDeletions) {
        if (direction != 0) {
            // Runs after the one-way rules, so that deletions planned by them can be reverted as
            // well. The count is logged only when something was reverted.
            const int reverted = hooks.RevertOneWayDeletions(*this);
            if (reverted > 0) {
                CStringW line;
                line.Format(u"Do Not Propagate Deletions: 1-way deletions reverted: %d\n", reverted);
                AddLogLine(2, kLogRevertedDeletions, line);
            }
        } else {
            AddLogLine(
                2, kLogTwoWayDeletions,
                u"Do Not Propagate Deletions in 2-way job is not allowed and therefore ignored, as Deletions "
                u"are always propagated in 2-way jobs\n");
        }
    }
    hooks.VerticalConflicts(*this);
    // Skipped in run mode 0. The settings 0 and 4 resolve nothing here: with 4 the conflicts have
    // to stay in the tree, as their count stops the sync at the end of this pass.
    if (m_nRunMode.load() != 0 && m_options.AutoResolveConflicts != 0 && m_options.AutoResolveConflicts != 4)
        hooks.AutoResolveConflicts(*this);
    RescanExcludedForDeletion(m_pTree, ctx, filters);
    hooks.DeleteInclusion(*this, filters);
    hooks.DetectMoves(*this, ctx);
    // Placed after the conflict, deletion and move steps, since it judges the effective action and
    // a later change of action would make the warning wrong.
    WarnOlderReplacesNewer(m_pTree);

    if (!CheckStopOrPause(eErr, sErr))
        return false;
    SetProgressPercent(99, u"Computing Statistics", false);
    for (int side = 0; side < 2; ++side) {
        CSyncJobSide& s = m_sides[side];
        s.m_nSpaceNeeded = 0;
        s.m_nSpaceSecond = 0;
        // INT64_MAX stands for unknown. It remains when the side is not connected, does not offer
        // the figure or fails to give it; none of these fails the analysis.
        s.m_nDiskSize = INT64_MAX;
        s.m_nDiskFree = INT64_MAX;
        KrFileSys* fs = ctx.GetFS(side);
        if (fs != nullptr && fs->IsConnected() && fs->GetFSpropBool(30)) {
            LONGLONG nFreeToCaller = 0, nTotal = 0, nFree = 0;
            DWORD e = 0;
            CStringW t;
            if (fs->GetFreeDiskSpace(CStringW(), nFreeToCaller, nTotal, nFree, e, t)) {
                s.m_nDiskSize = nTotal;
                // The space free to the caller is kept, not the disk's whole free space, because a
                // quota may leave the account less than the disk has.
                s.m_nDiskFree = nFreeToCaller;
            }
        }
    }
    if (m_options.EstimateRequiredSpace) {
        SetProgressPercent(99, CLocalizedString::LookupString(Str_Status_ComputePrevVerSize), false);
        ComputeSpaceNeeded(ctx);
        m_bSpaceEstimated = true;
        for (int side = 0; side < 2; ++side) {
            CSyncJobSide& s = m_sides[side];
            KrFileSys* fs = ctx.GetFS(side);
            const CStringW needed =
                NerFormatByteSize(static_cast<uint64_t>(s.m_nSpaceNeeded < 0 ? 0 : s.m_nSpaceNeeded));
            if (fs != nullptr && fs->IsConnected() && fs->GetFSpropBool(30)) {
                const CStringW root = KrGetDisplayRoot(fs);
                const CStringW free =
                    NerFormatByteSize(static_cast<uint64_t>(s.m_nDiskFree < 0 ? 0 : s.m_nDiskFree));
                AddLogLine(
                    3, kLogRequiredSpace,
                    KrSideLetter(side) + u": " +
                        CLocalizedString::LookupFormat3(Str_Msg_RequiredDiskSpace, root, needed, free) +
                        u"\n");
                // An unknown size or free space never counts as a shortage. Equality does: needing
                // 500 with 500 free is reported, as it would leave nothing over.
                if (s.m_nDiskSize != INT64_MAX && s.m_nDiskFree != INT64_MAX && s.m_nSpaceNeeded > 0 &&
                    s.m_nSpaceNeeded >= s.m_nDiskFree) {
                    sErr = CLocalizedString::LookupFormat3(Str_Msg_NotEnoughDiskSpace, root, needed, free);
                    AddLogLine(1, kLogNotEnoughSpace, sErr + u"\n");
                    // Leaves the loop over the sides only: a shortage on the left means that no
                    // line is written for the right, and the analysis goes on.
                    break;
                }
            } else {
                AddLogLine(
                    3, kLogUnknownSpace,
                    KrSideLetter(side) + u": " +
                        CLocalizedString::LookupFormat2(Str_Msg_UnknownDiskSpace, GetSideUrl(side), needed) +
                        u"\n");
            }
        }
    }

    if (!CheckStopOrPause(eErr, sErr))
        return false;
    // All the numbers below are read from m_views, so the views have to be counted again after the
    // last change to the tree.
    hooks.RecomputeViews(*this, 1);
    if (!CheckStopOrPause(eErr, sErr))
        return false;

    const uint32_t view1 = m_views[1].load();
    const uint32_t view21 = m_views[21].load();
    CStringW changes = Count(view21);
    // The second number appears only when the two views differ: 12 and 15 read "12 (15)", 12 and
    // 12 read "12".
    if (view1 != view21)
        changes += u" (" + Count(view1) + u")";
    const uint32_t copyTime = m_views[15].load() + m_views[16].load();
    const uint32_t fixState = m_views[19].load();
    const uint32_t nameCase = m_views[17].load() + m_views[18].load();
    m_nConflicts = m_views[2].load();
    m_nErrors = m_views[3].load();
    // Conflicts, copied times, state fixes and changes of name case each count as changes on their
    // own; errors do not. The total adds the same groups but takes view 21 in place of view 1: 1
    // state fix, 2 times, 5 items and 1 conflict make 9.
    m_bHasChanges = view1 != 0 || m_nConflicts.load() != 0 || copyTime != 0 || fixState != 0 || nameCase != 0;
    m_nTotalChanges = fixState + nameCase + copyTime + view21 + m_nConflicts.load();

    int64_t tStart;
    {
        CNerLockGuard hold(&m_csJob);
        tStart = m_pProgress->m_tPhaseStart;
    }
    const int64_t elapsed = m_pProgress->GetNowSeconds() - tStart;
    const CStringW timeText = TimeText(elapsed);
    SetProgressPercent(99, CStringW(u"\x01") + timeText, false);

    if (m_nConflicts.load() != 0 || m_nErrors.load() != 0) {
        // Conflicts take precedence when there are errors too. The advice is left in sErr although
        // the pass returns true.
        sErr = CLocalizedString::LookupString(m_nConflicts.load() != 0 ? Str_Status_Advise_HaveConflicts
                                                                       : Str_Status_Advise_HaveErrors);
        AddLogLine(2, kLogAdvise, sErr + u"\n");
        SetProgressPercent(100, CStringW(), false);
    } else {
        SetProgressPercent(100,
                           CLocalizedString::LookupString(m_bHasChanges.load()
                                                              ? Str_Status_AnalyzeFinished_ReadyToSync
                                                              : Str_Status_AnalyzeFinished_NoChanges),
                           false);
    }

    if (m_bSideInfo.load())
        UpdateSidesStatus(ctx.m_fs);

    if (g_bListChanges.load()) {
        AddLogLine(0, kLogChangeListStart, u"=== Change List Start ===\n");
        hooks.DumpActions(*this, 0);
        AddLogLine(0, kLogChangeListEnd, u"=== Change List End ===\n");
    }

    CStringW summary =
        CLocalizedString::LookupFormat5(Str_Status_AnalysisSummary, changes, Count(m_nConflicts.load()),
                                        Count(copyTime), Count(fixState), Count(m_nErrors.load()));
    summary.AppendFormat(u", All: %d", static_cast<int>(m_views[24].load()));
    AddLogLine(0, kLogSummary, summary + u"\n");

    const struct {
        const char16_t* head;
        int kind;
        // Each position here belongs to the label at the same position below, so the two tables
        // must be changed together. The odd views are left to right, the even ones right to left;
        // 15 to 18 are the ones summed above for times and name case.
        int views[5];
    } directions[] = {{u"Left to Right: ", kLogLeftToRight, {9, 11, 13, 15, 17}},
                      {u"Right to Left: ", kLogRightToLeft, {10, 12, 14, 16, 18}}};
    const char16_t* const labels[5] = {u"Copy File: %d ", u"Delete File: %d ",
                                       u"Rename/Move File/Folder: %d ", u"Copy Time: %d ",
                                       u"Name Case Change: %d "};
    for (const auto& d : directions) {
        CStringW line = d.head;
        bool any = false;
        for (int i = 0; i < 5; ++i) {
            const uint32_t n = m_views[d.views[i]].load();
            if (n != 0) {
                line.AppendFormat(labels[i], static_cast<int>(n));
                any = true;
            }
        }
        // A direction with nothing to do gets no line.
        if (any)
            AddLogLine(0, d.kind, line + u"\n");
    }

    // An analysis within one second has an elapsed time of 0, which must not be divided by.
    // Otherwise it is items per second: 1200 items in 5 seconds give 240.
    const CStringW speed = elapsed <= 0
                               ? CStringW(u"Many")
                               : NerFormatCountShort(static_cast<int64_t>(m_views[0].load()) / elapsed);
    AddLogLine(m_nRunMode.load() == 2 && m_bHasChanges.load() ? 3 : 0, kLogCompleted,
               CLocalizedString::LookupFormat3(Str_Status_AnalysisCompleted, CStringW(), timeText, speed) +
                   u"\n");

    // Three reasons can withdraw a requested sync: conflicts under the Stop setting, a refused
    // change limit, and nothing to do. Each clears m_bSync and the next looks at it again, so one
    // reason is logged and the pass still succeeds.
    if (m_bSync.load()) {
        if (m_options.AutoResolveConflicts == 4 && m_nConflicts.load() > 0) {
            CStringW line;
            line.Format(u"Job '%s': Do not Sync because of conflicts: auto-resolved to Stop\n",
                        m_options.Name);
            AddLogLine(2, kLogStopOnConflicts, line);
            m_bSync = false;
        }
        if (m_bSync.load() && m_nRunMode.load() == 2) {
            CStringW refusal, reason;
            // False refuses the sync with the first text. True may still come with a reason, which
            // is logged as the explanation for letting it pass.
            if (!hooks.ChangeLimit(*this, refusal, reason)) {
                const CStringW limit = m_pProgress->NameOfSetting(KrSettingRef::LimitChanges);
                if (!limit.IsEmpty())
                    refusal += u" " + limit;
                AddLogLine(0, kLogLimitRefused, refusal + u"\n");
                {
                    CNerLockGuard hold(&m_csJob);
                    // The text is stored before the flag below is set, so that a reader who sees
                    // the flag finds the text that goes with it.
                    m_sAutoSyncRefusal = refusal;
                }
                m_bAutoSyncRefused = true;
                m_bSync = false;
            } else if (!reason.IsEmpty()) {
                AddLogLine(3, kLogLimitAllowed, reason + u"\n");
            }
        }
        if (m_bSync.load() && !m_bHasChanges.load()) {
            m_bSync = false;
            NerMainLog().Printf(u"Job '%s': Do Not run requested Sync, as there is no items to Sync\n",
                                m_options.Name);
        }
    }
    return true;
}

// Works on the tree and the counts that the analysis left in the job. An item that fails does not
// make the pass fail: such errors are counted and reported, and the result is still true. False
// means that the pass could not start, that its actions were broken off, or that saving a side's
// records failed.
bool CSyncJob::SyncPass(CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr) {
    const KrSyncPassHooks& hooks = *m_pHooks;
    eErr = 0;
    sErr = u"no sync";
    m_bWaitingForResolution = false;
    const int64_t now = m_pProgress->GetNowSeconds();
    // The run's speed is its bytes over its time in milliseconds: a run shorter than a second
    // has a speed too.
    const uint32_t startTick = m_pProgress->GetTickMs();
    m_tSyncStart = now;
    {
        CNerLockGuard hold(&m_csJob);
        // The phase clock starts anew, so the time shown at the end is that of the sync alone. The
        // actions get 0 to 95 of the bar, which leaves the end of it for the closing steps.
        m_pProgress->StartPhaseClock(now);
        m_pProgress->m_iFrom = 0;
        m_pProgress->m_iTo = 95;
        m_pProgress->m_nLastPercent = -1;
    }
    m_bPassStarted = true;
    ReportProgress(0, u"Synchronization Started");
    {
        CNerLockGuard hold(&m_csJob);
        m_pProgress->m_nLastRefreshTick = 0;
    }
    for (auto& side : m_sides) {
        // What the previous run gathered is dropped before any action can add to it. The recycled
        // list and its count are cleared under one lock, so that they agree for other readers.
        side.m_changedEntries.RemoveAll();
        CNerLockGuard hold(&side.m_csRecycled);
        side.m_recycled.RemoveAll();
        side.m_nRecycledCount = 0;
    }
    m_sLockWhoA.Empty();
    m_sLockTextA.Empty();

    // The connections may have been given up since the analysis; they are made again only then,
    // and a failure ends the pass before any action.
    if (!m_bSidesConnected.load()) {
        if (!ReconnectSides(ctx.m_fs, false, eErr, sErr))
            return false;
        m_bSidesConnected = true;
    }
    hooks.MarkFoldersForState(*this);

    const CStringW startedBy = GetStartedBy();
    AddLogLine(0, kLogSyncStart, CLocalizedString::LookupFormat1(Str_Status_SyncStart, startedBy) + u"\n");
    AddLogLine(3, kLogSyncStarted,
               CLocalizedString::LookupFormat4(Str_Status_SynchroStarted, CStringW(), m_options.Name,
                                               startedBy, NerGetComputerName()) +
                   u"\n");
    AddLogLine(3, kLogSyncCompareOptions, hooks.CompareOptionsText(*this) + u"\n");

    // Asked again with true: a permission given for a mere analysis does not cover changing files.
    if (!CanRun(*this, true, eErr, sErr))
        return false;

    {
        // The guard lives to the end of this block, so it spans the locking of the state folders
        // and nothing after it.
        CNoStopGuard noStop(m_pProgress);
        // In run mode 2 the lock step is not called here at all.
        if (m_nRunMode.load() != 2 && !hooks.LockStateRoots(*this, ctx, eErr, sErr))
            return false;
    }
    // A side without state gets its first sync now, which a cut leaves unfinished.
    for (int side = 0; side < 2; ++side)
        if (m_sides[side].m_nRootState == KrRootState::NoFile)
            KrNoteFirstSync(*this, side, true);
    {
        CNerLockGuard hold(&m_csJob);
        m_pProgress->m_nTransferBlock = 0;
    }

    if (m_bSideInfo.load())
        UpdateSidesStatus(ctx.m_fs);

    if (m_pTree == nullptr || m_pTree->m_data.m_fstat == nullptr) {
        NerAssertReport("syncjob", 1950, 0, u"pJob->GetTree()->m_data.m_fstat", 1);
    } else {
        // The sizes are summed before the lock is taken, since this walks the tree and would hold
        // up readers of the progress. A plan with no bytes to copy, such as one of deletions
        // alone, is entered as 1, so the total is not zero while the actions run.
        const uint64_t total = hooks.ComputeTransferSizes(*this);
        CNerLockGuard hold(&m_csJob);
        m_pProgress->m_nTotalBytes = total < 1 ? 1 : static_cast<int64_t>(total);
    }

    // Kept apart from eErr and sErr, so that the text can be completed with the name of a lost
    // side before it is returned.
    DWORD eRun = 0;
    CStringW sRun;
    // A failure is not returned at once: the progress fields are reset and the views counted
    // first, so that the job shows its true state after a broken run too.
    const bool bRan = hooks.RunSyncActions(*this, ctx, eRun, sRun);

    {
        CNerLockGuard hold(&m_csJob);
        m_pProgress->m_nTotalBytes = 0;
        m_pProgress->m_pCurNode = nullptr;
        m_pProgress->m_nCurFileSize = 0;
        m_pProgress->m_nLastPercent = -1;
        m_pProgress->m_iFrom = 0;
        m_pProgress->m_iTo = 100;
    }
    hooks.RecomputeViews(*this, m_nTreeParam);
    // Errors count as changes here, unlike after the analysis: an item that failed still has to be
    // synchronised.
    m_bHasChanges = m_views[23].load() > 0 || m_views[3].load() > 0;
    // The conflicts the run leaves are those still in the tree: one the user resolved before the
    // sync was carried out by it, and is no conflict of this run.
    m_nConflicts = m_views[2].load();
    const CStringW syncedOk = Count(m_nSyncedOK.load());
    const CStringW errors = Count(m_nErrors.load());
    const CStringW conflicts = Count(m_nConflicts.load());

    // A side whose connection was given up: the run's end says so, whatever step noticed it.
    CStringW lost;
    for (int side = 0; side < 2; ++side) {
        KrFileSys* fs = ctx.GetFS(side);
        // Only the first side found lost is named, so the left one when both are. The name is
        // masked, as it goes into the error text and the log.
        if (fs != nullptr && fs->m_bConnectionLost.load() && lost.IsEmpty())
            lost = NerMaskUrlPasswords(GetSideUrl(side));
    }
    if (!bRan) {
        eErr = eRun;
        sErr = lost.IsEmpty() ? sRun
                              : u"Synchronization stopped, the connection to " + lost + u" was lost: " + sRun;
        return false;
    }
    // One line at most: conflicts are mentioned here only when there were no errors.
    if (m_nErrors.load() >= 1)
        AddLogLine(3, kLogSyncErrors,
                   CLocalizedString::LookupFormat1(Str_Status_SynchroErrors, errors) + u"\n");
    else if (m_nConflicts.load() >= 1)
        AddLogLine(3, kLogSyncConflicts,
                   CLocalizedString::LookupFormat1(Str_Status_SynchroConflicts, conflicts) + u"\n");

    DWORD eStop = 0;
    CStringW sStop;
    // The stop is asked into variables of its own, since one that comes after the actions does not
    // fail the pass. It does skip this block: the first-sync notes stay set, marking the first
    // sync as unfinished, and neither database is saved.
    if (!m_pProgress->CheckStop(eStop, sStop)) {
        for (int side = 0; side < 2; ++side)
            KrNoteFirstSync(*this, side, false);
        for (int side = 0; side < 2; ++side) {
            KrFileSys* fs = ctx.GetFS(side);
            // A side that is gone is passed over without an error, and the other side's records
            // are still saved.
            if (fs == nullptr || !fs->IsConnected())
                continue;
            hooks.AfterSyncCleanup(*this, ctx, side);
            {
                // Held for the whole save, so that the list cannot change while it is written. It
                // is released at the end of the block, before the history lock is taken; the two
                // are not held together here.
                CNerLockGuard hold(&m_sides[side].m_csRecycled);
                if (!hooks.SaveRecycledDB(*this, ctx, side, eErr, sErr))
                    return false;
            }
            {
                CNerLockGuard hold(&m_sides[side].m_csHistory);
                if (!hooks.SaveHistoryDB(*this, ctx, side, eErr, sErr))
                    return false;
            }
        }
    }

    if (m_bSideInfo.load())
        UpdateSidesStatus(ctx.m_fs);

    int64_t tStart;
    {
        CNerLockGuard hold(&m_csJob);
        tStart = m_pProgress->m_tPhaseStart;
    }
    // The unsigned difference stays right when the tick counter wraps: from 4294967000 to 204 is
    // 500 ms. At least 1 is taken, as it is divided by next.
    const uint32_t elapsedMs = std::max<uint32_t>(m_pProgress->GetTickMs() - startTick, 1);
    // Multiplied before dividing, so that slow runs keep their figure: 500 bytes in 2000 ms give
    // 250 a second, where dividing first would give 0.
    const uint64_t speed = CopiedBytes(m_pTree) * 1000 / elapsedMs;
    const CStringW timeText = TimeText(m_pProgress->GetNowSeconds() - tStart);
    // A lost connection need not have broken off the actions, so it is named here as well, in
    // place of the completed text and its speed.
    CStringW line =
        lost.IsEmpty()
            ? CLocalizedString::LookupFormat3(Str_Status_SynchroCompleted, CStringW(), timeText,
                                              NerFormatByteSize(speed) + u"/s")
            : u"Synchronization stopped, the connection to " + lost + u" was lost, after " + timeText;
    line += u", ";
    line += CLocalizedString::LookupFormat2(Str_Status_SynchroSummary, syncedOk, errors);
    if (m_nConflicts.load() != 0)
        line += u", Conflicts: " + conflicts;
    AddLogLine(0, kLogSyncCompleted, line + u"\n");

    // These two go out after the summary is logged, so whoever sees 100 percent finds the log
    // complete.
    ReportProgress(99, CStringW(u"\x01") + timeText);
    ReportProgress(100, CLocalizedString::LookupString(Str_Status_SyncFinished_OK));
    // Steps above were given eErr to write to; a pass that got here reports no error code.
    eErr = 0;
    return true;
}

} // namespace NER
