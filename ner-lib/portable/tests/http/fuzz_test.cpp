// A bounded fuzz run of the response head reader and the chunk readers, and of the parsers of
// authentication challenges and Set-Cookie lines: inputs from the tests' tables, mutated by a
// seeded generator (bytes flipped, put in, taken out, repeated, cut), heads read from a socket
// pair. Under the sanitizers a read past the input is a crash; the test itself holds every outcome
// to the readers' promises.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "portable/http/ner-http-auth.h"
#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-head.h"
#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using httptest::FedSocket;
using httptest::S;

const std::vector<std::string>& Seeds() {
    // Sound and broken heads are mixed. 18446744073709551616 is 2^64, one more than 64 bits hold,
    // and so is the chunk size of a hex 1 with sixteen zeros. The NUL seed passes its length of
    // 27, since a plain literal would end at the NUL. The long header line is 3 + 32765 = 32768
    // bytes before its line break.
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

// Applies one to four random edits to its own copy of the input. The generator is passed by
// reference so that each call continues the sequence; a copy would give every round the same
// edits.
std::string Mutate(std::string input, std::mt19937& random) {
    // These are bytes that the grammars give a meaning to, or that sit at the edge of a digit
    // range. The array is no string literal, so sizeof counts exactly its entries, with no
    // terminator added.
    static const char kInteresting[] = {'\r', '\n', '\0', ':', ' ', '\t', '0', '9', 'f', 'F', ';', '-', 'x'};
    // Gives 0 to n - 1, and 0 for n == 0, where the remainder would divide by zero.
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : static_cast<size_t>(random() % n); };
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < steps; ++i) {
        // The position may equal the size: for 5 bytes it is 0 to 5. Insertions can thus append,
        // and an input that is already empty still has a valid position.
        const size_t at = pick(input.size() + 1);
        switch (random() % 6) {
        case 0:
            // At the end position there is no byte to overwrite, so this step changes nothing.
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
            // Repeats up to 63 bytes in place. substr returns a copy, so inserting into the same
            // string is well defined, and it cuts the length at the end of the text.
            input.insert(at, input.substr(at, pick(64)));
            break;
        case 4:
            input.resize(at);
            break;
        default:
            // A run of up to 39 equal hex digits can turn a length or a chunk size into one far
            // too large for 64 bits.
            input.insert(at, std::string(pick(40), "0123456789abcdef"[pick(16)]));
        }
    }
    return input;
}

