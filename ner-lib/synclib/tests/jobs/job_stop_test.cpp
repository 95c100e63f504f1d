// A stop of a job of the list reaches whatever thread is inside a transfer: the job's own thread
// through the run's connections, each sync worker through the worker's sink and connections. A
// copy held up by a slow volume (the local copy's fault point, where the test sleeps as a read
// from a hung network volume would) ends as soon as the stop breaks its call.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/LocalCopy.h"
#include "krfilesys/local/WinFileSys.h"
#include "platform/faultpoint.h"
#include "synclib/engine/decision-steps.h"
#include "synclib/engine/exec-hooks.h"
#include "synclib/engine/scan-hooks.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::Utf8;
using Clock = std::chrono::steady_clock;

// How long the slow read would hold the copy if nothing broke it.
constexpr int kSlowReadMs = 30000;

std::atomic<bool> g_armed{false};
std::atomic<bool> g_inSlowRead{false};
std::atomic<int> g_interruptedAfterMs{-1};
std::thread::id g_slowThread;

// The first content call of a copy after the test armed the point stands for a read from a
// volume that stopped answering: it sleeps until a signal breaks the sleep, at most kSlowReadMs.
void SlowRead(const char* point) {
    if (std::string(point) != kKrLocalCopyContentPoint || !g_armed.exchange(false))
        return;
    g_slowThread = std::this_thread::get_id();
    const auto start = Clock::now();
    g_inSlowRead = true;
    ::poll(nullptr, 0, kSlowReadMs);
    g_interruptedAfterMs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class WorkerStop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        m_hooks = NER::g_KrSyncPassHooks;
        NER::KrInstallStateScanHooks(m_hooks);
        NER::KrInstallDecisionSteps(m_hooks);
        NER::KrInstallExecutionHooks(m_hooks);
        KrSetSyncLibOptsFromGlobal(m_settings);
        // A runner's run: nothing waits for a user.
        NER::g_bUnattendedMode = true;
        m_job = jobstest::AddJob(m_settings, u"Big", 0, m_profile.Url("left"), m_profile.Url("right"));
        m_job->m_pHooks = &m_hooks;
        m_job->SetProgress(&m_sink);
        m_job->m_nJobRunMode = KR_RUNMODE_REGULAR;
        m_job->m_options.LimitChanges = false;
        m_job->m_bAnalyze = true;
        m_job->m_bSync = true;
        std::ofstream(m_profile.Path("left/big.bin"), std::ios::binary) << std::string(3 << 20, 'k');
        g_armed = false;
        g_inSlowRead = false;
        g_interruptedAfterMs = -1;
        NerSetFaultPointHookForTesting(&SlowRead);
    }
    void TearDown() override {
        NerSetFaultPointHookForTesting(nullptr);
        m_job->SetProgress(nullptr);
        NER::KrFileSysDone();
    }

    jobstest::Profile m_profile{"kr-stop"};
    CKorvelanSettings m_settings;
    NER::KrSyncPassHooks m_hooks;
    synctest::RecordingSink m_sink;
    CSyncJobFromList* m_job = nullptr;
};

TEST_F(WorkerStop, AStopEndsACopyHeldInASlowRead) {
    const struct {
        const char* what;
        bool parallel;
    } cases[] = {
        {"the job's own thread copies", false},
        {"a sync worker copies", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_job->m_options.SyncParallelThreads = c.parallel;
        m_job->m_options.WorkerThreads = c.parallel ? 2 : 1;
        g_inSlowRead = false;
        g_interruptedAfterMs = -1;
        m_sink.ResetStop(); // as the listener does before each run it starts
        g_armed = true;
        std::thread run([this] { m_job->RunNoGui(); });
        const std::thread::id runThread = run.get_id();
        if (!jobstest::WaitFor([] { return g_inSlowRead.load(); })) {
            run.join();
            FAIL() << "the copy never began: " << Utf8(m_job->m_sRunError) << "\n" << m_sink.LogText();
        }
        // Let the copy settle into its read before the stop comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto stopped = Clock::now();
        m_job->RequestStop(u"the user");
        run.join();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count();
        EXPECT_EQ(g_slowThread == runThread, !c.parallel) << "the copy ran on the thread the case names";
        // Well before the read would have ended by itself (the bound leaves room for a slow
        // machine; the run takes milliseconds once the read is broken).
        EXPECT_LT(ms, kSlowReadMs / 3) << "the run went on for " << ms << " ms after the stop";
        EXPECT_GE(g_interruptedAfterMs.load(), 0);
        EXPECT_LT(g_interruptedAfterMs.load(), kSlowReadMs / 3) << "the slow read was not broken";
        EXPECT_EQ(m_job->GetFinalState(), RUN_state_sync_done);
        EXPECT_EQ(m_job->GetFinalResult(), RUN_result_stopped) << Utf8(m_job->m_sRunError);
        EXPECT_EQ(m_job->m_nRunOutcome.load(), KR_OUTCOME_SYNC_STOPPED);
        EXPECT_FALSE(std::filesystem::exists(m_profile.Path("right/big.bin"))) << "no half copy";
        EXPECT_EQ(m_job->m_pRunContext, nullptr);
    }
}

} // namespace
