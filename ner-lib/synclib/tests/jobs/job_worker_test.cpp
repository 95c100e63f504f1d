// The job worker: its gate, the run through the engine on two temporary local folders with the
// engine's steps scripted, the outcome table, the job logs in the mirror folders, the running-job
// counter, the run mode the engine is given, and the worker thread itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-log.h"
#include "portable/tests/support/sync_test_util.h"
#include "synclib/jobs/auto-runs.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/shared-run-state.h"
#include "synclib/tests/support/engine_test_util.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::Utf8;
using synctest::RunScript;

// The main log in a file of the test's own for the object's life.
class MainLogCapture {
public:
    explicit MainLogCapture(const std::string& folder) : m_path(folder + "/main.log") {
        NerMainLog().SetFolder(jobstest::W(folder));
        NerMainLog().SetFileName(u"main.log");
    }
    ~MainLogCapture() { NerMainLog().SetFileName(CStringW()); }
    std::string Text() const {
        std::ifstream in(m_path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::string m_path;
};

// The job whose run the scripted steps belong to, and what the sync step does.
std::atomic<CSyncJobFromList*> g_pRunning{nullptr};
std::atomic<int> g_syncStop{0}; // 1: the user stops the sync
std::atomic<int32_t> g_seenRunMode{-1};
std::atomic<int32_t> g_countDuringRun{-1};

// The job list's clock of the tests that tick the automatic-run decision after a run.
int64_t g_listNow = 0;
int64_t ListNow() {
    return g_listNow;
}

class Worker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        m_hooks = synctest::RecordingHooks();
        m_hooks.AnalyzeSide = [](CSyncJob& job, CSyncMainWorker&, int side, const CJobFilters&, bool, bool,
                                 uint32_t, DWORD& e, CStringW& t) {
            RunScript* s = synctest::CurrentScript();
            s->Step(side == 0 ? "scan left" : "scan right");
            g_seenRunMode = job.m_nRunMode.load();
            g_countDuringRun = KrSharedCounter(KrRunJobCountName()).Get();
            return s->analyzeSide ? s->analyzeSide(side, e, t) : true;
        };
        m_hooks.RunSyncActions = [](CSyncJob& job, CSyncMainWorker&, DWORD& e, CStringW& t) {
            RunScript* s = synctest::CurrentScript();
            s->Step("execute");
            g_seenRunMode = job.m_nRunMode.load();
            if (g_syncStop.load() == 1) {
                g_pRunning.load()->RequestStop(u"the user");
                job.GetProgress()->CheckStop(e, t);
                return false;
            }
            if (!s->syncOk) {
                e = 6;
                t = u"execution failed";
            }
            return s->syncOk;
        };
        synctest::CurrentScript() = &m_script;
        KrSetSyncLibOptsFromGlobal(m_settings);
        m_job = jobstest::AddJob(m_settings, u"Docs", 0, m_profile.Url("left"), m_profile.Url("right"));
        m_job->m_pHooks = &m_hooks;
        m_job->SetProgress(&m_sink);
        m_job->m_nJobRunMode = KR_RUNMODE_REGULAR;
        g_pRunning = m_job;
        g_syncStop = 0;
        g_seenRunMode = -1;
        g_countDuringRun = -1;
    }
    void TearDown() override {
        m_job->SetProgress(nullptr);
        synctest::CurrentScript() = nullptr;
        g_pRunning = nullptr;
        NER::KrFileSysDone();
    }
    void Run(bool bAnalyze, bool bSync) {
        m_job->m_bAnalyze = bAnalyze;
        m_job->m_bSync = bSync;
        m_script.steps.clear();
        m_sink.ResetStop();
        m_job->RunNoGui();
    }
    // The automatic-run decision's tick; the queued run as "<kind> <reason>", or "".
    std::string Tick() {
        bool queued = false;
        KrAutoRunJobs(m_settings, queued);
        if (m_job->GetRunState() != RUN_state_requested)
            return "";
        return std::to_string(m_job->m_nRunRequest.load()) + " " + Utf8(m_job->m_sRunReason);
    }
    // The queued run is taken away, and the dispatcher has seen the run's end.
    void Settle() {
        m_job->m_nRunRequest = KR_REQUEST_NONE;
        m_job->m_run_state = m_job->GetFinalState();
        m_job->m_nCurRunKind = KR_REQUEST_NONE;
    }
    std::string Outcome() const {
        return std::to_string(m_job->GetFinalState()) + "," + std::to_string(m_job->GetFinalResult()) + "," +
               std::to_string(m_job->m_nRunOutcome.load());
    }

