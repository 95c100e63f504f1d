// get-jobs and get-run-req against the fake job server: answers turned into the job list, the
// options and the accounts; hostile answers that must leave the list alone; the switches that
// run programs, taken only from a verified server; run, stop and special-operation requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "krfilesys/core/AccountManager.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/tests/jobs/job_server_test_util.h"
#include "synclib/tests/support/manage_server_util.h"

namespace {

using jobservertest::A;
using jobservertest::Json;
using jobservertest::S;
using jobservertest::W;

constexpr const char* kPassword = "runner-Secret-55";

class JobServerJobs : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_env.StartServer());
        std::filesystem::create_directories(m_env.m_logs.Path("profile"));
        m_oldProfile = g_sProfileFolder;
        g_sProfileFolder = W(m_env.m_logs.Path("profile"));
        EntepriseRunnerSettings& r = g_EnterpriseRunner;
        r.JobServerUrl = W(m_env.Url());
        r.UserId = u"runner-1";
        r.Password = W(kPassword);
        m_auth = R"("auth": {"user": "runner-1", "password": )" + Json(kPassword) + "}";
    }
    void TearDown() override {
        for (int32_t i = m_settings.GetJobCount() - 1; i >= 0; --i)
            m_settings.RemoveJob(m_settings.GetJobAt(i));
        g_sProfileFolder = m_oldProfile;
        KrAccounts().Clear();
    }
    // The answers of get-jobs, one per request in order.
    void Answer(const std::string& path, const std::vector<std::string>& bodies) {
        std::string list;
        for (const std::string& b : bodies)
            list += (list.empty() ? "" : ", ") + Json(b);
        m_env.SetAnswers("{" + m_auth + R"(, "paths": {")" + path + R"(": [)" + list + "]}}");
    }
    void AnswerRaw(const std::string& path, const std::string& answer) {
        m_env.SetAnswers("{" + m_auth + R"(, "paths": {")" + path + R"(": )" + answer + "}}");
    }
    bool GetJobs() {
        m_sErr.Empty();
        return KrEnterpriseGetJobs(m_settings, m_eErr, m_sErr);
    }
    std::set<std::string> Names() {
        std::set<std::string> names;
        for (int32_t i = 0; i < m_settings.GetJobCount(); ++i)
            names.insert(S(m_settings.GetJobAt(i)->m_options.Name));
        return names;
    }
    CSyncJobFromList* Job(const char16_t* name) { return m_settings.FindJobByName(name); }
    std::string JobLine(const std::string& name, const std::string& dir = "ltor") {
        return "job " + name + " /dir=" + dir + " /f1=file://" + m_env.m_logs.Path("a") + " /f2=file://" +
               m_env.m_logs.Path("b");
    }

    jobservertest::JobServerEnv m_env;
    CKorvelanSettings m_settings;
    CStringW m_oldProfile;
    std::string m_auth;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(JobServerJobs, AnswersBecomeTheJobListAndItsOptions) {
    Answer("/api/get-jobs",
           {"-- the runner's jobs\r\n\r\noptions /log-retain-days=7 /months-old-gens=5\r\n" +
                JobLine("Alpha:id-1") + " /post-sync-action=/usr/bin/true\n" + JobLine("Beta"),
            "ERROR: NoChanges",
            JobLine("Alpha:id-1", "rtol") + "\n" + "options /log-retain-days=7 /months-old-gens=5\n",
            "-- none\n\n"});
    ASSERT_TRUE(GetJobs()) << S(m_sErr);
    EXPECT_EQ(Names(), (std::set<std::string>{"Alpha", "Beta"}));
    ASSERT_NE(Job(u"Alpha"), nullptr);
    EXPECT_EQ(A(Job(u"Alpha")->m_sJobServerId), "id-1");
    EXPECT_EQ(A(Job(u"Beta")->m_sJobServerId), "") << "no colon, no id";
    EXPECT_TRUE(Job(u"Alpha")->m_bFromJobServer);
    EXPECT_TRUE(Job(u"Alpha")->m_options.AutoUnattended) << "the runner that took the job runs it";
    EXPECT_EQ(S(Job(u"Alpha")->m_options.PostSyncScriptOrEmail), "/usr/bin/true")
        << "a verified server may set the actions";
    EXPECT_EQ(m_settings.m_ProgOptions.m_nRetainLogsDays, 7);
    EXPECT_EQ(m_settings.m_ProgOptions.m_nSaveMonths_OldGens, 5);
    const int32_t directionBefore = Job(u"Alpha")->m_options.Direction;

    // "error: nochanges" in any case changes nothing and succeeds.
    ASSERT_TRUE(GetJobs()) << S(m_sErr);
    EXPECT_EQ(Names(), (std::set<std::string>{"Alpha", "Beta"}));

    // A changed line replaces the job; a job no longer named goes.
    ASSERT_TRUE(GetJobs()) << S(m_sErr);
    EXPECT_EQ(Names(), (std::set<std::string>{"Alpha"}));
    EXPECT_NE(Job(u"Alpha")->m_options.Direction, directionBefore);
    EXPECT_EQ(S(Job(u"Alpha")->m_options.PostSyncScriptOrEmail), "") << "the new definition replaced the old";

    // An answer of comments and empty lines only empties the list.
    ASSERT_TRUE(GetJobs()) << S(m_sErr);
    EXPECT_TRUE(Names().empty());

    const auto requests = m_env.m_server.RequestsTo("/api/get-jobs");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Get("force"), "1");
    EXPECT_EQ(requests[1].Get("force"), "0");
    EXPECT_EQ(requests[0].Get("jobrunnerid"), "runner-1");
    EXPECT_EQ(requests[0].password, kPassword);
    EXPECT_EQ(requests[0].Get("platform"), "9");
    const std::string log = m_env.Log();
    EXPECT_NE(log.find("Runner Changing Existing Job: name=Alpha: changed=eJobDirection"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_LE(m_env.m_server.Connections(), 2) << "the requests share a kept-alive connection";
}

TEST_F(JobServerJobs, TheDetailLogShowsNoSecretOfTheLines) {
    g_nLogLevel.store(4);
    Answer("/api/get-jobs", {"options /smtp-passwd=Mail-Secret-1\n" + JobLine("Sec") +
                             " /password1=Side-Secret-2\naccounts [Acct-Secret-3]"});
    GetJobs();
    const std::string log = m_env.Log();
    EXPECT_NE(log.find("Enterprise Runner: got line: job Sec"), std::string::npos) << log;
    for (const char* secret : {"Mail-Secret-1", "Side-Secret-2", "Acct-Secret-3"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << ": " << log;
}

TEST_F(JobServerJobs, HostileAnswersLeaveTheJobListUnchanged) {
    Answer("/api/get-jobs", {JobLine("Keep:k1")});
    ASSERT_TRUE(GetJobs()) << S(m_sErr);
    ASSERT_EQ(Names(), (std::set<std::string>{"Keep"}));
    const auto before = std::filesystem::directory_iterator(m_env.m_logs.Path());
    std::set<std::string> filesBefore;
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_env.m_logs.Path()))
        filesBefore.insert(e.path().string());
    (void)before;

    struct Case {
        const char* what;
        std::string answer; // a JSON answer of the fake
        std::string error;  // the start of the text
    } cases[] = {
        {"a proxy's login page",
         Json("<html><head><title>Proxy Login</title></head>\n<body>log in</body></html>"),
         "Runner refuses the job server's answer, it has a line of unknown kind: <html>"},
        {"an unknown line among good ones", Json(JobLine("Keep:k1") + "\ndelete-everything now\n"),
         "Runner refuses the job server's answer, it has a line of unknown kind: delete-everything"},
        {"a job name that climbs out", Json(JobLine("../../x") + "\n"),
         "Runner refuses the job server's answer, a job name is not accepted: '../../x'"},
        {"a job name with a slash", Json(JobLine("a/b")),
         "Runner refuses the job server's answer, a job name"},
        {"the reserved name", Json(JobLine("KR10GroupInfo")),
         "Runner refuses the job server's answer, a job name"},
        {"an empty name", Json("job  /dir=ltor"), "Runner refuses the job server's answer, a job name"},
        {"a redirect", R"({"status": 302, "body": ""})", "job server answered with status 302"},
        {"a server error", R"({"status": 500, "body": "job x"})", "Server says: Internal Server Error"},
        {"the server's refusal", Json("error: runner disabled"), "runner disabled"},
    };
    for (const Case& c : cases) {
        AnswerRaw("/api/get-jobs", c.answer);
        EXPECT_FALSE(GetJobs()) << c.what;
        EXPECT_EQ(S(m_sErr).substr(0, c.error.size()), c.error) << c.what << ": " << S(m_sErr);
        EXPECT_EQ(Names(), (std::set<std::string>{"Keep"})) << c.what;
    }
    std::set<std::string> filesAfter;
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_env.m_logs.Path()))
        filesAfter.insert(e.path().string());
    filesAfter.erase(m_env.m_logs.Path("main.log"));
    filesBefore.erase(m_env.m_logs.Path("main.log"));
    EXPECT_EQ(filesAfter, filesBefore) << "nothing was written for the refused answers";
    EXPECT_FALSE(std::filesystem::exists(m_env.m_logs.Path("x")));
}

