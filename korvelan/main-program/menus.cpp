// The main program's menus, rebuilt from the jobs' state each time one opens: each entry's
// enabled and checked state is what the selection, the run states, the groups, the
// administrator's policies and the window mode allow at that moment. The texts are the string
// tables' by key, with the English text for a table that lacks one; the icons are the program's
// icon resources, drawn as the layer's menu item bitmaps.
#include <cstdint>

#include "korvelan/main-program/command-handoff.h"
#include "korvelan/main-program/run-commands.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "korvelan/sync-tree-view/tree-toolbar.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "synclib/engine/views.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/startup/policies.h"
#include "windows-gui/gui/NerGui.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

// Ids of the entries that have no named constant elsewhere.
enum : WORD {
    // Ids that have a shortcut must equal those in the tables of keys.cpp: Alt+O sends 32517 there
    // and the Options entry sends 32517 from here. A change on one side alone makes the key and
    // the menu entry do different things.
    kIdJobOptions = 32517,
    kIdJobLogLeft = 32515,
    kIdJobLogRight = 32516,
    kIdRemoveFromGroup = 32525,
    kIdJobNew = 32514,
    kIdJobDelete = 32505,
    kIdJobRename = 32518,
    kIdJobClone = 32503,
    kIdAppExit = kKrCmdAppExit,
    // Lies outside the group range below, so it cannot collide with an id stored in
    // m_groupCommands.
    kIdInGroups = 32609,
    // The range 32560 to 32599 holds 40 ids, so the Groups popup lists at most 40 user groups.
    kIdFirstGroup = 32560,
    kIdLastGroup = 32599,
    kIdSwapSides = 32522,
    kIdSaveTemplate = 32519,
    kIdListOfChanges = 32513,
    kIdResetState = 32508,
    kIdDeleteBackup = 32507,
    kIdDeleteKrData = 32506,
    kIdCleanupRecycled = 32502,
    // Same number as kIdExportSelJobs: the group menu's export entry and the Tools menu's one send
    // the same command.
    kIdExportGroup = 32511,
    kIdSuspendAuto = 913,
    kIdFullMode = 32801,
    kIdMiniMode = 32807,
    kIdTrayMode = 32810,
    kIdViewFilters = 32803,
    kIdViewLog = 32806,
    kIdProgOptions = 32703,
    kIdConnectSetup = 32712,
    kIdRunnerSetup = 32713,
    kIdServerPanel = 32001,
    kIdUploadAccounts = 32500,
    kIdUploadJobs = 32501,
    kIdExportJobs = 32509,
    kIdExportSelJobs = 32511,
    kIdImportJobs = 32512,
    kIdManual = 32307,
    kIdFaq = 32306,
    kIdTicket = 32305,
    kIdCheckUpdates = 1104,
    kIdAbout = 32301,
    kIdCrashSim = 32304,
    kIdShutdownSim = 32309,
    kIdSleepSim = 32310,
    kIdResumeSim = 32308,
};

// The icon resources of the entries.
enum : int {
    // An entry without an icon of its own passes 0 instead of one of these.
    kIconAnalyze = 130,
    kIconSync = 170,
    kIconAnalyzeAndSync = 275,
    kIconStop = 168,
    kIconClear = 181,
    kIconResume = 166,
    kIconPause = 165,
    kIconOptions = 221,
    kIconNew = 218,
    kIconConnect = 236,
    kIconRunner = 226,
    kIconManual = 227,
    kIconAbout = 220,
    kIconBrowse = 288,
    kIconOpenFolder = 287,
    kIconLeftOptions = 211,
    kIconRightOptions = 266,
};

// Read under HKEY_CURRENT_USER each time the Help menu is built, so a change shows the next time
// that menu opens.
constexpr char16_t kDebugMenuValue[] = u"EnableDebugMenu";

// One entry of a table: what NerAppendMenuItem needs but the state.
struct EntryDef {
    WORD m_nId;
    const char16_t* m_szKey;
    const char16_t* m_szEnglish;
    // Text only: the key press itself is matched in keys.cpp, so a changed shortcut needs both
    // places. Null for an entry without one.
    const char16_t* m_szAccel;
    int m_nIcon;
};

