/*
 * Connects the analysis algorithms to the hooks of the sync pass. KrInstallDecisionSteps enters
 * small adapters that take the tree from the job and the file systems from the worker, and the
 * steps that need the job's tree do nothing when there is none. KrRedecideSubtree filters and
 * decides one part of the tree again, and KrPropagateDecisions carries the actions below a folder
 * up to their parents and recounts the views.
 */
#include "synclib/engine/decision-steps.h"

#include "synclib/engine/conflicts.h"
#include "synclib/engine/decide.h"
#include "synclib/engine/filter-passes.h"
#include "synclib/engine/moves.h"
#include "synclib/engine/safety-rules.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/time-shift.h"
#include "synclib/engine/views.h"

namespace NER {

namespace {

void Sides(CSyncMainWorker& ctx, KrFileSys* fs[2]) {
    fs[0] = ctx.GetFS(0);
    fs[1] = ctx.GetFS(1);
}

// The number of changed items is not passed on, the error parameters are never filled, and the
// step always reports success.
bool TimeShiftsStep(CSyncJob& job, CSyncMainWorker& ctx, KrSyncTreeNode* root, int side, DWORD&, CStringW&) {
    int changed = 0;
    DetectTimeShifts(root, job, side, ctx.GetFS(side), changed);
    return true;
}

void OneWayStep(CSyncJob& job, int32_t direction) {
    if (job.GetTree() != nullptr)
        ApplyOneWayDirection(job.GetTree(), job, direction);
}

// Returns how many deletions were excluded, and 0 without a tree.
int RevertDeletionsStep(CSyncJob& job) {
    int count = 0;
    if (job.GetTree() != nullptr)
        ExcludeUnpropagatedDeletions(job.GetTree(), job, count);
    return count;
}

void VerticalStep(CSyncJob& job) {
    if (job.GetTree() == nullptr)
        return;
    // The conflicts must be found first, since the second call carries them down the tree.
    FindVerticalConflicts(job.GetTree(), job);
    PropagateConflictDown(job.GetTree(), job);
}

void AutoResolveStep(CSyncJob& job) {
    // The automatic resolution acts only where nobody looks at the analysis before the sync.
    if (job.GetTree() != nullptr && job.m_nRunMode.load() == 2)
        AutoResolve(job.GetTree(), job);
}

void MovesStep(CSyncJob& job, CSyncMainWorker& ctx) {
    KrFileSys* fs[2];
    Sides(ctx, fs);
    if (job.GetTree() != nullptr)
        DetectRenames(job.GetTree(), job, fs);
}

void SpaceStep(CSyncJob& job, CSyncMainWorker& ctx) {
    KrFileSys* fs[2];
    Sides(ctx, fs);
    if (job.GetTree() != nullptr)
        AddRequiredSpace(job.GetTree(), job, fs);
}

void DumpStep(CSyncJob& job, int level) {
    if (job.GetTree() != nullptr)
        DumpSyncTreeActions(job.GetTree(), job, level);
}

bool ChangeLimitStep(CSyncJob& job, CStringW& sRefusal, CStringW& sReason) {
    return KrCheckChangeLimit(job, sRefusal, sReason);
}

} // namespace

// On false, eErr and sErr come from the check of the emptied sides and no item has been decided. A
// job without a tree passes as success.
bool KrDecideAllItems(CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr) {
    // Nothing is decided for a side that looks unmounted or wiped: every decision would delete or
    // refill from it.
    if (!KrCheckEmptiedSides(job, ctx, eErr, sErr))
        return false;
    KrFileSys* fs[2];
    Sides(ctx, fs);
    if (job.GetTree() != nullptr)
        KrDecideItemAction(job.GetTree(), job, fs);
    return true;
}

void KrRedecideSubtree(KrSyncTreeNode* node, CSyncJob& job, CSyncMainWorker& ctx,
                       const CJobFilters& filters) {
    // Dropped before the node is tested, so the statistics are gone even when the call ends on a
    // null node.
    KrDropViewStatistics(job);
    if (node == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"node", 1);
        return;
    }
    // The filters start at this node and cannot see what lies above it, so the whole chain of
    // parents is searched. An excluded grandparent counts even if the direct parent is not
    // excluded.
    bool bParentExcluded = false;
    for (const KrSyncTreeNode* up = node->m_pParent; up != nullptr; up = up->m_pParent)
        bParentExcluded = bParentExcluded || (up->m_data.m_marks & KR_MARK_EXCLUDED) != 0;
    int nExcluded = 0;
    // Must run before the decision, which skips the items that the filters mark as excluded.
    ApplyTwoSidedFilters(node, job, filters, bParentExcluded, nExcluded);
    KrFileSys* fs[2];
    Sides(ctx, fs);
    KrDecideItemAction(node, job, fs);
}

// Any one of the five switches is enough, and a checksum option on just one side counts.
bool KrRedecisionNeedsSides(const CSyncJob& job) {
    return job.m_bCompareBodies.load() || job.m_bCompareAllUsingCheckSumsCmd.load() ||
           job.m_options.CompareMD5crc || job.m_options.Side1.m_Eff_Opts.bCompareCheckSums ||
           job.m_options.Side2.m_Eff_Opts.bCompareCheckSums;
}

namespace {

// Handles a child before the items below it. The start folder itself is not passed to
// PropagateActionToParents, only what lies under it.
void PropagateWalk(KrSyncTreeNode* node, CSyncJob& job, bool& bChanged) {
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        PropagateActionToParents(child, job, bChanged);
        PropagateWalk(child, job, bChanged);
    }
}

} // namespace

bool KrPropagateDecisions(KrSyncTreeNode* folder, CSyncJob& job, int nView) {
    bool bChanged = false;
    if (folder == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"folder", 1);
        return false;
    }
    PropagateWalk(folder, job, bChanged);
    // Runs once after the whole walk, and also when no action changed.
    KrRecomputeViewCounts(job, nView);
    return bChanged;
}

void KrInstallDecisionSteps(KrSyncPassHooks& hooks) {
    // This step goes into a global pointer and so holds for the whole process; the others are set
    // only in the hooks object passed in.
    g_pfnKrDetectTimeShifts = TimeShiftsStep;
    hooks.DecideItemActions = KrDecideAllItems;
    hooks.OneWayRules = OneWayStep;
    hooks.RevertOneWayDeletions = RevertDeletionsStep;
    hooks.VerticalConflicts = VerticalStep;
    hooks.AutoResolveConflicts = AutoResolveStep;
    hooks.DetectMoves = MovesStep;
    hooks.EstimateSpace = SpaceStep;
    hooks.RecomputeViews = KrRecomputeViewCounts;
    hooks.DumpActions = DumpStep;
    hooks.ChangeLimit = ChangeLimitStep;
}

} // namespace NER
