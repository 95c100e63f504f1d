// Request authentication against a server tree of the test's own, whose connections ask for a
// login with the server's user check and answer 200 with the user they proved: curl, wget and a
// python client that writes its own headers drive it; the rules on the peer's address run
// in-process with a request from 192.0.2.x.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/nerauth.h"
#include "kr-server/core/scram.h"
#include "kr-server/core/server-pieces.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/user-check.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/server_test_util.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;
using testutil::A;

// Answers "user=<id>" to every request that proves a user.
class LoginWorker : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override {
        NerServerAuth auth;
        auth.m_pRoot = GetServerTreeRoot();
        for (;;) {
            NerServerTxn txn;
            bool end = false;
            if (!txn.RecvRequest(*m_pSocket, end, eErr, sErr))
                return false;
            if (end)
                return true;
            bool answered = false;
            if (!NerServerAuthenticate(auth, txn, kKrServerRealm, KrCheckHtpassUser, nullptr, answered,
                                       *m_pSocket, eErr, sErr))
                return false;
            if (!answered && !NerServerSendResponseWithBody(txn, 200, "OK", CStringA(),
                                                            "user=" + NerWideToUtf8(auth.m_sAuthUser),
                                                            *m_pSocket, eErr, sErr))
                return false;
            if (txn.m_bCloseRequested)
                return true;
        }
    }
};

class LoginServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override {
        auto* pWorker = new LoginWorker("Login", this);
        if (pWorker->Start(pSocket, eErr, sErr))
            return true;
        delete pWorker;
        return false;
    }
};

void SetAccount(const char16_t* user, const char16_t* password) {
    NerFileServer& model = KrServer().m_model;
    CNerLockGuard guard(&model.GetLock());
    NerFileServerAccount account;
    account.m_sUserID = user;
    account.m_sPassword = password;
    model.m_Accounts.SetAt(account.m_sUserID, account);
}

class ServerAuth : public ::testing::Test {
protected:
    void SetUp() override {
        NerDigestNonceTableClear();
        NerAuthThrottleClear();
        KrResetHtpassFolderCache();
        {
            NerFileServer& model = KrServer().m_model;
            CNerLockGuard guard(&model.GetLock());
            model.m_Accounts.RemoveAll();
            model.m_Settings = NerFileServerSettings();
        }
        SetAccount(u"alice", u"Wonder-Land-42");
        m_log.Attach(m_root);
        auto* pServer = new LoginServer("Login");
        pServer->m_bDynamicPort = true;
        pServer->m_bLoopbackOnly = true;
        m_root.AddServer(pServer);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(m_root.BindAll(false, eErr, sErr)) << S(sErr);
        ASSERT_TRUE(m_root.StartAll(eErr, sErr)) << S(sErr);
        m_port = static_cast<int>(pServer->m_nPort);
    }
    void TearDown() override {
        m_root.StopAll(u"the test");
        m_root.WaitAll();
        // No message of the tree holds the password, its hashes or a credential.
        const std::string all = m_log.All();
        for (const std::string& secret :
             {std::string("Wonder-Land-42"), A(NerMd5Hex(CStringA("Wonder-Land-42"))),
              A(NerBase64Encode(CStringA("alice:Wonder-Land-42"))), std::string("response=")})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // The program's output lines joined by "|".
    static std::string Run(const std::vector<std::string>& argv) {
        testpeer::TestProgram program;
        std::string error;
        if (!program.Start(argv, &error))
            return "cannot start: " + error;
        std::string line, out;
        while (program.ReadLine(line, 60000))
            out += (out.empty() ? "" : "|") + line;
        program.Wait(60000);
        return out;
    }
    std::string Python(const std::string& step, const std::string& password = "Wonder-Land-42") {
        NerAuthThrottleClear();
        return Run({"python3", std::string(KR_SOURCE_ROOT) + "/kr-server/tests/support/auth_client.py",
                    std::to_string(m_port), "alice", password, step});
    }
    std::string Curl(const std::string& scheme, const std::string& credentials, const std::string& path) {
        NerAuthThrottleClear();
        return Run({"curl", "-s", "-S", "--max-time", "30", scheme, "-u", credentials, "-o", "-", "-w",
                    " %{http_code}", Url(path)});
    }

    KrServerTreeRoot m_root;
    servertest::LogSink m_log;
    int m_port = 0;
};

TEST_F(ServerAuth, ClientsAndHeadersTable) {
    struct Case {
        const char* name;
        std::string output;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"curl digest", Curl("--digest", "alice:Wonder-Land-42", "/d"), "user=alice 200"},
        {"curl basic, user id normalised", Curl("--basic", "Alice:Wonder-Land-42", "/d"), "user=alice 200"},
        {"curl digest, wrong password", Curl("--digest", "alice:wonder-land-42", "/d"), "401"},
        {"curl basic from loopback", Curl("--basic", "alice:Wonder-Land-42", "/b"), "user=alice 200"},
        {"curl basic, unknown user", Curl("--basic", "mallory:Wonder-Land-42", "/b"), "401"},
        {"wget", Run({"wget", "-q", "-O", "-", "--user=alice", "--password=Wonder-Land-42", Url("/w")}),
         "user=alice"},
        {"challenges, digest first", Python("challenges"), "challenges 401 Digest,Basic"},
        {"nermd5 from loopback", Python("nermd5"), "nermd5 200"},
        {"digest without qop", Python("no-qop"), "no-qop 200"},
        {"next nonce count", Python("nc-next"), "nc-next 200"},
        {"replayed header", Python("qop-replayed"), "qop-replayed 401"},
        {"nonce count below one used", Python("nc-lower"), "nc-lower 401"},
        {"answer for another target", Python("wrong-uri"), "wrong-uri 401"},
        {"answer without qop replayed", Python("no-qop-replayed"), "no-qop-replayed 401"},
        {"unknown nonce", Python("stale"), "stale 401 stale"},
        {"basic without colon", Python("basic-no-colon"), "basic-no-colon 503"},
    };
    for (const Case& c : cases) {
        // curl prints the body of a 401 too; only its status matters then.
        const std::string& out = c.output;
        const bool endsWith = out.size() >= c.expected.size() &&
                              out.compare(out.size() - c.expected.size(), c.expected.size(), c.expected) == 0;
        EXPECT_TRUE(endsWith) << c.name << ": " << out;
    }
}

