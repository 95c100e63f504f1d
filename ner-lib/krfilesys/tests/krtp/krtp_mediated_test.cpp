// Mediated URLs ("<computer>.<user>.korvelan") against the mediator stand-in and the recording
// fake of kr-server's file port, which stands for whatever the mediator names (the target
// itself, a forwarder, a forwarder's pipe): the arrange-connect request, the form of the
// requests on each route, the report of a failed route and the new route after it, the relay
// statuses, the identity checks, Digest only, and the idle rule.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/krtp_fake.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

using krtptest::Fake;
using krtptest::FakeClock;
using krtptest::Record;
using testutil::A;

namespace {

std::string N(const CStringW& s) {
    return A(NER::NerWideToUtf8(s));
}

std::string Hash(const std::string& user, const std::string& password) {
    return A(NerMd5Hex(CStringA((user + ":Pelgrove Lanterns:" + password).c_str())));
}

// Keeps the messages of the connection.
class Sink : public ICopyProgress {
public:
    bool OnProgress(LONGLONG, int, DWORD&, CStringW&) override { return true; }
    void Message(int level, const CStringW& text) override {
        m_lines.push_back(std::to_string(level) + " " + N(text));
    }
    bool Has(const std::string& part) const {
        for (const std::string& line : m_lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> m_lines;
};

// An arrange-connect answer: the reply headers and the record's fields, as the stub's JSON.
std::string Route(int port, bool direct, bool pipe = false, const std::string& clientIp = "127.0.0.1",
                  const std::string& extra = "") {
    std::string record = R"({"n": "Pc2", "t": "T-1", "e": "127.0.0.1", "p": )" + std::to_string(port) +
                         R"(, "i": "127.0.0.1", "P": )" + std::to_string(port) +
                         R"(, "f": "127.0.0.1", "F": )" + std::to_string(port) +
                         R"(, "D": "fwd", "d": "fw1", "x": 0, "j": )" + (direct ? "true" : "false") +
                         R"(, "m": )" + (pipe ? "true" : "false") + "}";
    return R"({"client-ip": ")" + clientIp + "\"" + extra + R"(, "record": )" + record + "}";
}

class Mediated : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        ASSERT_TRUE(m_fake.Start());
    }
    void TearDown() override { m_fs.Disconnect(); }
    // The stub with ann's account and the answers for the target "pc2.ann" (or another key).
    void StartMediator(const std::vector<std::string>& answers, const std::string& key = "ann.Pc2") {
        std::string list;
        for (const std::string& a : answers)
            list += (list.empty() ? "" : ", ") + a;
        ASSERT_TRUE(m_mediator.Start(R"({"accounts": {"ann": {"hash": ")" + Hash("ann", "ann-pw-1") +
                                     R"("}}, "arrange": {")" + key + R"(": [)" + list + "]}}"))
            << m_mediator.Error();
    }
    bool Connect(const std::string& url = "krtp://Pc2.ann.korvelan/data", NER::KrspFileSys* fs = nullptr) {
        NER::KrspFileSys& f = fs != nullptr ? *fs : m_fs;
        NER::KrConnectInfo conn = Record(url);
        EXPECT_TRUE(conn.SetPasswordPlain(u"ann-pw-1"));
        f.m_retry.m_pClock = &m_clock;
        return f.Connect(conn, &m_sink, m_e, m_t);
    }
    int Count(const std::string& path) {
        int n = 0;
        for (const auto& r : m_mediator.Requests())
            n += r.path == path ? 1 : 0;
        return n;
    }
    std::vector<mediatortest::Request> Of(const std::string& path) {
        std::vector<mediatortest::Request> out;
        for (const auto& r : m_mediator.Requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    // The record's password is sealed with the installation's key; the TLS environment's
    // platform root (with its trusted test roots) comes after it.
    secretstest::TestInstallation m_install;
    tlstest::TlsEnvironment m_tls;
    mediatortest::MediatorPeer m_mediator{m_tls};
    Fake m_fake;
    FakeClock m_clock;
    Sink m_sink;
    NER::KrspFileSys m_fs;
    DWORD m_e = 0;
    CStringW m_t;
};

} // namespace

