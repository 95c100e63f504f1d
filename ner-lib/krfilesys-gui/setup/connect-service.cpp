#include "krfilesys-gui/setup/connect-service.h"

#include "portable/system/ner-service.h"
#include "synclib/setup/server-service.h"

namespace NER {

bool KrConnectServerServiceState(bool& exists, bool& running, CStringW& sErr) {
    exists = running = false;
    return NerServiceQueryState(kKrServerServiceName, exists, running, sErr);
}

bool KrConnectStopServerService(DWORD& eErr, CStringW& sErr) {
    return NerServiceStopAndWait(kKrServerServiceName, kKrServerServiceWaitMs, false, eErr, sErr);
}

bool KrConnectCreateServerService(DWORD& eErr, CStringW& sErr) {
    return NerServiceCreateOrUpdate(kKrServerServiceName, kKrServerServiceDisplayName,
                                    kKrServerServiceDescription, KrServerServiceCommandLine(), CStringW(),
                                    CStringW(), eErr, sErr);
}

bool KrConnectStartServerService(DWORD& eErr, CStringW& sErr) {
    return NerServiceStartAndWait(kKrServerServiceName, kKrServerServiceWaitMs, eErr, sErr);
}

} // namespace NER
