// The msdrive:// browser sign-in against the Microsoft drive fake: both consent rounds through
// the fake's redirect page to the callback server on 127.0.0.1:12339, the choice page between
// them, what the callback server refuses (a forged state, a service it did not offer) and what
// ends the sign-in with an error, and the record and token cache a finished sign-in leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/onedrive/OneDriveV2FileSys.h"
#include "krfilesys/tests/support/onedrive_fake.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-log.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::U8;
using odtest::Backend;
using odtest::Harness;

namespace {

constexpr int kCallbackPort = 12339;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The value of a query member of a URL, decoded; empty when absent.
std::string QueryMember(const std::string& url, const std::string& name) {
    const size_t q = url.find('?');
    if (q == std::string::npos)
        return std::string();
    const std::string query = url.substr(q + 1);
    for (size_t at = 0; at < query.size();) {
        size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0)
            return testutil::A(NerFormDecode(CStringA(pair.substr(name.size() + 1).c_str())));
        at = end + 1;
    }
    return std::string();
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at; (at = text.find(what)) != std::string::npos;)
        text.replace(at, what.size(), with);
    return text;
}

struct Page {
    int status = 0;
    std::string url;
    std::string body;
};

// GET as a browser does, following redirects between loopback addresses only.
Page Browse(std::string url) {
    Page page;
    for (int hop = 0; hop < 5; ++hop) {
        EXPECT_TRUE(url.rfind("https://127.0.0.1:", 0) == 0 || url.rfind("http://127.0.0.1:", 0) == 0) << url;
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_bFollowRedirects = false;
        NerHttpConnParams params;
        params.m_sUrl = NerUtf8ToWide(CStringA(url.c_str()));
        params.m_bUseProxy = false;
        DWORD eErr = 0;
        CStringW sErr;
        NerHttpDoTxnAndClose(txn, params, nullptr, eErr, sErr);
        page.status = static_cast<int>(txn.m_nStatus);
        page.url = url;
        page.body = testutil::A(txn.m_sRespBodyA);
        if (page.status != 302)
            return page;
        url = testutil::A(txn.GetRespHeader("location"));
    }
    ADD_FAILURE() << "too many redirects at " << url;
    return page;
}

std::string Callback(const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(kCallbackPort) + target;
}

// A sign-in on a thread of its own, whose browser only writes down the URLs it is given: the
// test thread plays the user.
class SignIn {
public:
    SignIn() : m_folder("kr-od-signin") {
        m_urls = m_folder.Path("urls.txt");
        const std::string script = m_folder.Path("browser.sh");
        testutil::WriteAll(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_urls + "'\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        m_browser.emplace("BROWSER", script);
        m_display.emplace("DISPLAY", ":kr-test");
        m_saved = g_bKrFileSysUnattended.load();
        g_bKrFileSysUnattended = false;
        m_conn.m_bUseProxy = false;
        m_thread = std::thread([this] { m_ok = m_backend.fs.GetCredentialsFromUser(m_conn, nullptr, &m_backend.sink,
                                                                                    m_backend.eErr, m_backend.sErr); });
    }
    ~SignIn() {
        Join();
        g_bKrFileSysUnattended = m_saved;
    }
    // The n-th URL the browser was given (0 the first consent), waited for.
    std::string BrowserUrl(size_t n) {
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(m_urls);
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() > n)
                return lines[n];
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string();
    }
    size_t BrowserUrlCount() {
        std::ifstream in(m_urls);
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }
    void Join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Ok() const { return m_ok; }
    std::string Error() const { return m_backend.Error(); }
    const KrConnectInfo& Record() const { return m_conn; }
    const fstest::RecordingSink& Sink() const { return m_backend.sink; }

private:
    testutil::TempFolder m_folder;
    std::string m_urls;
    std::optional<envtest::ScopedEnv> m_browser;
    std::optional<envtest::ScopedEnv> m_display;
    bool m_saved = true;
    Backend m_backend;
    KrConnectInfo m_conn;
    bool m_ok = false;
    std::thread m_thread;
};

