// The own protocol's verbs against the recording fake: the exact requests of the namespace and
// transfer verbs, the replies they take, hostile records refused, reads whose count the body
// does not back, verbs an older server does not know, credentials and TLS.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/krtp_fake.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

using krtptest::Fake;
using krtptest::Record;
using krtptest::Request;
using testutil::A;

namespace {

std::string N(const CStringW& s) {
    return A(NER::NerWideToUtf8(s));
}

class KrtpVerbs : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_fake.Start());
        ASSERT_TRUE(m_fs.Connect(Record(m_fake.Url()), nullptr, m_e, m_t)) << N(m_t);
        m_fake.Take(2);
    }
    void TearDown() override { m_fs.Disconnect(); }

    Fake m_fake;
    KrspFileSys m_fs;
    DWORD m_e = 0;
    CStringW m_t;
};

} // namespace

// Reads: a body as long as the buffer is taken, a longer one refused with nothing copied, and a
// "read" count the body does not back refused: the caller would take bytes that never came.
TEST_F(KrtpVerbs, ReadCountsAreBackedByTheBody) {
    struct Case {
        const char* rule;
        bool ok;
        DWORD got;
        const char* text;
    };
    const Case cases[] = {
        {R"({"verb": "ReadBufPosn", "body": "abcd", "headers": {"read": "4"}})", true, 4, ""},
        {R"({"verb": "ReadBufPosn", "body": "", "headers": {"read": "0"}})", true, 0, ""},
        {R"({"verb": "ReadBufPosn", "body": "abcde", "headers": {"read": "5"}})", false, 0,
         "returned buffer too long"},
        {R"({"verb": "ReadBufPosn", "body": "ab", "headers": {"read": "4"}})", false, 0,
         "the server says it read 4 bytes but sent 2"},
        {R"({"verb": "ReadBufPosn", "body": "ab"})", false, 0, "field 'read' is missing in response"},
    };
    for (const Case& c : cases) {
        m_fake.Rule(c.rule);
        char buffer[4] = {'-', '-', '-', '-'};
        DWORD got = 99;
        const bool ok = m_fs.ReadBufPosn(7, 1000, buffer, 4, got, m_e, m_t);
        EXPECT_EQ(ok, c.ok) << c.rule << ": " << N(m_t);
        if (ok)
            EXPECT_EQ(got, c.got) << c.rule;
        else {
            EXPECT_EQ(m_e, 9u) << c.rule;
            EXPECT_EQ(N(m_t), c.text) << c.rule;
            EXPECT_EQ(got, 99u) << c.rule;
        }
        const Request r = m_fake.Take(1)[0];
        EXPECT_EQ(r.Header("dix"), "7");
        EXPECT_EQ(r.Header("length"), "4");
        EXPECT_EQ(r.Header("position"), "1000");
        EXPECT_EQ(r.Header("uri"), "<none>");
    }
    // The same through the pipelined halves.
    m_fake.Rule(R"({"verb": "ReadBuf", "body": "xy", "headers": {"read": "3"}})");
    ASSERT_TRUE(m_fs.ReadBufReq(2, 4, m_e, m_t));
    char buffer[4];
    DWORD got = 0;
    EXPECT_FALSE(m_fs.ReadBufResp(buffer, 4, got, m_e, m_t));
    EXPECT_EQ(m_e, 9u);
}

