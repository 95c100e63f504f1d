// The Scripts sheet of the job options dialog: the programs or e-mail addresses a job run calls
// before analysis, after an analysis without changes and after a sync. The texts lose white
// space at both ends on their way into the job (and Save trims them again, also when this sheet
// is not built).
#include "korvelan/options/job-options-dlg.h"

namespace NER {

void CJobOptionsDlg2::BuildScriptsSheet() {
    if (m_pJob == nullptr)
        return;
    CJobOptions& o = m_pJob->GetOptions();
    constexpr auto* T = &KrJobOptionsText;
    constexpr auto* Id = &KrJobOptionsId;
    CNerRefPtr<CNerFormTrimConverter> pTrim(new CNerFormTrimConverter());

    BeginVGroup(Id(u"grp_scripts_sheet"));
    BeginTitledVGroup(T(u"Str_CallingProgramEmail", u"Calling Programs and Sending E-mails"));
    AddEditBox(
        Id(u"pre-analyze-action"), new CEditStorage(u"pre-analyze-action", &o.PreAnalyzeScriptOrEmail),
        T(u"Str_PreAnalyze", u"Pre analyze:"),
        T(u"Help_PreAnalyzeProgram",
          u"If E-mail address then send log to this e-mail before Analyze starts (using server in Tools -> "
          u"Program Options -> Connect). If program name with parameters, run this Program before Analyze "
          u"starts"),
        pTrim);
    AddEditBox(
        Id(u"post-analyze-action"), new CEditStorage(u"post-analyze-action", &o.PostAnalyzeScriptOrEmail),
        T(u"Str_PostAnalyzeNoChanges", u"Post analyze with no changes:"),
        T(u"Help_PostAnalyzeEmailOrProgram",
          u"If E-mail address then send Analyze log to this e-mail when Analyze finishes with No Changes "
          u"(using server in Tools -> Program Options -> Connect). If program name with arguments, run this "
          u"Program when Analyze finishes with No Changes."),
        pTrim);
    AddEditBox(
        Id(u"post-sync-action"), new CEditStorage(u"post-sync-action", &o.PostSyncScriptOrEmail),
        T(u"Str_PostSync", u"Post sync:"),
        T(u"Help_PostSyncEmailOrProgram",
          u"If E-mail address then send Sync log to this e-mail when Sync (with Changes) finishes (using "
          u"server in Tools -> Program Options -> Connect). If program name with arguments, run this Program "
          u"when Sync (with Changes) finishes"),
        pTrim);
    // The legends are lists, one line each.
    auto Lines = [](CNerFormStatic* pStatic) {
        pStatic->GetTextElement()->SetProperty(NerUIProp::Multiline, true);
    };
    Lines(AddStatic(
        Id(u"custom-script-legend"),
        T(u"Str_ScriptOptLegend",
          u"\n'errors: ' prefix: run/email only if errors occur\n'nowait: ' prefix: do not wait for program "
          u"to finish\n'noattach: ' prefix: do not attach log file to email\nreports@example.com: Email text "
          u"with variables -- send custom email\n")));
    AddStatic(Id(u"custom-var-capt"),
              T(u"Str_Variables", u"Variables can be used in program/email arguments:"));
    // The language table writes each "%" of this text doubled.
    CStringW sVariables = T(
        u"Str_VarOptLegend",
        u"%%JOBNAME%%\tjob name\n%%RESULT%%\tresult: empty for ok or 'error message'\n%%LOGPATH%%\tlog file "
        u"path\n%%LF%% %%RF%%\tleft or right folder\n%%LF_ACT%%\tleft folder resolved\n%%RF_ACT%%\tright "
        u"folder "
        u"resolved\n%%CHANGED%%\tnumber of Changed Items in Post-Analyze\n%%ERRORS%%\tnumber of Errors in "
        u"Post-Analyze or Post-Sync\n%%CONFLICTS%%\tnumber of Conflicts in Post-Analyze or Post-Sync\n"
        u"%%SYNCOK%%\tnumber of Synced-OK items in Post-Sync\n%%SYNCCHG%%\tnumber of Synced-OK file changes "
        u"in "
        u"Post-Sync\n%%TSTART%%\ttime started\n%%TFINISH%%\ttime finished\n%%TELAPSED%%\trun duration in "
        u"min");
    sVariables.Replace(u"%%", u"%");
    Lines(AddStatic(Id(u"custom-var-legend"), sVariables));
    EndGroup();
    EndGroup(); // grp_scripts_sheet
}

} // namespace NER
