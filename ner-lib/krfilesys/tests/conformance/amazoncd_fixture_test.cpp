// The conformance suite against amazoncd:// on the cloud drive fake (over TLS with the test
// CA's certificate). The side is the folder "/side" below the account's root.
#include <unistd.h>

#include <memory>

#include "krfilesys/amazoncd/AmazonCloudDriveFs.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/tests/amazoncd/acd_fake.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace conformance {

namespace {

// Each fixture starts a cloud drive fake of its own and lets the shared suite run against one
// folder in it. Prepare brings up the certificate environment and the fake, writes the service
// settings to the registry, takes a refresh token and makes the folder. Connect then opens a new
// file system on that folder as often as the suite asks. Both go through ConnectTo, which reads
// the root name and token that Prepare stored, so Prepare has to succeed first.
class AmazonCdFixture : public KrFsBackendFixture {
public:
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    bool SetsModTimes() const override { return false; }
    bool ListsDotNames() const override { return false; }
    // The fake sets no length limit on names.
    bool RefusesLongerNames() const override { return false; }
    // FileIdentifiers and LocalMovesIn get a reason although no override above denies them: the
    // base class already answers false for both. A value outside the cases ends in the empty
    // string, which the suite reads as no lack by design.
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a cloud drive file is sent whole, never through an open handle";
        case KrFsFeature::FileIdentifiers:
            return "node ids are not numbers of this computer";
        case KrFsFeature::LocalMovesIn:
            return "the service cannot rename a file of this computer into its store";
        case KrFsFeature::OwnersAndAcls:
            return "the service keeps no owners and ACLs";
        case KrFsFeature::ChangeMonitoring:
            return "the service tells no changes";
        }
        return std::string();
    }

    bool Prepare(std::string& why) override {
        // The fake is started with this environment, so its own error text is passed on before
        // anything else is tried.
        if (!m_tls.Ready()) {
            why = m_tls.Error();
            return false;
        }
        static int count = 0;
        // The process id keeps parallel test processes apart and the counter keeps the fixtures of
        // one process apart: process 4711 uses conf-root-4711-1, then conf-root-4711-2.
        m_root = "conf-root-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        if (!m_fake.Start(m_tls, {"--root", m_root, "--page-size", "50"})) {
            why = "the cloud drive fake did not start";
            return false;
        }
        // These are machine-wide values, not members of the fixture: each Prepare overwrites what
        // the one before it wrote. They are built from the running fake's address, so they come
        // after Start and before the first ConnectTo.
        Set(NER::kKrAcdApiUrl, m_fake.Api());
        Set(NER::kKrAcdTokenUrl, m_fake.Api() + "/auth/o2/token");
        Set(NER::kKrAcdClientId, acdtest::kClientId);
        Set(NER::kKrAcdClientSecret, acdtest::kClientSecret);
        Set(NER::kKrAcdRedirectUri, m_fake.Api() + "/oauth2_redir");
        // Has to be stored before ConnectTo runs, which puts m_refresh into the connection record.
        m_refresh = m_fake.Grant();
        NER::KrFileSysPtr fs;
        DWORD eErr = 0;
        CStringW sErr;
        // The empty path connects to the account's root, since "/side" does not exist yet.
        // MakeFolder runs only when the connection succeeded, and sErr holds the text of whichever
        // step failed.
        if (!ConnectTo("", fs, eErr, sErr) || !fs->MakeFolder(u"/side", eErr, sErr)) {
            why = "cannot make the side's folder: " + fstest::U8(sErr);
            return false;
        }
        fs->Close();
        return true;
    }
    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        return ConnectTo("/side", fs, eErr, sErr);
    }

private:
    static void Set(const char16_t* name, const std::string& value) {
        NER::NerRegWriteString(NER::NerUtf8ToWide(CStringA(value.c_str())), HKEY_LOCAL_MACHINE,
                               u"Software\\Nerin Systems\\Korvelan", name);
    }
    bool ConnectTo(const std::string& path, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) {
        NER::KrConnectInfo conn;
        conn.m_sUrl = NER::NerUtf8ToWide(
            CStringA(("amazoncd://127.0.0.1:" + std::to_string(m_fake.Port()) + path).c_str()));
        conn.m_sUserIdKeyA = m_root.c_str();
        conn.m_sUserID = NER::NerUtf8ToWide(CStringA(("ACD-" + m_root).c_str()));
        conn.m_sRefreshTokenA = m_refresh.c_str();
        conn.m_bUseProxy = false;
        // The caller's pointer is set before the connection is tried, so after a failure it holds
        // an unconnected file system; only the return value tells success.
        fs = new NER::AmazonCloudDriveWithApiFs();
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

    // Declared before the fake that is started with it, so it is destroyed after the fake.
    tlstest::TlsEnvironment m_tls;
    acdtest::Fake m_fake;
    std::string m_root;
    std::string m_refresh;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(AmazonCd, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Fake", [] { return std::make_unique<AmazonCdFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
