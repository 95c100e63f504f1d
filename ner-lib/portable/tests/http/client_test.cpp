// The HTTP client against the python3 stub of tools/test-peers on 127.0.0.1 (plain and over TLS
// with the test CA): keep-alive, the body forms both in memory and streamed, HEAD, Expect
// 100-continue, ranges, cut and damaged bodies, the reconnect after a lost connection, the
// request head as it goes out, request bodies of every kind, what statuses mean, the refusal of
// header injection and the masked log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-agent.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-net-settings.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using httptest::Body;
using httptest::S;
using testutil::A;

// The stub ends its echo answers with such a digest, so comparing this short text checks a whole
// upload. The size is passed along, so NUL bytes in the data count too.
std::string Md5(const std::string& bytes) {
    return A(NerMd5Hex(bytes.data(), static_cast<int>(bytes.size())));
}

// Two digits make one byte, "0d0a" becoming CR LF. A single digit left at the end is dropped, and
// std::stoi throws when a pair does not start with a hex digit.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// One stub process and one connection per test. The usual order is to start the stub, connect, run
// transactions and then compare the stub's own counts of connections and requests with what the
// client reported.
class HttpClient : public testing::Test {
protected:
    void SetUp() override { NerSetResolverForTests(&httptest::LoopbackNames); }
    // The connection is put down first, then the test resolver is taken out so that it does not
    // carry over into later tests of the same process.
    void TearDown() override {
        m_conn.Reset();
        NerSetResolverForTests(nullptr);
    }

    // A failed ASSERT returns from this helper only, as gtest does it; the calling test carries on
    // with its next line.
    void StartStub(const std::vector<std::string>& args = {}) {
        std::string error;
        ASSERT_TRUE(m_stub.Start(args, &error)) << error;
    }
    void Connect(bool https = false, ICopyProgress* pProgress = nullptr) {
        // The port is known only once the stub runs, so the stub has to be started before this is
        // called.
        NerHttpConnParams params = httptest::Params(m_stub.Port(), https);
        ASSERT_TRUE(m_conn.Connect(params, pProgress, m_eErr, m_sErr)) << S(m_sErr);
    }
    bool Run(NerHttpTxn& txn) {
        // Clears what an earlier run left, so the kind and text checked afterwards belong to this
        // transaction.
        m_eErr = 0;
        m_sErr.Empty();
        return NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr);
    }
    // The whole body of a transaction whose body was left on the connection.
    std::string Stream(NerHttpTxn& txn, uint32_t piece = 10000) {
        // Meant for response body mode 2, after a successful run. A read error comes back as text
        // starting with "FAILED: ", so a plain comparison with the expected body fails and prints
        // the reason.
        std::string all;
        std::string buffer(piece, '\0');
        for (;;) {
            uint32_t count = 0;
            if (!NerHttpRecvBodyBuf(m_conn, nullptr, txn, buffer.data(), piece, count, m_eErr, m_sErr))
                return "FAILED: " + S(m_sErr);
            all.append(buffer, 0, count);
            // A short piece is the end. 65536 bytes in pieces of 8192 take eight full reads and a
            // ninth that gives nothing.
            if (count < piece)
                return all;
        }
    }
    // The request heads the stub received, in order.
    std::vector<std::string> RawHeads() {
        // Brings in the output the stub has written so far, before it is searched.
        m_stub.Drain();
        std::vector<std::string> heads;
        const std::string& out = m_stub.Output();
        // Each head is one output line in hex, which keeps its CR LF from splitting the line. The
        // marker is 8 characters long, so the digits run from at + 8 up to the newline. Heads of
        // earlier requests stay in the list, which is why tests look at the last one.
        for (size_t at = out.find("RAWHEAD "); at != std::string::npos; at = out.find("RAWHEAD ", at + 1))
            heads.push_back(Unhex(out.substr(at + 8, out.find('\n', at) - at - 8)));
        return heads;
    }

    httptest::HttpStub m_stub;
    NerHttpConnection m_conn;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(HttpClient, ManyRequestsOnOneKeptAliveConnection) {
    StartStub();
    Connect();
    // The sizes run from 100 to 124, so an answer that belongs to a neighbouring request would not
    // match.
    for (int i = 0; i < 25; ++i) {
        NerHttpTxn txn = httptest::Request("GET", "/bytes?n=" + std::to_string(100 + i));
        ASSERT_TRUE(Run(txn)) << i << ": " << S(m_sErr);
        EXPECT_EQ(txn.m_nStatus, 200u);
        EXPECT_EQ(A(txn.m_sRespBodyA), Body(100 + i));
    }
    // The stub's counts prove the reuse: 25 requests arrived over a single accepted connection.
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1);
    EXPECT_EQ(m_stub.Count("REQUEST "), 25);
}

