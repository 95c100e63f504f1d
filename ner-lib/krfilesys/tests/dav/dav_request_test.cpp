// The WebDAV backend against a scripted server: what the connect learns from the server, the
// device headers, the waits on 429, a reply too large for memory, the names a listing refuses,
// the replacing MOVE that never loses its target, the Destination's port, the upload length
// check, the requests of a copy to the sync's temporary name, and the looks a download answers.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/dav/DavFileSys.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/tests/dav/dav_servers.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/tests/support/secrets_test_util.h"

using namespace NER;
using davtest::Multistatus;
using davtest::Reply;
using davtest::ScriptedDav;
using davtest::Seen;
using NER::DavMultiStatusReader;
using fstest::FakeClock;
using fstest::RecordingSink;
using fstest::U8;

namespace {

// Sent with each reply built by Options; a reply without it makes the connect warn that the path
// may be no WebDAV. Header strings here carry their own line ends, since Reply gets them as one
// text.
const std::string kDav = "DAV: 1,2\r\n";

std::string Options(const std::string& server) {
    return Reply(200, "OK", kDav + (server.empty() ? "" : "Server: " + server + "\r\n"), "");
}

// A client that connects in its constructor, so the script must be ready to answer OPTIONS before
// anything else. The outcome stays in connected, and the error code and text of the last call in
// eErr and sErr, which Err joins for failure messages. The member connected is declared below the
// constructor, yet its false is set before the constructor's body runs, so the result of Connect
// stands.
struct Client {
    DavFileSysNerSock fs;
    RecordingSink sink;
    FakeClock clock;
    DWORD eErr = 0;
    CStringW sErr;
    secretstest::TestInstallation install;

    explicit Client(const ScriptedDav& server, const std::string& path = "/dav") {
        // Set before Connect, since the waits of the retries go through this clock; the tests then
        // read the waits instead of sitting through them.
        fs.m_retry.m_pClock = &clock;
        KrConnectInfo conn;
        conn.m_sUrl =
            NerUtf8ToWide(CStringA(("http://127.0.0.1:" + std::to_string(server.Port()) + path).c_str()));
        conn.m_RunOpts.m_nRetryTimeoutSec = 60;
        connected = fs.Connect(conn, &sink, eErr, sErr);
    }
    bool connected = false;
    std::string Err() const { return std::to_string(eErr) + " " + U8(sErr); }
};

std::string FileResp(const std::string& href, int size) {
    return "<D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>" + std::to_string(size) +
           "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

std::string DirResp(const std::string& href) {
    return "<D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></"
           "D:prop><D:status>HTTP/1.1 "
           "200 OK</D:status></D:propstat></D:response>";
}

} // namespace

TEST(DavConnect, TheServerTextTellsTheKind) {
    struct K {
        std::string server;
        std::string details;
        bool own;
        int iis;
    };
    // The text after the prefix is the Server header as sent, and a reply without that header
    // gives empty details. The own server is known by its name in upper or lower case, as
    // "nersocket" shows.
    const std::vector<K> cases = {
        {"NerSocket/3.1.0.7 (Linux)", "DAV: NerSocket/3.1.0.7 (Linux)", true, 0},
        {"nersocket/1.0.0.0 (x)", "DAV: nersocket/1.0.0.0 (x)", true, 0},
        {"Apache/2.4.57 (Debian)", "DAV: Apache/2.4.57 (Debian)", false, 0},
        {"Microsoft-IIS/6.0", "IIS: Microsoft-IIS/6.0", false, 6},
        {"Microsoft-IIS/10.0", "IIS: Microsoft-IIS/10.0", false, 1},
        {"", "", false, 0},
    };
    for (const K& k : cases) {
        ScriptedDav server([&](const Seen&) { return Options(k.server); });
        Client c(server);
        ASSERT_TRUE(c.connected) << c.Err();
        EXPECT_EQ(U8(c.fs.m_sConnDetails), k.details) << k.server;
        EXPECT_EQ(c.fs.m_bOwnServer, k.own) << k.server;
        EXPECT_EQ(c.fs.GetFSpropBool(35), k.own) << k.server;
        EXPECT_EQ(c.fs.m_nIisVersion, k.iis) << k.server;
        // The base path /dav is asked as a folder, with a slash, and the connect costs this one
        // request.
        EXPECT_EQ(server.Story(), "OPTIONS /dav/; ");
    }
}

TEST(DavConnect, AnOptionsRefusalOrAMissingDavHeaderOnlyWarns) {
    {
        ScriptedDav server([](const Seen&) { return Reply(401, "Unauthorized", "", ""); });
        Client c(server);
        EXPECT_TRUE(c.connected) << c.Err();
        EXPECT_TRUE(c.sink.HasMessage("2:WebDAV OPTIONS returns HTTP error: ")) << c.Err();
    }
    {
        ScriptedDav server([](const Seen&) { return Reply(200, "OK", "Server: plain\r\n", ""); });
        Client c(server);
        EXPECT_TRUE(c.connected) << c.Err();
        EXPECT_TRUE(c.sink.HasMessage("2:Path does not return WebDAV header, may be not WebDAV: /dav/"));
    }
    {
        // No status at all: the connect fails.
        ScriptedDav server([](const Seen&) { return std::string(); });
        Client c(server);
        EXPECT_FALSE(c.connected);
    }
}

TEST(DavConnect, RequestsCarryTheDeviceHeaders) {
    // The identity headers come from process-wide globals, so the values are saved here and put
    // back after the client is gone; other tests in the same process would otherwise send this
    // device's name.
    const CStringA savedId = g_sDeviceIdA, savedDescr = g_sDeviceDescrA;
    g_sDeviceIdA = "S-PC1-210305_070809";
    // Eleven bytes: three full groups give 12 characters and the last two bytes give 3, so the
    // header holds 15 characters and no closing "=".
    g_sDeviceDescrA = "my laptop?>";
    ScriptedDav server([](const Seen&) { return Options("x"); });
    {
        Client c(server);
        ASSERT_TRUE(c.connected) << c.Err();
    }
    g_sDeviceIdA = savedId;
    g_sDeviceDescrA = savedDescr;
    const std::vector<Seen> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("x-ner-auth-deviceid"), "S-PC1-210305_070809");
    // Base64 with the file-name-safe alphabet: no "+" or "/".
    EXPECT_EQ(seen[0].Header("x-ner-auth-devicedescr"), "bXkgbGFwdG9wPz4");
}

