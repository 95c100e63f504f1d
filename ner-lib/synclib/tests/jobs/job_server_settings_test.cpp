// The runner's job-server settings against the fake job server: the configuration tool's words,
// the start from the policies and the user's values, registration, the stored password, the
// configuration check, the machine's request values and the certificate rule.
#include <gtest/gtest.h>

#include <cstdlib>

#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-cmdargs.h"
#include "portable/system/ner-user.h"
#include "platform/osfacts.h"
#include "portable/tests/support/env_test_util.h"
#include "synclib/tests/jobs/job_server_test_util.h"

namespace {

using jobservertest::A;
using jobservertest::Json;
using jobservertest::Recorded;
using jobservertest::S;
using jobservertest::W;

constexpr const char* kRunnerPassword = "rUnNer-pw-93&x";
constexpr const char* kPin = "pin-4711-secret";

class JobServerSettings : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "policies come only from a hive that root owns";
        ASSERT_TRUE(m_env.StartServer());
    }
    void Register(const std::string& answer) {
        m_env.SetAnswers(R"({"paths": {"/api/new-user": )" + Json(answer) + "}}");
    }
    bool Start() {
        m_eErr = 77;
        m_sErr.Empty();
        return KrEntepriseRunnerOnStart(m_eErr, m_sErr);
    }
    std::string Opened(const std::string& stored) {
        CStringA plain;
        DWORD e = 0;
        CStringW t;
        EXPECT_TRUE(NerDecryptLocalSaved(CStringA(stored.c_str()), plain, e, t)) << S(t);
        return A(plain);
    }
    void ExpectNoSecretInLog() {
        const std::string log = m_env.Log();
        EXPECT_EQ(log.find(kRunnerPassword), std::string::npos) << log;
        EXPECT_EQ(log.find(kPin), std::string::npos) << log;
    }

    jobservertest::JobServerEnv m_env;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST(JobServerArgs, TheConfigurationToolsWords) {
    struct Case {
        std::vector<std::u16string> words;
        bool ok;
        std::string url, company, user, password, pin, accounts;
        bool badCerts;
        std::string error; // the start of the text
    } cases[] = {
        {{u"/job-server=https://jobs.example/", u"/companyid=acme", u"/userid=r1", u"/password=pw",
          u"/companypin=1234", u"/acctpwd=ph\u00e4se\u4e00"},
         true,
         "https://jobs.example/",
         "acme",
         "r1",
         "pw",
         "1234",
         "ph\xe4se?",
         false,
         ""},
        // Prefixes match in any letter case, but only after a "/".
        {{u"/JOB-SERVER=https://a", u"job-server=https://b", u"/No-Cert-Check=YES"},
         true,
         "https://a",
         "",
         "",
         "",
         "",
         "",
         true,
         ""},
        {{u"/no-cert-check=yes", u"/no-cert-check=1"}, true, "", "", "", "", "", "", false, ""},
        // Words after an empty one are not read.
        {{u"/userid=a", u"", u"/bogus"}, true, "", "", "a", "", "", "", false, ""},
        // Nothing to read is said before the usage, and so are words without their "/".
        {{}, false, "", "", "", "", "", "", false, "No setting given: each is written /name=value\n\nUSAGE:"},
        {{u"job-server=https://a"},
         false,
         "",
         "",
         "",
         "",
         "",
         "",
         false,
         "No setting given: each is written /name=value\n\nUSAGE:"},
        {{u"/write"}, false, "", "", "", "", "", "", false, "Unrecognized argument 'write'\n\nUSAGE:"},
        // A misspelt secret word names itself, never its value.
        {{u"/pasword=hunter2"},
         false,
         "",
         "",
         "",
         "",
         "",
         "",
         false,
         "Unrecognized argument 'pasword=...'\n"},
    };
    for (const Case& c : cases) {
        NerCmdLineArgs args;
        for (const std::u16string& w : c.words)
            args.m_args.Add(CStringW(w.c_str()));
        EntepriseRunnerSettings settings;
        CStringW sErr;
        const std::string what = c.words.empty() ? "(none)" : S(CStringW(c.words[0].c_str()));
        EXPECT_EQ(KrParseEnterpriseRunnerArgs(settings, args, sErr), c.ok) << what;
        EXPECT_EQ(S(settings.JobServerUrl), c.url) << what;
        EXPECT_EQ(S(settings.CompanyId), c.company) << what;
        EXPECT_EQ(S(settings.UserId), c.user) << what;
        EXPECT_EQ(S(settings.Password), c.password) << what;
        EXPECT_EQ(S(settings.CompanyPin), c.pin) << what;
        EXPECT_EQ(A(settings.AccountsPassword), c.accounts) << what;
        EXPECT_EQ(settings.AllowBadCerts, c.badCerts) << what;
        EXPECT_EQ(S(sErr).substr(0, c.error.size()), c.error) << what;
        EXPECT_EQ(S(sErr).find("hunter2"), std::string::npos);
    }
}

