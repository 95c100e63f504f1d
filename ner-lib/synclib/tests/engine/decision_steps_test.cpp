// The decision's steps in a pass-hook table: which entries they fill, and the rules that act
// only in analyse-for-sync runs.

#include <gtest/gtest.h>

#include "synclib/engine/decision-steps.h"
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

} // namespace
