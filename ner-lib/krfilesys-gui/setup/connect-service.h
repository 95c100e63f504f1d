// kr-server's service as the Connect set-up drives it: its state, the stop before the files are
// rewritten, the create or update and the start after. A translation unit of its own without
// window code, since the service manager's names and the window layer's clash in one.
//
// Threads: the calling thread, which the waits (up to 30 s each) block.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// Whether the service exists and runs (or starts); false with the query's error.
bool KrConnectServerServiceState(bool& exists, bool& running, CStringW& sErr);
// Stops it and waits, without removing it.
bool KrConnectStopServerService(DWORD& eErr, CStringW& sErr);
// Creates it, or updates its command line, display name and account (the system's own).
bool KrConnectCreateServerService(DWORD& eErr, CStringW& sErr);
// Starts it and waits until it runs.
bool KrConnectStartServerService(DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrConnectCreateServerService;
using NER::KrConnectServerServiceState;
using NER::KrConnectStartServerService;
using NER::KrConnectStopServerService;
