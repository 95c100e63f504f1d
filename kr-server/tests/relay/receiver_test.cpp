// The server side of relayed sessions: the datagram receiver against the mediator stand-in's UDP
// side (acknowledgements, offers, forged offers), and the session worker against an in-process
// forwarder, with the mediator's confirmation of each client ticket before any verb runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kr-server/core/context.h"
#include "kr-server/core/session-fs.h"
#include "kr-server/relay/descriptor.h"
#include "kr-server/relay/receiver.h"
#include "kr-server/tests/support/relay_peer.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-server-txn.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using relaytest::Conn;
using relaytest::Lines;
using relaytest::Reply;

std::string S(const CStringW& text) {
    return std::string(NER::NerWideToUtf8(text).GetString());
}

// An offer of bob's session for alice at a forwarder on this computer.
NER::KrSessionDescriptor Offer(const char* session, int port) {
    NER::KrSessionDescriptor d;
    d.m_sUser = "alice";
    d.m_sSession = session;
    d.m_nSeqNo = 1;
    d.m_sTicket = "T-bob";
    d.m_sForwAddress = "127.0.0.1";
    d.m_nForwPort = port;
    return d;
}

bool WaitForLine(testpeer::TestPeer& peer, const std::string& prefix, std::string& found) {
    std::string line;
    while (peer.ReadLine(line, 8000))
        if (line.rfind(prefix, 0) == 0) {
            found = line;
            return true;
        }
    return false;
}

TEST(UdpReceiver, TakesOffersOnlyFromTheMediatorAndAcknowledgesThem) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    ASSERT_TRUE(mediator.Start("{}", true, {"--udp"})) << mediator.Error();
    const int udp = mediator.UdpPort();
    ASSERT_GT(udp, 0) << mediator.Output();

    // The receiver finds the mediator through the installation settings.
    NER::KrMediatorSettings settings;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::KrGetMediatorSettings(settings, eErr, sErr)) << S(sErr);
    EXPECT_EQ(settings.m_nUdpPort, 1333);
    settings.m_nUdpPort = udp;
    ASSERT_TRUE(mediator.Configure(settings)) << mediator.Error();
    CStringA address;
    uint16_t port = 0;
    ASSERT_TRUE(NER::KrUdpReceiverServer::MediatorEndpoint(address, port, eErr, sErr)) << S(sErr);
    EXPECT_EQ(std::string(address.GetString()), "127.0.0.1");
    EXPECT_EQ(port, udp);

    std::vector<std::string> started;
    NER::ICopyProgress root;
    NER::KrUdpReceiverServer receiver(address, port, "alice", "pc1", "T-alice", &root,
                                      [&started](const NER::KrSessionDescriptor& d, DWORD&, CStringW&) {
                                          started.push_back(d.m_sSession.GetString());
                                          return true;
                                      });
    ASSERT_TRUE(receiver.Round(3, eErr, sErr)) << S(sErr);
    std::string line;
    ASSERT_TRUE(WaitForLine(mediator.Peer(), "MEDPING ", line));
    EXPECT_EQ(line.substr(0, 19), "MEDPING alice 1 -1 ") << line;
    EXPECT_GT(receiver.LastMedback(), 0) << "no MEDBACK taken";

    NER::KrSessionDescriptor d;
    d.m_sUser = "alice";
    d.m_sSession = "offered-1";
    d.m_sForwAddress = "127.0.0.1";
    d.m_nForwPort = 1;
    const std::string text = NER::KrSessionDescriptorText(d).GetString();

    // The same offer from another port of this computer: dropped, nothing started, no answer.
    ASSERT_TRUE(mediator.Peer().Write("FORGE alice 0 " + text + "\n"));
    ASSERT_TRUE(receiver.Round(3, eErr, sErr)) << S(sErr);
    EXPECT_EQ(receiver.DroppedDatagrams(), 1);
    EXPECT_TRUE(started.empty());

    ASSERT_TRUE(mediator.Peer().Write("OFFER alice " + text + "\n"));
    ASSERT_TRUE(receiver.Round(3, eErr, sErr)) << S(sErr);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], "offered-1");
    ASSERT_TRUE(WaitForLine(mediator.Peer(), "PICKUPSESSACK ", line)) << mediator.Output();
    EXPECT_EQ(line, "PICKUPSESSACK alice");
}

