#include "korvelan/main-program/job-options-command.h"

#include "korvelan/main-program/app-info.h"
#include "korvelan/main-program/logoff.h"
#include "korvelan/main-program/service-checks.h"
#include "korvelan/options/job-options-run.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/core/AccountManager.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-user.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/special-ops.h"
#include "synclib/runner/unattended-runner.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/startup/policies.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

KrJobOptionsDialogRunner g_pDialogRunner = nullptr;

INT_PTR RunDialog(CSyncJob& job, int nSheet, HWND hOwner) {
    return g_pDialogRunner != nullptr ? g_pDialogRunner(job, nSheet, hOwner)
                                      : KrRunJobOptionsDialog(job, nSheet, hOwner);
}

// The first sheet: General, Filters, Auto, Scripts, Advanced, Left, Right in the dialog's order.
// The Auto command takes the Filters sheet's place when the policy leaves that sheet out.
int SheetOfCommand(WORD wID) {
    switch (wID) {
    case kCmdJobFilters:
        return 1;
    case kCmdJobAutoOptions:
        return KrPolicyOn(u"NoOptionsFilters") ? 1 : 2;
    case kCmdLeftFolderOptions:
        return 5;
    case kCmdRightFolderOptions:
        return 6;
    default:
        return 0;
    }
}

KrFolderOptions& SideOptions(CJobOptions& o, int side) {
    return (side == 0 ? o.Side1 : o.Side2).m_Eff_Opts;
}
const KrFolderOptions& SideOptions(const CJobOptions& o, int side) {
    return (side == 0 ? o.Side1 : o.Side2).m_Eff_Opts;
}

const char16_t* SideName(int side) {
    return side == 0 ? u"left" : u"right";
}

// The retention the clean-up applies: the days kept, or -1 while that clean-up is off.
int32_t PreviousVersionDays(const CJobOptions& o) {
    return o.CleanupPreviousVersion ? o.SaveDaysPreviousVersion : -1;
}
int32_t PastVersionDays(const CJobOptions& o) {
    return o.CleanupPastVersions ? o.SaveDaysPastVersions : -1;
}

// The dialog shows and edits the folder password in the clear. False when the stored form could
// not be decrypted; the plain field then stays empty.
bool DecryptForEditing(CSyncJobFromList& job, int side) {
    KrFolderOptions& opts = SideOptions(job.m_options, side);
    opts.sPasswdPlain.Empty();
    DWORD eErr = 0;
    CStringW sErr;
    if (opts.GetPassword(opts.sPasswdPlain, eErr, sErr))
        return true;
    NerMainLog().Printf(u"Job '%s': cannot decrypt the %s folder's password: %s\n", job.m_options.Name,
                        CStringW(SideName(side)), sErr);
    return false;
}

// Back into the stored form, and the clear text dropped. A stored password that could not be
// decrypted is left as it is unless the dialog gave a new one: encrypting the empty field would
// erase it without the user having touched it.
void EncryptAfterEditing(CSyncJobFromList& job, int side, bool bDecrypted) {
    KrFolderOptions& opts = SideOptions(job.m_options, side);
    if (bDecrypted || !opts.sPasswdPlain.IsEmpty()) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!opts.SetPassword(opts.sPasswdPlain, eErr, sErr))
            NerMainLog().Printf(u"Job '%s': cannot encrypt the %s folder's password: %s\n",
                                job.m_options.Name, CStringW(SideName(side)), sErr);
    }
    opts.sPasswdPlain.Empty();
}

void DropPlainPasswords(CSyncJobFromList& job) {
    SideOptions(job.m_options, 0).sPasswdPlain.Empty();
    SideOptions(job.m_options, 1).sPasswdPlain.Empty();
}

// Moving a side's state folder between the sync folder and the profile folder is confirmed side
// by side; a refused move keeps the side's old place. The special operation that deletes the
// state folders of the confirmed sides (0 none).
int32_t ConfirmStateFolderMoves(CSyncJobFromList& job, const CJobOptions& before, HWND hOwner) {
    int32_t nOp = SpOp_None;
    for (int side = 0; side < 2; ++side) {
        KrFolderOptions& now = SideOptions(job.m_options, side);
        const bool bWas = SideOptions(before, side).bNoKrData;
        if (now.bNoKrData == bWas)
            continue;
        const CStringW sQuestion =
            now.bNoKrData
                ? CLocalizedString::LookupByName(
                      u"Warn_KeepKrData",
                      u"Are you sure you want to keep _KRDATA_ folder in Korvelan profile folder?\nThis "
                      u"option is "
                      u"for Advanced users only and you should read the manual before selecting it.")
                : CLocalizedString::LookupByName(
                      u"Warn_MoveKrData", u"Are you sure you want to move _KRDATA_ folder back to the sync "
                                          u"folder?\nThis option is for Advanced users and you should read "
                                          u"the manual first.");
        if (KrMsgBox(hOwner, sQuestion, MB_YESNO | MB_ICONWARNING) != IDYES) {
            now.bNoKrData = bWas;
            continue;
        }
        if (side == 0)
            nOp = SpOp_DeleteStateFolderLeft;
        else
            nOp = nOp == SpOp_DeleteStateFolderLeft ? SpOp_DeleteStateFolders : SpOp_DeleteStateFolderRight;
    }
    return nOp;
}

