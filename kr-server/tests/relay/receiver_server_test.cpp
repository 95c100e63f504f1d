// The receivers in the kr-server program: a registration starts the account's receiver, which
// pings the mediator stand-in's UDP side, takes its offer of a session at a forwarder (here the
// in-process one) and runs the client's verbs through the real dispatcher once the mediator
// confirmed the client's ticket, in the folder the ticket shares and nowhere else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "kr-server/relay/descriptor.h"
#include "kr-server/tests/support/relay_peer.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using relaytest::Conn;
using relaytest::Reply;

std::string Hash(const std::string& user, const std::string& password) {
    return NER::NerMd5Hex(CStringA((user + ":Pelgrove Lanterns:" + password).c_str())).GetString();
}

bool WaitForLine(testpeer::TestPeer& peer, const std::string& prefix, std::string& found, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string line;
    while (std::chrono::steady_clock::now() < end)
        if (peer.ReadLine(line, 1000) && line.rfind(prefix, 0) == 0) {
            found = line;
            return true;
        }
    return false;
}

TEST(ReceiverServer, ARegisteredAccountsReceiverServesAnOfferedSessionWithConfirmedTickets) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    krservertest::ServerProcess server;
    // bob's ticket shares one folder of erin's with him.
    const std::string shared = server.Folder() + "/shared";
    std::filesystem::create_directories(shared);
    const std::string grant = "[p:" + std::to_string(shared.size()) + ":" + shared + "|n:6:shared|r=0|]";
    mediatortest::MediatorPeer mediator(tls);
    ASSERT_TRUE(mediator.Start(R"({"accounts": {"erin": {"hash": ")" + Hash("erin", "Erin-Pw-4411") +
                                   R"("}}, "registered": {"erin": {"ticket": "T-erin"}},)"
                                   R"( "tickets": {"bob": ["T-bob"]}, "granted": {"T-bob": ")" + grant + R"("}})",
                               true, {"--udp"}))
        << mediator.Error();
    NER::KrMediatorSettings settings;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::KrGetMediatorSettings(settings, eErr, sErr));
    settings.m_nUdpPort = mediator.UdpPort();
    ASSERT_TRUE(mediator.Configure(settings)) << mediator.Error();

    relaytest::Forwarder forwarder;
    forwarder.Accept("bob", "T-bob");
    forwarder.Accept("bob", "T-bob-unconfirmed");
    std::atomic<int64_t> now{3000000};
    NER::KrSetForwarderClock([&now] { return now.load(); });

    server.m_extraSettings = {"GlobalDiscovery = Yes", "KrtpMapExtPortViaUpnp = No", "ComputerId = \"pc9\"",
                              "WebUiServer = No", "LogLevel = 4"};
    testutil::WriteAll(server.Profile() + "/users.tix",
                       "<AccountList>\nnAccounts = 1\n<Account> UserID = \"erin\" PasswordClear = \"Erin-Pw-4411\" "
                       "IsAdmin = Yes </Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
    ASSERT_TRUE(server.Start({}, {"KR_PLATFORM_ROOT=" + tls.Folder().Path("root"), "KR_LOOPBACK_ONLY=1"}));
    std::string line;
    ASSERT_TRUE(WaitForLine(mediator.Peer(), "MEDPING erin 1 -1 ", line, 40)) << mediator.Output()
                                                                              << server.Output();

    // The client's first request waits at the forwarder; then the mediator offers the session.
    const auto send = [&](int seq, const std::string& verb, const std::string& uri, const std::string& ticket) {
        return relaytest::PostUntilServed(forwarder.Port(), "SendReq",
                               {{"ticket", ticket}, {"user", "erin"}, {"fr-user", "bob"}, {"computer", "pc9"},
                                {"verb", verb}, {"uri", uri}, {"x-ner-session", "rs-1"},
                                {"x-ner-seqno", std::to_string(seq)}});
    };
    auto first = std::async(std::launch::async, [&] {
        return send(1, "Connect", "qhome://S0", "T-bob");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    NER::KrSessionDescriptor d;
    d.m_sUser = "erin";
    d.m_sFromUser = "bob";
    d.m_sSession = "rs-1";
    d.m_nSeqNo = 1;
    d.m_sTicket = "T-bob";
    d.m_sForwAddress = "127.0.0.1";
    d.m_nForwPort = forwarder.Port();
    ASSERT_TRUE(mediator.Peer().Write("OFFER erin " + std::string(NER::KrSessionDescriptorText(d).GetString()) +
                                      "\n"));
    ASSERT_TRUE(WaitForLine(mediator.Peer(), "PICKUPSESSACK erin", line, 20)) << mediator.Output();
    const Reply connected = first.get();
    EXPECT_EQ(connected.status, 200) << connected.head << server.Output();

    // bob works in the shared folder and nowhere else of erin's, though erin is an administrator.
    EXPECT_EQ(send(2, "MakeFolder", "/shared/from-bob", "T-bob").status, 201);
    EXPECT_TRUE(std::filesystem::is_directory(shared + "/from-bob"));
    const Reply outside = send(3, "MakeFolder", "/from-bob", "T-bob");
    EXPECT_NE(outside.status, 201) << outside.head;

    // A ticket the forwarder admits but the mediator does not confirm: refused by the receiver.
    now += 21; // past the forwarder's 20 s between two checks of one caller
    const Reply refused = send(4, "DeleteFile", "/shared/from-bob", "T-bob-unconfirmed");
    EXPECT_EQ(refused.status, 403) << refused.head;
    EXPECT_EQ(refused.Header("reason").rfind("Relayed request not authorised: ", 0), 0u) << refused.head;
    EXPECT_TRUE(std::filesystem::is_directory(shared + "/from-bob")) << "the refused verb ran";
    const Reply bye = send(5, "Disconnect", "/", "T-bob");
    EXPECT_EQ(bye.status, 200) << bye.head << krservertest::ReadTree(server.Profile());

    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    int confirmations = 0;
    for (const auto& r : mediator.Requests())
        if (r.path == "/server-check-auth") {
            ++confirmations;
            EXPECT_EQ(r.user, "erin");
            EXPECT_EQ(r.Header("fr-user"), "bob");
        }
    EXPECT_EQ(confirmations, 2) << mediator.Output();
    EXPECT_NE(server.Output().find("UDP Receiver erin thread-A started"), std::string::npos) << server.Output();
}

} // namespace
