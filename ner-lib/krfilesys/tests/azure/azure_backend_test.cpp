// The Azure blob backend against the cloud harness's Azure fake, which checks every
// SharedKeyLite signature by the published scheme: connection, the namespace operations,
// transfers, and the retry and error rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/azure/AzureFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/azure_fake.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/formats/ner-crypt.h"

using namespace NER;
using fstest::FakeClock;
using fstest::RecordingSink;
using fstest::U8;
using s3test::Fake;
using s3test::LoopbackDefaults;
using s3test::Request;

namespace {

using aztest::AzureDefaults;
using aztest::Backend;
using aztest::Bytes;
using aztest::kAccount;
using aztest::kKey;
using aztest::Md5;
using aztest::Record;
using aztest::StartAzure;
using aztest::Url;

std::string Line(const Request& r) {
    return r.method + " " + r.target;
}

} // namespace

// The URL's host names the account, which must be the user id as it stands.
TEST(AzureBackend, ConnectTable) {
    AzureDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartAzure(fake));
    const std::string port = std::to_string(fake.Port());
    struct Case {
        std::string url;
        const char* user;
        DWORD kind;
        std::string text;
    } cases[] = {
        {Url(fake), "acct", 0, ""},
        {Url(fake), "Acct", 6,
         "Account name acct in URL does not match user ID Acct. Must have same account name in both the URL "
         "and ID "
         "fields, URL must be in format azure://accountname.blob.localhost/path"},
        {"azure://blob.localhost:" + port + "/photos", "acct", 6,
         "Account name not specified in URL, must be in this format: "
         "azure://accountname.blob.localhost/container/path"},
        // Another host is an endpoint that serves the account in its path: the URL's user, or
        // the path's first folder; neither given, the refusal shows both forms.
        {"azure://127.0.0.1:" + port, "", 6,
         "Account name not specified in URL azure://127.0.0.1:" + port +
             ": write azure://<account>.blob.localhost/<container>/<path>, or for an endpoint that serves "
             "the "
             "account in its path (an emulator, Azure Stack) "
             "azure://<account>:<key>@<host>:<port>/<container>/<path>"},
        {"azure://acct-blob.localhost:" + port + "/photos", "acct", 6,
         "Bad Windows Azure URL azure://acct-blob.localhost:" + port +
             "/photos, must be in this format: azure://accountname.blob.localhost/container/path"},
        // The key is good and the container is not there yet: connected, the container told by
        // its name when it is asked for.
        {Url(fake, "/nothere"), "acct", 0, ""},
    };
    for (const Case& c : cases) {
        Backend b;
        const bool ok = b.Connect(Record(c.url, c.user));
        EXPECT_EQ(ok, c.kind == 0) << c.url << " " << U8(b.sErr);
        if (!ok) {
            EXPECT_EQ(b.eErr, c.kind) << c.url;
            EXPECT_EQ(U8(b.sErr).substr(0, c.text.size()), c.text) << c.url;
        }
    }
    std::vector<Request> rs = fake.Take();
    ASSERT_EQ(rs.size(), 2u) << fake.Story(rs);
    EXPECT_EQ(Line(rs[0]), "GET /photos?comp=list&restype=container");
    EXPECT_EQ(rs[0].Header("Host"), "acct.blob.localhost:" + port);
    EXPECT_EQ(rs[0].Header("x-ms-version"), "2016-05-31");
    EXPECT_EQ(rs[0].Header("Authorization").rfind("SharedKeyLite acct:", 0), 0u);

    Backend missing;
    ASSERT_TRUE(missing.Connect(Record(Url(fake, "/nothere"), "acct"))) << U8(missing.sErr);
    NerFileInfo info;
    EXPECT_FALSE(missing.fs.GetInfo(u"", info, missing.eErr, missing.sErr));
    EXPECT_EQ(missing.eErr, 17u);
    EXPECT_EQ(U8(missing.sErr), "container 'nothere' not found");

    // A wrong key is refused by the service's signature check, and its text tells what to mend.
    Backend wrong;
    EXPECT_FALSE(wrong.Connect(Record(Url(fake), "acct", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")));
    EXPECT_EQ(wrong.eErr, 2u);
    EXPECT_EQ(
        U8(wrong.sErr).rfind("Azure rejects your account name (UserID) or Shared Access Key (Password): ", 0),
        0u)
        << U8(wrong.sErr);
}

// The account key written into the URL, as the emulator's published account and key (Base64,
// with "/" in it): percent-escaped it is the key; written raw its "/" ends the host part, and the
// refusal says how to write it and shows no part of it.
TEST(AzureBackend, AccountKeyInTheUrl) {
    AzureDefaults defaults;
    Fake fake;
    ASSERT_TRUE(
        fake.StartWith({"--service", "azure", "--key", aztest::kEmulatorAccount, "--secret",
                        aztest::kEmulatorKey, "--host-suffix", "blob.localhost", "--bucket", "photos"}));
    const std::string key = aztest::kEmulatorKey;
    std::string escaped;
    for (char c : key)
        escaped += c == '/' ? "%2F" : c == '+' ? "%2B" : c == '=' ? "%3D" : std::string(1, c);
    const std::string host =
        std::string(aztest::kEmulatorAccount) + ".blob.localhost:" + std::to_string(fake.Port()) + "/photos";
    const std::string user = std::string("azure://") + aztest::kEmulatorAccount + ":";
    struct Case {
        std::string url;
        bool ok;
        const char* text;
    } cases[] = {
        {user + escaped + "@" + host, true, ""},
        {user +
             "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq%2fK1SZFPTOtr%2FKBHBeksoGMGw%3d%"
             "3D@" +
             host,
         true, ""},
        {user + key + "@" + host, false,
         "The password in the URL holds \"/\", which ends the URL's host part: write it as %2F. The URL: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Backend b;
        const bool ok = b.Connect(Record(c.url, "", ""));
        EXPECT_EQ(ok, c.ok) << U8(b.sErr);
        if (c.ok)
            continue;
        EXPECT_EQ(b.eErr, 6u);
        EXPECT_EQ(U8(b.sErr).rfind(c.text, 0), 0u) << U8(b.sErr);
        // No run of the key longer than a few characters is shown.
        for (size_t at = 0; at + 6 <= key.size(); ++at)
            EXPECT_EQ(U8(b.sErr).find(key.substr(at, 6)), std::string::npos) << U8(b.sErr);
    }
}

// Every operation on the fake, with the requests they send.
TEST(AzureBackend, NamespaceAndTransfers) {
    AzureDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartAzure(fake));
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    fake.Take();

    ASSERT_TRUE(b.fs.MakeFolder(u"/sub", b.eErr, b.sErr)) << U8(b.sErr);
    const std::string small = Bytes(3 * 1024 * 1024);
    ASSERT_TRUE(b.Upload("/sub/f.txt", small)) << U8(b.sErr);
    std::vector<Request> rs = fake.Take();
    ASSERT_EQ(rs.size(), 2u) << fake.Story(rs);
    EXPECT_EQ(Line(rs[0]), "PUT /photos/dir/sub/");
    EXPECT_EQ(rs[0].Header("x-ms-blob-type"), "BlockBlob");
    EXPECT_EQ(Line(rs[1]), "PUT /photos/dir/sub/f.txt");
    EXPECT_EQ(rs[1].Header("Content-Type"), "text/plain");
    EXPECT_EQ(rs[1].Header("x-ms-blob-content-type"), "text/plain");
    EXPECT_EQ(rs[1].bodyLength, small.size());

    // 10 MiB: two blocks with the counter's ids, then the list naming both in order.
    const std::string big = Bytes(10 * 1024 * 1024, 3);
    ASSERT_TRUE(b.Upload("/big.bin", big)) << U8(b.sErr);
    rs = fake.Take();
    ASSERT_EQ(rs.size(), 3u) << fake.Story(rs);
    EXPECT_EQ(Line(rs[0]), "PUT /photos/dir/big.bin?comp=block&blockid=AAAAAA%3D%3D");
    EXPECT_EQ(Line(rs[1]), "PUT /photos/dir/big.bin?comp=block&blockid=AQAAAA%3D%3D");
    EXPECT_EQ(rs[0].bodyLength, 5242880u);
    EXPECT_EQ(Line(rs[2]), "PUT /photos/dir/big.bin?comp=blocklist");
    EXPECT_EQ(rs[2].Header("x-ms-blob-content-type"), "application/octet-stream");

    // An empty file of the block size's kind is one empty PUT; aborting sends nothing more.
    ASSERT_TRUE(b.fs.OpenUpload(u"/none.bin", kAzureBlockUploadSize, b.eErr, b.sErr));
    ASSERT_TRUE(b.fs.CloseUpload(false, b.eErr, b.sErr));
    EXPECT_TRUE(fake.Take().empty());

    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"F big.bin 10485760", "D sub"}));
    EXPECT_EQ(b.List(u"/sub"), (std::vector<std::string>{"F f.txt 3145728"}));
    EXPECT_EQ(b.List(u"/.."), (std::vector<std::string>{
                                  "failed 6: Azure path with an empty, \".\" or \"..\" component refused: "
                                  "/photos/dir/.."}));
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/sub/f.txt", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 3145728);
    EXPECT_NE(info.m_nModTime, 0u);
    {
        CStringA md5 = NerMd5Hex(small.data(), static_cast<int>(small.size()));
        md5.MakeUpper();
        EXPECT_EQ(info.m_sCkSumA, md5);
    }
    ASSERT_TRUE(b.fs.GetInfo(u"/sub", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_FALSE(b.fs.GetInfo(u"/none", info, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 17u);
    EXPECT_EQ(U8(b.sErr), "folder not found");
    fake.Take();

    std::string back;
    ASSERT_TRUE(b.Download("/sub/f.txt", small.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == small);
    ASSERT_TRUE(b.Download("/big.bin", big.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == big);
    rs = fake.Take();
    ASSERT_EQ(rs.size(), 4u) << fake.Story(rs);
    EXPECT_EQ(rs[0].Header("Range"), "<none>");
    EXPECT_EQ(Line(rs[1]), "HEAD /photos/dir/big.bin");
    EXPECT_EQ(rs[2].Header("Range"), "bytes=0-5242879");
    EXPECT_EQ(rs[3].Header("Range"), "bytes=5242880-10485759");
    EXPECT_NE(rs[3].Header("If-Match"), "<none>");

    // Copy and move stay inside the service; a move deletes its source.
    ASSERT_TRUE(b.fs.CopyFileFs(u"/sub/f.txt", u"/sub/g.txt", b.eErr, b.sErr)) << U8(b.sErr);
    rs = fake.Take();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].Header("x-ms-copy-source"), "https://acct.blob.localhost/photos/dir/sub/f.txt");
    ASSERT_TRUE(b.fs.MoveFile(u"/sub/g.txt", u"/h t.txt", b.eErr, b.sErr)) << U8(b.sErr);
    rs = fake.Take();
    ASSERT_EQ(rs.size(), 2u) << fake.Story(rs);
    EXPECT_EQ(Line(rs[0]), "PUT /photos/dir/h%20t.txt");
    EXPECT_EQ(Line(rs[1]), "DELETE /photos/dir/sub/g.txt");
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"F big.bin 10485760", "F h t.txt 3145728", "D sub"}));
    ASSERT_TRUE(b.Download("/h t.txt", small.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == small);

    // Deletes: a blob that is not there is gone already; a folder loses its marker.
    ASSERT_TRUE(b.fs.DeleteFile(u"/h t.txt", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.DeleteFile(u"/h t.txt", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.DeleteFile(u"/sub/f.txt", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.DeleteFolder(u"/sub", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/sub"), (std::vector<std::string>{"failed 17: Not Found by server"}));
    EXPECT_EQ(fake.Objects(), (std::vector<std::string>{"photos dir/big.bin 10485760 " + Md5(big)}));
}

// The account root lists containers; a container is made and deleted as a folder, and one
// that holds blobs is never deleted with them.
TEST(AzureBackend, ContainersAtTheTop) {
    AzureDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartAzure(fake, {"--bucket", "albums"}));
    fake.Put("photos", "a/b", "xy");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake, "")))) << U8(b.sErr);
    EXPECT_EQ(Line(fake.Take().at(0)), "GET /?comp=list");
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"D albums", "D photos"}));
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/", info, b.eErr, b.sErr));
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_EQ(info.m_nVolFlags, kAzureFolderFlagNoFiles);
    ASSERT_TRUE(b.fs.MakeFolder(u"/New", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"D albums", "D new", "D photos"}));
    EXPECT_EQ(b.List(u"/new"), (std::vector<std::string>{}));

    EXPECT_FALSE(b.fs.DeleteFolder(u"/photos", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 21u);
    EXPECT_EQ(U8(b.sErr), "folder not empty");
    EXPECT_EQ(fake.Objects(), (std::vector<std::string>{"photos a/b 2 " + Md5("xy")}));
    ASSERT_TRUE(b.fs.DeleteFolder(u"/new", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"D albums", "D photos"}));
    EXPECT_FALSE(b.fs.OpenUpload(u"/top.txt", 1, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 6u);
}

