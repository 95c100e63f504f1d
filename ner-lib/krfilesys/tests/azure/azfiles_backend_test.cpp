// The Azure Files backend against the cloud harness's Files fake, which checks every
// SharedKeyLite signature against its own computation: connection, shares and directories with
// their times, uploads through a temporary file, ranged downloads, server copies that stay
// pending, moves, the retry rules and the faults of the harness.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/azure/AzureFilesFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/tests/support/azfiles_fake.h"
#include "portable/system/ner-textconv.h"

using namespace NER;
using fstest::U8;
using s3test::Fake;
using s3test::Request;

namespace {

using azftest::Backend;
using azftest::Bytes;
using azftest::FilesDefaults;
using azftest::kAccount;
using azftest::kKey;
using azftest::Md5;
using azftest::Record;
using azftest::StartFiles;
using azftest::Url;
using azftest::UrlAt;

std::string Line(const Request& r) {
    return r.method + " " + r.target;
}

std::vector<std::string> Lines(const std::vector<Request>& rs) {
    std::vector<std::string> out;
    for (const Request& r : rs)
        out.push_back(Line(r));
    return out;
}

// The fake's objects as "share path size md5".
bool Has(Fake& fake, const std::string& object) {
    for (const std::string& o : fake.Objects())
        if (o == object)
            return true;
    return false;
}

std::string ObjectsAt(Fake& fake, const std::string& prefix) {
    std::string out;
    for (const std::string& o : fake.Objects())
        if (o.rfind(prefix, 0) == 0)
            out += o.substr(0, o.find(' ', prefix.size())) + ";";
    return out;
}

} // namespace

TEST(AzureFilesBackend, ConnectTable) {
    FilesDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartFiles(fake));
    const std::string port = std::to_string(fake.Port());
    struct Case {
        std::string url;
        const char* user;
        const char* key;
        DWORD kind;
        std::string text;
    } cases[] = {
        {Url(fake), "acct", kKey, 0, ""},
        {Url(fake), "ACCT", kKey, 0, ""},
        {Url(fake, "/docs", "other"), "acct", kKey, 6,
         "Storage Account ID other in URL doesn't match the one indicated in User ID (acct)"},
        {"azurefile://acct.blob.localhost:" + port + "/docs", "acct", kKey, 6,
         "Azure File hostname must end with .file.localhost"},
        {"azure://acct.file.localhost:" + port + "/docs", "acct", kKey, 6, "URL must have"},
        {Url(fake), "acct", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", 2,
         "Server says: Server failed to authenticate the request."},
    };
    for (const Case& c : cases) {
        Backend b;
        const bool ok = b.Connect(Record(c.url, c.user, c.key));
        EXPECT_EQ(ok, c.kind == 0) << c.url << " " << U8(b.sErr);
        if (!ok) {
            EXPECT_EQ(b.eErr, c.kind) << c.url;
            EXPECT_EQ(U8(b.sErr).substr(0, c.text.size()), c.text) << c.url << ": " << U8(b.sErr);
        }
    }
    const std::vector<Request> rs = fake.Take();
    ASSERT_EQ(rs.size(), 3u) << fake.Story(rs);
    EXPECT_EQ(Line(rs[0]), "GET /?comp=list");
    EXPECT_EQ(rs[0].Header("Host"), "acct.file.localhost:" + port);
    EXPECT_EQ(rs[0].Header("x-ms-version"), "2017-04-17");
    EXPECT_EQ(rs[0].Header("Authorization").rfind("SharedKeyLite acct:", 0), 0u);

    // The registry makes this backend for both schemes.
    KrFsPrototypeMakers makers;
    KrAddAzureFilesFileSysMaker(makers);
    KrFileSysPtr made(makers.make[static_cast<int>(KrFsKind::AzureFile)]());
    ASSERT_TRUE(made);
    EXPECT_EQ(U8(made->GetFsString(1)), "azurefile://");
    EXPECT_EQ(U8(made->GetFsString(2)), "azurefiles://");
}

