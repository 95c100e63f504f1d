// The sync tree view's end of a run: the three handlers of the worker's end messages, which turn
// the finished run into the change tree, the information bar, the notifications and the job's
// run state, drop results that an automatic run leaves unneeded, and let the next waiting run
// start. All on the UI thread.
#include "korvelan/sync-tree-view/sync-tree-view.h"

#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-number.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/views.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

namespace {

// The worker posts its end message as its last report and returns right after; the wait only
// spans that return, and is bounded so that a worker stuck there cannot hold the window.
constexpr DWORD kWorkerExitWaitMs = 10000;
constexpr int kBalloonSeconds = 15;

// The view modes the summary reads.
enum : int {
    // These numbers are indexes into the job's m_views counters, so they must stay equal to the
    // numbering the engine uses when it fills them.
    kViewAll = 0,
    kViewConflicts = 2,
    kViewErrors = 3,
    kViewExcluded = 5,
    kViewCreate = 6,
    kViewCopyLtoR = 9,
    kViewCopyRtoL = 10,
    kViewDeleteOnRight = 11,
    kViewDeleteOnLeft = 12,
    kViewMoveOnRight = 13,
    kViewMoveOnLeft = 14,
    kViewTimeLtoR = 15,
    kViewTimeRtoL = 16,
    kViewNameCaseLtoR = 17,
    kViewNameCaseRtoL = 18,
    kViewCountableChanges = 21,
};

// The index is not checked, so pass only the constants above. Each counter is loaded on its own;
// the numbers fit together because the handlers read them after the worker has ended.
uint32_t ViewCount(const CSyncJob& job, int nView) {
    return job.m_views[nView].load();
}

CStringW Text(const char16_t* key, const char16_t* english) {
    return CLocalizedString::LookupByName(key, english);
}

// Takes the text by value and returns the changed copy, so calls can be nested to fill several
// marks: the inner call replaces %1 and the outer one, given u"%2", the second mark.
CStringW Fill(CStringW text, const CStringW& value, const char16_t* mark = u"%1") {
    text.Replace(mark, value);
    return text;
}

CStringW Plain(uint32_t n) {
    CStringW s;
    s.Format(u"%u", n);
    return s;
}

// Both auto-clear checks ask this: as long as the job reacts to file changes, its analysis is not
// dropped.
bool OnFileChangeOn(const CSyncJobFromList& job) {
    return job.m_options.OnFileChangeAction != KR_AUTO_NONE;
}

CStringW OtpText() {
    return Text(u"Str_Msg_OTP_InBrowse", u"One Time Password (OTP) is required for this User. Click Browse "
                                         u"button to enter OTP in the Browse dialog");
}

} // namespace

// The balloon's title is the job's name, so a job must be set. A frame is optional, and without
// one the call only leaves a log line.
void CSyncTreeDlgCommon::ShowTrayBalloon(const CStringW& sText, DWORD dwIcon) {
    if (ISyncTreeFrame* frame = GetFrame()) {
        frame->ShowTrayBalloon(m_pJob->m_options.Name, sText, dwIcon, kBalloonSeconds);
        return;
    }
    KrLogNotInThisBuild(u"ShowBalloon");
}

void CSyncTreeDlgCommon::RunEndOfRunStep() {
    // The run kind is cleared before the frame is told, because the frame may start the next
    // waiting run from there, and clearing it afterwards would wipe that run's kind. Whoever needs
    // the kind of the finished run, like the auto-clear checks, must read it before this method is
    // called.
    m_pJob->m_nCurRunKind = KR_REQUEST_NONE;
    if (ISyncTreeFrame* frame = GetFrame()) {
        frame->OnJobRunFinished(m_pJob);
        return;
    }
    KrLogNotInThisBuild(u"KrOnJobRunFinished");
}

// The default for a frame that does not handle the end of a run: it only logs, so no waiting run
// is started by it.
void ISyncTreeFrame::OnJobRunFinished(CSyncJobFromList*) {
    KrLogNotInThisBuild(u"KrOnJobRunFinished");
}

// The end of every run: the worker is gone, its handle closed, no pause asked, and the lines it
// left in the pending log shown.
static void EndWorker(CSyncJobFromList& job) {
    // The wait comes before the handle is closed, since it needs the handle. The pause request is
    // cleared so that the next run does not begin with a pause meant for this one.
    job.WaitWorkerThread(kWorkerExitWaitMs);
    job.m_workerThread.CloseThreadHandle();
    job.m_bPauseRequested = false;
}