// The arrange-connect names the target as written and this session; each route gets the
// requests in its own form: the verb in the path on a direct route and through a pipe (after
// the pipe start), "/SendReq" with the verb in a header through a forwarder. The verb requests
// name the target normalised, with the mediator's ticket.
TEST_F(Mediated, EachRouteCarriesTheRequestsInItsForm) {
    struct Case {
        const char* name;
        bool direct, pipe;
        const char* clientIp;
        const char* message;
    };
    const Case cases[] = {
        {"direct, local network", true, false, "127.0.0.1",
         "is on local network, trying direct connect at 127.0.0.1:"},
        {"direct, remote", true, false, "127.0.0.2", "is remote, trying direct connect at 127.0.0.1:"},
        {"forwarder", false, false, "127.0.0.2",
         "is remote, trying via forwarder at fw1.fwd.korvelan(127.0.0.1:"},
        {"pipe", false, true, "127.0.0.1", "is on local network, trying via forwarder at fw1.fwd.korvelan"},
    };
    std::vector<std::string> answers;
    for (const Case& c : cases)
        answers.push_back(Route(m_fake.Port(), c.direct, c.pipe, c.clientIp));
    StartMediator(answers);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sink.m_lines.clear();
        ASSERT_TRUE(Connect()) << m_e << " " << N(m_t) << m_mediator.Output();
        EXPECT_TRUE(m_sink.Has(c.message)) << testing::PrintToString(m_sink.m_lines);
        EXPECT_TRUE(m_sink.Has("1 The mediated URL Pc2.ann.korvelan uses plain krtp"));
        const auto requests = m_fake.Take(c.pipe ? 3 : 2);
        size_t at = 0;
        if (c.pipe) {
            const auto& start = requests[0];
            EXPECT_EQ(start.Line(), "POST /PipeClientStart HTTP/1.1");
            EXPECT_EQ(start.Header("user"), "ann");
            EXPECT_EQ(start.Header("computer"), "Pc2");
            EXPECT_EQ(start.Header("ticket"), "T-1");
            EXPECT_EQ(start.Header("x-ner-session"), A(m_fs.SessionId()));
            EXPECT_EQ(start.Header("first-txn"), "1");
            EXPECT_EQ(start.Header("dele-auth"), "0");
            at = 1;
        }
        const auto& first = requests[at];
        EXPECT_EQ(first.Line(), c.direct || c.pipe ? "POST /Connect HTTP/1.1" : "POST /SendReq HTTP/1.1");
        EXPECT_EQ(first.Header("verb"), c.direct || c.pipe ? "<none>" : "Connect");
        EXPECT_EQ(first.Header("user"), "ann");
        EXPECT_EQ(first.Header("computer"), "pc2");
        EXPECT_EQ(first.Header("ticket"), "T-1");
        EXPECT_EQ(first.Header("dele-auth"), "0");
        EXPECT_EQ(first.Header("fr-user"), "<none>");
        EXPECT_EQ(first.Header("authorization"), "<none>");
        EXPECT_EQ(requests[at + 1].verb, "SetRootDir");
        bool direct = false, pipe = true;
        m_fs.GetConnectionFlags(direct, pipe);
        EXPECT_EQ(direct, c.direct);
        EXPECT_EQ(pipe, c.pipe);
        const std::string session = A(m_fs.SessionId());
        m_fs.Disconnect();
        m_fake.Take(1);
        const auto arranged = Of("/arrange-connect");
        ASSERT_FALSE(arranged.empty());
        const auto& a = arranged.back();
        EXPECT_EQ(a.user, "ann");
        EXPECT_EQ(a.method, "GET");
        EXPECT_EQ(a.Header("to-user"), "ann");
        EXPECT_EQ(a.Header("to-comp"), "Pc2");
        EXPECT_EQ(a.Header("secure"), "0");
        EXPECT_EQ(a.Header("x-ner-session"), session);
        EXPECT_EQ(a.Header("x-ner-seqno"), "1");
        EXPECT_EQ(a.Header("fr-local-ip"), "127.0.0.1");
        EXPECT_EQ(a.Header("can-pipe"), "1");
    }
}

