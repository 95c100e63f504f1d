// The rename candidates and their pairing, whole-folder moves, name-case copies and the
// cancelling of detected moves.

#include "synclib/engine/moves.h"

#include "portable/base/ner-base.h"
#include "portable/collections/ner-map.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

namespace {

constexpr const char* kSource = "ner-lib/synclib/syncjob";
constexpr int kPropMovesFolders = 32;

// The two ends found for one key: the created item's path and the deleted item's path. A second
// item for the same end makes the entry ambiguous for good, and pairing skips it.
struct RenameCandidate {
    CStringW m_sDest;
    CStringW m_sSource;
    bool m_bAmbiguous = false;
};
using RenameTable = CNerMap<uint64_t, RenameCandidate>;

// The item's names from the root down, joined by "/", without a leading one.
CStringW RelPath(const KrSyncTreeNode* node) {
    // Without the leading slash the result has the same form as the paths stored in move marks,
    // which ConfirmFolderMoves compares with it character by character.
    CStringW path = KrSyncNodePath(node);
    if (!path.IsEmpty() && path[0] == u'/')
        path.Delete(0, 1);
    return path;
}

CStringW RelSidePath(const KrSyncTreeNode* node, int side) {
    CStringW path = KrItemSidePath(node, side);
    if (!path.IsEmpty() && path[0] == u'/')
        path.Delete(0, 1);
    return path;
}

// Move paths are made from the tree's own names, so they are looked up exactly: two items whose
// names differ only in case are two items on sides that keep case.
KrSyncTreeNode* Lookup(KrSyncTreeNode* root, const CStringW& path) {
    KrNameRules exact;
    exact.m_bExactCase = true;
    KrSyncTreeNode* parent = nullptr;
    CStringW sErr;
    return KrLookupItemByPath(root, path, exact, &parent, sErr);
}

KrSyncTreeNode* RootOf(KrSyncTreeNode* node) {
    while (node->m_pParent != nullptr)
        node = node->m_pParent;
    return node;
}

// A move path is one marker character followed by the partner's path from the root: '<' on the
// item that arrives, '>' on the one that leaves, '=' on an item carried along by a moved folder.
// Readers take the marker from position 0 and the path from position 1.
void SetMove(KrSyncTreeNode* node, const CStringW& movePath, const CStringW& reason) {
    node->m_data.m_movePath.Set(movePath.GetString());
    node->m_data.m_reason.Set(reason.GetString());
}

void ClearMove(KrSyncTreeNode* node) {
    node->m_data.m_movePath.Free();
    node->m_data.m_reason.Free();
}

void CollectRenameCandidates(KrSyncTreeNode* node, RenameTable& tableR, RenameTable& tableL) {
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        CollectRenameCandidates(child, tableR, tableL);
    if (node->m_pParent == nullptr)
        return;
    // Folders with contents are moved as a whole or not at all.
    if (node->IsFolderOnEitherSide() && KrHasPresentChild(node))
        return;
    RenameTable* table = nullptr;
    bool bDest = false;
    uint64_t key = 0;
    // An item to be created on the right is read from its left record, and one to be deleted on
    // the right from the right record that still exists. Both go into tableR, so the two ends of
    // one rename meet under the same key; tableL does the same for the left.
    if (KrNodeIsNewRight(node)) {
        key = KrRenameKey(node->m_data.m_cur[0]);
        table = &tableR;
        bDest = true;
    } else if (KrNodeIsNewLeft(node)) {
        key = KrRenameKey(node->m_data.m_cur[1]);
        table = &tableL;
        bDest = true;
    } else if (KrNodeIsDeletedRight(node)) {
        key = KrRenameKey(node->m_data.m_cur[1]);
        table = &tableR;
    } else if (KrNodeIsDeletedLeft(node)) {
        key = KrRenameKey(node->m_data.m_cur[0]);
        table = &tableL;
    } else {
        return;
    }
    // Size and time are both zero, which says too little to match two items by.
    if (key == 0)
        return;
    // If two created files and one deleted file share a key, the second created one finds m_sDest
    // filled and spoils the entry. None of the three is then treated as a rename, because nothing
    // tells which file is the right one.
    RenameCandidate& entry = (*table)[key];
    if (entry.m_bAmbiguous)
        return;
    CStringW& slot = bDest ? entry.m_sDest : entry.m_sSource;
    if (!slot.IsEmpty())
        entry.m_bAmbiguous = true;
    else
        slot = RelPath(node);
}

// The key pairs a creation and a deletion by size and comparison time, which a new file shares
// with a deleted one of its size made in the same second (a log rotated, a download that
// replaced another). The side where the change was made keeps an item's own modification time
// through a rename, to the nanosecond where it has them: a pair whose times differ there is two
// items, and moving the other side's old file to the new name would give it the deleted file's
// bytes, which the state then records as synchronised. Without the last sync's record of the
// deleted item the key alone decides, as before.
bool KeepsItsTime(const KrSyncTreeNode* dest, const KrSyncTreeNode* source, int changed) {
    const KrSyncSideItem& now = dest->m_data.m_cur[changed];
    const KrSyncSideItem& before = source->m_data.m_saved[changed];
    if (!before.IsPresentItem())
        return true;
    if (now.m_modTime != before.m_modTime)
        return false;
    // With equal seconds, fractions of 5 and 7 nanoseconds mean two different items; when either
    // record has no fraction, the equal seconds are enough.
    return now.m_modNs == kNerNoSubsecond || before.m_modNs == kNerNoSubsecond || now.m_modNs == before.m_modNs;
}

// changed: the side where the items were made and deleted (the moves are carried out on the other).
void PairCandidates(RenameTable& table, KrSyncTreeNode* root, int changed) {
    for (POSITION pos = table.GetStartPosition(); pos != nullptr;) {
        const RenameCandidate& c = table.GetNext(pos)->m_value;
        if (c.m_bAmbiguous || c.m_sDest.IsEmpty() || c.m_sSource.IsEmpty())
            continue;
        KrSyncTreeNode* dest = Lookup(root, c.m_sDest);
        KrSyncTreeNode* source = Lookup(root, c.m_sSource);
        // The paths were taken from this same tree a moment ago, so a failed lookup is an internal
        // error: it is reported and only this pair is dropped.
        if (dest == nullptr || source == nullptr) {
            NerAssertReport(kSource, 5010, 0, u"false", 1);
            continue;
        }
        if (!HasNoFileAncestor(dest) || !HasNoFileAncestor(source) || !KeepsItsTime(dest, source, changed))
            continue;
        // Each end names the other. For a/x.txt renamed to b/x.txt, the node b/x.txt gets
        // "<a/x.txt" and a/x.txt gets ">b/x.txt".
        SetMove(dest, CStringW(u"<") + c.m_sSource, CStringW(u"Rename from ") + c.m_sSource);
        SetMove(source, CStringW(u">") + c.m_sDest, CStringW(u"Rename to ") + c.m_sDest);
    }
}

// Runs once a folder's move is confirmed. Marked items below it, subfolders included, become '='
// because they travel with the folder; the top folder keeps its own marker.
void MarkMovedWithParent(KrSyncTreeNode* node, bool bIsTop) {
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        MarkMovedWithParent(child, false);
    if (bIsTop || node->m_data.m_movePath.IsEmpty())
        return;
    CStringW path(node->m_data.m_movePath.Get());
    // Only the marker changes: "<old/a.txt" becomes "=old/a.txt", so the partner can still be
    // found from it.
    path.SetAt(0, u'=');
    SetMove(node, path, CStringW(u"parent folder renamed"));
}

// The side on which a folder's move would be carried out, or -1.
int FolderMoveSide(const KrSyncTreeNode* folder, const CSyncJob& job) {
    if (job.m_sides[1].m_bFolderMove && (KrNodeIsNewRight(folder) || KrNodeIsDeletedRight(folder)))
        return 1;
    if (job.m_sides[0].m_bFolderMove && (KrNodeIsNewLeft(folder) || KrNodeIsDeletedLeft(folder)))
        return 0;
    return -1;
}

} // namespace