// The request lines of the open, move and link verbs.
TEST_F(KrtpVerbs, RequestLinesOfTheVerbs) {
    ASSERT_TRUE(m_fs.OpenFile(3, u"/f", 0x241, m_e, m_t)) << N(m_t);
    Request r = m_fake.Take(1)[0];
    EXPECT_EQ(r.Line(), "POST /OpenFile HTTP/1.1");
    EXPECT_EQ(r.Header("rw-mode"), "64");
    EXPECT_EQ(r.Header("rws-mode"), "577");
    EXPECT_EQ(r.Header("dix"), "3");
    ASSERT_TRUE(m_fs.OpenFile(3, u"/f", 2, m_e, m_t));
    r = m_fake.Take(1)[0];
    EXPECT_EQ(r.Header("rw-mode"), "0");
    EXPECT_EQ(r.Header("rws-mode"), "2");

    ASSERT_TRUE(m_fs.MoveFile(u"/a", u"", m_e, m_t));
    EXPECT_EQ(m_fake.Take(1)[0].Header("dest"), "<none>");
    ASSERT_TRUE(m_fs.MoveFile(u"/a", u"/b c", m_e, m_t));
    EXPECT_EQ(m_fake.Take(1)[0].Header("dest"), "/b%20c");
    ASSERT_TRUE(m_fs.CreateLink(u"/l", u"", m_e, m_t));
    r = m_fake.Take(1)[0];
    EXPECT_NE(r.Head().find("\r\ntarget: \r\n"), std::string::npos) << r.Head();

    // A move with info mode 3 reads the item and both parents, in this order.
    m_fake.Rule(R"({"verb": "MoveFileEx", "body": "[n:1:i|][n:1:p|][n:1:q|]"})");
    NerFileInfo item, from, to;
    ASSERT_TRUE(m_fs.MoveFileEx(u"/a", u"/b", 3, item, from, to, m_e, m_t)) << N(m_t);
    EXPECT_EQ(N(item.m_sName) + N(from.m_sName) + N(to.m_sName), "ipq");
    r = m_fake.Take(1)[0];
    EXPECT_EQ(r.Header("info-mode"), "3");
    m_fake.Rule(R"({"verb": "MoveFileEx", "body": "[n:1:i|]"})");
    EXPECT_FALSE(m_fs.MoveFileEx(u"/a", u"/b", 3, item, from, to, m_e, m_t));
    EXPECT_EQ(N(m_t).rfind("MoveFileEx body: ", 0), 0u) << N(m_t);

    // GetInfo of a missing item: code 17 and the reset record.
    m_fake.Rule(R"({"verb": "GetInfo", "headers": {"not-found": "1"}, "body": "[n:1:x|]"})");
    NerFileInfo info;
    info.m_sName = u"old";
    EXPECT_FALSE(m_fs.GetInfo(u"/x", info, m_e, m_t));
    EXPECT_EQ(m_e, 17u);
    EXPECT_EQ(N(m_t), "Not Found");
    EXPECT_TRUE(info.m_sName.IsEmpty());
}

// Records a hostile server sends: names that leave their folder or name another item, and a
// changed path that climbs out; none reaches the caller.
TEST_F(KrtpVerbs, HostileRecordsAreRefused) {
    m_fake.Rule(R"({"verb": "ListDir", "body": "[n:2:ok|f=1|][n:5:../up|f=1|]"})");
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(m_fs.ListDir(u"/d", items, m_e, m_t));
    EXPECT_EQ(m_e, 9u);
    ASSERT_EQ(items.GetCount(), 1u);
    EXPECT_EQ(N(items.GetHead().m_sName), "ok");

    m_fake.Rule(R"({"verb": "ListDirEx", "body": "[a[n:3:a\\b|f=1|]]"})");
    CNerList<NerFileInfoEx> ex;
    EXPECT_FALSE(m_fs.ListDirEx(u"/d", 0, 0, CNerList<CStringW>(), ex, m_e, m_t));
    EXPECT_EQ(m_e, 9u);
    EXPECT_EQ(ex.GetCount(), 0u);

    m_fake.Rule(R"({"verb": "GetChangedItems", "body": "[n:10:/a/../../x|t=2|]"})");
    CNerList<ChangedItem> changes;
    EXPECT_FALSE(m_fs.GetChangedItems(changes, m_e, m_t));
    EXPECT_EQ(m_e, 9u);
    EXPECT_EQ(changes.GetCount(), 0u);
    EXPECT_EQ(m_fake.Take(3)[2].Header("uri"), "<none>");
}

