// The crash report upload against tools/test-peers/upload-stub.py over TLS with the test CA: the
// stub checks the multipart body byte for byte; failures worth repeating get the four attempts,
// others end the upload at once; plain HTTP, an unverified certificate and a missing host send
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "windows/system/NerCrashUpload.h"
#include "windows/tests/support/crash_test_util.h"

using httptest::S;

namespace {

using crashtest::UploadStub;

// The stub gives its host as a std::string, while the upload functions take a CStringA.
CStringA Host(const UploadStub& stub) {
    return CStringA(stub.Host().c_str());
}

// Every test starts with a zip of known content and a fixed program version, which reappears in
// the form's name field. The crash report settings are global to the process, so SetUp() keeps the
// previous ones and TearDown() puts them back.
class CrashUpload : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        m_cert = m_tls.Issue("upload", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        m_zip = m_tls.Folder().Path("kr_crash_2026.12.28_10.00.00.zip");
        // The content needn't be a real zip: the tests compare bytes, size and MD5, and the upload
        // sends the file as it is.
        m_content = httptest::Body(70000, 3);
        testutil::WriteAll(m_zip, m_content);
        m_saved = NerGetCrashReportSettings();
        NerCrashReportSettings settings;
        settings.sVersionA = "10.8.3.3";
        NerSetCrashReportSettings(settings);
    }
    void TearDown() override { NerSetCrashReportSettings(m_saved); }
    CStringW Zip() const { return NER::NerPathFromNative(m_zip.c_str()); }

    tlstest::TlsEnvironment m_tls;
    testca::Issued m_cert;
    std::string m_zip;
    std::string m_content;
    NerCrashReportSettings m_saved;
};

TEST_F(CrashUpload, TheStubReceivesTheFormAndTheAnswerComesBack) {
    UploadStub stub;
    std::string error;
    const std::string saved = m_tls.Folder().Path("saved");
    std::filesystem::create_directories(saved);
    ASSERT_TRUE(stub.Start(m_cert, {"--save", saved}, &error)) << error;
    CStringA response;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrUploadDiagnosticZip(Host(stub), "/php/error-kr.php", Zip(), response, eErr, sErr))
        << S(sErr);
    EXPECT_EQ(testutil::A(response), "http://127.0.0.1/ticket/1");
    // The name field joins "9-" with the version from the settings, 10.8.3.3. Size and MD5 are
    // those the stub worked out from what it received, so one line confirms the form and the
    // content.
    EXPECT_EQ(
        stub.Count("UPLOAD ok name=9-10.8.3.3 filename=kr_crash_2026.12.28_10.00.00.zip size=70000 md5=" +
                   testutil::A(NerMd5Hex(m_content.data(), static_cast<int>(m_content.size())))),
        1)
        << stub.Output();
    EXPECT_EQ(testutil::ReadAll(saved + "/kr_crash_2026.12.28_10.00.00.zip"), m_content);

    // An empty zip: the announced length still matches the body the stub reads.
    testutil::WriteAll(m_zip, "");
    // KrSendMiniDump() takes the name field from the caller, so "2-1.0" reaches the stub as it
    // stands, without the version from the settings.
    ASSERT_TRUE(KrSendMiniDump("2-1.0", Host(stub), "/php/error-kr.php", Zip(), response, eErr, sErr))
        << S(sErr);
    EXPECT_EQ(stub.Count("UPLOAD ok name=2-1.0 filename=kr_crash_2026.12.28_10.00.00.zip size=0 "), 1)
        << stub.Output();
    EXPECT_EQ(stub.Count("UPLOAD bad"), 0) << stub.Output();
}