// Each case is one sign-in: the user's requests in order, each with the status it must get,
// then the text the sign-in ends with. In the targets "{consent}" is the first consent URL,
// "{s1}" its state, "{s2}" the second consent's, "{offered}" the first service of the choice
// page (form-encoded) and "{forged}" a state nobody sent.
TEST(OneDriveSignInFixedPort, TheCallbackAnswersOnlyItsOwnRoundsAndEndsOnErrors) {
    Harness h;
    ASSERT_TRUE(h.Start());
    struct Step {
        std::string target;
        int status;
        std::string bodyHas;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string ends;
    };
    const std::vector<Case> cases = {
        {"an icon is no answer; the bare address ends the wait",
         {{"/favicon.ico", 404, ""}, {"/", 200, "OAuth2 Error"}},
         "OAuth2 Error: OAuth2 parameteres not received."},
        {"a forged or missing state cannot end the sign-in",
         {{"/?error=access_denied&state={forged}", 404, ""},
          {"/?error=access_denied", 404, ""},
          {"/?code=stolen&state={forged}", 404, ""},
          {"/?error=access_denied&state={s1}", 200, "OAuth2 Error"}},
         "OAuth2 Error: OAuth2: error reported: access_denied"},
        {"the service's description is the text",
         {{"/?error=access_denied&error_description=User+cancelled&state={s1}", 200, "User cancelled"}},
         "OAuth2 Error: User cancelled"},
        {"neither code nor error in the first round",
         {{"/?state={s1}", 200, ""}},
         "OAuth2 Error: Swapping Token: authorization_code and refresh_token are both empty"},
        {"a choice without its endpoint",
         {{"{consent}", 200, "Select Service to Use"}, {"/choose_service?krurl={offered}&endpoint=", 200, ""}},
         "OAuth2 Error: No EndPointUrl, got 'krurl="},
        {"a service that was not offered, then the states of the second round",
         {{"{consent}", 200, "Select Service to Use"},
          {"/choose_service?krurl=msdrive%3A%2F%2F127.0.0.2%2F_api%2Fv2.0%2Fme&endpoint=x", 404, ""},
          {"/choose_service?krurl={offered}&endpoint=https%3A%2F%2Fx", 200,
           "Next Browser Window Will Perform Authentication for Service msdrive://"},
          {"/?code=late&state={s1}", 404, ""},
          {"/?code=stolen&state={forged}", 404, ""},
          {"/?state={s2}", 200, "No auth code in response"}},
         "OAuth2 Error: No auth code in response: state="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignIn signIn;
        const std::string consent = signIn.BrowserUrl(0);
        ASSERT_FALSE(consent.empty());
        const std::string s1 = QueryMember(consent, "state");
        // 128 random bits, in a form the URL carries unchanged.
        EXPECT_GE(s1.size(), 22u) << consent;
        EXPECT_TRUE(Has(consent, "/common/oauth2/v2.0/authorize?client_id=")) << consent;
        EXPECT_EQ(QueryMember(consent, "scope"), "User.Read");
        std::string offered, s2;
        for (const Step& step : c.steps) {
            std::string target = Replace(Replace(step.target, "{s1}", NerFormEncode(s1.c_str()).GetString()),
                                         "{forged}", "AAAAAAAAAAAAAAAAAAAAAA");
            target = Replace(Replace(target, "{offered}", NerFormEncode(offered.c_str()).GetString()), "{s2}",
                             NerFormEncode(s2.c_str()).GetString());
            const Page page = Browse(target == "{consent}" ? consent : Callback(target));
            EXPECT_EQ(page.status, step.status) << target << "\n" << page.body;
            EXPECT_TRUE(Has(page.body, step.bodyHas)) << target << "\n" << page.body;
            if (target == "{consent}") {
                const size_t at = page.body.find("krurl=");
                ASSERT_NE(at, std::string::npos) << page.body;
                offered = testutil::A(NerFormDecode(CStringA(page.body.substr(at + 6, page.body.find('&', at) - at - 6).c_str())));
            }
            if (Has(target, "/choose_service?") && page.status == 200 && Has(page.body, "Next Browser")) {
                const std::string second = signIn.BrowserUrl(1);
                s2 = QueryMember(second, "state");
                EXPECT_GE(s2.size(), 22u) << second;
                EXPECT_NE(s2, s1);
                // A service of an organisation: the Azure AD v1 consent for its host, no scope.
                EXPECT_TRUE(Has(second, "/common/oauth2/authorize?response_type=code")) << second;
                EXPECT_EQ(QueryMember(second, "resource"), "https://127.0.0.1:" + std::to_string(h.Port()));
                EXPECT_EQ(QueryMember(second, "scope"), "");
            }
        }
        signIn.Join();
        EXPECT_FALSE(signIn.Ok());
        EXPECT_TRUE(Has(signIn.Error(), c.ends)) << signIn.Error();
        // The user hears it too.
        EXPECT_TRUE(signIn.Sink().HasMessage("1:" + c.ends)) << signIn.Error();
        EXPECT_EQ(signIn.Record().m_sRefreshTokenA.GetLength(), 0);
    }
}

} // namespace

