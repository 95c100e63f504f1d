/*
 * Fills the hook table with thin adapters that fit the scan, filter and lock routines to the
 * signatures the table expects. They take the tree from the job and the file systems from the
 * worker context, and keep nothing between calls. Most pass straight through; the folder rescan
 * also builds a scan state of its own.
 */
#include "synclib/engine/scan-hooks.h"

#include "synclib/engine/filter-passes.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/folder-lock.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

namespace {

bool AnalyzeSide(CSyncJob& job, CSyncMainWorker& ctx, int side, const CJobFilters& filters, bool bFull,
                 bool bLock, uint32_t tScanStart, DWORD& eErr, CStringW& sErr) {
    return KrAnalyzeSide(job, ctx, side, filters, bFull, bLock, tScanStart, eErr, sErr);
}

// The filter pass adds to count through a reference, so it must start at 0 for the result to cover
// this pass alone.
int TwoSideFilters(CSyncJob& job, const CJobFilters& filters) {
    int count = 0;
    ApplyTwoSidedFilters(job.GetTree(), job, filters, false, count);
    return count;
}

void ExcludeEmptyFolders(CSyncJob& job, bool bExclude) {
    KrExcludeEmptyFolderItems(job.GetTree(), bExclude, true);
}

// The filters parameter is there only to match the hook's signature.
void DeleteInclusion(CSyncJob& job, const CJobFilters&) {
    IncludeByDeleteAbove(job.GetTree(), true);
}

void MarkFoldersForState(CSyncJob& job) {
    KrClearIdleEmbeddedMarks(job.GetTree());
}

bool LockStateRoots(CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr) {
    return KrLockStateRoots(job.GetTree(), job, ctx.m_fs, eErr, sErr);
}

void ReleaseLocks(CSyncJob& job, CSyncMainWorker& ctx, bool bResult) {
    KrReleaseFolderLocks(bResult, job, ctx);
}

void RescanFolder(CSyncJob& job, CSyncMainWorker& ctx, int side, KrSyncTreeNode* node,
                  const CJobFilters& filters) {
    KrScanState state;
    // The fresh state keeps this rescan's counters apart from those of the main scan. It needs the
    // name rules because KrScanFolderItem uses them to find or create items.
    state.m_rules = KrGetNameRules(job, ctx.m_fs);
    uint32_t nRead = 0;
    bool stateRead = false;
    DWORD eErr = 0;
    CStringW sErr;
    // The folder's own exclusion is read before the scan and handed to it.
    const bool excluded = (node->m_data.m_marks & KR_MARK_EXCLUDED) != 0;
    KrScanFolderBuildTree(job, state, side, ctx.m_fs, KrItemSidePath(node, side), nullptr, filters, true,
                          true, excluded, 1, true, nRead, stateRead, eErr, sErr);
}

} // namespace

void KrInstallStateScanHooks(KrSyncPassHooks& hooks) {
    hooks.AnalyzeSide = AnalyzeSide;
    hooks.TwoSideFilters = TwoSideFilters;
    hooks.ExcludeEmptyFolders = ExcludeEmptyFolders;
    hooks.DeleteInclusion = DeleteInclusion;
    // This one needs no adapter, as its signature already fits the table.
    hooks.FilterText = KrFiltersDescribe;
    hooks.MarkFoldersForState = MarkFoldersForState;
    hooks.LockStateRoots = LockStateRoots;
    hooks.ReleaseLocks = ReleaseLocks;
    hooks.RescanFolder = RescanFolder;
}

} // namespace NER
