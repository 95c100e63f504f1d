// The NerAuth exchange as the server's authorization check runs it, against a user check of the
// test's own that answers the kind-10 auth data the file server's never gives: both ways of
// keeping an exchange (per connection, and in the shared table any connection may continue),
// and the refusals of a wrong proof, a replayed client-final message and an unknown session.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "kr-server/core/auth.h"
#include "kr-server/core/nerauth.h"
#include "kr-server/core/scram.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-auth.h"
#include "portable/net/ner-server-txn.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/socket_test_util.h"

namespace {

using sockettest::S;

const CStringA kRealm("Korvelan Server");
const char* const kPassword = "Tr0ub4dor&3";

// What the user store answers: the auth data of kPassword for "bob" under m_method.
struct Store {
    // Methods count from 1 here, while the stored text counts from 0: text starting with "0:"
    // parses to method 1.
    int32_t method = 1;
    int32_t iterations = 4096;
    CStringA salt = CStringA("sodium-chloride!");
    CStringA overrideData; // answered as it stands when set
    int kind10Asked = 0;
};

// The callback that Check hands over, with the Store as its context. It answers one kind of data
// for one user; for anything else it fails with code 2 and a text that the tests find again in the
// verdict.
bool StoreCheck(const CStringW& userIn, CStringW& userOut, int32_t kind, CStringA& expected, void* pContext,
                DWORD& eErr, CStringW& sErr) {
    auto* pStore = static_cast<Store*>(pContext);
    if (kind != kNerAuthNerAuthData || !(userIn == CStringW(u"bob"))) {
        eErr = 2;
        sErr = u"no such user";
        return false;
    }
    ++pStore->kind10Asked;
    userOut = userIn;
    if (!pStore->overrideData.IsEmpty()) {
        expected = pStore->overrideData;
        return true;
    }
    return NerAuthMakeData(pStore->method, kPassword, pStore->salt, pStore->iterations, expected);
}

struct Verdict {
    bool ok = false;
    DWORD code = 0;
    std::string text;
};

// Runs one request. The transaction is new each time, so whatever lasts from one request to the
// next must sit in auth or in the shared table. Passing the same auth again stands for the same
// connection, and a new one for another connection.
Verdict Check(NerServerAuth& auth, Store& store, const CStringA& header) {
    NerServerTxn txn;
    Verdict v;
    CStringW sErr;
    v.ok = NerCheckAuthorizationHeader(auth, txn, header, kRealm, StoreCheck, &store, v.code, sErr);
    v.text = S(sErr);
    return v;
}

CStringA FirstHeader(const char* user, const char* clientNonce, const char* realm = "Korvelan Server") {
    // The text after "n,," is what FinalHeader takes as clientFirstBare. Both must agree to the
    // byte, because the proof is computed over it.
    const CStringA first = CStringA("n,,n=") + user + ",r=" + clientNonce;
    CStringA header("NerAuth ");
    if (realm != nullptr)
        header += CStringA("realm=\"") + realm + "\", ";
    return header + "data=\"" + NerBase64Encode(first) + "\"";
}

struct Challenge {
    std::string sid;
    CStringA serverFirst;
};

Challenge ReadChallenge(const CStringA& line) {
    static const std::regex form("WWW-Authenticate: NerAuth (?:sid=\"([A-Za-z0-9_-]{22})\",)?data=\"([^\"]+)\"\r\n");
    std::smatch m;
    // The match results point into this string, so it needs a name and must outlive them.
    const std::string text(line.GetString());
    Challenge c;
    EXPECT_TRUE(std::regex_match(text, m, form)) << text;
    // A failed match leaves m empty, so size 3 (the whole match and two groups) means success.
    // Without a sid in the line, the first group is empty and so is c.sid.
    if (m.size() == 3) {
        c.sid = m[1];
        c.serverFirst = NerBase64Decode(CStringA(std::string(m[2]).c_str()));
    }
    return c;
}

// The client's final message for the server-first message under the password.
CStringA FinalHeader(const std::string& sid, const char* clientFirstBare, const CStringA& serverFirst,
                     const char* password, const Store& store, const char* clientPart = nullptr) {
    const std::string sf(serverFirst.GetString());
    const size_t rEnd = sf.find(',');
    // The message starts with "r=" and the nonce ends at the first comma: in "r=abcXYZ,s=..." the
    // comma is at 8, so 6 characters from position 2 give "abcXYZ".
    std::string nonce = sf.substr(2, rEnd - 2);
    if (clientPart != nullptr) {
        const std::string bare(clientFirstBare);
        const std::string original = bare.substr(bare.find(",r=") + 3);
        // Swaps only the client's share of the nonce and keeps the server's. With "cLiEnT-nOnCe"
        // the first 12 characters go and the rest follows the new part.
        nonce = clientPart + nonce.substr(original.size());
    }
    const int32_t method = NerAuthScramMethod(store.method);
    CStringA salted, clientKey, storedKey, serverKey;
    // Salt and iterations come from the store, not from the server's message, so the store must
    // still hold what the challenge was made from.
    EXPECT_TRUE(ScramDeriveKeys(method, password, store.salt, store.iterations, salted, clientKey, storedKey,
                                serverKey));
    ScramServerState hashes;
    ScramSelectHashes(hashes, method);
    const CStringA withoutProof = CStringA("c=biws,r=") + nonce.c_str();
    // Both sides build this text on their own, so one differing byte in any of the three parts
    // makes the proof fail.
    const CStringA authMessage = CStringA(clientFirstBare) + "," + serverFirst + "," + withoutProof;
    const CStringA signature = ScramHmac(hashes, storedKey, authMessage);
    CStringA proof = clientKey;
    // The proof is the client key XORed with the signature. The server, which knows the signature,
    // can undo that, hash the key and compare it with the stored one.
    for (int i = 0; i < proof.GetLength() && i < signature.GetLength(); ++i)
        proof.SetAt(i, static_cast<char>(proof[i] ^ signature[i]));
    const CStringA final = withoutProof + ",p=" + NerBase64Encode(proof);
    return CStringA("NerAuth sid=\"") + sid.c_str() + "\", data=\"" + NerBase64Encode(final) + "\"";
}

// The clock is handed over as a plain function, so its time has to be a global that the tests move
// on by hand.
int64_t g_now = 1'000'000;
int64_t TestClock() {
    return g_now;
}

class NerAuthExchange : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The session table belongs to the whole process, so it is emptied before and after each
        // test to keep the session counts exact.
        NerAuthSessionTableClear();
        g_now = 1'000'000;
        NerAuthSetClockForTest(&TestClock);
        m_auth.m_bSharedNerAuth = GetParam();
    }
    void TearDown() override {
        NerAuthSetClockForTest(nullptr);
        NerAuthSessionTableClear();
    }

    // The first request and its challenge.
    Challenge Begin(NerServerAuth& auth, const char* clientNonce = "cLiEnT-nOnCe") {
        // A good first message still counts as not authorized: it gives code 2 and a bracketed
        // text, and the challenge waits in m_nerAuth. NerAuthGetChallenge hands it out once, and
        // after that nothing is pending.
        const Verdict first = Check(auth, m_store, FirstHeader("bob", clientNonce));
        EXPECT_FALSE(first.ok);
        EXPECT_EQ(first.code, 2u);
        EXPECT_EQ(first.text, "[NerAuth: sending challenge]");
        EXPECT_TRUE(NerAuthHasPendingChallenge(auth.m_nerAuth));
        const Challenge c = ReadChallenge(NerAuthGetChallenge(auth.m_nerAuth));
        EXPECT_FALSE(NerAuthHasPendingChallenge(auth.m_nerAuth));
        return c;
    }
    std::string Bare(const char* clientNonce = "cLiEnT-nOnCe") { return std::string("n=bob,r=") + clientNonce; }

    NerServerAuth m_auth;
    Store m_store;
};

