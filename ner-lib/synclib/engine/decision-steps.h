// The analysis steps of the comparison, the decision and the rules after it, as the passes call
// them: KrInstallDecisionSteps fills their entries of a pass-hook table (the decision, the
// one-way and deletion rules, vertical conflicts and their propagation, automatic resolution,
// move detection, the space estimate, the view counts, the action dump and the change limit) and
// the scan's time-shift step, which ends with the side comparison.
//
// Threads: call it before runs start (a program at start-up, a test before its run); the steps
// themselves run on the job's worker thread.
#pragma once

#include "synclib/engine/filters.h"
#include "synclib/engine/sync-job.h"

namespace NER {

void KrInstallDecisionSteps(KrSyncPassHooks& hooks);

// The whole decision over the job's tree, with the run's two file systems.
bool KrDecideAllItems(CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr);

// The decisions of the node's subtree taken again after the user changed filters or actions:
// the filters applied again from the node (below an excluded parent everything stays excluded),
// then every item decided anew with the context's file systems. User actions are kept.
void KrRedecideSubtree(KrSyncTreeNode* node, CSyncJob& job, CSyncMainWorker& ctx, const CJobFilters& filters);

// True when deciding again reads what only the connected sides can tell: the bodies of equal
// looking files (the one-shot body comparison) or checksums (the job's or a side's option, or the
// one-shot checksum comparison). Without the sides such items keep undecided comparisons.
bool KrRedecisionNeedsSides(const CSyncJob& job);

// Every item of the folder's subtree lets its ancestors follow its chosen action (missing
// folders created for a copy, folders to delete kept for a kept item), then the job's view counts
// and the statistics for view nView are recomputed. True when an ancestor's action changed.
bool KrPropagateDecisions(KrSyncTreeNode* folder, CSyncJob& job, int nView);

} // namespace NER

using NER::KrDecideAllItems;
using NER::KrInstallDecisionSteps;
using NER::KrPropagateDecisions;
using NER::KrRedecideSubtree;
using NER::KrRedecisionNeedsSides;
