// The job of the job list: run requests on idle and busy jobs, the status texts of each state,
// stop requests that become hard, and a job's new definition.
#include <gtest/gtest.h>

#include "portable/base/ner-localize.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::AddJob;
using jobstest::RecordingListener;
using jobstest::Utf8;

// A list with one job, wired to a sink that records its progress and a listener that records its
// events. The list owns the job, so m_job is a plain pointer that is valid only as long as the job
// is in the list.
class ListJob : public ::testing::Test {
protected:
    void SetUp() override {
        m_job = AddJob(m_settings, u"Docs");
        m_job->SetProgress(&m_sink);
        // The listener is added after the job, so the event of adding it is not recorded and the
        // tests start with an empty list of events.
        m_settings.AddListener(&m_listener);
    }
    // The listener and the sink are declared after the settings and so destroyed before them. Both
    // are unhooked here, or the list and its job would be left with pointers to objects that are
    // gone.
    void TearDown() override {
        m_settings.RemoveListener(&m_listener);
        m_job->SetProgress(nullptr);
    }

    // Declared first, so the profile exists before the settings are made and outlives them.
    jobstest::Profile m_profile;
    CKorvelanSettings m_settings;
    RecordingListener m_listener;
    synctest::RecordingSink m_sink;
    CSyncJobFromList* m_job = nullptr;
};

// The rows run in order on the same job and build on each other. NONE in the third row changes
// nothing because the second row already left NONE; likewise, SpOp_None counts as a change after
// operation 4 but not when it is repeated.
TEST_F(ListJob, RunRequestsMoveOnlyAnIdleJob) {
    const struct {
        int32_t startState;
        int32_t op;   // 0 SetRunRequest, 1 SetSpecialOpsRequest
        int32_t kind; // the request kind or the operation
        int32_t state;
        bool notified;
    } cases[] = {
        {RUN_state_sync_done, 0, KR_REQUEST_ANALYZE_SYNC, RUN_state_requested, true},
        {RUN_state_requested, 0, KR_REQUEST_NONE, RUN_state_not_analyzed, true},
        {RUN_state_not_analyzed, 0, KR_REQUEST_NONE, RUN_state_not_analyzed, false}, // same kind
        {RUN_state_analyze_done, 0, KR_REQUEST_ANALYZE, RUN_state_requested, true},
        {RUN_state_analyze_running, 0, KR_REQUEST_ANALYZE_SYNC, RUN_state_analyze_running, false},
        {RUN_state_sync_paused, 0, KR_REQUEST_CONTINUE_SYNC, RUN_state_sync_paused, false},
        {RUN_state_spop_done, 1, 4, RUN_state_requested, true},
        {RUN_state_sync_done, 1, SpOp_None, RUN_state_requested, true},  // differs from 4
        {RUN_state_sync_done, 1, SpOp_None, RUN_state_sync_done, false}, // the same operation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.startState) + " " + std::to_string(c.op) + " " +
                     std::to_string(c.kind));
        // State and result are written directly, which sends no event. The result is set to ok so
        // that a reset to null can be seen, and Take() throws away what the previous row recorded.
        m_job->m_run_state = c.startState;
        m_job->m_nRunResult = RUN_result_ok;
        m_listener.Take();
        if (c.op == 0)
            m_job->SetRunRequest(c.kind);
        else
            m_job->SetSpecialOpsRequest(c.kind);
        EXPECT_EQ(m_job->GetRunState(), c.state);
        // The result is cleared exactly when the state change is announced. A request that changes
        // nothing, or meets a busy job, keeps the last result.
        EXPECT_EQ(m_job->GetRunResult(), c.notified ? RUN_result_null : RUN_result_ok);
        EXPECT_EQ(m_listener.Take(),
                  c.notified ? std::vector<std::string>{"state Docs"} : std::vector<std::string>{});
    }
    // A request recorded on a busy job waits for the dispatcher.
    EXPECT_EQ(m_job->m_nRunRequest.load(), KR_REQUEST_CONTINUE_SYNC);
}