// Builds the upper half from the size, or from a fixed value for folders and links, and the lower
// half from the comparison time. A file of 4096 bytes with the time 0x65BA0000 gives
// 0x0000100065BA0000. The cast comes before the shift because shifting a 32-bit value by 32 is
// undefined.
uint64_t KrRenameKey(const KrSyncSideItem& record) {
    uint32_t high = record.m_sizeLow;
    if (record.IsFolder())
        high = 0xFFFFFFFFu;
    else if (record.IsLink())
        high = 0xFFFFFFFEu;
    return (static_cast<uint64_t>(high) << 32) | record.m_cmpTime;
}

bool HasNoFileAncestor(const KrSyncTreeNode* node) {
    // The loop stops short of the root, which is not examined. One side is enough to fail: if a is
    // a file on the left and a folder on the right, a/b can't take part in a move.
    for (const KrSyncTreeNode* anc = node->m_pParent; anc != nullptr && anc->m_pParent != nullptr;
         anc = anc->m_pParent) {
        for (int side = 0; side < 2; ++side) {
            const KrSyncSideItem& r = anc->m_data.m_cur[side];
            if (r.IsPresentItem() && (r.IsFile() || r.IsLink()))
                return false;
        }
    }
    return true;
}

// Subfolders come first, because a folder is judged by the marks of its direct children, and a
// child that is a folder must have its own mark by then. A folder moves as a whole only if its
// present children all point the same way, into one partner folder, under unchanged names.
void DetectFolderMoves(KrSyncTreeNode* folder, KrSyncTreeNode* root, CSyncJob& job) {
    for (KrSyncTreeNode* child = folder->m_pFirstChild; child != nullptr; child = child->m_pNext)
        DetectFolderMoves(child, root, job);
    if (folder->m_pParent == nullptr || !folder->IsFolderOnEitherSide())
        return;
    const int side = FolderMoveSide(folder, job);
    if (side < 0) {
        // Pairing may have marked an empty folder; that mark goes when no side that can move
        // folders has this folder to create or delete.
        folder->m_data.m_movePath.Free();
        return;
    }
    char16_t marker = 0;
    CStringW candidate;
    bool bFailed = false;
    int nChildren = 0;
    for (KrSyncTreeNode* child = folder->m_pFirstChild; child != nullptr && !bFailed;
         child = child->m_pNext) {
        if (!child->m_data.m_cur[0].IsPresentItem() && !child->m_data.m_cur[1].IsPresentItem())
            continue;
        const char16_t* move = child->m_data.m_movePath.Get();
        // A child without a move has an empty path and fails here, as does a mix of '<' and '>':
        // some of the contents stay behind or go the other way, so the folder can't move as one.
        if ((move[0] != u'<' && move[0] != u'>') || (marker != 0 && move[0] != marker)) {
            bFailed = true;
            break;
        }
        marker = move[0];
        KrSyncTreeNode* partner = Lookup(root, CStringW(move + 1));
        if (partner == nullptr) {
            bFailed = true;
            break;
        }
        const CStringW partnerPath = RelSidePath(partner, side);
        // The first present child sets the partner folder and the others must agree with it: a
        // partner new/x/a.txt gives the candidate new/x.
        if (nChildren == 0) {
            const int slash = partnerPath.ReverseFind(u'/');
            candidate = slash < 0 ? CStringW() : partnerPath.Left(slash);
        }
        ++nChildren;
        // Items that moved out of the root or into it never make a folder move.
        const CStringW expected = candidate + u"/" + KrItemSideName(child, side);
        // For a partner a.txt directly in the root the candidate is empty and the expected path is
        // "/a.txt", which never equals "a.txt".
        if (partnerPath != expected)
            bFailed = true;
    }
    // A folder with no present children gets past both this test and the next, and keeps the mark
    // that pairing may have given it. The reason text is left to ConfirmFolderMoves.
    if (!bFailed && nChildren > 0) {
        const char16_t markerText[2] = {marker, 0};
        CStringW movePath(markerText);
        movePath += candidate;
        folder->m_data.m_movePath.Set(movePath.GetString());
        return;
    }
    // The folder at the other end may have been marked earlier in this walk, when its own children
    // looked consistent, so its mark is withdrawn. If it is visited later instead,
    // ConfirmFolderMoves finds that the two ends disagree.
    if (nChildren > 0) {
        KrSyncTreeNode* other = Lookup(root, candidate);
        if (other != nullptr && !other->m_data.m_movePath.IsEmpty())
            ClearMove(other);
    }
}