// Mount points as names: only the computer of a session on the server's local file system,
// at the root folder of no folder, may list one, and only a clean one. A server that sends one
// in an ordinary folder, or for a session on another file system, is refused as before.
TEST(KrtpComputerListing, MountPointNamesOnlyAtALocalFileSystemsComputer) {
    struct Case {
        const char* server; // the g-server of the Connect reply
        const char16_t* path;
        const char* body;
        bool ok;
    } cases[] = {
        {"file:///srv", u"", "[n:1:/|f=1|][n:5:/boot|f=1|][n:5:~user|f=1|]", true},
        {"file:///srv", u"/", "[n:8:/mnt/usb|f=1|]", true},
        {"FILE:///srv", u"", "[n:5:/boot|f=1|]", true},
        {"file:///srv", u"", "[n:7:/a/../b|f=1|]", false},
        {"file:///srv", u"", "[n:5:/a//b|f=1|]", false},
        {"file:///srv", u"", "[n:2:/.|f=1|]", false},
        {"file:///srv", u"", "[n:3:a/b|f=1|]", false},
        {"file:///srv", u"/d", "[n:5:/boot|f=1|]", false},
        {"file:///srv", u"/d", "[n:1:/|f=1|]", false},
        {"qhome://S0", u"", "[n:5:/boot|f=1|]", false},
        {"", u"", "[n:1:/|f=1|]", false},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.server) + " " + N(c.path) + " " + c.body;
        Fake fake;
        ASSERT_TRUE(fake.Start());
        fake.Rule(std::string(R"({"verb": "Connect", "headers": {"g-server": ")") + c.server +
                  R"(", "g-root-folder": ""}})");
        KrspFileSys fs;
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(fs.Connect(Record(fake.Url()), nullptr, e, t)) << what << ": " << N(t);
        fake.Rule(std::string(R"({"verb": "ListDir", "body": ")") + c.body + R"("})");
        CNerList<NerFileInfo> items;
        EXPECT_EQ(fs.ListDir(c.path, items, e, t), c.ok) << what << ": " << N(t);
        if (!c.ok) {
            EXPECT_EQ(e, 9u) << what;
            EXPECT_TRUE(items.IsEmpty()) << what;
        }
        // The extended listing wraps each record in one of its own.
        std::string exBody;
        for (size_t at = 0, end; at < std::strlen(c.body); at = end + 2) {
            end = std::string(c.body).find("|]", at);
            exBody += "[a" + std::string(c.body).substr(at, end + 2 - at) + "]";
        }
        fake.Rule(R"({"verb": "ListDirEx", "body": ")" + exBody + R"("})");
        CNerList<NerFileInfoEx> ex;
        EXPECT_EQ(fs.ListDirEx(c.path, 0, 0, CNerList<CStringW>(), ex, e, t), c.ok) << what << ": " << N(t);
        fs.Disconnect();
    }
}

