// The head grammar on both sides: response and request heads from a socket, a head in a text,
// the resumable scan of a head in the receive buffer, the writers, ranges and header texts.
#include <gtest/gtest.h>

#include <string>

#include "portable/http/ner-http-head.h"
#include "portable/http/ner-http-headers.h"
#include "portable/net/ner-net-settings.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/tests/support/http_test_util.h"

namespace {

using httptest::FedSocket;
using httptest::S;
using testutil::A;

// Gathers what one RecvResponseHead call gives back, with the strings turned into std::string for
// the comparisons.
struct Response {
    bool ok = false;
    DWORD eErr = 0;
    std::string error;
    int64_t length = 0;
    uint32_t status = 0;
    std::string reason;
    bool close = false;
    NerHttpHeaderMap headers;
    CNerList<CStringA> cookies;
};

// The fed socket reports its end once the bytes are used up, so a head that is cut short fails
// instead of waiting for more.
void ReadResponse(const std::string& bytes, Response& r) {
    FedSocket fed(bytes);
    CStringA reason;
    CStringW sErr;
    r.ok = fed.Socket().RecvResponseHead(r.length, r.headers, r.cookies, r.status, reason, r.close, r.eErr,
                                         sErr);
    r.reason = A(reason);
    r.error = S(sErr);
}

// The number goes into the name, so Lines(2, "X-") gives "X-0: v" and "X-1: v": separate headers
// that are not joined under one name.
std::string Lines(int count, const std::string& line) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += line + std::to_string(i) + ": v\r\n";
    return out;
}

TEST(HttpHead, GoodResponseHeads) {
    struct Case {
        const char* name;
        std::string head;
        uint32_t status;
        const char* reason;
        // -1 means that the head tells no length, -2 that the body is chunked; other values are
        // the byte count.
        int64_t length;
        bool close;
    } const cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 200, "OK", 12, false},
        {"no reason", "HTTP/1.1 200\r\n\r\n", 200, "", -1, false},
        {"LF only", "HTTP/1.0 404 Not Found\nConnection: close\n\n", 404, "Not Found", -1, true},
        {"length then blanks", "HTTP/1.1 200 OK\r\nContent-Length: 12 \t\r\n\r\n", 200, "OK", 12, false},
        {"chunked wins", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: Chunked\r\n\r\n", 200,
         "OK", -2, false},
        {"length after chunked ignored",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", 200, "OK", -2, false},
        {"gzip coding leaves it unknown", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", 200, "OK", -1,
         false},
        {"proxy close", "HTTP/1.1 200 OK\r\nProxy-Connection: CLOSE\r\n\r\n", 200, "OK", -1, true},
        {"largest length", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", 200, "OK",
         INT64_MAX, false},
        {"99 header lines", "HTTP/1.1 200 OK\r\n" + Lines(99, "X-") + "\r\n", 200, "OK", -1, false},
        {"longest line", "HTTP/1.1 200 OK\r\nX: " + std::string(32765, 'v') + "\r\n\r\n", 200, "OK", -1,
         false},
    };
    // Two rows sit right at a limit. "X: " and 32765 characters make a line of 32768 without its
    // CR LF, and 99 header lines with the status line make 100 lines. The next test takes each one
    // step further and is refused.
    for (const Case& c : cases) {
        Response r;
        ReadResponse(c.head, r);
        // The error text is streamed here because a refused head leaves nothing worth comparing.
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
        EXPECT_EQ(r.length, c.length) << c.name;
        EXPECT_EQ(r.close, c.close) << c.name;
    }
}

