// The own protocol's wire and transport against the recording fake: the exact requests of a
// session, escaping and body checksums, pipelining, the statuses a server answers with, resends
// that keep their sequence numbers, the server-id check, and the refusals before any request.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrMediator.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/krtp_fake.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/test_util.h"

using krtptest::Fake;
using krtptest::FakeClock;
using krtptest::Record;
using krtptest::Request;
using testutil::A;

namespace {

std::string N(const CStringW& s) {
    return A(NER::NerWideToUtf8(s));
}

class KrtpWire : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_fake.Start());
        m_savedDevice = g_sDeviceIdA;
        g_sDeviceIdA = "S-TESTPC-260101_000000";
    }
    void TearDown() override {
        m_fs.Disconnect();
        g_sDeviceIdA = m_savedDevice;
    }
    // Connects to the fake and takes the connect's two requests.
    std::vector<Request> Connect(const std::string& path = "/data") {
        DWORD e = 0;
        CStringW t;
        EXPECT_TRUE(m_fs.Connect(Record(m_fake.Url(path)), nullptr, e, t)) << e << " " << N(t);
        m_fs.m_retry.m_pClock = &m_clock;
        return m_fake.Take(2);
    }

    Fake m_fake;
    FakeClock m_clock;
    KrspFileSys m_fs;
    CStringA m_savedDevice;
    DWORD m_e = 0;
    CStringW m_t;
};

} // namespace

// The connect's requests: the line, the session headers, no credentials of any kind, the
// verb's own lines, and what the reply sets.
TEST_F(KrtpWire, ConnectRequestsCarryTheSession) {
    const std::vector<Request> r = Connect("/data/x");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Line(), "POST /Connect HTTP/1.1");
    EXPECT_EQ(r[0].Header("uri"), "data/x");
    EXPECT_EQ(r[0].Header("x-ner-seqno"), "1");
    EXPECT_EQ(r[0].Header("copy-locked"), "0");
    EXPECT_EQ(r[0].Header("user"), "ann");
    EXPECT_EQ(r[0].Header("dele-auth"), "0");
    EXPECT_EQ(r[0].Header("accept-encoding"), "gzip");
    EXPECT_EQ(r[0].Header("fr-device-id"), "S-TESTPC-260101_000000");
    EXPECT_EQ(r[0].Header("authorization"), "<none>");
    EXPECT_EQ(r[0].Header("x-ner-content-md5"), "<none>");
    EXPECT_EQ(r[0].Header("content-length"), "0");
    EXPECT_EQ(r[0].Header("fr-user"), "<none>");
    EXPECT_TRUE(std::regex_match(r[0].Header("x-ner-session"),
                                 std::regex("S-[^-]+-[0-9]{6}_[0-9]{6}-[0-9a-f]+-[0-9a-f]+-[0-9]{6,}")))
        << r[0].Header("x-ner-session");
    EXPECT_EQ(r[1].Line(), "POST /SetRootDir HTTP/1.1");
    EXPECT_EQ(r[1].Header("uri"), "data/x");
    EXPECT_EQ(r[1].Header("x-ner-seqno"), "2");
    EXPECT_EQ(r[1].Header("x-ner-session"), r[0].Header("x-ner-session"));
    EXPECT_EQ(A(m_fs.ServerId()), "SRV-A");
    EXPECT_TRUE(m_fs.GetFSpropBool(26));
    EXPECT_TRUE(m_fs.IsConnected());

    // Sequence numbers go on in the session and start again after a disconnect.
    NerFileInfo info;
    m_fs.GetInfo(u"/f", info, m_e, m_t);
    EXPECT_EQ(m_fake.Take(1)[0].Header("x-ner-seqno"), "3");
    m_fs.Disconnect();
    EXPECT_EQ(m_fake.Take(1)[0].Line(), "POST /Disconnect HTTP/1.1");
    const std::vector<Request> again = Connect();
    EXPECT_EQ(again[0].Header("x-ner-seqno"), "1");
    EXPECT_NE(again[0].Header("x-ner-session"), r[0].Header("x-ner-session"));
}

