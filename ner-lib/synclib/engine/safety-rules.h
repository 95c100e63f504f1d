// The rules that keep a job from doing what its options forbid or what would destroy data the
// user still wants: a one-way job never copies against its direction; deletions are not carried
// over when a one-way job says so; a folder is not deleted or copied over while an item inside
// it goes the other way (vertical conflicts); a conflict on a folder reaches its children. And,
// at the end of an analysis that a sync is to follow, the change limit that keeps an automatic
// run from syncing when too much changed, and the estimate of the disk space the sync needs.
//
// Threads: the job's worker thread during the analysis; the tree is not shared then.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;

// A one-way job (direction 1 left to right, 2 right to left) makes the destination like the
// source, also where only the destination changed; conflicts go the job's way.
void ApplyOneWayDirection(KrSyncTreeNode* node, CSyncJob& job, int32_t direction);

// Deletions of a one-way job whose PropagateDeletions is off: not carried out, the item and
// what lies below it excluded; nCount grows by one per top item.
void ExcludeUnpropagatedDeletions(KrSyncTreeNode* node, CSyncJob& job, int& nCount);

// A folder deleted on one side while an item inside it changed there, and a folder copied one
// way while an item inside it goes the other: both become conflicts.
void FindVerticalConflicts(KrSyncTreeNode* node, CSyncJob& job);
// The children of a conflict folder are conflicts too; those deleted on both sides only get
// their state updated.
void PropagateConflictDown(KrSyncTreeNode* node, CSyncJob& job);

// The job keeps replaced and deleted files (the flag, SavePreviousVersion or SavePastVersions).
bool KeepsReplacedFiles(const CSyncJob& job, bool bFlag);

// Adds the subtree's space needs to each side's peak and running count (the caller zeroes them
// first). fs holds the left and the right file system (either may be null).
void AddRequiredSpace(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2]);

// The change limit of an analyse-for-sync run: true allows the automatic sync (sReason then says
// why, when the limit was looked at), false refuses it with sRefusal. Outside run mode 2, with
// LimitChanges off, a limit of 100 % or more, or no present item, it allows without a reason.
// Items alike on both sides without a saved record on either (a first sync cut short) count with
// the new items: the sync overwrites and deletes nothing of them. While a first sync of a side is
// unfinished (KrFirstSyncUnfinished), the items it synchronised count so too.
bool KrCheckChangeLimit(const CSyncJob& job, CStringW& sRefusal, CStringW& sReason);

} // namespace NER

using NER::AddRequiredSpace;
using NER::ApplyOneWayDirection;
using NER::ExcludeUnpropagatedDeletions;
using NER::FindVerticalConflicts;
using NER::KeepsReplacedFiles;
using NER::KrCheckChangeLimit;
using NER::PropagateConflictDown;
