/*
 * Checks the request layer below the file system: tokens and their refresh, endpoints, retries,
 * redirects and the readers of replies. The first group runs a client against the fake, where a
 * test calls Start and Connect before it sends anything, because the request paths are built from
 * the endpoints Connect obtains. Retry waits of that client go to a fake clock, and its messages
 * to a sink that is later searched for secrets. The remaining tests feed replies, addresses, names
 * and settings straight to the helper functions and need no service.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "krfilesys/amazoncd/AcdRequest.h"
#include "krfilesys/tests/amazoncd/acd_fake.h"
#include "krfilesys/tests/support/fs_test_util.h"

using namespace NER;
using fstest::FakeClock;
using fstest::RecordingSink;
using fstest::U8;

namespace {

class AcdRequest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        // With the fake clock the pauses between retries are recorded, not slept. The retry object
        // reports progress on its own, so it needs the sink as well as the client.
        m_client.m_retry.m_pClock = &m_clock;
        m_client.m_pProgress = &m_sink;
        m_client.m_retry.m_pProgress = &m_sink;
    }
    // Not part of SetUp, so that a test can give the fake its own arguments or bring up fakes of
    // its own.
    void Start(std::vector<std::string> extra = {}) {
        ASSERT_TRUE(m_fake.Start(m_tls, extra));
        m_fake.Setup(m_client);
    }
    // Token and endpoints, as Connect gets them.
    void Connect() {
        CStringA token;
        ASSERT_TRUE(m_client.GetAccessToken(false, token, m_e, m_m)) << U8(m_m);
        ASSERT_TRUE(m_client.GetMetadataEndPoint(token, m_e, m_m)) << U8(m_m);
        m_client.m_bConnected = true;
        m_client.m_bRetryAllowed = true;
    }
    // Valid only after Connect, which fills m_sMetadataPath: "/account/quota" becomes
    // "/drive/v1/account/quota".
    NerHttpTxn Get(const std::string& path) {
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_sUriA = m_client.m_sMetadataPath + path.c_str();
        return txn;
    }
    // A simple request that needs a token. What it returns is the node's id: the list reader
    // leaves it in m_sName, and the redirect test puts the same field into a node's path.
    std::string RootId() {
        NerHttpTxn txn = Get("/nodes?filters=isRoot:true");
        AmazonNodeList list;
        EXPECT_TRUE(AcdSendRecvNodeList(m_client, 0, txn, list, m_e, m_m)) << U8(m_m);
        return list.m_nodes.IsEmpty() ? "" : U8(list.m_nodes.GetHead().m_sName);
    }
    // Every text the client produced: no token or secret may be among them.
    void ExpectNoSecrets() {
        std::string all = U8(m_m);
        for (const std::string& s : m_sink.m_messages)
            all += s;
        for (const char* secret : {"Atza|", "Atzr|", acdtest::kClientSecret, "code+"})
            EXPECT_EQ(all.find(secret), std::string::npos) << all;
    }

    tlstest::TlsEnvironment m_tls;
    acdtest::Fake m_fake;
    AcdClient m_client;
    FakeClock m_clock;
    RecordingSink m_sink;
    DWORD m_e = 0;
    CStringW m_m;
};

TEST_F(AcdRequest, EndpointsAndQuotaWithARefreshedToken) {
    Start();
    Connect();
    EXPECT_EQ(std::string(m_client.m_sMetadataPath.GetString()), "/drive/v1");
    // The content host is a separate listener with a port of its own, so the client must take its
    // address from the endpoint reply and not from the API URL.
    EXPECT_EQ(std::string(m_client.m_sContentAuthority.GetString()),
              "127.0.0.1:" + std::to_string(m_fake.PortOf("CONTENT")));
    NerHttpTxn txn = Get("/account/quota");
    AmazonQuota q;
    ASSERT_TRUE(AcdSendRecvQuota(m_client, 0, txn, q, m_e, m_m)) << U8(m_m);
    // 5 shifted by 30 bits is 5368709120 bytes, or 5 GiB.
    EXPECT_EQ(q.m_nQuota, 5LL << 30);
    // One refresh for the whole test: the quota request uses the token Connect got.
    EXPECT_EQ(m_fake.Tokens(), std::vector<std::string>{"refresh_token"});
    ExpectNoSecrets();
}

TEST_F(AcdRequest, RejectedTokenIsRefreshedThenRefusedRefreshIsKind2) {
    Start();
    Connect();
    ASSERT_FALSE(RootId().empty());
    // Forgets the refresh made by Connect, so the next check sees only the one the expiry causes.
    m_fake.Tokens();
    m_fake.Fault(R"({"kind":"expire"})");
    EXPECT_EQ(RootId(), "root-0000");
    EXPECT_EQ(m_fake.Tokens(), std::vector<std::string>{"refresh_token"});

    // Now the refresh is turned down as well. That ends in kind 2, which means the user has to
    // sign in again, and the stored access token must be gone so that nobody goes on using it.
    m_fake.Fault(R"({"kind":"expire","refuse_refresh":true})");
    NerHttpTxn txn = Get("/nodes?filters=isRoot:true");
    AmazonNodeList list;
    EXPECT_FALSE(AcdSendRecvNodeList(m_client, 0, txn, list, m_e, m_m));
    EXPECT_EQ(m_e, 2u);
    EXPECT_EQ(U8(m_m).rfind("Saved Tokens rejected, re-Browse with new OAuth: ", 0), 0u) << U8(m_m);
    EXPECT_TRUE(AcdAccessTokenForTesting(m_client.m_sRootId).IsEmpty());
    ExpectNoSecrets();
}

// When the caller reads the body itself, the client does not refresh the token and repeat the
// request as in the test before. It reports kind 12 and leaves the repeat to the caller.
TEST_F(AcdRequest, AStreamedRequestGivesKind12OnARejectedToken) {
    Start();
    Connect();
    m_fake.Fault(R"({"kind":"expire"})");
    NerHttpTxn txn = Get("/account/quota");
    txn.m_nRespBodyMode = 2; // the body is the caller's to read
    EXPECT_FALSE(AcdSendRecv(m_client, 0, txn, m_e, m_m));
    EXPECT_EQ(m_e, 12u) << U8(m_m);
    EXPECT_NE(U8(m_m).find(": Token has expired"), std::string::npos) << U8(m_m);
}

// Busy answers, server errors and cut connections are repeated until one goes through, so the
// expected requests are the failures plus one: two 503 answers make 3. A 404, or a 500 under
// kAcdNoRetry500, is final after a single request, and its text comes from the body.
TEST_F(AcdRequest, BusyAnswersAreWaitedForAnd500WithFlag2FailsAtOnce) {
    Start();
    Connect();
    struct Case {
        const char* fault;
        int flags;
        bool ok;
        size_t requests;
        const char* text;
    };
    const Case cases[] = {
        {R"({"kind":"status","status":503,"retry_after":0,"count":2,"path":"quota"})", 0, true, 3, ""},
        {R"({"kind":"status","status":429,"count":1,"path":"quota"})", 0, true, 2, ""},
        {R"({"kind":"status","status":500,"count":1,"path":"quota"})", 0, true, 2, ""},
        {R"({"kind":"status","status":500,"count":1,"path":"quota","body":{"message":"inner trouble"}})",
         kAcdNoRetry500, false, 1, ": inner trouble"},
        {R"({"kind":"status","status":404,"count":1,"path":"quota","body":{"error":"nf","error_description":"gone"}})",
         0, false, 1, ": (nf) , gone"},
        {R"({"kind":"cut","count":1,"path":"quota"})", 0, true, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Drops the requests recorded so far; the count below is then that of this case alone.
        m_fake.Take();
        m_fake.Fault(c.fault);
        NerHttpTxn txn = Get("/account/quota");
        AmazonQuota q;
        m_m.Empty();
        EXPECT_EQ(AcdSendRecvQuota(m_client, c.flags, txn, q, m_e, m_m), c.ok) << U8(m_m);
        EXPECT_EQ(m_fake.Take().size(), c.requests);
        if (!c.ok) {
            EXPECT_NE(U8(m_m).find(c.text), std::string::npos) << U8(m_m);
        }
        m_fake.Command("CLEAR");
    }
    // Shows that the retries did pause, and did so on the fake clock.
    EXPECT_FALSE(m_clock.TakeWaits().empty());
}

// A content request is answered with a redirect. The token may go along only if the target is the
// content host itself; a storage host must get the request without it.
TEST_F(AcdRequest, RedirectCarriesTheTokenOnlyToTheContentHost) {
    for (const bool self : {false, true}) {
        SCOPED_TRACE(self ? "redirect to the content host" : "redirect to a storage host");
        acdtest::Fake fake;
        ASSERT_TRUE(fake.Start(m_tls, self ? std::vector<std::string>{"--redirect-self"} : std::vector<std::string>{}));
        AcdClient client;
        client.m_pProgress = &m_sink;
        // Different root ids keep the access tokens of the two rounds apart, since those are
        // stored by root.
        fake.Setup(client, self ? "root-self" : "root-other");
        CStringA token;
        ASSERT_TRUE(client.GetAccessToken(false, token, m_e, m_m)) << U8(m_m);
        ASSERT_TRUE(client.GetMetadataEndPoint(token, m_e, m_m)) << U8(m_m);
        fake.Command("FILL /f.bin 1000");
        // The listing is needed for the node id of the new file, which the content path below is
        // made of.
        NerHttpTxn list;
        list.m_sVerbA = "GET";
        list.m_sUriA = client.m_sMetadataPath + "/nodes/root-0000/children";
        AmazonNodeList nodes;
        ASSERT_TRUE(AcdSendRecvNodeList(client, 0, list, nodes, m_e, m_m)) << U8(m_m);
        ASSERT_EQ(nodes.m_nodes.GetCount(), 1u);
        CStringA path;
        ASSERT_TRUE(client.ConnectContent(client.m_sContentUrl, path, m_e, m_m)) << U8(m_m);
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_sUriA = path + "v1/nodes/" + NerWideToUtf8(nodes.m_nodes.GetHead().m_sName) + "/content";
        // Clears the record, so that seen[0] is the request to the content host and seen[1] the
        // one that followed the redirect.
        fake.Take();
        ASSERT_TRUE(AcdSendRecv(client, kAcdContent, txn, m_e, m_m)) << U8(m_m);
        EXPECT_EQ(txn.m_sRespBodyA.GetLength(), 1000);
        const std::vector<acdtest::Seen> seen = fake.Take();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].listener, self ? "content" : "download");
        EXPECT_EQ(seen[1].auth, self);
    }
}

// The two reply formats give different texts: a message follows a colon, an error code stands in
// brackets, and a description is added after a comma. A short HTML page, here 24 characters, is
// quoted whole.
TEST(AcdErrorText, BodiesOfBothReaders) {
    const std::map<std::string, std::string> cases = {
        {R"({"message":"Node not found","code":"x"})", ": Node not found"},
        {R"({"error":"invalid_grant","error_description":"bad grant"})", ": (invalid_grant) , bad grant"},
        {R"({"error_description":"only this"})", ", only this"},
        {R"({"error":"only_error"})", ": (only_error) "},
        {"<html>Bad gateway</html>", ", <html>Bad gateway</html>"},
        {"<html>" + std::string(40, 'x') + "</html>", ""},
        {"plain text", ""},
        {R"({"message":""})", ""},
    };
    for (const auto& [body, want] : cases) {
        SCOPED_TRACE(body);
        NerHttpTxn txn;
        txn.m_sRespBodyA = body.c_str();
        CStringW text;
        // The return value tells whether there is any text, so callers can append it without a
        // check of their own.
        EXPECT_EQ(AcdGetErrorText(txn, text), !want.empty());
        EXPECT_EQ(U8(text), want);
    }
}

// Unknown members such as x are skipped, while an address of the wrong type, like the number 7,
// counts as missing. A reply that breaks off is an error of its own, even if one address was
// already read.
TEST(AcdEndpoint, ReaderAndAuthorities) {
    struct Case {
        const char* body;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {R"({"contentUrl":"https://c.example/cdproxy/","metadataUrl":"https://m.example/drive/v1/","x":[1]})", true,
         ""},
        {R"({"metadataUrl":"https://m.example/"})", false, "missing contentUrl"},
        {R"({"contentUrl":"https://c.example/","metadataUrl":7})", false, "missing metadataUrl"},
        {R"({"contentUrl":"https://c.example/",)", false, "truncated reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        CStringA body = c.body, meta, content;
        CNerStreamPtr s;
        NerOpenStringReadStream(&body, s);
        DWORD e = 0;
        CStringW m;
        EXPECT_EQ(AmazonEndpointReader(meta, content, *s, e, m), c.ok);
        EXPECT_NE(U8(m).find(c.text), std::string::npos) << U8(m);
    }
    // Authorities are compared as host:port, so the host is put in lower case, the default port
    // 443 is filled in, and path and query are dropped. A host named in the query must not count,
    // as the last line shows.
    EXPECT_EQ(std::string(AcdAuthority("https://Content.Example/x?y").GetString()), "content.example:443");
    EXPECT_EQ(std::string(AcdAuthority("https://127.0.0.1:8443/").GetString()), "127.0.0.1:8443");
    EXPECT_EQ(std::string(AcdAuthority("https://evil.example/?host=127.0.0.1:8443").GetString()), "evil.example:443");
}

// Besides quotes, backslashes and control characters, the slash and the angle brackets are escaped
// too. Other characters go out as UTF-8: the accented letter becomes the two bytes c3 a9.
TEST(AcdNames, JsonOfNames) {
    const std::map<std::u16string, std::string> cases = {
        {u"plain.txt", "\"plain.txt\""},
        {u"quo\"te\\back/slash", "\"quo\\\"te\\\\back\\/slash\""},
        {u"tab\tnl\n<b>", "\"tab\\tnl\\n\\u003cb\\u003e\""},
        {u"caf\u00e9", "\"caf\xc3\xa9\""},
    };
    for (const auto& [name, want] : cases) {
        CStringA json;
        DWORD e = 0;
        CStringW m;
        ASSERT_TRUE(AmazonNameToJson(CStringW(name.c_str()), json, e, m)) << U8(m);
        EXPECT_EQ(std::string(json.GetString()), want);
    }
}

// Settings are checked in a fixed order and the first empty one is named: the secret is reported
// although the redirect address is not set yet either.
TEST(AcdSettings, AnEmptyRegistrationSettingIsNamed) {
    AcdSettings s;
    s.m_sApiUrl = s.m_sAuthPage = s.m_sTokenUrl = "https://x";
    s.m_sClientId = "id";
    DWORD e = 0;
    CStringW m;
    EXPECT_FALSE(s.CheckRegistration(e, m));
    EXPECT_NE(U8(m).find("AcdClientSecret"), std::string::npos) << U8(m);
    s.m_sClientSecret = "sec";
    s.m_sRedirectUri = "https://r/oauth2_redir";
    EXPECT_TRUE(s.CheckRegistration(e, m));
    // The loaded defaults carry no client id, so the check must fail on that setting until one is
    // configured.
    const AcdSettings builtIn = AcdSettings::Load();
    EXPECT_FALSE(builtIn.CheckRegistration(e, m));
    EXPECT_NE(U8(m).find("AcdClientId"), std::string::npos) << U8(m);
}

} // namespace