// The text is looked up on each call, which lets the entry tables stay constexpr while the wording
// comes from the string tables at run time.
void Append(HMENU hMenu, const EntryDef& e, bool bEnabled, bool bChecked = false) {
    const CStringW sText = CLocalizedString::LookupByName(e.m_szKey, e.m_szEnglish);
    NerAppendMenuItem(hMenu, e.m_nId, sText.GetString(), e.m_szAccel, e.m_nIcon, bEnabled, bChecked);
}

void Separator(HMENU hMenu) {
    ::AppendMenuW(hMenu, MF_SEPARATOR, 0, nullptr);
}

// A popup under its localised title; null when the layer could not make one.
HMENU AppendPopup(HMENU hMenu, const char16_t* szKey, const char16_t* szEnglish) {
    // Created empty and attached under its title first; the caller fills it afterwards through the
    // returned handle. On null nothing was attached, so callers skip the whole popup.
    HMENU hPopup = ::CreatePopupMenu();
    if (hPopup == nullptr)
        return nullptr;
    const CStringW sTitle = CLocalizedString::LookupByName(szKey, szEnglish);
    NerAppendSubMenu(hMenu, hPopup, sTitle.GetString());
    return hPopup;
}

// The entries named from here on each appear in more than one menu. An entry that is written out
// at its Append call belongs to that place alone or differs there in its icon.
constexpr EntryDef kAnalyze{kCmdAnalyze, u"Cmd_Analyze", u"Analyze", u"Alt+A, F5", kIconAnalyze};
constexpr EntryDef kSync{kCmdSync, u"Cmd_Sync", u"Synchronize", u"Alt+S, F7", kIconSync};
constexpr EntryDef kAnalyzeAndSync{kCmdAnalyzeAndSync, u"Cmd_AnalyzeAndSyncThis", u"Analyze and Sync",
                                   u"Alt+Y, F9", kIconAnalyzeAndSync};
// Stop and Clear share one command id, so a menu shows either the one or the other, chosen by
// whether a job is busy.
constexpr EntryDef kStop{kCmdStopClear, u"Cmd_Stop", u"Stop", u"Alt+T", kIconStop};
constexpr EntryDef kClear{kCmdStopClear, u"Btn_Clear", u"Clear", u"ESC", kIconClear};
// Resume and Pause also share an id; the label tells the user which of the two the command will
// mean.
constexpr EntryDef kResume{kCmdPauseResume, u"Btn_Resume", u"Resume", u"Alt+Z", kIconResume};
constexpr EntryDef kPause{kCmdPauseResume, u"Btn_Pause", u"Pause", u"Alt+Z", kIconPause};
constexpr EntryDef kJobNew{kIdJobNew, u"Cmd_JobNew", u"New", u"Alt+N", kIconNew};
constexpr EntryDef kJobDelete{kIdJobDelete, u"Cmd_JobDelete", u"Delete", u"Alt+D, DEL", 0};
constexpr EntryDef kJobRename{kIdJobRename, u"Cmd_JobRename", u"Rename...", u"F2", 0};
constexpr EntryDef kAppExit{kIdAppExit, u"Cmd_AppExit", u"Exit", u"Alt+X", 0};
constexpr EntryDef kAnalyzeAll{kCmdAnalyzeAll, u"Cmd_AnalyzeAll", u"Analyze All", u"F6", kIconAnalyze};
constexpr EntryDef kSyncAll{kCmdSyncAll, u"Cmd_SyncAll", u"Synchronize All", u"F8", kIconSync};
constexpr EntryDef kAnalyzeAndSyncAll{kCmdAnalyzeAndSyncAll, u"Cmd_AnalyzeAndSyncAll",
                                      u"Analyze and Sync All", u"F10", kIconAnalyzeAndSync};
