// The log-off sequence over real jobs of the process's job list and a stand-in main frame with
// real headless windows for the frame and the jobs' views: which jobs it runs (those set to run
// at log-off, not those left to the runner), that it runs them one after the other through the
// queue of waiting runs and then has the main window closed with exit code 0, and the paths that
// run nothing: automatic runs suspended, the desktop's end-task setting, and a session that ends
// without having been asked (the emergency). No system bus is reached: the shutdown lock cannot
// be taken and the sequence says so and goes on. The end-task check has no setting to offer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "korvelan/main-program/logoff.h"
#include "korvelan/main-program/special-runs.h"
#include "korvelan/tests/support/command_test.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using korvelantest::CViewStandIn;
using NER::gui::test::Handlers;

// The test's own message: the view's run (lParam: the job) or a run the test started ends.
constexpr UINT kEndRun = WM_APP + 41;

struct LogoffCase {
    const char* what;
    // "<name>:<OnLogoutAction>[:unattended][:busy]"
    std::vector<std::string> jobs = {};
    bool query = true;
    bool suspended = false;
    bool autoEndTasks = false;
    std::vector<std::string> lines = {}; // in this order, between the sequence's first and last line
    std::vector<std::string> runs = {}; // the views' starts, in order
    std::vector<std::string> requested = {}; // the jobs left waiting
    bool closed = false;
};

std::vector<LogoffCase> Cases() {
    const std::string kRuns = "=== KrOnLogoff: Starting On Logoff jobs ===\n";
    return {
        {.what = "no job runs at log-off: nothing is started, nothing closed",
         .jobs = {"N:0", "U:2:unattended"},
         .lines = {"+++ Wait Jobs\n", "--- Wait Jobs\n", "+++ Wait Jobs\n", "--- Wait Jobs\n"}},
        {.what = "the log-off jobs run one after the other while the shutdown is held, then the close",
         .jobs = {"B:0:busy", "L1:1", "L2:2", "N:0", "U:1:unattended"},
         .lines = {"+++ Stop All Monitoring: Windows Logoff\n", "+++ Stop All Jobs: Windows Logoff\n",
                   "+++ Wait Jobs\n", "Waiting for job B\n", "--- Wait Jobs\n",
                   "-- L1: Scheduled to run by Logoff", "-- L2: Scheduled to run by Logoff", kRuns,
                   "=== KrOnLogoff: cannot hold the shutdown back: ",
                   "=== KrOnLogoff: On Logoff jobs finished, shut down Korvelan ===\n", "+++ Wait Jobs\n",
                   "--- Wait Jobs\n"},
         .runs = {"analyze L1 alone", "analyze L2 alone"},
         .closed = true},
        {.what = "automatic runs suspended (a command-line run): nothing is requested",
         .jobs = {"L1:1", "L2:2"},
         .suspended = true,
         .lines = {"--- Wait Jobs\n", "Shutdown while running Command Line, ignore.\n", "+++ Wait Jobs\n"}},
        {.what = "the session ends without the query: requested, not run",
         .jobs = {"L1:1", "L2:2"},
         .query = false,
         .lines = {"-- L2: Scheduled to run by Logoff", "Cannot Sync on Logoff, as this is Emergency Shutdown\n"},
         .requested = {"L1", "L2"}},
        {.what = "the desktop ends tasks by itself: requested, not run",
         .jobs = {"L2:2"},
         .autoEndTasks = true,
         .lines = {"Cannot Sync on Logoff, as Korvelan will be killed by "
                   "HKCU\\Control Panel\\Desktop\\AutoEndTasks\n"},
         .requested = {"L2"}},
    };
}

class Logoff : public korvelantest::CommandTest<> {
protected:
    Logoff() : CommandTest("kr-logoff") {}

