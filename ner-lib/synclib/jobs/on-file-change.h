// The program-wide stops over the jobs of a job list: all monitoring, all jobs, and the wait
// for every job's worker thread, used when the program quits, the session ends or the machine
// sleeps. The run on file change itself is CSyncJobFromList::ChangeAnalyzeSyncWorker.
//
// Threads: the job list's thread. KrStopAllJobs only asks; KrWaitAllJobsToStopNoGui blocks
// until every worker thread has ended; KrStopAllMonitoring with bWait blocks until every
// monitor thread has ended (never call it so on a monitor thread).
#pragma once

#include "portable/base/ner-string.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CKorvelanSettings;
class CSyncJobFromList;

// Prepares the last run's tree for an incremental analysis, the node and everything below it:
// an item the last run left as it is (nothing to do, or carried out) keeps what both sides had;
// any other (an action not carried out, an analysis error, a failed action) is queued on both
// sides' to-analyse lists as a kind-5 change of its path and loses what this run must read
// again. Every node's action, choice, status, reasons and run marks start afresh. On the job's
// worker thread, before the analysis.
void CDoInitChangesOnly(KrSyncTreeNode* node, CSyncJobFromList& job);

void KrStopAllMonitoring(CKorvelanSettings& settings, const CStringW& sReason, bool bWait);
// Withdraws every queued run and asks every running job to stop.
void KrStopAllJobs(CKorvelanSettings& settings, const CStringW& sReason);
void KrWaitAllJobsToStopNoGui(CKorvelanSettings& settings);

} // namespace NER

using NER::CDoInitChangesOnly;
using NER::KrStopAllJobs;
using NER::KrStopAllMonitoring;
using NER::KrWaitAllJobsToStopNoGui;