TEST_F(JobServerJobs, ProgramActionsComeOnlyFromAVerifiedServer) {
    const std::string actions = " /pre-analyze-action=/bin/pre /post-analyze-action=/bin/post "
                                "/post-sync-action=/bin/sync";
    jobservertest::FakeJobServer plain;
    std::string error;
    ASSERT_TRUE(plain.Start({"--answers", m_env.m_answers}, &error)) << error;
    struct Case {
        const char* what;
        std::string url;
        bool badCerts;
        bool taken;
    } cases[] = {
        {"HTTPS with the checks", m_env.Url(), false, true},
        {"HTTPS without the checks", m_env.Url(), true, false},
        {"plain HTTP", "http://127.0.0.1:" + std::to_string(plain.Port()), false, false},
    };
    for (const Case& c : cases) {
        g_EnterpriseRunner.JobServerUrl = W(c.url);
        g_EnterpriseRunner.AllowBadCerts = c.badCerts;
        Answer("/api/get-jobs",
               {"options /compare-prog=/bin/cmp /log-retain-days=9\n" + JobLine("Act") + actions});
        ASSERT_TRUE(GetJobs()) << c.what << ": " << S(m_sErr);
        CSyncJobFromList* job = Job(u"Act");
        ASSERT_NE(job, nullptr) << c.what;
        EXPECT_EQ(S(job->m_options.PreAnalyzeScriptOrEmail), c.taken ? "/bin/pre" : "") << c.what;
        EXPECT_EQ(S(job->m_options.PostAnalyzeScriptOrEmail), c.taken ? "/bin/post" : "") << c.what;
        EXPECT_EQ(S(job->m_options.PostSyncScriptOrEmail), c.taken ? "/bin/sync" : "") << c.what;
        EXPECT_EQ(S(m_settings.m_ProgOptions.m_sCompareProgram), c.taken ? "/bin/cmp" : "") << c.what;
        EXPECT_EQ(m_settings.m_ProgOptions.m_nRetainLogsDays, 9) << c.what << ": the other switches apply";
        // The next case starts from an empty list.
        m_settings.RemoveJob(job);
        m_settings.m_ProgOptions = ProgramOptions();
        KrEnterpriseCloseConnections();
    }
    EXPECT_NE(m_env.Log().find("Runner skips /pre-analyze-action of job 'Act'"), std::string::npos);
}