TEST(DavRequest, TooManyRequestsWaitsThenGoesOn) {
    // Counts down per request after the connect: the first two see 2 and 1 and get 429, the third
    // sees 0 and gets the listing.
    int busy = 2;
    ScriptedDav server([&](const Seen& r) {
        if (r.method == "OPTIONS")
            return Options("x");
        if (busy-- > 0)
            return Reply(429, "Too Many Requests", "", "");
        return Multistatus(DirResp("/dav/") + FileResp("/dav/f", 3));
    });
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(c.fs.ListDir(CStringW(), items, c.eErr, c.sErr)) << c.Err();
    EXPECT_EQ(items.GetCount(), 1u);
    // The wait doubles from 8 to 16. The connect was answered at once and adds no wait.
    EXPECT_EQ(c.clock.TakeWaits(), (std::vector<int>{8, 16}));
    EXPECT_TRUE(c.sink.HasMessage("Recovered the connection, continuing operations"));
}

TEST(DavRequest, TooManyRequestsForeverEndsAtTheRetryTimeOut) {
    ScriptedDav server([&](const Seen& r) {
        if (r.method == "OPTIONS")
            return Options("x");
        return Reply(429, "Too Many Requests", "", "");
    });
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(c.fs.ListDir(CStringW(), items, c.eErr, c.sErr));
    EXPECT_EQ(c.eErr, 14u) << c.Err();
    EXPECT_NE(U8(c.sErr).find("no reply after "), std::string::npos) << c.Err();
}

TEST(DavRequest, AMultistatusPastTheMemoryLimitFailsAsBadData) {
    ScriptedDav server([&](const Seen& r) {
        if (r.method == "OPTIONS")
            return Options("x");
        // Announced, never sent: the client must refuse before reading it.
        return std::string("HTTP/1.1 207 Multi-Status\r\nContent-Length: 300000000\r\n\r\n<?xml");
    });
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(c.fs.ListDir(CStringW(), items, c.eErr, c.sErr));
    // Code 9 must come from the announced length alone: a client that went on reading would wait
    // for 300,000,000 bytes that never come.
    EXPECT_EQ(c.eErr, 9u) << c.Err();
}

