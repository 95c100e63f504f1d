// The job options tests' service manager: a fake holding this user's runner service in a state
// the test chooses, or none. A file of its own because the service manager's header cannot stand
// beside the window headers those tests include; it holds no test.
#include <memory>
#include <string>

#include "korvelan/main-program/service-checks.h"
#include "platform/service.h"
#include "portable/system/ner-user.h"

namespace NER::test {

void KrTestRunnerService(bool bUseFake, bool bExists, bool bRunning) {
    if (!bUseFake) {
        NerSetServiceBackend(nullptr);
        return;
    }
    auto fake = std::make_shared<CNerFakeServiceBackend>();
    if (bExists) {
        NerScServiceConfig config;
        config.name = CStringA(CStringW(kKrRunnerServicePrefix) + NerGetUserName()).GetString();
        config.commandLine = "/usr/bin/true";
        NerScError err;
        if (fake->Create(config, err))
            fake->SetState(config.name, bRunning ? SERVICE_RUNNING : SERVICE_STOPPED);
    }
    NerSetServiceBackend(fake);
}

} // namespace NER::test