// The datagram the mediator reads, byte for byte: its header names and no blank line at its end.
TEST(UdpReceiver, TheMedpingDatagramHasTheMediatorsForm) {
    testpeer::TestPeer mediator;
    std::string error;
    ASSERT_TRUE(mediator.Start("udp-peer.py", {}, &error)) << error;
    NER::ICopyProgress root;
    NER::KrUdpReceiverServer receiver(
        "127.0.0.1", static_cast<uint16_t>(mediator.Port()), "alice", "pc1", "T-alice", &root,
        [](const NER::KrSessionDescriptor&, DWORD&, CStringW&) { return true; });
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(receiver.Round(1, eErr, sErr)) << S(sErr);
    std::string line;
    ASSERT_TRUE(WaitForLine(mediator, "GOT ", line)) << mediator.Output();
    const std::string hex = line.substr(line.find(' ', 4) + 1);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_EQ(bytes, "MEDPING\r\nuser: alice\r\ncomp: pc1\r\nticket: T-alice\r\nseq: 1\r\nslmb: -1");
}

TEST(UdpReceiver, TheMediatorsConfirmationIsAskedWithTheAccountsCredentials) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    const std::string key =
        std::string(NER::NerMd5Hex(CStringA("alice:Pelgrove Lanterns:alice-pw-1")).GetString());
    ASSERT_TRUE(mediator.Start(R"({"accounts": {"alice": {"hash": ")" + key +
                               R"("}}, "tickets": {"bob": ["T-bob"]}, "granted": {"T-bob": "[the grant]"}})"))
        << mediator.Error();
    struct Case {
        const char* frUser;
        const char* ticket;
        bool ok;
    };
    for (const Case& c :
         {Case{"bob", "T-bob", true}, Case{"bob", "T-forged", false}, Case{"eve", "T-bob", false}}) {
        CStringA granted;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = NER::KrServerCheckAuthWithMediator(u"alice", u"alice-pw-1", "pc1", c.frUser, c.ticket,
                                                           granted, nullptr, eErr, sErr);
        EXPECT_EQ(ok, c.ok) << c.frUser << " " << c.ticket << ": " << S(sErr);
        if (c.ok) {
            EXPECT_EQ(std::string(granted.GetString()), "[the grant]");
        }
    }
    const auto requests = mediator.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].user, "alice");
}

