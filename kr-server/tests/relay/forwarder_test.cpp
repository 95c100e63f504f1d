// The forwarder between a raw client and a raw receiver on loopback: admission and its
// refusals, the transaction cycle with sequence numbers, repeated calls, 518 deposits, double
// calls and out-of-sequence pickups, the pipes, and the clean-up of idle sessions.
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kr-server/relay/descriptor.h"
#include "kr-server/relay/forwarder.h"
#include "kr-server/tests/support/relay_peer.h"
#include "portable/formats/ner-crypt.h"

namespace {

using relaytest::Conn;
using relaytest::Lines;
using relaytest::Reply;

class ForwarderTest : public testing::Test {
protected:
    void SetUp() override {
        m_fw.Accept("bob", "T-bob");     // bob's client ticket
        m_fw.Accept("alice", "T-alice"); // the registration ticket of alice's receiver
    }
    // A client's call for alice's computer "pc1".
    Lines Client(const std::string& session, int seq, const std::string& verb = "ListFolder",
                 const std::string& frUser = "bob", const std::string& ticket = "T-bob") {
        return {{"ticket", ticket},
                {"user", "alice"},
                {"fr-user", frUser},
                {"computer", "pc1"},
                {"verb", verb},
                {"uri", "/docs"},
                {"x-ner-session", session},
                {"x-ner-seqno", std::to_string(seq)}};
    }
    // The receiver's call; it presents the session's ticket unless told otherwise.
    Lines Receiver(const std::string& session, int seq, const std::string& ticket = "T-bob") {
        return {{"ticket", ticket},
                {"user", "alice"},
                {"computer", "pc1"},
                {"x-ner-session", session},
                {"x-ner-seqno", std::to_string(seq)}};
    }
    std::future<Reply> SendReqAsync(const std::string& session, int seq, const std::string& body,
                                    const std::string& verb = "ListFolder") {
        Lines lines = Client(session, seq, verb);
        lines.push_back({"x-custom", "seven"});
        lines.push_back({"cookie", "not-for-the-receiver=1"});
        const int before = WaitingClients();
        auto call = std::async(std::launch::async, [this, lines, body] {
            Conn c(m_fw.Port());
            return c.Post("SendReq", lines, body);
        });
        // The receiver is told of a session only once the forwarder holds it.
        AwaitWaitingClients(before + 1);
        return call;
    }
    // The sessions whose client waits for the answer to a request the forwarder holds, read from
    // its statistics page (cells: user, computer, address, secure, verb, uri, request, response,
    // ...).
    static int WaitingClients() {
        CStringA page;
        DWORD eErr = 0;
        CStringW sErr;
        NER::KrForwarderStatsPage(page, eErr, sErr);
        const std::string text(page.GetString());
        int waiting = 0;
        for (size_t at = text.find("<tr><td>"); at != std::string::npos; at = text.find("<tr><td>", at + 1)) {
            std::vector<std::string> cells;
            size_t cell = at + 8;
            for (int i = 0; i < 8; ++i) {
                const size_t end = text.find("</td>", cell);
                if (end == std::string::npos)
                    break;
                cells.push_back(text.substr(cell, end - cell));
                cell = end + 9; // past "</td><td>"
            }
            if (cells.size() == 8 && cells[6] == "1" && cells[7] == "0")
                ++waiting;
        }
        return waiting;
    }
    // However slowly the client's thread gets its call through on a loaded machine.
    static void AwaitWaitingClients(int count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (WaitingClients() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(WaitingClients(), count) << "the client's request never reached the forwarder";
    }
    Reply Deposit(const std::string& session, int seq, int status, const std::string& body,
                  const std::string& extraName = "x-answer", const std::string& extraValue = "yes",
                  const std::string& ticket = "T-bob") {
        Lines lines = Receiver(session, seq, ticket);
        lines.push_back({"status", std::to_string(status)});
        lines.push_back({"reason", status == 200 ? "OK" : "Still working"});
        lines.push_back({extraName, extraValue});
        return ReceiverCall("DepositResponse", lines, body);
    }
    Reply Pickup(const std::string& session, int seq, const std::string& ticket = "T-bob") {
        return ReceiverCall("PickupRequest", Receiver(session, seq, ticket));
    }
    // The forwarder lets go of the receiver's previous call only after its answer went out, so
    // a call made the moment that answer arrived may still meet it and be told to try again, as
    // a receiver does.
    Reply ReceiverCall(const std::string& verb, const Lines& lines, const std::string& body = "") {
        for (int attempt = 0;; ++attempt) {
            Conn c(m_fw.Port());
            Reply r = c.Post(verb, lines, body);
            if (r.status != 519 || r.Header("reason") != "Waiting for Server to end Double-Call" ||
                attempt == 20)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    relaytest::Forwarder m_fw;
};

TEST_F(ForwarderTest, AdmissionRefusalsNameWhatIsMissing) {
    struct Case {
        const char* what;
        Lines lines;
        const char* verb;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"no ticket", {{"user", "alice"}, {"x-ner-session", "s1"}}, "SendReq", 403, "No auth ticket"},
        {"no user", {{"ticket", "T-bob"}, {"x-ner-session", "s1"}}, "SendReq", 400, "Empty UserID"},
        {"no session",
         {{"ticket", "T-bob"}, {"user", "Alice Smith!"}},
         "SendReq",
         400,
         "Empty SessionId for user alice smith-"},
        {"refused ticket",
         {{"ticket", "T-forged"}, {"user", "alice"}, {"fr-user", "eve"}, {"x-ner-session", "s1"}},
         "SendReq",
         400,
         "mediator check-ticket said: server: Ticket not valid for this user"},
    };
    for (const Case& c : cases) {
        Conn conn(m_fw.Port());
        const Reply r = conn.Post(c.verb, c.lines);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.Header("reason"), c.reason) << c.what;
    }
    // A verb of the pipe family that is not one of the two.
    Conn conn(m_fw.Port());
    Lines lines = Client("s1", 1);
    lines.push_back({"uri", "/x"});
    const Reply r = conn.Post("PipeFoo", lines);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Header("reason").rfind("Bad forwarder URI: ", 0), 0u) << r.head;
}

// Callers the mediator refuses leave nothing behind: neither a user nor a computer record, on
// either side, however many names they use. An admitted receiver's call makes its records.
TEST_F(ForwarderTest, RefusedCallersMakeNoRecords) {
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        Conn client(m_fw.Port());
        const Reply r = client.Post("SendReq", {{"ticket", "T-forged"},
                                                {"user", "victim" + n},
                                                {"fr-user", "eve" + n},
                                                {"computer", "pc" + n},
                                                {"x-ner-session", "s" + n}});
        ASSERT_EQ(r.status, 400) << i;
        Conn receiver(m_fw.Port());
        ASSERT_EQ(receiver
                      .Post("PickupSessions",
                            {{"ticket", "T-forged"}, {"user", "recv" + n}, {"computer", "box" + n}})
                      .status,
                  400)
            << i;
    }
    EXPECT_EQ(std::string(KrCleanupForwarderSessions().GetString()),
              "STATS: nUsers=0 nComputers=0 nSessions=0");
    Conn alice(m_fw.Port());
    EXPECT_EQ(
        alice.Post("PickupSessions", {{"ticket", "T-alice"}, {"user", "alice"}, {"computer", "pc1"}}).status,
        200);
    EXPECT_EQ(std::string(KrCleanupForwarderSessions().GetString()),
              "STATS: nUsers=1 nComputers=1 nSessions=0");
}

