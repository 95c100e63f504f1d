// Listings by LIST in the layouts of other systems, hostile and bad lines, item information,
// renames over existing targets and refused ones, folders, and the modification times.
#include <utime.h>

#include <algorithm>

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

// A name that would leave the folder or name another item refuses the listing with the text
// the own protocol's client gives, by LIST and by MLSD alike: it is never cut to another name
// ("../x" to "x", "a/b" to "b", "x\0y" to "x"). A listing's own "." and ".." are no items.
TEST_F(FtpListFs, HostileNamesRefuseTheListing) {
    const struct {
        std::string name; // as the server sends it
        const char* shown;
    } cases[] = {
        {"../x", "../x"}, {"a/b", "a/b"},   {std::string("x\0y", 3), "x\\0y"},
        {"x/..", "x/.."}, {"a\\b", "a\\b"}, {"/etc/passwd", "/etc/passwd"},
    };
    for (const auto& c : cases) {
        for (const bool mlsd : {false, true}) {
            const std::string line = mlsd ? "type=file;size=5;modify=20190305000000; " + c.name + "\r\n"
                                          : "-rw-r--r-- 1 u g 5 Mar  5  2019 " + c.name + "\r\n";
            const std::string fine = mlsd ? "type=file;size=5;modify=20190305000000; fine.txt\r\n"
                                          : "-rw-r--r-- 1 u g 5 Mar  5  2019 fine.txt\r\n";
            if (mlsd) {
                WriteFile(Root() + "/mlsd.txt", fine + line);
                ASSERT_TRUE(StartPeer({"--mlsd-file", Root() + "/mlsd.txt"}));
                NER::KrConnectInfo conn = Record();
                conn.m_sUrl.Format(u"ftp://127.0.0.1:%d/", m_peer->Port());
                ASSERT_TRUE(Connect(conn)) << Error();
            } else {
                ASSERT_TRUE(StartWithLines(fine + line)) << Error();
            }
            CNerList<NerFileInfo> items;
            EXPECT_FALSE(m_fs->ListDir(u"/", items, m_eErr, m_sErr)) << c.shown;
            EXPECT_EQ(m_eErr, 9u) << c.shown;
            EXPECT_EQ(
                Error().rfind(std::string("Refused item name \"") + c.shown + "\" from the file system", 0),
                0u)
                << (mlsd ? "MLSD " : "LIST ") << Error();
            EXPECT_EQ(items.GetCount(), 0u);
            // The connection goes on: the next listing is read whole.
            EXPECT_EQ(Names(u"/side"), std::vector<std::string>{}) << c.shown;
        }
    }
    ASSERT_TRUE(StartWithLines("drwxr-xr-x 2 u g 5 Mar  5  2019 .\r\n"
                               "drwxr-xr-x 2 u g 5 Mar  5  2019 ..\r\n"
                               "-rw-r--r-- 1 u g 5 Mar  5  2019 fine.txt\r\n"))
        << Error();
    EXPECT_EQ(Names(u"/"), std::vector<std::string>{"fine.txt"});
}

// A listing that never ends stops at the bound with a text, by LIST and by MLSD, and the
// connection is still of use afterwards.
TEST_F(FtpPeerFs, AListingThatNeverEndsFailsAtItsBound) {
    WriteFile(Side("/f.txt"), "f");
    for (const bool mlsd : {false, true}) {
        std::vector<std::string> args = {"--endless-listing"};
        if (!mlsd)
            args.push_back("--no-mlst");
        ASSERT_TRUE(StartPeer(args));
        NER::KrConnectInfo conn = Record();
        conn.m_sUrl.Format(u"ftp://127.0.0.1:%d/", m_peer->Port());
        ASSERT_TRUE(Connect(conn)) << Error();
        m_fs->m_nMaxListingBytes = 1 << 20;
        CNerList<NerFileInfo> items;
        EXPECT_FALSE(m_fs->ListDir(u"/", items, m_eErr, m_sErr)) << mlsd;
        EXPECT_EQ(m_eErr, 9u);
        EXPECT_NE(Error().find("the listing passed 1048576 bytes, the most a listing may hold"),
                  std::string::npos)
            << Error();
        EXPECT_EQ(items.GetCount(), 0u);
        EXPECT_EQ(Names(u"/side"), std::vector<std::string>{"f.txt"}) << mlsd;
    }
}