constexpr EntryDef kStopAll{kCmdStopAll, u"Cmd_StopAll", u"Stop All", nullptr, kIconStop};
constexpr EntryDef kSuspendAuto{kIdSuspendAuto, u"Cmd_SuspendAuto", u"AutoRun OFF", u"F4", 0};
constexpr EntryDef kFullMode{kIdFullMode, u"Cmd_View_FullWindow", u"Full Mode", nullptr, 0};
constexpr EntryDef kMiniMode{kIdMiniMode, u"Cmd_View_MiniWindow", u"Mini Mode", nullptr, 0};
constexpr EntryDef kTrayMode{kIdTrayMode, u"Cmd_View_TrayIcon", u"Tray Icon", nullptr, 0};
constexpr EntryDef kAbout{kIdAbout, u"Cmd_AppAbout", u"About...", nullptr, kIconAbout};

// What the enabling rules ask of a set of jobs.
struct JobFacts {
    // Stays false when there were no jobs or only null ones, which tells "no jobs" apart from
    // "jobs, all idle".
    bool m_bNonEmpty = false;
    bool m_bAnyBusy = false;
    bool m_bAnyPaused = false;
    // True once a job's tree has at least one node below its root.
    bool m_bAnyTree = false;
    bool m_bAnyCanSync = false;

    // Folds one job into the facts. Each flag is only ever switched on, so the order of the jobs
    // does not matter and null jobs can be passed in.
    void Add(const CSyncJobFromList* pJob) {
        if (pJob == nullptr)
            return;
        const int32_t state = pJob->GetRunState();
        // Also true for a paused run, which keeps such a job out of m_bAnyCanSync below.
        const bool bRunningState = KrIsRunOrPauseState(state);
        // A run waiting for its turn counts as busy: starting another one would only queue it
        // twice.
        const bool bBusy =
            pJob->IsBusy() || state == RUN_state_requested || pJob->m_nRunRequest.load() != KR_REQUEST_NONE;
        const KrSyncTreeNode* pTree = pJob->GetTree();
        m_bNonEmpty = true;
        m_bAnyBusy = m_bAnyBusy || bBusy;
        m_bAnyPaused = m_bAnyPaused || KrIsPausedState(state);
        // A root without children has nothing to clear, so it does not count as a tree.
        m_bAnyTree = m_bAnyTree || (pTree != nullptr && pTree->m_pFirstChild != nullptr);
        // Decided per job, not from the totals. With job A running and job B idle with changes,
        // both m_bAnyBusy and m_bAnyCanSync end up true: Synchronize All is then offered, while
        // the job menu, which also asks for no busy job, greys out Synchronize.
        m_bAnyCanSync = m_bAnyCanSync || (!bBusy && !bRunningState && pJob->m_bHasChanges.load());
    }
};

JobFacts FactsOfList(const CNerList<CSyncJobFromList*>& jobs) {
    JobFacts facts;
    for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;)
        facts.Add(jobs.GetNext(pos));
    return facts;
}

// Takes in the whole job list whatever is selected; the All menu and the tray menu build on it.
JobFacts FactsOfAllJobs() {
    CKorvelanSettings& settings = KrSettings();
    JobFacts facts;
    for (int32_t i = 0; i < settings.GetJobCount(); ++i)
        facts.Add(settings.GetJobAt(i));
    return facts;
}

// The jobs of the list that the group names; a member without a job is left out.
JobFacts FactsOfGroup(const CJobGroup& group) {
    // Jobs are matched to the group by name. A group whose names match no job leaves m_bNonEmpty
    // false, and BuildGroupMenu then disables the run entries.
    CKorvelanSettings& settings = KrSettings();
    JobFacts facts;
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob != nullptr && group.JobsInGroup.Contains(pJob->m_options.Name))
            facts.Add(pJob);
    }
    return facts;
}

// How the selected jobs stand to a group.
enum class Membership { Unknown, AllIn, NoneIn, Mixed };

