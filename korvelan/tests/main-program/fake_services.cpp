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

} // namespace NER::test
