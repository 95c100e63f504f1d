// How records enter the sync tree, and the small walks over it. Every record that a side's scan
// or the state-file reader produces goes through KrFindOrCreateItem: it finds the node for a
// name under a parent, or creates it in name order, stores the record as the node's new or
// saved record of the side, and notices when two names of one side fall onto one node.
//
// Names. A node's name (its key among its siblings) is the side's name made a valid file name.
// The rules of a job (KrNameRules) decide what that means:
// - When both sides keep letter case (property 28), keys are compared exactly everywhere the
//   tree orders or looks up names: "a.txt" and "A.txt" are two nodes. Otherwise keys are
//   compared with letter case folded, and two names of one side that fold together are one node,
//   marked as an error where the side cannot keep both apart (property 25 not answered yes).
// - When both sides are of the Unix family (property 44), only "/" is invalid in a name, so a
//   name like "a:b" is its own key; otherwise ? : \ < > | * " CR LF and / become "_" and the
//   side's own spelling is kept in the record's file-system name.
//
// Insertion keeps the children of a node sorted by key. The job's per-depth insertion cursors
// (depth 0 to 99) remember the node found or created last under a parent, so that names arriving
// in key order are appended without a search; a depth outside the table searches from the first
// child.
//
// Threads: the tree and the job's cursors belong to the job's worker thread while they are
// built; nothing here takes a lock.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;
class CSyncMainWorker;

struct KrNameRules {
    bool m_bExactCase = false; // both sides keep letter case
    bool m_bUnixNames = false; // both sides are of the Unix family: only "/" is invalid
    bool m_bCopyOriginalFsNames = false;
};

// The rules of a job whose sides are these file systems; a missing side counts as one that folds
// case and is not of the Unix family.
KrNameRules KrGetNameRules(const CSyncJob& job, KrFileSys* pLeft, KrFileSys* pRight);
KrNameRules KrGetNameRules(const CSyncJob& job, const CNerArray<KrFileSysPtr>& fs);

// The key of a side's name; bChanged tells whether a character was replaced.
CStringW KrMakeItemKey(const CStringW& sSideName, const KrNameRules& rules, bool& bChanged);
// The order of keys: exact code units, or letter case folded.
int KrCompareKeys(const char16_t* a, const char16_t* b, const KrNameRules& rules);
// The child whose key equals the name, or null.
KrSyncTreeNode* KrFindChildByKey(const KrSyncTreeNode* parent, const CStringW& key, const KrNameRules& rules);
// A "/" path from the start node, names matched as the rules say. An empty name gives null and
// "LookupByPath: empty name"; a name without a match gives null and no text. The parent out
// becomes the node under which the last name was looked up.
KrSyncTreeNode* KrLookupItemByPath(KrSyncTreeNode* start, const CStringW& path, const KrNameRules& rules,
                                   KrSyncTreeNode** ppParent, CStringW& sErr);

// The node of a path of side names: each name made a key first, then looked up as above.
KrSyncTreeNode* KrLookupSidePath(KrSyncTreeNode* root, const CStringW& sSidePath, const KrNameRules& rules,
                                 CStringW& sErr);

// The side's name of the node: the file-system name of its new record (saved record with
// bSaved), or the node's name when that is empty.
CStringW KrItemSideName(const KrSyncTreeNode* node, int side, bool bSaved = false);
// The same name as the node holds it, valid while the node's record and name stay unchanged.
const char16_t* KrItemSideNameText(const KrSyncTreeNode* node, int side, bool bSaved = false);
// "/" and the side names of the node's ancestors below the root and of the node; "" for the
// root.
CStringW KrItemSidePath(const KrSyncTreeNode* node, int side, bool bSaved = false);
// How many "/" separate the node from the root (0 for the root).
int KrNodeLevel(const KrSyncTreeNode* node);

// Finds or creates the node named after sSideName under the parent and stores the record as its
// new record of the side (saved record with bToSaved). An empty side name is the parent itself.
// depth picks the insertion cursor. bDuplicateCheck: a second new record for one node is an
// error rather than a refresh. bAlreadyFilled (saved records only) tells that the saved record
// was filled before and was left as it is.
KrSyncTreeNode* KrFindOrCreateItem(CSyncJob& job, int side, KrFileSys* pSideFs, const KrNameRules& rules,
                                   KrSyncTreeNode* parent, const CStringW& sSideName, int depth,
                                   bool bToSaved, bool bDuplicateCheck, const KrSyncSideItem& record,
                                   bool& bAlreadyFilled);
// The job's insertion cursors back to empty.
void KrResetInsertCursors(CSyncJob& job);

// The side's new record (bNew) or saved record of the node and of every node below it emptied.
void KrClearSideRecords(KrSyncTreeNode* node, int side, bool bNew);
// For every node below (and the node itself unless bSkipItem): the side's new record emptied and
// the status back to 1.
void KrClearSubtreeSide(KrSyncTreeNode* node, int side, bool bSkipItem);
// The node and every node below: the side's new record emptied, status 2, the text appended to
// the reason.
void KrMarkSubtreeUnreadable(KrSyncTreeNode* node, int side, const CStringW& sText);
// Adds 1 for every node of the subtree whose saved record is a present folder on either side.
void KrCountSavedFolders(const KrSyncTreeNode* node, uint32_t& count);
// The nodes below (not the node itself) whose saved record of the side is a present item, the
// state folders "_krdata_" left out.
uint32_t KrCountSavedPresent(const KrSyncTreeNode* node, int side);
// Locks, for writing and with the state check, the folder of every node (pre-order, left side
// first) that carries a state-root or embedded-state mark on a side; the first failure ends it.
bool KrLockStateRoots(KrSyncTreeNode* node, CSyncJob& job, CNerArray<KrFileSysPtr>& fs, DWORD& eErr,
                      CStringW& sErr);
// Closes and releases each side's file system and empties its slot.
void KrDisconnectSides(CNerArray<KrFileSysPtr>& fs);

} // namespace NER

using NER::KrClearSideRecords;
using NER::KrClearSubtreeSide;
using NER::KrCompareKeys;
using NER::KrCountSavedFolders;
using NER::KrCountSavedPresent;
using NER::KrDisconnectSides;
using NER::KrFindChildByKey;
using NER::KrFindOrCreateItem;
using NER::KrGetNameRules;
using NER::KrItemSideName;
using NER::KrItemSideNameText;
using NER::KrItemSidePath;
using NER::KrLockStateRoots;
using NER::KrLookupItemByPath;
using NER::KrLookupSidePath;
using NER::KrMakeItemKey;
using NER::KrMarkSubtreeUnreadable;
using NER::KrNameRules;
using NER::KrNodeLevel;
using NER::KrResetInsertCursors;