    jobstest::Profile m_profile;
    CKorvelanSettings m_settings;
    RunScript m_script;
    NER::KrSyncPassHooks m_hooks;
    synctest::RecordingSink m_sink;
    CSyncJobFromList* m_job = nullptr;
};

// The final state, result and outcome of each kind of run, through the engine.
TEST_F(Worker, TheOutcomeTable) {
    const struct {
        const char* what;
        bool analyze, sync;
        uint32_t errors, conflicts;
        int fail; // 0 none, 1 the analysis fails, 2 the user stops the analysis, 3 the sync fails,
                  // 4 the user stops the sync
        const char* outcome;
    } cases[] = {
        {"analyse ok", true, false, 0, 0, 0, "4,1,0"},
        {"analyse with errors", true, false, 2, 1, 0, "4,2,3"},
        {"analyse with conflicts", true, false, 0, 1, 0, "4,2,4"},
        {"analyse stopped", true, false, 0, 0, 2, "4,4,1"},
        {"analyse failed", true, false, 0, 0, 1, "4,3,2"},
        {"sync ok", true, true, 0, 0, 0, "7,1,0"},
        {"sync with errors", true, true, 1, 3, 0, "7,2,13"},
        {"sync with conflicts", true, true, 0, 3, 0, "7,2,14"},
        {"sync stopped", true, true, 0, 0, 4, "7,4,11"},
        {"sync failed", true, true, 0, 0, 3, "7,3,12"},
        {"analyse failed before its sync", true, true, 0, 0, 1, "4,3,2"},
    };
    // A runner: the sync follows without waiting for the user.
    NER::g_bUnattendedMode = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_script.errors = c.errors;
        m_script.conflicts = c.conflicts;
        m_script.changes = c.sync ? 1 : 0; // a sync follows only an analysis that found changes
        m_script.syncOk = c.fail != 3;
        g_syncStop = c.fail == 4 ? 1 : 0;
        m_script.analyzeSide = nullptr;
        if (c.fail == 1) {
            m_script.analyzeSide = [](int, DWORD& e, CStringW& t) {
                e = 6;
                t = u"cannot scan";
                return false;
            };
        } else if (c.fail == 2) {
            m_script.analyzeSide = [](int, DWORD& e, CStringW& t) {
                g_pRunning.load()->RequestStop(u"the user");
                return !g_pRunning.load()->GetProgress()->CheckStop(e, t);
            };
        }
        m_sink.ClearRecords();
        Run(c.analyze, c.sync);
        EXPECT_EQ(Outcome(), c.outcome) << Utf8(m_job->m_sRunError);
        EXPECT_EQ(m_job->GetRunState(), m_job->GetFinalState()) << "the console run takes the final state";
        EXPECT_EQ(m_job->GetRunResult(), m_job->GetFinalResult());
        if (c.fail == 2)
            EXPECT_EQ(m_sink.Progress().back().second, "Analysis Stopped by User");
        if (c.fail == 4)
            EXPECT_EQ(m_sink.Progress().back().second,
                      "Synchronization stopped by user, click Sync again to continue");
        if (c.fail == 0)
            EXPECT_EQ(m_script.Steps().back(), "upload ok");
    }
}

