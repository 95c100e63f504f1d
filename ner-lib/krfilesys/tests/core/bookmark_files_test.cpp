// Bookmark files and the account bookmarks: names, the whole-file write and its mode, the twice
// protected password, the e-mail and computer-id rules of a loaded account.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"

using testutil::A;
using testutil::U;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

class BookmarkFiles : public ::testing::Test {
protected:
    void SetUp() override { g_sComputerIdA = "this-box"; }
    void TearDown() override { g_sComputerIdA.Empty(); }

    KrConnectInfo Account(const char16_t* user, const char16_t* password) {
        KrConnectInfo conn;
        conn.m_sUserID = user;
        conn.SetPasswordPlain(CStringW(password));
        return conn;
    }

    secretstest::TestInstallation m_install;
    testutil::TempFolder m_folder{"kr-bmk"};
};

TEST_F(BookmarkFiles, FolderUnderTheProfile) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrCreateBookmarksFolder(m_folder.W(), eErr, sErr));
    EXPECT_EQ(A(NerWideToUtf8(g_sBookmarksFolder)), m_folder.Path("Bookmarks"));
    EXPECT_TRUE(std::filesystem::is_directory(m_folder.Path("Bookmarks")));
    testutil::WriteAll(m_folder.Path("blocked"), "x");
    EXPECT_FALSE(KrCreateBookmarksFolder(m_folder.W("blocked"), eErr, sErr));
    EXPECT_TRUE(sErr.StartsWith(u"Cannot create Bookmarks folder: "));
}

TEST_F(BookmarkFiles, SaveAndLoadKeepTheRecordAndTheName) {
    KrFolderCoords bmk;
    bmk.m_sBmkName = u"Work";
    bmk.m_Eff_Conn.m_sUrl = u"sftp://host.example/home/me";
    bmk.m_Eff_Conn.m_sUserID = u"me";
    bmk.m_Eff_Conn.SetPasswordPlain(CStringW(u"s3cret"));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrSaveBookmarkFile(m_folder.W("Work.KRB"), bmk, eErr, sErr));
    EXPECT_EQ(ModeOf(m_folder.Path("Work.KRB")), 0600u);
    EXPECT_EQ(testutil::ReadAll(m_folder.Path("Work.KRB")).find("s3cret"), std::string::npos);
    KrConnectInfo back;
    CStringW name;
    ASSERT_TRUE(KrLoadBookmarkFile(m_folder.W("Work.KRB"), back, name, eErr, sErr));
    EXPECT_EQ(U(name), u"Work");
    EXPECT_EQ(U(back.m_sUrl), u"sftp://host.example/home/me");
    EXPECT_EQ(U(back.GetPasswordPlain()), u"s3cret");
    EXPECT_TRUE(KrDeleteBookmarkFile(m_folder.W("Work.KRB"), eErr, sErr));
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path("Work.KRB")));
}

TEST_F(BookmarkFiles, ANewVersionReplacesTheFileWhole) {
    KrFolderCoords bmk;
    bmk.m_sBmkName = u"b";
    bmk.m_Eff_Conn.m_sUrl = u"file:///one";
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrSaveBookmarkFile(m_folder.W("b.krb"), bmk, eErr, sErr));
    ASSERT_EQ(::link(m_folder.Path("b.krb").c_str(), m_folder.Path("second").c_str()), 0);
    const std::string before = testutil::ReadAll(m_folder.Path("second"));
    bmk.m_Eff_Conn.m_sUrl = u"file:///two";
    ASSERT_TRUE(KrSaveBookmarkFile(m_folder.W("b.krb"), bmk, eErr, sErr));
    EXPECT_EQ(testutil::ReadAll(m_folder.Path("second")), before);
    EXPECT_NE(testutil::ReadAll(m_folder.Path("b.krb")).find("file:///two"), std::string::npos);
}

TEST_F(BookmarkFiles, EmptyNameWritesNothing) {
    KrFolderCoords bmk;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrSaveBookmarkFile(m_folder.W("x.krb"), bmk, eErr, sErr));
    EXPECT_EQ(U(sErr), u"No bookmark name specified.");
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path("x.krb")));
}

TEST_F(BookmarkFiles, AccountBookmarkRoundTrip) {
    const CStringW path = m_folder.W(A(NerWideToUtf8(CStringW(kKrOnlineAccountBookmark))));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrSaveOnlineAccount(path, false, Account(u"alice", u"pa55"), eErr, sErr))
        << A(NerWideToUtf8(sErr));
    KrConnectInfo stored;
    CStringW name;
    ASSERT_TRUE(KrLoadBookmarkFile(path, stored, name, eErr, sErr));
    EXPECT_EQ(U(stored.m_sUrl), u"krtp://alice.korvelan");
    EXPECT_NE(U(stored.GetPasswordPlain()), u"pa55") << "the stored password is the protected text";
    KrConnectInfo conn;
    ASSERT_TRUE(KrConnectAccountLoad(path, conn, eErr, sErr)) << A(NerWideToUtf8(sErr));
    EXPECT_EQ(U(conn.GetPasswordPlain()), u"pa55");
    EXPECT_EQ(U(conn.m_sUserID), u"alice");
}

