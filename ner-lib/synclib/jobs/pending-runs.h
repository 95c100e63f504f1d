// The walk over the process's job list (KrSettings) that starts waiting runs, as the window
// program calls it after it queued runs and whenever a run of a job ended. The counting, the
// limit of parallel runs, the order of the walk and which waiting jobs qualify are the job
// list's dispatcher's (CSyncJobFromList::StartRequestedJobs); the starter decides how a job's
// run begins (the window program hands it to the job's view) and says whether it did.
//
// Threads: the thread that owns the process's job list (the UI thread), the only thread that
// starts runs.
#pragma once

#include <functional>

namespace NER {

class CSyncJobFromList;

// pFinished: the job whose run just ended (its current-run kind is cleared first, and the walk
// begins after it), or null. bNoneStarted is true when the walk ran and the starter accepted no
// job; false when a run was started or the limit was already reached.
void KrStartPendingRuns(CSyncJobFromList* pFinished, const std::function<bool(CSyncJobFromList*)>& pfnStart,
                        bool& bNoneStarted);

} // namespace NER

using NER::KrStartPendingRuns;