namespace {

// Every file under a folder, read whole, one after the other.
std::string AllFilesOf(const std::string& folder) {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            all += testutil::ReadAll(entry.path().string());
    return all;
}

// The whole sign-in through a scripted browser that the sign-in starts for each round: the first
// consent, the redirect page, the choice page and a click on its first service, the second
// consent with its own state, the final page. The record then names the chosen service and
// account, the tokens are in the cache, and neither a token, the codes nor the client secret
// reached the log or the profile in the clear.
TEST(OneDriveSignInFixedPort, BothRoundsFillTheRecordAndCacheTheTokens) {
    Harness h;
    ASSERT_TRUE(h.Start());
    testutil::TempFolder work("kr-od-signin");
    const std::string record = work.Path("pages.jsonl");
    envtest::ScopedEnv browser("BROWSER", "/usr/bin/python3 " + testpeer::PeersFolder() + "/redirect-browser.py");
    envtest::ScopedEnv ca("KR_TEST_CA_FILE", h.TrustFile());
    envtest::ScopedEnv out("KR_BROWSER_RECORD", record);
    envtest::ScopedEnv display("DISPLAY", ":kr-test");
    const bool savedUnattended = g_bKrFileSysUnattended.load();
    g_bKrFileSysUnattended = false;
    struct Restore {
        bool saved;
        ~Restore() { g_bKrFileSysUnattended = saved; }
    } restore{savedUnattended};
    testutil::TempFolder logs("kr-od-logs");
    NerMainLog().SetFolder(logs.W());
    NerMainLog().SetFileName(u"main.log");
    struct LogBack {
        ~LogBack() {
            NerMainLog().SetFileName(CStringW());
            NerMainLog().SetFolder(CStringW());
        }
    } logBack;
    Backend b;
    KrConnectInfo conn;
    conn.m_bUseProxy = false;
    conn.m_sUserEmail = u"old@example.test";
    ASSERT_TRUE(b.fs.GetCredentialsFromUser(conn, nullptr, &b.sink, b.eErr, b.sErr)) << b.Error();
    EXPECT_EQ(U8(conn.m_sUrl), h.Url("/_api/v2.0/me"));
    EXPECT_EQ(U8(conn.m_sUserID), "Test User-user-1");
    EXPECT_EQ(testutil::A(conn.m_sUserIdKeyA), "user-1");
    EXPECT_EQ(U8(conn.m_sUserEmail), "");
    ASSERT_FALSE(conn.m_sRefreshTokenA.IsEmpty());
    const std::string pages = testutil::ReadAll(record);
    EXPECT_TRUE(Has(pages, "Select Service to Use")) << pages;
    EXPECT_TRUE(Has(pages, "Next Browser Window Will Perform Authentication")) << pages;
    EXPECT_TRUE(Has(pages, "Access granted. You can return to Korvelan now.")) << pages;
    const std::vector<std::string> rs = h.Requests();
    std::vector<std::string> states, codes;
    for (const std::string& r : rs) {
        if (Has(r, "authorize?"))
            states.push_back(QueryMember(r.substr(r.find(' ') + 1), "state"));
        if (Has(r, "/oauth2_redir?"))
            codes.push_back(QueryMember(r.substr(r.find(' ') + 1), "code"));
    }
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states[0].empty());
    EXPECT_FALSE(states[1].empty());
    EXPECT_NE(states[0], states[1]);
    ASSERT_EQ(codes.size(), 2u);

