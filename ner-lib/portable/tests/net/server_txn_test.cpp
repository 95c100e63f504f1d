// The server request record over one end of a socket pair whose other end the test writes and
// reads raw: bodies read before the handler and drained after it, "100 Continue", the body
// checksum, the response's own headers, texts that must not split the head, the log lines, and
// the relay's forwarded address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket-server.h"
#include "portable/net/ner-socket.h"
#include "portable/tests/support/server_test_util.h"
#include "portable/tests/support/socket_test_util.h"

namespace {

using sockettest::S;

// A served connection whose peer seems to be a given address; the test is the client.
class Pair {
public:
    // Joins both ends of a Unix socket pair to a made-up IPv4 address: fds[0] goes to the server
    // together with `peer`, so the request record sees a TCP-like client, while fds[1] stays raw
    // for the test. EXPECT is used since a constructor cannot hold gtest's ASSERT, which returns.
    explicit Pair(const char* peer = "192.0.2.1") {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(40000);
        ::inet_pton(AF_INET, peer, &address.sin_addr);
        server.Attach(fds[0], reinterpret_cast<sockaddr*>(&address), sizeof address, 5, 5);
        server.SetServerConnectionMark(true);
        // Turns up in the request's log line as ":8080", which the relay test looks for; the port
        // 40000 above belongs to the peer address instead.
        server.m_nPort = 8080;
        m_client = fds[1];
    }
    // The writer uses m_client, so it has to be joined before the descriptor is closed, and a
    // std::thread still joinable when destroyed ends the process. `server` is destroyed after this
    // body, so a test that leaves more unread than the pair can buffer must close the server
    // first, or the join would wait for ever.
    ~Pair() {
        if (m_writer.joinable())
            m_writer.join();
        ::close(m_client);
    }
    // Writes on a thread of its own, so that a body larger than the pair's buffer can go.
    void Send(std::string bytes) {
        // Assigning to a std::thread that is still joinable calls std::terminate; the join also
        // keeps the bytes of two Sends in order.
        if (m_writer.joinable())
            m_writer.join();
        // The bytes are moved into the closure, so the thread owns them after Send has returned.
        m_writer = std::thread([this, bytes = std::move(bytes)] {
            size_t done = 0;
            while (done < bytes.size()) {
                // A stream write may take just a part, so the loop goes on from `done`. An error
                // ends the thread quietly; the test then notices it by what the server did or did
                // not receive.
                const ssize_t n = ::write(m_client, bytes.data() + done, bytes.size() - done);
                if (n <= 0)
                    return;
                done += static_cast<size_t>(n);
            }
        });
    }
    void WaitSent() {
        if (m_writer.joinable())
            m_writer.join();
    }
    // What the server has written so far.
    std::string Received() {
        std::string out;
        char buffer[65536];
        for (;;) {
            // MSG_DONTWAIT makes an empty socket, a closed one and an error all end the loop, so
            // this returns at once with what is there. The bytes are consumed: a second call
            // yields just what was written since.
            const ssize_t n = ::recv(m_client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                return out;
            out.append(buffer, static_cast<size_t>(n));
        }
    }

    NerSocket server;

private:
    int m_client = -1;
    std::thread m_writer;
};

// Content-Length comes from the real body size. `extra` must be whole lines, each with its CR LF,
// because the blank line follows it directly: Post("/p", "abc") gives "POST /p HTTP/1.1",
// "Content-Length: 3", an empty line and then "abc".
std::string Post(const std::string& uri, const std::string& body, const std::string& extra = "") {
    return "POST " + uri + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

// What one receive reported. The tests pass eErr and sErr on to RecvBody and SendResponse as well,
// so after those calls they hold the later call's result.
struct Served {
    bool ok = false;
    bool end = false;
    DWORD eErr = 0;
    CStringW sErr;
};

Served Receive(NerServerTxn& txn, NerSocket& sock) {
    Served r;
    r.ok = txn.RecvRequest(sock, r.end, r.eErr, r.sErr);
    return r;
}

// The limit is 65,536 bytes inclusive: that size is read within RecvRequest, 65,537 is left to the
// handler. A request without a length counts as read, with an empty body.
TEST(ServerTxn, OnlySmallBodiesAreReadBeforeTheHandler) {
    struct Case {
        const char* name;
        std::string request;
        bool read;
        int64_t length;
    } const cases[] = {
        {"no length", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, 0},
        {"100 bytes", Post("/p", std::string(100, 'b')), true, 100},
        {"64 KiB", Post("/p", std::string(65536, 'b')), true, 65536},
        {"one byte more", Post("/p", std::string(65537, 'b')), false, 65537},
        {"a million", Post("/p", std::string(1000000, 'b')), false, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.Send(c.request);
        NerServerTxn txn;
        const Served r = Receive(txn, pair.server);
        ASSERT_TRUE(r.ok) << S(r.sErr);
        EXPECT_EQ(txn.m_bBodyRead, c.read);
        // The announced length is known in either case; m_sBody stays empty until the body has
        // really been read.
        EXPECT_EQ(txn.m_n64BodyLen, c.length);
        EXPECT_EQ(txn.m_sBody.GetLength(), c.read ? c.length : 0);
        // With up to a million bytes unread the writer may still be blocked in its write. The
        // server's end has to go before ~Pair joins that thread.
        pair.server.Close(true);
    }
}

TEST(ServerTxn, AnAcceptedRequestsUnreadBodyIsDrainedAndTheNextRequestFollows) {
    Pair pair;
    // Both requests travel in one stream. If any of the million body bytes stayed behind, the next
    // receive would take a run of "x" for its request line instead of "/second".
    pair.Send(Post("/first", std::string(1000000, 'x')) + "GET /second HTTP/1.1\r\n\r\n");
    NerServerTxn txn;
    Served r = Receive(txn, pair.server);
    ASSERT_TRUE(r.ok) << S(r.sErr);
    txn.m_nStatus = 200;
    txn.m_sRespBody = "ok";
    ASSERT_TRUE(txn.SendResponse(pair.server, r.eErr, r.sErr)) << S(r.sErr);
    // An accepted request keeps the connection, which is why its body must be drained; the refusal
    // of a large body, tested below, closes instead.
    EXPECT_FALSE(txn.m_bCloseRequested);
    txn.Reset();
    r = Receive(txn, pair.server);
    ASSERT_TRUE(r.ok) << S(r.sErr);
    EXPECT_EQ(std::string(txn.m_sUri), "/second");
}

// The client sends its body and the next request without waiting for the go-ahead. At 100,000
// bytes the body is above the 65,536 limit, so the handler either calls RecvBody or leaves the
// bytes to be drained. "/next" must be found intact both ways.
TEST(ServerTxn, ContinueGoesOutOnceAndItsBodyIsThenReadOrDrained) {
    const std::string body(100000, 'c');
    const std::string request = Post("/up", body, "Expect: 100-continue\r\n") + "GET /next HTTP/1.1\r\n\r\n";
    for (bool handlerReads : {true, false}) {
        SCOPED_TRACE(handlerReads ? "handler reads" : "handler answers at once");
        Pair pair;
        pair.Send(request);
        NerServerTxn txn;
        Served r = Receive(txn, pair.server);
        ASSERT_TRUE(r.ok) << S(r.sErr);
        if (handlerReads) {
            ASSERT_TRUE(txn.RecvBody(pair.server, r.eErr, r.sErr)) << S(r.sErr);
            EXPECT_EQ(txn.m_sBody.GetLength(), 100000);
        }
        txn.m_nStatus = 200;
        ASSERT_TRUE(txn.SendResponse(pair.server, r.eErr, r.sErr)) << S(r.sErr);
        const std::string out = pair.Received();
        // Equal first and last positions mean at most one "100 Continue", but they would also be
        // equal if there were none; the next check, that the output starts with it, rules that
        // out.
        EXPECT_EQ(out.find("100 Continue"), out.rfind("100 Continue")) << out;
        EXPECT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << out;
        EXPECT_EQ(out.find("connection: close"), std::string::npos) << out;
        txn.Reset();
        r = Receive(txn, pair.server);
        ASSERT_TRUE(r.ok) << S(r.sErr);
        EXPECT_EQ(std::string(txn.m_sUri), "/next");
    }
}

// A client still waiting for "100 Continue" may never send its body, so a server that tried to
// drain it could block; it answers and closes, even with status 200. In the third case nothing was
// deferred, and the refusal of a large body alone leads to the close.
TEST(ServerTxn, AContinueNeverSentOrARefusalOfAnUnreadBodyAnswersAndCloses) {
    struct Case {
        const char* name;
        bool defer;
        std::string extra;
        int32_t status;
    } const cases[] = {
        {"deferred continue, accepted", true, "Expect: 100-continue\r\n", 200},
        {"deferred continue, refused", true, "Expect: 100-continue\r\n", 401},
        {"large body, refused", false, "", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        // Only the head: the client waits for the answer before it sends the body.
        std::string head = Post("/up", std::string(1000000, 'z'), c.extra);
        // Cuts the body off again, while the head goes on announcing 1,000,000 bytes.
        head.resize(head.size() - 1000000);
        pair.Send(head);
        NerServerTxn txn;
        // Has to be set before the receive, which is where the interim answer would otherwise go
        // out; the empty Received below shows that it was held back.
        txn.m_bDeferContinue = c.defer;
        Served r = Receive(txn, pair.server);
        ASSERT_TRUE(r.ok) << S(r.sErr);
        EXPECT_EQ(pair.Received(), "");
        txn.m_nStatus = c.status;
        ASSERT_TRUE(txn.SendResponse(pair.server, r.eErr, r.sErr)) << S(r.sErr);
        EXPECT_TRUE(txn.m_bCloseRequested);
        const std::string out = pair.Received();
        // rfind with position 0 can match at the start alone, so this means "begins with": the
        // final status is the first thing the client sees.
        EXPECT_EQ(out.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << out;
        EXPECT_NE(out.find("connection: close\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("100 Continue"), std::string::npos) << out;
    }
}

TEST(ServerTxn, TheBodyChecksumIsCheckedWhereverTheBodyIsRead) {
    const std::string small = "the body";
    const std::string large(200000, 'L');
    const std::string smallMd5 = NerMd5Hex(CStringA(small.c_str())).GetString();
    // The digest in capitals must pass, so the hex text is compared without regard to case.
    std::string upper = smallMd5;
    for (char& ch : upper)
        ch = static_cast<char>(toupper(ch));
    struct Case {
        const char* name;
        std::string body;
        // The wrong digests have the full 32 hex digits of an MD5, so it is their value that fails
        // and not their form.
        std::string md5;
        bool ok;
    } const cases[] = {
        {"upper-case digest", small, upper, true},
        {"wrong digest", small, std::string(32, '0'), false},
        {"wrong digest of a large body", large, std::string(32, '0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.Send(Post("/up", c.body, "x-ner-content-md5: " + c.md5 + "\r\n"));
        NerServerTxn txn;
        Served r = Receive(txn, pair.server);
        // Same limit as in the receive: a small body fails its checksum inside RecvRequest, a
        // large one in RecvBody, and both must give the same error code and text.
        const bool large = c.body.size() > 65536;
        // A large body is the handler's: its checksum comes with its read.
        if (r.ok && large)
            r.ok = txn.RecvBody(pair.server, r.eErr, r.sErr);
        EXPECT_EQ(r.ok, c.ok) << S(r.sErr);
        if (!c.ok) {
            EXPECT_EQ(r.eErr, 4u);
            EXPECT_EQ(
                S(r.sErr),
                "Server Received from Client: Checksum of body does not match x-ner-content-md5 header");
        }
    }
}

TEST(ServerTxn, ForwardedForNamesTheClientInTheLogOnlyFromARelay) {
    struct Case {
        const char* peer;
        const char* relays;
        const char* forwarded;
        const char* logged;
    } const cases[] = {
        {"192.0.2.1", "", "127.0.0.1", "192.0.2.1"},
        {"10.0.0.5", "", "203.0.113.7", "10.0.0.5"},
        {"10.0.0.5", "192.0.2.9, 10.0.0.5", "203.0.113.7", "203.0.113.7"},
        {"192.0.2.1", "10.0.0.5", "127.0.0.1", "192.0.2.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " relays " + c.relays);
        // This setting belongs to no single transaction, so it is made before the request is
        // received and emptied after the loop, lest later tests inherit a relay.
        NerServerTxnSetRelayAddresses(c.relays);
        Pair pair(c.peer);
        pair.Send(std::string("GET /peer HTTP/1.1\r\nx-forwarded-for: ") + c.forwarded + "\r\n\r\n");
        NerServerTreeRoot root;
        root.m_nLogLevel = NER::kNerServerDumpLevel;
        servertest::LogSink log;
        log.Attach(root);
        NerServerTxn txn;
        // The request line is logged during the receive, so the log root must be in place first.
        // `root` is declared ahead of `txn` and therefore outlives the pointer.
        txn.m_pProgress = &root;
        const Served r = Receive(txn, pair.server);
        ASSERT_TRUE(r.ok) << S(r.sErr);
        EXPECT_EQ(std::string(txn.m_sPeerAddress), c.peer);
        EXPECT_EQ(std::string(txn.GetLoggedPeer()), c.logged);
        EXPECT_EQ(log.Count(std::string("->SReq ") + c.logged + ":8080 s=0 GET /peer", NER::kNerServerDumpLevel), 1u)
            << log.All();
    }
    NerServerTxnSetRelayAddresses("");
}

// The head of what the server sent: its lines without CR LF.
std::vector<std::string> HeadLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (;;) {
        // Stops at the blank line, where the next CR LF stands right at `at`, or when no CR LF is
        // left; an unfinished tail is dropped. "A\r\nB\r\n\r\nbody" gives A and B. A lone CR or LF
        // remains inside its line, where the tests can see it.
        const size_t end = out.find("\r\n", at);
        if (end == std::string::npos || end == at)
            return lines;
        lines.push_back(out.substr(at, end - at));
        at = end + 2;
    }
}

// Compares whole lines, case included, so a header name in the middle of another header's value
// does not count.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// For 404 the status line has the standard phrase and the handler's text goes into "reason". An
// empty text leaves "reason: " empty while the line still says OK. Error kind 6 is announced with
// the 404 but not with the 200.
TEST(ServerTxn, TheResponseCarriesItsOwnHeaders) {
    struct Case {
        int32_t status;
        DWORD kind;
        const char* text;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } const cases[] = {
        {404,
         6,
         "No such file",
         {"HTTP/1.1 404 Not Found", "reason: No such file", "x-ner-err: 6", "x-ner-session: S1",
          "x-ner-seqno: 3", "server-id: srv-7"},
         {}},
        {200, 6, "", {"HTTP/1.1 200 OK", "reason: "}, {"x-ner-err: 6"}},
        {207, 0, "Multi-Status", {"HTTP/1.1 207 Multi-Status", "reason: Multi-Status"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Pair pair;
        // The session and sequence number sent here are expected back in the 404 answer.
        pair.Send("GET /x HTTP/1.1\r\nx-ner-session: S1\r\nx-ner-seqno: 3\r\n\r\n");
        NerServerTxn txn;
        Served r = Receive(txn, pair.server);
        ASSERT_TRUE(r.ok) << S(r.sErr);
        txn.m_nStatus = c.status;
        txn.m_eErrKind = c.kind;
        txn.m_sStatusText = c.text;
        txn.m_sServerId = "srv-7";
        ASSERT_TRUE(txn.SendResponse(pair.server, r.eErr, r.sErr)) << S(r.sErr);
        const std::vector<std::string> lines = HeadLines(pair.Received());
        for (const std::string& line : c.present)
            EXPECT_TRUE(HasLine(lines, line)) << line;
        for (const std::string& line : c.absent)
            EXPECT_FALSE(HasLine(lines, line)) << line;
    }
}

TEST(ServerTxn, TextsWithLineBreaksOrNulCannotSplitTheHead) {
    Pair pair;
    pair.Send("GET /x HTTP/1.1\r\n\r\n");
    NerServerTxn txn;
    Served r = Receive(txn, pair.server);
    ASSERT_TRUE(r.ok) << S(r.sErr);
    // Without a standard phrase for 499, the handler's text lands in the status line too, so both
    // places are put to the test.
    txn.m_nStatus = 499;
    // The explicit length keeps the NUL in the middle: 23 characters plus the literal's closing
    // NUL make 24. Both NULs are dropped, and CR and LF become "_" one by one, hence the two
    // underscores after "gone".
    txn.m_sStatusText = CStringA("gone\r\nset-cookie: a=1\0!", 24);
    txn.AddHeader("x-file", "name\r\nx-evil: 1\n");
    // Bypasses AddHeader, so the mending must also cover lines appended directly. The closing CR
    // LF is a true line end and stays.
    txn.m_sExtraHeaders += "x-raw: one\ntwo\rthree\r\n";
    ASSERT_TRUE(txn.SendResponse(pair.server, r.eErr, r.sErr)) << S(r.sErr);
    const std::vector<std::string> lines = HeadLines(pair.Received());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "HTTP/1.1 499 gone__set-cookie: a=1!");
    EXPECT_TRUE(HasLine(lines, "reason: gone__set-cookie: a=1!"));
    EXPECT_TRUE(HasLine(lines, "x-file: name__x-evil: 1_"));
    EXPECT_TRUE(HasLine(lines, "x-raw: one_two_three"));
    // The injected names may appear inside a value, but no line may start with them.
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("set-cookie", 0), 0u) << line;
        EXPECT_NE(line.rfind("x-evil", 0), 0u) << line;
    }
}

// A handler's own lines go out as lines whatever their ends: a last line left open is closed,
// a CR or LF of its own becomes "_", a NUL is dropped; lines that are whole already go out as
// they stand. The head ends where it should, so the body is where the client looks for it.
TEST(ServerTxn, AHandlersLinesAreClosedAndMendedBeforeTheyGo) {
    // Lines are divided at CR LF pairs. In "a: 1\r\r\n" the pair is the second CR with the LF, so
    // the first CR belongs to the line and gives "a: 1_"; "a: 1\n\r\n" comes out the same way.
    struct Case {
        std::string extra;
        std::vector<std::string> lines;
    } const cases[] = {
        {"a: 1\r\nb: 2\r\n", {"a: 1", "b: 2"}},
        {"a: 1", {"a: 1"}},
        {"a: 1\r\nb: 2", {"a: 1", "b: 2"}},
        {"a: 1\r\r\nb: 2\r\n", {"a: 1_", "b: 2"}},
        {"a: 1\n\r\n", {"a: 1_"}},
        {std::string("a: ") + '\0' + "1\r\n", {"a: 1"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        Pair pair;
        pair.Send("GET /x HTTP/1.1\r\n\r\n");
        NerServerTxn txn;
        Served r = Receive(txn, pair.server);
        ASSERT_TRUE(r.ok) << S(r.sErr);
        txn.m_nStatus = 200;
        txn.m_bStandardHeaders = false;
        // Passing the size lets the NUL of the sixth case reach the response instead of ending the
        // string there.
        txn.m_sExtraHeaders = CStringA(c.extra.data(), static_cast<int>(c.extra.size()));
        txn.m_sRespBody = "body";
        ASSERT_TRUE(txn.SendResponse(pair.server, r.eErr, r.sErr)) << S(r.sErr);
        const std::string out = pair.Received();
        const std::vector<std::string> lines = HeadLines(out);
        ASSERT_FALSE(lines.empty()) << out;
        EXPECT_EQ(lines[0].rfind("HTTP/1.1 200", 0), 0u) << lines[0];
        for (const std::string& line : c.lines)
            EXPECT_TRUE(HasLine(lines, line)) << line << " in " << out;
        // The last 8 bytes are the blank line's "\r\n\r\n" and the 4 of "body". A handler's line
        // left open, or one CR LF too many, would break this.
        EXPECT_EQ(out.substr(out.size() - 8), "\r\n\r\nbody") << out;
        EXPECT_EQ(out.find('\0'), std::string::npos) << out;
    }
}

TEST(ServerTxn, LogLinesMaskCredentialsAndShowBodiesByLength) {
    Pair pair;
    // Every value that must stay out of the log contains a marker searched for below; both
    // Authorization values share the prefix "c2VjcmV0", so one search covers them. The HEAD
    // request waits in the same stream for the second half of the test.
    pair.Send(
        Post("/up", "bodysecret",
             "Authorization: Basic c2VjcmV0MQ==\r\nProxy-Authorization: Basic c2VjcmV0Mg==\r\n"
             "Cookie: sid=secret3\r\npassword: secret4\r\nsys-user-pwd: secret5\r\notp-value: secret6\r\n"
             "ticket: secret7\r\nuser: alice\r\n") +
        "HEAD /h HTTP/1.1\r\n\r\n");
    NerServerTreeRoot root;
    root.m_nLogLevel = NER::kNerServerDumpLevel;
    servertest::LogSink log;
    log.Attach(root);
    NerServerTxn txn;
    txn.m_pProgress = &root;
    Served r = Receive(txn, pair.server);
    ASSERT_TRUE(r.ok) << S(r.sErr);
    txn.m_nStatus = 200;
    txn.m_sRespBody = "responsesecret";
    txn.AddHeader("ticket", "secret8");
    ASSERT_TRUE(txn.SendResponse(pair.server, r.eErr, r.sErr)) << S(r.sErr);
    const std::string request = log.Find("->SReq");
    const std::string response = log.Find("<-SRsp");
    // The body shows as its size: "bodysecret" has 10 characters, and "responsesecret" further
    // down has 14.
    EXPECT_NE(request.find(" b=10"), std::string::npos) << request;
    EXPECT_NE(response.find("<-SRsp 192.0.2.1 200 'OK' u=alice"), std::string::npos) << response;
    EXPECT_NE(response.find(" b=14"), std::string::npos) << response;
    EXPECT_NE(request.find("authorization=..."), std::string::npos) << request;
    const std::string all = log.All();
    for (const char* secret : {"c2VjcmV0", "secret3", "secret4", "secret5", "secret6", "secret7", "secret8",
                               "bodysecret", "responsesecret"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
    // A HEAD response announces the length, sends no body, and logs no headers.
    txn.Reset();
    // Set again after the Reset, so that the second exchange is logged to the same root.
    txn.m_pProgress = &root;
    r = Receive(txn, pair.server);
    ASSERT_TRUE(r.ok) << S(r.sErr);
    // Throws away the first answer, so that `out` below holds the HEAD answer alone.
    pair.Received();
    txn.m_nStatus = 200;
    txn.m_sRespBody = "hello";
    ASSERT_TRUE(txn.SendResponse(pair.server, r.eErr, r.sErr)) << S(r.sErr);
    const std::string out = pair.Received();
    EXPECT_NE(out.find("Content-Length: 5\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n") << out;
    EXPECT_EQ(log.Count("h=[] b=[RespHEAD]", NER::kNerServerDumpLevel), 1u) << log.All();
}

// The dumps of every request and answer cost a busy server a log line each: at the level a
// server logs by default they are neither made nor written.
TEST(ServerTxn, RequestDumpsOnlyAtTheDumpLevel) {
    for (const uint32_t level : {0u, 4u, static_cast<uint32_t>(NER::kNerServerDumpLevel)}) {
        SCOPED_TRACE(level);
        Pair pair;
        pair.Send("GET /quiet HTTP/1.1\r\n\r\n");
        NerServerTreeRoot root;
        root.m_nLogLevel = level;
        servertest::LogSink log;
        log.Attach(root);
        NerServerTxn txn;
        txn.m_pProgress = &root;
        Served r = Receive(txn, pair.server);
        ASSERT_TRUE(r.ok) << S(r.sErr);
        txn.m_nStatus = 200;
        txn.m_sRespBody = "ok";
        ASSERT_TRUE(txn.SendResponse(pair.server, r.eErr, r.sErr)) << S(r.sErr);
        // The level is a threshold. Comparing empty() with !wanted checks both directions: the
        // lines are missing below the dump level and present at it.
        const bool wanted = level >= static_cast<uint32_t>(NER::kNerServerDumpLevel);
        EXPECT_EQ(log.Find("->SReq").empty(), !wanted) << log.All();
        EXPECT_EQ(log.Find("<-SRsp").empty(), !wanted) << log.All();
    }
}

// The agent text splits into a product before the slash, four version numbers and the rest. Two
// Cookie headers fill one collection of three, with the blanks around "b = two" removed. The
// sequence number takes the sign and leading digits of "-12x" and stops at the "x".
TEST(ServerTxn, AgentVersionCookiesAndSequenceNumber) {
    Pair pair;
    pair.Send("GET / HTTP/1.1\r\nUser-Agent: KrClient/5.2.0.17 beta\r\nCookie: a=1; b = two\r\n"
              "Cookie: c=3\r\nx-ner-seqno: -12x\r\n\r\n");
    NerServerTxn txn;
    const Served r = Receive(txn, pair.server);
    ASSERT_TRUE(r.ok) << S(r.sErr);
    EXPECT_EQ(std::string(txn.m_sAgentProduct), "KrClient");
    EXPECT_EQ(txn.m_agentVersion.m_nMajor, 5);
    EXPECT_EQ(txn.m_agentVersion.m_nMinor, 2);
    EXPECT_EQ(txn.m_agentVersion.m_nRelease, 0);
    EXPECT_EQ(txn.m_agentVersion.m_nBuild, 17);
    EXPECT_EQ(std::string(txn.m_agentVersion.m_sText), "beta");
    EXPECT_EQ(txn.m_nSeqNo, -12);
    EXPECT_EQ(txn.m_cookies.m_cookies.GetCount(), 3u);
    CNerHttpCookie cookie;
    // ASSERT, since the value checked next means nothing if the lookup did not fill `cookie`.
    ASSERT_TRUE(txn.m_cookies.m_cookies.Lookup("b", cookie));
    EXPECT_EQ(std::string(cookie.m_sValueA), "two");
}

// A head past the readers' bounds is answered, not cut off: the rest of it is read, the refusal
// goes out with the connection's end, and the client reads it. A head that is merely malformed
// fails as before.
TEST(ServerTxn, HeadsBeyondTheServerLimitsAreAnsweredOrFail) {
    // Three lines of about 30,000 bytes each stay below 65,536 on their own but exceed it
    // together, so the limit on the whole head is the one that trips.
    std::string longHead = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 3; ++i)
        longHead += "x-pad" + std::to_string(i) + ": " + std::string(30000, 'p') + "\r\n";
    // These lines also add up to more than 64 KiB, but the hundredth comes after less than 1,000
    // bytes, so the limit on the count is reached first.
    std::string manyLines = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 10000; ++i)
        manyLines += "x-" + std::to_string(i) + ": v\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status; // 0: no answer, the read fails
        const char* text;
    } const cases[] = {
        {"head over 64 KiB", longHead + "\r\n", 431, "longer than 65536"},
        {"a path of 70,000 bytes", "GET /" + std::string(70000, 'd') + " HTTP/1.1\r\nHost: a\r\n\r\n", 414,
         "request line too long"},
        {"a krtp path header of 70,000 bytes",
         "POST /GetInfo HTTP/1.1\r\nuri: /" + std::string(70000, 'd') + "\r\nx-ner-seqno: 1\r\n\r\n", 431,
         "header line too long"},
        {"10,000 header lines", manyLines + "\r\n", 0, "More than 100 HTTP headers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.Send(c.request);
        NerServerTxn txn;
        const Served r = Receive(txn, pair.server);
        // Waits until the writer is done with the request before the outcome is judged.
        pair.WaitSent();
        if (c.status == 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.eErr, 9u);
            EXPECT_NE(S(r.sErr).find(c.text), std::string::npos) << S(r.sErr);
            continue;
        }
        // An oversized head counts as a successful receive with `end` set: the refusal has already
        // been written, which is why the test reads an answer without calling SendResponse.
        ASSERT_TRUE(r.ok) << S(r.sErr);
        EXPECT_TRUE(r.end) << "the connection ends with the answer";
        const std::string answer = pair.Received();
        // "HTTP/1.1 " is 9 characters and the status 3, so the first 12 hold both. An overlong
        // request line gives 414, an overlong header line or head 431.
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << answer;
        EXPECT_NE(answer.find(c.text), std::string::npos) << answer;
        EXPECT_NE(answer.find("x-ner-err: 6\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("connection: close\r\n"), std::string::npos) << answer;
    }
}

} // namespace
