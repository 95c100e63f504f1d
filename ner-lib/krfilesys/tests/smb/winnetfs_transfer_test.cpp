// The network-shares file system's handles and transfers against a test smbd of its own: block
// transfers of a changed 8 MiB file move only the changed pieces (the share as the near side of
// a protocol peer, both ways), an append copy broken off resumes where it was, a file asleep
// that vanished is not made again, and what the share records (file ids, DOS attributes) is what
// the server keeps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/smb/WinNetFileSys.h"
#include "krfilesys/tests/support/block_peer.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/fault_filesys.h"
#include "krfilesys/tests/support/smb_peer.h"
#include "portable/system/ner-fileinfo.h"

using namespace NER;

namespace {

using copytest::Err;
using copytest::Ok;
using copytest::Pattern;
using fstest::CBlockPeerFs;
using fstest::MemFileSys;

constexpr size_t kBlock = 262144, kPiece = 32768;

class WinNetFileSysTransfer : public smbtest::PeerTest {
protected:
    void SetUp() override {
        smbtest::PeerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(Ok(m_share.Connect(m_peer.Conn(m_peer.Url()), nullptr, e.code, e.text), e));
        MemFileSys::ResetStores();
        copytest::ConnectMem(m_remote, u"r");
    }
    void TearDown() override {
        m_share.Disconnect();
        MemFileSys::ResetStores();
    }
    std::string OnServer(const std::string& rel) const {
        return testutil::ReadAll(m_peer.ShareFolder() + rel);
    }
    void PutOnServer(const std::string& rel, const std::string& body) {
        testutil::WriteAll(m_peer.ShareFolder() + rel, body);
    }

    fstest::CFaultInjectingFsT<WinNetFileSys> m_share;
    CBlockPeerFs m_remote{0};
    Err e;
};

// An 8 MiB file and its new version, changed in three pieces of three different blocks.
struct Versions {
    std::string old = Pattern(8 * 1024 * 1024, 3);
    std::string changed;
    Versions() {
        changed = old;
        for (size_t at : {size_t(100), 5 * kBlock + 7, size_t(8 * 1024 * 1024 - 3)})
            changed[at] ^= 0x5A;
    }
};

TEST_F(WinNetFileSysTransfer, AChangedFileFromAPeerMovesOnlyItsChangedPieces) {
    const Versions v;
    PutOnServer("/big", v.old);
    MemFileSys::Store(u"r")->PutFile(u"/big", v.changed);
    LONGLONG length = static_cast<LONGLONG>(v.changed.size());
    ASSERT_TRUE(
        Ok(KrCopyFileBetweenFs(&m_remote, u"/big", &m_share, u"/big", u"/big", length, e.code, e.text), e));
    EXPECT_TRUE(OnServer("/big") == v.changed) << "the share's file is not the new version";
    EXPECT_EQ(m_remote.m_dataBytes, static_cast<long long>(3 * kPiece))
        << "more than the changed pieces travelled";
    EXPECT_EQ(localtest::CountEntries(m_peer.ShareFolder()), 1) << "a temporary file was left behind";
}

TEST_F(WinNetFileSysTransfer, AChangedFileToAPeerMovesOnlyItsChangedPieces) {
    const Versions v;
    PutOnServer("/big", v.changed);
    MemFileSys::Store(u"r")->PutFile(u"/big", v.old);
    LONGLONG length = static_cast<LONGLONG>(v.changed.size());
    ASSERT_TRUE(
        Ok(KrCopyFileBetweenFs(&m_share, u"/big", &m_remote, u"/big", u"/big", length, e.code, e.text), e));
    EXPECT_TRUE(copytest::Content(u"r", u"/big") == v.changed);
    EXPECT_EQ(m_remote.m_dataBytes, static_cast<long long>(3 * kPiece));
    EXPECT_TRUE(OnServer("/big") == v.changed) << "the source changed";
}

TEST_F(WinNetFileSysTransfer, ABrokenAppendCopyResumesWhereItWas) {
    localtest::Tree tree("kr-smb-append");
    const std::string body = Pattern(5 * kBlock + 123, 6);
    tree.File("f", body);
    ASSERT_EQ(localtest::Tool({"touch", "-m", "-d", "@1600000000", tree.Path("f")}).exitCode, 0);
    WinFileSys local;
    KrConnectInfo conn;
    conn.m_sUrl = CStringW(u"file://") + localtest::W(tree.Path());
    ASSERT_TRUE(Ok(local.Connect(conn, nullptr, e.code, e.text), e));
    PutOnServer("/dst", "the old one");

    m_share.FailCall("WriteBuf", 4, 6, u"broken off");
    LONGLONG length = static_cast<LONGLONG>(body.size());
    EXPECT_FALSE(KrCopyFileAppend(&local, u"/f", &m_share, u"/dst", length, e.code, e.text));
    EXPECT_EQ(OnServer("/dst"), "the old one") << "the target changed before the copy was whole";
    const std::string temp = "/dst-1600000000-" + std::to_string(body.size()) + "._krtmp";
    EXPECT_TRUE(OnServer(temp) == body.substr(0, 3 * kBlock)) << "what was written stays for the next try";

    m_share.ClearFaults();
    m_share.m_writtenBytes = 0;
    length = static_cast<LONGLONG>(body.size());
    ASSERT_TRUE(Ok(KrCopyFileAppend(&local, u"/f", &m_share, u"/dst", length, e.code, e.text), e));
    EXPECT_TRUE(OnServer("/dst") == body);
    EXPECT_EQ(m_share.m_writtenBytes, static_cast<long long>(body.size() - 2 * kBlock))
        << "resumed one block before the end of what was there";
    EXPECT_EQ(localtest::CountEntries(m_peer.ShareFolder()), 1);
}

TEST_F(WinNetFileSysTransfer, AnUnfinishedUploadHasANameEveryScanLeavesOut) {
    // A temporary file an end without its commit could not remove (the program was killed) is
    // seen by the next scan: under such a name it is never taken for a file of the side.
    ASSERT_TRUE(Ok(m_share.OpenUpload(u"/target", 5, e.code, e.text), e));
    ASSERT_TRUE(Ok(m_share.UploadBuf("12345", 5, e.code, e.text), e));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_peer.ShareFolder()))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(NerMatchFolderMask(localtest::W(names[0]), u"*._krtmp")) << names[0];
    ASSERT_TRUE(Ok(m_share.CloseUpload(false, e.code, e.text), e));
    EXPECT_EQ(localtest::CountEntries(m_peer.ShareFolder()), 0);
}

