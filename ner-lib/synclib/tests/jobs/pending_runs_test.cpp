// The walk that starts waiting runs over the process's own job list: with the limit of three
// and five waiting jobs, three start at once and each end of a run starts the next waiting job
// after the finished one; a starter that takes no job reports that none started; jobs of
// another list are never walked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/pending-runs.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::Utf8;
using jobstest::W;

class PendingRuns : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(jobstest::UseLocalFileSystems()); }
    void TearDown() override {
        KrSettings().DeleteAllJobs();
        KrSettings().m_ProgOptions.m_nParallelAutoJobs = m_nOldParallel;
        NER::KrFileSysDone();
    }

    // A waiting job of the process's list over folders of its own.
    CSyncJobFromList* Waiting(const std::string& name) {
        CSyncJobFromList* job = jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url(name + "/l"),
                                                 m_profile.Url(name + "/r"));
        job->RequestRun(KR_RUNMODE_REGULAR, KR_REQUEST_ANALYZE, u"Command Line", false, 0);
        return job;
    }

    jobstest::Profile m_profile;
    const int32_t m_nOldParallel = KrSettings().m_ProgOptions.m_nParallelAutoJobs;
};

// The window program's starter: the run request becomes the run under way, as when the job's
// view took it; it refuses nothing unless told.
struct Starter {
    std::vector<std::string> started;
    bool accept = true;
    bool operator()(CSyncJobFromList* job) {
        started.push_back(Utf8(job->m_options.Name));
        if (!accept)
            return false;
        job->m_nCurRunKind = job->m_nRunRequest.load();
        job->m_nRunRequest = KR_REQUEST_NONE;
        job->m_run_state = RUN_state_analyze_running;
        return true;
    }
};

TEST_F(PendingRuns, EachEndStartsTheNextWaitingJobAfterTheFinishedOne) {
    KrSettings().m_ProgOptions.m_nParallelAutoJobs = 3;
    for (const char* name : {"J1", "J2", "J3", "J4", "J5"})
        Waiting(name);
    const struct {
        const char* finished; // the job whose run ends before the walk; empty: none
        std::vector<std::string> asked;
        bool noneStarted;
    } steps[] = {
        {"", {"J1", "J2", "J3"}, false},
        {"J2", {"J4"}, false},
        {"J1", {"J5"}, false},
        {"J3", {}, true}, // nothing waits any more
        {"J5", {}, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string("after ") + s.finished);
        CSyncJobFromList* finished = nullptr;
        if (*s.finished != '\0') {
            finished = KrSettings().FindJobByName(W(s.finished));
            ASSERT_NE(finished, nullptr);
            finished->m_run_state = RUN_state_analyze_done;
        }
        Starter starter;
        bool noneStarted = !s.noneStarted;
        KrStartPendingRuns(finished, std::ref(starter), noneStarted);
        EXPECT_EQ(starter.started, s.asked);
        EXPECT_EQ(noneStarted, s.noneStarted);
        if (finished != nullptr)
            EXPECT_EQ(finished->m_nCurRunKind.load(), KR_REQUEST_NONE) << "the finished run is over";
    }
}

TEST_F(PendingRuns, AStarterThatTakesNoJobLeavesThemWaiting) {
    KrSettings().m_ProgOptions.m_nParallelAutoJobs = 2;
    CSyncJobFromList* a = Waiting("A");
    CSyncJobFromList* b = Waiting("B");
    Starter starter;
    starter.accept = false;
    bool noneStarted = false;
    KrStartPendingRuns(nullptr, std::ref(starter), noneStarted);
    EXPECT_EQ(starter.started, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(noneStarted);
    EXPECT_EQ(a->GetRunState(), RUN_state_requested);
    EXPECT_EQ(b->GetRunState(), RUN_state_requested);

    // With the limit reached by a run under way nothing is asked, and that is no "none started".
    starter.accept = true;
    starter.started.clear();
    KrStartPendingRuns(nullptr, std::ref(starter), noneStarted);
    ASSERT_EQ(starter.started, (std::vector<std::string>{"A", "B"}));
    KrStartPendingRuns(nullptr, std::ref(starter), noneStarted);
    EXPECT_EQ(starter.started.size(), 2u) << "the limit of two is reached";
    EXPECT_FALSE(noneStarted);
}

TEST_F(PendingRuns, OnlyTheProcesssListIsWalked) {
    KrSettings().m_ProgOptions.m_nParallelAutoJobs = 3;
    CKorvelanSettings other;
    other.m_ProgOptions.m_nParallelAutoJobs = 3;
    CSyncJobFromList* stranger =
        jobstest::AddJob(other, u"Other", 0, m_profile.Url("o/l"), m_profile.Url("o/r"));
    stranger->RequestRun(KR_RUNMODE_REGULAR, KR_REQUEST_ANALYZE, u"Command Line", false, 0);
    Waiting("Mine");
    Starter starter;
    bool noneStarted = true;
    KrStartPendingRuns(nullptr, std::ref(starter), noneStarted);
    EXPECT_EQ(starter.started, (std::vector<std::string>{"Mine"}));
    EXPECT_FALSE(noneStarted);
    EXPECT_EQ(stranger->GetRunState(), RUN_state_requested);
}

} // namespace