// The options of an options line reach the local kr-server, also when they are the list's already
// (the server may have been down when they came); a server that does not answer fails nothing.
TEST_F(JobServerJobs, TheOptionsLineReachesTheLocalServer) {
    managetest::LocalManageServer local;
    ASSERT_TRUE(local.Start());
    krservertest::ServerProcess& server = local.Server();
    const bool bCheck = local.ReadSettings().m_bCheckNewVersion;
    const std::string flipped = "options /check-new-ver=" + std::string(bCheck ? "no" : "yes") + "\n";
    const std::string back = "options /check-new-ver=" + std::string(bCheck ? "yes" : "no") + "\n";
    Answer("/api/get-jobs", {flipped + JobLine("Opt"), flipped + JobLine("Opt"), back + JobLine("Opt")});
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };

    ASSERT_TRUE(GetJobs()) << S(m_sErr);
    EXPECT_EQ(m_settings.m_ProgOptions.m_bCheckNewVersion, !bCheck);
    ASSERT_TRUE(server.WaitFor("Got Manage Call ChangeServerSettings")) << server.Output();
    EXPECT_EQ(local.ReadSettings().m_bCheckNewVersion, !bCheck) << "the server keeps the line's options";
    EXPECT_EQ(count(m_env.Log(), "=== Server Options changed, kr-server updated"), 1u) << m_env.Log();

    // The same options again: the server has them, nothing is sent.
    ASSERT_TRUE(GetJobs()) << S(m_sErr);
    EXPECT_EQ(count(server.Output(), "Got Manage Call ChangeServerSettings"), 1u) << server.Output();
    EXPECT_EQ(count(m_env.Log(), "=== Server Options changed, kr-server updated"), 2u) << m_env.Log();

    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    ASSERT_TRUE(GetJobs()) << "a server that does not answer fails nothing: " << S(m_sErr);
    EXPECT_EQ(m_settings.m_ProgOptions.m_bCheckNewVersion, bCheck) << "the options still apply";
    EXPECT_NE(m_env.Log().find("=== kr-server Options Change: Cannot Connect to ManageAPI of kr-server: "),
              std::string::npos)
        << m_env.Log();
}

