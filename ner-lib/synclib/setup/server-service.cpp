#include "synclib/setup/server-service.h"

#include "synclib/setup/runner-services.h"

namespace NER {

CStringW KrServerServiceCommandLine() {
    return u"\"" + KrSetupProgramFolder() + u"/kr-server\" /service";
}

} // namespace NER
