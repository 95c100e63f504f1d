// The Login-with-Amazon consent of amazoncd:// through a $BROWSER that follows the fake's
// consent page and the maker's redirect page to the fixed callback port; then the record it
// fills connects. The suite binds the callback port, so it runs under the port lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "krfilesys/amazoncd/AmazonCloudDriveFs.h"
#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/tests/amazoncd/acd_fake.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/base/ner-base.h"
#include "portable/tests/support/env_test_util.h"
#include "windows/system/SafeRegKey.h"

using namespace NER;
using fstest::U8;

namespace {

// An empty value is written as an empty string, which is how a test below blanks a setting.
void Set(const char16_t* name, const std::string& value) {
    NerRegWriteString(NerUtf8ToWide(CStringA(value.c_str())), HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan",
                      name);
}

// Sets the stage for a consent without a person: the settings, the consent page among them, lead
// to the fake, and DISPLAY and BROWSER are set as members, so they are in place before SetUp and
// through the whole test.
class AcdConsentFixedPort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        ASSERT_TRUE(m_fake.Start(m_tls, {"--root", m_root}));
        // The flag belongs to the whole process. A consent needs a user, so it is turned off here,
        // and the old value is kept for TearDown.
        m_unattended = g_bKrFileSysUnattended.load();
        g_bKrFileSysUnattended = false;
        // The trust file's name comes from the TLS environment, which is checked first. That is
        // why this variable is set here and not with the other two at their declaration.
        m_ca = std::make_unique<envtest::ScopedEnv>("KR_CONSENT_CA", m_tls.Ca().TrustFile().c_str());
        Set(kKrAcdApiUrl, m_fake.Api());
        Set(kKrAcdAuthPage, m_fake.Api());
        Set(kKrAcdTokenUrl, m_fake.Api() + "/auth/o2/token");
        Set(kKrAcdClientId, acdtest::kClientId);
        Set(kKrAcdClientSecret, acdtest::kClientSecret);
        Set(kKrAcdRedirectUri, m_fake.Api() + "/oauth2_redir");
    }
    void TearDown() override { g_bKrFileSysUnattended = m_unattended; }

    // No token, code or the client secret in any message or error text of the run.
    void ExpectNoSecrets(const KrConnectInfo& conn, const CStringW& sErr) {
        // The sink lives as long as the test, so messages of earlier rounds are searched again
        // too.
        std::vector<std::string> texts = m_sink.m_messages;
        texts.push_back(U8(sErr));
        for (const std::string& t : texts) {
            // A denied consent leaves the token empty, and an empty string is found at position 0
            // of any text, so the check would fail without this condition.
            if (!conn.m_sRefreshTokenA.IsEmpty())
                EXPECT_EQ(t.find(conn.m_sRefreshTokenA.GetString()), std::string::npos) << t;
            // The search by prefix also catches a token that the record does not hold, such as an
            // access token.
            EXPECT_EQ(t.find("Atza|"), std::string::npos) << t;
            EXPECT_EQ(t.find("Atzr|"), std::string::npos) << t;
            EXPECT_EQ(t.find("code+"), std::string::npos) << t;
            EXPECT_EQ(t.find(acdtest::kClientSecret), std::string::npos) << t;
        }
    }

    tlstest::TlsEnvironment m_tls;
    acdtest::Fake m_fake;
    const std::string m_root = "consent-root-" + std::to_string(::getpid());
    envtest::ScopedEnv m_display{"DISPLAY", ":kr-test"};
    envtest::ScopedEnv m_browser{"BROWSER",
                                 ("/usr/bin/python3 " + testpeer::PeersFolder() + "/consent-follow.py").c_str()};
    std::unique_ptr<envtest::ScopedEnv> m_ca;
    fstest::RecordingSink m_sink;
    bool m_unattended = false;
};

