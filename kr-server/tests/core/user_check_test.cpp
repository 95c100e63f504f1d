// The user check: the hash it gives for each kind, the current account at every call, the
// limited account only with its root-owned password file, and the htpass folder's files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    const Answer unknown = Check(u"nobody", kNerAuthHashPassword);
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.code, 2u);
    EXPECT_EQ(unknown.text, "user not found: User nobody not found");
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
    EXPECT_FALSE(gone.ok);
    EXPECT_TRUE(held.m_sUserID.IsEmpty());
    EXPECT_TRUE(held.m_sPassword.IsEmpty());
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
        EXPECT_EQ(a.ok, c.known) << c.name << ": " << a.text;
        if (c.known) {
            EXPECT_EQ(a.hash, A(NerMd5Hex(CStringA("local-secret")))) << c.name;
            EXPECT_EQ(a.user, "crhssra-xvpd");
        } else {
            EXPECT_EQ(a.text, "user not found: User crhssra-xvpd not found") << c.name;
        }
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
    struct Case {
        const char16_t* user;
        bool ok;
        const char* text;
    };
    const std::vector<Case> cases = {
        {u"carol", true, ""},
        {u"dave", true, ""},
        {u"short", false, "bad hash, does not look like MD5"},
        {u"long", false, "bad hash, does not look like MD5"},
        {u"colon", false, "no colon in htpass line: "},
        {u"Case", false, "htpass user case does not match file user case"},
        {u"../outside", false, "user not found: "},
        {u"a/b", false, "user not found: "},
        {u"..", false, "user not found: "},
        {u"nobody", false, "User not found in HtPass: "},
    };
    for (const Case& c : cases) {
        NerFileServerAccount account;
        const Answer a = Check(c.user, kNerAuthHashDigestHa1, &account);
        EXPECT_EQ(a.ok, c.ok) << S(CStringW(c.user)) << ": " << a.text;
        EXPECT_EQ(a.text.rfind(c.text, 0), 0u) << S(CStringW(c.user)) << ": " << a.text;
        if (c.ok) {
            EXPECT_EQ(a.hash, hash);
            EXPECT_TRUE(account.m_bIsHtpassUser);
        }
    }
}

} // namespace