TEST_F(ForwarderTest, ARequestTravelsToTheReceiverAndItsResponseBack) {
    auto client = SendReqAsync("s1", 1, "the request body");
    const Reply picked = Pickup("s1", 1);
    ASSERT_EQ(picked.status, 200) << picked.head;
    EXPECT_EQ(picked.body, "the request body");
    EXPECT_EQ(picked.Header("verb"), "ListFolder");
    EXPECT_EQ(picked.Header("x-custom"), "seven");
    EXPECT_FALSE(picked.Has("cookie")) << picked.head;

    const Reply deposited = Deposit("s1", 1, 200, "the answer");
    EXPECT_EQ(deposited.status, 200) << deposited.head;
    const Reply got = client.get();
    ASSERT_EQ(got.status, 200) << got.head;
    EXPECT_EQ(got.body, "the answer");
    EXPECT_EQ(got.Header("x-answer"), "yes");

    // The same number again: the stored answer, byte for byte, and the receiver is not asked.
    Conn again(m_fw.Port());
    const Reply repeated = again.Post("SendReq", Client("s1", 1), "the request body");
    EXPECT_EQ(repeated.status, 200);
    EXPECT_EQ(repeated.body, got.body);
    EXPECT_EQ(repeated.head.substr(repeated.head.find("\r\n")), got.head.substr(got.head.find("\r\n")));
    // An older number is refused.
    Conn older(m_fw.Port());
    const Reply refused = older.Post("SendReq", Client("s1", 0));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.Header("reason"), "SendReq out of sequence: got 0, expected 1");
    // The pickup of a served number after its deposit.
    const Reply late = Pickup("s1", 1);
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(late.Header("reason"), "Asking for Request after Depositing Response");
}

