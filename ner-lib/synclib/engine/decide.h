// The item decision: after both sides were compared with their saved state, every item of the
// tree gets its decided action from both sides' new records, their generation lists and their
// requests: a copy one way (the copy of an absence is a deletion), a copy of times and
// attributes, a state update, nothing, an error or a conflict, with a short tag in its reason
// text. Where contents can be compared cheaply it does so: files of equal size whose times
// differ are compared by checksum (or byte by byte in the compare-bodies mode), so that equal
// files only get their times copied; files that look equal by size and time are tested the same
// way, and a mismatch is a conflict.
//
// The decided action lives in the item's action byte; the user's choice (conflicts.h) has its
// own byte and is not touched here.
//
// Threads: runs on the job's worker thread during the analysis; the tree is not shared then.
// Checksum and body reads block on the side's file system; log lines take the job's progress lock.
#pragma once

#include "krfilesys/core/KrFileSys.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;

// The support address named in the tag of an inconsistent item.
extern const char16_t* const kKrSupportAddress;

// Decides the node and then every node below it in order (the root and excluded items are not
// decided, but their children are). fs holds the left and the right file system (either may be
// null: it answers no capability and reads nothing).
void KrDecideItemAction(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2]);

} // namespace NER

using NER::kKrSupportAddress;
using NER::KrDecideItemAction;
