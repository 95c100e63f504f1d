// Copies that a killed run cut between the two renames of a replacement. A copy over a file the
// job keeps, or that must step aside, moves the old file off its name first (into the side's
// `_saved_` or `_history_`, or aside under its copy's temporary name with ".old") and then renames
// the finished copy from its temporary name in the state folder onto the name. A kill (or a power
// cut) between the two leaves the name empty, and without this the next run took the empty name
// for a deletion: a conflict with the change that was being copied, ended by nothing, or a
// deletion of the only current copy on the other side where the job resolves conflicts by a side.
//
// The next analysis of the side puts such a file back before it compares: a file that the saved
// state has, that the listing lacks, whose copy's temporary (or old destination) lies in the
// side's state folder, and whose kept file carries the saved record's time and size, was taken
// off its name by a run's own step, not by the user. It is moved back under its name (never over
// anything that stands there), and the scan lists it as if it had never left; the sync then makes
// the copy again as the cut run would have. The temporary the cut run left is removed by the state
// folder's clean-up at the end of the next sync.
//
// Only a side with a state folder of its own whose store writes temporaries into it: on another
// the temporary lies beside its destination among the user's files.
//
// Threads: the job's worker thread, in the side's scan.
#pragma once

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"
#include "synclib/engine/scan-read-ahead.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;

// The names in the side's state folder that a copy in progress gives its temporary or its old
// destination, looked for once in a side's scan, when the first file of the saved state is found
// missing (a scan without deletions lists nothing more); none in the common case.
struct KrCutCopies {
    bool m_bLooked = false;
    CNerMap<CStringW, bool> m_names;
};

// For the items of the folder (its side path sFolder, its node folderItem, after its listing was
// entered) that the saved state has as files and the scan did not find: each one that a cut copy
// left off its name is put back, with a log line, and its entry added to putBack for the scan to
// enter. A failure to put one back is logged; the item stays missing.
void KrPutBackCutCopies(CSyncJob& job, int side, KrFileSys* pFS, KrCutCopies& cut, KrSyncTreeNode* folderItem,
                        const CStringW& sFolder, KrFolderListing& putBack);

} // namespace NER

using NER::KrCutCopies;
using NER::KrPutBackCutCopies;
