// The conformance suite against msdrive:// on the cloud harness's Microsoft drive fake: a
// personal drive (current item format) and a team-site library (older format), each side a
// folder of its own.
#include <memory>

#include "krfilesys/onedrive/OneDriveV2FileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/onedrive_fake.h"

namespace conformance {

namespace {

class OneDriveFixture : public KrFsBackendFixture {
public:
    explicit OneDriveFixture(const char* api) : m_api(api) {}

    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    std::string WhyNoColons() const override { return "OneDrive refuses / \\ * < > ? : | in names"; }
    // Item names are up to 400 characters: a longer name than the suite's is still taken.
    bool RefusesLongerNames() const override { return false; }
    // Only a personal drive takes the times of its files.
    bool SetsModTimes() const override { return std::string(m_api) == "/_api/v2.0/me"; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a drive item is uploaded whole or in session fragments, never through an open handle";
        case KrFsFeature::FileIdentifiers:
            return "drive items have ids the service chooses, no numbers";
        case KrFsFeature::LocalMovesIn:
            return "the service cannot rename a file of this computer into its drive";
        case KrFsFeature::OwnersAndAcls:
            return "drive items keep no owners and ACLs in the form of this computer";
        case KrFsFeature::ChangeMonitoring:
            return "this backend tells no changes";
        }
        return std::string();
    }
    bool Prepare(std::string& why) override {
        if (!m_harness.Start({"--no-recorder"})) {
            why = "the Microsoft drive fake did not start";
            return false;
        }
        const std::string drive = std::string(m_api) == "/_api/v2.0/me" ? "personal" : "teamsite";
        m_harness.Command("MKDIR " + drive + " /side");
        return true;
    }
    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::OneDriveV2FileSys();
        return fs->Connect(m_harness.Record(m_harness.Url(m_api, "/side")), nullptr, eErr, sErr);
    }

private:
    const char* m_api;
    odtest::Harness m_harness;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    OneDrive, KrFsConformance,
    ::testing::Values(
        KrFsBackend{"Personal", [] { return std::make_unique<OneDriveFixture>("/_api/v2.0/me"); }},
        KrFsBackend{"TeamSite", [] { return std::make_unique<OneDriveFixture>("/_api/v1.0/drive"); }}),
    KrFsBackendName);

} // namespace conformance
