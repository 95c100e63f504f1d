// Special operations and the queue of waiting runs, over real jobs of two local folders made in
// the test and a stand-in main frame with real headless windows: the four Job menu commands
// (the question asked once, a running job among three skipped with its log line, the clean-up
// without a question, the operations carried out on the jobs' folders), the walk that hands
// waiting runs to the jobs' views within the parallel limit, and the end of runs with "/exit"
// and "/exit-ifok" (the frame's exit code read back).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "korvelan/main-program/special-runs.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/command_test.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/special-ops.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/ui/NerUIPaneWindow.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using korvelantest::CViewStandIn;
using NER::gui::test::Handlers;

using TestFrame = korvelantest::CMainFrmStandIn;

// A sink that holds its job's worker at the start of the run until the test lets it go.
class HeldSink : public synctest::RecordingSink {
public:
    // Runs on the job's worker thread. The priority is stored before m_bStarted is set, so whoever
    // sees the flag can already read m_nNice.
    void OnJobStarted() override {
        // On Linux each thread has its own nice value, so the thread's id is asked for; the
        // process id would give the main thread's value instead.
        m_nNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        m_bStarted = true;
        // 600 waits of 100 ms: a release is noticed within about a tenth of a second, and a sink
        // that nobody releases lets its worker go after a minute instead of hanging the test
        // program.
        for (int i = 0; i < 600 && !m_bRelease.load(); ++i)
            ::usleep(100000);
    }
    // The three members are atomic because the worker and the test's thread touch them without any
    // other lock.
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bRelease{false};
    std::atomic<int> m_nNice{0}; // of the worker thread
};

