// The conformance suite against gteamdrive:// on the cloud harness's Drive fake: each side is a
// folder in a team drive, reached through that team drive's own cache.
#include <memory>

#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/gdrive/GoogleTeamDriveFileSys.h"
#include "krfilesys/tests/support/gdrive_fake.h"

namespace conformance {

namespace {

// The side lies two levels down: Prepare has the fake create the team drive Shared, then makes the
// folder side in it through the backend. Connect opens /Shared/side with a fresh object, so the
// drive's name and the folder's name must agree in both methods.
class GTeamDriveFakeFixture : public KrFsBackendFixture {
public:

    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool RefusesLongerNames() const override { return false; }
    bool MovesFolders() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a Drive file is written whole or through an upload session, never through an open handle";
        case KrFsFeature::FileIdentifiers:
            return "Drive ids are texts, not numbers";
        case KrFsFeature::LocalMovesIn:
            return "the service cannot rename a file of this computer into the drive";
        case KrFsFeature::OwnersAndAcls:
            return "Drive keeps sharing permissions, not owners and ACLs of this computer";
        // No reason is given here because MonitorsChanges is not overridden in this class.
        case KrFsFeature::ChangeMonitoring:
            return std::string();
        }
        return std::string();
    }

    bool Prepare(std::string& why) override {
        // Nobody reads the requests of a long run: the fake prints none.
        if (!m_env.Start({"--no-recorder"})) {
            why = "the Drive fake did not start";
            return false;
        }
        // The team drive has to exist before MakeFolder below, whose path begins with the drive's
        // name.
        m_env.fake.Command("DTEAM Shared");
        NER::KrFileSysPtr fs;
        DWORD eErr = 0;
        CStringW sErr;
        // The connection starts above the team drives, with an empty path, so the folder's path
        // carries the drive's name as its first part. If the connect fails, MakeFolder is not
        // tried.
        if (!ConnectTo("", fs, eErr, sErr) || !fs->MakeFolder(u"/Shared/side", eErr, sErr)) {
            why = "cannot make the side's folder: " + fstest::U8(sErr);
            return false;
        }
        fs->Close();
        return true;
    }
    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        return ConnectTo("/Shared/side", fs, eErr, sErr);
    }

private:
    bool ConnectTo(const std::string& path, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) {
        fs = new NER::GoogleTeamDriveFileSys();
        KrConnectInfo conn = m_env.Record(path);
        conn.m_sUrl = NerUtf8ToWide(
            CStringA(("gteamdrive://127.0.0.1:" + std::to_string(m_env.fake.Port()) + path).c_str()));
        return fs->Connect(conn, nullptr, eErr, sErr);
    }
    gdtest::Env m_env;
};

} // namespace

// The lambda makes a new fixture on each call, and with it a separate harness, so no folder made
// by one fixture is carried into another.
INSTANTIATE_TEST_SUITE_P(GTeamDrive, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Fake", [] { return std::make_unique<GTeamDriveFakeFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
