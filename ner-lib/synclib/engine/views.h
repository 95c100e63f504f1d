// The change-tree views: 25 predicates over one item (all items, changes, conflicts, errors,
// items to create, to overwrite, to delete, and so on), the counts of each view over the whole
// tree (the numbers on the view choices, and what the run's summary and the change limit read),
// each folder's statistics of the items below it that the current view holds, the images the
// change tree shows for an item, and the action dump that writes a tree's planned actions into
// the job log.
//
// Threads: the thread that owns the tree: the job's worker during a run, the window program's
// thread between runs.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;

constexpr int kKrViewModes = 25;

// The view predicates, by view number.
using KrViewPredicate = bool (*)(const KrSyncTreeNode* node);
extern const KrViewPredicate g_afnView[kKrViewModes];

// The localised command text of a view ("All", "Changes", ...); empty outside 0 to 24.
CStringW KrViewCommandText(int nView);

// Fills counts (one per view) with the items below the node for which each view holds, adding
// to what counts holds, and every folder's statistics for view nView. The node itself is counted
// by its parent's call.
void CountViewItems(KrSyncTreeNode* node, uint32_t counts[kKrViewModes], int nView);

// The job's 25 counters set to 0 and filled from the whole tree, the statistics for view nView;
// the records kept for a change of view are dropped, as the tree has changed.
void KrRecomputeViewCounts(CSyncJob& job, int nView);

// The statistics for view nView, as a change of view and a fill of the change tree need them.
// Between runs the first call counts the whole tree once for all views and keeps each folder's
// records in the job; later calls only copy each counted folder's record of the view asked for,
// until the tree or its decisions change (KrRecomputeViewCounts, KrDropViewStatistics, a run,
// a new tree). During a run it counts the tree every time.
void KrUpdateViewStatistics(CSyncJob& job, int nView);

// Forgets the kept records: for whoever changes decisions outside the engine's re-decision.
void KrDropViewStatistics(CSyncJob& job);

// The change tree shows the item: items below it are in the view, or the view holds for it.
bool IsItemShownInView(const KrSyncTreeNode* node, int nView);

// The left, middle and right image numbers of the change tree's image list (-1: none); false
// only for a null item.
bool ItemImages(const KrSyncTreeNode* node, int& nLeft, int& nMiddle, int& nRight);

// One job-log line per planned action of the subtree (excluded items and what lies below them
// are left out), at the given level.
void DumpSyncTreeActions(const KrSyncTreeNode* node, CSyncJob& job, int level);

} // namespace NER

using NER::CountViewItems;
using NER::DumpSyncTreeActions;
using NER::g_afnView;
using NER::IsItemShownInView;
using NER::ItemImages;
using NER::kKrViewModes;
using NER::KrDropViewStatistics;
using NER::KrRecomputeViewCounts;
using NER::KrUpdateViewStatistics;
using NER::KrViewCommandText;
using NER::KrViewPredicate;
