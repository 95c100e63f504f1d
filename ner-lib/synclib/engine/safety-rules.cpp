// One-way rules, unpropagated deletions, vertical conflicts, the change limit and the space
// estimate.

#include "synclib/engine/safety-rules.h"

#include <algorithm>

#include "portable/base/ner-chartraits.h"
#include "portable/base/ner-localize.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/decide-texts.h"
#include "synclib/engine/filter-passes.h"
#include "synclib/engine/folder-lock.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/side-device.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-describe.h"

namespace NER {

namespace {

constexpr int kPropDiskSpace = 30;

enum SafetyLogKind : int {
    kLogVerticalDeleteLeft = 10041,
    kLogVerticalDeleteRight = 10050,
    kLogVerticalCopyLtoR = 10061,
    kLogVerticalCopyRtoL = 10072,
    kLogConflictDown = 10101,
};

bool Excluded(const KrSyncTreeNode* n) {
    return (n->m_data.m_marks & KR_MARK_EXCLUDED) != 0;
}

// The item is present on the side after the sync: the other side's record when the item is
// copied towards the side, else the side's own.
bool PresentAfterSync(const KrSyncTreeNode* n, int side) {
    // Copying towards a side also carries an absence: if the left item is gone and the action is
    // left to right, the item will be gone on the right as well. An item already done is judged by
    // the side's own record.
    const BYTE towards = side == 0 ? COPY_FILE_RTOL : COPY_FILE_LTOR;
    if (n->m_data.m_status != KR_STATUS_DONE && KrChosenAction(n) == towards)
        return n->m_data.m_cur[1 - side].IsPresentItem();
    return n->m_data.m_cur[side].IsPresentItem();
}

// Turns both the child and its parent into conflicts and replaces their reasons, but logs only the
// child's line. Both formats receive the parent's path first and the child's second, so each needs
// exactly two %s in that order.
void MakeVerticalConflict(KrSyncTreeNode* node, KrSyncTreeNode* parent, CSyncJob& job,
                          const char16_t* itemText, const char16_t* parentText, int kind) {
    const CStringW parentPath = KrSyncNodePath(parent);
    const CStringW path = KrSyncNodePath(node);
    CStringW reason, parentReason;
    reason.Format(itemText, parentPath, path);
    parentReason.Format(parentText, parentPath, path);
    node->m_data.m_action = CONFLICT;
    parent->m_data.m_action = CONFLICT;
    node->m_data.m_reason.Set(reason.GetString());
    parent->m_data.m_reason.Set(parentReason.GetString());
    CStringW line;
    line.Format(u"%s: %s\n", path, reason);
    job.AddLogLine(2, kind, line);
}

// An absent item takes no space, whatever size its record may still hold.
uint64_t SizeOf(const KrSyncSideItem& r) {
    return r.IsPresentItem() ? r.GetSize() : 0;
}

// The side writes destination files under a temporary name first (without a file system of the
// side, one made from its URL answers; without that the temporary form is assumed).
bool UsesTemporaryDestination(const CSyncJob& job, int side, KrFileSys* pFS) {
    // Whether the answer was really decided does not matter for an estimate, so that flag is
    // dropped.
    bool bDecided = false;
    return KrUsesTmpDest(job, side, pFS, bDecided);
}

} // namespace

// Direction 1 makes the left side the source and 2 the right; with any other value the tree is
// walked without a change. The root has no parent and is passed over, but its children are
// visited.
void ApplyOneWayDirection(KrSyncTreeNode* node, CSyncJob& job, int32_t direction) {
    if (node->m_pParent != nullptr && (direction == 1 || direction == 2)) {
        KrSyncNodeData& d = node->m_data;
        const BYTE e = KrChosenAction(node);
        const int source = direction == 1 ? 0 : 1;
        if (e == CONFLICT) {
            // The conflict is settled in favour of the source side, and the mark is then cleared
            // so that the item does not keep KR_MARK_SIDE_WINS.
            KrApplySideWins(node, source, false, job, CStringW());
            d.m_marks &= static_cast<BYTE>(~KR_MARK_SIDE_WINS);
        } else if (direction == 1 && e >= COPY_FILE_RTOL && e <= COPY_TIME_ATTR_RTOL) {
            // Turns a copy around by swapping its direction bit, 0x20 for right to left and 0x40
            // for left to right, and keeps the kind of copy in the other bits: 0x21 would become
            // 0x41. The range test above relies on the three copy kinds of one direction having
            // neighbouring values. An item that exists only on the destination thus becomes a
            // deletion there.
            d.m_action = static_cast<BYTE>((e & ~0x20) | 0x40);
            KrRequestNewGenOnSide(node, 0);
        } else if (direction == 2 && e >= COPY_FILE_LTOR && e <= COPY_TIME_ATTR_LTOR) {
            d.m_action = static_cast<BYTE>((e & ~0x40) | 0x20);
            KrRequestNewGenOnSide(node, 1);
        }
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        ApplyOneWayDirection(child, job, direction);
}

void ExcludeUnpropagatedDeletions(KrSyncTreeNode* node, CSyncJob& job, int& nCount) {
    // Items already excluded are passed over, so their reason is not extended and they are not
    // counted again.
    if (node->m_pParent != nullptr && KrNodeDeletesItem(node) && !Excluded(node)) {
        KrDecideAddTexts();
        node->m_data.m_action = NO_COPY;
        node->m_data.m_marks |= KR_MARK_EXCLUDED;
        node->AppendReason(CLocalizedString::LookupString(Str_ExclBy_NoPropDels));
        // Counts the deletion found here. ExcludeSubtree does not get the counter, so what it
        // excludes below is not added.
        ++nCount;
        ExcludeSubtree(node, nullptr, true);
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        ExcludeUnpropagatedDeletions(child, job, nCount);
}

// Looks for a child whose outcome contradicts that of its direct parent, such as a file that stays
// in a folder about to be deleted. Parents are visited before children, and the first matching
// case wins, so an item gets one conflict text. Once the parent has become a conflict, later
// siblings may match no case; PropagateConflictDown reaches those.
void FindVerticalConflicts(KrSyncTreeNode* node, CSyncJob& job) {
    KrSyncTreeNode* parent = node->m_pParent;
    if (parent != nullptr && !Excluded(node)) {
        const BYTE pc = KrChosenAction(parent);
        const BYTE c = KrChosenAction(node);
        // The folder is on the left now and will be gone, while the child will be there after the
        // sync. The child may be staying or be arriving from the right; both would need the
        // folder.
        if (parent->m_data.m_cur[0].IsPresentItem() && !PresentAfterSync(parent, 0) &&
            PresentAfterSync(node, 0)) {
            MakeVerticalConflict(
                node, parent, job,
                u"Sync will delete Folder %s on Left because it is deleted on Right, File %s "
                u"changed on Left (Vertical Conflict)",
                u"Sync will delete Folder %s on Left because it is deleted on Right, File %s "
                u"changed on Left (Vertical Conflict)",
                kLogVerticalDeleteLeft);
        } else if (parent->m_data.m_cur[1].IsPresentItem() && !PresentAfterSync(parent, 1) &&
                   PresentAfterSync(node, 1)) {
            MakeVerticalConflict(
                node, parent, job,
                u"Sync will delete Folder %s on Right because it is deleted on Left, File %s "
                u"changed on Right (Vertical Conflict)",
                u"Sync will delete Folder %s on Right because it is deleted on Left, File %s "
                u"changed on Right (Vertical Conflict)",
                kLogVerticalDeleteRight);
        } else if (parent->IsFolderOnEitherSide() && pc == COPY_FILE_LTOR &&
                   (c == COPY_FILE_RTOL || c == COPY_TIME_ATTR_RTOL)) {
            // The folder goes one way while its child's content or time goes the other. A change
            // of name case alone is not taken as a contradiction.
            MakeVerticalConflict(
                node, parent, job,
                u"Sync will Copy Folder %s from Left to Right, yet its child file %s will Copy "
                u"from Right to Left (Vertical Conflict)",
                u"Sync will Copy Folder %s from Left to Right, File %s is copied Right to Left "
                u"(Vertical Conflict)",
                kLogVerticalCopyLtoR);
        } else if (parent->IsFolderOnEitherSide() && pc == COPY_FILE_RTOL &&
                   (c == COPY_FILE_LTOR || c == COPY_TIME_ATTR_LTOR)) {
            MakeVerticalConflict(
                node, parent, job,
                u"Sync will Copy Folder %s from Right to Left, yet its child file %s will Copy "
                u"from Left to Right (Vertical Conflict)",
                u"Sync will Copy Folder %s from Right to Left, yet its child file %s will Copy "
                u"from Left to Right (Vertical Conflict)",
                kLogVerticalCopyRtoL);
        }
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        FindVerticalConflicts(child, job);
}

// Works on conflicts already in the tree, so they have to be found first. A node is changed before
// its children are visited, so one walk carries a conflict down through all levels. An excluded
// node keeps its action.
void PropagateConflictDown(KrSyncTreeNode* node, CSyncJob& job) {
    KrSyncTreeNode* parent = node->m_pParent;
    if (parent != nullptr && KrChosenAction(parent) == CONFLICT && !Excluded(node) &&
        KrChosenAction(node) != CONFLICT) {
        if (KrPresentOn(node, 0) || KrPresentOn(node, 1)) {
            node->m_data.m_action = CONFLICT;
            node->AppendReason(u"Parent folder conflict propagated down to children");
            CStringW line;
            line.Format(u"%s: %s\n", KrSyncNodePath(node), node->GetReason());
            job.AddLogLine(2, kLogConflictDown, line);
        } else {
            // An item absent on both sides leaves nothing to choose between, so only its state is
            // updated and it is not shown as a conflict.
            node->m_data.m_action = UPD_STATE_MERGE_GENS;
            node->AppendReason(u"Deleted, Vert Cond Resolve");
        }
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        PropagateConflictDown(child, job);
}

bool KeepsReplacedFiles(const CSyncJob& job, bool bFlag) {
    return bFlag || job.m_options.SavePreviousVersion || job.m_options.SavePastVersions;
}

void AddRequiredSpace(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2]) {
    // Children are added before their parent, and the totals depend on this order because the peak
    // is taken after each item.
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        AddRequiredSpace(child, job, fs);
    // Items with a move path are left out of the estimate, as are the root and excluded items.
    if (node->m_pParent == nullptr || Excluded(node) || !node->m_data.m_movePath.IsEmpty())
        return;
    const KrSyncNodeData& d = node->m_data;
    if (d.m_cur[0].IsPresentFolder() && d.m_cur[1].IsPresentFolder())
        return;
    const BYTE action = node->GetEffectiveAction();
    if (action != COPY_FILE_LTOR && action != COPY_FILE_RTOL)
        return;
    const bool bCreates = KrNodeCreatesItem(node);
    // An item present on both sides replaces the old one only while it is not yet done; afterwards
    // the old size has already been given back.
    const bool bOverwrites = d.m_status != KR_STATUS_DONE && KrPresentOn(node, 0) && KrPresentOn(node, 1);
    if (!bCreates && !bOverwrites && !KrNodeDeletesItem(node))
        return;
    const int dest = action == COPY_FILE_LTOR ? 1 : 0;
    const int source = 1 - dest;
    // Sizes are rounded up to whole 1024-byte units, so a file of 1 byte counts as 1024. The
    // values are signed because differences are formed below.
    const int64_t oldSize = static_cast<int64_t>(KrRoundUpSize(SizeOf(d.m_cur[dest]), 1024));
    int64_t newSize = static_cast<int64_t>(KrRoundUpSize(SizeOf(d.m_cur[source]), 1024));
    // A replaced or deleted file kept in the history still takes its space.
    if (KeepsReplacedFiles(job, false) && !bCreates)
        newSize += oldSize;
    // The most that this item takes while it is written. With a temporary file the old and new
    // contents exist together, otherwise the larger of the two is enough.
    const int64_t transient =
        UsesTemporaryDestination(job, dest, fs[dest]) ? oldSize + newSize : std::max(oldSize, newSize);
    CSyncJobSide& side = job.m_sides[dest];
    // m_nSpaceSecond is the running net change and m_nSpaceNeeded its highest point. Replacing
    // 4096 bytes by 8192 through a temporary file, from 0 and without history, needs -4096 + 12288
    // = 8192 at the peak and leaves 4096. The peak has to be computed first, since it uses the net
    // change before this item.
    side.m_nSpaceNeeded = std::max(side.m_nSpaceNeeded, side.m_nSpaceSecond - oldSize + transient);
    side.m_nSpaceSecond = side.m_nSpaceSecond - oldSize + newSize;
    // Two sides on one disk share one count.
    if (fs[0] != nullptr && fs[1] != nullptr && fs[0]->GetFSpropBool(kPropDiskSpace) &&
        fs[1]->GetFSpropBool(kPropDiskSpace) &&
        ChTraitsSingle<char16_t>::StringCompareIgnore(KrGetDisplayRoot(fs[0]).GetString(),
                                                      KrGetDisplayRoot(fs[1]).GetString()) == 0) {
        // The totals are copied to the other side after each item, so the next one continues from
        // the same count even if it is copied the other way.
        CSyncJobSide& other = job.m_sides[source];
        other.m_nSpaceNeeded = side.m_nSpaceNeeded;
        other.m_nSpaceSecond = side.m_nSpaceSecond;
        other.m_nDiskSize = side.m_nDiskSize;
        other.m_nDiskFree = side.m_nDiskFree;
    }
}

namespace {

// Items that stand alike on both sides while neither side has a saved record of them: what a
// first sync that was cut short had already copied. Like new items they overwrite and delete
// nothing, so the change limit does not take them for the synchronised files it protects.
uint32_t CountAlikeWithoutState(const KrSyncTreeNode* node) {
    uint32_t n = 0;
    for (const KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        const KrSyncNodeData& d = child->m_data;
        const BYTE chosen = KrChosenAction(child);
        // Both saved records have to be unfilled; an item known from an earlier sync on either
        // side is one that the limit protects.
        if (!Excluded(child) && d.m_cur[0].IsPresentItem() && d.m_cur[1].IsPresentItem() &&
            !d.m_saved[0].IsFilled() && !d.m_saved[1].IsFilled() &&
            (chosen == NO_COPY || chosen == UPD_STATE_MERGE_GENS))
            ++n;
        n += CountAlikeWithoutState(child);
    }
    return n;
}

} // namespace

// True lets the automatic sync go on. sReason is filled only when one of the tests below had to
// allow it, and sRefusal only when the result is false.
bool KrCheckChangeLimit(const CSyncJob& job, CStringW& sRefusal, CStringW& sReason) {
    const CJobOptions& o = job.m_options;
    // The limit applies to run mode 2 alone, and a limit of 100 percent or more cannot refuse
    // anything.
    if (job.m_nRunMode.load() != 2 || !o.LimitChanges || o.LimitChangesPercent >= 100)
        return true;
    const int64_t n = job.m_views[0].load();
    // An empty total has nothing to protect, and would be a division by zero below.
    if (n == 0)
        return true;
    const int64_t moves = static_cast<int64_t>(job.m_views[13].load()) + job.m_views[14].load();
    // Moves are taken off the changes, and the result is held at 0 in case they outnumber them.
    const int64_t c = std::max<int64_t>(0, static_cast<int64_t>(job.m_views[21].load()) - moves);
    // The division rounds down, so 299 changes of 1000 are 29 percent and pass a limit of 30. A
    // share equal to the limit does not pass here and goes on to the exceptions.
    const int64_t p = c * 100 / n;
    CStringW share, limit;
    share.Format(u"%d%% (%d / %d)", static_cast<int>(p), static_cast<int>(c), static_cast<int>(n));
    limit.Format(u"%d%%", o.LimitChangesPercent);
    if (p < o.LimitChangesPercent) {
        sReason.Format(
            u"Fraction of files changed (excluding renames) is low enough to perform Auto Sync: %s < %s",
            share, limit);
        return true;
    }
    // The tree is walked only now, when the share alone did not allow the sync.
    const int64_t alike = job.GetTree() != nullptr ? CountAlikeWithoutState(job.GetTree()) : 0;
    const int64_t created = static_cast<int64_t>(job.m_views[6].load());
    // A first sync that was cut resumes as it began: what it copied is its own work, not the
    // synchronised files the limit protects, so only what is not new counts.
    const bool resumed = KrFirstSyncUnfinished(job, 0) || KrFirstSyncUnfinished(job, 1);
    // Allows the sync when at most three items remain that are not new. With 500 items, 480 of
    // them created, 18 alike without state and m_views[5] at 0, 2 remain. For a resumed first sync
    // the changes are compared instead: 200 changes with 198 created also leave 2.
    if (n - static_cast<int64_t>(job.m_views[5].load()) - created - alike <= 3 ||
        (resumed && c - created <= 3)) {
        sReason = u"Most files are new (no overwrites or deletes), so allow automatic sync";
        return true;
    }
    // Keeps small jobs from being stopped by a high percentage: 5 changes among 10 files are 50
    // percent and still pass.
    if (c <= 6) {
        sReason = u"6 or less items changed, so allow automatic sync";
        return true;
    }
    KrDecideAddTexts();
    sRefusal = CLocalizedString::LookupFormat2(Str_Msg_LimitChanges2, share, limit);
    return false;
}

} // namespace NER
