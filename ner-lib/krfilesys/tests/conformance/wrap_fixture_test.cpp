// The conformance suite against the wrapping file systems on folders of the test's own: the
// encrypting wrapper over file:// (bodies and names encrypted), the one-file container, and a
// home of home:// and of qhome:// mapped onto a local folder.
#include <memory>
#include <string>

#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/EncrFileSysFormat.h"
#include "krfilesys/wrap/HomeFileSys.h"

namespace conformance {

namespace {

enum class Wrap { EncrOverFile, OneFile, Home, QuotaHome };

class WrapFixture : public KrFsBackendFixture {
public:
    explicit WrapFixture(Wrap kind) : m_kind(kind) {}

    bool Prepare(std::string& why) override {
        m_list = std::make_unique<wraptest::WrapRegistry>();
        m_folder = std::make_unique<localtest::Tree>("kr-conf-wrap");
        if (m_folder->Path().empty()) {
            why = "no temporary folder";
            return false;
        }
        m_folder->Folder("store");
        if (m_kind == Wrap::Home || m_kind == Wrap::QuotaHome) {
            NER::KrHomeEntry home;
            home.m_sName = u"alice";
            home.m_sTargetUrl = localtest::W("file://" + m_folder->Path("store"));
            const char16_t* prefix = m_kind == Wrap::Home ? u"home://" : u"qhome://";
            auto* proto = static_cast<NER::HomeFileSys*>(NER::KrFindFileSysByUrl(prefix));
            if (proto == nullptr) {
                why = "no home prototype";
                return false;
            }
            proto->SetHomes({home});
        }
        return true;
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        NER::KrConnectInfo conn;
        const CStringW store = localtest::W(m_folder->Path("store"));
        switch (m_kind) {
        case Wrap::EncrOverFile:
            fs = NER::KrCreateFileSysForUrl(u"encr://");
            fs->SetOptionBool(NER::kKrOptEncryptFiles, true);
            fs->SetOptionBool(NER::kKrOptEncryptPaths, true);
            fs->SetOptionStringA(NER::kKrOptEncryptPassword, "conformance password");
            conn.m_sUrl = u"file://" + store;
            break;
        case Wrap::OneFile: {
            CStringW container = store + u"/box.one";
            container.Replace(u"/", u"|");
            conn.m_sUrl = u"onefile://" + container;
            fs = NER::KrCreateFileSysForUrl(conn.m_sUrl);
            break;
        }
        case Wrap::Home:
            conn.m_sUrl = u"home://S0/alice";
            fs = NER::KrCreateFileSysForUrl(conn.m_sUrl);
            break;
        case Wrap::QuotaHome:
            conn.m_sUrl = u"qhome://S0/alice";
            fs = NER::KrCreateFileSysForUrl(conn.m_sUrl);
            break;
        }
        if (!fs) {
            eErr = 6;
            sErr = u"no file system for " + conn.m_sUrl;
            return false;
        }
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

    // The stored name of the encrypting wrapper is longer than the name: the longest name is the
    // one whose stored form still fits the local file system's 255 bytes.
    int MaxNameBytes() const override {
        if (m_kind != Wrap::EncrOverFile)
            return 255;
        for (int n = 255; n > 0; --n) {
            CStringW name;
            for (int i = 0; i < n; ++i)
                name += u'n';
            CStringW stored;
            DWORD eErr = 0;
            CStringW sErr;
            if (NER::KrEncrEncryptName(name, "conformance password", stored, eErr, sErr) &&
                stored.GetLength() <= 255)
                return n;
        }
        return 0;
    }
    // The wrapper hands the move to the local file system beneath it.
    bool MovesOntoFreeNamesAtomically() const override { return m_kind == Wrap::EncrOverFile; }
    // The container keeps names of any length.
    bool RefusesLongerNames() const override { return m_kind != Wrap::OneFile; }
    // The container answers 26 but has no GetFileModePath, and SetFileLengthByName makes no
    // missing file; the wrappers over file:// answer 54 after their target without owner and
    // ACL operations of their own.
    bool ServesHandles() const override { return m_kind != Wrap::OneFile; }
    bool KeepsOwnersAndAcls() const override { return m_kind == Wrap::OneFile; }
    // The encrypting wrapper answers 39 after its target, but reads no change record of an
    // encrypted name back yet.
    bool MonitorsChanges() const override { return m_kind != Wrap::EncrOverFile; }

private:
    Wrap m_kind;
    std::unique_ptr<wraptest::WrapRegistry> m_list;
    std::unique_ptr<localtest::Tree> m_folder;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Wrap, KrFsConformance,
    ::testing::Values(
        KrFsBackend{"EncrOverFile", [] { return std::make_unique<WrapFixture>(Wrap::EncrOverFile); }},
        KrFsBackend{"OneFile", [] { return std::make_unique<WrapFixture>(Wrap::OneFile); }},
        KrFsBackend{"Home", [] { return std::make_unique<WrapFixture>(Wrap::Home); }},
        KrFsBackend{"QuotaHome", [] { return std::make_unique<WrapFixture>(Wrap::QuotaHome); }}),
    KrFsBackendName);

} // namespace conformance