TEST_F(HttpClient, BodiesByLengthChunkedAndUntilCloseInMemoryAndStreamed) {
    // The row that ends with the connection stands last, so each mode can run the others over the
    // connection it opened.
    StartStub();
    struct Case {
        const char* target;
        size_t size;
        int64_t length; // as the head gave it
    } const cases[] = {
        {"/bytes?n=300000", 300000, 300000},
        {"/bytes?n=0", 0, 0},
        {"/chunked?n=300000&piece=777", 300000, -2},
        {"/chunked?n=65536&piece=65536", 65536, -2},
        {"/close?n=70000", 70000, -1},
    };
    // Mode 0 collects the body in the transaction before the run returns; mode 2 returns after the
    // head and leaves the body on the connection for the caller to read.
    for (uint32_t mode : {0u, 2u}) {
        Connect();
        for (const Case& c : cases) {
            NerHttpTxn txn = httptest::Request("GET", c.target);
            txn.m_nRespBodyMode = mode;
            ASSERT_TRUE(Run(txn)) << c.target << ": " << S(m_sErr);
            if (mode == 0) {
                EXPECT_EQ(A(txn.m_sRespBodyA), Body(c.size)) << c.target;
                EXPECT_TRUE(txn.m_bRespBodyDone);
            } else {
                // The length here is the head's view: -2 for chunked, -1 for until close. The true
                // size shows only in the count of bytes done after streaming.
                EXPECT_EQ(txn.m_n64RecvBodyLen, c.length) << c.target;
                EXPECT_EQ(Stream(txn, 8192), Body(c.size)) << c.target;
                EXPECT_EQ(txn.m_n64RecvBodyDone, static_cast<int64_t>(c.size));
                // Closes the streamed receive before the next request goes out on the same
                // connection.
                m_conn.EndBodyRecv(nullptr);
            }
        }
    }
}

TEST_F(HttpClient, HeadGetsTheLengthAndNoBody) {
    StartStub();
    Connect();
    NerHttpTxn head = httptest::Request("HEAD", "/bytes?n=5000");
    ASSERT_TRUE(Run(head)) << S(m_sErr);
    EXPECT_EQ(head.m_nStatus, 200u);
    // The head announces 5000 bytes that never follow. The client has to report that length and
    // yet count the body as done, or it would take the next response for the body.
    EXPECT_EQ(head.m_n64RecvBodyLen, 5000);
    EXPECT_TRUE(head.m_bRespBodyDone);
    EXPECT_TRUE(head.m_sRespBodyA.IsEmpty());
    NerHttpTxn get = httptest::Request("GET", "/bytes?n=10");
    ASSERT_TRUE(Run(get)) << S(m_sErr);
    EXPECT_EQ(A(get.m_sRespBodyA), Body(10)) << "the connection was left in step";
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1);
}

TEST_F(HttpClient, ExpectContinueWithAndWithoutTheInterimAnswer) {
    StartStub();
    Connect();
    const std::string body = Body(20000);
    // In the first turn the stub sends the interim 100, in the second it stays silent and the
    // client must send the body all the same. Either way the caller sees just the final 200.
    for (const char* target : {"/continue?send100=1", "/continue"}) {
        NerHttpTxn txn = httptest::Request("POST", target);
        txn.m_sReqHeadersA = "Expect: 100-continue\r\n";
        txn.m_sReqBodyA = testutil::Bytes(body);
        ASSERT_TRUE(Run(txn)) << target << ": " << S(m_sErr);
        EXPECT_EQ(txn.m_nStatus, 200u) << target;
        // The echo names method, target, size and digest, so it proves that all 20000 bytes
        // arrived once and unchanged.
        EXPECT_EQ(A(txn.m_sRespBodyA), std::string("POST ") + target + " 20000 " + Md5(body));
    }
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1);
}

