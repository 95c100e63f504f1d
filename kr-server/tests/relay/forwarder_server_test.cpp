// The forwarder on the file port of a running kr-server: on only with ForwarderServer, its
// tickets checked by the mediator stand-in, a transaction relayed from a client to a receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kr-server/tests/support/relay_peer.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using relaytest::Conn;
using relaytest::Lines;
using relaytest::Reply;

// A client's call to alice's computer pc1. The ticket belongs to fr-user, the caller, not to
// alice, and session and sequence number together name the transaction that the receiver picks up
// later.
Lines Call(const std::string& ticket, const std::string& frUser, int seq) {
    return {{"ticket", ticket}, {"user", "alice"}, {"fr-user", frUser}, {"computer", "pc1"}, {"verb", "ListFolder"},
            {"uri", "/"}, {"x-ner-session", "srv-1"}, {"x-ner-seqno", std::to_string(seq)}};
}

TEST(ForwarderServer, TheFilePortRelaysOnlyWithTheSettingOnAndAsksTheMediatorForTickets) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    ASSERT_TRUE(mediator.Start(R"({"tickets": {"bob": ["T-bob"], "alice": ["T-alice"]}})")) << mediator.Error();
    const std::vector<std::string> env = {"KR_PLATFORM_ROOT=" + tls.Folder().Path("root")};

    {
        // Without the setting even a good ticket gets a 500. The block ends this server before the
        // second one starts.
        krservertest::ServerProcess plain;
        ASSERT_TRUE(plain.Start({}, env)) << plain.Output();
        Conn c(plain.FilePort());
        const Reply r = c.Post("SendReq", Call("T-bob", "bob", 1));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.Header("reason"), "No Forwarder server here");
    }

    krservertest::ServerProcess server;
    // The setting has to be in place before Start launches the process.
    server.m_extraSettings = {"ForwarderServer = Yes"};
    ASSERT_TRUE(server.Start({}, env)) << server.Output();
    {
        Conn forged(server.FilePort());
        // Uses the same session and number 1 as the good call below, so that call also shows that
        // a refused ticket does not use up the number.
        const Reply r = forged.Post("SendReq", Call("T-forged", "bob", 1));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.Header("reason").rfind("mediator check-ticket said: ", 0), 0u) << r.head;
    }
    const Lines lines = Call("T-bob", "bob", 1);
    const int port = server.FilePort();
    // SendReq returns only when the receiver has answered, so it needs its own thread. With a
    // deferred launch it would not run before get(), and the pickup would find nothing. The lambda
    // holds its own copies of port and lines.
    auto client = std::async(std::launch::async, [port, lines] {
        Conn c(port);
        return c.Post("SendReq", lines, "list please");
    });
    // Gives the client's request time to arrive: a pickup needs a session that the forwarder
    // already holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Conn receiver(port);
    const Reply picked = receiver.Post("PickupRequest", {{"ticket", "T-bob"}, {"user", "alice"}, {"computer", "pc1"},
                                                         {"x-ner-session", "srv-1"}, {"x-ner-seqno", "1"}});
    ASSERT_EQ(picked.status, 200) << picked.head;
    EXPECT_EQ(picked.body, "list please");
    // The status and reason lines are meant for the waiting client; the receiver's own call gets a
    // separate 200.
    const Reply deposited = receiver.Post("DepositResponse",
                                          {{"ticket", "T-bob"}, {"user", "alice"}, {"computer", "pc1"},
                                           {"x-ner-session", "srv-1"}, {"x-ner-seqno", "1"}, {"status", "200"},
                                           {"reason", "OK"}},
                                          "the listing");
    EXPECT_EQ(deposited.status, 200) << deposited.head;
    const Reply got = client.get();
    EXPECT_EQ(got.status, 200) << got.head;
    EXPECT_EQ(got.body, "the listing");

    // The call to the server without the setting must not show up here: it was turned away before
    // any ticket check.
    int checks = 0;
    for (const auto& request : mediator.Requests())
        if (request.path == "/check-ticket") {
            ++checks;
            EXPECT_TRUE(request.Header("user") == "bob") << request.Header("user");
        }
    // The forged ticket and bob's, once; the receiver presented the session's own ticket.
    EXPECT_EQ(checks, 2);
}

} // namespace