TEST_F(ListJob, RequestRunQueuesTheRunAndLogsWhoAskedForIt) {
    m_job->m_run_state = RUN_state_sync_done;
    // These flags stand for leftovers of an earlier run: comparing file bodies, and a wait for a
    // folder lock that ran out. A new request must clear them, or the new run would start with
    // them.
    m_job->m_bCompareBodies = true;
    m_job->m_bFolderLockWaitExpired = true;
    m_job->m_tFolderLockWaitStart = 99;
    // The last two arguments end up in m_bAutoRunRequested and m_nMakeCurrentOnStart, which is
    // where they are checked below.
    m_job->RequestRun(KR_RUNMODE_REGULAR, KR_REQUEST_ANALYZE_SYNC, u"Periodic Timer", true, 1);
    EXPECT_EQ(m_job->GetRunState(), RUN_state_requested);
    EXPECT_EQ(m_job->m_nRunRequest.load(), KR_REQUEST_ANALYZE_SYNC);
    EXPECT_EQ(m_job->m_nJobRunMode.load(), KR_RUNMODE_REGULAR);
    EXPECT_EQ(Utf8(m_job->m_sRunReason), "Periodic Timer");
    EXPECT_EQ(m_job->m_nMakeCurrentOnStart, 1);
    EXPECT_TRUE(m_job->m_bAutoRunRequested.load());
    EXPECT_FALSE(m_job->m_bCompareBodies.load());
    EXPECT_FALSE(m_job->m_bFolderLockWaitExpired);
    EXPECT_EQ(m_job->m_tFolderLockWaitStart, 0);
    // The state changes once for the request and once for the run: both announced.
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"state Docs", "state Docs"}));
    EXPECT_EQ(Utf8(CLocalizedString::LookupFormat2(NER::Str_Status_JobScheduled, u"Docs", u"Periodic Timer")),
              "-- Docs: Scheduled to run by Periodic Timer");

    // The job is now busy, so the operation is only noted for later: its number is stored, but the
    // state stays the same and no event is sent.
    m_job->m_run_state = RUN_state_analyze_running;
    m_job->RequestSpecialOps(KR_RUNMODE_SPECIAL_OPS, 5, u"Job Server", false, 0);
    EXPECT_EQ(m_job->GetRunState(), RUN_state_analyze_running);
    EXPECT_EQ(m_job->m_eDoSpecialOps.load(), 5);
    EXPECT_TRUE(m_listener.Take().empty());
}

TEST_F(ListJob, StatusTextsOfEachState) {
    // The job's lock is held while the percentage is changed, as the sink's progress value is used
    // together with the job.
    auto percent = [this](int p) {
        CNerLockGuard hold(&m_job->GetJobLock());
        m_sink.m_nLastPercent = p;
    };
    // Result 4 reads as stopped and 3 as errors without a count. For result 2 after an analysis,
    // conflicts come before errors, so 3 and 2 give "Conflicts: 3"; after a sync only errors are
    // shown. Analyzing shows percentages up to 100, whereas synchronizing drops the number at 100.
    const struct {
        int32_t state;
        int32_t result;
        int percent;
        uint32_t conflicts, errors, changes;
        const char* text;
    } cases[] = {
        {0, 3, -1, 0, 0, 0, "Not Analyzed Yet"},
        {2, 0, 100, 0, 0, 0, "Analyzing 100%"},
        {2, 0, 101, 0, 0, 0, "Analyzing"},
        {2, 0, -1, 0, 0, 0, "Analyzing"},
        {3, 0, 5, 0, 0, 0, "Paused"},
        {6, 0, 5, 0, 0, 0, "Paused"},
        {4, 4, -1, 0, 0, 0, "Stopped by User"},
        {4, 3, -1, 0, 0, 0, "Errors"},
        {4, 2, -1, 3, 2, 0, "Conflicts: 3"},
        {4, 2, -1, 0, 2, 0, "Errors: 2"},
        {4, 2, -1, 0, 0, 0, "Errors"},
        {4, 1, -1, 0, 0, 17, "Files Changed: 17"},
        {5, 0, 42, 0, 0, 0, "Synchronizing 42%"},
        {5, 0, 100, 0, 0, 0, "Synchronizing"},
        {7, 4, -1, 0, 0, 0, "Stopped by User"},
        {7, 3, -1, 0, 0, 0, "Errors"},
        {7, 2, -1, 1, 4, 0, "Errors: 4"},
        {7, 1, -1, 0, 0, 0, "In Sync"},
        {8, 0, -1, 0, 0, 0, "Special Operation Running"},
        {9, 0, -1, 0, 0, 0, ""},
        {10, 1, -1, 0, 0, 0, "Special Operation Done"},
        {10, 4, -1, 0, 0, 0, "Stopped by User"},
        {10, 2, -1, 0, 0, 0, ""},
        {1, 0, -1, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        m_job->m_nRunResult = c.result;
        m_job->m_nConflicts = c.conflicts;
        m_job->m_nErrors = c.errors;
        m_job->m_nTotalChanges = c.changes;
        percent(c.percent);
        // The state is passed as an argument and the job's own state stays as it was, while the
        // result and the counts are read from the job. That is why they are set before each call.
        EXPECT_EQ(Utf8(m_job->GetRunStateText(c.state)), c.text) << c.state << "/" << c.result;
    }
    // An open connection attempt takes precedence over the analyzing text, so the counter goes
    // back to 0 before the next check.
    m_job->m_nConnecting = 1;
    EXPECT_EQ(Utf8(m_job->GetRunStateText(RUN_state_analyze_running)), "Connecting");
    m_job->m_nConnecting = 0;
    m_job->m_nRunResult = RUN_result_ok;
    // The refusal is added to the usual text and does not replace it. The count is 0 because the
    // last row of the table left it so.
    m_job->m_bAutoSyncRefused = true;
    EXPECT_EQ(Utf8(m_job->GetRunStateText(RUN_state_analyze_done)), "Files Changed: 0, Requires Attention");
}

TEST_F(ListJob, TheSecondStopOfARunIsHard) {
    // A stop on an idle job must not be counted. If it were, the first stop of the next run would
    // already be the second and therefore a hard one.
    m_job->RequestStop(u"the user");
    EXPECT_TRUE(m_sink.Lines().empty()) << "an idle job is not stopped";
    EXPECT_EQ(m_job->m_nStopClicks.load(), 0);

    m_job->m_run_state = RUN_state_sync_running;
    m_job->m_bPauseRequested = true;
    CSyncWorkerThread worker;
    worker.m_progress.m_pJob = m_job;
    // Only this worker is marked as running; the other stays idle, to show that a stop request is
    // passed on to running workers alone.
    worker.m_bRunning = true;
    CSyncWorkerThread idle;
    {
        // The job keeps plain pointers to these local workers. They are put in under the job's
        // lock and must be taken out again before the test returns.
        CNerLockGuard hold(&m_job->GetJobLock());
        m_job->m_workers.Add(&worker);
        m_job->m_workers.Add(&idle);
    }
    m_job->RequestStop(u"the user");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(m_sink.CheckStop(eErr, sErr));
    EXPECT_EQ(Utf8(sErr), "stopped by the user");
    // The stop also withdraws the pending pause, so the run is not asked to pause and to stop at
    // once.
    EXPECT_FALSE(m_job->m_bPauseRequested.load());
    {
        CNoStopGuard section(&m_sink);
        EXPECT_FALSE(m_sink.CheckStop(eErr, sErr)) << "a soft stop waits for a no-stop section";
    }
    m_job->RequestStop(u"the user");
    {
        // The same kind of section that held back the soft stop no longer helps: the second
        // request is hard and gets through, with its own text.
        CNoStopGuard section(&m_sink);
        ASSERT_TRUE(m_sink.CheckStop(eErr, sErr));
        EXPECT_EQ(Utf8(sErr), "hard-stopped by the user");
    }
    EXPECT_TRUE(worker.m_progress.GetStopBy() == "the user");
    EXPECT_TRUE(idle.m_progress.GetStopBy().IsEmpty()) << "a worker that does not run is left alone";
    const auto lines = m_sink.Lines();
    // Two lines for three requests, as the one made while the job was idle left no trace in the
    // log or in the numbering.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Stop requested by the user: #1\n");
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[1].text, "Stop requested by the user: #2\n");
    {
        CNerLockGuard hold(&m_job->GetJobLock());
        m_job->m_workers.RemoveAll();
    }
}