// Pages follow NextMarker with the byte count told between them; a folder with blobs below it
// but no marker gets one, and stays a folder when the marker cannot be written.
TEST(AzureBackend, PagingAndImpliedFolders) {
    AzureDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartAzure(fake, {"--page-size", "2"}));
    for (const char* k : {"dir/a", "dir/b", "dir/c", "dir/q/x", "dir/q/y", "dir/r/s/t"})
        fake.Put("photos", k, "data");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    fake.Take();
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"F a 4", "F b 4", "F c 4", "D q", "D r"}));
    std::vector<Request> rs = fake.Take();
    ASSERT_EQ(rs.size(), 3u) << fake.Story(rs);
    EXPECT_EQ(Line(rs[1]), "GET /photos?comp=list&restype=container&prefix=dir/&marker=dir/b");
    EXPECT_GE(b.sink.m_progress.size(), 2u) << "the listed bytes are told between pages";

    // Read-only keys: the marker's PUT is refused, the folder is reported all the same.
    fake.Fault(
        R"({"kind": "status", "status": 403, "code": "AuthorizationPermissionMismatch", "message": "no", "method": "PUT"})");
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/q", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_TRUE(b.sink.HasMessage("2:Cannot create folder marker: "));
    ASSERT_TRUE(b.fs.GetInfo(u"/r", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFolder);
    rs = fake.Take();
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(Line(rs.back()), "PUT /photos/dir/r/") << fake.Story(rs);
    EXPECT_EQ(fake.Objects().at(5), "photos dir/r/ 0 " + Md5(""));
}