TEST_F(ServerAuth, AChangedPasswordCountsAtTheNextRequest) {
    EXPECT_EQ(Curl("--digest", "alice:Wonder-Land-42", "/1"), "user=alice 200");
    SetAccount(u"alice", u"Other-Pass-7");
    const std::string old = Curl("--digest", "alice:Wonder-Land-42", "/2");
    EXPECT_EQ(old.substr(old.size() - 3), "401") << old;
    EXPECT_EQ(Curl("--digest", "alice:Other-Pass-7", "/3"), "user=alice 200");
    CStringW sErr;
    ASSERT_TRUE(KrServer().DeleteUser(u"alice", sErr));
    const std::string gone = Curl("--basic", "alice:Other-Pass-7", "/4");
    EXPECT_EQ(gone.substr(gone.size() - 3), "401") << gone;
}

// A peer on this computer, however its connection names it: a listener bound to an IPv6 address
// sees this computer's programs as "[::1]" or as an IPv4-mapped address.
TEST(LoopbackPeer, EveryFormOfThisComputersAddressAndNoOther) {
    const struct {
        const char* peer;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},   {"127.8.9.10", true},         {"::1", true},
        {"[::1]", true},       {"[::ffff:127.0.0.1]", true}, {"::ffff:127.0.0.2", true},
        {"128.0.0.1", false},  {"[::2]", false},             {"[::ffff:10.0.0.1]", false},
        {"[2001:db8::1]", false}, {"", false},               {"[]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerIsLoopbackPeer(c.peer), c.loopback) << c.peer;
}

// A request as a connection from the address would bring it, answered into a loopback pair.
struct Exchange {
    int status = 0;
    std::string head;
    bool authenticated = false;
};

Exchange Ask(NerServerAuth& auth, const char* peer, bool tls, const CStringA& header, const char* uri = "/p",
             NerAuthUserCheck check = KrCheckHtpassUser) {
    sockettest::Listener listener;
    NerSocket client, server;
    Exchange result;
    EXPECT_TRUE(sockettest::ConnectPlain(client, listener.Port()));
    EXPECT_TRUE(listener.AcceptInto(server));
    NerServerTxn txn;
    txn.m_sMethod = "GET";
    txn.m_sRespMethod = "GET";
    txn.m_sUri = uri;
    txn.m_sPeerAddress = peer;
    txn.m_bTls = tls;
    if (!header.IsEmpty())
        txn.m_headers.Add("authorization", header);
    bool answered = false;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(
        NerServerAuthenticate(auth, txn, kKrServerRealm, check, nullptr, answered, server, eErr, sErr))
        << S(sErr);
    result.authenticated = !answered && auth.m_bAuthenticated;
    if (answered) {
        // The server's half ends, so the client reads to the end without waiting.
        ::shutdown(server.GetHandle(), SHUT_WR);
        char buffer[8192];
        std::string all;
        for (;;) {
            const ssize_t n = ::recv(client.GetHandle(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            all.append(buffer, static_cast<size_t>(n));
        }
        result.head = all.substr(0, all.find("\r\n\r\n"));
        result.status = all.size() > 12 ? std::atoi(all.c_str() + 9) : 0;
    }
    server.Close(true);
    return result;
}

CStringA BasicHeader(const char* credentials) {
    return "Basic " + NerBase64Encode(CStringA(credentials));
}

TEST_F(ServerAuth, BasicAndNerMd5OnlyOverTlsOrFromThisComputer) {
    const CStringA nermd5 = "nermd5 alice:" + NerMd5Hex(CStringA("Wonder-Land-42"));
    struct Case {
        const char* peer;
        bool tls;
        CStringA header;
        bool authenticated;
        int status;
        bool basicOffered;
    };
    const std::vector<Case> cases = {
        {"192.0.2.7", false, BasicHeader("alice:Wonder-Land-42"), false, 401, false},
        {"192.0.2.7", false, nermd5, false, 401, false},
        {"192.0.2.7", false, CStringA(), false, 401, false},
        {"192.0.2.7", true, BasicHeader("alice:Wonder-Land-42"), true, 0, false},
        {"192.0.2.7", true, nermd5, true, 0, false},
        {"192.0.2.7", true, CStringA(), false, 401, true},
        {"127.0.0.1", false, BasicHeader("alice:Wonder-Land-42"), true, 0, false},
        {"::1", false, nermd5, true, 0, false},
        {"::ffff:192.0.2.7", false, nermd5, false, 401, false},
    };
    for (const Case& c : cases) {
        NerAuthThrottleClear();
        NerServerAuth auth;
        const Exchange e = Ask(auth, c.peer, c.tls, c.header);
        EXPECT_EQ(e.authenticated, c.authenticated) << c.peer << " " << A(c.header) << "\n" << e.head;
        EXPECT_EQ(e.status, c.status) << c.peer << " " << A(c.header) << "\n" << e.head;
        if (c.status == 401) {
            EXPECT_NE(e.head.find("WWW-Authenticate: Digest realm=\"Korvelan Server\""), std::string::npos)
                << e.head;
            EXPECT_EQ(e.head.find("WWW-Authenticate: Basic") != std::string::npos, c.basicOffered) << e.head;
        }
    }
}

// alice's NerAuth data, as a user store that keeps it would answer.
bool NerAuthStoreCheck(const CStringW& userIn, CStringW& userOut, int32_t kind, CStringA& expected,
                       void* pContext, DWORD& eErr, CStringW& sErr) {
    if (kind != kNerAuthNerAuthData)
        return KrCheckHtpassUser(userIn, userOut, kind, expected, pContext, eErr, sErr);
    userOut = userIn;
    return NerAuthMakeData(1, "Wonder-Land-42", "pepper", 4096, expected);
}

TEST_F(ServerAuth, NerAuthChallengeGoesOutInTheRefusalAndTheFileServersCheckEndsItAtOnce) {
    const CStringA first =
        "NerAuth realm=\"Korvelan Server\", data=\"" + NerBase64Encode(CStringA("n,,n=alice,r=abc")) + "\"";
    // The file server's own check gives no NerAuth data: no challenge, and nothing announces the scheme.
    NerServerAuth plain;
    Exchange e = Ask(plain, "127.0.0.1", false, first);
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(e.head.find("NerAuth"), std::string::npos) << e.head;

    // A store that has the data: the refusal carries the challenge, the answer to it logs in, and
    // the exchange is not counted as a guess.
    NerServerAuth auth;
    e = Ask(auth, "127.0.0.1", false, first, "/p", NerAuthStoreCheck);
    ASSERT_EQ(e.status, 401);
    const size_t at = e.head.find("WWW-Authenticate: NerAuth sid=\"");
    ASSERT_NE(at, std::string::npos) << e.head;
    const std::string line = e.head.substr(at, e.head.find("\r\n", at) - at);
    const std::string sid = line.substr(line.find("sid=\"") + 5, 22);
    const size_t data = line.find("data=\"") + 6;
    const CStringA serverFirst = NerBase64Decode(CStringA(line.substr(data, line.size() - data - 1).c_str()));
    EXPECT_EQ(auth.m_nUnauthCount, 0);
    EXPECT_EQ(NerAuthThrottleWait(u"alice", "127.0.0.1"), 0);

    CStringA salted, clientKey, storedKey, serverKey;
    ASSERT_TRUE(ScramDeriveKeys(kScramSha256, "Wonder-Land-42", "pepper", 4096, salted, clientKey, storedKey,
                                serverKey));
    ScramServerState hashes;
    ScramSelectHashes(hashes, kScramSha256);
    const std::string sf(serverFirst.GetString());
    const CStringA withoutProof = CStringA("c=biws,r=") + sf.substr(2, sf.find(',') - 2).c_str();
    const CStringA signature =
        ScramHmac(hashes, storedKey, CStringA("n=alice,r=abc,") + serverFirst + "," + withoutProof);
    CStringA proof = clientKey;
    for (int i = 0; i < proof.GetLength(); ++i)
        proof.SetAt(i, static_cast<char>(proof[i] ^ signature[i]));
    const CStringA second = CStringA("NerAuth sid=\"") + sid.c_str() + "\", data=\"" +
                            NerBase64Encode(withoutProof + ",p=" + NerBase64Encode(proof)) + "\"";
    e = Ask(auth, "127.0.0.1", false, second, "/p", NerAuthStoreCheck);
    EXPECT_TRUE(e.authenticated) << e.head;
    EXPECT_TRUE(auth.m_sAuthUser == CStringW(u"alice"));
}

TEST_F(ServerAuth, RefusalsCountPerUserAndPerAddressAcrossConnections) {
    const CStringA wrong = BasicHeader("alice:guess");
    // Three refusals for alice, each on a connection of its own and from an address of its own:
    // nothing waits yet.
    for (const char* peer : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        NerServerAuth fresh;
        EXPECT_EQ(Ask(fresh, peer, false, wrong).status, 401);
    }
    EXPECT_EQ(NerAuthThrottleWait(u"alice", "127.0.0.9"), 0);
    // The fourth, again new in both, is held back before its answer.
    const auto before = std::chrono::steady_clock::now();
    NerServerAuth fourth;
    EXPECT_EQ(Ask(fourth, "127.0.0.5", false, wrong).status, 401);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
    EXPECT_EQ(NerAuthThrottleWait(u"ALICE ", "127.0.0.9"), 4);
    EXPECT_EQ(NerAuthThrottleWait(u"bob", "127.0.0.9"), 0);

    // Four refusals of four users from one address: that address waits, for anyone.
    for (const char* user : {"u1:x", "u2:x", "u3:x", "u4:x"}) {
        NerServerAuth fresh;
        Ask(fresh, "127.0.0.77", false, BasicHeader(user));
    }
    EXPECT_EQ(NerAuthThrottleWait(u"carol", "127.0.0.77"), 4);
    EXPECT_EQ(NerAuthThrottleWait(u"carol", "127.0.0.78"), 0);

    // alice's right password ends her count.
    NerAuthThrottleClear();
    for (int i = 0; i < 4; ++i) {
        NerServerAuth fresh;
        Ask(fresh, "127.0.0.1", false, wrong);
    }
    NerServerAuth good;
    EXPECT_TRUE(Ask(good, "127.0.0.1", false, BasicHeader("alice:Wonder-Land-42")).authenticated);
    EXPECT_EQ(NerAuthThrottleWait(u"alice", "127.0.0.8"), 0);
}

// The user check of the parallel test: counts the checks that run at once.
std::atomic<int> g_inFlight{0}, g_mostInFlight{0}, g_checks{0};
bool CountingCheck(const CStringW& userIn, CStringW& userOut, int32_t kind, CStringA& expected,
                   void* pContext, DWORD& eErr, CStringW& sErr) {
    const int now = ++g_inFlight;
    ++g_checks;
    for (int most = g_mostInFlight.load(); now > most && !g_mostInFlight.compare_exchange_weak(most, now);) {
    }
    // Long enough for parallel checks to overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool ok = KrCheckHtpassUser(userIn, userOut, kind, expected, pContext, eErr, sErr);
    --g_inFlight;
    return ok;
}

// Four refusals for alice, each from an address of its own, so that her logons are throttled;
// the counts of the checks start afresh.
testing::AssertionResult ThrottleAlice(const CStringA& wrong) {
    for (const char* peer : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        NerServerAuth fresh;
        if (Ask(fresh, peer, false, wrong).status != 401)
            return testing::AssertionFailure() << "a wrong password from " << peer << " was not refused";
    }
    g_inFlight = 0;
    g_mostInFlight = 0;
    g_checks = 0;
    if (NerAuthThrottleWait(u"alice", "127.0.0.99") <= 0)
        return testing::AssertionFailure() << "alice is not throttled";
    return testing::AssertionSuccess();
}

// While a user has refusals on record, guesses that come on many connections at once are
// checked one at a time, each after the one before was answered; those that would wait longer
// than the throttle's longest wait are refused unchecked. The right password, waiting its turn,
// still logs in.
TEST_F(ServerAuth, ParallelGuessesOfAThrottledUserAreCheckedOneAtATime) {
    NerAuthThrottleSetMaxWait(1);
    const CStringA wrong = BasicHeader("alice:guess");
    ASSERT_TRUE(ThrottleAlice(wrong));
    const auto started = std::chrono::steady_clock::now();
    constexpr int kGuesses = 12;
    std::vector<std::thread> guesses;
    std::atomic<int> answered{0}, unchecked{0};
    for (int i = 0; i < kGuesses; ++i)
        guesses.emplace_back([&, i] {
            NerServerAuth auth;
            const std::string peer = "127.0.1." + std::to_string(i + 1);
            const Exchange e = Ask(auth, peer.c_str(), false, wrong, "/p", CountingCheck);
            answered += e.status == 401 ? 1 : 0;
            unchecked += e.head.find("Too many failed logons") != std::string::npos ? 1 : 0;
        });
    for (std::thread& t : guesses)
        t.join();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(answered.load(), kGuesses) << "every guess got its refusal";
    EXPECT_EQ(g_mostInFlight.load(), 1) << "checks side by side";
    EXPECT_GT(unchecked.load(), 0) << "a queue past the longest wait is refused unchecked";
    EXPECT_EQ(g_checks.load() + unchecked.load(), kGuesses);
    // One check per wait at most, however many connections ask.
    EXPECT_LE(g_checks.load(), seconds + 2) << g_checks.load() << " checks in " << seconds << " s";

    NerServerAuth good;
    bool in = false;
    for (int i = 0; i < 5 && !in; ++i)
        in = Ask(good, "127.0.0.1", false, BasicHeader("alice:Wonder-Land-42")).authenticated;
    EXPECT_TRUE(in) << "the right password logs in once it has its turn";

    // An address with a refusal or two on record, a program there logging in on several
    // connections at once: they take turns, and every one gets in.
    NerAuthThrottleClear();
    {
        NerServerAuth typo;
        EXPECT_EQ(Ask(typo, "127.0.2.1", false, BasicHeader("alice:typo")).status, 401);
    }
    g_mostInFlight = 0;
    std::atomic<int> logins{0};
    std::vector<std::thread> parallel;
    for (int i = 0; i < 8; ++i)
        parallel.emplace_back([&] {
            NerServerAuth auth;
            logins += Ask(auth, "127.0.2.1", false, BasicHeader("alice:Wonder-Land-42"), "/p", CountingCheck)
                              .authenticated
                          ? 1
                          : 0;
        });
    for (std::thread& t : parallel)
        t.join();
    EXPECT_EQ(logins.load(), 8);
    EXPECT_EQ(g_mostInFlight.load(), 1);
    NerAuthThrottleSetMaxWait(kNerAuthThrottleMaxWait);
}

// Someone without the password guesses at alice's from many connections while alice works: the
// connection she logged in on is answered at once, and so is a new logon of hers from the
// address she logged in from, with neither refused nor queued behind the guesses, which still
// take their turns one after the other.
TEST_F(ServerAuth, OthersGuessesNeverHoldTheOwnersSessionNorRefuseHerRightPassword) {
    NerAuthThrottleSetMaxWait(2);
    const CStringA right = BasicHeader("alice:Wonder-Land-42");
    const CStringA wrong = BasicHeader("alice:guess");
    NerServerAuth session;
    ASSERT_TRUE(Ask(session, "127.0.0.1", false, right).authenticated);
    ASSERT_TRUE(ThrottleAlice(wrong));
    constexpr int kGuesses = 6;
    std::atomic<int> answered{0};
    std::vector<std::thread> guesses;
    for (int i = 0; i < kGuesses; ++i)
        guesses.emplace_back([&, i] {
            NerServerAuth auth;
            const std::string peer = "127.0.1." + std::to_string(i + 1);
            Ask(auth, peer.c_str(), false, wrong, "/p", CountingCheck);
            ++answered;
        });
    // The guesses have begun: one is being checked or waits after its refusal.
    for (int i = 0; i < 1000 && g_checks.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(g_checks.load(), 0);
    const Exchange own = Ask(session, "127.0.0.1", false, right);
    const int answeredMeanwhile = answered.load();
    NerServerAuth again;
    const Exchange fromHerAddress = Ask(again, "127.0.0.1", false, right);
    const int answeredAfter = answered.load();
    // Her logons passed beside the guesses' turns, and leave them in place.
    EXPECT_GT(NerAuthThrottleWait(u"alice", "127.0.0.99"), 0);
    for (std::thread& t : guesses)
        t.join();
    EXPECT_TRUE(own.authenticated) << own.head;
    EXPECT_TRUE(fromHerAddress.authenticated) << fromHerAddress.head;
    EXPECT_LT(answeredMeanwhile, kGuesses) << "her session waited for the guesses";
    EXPECT_LT(answeredAfter, kGuesses) << "her new logon waited for the guesses";
    EXPECT_EQ(g_mostInFlight.load(), 1) << "the guesses were still checked one at a time";
    NerAuthThrottleSetMaxWait(kNerAuthThrottleMaxWait);
}

TEST_F(ServerAuth, TheNonceTableStaysAtItsCap) {
    // Every challenge makes a nonce; far more challenges than the cap leave the table at it.
    sockettest::Listener listener;
    NerSocket client, server;
    ASSERT_TRUE(sockettest::ConnectPlain(client, listener.Port()));
    ASSERT_TRUE(listener.AcceptInto(server));
    std::thread drain([&] {
        char buffer[65536];
        while (::recv(client.GetHandle(), buffer, sizeof buffer, 0) > 0) {
        }
    });
    const size_t requests = kNerDigestNonceCap + kNerDigestNonceCap / 4;
    for (size_t i = 0; i < requests; ++i) {
        NerServerAuth auth;
        NerServerTxn txn;
        txn.m_sMethod = "GET";
        txn.m_sRespMethod = "GET";
        txn.m_sUri = "/n";
        txn.m_sPeerAddress = "127.0.0.1";
        bool answered = false;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerServerAuthenticate(auth, txn, kKrServerRealm, KrCheckHtpassUser, nullptr, answered,
                                          server, eErr, sErr))
            << S(sErr);
        ASSERT_TRUE(answered);
    }
    EXPECT_LE(NerDigestNonceCount(), kNerDigestNonceCap);
    EXPECT_GE(NerDigestNonceCount(), kNerDigestNonceCap / 2);
    ::shutdown(server.GetHandle(), SHUT_WR);
    drain.join();
    server.Close(true);
}

} // namespace
