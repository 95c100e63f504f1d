// The conformance suite against azurefile:// on the cloud harness's Azure Files fake (which
// checks every SharedKeyLite signature against its own computation). Each side is a directory
// of the share "docs".
#include <memory>

#include "krfilesys/azure/AzureFilesFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/azfiles_fake.h"

namespace conformance {

namespace {

class AzureFilesFakeFixture : public KrFsBackendFixture {
public:
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    bool SetsModTimes() const override { return false; }
    bool MovesFolders() const override { return false; }
    // The service refuses these in names, so the backend does before any request.
    std::u16string RefusedNameCharacters() const override { return u"/*<>?:|\""; }
    // The service keeps names of up to 255 characters; the suite's longest names fit.
    bool RefusesLongerNames() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a file is written in ranges of a temporary file, never through an open handle";
        case KrFsFeature::FileIdentifiers:
            return "the service gives files no numbers";
        case KrFsFeature::LocalMovesIn:
            return "the service cannot rename a file of this computer into a share";
        case KrFsFeature::OwnersAndAcls:
            return "the service keeps no owners and ACLs in the form of this computer";
        case KrFsFeature::ChangeMonitoring:
            return "the service tells no changes";
        }
        return std::string();
    }

    bool Prepare(std::string& why) override {
        if (!azftest::StartFiles(m_fake, {"--no-recorder"})) {
            why = "the Azure Files fake did not start";
            return false;
        }
        NER::KrFileSysPtr fs;
        DWORD eErr = 0;
        CStringW sErr;
        if (!ConnectTo(azftest::Url(m_fake, "/docs"), fs, eErr, sErr) || !fs->MakeFolder(u"/side", eErr, sErr)) {
            why = "cannot make the side's folder: " + fstest::U8(sErr);
            return false;
        }
        fs->Close();
        return true;
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        return ConnectTo(azftest::Url(m_fake, "/docs/side"), fs, eErr, sErr);
    }

private:
    bool ConnectTo(const std::string& url, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) {
        fs = new NER::AzureFileApiFileSys();
        return fs->Connect(azftest::Record(url), nullptr, eErr, sErr);
    }

    azftest::FilesDefaults m_defaults;
    s3test::Fake m_fake;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(AzureFiles, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Fake", [] {
                             return std::make_unique<AzureFilesFakeFixture>();
                         }}),
                         KrFsBackendName);

} // namespace conformance
