// The program-wide stops over the jobs of a job list: all monitoring, all jobs, and the wait
// for every job's worker thread, used when the program quits, the session ends or the machine
// sleeps. The run on file change itself is CSyncJobFromList::ChangeAnalyzeSyncWorker.
//
// Threads: the job list's thread. KrStopAllJobs only asks; KrWaitAllJobsToStopNoGui blocks
// until every worker thread has ended; KrStopAllMonitoring with bWait blocks until every
// monitor thread has ended (never call it so on a monitor thread).
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

class CKorvelanSettings;

void KrStopAllMonitoring(CKorvelanSettings& settings, const CStringW& sReason, bool bWait);
// Withdraws every queued run and asks every running job to stop.
void KrStopAllJobs(CKorvelanSettings& settings, const CStringW& sReason);
void KrWaitAllJobsToStopNoGui(CKorvelanSettings& settings);

} // namespace NER

using NER::KrStopAllJobs;
using NER::KrStopAllMonitoring;
using NER::KrWaitAllJobsToStopNoGui;