TEST_P(NerAuthExchange, TheRightPasswordAuthenticatesForEachMethod) {
    for (int32_t method : {1, 2, 3}) {
        m_store.method = method;
        NerServerAuth auth;
        auth.m_bSharedNerAuth = GetParam();
        const Challenge c = Begin(auth);
        EXPECT_NE(std::string(c.serverFirst.GetString()).find("r=cLiEnT-nOnCe"), std::string::npos);
        // A finished exchange stays in the shared table, so the count rises to 1, 2 and 3 along
        // with the method number. Exchanges kept per connection never enter the table.
        EXPECT_EQ(NerAuthSessionCount(), GetParam() ? static_cast<size_t>(method) : 0u);
        const Verdict v = Check(auth, m_store, FinalHeader(c.sid, Bare().c_str(), c.serverFirst, kPassword, m_store));
        EXPECT_TRUE(v.ok) << method << " " << v.text;
        EXPECT_TRUE(auth.m_sAuthUser == CStringW(u"bob"));
    }
}

TEST_P(NerAuthExchange, WrongProofReplayAndUnknownSessionAreRefused) {
    // A wrong password.
    Challenge c = Begin(m_auth);
    Verdict v = Check(m_auth, m_store, FinalHeader(c.sid, Bare().c_str(), c.serverFirst, "guess", m_store));
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "Wrong password");
    // The exchange is over: the right proof now comes too late.
    v = Check(m_auth, m_store, FinalHeader(c.sid, Bare().c_str(), c.serverFirst, kPassword, m_store));
    EXPECT_FALSE(v.ok);
    // A wrong proof ends the exchange in both modes, with different texts: the shared table no
    // longer finds the session, while the connection still has its exchange but accepts no further
    // message for it.
    EXPECT_EQ(v.text, GetParam() ? "Session expired" : "SCRAM Auth: protocol error");

    // A proved client-final message sent again, on this connection or (shared) on another.
    c = Begin(m_auth);
    const CStringA final = FinalHeader(c.sid, Bare().c_str(), c.serverFirst, kPassword, m_store);
    ASSERT_TRUE(Check(m_auth, m_store, final).ok);
    v = Check(m_auth, m_store, final);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "SCRAM Auth: replayed request");
    // A new connection has no exchange of its own, and after the refused replay the shared table
    // offers none either, so both modes give the same text.
    NerServerAuth other;
    other.m_bSharedNerAuth = GetParam();
    v = Check(other, m_store, final);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "Session expired");

    // A session id nobody handed out.
    v = Check(m_auth, m_store, FinalHeader("AAAAAAAAAAAAAAAAAAAAAA", Bare().c_str(), c.serverFirst, kPassword, m_store));
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.code, 2u);
    EXPECT_EQ(v.text, "Session expired");
}

