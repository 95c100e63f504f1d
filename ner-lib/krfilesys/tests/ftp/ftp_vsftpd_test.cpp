// vsftpd, the LIST-only server: plain, explicit TLS and implicit TLS, both with TLS required on
// the data connections and require_ssl_reuse, so that a data connection is taken only when it
// resumes the control connection's session.
#include "krfilesys/tests/ftp/ftp_peer_fixture.h"
#include "krfilesys/tests/ftp/ftp_servers.h"

namespace ftptest {

class FtpVsftpd : public FtpPeerFs {
protected:
    bool StartVsftpd(bool bTls, bool bImplicit) {
        if (!VsftpdPeer::Available()) {
            ADD_FAILURE() << "vsftpd is missing (tools/install-deps installs it)";
            return false;
        }
        VsftpdOptions options;
        if (bTls) {
            if (m_pin.empty() && !MakeCertificate(m_cert))
                return false;
            options.cert = m_cert.cert;
            options.key = m_cert.key;
            options.implicit = bImplicit;
        }
        std::string why;
        m_fs.reset();
        m_vsftpd = std::make_unique<VsftpdPeer>();
        if (!m_vsftpd->Start(Root() + "/vs", options, &why)) {
            ADD_FAILURE() << why;
            return false;
        }
        return true;
    }

    NER::KrConnectInfo VsRecord(bool bTls, bool bImplicit) {
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(bTls ? u"ftps://127.0.0.1:%d/side" : u"ftp://127.0.0.1:%d/side", m_vsftpd->Port());
        conn.m_bImplicitMode = bImplicit;
        conn.m_sCertPinA = m_pin.c_str();
        return conn;
    }

    std::string VsSide(const std::string& rel = "") { return Root() + "/vs/root/side" + rel; }

    testca::Issued m_cert;
    std::unique_ptr<VsftpdPeer> m_vsftpd;
};

TEST_F(FtpVsftpd, TransfersInEachMode) {
    const struct {
        bool tls;
        bool implicit;
        bool active;
    } cases[] = {{false, false, false}, {false, false, true}, {true, false, false}, {true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tls ? (c.implicit ? "implicit" : "explicit") : "plain") +
                     (c.active ? " active" : ""));
        ASSERT_TRUE(StartVsftpd(c.tls, c.implicit));
        NER::KrConnectInfo conn = VsRecord(c.tls, c.implicit);
        conn.m_bActiveMode = c.active;
        ASSERT_TRUE(Connect(conn)) << Error();
        EXPECT_EQ(m_fs->m_bSecureDataConn, c.tls);
        EXPECT_FALSE(m_fs->m_caps.m_bHas_MLST);
        const std::string body(200000, c.tls ? 't' : 'p');
        ASSERT_TRUE(Upload(u"/f.bin", body)) << Error();
        EXPECT_EQ(ReadFile(VsSide("/f.bin")), body);
        ASSERT_TRUE(m_fs->MakeFolder(u"/sub", m_eErr, m_sErr)) << Error();
        ASSERT_TRUE(m_fs->MoveFile(u"/f.bin", u"/sub/g.bin", m_eErr, m_sErr)) << Error();
        EXPECT_EQ(Names(u"/"), std::vector<std::string>{"sub/"});
        std::string back;
        ASSERT_TRUE(Download(u"/sub/g.bin", body.size(), back)) << Error();
        EXPECT_EQ(back, body);
        NerFileInfo info;
        ASSERT_TRUE(m_fs->GetInfo(u"/sub/g.bin", info, m_eErr, m_sErr)) << Error();
        EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(body.size()));
        ASSERT_TRUE(m_fs->DeleteFile(u"/sub/g.bin", m_eErr, m_sErr)) << Error();
        ASSERT_TRUE(m_fs->DeleteFolder(u"/sub", m_eErr, m_sErr)) << Error();
        EXPECT_TRUE(Names(u"/").empty());
        m_fs.reset();
    }
}

// Without the session of the control connection vsftpd refuses the data connection: the reuse
// above is what lets it through.
TEST_F(FtpVsftpd, DataConnectionsWithoutSessionReuseAreRefused) {
    ASSERT_TRUE(StartVsftpd(true, false));
    NER::KrConnectInfo conn = VsRecord(true, false);
    conn.m_bDataConnSessionReuse = false;
    ASSERT_TRUE(Connect(conn)) << Error();
    EXPECT_NE(Names(u"/")[0].find("(failed"), std::string::npos);
}

// Its data ports come from the system's own range: a port below it, where the servers of the
// tests take theirs, could be taken between another test's pick of it and that server's bind.
TEST_F(FtpVsftpd, PassiveDataPortsStayInTheSystemsRange) {
    ASSERT_TRUE(StartVsftpd(false, false));
    ASSERT_TRUE(Connect(VsRecord(false, false))) << Error();
    const std::pair<int, int> range = SystemPortRange();
    const std::vector<int> ports = PassivePorts(20);
    ASSERT_EQ(ports.size(), 20u);
    for (const int port : ports) {
        EXPECT_GE(port, range.first);
        EXPECT_LE(port, range.second);
    }
}

// When another listener took the picked port before vsftpd could bind it (as another server's
// data port did, which then took the start's probe for its data connection and closed), vsftpd
// ends; the start goes on with another port instead of handing the other's port to the test.
TEST_F(FtpVsftpd, AStartWhosePortWasTakenMeanwhileMovesToAPortOfItsOwn) {
    const int taken = testutil::FreeLoopbackPort();
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(taken));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(holder, 8), 0);
    VsftpdOptions options;
    options.firstPort = taken;
    m_vsftpd = std::make_unique<VsftpdPeer>();
    std::string why;
    const bool started = m_vsftpd->Start(Root() + "/vs", options, &why);
    ::close(holder);
    ASSERT_TRUE(started) << why;
    EXPECT_NE(m_vsftpd->Port(), taken);
    ASSERT_TRUE(Connect(VsRecord(false, false))) << Error();
    EXPECT_TRUE(Names(u"/").empty());
}

} // namespace ftptest
