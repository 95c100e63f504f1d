// The exclusion passes that the analysis runs over the whole tree: the two-sided filter pass
// after both sides are known, the pass over items taken from a trusted state file, the pass that
// excludes state items under excluded folders, the pass that includes excluded items again when
// a folder above them is deleted, and the marking of a whole subtree as excluded.
//
// Threads: the tree belongs to the job's worker thread while the passes run.
#pragma once

#include <cstdint>

#include "synclib/engine/job-options.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;
class CbJobProgress;

// Pre-order from the item: keeps each item's excluded mark as its excluded-before-two-sided mark,
// then excludes what the two-sided filter test excludes and what lies below an item it excluded;
// nCount grows by each item so excluded.
void ApplyTwoSidedFilters(KrSyncTreeNode* item, CSyncJob& job, const CJobFilters& filters,
                          bool bParentExcluded, int& nCount);
// A trusted side: every new record of the side below the root becomes its saved record, and the
// filters run one-sided on the saved records.
void FilterTrustedStateItems(KrSyncTreeNode* item, CSyncJob& job, const CJobFilters& filters, int side);
// Items known from the state below an excluded folder are excluded too.
void ExcludeUnderExcludedParents(KrSyncTreeNode* item, CSyncJob& job, const CJobFilters& filters, int side,
                                 bool bParentExcluded);
// An excluded item present on either side whose parent is deleted by the sync takes the parent's
// action and is included for the deletion (so that the folder can go).
void IncludeByDeleteAbove(KrSyncTreeNode* item, bool bIsStart);
// Every item below (and the item itself unless bIsTop): excluded, "excluded: child of excluded",
// action NO_COPY, user action cleared; the sink hears of each change when given.
void ExcludeSubtree(KrSyncTreeNode* item, CbJobProgress* pSink, bool bIsTop);

} // namespace NER

using NER::ApplyTwoSidedFilters;
using NER::ExcludeSubtree;
using NER::ExcludeUnderExcludedParents;
using NER::FilterTrustedStateItems;
using NER::IncludeByDeleteAbove;
