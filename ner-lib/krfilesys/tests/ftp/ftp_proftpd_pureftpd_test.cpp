// proftpd and pure-ftpd over FTPS with the certificate checked the way a side without a pin
// checks it (here skipped, as /bad-certs does), so that the data connections offer the control
// connection's TLS session under the cache key: proftpd demands that they resume it, pure-ftpd
// never resumes it. Both must carry every transfer, each after the first without a reconnect.
#include "krfilesys/tests/ftp/ftp_peer_fixture.h"
#include "krfilesys/tests/ftp/ftp_servers.h"

namespace ftptest {

class FtpDebianServers : public FtpPeerFs {
protected:
    template <class Peer>
    bool StartServer(Peer& peer, bool bImplicit, const std::string& folder) {
        if (!Peer::Available()) {
            ADD_FAILURE() << "the server is missing (tools/install-deps unpacks it)";
            return false;
        }
        if (m_cert.cert.empty() && !MakeCertificate(m_cert))
            return false;
        ServerOptions options;
        options.cert = m_cert.cert;
        options.key = m_cert.key;
        options.implicit = bImplicit;
        std::string why;
        if (!peer.Start(Root() + "/" + folder, options, &why)) {
            ADD_FAILURE() << why;
            return false;
        }
        m_port = peer.Port();
        return true;
    }

    NER::KrConnectInfo TlsRecord(bool bImplicit) {
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(u"ftps://127.0.0.1:%d/side", m_port);
        conn.m_bImplicitMode = bImplicit;
        conn.m_bBadCerts = true;
        conn.m_bUseMDTM = true;
        conn.m_sUserID = CStringW(kServerUser);
        EXPECT_TRUE(conn.SetPasswordPlain(CStringW(kServerPassword)));
        return conn;
    }

    int Logins() const {
        int n = 0;
        for (const std::string& m : m_sink.m_messages)
            n += m.find("FTP> PASS ***") != std::string::npos ? 1 : 0;
        return n;
    }

    // Three rounds of upload, listing and download; each must succeed.
    void TransferRounds() {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const std::string body(150000 + round, static_cast<char>('a' + round));
            ASSERT_TRUE(Upload(u"/f.bin", body)) << Error();
            EXPECT_EQ(Names(u"/"), std::vector<std::string>{"f.bin"});
            std::string back;
            ASSERT_TRUE(Download(u"/f.bin", body.size(), back)) << Error();
            EXPECT_EQ(back, body);
        }
    }

    testca::Issued m_cert;
    int m_port = 0;
};

TEST_F(FtpDebianServers, ProftpdTakesOnlyResumedDataConnections) {
    for (const bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "implicit" : "explicit");
        m_fs.reset();
        ProftpdPeer proftpd;
        ASSERT_TRUE(StartServer(proftpd, implicit, implicit ? "implicit" : "explicit"));
        ASSERT_TRUE(Connect(TlsRecord(implicit))) << Error();
        EXPECT_TRUE(m_fs->m_caps.m_bHas_MLST);
        EXPECT_TRUE(m_fs->m_caps.m_bHas_MFMT_set);
        TransferRounds();
        EXPECT_FALSE(m_fs->m_caps.m_bDataTlsNotResumed);
        ASSERT_TRUE(m_fs->DeleteFile(u"/f.bin", m_eErr, m_sErr)) << Error();
        m_fs.reset();
    }
}

// A job holds more than one connection to a server (the side, its lock, its state file): one
// made while another stands must not take the session that the other's data connections offer,
// which proftpd, taking each ticket once, would then refuse to resume.
TEST_F(FtpDebianServers, ProftpdResumesDataConnectionsWhileASecondConnectionStands) {
    ProftpdPeer proftpd;
    ASSERT_TRUE(StartServer(proftpd, false, "two"));
    ASSERT_TRUE(Connect(TlsRecord(false))) << Error();
    FtpFileSysNerSock second;
    fstest::RecordingSink secondSink;
    ASSERT_TRUE(second.Connect(TlsRecord(false), &secondSink, m_eErr, m_sErr)) << Error();
    TransferRounds();
    EXPECT_FALSE(m_fs->m_caps.m_bDataTlsNotResumed);
    EXPECT_FALSE(m_sink.HasMessage("does not resume the TLS session"));
    CNerList<NerFileInfo> items;
    EXPECT_TRUE(second.ListDir(u"/", items, m_eErr, m_sErr)) << Error();
    EXPECT_EQ(items.GetCount(), 1);
    EXPECT_FALSE(second.m_caps.m_bDataTlsNotResumed);
}

// pure-ftpd makes each data connection a session of its own: the first refusal of the offered
// session costs one reconnect, and the data connections go on unresumed after it.
TEST_F(FtpDebianServers, PureFtpdDataConnectionsGoOnWithoutResumption) {
    PureFtpdPeer pure;
    ASSERT_TRUE(StartServer(pure, false, "pure"));
    ASSERT_TRUE(Connect(TlsRecord(false))) << Error();
    EXPECT_TRUE(m_fs->m_caps.m_bHas_MLST);
    const int loginsBefore = Logins();
    TransferRounds();
    EXPECT_TRUE(m_fs->m_caps.m_bDataTlsNotResumed);
    EXPECT_TRUE(m_sink.HasMessage("does not resume the TLS session on data connections"));
    EXPECT_EQ(Logins() - loginsBefore, 1);
}

// Their data ports come from the system's own range (see FtpVsftpd's test of the same).
TEST_F(FtpDebianServers, PassiveDataPortsStayInTheSystemsRange) {
    const std::pair<int, int> range = SystemPortRange();
    for (const bool pure : {false, true}) {
        SCOPED_TRACE(pure ? "pure-ftpd" : "proftpd");
        m_fs.reset();
        ProftpdPeer proftpd;
        PureFtpdPeer pureFtpd;
        ASSERT_TRUE(pure ? StartServer(pureFtpd, false, "pure") : StartServer(proftpd, false, "pro"));
        ASSERT_TRUE(Connect(TlsRecord(false))) << Error();
        const std::vector<int> ports = PassivePorts(20);
        ASSERT_EQ(ports.size(), 20u);
        for (const int port : ports) {
            EXPECT_GE(port, range.first);
            EXPECT_LE(port, range.second);
        }
        m_fs.reset();
    }
}

} // namespace ftptest
