// Logging in, the credentials' bytes, the log of the commands, FEAT, explicit TLS with PROT P and
// its refusal, the reconnect that restores the folder, and the CWD cache.
#include "krfilesys/tests/ftp/ftp_peer_fixture.h"

namespace ftptest {

namespace {

bool HasCommand(const std::vector<std::string>& commands, const std::string& command) {
    for (const std::string& c : commands)
        if (c == command)
            return true;
    return false;
}

int CountCommand(const std::vector<std::string>& commands, const std::string& command) {
    int n = 0;
    for (const std::string& c : commands)
        n += c == command ? 1 : 0;
    return n;
}

} // namespace

TEST_F(FtpPeerFs, LogsInAndListsTheSideFolder) {
    WriteFile(Side("/a.txt"), "hello");
    ASSERT_TRUE(StartPeer({})) << Error();
    ASSERT_TRUE(Connect(Record())) << Error();
    EXPECT_TRUE(m_fs->m_caps.m_bHas_MLST);
    EXPECT_EQ(Names(u"/"), std::vector<std::string>{"a.txt"});
    const std::vector<std::string> commands = m_peer->Commands();
    EXPECT_TRUE(HasCommand(commands, "USER alice"));
    EXPECT_TRUE(HasCommand(commands, "TYPE I"));
    EXPECT_TRUE(HasCommand(commands, "MLSD"));
}

TEST_F(FtpPeerFs, EmptyUserLogsInAsAnonymousWithThePlaceholder) {
    ASSERT_TRUE(StartPeer({"--anonymous"}));
    ASSERT_TRUE(Connect(Record(false, u"", u""))) << Error();
    const std::vector<std::string> commands = m_peer->Commands();
    EXPECT_TRUE(HasCommand(commands, "USER anonymous"));
    EXPECT_TRUE(HasCommand(commands, "PASS korvelan@example.org"));
    EXPECT_TRUE(m_sink.HasMessage("sending 'USER anonymous' instead"));
}

TEST_F(FtpPeerFs, WrongPasswordFailsWithTheLoginCode) {
    ASSERT_TRUE(StartPeer({}));
    EXPECT_FALSE(Connect(Record(false, u"alice", u"wrong")));
    EXPECT_EQ(m_eErr, 2u);
    EXPECT_NE(Error().find("bad login: "), std::string::npos) << Error();
}

// The password goes out as the user typed it: Latin-1 bytes when every character fits, UTF-8
// otherwise; a "?" in place of a character would send another password.
TEST_F(FtpPeerFs, PasswordBytesAreLatin1OrElseUtf8) {
    const struct {
        const char16_t* password;
        const char* wire;
    } cases[] = {
        {u"p\u00e4ss", "70e47373"},
        {u"euro\u20ac", "6575726fe282ac"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(StartPeer({"--password-hex", c.wire}));
        EXPECT_TRUE(Connect(Record(false, u"alice", c.password))) << c.wire << ": " << Error();
    }
}

// A log never shows the password: the command's line is "PASS ***".
TEST_F(FtpPeerFs, TheLogShowsPassAsStars) {
    ASSERT_TRUE(StartPeer({}));
    ASSERT_TRUE(Connect(Record())) << Error();
    bool sawPass = false;
    for (const std::string& m : m_sink.m_messages) {
        EXPECT_EQ(m.find(kPassword), std::string::npos) << m;
        sawPass = sawPass || m.find("FTP> PASS ***") != std::string::npos;
    }
    EXPECT_TRUE(sawPass);
}

TEST_F(FtpPeerFs, ExplicitTlsProtectsTheDataConnections) {
    testca::Issued cert;
    ASSERT_TRUE(MakeCertificate(cert));
    WriteFile(Side("/s.bin"), std::string(100000, 's'));
    ASSERT_TRUE(Start({"--tls", cert.cert, cert.key}, true)) << Error();
    EXPECT_TRUE(m_fs->m_bSecureDataConn);
    EXPECT_TRUE(m_fs->m_connection.m_sock.IsTls());
    std::string bytes;
    ASSERT_TRUE(Download(u"/s.bin", 100000, bytes)) << Error();
    EXPECT_EQ(bytes, std::string(100000, 's'));
    const std::vector<std::string> commands = m_peer->Commands();
    ASSERT_GE(commands.size(), 1u);
    EXPECT_EQ(commands[0], "AUTH TLS");
    EXPECT_TRUE(HasCommand(commands, "PBSZ 0"));
    EXPECT_TRUE(HasCommand(commands, "PROT P"));
}

// A server that refuses protected data connections does not get the files in the clear from
// an ftps:// side, unless the side allows it.
TEST_F(FtpPeerFs, RefusedProtPFailsUnlessClearDataIsAllowed) {
    testca::Issued cert;
    ASSERT_TRUE(MakeCertificate(cert));
    ASSERT_TRUE(StartPeer({"--tls", cert.cert, cert.key, "--refuse-prot-p"}));
    EXPECT_FALSE(Connect(Record(true)));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_NE(Error().find("Protected data connections are not offered here."), std::string::npos) << Error();

    NER::KrConnectInfo allowed = Record(true);
    allowed.m_bAllowClearData = true;
    ASSERT_TRUE(Connect(allowed)) << Error();
    EXPECT_FALSE(m_fs->m_bSecureDataConn);
    EXPECT_TRUE(m_sink.HasMessage("server did NOT agree to secure data conn"));
    EXPECT_TRUE(Names(u"/").empty());
}

// After the server drops the control connection the next command logs in again, goes back to
// the folder that was current and keeps what the connection had learnt.
TEST_F(FtpPeerFs, ReconnectRestoresTheFolderAndTheCapabilities) {
    ::mkdir(Side("/sub").c_str(), 0755);
    WriteFile(Side("/sub/x.txt"), "x");
    ASSERT_TRUE(Start({})) << Error();
    ASSERT_EQ(Names(u"/sub"), std::vector<std::string>{"x.txt"});
    m_fs->m_caps.m_bCdTestDone = true; // learnt before the loss
    m_fs->m_connection.m_sock.Close(true);
    int nCode = 0;
    CStringA sReply;
    ASSERT_TRUE(m_fs->SendCommReadResp("NOOP", nCode, sReply, m_eErr, m_sErr)) << Error();
    EXPECT_EQ(nCode, 200);
    EXPECT_TRUE(m_fs->m_caps.m_bCdTestDone);
    EXPECT_EQ(fstest::U8(m_fs->m_sCurrHostDir), "/side/sub");
    const std::vector<std::string> commands = m_peer->Commands();
    EXPECT_EQ(CountCommand(commands, "USER alice"), 2);
    EXPECT_EQ(CountCommand(commands, "CWD /side/sub"), 2);
}

TEST_F(FtpPeerFs, CwdIsSkippedForTheCurrentFolderForTwoMinutes) {
    ::mkdir(Side("/d").c_str(), 0755);
    ASSERT_TRUE(Start({})) << Error();
    int64_t now = 1000000;
    m_fs->m_pNow = nullptr;
    static int64_t s_now;
    s_now = now;
    m_fs->m_pNow = [] { return s_now; };
    ASSERT_TRUE(m_fs->ChangeDir(u"/side/d", m_eErr, m_sErr)) << Error();
    s_now += 60;
    ASSERT_TRUE(m_fs->ChangeDir(u"/side/d", m_eErr, m_sErr)) << Error();
    EXPECT_EQ(CountCommand(m_peer->Commands(), "CWD /side/d"), 1);
    s_now += 60;
    ASSERT_TRUE(m_fs->ChangeDir(u"/side/d", m_eErr, m_sErr)) << Error();
    EXPECT_EQ(CountCommand(m_peer->Commands(), "CWD /side/d"), 2);
    EXPECT_FALSE(m_fs->ChangeDir(u"/side/missing", m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);
}

} // namespace ftptest
