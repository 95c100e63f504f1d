// Authentication header parsing and the Digest answers: the challenge and credential lists,
// the scheme a client chooses, the RFC 2617 response values, nonce counting, quoting of the
// Authorization line and the refusal of values that could end it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-auth.h"
#include "portable/http/ner-http-connection.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/string_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::A;

// Turns the library's wide error texts into UTF-8, so they can be compared with plain literals and
// printed in failure messages.
std::string N(const CStringW& s) {
    return A(NerWideToUtf8(s));
}

// One scheme as a test expects it: data is the blob that follows the scheme name, as in an NTLM
// message, and params holds the name=value pairs.
struct SchemeWant {
    std::string data;
    std::map<std::string, std::string> params;
};

// Copies the parser's map into standard maps, which compare independently of the order in which
// the library's map walks its entries.
std::map<std::string, SchemeWant> Collect(const NerHttpAuthSchemes& schemes) {
    std::map<std::string, SchemeWant> out;
    POSITION pos = schemes.GetStartPosition();
    while (pos != nullptr) {
        const auto* pPair = schemes.GetNext(pos);
        // Indexing creates the entry even when the scheme has neither data nor parameters, so a
        // bare "Basic" still shows up as {"basic", {}}.
        SchemeWant& w = out[A(pPair->m_key)];
        // The name is stored twice, as the map's key and inside the value, and the two must agree.
        EXPECT_EQ(A(pPair->m_value.m_sNameA), A(pPair->m_key));
        w.data = A(pPair->m_value.m_sDataA);
        POSITION p2 = pPair->m_value.m_params.GetStartPosition();
        while (p2 != nullptr) {
            const auto* pParam = pPair->m_value.m_params.GetNext(p2);
            w.params[A(pParam->m_key)] = A(pParam->m_value);
        }
    }
    return out;
}

// EXPECT_EQ on two maps compares their values with this operator. The map's own code finds it
// because it sits in the same namespace as SchemeWant.
bool operator==(const SchemeWant& a, const SchemeWant& b) {
    return a.data == b.data && a.params == b.params;
}

struct ParseCase {
    const char* value;
    // False reads the value as a server's challenge, true as a client's credentials, where the
    // text after the scheme name is kept as one blob.
    bool credentials;
    bool ok;
    // The scheme the client would answer with: 1 Basic, 2 Digest, 3 NTLM, 6 Passport1.4, 8 nermd5
    // credentials, and 0 when there is none it can answer. Where several are offered, the table
    // has Digest chosen over Basic and Passport1.4 over Digest, whichever comes first in the line.
    int32_t kind;
    std::map<std::string, SchemeWant> schemes; // checked when ok
    DWORD err;                                 // checked when not ok
    const char* errText;
};

