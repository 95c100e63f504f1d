// Move and rename detection. A file or folder moved or renamed on one side since the last sync
// reaches the analysis as a new item to copy to the other side and an old item to delete there.
// The detection pairs such creations and deletions by a key of size and time, so that the sync
// moves the item on the other side instead of copying it anew and deleting the old one; a folder
// whose every present child moved into one folder of the same names moves as a whole. It also
// turns copies of items that differ only in their name's case into name-case copies.
//
// The result is the items' move paths: "<" and the partner's path on the item to be created
// (the destination of the move), ">" and the partner's path on the item to be deleted (its
// source), "=" on items inside a folder that moves as a whole. Paths are the item names from the
// root down, joined by "/" without a leading one, and are looked up with exact names, since they
// were made from the tree's own names.
//
// On Linux, where both sides keep exact names, a change of letter case alone reaches the
// analysis as a deletion and a creation, which the pairing turns into a rename; name-case copies
// remain for jobs where a side folds case.
//
// Threads: the job's worker thread during the analysis; KrCancelMovesBelow on the thread that
// owns the tree.
#pragma once

#include "krfilesys/core/KrFileSys.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;

// The whole detection over the tree: pairs of single items when DetectMovesAndRenames is on,
// whole-folder moves where a side can move folders (capability 32), then the name-case copies
// (always). fs holds the left and the right file system (either may be null).
void DetectRenames(KrSyncTreeNode* root, CSyncJob& job, KrFileSys* const fs[2]);

// The rename key of a record: the low 32 bits of a file's size (0xFFFFFFFF for a folder,
// 0xFFFFFFFE for a link) above the comparison time. A key of 0 is never paired.
uint64_t KrRenameKey(const KrSyncSideItem& record);

// No ancestor below the root is present as a file or a link on either side.
bool HasNoFileAncestor(const KrSyncTreeNode* node);

// The steps of the detection, for the tests.
void DetectFolderMoves(KrSyncTreeNode* folder, KrSyncTreeNode* root, CSyncJob& job);
void ConfirmFolderMoves(KrSyncTreeNode* folder, KrSyncTreeNode* root);
void NameCaseOnlyChanges(KrSyncTreeNode* node, CSyncJob& job, bool bIgnoreSizes);

// Cancels the detected moves at and below the node and of their partners (and below those);
// pCommon, passed in as the node the caller starts from, becomes the deepest common ancestor of
// all items whose pairing was cancelled (null, reported, when one partner was not found).
void KrCancelMovesBelow(KrSyncTreeNode* node, KrSyncTreeNode*& pCommon);

// The top node a change of the node's decisions reaches: the deepest common ancestor of the node
// and the partners of the moves at and below it (the node itself when none moves). Null, reported,
// for a null node or when a partner is not in the tree.
KrSyncTreeNode* KrFindTopAffectedNode(KrSyncTreeNode* node);

} // namespace NER

using NER::ConfirmFolderMoves;
using NER::DetectFolderMoves;
using NER::DetectRenames;
using NER::HasNoFileAncestor;
using NER::KrCancelMovesBelow;
using NER::KrFindTopAffectedNode;
using NER::KrRenameKey;
using NER::NameCaseOnlyChanges;