// The number of requests shows how each failure is treated. With "--retry 2" two attempts fail and
// the third succeeds, which makes 3 requests; with "--retry 9" the upload gives up after its
// fourth. A full server or a redirect ends it after one.
TEST_F(CrashUpload, AttemptsFollowTheKindOfTheFailure) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        int requests;
        DWORD kind; // of the failure
        bool tooMany;
    } cases[] = {
        {{"--retry", "2"}, true, 3, 0, false},
        {{"--retry", "9"}, false, 4, 4, true},
        {{"--busy", "1"}, true, 2, 0, false},
        {{"--full"}, false, 1, 10, false},
        // Only a success status completes the upload; a redirect is not followed.
        {{"--redirect"}, false, 1, 9, false},
    };
    for (const auto& c : cases) {
        UploadStub stub;
        std::string error;
        ASSERT_TRUE(stub.Start(m_cert, c.args, &error)) << error;
        CStringA response;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = KrUploadDiagnosticZip(Host(stub), "/php/error-kr.php", Zip(), response, eErr, sErr);
        const std::string what = c.args[0] + " " + S(sErr);
        EXPECT_EQ(ok, c.ok) << what;
        EXPECT_EQ(stub.Count("REQUEST POST /php/error-kr.php "), c.requests) << what << "\n" << stub.Output();
        // As many complete bodies as requests: each repeated attempt has to send the whole zip
        // again from its beginning, not the rest of the one before.
        EXPECT_EQ(stub.Count("UPLOAD ok "), c.requests) << what << "\n" << stub.Output();
        if (!c.ok)
            EXPECT_EQ(eErr, c.kind) << what;
        // The suffix tells an upload that used up its attempts from one that stopped at a final
        // error. The size is compared first because text.size() - suffix.size() would wrap round
        // for a shorter text.
        const std::string suffix = "; KrSendMiniDump: too many attempts";
        const std::string text = S(sErr);
        EXPECT_EQ(text.size() > suffix.size() &&
                      text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0,
                  c.tooMany)
            << what;
    }
}

TEST_F(CrashUpload, NothingIsSentWithoutAVerifiedHttpsEndpoint) {
    UploadStub stub;
    std::string error;
    ASSERT_TRUE(stub.Start(m_cert, {}, &error)) << error;
    const std::string port = std::to_string(stub.Port());
    // The hosts are turned down for their form: a scheme other than HTTPS, no host at all, or a
    // path after the port. Those that have a port name the running stub, so a request sent by
    // mistake would be counted.
    struct {
        std::string host;
        std::string error; // the beginning of the error text
    } cases[] = {
        {"http://localhost:" + port, "KrSendMiniDump: crash reports are sent over HTTPS only"},
        {"ftp://localhost:" + port, "KrSendMiniDump: crash reports are sent over HTTPS only"},
        {"", "KrSendMiniDump: no upload host is set"},
        {"localhost:" + port + "/path", "KrSendMiniDump: bad upload host"},
    };
    for (const auto& c : cases) {
        CStringA response;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(KrUploadDiagnosticZip(CStringA(c.host.c_str()), "/php/error-kr.php", Zip(), response,
                                           eErr, sErr));
        EXPECT_EQ(S(sErr).rfind(c.error, 0), 0u) << c.host << ": " << S(sErr);
    }
    // A missing zip fails on its size before any connection.
    CStringA response;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(
        KrUploadDiagnosticZip(Host(stub), "/php/error-kr.php", Zip() + u".none", response, eErr, sErr));
    EXPECT_EQ(eErr, 17u) << S(sErr);
    // The count covers all the calls above, the refused hosts as well as the missing zip.
    EXPECT_EQ(stub.Count("REQUEST "), 0) << stub.Output();

    // A server whose certificate the test CA did not issue gets no request.
    UploadStub stranger;
    // The certificate carries the right host name, so its issuer is what the client has to object
    // to.
    const testca::Issued untrusted = m_tls.Issue("stranger", {.dns = {"localhost"}, .issuer = "untrusted"});
    ASSERT_TRUE(stranger.Start(untrusted, {}, &error)) << error;
    EXPECT_FALSE(KrUploadDiagnosticZip(Host(stranger), "/php/error-kr.php", Zip(), response, eErr, sErr));
    EXPECT_EQ(stranger.Count("REQUEST "), 0) << stranger.Output();
    // The first letter is left out so that both "Certificate" and "certificate" match.
    EXPECT_NE(S(sErr).find("ertificate"), std::string::npos) << S(sErr);
}

} // namespace
