// The conformance suite against sftp://: SftpFileSys logged in by password to python3-asyncssh
// (tools/test-peers/asyncssh-server.py) on a free port of 127.0.0.1, whose session runs Debian's
// sftp-server in the test's folder through the fallback command (asyncssh's own SFTP server
// takes a link's two paths in the other order than OpenSSH's).
#include <sys/stat.h>

#include <memory>

#include "krfilesys/sftp/SftpFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace conformance {

namespace {

constexpr const char* kPassword = "Conformance-Pw-8812";

class SftpFixture : public KrFsBackendFixture {
public:
    SftpFixture() : m_root("kr-sftp-conf") {}

    bool Prepare(std::string& why) override {
        const std::string side = m_root.Path() + "/side";
        if (::mkdir(side.c_str(), 0755) != 0) {
            why = "cannot make " + side;
            return false;
        }
        return m_peer.Start("asyncssh-server.py",
                            {"--host-key", keytest::Key("rsa", 2048).pem, "--password", kPassword,
                             "--methods", "password", "--sftp-root", m_root.Path(), "--refuse-subsystem",
                             "--idle", "600"},
                            &why);
    }
    bool HasLinks() const override { return true; }
    bool HasUnixModes() const override { return true; }
    bool UploadsInPlace() const override { return true; }
    bool KeepsNonUtf8Names() const override { return false; }
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::SftpFileSys();
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(u"sftp://127.0.0.1:%d%s", m_peer.Port(),
                           NER::NerUtf8ToWide((m_root.Path() + "/side").c_str()));
        conn.m_sUserID = u"alice";
        conn.SetPasswordPlain(CStringW(kPassword));
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

private:
    secretstest::TestInstallation m_install;
    sshtest::HostKeyStoreRoot m_store;
    testutil::TempFolder m_root;
    sshtest::PythonPeer m_peer;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Sftp, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Sftp",
                                                       [] { return std::make_unique<SftpFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
