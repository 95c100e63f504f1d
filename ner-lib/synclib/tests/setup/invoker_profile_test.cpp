// The elevated set-up's hold on the invoking user's profile folder, run as root: a folder of
// another uid (or a link to one) is refused, the user's own is taken; the bookmark writes and
// deletes made as that user replace or remove a planted link without touching what it points
// to, and cannot reach a folder of root's through a linked Bookmarks folder; the bookmark is
// sealed with the user's keys, so the user's own programs open it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrSecrets.h"
#include "platform/users.h"
#include "portable/formats/ner-secrets.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/setup/invoker-profile.h"

namespace {

using testutil::A;

std::string W8(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

constexpr uid_t kUser = 12345;
constexpr uid_t kOther = 54321;

class InvokerProfile : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, as the elevated set-up has";
        // The user must reach the folders below the test's own.
        ASSERT_EQ(0, ::chmod(m_folder.Path().c_str(), 0755));
        testutil::WriteAll(m_folder.Path("passwd"), "kruser:x:12345:12345::" + m_folder.Path("home") +
                                                        ":/bin/sh\n"
                                                        "krother:x:54321:54321::/nonexistent:/bin/sh\n");
        testutil::WriteAll(m_folder.Path("group"), "kruser:x:12345:\nkrother:x:54321:\n");
        NerSetAccountFilesForTesting(m_folder.Path("passwd").c_str(), m_folder.Path("group").c_str());
        m_oldSecrets = NerGetSecretsFolder();
        ASSERT_EQ(0, ::mkdir(m_folder.Path("secrets").c_str(), 0700));
        NerSetSecretsFolder(m_folder.W("secrets"));
        // The user's home, where the user's protected-data key is.
        Folder("home", kUser);
    }
    void TearDown() override {
        NerSetAccountFilesForTesting(nullptr, nullptr);
        NerSetSecretsFolder(m_oldSecrets);
    }
    // A folder owned by uid, 0755.
    std::string Folder(const std::string& name, uid_t uid) {
        const std::string path = m_folder.Path(name);
        EXPECT_EQ(0, ::mkdir(path.c_str(), 0755)) << path;
        EXPECT_EQ(0, ::chown(path.c_str(), uid, uid)) << path;
        return path;
    }
    // Opened with the thread's file-system identity (access() would ask for the real uid's).
    static bool CanOpen(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }
    static struct stat Lstat(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
        return st;
    }

    testutil::TempFolder m_folder;
    testutil::TempFolder m_root;
    envtest::ScopedEnv m_platformRoot{"KR_PLATFORM_ROOT", m_root.Path()};
    envtest::ScopedEnv m_pkexec{"PKEXEC_UID", "12345"};
    envtest::ScopedEnv m_sudo{"SUDO_UID", nullptr};
    CStringW m_oldSecrets;
};

TEST_F(InvokerProfile, OnlyAFolderOfTheInvokingUserIsTaken) {
    const std::string mine = Folder("mine", kUser), theirs = Folder("theirs", kOther),
                      roots = Folder("roots", 0);
    ASSERT_EQ(0, ::symlink(mine.c_str(), m_folder.Path("link-to-mine").c_str()));
    const struct {
        const char* what;
        const char* pkexec; // null: unset
        const char* sudo;
        std::string folder;
        bool ok;
        const char* error;
    } cases[] = {
        {"pkexec's user, own folder", "12345", nullptr, mine, true, ""},
        {"pkexec's user, another's folder", "12345", nullptr, theirs, false, "does not belong to the user"},
        {"pkexec's user, root's folder", "12345", nullptr, roots, false, "does not belong to the user"},
        {"pkexec's user wins over sudo's", "12345", "54321", theirs, false, "does not belong to the user"},
        {"sudo's user, own folder", nullptr, "54321", theirs, true, ""},
        {"a link to the own folder", "12345", nullptr, m_folder.Path("link-to-mine"), false,
         "is not a folder"},
        {"a file", "12345", nullptr, m_folder.Path("passwd"), false, "is not a folder"},
        {"missing", "12345", nullptr, m_folder.Path("none"), false, "cannot be opened"},
        {"no folder given", "12345", nullptr, "", false, "No profile folder"},
        {"a uid that is none", "12x", nullptr, mine, false, "cannot be told: PKEXEC_UID is '12x'"},
        {"root by itself, root's folder", nullptr, nullptr, roots, true, ""},
        {"root by itself, a user's folder", nullptr, nullptr, mine, false, "does not belong to the user"},
    };
    for (const auto& c : cases) {
        envtest::ScopedEnv pkexec("PKEXEC_UID", c.pkexec);
        envtest::ScopedEnv sudo("SUDO_UID", c.sudo);
        CStringW sErr;
        EXPECT_EQ(KrCheckInvokerProfileFolder(NerUtf8ToWide(c.folder.c_str()), sErr), c.ok)
            << c.what << ": " << W8(sErr);
        if (!c.ok)
            EXPECT_NE(W8(sErr).find(c.error), std::string::npos) << c.what << ": " << W8(sErr);
    }
}

