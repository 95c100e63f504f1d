// The transfer verbs in the test process: block answers and their bounds, send-blocks bodies
// refused whole before anything is written, checksums with an unknown size, and whole-file
// transfers and copies that leave the old file when they fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "kr-server/tests/support/verb_session.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-copyprogress.h"

namespace {

using verbtest::Headers;

std::string Md5(const std::string& s) {
    return testutil::A(NerMd5Hex(s.data(), static_cast<int>(s.size())));
}

std::string Hex(unsigned long long v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llX", v);
    return buffer;
}

class TransferVerbs : public verbtest::VerbSession {
protected:
    void SetUp() override {
        VerbSession::SetUp();
        testutil::WriteAll(Path("old.bin"), m_old);
        ConnectAdmin();
    }
    std::string m_old = std::string(40000, 'a') + std::string(30000, 'b');
};

TEST_F(TransferVerbs, DownloadBlockAnswersAndTheirBounds) {
    ASSERT_EQ(Run("OpenDownload", "/old.bin").m_nStatus, 200) << Answer();
    const std::string first = m_old.substr(0, 32768);
    const std::string tail = m_old.substr(65536);
    struct Case {
        const char* name;
        std::string body;
        std::string answer;
        std::string expected;
    } cases[] = {
        {"same", "0 8000 " + Md5(first) + "\n", "200 OK", "=0 8000 " + Md5(first) + "\n"},
        {"differs", "0 8000 0123\n", "200 OK", "!0 8000 " + Md5(first) + "\n" + first},
        // The end of the file: the shorter piece with its own checksum, then nothing there.
        {"short", "10000 8000 " + Md5(tail) + "\n", "200 OK",
         "!10000 " + Hex(tail.size()) + " " + Md5(tail) + "\n" + tail},
        {"past the end", "20000 10 x\n", "200 OK", "!20000 0 00\n"},
        {"last line without LF", "0 8000 " + Md5(first), "200 OK", ""},
        {"empty", "", "200 OK", ""},
        {"bad line", "zz\n", "500 bad checksum line", ""},
        // A length above one block is never allocated.
        {"above a block", "0 8001 x\n", "500 bad buffer length", ""},
        {"huge", "0 FFFFFFFF x\n", "500 bad buffer length", ""},
    };
    for (const Case& c : cases) {
        Run("DownloadFileBlock", "", {}, c.body);
        EXPECT_EQ(Answer(), c.answer) << c.name;
        EXPECT_EQ(Body(), c.expected) << c.name;
    }
    // The lines answered before a failure go out with it.
    Run("DownloadFileBlock", "", {}, "0 8000 " + Md5(first) + "\n0 9000 x\n");
    EXPECT_EQ(Answer(), "500 bad buffer length");
    EXPECT_EQ(Body(), "=0 8000 " + Md5(first) + "\n");
}

TEST_F(TransferVerbs, CompareTakesOneBlockAtMost) {
    ASSERT_EQ(Run("OpenFile", "/old.bin", {{"dix", "0"}, {"rws-mode", "8"}}).m_nStatus, 200) << Answer();
    const std::string first = m_old.substr(0, 32768);
    Run("UploadFileBlock-CompareCRC", "", {}, "0 8000 " + Md5(first) + "\n8000 8000 beef\n");
    EXPECT_EQ(Answer(), "200 SendingCrc");
    EXPECT_EQ(Body(), "=0 8000 " + Md5(first) + "\n!8000 8000 beef\n");
    Run("UploadFileBlock-CompareCRC", "", {}, "0 8001 x\n");
    EXPECT_EQ(Answer(), "500 bad buffer length");
}

// Every refused body leaves the new file as it was opened: empty.
TEST_F(TransferVerbs, ASendBlocksBodyIsJudgedWholeBeforeAnythingIsWritten) {
    const std::string good = "!0 4 x\nDATA";
    struct Case {
        const char* name;
        std::string body;
        Headers headers;
        std::string answer;
    } cases[] = {
        {"truncated", good + "!4 10 x\nshort", {}, "500 BlockFileUploadSendBlocks: truncated block"},
        {"truncated at once", "!0 8000 x\n", {}, "500 BlockFileUploadSendBlocks: truncated block"},
        {"length above a block",
         good + "!4 8001 x\n" + std::string(0x8001, 'z'),
         {},
         "500 BlockFileUploadSendBlocks: bad buflen"},
        {"unknown prefix", good + "#4 4 x\nDATA", {}, "500 bad format of returned chunk prefix"},
        {"bad line", good + "!zz\n", {}, "500 bad checksum received"},
        {"no newline", good + "!4 4", {}, "500 BlockFileUploadSendBlocks: no newline in received body"},
        {"bad same-old-new", good, {{"same-old-new", "2"}}, "400 bad same-old-new"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run("OpenFile", "/old.bin", {{"dix", "0"}, {"rws-mode", "8"}}).m_nStatus, 200) << Answer();
        ASSERT_EQ(Run("OpenFile", "/new.bin", {{"dix", "1"}, {"rws-mode", "65"}}).m_nStatus, 200) << Answer();
        Run("UploadFileBlock-SendBlocks", "", c.headers, c.body);
        EXPECT_EQ(Answer(), c.answer) << c.name;
        Run("CloseFile", "", {{"dix", "1"}});
        Run("CloseFile", "", {{"dix", "0"}});
        EXPECT_EQ(Read("new.bin"), "") << c.name;
    }
    // A good body: kept blocks from the old file, sent blocks from the body.
    ASSERT_EQ(Run("OpenFile", "/old.bin", {{"dix", "0"}, {"rws-mode", "8"}}).m_nStatus, 200) << Answer();
    ASSERT_EQ(Run("OpenFile", "/new.bin", {{"dix", "1"}, {"rws-mode", "65"}}).m_nStatus, 200) << Answer();
    Run("UploadFileBlock-SendBlocks", "", {}, "=0 8000 x\n!8000 3 x\nNEW=9C40 7530 x\n");
    EXPECT_EQ(Answer(), "200 OK");
    Run("CloseFile", "", {{"dix", "1"}});
    Run("CloseFile", "", {{"dix", "0"}});
    std::string expected = m_old.substr(0, 32768) + "NEW";
    expected.resize(40000, '\0');
    expected += m_old.substr(40000);
    EXPECT_EQ(Read("new.bin"), expected);
}

TEST_F(TransferVerbs, ChecksumsTakeAnUnknownSize) {
    struct Case {
        const char* name;
        Headers headers;
        std::string answer;
    } cases[] = {
        {"no headers", {}, "200 SendingCrc"},
        {"unknown size", {{"size", "-1"}}, "200 SendingCrc"},
        {"known size", {{"type", "0"}, {"size", "70000"}}, "200 SendingCrc"},
        {"other negative", {{"size", "-2"}}, "400 bad UInt64(A) number in size: -2"},
        {"not a number", {{"size", "x"}}, "400 bad UInt64(A) number in size: x"},
        {"bad type", {{"type", "t"}}, "400 bad Int32(A) number in type: t"},
    };
    for (const Case& c : cases) {
        Run("GetFileCheckSum", "/old.bin", c.headers);
        EXPECT_EQ(Answer(), c.answer) << c.name;
        if (c.answer[0] == '2') {
            CStringA md5 = NerMd5Hex(m_old.data(), static_cast<int>(m_old.size()));
            md5.MakeLower();
            CStringA lines = m_txn.m_sExtraHeaders;
            lines.MakeLower();
            EXPECT_NE(testutil::A(lines).find("cksum: " + testutil::A(md5) + "\r\nread: 70000\r\n"),
                      std::string::npos)
                << c.name << ": " << Lines();
        }
    }
    Run("GetFileCrc", "/old.bin");
    EXPECT_EQ(Answer(), "200 SendingCrc");
    EXPECT_NE(Lines().find("read: 70000\r\n"), std::string::npos) << Lines();
}

// Stops every transfer at its first progress report.
class StoppingSink : public ICopyProgress {
public:
    bool OnProgress(LONGLONG, int, DWORD& eErr, CStringW& sErr) override {
        eErr = 13;
        sErr = u"stopped by the test";
        return false;
    }
};

TEST_F(TransferVerbs, WholeFilesReplaceTheOldOnlyWhenComplete) {
    testutil::WriteAll(Path("doc.txt"), "the old text");
    Run("UploadFile", "/doc.txt", {}, "the new text");
    EXPECT_EQ(Answer(), "201 Uploaded");
    EXPECT_EQ(Read("doc.txt"), "the new text");
    Run("DownloadFile", "/doc.txt");
    EXPECT_EQ(Answer(), "200 DownloadingFile");
    EXPECT_EQ(Body(), "the new text");
    EXPECT_EQ(Lines().substr(0, 18), "locked-length: 12\r");

    // An upload that fails on its way keeps the old file, and leaves no temporary behind.
    StoppingSink stop;
    m_state.m_pFS->m_pProgress = &stop;
    Run("UploadFile", "/doc.txt", {}, "a replacement that never arrives");
    m_state.m_pFS->m_pProgress = nullptr;
    EXPECT_EQ(Answer(), "500 stopped by the test");
    EXPECT_EQ(Read("doc.txt"), "the new text");
    // A copy whose source is missing keeps its target.
    Run("CopyFileFs", "/missing.txt", {{"dest", "/doc.txt"}});
    EXPECT_EQ(m_txn.m_nStatus, 500) << Answer();
    EXPECT_EQ(Read("doc.txt"), "the new text");
    Run("CopyFileFs", "/old.bin", {{"dest", "/doc.txt"}});
    EXPECT_EQ(Answer(), "200 OK");
    EXPECT_EQ(Read("doc.txt"), m_old);
    Run("CopyFileFs", "/old.bin");
    EXPECT_EQ(Answer(), "400 no dest in CopyFileFs");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "doc.txt", "old.bin"}));
    // A whole file of 256 MiB or more goes by blocks (a sparse file: nothing is written).
    ASSERT_EQ(::truncate(Path("old.bin").c_str(), 268435456), 0);
    Run("DownloadFile", "/old.bin");
    EXPECT_EQ(Answer(), "500 File too long at 268435456 bytes, upgrade your Korvelan client to newer version "
                        "that does block downloads");
    EXPECT_EQ(Body(), "");
    Run("GetVolumeSnapshot", "", {{"volume", "/"}});
    EXPECT_EQ(Answer(), "500 not implemented");
    EXPECT_EQ(m_txn.m_eErrKind, 6u);
}

} // namespace
