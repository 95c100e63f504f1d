// The conformance suite against krtp:// and krtps://: the protocol client on the built kr-server,
// started for the test on free ports of 127.0.0.1 with a profile of its own, in an
// administrator's session whose root is a folder of the test. Over krtps the server's generated
// certificate is pinned by the fingerprint its start printed.
#include <sys/stat.h>

#include <memory>

#include "krfilesys/tests/support/server_process.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "portable/system/ner-textconv.h"

namespace conformance {

namespace {

constexpr const char* kAdmin = "conf-admin";
constexpr const char* kPassword = "Conf-Krtp-83";

class KrtpFixture : public KrFsBackendFixture {
public:
    explicit KrtpFixture(bool bTls) : m_bTls(bTls) {}

    bool HasLinks() const override { return true; }
    bool HasUnixModes() const override { return true; }
    bool KeepsNonUtf8Names() const override { return false; }
    // The protocol client's upload writes the file under its own name; the copy routine gives it
    // a temporary one.
    bool UploadsInPlace() const override { return true; }

    bool Prepare(std::string& why) override {
        m_server = std::make_unique<krservertest::ServerProcess>();
        m_root = m_server->Folder() + "/side";
        if (::mkdir(m_root.c_str(), 0755) != 0) {
            why = "cannot make the side folder";
            return false;
        }
        testutil::WriteAll(m_server->Profile() + "/users.tix",
                           std::string("<AccountList>\nnAccounts = 1\n<Account> UserID = \"") + kAdmin +
                               "\" PasswordClear = \"" + kPassword +
                               "\" IsAdmin = Yes </Account>\n</AccountList>\n");
        ::chmod((m_server->Profile() + "/users.tix").c_str(), 0600);
        if (!m_server->Start()) {
            why = "kr-server did not start: " + m_server->Output();
            return false;
        }
        if (m_bTls) {
            const std::string output = m_server->Output();
            const std::string mark = "SHA-256 fingerprint ";
            const size_t at = output.find(mark);
            if (at == std::string::npos) {
                why = "kr-server printed no certificate fingerprint";
                return false;
            }
            const size_t end = output.find(' ', at + mark.size());
            m_pin = output.substr(at + mark.size(), end - at - mark.size());
        }
        return true;
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::KrspFileSys();
        NER::KrConnectInfo conn;
        conn.m_sUrl = NER::NerUtf8ToWide(
            CStringA((std::string(m_bTls ? "krtps://" : "krtp://") + kAdmin + ":" + kPassword +
                      "@127.0.0.1:" + std::to_string(m_server->FilePort()) + "/file://" + m_root)
                         .c_str()));
        conn.m_sUserID = NER::NerUtf8ToWide(CStringA(kAdmin));
        conn.m_sCertPinA = m_pin.c_str();
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

private:
    bool m_bTls;
    std::unique_ptr<krservertest::ServerProcess> m_server;
    std::string m_root;
    std::string m_pin;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Krtp, KrFsConformance,
    ::testing::Values(KrFsBackend{"Krtp", [] { return std::make_unique<KrtpFixture>(false); }},
                      KrFsBackend{"Krtps", [] { return std::make_unique<KrtpFixture>(true); }}),
    KrFsBackendName);

} // namespace conformance
