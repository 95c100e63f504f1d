// SftpFileSys's operations against python3-asyncssh: listing, item information, folders, moves
// (also onto an existing item, and the target kept when the source is missing), deletes, links,
// times and modes with SETSTAT and its switch-off, pipelined uploads and downloads, and the
// server's faults: short READ replies, a failing CLOSE, hostile names and sizes, a listing past its
// bound, a dropped download.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/sftp/sftp_peer_fixture.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "ssh/tests/support/sftp_peer_util.h"

namespace {

using sftptest::SftpPeerFs;

std::string Names(const CNerList<NerFileInfo>& items) {
    std::vector<std::string> names;
    for (POSITION p = items.GetHeadPosition(); p;)
        names.push_back(fstest::U8(items.GetNext(p).m_sName));
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& n : names)
        all += n + ";";
    return all;
}

TEST_F(SftpPeerFs, FoldersFilesAndTheirInformation) {
    ASSERT_TRUE(Start({})) << Err();
    ASSERT_TRUE(m_fs->MakeFolder(u"/dir", m_eErr, m_sErr)) << Err();
    EXPECT_FALSE(m_fs->m_bCreatedAlready);
    // A folder that is there is what was asked for; a file in the way is not.
    ASSERT_TRUE(m_fs->MakeFolder(u"/dir", m_eErr, m_sErr)) << Err();
    EXPECT_TRUE(m_fs->m_bCreatedAlready);
    WriteText(Side("/plain"), "p");
    EXPECT_FALSE(m_fs->MakeFolder(u"/plain", m_eErr, m_sErr));
    EXPECT_EQ(Err().rfind("cannot create folder: ", 0), 0u) << Err();
    ASSERT_TRUE(m_fs->DeleteFile(u"/plain", m_eErr, m_sErr)) << Err();
    const std::string bytes = sshtest::PatternBytes(70000);
    ASSERT_TRUE(Upload(u"/dir/a.bin", bytes)) << Err();
    EXPECT_TRUE(ReadText(Side("/dir/a.bin")) == bytes);
    ASSERT_EQ(::symlink("a.bin", Side("/dir/ln").c_str()), 0);
    ASSERT_EQ(::mkfifo(Side("/dir/fifo").c_str(), 0600), 0);

    CNerList<NerFileInfo> items;
    ASSERT_TRUE(m_fs->ListDir(u"/dir", items, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(Names(items), "a.bin;ln;");
    EXPECT_TRUE(m_sink.HasMessage("2:Ignore item which is not file or folder: type 0: /side/dir/fifo"));
    for (POSITION p = items.GetHeadPosition(); p;) {
        const NerFileInfo& i = items.GetNext(p);
        if (i.m_sName == u"a.bin") {
            EXPECT_TRUE(i.m_bFile);
            EXPECT_EQ(i.m_nSize, 70000);
            EXPECT_NE(i.m_nModTime, 0u);
        } else {
            EXPECT_TRUE(i.m_bLink);
        }
    }
    NerFileInfo info;
    ASSERT_TRUE(m_fs->GetInfo(u"/dir", info, m_eErr, m_sErr)) << Err();
    EXPECT_TRUE(info.IsFolderNotLink());
    ASSERT_TRUE(m_fs->GetInfo(u"/dir/ln", info, m_eErr, m_sErr)) << Err();
    EXPECT_TRUE(info.m_bLink);
    EXPECT_FALSE(m_fs->GetInfo(u"/dir/none", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);
    EXPECT_EQ(Err(), "cannot lstat item: no such file or directory");
    // The root of the side is a folder without a request of its own.
    ASSERT_TRUE(m_fs->GetInfo(u"/", info, m_eErr, m_sErr)) << Err();
    EXPECT_TRUE(info.m_bFolder);

    EXPECT_FALSE(m_fs->DeleteFolder(u"/dir", m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 21u);
    EXPECT_EQ(Err(), "cannot delete folder: directory not empty");
    ASSERT_TRUE(m_fs->DeleteLink(u"/dir/ln", m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->DeleteFile(u"/dir/a.bin", m_eErr, m_sErr)) << Err();
    ASSERT_EQ(::unlink(Side("/dir/fifo").c_str()), 0);
    ASSERT_TRUE(m_fs->DeleteFolder(u"/dir", m_eErr, m_sErr)) << Err();
    EXPECT_FALSE(m_fs->DeleteFile(u"/dir", m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);
}

// OpenSSH's sftp-server takes the link's target first; asyncssh's server takes the other order.
TEST_F(SftpPeerFs, LinksAreMadeAndRead) {
    ASSERT_TRUE(Start({"--refuse-subsystem"})) << Err();
    WriteText(Side("/target.txt"), "tt");
    ASSERT_TRUE(m_fs->CreateLink(u"/ln", u"target.txt", m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->CreateLink(u"/dl", u"DirLink:sub", m_eErr, m_sErr)) << Err();
    char buf[256] = {};
    ASSERT_GT(::readlink(Side("/dl").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "sub");
    CStringW target;
    bool drill = true;
    ASSERT_TRUE(m_fs->GetLinkInfo(u"/ln", target, drill, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(fstest::U8(target), "target.txt");
    EXPECT_FALSE(drill);
    NerFileInfo info;
    ASSERT_TRUE(m_fs->GetLinkTargetInfo(u"/ln", info, m_eErr, m_sErr)) << Err();
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 2);
    EXPECT_FALSE(m_fs->GetLinkTargetInfo(u"/dl", info, m_eErr, m_sErr));
    EXPECT_EQ(Err(), "cannot stat item: " + Side() + "/dl: no such file or directory");
}

TEST_F(SftpPeerFs, MovesReplaceAnExistingTargetAndNeverLoseOne) {
    ASSERT_TRUE(Start({})) << Err();
    WriteText(Side("/a"), "new");
    WriteText(Side("/b"), "old");
    ASSERT_TRUE(m_fs->MoveFile(u"/a", u"/c", m_eErr, m_sErr)) << Err();
    EXPECT_EQ(ReadText(Side("/c")), "new");
    // Onto an existing file: the server refuses to replace, the target goes aside and away.
    ASSERT_TRUE(m_fs->MoveFile(u"/c", u"/b", m_eErr, m_sErr)) << Err();
    EXPECT_EQ(ReadText(Side("/b")), "new");
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(m_fs->ListDir(u"/", items, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(Names(items), "b;");
    // Folders move the same way.
    ASSERT_TRUE(m_fs->MakeFolder(u"/f", m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->MoveFolder(u"/f", u"/g", m_eErr, m_sErr)) << Err();
    struct stat st {};
    EXPECT_EQ(::stat(Side("/g").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The first rename fails for a missing source: nothing else is done, whatever status the server
// gave (asyncssh says "failure", OpenSSH's sftp-server "no such file").
TEST_F(SftpPeerFs, AMoveWithoutItsSourceLeavesTheTargetAlone) {
    struct Case {
        std::vector<std::string> args;
        DWORD code;
        const char* text;
    };
    for (const Case& k :
         {Case{{}, 9, "cannot rename file: failure"},
          Case{{"--refuse-subsystem"}, 17, "cannot rename file: no such file or directory"}}) {
        ASSERT_TRUE(Start(k.args)) << Err();
        WriteText(Side("/b"), "keep");
        EXPECT_FALSE(m_fs->MoveFile(u"/missing", u"/b", m_eErr, m_sErr));
        EXPECT_EQ(m_eErr, k.code);
        EXPECT_EQ(Err(), k.text);
        EXPECT_EQ(ReadText(Side("/b")), "keep");
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(m_fs->ListDir(u"/", items, m_eErr, m_sErr)) << Err();
        EXPECT_EQ(Names(items), "b;");
    }
}

TEST_F(SftpPeerFs, TimesAndModesAreSet) {
    ASSERT_TRUE(Start({})) << Err();
    WriteText(Side("/f"), "x");
    ASSERT_TRUE(m_fs->SetFileModTime(u"/f", 1600000000, 0, m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->SetAttributes(u"/f", NER::kNerAttrUnixMode | 0640, m_eErr, m_sErr)) << Err();
    struct stat st {};
    ASSERT_EQ(::stat(Side("/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    NerFileInfo info;
    ASSERT_TRUE(m_fs->GetInfo(u"/f", info, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(info.m_nModTime, 1600000000u);
    EXPECT_EQ(info.m_nAttrs, NER::kNerAttrUnixMode | 0640);
    EXPECT_TRUE(m_fs->GetFSpropBool(35));
    EXPECT_TRUE(m_fs->GetFSpropBool(40));
}

TEST_F(SftpPeerFs, ARefusedSetStatIsSwitchedOffUntilTheNextConnection) {
    ASSERT_TRUE(Start({"--refuse-setstat"})) << Err();
    WriteText(Side("/f"), "x");
    EXPECT_TRUE(m_fs->SetFileModTime(u"/f", 1600000000, 0, m_eErr, m_sErr)) << Err();
    EXPECT_TRUE(m_sink.HasMessage(
        "2:SetStat not supported, stop using it: /side/f: operation unsupported on server"));
    EXPECT_FALSE(m_fs->GetFSpropBool(35));
    EXPECT_TRUE(m_fs->GetFSpropBool(40));
    EXPECT_TRUE(m_fs->SetAttributes(u"/f", NER::kNerAttrUnixMode | 0600, m_eErr, m_sErr)) << Err();
    EXPECT_FALSE(m_fs->GetFSpropBool(40));
    ASSERT_TRUE(Connect()) << Err();
    EXPECT_TRUE(m_fs->GetFSpropBool(35));
    EXPECT_TRUE(m_fs->GetFSpropBool(40));
}

TEST_F(SftpPeerFs, DownloadsArePipelinedAndComeInOrder) {
    ASSERT_TRUE(Start({})) << Err();
    struct Case {
        size_t size;
        int64_t inFlightAtOpen;
    };
    for (const Case& k : {Case{0, 32768}, Case{100 * 1024, 131072}, Case{3 * 1024 * 1024 + 5, 524288}}) {
        const std::string bytes = sshtest::PatternBytes(k.size);
        WriteText(Side("/d.bin"), bytes);
        ASSERT_TRUE(m_fs->OpenDownload(u"/d.bin", k.size, m_eErr, m_sErr)) << Err();
        EXPECT_EQ(m_fs->m_pTransfer->in_flight, k.inFlightAtOpen) << k.size;
        ASSERT_TRUE(m_fs->CloseDownload(true, m_eErr, m_sErr)) << Err();
        std::string got;
        ASSERT_TRUE(Download(u"/d.bin", k.size, got)) << Err();
        EXPECT_EQ(got.size(), bytes.size());
        EXPECT_TRUE(got == bytes) << k.size;
    }
    std::string got;
    EXPECT_FALSE(Download(u"/none.bin", 10, got));
    EXPECT_EQ(m_eErr, 17u);
    EXPECT_EQ(Err(), "Cannot open SFTP file for read: no such file or directory");
}

TEST_F(SftpPeerFs, AStopDuringADownloadTakesTheRepliesAskedForAndFailsWithCode13) {
    ASSERT_TRUE(Start({})) << Err();
    const std::string bytes = sshtest::PatternBytes(2 * 1024 * 1024);
    WriteText(Side("/d.bin"), bytes);
    m_sink.m_stopAfterProgress = 2;
    std::string got;
    EXPECT_FALSE(Download(u"/d.bin", bytes.size(), got));
    EXPECT_EQ(m_eErr, 13u) << Err();
    EXPECT_EQ(Err(), "stopped by test");
    // Every READ asked for was answered before the failure: the connection goes on at once.
    m_sink.m_stopAfterProgress = -1;
    ASSERT_TRUE(Download(u"/d.bin", bytes.size(), got)) << Err();
    EXPECT_TRUE(got == bytes);
    EXPECT_EQ(m_fs->m_nConnects, 1);
}

TEST_F(SftpPeerFs, ShortReadRepliesAreCompletedBeforeLaterBlocks) {
    ASSERT_TRUE(Start({"--short-read", "1000"})) << Err();
    const std::string bytes = sshtest::PatternBytes(200 * 1024 + 17);
    WriteText(Side("/s.bin"), bytes);
    std::string got;
    ASSERT_TRUE(Download(u"/s.bin", bytes.size(), got)) << Err();
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    EXPECT_FALSE(PeerLines("SHORT-READ ").empty());
}

TEST_F(SftpPeerFs, UploadsArePipelinedAndAFailedCloseFailsThem) {
    ASSERT_TRUE(Start({})) << Err();
    const std::string bytes = sshtest::PatternBytes(1024 * 1024 + 3);
    ASSERT_TRUE(Upload(u"/u.bin", bytes)) << Err();
    EXPECT_TRUE(ReadText(Side("/u.bin")) == bytes);
    ASSERT_TRUE(Upload(u"/empty", "")) << Err();
    EXPECT_EQ(ReadText(Side("/empty")), "");
    EXPECT_FALSE(Upload(u"/nodir/u.bin", "x"));
    EXPECT_EQ(Err(), "Cannot open SFTP file for write: no such file or directory");

    ASSERT_TRUE(Start({"--fail-close"})) << Err();
    EXPECT_FALSE(Upload(u"/v.bin", "data"));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_EQ(Err(), "error while uploading file: failure");
    EXPECT_EQ(PeerLines("FAIL-CLOSE").size(), 1u);
}

// A name that would leave the folder or name another item, or a size no file has, refuses the
// whole listing with the text the own protocol's client gives: nothing is cut to another name
// ("../up" to "up", "x\0y" to "x") or left out without a word. The connection stays in step.
TEST_F(SftpPeerFs, HostileNamesAndSizesRefuseTheListing) {
    const struct {
        std::vector<std::string> args;
        std::string error; // the start of it
    } cases[] = {
        {{"--listed-name", "612f62"}, "Refused item name \"a/b\" from the file system"},
        {{"--listed-name", "2e2e2f7570"}, "Refused item name \"../up\" from the file system"},
        {{"--listed-name", "2e2e5c7570"}, "Refused item name \"..\\up\" from the file system"},
        {{"--listed-name", "780079"}, "Refused item name \"x\\0y\" from the file system"},
        {{"--listed-name", ""}, "Refused item name \"\" from the file system"},
        {{"--lie-size", "good=18446744073709551614"},
         "Refused item \"good\" from the file system: its size -2 is negative"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Start(c.args)) << Err();
        WriteText(Side("/good"), "g");
        ::mkdir(Side("/sub").c_str(), 0755);
        CNerList<NerFileInfo> items;
        EXPECT_FALSE(m_fs->ListDir(u"/", items, m_eErr, m_sErr)) << c.args[1];
        EXPECT_EQ(m_eErr, 9u) << Err();
        EXPECT_EQ(Err().rfind(c.error, 0), 0u) << Err();
        EXPECT_EQ(items.GetCount(), 0u) << c.args[1];
        NerFileInfo sub;
        ASSERT_TRUE(m_fs->GetInfo(u"/sub", sub, m_eErr, m_sErr)) << Err();
        EXPECT_TRUE(sub.m_bFolder);
        EXPECT_EQ(m_fs->m_nConnects, 1) << c.args[1];
    }
    // A file's look gives its size checked as a listing does.
    NerFileInfo info;
    EXPECT_FALSE(m_fs->GetInfo(u"/good", info, m_eErr, m_sErr));
    EXPECT_EQ(Err(), "Refused item \"good\" from the file system: its size -2 is negative");
}

// A listing's own "." and ".." are no items, and a long name is kept as it came, never cut.
TEST_F(SftpPeerFs, ListingsSkipTheirOwnDotsAndKeepLongNamesWhole) {
    const std::string longName(300, 'n');
    std::string hex;
    for (size_t i = 0; i < longName.size(); ++i)
        hex += "6e";
    ASSERT_TRUE(Start({"--listed-name", "2e", "--listed-name", "2e2e", "--listed-name", hex})) << Err();
    WriteText(Side("/good"), "g");
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(m_fs->ListDir(u"/", items, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(Names(items), "good;" + longName + ";");
}

// A server that never ends its listing fails at the bound with a text, and the connection goes on.
TEST_F(SftpPeerFs, AListingPastItsBoundFails) {
    ASSERT_TRUE(Start({"--long-listing", "6000"})) << Err();
    ::mkdir(Side("/sub").c_str(), 0755);
    m_fs->m_nMaxListingBytes = 1 << 20;
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(m_fs->ListDir(u"/", items, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_EQ(
        Err(),
        "Cannot list files in '/side': the server sent more than 1048576 bytes, the most a listing may have");
    EXPECT_EQ(items.GetCount(), 0u);
    // The next request is answered as its own, on the same connection.
    NerFileInfo sub;
    ASSERT_TRUE(m_fs->GetInfo(u"/sub", sub, m_eErr, m_sErr)) << Err();
    EXPECT_TRUE(sub.m_bFolder);
    EXPECT_EQ(m_fs->m_nConnects, 1);
}

// A download ends with the size the listing gave or fails, and nothing takes the file's name:
// a server that lists 10 GB and sends 10 bytes, and one that sends more than it lists.
TEST_F(SftpPeerFs, ADownloadOfAnotherSizeThanListedFailsAndLeavesNothing) {
    const struct {
        const char* lie;
        const char* error;
    } cases[] = {
        {"f.bin=10737418240", "/f.bin: received 10 of 10737418240 bytes"},
        {"f.bin=5", "/f.bin: received more than the 5 bytes the listing gave"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Start({"--lie-size", c.lie})) << Err();
        WriteText(Side("/f.bin"), "0123456789");
        NerFileInfo info;
        ASSERT_TRUE(m_fs->GetInfo(u"/f.bin", info, m_eErr, m_sErr)) << Err();
        testutil::TempFolder dst("kr-sftp-dst");
        WinFileSys local;
        NER::KrConnectInfo conn;
        conn.m_sUrl = CStringW(u"file://") + NerUtf8ToWide(CStringA(dst.Path().c_str()));
        ASSERT_TRUE(local.Connect(conn, nullptr, m_eErr, m_sErr)) << Err();
        LONGLONG length = info.m_nSize;
        EXPECT_FALSE(KrCopyFileBetweenFs(m_fs.get(), u"/f.bin", &local, u"/f.bin", CStringW(), length, m_eErr,
                                         m_sErr));
        EXPECT_NE(Err().find(c.error), std::string::npos) << Err();
        EXPECT_EQ(m_eErr, 9u) << Err();
        EXPECT_EQ(localtest::CountEntries(dst.Path()), 0) << "a file or a temporary was left";
    }
}

TEST_F(SftpPeerFs, ADownloadDroppedMidwayFailsAndTheNextRequestReconnects) {
    ASSERT_TRUE(Start({"--drop-read-at", "200000"})) << Err();
    const std::string bytes = sshtest::PatternBytes(600 * 1024);
    WriteText(Side("/d.bin"), bytes);
    std::string got;
    EXPECT_FALSE(Download(u"/d.bin", bytes.size(), got));
    EXPECT_EQ(m_eErr, 4u) << Err();
    EXPECT_EQ(PeerLines("DROP read ").size(), 1u);
    // What came before the drop came in order; the next request makes a new connection, and the
    // download then gets every byte.
    EXPECT_LT(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes.substr(0, got.size()));
    ASSERT_TRUE(Download(u"/d.bin", bytes.size(), got)) << Err();
    EXPECT_EQ(m_fs->m_nConnects, 2);
    EXPECT_TRUE(got == bytes);
}

TEST_F(SftpPeerFs, RequestsDuringAnUploadWaitForTheirOwnReply) {
    ASSERT_TRUE(Start({})) << Err();
    WriteText(Side("/other"), "12");
    const std::string bytes = sshtest::PatternBytes(300000);
    ASSERT_TRUE(m_fs->OpenUpload(u"/u.bin", bytes.size(), m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->UploadBuf(bytes.data(), 150000, m_eErr, m_sErr)) << Err();
    // The WRITE acknowledgements come before this reply: they go to the upload.
    NerFileInfo info;
    ASSERT_TRUE(m_fs->GetInfo(u"/other", info, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(info.m_nSize, 2);
    ASSERT_TRUE(m_fs->UploadBuf(bytes.data() + 150000, 150000, m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->CloseUpload(true, m_eErr, m_sErr)) << Err();
    EXPECT_TRUE(ReadText(Side("/u.bin")) == bytes);
}

TEST_F(SftpPeerFs, PathsThatLeaveTheSideNeverReachTheServer) {
    ASSERT_TRUE(Start({})) << Err();
    WriteText(Root() + "/outside", "o");
    NerFileInfo info;
    for (const char16_t* path : {u"/../outside", u"/a/../../outside", u"/./x"}) {
        EXPECT_FALSE(m_fs->GetInfo(path, info, m_eErr, m_sErr));
        EXPECT_EQ(m_eErr, 9u);
        EXPECT_EQ(Err().rfind("The path leaves the folder: ", 0), 0u) << Err();
    }
    EXPECT_FALSE(Upload(u"/../escaped", "x"));
    EXPECT_FALSE(m_fs->DeleteFile(u"/../outside", m_eErr, m_sErr));
    EXPECT_FALSE(m_fs->MoveFile(u"/../outside", u"/in", m_eErr, m_sErr));
    EXPECT_EQ(ReadText(Root() + "/outside"), "o");
    struct stat st {};
    EXPECT_NE(::stat((Root() + "/escaped").c_str(), &st), 0);
}

} // namespace
