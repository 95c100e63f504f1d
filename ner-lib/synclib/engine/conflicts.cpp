// Side wins, automatic resolution, the user's action changes and their propagation.

#include "synclib/engine/conflicts.h"

#include "portable/base/ner-base.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"
#include "synclib/engine/views.h"

namespace NER {

namespace {

// Settles which side of an item wins, by the automatic rules or by a user's choice, and fits the
// decisions around it to the result. The system's decision sits in m_action and the user's in
// m_userAction, which takes precedence unless it is USESYSTEM. Automatic resolution walks the tree
// from the top and writes m_action through KrApplySideWins. A user's change goes through
// ApplyUserAction to the node, then its shown descendants, then its parents. Both paths meet in
// PropagateActionToParents, which keeps folders above an item in step with it.
constexpr const char* kSource = "ner-lib/synclib/syncjob";

enum ConflictLogKind : int {
    kLogSideWins = 10265,
    kLogSameTime = 10144,
    kLogReverseParentDelete = 10191,
    kLogExistingVsDelete = 10209,
    kLogUserReverts = 10542,
    kLogUserChanged = 10556,
    kLogResolveSameTime = 10334,
};

// Direction is a bit of the action code, so the test covers full copies, time copies and name-case
// copies alike.
bool IsLtoR(BYTE code) {
    return (code & 0x40) != 0;
}
bool IsRtoL(BYTE code) {
    return (code & 0x20) != 0;
}

// Links are left out, so a link to a folder keeps the plain copy codes and is not reduced to a
// time or name copy.
bool BothNonLinkFolders(const KrSyncTreeNode* node) {
    const KrSyncSideItem& l = node->m_data.m_cur[0];
    const KrSyncSideItem& r = node->m_data.m_cur[1];
    return l.IsPresentFolder() && r.IsPresentFolder() && !l.IsLink() && !r.IsLink();
}

bool SideNamesEqual(const KrSyncTreeNode* node, const CSyncJob& job) {
    return KrSideNamesComparableEqual(node, 0, false, 1, false, job.m_options.CopyOriginalFsNames);
}

// Between two folders a copy carries only the folder's times and attributes, or its name's case.
BYTE FolderCopyCode(const KrSyncTreeNode* node, const CSyncJob& job, BYTE code) {
    const bool bSame = SideNamesEqual(node, job);
    if (code == COPY_FILE_LTOR)
        return bSame ? COPY_TIME_ATTR_LTOR : COPY_NAME_CASE_LTOR;
    if (code == COPY_FILE_RTOL)
        return bSame ? COPY_TIME_ATTR_RTOL : COPY_NAME_CASE_RTOL;
    return code;
}

// Appends the line break itself, so callers pass their text without one.
void Log(CSyncJob& job, int level, int kind, const CStringW& text) {
    job.AddLogLine(level, kind, text + u"\n");
}

// Expects a node whose chosen action is CONFLICT. Options 1 and 2 name a fixed winner and option 3
// takes the newer side; any other value is reported and leaves the conflict standing.
void ResolveAuto(KrSyncTreeNode* node, CSyncJob& job) {
    const CStringW path = KrSyncNodePath(node);
    switch (job.m_options.AutoResolveConflicts) {
    case 1:
        KrApplySideWins(node, 0, true, job, CStringW(u"Autoresolve the conflict: L wins: ") + path);
        break;
    case 2:
        KrApplySideWins(node, 1, true, job, CStringW(u"Autoresolve the conflict: R wins: ") + path);
        break;
    case 3: {
        // With one side absent there is no second time to compare, so the item stays a conflict.
        if (!KrBothSidesPresent(node))
            break;
        // Widened to signed 64 bits so that the difference can go below zero. Left 100 and right
        // 160 give -60, and the right side wins; no tolerance applies here, so one second is
        // enough to decide.
        const int64_t diff = static_cast<int64_t>(node->m_data.m_cur[0].m_cmpTime) -
                             static_cast<int64_t>(node->m_data.m_cur[1].m_cmpTime);
        if (diff == 0)
            Log(job, 1, kLogSameTime,
                CStringW(u"Cannot autoresolve the conflict because time is the same on both sides: ") + path);
        else if (diff < 0)
            KrApplySideWins(node, 1, true, job, CStringW(u"Autoresolve the conflict: R wins: ") + path);
        else
            KrApplySideWins(node, 0, true, job, CStringW(u"Autoresolve the conflict: L wins: ") + path);
        break;
    }
    default:
        NerAssertReport(kSource, 3010, 0, u"FALSE", 1);
        break;
    }
}

// With RenameLosingFile an automatic resolution keeps what exists: ancestors to be deleted are
// restored, and a present copy wins over a deletion.
void KeepExisting(KrSyncTreeNode* node, CSyncJob& job) {
    // The loop stops before the root, which has no parent and carries no action of its own to
    // reverse.
    for (KrSyncTreeNode* anc = node->m_pParent; anc != nullptr && anc->m_pParent != nullptr;
         anc = anc->m_pParent) {
        if (!KrNodeDeletesItem(anc))
            continue;
        const BYTE action = anc->GetEffectiveAction();
        // A deleting ancestor with a right-to-left action is gone on the right and would be
        // removed on the left. Letting the left win turns that into a copy to the right, so the
        // folder survives for the item in it.
        if (action == COPY_FILE_RTOL)
            KrApplySideWins(anc, 0, true, job, CStringW());
        else if (action == COPY_FILE_LTOR)
            KrApplySideWins(anc, 1, true, job, CStringW());
        else
            NerAssertReport(kSource, 3040, 0, u"false", 1);
        Log(job, 2, kLogReverseParentDelete,
            CStringW(u"Autoresolve the conflict: Reverse Parent delete: ") + KrSyncNodePath(anc));
    }
    if (KrBothSidesPresent(node))
        return;
    if (KrPresentOn(node, 0))
        KrApplySideWins(node, 0, true, job, CStringW());
    else if (KrPresentOn(node, 1))
        KrApplySideWins(node, 1, true, job, CStringW());
    Log(job, 2, kLogExistingVsDelete,
        CStringW(u"Autoresolve the conflict: Existing vs delete: ") + KrSyncNodePath(node));
}

} // namespace

// Used for log texts only. An unknown code is reported and gives an empty string.
CStringW ActionName(BYTE code) {
    static const struct {
        BYTE code;
        const char16_t* name;
    } kNames[] = {
        {USESYSTEM, u"USESYSTEM"},
        {NO_COPY, u"NO_COPY"},
        {UPD_STATE_MERGE_GENS, u"UPD_STATE_MERGE_GENS"},
        {CONFLICT, u"CONFLICT"},
        {ERROR, u"ERROR"},
        {COPY_FILE_LTOR, u"COPY_FILE_LTOR"},
        {COPY_FILE_RTOL, u"COPY_FILE_RTOL"},
        {COPY_NAME_CASE_LTOR, u"COPY_NAME_CASE_LTOR"},
        {COPY_NAME_CASE_RTOL, u"COPY_NAME_CASE_RTOL"},
        {COPY_TIME_ATTR_LTOR, u"COPY_TIME_ATTR_LTOR"},
        {COPY_TIME_ATTR_RTOL, u"COPY_TIME_ATTR_RTOL"},
    };
    for (const auto& entry : kNames)
        if (entry.code == code)
            return CStringW(entry.name);
    NerAssertReport(kSource, 3100, 0, u"0", 1);
    return CStringW();
}

BYTE KrChosenAction(const KrSyncTreeNode* node) {
    return node->m_data.m_userAction != USESYSTEM ? node->m_data.m_userAction : node->m_data.m_action;
}

// Looks at the new record of this analysis, not the saved one.
bool KrPresentOn(const KrSyncTreeNode* node, int side) {
    return node->m_data.m_cur[side].IsPresentItem();
}

// Replaces the system's decision and leaves m_userAction alone, so a user's choice, if set, still
// takes precedence. An invalid side is reported and treated as right.
void KrApplySideWins(KrSyncTreeNode* node, int side, bool bPropagate, CSyncJob& job,
                     const CStringW& sReason) {
    KrDropViewStatistics(job);
    if (side != 0 && side != 1) {
        NerAssertReport(kSource, 3120, 0, u"nSideWins==1", 1);
        side = 1;
    }
    BYTE code = side == 0 ? COPY_FILE_LTOR : COPY_FILE_RTOL;
    if (BothNonLinkFolders(node))
        code = FolderCopyCode(node, job, code);
    node->m_data.m_action = code;
    // The winner asks for a new generation, so that its history counts as the newer one when the
    // two lists are next ordered.
    KrRequestNewGenOnSide(node, side);
    node->m_data.m_marks |= KR_MARK_SIDE_WINS;
    if (!sReason.IsEmpty())
        Log(job, 3, kLogSideWins, sReason);
    // m_action must already be set, since both calls read it. A deletion needs no folder on the
    // other side, so the parents are left as they are.
    if (bPropagate && !KrNodeDeletesItem(node)) {
        bool bChanged = false;
        PropagateActionToParents(node, job, bChanged);
    }
}

// Parents are settled before their children. KeepExisting on a child can then reverse a deletion
// already decided above it; in the other order, a parent settled later could bring the deletion
// back.
void AutoResolve(KrSyncTreeNode* node, CSyncJob& job) {
    if (node->m_pParent != nullptr) {
        if (KrChosenAction(node) == CONFLICT)
            ResolveAuto(node, job);
        // Tests the mark rather than the conflict just handled, so items given a winner earlier
        // pass through KeepExisting too.
        if ((node->m_data.m_marks & KR_MARK_SIDE_WINS) != 0 && !node->IsFolderOnEitherSide() &&
            job.m_options.RenameLosingFile)
            KeepExisting(node, job);
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        AutoResolve(child, job);
}

// Makes the ancestors fit the node's chosen action. If only the right side has a/b/f and f is to
// be copied to the left, b and a are absent there and become right-to-left copies as well.
// bChanged is only ever set to true, so the caller must initialise it.
void PropagateActionToParents(KrSyncTreeNode* node, CSyncJob& job, bool& bChanged) {
    const BYTE c = KrChosenAction(node);
    for (KrSyncTreeNode* anc = node->m_pParent; anc != nullptr && anc->m_pParent != nullptr;
         anc = anc->m_pParent) {
        // An item that stays in place cannot have a folder above it deleted, so deleting ancestors
        // take over its action.
        if (c == NO_COPY || c == UPD_STATE_MERGE_GENS) {
            if (KrNodeDeletesItem(anc)) {
                ChangeAction(anc, job, c);
                bChanged = true;
            }
        } else if (c == COPY_FILE_RTOL) {
            if (!KrPresentOn(anc, 0)) {
                ChangeAction(anc, job, COPY_FILE_RTOL);
                bChanged = true;
            }
        } else if (c == COPY_FILE_LTOR) {
            if (!KrPresentOn(anc, 1)) {
                ChangeAction(anc, job, COPY_FILE_LTOR);
                bChanged = true;
            }
        } else {
            // Time copies, name-case copies and conflicts ask nothing of the ancestors. The action
            // is the same for the whole loop, so it ends at the first one.
            return;
        }
    }
}

// Turns a request for a side into an action code for this node, without changing the node. The
// 0x10 bit is tested first, then 0x20; any other request means left to right.
BYTE KrActionFromSide(const KrSyncTreeNode* node, BYTE request) {
    const KrSyncNodeData& d = node->m_data;
    // A user action with the 0x10 bit has no direction to build on, so the system's action serves
    // as the starting point instead.
    const BYTE c = d.m_userAction != USESYSTEM && (d.m_userAction & 0x10) == 0 ? d.m_userAction : d.m_action;
    if ((request & 0x10) != 0)
        return NO_COPY;
    if ((request & 0x20) != 0) {
        if ((c & 0x10) != 0)
            return COPY_FILE_RTOL;
        if (IsRtoL(c))
            return c;
        // Only the direction bit is swapped, so the kind of copy is kept: 0x42 would become 0x22,
        // and a time copy stays a time copy the other way.
        return static_cast<BYTE>((c & ~0x40) | 0x20);
    }
    if ((c & 0x10) != 0)
        return COPY_FILE_LTOR;
    if (IsLtoR(c))
        return c;
    return static_cast<BYTE>((c & ~0x20) | 0x40);
}

namespace {

// A copy of times and attributes alone fits two folders, or two files of one size.
bool AllowsTimeCopy(const KrSyncTreeNode* node) {
    const KrSyncSideItem& l = node->m_data.m_cur[0];
    const KrSyncSideItem& r = node->m_data.m_cur[1];
    const bool bFiles = l.IsPresentItem() && r.IsPresentItem() && l.IsFile() && r.IsFile() && !l.IsFolder() &&
                        !r.IsFolder() && l.GetSize() == r.GetSize();
    return BothNonLinkFolders(node) || bFiles;
}

} // namespace

// Column 4 means no copy, column 3 right to left, any other left to right. Only the code is worked
// out here; the node is not changed.
BYTE ActionForDirectionClick(const KrSyncTreeNode* node, int column) {
    if (column == 4)
        return NO_COPY;
    if (node == nullptr)
        return column == 3 ? COPY_FILE_RTOL : COPY_FILE_LTOR;
    const BYTE c = KrChosenAction(node);
    const bool bSameWay = column == 3 ? IsRtoL(c) : IsLtoR(c);
    if (!bSameWay)
        return KrActionFromSide(node, column == 3 ? KR_REQUEST_RIGHT_WINS : KR_REQUEST_LEFT_WINS);
    // A click in the direction already chosen switches between the full copy and the time copy
    // where AllowsTimeCopy agrees. A name-case copy has no alternative and stays.
    switch (c) {
    case COPY_FILE_RTOL:
        return AllowsTimeCopy(node) ? COPY_TIME_ATTR_RTOL : COPY_FILE_RTOL;
    case COPY_TIME_ATTR_RTOL:
        return COPY_FILE_RTOL;
    case COPY_NAME_CASE_RTOL:
        return COPY_NAME_CASE_RTOL;
    case COPY_FILE_LTOR:
        return AllowsTimeCopy(node) ? COPY_TIME_ATTR_LTOR : COPY_FILE_LTOR;
    case COPY_TIME_ATTR_LTOR:
        return COPY_FILE_LTOR;
    case COPY_NAME_CASE_LTOR:
        return COPY_NAME_CASE_LTOR;
    default:
        NerAssertReport(kSource, __LINE__, 0, u"false", 1);
        return NO_COPY;
    }
}

// Returns false when the change is refused, which makes ApplyUserAction stop before descendants
// and parents. The code may be a request or a finished action.
bool ChangeAction(KrSyncTreeNode* node, CSyncJob& job, BYTE code) {
    KrSyncNodeData& d = node->m_data;
    // Finished and failed items keep their action. A folder still answers true, so that the change
    // can reach the items below it.
    if (d.m_status == KR_STATUS_ANALYSIS_ERROR || d.m_status == KR_STATUS_DONE)
        return node->IsFolderOnEitherSide();
    // Taken before m_userAction is touched, because the test for including an excluded item again
    // needs the earlier choice.
    const BYTE old = KrChosenAction(node);
    const CStringW path = KrSyncNodePath(node);
    // Requests are resolved first, since the comparisons with m_action below work on real action
    // codes.
    if (code == KR_REQUEST_NO_COPY || code == KR_REQUEST_RIGHT_WINS || code == KR_REQUEST_LEFT_WINS)
        code = KrActionFromSide(node, code);
    // Declining to copy does not settle a conflict or an error. The user's choice is dropped and
    // the system's CONFLICT or ERROR shows again.
    if ((d.m_action == CONFLICT || d.m_action == ERROR) && (code == KR_REQUEST_NO_COPY || code == NO_COPY)) {
        d.m_userAction = USESYSTEM;
        return true;
    }
    if (BothNonLinkFolders(node))
        code = FolderCopyCode(node, job, code);
    if ((code == COPY_TIME_ATTR_LTOR || code == COPY_TIME_ATTR_RTOL) && !AllowsTimeCopy(node))
        return false;
    // Choosing what the system decided anyway clears the override: with a system action left to
    // right and a user action right to left, picking left to right again returns to USESYSTEM.
    if (code == d.m_action) {
        if (d.m_userAction != USESYSTEM) {
            CStringW line;
            line.Format(u"=== User Reverts Action from '%s' to '%s' on item %s", ActionName(d.m_userAction),
                        ActionName(d.m_action), path);
            Log(job, 0, kLogUserReverts, line);
        }
        d.m_userAction = USESYSTEM;
    } else if (d.m_action != NO_COPY && d.m_action != UPD_STATE_MERGE_GENS) {
        CStringW line;
        line.Format(u"=== User Changed Action from '%s' to '%s' on item %s", ActionName(d.m_action),
                    ActionName(code), path);
        Log(job, 0, kLogUserChanged, line);
        d.m_userAction = code;
        if (IsLtoR(code))
            KrRequestNewGenOnSide(node, 0);
        else if (IsRtoL(code))
            KrRequestNewGenOnSide(node, 1);
    }
    const bool bExcluded = (d.m_marks & KR_MARK_EXCLUDED) != 0;
    // The source side being present tells a copy from a deletion, which carries the same code with
    // an absent source.
    if ((d.m_marks & KR_MARK_INCLUDED_FOR_DELETE) != 0 &&
        ((code == COPY_FILE_RTOL && KrPresentOn(node, 1)) ||
         (code == COPY_FILE_LTOR && KrPresentOn(node, 0)))) {
        // A real copy of an item included only so that it could be deleted: excluded again.
        d.m_marks |= KR_MARK_EXCLUDED;
        d.m_userAction = NO_COPY;
        node->AppendReason(u"excluded again");
    } else if (bExcluded && old == NO_COPY &&
               ((code == COPY_FILE_RTOL && !KrPresentOn(node, 1)) ||
                (code == COPY_FILE_LTOR && !KrPresentOn(node, 0)))) {
        d.m_action = code;
        d.m_marks &= static_cast<BYTE>(~KR_MARK_EXCLUDED);
        d.m_marks |= KR_MARK_INCLUDED_FOR_DELETE;
        node->AppendReason(u"included again: ");
    }
    return true;
}

void ApplyUserAction(KrSyncTreeNode* node, CSyncJob& job, void* /*pContext*/, BYTE code) {
    if (node == nullptr) {
        NerAssertReport(kSource, 3300, 0, u"false", 1);
        return;
    }
    KrDropViewStatistics(job);
    if (!ChangeAction(node, job, code))
        return;
    // Passes on the code as received, not the node's resulting action, so each shown descendant
    // works out a request from its own state.
    ApplyActionToShownDescendants(node, job, true, code, job.m_nTreeParam);
    if (!KrNodeDeletesItem(node)) {
        bool bChanged = false;
        PropagateActionToParents(node, job, bChanged);
    }
}

// Items hidden in the view keep their action, but the walk still goes below them to reach shown
// ones. The start node is skipped because the caller has already changed it, and a refusal by one
// item does not stop its children.
void ApplyActionToShownDescendants(KrSyncTreeNode* node, CSyncJob& job, bool bIsStart, BYTE code, int nView) {
    if (bIsStart)
        KrDropViewStatistics(job);
    if (!bIsStart && IsItemShownInView(node, nView))
        ChangeAction(node, job, code);
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        ApplyActionToShownDescendants(child, job, false, code, nView);
}

// Any kind other than the two fixed winners means that the newer side wins.
bool ResolveConflictsByUser(KrSyncTreeNode* node, CSyncJob& job, void* pContext, int kind) {
    KrDropViewStatistics(job);
    const KrSyncNodeData& d = node->m_data;
    // Items the user has already overridden are taken in too, so a later bulk choice replaces an
    // earlier single one.
    const bool bResolve = (d.m_status != KR_STATUS_DONE && KrChosenAction(node) == CONFLICT) ||
                          (d.m_userAction != USESYSTEM && d.m_userAction != d.m_action);
    auto children = [&]() {
        for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
            if (!ResolveConflictsByUser(child, job, pContext, kind))
                return false;
        return true;
    };
    if (!bResolve || node->m_pParent == nullptr)
        return children();
    // Returns without visiting the children, because ApplyUserAction already passes the request to
    // the shown descendants.
    if (kind == KR_RESOLVE_RIGHT_WINS) {
        ApplyUserAction(node, job, pContext, KR_REQUEST_RIGHT_WINS);
        return true;
    }
    if (kind == KR_RESOLVE_LEFT_WINS) {
        ApplyUserAction(node, job, pContext, KR_REQUEST_LEFT_WINS);
        return true;
    }
    if (!KrBothSidesPresent(node))
        return children();
    // Left 500 and right 440 give 60, so the left side wins. Equal times leave the item as it is
    // and the walk goes on below it.
    const int64_t diff =
        static_cast<int64_t>(d.m_cur[0].m_cmpTime) - static_cast<int64_t>(d.m_cur[1].m_cmpTime);
    if (diff < 0) {
        ApplyUserAction(node, job, pContext, KR_REQUEST_RIGHT_WINS);
        return true;
    }
    if (diff > 0) {
        ApplyUserAction(node, job, pContext, KR_REQUEST_LEFT_WINS);
        return true;
    }
    Log(job, 1, kLogResolveSameTime,
        CStringW(u"Cannot resolve conflict because time is the same on both sides: ") + KrSyncNodePath(node));
    return children();
}

} // namespace NER