// A worker serving one session of the in-process forwarder; its verbs are recorded.
class Worker : public testing::Test {
protected:
    void SetUp() override {
        m_fw.Accept("bob", "T-bob");
        m_fw.Accept("eve", "T-eve");
        m_d = Offer("w1", m_fw.Port());
        NER::KrSetForwarderClock([this] { return m_now.load(); });
    }
    void TearDown() override { NER::KrSetForwarderClock(nullptr); }
    std::future<bool> Start(NER::KrRelayedVerbRunner runner) {
        Make(std::move(runner));
        return std::async(std::launch::async, [this] { return m_worker->Run(m_stop, m_eErr, m_sErr); });
    }
    void Make(NER::KrRelayedVerbRunner runner) {
        m_worker = std::make_unique<NER::KrReceiverWorkerServer>(
            m_d, "pc1", CStringW(), &m_root,
            [this](const CStringA& frUser, const CStringA& ticket, CStringA& granted, DWORD& eErr,
                   CStringW& sErr) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_checks.push_back(std::string(frUser.GetString()) + "/" + ticket.GetString());
                if (frUser == "bob" && ticket == "T-bob") {
                    granted = "[grant]";
                    return true;
                }
                eErr = 9;
                sErr = u"server: Ticket not valid for this user";
                return false;
            },
            std::move(runner));
    }
    // Asked again on 519, as clients do: under load the forwarder may still hold the last
    // request's caller when the next one comes.
    Reply Send(int seq, const std::string& verb, const std::string& frUser, const std::string& ticket,
               const std::string& body = "") {
        return relaytest::PostUntilServed(m_fw.Port(), "SendReq", SendLines(seq, verb, frUser, ticket), body);
    }
    // Asked once: for a request that no worker will ever serve.
    Reply SendOnce(int seq, const std::string& verb, const std::string& frUser, const std::string& ticket) {
        relaytest::Conn c(m_fw.Port());
        return c.Post("SendReq", SendLines(seq, verb, frUser, ticket), "");
    }
    static relaytest::Lines SendLines(int seq, const std::string& verb, const std::string& frUser,
                                      const std::string& ticket) {
        return {{"ticket", ticket},      {"user", "alice"},
                {"fr-user", frUser},     {"computer", "pc1"},
                {"verb", verb},          {"uri", "/docs"},
                {"x-ner-session", "w1"}, {"x-ner-seqno", std::to_string(seq)}};
    }
    NER::KrRelayedVerbRunner Recorder() {
        return [this](NER::NerServerTxn& txn, DWORD&, CStringW&) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_ran.push_back(std::string(txn.m_sMethod.GetString()) + " " + txn.m_sUri.GetString() + " " +
                                txn.m_sBody.GetString());
            }
            txn.m_nStatus = 200;
            txn.m_sStatusText = "OK";
            txn.m_sExtraHeaders = "x-ran: 1\r\n";
            txn.m_sRespBody = "ran " + txn.m_sMethod;
            return true;
        };
    }

    relaytest::Forwarder m_fw;
    NER::KrSessionDescriptor m_d;
    NER::ICopyProgress m_root;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_now{3000000};
    std::unique_ptr<NER::KrReceiverWorkerServer> m_worker;
    DWORD m_eErr = 0;
    CStringW m_sErr;
    std::mutex m_lock;
    std::vector<std::string> m_checks, m_ran;
};