TEST_F(Worker, TheGate) {
    const struct {
        bool suspended, shuttingDown, sleeping;
        int32_t kind;
        int32_t logoff;      // OnLogoutAction
        const char* refusal; // null: the run goes on
    } cases[] = {
        {true, false, false, KR_REQUEST_ANALYZE, 0, "Do not run job when Auto is suspended"},
        {true, false, false, KR_REQUEST_ANALYZE_SYNC, 0, "Do not run job when Auto is suspended"},
        {true, false, false, KR_REQUEST_NONE, 0, nullptr},
        {true, false, false, KR_REQUEST_CONTINUE_SYNC, 0, nullptr},
        {false, true, false, KR_REQUEST_NONE, 0, "Do not to run jobs when Shutting Down"},
        {false, true, false, KR_REQUEST_ANALYZE, 0, "Do not to run jobs when Shutting Down"},
        {false, true, false, KR_REQUEST_NONE, 2, "Do not to run jobs when Shutting Down"},
        {false, true, false, KR_REQUEST_ANALYZE_SYNC, 2, nullptr},
        {false, false, true, KR_REQUEST_NONE, 0, "Do not run job when Sleeping"},
        {false, true, true, KR_REQUEST_ANALYZE_SYNC, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.refusal ? c.refusal : " runs"));
        NER::g_bAutoSuspended = c.suspended;
        NER::g_bShuttingDown = c.shuttingDown;
        NER::g_bSleeping = c.sleeping;
        m_job->m_nCurRunKind = c.kind;
        m_job->m_options.OnLogoutAction = c.logoff;
        m_job->m_bAnalyze = true;
        m_job->m_bSync = false;
        m_job->m_run_state = RUN_state_analyze_running;
        m_script.steps.clear();
        m_job->RunInThread();
        if (c.refusal != nullptr) {
            EXPECT_EQ(Utf8(m_job->m_sRunError), c.refusal);
            EXPECT_TRUE(m_script.Steps().empty());
            EXPECT_EQ(Outcome().substr(0, 3), "4,3");
        } else {
            EXPECT_FALSE(m_script.Steps().empty());
            EXPECT_TRUE(m_job->m_bRunSucceeded.load()) << Utf8(m_job->m_sRunError);
        }
    }
    // The refusal's final state follows the run it stands for.
    NER::g_bSleeping = true;
    NER::g_bShuttingDown = false;
    m_job->m_bLastRunSynced = false;
    m_job->m_run_state = RUN_state_spop_running;
    m_job->RunInThread();
    EXPECT_EQ(Outcome().substr(0, 4), "10,3");
    m_job->m_run_state = RUN_state_sync_running;
    m_job->RunInThread();
    EXPECT_EQ(Outcome().substr(0, 3), "7,3");
    m_job->m_run_state = RUN_state_analyze_done;
    m_job->m_bLastRunSynced = true;
    m_job->RunInThread();
    EXPECT_EQ(Outcome().substr(0, 3), "7,3");
}

TEST_F(Worker, AShutdownStopsARunThatPassedNoGate) {
    NER::g_bShuttingDown = true;
    Run(true, false);
    EXPECT_EQ(Outcome(), "4,4,1");
    EXPECT_EQ(Utf8(m_job->m_sRunError), "Stopped by Shutting Down");
    EXPECT_TRUE(m_script.Steps().empty());
}

TEST_F(Worker, TheJobLogsGoToTheSidesMirrorFoldersAndTheCounterIsBackAtZero) {
    // The server's maintainer holds the counter and reads it.
    KrSharedCounter maintainer(KrRunJobCountName());
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(maintainer.Set(0, eErr, sErr)) << Utf8(sErr);
    Run(true, false);
    ASSERT_TRUE(m_job->m_bRunSucceeded.load()) << Utf8(m_job->m_sRunError);
    EXPECT_EQ(g_countDuringRun.load(), 1) << "the run counts while it runs";
    EXPECT_EQ(maintainer.Get(), 0);
    for (int side = 0; side < 2; ++side) {
        const std::string mirror = Utf8(m_job->m_sides[side].m_sMirrorFolder);
        EXPECT_EQ(mirror.rfind(m_profile.ProfilePath("_mirrors_/"), 0), 0u) << mirror;
        struct stat st {};
        ASSERT_EQ(::stat(mirror.c_str(), &st), 0) << mirror;
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        CStringW path;
        m_job->m_sides[side].m_log.GetFilePath(path);
        EXPECT_EQ(Utf8(path), mirror + "/" + Utf8(m_job->GetJobLogName()));
    }
    EXPECT_NE(Utf8(m_job->GetJobLogName()).find("-Docs.log"), std::string::npos);
    EXPECT_GT(m_job->m_tLastRunTime.load(), 0) << "the run began its analysis";

    // Without a mirror root the run ends before the engine, with the counter back at zero.
    NER::g_SyncLibOptions.m_sProfileFolder.Empty();
    Run(true, false);
    EXPECT_EQ(Outcome(), "4,3,2");
    EXPECT_EQ(Utf8(m_job->m_sRunError),
              "Cannot compute mirror folder: korvelan mirror folder root not defined");
    EXPECT_TRUE(m_script.Steps().empty());
    EXPECT_EQ(maintainer.Get(), 0);
}

