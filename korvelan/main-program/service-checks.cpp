#include "korvelan/main-program/service-checks.h"

#include "portable/system/ner-log.h"
#include "portable/system/ner-service.h"
#include "portable/system/ner-user.h"
#include "synclib/jobs/program-state.h"
#include "synclib/setup/elevated-setup.h"

namespace NER {

namespace {

bool Ask(const CStringW& service, const char16_t* what, bool& exists, bool& running) {
    CStringW sErr;
    const bool asked = NerServiceQueryState(service, exists, running, sErr);
    NerMainLog().Printf(u"%s: %s asked=%d exists=%d running=%d %s\n", CStringW(what), service, asked ? 1 : 0,
                        exists ? 1 : 0, running ? 1 : 0, sErr);
    return asked;
}

} // namespace

bool KrServerCheck(CStringW& sErr) {
    bool exists = false, running = false;
    CStringW why;
    // A service manager that cannot be asked (no systemd, as in a container) could not take the
    // service the set-up makes either: the set-up would fail at its last steps, at every start.
    if (!Ask(CStringW(kKrServerService), u"Server check", exists, running))
        return true;
    if (!exists) {
        (void)KrElevateServerSetup(true, NerGetDomainUserName(), g_sProfileFolder, nullptr, why);
    } else if (!running && !KrElevateRefreshStartKrServer(true, why)) {
        sErr = u"ReStarting KrServer: " + why;
        return false;
    }
    return true;
}

void KrRunnerCheck() {
    bool exists = false, running = false;
    if (Ask(CStringW(kKrRunnerServicePrefix) + NerGetUserName(), u"Runner check", exists, running) && !exists) {
        CStringW why;
        (void)KrElevateRunnerSetup(false, NerGetDomainUserName(), g_sProfileFolder, nullptr, why);
    }
}

} // namespace NER