TEST_F(WinNetFileSysTransfer, AFileThatVanishedInSleepIsNotMadeAgain) {
    PutOnServer("/f", "0123456789");
    ASSERT_TRUE(Ok(m_share.OpenFile(4, u"/f", kKrOpenReadWrite | kKrOpenAlways, e.code, e.text), e));
    ASSERT_TRUE(Ok(m_share.SetSleepMode(true, e.code, e.text), e));
    ASSERT_EQ(::unlink((m_peer.ShareFolder() + "/f").c_str()), 0);
    EXPECT_FALSE(m_share.SetSleepMode(false, e.code, e.text));
    EXPECT_EQ(e.Text().rfind("Cannot open file on wakeup ", 0), 0u) << e.Text();
    struct stat st {};
    EXPECT_NE(::stat((m_peer.ShareFolder() + "/f").c_str(), &st), 0) << "the wake made the file anew";
    ASSERT_TRUE(Ok(m_share.CloseFile(4, e.code, e.text), e));
}

TEST_F(WinNetFileSysTransfer, FileIdsAndAttributesAreTheServers) {
    PutOnServer("/f", "body");
    ULONGLONG id = 0;
    ASSERT_TRUE(Ok(m_share.GetFileIdentifier(u"/f", id, e.code, e.text), e));
    struct stat st {};
    ASSERT_EQ(::stat((m_peer.ShareFolder() + "/f").c_str(), &st), 0);
    EXPECT_EQ(id, static_cast<ULONGLONG>(st.st_ino)) << "the server's own number of the file";

    // Another client sees the attributes the share was given.
    ASSERT_TRUE(Ok(m_share.SetAttributes(u"/f", kNerAttrHidden | kNerAttrReadOnly, e.code, e.text), e));
    const localtest::ToolResult info = m_peer.Client("allinfo f");
    ASSERT_EQ(info.exitCode, 0) << info.out;
    EXPECT_NE(info.out.find("attributes: RH (3)"), std::string::npos) << info.out;
    // A word of the Unix family brings only its portable bits: the owner may write, so the
    // file is no longer read-only, and nothing hidden is left.
    ASSERT_TRUE(Ok(m_share.SetAttributes(u"/f", kNerAttrUnixMode | 0644, e.code, e.text), e));
    NerFileInfo after;
    ASSERT_TRUE(Ok(m_share.GetInfo(u"/f", after, e.code, e.text), e));
    EXPECT_EQ(after.m_nAttrs & (kNerAttrReadOnly | kNerAttrHidden | kNerAttrSystem), 0u);
}

} // namespace