// The namespace verbs' own reading of a reply: "not-found" only as "1", the link target
// unescaped and checked as UTF-8, the folder-existed flag set and cleared by each MakeFolder,
// the deletions reading only the parent's record, and a ping that never retries.
TEST_F(KrtpVerbs, NamespaceRepliesReadTheirOwnWay) {
    NerFileInfo info;
    info.m_sName = u"stale";
    m_fake.Rule(R"({"verb": "GetInfo", "headers": {"not-found": "1"}, "body": "[n:1:x|]"})");
    EXPECT_FALSE(m_fs.GetInfo(u"/gone", info, m_e, m_t));
    EXPECT_EQ(m_e, 17u);
    EXPECT_EQ(N(m_t), "Not Found");
    EXPECT_TRUE(info.m_sName.IsEmpty()) << "the caller's record is reset";
    EXPECT_EQ(info.m_nSize, -1);
    m_fake.Rule(R"({"verb": "GetInfo", "headers": {"not-found": "0"}, "body": "[n:1:x|]"})");
    ASSERT_TRUE(m_fs.GetInfo(u"/x", info, m_e, m_t)) << N(m_t);
    EXPECT_EQ(N(info.m_sName), "x");

    struct Link {
        const char* rule;
        bool ok;
        const char* target;
        bool drill;
        DWORD code;
    } const links[] = {
        {R"({"verb": "GetLinkInfo", "headers": {"target-path": "/a%20b/%C3%A9", "must-drill-down": "1"}})",
         true, "/a b/\xC3\xA9", true, 0},
        {R"({"verb": "GetLinkInfo", "headers": {"target-path": "rel", "must-drill-down": "yes"}})", true,
         "rel", false, 0},
        {R"({"verb": "GetLinkInfo"})", false, "no 'target-path' header in server response", false, 9},
        {R"({"verb": "GetLinkInfo", "headers": {"target-path": "%FFx"}})", false, "bad UTF-8", false, 6},
    };
    for (const Link& c : links) {
        m_fake.Rule(c.rule);
        CStringW target;
        bool drill = true;
        const bool ok = m_fs.GetLinkInfo(u"/l", target, drill, m_e, m_t);
        EXPECT_EQ(ok, c.ok) << c.rule << ": " << N(m_t);
        EXPECT_EQ(drill, c.drill) << c.rule;
        if (ok) {
            EXPECT_EQ(N(target), c.target) << c.rule;
        } else {
            EXPECT_EQ(m_e, c.code) << c.rule;
            EXPECT_NE(N(m_t).find(c.target), std::string::npos) << N(m_t);
        }
    }

    m_fake.Rule(R"({"verb": "MakeFolder", "headers": {"created-already": "1"}})");
    ASSERT_TRUE(m_fs.MakeFolder(u"/d", m_e, m_t)) << N(m_t);
    EXPECT_TRUE(m_fs.m_bCreatedAlready);
    ASSERT_TRUE(m_fs.MakeFolder(u"/d", m_e, m_t)) << N(m_t);
    EXPECT_FALSE(m_fs.m_bCreatedAlready) << "a reply without the header clears it";

    // A deletion has no item left to describe: with bit 0 alone the body is not read at all.
    NerFileInfo parent;
    m_fake.Rule(R"({"verb": "DeleteFileEx", "body": "not a record"})");
    EXPECT_TRUE(m_fs.DeleteFileEx(u"/f", 1, parent, m_e, m_t)) << N(m_t);
    m_fake.Rule(R"({"verb": "DeleteFileEx", "body": "not a record"})");
    EXPECT_FALSE(m_fs.DeleteFileEx(u"/f", 2, parent, m_e, m_t));
    EXPECT_EQ(N(m_t).rfind("DeleteFileEx body: ", 0), 0u) << N(m_t);
    EXPECT_EQ(m_e, 6u);
    m_fake.Take(10);

    // A ping on a connection that dies is not retried, and leaves reconnecting forbidden.
    m_fake.Rule(R"({"verb": "SimplePing", "action": "cut"})");
    EXPECT_FALSE(m_fs.Ping(m_e, m_t));
    EXPECT_FALSE(m_fs.m_bAllowReconnect);
    const std::vector<Request> pings = m_fake.Take(1);
    EXPECT_EQ(pings.size(), 1u) << m_fake.Story();
    EXPECT_EQ(pings[0].verb, "SimplePing");
    EXPECT_EQ(pings[0].Header("uri"), "<none>");
    m_fake.Rule(R"({"verb": "SimplePing"})");
    EXPECT_TRUE(m_fs.Ping(m_e, m_t)) << N(m_t);
    EXPECT_TRUE(m_fs.m_bAllowReconnect);
}

