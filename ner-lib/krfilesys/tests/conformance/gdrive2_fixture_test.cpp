// The conformance suite against gdrive2:// on the Drive v2 fake: each side is a
// folder below the drive's root, reached through the account's object-ID cache.
#include <memory>

#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/gdrive2_fake.h"

namespace conformance {

namespace {

// Prepare starts the fake and creates the side's folder through the backend itself, over a
// connection to the drive's root. Connect then opens a new file system object on that folder, so
// it depends on Prepare having succeeded. Both go through ConnectTo and share the one fake in
// m_env.
class GDrive2FakeFixture : public KrFsBackendFixture {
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
        // Unlike the cases above, this one gives no reason: the class does not override
        // MonitorsChanges, so the base class's answer stands.
        case KrFsFeature::ChangeMonitoring:
            return std::string();
        }
        return std::string();
    }

    bool Prepare(std::string& why) override {
        // Nobody reads the requests of a long run: the fake prints none.
        if (!m_env.Start({"--no-recorder", "--page-size", "100"})) {
            why = "the Drive v2 fake did not start";
            return false;
        }
        NER::KrFileSysPtr fs;
        DWORD eErr = 0;
        CStringW sErr;
        // The empty path connects to the root, since /side does not exist yet. MakeFolder runs
        // only after a successful connect, and whichever of the two fails leaves its message in
        // sErr for the text below.
        if (!ConnectTo("", fs, eErr, sErr) || !fs->MakeFolder(u"/side", eErr, sErr)) {
            why = "cannot make the side's folder: " + fstest::U8(sErr);
            return false;
        }
        // This connection served just to make the folder. It is closed here, and Connect later
        // builds its own object.
        fs->Close();
        return true;
    }
    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        return ConnectTo("/side", fs, eErr, sErr);
    }

private:
    // Puts a new file system object into fs on each call, also when the connect then fails; a
    // false return therefore does not mean that fs is null.
    bool ConnectTo(const std::string& path, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) {
        fs = new NER::GoogleFileSysNerSock();
        return fs->Connect(m_env.Record(path), nullptr, eErr, sErr);
    }
    g2test::Env m_env;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(GDrive2, KrFsConformance,
                         ::testing::Values(KrFsBackend{
                             "Fake", [] { return std::make_unique<GDrive2FakeFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
