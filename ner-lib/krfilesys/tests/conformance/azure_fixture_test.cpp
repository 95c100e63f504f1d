// The conformance suite against azure:// on the cloud harness's Azure fake (which checks every
// SharedKeyLite signature by the published scheme) and on azurite behind the harness's front.
// Each side is a folder under the container "photos", with its marker.
#include <memory>

#include "krfilesys/azure/AzureFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/azure_fake.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace conformance {

namespace {

// What blob storage cannot do, whichever server keeps the blobs.
class AzureFixtureBase : public KrFsBackendFixture {
public:
    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    bool SetsModTimes() const override { return false; }
    bool MovesFolders() const override { return false; }
    // False drops only the expected refusal: the suite still requires that a failed delete loses
    // none of the folder's content.
    bool RefusesDeletingFullFolders() const override { return false; }
    bool FoldersAreKeyPrefixes() const override { return true; }
    // With a key "a/b.txt" and no marker for "a", a listing still shows the folder "a"; when that
    // key goes, "a" goes too.
    bool ListsFoldersImpliedByDeeperKeys() const override { return true; }
    // Blob names are up to 1,024 characters long, so a name of any length fits beneath a short
    // root.
    bool RefusesLongerNames() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "a blob is written whole or in blocks, never through an open handle";
        case KrFsFeature::FileIdentifiers:
            return "blob storage gives blobs no numbers";
        case KrFsFeature::LocalMovesIn:
            return "the blob service cannot rename a file of this computer into its store";
        case KrFsFeature::OwnersAndAcls:
            return "blob storage keeps no owners and ACLs in the form of this computer";
        case KrFsFeature::ChangeMonitoring:
            return "blob storage tells no changes";
        }
        return std::string();
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        // The same path serves both servers; the virtual Url puts the address of the derived
        // class's server before it.
        return ConnectTo(Url("/photos/side"), fs, eErr, sErr);
    }

protected:
    // Valid only after the derived Prepare has started its server, because the address depends on
    // that server's port. An empty path means the account itself, above any container.
    virtual std::string Url(const std::string& path) const = 0;

    bool ConnectTo(const std::string& url, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) {
        fs = new NER::AzureFileSysNerSock();
        return fs->Connect(aztest::Record(url), nullptr, eErr, sErr);
    }
    // The container (unless the server has it) and the side's folder marker.
    bool MakeSide(bool bContainer, std::string& why) {
        NER::KrFileSysPtr fs;
        DWORD eErr = 0;
        CStringW sErr;
        // Connects above the containers, so both paths begin with the container's name. With
        // bContainer false the && skips the first MakeFolder; with true the container is made
        // before the folder inside it.
        if (!ConnectTo(Url(""), fs, eErr, sErr) || (bContainer && !fs->MakeFolder(u"/photos", eErr, sErr)) ||
            !fs->MakeFolder(u"/photos/side", eErr, sErr)) {
            why = "cannot make the side's folder: " + fstest::U8(sErr);
            return false;
        }
        fs->Close();
        return true;
    }

    // As a member of the base class it is built before the servers of the derived classes and
    // destroyed after them.
    aztest::AzureDefaults m_defaults;
};

// Passes false to MakeSide because the harness's fake already has the container "photos"; only the
// folder marker is made.
class AzureFakeFixture : public AzureFixtureBase {
public:
    bool Prepare(std::string& why) override {
        if (!aztest::StartAzure(m_fake, {"--no-recorder"})) {
            why = "the Azure fake did not start";
            return false;
        }
        return MakeSide(false, why);
    }

protected:
    std::string Url(const std::string& path) const override { return aztest::Url(m_fake, path); }

private:
    s3test::Fake m_fake;
};

// Runs two programs in a chain: Azurite keeps the blobs and the front stands before it, and the
// file system talks to the front alone.
class AzuriteFixture : public AzureFixtureBase {
public:
    AzuriteFixture() : m_data("kr-azurite-conf") {}

    bool Prepare(std::string& why) override {
        // Going through env gives the accounts variable to the child only and leaves the test's
        // own environment unchanged. Port 0 lets the system choose a free port, so runs side by
        // side do not collide; the port chosen is asked from m_azurite afterwards.
        const std::vector<std::string> argv = {
            "env",
            std::string("AZURITE_ACCOUNTS=") + aztest::kAccount + ":" + aztest::kKey,
            "node",
            testpeer::PeersFolder() + "/node_modules/azurite/dist/src/blob/main.js",
            "--blobHost",
            "127.0.0.1",
            "--blobPort",
            "0",
            "--location",
            m_data.Path(),
            "--disableTelemetry",
            "--disableProductStyleUrl",
            "--skipApiVersionCheck",
            "--silent"};
        if (!m_azurite.Run(argv, &why)) {
            // Adds a hint to the error Run has already written, because the program is started
            // from node_modules, which exists only once the packages are installed.
            why += " (tools/install-deps runs npm ci in tools/test-peers)";
            return false;
        }
        // Comes second because the front is told Azurite's port, which is known only once Azurite
        // is up. It gets the same account and key that Azurite was started with.
        if (!m_front.Start("azurite-front.py", {"--account", aztest::kAccount, "--key", aztest::kKey,
                                                "--azurite-port", std::to_string(m_azurite.Port())},
                           &why))
            return false;
        // Azurite starts on a new data folder without containers, so "photos" has to be made here
        // too.
        return MakeSide(true, why);
    }

protected:
    std::string Url(const std::string& path) const override { return aztest::UrlAt(m_front.Port(), path); }

private:
    class Azurite : public testpeer::PortProgram {
    public:
        bool Run(const std::vector<std::string>& argv, std::string* error) {
            // The text has to match Azurite's own start message word for word, up to the address
            // that follows it.
            return StartForPort(argv, "Azurite Blob service successfully listens on ", error);
        }
    };
    // Members are destroyed in reverse order: the front first, then Azurite, and the data folder
    // last, when nothing uses it any more.
    testutil::TempFolder m_data;
    Azurite m_azurite;
    testpeer::TestPeer m_front;
};

} // namespace

// The two names become the endings of the test names, so they must differ and hold only characters
// that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Azure, KrFsConformance,
    ::testing::Values(KrFsBackend{"Fake", [] { return std::make_unique<AzureFakeFixture>(); }},
                      KrFsBackend{"Azurite", [] { return std::make_unique<AzuriteFixture>(); }}),
    KrFsBackendName);

} // namespace conformance
