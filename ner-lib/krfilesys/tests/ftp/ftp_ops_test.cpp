// Listings by LIST in the layouts of other systems, hostile and bad lines, item information,
// renames over existing targets and refused ones, folders, and the modification times.
#include "krfilesys/tests/ftp/ftp_peer_fixture.h"

namespace ftptest {

namespace {

NerFileInfo Find(const CNerList<NerFileInfo>& items, const char* name) {
    for (POSITION pos = items.GetHeadPosition(); pos;) {
        const NerFileInfo& info = items.GetNext(pos);
        if (fstest::U8(info.m_sName) == name)
            return info;
    }
    NerFileInfo none;
    none.m_sName = u"(none)";
    return none;
}

} // namespace

// The root of the server lists from a file of lines: the side's URL names the root here.
class FtpListFs : public FtpPeerFs {
protected:
    bool StartWithLines(const std::string& lines, std::vector<std::string> more = {}) {
        WriteFile(Root() + "/lines.txt", lines);
        more.insert(more.end(), {"--list-file", Root() + "/lines.txt", "--no-mlst"});
        if (!StartPeer(more))
            return false;
        NER::KrConnectInfo conn = Record();
        conn.m_sUrl.Format(u"ftp://127.0.0.1:%d/", m_peer->Port());
        return Connect(conn);
    }
};

TEST_F(FtpListFs, ListsMsDosVmsAndEplfLines) {
    ASSERT_TRUE(StartWithLines("11-03-21  03:05PM       <DIR>          reports\r\n"
                               "02-28-99  11:59AM                  512 old.log\r\n"
                               "NOTES.DIR;1          3  14-JUL-2001 09:30 [SYSTEM]\r\n"
                               "NOTES.TXT;2          3  14-JUL-2001 09:30 [SYSTEM]\r\n"
                               "+i8388621.29609,m824255902,/,\tdocs\r\n"
                               "+r,s12,\tnote.txt\r\n"))
        << Error();
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(m_fs->ListDir(u"/", items, m_eErr, m_sErr)) << Error();
    EXPECT_EQ(items.GetCount(), 6u);
    EXPECT_TRUE(Find(items, "reports").m_bFolder);
    EXPECT_EQ(Find(items, "reports").m_nModTime, 1635951900u); // 2021-11-03 15:05 UTC
    EXPECT_EQ(Find(items, "old.log").m_nSize, 512);
    EXPECT_EQ(Find(items, "old.log").m_nModTime, 920203140u); // 1999-02-28 11:59 UTC
    EXPECT_TRUE(Find(items, "NOTES").m_bFolder);
    EXPECT_TRUE(Find(items, "NOTES.TXT").m_bFile);
    EXPECT_EQ(Find(items, "NOTES").m_nModTime, 995103000u); // 2001-07-14 09:30 UTC
    EXPECT_TRUE(Find(items, "docs").m_bFolder);
    EXPECT_EQ(Find(items, "docs").m_nModTime, 824255902u);
    EXPECT_EQ(Find(items, "note.txt").m_nSize, 12);
}

// Names that would leave the folder or name another item are skipped with a note, after every
// reduction: "x/.." is not taken as "..".
TEST_F(FtpListFs, HostileNamesAreSkipped) {
    ASSERT_TRUE(StartWithLines("-rw-r--r-- 1 u g 5 Mar  5  2019 x/..\r\n"
                               "-rw-r--r-- 1 u g 5 Mar  5  2019 ..\r\n"
                               "-rw-r--r-- 1 u g 5 Mar  5  2019 a\\b\r\n"
                               "-rw-r--r-- 1 u g 5 Mar  5  2019 fine.txt\r\n"
                               "-rw-r--r-- 1 u g 5 Mar  5  2019 sub/inner.txt\r\n"))
        << Error();
    EXPECT_EQ(Names(u"/"), (std::vector<std::string>{"fine.txt", "inner.txt"}));
    EXPECT_TRUE(m_sink.HasMessage("2:")) << "no note for the refused name";
}

TEST_F(FtpListFs, UpToNineBadLinesAreNotedTheTenthEndsTheListing) {
    std::string nine;
    for (int i = 0; i < 9; ++i)
        nine += "-rw-r--r-- 1 u g 5 Xyz  5  2019 bad" + std::to_string(i) + "\r\n";
    ASSERT_TRUE(StartWithLines(nine + "-rw-r--r-- 1 u g 5 Mar  5  2019 good\r\n")) << Error();
    EXPECT_EQ(Names(u"/"), std::vector<std::string>{"good"});
    ASSERT_TRUE(StartWithLines(nine + "13-01-21  03:05PM  1 worse\r\n")) << Error();
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(m_fs->ListDir(u"/", items, m_eErr, m_sErr));
    EXPECT_EQ(Error(), "Too many errors, stop listing");
    EXPECT_EQ(items.GetCount(), 0u);
}

TEST_F(FtpPeerFs, InfoOfFilesFoldersAndMissingItems) {
    ::mkdir(Side("/dir").c_str(), 0755);
    WriteFile(Side("/dir/f.txt"), "12345");
    WriteFile(Side("/dir/with space.txt"), "1");
    ASSERT_TRUE(Start({})) << Error();
    NerFileInfo info;
    ASSERT_TRUE(m_fs->GetInfo(u"/dir/f.txt", info, m_eErr, m_sErr)) << Error();
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 5);
    ASSERT_TRUE(m_fs->GetInfo(u"/dir", info, m_eErr, m_sErr)) << Error();
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_FALSE(m_fs->GetInfo(u"/dir/missing", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);
    bool bFolder = true;
    ASSERT_TRUE(m_fs->IsFolder(u"/dir/missing", bFolder, m_eErr, m_sErr)) << Error();
    EXPECT_FALSE(bFolder);
    ASSERT_TRUE(m_fs->IsFolder(u"/dir/f.txt", bFolder, m_eErr, m_sErr)) << Error();
    EXPECT_FALSE(bFolder);
    ASSERT_TRUE(m_fs->IsFolder(u"/dir", bFolder, m_eErr, m_sErr)) << Error();
    EXPECT_TRUE(bFolder);
    EXPECT_TRUE(m_fs->m_caps.m_bCdTestDone);
    EXPECT_FALSE(m_fs->m_caps.m_bCdTestUnreliable);
}

// A server that refuses RNTO onto an existing name: the target moves aside, the rename goes
// through, the old target goes; the next rename moves its target aside first.
TEST_F(FtpPeerFs, RenameOverAnExistingTargetMovesItAside) {
    WriteFile(Side("/new.txt"), "new");
    WriteFile(Side("/old.txt"), "old");
    ASSERT_TRUE(Start({"--rnto-refuse-existing"})) << Error();
    ASSERT_TRUE(m_fs->MoveFile(u"/new.txt", u"/old.txt", m_eErr, m_sErr)) << Error();
    EXPECT_EQ(ReadFile(Side("/old.txt")), "new");
    EXPECT_FALSE(Exists(Side("/new.txt")));
    EXPECT_TRUE(m_fs->m_caps.m_bRenameDeletesTarget);
    EXPECT_EQ(Names(u"/"), std::vector<std::string>{"old.txt"});
}

// A refusal for any other reason leaves the target as it was.
TEST_F(FtpPeerFs, ARefusedRenameNeverLosesTheTarget) {
    WriteFile(Side("/new.txt"), "new");
    WriteFile(Side("/old.txt"), "old");
    ASSERT_TRUE(Start({"--rnto-refuse-all"})) << Error();
    EXPECT_FALSE(m_fs->MoveFile(u"/new.txt", u"/old.txt", m_eErr, m_sErr));
    EXPECT_NE(Error().find("Rename refused by policy."), std::string::npos) << Error();
    EXPECT_EQ(ReadFile(Side("/old.txt")), "old");
    EXPECT_EQ(ReadFile(Side("/new.txt")), "new");
    EXPECT_EQ(Names(u"/").size(), 2u);
}

TEST_F(FtpPeerFs, FoldersAndDeletes) {
    ASSERT_TRUE(Start({})) << Error();
    ASSERT_TRUE(m_fs->MakeFolder(u"/f", m_eErr, m_sErr)) << Error();
    ASSERT_TRUE(Upload(u"/f/x", "x")) << Error();
    EXPECT_FALSE(m_fs->DeleteFolder(u"/f", m_eErr, m_sErr));
    ASSERT_TRUE(m_fs->MoveFolder(u"/f", u"/g", m_eErr, m_sErr)) << Error();
    ASSERT_TRUE(m_fs->DeleteFile(u"/g/x", m_eErr, m_sErr)) << Error();
    ASSERT_TRUE(m_fs->DeleteFolder(u"/g", m_eErr, m_sErr)) << Error();
    EXPECT_TRUE(Names(u"/").empty());
    EXPECT_FALSE(m_fs->DeleteFile(u"/nothing", m_eErr, m_sErr));
}

TEST_F(FtpPeerFs, ModificationTimesAreSetAndRead) {
    WriteFile(Side("/t.txt"), "t");
    ASSERT_TRUE(StartPeer({"--no-mlst"}));
    NER::KrConnectInfo conn = Record();
    conn.m_bUseMDTM = true;
    ASSERT_TRUE(Connect(conn)) << Error();
    ASSERT_TRUE(m_fs->GetFSpropBool(35));
    ASSERT_TRUE(m_fs->SetFileModTime(u"/t.txt", 1577934245u, 0, m_eErr, m_sErr)) << Error();
    DWORD mod = 0;
    DWORD cre = 0;
    ASSERT_TRUE(m_fs->GetFileModTime(u"/t.txt", mod, cre, m_eErr, m_sErr)) << Error();
    EXPECT_EQ(mod, 1577934245u);
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(m_fs->ListDir(u"/", items, m_eErr, m_sErr)) << Error();
    EXPECT_EQ(Find(items, "t.txt").m_nModTime, 1577934245u);
}

// MDTM refused once is not asked again on this connection; a lost connection keeps it.
TEST_F(FtpPeerFs, ARefusedMdtmSwitchesItOff) {
    WriteFile(Side("/m.txt"), "m");
    ASSERT_TRUE(StartPeer({"--no-mlst", "--mdtm-500"}));
    NER::KrConnectInfo conn = Record();
    conn.m_bUseMDTM = true;
    ASSERT_TRUE(Connect(conn)) << Error();
    ASSERT_TRUE(m_fs->m_caps.m_bHas_MDTM_get);
    DWORD t = 0;
    EXPECT_FALSE(m_fs->GetFileModTimeFtp(u"/side/m.txt", t, m_eErr, m_sErr));
    EXPECT_NE(Error().find("We have reset MDTM flag"), std::string::npos) << Error();
    EXPECT_FALSE(m_fs->m_caps.m_bHas_MDTM_get);
    EXPECT_FALSE(m_fs->m_Conn.m_bUseMDTM);
    EXPECT_FALSE(m_fs->GetFileModTimeFtp(u"/side/m.txt", t, m_eErr, m_sErr));
    EXPECT_EQ(Error(), "MDTM not available");
    DWORD mod = 0;
    DWORD cre = 0;
    EXPECT_TRUE(m_fs->GetFileModTime(u"/m.txt", mod, cre, m_eErr, m_sErr)) << Error();
}

// A stop during MDTM says nothing about the server: MDTM stays on.
TEST_F(FtpPeerFs, AStopDuringMdtmKeepsIt) {
    WriteFile(Side("/m.txt"), "m");
    ASSERT_TRUE(StartPeer({"--no-mlst"}));
    NER::KrConnectInfo conn = Record();
    conn.m_bUseMDTM = true;
    ASSERT_TRUE(Connect(conn)) << Error();
    ASSERT_TRUE(m_fs->ChangeDir(u"/side", m_eErr, m_sErr)) << Error();
    m_sink.m_stopAfterProgress = static_cast<int>(m_sink.m_progress.size());
    DWORD t = 0;
    EXPECT_FALSE(m_fs->GetFileModTimeFtp(u"/side/m.txt", t, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 13u);
    EXPECT_TRUE(m_fs->m_caps.m_bHas_MDTM_get);
    EXPECT_TRUE(m_fs->m_Conn.m_bUseMDTM);
}

} // namespace ftptest