// The share list is read in pages once; the root lists the cache with a HEAD a share.
TEST(AzureFilesBackend, SharesDirectoriesAndTimes) {
    FilesDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartFiles(fake, {"--page-size", "2"}));
    fake.Put("alpha", "a.txt", "abc");
    fake.Put("beta", "sub/b.txt", "0123456789");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake, "")))) << U8(b.sErr);
    EXPECT_EQ(Lines(fake.Take()), (std::vector<std::string>{"GET /?comp=list", "GET /?comp=list&marker=beta"}));

    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"D alpha", "D beta", "D docs"}));
    EXPECT_EQ(Lines(fake.Take()),
              (std::vector<std::string>{"HEAD /alpha?restype=directory", "HEAD /beta?restype=directory",
                                        "HEAD /docs?restype=directory"}));

    ASSERT_TRUE(b.fs.MakeFolder(u"/beta/sub/deeper", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.MakeFolder(u"/beta/sub/zz", b.eErr, b.sErr)) << U8(b.sErr);
    fake.Take();
    EXPECT_EQ(b.List(u"/beta/sub"), (std::vector<std::string>{"F b.txt 10", "D deeper", "D zz"}));
    EXPECT_EQ(Lines(fake.Take()), (std::vector<std::string>{
                                      "GET /beta/sub?comp=list&restype=directory",
                                      "GET /beta/sub?comp=list&restype=directory&marker=deeper",
                                      "HEAD /beta/sub/b.txt",
                                      "HEAD /beta/sub/deeper?restype=directory",
                                      "HEAD /beta/sub/zz?restype=directory",
                                  }));
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(b.fs.ListDir(u"/beta/sub", items, b.eErr, b.sErr));
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
        EXPECT_GT(items.GetNext(pos).m_nModTime, 1700000000u) << "every item has the service's time";
    fake.Take();

    // GetInfo: the account root without a request, a share and a directory as folders, a file.
    NerFileInfo fi;
    ASSERT_TRUE(b.fs.GetInfo(u"/", fi, b.eErr, b.sErr));
    EXPECT_TRUE(fi.m_bFolder);
    EXPECT_EQ(fi.m_nVolFlags, 3u);
    EXPECT_TRUE(fake.Take().empty());
    ASSERT_TRUE(b.fs.GetInfo(u"/beta", fi, b.eErr, b.sErr));
    EXPECT_TRUE(fi.m_bFolder);
    ASSERT_TRUE(b.fs.GetInfo(u"/beta/sub/b.txt", fi, b.eErr, b.sErr));
    EXPECT_TRUE(fi.m_bFile);
    EXPECT_EQ(fi.m_nSize, 10);
    EXPECT_EQ(U8(fi.m_sName), "b.txt");
    EXPECT_EQ(Lines(fake.Take()),
              (std::vector<std::string>{"HEAD /beta?restype=directory", "HEAD /beta/sub/b.txt?restype=directory",
                                        "HEAD /beta/sub/b.txt"}));
    EXPECT_FALSE(b.fs.GetInfo(u"/beta/none", fi, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 17u);
    fake.Take();

    // A new share joins the root listing, a deleted one leaves it.
    ASSERT_TRUE(b.fs.MakeFolder(u"/gamma", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.DeleteFolder(u"/alpha", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(Lines(fake.Take()), (std::vector<std::string>{"PUT /gamma?restype=share", "DELETE /alpha?restype=share"}));
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"D beta", "D docs", "D gamma"}));

    // Names the service refuses fail before any request; a full folder is kind 21.
    for (const char16_t* bad : {u"/beta/a?b", u"/beta/a:b", u"/beta/a|b", u"/beta/a\"b"}) {
        EXPECT_FALSE(b.fs.MakeFolder(bad, b.eErr, b.sErr));
        EXPECT_EQ(U8(b.sErr).rfind("invalid item name: '", 0), 0u) << U8(b.sErr);
        EXPECT_FALSE(b.fs.OpenUpload(bad, 1, b.eErr, b.sErr));
    }
    fake.Take();
    EXPECT_TRUE(fake.Take().empty());
    EXPECT_FALSE(b.fs.DeleteFolder(u"/beta/sub", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 21u) << U8(b.sErr);
    EXPECT_NE(U8(b.sErr).find(": DirectoryNotEmpty : The specified directory is not empty."), std::string::npos)
        << U8(b.sErr);
    fake.Take();
    for (const char16_t* bad : {u"/beta/../x", u"/beta//x", u"/beta/./x"}) {
        EXPECT_FALSE(b.fs.GetInfo(bad, fi, b.eErr, b.sErr));
        EXPECT_EQ(b.eErr, 6u);
    }
    EXPECT_TRUE(fake.Take().empty());
}

// An upload writes a temporary file beside its target in ranges of the transfer size and copies
// it over the target on commit; an abort or a failed range leaves the old file.
TEST(AzureFilesBackend, UploadThroughTemporaryFile) {
    FilesDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartFiles(fake));
    fake.Put("docs", "f.bin", "old contents");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    fake.Take();
    const std::string data = Bytes(524288 * 2 + 100000, 3);
    ASSERT_TRUE(b.Upload("/f.bin", data)) << U8(b.sErr);
    std::vector<Request> rs = fake.Take();
    ASSERT_EQ(rs.size(), 6u) << fake.Story(rs);
    const std::string temp = rs[0].target;
    EXPECT_EQ(temp.rfind("/docs/f.bin", 0), 0u);
    EXPECT_EQ(temp.substr(temp.size() - 7), "._krtmp");
    EXPECT_EQ(rs[0].method, "PUT");
    EXPECT_EQ(rs[0].Header("x-ms-content-length"), std::to_string(data.size()));
    EXPECT_EQ(rs[0].Header("x-ms-type"), "file");
    EXPECT_EQ(Line(rs[1]), "PUT " + temp + "?comp=range");
    EXPECT_EQ(rs[1].Header("x-ms-range"), "bytes=0-524287");
    EXPECT_EQ(rs[2].Header("x-ms-range"), "bytes=524288-1048575");
    EXPECT_EQ(rs[3].Header("x-ms-range"), "bytes=1048576-1148575");
    EXPECT_EQ(rs[3].bodyLength, 100000u);
    EXPECT_EQ(Line(rs[4]), "PUT /docs/f.bin");
    EXPECT_EQ(rs[4].Header("x-ms-copy-source"), "https://acct.file.localhost" + temp);
    EXPECT_EQ(Line(rs[5]), "DELETE " + temp);
    EXPECT_EQ(ObjectsAt(fake, "docs "), "docs f.bin;");
    EXPECT_TRUE(Has(fake, "docs f.bin " + std::to_string(data.size()) + " " + Md5(data)));

    std::string back;
    ASSERT_TRUE(b.Download("/f.bin", data.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == data);
    rs = fake.Take();
    ASSERT_EQ(rs.size(), 4u) << fake.Story(rs);
    EXPECT_EQ(Line(rs[0]), "HEAD /docs/f.bin");
    EXPECT_EQ(rs[1].Header("x-ms-range"), "bytes=0-524287");
    EXPECT_EQ(rs[3].Header("x-ms-range"), "bytes=1048576-1148575");

    // Given up after one range: the old file stays whole and the temporary file goes.
    const std::string now = data;
    EXPECT_FALSE(b.Upload("/f.bin", Bytes(524288 * 2, 9), 1));
    EXPECT_EQ(ObjectsAt(fake, "docs "), "docs f.bin;");
    EXPECT_TRUE(Has(fake, "docs f.bin " + std::to_string(now.size()) + " " + Md5(now)));

    // A range refused for good: the same.
    fake.Fault(R"({"kind": "status", "status": 413, "code": "RequestBodyTooLarge", "message": "big", "path": "range"})");
    EXPECT_FALSE(b.Upload("/f.bin", Bytes(1000, 1)));
    EXPECT_EQ(b.eErr, 9u);
    EXPECT_EQ(ObjectsAt(fake, "docs "), "docs f.bin;");
    EXPECT_TRUE(Has(fake, "docs f.bin " + std::to_string(now.size()) + " " + Md5(now)));

    // A commit short of the length given at open writes nothing over the old file.
    ASSERT_TRUE(b.fs.OpenUpload(u"/f.bin", 10, b.eErr, b.sErr));
    ASSERT_TRUE(b.fs.UploadBuf("12345", 5, b.eErr, b.sErr));
    EXPECT_FALSE(b.fs.UploadBuf("1234567", 7, b.eErr, b.sErr)) << "past the length";
    EXPECT_FALSE(b.fs.CloseUpload(true, b.eErr, b.sErr));
    EXPECT_EQ(ObjectsAt(fake, "docs "), "docs f.bin;");

    // An empty file and the size check of a download.
    ASSERT_TRUE(b.Upload("/empty", "")) << U8(b.sErr);
    EXPECT_TRUE(Has(fake, "docs empty 0 " + Md5("")));
    EXPECT_FALSE(b.fs.OpenDownload(u"/f.bin", 5, b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr), "OpenDownload: file size changed");
    EXPECT_EQ(b.eErr, 6u);
}

// A copy the service reports pending is polled until it ends; only a success lets a move delete
// its source.
TEST(AzureFilesBackend, CopyWaitsForTheServiceToFinish) {
    FilesDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartFiles(fake));
    fake.Put("docs", "src", "source data");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    fake.Take();

    fake.Fault(R"({"kind": "copy_pending", "polls": 3, "outcome": "success"})");
    std::vector<int64_t> pollTimes;
    const int64_t t0 = b.clock.Now();
    b.clock.m_onSleep = [&] { pollTimes.push_back(b.clock.Now() - t0); };
    ASSERT_TRUE(b.fs.MoveFile(u"/src", u"/dst", b.eErr, b.sErr)) << U8(b.sErr);
    b.clock.m_onSleep = nullptr;
    EXPECT_EQ(Lines(fake.Take()),
              (std::vector<std::string>{"PUT /docs/dst", "HEAD /docs/dst", "HEAD /docs/dst", "HEAD /docs/dst",
                                        "HEAD /docs/dst", "DELETE /docs/src"}));
    // Waits of 50, 100, 200 and 400 ms: 0.75 s in all.
    EXPECT_EQ(pollTimes, (std::vector<int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(b.clock.Now() - t0, 0);
    b.clock.Advance(1);
    EXPECT_TRUE(Has(fake, "docs dst 11 " + Md5("source data")));
    EXPECT_EQ(ObjectsAt(fake, "docs "), "docs dst;");

    // A failed copy fails the move with the service's description and keeps the source.
    fake.Fault(R"({"kind": "copy_pending", "polls": 1, "outcome": "failed"})");
    EXPECT_FALSE(b.fs.MoveFile(u"/dst", u"/again", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 9u);
    EXPECT_EQ(U8(b.sErr), "copy file: the copy failed: copy failed by fault");
    EXPECT_TRUE(Has(fake, "docs dst 11 " + Md5("source data")));
    std::vector<Request> rs = fake.Take();
    for (const Request& r : rs)
        EXPECT_NE(r.method, "DELETE") << fake.Story(rs);

    // A copy that stays pending ends with the retry time-out, the source kept.
    fake.Fault(R"({"kind": "copy_pending", "polls": 100000})");
    EXPECT_FALSE(b.fs.MoveFile(u"/dst", u"/third", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 14u) << U8(b.sErr);
    EXPECT_TRUE(Has(fake, "docs dst 11 " + Md5("source data")));
    rs = fake.Take();
    // The copy request, then polls after 50, 100 ... 800 ms and then every 1.28 s until the
    // connection's retry time-out has passed.
    const size_t polls = 5 + static_cast<size_t>((b.fs.m_retry.m_nTimeoutSec * 1000 - 1550) / 1280);
    EXPECT_GE(rs.size(), polls - 1) << b.fs.m_retry.m_nTimeoutSec;
    EXPECT_LE(rs.size(), polls + 3) << b.fs.m_retry.m_nTimeoutSec;

    // A stop request ends the wait.
    fake.Fault(R"({"kind": "copy_pending", "polls": 100000})");
    int sleeps = 0;
    b.clock.m_onSleep = [&] {
        if (++sleeps == 3)
            b.sink.RequestStop(false, "test");
    };
    EXPECT_FALSE(b.fs.CopyFileFs(u"/dst", u"/fourth", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 13u);
    EXPECT_EQ(sleeps, 3);
    b.clock.m_onSleep = nullptr;
    b.sink.ResetStop();

    // An aborted upload's commit copy leaves the old file in place.
    fake.Take();
    fake.Fault(R"({"kind": "copy_pending", "polls": 0, "outcome": "aborted"})");
    EXPECT_FALSE(b.Upload("/dst", "new data"));
    EXPECT_EQ(U8(b.sErr), "copy file: the copy aborted: copy failed by fault");
    rs = fake.Take();
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(Line(rs.back()).rfind("DELETE /docs/dst", 0), 0u) << "the temporary file goes";
    // The failed copies left what the service made of their destinations, the sources stay.
    EXPECT_EQ(ObjectsAt(fake, "docs "), "docs again;docs dst;docs fourth;docs third;");

    EXPECT_FALSE(b.fs.CopyFileFs(u"/dst", u"/DST", b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr), "copy source and destination are the same");
}

// A change of letter case goes through a temporary name: two copies, two deletes.
TEST(AzureFilesBackend, CaseOnlyRename) {
    FilesDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartFiles(fake));
    fake.Put("docs", "name.txt", "x");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    fake.Take();
    ASSERT_TRUE(b.fs.MoveFile(u"/name.txt", u"/Name.TXT", b.eErr, b.sErr)) << U8(b.sErr);
    const std::vector<Request> rs = fake.Take();
    ASSERT_EQ(rs.size(), 4u) << fake.Story(rs);
    EXPECT_EQ(rs[0].method, "PUT");
    EXPECT_NE(rs[0].target.find("._krtmp"), std::string::npos);
    EXPECT_EQ(Line(rs[1]), "DELETE /docs/name.txt");
    EXPECT_EQ(Line(rs[2]), "PUT /docs/Name.TXT");
    EXPECT_EQ(Line(rs[3]), "DELETE " + rs[0].target);
    EXPECT_EQ(ObjectsAt(fake, "docs "), "docs Name.TXT;");
}

// The retry rules and the harness's faults.
TEST(AzureFilesBackend, RetriesAndFaults) {
    FilesDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartFiles(fake));
    fake.Put("docs", "f", "0123456789");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    fake.Take();
    struct Case {
        const char* fault;
        bool ok;
        size_t requests;
        DWORD kind;
        const char* text; // the start of the error text
        int firstWait;    // seconds of the first wait, -1 for none
    } cases[] = {
        {R"({"kind": "status", "status": 500, "code": "InternalError", "message": "x", "count": 2})", true, 3, 0, "",
         8},
        {R"({"kind": "status", "status": 503, "code": "ServerBusy", "message": "busy"})", true, 2, 0, "", 8},
        {R"({"kind": "status", "status": 429, "retry_after": 2})", true, 2, 0, "", 8},
        // The HTTP client itself waits out a Retry-After of 503 once.
        {R"({"kind": "status", "status": 503, "retry_after": 1})", true, 2, 0, "", -1},
        {R"({"kind": "status", "status": 403, "code": "AuthorizationFailure", "message": "no\nRequestId:1"})", false,
         1, 9, "Server says: no (status code 403)", -1},
        {R"({"kind": "status", "status": 413, "code": "ShareFull", "message": "The specified share is full."})",
         false, 1, 10, "Server says: The specified share is full.", -1},
        // The HTTP client reconnects once by itself; the next loss is waited for.
        {R"({"kind": "cut", "count": 2})", true, 3, 0, "", 8},
    };
    for (const Case& c : cases) {
        fake.Command("CLEAR");
        fake.Fault(c.fault);
        b.clock.TakeWaits();
        b.fs.m_retry.m_nWaitSec = 8;
        const bool ok = b.fs.OpenDownload(u"/f", 10, b.eErr, b.sErr);
        DWORD e2 = 0;
        CStringW s2;
        b.fs.CloseDownload(false, e2, s2);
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
            EXPECT_EQ(U8(b.sErr).substr(0, strlen(c.text)), c.text) << c.fault << ": " << U8(b.sErr);
        }
    }

    // Kept failing: the retry time-out ends it.
    fake.Command("CLEAR");
    fake.Fault(R"({"kind": "status", "status": 500, "count": 100000})");
    NerFileInfo fi;
    EXPECT_FALSE(b.fs.GetInfo(u"/f", fi, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 14u);
    EXPECT_EQ(U8(b.sErr).rfind("no reply after ", 0), 0u) << U8(b.sErr);
    EXPECT_TRUE(b.fs.m_bGaveUp);

    // A connection cut inside a Put Range is sent again; the file arrives whole.
    fake.Command("CLEAR");
    fake.Fault(R"({"kind": "cut", "path": "comp=range", "count": 2})");
    const std::string data = Bytes(524288 + 7);
    ASSERT_TRUE(b.Upload("/g", data)) << U8(b.sErr);
    EXPECT_TRUE(Has(fake, "docs g " + std::to_string(data.size()) + " " + Md5(data)));

    // A listing with names that would leave their folder: those are left out with a warning.
    fake.Command("CLEAR");
    fake.Put("docs", "ok", "abc");
    fake.Fault(R"({"kind": "hostile"})");
    b.sink.m_messages.clear();
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"F ok 3"}));
    int warned = 0;
    for (const std::string& m : b.sink.m_messages)
        warned += m.rfind("2:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(warned, 3) << "../x, .. and a\\b";

    // An empty name fails the page.
    fake.Fault(R"({"kind": "empty_name"})");
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"failed 6: empty file name"}));

    // A refusal with an error body: its Code and the Message's first line join the text.
    fake.Fault(R"({"kind": "status", "status": 403, "code": "AuthorizationFailure", "message": "no\nRequestId:1"})");
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{
                                "failed 9: Server says: no (status code 403): AuthorizationFailure : no"}));

    // A reply past the in-memory limit, and a ranged read of the wrong length.
    fake.Fault(R"({"kind": "oversize"})");
    EXPECT_EQ(b.List(u"/"),
              (std::vector<std::string>{"failed 9: reply body of 300000000 bytes is too large to be read"}));
    fake.Fault(R"({"kind": "short_range", "method": "GET"})");
    std::string back;
    EXPECT_FALSE(b.Download("/f", 10, back));
    EXPECT_EQ(b.eErr, 9u);
    EXPECT_EQ(U8(b.sErr), "DownloadBuf: asked bytes 0-9, the reply holds 9 bytes");
    ASSERT_TRUE(b.Download("/f", 10, back)) << U8(b.sErr);
    EXPECT_EQ(back, "0123456789");
    EXPECT_FALSE(b.fs.m_bGaveUp);
}