// The connect reply's texts come URL-escaped: unescaped, then UTF-8; bytes that are no UTF-8
// fail the connect.
TEST_F(KrtpWire, ConnectReplyTextsAreUnescapedThenDecoded) {
    m_fake.Rule(
        R"({"verb": "Connect", "headers": {"g-home-folder": "/h%C3%B6me%20x", "g-server-info": "Kr%20%E2%9C%93",
                "g-root-folder": "/r%C3%BCt"}})");
    Connect();
    EXPECT_EQ(N(m_fs.HomeFolder()), "/h\xC3\xB6me x");
    EXPECT_EQ(N(m_fs.GetRootDir()), "/r\xC3\xBCt");
    m_fs.Disconnect();
    m_fake.Take(1);
    m_fake.Rule(R"({"verb": "Connect", "headers": {"g-home-folder": "/bad%FF"}})");
    EXPECT_FALSE(m_fs.Connect(Record(m_fake.Url()), nullptr, m_e, m_t));
    EXPECT_EQ(m_e, 6u);
    EXPECT_NE(N(m_t).find("g-home-folder"), std::string::npos) << N(m_t);
}

// "uri" escaping: UTF-8, then every byte outside 0x20-0x7E and each of the 22 characters that
// could end a header or change a URL; "/" and ":" stay.
TEST(KrtpEscape, PathTable) {
    struct Case {
        const char16_t* path;
        const char* escaped;
    };
    const Case cases[] = {
        {u"/a b/c#1.txt", "/a%20b/c%231.txt"},
        {u"/\u00e9", "/%C3%A9"},
        {u" \"#$%&+,;<=>?@[\\]^`{|}", "%20%22%23%24%25%26%2B%2C%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
        {u"/x\r\ny: 1", "/x%0D%0Ay:%201"},
        {u"file:///abs/p~!*()'", "file:///abs/p~!*()'"},
        {u"\x7f", "%7F"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(A(KrspFileSys::EscapePath(CStringW(c.path))), c.escaped) << c.escaped;
}

// A body travels with its MD5 in lower-case hex; an empty body with a length of 0 and no sum.
TEST_F(KrtpWire, BodyChecksumAndListingRequest) {
    Connect();
    CNerList<CStringW> names;
    names.AddTail(CStringW(u"a"));
    CNerList<NerFileInfoEx> items;
    ASSERT_TRUE(m_fs.ListDirEx(u"/d", 5, 100, names, items, m_e, m_t)) << N(m_t);
    const Request r = m_fake.Take(1)[0];
    EXPECT_EQ(r.Body(), "[a<:1:a|>]");
    EXPECT_EQ(r.Header("x-ner-content-md5"), A(NerMd5Hex(CStringA("[a<:1:a|>]")).MakeLower()));
    EXPECT_EQ(r.Header("listdir-options"), "5");
    EXPECT_EQ(r.Header("max-items"), "100");
    EXPECT_EQ(r.Header("single-file"), "false");
    // The verb's lines come first, then the checksum, then the device lines.
    const std::string head = r.Head();
    EXPECT_LT(head.find("max-items"), head.find("x-ner-content-md5"));
    EXPECT_LT(head.find("x-ner-content-md5"), head.find("fr-device-id"));
}

// Three request halves are on the wire before any reply is read; the replies come back in
// order, a failure reply among them included; a plain call after unanswered halves drops them.
TEST_F(KrtpWire, PipelinedRepliesInOrder) {
    Connect();
    m_fake.Rule(R"({"verb": "GetInfo", "body": "[n:1:a|f=1|]"})");
    m_fake.Rule(
        R"({"verb": "GetInfo", "status": 500, "reason": "No such folder", "headers": {"x-ner-err": "17"}})");
    m_fake.Rule(R"({"verb": "GetInfo", "body": "[n:1:c|f=1|]"})");
    for (const char16_t* p : {u"/a", u"/b", u"/c"})
        ASSERT_TRUE(m_fs.GetInfoReq(p, m_e, m_t)) << N(m_t);
    const std::vector<Request> sent = m_fake.Take(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].seq, "3");
    EXPECT_EQ(sent[1].seq, "4");
    EXPECT_EQ(sent[2].seq, "5");
    EXPECT_EQ(sent[1].Header("uri"), "/b");
    NerFileInfo info;
    ASSERT_TRUE(m_fs.GetInfoResp(info, m_e, m_t)) << N(m_t);
    EXPECT_EQ(N(info.m_sName), "a");
    // The failure's kind and reason as a reply taken at once gives them.
    EXPECT_FALSE(m_fs.GetInfoResp(info, m_e, m_t));
    EXPECT_EQ(m_e, 17u);
    EXPECT_EQ(N(m_t), "server: No such folder");
    ASSERT_TRUE(m_fs.GetInfoResp(info, m_e, m_t)) << N(m_t);
    EXPECT_EQ(N(info.m_sName), "c");

    ASSERT_TRUE(m_fs.GetInfoReq(u"/x", m_e, m_t));
    ASSERT_TRUE(m_fs.GetInfoReq(u"/y", m_e, m_t));
    m_fake.Take(2);
    const int closedBefore = m_fake.Closed();
    bool isFile = false;
    m_fake.Rule(R"({"verb": "IsFile", "headers": {"is-file": "True"}})");
    ASSERT_TRUE(m_fs.IsFile(u"/z", isFile, m_e, m_t)) << N(m_t);
    EXPECT_TRUE(isFile);
    EXPECT_EQ(m_fake.Closed(), closedBefore + 1);
    EXPECT_EQ(m_fake.Take(1)[0].seq, "8");
}

// What the statuses of a plain call mean.
TEST_F(KrtpWire, StatusesOfAPlainCall) {
    Connect();
    struct Case {
        const char* rule;
        DWORD code;
        const char* text;
    };
    const Case cases[] = {
        {R"({"verb": "DeleteFile", "status": 500, "reason": "Folder not found", "headers": {"x-ner-err": "17"}})",
         17, "server: Folder not found"},
        {R"({"verb": "DeleteFile", "status": 500, "reason": "odd", "headers": {"x-ner-err": "4"}})", 9,
         "server: odd"},
        {R"({"verb": "DeleteFile", "status": 500, "reason": "odd", "headers": {"x-ner-err": "x1"}})", 9,
         "server: odd"},
        {R"({"verb": "DeleteFile", "status": 404})", 17, "Recv: Not Found by server"},
        // Disk full ends the call at once, before the server's texts are looked at.
        {R"({"verb": "DeleteFile", "status": 507, "reason": "full"})", 10,
         "Recv: Server says: full (status code 507)"},
        {R"({"verb": "DeleteFile", "status": 502, "reason": "relay"})", 9, "server: relay"},
    };
    for (const Case& c : cases) {
        m_fake.Rule(c.rule);
        EXPECT_FALSE(m_fs.DeleteFile(u"/f", m_e, m_t)) << c.rule;
        EXPECT_EQ(m_e, c.code) << c.rule;
        EXPECT_EQ(N(m_t), c.text) << c.rule;
        m_fake.Take(1);
    }
    // A missing required header and a value that is no number.
    m_fake.Rule(R"({"verb": "IsFolder"})");
    bool flag = true;
    EXPECT_FALSE(m_fs.IsFolder(u"/f", flag, m_e, m_t));
    EXPECT_EQ(m_e, 9u);
    EXPECT_EQ(N(m_t), "no 'is-folder' header in server response");
    m_fake.Rule(R"({"verb": "IsFolder", "headers": {"is-folder": "true"}})");
    EXPECT_TRUE(m_fs.IsFolder(u"/f", flag, m_e, m_t));
    EXPECT_FALSE(flag);
    LONGLONG a = 0, t = 0, f = 0;
    m_fake.Rule(R"({"verb": "GetFreeDiskSpace", "headers": {"available": "5", "free": "x7"}})");
    EXPECT_FALSE(m_fs.GetFreeDiskSpace(u"/", a, t, f, m_e, m_t));
    EXPECT_EQ(m_e, 6u);
    EXPECT_EQ(a, 5);
}

// Resends keep their sequence number: a server that wants a retry, a reply cut in the middle, a
// connection cut before the reply, a body whose checksum does not match, and 518 (the server
// still runs an earlier request of the session).
TEST_F(KrtpWire, ResendsKeepTheirNumber) {
    Connect();
    struct Case {
        const char* rule;
        bool newConnection;
        bool waited;
    };
    const Case cases[] = {
        {R"({"verb": "GetInfo", "status": 503, "headers": {"retry-after": "1"}})", false, false},
        {R"({"verb": "GetInfo", "body": "[n:4:long|f=1|s=1|]", "action": "cut-mid"})", true, false},
        {R"({"verb": "GetInfo", "action": "cut"})", true, false},
        {R"({"verb": "GetInfo", "body": "[n:1:g|]", "md5": "bad"})", true, false},
        {R"({"verb": "GetInfo", "status": 518, "reason": "busy"})", false, true},
    };
    for (const Case& c : cases) {
        m_fake.Rule(c.rule);
        m_fake.Rule(R"({"verb": "GetInfo", "body": "[n:2:ok|f=1|]", "md5": "good"})");
        const int accepted = m_fake.Accepted();
        const int64_t slept = m_clock.m_slept;
        NerFileInfo info;
        ASSERT_TRUE(m_fs.GetInfo(u"/f", info, m_e, m_t)) << c.rule << ": " << N(m_t);
        EXPECT_EQ(N(info.m_sName), "ok") << c.rule;
        const std::vector<Request> r = m_fake.Take(2);
        ASSERT_EQ(r.size(), 2u) << c.rule;
        EXPECT_EQ(r[0].seq, r[1].seq) << c.rule;
        EXPECT_EQ(r[0].Header("x-ner-session"), r[1].Header("x-ner-session"));
        EXPECT_EQ(m_fake.Accepted() > accepted, c.newConnection) << c.rule;
        EXPECT_EQ(m_clock.m_slept > slept, c.waited) << c.rule;
    }
}

// Another server id than the session's first: the server was restarted and knows nothing of the
// session, which is made anew (a new session id, Connect and the root folder again); a request
// that names no open file goes again in it, one on an open file fails for its caller to start
// again. A missing id once warns and differs; after a new connect the new id is the session's.
TEST_F(KrtpWire, AChangedServerIdLogsTheSessionInAgain) {
    Connect();
    const std::string session = A(m_fs.SessionId());
    m_fake.Command(R"({"server_id": "SRV-B"})");
    EXPECT_TRUE(m_fs.DeleteFile(u"/f", m_e, m_t)) << N(m_t);
    std::vector<Request> r = m_fake.Take(4);
    ASSERT_EQ(r.size(), 4u) << m_fake.Story();
    EXPECT_EQ(r[0].verb, "DeleteFile");
    EXPECT_EQ(r[0].Header("x-ner-session"), session);
    EXPECT_EQ(r[1].verb, "Connect");
    EXPECT_EQ(r[2].verb, "SetRootDir");
    EXPECT_EQ(r[3].verb, "DeleteFile");
    EXPECT_NE(r[3].Header("x-ner-session"), session);
    EXPECT_EQ(r[1].seq, "1");
    EXPECT_EQ(A(m_fs.ServerId()), "SRV-B");
    // On an open file: the new session has none, so the caller hears of it.
    m_fake.Command(R"({"server_id": "SRV-C"})");
    EXPECT_FALSE(m_fs.SetFilePosn(7, 0, m_e, m_t));
    EXPECT_EQ(m_e, 12u) << N(m_t);
    EXPECT_NE(N(m_t).find("Server has been restarted or replaced: SRV-C != SRV-B"), std::string::npos)
        << N(m_t);
    EXPECT_EQ(A(m_fs.ServerId()), "SRV-C");
    m_fake.Take(3);
    // Without reconnecting allowed (a ping), a change of id fails the call as before.
    m_fs.m_bAllowReconnect = false;
    m_fake.Rule(R"({"verb": "DeleteFile", "headers": {"server-id": "SRV-D"}})");
    EXPECT_FALSE(m_fs.DeleteFile(u"/f", m_e, m_t));
    EXPECT_EQ(m_e, 6u);
    EXPECT_EQ(N(m_t), "Server has been restarted or replaced, cannot continue: SRV-D != SRV-C");
    m_fs.m_bAllowReconnect = true;
    m_fake.Rule(R"({"verb": "DeleteFile", "headers": {"server-id": null}})");
    EXPECT_FALSE(m_fs.DeleteFile(u"/f", m_e, m_t));
    EXPECT_EQ(N(m_t), "Server has been restarted or replaced, cannot continue:  != SRV-C");
    m_fs.Disconnect();
    m_fake.Command(R"({"server_id": "SRV-E"})");
    Connect();
    EXPECT_EQ(A(m_fs.ServerId()), "SRV-E");
    EXPECT_TRUE(m_fs.DeleteFile(u"/f", m_e, m_t)) << N(m_t);
}

// Refusals before any request: a mediated host with a port, a mediated host while the
// installation names no mediator, and a server that refuses connections, which is waited for
// until the connection record's retry time-out, on the loopback address as on any other.
TEST_F(KrtpWire, RefusedBeforeAnyRequest) {
    DWORD eSet = 0;
    CStringW sSet;
    ASSERT_TRUE(NER::KrSetMediatorSettings(NER::KrMediatorSettings(), eSet, sSet)) << N(sSet);
    for (const char* url : {"krtp://pc1.ann.korvelan/x", "krtp://Pc1.Ann.KORVELAN:5000/x"}) {
        EXPECT_FALSE(m_fs.Connect(Record(url), nullptr, m_e, m_t)) << url;
        EXPECT_EQ(m_e, 6u) << url;
    }
    EXPECT_NE(N(m_t).find("you cannot specify port in .korvelan addressing"), std::string::npos) << N(m_t);
    EXPECT_FALSE(m_fs.Connect(Record("krtp://pc1.ann.korvelan/x"), nullptr, m_e, m_t));
    EXPECT_EQ(N(m_t), "The mediator is not configured: the installation sets no KrMediatorHost") << N(m_t);
    EXPECT_EQ(m_fake.Accepted(), 0);

    const int dead = testutil::FreeLoopbackPort();
    KrspFileSys fs;
    CStringW t;
    DWORD e = 0;
    NER::KrConnectInfo record = Record("krtp://127.0.0.1:" + std::to_string(dead) + "/x");
    record.m_RunOpts.m_nRetryTimeoutSec = 0;
    EXPECT_FALSE(fs.Connect(record, nullptr, e, t));
    EXPECT_EQ(e, 14u) << N(t);
    EXPECT_EQ(N(t).rfind("no reply after 0 seconds of attempts (the time limit is 0 seconds): ", 0), 0u)
        << N(t);
}

// A pipelined reply that never comes (the connection cut at every try until the retry time runs
// out) is a failure of the transport, not an answer of the server with status 0.
TEST_F(KrtpWire, APipelinedReplyThatNeverCameIsNoServerAnswer) {
    Connect();
    m_fake.Rule(R"({"verb": "GetInfo", "action": "cut", "times": -1})");
    m_fs.m_retry.m_nTimeoutSec = 0;
    m_fs.m_retry.Reset();
    ASSERT_TRUE(m_fs.GetInfoReq(u"/a", m_e, m_t)) << N(m_t);
    NerFileInfo info;
    EXPECT_FALSE(m_fs.GetInfoResp(info, m_e, m_t));
    EXPECT_EQ(m_e, 14u) << N(m_t);
    EXPECT_EQ(N(m_t).rfind("no reply after ", 0), 0u) << N(m_t);
    const std::vector<Request> r = m_fake.Take(2);
    EXPECT_EQ(r[0].seq, r[1].seq);
    // The session goes on with the next number on a new connection.
    m_fake.Command(R"({"clear": true})");
    EXPECT_TRUE(m_fs.DeleteFile(u"/f", m_e, m_t)) << N(m_t);
    EXPECT_EQ(m_fake.Take(1)[0].seq, "4");
}

// Once a server stayed away for the whole retry time, the operations after it (a sync engine
// makes one for each copy still to do) give up at once instead of waiting that time again each;
// they still try the server, and its first reply starts the waits again.
TEST_F(KrtpWire, AConnectionGivenUpIsNotWaitedForAgainByEachLaterOperation) {
    NER::KrConnectInfo record = Record(m_fake.Url("/data"));
    record.m_RunOpts.m_nRetryTimeoutSec = 3;
    ASSERT_TRUE(m_fs.Connect(record, nullptr, m_e, m_t)) << N(m_t);
    m_fs.m_retry.m_pClock = &m_clock;
    m_fake.Take(2);
    // As each copy routine does.
    auto deleteAsAnOperation = [&] {
        m_clock.m_slept = 0;
        m_fs.BeginOperation();
        return m_fs.DeleteFile(u"/f", m_e, m_t);
    };
    m_fake.Rule(R"({"verb": "DeleteFile", "action": "cut", "times": -1})");
    EXPECT_FALSE(deleteAsAnOperation());
    EXPECT_EQ(m_e, 14u) << N(m_t);
    EXPECT_GT(m_clock.m_slept, 0);
    EXPECT_TRUE(m_fs.m_bConnectionLost.load());
    m_fake.Take(1);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(deleteAsAnOperation());
        EXPECT_EQ(m_e, 14u) << N(m_t);
        EXPECT_EQ(N(m_t).rfind("no reply after ", 0), 0u) << N(m_t);
        EXPECT_EQ(m_clock.m_slept, 0);
        EXPECT_FALSE(m_fake.Take(1).empty()); // the server was tried
    }

    m_fake.Command(R"({"clear": true})");
    EXPECT_TRUE(deleteAsAnOperation()) << N(m_t);
    EXPECT_FALSE(m_fs.m_bConnectionLost.load());
    m_fake.Rule(R"({"verb": "DeleteFile", "action": "cut", "times": -1})");
    EXPECT_FALSE(deleteAsAnOperation());
    EXPECT_GT(m_clock.m_slept, 0);
}

// A server that takes each request and never answers (a hung server whose port still accepts):
// once the connection was given up for it, the operations after it fail at once with the same
// error instead of connecting and waiting the whole reply wait again each; once the job's retry
// time has passed since, one operation tries the server again, and a reply ends it all.
TEST_F(KrtpWire, AServerThatNeverAnswersIsNotWaitedForAgainByEachLaterOperation) {
    NER::KrConnectInfo record = Record(m_fake.Url("/data"));
    record.m_RunOpts.m_nRetryTimeoutSec = 0;
    ASSERT_TRUE(m_fs.Connect(record, nullptr, m_e, m_t)) << N(m_t);
    m_fs.m_retry.m_pClock = &m_clock;
    m_fs.m_nReplyWaitSec = 1;
    m_fake.Take(2);
    auto deleteAsAnOperation = [&](const char16_t* path) {
        m_fs.BeginOperation();
        return m_fs.DeleteFile(path, m_e, m_t);
    };
    m_fake.Rule(R"({"verb": "DeleteFile", "delay": 3600, "times": -1})");
    EXPECT_FALSE(deleteAsAnOperation(u"/first"));
    EXPECT_EQ(m_e, 14u) << N(m_t);
    const std::string given = N(m_t);
    EXPECT_EQ(given.rfind("no reply after ", 0), 0u) << given;
    EXPECT_TRUE(m_fs.m_bConnectionLost.load());
    // Sent again at once on a new connection, as a first send that failed is, and then given up.
    for (const Request& r : m_fake.Take(2))
        EXPECT_EQ(r.Header("uri"), "/first");
    const int accepted = m_fake.Accepted();

    const auto start = std::chrono::steady_clock::now();
    for (const char16_t* path : {u"/a", u"/b", u"/c", u"/d"}) {
        SCOPED_TRACE(N(path));
        EXPECT_FALSE(deleteAsAnOperation(path));
        EXPECT_EQ(m_e, 14u) << N(m_t);
        EXPECT_EQ(N(m_t), given);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(m_fs.m_nReplyWaitSec))
        << "the later operations together took less than one reply wait";
    EXPECT_EQ(m_fake.Accepted(), accepted) << "no later operation connected";

    // The retry time (here the reply wait, the longer) has passed: the server is tried again.
    m_clock.m_now += m_fs.m_nReplyWaitSec;
    EXPECT_FALSE(deleteAsAnOperation(u"/again"));
    EXPECT_EQ(m_e, 14u) << N(m_t);
    for (const Request& r : m_fake.Take(1))
        EXPECT_EQ(r.Header("uri"), "/again") << "the operations in between sent nothing";
    EXPECT_FALSE(deleteAsAnOperation(u"/e"));
    EXPECT_EQ(N(m_t).rfind("no reply after ", 0), 0u) << N(m_t);

    // Answered again: the operations go on.
    m_fake.Command(R"({"clear": true})");
    m_clock.m_now += m_fs.m_nReplyWaitSec;
    EXPECT_TRUE(deleteAsAnOperation(u"/f")) << N(m_t);
    EXPECT_FALSE(m_fs.m_bConnectionLost.load());
    EXPECT_TRUE(deleteAsAnOperation(u"/g")) << N(m_t);
}