TEST_F(HttpClient, APartialResponseAndItsRange) {
    StartStub();
    Connect();
    // Both ends are inclusive: 10 to 19 are 10 bytes out of 100.
    NerHttpTxn txn = httptest::Request("GET", "/range?from=10&to=19&total=100");
    ASSERT_TRUE(Run(txn)) << S(m_sErr);
    EXPECT_EQ(txn.m_nStatus, 206u);
    int64_t from = 0, to = 0, total = 0;
    ASSERT_TRUE(NerParseContentRange(txn.GetRespHeader("content-range"), from, to, total, m_eErr, m_sErr))
        << S(m_sErr);
    EXPECT_EQ(from, 10);
    EXPECT_EQ(to, 19);
    EXPECT_EQ(total, 100);
    EXPECT_EQ(A(txn.m_sRespBodyA), Body(10, 10));
}

TEST_F(HttpClient, CutBodiesFailAndAreNeverTakenAsWhole) {
    StartStub();
    struct Case {
        const char* target;
        uint32_t mode;
        const char* error;
    } const cases[] = {
        {"/truncated?n=5000", 0, "Receiving body: socket closed while receiving message body"},
        {"/short?n=5000", 0, "Receiving body: socket closed while receiving message body"},
        {"/truncated?n=5000", 2, "socket closed while receiving chunked body"},
        {"/short?n=5000", 2, "socket closed while receiving message body"},
    };
    // In mode 0 the run itself fails, and its message gets the prefix "Receiving body: ". In mode
    // 2 the run succeeds because the head was fine, and the failure appears only while streaming.
    for (const Case& c : cases) {
        Connect();
        NerHttpTxn txn = httptest::Request("GET", c.target);
        txn.m_nRespBodyMode = c.mode;
        // Without this the lost connection would be taken as a reason to send the request again.
        txn.m_bRetryOnConnLoss = false;
        if (c.mode == 0) {
            EXPECT_FALSE(Run(txn)) << c.target;
        } else {
            ASSERT_TRUE(Run(txn)) << c.target << ": " << S(m_sErr);
            // rfind with position 0 tests for a prefix; the exact text is compared below.
            EXPECT_EQ(Stream(txn).rfind("FAILED: ", 0), 0u) << c.target;
        }
        EXPECT_EQ(m_eErr, 4u) << c.target;
        EXPECT_EQ(S(m_sErr), c.error) << c.target;
        // Only the streamed rows are held to this flag.
        EXPECT_FALSE(txn.m_bRespBodyDone && c.mode == 2) << c.target;
    }
}

TEST_F(HttpClient, ABodyWhoseChecksumDoesNotMatchFails) {
    StartStub();
    Connect();
    NerHttpTxn good = httptest::Request("GET", "/md5?n=3000&good=1");
    ASSERT_TRUE(Run(good)) << "an upper-case digest matches: " << S(m_sErr);
    EXPECT_EQ(A(good.m_sRespBodyA), Body(3000));
    NerHttpTxn bad = httptest::Request("GET", "/md5?n=3000&good=0");
    // A wrong digest gives kind 4, the same as a lost connection, so the retry is switched off to
    // see the first failure itself.
    bad.m_bRetryOnConnLoss = false;
    EXPECT_FALSE(Run(bad));
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_EQ(S(m_sErr),
              "Client Received from Server: Checksum of body does not match x-ner-content-md5 header");
}

TEST_F(HttpClient, AConnectionCutBetweenRequestsIsOpenedAgainOnce) {
    // The stub answers one request on each connection and then cuts it, so every later request
    // finds its connection dead.
    StartStub({"--close-after", "1"});
    Connect();
    NerHttpTxn first = httptest::Request("GET", "/bytes?n=10");
    ASSERT_TRUE(Run(first)) << S(m_sErr);
    NerHttpTxn second = httptest::Request("GET", "/bytes?n=20");
    ASSERT_TRUE(Run(second)) << S(m_sErr);
    EXPECT_EQ(A(second.m_sRespBodyA), Body(20));
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 2) << "the cut connection was opened again";

    // The stub answers once per connection and resets the next: the second cut is the end.
    NerHttpTxn third = httptest::Request("GET", "/reset");
    EXPECT_FALSE(Run(third));
    EXPECT_EQ(m_eErr, 4u);
    const std::string where = "127.0.0.1:" + std::to_string(m_stub.Port());
    // The words after the address come from the system and differ, so only the stage and the
    // address are compared.
    EXPECT_NE(S(m_sErr).find("[receiving data " + where + "]: "), std::string::npos) << S(m_sErr);
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 3);
    EXPECT_EQ(m_stub.Count("REQUEST GET /reset"), 1) << "sent once more after the lost connection, not again";
}