TEST(DavList, ChildNamesThatLeaveTheFolderAreSkipped) {
    ScriptedDav server([&](const Seen& r) {
        if (r.method == "OPTIONS")
            return Options("x");
        // Four of these are refused by their decoded form: "../../etc", "..", "back\slash", and
        // "sub/deeper", which lies two levels down in a listing of one. The folder's own record is
        // left out without a warning, and ok.txt and sub are the children that remain.
        return Multistatus(DirResp("/dav/a/") + FileResp("/dav/a/ok.txt", 1) +
                           FileResp("/dav/a/..%2F..%2Fetc", 2) + FileResp("/dav/a/%2E%2E", 3) +
                           FileResp("/dav/a/sub/deeper", 4) + FileResp("/dav/a/back%5Cslash", 5) +
                           DirResp("/dav/a/sub/"));
    });
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(c.fs.ListDir(u"/a", items, c.eErr, c.sErr)) << c.Err();
    std::vector<std::string> names;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& i = items.GetNext(pos);
        names.push_back(U8(i.m_sName) + (i.m_bFolder ? "/" : ""));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ok.txt", "sub/"}));
    int warnings = 0;
    for (const std::string& m : c.sink.m_messages)
        warnings += m.rfind("2:WebDAV listing of /dav/a: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(warnings, 4);
    // Depth 1 limits the reply to the folder and its direct children, and the target ends in a
    // slash because a folder is asked.
    EXPECT_EQ(server.Requests().back().Header("depth"), "1");
    EXPECT_EQ(server.Requests().back().target, "/dav/a/");
}

TEST(DavList, AChildOutsideTheListedFolderFailsTheListing) {
    ScriptedDav server([&](const Seen& r) {
        if (r.method == "OPTIONS")
            return Options("x");
        // The second record lies outside /dav/a altogether. Unlike a bad child name, which is
        // skipped, this fails the listing with code 9 even though the first record fits.
        return Multistatus(DirResp("/dav/a/") + FileResp("/other/x", 1));
    });
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(c.fs.ListDir(u"/a", items, c.eErr, c.sErr));
    EXPECT_EQ(c.eErr, 9u);
    EXPECT_EQ(U8(c.sErr), "Listed URL /other/x does not start with shorter URL /dav/a");
}

namespace {

// A listing of a few hundred kilobytes, so that its pieces end inside elements, escapes, entity
// references and multi-byte names.
std::string LargeListingBody(int nFiles) {
    std::string responses = DirResp("/dav/big/");
    // Each file differs from the next in name and size, so a lost, doubled or mixed-up record
    // shows: file 3 ends in " 3" and has 21 bytes. The same two non-ASCII characters stand escaped
    // in the href and as raw UTF-8 in displayname.
    for (int i = 0; i < nFiles; ++i)
        responses += "<D:response><D:href>/dav/big/f%C3%A9%E2%82%AC%20" + std::to_string(i) +
                     "</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>" + std::to_string(i * 7) +
                     "</D:getcontentlength><D:getlastmodified>Tue, 01 Dec 2026 10:00:00 GMT</D:getlastmodified>"
                     "<D:displayname>a &amp; b &lt;" +
                     std::to_string(i) + "&gt; \xc3\xa9\xe2\x82\xac</D:displayname></D:prop><D:status>HTTP/1.1 200 "
                     "OK</D:status></D:propstat></D:response>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + responses +
           "</D:multistatus>";
}

// Frames the body as HTTP chunks: the size in hex, a line end, the data, a line end, and a chunk
// of size 0 at the close. 2,500 bytes in pieces of 1,000 give the sizes 3e8, 3e8 and 1f4. The
// piece must not be 0, or the loop would not advance.
std::string Chunked(const std::string& body, size_t piece) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string Gzip(const std::string& text) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper, as the Content-Encoding of the reply calls for.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so one deflate call with Z_FINISH can write the whole stream; the
    // string is cut to total_out afterwards.
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Turns items into text with name, size and time, so that the streamed and the whole parse are
// compared in order and field by field.
std::vector<std::string> Described(const CNerList<NerFileInfo>& items) {
    std::vector<std::string> out;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& i = items.GetNext(pos);
        out.push_back(U8(i.m_sName) + (i.m_bFolder ? "/" : "") + " " + std::to_string(i.m_nSize) + " " +
                      std::to_string(i.m_nModTime));
    }
    return out;
}

} // namespace

// The reply is read and parsed as it arrives, whatever its framing: the items are those of the
// same body parsed whole.
TEST(DavList, AListingReadAsItArrivesGivesTheItemsOfTheWholeReply) {
    const std::string body = LargeListingBody(1500);
    // Above 256 KiB, the body needs at least four chunks even at 65,537 bytes each.
    ASSERT_GT(body.size(), 4u * 65536);
    std::vector<std::string> expected;
    {
        DavMultiStatusReader reader;
        CNerList<NerFileInfo> listed;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(DavParseMultiStatus(reader, CStringA(body.data(), static_cast<int>(body.size())), listed,
                                        true, eErr, sErr));
        // ListDir leaves out the folder itself and gives bare names, while the parser gives the
        // records with their full paths; dropping the head and then the first 9 characters of each
        // name brings the parsed list into the same form.
        listed.RemoveHead();
        for (POSITION pos = listed.GetHeadPosition(); pos != nullptr;) {
            NerFileInfo& i = listed.GetNext(pos);
            i.m_sName = i.m_sName.Mid(9); // "/dav/big/"
        }
        expected = Described(listed);
    }
    ASSERT_EQ(expected.size(), 1500u);
    const std::string head207 = "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\n";
    struct F {
        const char* framing;
        std::string reply;
    };
    // One body under five framings. Multistatus puts its own root around what it gets, so the
    // first case passes only the part between the first response and the closing root. The reply
    // that ends with the connection has neither length nor chunks to tell its end; for gzip, the
    // length counts the compressed bytes.
    const std::vector<F> cases = {
        {"a length", Multistatus(body.substr(body.find("<D:response>"), body.rfind("</D:multistatus>") -
                                                                            body.find("<D:response>")))},
        {"chunks of 1,000 bytes", head207 + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(body, 1000)},
        {"chunks of 65,537 bytes", head207 + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(body, 65537)},
        {"until the server closes", head207 + "Connection: close\r\n\r\n" + body + davtest::kHangUp},
        {"gzip", head207 + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(Gzip(body).size()) +
                     "\r\n\r\n" + Gzip(body)},
    };
    for (const F& f : cases) {
        ScriptedDav server([&](const Seen& r) {
            if (r.method == "OPTIONS")
                return Options("x");
            return f.reply;
        });
        Client c(server);
        ASSERT_TRUE(c.connected) << c.Err();
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(c.fs.ListDir(u"/big", items, c.eErr, c.sErr)) << f.framing << ": " << c.Err();
        EXPECT_EQ(Described(items), expected) << f.framing;
        // Nothing of the reply is left to be taken for the next one.
        CNerList<NerFileInfo> again;
        // The second listing goes out through the same client: bytes left unread from the first
        // reply would be taken as the start of this one, and the listing would fail or differ.
        ASSERT_TRUE(c.fs.ListDir(u"/big", again, c.eErr, c.sErr)) << f.framing << ": " << c.Err();
        EXPECT_EQ(Described(again), expected) << f.framing;
    }
}

