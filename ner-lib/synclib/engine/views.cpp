// The view predicates, the view counts and statistics, the item images and the action dump.

#include "synclib/engine/views.h"

#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/decide-texts.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

namespace {

// Sorts the nodes of a sync tree into numbered views and totals what each view holds. The
// predicates are small tests on one node, gathered in a table whose index is the view number. One
// recursive walk runs them on the items below a node and fills both the per-view counts and each
// folder's statistics. Between runs the walk also keeps its results in the job, so a change of
// view only copies records and runs no predicate. The images and the dump stand apart from the
// counts and read a node's action, status and presence directly.
constexpr const char* kSource = "ner-lib/synclib/syncjob";

bool Present(const KrSyncTreeNode* n, int side) {
    return n->m_data.m_cur[side].IsPresentItem();
}
bool PresentEither(const KrSyncTreeNode* n) {
    return Present(n, 0) || Present(n, 1);
}
bool NotDone(const KrSyncTreeNode* n) {
    return n->m_data.m_status != KR_STATUS_DONE;
}
bool Excluded(const KrSyncTreeNode* n) {
    return (n->m_data.m_marks & KR_MARK_EXCLUDED) != 0;
}
BYTE Chosen(const KrSyncTreeNode* n) {
    return KrChosenAction(n);
}
bool NoMove(const KrSyncTreeNode* n) {
    return n->m_data.m_movePath.IsEmpty();
}
// A move path that is not the mark of an item moved with its folder.
bool OwnMove(const KrSyncTreeNode* n) {
    return n->m_data.m_movePath.Get()[0] != u'=';
}
bool IsCopyCode(BYTE c) {
    return c == COPY_FILE_LTOR || c == COPY_FILE_RTOL || c == COPY_NAME_CASE_LTOR ||
           c == COPY_NAME_CASE_RTOL || c == COPY_TIME_ATTR_LTOR || c == COPY_TIME_ATTR_RTOL;
}
// State-only updates (UPD_STATE_MERGE_GENS) and NO_COPY are no change here, so views built on this
// test leave them out.
bool IsChange(BYTE c) {
    return c == CONFLICT || c == ERROR || IsCopyCode(c);
}

bool ViewAll(const KrSyncTreeNode* n) {
    return PresentEither(n);
}
// Tests m_action, not the chosen action, and ignores the status, so an item stays in this view
// after it is done. ViewChangesToSync is the counterpart that uses the chosen action and drops
// finished items.
bool ViewChanges(const KrSyncTreeNode* n) {
    return IsChange(n->m_data.m_action);
}
bool ViewConflicts(const KrSyncTreeNode* n) {
    return Chosen(n) == CONFLICT;
}
// The status counts as well as the action: an item that failed while being copied still has a copy
// action, and only its status brings it in here.
bool ViewErrors(const KrSyncTreeNode* n) {
    const BYTE s = n->m_data.m_status;
    return s == KR_STATUS_ANALYSIS_ERROR || s == KR_STATUS_FAILED || Chosen(n) == ERROR;
}
bool ViewIncluded(const KrSyncTreeNode* n) {
    return !Excluded(n) && PresentEither(n);
}
bool ViewExcluded(const KrSyncTreeNode* n) {
    return Excluded(n) && PresentEither(n);
}
bool ViewToCreate(const KrSyncTreeNode* n) {
    return KrNodeCreatesItem(n) && NoMove(n);
}
// Both sides must be present, which separates an overwrite from a creation or a deletion, as all
// three carry the same COPY_FILE codes.
bool ViewToOverwrite(const KrSyncTreeNode* n) {
    const BYTE c = Chosen(n);
    return NotDone(n) && (c == COPY_FILE_LTOR || c == COPY_FILE_RTOL) && Present(n, 0) && Present(n, 1) &&
           NoMove(n);
}
bool ViewToDelete(const KrSyncTreeNode* n) {
    return KrNodeDeletesItem(n) && NoMove(n);
}
// Takes in creations and overwrites alike. Deletions share the code COPY_FILE_LTOR and have to be
// ruled out explicitly, and moves have views of their own.
bool ViewCopyLtoR(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == COPY_FILE_LTOR && !KrNodeDeletesItem(n) && NoMove(n);
}
bool ViewCopyRtoL(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == COPY_FILE_RTOL && !KrNodeDeletesItem(n) && NoMove(n);
}
// A deletion has no code of its own: it is a left-to-right copy whose left side holds nothing
// while the right side still has the item.
bool ViewDeleteOnRight(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == COPY_FILE_LTOR && Present(n, 1) && !Present(n, 0) && NoMove(n);
}
bool ViewDeleteOnLeft(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == COPY_FILE_RTOL && Present(n, 0) && !Present(n, 1) && NoMove(n);
}
// Both path tests are needed: OwnMove looks only at the first character and so also holds for an
// item with no move path, which NoMove rules out.
bool ViewMoveOnRight(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == COPY_FILE_LTOR && !NoMove(n) && OwnMove(n);
}
bool ViewMoveOnLeft(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == COPY_FILE_RTOL && !NoMove(n) && OwnMove(n);
}
bool ViewTimeLtoR(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == COPY_TIME_ATTR_LTOR;
}
bool ViewTimeRtoL(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == COPY_TIME_ATTR_RTOL;
}
bool ViewNameCaseLtoR(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == COPY_NAME_CASE_LTOR;
}
bool ViewNameCaseRtoL(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == COPY_NAME_CASE_RTOL;
}
bool ViewSyncState(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) == UPD_STATE_MERGE_GENS;
}
// Compares the two sides only and ignores action and status. A time difference of up to 2 either
// way counts as equal: 100 against 102 is left out, 100 against 103 is held. The casts to a signed
// type let the difference go below zero.
bool ViewSameLengthDiffTime(const KrSyncTreeNode* n) {
    const KrSyncSideItem& l = n->m_data.m_cur[0];
    const KrSyncSideItem& r = n->m_data.m_cur[1];
    if (!l.IsPresentItem() || !r.IsPresentItem() || !l.IsFile() || !r.IsFile() || Excluded(n))
        return false;
    const int64_t d = static_cast<int64_t>(l.m_cmpTime) - static_cast<int64_t>(r.m_cmpTime);
    return l.GetSize() == r.GetSize() && (d > 2 || d < -2);
}
// Time and attribute copies are left out, and so are items that merely moved along with their
// folder. A moved folder with ten files marked '=' thus counts once, not eleven times. Items
// without a move path pass OwnMove and count as usual.
bool ViewCountableChanges(const KrSyncTreeNode* n) {
    const BYTE c = Chosen(n);
    return NotDone(n) &&
           (c == CONFLICT || c == ERROR || c == COPY_FILE_LTOR || c == COPY_FILE_RTOL ||
            c == COPY_NAME_CASE_LTOR || c == COPY_NAME_CASE_RTOL) &&
           OwnMove(n);
}
bool ViewChangesToSync(const KrSyncTreeNode* n) {
    return NotDone(n) && IsChange(Chosen(n));
}
// Wider than ViewChangesToSync: it also holds items whose chosen action is UPD_STATE_MERGE_GENS.
bool ViewNotYetSynced(const KrSyncTreeNode* n) {
    return NotDone(n) && Chosen(n) != NO_COPY;
}
bool ViewAllAll(const KrSyncTreeNode*) {
    return true;
}