TEST_F(HttpClient, WithoutTheRetrySwitchALostConnectionIsTheEnd) {
    StartStub();
    Connect();
    // The stub's total covers both turns: 2 requests with the retry and 1 without make 3.
    for (bool retry : {true, false}) {
        NerHttpTxn txn = httptest::Request("GET", "/cut");
        txn.m_bRetryOnConnLoss = retry;
        EXPECT_FALSE(Run(txn));
        EXPECT_EQ(m_eErr, 4u);
    }
    EXPECT_EQ(m_stub.Count("REQUEST GET /cut"), 3) << "twice with the switch, once without";
}

TEST_F(HttpClient, OverTlsWithTheTestCa) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    // The certificate names both the host name and the loopback address, so the check passes
    // whichever of them the client connects to.
    const testca::Issued leaf =
        tls.Issue("localhost", {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .commonName = ""});
    StartStub({"--cert", leaf.chain, "--key", leaf.key});
    Connect(true);
    EXPECT_TRUE(m_conn.m_sock.IsTls());
    // One body by length and one in chunks of 4096, which makes 25 chunks, both over one TLS
    // connection.
    for (const char* target : {"/bytes?n=100000", "/chunked?n=100000&piece=4096"}) {
        NerHttpTxn txn = httptest::Request("GET", target);
        ASSERT_TRUE(Run(txn)) << target << ": " << S(m_sErr);
        EXPECT_EQ(A(txn.m_sRespBodyA), Body(100000)) << target;
    }
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1);
}

TEST_F(HttpClient, TheRequestHeadAsItGoesOut) {
    StartStub();
    Connect();
    NerHttpTxn txn = httptest::Request("GET", "/bytes?n=1");
    txn.m_sReqHeadersA = "X-Caller: one\r\n";
    ASSERT_TRUE(Run(txn)) << S(m_sErr);
    const std::vector<std::string> heads = RawHeads();
    ASSERT_EQ(heads.size(), 1u);
    const std::string& head = heads[0];
    // The fixed parts of the head in their order. The gaps between them hold what varies: the date
    // and the agent text.
    const std::vector<std::string> order = {
        "GET /bytes?n=1 HTTP/1.1\r\nX-Caller: one\r\nDate: ",
        "\r\nContent-Length: 0\r\nHost: 127.0.0.1:" + std::to_string(m_stub.Port()) +
            "\r\nConnection: Keep-Alive\r\nUser-Agent: ",
        "\r\n\r\n"};
    size_t at = 0;
    for (const std::string& piece : order) {
        const size_t found = head.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " in " << head;
        // The first piece must open the head; the later ones need only follow the piece before
        // them.
        EXPECT_TRUE(at == 0 ? found == 0 : found >= at) << head;
        at = found + piece.size();
    }
    // The empty line is the last thing sent, so a request without a body has nothing behind its
    // head.
    EXPECT_EQ(at, head.size()) << head;
    // "Date: " takes 6 characters and a date such as "Thu, 01 Jan 1970 00:00:00" takes 25, so "
    // GMT" must begin 31 characters on.
    EXPECT_EQ(head.find(" GMT\r\n"), head.find("Date: ") + 31) << "an HTTP date: " << head;

    // A caller's Host line (in this spelling) and Date line stand instead of the client's.
    NerHttpTxn own = httptest::Request("GET", "/bytes?n=1");
    // The names are in lower case on purpose. The searches below are case-sensitive, so a hit on
    // "Date: " or "Host: " could only be a line the client added itself.
    own.m_sReqHeadersA = "date: Thu, 01 Jan 1970 00:00:00 GMT\r\nhost: other.test\r\n";
    ASSERT_TRUE(Run(own)) << S(m_sErr);
    const std::string second = RawHeads().back();
    EXPECT_EQ(second.find("Date: "), std::string::npos) << second;
    EXPECT_EQ(second.find("Host: "), std::string::npos) << second;

    // The agent is the text the start-up set, else the client's own, and then the system.
    const CStringA savedAgent = NerGetUserAgentText();
    const std::string system = " (" + A(NerHttpOsDescription()) + ")\r\n";
    std::string version;
    // Joins the parts with dots and puts none before the first, so parts 1, 2 and 3 would give
    // "1.2.3".
    for (int part : kNerHttpProgramVersion)
        version += (version.empty() ? "" : ".") + std::to_string(part);
    struct Agent {
        const char* setAtStartUp;
        std::string line;
    } const agents[] = {
        {"Korvelan-Sync/10.8", "User-Agent: Korvelan-Sync/10.8" + system},
        {"", "User-Agent: NerSocket/" + version + system},
    };
    for (const Agent& agent : agents) {
        NerSetUserAgentText(agent.setAtStartUp);
        NerHttpTxn named = httptest::Request("GET", "/bytes?n=1");
        const bool ran = Run(named);
        // Put back before the assertion, which would otherwise leave the changed text behind when
        // the run fails.
        NerSetUserAgentText(savedAgent);
        ASSERT_TRUE(ran) << S(m_sErr);
        const std::string sent = RawHeads().back();
        EXPECT_NE(sent.find("\r\n" + agent.line), std::string::npos) << sent;
    }
}

