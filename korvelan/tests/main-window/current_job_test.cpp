// The frame's side of the current job headless: what a job, a group or nothing made current
// shows (the selectors, the log area, the side panes, the title) and that a job's views are made
// once; the toolbar's states for a job by its run state and options and for a group selected in
// the job tree; the direction change of an idle job (saved, the groups follow) and of a busy
// one (its log is told, nothing changes); the direction drop-down's content and choices.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "korvelan/main-window/direction-dropdown.h"
#include "korvelan/main-window/search-bar.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/machine_policy.h"
#include "korvelan/tests/support/menu_dump.h"
#include "krfilesys/core/AccountManager.h"
#include "portable/base/ner-localize.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/startup/policies.h"
#include "windows-gui/tests/ui-dump/dump_golden_support.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUINative.h"

namespace korvelantest {
namespace {

using NER::CMainFrameV10;

// Brings the frame's wide strings to UTF-8 so that they compare with plain literals and print
// readably when a check fails.
std::string S(const CStringW& s) {
    return jobstest::Utf8(s);
}

// The frame's own reports of a view or a pane it could not make or select (the selectors'
// reports are their tests' business).
std::vector<std::string> FrameAsserts() {
    // Only texts equal to one of the four are kept, so an assert with a longer expression passes
    // through unreported here. The order is that of AssertTexts, and an empty result means that
    // the frame raised none of the four.
    std::vector<std::string> out;
    for (const std::string& text : AssertTexts())
        if (text == "bRes" || text == "pCurrentST != NULL" || text == "false" || text == "FALSE")
            out.push_back(text);
    return out;
}

// The text a window shows (its caption, or a log view's content with "\n" line ends).
std::string WindowText(HWND hWnd) {
    // WM_GETTEXTLENGTH counts without the terminator, while WM_GETTEXT takes a buffer size that
    // includes it, hence the one extra character.
    const int n = static_cast<int>(::SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
    std::u16string buffer(static_cast<size_t>(n) + 1, u'\0');
    ::SendMessageW(hWnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    // Cuts the terminator's slot off again. The conversion below reads up to the first null, so a
    // length reported too large adds nothing to the result.
    buffer.resize(static_cast<size_t>(n));
    std::string out = S(CStringW(buffer.c_str()));
    // Every carriage return goes, so "a\r\nb" becomes "a\nb". A text without one skips the loop.
    for (size_t p = out.find('\r'); p != std::string::npos; p = out.find('\r'))
        out.erase(p, 1);
    return out;
}

// Base of the suites that work on settings of their own. The job list is a file in the test's
// profile, so a test can tell whether something was saved by looking for jobs.tic or by loading it
// into second settings.
class CurrentJob : public FrameTest {
protected:
    void SetUp() override {
        // The base fixture comes first, and the job list path is set before any test body adds
        // jobs or calls Start. A save by the frame therefore lands in the test's profile.
        FrameTest::SetUp();
        m_settings.m_sJobListFile = jobstest::W(m_profile.Path("jobs.tic"));
        // A box the frame shows is logged and answered at once, never waited for.
        NER::g_bUnattendedRunner = true;
    }
    void TearDown() override {
        // Both policies the tests of this fixture use are switched off whether or not the test set
        // them. They are machine settings that outlive the frame, so one left on would disable
        // Options or refuse the direction control in a later test.
        SetPolicy(u"NoJobOptions", false);
        SetPolicy(u"NoJobEdit", false);
        // A reload pointed the process's account store at this test's profile, which goes.
        NER::KrSetAccountsStorePath(CStringW());
        FrameTest::TearDown();
    }

    // An administrator policy on or off (the policy table read again from the test's hive).
    void SetPolicy(const char16_t* name, bool on) { korvelantest::SetMachinePolicy(name, on); }

    // Visibility and enabling are read from the button's pane separately, as the two are
    // independent: a policy leaves Options shown but disabled.
    bool Shown(int button) { return m_frame->GetBigButton(button).m_pPane->IsVisible(); }
    bool Enabled(int button) { return m_frame->GetBigButton(button).m_pPane->IsEnabled(); }

    std::string Title() { return WindowText(m_frame->m_hWnd); }

    // The job list as a new start of the program reads it from the file.
    CSyncJobFromList* Reloaded(CKorvelanSettings& fresh, const char16_t* name) {
        // The second settings object shares only the file path with the fixture's, so what it
        // finds must have been written to disk. The job returned belongs to fresh: the caller
        // keeps fresh alive while using it and calls DeleteAllJobs at the end.
        fresh.m_sJobListFile = m_settings.m_sJobListFile;
        DWORD eErr = 0;
        CStringW sErr;
        // A failed load is recorded but does not stop the helper. Callers therefore check the
        // returned pointer for null before they read the options.
        EXPECT_TRUE(NER::LoadJobsGroupsOptions(fresh, false, false, eErr, sErr)) << S(sErr);
        return fresh.FindJobByName(name);
    }
};

// ---- what a job, a group or nothing made current shows ----

struct CurrentCase {
    // Becomes the last part of the test's name, which googletest limits to letters, digits and
    // underscores.
    const char* name;
    const char16_t* job;   // made current, empty for none
    const char16_t* group; // empty for none
    bool jobShown;         // the sync-tree selector, the log selector, the sides
    const char* title;
};

class CurrentShows : public CurrentJob, public ::testing::WithParamInterface<CurrentCase> {};

// The parameterized cases select B and not A, because A is the job whose view exists right after
// Start. Showing B proves that the column followed the change and did not just keep its first
// state.
TEST_P(CurrentShows, TheRightColumnFollowsTheCurrentThing) {
    const CurrentCase& c = GetParam();
    AddJob("A");
    AddJob("B");
    NER::CJobGroup* mine = m_settings.InsertGroup(u"Mine");
    m_settings.AddJobToGroup(mine, m_settings.FindJobByName(u"B"));
    // The log is switched on: a group hides it all the same.
    m_settings.m_ViewSwitches.ShowLog = true;
    Start();
    // The result is required only when a job is named. With an empty job name the second operand
    // is true, so the group and the empty selection are judged by what the frame shows afterwards.
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(c.job, c.group) || CStringW(c.job).IsEmpty());
    Settle();

    EXPECT_EQ(c.jobShown, m_frame->GetSyncTreeSelector()->IsVisible());
    // The group selector is the counterpart of the job's selector: it is expected visible also
    // when neither a job nor a group is current.
    EXPECT_EQ(!c.jobShown, m_frame->GetGroupListSelector()->IsVisible());
    EXPECT_EQ(c.jobShown, m_frame->GetLogArea()->IsVisible());
    EXPECT_EQ(c.jobShown, m_frame->GetRowSplitter()->IsVisible());
    EXPECT_EQ(c.jobShown, m_frame->GetLogSelector()->IsVisible());
    // Expected hidden in all the cases, also for a group, where the log area itself is hidden.
    EXPECT_FALSE(m_frame->GetOpenLogButton()->IsVisible());
    EXPECT_EQ(c.jobShown, m_frame->GetSide(0).m_pPane->IsVisible());
    EXPECT_EQ(c.jobShown, m_frame->GetSide(1).m_pPane->IsVisible());
    EXPECT_EQ(c.jobShown, m_frame->GetDirectionControl().m_pClickable->IsVisible());
    EXPECT_EQ(c.title, Title());

    // For the cases without a job this looks up an empty name, and the result is not used.
    CSyncJobFromList* job = m_settings.FindJobByName(c.job);
    if (c.jobShown) {
        ASSERT_NE(nullptr, job);
        CSyncTreeDlgV10* view = m_frame->GetCurrentSyncTreeView();
        ASSERT_NE(nullptr, view);
        EXPECT_EQ(job, m_frame->GetSyncTreeSelector()->GetCurrentJob());
        // The current view and the view looked up by job must be the same object, which ties the
        // selector, the lookup and the job together.
        EXPECT_EQ(view, m_frame->GetSyncTreeView(job));
        // The log view shown is the view's own: what the job logs lands in it.
        INerUINativeInterface* log = NerUINativeOf(m_frame->GetCurrentJobLog());
        ASSERT_NE(nullptr, log);
        EXPECT_EQ(view->GetLogView(), log->GetOwnWindow());
        // Without this the comparison above would also hold if both windows were null.
        EXPECT_NE(nullptr, view->GetLogView());
        // The side panes show the job's folders.
        EXPECT_EQ(S(job->GetSideUrl(1)).substr(S(job->GetSideUrl(1)).rfind('/')),
                  S(m_frame->GetSide(1).m_pUrlText->GetUrl())
                      .substr(S(m_frame->GetSide(1).m_pUrlText->GetUrl()).rfind('/')));
    } else if (!CStringW(c.group).IsEmpty()) {
        // The pane is looked up by the group, then compared with the one the selector shows and
        // with the group it says it lists, so a pane made for another group would be noticed.
        NER::CJobListPane* pane = m_frame->GetGroupListPane(m_settings.FindGroup(c.group));
        ASSERT_NE(nullptr, pane);
        EXPECT_EQ(pane, m_frame->GetGroupListSelector()->GetCurrent());
        EXPECT_EQ(m_settings.FindGroup(c.group), pane->GetGroup());
    }
    EXPECT_EQ(std::vector<std::string>{}, FrameAsserts());
}

// JobInGroup names both a job and a group, and the job wins: the job's side is shown and the title
// ends in B, not Mine. With neither, the title is the program's name alone.
INSTANTIATE_TEST_SUITE_P(Cases, CurrentShows,
                         ::testing::Values(CurrentCase{"Job", u"B", u"", true, "Korvelan - B"},
                                           CurrentCase{"JobInGroup", u"B", u"Mine", true, "Korvelan - B"},
                                           CurrentCase{"Group", u"", u"Mine", false, "Korvelan - Mine"},
                                           CurrentCase{"Nothing", u"", u"", false, "Korvelan"}),
                         [](const ::testing::TestParamInfo<CurrentCase>& info) {
                             return std::string(info.param.name);
                         });

// Goes A, B, group, A, group, and keeps the pointers and window handles from the first visit.
// Equal handles and unchanged counts at the end show that coming back selects what exists and does
// not build it again.
TEST_F(CurrentJob, AJobSelectedAgainAfterAGroupGetsItsLogBackAndReusesItsViews) {
    AddJob("A");
    AddJob("B");
    NER::CJobGroup* mine = m_settings.InsertGroup(u"Mine");
    m_settings.m_ViewSwitches.ShowLog = true;
    Start();
    CSyncJobFromList* a = m_settings.FindJobByName(u"A");
    CSyncJobFromList* b = m_settings.FindJobByName(u"B");
    CSyncTreeDlgV10* viewA = m_frame->GetSyncTreeView(a);
    ASSERT_NE(nullptr, viewA) << "the start job's view is made when it becomes current";
    EXPECT_EQ(nullptr, m_frame->GetSyncTreeView(b)) << "no view before a job is shown";
    // Kept as a handle so that a log window destroyed and made anew for the same view would show
    // up as a different value later.
    const HWND logA = viewA->GetLogView();

    m_settings.SetCurrentJobAndGroup(u"B", CStringW());
    CSyncTreeDlgV10* viewB = m_frame->GetSyncTreeView(b);
    ASSERT_NE(nullptr, viewB);
    EXPECT_NE(viewA, viewB);
    EXPECT_NE(logA, viewB->GetLogView());
    m_settings.SetCurrentJobAndGroup(CStringW(), mine->Name);
    EXPECT_FALSE(m_frame->GetLogArea()->IsVisible());
    NER::CJobListPane* group = m_frame->GetGroupListPane(mine);

    m_settings.SetCurrentJobAndGroup(u"A", CStringW());
    EXPECT_TRUE(m_frame->GetLogArea()->IsVisible());
    EXPECT_EQ(viewA, m_frame->GetSyncTreeView(a));
    EXPECT_EQ(viewA, m_frame->GetCurrentSyncTreeView());
    EXPECT_EQ(logA, viewA->GetLogView());
    // Two jobs have been shown, so there are two logs and two views. The visit to the group added
    // to neither.
    EXPECT_EQ(2, m_frame->GetLogSelector()->GetCount());
    EXPECT_EQ(2, m_frame->GetSyncTreeSelector()->GetViewsPane()->GetCount());
    m_settings.SetCurrentJobAndGroup(CStringW(), mine->Name);
    EXPECT_EQ(group, m_frame->GetGroupListPane(mine)) << "a group's pane is made once";
    EXPECT_EQ(1, m_frame->GetGroupListSelector()->GetCount());

    // The job view window the run commands reach is the view's; asking does not make one.
    EXPECT_EQ(viewA->GetViewElement(), m_frame->GetJobViewWindow(0, a, false));
    // C is added while the frame runs and is not made current, so it has no view yet. The call
    // with false must return null, and the one with true makes the view without selecting the job.
    CSyncJobFromList* c = AddJob("C");
    EXPECT_EQ(nullptr, m_frame->GetJobViewWindow(2, c, false));
    INerUIElement* made = m_frame->GetJobViewWindow(2, c, true);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(m_frame->GetSyncTreeView(c)->GetViewElement(), made);

    // A removed job leaves both selectors.
    ASSERT_TRUE(m_settings.RemoveJob(c));
    // The counts are two again, for A and B: the entries made for C through GetJobViewWindow went
    // with the job.
    EXPECT_EQ(2, m_frame->GetLogSelector()->GetCount());
    EXPECT_EQ(2, m_frame->GetSyncTreeSelector()->GetViewsPane()->GetCount());
    EXPECT_EQ(std::vector<std::string>{}, FrameAsserts());
}

// Both jobs need a view here: A gets one at Start and B when it is made current, which leaves
// viewA valid but not shown.
TEST_F(CurrentJob, ASideReportOfTheCurrentViewReachesItsSidePaneOnly) {
    AddJob("A");
    AddJob("B");
    Start();
    CSyncTreeDlgV10* viewA = m_frame->GetSyncTreeView(m_settings.FindJobByName(u"A"));
    m_settings.SetCurrentJobAndGroup(u"B", CStringW());
    CSyncTreeDlgV10* viewB = m_frame->GetCurrentSyncTreeView();
    NER::KrSideInfo info;
    info.m_sDescription = u"12 GB free";
    // The bar shows used space, which is derived from the report: 1000 in total less 250 free
    // gives 750.
    info.m_nTotal = 1000;
    info.m_nFree = 250;
    m_frame->ShowSideInfo(viewB, 1, info);
    EXPECT_EQ("12 GB free", S(m_frame->GetSide(1).m_pStatusText->GetText()));
    EXPECT_TRUE(m_frame->GetSide(1).m_pStatusText->IsVisible());
    EXPECT_EQ(1000, m_frame->GetSide(1).m_pDiskBar->GetTotal());
    EXPECT_EQ(750, m_frame->GetSide(1).m_pDiskBar->GetUsed());
    // Another job's view is not shown: its report changes nothing.
    info.m_sDescription = u"not shown";
    // The hidden view reports for both sides. Side 1 must keep B's text, and side 0, which got no
    // report from B, must not take A's.
    m_frame->ShowSideInfo(viewA, 1, info);
    m_frame->ShowSideInfo(viewA, 0, info);
    EXPECT_EQ("12 GB free", S(m_frame->GetSide(1).m_pStatusText->GetText()));
    EXPECT_NE("not shown", S(m_frame->GetSide(0).m_pStatusText->GetText()));
}

// ---- the toolbar's states ----

struct JobStateCase {
    // One row is a job's situation, made of run state, unattended option and pending changes,
    // followed by the toolbar expected for it.
    const char* name;
    int32_t state;
    bool unattended;
    bool hasChanges;
    bool analyze, sync, stop; // Analyze and Sync enabled, Stop and Pause shown
    const char* pause;        // the Pause button's text, tooltip and icon
    const char* pauseTip;
    int pauseIcon;
    bool options; // Options and Auto enabled
};

class JobStates : public CurrentJob, public ::testing::WithParamInterface<JobStateCase> {};

// Sets the job up before and after Start, updates the toolbar once and compares it with the row.
// It also checks what holds in each of the rows: Options, Auto and AutoRun stay shown, the side
// and the direction control stay enabled, and the search bar stays hidden.
TEST_P(JobStates, TheToolbarFollowsTheCurrentJob) {
    const JobStateCase& c = GetParam();
    CSyncJobFromList* job = AddJob("A");
    job->m_options.AutoUnattended = c.unattended;
    Start();
    // The flag is written directly on the job, so the explicit UpdateCommandStates below makes
    // sure that the toolbar has read it together with the run state.
    job->m_bHasChanges = c.hasChanges;
    m_settings.SetJobRunState(job, c.state, NER::RUN_result_null);
    m_frame->UpdateCommandStates();

    EXPECT_EQ(c.analyze, Enabled(NER::KR_BTN_ANALYZE));
    EXPECT_EQ(c.sync, Enabled(NER::KR_BTN_SYNC));
    EXPECT_EQ(c.stop, Shown(NER::KR_BTN_STOP));
    EXPECT_EQ(c.stop, Shown(NER::KR_BTN_PAUSE));
    // Whether Stop and Pause are enabled matters only while they are shown, so it is not checked
    // for the other rows.
    if (c.stop) {
        EXPECT_TRUE(Enabled(NER::KR_BTN_STOP));
        EXPECT_TRUE(Enabled(NER::KR_BTN_PAUSE));
    }
    // Text, tooltip and icon are compared even when the button is hidden. The rows without Stop
    // therefore still expect the plain Pause look, with icon 165.
    const NER::KrBigButton& pause = m_frame->GetBigButton(NER::KR_BTN_PAUSE);
    EXPECT_EQ(c.pause, S(pause.m_pText->GetText()));
    EXPECT_EQ(c.pauseTip, S(pause.m_pPane->GetTooltipText().GetText()));
    EXPECT_EQ(c.pauseIcon, pause.m_pIcon->GetIconId());
    EXPECT_TRUE(Shown(NER::KR_BTN_OPTIONS));
    EXPECT_TRUE(Shown(NER::KR_BTN_AUTO));
    EXPECT_EQ(c.options, Enabled(NER::KR_BTN_OPTIONS));
    EXPECT_EQ(c.options, Enabled(NER::KR_BTN_AUTO));
    EXPECT_TRUE(m_frame->GetSide(0).m_pPane->IsEnabled());
    EXPECT_TRUE(m_frame->GetDirectionControl().m_pClickable->IsEnabled());
    EXPECT_TRUE(Shown(NER::KR_BTN_AUTORUN));
    EXPECT_FALSE(m_frame->GetSearchBar()->IsVisible());
    // Puts the job back to idle, so that the fixture is not torn down with a job that counts as
    // running or paused.
    m_settings.SetJobRunState(job, NER::RUN_state_not_analyzed, NER::RUN_result_null);
}

// Pending changes enable Sync only while the job is not running: AnalysedWithChanges has it on,
// Synchronising has the same flag and has it off. An unattended job offers no Analyze, Sync or
// Stop even when idle, but its Options stay enabled until it runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobStates,
    ::testing::Values(JobStateCase{"Idle", NER::RUN_state_not_analyzed, false, false, true, false, false,
                                   "Pause", "Temporarily suspend Analyze or Sync", 165, true},
                      JobStateCase{"AnalysedWithChanges", NER::RUN_state_analyze_done, false, true, true,
                                   true, false, "Pause", "Temporarily suspend Analyze or Sync", 165, true},
                      JobStateCase{"Synchronising", NER::RUN_state_sync_running, false, true, false, false,
                                   true, "Pause", "Temporarily suspend Analyze or Sync", 165, false},
                      JobStateCase{"AnalysisPaused", NER::RUN_state_analyze_paused, false, false, false,
                                   false, true, "Resume", "Paused. Click here to resume", 166, false},
                      JobStateCase{"SpecialOperationPaused", NER::RUN_state_spop_paused, false, false, false,
                                   false, true, "Resume", "Paused. Click here to resume", 166, false},
                      JobStateCase{"UnattendedIdle", NER::RUN_state_not_analyzed, true, false, false, false,
                                   false, "Pause", "Temporarily suspend Analyze or Sync", 165, true},
                      JobStateCase{"UnattendedRunning", NER::RUN_state_analyze_running, true, false, false,
                                   false, false, "Pause", "Temporarily suspend Analyze or Sync", 165, false}),
    [](const ::testing::TestParamInfo<JobStateCase>& info) { return std::string(info.param.name); });

// UpdateCommandStates is not called here, so each check depends on SetJobRunState alone reaching
// the toolbar. The path is paused, running, done: Resume, then Pause, then no Pause or Stop button
// and Analyze enabled again.
TEST_F(CurrentJob, ThePausedButtonTurnsBackWhenTheJobGoesOn) {
    CSyncJobFromList* job = AddJob("A");
    Start();
    m_settings.SetJobRunState(job, NER::RUN_state_sync_paused, NER::RUN_result_null);
    const NER::KrBigButton& pause = m_frame->GetBigButton(NER::KR_BTN_PAUSE);
    EXPECT_EQ("Resume", S(pause.m_pText->GetText())) << "a state change updates the toolbar by itself";
    m_settings.SetJobRunState(job, NER::RUN_state_sync_running, NER::RUN_result_null);
    EXPECT_EQ("Pause", S(pause.m_pText->GetText()));
    EXPECT_EQ(165, pause.m_pIcon->GetIconId());
    m_settings.SetJobRunState(job, NER::RUN_state_sync_done, NER::RUN_result_ok);
    EXPECT_FALSE(Shown(NER::KR_BTN_PAUSE));
    EXPECT_FALSE(Shown(NER::KR_BTN_STOP));
    EXPECT_TRUE(Enabled(NER::KR_BTN_ANALYZE));
}

TEST_F(CurrentJob, TheAutoIconSaysWhetherTheJobRunsByItselfAndAPolicyLocksItsOptions) {
    CSyncJobFromList* plain = AddJob("A");
    CSyncJobFromList* timed = AddJob("B");
    // The one difference between the two jobs: a timer action turns the Auto icon from 160 to 161
    // when B becomes current.
    timed->m_options.OnTimerAction = 1;
    Start();
    m_settings.SetCurrentJobAndGroup(u"A", CStringW());
    EXPECT_EQ(160, m_frame->GetBigButton(NER::KR_BTN_AUTO).m_pIcon->GetIconId());
    m_settings.SetCurrentJobAndGroup(u"B", CStringW());
    EXPECT_EQ(161, m_frame->GetBigButton(NER::KR_BTN_AUTO).m_pIcon->GetIconId());
    EXPECT_TRUE(Enabled(NER::KR_BTN_OPTIONS));

    SetPolicy(u"NoJobOptions", true);
    // The policy is switched while the job stays current, so the toolbar has to be asked to work
    // its states out again before the checks.
    m_frame->UpdateCommandStates();
    EXPECT_FALSE(Enabled(NER::KR_BTN_OPTIONS));
    EXPECT_FALSE(Enabled(NER::KR_BTN_AUTO));
    EXPECT_TRUE(Shown(NER::KR_BTN_OPTIONS));
    EXPECT_TRUE(Enabled(NER::KR_BTN_ANALYZE)) << "the policy locks the options, not the runs";
    (void)plain;
}

TEST_F(CurrentJob, TheAutoRunButtonShowsWhetherAutomaticRunsAreSuspended) {
    AddJob("A");
    Start();
    const NER::KrBigButton& autoRun = m_frame->GetBigButton(NER::KR_BTN_AUTORUN);
    // This flag is global to the process and not part of the settings. The second half of the test
    // sets it back to false, which also leaves it off for the tests that follow.
    NER::g_bAutoSuspended = true;
    m_frame->UpdateCommandStates();
    EXPECT_EQ("AutoRun OFF", S(autoRun.m_pText->GetText()));
    EXPECT_EQ(285, autoRun.m_pIcon->GetIconId());
    NER::g_bAutoSuspended = false;
    m_frame->UpdateCommandStates();
    EXPECT_EQ("AutoRun ON", S(autoRun.m_pText->GetText()));
    EXPECT_EQ(286, autoRun.m_pIcon->GetIconId());
}

// One row is the run states of the group's two jobs, passed to SetJobRunState as they stand,
// whether B is unattended, whether A has changes, and the buttons expected from the two together.
struct GroupCase {
    const char* name;
    int32_t stateA, stateB;
    bool unattendedB;
    bool changesA;
    bool analyze, sync, stop;
};

class GroupStates : public CurrentJob, public ::testing::WithParamInterface<GroupCase> {};

// A and B are in the group and a third job is not. The toolbar is computed over the members only
// and follows their state changes without an explicit update.
TEST_P(GroupStates, AGroupSelectedInTheTreeDrivesTheToolbarByItsJobs) {
    const GroupCase& c = GetParam();
    CSyncJobFromList* a = AddJob("A");
    CSyncJobFromList* b = AddJob("B");
    AddJob("Outside");
    b->m_options.AutoUnattended = c.unattendedB;
    NER::CJobGroup* mine = m_settings.InsertGroup(u"Mine");
    m_settings.AddJobToGroup(mine, a);
    m_settings.AddJobToGroup(mine, b);
    Start();
    // The toolbar takes its states from a selected group when the job tree is the view shown, so
    // the test stops here if another view is up.
    ASSERT_EQ(NER::KR_JOBVIEW_TREE, m_frame->GetShownJobView());
    // A job outside the group with an analysis ready counts for nothing.
    m_settings.FindJobByName(u"Outside")->m_bHasChanges = true;
    a->m_bHasChanges = c.changesA;
    m_settings.SetCurrentJobAndGroup(CStringW(), mine->Name);
    // The group is already current when the states are set, so each of the two calls must update
    // the toolbar. What is checked is the result after the second one.
    m_settings.SetJobRunState(a, c.stateA, NER::RUN_result_null);
    m_settings.SetJobRunState(b, c.stateB, NER::RUN_result_null);

    EXPECT_EQ(c.analyze, Enabled(NER::KR_BTN_ANALYZE));
    EXPECT_EQ(c.sync, Enabled(NER::KR_BTN_SYNC));
    EXPECT_EQ(c.stop, Shown(NER::KR_BTN_STOP));
    // Differs from a single job: a group can show Stop, but Pause, Options and Auto stay hidden,
    // and the Auto icon stays at 160.
    EXPECT_FALSE(Shown(NER::KR_BTN_PAUSE));
    EXPECT_FALSE(Shown(NER::KR_BTN_OPTIONS));
    EXPECT_FALSE(Enabled(NER::KR_BTN_OPTIONS));
    EXPECT_FALSE(Shown(NER::KR_BTN_AUTO));
    EXPECT_EQ(160, m_frame->GetBigButton(NER::KR_BTN_AUTO).m_pIcon->GetIconId());
    for (CSyncJobFromList* job : {a, b})
        m_settings.SetJobRunState(job, NER::RUN_state_not_analyzed, NER::RUN_result_null);
}

// Read the rows as steps. With A at 4 and changes, and B at 0, Sync is enabled. With B at 5, Sync
// goes off and Stop appears. With B also unattended it no longer counts, and the result is that of
// the first step again. Analyze stays enabled while at least one job could start, and goes off in
// the row with 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupStates,
    ::testing::Values(GroupCase{"Idle", 0, 0, false, false, true, false, false},
                      GroupCase{"OneReadyForSync", 4, 0, false, true, true, true, false},
                      GroupCase{"OneRunningHoldsTheSync", 4, 5, false, true, true, false, true},
                      GroupCase{"BothWaitingOrBusy", 1, 2, false, false, false, false, true},
                      GroupCase{"TheRunnersJobShowsNoStop", 4, 5, true, true, true, true, false}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

TEST_F(CurrentJob, AGroupThatIsGoneLeavesTheToolbarAsItWas) {
    CSyncJobFromList* a = AddJob("A");
    NER::CJobGroup* mine = m_settings.InsertGroup(u"Mine");
    m_settings.AddJobToGroup(mine, a);
    Start();
    m_settings.SetCurrentJobAndGroup(CStringW(), mine->Name);
    ASSERT_TRUE(Enabled(NER::KR_BTN_ANALYZE));
    m_settings.SetCurrentJobAndGroup(CStringW(), CStringW());
    // Disabled by hand as a marker: Analyze was enabled for the group, so an update that still
    // worked from that group would enable it again. With nothing current the update must leave the
    // button alone.
    m_frame->GetBigButton(NER::KR_BTN_ANALYZE).m_pPane->SetEnabled(false);
    m_frame->UpdateCommandStates();
    EXPECT_FALSE(Enabled(NER::KR_BTN_ANALYZE));
}

// ---- the direction ----

TEST_F(CurrentJob, AnIdleJobTurnedTwoWayDropsTheOneWayOptionsAndIsSaved) {
    // The second argument is the direction: a job added with 1 is found in Backup Jobs, one with 0
    // in Sync Jobs.
    CSyncJobFromList* job = AddJob("A", 1);
    job->m_options.PropagateDeletions = true;
    job->m_options.DeleteSourceAfterCopy = true;
    job->m_options.DeleteEmptyFoldersMove = true;
    Start();
    ASSERT_TRUE(m_settings.FindGroup(u"Backup Jobs")->JobsInGroup.Contains(u"A"));
    EXPECT_EQ(274, m_frame->GetDirectionControl().m_nIconId);

    // Turning to 0 has to do four things in one call: change the option, clear the three one-way
    // options, move the job between the two groups and save. The checks below take them in that
    // order, with the control's icon going from 274 to 273.
    m_frame->ChangeJobDirection(0);
    EXPECT_EQ(0, job->m_options.Direction);
    EXPECT_FALSE(job->m_options.PropagateDeletions);
    EXPECT_FALSE(job->m_options.DeleteSourceAfterCopy);
    EXPECT_FALSE(job->m_options.DeleteEmptyFoldersMove);
    EXPECT_TRUE(m_settings.FindGroup(u"Sync Jobs")->JobsInGroup.Contains(u"A"));
    EXPECT_FALSE(m_settings.FindGroup(u"Backup Jobs")->JobsInGroup.Contains(u"A"));
    EXPECT_EQ(273, m_frame->GetDirectionControl().m_nIconId);

    // Loaded from the file the change wrote, so the values below are the saved ones and not those
    // still in memory.
    CKorvelanSettings fresh;
    CSyncJobFromList* saved = Reloaded(fresh, u"A");
    ASSERT_NE(nullptr, saved);
    EXPECT_EQ(0, saved->m_options.Direction);
    EXPECT_FALSE(saved->m_options.PropagateDeletions);
    EXPECT_FALSE(saved->m_options.DeleteSourceAfterCopy);
    // The loaded jobs end here, and the saved pointer must not be used after it.
    fresh.DeleteAllJobs();
}

TEST_F(CurrentJob, AJobTurnedOneWayKeepsItsOtherOptions) {
    CSyncJobFromList* job = AddJob("A", 0);
    // Set while the job is still two-way. The clearing of options belongs to the turn to 0 only,
    // so this one has to survive the turn to 1.
    job->m_options.PropagateDeletions = true;
    Start();
    m_frame->ChangeJobDirection(1);
    EXPECT_EQ(1, job->m_options.Direction);
    EXPECT_TRUE(job->m_options.PropagateDeletions);
    CKorvelanSettings fresh;
    CSyncJobFromList* saved = Reloaded(fresh, u"A");
    ASSERT_NE(nullptr, saved);
    EXPECT_EQ(1, saved->m_options.Direction);
    fresh.DeleteAllJobs();
    // The same direction again saves nothing.
    std::filesystem::remove(m_profile.Path("jobs.tic"));
    // The file has just been removed, so a save by this call would bring it back. That it stays
    // away shows that an unchanged direction ends the call early.
    m_frame->ChangeJobDirection(1);
    EXPECT_FALSE(std::filesystem::exists(m_profile.Path("jobs.tic")));
}

// Runs the same change as for an idle job, but on a running one, and checks that the option, the
// groups and the file stay untouched. The refusal is visible only in the job's own log view.
TEST_F(CurrentJob, ABusyJobKeepsItsDirectionAndItsLogSaysWhy) {
    CSyncJobFromList* job = AddJob("A", 0);
    job->m_options.PropagateDeletions = true;
    Start();
    CSyncTreeDlgV10* view = m_frame->GetSyncTreeView(job);
    ASSERT_NE(nullptr, view);
    m_settings.SetJobRunState(job, NER::RUN_state_sync_running, NER::RUN_result_null);
    ASSERT_TRUE(job->IsBusy());
    m_frame->ChangeJobDirection(1);
    // Lets pending window messages run before the log's text is read.
    Pump();
    EXPECT_EQ(0, job->m_options.Direction);
    EXPECT_TRUE(job->m_options.PropagateDeletions);
    EXPECT_FALSE(std::filesystem::exists(m_profile.Path("jobs.tic")));
    EXPECT_TRUE(m_settings.FindGroup(u"Sync Jobs")->JobsInGroup.Contains(u"A"));
    EXPECT_NE(std::string::npos, WindowText(view->GetLogView()).find("Change Job Direction: Job is Busy"))
        << WindowText(view->GetLogView());
    m_settings.SetJobRunState(job, NER::RUN_state_not_analyzed, NER::RUN_result_null);
}

// ---- the drop-down ----

// The drop-down's content as it is meant to be, built on its own.
CNerUITablePane* ExpectedDropdown(NER::CNerUIFontDesc& title, NER::CNerUIFontDesc& choice) {
    // Builds one choice: the icon beside a table of the name over its wrapped description. The
    // structure and properties have to match the drop-down's own, because the two are compared by
    // their dumps.
    auto row = [&](int icon, const char16_t* name, const char16_t* desc) {
        auto* text = new CNerUIText(CLocalizedString::LookupByName(name, CStringW()));
        choice.ApplyTo(text);
        auto* wrapped = new CNerUIText(CLocalizedString::LookupByName(desc, CStringW()));
        wrapped->SetMultiline();
        wrapped->SetWrapWords();
        // The lines the description takes at its cell's width, as the element measures them.
        CNerUISize lines(550, 1 << 20);
        // GetCachedSize takes the space on offer and replaces it with the size needed. The width
        // is fixed at 550 and the height, 1048576, is no real limit, so lines.cy comes back as the
        // height of all the wrapped lines.
        EXPECT_TRUE(wrapped->GetCachedSize(lines));
        // Holds the row at the full height of the description. The width used for measuring must
        // equal the cell width set below, or the text would wrap into another number of lines than
        // was reserved.
        wrapped->SetProperty(NerUIProp::MinHeight, lines.cy);
        auto* texts = new CNerUITablePane();
        texts->GetTableBuilder().AddRow(text).AddRow(wrapped).SetCellWidth(550).Done();
        auto* inner = new CNerUITablePane();
        inner->GetTableBuilder()
            .Add(new CKrMultiscaleIcon(icon, {16, 24, 32}, 24))
            .SetCellPadding(12, 0, 12, 0)
            .NoFill()
            .Add(texts)
            .Done();
        auto* pane = new CNerUITablePaneBase(inner);
        pane->SetProperty(NerUIProp::Focusable, false);
        return pane;
    };
    auto* heading = new CNerUIText(CStringW(u"Select job direction"));
    title.ApplyTo(heading);
    heading->SetProperty(NerUIProp::ForegroundColor, static_cast<int32_t>(RGB(103, 157, 222)));
    auto* content = new CNerUITablePane();
    // The order of the rows matters to the test: the heading is item 0, and the two choices, which
    // get the click handlers, are items 1 and 2.
    content->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, 2)
        .AddRow(heading)
        .SetCellPadding(0, 2, 0, 2)
        .NoFill()
        .AddRow(row(274, u"Str_JobType_Backup", u"Str_JobDesc_Backup"))
        .AddRow(row(273, u"Str_JobType_Sync", u"Str_JobDesc_Sync"))
        .Done();
    return content;
}

// The wrapped texts below an element, depth first.
void CollectWrappedTexts(INerUIElement* e, std::vector<CNerUIText*>& found) {
    // The heading and the names of the choices are texts too, but without word wrap, so only the
    // descriptions are collected.
    if (auto* text = dynamic_cast<CNerUIText*>(e);
        text != nullptr && text->GetBoolProperty(NerUIProp::WordWrap))
        found.push_back(text);
    // An element with a content element is followed through that one alone, and the container's
    // items are walked only when there is none. An element with neither ends the branch. The
    // element passed in must not be null.
    if (INerUIElement* content = e->GetContentElement())
        CollectWrappedTexts(content, found);
    else if (INerUIContainer* c = e->GetContainer())
        for (int i = 0; i < c->GetCount(); ++i)
            CollectWrappedTexts(c->GetItem(i), found);
}

// Gives the fixture's choices a handler to carry, so that their dump agrees with the drop-down's.
// The test raises no click on them.
class CNoClick {
public:
    bool Simple() { return false; }
};

// A window that shows the fixture as the drop-down shows its content.
class CDropFixtureHost : public NER::CNerUIWindowT<CDropFixtureHost> {};

TEST_F(CurrentJob, TheDropDownShowsItsTwoChoicesAndEachChangesTheDirectionAndCloses) {
    CSyncJobFromList* job = AddJob("A", 0);
    Start();
    // The click is raised on the control itself, so it takes the frame's handler without needing a
    // mouse position.
    NerUIElementBaseOf(m_frame->GetDirectionControl().m_pClickable)->RaiseEvent(NerUIEvent::Click, false);
    Settle();
    NER::CJobDirectionDropdown* drop = m_frame->GetDirectionDropdown();
    ASSERT_NE(nullptr, drop);
    ASSERT_TRUE(::IsWindowVisible(drop->m_hWnd));
    // The popup must be owned by the main window, which keeps it above the frame.
    EXPECT_EQ(m_frame->m_hWnd, ::GetWindow(drop->m_hWnd, GW_OWNER));

    // Its content equals the fixture's, element by element (the fixture's choices carry a click
    // handler each, as the drop-down's do), where each is placed left aside: the popup takes the
    // size its content asks for.
    const UINT cp = static_cast<UINT>(CLocalizedString::GetCodePage());
    NER::CNerUIFontDesc title, choice;
    title.InitDerived(cp, 4, false);
    title.SetFace(u"Segoe UI Light");
    choice.InitDerived(cp, 3, false);
    // The reference is held for the whole test, so the content outlives the host window that shows
    // it for a while.
    CNerRefPtr<CNerUITablePane> expected = ExpectedDropdown(title, choice);
    CNoClick none;
    for (int i : {1, 2})
        NerUIElementBaseOf(expected->GetContainer()->GetItem(i))->OnClick(&none, &CNoClick::Simple);
    // The host holds a reference of its own from here until the Release after DestroyWindow, so
    // destroying the window does not end the object while it is in use.
    auto* host = new CDropFixtureHost();
    host->AddRef();
    host->GetRootPane()->AddPage(expected.p);
    RECT r{0, 0, 700, 300};
    // Made without an owner and shown without being activated: the drop-down closes when it loses
    // the focus, and it has to stay open for the comparison.
    ASSERT_NE(nullptr, host->Create(nullptr, &r, u"fixture", WS_POPUP));
    ::ShowWindow(host->m_hWnd, SW_SHOWNA);
    Settle();
    // Matches a whole dump row such as Width='550', also with a negative number. The name must
    // start right at the cell, so a property like MinHeight is not matched and would still be
    // compared.
    const std::regex place("<tr><td>(X|Y|Width|Height)='-?[0-9]+'</td></tr>");
    const std::string dump = std::regex_replace(S(drop->GetContentPane()->DumpHtml()), place, "");
    EXPECT_EQ(std::regex_replace(S(expected->DumpHtml()), place, ""), dump);
    // Each description is placed as tall as its lines at the width it got: a table that gave it
    // the height of one line cut the rest of the sentence off.
    std::vector<CNerUIText*> descriptions;
    CollectWrappedTexts(drop->GetContentPane(), descriptions);
    // Stops the test if the number differs: with an empty list the loop below would check nothing
    // and pass.
    ASSERT_EQ(2u, descriptions.size());
    for (CNerUIText* desc : descriptions) {
        SCOPED_TRACE(S(desc->GetText()));
        const CNerUIRect placed = desc->GetRect();
        const int oneLine = NER::CalcTextExtent(desc->GetFont(), CStringW(u"W"), false).cy;
        // The height the whole sentence takes at the width it was given. If a line were 20 high
        // and the sentence took two, 40 would be needed, and a placed height of 20 would fail the
        // last check. The first check makes sure that the text wraps at all, as otherwise one line
        // would be enough.
        const int needed =
            NER::GetTextHeightForWidth(desc->GetFont(), desc->GetText(), SIZE{placed.Width(), 0}, false);
        EXPECT_GT(needed, oneLine) << "the sentence wraps at " << placed.Width();
        EXPECT_GE(placed.Height(), needed);
    }
    auto* heading = dynamic_cast<CNerUIText*>(drop->GetContentPane()->GetContainer()->GetItem(0));
    ASSERT_NE(nullptr, heading);
    EXPECT_EQ("Select job direction", S(heading->GetText()));
    ::DestroyWindow(host->m_hWnd);
    host->Release();

    // Choosing sets direction 1 and hides the popup. The window object stays, and the next click
    // on the control must show the same one again.
    drop->GetBackupChoice()->RaiseEvent(NerUIEvent::Click, false);
    EXPECT_EQ(1, job->m_options.Direction);
    EXPECT_FALSE(::IsWindowVisible(drop->m_hWnd));

    NerUIElementBaseOf(m_frame->GetDirectionControl().m_pClickable)->RaiseEvent(NerUIEvent::Click, false);
    EXPECT_EQ(drop, m_frame->GetDirectionDropdown()) << "made once";
    EXPECT_TRUE(::IsWindowVisible(drop->m_hWnd));
    drop->GetSyncChoice()->RaiseEvent(NerUIEvent::Click, false);
    EXPECT_EQ(0, job->m_options.Direction);
    EXPECT_FALSE(::IsWindowVisible(drop->m_hWnd));

    // Turning elsewhere closes it without a choice.
    NerUIElementBaseOf(m_frame->GetDirectionControl().m_pClickable)->RaiseEvent(NerUIEvent::Click, false);
    // The direction is 0 from the choice before, so a blur that counted as choosing backup would
    // show as 1.
    drop->GetRootPane()->RaiseEvent(NerUIEvent::Blur, false);
    EXPECT_FALSE(::IsWindowVisible(drop->m_hWnd));
    EXPECT_EQ(0, job->m_options.Direction);
}

// Both refusals are seen by the drop-down not having been made at all. This works only as long as
// no click in this test has opened it, since it is kept once made.
TEST_F(CurrentJob, TheDirectionControlIsRefusedByPolicyOrWhileDisabled) {
    AddJob("A", 0);
    Start();
    CNerUITablePaneBase* control = m_frame->GetDirectionControl().m_pClickable;
    control->SetEnabled(false);
    NerUIElementBaseOf(control)->RaiseEvent(NerUIEvent::Click, false);
    EXPECT_EQ(nullptr, m_frame->GetDirectionDropdown());
    // Enabled again first, so that the second refusal can come only from the policy.
    control->SetEnabled(true);
    SetPolicy(u"NoJobEdit", true);
    NerUIElementBaseOf(control)->RaiseEvent(NerUIEvent::Click, false);
    EXPECT_EQ(nullptr, m_frame->GetDirectionDropdown());
}

TEST_F(CurrentJob, ADropDownWithoutAFrameChangesNothing) {
    auto* drop = new NER::CJobDirectionDropdown(nullptr);
    // Built with a null frame, so neither choice has a job to change. Both handlers still return
    // true, and each reports one FALSE assert, which gives the two entries expected below.
    drop->AddRef();
    drop->CreateContent();
    EXPECT_TRUE(drop->OnChooseBackup());
    EXPECT_TRUE(drop->OnChooseSync());
    EXPECT_EQ((std::vector<std::string>{"FALSE", "FALSE"}), AssertTexts());
    drop->Release();
}

// Over the process's job list, which the menus read: a right-click on a folder bar of the
// current job opens that side's menu, owned by the main window.
class SideMenus : public FrameTest {
protected:
    // Hands the process's settings to the base fixture in place of settings of its own, so the job
    // added here is the one the menu code finds.
    SideMenus() : FrameTest(NER::KrSettings()) {}
    void TearDown() override {
        // The frame is torn down before the list is emptied, so it does not outlive the jobs it
        // shows.
        FrameTest::TearDown();
        ResetProcessList();
    }
};

TEST_F(SideMenus, ARightClickOnAFolderBarOpensThatSidesMenu) {
    AddJob("A");
    // Made current before Start, so the frame comes up with the job already selected.
    m_settings.SetCurrentJobAndGroup(u"A", CStringW());
    Start();
    const struct {
        int side;
        std::vector<std::string> menu;
    } cases[] = {
        {0, {"1057|Change Folder||", "1313|Open Left Folder in Explorer||", "1311|Left Folder Options||"}},
        {1, {"1059|Change Folder||", "1314|Open Right Folder in Explorer||", "1312|Right Folder Options||"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        CJobSideToolbarButton& side = m_frame->GetSide(c.side);
        PopupSeen seen;
        seen.owner = m_frame->m_hWnd;
        // The hook procedure has no argument for the test's data and reads it through
        // CurrentPopup. It is set before the hook goes in and cleared after the hook is out,
        // because seen lives only for this round of the loop.
        CurrentPopup() = &seen;
        HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &SeePopup, nullptr, ::NerPlatformThreadId());
        ASSERT_NE(nullptr, hook);
        CNerUIEvent ev(NerUIEvent::ContextMenu, true);
        ev.m_ptX = 40;
        ev.m_ptY = 40;
        // The event goes straight to the pane, and a true result means that it was handled.
        EXPECT_TRUE(side.m_pPane->OnEvent(ev));
        ::UnhookWindowsHookEx(hook);
        CurrentPopup() = nullptr;
        // Stops here if no popup or more than one was seen, since the dump below would then not be
        // that of a single menu.
        ASSERT_EQ(1, seen.shown) << "one popup opened";
        std::vector<std::string> entries;
        // Drops the last two fields of a dump line and keeps the bar before them: a line of the
        // form 1057|Change Folder||x|y is cut to 1057|Change Folder||. The id, the text and the
        // field after it are what the cases compare.
        for (const std::string& line : seen.dump)
            entries.push_back(line.substr(0, line.rfind('|', line.rfind('|') - 1) + 1));
        EXPECT_EQ(entries, c.menu);
        // Checks that building the side menu did not log itself as absent from this build.
        EXPECT_FALSE(NER::KrWasLoggedNotInThisBuild(u"KrMainFrmCommon::BuildSideMenu"));
    }
}

} // namespace
} // namespace korvelantest
