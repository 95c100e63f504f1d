// The start-up tests run their checks on a fake service manager of their own (declared in
// startup_support.h, whose window headers cannot stand beside the service manager's). A file of
// its own, holding no test, so every build of the test program keeps it whichever suites it
// selects.
#include <memory>

#include "platform/service.h"

namespace NER::test {

void KrTestUseFakeServices(bool on) {
    if (on)
        NerSetServiceBackend(std::make_shared<CNerFakeServiceBackend>());
    else
        NerSetServiceBackend(nullptr);
}

namespace {

std::shared_ptr<CNerFakeServiceBackend> Fake() {
    return std::dynamic_pointer_cast<CNerFakeServiceBackend>(NerGetServiceBackend());
}

} // namespace

void KrTestFakeServiceFailNext(const char* operation, DWORD code) {
    if (auto fake = Fake())
        fake->FailNext(operation, code);
}

void KrTestFakeServiceManagerRunning(bool bRunning) {
    if (auto fake = Fake())
        fake->SetManagerRunning(bRunning);
}

DWORD KrTestFakeServiceState(const char* name) {
    auto fake = Fake();
    NerScStatus status;
    NerScError err;
    return fake && fake->QueryStatus(name, status, err) ? status.currentState : 0;
}

void KrTestFakeServiceRunning(const char* name) {
    auto fake = Fake();
    if (!fake)
        return;
    NerScServiceConfig config;
    config.name = name;
    config.commandLine = "/usr/bin/true";
    NerScError err;
    fake->Create(config, err);
    fake->SetState(name, SERVICE_RUNNING);
}

} // namespace NER::test
