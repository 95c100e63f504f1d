// The conformance suite against mtp://: the MTP file system on a folder of the simulated
// device's storage (mtp_sim.h). A device sets no times and renames a file only within its
// folder; it has no handles, links, owners, numbers or change reports.
#include "krfilesys/mtp/MtpFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/mtp_sim.h"

namespace conformance {

namespace {

class MtpFixture : public KrFsBackendFixture {
public:
    bool Prepare(std::string& why) override {
        m_sim = std::make_unique<mtptest::SimDevices>();
        // An empty path means the simulation got no folder on disk, so this check comes before
        // anything is created in it.
        if (m_sim->Path().empty()) {
            why = "no temporary folder";
            return false;
        }
        // The first part, phone, is the device's folder in the simulation, while Connect's URL
        // addresses the device as My_Phone. The rest, Card/job, must be the same in both places.
        m_sim->Folder("phone/Card/job");
        return true;
    }
    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        // The object is placed in fs before the connect is tried, so the caller holds it even when
        // false is returned.
        fs = new NER::MtpFileSys();
        NER::KrConnectInfo conn;
        conn.m_sUrl = u"mtp://My_Phone/Card/job";
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    bool SetsModTimes() const override { return false; }
    bool MovesFolders() const override { return false; }
    // Files and folders are answered for separately: this covers a file moved to another folder,
    // MovesFolders a folder as a whole. A rename of a file within its folder is touched by
    // neither.
    bool MovesFilesBetweenFolders() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a portable device moves whole files through object streams, never by open handles";
        case KrFsFeature::FileIdentifiers:
            return "a portable device's object identifiers are texts that a rename may change";
        case KrFsFeature::LocalMovesIn:
            return "a portable device cannot take a file of this computer by a rename";
        case KrFsFeature::OwnersAndAcls:
            return "a portable device keeps no owners and ACLs";
        case KrFsFeature::ChangeMonitoring:
            return "a portable device tells no changes";
        }
        return std::string();
    }

private:
    // Created in Prepare rather than in the constructor, so building a fixture touches no disk.
    // Connect relies on the device being there already.
    std::unique_ptr<mtptest::SimDevices> m_sim;
};

} // namespace

// Each call of the lambda gives a fixture that will build its own simulated device, so backends
// under test share no storage.
INSTANTIATE_TEST_SUITE_P(Mtp, KrFsConformance,
                         ::testing::Values(KrFsBackend{"SimulatedDevice",
                                                       [] { return std::make_unique<MtpFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