// Keeps a folder's move only when both ends name each other, since DetectFolderMoves judged each
// end by its own children. A folder new with "<old" needs old to carry ">new" or "=new".
void ConfirmFolderMoves(KrSyncTreeNode* folder, KrSyncTreeNode* root) {
    for (KrSyncTreeNode* child = folder->m_pFirstChild; child != nullptr; child = child->m_pNext)
        ConfirmFolderMoves(child, root);
    if (folder->m_pParent == nullptr || !folder->IsFolderOnEitherSide() ||
        folder->m_data.m_movePath.IsEmpty())
        return;
    const CStringW move(folder->m_data.m_movePath.Get());
    // Ancestors are handled after their descendants, so this walk has not yet turned the folder's
    // own mark into '='.
    const char16_t marker = move[0];
    const CStringW partnerPath = move.Mid(1);
    KrSyncTreeNode* partner = Lookup(root, partnerPath);
    bool bConfirmed = false;
    if (partner != nullptr) {
        const char16_t* theirs = partner->m_data.m_movePath.Get();
        // The partner may already read '=' if a folder above it was confirmed earlier in the walk.
        const bool bFits = (marker == u'<' && (theirs[0] == u'=' || theirs[0] == u'>')) ||
                           (marker == u'>' && (theirs[0] == u'<' || theirs[0] == u'='));
        bConfirmed = bFits && CStringW(theirs + 1) == RelPath(folder);
    }
    if (!bConfirmed) {
        // Only the folder loses its mark; its children keep theirs and are still moved one by one.
        ClearMove(folder);
        return;
    }
    SetMove(folder, move,
            CStringW(marker == u'<' ? u"Rename Folder from " : u"Rename Folder to ") + partnerPath);
    MarkMovedWithParent(folder, true);
}