static void ShowPendingLog(CSyncTreeDlgCommon& view) {
    BOOL bHandled = TRUE;
    // Calls the log handler directly instead of posting the message, so the worker's last lines
    // are on screen before the end handler goes on to its own texts.
    view.OnLogWindowMsg(KrRegMsgs().m_uLogWindow, 0, 0, bHandled);
}

static void NoTaskbarProgress(CSyncTreeDlgCommon& view) {
    if (ISyncTreeFrame* frame = view.GetFrame())
        frame->SetTaskbarProgressState(0);
    else
        KrLogNotInThisBuild(u"SetTaskbarProgressState");
}

// The end of a Sync or a special operation, which the change tree followed item by item.
static void EndFollowedRun(CSyncTreeDlgCommon& view, CSyncJobFromList& job) {
    // Used by the sync and special operation handlers. The worker is ended first, so it can no
    // longer report progress after the display has been reset. The analysis handler does not use
    // this and leaves the follow flag alone.
    EndWorker(job);
    view.SetProgressPercent(0);
    NoTaskbarProgress(view);
    view.m_bFollowCurrent = false;
}

void CSyncTreeDlgCommon::ShowRunSummary(uint32_t nChanged, uint32_t nConflicts, uint32_t nErrors) {
    const CSyncJob& job = *m_pJob;
    const uint32_t all = ViewCount(job, kViewAll);
    // Small trees are spared the warning: 12 items of which 12 are excluded bring it up, 9 of 9 do
    // not, and neither do 11 of 12.
    if (all >= 10 && ViewCount(job, kViewExcluded) == all) {
        ShowInfo(2,
                 Text(u"Warn_AllExcluded",
                      u"Warning!\r\nAll files are excluded, your Filters configuration is probably "
                      u"incorrect.\r\nSwitch "
                      u"to 'All' or 'Excluded' view to verify that filters are working correctly."),
                 false);
    }
    bool bAllChangeKinds = all != 0;
    for (int v : {kViewCopyLtoR, kViewCopyRtoL, kViewDeleteOnRight, kViewDeleteOnLeft, kViewMoveOnRight,
                  kViewMoveOnLeft})
        bAllChangeKinds = bAllChangeKinds && ViewCount(job, v) != 0;
    if (bAllChangeKinds && ViewCount(job, kViewCreate) == all) {
        ShowInfo(2,
                 Text(u"Warn_AllNew",
                      u"Warning!\r\nLeft and right folders have no common files. Looks like you are "
                      u"trying to sync unrelated folders.\r\nPlease, verify that correct folders are "
                      u"selected for sync."),
                 false);
    }
    // The texts are added before the lookups by id that follow; the other handlers keep the same
    // order.
    KrJobsAddTexts();
    const CStringW conflicts =
        Fill(CLocalizedString::LookupString(Str_Status_ConflictsCnt), Plain(nConflicts));
    const CStringW changed =
        Fill(CLocalizedString::LookupString(Str_Status_FilesChangedCnt), Plain(nChanged));
    (void)nErrors;
    // 2 asks for a balloon on changes or conflicts, 1 on conflicts only, and other values give
    // none here. With 5 changes and no conflict, 2 shows an information balloon and 1 shows
    // nothing; with one conflict both show a warning.
    const int32_t notify = job.m_options.ShowBalloon;
    if (notify == 2 && (nChanged > 0 || nConflicts > 0)) {
        if (nConflicts > 0)
            ShowTrayBalloon(conflicts + u", " + changed, NIIF_WARNING);
        else
            ShowTrayBalloon(changed, NIIF_INFO);
    } else if (notify == 1 && nConflicts > 0) {
        ShowTrayBalloon(conflicts, NIIF_WARNING);
    }
}

// The summary's three numbers from the finished analysis.
static void SummaryCounts(const CSyncJob& job, uint32_t& nChanged, uint32_t& nConflicts, uint32_t& nErrors) {
    // Time and name case changes have views of their own and are added to the countable ones: 3
    // countable changes, 2 times from left to right and 1 name case from right to left give 6.
    nChanged = ViewCount(job, kViewCountableChanges) + ViewCount(job, kViewTimeLtoR) +
               ViewCount(job, kViewTimeRtoL) + ViewCount(job, kViewNameCaseLtoR) +
               ViewCount(job, kViewNameCaseRtoL);
    nConflicts = ViewCount(job, kViewConflicts);
    nErrors = ViewCount(job, kViewErrors);
}

