// The Auto sheet of the job options dialog: when the job runs by itself (on file change, when
// both folders connect, at program start, periodically, at log-off, on a schedule), whether its
// automatic runs go to the runner service, and the safety settings of automatic runs.
//
// The six trigger boxes show an action member as checked (1 Analyze, 2 Analyze and Sync, 3 Sync)
// or unchecked (0); to the rules a checked box reads 2. A box the user leaves checked keeps the
// action the job holds: saving an untouched Analyze-only trigger must not make the job start
// synchronising by itself. Only a box that ends unchecked stores 0, one newly checked stores 2.
//
// The schedule is no field: the Configure button edits the dialog's copy of it, which Save
// stores with the other fields.
#include "korvelan/options/job-options-dlg.h"
#include "korvelan/options/schedule-dlg.h"
#include "windows-gui/gui/NerFormStyle.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

// Stored action against shown box, both ways: 0 unchecked, 1 to 3 checked; a checked box
// reads 2. Another action passes to the box unchanged.
CNerFormItemValueMap* MakeTriggerConverter() {
    // Three stored values share the shown value true, so order decides what a checked box reads
    // back: action 2 has to come after 1 and 3. If 3 came last, a checked box would read 3,
    // CTriggerStorage would miss the 2 it tests for, and the rules that compare with 2 would stop
    // matching.
    auto* pMap = new CNerFormItemValueMap();
    pMap->AddPair(CNerUIVariant(int32_t{1}), CNerUIVariant(true));
    pMap->AddPair(CNerUIVariant(int32_t{3}), CNerUIVariant(true));
    // The last pair of a shown value gives its stored value.
    pMap->AddPair(CNerUIVariant(int32_t{KR_AUTO_SYNC}), CNerUIVariant(true));
    pMap->AddPair(CNerUIVariant(int32_t{KR_AUTO_NONE}), CNerUIVariant(false));
    return pMap;
}

// A trigger's action member: a checked box (2 from the converter) over a member that held an
// action keeps that action.
class CTriggerStorage : public CNerFormVariableStorage {
public:
    // Takes the held action when the sheet is built, before a Save can write the member, so Store
    // can still tell what the job held.
    explicit CTriggerStorage(int32_t* pAction) : CNerFormVariableStorage(pAction), m_nHeld(*pAction) {}
    bool Store(const CNerUIVariant& value, bool& bChanged, CStringW& sError) override {
        // The type is tested before the number is read, so a value that is no integer skips the
        // special case and goes to the base class as it is.
        const bool bChecked = value.GetType() == CNerUIVariant::enInt && value.GetInt() == KR_AUTO_SYNC;
        // With a held 1, an incoming 2 stores 1; with a held 0 it stores 2, which turns the
        // trigger on. A box unchecked and checked again before Save also gets its old action back,
        // because m_nHeld does not change.
        if (bChecked && m_nHeld >= 1 && m_nHeld <= 3)
            return CNerFormVariableStorage::Store(CNerUIVariant(m_nHeld), bChanged, sError);
        return CNerFormVariableStorage::Store(value, bChanged, sError);
    }

private:
    int32_t m_nHeld;
};

CNerArray<CNerUIVariant> One(const char16_t* pszId) {
    CNerArray<CNerUIVariant> ids;
    ids.Add(CNerUIVariant(pszId));
    return ids;
}

// Numbers the choices by position from 0, and that number is the item's value. Inserting or
// reordering entries would change what the values in saved jobs mean, so a new choice belongs at
// the end.
CNerFormBuilder::CItems Choices(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list) {
    CNerFormBuilder::CItems items;
    int nValue = 0;
    for (const auto& [pszKey, pszEnglish] : list)
        items.Add(CNerFormItem(CNerUIVariant(nValue++), KrJobOptionsText(pszKey, pszEnglish), CStringW()));
    return items;
}