bool ValidView(int nView) {
    return nView >= 0 && nView < kKrViewModes;
}

} // namespace

// The position in this table is the view number, and it also indexes the job's counters, the
// command text ids and the bits of a folder's m_nViews mask. A new or moved entry must be matched
// in each of those. The mask is built with 1u shifts, so the table must not grow beyond 32 views.
const KrViewPredicate g_afnView[kKrViewModes] = {
    ViewAll,
    ViewChanges,
    ViewConflicts,
    ViewErrors,
    ViewIncluded,
    ViewExcluded,
    ViewToCreate,
    ViewToOverwrite,
    ViewToDelete,
    ViewCopyLtoR,
    ViewCopyRtoL,
    ViewDeleteOnRight,
    ViewDeleteOnLeft,
    ViewMoveOnRight,
    ViewMoveOnLeft,
    ViewTimeLtoR,
    ViewTimeRtoL,
    ViewNameCaseLtoR,
    ViewNameCaseRtoL,
    ViewSyncState,
    ViewSameLengthDiffTime,
    ViewCountableChanges,
    ViewChangesToSync,
    ViewNotYetSynced,
    ViewAllAll,
};

CStringW KrViewCommandText(int nView) {
    if (!ValidView(nView))
        return CStringW();
    KrDecideAddTexts();
    // The text ids must run on from Cmd_ShowAll in table order: view 3 reads the text Cmd_ShowAll
    // + 3.
    return CLocalizedString::LookupString(Cmd_ShowAll + nView);
}