// A sync that follows its analysis unseen gets run mode 2; an analysis alone, and a sync after
// the user looked at the analysis, get 0.
TEST_F(Worker, TheRunModeTheEngineIsGiven) {
    NER::g_bUnattendedMode = true;
    m_script.changes = 1;
    Run(true, true);
    EXPECT_EQ(g_seenRunMode.load(), 2);
    Run(true, false);
    EXPECT_EQ(g_seenRunMode.load(), 0);
    g_seenRunMode = -1;
    Run(false, true);
    EXPECT_EQ(g_seenRunMode.load(), 0);
    EXPECT_EQ(m_script.Steps().front(), "execute");
}

// Only a run that synchronised asks the local server to power off; without the local server
// account the request cannot go out, which is logged, and no job starts after it either way.
TEST_F(Worker, ShutdownAfterRunAsksTheLocalServerAndStopsLaterRuns) {
    MainLogCapture log(m_profile.ProfilePath());
    m_job->m_options.ShutdownAfterRun = true;
    Run(true, false);
    EXPECT_EQ(log.Text().find("Requesting Shutdown"), std::string::npos) << "an analysis alone";
    EXPECT_FALSE(NER::g_bShuttingDown.load());
    NER::g_bUnattendedMode = true;
    m_script.changes = 1;
    Run(true, true);
    ASSERT_EQ(Outcome(), "7,1,0") << Utf8(m_job->m_sRunError);
    const std::string text = log.Text();
    const size_t asked = text.find("Job 'Docs': Requesting Shutdown");
    ASSERT_NE(asked, std::string::npos) << text;
    EXPECT_NE(text.find("Cannot get Local Credentials for ManageAPI: ", asked), std::string::npos) << text;
    EXPECT_NE(text.find("Job 'Docs': Shutdown Requested OK", asked), std::string::npos) << text;
    EXPECT_TRUE(NER::g_bShuttingDown.load());
    Run(true, true);
    EXPECT_EQ(Utf8(m_job->m_sRunError), "Stopped by Shutting Down");
    NER::g_bShuttingDown = false;
}

TEST_F(Worker, SpecialOperationsRunOnTheWorker) {
    // The deletion of the analyse view's selection (here empty) and the deletion of the state
    // files both run as the worker's special-operation mode.
    m_job->m_nJobRunMode = KR_RUNMODE_SPECIAL_OPS;
    m_job->m_eDoSpecialOps = 7;
    Run(false, true);
    EXPECT_EQ(Outcome(), "10,1,0") << Utf8(m_job->m_sRunError);
    m_job->m_eDoSpecialOps = 1;
    Run(false, true);
    EXPECT_EQ(Outcome(), "10,1,0") << Utf8(m_job->m_sRunError);
}

TEST_F(Worker, ARunOnFileChangeAnalysesInFullAndClearsTheNeed) {
    // Without started monitors the run waits for none and analyses what the sides hold.
    m_job->m_nJobRunMode = KR_RUNMODE_ON_FILE_CHANGE;
    m_job->m_bFullAnalyzeNeeded = true;
    KrFsChange change;
    change.m_sPath = u"/a.txt";
    m_job->m_lFileMonChangesAccumulated[0].Add(change);
    Run(true, false);
    EXPECT_EQ(Outcome(), "4,1,0") << Utf8(m_job->m_sRunError);
    EXPECT_FALSE(m_script.Steps().empty());
    EXPECT_FALSE(m_job->m_bFullAnalyzeNeeded.load());
    // A full analysis leaves the collected changes for the next run and drops the taken ones.
    EXPECT_TRUE(m_job->m_lFileMonChangesAccumulated[0].HasChanges());
    EXPECT_FALSE(m_job->m_lFileMonChangesToAnalyze[0].HasChanges());
}