// The failing rows show where the grammar is strict. In "Basic realm=x y" the parser has read
// realm=x and now needs a separator, but finds the word y. In "Basic realm" a parameter name has
// no "=" behind it. A bare "Basic" passes, because a scheme needs no parameters.
TEST(HttpAuthParse, ChallengeAndCredentialValuesTable) {
    const std::vector<ParseCase> cases = {
        {"Basic realm=x", false, true, 1, {{"basic", {"", {{"realm", "x"}}}}}, 0, ""},
        {"Basic", false, true, 1, {{"basic", {}}}, 0, ""},
        {"Basic realm", false, false, 0, {}, NER::kNerErrKindBadData, "bad = after name"},
        {"Basic realm=", false, false, 0, {}, NER::kNerErrKindBadData, "bad token after name ="},
        {"Basic realm=x y", false, false, 0, {}, NER::kNerErrKindBadData, "no , after name=value"},
        {"", false, false, 0, {}, kNerErrKindServerAuth, "no auth header"},
        {"   ", false, false, 0, {}, kNerErrKindServerAuth, "no authentication methods"},
        // Two challenges on one line: a word without "=" after "name=value," starts the next.
        {"Digest realm=\"r 1\", nonce=\"abc\", qop=\"auth,auth-int\", Basic realm=\"b\"",
         false,
         true,
         2,
         {{"digest", {"", {{"realm", "r 1"}, {"nonce", "abc"}, {"qop", "auth,auth-int"}}}},
          {"basic", {"", {{"realm", "b"}}}}},
         0,
         ""},
        // Repeated header lines arrive joined by "; ".
        {"Negotiate; NTLM", false, true, 3, {{"negotiate", {}}, {"ntlm", {}}}, 0, ""},
        {"Negotiate", false, true, 0, {{"negotiate", {}}}, 0, ""},
        {"NTLM TlRMTVNTUAACAAAA==", false, true, 3, {{"ntlm", {"TlRMTVNTUAACAAAA==", {}}}}, 0, ""},
        // Scheme names fold to lower case; parameter names are kept exactly.
        {"DIGEST Realm=\"x\", nonce=n",
         false,
         true,
         2,
         {{"digest", {"", {{"Realm", "x"}, {"nonce", "n"}}}}},
         0,
         ""},
        // The system's own schemes have no client side: a client answers Basic instead.
        {"NerAuth realm=a; nermd5 realm=b; Basic realm=c",
         false,
         true,
         1,
         {{"nerauth", {"", {{"realm", "a"}}}},
          {"nermd5", {"", {{"realm", "b"}}}},
          {"basic", {"", {{"realm", "c"}}}}},
         0,
         ""},
        {"nerauth realm=a", false, true, 0, {{"nerauth", {"", {{"realm", "a"}}}}}, 0, ""},
        {"Passport1.4 lc=1033; Digest nonce=n",
         false,
         true,
         6,
         {{"passport1.4", {"", {{"lc", "1033"}}}}, {"digest", {"", {{"nonce", "n"}}}}},
         0,
         ""},
        // A scheme offered twice merges its parameters, a later value winning.
        {"Basic realm=a, charset=x; Basic realm=b",
         false,
         true,
         1,
         {{"basic", {"", {{"realm", "b"}, {"charset", "x"}}}}},
         0,
         ""},
        // Credentials mode: the Base64 blob after Basic is kept whole.
        {"Basic dXNlcjpwYXNzd29yZA==", true, true, 1, {{"basic", {"dXNlcjpwYXNzd29yZA==", {}}}}, 0, ""},
        {"nermd5 abc=", true, true, 8, {{"nermd5", {"abc=", {}}}}, 0, ""},
        // An unterminated quoted value runs to the end.
        {"Digest nonce=\"abc", false, true, 2, {{"digest", {"", {{"nonce", "abc"}}}}}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        NerHttpAuthSchemes schemes;
        // Starts at a value that no case expects, so the check below also proves that the parser
        // writes the kind, and sets it to 0 when it fails.
        int32_t kind = -5;
        DWORD err = 0;
        CStringW sErr;
        const bool ok = NerHttpParseAuthHeader(CStringA(c.value), schemes, kind, c.credentials, err, sErr);
        ASSERT_EQ(ok, c.ok) << N(sErr);
        EXPECT_EQ(kind, c.ok ? c.kind : 0);
        if (ok) {
            // Compares the complete set of schemes, so an extra scheme or parameter fails the case
            // just as a lost one does.
            EXPECT_EQ(Collect(schemes), c.schemes);
        } else {
            EXPECT_EQ(err, c.err);
            EXPECT_EQ(N(sErr), c.errText);
        }
    }
}

// Reads one text twice. Without the flag "=" is an ordinary character and a=b stays one word; with
// it, a, = and b come out separately. In both passes "," and ";" are tokens of their own, and the
// quoted part loses its quotes but keeps the separators inside it, so the results are five tokens
// and nine.
TEST(HttpAuthParse, TokenizerSplitsWordsQuotesAndSeparators) {
    const CStringA text(" a=b ,\t\"q ;,=\" ;c=d");
    std::vector<std::string> words, params;
    for (bool eq : {false, true}) {
        // pos and end carry the tokenizer's state from call to call, so each pass begins with
        // fresh ones.
        int pos = 0;
        bool end = false;
        CStringA tok;
        // Twenty calls are more than enough for nine tokens and the end. A tokenizer that stopped
        // advancing would leave the loop with end still false and fail the check below, instead of
        // hanging the run.
        for (int guard = 0; guard < 20; ++guard) {
            NerHttpNextParamToken(tok, text, eq, pos, end);
            if (end)
                break;
            (eq ? params : words).push_back(A(tok));
        }
        EXPECT_TRUE(end);
        EXPECT_TRUE(tok.IsEmpty());
    }
    EXPECT_EQ(words, (std::vector<std::string>{"a=b", ",", "q ;,=", ";", "c=d"}));
    EXPECT_EQ(params, (std::vector<std::string>{"a", "=", "b", ",", "q ;,=", ";", "c", "=", "d"}));
}

// The parser and the tokenizer on arbitrary bytes: under the address sanitizer any read past
// the value fails the run; every answer must be one of the documented outcomes.
TEST(HttpAuthParse, SurvivesArbitraryInput) {
    // The fixed seed gives the same inputs on each run, so a failing round can be repeated.
    std::mt19937 rng(35);
    // Mixes the letters of scheme names with separators, quotes, line breaks and two bytes outside
    // printable ASCII. Taking sizeof minus one leaves out the literal's closing zero, so no zero
    // byte is generated.
    const char alphabet[] = "abcdeBasicDigestNTLM =,;\"\t\\\r\n\x01\xff";
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 47, so the empty value is covered too. Odd rounds parse as
        // credentials, even ones as a challenge.
        const int len = static_cast<int>(rng() % 48);
        std::string s;
        for (int i = 0; i < len; ++i)
            s.push_back(alphabet[rng() % (sizeof(alphabet) - 1)]);
        NerHttpAuthSchemes schemes;
        int32_t kind = 0;
        DWORD err = 0;
        CStringW sErr;
        const bool ok =
            NerHttpParseAuthHeader(CStringA(s.data(), len), schemes, kind, (round & 1) != 0, err, sErr);
        if (ok) {
            // Success promises at least one scheme, even when the kind is 0 because the client
            // cannot answer it.
            ASSERT_FALSE(schemes.IsEmpty()) << s;
            ASSERT_TRUE(kind == 0 || kind == 1 || kind == 2 || kind == 3 || kind == 6 || kind == 8 ||
                        kind == 10)
                << s;
        } else {
            // The same two failures as in the table: a value that holds no scheme, or one that
            // breaks the grammar. Both must come with a text.
            ASSERT_TRUE(err == kNerErrKindServerAuth || err == NER::kNerErrKindBadData) << s;
            ASSERT_FALSE(sErr.IsEmpty()) << s;
        }
    }
}

