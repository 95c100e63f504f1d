// The current user's names, logging an account on and impersonating its token.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "portable/system/ner-error.h"
#include "portable/system/ner-privilege.h"
#include "portable/system/ner-user.h"
#include "platform/errors.h"
#include "platform/users.h"
#include "platform/tests/pam_test_util.h"
#include "portable/tests/support/users_test_util.h"

using userstest::S;

namespace {

const char* kPasswd = "alice:x:2001:3001:Alice Liddell:/nonexistent:/bin/sh\n"
                      "CORP\\carol:x:2003:3001:Carol:/nonexistent:/bin/sh\n";
const char* kGroup = "staff:x:3001:\n";

std::string Computer() {
    std::string name;
    EXPECT_TRUE(NerGetComputerName(name));
    return name;
}

TEST(UserName, IsTheEffectiveUsersName) {
    NerAccount self;
    ASSERT_TRUE(NerLookupUserByUid(geteuid(), self));
    EXPECT_EQ(S(NerGetUserName()), self.name);
    EXPECT_EQ(S(NerGetDomainUserName()), Computer() + "\\" + self.name);
    CStringW name, err;
    ASSERT_TRUE(NerQueryUserName(name, err));
    EXPECT_EQ(S(name), self.name);
}

TEST(UserName, FailedQueriesGiveTheMarkerAndReport) {
    usertest::Folder folder;
    // A database without the process's own uid: neither name can be found.
    usertest::AccountFiles files(folder, "other:x:54321:54321::/nonexistent:/bin/sh\n", "");
    if (geteuid() == 54321)
        GTEST_SKIP() << "the test's made-up account is the process's own";
    userstest::Reports reports;
    const std::string tail = "No mapping between account names and security IDs was done. (error 1332)";
    EXPECT_EQ(S(NerGetUserName()), "-(cannot get UserName)-" + tail);
    EXPECT_EQ(S(NerGetDomainUserName()), "-(cannot get DomainUserName)-" + tail);
    ASSERT_EQ(userstest::Reports::All().size(), 2u);
    EXPECT_EQ(userstest::Reports::All()[0].file, "ner-user");
    EXPECT_EQ(userstest::Reports::All()[0].line, 68);
    EXPECT_TRUE(userstest::Reports::All()[0].expr == u"FALSE");
    EXPECT_EQ(userstest::Reports::All()[1].line, 106);
    CStringW name = u"untouched", err;
    EXPECT_FALSE(NerQueryUserName(name, err));
    EXPECT_EQ(S(name), "untouched");
    EXPECT_EQ(S(err), tail);
}

TEST(UserName, ImpersonatingThreadAnswersForTheImpersonatedUser) {
    USERTEST_REQUIRE_ROOT();
    usertest::Folder folder;
    usertest::AccountFiles files(folder, kPasswd, kGroup);
    CNerTokenHolder token(NerLogonAccount("alice"));
    ASSERT_NE(token.Get(), nullptr);
    std::string inside;
    std::thread t([&] {
        CNerImpersonationScope scope(token.Get());
        inside = S(NerGetUserName());
    });
    t.join();
    EXPECT_EQ(inside, "alice");
}

TEST(LogonName, SplitsAtTheFirstBackslash) {
    struct Case {
        const char16_t* user;
        const char* domain;
        const char* account;
    };
    const Case cases[] = {
        {u"CORP\\user1", "CORP", "user1"}, {u"user1", ".", "user1"}, {u"CORP\\a\\b", "CORP", "a\\b"},
        {u"\\user1", "", "user1"},         {u"CORP\\", "CORP", ""},
    };
    for (const Case& c : cases) {
        CStringW domain, account;
        NerSplitLogonName(c.user, domain, account);
        EXPECT_EQ(S(domain), c.domain) << S(c.user);
        EXPECT_EQ(S(account), c.account) << S(c.user);
    }
}

// --- Impersonate over recorded logons ---------------------------------------------------

struct Logon {
    std::string account;
    std::string domain;
    DWORD type;
};

struct Script {
    bool batchOk = false;
    bool interactiveOk = true;
    DWORD logonError = ERROR_LOGON_FAILURE;
    enum { NoLinked, Linked, LinkedFails } linked = NoLinked;
    std::vector<Logon> logons;
    int linkedQueries = 0;
    HANDLE lastLogonToken = nullptr;
    HANDLE linkedToken = nullptr;
};
Script* g_script = nullptr;

bool RecordLogon(const CStringW& account, const CStringW& domain, const CStringW&, DWORD type,
                 HANDLE& token) {
    g_script->logons.push_back({S(account), S(domain), type});
    bool ok = type == LOGON32_LOGON_BATCH ? g_script->batchOk : g_script->interactiveOk;
    if (!ok) {
        NerSetLastError(g_script->logonError);
        return false;
    }
    token = NerOpenProcessToken();
    g_script->lastLogonToken = token;
    return true;
}

bool RecordLinked(HANDLE, HANDLE& linked) {
    ++g_script->linkedQueries;
    switch (g_script->linked) {
    case Script::Linked:
        linked = NerOpenProcessToken();
        g_script->linkedToken = linked;
        return true;
    case Script::LinkedFails:
        NerSetLastError(ERROR_ACCESS_DENIED);
        return false;
    default:
        NerSetLastError(ERROR_NO_SUCH_LOGON_SESSION);
        return false;
    }
}

class ImpersonateLogon : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = &m_script;
        const NER::NerLogonHooks hooks{&RecordLogon, &RecordLinked};
        NER::NerSetLogonHooksForTesting(&hooks);
    }
    void TearDown() override {
        NER::NerSetLogonHooksForTesting(nullptr);
        g_script = nullptr;
    }
    Script m_script;
};