bool HasBreakOrNul(const CStringA& text) {
    // The loop goes by the stored length, not to a terminator, so a NUL in the middle of the text
    // is found.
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
    // The connection takes over the socket, because the body reader below works on the connection
    // and must continue where the head reader stopped.
    fed.Socket().MoveTo(conn.m_sock);
    NerHttpTxn txn;
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = conn.m_sock.RecvResponseHead(txn.m_n64RecvBodyLen, txn.m_respHeaders,
                                                 txn.m_respCookies.m_setCookieLines, txn.m_nStatus,
                                                 txn.m_sStatusTextA, conn.m_bCloseAfterResponse, eErr, sErr);
    taken = ok;
    if (!ok) {
        // Refusing an input is a proper outcome. Only a kind other than 4, 6 or 9, or a missing
        // message, counts as a broken promise.
        if ((eErr != 4 && eErr != 9 && eErr != 6) || sErr.IsEmpty())
            broken = "a head failure of kind " + std::to_string(eErr) + ": " + S(sErr);
        return broken.empty();
    }
    // -2 is the length that marks a chunked body, as the check further down shows, so anything
    // below it has no meaning here.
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
    // Bodies that are not chunked end the run here; only their heads are under test.
    if (txn.m_n64RecvBodyLen != -2)
        return true;
    // Seven bytes is small enough to split bodies across calls. The seed with chunks hello and abc
    // has 8 bytes: the first call fills 7, the second returns 1, and that short count ends the
    // loop.
    std::string body, buffer(7, '\0');
    // The bound turns a reader that never finishes into a failure with a message instead of a
    // hanging test.
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t count = 0;
        if (!NerHttpRecvBodyBuf(conn, nullptr, txn, buffer.data(), 7, count, eErr, sErr)) {
            // A failed read must also leave the body marked as not done, or a caller could take a
            // truncated body for a whole one.
            if ((eErr != 4 && eErr != 9 && eErr != 6) || sErr.IsEmpty() || txn.m_bRespBodyDone)
                broken = "a chunk failure of kind " + std::to_string(eErr) + ": " + S(sErr);
            return broken.empty();
        }
        body.append(buffer, 0, count);
        // Fewer bytes than asked for means the end; a body of exactly 7 bytes needs another call
        // that returns 0. Chunk framing only adds bytes, so a decoded body longer than the whole
        // input must be wrong.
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
    // The fixed seed makes the sequence repeat from run to run, so the round number in a failure
    // message is enough to find the input again.
    std::mt19937 random(20240517);
    int taken = 0, refused = 0;
    for (int round = 0; round < 2500; ++round) {
        // The rounds take the twelve seeds in turn, which gives each of them about 208 different
        // mutations.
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

// The text exactly as long as its bytes, so that the sanitizers see a read past it.
CStringA Exact(const std::string& bytes) {
    return CStringA(bytes.data(), static_cast<int>(bytes.size()));
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether every text the parser took lies in its input (scheme names lower-cased and trimmed,
// quoted values without their quotes).
std::string CheckSchemes(const std::string& input, const NerHttpAuthSchemes& schemes) {
    // Only scheme names are looked up in the lower-cased input; data and parameters must occur in
    // the input byte for byte.
    const std::string lower = Lower(input);
    for (POSITION pos = schemes.GetStartPosition(); pos != nullptr;) {
        const NerHttpAuthScheme& scheme = schemes.GetNext(pos)->m_value;
        const std::string name = testutil::A(scheme.m_sNameA);
        if (Lower(name) != name || lower.find(name) == std::string::npos)
            return "a scheme name not from the input: " + name;
        if (input.find(testutil::A(scheme.m_sDataA)) == std::string::npos)
            return "scheme data not from the input";
        for (POSITION p = scheme.m_params.GetStartPosition(); p != nullptr;) {
            const auto* pPair = scheme.m_params.GetNext(p);
            // This also holds for escapes: the seed with realm="a\"b" would fail if the parser
            // dropped the backslash, since a"b does not occur in the input.
            if (input.find(testutil::A(pPair->m_key)) == std::string::npos ||
                input.find(testutil::A(pPair->m_value)) == std::string::npos)
                return "a parameter not from the input";
        }
    }
    return {};
}

TEST(HttpFuzz, ChallengeParserKeepsItsPromises) {
    const std::vector<std::string> seeds = {
        "Basic realm=\"x\"",
        "Digest realm=\"r 1\", nonce=\"abc\", qop=\"auth,auth-int\", opaque=o, algorithm=MD5-sess, Basic "
        "realm=b",
        "Negotiate; NTLM TlRMTVNTUAACAAAA==",
        "Digest realm=\"a\\\"b\", nonce=\"n\", stale=TRUE",
        "nerauth x=1, nermd5 y=2, Passport1.4 lc=1033,id=2,ct=3, Basic realm=\"q\"",
        "Basic dXNlcjpwYXNz",
        "Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/\",response=\"00\",qop=auth,nc=00000001",
    };
    std::mt19937 random(7771);
    int parsed = 0, refused = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string input = Mutate(seeds[static_cast<size_t>(round) % seeds.size()], random);
        // Every third round is read as credentials instead of a challenge. With seven seeds, a
        // number not divisible by 3, each seed gets its turn in both modes.
        const bool credentials = round % 3 == 0;
        NerHttpAuthSchemes schemes;
        // -5 is none of the accepted kinds, so a parser that succeeds on a challenge without
        // setting the kind is caught.
        int32_t kind = -5;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = NerHttpParseAuthHeader(Exact(input), schemes, kind, credentials, eErr, sErr);
        // The check comes before the result is looked at, so schemes stored ahead of a parse
        // failure are held to the same rule.
        const std::string broken = CheckSchemes(input, schemes);
        ASSERT_EQ(broken, "") << "round " << round << ": " << input;
        if (!ok) {
            ASSERT_TRUE((eErr == 2 || eErr == 9) && !sErr.IsEmpty()) << "round " << round << ": " << eErr;
            ++refused;
            continue;
        }
        ++parsed;
        ASSERT_FALSE(schemes.IsEmpty()) << "round " << round;
        // A challenge is answered only with a scheme this client implements.
        if (!credentials)
            ASSERT_TRUE(kind == 0 || kind == 1 || kind == 2 || kind == 3 || kind == 6)
                << "round " << round << ": kind " << kind;
        if (kind != 2)
            continue;
        // Whatever the challenge held, the answer is one header line.
        NerHttpDigestSession digest;
        bool stale = false;
        // A mutated digest challenge may be one that cannot be answered. That is accepted, but
        // only as kind 6, and then there is no line to examine.
        if (!digest.OnChallenge(schemes, u"user", u"pw", stale, eErr, sErr)) {
            ASSERT_EQ(eErr, 6u) << "round " << round;
            continue;
        }
        CStringA line;
        digest.BuildAuthorization(line, "GET", "/x", u"user");
        const std::string text = testutil::A(line);
        // Without this check, size() - 2 in the next one would wrap round for a shorter text.
        ASSERT_GE(text.size(), 2u);
        // The first CR, LF or NUL must be the second byte from the end, so none stands earlier,
        // where it would split the header. The length 3 keeps the NUL in the searched set.
        ASSERT_EQ(text.find_first_of(std::string("\r\n\0", 3)), text.size() - 2)
            << "round " << round << ": " << text;
    }
    EXPECT_GT(parsed, 1000);
    EXPECT_GT(refused, 100);
}

TEST(HttpFuzz, SetCookieParserKeepsItsPromises) {
    const std::vector<std::string> seeds = {
        "sid=v=1; Path=/p; Domain=.Example.COM; Secure; HttpOnly",
        "a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=3; Version=1; Comment=x",
        "e=; Path=/",
        "x=\"quoted value\"; domain=..a.b..; path=",
        "n=1;m=2;o=3",
        "=v; Domain=",
        "k=v; Secure; Path=/after",
    };
    std::mt19937 random(4242);
    int cookies = 0;
    // A peer's lines: whatever they hold, no internal check fires on the way.
    colltest::ReportCatcher reports;
    for (int round = 0; round < 20000; ++round) {
        NerHttpCookieJar parsed;
        std::string all;
        // A round has one to three lines from neighbouring seeds: round 2 has three lines, from
        // seeds 2, 3 and 4. Cookies from several lines thus meet in one jar.
        const int lines = 1 + round % 3;
        for (int i = 0; i < lines; ++i) {
            const std::string line = Mutate(seeds[static_cast<size_t>(round + i) % seeds.size()], random);
            // The line break keeps the end of one line and the start of the next from forming a
            // text that neither of them held.
            all += line + "\n";
            parsed.m_setCookieLines.AddTail(Exact(line));
        }
        CStringA domain;
        parsed.ParseSetCookies(domain, "www.example.com", 443);
        const std::string first = testutil::A(domain);
        // The domain handed back is either empty or lower case without outer dots, so the seed's
        // ..a.b.. may not come through as written.
        ASSERT_TRUE(first.empty() || (first.front() != '.' && first.back() != '.' && Lower(first) == first))
            << "round " << round << ": " << first;
        const std::string lowerAll = Lower(all);
        for (POSITION pos = parsed.m_cookies.GetStartPosition(); pos != nullptr;) {
            const CNerHttpCookie& c = parsed.m_cookies.GetNext(pos)->m_value;
            ++cookies;
            ASSERT_NE(all.find(testutil::A(c.m_sNameA)), std::string::npos) << "round " << round;
            ASSERT_NE(all.find(testutil::A(c.m_sValueA)), std::string::npos) << "round " << round;
            ASSERT_NE(all.find(testutil::A(c.m_sPathA)), std::string::npos) << "round " << round;
            // Searching the lower-cased lines also demands that the stored domain has no capitals,
            // as for .Example.COM.
            ASSERT_NE(lowerAll.find(testutil::A(c.m_sDomainA)), std::string::npos) << "round " << round;
        }
        // Merged into a jar and sent: one line at most, to the host's TLS request.
        NerHttpCookieJar jar;
        bool changed = false;
        jar.MergeFrom(parsed, changed);
        ASSERT_FALSE(changed) << "cookies new to the jar are no change";
        CStringA headers;
        jar.AppendCookieLine(headers, "www.example.com", "/p/x", true, 443);
        const std::string text = testutil::A(headers);
        // The first line break must be the last two bytes, so no cookie text can start a second
        // header. An empty text, when no cookie applies, is let through first, which also keeps
        // size() - 2 from wrapping.
        ASSERT_TRUE(text.empty() || (text.rfind("Cookie: ", 0) == 0 && text.find("\r\n") == text.size() - 2))
            << "round " << round << ": " << text;
        // Checked in each round, not once at the end, so that a report is tied to the lines that
        // raised it.
        ASSERT_EQ(reports.Count(), 0u) << "round " << round << ": " << all;
    }
    // The rounds average two lines, about 40000 in all, so a parser that dropped most cookies
    // would fail here, though the checks inside the loop would pass.
    EXPECT_GT(cookies, 10000);
}

} // namespace
