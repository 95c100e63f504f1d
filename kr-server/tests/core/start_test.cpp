// The process preparation of the start, in this process: the file systems it makes act as the
// server's, and the quota homes check against the server's quota record.
#include <gtest/gtest.h>

#include "kr-server/core/context.h"
#include "kr-server/core/start.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/ElevatedChannel.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "synclib/startup/filesys-init.h"

namespace {

class NoQuota : public KrServerQuota {
public:
    bool GetUsage(const CStringW&, const CStringW&, LONGLONG& nUsed, LONGLONG& nFree, DWORD&,
                  CStringW&) override {
        nUsed = 0;
        nFree = 0;
        return true;
    }
    bool AddUsage(const CStringW&, const CStringW&, LONGLONG, DWORD&, CStringW&) override { return true; }
};

TEST(InitServer, TheFileSystemsActAsTheServersAndQuotaHomesGetItsRecord) {
    testutil::TempFolder folder("kr-init");
    KrServerContext& server = KrServer();
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(server.m_model.ComputeServerFolders(NerUtf8ToWide(CStringA(folder.Path("profile").c_str())),
                                                    eErr, sErr));
    NoQuota quota;
    server.m_pQuota = &quota;
    g_bInServer = false;
    ASSERT_TRUE(KrInitServer(eErr, sErr)) << testutil::A(NerWideToUtf8(sErr));
    EXPECT_TRUE(g_bInServer);
    const int index = KrFindFileSysIndexByUrl(u"qhome://");
    ASSERT_GE(index, 0);
    auto* pHome = dynamic_cast<QuotaHomeFileSys*>(KrGetFileSysPrototype(static_cast<unsigned>(index)));
    ASSERT_NE(pHome, nullptr);
    EXPECT_EQ(pHome->QuotaService(), &quota);
    pHome->SetQuotaService(nullptr);
    KrFileSysTerm();
    server.m_pQuota = nullptr;
    g_bInServer = false;
}

} // namespace
