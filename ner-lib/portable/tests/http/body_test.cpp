// Response bodies after their head: the streaming reader (by length, until close, chunked), the
// chunk-size grammar, skipping, and the peek at a response in the receive buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-head.h"
#include "portable/tests/support/http_test_util.h"

namespace {

using httptest::FedSocket;
using httptest::S;
using testutil::A;

// Each row passes a chunk-size line already cut from its CR LF. "1a" is 1*16 + 10 = 26. Parsing
// ends at the first blank, so "5 " gives 5, while " 5" and the empty line give 0 without failing.
// The limit is on digits, not value: sixteen f's still fit, yet seventeen digits fail even when
// they only spell 1.
TEST(HttpChunkSize, Table) {
    struct Case {
        const char* line;
        bool ok;
        uint64_t size;
    } const cases[] = {
        {"1a", true, 26},
        {"1A", true, 26},
        {"5 ", true, 5},
        {"5\t", true, 5},
        {"", true, 0},
        {" 5", true, 0},
        {"0", true, 0},
        {"ffffffffffffffff", true, UINT64_MAX},
        {"0000000000000010", true, 16},
        {"10000000000000000", false, 0},
        {"00000000000000001", false, 0},
        {"1a;ext=1", false, 0},
        {"g", false, 0},
        {"5\r", false, 0},
    };
    for (const Case& c : cases) {
        // 99 is no row's expected size, so a success that forgot to write the result would show
        // up, above all in the rows that expect 0.
        uint64_t size = 99;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerHttpParseChunkSize(c.line, size, eErr, sErr), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.line;
        } else {
            // The kind is the one malformed input gets elsewhere in these tests, and the message
            // quotes the line with its unprintable characters escaped, which matters for the row
            // ending in a bare CR.
            EXPECT_EQ(eErr, 9u) << c.line;
            EXPECT_EQ(S(sErr), "bad chunk length: " + A(NerEscapeNonPrintableA(c.line))) << c.line;
        }
    }
}

// A connection whose socket has received the bytes, and a transaction whose head said the length.
class BodyReader : public testing::Test {
protected:
    // A length of 0 or more is exact, -1 means until the server closes and -2 means chunked. The
    // progress fields are set back so that one test can serve several bodies in turn, but the
    // response body text and the last error stay as they were; a test that looks at those has to
    // clear them itself.
    void Serve(const std::string& bytes, int64_t length) {
        m_fed = std::make_unique<FedSocket>(bytes);
        m_fed->Socket().MoveTo(m_conn.m_sock);
        m_txn.m_n64RecvBodyLen = length;
        m_txn.m_n64RecvBodyDone = 0;
        m_txn.m_bRespBodyDone = false;
        m_conn.m_n64ChunkLeft = 0;
    }
    // The pieces each call gives with a buffer of the size, until a short one.
    std::vector<std::string> Pieces(uint32_t size, bool& ok) {
        // On failure the pieces read so far are returned with ok false, so the caller must look at
        // ok and not only at the list.
        std::vector<std::string> pieces;
        std::string buffer(size, '\0');
        for (int guard = 0; guard < 1000; ++guard) {
            uint32_t count = 0;
            // The connection and transaction carry the position between calls: bytes done, bytes
            // left in the current chunk and the done flag.
            ok = NerHttpRecvBodyBuf(m_conn, nullptr, m_txn, buffer.data(), size, count, m_eErr, m_sErr);
            if (!ok)
                return pieces;
            pieces.push_back(buffer.substr(0, count));
            // A full buffer can't tell whether more follows, so only a short count ends the loop.
            // A body that is an exact multiple of the size therefore adds a last, empty piece.
            if (count < size)
                return pieces;
        }
        // Reached only after 1000 full buffers in a row, so a reader that never reports an end
        // fails the test instead of hanging it.
        ADD_FAILURE() << "the body never ended";
        return pieces;
    }