// A reply cut off after some of its items were read is never taken as the listing: the request
// goes again and the items are those of the whole second reply, each once; one cut off every time
// fails as a network error when the retries end.
TEST(DavList, AListingCutOffIsAskedAgainAndNeverTakenAsWhole) {
    const std::string body = LargeListingBody(1500);
    const std::string whole = Multistatus(
        body.substr(body.find("<D:response>"), body.rfind("</D:multistatus>") - body.find("<D:response>")));
    // Half of the reply's bytes and then the hang-up: several hundred complete records have
    // arrived by then, so a client that took what it got would return a plausible list.
    const std::string cut = whole.substr(0, whole.size() / 2) + davtest::kHangUp;
    for (const bool cutEveryTime : {false, true}) {
        int propfinds = 0;
        ScriptedDav server([&](const Seen& r) {
            if (r.method == "OPTIONS")
                return Options("x");
            ++propfinds;
            return (cutEveryTime || propfinds == 1) ? cut : whole;
        });
        Client c(server);
        ASSERT_TRUE(c.connected) << c.Err();
        CNerList<NerFileInfo> items;
        const bool ok = c.fs.ListDir(u"/big", items, c.eErr, c.sErr);
        if (cutEveryTime) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(c.eErr, 4u) << c.Err();
            // Records parsed from the cut replies must not stay in the list after the failure.
            EXPECT_TRUE(items.IsEmpty());
            EXPECT_GT(propfinds, 2);
        } else {
            ASSERT_TRUE(ok) << c.Err();
            // About 750 records came in with the cut reply; a total above 1500 would mean they
            // were kept beside those of the second.
            EXPECT_EQ(items.GetCount(), 1500);
            EXPECT_EQ(propfinds, 2);
        }
    }
}

// A server that will not replace with "Overwrite: T" (it answers 412 while the target stands)
// and, in the second table row, refuses the move for a reason of its own every time.
TEST(DavMove, AReplacingMoveNeverLosesTheTarget) {
    struct M {
        const char* what;
        bool refuseAlways;
        bool ok;
        std::map<std::string, std::string> after;
    };
    // In the first row the old body is gone and just /dav/b is left with the new one; in the
    // second both files stand as before. The maps are compared whole, so a forgotten aside name
    // fails the test.
    const std::vector<M> cases = {
        {"the target in the way", false, true, {{"/dav/b", "new"}}},
        {"a refusal of another kind", true, false, {{"/dav/a", "new"}, {"/dav/b", "old"}}},
    };
    for (const M& m : cases) {
        std::map<std::string, std::string> files = {{"/dav/a", "new"}, {"/dav/b", "old"}};
        std::string destinations;
        // The script needs the port for its own address, which is known only once the server runs.
        // It is captured by reference and set before the client connects.
        int port = 0;
        ScriptedDav server([&](const Seen& r) {
            if (r.method == "OPTIONS")
                return Options("x");
            if (r.method == "DELETE") {
                const bool had = files.erase(r.target) > 0;
                return Reply(had ? 204 : 404, had ? "No Content" : "Not Found", "", "");
            }
            if (r.method != "MOVE")
                return Reply(405, "Not Allowed", "", "");
            const std::string prefix = "http://127.0.0.1:" + std::to_string(port);
            const std::string dest = r.Header("destination");
            destinations += dest + " ";
            // A Destination with another host or without the port is answered with 502, as if it
            // pointed to a different server.
            if (dest.rfind(prefix, 0) != 0)
                return Reply(502, "Bad Gateway", "", "");
            const std::string to = dest.substr(prefix.size());
            if (!files.count(r.target))
                return Reply(404, "Not Found", "", "");
            // Checked before the 403 below, so while /dav/b stands the client sees 412 and cannot
            // tell the lasting refusal. Only after the target is out of the way does the second
            // row answer 403.
            if (files.count(to))
                return Reply(412, "Precondition Failed", "", "");
            // Limited to moves of /dav/a, so that the old file can still be moved back to /dav/b
            // from its aside name. The second row thus runs 412, aside, 403, back, and the map is
            // as it was.
            if (m.refuseAlways && r.target == "/dav/a")
                return Reply(403, "Forbidden", "", "");
            files[to] = files[r.target];
            files.erase(r.target);
            return Reply(201, "Created", "", "");
        });
        port = server.Port();
        Client c(server);
        ASSERT_TRUE(c.connected) << c.Err();
        EXPECT_EQ(c.fs.MoveFile(u"/a", u"/b", c.eErr, c.sErr), m.ok) << m.what << ": " << c.Err();
        EXPECT_EQ(files, m.after) << m.what << ": " << server.Story();
        if (!m.ok)
            EXPECT_EQ(U8(c.sErr).rfind("Cannot MOVE: ", 0), 0u) << c.Err();
        EXPECT_EQ(destinations.find("http://127.0.0.1/"), std::string::npos) << destinations;
    }
}

