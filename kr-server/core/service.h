// kr-server as a system service ("/service", "/service=<uid>:<gid>"): the program runs in the
// foreground under systemd (kr-server/korvelan-server.service, Type=notify) through the
// platform's service host, which reports the service's states on $NOTIFY_SOCKET, turns SIGTERM
// into the stop control and hands in the computer's sleep and resume.
//
// The service main starts the servers and watches the run state: a restart with new settings
// (run state 3, the Manage API's Restart) stops the servers and starts them again from the
// settings as they are now; going to sleep stops them (run state 2) and the resume starts them
// again; a stop or shutdown ends the service. A start that fails ends the service with the
// service-specific code 12, which is also the process's exit status.
//
// Threads: the control handler runs on the service host's dispatcher thread, the service main on
// a thread of its own; the run state is the only hand-over between them. The asleep flag is the
// control handler's alone.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The service-specific code of a service whose start failed.
constexpr int kKrServiceStartFailed = 12;

// Runs the service to its end: 0 after a stop, 12 after a failed start, 2 when the service host
// could not run it.
int KrRunServerService(const CStringW& userId, const CStringW& groupId, bool bNasMode);

DWORD KrServerServiceControl(DWORD control, DWORD eventType, void* eventData = nullptr, void* context = nullptr);

// The control handler's asleep flag (tests).
bool KrServerServiceAsleep();

} // namespace NER

using NER::kKrServiceStartFailed;
using NER::KrRunServerService;
using NER::KrServerServiceAsleep;
using NER::KrServerServiceControl;