TEST(JobServerArgs, TheStoredFormHoldsTheSecretsSealedOnly) {
    jobservertest::JobServerEnv env; // a private platform root: the user's key is made there
    EntepriseRunnerSettings settings;
    settings.JobServerUrl = u"https://jobs.example";
    settings.CompanyId = u"acme";
    settings.UserId = u"r1";
    settings.Password = W(kRunnerPassword);
    settings.AccountsPassword = "accounts-phrase";
    CStringA text;
    CNerStringStream stream(&text);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(stream.Open(false, eErr, sErr));
    ASSERT_TRUE(settings.PutTix(stream, false, 0, eErr, sErr)) << S(sErr);
    const std::string tix = A(text);
    EXPECT_EQ(tix.rfind("<EntepriseRunnerSettings>\n", 0), 0u) << tix;
    EXPECT_NE(tix.find("JobServerUrl"), std::string::npos) << tix;
    EXPECT_EQ(tix.find("CompanyPin"), std::string::npos) << "an empty value is left out: " << tix;
    EXPECT_NE(tix.find("PasswordEncrypted"), std::string::npos) << tix;
    EXPECT_EQ(tix.find(kRunnerPassword), std::string::npos) << tix;
    EXPECT_EQ(tix.find("accounts-phrase"), std::string::npos) << tix;
    EXPECT_NE(tix.find("\"encrd:"), std::string::npos) << tix;
}

TEST_F(JobServerSettings, ARunnerRegistersOnceAndKeepsItsPasswordSealed) {
    m_env.SetRunnerPolicies("acme", kPin);
    Register(std::string("jobrunnerid=runner-7&password=") + A(NerFormEncode(kRunnerPassword)));
    ASSERT_TRUE(Start()) << S(m_sErr);
    EXPECT_TRUE(g_bEnterpriseRunner.load());
    EXPECT_EQ(S(g_EnterpriseRunner.JobServerUrl), m_env.Url()) << "one trailing / goes";
    EXPECT_EQ(S(g_EnterpriseRunner.UserId), "runner-7");
    EXPECT_EQ(S(g_EnterpriseRunner.Password), kRunnerPassword);
    EXPECT_EQ(m_env.RunnerValue(u"UserId"), "runner-7");
    EXPECT_EQ(m_env.RunnerValue(u"CompanyId"), "acme");
    const std::string stored = m_env.RunnerValue(u"PasswordEncrypted");
    EXPECT_EQ(stored.rfind("encrd:", 0), 0u) << stored;
    EXPECT_EQ(stored.find(kRunnerPassword), std::string::npos);
    EXPECT_EQ(Opened(stored), kRunnerPassword);

    const std::vector<Recorded> reg = m_env.m_server.RequestsTo("/api/new-user");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].Get("companyid"), "acme");
    EXPECT_EQ(reg[0].Get("companypin"), kPin);
    EXPECT_EQ(reg[0].Get("platform"), "9");
    EXPECT_EQ(reg[0].Get("krver"), "10.8.3.3");
    EXPECT_EQ(reg[0].Get("osinfo"), S(KrEnterpriseOsInfo()));
    EXPECT_EQ(reg[0].Get("username"), S(NerGetUserName()));
    EXPECT_EQ(reg[0].user, "") << "registration carries no runner credentials";

    // The next start takes the stored registration; the configuration check and every later
    // request carry the runner's credentials and never the PIN.
    g_EnterpriseRunner = EntepriseRunnerSettings();
    ASSERT_TRUE(Start()) << S(m_sErr);
    EXPECT_EQ(S(g_EnterpriseRunner.Password), kRunnerPassword);
    EXPECT_EQ(m_env.m_server.RequestsTo("/api/new-user").size(), 1u);
    m_env.SetAnswers(R"({"auth": {"user": "runner-7", "password": )" + Json(kRunnerPassword) +
                     R"(}, "paths": {"/api/get-jobs": ""}})");
    ASSERT_TRUE(KrEnterpriseCheckConfig(g_EnterpriseRunner, m_eErr, m_sErr)) << S(m_sErr);
    const std::vector<Recorded> check = m_env.m_server.RequestsTo("/api/get-jobs");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0].user, "runner-7");
    EXPECT_EQ(check[0].password, kRunnerPassword);
    EXPECT_EQ(check[0].Get("force"), "1");
    EXPECT_FALSE(check[0].Has("companypin"));
    EXPECT_EQ(check[0].raw.find(kPin), std::string::npos);
    ExpectNoSecretInLog();
}

