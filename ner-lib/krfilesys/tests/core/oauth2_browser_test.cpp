// The whole OAuth2 road with a real browser: headless chromium, started as $BROWSER through the
// test harness (tools/test-peers/browser.py), opens the provider stand-in's consent page, clicks
// an answer and follows the provider's redirect to the callback server. Then the code is traded
// for tokens and the refresh token for new ones, and the main log is searched for every secret
// the run handled.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/tests/support/oauth2_provider.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using oauth2test::kClientId;
using oauth2test::kClientSecret;
using oauth2test::Member;
using sockettest::S;

// Each test starts a provider and calls Consent, which names the harness script in $BROWSER, runs
// KrOAuth2BrowserConsent and waits for the record that the browser side writes. The checks then
// compare three views of one exchange: the redirect structure the library filled, the provider's
// output lines and that record. Meanwhile the sink copies the consent's messages into a main log
// kept in the fixture's temporary folder. One test goes on from the code to the token requests,
// the other walks through refusals, and both end by searching the log for what must not be there.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
std::string A(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// Every message of the consent and the token requests goes to the main log too, as a
// program's sink sends it.
class LoggingSink : public NER::ICopyProgress {
public:
    void Message(int level, const CStringW& text) override { NER::NerMainLog().Write(text, true); }
};

// Percent-encodes each byte except letters, digits and "-._~", with upper-case hex digits, so
// "at+1" becomes "at%2B1". It serves twice: to put the redirect URI into a query, and to search
// the log for a secret in its escaped form.
std::string UrlEscaped(const std::string& text) {
    std::string out;
    const char* hex = "0123456789ABCDEF";
    // The unsigned type matters for bytes from 0x80 up: a negative char would be an invalid
    // argument for isalnum and a negative index into hex. The byte 0x2B gives hex[2] and hex[11],
    // that is "%2B".
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The value of a member in the provider's JSON line, for the ASCII texts of these tests.
std::string Value(const std::string& json, const std::string& name) {
    // The match needs exactly one blank after the colon, as the provider prints it. The value ends
    // at the next quote and escapes are not decoded; a name that is not found gives an empty
    // string.
    const std::string key = "\"" + name + "\": \"";
    const size_t at = json.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    return json.substr(start, json.find('"', start) - start);
}

class OAuth2Browser : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        // The flag is global to the process, so its old value is kept for TearDown. It has to be
        // false here because a consent refuses to start a browser while it is set.
        m_savedUnattended = NER::g_bKrFileSysUnattended.load();
        NER::g_bKrFileSysUnattended = false;
        NER::NerMainLog().SetFolder(m_folder.W());
        NER::NerMainLog().SetFileName(u"main.log");
    }
    void TearDown() override {
        // The log is closed and its folder unset while m_folder still exists, since members are
        // destroyed only after TearDown.
        NER::NerMainLog().CloseFile(true);
        NER::NerMainLog().SetFileName(CStringW());
        NER::NerMainLog().SetFolder(CStringW());
        NER::g_bKrFileSysUnattended = m_savedUnattended;
    }

    struct Run {
        bool ok = false;
        DWORD eErr = 0;
        std::string text;
        std::string record; // what the browser ended on, as the harness wrote it
        std::string redirectUri;
        NER::KrOAuth2Redirect redirect;
    };

    // One consent in which chromium clicks the answer on the provider's page.
    Run Consent(oauth2test::Provider& provider, const std::string& answer, bool pkce) {
        Run run;
        // The temporary listener is destroyed at the end of this statement, before the callback
        // server has to bind the same port.
        const int port = sockettest::Listener().Port();
        run.redirectUri = "http://localhost:" + std::to_string(port) + "/oauth2callback";
        // The answer is part of the name because several consents of one test share the folder.
        // With one common name, the wait below would end at once on the record of the consent
        // before.
        const std::string record = m_folder.Path("record-" + answer + ".json");
        const std::string browser = "/usr/bin/python3 " + testpeer::PeersFolder() + "/browser.py --click " +
                                    answer + " --title-has Korvelan --record " + record;
        envtest::ScopedEnv variable("BROWSER", browser);
        // The redirect URI holds ":" and "/", so it goes in escaped: for port 8123 it reads
        // http%3A%2F%2Flocalhost%3A8123%2Foauth2callback. The state is not added here; the consent
        // appends its own.
        const std::string url = "http://127.0.0.1:" + std::to_string(provider.ConsentPort()) +
                                "/authorize?client_id=" + kClientId +
                                "&response_type=code&redirect_uri=" + UrlEscaped(run.redirectUri);
        // The prefix has to fit the path in redirectUri and includes the "?", so what follows it
        // is the query alone.
        run.redirect.m_sCallbackPrefix = "/oauth2callback?";
        run.redirect.m_bPkce = pkce;
        CStringW sErr;
        run.ok =
            KrOAuth2BrowserConsent(static_cast<uint32_t>(port), NER::NerUtf8ToWide(CStringA(url.c_str())),
                                   run.redirect, &m_sink, run.eErr, sErr, 90);
        run.text = S(sErr);
        // The consent may return as soon as it has answered the redirect, while the browser is
        // still writing its record. The wait is at most 600 times 100 ms, one minute.
        for (int i = 0; i < 600 && !std::filesystem::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.record = testutil::ReadAll(record);
        return run;
    }

    tlstest::TlsEnvironment m_tls;
    testutil::TempFolder m_folder{"kr-oauth2-browser"};
    // A consent is refused when no display is named, so the variable is set for each test.
    envtest::ScopedEnv m_display{"DISPLAY", ":99"};
    LoggingSink m_sink;
    bool m_savedUnattended = false;
};

TEST_F(OAuth2Browser, ConsentInChromiumThenTokensAndRefreshWithPkce) {
    oauth2test::Provider provider(m_tls);
    ASSERT_TRUE(provider.Start({"--rotate"})) << provider.Error();
    Run run = Consent(provider, "allow", true);
    ASSERT_TRUE(run.ok) << run.text << "\nbrowser: " << run.record << "\n" << provider.Output();
    // Exactly one line is required before issued[0] is read; a second one would mean that the
    // browser asked for consent twice.
    const std::vector<std::string> issued = provider.Lines("ISSUED ");
    ASSERT_EQ(issued.size(), 1u);
    const std::string code = Value(issued[0], "code");
    EXPECT_EQ(A(run.redirect.m_sCode), code) << "the code arrives as the provider made it";
    EXPECT_TRUE(Has(run.record, "\"title\": \"Korvelan Authorization\"")) << run.record;
    EXPECT_TRUE(Has(run.record, "Access granted. You can return to Korvelan now.")) << run.record;

    const std::vector<std::string> asked = provider.Lines("AUTHORIZE ");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(Has(asked[0], Member("state", A(run.redirect.m_sState)))) << asked[0];
    EXPECT_TRUE(Has(asked[0], Member("code_challenge_method", "S256"))) << asked[0];

    const NER::NerHttpConnParams params = provider.TokenParams("/token");
    CStringA refresh, access, expires;
    BYTE invalidGrant = 0;
    DWORD eErr = 0;
    CStringW sErr;
    // The provider checks the verifier against the challenge it got from the browser.
    ASSERT_TRUE(KrOAuth2RequestToken(params, kClientId, kClientSecret, run.redirectUri.c_str(), code.c_str(),
                                     refresh, access, expires, invalidGrant, &m_sink, eErr, sErr,
                                     run.redirect.m_sCodeVerifier))
        << S(sErr) << "\n"
        << provider.Output();
    // The next request writes into the same variables, so the first pair is copied now. The log
    // search at the end needs both generations.
    const std::string firstAccess = A(access), firstRefresh = A(refresh);
    EXPECT_EQ(firstAccess.rfind("at+", 0), 0u) << firstAccess;
    EXPECT_EQ(firstRefresh.rfind("rt+", 0), 0u) << firstRefresh;
    // The empty code makes this a refresh: the token in refresh is sent, and the new one comes
    // back in the same variable. No verifier is passed, as it belongs to the code alone.
    ASSERT_TRUE(KrOAuth2RequestToken(params, kClientId, kClientSecret, run.redirectUri.c_str(), "", refresh,
                                     access, expires, invalidGrant, &m_sink, eErr, sErr))
        << S(sErr);
    EXPECT_EQ(A(access).rfind("at2+", 0), 0u) << A(access);
    EXPECT_EQ(A(refresh).rfind("rt2+", 0), 0u) << "the provider's new refresh token replaces the old";
    EXPECT_EQ(A(expires), "3599");
    const std::string secondAccess = A(access), secondRefresh = A(refresh);
    const std::vector<std::string> tokens = provider.Lines("TOKEN ");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_TRUE(Has(tokens[0], Member("code_verifier", A(run.redirect.m_sCodeVerifier)))) << tokens[0];

    // The same code once more: used already, so the provider refuses it as a grant.
    CStringA again;
    // The refused request gets a variable of its own for the refresh token. It must fail and also
    // set invalidGrant, which tells a rejected grant from other failures.
    EXPECT_FALSE(KrOAuth2RequestToken(params, kClientId, kClientSecret, run.redirectUri.c_str(), code.c_str(),
                                      again, access, expires, invalidGrant, &m_sink, eErr, sErr,
                                      run.redirect.m_sCodeVerifier));
    EXPECT_EQ(invalidGrant, 1);

    NER::NerMainLog().CloseFile(true);
    const std::string log = testutil::ReadAll(m_folder.Path("main.log"));
    // This shows that the log was really written; in an empty log the searches below would pass
    // without proving anything.
    EXPECT_TRUE(Has(log, "=== OAuth2: Got OK: ")) << log;
    for (const std::string& secret : {code, firstAccess, firstRefresh, secondAccess, secondRefresh,
                                      A(run.redirect.m_sCodeVerifier), std::string(kClientSecret)}) {
        // An empty string is found in any text, so a secret that was never filled in would be
        // reported as a leak.
        ASSERT_FALSE(secret.empty());
        EXPECT_FALSE(Has(log, secret)) << secret << " is in the log:\n" << log;
        // Escaped as in a URL or a form, it would be as bad.
        EXPECT_FALSE(Has(log, UrlEscaped(secret))) << secret << " is in the log:\n" << log;
    }
}

TEST_F(OAuth2Browser, DeniedAnswersInChromium) {
    oauth2test::Provider provider(m_tls);
    ASSERT_TRUE(provider.Start()) << provider.Error();
    struct Case {
        const char* answer;
        std::string reason; // "{S}" is the consent's state
    } const cases[] = {
        {"deny", "OAuth2: error reported: access_denied"},
        {"badstate", "OAuth2: state mismatch"},
        {"nocode", "No auth code in response: state={S}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Run run = Consent(provider, c.answer, false);
        std::string reason = c.reason;
        // The state is known only after the consent has run, so it is put into a copy of the
        // expected text here. Of the three cases only "nocode" has the mark.
        if (const size_t at = reason.find("{S}"); at != std::string::npos)
            reason.replace(at, 3, A(run.redirect.m_sState));
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.text, "=== OAuth2: Got Error: Access denied: " + reason) << run.record;
        EXPECT_TRUE(run.redirect.m_sCode.IsEmpty());
        EXPECT_TRUE(Has(run.record, "\"text\": \"Access denied: " + reason + "\"")) << run.record;
    }
    // With "badstate" the provider did issue a code and send it along, yet the consent must drop
    // it because the state differs. That code must stay out of the log as well, which is checked
    // below.
    EXPECT_EQ(provider.Lines("ISSUED ").size(), 1u) << "only badstate made a code";
    NER::NerMainLog().CloseFile(true);
    const std::string log = testutil::ReadAll(m_folder.Path("main.log"));
    const std::string code = Value(provider.Lines("ISSUED ")[0], "code");
    EXPECT_FALSE(Has(log, code)) << log;
    EXPECT_FALSE(Has(log, UrlEscaped(code))) << log;
}

} // namespace