// The fixture plays the views' part. Job() ties a headless window to a job, the handlers set up
// below note each start message in m_posted and move the job to a running state, and Finish()
// reports the end of that run. A start therefore takes effect when the messages are pumped, which
// TakePosted() and Finish() both do.
class SpecialRuns : public korvelantest::CommandTest<TestFrame> {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // The limit lives in the process-wide settings that later tests share, so TearDown puts
        // this value back.
        m_nOldParallel = KrSettings().m_ProgOptions.m_nParallelAutoJobs;
        NER::g_bQueuedRunsDone = false;
        const NER::KrRegisteredMessages& msgs = NER::KrRegMsgs();
        for (UINT msg : {msgs.m_uStartAutoAnalyze, msgs.m_uStartAutoSync}) {
            // Both messages share this code; the captured msg tells them apart. A sync start for
            // job Q1 is noted as "sync Q1", an analysis as "analyze Q1".
            Handlers()[msg] = [this, msg](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
                const bool bSync = msg == NER::KrRegMsgs().m_uStartAutoSync;
                // Windows made by Job() are the keys of this map; a start message has to go to one
                // of them, as the job found here is used at once.
                CSyncJobFromList* pJob = m_viewJobs[h];
                m_posted.push_back((bSync ? "sync " : "analyze ") + Utf8(pJob->m_options.Name));
                // The view begins the run it was handed.
                pJob->m_run_state = bSync ? RUN_state_sync_running : RUN_state_analyze_running;
                r = 1;
                return true;
            };
        }
        // Close messages are answered here for every window, but the count goes up for the frame's
        // alone. The tests of the exit options read it as "the program was asked to close".
        Handlers()[WM_CLOSE] = [this](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
            if (h == m_frame.m_hWnd)
                ++m_nCloses;
            r = 0;
            return true;
        };
    }
    // The order matters: release the held workers, wait for each to end, detach its sink, and then
    // delete the sinks. Deleting earlier would leave a live worker calling into a freed object,
    // and without the release each held worker would first sit out its full minute.
    void TearDown() override {
        for (HeldSink* sink : m_held)
            sink->m_bRelease = true;
        for (CSyncJobFromList* job : m_jobs) {
            EXPECT_TRUE(job->WaitWorkerThread(60000));
            job->SetProgress(nullptr);
        }
        for (HeldSink* sink : m_held)
            delete sink;
        KrSettings().m_ProgOptions.m_nParallelAutoJobs = m_nOldParallel;
        // SetUp does not reset the two exit flags, so one left on here would let the end of a run
        // in a later test close the frame.
        NER::g_bExitAfterRun = false;
        NER::g_bExitOnlyIfOk = false;
        NER::g_bQueuedRunsDone = false;
        CommandTest::TearDown();
    }

    // A job of the process's list over two folders of its own, with its view.
    CSyncJobFromList* Job(const std::string& name) {
        // The job's name also names its folders: job "A" works on A/l and A/r below the test's
        // profile. A name used again after the list was emptied finds the same folders on disk.
        CSyncJobFromList* job = jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url(name + "/l"),
                                                 m_profile.Url(name + "/r"));
        HWND hView = MakeTop("view " + name);
        // Two lookups are filled: the frame gets from a job to its view, and the message handlers
        // get from a window back to the job. A job without both could not be started through the
        // queue here.
        m_frame.m_views[job] = new CViewStandIn(hView);
        m_viewJobs[hView] = job;
        m_jobs.push_back(job);
        return job;
    }
    // A job whose worker runs (held at its start) until the test ends.
    void HoldRunning(CSyncJobFromList* job) {
        // The worker is started directly, not through StartSpecialOps, so no "started by user"
        // line is logged and the run state stays as it was. Tests rely on both to tell this run
        // from one that a command started.
        auto* sink = new HeldSink;
        // Listed before the assertions below, which leave the function when they fail, so that
        // TearDown releases and frees the sink in that case too.
        m_held.push_back(sink);
        job->SetProgress(sink);
        job->m_nJobRunMode = KR_RUNMODE_SPECIAL_OPS;
        job->m_eDoSpecialOps = SpOp_Cleanup;
        CStringW sErr;
        ASSERT_TRUE(job->StartWorkerThread(sErr)) << Utf8(sErr);
        // On return the worker is known to be inside OnJobStarted, so a command given next meets a
        // running job whatever the thread timing.
        ASSERT_TRUE(jobstest::WaitFor([sink] { return sink->m_bStarted.load(); }));
    }
    void Select(const std::vector<std::string>& names) {
        KrSettings().m_lstSelectedJobs.RemoveAll();
        for (const std::string& n : names)
            KrSettings().m_lstSelectedJobs.AddTail(W(n));
    }
    // Answers the boxes the main window owns with the answer, recording their texts.
    void AnswerBoxes(int nAnswer) { korvelantest::AnswerBoxes(m_boxes, nAnswer); }
    // The text "Command Line" is what the job later shows in m_sStartedBy once its run has been
    // handed out.
    void Queue(CSyncJobFromList* job, int32_t kind) {
        job->RequestRun(KR_RUNMODE_REGULAR, kind, u"Command Line", false, 0);
    }
    // The end of the job's run as its view reports it.
    void Finish(CSyncJobFromList* job, int32_t outcome) {
        // State and outcome are set before the call because it works from them: the job must no
        // longer count as running for its place to be given away, and the outcome can become the
        // program's exit code. The pump then delivers the start or close messages that result.
        job->m_run_state = RUN_state_analyze_done;
        job->m_nRunOutcome = outcome;
        KrOnJobRunFinished(job);
        Pump();
    }
    // Pumps first, so starts still in the message queue are included. The swap empties the record,
    // so each call returns the starts since the previous one.
    std::vector<std::string> TakePosted() {
        Pump();
        std::vector<std::string> out;
        out.swap(m_posted);
        return out;
    }

    // Plain pointers to jobs that the settings' list holds. A test that calls DeleteAllJobs clears
    // this too, or TearDown would wait on jobs that are gone.
    std::vector<CSyncJobFromList*> m_jobs;
    std::vector<HeldSink*> m_held;
    std::map<HWND, CSyncJobFromList*> m_viewJobs;
    std::vector<std::string> m_posted;
    std::vector<std::string> m_boxes;
    int m_nCloses = 0;
    int32_t m_nOldParallel = 0;
};

using Handler = LRESULT (KrMainFrmCommon::*)(WORD, WORD, HWND, BOOL&);