// The first job sets AllIn or NoneIn, and the first one that disagrees ends the walk. For in, in,
// out the result goes AllIn, AllIn, Mixed. An empty list, or one of null jobs only, stays Unknown.
Membership ClassifyAgainst(const CJobGroup& group, const CNerList<CSyncJobFromList*>& jobs) {
    Membership m = Membership::Unknown;
    for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;) {
        const CSyncJobFromList* pJob = jobs.GetNext(pos);
        if (pJob == nullptr)
            continue;
        const bool bIn = group.JobsInGroup.Contains(pJob->m_options.Name);
        if (m == Membership::Unknown)
            m = bIn ? Membership::AllIn : Membership::NoneIn;
        else if ((m == Membership::AllIn) != bIn)
            return Membership::Mixed;
    }
    return m;
}

// The runs of the whole list, as the All menu and the tray menu offer them.
void AppendListRuns(HMENU hMenu, const JobFacts& f) {
    // The two analyzing runs are offered even while jobs are busy; only Synchronize All and Stop
    // All depend on the facts.
    Append(hMenu, kAnalyzeAll, true);
    Append(hMenu, kSyncAll, f.m_bAnyCanSync);
    Append(hMenu, kAnalyzeAndSyncAll, true);
    Append(hMenu, kStopAll, f.m_bAnyBusy);
}

// The three window modes, checked as they are shown now.
void AppendWindowModes(HMENU hMenu, HWND hMain, HWND hMini) {
    const bool bFull = hMain != nullptr && ::IsWindowVisible(hMain);
    // IsWindow comes before the visibility test because the stored handle may belong to a mini
    // window that has been destroyed.
    const bool bMini = hMini != nullptr && ::IsWindow(hMini) && ::IsWindowVisible(hMini);
    Append(hMenu, kFullMode, true, bFull);
    Append(hMenu, kMiniMode, true, bMini);
    // Tray mode has no window to ask, so it is what remains when neither window is visible. With
    // the main window hidden and the mini window shown, only Mini Mode is checked.
    Append(hMenu, kTrayMode, true, !bFull && !bMini);
}

// A failed read and a value of 0 both give false, so the debug entries need a value that was set
// on purpose.
bool DebugMenuEnabled() {
    DWORD dw = 0;
    CStringW sErr;
    // An unreadable value counts as 0.
    return NerRegReadDwordEx(dw, HKEY_CURRENT_USER, kSyncTreeRegKey, kDebugMenuValue, KEY_READ, sErr) &&
           dw != 0;
}

} // namespace

