// The wrapping file systems in the list of prototypes: each found by its URLs, in the list's
// order, and each connection a fresh instance of its class.
#include <gtest/gtest.h>

#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/EncrFileSys.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "krfilesys/wrap/OneFileFileSys.h"

using namespace NER;

TEST(WrapMakers, EachPrefixFindsItsClass) {
    KrFsPrototypeMakers makers;
    KrAddWrapFileSysMakers(makers);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrFillFileSysList(
        makers, [](const CStringW&) { return false; }, eErr, sErr));
    EXPECT_EQ(KrGetFileSysCount(), 4);
    EXPECT_NE(dynamic_cast<OneFile_FileSys*>(KrGetFileSysPrototype(0)), nullptr) << "the list's order";
    EXPECT_NE(dynamic_cast<EncryptedFileSys*>(KrGetFileSysPrototype(3)), nullptr);
    KrFileSysPtr one(KrCreateFileSysForUrl(u"onefile://|tmp|box.one"));
    KrFileSysPtr home(KrCreateFileSysForUrl(u"home://S0/alice"));
    KrFileSysPtr quota(KrCreateFileSysForUrl(u"qhome://S0/alice"));
    KrFileSysPtr encr(KrCreateFileSysForUrl(u"encr://"));
    EXPECT_NE(dynamic_cast<OneFile_FileSys*>(one.Get()), nullptr);
    EXPECT_NE(dynamic_cast<HomeFileSys*>(home.Get()), nullptr);
    EXPECT_EQ(dynamic_cast<QuotaHomeFileSys*>(home.Get()), nullptr) << "home:// is not the quota variant";
    EXPECT_NE(dynamic_cast<QuotaHomeFileSys*>(quota.Get()), nullptr);
    EXPECT_NE(dynamic_cast<EncryptedFileSys*>(encr.Get()), nullptr);
    EXPECT_NE(one.Get(), KrGetFileSysPrototype(0)) << "a fresh instance, never the prototype";
    for (const char16_t* url : {u"onefile://", u"home://", u"qhome://", u"encr://"})
        EXPECT_TRUE(KrUrlListsServers(url)) << wraptest::S(url);
    KrFileSysDone();
}
