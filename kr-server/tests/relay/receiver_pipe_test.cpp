// A relayed session in pipe mode: the worker opens the pipe at the in-process forwarder, the
// client's requests come through it as ordinary requests and are answered there, repeated
// requests from the session's store, and "BuildTcpTunnel" joins the pipe to an end point (a
// python3 echo peer, openssl s_server with the client's own TLS through the tunnel).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "kr-server/core/server-tls.h"
#include "kr-server/relay/descriptor.h"
#include "kr-server/relay/receiver.h"
#include "kr-server/tests/support/relay_peer.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using relaytest::Conn;
using relaytest::Reply;

std::string S(const CStringW& text) {
    return std::string(NER::NerWideToUtf8(text).GetString());
}

class PipeWorker : public testing::Test {
protected:
    void SetUp() override {
        m_fw.Accept("bob", "T-bob");
        m_d.m_sUser = "alice";
        m_d.m_sSession = "p1";
        m_d.m_nSeqNo = 1;
        m_d.m_sTicket = "T-bob";
        m_d.m_sForwAddress = "127.0.0.1";
        m_d.m_nForwPort = m_fw.Port();
        m_d.m_bPipe = true;
    }
    void TearDown() override {
        m_stop = true;
        if (m_worker)
            m_worker->Stop();
        if (m_run.valid())
            m_run.wait();
    }

    // The client opens its side of the pipe, then the worker starts and opens the other.
    void Open(const std::vector<int>& tunnelPorts = {}) {
        auto joined = std::async(std::launch::async, [this] {
            return m_client.Post("PipeClientStart", {{"ticket", "T-bob"},
                                                     {"user", "alice"},
                                                     {"fr-user", "bob"},
                                                     {"computer", "pc1"},
                                                     {"x-ner-session", "p1"},
                                                     {"first-txn", "1"}});
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_worker = std::make_unique<NER::KrReceiverWorkerServer>(
            m_d, "pc1", CStringW(), &m_root,
            [](const CStringA& frUser, const CStringA& ticket, CStringA&, DWORD& eErr, CStringW& sErr) {
                if (frUser == "bob" && ticket == "T-bob")
                    return true;
                eErr = 9;
                sErr = u"server: Ticket not valid for this user";
                return false;
            },
            [this](NER::NerServerTxn& txn, DWORD&, CStringW&) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_ran.push_back(std::string(txn.m_sMethod.GetString()) + " " + txn.m_sUri.GetString());
                txn.m_nStatus = 200;
                txn.m_sStatusText = "OK";
                txn.m_sRespBody = CStringA(("ran " + m_ran.back()).c_str());
                return true;
            });
        m_worker->SetServerId("srv-7");
        m_worker->SetTunnelPolicy([tunnelPorts](const CStringA&, int32_t port) {
            for (int p : tunnelPorts)
                if (p == port)
                    return CStringW();
            return CStringW(u"Tunnel to this end point is not allowed for this account");
        });
        m_run = std::async(std::launch::async, [this] { return m_worker->Run(m_stop, m_eErr, m_sErr); });
        const Reply r = joined.get();
        ASSERT_EQ(r.status, 200) << r.head;
        ASSERT_EQ(r.Header("reason"), "Client Pipe Started");
    }

    // One request of the client straight onto the pipe.
    Reply Ask(const std::string& method, const std::string& path, int seq, const std::string& uri,
              const std::string& ticket = "T-bob") {
        m_client.SendRaw(method + " " + path + " HTTP/1.1\r\nHost: x\r\nuri: " + uri +
                         "\r\nx-ner-session: p1\r\nx-ner-seqno: " + std::to_string(seq) +
                         "\r\nfr-user: bob\r\nticket: " + ticket + "\r\nContent-Length: 0\r\n\r\n");
        return m_client.ReadReply(15000);
    }
    size_t Ran() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ran.size();
    }

    relaytest::Forwarder m_fw;
    Conn m_client{m_fw.Port()};
    NER::KrSessionDescriptor m_d;
    NER::ICopyProgress m_root;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<NER::KrReceiverWorkerServer> m_worker;
    std::future<bool> m_run;
    DWORD m_eErr = 0;
    CStringW m_sErr;
    std::mutex m_lock;
    std::vector<std::string> m_ran;
};