TEST_F(InvokerProfile, BookmarkWritesGoAsTheUserAndNeverThroughALink) {
    const std::string profile = Folder("profile", kUser);
    const std::string bookmarks = profile + "/Bookmarks";
    ASSERT_EQ(0, ::mkdir(bookmarks.c_str(), 0755));
    ASSERT_EQ(0, ::chown(bookmarks.c_str(), kUser, kUser));
    // Root's files, which a link in the user's folder points to.
    const std::string target = Folder("roots", 0) + "/target";
    testutil::WriteAll(target, "keep");
    ASSERT_EQ(0, ::chmod(target.c_str(), 0666));
    const std::string online = bookmarks + "/KrOnlineAcct.krb", system = bookmarks + "/KrSystemAcct.krb";
    ASSERT_EQ(0, ::symlink(target.c_str(), online.c_str()));
    ASSERT_EQ(0, ::symlink(target.c_str(), system.c_str()));

    KrConnectInfo conn;
    conn.m_sUserID = u"bob";
    ASSERT_TRUE(conn.SetPasswordPlain(u"Bob-Online-Pw-1"));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrSaveInvokerAccountBookmark(NerUtf8ToWide(profile.c_str()), NerUtf8ToWide(online.c_str()),
                                             conn, eErr, sErr))
        << W8(sErr);
    EXPECT_EQ(testutil::ReadAll(target), "keep");
    const struct stat written = Lstat(online);
    EXPECT_TRUE(S_ISREG(written.st_mode));
    EXPECT_EQ(written.st_uid, kUser);
    EXPECT_EQ(written.st_mode & 07777, 0600u);
    // Read back here as the elevated wizard reads it: the password is the one saved.
    KrConnectInfo loaded;
    ASSERT_TRUE(KrLoadInvokerAccountBookmark(NerUtf8ToWide(profile.c_str()), NerUtf8ToWide(online.c_str()),
                                             loaded, eErr, sErr))
        << W8(sErr);
    EXPECT_EQ(W8(loaded.m_sUserID), "bob");
    EXPECT_EQ(W8(loaded.GetPasswordPlain()), "Bob-Online-Pw-1");

    ASSERT_TRUE(KrDeleteInvokerBookmarkFile(NerUtf8ToWide(system.c_str()), eErr, sErr)) << W8(sErr);
    struct stat st {};
    EXPECT_NE(0, ::lstat(system.c_str(), &st));
    EXPECT_EQ(testutil::ReadAll(target), "keep");

    // A Bookmarks folder swapped for a link to root's folder: the user may not write there.
    ASSERT_EQ(0, ::rename(bookmarks.c_str(), (profile + "/Old").c_str()));
    ASSERT_EQ(0, ::symlink(m_folder.Path("roots").c_str(), bookmarks.c_str()));
    EXPECT_FALSE(KrSaveInvokerAccountBookmark(NerUtf8ToWide(profile.c_str()), NerUtf8ToWide(online.c_str()),
                                              conn, eErr, sErr));
    EXPECT_NE(0, ::lstat(m_folder.Path("roots/KrOnlineAcct.krb").c_str(), &st))
        << "nothing reached root's folder";

    // The thread is itself again afterwards.
    NerTokenInfo self;
    NerGetThreadIdentity(self);
    EXPECT_EQ(self.uid, 0u);
    EXPECT_FALSE(NerIsThreadImpersonating());
}

