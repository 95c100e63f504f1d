#include <gtest/gtest.h>

#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/crypt_test_util.h"
#include "windows/system/SafeRegKey.h"

using namespace NER;

namespace {

std::string A(const CStringW& s) {
    return NerWideToUtf8(s).GetString();
}

} // namespace

// The built-in rows are the services' published values; a value under the machine key replaces
// one row alone, and goes again with the value.
TEST(ServiceDefaults, BuiltInRowsAndMachineOverrides) {
    crypttest::PlatformRoot root; // a machine registry of the test's own
    EXPECT_EQ(A(KrServiceDefault(kKrS3Host)), "s3.amazonaws.com");
    EXPECT_EQ(A(KrServiceDefault(kKrS3DomainSuffix)), ".amazonaws.com");
    EXPECT_EQ(A(KrServiceDefault(kKrS3NoMultipartDomain)), "");
    EXPECT_EQ(A(KrServiceDefault(kKrAzureBlobSuffix)), "blob.core.windows.net");
    EXPECT_EQ(A(KrServiceDefault(u"NoSuchRow")), "");

    NerRegWriteString(CStringW(u"s3.localhost"), HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan",
                      kKrS3Host);
    EXPECT_EQ(A(KrServiceDefault(kKrS3Host)), "s3.localhost");
    EXPECT_STREQ(KrServiceDefaultA(kKrS3Host).GetString(), "s3.localhost");
    EXPECT_EQ(A(KrServiceBuiltIn(kKrS3Host)), "s3.amazonaws.com");
    EXPECT_EQ(A(KrServiceDefault(kKrS3DomainSuffix)), ".amazonaws.com");
    NerRegDeleteValue(HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan", kKrS3Host);
    EXPECT_EQ(A(KrServiceDefault(kKrS3Host)), "s3.amazonaws.com");
}