    // Declared before the connection, so it is destroyed after the connection that took over its
    // socket.
    std::unique_ptr<FedSocket> m_fed;
    NerHttpConnection m_conn;
    NerHttpTxn m_txn;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(BodyReader, KnownLengthInPiecesThenNothing) {
    Serve("hello world and the next response", 11);
    bool ok = false;
    // Eleven bytes through a buffer of 4 come as 4 + 4 + 3, and the short third piece ends the
    // loop.
    EXPECT_EQ(Pieces(4, ok), (std::vector<std::string>{"hell", "o wo", "rld"}));
    EXPECT_TRUE(ok) << S(m_sErr);
    EXPECT_TRUE(m_txn.m_bRespBodyDone);
    EXPECT_EQ(m_txn.m_n64RecvBodyDone, 11);
    EXPECT_EQ(m_conn.m_sock.GetRecvBufferedCount(), 22u) << "not a byte of what follows the body is taken";
    // Starts at 7 to prove that a call on a finished body writes 0 and still succeeds; a caller
    // may ask once more without harm.
    uint32_t count = 7;
    char byte = 0;
    EXPECT_TRUE(NerHttpRecvBodyBuf(m_conn, nullptr, m_txn, &byte, 1, count, m_eErr, m_sErr));
    EXPECT_EQ(count, 0u);
}

TEST_F(BodyReader, ABodyThatFillsTheBufferExactly) {
    Serve("12345678", 8);
    bool ok = false;
    // After two full pieces all 8 bytes are read, but the caller learns of the end only from the
    // third call, which gives 0 bytes.
    EXPECT_EQ(Pieces(4, ok), (std::vector<std::string>{"1234", "5678", ""}));
    EXPECT_TRUE(ok);
}

TEST_F(BodyReader, UnknownLengthRunsUntilTheServerCloses) {
    // Without a length the close is the regular end and not an error, unlike a close inside a body
    // of known length. 100000 bytes come as three pieces of 32768 and a last one of 1696.
    Serve(httptest::Body(100000), -1);
    bool ok = false;
    std::string all;
    for (const std::string& piece : Pieces(32768, ok))
        all += piece;
    EXPECT_TRUE(ok) << S(m_sErr);
    EXPECT_EQ(all, httptest::Body(100000));
    EXPECT_TRUE(m_txn.m_bRespBodyDone);
}

TEST_F(BodyReader, ABufferOfNoBytesReadsNothing) {
    Serve("abc", 3);
    // Starts at 5 so that the 0 has to come from the call. Here a count of 0 equals the buffer
    // size, so it does not mean the body has ended, and the done flag stays false.
    uint32_t count = 5;
    EXPECT_TRUE(NerHttpRecvBodyBuf(m_conn, nullptr, m_txn, nullptr, 0, count, m_eErr, m_sErr));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m_conn.m_sock.GetRecvBufferedCount(), 0u) << "nothing was read from the socket";
    EXPECT_FALSE(m_txn.m_bRespBodyDone);
}

