// The conformance suite against sftp://, on two kinds of server, each on a free port of
// 127.0.0.1 and the test's own:
// - python3-asyncssh (tools/test-peers/asyncssh-server.py) with a password login, whose session
//   runs Debian's sftp-server in the test's folder through the fallback command (asyncssh's own
//   SFTP server takes a link's two paths in the other order than OpenSSH's);
// - OpenSSH's sshd (its configuration, host key and authorized_keys in the test's folder), with
//   a key-file login as the test's own user, serving SFTP three ways: its built-in
//   internal-sftp, Debian's sftp-server as the subsystem, and no subsystem at all, so that the
//   connection falls back to running sftp-server by a command.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What both kinds of server share: what an SFTP store can do, and what it lacks by design.
class SftpFixtureBase : public KrFsBackendFixture {
public:
    bool HasLinks() const override { return true; }
    bool HasUnixModes() const override { return true; }
    bool UploadsInPlace() const override { return true; }
    // The server's names are bytes, but the connection turns them into text as UTF-8.
    bool KeepsNonUtf8Names() const override { return false; }
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "an SFTP side moves files by whole uploads and downloads, never by open handles";
        case KrFsFeature::FileIdentifiers:
            return "SFTP version 3 tells no file numbers";
        case KrFsFeature::LocalMovesIn:
            return "an SFTP server cannot rename a file of this computer into its store";
        case KrFsFeature::OwnersAndAcls:
            return "an SFTP side keeps Unix modes, not owners and ACLs";
        case KrFsFeature::ChangeMonitoring:
            return "SFTP tells no changes";
        }
        return std::string();
    }

protected:
    secretstest::TestInstallation m_install; // the master key that seals a stored password
    sshtest::HostKeyStoreRoot m_store;
};

class AsyncsshFixture : public SftpFixtureBase {
public:
    AsyncsshFixture() : m_root("kr-sftp-conf") {}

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
    testutil::TempFolder m_root;
    sshtest::PythonPeer m_peer;
};

class SshdFixture : public SftpFixtureBase {
public:
    explicit SshdFixture(const char* subsystem) : m_subsystem(subsystem) {}

    bool Prepare(std::string& why) override {
        m_side = m_sshd.Path("side");
        if (::mkdir(m_side.c_str(), 0755) != 0) {
            why = "cannot make " + m_side;
            return false;
        }
        m_sshd.SetSftpSubsystem(m_subsystem);
        m_sshd.AuthorizeKey(keytest::Key("rsa", 2048));
        if (!m_sshd.Start()) {
            why = "sshd did not start";
            return false;
        }
        return true;
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::SftpFileSys();
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(u"sftp://127.0.0.1:%d%s", m_sshd.Port(), NER::NerUtf8ToWide(m_side.c_str()));
        const passwd* pw = ::getpwuid(::geteuid());
        conn.m_sUserID = NER::NerUtf8ToWide(pw ? pw->pw_name : "root");
        conn.m_sPvtKeyPath = NER::NerUtf8ToWide(keytest::Key("rsa", 2048).openssh.c_str());
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

private:
    std::string m_subsystem;
    sshtest::PrivateSshd m_sshd{"kr-sftp-sshd-conf"};
    std::string m_side;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Sftp, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Sftp",
                                                       [] { return std::make_unique<AsyncsshFixture>(); }}),
                         KrFsBackendName);

INSTANTIATE_TEST_SUITE_P(
    SftpSshd, KrFsConformance,
    ::testing::Values(
        KrFsBackend{"InternalSftp", [] { return std::make_unique<SshdFixture>("internal-sftp"); }},
        KrFsBackend{"SftpServer",
                    [] { return std::make_unique<SshdFixture>("/usr/lib/openssh/sftp-server"); }},
        KrFsBackend{"FallbackCommand", [] { return std::make_unique<SshdFixture>(""); }}),
    KrFsBackendName);

} // namespace conformance