// Widths and input limits are matched to the sheet's elements by name alone: a field renamed in
// BuildAutoSheet loses its style unless the rule here is renamed with it.
void DeclareAutoStyles(CNerUIStyleSheet& sheet) {
    for (const char* pszInput : {"auto-on-file-change-delay", "auto-on-start-delay", "auto-periodically-hour",
                                 "auto-periodically-minute"}) {
        sheet.BeginRule(pszInput);
        sheet.DescendantStep();
        sheet.BeginRule("NERFORM_FIELD_INPUT").SetMinWidthChars(4);
    }
    sheet.BeginRule("auto-on-file-change-delay-sectext").SetWidth(40);
    sheet.BeginRule("auto-on-start-delay-sectext").SetWidth(40);
    sheet.BeginRule("auto-periodically-minute");
    sheet.ChildStep();
    sheet.BeginRule("NERFORM_FIELD_CAPTION").SetWidth(42);
    // The spacers take the free width, so the inputs line up on the right of their rows.
    for (const char* pszSpacer : {"auto-on-file-change-flexy", "auto-on-start-flexy",
                                  "auto-periodically-flexy", "auto-on-schedule-flexy"})
        sheet.BeginRule(pszSpacer)
            .Set(NerUIProp::CellWidthLengthMode, 2)
            .Set(NerUIProp::CellWidthLengthValue, 0);
    // Three characters leave room for 100, the setting that the help text gives for syncing
    // regardless of the changes. The rule bounds the length of the entry, not its value.
    sheet.BeginRule("limit-changes-val");
    sheet.DescendantStep();
    sheet.BeginRule("NERFORM_FIELD_INPUT").NumbersOnly().SetMaxTextLength(3).SetMinWidthChars(2);
    sheet.BeginRule("mins-for-locks");
    sheet.DescendantStep();
    sheet.BeginRule("NERFORM_FIELD_INPUT").NumbersOnly().SetMinWidthChars(4);
}

} // namespace

