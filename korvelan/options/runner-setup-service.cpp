#include "korvelan/options/runner-setup-service.h"

#include "portable/system/ner-service.h"
#include "synclib/setup/runner-services.h"

namespace NER {

bool KrRunnerSetupRemoveService(const CStringW& sService, bool& bAbsent, DWORD& eErr, CStringW& sErr) {
    bAbsent = false;
    if (NerServiceStopAndWait(sService, kKrRunnerServiceWaitMs, true, eErr, sErr))
        return true;
    bool exists = true, running = false;
    CStringW why;
    bAbsent = NerServiceQueryState(sService, exists, running, why) && !exists;
    return false;
}

bool KrRunnerSetupStartService(const CStringW& sService, DWORD& eErr, CStringW& sErr) {
    return NerServiceStartAndWait(sService, kKrRunnerServiceWaitMs, eErr, sErr);
}

} // namespace NER