// The user's stop of an automatic run on file change holds the job's automatic runs for 30
// seconds on the job list's clock, then the decision continues the run: the sync when the sync
// was stopped, the whole run when its analysis was. Its timer trigger stands for the job's
// triggers: due during the wait, it does not fire.
TEST_F(Worker, AUserStopOfAnAutomaticRunOnFileChangeWaitsForTheUser) {
    const struct {
        const char* what;
        int32_t kind;         // the current-run kind
        bool runner;          // unattended mode
        int stopIn;           // 1 the analysis, 2 the sync
        const char* waitText; // null: no wait
        const char* continued;
    } cases[] = {
        {"the user stops the analysis", KR_REQUEST_ANALYZE_SYNC, false, 1,
         "Analyze stopped by User, waiting 30 sec, before staring any Auto operations\n",
         "2 Continue After User Wait"},
        {"the user stops the sync", KR_REQUEST_ANALYZE_SYNC, false, 2,
         "Sync stopped by User, waiting 30 sec, before staring any Auto operations\n",
         "3 Continue After User Wait"},
        {"a runner never waits", KR_REQUEST_ANALYZE_SYNC, true, 2, nullptr, nullptr},
        {"a run the user started does not wait", KR_REQUEST_NONE, false, 1, nullptr, nullptr},
    };
    g_listNow = 1800000000;
    NER::KrSetJobsClockForTesting(&ListNow);
    m_job->m_nJobRunMode = KR_RUNMODE_ON_FILE_CHANGE;
    m_job->m_options.OnTimerAction = KR_REQUEST_ANALYZE;
    m_script.changes = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NER::g_bUnattendedMode = c.runner;
        m_job->m_nCurRunKind = c.kind;
        m_job->m_bFullAnalyzeNeeded = true;
        m_job->m_bWaitingForResolution = false;
        m_job->m_tUserWaitStart = 12345; // the end of an earlier wait
        g_syncStop = c.stopIn == 2 ? 1 : 0;
        m_script.analyzeSide = nullptr;
        if (c.stopIn == 1)
            m_script.analyzeSide = [](int, DWORD& e, CStringW& t) {
                g_pRunning.load()->RequestStop(u"the user");
                return !g_pRunning.load()->GetProgress()->CheckStop(e, t);
            };
        m_sink.ClearRecords();
        Run(true, true);
        EXPECT_EQ(m_job->m_eRunError.load(), 13u) << Utf8(m_job->m_sRunError);
        EXPECT_EQ(m_job->m_bWaitingForResolution.load(), c.waitText != nullptr);
        EXPECT_EQ(m_job->m_bHasRun.load(), c.waitText != nullptr) << "the run was held back";
        EXPECT_EQ(m_sink.Logged("stopped by User, waiting 30 sec"), c.waitText != nullptr);
        Settle();
        if (c.waitText == nullptr)
            continue;
        EXPECT_TRUE(m_sink.Logged(c.waitText));
        m_job->m_options.TimerIntervalMinutes = 0; // due at every tick
        m_job->m_options.TimerIntervalHours = 0;
        const int64_t stop = g_listNow;
        for (int64_t s : {0, 10, 29}) {
            g_listNow = stop + s;
            EXPECT_EQ(Tick(), "") << s << " s after the stop";
        }
        m_job->m_options.TimerIntervalMinutes = 30;
        g_listNow = stop + 30;
        EXPECT_EQ(Tick(), c.continued);
        EXPECT_FALSE(m_job->m_bWaitingForResolution.load());
        Settle();
        g_listNow += 3600;
    }
}

