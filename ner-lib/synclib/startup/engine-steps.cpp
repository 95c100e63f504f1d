// The engine's steps in the program-wide table.
#include "synclib/startup/engine-steps.h"

#include "synclib/engine/decide-texts.h"
#include "synclib/engine/decision-steps.h"
#include "synclib/engine/exec-hooks.h"
#include "synclib/engine/exec-texts.h"
#include "synclib/engine/scan-hooks.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/jobs/jobs-texts.h"

namespace NER {

void KrInstallEngineSteps() {
    // The texts first: a language file loaded later overlays them.
    KrSyncLibAddTexts();
    KrJobsAddTexts();
    KrStateScanAddTexts();
    KrDecideAddTexts();
    KrExecAddTexts();
    KrInstallStateScanHooks(g_KrSyncPassHooks);
    KrInstallDecisionSteps(g_KrSyncPassHooks);
    KrInstallExecutionHooks(g_KrSyncPassHooks);
}

} // namespace NER