TEST_F(ImpersonateLogon, NameIsSplitAndBatchLogonComesFirst) {
    m_script.batchOk = true;
    HANDLE token = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Impersonate(u"CORP\\user1", u"pw", false, token, eErr, sErr));
    ASSERT_EQ(m_script.logons.size(), 1u);
    EXPECT_EQ(m_script.logons[0].domain, "CORP");
    EXPECT_EQ(m_script.logons[0].account, "user1");
    EXPECT_EQ(m_script.logons[0].type, LOGON32_LOGON_BATCH);
    EXPECT_EQ(m_script.linkedQueries, 0);
    EXPECT_EQ(token, m_script.lastLogonToken);
    NerCloseToken(token);
}

TEST_F(ImpersonateLogon, InteractiveOnlyTriesNoBatchLogonAndNoLinkedToken) {
    HANDLE token = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Impersonate(u"user1", u"pw", true, token, eErr, sErr));
    ASSERT_EQ(m_script.logons.size(), 1u);
    EXPECT_EQ(m_script.logons[0].domain, ".");
    EXPECT_EQ(m_script.logons[0].type, LOGON32_LOGON_INTERACTIVE);
    EXPECT_EQ(m_script.linkedQueries, 0);
    EXPECT_EQ(token, m_script.lastLogonToken);
    NerCloseToken(token);
}

TEST_F(ImpersonateLogon, StandardAccountKeepsItsInteractiveToken) {
    HANDLE token = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Impersonate(u"user1", u"pw", false, token, eErr, sErr));
    ASSERT_EQ(m_script.logons.size(), 2u);
    EXPECT_EQ(m_script.logons[0].type, LOGON32_LOGON_BATCH);
    EXPECT_EQ(m_script.logons[1].type, LOGON32_LOGON_INTERACTIVE);
    EXPECT_EQ(m_script.linkedQueries, 1);
    EXPECT_EQ(token, m_script.lastLogonToken);
    EXPECT_TRUE(NerIsTokenHandle(token));
    NerCloseToken(token);
}

TEST_F(ImpersonateLogon, LinkedTokenReplacesTheFilteredOne) {
    m_script.linked = Script::Linked;
    HANDLE token = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Impersonate(u"admin", u"pw", false, token, eErr, sErr));
    // The caller gets a copy of the linked token; the interactive and the linked one are closed.
    EXPECT_NE(token, m_script.lastLogonToken);
    EXPECT_NE(token, m_script.linkedToken);
    EXPECT_TRUE(NerIsTokenHandle(token));
    EXPECT_FALSE(NerIsTokenHandle(m_script.lastLogonToken));
    EXPECT_FALSE(NerIsTokenHandle(m_script.linkedToken));
    NerCloseToken(token);
}

TEST_F(ImpersonateLogon, FailedLinkedQueryFailsAndLeavesTheTokenToTheCaller) {
    m_script.linked = Script::LinkedFails;
    HANDLE token = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(Impersonate(u"user1", u"pw", false, token, eErr, sErr));
    EXPECT_EQ(S(sErr).rfind("GetTokenInformation: ", 0), 0u) << S(sErr);
    EXPECT_NE(S(sErr).find("(error 5)"), std::string::npos) << S(sErr);
    EXPECT_EQ(token, m_script.lastLogonToken);
    EXPECT_TRUE(NerCloseToken(token));
}

TEST_F(ImpersonateLogon, WrongPasswordFailsBothLogons) {
    m_script.interactiveOk = false;
    HANDLE token = INVALID_HANDLE_VALUE;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(Impersonate(u"user1", u"wrong", false, token, eErr, sErr));
    EXPECT_EQ(m_script.logons.size(), 2u);
    EXPECT_EQ(S(sErr), "LogonUser Interactive: The user name or password is incorrect. (error 1326)");
    EXPECT_EQ(token, nullptr);
}

