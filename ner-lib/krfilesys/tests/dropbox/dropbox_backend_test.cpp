// The Dropbox backend against the Dropbox fake over TLS: the calls it makes, what it does with the
// service's answers and errors, the transfers, and the faults of a network and a service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrWholeFile.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/support/dropbox_fake.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/winfs_test_util.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/http_test_util.h"

namespace {

using dbxtest::Request;
using fstest::U8;

// Fills n bytes that repeat with a period of 251. As 251 is prime and no divisor of the piece
// sizes used here, bytes stored at the wrong piece offset differ from the right ones: offset
// 262144 has remainder 100, so it doesn't look like offset 0. Another seed shifts the sequence,
// which gives two files of one size different contents.
std::string Pattern(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + seed) % 251);
    return s;
}

// Reads the number after the offset member in a request's arguments. The searched text is 10
// characters long, hence at + 10, and stoll stops at the first character that is no digit. A
// missing member gives -1, which can't be mistaken for the valid offset 0.
long long OffsetIn(const std::string& args) {
    const size_t at = args.find("\"offset\": ");
    return at == std::string::npos ? -1 : std::stoll(args.substr(at + 10));
}

// Each test gets its own fake service and a backend connected to it. The fake is declared before
// the backend and so is destroyed after it. The helpers share m_eErr and m_sErr with the tests, so
// a test reads the error of the last failed call there.
class DropboxBackend : public testing::Test {
protected:
    void SetUp() override {
        // The page size of 3 makes a folder of 8 items take three listing requests, and the quota
        // lets one file near the session threshold in but not two.
        ASSERT_TRUE(m_env.Start({"--page-size", "3", "--quota", "40000000"})) << m_env.Error();
        ASSERT_TRUE(m_env.Connect(m_fs, "", m_eErr, m_sErr)) << U8(m_sErr);
        m_fs.SetProgress(&m_sink);
        m_fs.m_retry.m_pClock = &m_clock;
        // Take hands over the requests logged so far and empties the log. Dropping those of the
        // set-up lets a test count its own requests from index 0.
        m_env.Peer().Take();
    }

    // Runs a whole upload: open with the full size, pieces in order, then close with true. Data of
    // 300000 bytes in pieces of 100000 makes three UploadBuf calls; empty data makes none, just
    // the open and the close. At the first failure it returns with the transfer still open and the
    // error in m_eErr and m_sErr.
    bool Upload(const std::string& path, const std::string& data, size_t piece = NER::kDropboxBlockSize) {
        if (!m_fs.OpenUpload(CStringW(NER::NerUtf8ToWide(path.c_str())), data.size(), m_eErr, m_sErr))
            return false;
        for (size_t at = 0; at < data.size(); at += piece) {
            // The last piece is what is left, so no read goes past the end of data when its size
            // is no multiple of piece.
            const size_t n = std::min(piece, data.size() - at);
            if (!m_fs.UploadBuf(data.data() + at, static_cast<DWORD>(n), m_eErr, m_sErr))
                return false;
        }
        return m_fs.CloseUpload(true, m_eErr, m_sErr);
    }
    // Reads until DownloadBuf reports 0 bytes, which is the end of the content, and then closes.
    // After a failure out keeps the pieces already handed over, which the hash tests look at, and
    // the transfer stays open: the caller has to call CloseDownload with false.
    bool Download(const std::string& path, int64_t expected, std::string& out,
                  size_t piece = NER::kDropboxBlockSize) {
        out.clear();
        if (!m_fs.OpenDownload(CStringW(NER::NerUtf8ToWide(path.c_str())), static_cast<ULONGLONG>(expected),
                               m_eErr, m_sErr))
            return false;
        std::string buffer(piece, '\0');
        for (;;) {
            DWORD got = 0;
            if (!m_fs.DownloadBuf(buffer.data(), static_cast<DWORD>(piece), got, m_eErr, m_sErr))
                return false;
            if (got == 0)
                break;
            out.append(buffer.data(), got);
        }
        return m_fs.CloseDownload(true, m_eErr, m_sErr);
    }
    std::string ItemOf(const std::string& path) {
        const auto items = m_env.Peer().Items();
        const auto it = items.find(path);
        return it == items.end() ? "<none>" : it->second;
    }
    static std::string Sha256(const std::string& data) {
        return NER::NerSha256Hex(data.data(), static_cast<int>(data.size())).GetString();
    }