bool SideOptionsChanged(const KrFolderOptions& a, const KrFolderOptions& b) {
    return a.bNoKrData != b.bNoKrData || a.bTrustStateFile != b.bTrustStateFile ||
           a.bEncryptFiles != b.bEncryptFiles || a.bEncryptPaths != b.bEncryptPaths ||
           a.bCompareCheckSums != b.bCompareCheckSums;
}

// The changes after which the job's last analysis no longer describes what a sync would do.
bool RunOptionsChanged(const CJobOptions& now, const CJobOptions& before) {
    return SideOptionsChanged(now.Side1.m_Eff_Opts, before.Side1.m_Eff_Opts) ||
           SideOptionsChanged(now.Side2.m_Eff_Opts, before.Side2.m_Eff_Opts) ||
           now.Direction != before.Direction || now.PropagateDeletions != before.PropagateDeletions ||
           now.DeleteSourceAfterCopy != before.DeleteSourceAfterCopy ||
           now.DetectMovesAndRenames != before.DetectMovesAndRenames ||
           now.LinksOption != before.LinksOption || now.AutoUnattended != before.AutoUnattended ||
           !(now.Filters == before.Filters);
}

// No Auto run without both folders, no schedule action without a time, no unattended mode without
// an Auto run.
void MakeAutoOptionsConsistent(CSyncJobFromList& job) {
    CJobOptions& o = job.m_options;
    if (job.GetSideUrl(0).IsEmpty() || job.GetSideUrl(1).IsEmpty())
        KrResetAutoRun(o);
    if (o.OnScheduleAction != KR_AUTO_NONE && o.Schedule.IsEmpty())
        o.OnScheduleAction = KR_AUTO_NONE;
    if (o.AutoUnattended && !KrHasAutoRun(o))
        o.AutoUnattended = false;
}

// An unattended job needs a runner of this profile: the runner service or the desktop's runner,
// whichever runs. When neither runs, the desktop's runner is started first: it is the user's own
// program, needs neither root nor a password, and runs the job at once. Only when it cannot be
// started is the service offered, once, and the mode switched off when still none runs after
// that (declined, or a set-up that failed), so that the job is never left unattended with nobody
// to run it. A portable profile has no runner.
void CheckRunner(CSyncJobFromList& job, HWND hOwner) {
    CJobOptions& o = job.m_options;
    if (!o.AutoUnattended || NerIsPortableProfile())
        return;
    for (bool bAsked = false;; bAsked = true) {
        const KrRunnerKind runner = bAsked ? KrWhoRunsUnattendedJobs(g_sProfileFolder)
                                           : KrRunnerForUnattendedJobs(u"Job '" + o.Name + u"'");
        if (runner != KrRunnerKind::kNone) {
            NerMainLog().Printf(u"Job '%s': runs unattended in %s\n", o.Name, KrRunnerKindName(runner));
            return;
        }
        if (bAsked) {
            o.AutoUnattended = false;
            return;
        }
        const CStringW sQuestion = CLocalizedString::LookupByName(
            u"KrRunnerSetup_Request",
            u"Korvelan Runner Service is needed to run jobs in Unattended mode.\nDo you want to set it up "
            u"(recommended)?");
        if (KrMsgBox(hOwner, sQuestion, MB_YESNO | MB_ICONWARNING) != IDYES)
            continue;
        CStringW sErr;
        if (!KrElevateRunnerSetup(true, NerGetDomainUserName(), g_sProfileFolder, hOwner, sErr))
            NerMainLog().Printf(u"Job '%s': Runner Setup start err: %s\n", o.Name, sErr);
    }
}

} // namespace

KrJobOptionsDialogRunner KrSetJobOptionsDialogRunnerForTests(KrJobOptionsDialogRunner pRunner) {
    KrJobOptionsDialogRunner pOld = g_pDialogRunner;
    g_pDialogRunner = pRunner;
    return pOld;
}