TEST_F(PipeWorker, RequestsAreAnsweredOnThePipeAndRepeatsComeFromTheStore) {
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Step {
        const char* what;
        const char* method;
        const char* path;
        int seq;
        const char* uri;
        const char* ticket;
        int status;
        const char* reason; // the start of "reason"
        const char* body;
        size_t ran; // verbs carried out so far
    } const steps[] = {
        {"first", "POST", "/ListFolder", 1, "/docs", "T-bob", 200, "OK", "ran ListFolder /docs", 1},
        {"repeat", "POST", "/ListFolder", 1, "/docs", "T-bob", 200, "OK", "ran ListFolder /docs", 1},
        {"unconfirmed ticket", "POST", "/DeleteFile", 2, "/docs/a", "T-stolen", 403,
         "Relayed request not authorised: ", "", 1},
        {"method as verb", "ReadFile", "/docs/b", 2, "/ignored", "T-bob", 200, "OK", "ran ReadFile /docs/b", 2},
        {"jump ahead", "POST", "/GetInfo", 5, "/", "T-bob", 200, "OK", "ran GetInfo /", 3},
        {"behind, never stored", "POST", "/GetInfo", 3, "/", "T-bob", 400,
         "ServerPipe Receiver cannot find stored transaction 3", "", 3},
        {"no verb", "POST", "/", 6, "/", "T-bob", 400, "No verb in Post Uri", "", 3},
        {"tunnel without colon", "POST", "/BuildTcpTunnel", 6, "nohost", "T-bob", 400,
         "Bad tunnel end point: nohost", "", 3},
        {"tunnel bad port", "POST", "/BuildTcpTunnel", 6, "127.0.0.1:x", "T-bob", 400, "Bad port end point: x", "",
         3},
        {"tunnel not allowed", "POST", "/BuildTcpTunnel", 6, "127.0.0.1:22", "T-bob", 403,
         "Tunnel to this end point is not allowed", "", 3},
        {"tunnel unconfirmed", "POST", "/BuildTcpTunnel", 6, "127.0.0.1:22", "T-stolen", 403,
         "Relayed request not authorised: ", "", 3},
    };
    for (const Step& s : steps) {
        const Reply r = Ask(s.method, s.path, s.seq, s.uri, s.ticket);
        EXPECT_EQ(r.status, s.status) << s.what << "\n" << r.head;
        EXPECT_EQ(r.Header("reason").rfind(s.reason, 0), 0u) << s.what << "\n" << r.head;
        EXPECT_EQ(r.body, s.body) << s.what;
        EXPECT_EQ(Ran(), s.ran) << s.what;
        if (s.status == 200) {
            EXPECT_EQ(r.Header("server-id"), "srv-7") << s.what;
            EXPECT_EQ(r.Header("x-ner-seqno"), std::to_string(s.seq)) << s.what;
        }
    }
    // 22 more answers: the store keeps the last 21 of them.
    for (int seq = 6; seq <= 27; ++seq)
        ASSERT_EQ(Ask("POST", "/GetInfo", seq, "/n" + std::to_string(seq)).status, 200) << seq;
    EXPECT_EQ(m_worker->Store()->Size(), 21u);
    EXPECT_EQ(m_worker->Store()->Lowest(), 7);
    const Reply evicted = Ask("POST", "/GetInfo", 6, "/n6");
    EXPECT_EQ(evicted.status, 400) << evicted.head;
    EXPECT_EQ(evicted.Header("reason"), "ServerPipe Receiver cannot find stored transaction 6");
    const size_t before = Ran();
    const Reply kept = Ask("POST", "/GetInfo", 7, "/n7");
    EXPECT_EQ(kept.status, 200) << kept.head;
    EXPECT_EQ(kept.body, "ran GetInfo /n7");
    EXPECT_EQ(Ran(), before) << "a stored answer was carried out again";

    // A Disconnect is answered, then the worker ends.
    EXPECT_EQ(Ask("POST", "/Disconnect", 28, "/").status, 200);
    ASSERT_EQ(m_run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(m_run.get()) << S(m_sErr);
    EXPECT_EQ(S(m_sErr), "Disconnect");
}

// The bytes a client sends after the tunnel's "200 OK", then its half-close; what comes back.
std::string ThroughTunnel(Conn& client, const std::string& payload) {
    client.SendRaw(payload);
    ::shutdown(client.Fd(), SHUT_WR);
    return client.ReadUpTo(payload.size() + 1, 20000);
}

TEST_F(PipeWorker, ATunnelCarriesBytesBothWaysToAnEchoPeerAndDeliversThemAfterAHalfClose) {
    testpeer::TestPeer echo;
    std::string error;
    ASSERT_TRUE(echo.Start("tcp-script.py", {R"([["echo"]])"}, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(Open({echo.Port()}));
    const Reply r = Ask("POST", "/BuildTcpTunnel", 1, "127.0.0.1:" + std::to_string(echo.Port()));
    ASSERT_EQ(r.status, 200) << r.head;
    EXPECT_EQ(r.Header("reason"), "OK");
    // More than both pump buffers hold: the bytes wait in the tunnel while the client writes.
    std::string payload;
    for (int i = 0; payload.size() < 600000; ++i)
        payload += "line " + std::to_string(i) + " of the tunnel\n";
    const std::string back = ThroughTunnel(m_client, payload);
    EXPECT_EQ(back.size(), payload.size());
    EXPECT_TRUE(back == payload) << "the bytes came back changed";
    EXPECT_TRUE(m_client.SeesEnd());
    // Nothing ran as a verb, and the worker goes on (it opens its pipe again).
    EXPECT_EQ(Ran(), 0u);
    EXPECT_NE(m_run.wait_for(std::chrono::milliseconds(500)), std::future_status::ready) << S(m_sErr);
}

TEST_F(PipeWorker, TheClientsOwnTlsGoesThroughTheTunnelToOpensslServer) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("localhost", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
    testpeer::OpenSslServer server;
    std::string error;
    ASSERT_TRUE(server.Start({"-cert", leaf.cert, "-key", leaf.key, "-cert_chain", tls.Ca().IntermediateCert(),
                              "-rev", "-naccept", "1"},
                             &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(Open({server.Port()}));
    const Reply r = Ask("POST", "/BuildTcpTunnel", 1, "127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_EQ(r.status, 200) << r.head;

    // The client's TLS session runs end to end over the tunnel, its certificate checked.
    NER::NerSocket tlsClient;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(::getpeername(m_client.Fd(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
    tlsClient.Attach(::dup(m_client.Fd()), reinterpret_cast<sockaddr*>(&peer), length, 20, 20);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(tlsClient.StartClientTls("localhost", CStringW(), eErr, sErr)) << S(sErr);
    ASSERT_TRUE(tlsClient.SendLine("hello through the tunnel", eErr, sErr)) << S(sErr);
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(tlsClient.RecvLine(line, closed, eErr, sErr)) << S(sErr) << "\n" << server.Output();
    EXPECT_EQ(std::string(line.GetString()), "lennut eht hguorht olleh");
    tlsClient.Close(true);
}

// One request on a TLS connection and its answer (status, "reason", body).
struct TlsReply {
    uint32_t status = 0;
    std::string reason, body;
};
bool TlsAsk(NER::NerSocket& sock, const std::string& request, TlsReply& reply, std::string& error) {
    DWORD eErr = 0;
    CStringW sErr;
    int64_t length = 0;
    NER::NerHttpHeaderMap headers;
    CNerList<CStringA> cookies;
    CStringA reason, body;
    bool close = false;
    if (!sock.SendString(request.c_str(), eErr, sErr) || !sock.Flush(eErr, sErr) ||
        !sock.RecvResponseHead(length, headers, cookies, reply.status, reason, close, eErr, sErr) ||
        (length > 0 && !sock.RecvBody(length, body, eErr, sErr))) {
        error = S(sErr);
        return false;
    }
    reply.reason = headers.Get("reason").GetString();
    reply.body.assign(body.GetString(), static_cast<size_t>(body.GetLength()));
    return true;
}

// Both legs of the pipe speak TLS with the forwarder (the receiver checks its certificate
// against the test's roots alone): the client's verbs reach the session, and a tunnel through
// the pipe reaches its TLS far end in TLS.
TEST(TlsPipe, AClientOnTlsReachesTheReceiverOnTlsThroughTheForwardersPipe) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("forwarder", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
    NER::NerSslServerParams params;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::NerSslLoadServerCertAndKey(params, NER::NerUtf8ToWide(leaf.cert.c_str()),
                                                NER::NerUtf8ToWide(leaf.key.c_str()), eErr, sErr))
        << S(sErr);
    // The far end of the tunnel speaks TLS as well: over a TLS pipe the receiver reaches it so.
    testpeer::OpenSslServer destination;
    std::string error;
    ASSERT_TRUE(destination.Start({"-cert", leaf.cert, "-key", leaf.key, "-cert_chain", tls.Ca().IntermediateCert(),
                                   "-rev", "-naccept", "1"},
                                  &error))
        << error;

    relaytest::Forwarder fw;
    fw.UseTls(params);
    fw.Accept("bob", "T-bob");
    Conn raw(fw.Port());
    NER::NerSocket client;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(::getpeername(raw.Fd(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
    client.Attach(::dup(raw.Fd()), reinterpret_cast<sockaddr*>(&peer), length, 20, 20);
    ASSERT_TRUE(client.StartClientTls("localhost", CStringW(), eErr, sErr)) << S(sErr);
    const std::string common =
        " HTTP/1.1\r\nHost: x\r\nuser: alice\r\ncomputer: pc1\r\nx-ner-session: t1\r\nfr-user: bob\r\n"
        "ticket: T-bob\r\n";
    auto joined = std::async(std::launch::async, [&] {
        TlsReply r;
        std::string e;
        TlsAsk(client, "POST /PipeClientStart" + common + "first-txn: 1\r\nContent-Length: 0\r\n\r\n", r, e);
        return r;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    NER::KrSessionDescriptor d;
    d.m_sUser = "alice";
    d.m_sSession = "t1";
    d.m_nSeqNo = 1;
    d.m_sTicket = "T-bob";
    d.m_sForwAddress = "127.0.0.1";
    d.m_nForwPort = fw.Port();
    d.m_bPipe = true;
    d.m_bTls = true;
    NER::ICopyProgress root;
    std::atomic<bool> stop{false};
    NER::KrReceiverWorkerServer worker(
        d, "pc1", NER::NerUtf8ToWide(tls.Ca().TrustFile().c_str()), &root,
        [](const CStringA& frUser, const CStringA& ticket, CStringA&, DWORD&, CStringW&) {
            return frUser == "bob" && ticket == "T-bob";
        },
        [](NER::NerServerTxn& txn, DWORD&, CStringW&) {
            txn.m_nStatus = 200;
            txn.m_sStatusText = "OK";
            txn.m_sRespBody = "ran " + txn.m_sMethod + " " + txn.m_sUri;
            return true;
        });
    const int echoPort = destination.Port();
    worker.SetTunnelPolicy([echoPort](const CStringA&, int32_t port) {
        return port == echoPort ? CStringW() : CStringW(u"not this one");
    });
    DWORD we = 0;
    CStringW wt;
    auto run = std::async(std::launch::async, [&] { return worker.Run(stop, we, wt); });
    struct Ender {
        NER::KrReceiverWorkerServer& w;
        std::atomic<bool>& stop;
        ~Ender() {
            stop = true;
            w.Stop();
        }
    } ender{worker, stop};
    const TlsReply started = joined.get();
    ASSERT_EQ(started.status, 200u) << started.reason;
    EXPECT_EQ(started.reason, "Client Pipe Started");

    TlsReply r;
    ASSERT_TRUE(TlsAsk(client,
                       "POST /ListFolder" + common + "uri: /docs\r\nx-ner-seqno: 1\r\nContent-Length: 0\r\n\r\n",
                       r, error))
        << error;
    EXPECT_EQ(r.status, 200u) << r.reason;
    EXPECT_EQ(r.body, "ran ListFolder /docs");

    ASSERT_TRUE(TlsAsk(client,
                       "POST /BuildTcpTunnel" + common + "uri: 127.0.0.1:" + std::to_string(echoPort) +
                           "\r\nx-ner-seqno: 2\r\nContent-Length: 0\r\n\r\n",
                       r, error))
        << error;
    ASSERT_EQ(r.status, 200u) << r.reason;
    for (const char* text : {"through both legs", "and out again"}) {
        ASSERT_TRUE(client.SendLine(text, eErr, sErr)) << S(sErr);
        CStringA line;
        bool closed = false;
        ASSERT_TRUE(client.RecvLine(line, closed, eErr, sErr)) << S(sErr) << "\n" << destination.Output();
        std::string reversed(text);
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(std::string(line.GetString()), reversed);
    }
    client.Close(true);
}

} // namespace
