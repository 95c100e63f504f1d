// Enabling privileges once per process, the administrator checks and the SIDs they hand out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-privilege.h"
#include "platform/errors.h"
#include "platform/users.h"
#include "portable/tests/support/users_test_util.h"

using userstest::S;

namespace {

std::atomic<int> g_opens{0};

HANDLE FailingOpener() {
    ++g_opens;
    NerSetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

HANDLE CountingOpener() {
    ++g_opens;
    return NerOpenProcessToken();
}

class ProcessPrivileges : public ::testing::Test {
protected:
    void SetUp() override {
        g_opens = 0;
        NER::NerResetProcessPrivilegesForTesting();
    }
    void TearDown() override {
        NER::NerSetProcessTokenOpenerForTesting(nullptr);
        NER::NerResetProcessPrivilegesForTesting();
    }
};

TEST_F(ProcessPrivileges, FailedFirstAttemptIsReportedOnEveryLaterCall) {
    NER::NerSetProcessTokenOpenerForTesting(&FailingOpener);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_FALSE(NerEnableProcessPrivileges(eErr, sErr));
    const std::string first = S(sErr);
    EXPECT_EQ(first, "OpenProcessToken failed: " + S(NerGetWin32ErrorText(ERROR_ACCESS_DENIED)));
    EXPECT_EQ(eErr, NerWin32ErrorKind(ERROR_ACCESS_DENIED));
    // A later call, even with a working opener, gives the same failure without trying again.
    NER::NerSetProcessTokenOpenerForTesting(&CountingOpener);
    for (int i = 0; i < 3; ++i) {
        DWORD laterKind = 0;
        CStringW laterText;
        EXPECT_FALSE(NerEnableProcessPrivileges(laterKind, laterText));
        EXPECT_EQ(S(laterText), first);
        EXPECT_EQ(laterKind, eErr);
    }
    EXPECT_EQ(g_opens.load(), 1);
}

TEST_F(ProcessPrivileges, SuccessIsKeptAndTheTokenOpenedOnce) {
    NER::NerSetProcessTokenOpenerForTesting(&CountingOpener);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerEnableProcessPrivileges(eErr, sErr)) << S(sErr);
    NER::NerSetProcessTokenOpenerForTesting(&FailingOpener);
    EXPECT_TRUE(NerEnableProcessPrivileges(eErr, sErr));
    EXPECT_EQ(g_opens.load(), 1);
}

TEST_F(ProcessPrivileges, ConcurrentFirstCallsMakeOneAttempt) {
    NER::NerSetProcessTokenOpenerForTesting(&FailingOpener);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            DWORD eErr = 0;
            CStringW sErr;
            if (!NerEnableProcessPrivileges(eErr, sErr) && S(sErr).rfind("OpenProcessToken failed: ", 0) == 0)
                ++failures;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 8);
    EXPECT_EQ(g_opens.load(), 1);
}

TEST(TokenPrivileges, HandlesAreCheckedBeforeUse) {
    struct Case {
        HANDLE token;
        const char* text;
    };
    HANDLE stale = NerOpenProcessToken();
    ASSERT_TRUE(NerCloseToken(stale));
    const std::string staleText =
        "AdjustTokenPrivileges failed: " + S(NerGetWin32ErrorText(ERROR_INVALID_HANDLE));
    const Case cases[] = {
        {nullptr, "Invalid Handle"},
        {INVALID_HANDLE_VALUE, "Invalid Handle"},
        {stale, staleText.c_str()},
    };
    for (const Case& c : cases) {
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(NerEnableTokenPrivileges(c.token, eErr, sErr));
        EXPECT_EQ(S(sErr), c.text);
        EXPECT_EQ(eErr, 6u) << c.text;
    }
    CNerTokenHolder token(NerOpenProcessToken());
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerEnableTokenPrivileges(token.Get(), eErr, sErr)) << S(sErr);
}

std::string SidText(const void* sid) {
    std::string text;
    EXPECT_TRUE(NerSidToText(sid, NerGetLengthSid(sid), text));
    return text;
}

