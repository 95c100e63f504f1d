// The main window's run commands over real jobs of the process's job list: which jobs a command
// hands to its view and which it queues, with what mode, reason, compare flags and show flag
// (read back from the jobs), which waiting runs then reach their views, and the selection of a
// group's jobs; then one job's Analyze and Sync carried out by its real view, and the toolbar's
// four run buttons of the real main frame reaching the current job's view.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvelan/main-program/run-commands.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "korvelan/tests/support/command_test.h"
#include "korvelan/tests/support/sync_view_host.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using korvelantest::CMainFrmStandIn;
using korvelantest::CViewStandIn;
using NER::gui::test::Handlers;

using NER::kCmdAnalyze;
using NER::kCmdAnalyzeAndSync;
using NER::kCmdAnalyzeCompareBodies;
using NER::kCmdAnalyzeCompareChecksums;
using NER::kCmdPauseResume;
using NER::kCmdStopClear;
using NER::kCmdSync;

using Handler = LRESULT (KrMainFrmCommon::*)(WORD, WORD, HWND, BOOL&);

// The handler the main window's command map routes the id to.
Handler HandlerOf(int nId) {
    // The table passes each id to its handler as well, so ids that share a handler, such as the
    // three Analyze ones, can still be told apart there.
    switch (nId) {
    case kCmdAnalyze:
    case kCmdAnalyzeCompareBodies:
    case kCmdAnalyzeCompareChecksums:
        return &KrMainFrmCommon::OnAnalyze;
    case kCmdSync:
        return &KrMainFrmCommon::OnSyncOnly;
    case kCmdAnalyzeAndSync:
        return &KrMainFrmCommon::OnAnalyzeAndSync;
    case kCmdPauseResume:
    case kCmdStopClear:
        return &KrMainFrmCommon::OnStopOrPause;
    case kCmdAnalyzeAll:
        return &KrMainFrmCommon::OnAnalyzeAll;
    case kCmdSyncAll:
        return &KrMainFrmCommon::OnSyncAll;
    case kCmdAnalyzeAndSyncAll:
        return &KrMainFrmCommon::OnAnalyzeAndSyncAll;
    case kCmdStopAll:
        return &KrMainFrmCommon::OnStopAll;
    // An id not listed above lands here without complaint; in the table below only
    // kCmdSelectGroupJobs does. A new command needs its own case, or its test would exercise the
    // group selection instead.
    default:
        return &KrMainFrmCommon::OnSelectGroupJobs;
    }
}

// What a job's fields say of its runs: the run state; the run it waits for ("queued <kind>
// '<reason>'") or the one the queue handed to its view ("handed <kind> '<reason>'"), or "-";
// what the run counts as started by; the show flag; the compare flags set.
std::string Readback(const CSyncJobFromList* pJob) {
    std::string s = Utf8(pJob->m_options.Name) + " state " + std::to_string(pJob->GetRunState());
    // The handed run is looked at first, so a request that stands beside it is not printed. A
    // handed run gives only its kind here; who started it follows from m_sStartedBy, as in "handed
    // 1 by 'Analyze command'".
    if (pJob->m_nCurRunKind.load() != KR_REQUEST_NONE)
        s += " handed " + std::to_string(pJob->m_nCurRunKind.load());
    else if (pJob->m_nRunRequest.load() != KR_REQUEST_NONE)
        s += " queued " + std::to_string(pJob->m_nRunRequest.load()) + " '" + Utf8(pJob->m_sRunReason) + "'";
    else
        s += " -";
    // Left out entirely when nothing has started the job, so an untouched job reads "B state 0 -
    // show 0".
    if (!pJob->m_sStartedBy.IsEmpty())
        s += " by '" + Utf8(pJob->m_sStartedBy) + "'";
    s += " show " + std::to_string(pJob->m_nMakeCurrentOnStart);
    // The order is fixed, sums before bodies, because the tests compare the whole string: a job
    // with both flags ends in "sums bodies".
    if (pJob->m_bCompareAllUsingCheckSumsCmd.load())
        s += " sums";
    if (pJob->m_bCompareBodies.load())
        s += " bodies";
    return s;
}

