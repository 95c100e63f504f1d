// The user check: the hash it gives for each kind, the current account at every call, the
// limited account only with its root-owned password file, and the htpass folder's files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/user-check.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;
using testutil::A;

struct Answer {
    bool ok = false;
    std::string hash;
    std::string user;
    DWORD code = 0;
    std::string text;
};

Answer Check(const char16_t* user, int32_t kind, NerFileServerAccount* pAccount = nullptr) {
    Answer a;
    CStringW normalised, sErr;
    CStringA expected;
    a.ok = KrCheckHtpassUser(CStringW(user), normalised, kind, expected, pAccount, a.code, sErr);
    a.hash = A(expected);
    a.user = S(normalised);
    a.text = S(sErr);
    return a;
}

class UserCheck : public ::testing::Test {
protected:
    void SetUp() override {
        KrResetHtpassFolderCache();
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        model.m_Accounts.RemoveAll();
        model.m_Settings = NerFileServerSettings();
        Put(u"bob-smith", u"pw-of-bob");
    }
    static void Put(const char16_t* user, const char16_t* password) {
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        NerFileServerAccount account;
        account.m_sUserID = user;
        account.m_sPassword = password;
        model.m_Accounts.SetAt(account.m_sUserID, account);
    }
    static void Setting(CStringW NerFileServerSettings::*member, const std::string& value) {
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        model.m_Settings.*member = NerUtf8ToWide(CStringA(value.c_str()));
    }
    testutil::TempFolder m_folder{"kr-usercheck"};
};

TEST_F(UserCheck, HashKindsAndTheNormalisedId) {
    const Answer password = Check(u"Bob.Smith", kNerAuthHashPassword);
    ASSERT_TRUE(password.ok) << password.text;
    EXPECT_EQ(password.user, "bob-smith");
    EXPECT_EQ(password.hash, A(NerMd5Hex(CStringA("pw-of-bob"))));
    const Answer ha1 = Check(u"bob-smith", kNerAuthHashDigestHa1);
    ASSERT_TRUE(ha1.ok);
    EXPECT_EQ(ha1.hash, A(NerMd5Hex(CStringA("bob-smith:Korvelan Server:pw-of-bob"))));
    const Answer other = Check(u"bob-smith", kNerAuthNerAuthData);
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.code, 2u);
    EXPECT_EQ(other.text, "bad auth method");
    // An id of no account gets a hash as a known one does, of a password nobody can send: the
    // scheme refuses it as a wrong password, and the account record stays empty.
    NerFileServerAccount none;
    const Answer unknown = Check(u"nobody", kNerAuthHashPassword, &none);
    ASSERT_TRUE(unknown.ok) << unknown.text;
    EXPECT_EQ(unknown.hash.size(), 32u);
    EXPECT_EQ(unknown.hash.find_first_not_of("0123456789abcdef"), std::string::npos) << unknown.hash;
    for (const char* guess : {"", "nobody", "pw-of-bob"})
        EXPECT_NE(unknown.hash, A(NerMd5Hex(CStringA(guess)))) << guess;
    EXPECT_TRUE(none.m_sUserID.IsEmpty());
    EXPECT_NE(Check(u"nobody", kNerAuthHashDigestHa1).hash, Check(u"someone", kNerAuthHashDigestHa1).hash);
    EXPECT_EQ(Check(u"nobody", kNerAuthNerAuthData).text, "bad auth method");
}

TEST_F(UserCheck, EveryCheckReadsTheCurrentAccount) {
    // A record the caller filled at an earlier request is refreshed, not trusted.
    NerFileServerAccount held;
    ASSERT_TRUE(Check(u"bob-smith", kNerAuthHashPassword, &held).ok);
    EXPECT_EQ(S(held.m_sPassword), "pw-of-bob");
    Put(u"bob-smith", u"new-pw");
    const Answer changed = Check(u"bob-smith", kNerAuthHashPassword, &held);
    EXPECT_EQ(changed.hash, A(NerMd5Hex(CStringA("new-pw"))));
    {
        NerFileServerAccount admin;
        admin.m_sUserID = u"bob-smith";
        admin.m_sPassword = u"new-pw";
        admin.m_bReadOnly = true;
        CStringW sErr;
        ASSERT_TRUE(KrServer().SetUser(u"bob-smith", admin, sErr));
    }
    ASSERT_TRUE(Check(u"bob-smith", kNerAuthHashPassword, &held).ok);
    EXPECT_TRUE(held.m_bReadOnly);
    CStringW sErr;
    ASSERT_TRUE(KrServer().DeleteUser(u"bob-smith", sErr));
    const Answer gone = Check(u"bob-smith", kNerAuthHashPassword, &held);
    EXPECT_NE(gone.hash, A(NerMd5Hex(CStringA("new-pw")))) << "the old password no longer checks out";
    EXPECT_TRUE(held.m_sUserID.IsEmpty());
    EXPECT_TRUE(held.m_sPassword.IsEmpty());
}