// Appends to the menu it is given and never clears it. With no job selected nothing is added at
// all, not even Exit. pGroup is the group the menu was opened in, or null, and matters only for
// Remove from Group.
void KrMainFrmCommon::BuildJobMenu(HMENU hMenu, bool bWithExit, CJobGroup* pGroup) {
    CKorvelanSettings& settings = KrSettings();
    CNerList<CSyncJobFromList*> jobs;
    settings.GetSelectedJobs(jobs, false);
    CStringW sJob, sGroup;
    settings.GetCurrentNames(sJob, sGroup);
    // A group name without a job name means that the group itself is current. Its own menu takes
    // over, and bWithExit has no effect on that path because the group menu ends with Exit anyway.
    if (sJob.IsEmpty() && !sGroup.IsEmpty()) {
        BuildGroupMenu(hMenu);
        return;
    }
    const size_t n = jobs.GetCount();
    if (n == 0)
        return;
    // In this menu the policies only grey entries out. The view menu differs: NoOptionsFilters
    // leaves its entry out altogether.
    const bool bNoListEdit = KrPolicyOn(u"NoJobListEdit");
    const bool bNoJobEdit = KrPolicyOn(u"NoJobEdit");
    const bool bNoOptions = KrPolicyOn(u"NoJobOptions");
    const JobFacts f = FactsOfList(jobs);
    // One busy job in the selection is enough to disable the entries that ask for bIdle.
    const bool bIdle = !f.m_bAnyBusy;
    const bool bOne = n == 1;

    Separator(hMenu);
    Append(hMenu, kAnalyze, bIdle);
    // Needs an idle selection and at least one job with changes; a selection that was analyzed
    // without finding any leaves it grey.
    Append(hMenu, kSync, bIdle && f.m_bAnyCanSync);
    Append(hMenu, kAnalyzeAndSync, bIdle);
    if (f.m_bAnyBusy)
        Append(hMenu, kStop, true);
    else
        Append(hMenu, kClear, f.m_bAnyTree);
    // One paused job among several running ones turns the label to Resume. The entry is enabled
    // only while some job is busy.
    Append(hMenu, f.m_bAnyPaused ? kResume : kPause, f.m_bAnyBusy);
    Separator(hMenu);
    // Needs exactly one job but not an idle one, so the options can be opened during a run.
    Append(hMenu, {kIdJobOptions, u"Cmd_JobOptions", u"Options...", u"Alt+O", kIconOptions},
           bOne && !bNoOptions);
    Append(hMenu, {kIdJobLogLeft, u"Cmd_JobOpenLogLeft", u"Logs on Left Side", u"Alt+\x4C", 0},
           bOne && bIdle);
    Append(hMenu, {kIdJobLogRight, u"Cmd_JobOpenLogRight", u"Logs on Right Side", u"Alt+R", 0},
           bOne && bIdle);

    Separator(hMenu);
    // Maps the ids handed out below to group names. It is emptied before the popup is made, so
    // that a failed popup leaves no ids from the last opening behind. The ids hold only until the
    // next build.
    m_groupCommands.clear();
    if (HMENU hGroups = AppendPopup(hMenu, u"Str_Groups", u"Groups")) {
        Append(hGroups, {kIdInGroups, u"Str_InGroups", u"(In Groups)", nullptr, 0}, true);
        Separator(hGroups);
        WORD nId = kIdFirstGroup;
        KrSettingsAccess::ForEachGroup(settings, [&](CJobGroup& group) {
            // Returning from the lambda skips just this group; the walk goes on. Groups that are
            // not the user's take no id, so the ids run without gaps, and from the 41st user group
            // on nothing is appended.
            if (group.Type != KR_GROUP_USER || nId > kIdLastGroup)
                return;
            const Membership m = ClassifyAgainst(group, jobs);
            // Stored by name rather than by pointer, so the entry does not depend on the group
            // object staying where it is.
            m_groupCommands[nId] = group.Name;
            // Checked when all selected jobs are in the group, unchecked when none is. A mixed
            // selection is greyed out, since a single check mark cannot show it.
            NerAppendMenuItem(hGroups, nId, group.Name.GetString(), nullptr, 0,
                              m == Membership::AllIn || m == Membership::NoneIn, m == Membership::AllIn);
            ++nId;
        });
        // nId has not moved, so no user group was listed. The hint takes id 0, which lies outside
        // the group range.
        if (nId == kIdFirstGroup)
            Append(hGroups,
                   {0, u"Str_GroupsInitial", u"(No groups, Click New Group to create one)", nullptr, 0},
                   true);
    }
    // Present only when the menu was opened within a user group; membership of other group types
    // is not edited here.
    if (pGroup != nullptr && pGroup->Type == KR_GROUP_USER)
        Append(hMenu, {kIdRemoveFromGroup, u"Cmd_JobRemoveFromGroup", u"Remove from Group", nullptr, 0},
               !bNoJobEdit);

    Separator(hMenu);
    Append(hMenu, kJobNew, true);
    // Works on several jobs at once, whereas Rename and Clone below need exactly one.
    Append(hMenu, kJobDelete, bIdle && !bNoListEdit);
    Append(hMenu, kJobRename, bOne && bIdle && !bNoListEdit);
    // Does not ask for an idle job, unlike Delete and Rename.
    Append(hMenu, {kIdJobClone, u"Cmd_JobClone", u"Clone...", u"Alt+C", 0}, bOne && !bNoListEdit);

    Separator(hMenu);
    // If the popup cannot be made, its entries are left out and the rest of the menu is still
    // built.
    if (HMENU hAdvanced = AppendPopup(hMenu, u"Str_JobMenuAdvanced", u"Advanced")) {
        Append(hAdvanced, {kIdSwapSides, u"Cmd_JobSwapSides", u"Swap Job Sides", u"Alt+W", 0}, bOne && bIdle);
        Append(hAdvanced, {kIdSaveTemplate, u"Cmd_JobSaveTemplate", u"Save as Template...", nullptr, 0},
               bOne && bIdle);
        Separator(hAdvanced);
        // The two compare variants start runs like the plain Analyze, so they follow the same idle
        // rule and accept several jobs.
        Append(hAdvanced,
               {kCmdAnalyzeCompareChecksums, u"Cmd_Analyze_Comp_MD5", u"Analyze: Compare CheckSums (slow)",
                u"Alt+M", 0},
               bIdle);
        Append(hAdvanced,
               {kCmdAnalyzeCompareBodies, u"Cmd_Analyze_Comp_Body", u"Analyze: Compare Bodies (very slow)",
                u"Alt+B", 0},
               bIdle);
        Append(hAdvanced, {kIdListOfChanges, u"Cmd_JobListOfChanges", u"List of Changes", u"Alt+I", 0},
               bOne && bIdle);
        Separator(hAdvanced);
        // This entry and the three after it act on stored files of all selected jobs, so a single
        // busy job disables them.
        Append(hAdvanced, {kIdResetState, u"Cmd_JobResetState", u"Delete State Files", nullptr, 0}, bIdle);
        Append(hAdvanced,
               {kIdDeleteBackup, u"Cmd_JobDeleteBackup", u"Delete Recycled && History Folders", nullptr, 0},
               bIdle);
        Append(hAdvanced, {kIdDeleteKrData, u"Cmd_JobDeleteKrData", u"Delete _krdata_ Folders", nullptr, 0},
               bIdle);
        Append(hAdvanced,
               {kIdCleanupRecycled, u"Cmd_JobCleanupRecycled", u"Cleanup Recycled && History Folders",
                nullptr, 0},
               bIdle);
    }
    if (bWithExit) {
        Separator(hMenu);
        Append(hMenu, kAppExit, true);
    }
}