TEST_F(JobServerSettings, AClearPasswordIsSealedAndDeletedAtTheFirstStart) {
    m_env.SetRunnerPolicies("acme", kPin);
    m_env.SetRunnerValue(u"CompanyId", "acme");
    m_env.SetRunnerValue(u"UserId", "runner-3");
    m_env.SetRunnerValue(u"PasswordClear", kRunnerPassword);
    ASSERT_TRUE(Start()) << S(m_sErr);
    EXPECT_EQ(S(g_EnterpriseRunner.Password), kRunnerPassword);
    EXPECT_EQ(m_env.RunnerValue(u"PasswordClear"), "<missing>");
    const std::string stored = m_env.RunnerValue(u"PasswordEncrypted");
    EXPECT_EQ(stored.rfind("encrd:", 0), 0u) << stored;
    EXPECT_EQ(Opened(stored), kRunnerPassword);
    EXPECT_EQ(m_env.m_server.RequestsTo("/api/new-user").size(), 0u);
    EXPECT_EQ(m_env.RunnerValue(u"UserId"), "runner-3");

    // With a sealed password present, a clear one an administrator added later is not taken,
    // and goes too.
    m_env.SetRunnerValue(u"PasswordClear", "other-clear");
    g_EnterpriseRunner = EntepriseRunnerSettings();
    ASSERT_TRUE(Start()) << S(m_sErr);
    EXPECT_EQ(S(g_EnterpriseRunner.Password), kRunnerPassword);
    EXPECT_EQ(m_env.RunnerValue(u"PasswordClear"), "<missing>");
    ExpectNoSecretInLog();
}

TEST_F(JobServerSettings, AnotherCompanyDropsTheRegistrationAndRegistersAgain) {
    m_env.SetRunnerPolicies("newco", kPin);
    m_env.SetRunnerValue(u"CompanyId", "oldco");
    m_env.SetRunnerValue(u"UserId", "old-runner");
    m_env.SetRunnerValue(u"PasswordClear", "old-password");
    Register("jobrunnerid=new-runner&password=new-password");
    ASSERT_TRUE(Start()) << S(m_sErr);
    EXPECT_EQ(S(g_EnterpriseRunner.UserId), "new-runner");
    EXPECT_EQ(m_env.RunnerValue(u"CompanyId"), "newco");
    EXPECT_EQ(m_env.RunnerValue(u"UserId"), "new-runner");
    EXPECT_EQ(m_env.RunnerValue(u"PasswordClear"), "<missing>");
    EXPECT_EQ(Opened(m_env.RunnerValue(u"PasswordEncrypted")), "new-password");
}

TEST_F(JobServerSettings, StartsThatFail) {
    struct Case {
        const char* what;
        bool config;
        std::string answer;
        DWORD code;
        std::string error;
    } cases[] = {
        {"no runner policy", false, "", 6,
         "Enterprise Runner not allowed by settings: the machine policy \"EnterpriseRunnerConfig\" under "
         "Software\\Policies\\Nerin Systems\\Korvelan is not set (krcli /cc-runner-config prints its value)"},
        {"refused", true, "error: company closed", 0, "Creating New User: company closed"},
        {"no id", true, "password=x", 9, "Creating New User: Server did not return new UserId"},
        {"no password", true, "jobrunnerid=r9&password=", 9,
         "Creating New User: Server did not return new Password"},
        {"proxy page", true, "<html><body>Login</body></html>", 9,
         "Creating New User: Server did not return new UserId"},
    };
    for (const Case& c : cases) {
        m_env.SetRunnerPolicies("acme", kPin);
        if (!c.config) {
            m_env.SetPolicy(u"EnterpriseRunnerConfig", u"");
            KrLoadPolicies();
        }
        Register(c.answer);
        EXPECT_FALSE(Start()) << c.what;
        EXPECT_EQ(m_eErr, c.code) << c.what;
        EXPECT_EQ(S(m_sErr), c.error) << c.what;
        EXPECT_FALSE(g_bEnterpriseRunner.load()) << c.what;
        EXPECT_EQ(m_env.RunnerValue(u"UserId"), "<missing>") << c.what << ": nothing is stored";
        EXPECT_EQ(m_env.RunnerValue(u"PasswordEncrypted"), "<missing>") << c.what;
    }
}

TEST_F(JobServerSettings, AllowBadCertsIsOnOnlyForOne) {
    for (const auto& [value, on] : {std::pair<DWORD, bool>{1, true}, {2, false}, {0, false}}) {
        m_env.SetRunnerPolicies("acme", kPin);
        m_env.SetPolicyDword(u"AllowBadCerts", value);
        KrLoadPolicies();
        m_env.SetRunnerValue(u"CompanyId", "acme");
        m_env.SetRunnerValue(u"UserId", "r1");
        m_env.SetRunnerValue(u"PasswordClear", "pw");
        ASSERT_TRUE(Start()) << S(m_sErr);
        EXPECT_EQ(g_EnterpriseRunner.AllowBadCerts, on) << value;
    }
}