// The failure's text on the information bar, with the tip pane's check box that can cure it.
static void ShowFailure(CSyncTreeDlgCommon& view, CSyncJobFromList& job, bool bBadStateBox, int nOtherKind) {
    // The one-time password case replaces m_sRunError itself and not just the text on the bar, so
    // the callers' later uses of that string, such as the balloon, say the same. It is tested
    // first and returns, so neither guard is looked at.
    if (job.m_eRunError.load() == 3) {
        job.m_sRunError = OtpText();
        view.ShowInfo(2, job.m_sRunError, false);
        return;
    }
    KrJobGuards& guards = KrGuardsOf(job);
    // A block is dealt with before a corrupt state, so with both set only the first check box is
    // touched. The corrupt state counts only if the caller allows it, which the analysis does and
    // the sync does not.
    if (guards.m_bBlocked.load()) {
        view.OverrideLocksCheck(false);
        view.ShowInfo(2, job.m_sRunError, false);
    } else if (bBadStateBox && guards.m_bCorruptState.load()) {
        view.DeleteBadStateCheck(false);
        view.ShowInfo(2, job.m_sRunError, false);
    } else {
        view.ShowInfo(nOtherKind, job.m_sRunError, false);
    }
}

LRESULT CSyncTreeDlgCommon::OnAnalyzeDone(UINT, WPARAM, LPARAM, BOOL&) {
    CSyncJobFromList& job = *m_pJob;
    NerMainLog().Printf(u"++++ Job '%s': ANALYZE done\n", job.m_options.Name);
    // The worker has to be gone before its results are read below; everything after this line
    // takes the tree, the counters and the error text as final.
    EndWorker(job);
    NoTaskbarProgress(*this);
    ShowPendingLog(*this);

    // A run ends in one of three ways: success here, a stop by the user with error 13, or a
    // failure. Each branch returns by itself and must set the job state and refresh the controls
    // before it does.
    if (job.m_bRunSucceeded.load()) {
        FillTree();
        uint32_t nChanged = 0, nConflicts = 0, nErrors = 0;
        SummaryCounts(job, nChanged, nConflicts, nErrors);
        ShowRunSummary(nChanged, nConflicts, nErrors);
        if (job.GetFinalResult() == RUN_result_conflicts_or_errors) {
            // The result code covers conflicts and errors alike; without a conflict it can only
            // mean errors, so the text does not ask the user to choose a direction.
            if (nConflicts == 0) {
                const CStringW text =
                    Text(u"Str_Status_Advise_AnalyzeAttention", u"Analyze has finished with Errors");
                OnJobProgress(-1, text);
                ShowInfo(2, text, false);
            } else {
                ShowInfo(2,
                         Text(u"Str_Status_Advise_AnalyzeConflict",
                              u"Conflicts have been detected. Please resolve conflicts by selecting "
                              u"direction of Sync:"),
                         true);
            }
        } else if (job.m_bAutoSyncRefused.load()) {
            CStringW notice;
            {
                // The text is copied under the job's lock and shown after the block has released
                // it, so no window code runs while the lock is held.
                CNerLockGuard hold(&job.GetJobLock());
                notice = job.m_sAutoSyncRefusal;
            }
            if (!notice.IsEmpty())
                ShowInfo(2, notice, false);
        }
        ShowRunNotices();
        // Drops the tree only for a run that has a run kind and found no changes; with changes it
        // stays for the user to see. The kind is still set here, as RunEndOfRunStep clears it
        // further down.
        if (job.m_options.AutoClearTree && job.m_nCurRunKind.load() != KR_REQUEST_NONE &&
            !job.m_bHasChanges.load()) {
            if (OnFileChangeOn(job))
                NerMainLog().Printf(u"Job '%s': AutoClear blocked by active On File Change\n",
                                    job.m_options.Name);
            else
                DropAnalyzedState(u"AutoClear after Analyze", false);
        }
        SetJobState(job.GetFinalState(), job.GetFinalResult());
        RefreshControls();
        // After the state: the balloon points at the Sync button as the analysis left it.
        if (ISyncTreeFrame* frame = GetFrame())
            frame->ShowGettingStartedBalloon();
        // Last step of the branch that touches the job, because the frame may start a new run from
        // it; a state set after it could overwrite that of the new run.
        RunEndOfRunStep();
        NerMainLog().Printf(u"\n");
        return 0;
    }

    if (job.m_eRunError.load() == 13) {
        KrJobsAddTexts();
        ShowInfo(2, CLocalizedString::LookupString(Str_Status_AnalyzeStopped), false);
        ShowRunNotices();
        // After a stop the kind is cleared directly and RunEndOfRunStep is not called, so the
        // frame is not told and this path does not set off a waiting run.
        job.m_nCurRunKind = KR_REQUEST_NONE;
        SetJobState(job.GetFinalState(), job.GetFinalResult());
        // The tree is filled after a stop and after a failure too, so the rows match what the job
        // holds now and not what an earlier run left.
        FillTree();
        RefreshControls();
        NerMainLog().Printf(u"\n");
        return 0;
    }

    // Must come before the progress text and the balloon, as it may replace the error text that
    // both of them show.
    ShowFailure(*this, job, true, 3);
    ShowRunNotices();
    OnJobProgress(-1, job.m_sRunError);
    // A failure is announced under either setting, unlike a finished analysis, where 1 reports
    // conflicts only.
    if (job.m_options.ShowBalloon == 1 || job.m_options.ShowBalloon == 2)
        ShowTrayBalloon(job.m_sRunError, NIIF_ERROR);
    SetJobState(job.GetFinalState(), job.GetFinalResult());
    FillTree();
    RefreshControls();
    RunEndOfRunStep();
    NerMainLog().Printf(u"\n");
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnSyncDone(UINT, WPARAM, LPARAM, BOOL&) {
    CSyncJobFromList& job = *m_pJob;
    NerMainLog().Printf(u"----- Job '%s': SYNC done\n", job.m_options.Name);
    EndFollowedRun(*this, job);
    // Set at once, so the log and row updates below already meet a finished job; each branch sets
    // it again before it refreshes the controls.
    SetJobState(job.GetFinalState(), job.GetFinalResult());
    ShowPendingLog(*this);

    // The sync has changed the items' states, so the counts are worked out again before the rows
    // are redrawn. The tree may be null and the root may have no row, hence the two tests that
    // follow.
    KrRecomputeViewCounts(job, GetJobViewMode());
    if (KrSyncTreeNode* root = job.GetTree()) {
        OnItemChanged(root, true);
        if (HTREEITEM hRoot = ItemOfNode(root))
            UpdateItemAndChildren(hRoot, root);
    }

    const int32_t notify = job.m_options.ShowBalloon;
    if (!job.m_bRunSucceeded.load()) {
        if (job.m_eRunError.load() == 13) {
            KrJobsAddTexts();
            ShowInfo(2, CLocalizedString::LookupString(Str_Status_SyncStopped), false);
            ShowRunNotices();
            // As after a stopped analysis, the kind is cleared without telling the frame.
            job.m_nCurRunKind = KR_REQUEST_NONE;
            SetJobState(job.GetFinalState(), job.GetFinalResult());
            RefreshControls();
            NerMainLog().Printf(u"\n");
            return 0;
        }
        // Kind 2 is used when the run ended with conflicts or errors, 3 for any other failure.
        ShowFailure(*this, job, false, job.GetFinalResult() == RUN_result_conflicts_or_errors ? 2 : 3);
        ShowRunNotices();
        if (notify == 1 || notify == 2)
            ShowTrayBalloon(job.m_sRunError, NIIF_ERROR);
        SetJobState(job.GetFinalState(), job.GetFinalResult());
        RefreshControls();
        RunEndOfRunStep();
        NerMainLog().Printf(u"\n");
        return 0;
    }

    KrJobsAddTexts();
    // The three counters are read once, so the balloon and the summary below show the same
    // numbers.
    const uint32_t synced = job.m_nSyncedOK.load();
    const uint32_t errors = job.m_nErrors.load();
    const uint32_t conflicts = job.m_nConflicts.load();
    const CStringW conflictsText =
        Fill(CLocalizedString::LookupString(Str_Status_ConflictsCnt), NerFormatUInt32(conflicts));
    if (notify == 2 && synced > 0) {
        CStringW text = Fill(Text(u"Str_Status_SyncedCnt", u"Synced: %1"), NerFormatUInt32(synced)) + u", " +
                        Fill(CLocalizedString::LookupString(Str_Status_ErrorsCnt), NerFormatUInt32(errors));
        if (conflicts > 0)
            text += u", " + conflictsText;
        ShowTrayBalloon(text, errors > 0 || conflicts > 0 ? NIIF_ERROR : NIIF_INFO);
    } else if (notify == 1 && (errors > 0 || conflicts > 0)) {
        CStringW text = Fill(CLocalizedString::LookupString(Str_Status_ErrorsCnt), Plain(errors));
        if (conflicts > 0)
            text += u", " + conflictsText;
        ShowTrayBalloon(text, NIIF_ERROR);
    }
    // What the run did, where the user looks when it ends: "Synced OK: 4, Errors: 0".
    {
        CStringW summary = Fill(
            Fill(Text(u"Str_Status_SynchroSummary", u"Synced OK: %1, Errors: %2"), NerFormatUInt32(synced)),
            NerFormatUInt32(errors), u"%2");
        if (conflicts > 0)
            summary += u", " + conflictsText;
        // One error or conflict is enough for kind 2; a run without either gets the plain kind 0,
        // however many items were synced.
        ShowInfo(errors > 0 || conflicts > 0 ? 2 : 0, summary, false);
    }
    ShowRunNotices();
    SetJobState(job.GetFinalState(), job.GetFinalResult());
    RefreshControls();
    // Unlike after an analysis, it does not matter here whether changes were found, since the run
    // has just carried them out. It must stay ahead of RunEndOfRunStep, which clears the kind
    // tested here.
    if (job.m_options.AutoClearTree && job.m_nCurRunKind.load() != KR_REQUEST_NONE) {
        if (OnFileChangeOn(job))
            NerMainLog().Printf(u"Job '%s': AutoClear blocked by active On File Change\n",
                                job.m_options.Name);
        else
            DropAnalyzedState(u"AutoClear after Sync", false);
    }
    RunEndOfRunStep();
    NerMainLog().Printf(u"\n");
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnSpecialOpDone(UINT, WPARAM, LPARAM, BOOL&) {
    CSyncJobFromList& job = *m_pJob;
    NerMainLog().Printf(u"----- Job '%s': Special Op done\n", job.m_options.Name);
    EndFollowedRun(*this, job);
    // Reads the code and resets it in one step. The local copy is needed further down to tell a
    // delete and a compare from other operations, also when the run failed.
    const int32_t nCode = job.m_eDoSpecialOps.exchange(SpOp_None);
    ShowPendingLog(*this);
    // What a delete removed before it ended, also before a failure.
    if (nCode == SpOp_DeleteSelectedLeft || nCode == SpOp_DeleteSelectedRight ||
        nCode == SpOp_DeleteSelectedBoth)
        MarkItemsDeleted();
    if (job.m_bRunSucceeded.load()) {
        SetJobState(RUN_state_spop_done, RUN_result_ok);
        const LRESULT rows =
            m_hWndTreeList != nullptr ? ::SendMessageW(m_hWndTreeList, TVM_GETCOUNT, 0, 0) : 0;
        // Fewer than two rows means that the list is empty or shows only one item, so it is filled
        // anew. With more rows the tree stays as the user has opened and scrolled it.
        if (rows < 2) {
            // Copied before FillTree, since refilling the list can change the selection and the
            // member with it.
            const CStringW selected = m_sSelectedPath;
            FillTree();
            if (!selected.IsEmpty())
                SelectPath(selected);
        }
        ShowRunNotices();
    } else {
        SetJobState(RUN_state_spop_done, RUN_result_failed);
        ShowInfo(3, job.m_sRunError, false);
        ShowRunNotices();
        // A compare the user waits for a window of says why none comes.
        if (nCode == SpOp_Compare)
            KrMsgBox(GetViewWindow(), job.m_sRunError, MB_OK | MB_ICONERROR);
    }
    // Special operations end here without RunEndOfRunStep, so the run kind is left alone and the
    // frame gets no end-of-run call.
    RefreshControls();
    NerMainLog().Printf(u"\n");
    return 0;
}

} // namespace NER
