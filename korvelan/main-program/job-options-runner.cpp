/*
 * Looks up the runner service under the fixed prefix plus the current user's name; a failed query
 * counts as not running, just like a missing service.
 */
#include "korvelan/main-program/job-options-command.h"
#include "korvelan/main-program/service-checks.h"
#include "portable/system/ner-service.h"
#include "portable/system/ner-user.h"

namespace NER {

bool KrRunnerServiceRuns() {
    bool bExists = false;
    bool bRunning = false;
    CStringW sErr;
    return NerServiceQueryState(CStringW(kKrRunnerServicePrefix) + NerGetUserName(), bExists, bRunning,
                                sErr) &&
           bExists && bRunning;
}

} // namespace NER
