// The analysis steps of the comparison, the decision and the rules after it, as the passes call
// them: KrInstallDecisionSteps fills their entries of a pass-hook table (the decision, the
// one-way and deletion rules, vertical conflicts and their propagation, automatic resolution,
// move detection, the space estimate, the view counts, the action dump and the change limit) and
// the scan's time-shift step, which ends with the side comparison.
//
// Threads: call it before runs start (a program at start-up, a test before its run); the steps
// themselves run on the job's worker thread.
#pragma once

#include "synclib/engine/sync-job.h"

namespace NER {

void KrInstallDecisionSteps(KrSyncPassHooks& hooks);

// The whole decision over the job's tree, with the run's two file systems.
bool KrDecideAllItems(CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrDecideAllItems;
using NER::KrInstallDecisionSteps;