// In every case A and C are idle, B is held running and D is not selected. A confirmed command
// should thus start A and C, log a refusal for B and leave D out.
TEST_F(SpecialRuns, TheJobMenuCommandsAskOnceAndStartAnOperationPerIdleSelectedJob) {
    const std::string deleteKrData = "Do you want to delete Korvelan's _krdata_ folders?\nKorvelan keeps its "
                                     "data, logs and history in these "
                                     "folders.\nNo user files will be deleted.\n - /_krdata_";
    const struct {
        const char* what;
        Handler handler;
        int32_t code;
        // The clean-up case answers "no" on purpose: if a question were asked after all, the
        // refusal would keep A and C from starting and the case would fail.
        int answer;
        // Matched as a part of the box's text, so a case may give just the beginning of the
        // question.
        std::string question; // empty: none asked
        std::vector<std::string> started;
        // Null where the command is called off: then no job line at all may appear in the log.
        const char* jobLine; // the command's line for each job
    } cases[] = {
        {"delete state files, the second job running",
         &KrMainFrmCommon::OnDeleteStateFiles,
         SpOp_DeleteStateFiles,
         IDYES,
         "Do you want to delete sync state file?\nThese are Korvelan internal files that track history of "
         "user "
         "files.\nNo user files will be deleted.",
         {"A", "C"},
         "Delete State Files"},
        {"delete state files, answered no",
         &KrMainFrmCommon::OnDeleteStateFiles,
         SpOp_DeleteStateFiles,
         IDNO,
         "Do you want to delete sync state file?",
         {},
         nullptr},
        {"delete recycled and history",
         &KrMainFrmCommon::OnDeleteSavedAndHistory,
         SpOp_DeleteRecycledAndHistory,
         IDYES,
         "Do you want to delete Recycled and History files stored in these folders?\n - /_krdata_/_saved_\n "
         "- "
         "/_krdata_/_history_",
         {"A", "C"},
         "Delete Recycled and History"},
        {"delete _krdata_ folders",
         &KrMainFrmCommon::OnDeleteStateFolder,
         SpOp_DeleteStateFolders,
         IDYES,
         deleteKrData,
         {"A", "C"},
         "Delete KrData"},
        {"clean up without a question",
         &KrMainFrmCommon::OnCleanupRecycled,
         SpOp_Cleanup,
         IDNO,
         "",
         {"A", "C"},
         "Delete Recycled and History"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The jobs of the previous case go, and with them every container that still points to
        // them. This is possible because the previous case ended by waiting for B's worker.
        KrSettings().DeleteAllJobs();
        m_jobs.clear();
        m_frame.m_views.clear();
        m_frame.m_events.clear();
        m_boxes.clear();
        CSyncJobFromList* a = Job("A");
        CSyncJobFromList* b = Job("B");
        CSyncJobFromList* c3 = Job("C");
        Job("D"); // not selected
        HoldRunning(b);
        // Each side keeps a state folder with a file, so that the deletions can be seen.
        for (const char* name : {"A", "B", "C"})
            for (const char* side : {"/l", "/r"}) {
                // Made anew for each case, as one of the commands removes the whole folder. The
                // file "keep" is none of the program's own, so the narrower deletions should leave
                // it alone.
                std::filesystem::create_directories(m_profile.Path(std::string(name) + side + "/_krdata_"));
                std::ofstream(m_profile.Path(std::string(name) + side + "/_krdata_/keep")) << "x";
            }
        Select({"A", "B", "C"});
        AnswerBoxes(c.answer);
        // The log grows over all cases; cutting off this earlier text leaves the lines of the
        // current command to be counted.
        const std::string before = m_log.Text();
        BOOL handled = TRUE;
        EXPECT_EQ((m_frame.*c.handler)(0, 0, nullptr, handled), 0);
        Handlers().erase(WM_ENTERIDLE);

        if (c.question.empty()) {
            EXPECT_TRUE(m_boxes.empty());
        } else {
            ASSERT_EQ(m_boxes.size(), 1u) << "one question for all jobs";
            EXPECT_NE(m_boxes[0].find(c.question), std::string::npos) << m_boxes[0];
        }
        // B is left out because its worker is still held. The wait must also succeed for a job
        // that started nothing, as after the answer "no".
        for (CSyncJobFromList* job : {a, c3})
            EXPECT_TRUE(job->WaitWorkerThread(60000));
        const std::string log = m_log.Text().substr(before.size());
        std::vector<std::string> started;
        for (CSyncJobFromList* job : {a, b, c3}) {
            const std::string name = Utf8(job->m_options.Name);
            // Exactly one line is asked for: a job started twice would drop out of the list and
            // fail the comparison below.
            if (testutil::CountOf(log, "+++++ Job '" + name + "': SpecialOps started by user") == 1) {
                started.push_back(name);
                // The clean-up and the deletion of recycled files log the same line for each job,
                // so this code is what tells the two operations apart.
                EXPECT_EQ(job->m_eDoSpecialOps.load(), c.code);
                EXPECT_EQ(job->m_nJobRunMode.load(), KR_RUNMODE_SPECIAL_OPS);
                // The worker has ended, yet the state still says running: the worker itself does
                // not reset it, and no view has reported the end here.
                EXPECT_EQ(job->GetRunState(), RUN_state_spop_running);
            }
        }
        EXPECT_EQ(started, c.started);
        std::vector<std::string> changed;
        for (const std::string& n : c.started)
            changed.push_back("changed " + n + ": Start Special Operation");
        EXPECT_EQ(m_frame.m_events, changed);
        if (c.jobLine != nullptr) {
            // B is included: the command names each selected job before it finds that B is busy.
            for (const char* name : {"A", "B", "C"})
                EXPECT_EQ(testutil::CountOf(log, "Job '" + std::string(name) + "': " + c.jobLine), 1u)
                    << name;
            EXPECT_EQ(testutil::CountOf(log, "Analyze/Sync/SpOp is already running for this Job"), 1u)
                << "the running job, once";
        } else {
            EXPECT_EQ(log.find("Job '"), std::string::npos) << log;
        }
        EXPECT_EQ(testutil::CountOf(log, "Job 'D'"), 0u) << "an unselected job is left alone";
        // The state folders go only where the whole folder was asked for.
        const bool gone = c.code == SpOp_DeleteStateFolders;
        for (const char* side : {"/l", "/r"})
            EXPECT_EQ(std::filesystem::exists(m_profile.Path(std::string("A") + side + "/_krdata_/keep")),
                      !gone)
                << side;
        EXPECT_TRUE(std::filesystem::exists(m_profile.Path("B/l/_krdata_")))
            << "the running job's folder stays";
        // B may finish now. Its worker has to be gone before the next case deletes the job.
        for (HeldSink* sink : m_held)
            sink->m_bRelease = true;
        EXPECT_TRUE(b->WaitWorkerThread(60000));
    }
}

// Without a selection the current group's jobs are taken, in the list's order; with neither a
// group nor a current job the question is still asked and nothing starts.
TEST_F(SpecialRuns, WithoutASelectionTheCurrentGroupsJobsRunInListOrder) {
    for (const char* name : {"A", "B", "C", "D"})
        Job(name);
    AnswerBoxes(IDYES);
    const struct {
        const char* what;
        std::vector<std::string> members; // of the current group; empty: no group
        std::vector<std::string> started;
    } cases[] = {
        {"a group of three, added out of order", {"D", "A", "C"}, {"A", "C", "D"}},
        {"nothing selected or current", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_boxes.clear();
        CStringW sGroup;
        if (!c.members.empty()) {
            // An empty name stands for "no group". In the second case it also clears the group
            // that the first one left current.
            sGroup = W(std::string("G ") + c.what);
            CJobGroup* group = KrSettings().InsertGroup(sGroup);
            ASSERT_NE(group, nullptr);
            for (const std::string& m : c.members)
                ASSERT_TRUE(KrSettings().AddJobToGroup(group, KrSettings().FindJobByName(W(m))));
        }
        ASSERT_TRUE(KrSettings().SetCurrentJobAndGroup(CStringW(), sGroup));
        const std::string before = m_log.Text();
        BOOL handled = TRUE;
        m_frame.OnDeleteStateFiles(0, 0, nullptr, handled);
        EXPECT_EQ(m_boxes.size(), 1u);
        for (CSyncJobFromList* job : m_jobs)
            EXPECT_TRUE(job->WaitWorkerThread(60000));
        const std::string log = m_log.Text().substr(before.size());
        // Collected by name but sorted by position in the log, which gives the order of the
        // starts. Had D been started first, the list would read D, A, C and differ from the
        // expected A, C, D.
        std::vector<std::pair<size_t, std::string>> found;
        for (const char* name : {"A", "B", "C", "D"}) {
            const size_t at = log.find("+++++ Job '" + std::string(name) + "': SpecialOps started by user");
            if (at != std::string::npos)
                found.emplace_back(at, name);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> started;
        for (const auto& f : found)
            started.push_back(f.second);
        EXPECT_EQ(started, c.started) << log;
    }
    Handlers().erase(WM_ENTERIDLE);
}

// The user's operation runs at the program's priority, an automatic one below it; the one that
// must end before log-off is never below it (above it only where the process may raise).
TEST_F(SpecialRuns, AnAutomaticOperationYieldsToTheUsersWork) {
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    const struct {
        const char* what;
        int32_t kind;
        int32_t logoff;
    } cases[] = {
        {"by the user", KR_REQUEST_NONE, 0},
        {"automatic", KR_REQUEST_ANALYZE, 0},
        {"automatic at log-off", KR_REQUEST_ANALYZE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Jobs of earlier cases stay in the list, so the count makes the names differ: P0, P1, P2.
        CSyncJobFromList* job = Job(std::string("P") + std::to_string(m_jobs.size()));
        auto* sink = new HeldSink;
        m_held.push_back(sink);
        // Released in advance: the sink is wanted for the priority it records, not to hold the
        // worker.
        sink->m_bRelease = true;
        job->SetProgress(sink);
        // The kind of run and the log-off option are set before the start, since the sink reads
        // the priority as soon as the worker begins.
        job->m_nCurRunKind = c.kind;
        job->m_options.OnLogoutAction = c.logoff;
        ASSERT_TRUE(m_frame.StartSpecialOps(job, false, SpOp_Cleanup));
        ASSERT_TRUE(job->WaitWorkerThread(60000));
        ASSERT_TRUE(sink->m_bStarted.load());
        if (c.kind == KR_REQUEST_NONE)
            EXPECT_EQ(sink->m_nNice.load(), base);
        else if (c.logoff == 0)
            EXPECT_EQ(sink->m_nNice.load(), std::min(base + 5, 19));
        else
            EXPECT_LE(sink->m_nNice.load(), base);
    }
}

// The refused request asks for another operation than the held run's, so the checks can show that
// the refusal comes before anything on the job is changed.
TEST_F(SpecialRuns, AJobWhoseWorkerRunsIsRefusedAndKeepsItsState) {
    CSyncJobFromList* job = Job("A");
    HoldRunning(job);
    const std::string before = m_log.Text();
    EXPECT_FALSE(m_frame.StartSpecialOps(job, true, SpOp_DeleteStateFolders));
    const std::string log = m_log.Text().substr(before.size());
    EXPECT_EQ(testutil::CountOf(log, "Analyze/Sync/SpOp is already running for this Job"), 1u);
    EXPECT_EQ(log.find("SpecialOps started by user"), std::string::npos);
    EXPECT_EQ(job->GetRunState(), RUN_state_not_analyzed);
    EXPECT_EQ(job->m_eDoSpecialOps.load(), SpOp_Cleanup) << "the held run's own operation";
    EXPECT_TRUE(m_frame.m_events.empty());
    EXPECT_EQ(m_frame.m_nCommandStates, 0);
}

TEST_F(SpecialRuns, WaitingRunsStartWithinTheParallelLimitAndEachEndStartsTheNext) {
    KrSettings().m_ProgOptions.m_nParallelAutoJobs = 3;
    std::vector<CSyncJobFromList*> jobs;
    for (const char* name : {"J1", "J2", "J3", "J4", "J5"}) {
        jobs.push_back(Job(name));
        Queue(jobs.back(), KR_REQUEST_ANALYZE);
    }
    EXPECT_TRUE(KrStartQueuedRuns());
    // Pumping also lets the handler mark the three jobs as running, which is what fills the limit
    // for the second call below.
    EXPECT_EQ(TakePosted(), (std::vector<std::string>{"analyze J1", "analyze J2", "analyze J3"}));
    // Handing out a run moves the request: its kind becomes the current run's and the waiting
    // request is cleared, so the same run cannot be handed out twice.
    EXPECT_EQ(jobs[0]->m_nCurRunKind.load(), KR_REQUEST_ANALYZE);
    EXPECT_EQ(jobs[0]->m_nRunRequest.load(), KR_REQUEST_NONE);
    EXPECT_EQ(Utf8(jobs[0]->m_sStartedBy), "Command Line");
    EXPECT_TRUE(jobs[0]->m_sRunReason.IsEmpty());
    EXPECT_EQ(jobs[3]->GetRunState(), RUN_state_requested);
    EXPECT_TRUE(KrStartQueuedRuns()) << "the limit is reached: no failure";
    EXPECT_TRUE(TakePosted().empty());

    // The numbers are indexes into jobs. The end of J2 lets J4 start, and the end of J1 lets J5
    // start. When J4 ends nothing waits any more, so the flag is set although J3 and J5 are still
    // running.
    const struct {
        int finished;
        std::vector<std::string> posted;
        bool queueDry;
    } ends[] = {
        {1, {"analyze J4"}, false},
        {0, {"analyze J5"}, false},
        {3, {}, true},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.finished);
        // Cleared before each end, so that the value read afterwards comes from this step.
        NER::g_bQueuedRunsDone = false;
        Finish(jobs[static_cast<size_t>(e.finished)], 0);
        EXPECT_EQ(TakePosted(), e.posted);
        EXPECT_EQ(NER::g_bQueuedRunsDone, e.queueDry);
        EXPECT_EQ(m_nCloses, 0);
    }
}

// Two jobs wait in each case. A limit of 1 lets Q1 start, and so does log-off despite a limit of
// 3; without log-off both start. A request to analyze and sync begins with the analysis, while one
// to continue with the sync goes straight to it.
TEST_F(SpecialRuns, StartingWaitingRuns) {
    const struct {
        const char* what;
        int32_t kind;
        bool disabled;     // a modal dialog disables the main window
        bool shuttingDown; // the log-off sequence runs
        int parallel;
        std::vector<std::string> posted;
        bool started;
    } cases[] = {
        {"a sync after a wait", KR_REQUEST_CONTINUE_SYNC, false, false, 1, {"sync Q1"}, true},
        {"blocked by a modal dialog", KR_REQUEST_ANALYZE, true, false, 3, {}, false},
        {"during log-off one at a time", KR_REQUEST_ANALYZE_SYNC, false, true, 3, {"analyze Q1"}, true},
        {"as many as the limit allows",
         KR_REQUEST_ANALYZE_SYNC,
         false,
         false,
         3,
         {"analyze Q1", "analyze Q2"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KrSettings().DeleteAllJobs();
        m_jobs.clear();
        m_frame.m_views.clear();
        KrSettings().m_ProgOptions.m_nParallelAutoJobs = c.parallel;
        NER::g_bShuttingDown = c.shuttingDown;
        EnableWindow(m_frame.m_hWnd, c.disabled ? FALSE : TRUE);
        // Created at its final size, so the addresses given to the jobs stay valid while the
        // vector lives.
        std::vector<synctest::RecordingSink> sinks(2);
        for (int i = 0; i < 2; ++i) {
            CSyncJobFromList* job = Job("Q" + std::to_string(i + 1));
            job->SetProgress(&sinks[static_cast<size_t>(i)]);
            Queue(job, c.kind);
        }
        EXPECT_EQ(KrStartQueuedRuns(), c.started);
        EXPECT_EQ(TakePosted(), c.posted);
        for (synctest::RecordingSink& sink : sinks) {
            int blocked = 0;
            // When the main window is disabled, each waiting job is told so in its own log, once,
            // and keeps waiting.
            for (const synctest::LoggedLine& line : sink.Lines())
                if (line.text == "Auto-Run blocked by modal dialog\n" && line.level == 3)
                    ++blocked;
            EXPECT_EQ(blocked, c.disabled ? 1 : 0) << sink.LogText();
        }
        // The jobs outlive the sinks, which end with this pass of the loop, so they are detached
        // first.
        for (CSyncJobFromList* job : m_jobs)
            job->SetProgress(nullptr);
        // TearDown does not reset this flag, so it is put back here; left on, it would hold later
        // tests to one run at a time.
        NER::g_bShuttingDown = false;
    }
    EnableWindow(m_frame.m_hWnd, TRUE);
}

// In the table -7 means "not written": it is put into the frame's exit code before each case and
// must still be there when the program stays open.
TEST_F(SpecialRuns, TheEndOfTheLastRunClosesTheProgramAsTheExitOptionsSay) {
    const struct {
        const char* what;
        bool exitAfter;
        bool onlyIfOk;
        int32_t outcome;
        bool otherRunning;
        bool closes;
        int exitCode;
    } cases[] = {
        {"/exit, the run failed", true, false, KR_OUTCOME_SYNC_FAILED, false, true, KR_OUTCOME_SYNC_FAILED},
        {"/exit, the run succeeded", true, false, KR_OUTCOME_OK, false, true, 0},
        {"/exit-ifok, the run succeeded", true, true, KR_OUTCOME_OK, false, true, 0},
        {"/exit-ifok, the run found conflicts", true, true, KR_OUTCOME_ANALYZE_CONFLICTS, false, false, -7},
        {"no exit option", false, false, KR_OUTCOME_OK, false, false, -7},
        {"/exit while another run goes on", true, false, KR_OUTCOME_OK, true, false, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KrSettings().DeleteAllJobs();
        m_jobs.clear();
        m_frame.m_views.clear();
        m_nCloses = 0;
        m_frame.m_nExitCode = -7;
        NER::g_bQueuedRunsDone = false;
        NER::g_bExitAfterRun = c.exitAfter;
        NER::g_bExitOnlyIfOk = c.onlyIfOk;
        // Room for both runs at once, as the last case needs Cmd and Other running side by side.
        KrSettings().m_ProgOptions.m_nParallelAutoJobs = 2;
        CSyncJobFromList* job = Job("Cmd");
        // In the list for every case but queued in the last one alone, which also shows that an
        // idle job does not keep the program open.
        CSyncJobFromList* other = Job("Other");
        Queue(job, KR_REQUEST_ANALYZE_SYNC);
        if (c.otherRunning)
            Queue(other, KR_REQUEST_ANALYZE);
        EXPECT_TRUE(KrStartQueuedRuns());
        // Called for its pumping, the result being of no interest: it puts the started jobs into a
        // running state, without which Other would not count as a run still going on.
        TakePosted();
        Finish(job, c.outcome);
        EXPECT_EQ(m_nCloses, c.closes ? 1 : 0);
        EXPECT_EQ(m_frame.m_nExitCode, c.exitCode);
        // The flag is set where the program stays open with nothing left to run. It stays off when
        // the program closes, and also when "/exit" still waits for the other run.
        EXPECT_EQ(NER::g_bQueuedRunsDone, !c.closes && !c.otherRunning);
        if (c.otherRunning) {
            // The other run's end is the last one: now the program closes with its code.
            Finish(other, KR_OUTCOME_OK);
            EXPECT_EQ(m_nCloses, 1);
            EXPECT_EQ(m_frame.m_nExitCode, 0);
        }
    }
}

} // namespace
