// The OAuth2 token request against the provider stand-in over HTTPS with the test CA: codes and
// refresh tokens, the form body as the provider decodes it, refusals, and replies the JSON
// reader must take or refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/tests/support/oauth2_provider.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace {

using oauth2test::kClientId;
using oauth2test::kClientSecret;
using oauth2test::Member;

std::string T(const CStringW& s) {
    return testutil::A(NER::NerWideToUtf8(s));
}
// The length is passed along, so a zero byte inside a token would not cut the copy short.
std::string A(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One call of the token request and what it gave.
struct Outcome {
    // The defaults are those of a failed call. The three token strings are overwritten with
    // whatever the call left in its arguments, on failure too.
    bool ok = false;
    DWORD eErr = 0;
    std::string text;
    std::string access, refresh, expires;
    BYTE invalidGrant = 0;
};

// A code that is not empty asks for the first tokens, even when a refresh token is passed as well;
// with an empty code the request refreshes with refreshIn. An empty redirectUri or verifier leaves
// its form member out.
Outcome Request(const NER::NerHttpConnParams& params, const std::string& code, const std::string& refreshIn,
                const std::string& redirectUri = "http://localhost:12332/oauth2callback",
                const std::string& verifier = "", const char* clientId = kClientId,
                const char* secret = kClientSecret) {
    Outcome out;
    // refresh goes in and comes out: it carries the caller's token and may be replaced by the
    // reply's. The other two start as "stale", so a call that failed to clear or set them would
    // show.
    CStringA refresh(refreshIn.c_str()), access("stale"), expires("stale");
    CStringW sErr;
    out.ok =
        KrOAuth2RequestToken(params, clientId, secret, redirectUri.c_str(), code.c_str(), refresh, access,
                             expires, out.invalidGrant, nullptr, out.eErr, sErr, verifier.c_str());
    out.text = T(sErr);
    out.access = A(access);
    out.refresh = A(refresh);
    out.expires = A(expires);
    return out;
}

// The reply wanted from the provider is put into the request path itself: the status as a number,
// the body in base64, so quotes and braces need no escaping of their own.
std::string Canned(int status, const std::string& body) {
    return "/canned?status=" + std::to_string(status) +
           "&body=" + A(NerBase64Encode(CStringA(body.c_str()), true));
}

class OAuth2Token : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test starts a provider on
    // an environment that is not ready.
    void SetUp() override { ASSERT_TRUE(m_tls.Ready()) << m_tls.Error(); }
    tlstest::TlsEnvironment m_tls;
};

// Codes and tokens hold "+", "/", "=" and "&": sent without form encoding, the provider would
// read another code (or two members) and refuse it.
constexpr const char* kSeedCode = "seed+c/d=e&f";
// Sent raw, this would be decoded as "rt seed/1=2" and a second member named "3".
constexpr const char* kSeedRefresh = "rt+seed/1=2&3";

