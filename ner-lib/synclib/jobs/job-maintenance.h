// Keeping the job list and the sync library in step with the program's settings and with each
// other: the sync library's options from the program options, with the check that keeps two jobs
// with a common folder from changing it at the same time; withdrawing every queued run; and the
// daily clean-up of old logs, mirror folders and temporary files of the profile folder. (The
// dispatcher of queued runs and the last run times are CSyncJobFromList's.)
//
// Threads: these run on the thread that owns the job list, except KrCheckCommonFolderJobs,
// which the engine calls on a job's worker thread: it walks the job list under the list's array
// lock and reads the other jobs' states, which are atomic.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"

namespace NER {

class CKorvelanSettings;
class CSyncJob;

// Hands the program options the engine reads to the sync library and the file-system layer, and
// installs KrCheckCommonFolderJobs as the engine's run-permission callback.
void KrSetSyncLibOptsFromGlobal(CKorvelanSettings& settings);
// The run-permission callback: false, with the reason, when another job of the list with a
// common folder runs in a way that this run must not meet (any busy job when this run changes
// files; a sync, or an analysis for a sync, when it does not).
bool KrCheckCommonFolderJobs(CSyncJob* pJob, bool bWillChangeFiles, CStringW& sErr);
// Withdraws the queued run of every job; the number of jobs.
int32_t KrResetRunRequestsForAllJobs(CKorvelanSettings& settings);
// Deletes old logs of the program log's folder and of the profile folder, the old mirror folders
// and the old logs below "_mirrors_", and leftover temporary files; at most once in 23 hours
// unless forced (CleanUpTime in the user's registry keeps the time).
void KrCleanUpOldLogsAndMirrors(bool bForce);

} // namespace NER

using NER::KrCheckCommonFolderJobs;
using NER::KrCleanUpOldLogsAndMirrors;
using NER::KrResetRunRequestsForAllJobs;
using NER::KrSetSyncLibOptsFromGlobal;
