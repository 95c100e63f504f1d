// The S3 backend against the cloud harness's S3 fake, which checks every signature by the
// published schemes: addressing styles, both signatures, the namespace operations, transfers
// and the retry and error rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/s3/S3FileSys.h"
#include "krfilesys/tests/support/cloud_test_util.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/formats/ner-crypt.h"

using namespace NER;
using fstest::FakeClock;
using fstest::RecordingSink;
using fstest::U8;
using s3test::Fake;
using s3test::LoopbackDefaults;
using s3test::Record;
using s3test::Request;

namespace {

std::string Url(const Fake& fake, const std::string& host = "127.0.0.1", const std::string& path = "/b/dir") {
    return "s3://" + host + ":" + std::to_string(fake.Port()) + path;
}

std::string Bytes(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}

std::string Md5(const std::string& s) {
    return NerMd5Hex(s.data(), static_cast<int>(s.size())).GetString();
}

struct Backend {
    S3FileSysNerSock fs;
    RecordingSink sink;
    FakeClock clock;
    DWORD eErr = 0;
    CStringW sErr;
    Backend() { fs.m_retry.m_pClock = &clock; }
    bool Connect(const KrConnectInfo& conn) { return fs.Connect(conn, &sink, eErr, sErr); }
    bool Upload(const std::string& path, const std::string& data, uint32_t piece = 0) {
        if (!fs.OpenUpload(NerUtf8ToWide(CStringA(path.c_str())), data.size(), eErr, sErr))
            return false;
        if (piece == 0)
            piece = static_cast<uint32_t>(fs.GetFSpropInt(106));
        return cloudtest::SendPieces(fs, data, piece, eErr, sErr);
    }
    bool Download(const std::string& path, size_t size, std::string& out) {
        out.clear();
        if (!fs.OpenDownload(NerUtf8ToWide(CStringA(path.c_str())), size, eErr, sErr))
            return false;
        return cloudtest::DrainDownload(fs, 5242880, cloudtest::ReadUntil::EmptyOrSize, size, out, eErr,
                                        sErr);
    }
    std::vector<std::string> List(const char16_t* path) {
        CNerList<NerFileInfo> items;
        std::vector<std::string> out;
        if (!fs.ListDir(path, items, eErr, sErr)) {
            out.push_back("failed " + std::to_string(eErr) + ": " + U8(sErr));
            return out;
        }
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& fi = items.GetNext(pos);
            out.push_back(std::string(fi.m_bFolder ? "D " : "F ") + U8(fi.m_sName) +
                          (fi.m_bFolder ? "" : " " + std::to_string(fi.m_nSize)));
        }
        return out;
    }
};

} // namespace

