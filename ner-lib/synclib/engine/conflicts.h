// Conflict resolution and user action changes. After the decision some items are conflicts:
// both sides changed, or the sides disagree in a way no rule settles. Here are the rules that
// turn conflicts into directions, automatically in an analyse-for-sync run as the job's
// AutoResolveConflicts asks, and by the user from the change tree; and ChangeAction, the one
// routine through which every change of an item's action passes, with the rules that keep an
// item's ancestors consistent with its new direction (a copied item gets its missing ancestors
// created, a kept item stops its ancestors from being deleted).
//
// An item's chosen action is its user action when set, else its decided action; the user action
// lives in its own byte until the user reverts it or the next analysis rebuilds the tree.
//
// Threads: the thread that owns the tree at the time: the job's worker during the analysis, or
// the window program's thread between runs. Log lines take the job's progress lock.
#pragma once

#include "portable/base/ner-string.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;

// Direction requests, only as input of ChangeAction and KrActionFromSide.
enum KrSideRequest : BYTE {
    KR_REQUEST_NO_COPY = 16,
    KR_REQUEST_RIGHT_WINS = 32,
    KR_REQUEST_LEFT_WINS = 64,
};

// Kinds of ResolveConflictsByUser.
enum KrResolveKind : int {
    KR_RESOLVE_NEWER_WINS = 0,
    KR_RESOLVE_LEFT_WINS = 1,
    KR_RESOLVE_RIGHT_WINS = 2,
};

// "USESYSTEM", "NO_COPY", ..., "COPY_TIME_ATTR_RTOL"; a code outside the table is reported and
// gives an empty text.
CStringW ActionName(BYTE code);

// The user action when set, else the decided action (a done item keeps its codes here).
BYTE KrChosenAction(const KrSyncTreeNode* node);

// The side's new record exists as a folder, a link or a file.
bool KrPresentOn(const KrSyncTreeNode* node, int side);

// Makes a side win (0 left, 1 right): a copy from that side (for two folders a copy of times and
// attributes, or of the name's case when the names differ), a new generation asked on that side
// and cleared on the other, the side-wins mark; a non-empty reason is logged. With bPropagate
// the ancestors follow, unless the item is a deletion.
void KrApplySideWins(KrSyncTreeNode* node, int side, bool bPropagate, CSyncJob& job, const CStringW& sReason);

// The automatic resolution of the subtree by the job's AutoResolveConflicts (1 left wins, 2
// right wins, 3 the newer wins); with RenameLosingFile a resolution never deletes: a present copy
// wins over a deletion, and ancestors that would be deleted are restored. The analysis calls it
// only in analyse-for-sync runs and for the values 1 to 3.
void AutoResolve(KrSyncTreeNode* node, CSyncJob& job);

// The concrete action for a direction request (16, 32 or 64).
BYTE KrActionFromSide(const KrSyncTreeNode* node, BYTE request);

// The action a click on a file's direction cell asks for: column 3 the left cell, 4 the centre,
// 5 the right. The centre gives NO_COPY; without a node the left gives COPY_FILE_RTOL and the
// others COPY_FILE_LTOR. A click on the way the item already goes turns a copy into the copy of
// times alone where the item allows one, and back; otherwise the engine's choice for the
// direction asked.
BYTE ActionForDirectionClick(const KrSyncTreeNode* node, int column);

// Changes the item's action as the user asks (a code or a direction request); false when the
// change is refused (a time copy between items that are not two folders or two files of one
// size). An item in error or done changes nothing.
bool ChangeAction(KrSyncTreeNode* node, CSyncJob& job, BYTE code);

// Each ancestor follows the item's chosen action: missing ancestors are created with a copy,
// ancestors to be deleted are kept when the item is kept.
void PropagateActionToParents(KrSyncTreeNode* node, CSyncJob& job, bool& bChanged);

// The change tree's direction choice for one item: the item, then its descendants shown in the
// view, then its ancestors. pContext is the caller's own and not read.
void ApplyUserAction(KrSyncTreeNode* node, CSyncJob& job, void* pContext, BYTE code);
void ApplyActionToShownDescendants(KrSyncTreeNode* node, CSyncJob& job, bool bIsStart, BYTE code, int nView);

// The change tree's commands that resolve all conflicts (kind: KrResolveKind) from the node.
bool ResolveConflictsByUser(KrSyncTreeNode* node, CSyncJob& job, void* pContext, int kind);

} // namespace NER

using enum NER::KrSideRequest;
using enum NER::KrResolveKind;
using NER::ActionForDirectionClick;
using NER::ActionName;
using NER::ApplyActionToShownDescendants;
using NER::ApplyUserAction;
using NER::AutoResolve;
using NER::ChangeAction;
using NER::KrActionFromSide;
using NER::KrApplySideWins;
using NER::KrChosenAction;
using NER::KrPresentOn;
using NER::PropagateActionToParents;
using NER::ResolveConflictsByUser;