TEST(DavMove, ACopyOntoAnExistingFileRefusedWith412IsNotRetried) {
    ScriptedDav server([&](const Seen& r) {
        if (r.method == "OPTIONS")
            return Options("x");
        return Reply(412, "Precondition Failed", "", "");
    });
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    EXPECT_FALSE(c.fs.CopyFileFs(u"/a", u"/b", c.eErr, c.sErr));
    EXPECT_EQ(c.eErr, 9u);
    // A 412 for a COPY ends the call with this one request, whereas a MOVE sets the target aside
    // and goes again.
    EXPECT_EQ(server.Story(), "OPTIONS /dav/; COPY /dav/a; ");
}

TEST(DavPaths, NamesAreEscapedInTheTargetAndTheDestination) {
    ScriptedDav server([&](const Seen& r) {
        if (r.method == "OPTIONS")
            return Options("x");
        return Reply(201, "Created", "", "");
    });
    Client c(server, "/da v");
    ASSERT_TRUE(c.connected) << c.Err();
    // The name has a blank, "#", "%" and a letter outside ASCII. Unescaped, "#" would start a
    // fragment and "%" an escape, so each goes out as percent codes, the letter as its two UTF-8
    // bytes C3 and A9.
    ASSERT_TRUE(c.fs.CopyFileFs(u"/a #%\u00e9", u"/b c", c.eErr, c.sErr)) << c.Err();
    ASSERT_TRUE(c.fs.MakeFolder(u"/new", c.eErr, c.sErr)) << c.Err();
    const std::vector<Seen> seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, "/da%20v/");
    EXPECT_EQ(seen[1].target, "/da%20v/a%20%23%25%C3%A9");
    EXPECT_EQ(seen[1].Header("destination"),
              "http://127.0.0.1:" + std::to_string(server.Port()) + "/da%20v/b%20c");
    EXPECT_EQ(seen[1].Header("overwrite"), "T");
    EXPECT_EQ(seen[1].Header("host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(seen[2].method + " " + seen[2].target, "MKCOL /da%20v/new/");
}

TEST(DavItems, InfoDeleteAndTimes) {
    ScriptedDav server([&](const Seen& r) {
        // This Server text makes the client treat the server as its own kind, without which
        // SetFileModTime fails before sending anything.
        if (r.method == "OPTIONS")
            return Options("NerSocket/1.0.0.0 (test)");
        // Stands before the general PROPFIND answer, which would otherwise answer for /dav/gone
        // too.
        if (r.method == "PROPFIND" && r.target == "/dav/gone")
            return Reply(404, "Not Found", "", "");
        if (r.method == "PROPFIND")
            return Multistatus(FileResp("/dav/f", 5));
        if (r.method == "DELETE")
            return Reply(404, "Not Found", "", "");
        // Reached by the PROPPATCH: the outer status is 207 and the 409 stands only inside the
        // propstat.
        return Multistatus(
            "<D:response><D:href>/dav/f</D:href><D:propstat><D:prop><D:getlastmodified/></D:prop>"
            "<D:status>HTTP/1.1 409 Conflict</D:status></D:propstat></D:response>");
    });
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    NerFileInfo info;
    info.Clear();
    ASSERT_TRUE(c.fs.GetInfo(u"/f", info, c.eErr, c.sErr)) << c.Err();
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 5);
    EXPECT_EQ(U8(info.m_sName), "f");
    info.Clear();
    EXPECT_FALSE(c.fs.GetInfo(u"/gone", info, c.eErr, c.sErr));
    EXPECT_EQ(c.eErr, 17u);
    EXPECT_FALSE(c.fs.DeleteFile(u"/gone", c.eErr, c.sErr));
    // A 404 gives code 17 for a look and for a delete alike; deleting what is gone is no success.
    EXPECT_EQ(c.eErr, 17u);
    // The own server takes times; a refused property inside the 207 is still a success.
    ASSERT_TRUE(c.fs.SetFileModTime(u"/f", 784903526, 0, c.eErr, c.sErr)) << c.Err();
    const Seen patch = server.Requests().back();
    EXPECT_EQ(patch.method, "PROPPATCH");
    EXPECT_NE(patch.body.find("<D:getlastmodified>Tue, 15 Nov 1994 12:45:26 GMT</D:getlastmodified>"),
              std::string::npos)
        << patch.body;
    EXPECT_EQ(patch.Header("content-type"), "text/xml; charset=\"utf-8\"");
}

TEST(DavItems, AnotherServerTakesNoTimes) {
    ScriptedDav server([&](const Seen&) { return Options("Apache/2.4"); });
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    EXPECT_FALSE(c.fs.SetFileModTime(u"/f", 784903526, 0, c.eErr, c.sErr));
    EXPECT_EQ(U8(c.sErr), "SetFileModTime not available in DAV, use File Copy instead");
    // The refusal is decided from what the connect learned, so no request follows OPTIONS.
    EXPECT_EQ(server.Story(), "OPTIONS /dav/; ");
}