// Works from the current group's name, not from the selected jobs. BuildJobMenu calls it when a
// group is current without a job.
void KrMainFrmCommon::BuildGroupMenu(HMENU hMenu) {
    CKorvelanSettings& settings = KrSettings();
    CStringW sJob, sGroup;
    settings.GetCurrentNames(sJob, sGroup);
    const CJobGroup* pGroup = settings.FindGroup(sGroup);
    // The name may no longer belong to a group; the menu then stays as it was passed in.
    if (pGroup == nullptr)
        return;
    const JobFacts f = FactsOfGroup(*pGroup);
    // An empty group has no busy job either, so idleness alone would offer runs with nothing to
    // run.
    const bool bReady = f.m_bNonEmpty && !f.m_bAnyBusy;
    // Delete, Rename and Export are for the user's own groups; other group types show them greyed
    // out.
    const bool bUser = pGroup->Type == KR_GROUP_USER;
    Append(hMenu, kAnalyze, bReady);
    Append(hMenu, kSync, bReady);
    Append(hMenu, kAnalyzeAndSync, bReady);
    if (f.m_bAnyBusy)
        Append(hMenu, kStop, true);
    else
        Append(hMenu, kClear, f.m_bNonEmpty && f.m_bAnyTree);
    Append(hMenu, f.m_bAnyPaused ? kResume : kPause, f.m_bNonEmpty && f.m_bAnyBusy);
    Separator(hMenu);
    Append(hMenu, kJobDelete, bUser);
    Append(hMenu, kJobRename, bUser);
    Append(hMenu, {kIdExportGroup, u"Str_Export_This_Group", u"Export Group", nullptr, 0}, bUser);
    Separator(hMenu);
    Append(hMenu, kAppExit, true);
}

void KrMainFrmCommon::BuildAllJobsMenu(HMENU hMenu) {
    const JobFacts f = FactsOfAllJobs();
    Separator(hMenu);
    AppendListRuns(hMenu, f);
    Separator(hMenu);
    // The text says "AutoRun OFF", so the check mark means that automatic runs are suspended now.
    Append(hMenu, kSuspendAuto, true, g_bAutoSuspended.load());
}

