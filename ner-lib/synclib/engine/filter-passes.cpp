/*
 * Walks the sync tree from a given item down and sets or clears the excluded mark, adding a text
 * for the reason. An item is settled before its children, since the mark or action of a folder can
 * decide what happens below it. The two-sided walk and the trusted-state walk ask the job's
 * filters; the others do without them. A null item given to an entry point means nothing to do.
 */
#include "synclib/engine/filter-passes.h"

#include <memory>

#include "portable/base/ner-localize.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-job.h"

namespace NER {

namespace {

bool IsExcluded(const KrSyncTreeNode* item) {
    return (item->m_data.m_marks & KR_MARK_EXCLUDED) != 0;
}

void SetExcluded(KrSyncTreeNode* item, const CStringW& reason) {
    item->m_data.m_marks = static_cast<BYTE>(item->m_data.m_marks | KR_MARK_EXCLUDED);
    item->AppendReason(reason);
}

// The user's action wins over the computed one; USESYSTEM stands for no choice by the user.
BYTE ChosenAction(const KrSyncTreeNode* item) {
    return item->m_data.m_userAction != USESYSTEM ? item->m_data.m_userAction : item->m_data.m_action;
}

} // namespace

namespace {

// path: the item's path from the tree's root, which the walk grows by each child's name and cuts
// back after it, instead of a path made anew from the names above every item. pFolder: the
// filters of the item's folder, read once for all its items (null: the item's path decides).
void TwoSidedWalk(KrSyncTreeNode* item, CStringW& path, const CJobFilters& filters, bool bMayExclude,
                  bool bParentExcluded, const KrFolderFilters* pFolder, int& nCount) {
    KrSyncNodeData& d = item->m_data;
    // Set or cleared afresh, so that a repeated pass keeps no old value. It must come before the
    // tests below, which change the excluded mark it copies.
    d.m_marks = static_cast<BYTE>(IsExcluded(item) ? (d.m_marks | KR_MARK_EXCLUDED_BEFORE_2S)
                                                   : (d.m_marks & ~KR_MARK_EXCLUDED_BEFORE_2S));
    // The root is never put to the filters; it can only be excluded through bParentExcluded.
    if (!IsExcluded(item) && item->m_pParent != nullptr && bMayExclude) {
        CStringW reason;
        const char16_t* name = d.m_name.Get();
        // The folder's filters need a name to test; an item without one, and the item the walk
        // starts at, go by the whole path.
        const bool excluded =
            pFolder != nullptr && name != nullptr && *name != 0
                ? pFolder->IsExcluded(name, d.m_cur[0], d.m_cur[1], reason)
                : KrFiltersIsExcluded(filters, path, true, true, d.m_cur[0], d.m_cur[1], reason);
        if (excluded) {
            SetExcluded(item, reason);
            ++nCount;
        }
    }
    // Runs after the item's own test, so a filter's reason comes first and an item is counted once
    // at most.
    if (!IsExcluded(item) && bParentExcluded) {
        SetExcluded(item, u"Excluded by Parent Two-Sided Filter");
        ++nCount;
    }
    if (item->m_pFirstChild == nullptr)
        return;
    // A folder that was excluded before this pass hands the exclusion down too, not only one
    // excluded here.
    const bool below = IsExcluded(item) || bParentExcluded;
    // The length to cut back to: at "/a" it is 2, a child "b" makes the path "/a/b", and the cut
    // restores "/a" for the next child.
    const int length = path.GetLength();
    std::unique_ptr<KrFolderFilters> mine;
    if (bMayExclude)
        mine = std::make_unique<KrFolderFilters>(filters, path, true, true);
    for (KrSyncTreeNode* child = item->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        // A filter set that excludes nothing needs no path: none is made for each item.
        if (bMayExclude) {
            path += u'/';
            path += child->m_data.m_name.Get();
        }
        TwoSidedWalk(child, path, filters, bMayExclude, below, mine.get(), nCount);
        if (bMayExclude)
            path.Truncate(length);
    }
}

} // namespace

void ApplyTwoSidedFilters(KrSyncTreeNode* item, CSyncJob& job, const CJobFilters& filters,
                          bool bParentExcluded, int& nCount) {
    if (item == nullptr)
        return;
    // Filters that can exclude nothing save the paths, but the walk still runs: it has to record
    // the earlier marks and carry a parent's exclusion down.
    const bool mayExclude = KrFiltersMayExclude(filters);
    CStringW path = mayExclude ? KrSyncNodePath(item) : CStringW();
    TwoSidedWalk(item, path, filters, mayExclude, bParentExcluded, nullptr, nCount);
}

void FilterTrustedStateItems(KrSyncTreeNode* item, CSyncJob& job, const CJobFilters& filters, int side) {
    if (item == nullptr)
        return;
    KrSyncNodeData& d = item->m_data;
    // The root's new record stands for the side's root folder itself; the state keeps no record
    // of it, so it stays.
    if (item->m_pParent != nullptr)
        d.m_cur[side] = d.m_saved[side];
    // A side with no saved record has nothing to test, and an item already excluded keeps the
    // reason it has.
    if (item->m_pParent != nullptr && d.m_saved[side].IsFilled() && !IsExcluded(item)) {
        const KrSyncSideItem empty;
        CStringW reason;
        // One-sided, with an empty second record, so rules that need both sides stay undecided.
        // Any name of the path may match, so a name mask that hits a folder hits the items below
        // it as well.
        if (KrFiltersIsExcluded(filters, KrSyncNodePath(item), false, true, d.m_saved[side], empty, reason))
            SetExcluded(item, reason);
    }
    for (KrSyncTreeNode* child = item->m_pFirstChild; child != nullptr; child = child->m_pNext)
        FilterTrustedStateItems(child, job, filters, side);
}

void ExcludeUnderExcludedParents(KrSyncTreeNode* item, CSyncJob& job, const CJobFilters& filters, int side,
                                 bool bParentExcluded) {
    if (item == nullptr)
        return;
    if (!IsExcluded(item) && bParentExcluded)
        SetExcluded(item, u"In-State item excluded by Parent");
    // The mark is read after the step above may have set it, so one excluded folder takes its
    // whole subtree along.
    for (KrSyncTreeNode* child = item->m_pFirstChild; child != nullptr; child = child->m_pNext)
        ExcludeUnderExcludedParents(child, job, filters, side, IsExcluded(item));
}

void IncludeByDeleteAbove(KrSyncTreeNode* item, bool bIsStart) {
    if (item == nullptr)
        return;
    KrSyncNodeData& d = item->m_data;
    KrSyncTreeNode* parent = item->m_pParent;
    if (!bIsStart && IsExcluded(item) && parent != nullptr &&
        (d.m_cur[0].IsPresentItem() || d.m_cur[1].IsPresentItem())) {
        // The parent has been handled already, so an action it took over from its own parent
        // carries on to the next level.
        const BYTE action = ChosenAction(parent);
        const KrSyncNodeData& p = parent->m_data;
        // Copying from a side where the folder is absent deletes it on the other: COPY_FILE_RTOL
        // with nothing on side 1 removes it from side 0.
        if ((action == COPY_FILE_RTOL && !p.m_cur[1].IsPresentItem()) ||
            (action == COPY_FILE_LTOR && !p.m_cur[0].IsPresentItem())) {
            d.m_action = action;
            d.m_marks = static_cast<BYTE>((d.m_marks & ~KR_MARK_EXCLUDED) | KR_MARK_INCLUDED_FOR_DELETE);
            item->AppendReason(u"included by delete above: ");
        }
    }
    for (KrSyncTreeNode* child = item->m_pFirstChild; child != nullptr; child = child->m_pNext)
        IncludeByDeleteAbove(child, false);
}

void ExcludeSubtree(KrSyncTreeNode* item, CbJobProgress* pSink, bool bIsTop) {
    if (item == nullptr)
        return;
    if (!bIsTop) {
        KrStateScanAddTexts();
        SetExcluded(item, CLocalizedString::LookupString(Str_ExclBy_ChildOfExcl));
        item->m_data.m_action = NO_COPY;
        item->m_data.m_userAction = USESYSTEM;
        // Told last, when the mark and both actions have their final values.
        if (pSink != nullptr)
            pSink->NotifyNodeChanged(item, false);
    }
    for (KrSyncTreeNode* child = item->m_pFirstChild; child != nullptr; child = child->m_pNext)
        ExcludeSubtree(child, pSink, false);
}

} // namespace NER