namespace {

// A field added to KrFolderStats needs its sum here too, or a folder would lose what its items and
// subfolders contribute to it.
void AddInto(KrFolderStats& to, const KrFolderStats& from) {
    to.m_nCount += from.m_nCount;
    to.m_nLeftSize += from.m_nLeftSize;
    to.m_nRtoLCount += from.m_nRtoLCount;
    to.m_nRightSize += from.m_nRightSize;
    to.m_nLtoRCount += from.m_nLtoRCount;
}

// One item's share of its folder's statistics in a view that holds it.
KrFolderStats OwnShare(const KrSyncTreeNode* child) {
    KrFolderStats own;
    own.m_nCount = 1;
    if (Present(child, 0))
        own.m_nLeftSize = child->m_data.m_cur[0].GetSize();
    if (Present(child, 1))
        own.m_nRightSize = child->m_data.m_cur[1].GetSize();
    // A finished item keeps its count and sizes but no longer adds to either direction, so the
    // direction counts shrink as work is completed.
    if (NotDone(child)) {
        const BYTE c = Chosen(child);
        // The range tests rely on the numeric order of the action codes: each direction's codes
        // must stay together between its file copy and its time copy. Conflicts, errors and other
        // codes outside both ranges add to neither direction.
        if (c >= COPY_FILE_RTOL && c <= COPY_TIME_ATTR_RTOL)
            own.m_nRtoLCount = 1;
        else if (c >= COPY_FILE_LTOR && c <= COPY_TIME_ATTR_LTOR)
            own.m_nLtoRCount = 1;
    }
    return own;
}

// Counts below the node for every view at once: views[v] gets the node's statistics in view v,
// the node's own record those of view nView, and pCache (when given) every folder's records.
// Each predicate runs once per item, as the counts of all views need anyway.
void CountAllViews(KrSyncTreeNode* node, uint32_t counts[kKrViewModes], int nView,
                   KrFolderStats views[kKrViewModes], KrViewStatsCache* pCache) {
    for (int v = 0; v < kKrViewModes; ++v)
        views[v] = KrFolderStats();
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        // The subfolder is finished first and its totals are added to this node's. The shared
        // counts array is passed straight down, so it is not added up again here. An item without
        // children is not entered and gives only its own share below.
        if (child->m_pFirstChild != nullptr) {
            KrFolderStats below[kKrViewModes];
            CountAllViews(child, counts, nView, below, pCache);
            for (int v = 0; v < kKrViewModes; ++v)
                AddInto(views[v], below[v]);
        }
        bool bShareMade = false;
        KrFolderStats own;
        for (int v = 0; v < kKrViewModes; ++v) {
            if (!g_afnView[v](child))
                continue;
            counts[v] += 1;
            // The share is the same in whichever view holds the item, so it is built at the first
            // match and reused. An item that no view but the last holds still gets one there.
            if (!bShareMade) {
                own = OwnShare(child);
                bShareMade = true;
            }
            AddInto(views[v], own);
        }
    }
    // The node is packed: its pointer is read and written whole, never bound to a reference.
    KrFolderStats* stats = node->m_data.m_fstat;
    // The record is allocated once per node and then overwritten on later counts, so the pointer
    // in the node stays the same.
    if (stats == nullptr) {
        stats = new KrFolderStats();
        node->m_data.m_fstat = stats;
    }
    *stats = views[nView];
    if (pCache == nullptr)
        return;
    KrViewStatsCache::Folder folder;
    folder.m_pNode = node;
    // Taken after the loop over the children, when all their records are already stored. This
    // folder's records therefore lie in one unbroken run from m_nFirst, which the lookup in
    // KrUpdateViewStatistics depends on.
    folder.m_nFirst = static_cast<uint32_t>(pCache->m_records.size());
    for (int v = 0; v < kKrViewModes; ++v) {
        if (views[v].m_nCount == 0)
            continue; // an empty view's record is all zero: only items it holds add to it
        // The bit and the record are always added together and in rising view order, so the number
        // of lower bits set gives a record's place. A folder with views 0, 1 and 6 has mask 0x43
        // and three records.
        folder.m_nViews |= 1u << v;
        pCache->m_records.push_back(views[v]);
    }
    pCache->m_folders.push_back(folder);
}