// Fills the caller's map from a challenge that must choose Digest, and returns that same map. The
// value is read as a C string and ends at its first zero byte, so the test with embedded zeros
// calls the parser directly.
NerHttpAuthSchemes& Parse(NerHttpAuthSchemes& schemes, const char* value) {
    int32_t kind = 0;
    DWORD err = 0;
    CStringW sErr;
    EXPECT_TRUE(NerHttpParseAuthHeader(CStringA(value), schemes, kind, false, err, sErr)) << value;
    EXPECT_EQ(kind, kNerHttpAuthDigest) << value;
    return schemes;
}

// The example exchange of RFC 2617 section 3.5, with its client nonce put in place of ours.
TEST(HttpAuthDigest, AnswersTheRfcExampleAndCountsNonces) {
    NerHttpAuthSchemes schemes;
    Parse(schemes,
          "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
          "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    NerHttpDigestSession digest;
    // Starts as true to show that OnChallenge sets it to false for a first challenge.
    bool stale = true;
    DWORD err = 0;
    CStringW sErr;
    ASSERT_TRUE(digest.OnChallenge(schemes, u"Mufasa", u"Circle Of Life", stale, err, sErr));
    EXPECT_FALSE(stale);
    EXPECT_EQ(digest.m_nQop, 1) << "qop is exactly auth-int only for 2";
    // The session key is the MD5 of "user:realm:password". OnChallenge computes it once, which is
    // why BuildAuthorization needs the user name again but not the password.
    EXPECT_EQ(A(digest.m_sSessKeyA), "939e7578ed9e3c518a452acee763bce9");
    // The client nonce is eight lower-case hex digits, checked by form because its value is not
    // the one from the example.
    ASSERT_EQ(digest.m_sCNonceA.GetLength(), 8);
    EXPECT_EQ(digest.m_sCNonceA.SpanIncluding("0123456789abcdef").GetLength(), 8);
    // Must happen before the line is built, because the response hashes the client nonce. It can
    // follow OnChallenge because with plain MD5 the session key does not contain it; with MD5-sess
    // it would, and the key would no longer fit.
    digest.m_sCNonceA = "0a4f113b";
    CStringA line;
    digest.BuildAuthorization(line, "GET", "/dir/index.html", u"Mufasa");
    // The response is the MD5 of session key, nonce, count, client nonce, qop and the MD5 of
    // "GET:/dir/index.html", joined by colons. A change to any of them, even to the count alone,
    // gives another value.
    EXPECT_EQ(A(line), "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
                       "uri=\"/dir/index.html\",algorithm=MD5,nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
                       "cnonce=\"0a4f113b\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\",qop=auth,nc=00000001,"
                       "response=\"6629fae49393a05397450978507c4ef1\"\r\n");
    // The same call again changes the line: each answer uses up one count, written as eight hex
    // digits.
    digest.BuildAuthorization(line, "GET", "/dir/index.html", u"Mufasa");
    EXPECT_NE(A(line).find(",nc=00000002,"), std::string::npos) << A(line);
    EXPECT_EQ(digest.m_nNonceCount, 2u);

    // A new (stale) challenge starts the count again, under a new client nonce.
    NerHttpAuthSchemes again;
    // The stale flag is recognised in capitals too. This challenge has no opaque, so the old one
    // must not linger in the session and be sent back.
    Parse(again, "Digest realm=\"testrealm@host.com\", qop=auth, nonce=\"other\", stale=TRUE");
    ASSERT_TRUE(digest.OnChallenge(again, u"Mufasa", u"Circle Of Life", stale, err, sErr));
    EXPECT_TRUE(stale);
    EXPECT_EQ(digest.m_nNonceCount, 0u);
    EXPECT_NE(A(digest.m_sCNonceA), "0a4f113b");
    digest.BuildAuthorization(line, "GET", "/", u"Mufasa");
    EXPECT_NE(A(line).find(",nc=00000001,"), std::string::npos) << A(line);
    EXPECT_EQ(A(line).find("opaque="), std::string::npos) << "no opaque in the new challenge";
}

// RFC 2617's own example of a server that offers no qop: the answer is the first Digest form,
// without client nonce and count, and the response is the one such a server computes.
TEST(HttpAuthDigest, AChallengeWithoutQopIsAnsweredInTheFormItExpects) {
    NerHttpAuthSchemes schemes;
    Parse(schemes, "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"");
    NerHttpDigestSession digest;
    bool stale = true;
    DWORD err = 0;
    CStringW sErr;
    ASSERT_TRUE(digest.OnChallenge(schemes, u"Mufasa", u"Circle Of Life", stale, err, sErr));
    EXPECT_FALSE(stale);
    // 0 means that no qop was offered. The response is then the MD5 of just the session key, the
    // nonce and the hash of method and URI, which is why the line carries no cnonce, qop or nc.
    EXPECT_EQ(digest.m_nQop, 0);
    CStringA line;
    digest.BuildAuthorization(line, "GET", "/dir/index.html", u"Mufasa");
    EXPECT_EQ(A(line), "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
                       "uri=\"/dir/index.html\",algorithm=MD5,nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
                       "response=\"670fd8c2df070c60b045671b8b24ff02\"\r\n");
    // With no nc in the line there is nothing to count, so the counter stays at 0.
    EXPECT_EQ(digest.m_nNonceCount, 0u);
}

// The first two sessions share the nonce but have different users and passwords, and still get the
// same client nonce. The third has the first one's user and password under another nonce and gets
// a different one. So the client nonce follows the server's nonce and not the login.
TEST(HttpAuthDigest, ClientNonceStaysForANonceAndPartsForAnother) {
    NerHttpAuthSchemes a, b;
    Parse(a, "Digest realm=r, nonce=n1, qop=auth");
    Parse(b, "Digest realm=r, nonce=n2, qop=auth");
    NerHttpDigestSession d1, d2, d3;
    bool stale = false;
    DWORD err = 0;
    CStringW sErr;
    ASSERT_TRUE(d1.OnChallenge(a, u"u", u"p", stale, err, sErr));
    ASSERT_TRUE(d2.OnChallenge(a, u"other", u"q", stale, err, sErr));
    ASSERT_TRUE(d3.OnChallenge(b, u"u", u"p", stale, err, sErr));
    EXPECT_EQ(A(d1.m_sCNonceA), A(d2.m_sCNonceA));
    EXPECT_NE(A(d1.m_sCNonceA), A(d3.m_sCNonceA));
}

TEST(HttpAuthDigest, WithoutQopAndWithMd5Sess) {
    bool stale = false;
    DWORD err = 0;
    CStringW sErr;
    const char* nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    // The same nonce, and the key that the RFC example's login gives, so the expected response can
    // be written out here.
    const std::string ha1 = "939e7578ed9e3c518a452acee763bce9";
    {
        // No qop offered: the older answer without cnonce and nc (still m_nQop 1 after any
        // challenge, so the count is sent; a session never challenged answers without).
        NerHttpDigestSession digest;
        // The fields are set by hand in place of OnChallenge. Key, nonce, method and URI equal
        // those of the test without qop above, and so does the response.
        digest.m_sSessKeyA = ha1.c_str();
        digest.m_sNonceA = nonce;
        digest.m_sRealmA = "testrealm@host.com";
        CStringA line;
        digest.BuildAuthorization(line, "GET", "/dir/index.html", u"Mufasa");
        EXPECT_EQ(A(line),
                  "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
                  "uri=\"/dir/index.html\",algorithm=MD5,nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
                  "response=\"670fd8c2df070c60b045671b8b24ff02\"\r\n");
        EXPECT_EQ(digest.m_nNonceCount, 0u);
    }
    {
        NerHttpAuthSchemes schemes;
        // The algorithm name is matched without regard to case, while the answer below spells it
        // MD5-sess.
        Parse(schemes, "Digest realm=\"testrealm@host.com\", algorithm=md5-SESS, qop=auth-int, "
                       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"");
        NerHttpDigestSession digest;
        ASSERT_TRUE(digest.OnChallenge(schemes, u"Mufasa", u"Circle Of Life", stale, err, sErr));
        EXPECT_TRUE(digest.m_bMd5Sess);
        EXPECT_EQ(digest.m_nQop, 2);
        CStringA sess;
        // With MD5-sess the key is hashed once more together with the nonce and the client nonce.
        // The client nonce is made inside OnChallenge, so the expected key has to be computed from
        // the session instead of being written as a constant.
        sess.Format("%s:%s:%s", ha1.c_str(), nonce, digest.m_sCNonceA.GetString());
        EXPECT_EQ(A(digest.m_sSessKeyA), A(NerMd5Hex(sess)));
        CStringA line;
        digest.BuildAuthorization(line, "GET", "/dir/index.html", u"Mufasa");
        EXPECT_NE(A(line).find(",algorithm=MD5-sess,"), std::string::npos) << A(line);
        EXPECT_NE(A(line).find(",qop=auth,nc=00000001,"), std::string::npos)
            << "auth-int is answered as auth";
    }
}

TEST(HttpAuthDigest, QuotedValuesAreEscaped) {
    NerHttpAuthSchemes schemes;
    // The realm holds one backslash, doubled here for C++. In the answer it must come out as two,
    // and each quote in the user name and the URI gets a backslash in front; otherwise a quote
    // would end its value early.
    Parse(schemes, "Digest realm=back\\slash, nonce=n, opaque=o");
    NerHttpDigestSession digest;
    bool stale = false;
    DWORD err = 0;
    CStringW sErr;
    ASSERT_TRUE(digest.OnChallenge(schemes, u"me \"x\"", u"p", stale, err, sErr));
    CStringA line;
    digest.BuildAuthorization(line, "GET", "/a\"b", u"me \"x\"");
    const std::string s = A(line);
    EXPECT_NE(s.find("username=\"me \\\"x\\\"\","), std::string::npos) << s;
    EXPECT_NE(s.find(",realm=\"back\\\\slash\","), std::string::npos) << s;
    EXPECT_NE(s.find(",uri=\"/a\\\"b\","), std::string::npos) << s;
    // The first carriage return is the one in the closing line end, so no other stands before it.
    EXPECT_EQ(s.find('\r'), s.size() - 2) << "one line only";
}

TEST(HttpAuthDigest, RefusesLineBreaksAndNulInUserAndChallenge) {
    // Both fields are string objects with a length, since some cases contain a zero byte that a C
    // string would cut off.
    struct Case {
        std::u16string user;
        std::string value;
    };
    const std::vector<Case> cases = {
        {u"a\r\nX-Evil: 1", "Digest realm=r, nonce=n"},
        {u"a\nb", "Digest realm=r, nonce=n"},
        {std::u16string(u"a\0b", 3), "Digest realm=r, nonce=n"},
        {u"user", std::string("Digest realm=\"r\rX\", nonce=n")},
        {u"user", std::string("Digest realm=\"r\0x\", nonce=n", 27)},
        {u"user", std::string("Digest realm=r, nonce=\"n\nX\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        NerHttpAuthSchemes schemes;
        int32_t kind = 0;
        DWORD err = 0;
        CStringW sErr;
        // The parser accepts these values; refusing them is left to OnChallenge, the last step
        // before they would become part of a session. A line break in one of them would end the
        // Authorization line and turn the rest into a header of its own.
        ASSERT_TRUE(NerHttpParseAuthHeader(CStringA(c.value.data(), static_cast<int>(c.value.size())),
                                           schemes, kind, false, err, sErr));
        NerHttpDigestSession digest;
        bool stale = false;
        err = 0;
        EXPECT_FALSE(digest.OnChallenge(schemes, testutil::W(c.user), u"p", stale, err, sErr));
        EXPECT_EQ(err, NER::kNerErrKindGeneral);
        // The refusal leaves no session key behind, so the rejected login cannot be used for an
        // answer.
        EXPECT_TRUE(digest.m_sSessKeyA.IsEmpty());
    }
}

TEST(HttpAuthDigest, AnswerWithoutAChallengeIsReported) {
    // Has to exist before BuildAuthorization is called, so that it catches the report. Exactly one
    // is expected for a session that has neither key nor nonce.
    kr_string_test::ReportRecorder reports;
    NerHttpDigestSession digest;
    CStringA line;
    digest.BuildAuthorization(line, "GET", "/", u"u");
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_FALSE(line.IsEmpty()) << "the line is built all the same";
}

} // namespace