// A block's checksum travels with it: the forwarder hashes no body itself and leaves the check
// to the end that takes it, which finds a body that does not match its line.
TEST_F(ForwarderTest, ABodyTravelsWithTheChecksumItsSenderWrote) {
    std::string block(300 * 1024, '\0');
    for (size_t k = 0; k < block.size(); ++k)
        block[k] = static_cast<char>('a' + k % 23);
    const std::string right = NER::NerMd5Hex(block.data(), static_cast<int>(block.size())).GetString();
    const std::string wrong(32, '0');
    int seq = 1;
    for (const std::string& md5 : {right, wrong}) {
        SCOPED_TRACE(md5);
        auto client = SendReqAsync("s9", seq, "ask");
        ASSERT_EQ(Pickup("s9", seq).status, 200);
        const Reply deposited = Deposit("s9", seq, 200, block, "x-ner-content-md5", md5);
        EXPECT_EQ(deposited.status, 200) << deposited.head;
        const Reply got = client.get();
        ASSERT_EQ(got.status, 200) << got.head;
        EXPECT_EQ(got.body, block);
        EXPECT_EQ(got.Header("x-ner-content-md5"), md5);
        ++seq;
    }
}

TEST_F(ForwarderTest, A518DepositLeavesTheClientWaitingUntilTheFinalAnswer) {
    auto first = SendReqAsync("s2", 1, "slow one");
    ASSERT_EQ(Pickup("s2", 1).status, 200);
    EXPECT_EQ(Deposit("s2", 1, 518, "", "x-step", "first").status, 200);
    const Reply waiting = first.get();
    EXPECT_EQ(waiting.status, 519);
    EXPECT_EQ(waiting.Header("reason"), "Waiting for Server to respond");
    EXPECT_EQ(waiting.Header("progress"), "WaitingForServer 1");

    // Asked again with the same number before the final deposit: told to wait again.
    Conn second(m_fw.Port());
    EXPECT_EQ(second.Post("SendReq", Client("s2", 1), "slow one").status, 519);
    EXPECT_EQ(Deposit("s2", 1, 200, "done", "x-step", "second").status, 200);
    Conn last(m_fw.Port());
    const Reply done = last.Post("SendReq", Client("s2", 1), "slow one");
    ASSERT_EQ(done.status, 200) << done.head;
    EXPECT_EQ(done.body, "done");
    const size_t a = done.head.find("x-step: first"), b = done.head.find("x-step: second");
    ASSERT_NE(a, std::string::npos) << done.head;
    ASSERT_NE(b, std::string::npos) << done.head;
    EXPECT_LT(a, b);
}

