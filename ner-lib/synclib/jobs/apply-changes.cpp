// The changes a job's file monitors collected, applied to the job's sync tree in place of a full
// listing of the sides, the hook by which a full scan takes them over, and the job's filters
// applied again to a tree that is already built.
//
// Nodes are found with the job's name rules, as the scan entered them: on sides that keep letter
// case "A.txt" and "a.txt" are two items, and a change of one must never land on the other.
#include <algorithm>

#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/tree-insert.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/engine/views.h"

namespace NER {

namespace {

constexpr const char* kSource = "KrApplyChanges";

// The codes of the job-log lines of this file, by which the sink groups repeats.
enum : int {
    kLogChangeAnalyzed = 11101,
    kLogAddingIntermediate,
    kLogIntermediateMissing,
    kLogCannotAddIntermediate,
    kLogExcludedByFolder,
    kLogCannotAddItem,
    kLogCannotAddError,
    kLogScanNewFolder,
    kLogCannotScanNewFolder,
};

bool IsExcludedNode(const KrSyncTreeNode* node) {
    return (node->m_data.m_marks & KR_MARK_EXCLUDED) != 0;
}

void MarkExcluded(KrSyncTreeNode* node, const CStringW& reason) {
    KrSyncNodeData& d = node->m_data;
    d.m_marks = static_cast<BYTE>(d.m_marks | KR_MARK_EXCLUDED);
    d.m_reason.Set(reason.GetString());
    d.m_action = NO_COPY;
    d.m_userAction = USESYSTEM;
}

void ExcludeBelow(KrSyncTreeNode* node, const CStringW& reason, CbJobProgress* sink) {
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        MarkExcluded(child, reason);
        sink->OnItemChanged(child, false);
        ExcludeBelow(child, reason, sink);
    }
}

// Children before their parent: a folder excluded now takes everything below it along.
void ReapplyFilterTo(KrSyncTreeNode* node, CSyncJob& job, const CJobFilters& filters,
                     const CStringW& childReason) {
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        ReapplyFilterTo(child, job, filters, childReason);
    if (node->m_pParent == nullptr || IsExcludedNode(node))
        return;
    const KrSyncNodeData& d = node->m_data;
    // A folder the right side alone holds is judged by what the right side has.
    const bool rightOnly =
        node->IsFolderOnEitherSide() && !d.m_cur[0].IsPresentItem() && d.m_cur[1].IsPresentItem();
    const KrSyncSideItem& item = rightOnly ? d.m_cur[1] : d.m_cur[0];
    CStringW reason;
    if (!KrFiltersIsExcluded(filters, KrSyncNodePath(node), false, true, item, KrSyncSideItem(), reason))
        return;
    MarkExcluded(node, reason);
    CNerLockGuard hold(&job.GetJobLock());
    CbJobProgress* sink = job.GetProgress();
    sink->NotifyNodeChanged(node, true);
    ExcludeBelow(node, childReason, sink);
}

} // namespace

bool CSyncJobFromList::IncrementalAnalyzeItems(int side, CSyncMainWorker& ctx, const CJobFilters& filters,
                                               KrFileSys* pFS, KrSyncTreeNode* root, DWORD& eErr,
                                               CStringW& sErr) {
    KrFsChangeList& list = m_lFileMonChangesToAnalyze[side];
    const size_t total = list.GetCount();
    size_t done = 0;
    bool result = true;
    while (list.HasChanges()) {
        KrFsChange change;
        if (!list.PopFirst(change))
            break;
        if (!GetProgress()->CheckStopEx(1, eErr, sErr))
            return false;
        const CStringW printable = u"Change Analyzed: " + pFS->MakeTargetPath(change.m_sPath);
        AddLogLine(3, kLogChangeAnalyzed, printable + u"\n");
        ++done;
        const int percent = total == 0 ? 100 : static_cast<int>(std::min<size_t>(done, total) * 100 / total);
        SetProgressPercent(percent, printable, true);
        bool apply = false;
        switch (change.m_nKind) {
        case kKrChangeAdded:
        case kKrChangeRemoved:
        case kKrChangeModified:
        case kKrChangeRenamedFrom:
        case kKrChangeRenamedTo:
        case kKrChangeDeepFolder:
        case kKrChangeInFolder:
        case kKrChangeLost:
            apply = true;
            break;
        case kKrChangeMetadata:
            // Owners and access rights are all a metadata change can bring; without them it is
            // no change of this job.
            apply = m_options.CopyACL;
            break;
        default:
            NerAssertReport(kSource, 100, 0, u"false", 1);
            break;
        }
        if (apply && !ApplyChangedItem(change, side, ctx, filters, root, eErr, sErr)) {
            result = false;
            break;
        }
    }
    list.Clear();
    return result;
}