// Each row breaks one rule and pins both the error kind and the exact text, which for many of them
// quotes the offending input. A repeated Content-Length is refused even when both values agree.
TEST(HttpHead, HostileAndMalformedResponseHeads) {
    struct Case {
        const char* name;
        std::string head;
        // 9 for a head that breaks the grammar or a limit, 4 for a connection that ends before the
        // head does.
        DWORD kind;
        std::string error;
    } const cases[] = {
        {"line one too long", "HTTP/1.1 200 OK\r\nX: " + std::string(32766, 'v') + "\r\n\r\n", 9,
         "vHttpRecvHeader: HTTP header line too long at 32768 chars"},
        {"100 header lines", "HTTP/1.1 200 OK\r\n" + Lines(100, "X-") + "\r\n", 9,
         "More than 100 HTTP headers"},
        {"length 2^64", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", 9,
         "Bad Content-Length HTTP header: 18446744073709551616"},
        {"length past the signed range", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", 9,
         "Bad Content-Length HTTP header: 9223372036854775808"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 9,
         "Bad Content-Length HTTP header: -1"},
        {"length and a letter", "HTTP/1.1 200 OK\r\nContent-Length: 12 x\r\n\r\n", 9,
         "Bad Content-Length HTTP header: 12 x"},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 9, "Bad Content-Length HTTP header: "},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 9,
         "Duplicate Content-Length line in HTTP header"},
        {"NUL in a value", std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27), 9,
         "NUL character in HTTP header"},
        {"NUL in the status line", std::string("HTTP/1.1 200 O\0K\r\n\r\n", 20), 9,
         "NUL character in HTTP header"},
        {"CR inside a line", "HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n", 9,
         "No LF after CR at the end of line of HTTP header"},
        {"no colon", "HTTP/1.1 200 OK\r\nbroken line\r\n\r\n", 9, "Bad HTTP header line: 'broken line'"},
        {"no status line", "\r\n", 9, "No HTTP Request-Line/Status-Line received"},
        {"version 2", "HTTP/2 200 OK\r\n\r\n", 9, "Bad HTTP header Status-Line: 'HTTP/2 200 OK'"},
        {"reason glued to the code", "HTTP/1.1 200OK\r\n\r\n", 9,
         "Bad HTTP header Status-Line: 'HTTP/1.1 200OK'"},
        {"no code", "HTTP/1.1 \r\n\r\n", 9, "Bad HTTP header Status-Line: 'HTTP/1.1 '"},
        {"code past 32 bits", "HTTP/1.1 99999999999 OK\r\n\r\n", 9,
         "Bad HTTP header Status-Line: 'HTTP/1.1 99999999999 OK'"},
        {"lower-case version", "http/1.1 200 OK\r\n\r\n", 9,
         "Bad HTTP header Status-Line: 'http/1.1 200 OK'"},
        {"nothing at all", "", 4, "Unexpected EOF when reading reply"},
        {"cut inside the head", "HTTP/1.1 200 OK\r\nContent-Le", 4, "socket EOF while receiving HTTP header"},
    };
    // The rows with a NUL give std::string an explicit byte count (27 and 20), since a plain
    // literal would end at the NUL and the bad byte would never reach the reader.
    for (const Case& c : cases) {
        Response r;
        ReadResponse(c.head, r);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.eErr, c.kind) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

