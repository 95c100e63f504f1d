// The answers and body helpers of a server request record over a loopback connection: the
// "Server says" page (standard phrase or the message, the message escaped in the page and
// head-safe in the head), status answers and their error kinds, a streamed chunked body on the
// wire, the rest of a request body in pieces, and the copies the relay makes.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kr-server/core/server-response.h"
#include "portable/net/ner-socket.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;
using testutil::A;

// Filled by RecordAssert and read by the copies test. It is global because the assert hook is a
// plain function pointer and can carry no state of its own, so a test has to clear it before it
// installs the hook.
std::vector<std::string> g_asserts;

// Stands in for the assert handler and returns, so the call under test runs on after a failed
// assert and its later effects can be checked too. A null expression is recorded as an empty
// string, which keeps the count of asserts right.
int RecordAssert(const char*, int, int, const char16_t* expr, int) {
    g_asserts.push_back(expr != nullptr ? S(CStringW(expr)) : std::string());
    return 1;
}

// Gives each test one loopback connection of its own: m_client plays the browser or peer, m_server
// is the accepted end that the functions under test write to, and m_txn is the record they work
// on.
class ServerResponse : public testing::Test {
protected:
    // One thread can connect first and accept afterwards, because the kernel completes the
    // handshake for a listening socket before accept is called. A fatal failure here keeps the
    // test body from running.
    void SetUp() override {
        ASSERT_TRUE(sockettest::ConnectPlain(m_client, m_listener.Port()));
        ASSERT_TRUE(m_listener.AcceptInto(m_server));
    }

    // The client sends the request; the record reads it.
    void Receive(const std::string& request, bool defer = false) {
        // Sending and reading follow each other on one thread, so the whole request has to fit in
        // the socket buffers. Tests with a large body call Send for the head and leave the body to
        // a thread.
        Send(request);
        ReadRequest(defer);
    }
    // A large body goes from a thread of its own, started only once the head is sent: two
    // threads sending on one socket at once would mix their bytes.
    void Send(const std::string& request) {
        ASSERT_TRUE(
            m_client.SendData(request.data(), static_cast<uint32_t>(request.size()), m_eErr, m_sErr) &&
            m_client.Flush(m_eErr, m_sErr))
            << S(m_sErr);
    }
    void ReadRequest(bool defer = false) {
        // Must be set before RecvRequest. With it set, an expected 100 Continue is held back until
        // the body is asked for, which the deferred tests rely on.
        m_txn.m_bDeferContinue = defer;
        bool end = false;
        ASSERT_TRUE(m_txn.RecvRequest(m_server, end, m_eErr, m_sErr)) << S(m_sErr);
        ASSERT_FALSE(end);
    }
    // Everything the server wrote, once it ends its sending side.
    std::string Wire() {
        ::shutdown(m_server.GetHandle(), SHUT_WR);
        // With the server's sending side shut, the client sees the end of the stream; otherwise
        // this read would go on waiting for more. The server can send nothing afterwards, so Wire
        // is the last exchange of a test that uses it.
        CStringA text;
        EXPECT_TRUE(m_client.RecvTillTheEnd(text, m_eErr, m_sErr)) << S(m_sErr);
        return A(text);
    }
    // The head keeps its closing blank line, so a search for a header between two line breaks also
    // finds the last header. Both helpers need a wire text that holds a complete head.
    static std::string Head(const std::string& wire) { return wire.substr(0, wire.find("\r\n\r\n") + 4); }
    static std::string Body(const std::string& wire) { return wire.substr(wire.find("\r\n\r\n") + 4); }