    dbxtest::Environment m_env;
    NER::DropboxFileSys m_fs;
    fstest::RecordingSink m_sink;
    fstest::FakeClock m_clock;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(DropboxBackend, ConnectsOnlyToTheApiHosts) {
    const int port = m_env.Peer().ApiPort();
    NER::DropboxFileSys fs;
    DWORD eErr = 0;
    CStringW sErr;
    NER::KrConnectInfo legacy = m_env.Record("");
    // The host is compared without regard to case, and the path after it becomes the root folder
    // of the connection.
    legacy.m_sUrl =
        NER::NerUtf8ToWide(CStringA(("dropbox://LOCALHOST:" + std::to_string(port) + "/x").c_str()));
    EXPECT_TRUE(fs.Connect(legacy, nullptr, eErr, sErr)) << U8(sErr);
    EXPECT_EQ(U8(fs.GetRootDir()), "/x");
    NER::KrConnectInfo other = m_env.Record("");
    other.m_sUrl =
        NER::NerUtf8ToWide(CStringA(("dropbox://elsewhere.localhost:" + std::to_string(port)).c_str()));
    EXPECT_FALSE(fs.Connect(other, nullptr, eErr, sErr));
    EXPECT_EQ(eErr, NER::kNerErrKindGeneral);
    EXPECT_EQ(U8(sErr), "Dropbox hostname must be 127.0.0.1:" + std::to_string(port));
    // The same object was connected by the first call, so this shows that a refused Connect
    // doesn't leave the earlier connection in use.
    EXPECT_FALSE(fs.IsConnected());
}

TEST_F(DropboxBackend, FilesGoUpAndComeBackByteForByte) {
    ASSERT_TRUE(m_fs.MakeFolder(u"/Docs", m_eErr, m_sErr)) << U8(m_sErr);
    const std::string data = Pattern(300000);
    ASSERT_TRUE(Upload("/Docs/a b.bin", data, 100000)) << U8(m_sErr);
    // The log now holds the folder creation at index 0 and the upload at index 1; taking it makes
    // the download part below count from 0 again.
    auto rs = m_env.Peer().Take();
    ASSERT_GE(rs.size(), 2u) << dbxtest::Fake::Story(rs);
    EXPECT_EQ(rs[0].path, "/2/files/create_folder");
    // The members in the map's order, which carries no meaning.
    EXPECT_NE(rs[0].args.find(R"("path": "\/Docs")"), std::string::npos) << rs[0].args;
    EXPECT_NE(rs[0].args.find(R"("autorename": false)"), std::string::npos) << rs[0].args;
    EXPECT_EQ(rs[1].host, "content");
    EXPECT_EQ(rs[1].path, "/2/files/upload");
    EXPECT_NE(rs[1].args.find(R"("mode": "overwrite")"), std::string::npos) << rs[1].args;
    EXPECT_NE(rs[1].args.find(R"("path": "\/Docs\/a b.bin")"), std::string::npos) << rs[1].args;
    // The three pieces of 100000 bytes travel as the body of one request, since 300000 bytes are
    // below the session threshold.
    EXPECT_EQ(rs[1].bodyLength, data.size());
    EXPECT_NE(rs[1].head.find("Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_NE(rs[1].head.find("Authorization: Bearer " + std::string(dbxtest::kToken)), std::string::npos);
    EXPECT_EQ(ItemOf("/Docs/a%20b.bin"), "300000 " + Sha256(data));

    NerFileInfo info;
    // The path is spelled in another case than the one uploaded, and still finds the item.
    ASSERT_TRUE(m_fs.GetInfo(u"/docs/A B.bin", info, m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 300000);
    EXPECT_EQ(info.m_nCkType, 3);
    std::string back;
    // Pieces of 131072 bytes split the file into 0-131071, 131072-262143 and 262144-299999, so the
    // last range is 37856 bytes long.
    ASSERT_TRUE(Download("/Docs/a b.bin", static_cast<int64_t>(data.size()), back, 128 * 1024)) << U8(m_sErr);
    EXPECT_TRUE(back == data);
    rs = m_env.Peer().Take();
    // The probe, then three ranges, all on one content connection.
    ASSERT_EQ(rs.size(), 5u) << dbxtest::Fake::Story(rs);
    // Index 0 is the request of GetInfo above, so the probe is at index 1 and the last range at
    // index 4.
    EXPECT_NE(rs[1].head.find("Range: bytes=0-0"), std::string::npos);
    EXPECT_NE(rs[4].head.find("Range: bytes=262144-299999"), std::string::npos);

    // An empty file: one "/upload" of no bytes; its download is a 416 that reads as empty.
    ASSERT_TRUE(Upload("/empty", "")) << U8(m_sErr);
    ASSERT_TRUE(Download("/empty", 0, back)) << U8(m_sErr);
    EXPECT_TRUE(back.empty());
    // Expected non-empty but now empty: the 416 is the answer.
    EXPECT_FALSE(m_fs.OpenDownload(u"/empty", 10, m_eErr, m_sErr));
    EXPECT_EQ(U8(m_sErr), "Server says: Range Not Satisfiable (status code 416)");
    m_fs.CloseDownload(false, m_eErr, m_sErr);
    DWORD got = 0;
    char c;
    // Closing the download has cleared its path, so a later read is refused by the backend instead
    // of going on with the old file.
    EXPECT_FALSE(m_fs.DownloadBuf(&c, 1, got, m_eErr, m_sErr));
    EXPECT_EQ(U8(m_sErr), "Download: empty path");
}

TEST_F(DropboxBackend, LargeFilesGoInASessionAtTheirOffsets) {
    const int64_t threshold = NER::kDropboxSessionThreshold;
    // One byte below the threshold still goes as a single upload request, though the data is
    // handed over in three pieces.
    ASSERT_TRUE(Upload("/just-below", Pattern(static_cast<size_t>(threshold - 1)), 8 * 1024 * 1024))
        << U8(m_sErr);
    auto rs = m_env.Peer().Take();
    ASSERT_EQ(rs.size(), 1u) << dbxtest::Fake::Story(rs);
    EXPECT_EQ(rs[0].path, "/2/files/upload");
    EXPECT_EQ(rs[0].bodyLength, static_cast<size_t>(threshold - 1));
    // The fake's quota is 40,000,000 bytes, which two files of about 20 MiB would exceed. Without
    // this deletion the session upload below would fail for lack of space.
    ASSERT_TRUE(m_fs.DeleteFile(u"/just-below", m_eErr, m_sErr)) << U8(m_sErr);
    // Given up before its body went: nothing is stored, and the next request goes on afresh.
    ASSERT_TRUE(m_fs.OpenUpload(u"/abandoned", 100, m_eErr, m_sErr)) << U8(m_sErr);
    // Just 3 of the 100 announced bytes are handed over before the upload is closed with false.
    ASSERT_TRUE(m_fs.UploadBuf("abc", 3, m_eErr, m_sErr)) << U8(m_sErr);
    ASSERT_TRUE(m_fs.CloseUpload(false, m_eErr, m_sErr));
    EXPECT_EQ(ItemOf("/abandoned"), "<none>");
    m_env.Peer().Take();

    const std::string data = Pattern(static_cast<size_t>(threshold), 3);
    ASSERT_TRUE(Upload("/big.bin", data, 8 * 1024 * 1024)) << U8(m_sErr);
    rs = m_env.Peer().Take();
    std::vector<std::string> seen;
    for (const Request& r : rs)
        seen.push_back(r.path + " " + r.args);
    // One start, three appends and one finish: exactly at the threshold the upload goes as a
    // session.
    ASSERT_EQ(seen.size(), 5u) << dbxtest::Fake::Story(rs);
    EXPECT_EQ(rs[0].path, "/2/files/upload_session/start");
    // Each append names the count of bytes sent before it. With pieces of 8 MiB the offsets are 0,
    // 8388608 and 16777216.
    const long long offsets[] = {0, 8388608, 16777216};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rs[1 + i].path, "/2/files/upload_session/append_v2");
        EXPECT_EQ(OffsetIn(rs[1 + i].args), offsets[i]) << rs[1 + i].args;
    }
    EXPECT_EQ(rs[4].path, "/2/files/upload_session/finish");
    // The finish names the full length: 16777216 plus the last piece of 4194304 gives 20971520.
    EXPECT_EQ(OffsetIn(rs[4].args), 20971520) << rs[4].args;
    EXPECT_NE(rs[4].args.find(R"("path": "\/big.bin")"), std::string::npos) << rs[4].args;
    EXPECT_EQ(ItemOf("/big.bin"), std::to_string(threshold) + " " + Sha256(data));

    // The cast turns -5 into 2^64 - 5. The backend must refuse such a size at the open, before any
    // piece is taken.
    EXPECT_FALSE(m_fs.OpenUpload(u"/neg", static_cast<ULONGLONG>(-5), m_eErr, m_sErr));
    EXPECT_EQ(U8(m_sErr), "upload: bad file size");
}

// A piece whose first attempt arrived but whose answer was lost is sent again; the service then
// names the offset it has, and one exactly past the piece means the piece is there.
TEST_F(DropboxBackend, ARepeatedAppendThatHadArrivedCountsAsSent) {
    const std::string data = Pattern(static_cast<size_t>(NER::kDropboxSessionThreshold) + 5, 9);
    // The skip lets the first append through, so the cut falls on the second, which starts at
    // 8388608. On the repeat the service is already at 16777216, just past that piece.
    m_env.Peer().Fault(R"({"kind": "cut_after", "path": "append_v2", "skip": 1})");
    ASSERT_TRUE(Upload("/cut.bin", data, 8 * 1024 * 1024)) << U8(m_sErr);
    // The size and hash would differ if the repeated piece had been stored twice or left out.
    EXPECT_EQ(ItemOf("/cut.bin"), std::to_string(data.size()) + " " + Sha256(data));
    int appends = 0;
    for (const Request& r : m_env.Peer().Take())
        appends += r.path == "/2/files/upload_session/append_v2";
    // Three pieces and one repeat. The comparison yields a bool, which adds 1 for each append.
    EXPECT_EQ(appends, 4);
}

TEST_F(DropboxBackend, AnAppendTheServiceHasOtherwiseFailsForACopyAfresh) {
    // The 5 bytes over the threshold make this a session upload, where each piece carries an
    // offset the service can check.
    const std::string data = Pattern(static_cast<size_t>(NER::kDropboxSessionThreshold) + 5, 9);
    ASSERT_TRUE(m_fs.OpenUpload(u"/off.bin", data.size(), m_eErr, m_sErr)) << U8(m_sErr);
    ASSERT_TRUE(m_fs.UploadBuf(data.data(), 1000, m_eErr, m_sErr)) << U8(m_sErr);
    // The position goes back as if the piece had not been counted: the service has 1000 bytes.
    m_fs.m_nTransferDone = 0;
    // The piece claims bytes 0 to 499 while the service stands at 1000. A piece of 1000 bytes
    // would end exactly at the service's offset and count as already there; 500 doesn't, so the
    // call must fail.
    EXPECT_FALSE(m_fs.UploadBuf(data.data(), 500, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, NER::kNerErrKindNetwork);
    EXPECT_NE(U8(m_sErr).find("the session is at offset 1000"), std::string::npos) << U8(m_sErr);
    m_fs.CloseUpload(false, m_eErr, m_sErr);
}

TEST_F(DropboxBackend, ServiceErrorsBecomeTheLayersKinds) {
    NerFileInfo info;
    EXPECT_FALSE(m_fs.GetInfo(u"/missing", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, NER::kNerErrKindNotFound);
    EXPECT_NE(U8(m_sErr).find("[path/not_found/]"), std::string::npos) << U8(m_sErr);
    // Deleting what is not there is no failure.
    EXPECT_TRUE(m_fs.DeleteFile(u"/missing", m_eErr, m_sErr)) << U8(m_sErr);
    // A refused folder creation stays a failure, with the service's words.
    // A folder that is there is what MakeFolder wanted; a file of the name is refused with the
    // service's words.
    ASSERT_TRUE(m_fs.MakeFolder(u"/d", m_eErr, m_sErr)) << U8(m_sErr);
    // The same call a second time succeeds, so callers needn't check first whether the folder
    // exists.
    EXPECT_TRUE(m_fs.MakeFolder(u"/d", m_eErr, m_sErr)) << U8(m_sErr);
    m_env.Peer().Put("/file", "f");
    EXPECT_FALSE(m_fs.MakeFolder(u"/file", m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, NER::kNerErrKindBadData);
    EXPECT_NE(U8(m_sErr).find("[path/conflict/file/]"), std::string::npos) << U8(m_sErr);
    // The service would take a full folder with what it holds.
    m_env.Peer().Put("/d/in", "x");
    // The backend has to refuse this itself with its own error kind, and the item inside must
    // still be there afterwards.
    EXPECT_FALSE(m_fs.DeleteFolder(u"/d", m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, NER::kNerErrKindNotEmpty);
    EXPECT_EQ(ItemOf("/d/in"), "1 " + Sha256("x"));
    // No path leads out of the root.
    EXPECT_FALSE(m_fs.OpenUpload(u"/d/../../x", 1, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, NER::kNerErrKindGeneral);
    // The quota of the fake is 40,000,000 bytes.
    const std::string big = Pattern(NER::kDropboxSessionThreshold - 10);
    ASSERT_TRUE(Upload("/one", big)) << U8(m_sErr);
    EXPECT_FALSE(Upload("/two", big));
    EXPECT_EQ(m_eErr, NER::kNerErrKindDiskFull);
    EXPECT_EQ(U8(m_sErr), "Not enough free space on Dropbox");
    // The outputs start at -1, so a value that the call left unset would fail the checks below.
    LONGLONG caller = -1, total = -1, free = -1;
    ASSERT_TRUE(m_fs.GetFreeDiskSpace(u"", caller, total, free, m_eErr, m_sErr)) << U8(m_sErr);
    // The refused second upload must not count as used: the quota less the one big file and two
    // bytes is what remains.
    EXPECT_EQ(total, 40000000);
    // Besides the big file, the two files of one byte above.
    EXPECT_EQ(caller, 40000000 - static_cast<LONGLONG>(big.size()) - 2);
    EXPECT_EQ(free, caller);
    // A refused token asks for a new consent.
    m_env.Peer().Fault(R"({"kind": "token"})");
    EXPECT_FALSE(m_fs.GetInfo(u"/one", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 2u);
    // A search with rfind from position 0 tests for a prefix: the advice comes first and the
    // service's own words follow it.
    EXPECT_EQ(U8(m_sErr).rfind("Saved Tokens rejected, should re-Browse with new OAuth: ", 0), 0u)
        << U8(m_sErr);
    EXPECT_NE(U8(m_sErr).find("[invalid_access_token/]"), std::string::npos) << U8(m_sErr);
    NER::DropboxFileSys noToken;
    // Connecting with an empty last argument succeeds. The failure comes with the first request,
    // and with the same error as a refused token.
    ASSERT_TRUE(m_env.Connect(noToken, "", m_eErr, m_sErr, ""));
    EXPECT_FALSE(noToken.GetInfo(u"/one", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 2u);
}

// Each fault hits one metadata request, after which the repeat succeeds. The wait between the two
// is the Retry-After value rounded up, 2.7 to 3 seconds, or without that header 10 for status 429
// and 8 for status 503.
TEST_F(DropboxBackend, BusyAnswersWaitAsTheServiceAsks) {
    m_env.Peer().Put("/f", "x");
    struct Case {
        const char* fault;
        int wait;
    } cases[] = {
        {R"({"kind": "status", "status": 429, "retry_after": "2.7", "path": "get_metadata"})", 3},
        {R"({"kind": "status", "status": 429, "path": "get_metadata"})", 10},
        {R"({"kind": "status", "status": 503, "path": "get_metadata"})", 8},
    };
    for (const Case& c : cases) {
        m_env.Peer().Fault(c.fault);
        // Empties the recorded waits, so that the count below belongs to this case alone.
        m_clock.TakeWaits();
        NerFileInfo info;
        ASSERT_TRUE(m_fs.GetInfo(u"/f", info, m_eErr, m_sErr)) << c.fault << ": " << U8(m_sErr);
        EXPECT_EQ(info.m_nSize, 1);
        const std::vector<int> waits = m_clock.TakeWaits();
        ASSERT_EQ(waits.size(), 1u) << c.fault;
        EXPECT_EQ(waits[0], c.wait) << c.fault;
        // The refused request and its repeat. Take also empties the log for the next case.
        EXPECT_EQ(m_env.Peer().Take().size(), 2u) << c.fault;
    }
}

TEST_F(DropboxBackend, ListingsGoPageByPageAndLeaveOutWhatNoNameCanBe) {
    for (int i = 0; i < 7; ++i)
        m_env.Peer().Put("/p/f" + std::to_string(i), std::string(static_cast<size_t>(i), 'a'));
    m_env.Peer().Command("MKDIR /p/sub");
    m_env.Peer().Take();
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(m_fs.ListDir(u"/p", items, m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_EQ(items.GetCount(), 8u);
    const auto rs = m_env.Peer().Take();
    // Eight items at 3 a page come as 3, 3 and 2: one list_folder and two continues.
    ASSERT_EQ(rs.size(), 3u) << dbxtest::Fake::Story(rs);
    EXPECT_EQ(rs[0].path, "/2/files/list_folder");
    EXPECT_NE(rs[0].args.find(R"("path": "\/p")"), std::string::npos);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(rs[i].path, "/2/files/list_folder/continue");
        // The arguments begin with the cursor and hold no comma, so the cursor is the sole member:
        // the path and options of the first request must not be sent again.
        EXPECT_EQ(rs[i].args.rfind("{ \"cursor\": \"", 0), 0u) << rs[i].args;
        EXPECT_EQ(rs[i].args.find(','), std::string::npos) << rs[i].args;
    }
    // The account's root goes as the empty path.
    ASSERT_TRUE(m_fs.ListDir(u"", items, m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_NE(m_env.Peer().Take()[0].args.find(R"("path": "")"), std::string::npos);

    m_env.Peer().Fault(R"({"kind": "hostile", "path": "list_folder"})");
    ASSERT_TRUE(m_fs.ListDir(u"/p", items, m_eErr, m_sErr)) << U8(m_sErr);
    // The list held items from the calls before, so a count of 1 also shows that ListDir replaces
    // its content rather than adding to it.
    ASSERT_EQ(items.GetCount(), 1u);
    EXPECT_EQ(U8(items.GetHead().m_sName), "ok");
    int refused = 0;
    for (const std::string& m : m_sink.m_messages)
        refused += m.rfind("2:", 0) == 0 && m.find("Refused item name") != std::string::npos;
    // Bad names are left out one by one, each with a message to the sink, and don't make the whole
    // listing fail.
    EXPECT_EQ(refused, 3) << testing::PrintToString(m_sink.m_messages);
}

// A reply that arrives incomplete or too big has to fail the call, since a shortened listing taken
// as whole would make existing items look absent.
TEST_F(DropboxBackend, CutAndOversizedRepliesFailAndNeverReadAsWhole) {
    m_env.Peer().Put("/p/f", "abc");
    CNerList<NerFileInfo> items;
    m_env.Peer().Fault(R"({"kind": "truncated", "path": "list_folder"})");
    EXPECT_FALSE(m_fs.ListDir(u"/p", items, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, NER::kNerErrKindBadData);
    EXPECT_EQ(U8(m_sErr), "truncated reply");
    m_env.Peer().Fault(R"({"kind": "oversize", "path": "list_folder"})");
    EXPECT_FALSE(m_fs.ListDir(u"/p", items, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, NER::kNerErrKindBadData);
    EXPECT_NE(U8(m_sErr).find("too large"), std::string::npos) << U8(m_sErr);
    // The next call works on a fresh connection.
    ASSERT_TRUE(m_fs.ListDir(u"/p", items, m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_EQ(items.GetCount(), 1u);
}

TEST_F(DropboxBackend, DownloadsAreHashedAndCutPiecesFetchedAgain) {
    const std::string data = Pattern(600000, 5);
    m_env.Peer().Put("/d.bin", data);
    std::string back;
    // Without a skip the fault falls on the first download request, which is the probe. The
    // content arrives unharmed, and the mismatch is found by comparing hashes.
    m_env.Peer().Fault(R"({"kind": "wrong_hash", "path": "download"})");
    EXPECT_FALSE(Download("/d.bin", static_cast<int64_t>(data.size()), back, 256 * 1024));
    EXPECT_EQ(m_eErr, NER::kNerErrKindNetwork);
    EXPECT_NE(U8(m_sErr).find("content hash"), std::string::npos) << U8(m_sErr);
    // Download returned early and left the transfer open, so it is closed here before the next one
    // starts.
    m_fs.CloseDownload(false, m_eErr, m_sErr);

    // The skip passes over the probe and the first range, so the cut falls on the second range,
    // 262144-524287. The content must come out whole, with no bytes lost or doubled at the cut.
    m_env.Peer().Fault(R"({"kind": "cut_body", "path": "download", "skip": 2})");
    ASSERT_TRUE(Download("/d.bin", static_cast<int64_t>(data.size()), back, 256 * 1024)) << U8(m_sErr);
    EXPECT_TRUE(back == data);
    // The size the caller expected is only a guess: the service's total counts.
    ASSERT_TRUE(Download("/d.bin", 100, back, 256 * 1024)) << U8(m_sErr);
    EXPECT_EQ(back.size(), data.size());
    ASSERT_TRUE(Download("/d.bin", 900000, back, 256 * 1024)) << U8(m_sErr);
    EXPECT_TRUE(back == data);
}

// The pieces of a download are hashed on a thread of their own while the next range comes in.
// However the ranges arrive, the hash is that of the whole content; a content whose hash is not
// the one named fails on its last piece, which is never handed out.
TEST_F(DropboxBackend, DownloadsHashedAsideCheckTheWholeBeforeTheLastPiece) {
    // Two 4 MiB blocks and a tail, fetched in ranges of 1 MiB.
    const size_t size = 9 * 1024 * 1024 + 12345;
    std::string data(size, '\0');
    // These bytes have to equal what the fake's FILL command writes, as the download is compared
    // with them.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i % 251);
    m_env.Peer().Command("FILL /big.bin " + std::to_string(size));
    const struct {
        const char* name;
        const char* fault;
        bool ok;
        size_t requests; // the probe, then the ranges
    } cases[] = {
        {"as asked", nullptr, true, 11},
        // The seventh range starts in the second block.
        {"a range cut past the first block", R"({"kind": "cut_body", "path": "download", "skip": 7})", true,
         12},
        {"ranges answered short", R"({"kind": "short_range", "path": "download", "skip": 1, "count": 5})",
         true, 13},
        {"another hash named", R"({"kind": "wrong_hash", "path": "download"})", false, 11},
    };
    for (const auto& c : cases) {
        // CLEAR removes faults left by the case before but keeps the stored file, which is filled
        // just once ahead of the loop.
        m_env.Peer().Command("CLEAR");
        if (c.fault != nullptr)
            m_env.Peer().Fault(c.fault);
        m_env.Peer().Take();
        std::string back;
        const bool ok = Download("/big.bin", static_cast<int64_t>(size), back, 1024 * 1024);
        // Needed for the failing case, where Download leaves the transfer open. The checks below
        // read m_eErr and m_sErr after this call, so closing with false must not overwrite the
        // error.
        m_fs.CloseDownload(false, m_eErr, m_sErr);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << U8(m_sErr);
        size_t requests = 0;
        for (const Request& r : m_env.Peer().Take())
            requests += r.path == "/2/files/download";
        EXPECT_EQ(requests, c.requests) << c.name;
        if (c.ok) {
            EXPECT_TRUE(back == data) << c.name << ": " << back.size() << " bytes";
            continue;
        }
        EXPECT_EQ(m_eErr, NER::kNerErrKindNetwork) << c.name;
        EXPECT_NE(U8(m_sErr).find("content hash"), std::string::npos) << c.name << ": " << U8(m_sErr);
        // The pieces before the last are handed out ahead of the final check, so a caller that
        // gets this error holds a partial copy and has to discard it.
        EXPECT_GT(back.size(), 0u) << c.name;
        EXPECT_LT(back.size(), size) << c.name << ": the last piece was handed out unchecked";
        EXPECT_TRUE(data.compare(0, back.size(), back) == 0) << c.name;
    }
}

// A copy whose content never matches its hash fails with that kind and leaves nothing at the
// destination: neither the file nor its temporary.
TEST_F(DropboxBackend, ACopyWhoseHashNeverMatchesLeavesNoFile) {
    m_env.Peer().Put("/d.bin", Pattern(300000, 3));
    // The count is high enough for each attempt of the copy to meet the wrong hash; a single fault
    // could be hidden by a successful repeat.
    m_env.Peer().Fault(R"({"kind": "wrong_hash", "path": "download", "count": 1000})");
    localtest::Tree tree;
    winfstest::Connected local(tree);
    EXPECT_FALSE(NER::KrCopyFileSimple(&m_fs, u"/d.bin", &local.fs, u"/d.bin", 300000, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, NER::kNerErrKindNetwork) << U8(m_sErr);
    EXPECT_NE(U8(m_sErr).find("content hash"), std::string::npos) << U8(m_sErr);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tree.Path()))
        left.push_back(entry.path().filename().string());
    // The streamed message is evaluated just when the check fails, so front is not called on an
    // empty vector.
    EXPECT_TRUE(left.empty()) << left.front();

    m_env.Peer().Command("CLEAR");
    // The same copy succeeds once the fault is gone, which shows that the hash alone made it fail
    // and that nothing left behind blocks a new attempt.
    ASSERT_TRUE(NER::KrCopyFileSimple(&m_fs, u"/d.bin", &local.fs, u"/d.bin", 300000, m_eErr, m_sErr))
        << U8(m_sErr);
    EXPECT_EQ(tree.Read("d.bin"), Pattern(300000, 3));
}

// An item at the destination is moved aside and deleted only after the request went through: a
// refused move or copy leaves it where it was.
TEST_F(DropboxBackend, MovesAndCopiesOntoAnItemLoseNothingWhenRefused) {
    for (const char* endpoint : {"/2/files/move", "/2/files/copy"}) {
        // The std::string makes this a comparison of the text, not of two pointers.
        const bool move = std::string(endpoint) == "/2/files/move";
        m_env.Peer().Put("/a", "from a");
        m_env.Peer().Put("/b", "old b");
        // The first move is the one that puts /b aside.
        const std::string fault = std::string(R"({"kind": "status", "status": 400, "path": ")") + endpoint +
                                  "\", \"skip\": " + (move ? "1" : "0") + "}";
        // For a move the skip of 1 passes the step that puts /b aside and refuses the real one.
        // For a copy the skip is 0, because putting aside is done by a move and the first copy
        // request is already the real one.
        m_env.Peer().Fault(fault);
        EXPECT_FALSE(move ? m_fs.MoveFile(u"/a", u"/b", m_eErr, m_sErr)
                          : m_fs.CopyFileFs(u"/a", u"/b", m_eErr, m_sErr))
            << endpoint;
        // The item was under its temporary name when the request was refused, so finding it at /b
        // shows that it was moved back.
        EXPECT_EQ(ItemOf("/b"), "5 " + Sha256("old b")) << endpoint;
        EXPECT_EQ(ItemOf("/b._krtmp"), "<none>") << endpoint;
        ASSERT_TRUE(move ? m_fs.MoveFile(u"/a", u"/b", m_eErr, m_sErr)
                         : m_fs.CopyFileFs(u"/a", u"/b", m_eErr, m_sErr))
            << endpoint << ": " << U8(m_sErr);
        EXPECT_EQ(ItemOf("/b"), "6 " + Sha256("from a")) << endpoint;
        EXPECT_EQ(ItemOf("/b._krtmp"), "<none>") << endpoint;
        // After a move the source is gone; after a copy it must still be there.
        EXPECT_EQ(ItemOf("/a") == "<none>", move) << endpoint;
        m_env.Peer().Command("CLEAR");
    }
}

TEST_F(DropboxBackend, ACaseOnlyRenameGoesThroughATemporaryName) {
    m_env.Peer().Put("/Doc.txt", "text");
    m_env.Peer().Take();
    ASSERT_TRUE(m_fs.MoveFile(u"/Doc.txt", u"/doc.txt", m_eErr, m_sErr)) << U8(m_sErr);
    std::vector<std::string> moves;
    for (const Request& r : m_env.Peer().Take())
        if (r.path == "/2/files/move")
            moves.push_back(r.args);
    // The second move takes the item to the temporary name and the fourth gives it the new
    // spelling.
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_NE(moves[1].find(R"("to_path": "\/Doc.txt._krtmp")"), std::string::npos) << moves[1];
    EXPECT_NE(moves[3].find(R"("to_path": "\/doc.txt")"), std::string::npos) << moves[3];
    EXPECT_EQ(ItemOf("/doc.txt"), "4 " + Sha256("text"));
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(m_fs.ListDir(u"", items, m_eErr, m_sErr));
    ASSERT_EQ(items.GetCount(), 1u);
    // The service finds paths without regard to case, so the listing is what proves that the
    // stored spelling changed.
    EXPECT_EQ(U8(items.GetHead().m_sName), "doc.txt");

    m_env.Peer().Put("/Up", "u");
    // The skip of 3 lets three moves pass and refuses the fourth, the one to the new spelling. The
    // error has to name that step.
    m_env.Peer().Fault(R"({"kind": "status", "status": 400, "path": "/2/files/move", "skip": 3})");
    EXPECT_FALSE(m_fs.MoveFile(u"/Up", u"/UP", m_eErr, m_sErr));
    EXPECT_EQ(U8(m_sErr).rfind("change case: rename to dest: ", 0), 0u) << U8(m_sErr);
}

// The consent through the browser: the fake's authorisation page redirects at once to the
// callback, which the $BROWSER of the tests follows.
class DropboxConsent : public testing::Test {
protected:
    // The variables that name the trust file and the record can be set only once the fake runs and
    // its paths are known, hence the pointers. They have to be in place before the consent starts,
    // as the browser command inherits its environment from this process.
    void SetUp() override {
        ASSERT_TRUE(m_env.Start()) << m_env.Error();
        m_record = m_env.Profile().Path("consent.json");
        m_ca = std::make_unique<envtest::ScopedEnv>("KR_CONSENT_CA", m_env.Tls().Ca().TrustFile().c_str());
        m_rec = std::make_unique<envtest::ScopedEnv>("KR_CONSENT_RECORD", m_record.c_str());
        // A free port is picked for each test, so the callback listener doesn't depend on a fixed
        // port being unused.
        m_fs.m_nCallbackPort = static_cast<uint32_t>(testutil::FreeLoopbackPort());
    }
    // Returns the whole record file, or an empty string if it was not written, so it can be added
    // to a failure message at any time.
    std::string Record() {
        std::ifstream in(m_record);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    dbxtest::Environment m_env;
    envtest::ScopedEnv m_display{"DISPLAY", ":kr-test"};
    envtest::ScopedEnv m_browser{
        "BROWSER", ("/usr/bin/python3 " + testpeer::PeersFolder() + "/consent-follow.py").c_str()};
    std::unique_ptr<envtest::ScopedEnv> m_ca, m_rec;
    std::string m_record;
    NER::DropboxFileSys m_fs;
    fstest::RecordingSink m_sink;
};

TEST_F(DropboxConsent, TheAccountIsAuthorisedInTheBrowserAndItsTokenWorks) {
    NER::KrConnectInfo conn;
    conn.m_bUseProxy = false;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(m_fs.GetCredentialsFromUser(conn, nullptr, &m_sink, eErr, sErr)) << U8(sErr) << Record();
    // The user id joins a name and the account id, with the colon of dbid:AAtest turned into an
    // underscore. The key below keeps the id unchanged.
    EXPECT_EQ(U8(conn.m_sUserID), "Test_User-dbid_AAtest");
    EXPECT_EQ(std::string(conn.m_sUserIdKeyA.GetString()), "dbid:AAtest");
    EXPECT_EQ(U8(conn.m_sUrl), "dropbox://localhost:" + std::to_string(m_env.Peer().ApiPort()));
    EXPECT_FALSE(conn.m_sRefreshTokenA.IsEmpty());
    // kToken is the bearer token that requests carry. What the record keeps must be another one,
    // the refresh token.
    EXPECT_NE(std::string(conn.m_sRefreshTokenA.GetString()), dbxtest::kToken);
    EXPECT_NE(Record().find("Access granted"), std::string::npos) << Record();
    // The consent URL names the app and the fixed form of the redirect.
    bool sawAuthorize = false;
    for (const Request& r : m_env.Peer().Take())
        sawAuthorize |= r.host == "auth" && r.path == "/oauth2/authorize";
    EXPECT_TRUE(sawAuthorize);

    NER::DropboxFileSys fs;
    // A new object gets nothing but the connection record, so the listing works only if the record
    // holds all that is needed to obtain access.
    ASSERT_TRUE(fs.Connect(conn, nullptr, eErr, sErr)) << U8(sErr);
    CNerList<NerFileInfo> items;
    EXPECT_TRUE(fs.ListDir(u"", items, eErr, sErr)) << U8(sErr);
    // No token, code or secret in what the run told.
    for (const std::string& m : m_sink.m_messages) {
        // The checks run over each message of the consent, so a new progress text that includes
        // one of these values fails here.
        EXPECT_EQ(m.find(conn.m_sRefreshTokenA.GetString()), std::string::npos) << m;
        EXPECT_EQ(m.find(dbxtest::kAppSecret), std::string::npos) << m;
        EXPECT_EQ(m.find("code="), std::string::npos) << m;
    }
}

TEST_F(DropboxConsent, ARedirectWithAnotherStateIsDenied) {
    m_env.Peer().Fault(R"({"kind": "wrong_state"})");
    NER::KrConnectInfo conn;
    DWORD eErr = 0;
    CStringW sErr;
    // The state that comes back differs from the one sent, so the redirect can't be matched to
    // this consent and is refused even though the rest of the exchange would work.
    EXPECT_FALSE(m_fs.GetCredentialsFromUser(conn, nullptr, &m_sink, eErr, sErr));
    EXPECT_NE(U8(sErr).find("OAuth2: state mismatch"), std::string::npos) << U8(sErr);
    EXPECT_TRUE(conn.m_sRefreshTokenA.IsEmpty());
    // The state has to be checked before the code is exchanged: no request may reach the token
    // endpoint.
    for (const Request& r : m_env.Peer().Take())
        EXPECT_NE(r.path, "/oauth2/token");
}

TEST_F(DropboxConsent, WithoutTheAppRegistrationNoConsentStarts) {
    // Both settings are put back before one is blanked, because the round before left its own one
    // empty. So just one is missing at a time, and the error has to name that one.
    for (const char16_t* setting : {NER::kKrDropboxAppKey, NER::kKrDropboxAppSecret}) {
        dbxtest::Environment::Set(NER::kKrDropboxAppKey, dbxtest::kAppKey);
        dbxtest::Environment::Set(NER::kKrDropboxAppSecret, dbxtest::kAppSecret);
        dbxtest::Environment::Set(setting, "");
        NER::KrConnectInfo conn;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(m_fs.GetCredentialsFromUser(conn, nullptr, &m_sink, eErr, sErr));
        EXPECT_NE(U8(sErr).find(U8(setting)), std::string::npos) << U8(sErr);
        // The check comes before any traffic: the fake has seen no request at all.
        EXPECT_TRUE(m_env.Peer().Take().empty());
    }
}

} // namespace
