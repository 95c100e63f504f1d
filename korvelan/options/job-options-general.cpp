// The General sheet of the job options dialog: job type and deletions, folder creation, the
// recycle bin and history folders, reconnecting, parallel threads, the speed and time limits,
// the shutdown after the job, and the balloon messages.
#include "korvelan/options/job-options-dlg.h"

namespace NER {

namespace {

// Wraps one field id in an array, since DisableWhenAllFalse takes a list of controlling fields.
// With a single entry, "all false" simply means that this one box is unticked.
CNerArray<CNerUIVariant> One(const char16_t* pszId) {
    CNerArray<CNerUIVariant> ids;
    ids.Add(CNerUIVariant(pszId));
    return ids;
}

// Turns a list of text keys and English captions into select items whose values are their
// positions, counted from 0. Three entries get 0, 1 and 2, and the chosen number is what the bound
// option works with. Inserting or reordering entries therefore changes the meaning of numbers
// already held in a job; a new choice belongs at the end unless every user of the option changes
// too.
CNerFormBuilder::CItems Choices(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list) {
    CNerFormBuilder::CItems items;
    int nValue = 0;
    for (const auto& [pszKey, pszEnglish] : list)
        items.Add(CNerFormItem(CNerUIVariant(nValue++), KrJobOptionsText(pszKey, pszEnglish), CStringW()));
    return items;
}

} // namespace

// Lays out the sheet from top to bottom: each Begin call opens a group that a later EndGroup
// closes, and fields land in the group open at that moment. The fields are bound to addresses
// inside the job's options, so the job has to stay alive as long as the fields use them.
void CJobOptionsDlg2::BuildGeneralSheet() {
    if (m_pJob == nullptr)
        return;
    // This has to be a reference: the field bindings below take addresses of its members, and
    // those of a local copy would dangle once the method returns.
    CJobOptions& o = m_pJob->GetOptions();
    // T takes a text key with its English wording, Id takes the plain name of a field or group.
    // The rules further down find their fields through these same names, so renaming one means
    // changing each place that mentions it.
    constexpr auto* T = &KrJobOptionsText;
    constexpr auto* Id = &KrJobOptionsId;

    BeginVGroup(Id(u"grp_general_sheet"));

    BeginTitledVGroup(T(u"Options_job_type", u"Job type and File deletions"));
    // Choices numbers these by position: 0 is two-way, 1 left to right, 2 right to left. The
    // deletion rules below test for the 0, so the two-way entry has to stay first.
    AddSelect(
        Id(u"dir"), &o.Direction, T(u"Label_JobType", u"Job Type") + u":",
        T(u"Help_JobType",
          u"Preferred direction of Sync.  Two-way jobs keep left and right folders in sync, even if files "
          u"change on both sides.  One-way jobs propagate file changes from Left to Right or from Right to "
          u"Left, they are used mostly for Backup purposes."),
        Choices({{u"Str_JobType_TwoWay", u"Synchronize 2-Way"},
                 {u"Str_JobType_LeftToRight", u"Backup Left to Right (1-way)"},
                 {u"Str_JobType_RightToLeft", u"Backup Right to Left (1-way)"}}));
    SetCaptionPlacement("dir");
    AddCheckBox(
        Id(u"propagate-deletions"), &o.PropagateDeletions, T(u"Chk_DelPropagate", u"Propagate Deletions"),
        T(u"Help_DelPropagate",
          u"ON in 1-way job: If a file or folder has been deleted by user on the source side, Korvelan will "
          u"delete it on the destination side.  ON in 2-way job: If a file or folder has been deleted by "
          u"user on one side, Korvelan will delete it on the other side when doing Sync.  OFF in 1-way "
          u"jobs: deletions on source side are turned into excluded items. OFF in 2-way jobs: not allowed."));
    // A two-way job always propagates deletions.
    DisableWhenEquals(Id(u"propagate-deletions"), Id(u"dir"), CNerUIVariant(0));
    // Disabling alone would freeze the box in whatever state it had. With this second rule, a
    // one-way job with deletions off that is switched to two-way (dir becomes 0) gets the box
    // ticked as well as greyed.
    SetValueWhenEquals(Id(u"propagate-deletions"), CNerUIVariant(true), Id(u"dir"), CNerUIVariant(0));
    EndGroup();

    BeginVGroup();
    AddCheckBox(
        Id(u"create-if-not-found"), &o.CreateFolderIfNotFound,
        T(u"Chk_CreateNewFolder", u"Create left/right Sync folders if they are not found."),
        T(u"Help_CreateNewFolder", u"Korvelan will create left/right sync folders if they are not present."));
    EndGroup();

    BeginTitledVGroup(T(u"Recycled_files", u"Recycle Bin"));
    AddCheckBox(
        Id(u"save-prev-version"), &o.SavePreviousVersion,
        T(u"Chk_SaveBakFiles", u"Save deleted/replaced files to Recycle Bin, last version only"),
        T(u"Help_SaveBakFiles",
          u"If checked then Save files that are deleted or replaced by Korvelan to 'recycle bin' located in "
          u"_krdata_/_saved_ folder. Only the most recent version of the deleted/replaced file is saved. If "
          u"not checked then deleted/replaced files are gone and cannot be recovered."));
    // The horizontal group puts the cleanup box and its number of days on one row, which is why
    // the number field gets an empty caption: the box's text already introduces it.
    BeginHGroup(Id(u"prev-version"));
    AddCheckBox(
        Id(u"cleanup-prev-version"), &o.CleanupPreviousVersion,
        T(u"Chk_CleanupBakFiles", u"Cleanup _saved_ folder after this many days"),
        T(u"Help_CleanupBakFiles",
          u"If checked then Remove files that were saved to _krdata_/_saved_ folder, after they spent there "
          u"specified number of days or more. Cleanup occurs after Sync. If not checked, then keep files in "
          u"_krdata_/_saved_ folder forever."));
    // The spin field is limited to 0 to 1000 days and edits the option through a CEditStorage
    // carrying the same name as the field.
    AddNumEditWithSpin(
        Id(u"days-prev-version"), new CEditStorage(u"days-prev-version", &o.SaveDaysPreviousVersion),
        CNerUITextID(),
        T(u"Help_SavePrevDays",
          u"Keep Previous Versions of deleted/replaced files in folder _krdata_/_saved_ for this "
          u"many days"),
        0, 1000);
    EndGroup();
    AddCheckBox(
        Id(u"save-past-versions"), &o.SavePastVersions,
        T(u"Chk_SavePastVersions", u"Save deleted/replaced files to History folder, multiple versions"),
        T(u"Help_SavePastVersions",
          u"If checked then Save files that are deleted or replaced by Korvelan to _krdata_/_history_ "
          u"folder. Multiple versions are saved. Every time Korvelan is about to rewrite or delete a file, "
          u"it is saved to _krdata_/_history_ folder with timestamp added to its name. If not checked then "
          u"history is not saved."));
    // Same row layout as for the recycle bin above, but with its own box and day count, so the two
    // folders keep separate cleanup settings.
    BeginHGroup(Id(u"past-version"));
    AddCheckBox(
        Id(u"cleanup-past-versions"), &o.CleanupPastVersions,
        T(u"Chk_CleanupPastVersions", u"Cleanup _history_ folder after this many days"),
        T(u"Help_CleanupPastVersions",
          u"If checked then Remove files that are saved to _krdata_/_history_ folder, after they spent "
          u"there specified number of days or more. Cleanup occurs after Sync. If not checked, then keep "
          u"files in _krdata_/_history_ folder forever."));
    AddNumEditWithSpin(
        Id(u"days-past-versions"), new CEditStorage(u"days-past-versions", &o.SaveDaysPastVersions),
        CNerUITextID(),
        T(u"Help_SavePastDays",
          u"Keep Past Versions of deleted/replaced files in folder _krdata_/_history_ for this many "
          u"days"),
        0, 1000);
    EndGroup();
    // The recycle bin keeps the last version, the history folder all of them: one or the other.
    SetValueWhenEquals(Id(u"save-prev-version"), CNerUIVariant(false), Id(u"save-past-versions"),
                       CNerUIVariant(true));
    // The mirror of the rule before it. If the recycle bin is on and the user ticks history, the
    // first rule clears the recycle bin; that false does not trigger this rule, so the pair
    // settles. Both boxes may be off together, because only a true value triggers either rule.
    SetValueWhenEquals(Id(u"save-past-versions"), CNerUIVariant(false), Id(u"save-prev-version"),
                       CNerUIVariant(true));
    // Each day count depends on its cleanup box alone, not on the box that turns saving on. With
    // saving off and cleanup ticked, the number can still be edited.
    DisableWhenAllFalse(Id(u"days-prev-version"), One(u"cleanup-prev-version"));
    DisableWhenAllFalse(Id(u"days-past-versions"), One(u"cleanup-past-versions"));
    EndGroup();

    BeginVGroup();
    // The upper bound of 30000 seconds is 8 hours and 20 minutes, and by the help text it covers
    // the attempts for one failing file operation, not the whole job.
    AddNumEditWithSpin(
        Id(u"reconnect"), new CEditStorage(u"reconnect", &o.ReconnectSeconds),
        T(u"Str_ReconnectSeconds", u"Total seconds for Reconnect attempts"),
        T(u"Help_ReconnectSeconds",
          u"Total number of seconds allowed for Reconnect attempts for each file system operation "
          u"that fails on Connectivity error"),
        0, 30000);
    SetCaptionPlacement("reconnect");
    EndGroup();

    // Fetched once because the check box and the number beside it show the same help.
    const CStringW sThreadsHelp =
        T(u"Help_WorkerThreads", u"If checked, run this many threads in parallel on Sync. This may speed up "
                                 u"sync with file systems that "
                                 u"have high latency and allow several connections to work in parallel");
    BeginVGroup();
    BeginHGroup(Id(u"multi-worker"));
    AddCheckBox(Id(u"run-parallel-threads"), &o.SyncParallelThreads,
                T(u"Str_WorkerThreads", u"Run Parallel Threads in Sync, this many:"), sThreadsHelp);
    AddNumEditWithSpin(Id(u"worker-threads"), new CEditStorage(u"worker-threads", &o.WorkerThreads),
                       CNerUITextID(), sThreadsHelp, 0, 99);
    // The number of threads can be edited only while the box is ticked. Greying the field does not
    // itself reset the number.
    DisableWhenAllFalse(Id(u"worker-threads"), One(u"run-parallel-threads"));
    EndGroup();
    EndGroup();

    BeginTitledVGroup(T(u"SpeedLimit", u"Speed limit"));
    // Despite the "down" in its id, the field is bound to the single SpeedLimit option, which the
    // help describes for uploads and downloads alike. The range has to include 0, the value for no
    // limit; its top, 100000 KByte/s, is roughly 800 Mbit/s.
    AddNumEditWithSpin(
        Id(u"down-speed-limit"), new CEditStorage(u"down-speed-limit", &o.SpeedLimit),
        T(u"Str_SpeedLimit", u"File Copy Speed Limit in KByte/s"),
        T(u"Help_SpeedLimit",
          u"Slow down file copy (upload or download) if average Download/Upload file copy speed "
          u"exceeds this value specified in Kbytes / second. 0 means No Limit. 100 means 100 "
          u"Kbytes/sec or approx 1 Mbit/sec"),
        0, 100000);
    SetCaptionPlacement("down-speed-limit");
    EndGroup();

    BeginTitledVGroup(T(u"TimeLimit", u"Time limit"));
    BeginHGroup(Id(u"maxruntime"));
    const CStringW sMaxRunTime = T(u"Str_MaxRunTime", u"Max Time To Run (min)");
    // The caption doubles as the help text here; the fuller explanation sits on the number field
    // next to it.
    AddCheckBox(Id(u"maxruntime-bool"), &o.LimitRunTime, sMaxRunTime, sMaxRunTime);
    // A plain edit box, so no range is passed as with the spin fields above. The help gives 0 the
    // meaning of no limit, which makes two ways to run without one: the box unticked, or ticked
    // with 0.
    AddEditBox(
        Id(u"maxruntime-int"), new CEditStorage(u"maxruntime-int", &o.MaxTimeToRun), CNerUITextID(),
        T(u"Help_MaxRunTime",
          u"If job runs longer than the specified time (in min), it will be stopped. 0 means no limit"));
    DisableWhenAllFalse(Id(u"maxruntime-int"), One(u"maxruntime-bool"));
    EndGroup();
    EndGroup();

    BeginTitledVGroup(T(u"AfterJobFinish", u"After Job Finish"));
    AddCheckBox(
        Id(u"auto-shutdown"), &o.ShutdownAfterRun, T(u"Str_ShutdownOnFinish", u"Shutdown After Job Finished"),
        T(u"Help_ShutdownOnFinish", u"Shutdown this Computer, After this Job has Finished without errors"));
    EndGroup();

    // Stored by position again: 0 never, 1 on conflicts and errors, 2 on changes and sync.
    AddSelect(
        Id(u"balloon-msg"), &o.ShowBalloon, T(u"Str_ShowBalloon", u"Display balloon messages") + u":",
        T(u"Help_ShowBalloon", u"Choose when to display notification messages in Korvelan system tray icon"),
        Choices({{u"Str_DoNotShowBalloon", u"Never"},
                 {u"Str_ShowBalloonOnError", u"On Conflicts and Errors"},
                 {u"Str_ShowBalloonAlways", u"On Changes and Sync"}}));
    SetCaptionPlacement("balloon-msg");

    EndGroup(); // grp_general_sheet
}

} // namespace NER
