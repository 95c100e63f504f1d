// The conformance suite against dropbox:// on the Dropbox fake over TLS; the side is a folder of
// the account.
#include <memory>

#include "krfilesys/dropbox/DropboxFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/dropbox_fake.h"

namespace conformance {

namespace {

class DropboxFakeFixture : public KrFsBackendFixture {
public:
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    bool SetsModTimes() const override { return false; }
    // The service makes the folders above a new item, as a store of keys does; the folders it
    // made stay.
    bool FoldersAreKeyPrefixes() const override { return true; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a Dropbox file is uploaded whole or in a session, never through an open handle";
        case KrFsFeature::FileIdentifiers:
            return "the backend gives files no numbers";
        case KrFsFeature::LocalMovesIn:
            return "the service cannot rename a file of this computer into the account";
        case KrFsFeature::OwnersAndAcls:
            return "Dropbox keeps no owners and ACLs in the form of this computer";
        case KrFsFeature::ChangeMonitoring:
            return "the backend watches no changes";
        }
        return std::string();
    }

    bool Prepare(std::string& why) override {
        if (!m_env.Start({"--no-recorder"})) {
            why = m_env.Error();
            return false;
        }
        m_env.Peer().Command("MKDIR /side");
        return true;
    }
    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::DropboxFileSys();
        return fs->Connect(m_env.Record("/side"), nullptr, eErr, sErr);
    }

private:
    dbxtest::Environment m_env;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Dropbox, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Fake",
                                                       [] { return std::make_unique<DropboxFakeFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
