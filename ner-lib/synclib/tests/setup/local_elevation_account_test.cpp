// The local elevation account in a server folder of the test's own: the account and the machine
// bookmark hold the same fresh password, an account left by an earlier set-up is replaced
// rather than kept with its old password, other accounts stay, and a bookmark that cannot be
// written fails the call.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "portable/formats/ner-secrets.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/setup/local-elevation-account.h"

namespace {

using testutil::A;

// Creates the elevation account inside folders below one temporary folder and judges the outcome
// from what was saved to disk, not from the model in memory. SetUp points shared state at those
// folders (the machine bookmarks folder, the secrets folder and the server object of KrFileServer)
// and seeds one unrelated account; TearDown puts the two folder settings back and empties the user
// list. Each test calls KrCreateLocalElevationAccount and then reads the accounts through a second
// server object, and the first one also reads the bookmark with the ordinary loader.
std::string W8(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

class LocalElevationAccount : public ::testing::Test {
protected:
    void SetUp() override {
        // The old values are taken before the first ASSERT, because gtest runs TearDown even when
        // SetUp stops early, and it would then restore empty strings.
        m_oldBookmarks = g_sBookmarksFolder_Machine;
        m_oldSecrets = NerGetSecretsFolder();
        ASSERT_EQ(0, ::mkdir(m_folder.Path("server").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(m_folder.Path("bookmarks").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(m_folder.Path("secrets").c_str(), 0700));
        NerSetSecretsFolder(m_folder.W("secrets"));
        g_sBookmarksFolder_Machine = m_folder.W("bookmarks");
        NerFileServer& server = KrFileServer();
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(server.ComputeServerFolders(m_folder.W("server"), eErr, sErr)) << W8(sErr);
        ASSERT_TRUE(server.LoadSettingsAndUsers(CStringW(), eErr, sErr)) << W8(sErr);
        // The server object is shared by the whole process, so accounts may already be in it;
        // clearing them makes alice the only one, which the count of two below relies on.
        server.DeleteAllUsers();
        NerFileServerAccount other;
        other.m_sUserID = u"alice";
        other.m_sPassword = u"Alice-Pw-1";
        ASSERT_TRUE(server.AddUser(other, sErr));
    }
    void TearDown() override {
        g_sBookmarksFolder_Machine = m_oldBookmarks;
        NerSetSecretsFolder(m_oldSecrets);
        KrFileServer().DeleteAllUsers();
    }
    // The accounts as saved, read by a model of their own.
    std::unique_ptr<NerFileServer> Saved() {
        auto reader = std::make_unique<NerFileServer>();
        DWORD eErr = 0;
        CStringW sErr;
        // EXPECT is used because ASSERT cannot leave a function that returns a value; after a
        // failed load the caller still gets a non-null reader.
        EXPECT_TRUE(reader->ComputeServerFolders(m_folder.W("server"), eErr, sErr)) << W8(sErr);
        EXPECT_TRUE(reader->LoadUserAccounts(eErr, sErr)) << W8(sErr);
        return reader;
    }
    // Reads the test's own bookmarks folder by path, so it does not follow a change of
    // g_sBookmarksFolder_Machine.
    KrConnectInfo Bookmark() {
        KrConnectInfo conn;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(KrConnectAccountLoad(m_folder.W("bookmarks/KrLocalAcct.krb"), conn, eErr, sErr))
            << W8(sErr);
        return conn;
    }

    // The folders must be declared before the two environment members: members are built in order
    // of declaration, and those initialisers already call Path().
    testutil::TempFolder m_folder;
    testutil::TempFolder m_root;
    envtest::ScopedEnv m_platformRoot{"KR_PLATFORM_ROOT", m_root.Path()};
    // Where the model's save puts the files, whatever folder it computed before.
    envtest::ScopedEnv m_serverProfile{"KR_SERVER_PROFILE", m_folder.Path("server")};
    CStringW m_oldBookmarks;
    CStringW m_oldSecrets;
};

TEST_F(LocalElevationAccount, AccountAndBookmarkShareAFreshPassword) {
    // Both rounds share one fixture, so the second starts with the account the first one saved and
    // must still end with two.
    for (const char* earlier : {"", "Old-Setup-Pw-1"}) {
        if (*earlier) {
            // What an earlier set-up left: the same id with another password.
            NerFileServerAccount old;
            old.m_sUserID = kKrLocalElevationUserId;
            old.m_sPassword = NerUtf8ToWide(earlier);
            CStringW why;
            KrFileServer().AddUser(old, why);
        }
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(KrCreateLocalElevationAccount(eErr, sErr)) << W8(sErr);
        const std::unique_ptr<NerFileServer> reader = Saved();
        // This is a reference into the reader, and the pairs looked up below point into the same
        // map, so the reader has to live to the end of the round.
        const NerFileServerAccountMap& saved = reader->m_Accounts;
        // Alice plus the new account: a count of three would mean the earlier one was kept beside
        // it, one that an account was lost.
        ASSERT_EQ(saved.GetCount(), 2u) << earlier;
        const auto* alice = saved.Lookup(u"alice");
        ASSERT_NE(alice, nullptr);
        EXPECT_EQ(W8(alice->m_value.m_sPassword), "Alice-Pw-1");
        const auto* pair = saved.Lookup(kKrLocalElevationUserId);
        ASSERT_NE(pair, nullptr) << earlier;
        const NerFileServerAccount& account = pair->m_value;
        EXPECT_TRUE(account.m_bIsAdmin);
        EXPECT_FALSE(account.m_bImpersonate);
        EXPECT_FALSE(account.m_bRegisterWithMediator);
        EXPECT_TRUE(account.m_sSysUserID.IsEmpty());
        const std::string password = W8(account.m_sPassword);
        EXPECT_EQ(password.size(), 10u) << password;
        EXPECT_NE(password, earlier);
        EXPECT_NE(password.find_first_of("0123456789"), std::string::npos) << password;
        EXPECT_NE(password.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << password;
        EXPECT_NE(password.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << password;
        const KrConnectInfo bookmark = Bookmark();
        EXPECT_EQ(W8(bookmark.m_sUserID), "mjyv_yanjq_oh_gj");
        EXPECT_EQ(W8(bookmark.GetPasswordPlain()), password)
            << "the bookmark logs in with the account's password";
    }
}

TEST_F(LocalElevationAccount, ABookmarkThatCannotBeWrittenFailsTheCall) {
    // SetUp never makes this folder, so the save has nowhere to go; TearDown restores the global.
    g_sBookmarksFolder_Machine = m_folder.W("no-such-folder");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrCreateLocalElevationAccount(eErr, sErr));
    // Calling rfind with position 0 is a test for a prefix; the rest of the message is left open.
    EXPECT_EQ(W8(sErr).rfind("Saving Server Bookmark: ", 0), 0u) << W8(sErr);
    // The steps before it were made all the same.
    EXPECT_NE(Saved()->m_Accounts.Lookup(kKrLocalElevationUserId), nullptr);
}

} // namespace
