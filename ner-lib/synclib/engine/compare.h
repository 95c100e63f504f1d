// The comparison of each item with its saved record, and the generations that let the engine
// tell which side changed without comparing the two sides' modification times.
//
// Every item keeps per side an ascending list of generations: the start times of the analyses in
// which the item was found changed on that side. The side comparison (KrCompareSideWithState)
// runs once per side at the end of that side's analysis and asks a new generation for each item
// that changed there since the last sync, or marks the side's saved record for rewriting where
// only a time or a checksum moved. The decision between the sides orders the two lists
// (KrCompareGenerations); carrying an action out commits the requests and merges the lists
// (KrMergeLRgenerations), so after a sync both sides hold the same list.
//
// Also here: the equality of two side records, which the comparison, the decision and the move
// detection share, and the equality of two folder coordinates, which the comparison of two
// versions of a job's options uses.
//
// Threads: the side comparison runs on the job's worker thread during the analysis; the commit
// and the merge run on the sync worker that owns the item while its action is carried out. No
// locks are taken here; log lines take the job's progress lock.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"
#include "platform/types.h"
#include "synclib/engine/state-records.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;

// The time-shift vote: a candidate key (hours and type, see time-shift.h) to the number of items
// that show it; a count of 0 marks a dropped shift.
using KrTimeShiftVotes = CNerMap<uint16_t, int>;

// The job's window within which two histories that share no generation still count as one
// conflict: SaveMonthsOldGens times 15 days, in seconds.
int64_t KrGenerationWindow();

// Compares the side's new record of every item below (and of) the node with its saved record;
// see the algorithm in compare.cpp. pFS is the side's file system (null: no capability answers
// yes). nChanged goes up for every item that asked a new generation or got a state-update or
// metadata-winner mark on this side (a folder whose properties changed is not counted). A stop
// request ends the walk where it is.
void KrCompareSideWithState(KrSyncTreeNode* node, CSyncJob& job, int side, KrFileSys* pFS,
                            const KrTimeShiftVotes& votes, int& nChanged);

// The order of the item's two generation lists, with their pending requests as one more
// generation each: 1 left newer, -1 right newer, 0 same, 2 conflict. nKind: 0 clean; 1 the
// histories diverged, matched only within 2 seconds, or share no generation; 2 both sides
// changed after the last shared generation.
int KrCompareGenerations(const KrSyncTreeNode* node, int& nKind);

// A pending request of the side becomes an entry: the side's scan start time, or, where the list
// already holds a stamp that late or less than 3 seconds before it, that last stamp plus 3, so that
// every change stays a stamp of its own after those the list holds. A second commit of the same
// run (the request set again since the last one, with no new change found in between) adds nothing.
void KrCommitRequestedGeneration(KrSyncTreeNode* node, const CSyncJob& job, int side);

// After a copy (nDirection 0 from the left, 1 from the right; nReceiving that same side) or a
// state update (-1, 0): commits the requests and makes the receiving side's list the union of
// both. Fails with code 6 when both sides still request while the item's chosen action is not a
// state update.
bool KrMergeLRgenerations(KrSyncTreeNode* node, int nDirection, int nReceiving, const CSyncJob& job,
                          DWORD& eErr, CStringW& sErr);

// The seconds by which two times of one file may differ and still be the same time: 2 where
// either side keeps times coarser than a second (its FatLike option, FAT-style two-second times
// or listings rounded to the minute), so that a time such a side rounded is not taken for a
// change; 0 between two sides that keep exact seconds, where a file saved again within two
// seconds of its last synchronised time is a change like any other.
uint32_t KrTimeTolerance(const CSyncJob& job);

// Whether a file recorded with the modification time t (seconds) in a state taken at the moment
// `taken` may have been rewritten since without its time and size telling: its time is not
// earlier than the second the state was taken in, less the tolerance within which two times are
// one. A state taken at no known moment has no such records.
bool KrRecordTimeIsRacy(uint32_t t, const KrStateMoment& taken, uint32_t nTolerance);
// Same kind, same filled mark; for files and links also the size (unless bIgnoreSize) and
// comparison times at most nTolerance seconds apart.
bool KrSideRecordsEqual(const KrSyncSideItem& a, const KrSyncSideItem& b, bool bIgnoreSize,
                        uint32_t nTolerance);
bool KrBothSidesPresent(const KrSyncTreeNode* node);
bool KrEitherSidePresent(const KrSyncTreeNode* node);

// Two folder coordinates name the same side: without an account, the same connection and
// folder options; with one, the same account key, account URL, account name and bookmark.
bool KrFolderCoordsEquals(const KrFolderCoords& a, const KrFolderCoords& b);

// A side's name of an item made comparable with another name of the same item: "/" and the
// characters other file systems refuse become "_" (with bCopyOriginalFsNames only ":" besides
// "/"). Two names of one item differ after this only in letter case or in characters one side
// cannot hold.
CStringW KrComparableName(const CStringW& sName, bool bCopyOriginalFsNames);
// The two names are equal once made comparable as above; compared in place, without making
// either (the decision passes ask it of every item).
bool KrComparableNamesEqual(const char16_t* a, const char16_t* b, bool bCopyOriginalFsNames);
// The node's side names (new or saved record as asked) are equal once made comparable.
bool KrSideNamesComparableEqual(const KrSyncTreeNode* node, int sideA, bool bSavedA, int sideB, bool bSavedB,
                                bool bCopyOriginalFsNames);

// "L:" or "R:" and the tag, appended to the item's reason text.
void KrAppendSideReason(KrSyncTreeNode* node, int side, const char16_t* tag);

} // namespace NER

using NER::KrAppendSideReason;
using NER::KrBothSidesPresent;
using NER::KrCommitRequestedGeneration;
using NER::KrComparableName;
using NER::KrComparableNamesEqual;
using NER::KrCompareGenerations;
using NER::KrCompareSideWithState;
using NER::KrEitherSidePresent;
using NER::KrFolderCoordsEquals;
using NER::KrGenerationWindow;
using NER::KrMergeLRgenerations;
using NER::KrRecordTimeIsRacy;
using NER::KrSideNamesComparableEqual;
using NER::KrSideRecordsEqual;
using NER::KrTimeShiftVotes;
using NER::KrTimeTolerance;
