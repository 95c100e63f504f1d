// The conformance suite against http://, on Debian's apache2 with mod_dav_fs, on nginx with its
// DAV and dav-ext modules, on lighttpd with mod_webdav and on the npm package webdav-server, each on a free port of 127.0.0.1 with a folder of
// the test's own. Neither can set modification times (they are the server's), so the suite's time checks do
// not apply.
#include <sys/stat.h>

#include <memory>

#include "krfilesys/dav/DavFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/dav/dav_servers.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"

namespace conformance {

namespace {

class DavFixture : public KrFsBackendFixture {
public:
    bool UploadsInPlace() const override { return true; }
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    // Only the system's own server takes times (PROPPATCH); these servers keep their own.
    bool SetsModTimes() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a WebDAV side moves files by whole uploads and downloads, never by open handles";
        case KrFsFeature::FileIdentifiers:
            return "WebDAV tells no file numbers";
        case KrFsFeature::LocalMovesIn:
            return "a WebDAV server cannot rename a file of this computer into its store";
        case KrFsFeature::OwnersAndAcls:
            return "WebDAV keeps no owners and ACLs a client can set";
        case KrFsFeature::ChangeMonitoring:
            return "WebDAV tells no changes";
        }
        return std::string();
    }
};

class ApacheDavFixture : public DavFixture {
public:
    ApacheDavFixture() : m_root("kr-dav-conf") {}

    std::string SkipReason() const override {
        return davtest::ApachePeer::Available() ? std::string()
                                                : "apache2 with mod_dav_fs is missing (tools/install-deps)";
    }

    bool Prepare(std::string& why) override {
        if (!m_apache.Start(m_root.Path() + "/apache", &why, "alice", "Conf-Dav-52"))
            return false;
        const std::string side = m_apache.Root() + "/side";
        if (::mkdir(side.c_str(), 0755) != 0 || ::chown(side.c_str(), 33, 33) != 0) {
            why = "cannot make the side folder";
            return false;
        }
        return true;
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::DavFileSysNerSock();
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(u"http://127.0.0.1:%d/side", m_apache.Port());
        conn.m_sUserID = u"alice";
        conn.SetPasswordPlain(CStringW(u"Conf-Dav-52"));
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

private:
    secretstest::TestInstallation m_install;
    testutil::TempFolder m_root;
    davtest::ApachePeer m_apache;
};

class NginxDavFixture : public DavFixture {
public:
    NginxDavFixture() : m_root("kr-nginx-dav-conf") {}

    // The dav-ext module leaves names that begin with "." out of its PROPFIND answers: a sync
    // with such a server does not see them (users must keep such files off it).
    bool ListsDotNames() const override { return false; }

    std::string SkipReason() const override {
        return davtest::NginxDav::Available()
                   ? std::string()
                   : "nginx with the dav-ext module is missing (tools/install-deps)";
    }

    bool Prepare(std::string& why) override {
        if (!m_nginx.Start(m_root.Path() + "/nginx", &why))
            return false;
        if (::mkdir((m_nginx.Root() + "/side").c_str(), 0755) != 0) {
            why = "cannot make the side folder";
            return false;
        }
        return true;
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::DavFileSysNerSock();
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(u"http://127.0.0.1:%d/side", m_nginx.Port());
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

private:
    secretstest::TestInstallation m_install;
    testutil::TempFolder m_root;
    davtest::NginxDav m_nginx;
};

class LighttpdDavFixture : public DavFixture {
public:
    LighttpdDavFixture() : m_root("kr-lighttpd-dav-conf") {}

    // mod_webdav writes an upload beside its target under a longer temporary name first.
    int MaxNameBytes() const override { return 240; }
    bool RefusesLongerNames() const override { return false; }

    std::string SkipReason() const override {
        return davtest::LighttpdDav::Available() ? std::string()
                                                 : "lighttpd with mod_webdav is missing (tools/install-deps)";
    }

    bool Prepare(std::string& why) override {
        if (!m_server.Start(m_root.Path() + "/lighttpd", &why))
            return false;
        if (::mkdir((m_server.Root() + "/side").c_str(), 0755) != 0) {
            why = "cannot make the side folder";
            return false;
        }
        return true;
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::DavFileSysNerSock();
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(u"http://127.0.0.1:%d/side", m_server.Port());
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

private:
    secretstest::TestInstallation m_install;
    testutil::TempFolder m_root;
    davtest::LighttpdDav m_server;
};

// The npm package webdav-server, which answers what it lacks (a folder's length) in failed
// propstats of its own.
class WebdavServerFixture : public DavFixture {
public:
    WebdavServerFixture() : m_root("kr-webdav-server-conf") {}

    // It makes a PUT's file, then opens it again to write the body it got, each step in its own
    // time: a DELETE that comes once the client has closed a broken-off PUT's connection can
    // fall before either, and the body is written after the DELETE was answered.
    bool MayKeepBrokenOffUploads() const override { return true; }

    bool Prepare(std::string& why) override {
        if (!m_server.Start(m_root.Path() + "/peer", "bob", "Conf-Dav-77", {}, &why))
            return false;
        if (::mkdir((m_server.Root() + "/side").c_str(), 0755) != 0) {
            why = "cannot make the side folder";
            return false;
        }
        return true;
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::DavFileSysNerSock();
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(u"http://127.0.0.1:%d/dav/side", m_server.Port());
        conn.m_sUserID = u"bob";
        conn.SetPasswordPlain(CStringW(u"Conf-Dav-77"));
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

private:
    secretstest::TestInstallation m_install;
    testutil::TempFolder m_root;
    davtest::WebdavServerPeer m_server;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Dav, KrFsConformance,
    ::testing::Values(KrFsBackend{"Apache", [] { return std::make_unique<ApacheDavFixture>(); }},
                      KrFsBackend{"Nginx", [] { return std::make_unique<NginxDavFixture>(); }},
                      KrFsBackend{"Lighttpd", [] { return std::make_unique<LighttpdDavFixture>(); }},
                      KrFsBackend{"WebdavServer", [] { return std::make_unique<WebdavServerFixture>(); }}),
    KrFsBackendName);

} // namespace conformance