bool CSyncJobFromList::ApplyChangedItem(const KrFsChange& change, int side, CSyncMainWorker& ctx,
                                        const CJobFilters& filters, KrSyncTreeNode* root, DWORD& eErr,
                                        CStringW& sErr) {
    KrStateScanAddTexts();
    KrFileSys* pFS = ctx.GetFS(side);
    if (pFS == nullptr || root == nullptr)
        return NerFail(eErr, sErr, 6, u"no file system mounted");
    CStringW path = change.m_sPath;
    while (path.GetLength() > 1 && path[path.GetLength() - 1] == u'/')
        path = path.Left(path.GetLength() - 1);
    const int slash = path.ReverseFind(u'/');
    const CStringW parentPath = slash >= 0 ? path.Left(slash) : CStringW();
    const CStringW name = slash >= 0 ? path.Mid(slash + 1) : path;
    // The side's root folder is no item of the tree: its records stand for both roots.
    if (name.IsEmpty())
        return true;

    KrScanState state;
    state.m_rules = KrGetNameRules(*this, ctx.m_fs);
    KrSyncTreeNode* current = root;
    CStringW folderToScan;
    CStringW walked;
    DWORD e = 0;
    CStringW t;

    int pos = 0;
    for (CStringW component = parentPath.Tokenize(u"/", pos); pos >= 0 && !component.IsEmpty();
         component = parentPath.Tokenize(u"/", pos)) {
        bool changed = false;
        const CStringW key = KrMakeItemKey(component, state.m_rules, changed);
        if (key.IsEmpty())
            return NerFail(eErr, sErr, 6, u"LookupByPath: empty name");
        walked += u"/" + component;
        if (KrSyncTreeNode* found = KrFindChildByKey(current, key, state.m_rules)) {
            current = found;
            if (!found->m_data.m_saved[side].IsPresentItem())
                folderToScan = walked;
        } else {
            AddLogLine(3, kLogAddingIntermediate, u"Adding Intermediate Folder: " + walked + u"\n");
            NerFileInfo info;
            if (!pFS->GetInfo(walked, info, e, t)) {
                AddLogLine(1, kLogIntermediateMissing,
                           u"Intermediate folder not present: " + walked + u": " + t + u"\n");
                return true;
            }
            info.m_sName = component;
            KrSyncTreeNode* added = nullptr;
            if (!KrScanFolderItem(*this, state, side, ctx.m_fs, current, walked, info, filters, -1, false,
                                  false, nullptr, added, e, t) ||
                added == nullptr) {
                if (added == nullptr && t.IsEmpty()) {
                    e = 6;
                    t = u"cannot enter " + walked;
                }
                AddLogLine(1, kLogCannotAddIntermediate,
                           u"Cannot add Intermediate folder: " + walked + u": " + t + u"\n");
                return NerFail(eErr, sErr, e, t);
            }
            if (folderToScan.IsEmpty())
                folderToScan = walked;
            current = added;
        }
        CStringW reason;
        const CStringW nodePath = KrSyncNodePath(current);
        if (KrFiltersIsExcluded(filters, nodePath, false, true, current->m_data.m_cur[side], KrSyncSideItem(),
                                reason)) {
            AddLogLine(3, kLogExcludedByFolder, u"Excluded by Folder: " + nodePath + u"\n");
            return true;
        }
    }

    const CStringW itemPath = walked + u"/" + name;
    bool changed = false;
    KrSyncTreeNode* node =
        KrFindChildByKey(current, KrMakeItemKey(name, state.m_rules, changed), state.m_rules);
    NerFileInfo info;
    const bool bInfo = pFS->GetInfo(itemPath, info, e, t);
    if (bInfo) {
        if (folderToScan.IsEmpty() && (node == nullptr || !node->m_data.m_saved[side].IsPresentItem()))
            folderToScan = itemPath;
        info.m_sName = name;
        KrSyncTreeNode* item = nullptr;
        if (!KrScanFolderItem(*this, state, side, ctx.m_fs, current, itemPath, info, filters, -1, false,
                              false, nullptr, item, e, t)) {
            AddLogLine(1, kLogCannotAddItem, t + u"\n");
            return NerFail(eErr, sErr, e, t);
        }
        // The entry fetches the checksum itself when the side supplies checksums or the job or
        // the run compares by them, as a listed entry gets it.
        node = item;
    } else if (e == kNerErrKindNotFound) {
        if (node != nullptr)
            KrClearSubtreeSide(node, side, false);
    } else {
        // What lies below an item that cannot be read is unknown, not gone: marked unreadable
        // as the scan marks a folder it cannot list, so that no deletion follows from it.
        if (node != nullptr)
            KrMarkSubtreeUnreadable(node, side, t);
        info.m_bFolder = false;
        info.m_bLink = false;
        info.m_bFile = false;
        info.m_nSize = 0;
        info.m_nCkType = 0;
        info.m_sCkSumA.Empty();
        info.m_sError = t;
        info.m_sName = name;
        KrSyncTreeNode* item = nullptr;
        DWORD e2 = 0;
        CStringW t2;
        if (!KrScanFolderItem(*this, state, side, ctx.m_fs, current, itemPath, info, filters, -1, false,
                              false, nullptr, item, e2, t2)) {
            const CStringW text = u"Adding Error node: " + t2;
            AddLogLine(1, kLogCannotAddError, text + u"\n");
            return NerFail(eErr, sErr, e2, text);
        }
        node = item;
    }

    const bool bFolder = bInfo && info.m_bFolder && (!info.m_bLink || m_options.LinksOption == 2);
    if (folderToScan.IsEmpty() || !bFolder || node == nullptr)
        return true;
    // A folder the scan's own rules or the filters keep out is not listed, as a full scan does
    // not descend into it.
    CStringW lookupErr;
    const KrSyncTreeNode* scanNode = KrLookupSidePath(root, folderToScan, state.m_rules, lookupErr);
    if (scanNode == nullptr || IsExcludedNode(scanNode))
        return true;
    AddLogLine(3, kLogScanNewFolder,
               u"Scan Newly Added Folder: " + pFS->MakeTargetPath(folderToScan) + u"\n");
    uint32_t nRead = 0;
    bool bStateRead = false;
    if (!KrScanFolderBuildTree(*this, state, side, ctx.m_fs, folderToScan, nullptr, filters, false, true,
                               false, NerCountSlashes(folderToScan), false, nRead, bStateRead, e, t)) {
        const CStringW text = u"Cannot Scan New Folder: " + t;
        AddLogLine(1, kLogCannotScanNewFolder, text + u"\n");
        return NerFail(eErr, sErr, e, text);
    }
    return true;
}