TEST_F(OAuth2Token, CodeAndRefreshReachTheProviderAsSent) {
    oauth2test::Provider provider(m_tls);
    ASSERT_TRUE(provider.Start({"--code", kSeedCode, "--refresh", kSeedRefresh})) << provider.Error();
    const NER::NerHttpConnParams params = provider.TokenParams("/token");

    // The old refresh token is passed to show two things: the code takes precedence, and the token
    // from the reply replaces it.
    const Outcome code = Request(params, kSeedCode, "old refresh");
    ASSERT_TRUE(code.ok) << code.text << "\n" << provider.Output();
    EXPECT_EQ(code.access.rfind("at+", 0), 0u) << code.access;
    EXPECT_EQ(code.refresh.rfind("rt+", 0), 0u) << code.refresh;
    EXPECT_EQ(code.expires, "") << "a number is not a string value";

    const Outcome refresh = Request(params, "", kSeedRefresh);
    ASSERT_TRUE(refresh.ok) << refresh.text;
    EXPECT_EQ(refresh.access.rfind("at2+", 0), 0u) << refresh.access;
    EXPECT_EQ(refresh.refresh, kSeedRefresh) << "a reply without a refresh token keeps the caller's";
    EXPECT_EQ(refresh.expires, "3599");

    const std::vector<std::string> got = provider.Lines("TOKEN ");
    // The size is fatal because got[0] and got[1] are read next; a missing request would index
    // past the end.
    ASSERT_EQ(got.size(), 2u) << provider.Output();
    EXPECT_TRUE(Has(got[0], Member("code", kSeedCode))) << got[0];
    EXPECT_TRUE(Has(got[0], Member("grant_type", "authorization_code"))) << got[0];
    EXPECT_TRUE(Has(got[0], Member("redirect_uri", "http://localhost:12332/oauth2callback"))) << got[0];
    EXPECT_TRUE(Has(got[0], Member("client_secret", kClientSecret))) << got[0];
    EXPECT_TRUE(Has(got[0], Member("type", "application/x-www-form-urlencoded"))) << got[0];
    EXPECT_FALSE(Has(got[0], "code_verifier")) << got[0];
    EXPECT_TRUE(Has(got[1], Member("refresh_token", kSeedRefresh))) << got[1];
    EXPECT_TRUE(Has(got[1], Member("grant_type", "refresh_token"))) << got[1];
    // The quotes are part of the search, so a longer name such as code_verifier could not match by
    // accident.
    EXPECT_FALSE(Has(got[1], "\"code\"")) << got[1];
}

TEST_F(OAuth2Token, RedirectUriAndVerifierOnlyWhenGiven) {
    oauth2test::Provider provider(m_tls);
    ASSERT_TRUE(provider.Start({"--code", "c1", "--code", "c2"})) << provider.Error();
    const NER::NerHttpConnParams params = provider.TokenParams("/token");
    // The provider is given both codes at the start, one for each request, so neither call uses a
    // code a second time.
    ASSERT_TRUE(Request(params, "c1", "", "").ok);
    ASSERT_TRUE(Request(params, "c2", "", "", "verifier-x+y").ok);
    const std::vector<std::string> got = provider.Lines("TOKEN ");
    ASSERT_EQ(got.size(), 2u);
    // The raw body shows what is absent: grant_type follows the code directly, with no empty
    // redirect_uri in between. The search also pins the order of the members.
    EXPECT_TRUE(Has(got[0], "\"raw\": \"client_id=kr-client&client_secret=kr-secret&code=c1&grant_type="))
        << got[0];
    EXPECT_TRUE(Has(got[1], Member("code_verifier", "verifier-x+y"))) << got[1];
}