    sockettest::Listener m_listener;
    NerSocket m_client, m_server;
    NerServerTxn m_txn;
    // Shared by the calls made on the test's main thread. The sender threads keep an error pair of
    // their own, since both threads may be writing their results at the same moment.
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(ServerResponse, ServerSaysPageWithTheStandardPhrase) {
    Receive("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(NerSendServerSaysPage(m_txn, 404, u"Not found", m_server, m_eErr, m_sErr)) << S(m_sErr);
    const std::string wire = Wire();
    const std::string page = "<html><h2>Server says: Not found</h2></html>\n";
    // A search backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test. The status line carries the standard phrase with a capital F, while the reason header
    // and the page keep the message as it was passed.
    EXPECT_EQ(wire.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << wire;
    EXPECT_NE(Head(wire).find("\r\nreason: Not found\r\n"), std::string::npos) << wire;
    EXPECT_NE(Head(wire).find("\r\nx-ner-err: 6\r\n"), std::string::npos) << wire;
    // The length counts the whole page with its final newline: 45 bytes for this message.
    EXPECT_NE(Head(wire).find("\r\nContent-Length: " + std::to_string(page.size()) + "\r\n"),
              std::string::npos)
        << wire;
    EXPECT_EQ(Body(wire), page);
}

TEST_F(ServerResponse, ServerSaysPageEscapesTheMessageInThePageAndKeepsTheHeadWhole) {
    Receive("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    const CStringW message(u"Busy: <script>alert('x')</script> & \"y\"\r\nSet-Cookie: evil=1");
    ASSERT_TRUE(NerSendServerSaysPage(m_txn, 503, message, m_server, m_eErr, m_sErr)) << S(m_sErr);
    const std::string wire = Wire();
    // 503 has no standard phrase: the message is the status text, head-safe.
    const std::string safe = "Busy: <script>alert('x')</script> & \"y\"__Set-Cookie: evil=1";
    // CR and LF each become one underscore, hence two before Set-Cookie. The angle brackets and
    // quotes stay as they are, because HTML escaping belongs to the page and not to the head.
    EXPECT_EQ(wire.rfind("HTTP/1.1 503 " + safe + "\r\n", 0), 0u) << wire;
    EXPECT_NE(Head(wire).find("\r\nreason: " + safe + "\r\n"), std::string::npos) << wire;
    // If the line break had survived, the rest of the message would have started a header line of
    // its own.
    EXPECT_EQ(Head(wire).find("\r\nSet-Cookie"), std::string::npos) << wire;
    // In the page the line break is harmless text and stays, while the five characters with a
    // meaning in HTML become entities.
    EXPECT_EQ(Body(wire),
              "<html><h2>Server says: Busy: &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; "
              "&quot;y&quot;\r\nSet-Cookie: evil=1</h2></html>\n");
}

TEST_F(ServerResponse, StatusAnswersCarryTheirKinds) {
    struct Case {
        const char* what;
        // The DWORD works in both directions: on entry it holds the error kind to be reported, on
        // return the result of the send. That is why the two 500 cases set it just before the
        // call.
        std::function<bool(NerServerTxn&, NerSocket&, DWORD&, CStringW&)> answer;
        const char* statusLine;
        const char* errLine; // null: none
    };
    const Case cases[] = {
        {"status 500 without a kind",
         [](NerServerTxn& t, NerSocket& s, DWORD& e, CStringW& m) {
             // Kind 0 on a 500 leaves the x-ner-err header out. The message holds a line break on
             // purpose, and the check for it at the end of the loop would find it if it reached
             // the wire unchanged.
             e = 0;
             return NerServerSendStatus(t, 500, u"disk\r\ngone", s, e, m);
         },
         "HTTP/1.1 500 Server Error\r\n", nullptr},
        {"status 500 with kind 5",
         [](NerServerTxn& t, NerSocket& s, DWORD& e, CStringW& m) {
             e = 5;
             return NerServerSendStatus(t, 500, u"refused", s, e, m);
         },
         "HTTP/1.1 500 Server Error\r\n", "x-ner-err: 5"},
        {"507",
         [](NerServerTxn& t, NerSocket& s, DWORD& e, CStringW& m) {
             // No kind is set here, so the expected 10 follows from the status. In the same way
             // the 401 below gets 6, and the 302, which is no error, gets none.
             return NerServerSendResponse(t, 507, u"Insufficient Storage", "x-own: 1\r\n", s, e, m);
         },
         "HTTP/1.1 507 Insufficient Storage\r\n", "x-ner-err: 10"},
        {"302",
         [](NerServerTxn& t, NerSocket& s, DWORD& e, CStringW& m) {
             return NerServerSendResponse(t, 302, u"Found", "Location: /there\r\n", s, e, m);
         },
         "HTTP/1.1 302 Found\r\n", nullptr},
        {"401 with a body",
         [](NerServerTxn& t, NerSocket& s, DWORD& e, CStringW& m) {
             // The phrase passed is "Login", yet the status line is expected to read
             // "Unauthorized": for a status with a standard phrase the argument does not replace
             // it.
             return NerServerSendResponseWithBody(t, 401, "Login", "WWW-Authenticate: Basic realm=\"k\"\r\n",
                                                  "who?", s, e, m);
         },
         "HTTP/1.1 401 Unauthorized\r\n", "x-ner-err: 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh connection and record, since reading the answer to its end means
        // shutting the server's sending side.
        sockettest::Listener listener;
        NerSocket client, server;
        ASSERT_TRUE(sockettest::ConnectPlain(client, listener.Port()));
        ASSERT_TRUE(listener.AcceptInto(server));
        DWORD eErr = 0;
        CStringW sErr;
        const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_TRUE(client.SendString(request, eErr, sErr) && client.Flush(eErr, sErr));
        NerServerTxn txn;
        bool end = false;
        ASSERT_TRUE(txn.RecvRequest(server, end, eErr, sErr)) << S(sErr);
        ASSERT_TRUE(c.answer(txn, server, eErr, sErr)) << S(sErr);
        ::shutdown(server.GetHandle(), SHUT_WR);
        CStringA text;
        ASSERT_TRUE(client.RecvTillTheEnd(text, eErr, sErr)) << S(sErr);
        const std::string wire = A(text);
        EXPECT_EQ(wire.rfind(c.statusLine, 0), 0u) << wire;
        // For a case without a kind the header name must be missing altogether; an x-ner-err of 0
        // would fail as well.
        if (c.errLine != nullptr)
            EXPECT_NE(wire.find(std::string("\r\n") + c.errLine + "\r\n"), std::string::npos) << wire;
        else
            EXPECT_EQ(wire.find("x-ner-err"), std::string::npos) << wire;
        EXPECT_EQ(wire.find("disk\r\n"), std::string::npos) << wire;
    }
}

TEST(ServerResponseStream, ABodyStreamedInTwoPiecesAndFinishedIsOnTheWireAsItsLengthSays) {
    struct Case {
        // A length of -2 stands for a chunked body, the same value the request side uses in
        // m_n64BodyLen. A length of zero or more is announced as Content-Length.
        int64_t length;
        const char* lengthLine;
        const char* body;
    };
    // Both cases send the same pieces of 5 and 3 bytes. Chunked, each piece gets its size line and
    // the finish call adds the zero chunk; with a length of 8 = 5 + 3 the bytes go out bare and
    // finishing adds nothing.
    const Case cases[] = {
        {-2, "\r\nTransfer-Encoding: chunked\r\n", "5\r\nabcde\r\n3\r\nxyz\r\n0\r\n\r\n"},
        {8, "\r\nContent-Length: 8\r\n", "abcdexyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        sockettest::Listener listener;
        NerSocket client, server;
        ASSERT_TRUE(sockettest::ConnectPlain(client, listener.Port()));
        ASSERT_TRUE(listener.AcceptInto(server));
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(client.SendString("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n", eErr, sErr) &&
                    client.Flush(eErr, sErr));
        NerServerTxn txn;
        bool end = false;
        ASSERT_TRUE(txn.RecvRequest(server, end, eErr, sErr)) << S(sErr);
        txn.m_nStatus = 200;
        // Mode 2 means that the body follows through separate write calls, so SendResponse puts
        // just the head on the wire. Status, mode and length have to be set before it, as the head
        // is built from them.
        txn.m_nBodyMode = 2;
        txn.m_n64RespLen = c.length;
        ASSERT_TRUE(txn.SendResponse(server, eErr, sErr)) << S(sErr);
        ASSERT_TRUE(NerServerWriteResponseData(txn, "abcde", 5, server, eErr, sErr)) << S(sErr);
        ASSERT_TRUE(NerServerWriteResponseData(txn, "xyz", 3, server, eErr, sErr)) << S(sErr);
        ASSERT_TRUE(NerServerFinishResponseBody(txn, server, eErr, sErr)) << S(sErr);
        ::shutdown(server.GetHandle(), SHUT_WR);
        CStringA text;
        ASSERT_TRUE(client.RecvTillTheEnd(text, eErr, sErr)) << S(sErr);
        const std::string wire = A(text);
        const size_t headEnd = wire.find("\r\n\r\n") + 4;
        EXPECT_NE(wire.substr(0, headEnd).find(c.lengthLine), std::string::npos) << wire;
        EXPECT_EQ(wire.substr(headEnd), c.body);
    }
}

// The period of 23 shares no factor with the piece size of 32768, so pieces start at different
// letters: the second begins with 'q', since 32768 % 23 is 16. A lost, repeated or swapped piece
// therefore shows in the comparison.
std::string Pattern(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

TEST_F(ServerResponse, ALargeBodyComesInPiecesOf32768Bytes) {
    const std::string body = Pattern(600000);
    Send("PUT /big HTTP/1.1\r\nHost: x\r\nContent-Length: 600000\r\n\r\n");
    // The body can be larger than the socket buffers hold, in which case the send blocks until the
    // server reads. On the main thread that would be a deadlock.
    std::thread sender([&] {
        DWORD eErr = 0;
        CStringW sErr;
        m_client.SendData(body.data(), static_cast<uint32_t>(body.size()), eErr, sErr);
        m_client.Flush(eErr, sErr);
    });
    ReadRequest();
    // A body of this size is left on the connection by RecvRequest, so m_sBody stays empty and the
    // pieces are the only way to it.
    EXPECT_TRUE(m_txn.m_sBody.IsEmpty());
    std::vector<size_t> sizes;
    std::string got;
    CStringA piece;
    // The call that delivers the last bytes also sets m_bBodyRead, so a body of known length ends
    // without an extra empty piece. The limit of 30 stops the loop if the flag is not set.
    while (!m_txn.m_bBodyRead) {
        ASSERT_TRUE(NerServerReceiveBodyTail(m_txn, m_server, piece, m_eErr, m_sErr)) << S(m_sErr);
        sizes.push_back(static_cast<size_t>(piece.GetLength()));
        got += A(piece);
        ASSERT_LT(sizes.size(), 30u);
    }
    sender.join();
    // 600000 = 18 * 32768 + 10176, so there are eighteen full pieces and one short one.
    ASSERT_EQ(sizes.size(), 19u);
    for (size_t i = 0; i < 18; ++i)
        EXPECT_EQ(sizes[i], 32768u) << i;
    EXPECT_EQ(sizes[18], 10176u);
    // Compared as a bool so that a failure does not print two texts of 600000 bytes.
    EXPECT_TRUE(got == body);
    // Asking again after the end is allowed: the call succeeds with an empty piece and does not
    // wait on the connection.
    ASSERT_TRUE(NerServerReceiveBodyTail(m_txn, m_server, piece, m_eErr, m_sErr));
    EXPECT_TRUE(piece.IsEmpty());
}

TEST_F(ServerResponse, ADrainAfterAPartlyReadBodyLeavesTheNextRequestWhole) {
    // A handler reads one piece of a large body and answers: the drain takes only the rest,
    // and the next request on the connection is read as a request.
    const std::string body = Pattern(100000);
    const std::string next = "GET /second HTTP/1.1\r\nHost: x\r\n\r\n";
    Send("PUT /big HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
    std::thread sender([&] {
        DWORD eErr = 0;
        CStringW sErr;
        // Body and next request go out as one run of bytes, so nothing but the count of body bytes
        // tells the drain where to stop.
        const std::string rest = body + next;
        m_client.SendData(rest.data(), static_cast<uint32_t>(rest.size()), eErr, sErr);
        m_client.Flush(eErr, sErr);
        // Nothing more comes: a drain that wants more than the body fails instead of waiting.
        ::shutdown(m_client.GetHandle(), SHUT_WR);
    });
    ReadRequest();
    CStringA piece;
    ASSERT_TRUE(NerServerReceiveBodyTail(m_txn, m_server, piece, m_eErr, m_sErr)) << S(m_sErr);
    ASSERT_EQ(piece.GetLength(), 32768);
    // Nothing reads while this waits, so the remaining 67232 bytes and the second request must fit
    // in the socket buffers; a much larger body would block here. After the join all input and the
    // end of the stream have been sent.
    sender.join();
    ASSERT_TRUE(m_txn.DrainBody(m_server, m_eErr, m_sErr)) << S(m_sErr);
    // A fresh record on the same socket. Had the drain taken a byte too many or too few, the
    // request line would not parse to /second.
    NerServerTxn second;
    bool end = false;
    ASSERT_TRUE(second.RecvRequest(m_server, end, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_FALSE(end);
    EXPECT_EQ(A(second.m_sUri), "/second");
}

TEST_F(ServerResponse, ABodyReadWithTheRequestLeavesNoTail) {
    Receive("PUT /small HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(A(m_txn.m_sBody), "hello");
    // Starts with old text to show that the call empties the piece even when there is nothing to
    // read.
    CStringA piece("stale");
    ASSERT_TRUE(NerServerReceiveBodyTail(m_txn, m_server, piece, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(piece.IsEmpty());
}

TEST_F(ServerResponse, AChunkedBodyComesChunkByChunk) {
    Receive("PUT /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    ASSERT_EQ(m_txn.m_n64BodyLen, -2);
    const char chunks[] = "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n";
    ASSERT_TRUE(m_client.SendString(chunks, m_eErr, m_sErr) && m_client.Flush(m_eErr, m_sErr));
    std::vector<std::string> pieces;
    CStringA piece;
    // The request read may have taken the chunked body already; then there is no tail.
    while (!m_txn.m_bBodyRead) {
        ASSERT_TRUE(NerServerReceiveBodyTail(m_txn, m_server, piece, m_eErr, m_sErr)) << S(m_sErr);
        pieces.push_back(A(piece));
        ASSERT_LT(pieces.size(), 5u);
    }
    if (pieces.empty()) {
        EXPECT_EQ(A(m_txn.m_sBody), "helloabc");
    } else {
        // Two chunks give three pieces: the zero chunk that ends the body comes back as an empty
        // piece, and that call sets m_bBodyRead.
        EXPECT_EQ(pieces, (std::vector<std::string>{"hello", "abc", ""}));
        // Counts the payload alone, 5 + 3, without size lines and line breaks.
        EXPECT_EQ(m_txn.m_n64BodyCount, 8u);
    }
}

TEST_F(ServerResponse, ABodyUntilTheCloseEndsThereAndACutBodyFailsWithWhatItGot) {
    // A body that ends with the connection.
    Receive("PUT /open HTTP/1.1\r\nHost: x\r\n\r\n");
    // The request names no length, so the test puts the record into this state by hand: -1 stands
    // for a body that runs until the peer closes, and m_bBodyRead must be false for the tail to be
    // read at all.
    m_txn.m_n64BodyLen = -1;
    m_txn.m_bBodyRead = false;
    ASSERT_TRUE(m_client.SendString("until the end", m_eErr, m_sErr) && m_client.Flush(m_eErr, m_sErr));
    ::shutdown(m_client.GetHandle(), SHUT_WR);
    CStringA piece;
    ASSERT_TRUE(NerServerReceiveBodyTail(m_txn, m_server, piece, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(piece), "until the end");
    EXPECT_TRUE(m_txn.m_bBodyRead);
}

TEST(ServerResponseCut, AContentLengthBodyCutShortIsKind9) {
    sockettest::Listener listener;
    NerSocket client, server;
    ASSERT_TRUE(sockettest::ConnectPlain(client, listener.Port()));
    ASSERT_TRUE(listener.AcceptInto(server));
    DWORD eErr = 0;
    CStringW sErr;
    const std::string sent =
        "PUT /cut HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + Pattern(70000);
    // The head goes out with the body here, so the thread is the socket's sole sender. Shutting
    // the sending side after 70000 of the 100000 announced bytes is what makes the cut.
    std::thread sender([&] {
        DWORD e = 0;
        CStringW s;
        client.SendData(sent.data(), static_cast<uint32_t>(sent.size()), e, s);
        client.Flush(e, s);
        ::shutdown(client.GetHandle(), SHUT_WR);
    });
    NerServerTxn txn;
    bool end = false;
    ASSERT_TRUE(txn.RecvRequest(server, end, eErr, sErr)) << S(sErr);
    CStringA piece;
    size_t total = 0;
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) {
        ok = NerServerReceiveBodyTail(txn, server, piece, eErr, sErr);
        // Added before ok is looked at, because the failing call also hands over what it got. The
        // pieces are 32768, 32768 and then 4464 bytes with the failure, 70000 in all.
        total += static_cast<size_t>(piece.GetLength());
    }
    sender.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(eErr, 9u);
    // The message is compared letter for letter; its numbers are the bytes received and the bytes
    // announced.
    EXPECT_EQ(S(sErr), "Receving Body is incomplete: 70000 vs 100000");
    EXPECT_EQ(piece.GetLength(), 70000 - 2 * 32768);
    EXPECT_EQ(total, 70000u);
}

TEST_F(ServerResponse, ADeferredContinueGoesOutBeforeTheTailIsRead) {
    const std::string body = Pattern(70000);
    // Written by the client thread and read after the join, so it needs no lock.
    std::string interim;
    std::thread client([&] {
        DWORD eErr = 0;
        CStringW sErr;
        // The client sends the body only after the interim answer, as curl would.
        CStringA line;
        bool closed = false;
        if (m_client.RecvLine(line, closed, eErr, sErr))
            interim = A(line);
        // Takes the blank line that ends the interim answer. The body is sent after that, when the
        // main thread has long finished sending the head on this socket.
        m_client.RecvLine(line, closed, eErr, sErr);
        m_client.SendData(body.data(), static_cast<uint32_t>(body.size()), eErr, sErr);
        m_client.Flush(eErr, sErr);
    });
    Receive("PUT /later HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 70000\r\n\r\n", true);
    // The flag still being set shows that RecvRequest has not answered the expectation. The first
    // tail call sends the interim line and clears it; without that line the client would wait for
    // it while the server waits for the body.
    ASSERT_TRUE(m_txn.m_bExpectsContinue);
    std::string got;
    CStringA piece;
    while (!m_txn.m_bBodyRead) {
        ASSERT_TRUE(NerServerReceiveBodyTail(m_txn, m_server, piece, m_eErr, m_sErr)) << S(m_sErr);
        got += A(piece);
    }
    client.join();
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue");
    EXPECT_FALSE(m_txn.m_bExpectsContinue);
    EXPECT_TRUE(got == body);
}

TEST_F(ServerResponse, ForwardingCopiesTheHeadersButTheHopsOwnAndTurnsCookiesIntoSetCookie) {
    Receive(
        "POST /relay HTTP/1.1\r\nExpect: 100-continue\r\nCookie: sid=abc\r\nX-Forwarded-For: 127.0.0.9\r\n"
        "verb: ListDir\r\nContent-Length: 4\r\n\r\nbody",
        true);
    // The deferred body is read by the handler before the copy.
    ASSERT_TRUE(m_txn.RecvBody(m_server, m_eErr, m_sErr)) << S(m_sErr);
    NerServerTxn copy;
    // Expect and X-Forwarded-For are left out, and Cookie is renamed and placed after verb
    // although it came first in the request. The received body becomes the response body, held
    // whole in the record (mode 0) with a length of 4.
    NerServerCopyForForwarding(copy, m_txn);
    // The length is the head reader's, not a header of the map: the writer sends its own.
    EXPECT_EQ(A(copy.m_sExtraHeaders), "verb: ListDir\r\nSet-Cookie: sid=abc\r\n");
    EXPECT_EQ(copy.m_nBodyMode, 0u);
    EXPECT_EQ(A(copy.m_sRespBody), "body");
    EXPECT_EQ(copy.m_n64RespLen, 4);

    NerServerTxn received;
    NerServerCopyRecvBody(received, m_txn);
    EXPECT_EQ(A(received.m_sMethod), "POST");
    EXPECT_EQ(A(received.m_sUri), "/relay");
    EXPECT_EQ(A(received.m_sPeerAddress), "127.0.0.1");
    EXPECT_EQ(A(received.GetHeader("verb")), "ListDir");
    EXPECT_EQ(A(received.m_sBody), "body");
    EXPECT_TRUE(received.m_bBodyRead);
}

// The stored record of a request takes its headers whole, a second header of a name joined as
// the head reader joined it; the request itself keeps its user alone, and a record that held
// headers before holds none of them afterwards.
TEST_F(ServerResponse, ATakenRequestHandsItsHeadersOnAndKeepsItsUser) {
    Receive("POST /WriteBuf HTTP/1.1\r\nuser: Bench\r\nx-ner-content-md5: "
            "841a2d689ad86bd1611447453c22c6fc\r\nuri: /d/f.dat\r\n"
            "dix: 1\r\ndix: 2\r\nx-ner-seqno: 9\r\nContent-Length: 4\r\n\r\nbody",
            true);
    ASSERT_TRUE(m_txn.RecvBody(m_server, m_eErr, m_sErr)) << S(m_sErr);
    NerServerTxn stored;
    // An entry from an earlier use of the record, there to show that taking replaces the header
    // map and does not merge into it.
    stored.m_headers.Add("stale", "old");
    NerServerTakeRecvBody(stored, m_txn);
    EXPECT_EQ(A(stored.m_sMethod), "POST");
    EXPECT_EQ(A(stored.m_sUri), "/WriteBuf");
    EXPECT_EQ(A(stored.m_sBody), "body");
    EXPECT_EQ(stored.m_nSeqNo, 9);
    EXPECT_TRUE(stored.m_bBodyRead);
    // The five are user, x-ner-content-md5, uri, dix and x-ner-seqno. The two dix lines count
    // once, joined as "1; 2", and Content-Length is not kept in the map.
    EXPECT_EQ(stored.m_headers.GetCount(), 5u);
    EXPECT_EQ(A(stored.GetHeader("user")), "Bench");
    EXPECT_EQ(A(stored.GetHeader("x-ner-content-md5")), "841a2d689ad86bd1611447453c22c6fc");
    EXPECT_EQ(A(stored.GetHeader("uri")), "/d/f.dat");
    EXPECT_EQ(A(stored.GetHeader("dix")), "1; 2");
    EXPECT_EQ(A(stored.GetHeader("stale")), "");
    // The headers move rather than being copied: of the five, the source is left with user alone.
    // Its body is still there afterwards, so the request can go on being handled.
    EXPECT_EQ(m_txn.m_headers.GetCount(), 1u);
    EXPECT_EQ(A(m_txn.GetHeader("user")), "Bench");
    EXPECT_EQ(A(m_txn.GetHeader("uri")), "");
    EXPECT_EQ(A(m_txn.m_sBody), "body");

    // A request that named no user keeps nothing.
    NerServerTxn anonymous;
    anonymous.m_headers.Add("uri", "/x");
    NerServerTxn again;
    NerServerTakeRecvBody(again, anonymous);
    EXPECT_EQ(A(again.GetHeader("uri")), "/x");
    EXPECT_TRUE(anonymous.m_headers.IsEmpty());
}

TEST(ServerResponseCopies, ASendCopyTakesTheResponseAndBodiesOnAConnectionAreReported) {
    NerServerTxn src, dst;
    src.m_nStatus = 207;
    src.m_eErrKind = 3;
    src.m_sStatusText = "Multi";
    src.m_sExtraHeaders = "a: 1\r\n";
    src.m_sRespBody = "xyz";
    src.m_n64RespLen = 3;
    src.m_sServerId = "srv";
    src.m_sSession = "s1";
    src.m_nSeqNo = 7;
    // The list is shared by the whole process, so it is emptied before the hook starts to fill it.
    // The first copy has its body in memory and must add nothing.
    g_asserts.clear();
    NER::NerSetAssertHook(&RecordAssert);
    NerServerCopySendBody(dst, src);
    EXPECT_TRUE(g_asserts.empty());
    EXPECT_EQ(dst.m_nStatus, 207);
    EXPECT_EQ(dst.m_eErrKind, 3u);
    EXPECT_EQ(A(dst.m_sStatusText), "Multi");
    EXPECT_EQ(A(dst.m_sExtraHeaders), "a: 1\r\n");
    EXPECT_EQ(A(dst.m_sRespBody), "xyz");
    EXPECT_EQ(dst.m_n64RespLen, 3);
    EXPECT_EQ(A(dst.m_sServerId), "srv");
    EXPECT_EQ(dst.m_nSeqNo, 7);

    // A body still waiting on its connection cannot travel in a copy.
    src.m_nBodyMode = 2;
    // The assert reports the copy but does not stop it, so the mode travels along and dst ends in
    // mode 2.
    NerServerCopySendBody(dst, src);
    NerServerTxn waiting;
    // A length with no body read makes this record one whose body is still on its connection.
    // Copying it as a request reports the receive mode; forwarding reports the send mode, because
    // there the received body becomes the one to send.
    waiting.m_n64BodyLen = 100000;
    NerServerCopyRecvBody(dst, waiting);
    NerServerCopyForForwarding(dst, waiting);
    // Removed before the checks, so that asserts from later tests do not land in this list.
    NER::NerSetAssertHook(nullptr);
    EXPECT_EQ(g_asserts, (std::vector<std::string>{"dst.m_eSendBodyMode != NerBody_CallSeq",
                                                   "dst.m_eRecvBodyMode != NerBody_CallSeq",
                                                   "dst.m_eSendBodyMode != NerBody_CallSeq"}));
    EXPECT_EQ(dst.m_nBodyMode, 2u);
}

TEST(ServerErrMsg, TheNameAndTheMessageGoToStandardError) {
    NerServerSetDisplayName(u"kr-server-test");
    testing::internal::CaptureStderr();
    NerServerErrMsg(u"Cannot Bind Servers: port 33333 taken");
    const std::string err = testing::internal::GetCapturedStderr();
    // The display name belongs to the process, so it is set back for the tests that follow. The
    // message itself gets just the name, a colon and a newline added.
    NerServerSetDisplayName(u"kr-server");
    EXPECT_EQ(err, "kr-server-test: Cannot Bind Servers: port 33333 taken\n");
}

} // namespace