TEST_P(NerAuthExchange, ARenewedClientNonceProvesAgainWithoutANewChallenge) {
    const Challenge c = Begin(m_auth);
    ASSERT_TRUE(Check(m_auth, m_store, FinalHeader(c.sid, Bare().c_str(), c.serverFirst, kPassword, m_store)).ok);
    // The session id is the same, but the new nonce makes this a different message, so it does not
    // count as a replay.
    const Verdict v =
        Check(m_auth, m_store, FinalHeader(c.sid, Bare().c_str(), c.serverFirst, kPassword, m_store, "fresh-part"));
    // The AuthMessage now holds the renewed nonce; the client's signature above used it, so it verifies.
    EXPECT_TRUE(v.ok) << v.text;
}

TEST_P(NerAuthExchange, RealmAndRequestFormFaults) {
    struct Case {
        const char* name;
        CStringA header;
        DWORD code;
        const char* text;
    };
    // The first field of each failure is its code: 2 for a refused request or user, 9 for a user
    // name that cannot be used. Bytes that cannot be shown appear as numbers in the text, so 0xff
    // becomes &#255;.
    const std::vector<Case> cases = {
        {"another realm", FirstHeader("bob", "n1", "Elsewhere"), 2, "Wrong realm: Elsewhere"},
        {"data not Base64", CStringA("NerAuth realm=\"Korvelan Server\", data=\"bm*\""), 2,
         "NerAuth: bad request - bad base64 encoding"},
        {"user name not UTF-8", FirstHeader("b\xff\xfe", "n1"), 9, "NerAuth: cannot decode UserID: b&#255;&#254;"},
        {"user id with a control character", FirstHeader("b\x01", "n1"), 9, "SCRAM Auth: Bad UserId: b&#1;"},
        {"unknown user", FirstHeader("mallory", "n1"), 2, "no such user"},
        {"neither message", CStringA("NerAuth realm=\"Korvelan Server\", data=\"") + NerBase64Encode(CStringA("x=1")) +
                                "\"",
         2, "SCRAM Auth: bad request"},
    };
    for (const Case& c : cases) {
        NerServerAuth auth;
        auth.m_bSharedNerAuth = GetParam();
        const Verdict v = Check(auth, m_store, c.header);
        EXPECT_FALSE(v.ok) << c.name;
        EXPECT_EQ(v.code, c.code) << c.name;
        EXPECT_EQ(v.text, c.text) << c.name;
        EXPECT_FALSE(NerAuthHasPendingChallenge(auth.m_nerAuth)) << c.name;
    }
    // Also in shared mode, none of the refused requests may leave a session in the table.
    EXPECT_EQ(NerAuthSessionCount(), 0u);
}

