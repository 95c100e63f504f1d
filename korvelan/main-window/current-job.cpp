// The frame's side of the current job: what the job list's notifications change, the per-job
// views made on first use (the job's sync tree view in the selector, its log view beside it),
// the toolbar's states, the side panes and the direction control, and the direction change.
#include "korvelan/main-program/app-info.h"
#include "korvelan/main-program/special-runs.h"
#include "korvelan/main-window/direction-dropdown.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/main-window/search-bar.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/language.h"
#include "synclib/startup/policies.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUIRichEdit.h"

namespace NER {

namespace {

// The AutoRun button while automatic runs are suspended, and while they run.
constexpr int kIconAutoRunSuspended = 285;
constexpr int kIconAutoRunOn = 286;
// The log view's preferred size.
constexpr int kLogViewSize = 200;

// The key of a job's entries in the log selector: the job itself, which a rename keeps.
CStringW LogKey(const CSyncJobFromList* pJob) {
    CStringW sKey;
    // The address is unique only while the job lives, and a later job may get the same one.
    // OnJobRemoved therefore removes the key along with the job's view.
    sKey.Format(u"%p", static_cast<const void*>(pJob));
    return sKey;
}

// The callers go on after the report and handle the failure themselves, so nothing here may count
// on it to stop the flow.
void Assert(int nLine, const char16_t* szExpr) {
    NerAssertReport("MainFrm-v10", nLine, 0, szExpr, 0);
}

// Paused states count as running: a paused job still holds its run, so Stop must stay available
// while Analyze and Sync stay disabled. RUN_state_requested falls to the default and does not
// count.
bool IsRunningState(int32_t nState) {
    switch (nState) {
    case RUN_state_analyze_running:
    case RUN_state_analyze_paused:
    case RUN_state_sync_running:
    case RUN_state_sync_paused:
    case RUN_state_spop_running:
    case RUN_state_spop_paused:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- the job list's notifications ----

void CMainFrameV10::OnJobCreated(CSyncJobFromList* pJob) {
    NerMainLog().Printf(u"New job \"%s\" has been created.\n",
                        pJob != nullptr ? pJob->m_options.Name : CStringW());
    RebuildJumpList();
}

void CMainFrameV10::OnJobStateChanged(CSyncJobFromList* pJob) {
    ShowJobStateInShell(pJob);
    UpdateCommandStates();
}

void CMainFrameV10::OnJobProgressChanged(CSyncJobFromList* pJob, int32_t nPercent, const CStringW&) {
    // A new percentage changes none of the toolbar's inputs, so the button states are not worked
    // out again here.
    ShowJobProgressInShell(pJob, nPercent);
}

void CMainFrameV10::OnJobChanged(CSyncJobFromList* pJob, const CSyncJob&) {
    UpdateJumpListIcon(pJob);
    // The jump list's icon step also refreshes the toolbar for the current job.
    if (pJob != nullptr && pJob == m_settings.GetCurrentJob())
        UpdateCommandStates();
}

void CMainFrameV10::OnJobRemoved(CSyncJobFromList* pJob) {
    // The view and the log page exist as a pair, because CreateSyncTreeAndLogForJob takes the view
    // back when the log page fails. Finding the view is thus enough to know that both must go, and
    // a job that was never shown has neither.
    if (pJob != nullptr && GetSyncTreeView(pJob) != nullptr) {
        m_pSyncTreeSelector->RemoveView(pJob);
        m_pLogSelector->RemoveKey(LogKey(pJob));
    }
    RebuildJumpList();
    UpdateCommandStates();
}

void CMainFrameV10::OnJobRenamed(const CStringW& sNewName, const CStringW& sOldName) {
    // The job's view and log page need no change, as they are found by the job's pointer and not
    // by its name.
    RenameJumpListTask(sOldName, sNewName);
}

void CMainFrameV10::OnJobMoved(int32_t, int32_t) {
    RebuildJumpList();
}

void CMainFrameV10::JobSetCurrentWithGroup(CJobGroup* pGroup, CSyncJobFromList* pJob) {
    CStringW sSuffix;
    // There are three cases: without a job the group's page replaces the job's views; with a job
    // and m_bSuppressNextSelection set, the views stay as they are and the flag is used up;
    // otherwise the job's views are shown. Selecting a group does not clear the flag, so it waits
    // for the next selection of a job.
    if (pJob == nullptr) {
        m_pGroupListSelector->SetVisible(true);
        m_pSyncTreeSelector->SetVisible(false);
        m_groups.SetVisible(KR_GROUP_LOG, false);
        m_pOpenLogBtn->SetVisible(false);
        if (pGroup != nullptr) {
            // Group pages are made when first selected and are found again by the group's name.
            if (m_pGroupListSelector->FindKey(pGroup->Name) == nullptr)
                CreateGroupListPane(pGroup);
            if (!m_pGroupListSelector->SelectKey(pGroup->Name))
                Assert(__LINE__, u"bRes");
            sSuffix = pGroup->Name;
        }
        m_pLogSelector->SetVisible(false);
        m_groups.SetVisible(KR_GROUP_SIDES, false);
    } else if (m_bSuppressNextSelection) {
        m_bSuppressNextSelection = false;
    } else {
        m_pGroupListSelector->SetVisible(false);
        m_pSyncTreeSelector->SetVisible(true);
        m_pLogSelector->SetVisible(true);
        ApplyLogVisibility();
        CSyncTreeDlgV10* pView = GetSyncTreeView(pJob);
        // The function sets pView through its reference parameter, to the new view or to null, so
        // the test below covers its result.
        if (pView == nullptr)
            CreateSyncTreeAndLogForJob(pJob, pView);
        if (pView == nullptr) {
            NerMainLog().Printf(u"CMainFrameV10::JobSetCurrentWithGroup: cannot create windows for job %s\n",
                                pJob->m_options.Name);
            Assert(__LINE__, u"pCurrentST != NULL");
        } else {
            if (!m_pSyncTreeSelector->SetCurrentJob(pJob))
                Assert(__LINE__, u"bRes");
            if (!m_pLogSelector->SelectKey(LogKey(pJob)))
                Assert(__LINE__, u"bRes");
            // The side panes are shared by all jobs and must be filled again from the selected
            // view. This has to follow SetCurrentJob, since UpdateSideInfo ignores a view that is
            // not the current one.
            for (int side = 0; side < 2; ++side)
                ShowSideInfo(pView, side, pView->GetSideInfo(side));
        }
        m_groups.SetVisible(KR_GROUP_SIDES, true);
        sSuffix = pJob->m_options.Name;
    }
    // Takes the current job and group from m_settings, not from this method's arguments, so the
    // settings must already hold the new selection.
    UpdateCommandStates();
    SetCaptionSuffix(sSuffix);
}

// ---- the per-job views ----

bool CMainFrameV10::CreateSyncTreeAndLogForJob(CSyncJobFromList* pJob, CSyncTreeDlgV10*& pView) {
    // Cleared first, so the caller gets null on every failing path. The view joins the selector
    // before its log page is made; if the page fails, the view is removed again, which keeps the
    // two in step.
    pView = nullptr;
    if (pJob == nullptr)
        return false;
    // This reference keeps the view alive to the end of the function, also when RemoveView takes
    // it out of the selector again.
    CNerRefPtr<CSyncTreeDlgV10> pNew = new CSyncTreeDlgV10(pJob);
    pNew->SetFrame(this);
    bool bRes = m_pSyncTreeSelector->AddView(pJob, pNew.p);
    if (bRes) {
        auto* pLog = new CNerUIRichEdit();
        pLog->SetProperty(NerUIProp::Multiline, true);
        pLog->SetProperty(NerUIProp::VScroll, true);
        pLog->SetProperty(NerUIProp::HScroll, true);
        pLog->SetProperty(NerUIProp::ReadOnly, true);
        pLog->SetProperty(NerUIProp::PreferredWidth, kLogViewSize);
        pLog->SetProperty(NerUIProp::PreferredHeight, kLogViewSize);
        bRes = m_pLogSelector->AddPage(pLog, LogKey(pJob)) >= 0;
        if (bRes) {
            INerUINativeInterface* pNative = NerUINativeOf(pLog);
            // The view writes its log through the control's own window; without a native interface
            // it is given null.
            pNew->SetLogView(pNative != nullptr ? pNative->GetOwnWindow() : nullptr);
        } else {
            m_pSyncTreeSelector->RemoveView(pJob);
        }
    }
    if (!bRes) {
        Assert(__LINE__, u"false");
        NerMainLog().Printf(u"CMainFrameV10::CreateSyncTreeAndLogForJob FAILED for job %s\n",
                            pJob->m_options.Name);
        return false;
    }
    pView = pNew.p;
    return true;
}

CSyncTreeDlgV10* CMainFrameV10::GetSyncTreeView(CSyncJobFromList* pJob) {
    // A null job gives null, which lets UpdateCommandStates pass the current job without testing
    // it first.
    return pJob != nullptr ? m_pSyncTreeSelector->FindView(pJob) : nullptr;
}

CSyncTreeDlgV10* CMainFrameV10::GetCurrentSyncTreeView() {
    return m_pSyncTreeSelector->GetCurrentView();
}

CJobListPane* CMainFrameV10::GetGroupListPane(CJobGroup* pGroup) {
    if (pGroup == nullptr)
        return nullptr;
    // Null both when no page has this key and when the page found is of another type.
    return dynamic_cast<CJobListPane*>(m_pGroupListSelector->FindKey(pGroup->Name));
}

INerUIElement* CMainFrameV10::GetJobViewWindow(int, CSyncJobFromList* pJob, bool bCreate) {
    CSyncTreeDlgV10* pView = GetSyncTreeView(pJob);
    // With bCreate false this is a mere lookup; with it true, a failed creation still leaves pView
    // null and the result is null.
    if (pView == nullptr && bCreate)
        CreateSyncTreeAndLogForJob(pJob, pView);
    return pView != nullptr ? pView->GetViewElement() : nullptr;
}

void CMainFrameV10::OnJobSettingsChanged(CSyncJobFromList* pJob, const CStringW& sReason) {
    CSyncTreeDlgV10* pView = GetSyncTreeView(pJob);
    if (pView == nullptr)
        return;
    // Results found under the old settings no longer say what a Sync would do.
    pView->DropAnalyzedState(sReason);
    pView->RefreshControls();
}

void CMainFrameV10::OnGlobalFiltersChanged() {
    m_pSyncTreeSelector->NotifyGlobalFiltersChanged();
}

void CMainFrameV10::CreateGroupListPane(CJobGroup* pGroup) {
    if (pGroup == nullptr ||
        m_pGroupListSelector->AddPage(new CJobListPane(pGroup, m_settings), pGroup->Name) < 0)
        Assert(__LINE__, u"bRes");
}

void CMainFrameV10::RemoveGroupListPane(CJobGroup* pGroup) {
    if (pGroup != nullptr)
        m_pGroupListSelector->RemoveKey(pGroup->Name);
}

void CMainFrameV10::SelectNewJob(const CStringW& sName) {
    // Chooses the group in which the new job will be visible. With no current group the job is
    // selected alone. A user group takes the job in; any other group is kept only if it already
    // contains the name. Otherwise the selection moves to the all-jobs group, or to no group if
    // there is none. The job must already be in the list, because the user-group case looks it up
    // by name.
    CJobGroup* pGroup = m_settings.GetCurrentGroup();
    if (pGroup == nullptr) {
        m_settings.SetCurrentJobAndGroup(sName, CStringW());
        return;
    }
    if (pGroup->Type == KR_GROUP_USER) {
        m_settings.AddJobToGroup(pGroup, m_settings.FindJobByName(sName));
        m_settings.SetCurrentJobAndGroup(sName, pGroup->Name);
        return;
    }
    if (pGroup->JobsInGroup.Contains(sName)) {
        m_settings.SetCurrentJobAndGroup(sName, pGroup->Name);
        return;
    }
    CJobGroup* pAll = m_settings.FindGroupByType(KR_GROUP_ALL_JOBS);
    m_settings.SetCurrentJobAndGroup(sName, pAll != nullptr ? pAll->Name : CStringW());
}

// ---- the toolbar's states ----

void CMainFrameV10::UpdateCommandStates() {
    // The AutoRun button depends on no job, so it is brought up to date before the branches below,
    // which may return early.
    KrBigButton& autoRun = m_buttons[KR_BTN_AUTORUN];
    autoRun.m_pPane->SetVisible(true);
    // Read once, so the caption and the icon agree even if the atomic flag changes in between.
    const bool bSuspended = g_bAutoSuspended.load();
    SetElementCaptionById(KrUIElementRef{autoRun.m_pPane, nullptr, autoRun.m_pText},
                          KrFrameTextId(bSuspended ? u"Cmd_SuspendAuto" : u"Cmd_EnableAuto"));
    autoRun.m_pIcon->SetIconId(bSuspended ? kIconAutoRunSuspended : kIconAutoRunOn);
    KeepLeftColumnFitting();

    CSyncTreeDlgV10* pView = nullptr;
    CSyncJobFromList* pJob = m_settings.GetCurrentJob();
    // Exactly one of the two branches sets the run buttons: the group's when the tree is shown
    // without a job, the job's otherwise. In any other view without a job,
    // GetSyncTreeView(nullptr) gives null and the method returns.
    if (m_nShownJobView == KR_JOBVIEW_TREE && pJob == nullptr) {
        CJobGroup* pGroup = m_settings.GetCurrentGroup();
        if (pGroup == nullptr)
            return;
        UpdateGroupCommandStates(pGroup);
    } else {
        pView = GetSyncTreeView(pJob);
        // A job without a view leaves the buttons as they are; JobSetCurrentWithGroup makes the
        // view before it calls this method.
        if (pView == nullptr)
            return;
        UpdateJobCommandStates(pJob);
        m_pSyncTreeSelector->EnableSelectionButtons(pView, true);
    }
    if (pView != nullptr)
        pView->RefreshControls();
    m_pSearchBar->SetTarget(nullptr);
}

void CMainFrameV10::UpdateGroupCommandStates(CJobGroup* pGroup) {
    // Sums up the group's jobs in one pass. Take job A busy and attended, and job B idle with
    // changes: A sets bRunning, B sets bCanAnalyze and bCanSync, and after the loop bRunning
    // clears bCanSync. Analyze and Stop are then enabled and Sync is disabled. An empty group
    // leaves all three false.
    bool bRunning = false;
    bool bCanAnalyze = false;
    bool bCanSync = false;
    for (int32_t i = 0; i < m_settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = m_settings.GetJobAt(i);
        // Group membership is kept by job name, so the names decide here.
        if (pJob == nullptr || !pGroup->JobsInGroup.Contains(pJob->m_options.Name))
            continue;
        const bool bBusy = pJob->IsBusy();
        // A busy unattended job neither brings up Stop nor blocks Sync for the rest of the group.
        if (bBusy && !pJob->m_options.AutoUnattended)
            bRunning = true;
        // A requested job is not busy yet but already has a run coming, so it does not make
        // Analyze available.
        if (!bBusy && pJob->GetRunState() != RUN_state_requested)
            bCanAnalyze = true;
        if (pJob->m_bHasChanges.load())
            bCanSync = true;
    }
    // Done after the loop, because a running job may come later in the list than one with changes.
    if (bRunning)
        bCanSync = false;
    auto ref = [this](int nIndex) { return KrUIElementRef{m_buttons[nIndex].m_pPane, nullptr, nullptr}; };
    EnableElement(ref(KR_BTN_ANALYZE), bCanAnalyze);
    EnableElement(ref(KR_BTN_SYNC), bCanSync);
    ShowElement(ref(KR_BTN_STOP), bRunning);
    EnableElement(ref(KR_BTN_STOP), bRunning);
    ShowElement(ref(KR_BTN_PAUSE), false);
    m_buttons[KR_BTN_AUTO].m_pIcon->SetIconId(kKrIconAutoPlain);
    // UpdateJobCommandStates shows and enables this group again, so both properties must be
    // handled in both methods.
    m_groups.SetEnabled(KR_GROUP_JOB_OPTS, false);
    m_groups.SetVisible(KR_GROUP_JOB_OPTS, false);
}

void CMainFrameV10::UpdateJobCommandStates(CSyncJobFromList* pJob) {
    // Read once, so that bRunning and bPaused describe the same moment. For an attended job in
    // RUN_state_sync_paused both are true: Analyze and Sync are disabled, Stop and Pause are
    // shown, and Pause carries the Btn_Resume text and the resume icon.
    const int32_t nState = pJob->GetRunState();
    const bool bRunning = IsRunningState(nState);
    const bool bPaused = KrIsPausedState(nState);
    const bool bUnattended = pJob->m_options.AutoUnattended;
    auto ref = [this](int nIndex) {
        return KrUIElementRef{m_buttons[nIndex].m_pPane, nullptr, m_buttons[nIndex].m_pText};
    };
    EnableElement(ref(KR_BTN_ANALYZE), !bRunning && !bUnattended);
    EnableElement(ref(KR_BTN_SYNC), !bRunning && pJob->m_bHasChanges.load());
    const bool bStopShown = bRunning && !bUnattended;
    for (int nIndex : {KR_BTN_STOP, KR_BTN_PAUSE}) {
        ShowElement(ref(nIndex), bStopShown);
        EnableElement(ref(nIndex), bStopShown);
    }

    KrBigButton& pause = m_buttons[KR_BTN_PAUSE];
    SetElementCaptionById(ref(KR_BTN_PAUSE), KrFrameTextId(bPaused ? u"Btn_Resume" : u"Btn_Pause"));
    SetElementTooltipById(ref(KR_BTN_PAUSE), KrFrameTextId(bPaused ? u"Tip_Paused" : u"Tip_Pause"));
    pause.m_pIcon->SetIconId(bPaused ? kKrIconResume : kKrIconPause);

    m_groups.SetVisible(KR_GROUP_JOB_OPTS, true);
    // The options are locked for the length of a run, pauses included, and under the NoJobOptions
    // policy.
    m_groups.SetEnabled(KR_GROUP_JOB_OPTS, !KrPolicyOn(u"NoJobOptions") && !bRunning);
    m_buttons[KR_BTN_AUTO].m_pIcon->SetIconId(KrHasAutoRun(pJob->m_options) ? kKrIconAutoOn
                                                                            : kKrIconAutoPlain);

    m_groups.SetEnabled(KR_GROUP_SIDES, true);
    m_direction.ShowJob(pJob);
    for (int side = 0; side < 2; ++side)
        m_sides[side].SetUrl(pJob->GetSideUrl(side));
}

// ---- the sides and the title ----

void CMainFrameV10::UpdateSideInfo(CSyncTreeDlgV10* pView, int nSide, const CStringW& sText,
                                   const KrSideDiskSpace& disk) {
    // Views of jobs in the background may report as well, and their data must not overwrite the
    // panes of the job on screen. The range test protects the two-element use of m_sides.
    if (pView == nullptr || pView != GetCurrentSyncTreeView() || nSide < 0 || nSide > 1)
        return;
    m_sides[nSide].SetStatusText(sText);
    m_sides[nSide].SetDiskSpace(disk);
}

void CMainFrameV10::SetCaptionSuffix(const CStringW& sSuffix) {
    m_sCaptionSuffix = sSuffix;
    // A job "Photos" gives the product name followed by " - Photos"; an empty suffix gives the
    // product name alone.
    const CStringW sTitle = sSuffix.IsEmpty() ? KrGetProductName() : KrGetProductName() + u" - " + sSuffix;
    SetTitle(sTitle.GetString());
}

// ---- the direction ----

bool CMainFrameV10::OnDirectionClick() {
    // Every path returns true, whether the drop-down opens or the click is refused.
    if (!m_direction.m_pClickable->IsEnabled())
        return true;
    if (KrPolicyOn(u"NoJobEdit")) {
        NerMainLog().Printf(u"Job Change Direction prohibited by NoJobEdit policy\n");
        return true;
    }
    if (m_pDirectionDropdown == nullptr) {
        m_pDirectionDropdown = new CJobDirectionDropdown(this);
        // The frame's own reference keeps the drop-down between clicks, so later clicks merely
        // place and show it.
        m_pDirectionDropdown->AddRef();
        m_pDirectionDropdown->SetStyle(0);
        m_pDirectionDropdown->CreateContent();
        if (m_pDirectionDropdown->Create(m_hWnd, nullptr, u"", WS_POPUP, 0) == nullptr) {
            NerMainLog().Printf(u"Cannot create the job direction drop-down\n");
            return true;
        }
    }
    const CNerUIRect r = m_pToolbarArea->GetRect();
    // The toolbar's rectangle is in the frame's client coordinates, while a popup is placed on the
    // screen, so both corners are converted together.
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    if (m_hWnd != nullptr)
        ::MapWindowPoints(m_hWnd, nullptr, corners, 2);
    RECT anchor{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    // Only the left edge moves: a toolbar from 100 to 900 on the screen has its middle at 500, and
    // the offset is taken from that.
    anchor.left = (anchor.left + anchor.right) / 2 - kKrDirectionDropdownOffset;
    m_pDirectionDropdown->SetAnchor(anchor, kKrDirectionDropdownAnchor);
    m_pDirectionDropdown->UpdateLayoutDefault();
    ::ShowWindow(m_pDirectionDropdown->m_hWnd, SW_SHOW);
    return true;
}

void CMainFrameV10::ChangeJobDirection(int32_t nDirection) {
    CSyncJobFromList* pJob = m_settings.GetCurrentJob();
    if (pJob == nullptr) {
        Assert(__LINE__, u"FALSE");
        return;
    }
    // Choosing the present direction again must not cost the user the analyzed results, so nothing
    // is saved or dropped.
    if (pJob->m_options.Direction == nDirection)
        return;
    // A run in progress works with the present direction, so the change is refused. The message is
    // skipped when the job has no progress sink or just the shared dummy one.
    if (pJob->IsBusy()) {
        CbJobProgress* pSink = pJob->GetProgress();
        if (pSink != nullptr && pSink != &KrDummyJobProgress())
            pSink->Message(0, u"Change Job Direction: Job is Busy\n");
        return;
    }
    // Copied before the first change, because ApplyJobChanges at the end needs the old settings
    // beside the new ones.
    const CSyncJob before(*pJob);
    pJob->m_options.Direction = nDirection;
    // These options are not restored later: changing from 1 to 0 and back to 1 leaves all three
    // off until the user sets them again.
    if (nDirection == 0) {
        // A two-way job propagates both sides' changes; the one-way options would delete there.
        pJob->m_options.PropagateDeletions = false;
        pJob->m_options.DeleteSourceAfterCopy = false;
        pJob->m_options.DeleteEmptyFoldersMove = false;
    }
    CStringW sReason;
    sReason.Format(u"Job '%s' direction changed to %d", pJob->m_options.Name, static_cast<int>(nDirection));
    // The new direction is already in memory, and the steps below run whether or not the save
    // succeeds.
    KrSaveJobListOrShowError(m_settings, sReason);
    OnJobSettingsChanged(pJob, u"Job Direction Changed");
    m_settings.ApplyJobChanges(pJob, before);
}

// ---- ISyncTreeFrame ----

bool CMainFrameV10::SetSyncTreeView(uint32_t nKey, INerUIElement* pHost) {
    // A second call with the same key replaces the earlier host.
    m_viewHosts[nKey] = pHost;
    return true;
}

void CMainFrameV10::RemoveSyncTreeView(uint32_t nKey) {
    m_viewHosts.erase(nKey);
}

void CMainFrameV10::ShowSideInfo(CSyncTreeDlgV10* pView, int nSide, const KrSideInfo& info) {
    KrSideDiskSpace disk;
    disk.m_nTotal = info.m_nTotal;
    disk.m_nFree = info.m_nFree;
    UpdateSideInfo(pView, nSide, info.m_sDescription, disk);
}

void CMainFrameV10::ShowTrayBalloon(const CStringW& sTitle, const CStringW& sText, DWORD dwIcon, int nSeconds) {
    // The text stays in the log also where no tray shows it.
    NerMainLog().Printf(u"Tray balloon: %s: %s\n", sTitle, sText);
    // The icon is compared as a whole, so a value with further flags, such as NIIF_ERROR with
    // NIIF_NOSOUND, matches none of the three and gives 3.
    const int nKind = dwIcon == NIIF_WARNING ? 0 : dwIcon == NIIF_ERROR ? 1 : dwIcon == NIIF_INFO ? 2 : 3;
    m_trayIcon.ShowBalloon(sText.GetString(), sTitle.GetString(), static_cast<UINT>(nSeconds), nKind);
}

void CMainFrameV10::HideTrayBalloon() {
    HideBalloon();
}

void CMainFrameV10::SetTaskbarProgressState(int nState) {
    m_nTaskbarState = nState;
    m_taskbar.SetProgressState(m_hWnd, static_cast<TBPFLAG>(nState));
}

void CMainFrameV10::OnJobRunFinished(CSyncJobFromList* pJob) {
    KrOnJobRunFinished(pJob);
}

// ---- ISyncTreeSelectorHost ----

CStringW CMainFrameV10::GetSearchText() {
    return m_pSearchBar->GetText();
}

void CMainFrameV10::SetSearchText(const CStringW& sText) {
    m_pSearchBar->SetText(sText);
}

void CMainFrameV10::CloseSearchBar() {
    // UpdateCommandStates ends with the same call, so a full refresh of the toolbar clears the
    // search target as well.
    m_pSearchBar->SetTarget(nullptr);
}

void CMainFrameV10::SetFiltersPaneFocused(bool bFocused) {
    m_bFiltersPaneFocused = bFocused;
}

void CMainFrameV10::ShowSaveError(const CStringW& sErr) {
    KrMsgBox(m_hWnd, sErr, MB_ICONERROR);
}

} // namespace NER