void NameCaseOnlyChanges(KrSyncTreeNode* node, CSyncJob& job, bool bIgnoreSizes) {
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        NameCaseOnlyChanges(child, job, bIgnoreSizes);
    if (node->m_pParent == nullptr)
        return;
    const KrSyncSideItem& l = node->m_data.m_cur[0];
    const KrSyncSideItem& r = node->m_data.m_cur[1];
    auto kind = [](const KrSyncSideItem& s) {
        return s.m_kind & (KR_SIDE_FOLDER | KR_SIDE_FILE | KR_SIDE_LINK);
    };
    // Only items that are present on both sides, of the same kind and equal as records go on; with
    // any other difference the content has to be copied as well.
    if (!l.IsPresentItem() || !r.IsPresentItem() || kind(l) != kind(r) ||
        !KrSideRecordsEqual(l, r, bIgnoreSizes, KrTimeTolerance(job)))
        return;
    if (KrSideNamesComparableEqual(node, 0, false, 1, false, job.m_options.CopyOriginalFsNames))
        return;
    KrSyncNodeData& d = node->m_data;
    // A reference to whichever action is in force: when the user chose one, that one is rewritten
    // and m_action stays as it was.
    BYTE& target = d.m_userAction != USESYSTEM ? d.m_userAction : d.m_action;
    if (target == COPY_FILE_RTOL)
        target = COPY_NAME_CASE_RTOL;
    else if (target == COPY_FILE_LTOR)
        target = COPY_NAME_CASE_LTOR;
}