// A wait for the user that a regular run's analysis begins (conflicts before an automatic sync)
// lasts its 30 seconds, however long ago an earlier wait ended.
TEST_F(Worker, AWaitForTheUserCountsItsThirtySecondsAfresh) {
    g_listNow = 1800000000;
    NER::KrSetJobsClockForTesting(&ListNow);
    m_job->m_options.OnTimerAction = KR_REQUEST_ANALYZE;
    m_job->m_options.TimerIntervalMinutes = 30;
    m_job->m_tUserWaitStart = g_listNow - 3600; // an earlier wait ended an hour ago
    m_script.changes = 1;
    m_script.conflicts = 2;
    Run(true, true);
    ASSERT_TRUE(m_job->m_bWaitingForResolution.load()) << m_sink.LogText();
    Settle();
    EXPECT_EQ(Tick(), "");
    g_listNow += 29;
    EXPECT_EQ(Tick(), "");
    g_listNow += 1;
    EXPECT_EQ(Tick(), "3 Continue After User Wait");
}

// A run refused because a job sharing a folder runs is marked as held back; the next run that
// starts clears the mark.
TEST_F(Worker, ARunHeldBackByAJobSharingAFolderIsMarked) {
    CSyncJobFromList* other =
        jobstest::AddJob(m_settings, u"Other", 0, m_profile.Url("left/sub"), m_profile.Url("elsewhere"));
    other->m_run_state = RUN_state_sync_running;
    Run(true, false);
    EXPECT_EQ(Outcome(), "4,3,2");
    EXPECT_NE(Utf8(m_job->m_sRunError).find("has common folder with this job"), std::string::npos)
        << Utf8(m_job->m_sRunError);
    EXPECT_TRUE(m_job->m_bHasRun.load());
    other->m_run_state = RUN_state_sync_done;
    Run(true, false);
    EXPECT_EQ(Outcome(), "4,1,0") << Utf8(m_job->m_sRunError);
    EXPECT_FALSE(m_job->m_bHasRun.load());
}

// A run that connected both sides counts as an automatic run asked for, so the start trigger
// does not run the job again; a run that ended before it connected does not.
TEST_F(Worker, ARunThatConnectedBothSidesQuietsTheStartTrigger) {
    m_job->m_bAutoRunRequested = false;
    const CStringW profile = NER::g_SyncLibOptions.m_sProfileFolder;
    NER::g_SyncLibOptions.m_sProfileFolder.Empty();
    Run(true, false);
    EXPECT_EQ(Outcome(), "4,3,2");
    EXPECT_FALSE(m_job->m_bAutoRunRequested.load());
    NER::g_SyncLibOptions.m_sProfileFolder = profile;
    Run(true, false);
    EXPECT_EQ(Outcome(), "4,1,0") << Utf8(m_job->m_sRunError);
    EXPECT_TRUE(m_job->m_bAutoRunRequested.load());
    m_job->m_options.OnStartAction = KR_REQUEST_ANALYZE;
    EXPECT_EQ(Tick(), "");
}

TEST_F(Worker, TheWorkerThreadRunsTheJobAndLetsItGo) {
    std::atomic<int> phase{0};
    m_script.analyzeSide = [&phase](int side, DWORD&, CStringW&) {
        if (side == 0) {
            phase = 1;
            while (phase.load() < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    m_job->m_bAnalyze = true;
    m_job->m_bSync = false;
    CStringW sErr;
    ASSERT_TRUE(m_job->StartWorkerThread(sErr)) << Utf8(sErr);
    while (phase.load() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(m_job->IsBusy());
    EXPECT_FALSE(m_job->StartWorkerThread(sErr));
    EXPECT_EQ(Utf8(sErr), "thread has started already");
    CStringW sDelErr;
    EXPECT_FALSE(m_settings.DeleteJob(m_job, sDelErr)) << "a job whose worker runs stays";
    phase = 2;
    ASSERT_TRUE(m_job->WaitWorkerThread(INFINITE));
    while (m_job->IsWorkerRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(m_job->IsBusy());
    EXPECT_EQ(Outcome(), "4,1,0");
    // Again on the same thread object.
    m_script.analyzeSide = nullptr;
    ASSERT_TRUE(m_job->StartWorkerThread(sErr)) << Utf8(sErr);
    ASSERT_TRUE(m_job->WaitWorkerThread(INFINITE));

    synctest::ReportRecorder reports;
    EXPECT_EQ(KrJobWorkerThreadProc(nullptr), static_cast<unsigned>(-1));
    const auto got = reports.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].expr, u"pSelfPtr");
}

} // namespace
