// The S3 backend against s3rver (the pinned npm emulator of tools/test-peers) with its
// signature check on: both addressing styles inside the service's domain (Version 4 from the
// start) and outside it, where s3rver refuses the Version 2 signature (s3_fake.h says why) and
// the backend signs with Version 4 from then on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "krfilesys/s3/S3FileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/system/ner-fileops.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::RecordingSink;
using fstest::U8;

namespace {

// The seed gives the two test files different bytes at every offset. The i / 4099 term shifts the
// pattern by one every 4099 bytes: with seed 1, byte 4099 is 95 where it would otherwise be 94.
// Without it the content would repeat every 256 bytes, and a piece stored at the wrong offset
// could still compare equal.
std::string Bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) + i / 4099) & 0xFF);
    return s;
}

// One round of the test. v4 is an expectation, not a setting: it has to agree with whether host
// ends in domain.
struct Style {
    const char* name;
    const char* host;
    bool hostBased;
    const char16_t* domain; // the service's domain suffix, which decides the first signature
    bool v4;                // Version 4 from the start
};

} // namespace

// The steps build on each other: the copy and the move need both uploads, the downloads read only
// the copied and moved names, and the deletions come last. A failed ASSERT leaves the whole test,
// so the styles after it do not run.
TEST(S3rverBackend, BothStylesInsideAndOutsideTheDomain) {
    const Style styles[] = {{"path-style V4", "127.0.0.1", false, u"127.0.0.1", true},
                            {"host-style V4", "s3.localhost", true, u".localhost", true},
                            {"path-style V2 refused", "127.0.0.1", false, u".localhost", false},
                            {"host-style V2 refused", "s3.localhost", true, u".example.invalid", false}};
    for (const Style& style : styles) {
        SCOPED_TRACE(style.name);
        // Version 4 is for hosts inside the service's domain: the test moves the domain to or
        // away from the host.
        s3test::LoopbackDefaults defaults(style.domain);
        // Declared before the server and the file system, so it is destroyed after both of them.
        testutil::TempFolder data("kr-s3rver");
        s3test::S3rver server;
        std::string error;
        ASSERT_TRUE(server.Start(data.Path(), &error))
            << error << " (tools/install-deps runs npm ci in tools/test-peers)";

        S3FileSysNerSock fs;
        RecordingSink sink;
        DWORD eErr = 0;
        CStringW sErr;
        // The path names bucket b and the prefix root, so "/moved.txt" on this connection is the
        // key root/moved.txt that awscli asks for below.
        KrConnectInfo conn = s3test::Record(std::string("s3://") + style.host + ":" +
                                                std::to_string(server.Port()) + "/b/root",
                                            style.hostBased, "S3RVER");
        conn.m_sUserID = u"S3RVER";
        // The signature must be settled when this returns: the flags are checked before any other
        // call is made.
        ASSERT_TRUE(fs.Connect(conn, &sink, eErr, sErr)) << U8(sErr);
        std::string said;
        for (const std::string& m : sink.m_messages)
            said += m.substr(0, 300) + "\n";
        // Settled by the first request: whatever the domain, Version 4 signs what follows.
        EXPECT_TRUE(fs.m_bSignV4);
        EXPECT_EQ(fs.m_bV2Refused, !style.v4) << said;
        EXPECT_EQ(sink.HasMessage(
                      "2:The S3 server refused a Version 2 signature: signing with Version 4 from now on"),
                  !style.v4)
            << said;
        EXPECT_EQ(fs.m_bDetectRegion, style.hostBased) << said;

        ASSERT_TRUE(fs.MakeFolder(u"/sub", eErr, sErr)) << U8(sErr);
        // The odd 12345 bytes past kS3MultipartSize keep the big file from ending on a round
        // boundary.
        const std::string small = Bytes(70000, 1), big = Bytes(kS3MultipartSize + 12345, 2);
        // The first element spells out the pair type because the loop takes its element type from
        // it; the second is then converted. Pointers spare copying the bodies.
        for (const auto& [path, body] :
             {std::pair<const char16_t*, const std::string*>{u"/sub/small.txt", &small},
              {u"/sub/big.bin", &big}}) {
            ASSERT_TRUE(fs.OpenUpload(path, body->size(), eErr, sErr)) << U8(sErr);
            const size_t piece = static_cast<size_t>(fs.GetFSpropInt(106));
            // The last piece is cut to what is left: pieces of 32768 would split the 70000 bytes
            // into 32768, 32768 and 4464. The loop needs a piece size above 0.
            for (size_t at = 0; at < body->size(); at += piece)
                ASSERT_TRUE(fs.UploadBuf(body->data() + at,
                                         static_cast<DWORD>(std::min(piece, body->size() - at)), eErr, sErr))
                    << U8(sErr);
            ASSERT_TRUE(fs.CloseUpload(true, eErr, sErr)) << U8(sErr);
        }
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(fs.ListDir(u"/sub", items, eErr, sErr)) << U8(sErr);
        std::vector<std::string> names;
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& fi = items.GetNext(pos);
            names.push_back(U8(fi.m_sName) + " " + std::to_string(fi.m_nSize));
        }
        // The order counts, as S3 lists keys sorted by name, and an entry for the folder itself
        // would fail the comparison.
        EXPECT_EQ(names, (std::vector<std::string>{"big.bin " + std::to_string(big.size()),
                                                   "small.txt " + std::to_string(small.size())}));
        ASSERT_TRUE(fs.CopyFileFs(u"/sub/big.bin", u"/copy.bin", eErr, sErr)) << U8(sErr);
        ASSERT_TRUE(fs.MoveFile(u"/sub/small.txt", u"/moved.txt", eErr, sErr)) << U8(sErr);
        for (const auto& [path, body] :
             {std::pair<const char16_t*, const std::string*>{u"/moved.txt", &small}, {u"/copy.bin", &big}}) {
            NerFileInfo info;
            ASSERT_TRUE(fs.GetInfo(path, info, eErr, sErr)) << U8(sErr);
            EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(body->size()));
            ASSERT_TRUE(fs.OpenDownload(path, body->size(), eErr, sErr)) << U8(sErr);
            std::string back;
            std::vector<char> buf(kS3PartSize);
            // Ends at the expected size without asking for more, or at an empty read when the file
            // is shorter, which the comparison below then reports.
            for (;;) {
                DWORD got = 0;
                ASSERT_TRUE(fs.DownloadBuf(buf.data(), static_cast<DWORD>(buf.size()), got, eErr, sErr))
                    << U8(sErr);
                if (got == 0)
                    break;
                back.append(buf.data(), got);
                if (back.size() >= body->size())
                    break;
            }
            ASSERT_TRUE(fs.CloseDownload(true, eErr, sErr)) << U8(sErr);
            // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary
            // content.
            EXPECT_TRUE(back == *body) << U8(path);
        }
        // Chosen by the row's name, so renaming that row would silently skip this block. Pointing
        // both configuration files at /dev/null keeps the machine's own awscli settings out.
        if (std::string(style.name) == "path-style V4") {
            // awscli reads what the backend wrote, and the backend reads what awscli wrote.
            const std::string aws =
                "AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 "
                "AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null aws "
                "--endpoint-url http://127.0.0.1:" +
                std::to_string(server.Port()) + " s3api ";
            const std::string got = data.Path("got.txt"), put = data.Path("put.txt");
            ASSERT_EQ(
                std::system(
                    (aws + "get-object --bucket b --key root/moved.txt " + got + " >/dev/null 2>&1").c_str()),
                0)
                << "awscli (tools/install-deps installs it)";
            std::ifstream in(got, std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(read == small) << "awscli read other bytes than the backend wrote";
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before awscli reads it.
            std::ofstream(put, std::ios::binary) << "written by awscli";
            ASSERT_EQ(std::system((aws + "put-object --bucket b --key root/by-aws.txt --body " + put +
                                   " >/dev/null 2>&1")
                                      .c_str()),
                      0);
            NerFileInfo byAws;
            ASSERT_TRUE(fs.GetInfo(u"/by-aws.txt", byAws, eErr, sErr)) << U8(sErr);
            // The length of "written by awscli".
            EXPECT_EQ(byAws.m_nSize, 17);
        }
        ASSERT_TRUE(fs.DeleteFile(u"/copy.bin", eErr, sErr)) << U8(sErr);
        // The folder is not empty here: big.bin was copied, not moved, out of it.
        ASSERT_TRUE(fs.DeleteFolder(u"/sub", eErr, sErr)) << U8(sErr);
        NerFileInfo gone;
        EXPECT_FALSE(fs.GetInfo(u"/copy.bin", gone, eErr, sErr));
        EXPECT_EQ(eErr, 17u);
        // Holds for the refused styles too: the refusal may reach the user only in the backend's
        // own words, not as the server's error code.
        for (const std::string& m : sink.m_messages)
            EXPECT_EQ(m.find("SignatureDoesNotMatch"), std::string::npos) << m;
    }
}
