// The conformance suite against box:// on the Box fake; the side is the folder /side of a fresh
// account.
#include <memory>

#include "krfilesys/box/BoxFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/box_fake.h"

namespace conformance {

namespace {

// Runs the shared suite against a Box fake that each fixture starts for itself. Prepare starts the
// fake, makes the folder "/side" and stores one connection record for it; Connect gives that
// record to a new file system each time, so it depends on Prepare.
class BoxFakeFixture : public KrFsBackendFixture {
public:
    bool Prepare(std::string& why) override {
        if (!m_fake.Start({"--no-recorder", "--page-size", "3"})) {
            why = "the Box fake did not start";
            return false;
        }
        // The folder is made by a command to the fake itself, so Prepare needs no file system
        // connection of its own.
        m_fake.Command("MKDIR /side");
        m_conn = m_fake.Record("/side");
        return true;
    }
    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::BoxFileSys();
        return fs->Connect(m_conn, nullptr, eErr, sErr);
    }
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    // Answers not overridden here keep the base's stricter defaults: folders move whole, deleting
    // a full folder is refused, and so is a name longer than 255 bytes.
    bool SetsModTimes() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a Box file is written whole by one upload, never through an open handle";
        case KrFsFeature::FileIdentifiers:
            return "the layer's file numbers are not Box ids";
        case KrFsFeature::LocalMovesIn:
            return "Box cannot rename a file of this computer into the account";
        case KrFsFeature::OwnersAndAcls:
            return "Box keeps no owners and ACLs in the form of this computer";
        case KrFsFeature::ChangeMonitoring:
            return "the backend reads no change feed";
        }
        return std::string();
    }

private:
    // Declared first, so it is in place before the fake is built and outlives it.
    boxtest::Installation m_install;
    boxtest::Fake m_fake;
    KrConnectInfo m_conn;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Box, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Fake", [] { return std::make_unique<BoxFakeFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