// The bookmark root writes for the user is the user's own: the user's programs, with the user's
// key files (the profile's master key, the home's protected-data key), open it; root's master key
// does not. The key files the write needed are made as the user.
TEST_F(InvokerProfile, TheUsersBookmarkOpensWithTheUsersKeysNotRoots) {
    const std::string profile = Folder("profile", kUser);
    const std::string online = Folder("profile/Bookmarks", kUser) + "/KrOnlineAcct.krb";
    const CStringW wProfile = NerUtf8ToWide(profile.c_str()), wOnline = NerUtf8ToWide(online.c_str());
    KrConnectInfo conn;
    conn.m_sUserID = u"bob";
    ASSERT_TRUE(conn.SetPasswordPlain(u"Bob-Online-Pw-1"));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrSaveInvokerAccountBookmark(wProfile, wOnline, conn, eErr, sErr)) << W8(sErr);
    EXPECT_EQ(Lstat(profile + "/install-secrets.key").st_uid, kUser);
    EXPECT_EQ(Lstat(m_folder.Path("home/.config/korvelan/protect.key")).st_uid, kUser);

    // The user is not in the service's group: the machine's key stays out of reach, and the
    // bookmark needs none of it.
    struct stat machineKey {};
    if (::lstat(m_root.Path("var/lib/korvelan/protect.key").c_str(), &machineKey) == 0)
        EXPECT_NE(machineKey.st_gid, static_cast<gid_t>(kUser));

    {
        // The user's own program: that user, with that profile's secrets.
        CKrInvokerFileScope asUser;
        ASSERT_TRUE(asUser.IsActive()) << W8(asUser.Error());
        secretstest::SecretsFolderScope own(wProfile);
        KrConnectInfo loaded;
        ASSERT_TRUE(KrConnectAccountLoad(wOnline, loaded, eErr, sErr)) << W8(sErr);
        EXPECT_EQ(W8(loaded.m_sUserID), "bob");
        EXPECT_EQ(W8(loaded.GetPasswordPlain()), "Bob-Online-Pw-1");
    }
    // Root's own master key does not open the password.
    KrConnectInfo asRoot;
    (void)KrConnectAccountLoad(wOnline, asRoot, eErr, sErr);
    EXPECT_NE(W8(asRoot.GetPasswordPlain()), "Bob-Online-Pw-1");
    // The user's key file stays the user's: root by itself does not take it.
    secretstest::SecretsFolderScope rootWithTheUsersFolder(wProfile);
    CStringW key;
    EXPECT_FALSE(KrGetMasterKey(key, eErr, sErr));
    EXPECT_NE(W8(sErr).find("belongs to another user"), std::string::npos) << W8(sErr);
}

TEST_F(InvokerProfile, TheScopeActsAsTheUserAndEnds) {
    {
        CKrInvokerFileScope scope;
        ASSERT_TRUE(scope.IsActive()) << W8(scope.Error());
        NerTokenInfo inside;
        NerGetThreadIdentity(inside);
        EXPECT_EQ(inside.uid, kUser);
        EXPECT_EQ(inside.gid, kUser);
        // Root's own folders are out of reach meanwhile.
        EXPECT_FALSE(CanOpen(m_folder.Path("secrets")));
    }
    NerTokenInfo after;
    NerGetThreadIdentity(after);
    EXPECT_EQ(after.uid, 0u);
    EXPECT_TRUE(CanOpen(m_folder.Path("secrets")));

    // A uid without an account: no scope, and the caller is told why.
    envtest::ScopedEnv pkexec("PKEXEC_UID", "777");
    CKrInvokerFileScope none;
    EXPECT_FALSE(none.IsActive());
    EXPECT_NE(W8(none.Error()).find("has no account"), std::string::npos) << W8(none.Error());
}

} // namespace