TEST(DavTransfer, AnUploadShortOfItsSizeFails) {
    ScriptedDav server([&](const Seen& r) {
        if (r.method == "OPTIONS")
            return Options("x");
        // The server accepts whatever comes, so the failure has to come from the client's own
        // count of 3 bytes against the 4 given to OpenUpload.
        return Reply(201, "Created", "", "");
    });
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    ASSERT_TRUE(c.fs.OpenUpload(u"/f", 4, c.eErr, c.sErr)) << c.Err();
    ASSERT_TRUE(c.fs.UploadBuf("abc", 3, c.eErr, c.sErr)) << c.Err();
    EXPECT_FALSE(c.fs.CloseUpload(true, c.eErr, c.sErr));
    EXPECT_EQ(c.eErr, 6u);
    EXPECT_EQ(U8(c.sErr), "DAV upload: actual uploaded=3, expected uploaded=4, wrong upload");
}

// The server's answer to the body decides: a refusal after the last byte is no success.
TEST(DavTransfer, AnUploadTheServerRefusesFails) {
    struct R {
        std::string reply;
        DWORD code;
    };
    // The code tells the reason: 507 for no room gives 10, a plain refusal gives 9, and 409 gives
    // 17, the code a missing path gives elsewhere here.
    const std::vector<R> cases = {
        {Reply(507, "Insufficient Storage", "", ""), 10},
        {Reply(403, "Forbidden", "", ""), 9},
        {Reply(409, "Conflict", "", ""), 17},
    };
    for (const R& r : cases) {
        ScriptedDav server([&](const Seen& s) { return s.method == "OPTIONS" ? Options("x") : r.reply; });
        Client c(server);
        ASSERT_TRUE(c.connected) << c.Err();
        ASSERT_TRUE(c.fs.OpenUpload(u"/f", 3, c.eErr, c.sErr)) << c.Err();
        // Handing over the last byte still succeeds; the server's refusal comes out when the
        // upload is closed, so the result of CloseUpload has to be checked.
        ASSERT_TRUE(c.fs.UploadBuf("abc", 3, c.eErr, c.sErr)) << c.Err();
        EXPECT_FALSE(c.fs.CloseUpload(true, c.eErr, c.sErr)) << r.reply;
        EXPECT_EQ(c.eErr, r.code) << c.Err();
    }
}

// --- what a download tells, what an upload to the sync's temporary copy sends ------------------

namespace {

const std::string kModified = "Tue, 15 Nov 1994 12:45:26 GMT";
constexpr DWORD kModifiedTime = 784903526;

std::string TimedFileResp(const std::string& href, int size, const std::string& modified) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>" +
           std::to_string(size) + "</D:getcontentlength><D:getlastmodified>" + modified +
           "</D:getlastmodified></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// The whole file through the streaming operations, closed as a copy closes it.
bool Download(Client& c, const char16_t* path, std::string& body) {
    body.clear();
    if (!c.fs.OpenDownload(path, 0, c.eErr, c.sErr))
        return false;
    for (;;) {
        char buffer[64];
        DWORD got = 0;
        if (!c.fs.DownloadBuf(buffer, sizeof buffer, got, c.eErr, c.sErr))
            return false;
        // Zero bytes with a success mark the end of the file; closing before it leaves a download
        // that counts as unfinished, which a later test relies on.
        if (got == 0)
            break;
        body.append(buffer, got);
    }
    return c.fs.CloseDownload(true, c.eErr, c.sErr);
}

int Count(ScriptedDav& server, const std::string& method) {
    int n = 0;
    for (const Seen& r : server.Requests())
        n += r.method == method ? 1 : 0;
    return n;
}

} // namespace