// The transfer verbs' own reading of a reply: an empty destination sends no line, the info
// records read only as the mode asks, the checksum replies' required headers, and a close that
// a plain stop does not keep from the server.
TEST_F(KrtpVerbs, TransferRepliesReadTheirOwnWay) {
    ASSERT_TRUE(m_fs.CopyFileFs(u"/a", u"", m_e, m_t)) << N(m_t);
    ASSERT_TRUE(m_fs.CopyFileFs(u"/a", u"/b c", m_e, m_t)) << N(m_t);
    std::vector<Request> got = m_fake.Take(2);
    EXPECT_EQ(got[0].Header("dest"), "<none>");
    EXPECT_EQ(got[1].Header("dest"), "/b%20c");

    NerFileInfo info, parent;
    info.m_sName = u"stale";
    m_fake.Rule(R"({"verb": "OpenFileEx", "body": "[n:1:p|]"})");
    ASSERT_TRUE(m_fs.OpenFileEx(4, u"/f", 1, 2, info, parent, m_e, m_t)) << N(m_t);
    EXPECT_TRUE(info.m_sName.IsEmpty());
    EXPECT_EQ(N(parent.m_sName), "p");
    m_fake.Rule(R"({"verb": "OpenFileEx", "body": "not a record"})");
    ASSERT_TRUE(m_fs.OpenFileEx(4, u"/f", 1, 0, info, parent, m_e, m_t)) << N(m_t);
    EXPECT_TRUE(parent.m_sName.IsEmpty()) << "both records come back cleared";
    m_fake.Rule(R"({"verb": "CloseFileEx", "body": "not a record"})");
    EXPECT_TRUE(m_fs.CloseFileEx(4, u"/f", 0, info, m_e, m_t)) << N(m_t);

    struct Check {
        const char* rule;
        std::function<bool(DWORD&, CStringW&)> call;
        const char* text;
    };
    CStringA crc, sum;
    DWORD n = 0;
    ULONGLONG length = 7;
    const Check checks[] = {
        {R"({"verb": "ReadBufCrcPosn"})",
         [&](DWORD& e, CStringW& t) { return m_fs.ReadBufCrcPosn(4, 0, crc, 16, n, e, t); }, "no crc header"},
        {R"({"verb": "ReadBufCrc"})",
         [&](DWORD& e, CStringW& t) { return m_fs.ReadBufCrc(4, crc, 16, n, e, t); },
         "field 'read' is missing in response"},
        {R"({"verb": "GetFileCheckSum", "headers": {"read": "42"}})",
         [&](DWORD& e, CStringW& t) { return m_fs.GetFileCheckSum(u"/f", 0, sum, length, e, t); },
         "no cksum header"},
    };
    for (const Check& c : checks) {
        m_fake.Rule(c.rule);
        EXPECT_FALSE(c.call(m_e, m_t)) << c.rule;
        EXPECT_EQ(m_e, 9u) << c.rule;
        EXPECT_EQ(N(m_t), c.text) << c.rule;
    }
    EXPECT_EQ(length, 42u) << "the size is the server's before the checksum is looked for";
    m_fake.Take(6);

    // A stop already asked for: the close still reaches the server and is answered.
    krtptest::QuietSink sink;
    sink.RequestStop(false, "user");
    m_fs.SetProgress(&sink);
    m_fake.Rule(R"({"verb": "CloseFile"})");
    EXPECT_TRUE(m_fs.CloseFile(4, m_e, m_t)) << N(m_t);
    m_fs.SetProgress(nullptr);
    got = m_fake.Take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].verb, "CloseFile");
    EXPECT_EQ(got[0].Header("dix"), "4");
}