TEST_F(HttpClient, RequestBodiesOfEveryKind) {
    StartStub();
    Connect();
    const std::string body = Body(100000, 3);

    NerHttpTxn text = httptest::Request("PUT", "/echo");
    text.m_sReqBodyA = testutil::Bytes(body);
    ASSERT_TRUE(Run(text)) << S(m_sErr);
    EXPECT_EQ(A(text.m_sRespBodyA), "PUT /echo 100000 " + Md5(body));

    NerHttpTxn bytes = httptest::Request("POST", "/echo");
    // Kind 1 sends from the caller's memory, so the body string has to live until the run is over.
    // Only the 4000 bytes stated are sent, though the buffer holds 100000.
    bytes.m_nBodyKind = 1;
    bytes.m_pReqBody = reinterpret_cast<const BYTE*>(body.data());
    bytes.m_n64ReqBodyLen = 4000;
    ASSERT_TRUE(Run(bytes)) << S(m_sErr);
    EXPECT_EQ(A(bytes.m_sRespBodyA), "POST /echo 4000 " + Md5(body.substr(0, 4000)));

    testutil::TempFolder folder("kr-http-upload");
    testutil::WriteAll(folder.Path("up.bin"), body);
    // The first turn announces the exact size, the second uses -2 and goes out chunked.
    for (int64_t length : {static_cast<int64_t>(body.size()), int64_t(-2)}) {
        NerHttpTxn streamed = httptest::Request("PUT", "/echo");
        streamed.m_nBodyKind = 2;
        streamed.m_n64ReqBodyLen = length;
        CNerInternetHandle hRequest;
        // With kind 2 this sends the head and returns with the status still 0. The caller then
        // sends the body parts and must call FinishTxn, which reads the response.
        ASSERT_TRUE(m_conn.SendRecv(hRequest, streamed, m_eErr, m_sErr)) << S(m_sErr);
        EXPECT_EQ(streamed.m_nStatus, 0u) << "the response is the caller's to complete";
        // Only the chunked turn may add the 7 bytes of the prefix; the other has promised exactly
        // 100000 and has no room for them. The chunked body comes to 100007 bytes.
        if (length == -2) {
            ASSERT_TRUE(m_conn.SendBodyString(hRequest, streamed, "prefix-", m_eErr, m_sErr)) << S(m_sErr);
        }
        ASSERT_TRUE(m_conn.SendBodyFile(hRequest, streamed, folder.W("up.bin"), m_eErr, m_sErr)) << S(m_sErr);
        ASSERT_TRUE(m_conn.FinishTxn(hRequest, streamed, m_eErr, m_sErr)) << S(m_sErr);
        const std::string sent = length == -2 ? "prefix-" + body : body;
        EXPECT_EQ(A(streamed.m_sRespBodyA), "PUT /echo " + std::to_string(sent.size()) + " " + Md5(sent));
        EXPECT_EQ(streamed.m_n64UploadedLen, static_cast<int64_t>(sent.size()));
    }
    // The last head belongs to the -2 turn, so this is where the chunked line has to be.
    EXPECT_NE(RawHeads().back().find("Transfer-Encoding: chunked\r\n"), std::string::npos);

    CNerInternetHandle hRequest;
    // No request has been started on this handle, and the error is still about the file: opening
    // it comes before any sending.
    NerHttpTxn missing = httptest::Request("PUT", "/echo");
    EXPECT_FALSE(m_conn.SendBodyFile(hRequest, missing, folder.W("none.bin"), m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr).rfind("cannot open file to read: ", 0), 0u) << S(m_sErr);
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1);
}

