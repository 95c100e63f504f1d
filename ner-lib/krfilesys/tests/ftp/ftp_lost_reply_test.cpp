// A command that changes the server, and the control connection lost before its reply: the
// server ran it, or never did, or another client changed the names meanwhile. The client asks
// the server after it connects again and ends as the server's state says, never by sending the
// change again blindly.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "krfilesys/tests/ftp/ftp_peer_fixture.h"

namespace ftptest {

namespace {

int Count(const std::vector<std::string>& commands, const std::string& command) {
    int n = 0;
    for (const std::string& c : commands)
        n += c == command ? 1 : 0;
    return n;
}

} // namespace

class FtpLostReply : public FtpPeerFs {};

TEST_F(FtpLostReply, AChangeWhoseReplyIsLostEndsAsTheServersStateSays) {
    using Op = std::function<bool(FtpFileSysNerSock&, DWORD&, CStringW&)>;
    const Op deleteF = [](FtpFileSysNerSock& fs, DWORD& e, CStringW& s) {
        return fs.DeleteFile(u"/f.txt", e, s);
    };
    const Op makeD = [](FtpFileSysNerSock& fs, DWORD& e, CStringW& s) { return fs.MakeFolder(u"/d", e, s); };
    const Op removeE = [](FtpFileSysNerSock& fs, DWORD& e, CStringW& s) {
        return fs.DeleteFolder(u"/e", e, s);
    };
    const Op renameAB = [](FtpFileSysNerSock& fs, DWORD& e, CStringW& s) {
        return fs.MoveFile(u"/a.txt", u"/b.txt", e, s);
    };
    const Op renameOver = [this](FtpFileSysNerSock& fs, DWORD& e, CStringW& s) {
        WriteFile(Side("/b.txt"), "the old b");
        return fs.MoveFile(u"/a.txt", u"/b.txt", e, s);
    };
    const std::string up(30000, 'u');
    const Op store = [&up](FtpFileSysNerSock& fs, DWORD& e, CStringW& s) {
        return fs.OpenUpload(u"/up.bin", up.size(), e, s) &&
               fs.UploadBuf(up.data(), static_cast<DWORD>(up.size()), e, s) && fs.CloseUpload(true, e, s);
    };
    using Items = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        std::vector<std::string> peer;
        bool bMdtm; // the connection describes files by SIZE and MDTM, the server offering no MLST
        Op op;
        bool ok;
        const char* sent; // the changing command, as the server gets it
        int times;        // how often the server gets it
        Items after;      // the side's items afterwards (a folder's name ends in "/"), files with their bytes
    };
    // clang-format off
    const Case cases[] = {
        {"DELE ran", {"--drop-reply", "DELE"}, false, deleteF, true, "DELE /side/f.txt", 1,
         {{"a.txt", "ours"}, {"e/", ""}}},
        {"DELE did not run", {"--drop-instead", "DELE"}, false, deleteF, true, "DELE /side/f.txt", 2,
         {{"a.txt", "ours"}, {"e/", ""}}},
        {"DELE did not run, SIZE and MDTM describe", {"--drop-instead", "DELE", "--no-mlst"}, true, deleteF,
         true, "DELE /side/f.txt", 2, {{"a.txt", "ours"}, {"e/", ""}}},
        {"DELE did not run, the server told nothing of the file before", {"--drop-instead", "DELE", "--no-mlst"},
         false, deleteF, false, "DELE /side/f.txt", 1, {{"a.txt", "ours"}, {"e/", ""}, {"f.txt", "mine"}}},
        {"DELE ran, another client put a file there",
         {"--drop-reply", "DELE", "--then-put", "side/f.txt=theirs, longer"}, false, deleteF, false,
         "DELE /side/f.txt", 1, {{"a.txt", "ours"}, {"e/", ""}, {"f.txt", "theirs, longer"}}},
        {"DELE ran, its reply never came", {"--stall-reply", "DELE"}, false, deleteF, true,
         "DELE /side/f.txt", 1, {{"a.txt", "ours"}, {"e/", ""}}},
        {"MKD ran", {"--drop-reply", "MKD"}, false, makeD, true, "MKD /side/d", 1,
         {{"a.txt", "ours"}, {"d/", ""}, {"e/", ""}, {"f.txt", "mine"}}},
        {"MKD did not run", {"--drop-instead", "MKD"}, false, makeD, true, "MKD /side/d", 2,
         {{"a.txt", "ours"}, {"d/", ""}, {"e/", ""}, {"f.txt", "mine"}}},
        {"RMD ran", {"--drop-reply", "RMD"}, false, removeE, true, "RMD /side/e", 1,
         {{"a.txt", "ours"}, {"f.txt", "mine"}}},
        {"RMD did not run", {"--drop-instead", "RMD"}, false, removeE, true, "RMD /side/e", 2,
         {{"a.txt", "ours"}, {"f.txt", "mine"}}},
        {"RNTO ran", {"--drop-reply", "RNTO"}, false, renameAB, true, "RNTO /side/b.txt", 1,
         {{"b.txt", "ours"}, {"e/", ""}, {"f.txt", "mine"}}},
        {"RNTO did not run", {"--drop-instead", "RNTO"}, false, renameAB, true, "RNTO /side/b.txt", 2,
         {{"b.txt", "ours"}, {"e/", ""}, {"f.txt", "mine"}}},
        {"RNTO over a target did not run", {"--drop-instead", "RNTO"}, false, renameOver, true,
         "RNTO /side/b.txt", 2, {{"b.txt", "ours"}, {"e/", ""}, {"f.txt", "mine"}}},
        {"RNTO over a target did not run, SIZE and MDTM describe", {"--drop-instead", "RNTO", "--no-mlst"}, true,
         renameOver, true, "RNTO /side/b.txt", 2, {{"b.txt", "ours"}, {"e/", ""}, {"f.txt", "mine"}}},
        {"RNTO over a target ran, another client put a file under the old name",
         {"--drop-reply", "RNTO", "--then-put", "side/a.txt=theirs, longer"}, false, renameOver, false,
         "RNTO /side/b.txt", 1, {{"a.txt", "theirs, longer"}, {"b.txt", "ours"}, {"e/", ""}, {"f.txt", "mine"}}},
        // STOR carries every byte from the first again: sent anew it makes the same file.
        {"STOR started", {"--drop-reply", "STOR"}, false, store, true, "STOR up.bin", 2,
         {{"a.txt", "ours"}, {"e/", ""}, {"f.txt", "mine"}, {"up.bin", up}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Side());
        ASSERT_TRUE(std::filesystem::create_directory(Side()));
        WriteFile(Side("/f.txt"), "mine");
        WriteFile(Side("/a.txt"), "ours");
        ASSERT_TRUE(std::filesystem::create_directory(Side("/e")));
        ASSERT_TRUE(StartPeer(c.peer));
        NER::KrConnectInfo conn = Record();
        conn.m_bUseMDTM = c.bMdtm;
        ASSERT_TRUE(Connect(conn)) << Error();
        // A reply that never comes ends the wait for it after a second.
        m_fs->m_connection.m_sock.SetRecvTimeout(1);
        EXPECT_EQ(c.op(*m_fs, m_eErr, m_sErr), c.ok) << Error();
        if (!c.ok) {
            EXPECT_EQ(m_eErr, 6u);
            EXPECT_NE(Error().find("does not show whether it ran"), std::string::npos) << Error();
        }
        EXPECT_EQ(Count(m_peer->Commands(), c.sent), c.times);
        EXPECT_NE(m_peer->Output().find("DROPPED "), std::string::npos) << "the peer never dropped";
        EXPECT_FALSE(m_fs->m_bCreatedAlready);
        Items got;
        for (const auto& entry : std::filesystem::directory_iterator(Side())) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory())
                got.emplace_back(name + "/", "");
            else
                got.emplace_back(name, ReadFile(entry.path().string()));
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.after);
    }
}

} // namespace ftptest