// The account key is in no message and no error text, whatever fails.
TEST(AzureFilesBackend, KeyNeverShown) {
    FilesDefaults defaults;
    Fake fake;
    ASSERT_TRUE(StartFiles(fake));
    Backend b;
    std::vector<std::string> texts;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    for (const char* fault : {R"({"kind": "status", "status": 403, "code": "AuthenticationFailed", "message": "x"})",
                              R"({"kind": "status", "status": 500, "count": 100000})", R"({"kind": "cut"})"}) {
        fake.Command("CLEAR");
        fake.Fault(fault);
        NerFileInfo fi;
        b.fs.GetInfo(u"/x", fi, b.eErr, b.sErr);
        texts.push_back(U8(b.sErr));
    }
    Backend wrong;
    wrong.Connect(Record(Url(fake), "acct", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
    texts.push_back(U8(wrong.sErr));
    texts.insert(texts.end(), b.sink.m_messages.begin(), b.sink.m_messages.end());
    texts.insert(texts.end(), wrong.sink.m_messages.begin(), wrong.sink.m_messages.end());
    ASSERT_GT(texts.size(), 5u);
    for (const std::string& t : texts) {
        EXPECT_EQ(t.find(kKey), std::string::npos) << t;
        EXPECT_EQ(t.find("AAECAwQFBgcICQoL"), std::string::npos) << t;
    }
}