TEST_F(HttpClient, BadRequestDescriptionsFailBeforeSending) {
    StartStub();
    Connect();
    // Kind 3 does not exist. Kind 2 accepts -2 for chunked but not -5, and kind 1 needs a real
    // length, so even -2 is refused there.
    struct Case {
        int kind;
        int64_t length;
        const char* error;
    } const cases[] = {
        {3, 0, "bad type of body upload"},
        {2, -5, "bad send body length"},
        {1, -2, "bad send body length"},
    };
    for (const Case& c : cases) {
        NerHttpTxn txn = httptest::Request("POST", "/echo");
        txn.m_nBodyKind = c.kind;
        txn.m_n64ReqBodyLen = c.length;
        EXPECT_FALSE(Run(txn));
        EXPECT_EQ(m_eErr, 6u);
        EXPECT_EQ(S(m_sErr), c.error);
    }
    // The description is checked before the head is sent, so the stub has seen no request at all.
    EXPECT_EQ(m_stub.Count("REQUEST "), 0);
}

TEST_F(HttpClient, WhatStatusesMean) {
    StartStub();
    Connect();
    // With the check on, 404 and 507 have kinds of their own and the other failures share 9. A 401
    // that carries a prompt becomes kind 3 with the prompt as its text. 304 passes even when
    // checked, 500 passes when unchecked, and 302 passes when redirects are not followed.
    struct Case {
        const char* target;
        bool checkStatus;
        bool follow;
        bool ok;
        DWORD kind;
        const char* error;
    } const cases[] = {
        {"/status?code=404", true, true, false, 17, "Not Found by server"},
        {"/status?code=507", true, true, false, 10, "Server says: Stub Status (status code 507)"},
        {"/status?code=500", true, true, false, 9, "Server says: Stub Status (status code 500)"},
        {"/status?code=500", false, true, true, 0, ""},
        {"/status?code=302&location=/x", true, false, true, 0, ""},
        {"/status?code=401", true, true, false, 9, "Server says: Stub Status (status code 401)"},
        {"/status?code=401&otp-prompt=Your+code", true, true, false, 3, "Your code"},
        {"/status?code=101", true, true, false, 9, "Server says: Stub Status (status code 101)"},
        {"/status?code=304", true, true, true, 0, ""},
    };
    for (const Case& c : cases) {
        NerHttpTxn txn = httptest::Request("GET", c.target);
        txn.m_bCheckStatus = c.checkStatus;
        txn.m_bFollowRedirects = c.follow;
        EXPECT_EQ(Run(txn), c.ok) << c.target << ": " << S(m_sErr);
        // The kind and text are compared for failures alone, so the values in the passing rows are
        // placeholders.
        if (!c.ok) {
            EXPECT_EQ(m_eErr, c.kind) << c.target;
            EXPECT_EQ(S(m_sErr), c.error) << c.target;
        }
    }
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1) << "every answer left the connection in step";
}

TEST_F(HttpClient, ARepeatedExchangeEndsAfterFiveAttempts) {
    StartStub();
    Connect();
    // Every answer is a 503 that asks for a retry, so only the client's own limit can end the
    // loop.
    NerHttpTxn txn = httptest::Request("GET", "/status?code=503&retry-after=1");
    EXPECT_FALSE(Run(txn));
    EXPECT_EQ(m_eErr, 12u);
    // The final text keeps the server's last reason and adds the limit that stopped the attempts.
    EXPECT_EQ(S(m_sErr), "Server wants retry: Stub Status; NerHttpSendReceive: Too many attempts");
    EXPECT_EQ(m_stub.Count("REQUEST "), 5);
}