TEST_F(OAuth2Token, RefusalsAndRepliesTheReaderRefuses) {
    oauth2test::Provider provider(m_tls);
    ASSERT_TRUE(provider.Start()) << provider.Error();
    struct Case {
        const char* name;
        std::string path;
        const char* code; // empty: refresh mode with "rt-1"
        bool ok;
        DWORD eErr;
        BYTE invalidGrant;
        const char* text; // the beginning of the error text, or of the access token
    };
    // In a row that must fail, eErr 0 stands for "any code but 0". The malformed object lacks the
    // comma after "a", so the reader meets a quote, hexadecimal 22, where it cannot go on. A token
    // that is a number counts as missing, and one in a nested object is not taken in its place.
    const Case cases[] = {
        {"unknown refresh token", "/token", "", false, 0, 1, "Refreshing token: "},
        {"unknown code", "/token", "nope", false, 0, 1, "Obtaining initial tokens: "},
        {"server error without invalid_grant", Canned(500, "{\"error\": \"temporarily_unavailable\"}"), "x",
         false, 0, 0, "Obtaining initial tokens: "},
        {"malformed JSON", Canned(200, "{\"access_token\": \"a\" \"expires_in\": \"1\"}"), "x", false, 6, 0,
         "Oarsing in Obtaining initial tokens: JSON syntax error: unexpected char '\"'(22) at position"},
        {"not an object", Canned(200, "[\"access_token\"]"), "", false, 6, 0,
         "Oarsing in Refreshing token: JSON syntax error: unexpected char '['"},
        {"empty object", Canned(200, "{}"), "x", false, 6, 0,
         "Missing access_token in response, in Obtaining initial tokens"},
        {"access token not a string",
         Canned(200, "{\"access_token\": 17, \"deep\": {\"access_token\": \"no\"}}"), "x", false, 6, 0,
         "Missing access_token in response, in Obtaining initial tokens"},
        {"single quotes, bare names and skipped members",
         Canned(200, "{'access_token': 'at-q', bare: [1, {\"x\": \"}\"}], \"user_id\": \"u1\", \"n\": null}"),
         "x", true, 0, 0, "at-q"},
        {"name matched by case", Canned(200, "{\"Access_Token\": \"A\", \"access_token\": \"a\"}"), "x", true,
         0, 0, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row passes "rt-1", but only those with an empty code send it. The provider was
        // started without any known code or refresh token, so both requests to "/token" are
        // refused.
        const Outcome out = Request(provider.TokenParams(c.path), c.code, "rt-1");
        EXPECT_EQ(out.ok, c.ok) << out.text;
        EXPECT_EQ(out.invalidGrant, c.invalidGrant);
        if (c.ok) {
            // On success the text is compared as the whole access token, not just its beginning.
            EXPECT_EQ(out.access, c.text);
            continue;
        }
        if (c.eErr != 0)
            EXPECT_EQ(out.eErr, c.eErr);
        else
            EXPECT_NE(out.eErr, 0u);
        // Only the beginning is compared, since what follows depends on the provider's reply or on
        // a position in the text.
        EXPECT_EQ(out.text.rfind(c.text, 0), 0u) << out.text;
        EXPECT_EQ(out.access, "") << "no stale access token is left";
        EXPECT_EQ(out.expires, "");
    }
}

TEST_F(OAuth2Token, MissingInputsSendNothing) {
    oauth2test::Provider provider(m_tls);
    ASSERT_TRUE(provider.Start()) << provider.Error();
    const NER::NerHttpConnParams params = provider.TokenParams("/token");
    struct Case {
        const char* clientId;
        const char* secret;
        const char* code;
        const char* refresh;
        const char* text;
    } const cases[] = {
        {"", kClientSecret, "c", "", "empty client ID"},
        {kClientId, "", "c", "", "empty client secret"},
        {kClientId, kClientSecret, "", "", "authorization_code and refresh_token are both empty"},
    };
    for (const Case& c : cases) {
        // The empty redirect URI and verifier are no errors, so each row fails for the one input
        // its text names.
        const Outcome out = Request(params, c.code, c.refresh, "", "", c.clientId, c.secret);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.eErr, 6u);
        EXPECT_EQ(out.text, c.text);
    }
    // The inputs are checked before the request goes out: the provider has seen none of the three
    // calls.
    EXPECT_TRUE(provider.Lines("TOKEN ").empty()) << provider.Output();
}

TEST(OAuth2TokenReply, EmptyObjectIsAccepted) {
    CStringA text("  { } ");
    CNerStreamPtr reader;
    // The stream is opened on the address of text, so text is declared first and outlives the
    // reader.
    NerOpenStringReadStream(&text, reader);
    NER::KrOAuth2TokenReply reply;
    DWORD eErr = 0;
    CStringW sErr;
    // The reader itself accepts a reply without an access token. The refusal "Missing access_token
    // in response" comes from the token request around it, as the "empty object" row above shows.
    EXPECT_TRUE(NER::KrOAuth2ReadTokenReply(reply, *reader, eErr, sErr)) << T(sErr);
    EXPECT_TRUE(reply.m_sAccessToken.IsEmpty());
}

} // namespace
