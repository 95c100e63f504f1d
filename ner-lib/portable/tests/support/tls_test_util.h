// The TLS set-up of a test: a test CA in a temporary folder, its root and intermediate installed
// as the extra root set "TEST" under a KR_PLATFORM_ROOT of the test's own, the TLS layer told to
// trust that set, and every TLS setting and the shared context put back when the test ends.
//
//   class MyTest : public testing::Test { protected: tlstest::TlsEnvironment m_tls; };
//   ... ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
//   ... m_tls.Ca().Issue("server", {.dns = {"localhost"}}, issued, &error) ...
//
// Threads: the environment variable and the TLS settings belong to the whole process; one
// environment at a time, made and ended on the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "portable/net/ner-ssl.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_ca.h"
#include "portable/tests/support/test_util.h"

namespace tlstest {

class TlsEnvironment {
public:
    TlsEnvironment() : m_folder("kr-tls"), m_ca(m_folder.Path("ca")) {
        CStringW sErr;
        NerSslCleanup(sErr);
        m_savedNames = NerSslGetExtraRootSetNames();
        m_savedTemplate = NerSslGetCertSubjectTemplate();
        m_savedFloor = NerSslGetMinimumProtocol();
        std::filesystem::create_directories(m_folder.Path("ca"));
        m_root = std::make_unique<envtest::ScopedEnv>("KR_PLATFORM_ROOT", m_folder.Path("root"));
        // The system's store of the test is a private one in its root: it trusts nothing else.
        m_storeFile = std::make_unique<envtest::ScopedEnv>(
            "SSL_CERT_FILE", m_folder.Path("root/etc/ssl/certs/ca-certificates.crt"));
        m_storeFolder =
            std::make_unique<envtest::ScopedEnv>("SSL_CERT_DIR", m_folder.Path("root/etc/ssl/certs"));
        if (!m_ca.Init(&m_error))
            return;
        const std::string sets = NerSslExtraRootSetFolder();
        std::error_code ec;
        std::filesystem::create_directories(sets, ec);
        ::chmod(sets.c_str(), 0755);
        testutil::WriteAll(sets + "/TEST.pem", testutil::ReadAll(m_ca.TrustFile()));
        ::chmod((sets + "/TEST.pem").c_str(), 0644);
        NerSslSetExtraRootSetNames(u"TEST");
        NerSslSetCertSubjectTemplate(CStringW());
        m_ready = true;
    }
    ~TlsEnvironment() {
        CStringW sErr;
        NerSslCleanup(sErr);
        NerSslSetExtraRootSetNames(m_savedNames);
        NerSslSetCertSubjectTemplate(m_savedTemplate);
        NerSslSetMinimumProtocol(m_savedFloor);
    }
    TlsEnvironment(const TlsEnvironment&) = delete;
    TlsEnvironment& operator=(const TlsEnvironment&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }
    testca::TestCa& Ca() { return m_ca; }
    const testutil::TempFolder& Folder() const { return m_folder; }

    // A leaf of the CA; a failure is a test failure and an empty record.
    testca::Issued Issue(const std::string& name, const testca::CertOptions& options) {
        testca::Issued issued;
        std::string error;
        EXPECT_TRUE(m_ca.Issue(name, options, issued, &error)) << error;
        return issued;
    }

private:
    testutil::TempFolder m_folder;
    testca::TestCa m_ca;
    std::unique_ptr<envtest::ScopedEnv> m_root;
    std::unique_ptr<envtest::ScopedEnv> m_storeFile;
    std::unique_ptr<envtest::ScopedEnv> m_storeFolder;
    std::string m_error;
    bool m_ready = false;
    CStringW m_savedNames;
    CStringW m_savedTemplate;
    int m_savedFloor = 0;
};

} // namespace tlstest