bool CountsValid(const KrSyncTreeNode* node, int nView) {
    if (node == nullptr) {
        NerAssertReport(kSource, 4010, 0, u"FALSE", 1);
        return false;
    }
    if (!ValidView(nView)) {
        NerAssertReport(kSource, 4014, 0, u"nViewMode >=0 && nViewMode < (int)_countof(g_afnView)", 1);
        return false;
    }
    return true;
}

void StoreCounts(CSyncJob& job, const uint32_t counts[kKrViewModes]) {
    for (int v = 0; v < kKrViewModes; ++v)
        job.m_views[v] = counts[v];
}

} // namespace

// Works without the cache: the folders' m_fstat is rewritten, while records kept in the job stay
// as they are. A null node or a view number out of range is reported and leaves counts untouched.
void CountViewItems(KrSyncTreeNode* node, uint32_t counts[kKrViewModes], int nView) {
    if (!CountsValid(node, nView))
        return;
    KrFolderStats views[kKrViewModes];
    CountAllViews(node, counts, nView, views, nullptr);
}

// With no tree, or with an invalid view number, the zeroed counts are still stored, so the job's
// counters do not keep old numbers.
void KrRecomputeViewCounts(CSyncJob& job, int nView) {
    uint32_t counts[kKrViewModes] = {};
    // Whoever changed the tree so as to count it again has made the kept records stale. The
    // folders' statistics are written under the job lock too: a job's window reads them under it
    // while the job still runs.
    CNerLockGuard hold(&job.GetJobLock());
    job.m_viewStats.Clear();
    if (job.GetTree() != nullptr)
        CountViewItems(job.GetTree(), counts, nView);
    StoreCounts(job, counts);
}

void KrDropViewStatistics(CSyncJob& job) {
    CNerLockGuard hold(&job.GetJobLock());
    job.m_viewStats.Clear();
}

void KrUpdateViewStatistics(CSyncJob& job, int nView) {
    KrSyncTreeNode* root = job.GetTree();
    if (root == nullptr || !CountsValid(root, nView))
        return;
    bool bRunning = false;
    {
        // The running state is copied out and the lock released at the end of this block, before
        // the guard further down takes it again.
        CNerLockGuard hold(&job.GetJobLock());
        bRunning = job.m_pRunContext != nullptr;
        if (bRunning)
            job.m_viewStats.Clear();
    }
    if (bRunning) {
        // A run changes the tree as it goes: nothing counted now would stay true.
        uint32_t counts[kKrViewModes] = {};
        CountViewItems(root, counts, nView);
        StoreCounts(job, counts);
        return;
    }
    CNerLockGuard hold(&job.GetJobLock());
    KrViewStatsCache& cache = job.m_viewStats;
    // Only the root's address is compared. A change made inside the same tree goes unnoticed here,
    // so whoever makes one has to call KrDropViewStatistics or KrRecomputeViewCounts.
    if (cache.m_pRoot != root) {
        cache.Clear();
        uint32_t counts[kKrViewModes] = {};
        KrFolderStats views[kKrViewModes];
        CountAllViews(root, counts, nView, views, &cache);
        cache.m_pRoot = root;
        StoreCounts(job, counts);
        return;
    }
    // The view counts are the same in every view; each folder takes its record of the new one.
    const uint32_t below = (1u << nView) - 1u;
    // The cache holds plain node pointers, so it must be dropped before or together with any
    // removal of nodes from the tree; otherwise this loop would write through dead ones.
    for (const KrViewStatsCache::Folder& f : cache.m_folders) {
        KrFolderStats* stats = f.m_pNode->m_data.m_fstat;
        if (stats == nullptr) {
            stats = new KrFolderStats();
            f.m_pNode->m_data.m_fstat = stats;
        }
        *stats =
            (f.m_nViews & (1u << nView)) != 0
                ? cache.m_records[f.m_nFirst + static_cast<uint32_t>(__builtin_popcount(f.m_nViews & below))]
                : KrFolderStats();
    }
}

