// A bounded fuzz run of the response head reader and the chunk readers: heads and chunked bodies
// from the tests' tables, mutated by a seeded generator (bytes flipped, put in, taken out,
// repeated, cut), each read from a socket pair. Under the sanitizers a read past the input is a
// crash; the test itself holds every outcome to the readers' promises.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-head.h"
#include "portable/tests/support/http_test_util.h"

namespace {

using httptest::FedSocket;
using httptest::S;

const std::vector<std::string>& Seeds() {
    static const std::vector<std::string> seeds = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n",
        "HTTP/1.0 404 Not Found\nConnection: close\n\nnot found",
        "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=x\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-1/2\r\nContent-Length: 2\r\n\r\nab",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
        "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;ext=1\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-Trailer: 1\r\n\r\n",
        std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27),
        "HTTP/1.1 200 OK\r\nX: " + std::string(32765, 'v') + "\r\n\r\n",
    };
    return seeds;
}

std::string Mutate(std::string input, std::mt19937& random) {
    static const char kInteresting[] = {'\r', '\n', '\0', ':', ' ', '\t', '0', '9', 'f', 'F', ';', '-', 'x'};
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : static_cast<size_t>(random() % n); };
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < steps; ++i) {
        const size_t at = pick(input.size() + 1);
        switch (random() % 6) {
        case 0:
            if (at < input.size())
                input[at] = static_cast<char>(random());
            break;
        case 1:
            input.insert(at, 1, kInteresting[pick(sizeof kInteresting)]);
            break;
        case 2:
            input.erase(at, pick(16));
            break;
        case 3:
            input.insert(at, input.substr(at, pick(64)));
            break;
        case 4:
            input.resize(at);
            break;
        default:
            input.insert(at, std::string(pick(40), "0123456789abcdef"[pick(16)]));
        }
    }
    return input;
}

bool HasBreakOrNul(const CStringA& text) {
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0')
            return true;
    return false;
}

// One input through the head reader and, when it says chunked, the chunk reader; false when a
// promise broke (the message says which).
bool ReadOne(const std::string& input, std::string& broken, bool& taken) {
    FedSocket fed(input);
    NerHttpConnection conn;
    fed.Socket().MoveTo(conn.m_sock);
    NerHttpTxn txn;
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = conn.m_sock.RecvResponseHead(txn.m_n64RecvBodyLen, txn.m_respHeaders,
                                                 txn.m_respCookies.m_setCookieLines, txn.m_nStatus,
                                                 txn.m_sStatusTextA, conn.m_bCloseAfterResponse, eErr, sErr);
    taken = ok;
    if (!ok) {
        if ((eErr != 4 && eErr != 9 && eErr != 6) || sErr.IsEmpty())
            broken = "a head failure of kind " + std::to_string(eErr) + ": " + S(sErr);
        return broken.empty();
    }
    if (txn.m_n64RecvBodyLen < -2 || txn.m_respHeaders.GetCount() > 99 || HasBreakOrNul(txn.m_sStatusTextA)) {
        broken = "a head taken with a length, a header count or a reason out of bounds";
        return false;
    }
    for (POSITION pos = txn.m_respHeaders.GetStartPosition(); pos != nullptr;) {
        const auto* pPair = txn.m_respHeaders.GetNext(pos);
        if (HasBreakOrNul(pPair->m_value.m_sNameA) || HasBreakOrNul(pPair->m_value.m_sValueA)) {
            broken = "a header with a line break or NUL";
            return false;
        }
    }
    if (txn.m_n64RecvBodyLen != -2)
        return true;
    std::string body, buffer(7, '\0');
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t count = 0;
        if (!NerHttpRecvBodyBuf(conn, nullptr, txn, buffer.data(), 7, count, eErr, sErr)) {
            if ((eErr != 4 && eErr != 9 && eErr != 6) || sErr.IsEmpty() || txn.m_bRespBodyDone)
                broken = "a chunk failure of kind " + std::to_string(eErr) + ": " + S(sErr);
            return broken.empty();
        }
        body.append(buffer, 0, count);
        if (count < 7) {
            if (!txn.m_bRespBodyDone || body.size() > input.size())
                broken = "a chunked body taken as whole when it was not";
            return broken.empty();
        }
    }
    broken = "the chunked body never ended";
    return false;
}

TEST(HttpFuzz, HeadAndChunkReadersKeepTheirPromises) {
    std::mt19937 random(20240517);
    int taken = 0, refused = 0;
    for (int round = 0; round < 2500; ++round) {
        const std::string& seed = Seeds()[static_cast<size_t>(round) % Seeds().size()];
        const std::string input = Mutate(seed, random);
        std::string broken;
        bool headTaken = false;
        ASSERT_TRUE(ReadOne(input, broken, headTaken)) << "round " << round << ": " << broken;
        // The outcomes are counted, so that a run that refuses or takes everything shows.
        ++(headTaken ? taken : refused);
    }
    EXPECT_GT(taken, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
