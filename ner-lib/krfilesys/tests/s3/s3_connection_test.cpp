// How the S3 backend reaches its server: s3s:// over TLS, trusted through the tests' CA and
// refused on a certificate that does not prove the server; and plain s3:// behind an HTTP
// proxy, tunnelled with CONNECT so that the signed request arrives as it was signed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/s3/S3FileSys.h"
#include "krfilesys/tests/support/cloud_test_util.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/net/ner-ssl.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/tls_test_util.h"

using namespace NER;
using fstest::RecordingSink;
using fstest::U8;

namespace {

struct Connected {
    S3FileSysNerSock fs;
    RecordingSink sink;
    DWORD eErr = 0;
    CStringW sErr;
};

// A small round: a folder, a file in it, its listing and its body back.
::testing::AssertionResult Round(Connected& c) {
    if (!c.fs.MakeFolder(u"/sub", c.eErr, c.sErr))
        return ::testing::AssertionFailure() << "MakeFolder: " << U8(c.sErr);
    const std::string body = "over the connection under test";
    if (!c.fs.OpenUpload(u"/sub/f.txt", body.size(), c.eErr, c.sErr) ||
        !c.fs.UploadBuf(body.data(), static_cast<DWORD>(body.size()), c.eErr, c.sErr) ||
        !c.fs.CloseUpload(true, c.eErr, c.sErr))
        return ::testing::AssertionFailure() << "upload: " << U8(c.sErr);
    CNerList<NerFileInfo> items;
    if (!c.fs.ListDir(u"/sub", items, c.eErr, c.sErr) || items.GetCount() != 1)
        return ::testing::AssertionFailure() << "listing: " << U8(c.sErr);
    std::string back(100, '\0');
    DWORD got = 0;
    if (!c.fs.OpenDownload(u"/sub/f.txt", body.size(), c.eErr, c.sErr) ||
        !c.fs.DownloadBuf(back.data(), static_cast<DWORD>(back.size()), got, c.eErr, c.sErr) ||
        !c.fs.CloseDownload(true, c.eErr, c.sErr))
        return ::testing::AssertionFailure() << "download: " << U8(c.sErr);
    back.resize(got);
    if (back != body)
        return ::testing::AssertionFailure() << "read back: " << back;
    return ::testing::AssertionSuccess();
}

// The program's proxy for as long as the object lives.
class ScopedProxy {
public:
    explicit ScopedProxy(int port) : m_saved(NerGetEffectiveProxy()) {
        NerProxySettings settings;
        settings.m_bUseProxy_Manual = true;
        settings.m_sHost = "127.0.0.1";
        settings.m_nPort = port;
        NerSetEffectiveProxy(settings);
    }
    ~ScopedProxy() { NerSetEffectiveProxy(m_saved); }

private:
    NerProxySettings m_saved;
};

} // namespace

TEST(S3Connection, TlsTrustsTheCaAndRefusesACertificateThatDoesNotProveTheServer) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued good = tls.Issue("s3-good", {.ips = {"127.0.0.1"}});
    const testca::Issued named = tls.Issue("s3-named", {.dns = {"other.test"}});
    const testca::Issued self = tls.Issue("s3-self", {.ips = {"127.0.0.1"}, .issuer = "self"});
    // The installation of the service rows has a machine root of its own: the CA's roots go
    // there too.
    s3test::LoopbackDefaults defaults(u"127.0.0.1");
    cloudtest::TrustTestCa(tls);

    const struct {
        const char* what;
        const testca::Issued* leaf;
        std::string refusal; // a part of the error text; empty: the round passes
    } rows[] = {
        {"a certificate of the tests' CA for the address", &good, ""},
        {"a certificate of the CA for another name", &named, "didn't match server name '127.0.0.1'"},
        {"a self-signed certificate", &self, "self-signed certificate"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        s3test::Fake fake;
        ASSERT_TRUE(fake.Start({"--cert", row.leaf->chain, "--tls-key", row.leaf->key}));
        Connected c;
        const std::string url = "s3s://127.0.0.1:" + std::to_string(fake.Port()) + "/b/dir";
        const bool connected = c.fs.Connect(s3test::Record(url), &c.sink, c.eErr, c.sErr);
        if (row.refusal.empty()) {
            ASSERT_TRUE(connected) << U8(c.sErr);
            EXPECT_TRUE(Round(c));
            EXPECT_EQ(c.fs.GetDefaultPort(), 443);
            EXPECT_FALSE(fake.Take().empty());
            continue;
        }
        const bool worked = connected && c.fs.MakeFolder(u"/sub", c.eErr, c.sErr);
        EXPECT_FALSE(worked);
        EXPECT_NE(U8(c.sErr).find(row.refusal), std::string::npos) << U8(c.sErr);
        EXPECT_TRUE(fake.Take().empty()) << "a request went to a server that did not prove itself";
        EXPECT_TRUE(fake.Objects().empty());
    }
}

// Through tinyproxy, plain HTTP goes in a CONNECT tunnel: a proxy that rewrote the request line
// or the head (as it does with absolute URIs) would break the signature, and the fake checks it.
TEST(S3Connection, BehindAProxyThePlainSignedRequestArrivesUnchangedInATunnel) {
    s3test::LoopbackDefaults defaults(u".example.invalid");
    testutil::TempFolder folder("kr-s3-proxy");
    httptest::Tinyproxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start(folder.Path(), &error)) << error << " (tools/install-deps installs tinyproxy)";
    const ScopedProxy through(proxy.Port());

    s3test::Fake fake;
    ASSERT_TRUE(fake.Start());
    // 127.0.0.1 written as one number: a dotted loopback address is reached without the proxy.
    const std::string host = "2130706433:" + std::to_string(fake.Port());
    KrConnectInfo conn = s3test::Record("s3://" + host + "/b/dir");
    conn.m_bUseProxy = true;
    Connected c;
    ASSERT_TRUE(c.fs.Connect(conn, &c.sink, c.eErr, c.sErr)) << U8(c.sErr);
    EXPECT_TRUE(Round(c));
    EXPECT_TRUE(c.fs.m_connParams.m_bProxyTunnelAlways);

    const std::vector<s3test::Request> rs = fake.Take();
    ASSERT_FALSE(rs.empty());
    for (const s3test::Request& r : rs) {
        EXPECT_EQ(r.target.rfind("/b/", 0), 0u) << "the request line kept its own target: " << r.target;
        EXPECT_EQ(r.Header("Host"), host);
        EXPECT_EQ(r.Header("Authorization").rfind("AWS AKIDTEST:", 0), 0u);
    }
    EXPECT_EQ(fake.Objects(), (std::vector<std::string>{"b dir/sub/ 0 d41d8cd98f00b204e9800998ecf8427e",
                                                        "b dir/sub/f.txt 30 " +
                                                            std::string(NerMd5Hex("over the connection under test", 30)
                                                                            .GetString())}));
    std::string line;
    while (proxy.ReadLine(line, 300)) {
    }
    EXPECT_NE(proxy.Output().find("CONNECT " + host), std::string::npos) << proxy.Output();
    EXPECT_EQ(proxy.Output().find("GET http://"), std::string::npos) << proxy.Output();
}