TEST_F(ForwarderTest, ASecondCallWhileTheFirstReceivesItsBodyEndsTheFirst) {
    Conn first(m_fw.Port());
    // A body larger than the request reader takes by itself, of which only a piece comes.
    first.SendPost("SendReq", Client("s3", 1), std::string(1000, 'a'), 1 << 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Conn second(m_fw.Port());
    const Reply r = second.Post("SendReq", Client("s3", 1), "x");
    EXPECT_EQ(r.status, 519);
    EXPECT_EQ(r.Header("reason"), "Waiting for Client to end Double-Call");
    EXPECT_TRUE(first.SeesEnd()) << "the first call's connection stays open";
}

TEST_F(ForwarderTest, APickupAheadOfTheClientIsRefusedAndTheClientKeepsWaiting) {
    auto client = SendReqAsync("s4", 1, "one");
    ASSERT_EQ(Pickup("s4", 1).status, 200);
    const Reply ahead = Pickup("s4", 3);
    EXPECT_EQ(ahead.status, 400);
    EXPECT_EQ(ahead.Header("reason"), "PickupRequest out of sequence: wanted 3, received 1");
    const Reply woken = client.get();
    EXPECT_EQ(woken.status, 519) << woken.head;
    // The placeholder is never relayed: the client's next try is told to wait again.
    Conn again(m_fw.Port());
    EXPECT_EQ(again.Post("SendReq", Client("s4", 1), "one").status, 519);
}

TEST_F(ForwarderTest, AClientAdmittedForItselfCannotActAsTheReceiver) {
    // bob opens a session for alice; eve, admitted for herself, opens one too.
    m_fw.Accept("eve", "T-eve");
    auto bobs = SendReqAsync("s5", 1, "bob's request");
    {
        Conn eve(m_fw.Port());
        Lines lines = Client("s6", 1, "ListFolder", "eve", "T-eve");
        auto evesOwn = std::async(std::launch::async, [this, lines] {
            Conn c(m_fw.Port());
            return c.Post("SendReq", lines, "eve's request");
        });
        AwaitWaitingClients(2);
        // eve asks for alice's pending sessions with her own ticket: the mediator is asked for
        // alice and refuses.
        const Reply sessions =
            eve.Post("PickupSessions", {{"ticket", "T-eve"}, {"user", "alice"}, {"computer", "pc1"}});
        EXPECT_EQ(sessions.status, 400) << sessions.head;
        EXPECT_FALSE(sessions.Has("fr-ticket-1")) << sessions.head;
        // Nor can she pick up bob's request or answer it.
        EXPECT_EQ(Pickup("s5", 1, "T-eve").status, 400);
        Lines deposit = Receiver("s5", 1, "T-eve");
        deposit.push_back({"status", "200"});
        Conn d(m_fw.Port());
        EXPECT_EQ(d.Post("DepositResponse", deposit, "forged").status, 400);
        // Her own session's ticket does admit her to it: there is nothing of anyone else there.
        EXPECT_EQ(Pickup("s6", 1, "T-eve").status, 200);
        EXPECT_EQ(Deposit("s6", 1, 200, "", "x-answer", "yes", "T-eve").status, 200);
        EXPECT_EQ(evesOwn.get().status, 200);
    }
    // alice's receiver, with its own ticket, sees both sessions and their tickets.
    Conn receiver(m_fw.Port());
    const Reply sessions =
        receiver.Post("PickupSessions", {{"ticket", "T-alice"}, {"user", "alice"}, {"computer", "pc1"}});
    ASSERT_EQ(sessions.status, 200) << sessions.head;
    EXPECT_NE(sessions.head.find("fr-ticket-"), std::string::npos);
    EXPECT_NE(sessions.head.find(": T-bob"), std::string::npos) << sessions.head;
    NER::KrSessionDescriptor d;
    DWORD eErr = 0;
    CStringW sErr;
    const std::string first = sessions.Header("to-1");
    ASSERT_TRUE(NER::KrParseSessionDescriptor(CStringA(first.c_str()), d, eErr, sErr)) << first;
    EXPECT_EQ(std::string(d.m_sUser.GetString()), "alice");
    // bob's request reaches the receiver with the session's ticket; no further mediator call.
    const size_t checks = m_fw.Checks().size();
    ASSERT_EQ(Pickup("s5", 1).status, 200);
    EXPECT_EQ(Deposit("s5", 1, 200, "for bob").status, 200);
    EXPECT_EQ(bobs.get().body, "for bob");
    EXPECT_EQ(m_fw.Checks().size(), checks);
    // eve's ticket was checked for alice, never taken from memory.
    bool askedForAlice = false;
    for (const std::string& c : m_fw.Checks())
        askedForAlice = askedForAlice || c == "alice/T-eve";
    EXPECT_TRUE(askedForAlice);
}

TEST_F(ForwarderTest, AnotherTicketWithin20SecondsGetsTheCachedReplyAndARefusedOneIsAskedAgain) {
    int64_t now = 1000000;
    NER::KrSetForwarderClock([&now] { return now; });
    m_fw.Accept("bob", "T-bob-2");
    Conn a(m_fw.Port());
    EXPECT_EQ(a.Post("SendReq", Client("s7", 1, "Disconnect")).status, 519);
    Conn b(m_fw.Port());
    const Reply cached = b.Post("SendReq", Client("s8", 1, "Disconnect", "bob", "T-bob-2"));
    EXPECT_EQ(cached.status, 400);
    EXPECT_EQ(cached.Header("reason"), "Bad ticket received (Cached Reply, Wait for 20 sec)");
    now += 20;
    Conn c(m_fw.Port());
    EXPECT_EQ(c.Post("SendReq", Client("s8", 1, "Disconnect", "bob", "T-bob-2")).status, 519);
    // A refused ticket is never taken from memory: each use asks the mediator.
    size_t asked = 0;
    for (int i = 0; i < 2; ++i) {
        Conn d(m_fw.Port());
        EXPECT_EQ(d.Post("SendReq", Client("s9", 1, "Disconnect", "eve", "T-forged")).status, 400);
        asked = 0;
        for (const std::string& check : m_fw.Checks())
            asked += check == "eve/T-forged" ? 1 : 0;
        EXPECT_EQ(asked, static_cast<size_t>(i + 1));
    }
}

TEST_F(ForwarderTest, PipesJoinTheTwoSidesAndAHalfCloseStillDeliversWhatWasBuffered) {
    // The receiver comes first, with its own ticket, and names the client it expects.
    Conn server(m_fw.Port());
    Lines serverLines = Receiver("p1", 1, "T-alice");
    serverLines.push_back({"first-txn", "1"});
    serverLines.push_back({"fr-user", "bob"});
    const Reply started = server.Post("PipeServerStart", serverLines);
    ASSERT_EQ(started.status, 200) << started.head;
    EXPECT_EQ(started.Header("reason"), "Server Pipe Started");

    Conn client(m_fw.Port());
    Lines clientLines = Client("p1", 1);
    clientLines.push_back({"first-txn", "1"});
    const Reply joined = client.Post("PipeClientStart", clientLines);
    ASSERT_EQ(joined.status, 200) << joined.head;
    EXPECT_EQ(joined.Header("reason"), "Client Pipe Started");

    const std::string big(600000, 'z');
    client.SendRaw("hello " + big);
    ::shutdown(client.Fd(), SHUT_WR);
    // The receiver reads only after the client has ended its side: all bytes arrive, then the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string got = server.ReadUpTo(6 + big.size() + 1);
    EXPECT_EQ(got.size(), 6 + big.size());
    EXPECT_EQ(got.substr(0, 6), "hello ");
    // The other way still works after the client's half-close.
    server.SendRaw("bye");
    ::shutdown(server.Fd(), SHUT_WR);
    EXPECT_EQ(client.ReadUpTo(4), "bye");
}

// Writes bytes k % 251 without blocking until the connection takes no more for two seconds:
// everything between it and a reader that reads nothing is full then. The count written.
size_t FillUntilHeld(int fd) {
    std::string chunk(65536, '\0');
    size_t total = 0;
    for (;;) {
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>((total + i) % 251);
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            total += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return total;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 2000) == 0)
            return total;
    }
}