// A server that does not know a verb answers 400 "Unrecognized verb ...": the caller gets the
// base's "not implemented" and falls back, as with a store that has no such operation.
TEST_F(KrtpVerbs, VerbsTheServerDoesNotKnowAreNotImplemented) {
    const char* unknown =
        R"({"status": 400, "reason": "Unrecognized verb %s. Update Korvelan server to the latest version to fix this.",
                              "headers": {"x-ner-err": "9"}, "verb": "%s"})";
    for (const char* verb : {"DownloadThumb", "GetFileIdentifier"}) {
        char rule[400];
        std::snprintf(rule, sizeof rule, unknown, verb, verb);
        m_fake.Rule(rule);
    }
    CStringA image;
    DWORD w = 10, h = 10;
    EXPECT_FALSE(m_fs.DownloadThumb(u"/p.jpg", image, w, h, m_e, m_t));
    EXPECT_EQ(m_e, 6u);
    EXPECT_EQ(N(m_t), "DownloadThumb not implemented");
    ULONGLONG id = 5;
    EXPECT_FALSE(m_fs.GetFileIdentifier(u"/p.jpg", id, m_e, m_t));
    EXPECT_EQ(m_e, 6u);
    EXPECT_EQ(N(m_t), "GetFileIdentifier not implemented");
    EXPECT_EQ(id, 0u);
    // Another refusal of the server stays the server's.
    m_fake.Rule(
        R"({"verb": "GetFileIdentifier", "status": 500, "reason": "gone", "headers": {"x-ner-err": "17"}})");
    EXPECT_FALSE(m_fs.GetFileIdentifier(u"/p.jpg", id, m_e, m_t));
    EXPECT_EQ(m_e, 17u);
}

