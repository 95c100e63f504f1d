/*
 * Runs the commands that create, copy, rename and delete jobs and groups, each as a straight line
 * of steps: policy test, choice of target, prompt or question, name check, change of the settings,
 * then save. A step that fails or is declined returns early, so the later steps can rely on all
 * the earlier ones. The handlers return 0 on every path and report through the main log or a
 * message box. Helpers in the unnamed namespace take the frame because it owns the boxes they
 * show. The one piece of state kept here is the pointer to the new-job flow.
 */
#include "korvelan/main-program/job-list-editing.h"

#include "korvelan/main-program/app-info.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-localize.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/policies.h"
#include "windows-gui/gui/NerShellUtil.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

namespace {

// A plain function is needed here because a member function such as RunNewJobWizard does not fit
// the KrNewJobFlow pointer type.
CStringW RunWizard(KrMainFrmCommon& frame) {
    return frame.RunNewJobWizard();
}

// Never null: it starts as the wizard, and KrSetNewJobFlowForTests turns null into the wizard, so
// RunNewJobFlow calls it without a test.
KrNewJobFlow g_newJobFlow = &RunWizard;

CStringW RunNewJobFlow(KrMainFrmCommon& frame) {
    return g_newJobFlow(frame);
}

CStringW Text(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(szKey, szEnglish);
}

// The text with its "%1" given.
CStringW Text1(const char16_t* szKey, const char16_t* szEnglish, const CStringW& s1) {
    // The value goes in after the lookup, so a translation may put "%1" wherever its grammar wants
    // it. With a count of 3, "delete %1 selected jobs?" becomes "delete 3 selected jobs?".
    CStringW sText = Text(szKey, szEnglish);
    sText.Replace(u"%1", s1);
    return sText;
}

// The policy's refusal: one log line, nothing shown.
bool RefusedByPolicy(const char16_t* szLine) {
    // Returns true when the caller must stop. The line serves as the Printf format itself, so it
    // must contain no percent sign; the callers pass fixed texts.
    if (!KrPolicyOn(u"NoJobListEdit"))
        return false;
    NerMainLog().Printf(szLine);
    return true;
}

int32_t Ask(KrMainFrmCommon& frame, const CStringW& sText) {
    // Callers go on only when the answer equals IDYES, so any other result counts as a no.
    return KrMsgBox(frame.GetWindowHandle(), sText, MB_YESNO | MB_ICONQUESTION);
}

void ShowError(KrMainFrmCommon& frame, const CStringW& sText) {
    KrMsgBox(frame.GetWindowHandle(), sText, MB_ICONERROR);
}

// Used in the delete loop, where one job's trouble does not stop the others; ShowError is for a
// failure that ends the command.
void ShowWarning(KrMainFrmCommon& frame, const CStringW& sText) {
    KrMsgBox(frame.GetWindowHandle(), sText, MB_ICONWARNING);
}

// The prompt shown over the main window; true with the entered text on OK.
bool AskName(KrMainFrmCommon& frame, KrNamePrompt kind, const CStringW& sText, CStringW& sName) {
    // The reference keeps the dialog object alive after DoModal returns, so its text can still be
    // read. On anything but OK, sName is left untouched.
    CNerRefPtr<CItemRenameDlg> pDlg = KrMakeNamePrompt(kind, sText);
    if (pDlg->DoModal(frame.GetWindowHandle()) != CItemRenameDlg::kIdOk)
        return false;
    sName = pDlg->m_sText;
    return true;
}

void DeleteGroup(KrMainFrmCommon& frame, CKorvelanSettings& settings, CJobGroup* pGroup) {
    NerMainLog().Printf(u"Command: Delete Group\n");
    // Only groups of the user type can be deleted; for any other type the command ends here
    // without a message.
    if (pGroup->Type != KR_GROUP_USER)
        return;
    if (Ask(frame, Text1(u"Str_AskDeleteGroup", u"Do you really want to delete group '%1'?", pGroup->Name)) !=
        IDYES)
        return;
    NerMainLog().Printf(u"Deleting Group '%s'.\n", pGroup->Name);
    CJobGroup* pAll = settings.FindGroupByType(KR_GROUP_ALL_JOBS);
    // The current selection moves to the all-jobs group, with no current job, while the doomed
    // group still exists, so the current names do not point at a removed group. Without an
    // all-jobs group both names become empty.
    settings.SetCurrentJobAndGroup(CStringW(), pAll != nullptr ? pAll->Name : CStringW());
    // The views learn of the group after the list has let it go: they get a copy, as the list's
    // record is freed with it.
    CJobGroup removed = *pGroup;
    // The name comes from the copy, as a reference into the list's own record could dangle while
    // that record is being removed.
    settings.RemoveGroup(removed.Name);
    frame.RemoveGroupListPane(&removed);
    KrSaveJobListOrShowError(settings, u"Group Deleted");
}

void RenameGroup(KrMainFrmCommon& frame, CKorvelanSettings& settings, CJobGroup* pGroup) {
    NerMainLog().Printf(u"Command: Group Rename\n");
    if (pGroup->Type != KR_GROUP_USER)
        return;
    // A copy, because the old name is still needed after the prompt for the comparison, the log
    // line and the lookup in the list.
    const CStringW sOld = pGroup->Name;
    CStringW sNew;
    if (!AskName(frame, KrNamePrompt::RenameGroup, sOld, sNew))
        return;
    CStringW sErr;
    if (!KrCheckGroupName(settings, false, sNew, sErr)) {
        ShowError(frame, sErr);
        return;
    }
    // OK on an unchanged name ends here, after the name check, so the list is neither touched nor
    // saved.
    if (sNew == sOld)
        return;
    NerMainLog().Printf(u"Renaming Group '%s' to '%s'.\n", sOld, sNew);
    if (!settings.RenameGroup(sOld, sNew))
        return;
    // The caption changes only once the list has accepted the name, so it does not show a name
    // that was refused.
    frame.SetCaptionSuffix(sNew);
    KrSaveJobListOrShowError(settings, u"Renamed Group");
}

void RenameJob(KrMainFrmCommon& frame, CKorvelanSettings& settings) {
    NerMainLog().Printf(u"Command: Job -> Rename\n");
    CSyncJobFromList* pJob = nullptr;
    settings.GetSingleSelectedJob(pJob);
    if (pJob == nullptr) {
        NerMainLog().Printf(u"Job Rename: No single job selected\n");
        return;
    }
    // Tested before the prompt, so the user is not asked for a name that could not be applied.
    if (pJob->IsBusy()) {
        ShowError(frame, u"Job is Running. Stop Job to rename it");
        return;
    }
    const CStringW sOld = pJob->m_options.Name;
    CStringW sNew;
    if (!AskName(frame, KrNamePrompt::RenameJob, sOld, sNew))
        return;
    CStringW sErr;
    // The old name goes along with the new one because the job being renamed is itself still in
    // the list under it.
    if (!KrCheckJobName(settings, false, sNew, sOld, sErr)) {
        ShowError(frame, sErr);
        return;
    }
    if (sNew == sOld)
        return;
    NerMainLog().Printf(u"Renaming Job '%s' to '%s'.\n", sOld, sNew);
    // The rules were applied above; a refusal here would be the list's own, shown like theirs.
    if (!settings.RenameJob(pJob, sNew, sErr)) {
        ShowError(frame, sErr);
        return;
    }
    frame.SetCaptionSuffix(sNew);
    KrSaveJobListOrShowError(settings, u"Renamed Job");
}

} // namespace