// Delegated authentication lets a mediated URL name another account; its requests then carry
// the own user as "fr-user". Without it, the URL must name the own account, and an answer
// without the client's address is no route; neither reaches the target. The mediator's
// "Computer is offline" is a network failure.
TEST_F(Mediated, IdentityChecksComeBeforeTheTarget) {
    const int port = m_fake.Port();
    ASSERT_TRUE(m_mediator.Start(
        R"({"accounts": {"ann": {"hash": ")" + Hash("ann", "ann-pw-1") + R"("}}, "arrange": {"bob.Pc2": [)" +
        Route(port, true) + "], " + R"("carl.Pc2": [)" +
        Route(port, true, false, "127.0.0.1", R"(, "dele-auth": "1")") + "], " + R"("ann.Pc2": [)" +
        Route(port, true, false, "") + "], " +
        R"("ann.Pc3": [{"status": "404", "reason": "Computer is offline", "x-ner-err": "9"}]}})"))
        << m_mediator.Error();
    struct Case {
        const char* url;
        DWORD code;
        const char* text;
    };
    const Case refused[] = {
        {"krtp://Pc2.bob.korvelan/data", 6, "UserID must be the same in URL and Auth: bob != ann"},
        {"krtp://Pc2.ann.korvelan/data", 4, "Mediator did not tell us our external IP address"},
        {"krtp://Pc3.ann.korvelan/data", 4, "server: Computer is offline"},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(Connect(c.url)) << c.url;
        EXPECT_EQ(m_e, c.code) << c.url << ": " << N(m_t);
        EXPECT_EQ(N(m_t), c.text) << c.url;
    }
    EXPECT_EQ(m_fake.Accepted(), 0);

    ASSERT_TRUE(Connect("krtp://Pc2.carl.korvelan/data")) << N(m_t);
    const auto r = m_fake.Take(2);
    EXPECT_EQ(r[0].Header("user"), "carl");
    EXPECT_EQ(r[0].Header("dele-auth"), "1");
    EXPECT_EQ(r[0].Header("fr-user"), "ann");
}

// A route that refuses connections: after the quick reconnect the failure is reported to the
// mediator, which is asked for a new route; a target that stays unreachable fails after four.
TEST_F(Mediated, AFailedRouteIsReportedBeforeTheNextArrange) {
    const int dead = testutil::FreeLoopbackPort();
    StartMediator({Route(dead, false), Route(m_fake.Port(), false)});
    ASSERT_TRUE(Connect()) << N(m_t);
    EXPECT_EQ(Count("/arrange-connect"), 2);
    const auto reports = Of("/report-conn");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Header("user"), "ann");
    EXPECT_EQ(reports[0].Header("to-user"), "fwd");
    EXPECT_EQ(reports[0].Header("to-comp"), "fw1");
    EXPECT_EQ(reports[0].Header("to-ip-port"), "127.0.0.1:" + std::to_string(dead));
    EXPECT_EQ(reports[0].Header("rc-conn"), "0");
    EXPECT_NE(reports[0].Header("error").find("ConnectHttp: "), std::string::npos)
        << reports[0].Header("error");
    EXPECT_TRUE(m_sink.Has("Connection to 127.0.0.1:" + std::to_string(dead) + " failed, seq-no="));
    const auto r = m_fake.Take(1);
    EXPECT_EQ(r[0].seq, "1");
}

TEST_F(Mediated, AnUnreachableTargetFailsAfterFourRoutes) {
    StartMediator({Route(testutil::FreeLoopbackPort(), true)});
    EXPECT_FALSE(Connect());
    EXPECT_EQ(m_e, 4u) << N(m_t);
    const std::string text = N(m_t);
    EXPECT_EQ(text.substr(text.size() - 27), "; Too many Resolve Attempts") << text;
    EXPECT_EQ(Count("/arrange-connect"), 4);
    EXPECT_EQ(Count("/report-conn"), 4);
    EXPECT_EQ(m_clock.m_slept, 0);
}