bool IsItemShownInView(const KrSyncTreeNode* node, int nView) {
    if (node == nullptr) {
        NerAssertReport(kSource, 4060, 0, u"pNode", 1);
        return false;
    }
    // This test takes no view number: it goes by the statistics last filled in. They must have
    // been filled for the same nView, or a folder is shown or hidden by another view's contents.
    if (KrHasCountedChildren(node))
        return true;
    return ValidView(nView) && g_afnView[nView](node);
}

// The checks go from strongest to weakest: excluded, then done or nothing to do, then the planned
// action. Each right image number is the matching left one plus 26, for example 7 and 33 for a
// folder being created or 12 and 38 for a name case change, so a change to one side's numbers
// needs the same on the other.
bool ItemImages(const KrSyncTreeNode* node, int& nLeft, int& nMiddle, int& nRight) {
    nLeft = nMiddle = nRight = -1;
    if (node == nullptr)
        return false;
    const KrSyncNodeData& d = node->m_data;
    if (Excluded(node)) {
        nMiddle = 25;
        return true;
    }
    const BYTE chosen = Chosen(node);
    const BYTE action = d.m_action;
    const bool bFolder = node->IsFolderOnEitherSide();
    // This tests m_action, not the chosen action. A file gets only a middle image here and its
    // sides stay at -1, while a folder gets its plain folder images on both sides.
    if (d.m_status == KR_STATUS_DONE || action == NO_COPY) {
        if (!bFolder) {
            nMiddle = chosen == CONFLICT ? 22 : 14;
        } else {
            nMiddle = 17;
            nLeft = 8;
            nRight = 34;
        }
        return true;
    }
    const bool bFailed = d.m_status == KR_STATUS_FAILED || d.m_status == KR_STATUS_ANALYSIS_ERROR;
    // Codes 16 to 31 have neither the 0x20 (right to left) nor the 0x40 (left to right) bit set,
    // so they point to no side.
    auto neutral = [](BYTE c) { return c >= 16 && c <= 31; };
    if (chosen == CONFLICT)
        nMiddle = 22;
    else if (bFailed)
        nMiddle = 23;
    else
        nMiddle = 16 + 2 * (neutral(chosen) ? 0 : 1) + (neutral(action) ? 0 : 1);

    const bool bActionRtoL = (action & 0x20) != 0;
    const bool bActionLtoR = (action & 0x40) != 0;
    if ((chosen & 0x20) != 0) {
        // Copying from an empty right side removes the left item, so it gets the deletion images.
        const bool bDeletes = Present(node, 0) && !Present(node, 1);
        if (bFailed)
            nLeft = bFolder ? 10 : 6;
        else if (chosen == COPY_NAME_CASE_RTOL)
            nLeft = 12;
        else if (chosen == COPY_TIME_ATTR_RTOL)
            nLeft = 11;
        else if (bFolder)
            nLeft = bDeletes ? 9 : 7;
        else
            nLeft = (bDeletes ? 4 : 0) + (bActionRtoL ? 0 : 1);
    } else {
        nLeft = bFolder ? 8 : (bActionRtoL ? 2 : 3);
    }
    if ((chosen & 0x40) != 0) {
        const bool bDeletes = Present(node, 1) && !Present(node, 0);
        if (bFailed)
            nRight = bFolder ? 36 : 32;
        else if (chosen == COPY_NAME_CASE_LTOR)
            nRight = 38;
        else if (chosen == COPY_TIME_ATTR_LTOR)
            nRight = 37;
        else if (bFolder)
            nRight = bDeletes ? 35 : 33;
        else if (bActionLtoR)
            nRight = bDeletes ? 30 : 26;
        else
            nRight = bDeletes ? 31 : 27;
    } else {
        nRight = bFolder ? 34 : (bActionLtoR ? 28 : 29);
    }
    // Set after the choices above so that a running item shows 24 even where a conflict or a
    // failure would have set the middle image.
    if (d.m_status == KR_STATUS_RUNNING)
        nMiddle = 24;
    // Comes last and so wins over the running image: an explicit NO_COPY against a conflict, an
    // error or a file copy shows 17.
    if (d.m_userAction == NO_COPY &&
        (action == CONFLICT || action == ERROR || action == COPY_FILE_RTOL || action == COPY_FILE_LTOR))
        nMiddle = 17;
    return true;
}