TEST_F(BodyReader, AChunkThatEndsWithTheBuffer) {
    // Two chunks, the last chunk and four bytes that belong to whatever comes next.
    Serve("5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\nNEXT", -2);
    char buffer[5];
    uint32_t count = 0;
    ASSERT_TRUE(NerHttpRecvBodyBuf(m_conn, nullptr, m_txn, buffer, 5, count, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(std::string(buffer, count), "hello");
    // The buffer is full after "hello", but the CR LF behind the chunk is consumed as well, so the
    // next call starts at the size line "3".
    EXPECT_EQ(m_conn.m_sock.GetRecvBufferedCount(), std::string("3\r\nabc\r\n0\r\n\r\nNEXT").size())
        << "the chunk's closing line is read in the same call";
    ASSERT_TRUE(NerHttpRecvBodyBuf(m_conn, nullptr, m_txn, buffer, 5, count, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(std::string(buffer, count), "abc");
    // The call that returns the short piece "abc" has also read the zero chunk and its empty line.
    // The body is done without another call, and just the 4 bytes of "NEXT" remain buffered.
    EXPECT_TRUE(m_txn.m_bRespBodyDone);
    EXPECT_EQ(m_conn.m_sock.GetRecvBufferedCount(), 4u);
}

// Kind 9 marks bytes that break the chunk format, kind 4 a connection that ended too early.
// Trailer lines are not accepted: after the zero chunk the next line must be empty. With "3" and
// "abcdef" the reader takes "abc" and then finds "def" where the chunk's empty closing line
// belongs.
TEST_F(BodyReader, BrokenAndCutBodies) {
    struct Case {
        const char* name;
        std::string bytes;
        int64_t length;
        DWORD kind;
        const char* error;
    } const cases[] = {
        {"extension", "1a;ext=1\r\n", -2, 9, "bad chunk length: 1a;ext=1"},
        {"17 digits", "10000000000000000\r\n", -2, 9, "bad chunk length: 10000000000000000"},
        {"trailer", "1\r\na\r\n0\r\nX-Trailer: 1\r\n\r\n", -2, 9, "bad chunk closing: X-Trailer: 1"},
        {"no closing line", "3\r\nabcdef\r\n", -2, 9, "bad chunk closing: def"},
        {"cut in the data", "9\r\nabc", -2, 4, "socket closed while receiving chunked body"},
        {"cut before the last chunk", "3\r\nabc\r\n", -2, 4, "socket closed while receiving chunked body"},
        {"cut after the last chunk", "3\r\nabc\r\n0\r\n", -2, 4,
         "socket closed while receiving chunked body"},
        {"short", "abc", 10, 4, "socket closed while receiving message body"},
    };
    for (const Case& c : cases) {
        // Serving anew replaces the socket and clears the chunk position the previous broken body
        // left behind.
        Serve(c.bytes, c.length);
        bool ok = true;
        // 64 bytes exceed every body in the table, so the failure comes while the first buffer is
        // being filled.
        Pieces(64, ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(m_eErr, c.kind) << c.name;
        EXPECT_EQ(S(m_sErr), c.error) << c.name;
        EXPECT_FALSE(m_txn.m_bRespBodyDone) << "a cut body is never complete: " << c.name;
    }
}

TEST_F(BodyReader, SkippingBodies) {
    // 524287 is one byte below 512 * 1024, the largest body that is still kept as text.
    Serve(httptest::Body(524287), 524287);
    ASSERT_TRUE(m_conn.SkipBody(m_txn, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(m_txn.m_sRespBodyA.GetLength(), 524287) << "a body below the piece size lands in the body text";

    m_fed.reset();
    // Serving does not clear the body text, so the 524287 bytes kept above would make the check
    // for an empty text fail.
    m_txn.m_sRespBodyA.Empty();
    m_conn.m_sock.Reset();
    // Exactly 524288 bytes is the first size that is dropped, and "rest" behind it shows where the
    // skip stopped.
    Serve(httptest::Body(524288) + "rest", 524288);
    ASSERT_TRUE(m_conn.SkipBody(m_txn, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(m_txn.m_sRespBodyA.IsEmpty()) << "a large body is dropped in pieces";
    CStringA rest;
    ASSERT_TRUE(m_conn.m_sock.RecvBody(4, rest, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(rest), "rest") << "the skip took the body and nothing after it";
    EXPECT_TRUE(m_conn.SkipBody(m_txn, m_eErr, m_sErr)) << "a body done is skipped once";

    m_conn.m_sock.Reset();
    // A small chunked body is kept as text too, joined without its chunk framing.
    Serve("5\r\nhello\r\n0\r\n\r\n", -2);
    ASSERT_TRUE(m_conn.SkipBody(m_txn, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(m_txn.m_sRespBodyA), "hello");

    m_conn.m_sock.Reset();
    Serve("endless", -1);
    EXPECT_TRUE(m_conn.SkipBody(m_txn, m_eErr, m_sErr));
    EXPECT_FALSE(m_conn.m_sock.IsConnected()) << "a body that ends with the connection closes it";

    // -5 is neither a length nor one of the two special values. Where the body ends is then
    // unknown, so the skip fails with kind 6 and closes the connection.
    Serve("x", -5);
    EXPECT_FALSE(m_conn.SkipBody(m_txn, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "bad incoming body length -5");
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_FALSE(m_conn.m_sock.IsConnected());
}

// The peek has to learn from the head alone where the response ends, so a response until close or
// in chunks is refused. The last row sends no body at all: 268435456, which is 2^28, is turned
// down on the announced length without waiting for a byte.
TEST(HttpPeekBody, CompleteResponsesAndThoseThatCannotBeSeen) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        const char* error;
    } const cases[] = {
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", true, ""},
        {"with a body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, ""},
        {"unknown length", "HTTP/1.1 200 OK\r\n\r\nabc", false, "http peek unknown length not implemented"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false,
         "http peek chunked mode is not implemented"},
        {"too long", "HTTP/1.1 200 OK\r\nContent-Length: 268435456\r\n\r\n", false,
         "body too long: 268435456"},
    };
    for (const Case& c : cases) {
        FedSocket fed(c.bytes, false);
        NerHttpPeekState state;
        // The permission to read is passed as a variable and set to true again before each call in
        // these tests; the two want flags report what the call is waiting for.
        bool mayRead = true, wantRead = false, wantWrite = false;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerHttpPeekBody(fed.Socket(), mayRead, state, wantRead, wantWrite, eErr, sErr), c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_TRUE(state.m_bComplete) << c.name;
            EXPECT_EQ(fed.Socket().GetRecvBufferedCount(), c.bytes.size()) << "nothing is taken: " << c.name;
        } else {
            EXPECT_EQ(S(sErr), c.error) << c.name;
        }
    }
}

TEST(HttpPeekBody, ABodyStillOnItsWay) {
    // Three of the six body bytes are there, so the first look succeeds with the head done and the
    // response incomplete.
    FedSocket fed("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc", false);
    NerHttpPeekState state;
    bool mayRead = true, wantRead = false, wantWrite = false;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerHttpPeekBody(fed.Socket(), mayRead, state, wantRead, wantWrite, eErr, sErr)) << S(sErr);
    EXPECT_TRUE(wantRead);
    EXPECT_FALSE(state.m_bComplete);
    EXPECT_TRUE(state.m_bHeadDone);
    // "def" completes the body, and the surplus "NEXT" must not keep the response from counting as
    // complete.
    fed.Feed("defNEXT");
    mayRead = true;
    ASSERT_TRUE(NerHttpPeekBody(fed.Socket(), mayRead, state, wantRead, wantWrite, eErr, sErr)) << S(sErr);
    EXPECT_TRUE(state.m_bComplete);
    fed.CloseFeed();
}

// A reply that comes in pieces is seen whole only once its last byte is there, wherever the
// cuts fall; every call before says it waits to read, and nothing is taken from the socket,
// so the ordinary reader then gets the reply as it was sent.
TEST(HttpPeekBody, AReplyInPiecesAcrossCalls) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n\r\nhello";
    // The offsets count from the start of the reply: the status line ends at 17, Content-Length at
    // 36, X-A at 44 and the empty line at 46, with the body up to 51. A changed reply needs new
    // offsets.
    const std::vector<std::vector<size_t>> cutsTable = {
        {4},                 // in the status line
        {20, 33},            // in a header's name, then its value
        {44},                // just before the empty line
        {46},                // at the end of the head
        {48, 49, 50},        // byte by byte through the body
        {1, 17, 30, 45, 47}, // everywhere
    };
    for (const std::vector<size_t>& cuts : cutsTable) {
        // The socket and the peek state are new for each row but shared by all calls within it,
        // since the state carries what earlier looks found.
        FedSocket fed("", false);
        NerHttpPeekState state;
        DWORD eErr = 0;
        CStringW sErr;
        size_t from = 0;
        for (const size_t cut : cuts) {
            fed.Feed(reply.substr(from, cut - from));
            from = cut;
            bool mayRead = true, wantRead = false, wantWrite = false;
            ASSERT_TRUE(NerHttpPeekBody(fed.Socket(), mayRead, state, wantRead, wantWrite, eErr, sErr))
                << cut << ": " << S(sErr);
            EXPECT_TRUE(wantRead) << cut;
            // The socket is plain, so waiting can only mean waiting to read.
            EXPECT_FALSE(wantWrite) << cut;
            EXPECT_FALSE(state.m_bComplete) << cut;
        }
        fed.Feed(reply.substr(from));
        bool mayRead = true, wantRead = false, wantWrite = false;
        ASSERT_TRUE(NerHttpPeekBody(fed.Socket(), mayRead, state, wantRead, wantWrite, eErr, sErr))
            << S(sErr);
        EXPECT_FALSE(wantRead);
        EXPECT_TRUE(state.m_bComplete);
        EXPECT_EQ(state.m_nStatus, 200u);
        EXPECT_EQ(state.m_n64BodyLen, 5);
        EXPECT_EQ(fed.Socket().GetRecvBufferedCount(), reply.size());
        CStringA body;
        // Takes all 51 bytes, head and body, to compare them with what was fed. The length is
        // given explicitly on release because the received bytes bring no terminating NUL.
        ASSERT_TRUE(fed.Socket().RecvExact(body.GetBuffer(static_cast<int>(reply.size()) + 1),
                                           static_cast<uint32_t>(reply.size()), eErr, sErr));
        body.ReleaseBuffer(static_cast<int>(reply.size()));
        EXPECT_EQ(A(body), reply);
    }
}

// The peer closes with the body short of its length: kind 4, whether the head came whole or
// the close follows the first look.
TEST(HttpPeekBody, ClosedDuringTheBody) {
    for (const bool fedFirst : {true, false}) {
        FedSocket fed("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc", false);
        NerHttpPeekState state;
        bool mayRead = true, wantRead = false, wantWrite = false;
        DWORD eErr = 0;
        CStringW sErr;
        // In the first turn a look at the 3 of 6 bytes comes before the close, so the failure must
        // arise from kept state; in the second turn the head, the partial body and the close are
        // met in one call.
        if (fedFirst) {
            ASSERT_TRUE(NerHttpPeekBody(fed.Socket(), mayRead, state, wantRead, wantWrite, eErr, sErr));
            ASSERT_TRUE(wantRead);
        }
        fed.CloseFeed();
        mayRead = true;
        EXPECT_FALSE(NerHttpPeekBody(fed.Socket(), mayRead, state, wantRead, wantWrite, eErr, sErr));
        EXPECT_EQ(S(sErr), "socket closed while receiving message body") << fedFirst;
        EXPECT_EQ(eErr, 4u);
    }
}

} // namespace