// The error replies: what is retried, what fails at once and with which text.
TEST(AzureBackend, ErrorAndRetryTable) {
    AzureDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartAzure(fake));
    fake.Put("photos", "dir/f", "abc");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    fake.Take();
    struct Case {
        const char* fault;
        bool ok;
        size_t requests;
        DWORD kind;
        const char* text; // the end of the error text
        int firstWait;    // seconds of the first wait, -1 for none
    } cases[] = {
        {R"({"kind": "status", "status": 500, "code": "InternalError", "message": "x", "count": 2})", true, 3,
         0, "", 8},
        {R"({"kind": "status", "status": 500, "code": "RequestTimeout", "message": "x"})", true, 2, 0, "", 8},
        {R"({"kind": "status", "status": 503, "code": "ServerBusy", "message": "The server is busy."})",
         false, 1, 9, "; Azure says: The server is busy.", -1},
        {R"({"kind": "status", "status": 409, "code": "LeaseIdMissing", "message": "x"})", true, 2, 0, "",
         10},
        {R"({"kind": "status", "status": 503})", false, 1, 9, "Server says: Fault (status code 503)", -1},
        // The HTTP client itself waits out a Retry-After once.
        {R"({"kind": "status", "status": 503, "retry_after": 1})", true, 2, 0, "", -1},
        {R"({"kind": "status", "status": 404, "code": "ContainerNotFound", "message": "x"})", false, 1, 17,
         "", -1},
        // The HTTP client reconnects once by itself; the next loss is waited for.
        {R"({"kind": "cut", "count": 2})", true, 3, 0, "", 8},
    };
    for (const Case& c : cases) {
        fake.Command("CLEAR");
        fake.Fault(c.fault);
        b.clock.TakeWaits();
        b.fs.m_retry.m_nWaitSec = 8;
        CNerList<NerFileInfo> items;
        const bool ok = b.fs.ListDir(u"/", items, b.eErr, b.sErr);
        const std::vector<Request> rs = fake.Take();
        EXPECT_EQ(ok, c.ok) << c.fault << " " << U8(b.sErr);
        EXPECT_EQ(rs.size(), c.requests) << c.fault << " " << fake.Story(rs);
        const std::vector<int> waits = b.clock.TakeWaits();
        if (c.firstWait >= 0) {
            ASSERT_FALSE(waits.empty()) << c.fault;
            EXPECT_EQ(waits[0], c.firstWait) << c.fault;
        } else {
            EXPECT_TRUE(waits.empty()) << c.fault;
        }
        if (!c.ok) {
            EXPECT_EQ(b.eErr, c.kind) << c.fault;
            const std::string text = U8(b.sErr);
            EXPECT_TRUE(text.size() >= strlen(c.text) && text.substr(text.size() - strlen(c.text)) == c.text)
                << c.fault << ": " << text;
        }
    }

    // A request that keeps failing with a retried code gives up when the retry time-out passes.
    for (
        const char* fault :
        {R"({"kind": "status", "status": 500, "code": "InternalError", "message": "x", "count": 1000})",
         R"({"kind": "status", "status": 409, "code": "ContainerBeingDeleted", "message": "x", "count": 1000})"}) {
        fake.Command("CLEAR");
        fake.Fault(fault);
        CNerList<NerFileInfo> items;
        EXPECT_FALSE(b.fs.ListDir(u"/", items, b.eErr, b.sErr));
        EXPECT_EQ(b.eErr, 14u) << fault;
        EXPECT_EQ(U8(b.sErr).rfind("no reply after ", 0), 0u) << U8(b.sErr);
        EXPECT_TRUE(b.fs.m_bGaveUp);
    }

    // A reply past the in-memory limit is the server's fault, with its size.
    fake.Command("CLEAR");
    fake.Fault(R"({"kind": "oversize"})");
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(b.fs.ListDir(u"/", items, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 9u);
    EXPECT_EQ(U8(b.sErr), "reply body of 300000000 bytes is too large to be read");
    fake.Command("CLEAR");
    EXPECT_TRUE(b.fs.ListDir(u"/", items, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_FALSE(b.fs.m_bGaveUp);
}

// Transfers that meet a cut connection, a blob replaced under a ranged download and a body
// that is not what its Content-MD5 says.
TEST(AzureBackend, TransferFaults) {
    AzureDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartAzure(fake));
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    const std::string big = Bytes(10 * 1024 * 1024, 5);

    // A single upload and a block cut while they are sent are sent again.
    fake.Take();
    fake.Fault(R"({"kind": "cut", "method": "PUT"})");
    EXPECT_TRUE(b.Upload("/s.txt", "small")) << U8(b.sErr);
    EXPECT_EQ(fake.Take().size(), 2u);
    fake.Fault(R"({"kind": "cut", "method": "PUT", "path": "AQAAAA"})");
    EXPECT_TRUE(b.Upload("/b.bin", big)) << U8(b.sErr);
    std::vector<Request> rs = fake.Take();
    EXPECT_EQ(rs.size(), 4u) << fake.Story(rs);
    EXPECT_EQ(fake.Objects().at(0), "photos dir/b.bin 10485760 " + Md5(big));

    // A blob replaced between two ranged GETs fails the download with kind 4.
    fake.Fault(R"({"kind": "replace", "path": "/photos/dir/b.bin", "data": "00", "method": "GET"})");
    std::string back;
    EXPECT_FALSE(b.Download("/b.bin", big.size(), back));
    EXPECT_EQ(b.eErr, 4u) << U8(b.sErr);
    EXPECT_NE(U8(b.sErr).find("File changed while downloading"), std::string::npos) << U8(b.sErr);
    rs = fake.Take();
    ASSERT_FALSE(rs.empty());
    EXPECT_NE(rs.back().Header("If-Match"), "<none>");

    // A single GET whose body is not what the blob's Content-MD5 says fails before success.
    fake.Fault(R"({"kind": "wrong_etag", "method": "GET"})");
    EXPECT_FALSE(b.Download("/s.txt", 5, back));
    EXPECT_EQ(b.eErr, 4u) << U8(b.sErr);
    EXPECT_NE(U8(b.sErr).find("Content-MD5"), std::string::npos) << U8(b.sErr);
    EXPECT_TRUE(b.Download("/s.txt", 5, back)) << U8(b.sErr);
    EXPECT_EQ(back, "small");

    // A download cut in its body is no success.
    fake.Fault(R"({"kind": "cut_body", "method": "GET"})");
    EXPECT_FALSE(b.Download("/s.txt", 5, back));
    EXPECT_NE(b.eErr, 0u);
}

// The hostile listing never yields a path outside the folder.
TEST(AzureBackend, HostileListing) {
    AzureDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartAzure(fake));
    fake.Put("photos", "dir/ok", "1");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    fake.Fault(R"({"kind": "hostile"})");
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"F ok 1"}));
    EXPECT_TRUE(b.sink.HasMessage("2:Skipping a listed name: "));
}

