// The conformance suite against ftp://, on the scripted pyftpdlib server
// (tools/test-peers/ftp-script.py) on a free port of 127.0.0.1 with a folder of the test's own:
// once with MLSD and MFMT as it offers them, once with LIST and MDTM only; and on vsftpd (LIST
// only, no way to set times), proftpd and pure-ftpd, plain and with TLS.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "krfilesys/ftp/FtpFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/ftp/ftp_peer_fixture.h"
#include "krfilesys/tests/ftp/ftp_servers.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"

namespace conformance {

namespace {

// Prepare lays out the served folder and starts the server, then Connect opens a client on the
// port that server got, so Connect needs a Prepare that returned true. Both name the same user and
// password as literals; a change in one method has to be made in the other, or the login no longer
// matches the account the server was started with.
class FtpScriptFixture : public KrFsBackendFixture {
public:
    explicit FtpScriptFixture(bool bMlst) : m_bMlst(bMlst), m_root("kr-ftp-conf") {}

    bool UploadsInPlace() const override { return true; }
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    // The server keeps names as the bytes of their UTF-8 form.
    bool KeepsNonUtf8Names() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        // The switch has no default label, so a compiler that checks enum switches can point out a
        // newly added feature. The return after it answers for a value that no case names.
        switch (feature) {
        case KrFsFeature::Handles:
            return "an FTP side moves files by whole uploads and downloads, never by open handles";
        case KrFsFeature::FileIdentifiers:
            return "FTP tells no file numbers";
        case KrFsFeature::LocalMovesIn:
            return "an FTP server cannot rename a file of this computer into its store";
        case KrFsFeature::OwnersAndAcls:
            return "FTP keeps no owners and ACLs a client can set";
        case KrFsFeature::ChangeMonitoring:
            return "FTP tells no changes";
        }
        return std::string();
    }

    // The folder is made before the server starts, so it is there for the first client. Because
    // m_root is handed over as the server's root, the local folder m_root/side is what Connect's
    // URL calls /side. mkdir also fails on a folder that exists, so a second call on the same
    // object returns false.
    bool Prepare(std::string& why) override {
        if (::mkdir((m_root.Path() + "/side").c_str(), 0755) != 0) {
            why = "cannot make the side folder";
            return false;
        }
        std::vector<std::string> args = {"--root", m_root.Path(), "--user",
                                         "alice",  "--password",  "Conf-Ftp-61"};
        // The scripted server offers MLST unless told otherwise, so the switch is added just for
        // the LIST variant; with bMlst true the argument list stays at its six entries.
        if (!m_bMlst)
            args.push_back("--no-mlst");
        return m_peer.Start(args, &why);
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::FtpFileSysNerSock();
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(u"ftp://127.0.0.1:%d/side", m_peer.Port());
        conn.m_sUserID = u"alice";
        // This flag is set for the scripted server in both variants; ServerFixture leaves it at
        // its default.
        conn.m_bUseMDTM = true;
        conn.SetPasswordPlain(CStringW(u"Conf-Ftp-61"));
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

private:
    bool m_bMlst;
    secretstest::TestInstallation m_install;
    testutil::TempFolder m_root;
    // Members are destroyed in reverse order of declaration, so the server object goes before
    // m_root. Keep it below m_root, or the folder object would be gone while the server object
    // still exists.
    ftptest::FtpScriptPeer m_peer;
};

// A Debian server started by the test: vsftpd (LIST only, anonymous, no way to set times),
// proftpd (MLSD, MLST, MFMT) or pure-ftpd (MLSD; explicit TLS only), plain or with TLS.
template <class Peer>
class ServerFixture : public KrFsBackendFixture {
public:
    // The flag bImplicit belongs together with bTls: Prepare hands it to the server inside the TLS
    // branch, while Connect sets it on the client in either case. The name serves the skip message
    // alone; the server program is chosen by the Peer type.
    ServerFixture(bool bTls, bool bImplicit, std::string name)
        : m_bTls(bTls), m_bImplicit(bImplicit), m_name(std::move(name)), m_root("kr-ftpd-conf") {}

    std::string SkipReason() const override {
        return Peer::Available() ? std::string()
                                 : m_name + " is missing (tools/install-deps installs it)";
    }
    bool UploadsInPlace() const override { return true; }
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    // The FTP side sets no times (vsftpd has no MFMT or SITE UTIME, and the backend says so for
    // every server).
    bool SetsModTimes() const override { return false; }
    // The choice rests on the Peer type, so all variants of pure-ftpd give the reason, and vsftpd
    // and proftpd give an empty text.
    std::string WhyNoEdgeBlanks() const override {
        return std::is_same_v<Peer, ftptest::PureFtpdPeer>
                   ? "pure-ftpd stores a name that begins with a blank with \"_\" in its place, cuts "
                     "blanks off a name's end, and refuses other commands on such names"
                   : std::string();
    }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "an FTP side moves files by whole uploads and downloads, never by open handles";
        case KrFsFeature::FileIdentifiers:
            return "FTP tells no file numbers";
        case KrFsFeature::LocalMovesIn:
            return "an FTP server cannot rename a file of this computer into its store";
        case KrFsFeature::OwnersAndAcls:
            return "FTP keeps no owners and ACLs a client can set";
        case KrFsFeature::ChangeMonitoring:
            return "FTP tells no changes";
        }
        return std::string();
    }