// The forwarder's relay statuses: 518 waits and sends the same request again on this route;
// 519 early in the exchange waits too; 521 asks for a new route at once; 525 reports the failed
// direct connection and then asks for a new route. The request keeps its number throughout.
TEST_F(Mediated, RelayStatusesWaitOrTakeANewRoute) {
    StartMediator({Route(m_fake.Port(), false)});
    ASSERT_TRUE(Connect()) << N(m_t);
    m_fake.Take(2);
    struct Case {
        int status;
        bool waited;
        bool rearranged;
        bool reported;
    };
    const Case cases[] = {{518, true, false, false},
                          {519, true, false, false},
                          {521, false, true, false},
                          {525, false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        m_fake.Rule(R"({"verb": "GetInfo", "status": )" + std::to_string(c.status) +
                    R"(, "reason": "relay says"})");
        m_fake.Rule(R"({"verb": "GetInfo", "body": "[n:2:ok|f=1|]"})");
        const int arranged = Count("/arrange-connect"), reported = Count("/report-conn");
        const int64_t slept = m_clock.m_slept;
        NerFileInfo info;
        ASSERT_TRUE(m_fs.GetInfo(u"/f", info, m_e, m_t)) << N(m_t);
        EXPECT_EQ(N(info.m_sName), "ok");
        const auto r = m_fake.Take(2);
        EXPECT_EQ(r[0].seq, r[1].seq);
        EXPECT_EQ(r[1].Line(), "POST /SendReq HTTP/1.1");
        EXPECT_EQ(m_clock.m_slept > slept, c.waited);
        EXPECT_EQ(Count("/arrange-connect") > arranged, c.rearranged);
        EXPECT_EQ(Count("/report-conn") > reported, c.reported);
    }
    EXPECT_TRUE(m_sink.Has("Forwarder requested change: "));
    EXPECT_TRUE(m_sink.Has("Connection failed, will try via Forwarder: Code 525 after Receive: "));
}

// A forwarder route idle for 169 seconds is used again; idle for 170 it is arranged anew first.
TEST_F(Mediated, AnIdleForwarderRouteIsArrangedAgainAt170Seconds) {
    StartMediator({Route(m_fake.Port(), false)});
    ASSERT_TRUE(Connect()) << N(m_t);
    for (const int idle : {169, 170}) {
        SCOPED_TRACE(idle);
        const int arranged = Count("/arrange-connect");
        m_fs.m_tLastExchange = static_cast<int64_t>(std::time(nullptr)) - idle;
        ASSERT_TRUE(m_fs.DeleteFile(u"/f", m_e, m_t)) << N(m_t);
        EXPECT_EQ(Count("/arrange-connect") - arranged, idle >= 170 ? 1 : 0);
    }
    EXPECT_TRUE(m_sink.Has("Arranging Connect again for "));
}

// Whatever host the mediator names gets the URL's password only as a Digest answer, even over
// TLS: a Basic challenge there fails the call without an Authorization line, a Digest one is
// answered.
TEST_F(Mediated, TheRouteGetsOnlyADigestAnswer) {
    const testca::Issued leaf = m_tls.Issue("route", {.ips = {"127.0.0.1"}});
    Fake route;
    ASSERT_TRUE(route.Start({"--cert", leaf.chain, "--key", leaf.key}));
    StartMediator({Route(route.Port(), true)});
    route.Rule(R"({"verb": "Connect", "action": "basic"})");
    EXPECT_FALSE(Connect("krtps://Pc2.ann.korvelan/data"));
    EXPECT_EQ(m_e, 2u) << N(m_t);
    EXPECT_NE(N(m_t).find("Basic"), std::string::npos) << N(m_t);
    for (const auto& r : route.Take(1))
        EXPECT_EQ(r.Header("authorization"), "<none>");
    route.Command(R"({"clear": true})");
    route.Rule(R"({"verb": "Connect", "action": "digest"})");
    ASSERT_TRUE(Connect("krtps://Pc2.ann.korvelan/data")) << N(m_t);
    const auto r = route.Take(2);
    EXPECT_EQ(r[0].Header("authorization"), "<none>");
    EXPECT_EQ(r[1].Header("authorization").rfind("Digest ", 0), 0u) << r[1].Header("authorization");
    m_fs.Disconnect();
}

// Without the can-pipe option no pipe is asked for, and none starts when one is granted.
TEST_F(Mediated, WithoutCanPipeNoPipeStarts) {
    StartMediator({Route(m_fake.Port(), false, true)});
    NER::KrspFileSys fs(false);
    ASSERT_TRUE(Connect("krtp://Pc2.ann.korvelan/data", &fs)) << N(m_t);
    const auto r = m_fake.Take(2);
    EXPECT_EQ(r[0].Line(), "POST /SendReq HTTP/1.1");
    EXPECT_FALSE(Of("/arrange-connect").back().Has("can-pipe"));
    fs.Disconnect();
}