// Lines of the same name are joined with "; " in the order they came, whatever the letter case of
// the name. Set-Cookie goes to the list instead, because a cookie has semicolons of its own and
// could not be split apart again.
TEST(HttpHead, RepeatedHeadersAndSetCookieLines) {
    Response r;
    ReadResponse("HTTP/1.1 401 No\r\nWWW-Authenticate: Negotiate\r\nSet-Cookie: a=1\r\nX-Two: 1\r\n"
                 "www-authenticate: NTLM\r\nX-Two: 2\r\nset-cookie: b=2; Path=/\r\nX-Pad:   v  \t\r\n\r\n",
                 r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(A(r.headers.Get("www-authenticate")), "Negotiate; NTLM");
    EXPECT_EQ(A(r.headers.Get("x-two")), "1; 2");
    // Blanks and tabs are dropped on both sides of a value.
    EXPECT_EQ(A(r.headers.Get("x-pad")), "v");
    EXPECT_TRUE(r.headers.Get("set-cookie").IsEmpty()) << "Set-Cookie lines are kept apart";
    // Asserted because the head and tail read below need a list that is not empty.
    ASSERT_EQ(r.cookies.GetCount(), 2u);
    EXPECT_EQ(A(r.cookies.GetHead()), "a=1");
    EXPECT_EQ(A(r.cookies.GetTail()), "b=2; Path=/");
    EXPECT_TRUE(r.headers.Get("content-length").IsEmpty()) << "the reader takes the length itself";
}

// The names the reader takes itself are matched whole, in any letter case: a name that only
// begins or ends like one, or is one cut short, is an ordinary header; a value keeps every colon
// after the first.
TEST(HttpHead, TheReadersOwnNamesAreMatchedWhole) {
    struct Case {
        const char* name;
        std::string line;
        // 0 is what an HTTP/1.1 POST without a length gives, so a row expecting 0 shows that its
        // line was not taken as a length.
        int64_t length;
        bool close;
        const char* key; // the header the line leaves in the map, or empty
        const char* value;
        size_t cookies;
    } const cases[] = {
        {"length", "CONTENT-length: 7", 7, false, "", "", 0},
        {"longer name", "Content-Lengthy: 7", 0, false, "content-lengthy", "7", 0},
        {"name cut short", "Content-Lengt: 7", 0, false, "content-lengt", "7", 0},
        {"chunked in capitals", "Transfer-Encoding: CHUNKED", -2, false, "", "", 0},
        {"chunked and more", "Transfer-Encoding: chunked, gzip", 0, false, "", "", 0},
        {"close", "connection: Close", 0, true, "", "", 0},
        {"close cut short", "Connection: clos", 0, false, "", "", 0},
        {"longer close", "Connection: closed", 0, false, "", "", 0},
        {"longer connection", "Connections: close", 0, false, "connections", "close", 0},
        {"proxy close", "PROXY-CONNECTION:close", 0, true, "", "", 0},
        {"cookie", "COOKIE: a=1", 0, false, "", "", 1},
        {"cookie2", "Cookie2: a=1", 0, false, "cookie2", "a=1", 0},
        {"cut-short cookie", "Cooki: a=1", 0, false, "cooki", "a=1", 0},
        {"colons in the value", "X-Url: \t http://h:8080/a:b \t", 0, false, "x-url", "http://h:8080/a:b", 0},
        {"no blank after the colon", "X-Id:12", 0, false, "x-id", "12", 0},
        {"empty value", "X-Empty:   ", 0, false, "x-empty", "", 0},
    };
    for (const Case& c : cases) {
        // X-After follows the line under test to show that the reader went on properly after it,
        // whether it kept that line or took it for itself.
        FedSocket fed("POST /v HTTP/1.1\r\n" + c.line + "\r\nX-After: z\r\n\r\n");
        CStringA method, target;
        int64_t length = 0;
        NerHttpHeaderMap headers;
        CNerList<CStringA> cookies;
        bool close = false, end = false;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(fed.Socket().RecvRequestHead(method, target, length, headers, cookies, close, end, eErr, sErr))
            << c.name << ": " << S(sErr);
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_EQ(close, c.close) << c.name;
        EXPECT_EQ(cookies.GetCount(), c.cookies) << c.name;
        EXPECT_EQ(A(headers.Get("x-after")), "z") << c.name;
        // X-After alone makes 1, and a line kept as an ordinary header makes 2. So "Connection:
        // closed" neither asks for a close nor reaches the map, and "chunked, gzip" is neither
        // counted as chunked nor stored.
        EXPECT_EQ(headers.GetCount(), std::string(c.key).empty() ? 1u : 2u) << c.name;
        if (!std::string(c.key).empty())
            EXPECT_EQ(A(headers.Get(c.key)), c.value) << c.name;
    }
}

// A head read on the thread while another head is half read there (by the stop check a wait of
// the outer read asks) leaves the outer one's line as it was.
TEST(HttpHead, AHeadReadWhileAnotherIsHalfReadLeavesItsLineAlone) {
    // The second argument keeps the connection open after these bytes, so the read has to wait in
    // the middle of the X-Long line instead of meeting the end.
    FedSocket outer("POST /v HTTP/1.1\r\nX-Long: abc", false);
    // The inner value is much longer than the outer "abc", so a line buffer shared by both reads
    // would visibly spoil the outer header.
    FedSocket inner("GET /w HTTP/1.1\r\nX-Inner: " + std::string(200, 'i') + "\r\n\r\n");
    // Works in two steps over successive checks: the first that finds data buffered feeds the rest
    // of the outer head, and the next one runs the inner read. It only borrows both sockets, which
    // must outlive the outer read.
    struct NestedRead : ICopyProgress {
        FedSocket* pOuter = nullptr;
        FedSocket* pInner = nullptr;
        bool fed = false;
        bool nested = false;
        bool innerOk = false;
        std::string innerValue;
        // Asked while the read waits and after each read that waited; only the latter find the
        // socket's buffer holding what that read brought.
        bool CheckStop(DWORD&, CStringW&) override {
            // Skips the checks asked while the read is still waiting; acting on them would use up
            // a step before the outer read has received its piece.
            if (pOuter->Socket().GetRecvBufferedCount() == 0)
                return false;
            if (!fed) {
                // The rest of the outer head comes as a read of its own, once the first is taken.
                fed = true;
                pOuter->Feed("def\r\nX-End: e\r\n\r\n");
            } else if (!nested) {
                // By now the outer read has been through its first piece and is still without the
                // end of the X-Long line, which is the moment the test is about. The flag keeps
                // the inner read to a single run.
                nested = true;
                CStringA method, target;
                int64_t length = 0;
                NerHttpHeaderMap headers;
                CNerList<CStringA> cookies;
                bool close = false, end = false;
                DWORD eErr = 0;
                CStringW sErr;
                innerOk = pInner->Socket().RecvRequestHead(method, target, length, headers, cookies, close, end,
                                                           eErr, sErr);
                innerValue = A(headers.Get("x-inner"));
            }
            // False lets the outer read go on.
            return false;
        }
    } sink;
    sink.pOuter = &outer;
    sink.pInner = &inner;
    // Has to be set before the outer read starts, since that read's own waits drive the whole
    // sequence.
    outer.Socket().SetProgress(&sink);
    CStringA method, target;
    int64_t length = 0;
    NerHttpHeaderMap headers;
    CNerList<CStringA> cookies;
    bool close = false, end = false;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(outer.Socket().RecvRequestHead(method, target, length, headers, cookies, close, end, eErr, sErr))
        << S(sErr);
    // Without this the test could pass although no read was ever nested.
    ASSERT_TRUE(sink.nested) << "the outer read waited once in the middle of its header line";
    EXPECT_TRUE(sink.innerOk);
    EXPECT_EQ(sink.innerValue, std::string(200, 'i'));
    // "abc" came with the first piece and "def" with the second, so the joined value proves that
    // the half line survived the inner read.
    EXPECT_EQ(A(headers.Get("x-long")), "abcdef");
    EXPECT_EQ(A(headers.Get("x-end")), "e");
}

TEST(HttpHead, RequestHeadsOfAServer) {
    struct Case {
        std::string head;
        bool ok;
        const char* method;
        const char* target;
        int64_t length;
        const char* error;
    } const cases[] = {
        {"GET /a%20b HTTP/1.1\r\nHost: h\r\n\r\n", true, "GET", "/a%20b", 0, ""},
        {"POST /up HTTP/1.1\r\n\r\n", true, "POST", "/up", 0, ""},
        {"POST /up HTTP/1.0\r\n\r\n", true, "POST", "/up", -1, ""},
        {"delete /x http/1.0\r\n\r\n", true, "delete", "/x", 0, ""},
        {"PUT  /spaced   HTTP/1.1\r\nContent-Length: 7\r\n\r\n", true, "PUT", "/spaced", 7, ""},
        {"GET / HTTP/2.0\r\n\r\n", false, "", "", 0, "Bad HTTP header tail: 'GET / HTTP/2.0'"},
        {"GET HTTP/1.1\r\n\r\n", false, "", "", 0, "Bad HTTP header middle: 'GET HTTP/1.1'"},
    };
    for (const Case& c : cases) {
        FedSocket fed(c.head);
        CStringA method, target;
        int64_t length = 0;
        NerHttpHeaderMap headers;
        CNerList<CStringA> cookies;
        bool close = false, end = false;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok =
            fed.Socket().RecvRequestHead(method, target, length, headers, cookies, close, end, eErr, sErr);
        EXPECT_EQ(ok, c.ok) << c.head;
        // Even a refused head leaves end false; the flag is kept for a client that closed without
        // sending anything.
        EXPECT_FALSE(end);
        if (!c.ok) {
            EXPECT_EQ(S(sErr), c.error);
            EXPECT_EQ(eErr, 9u);
            continue;
        }
        // The method keeps the letter case it was sent in, and blanks around the target are
        // dropped, as in "PUT  /spaced   HTTP/1.1".
        EXPECT_EQ(A(method), c.method);
        EXPECT_EQ(A(target), c.target);
        EXPECT_EQ(length, c.length) << c.head;
    }
}

// A server's head is taken up to its limits exactly, whatever part of it is already buffered:
// the longest line and the longest head pass, one byte more is refused with the limit named.
TEST(HttpHead, AServersHeadIsTakenUpToItsLimitsAndRefusedOneBytePast) {
    const std::string request = "GET / HTTP/1.1\r\n";
    // Gives length + 5 bytes: the name, a colon, a blank, the value and CR LF.
    auto header = [](char name, size_t length) {
        return std::string(1, name) + ": " + std::string(length, 'v') + "\r\n";
    };
    // Three lines that with the request line and the empty line make a head of 65536 bytes.
    const std::string longest =
        request + header('A', 21000) + header('B', 21000) + header('C', 23503) + "\r\n";
    // 16 for the request line, 21005 + 21005 + 23508 for the three headers and 2 for the empty
    // line. The check guards the arithmetic, because a head of another size would no longer sit on
    // the limit.
    ASSERT_EQ(longest.size(), 65536u);
    struct Case {
        const char* name;
        std::string head;
        bool ok;
        const char* error;
    } const cases[] = {
        {"the longest line", request + header('X', 32765) + "\r\n", true, ""},
        {"a line one past", request + header('X', 32766) + "\r\n", false,
         "vHttpRecvHeader: HTTP header line too long at 32768 chars"},
        {"a request line one past", "GET /" + std::string(32755, 'p') + " HTTP/1.1\r\n\r\n", false,
         "vHttpRecvHeader: HTTP request line too long at 32768 chars"},
        {"the longest head", longest, true, ""},
        {"a head one past", request + header('A', 21000) + header('B', 21000) + header('C', 23504) + "\r\n",
         false, "HTTP request head longer than 65536 bytes"},
        {"a NUL after a long run",
         request + "X: " + std::string(20000, 'v') + std::string(1, '\0') + "\r\n\r\n", false,
         "NUL character in HTTP header"},
        {"a CR after a long run", request + "X: " + std::string(20000, 'v') + "\rv\r\n\r\n", false,
         "No LF after CR at the end of line of HTTP header"},
    };
    // The line limit counts 32768 characters without CR LF: "X: " and 32765 just fit, and "GET /"
    // with 32755 and " HTTP/1.1" is one too many. The last two rows put the bad byte 20000
    // characters into a line, so it must be found deep in the data too.
    for (const Case& c : cases) {
        FedSocket fed(c.head);
        fed.Socket().SetServerConnectionMark(true);
        CStringA method, target;
        int64_t length = 0;
        NerHttpHeaderMap headers;
        CNerList<CStringA> cookies;
        bool close = false, end = false;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok =
            fed.Socket().RecvRequestHead(method, target, length, headers, cookies, close, end, eErr, sErr);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << S(sErr);
        if (!c.ok) {
            EXPECT_EQ(eErr, 9u) << c.name;
            EXPECT_EQ(S(sErr), c.error) << c.name;
            continue;
        }
        EXPECT_EQ(A(method), "GET") << c.name;
        // The longest head is the one accepted row without an X header. Its first and last headers
        // are checked instead, so a loss at either end would show.
        if (c.head == longest) {
            EXPECT_EQ(A(headers.Get("c")).size(), 23503u);
            EXPECT_EQ(A(headers.Get("a")), std::string(21000, 'v'));
        } else {
            EXPECT_EQ(A(headers.Get("x")).size(), 32765u);
        }
    }
}

// An end before the first byte is a success with end set, not an error, so a caller has to look at
// end before it uses the method or target. A client reading a response gets kind 4 in the same
// place.
TEST(HttpHead, AClientThatClosesBeforeARequestIsAQuietEnd) {
    FedSocket fed("");
    fed.Socket().SetServerConnectionMark(true);
    CStringA method, target;
    int64_t length = 0;
    NerHttpHeaderMap headers;
    CNerList<CStringA> cookies;
    bool close = false, end = false;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(
        fed.Socket().RecvRequestHead(method, target, length, headers, cookies, close, end, eErr, sErr));
    EXPECT_TRUE(end);
}

// The parser for a text differs from the socket reader in two ways pinned here: a coding other
// than chunked still gives -2, where the socket gives -1, and Set-Cookie lines are joined in the
// map. CR LF and a bare LF both end a line.
TEST(HttpHead, AHeadInAText) {
    CStringW status;
    NerHttpHeaderMap headers;
    int64_t length = 0;
    CStringW sErr;
    ASSERT_TRUE(vHttpParseStringHeaders("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\nSet-Cookie: b=2\r\n"
                                        "Transfer-Encoding: gzip\r\nConnection: close\r\nX-Last: end",
                                        status, headers, length, sErr))
        << S(sErr);
    EXPECT_EQ(S(status), "HTTP/1.1 200 OK");
    EXPECT_EQ(length, -2) << "any coding makes the text's length chunked";
    EXPECT_EQ(A(headers.Get("set-cookie")), "a=1; b=2");
    EXPECT_EQ(A(headers.Get("x-last")), "end") << "the end of the text ends the last line";
    EXPECT_TRUE(headers.Get("connection").IsEmpty());
    // Empties the map so that the refused texts below don't start with the headers of the good
    // one.
    headers.RemoveAll();
    EXPECT_FALSE(vHttpParseStringHeaders("HTTP/1.1 200 OK\r\nX: " + CStringA('v', 32766) + "\r\n", status,
                                         headers, length, sErr));
    EXPECT_EQ(S(sErr), "vHttpParseStringHeaders: HTTP header line too long at 32768 chars");
    EXPECT_FALSE(vHttpParseStringHeaders("HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length: 2\r\n",
                                         status, headers, length, sErr));
    EXPECT_EQ(S(sErr), "Duplicate Content-Length line in HTTP header");
}

// The scan of a head that arrives in pieces: it stops where the data ends and goes on from there.
TEST(HttpHead, PeekScanResumesAcrossPieces) {
    // Starts empty and open, so each scan sees only what the loop has fed so far.
    FedSocket fed("", false);
    // Carries the progress of the scan from call to call, so the same object must be passed for
    // the whole head.
    NerHttpPeekState state;
    DWORD eErr = 0;
    CStringW sErr;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-A: 1\r\n\r\nabc";
    bool wantRead = false, wantWrite = false;
    // The 49 bytes arrive in 7 pieces of 7. The head ends after byte 46, so the first six pieces
    // (42 bytes) leave the scan asking for more, and the seventh completes it and brings "abc"
    // along.
    for (size_t i = 0; i < head.size(); i += 7) {
        fed.Feed(head.substr(i, 7));
        // Set afresh for each call, so that no round depends on what the one before left in it.
        bool mayRead = true;
        ASSERT_TRUE(fed.Socket().PeekResponseHead(mayRead, state, wantRead, wantWrite, eErr, sErr))
            << S(sErr);
        if (!wantRead)
            break;
    }
    EXPECT_FALSE(wantRead);
    EXPECT_EQ(state.m_nStatus, 200u);
    EXPECT_EQ(state.m_n64ContentLen, 3);
    // A peek leaves the bytes in the buffer, head and body alike, so that a later read can still
    // take them.
    EXPECT_EQ(fed.Socket().GetRecvBufferedCount(), head.size()) << "nothing was taken";
}

TEST(HttpHead, Writers) {
    FedSocket fed("", false);
    DWORD eErr = 0;
    CStringW sErr;
    // The agent text is held outside this test, so it is saved here and put back once the writers
    // are done.
    const CStringA savedAgent = NerGetUserAgentText();
    NerSetUserAgentText("Korvelan-Client/1.2.3.4");
    ASSERT_TRUE(fed.Socket().SendResponseHead(200, "OK", "X-A: 1\r\n", 5, true, eErr, sErr)) << S(sErr);
    // A status is padded to three digits (7 becomes 007), and a length of -2 writes the chunked
    // header in place of a Content-Length. With the flag false no server line is written.
    ASSERT_TRUE(fed.Socket().SendResponseHead(7, "Odd", "", -2, false, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(fed.Socket().SendChunk("hello", 5, eErr, sErr));
    // Chunk sizes are written in hex: 17 bytes give "11".
    ASSERT_TRUE(fed.Socket().SendChunk("0123456789abcdefg", 17, eErr, sErr));
    // An empty chunk writes the "0" that ends a chunked body, so it has to come last and must not
    // be sent for a mere lack of data.
    ASSERT_TRUE(fed.Socket().SendChunk(nullptr, 0, eErr, sErr));
    // The written bytes are looked at only after the flush, since the writers may still hold them
    // in a buffer.
    ASSERT_TRUE(fed.Socket().Flush(eErr, sErr));
    NerSetUserAgentText(savedAgent);
    const std::string written = fed.Written();
    // Checked only up to the opening bracket, because the text inside the brackets is not fixed by
    // this test; the comparison picks up again at the closing one.
    const std::string first =
        "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\nserver: Korvelan-Client/1.2.3.4 (";
    EXPECT_EQ(written.substr(0, first.size()), first);
    const std::string rest = ")\r\n\r\nHTTP/1.1 007 Odd\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "5\r\nhello\r\n11\r\n0123456789abcdefg\r\n0\r\n\r\n";
    // Guards the subtraction below, which would wrap around if less had been written than
    // expected.
    ASSERT_GE(written.size(), rest.size());
    EXPECT_EQ(written.substr(written.size() - rest.size()), rest);
}

TEST(HttpHead, WholeBodies) {
    struct Case {
        const char* name;
        std::string bytes;
        // Goes in as the length the head told (-2 chunked, -1 unknown) and comes back as the size
        // of the body: the chunks of 5 and 1 turn -2 into 6. An unknown length without reading to
        // the end takes nothing and stays -1.
        int64_t length;
        bool readToEnd;
        bool ok;
        std::string body;
        int64_t after;
        const char* error;
    } const cases[] = {
        {"known", "hello world", 5, false, true, "hello", 5, ""},
        {"chunked", "5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", -2, false, true, "hello!", 6, ""},
        {"until close", "all of it", -1, true, true, "all of it", 9, ""},
        {"unknown without reading to the end", "left alone", -1, false, true, "", -1, ""},
        {"short", "abc", 5, false, false, "", 5, "socket closed while receiving message body"},
        {"cut chunk", "5\r\nhel", -2, false, false, "", -2, "socket closed while receiving message body"},
        {"cut before the last chunk", "5\r\nhello\r\n", -2, false, false, "", -2,
         "socket closed while receiving chunked content"},
        {"trailer", "1\r\na\r\n0\r\nX-Trailer: 1\r\n\r\n", -2, false, false, "", -2,
         "bad chunk closing: X-Trailer: 1"},
    };
    for (const Case& c : cases) {
        FedSocket fed(c.bytes);
        int64_t length = c.length;
        CStringA body;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(fed.Socket().RecvWholeBody(c.readToEnd, length, body, eErr, sErr), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(A(body), c.body) << c.name;
            EXPECT_EQ(length, c.after) << c.name;
        } else {
            // Only part of the message is compared, as it may carry more around the expected
            // words.
            EXPECT_NE(S(sErr).find(c.error), std::string::npos) << c.name << ": " << S(sErr);
            // After a failure part of the body may still be on its way, so the connection can't
            // carry another message.
            EXPECT_FALSE(fed.Socket().IsConnected()) << "a failed body closes: " << c.name;
        }
    }
}

TEST(HttpHead, AChunkOf256MiBIsRefusedBeforeItIsRead) {
    // Hex 10000000 is 268435456 bytes. None of them are fed, so the refusal has to come from the
    // size line alone.
    FedSocket fed("10000000\r\n");
    int64_t length = -2;
    CStringA body;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(fed.Socket().RecvWholeBody(false, length, body, eErr, sErr));
    // Kind 6 is the one a gzip body past the memory limit gives as well.
    EXPECT_EQ(eErr, 6u) << S(sErr);
    EXPECT_FALSE(fed.Socket().IsConnected());
}

// Both ends of a range are inclusive, so 0-99 of 100 is the whole and 0-100 is one too far. A
// value without a total is refused as if the total were 0.
TEST(HttpHead, ContentRanges) {
    struct Case {
        const char* value;
        bool ok;
        int64_t from, to, total;
        const char* error;
    } const cases[] = {
        {"bytes 0-99/100", true, 0, 99, 100, ""},
        {"BYTES 5 - 9/10", true, 5, 9, 10, ""},
        {"bytes 0-100/100", false, 0, 0, 0, "bad Content-Range (to >= total) 'bytes 0-100/100'"},
        {"bytes */100", false, 0, 0, 0, "bad Content-Range (range) 'bytes */100'"},
        {"items 0-1/2", false, 0, 0, 0, "unexpected units in Content-Range 'items 0-1/2'"},
        {"bytes 0-1/*", false, 0, 0, 0, "bad Content-Range (total) 'bytes 0-1/*'"},
        {"bytes 5-4/10", false, 0, 0, 0, "bad Content-Range (from > to) 'bytes 5-4/10'"},
        {"bytes 10-10/10", false, 0, 0, 0, "bad Content-Range (from >= total) 'bytes 10-10/10'"},
        {"bytes 0-9", false, 0, 0, 0, "bad Content-Range (from >= total) 'bytes 0-9'"},
        {"bytes 0-1/99999999999999999999", false, 0, 0, 0,
         "bad Content-Range (total) 'bytes 0-1/99999999999999999999'"},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes a value that the parser did not write stand out, as no good row
        // expects it.
        int64_t from = -1, to = -1, total = -1;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerParseContentRange(c.value, from, to, total, eErr, sErr), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(from, c.from);
            EXPECT_EQ(to, c.to);
            EXPECT_EQ(total, c.total);
        } else {
            EXPECT_EQ(S(sErr), c.error);
            EXPECT_EQ(eErr, 6u);
        }
    }
    // The bare range parser takes neither units nor a total. A range without a start, such as
    // "-5", is refused.
    int64_t from = 0, to = 0;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerParseRangeA("", from, to, eErr, sErr));
    EXPECT_EQ(S(sErr), "Empty range");
    EXPECT_FALSE(NerParseRangeA("-5", from, to, eErr, sErr));
    EXPECT_EQ(S(sErr), "No range delimiter found");
    EXPECT_FALSE(NerParseRangeA("1-x", from, to, eErr, sErr));
    EXPECT_EQ(S(sErr), "bad Int64(A) number in content-range-to: x");
}

// The name is matched in any letter case and anywhere in the text, not just at the start of a
// line. Each match goes together with the blanks before it and everything through its line end, so
// "x-authorization: b" leaves "x-", which then runs into "Last:".
TEST(HttpHead, RemovingHeaderLines) {
    CStringA headers = "  Authorization: a\r\nX-Keep: 1\r\nx-authorization: b\r\nLast: authorization: c";
    NerRemoveHeaderLines(headers, "AUTHORIZATION:");
    EXPECT_EQ(A(headers), "X-Keep: 1\r\nx-Last:") << A(headers);
    CStringA text = "value;;  ";
    // The second argument is a set of characters, not a suffix: blanks and semicolons are taken
    // off the end in whatever order they stand.
    NerTrimRightCharsA(text, " ;");
    EXPECT_EQ(A(text), "value");
}

} // namespace
