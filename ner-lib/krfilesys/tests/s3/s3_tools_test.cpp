// Other S3 clients against what the backend wrote, and the backend against what they wrote:
// awscli and s3cmd on the cloud harness's S3 fake (which keeps keys as they are sent, so the
// tools can put keys no path of ours can name, and which checks their signatures as ours).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "krfilesys/s3/S3FileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::RecordingSink;
using fstest::U8;

namespace {

std::string Bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 37 + static_cast<size_t>(seed) + i / 1021) & 0xFF);
    return s;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The two tools, each told the fake's port and key pair and nothing of the user's own settings.
struct Tools {
    Tools(int port, const std::string& folder) : m_folder(folder) {
        m_aws = "AWS_ACCESS_KEY_ID=" + std::string(s3test::kKeyId) +
                " AWS_SECRET_ACCESS_KEY='" + s3test::kSecret +
                "' AWS_DEFAULT_REGION=us-east-1 AWS_EC2_METADATA_DISABLED=true AWS_CONFIG_FILE=/dev/null "
                "AWS_SHARED_CREDENTIALS_FILE=/dev/null aws --endpoint-url http://127.0.0.1:" +
                std::to_string(port) + " s3api ";
        const std::string config = folder + "/s3cfg";
        std::ofstream(config) << "[default]\naccess_key = " << s3test::kKeyId
                              << "\nsecret_key = " << s3test::kSecret << "\nhost_base = 127.0.0.1:" << port
                              << "\nhost_bucket = 127.0.0.1:" << port
                              << "\nuse_https = False\nbucket_location = us-east-1\nproxy_host =\n";
        // HOME elsewhere: no ~/.s3cfg is read or written.
        m_s3cmd = "HOME=" + folder + " s3cmd -c " + config + " --no-progress ";
    }
    bool AwsGet(const std::string& key, const std::string& to) const {
        return Run(m_aws + "get-object --bucket b --key '" + key + "' " + to);
    }
    bool AwsPut(const std::string& key, const std::string& from) const {
        return Run(m_aws + "put-object --bucket b --key '" + key + "' --body " + from);
    }
    bool S3cmdGet(const std::string& key, const std::string& to) const {
        return Run(m_s3cmd + "get --force 's3://b/" + key + "' " + to);
    }
    bool S3cmdPut(const std::string& key, const std::string& from) const {
        return Run(m_s3cmd + "put " + from + " 's3://b/" + key + "'");
    }
    static bool Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string m_folder, m_aws, m_s3cmd;
};

struct Connected {
    S3FileSysNerSock fs;
    RecordingSink sink;
    DWORD eErr = 0;
    CStringW sErr;
};

bool Upload(Connected& c, const char16_t* path, const std::string& body) {
    if (!c.fs.OpenUpload(path, body.size(), c.eErr, c.sErr))
        return false;
    const size_t piece = static_cast<size_t>(c.fs.GetFSpropInt(106));
    for (size_t at = 0; at < body.size(); at += piece)
        if (!c.fs.UploadBuf(body.data() + at, static_cast<DWORD>(std::min(piece, body.size() - at)), c.eErr,
                            c.sErr))
            return false;
    return c.fs.CloseUpload(true, c.eErr, c.sErr);
}

bool Download(Connected& c, const char16_t* path, size_t size, std::string& out) {
    out.clear();
    if (!c.fs.OpenDownload(path, size, c.eErr, c.sErr))
        return false;
    std::vector<char> buf(kS3PartSize);
    while (out.size() < size) {
        DWORD got = 0;
        if (!c.fs.DownloadBuf(buf.data(), static_cast<DWORD>(buf.size()), got, c.eErr, c.sErr))
            return false;
        if (got == 0)
            break;
        out.append(buf.data(), got);
    }
    return c.fs.CloseDownload(true, c.eErr, c.sErr);
}

std::vector<std::string> Names(Connected& c, const char16_t* path) {
    CNerList<NerFileInfo> items;
    std::vector<std::string> out;
    if (!c.fs.ListDir(path, items, c.eErr, c.sErr))
        return {"failed: " + U8(c.sErr)};
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& fi = items.GetNext(pos);
        out.push_back(U8(fi.m_sName) + (fi.m_bFolder ? "/" : ""));
    }
    return out;
}

} // namespace