TEST_F(JobServerSettings, TheConfigurationCheckFailsOnTheServersRefusal) {
    EntepriseRunnerSettings settings;
    settings.JobServerUrl = W(m_env.Url());
    settings.UserId = u"r1";
    settings.Password = W(kRunnerPassword);
    struct Case {
        std::string answers;
        bool ok;
        std::string error;
    } cases[] = {
        {R"({"paths": {"/api/get-jobs": "-- nothing\n"}})", true, ""},
        {R"({"paths": {"/api/get-jobs": "error: unknown runner r1"}})", false, "unknown runner r1"},
        {R"({"paths": {"/api/get-jobs": "ERROR: Bad Password"}})", false, "Bad Password"},
        {R"({"paths": {"/api/get-jobs": {"status": 503, "body": "busy"}}})", false, ""},
        {R"({"auth": {"user": "r1", "password": "other"}, "paths": {"/api/get-jobs": ""}})", false, ""},
    };
    for (const Case& c : cases) {
        m_env.SetAnswers(c.answers);
        CStringW sErr;
        DWORD eErr = 0;
        EXPECT_EQ(KrEnterpriseCheckConfig(settings, eErr, sErr), c.ok) << c.answers << ": " << S(sErr);
        if (!c.error.empty()) {
            EXPECT_EQ(S(sErr), c.error);
        }
    }
    const std::string log = m_env.Log();
    EXPECT_EQ(log.find(kRunnerPassword), std::string::npos) << log;
}

TEST_F(JobServerSettings, ACertificateOfAnotherNameIsRefusedUnlessBadCertsAreAllowed) {
    // openssl's own server, and the fake, each with a certificate for another host.
    const testca::Issued other =
        m_env.m_tls.Issue("other", {.dns = {"files.other.example"}, .ips = {}, .commonName = ""});
    testpeer::OpenSslServer ssl;
    std::string error;
    ASSERT_TRUE(
        ssl.Start({"-cert", other.cert, "-key", other.key, "-cert_chain", other.chain, "-www"}, &error))
        << error;
    jobservertest::FakeJobServer fake;
    ASSERT_TRUE(fake.Start({"--answers", m_env.m_answers, "--cert", other.chain, "--key", other.key}, &error))
        << error;
    m_env.SetAnswers(R"({"paths": {"/api/get-jobs": "-- ok"}})");
    EntepriseRunnerSettings settings;
    settings.UserId = u"r1";
    settings.Password = u"pw";
    for (int port : {ssl.Port(), fake.Port()}) {
        settings.JobServerUrl = W("https://localhost:" + std::to_string(port));
        settings.AllowBadCerts = false;
        CStringW sErr;
        DWORD eErr = 0;
        EXPECT_FALSE(KrEnterpriseCheckConfig(settings, eErr, sErr)) << port;
        EXPECT_FALSE(sErr.IsEmpty());
    }
    EXPECT_TRUE(fake.RequestsTo("/api/get-jobs").empty()) << "nothing was sent to the wrong server";
    settings.JobServerUrl = W("https://localhost:" + std::to_string(fake.Port()));
    settings.AllowBadCerts = true;
    CStringW sErr;
    DWORD eErr = 0;
    EXPECT_TRUE(KrEnterpriseCheckConfig(settings, eErr, sErr)) << S(sErr);
    EXPECT_EQ(fake.RequestsTo("/api/get-jobs").size(), 1u);
}

TEST(JobServerValues, TheMachinesRequestValues) {
    struct Case {
        const char* display;
        const char* wayland;
        int32_t serverOs;
    } cases[] = {{nullptr, nullptr, 1}, {"", "", 1}, {":0", nullptr, 0}, {nullptr, "wayland-0", 0}};
    for (const Case& c : cases) {
        envtest::ScopedEnv display("DISPLAY", c.display);
        envtest::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(KrEnterpriseServerOs(), c.serverOs) << (c.display ? c.display : "-");
    }
    EXPECT_EQ(KrEnterprisePlatformId(), 9);
    NerKernelInfo kernel;
    int err = 0;
    ASSERT_TRUE(NerReadKernelInfo(kernel, err));
    const std::string os = S(KrEnterpriseOsInfo());
    EXPECT_NE(os.find(" " + kernel.sRelease), std::string::npos) << os;
    NerOsRelease release;
    if (NerReadOsRelease(release) && !release.sName.empty()) {
        EXPECT_EQ(os.rfind(release.sName, 0), 0u) << os;
    }
    // Form values: UTF-8, a blank as "+", the separators escaped.
    EXPECT_EQ(A(KrEnterpriseFormValue(u"a b&c=d\u00e9")), "a+b%26c%3Dd%C3%A9");
}

} // namespace