// A listing counts against its bound by what it holds, not by the bytes it came in: short lines
// make records several times their size, so a listing whose text lies well inside the bound is
// still refused when its records would pass it, and one of a few lines is read whole.
TEST_F(FtpListFs, AListingIsBoundedByTheMemoryItsRecordsHold) {
    const auto lines = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "-rw-r--r-- 1 u g 5 Mar  5  2019 f" + std::to_string(100000 + i) + "\r\n";
        return text;
    };
    const std::string many = lines(12000);
    ASSERT_LT(many.size(), 600000u) << "the text alone is inside the bound";
    ASSERT_TRUE(StartWithLines(many)) << Error();
    m_fs->m_nMaxListingBytes = 1 << 20;
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(m_fs->ListDir(u"/", items, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_NE(Error().find("the listing passed 1048576 bytes, the most a listing may hold"), std::string::npos)
        << Error();
    EXPECT_EQ(items.GetCount(), 0u);
    ASSERT_TRUE(StartWithLines(lines(2000))) << Error();
    m_fs->m_nMaxListingBytes = 1 << 20;
    EXPECT_TRUE(m_fs->ListDir(u"/", items, m_eErr, m_sErr)) << Error();
    EXPECT_EQ(items.GetCount(), 2000u);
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

namespace {

constexpr DWORD kFileTime = 1577934245u; // 2020-01-02 03:04:05 UTC

void SetTime(const std::string& path, DWORD t) {
    struct utimbuf times = {static_cast<time_t>(t), static_cast<time_t>(t)};
    ::utime(path.c_str(), &times);
}

bool Sent(const std::vector<std::string>& commands, const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

std::string Joined(const std::vector<std::string>& commands) {
    std::string all;
    for (const std::string& c : commands)
        all += c + "; ";
    return all;
}

struct InfoCase {
    const char* name;
    std::vector<std::string> peer;
    bool useMdtm;
    const char16_t* path;
    DWORD eErr; // 0: found
    bool folder;
    DWORD time; // 0: not compared (the listing's own precision)
    std::vector<std::string> sent;
    std::vector<std::string> notSent;
};

} // namespace

// After the first look-up on a connection (which lists its folder and runs the probes), a file
// on a server without MLST is described by SIZE and MDTM where the listing's times come from
// MDTM too; anything the server refuses or garbles falls back to the listing of that one name.
TEST_F(FtpPeerFs, ItemInformationTakesTheCheapestSoundCommands) {
    const std::vector<InfoCase> cases = {
        {"mlst", {}, true, u"/dir/f.txt", 0, false, kFileTime, {"MLST f.txt"}, {"SIZE f.txt", "LIST f.txt"}},
        {"size and mdtm", {"--no-mlst"}, true, u"/dir/f.txt", 0, false, kFileTime,
         {"SIZE f.txt", "MDTM f.txt"}, {"LIST f.txt", "MLST f.txt"}},
        {"size refused", {"--no-mlst", "--size-550"}, true, u"/dir/f.txt", 0, false, kFileTime,
         {"SIZE f.txt", "LIST f.txt", "MDTM f.txt"}, {}},
        {"mdtm unreadable", {"--no-mlst", "--mdtm-garbage", "f.txt"}, true, u"/dir/f.txt", 0, false, 0,
         {"SIZE f.txt", "MDTM f.txt", "LIST f.txt"}, {}},
        {"mdtm not in use", {"--no-mlst"}, false, u"/dir/f.txt", 0, false, 0, {"LIST f.txt"}, {"SIZE f.txt"}},
        {"folder", {"--no-mlst"}, true, u"/dir/sub", 0, true, 0, {"CWD /side/dir/sub"}, {"SIZE sub", "LIST sub"}},
        {"missing", {"--no-mlst"}, true, u"/dir/gone.txt", 17, false, 0, {"SIZE gone.txt", "LIST gone.txt"}, {}},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::mkdir(Side("/dir").c_str(), 0755);
        ::mkdir(Side("/dir/sub").c_str(), 0755);
        ::mkdir(Side("/warm").c_str(), 0755);
        WriteFile(Side("/warm/w.txt"), "warm");
        WriteFile(Side("/dir/f.txt"), "12345");
        SetTime(Side("/dir/f.txt"), kFileTime);
        ASSERT_TRUE(StartPeer(c.peer));
        NER::KrConnectInfo conn = Record();
        conn.m_bUseMDTM = c.useMdtm;
        ASSERT_TRUE(Connect(conn)) << Error();
        NerFileInfo info;
        ASSERT_TRUE(m_fs->GetInfo(u"/warm/w.txt", info, m_eErr, m_sErr)) << Error();
        ASSERT_TRUE(m_fs->m_caps.m_bCdTestDone);
        const size_t before = m_peer->Commands().size();
        const bool found = m_fs->GetInfo(c.path, info, m_eErr, m_sErr);
        std::vector<std::string> commands = m_peer->Commands();
        commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(before));
        if (c.eErr != 0) {
            EXPECT_FALSE(found);
            EXPECT_EQ(m_eErr, c.eErr);
        } else {
            ASSERT_TRUE(found) << Error();
            EXPECT_EQ(info.m_bFolder, c.folder);
            EXPECT_EQ(info.m_bFile, !c.folder);
            if (!c.folder) {
                EXPECT_EQ(fstest::U8(info.m_sName), "f.txt");
                EXPECT_EQ(info.m_nSize, 5);
            }
            if (c.time != 0)
                EXPECT_EQ(info.m_nModTime, c.time);
        }
        for (const std::string& want : c.sent)
            EXPECT_TRUE(Sent(commands, want)) << want << " not in " << Joined(commands);
        for (const std::string& never : c.notSent)
            EXPECT_FALSE(Sent(commands, never)) << never << " in " << Joined(commands);
        m_fs.reset();
        m_peer.reset();
    }
}

// A file this connection uploaded, renamed and gave its time is described from what the
// connection knows of it, once the server has shown (on the first such file) that it lists
// uploads exactly as they were made; any change in between, or a server that lists another
// time, sends the look-up to the server.
TEST_F(FtpPeerFs, AnUploadedFileIsDescribedFromWhatTheCopyMade) {
    struct Case {
        const char* name;
        std::vector<std::string> peer;
        bool deleteBetween;
        int agrees;          // the record's standing after the first file
        bool askedAfterward; // the second file's look-up goes to the server
    };
    const std::vector<Case> cases = {
        {"list and mdtm", {"--no-mlst"}, false, 1, false},
        {"mlst", {}, false, 1, false},
        {"deleted in between", {"--no-mlst"}, true, 0, true},
        {"server stores another time", {"--no-mlst", "--mfmt-shift"}, false, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartPeer(c.peer));
        NER::KrConnectInfo conn = Record();
        conn.m_bUseMDTM = true;
        ASSERT_TRUE(Connect(conn)) << Error();
        NerFileInfo info;
        bool asked = false;
        for (int round = 0; round < 2; ++round) {
            const std::u16string temp = round == 0 ? u"/a.tmp" : u"/b.tmp";
            const std::u16string name = round == 0 ? u"/a.txt" : u"/b.txt";
            const DWORD t = kFileTime + static_cast<DWORD>(round) * 100;
            ASSERT_TRUE(Upload(temp.c_str(), "made by the copy")) << Error();
            ASSERT_TRUE(m_fs->MoveFile(temp.c_str(), name.c_str(), m_eErr, m_sErr)) << Error();
            ASSERT_TRUE(m_fs->SetFileModTime(name.c_str(), t, t, m_eErr, m_sErr)) << Error();
            if (c.deleteBetween)
                ASSERT_TRUE(m_fs->DeleteFile(name.c_str(), m_eErr, m_sErr)) << Error();
            const size_t before = m_peer->Commands().size();
            const bool found = m_fs->GetInfo(name.c_str(), info, m_eErr, m_sErr);
            asked = m_peer->Commands().size() > before;
            if (c.deleteBetween) {
                EXPECT_FALSE(found);
                EXPECT_EQ(m_eErr, 17u);
            } else {
                ASSERT_TRUE(found) << Error();
                EXPECT_TRUE(info.m_bFile);
                EXPECT_EQ(info.m_nSize, 16);
                EXPECT_EQ(info.m_nModTime, c.agrees < 0 ? t + 3600 : t);
            }
            if (round == 0) {
                EXPECT_TRUE(asked) << "the first file is always asked of the server";
                EXPECT_EQ(m_fs->m_caps.m_nOwnRecordAgrees, c.agrees);
            }
        }
        EXPECT_EQ(asked, c.askedAfterward);
        // What was known is used once: the next look goes to the server.
        if (!c.deleteBetween) {
            const size_t before = m_peer->Commands().size();
            ASSERT_TRUE(m_fs->GetInfo(u"/b.txt", info, m_eErr, m_sErr)) << Error();
            EXPECT_GT(m_peer->Commands().size(), before);
        }
        m_fs.reset();
        m_peer.reset();
    }
}

} // namespace ftptest