TEST(S3Tools, AwscliAndS3cmdReadWhatTheBackendWroteAndTheReverse) {
    s3test::LoopbackDefaults defaults(u"127.0.0.1");
    s3test::Fake fake;
    ASSERT_TRUE(fake.Start({"--no-recorder"}));
    testutil::TempFolder folder("kr-s3-tools");
    const Tools tools(fake.Port(), folder.Path());
    Connected c;
    ASSERT_TRUE(c.fs.Connect(s3test::Record("s3://127.0.0.1:" + std::to_string(fake.Port()) + "/b/dir"),
                             &c.sink, c.eErr, c.sErr))
        << U8(c.sErr);

    // A single upload and a multipart one, read back by each tool byte for byte.
    const std::string small = Bytes(70001, 1), big = Bytes(kS3MultipartSize + 4321, 2);
    ASSERT_TRUE(Upload(c, u"/small.txt", small)) << U8(c.sErr);
    ASSERT_TRUE(Upload(c, u"/big.bin", big)) << U8(c.sErr);
    struct Read {
        const char* tool;
        const char* key;
        const std::string* body;
    };
    for (const Read& r : {Read{"aws", "dir/small.txt", &small}, Read{"aws", "dir/big.bin", &big},
                          Read{"s3cmd", "dir/small.txt", &small}, Read{"s3cmd", "dir/big.bin", &big}}) {
        SCOPED_TRACE(std::string(r.tool) + " " + r.key);
        const std::string to = folder.Path("got");
        std::remove(to.c_str());
        ASSERT_TRUE(std::string(r.tool) == "aws" ? tools.AwsGet(r.key, to) : tools.S3cmdGet(r.key, to))
            << "tools/install-deps installs awscli and s3cmd";
        EXPECT_TRUE(ReadFile(to) == *r.body) << "the tool read " << ReadFile(to).size() << " bytes";
    }

    // What each tool wrote, read by the backend.
    const std::string byAws = Bytes(12345, 3), byS3cmd = Bytes(23456, 4);
    std::ofstream(folder.Path("aws.in"), std::ios::binary) << byAws;
    std::ofstream(folder.Path("s3cmd.in"), std::ios::binary) << byS3cmd;
    ASSERT_TRUE(tools.AwsPut("dir/sub/by-aws", folder.Path("aws.in")));
    ASSERT_TRUE(tools.S3cmdPut("dir/sub/by-s3cmd", folder.Path("s3cmd.in")));
    EXPECT_EQ(Names(c, u"/sub"), (std::vector<std::string>{"by-aws", "by-s3cmd"}));
    std::string back;
    ASSERT_TRUE(Download(c, u"/sub/by-aws", byAws.size(), back)) << U8(c.sErr);
    EXPECT_TRUE(back == byAws);
    ASSERT_TRUE(Download(c, u"/sub/by-s3cmd", byS3cmd.size(), back)) << U8(c.sErr);
    EXPECT_TRUE(back == byS3cmd);
}

// Keys no path of ours can name, put by the tools: every listing leaves out the name that would
// read as "..", "." or an empty name, and says so; nothing else is lost from the listing.
TEST(S3Tools, OddKeysOtherClientsPutAreLeftOut) {
    s3test::LoopbackDefaults defaults(u"127.0.0.1");
    s3test::Fake fake;
    ASSERT_TRUE(fake.Start({"--no-recorder"}));
    testutil::TempFolder folder("kr-s3-tools");
    const Tools tools(fake.Port(), folder.Path());
    std::ofstream(folder.Path("odd.in")) << "odd";
    ASSERT_TRUE(tools.AwsPut("dir/x/../y", folder.Path("odd.in"))) << "tools/install-deps installs awscli";
    ASSERT_TRUE(tools.S3cmdPut("dir/a//b", folder.Path("odd.in"))) << "tools/install-deps installs s3cmd";
    ASSERT_TRUE(tools.AwsPut("dir/d/./e", folder.Path("odd.in")));
    ASSERT_TRUE(tools.S3cmdPut("dir/ok/f", folder.Path("odd.in")));
    Connected c;
    ASSERT_TRUE(c.fs.Connect(s3test::Record("s3://127.0.0.1:" + std::to_string(fake.Port()) + "/b/dir"),
                             &c.sink, c.eErr, c.sErr))
        << U8(c.sErr);
    EXPECT_EQ(Names(c, u"/"), (std::vector<std::string>{"a/", "d/", "ok/", "x/"}));
    const struct {
        const char16_t* folder;
        std::vector<std::string> names;
    } rows[] = {{u"/x", {}}, {u"/a", {}}, {u"/d", {}}, {u"/ok", {"f"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(U8(row.folder));
        c.sink.m_messages.clear();
        EXPECT_EQ(Names(c, row.folder), row.names);
        if (row.names.empty()) {
            EXPECT_TRUE(c.sink.HasMessage("2:Skipping a listed name: "));
        }
    }
    // The tools' keys are still there: leaving a name out of a listing deletes nothing.
    EXPECT_EQ(fake.Objects().size(), 4u);
}