    void SetUp() override {
        CommandTest::SetUp();
        m_nOldParallel = KrSettings().m_ProgOptions.m_nParallelAutoJobs;
        KrSettings().m_ProgOptions.m_nParallelAutoJobs = 1;
        // No system bus: a socket that does not exist.
        const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_bHadBus = old != nullptr;
        m_sOldBus = m_bHadBus ? old : "";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + m_profile.Path("no-bus")).c_str(), 1);
        const NER::KrRegisteredMessages& msgs = NER::KrRegMsgs();
        for (UINT msg : {msgs.m_uStartAutoAnalyze, msgs.m_uStartAutoSync}) {
            Handlers()[msg] = [this, msg](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
                CSyncJobFromList* pJob = m_viewJobs[h];
                int nOthers = 0;
                for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
                    nOthers += KrSettings().GetJobAt(i) != pJob && KrSettings().GetJobAt(i)->IsBusy() ? 1 : 0;
                m_runs.push_back((msg == NER::KrRegMsgs().m_uStartAutoSync ? "sync " : "analyze ") +
                                 Utf8(pJob->m_options.Name) +
                                 (nOthers == 0 ? " alone" : " beside " + std::to_string(nOthers)));
                // The view begins the run and, later, ends it.
                pJob->m_run_state = NER::RUN_state_analyze_running;
                ::PostMessageW(h, kEndRun, 0, reinterpret_cast<LPARAM>(pJob));
                r = 1;
                return true;
            };
        }
        Handlers()[kEndRun] = [this](HWND h, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            auto* pJob = reinterpret_cast<CSyncJobFromList*>(lp);
            pJob->m_run_state = NER::RUN_state_analyze_done;
            if (h != m_frame.m_hWnd)
                NER::KrOnJobRunFinished(pJob);
            r = 0;
            return true;
        };
        Handlers()[WM_CLOSE] = [this](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
            if (h == m_frame.m_hWnd)
                m_closes.push_back(m_frame.m_nExitCode);
            r = 0;
            return true;
        };
    }
    void TearDown() override {
        KrSettings().m_ProgOptions.m_nParallelAutoJobs = m_nOldParallel;
        if (m_bHadBus)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_sOldBus.c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        NER::g_bKrSessionQuerySeen = false;
        NER::g_bKrAutoEndTasks = false;
        NER::g_bQueuedRunsDone = false;
        CommandTest::TearDown();
    }

    CSyncJobFromList* Job(const std::string& spec) {
        const std::string name = spec.substr(0, spec.find(':'));
        CSyncJobFromList* job = jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url(name + "/l"),
                                                 m_profile.Url(name + "/r"));
        job->m_options.OnLogoutAction = std::stoi(spec.substr(spec.find(':') + 1, 1));
        job->m_options.AutoUnattended = spec.find("unattended") != std::string::npos;
        if (spec.find("busy") != std::string::npos) {
            job->m_run_state = NER::RUN_state_analyze_running;
            // Its run ends while the sequence waits for it.
            ::PostMessageW(m_frame.m_hWnd, kEndRun, 0, reinterpret_cast<LPARAM>(job));
        }
        HWND hView = MakeTop("view " + name);
        m_frame.m_views[job] = new CViewStandIn(hView);
        m_viewJobs[hView] = job;
        return job;
    }

    std::map<HWND, CSyncJobFromList*> m_viewJobs;
    std::vector<std::string> m_runs;
    std::vector<int> m_closes;
    int32_t m_nOldParallel = 0;
    bool m_bHadBus = false;
    std::string m_sOldBus;
};

TEST_F(Logoff, WhichJobsRunAtLogoffAndHowTheSequenceEnds) {
    for (const LogoffCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        for (const std::string& spec : c.jobs)
            Job(spec);
        NER::g_bKrSessionQuerySeen = c.query;
        NER::g_bAutoSuspended = c.suspended;
        NER::g_bKrAutoEndTasks = c.autoEndTasks;
        NER::g_bShuttingDown = false;
        m_frame.m_nExitCode = 5;
        const std::string before = m_log.Text();

        NER::KrOnLogoff();
        Pump();

        const std::string log = m_log.Text().substr(before.size());
        // Each log line begins with its time and thread.
        const std::string first = "=== KrOnLogoff: running On Logoff seqeunce ===\n";
        const std::string last = "=== OnEndSession: SHUTDOWN COMPLETE ===\n\n";
        EXPECT_EQ(log.find('\n') + 1 - first.size(), log.find(first)) << log;
        EXPECT_EQ(log.size() - last.size(), log.rfind(last)) << log;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = log.find(line, at);
            EXPECT_NE(std::string::npos, found) << "'" << line << "' in order in:\n" << log;
            if (found != std::string::npos)
                at = found + line.size();
        }
        EXPECT_EQ(2u, testutil::CountOf(log, "+++ Wait Jobs\n")) << log;
        EXPECT_EQ(c.requested.size() + (c.closed ? c.runs.size() : 0),
                  testutil::CountOf(log, ": Scheduled to run by Logoff"))
            << log;
        EXPECT_EQ(c.closed ? 1u : 0u, testutil::CountOf(log, "=== KrOnLogoff: Starting On Logoff jobs ===\n"));
        EXPECT_EQ(m_runs, c.runs);
        EXPECT_EQ(m_closes, c.closed ? std::vector<int>{0} : std::vector<int>{}) << "the close and its exit code";
        EXPECT_EQ(c.closed ? 0 : 5, m_frame.m_nExitCode);
        EXPECT_TRUE(NER::g_bShuttingDown.load()) << "for the rest of the process";
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i) {
            const CSyncJobFromList* pJob = KrSettings().GetJobAt(i);
            const std::string name = Utf8(pJob->m_options.Name);
            const bool bWaiting = std::find(c.requested.begin(), c.requested.end(), name) != c.requested.end();
            EXPECT_EQ(bWaiting, pJob->GetRunState() == NER::RUN_state_requested) << name;
            EXPECT_FALSE(pJob->IsBusy()) << name;
        }

        KrSettings().DeleteAllJobs();
        m_frame.m_views.clear();
        m_viewJobs.clear();
        m_runs.clear();
        m_closes.clear();
        NER::g_bAutoSuspended = false;
    }
}

TEST_F(Logoff, TheEndTaskCheckHasNoSettingToOfferAndLeavesTheFlagClear) {
    NER::KrCheckAutoEndTasks(u"Sync on Logoff is set for jobs:\nL2\n");
    EXPECT_EQ(1u, testutil::CountOf(m_log.Text(), "KrCheckAutoEndTasks: this system has no AutoEndTasks setting\n"));
    EXPECT_FALSE(NER::g_bKrAutoEndTasks);
}

} // namespace