    // A TLS run first creates a CA and a server certificate under m_root/ca, then remembers the
    // certificate's pin for Connect. The server starts last because its options must already hold
    // certificate, key and mode. A plain run skips all this and leaves m_pin empty. Each step that
    // can fail writes its reason into the same why.
    bool Prepare(std::string& why) override {
        ftptest::ServerOptions options;
        if (m_bTls) {
            testca::TestCa ca(m_root.Path() + "/ca");
            testca::Issued issued;
            if (!ca.Init(&why) ||
                !ca.Issue("server", {.dns = {}, .ips = {"127.0.0.1"}, .commonName = "127.0.0.1"}, issued,
                          &why))
                return false;
            options.cert = issued.cert;
            options.key = issued.key;
            options.implicit = m_bImplicit;
            m_pin = ftptest::PinOf(issued.cert);
        }
        return m_server.Start(m_root.Path() + "/srv", options, &why);
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::FtpFileSysNerSock();
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(m_bTls ? u"ftps://127.0.0.1:%d/side" : u"ftp://127.0.0.1:%d/side",
                           m_server.Port());
        conn.m_bImplicitMode = m_bImplicit;
        // The client gets the pin of the one certificate made in Prepare; the test CA itself is
        // not passed to it.
        conn.m_sCertPinA = m_pin.c_str();
        // With vsftpd no user or password is set, which leaves the login anonymous. The other two
        // servers log in with the shared test account.
        if constexpr (!std::is_same_v<Peer, ftptest::VsftpdPeer>) {
            conn.m_sUserID = CStringW(ftptest::kServerUser);
            conn.SetPasswordPlain(CStringW(ftptest::kServerPassword));
        }
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

private:
    bool m_bTls;
    bool m_bImplicit;
    std::string m_name;
    std::string m_pin;
    secretstest::TestInstallation m_install;
    testutil::TempFolder m_root;
    Peer m_server;
};

// Wraps the fixture's construction in a lambda, so registering a backend builds no fixture and
// starts no server; that waits until the lambda is called. The lambda copies the flags and the
// server pointer, not the text behind it, so pass a string literal or something else that lives as
// long as the program.
template <class Peer>
KrFsBackend ServerBackend(const char* name, bool bTls, bool bImplicit, const char* server) {
    return KrFsBackend{name, [=] { return std::make_unique<ServerFixture<Peer>>(bTls, bImplicit, server); }};
}

} // namespace

// The three server groups reuse names such as Plain and ExplicitTls; the prefix Vsftpd, Proftpd or
// PureFtpd keeps their tests apart. Each new group needs a prefix of its own.
INSTANTIATE_TEST_SUITE_P(Vsftpd, KrFsConformance,
                         ::testing::Values(ServerBackend<ftptest::VsftpdPeer>("Plain", false, false, "vsftpd"),
                                           ServerBackend<ftptest::VsftpdPeer>("ExplicitTls", true, false, "vsftpd"),
                                           ServerBackend<ftptest::VsftpdPeer>("ImplicitTls", true, true, "vsftpd")),
                         KrFsBackendName);

INSTANTIATE_TEST_SUITE_P(Proftpd, KrFsConformance,
                         ::testing::Values(ServerBackend<ftptest::ProftpdPeer>("Plain", false, false, "proftpd"),
                                           ServerBackend<ftptest::ProftpdPeer>("ExplicitTls", true, false, "proftpd"),
                                           ServerBackend<ftptest::ProftpdPeer>("ImplicitTls", true, true, "proftpd")),
                         KrFsBackendName);

INSTANTIATE_TEST_SUITE_P(PureFtpd, KrFsConformance,
                         ::testing::Values(ServerBackend<ftptest::PureFtpdPeer>("Plain", false, false, "pure-ftpd"),
                                           ServerBackend<ftptest::PureFtpdPeer>("ExplicitTls", true, false, "pure-ftpd")),
                         KrFsBackendName);

// The flag is bMlst: true keeps the server's MLSD listings, false starts it with --no-mlst.
INSTANTIATE_TEST_SUITE_P(
    Ftp, KrFsConformance,
    ::testing::Values(KrFsBackend{"PyftpdlibMlsd", [] { return std::make_unique<FtpScriptFixture>(true); }},
                      KrFsBackend{"PyftpdlibList", [] { return std::make_unique<FtpScriptFixture>(false); }}),
    KrFsBackendName);

} // namespace conformance