TEST_F(JobServerJobs, AccountsLines) {
    KrServerAccount account;
    account.m_Conn.m_sUrl = u"sftp://files.example/home";
    account.m_sAcctKeyA = "acct-1";
    KrAccounts().PutAccount(account);
    CStringA tic;
    CNerStringStream out(&tic);
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(out.Open(false, e, t));
    ASSERT_TRUE(KrAccounts().PutTic(out, e, t)) << S(t);
    KrAccounts().Clear();
    std::string line = A(tic);
    for (char& ch : line)
        if (ch == '\n')
            ch = '\x01';

    Answer("/api/get-jobs", {"accounts " + line + "\n" + JobLine("WithAccounts")});
    ASSERT_TRUE(GetJobs()) << S(m_sErr);
    EXPECT_TRUE(KrAccounts().HasAccount("acct-1"));
    KrAccounts().Clear();

    // Encrypted accounts need the pass phrase of the policy; without one the answer fails at
    // that line and the jobs after it are not read.
    Answer("/api/get-jobs", {"accounts encrd:AAAA\n" + JobLine("After")});
    EXPECT_FALSE(GetJobs());
    EXPECT_EQ(S(m_sErr),
              "Runner Cannot Decrypt Encrypted Accounts with empty password, specify AccountEncryptPassword");
    EXPECT_EQ(Job(u"After"), nullptr);
    EXPECT_FALSE(KrAccounts().HasAccount("acct-1"));
}

TEST_F(JobServerJobs, RunRequests) {
    Answer("/api/get-jobs", {JobLine("A") + "\n" + JobLine("B") + "\n" + JobLine("C") + "\n" + JobLine("D")});
    ASSERT_TRUE(GetJobs()) << S(m_sErr);
    Answer("/api/get-run-req",
           {"-- requests\nRUN A:id-a\nspop-12 B\nSpop-9   C:id\nspop- D\nrun Nobody\nstop A\nwhatever\n"});
    ASSERT_TRUE(KrEnterpriseGetRunRequests(m_settings, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(Job(u"A")->m_nRunRequest.load(), KR_REQUEST_ANALYZE_SYNC);
    EXPECT_EQ(S(Job(u"A")->m_sRunReason), "Control Center Run Request");
    EXPECT_EQ(Job(u"A")->GetRunState(), RUN_state_requested);
    EXPECT_EQ(Job(u"B")->m_eDoSpecialOps.load(), 12);
    EXPECT_EQ(Job(u"C")->m_eDoSpecialOps.load(), 9);
    EXPECT_EQ(Job(u"D")->m_eDoSpecialOps.load(), 0);
    EXPECT_EQ(Job(u"B")->m_nJobRunMode.load(), KR_RUNMODE_SPECIAL_OPS);
    const std::string log = m_env.Log();
    EXPECT_NE(log.find("Run: Job 'Nobody' not found"), std::string::npos) << log;
    EXPECT_NE(log.find("Stop: Job 'A' as it is aleady stopped"), std::string::npos) << log;
    const auto requests = m_env.m_server.RequestsTo("/api/get-run-req");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Get("jobrunnerid"), "runner-1");
    EXPECT_EQ(requests[0].Get("krver"), "10.8.3.3");
}

} // namespace