// Takes a copy, so the caller's list keeps its arrival order. It serves where the order in which
// views are reached is not part of what is checked.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class RunCommands : public korvelantest::CommandTest<> {
protected:
    RunCommands() : CommandTest("kr-runcmd") {}

    void SetUp() override {
        CommandTest::SetUp();
        // The settings are shared by the whole process, so the old limit is kept and put back in
        // TearDown; otherwise later tests would run with 8.
        m_nOldParallel = KrSettings().m_ProgOptions.m_nParallelAutoJobs;
        // Every waiting run may start at once, so that each one's request shows on its job.
        KrSettings().m_ProgOptions.m_nParallelAutoJobs = 8;
        // Answers only for windows listed in m_viewJobs and returns false for others, so a
        // WM_COMMAND to the frame or a control is not counted as a view's.
        Handlers()[WM_COMMAND] = [this](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            if (m_viewJobs.count(h) == 0)
                return false;
            // In WM_COMMAND the high word of wParam holds a notification code and lParam the
            // control's window; a plain command has zero in both.
            EXPECT_EQ(HIWORD(wp), 0) << "a command, not a notification";
            EXPECT_EQ(lp, 0);
            m_commands.push_back(Utf8(m_viewJobs[h]->m_options.Name) + " " + std::to_string(LOWORD(wp)));
            r = 0;
            return true;
        };
        const NER::KrRegisteredMessages& msgs = NER::KrRegMsgs();
        // Registered messages get their numbers at run time, so the handlers are entered under the
        // values read here. Each lambda copies its msg, as the loop variable is gone when the
        // message comes.
        for (UINT msg : {msgs.m_uStartAutoAnalyze, msgs.m_uStartAutoSync}) {
            Handlers()[msg] = [this, msg](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
                if (m_viewJobs.count(h) == 0)
                    return false;
                // The message tells only which phase comes first: an Analyze and Sync run also
                // arrives by the analyze message and is noted as "analyze A", while its kind, 2,
                // is read back from the job.
                const bool bSync = msg == NER::KrRegMsgs().m_uStartAutoSync;
                m_started.push_back((bSync ? "sync " : "analyze ") + Utf8(m_viewJobs[h]->m_options.Name));
                r = 1;
                return true;
            };
        }
    }
    void TearDown() override {
        // Done for each test, whether or not it made the group, since the settings outlive the
        // fixture.
        KrSettings().RemoveGroup(u"G");
        KrSettings().m_ProgOptions.m_nParallelAutoJobs = m_nOldParallel;
        CommandTest::TearDown();
    }

    // A job of the process's list from its description "<name>[:<mark>+...]": "busy" (analysing),
    // "changes" (analysed, something to sync), "waiting" (a timer's run queued, with both
    // compare flags set after it), "noview" (no view window can be had).
    CSyncJobFromList* Job(const std::string& spec) {
        // Without a colon find gives npos and substr takes the whole text: "A" names job A, and
        // "C:changes+waiting" names job C.
        const std::string name = spec.substr(0, spec.find(':'));
        // Searches the whole description, the name included, so a job's name must not contain one
        // of the mark words.
        auto has = [&spec](const char* mark) { return spec.find(mark) != std::string::npos; };
        CSyncJobFromList* job = jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url(name + "/l"),
                                                 m_profile.Url(name + "/r"));
        // The view is entered twice: in the frame's map, where a command looks for it, and in
        // m_viewJobs, where the handlers find the job from the window. With "noview" both entries
        // are missing.
        if (!has("noview")) {
            HWND hView = MakeTop("view " + name);
            m_frame.m_views[job] = new CViewStandIn(hView);
            m_viewJobs[hView] = job;
        }
        // Synchronize takes a job only in this condition; in the table an idle job beside it stays
        // at "state 0 -".
        if (has("changes")) {
            job->m_run_state = RUN_state_analyze_done;
            job->m_bHasChanges = true;
        }
        // The flags work as a marker of this request. If they are still there at the end, the
        // timer's run was left alone, as with Analyze and Sync; if they are gone, a command
        // requested the job anew, as Analyze All does.
        if (has("waiting")) {
            job->RequestRun(KR_RUNMODE_REGULAR, KR_REQUEST_ANALYZE, u"Periodic Timer", false, 0);
            job->m_bCompareAllUsingCheckSumsCmd = true;
            job->m_bCompareBodies = true;
        }
        // Set last, so that analysing wins over a state set by another mark. Such a job reads back
        // as "state 2".
        if (has("busy"))
            job->m_run_state = RUN_state_analyze_running;
        return job;
    }

    std::map<HWND, CSyncJobFromList*> m_viewJobs;
    std::vector<std::string> m_commands; // "<job> <id>" as each view got it
    std::vector<std::string> m_started;  // "analyze <job>" or "sync <job>" as the queue handed it
    int32_t m_nOldParallel = 0;
};