TEST_F(ImpersonateLogon, EmptyNameFailsAtOnce) {
    HANDLE token = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(Impersonate(u"", u"pw", false, token, eErr, sErr));
    EXPECT_EQ(S(sErr), "Impersonate: Empty user name");
    EXPECT_EQ(eErr, 6u);
    EXPECT_TRUE(m_script.logons.empty());
}

// --- the real logon ---------------------------------------------------------------------

// The real logon asks PAM for the password of the account each name form names; a wrong
// password or an unknown account gets no token.
TEST(Logon, ChecksThePasswordOfTheAccountThroughPam) {
    PAMTEST_REQUIRE_ROOT();
    platformtest::PlatformRoot root("kr-pam");
    usertest::Folder folder;
    usertest::AccountFiles files(folder, kPasswd, kGroup);
    pamtest::PamConfig pam(root.Path(), {{"alice", "pw-alice"}, {"CORP\\carol", "pw-carol"}});
    const std::string computer = Computer();
    struct Case {
        std::u16string user;
        const char16_t* password;
        bool ok;
        uint32_t uid;
    };
    const std::u16string host = std::u16string(NerUtf8ToWide(computer.c_str()).GetString());
    const Case cases[] = {
        {u"alice", u"pw-alice", true, 2001},
        {u".\\alice", u"pw-alice", true, 2001},
        {host + u"\\alice", u"pw-alice", true, 2001},
        {u"CORP\\carol", u"pw-carol", true, 2003},
        {u"alice", u"any password", false, 0},
        {u"alice", u"", false, 0},
        {u"alice", u"pw-carol", false, 0},
        {u"CORP\\alice", u"pw-alice", false, 0},
        {u"mallory", u"pw-alice", false, 0},
    };
    for (const Case& c : cases) {
        HANDLE token = nullptr;
        DWORD eErr = 0;
        CStringW sErr;
        const std::string what = S(CStringW(c.user.c_str())) + " / " + S(CStringW(c.password));
        EXPECT_EQ(Impersonate(CStringW(c.user.c_str()), c.password, false, token, eErr, sErr), c.ok) << what;
        if (!c.ok) {
            EXPECT_EQ(S(sErr), "LogonUser Interactive: The user name or password is incorrect. (error 1326)")
                << what;
            EXPECT_EQ(token, nullptr) << what;
            continue;
        }
        NerTokenInfo info;
        ASSERT_TRUE(NerGetTokenInfo(token, info)) << what;
        EXPECT_EQ(info.uid, c.uid) << what;
        NerCloseToken(token);
    }
}

// Where PAM cannot be asked the logon fails as not supported, and the text says why.
TEST(Logon, WithoutPamConfigurationIsNotSupported) {
    PAMTEST_REQUIRE_ROOT();
    platformtest::PlatformRoot root("kr-pam");
    usertest::Folder folder;
    usertest::AccountFiles files(folder, kPasswd, kGroup);
    HANDLE token = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(Impersonate(u"alice", u"pw-alice", true, token, eErr, sErr));
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(NerGetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(
        S(sErr).rfind("LogonUser Interactive: Cannot check the password of the account 'alice': PAM has "
                      "no configuration for the service \"korvelan\"",
                      0),
        0u)
        << S(sErr);
    EXPECT_NE(S(sErr).find("(error 50)"), std::string::npos) << S(sErr);
}

TEST(ImpersonateLoggedOnUser, InvalidTokenLeavesTheThreadAsItWas) {
    DWORD eErr = 0;
    CStringW sErr;
    int local = 0;
    EXPECT_FALSE(NerImpersonateLoggedOnUser(&local, eErr, sErr));
    EXPECT_EQ(S(sErr), "ImpersonateLoggedOnUser: " + S(NerGetWin32ErrorText(ERROR_INVALID_HANDLE)));
    EXPECT_FALSE(NerIsThreadImpersonating());
}

TEST(ImpersonateLoggedOnUser, ThreadImpersonatesUntilItReverts) {
    USERTEST_REQUIRE_ROOT();
    usertest::Folder folder;
    usertest::AccountFiles files(folder, kPasswd, kGroup);
    CNerTokenHolder token(NerLogonAccount("alice"));
    ASSERT_NE(token.Get(), nullptr);
    bool ok = false, during = false, after = true;
    NerTokenInfo identity;
    std::thread t([&] {
        DWORD eErr = 0;
        CStringW sErr;
        ok = NerImpersonateLoggedOnUser(token.Get(), eErr, sErr);
        during = NerIsThreadImpersonating();
        NerGetThreadIdentity(identity);
        NerRevertToSelf();
        after = NerIsThreadImpersonating();
    });
    t.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(during);
    EXPECT_EQ(identity.uid, 2001u);
    EXPECT_FALSE(after);
}

} // namespace