// Credentials go only through HTTP authentication: Digest is answered; Basic only over TLS or
// to the loopback address, unless the caller allows it.
TEST(KrtpAuth, BasicIsNotSentInTheClearToAnotherHost) {
    Fake fake;
    ASSERT_TRUE(fake.Start());
    struct Case {
        const char* host;
        const char* scheme;
        bool allow;
        bool ok;
    };
    const Case cases[] = {
        {"127.0.0.1", "digest", false, true}, {"localhost", "digest", false, true},
        {"127.0.0.1", "basic", false, true},  {"localhost", "basic", false, false},
        {"localhost", "basic", true, true},
    };
    for (const Case& c : cases) {
        fake.Command(R"({"clear": true})");
        fake.Rule(std::string(R"({"verb": "Connect", "action": ")") + c.scheme + R"("})");
        KrspFileSys fs;
        NER::KrConnectInfo conn =
            Record("krtp://" + std::string(c.host) + ":" + std::to_string(fake.Port()) + "/d");
        conn.SetPasswordPlain(u"s3cret");
        fs.m_bAllowPlainBasicAuth = c.allow;
        DWORD e = 0;
        CStringW t;
        EXPECT_EQ(fs.Connect(conn, nullptr, e, t), c.ok) << c.host << " " << c.scheme << ": " << N(t);
        const std::vector<Request> r = fake.Take(c.ok ? 3 : 1);
        EXPECT_EQ(r[0].Header("authorization"), "<none>");
        if (c.ok) {
            const std::string scheme = c.scheme;
            EXPECT_EQ(Request::Lower(r[1].Header("authorization").substr(0, scheme.size())), scheme);
            EXPECT_EQ(r[0].seq, r[1].seq);
        } else {
            EXPECT_EQ(e, 2u);
            EXPECT_NE(N(t).find("Basic"), std::string::npos) << N(t);
        }
        if (fs.IsConnected()) {
            fs.Disconnect();
            fake.Take(1);
        }
    }
}

// krtps: a chain the installation trusts is accepted; a certificate for another name, and a
// self-signed one, are refused.
// The SHA-256 fingerprint of a certificate file, in the form a connection record pins.
std::string PinOf(const std::string& certFile) {
    FILE* f = std::fopen(certFile.c_str(), "r");
    if (f == nullptr)
        return std::string();
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (cert == nullptr)
        return std::string();
    const std::string pin = A(NER::NerSslCertFingerprint(cert));
    X509_free(cert);
    return pin;
}

TEST(KrtpTls, ServerCertificatesAreVerified) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    // A pinned fingerprint is how a server's self-signed certificate is trusted, that one only.
    enum Pin { kNoPin, kOwnPin, kOtherPin };
    struct Case {
        const char* name;
        testca::CertOptions options;
        Pin pin;
        bool ok;
    };
    const Case cases[] = {
        {"good", {.dns = {"localhost"}, .ips = {"127.0.0.1"}}, kNoPin, true},
        {"other", {.dns = {"other.example"}}, kNoPin, false},
        {"self", {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .issuer = "self"}, kNoPin, false},
        {"self-pinned", {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .issuer = "self"}, kOwnPin, true},
        {"self-other-pin", {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .issuer = "self"}, kOtherPin, false},
    };
    const std::string otherPin = PinOf(tls.Issue("unrelated", {.dns = {"localhost"}}).cert);
    ASSERT_FALSE(otherPin.empty());
    for (const Case& c : cases) {
        const testca::Issued leaf = tls.Issue(c.name, c.options);
        Fake fake;
        ASSERT_TRUE(fake.Start({"--cert", leaf.chain, "--key", leaf.key}));
        KrspFileSys fs;
        NER::KrConnectInfo conn = Record(fake.Url("/d", "krtps"));
        conn.m_bBadCerts = true; // not a way round the check
        if (c.pin != kNoPin) {
            const std::string pin = c.pin == kOwnPin ? PinOf(leaf.cert) : otherPin;
            ASSERT_FALSE(pin.empty()) << c.name;
            conn.m_sCertPinA = pin.c_str();
        }
        DWORD e = 0;
        CStringW t;
        EXPECT_EQ(fs.Connect(conn, nullptr, e, t), c.ok) << c.name << ": " << N(t);
        if (c.ok) {
            EXPECT_EQ(fake.Take(2)[0].Line(), "POST /Connect HTTP/1.1");
            EXPECT_EQ(A(NER::NerWideToUtf8(fs.GetRootUrlPrefix())).rfind("krtps://127.0.0.1:", 0), 0u);
        } else {
            EXPECT_NE(e, 0u) << c.name;
        }
        if (c.pin == kOtherPin) {
            EXPECT_EQ(e, 5u) << N(t);
            EXPECT_NE(N(t).find(otherPin), std::string::npos) << "the text names the pin: " << N(t);
        }
        fs.Disconnect();
    }
}

