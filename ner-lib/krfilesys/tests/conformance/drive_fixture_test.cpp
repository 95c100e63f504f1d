// The conformance suite against the Drive backends on their fakes: gdrive:// (through the
// whole-account cache), gteamdrive:// (through a team drive's own cache) and gdocs3:// (the
// account cache seen as office documents) on the cloud harness's Drive fake, gdrive2:// (through
// the account's object-ID cache) on the Drive v2 fake. Each side is a folder the fixture makes
// before the suite connects.
#include <memory>

#include "krfilesys/gdrive/GoogleDocsFileSys.h"
#include "krfilesys/gdrive/GoogleTeamDriveFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/gdrive2_fake.h"
#include "krfilesys/tests/support/gdrive_fake.h"

namespace conformance {

namespace {

// What the Drive backends have and lack alike; a backend names its fake, its side and its file
// system.
class DriveFakeFixture : public KrFsBackendFixture {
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
        case KrFsFeature::ChangeMonitoring:
            return std::string();
        }
        return std::string();
    }

    bool Prepare(std::string& why) override {
        if (!StartFake(why))
            return false;
        NER::KrFileSysPtr fs;
        DWORD eErr = 0;
        CStringW sErr;
        if (!ConnectTo("", fs, eErr, sErr) || !fs->MakeFolder(NerUtf8ToWide(CStringA(Side())), eErr, sErr)) {
            why = "cannot make the side's folder: " + fstest::U8(sErr);
            return false;
        }
        fs->Close();
        return true;
    }
    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        return ConnectTo(Side(), fs, eErr, sErr);
    }

protected:
    // Nobody reads the requests of a long run: the fakes start without their recorder.
    virtual bool StartFake(std::string& why) = 0;
    virtual const char* Side() const { return "/side"; }
    virtual bool ConnectTo(const std::string& path, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) = 0;
};

class GDriveFakeFixture : public DriveFakeFixture {
protected:
    bool StartFake(std::string& why) override {
        if (m_env.Start({"--no-recorder"}))
            return true;
        why = "the Drive fake did not start";
        return false;
    }
    bool ConnectTo(const std::string& path, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::GoogleDriveFileSys();
        return fs->Connect(m_env.Record(path), nullptr, eErr, sErr);
    }
    // Connects a view of the same account that has a scheme of its own.
    bool ConnectView(NER::KrFileSys* view, const char* scheme, const std::string& path, NER::KrFileSysPtr& fs,
                     DWORD& eErr, CStringW& sErr) {
        fs = view;
        KrConnectInfo conn = m_env.Record(path);
        conn.m_sUrl = NerUtf8ToWide(
            CStringA((std::string(scheme) + "://127.0.0.1:" + std::to_string(m_env.fake.Port()) + path).c_str()));
        return fs->Connect(conn, nullptr, eErr, sErr);
    }
    gdtest::Env m_env;
};

class GTeamDriveFakeFixture : public GDriveFakeFixture {
protected:
    bool StartFake(std::string& why) override {
        if (!GDriveFakeFixture::StartFake(why))
            return false;
        m_env.fake.Command("DTEAM Shared");
        return true;
    }
    const char* Side() const override { return "/Shared/side"; }
    bool ConnectTo(const std::string& path, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        return ConnectView(new NER::GoogleTeamDriveFileSys(), "gteamdrive", path, fs, eErr, sErr);
    }
};

// The Docs view keeps ordinary files only under the engine's own names: the suite's files are
// "._kr" files, which it stores and reads as they are.
class GDocsFakeFixture : public GDriveFakeFixture {
public:
    std::u16string FileNameEnding() const override { return u"._kr"; }
    bool MonitorsChanges() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        if (feature == KrFsFeature::ChangeMonitoring)
            return "the Docs view answers every question from the account cache and watches no changes";
        return GDriveFakeFixture::WhyWithout(feature);
    }

protected:
    bool ConnectTo(const std::string& path, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        return ConnectView(new NER::GoogleDocsFileSys(), "gdocs3", path, fs, eErr, sErr);
    }
};

class GDrive2FakeFixture : public DriveFakeFixture {
protected:
    bool StartFake(std::string& why) override {
        if (m_env.Start({"--no-recorder", "--page-size", "100"}))
            return true;
        why = "the Drive v2 fake did not start";
        return false;
    }
    bool ConnectTo(const std::string& path, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::GoogleFileSysNerSock();
        return fs->Connect(m_env.Record(path), nullptr, eErr, sErr);
    }
    g2test::Env m_env;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(GDrive, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Fake",
                                                       [] { return std::make_unique<GDriveFakeFixture>(); }}),
                         KrFsBackendName);
INSTANTIATE_TEST_SUITE_P(GTeamDrive, KrFsConformance,
                         ::testing::Values(KrFsBackend{
                             "Fake", [] { return std::make_unique<GTeamDriveFakeFixture>(); }}),
                         KrFsBackendName);
INSTANTIATE_TEST_SUITE_P(GDocs, KrFsConformance,
                         ::testing::Values(KrFsBackend{"Fake",
                                                       [] { return std::make_unique<GDocsFakeFixture>(); }}),
                         KrFsBackendName);
INSTANTIATE_TEST_SUITE_P(GDrive2, KrFsConformance,
                         ::testing::Values(KrFsBackend{
                             "Fake", [] { return std::make_unique<GDrive2FakeFixture>(); }}),
                         KrFsBackendName);

} // namespace conformance
