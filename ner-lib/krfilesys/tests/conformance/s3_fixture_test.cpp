// The conformance suite against s3:// on the cloud harness's S3 fake (which checks every
// signature by the published schemes; Version 4 path-style and Version 2 host-style) and on
// s3rver (Version 4, whose key id and form it checks; s3_fake.h tells what it signs). Each side
// is a folder under the bucket "b", with its marker.
#include <memory>

#include "krfilesys/s3/S3FileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/tests/support/test_util.h"

namespace conformance {

namespace {

// What S3 cannot do, whichever server keeps the objects.
class S3FixtureBase : public KrFsBackendFixture {
public:
    explicit S3FixtureBase(const char16_t* domain) : m_defaults(domain) {}

    bool ServesHandles() const override { return false; }
    bool KeepsOwnersAndAcls() const override { return false; }
    bool MonitorsChanges() const override { return false; }
    bool SetsModTimes() const override { return false; }
    bool MovesFolders() const override { return false; }
    bool RefusesDeletingFullFolders() const override { return false; }
    bool FoldersAreKeyPrefixes() const override { return true; }
    bool ListsFoldersImpliedByDeeperKeys() const override { return true; }
    // Keys are up to 1,024 bytes long, so a name of any length fits beneath a short root.
    bool RefusesLongerNames() const override { return false; }
    std::string WhyWithout(KrFsFeature feature) const override {
        switch (feature) {
        case KrFsFeature::Handles:
            return "an S3 object is written whole, never through an open handle";
        case KrFsFeature::FileIdentifiers:
            return "S3 gives objects no numbers";
        case KrFsFeature::LocalMovesIn:
            return "an S3 server cannot rename a file of this computer into its store";
        case KrFsFeature::OwnersAndAcls:
            return "S3 keeps no owners and ACLs in the form of this computer";
        case KrFsFeature::ChangeMonitoring:
            return "S3 tells no changes";
        }
        return std::string();
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        return ConnectTo(Url("/b/side"), fs, eErr, sErr);
    }

protected:
    virtual std::string Url(const std::string& path) const = 0;
    virtual NER::KrConnectInfo Conn(const std::string& url) const = 0;

    bool ConnectTo(const std::string& url, NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) {
        fs = new NER::S3FileSysNerSock();
        return fs->Connect(Conn(url), nullptr, eErr, sErr);
    }
    // The side's folder marker, made from the bucket.
    bool MakeSide(std::string& why) {
        NER::KrFileSysPtr fs;
        DWORD eErr = 0;
        CStringW sErr;
        if (!ConnectTo(Url("/b"), fs, eErr, sErr) || !fs->MakeFolder(u"/side", eErr, sErr)) {
            why = "cannot make the side's folder: " + fstest::U8(sErr);
            return false;
        }
        fs->Close();
        return true;
    }

    s3test::LoopbackDefaults m_defaults;
};

class S3FakeFixture : public S3FixtureBase {
public:
    // Version 4 where the service's domain is the fake's address, Version 2 elsewhere.
    explicit S3FakeFixture(bool bV4) : S3FixtureBase(bV4 ? u"127.0.0.1" : u".example.invalid"), m_bV4(bV4) {}

    bool Prepare(std::string& why) override {
        if (!m_fake.Start({"--no-recorder"})) {
            why = "the S3 fake did not start";
            return false;
        }
        return MakeSide(why);
    }

protected:
    std::string Url(const std::string& path) const override {
        return "s3://" + std::string(m_bV4 ? "127.0.0.1" : "s3.localhost") + ":" +
               std::to_string(m_fake.Port()) + path;
    }
    NER::KrConnectInfo Conn(const std::string& url) const override { return s3test::Record(url, !m_bV4); }

private:
    bool m_bV4;
    s3test::Fake m_fake;
};

class S3rverFixture : public S3FixtureBase {
public:
    S3rverFixture() : S3FixtureBase(u"127.0.0.1"), m_data("kr-s3rver-conf") {}

    // s3rver keeps each object as a file named by the key's last part with a suffix of its own.
    int MaxNameBytes() const override { return 200; }
    // Its listings name a common prefix only for a key one level down: "side/p/q/f" lists no
    // "side/p/" under "side/" (the service does).
    bool ListsFoldersImpliedByDeeperKeys() const override { return false; }

    bool Prepare(std::string& why) override {
        if (!m_server.Start(m_data.Path(), &why)) {
            why += " (tools/install-deps runs npm ci in tools/test-peers)";
            return false;
        }
        return MakeSide(why);
    }

protected:
    std::string Url(const std::string& path) const override {
        return "s3://127.0.0.1:" + std::to_string(m_server.Port()) + path;
    }
    NER::KrConnectInfo Conn(const std::string& url) const override {
        NER::KrConnectInfo conn = s3test::Record(url, false, "S3RVER");
        conn.m_sUserID = u"S3RVER";
        return conn;
    }

private:
    testutil::TempFolder m_data;
    s3test::S3rver m_server;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    S3, KrFsConformance,
    ::testing::Values(KrFsBackend{"FakeV4PathStyle", [] { return std::make_unique<S3FakeFixture>(true); }},
                      KrFsBackend{"FakeV2HostStyle", [] { return std::make_unique<S3FakeFixture>(false); }},
                      KrFsBackend{"S3rverV4", [] { return std::make_unique<S3rverFixture>(); }}),
    KrFsBackendName);

} // namespace conformance
