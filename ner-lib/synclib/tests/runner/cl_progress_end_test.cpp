// The end of a run in the runners' progress sink: the finished run's change tree goes (an
// unattended runner would keep every job's last tree in memory until its next run), except after
// a run of the file monitors, which builds on it; and the job server's answer to the run's end
// report is logged with the job's name, a refusal with its reason.
#include <gtest/gtest.h>

#include <string>

#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/runner/cl-progress.h"
#include "synclib/tests/jobs/job_server_test_util.h"

namespace {

using jobservertest::Json;
using jobservertest::S;
using jobservertest::W;

constexpr const char* kPassword = "runner-Secret-56";

struct EndCase {
    const char* name;
    int32_t runMode;
    const char* finishAnswer;
    bool treeGoes;
    const char* reportLine;
};

const EndCase kEndCases[] = {
    {"ARegularRunDropsItsTreeAndTellsTheReport", KR_RUNMODE_REGULAR, "ok", true,
     "Job Finished reporting: Nightly"},
    {"ARefusedReportIsLoggedWithItsReason", KR_RUNMODE_SPECIAL_OPS, "error: run unknown", true,
     "Job Finished Report error: Nightly: "},
    {"ARunAfterFileChangesKeepsItsTree", KR_RUNMODE_ON_FILE_CHANGE, "ok", false,
     "Job Finished reporting: Nightly"},
};

class RunnerSinkEnd : public testing::TestWithParam<EndCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_env.StartServer());
        EntepriseRunnerSettings& r = g_EnterpriseRunner;
        r.JobServerUrl = W(m_env.Url());
        r.UserId = u"runner-1";
        r.Password = W(kPassword);
        m_job.SetName(u"Nightly");
        m_job.m_sJobServerId = "job-43";
        m_job.m_sJobServerRunId = "run-5";
    }

    jobservertest::JobServerEnv m_env;
    CSyncJobFromList m_job;
};

TEST_P(RunnerSinkEnd, TheTreeGoesUnlessFileChangesRanAndTheReportIsLogged) {
    const EndCase& c = GetParam();
    m_env.SetAnswers(R"({"auth": {"user": "runner-1", "password": )" + Json(kPassword) +
                     R"(}, "paths": {"/api/finish-job-run": )" + Json(c.finishAnswer) + "}}");
    g_bEnterpriseRunner = true;
    m_job.m_nJobRunMode = c.runMode;
    m_job.m_bRunSucceeded = true;
    const uint32_t serial = m_job.m_nTreeSerial.load();
    ClProgress sink(&m_job);
    sink.OnJobThreadFinished();
    g_bEnterpriseRunner = false;

    EXPECT_EQ(m_job.m_nTreeSerial.load() != serial, c.treeGoes) << "the tree was replaced by an empty one";
    const std::string log = m_env.Log();
    const size_t deleting = log.find("Deleting Sync Tree");
    EXPECT_EQ(deleting != std::string::npos, c.treeGoes) << log;
    const size_t finished = log.find("Job FINISHED: Nightly");
    ASSERT_NE(finished, std::string::npos) << log;
    if (c.treeGoes)
        EXPECT_LT(deleting, finished) << "the tree goes before the end is told";
    const size_t report = log.find(c.reportLine);
    ASSERT_NE(report, std::string::npos) << log;
    EXPECT_GT(report, finished);
    if (std::string(c.finishAnswer).rfind("error: ", 0) == 0)
        EXPECT_NE(log.find("run unknown", report), std::string::npos) << log.substr(report);
    EXPECT_EQ(log.find("KrEnterpriseFinishJob ERROR"), std::string::npos) << log;
    EXPECT_EQ(m_env.m_server.RequestsTo("/api/finish-job-run").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunnerSinkEnd, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