// ---- the shared pieces --------------------------------------------------------------------------

CNerRefPtr<CItemRenameDlg> KrMakeNamePrompt(KrNamePrompt kind, const CStringW& sText) {
    CNerRefPtr<CItemRenameDlg> pDlg = new CItemRenameDlg(sText);
    switch (kind) {
    case KrNamePrompt::RenameJob:
        pDlg->m_sTitle = Text(u"Title_RenameJob", u"Rename Job");
        pDlg->m_sPrompt = Text(u"Str_JobName", u"Enter Job Name");
        break;
    case KrNamePrompt::RenameGroup:
        pDlg->m_sTitle = Text(u"Title_RenameGroup", u"Rename Group");
        pDlg->m_sPrompt = Text(u"Str_GroupName", u"Enter Group Name");
        break;
    case KrNamePrompt::CloneJob:
        pDlg->m_sTitle = Text(u"Title_CloneJob", u"Clone Job");
        pDlg->m_sPrompt = Text(u"Str_JobName", u"Enter Job Name");
        // A clone is a new name: there is no previous one.
        pDlg->m_sInitialText.Empty();
        break;
    }
    // Laid out last, once the title, the prompt and, for a clone, the emptied initial text are in
    // place.
    pDlg->BuildLayout();
    return pDlg;
}

CStringW KrProposeCloneName(const CKorvelanSettings& settings, const CStringW& sName) {
    // Cloning a clone therefore does not stack numbers. If the list holds "Photos" and "Photos
    // (1)", cloning either one tries "Photos (1)", finds it taken and proposes "Photos (2)".
    const CStringW sBase = KrStripCopyNumber(sName);
    CStringW sProposal;
    // The list holds at most kMaxJobs names, so a free number comes before this bound.
    for (int n = 1; n <= CKorvelanSettings::kMaxJobs + 1; ++n) {
        sProposal.Format(u"%s (%d)", sBase, n);
        if (settings.FindIndexByName(sProposal) < 0)
            break;
    }
    return sProposal;
}

