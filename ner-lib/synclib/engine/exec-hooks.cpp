/*
 * Adapts the execution's routines to the signatures of the pass-hook table. The three local
 * functions turn the worker context into the file system of the side asked for, because the
 * routines behind them take one side's file system; the other entries point straight at engine
 * functions.
 */
#include "synclib/engine/exec-hooks.h"

#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/exec-texts.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/run-actions.h"
#include "synclib/engine/state-cleanup.h"
#include "synclib/engine/sync-workers.h"

namespace NER {

namespace {

void AfterSyncCleanup(CSyncJob& job, CSyncMainWorker& ctx, int side) {
    KrCleanupAfterSync(job, side, ctx.GetFS(side));
}

bool SaveRecycled(CSyncJob& job, CSyncMainWorker& ctx, int side, DWORD& eErr, CStringW& sErr) {
    return KrSaveRecycledDB(job, side, ctx.GetFS(side), eErr, sErr);
}

bool SaveHistory(CSyncJob& job, CSyncMainWorker& ctx, int side, DWORD& eErr, CStringW& sErr) {
    return KrSaveHistoryDB(job, side, ctx.GetFS(side), eErr, sErr);
}

} // namespace

void KrInstallExecutionHooks(KrSyncPassHooks& hooks) {
    // The texts are registered before a run can reach any of these hooks; filling a second table
    // repeats the call without adding them twice.
    KrExecAddTexts();
    hooks.PreAnalyzeAction = KrRunPreAnalyzeAction;
    hooks.EnsureStateFolder = KrEnsureStateFolder;
    hooks.CheckStateFolder = KrCheckStateFolder;
    hooks.ComputeTransferSizes = KrComputeTransferSizes;
    hooks.RunSyncActions = KrRunSyncActions;
    hooks.AfterSyncCleanup = AfterSyncCleanup;
    hooks.SaveRecycledDB = SaveRecycled;
    hooks.SaveHistoryDB = SaveHistory;
    hooks.UploadJobLog = KrUploadJobLog;
}

} // namespace NER