// Writes a parent's line before those of its children, in tree order. The node must not be null,
// as it is read at once.
void DumpSyncTreeActions(const KrSyncTreeNode* node, CSyncJob& job, int level) {
    if (Excluded(node))
        return;
    const BYTE chosen = Chosen(node);
    const CStringW leftPath = KrItemSidePath(node, 0);
    CStringW line;
    switch (chosen) {
    case UPD_STATE_MERGE_GENS:
        line.Format(u"<> SyncState: %s\n", leftPath);
        break;
    case CONFLICT:
        line.Format(u"?? CONFLICT: %s\n", leftPath);
        break;
    case ERROR:
        line.Format(u"?? ERROR: %s\n", leftPath);
        break;
    // Leaves the line empty, so nothing is logged for this item, but its children are still
    // visited and may have actions of their own.
    case NO_COPY:
        break;
    case COPY_NAME_CASE_RTOL:
        line.Format(u"<- NameCase: %s\n", leftPath);
        break;
    case COPY_NAME_CASE_LTOR:
        line.Format(u"-> NameCase: %s\n", leftPath);
        break;
    case COPY_TIME_ATTR_RTOL:
        line.Format(u"<- CopyTime: %s\n", leftPath);
        break;
    case COPY_TIME_ATTR_LTOR:
        line.Format(u"-> CopyTime: %s\n", leftPath);
        break;
    case COPY_FILE_RTOL:
    case COPY_FILE_LTOR: {
        // Tested before the presence of the sides, since a move uses the same codes as a copy and
        // would otherwise be printed as a creation or deletion.
        if (!node->m_data.m_movePath.IsEmpty()) {
            line.Format(u"%s Rename: %s\n", leftPath, CStringW(node->m_data.m_movePath.Get()));
            break;
        }
        const bool bLtoR = chosen == COPY_FILE_LTOR;
        // s is the side copied from and t the side written to, so one chain of tests serves both
        // directions. The tests depend on order: links are asked for before files. A source folder
        // facing a target file matches none of them and ends in the last line as "File vs Folder".
        const KrSyncSideItem& s = node->m_data.m_cur[bLtoR ? 0 : 1];
        const KrSyncSideItem& t = node->m_data.m_cur[bLtoR ? 1 : 0];
        const char16_t* arrow = bLtoR ? u"->" : u"<-";
        const char16_t* cross = bLtoR ? u"x>" : u"<x";
        if (s.IsPresentFolder() && !t.IsPresentItem())
            line.Format(u"%s Create Folder: %s\n", arrow, leftPath);
        else if (!s.IsPresentItem() && t.IsPresentFolder())
            line.Format(u"%s Delete Folder: %s\n", cross, leftPath);
        else if (s.IsPresentItem() && s.IsLink())
            line.Format(u"%s Copy Link: %s\n", arrow, leftPath);
        else if (!s.IsPresentItem() && t.IsPresentItem() && t.IsLink())
            line.Format(u"%s Delete Link: %s\n", cross, leftPath);
        else if (s.IsPresentItem() && s.IsFile())
            line.Format(u"%s Copy File: %s\n", arrow, leftPath);
        else if (!s.IsPresentItem() && t.IsPresentItem() && t.IsFile())
            line.Format(u"%s Delete File: %s\n", cross, leftPath);
        else
            line.Format(u"?? File vs Folder: %s\n", leftPath);
        break;
    }
    default:
        line.Format(u"!! UNKNOWN: %s\n", KrSyncNodePath(node));
        break;
    }
    // The change list was asked for: it is printed whole, never folded into "... and more".
    if (!line.IsEmpty())
        job.AddLogLine(level, -1, line);
    for (const KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        DumpSyncTreeActions(child, job, level);
}

} // namespace NER