TEST(TokenUser, RecordHoldsTheUsersSid) {
    usertest::Folder folder;
    usertest::AccountFiles files(folder, "alice:x:2001:3001::/nonexistent:/bin/sh\n", "");
    CNerTokenHolder token(NerLogonAccount("alice"));
    ASSERT_NE(token.Get(), nullptr);
    TOKEN_USER* user = nullptr;
    ASSERT_TRUE(NerGetTokenUser(token.Get(), &user));
    CNerLocalMem holder;
    holder.Attach(user);
    EXPECT_EQ(SidText(user->User.Sid), "S-1-22-1-2001");

    TOKEN_USER* none = nullptr;
    int local = 0;
    EXPECT_FALSE(NerGetTokenUser(&local, &none));
    EXPECT_EQ(none, nullptr);

    TOKEN_USER* self = nullptr;
    ASSERT_TRUE(NerGetProcessUserSid(&self));
    holder.Attach(self);
    EXPECT_EQ(SidText(self->User.Sid), "S-1-22-1-" + std::to_string(geteuid()));
}

TEST(Administrator, NullOutArgumentFails) {
    EXPECT_FALSE(NerIsUserAdmin(nullptr, false));
    EXPECT_FALSE(NerIsUserAdmin(nullptr, true));
}

TEST(Administrator, ProcessAnswerFollowsTheIdentity) {
    bool member = !NerIsCallerAdministrator();
    ASSERT_TRUE(NerIsUserAdmin(&member, false));
    EXPECT_EQ(member, NerIsCallerAdministrator());
    ASSERT_TRUE(NerIsUserAdmin(&member, true));
    EXPECT_EQ(member, NerIsCallerAdministrator());
    void* sid = nullptr;
    NerGetGrantSid(&sid, nullptr);
    CNerLocalMem holder;
    holder.Attach(sid);
    if (NerIsCallerAdministrator()) {
        ASSERT_NE(sid, nullptr);
        EXPECT_EQ(SidText(sid), "S-1-22-1-" + std::to_string(geteuid()));
    } else {
        EXPECT_EQ(sid, nullptr);
    }
}

TEST(Administrator, ImpersonatedStandardUserIsNoMember) {
    USERTEST_REQUIRE_ROOT();
    usertest::Folder folder;
    usertest::AccountFiles files(folder, "alice:x:2001:3001::/nonexistent:/bin/sh\n", "");
    CNerTokenHolder token(NerLogonAccount("alice"));
    ASSERT_NE(token.Get(), nullptr);
    bool plain = false, plainMember = true, linked = false, linkedMember = true, gotAdminSid = true;
    void* grant = &plain;
    void* adminSid = &plain;
    std::thread t([&] {
        CNerImpersonationScope scope(token.Get());
        plain = NerIsUserAdmin(&plainMember, false);
        // No linked token behind a standard user: the check succeeds, membership stays false.
        linked = NerIsUserAdmin(&linkedMember, true);
        gotAdminSid = NerGetAdminUserSid(&adminSid);
        grant = nullptr;
        NerGetGrantSid(&grant, nullptr);
    });
    t.join();
    EXPECT_TRUE(plain);
    EXPECT_FALSE(plainMember);
    EXPECT_TRUE(linked);
    EXPECT_FALSE(linkedMember);
    EXPECT_FALSE(gotAdminSid);
    EXPECT_EQ(adminSid, &plain); // untouched
    EXPECT_EQ(grant, nullptr);
}

TEST(GrantSid, TextIsConverted) {
    struct Case {
        const char16_t* text;
        const char* expected; // null: no SID
    };
    const Case cases[] = {
        {u"S-1-5-32-544", "S-1-5-32-544"},
        {u"S-1-22-1-1000", "S-1-22-1-1000"},
        {u"S-1-5-", nullptr},
        {u"BA", nullptr},
        {u"", nullptr},
    };
    for (const Case& c : cases) {
        void* sid = nullptr;
        NerGetGrantSid(&sid, c.text);
        CNerLocalMem holder;
        holder.Attach(sid);
        if (c.expected == nullptr) {
            EXPECT_EQ(sid, nullptr) << S(c.text);
        } else {
            ASSERT_NE(sid, nullptr) << S(c.text);
            EXPECT_EQ(SidText(sid), c.expected);
        }
    }
}

TEST(RunAsAdministrator, WithoutTheToolIsNotSupported) {
    NerSetElevationToolForTesting("");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerRunAsAdministrator(u"/bin/true", {u"/server-refresh"}, true, nullptr, eErr, sErr));
    EXPECT_EQ(NerGetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_NE(S(sErr).find("pkexec is not installed"), std::string::npos) << S(sErr);
    NerSetElevationToolForTesting(nullptr);
}

} // namespace