TEST_F(AcdConsentFixedPort, TheConsentFillsARecordThatConnects) {
    AmazonCloudDriveWithApiFs fs;
    KrConnectInfo conn;
    conn.m_bUseProxy = false;
    // Set beforehand to show that the consent clears it: the record must come back with the flag
    // off.
    conn.m_bBadCerts = true;
    DWORD e = 0;
    CStringW m;
    ASSERT_TRUE(fs.GetCredentialsFromUser(conn, nullptr, &m_sink, e, m)) << U8(m);
    // The record started without an id, so this one was learned during the consent.
    EXPECT_EQ(std::string(conn.m_sUserIdKeyA.GetString()), m_root);
    EXPECT_EQ(U8(conn.m_sUserID), "ACD-" + m_root);
    EXPECT_EQ(U8(conn.m_sUrl), "amazoncd://127.0.0.1:" + std::to_string(m_fake.Port()));
    EXPECT_FALSE(conn.m_bBadCerts);
    ASSERT_EQ(std::string(conn.m_sRefreshTokenA.GetString()).rfind("Atzr|", 0), 0u);
    // The code was traded once, and the consent's access token went into no table.
    EXPECT_EQ(m_fake.Tokens(), std::vector<std::string>{"authorization_code"});
    EXPECT_TRUE(AcdAccessTokenForTesting(conn.m_sUserIdKeyA).IsEmpty());
    // The root id has to come from the service, so the log must hold the query for the root node,
    // sent to the metadata listener with authorization.
    bool sawRoot = false;
    for (const acdtest::Seen& s : m_fake.Take())
        sawRoot |= s.listener == "metadata" && s.target == "/drive/v1/nodes?filters=isRoot:true" && s.auth;
    EXPECT_TRUE(sawRoot);

    // The record connects and works with no further consent; its first token comes by refresh.
    m_fake.Command("FILL /Docs/a.txt 10");
    // A new instance has only the record to work with, so nothing that the first one holds can
    // help it to connect.
    AmazonCloudDriveWithApiFs other;
    ASSERT_TRUE(other.Connect(conn, &m_sink, e, m)) << U8(m);
    // The check above emptied the list of token requests, so this one shows what Connect did: a
    // single refresh and no second trade of a code.
    EXPECT_EQ(m_fake.Tokens(), std::vector<std::string>{"refresh_token"});
    EXPECT_EQ(U8(other.GetFsString(135)), "ACD-" + m_root);
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(other.ListDir(u"/Docs", items, e, m)) << U8(m);
    ASSERT_EQ(items.GetCount(), 1u);
    EXPECT_EQ(U8(items.GetHead().m_sName), "a.txt");
    ExpectNoSecrets(conn, m);
}

TEST_F(AcdConsentFixedPort, ACallbackWithAnotherStateOrNoneIsDenied) {
    for (const char* kind : {"wrong_state", "no_state"}) {
        SCOPED_TRACE(kind);
        // The pieces join into one JSON object, for example {"path": "/ap/oa", "kind":
        // "wrong_state"}.
        m_fake.Fault(std::string(R"({"path": "/ap/oa", "kind": ")") + kind + "\"}");
        // Empties the log, so that the checks below see this round's requests alone.
        m_fake.Take();
        AmazonCloudDriveWithApiFs fs;
        KrConnectInfo conn;
        conn.m_bUseProxy = false;
        DWORD e = 0;
        CStringW m;
        EXPECT_FALSE(fs.GetCredentialsFromUser(conn, nullptr, &m_sink, e, m));
        EXPECT_NE(U8(m).find("OAuth2: state mismatch"), std::string::npos) << U8(m);
        // A denied consent must leave the record as it was, with neither a token nor a user id in
        // it.
        EXPECT_TRUE(conn.m_sRefreshTokenA.IsEmpty());
        EXPECT_TRUE(conn.m_sUserID.IsEmpty());
        bool sawConsent = false;
        for (const acdtest::Seen& s : m_fake.Take()) {
            // Without this the test would also pass if the browser had never reached the consent
            // page, since then no code could be traded either.
            sawConsent |= s.target.rfind("/ap/oa?", 0) == 0;
            EXPECT_NE(s.target, "/auth/o2/token") << "no code may be traded";
        }
        EXPECT_TRUE(sawConsent);
        ExpectNoSecrets(conn, m);
    }
}

TEST_F(AcdConsentFixedPort, WithAnEmptyRegistrationSettingNoConsentStarts) {
    for (const char16_t* setting : {kKrAcdClientId, kKrAcdClientSecret, kKrAcdRedirectUri}) {
        SCOPED_TRACE(U8(CStringW(setting)));
        // The round before left one setting empty, so all three are filled again before the next
        // is blanked. Exactly one is then missing, and the error has to name it.
        Set(kKrAcdClientId, acdtest::kClientId);
        Set(kKrAcdClientSecret, acdtest::kClientSecret);
        Set(kKrAcdRedirectUri, m_fake.Api() + "/oauth2_redir");
        Set(setting, "");
        // Starts from an empty log, because the last check allows no request of any kind.
        m_fake.Take();
        AmazonCloudDriveWithApiFs fs;
        KrConnectInfo conn;
        DWORD e = 0;
        CStringW m;
        EXPECT_FALSE(fs.GetCredentialsFromUser(conn, nullptr, &m_sink, e, m));
        // The error text carries the name of the empty setting, so the user can tell which one to
        // fill in.
        EXPECT_NE(U8(m).find(U8(CStringW(setting))), std::string::npos) << U8(m);
        EXPECT_TRUE(m_fake.Take().empty()) << "the consent page was asked for";
    }
}

} // namespace