// Each case starts from an empty job list, runs its commands without pumping in between, then
// pumps once and compares. One job goes straight to its view and counts as started by 'User
// Command'; several go through the queue and carry the command's own reason, such as 'Analyze
// command'.
TEST_F(RunCommands, EachCommandHandsOneJobToItsViewAndQueuesSeveral) {
    const struct {
        const char* what;
        std::vector<std::string> jobs;     // Job() descriptions, in list order
        std::vector<std::string> selected; // the job list view's selection
        // Members are given by name and need not exist: "Nobody" in the last case has no job and
        // must not turn up in the selection.
        std::vector<std::string> group;    // members of group "G", made current with no job; empty: none
        std::vector<int> ids;              // the commands, in turn
        std::vector<std::string> commands; // what the views got, in any order
        // Compared without sorting, so the entries must stand in the order of jobs.
        std::vector<std::string> after;    // Readback() of every job
        std::vector<std::string> started;  // the waiting runs handed on, in any order
        // Must be written in sorted order, because the selection is sorted before it is compared
        // with this.
        std::vector<std::string> selectionAfter; // empty: the selection unchanged
        const char* log;                         // a line the main log must hold, or null
    } cases[] = {
        {"one busy job selected still gets Analyze through its view",
         {"A:busy", "B"},
         {"A"},
         {},
         {kCmdAnalyze},
         {"A 901"},
         {"A state 2 - by 'User Command' show 0", "B state 0 - show 0"},
         {},
         {},
         nullptr},
        {"of two selected jobs only the one not busy is queued",
         {"A:busy", "B"},
         {"A", "B"},
         {},
         {kCmdAnalyze},
         {},
         {"A state 2 - show 0", "B state 1 handed 1 by 'Analyze command' show 0"},
         {"analyze B"},
         {},
         nullptr},
        {"Synchronize queues no job that was never analysed",
         {"A", "B"},
         {"A", "B"},
         {},
         {kCmdSync},
         {},
         {"A state 0 - show 0", "B state 0 - show 0"},
         {},
         {},
         nullptr},
        {"Synchronize queues the analysed job with changes",
         {"A:changes", "B"},
         {"A", "B"},
         {},
         {kCmdSync},
         {},
         {"A state 1 handed 3 by 'Sync Only Command' show 0", "B state 0 - show 0"},
         {"sync A"},
         {},
         nullptr},
        {"Compare CheckSums on three idle jobs leaves the checksums flag on each",
         {"A", "B", "C"},
         {"A", "B", "C"},
         {},
         {kCmdAnalyzeCompareChecksums},
         {},
         {"A state 1 handed 1 by 'Analyze command' show 0 sums",
          "B state 1 handed 1 by 'Analyze command' show 0 sums",
          "C state 1 handed 1 by 'Analyze command' show 0 sums"},
         {"analyze A", "analyze B", "analyze C"},
         {},
         nullptr},
        {"Compare Bodies on two idle jobs leaves the bodies flag",
         {"A", "B"},
         {"B", "A"},
         {},
         {kCmdAnalyzeCompareBodies},
         {},
         {"A state 1 handed 1 by 'Analyze command' show 0 bodies",
          "B state 1 handed 1 by 'Analyze command' show 0 bodies"},
         {"analyze A", "analyze B"},
         {},
         nullptr},
        {"Analyze and Sync skips a waiting job, whose own run then starts",
         {"A", "B:waiting"},
         {"A", "B"},
         {},
         {kCmdAnalyzeAndSync},
         {},
         {"A state 1 handed 2 by 'Analyze And Sync Command' show 0",
          "B state 1 handed 1 by 'Periodic Timer' show 0 sums bodies"},
         {"analyze A", "analyze B"},
         {},
         nullptr},
        {"Analyze All requests a waiting job again and clears its compare flags",
         {"A:waiting", "B:busy", "C"},
         {},
         {},
         {kCmdAnalyzeAll},
         {},
         {"A state 1 handed 1 by 'Analyze All' show 0", "B state 2 - show 0",
          "C state 1 handed 1 by 'Analyze All' show 0"},
         {"analyze A", "analyze C"},
         {},
         "Command: Analyze All Jobs"},
        {"Sync All shows each job it starts, only jobs with changes that do not wait",
         {"A:changes", "B", "C:changes+waiting"},
         {},
         {},
         {kCmdSyncAll},
         {},
         {"A state 1 handed 3 by 'Sync All' show 2", "B state 0 - show 0",
          "C state 1 handed 1 by 'Periodic Timer' show 0 sums bodies"},
         {"sync A", "analyze C"},
         {},
         "Command: Sync All Jobs"},
        {"Analyze and Sync All shows each job it starts",
         {"A", "B:busy", "C:waiting"},
         {},
         {},
         {kCmdAnalyzeAndSyncAll},
         {},
         {"A state 1 handed 2 by 'Analyze And Sync All' show 2", "B state 2 - show 0",
          "C state 1 handed 2 by 'Analyze And Sync All' show 2"},
         {"analyze A", "analyze C"},
         {},
         "Command: Analyze And Sync All Jobs"},
        {"Stop/Clear with a group current and nothing selected reaches every member's view",
         {"A", "B", "C"},
         {},
         {"A", "C"},
         {kCmdStopClear},
         {"A 906", "C 906"},
         {"A state 0 - by 'User Command' show 0", "B state 0 - show 0",
          "C state 0 - by 'User Command' show 0"},
         {},
         {},
         nullptr},
        {"Pause goes to every selected view, even a busy job's; one without a view is passed over",
         {"A:busy", "B:noview", "C"},
         {"C", "A", "B"},
         {},
         {kCmdPauseResume},
         {"A 905", "C 905"},
         {"A state 2 - by 'User Command' show 0", "B state 0 - by 'User Command' show 0",
          "C state 0 - by 'User Command' show 0"},
         {},
         {},
         nullptr},
        {"with nothing selected and nothing current Analyze only starts the waiting runs",
         {"A:waiting", "B"},
         {},
         {},
         {kCmdAnalyze},
         {},
         {"A state 1 handed 1 by 'Periodic Timer' show 0 sums bodies", "B state 0 - show 0"},
         {"analyze A"},
         {},
         nullptr},
        {"Stop All withdraws the queued runs and starts none",
         {"A:waiting", "B"},
         {},
         {},
         {kCmdStopAll},
         {},
         {"A state 0 - show 0 sums bodies", "B state 0 - show 0"},
         {},
         {},
         "+++ Stop All Jobs: Command: Stop All Jobs"},
        {"Ctrl+A twice adds each of the group's jobs once and keeps the other selected job",
         {"A", "B", "C", "D"},
         {"D"},
         {"C", "Nobody", "A"},
         {kCmdSelectGroupJobs, kCmdSelectGroupJobs},
         {},
         {"A state 0 - show 0", "B state 0 - show 0", "C state 0 - show 0", "D state 0 - show 0"},
         {},
         {"A", "C", "D"},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Jobs, group and current job live in the process's settings and would otherwise carry
        // over from the case before.
        KrSettings().DeleteAllJobs();
        KrSettings().RemoveGroup(u"G");
        KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
        // Both maps belong to the jobs just deleted. Emptying them keeps an old entry from
        // standing in for a new job, and a late message to an earlier case's window from being
        // recorded.
        m_frame.m_views.clear();
        m_viewJobs.clear();
        m_commands.clear();
        m_started.clear();
        std::vector<CSyncJobFromList*> jobs;
        for (const std::string& spec : c.jobs)
            jobs.push_back(Job(spec));
        // With no members listed, neither a job nor a group is current, which the "nothing
        // current" case relies on.
        if (!c.group.empty()) {
            NER::CJobGroup* pGroup = KrSettings().InsertGroup(u"G");
            ASSERT_NE(pGroup, nullptr);
            for (const std::string& n : c.group)
                pGroup->JobsInGroup.Add(W(n));
            ASSERT_TRUE(KrSettings().SetCurrentJobAndGroup(CStringW(), u"G"));
        }
        // Making a group current drops the selection; the job list view selects after it.
        KrSettings().m_lstSelectedJobs.RemoveAll();
        for (const std::string& n : c.selected)
            KrSettings().m_lstSelectedJobs.AddTail(W(n));
        // The log grows over all the cases, so its length now marks where this case's lines begin.
        // Without that cut a line from an earlier case could satisfy the check.
        const std::string logBefore = m_log.Text();

        for (int id : c.ids) {
            BOOL handled = TRUE;
            // The arguments are those of a command map entry: notification code, id, control
            // window and the handled flag.
            EXPECT_EQ((m_frame.*HandlerOf(id))(0, static_cast<WORD>(id), nullptr, handled), 0);
        }
        // The views got their commands before the handlers returned; the waiting runs were
        // handed on by posted messages.
        const std::vector<std::string> sent = m_commands;
        // Lets the queue hand on the waiting runs. Readback must come after it, or a run would
        // still show as "queued" instead of "handed".
        Pump();
        EXPECT_EQ(Sorted(sent), Sorted(c.commands));
        // A command that was posted rather than sent would arrive during the pump and make the two
        // lists differ.
        EXPECT_EQ(m_commands, sent) << "nothing more reaches the views later";
        std::vector<std::string> after;
        for (const CSyncJobFromList* job : jobs)
            after.push_back(Readback(job));
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(Sorted(m_started), Sorted(c.started));
        // Only a case that lists a selection has it compared. For Ctrl+A twice with D selected, D
        // must stay first and A and C follow once each, in either order.
        if (!c.selectionAfter.empty()) {
            std::vector<std::string> selection;
            for (POSITION pos = KrSettings().m_lstSelectedJobs.GetHeadPosition(); pos != nullptr;)
                selection.push_back(Utf8(KrSettings().m_lstSelectedJobs.GetNext(pos)));
            EXPECT_EQ(selection.front(), c.selected.front()) << "the earlier selection stays first";
            EXPECT_EQ(Sorted(selection), c.selectionAfter);
        }
        if (c.log != nullptr) {
            const std::string log = m_log.Text().substr(logBefore.size());
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
    }
}

TEST_F(RunCommands, ACommandForNoJobOrAJobWithoutViewReturnsZero) {
    // Replaces the fixture's handler so that the view answers 77. A zero could not be told from
    // the result for a job without a view.
    Handlers()[WM_COMMAND] = [this](HWND h, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        if (m_viewJobs.count(h) == 0)
            return false;
        m_commands.push_back(Utf8(m_viewJobs[h]->m_options.Name) + " " + std::to_string(LOWORD(wp)));
        r = 77;
        return true;
    };
    CSyncJobFromList* a = Job("A");
    CSyncJobFromList* b = Job("B:noview");
    EXPECT_EQ(m_frame.PostUserCommand(a, kCmdSync), 77) << "what the view returned";
    EXPECT_EQ(m_frame.PostUserCommand(b, kCmdSync), 0);
    EXPECT_EQ(m_frame.PostUserCommand(nullptr, kCmdSync), 0);
    // Read without pumping, so the command must have reached the view before PostUserCommand
    // returned.
    EXPECT_EQ(m_commands, (std::vector<std::string>{"A 907"}));
}

// One job's commands carried out by its real view over two folders: Analyze, then Synchronize,
// through the selection's road for a single job.
class RunCommandsView : public korvelantest::SyncViewTest {
protected:
    void TearDown() override {
        // The worker uses the job and reports to the view, so it has to end, and its last messages
        // be handled, before either goes away. The job is null when a test stopped before adding
        // one.
        if (m_job != nullptr) {
            EXPECT_TRUE(m_job->WaitWorkerThread(60000));
            Pump();
        }
        CloseView();
        KrSettings().DeleteAllJobs();
        KrSettings().m_lstSelectedJobs.RemoveAll();
        SyncViewTest::TearDown();
    }
    // Pumps until the job's run state is the one given (a bounded wait for its worker).
    bool WaitState(int32_t state) {
        // At most 600 turns with a pause of 100 ms, about 60 seconds plus the time spent pumping,
        // so a run that hangs fails the test rather than blocking it.
        for (int i = 0; i < 600; ++i) {
            Pump();
            // The state alone is not enough: it can be reached while the worker is still
            // finishing, and the next command would then meet a running worker.
            if (m_job->GetRunState() == state && !m_job->IsWorkerRunning())
                return true;
            ::usleep(100000);
        }
        return false;
    }

    CSyncJobFromList* m_job = nullptr;
};

TEST_F(RunCommandsView, AnalyzeAndSyncOfTheSelectedJobRunInItsView) {
    // Each side has one file the other lacks, so the sync must copy in both directions and has no
    // conflict to settle.
    MakeSide("J-l", {{"only-left.txt", "left", 0}});
    MakeSide("J-r", {{"only-right.txt", "right", 0}});
    m_job = jobstest::AddJob(KrSettings(), u"J", 0, m_profile.Url("sides/J-l"), m_profile.Url("sides/J-r"));
    CSyncTreeDlgV10* view = ShowView(m_job);
    CMainFrmStandIn frame;
    frame.m_hWnd = MakeTop("main");
    frame.m_views[m_job] = static_cast<CNerUIElementBase*>(view->GetViewElement());
    // Exactly one selected job is what sends the command straight to the view; a second would send
    // both through the queue.
    KrSettings().m_lstSelectedJobs.AddTail(u"J");
    testutil::MainLogFile log;

    BOOL handled = TRUE;
    frame.OnAnalyze(0, kCmdAnalyze, nullptr, handled);
    ASSERT_TRUE(WaitState(RUN_state_analyze_done)) << m_job->GetRunState();
    // 'User Command' in the log line shows the direct way; a queued run would name the command's
    // reason.
    EXPECT_NE(log.Text().find("+++++ Job 'J': ANALYZE started by User Command"), std::string::npos)
        << log.Text();
    // The Synchronize below depends on this flag and on the finished analysis.
    EXPECT_TRUE(m_job->m_bHasChanges.load());
    EXPECT_EQ(m_job->m_nRunRequest.load(), KR_REQUEST_NONE) << "one job is not queued";

    frame.OnSyncOnly(0, kCmdSync, nullptr, handled);
    ASSERT_TRUE(WaitState(RUN_state_sync_done)) << m_job->GetRunState();
    const std::string left = m_profile.Path("sides/J-l");
    const std::string right = m_profile.Path("sides/J-r");
    for (const std::string& side : {left, right}) {
        EXPECT_EQ(testutil::ReadAll(side + "/only-left.txt"), "left") << side;
        EXPECT_EQ(testutil::ReadAll(side + "/only-right.txt"), "right") << side;
    }
    EXPECT_NE(log.Text().find("+++++ Job 'J': SYNC started by User Command"), std::string::npos)
        << log.Text();
}

TEST_F(RunCommandsView, ASyncThatLeavesAConflictStampsNoSideAsInSync) {
    // A file both sides changed since the last sync.
    MakeSide("C-l", {{"report.txt", "first", 1700000000}});
    MakeSide("C-r", {});
    m_job = jobstest::AddJob(KrSettings(), u"C", 0, m_profile.Url("sides/C-l"), m_profile.Url("sides/C-r"));
    m_job->m_bAnalyze = true;
    m_job->m_bSync = true;
    m_job->m_nJobRunMode = KR_RUNMODE_REGULAR;
    // A first full run without a view gives both sides the same file and a record of that sync,
    // against which the later edits count as changes.
    m_job->RunNoGui();
    ASSERT_EQ(m_job->GetRunResult(), RUN_result_ok);
    const std::string left = m_profile.Path("sides/C-l"), right = m_profile.Path("sides/C-r");
    // The first run may have left its stamp, so it is removed: one found at the end can then only
    // come from the second sync. Removing a file that is not there is no error.
    for (const std::string& side : {left, right})
        std::filesystem::remove(side + "/_krdata_/_insync_v4.krl");
    // Both edits differ from "first" in length and are dated later, by 100000 seconds on the left
    // and 200000 on the right, so neither side can pass for unchanged.
    MakeSide("C-l", {{"report.txt", "left's edit", 1700100000}});
    MakeSide("C-r", {{"report.txt", "right's edit, longer", 1700200000}});

    CSyncTreeDlgV10* view = ShowView(m_job);
    CMainFrmStandIn frame;
    frame.m_hWnd = MakeTop("main");
    frame.m_views[m_job] = static_cast<CNerUIElementBase*>(view->GetViewElement());
    KrSettings().m_lstSelectedJobs.AddTail(u"C");
    BOOL handled = TRUE;
    frame.OnAnalyze(0, kCmdAnalyze, nullptr, handled);
    ASSERT_TRUE(WaitState(RUN_state_analyze_done));
    // Checked before the sync, because without a conflict the rest of the test would prove nothing
    // about stamps.
    ASSERT_EQ(m_job->m_nConflicts.load(), 1u);
    frame.OnSyncOnly(0, kCmdSync, nullptr, handled);
    ASSERT_TRUE(WaitState(RUN_state_sync_done));
    EXPECT_EQ(m_job->m_nConflicts.load(), 1u) << "the conflict is still there";
    EXPECT_EQ(m_job->GetRunResult(), RUN_result_conflicts_or_errors);
    // A stamp would claim that the two sides agree, which is untrue while the conflict stands; the
    // differing contents checked next show that neither edit was overwritten.
    for (const std::string& side : {left, right})
        EXPECT_FALSE(std::filesystem::exists(side + "/_krdata_/_insync_v4.krl")) << side;
    EXPECT_EQ(testutil::ReadAll(left + "/report.txt"), "left's edit");
    EXPECT_EQ(testutil::ReadAll(right + "/report.txt"), "right's edit, longer");
}

// The real main frame's toolbar: a click on an enabled run button reaches the current job's
// view as the button's command.
class CToolbarFrame : public NER::CMainFrameV10 {
public:
    using CMainFrameV10::CMainFrameV10;
    // Gives the view only for the test's job and only when the caller allows creating one. The raw
    // pointer adds no reference; m_pView keeps the view alive.
    INerUIElement* GetJobViewWindow(int, CSyncJobFromList* pJob, bool bCreate) override {
        return bCreate && pJob == m_pJob ? m_pView.p : nullptr;
    }
    CSyncJobFromList* m_pJob = nullptr;
    CNerRefPtr<CNerUIElementBase> m_pView;
};

TEST_F(RunCommands, TheToolbarsRunButtonsSendTheirCommandsToTheCurrentJobsView) {
    // The module keeps only a pointer to this loop, so the loop must outlive the frame and be
    // taken out again before the test returns.
    WTL::CMessageLoop loop;
    ASSERT_TRUE(NER::KrGuiAppModule().AddMessageLoop(&loop));
    CSyncJobFromList* a = Job("A");
    ASSERT_TRUE(KrSettings().SetCurrentJobByName(u"A"));
    {
        CToolbarFrame frame(KrSettings());
        ASSERT_NE(frame.CreateMainWindow(), nullptr);
        // Set after the window exists; until then the override has no view to give, so nothing
        // done during creation can reach one.
        frame.m_pJob = a;
        frame.m_pView = m_frame.m_views[a];
        const struct {
            int button;
            int command;
        } buttons[] = {{NER::KR_BTN_ANALYZE, kCmdAnalyze},
                       {NER::KR_BTN_SYNC, kCmdSync},
                       {NER::KR_BTN_STOP, kCmdStopClear},
                       {NER::KR_BTN_PAUSE, kCmdPauseResume}};
        for (const auto& b : buttons) {
            SCOPED_TRACE(b.command);
            CNerUITablePaneBase* pane = frame.GetBigButton(b.button).m_pPane;
            // The disabled click comes first and must send nothing; the same click once enabled
            // must send exactly one command, such as "A 901" for Analyze.
            for (bool enabled : {false, true}) {
                m_commands.clear();
                pane->SetEnabled(enabled);
                pane->RaiseEvent(NerUIEvent::Click, false);
                Pump();
                EXPECT_EQ(m_commands, enabled ? std::vector<std::string>{"A " + std::to_string(b.command)}
                                              : std::vector<std::string>{});
            }
        }
        frame.DestroyWindow();
        // The update thread works with the frame, so it must have ended before the frame is
        // destroyed at the closing brace.
        frame.WaitForUpdateThread();
    }
    // Throws away what the closed frame left in the queue without dispatching it; a leftover quit
    // message, for one, could disturb the pumping of a later test.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    NER::KrGuiAppModule().RemoveMessageLoop();
}

} // namespace
