// The receiver of one registered account as a member of the server tree: "UDP Receiver <user>",
// a thread without a port that runs the account's datagram receiver and the workers of the
// sessions it is offered. The registration starts it through its hook the first time an
// account registers, and a later registration only hands it the new ticket. The server's stop
// ends it within a second or two; its workers end with it.
//
// A worker runs the relayed verbs with the account's rights (its impersonation scope), on a
// file-system state the session keeps across its workers; its tunnels are opened as the direct
// sessions' are (tunnel.h: an administrator's, or to an allowed end point, never to one of the
// server's own ports). The client's ticket is confirmed by the mediator with the account's
// credentials before a verb runs.
//
// Threads: its own; the table of running receivers is guarded by a lock of its own.
#pragma once

#include "kr-server/discovery/mediator-register.h"

namespace NER {

class KrServerContext;

// The registration's hook that starts (or refreshes) the account's receiver in the context's
// server tree.
KrReceiverHook KrReceiverStarter(KrServerContext& server);

// Whether the account has a receiver running now.
bool KrReceiverIsRunning(const CStringA& user);

} // namespace NER

using NER::KrReceiverIsRunning;
using NER::KrReceiverStarter;