// Version 2 path-style: every operation, and the single upload streamed with its length.
TEST(S3Backend, Version2PathStyleNamespaceAndTransfers) {
    LoopbackDefaults defaults;
    Fake fake;
    ASSERT_TRUE(fake.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    EXPECT_FALSE(b.fs.m_bSignV4);
    EXPECT_TRUE(b.sink.HasMessage("2:Non-canonic Amazon S3 host 127.0.0.1"));
    // A host outside the domain is asked once at the start, so that a refusal of Version 2 is
    // known before a streamed upload, which cannot be signed again.
    std::vector<Request> probe = fake.Take();
    ASSERT_EQ(probe.size(), 1u) << fake.Story(probe);
    EXPECT_EQ(probe[0].method + " " + probe[0].target, "GET /b/?location");
    EXPECT_EQ(probe[0].Header("Authorization").rfind("AWS AKIDTEST:", 0), 0u);
    // Full URLs name the server, as the URL did.
    EXPECT_EQ(U8(b.fs.MakeFullUrl(u"/sub/f.txt")), Url(fake) + "/sub/f.txt");

    ASSERT_TRUE(b.fs.MakeFolder(u"/sub", b.eErr, b.sErr)) << U8(b.sErr);
    const std::string data = Bytes(300000);
    ASSERT_TRUE(b.Upload("/sub/f.txt", data, 65536)) << U8(b.sErr);
    std::vector<Request> rs = fake.Take();
    ASSERT_EQ(rs.size(), 2u) << fake.Story(rs);
    EXPECT_EQ(rs[0].method + " " + rs[0].target, "PUT /b/dir/sub/");
    EXPECT_EQ(rs[1].method + " " + rs[1].target, "PUT /b/dir/sub/f.txt");
    EXPECT_EQ(rs[1].Header("Content-Length"), "300000");
    EXPECT_EQ(rs[1].Header("Content-Type"), "text/plain");
    EXPECT_EQ(rs[1].Header("Host"), "127.0.0.1:" + std::to_string(fake.Port()));
    EXPECT_EQ(rs[1].Header("Authorization").rfind("AWS AKIDTEST:", 0), 0u);

    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"D sub"}));
    EXPECT_EQ(b.List(u"/sub"), (std::vector<std::string>{"F f.txt 300000"}));
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/sub/f.txt", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 300000);
    EXPECT_NE(info.m_nModTime, 0u);
    ASSERT_TRUE(b.fs.GetInfo(u"/sub", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_FALSE(b.fs.GetInfo(u"/none", info, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 17u);
    EXPECT_EQ(U8(b.sErr), "folder marker not found");

    std::string back;
    ASSERT_TRUE(b.Download("/sub/f.txt", data.size(), back)) << U8(b.sErr);
    EXPECT_EQ(back, data);
    ASSERT_TRUE(b.fs.CopyFileFs(u"/sub/f.txt", u"/sub/g (1).txt", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.MoveFile(u"/sub/g (1).txt", u"/h:*.txt", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"F h:*.txt 300000", "D sub"}));
    ASSERT_TRUE(b.fs.DeleteFile(u"/h:*.txt", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.DeleteFile(u"/h:*.txt", b.eErr, b.sErr)) << "a missing object is deleted already";
    fake.Take();
    // Odd keys are refused before any request.
    for (const char16_t* odd : {u"/x/../y", u"/a//b", u"/./c", u"/sub/.."}) {
        EXPECT_FALSE(b.fs.CopyFileFs(u"/sub/f.txt", odd, b.eErr, b.sErr)) << U8(odd);
        EXPECT_EQ(U8(b.sErr).rfind("S3 path with an empty, \".\" or \"..\" component refused: ", 0), 0u)
            << U8(b.sErr);
        EXPECT_FALSE(b.Upload(U8(odd), "x")) << U8(odd);
        NerFileInfo odd_info;
        EXPECT_FALSE(b.fs.GetInfo(odd, odd_info, b.eErr, b.sErr)) << U8(odd);
    }
    EXPECT_TRUE(fake.Take().empty());
    EXPECT_EQ(fake.Objects(), (std::vector<std::string>{"b dir/sub/ 0 d41d8cd98f00b204e9800998ecf8427e",
                                                        "b dir/sub/f.txt 300000 " + Md5(data)}));
}

// Version 4 path-style with the port in the signed Host header; multipart upload and ranged
// download held to the object's ETag.
TEST(S3Backend, Version4PathStyleMultipartAndRanges) {
    LoopbackDefaults defaults(u"127.0.0.1");
    Fake fake;
    ASSERT_TRUE(fake.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    EXPECT_TRUE(b.fs.m_bSignV4);
    const std::string big = Bytes(kS3MultipartSize + 1000, 3);
    ASSERT_TRUE(b.Upload("/big.bin", big)) << U8(b.sErr);
    std::vector<Request> rs = fake.Take();
    std::vector<std::string> lines;
    for (const Request& r : rs) {
        const size_t id = r.target.find("uploadId=");
        lines.push_back(r.method + " " + (id == std::string::npos ? r.target : r.target.substr(0, id + 9)));
    }
    // The parts go out side by side, so in any order between the start and the Complete.
    if (lines.size() == 6)
        std::sort(lines.begin() + 2, lines.begin() + 5);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "GET /b/?location", "POST /b/dir/big.bin?uploads",
                  "PUT /b/dir/big.bin?partNumber=1&uploadId=", "PUT /b/dir/big.bin?partNumber=2&uploadId=",
                  "PUT /b/dir/big.bin?partNumber=3&uploadId=", "POST /b/dir/big.bin?uploadId="}));
    for (const Request& r : rs) {
        EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(fake.Port()));
        EXPECT_EQ(r.Header("Authorization").rfind("AWS4-HMAC-SHA256 Credential=AKIDTEST/", 0), 0u);
    }
    std::string back;
    ASSERT_TRUE(b.Download("/big.bin", big.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == big);
    rs = fake.Take();
    ASSERT_EQ(rs.size(), 4u) << fake.Story(rs);
    EXPECT_EQ(rs[0].method, "HEAD");
    EXPECT_EQ(rs[1].Header("Range"), "bytes=0-5242879");
    EXPECT_EQ(rs[3].Header("Range"), "bytes=10485760-10486759");
    // Every ranged GET is held to the ETag the opening HEAD gave (the multipart form here).
    ASSERT_EQ(rs[1].Header("If-Match").size(), 36u) << rs[1].Header("If-Match");
    EXPECT_EQ(rs[1].Header("If-Match").substr(33), "-3\"");
    EXPECT_EQ(rs[3].Header("If-Match"), rs[1].Header("If-Match"));
    EXPECT_EQ(fake.Objects(),
              (std::vector<std::string>{"b dir/big.bin " + std::to_string(big.size()) + " " + Md5(big)}));
    // A caller that does not know the size (-1) gets the whole object, in one GET.
    ASSERT_TRUE(b.Download("/big.bin", static_cast<size_t>(-1), back)) << U8(b.sErr);
    EXPECT_TRUE(back == big);
}

// While a body streams (a single upload under Version 2, a single GET), other requests go on a
// second connection: on the first they would land inside the body.
TEST(S3Backend, RequestsWhileABodyStreamsUseASecondConnection) {
    LoopbackDefaults defaults;
    Fake fake;
    ASSERT_TRUE(fake.Start());
    fake.Put("b", "dir/other", "other body");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    ASSERT_FALSE(b.fs.m_bSignV4);
    const std::string data = Bytes(200000, 5);
    ASSERT_TRUE(b.fs.OpenUpload(u"/f", data.size(), b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.UploadBuf(data.data(), 100000, b.eErr, b.sErr)) << U8(b.sErr);
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/other", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(info.m_nSize, 10);
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"F other 10"}));
    ASSERT_TRUE(b.fs.UploadBuf(data.data() + 100000, 100000, b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.CloseUpload(true, b.eErr, b.sErr)) << U8(b.sErr);
    // And during a single GET.
    ASSERT_TRUE(b.fs.OpenDownload(u"/f", data.size(), b.eErr, b.sErr)) << U8(b.sErr);
    std::string back(200000, '\0');
    DWORD got = 0;
    ASSERT_TRUE(b.fs.DownloadBuf(back.data(), 1000, got, b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.GetInfo(u"/other", info, b.eErr, b.sErr)) << U8(b.sErr);
    size_t have = got;
    while (have < back.size()) {
        ASSERT_TRUE(
            b.fs.DownloadBuf(back.data() + have, static_cast<DWORD>(back.size() - have), got, b.eErr, b.sErr))
            << U8(b.sErr);
        if (got == 0)
            break;
        have += got;
    }
    ASSERT_TRUE(b.fs.CloseDownload(true, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(back == data);
    std::vector<Request> rs = fake.Take();
    for (const Request& r : rs)
        if (r.method == "PUT")
            EXPECT_EQ(r.bodyLength, data.size()) << "the upload's body holds another request";
    EXPECT_EQ(fake.Objects(), (std::vector<std::string>{"b dir/f 200000 " + Md5(data),
                                                        "b dir/other 10 " + Md5("other body")}));
}

// Host-style names under ".localhost" reach the fake through the socket layer's own rule; the
// bucket goes into the signed Host header.
TEST(S3Backend, Version4HostStyle) {
    LoopbackDefaults defaults;
    Fake fake;
    ASSERT_TRUE(fake.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake, "s3.localhost"), true))) << U8(b.sErr);
    ASSERT_TRUE(b.fs.m_bDetectRegion);
    EXPECT_EQ(U8(b.fs.MakeFullUrl(u"/a.txt")), Url(fake, "s3.localhost") + "/a.txt");
    ASSERT_TRUE(b.Upload("/a.txt", "hello")) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"F a.txt 5"}));
    const std::vector<Request> rs = fake.Take();
    ASSERT_GE(rs.size(), 3u);
    const Request& put = rs[rs.size() - 2];
    EXPECT_EQ(put.method + " " + put.target, "PUT /dir/a.txt");
    EXPECT_EQ(put.Header("Host"), "b.s3.localhost:" + std::to_string(fake.Port()));
    EXPECT_EQ(fake.Objects(), (std::vector<std::string>{"b dir/a.txt 5 " + Md5("hello")}));
}