CStringW KrTemplatesFolder() {
    // Only builds the path; OnJobSaveAsTemplate creates the folder when it is needed.
    return g_sProfileFolder + u"/Templates";
}

CStringW KrTemplateFilter() {
    static const char16_t kFilter[] = u"Korvelan Templates (*.krt)\0*.krt\0All Files (*.*)\0*.*";
    // The length is passed explicitly because the text contains zeros: a constructor that looked
    // for the terminator would stop after the first description. The minus one leaves out the
    // literal's own closing zero.
    return CStringW(kFilter, static_cast<int>(sizeof kFilter / sizeof kFilter[0]) - 1);
}

void KrJobListClearSelection(HWND hListView) {
    LVITEMW item{};
    // The mask names the bits to change and the zero state clears them; an item's other state bits
    // stay as they are.
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = 0;
    // The count is asked again each step: a list that changes under the loop is not overrun.
    for (int i = 0; i < static_cast<int>(::SendMessageW(hListView, LVM_GETITEMCOUNT, 0, 0)); ++i)
        ::SendMessageW(hListView, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
}

KrNewJobFlow KrSetNewJobFlowForTests(KrNewJobFlow flow) {
    // The returned pointer can be passed back later to put the previous flow in place again.
    const KrNewJobFlow old = g_newJobFlow;
    g_newJobFlow = flow != nullptr ? flow : &RunWizard;
    return old;
}

// ---- the commands -------------------------------------------------------------------------------

LRESULT KrMainFrmCommon::OnJobNew(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Job -> New\n");
    if (RefusedByPolicy(u"Job New prohibited by NoJobListEdit policy\n"))
        return 0;
    // An empty name means that no job was made, so the selection stays where it was.
    const CStringW sName = RunNewJobFlow(*this);
    if (!sName.IsEmpty())
        SelectNewJob(sName);
    return 0;
}

LRESULT KrMainFrmCommon::OnJobSaveAsTemplate(WORD, WORD, HWND, BOOL&) {
    CKorvelanSettings& settings = KrSettings();
    CSyncJobFromList* pJob = nullptr;
    settings.GetSingleSelectedJob(pJob);
    if (pJob == nullptr) {
        NerMainLog().Printf(u"Job Save as Template: No job selected\n");
        return 0;
    }
    NerMainLog().Printf(u"Job '%s': Save as Template\n", pJob->m_options.Name);
    const CStringW sFolder = KrTemplatesFolder();
    DWORD eErr = 0;
    CStringW sErr;
    // Created before the dialog opens, since the dialog starts in this folder. Mode 0755 lets the
    // owner write and everyone else read and enter.
    if (!NerCreateFolderPath(sFolder, kNerAttrUnixMode | 0755, eErr, sErr)) {
        ShowError(*this, sErr);
        return 0;
    }
    CStringW sPath;
    if (!NerFileOpenDialog(false, kKrTemplateExtension, pJob->m_options.Name, kKrTemplateDialogFlags,
                           KrTemplateFilter(), sFolder, GetWindowHandle(), sPath))
        return 0;
    // A template leaves the right side to the job made from it.
    CSyncJobFromList copy(*pJob);
    // Done on the copy, so the job in the list keeps its right folder.
    copy.m_options.Side2.m_Eff_Conn.m_sUrl.Empty();
    NerMainLog().Printf(u"Save Template to %s\n", sPath);
    CNerStreamPtr stream;
    if (!NerOpenWriteStream(sPath, false, CStringA(), stream, eErr, sErr) || !stream) {
        ShowError(*this, sErr);
        return 0;
    }
    // The file is written whole when the stream closes: a failed write leaves the file as it
    // was, and a close that fails is the failure of the save itself.
    if (!copy.m_options.PutTix(*stream, true, 0, eErr, sErr)) {
        ShowError(*this, sErr);
        stream->Abandon();
        return 0;
    }
    // Reached only after a complete write; the failure path above abandons the stream instead of
    // closing it.
    if (!stream->Close(eErr, sErr))
        ShowError(*this, sErr);
    return 0;
}

LRESULT KrMainFrmCommon::OnJobDelete(WORD, WORD, HWND, BOOL&) {
    if (RefusedByPolicy(u"Job Delete prohibited by NoJobListEdit policy\n"))
        return 0;
    CKorvelanSettings& settings = KrSettings();
    CNerList<CSyncJobFromList*> jobs;
    settings.GetSelectedJobs(jobs, false);
    CStringW sJob, sGroup;
    settings.GetCurrentNames(sJob, sGroup);
    CJobGroup* pGroup = sGroup.IsEmpty() ? nullptr : settings.FindGroup(sGroup);
    // The current group is the target only when no job is selected; with jobs selected, the
    // command deletes those and leaves the group alone.
    if (pGroup != nullptr && jobs.IsEmpty()) {
        DeleteGroup(*this, settings, pGroup);
        return 0;
    }
    NerMainLog().Printf(u"Command: Delete Selected Jobs\n");
    const int nCount = static_cast<int>(jobs.GetCount());
    if (nCount == 0)
        return 0;
    CStringW sQuestion;
    if (nCount == 1) {
        sQuestion = Text1(u"Str_AskDeleteJob1", u"Do you really want to delete job '%1'?",
                          jobs.GetHead()->m_options.Name);
    } else {
        CStringW sCount;
        sCount.Format(u"%d", nCount);
        sQuestion = Text1(u"Str_AskDeleteSelJob1", u"Do you really want to delete %1 selected jobs?", sCount);
    }
    if (Ask(*this, sQuestion) != IDYES)
        return 0;
    NerMainLog().Printf(u"Delete %d jobs.\n", nCount);
    for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;) {
        // GetNext moves the position on before the job is deleted, and this list holds just
        // pointers, so deleting a job does not disturb the loop.
        CSyncJobFromList* pJob = jobs.GetNext(pos);
        // Copied because the warning after DeleteJob needs the name, and the job should not be
        // read any more by then.
        const CStringW sName = pJob->m_options.Name;
        // Asked for each job after the confirmation, so it reflects the state at the moment of
        // deletion. With three jobs confirmed and one running, the other two are still deleted.
        if (pJob->IsBusy()) {
            ShowWarning(*this, u"Job is Running, cannot delete it: " + sName);
            continue;
        }
        // The view closes before its job goes, so it never shows a destroyed job.
        INerUIElement* pView = GetJobViewWindow(settings.GetJobIndex(pJob), pJob, false);
        INerUINativeInterface* pNative = pView != nullptr ? NerUINativeOf(pView) : nullptr;
        // SendMessageW returns only after the window has handled the message, which a posted
        // message would not ensure. A job without a view window skips this step.
        if (const HWND hView = pNative != nullptr ? pNative->GetOwnWindow() : nullptr)
            ::SendMessageW(hView, WM_CLOSE, 0, 1);
        NerMainLog().Printf(u"Deleting Job '%s'.\n", sName);
        CStringW sErr;
        if (!settings.DeleteJob(pJob, sErr))
            ShowWarning(*this, u"Cannot delete job " + sName + u": " + sErr);
    }
    // One save covers the whole batch, including a batch in which some jobs were skipped or
    // refused.
    KrSaveJobListOrShowError(settings, u"Deleted Jobs");
    if (settings.GetJobCount() == 0)
        RunNewJobFlow(*this);
    return 0;
}