    const std::string account = "Test User-user-1";
    std::string access;
    {
        KrTokenCache& cache = OneDriveTokenCache();
        KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, CStringA(account.c_str()));
        access = testutil::A(entry.m_sAccessToken);
        EXPECT_EQ(testutil::A(entry.m_sRefreshToken), testutil::A(conn.m_sRefreshTokenA));
    }
    ASSERT_FALSE(access.empty());
    EXPECT_TRUE(std::filesystem::exists(h.Profile().Path("onedrive-fs-cache.tic")));

    // The signed-in record connects with the cached token: no refresh, no new sign-in.
    Backend after;
    ASSERT_TRUE(after.Connect(conn)) << after.Error();
    const std::vector<std::string> listed = after.List("/");
    EXPECT_TRUE(listed.empty() || listed[0].rfind("failed ", 0) != 0) << listed[0];
    for (const std::string& r : h.Requests())
        EXPECT_FALSE(Has(r, "token")) << r;

    NerMainLog().CloseFile(true);
    const std::string log = AllFilesOf(logs.Path()) + testutil::ReadAll(testutil::TraceFile()) + [&] {
        std::string all;
        for (const std::string& m : b.sink.m_messages)
            all += m + "\n";
        return all;
    }();
    EXPECT_TRUE(Has(log, "=== GetCredentialsFromUser: Got m_sUserID=Test User-user-1")) << log;
    const std::string profile = AllFilesOf(h.Profile().Path());
    for (const std::string& secret :
         {testutil::A(conn.m_sRefreshTokenA), access, std::string(odtest::kClientSecret), codes[0], codes[1]}) {
        ASSERT_FALSE(secret.empty());
        EXPECT_FALSE(Has(log, secret)) << secret;
        EXPECT_FALSE(Has(profile, secret)) << secret;
    }
}

} // namespace

namespace {

// What keeps a sign-in from starting: nothing is bound and no browser opened.
TEST(OneDriveSignIn, RefusesToStartWhenItCannotFinish) {
    Harness h;
    ASSERT_TRUE(h.Start());
    testutil::TempFolder work("kr-od-refuse");
    const std::string opened = work.Path("opened");
    const std::string script = work.Path("browser.sh");
    testutil::WriteAll(script, "#!/bin/sh\ntouch '" + opened + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    envtest::ScopedEnv browser("BROWSER", script);
    const bool savedUnattended = g_bKrFileSysUnattended.load();
    struct Restore {
        bool saved;
        ~Restore() {
            g_bKrFileSysUnattended = saved;
            g_nOAuth2Sessions = 0;
        }
    } restore{savedUnattended};
    struct Case {
        const char* what;
        bool unattended;
        const char* display;
        int running;
        const char16_t* emptySetting;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"unattended", true, ":kr-test", 0, nullptr,
         "6: OAuth2 cannot be done in unattended mode, please do it in regular GUI mode"},
        {"no display", false, nullptr, 0, nullptr,
         "6: OAuth2 cannot be done in unattended mode, please do it in regular GUI mode"},
        {"another sign-in", false, ":kr-test", 1, nullptr,
         "6: Another job is performing OAuth2 browser authentication, complete it first"},
        {"no client id", false, ":kr-test", 0, kKrMsIdentityClientId, "6: the sign-in setting MsIdentityClientId is empty"},
        {"no redirect page", false, ":kr-test", 0, kKrMsRedirectPage, "6: the sign-in setting MsRedirectPage is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_bKrFileSysUnattended = c.unattended;
        envtest::ScopedEnv display("DISPLAY", c.display);
        envtest::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        g_nOAuth2Sessions = c.running;
        const CStringW saved = c.emptySetting != nullptr ? KrServiceDefault(c.emptySetting) : CStringW();
        if (c.emptySetting != nullptr)
            s3test::LoopbackDefaults::Set(c.emptySetting, u"");
        Backend b;
        KrConnectInfo conn;
        EXPECT_FALSE(b.fs.GetCredentialsFromUser(conn, nullptr, &b.sink, b.eErr, b.sErr));
        EXPECT_EQ(b.Error(), c.error);
        // A refused start leaves the count as it found it.
        EXPECT_EQ(g_nOAuth2Sessions.load(), c.running);
        if (c.emptySetting != nullptr)
            s3test::LoopbackDefaults::Set(c.emptySetting, saved.GetString());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(opened));
}

} // namespace
