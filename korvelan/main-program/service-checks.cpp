#include "korvelan/main-program/service-checks.h"

#include "krfilesys-gui/main-program/kr-not-built.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-service.h"
#include "portable/system/ner-user.h"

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

void KrServerCheck() {
    bool exists = false, running = false;
    if (!Ask(CStringW(kKrServerService), u"Server check", exists, running) || !exists)
        KrLogNotInThisBuild(u"KrElevateServerSetup");
    else if (!running)
        KrLogNotInThisBuild(u"KrElevateRefreshStartKrServer");
}

void KrRunnerCheck() {
    bool exists = false, running = false;
    if (!Ask(CStringW(kKrRunnerServicePrefix) + NerGetUserName(), u"Runner check", exists, running) ||
        !exists)
        KrLogNotInThisBuild(u"KrElevateRunnerSetup");
}

} // namespace NER