// The receiver is done with its side of a tunnel and opens its next pipe at once, while what it
// sent still waits here for a client that reads nothing yet: the client gets it all, then the
// end, and the new pipe starts only once the tunnel is over.
TEST_F(ForwarderTest, AReceiversNextPipeWaitsUntilItsTunnelHasDeliveredEverything) {
    Lines serverLines = Receiver("p3", 1, "T-alice");
    serverLines.push_back({"first-txn", "1"});
    serverLines.push_back({"fr-user", "bob"});
    Conn server(m_fw.Port());
    ASSERT_EQ(server.Post("PipeServerStart", serverLines).status, 200);
    Conn client(m_fw.Port());
    Lines clientLines = Client("p3", 1);
    clientLines.push_back({"first-txn", "1"});
    ASSERT_EQ(client.Post("PipeClientStart", clientLines).status, 200);
    client.SendRaw("ask");
    ::shutdown(client.Fd(), SHUT_WR);
    EXPECT_EQ(server.ReadUpTo(4), "ask");
    EXPECT_TRUE(server.SeesEnd());

    const size_t sent = FillUntilHeld(server.Fd());
    ::shutdown(server.Fd(), SHUT_WR);
    auto next = std::async(std::launch::async, [this, serverLines] {
        Conn again(m_fw.Port());
        return again.Post("PipeServerStart", serverLines);
    });
    // It cannot end before the client has read: ending sooner drops what the tunnel holds.
    EXPECT_NE(next.wait_for(std::chrono::seconds(3)), std::future_status::ready);

    const std::string got = client.ReadUpTo(sent + 1, 20000);
    EXPECT_EQ(got.size(), sent);
    size_t firstWrong = 0;
    while (firstWrong < got.size() && got[firstWrong] == static_cast<char>(firstWrong % 251))
        ++firstWrong;
    EXPECT_EQ(firstWrong, got.size()) << "the bytes came changed";
    EXPECT_TRUE(client.SeesEnd());
    const Reply started = next.get();
    EXPECT_EQ(started.status, 200) << started.head;
    EXPECT_EQ(started.Header("reason"), "Server Pipe Started");
}

