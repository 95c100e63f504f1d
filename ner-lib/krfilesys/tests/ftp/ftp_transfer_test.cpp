// Data connections: passive ones go to the control connection's peer whatever PASV names,
// active ones are taken only from it, and a transfer whose control connection is lost at its
// end counts as done only where the bytes show it.
#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/ftp/ftp_peer_fixture.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "portable/tests/support/env_test_util.h"

namespace ftptest {

TEST_F(FtpPeerFs, UploadAndDownloadRoundTrip) {
    ASSERT_TRUE(Start({})) << Error();
    std::string bytes;
    for (int i = 0; i < 300000; ++i)
        bytes += static_cast<char>(i * 7);
    ASSERT_TRUE(Upload(u"/up.bin", bytes)) << Error();
    EXPECT_EQ(ReadFile(Side("/up.bin")), bytes);
    std::string back;
    ASSERT_TRUE(Download(u"/up.bin", bytes.size(), back)) << Error();
    EXPECT_EQ(back, bytes);
}

// A PASV reply that names another host: the data connection still goes to 127.0.0.1, and the
// loopback guard is never asked for 192.0.2.1.
TEST_F(FtpPeerFs, PassiveConnectsToTheControlPeerNotToThePasvAddress) {
    envtest::ScopedEnv guard("KR_LOOPBACK_ONLY", "1");
    WriteFile(Side("/p.txt"), "passive");
    ASSERT_TRUE(Start({"--pasv-address", "192.0.2.1"})) << Error();
    std::string bytes;
    ASSERT_TRUE(Download(u"/p.txt", 7, bytes)) << Error();
    EXPECT_EQ(bytes, "passive");
    EXPECT_TRUE(m_sink.HasMessage("PASV returned 192.0.2.1, use server 127.0.0.1 instead"));
    EXPECT_FALSE(m_sink.HasMessage("Loopback guard"));
}

// In active mode a connection from another address than the server's is closed, and the
// wait goes on for the server's own.
TEST_F(FtpPeerFs, ActiveModeTakesTheDataConnectionOnlyFromTheServer) {
    WriteFile(Side("/a.txt"), "from the server");
    ASSERT_TRUE(StartPeer({"--wrong-peer-first"}));
    NER::KrConnectInfo conn = Record();
    conn.m_bActiveMode = true;
    ASSERT_TRUE(Connect(conn)) << Error();
    std::string bytes;
    ASSERT_TRUE(Download(u"/a.txt", 15, bytes)) << Error();
    EXPECT_EQ(bytes, "from the server");
    EXPECT_TRUE(m_sink.HasMessage("refused a data connection from 127.0.0.2"));
    bool connected = false;
    for (std::string line; m_peer->ReadLine(line, 100);) {
    }
    connected = m_peer->Output().find("WRONG-PEER connected") != std::string::npos;
    EXPECT_TRUE(connected) << m_peer->Output();
}

// "421" at the end of a download that was cut short: the download fails and may be retried.
TEST_F(FtpPeerFs, A421InTheMiddleOfADownloadFailsIt) {
    WriteFile(Side("/big.bin"), std::string(50000, 'b'));
    ASSERT_TRUE(Start({"--421-after-retr"})) << Error();
    std::string bytes;
    // The size the listing gave is more than the server will send.
    EXPECT_FALSE(Download(u"/big.bin", 60000, bytes));
    EXPECT_EQ(m_eErr, 4u) << Error();
}

TEST_F(FtpPeerFs, ALostControlConnectionAfterACompleteDownloadIsSuccess) {
    WriteFile(Side("/d.bin"), std::string(40000, 'd'));
    ASSERT_TRUE(Start({"--drop-after-retr"})) << Error();
    std::string bytes;
    ASSERT_TRUE(Download(u"/d.bin", 40000, bytes)) << Error();
    EXPECT_EQ(bytes.size(), 40000u);
    EXPECT_TRUE(m_sink.HasMessage("Control connection lost was after good data transfer"));
}

// An upload whose final reply never came is good only when the server's file has every byte.
TEST_F(FtpPeerFs, ALostControlConnectionAfterAnUploadIsJudgedByTheServersFile) {
    const struct {
        const char* fault;
        bool ok;
    } cases[] = {
        {"--drop-after-stor", true},
        {"--drop-and-remove-after-stor", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Start({c.fault})) << Error();
        const bool ok = Upload(u"/u.bin", std::string(30000, 'u'));
        EXPECT_EQ(ok, c.ok) << c.fault << ": " << Error();
        if (!c.ok)
            EXPECT_EQ(m_eErr, 4u) << c.fault;
        ::unlink(Side("/u.bin").c_str());
    }
}

// A download ends with the size the listing gave or fails, and nothing takes the file's name:
// a server that lists more than it sends, one that sends more than it lists, one whose data
// connection closes early with "226" and one that says "426" after it.
TEST_F(FtpPeerFs, ADownloadOfAnotherSizeThanListedFailsAndLeavesNothing) {
    const struct {
        std::vector<std::string> args;
        size_t bytes; // on the server
        const char* error;
    } cases[] = {
        {{"--lie-size", "f.bin=10737418240"}, 10, "/f.bin: received 10 of 10737418240 bytes"},
        {{"--lie-size", "f.bin=5"}, 10, "/f.bin: received more than the 5 bytes the listing gave"},
        {{"--retr-cut", "10"}, 50000, "/f.bin: received 10 of 50000 bytes"},
        {{"--retr-cut", "10", "--retr-cut-426"}, 50000, "server says after data transfer: 426"},
    };
    for (const auto& c : cases) {
        WriteFile(Side("/f.bin"), std::string(c.bytes, 'f'));
        ASSERT_TRUE(Start(c.args)) << Error();
        NerFileInfo info;
        ASSERT_TRUE(m_fs->GetInfo(u"/f.bin", info, m_eErr, m_sErr)) << Error();
        testutil::TempFolder dst("kr-ftp-dst");
        WinFileSys local;
        NER::KrConnectInfo conn;
        conn.m_sUrl = CStringW(u"file://") + NerUtf8ToWide(CStringA(dst.Path().c_str()));
        ASSERT_TRUE(local.Connect(conn, nullptr, m_eErr, m_sErr)) << Error();
        LONGLONG length = info.m_nSize;
        EXPECT_FALSE(
            KrCopyFileBetweenFs(m_fs.get(), u"/f.bin", &local, u"/f.bin", CStringW(), length, m_eErr, m_sErr))
            << c.args[0];
        EXPECT_NE(Error().find(c.error), std::string::npos) << c.args[0] << ": " << Error();
        EXPECT_EQ(m_eErr, 9u) << Error();
        EXPECT_EQ(localtest::CountEntries(dst.Path()), 0) << c.args[0] << ": a file or a temporary was left";
        // The control connection is in step: the next command is answered as its own.
        EXPECT_EQ(Names(u"/"), std::vector<std::string>{"f.bin"}) << c.args[0];
    }
}

} // namespace ftptest