// The look at a file right after its whole download is answered from the GET reply, once the
// server has shown on one file that its GET replies and its listings agree; a reply that does
// not tell the whole file's size and time, or a server whose two answers differ, keeps the
// PROPFIND.
TEST(DavTransfer, ALookAfterADownloadTakesWhatTheGetReplyTold) {
    struct Case {
        std::string name;
        std::string getHeaders;   // of the GET reply, beside its length
        std::string listedTime;   // getlastmodified of the PROPFIND reply
        bool answeredFromTheGet;  // the look after the second download sends nothing
    };
    // A GET reply can answer for a look only with a readable Last-Modified and a length that is
    // the file's own. With gzip the length is that of the encoded form, so it tells nothing of the
    // file. The last case is off by one second, which is enough to make the server's two answers
    // count as different.
    const std::vector<Case> cases = {
        {"agreeing", "Last-Modified: " + kModified + "\r\n", kModified, true},
        {"no time", "", kModified, false},
        {"encoded", "Last-Modified: " + kModified + "\r\nContent-Encoding: gzip\r\n", kModified, false},
        {"bad time", "Last-Modified: yesterday\r\n", kModified, false},
        {"times differ", "Last-Modified: " + kModified + "\r\n", "Tue, 15 Nov 1994 12:45:27 GMT", false},
    };
    // The process keeps its verdict on a server's answers by the server's address, so each case's
    // server stays up to the end: a later case's server given an earlier one's freed port took
    // over the earlier one's verdict.
    std::vector<std::unique_ptr<ScriptedDav>> servers;
    for (const Case& k : cases) {
        ScriptedDav& server = *servers.emplace_back(std::make_unique<ScriptedDav>([k](const Seen& r) {
            if (r.method == "OPTIONS")
                return Options("Apache/2.4");
            if (r.method == "GET")
                return Reply(200, "OK", k.getHeaders, "hello");
            if (r.method == "PROPFIND")
                return Multistatus(TimedFileResp("/dav/f", 5, k.listedTime));
            return Reply(204, "No Content", "", "");
        }));
        Client c(server);
        ASSERT_TRUE(c.connected) << c.Err();
        std::string body;
        NerFileInfo info;
        // The first file: both asked, the answers compared.
        ASSERT_TRUE(Download(c, u"/f", body)) << k.name << ": " << c.Err();
        EXPECT_EQ(body, "hello");
        info.Clear();
        ASSERT_TRUE(c.fs.GetInfo(u"/f", info, c.eErr, c.sErr)) << k.name << ": " << c.Err();
        // Nothing is known of this server yet, so the look goes out in each case, and its answer
        // is what the GET reply is compared with.
        EXPECT_EQ(Count(server, "PROPFIND"), 1) << k.name;

        ASSERT_TRUE(Download(c, u"/f", body)) << k.name << ": " << c.Err();
        info.Clear();
        ASSERT_TRUE(c.fs.GetInfo(u"/f", info, c.eErr, c.sErr)) << k.name << ": " << c.Err();
        // Here the cases part: with an agreeing server the count stays at 1 and the size, name and
        // time below come from the GET reply; otherwise it rises to 2.
        EXPECT_EQ(Count(server, "PROPFIND"), k.answeredFromTheGet ? 1 : 2) << k.name << ": " << server.Story();
        EXPECT_TRUE(info.m_bFile) << k.name;
        EXPECT_EQ(info.m_nSize, 5) << k.name;
        EXPECT_EQ(U8(info.m_sName), "f") << k.name;
        EXPECT_EQ(info.m_nModTime, k.listedTime == kModified ? kModifiedTime : kModifiedTime + 1) << k.name;

        // A record answers one look only.
        ASSERT_TRUE(c.fs.GetInfo(u"/f", info, c.eErr, c.sErr)) << k.name << ": " << c.Err();
        // The look before used up the record, where there was one, so the count rises by one in
        // each case.
        EXPECT_EQ(Count(server, "PROPFIND"), k.answeredFromTheGet ? 2 : 3) << k.name;
    }
}

// A change on the server in between and a download not taken whole leave the look to the
// server.
TEST(DavTransfer, AChangeOrAnUnfinishedDownloadForgetsWhatTheGetTold) {
    ScriptedDav server([&](const Seen& r) {
        if (r.method == "OPTIONS")
            return Options("Apache/2.4");
        if (r.method == "GET")
            return Reply(200, "OK", "Last-Modified: " + kModified + "\r\n", "hello");
        if (r.method == "PROPFIND")
            return Multistatus(TimedFileResp(r.target, 5, kModified));
        return Reply(204, "No Content", "", "");
    });
    std::string body;
    NerFileInfo info;
    {
        Client first(server);
        ASSERT_TRUE(first.connected) << first.Err();
        ASSERT_TRUE(Download(first, u"/f", body)) << first.Err();
        ASSERT_TRUE(first.fs.GetInfo(u"/f", info, first.eErr, first.sErr)) << first.Err();
        // This comparison has to pass before a GET reply may answer for a look; the download after
        // it leaves the record used below.
        ASSERT_EQ(Count(server, "PROPFIND"), 1) << "the first file is compared";
        ASSERT_TRUE(Download(first, u"/f", body)) << first.Err();
        first.fs.Disconnect();
    }
    // Answered from the GET on another connection to the same server (the scripted server
    // serves one connection at a time: the first is gone).
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    ASSERT_TRUE(c.fs.GetInfo(u"/f", info, c.eErr, c.sErr)) << c.Err();
    // Still 1: the record belongs to the server's address, not to the connection that made it.
    EXPECT_EQ(Count(server, "PROPFIND"), 1) << server.Story();
    EXPECT_EQ(info.m_nModTime, kModifiedTime);
    Client& other = c;

    struct Step {
        std::string name;
        std::function<bool()> between;
    };
    // The delete and the upload touch /g, not the downloaded /f, and still the record of /f is
    // dropped: a change of another file is enough.
    const std::vector<Step> steps = {
        {"a delete", [&] { return other.fs.DeleteFile(u"/g", other.eErr, other.sErr); }},
        {"a move", [&] { return other.fs.MoveFile(u"/g", u"/f", other.eErr, other.sErr); }},
        {"an upload", [&] {
             return other.fs.OpenUpload(u"/g", 2, other.eErr, other.sErr) &&
                    other.fs.UploadBuf("ab", 2, other.eErr, other.sErr) &&
                    other.fs.CloseUpload(true, other.eErr, other.sErr);
         }},
    };
    int propfinds = 1;
    for (const Step& s : steps) {
        // Downloads again so that each step has a record to lose.
        ASSERT_TRUE(Download(c, u"/f", body)) << c.Err();
        ASSERT_TRUE(s.between()) << s.name << ": " << other.Err();
        ASSERT_TRUE(c.fs.GetInfo(u"/f", info, c.eErr, c.sErr)) << c.Err();
        EXPECT_EQ(Count(server, "PROPFIND"), ++propfinds) << s.name << ": " << server.Story();
    }

    // A download closed before its end, or abandoned.
    ASSERT_TRUE(c.fs.OpenDownload(u"/f", 5, c.eErr, c.sErr)) << c.Err();
    char two[2];
    DWORD got = 0;
    ASSERT_TRUE(c.fs.DownloadBuf(two, 2, got, c.eErr, c.sErr)) << c.Err();
    // Two of the five bytes were read, so the result of the close is left open and only the next
    // look is checked. Closing with true does not make a part count as the whole.
    c.fs.CloseDownload(true, c.eErr, c.sErr);
    ASSERT_TRUE(c.fs.GetInfo(u"/f", info, c.eErr, c.sErr)) << c.Err();
    EXPECT_EQ(Count(server, "PROPFIND"), ++propfinds) << "part of the file tells nothing of it";
    ASSERT_TRUE(c.fs.OpenDownload(u"/f", 5, c.eErr, c.sErr)) << c.Err();
    ASSERT_TRUE(c.fs.DownloadBuf(two, 2, got, c.eErr, c.sErr)) << c.Err();
    c.fs.CloseDownload(false, c.eErr, c.sErr);
    ASSERT_TRUE(c.fs.GetInfo(u"/f", info, c.eErr, c.sErr)) << c.Err();
    EXPECT_EQ(Count(server, "PROPFIND"), ++propfinds);
}

