// Puts the steps of the folder locks, the state file, the scan and the filters into a table of
// pass hooks: the side analysis, the two-sided filters, the empty-folder exclusion, the
// delete-inclusion pass, the filter text, the idle embedded-state marks, the locks of the state
// roots before a sync, the release of the locks at the end of a run, and the rescan of excluded
// folders before a deletion. Other entries of the table are left as they are.
//
// Threads: a table is filled before the runs that use it start (at program start for the
// program-wide table); filling it while a run reads it is not allowed.
#pragma once

#include "synclib/engine/sync-job.h"

namespace NER {

void KrInstallStateScanHooks(KrSyncPassHooks& hooks);

} // namespace NER

using NER::KrInstallStateScanHooks;