// users.tix as another process leaves it: written whole beside the file and renamed over it.
void ReplaceUsersFile(const std::string& path, const std::string& accounts, int count) {
    testutil::WriteAll(path + ".new", "<AccountList>\nnAccounts = " + std::to_string(count) + "\n" + accounts +
                                          "</AccountList>\n");
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The login of each request (the session's look-up, then the check) reads users.tix's status
// at most once an interval, however many requests come, and a change another process made to
// the file counts for every login that starts an interval after it.
TEST_F(UserCheck, RequestLoginsLookAtTheUsersFileOnceAnIntervalAndSeeAnotherWritersChange) {
    NerFileServer& model = KrServer().m_model;
    const std::string users = m_folder.Path("srv/users.tix");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(model.ComputeServerFolders(m_folder.W("srv"), eErr, sErr)) << S(sErr);
    struct Unfollow {
        CStringW other;
        ~Unfollow() {
            // Another folder's file is no longer followed: the next tests keep their own tables.
            DWORD e = 0;
            CStringW s;
            KrServer().m_model.ComputeServerFolders(other, e, s);
        }
    } unfollow{m_folder.W("other")};
    const std::string bob = "<Account> UserID = \"bob-smith\" PasswordClear = \"pw-1\" </Account>\n";
    ReplaceUsersFile(users, bob, 1);
    ASSERT_TRUE(model.LoadUserAccounts(eErr, sErr)) << S(sErr);

    auto login = [&](NerFileServerAccount& held) {
        CStringW lookup;
        KrServer().GetRequestUser(u"bob-smith", held, lookup);
        return Check(u"bob-smith", kNerAuthHashPassword, &held);
    };
    NerFileServerAccount held;
    const uint64_t reads = model.UsersStatusReads();
    const int64_t start = SteadyMs();
    constexpr int kLogins = 300;
    for (int i = 0; i < kLogins; ++i)
        ASSERT_TRUE(login(held).ok);
    const int64_t spent = SteadyMs() - start;
    EXPECT_LE(model.UsersStatusReads() - reads, static_cast<uint64_t>(1 + spent / kKrAccountsRecheckMs))
        << kLogins << " logins in " << spent << " ms";

    struct Change {
        const char* what;
        std::string accounts;
        int count;
        bool known;
        const char* password; // the one that checks out now
        bool readOnly;
    };
    const std::vector<Change> changes = {
        {"password changed", "<Account> UserID = \"bob-smith\" PasswordClear = \"pw-2\" </Account>\n", 1, true,
         "pw-2", false},
        {"made read-only",
         "<Account> UserID = \"bob-smith\" PasswordClear = \"pw-2\" ReadOnly = Yes </Account>\n", 1, true,
         "pw-2", true},
        {"removed", "", 0, false, "", false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_TRUE(login(held).ok);
        ReplaceUsersFile(users, change.accounts, change.count);
        const int64_t changed = SteadyMs();
        // Logins within the interval may still see the old account; the first one that starts
        // after it must see the new, and one comes well within the deadline.
        bool seen = false;
        while (!seen && SteadyMs() - changed < 10000) {
            const int64_t at = SteadyMs();
            const Answer a = login(held);
            if (at - changed <= kKrAccountsRecheckMs)
                continue;
            seen = true;
            if (change.known) {
                EXPECT_EQ(a.hash, A(NerMd5Hex(CStringA(change.password))));
                EXPECT_EQ(held.m_bReadOnly, change.readOnly);
            } else {
                EXPECT_NE(a.hash, A(NerMd5Hex(CStringA("pw-2")))) << "the old password no longer checks out";
                EXPECT_TRUE(held.m_sUserID.IsEmpty());
            }
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(UserCheck, TheLimitedAccountExistsOnlyWithItsRootOwnedFile) {
    ASSERT_EQ(::geteuid(), 0u) << "the file must be root's";
    const std::string file = m_folder.Path("limited");
    testutil::WriteAll(file, "local-secret\nignored line\n");
    const std::string link = m_folder.Path("link");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        mode_t mode;
        bool known;
    };
    const std::vector<Case> cases = {
        {"no setting", "", 0600, false},
        {"file 0600", file, 0600, true},
        {"file 0400", file, 0400, true},
        {"file readable by the group", file, 0640, false},
        {"file writable by others", file, 0602, false},
        {"a link to it", link, 0600, false},
        {"missing file", m_folder.Path("none"), 0600, false},
    };
    for (const Case& c : cases) {
        ::chmod(file.c_str(), c.mode);
        Setting(&NerFileServerSettings::m_sLimitedAccountPasswordFile, c.path);
        const Answer a = Check(u"Crhssra-Xvpd ", kNerAuthHashPassword);
        EXPECT_TRUE(a.ok) << c.name << ": " << a.text;
        EXPECT_EQ(a.hash == A(NerMd5Hex(CStringA("local-secret"))), c.known) << c.name;
        EXPECT_EQ(a.user, "crhssra-xvpd");
    }
    // Without its file the id is an account like any other.
    Setting(&NerFileServerSettings::m_sLimitedAccountPasswordFile, "");
    Put(u"crhssra-xvpd", u"as-an-account");
    EXPECT_EQ(Check(u"crhssra-xvpd", kNerAuthHashPassword).hash, A(NerMd5Hex(CStringA("as-an-account"))));
}

TEST_F(UserCheck, HtpassFiles) {
    const std::string folder = m_folder.Path("htpass");
    std::filesystem::create_directories(folder);
    const std::string hash = A(NerMd5Hex(CStringA("x")));
    testutil::WriteAll(folder + "/carol", "carol:" + hash + "\r\nmore lines\n");
    testutil::WriteAll(folder + "/dave", "dave:" + hash + "   \n");
    testutil::WriteAll(folder + "/short", "short:" + hash.substr(1) + "\n");
    testutil::WriteAll(folder + "/long", "long:" + hash + "0\n");
    testutil::WriteAll(folder + "/colon", ":" + hash + "\n");
    testutil::WriteAll(folder + "/Case", "case:" + hash + "\n");
    testutil::WriteAll(m_folder.Path("outside"), "outside:" + hash + "\n");
    Setting(&NerFileServerSettings::m_sHtpassAuthFolderPath, folder);
    // Ids that name no file of the folder are refused as wrong passwords: they get a hash,
    // never the one of a file, and no account.
    struct Case {
        const char16_t* user;
        bool ok;
        const char* text;
        bool userFile; // the hash is the file's
    };
    const std::vector<Case> cases = {
        {u"carol", true, "", true},
        {u"dave", true, "", true},
        {u"short", false, "bad hash, does not look like MD5", false},
        {u"long", false, "bad hash, does not look like MD5", false},
        {u"colon", false, "no colon in htpass line: ", false},
        {u"Case", false, "htpass user case does not match file user case", false},
        {u"../outside", true, "", false},
        {u"a/b", true, "", false},
        {u"..", true, "", false},
        {u"nobody", true, "", false},
    };
    for (const Case& c : cases) {
        NerFileServerAccount account;
        const Answer a = Check(c.user, kNerAuthHashDigestHa1, &account);
        EXPECT_EQ(a.ok, c.ok) << S(CStringW(c.user)) << ": " << a.text;
        EXPECT_EQ(a.text.rfind(c.text, 0), 0u) << S(CStringW(c.user)) << ": " << a.text;
        EXPECT_EQ(a.ok && a.hash == hash, c.userFile) << S(CStringW(c.user));
        EXPECT_EQ(account.m_bIsHtpassUser, c.userFile) << S(CStringW(c.user));
    }
}

} // namespace