TEST_F(Worker, RunsConfirmedRequestsRefusesOthersAndEndsAtDisconnect) {
    // The client's first request creates the session before the receiver hears of it.
    auto first =
        std::async(std::launch::async, [this] { return Send(1, "ListFolder", "bob", "T-bob", "a"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto worker = Start(Recorder());
    const Reply r1 = first.get();
    ASSERT_EQ(r1.status, 200) << r1.head;
    EXPECT_EQ(r1.body, "ran ListFolder");
    EXPECT_EQ(r1.Header("x-ran"), "1");

    // Another admitted client cannot put its request into bob's session at all.
    const Reply hijack = Send(2, "DeleteFile", "eve", "T-eve");
    EXPECT_EQ(hijack.status, 403) << hijack.head;
    // A ticket of bob's that the forwarder admits but the mediator does not confirm for this
    // account: refused, nothing run, the session still serves.
    m_fw.Accept("bob", "T-bob-stale");
    m_now += 21; // past the forwarder's 20 s between two checks of one caller
    const Reply forged = Send(2, "DeleteFile", "bob", "T-bob-stale");
    EXPECT_EQ(forged.status, 403) << forged.head;
    EXPECT_EQ(forged.Header("reason").rfind("Relayed request not authorised: ", 0), 0u) << forged.head;

    const Reply r3 = Send(3, "ReadFile", "bob", "T-bob", "b");
    EXPECT_EQ(r3.status, 200) << r3.head;
    const Reply bye = Send(4, "Disconnect", "bob", "T-bob");
    EXPECT_EQ(bye.status, 200) << bye.head;
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(worker.get()) << S(m_sErr);
    EXPECT_EQ(S(m_sErr), "Disconnect");
    EXPECT_EQ(m_worker->ExpectedSeq(), 5);
    std::lock_guard<std::mutex> guard(m_lock);
    EXPECT_EQ(m_ran,
              (std::vector<std::string>{"ListFolder /docs a", "ReadFile /docs b", "Disconnect /docs "}));
    // Each ticket asked about once: the confirmed one is remembered.
    EXPECT_EQ(m_checks, (std::vector<std::string>{"bob/T-bob", "bob/T-bob-stale"}));
}

// The session's end is told apart: a Disconnect closes its file system, any other end lets it
// sleep for a restored worker.
TEST_F(Worker, TheEndTellsADisconnectFromAnyOtherEnd) {
    struct Case {
        const char* name;
        bool disconnect;
    };
    for (const Case& c : {Case{"disconnect", true}, Case{"stop", false}}) {
        SCOPED_TRACE(c.name);
        const std::string session = c.disconnect ? "w1" : "w2";
        m_d = Offer(session.c_str(), m_fw.Port());
        // The client's request opens the session before the receiver hears of it.
        auto first = std::async(std::launch::async, [this, &c, &session] {
            Conn conn(m_fw.Port());
            return conn.Post("SendReq", {{"ticket", "T-bob"},
                                         {"user", "alice"},
                                         {"fr-user", "bob"},
                                         {"computer", "pc1"},
                                         {"verb", c.disconnect ? "Disconnect" : "ListFolder"},
                                         {"uri", "/docs"},
                                         {"x-ner-session", session},
                                         {"x-ner-seqno", "1"}});
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Make(Recorder());
        std::vector<bool> ends;
        m_worker->SetEndHook([&ends](bool disconnected) { ends.push_back(disconnected); });
        auto worker =
            std::async(std::launch::async, [this] { return m_worker->Run(m_stop, m_eErr, m_sErr); });
        const Reply r = first.get();
        EXPECT_EQ(r.status, 200) << r.head;
        if (!c.disconnect) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            m_worker->Stop();
        }
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(worker.get()) << S(m_sErr);
        EXPECT_EQ(ends, std::vector<bool>{c.disconnect});
    }
}

TEST_F(Worker, AFailedImpersonationEndsTheWorker) {
    NerFileServerAccount account;
    account.m_sUserID = u"alice";
    account.m_bImpersonate = true;
    account.m_sSysUserID = u"no-such-system-user-kr";
    NER::KrSessionFsState state;
    // A Disconnect: its client gives up after 4 s without an answer. It is asked once: asked
    // again on 519 it would only wait out the retries, as no worker is left to serve it.
    auto first = std::async(std::launch::async, [this] { return SendOnce(1, "Disconnect", "bob", "T-bob"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto worker = Start(NER::KrAccountVerbRunner(account, state, NER::KrServer(), &m_root));
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    EXPECT_NE(S(m_sErr).find("Cannot impersonate: "), std::string::npos) << S(m_sErr);
    m_stop = true;
    // The client is never answered by a verb run with the server's own rights.
    const Reply r = first.get();
    EXPECT_NE(r.status, 200) << r.head;
}

} // namespace

namespace {

// Offers of one session: kept, replaced for another forwarder, restored after its worker ended.
TEST(ReceiverSessions, OffersKeepReplaceOrRestoreTheWorker) {
    relaytest::Forwarder first, second;
    for (relaytest::Forwarder* f : {&first, &second})
        f->Accept("bob", "T-bob");
    NER::ICopyProgress root;
    std::atomic<int> made{0};
    auto factory = [&](const NER::KrSessionDescriptor& d) {
        ++made;
        return std::make_unique<NER::KrReceiverWorkerServer>(
            d, "pc1", CStringW(), &root,
            [](const CStringA& frUser, const CStringA& ticket, CStringA&, DWORD&, CStringW&) {
                return frUser == "bob" && ticket == "T-bob";
            },
            [](NER::NerServerTxn& txn, DWORD&, CStringW&) {
                txn.m_nStatus = 200;
                txn.m_sStatusText = "OK";
                txn.m_sRespBody = "served";
                return true;
            });
    };
    NER::KrSessionDescriptor d = Offer("o1", first.Port());
    DWORD eErr = 0;
    CStringW sErr;
    NER::KrReceiverSessions::Outcome outcome;

    NER::KrReceiverSessions none(false, factory);
    EXPECT_FALSE(none.Start(d, outcome, eErr, sErr));
    EXPECT_EQ(made.load(), 0);

    NER::KrReceiverSessions sessions(true, factory);
    auto send = [](int port, int seq, const std::string& verb) {
        return relaytest::PostUntilServed(port, "SendReq",
                                          {{"ticket", "T-bob"},
                                           {"user", "alice"},
                                           {"fr-user", "bob"},
                                           {"computer", "pc1"},
                                           {"verb", verb},
                                           {"uri", "/"},
                                           {"x-ner-session", "o1"},
                                           {"x-ner-seqno", std::to_string(seq)}});
    };
    // The client's request waits at the first forwarder before the offer comes.
    auto waiting = std::async(std::launch::async, [&] { return send(first.Port(), 1, "ListFolder"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(sessions.Start(d, outcome, eErr, sErr)) << S(sErr);
    EXPECT_EQ(outcome, NER::KrReceiverSessions::Outcome::Started);
    EXPECT_EQ(waiting.get().body, "served");
    ASSERT_TRUE(sessions.Start(d, outcome, eErr, sErr));
    EXPECT_EQ(outcome, NER::KrReceiverSessions::Outcome::Kept);
    EXPECT_EQ(made.load(), 1);

    // Another forwarder: the old worker (blocked in its pickup) is stopped, a new one serves.
    // (Both forwarders of this process share their records; the worker sees two end points.)
    d.m_nForwPort = second.Port();
    d.m_nSeqNo = 2;
    auto moved = std::async(std::launch::async, [&] { return send(second.Port(), 2, "ReadFile"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(sessions.Start(d, outcome, eErr, sErr)) << S(sErr);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(outcome, NER::KrReceiverSessions::Outcome::Replaced);
    EXPECT_EQ(moved.get().body, "served");

    // A Disconnect ends the worker; the next offer restores the session.
    EXPECT_EQ(send(second.Port(), 3, "Disconnect").status, 200);
    for (int i = 0; i < 50 && sessions.IsRunning("o1"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(sessions.IsRunning("o1"));
    EXPECT_EQ(S(sessions.EndText("o1")), "Disconnect");
    ASSERT_TRUE(sessions.Start(d, outcome, eErr, sErr));
    EXPECT_EQ(outcome, NER::KrReceiverSessions::Outcome::Restored);
    EXPECT_EQ(made.load(), 3);
}

} // namespace

namespace {

TEST(DefaultForwarder, PickedSessionsComeFromTheAnswerOrTheForwarderItself) {
    relaytest::Forwarder fw;
    fw.Accept("bob", "T-bob");
    fw.Accept("alice", "T-alice");
    // bob's Disconnect opens a session and gives up after 4 s.
    {
        Conn c(fw.Port());
        c.Post("SendReq", {{"ticket", "T-bob"},
                           {"user", "alice"},
                           {"fr-user", "bob"},
                           {"computer", "pc1"},
                           {"verb", "Disconnect"},
                           {"x-ner-session", "d1"},
                           {"x-ner-seqno", "4"}});
    }
    Conn receiver(fw.Port());
    const Reply r =
        receiver.Post("PickupSessions", {{"ticket", "T-alice"}, {"user", "alice"}, {"computer", "pc1"}});
    ASSERT_EQ(r.status, 200) << r.head;
    // A listed session without its descriptor line.
    std::string lines = r.head.substr(r.head.find("\r\n") + 2);
    lines = lines.substr(0, lines.size() - 2) + "session-2: bare\r\n"; // before the head's blank line
    const auto got = NER::KrParsePickedSessions(CStringA(lines.c_str()), "127.0.0.1", 4444);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::string(got[0].m_sSession.GetString()), "d1");
    EXPECT_EQ(got[0].m_nSeqNo, 4);
    EXPECT_EQ(std::string(got[0].m_sTicket.GetString()), "T-bob");
    EXPECT_EQ(std::string(got[0].m_sFromUser.GetString()), "bob");
    EXPECT_EQ(std::string(got[1].m_sSession.GetString()), "bare");
    EXPECT_EQ(std::string(got[1].m_sForwAddress.GetString()), "127.0.0.1");
    EXPECT_EQ(got[1].m_nForwPort, 4444);
    EXPECT_EQ(got[1].m_nSeqNo, 1);
}

TEST(DefaultForwarder, APlainForwarderNeverSeesTheRequestInTheClear) {
    sockettest::Listener plain;
    std::string seen;
    std::thread peer([&] {
        NER::NerSocket s;
        if (!plain.AcceptInto(s, 10000))
            return;
        char buffer[4096];
        for (;;) {
            pollfd p{s.GetHandle(), POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0)
                break;
            const ssize_t n = ::recv(s.GetHandle(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<size_t>(n));
            // Answer like a plain HTTP server would, which a TLS client must not take.
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            ::send(s.GetHandle(), answer, sizeof answer - 1, MSG_NOSIGNAL);
        }
    });
    std::vector<NER::KrSessionDescriptor> sessions;
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = NER::KrPickupFromDefaultForwarder("127.0.0.1", plain.Port(), CStringW(), "alice", "pc1",
                                                      "T-secret-ticket", sessions, nullptr, eErr, sErr);
    peer.join();
    EXPECT_FALSE(ok);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(static_cast<unsigned char>(seen[0]), 0x16u) << "not a TLS handshake";
    for (const char* clear : {"T-secret-ticket", "PickupSessions", "authorization", "Authorization", "alice"})
        EXPECT_EQ(seen.find(clear), std::string::npos) << clear;
}

} // namespace

namespace {

// A worker that cannot reach its forwarder tells the mediator which forwarder failed, when the
// mediator named it; one of an unnamed forwarder says nothing.
TEST(WorkerReport, AnUnreachableForwarderIsReportedOnlyWhenItHasAName) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    ASSERT_TRUE(mediator.Start("{}")) << mediator.Error();
    int closedPort = 0;
    {
        sockettest::Listener gone;
        closedPort = gone.Port();
    }
    struct Case {
        const char* forwComputer;
        bool pipe;
        bool reported;
    } const cases[] = {{"fw-pc", false, true}, {"fw-pc", true, true}, {"", false, false}};
    size_t reports = 0;
    for (const Case& c : cases) {
        NER::KrSessionDescriptor d = Offer("r1", closedPort);
        d.m_sForwUser = "fwuser";
        d.m_sForwComputer = c.forwComputer;
        d.m_sIntAddress = "10.1.2.3";
        d.m_nSelector = 7;
        d.m_bPipe = c.pipe;
        NER::ICopyProgress root;
        NER::KrReceiverWorkerServer worker(d, "pc1", CStringW(), &root, nullptr, nullptr);
        std::atomic<bool> stop{false};
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(worker.Run(stop, eErr, sErr));
        EXPECT_EQ(eErr, 4u) << S(sErr);
        std::vector<mediatortest::Request> got;
        for (const auto& r : mediator.Requests())
            if (r.path == "/report-conn")
                got.push_back(r);
        ASSERT_EQ(got.size(), reports + (c.reported ? 1 : 0)) << c.forwComputer << " pipe=" << c.pipe;
        if (!c.reported)
            continue;
        const mediatortest::Request& r = got.back();
        ++reports;
        EXPECT_EQ(r.Header("to-ip-port"), "127.0.0.1:" + std::to_string(closedPort));
        EXPECT_EQ(r.Header("to-user"), "fwuser");
        EXPECT_EQ(r.Header("to-comp"), "fw-pc");
        EXPECT_EQ(r.Header("user"), "alice");
        EXPECT_EQ(r.Header("fr-local-ip"), "10.1.2.3");
        EXPECT_EQ(r.Header("to-ext-int"), "7");
        EXPECT_EQ(r.Header("rc-conn"), "0");
        EXPECT_NE(r.Header("error").find("connecting to the forwarder"), std::string::npos)
            << r.Header("error");
    }
}

// The probe after a broken pipe: its body, its headers, and no password on the wire.
TEST(WorkerReport, TheProbeSendsItsPatternWithoutCredentials) {
    sockettest::Listener listener;
    std::string seen;
    std::thread peer([&] {
        NER::NerSocket s;
        if (!listener.AcceptInto(s, 10000))
            return;
        char buffer[65536];
        while (seen.find("\r\n\r\n") == std::string::npos ||
               seen.size() < seen.find("\r\n\r\n") + 4 + 32768) {
            pollfd p{s.GetHandle(), POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return;
            const ssize_t n = ::recv(s.GetHandle(), buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            seen.append(buffer, static_cast<size_t>(n));
        }
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        ::send(s.GetHandle(), answer, sizeof answer - 1, MSG_NOSIGNAL);
    });
    NER::KrSessionDescriptor d = Offer("r2", listener.Port());
    d.m_sForwUser = "fwuser";
    d.m_sForwComputer = "fw-pc";
    int32_t msec = -1;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NER::KrProbeForwarder(d, CStringW(), nullptr, msec, eErr, sErr)) << S(sErr);
    peer.join();
    EXPECT_GE(msec, 0);
    ASSERT_EQ(seen.rfind("POST /TestUploadDownload HTTP/1.1\r\n", 0), 0u) << seen.substr(0, 200);
    const size_t bodyAt = seen.find("\r\n\r\n") + 4;
    const std::string head = seen.substr(0, bodyAt);
    EXPECT_NE(head.find("\r\nuser: fwuser\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\ncomputer: fw-pc\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("uthorization"), std::string::npos) << head;
    const std::string body = seen.substr(bodyAt);
    ASSERT_EQ(body.size(), 32768u);
    EXPECT_EQ(body.substr(0, 27), "abcdefghijklmnopqrstuvwxyz{");
    for (size_t k = 0; k < body.size(); ++k)
        ASSERT_EQ(static_cast<unsigned char>(body[k]), 0x61 + k % 55) << k;
}

} // namespace

namespace {

// A session restored after its answer went out (a new worker, the session's store kept): the
// client's repeated request gets the stored answer and nothing runs twice; a new one runs.
TEST_F(Worker, ARequestAnsweredBeforeARestoreIsAnsweredFromTheStore) {
    auto store = std::make_shared<NER::KrRelayedTxnStore>();
    NER::KrRelayedAnswer stored;
    stored.status = 200;
    stored.reason = "OK";
    stored.extra = "x-stored: 1\r\n";
    stored.body = "the answer given before";
    store->Begin(1);
    store->Complete(1, stored);
    Make(Recorder());
    m_worker->UseStore(store);
    auto repeated = std::async(std::launch::async, [this] { return Send(1, "DeleteFile", "bob", "T-bob"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto worker = std::async(std::launch::async, [this] { return m_worker->Run(m_stop, m_eErr, m_sErr); });
    const Reply r1 = repeated.get();
    EXPECT_EQ(r1.status, 200) << r1.head;
    EXPECT_EQ(r1.body, "the answer given before");
    EXPECT_EQ(r1.Header("x-stored"), "1");
    const Reply r2 = Send(2, "ReadFile", "bob", "T-bob", "b");
    EXPECT_EQ(r2.body, "ran ReadFile");
    EXPECT_EQ(store->Size(), 2u);
    EXPECT_EQ(Send(3, "Disconnect", "bob", "T-bob").status, 200);
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(worker.get()) << S(m_sErr);
    std::lock_guard<std::mutex> guard(m_lock);
    EXPECT_EQ(m_ran, (std::vector<std::string>{"ReadFile /docs b", "Disconnect /docs "}));
    EXPECT_EQ(m_checks, (std::vector<std::string>{"bob/T-bob"}));
}

} // namespace

namespace {

// A Disconnect the receiver refuses (its ticket not confirmed) does not end the session: the
// client's next request with a confirmed ticket is still served.
TEST_F(Worker, ARefusedDisconnectLeavesTheSessionServing) {
    m_fw.Accept("bob", "T-bob-stale");
    auto first =
        std::async(std::launch::async, [this] { return Send(1, "ListFolder", "bob", "T-bob", "a"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto worker = Start(Recorder());
    EXPECT_EQ(first.get().status, 200);
    m_now += 21; // past the forwarder's 20 s between two checks of one caller
    const Reply refused = Send(2, "Disconnect", "bob", "T-bob-stale");
    EXPECT_EQ(refused.status, 403) << refused.head;
    const Reply after = Send(3, "ReadFile", "bob", "T-bob", "b");
    EXPECT_EQ(after.status, 200) << after.head;
    EXPECT_EQ(after.body, "ran ReadFile");
    EXPECT_EQ(Send(4, "Disconnect", "bob", "T-bob").status, 200);
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(worker.get()) << S(m_sErr);
    EXPECT_EQ(S(m_sErr), "Disconnect");
}

} // namespace