void KrMainFrmCommon::BuildViewMenu(HMENU hMenu) {
    CKorvelanSettings& settings = KrSettings();
    AppendWindowModes(hMenu, GetWindowHandle(), GetMiniWindowHandle());
    Separator(hMenu);
    // Under the policy the entry is missing rather than grey.
    if (!KrPolicyOn(u"NoOptionsFilters"))
        Append(hMenu, {kIdViewFilters, u"Cmd_ViewJobFilter", u"Filters", nullptr, 0}, true,
               settings.m_ViewSwitches.ShowFilters);
    Append(hMenu, {kIdViewLog, u"Cmd_ViewLog", u"Log", nullptr, 0}, true, settings.m_ViewSwitches.ShowLog);
    Separator(hMenu);
    CNerList<CSyncJobFromList*> jobs;
    settings.GetSelectedJobs(jobs, false);
    // Starts at zero, so without a selected job the view mode items still appear, with counts of
    // 0.
    uint32_t counts[kKrViewModes] = {};
    if (!jobs.IsEmpty() && jobs.GetHead() != nullptr) {
        // Only the first selected job supplies the counts; they are not summed over a larger
        // selection.
        const CSyncJobFromList* pJob = jobs.GetHead();
        // Each counter is loaded by itself, so counts taken during a run need not belong to one
        // moment.
        for (int mode = 0; mode < kKrViewModes; ++mode)
            counts[mode] = pJob->m_views[mode].load();
    }
    KrAppendViewModeItems(hMenu, counts);
}

// Nothing here depends on jobs, selection or policies: each entry is enabled every time.
void KrMainFrmCommon::BuildToolsMenu(HMENU hMenu) {
    Append(hMenu, {kIdProgOptions, u"Cmd_ProgOptions", u"Program Options...", u"Alt+P", kIconOptions}, true);
    Separator(hMenu);
    Append(hMenu,
           {kIdConnectSetup, u"Cmd_ServerMainSetup", u"Korvelan Connect Setup...", nullptr, kIconConnect},
           true);
    Append(hMenu,
           {kIdRunnerSetup, u"Cmd_RunnerServiceSetup", u"Runner Service Setup...", nullptr, kIconRunner},
           true);
    Append(hMenu, {kIdServerPanel, u"Cmd_ServerControlPanel", u"Server Advanced Options...", nullptr, 0},
           true);
    Separator(hMenu);
    Append(hMenu,
           {kIdUploadAccounts, u"Cmd_UploadAccounts", u"Upload Accounts to Control Center", nullptr, 0},
           true);
    Append(hMenu, {kIdUploadJobs, u"Cmd_UploadJobs", u"Upload Jobs to Control Center", nullptr, 0}, true);
    Append(hMenu, {kIdExportJobs, u"Cmd_ExportJobsList", u"Export All Jobs...", nullptr, 0}, true);
    Append(hMenu, {kIdExportSelJobs, u"Cmd_ExportSelJobsList", u"Export Selected Jobs", nullptr, 0}, true);
    Append(hMenu, {kIdImportJobs, u"Cmd_ImportJobsList", u"Import Job List...", nullptr, 0}, true);
}

void KrMainFrmCommon::BuildHelpMenu(HMENU hMenu) {
    Append(hMenu, {kIdManual, u"Cmd_AppManual", u"Manual", u"F1", kIconManual}, true);
    Append(hMenu, {kIdFaq, u"Cmd_AppFAQ", u"FAQ", nullptr, kIconManual}, true);
    Separator(hMenu);
    Append(hMenu, {kIdTicket, u"Cmd_AppCreateTicket", u"Create Support Ticket...", nullptr, 0}, true);
    Append(hMenu, {kIdCheckUpdates, u"Cmd_CheckUpdates", u"Check for Updates", nullptr, 0}, true);
    Append(hMenu, kAbout, true);
    // The menu ends at About unless the debug value is set; the separator belongs to the debug
    // part, so none is left dangling.
    if (!DebugMenuEnabled())
        return;
    // The simulations are the developers' own: fixed English texts.
    Separator(hMenu);
    NerAppendMenuItem(hMenu, kIdCrashSim, u"Crash Sim", nullptr, 0, true, false);
    NerAppendMenuItem(hMenu, kIdShutdownSim, u"Shuwdown Sim", nullptr, 0, true, false);
    NerAppendMenuItem(hMenu, kIdSleepSim, u"Sleep Sim", nullptr, 0, true, false);
    NerAppendMenuItem(hMenu, kIdResumeSim, u"Resume Sim", nullptr, 0, true, false);
}