LRESULT KrMainFrmCommon::OnJobRename(WORD, WORD, HWND, BOOL&) {
    if (RefusedByPolicy(u"Job Rename prohibited by NoJobListEdit policy\n"))
        return 0;
    CKorvelanSettings& settings = KrSettings();
    CStringW sJob, sGroup;
    settings.GetCurrentNames(sJob, sGroup);
    CJobGroup* pGroup = sGroup.IsEmpty() ? nullptr : settings.FindGroup(sGroup);
    // The group is renamed only when there is no current job; otherwise the command goes to
    // RenameJob, which asks for a single selected job itself.
    if (pGroup != nullptr && sJob.IsEmpty())
        RenameGroup(*this, settings, pGroup);
    else
        RenameJob(*this, settings);
    return 0;
}

LRESULT KrMainFrmCommon::OnJobClone(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Job -> Clone\n");
    if (RefusedByPolicy(u"Job Clone prohibited by NoJobListEdit policy\n"))
        return 0;
    CKorvelanSettings& settings = KrSettings();
    CSyncJobFromList* pJob = nullptr;
    settings.GetSingleSelectedJob(pJob);
    if (pJob == nullptr) {
        NerMainLog().Printf(u"Job Clone: No job selected\n");
        return 0;
    }
    CStringW sName;
    if (!AskName(*this, KrNamePrompt::CloneJob, KrProposeCloneName(settings, pJob->m_options.Name), sName))
        return 0;
    CStringW sErr;
    // The proposal was free, but the user may have typed something else, so the entered name is
    // checked as a new one, with no old name to allow for.
    if (!KrCheckJobName(settings, true, sName, CStringW(), sErr)) {
        ShowError(*this, sErr);
        return 0;
    }
    if (!settings.CloneJob(pJob, sName, sErr)) {
        ShowError(*this, sErr);
        return 0;
    }
    KrSaveJobListOrShowError(settings, u"Cloned Job to " + sName);
    return 0;
}

} // namespace NER
