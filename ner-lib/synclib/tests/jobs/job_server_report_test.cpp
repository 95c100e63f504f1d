// Reporting runs and the administrator's uploads against the fake job server: the run's id, the
// status reports and the batches of log lines of the reporter thread, the run's end, and the
// uploads of a job and of the encrypted accounts (refused without a pass phrase).
#include <gtest/gtest.h>

#include <unistd.h>

#include "krfilesys/core/AccountManager.h"
#include "portable/formats/ner-crypt.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-server-report.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/switches.h"
#include "synclib/tests/jobs/job_server_test_util.h"

namespace {

using jobservertest::A;
using jobservertest::Json;
using jobservertest::Recorded;
using jobservertest::S;
using jobservertest::W;

constexpr const char* kPassword = "runner-Secret-55";
constexpr const char* kAdminPassword = "admin-Pw-Only-7";

class JobServerReport : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_env.StartServer());
        EntepriseRunnerSettings& r = g_EnterpriseRunner;
        r.JobServerUrl = W(m_env.Url());
        r.UserId = u"runner-1";
        r.Password = W(kPassword);
        m_job.SetName(u"Nightly");
        m_job.m_sJobServerId = "job-42";
    }
    void Answers(const std::string& paths) {
        m_env.SetAnswers(R"({"auth": {"user": "runner-1", "password": )" + Json(kPassword) +
                         R"(}, "paths": {)" + paths + "}}");
    }

    jobservertest::JobServerEnv m_env;
    CSyncJobFromList m_job;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(JobServerReport, ARunItsStatusItsLinesAndItsEnd) {
    Answers(R"("/api/new-job-run": "job_run_id=run-77&tail=1\n", "/api/update-job-run": "ok",
               "/api/update-lof": "ok", "/api/finish-job-run": "ok")");
    ASSERT_TRUE(KrEnterpriseNewJobRun(&m_job, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(m_job.m_sJobServerRunId), "run-77&tail=1") << "the value after the first = as it stands";

    // Queued states 0 and 1 are never reported.
    m_job.m_run_state = RUN_state_requested;
    ASSERT_TRUE(KrEnterpriseUpdateJob(&m_job, 5, m_eErr, m_sErr));
    EXPECT_FALSE(m_job.m_jobServerSubmitter.HasThread());

    m_job.m_run_state = RUN_state_sync_running;
    {
        // The reporter waits while the lines are queued: they go out in one batch.
        CNerLockGuard hold(&m_job.m_jobServerSubmitter.m_lock);
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(KrEnterpriseLogReporter(&m_job, i % 2 + 1, W("  line " + std::to_string(i) + " "),
                                                m_eErr, m_sErr));
        ASSERT_TRUE(KrEnterpriseLogReporter(&m_job, 2, u"   ", m_eErr, m_sErr)) << "an empty line is no line";
        ASSERT_TRUE(KrEnterpriseUpdateJob(&m_job, 40, m_eErr, m_sErr));
    }
    for (int i = 0; i < 50 && m_env.m_server.RequestsTo("/api/update-lof").empty(); ++i)
        ::usleep(100000);
    // The same state and percent again: no second report before the end.
    ASSERT_TRUE(KrEnterpriseUpdateJob(&m_job, 40, m_eErr, m_sErr));
    ::sleep(2);
    EXPECT_EQ(m_env.m_server.RequestsTo("/api/update-job-run").size(), 1u);

    m_job.m_bRunSucceeded = true;
    m_job.m_sRunError = u"a warning of the run";
    m_job.m_nSyncedOK = 12;
    m_job.m_nErrors = 1;
    ASSERT_TRUE(KrEnterpriseFinishJob(&m_job, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_FALSE(m_job.m_jobServerSubmitter.HasThread());

    const auto newRun = m_env.m_server.RequestsTo("/api/new-job-run");
    ASSERT_EQ(newRun.size(), 1u);
    EXPECT_EQ(newRun[0].Get("jobid"), "job-42");
    EXPECT_EQ(newRun[0].Get("when_started").size(), 14u);
    EXPECT_EQ(newRun[0].password, kPassword);

    const auto status = m_env.m_server.RequestsTo("/api/update-job-run");
    ASSERT_EQ(status.size(), 2u) << "the first change, and the final status although unchanged";
    for (const Recorded& r : status) {
        EXPECT_EQ(r.Get("jobstatus"), "5");
        EXPECT_EQ(r.Get("pct_complete"), "40");
        EXPECT_EQ(r.Get("jobrunid"), "run-77&tail=1");
        EXPECT_EQ(r.Get("cached"), "1");
    }

    const auto lines = m_env.m_server.RequestsTo("/api/update-lof");
    ASSERT_EQ(lines.size(), 1u);
    const std::string text = lines[0].Get("lines");
    size_t at = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string want =
            std::string(i % 2 ? " [INF] " : " [ERR] ") + "line " + std::to_string(i) + "\n";
        const size_t found = text.find(want, at);
        ASSERT_NE(found, std::string::npos) << i << ": " << text;
        at = found + want.size();
    }
    EXPECT_EQ(at, text.size()) << text;
    EXPECT_EQ(text.substr(4, 1), "-") << "each line begins with the local date";

    const auto finish = m_env.m_server.RequestsTo("/api/finish-job-run");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].Get("rc_int"), "1");
    EXPECT_EQ(finish[0].Get("termerr"), "") << "a run that succeeded sends no error text";
    EXPECT_EQ(finish[0].Get("synced_ok"), "12");
    EXPECT_EQ(finish[0].Get("synced_err"), "1");
    EXPECT_EQ(finish[0].Get("jobrunid"), "run-77&tail=1");
    const std::string log = m_env.Log();
    EXPECT_NE(log.find("Log Submitter FINISHED for job: Nightly"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(JobServerReport, ANewRunWithoutAnIdKeepsTheOldOne) {
    m_job.m_sJobServerRunId = "before";
    for (const char* answer : {"JOB_RUN_ID=5", "jobrunid=5", "<html>"}) {
        Answers(R"("/api/new-job-run": )" + Json(answer));
        EXPECT_FALSE(KrEnterpriseNewJobRun(&m_job, m_eErr, m_sErr));
        EXPECT_EQ(S(m_sErr), std::string("No job_run_id in ") + answer);
        EXPECT_EQ(m_eErr, 0u);
        EXPECT_EQ(A(m_job.m_sJobServerRunId), "before");
    }
}

TEST_F(JobServerReport, AServerThatKeepsFailingDoesNotHoldTheRunsEnd) {
    Answers(R"("/api/update-job-run": {"status": 500, "body": "down"}, "/api/update-lof": "error: full",
               "/api/finish-job-run": "ok")");
    m_job.m_run_state = RUN_state_analyze_running;
    ASSERT_TRUE(KrEnterpriseUpdateJob(&m_job, 10, m_eErr, m_sErr));
    ASSERT_TRUE(KrEnterpriseLogReporter(&m_job, 1, u"failed item", m_eErr, m_sErr));
    ::sleep(1);
    ASSERT_TRUE(KrEnterpriseFinishJob(&m_job, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_FALSE(m_job.m_jobServerSubmitter.HasThread());
    EXPECT_EQ(m_env.m_server.RequestsTo("/api/finish-job-run").size(), 1u);
    const std::string log = m_env.Log();
    EXPECT_NE(log.find("Submitter error"), std::string::npos) << log;
    EXPECT_NE(log.find("Log Submitter DivOzur error full for job Nightly"), std::string::npos) << log;

    // A reporter that never started stops at once, and the next run reports normally.
    m_job.m_jobServerSubmitter.Stop();
    Answers(R"("/api/update-job-run": "ok")");
    ASSERT_TRUE(KrEnterpriseUpdateJob(&m_job, 70, m_eErr, m_sErr));
    m_job.m_jobServerSubmitter.Stop();
    const auto status = m_env.m_server.RequestsTo("/api/update-job-run");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().Get("pct_complete"), "70");
}

class JobServerUpload : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "policies come only from a hive that root owns";
        ASSERT_TRUE(m_env.StartServer());
        m_env.SetRunnerPolicies();
        m_env.SetAnswers(
            R"({"paths": {"/api/upload-job": "stored 1 job", "/api/upload-accounts": "stored"}})");
        ProgramOptions& o = m_settings.m_ProgOptions;
        o.m_sCCAdmin_UserID = u"admin@corp.example";
        o.m_sCCAdmin_Password = W(kAdminPassword);
    }
    void TearDown() override { KrAccounts().Clear(); }

    jobservertest::JobServerEnv m_env;
    CKorvelanSettings m_settings;
    CStringA m_answer;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(JobServerUpload, AJob) {
    CSyncJobFromList job;
    job.SetName(u"Daily \u00e9t\u00e9");
    job.m_options.Side1.m_sAcctKeyA = "key-left";
    job.m_options.Side1.m_sAcctUrl = u"sftp://files.example/left";
    ASSERT_TRUE(KrUploadToJobServer(m_settings, m_answer, &job, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(m_answer), "stored 1 job");
    const auto up = m_env.m_server.RequestsTo("/api/upload-job");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].Get("adminemail"), "admin@corp.example");
    EXPECT_EQ(up[0].Get("adminpwd"), kAdminPassword);
    EXPECT_EQ(up[0].Get("jobname"), "Daily \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(up[0].Get("joblk"), "key-left");
    EXPECT_EQ(up[0].Get("joblu"), "sftp://files.example/left");
    EXPECT_EQ(up[0].Get("jobrk"), "");
    EXPECT_EQ(up[0].Get("jobru"), "");
    EXPECT_EQ(up[0].Get("jobopt"), A(KrJobOptionsToCmdLineText(job.m_options)));
    EXPECT_EQ(up[0].user, "") << "uploads carry the administrator in the form, no runner login";
    EXPECT_EQ(m_env.Log().find(kAdminPassword), std::string::npos);

    m_settings.m_ProgOptions.m_sCCAdmin_Password.Empty();
    EXPECT_FALSE(KrUploadToJobServer(m_settings, m_answer, &job, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_EQ(S(m_sErr).rfind("Admin Credentials needed to upload.", 0), 0u) << S(m_sErr);
}

TEST_F(JobServerUpload, AccountsGoOnlyEncrypted) {
    KrServerAccount account;
    account.m_sAcctKeyA = "acct-1";
    account.m_sAcctName = u"O'Brien \"files\"";
    account.m_Conn.m_sUrl = u"sftp://files.example/home";
    KrAccounts().PutAccount(account);

    EXPECT_FALSE(KrUploadToJobServer(m_settings, m_answer, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_EQ(S(m_sErr).rfind("Accounts are uploaded only encrypted", 0), 0u) << S(m_sErr);
    EXPECT_TRUE(m_env.m_server.RequestsTo("/api/upload-accounts").empty()) << "nothing left the computer";

    m_settings.m_ProgOptions.m_sAccountsPassword = u"shared phrase";
    ASSERT_TRUE(KrUploadToJobServer(m_settings, m_answer, nullptr, m_eErr, m_sErr)) << S(m_sErr);
    ASSERT_TRUE(KrUploadToJobServer(m_settings, m_answer, nullptr, m_eErr, m_sErr)) << S(m_sErr);
    const auto up = m_env.m_server.RequestsTo("/api/upload-accounts");
    ASSERT_EQ(up.size(), 2u);
    const std::string accounts = up[0].Get("accounts");
    EXPECT_EQ(accounts, up[1].Get("accounts")) << "the same accounts give the same text";
    ASSERT_EQ(accounts.rfind("encrd:", 0), 0u) << accounts;
    EXPECT_EQ(accounts.find("sftp://files.example"), std::string::npos)
        << "nothing of the store in the clear";
    std::string sealed = accounts.substr(6);
    for (char& c : sealed)
        if (c == '\x01')
            c = '\n';
    CStringA plain;
    CStringW why;
    ASSERT_TRUE(NerDecryptBlobText(CStringA(sealed.c_str()), "shared phrase", plain, why)) << S(why);
    EXPECT_NE(A(plain).find("acct-1"), std::string::npos);
    EXPECT_EQ(up[0].Get("acctsplain"),
              "(coid, 'acct-1', 'O\\'Brien \\\"files\\\"', 'sftp://files.example/home'); ");
    EXPECT_EQ(up[0].Get("foldersplain"), "");
    EXPECT_EQ(up[0].Get("adminpwd"), kAdminPassword);
    const std::string log = m_env.Log();
    EXPECT_EQ(log.find(kAdminPassword), std::string::npos);
    EXPECT_EQ(log.find("shared phrase"), std::string::npos);
}

} // namespace
