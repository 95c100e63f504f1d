// krfstool's home table from the server's accounts: each account with a home folder is a home
// under its user ID, read-only accounts give read-only homes, and krfstool's one-shot commands
// reach the files through home://S0/<user>.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "krfstool/krfstool.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

CStringW W(const std::string& s) {
    return NerUtf8ToWide(CStringA(s.c_str(), static_cast<int>(s.size())));
}

class KrfstoolHomes : public ::testing::Test {
protected:
    void SetUp() override {
        KrFsPrototypeMakers makers;
        KrAddLocalFileSysMaker(makers);
        KrAddWrapFileSysMakers(makers);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr));
        ASSERT_EQ(::mkdir(m_dir.Path("alice").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_dir.Path("bob").c_str(), 0755), 0);
        std::ofstream(m_dir.Path("alice/a.txt")) << "alice's";
        std::ofstream(m_dir.Path("bob/b.txt")) << "bob's";
        CNerLockGuard guard(&KrFileServer().GetLock());
        KrFileServer().m_Accounts.RemoveAll();
        NerFileServerAccount alice;
        alice.m_sUserID = u"alice";
        alice.m_sHomeFolder = W(m_dir.Path("alice"));
        NerFileServerAccount bob;
        bob.m_sUserID = u"bob";
        bob.m_sHomeFolder = W("file://" + m_dir.Path("bob"));
        bob.m_bReadOnly = true;
        NerFileServerAccount nohome;
        nohome.m_sUserID = u"nohome";
        NerFileServerAccount bad;
        bad.m_sUserID = u"../evil";
        bad.m_sHomeFolder = u"/tmp";
        KrFileServer().m_Accounts.SetAt(alice.m_sUserID, alice);
        KrFileServer().m_Accounts.SetAt(bob.m_sUserID, bob);
        KrFileServer().m_Accounts.SetAt(nohome.m_sUserID, nohome);
        KrFileServer().m_Accounts.SetAt(bad.m_sUserID, bad);
    }
    void TearDown() override {
        {
            CNerLockGuard guard(&KrFileServer().GetLock());
            KrFileServer().m_Accounts.RemoveAll();
        }
        KrFileSysDone();
    }
    KrfstoolWords Words(std::initializer_list<std::string> list) {
        KrfstoolWords w;
        for (const std::string& s : list)
            w.Add(W(s));
        return w;
    }
    testutil::TempFolder m_dir{"kr-fstool-homes"};
};

TEST_F(KrfstoolHomes, AccountsWithAHomeFolderAreHomes) {
    EXPECT_EQ(KrfstoolFillHomes(), 2) << "no home folder, or a user ID that is no name, gives no home";
    for (const char16_t* prefix : {u"home://", u"qhome://"}) {
        auto* proto = static_cast<HomeFileSys*>(KrFindFileSysByUrl(prefix));
        ASSERT_NE(proto, nullptr);
        ASSERT_EQ(proto->Homes().size(), 2u);
        EXPECT_EQ(std::string(NerWideToUtf8(proto->Homes()[0].m_sName).GetString()), "alice");
        EXPECT_EQ(std::string(NerWideToUtf8(proto->Homes()[0].m_sTargetUrl).GetString()),
                  "file://" + m_dir.Path("alice"));
        EXPECT_FALSE(proto->Homes()[0].m_bReadOnly);
        EXPECT_TRUE(proto->Homes()[1].m_bReadOnly);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(KrfstoolCmdGet(Words({"get", "home://S0/alice/a.txt", m_dir.Path("got.txt")})), 0);
    EXPECT_EQ(KrfstoolCmdPut(Words({"put", m_dir.Path("got.txt"), "qhome://S0/alice/copy.txt"})), 0);
    // bob's home is read-only: nothing is written there.
    EXPECT_EQ(KrfstoolCmdPut(Words({"put", m_dir.Path("got.txt"), "home://S0/bob/new.txt"})), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testutil::ReadAll(m_dir.Path("got.txt")), "alice's") << out;
    EXPECT_EQ(testutil::ReadAll(m_dir.Path("alice/copy.txt")), "alice's") << out;
    struct stat st;
    EXPECT_NE(::stat(m_dir.Path("bob/new.txt").c_str(), &st), 0) << out;
}

// mv takes its destination as a path on the source's server or as a URL on that server; a URL
// of another file system or server moves nothing.
TEST_F(KrfstoolHomes, MoveWithinAHomeTakesAPathOrAURLOfTheSameServer) {
    ASSERT_EQ(KrfstoolFillHomes(), 2);
    const struct {
        const char* from;
        std::string to;
        int rc;
        const char* movedTo; // below the test folder, or nothing
    } cases[] = {
        {"home://S0/alice/a.txt", "home://S0/alice/b.txt", 0, "alice/b.txt"},
        {"home://S0/alice/b.txt", "/alice/c.txt", 0, "alice/c.txt"},
        {"qhome://S0/alice/c.txt", "qhome://S0/alice/sub/d.txt", 0, "alice/sub/d.txt"},
        {"home://S0/alice/sub/d.txt", "qhome://S0/alice/e.txt", 1, nullptr},
        {"home://S0/alice/sub/d.txt", "file://" + m_dir.Path("e.txt"), 1, nullptr},
        {"home://S0/alice/sub/d.txt", "home://S1/alice/e.txt", 1, nullptr},
    };
    ASSERT_EQ(::mkdir(m_dir.Path("alice/sub").c_str(), 0755), 0);
    std::string at = "alice/a.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        testing::internal::CaptureStdout();
        const int rc = KrfstoolCmdMv(Words({"mv", c.from, c.to}));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc) << out;
        EXPECT_EQ(out.find("://S0home://"), std::string::npos) << out;
        if (c.movedTo != nullptr)
            at = c.movedTo;
        EXPECT_EQ(testutil::ReadAll(m_dir.Path(at)), "alice's") << out;
    }
    struct stat st;
    EXPECT_NE(::stat(m_dir.Path("e.txt").c_str(), &st), 0);
    EXPECT_NE(::stat(m_dir.Path("alice/e.txt").c_str(), &st), 0);
}

} // namespace