TEST_F(ForwarderTest, PipeClientStartOfAnotherClientIsRefused) {
    Conn server(m_fw.Port());
    Lines serverLines = Receiver("p2", 1, "T-alice");
    serverLines.push_back({"first-txn", "1"});
    serverLines.push_back({"fr-user", "bob"});
    ASSERT_EQ(server.Post("PipeServerStart", serverLines).status, 200);
    m_fw.Accept("eve", "T-eve");
    Conn eve(m_fw.Port());
    const Reply r = eve.Post("PipeClientStart", Client("p2", 1, "ListFolder", "eve", "T-eve"));
    EXPECT_EQ(r.status, 403) << r.head;
}

TEST_F(ForwarderTest, IdleSessionsAreMarkedAt180SecondsAndDeletedWhenNothingHoldsThem) {
    int64_t now = 2000000;
    NER::KrSetForwarderClock([&now] { return now; });
    m_fw.Accept("carol", "T-carol");
    // Five sessions of three computers of two users; each client call times out quickly
    // (a Disconnect waits 4 s) so that nothing holds them afterwards.
    struct Open {
        const char* user;
        const char* computer;
        const char* session;
        const char* frUser;
        const char* ticket;
    };
    const Open opened[] = {{"alice", "pc1", "a1", "bob", "T-bob"},
                           {"alice", "pc1", "a2", "bob", "T-bob"},
                           {"alice", "pc2", "a3", "bob", "T-bob"},
                           {"carol", "lap", "c1", "carol", "T-carol"},
                           {"carol", "lap", "c2", "carol", "T-carol"}};
    std::vector<std::future<Reply>> calls;
    for (const Open& o : opened) {
        Lines lines = {{"ticket", o.ticket},     {"user", o.user},       {"fr-user", o.frUser},
                       {"computer", o.computer}, {"verb", "Disconnect"}, {"x-ner-session", o.session},
                       {"x-ner-seqno", "1"}};
        calls.push_back(std::async(std::launch::async, [this, lines] {
            Conn c(m_fw.Port());
            return c.Post("SendReq", lines);
        }));
    }
    for (auto& call : calls)
        EXPECT_EQ(call.get().status, 519);
    now += 179;
    EXPECT_EQ(std::string(NER::KrCleanupForwarderSessions().GetString()),
              "STATS: nUsers=2 nComputers=3 nSessions=5");
    // One session stays active.
    {
        Lines lines = {{"ticket", "T-bob"}, {"user", "alice"},      {"fr-user", "bob"},
                       {"computer", "pc1"}, {"verb", "Disconnect"}, {"x-ner-session", "a2"},
                       {"x-ner-seqno", "2"}};
        Conn c(m_fw.Port());
        EXPECT_EQ(c.Post("SendReq", lines).status, 519);
    }
    now += 1;
    EXPECT_EQ(std::string(NER::KrCleanupForwarderSessions().GetString()),
              "STATS: nUsers=2 nComputers=3 nSessions=1");
    // The deleted sessions are gone for the receiver.
    const Reply gone = Pickup("a1", 1, "T-alice");
    EXPECT_EQ(gone.Header("reason"), "ner-error-code:session-does-not-exist");
}

TEST_F(ForwarderTest, TheStatisticsPageListsEverySession) {
    CStringA page;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::KrForwarderStatsPage(page, eErr, sErr));
    EXPECT_NE(std::string(page.GetString()).find("<p>Forwarder Sessions: 0"), std::string::npos);
    Conn c(m_fw.Port());
    EXPECT_EQ(c.Post("SendReq", Client("st1", 1, "Disconnect")).status, 519);
    page.Empty();
    ASSERT_TRUE(NER::KrForwarderStatsPage(page, eErr, sErr));
    const std::string text = page.GetString();
    EXPECT_NE(text.find("<td>alice</td><td>pc1</td><td>127.0.0.1</td>"), std::string::npos) << text;
    EXPECT_NE(text.find("<p>Forwarder Sessions: 1"), std::string::npos);
}

} // namespace
