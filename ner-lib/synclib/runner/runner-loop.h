// The steps of a runner's cycle that the command-line program's runners and the runner program
// share: the reload of the account and job lists when another program changed their files, the
// merge of a fresh job list into the running one (a changed job is stopped and takes its new
// definition, keeping its place in the shared run-state table; a deleted one is stopped and
// removed), the collection of finished runs, the start of one automatic run and the wait for
// every job. Each job the runner starts gets a sink of its own (ClProgress), kept while the job
// is in the list.
//
// Threads: the runner's loop thread (krcli's main or service thread, the runner program's UI
// thread) calls every function here; the jobs run on their worker threads. The sinks' table is
// the loop thread's alone.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

class CKorvelanSettings;
class CSyncJobFromList;
class ClProgress;

// The files last read by the reload, by size, times and attributes.
struct KrRunnerListStamps {
    NerFileInfo accounts;
    NerFileInfo jobList;
    bool bAccountsRead = false;
    bool bJobListRead = false;
};

// Reads the account list again when its file changed (a failed load is the step's failure:
// "Cannot load Accounts from file <path>: <error>"; the file is not read again until it
// changes), then the job list when its file changed or cannot be stamped, and merges it into
// the running list. sWho names the runner in the log lines ("<who>: reading updated ...",
// "<who>: Cannot Read Job list: ..."). A job list that cannot be read leaves the running list
// as it is.
bool KrRunnerReloadLists(CKorvelanSettings& settings, KrRunnerListStamps& stamps, const char16_t* sWho,
                         DWORD& eErr, CStringW& sErr);
// Merges a freshly read job list into the running one: program options and list path taken
// over, new jobs added (marked the runner's by their AutoUnattended option), changed ones
// stopped and given their new definition, deleted ones stopped, taken out of the shared table
// and removed. Every job still listed has its record in the shared table published.
void KrRunnerMergeJobList(CKorvelanSettings& running, CKorvelanSettings& fresh);
// Stops a job (no further run requests), waits for its worker and its monitors.
void KrRunnerStopAndWait(CSyncJobFromList* pJob, const CStringW& sWhy);
// Jobs whose worker ended: their final state is set and the queued runs that waited for them
// start.
void KrRunnerCollectFinishedJobs(CKorvelanSettings& settings);
// Waits for every job's worker, then collects them.
void KrRunnerWaitJobs(CKorvelanSettings& settings);
// The sinks of jobs no longer in the list (the job server removed them) are let go.
void KrRunnerForgetRemovedSinks(CKorvelanSettings& settings);
// Whether a job of the list runs or is paused.
bool KrRunnerAnyJobBusy(CKorvelanSettings& settings);
// The seconds between two cycles: the AutoJobQuantSec option, at least 1 (values below 2 give 1).
int32_t KrRunnerCycleSeconds(const CKorvelanSettings& settings);

// Starts the job's queued automatic run on its worker thread with the job's sink; false when
// nothing was queued, the job's worker still runs or the thread could not start.
bool KrTellJobToAutoStart(CSyncJobFromList* pJob);
// The job's sink, made when missing.
ClProgress* KrRunnerJobSink(CSyncJobFromList* pJob);

} // namespace NER

using NER::KrRunnerCollectFinishedJobs;
using NER::KrRunnerCycleSeconds;
using NER::KrRunnerAnyJobBusy;
using NER::KrRunnerForgetRemovedSinks;
using NER::KrRunnerJobSink;
using NER::KrRunnerListStamps;
using NER::KrRunnerMergeJobList;
using NER::KrRunnerReloadLists;
using NER::KrRunnerStopAndWait;
using NER::KrRunnerWaitJobs;
using NER::KrTellJobToAutoStart;
