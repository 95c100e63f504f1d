#include "synclib/jobs/pending-runs.h"

#include "synclib/jobs/korvelan-settings.h"

namespace NER {

void KrStartPendingRuns(CSyncJobFromList* pFinished, const std::function<bool(CSyncJobFromList*)>& pfnStart,
                        bool& bNoneStarted) {
    CSyncJobFromList::StartRequestedJobs(KrSettings(), pFinished, pfnStart, bNoneStarted);
}

} // namespace NER