// The metadata verbs: which time lines go, in which order; the owner and access texts both ways;
// the attribute map's body.
TEST_F(KrtpVerbs, MetadataLinesAndReplies) {
    ASSERT_TRUE(m_fs.SetFileModTime(u"/f", 4294967295u, 0, m_e, m_t));
    Request r = m_fake.Take(1)[0];
    EXPECT_EQ(r.Header("mod-time"), "4294967295");
    EXPECT_EQ(r.Header("cre-time"), "<none>");
    NerFileInfo info;
    m_fake.Rule(R"({"verb": "SetFileModTimeByHandleEx", "body": "[n:1:f|m=7|]"})");
    ASSERT_TRUE(m_fs.SetFileModTimeByHandleEx(9, 7, 1, 1, info, m_e, m_t)) << N(m_t);
    EXPECT_EQ(info.m_nModTime, 7u);
    const std::string head = m_fake.Take(1)[0].Head();
    EXPECT_LT(head.find("dix: 9"), head.find("info-mode: 1"));
    EXPECT_LT(head.find("info-mode: 1"), head.find("mod-time: 7"));
    EXPECT_LT(head.find("mod-time: 7"), head.find("cre-time: 1"));

    DWORD mod = 5, cre = 5;
    m_fake.Rule(R"({"verb": "GetFileModTime", "headers": {"mod-time": "12"}})");
    ASSERT_TRUE(m_fs.GetFileModTime(u"/f", mod, cre, m_e, m_t));
    EXPECT_EQ(mod, 12u);
    EXPECT_EQ(cre, 0u);
    EXPECT_FALSE(m_fs.GetFileModTime(u"/f", mod, cre, m_e, m_t));
    EXPECT_EQ(m_e, 9u);
    EXPECT_EQ(N(m_t), "field 'mod-time' is missing in response");

    ASSERT_TRUE(m_fs.SetFileOwner(u"/f", u"", m_e, m_t));
    EXPECT_NE(m_fake.Take(3)[2].Head().find("\r\nowner: \r\n"), std::string::npos);
    CStringW owner = u"x";
    ASSERT_TRUE(m_fs.GetFileOwner(u"/f", owner, m_e, m_t));
    EXPECT_TRUE(owner.IsEmpty());
    m_fake.Rule(R"({"verb": "GetFileACL", "headers": {"acl": "user:j\u00c3\u00b6rg:rw-"}})");
    CStringW acl;
    ASSERT_TRUE(m_fs.GetFileACL(u"/f", acl, m_e, m_t));
    EXPECT_EQ(N(acl), "user:j\xC3\xB6rg:rw-");
    ASSERT_TRUE(m_fs.SetFileOwnerACL(u"/f", u"u:\u00fc:\u03a9", m_e, m_t));
    EXPECT_EQ(m_fake.Take(3)[2].Body(), "u:\xFC:?");
    m_fake.Rule(R"({"verb": "GetFileOwnerACL", "body_hex": "4f3a61004f3a62"})");
    CStringW ownerAcl;
    ASSERT_TRUE(m_fs.GetFileOwnerACL(u"/f", ownerAcl, m_e, m_t));
    EXPECT_EQ(N(ownerAcl), "O:a");

    KrExtAttrMap attrs;
    ASSERT_TRUE(m_fs.SetExtendedAttrs(u"/f", attrs, m_e, m_t));
    EXPECT_EQ(m_fake.Take(2)[1].Body(), "[m()]");
    m_fake.Rule(R"({"verb": "GetExtendedAttrs", "body": "[m(\n:1:k|!1<a>\n:1:k|!1<b>)]"})");
    EXPECT_FALSE(m_fs.GetExtendedAttrs(u"/f", attrs, m_e, m_t));
    EXPECT_EQ(m_e, 6u);
    EXPECT_EQ(N(m_t), "GetInfo body: key already in StrA RbMap: k");
}

// The server's capability lines: a line that does not read empties what came before it; some
// ids answer the same whatever the server says.
TEST(KrtpProps, CapabilityLines) {
    struct Case {
        const char* body;
        int id;
        bool value;
    };
    const Case cases[] = {
        {"#5=1\n#6=0", 5, true},
        {"#5=1\n#6=0", 6, false},
        {"#5=1\nfoo\n#6=1", 5, false},
        {"#5=1\nfoo\n#6=1", 6, true},
        {"#5=1\n\n#6=1\n", 5, false},
        {"#34=1", 34, false},
        {"", 26, true},
        {"#26=0", 26, false},
        {"#100=0", 100, true},
    };
    for (const Case& c : cases) {
        KrspFileSys fs;
        NerHttpTxn reply;
        reply.m_sRespBodyA = c.body;
        EXPECT_TRUE(fs.GetFSprops(reply));
        EXPECT_EQ(fs.GetFSpropBool(c.id), c.value) << c.body << " #" << c.id;
    }
    KrspFileSys piped(true), plain(false);
    EXPECT_EQ(piped.GetFSpropInt(NER::kKrPropBlockDepth), 10);
    EXPECT_EQ(plain.GetFSpropInt(NER::kKrPropBlockDepth), 0);
    EXPECT_EQ(piped.GetFSpropInt(NER::kKrPropTransferSize), 262144);
}
