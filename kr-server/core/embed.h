// The server inside another program's process: KrMobileServerInit prepares it with a profile
// folder (empty: the default one, or KR_SERVER_PROFILE) and a resources folder; the host then
// starts the servers with KrLoadAndStartServer and ends them with KrStopAndWaitServer, which
// returns once every server thread has ended.
//
// Threads: KrStopAndWaitServer blocks its caller and must not be called from a server's own
// thread.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

bool KrMobileServerInit(const CStringW& profileFolder, const CStringW& resourcesFolder, const CStringW& unused,
                        DWORD& eErr, CStringW& sErr);
bool KrStopAndWaitServer(const CStringA& reason);

} // namespace NER

using NER::KrMobileServerInit;
using NER::KrStopAndWaitServer;
