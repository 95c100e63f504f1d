// The decision's steps in a pass-hook table: which entries they fill, and the rules that act
// only in analyse-for-sync runs.

#include <gtest/gtest.h>

#include <vector>

#include "synclib/engine/conflicts.h"
#include "synclib/engine/decision-steps.h"
#include "synclib/engine/views.h"
#include "synclib/engine/scan.h"
#include "synclib/tests/support/tree_test_util.h"

namespace {

using namespace synctest;

TEST(DecisionSteps, FillTheirEntries) {
    KrSyncPassHooks hooks = g_KrSyncPassHooks;
    const KrDetectTimeShiftsFn before = g_pfnKrDetectTimeShifts;
    KrInstallDecisionSteps(hooks);
    EXPECT_NE(g_pfnKrDetectTimeShifts, before) << "the scan's time-shift step ends in the side comparison";
    EXPECT_NE(hooks.DecideItemActions, g_KrSyncPassHooks.DecideItemActions);
    EXPECT_NE(hooks.RecomputeViews, g_KrSyncPassHooks.RecomputeViews);
    EXPECT_NE(hooks.ChangeLimit, g_KrSyncPassHooks.ChangeLimit);
    EXPECT_EQ(hooks.AnalyzeSide, g_KrSyncPassHooks.AnalyzeSide) << "the scan's entries are left alone";
    g_pfnKrDetectTimeShifts = before;
}

TEST(DecisionSteps, AutomaticResolutionOnlyInAnalyseForSyncRuns) {
    TreeJob t;
    KrSyncPassHooks hooks = g_KrSyncPassHooks;
    const KrDetectTimeShiftsFn before = g_pfnKrDetectTimeShifts;
    KrInstallDecisionSteps(hooks);
    g_pfnKrDetectTimeShifts = before;
    t.job.m_options.AutoResolveConflicts = 1;
    KrSyncTreeNode* n = t.Add(u"f");
    SetFile(n->m_data.m_cur[0], 1000, 10);
    SetFile(n->m_data.m_cur[1], 2000, 10);
    n->m_data.m_action = CONFLICT;
    t.job.m_nRunMode = 0;
    hooks.AutoResolveConflicts(t.job);
    EXPECT_EQ(+n->m_data.m_action, +CONFLICT);
    t.job.m_nRunMode = 2;
    hooks.AutoResolveConflicts(t.job);
    EXPECT_EQ(+n->m_data.m_action, +COPY_FILE_LTOR);
}

TEST(DecisionSteps, ChangeLimitOnlyInAnalyseForSyncRuns) {
    TreeJob t;
    KrSyncPassHooks hooks = g_KrSyncPassHooks;
    const KrDetectTimeShiftsFn before = g_pfnKrDetectTimeShifts;
    KrInstallDecisionSteps(hooks);
    g_pfnKrDetectTimeShifts = before;
    t.job.m_options.LimitChanges = true;
    t.job.m_options.LimitChangesPercent = 10;
    t.job.m_views[0] = 20;
    t.job.m_views[21] = 20;
    CStringW refusal, reason;
    t.job.m_nRunMode = 0;
    EXPECT_TRUE(hooks.ChangeLimit(t.job, refusal, reason));
    t.job.m_nRunMode = 2;
    EXPECT_FALSE(hooks.ChangeLimit(t.job, refusal, reason));
    EXPECT_FALSE(refusal.IsEmpty());
}

// The re-decision after the user changed the filters: the item the new filter excludes stops
// being copied, its sibling is decided as before, and a user's choice stays.
TEST(DecisionSteps, RedecisionAppliesTheFiltersAndKeepsUserActions) {
    TreeJob t;
    KrSyncTreeNode* folder = t.Add(u"work");
    SetFolder(folder->m_data.m_cur[0], 777);
    SetFolder(folder->m_data.m_cur[1], 777);
    KrSyncTreeNode* tmp = t.Add(u"scratch.tmp", folder);
    SetFile(tmp->m_data.m_cur[0], 1000, 10);
    KrSyncTreeNode* doc = t.Add(u"doc.txt", folder);
    SetFile(doc->m_data.m_cur[0], 1000, 10);
    KrSyncTreeNode* chosen = t.Add(u"mine.txt", folder);
    SetFile(chosen->m_data.m_cur[1], 1000, 10);
    chosen->m_data.m_userAction = NO_COPY;
    CJobFilters filters;
    filters.Excluded.AddTail(u"name *.tmp");
    CSyncMainWorker ctx;
    ctx.Attach(&t.job);
    KrRedecideSubtree(folder, t.job, ctx, filters);
    EXPECT_NE(tmp->m_data.m_marks & KR_MARK_EXCLUDED, 0);
    EXPECT_EQ(+KrChosenAction(tmp), +NO_COPY);
    EXPECT_EQ(+KrChosenAction(doc), +COPY_FILE_LTOR) << "new on the left";
    EXPECT_EQ(+chosen->m_data.m_userAction, +NO_COPY);
    EXPECT_EQ(+chosen->m_data.m_action, +COPY_FILE_RTOL);
}

// A re-decision between runs has no side connected: a job that compares file bodies keeps its
// items decided by size and time and logs why, where it dereferenced the missing sides before.
TEST(DecisionSteps, RedecisionWithoutSidesComparesNoBodies) {
    // The same two pairs decided with and without the body comparison.
    std::vector<int> actions[2];
    for (bool bodies : {false, true}) {
        TreeJob t;
        t.job.m_bCompareBodies = bodies;
        KrSyncTreeNode* same = t.Add(u"same.txt");
        SetFile(same->m_data.m_cur[0], 1000, 10);
        SetFile(same->m_data.m_cur[1], 1000, 10);
        KrSyncTreeNode* newer = t.Add(u"newer.txt");
        SetFile(newer->m_data.m_cur[0], 2000, 10);
        SetFile(newer->m_data.m_cur[1], 1000, 10);
        CJobFilters filters;
        CSyncMainWorker ctx;
        ctx.Attach(&t.job);
        KrRedecideSubtree(same, t.job, ctx, filters);
        KrRedecideSubtree(newer, t.job, ctx, filters);
        actions[bodies] = {+KrChosenAction(same), +KrChosenAction(newer)};
    }
    EXPECT_EQ(actions[1], actions[0]) << "without sides no body is compared";
    EXPECT_NE(actions[1][0], +CONFLICT) << "none found different";
}

// Propagating the decisions below a folder: a file kept by the user stops the deletion of the
// folder that holds it, and the view counts follow.
TEST(DecisionSteps, PropagatedDecisionsKeepFoldersOfKeptItemsAndRecount) {
    TreeJob t;
    KrSyncTreeNode* folder = t.Add(u"gone-left");
    SetDeleted(folder->m_data.m_cur[0]);
    SetFolder(folder->m_data.m_cur[1], 777);
    folder->m_data.m_action = COPY_FILE_LTOR; // the deletion carried to the right
    KrSyncTreeNode* file = t.Add(u"keep.txt", folder);
    SetDeleted(file->m_data.m_cur[0]);
    SetFile(file->m_data.m_cur[1], 1000, 10);
    file->m_data.m_action = COPY_FILE_LTOR;
    ASSERT_TRUE(ChangeAction(file, t.job, NO_COPY));
    EXPECT_TRUE(KrPropagateDecisions(t.Root(), t.job, 0));
    EXPECT_EQ(+KrChosenAction(folder), +NO_COPY);
    const KrFolderStats* stats = t.Root()->m_data.m_fstat;
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->m_nLtoRCount, 0u);
    EXPECT_EQ(t.job.m_views[0].load(), 2u);
    EXPECT_FALSE(KrPropagateDecisions(t.Root(), t.job, 0)) << "nothing left to change";
}

} // namespace
