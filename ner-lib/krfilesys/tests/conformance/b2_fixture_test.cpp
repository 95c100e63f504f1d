// The conformance suite against backblaze:// on the cloud harness's B2 fake over TLS. The side
// is the folder "side" of the bucket "photos1", with its marker.
#include <memory>

#include "krfilesys/b2/BackblazeFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/b2_fake.h"

namespace conformance {

namespace {

// Runs the shared suite against a B2 fake that each fixture starts for itself. Prepare starts the
// harness, connects at the bucket and makes the folder "side" there; Connect opens a new file
// system one level deeper, on that folder. Both build their address from the running harness, so
// Connect works only after Prepare. The capability answers describe a flat store of keys, where
// folders are prefixes.
class B2FakeFixture : public KrFsBackendFixture {
public:
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    bool SetsModTimes() const override { return false; }
    bool MovesFolders() const override { return false; }
    bool FoldersAreKeyPrefixes() const override { return true; }
    bool ListsFoldersImpliedByDeeperKeys() const override { return true; }
    // A name is one segment of a file name of up to 1,024 bytes; 250 bytes a segment.
    int MaxNameBytes() const override { return 250; }
    // Goes with the 250 above, which is the longest name to try and not a bound the store
    // enforces: under "side/" such a name makes 255 bytes, far below the 1,024 of a whole file
    // name.
    bool RefusesLongerNames() const override { return false; }
    // The empty string at the end is for a feature without a reason of design; each feature listed
    // today returns its own text.
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a B2 file is written whole or in parts, never through an open handle";
        case KrFsFeature::FileIdentifiers:
            return "a B2 file id names one version, which a move does not keep";
        case KrFsFeature::LocalMovesIn:
            return "the service cannot rename a file of this computer into its store";
        case KrFsFeature::OwnersAndAcls:
            return "B2 keeps no owners and ACLs in the form of this computer";
        case KrFsFeature::ChangeMonitoring:
            return "B2 tells no changes";
        }
        return std::string();
    }

    bool Prepare(std::string& why) override {
        if (!m_harness.Start({"--no-recorder"})) {
            why = "the B2 fake did not start";
            return false;
        }
        NER::KrFileSysPtr fs;
        DWORD eErr = 0;
        CStringW sErr;
        // The bucket is expected to be there once the harness runs; only the folder is made.
        // "/side" counts from the connection's root, "/photos1", so Connect finds the same folder
        // as "/photos1/side".
        if (!ConnectTo("/photos1", fs, eErr, sErr) || !fs->MakeFolder(u"/side", eErr, sErr)) {
            why = "cannot make the side's folder: " + fstest::U8(sErr);
            return false;
        }
        // This connection only made the folder; each later Connect creates its own file system.
        fs->Close();
        return true;
    }
    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        return ConnectTo("/photos1/side", fs, eErr, sErr);
    }

private:
    bool ConnectTo(const std::string& path, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) {
        fs = new NER::BackblazeFileSys();
        return fs->Connect(b2test::Record(m_harness.Url(path)), nullptr, eErr, sErr);
    }
    b2test::Harness m_harness;
};

} // namespace

// The lambda builds a new fixture on each call, so no harness is shared between tests.
INSTANTIATE_TEST_SUITE_P(B2, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Fake", [] { return std::make_unique<B2FakeFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
