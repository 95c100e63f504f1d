// Puts the steps of the execution into a table of pass hooks: the pre-analysis action, the side's
// state folder, the transfer sizes, the execution phase with its pool of workers, the clean-up of
// each side after a sync, the saving of the recycle and history databases, and the end of a run
// with its log upload and post-run action. Other entries of the table are left as they are.
//
// Threads: a table is filled before the runs that use it start (at program start for the
// program-wide table); filling it while a run reads it is not allowed.
#pragma once

#include "synclib/engine/sync-job.h"

namespace NER {

void KrInstallExecutionHooks(KrSyncPassHooks& hooks);

} // namespace NER

using NER::KrInstallExecutionHooks;