// Assigning a job replaces its definition in place. The options come from the other job and the
// run fields go back to their starting values, while the last error and the run reason survive.
TEST_F(ListJob, ANewDefinitionKeepsTheErrorTextAndTheReason) {
    CSyncJobFromList other;
    other.SetName(u"Docs");
    other.m_options.SpeedLimit = 12;
    m_job->m_sRunError = u"last error";
    m_job->m_sRunReason = u"On Schedule";
    m_job->m_run_state = RUN_state_sync_done;
    // The run fields are given values other than their defaults, so that each reset can be told
    // from a field that was never touched.
    m_job->m_nRunResult = RUN_result_ok;
    m_job->m_nRunRequest = KR_REQUEST_ANALYZE;
    m_job->m_nRunStateSlot = 7;
    m_job->m_eDoSpecialOps = 3;
    m_job->m_bAutoRunRequested = true;
    *m_job = other;
    EXPECT_EQ(m_job->m_options.SpeedLimit, 12);
    EXPECT_EQ(Utf8(m_job->m_sRunError), "last error");
    EXPECT_EQ(Utf8(m_job->m_sRunReason), "On Schedule");
    EXPECT_EQ(m_job->GetRunState(), RUN_state_not_analyzed);
    EXPECT_EQ(m_job->GetRunResult(), RUN_result_null);
    EXPECT_EQ(m_job->m_nRunRequest.load(), KR_REQUEST_NONE);
    EXPECT_EQ(m_job->m_nRunStateSlot.load(), -1);
    EXPECT_EQ(m_job->m_eDoSpecialOps.load(), SpOp_None);
    EXPECT_FALSE(m_job->m_bAutoRunRequested.load());
    // The list still finds the same pointer at index 0, so code that holds on to the job may go on
    // using it after its definition has changed.
    EXPECT_EQ(m_settings.GetJobIndex(m_job), 0) << "the job keeps its place in the list";
    EXPECT_TRUE(m_settings.RemoveJob(m_job));
    // TearDown still uses m_job, so after the removal the pointer has to name a job of the list
    // again.
    m_job = AddJob(m_settings, u"Docs");
}

} // namespace