// A peer that reads the request line and answers with a hostile head or body: each fails with
// its kind and text, and the connection, whose state the head left unknown, is closed.
TEST_F(HttpClient, HostileHeadsFromAPeer) {
    struct Case {
        const char* name;
        std::string answer; // the peer's steps after the request line, as JSON
        DWORD kind;
        std::string error;
    } const cases[] = {
        {"a line past the longest", R"(["send","HTTP/1.1 200 OK\r\nX: "],["send-repeat","v",40000])", 9,
         "vHttpRecvHeader: HTTP header line too long at 32768 chars"},
        {"more than 99 header lines",
         R"(["send","HTTP/1.1 200 OK\r\n)" +
             [] {
                 // A hundred lines, X-0 to X-99, are one more than is accepted. The doubled
                 // backslashes leave the escapes in the text for the peer's JSON parser to turn
                 // into CR LF.
                 std::string lines;
                 for (int i = 0; i < 100; ++i)
                     lines += "X-" + std::to_string(i) + ": v\\r\\n"; // JSON escapes
                 return lines;
             }() +
             R"(\r\n"])",
         9, "More than 100 HTTP headers"},
        {"a length of 2^64", R"(["send","HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n"])",
         9, "Bad Content-Length HTTP header: 18446744073709551616"},
        {"a negative length", R"(["send","HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabcde"])", 9,
         "Bad Content-Length HTTP header: -5"},
        {"NUL in a header", R"(["send","HTTP/1.1 200 OK\r\nX-A: a\u0000b\r\nContent-Length: 0\r\n\r\n"])", 9,
         "NUL character in HTTP header"},
        {"a bad line before the length",
         R"(["send","HTTP/1.1 200 OK\r\nbad line\r\nContent-Length: 5\r\n\r\nhello"])", 9,
         "Bad HTTP header line: 'bad line'"},
        {"a chunk size of 17 digits",
         R"(["send","HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n"])", 9,
         "Receiving body: bad chunk length: 10000000000000000"},
    };
    for (const Case& c : cases) {
        // Each row gets its own peer and connects anew, because the failure before it closed the
        // connection.
        testpeer::TestPeer peer;
        std::string error;
        // The answer is pasted in as one or more steps between reading the request line and
        // holding the connection open. As the peer doesn't hang up, the error must come from what
        // was sent and not from a close.
        const std::string script = R"([["recv-line"],)" + c.answer + R"(,["hold"]])";
        ASSERT_TRUE(peer.Start("tcp-script.py", {script}, &error)) << error;
        NerHttpConnParams params = httptest::Params(peer.Port());
        ASSERT_TRUE(m_conn.Connect(params, nullptr, m_eErr, m_sErr)) << S(m_sErr);
        NerHttpTxn txn = httptest::Request("GET", "/");
        EXPECT_FALSE(Run(txn)) << c.name;
        EXPECT_EQ(m_eErr, c.kind) << c.name;
        EXPECT_EQ(S(m_sErr), c.error) << c.name;
        EXPECT_FALSE(m_conn.m_sock.IsConnected())
            << "the connection cannot carry another request: " << c.name;
    }
}

