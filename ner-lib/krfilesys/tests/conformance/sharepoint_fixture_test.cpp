// The conformance suite against sharepoint:// on the SharePoint fake over TLS; the side is the
// folder "side" of a team site's document library.
#include <memory>

#include "krfilesys/sharepoint/SharePointFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/sp_fake.h"

namespace conformance {

namespace {

class SharePointFakeFixture : public KrFsBackendFixture {
public:
    bool Prepare(std::string& why) override {
        if (!m_h.Start({"--no-recorder"})) {
            why = "the SharePoint fake did not start";
            return false;
        }
        m_h.Mkdir("/sites/team/Shared Documents/side");
        m_conn = m_h.Record("/sites/team/Shared Documents/side");
        return true;
    }
    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::SharePointFileSys();
        return fs->Connect(m_conn, nullptr, eErr, sErr);
    }
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    bool SetsModTimes() const override { return false; }
    // A folder is never moved in one call: the engine copies and deletes.
    bool MovesFolders() const override { return false; }
    std::u16string RefusedNameCharacters() const override { return u"#%^:<>?|"; }
    std::string WhyNoColons() const override { return "SharePoint names cannot hold a colon"; }
    // The server's own limit on a name's length is its business; the backend passes names on.
    bool RefusesLongerNames() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a SharePoint file is written whole by one upload, never through an open handle";
        case KrFsFeature::FileIdentifiers:
            return "the layer's file numbers are not SharePoint ids";
        case KrFsFeature::LocalMovesIn:
            return "SharePoint cannot rename a file of this computer into a library";
        case KrFsFeature::OwnersAndAcls:
            return "SharePoint keeps no owners and ACLs in the form of this computer";
        case KrFsFeature::ChangeMonitoring:
            return "the backend reads no change feed";
        }
        return std::string();
    }

private:
    sptest::Harness m_h;
    KrConnectInfo m_conn;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(SharePoint, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Fake",
                                                       [] { return std::make_unique<SharePointFakeFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