bool CSyncJobFromList::OnSideFullScan(int side, DWORD&, CStringW&) {
    if (m_bFullAnalyzeNeeded.load())
        m_lFileMonChangesToAnalyze[side].Clear();
    else if (m_lFileMonChangesAccumulated[side].HasChanges())
        NerAssertReport(kSource, 300, 0, u"!m_lFileMonChangesAccumulated[nSide].HasChanges()", 1);
    return true;
}

void CSyncJobFromList::ReapplyFilters() {
    KrStateScanAddTexts();
    KrDropViewStatistics(*this);
    KrSyncTreeNode* root = GetTree();
    if (root == nullptr)
        return;
    // Only the two lists: the hidden, system and empty-folder switches were applied by the scan.
    CJobFilters filters;
    filters.Included = m_options.Filters.Included;
    filters.Excluded = m_options.Filters.Excluded;
    if (m_pOwner != nullptr) {
        filters.Included.AddTailList(&m_pOwner->m_ProgOptions.m_GlobFilter.Included);
        filters.Excluded.AddTailList(&m_pOwner->m_ProgOptions.m_GlobFilter.Excluded);
    }
    ReapplyFilterTo(root, *this, filters, CLocalizedString::LookupString(Str_ExclBy_ChildOfExcl));
    m_pHooks->RecomputeViews(*this, m_nTreeParam);
}

} // namespace NER