// The order matters: pairing needs both tables complete, folder moves are derived from the paired
// items, and confirmation needs the marks of all folders. The search for name-case changes runs
// even when move detection is off.
void DetectRenames(KrSyncTreeNode* root, CSyncJob& job, KrFileSys* const fs[2]) {
    if (job.m_options.DetectMovesAndRenames) {
        RenameTable tableR(17), tableL(17);
        CollectRenameCandidates(root, tableR, tableL);
        // The second number is the side where the change was made, so entries to be carried out on
        // the right are checked against the left side's times.
        PairCandidates(tableR, root, 0);
        PairCandidates(tableL, root, 1);
        for (int side = 0; side < 2; ++side)
            if (fs[side] != nullptr)
                job.m_sides[side].m_bFolderMove = fs[side]->GetFSpropBool(kPropMovesFolders);
        if (job.m_sides[0].m_bFolderMove || job.m_sides[1].m_bFolderMove) {
            DetectFolderMoves(root, root, job);
            ConfirmFolderMoves(root, root);
        }
    }
    // If either side keeps no sizes, sizes are left out of the comparison for both.
    NameCaseOnlyChanges(root, job, job.m_sides[0].m_bNoSize || job.m_sides[1].m_bNoSize);
}

namespace {

void CancelWalk(KrSyncTreeNode* node, KrSyncTreeNode* root, KrSyncTreeNode*& pCommon) {
    if (!node->m_data.m_movePath.IsEmpty()) {
        const CStringW partnerPath(node->m_data.m_movePath.Get() + 1);
        KrSyncTreeNode* partner = Lookup(root, partnerPath);
        if (partner != nullptr) {
            // Both ends are cleared, since a single remaining mark would name a partner that no
            // longer takes part. The partner's children are walked too: after a folder move they
            // carry marks of their own, and their other ends may lie elsewhere in the tree.
            ClearMove(partner);
            for (KrSyncTreeNode* child = partner->m_pFirstChild; child != nullptr; child = child->m_pNext)
                CancelWalk(child, root, pCommon);
        }
        pCommon = KrFindCommonParent(pCommon, partner);
        ClearMove(node);
        // pCommon has to cover both ends, because the cancelling changes nodes outside the subtree
        // the caller named.
        pCommon = KrFindCommonParent(pCommon, node);
    }
    // Runs for unmoved nodes too, as a folder that stays in place may contain moved items.
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        CancelWalk(child, root, pCommon);
}

// Widens pCommon over every move partner at and below the node; false when a partner is missing.
bool AffectedWalk(KrSyncTreeNode* node, KrSyncTreeNode* root, KrSyncTreeNode*& pCommon) {
    // Changes no marks; it looks only at the partners of nodes in this subtree and does not
    // descend into the partners.
    if (!node->m_data.m_movePath.IsEmpty()) {
        KrSyncTreeNode* partner = Lookup(root, CStringW(node->m_data.m_movePath.Get() + 1));
        if (partner == nullptr)
            return false;
        pCommon = KrFindCommonParent(pCommon, partner);
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        if (!AffectedWalk(child, root, pCommon))
            return false;
    return true;
}

} // namespace

KrSyncTreeNode* KrFindTopAffectedNode(KrSyncTreeNode* node) {
    if (node == nullptr) {
        NerAssertReport(kSource, 5210, 0, u"node", 1);
        return nullptr;
    }
    // Starting from the node itself means that a subtree without moves returns that node.
    KrSyncTreeNode* pCommon = node;
    if (!AffectedWalk(node, RootOf(node), pCommon)) {
        NerAssertReport(kSource, 5211, 0, u"pPartner", 1);
        // Callers have to expect null here, not just for a null argument: a mark whose partner
        // can't be found leaves no node that surely covers the whole move.
        return nullptr;
    }
    return pCommon;
}

void KrCancelMovesBelow(KrSyncTreeNode* node, KrSyncTreeNode*& pCommon) {
    if (node == nullptr) {
        NerAssertReport(kSource, 5200, 0, u"false", 1);
        return;
    }
    // pCommon is both input and result: it is widened from the value the caller brings, and stays
    // as it was when no moves are found.
    CancelWalk(node, RootOf(node), pCommon);
}

} // namespace NER
