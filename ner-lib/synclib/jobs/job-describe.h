// What the job list does with a job's definition besides running it: the one-line description of
// a job for its log and for the job list (what is synchronised with what, in which direction,
// with which options), the field-by-field comparison of two job definitions (the job-server
// client replaces a local job only when the server's copy differs), swapping the two sides,
// setting a side from an account bookmark, the reset and the test of the automatic-run
// triggers, and the test of a sync-tree item's side flag byte. The job log names of a run are
// members of the list's job (CSyncJobFromList::MakeJobLogName).
//
// Threads: these run on the thread that owns the job (its worker or the UI thread), without
// locks; the description asks the file-system layer's prototypes and the connected file systems
// of a run, which the caller does not close meanwhile.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"
#include "synclib/engine/job-options.h"
#include "synclib/engine/sync-job.h"

namespace NER {

// "<left> <direction> <right>" followed by the job's option tokens. The left and right texts are
// the sides' URLs as local paths; with a run context whose file system of a side is connected,
// also that file system's target path and its folder and connection options.
CStringW KrGetCompareOptionsText(const CSyncJob& job, const CSyncMainWorker* pRun);
// Whether writes to the side go to a temporary file first; bDecided tells whether the option
// decided it (true) or the file system writes straight to its destination (false). Without a
// file system a fresh instance of the side URL's prototype answers; none at all: temporary.
bool KrUsesTmpDest(const CSyncJob& job, int side, KrFileSys* pFS, bool& bDecided);

// True when the two definitions are equal in every field that counts; else false with the name
// of the first field that differs appended to sName.
bool KrFindOptionsDifference(const CJobOptions& a, const CJobOptions& b, CStringA& sName);
// Left and right change places, with the direction and the conflict rule that name a side.
void KrSwapSides(CJobOptions& options);
// Registers the coordinates' server account in the account store and copies them into the side
// (0 or 1); false with the store's error.
bool KrSetSideCoords(CJobOptions& options, int side, const KrFolderCoords& coords, DWORD& eErr,
                     CStringW& sErr);
// The side's coordinates resolve their account through the account store.
bool KrResolveSideAccount(CJobOptions& options, int side, DWORD& eErr, CStringW& sErr);

// Every automatic-run trigger off (the timer back at 2 hours 0 minutes), not unattended; the
// delays and the schedule stay.
void KrResetAutoRun(CJobOptions& options);
// At least one automatic-run trigger is on.
bool KrHasAutoRun(const CJobOptions& options);
// A side's flag byte of a sync-tree item: bit 0 with any of bits 1, 2 and 4.
bool KrSyncSideFlagsTest(const uint8_t* pFlags);

} // namespace NER

using NER::KrFindOptionsDifference;
using NER::KrGetCompareOptionsText;
using NER::KrHasAutoRun;
using NER::KrResetAutoRun;
using NER::KrResolveSideAccount;
using NER::KrSetSideCoords;
using NER::KrSwapSides;
using NER::KrSyncSideFlagsTest;
using NER::KrUsesTmpDest;