// The copy to the sync's own temporary name in the state folder is one PUT to that name (the sync
// moves it into place); a copy to the final name goes through a temporary name and a MOVE. A PUT
// cut off, at every attempt, never names the final file and leaves no temporary name behind.
TEST(DavTransfer, ACopyToTheSyncsTemporaryIsOnePut) {
    // The stores are static and found by name, so they are emptied before the test and after it.
    fstest::MemFileSys::ResetStores();
    fstest::MemFileSys source;
    copytest::ConnectMem(source, u"dav-src");
    fstest::MemFileSys::Store(u"dav-src")->PutFile(u"/f", "hello");
    bool cut = false;
    ScriptedDav server([&](const Seen& r) {
        if (r.method == "OPTIONS")
            return Options("Apache/2.4");
        // An empty reply gives the PUT no status, which the client treats as a cut connection and
        // tries again. The flag is captured by reference and turned on for the last part.
        if (r.method == "PUT")
            return cut ? std::string() : Reply(201, "Created", "", "");
        if (r.method == "PROPFIND")
            return Reply(404, "Not Found", "", "");
        return Reply(204, "No Content", "", "");
    });
    Client c(server);
    ASSERT_TRUE(c.connected) << c.Err();
    const std::string connect = server.Story();
    auto copy = [&](const char16_t* dst, const char16_t* basis) {
        LONGLONG length = 5;
        return KrCopyFileBetweenFs(&source, u"/f", &c.fs, dst, basis, length, c.eErr, c.sErr);
    };
    ASSERT_TRUE(copy(u"/_krdata_/0123abcd.dat", u"/f.dat")) << c.Err();
    // The story is compared in full, so a look at the target beforehand or a MOVE afterwards would
    // fail here.
    EXPECT_EQ(server.Story(), connect + "PUT /dav/_krdata_/0123abcd.dat; ");
    EXPECT_EQ(server.Requests().back().body, "hello");

    const size_t before = server.Requests().size();
    ASSERT_TRUE(copy(u"/f.dat", u"/f.dat")) << c.Err();
    const std::vector<Seen> seen = server.Requests();
    // Two requests for the final name: the PUT to some other name, then the MOVE from exactly that
    // name. The temporary name itself is not fixed by the test.
    ASSERT_EQ(seen.size(), before + 2) << server.Story();
    EXPECT_EQ(seen[before].method, "PUT");
    EXPECT_NE(seen[before].target, "/dav/f.dat");
    EXPECT_EQ(seen[before + 1].method + " " + seen[before + 1].target, "MOVE " + seen[before].target);
    EXPECT_EQ(seen[before + 1].Header("destination"),
              "http://127.0.0.1:" + std::to_string(server.Port()) + "/dav/f.dat");

    cut = true;
    const size_t start = server.Requests().size();
    EXPECT_FALSE(copy(u"/_krdata_/0123abcd.dat", u"/f.dat"));
    const std::vector<Seen> after = server.Requests();
    int puts = 0;
    for (size_t i = start; i < after.size(); ++i) {
        EXPECT_EQ(after[i].target.find("f.dat"), std::string::npos) << after[i].method << " " << after[i].target;
        EXPECT_EQ(after[i].Header("destination"), "<none>") << after[i].method << " " << after[i].target;
        puts += after[i].method == "PUT" ? 1 : 0;
    }
    EXPECT_GE(puts, 2) << "a cut PUT is tried again";
    ASSERT_GT(after.size(), start);
    // The last request after the failed tries removes the temporary name, since a part of the file
    // may have reached the server under it.
    EXPECT_EQ(after.back().method + " " + after.back().target, "DELETE /dav/_krdata_/0123abcd.dat")
        << server.Story();
    fstest::MemFileSys::ResetStores();
}