// The account key is in no message and no error text, whatever fails.
TEST(AzureBackend, KeyInNoText) {
    AzureDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartAzure(fake));
    const char* wrongKey = "d3Jvbmcta2V5LXRoYXQtbXVzdC1uZXZlci1zaG93";
    Backend b;
    EXPECT_FALSE(b.Connect(Record(Url(fake), "acct", wrongKey)));
    Backend good;
    ASSERT_TRUE(good.Connect(Record(Url(fake)))) << U8(good.sErr);
    fake.Fault(R"({"kind": "status", "status": 400, "code": "InvalidHeaderValue", "message": "bad"})");
    NerFileInfo info;
    EXPECT_FALSE(good.fs.GetInfo(u"/x", info, good.eErr, good.sErr));
    for (const Backend* p : {&b, &good}) {
        EXPECT_EQ(U8(p->sErr).find(wrongKey), std::string::npos);
        EXPECT_EQ(U8(p->sErr).find(kKey), std::string::npos);
        for (const std::string& m : p->sink.m_messages) {
            EXPECT_EQ(m.find(wrongKey), std::string::npos) << m;
            EXPECT_EQ(m.find(kKey), std::string::npos) << m;
        }
    }
    Backend empty;
    EXPECT_FALSE(empty.Connect(Record(Url(fake), "acct", "")));
    EXPECT_EQ(empty.eErr, 2u);
}

// The registry makes Azure file systems for both schemes, unless "DisableAzure" is set.
TEST(AzureBackend, RegisteredUnlessDisabled) {
    for (bool disabled : {false, true}) {
        KrFileSysDone();
        KrFsPrototypeMakers makers;
        KrAddAzureFileSysMaker(makers);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrFillFileSysList(
            makers, [disabled](const CStringW& option) { return disabled && option == u"DisableAzure"; },
            eErr, sErr));
        for (const char16_t* url :
             {u"azure://acct.blob.localhost/c", u"azures://acct.blob.localhost:9/c/f"}) {
            KrFileSys* prototype = KrFindFileSysByUrl(url);
            EXPECT_EQ(prototype != nullptr, !disabled) << U8(CStringW(url));
            if (prototype != nullptr)
                EXPECT_EQ(U8(prototype->GetFsString(0)), "Windows Azure");
        }
    }
    KrFileSysDone();
}
