// The conformance suite against smb://: the network-shares file system on the share of a test
// smbd of the test's own, on a free port of 127.0.0.1 (smb_peer.h).
#include "krfilesys/smb/WinNetFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/smb_peer.h"

namespace conformance {

namespace {

class SmbFixture : public KrFsBackendFixture {
public:
    std::string SkipReason() const override { return smbtest::SmbPeer::SkipReason(); }

    bool Prepare(std::string& why) override { return m_peer.Start(smbtest::PeerOptions(), why); }
    // The server's RPC services answer the security descriptors' SID look-ups, on ports every
    // such peer shares: a peer of its own for the tests that need them.
    bool PrepareForSecurity(std::string& why) override {
        m_peer.Stop();
        smbtest::PeerOptions options;
        options.securityDescriptors = true;
        return m_peer.Start(options, why);
    }
    bool HasFileIdentifiers() const override { return true; }
    bool MovesLocalFilesIn() const override { return true; }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::WinNetFileSys();
        NER::KrConnectInfo conn;
        conn.m_sUrl = m_peer.Url();
        conn.m_sUserID = localtest::W(m_peer.User());
        conn.SetPasswordPlain(localtest::W(m_peer.Password()));
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

private:
    smbtest::SmbPeer m_peer;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Smb, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Share",
                                                       [] { return std::make_unique<SmbFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