TEST_F(HttpClient, HeaderInjectionIsRefusedBeforeAnyByteLeaves) {
    testpeer::TestPeer peer;
    std::string error;
    // The peer collects everything until the connection closes and then reports it, so a single
    // check covers all rows.
    ASSERT_TRUE(peer.Start("tcp-script.py", {"--connections", "1", R"([["recv-all"],["report"]])"}, &error))
        << error;
    NerHttpConnParams params = httptest::Params(peer.Port());
    ASSERT_TRUE(m_conn.Connect(params, nullptr, m_eErr, m_sErr)) << S(m_sErr);
    // Each row attacks one way into the head: the target, the raw header lines, or a name and
    // value added to the header map. Texts with a NUL are built with an explicit length, since a
    // plain literal would end at the NUL.
    struct Case {
        const char* name;
        std::string target;
        std::string headerText;
        std::string name2;
        std::string value;
    } const cases[] = {
        {"CR LF in a header value", "/", "", "X-File", "a.txt\r\nX-Injected: 1"},
        {"LF in a header value", "/", "", "X-File", "a\nb"},
        {"NUL in a header value", "/", "", "X-File", std::string("a\0b", 3)},
        {"CR LF in a header name", "/", "", "X-A\r\nX-B", "v"},
        {"CR LF in the target", "/a\r\nX-Injected: 1", "", "", ""},
        {"a bare LF in the header lines", "/", "X-A: 1\nX-B: 2\r\n", "", ""},
        {"an empty line in the header lines", "/", "X-A: 1\r\n\r\nGET /smuggled HTTP/1.1\r\n", "", ""},
        {"header lines without their end", "/", "X-A: 1", "", ""},
        {"NUL in the header lines", "/", std::string("X-A: \0\r\n", 8), "", ""},
    };
    for (const Case& c : cases) {
        NerHttpTxn txn = httptest::Request("GET", c.target);
        txn.m_sReqHeadersA = testutil::Bytes(c.headerText);
        if (!c.name2.empty())
            txn.m_reqHeaders.Add(testutil::Bytes(c.name2), testutil::Bytes(c.value));
        EXPECT_FALSE(Run(txn)) << c.name;
        EXPECT_EQ(m_eErr, 6u) << c.name;
        // Only the start of the message is fixed, as the rest names the part that was refused.
        EXPECT_EQ(S(m_sErr).rfind("Refusing to send a request whose ", 0), 0u) << c.name << ": " << S(m_sErr);
    }
    // The peer reads until the connection ends, so it has to be closed before the report can be
    // waited for.
    m_conn.Close(false);
    ASSERT_TRUE(peer.WaitForLine("GOT")) << peer.Output();
    // Nothing between "GOT " and the newline means that the peer received an empty stream.
    EXPECT_NE(peer.Output().find("GOT \n"), std::string::npos)
        << "not a byte reached the peer: " << peer.Output();
}

TEST_F(HttpClient, LogLinesNeverShowCredentialsCookiesOrPasswords) {
    StartStub();
    // Serves as the connection's progress receiver, which is where the log lines arrive.
    httptest::RecordingSink sink;
    Connect(false, &sink);
    m_conn.m_sUserId = u"user";
    m_conn.m_sPasswd = u"basic-secret";
    m_conn.m_nAuthState = 1; // Basic from the first request on
    NerHttpTxn txn = httptest::Request("GET", "/secrets");
    // Secrets enter by every route: the connection's own password, the raw header lines, the
    // header map and the stub's response.
    txn.m_sReqHeadersA = "Authorization: Basic " + NerBase64Encode(CStringA("user:header-secret")) +
                         "\r\nCookie: sid=cookie-secret\r\npassword: password-secret\r\n";
    txn.m_reqHeaders.Add("sys-user-pwd", "map-secret");
    ASSERT_TRUE(Run(txn)) << S(m_sErr);
    const std::vector<std::string> heads = RawHeads();
    ASSERT_EQ(heads.size(), 1u);
    // Makes sure the credentials really were sent; otherwise their absence from the log would
    // prove nothing about masking.
    EXPECT_NE(heads[0].find("Authorization: Basic " + A(NerBase64Encode(CStringA("user:basic-secret")))),
              std::string::npos)
        << "the Basic line was sent: " << heads[0];
    const std::string log = sink.All();
    // Exactly one request line and one response line were logged, so the searches below don't pass
    // on an empty log.
    ASSERT_EQ(sink.LinesWith("CReq-> 127.0.0.1:").size(), 1u) << log;
    ASSERT_EQ(sink.LinesWith("CRsp<- 127.0.0.1:").size(), 1u) << log;
    // Basic credentials are looked for in their base64 form as well as in plain text, because the
    // encoded form gives the password away just as easily.
    for (const std::string& secret :
         {A(NerBase64Encode(CStringA("user:header-secret"))),
          A(NerBase64Encode(CStringA("user:basic-secret"))), std::string("cookie-secret"),
          std::string("password-secret"), std::string("map-secret"), std::string("stub-cookie-value"),
          std::string("stub-password-value"), std::string("basic-secret")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
    // The mask itself has to appear: header names stay readable in the log while their values are
    // replaced.
    EXPECT_NE(log.find("auth: ..."), std::string::npos) << log;
    EXPECT_NE(log.find("password=...|"), std::string::npos) << "the response's password header: " << log;
}

} // namespace
