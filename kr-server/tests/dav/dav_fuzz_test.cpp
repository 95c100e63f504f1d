// Bounded fuzz runs (a fixed seed, so a failure repeats): mutated PROPFIND, PROPPATCH and LOCK
// bodies through the body reader in-process, mutated request paths through the path decoder,
// and mutated request heads and bodies against a running DAV port, which must still answer
// afterwards. Under the sanitizers a crash or a leak fails the run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "kr-server/dav/dav-engine.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace {

const std::vector<std::string>& Seeds() {
    static const std::vector<std::string> seeds = {
        "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/><D:resourcetype/>"
        "<D:quota-available-bytes/></D:prop></D:propfind>",
        "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><allprop/></propfind>",
        "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:propname/></D:propfind>",
        "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:schemas-microsoft-com:\"><D:set>"
        "<D:prop><Z:Win32FileAttributes>00000020</Z:Win32FileAttributes><D:getlastmodified>Sun, 06 Nov 1994 "
        "08:49:37 GMT</D:getlastmodified></D:prop></D:set><D:remove><D:prop><D:x/></D:prop></D:remove>"
        "</D:propertyupdate>",
        "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:locktype>"
        "<D:write/></D:locktype><D:owner><D:href>me</D:href></D:owner></D:lockinfo>",
    };
    return seeds;
}

const char* const kPieces[] = {"<", ">", "</", "/>", "<D:prop>", "</D:prop>", "<D:set>", "<D:lockinfo>",
                               "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>", "&a;", "&amp;", "\"", "xmlns:Q=\"q\"",
                               "<Q:x>", "\xff\xfe", "<![CDATA[x]]>", "<?pi?>"};

std::string Mutate(std::mt19937& rng, std::string text) {
    const int steps = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < steps && !text.empty(); ++i) {
        const size_t at = rng() % (text.size() + 1);
        switch (rng() % 5) {
        case 0:
            if (at < text.size())
                text[at] = static_cast<char>(rng());
            break;
        case 1:
            text.insert(at, kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])]);
            break;
        case 2:
            text.erase(at, rng() % 16);
            break;
        case 3:
            text.insert(at, text.substr(at, rng() % 64));
            break;
        default:
            text.resize(at);
        }
    }
    return text;
}

TEST(DavFuzz, MutatedBodiesNeverBreakTheBodyReader) {
    std::mt19937 rng(20261229);
    for (int i = 0; i < 20000; ++i) {
        const std::string body = Mutate(rng, Seeds()[rng() % Seeds().size()]);
        NER::NerDavBodyParser parser;
        CStringW why;
        CStringA text;
        text.Append(body.data(), static_cast<int>(body.size()));
        const bool ok = parser.Parse(text, why);
        // A structural error is always reported as a failure, with its text.
        if (parser.m_bError) {
            EXPECT_FALSE(ok) << body;
            EXPECT_FALSE(why.IsEmpty()) << body;
        }
        for (const NER::NerDavBodyEntity* entity : parser.m_entities)
            EXPECT_LE(entity->m_nKind, NER::NerDavBodyEntity::kLockinfo);
    }
}

TEST(DavFuzz, MutatedPathsDecodeOnlyIntoSafePaths) {
    std::mt19937 rng(7);
    const std::vector<std::string> seeds = {"/a/b.txt", "/%2e%2e/x", "/d%C3%A9j%C3%A0/f", "/x%00y", "/a%5cb", "/"};
    const char* const pieces[] = {"%", "%2", "%2e", "%2E%2E", "/", "..", ".", "%00", "%0a", "%5C", "\\", "%ff", "?q"};
    for (int i = 0; i < 20000; ++i) {
        std::string uri = seeds[rng() % seeds.size()];
        for (int k = 0; k < 4; ++k)
            uri.insert(rng() % (uri.size() + 1), pieces[rng() % (sizeof pieces / sizeof pieces[0])]);
        CStringW path, why;
        CStringA text(uri.c_str());
        if (!NER::NerDavDecodeRequestPath(text, path, why))
            continue;
        const std::string decoded = testutil::A(NER::NerWideToUtf8(path));
        ASSERT_EQ(decoded[0], '/') << uri;
        EXPECT_EQ(decoded.find('\\'), std::string::npos) << uri;
        EXPECT_EQ(("/" + decoded + "/").find("/../"), std::string::npos) << uri;
        EXPECT_EQ(("/" + decoded + "/").find("/./"), std::string::npos) << uri;
        for (unsigned char ch : decoded)
            EXPECT_GE(ch, 0x20) << uri;
    }
}

TEST(DavFuzz, MutatedRequestsLeaveTheDavPortServing) {
    krservertest::ServerProcess server;
    const std::string t = server.Folder();
    std::filesystem::create_directories(t + "/homes/alice");
    testutil::WriteAll(t + "/homes/alice/f.txt", "keep");
    const int port = krservertest::FreeLoopbackPort();
    server.m_extraSettings = {"DavServer = Yes", "DavPort = " + std::to_string(port)};
    testutil::WriteAll(server.Profile() + "/users.tix",
                       "<AccountList>\nnAccounts = 1\n<Account> UserID = \"alice\" PasswordClear = \"alice-Pass-9\" "
                       "HomeFolder = \"" + t + "/homes/alice\" </Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
    ASSERT_TRUE(server.Start());
    auto send = [&](const std::string& request) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        return reply;
    };
    std::mt19937 rng(4711);
    const char* const methods[] = {"PROPFIND", "PROPPATCH", "LOCK", "UNLOCK", "GET", "PUT", "COPY", "MOVE", "MKCOL",
                                   "DELETE", "OPTIONS", "HEAD", "SEARCH", ""};
    const char* const headers[] = {"Depth: 1", "Depth: infinity", "Depth: 1xyz", "Timeout: Second-5",
                                   "Timeout: Infinite", "Timeout: x", "Overwrite: Q", "Destination: /g.txt",
                                   "Destination: ftp://x/y", "Destination: http://h/%2e%2e/z", "If: (<urn:uuid:1>)",
                                   "If-Match: ,\"x\"", "If-None-Match: W/\"\"", "Range: bytes=0-1",
                                   "Lock-Token: <x>", "Content-Length: 99999999999", "Transfer-Encoding: chunked"};
    const char* const paths[] = {"/", "/f.txt", "/new", "/%00", "/a%5cb", "/../x", "/%2e%2e", "//f.txt", "/d/e/f"};
    for (int i = 0; i < 400; ++i) {
        std::string head = std::string(methods[rng() % (sizeof methods / sizeof methods[0])]) + " " +
                           paths[rng() % (sizeof paths / sizeof paths[0])] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                           "Authorization: Basic YWxpY2U6YWxpY2UtUGFzcy05\r\n";
        for (int k = static_cast<int>(rng() % 4); k > 0; --k)
            head += std::string(headers[rng() % (sizeof headers / sizeof headers[0])]) + "\r\n";
        const std::string body = Mutate(rng, Seeds()[rng() % Seeds().size()]);
        std::string request = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (rng() % 4 == 0)
            request = Mutate(rng, request);
        send(request);
    }
    const std::string after = send("GET /Z_time_checker HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(after.substr(0, 12), "HTTP/1.1 200") << after;
    EXPECT_TRUE(std::filesystem::exists(t + "/homes")) << "the home's parent stays";
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

} // namespace