void KrMainFrmCommon::BuildTrayMenu(HMENU hMenu) {
    // The tray menu has no selection to go by, so its run entries look at all jobs.
    const JobFacts f = FactsOfAllJobs();
    // The forced modes may not leave the tray or the mini window, so they offer no other.
    if (g_nStartWindowMode.load() < KR_START_MINI_WINDOW_FORCED) {
        AppendWindowModes(hMenu, GetWindowHandle(), GetMiniWindowHandle());
        ::SetMenuDefaultItem(hMenu, kIdFullMode, FALSE);
    }
    Append(hMenu, kJobNew, true);
    Separator(hMenu);
    AppendListRuns(hMenu, f);
    Separator(hMenu);
    Append(hMenu, {kIdProgOptions, u"Cmd_ProgOptions", u"Program Options...", u"Alt+P", kIconRunner}, true);
    Append(hMenu, kSuspendAuto, true, g_bAutoSuspended.load());
    Separator(hMenu);
    Append(hMenu, kAbout, true);
    Append(hMenu, kAppExit, true);
}

// Hands the new menu back through hMenu, or null when there is no current job or no menu could be
// made; callers must check it. The handle is the caller's from then on.
void KrMainFrmCommon::BuildSideMenu(int nSide, HMENU& hMenu) {
    hMenu = nullptr;
    const CSyncJobFromList* pJob = KrSettings().GetCurrentJob();
    if (pJob == nullptr) {
        // Reaching this without a current job is treated as a programming error and reported, but
        // the function still returns normally with a null menu.
        NerAssertReport("MainFrm-common", __LINE__, 0, u"FALSE", 0);
        return;
    }
    hMenu = ::CreatePopupMenu();
    if (hMenu == nullptr)
        return;
    // The same rules as for a list, applied to the one current job: a run that is only requested
    // already disables the whole side menu.
    JobFacts f;
    f.Add(pJob);
    const bool bIdle = !f.m_bAnyBusy;
    // 0 and below mean the left side, anything above it the right.
    const bool bLeft = nSide <= 0;
    Append(hMenu,
           {static_cast<WORD>(bLeft ? 1057 : 1059), u"Cmd_Browse", u"Change Folder", nullptr, kIconBrowse},
           bIdle);
    if (bLeft) {
        Append(hMenu, {1313, u"Cmd_OpenJobLeft", u"Open Left Folder in Explorer", nullptr, kIconOpenFolder},
               bIdle);
        // 1311, and 1312 on the right, are kCmdLeftFolderOptions and kCmdRightFolderOptions: they
        // open the job options dialog on that side's sheet.
        Append(hMenu, {1311, u"Cmd_LeftSideOpts", u"Left Folder Options", nullptr, kIconLeftOptions}, bIdle);
    } else {
        Append(hMenu, {1314, u"Cmd_OpenJobRight", u"Open Right Folder in Explorer", nullptr, kIconOpenFolder},
               bIdle);
        Append(hMenu, {1312, u"Cmd_RightSideOpts", u"Right Folder Options", nullptr, kIconRightOptions},
               bIdle);
    }
}

bool KrMainFrmCommon::OnFilterEditSetFocus(CNerUIEvent&) {
    // Read by KrTranslateShortcutKey for each key press: while it is set, plain Delete, plain Esc
    // and Ctrl+A go to the text box instead of deleting a job or clearing.
    m_bFilterTextEditing = true;
    return false;
}

bool KrMainFrmCommon::OnFilterEditKillFocus(CNerUIEvent&) {
    // Has to be reset when the focus leaves, or those three keys would go on being withheld from
    // the main window's commands.
    m_bFilterTextEditing = false;
    return false;
}

} // namespace NER
