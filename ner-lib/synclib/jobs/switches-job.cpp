// The job switches of the command line and the job server, and the switch text a job's options
// are written back as.
#include "synclib/jobs/switches.h"

namespace NER {

namespace {

// Sets the message of a refused value; 0, the refusal of SpecialSwitch.
int Refuse(const char16_t* format, const CStringW& value, CStringW& sErr) {
    // The value goes in as an argument and not as the format, so a percent sign typed by the user
    // is printed as it stands. Each format passed here must therefore hold exactly one %s.
    sErr.Format(format, value);
    // The fixed 0 lets SpecialSwitch set the message and leave in one return statement. The
    // trigger branch of KrParseJobSwitch ignores it and returns its own false.
    return 0;
}

// A trigger's action: "analyze" 1, "sync" 2, "no" 0 (exact letters).
bool TriggerAction(const CStringW& value, int32_t& field) {
    // The field is written only on a match, so a refused word leaves the trigger's earlier action
    // in place. No message is set here because the text differs by switch; the caller takes it
    // from the trigger table.
    if (value == u"analyze")
        field = KR_AUTO_ANALYZE;
    else if (value == u"sync")
        field = KR_AUTO_SYNC;
    else if (value == u"no")
        field = KR_AUTO_NONE;
    else
        return false;
    return true;
}

bool RangeList(const char16_t* prefix, const CStringW& value, CIntRangeList& list, CStringW& sErr) {
    // FromString hands back a code and a text. Only the text is used, put behind the prefix, so
    // the user sees which of the five schedule switches was wrong.
    DWORD eErr = 0;
    CStringW rangeErr;
    if (list.FromString(value, eErr, rangeErr))
        return true;
    sErr = CStringW(prefix) + rangeErr;
    return false;
}

// The flags that a switch sets from its yes-value, by switch name.
struct FlagSwitch {
    // The name is compared whole, with its leading slash, against what KrSplitSwitch returns as
    // the name.
    const char16_t* name;
    // A pointer to member picks a field without naming an object, so one constant table serves
    // whatever CJobOptions the parser is given, through o.*(f.field).
    bool CJobOptions::*field;
};

// A line here is enough for a switch to be parsed and to be listed by KrJobSwitchNames. It does
// not put the switch into the saved text: KrJobOptionsToCmdLineText tests its fields by hand and
// needs a statement of its own for a new one.
const FlagSwitch kFlagSwitches[] = {
    {u"/deletions", &CJobOptions::PropagateDeletions},
    {u"/create-if-not-found", &CJobOptions::CreateFolderIfNotFound},
    {u"/save-prev-version", &CJobOptions::SavePreviousVersion},
    {u"/cleanup-prev-version", &CJobOptions::CleanupPreviousVersion},
    {u"/save-past-versions", &CJobOptions::SavePastVersions},
    {u"/cleanup-past-versions", &CJobOptions::CleanupPastVersions},
    {u"/run-parallel-threads", &CJobOptions::SyncParallelThreads},
    {u"/auto-shutdown", &CJobOptions::ShutdownAfterRun},
    {u"/auto-unattended", &CJobOptions::AutoUnattended},
    {u"/rename-losing-file", &CJobOptions::RenameLosingFile},
    {u"/wait-for-locks", &CJobOptions::WaitForLocks},
    {u"/autoclear", &CJobOptions::AutoClearTree},
    {u"/copy-create-time", &CJobOptions::CopyCreateTime},
    {u"/copy-original-fs-names", &CJobOptions::CopyOriginalFsNames},
    {u"/copy-attrs", &CJobOptions::CopyAttrs},
    {u"/copy-acl", &CJobOptions::CopyACL},
    {u"/copy-owner", &CJobOptions::CopyOwner},
    {u"/copy-ext-attrs", &CJobOptions::CopyExtendedAttrs},
    {u"/move-mode", &CJobOptions::DeleteSourceAfterCopy},
    {u"/delete-empty-folders-on-move", &CJobOptions::DeleteEmptyFoldersMove},
    {u"/copy-locked", &CJobOptions::CopyLockedFiles},
    {u"/uber-unlocked", &CJobOptions::UberUnlockedUpload},
    {u"/compare-md5", &CJobOptions::CompareMD5crc},
    {u"/detect-moves", &CJobOptions::DetectMovesAndRenames},
    {u"/est-req-space", &CJobOptions::EstimateRequiredSpace},
    {u"/conflict-on-diff-item-no-common-history", &CJobOptions::ConflictOnDiffItemsNoCommonHistory},
    {u"/fast-stop", &CJobOptions::FastStop},
};

// The numbers a switch sets, by switch name.
struct NumberSwitch {
    // A name must stand in one table only, since KrParseJobSwitch returns at the first match and a
    // second entry would not be reached.
    const char16_t* name;
    int32_t CJobOptions::*field;
};

// These entries store what KrSwitchNumber returns with no range test. A number that has to be
// refused or split up needs its own branch in SpecialSwitch, as /timer-period has.
const NumberSwitch kNumberSwitches[] = {
    {u"/days-prev-version", &CJobOptions::SaveDaysPreviousVersion},
    {u"/days-past-versions", &CJobOptions::SaveDaysPastVersions},
    {u"/reconnect-secs", &CJobOptions::ReconnectSeconds},
    {u"/worker-threads", &CJobOptions::WorkerThreads},
    {u"/speed-limit", &CJobOptions::SpeedLimit},
    {u"/onfilechange-delay", &CJobOptions::OnFileChangeDelay},
    {u"/autostart-delay", &CJobOptions::AutoStartDelay},
    {u"/wait-for-locks-minutes", &CJobOptions::WaitForLocksMinutes},
};

// The texts a switch sets unchanged.
struct TextSwitch {
    const char16_t* name;
    CStringW CJobOptions::*field;
};

// No value is refused here, and an empty one clears the action; the switch text then leaves that
// action out.
const TextSwitch kTextSwitches[] = {
    {u"/pre-analyze-action", &CJobOptions::PreAnalyzeScriptOrEmail},
    {u"/post-analyze-action", &CJobOptions::PostAnalyzeScriptOrEmail},
    {u"/post-sync-action", &CJobOptions::PostSyncScriptOrEmail},
};

// The trigger switches and their messages.
struct TriggerSwitch {
    const char16_t* name;
    int32_t CJobOptions::*field;
    // A complete format with its one %s, filled in by Refuse when TriggerAction does not know the
    // value.
    const char16_t* refusal;
};

// /on-logout is absent on purpose of its rules: it takes just "sync" and "no", so "analyze", which
// TriggerAction would accept, is refused in SpecialSwitch.
const TriggerSwitch kTriggerSwitches[] = {
    {u"/on-file-change", &CJobOptions::OnFileChangeAction, u"Bad /on-file-change option: %s"},
    {u"/on-folder-connect", &CJobOptions::OnFolderConnectAction, u"Bad /on-folder-connect option: %s"},
    {u"/on-start", &CJobOptions::OnStartAction, u"Bad /on-start option: %s"},
    {u"/on-timer", &CJobOptions::OnTimerAction, u"Bad /on-timer option: %s"},
    {u"/on-schedule", &CJobOptions::OnScheduleAction, u"Bad /on-schedule option: %s"},
};

struct ScheduleSwitch {
    const char16_t* name;
    // The member belongs to KrTimeSchedule and not to CJobOptions, so it is applied to o.Schedule.
    CIntRangeList KrTimeSchedule::*field;
    // Ends in a colon and a space, because RangeList joins the range error directly to it.
    const char16_t* prefix;
};

const ScheduleSwitch kScheduleSwitches[] = {
    {u"/schedule-min", &KrTimeSchedule::Minute, u"bad /schedule-min: "},
    {u"/schedule-hour", &KrTimeSchedule::Hour, u"bad /schedule-hour: "},
    {u"/schedule-day", &KrTimeSchedule::DayOfMonth, u"bad /schedule-day: "},
    {u"/schedule-month", &KrTimeSchedule::Month, u"bad /schedule-month: "},
    {u"/schedule-dow", &KrTimeSchedule::DayOfWeek, u"bad /schedule-dow: "},
};

// The switches with their own rules. Returns 1 applied, 0 refused, -1 not one of them.
int SpecialSwitch(const CStringW& name, const CStringW& value, bool yes, CJobOptions& o, bool& bOverrideLocks,
                  CStringW& sErr) {
    // An empty value gets its own message, as the general one would end in nothing. Otherwise just
    // the part before the first comma counts: "ltor,x" is cut to "ltor" and sets Direction 1. A
    // refusal quotes the cut part, not the whole value.
    if (name == u"/dir") {
        if (value.IsEmpty()) {
            sErr = u"/dir option is empty";
            return 0;
        }
        const int comma = value.FindChar(u',');
        const CStringW cut = comma < 0 ? value : value.Left(comma);
        if (cut == u"rtol")
            o.Direction = 2;
        else if (cut == u"ltor")
            o.Direction = 1;
        else if (cut == u"2way")
            o.Direction = 0;
        else
            return Refuse(u"Bad /dir option: %s", cut, sErr);
        return 1;
    }
    if (name == u"/max-time-to-run") {
        // One switch sets both the number and the flag that makes it count. The switch text relies
        // on this: it writes /max-time-to-run alone and reading it back restores both fields.
        o.MaxTimeToRun = KrSwitchNumber(value);
        o.LimitRunTime = true;
        return 1;
    }
    if (name == u"/balloon-msg") {
        if (value == u"none")
            o.ShowBalloon = 0;
        else if (value == u"errors")
            o.ShowBalloon = 1;
        else if (value == u"changes")
            o.ShowBalloon = 2;
        else
            return Refuse(u"Bad /balloon-msg option: %s", value, sErr);
        return 1;
    }
    // The helper's bool is turned into 1 or 0, so a filter rule it refuses ends the search with
    // the helper's message and is not taken for an unknown switch, which would be -1.
    if (name == u"/exclude")
        return KrSwitchAppendFilterList(name, value, o.Filters.Excluded, sErr) ? 1 : 0;
    if (name == u"/include")
        return KrSwitchAppendFilterList(name, value, o.Filters.Included, sErr) ? 1 : 0;
    if (name == u"/exclude-empty") {
        o.Filters.ExcludeEmptyFolders = yes;
        return 1;
    }
    if (name == u"/exclude-hidden") {
        o.Filters.ExcludeHidden = yes;
        return 1;
    }
    if (name == u"/exclude-system") {
        o.Filters.ExcludeSystem = yes;
        return 1;
    }
    if (name == u"/timer-period") {
        const int32_t n = KrSwitchNumber(value);
        // A result of 0 is accepted only for the exact text "0", which keeps other texts that
        // yield 0 from setting a zero period. Negative numbers are refused before the split, as
        // -90 would give -1 hours and -30 minutes.
        if ((n == 0 && !(value == u"0")) || n < 0)
            return Refuse(u"Bad /timer-period option: %s", value, sErr);
        // The value is in minutes and is stored in two fields: 90 becomes 1 hour and 30 minutes.
        // KrJobOptionsToCmdLineText joins them again as 1 * 60 + 30 = 90.
        o.TimerIntervalHours = n / 60;
        o.TimerIntervalMinutes = n % 60;
        return 1;
    }
    if (name == u"/on-logout") {
        if (value == u"sync")
            o.OnLogoutAction = KR_AUTO_SYNC;
        else if (value == u"no")
            o.OnLogoutAction = KR_AUTO_NONE;
        else
            return Refuse(u"Bad /on-logout option: %s", value, sErr);
        return 1;
    }
    if (name == u"/autoresolve") {
        // The position in this array is the stored number, so the order must not change: "newer"
        // is 3. The writer's own array starts at "left" and is read with the number less 1, so
        // both have to be changed together.
        const char16_t* const values[] = {u"no", u"left", u"right", u"newer", u"stopsync"};
        for (int i = 0; i < 5; ++i) {
            if (value.CompareNoCase(values[i]) == 0) {
                o.AutoResolveConflicts = i;
                return 1;
            }
        }
        return Refuse(u"Bad /autoresolve option: %s", value, sErr);
    }
    if (name == u"/limit-changes") {
        const int32_t n = KrSwitchNumber(value);
        o.LimitChangesPercent = n;
        // The number also decides whether the limit is on: 0 to 99 turn it on, while 100 or -1 are
        // stored but turn it off. No value is refused, which makes a number outside the range the
        // way to switch the limit off.
        o.LimitChanges = n >= 0 && n <= 99;
        return 1;
    }
    if (name == u"/links") {
        // Here too the position is the stored number: 0 ignores links, 1 is "copy-asis", 2 is
        // "drill-down". The writer tests for 1 and 2 by hand. Letter case does not matter, unlike
        // in /dir and /balloon-msg.
        const char16_t* const values[] = {u"ignore", u"copy-asis", u"drill-down"};
        for (int i = 0; i < 3; ++i) {
            if (value.CompareNoCase(values[i]) == 0) {
                o.LinksOption = i;
                return 1;
            }
        }
        return Refuse(u"Bad /links option: %s", value, sErr);
    }
    if (name == u"/override-locks") {
        // This flag is no member of CJobOptions, so it travels through its own reference and
        // KrParseJobOption puts it into the job.
        bOverrideLocks = yes;
        return 1;
    }
    // Tells the caller that the name is unknown, which must stay distinct from 0, where the name
    // is known and a message is already set.
    return -1;
}

} // namespace

// Applies one word and returns at the first place that knows its name. Words add up over repeated
// calls on the same options, as each changes just what its name covers; a later word for the same
// single field replaces the earlier value. False comes with a text in sErr.
bool KrParseJobSwitch(const CStringW& sWord, CJobOptions& o, bool& bOverrideLocks, int32_t& runKind,
                      CStringW& sErr) {
    CStringW name, value;
    KrSplitSwitch(sWord, name, value);
    const bool yes = KrSwitchYes(value);
    // The run kind is written by /analyze and /sync alone, so the caller's starting value survives
    // all other words, and of several such words the last one parsed decides. Their value is not
    // looked at.
    if (name == u"/analyze") {
        runKind = KR_SWITCH_ANALYZE;
        return true;
    }
    if (name == u"/sync") {
        runKind = KR_SWITCH_SYNC;
        return true;
    }
    // Side 0 is tried first, then side 1. False from both is not yet a refusal; the word goes on
    // to the tables below.
    if (KrParseSideOption(name, value, o, 0, sErr) || KrParseSideOption(name, value, o, 1, sErr))
        return true;

    // The tables hold the plain switches; the order among switches of different kinds does not
    // matter, as no name stands in two of them.
    for (const FlagSwitch& f : kFlagSwitches) {
        if (name == f.name) {
            o.*(f.field) = yes;
            return true;
        }
    }
    for (const NumberSwitch& n : kNumberSwitches) {
        if (name == n.name) {
            o.*(n.field) = KrSwitchNumber(value);
            return true;
        }
    }
    for (const TextSwitch& t : kTextSwitches) {
        if (name == t.name) {
            o.*(t.field) = value;
            return true;
        }
    }
    for (const TriggerSwitch& t : kTriggerSwitches) {
        if (name == t.name) {
            // TriggerAction writes through the reference straight into the options, so there is
            // nothing left to store after it succeeds.
            if (TriggerAction(value, o.*(t.field)))
                return true;
            Refuse(t.refusal, value, sErr);
            return false;
        }
    }
    for (const ScheduleSwitch& sch : kScheduleSwitches) {
        if (name == sch.name)
            return RangeList(sch.prefix, value, o.Schedule.*(sch.field), sErr);
    }
    const int special = SpecialSwitch(name, value, yes, o, bOverrideLocks, sErr);
    // Both 0 and 1 are final answers. Just -1 falls through to the message for an unknown name.
    if (special >= 0)
        return special == 1;
    sErr = CStringW(u"Bad Option: ") + name;
    return false;
}

bool KrParseJobOption(const CStringW& sWord, CSyncJobFromList& job, int32_t& runKind, CStringW& sErr) {
    // The flag is copied out, offered to the parser and stored back only when the word was
    // accepted. It starts from the job's present value so that a word other than /override-locks
    // stores back what was read.
    bool bOverrideLocks = job.m_bOverrideLocks.load();
    if (!KrParseJobSwitch(sWord, job.GetOptions(), bOverrideLocks, runKind, sErr))
        return false;
    job.m_bOverrideLocks.store(bOverrideLocks);
    return true;
}

// Appends to the caller's list without clearing it. The tables supply their own names, but the
// array below is kept by hand: a branch added to SpecialSwitch has to be added there too, or the
// switch would work without being listed.
void KrJobSwitchNames(CNerList<CStringW>& names) {
    // The switches with rules of their own, as SpecialSwitch and KrParseJobSwitch read them.
    const char16_t* const special[] = {
        u"/analyze",        u"/sync",           u"/dir",          u"/max-time-to-run",
        u"/balloon-msg",    u"/exclude",        u"/include",      u"/exclude-empty",
        u"/exclude-hidden", u"/exclude-system", u"/timer-period", u"/on-logout",
        u"/autoresolve",    u"/limit-changes",  u"/links",        u"/override-locks"};
    for (const char16_t* name : special)
        names.AddTail(CStringW(name));
    for (const FlagSwitch& f : kFlagSwitches)
        names.AddTail(CStringW(f.name));
    for (const NumberSwitch& n : kNumberSwitches)
        names.AddTail(CStringW(n.name));
    for (const TextSwitch& t : kTextSwitches)
        names.AddTail(CStringW(t.name));
    for (const TriggerSwitch& t : kTriggerSwitches)
        names.AddTail(CStringW(t.name));
    for (const ScheduleSwitch& sch : kScheduleSwitches)
        names.AddTail(CStringW(sch.name));
    KrSideSwitchNames(names);
}

// ---- the switch text ------------------------------------------------------------------------------

CStringW KrFileMaskToQuotedList(const CFileMask& mask) {
    CStringW text;
    // GetNext returns the current mask and moves pos on, which is why the loop header has no step.
    // Two masks *.tmp and *.bak give "*.tmp"|"*.bak", with the bar set between masks and not after
    // the last. An empty list gives an empty text.
    for (POSITION pos = mask.GetHeadPosition(); pos != nullptr;) {
        if (!text.IsEmpty())
            text.AppendChar(u'|');
        text.AppendChar(u'"');
        text += mask.GetNext(pos);
        text.AppendChar(u'"');
    }
    return text;
}

CStringA KrFiltersToCmdLineText(const CJobFilters& f) {
    CStringA text;
    // The three flags are written only when set. Each piece ends in a space, so the caller can
    // append this text between other switches without adding a separator.
    if (f.ExcludeHidden)
        text += "/exclude-hidden=yes ";
    if (f.ExcludeSystem)
        text += "/exclude-system=yes ";
    if (f.ExcludeEmptyFolders)
        text += "/exclude-empty=yes ";
    // Wide texts narrow as the string class narrows them: a character above 255 becomes "?",
    // never a byte that the parser would take for a separator.
    if (!f.Included.IsEmpty())
        text += "/include=" + KrSwitchNarrow(KrFileMaskToQuotedList(f.Included)) + " ";
    if (!f.Excluded.IsEmpty())
        text += "/exclude=" + KrSwitchNarrow(KrFileMaskToQuotedList(f.Excluded)) + " ";
    return text;
}

// Builds the text by testing the fields in a fixed order, each switch followed by a space, the
// last one included. Many switches are written for one of their two values only; when the text is
// read back, a switch left out leaves that field as the reading options had it, so those must
// start from matching defaults.
CStringA KrJobOptionsToCmdLineText(const CJobOptions& o) {
    CStringA t;
    auto yesNo = [](bool b) { return b ? "yes" : "no"; };
    // A number outside 0 to 2 is written as BAD, which SpecialSwitch refuses, so a damaged
    // direction is reported on reading and not turned into a valid one.
    t += o.Direction == 2   ? "/dir=rtol "
         : o.Direction == 1 ? "/dir=ltor "
         : o.Direction == 0 ? "/dir=2way "
                            : "/dir=BAD ";
    if (!o.PropagateDeletions)
        t += "/deletions=no ";
    if (o.CreateFolderIfNotFound)
        t += "/create-if-not-found=yes ";
    t.AppendFormat("/save-prev-version=%s ", yesNo(o.SavePreviousVersion));
    // The days are written only together with the clean-up flag they belong to; with the flag off
    // the stored number does not appear in the text.
    if (o.CleanupPreviousVersion)
        t.AppendFormat("/cleanup-prev-version=yes /days-prev-version=%d ", o.SaveDaysPreviousVersion);
    t.AppendFormat("/save-past-versions=%s ", yesNo(o.SavePastVersions));
    if (o.CleanupPastVersions)
        t.AppendFormat("/cleanup-past-versions=yes /days-past-versions=%d ", o.SaveDaysPastVersions);
    if (o.ReconnectSeconds != 0)
        t.AppendFormat("/reconnect-secs=%d ", o.ReconnectSeconds);
    if (o.SyncParallelThreads)
        t.AppendFormat("/run-parallel-threads=yes /worker-threads=%d ", o.WorkerThreads);
    if (o.SpeedLimit != 0)
        t.AppendFormat("/speed-limit=%d ", o.SpeedLimit);
    if (o.LimitRunTime && o.MaxTimeToRun != 0)
        t.AppendFormat("/max-time-to-run=%d ", o.MaxTimeToRun);
    if (o.ShutdownAfterRun)
        t += "/auto-shutdown=yes ";
    t += KrFiltersToCmdLineText(o.Filters);
    if (o.OnFileChangeAction != 0) {
        t += "/on-file-change=sync ";
        if (o.OnFileChangeDelay != 0)
            t.AppendFormat("/onfilechange-delay=%d ", o.OnFileChangeDelay);
    }
    if (o.OnFolderConnectAction != 0)
        t += "/on-folder-connect=sync ";
    if (o.OnStartAction != 0) {
        t += "/on-start=sync ";
        if (o.AutoStartDelay != 0)
            t.AppendFormat("/autostart-delay=%d ", o.AutoStartDelay);
    }
    // The period follows its trigger and is written even when it is 0, which the parser accepts as
    // the exact text "0".
    if (o.OnTimerAction != 0)
        t.AppendFormat("/on-timer=sync /timer-period=%d ",
                       o.TimerIntervalHours * 60 + o.TimerIntervalMinutes);
    if (o.OnLogoutAction != 0)
        t += "/on-logout=sync ";
    // All five lists are written whenever the schedule is on, so reading the text replaces the
    // whole schedule and not a part of it.
    if (o.OnScheduleAction != 0)
        t += "/on-schedule=sync /schedule-min=" + KrSwitchNarrow(o.Schedule.Minute.ToString()) +
             " /schedule-hour=" + KrSwitchNarrow(o.Schedule.Hour.ToString()) +
             " /schedule-day=" + KrSwitchNarrow(o.Schedule.DayOfMonth.ToString()) +
             " /schedule-month=" + KrSwitchNarrow(o.Schedule.Month.ToString()) +
             " /schedule-dow=" + KrSwitchNarrow(o.Schedule.DayOfWeek.ToString()) + " ";
    if (o.AutoUnattended)
        t += "/auto-unattended=yes ";
    // The cast folds both bounds into one test: -1 becomes 4294967295 and fails it just as 100
    // does.
    if (o.LimitChanges && static_cast<uint32_t>(o.LimitChangesPercent) <= 99)
        t.AppendFormat("/limit-changes=%d ", o.LimitChangesPercent);
    // Waiting is the unspoken case: when it is on, at most the minutes are written, and
    // /wait-for-locks itself appears only to turn it off.
    if (o.WaitForLocks) {
        if (o.WaitForLocksMinutes != 0)
            t.AppendFormat("/wait-for-locks-minutes=%d ", o.WaitForLocksMinutes);
    } else {
        t += "/wait-for-locks=no ";
    }
    // Written for two-way jobs alone, and 0 ("no") is left out. The array therefore begins at 1:
    // AutoResolveConflicts 3 reads values[2], "newer ". Each entry carries the closing space, and
    // a number above 4 or below 0 gives a word that the parser refuses.
    if (o.Direction == 0 && o.AutoResolveConflicts != 0) {
        const char* const values[] = {"left ", "right ", "newer ", "stopsync "};
        t += "/autoresolve=";
        t += o.AutoResolveConflicts >= 1 && o.AutoResolveConflicts <= 4 ? values[o.AutoResolveConflicts - 1]
                                                                        : "bad-value ";
    }
    if (o.RenameLosingFile)
        t += "/rename-losing-file=yes ";
    if (o.AutoClearTree)
        t += "/autoclear=yes ";
    if (!o.PreAnalyzeScriptOrEmail.IsEmpty())
        t += "/pre-analyze-action=" + KrSwitchNarrow(o.PreAnalyzeScriptOrEmail) + " ";
    if (!o.PostAnalyzeScriptOrEmail.IsEmpty())
        t += "/post-analyze-action=" + KrSwitchNarrow(o.PostAnalyzeScriptOrEmail) + " ";
    if (!o.PostSyncScriptOrEmail.IsEmpty())
        t += "/post-sync-action=" + KrSwitchNarrow(o.PostSyncScriptOrEmail) + " ";
    if (o.CopyOriginalFsNames)
        t += "/copy-original-fs-names=yes ";
    if (o.CopyCreateTime)
        t += "/copy-create-time=yes ";
    if (!o.CopyAttrs)
        t += "/copy-attrs=no ";
    if (o.CopyOwner)
        t += "/copy-owner=yes ";
    if (o.CopyACL)
        t += "/copy-acl=yes ";
    if (o.CopyExtendedAttrs)
        t += "/copy-ext-attrs=yes ";
    if (o.DeleteSourceAfterCopy)
        t += "/move-mode=yes ";
    if (o.DeleteEmptyFoldersMove)
        t += "/delete-empty-folders-on-move=yes ";
    if (!o.CopyLockedFiles)
        t += "/copy-locked=no ";
    if (o.UberUnlockedUpload)
        t += "/uber-unlocked=yes ";
    if (o.CompareMD5crc)
        t += "/compare-md5=yes ";
    t.AppendFormat("/detect-moves=%s ", yesNo(o.DetectMovesAndRenames));
    if (!o.EstimateRequiredSpace)
        t += "/est-req-space=no ";
    // Unlike the direction, a number outside the known ones is written as a valid value, "ignore".
    t += o.LinksOption == 1   ? "/links=copy-asis "
         : o.LinksOption == 2 ? "/links=drill-down "
                              : "/links=ignore ";
    if (o.FastStop)
        t += "/fast-stop=yes ";
    if (o.ConflictOnDiffItemsNoCommonHistory)
        t += "/conflict-on-diff-item-no-common-history=yes ";
    return t;
}

} // namespace NER