TEST(S3Backend, BucketsAtTheTopAndNewNames) {
    LoopbackDefaults defaults;
    Fake fake;
    ASSERT_TRUE(fake.Start({"--bucket", "c"}));
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake, "127.0.0.1", "")))) << U8(b.sErr);
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(b.fs.ListDir(u"/", items, b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_EQ(items.GetCount(), 2u);
    EXPECT_EQ(U8(items.GetHead().m_sName), "b");
    EXPECT_EQ(items.GetHead().m_nVolFlags & kS3FolderFlagBucket, kS3FolderFlagBucket);
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/", info, b.eErr, b.sErr));
    EXPECT_EQ(info.m_nVolFlags, kS3FolderFlagNoFiles);
    CStringW err;
    EXPECT_FALSE(b.fs.CheckNewPath(u"/MyBucket", true, err));
    EXPECT_EQ(
        U8(err),
        "Only buckets can be created at the top level and their names must be lower-case, not MyBucket");
    EXPECT_FALSE(b.fs.CheckNewPath(u"/mybucket", false, err));
    EXPECT_EQ(U8(err), "Files cannot be created at the top level of S3 server, only the buckets can");
    EXPECT_TRUE(b.fs.CheckNewPath(u"/mybucket/Sub", true, err));
    ASSERT_TRUE(b.fs.MakeFolder(u"/newb", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.GetInfo(u"/newb", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(info.m_nVolFlags, kS3FolderFlagBucket);
    EXPECT_FALSE(b.fs.CopyFileFs(u"/b/x", u"/c/x", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 6u);
    EXPECT_EQ(U8(b.sErr), "source and destination buckets are not the same");
}

// Paging follows NextMarker; an implied folder (objects without a marker) is reported even when
// its marker cannot be written.
TEST(S3Backend, PagingAndImpliedFolders) {
    LoopbackDefaults defaults;
    Fake fake;
    ASSERT_TRUE(fake.Start({"--page-size", "2"}));
    for (const char* k : {"dir/p/1", "dir/p/2", "dir/p/3", "dir/p/4", "dir/p/5", "dir/q/x"})
        fake.Put("b", k, "data");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    fake.Take();
    EXPECT_EQ(b.List(u"/p"), (std::vector<std::string>{"F 1 4", "F 2 4", "F 3 4", "F 4 4", "F 5 4"}));
    std::vector<Request> rs = fake.Take();
    ASSERT_EQ(rs.size(), 3u) << fake.Story(rs);
    EXPECT_EQ(rs[1].target, "/b/?delimiter=/&prefix=dir/p/&marker=dir/p/2");
    EXPECT_EQ(rs[2].target, "/b/?delimiter=/&prefix=dir/p/&marker=dir/p/4");

    // The marker's PUT is refused (read-only keys): the listed folder still stands.
    fake.Fault(R"({"kind": "credential", "code": "AccessDenied", "method": "PUT"})");
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/q", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_TRUE(b.sink.HasMessage("2:Cannot create folder marker: "));
    ASSERT_TRUE(b.fs.GetInfo(u"/q", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(fake.Objects().back(), "b dir/q/x 4 " + Md5("data"));
    EXPECT_EQ(b.List(u"/empty"), (std::vector<std::string>{"failed 17: Not Found by server"}));
}

// The error replies: what is retried, what fails at once and with which text.
TEST(S3Backend, ErrorAndRetryTable) {
    LoopbackDefaults defaults(u"127.0.0.1");
    Fake fake;
    ASSERT_TRUE(fake.Start());
    fake.Put("b", "dir/f", "abc");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/f", info, b.eErr, b.sErr)) << U8(b.sErr);
    fake.Take();
    struct Case {
        const char* fault;
        bool ok;
        size_t requests;
        DWORD kind;
        const char* text; // the end of the error text
    } cases[] = {
        {R"({"kind": "status", "status": 500, "code": "InternalError", "message": "x", "count": 2})", true, 3,
         0, ""},
        {R"({"kind": "status", "status": 400, "code": "RequestTimeout", "message": "x"})", true, 2, 0, ""},
        {R"({"kind": "status", "status": 503, "code": "SlowDown", "message": "Please reduce your request rate."})",
         false, 1, 9, "; S3 says: Please reduce your request rate."},
        {R"({"kind": "status", "status": 400, "code": "InvalidArgument", "message": ""})", false, 1, 9,
         "; S3 says: InvalidArgument"},
        {R"({"kind": "redirect"})", false, 1, 9,
         "\nHow to Fix: Specify correct S3 host name for this bucket or Turn On Host-Based addressing "
         "option."},
        {R"({"kind": "region", "region": "eu-west-1", "once": true})", true, 2, 0, ""},
        {R"({"kind": "region", "region": ""})", false, 1, 6, "failed to find suggested region for request"},
    };
    for (const Case& c : cases) {
        fake.Command("CLEAR");
        fake.Fault(c.fault);
        b.fs.m_sRegionA = "us-east-1";
        CNerList<NerFileInfo> items;
        const bool ok = b.fs.ListDir(u"/", items, b.eErr, b.sErr);
        const std::vector<Request> rs = fake.Take();
        EXPECT_EQ(ok, c.ok) << c.fault << " " << U8(b.sErr);
        EXPECT_EQ(rs.size(), c.requests) << c.fault << " " << fake.Story(rs);
        if (!c.ok) {
            EXPECT_EQ(b.eErr, c.kind) << c.fault;
            const std::string text = U8(b.sErr);
            EXPECT_TRUE(text.size() >= strlen(c.text) && text.substr(text.size() - strlen(c.text)) == c.text)
                << c.fault << ": " << text;
        }
    }
    EXPECT_EQ(b.fs.m_sRegionA, CStringA("us-east-1"));

    // A request that keeps failing with a retried code gives up when the retry time-out passes.
    fake.Command("CLEAR");
    fake.Fault(
        R"({"kind": "status", "status": 500, "code": "InternalError", "message": "x", "count": 1000})");
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(b.fs.ListDir(u"/", items, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 14u);
    EXPECT_EQ(U8(b.sErr).rfind("no reply after ", 0), 0u) << U8(b.sErr);
    EXPECT_TRUE(b.fs.m_bConnectionLost);

    // A reply past the in-memory limit is the server's fault, with its size.
    fake.Command("CLEAR");
    fake.Fault(R"({"kind": "oversize"})");
    EXPECT_FALSE(b.fs.ListDir(u"/", items, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 9u);
    EXPECT_EQ(U8(b.sErr), "reply body of 300000000 bytes is too large to be read");
}

// The mended transfer faults.
TEST(S3Backend, TransferFaults) {
    LoopbackDefaults defaults(u"127.0.0.1");
    Fake fake;
    ASSERT_TRUE(fake.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    const std::string big = Bytes(kS3MultipartSize, 5);

    // A part whose ETag is no MD5 of the bytes sent fails the upload, which is aborted.
    fake.Fault(R"({"kind": "wrong_etag", "method": "PUT", "path": "partNumber=2"})");
    EXPECT_FALSE(b.Upload("/w.bin", big));
    EXPECT_EQ(b.eErr, 4u) << U8(b.sErr);
    std::vector<Request> rs = fake.Take();
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs.back().method, "DELETE") << fake.Story(rs);

    // A Complete that fails aborts the upload; one whose reply was lost is decided by a HEAD.
    fake.Fault(
        R"({"kind": "status", "status": 400, "code": "InvalidPart", "message": "bad part", "path": "uploadId=", "method": "POST"})");
    EXPECT_FALSE(b.Upload("/c.bin", big));
    EXPECT_EQ(U8(b.sErr).rfind("Commit failed: ", 0), 0u) << U8(b.sErr);
    rs = fake.Take();
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs.back().method, "DELETE") << fake.Story(rs);
    fake.Fault(R"({"kind": "cut_body", "path": "uploadId=", "method": "POST"})");
    EXPECT_TRUE(b.Upload("/d.bin", big)) << U8(b.sErr);
    rs = fake.Take();
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs.back().method, "HEAD") << fake.Story(rs);

    // A single upload cut while it is sent is sent again.
    fake.Fault(R"({"kind": "cut", "method": "PUT"})");
    EXPECT_TRUE(b.Upload("/s.txt", "small")) << U8(b.sErr);
    EXPECT_EQ(fake.Take().size(), 2u);

    // An object replaced between two ranged GETs fails the download with kind 4.
    fake.Fault(R"({"kind": "replace", "path": "/b/dir/d.bin", "data": "00", "method": "GET"})");
    std::string back;
    EXPECT_FALSE(b.Download("/d.bin", big.size(), back));
    EXPECT_EQ(b.eErr, 4u) << U8(b.sErr);
    EXPECT_NE(U8(b.sErr).find("changed"), std::string::npos) << U8(b.sErr);

    // A single GET whose body is not what its MD5 ETag says fails before success.
    fake.Put("b", "dir/e.txt", "hello");
    fake.Fault(R"({"kind": "wrong_etag", "method": "GET"})");
    EXPECT_FALSE(b.Download("/e.txt", 5, back));
    EXPECT_EQ(b.eErr, 4u) << U8(b.sErr);
    EXPECT_TRUE(b.Download("/e.txt", 5, back)) << U8(b.sErr);
    EXPECT_EQ(back, "hello");
}

// The parts of a multipart upload go side by side, each on a connection of its own: a part
// whose connection is cut, or that is answered 503 or RequestTimeout, is sent again on its own;
// one refused for good fails the upload, which is aborted after every part came back.
TEST(S3Backend, PartsInFlightAreRetriedOrFailTheUpload) {
    LoopbackDefaults defaults(u"127.0.0.1");
    Fake fake;
    ASSERT_TRUE(fake.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    const std::string big = Bytes(kS3PartSize * 7 + 99, 6);
    const struct {
        const char* what;
        std::string fault;
        bool ok;
    } rows[] = {
        {"a cut connection", R"({"kind": "cut", "method": "PUT", "path": "partNumber=4"})", true},
        {"503 Slow Down",
         R"({"kind": "status", "status": 503, "code": "SlowDown", "method": "PUT", "path": "partNumber=2"})",
         true},
        {"RequestTimeout",
         R"({"kind": "status", "status": 400, "code": "RequestTimeout", "method": "PUT", "path": "partNumber=7"})",
         true},
        {"403 for good",
         R"({"kind": "status", "status": 403, "code": "AccessDenied", "message": "no", "method": "PUT", "path": "partNumber=5"})",
         false},
        {"a connection cut on every attempt",
         R"({"kind": "cut", "method": "PUT", "path": "partNumber=3", "count": 20})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fake.Take();
        fake.Fault(row.fault);
        const bool ok = b.Upload("/p.bin", big);
        EXPECT_EQ(ok, row.ok) << U8(b.sErr);
        const std::vector<Request> rs = fake.Take();
        ASSERT_FALSE(rs.empty());
        int parts = 0;
        for (const Request& r : rs)
            parts += r.target.find("partNumber=") != std::string::npos ? 1 : 0;
        if (row.ok) {
            EXPECT_EQ(parts, 9) << "the eight parts and the one sent again: " << fake.Story(rs);
            EXPECT_EQ(rs.back().method, "POST") << fake.Story(rs);
            std::string back;
            ASSERT_TRUE(b.Download("/p.bin", big.size(), back)) << U8(b.sErr);
            EXPECT_TRUE(back == big);
        } else {
            EXPECT_EQ(rs.back().method, "DELETE") << "the upload is aborted last: " << fake.Story(rs);
            EXPECT_NE(U8(b.sErr).find("part "), std::string::npos) << U8(b.sErr);
        }
        fake.Command("CLEAR");
    }
}

// Objects of 100 MiB and more are copied in ranges of 100 MiB inside the store.
TEST(S3Backend, LargeServerSideCopyInRanges) {
    LoopbackDefaults defaults(u"127.0.0.1");
    Fake fake;
    ASSERT_TRUE(fake.Start());
    const uint64_t size = kS3CopyPartSize + 1000;
    fake.Command("FILL b dir/huge " + std::to_string(size));
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    ASSERT_TRUE(b.fs.CopyFileFs(u"/huge", u"/huge2", b.eErr, b.sErr)) << U8(b.sErr);
    std::vector<std::string> ranges;
    const std::vector<Request> rs = fake.Take();
    for (const Request& r : rs)
        if (r.Header("x-amz-copy-source-range") != "<none>")
            ranges.push_back(r.Header("x-amz-copy-source-range"));
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-104857599", "bytes=104857600-104858599"}))
        << fake.Story(rs);
    const std::vector<std::string> objects = fake.Objects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].substr(objects[0].find(' ', 2)), objects[1].substr(objects[1].find(' ', 2)))
        << "the copy differs from its source";
}

// The hostile listing never yields a path outside the folder.
TEST(S3Backend, HostileListing) {
    LoopbackDefaults defaults;
    Fake fake;
    ASSERT_TRUE(fake.Start());
    fake.Put("b", "dir/ok", "1");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(Url(fake)))) << U8(b.sErr);
    fake.Fault(R"({"kind": "hostile"})");
    EXPECT_EQ(b.List(u"/"), (std::vector<std::string>{"F ok 1"}));
    EXPECT_TRUE(b.sink.HasMessage("2:Skipping a listed name: "));
}

// Outside the service's domain Version 2 signs until the server refuses it; from then on, this
// request included, Version 4 signs, checked by the fake by the published scheme, and the host
// stays the URL's in both addressing styles.
TEST(S3Backend, Version2RefusedSwitchesToVersion4) {
    struct Case {
        const char* name;
        bool refuseV2;
        const char* host;
        bool hostBased;
    } cases[] = {{"takes Version 2, path style", false, "127.0.0.1", false},
                 {"refuses Version 2, path style", true, "127.0.0.1", false},
                 {"takes Version 2, host style", false, "s3.localhost", true},
                 {"refuses Version 2, host style", true, "s3.localhost", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackDefaults defaults(u".example.invalid");
        Fake fake;
        ASSERT_TRUE(
            fake.Start(c.refuseV2 ? std::vector<std::string>{"--no-v2"} : std::vector<std::string>{}));
        Backend b;
        ASSERT_TRUE(b.Connect(Record(Url(fake, c.host), c.hostBased))) << U8(b.sErr);
        EXPECT_EQ(b.fs.m_bSignV4, c.refuseV2);
        EXPECT_EQ(b.sink.HasMessage(
                      "2:The S3 server refused a Version 2 signature: signing with Version 4 from now on"),
                  c.refuseV2);
        const std::string data = Bytes(300000, 4);
        ASSERT_TRUE(b.Upload("/f.txt", data, 65536)) << U8(b.sErr);
        EXPECT_EQ(b.List(u""), (std::vector<std::string>{"F f.txt 300000"}));
        std::string back;
        ASSERT_TRUE(b.Download("/f.txt", data.size(), back)) << U8(b.sErr);
        EXPECT_TRUE(back == data);
        const std::string host =
            std::string(c.hostBased ? "b." : "") + c.host + ":" + std::to_string(fake.Port());
        std::vector<Request> rs = fake.Take();
        ASSERT_GE(rs.size(), 4u) << fake.Story(rs);
        // The refused first request is sent again under Version 4; nothing after it goes out
        // under Version 2.
        const size_t first = c.refuseV2 ? 1 : 0;
        if (c.refuseV2)
            EXPECT_EQ(rs[0].Header("Authorization").rfind("AWS AKIDTEST:", 0), 0u);
        for (size_t i = first; i < rs.size(); ++i) {
            EXPECT_EQ(
                rs[i].Header("Authorization").rfind(c.refuseV2 ? "AWS4-HMAC-SHA256 " : "AWS AKIDTEST:", 0),
                0u)
                << rs[i].method << " " << rs[i].target;
            EXPECT_EQ(rs[i].Header("Host"), host) << rs[i].method << " " << rs[i].target;
        }
        EXPECT_EQ(fake.Story({}).find("SIGFAIL"), std::string::npos) << fake.Story({});
    }
}

// A server's refusal of Version 2 is remembered for the account: the next connection of the
// same access key to the same endpoint signs with Version 4 from its first request and tells no
// refusal again; another access key is asked with Version 2 first.
TEST(S3Backend, AVersion2RefusalIsRememberedForTheAccount) {
    LoopbackDefaults defaults(u".example.invalid");
    Fake fake;
    ASSERT_TRUE(fake.Start({"--no-v2"}));
    const char* const kRefusal =
        "2:The S3 server refused a Version 2 signature: signing with Version 4 from now on";
    Backend first;
    ASSERT_TRUE(first.Connect(Record(Url(fake)))) << U8(first.sErr);
    EXPECT_TRUE(first.sink.HasMessage(kRefusal));
    std::vector<Request> rs = fake.Take();
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs[0].Header("Authorization").rfind("AWS AKIDTEST:", 0), 0u) << fake.Story(rs);
    for (int again = 0; again < 2; ++again) {
        Backend later;
        ASSERT_TRUE(later.Connect(Record(Url(fake)))) << U8(later.sErr);
        EXPECT_FALSE(later.sink.HasMessage(kRefusal));
        EXPECT_TRUE(later.fs.m_bSignV4);
        later.List(u""); // a request after the connection's own, found or not
        rs = fake.Take();
        ASSERT_FALSE(rs.empty());
        for (const Request& r : rs)
            EXPECT_EQ(r.Header("Authorization").rfind("AWS4-HMAC-SHA256 ", 0), 0u)
                << r.method << " " << r.target;
    }
    // Another account of the same server has not been refused yet.
    Backend other;
    KrConnectInfo conn = Record(Url(fake));
    conn.m_sUserID = u"AKIDOTHER";
    (void)other.Connect(conn); // refused or not: only what it sent first counts
    rs = fake.Take();
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs[0].Header("Authorization").rfind("AWS AKIDOTHER:", 0), 0u) << fake.Story(rs);
}

TEST(S3Backend, RefusedCredentials) {
    LoopbackDefaults defaults;
    Fake fake;
    ASSERT_TRUE(fake.Start());
    Backend b;
    // Refused under Version 2 and then under Version 4: the connection fails naming both.
    EXPECT_FALSE(b.Connect(Record(Url(fake), false, "wrong-secret")));
    EXPECT_EQ(b.eErr, 2u);
    EXPECT_EQ(U8(b.sErr).rfind("S3 rejects your Access Key ID (UserID) or Secret Access Key (Password): ", 0),
              0u)
        << U8(b.sErr);
    EXPECT_NE(U8(b.sErr).find("(signatures tried: Version 2, then Version 4)"), std::string::npos)
        << U8(b.sErr);
    EXPECT_EQ(U8(b.sErr).find("wrong-secret"), std::string::npos);
    for (const std::string& m : b.sink.m_messages)
        EXPECT_EQ(m.find("wrong-secret"), std::string::npos) << m;
    Backend empty;
    KrConnectInfo conn = Record(Url(fake), false, "");
    EXPECT_FALSE(empty.Connect(conn));
    EXPECT_EQ(empty.eErr, 2u);
    EXPECT_EQ(U8(empty.sErr), "Empty Secret Access Key (Password)");
}

// The registry makes S3 file systems for both schemes, unless "DisableS3" is set.
TEST(S3Backend, RegisteredUnlessDisabled) {
    for (bool disabled : {false, true}) {
        KrFileSysDone();
        KrFsPrototypeMakers makers;
        KrAddS3FileSysMaker(makers);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrFillFileSysList(
            makers, [disabled](const CStringW& option) { return disabled && option == u"DisableS3"; }, eErr,
            sErr));
        for (const char16_t* url : {u"s3://127.0.0.1:9/b/f", u"s3s://s3.localhost/b"}) {
            KrFileSys* prototype = KrFindFileSysByUrl(url);
            if (disabled)
                EXPECT_EQ(prototype, nullptr) << U8(url);
            else
                EXPECT_NE(dynamic_cast<S3FileSysNerSock*>(prototype), nullptr) << U8(url);
        }
    }
    KrFileSysDone();
}