TEST_P(NerAuthExchange, AFirstRequestWithoutRealmIsServedAndASecondWithRealmStartsOver) {
    const Verdict first = Check(m_auth, m_store, FirstHeader("bob", "n2", nullptr));
    EXPECT_EQ(first.text, "[NerAuth: sending challenge]");
    const Challenge c = ReadChallenge(NerAuthGetChallenge(m_auth.m_nerAuth));
    // The second request repeats the realm: a connection's own exchange starts over (and a
    // client-final message starts nothing), while the shared table still finds the session.
    CStringA final = FinalHeader(c.sid, "n=bob,r=n2", c.serverFirst, kPassword, m_store);
    // The scheme name occurs once in the header, so the realm goes in once, ahead of the sid.
    final.Replace("NerAuth ", "NerAuth realm=\"Korvelan Server\", ");
    const Verdict v = Check(m_auth, m_store, final);
    EXPECT_EQ(v.ok, GetParam()) << v.text;
    if (!GetParam())
        EXPECT_EQ(v.text, "Session expired");
}

INSTANTIATE_TEST_SUITE_P(PerConnectionAndShared, NerAuthExchange, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Shared" : "PerConnection"; });

TEST(NerAuthSharedTable, AnExchangeLasts59SecondsAfterItsLastUseAndMovesBetweenConnections) {
    NerAuthSessionTableClear();
    NerAuthSetClockForTest(&TestClock);
    Store store;
    g_now = 2'000'000;
    // The two waits lie on either side of the limit: after 59 the exchange can still be continued,
    // after 60 it is gone.
    for (int wait : {59, 60}) {
        // This jump is far longer than a session lasts, so nothing from the round before can still
        // be valid.
        g_now += 1000;
        NerServerAuth first;
        first.m_bSharedNerAuth = true;
        ASSERT_EQ(Check(first, store, FirstHeader("bob", "cn")).text, "[NerAuth: sending challenge]");
        const Challenge c = ReadChallenge(NerAuthGetChallenge(first.m_nerAuth));
        g_now += wait;
        NerServerAuth second; // another connection
        second.m_bSharedNerAuth = true;
        const Verdict v = Check(second, store, FinalHeader(c.sid, "n=bob,r=cn", c.serverFirst, kPassword, store));
        EXPECT_EQ(v.ok, wait == 59) << wait << " " << v.text;
        if (wait == 60)
            EXPECT_EQ(v.text, "Session expired");
    }
    NerAuthSetClockForTest(nullptr);
    NerAuthSessionTableClear();
}

TEST(NerAuthData, ParsesTheFourFields) {
    // 64 bytes make two keys of 32, the length of a SHA-256 value.
    const CStringA keys64 = NerBase64Encode(CStringA('k', 64));
    struct Case {
        CStringA text;
        bool ok;
        int32_t method;
        int32_t iterations;
        int keyBytes;
    };
    // Iterations are read leniently: blanks and a plus sign may lead, reading stops at the first
    // other character, text without digits gives 0, and numbers too large are cut to the 32-bit
    // limits. So "  +12x" gives 12. A fifth field is ignored, and missing salt or keys stay empty.
    // An unknown method, a missing colon or bad Base64 is refused.
    const std::vector<Case> cases = {
        {"0:4096:c2FsdA==:" + keys64, true, 1, 4096, 64},
        {"1:  +12x:c2FsdA:" + keys64 + ":ignored", true, 2, 12, 64},
        {"2:99999999999:c2FsdA==:" + keys64, true, 3, INT32_MAX, 64},
        {"2:-99999999999:c2FsdA==:" + keys64, true, 3, INT32_MIN, 64},
        {"0:many:c2FsdA==:" + keys64, true, 1, 0, 64},
        {"0:", true, 1, 0, 0},
        {"3:4096:c2FsdA==:" + keys64, false, 0, 0, 0},
        {"04096", false, 0, 0, 0},
        {"0:4096:c2F*dA==:" + keys64, false, 0, 0, 0},
        {"0:4096:c2FsdA==:a b", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        NerAuthData data;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerAuthParseData(c.text, data, eErr, sErr), c.ok) << c.text.GetString();
        if (!c.ok) {
            EXPECT_EQ(eErr, 6u);
            EXPECT_EQ(S(sErr), "Wrong data format");
            continue;
        }
        EXPECT_EQ(data.m_nMethod, c.method) << c.text.GetString();
        EXPECT_EQ(data.m_nIterations, c.iterations) << c.text.GetString();
        EXPECT_EQ(data.m_sKeys.GetLength(), c.keyBytes) << c.text.GetString();
    }
}

TEST(NerAuthData, KeyLengthsTheStoreGetsWrong) {
    NerAuthSessionTableClear();
    Store store;
    // 62 key bytes: refused before any challenge.
    store.overrideData = "0:4096:c2FsdA==:" + NerBase64Encode(CStringA('k', 62));
    NerServerAuth auth;
    Verdict v = Check(auth, store, FirstHeader("bob", "x"));
    EXPECT_EQ(v.code, 9u);
    EXPECT_EQ(v.text, "NerAuth: bad auth data in DB");
    EXPECT_FALSE(NerAuthHasPendingChallenge(auth.m_nerAuth));
    // 96 bytes are taken as two halves of 48, which no SHA-256 key matches.
    store.overrideData = "0:4096:c2FsdA==:" + NerBase64Encode(CStringA('k', 96));
    // The same connection can start again after the refusal above.
    v = Check(auth, store, FirstHeader("bob", "x"));
    ASSERT_EQ(v.text, "[NerAuth: sending challenge]");
    const Challenge c = ReadChallenge(NerAuthGetChallenge(auth.m_nerAuth));
    // The challenge is already out, and the exchange goes on with the keys it got then, so
    // clearing the override does not mend it. The salt is set because FinalHeader derives its keys
    // from the store's fields.
    store.overrideData.Empty();
    store.salt = "salt";
    v = Check(auth, store, FinalHeader(c.sid, "n=bob,r=x", c.serverFirst, kPassword, store));
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "SCRAM Auth: key length mismatch");
}

} // namespace
