// The start-up's checks that the local server and the user's runner are set up: each asks the
// service manager (platform/service: systemd, or the fake back end in tests) about its unit,
// logs the answer, and where a set-up or a restart is due hands over to the set-up, which is
// not in this build yet (it logs so once).
//
// Threads: the start-up's thread.
#pragma once

#include "synclib/setup/server-service.h"

namespace NER {

// The local server's service and the user's runner service ("korvelan-runner@<user>").
constexpr const char16_t* kKrServerService = kKrServerServiceName;
constexpr const char16_t* kKrRunnerServicePrefix = u"korvelan-runner@";

// Missing (or not to be asked): the server's set-up; there but stopped: its restart.
void KrServerCheck();
// Missing (or not to be asked): the runner's set-up; an existing runner is left alone.
void KrRunnerCheck();

} // namespace NER

using NER::KrRunnerCheck;
using NER::KrServerCheck;