// Binds the inputs to the job's options first and declares the rules that link them last, when the
// names they use exist. Without a job it returns before opening a group; the constructor then
// finds no group and leaves the sheet marked as not built.
void CJobOptionsDlg2::BuildAutoSheet() {
    if (m_pJob == nullptr)
        return;
    // The fields are given addresses inside this object, so the job's options must stay in place
    // for as long as the dialog can save.
    CJobOptions& o = m_pJob->GetOptions();
    // If the sheet is skipped, m_schedule never receives the job's schedule, which is why
    // ApplyValues writes it back only when the sheet was built.
    m_schedule = o.Schedule;
    constexpr auto* T = &KrJobOptionsText;
    constexpr auto* Id = &KrJobOptionsId;
    CNerRefPtr<CNerFormItemValueMap> pTrigger(MakeTriggerConverter());
    // Converter and storage work as a pair: the converter turns the check into 2, and the storage
    // turns that 2 back into the action held. A trigger added with the converter alone would turn
    // a stored 1 or 3 into 2 on Save.
    auto Trigger = [&](const char16_t* pszId, int32_t* pAction, const CStringW& sCaption,
                       const CStringW& sHelp) {
        AddCheckBox(Id(pszId), new CTriggerStorage(pAction), sCaption, sHelp, pTrigger);
    };
    DeclareAutoStyles(GetStyleSheet());

    const CStringW sDelay = T(u"Str_Delay", u"Delay");
    const CStringW sDelayHelp =
        T(u"Help_AutoStartDelay",
          u"Delay Job start by this many seconds, after trigger for job start has been detected.");
    const CStringW sSec = T(u"Str_Sec", u"sec.");

    // The name must match the group in the sheet table: the constructor looks it up to mark the
    // sheet as built and to tie its visibility to the selector.
    BeginVGroup(Id(u"grp_auto_sheet"));

    BeginTitledVGroup(Id(u"grp_auto_opts"), T(u"JobAutoAnalAndSync", u"Auto Analyze and Sync"));
    // One row holds the box, an empty stretching static, the delay and its unit. The unit is an
    // element of its own, so the rules below have to disable it alongside the input.
    BeginHGroup(Id(u"auto-on-file-change-grp"));
    Trigger(u"auto-on-file-change", &o.OnFileChangeAction, T(u"Chk_DoOnFileChange", u"On File Change"),
            T(u"Help_DoOnFileChange",
              u"Analyze and Sync this Job when file changes in left or right folder or their subfolders. "
              u"Initially Full Analyze is performed, then only changed files/folder are analyzed in an "
              u"incremental manner."));
    AddStatic(Id(u"auto-on-file-change-flexy"), CStringW());
    AddEditBox(Id(u"auto-on-file-change-delay"),
               new CEditStorage(u"auto-on-file-change-delay", &o.OnFileChangeDelay), sDelay, sDelayHelp);
    SetCaptionPlacement("auto-on-file-change-delay");
    AddStatic(Id(u"auto-on-file-change-delay-sectext"), sSec);
    EndGroup();
    Trigger(u"auto-on-folders-connect", &o.OnFolderConnectAction,
            T(u"Chk_DoOnFoldersConnect", u"On Folders Connect"),
            T(u"Help_DoOnFoldersConnect",
              u"Analyze and Sync this Job when both folders of this Job become connected, that is, when the "
              u"folders appear because their disk has been inserted, or because Internet has been connected. "
              u"Also sync on Korvelan start."));
    BeginHGroup(Id(u"auto-on-start-grp"));
    Trigger(u"auto-on-start", &o.OnStartAction, T(u"Chk_DoOnKrStart", u"On Korvelan start"),
            T(u"Help_DoOnStart", u"Analyze and Sync this Job when Korvelan starts."));
    AddStatic(Id(u"auto-on-start-flexy"), CStringW());
    AddEditBox(Id(u"auto-on-start-delay"), new CEditStorage(u"auto-on-start-delay", &o.AutoStartDelay),
               sDelay, sDelayHelp);
    SetCaptionPlacement("auto-on-start-delay");
    AddStatic(Id(u"auto-on-start-delay-sectext"), sSec);
    EndGroup();
    BeginHGroup(Id(u"auto-periodically-grp"));
    Trigger(u"auto-periodically", &o.OnTimerAction,
            T(u"Chk_DoPeriodically", u"Periodically (On Timer), every"),
            T(u"Help_DoPeriodically", u"Analyze and Sync this Job every HH hours MM minutes."));
    AddStatic(Id(u"auto-periodically-flexy"), CStringW());
    AddEditBox(Id(u"auto-periodically-hour"),
               new CEditStorage(u"auto-periodically-hour", &o.TimerIntervalHours), T(u"Str_Hour", u"hour"),
               CStringW());
    SetCaptionPlacement("auto-periodically-hour", NerFormCaption::After);
    AddEditBox(Id(u"auto-periodically-minute"),
               new CEditStorage(u"auto-periodically-minute", &o.TimerIntervalMinutes), T(u"Str_Min", u"min"),
               CStringW());
    SetCaptionPlacement("auto-periodically-minute", NerFormCaption::After);
    EndGroup();
    Trigger(u"auto-on-logoff", &o.OnLogoutAction, T(u"Chk_DoBeforeLogout", u"On Logoff"),
            T(u"Help_DoBeforeLogout", u"Analyze and Sync this Job when you Shut down, Reboot or Logoff your "
                                      u"computer. If Windows displays "
                                      u"'Program is not responding' message during this Sync, ignore it so "
                                      u"that Korvelan may complete the "
                                      u"synchronization."));
    BeginHGroup(Id(u"auto-on-schedule-grp"));
    Trigger(u"auto-on-schedule", &o.OnScheduleAction, T(u"Str_DoOnSchedule", u"On Schedule"),
            T(u"Help_DoOnSchedule",
              u"Analyze and Sync this Job using schedule specified when you click Configure."));
    AddStatic(Id(u"auto-on-schedule-flexy"), CStringW());
    // The handler works on m_schedule, not on the job, so even a confirmed schedule is dropped if
    // the options dialog is then cancelled.
    AddButton(Id(u"auto-on-schedule-btn"), T(u"Str_SchedConfig", u"Configure..."),
              T(u"Help_SchedConfig",
                u"Click to enter Schedule of running this Job. Schedule format is similar to Cron utility."),
              &CJobOptionsDlg2::OnConfigureSchedule);
    EndGroup();
    EndGroup(); // grp_auto_opts

    BeginTitledVGroup(Id(u"grp_auto_unattended"),
                      T(u"Str_AutoRunMode", u"Run here in GUI or in Runner Service"));
    // Bound straight to its member without the trigger converter, so the rules compare this box
    // with true, not with 2.
    AddCheckBox(
        Id(u"unattended"), &o.AutoUnattended,
        T(u"Str_AutoUnattended", u"Run without User Interface (Unattended)"),
        T(u"Help_AutoUnattended",
          u"If checked then Korvelan Runner Service will auto-run this job with no User Interface, in "
          u"Korvelan "
          u"Runner Service, so it can run even when you are logged out from your Windows account. Job is run "
          u"without user interaction, so you will see job status but not the sync tree. Select Job -> Open "
          u"Left/Right Logs to see the logs. This mode applies to all Auto options."));
    EndGroup();
    // A portable profile has no runner service to hand runs to.
    SetFieldEnabled(Id(u"grp_auto_unattended"), !NerIsPortableProfile());

    BeginTitledVGroup(T(u"AdvancedAuto", u"Advanced Auto options"));
    const CStringW sLimitHelp =
        T(u"Help_LimitChanges", u"Automated Sync is not performed if more than the specified fraction of "
                                u"files in the Job has changed. "
                                u"Unusually high number of changed files indicates that something may be "
                                u"wrong and manual intervention "
                                u"is required. Set to 100% to Sync no matter how big the changes are.");
    BeginHGroup(Id(u"limit-changes"));
    AddCheckBox(Id(u"limit-changes-cap"), &o.LimitChanges,
                T(u"Str_LimitChanges", u"Do not Sync if changed files more than"), sLimitHelp);
    AddEditBox(Id(u"limit-changes-val"), new CEditStorage(u"limit-changes-val", &o.LimitChangesPercent),
               CNerUITextID(), sLimitHelp);
    AddStatic(Id(u"limit-changes-per"), CStringW(u"%"));
    EndGroup();
    const CStringW sLocksHelp = T(u"Help_WaitForLocks", u"If checked then in Analyze wait for lock.krl files "
                                                        u"to be deleted by another job that set them to show "
                                                        u"that it is syncing. Waiting time is 20 minutes by "
                                                        u"default. If not checked then produce lock error if "
                                                        u"lock files are found during Analyze");
    BeginHGroup(Id(u"wait-locks"));
    AddCheckBox(Id(u"wait-for-locks"), &o.WaitForLocks,
                T(u"Chk_WaitForLocks", u"Wait for Locks to clear, minutes"), sLocksHelp);
    AddEditBox(Id(u"mins-for-locks"), new CEditStorage(u"mins-for-locks", &o.WaitForLocksMinutes),
               CNerUITextID(), sLocksHelp);
    EndGroup();
    // The values follow from the order of the list: 0 Do Not Copy, 1 Left Side Wins, 2 Right Side
    // Wins, 3 Newer Files Win, 4 Stop Sync.
    AddSelect(
        Id(u"autoresolve"), &o.AutoResolveConflicts,
        T(u"Str_ResolveConflicts", u"Automatically resolve conflicts"),
        T(u"Help_ResolveConflicts",
          u"Force automatic conflict resolution for jobs that Sync automatically. In non-automated jobs all "
          u"Conflicts result in No Copy if not modified by user. Applies only to 2-way jobs, as 1-way jobs "
          u"do not produce conflicts"),
        Choices({{u"Str_DoNotCopy", u"Do Not Copy"},
                 {u"Str_LeftSideWins", u"Left Side Wins"},
                 {u"Str_RightSideWins", u"Right Side Wins"},
                 {u"Str_NewerFileWins", u"Newer Files Win"},
                 {u"Str_StopSync", u"Stop Sync"}}));
    SetCaptionPlacement("autoresolve");
    AddCheckBox(
        Id(u"rename-losing-file"), &o.RenameLosingFile,
        T(u"Str_RenameLosingFile", u"Conflict Resolution: Rename Losing File, not Delete"),
        T(u"Help_RenameLosingFile",
          u"When automatically resolving a Conflict, rename a file that lost to '<FileName> (Conflicted "
          u"Copy from <Computer> on <Date>).ext'"));
    AddCheckBox(Id(u"autoclear"), &o.AutoClearTree,
                T(u"Str_AutoClear", u"Auto Clear the tree after Analyze/Sync has finished"),
                T(u"Help_AutoClear",
                  u"Automatically clear the Changes tree after Analyze/Sync transaction has finished"));
    EndGroup(); // AdvancedAuto

    // Closes the group opened first in this function. A missing or extra EndGroup would shift the
    // nesting of the sheets that the constructor builds next.
    EndGroup(); // grp_auto_sheet

    // Rules: a trigger box reads 0 unchecked, 2 checked.
    const CNerUIVariant off(int32_t{KR_AUTO_NONE});
    // Both constants are int32_t like the values in the converter; a rule that compared a trigger
    // with true or false would test for something its box does not read.
    const CNerUIVariant on(int32_t{KR_AUTO_SYNC});
    DisableWhenEquals(Id(u"auto-on-file-change-delay"), Id(u"auto-on-file-change"), off);
    DisableWhenEquals(Id(u"auto-on-file-change-delay-sectext"), Id(u"auto-on-file-change"), off);
    // Watching for file changes covers connecting and starting.
    SetValueWhenEquals(Id(u"auto-on-folders-connect"), off, Id(u"auto-on-file-change"), on);
    // Clearing and disabling go together: the value rule unchecks the box, this one keeps the user
    // from checking it again. A box cleared this way stores 0 on Save, so an action 1 held there
    // is dropped, not kept.
    DisableWhenEquals(Id(u"auto-on-folders-connect"), Id(u"auto-on-file-change"), on);
    // An unattended job runs in the runner service, which neither starts with the program nor
    // sees the user log off, and has no tree to clear.
    SetValueWhenEquals(Id(u"auto-on-start"), off, Id(u"unattended"), CNerUIVariant(true));
    DisableWhenEquals(Id(u"auto-on-start"), Id(u"unattended"), CNerUIVariant(true));
    // The start trigger can be cleared by two causes, unattended running and file watching, and
    // either is enough. Switching the cause off again does not check the box, as no rule here sets
    // it to on.
    SetValueWhenEquals(Id(u"auto-on-start"), off, Id(u"auto-on-file-change"), on);
    DisableWhenEquals(Id(u"auto-on-start-delay"), Id(u"auto-on-start"), off);
    DisableWhenEquals(Id(u"auto-on-start-delay-sectext"), Id(u"auto-on-start"), off);
    // File watching disables the whole row, while unattended running disables only the box; there
    // the delay and its unit follow through the rules that test the box for off.
    DisableWhenEquals(Id(u"auto-on-start-grp"), Id(u"auto-on-file-change"), on);
    DisableWhenEquals(Id(u"auto-periodically-hour"), Id(u"auto-periodically"), off);
    DisableWhenEquals(Id(u"auto-periodically-minute"), Id(u"auto-periodically"), off);
    SetValueWhenEquals(Id(u"auto-on-logoff"), off, Id(u"unattended"), CNerUIVariant(true));
    DisableWhenEquals(Id(u"auto-on-logoff"), Id(u"unattended"), CNerUIVariant(true));
    DisableWhenEquals(Id(u"auto-on-schedule-btn"), Id(u"auto-on-schedule"), off);
    // This box is a plain boolean, so it is tested for false and not compared with the integer 0.
    // The same holds for the lock wait below.
    DisableWhenAllFalse(Id(u"limit-changes-val"), One(u"limit-changes-cap"));
    DisableWhenAllFalse(Id(u"mins-for-locks"), One(u"wait-for-locks"));
    // Disabled only, with no rule to uncheck it: the user's choice stays in the box while
    // unattended is on.
    DisableWhenEquals(Id(u"autoclear"), Id(u"unattended"), CNerUIVariant(true));
}

// m_pJob needs no test here, since the button exists only on a sheet that was built with a job.
// The answer is true whether the user confirms or cancels, so it does not tell which happened.
bool CJobOptionsDlg2::OnConfigureSchedule() {
    // The schedule dialog changes the copy only when the user confirms it.
    KrTimeSchedule edited = m_schedule;
    if (KrEditSchedule(GetHostWindowHandle(), edited, m_pJob->GetOptions().Name))
        m_schedule = edited;
    return true;
}

} // namespace NER
