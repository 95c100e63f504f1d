// What the start-up hands the network library before any connection: the user-agent text and
// the TLS values of the administrator's policies.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/tests/platform_test_util.h"
#include "portable/net/ner-net-settings.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "synclib/startup/policies.h"

namespace {

std::string S(const CStringW& text) {
    return testutil::A(NerWideToUtf8(text));
}

class NetworkPolicies : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = g_nLogLevel.load();
        g_nLogLevel.store(0);
        NerMainLog().SetFolder(m_log.W());
        NerMainLog().SetFileName(u"main.log");
    }
    void TearDown() override {
        NerMainLog().CloseFile(true);
        NerMainLog().SetFolder(CStringW());
        g_nLogLevel.store(m_level);
        NerSslSetExtraRootSetNames(CStringW());
        NerSslSetCertSubjectTemplate(CStringW());
        NerSslSetMinimumProtocol(TLS1_2_VERSION);
        NerSetUserAgentText(CStringA());
    }

    void SetPolicy(const char16_t* name, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKrPoliciesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    std::string Log() {
        NerMainLog().CloseFile(true);
        return testutil::ReadAll(m_log.Path("main.log"));
    }

    platformtest::PlatformRoot m_root{"kr-netpolicy-root"};
    testutil::TempFolder m_log{"kr-netpolicy-log"};
    int32_t m_level = 0;
};

TEST_F(NetworkPolicies, TheAgentTextAndTheDefaultsWithoutPolicies) {
    NerSslSetExtraRootSetNames(u"stale");
    NerSslSetMinimumProtocol(TLS1_VERSION);
    KrLoadPolicies();
    EXPECT_EQ(testutil::A(NerGetUserAgentText()), "Korvelan-Client/10.8.3.3");
    EXPECT_EQ(S(NerSslGetExtraRootSetNames()), "");
    EXPECT_EQ(S(NerSslGetCertSubjectTemplate()), "");
    EXPECT_EQ(NerSslGetMinimumProtocol(), TLS1_VERSION) << "no policy leaves the floor as it was";
}

TEST_F(NetworkPolicies, TheTlsPoliciesReachTheTlsLayer) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "policies come only from a hive that root owns";
    SetPolicy(u"SSLCustomRootCANames", u"ZULVO, TEST");
    SetPolicy(u"SSLCertSubjectMatch", u"files.corp.example");
    SetPolicy(u"SSLMinimumProtocol", u"TLS1.1");
    KrLoadPolicies();
    EXPECT_EQ(S(NerSslGetExtraRootSetNames()), "ZULVO, TEST");
    EXPECT_EQ(S(NerSslGetCertSubjectTemplate()), "files.corp.example");
    EXPECT_EQ(NerSslGetMinimumProtocol(), TLS1_1_VERSION);
    const std::string log = Log();
    EXPECT_NE(log.find("TLS connections accept TLS1.1 and later"), std::string::npos) << log;
    EXPECT_EQ(log.find("warning"), std::string::npos) << log;
}

TEST_F(NetworkPolicies, ATemplateThatAcceptsEveryCertificateIsWarnedAbout) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "policies come only from a hive that root owns";
    SetPolicy(u"SSLCertSubjectMatch", u"*");
    SetPolicy(u"SSLMinimumProtocol", u"SSL3");
    KrLoadPolicies();
    EXPECT_EQ(S(NerSslGetCertSubjectTemplate()), "*") << "the administrator's choice stands";
    EXPECT_EQ(NerSslGetMinimumProtocol(), TLS1_2_VERSION);
    const std::string log = Log();
    EXPECT_NE(
        log.find("Policies: warning: SSLCertSubjectMatch '*' begins with '*': every server certificate that "
                 "verifies is accepted"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("SSLMinimumProtocol 'SSL3' names no protocol"), std::string::npos) << log;
}

} // namespace