LRESULT KrMainFrmCommon::JobOptions(WORD, WORD wID, HWND, BOOL&) {
    if (KrPolicyOn(u"NoJobEdit")) {
        NerMainLog().Printf(u"Job Options disabled by policy NoJobEdit\n");
        return 0;
    }
    if (KrPolicyOn(u"NoJobOptions")) {
        NerMainLog().Printf(u"JobOptions disabled by policy NoJobOptions\n");
        return 0;
    }
    CKorvelanSettings& settings = KrSettings();
    CSyncJobFromList* pJob = nullptr;
    settings.GetSingleSelectedJob(pJob);
    if (pJob == nullptr) {
        NerMainLog().Printf(u"Job Options: No job or Too many selected\n");
        return 0;
    }
    // A job handed to the runner runs in the runner's process: its options may be edited here.
    if (pJob->IsBusy() && !pJob->m_bUnderRunner.load()) {
        NerMainLog().Printf(u"JobOptions: cannot be shown while running\n");
        return 0;
    }
    if (wID == kCmdJobFilters && KrPolicyOn(u"NoOptionsFilters")) {
        NerMainLog().Printf(u"JobFilters disabled by policy NoOptionsFilters\n");
        return 0;
    }
    const int nSheet = SheetOfCommand(wID);
    CJobOptions& o = pJob->m_options;
    const int32_t nPreviousDays = PreviousVersionDays(o);
    const int32_t nPastDays = PastVersionDays(o);
    NerMainLog().Printf(u"Job '%s': Open Options dialog\n", o.Name);

    const bool bDecrypted[2] = {DecryptForEditing(*pJob, 0), DecryptForEditing(*pJob, 1)};
    const CJobOptions before(o);
    const CSyncJob jobBefore(*pJob);
    const HWND hOwner = GetWindowHandle();
    if (RunDialog(*pJob, nSheet, hOwner) != IDOK) {
        DropPlainPasswords(*pJob);
        NerMainLog().Printf(u"Job '%s': Close Options dialog.\n", o.Name);
        return 0;
    }
    EncryptAfterEditing(*pJob, 0, bDecrypted[0]);
    EncryptAfterEditing(*pJob, 1, bDecrypted[1]);

    int32_t nSpecialOp = ConfirmStateFolderMoves(*pJob, before, hOwner);
    const bool bChanged = RunOptionsChanged(o, before);
    MakeAutoOptionsConsistent(*pJob);
    CheckRunner(*pJob, hOwner);

    // The schedule is armed again from the new options at the next tick.
    pJob->m_wakeTimer.Close();
    pJob->m_tWakeUpTime = 0;
    pJob->m_nScheduleSearchMinute = -1;

    const bool bUnderRunner = pJob->m_bUnderRunner.load();
    if (o.AutoUnattended && !bUnderRunner && !pJob->IsBusy())
        OnJobSettingsChanged(pJob, u"Unattended Option On");
    if (bChanged)
        OnJobSettingsChanged(pJob, u"Job Options Changed");
    if (!o.AutoUnattended && bUnderRunner && !pJob->IsBusy()) {
        // Back from the runner: this program runs the job again, without an at-start run.
        pJob->m_bUnderRunner = false;
        pJob->m_bAutoRunRequested = true;
        settings.SetJobRunState(pJob, RUN_state_not_analyzed, RUN_result_null);
    }
    // Saving options never starts the job as if the program had just started.
    if (o.OnStartAction != KR_AUTO_NONE)
        pJob->m_bAutoRunRequested = true;
    for (KrFolderCoords* pSide : {&o.Side1, &o.Side2})
        if (!pSide->m_Eff_Conn.m_sUrl.IsEmpty())
            KrAccounts().AddServerAccount(*pSide);
    UpdateCommandStates();
    KrSaveJobListOrShowError(settings, u"User saved Job: " + o.Name);
    if (o.OnLogoutAction == KR_AUTO_SYNC)
        KrCheckAutoEndTasks(
            CLocalizedString::LookupByName(u"Str_SyncOnLogoffJobs", u"Sync on Logoff is set for jobs:") +
            u"\n" + o.Name);

    settings.ApplyJobChanges(pJob, jobBefore);
    pJob->StopFileMonitoring(u"Options Changed", true);
    // A new retention is applied to what is kept already; that replaces a state folder's removal.
    if (PreviousVersionDays(o) != nPreviousDays || PastVersionDays(o) != nPastDays)
        nSpecialOp = SpOp_DeleteCleanupMarkers;
    if (nSpecialOp != SpOp_None)
        StartSpecialOps(pJob, true, nSpecialOp);
    NerMainLog().Printf(u"Job '%s': Close Options dialog.\n", o.Name);
    return 0;
}

} // namespace NER