TEST_F(BookmarkFiles, AccountBookmarkWithAnEmptyPassword) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrSaveOnlineAccount(m_folder.W("e.krb"), false, Account(u"eve", u""), eErr, sErr));
    KrConnectInfo conn;
    ASSERT_TRUE(KrConnectAccountLoad(m_folder.W("e.krb"), conn, eErr, sErr));
    EXPECT_TRUE(conn.GetPasswordPlain().IsEmpty());
}

TEST_F(BookmarkFiles, ProtectedTextOfAnotherKeyDoesNotOpen) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrSaveOnlineAccount(m_folder.W("o.krb"), false, Account(u"olga", u"pw"), eErr, sErr));
    // Another platform root is another user key: the bookmark came from elsewhere.
    platformtest::PlatformRoot elsewhere("kr-elsewhere");
    KrConnectInfo conn;
    EXPECT_FALSE(KrConnectAccountLoad(m_folder.W("o.krb"), conn, eErr, sErr));
    EXPECT_TRUE(sErr.StartsWith(u"Cannot Decrypt: ")) << A(NerWideToUtf8(sErr));
}

TEST_F(BookmarkFiles, EmailUserIdMovesToTheEmail) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        KrSaveOnlineAccount(m_folder.W("m.krb"), false, Account(u"Ann.Lee@Example.com", u"x"), eErr, sErr));
    KrConnectInfo conn;
    ASSERT_TRUE(KrConnectAccountLoad(m_folder.W("m.krb"), conn, eErr, sErr));
    EXPECT_TRUE(conn.m_sUserID.IsEmpty());
    EXPECT_EQ(U(conn.m_sUserEmail), u"ann.lee@example.com");
}

TEST_F(BookmarkFiles, ComputerIdFromAnAccountOfTheOlderForm) {
    KrFolderCoords bmk;
    bmk.m_sBmkName = u"old";
    bmk.m_Eff_Conn.m_sUrl = u"krtp://oldbox.olduser.korvelan";
    bmk.m_Eff_Conn.SetPasswordPlain(CStringW());
    KrFolderCoords fresh = bmk;
    fresh.m_Eff_Conn.m_sUrl = u"krtp://newuser.korvelan";
    fresh.m_Eff_Conn.m_sUserID = u"newuser";
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrSaveBookmarkFile(m_folder.W("old.krb"), bmk, eErr, sErr));
    ASSERT_TRUE(KrSaveBookmarkFile(m_folder.W("new.krb"), fresh, eErr, sErr));
    KrConnectInfo conn;
    // With the computer id known, nothing is migrated.
    ASSERT_TRUE(KrConnectAccountLoad(m_folder.W("old.krb"), conn, eErr, sErr));
    EXPECT_TRUE(conn.m_sUserID.IsEmpty());
    EXPECT_EQ(A(g_sComputerIdA), "this-box");
    // A URL of the present form keeps its user id and says nothing of the computer.
    g_sComputerIdA.Empty();
    ASSERT_TRUE(KrConnectAccountLoad(m_folder.W("new.krb"), conn, eErr, sErr));
    EXPECT_EQ(U(conn.m_sUserID), u"newuser");
    EXPECT_TRUE(g_sComputerIdA.IsEmpty());
    ASSERT_TRUE(KrConnectAccountLoad(m_folder.W("old.krb"), conn, eErr, sErr));
    EXPECT_EQ(U(conn.m_sUserID), u"olduser");
    EXPECT_EQ(A(g_sComputerIdA), "oldbox");
}

TEST_F(BookmarkFiles, MachineAccountBookmarkIsForRootOnly) {
    LOCALTEST_REQUIRE_ROOT("the machine's account bookmark is written by root");
    const std::string path = m_folder.Path("KrLocalAcct.krb");
    ::chmod(m_folder.Path().c_str(), 0755);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        KrSaveOnlineAccount(m_folder.W("KrLocalAcct.krb"), true, Account(u"local", u"server-pw"), eErr, sErr))
        << A(NerWideToUtf8(sErr));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    g_sBookmarksFolder_Machine = m_folder.W();
    KrConnectInfo conn;
    ASSERT_TRUE(KrLoadLocalAccount(conn, eErr, sErr)) << A(NerWideToUtf8(sErr));
    EXPECT_EQ(U(conn.GetPasswordPlain()), u"server-pw");
    const int rc = localtest::AsNobody([&] {
        KrConnectInfo other;
        DWORD e = 0;
        CStringW s;
        return KrLoadLocalAccount(other, e, s) ? 1 : 0;
    });
    EXPECT_EQ(rc, 0) << "an ordinary user could read the server's account";
    g_sBookmarksFolder_Machine.Empty();
}

} // namespace
